/*
 * Tests the way a core fragment travels: a slider selection in JSON is drawn as a preview column,
 * named in a dialog, completed with filament data, and written by the filament library as a file
 * that can be read back. Completed fragments reach the library through a direct SaveCoreSample
 * call or through the core's signal of the same name. The library is one process-wide object, so
 * tests that store fragments first call libraryIn to empty it and point it at a temporary folder.
 * The small builders at the top make the JSON, colours and thumbnails that the tests share.
 */
#include "CoreFixture.h"

#include "layers/CategoryPopup.h"
#include "layers/CoreSample.h"
#include "layers/CoreSampleIcon.h"
#include "layers/CoreSelectionDialog.h"
#include "../support/ScreenshotFolder.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Assigns values to sliders by index, in order. The list must not be longer than row.sliders,
// because the index is not checked; sliders beyond its end keep their value.
void setLayers(LayerSliders &row, const std::vector<int> &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        row.sliders[i]->setValue(values[i]);
}

// A colour array of 2000 entries: entry i is a grey of i / 100.
std::vector<float> greyRamp()
{
    std::vector<float> colours(4 * 2000, 1.0f);
    // The grey wraps every 100 entries: entry 1 is 0.01, entry 99 is 0.99 and entry 100 is 0
    // again. The fourth float of an entry keeps the 1.0 it was filled with.
    for (int i = 0; i < 2000; ++i)
        colours[4 * i] = colours[4 * i + 1] = colours[4 * i + 2] = float(i % 100) / 100.0f;
    return colours;
}

// Encodes a plain image in memory as Base64 PNG text, the form in which a fragment holds its
// thumbnail. Callers choose 80 by 15 * (layers + 1), the size of a preview: 45 high for 2 layers,
// 90 for 5.
QString png(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

QJsonObject selectionWith(const QJsonArray &sliders, int total)
{
    return QJsonObject{{"sliders", sliders}, {"total_layers", total}};
}

// Builds one slider of a selection. Disabled offsets count from the slider's own layer, so -2 on a
// slider at layer 10 means layer 8. A null slider id leaves the "slider_id" key out altogether
// instead of storing a null id.
QJsonObject entry(int offset, const QUuid &filament, QJsonArray disabled = {}, const QUuid &slider = QUuid())
{
    QJsonObject e{{"offset", offset}, {"filament", filament.toString()}, {"disabled_layer_offsets", disabled}};
    if (!slider.isNull())
        e.insert("slider_id", slider.toString());
    return e;
}

// The process-wide library, with its fragments in a fresh folder.
FilamentLibrary *libraryIn(const QString &folder)
{
    // The instance outlives the temporary folder of the test that used it last, so both its
    // contents and its folder have to be replaced before the next test relies on them. Fragments
    // left in memory would otherwise show up in that test's names and dialogs.
    FilamentLibrary *library = FilamentLibrary::instance();
    for (const QString &category : library->coreCategories())
        for (const QString &name : library->coreSampleNames(category))
            library->RemoveCoreSampleByName(category, name);
    // This also decides where later saves go: coreSamplePath and SaveCoreSample work in the folder
    // given here.
    library->readCoreSamples(folder);
    return library;
}
} // namespace

// QtTest runs the private slots in the order they are declared, except that initTestCase is run
// once before the tests and a slot ending in _data only supplies rows for the test it is named
// after.
class TestCoreFragments : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void previewStartsAtTheLowestDisabledLayer();
    void previewWithoutColoursOrWithBadCounts();
    void saveAndReplaceFollowTheNames();
    void replaceAskedNoAndCancelStoreNothing();
    void completionWithoutDisabledLayers();
    void savedFromTheCoreAndReadBack();
    void failedWriteIsNotKeptAndShowsNoIcon();
    void namesStayInsideTheFragmentFolder_data();
    void namesStayInsideTheFragmentFolder();
    void screenshotOfTheDialog();

private:
    // Previews and dialogs get a bare pointer into this vector. As a member it outlives the ones
    // that the tests create on their stacks.
    std::vector<float> m_Colours = greyRamp();
};

void TestCoreFragments::initTestCase()
{
    // A fixed style keeps widget sizes and drawing from depending on the platform's default style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

void TestCoreFragments::previewStartsAtTheLowestDisabledLayer()
{
    const QUuid red = QUuid::createUuid();
    // The lowest disabled layer lies 5 below the first slider, so the preview shifts by -5 and its
    // box 0 stands for offset -5. The sliders at offsets 0 and 2 then get the preview values 5 and
    // 7.
    const QJsonObject fragment =
        selectionWith({entry(0, red, {-2, -5}), entry(2, red)}, 8);
    CoreSample preview(fragment, m_Colours.data());
    QCOMPARE(preview.shift(), -5);
    QCOMPARE(preview.width(), 80);
    // Eight layers of 15 pixels plus one extra row, which is split into half a row of margin above
    // and below the stack.
    QCOMPARE(preview.height(), 15 * 9);
    QCOMPARE(preview.boxes().size(), 8);
    const double H = preview.height();
    // Box i is coloured from entry i + 1 and stacked from the bottom.
    for (int i : {0, 3, 7}) {
        // With a height of 135, box 0 starts at 135 - 22.5 = 112.5, cut to 112, and box 7 at 7.5,
        // cut to 7.
        QCOMPARE(preview.boxes()[i]->geometry(), QRect(25, int(H - 22.5 - 15 * i), 30, 15));
        // Box 0 takes entry 1: 0.01 * 255 = 2.55, cut to a red of 2. Box 7 takes entry 8: 20.4,
        // cut to 20.
        QCOMPARE(preview.boxes()[i]->layerColor().red(), int(float((i + 1) % 100) / 100.0f * 255.0f));
    }
    // The first slider's control is centred on the lower edge of preview layer 5.
    const QRect control = preview.controls().first()->geometry();
    QCOMPARE(control.x(), 5);
    // QRect::bottom() is the last row inside the rectangle, so the edge itself is one further. Box
    // 5 starts at 37 and ends at row 51, which puts the edge at 52.
    QCOMPARE(control.center().y() + 1, preview.boxes()[5]->geometry().bottom() + 1);
    QCOMPARE(preview.controls().first()->value(), 5);
    QCOMPARE(preview.controls().last()->value(), 7);
    QList<int> disabled;
    for (int i = 0; i < preview.boxes().size(); ++i)
        if (preview.boxes()[i]->isDisabled())
            disabled << i;
    // Offsets -5 and -2, moved up by 5, are boxes 0 and 3.
    QCOMPARE(disabled, QList<int>({0, 3}));
    // Hiding disabled layers clears the colour-match flag the marking needs.
    preview.AllowDisable(false);
    QVERIFY(!preview.boxes()[3]->colorMatchMode());
    QCOMPARE(preview.boxes()[3]->toolTip(), QString("Color at this Layer"));
    preview.AllowDisable(true);
    QVERIFY(preview.boxes()[3]->toolTip().endsWith("Press D to Disable Layer for Color Match"));
}

void TestCoreFragments::previewWithoutColoursOrWithBadCounts()
{
    // Without a colour array nothing is built, neither boxes nor controls, although the selection
    // names four layers and a slider.
    CoreSample empty(selectionWith({entry(0, QUuid::createUuid())}, 4), nullptr);
    QVERIFY(empty.boxes().isEmpty());
    QVERIFY(empty.controls().isEmpty());
    // A count from a foreign file is bounded by the colour section.
    CoreSample huge(selectionWith({}, 100000000), m_Colours.data());
    QCOMPARE(huge.boxes().size(), CoreSample::MaxLayers);
    CoreSample negative(selectionWith({}, -3), m_Colours.data());
    QVERIFY(negative.boxes().isEmpty());
    // Offsets pointing outside the preview are skipped.
    CoreSample outside(selectionWith({entry(0, QUuid::createUuid(), {-1}), entry(1, QUuid::createUuid(), {-40})}, 3),
                       m_Colours.data());
    QVERIFY(outside.boxes()[0]->isDisabled());
}

void TestCoreFragments::saveAndReplaceFollowTheNames()
{
    QTemporaryDir dir;
    FilamentLibrary *library = libraryIn(dir.path());
    // SaveCoreSample takes the name before the category, while coreSamplePath, coreSample and
    // RemoveCoreSampleByName take the category first. Both are strings, so swapped arguments still
    // compile.
    QVERIFY(library->SaveCoreSample("Dawn", "Sky", QJsonObject{{"total_layers", 2}, {"thumbnail", png(80, 45)}}));
    CoreSelectionDialog dialog(selectionWith({entry(0, QUuid::createUuid())}, 2), {3, 5}, m_Colours.data());
    // The dialog is not handed the library, yet it opens on the only stored pair, so it reads the
    // process-wide instance. The library must therefore be filled before the dialog is
    // constructed.
    QCOMPARE(dialog.categoryBox()->currentText(), QString("Sky"));
    QCOMPARE(dialog.nameBox()->currentText(), QString("Dawn"));
    QVERIFY(dialog.replaceButton()->isEnabled());
    QVERIFY(!dialog.saveButton()->isEnabled());
    QVERIFY(!dialog.storedLabel()->pixmap().isNull());

    // One letter more than the stored name: the match has to be on the whole name, not on a
    // beginning that happens to fit.
    dialog.nameBox()->setEditText("Dawns");
    QVERIFY(dialog.saveButton()->isEnabled());
    QVERIFY(!dialog.replaceButton()->isEnabled());
    QCOMPARE(dialog.storedLabel()->text(), QString("No Fragment"));

    // A new category keeps the typed, unknown name.
    dialog.categoryBox()->setEditText("Sea");
    QCOMPARE(dialog.nameBox()->currentText(), QString("Dawns"));
    QVERIFY(dialog.saveButton()->isEnabled());
    // Back to the stored pair.
    dialog.categoryBox()->setEditText("Sky");
    dialog.nameBox()->setEditText("Dawn");
    QVERIFY(dialog.replaceButton()->isEnabled());
    // Exactly one of the two buttons is enabled for a pair of names: Replace when it is stored,
    // Save when it is new.
    QVERIFY(dialog.saveButton()->isEnabled() != dialog.replaceButton()->isEnabled());
    QVERIFY(dialog.saveDisabledBox()->isChecked());
    QCOMPARE(dialog.saveDisabledBox()->text(), QString("Save Disabled Layers:"));
}

void TestCoreFragments::replaceAskedNoAndCancelStoreNothing()
{
    QTemporaryDir dir;
    FilamentLibrary *library = libraryIn(dir.path());
    QVERIFY(library->SaveCoreSample("Dawn", "Sky", QJsonObject{{"total_layers", 2}}));
    // Keeps the bytes of the stored file, so that the comparison after No and Cancel notices a
    // rewrite even if the JSON would mean the same.
    const QByteArray before = [&] {
        QFile file(library->coreSamplePath("Sky", "Dawn"));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }();
    CoreSelectionDialog dialog(selectionWith({entry(0, QUuid::createUuid())}, 2), {3, 5}, m_Colours.data());
    dialog.show();
    QString title;
    // The handler has to be set up before the click, because the click does not return until the
    // question has been answered. No is the default button, so pressing Enter by habit does not
    // replace anything.
    whenModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        QCOMPARE(box->defaultButton(), box->button(QMessageBox::No));
        box->button(QMessageBox::No)->click();
    });
    dialog.replaceButton()->click();
    QCOMPARE(title, QString("Replace Core Fragment?"));
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.fragment.isEmpty());

    // Starts at -1 so that the 0 checked below can only come from exec().
    int result = -1;
    // exec() blocks, so the click is queued first and is delivered by the dialog's own event loop.
    QTimer::singleShot(50, [&] { dialog.cancelButton()->click(); });
    result = dialog.exec();
    QCOMPARE(result, 0);
    QVERIFY(dialog.fragment.isEmpty());
    QFile file(library->coreSamplePath("Sky", "Dawn"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);

    // Yes saves.
    whenModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Yes)->click(); });
    // Two nested loops are at work: the timer clicks Replace inside exec(), and the handler set up
    // above answers the question that this click opens. The thumbnail key then shows that the
    // fragment was filled on acceptance.
    QTimer::singleShot(50, [&] { dialog.replaceButton()->click(); });
    QCOMPARE(dialog.exec(), 1);
    QVERIFY(dialog.fragment.contains("thumbnail"));
}

void TestCoreFragments::completionWithoutDisabledLayers()
{
    const QUuid a = QUuid::createUuid();
    const QUuid sa = QUuid::createUuid();
    const QUuid sb = QUuid::createUuid();
    // The two sliders list three disabled layers between them, -1 and -3 on the first and -2 on
    // the second. With saving of disabled layers switched off, the total is expected to fall from
    // 9 to 6 and both lists to come out empty.
    CoreSelectionDialog dialog(selectionWith({entry(0, a, {-1, -3}, sa), entry(4, a, {-2}, sb)}, 9), {2, 11},
                               m_Colours.data());
    dialog.categoryBox()->setEditText("Stone");
    dialog.nameBox()->setEditText("Granite");
    dialog.saveDisabledBox()->setChecked(false);
    // The preview no longer marks disabled layers.
    for (const auto &box : dialog.preview()->boxes())
        QVERIFY(!box->colorMatchMode());
    // The dialog is never shown here; the click alone sets its result to 1.
    dialog.saveButton()->click();
    QCOMPARE(dialog.result(), 1);
    auto filament = std::make_shared<FilamentDef>(true, QColor(Qt::red), "Brand", "Red", 2.0, "PLA", 0,
                                                  QColor(Qt::black), 0.0f);
    // The filament is looked up by slider id, not by filament id: both entries share the filament
    // a, but only sa yields a definition. The ids serve this lookup alone and are expected to be
    // gone from the completed sliders.
    const QJsonObject done = dialog.completeFragment([&](const QUuid &id) {
        return id == sa ? filament : FilamentDefPtr();
    });
    QCOMPARE(done.value("name").toString(), QString("Granite"));
    QCOMPARE(done.value("category").toString(), QString("Stone"));
    QCOMPARE(done.value("total_layers").toInt(), 6);
    const QJsonArray sliders = done.value("sliders").toArray();
    QCOMPARE(sliders.size(), 2);
    for (const QJsonValue &value : sliders) {
        QVERIFY(!value.toObject().contains("slider_id"));
        QVERIFY(value.toObject().value("disabled_layer_offsets").toArray().isEmpty());
    }
    QCOMPARE(sliders.at(0).toObject().value("filamentDef").toObject().value("Name").toString(), QString("Red"));
}

void TestCoreFragments::savedFromTheCoreAndReadBack()
{
    QTemporaryDir dir;
    FilamentLibrary *library = libraryIn(dir.path());
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    // The Mesh Core keeps disabled layers.
    ColorCoreControl *core = f.meshCore;
    auto red = makeFilament(Qt::red, "Brand", "Red");
    f.library.AddFilament(red);
    f.meshSlider(0)->setFilament(red);
    // Layer 8, disabled next, lies 2 below the first slider at 10, which is why the stored file
    // must hold the offset -2 for it.
    setLayers(*f.meshRow, {10, 15});
    core->DisableLayer(8, true);
    // The selection rectangle spans the handles of both sliders, so both of them end up in the
    // fragment.
    core->selectionToJson(core->handle(f.meshSlider(0)->id)->geometry().united(
        core->handle(f.meshSlider(1)->id)->geometry()));
    QVERIFY(core->hasSelection());
    QSignalSpy saved(core, &ColorCoreControl::SaveCoreSample);
    connect(core, &ColorCoreControl::SaveCoreSample, library, &FilamentLibrary::SaveCoreSample);
    // Takes the place of running the dialog modally: it types the names, clicks Save and returns
    // the result at once, so no event loop waits for a user. The runner is a static member and so
    // applies to every core in the process.
    ColorCoreControl::fragmentDialogRunner = [](CoreSelectionDialog *dialog) {
        dialog->categoryBox()->setEditText("Warm");
        dialog->nameBox()->setEditText("Red Band");
        dialog->saveButton()->click();
        return dialog->result();
    };
    core->saveCoreFragment();
    QCOMPARE(saved.count(), 1);
    QVERIFY(!core->hasSelection());

    QFile file(library->coreSamplePath("Warm", "Red Band"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(stored.value("name").toString(), QString("Red Band"));
    QCOMPARE(stored.value("category").toString(), QString("Warm"));
    const QJsonArray sliders = stored.value("sliders").toArray();
    QCOMPARE(sliders.size(), 2);
    for (const QJsonValue &value : sliders) {
        QVERIFY(!value.toObject().contains("slider_id"));
        QVERIFY(value.toObject().contains("filamentDef"));
    }
    QCOMPARE(sliders.at(0).toObject().value("filamentDef").toObject().value("uuid").toString(),
             red->uuid.toString(QUuid::WithBraces));
    QCOMPARE(sliders.at(0).toObject().value("disabled_layer_offsets").toArray(), QJsonArray({-2}));
    // The thumbnail is a Base64 PNG, 80 pixels wide, as tall as the preview.
    QByteArray bytes = QByteArray::fromBase64(stored.value("thumbnail").toString().toLatin1());
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size().width(), 80);
    QCOMPARE(reader.size().height(), 15 * (stored.value("total_layers").toInt() + 1));

    // A fresh library reads it back.
    FilamentLibrary reread;
    reread.readCoreSamples(dir.path());
    QCOMPARE(reread.coreSampleNames("Warm"), QStringList({"Red Band"}));
    QCOMPARE(reread.coreSample("Warm", "Red Band").value("sliders"), stored.value("sliders"));
    const QString thumbPath = screenshotFolder(QStringLiteral("frag"));
    QVERIFY(decodeFragmentThumbnail(stored.value("thumbnail").toString()).save(thumbPath + "/fragment_thumbnail.png"));
}

void TestCoreFragments::failedWriteIsNotKeptAndShowsNoIcon()
{
    QTemporaryDir dir;
    FilamentLibrary *library = libraryIn(dir.path());
    QStringList reported;
    // The reporter receives a title and a text, and both are appended, so one failure adds two
    // strings and index 1 is the text.
    library->setErrorReporter([&](const QString &title, const QString &text) { reported << title << text; });
    QVERIFY(library->SaveCoreSample("Old", "Cat", QJsonObject{{"total_layers", 3}}));
    // A folder where the file must go fails even for root.
    for (const QString &name : {QString("Blocked"), QString("Old")}) {
        const QString path = library->coreSamplePath("Cat", name);
        // mkpath cannot create a folder where a file already exists, so the file of the stored
        // fragment goes first. The copy in the library's memory stays, and the checks below rely
        // on it.
        if (name == "Old")
            QFile::remove(path);
        QVERIFY(QDir().mkpath(path));
    }
    QVERIFY(!library->SaveCoreSample("Blocked", "Cat", QJsonObject{{"total_layers", 1}}));
    QCOMPARE(reported.size(), 2);
    QVERIFY2(reported.at(1).contains("Cat-Blocked.csf"), qPrintable(reported.at(1)));
    QCOMPARE(library->coreSampleNames("Cat"), QStringList({"Old"}));
    // A replacement that fails leaves the fragment it would replace as it was.
    QVERIFY(!library->SaveCoreSample("Old", "Cat", QJsonObject{{"total_layers", 9}}));
    QCOMPARE(library->coreSample("Cat", "Old").value("total_layers").toInt(), 3);
    QString error;
    QVERIFY(!library->saveCoreSampleFile("Blocked", "Cat", QJsonObject(), &error));
    QVERIFY(error.contains("Cat-Blocked.csf"));

    QWidget host;
    CategoryPopup popup(QSize(110, 400), {"Cat"}, {}, &host);
    // Only a fragment that the library holds gets an icon. "Blocked" was never kept after its
    // failed write, so its page stays empty, while "Old" adds one item.
    QVERIFY(!popup.showStoredFragment(library, "Cat", "Blocked"));
    QVERIFY(popup.page("Cat")->items().isEmpty());
    QVERIFY(popup.showStoredFragment(library, "Cat", "Old"));
    QCOMPARE(popup.page("Cat")->items().size(), 1);
    // The lambda refers to the local list, while the library lives on after this function. The
    // reporter has to be removed before the list is destroyed.
    library->setErrorReporter({});
}

// Each row pairs a category and a name with path separators or parent steps, which would lead to
// another place if they were used as a path unchanged.
void TestCoreFragments::namesStayInsideTheFragmentFolder_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::newRow("slash") << "Sky" << "a/b";
    QTest::newRow("dot dot") << ".." << "../../escape";
    QTest::newRow("absolute") << "/tmp" << "/etc/passwd";
}

void TestCoreFragments::namesStayInsideTheFragmentFolder()
{
    QFETCH(QString, category);
    QFETCH(QString, name);
    QTemporaryDir dir;
    // The fragment folder sits one level inside the temporary folder, so that a file written one
    // step too high would appear beside "Cores" in the listing below.
    const QString folder = dir.path() + "/Cores";
    FilamentLibrary *library = libraryIn(folder);
    CoreSelectionDialog dialog(selectionWith({entry(0, QUuid::createUuid())}, 2), {3, 5}, m_Colours.data());
    dialog.categoryBox()->setEditText(category);
    dialog.nameBox()->setEditText(name);
    dialog.saveButton()->click();
    const QJsonObject done = dialog.completeFragment({});
    QVERIFY(library->SaveCoreSample(done.value("name").toString(), done.value("category").toString(), done));
    const QStringList inside = QDir(folder).entryList(QDir::Files);
    // QDir::Files lists only files directly in the folder, so a name such as "a/b" that ended up
    // in a subfolder would not be counted.
    QCOMPARE(inside.size(), 1);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Cores"}));
    // The library must still list the name exactly as typed, whatever the file had to be called.
    QCOMPARE(library->coreSampleNames(category), QStringList({name}));
}

void TestCoreFragments::screenshotOfTheDialog()
{
    QTemporaryDir dir;
    FilamentLibrary *library = libraryIn(dir.path());
    QVERIFY(library->SaveCoreSample("Dawn", "Sky", QJsonObject{{"total_layers", 5}, {"thumbnail", png(80, 90)}}));
    std::vector<float> colours(4 * 2000, 1.0f);
    for (int i = 0; i < 2000; ++i) {
        // Over ten entries red rises from 0.2 to 0.92 and blue falls from 0.9 to 0.27, so
        // neighbouring layers are easy to tell apart in the picture.
        colours[4 * i] = 0.2f + 0.08f * float(i % 10);
        colours[4 * i + 1] = 0.3f;
        colours[4 * i + 2] = 0.9f - 0.07f * float(i % 10);
    }
    auto red = makeFilament(Qt::red, "Brand", "Red");
    auto blue = makeFilament(Qt::blue, "Brand", "Blue");
    QJsonObject first = entry(0, red->uuid, {-1, -2});
    first.insert("filamentDef", red->toJson(false));
    QJsonObject second = entry(3, blue->uuid);
    second.insert("filamentDef", blue->toJson(false));
    CoreSelectionDialog dialog(selectionWith({first, second}, 6), {4, 10}, colours.data());
    dialog.categoryBox()->setEditText("Sky");
    dialog.nameBox()->setEditText("Dawn");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    QTest::qWait(100);
    const QImage shot = dialog.grab().toImage();
    QVERIFY(shot.save(screenshotFolder(QStringLiteral("frag")) + "/fragment_dialog.png"));
    // The preview shows the core's colours, not a blank column.
    const QRect box = dialog.preview()->boxes()[2]->geometry().translated(dialog.preview()->pos());
    // The grabbed image is measured in device pixels and the geometry in logical ones, hence the
    // scaling.
    const QColor c = shot.pixelColor(box.center() * shot.devicePixelRatio());
    // Box 2 takes entry 3, with blue 0.69 against green 0.3; white or grey would have the two
    // equal and fail. An entry ending in 9 would not do for this check, since its blue of 0.27 is
    // below the green.
    QVERIFY2(c.blue() > c.green(), qPrintable(c.name()));
}

// Supplies main() with the application object that widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestCoreFragments)
#include "tst_corefragments.moc"
