/*
 * Checks the loop list, the texture library and the placement editor, each built on its own
 * without the main window. A test feeds its panel a drawing, a picture file or a
 * TextureMappingManager, drives it by calls, clicks or typed keys, then reads back widget texts,
 * signal spies and the stored mappings. Managers are handed over by pointer and are declared
 * before the panel, so they outlive it. Where a modal dialog is expected, its answer is set up
 * with whenModal before the call that opens it, because that call waits for the dialog. The
 * recurring rule is that a user's edit is reported, while a selection set by the program is not.
 */
#include "VectoramaFixtures.h"

#include <vectorama_tool/LoopListPanel.h>
#include <vectorama_tool/PropertyPanel.h>
#include <vectorama_tool/TexturePanel.h>
#include <vectorama/TextureMapping.h>

#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTreeWidget>
#include <QMessageBox>
#include <QtTest>

#include "../../support/WhenModal.h"

using VectoramaFixtures::nestedSquares;
using VectoramaFixtures::parse;
using VectoramaFixtures::quarters;
using VectoramaFixtures::writePicture;

namespace {

// Reads the top-level rows from top to bottom, so comparing the result with a list checks the sort
// order as well as the texts.
QStringList column(QTreeWidget *tree, int index)
{
    QStringList texts;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        texts.append(tree->topLevelItem(row)->text(index));
    return texts;
}

// The arguments follow the order used by the expected strings further down: offset, scale x, scale
// y, rotation, opacity. The picture is put into the mapping in memory, and no file is written at
// the path.
TextureMapping placed(QPointF offset, double scaleX, double scaleY, double rotation, double opacity)
{
    TextureMapping m;
    m.image = quarters(10, 10);
    m.texturePath = QStringLiteral("/pictures/a.png");
    m.offsetX = offset.x();
    m.offsetY = offset.y();
    m.scaleX = scaleX;
    m.scaleY = scaleY;
    m.rotation = rotation;
    m.opacity = opacity;
    return m;
}

// Types `text` into a spin box as a person does: select all, type, Enter.
void typeInto(QDoubleSpinBox *spin, const QString &text)
{
    // The keys go to the line edit inside the spin box. Selecting everything first makes the typed
    // text replace the old number together with a suffix such as " px". With keyboard tracking,
    // the default of QDoubleSpinBox, typing 300 passes through 3 and 30, so callers look at the
    // last signal and not at an exact count.
    auto *edit = spin->findChild<QLineEdit *>();
    spin->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

} // namespace

// QTest runs the private slots in the order declared here, and a slot ending in _data supplies the
// rows for the slot of the same name without that ending. The class has no fields, so each test
// builds its own panels and can run alone.
class TestVectoramaPanels : public QObject {
    Q_OBJECT
private slots:
    void longLoopListFillsInBatches();
    void loopListOrdersByAreaAndNamesKinds();
    void loopListSelectionSignals();
    void loopListIcons();
    void texturePanelAddsEachFileOnce();
    void texturePanelLoadsThroughItsDialog();
    void texturePanelEmbeddedEntriesAndDragData();
    void propertyPanelShowsAndWrites_data();
    void propertyPanelShowsAndWrites();
    void propertyPanelTexts();
    void propertyPanelEditKeepsOtherValues();
};

// Rows are ordered by the area of the bounding box in drawing coordinates, largest first. The
// triangle therefore counts as 10 x 8 = 80 and not as its own 40, which puts it below "ten" (100)
// and above the circle.
void TestVectoramaPanels::loopListOrdersByAreaAndNamesKinds()
{
    auto document = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <rect id="ten" x="0" y="0" width="10" height="10"/>
  <rect x="20" y="20" width="50" height="50" fill="#123456"/>
  <g transform="scale(2)"><circle id="small" cx="50" cy="50" r="1.5811"/></g>
  <path id="tri" d="M 100 100 L 110 100 L 110 108 Z"/>
</svg>)svg");
    // The parser names an element without an id "auto_<n>"; one whose id is
    // empty in memory is listed as unnamed under its generated id.
    for (SVGElement *element : document->loops()) {
        if (element->id.startsWith(QLatin1String("auto_")))
            element->id.clear();
    }
    // The ids were changed directly on the elements, so the document's cache is rebuilt before the
    // panel reads from it.
    document->rebuildCache();
    TextureMappingManager textures;
    // The texture column shows the last part of this path, "wood.png". The picture itself is
    // passed in memory, so the path need not exist.
    textures.applyTextureToLoops({"ten"}, QStringLiteral("/tex/wood.png"), quarters(4, 4));
    LoopListPanel panel;
    panel.setTextureManager(&textures);
    panel.setDocument(document);
    QTreeWidget *tree = panel.treeWidget();
    // Areas 2500, 100, 40 (the circle's own box is 10, doubled in both axes), 80.
    QCOMPARE(column(tree, 0), (QStringList{"(unnamed)", "ten", "tri", "small"}));
    QCOMPARE(column(tree, 1), (QStringList{"Rect", "Rect", "Path", "Circle"}));
    QCOMPARE(column(tree, 2), (QStringList{"-", "wood.png", "-", "-"}));
    QCOMPARE(panel.countText()->text(), QStringLiteral("4 loops"));
    // The visible text "(unnamed)" cannot identify a loop, so the row carries the loop's effective
    // id as item data, and the selection is reported by that id.
    const QString generated = tree->topLevelItem(0)->data(0, Qt::UserRole).toString();
    QVERIFY(generated.startsWith(QStringLiteral("element_")));
    // Index 1 is the loop's place in the document, while its row in the list is 0: sorting the
    // rows leaves the document's order alone.
    QCOMPARE(document->loops().at(1)->effectiveId(), generated);
    panel.treeWidget()->topLevelItem(0)->setSelected(true);
    QCOMPARE(panel.selectedLoopIds(), QStringList{generated});

    // A second document replaces the rows of the first, and a null document is allowed and empties
    // the list. The count text keeps the word "loops" for one as well.
    panel.setDocument(parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg"><rect id="one" width="5" height="5"/></svg>)svg"));
    QCOMPARE(panel.countText()->text(), QStringLiteral("1 loops"));
    panel.setDocument(nullptr);
    QCOMPARE(panel.countText()->text(), QStringLiteral("0 loops"));
    QCOMPARE(tree->topLevelItemCount(), 0);
}

void TestVectoramaPanels::loopListSelectionSignals()
{
    auto document = nestedSquares();
    LoopListPanel panel;
    panel.setDocument(document);
    panel.show();
    // The panel has to be on screen with its rows laid out before mouse clicks and item rectangles
    // mean anything.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy changed(&panel, &LoopListPanel::selectionChanged);
    QSignalSpy all(&panel, &LoopListPanel::selectAllRequested);
    QSignalSpy none(&panel, &LoopListPanel::selectNoneRequested);

    QPushButton *selectAll = nullptr;
    QPushButton *selectNone = nullptr;
    for (QPushButton *button : panel.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Select All"))
            selectAll = button;
        if (button->text() == QLatin1String("Select None"))
            selectNone = button;
    }
    QVERIFY(selectAll && selectNone);
    QTest::mouseClick(selectAll, Qt::LeftButton);
    // The list may report more than once while rows are being selected, so the last report is the
    // one checked. The request signal has to come exactly once per click.
    QVERIFY(changed.size() >= 1);
    QCOMPARE(changed.last().first().toStringList().size(), 4);
    QCOMPARE(all.size(), 1);
    QTest::mouseClick(selectNone, Qt::LeftButton);
    QCOMPARE(changed.last().first().toStringList(), QStringList{});
    QCOMPARE(none.size(), 1);

    // The window's own selection comes in silently.
    changed.clear();
    // "nothing" names no loop in the drawing. Such an id is dropped without an error and does not
    // appear in the selection read back.
    panel.setSelectedLoopIds({"inner", "outer", "nothing"});
    QCOMPARE(changed.size(), 0);
    QStringList ids = panel.selectedLoopIds();
    // Sorted because the test does not depend on the order in which the panel returns the ids.
    ids.sort();
    QCOMPARE(ids, (QStringList{"inner", "outer"}));
    // A user click reports again.
    QTreeWidget *tree = panel.treeWidget();
    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the tree. A click without a modifier replaces the two rows selected before, which must
    // arrive as a single change naming only "middle".
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toStringList(), QStringList{"middle"});
    // A rebuild drops the selection without a word.
    changed.clear();
    panel.refresh();
    QVERIFY(panel.selectedLoopIds().isEmpty());
    QCOMPARE(changed.size(), 0);
}

// The rows are sorted by area, 400 for "wide" and 100 for "plain", so item 0 is the filled one and
// item 1 the one without fill.
void TestVectoramaPanels::loopListIcons()
{
    auto document = parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <rect id="wide" x="0" y="0" width="40" height="10" fill="#ff0000"/>
  <rect id="plain" x="50" y="50" width="10" height="10" fill="none"/>
</svg>)svg");
    LoopListPanel panel;
    panel.setDocument(document);
    QTreeWidget *tree = panel.treeWidget();
    const QImage wide = tree->topLevelItem(0)->icon(0).pixmap(24, 24).toImage();
    QCOMPARE(wide.size(), QSize(24, 24));
    // 40 x 10 fits as 20 x 5, centred: rows 9.5 .. 14.5, columns 2 .. 22.
    QCOMPARE(QColor(wide.pixel(12, 12)).rgb(), QColor(255, 0, 0).rgb());
    // Row 4 lies above the shape's first row, 9.5, and column 0 lies left of its first column, 2,
    // so both pixels must stay fully transparent.
    QCOMPARE(qAlpha(wide.pixel(12, 4)), 0);
    QCOMPARE(qAlpha(wide.pixel(0, 12)), 0);
    // No fill: the grey stand-in with its darker outline.
    const QImage plain = tree->topLevelItem(1)->icon(0).pixmap(24, 24).toImage();
    QCOMPARE(QColor(plain.pixel(12, 12)).rgb(), QColor(180, 180, 180).rgb());
}

void TestVectoramaPanels::texturePanelAddsEachFileOnce()
{
    QTemporaryDir dir;
    const QString wood = writePicture(dir, "wood.png", quarters(80, 40));
    TexturePanel panel;
    QSignalSpy selected(&panel, &TexturePanel::textureSelected);
    panel.addTexture(wood);
    QCOMPARE(panel.entries().size(), 1);
    QCOMPARE(selected.size(), 1);
    QCOMPARE(panel.currentTexturePath(), wood);
    QCOMPARE(panel.currentTextureImage().size(), QSize(80, 40));
    // The thumbnail keeps the picture's proportions with its longer side at 64: 80 x 0.8 = 64 and
    // 40 x 0.8 = 32.
    QCOMPARE(panel.entries().first().thumbnail.size(), QSize(64, 32));
    // The path identifies a file entry. Adding it again while it is the current one neither makes
    // a second entry nor reports a selection.
    panel.addTexture(wood);
    QCOMPARE(panel.entries().size(), 1);
    QCOMPARE(selected.size(), 1);
    // A picture that cannot be read is refused with a word, and the one
    // chosen before does not stand in for it.
    QFile broken(dir.filePath("broken.png"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // This starts like a PNG file and goes on with filler, so the file exists and looks like a
    // picture but cannot be decoded. The other name in the loop covers a file that does not exist.
    broken.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(40, 'x'));
    broken.close();
    for (const QString &name : {QStringLiteral("missing.png"), QStringLiteral("broken.png")}) {
        QString said;
        // Armed before addTexture, which does not return until the box is closed. By the time it
        // returns false, `said` holds the title and the text.
        whenModal<QMessageBox>([&](QMessageBox *box) {
            said = box->windowTitle() + u'|' + box->text();
            box->accept();
        });
        QVERIFY(!panel.addTexture(dir.filePath(name)));
        QVERIFY2(said.startsWith(QStringLiteral("Cannot load texture|")) && said.contains(name), qPrintable(said));
    }
    QCOMPARE(panel.entries().size(), 1);
    QCOMPARE(panel.listWidget()->item(0)->text(), QStringLiteral("wood.png"));
    QCOMPARE(panel.listWidget()->item(0)->toolTip(), wood);
}

void TestVectoramaPanels::texturePanelLoadsThroughItsDialog()
{
    QTemporaryDir dir;
    const QString first = writePicture(dir, "a.png", quarters(8, 8));
    QFile text(dir.filePath("b.png"));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a picture");
    text.close();
    const QString third = writePicture(dir, "c.jpg", quarters(16, 8));

    TexturePanel panel;
    panel.show();
    QSignalSpy selected(&panel, &TexturePanel::textureSelected);
    // The file dialog is answered from inside its own event loop, after the click further down.
    // The directory is set first because the names typed are relative to it, and Qt's dialog takes
    // several names in one field when each is quoted.
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        dialog->setDirectory(dir.path());
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(QStringLiteral("\"a.png\" \"b.png\" \"c.jpg\""));
        QTest::keyClick(name, Qt::Key_Return);
    });
    QPushButton *load = nullptr;
    for (QPushButton *button : panel.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Load Texture..."))
            load = button;
    }
    QVERIFY(load);
    QString said;
    // The second answer is for the warning about b.png, which holds plain text. It too must be in
    // place before the click, since the warning comes up while the chosen files are being added.
    whenModal<QMessageBox>([&](QMessageBox *box) {
        said = box->text();
        box->accept();
    });
    QTest::mouseClick(load, Qt::LeftButton);
    // One unreadable file does not stop the rest: a.png and c.jpg become entries, each reports
    // itself, and the last one added ends up current.
    QTRY_COMPARE(panel.entries().size(), 2);
    QVERIFY2(said.contains(QStringLiteral("b.png")), qPrintable(said));
    QCOMPARE(selected.size(), 2);
    QCOMPARE(panel.currentTexturePath(), third);
    QCOMPARE(panel.entries().first().path, first);
    // Canonical paths are compared because a temporary directory may be reached through a symbolic
    // link.
    QCOMPARE(QDir(panel.lastDirectory()).canonicalPath(), QDir(dir.path()).canonicalPath());
}

void TestVectoramaPanels::texturePanelEmbeddedEntriesAndDragData()
{
    QTemporaryDir dir;
    const QString wood = writePicture(dir, "wood.png", quarters(8, 8));
    TexturePanel panel;
    QSignalSpy selected(&panel, &TexturePanel::textureSelected);
    panel.addEmbeddedTexture(quarters(12, 12), QStringLiteral("wood.png"));
    QCOMPARE(selected.size(), 1);
    // An embedded picture has no file, so the signal carries an empty path. The picture has to be
    // fetched through currentTextureImage().
    QCOMPARE(selected.first().first().toString(), QString());
    QCOMPARE(panel.currentTexturePath(), QString());
    QCOMPARE(panel.currentTextureImage().size(), QSize(12, 12));
    QCOMPARE(panel.listWidget()->item(0)->toolTip(), QStringLiteral("Embedded texture"));
    // A file entry with the same text is a different entry ...
    panel.addTexture(wood);
    QCOMPARE(panel.entries().size(), 2);
    // ... and a second embedded picture of that name only reselects.
    panel.addEmbeddedTexture(quarters(30, 30), QStringLiteral("wood.png"));
    QCOMPARE(panel.entries().size(), 2);
    // Embedded entries are told apart by name, so the 30 x 30 picture is dropped and the 12 x 12
    // one becomes current again. The three adds give two signals in all, since going back to an
    // existing entry is not reported.
    QCOMPARE(panel.currentTextureImage().size(), QSize(12, 12));
    QCOMPARE(selected.size(), 2);

    // dragData hands over a new object that the caller owns. An entry without a file offers no
    // URL, so there is nothing for another program to open.
    std::unique_ptr<QMimeData> embedded(panel.dragData({panel.listWidget()->item(0)}));
    QVERIFY(!embedded->hasUrls());
    std::unique_ptr<QMimeData> file(panel.dragData({panel.listWidget()->item(1)}));
    QCOMPARE(file->urls(), QList<QUrl>{QUrl::fromLocalFile(wood)});
    QCOMPARE(panel.listWidget()->mimeTypes(), QStringList{"text/uri-list"});
}

// An action is empty or a field name and a value, with "free" in front to release the scale lock
// first. Each row starts from the same mapping, 12.345 -3 2 1 45 0.29, so any other number in the
// expected text is the effect of the edit.
void TestVectoramaPanels::propertyPanelShowsAndWrites_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("expected"); // a: "offsetX offsetY scaleX scaleY rotation opacity"
    QTest::newRow("shown, no edit") << "" << "12.345 -3 2 1 45 0.29";
    // The lock keeps the ratio of the scales: x goes from 2 to 3, a factor of 1.5, so y goes from
    // 1 to 1.5. In the next row the lock is off and y stays 1.
    QTest::newRow("lock: scale x 3") << "scaleX 3" << "12.345 -3 3 1.5 45 0.29";
    QTest::newRow("free: scale x 3") << "free scaleX 3" << "12.345 -3 3 1 45 0.29";
    QTest::newRow("rotation slider -90") << "rotationSlider -90" << "12.345 -3 2 1 -90 0.29";
    QTest::newRow("rotation 300") << "rotation 300" << "12.345 -3 2 1 300 0.29";
    QTest::newRow("opacity 0.5") << "opacity 0.5" << "12.345 -3 2 1 45 0.5";
    QTest::newRow("position y 7") << "posY 7" << "12.345 7 2 1 45 0.29";
}

// Shows a stored mapping, checks how the controls round it, performs one edit and compares all six
// stored values. The rounding must stay in the display: 12.345 is shown as 12.3 but has to remain
// 12.345 in the mapping.
void TestVectoramaPanels::propertyPanelShowsAndWrites()
{
    QFETCH(QString, action);
    QFETCH(QString, expected);
    TextureMappingManager textures;
    textures.setMapping("a", placed({12.345, -3}, 2, 1, 45, 0.29));
    PropertyPanel panel;
    panel.setTextureManager(&textures);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    panel.setSelectedLoops({"a"});
    QCOMPARE(panel.positionXBox()->text(), QStringLiteral("12.3 px"));
    QCOMPARE(panel.positionYBox()->text(), QStringLiteral("-3.0 px"));
    QCOMPARE(panel.scaleXBox()->text(), QStringLiteral("2.0000"));
    QCOMPARE(panel.scaleYBox()->text(), QStringLiteral("1.0000"));
    QCOMPARE(panel.rotationBox()->text(), QStringLiteral("45.0°"));
    QCOMPARE(panel.rotationBar()->value(), 45);
    QCOMPARE(panel.opacityBox()->text(), QStringLiteral("0.29"));
    // The bar counts whole hundredths, cut off and not rounded: 0.29 * 100 is slightly below 29 in
    // floating point, which gives 28. Moving the bar there must not write 0.28 back.
    QCOMPARE(panel.opacityBar()->value(), 28);

    // The spy starts after the controls have been filled, so what it records comes from the
    // action.
    QSignalSpy changed(&panel, &PropertyPanel::propertyChanged);
    const QStringList words = action.split(' ', Qt::SkipEmptyParts);
    int i = 0;
    if (i < words.size() && words[i] == "free") {
        QTest::mouseClick(panel.lockToggle(), Qt::LeftButton);
        QCOMPARE(panel.lockToggle()->text(), QStringLiteral("Free"));
        QCOMPARE(changed.size(), 0); // toggling writes nothing
        ++i;
    }
    // An empty action skips this block, and the row then checks that showing a mapping alone
    // changes nothing.
    if (i + 1 < words.size()) {
        const QString field = words[i];
        const QString value = words[i + 1];
        if (field == "scaleX")
            typeInto(panel.scaleXBox(), value);
        else if (field == "rotation")
            typeInto(panel.rotationBox(), value);
        else if (field == "opacity")
            typeInto(panel.opacityBox(), value);
        else if (field == "posY")
            typeInto(panel.positionYBox(), value);
        else if (field == "rotationSlider")
            panel.rotationBar()->setValue(value.toInt());
        QVERIFY(changed.size() >= 1);
        QCOMPARE(changed.last().first().toString(), QStringLiteral("a"));
    }
    const TextureMapping &m = *textures.getMapping("a");
    const QStringList want = expected.split(' ');
    const double got[] = {m.offsetX, m.offsetY, m.scaleX, m.scaleY, m.rotation, m.opacity};
    // The tolerance is far finer than the decimals shown, so a value that was rounded for display
    // and then written back would fail here.
    for (int k = 0; k < 6; ++k)
        QVERIFY2(std::abs(got[k] - want[k].toDouble()) < 1e-9,
                 qPrintable(QString("field %1: %2 != %3").arg(k).arg(got[k]).arg(want[k])));
    // The slider stops at 180 while the spin box takes 300. The slider being held at its end must
    // not pull the stored rotation down, as the expected 300 above confirms.
    if (action == "rotation 300")
        QCOMPARE(panel.rotationBar()->value(), 180);
    if (action == "rotationSlider -90")
        QCOMPARE(panel.rotationBox()->value(), -90.0);
}

void TestVectoramaPanels::propertyPanelTexts()
{
    TextureMappingManager textures;
    textures.setMapping("t1", placed({0, 0}, 1, 1, 0, 1));
    textures.setMapping("t2", placed({0, 0}, 1, 1, 0, 1));
    PropertyPanel panel;
    panel.setTextureManager(&textures);
    panel.setSelectedLoops({"x", "y"});
    QCOMPARE(panel.summary()->text(), QStringLiteral("2 loop(s) selected - no texture applied"));
    QVERIFY(!panel.transformBox()->isEnabled());
    QVERIFY(!panel.resetCommand()->isEnabled());
    panel.setSelectedLoops({});
    QCOMPARE(panel.summary()->text(), QStringLiteral("Select a loop to edit properties"));
    // "x" has no mapping but the other two do. One textured loop in the selection is enough to
    // enable the controls and to drop the "no texture applied" text.
    panel.setSelectedLoops({"x", "t1", "t2"});
    QCOMPARE(panel.summary()->text(), QStringLiteral("3 loop(s) selected"));
    QVERIFY(panel.transformBox()->isEnabled());

    QSignalSpy reset(&panel, &PropertyPanel::resetTransformRequested);
    QSignalSpy fit(&panel, &PropertyPanel::fitToLoopRequested);
    panel.resetCommand()->click();
    panel.fitCommand()->click();
    // The request names every selected loop in the order given, including "x" without a texture;
    // the receiver has to cope with that.
    QCOMPARE(reset.first().first().toStringList(), (QStringList{"x", "t1", "t2"}));
    QCOMPARE(fit.size(), 1);

    // Two loops of equal scale, Lock on: scale x 2 gives both (2, 2).
    panel.setSelectedLoops({"t1", "t2"});
    panel.show();
    typeInto(panel.scaleXBox(), "2");
    for (const char *id : {"t1", "t2"}) {
        QCOMPARE(textures.getMapping(id)->scaleX, 2.0);
        QCOMPARE(textures.getMapping(id)->scaleY, 2.0);
    }

    // Without a texture manager nothing is ever written.
    PropertyPanel bare;
    // "t1" does have a mapping in the manager above, but this panel was never given a manager, so
    // it treats the loop as untextured.
    bare.setSelectedLoops({"t1"});
    QCOMPARE(bare.summary()->text(), QStringLiteral("1 loop(s) selected - no texture applied"));
}

void TestVectoramaPanels::propertyPanelEditKeepsOtherValues()
{
    // Placements made on the canvas that the panel's controls cannot show
    // (a rotation of 720, a scale of 150) survive an edit of another value,
    // and each loop keeps its own placement.
    TextureMappingManager textures;
    textures.setMapping("first", placed({12.345, 6.789}, 150, 0.12345, 720, 1));
    textures.setMapping("second", placed({-40, 3}, 0.5, 0.25, -30, 0.8));
    PropertyPanel panel;
    panel.setTextureManager(&textures);
    panel.show();
    panel.setSelectedLoops({"first", "second"});
    typeInto(panel.opacityBox(), "0.4");
    // Both references are taken once and read again after the next edit, so this also relies on
    // the panel changing mappings in place and not replacing them.
    const TextureMapping &a = *textures.getMapping("first");
    const TextureMapping &b = *textures.getMapping("second");
    QCOMPARE(a.opacity, 0.4);
    QCOMPARE(b.opacity, 0.4);
    QCOMPARE(a.rotation, 720.0);
    QCOMPARE(a.scaleX, 150.0);
    QCOMPARE(a.scaleY, 0.12345);
    QCOMPARE(a.offsetX, 12.345);
    QCOMPARE(b.offsetX, -40.0);
    QCOMPARE(b.scaleX, 0.5);
    QCOMPARE(b.rotation, -30.0);

    // Position y edited: only y changes, on both.
    typeInto(panel.positionYBox(), "9");
    QCOMPARE(a.offsetY, 9.0);
    QCOMPARE(b.offsetY, 9.0);
    QCOMPARE(a.offsetX, 12.345);
    QCOMPARE(b.offsetX, -40.0);
}

void TestVectoramaPanels::longLoopListFillsInBatches()
{
    // 4,500 squares, the largest last: the list starts with a batch of rows
    // and fills the rest while the window stays free; a selection made
    // before a row exists reaches it.
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5000\" height=\"100\">";
    for (int i = 0; i < 4500; ++i)
        svg += QStringLiteral("<rect id=\"s%1\" x=\"%2\" y=\"0\" width=\"1\" height=\"1\"/>").arg(i).arg(i).toUtf8();
    svg += "<rect id=\"big\" x=\"0\" y=\"0\" width=\"50\" height=\"50\"/></svg>";
    auto document = VectoramaFixtures::parse(svg);
    LoopListPanel panel;
    panel.setDocument(document);
    QTreeWidget *tree = panel.treeWidget();
    // The first batch must be shorter than the full list, yet its first row is already the largest
    // loop, although that one comes last in the drawing. So the sorting is done before any row is
    // added.
    QVERIFY(tree->topLevelItemCount() < 4501);
    QCOMPARE(tree->topLevelItem(0)->data(0, Qt::UserRole).toString(), QStringLiteral("big"));
    // The text counts the loops of the document, not the rows filled in so far.
    QCOMPARE(panel.countText()->text(), QStringLiteral("4501 loops"));
    QSignalSpy reported(&panel, &LoopListPanel::selectionChanged);
    // The row of "big" is there already, while that of "s4499" may still be missing. The panel has
    // to remember the wanted ids and select the row when its batch arrives, still without a
    // signal.
    panel.setSelectedLoopIds({"big", "s4499"});
    QTRY_COMPARE(tree->topLevelItemCount(), 4501);
    QStringList selected = panel.selectedLoopIds();
    selected.sort();
    QCOMPARE(selected, (QStringList{"big", "s4499"}));
    QCOMPARE(reported.size(), 0); // the window's own selection is not echoed
}

// Creates the QApplication that widgets need and runs the slots. Because the Q_OBJECT class is
// defined in a source file, moc's output has to be included below it.
QTEST_MAIN(TestVectoramaPanels)
#include "tst_vectoramapanels.moc"
