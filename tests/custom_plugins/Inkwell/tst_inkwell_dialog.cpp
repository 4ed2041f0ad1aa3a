// The nesting dialog driven as a user drives it: keys, the explode pair,
// the "Auto" switch, builds with their wait dialog, summary and piece list,
// hovering the layer stack, and OK behind the project name.
#include "InkwellDialog.h"
#include "InkwellState.h"
#include "LayerStackWidget.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/STLOutputWidget.h"
#include "../../support/BoxAnswerer.h"
#include "../../support/PostedEvents.h"

#include <addin_base/OptionsWidget.h>
#include <panelry/WaitDialog.h>
#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QThreadPool>
#include <QTreeWidget>
#include <QtTest>

namespace {

QSettings settings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Inkwell"));
}

// A flat model of 10 x 10 cells at level 30, a filament every 5 levels:
// White, Black, Red, Black, Blue, Yellow.
void fillFlatModel(InkwellState& state)
{
    const std::vector<std::vector<int>> grid(10, std::vector<int>(10, 30));
    state.setHeightMapData(std::make_shared<HeightMap>(grid, 0.5f));
    state.setRawHeights(grid);
    state.setSwapHeights({5, 10, 15, 20, 25, 30});
    state.setFilamentNames({"White", "Black", "Red", "Black", "Blue", "Yellow"});
    state.setFilamentColors({Qt::white, Qt::black, Qt::red, Qt::black, Qt::blue, Qt::yellow});
    state.setFilamentUuids({"w", "b", "r", "b", "bl", "y"});
    state.setDetailSizeMm(0.5f);
    state.setLayerHeightMm(0.12f);
    state.setFirstLayerHeightMm(0.24f);
}

NestingPoint nest(int upper, int lower)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    p.sharedColorName = QStringLiteral("Black");
    return p;
}

struct Fixture
{
    InkwellState state;
    InkwellDialog dialog{&state, nullptr};

    explicit Fixture(const std::vector<NestingPoint>& initial = {nest(3, 1)})
    {
        fillFlatModel(state);
        dialog.setFilamentStack(state.filamentNames(), {Qt::white, Qt::black, Qt::red, Qt::black, Qt::blue, Qt::yellow});
        dialog.setNestingPoints(state.detectNestingPoints(), initial);
    }

    // Builds the preview of the layer stack's nests and waits for it.
    bool build()
    {
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        dialog.rebuildPreview();
        if (!finished.wait(20000))
            return false;
        // The wait dialog, if the dialog is shown, is gone again.
        return QTest::qWaitFor([this] {
            const auto waits = dialog.findChildren<WaitDialog*>();
            return std::none_of(waits.begin(), waits.end(), [](WaitDialog* w) { return w->isVisible(); });
        });
    }
};

// A pointer move over the widget, as the window system delivers it.
void hoverAt(QWidget* widget, const QPoint& pos)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}

QStringList listNames(QTreeWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->topLevelItem(i)->text(0);
    return names;
}

} // namespace

class TestInkwellDialog : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QSettings s = settings();
        s.clear();
    }
    void layout();
    void keys_data();
    void keys();
    void explodeControls();
    void autoPreviewRemembered();
    void buildFillsListAndSummary();
    void hoverSelectsTheNestsFirstPiece();
    void waitDialogBlocksWhileBuilding();
    void okNeedsProjectName();
    void manySessionsKeepTheirRows();
    void geometryRestored();
};

void TestInkwellDialog::layout()
{
    Fixture f;
    QCOMPARE(f.dialog.windowTitle(), QStringLiteral("Inkwell"));
    QCOMPARE(f.dialog.size(), QSize(1000, 700));
    QVERIFY(f.dialog.glWidget());
    QCOMPARE(f.dialog.glWidget()->state(), &f.state);
    QCOMPARE(f.dialog.glWidget()->parentWidget()->objectName(), QStringLiteral("glCard"));
    QCOMPARE(f.dialog.meshList()->columnCount(), 3);
    QCOMPARE(f.dialog.explodeSlider()->maximum(), 200);
    QCOMPARE(f.dialog.explodeSpin()->maximum(), 2.0);
    QCOMPARE(f.dialog.explodeSpin()->decimals(), 3);
    QCOMPARE(f.dialog.activeNests().size(), std::size_t(1));
    // No button is ever pressed by Return, also once the dialog is shown.
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    for (QPushButton* button : f.dialog.findChildren<QPushButton*>())
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
    // The summary is empty until a build has finished.
    QVERIFY(f.dialog.summaryLabel()->text().isEmpty());
}

void TestInkwellDialog::keys_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("key");
    for (const char* target : {"dialog", "OK", "Close", "spin box", "Preview"}) {
        QTest::addRow("%s Return", target) << QString::fromLatin1(target) << int(Qt::Key_Return);
        QTest::addRow("%s Enter", target) << QString::fromLatin1(target) << int(Qt::Key_Enter);
    }
}

// Return and Enter never press OK or Close and never end the dialog, from
// wherever they come; Escape closes it.
void TestInkwellDialog::keys()
{
    QFETCH(QString, target);
    QFETCH(int, key);
    Fixture f(std::vector<NestingPoint>{});
    BoxAnswerer boxes;
    QSignalSpy builds(&f.state, &InkwellState::buildStarted);
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QWidget* widget = &f.dialog;
    if (target == QLatin1String("OK"))
        widget = f.dialog.buttonBox()->button(QDialogButtonBox::Ok);
    else if (target == QLatin1String("Close"))
        widget = f.dialog.buttonBox()->button(QDialogButtonBox::Close);
    else if (target == QLatin1String("spin box"))
        widget = f.dialog.explodeSpin();
    else if (target == QLatin1String("Preview"))
        widget = f.dialog.previewButton();
    widget->setFocus();
    QTest::keyClick(widget, Qt::Key(key));
    // A build, a close or a message the key set off by a queued call has run.
    QVERIFY(postedEventsDelivered());
    QVERIFY(f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), 0);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
    QCOMPARE(builds.count(), 0);

    QTest::keyClick(widget, Qt::Key_Escape);
    QTRY_VERIFY(!f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), int(QDialog::Rejected));
}

void TestInkwellDialog::explodeControls()
{
    InkwellState state;
    state.setExplode(0.5);
    InkwellDialog dialog(&state, nullptr);
    QCOMPARE(dialog.explodeSpin()->value(), 0.5);
    QCOMPARE(dialog.explodeSlider()->value(), 50);

    QSignalSpy spinChanged(dialog.explodeSpin(), &QDoubleSpinBox::valueChanged);
    QSignalSpy sliderChanged(dialog.explodeSlider(), &QSlider::valueChanged);
    dialog.explodeSlider()->setValue(37);
    QCOMPARE(dialog.explodeSpin()->value(), 0.37);
    QCOMPARE(state.explode(), 0.37);
    QCOMPARE(spinChanged.count(), 0);

    sliderChanged.clear();
    dialog.explodeSpin()->setValue(1.259);
    QCOMPARE(dialog.explodeSlider()->value(), 125);
    QCOMPARE(state.explode(), 1.259);
    QCOMPARE(sliderChanged.count(), 0);
}

void TestInkwellDialog::autoPreviewRemembered()
{
    {
        Fixture f;
        QVERIFY(!f.dialog.autoPreviewCheck()->isChecked());
        // Off: a change of the nesting builds nothing.
        QSignalSpy builds(&f.state, &InkwellState::buildStarted);
        f.dialog.resetButton()->click();
        QCOMPARE(builds.count(), 0);
        QCOMPARE(f.dialog.activeNests().size(), std::size_t(0));
        f.dialog.autoPreviewCheck()->setChecked(true);
    }
    QCOMPARE(settings().value("Inkwell/autoPreview").toBool(), true);
    Fixture f;
    QVERIFY(f.dialog.autoPreviewCheck()->isChecked());
    // On: Reset previews the empty nesting at once.
    QSignalSpy finished(&f.state, &InkwellState::buildFinished);
    f.dialog.resetButton()->click();
    QVERIFY(finished.wait(20000));
    QCOMPARE(listNames(f.dialog.meshList()).size(), 6);
}

void TestInkwellDialog::buildFillsListAndSummary()
{
    Fixture f;
    QVERIFY(f.build());
    QTreeWidget* list = f.dialog.meshList();
    QCOMPARE(listNames(list), QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QCOMPARE(list->topLevelItem(i)->checkState(1), Qt::Checked);
        QCOMPARE(list->topLevelItem(i)->checkState(2), Qt::Unchecked);
    }
    const QString summary = f.dialog.summaryLabel()->text();
    const QStringList lines = summary.split('\n');
    QCOMPARE(lines.size(), 4);
    QVERIFY2(QRegularExpression("^Original height: \\d+\\.\\d\\d mm$").match(lines[0]).hasMatch(), qPrintable(summary));
    QCOMPARE(lines[1], QStringLiteral("Tallest piece: %1 mm").arg(f.state.lastResult().tallestPieceMm, 0, 'f', 2));
    QCOMPARE(lines[2], QStringLiteral("Height saved: %1 mm").arg(f.state.lastResult().heightSavedMm, 0, 'f', 2));
    QVERIFY(f.state.lastResult().heightSavedMm > 0.0f);
    QCOMPARE(lines[3], QStringLiteral("Pieces: 2 (4 STL files)"));

    // Toggles reach the state's entries.
    list->topLevelItem(2)->setCheckState(1, Qt::Unchecked);
    QTRY_VERIFY(!f.state.entries().at(2).visible);
    list->topLevelItem(3)->setCheckState(2, Qt::Checked);
    QTRY_VERIFY(f.state.entries().at(3).wireframe);
    QVERIFY(f.state.entries().at(0).visible && !f.state.entries().at(0).wireframe);
    QCOMPARE(list->topLevelItem(2)->checkState(1), Qt::Unchecked);

    // A new build starts every piece visible again.
    QVERIFY(f.build());
    QCOMPARE(list->topLevelItem(2)->checkState(1), Qt::Checked);
}

// Entries are pieces, one per layer mesh: the nest column selects the first
// piece of its nest, not the entry at its column number.
void TestInkwellDialog::hoverSelectsTheNestsFirstPiece()
{
    Fixture f;
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QVERIFY(f.build());
    LayerStackWidget* stack = f.dialog.layerStack();
    QCOMPARE(int(stack->stackColumns().size()), 2);
    QSignalSpy hovered(stack, &LayerStackWidget::columnHovered);
    hoverAt(stack, stack->layerRect(1, 0).center());
    QTRY_VERIFY(!hovered.isEmpty());
    QCOMPARE(hovered.last().at(0).toInt(), 1);
    QTRY_COMPARE(f.state.selectedIndex(), 2);
    QCOMPARE(f.state.entries().at(2).name, QStringLiteral("Nest1_Blue"));
    hoverAt(stack, stack->layerRect(0, 0).center());
    QTRY_COMPARE(f.state.selectedIndex(), -1);
    hoverAt(stack, stack->layerRect(1, 0).center());
    QTRY_COMPARE(f.state.selectedIndex(), 2);
    // Leaving the stack selects nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(stack, &leave);
    QTRY_COMPARE(f.state.selectedIndex(), -1);
}

// While a build runs, a window-modal "Building Meshes" dialog keeps the user
// out of the nesting dialog; it goes when the build is done.
void TestInkwellDialog::waitDialogBlocksWhileBuilding()
{
    Fixture f;
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QSignalSpy finished(&f.state, &InkwellState::buildFinished);
    f.dialog.previewButton()->click();
    QVERIFY(!f.dialog.findChild<WaitDialog*>());
    // The wait dialog opens once the dialog's events run; the build's end is
    // an event of its own that has not been handled yet.
    QCoreApplication::sendPostedEvents(&f.dialog, QEvent::MetaCall);
    QPointer<WaitDialog> wait = f.dialog.findChild<WaitDialog*>();
    QVERIFY(wait);
    QCOMPARE(wait->windowTitle(), QStringLiteral("Building Meshes"));
    QVERIFY(wait->isVisible());
    QCOMPARE(wait->windowModality(), Qt::WindowModal);
    QCOMPARE(QApplication::activeModalWidget(), wait.data());
    QVERIFY(wait->testAttribute(Qt::WA_DeleteOnClose));

    QVERIFY(finished.count() > 0 || finished.wait(20000));
    QTRY_VERIFY(!wait);
    QCOMPARE(f.dialog.meshList()->topLevelItemCount(), 4);
}

void TestInkwellDialog::okNeedsProjectName()
{
    Fixture f;
    auto* session = new OutputSTLSession(&f.dialog);
    f.dialog.setSessions({session});
    QCOMPARE(f.dialog.sessionPanel()->activeSessions().size(), 1);
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    BoxAnswerer boxes;
    QPushButton* ok = f.dialog.buttonBox()->button(QDialogButtonBox::Ok);
    ok->click();
    QCOMPARE(boxes.titles, QStringList{"Project Name Required"});
    QVERIFY(f.dialog.isVisible());

    auto* panel = f.dialog.sessionPanel()->findChild<STLOutputWidget*>();
    QVERIFY(panel);
    QTest::keyClicks(panel->nameEdit(), QStringLiteral("relief"));
    ok->click();
    QTRY_VERIFY(!f.dialog.isVisible());
    QCOMPARE(f.dialog.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.titles.size(), 1);
}

// With the output session and the mesh sessions of both plugins the panels
// are taller than the room under the preview: they scroll, and no row of a
// panel is squeezed below what it needs (text drawn over text).
void TestInkwellDialog::manySessionsKeepTheirRows()
{
    Fixture f;
    QList<IOptionsSession*> sessions;
    for (int i = 0; i < 4; ++i)
        sessions << new OutputSTLSession(&f.dialog);
    f.dialog.setSessions(sessions);
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QCOMPARE(f.dialog.size(), QSize(1000, 700));
    const auto panels = f.dialog.sessionPanel()->findChildren<STLOutputWidget*>();
    QCOMPARE(panels.size(), 4);
    for (STLOutputWidget* panel : panels) {
        QVERIFY(panel->height() >= panel->minimumSizeHint().height());
        for (QWidget* child : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (child->isVisibleTo(panel) && child->minimumSizeHint().isValid())
                QVERIFY2(child->height() >= child->minimumSizeHint().height(),
                         qPrintable(child->metaObject()->className() + QStringLiteral(" ") + child->objectName()));
        }
    }
    // The preview keeps a usable size beside the sessions.
    QVERIFY(f.dialog.glWidget()->height() >= 250);
}

void TestInkwellDialog::geometryRestored()
{
    {
        Fixture f;
        f.dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
        f.dialog.resize(1100, 760);
        QTRY_COMPARE(f.dialog.size(), QSize(1100, 760));
        f.dialog.buttonBox()->button(QDialogButtonBox::Close)->click();
    }
    QVERIFY(!settings().value("Inkwell/geometry").toByteArray().isEmpty());
    Fixture f;
    QCOMPARE(f.dialog.size(), QSize(1000, 700));
    f.dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.dialog));
    QTRY_COMPARE(f.dialog.size(), QSize(1100, 760));
}

QTEST_MAIN(TestInkwellDialog)
#include "tst_inkwell_dialog.moc"
