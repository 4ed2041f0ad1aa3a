/*
 * Drives the overlay as a widget: placement over a parent, keys, wheel, mouse, dragging, hiding
 * and painting. Mouse and wheel events are built by hand and sent straight to the widget, so a
 * check can follow on the next line. TestOverlay replaces execDrag(), so a drag ends up as an
 * entry in dragged. Keys, wheel and resizes rebuild the overlay's cells, so the tests keep copies
 * or positions across such steps and no references.
 */
#include "filaments/FilamentSelectorOverlay.h"
#include "../support/ScreenshotFolder.h"

#include <QApplication>
#include <QDir>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

namespace {

FilamentDefPtr filament(int hue, int saturation, double lstar, bool owned = true, const QString &name = "F")
{
    // toRgb() drops the HSL form, so hue and saturation are worked out from RGB again when they
    // are read.
    auto record = std::make_shared<FilamentDef>(owned, QColor::fromHsl(hue, saturation, 128).toRgb(), "Acme", name,
                                                2.0, "PLA", 0, QColor(Qt::black), 0.0f);
    record->lab.L = lstar;
    return record;
}

// Records what would be dragged instead of running the blocking drag.
class TestOverlay : public FilamentSelectorOverlay
{
public:
    using FilamentSelectorOverlay::FilamentSelectorOverlay;
    std::vector<FilamentDefPtr> dragged;

protected:
    void execDrag(const FilamentDefPtr &filament) override { dragged.push_back(filament); }
};

void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons buttons = Qt::NoButton)
{
    // button is the one whose change caused the event, buttons are those held during it. A release
    // therefore has no held button, and a drag move names the left button in buttons alone.
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void sendWheel(QWidget *widget, int delta, Qt::KeyboardModifiers modifiers)
{
    // The delta goes into the y part of the angle delta whatever the modifiers are; 120 is one
    // notch of an ordinary wheel.
    QWheelEvent event(QPointF(10, 10), widget->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                      Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

void saveShot(QWidget &widget, const QString &name)
{
    widget.grab().save(screenshotFolder() + "/" + name);
}

} // namespace

class FilamentSelectorOverlayTest : public QObject
{
    Q_OBJECT

private slots:
    void placementOverTheParent_data();
    void placementOverTheParent();
    void wheelChangesTheScale();
    void controlArrowMovesAPage();
    void pressOnEmptySpaceHides();
    void unfoldedStackDragsItsOwnFilament();
    void hoverSurvivesARebuild();
    void followsTheApplication();
    void paintsSwatchesAndTarget();
    void toolTipText();
    void ownedAndUnownedKeys();

private:
    void fillStack(FilamentSelectorOverlay &overlay, std::vector<FilamentDefPtr> &records);
};

void FilamentSelectorOverlayTest::placementOverTheParent_data()
{
    QTest::addColumn<QSize>("parentSize");
    QTest::addColumn<QSize>("overlaySize");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rowCount");
    // The sizes fit 0.8 of the parent's width, at least 200, and a third of its height, at least
    // 160: 1000 x 600 gives 800 x 200, while 150 x 300 would give 120 x 100 and is raised to 200 x
    // 160.
    QTest::newRow("1000x600") << QSize(1000, 600) << QSize(800, 200) << 20 << 3;
    QTest::newRow("narrow") << QSize(150, 300) << QSize(200, 160) << 4 << 3;
    QTest::newRow("tall") << QSize(1200, 900) << QSize(960, 300) << 24 << 6;
}

void FilamentSelectorOverlayTest::placementOverTheParent()
{
    QFETCH(QSize, parentSize);
    QFETCH(QSize, overlaySize);
    QFETCH(int, columns);
    QFETCH(int, rowCount);
    QWidget parent;
    parent.setGeometry(QRect(QPoint(300, 100), parentSize));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent, 30000));
    // Declared after the parent, so it is destroyed first and has left the parent's children
    // before the parent deletes those. The order matters because both live on the stack.
    FilamentSelectorOverlay overlay(&parent);
    overlay.setWidthFraction(0.8f);
    overlay.relayout();
    QCOMPARE(overlay.size(), overlaySize);
    QCOMPARE(overlay.gridColumns(), columns);
    QCOMPARE(overlay.gridRows(), rowCount);
    const QPoint origin = parent.mapToGlobal(QPoint(0, 0));
    // Centred on the parent's lower edge. In the narrow case the overlay is wider than its parent,
    // (150 - 200) / 2 = -25, and sticks out on both sides.
    QRect expected(QPoint(origin.x() + (parentSize.width() - overlaySize.width()) / 2,
                          origin.y() + parentSize.height() - overlaySize.height()),
                   overlaySize);
    // Kept on the parent's screen.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    if (expected.left() < screen.left())
        expected.moveLeft(screen.left());
    if (expected.bottom() > screen.bottom())
        expected.moveBottom(screen.bottom());
    QCOMPARE(overlay.geometry(), expected);

    // The parent's resize follows once the overlay is shown.
    overlay.show();
    parent.installEventFilter(&overlay);
    parent.resize(parentSize + QSize(100, 0));
    // The resize reaches the overlay through the event filter: from 1000 the parent grows to 1100
    // and the overlay to 880.
    QTRY_COMPARE(overlay.width(), std::max(int((parentSize.width() + 100) * 0.8f), 200));
}

void FilamentSelectorOverlayTest::wheelChangesTheScale()
{
    FilamentSelectorOverlay overlay;
    overlay.setFilaments({filament(180, 200, 50.0)});
    sendWheel(&overlay, -120, Qt::ShiftModifier);
    // One notch down with Shift divides the scale by 1.5; one notch up without it, below,
    // multiplies by 1.25.
    QCOMPARE(overlay.binScale(), 1.0f / 1.5f);
    QVERIFY(qAbs(overlay.binScale() - 0.6667f) < 0.0001f);
    sendWheel(&overlay, 120, Qt::NoModifier);
    QCOMPARE(overlay.binScale(), 1.0f / 1.5f * 1.25f);
    // Control is left to others.
    sendWheel(&overlay, 120, Qt::ControlModifier);
    QCOMPARE(overlay.binScale(), 1.0f / 1.5f * 1.25f);
    overlay.setScale(6.0f);
    sendWheel(&overlay, 120, Qt::NoModifier);
    QCOMPARE(overlay.binScale(), 6.0f);
    // From 6, seven notches are enough: 6 / 1.5^7 is 0.35, below the lower limit of 0.5. The rest
    // check that the scale stays there.
    for (int i = 0; i < 20; ++i)
        sendWheel(&overlay, -120, Qt::ShiftModifier);
    QCOMPARE(overlay.binScale(), 0.5f);
}

void FilamentSelectorOverlayTest::controlArrowMovesAPage()
{
    FilamentSelectorOverlay overlay;
    // Hits from column -60 to 60 on row 0; 15 columns shown.
    overlay.setFilaments({filament(0, 200, 50.0), filament(180, 200, 50.0), filament(359, 200, 50.0)});
    QCOMPARE(overlay.scrollColumnPosition(), 0);
    QTest::keyClick(&overlay, Qt::Key_Right, Qt::ControlModifier);
    // A page is the 15 columns shown; a plain arrow moves one column.
    QCOMPARE(overlay.scrollColumnPosition(), 15);
    QTest::keyClick(&overlay, Qt::Key_Right);
    QCOMPARE(overlay.scrollColumnPosition(), 16);
    // Five more pages from 16 would reach 91, far beyond the last column with a hit.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(&overlay, Qt::Key_Right, Qt::ControlModifier);
    // Stopped by the extent: 60 - 15 + 7 + 1.
    QCOMPARE(overlay.scrollColumnPosition(), 53);
    QVERIFY(overlay.hasMoreLeft() && !overlay.hasMoreRight());
    QTest::keyClick(&overlay, Qt::Key_Left, Qt::ControlModifier);
    // A page back from the clamped 53 and not from 91: the surplus of the earlier key presses is
    // not kept.
    QCOMPARE(overlay.scrollColumnPosition(), 38);
}

void FilamentSelectorOverlayTest::pressOnEmptySpaceHides()
{
    TestOverlay overlay;
    overlay.setFilaments({filament(180, 200, 50.0)});
    overlay.resize(600, 400);
    overlay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, 30000));
    const QPointF centre = overlay.gridCells()[0].rect.center();
    // Press and release at one point start no drag, and a click on a swatch leaves the overlay
    // open.
    sendMouse(&overlay, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    sendMouse(&overlay, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
    QVERIFY(overlay.isVisible());
    QVERIFY(overlay.dragged.empty());
    sendMouse(&overlay, QEvent::MouseButtonPress, QPointF(3, 30), Qt::LeftButton, Qt::LeftButton);
    QVERIFY(!overlay.isVisible());
    // The flag belongs to hiding by the application or the parent, after which the overlay comes
    // back by itself. A press by the user leaves it unset.
    QVERIFY(!overlay.isAutoHidden());
}

// Hue 180 and L* 50 put four records into one bin, hue 200 puts the fifth into another. records
// keeps the pointers, so a test can tell which filament was dragged.
void FilamentSelectorOverlayTest::fillStack(FilamentSelectorOverlay &overlay, std::vector<FilamentDefPtr> &records)
{
    // Four filaments in one grid position, and a loner elsewhere.
    records = {filament(180, 240, 50.0, true, "A"), filament(180, 200, 50.0, true, "B"),
               filament(180, 150, 50.0, true, "C"), filament(180, 100, 50.0, false, "D"),
               filament(200, 200, 50.0, true, "E")};
    overlay.setFilaments(QList<FilamentDefPtr>(records.begin(), records.end()));
}

void FilamentSelectorOverlayTest::unfoldedStackDragsItsOwnFilament()
{
    TestOverlay overlay;
    std::vector<FilamentDefPtr> records;
    overlay.resize(700, 420);
    fillStack(overlay, records);
    // Against saturation 180 the owned ones rank B (200, 20 off), C (150, 30 off) and A (240, 60
    // off), and the unowned D comes last. The third swatch thus differs from the one on top.
    overlay.setTargetColor(QColor::fromHsl(185, 180, 128));
    overlay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, 30000));

    OverlayCell stacked;
    for (const OverlayCell &cell : overlay.gridCells()) {
        if (cell.count == 4)
            stacked = cell;
    }
    QVERIFY(stacked.valid);
    sendMouse(&overlay, QEvent::MouseMove, stacked.rect.center());
    QCOMPARE(overlay.stackSwatches().size(), 4);
    const OverlayCell third = overlay.stackSwatches()[2];
    QCOMPARE(third.filament, overlay.filamentsAt(stacked.row, stacked.col)[2]);
    QVERIFY(third.filament != stacked.filament);
    saveShot(overlay, "overlay_stack.png");

    // Moving inside the unfolded stack keeps it open; press on the third and drag.
    sendMouse(&overlay, QEvent::MouseMove, third.rect.center());
    QCOMPARE(overlay.stackSwatches().size(), 4);
    QCOMPARE(overlay.hovered()->filament, third.filament);
    saveShot(overlay, "overlay_stack_tooltip.png");
    sendMouse(&overlay, QEvent::MouseButtonPress, third.rect.center(), Qt::LeftButton, Qt::LeftButton);
    // One pixel beyond the start distance with the left button held turns the press into a drag.
    // It has to take the unfolded swatch under the press and not the cell's top filament.
    sendMouse(&overlay, QEvent::MouseMove, third.rect.center() + QPointF(QApplication::startDragDistance() + 1, 0),
              Qt::NoButton, Qt::LeftButton);
    QCOMPARE(overlay.dragged.size(), size_t(1));
    QCOMPARE(overlay.dragged[0], third.filament);
    QVERIFY(!overlay.isVisible());

    std::unique_ptr<QMimeData> data(FilamentSelectorOverlay::mimeDataFor(third.filament));
    QCOMPARE(data->formats(), QStringList{"text/uuid"});
    QCOMPARE(data->data("text/uuid"), third.filament->uuid.toByteArray());
    // QUuid::toByteArray() writes the uuid in braces.
    QVERIFY(data->data("text/uuid").startsWith('{'));
}

void FilamentSelectorOverlayTest::hoverSurvivesARebuild()
{
    TestOverlay overlay;
    std::vector<FilamentDefPtr> records;
    overlay.resize(700, 420);
    fillStack(overlay, records);
    overlay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, 30000));
    OverlayCell stacked;
    for (const OverlayCell &cell : overlay.gridCells()) {
        if (cell.count == 4)
            stacked = cell;
    }
    sendMouse(&overlay, QEvent::MouseMove, stacked.rect.center());
    // The position is kept and not the swatch, since the steps below replace the cells it came
    // from.
    const QPointF onStack = overlay.stackSwatches()[3].rect.center();
    sendMouse(&overlay, QEvent::MouseMove, onStack);
    sendMouse(&overlay, QEvent::MouseButtonPress, onStack, Qt::LeftButton, Qt::LeftButton);
    QVERIFY(overlay.hovered());

    // Keys, wheel and resizes replace every cell while the mouse stays.
    QTest::keyClick(&overlay, Qt::Key_Left);
    QVERIFY(overlay.stackSwatches().isEmpty());
    const std::optional<OverlayCell> after = overlay.hovered();
    // After the rebuild the hovered cell is looked up again at the old mouse position: a cell if
    // one lies there now, nothing otherwise.
    QCOMPARE(after.has_value(), overlay.cellAt(onStack).has_value());
    sendWheel(&overlay, -120, Qt::NoModifier);
    overlay.resize(500, 300);
    overlay.setGridSize(5, 12);
    overlay.repaint();
    (void)overlay.grab();
    // The drag reads the cell found again, never a freed one.
    sendMouse(&overlay, QEvent::MouseMove, onStack + QPointF(0, 40), Qt::NoButton, Qt::LeftButton);
    // Whether a drag starts depends on what lies under the mouse by now, so no entry at all is
    // fine, but an entry has to be one of the records.
    for (const FilamentDefPtr &dragged : overlay.dragged)
        QVERIFY(std::find(records.begin(), records.end(), dragged) != records.end());
}

void FilamentSelectorOverlayTest::followsTheApplication()
{
    FilamentSelectorOverlay overlay;
    overlay.resize(400, 300);
    // Not shown yet: nothing shows it.
    overlay.onApplicationStateChanged(Qt::ApplicationActive);
    QVERIFY(!overlay.isVisible());

    overlay.show();
    // Hidden together with the application, the overlay marks itself and comes back with the next
    // activation, which clears the mark.
    overlay.onApplicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(!overlay.isVisible());
    QVERIFY(overlay.isAutoHidden());
    overlay.onApplicationStateChanged(Qt::ApplicationActive);
    QVERIFY(overlay.isVisible());
    QVERIFY(!overlay.isAutoHidden());

    // Closed by the user with Escape: stays closed.
    QTest::keyClick(&overlay, Qt::Key_Escape);
    QVERIFY(!overlay.isVisible());
    overlay.onApplicationStateChanged(Qt::ApplicationInactive);
    overlay.onApplicationStateChanged(Qt::ApplicationActive);
    QVERIFY(!overlay.isVisible());

    // The parent going away and coming back.
    QWidget parent;
    parent.resize(600, 400);
    parent.show();
    FilamentSelectorOverlay child(&parent);
    parent.installEventFilter(&child);
    // The parent's hide and show events arrive through the event filter during the calls below, so
    // no waiting is needed.
    child.show();
    parent.hide();
    QVERIFY(!child.isVisible());
    QVERIFY(child.isAutoHidden());
    parent.show();
    QVERIFY(child.isVisible());
}

void FilamentSelectorOverlayTest::paintsSwatchesAndTarget()
{
    FilamentSelectorOverlay overlay;
    const FilamentDefPtr red = filament(0, 230, 50.0);
    const FilamentDefPtr teal = filament(175, 200, 50.0, false);
    overlay.resize(800, 420);
    overlay.setFilaments({red, teal, filament(180, 200, 70.0), filament(170, 150, 30.0)});
    overlay.setTargetColor(QColor::fromHsl(178, 180, 120));
    overlay.show();
    QVERIFY(QTest::qWaitForWindowExposed(&overlay, 30000));
    // The image is in device pixels, so widget positions are multiplied by the pixel ratio before
    // a pixel is read. Swatch rows start at y 50, which leaves y 45 to the panel for the last
    // check.
    const QImage image = overlay.grab().toImage();
    saveShot(overlay, "overlay_target.png");
    bool sawTeal = false;
    for (const OverlayCell &cell : overlay.gridCells()) {
        // Inside the rounded swatch, left of the centred TD text.
        const QPoint probe = (cell.rect.topLeft() + QPointF(5, 14)).toPoint() * image.devicePixelRatio();
        QCOMPARE(image.pixelColor(probe).rgb(), cell.filament->color.toRgb().rgb());
        sawTeal = sawTeal || cell.filament == teal;
    }
    // Without this check the loop above would also pass on an empty grid.
    QVERIFY(sawTeal);
    // The red one is outside the ±30 degree window of the target.
    for (const OverlayCell &cell : overlay.gridCells())
        QVERIFY(cell.filament != red);
    // The panel around them.
    QCOMPARE(image.pixelColor(QPoint(400, 45) * image.devicePixelRatio()).rgb(), QColor(200, 200, 200).rgb());
}

void FilamentSelectorOverlayTest::toolTipText()
{
    FilamentSelectorOverlay overlay;
    auto record = std::make_shared<FilamentDef>(false, QColor(10, 200, 30), "Acme", "Lime", 2.0, "PLA", 2,
                                                QColor(Qt::black), 0.5f);
    // The HSL line follows from the RGB value: lightness (200 + 10) / 2 = 105, saturation 190 /
    // 210 of 255 = 231.
    QCOMPARE(overlay.toolTipText(record),
             QString("Acme - Lime\nUnowned\nType: PLA\nGlow\nRGB: 10, 200, 30\nHSL: 126, 231, 105"));
    // A kind from a newer file shows its number instead of reading past the name table.
    record->secondaryType = 7;
    QVERIFY(overlay.toolTipText(record).contains("\n7\n"));
    record->secondaryType = -2;
    QVERIFY(overlay.toolTipText(record).contains("\n-2\n"));
    overlay.setTargetColor(QColor(10, 200, 30));
    // A target adds one more line at the end; here it equals the filament's colour, so the
    // distance is 0.
    QVERIFY(overlay.toolTipText(record).endsWith("\nDeltaE: 0.0"));
    QCOMPARE(FilamentSelectorOverlay::contrastColors(Qt::white).second, QColor(Qt::white));
    QCOMPARE(FilamentSelectorOverlay::contrastColors(Qt::black).second, QColor(Qt::black));
}

void FilamentSelectorOverlayTest::ownedAndUnownedKeys()
{
    FilamentSelectorOverlay overlay;
    overlay.setFilaments({filament(180, 200, 50.0, true), filament(0, 200, 50.0, false)});
    QCOMPARE(overlay.gridCells().size(), 1);
    QTest::keyClick(&overlay, Qt::Key_O);
    QVERIFY(!overlay.showsOwned());
    QTest::keyClick(&overlay, Qt::Key_U);
    QVERIFY(!overlay.showsUnowned());
    QVERIFY(overlay.gridCells().isEmpty());
    QTest::keyClick(&overlay, Qt::Key_U, Qt::ShiftModifier);
    QVERIFY(overlay.showsUnowned());
    // The unowned filament has column -60 and the owned one column 0, too far apart for one view
    // of 15 columns, so the view has to move before this one can show.
    QCOMPARE(overlay.gridCells().size(), 1);
    QCOMPARE(overlay.gridCells()[0].filament->owned, false);
}

QTEST_MAIN(FilamentSelectorOverlayTest)
#include "tst_filamentselectoroverlay.moc"
