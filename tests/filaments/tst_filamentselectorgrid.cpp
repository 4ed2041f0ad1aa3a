/*
 * Checks how the overlay puts filaments into a grid of hue columns and L* rows, and which part of
 * that grid it shows. The static binOf() is tested with a data table; the other cases feed an
 * overlay through its setters and read back gridCells(), the scroll position, the hit extent and
 * the hasMore flags. A bin is a (row, column) pair counted around (0, 0), while a cell's row and
 * col count from the top left of the visible grid, so the expected numbers of the two differ.
 */
#include "filaments/FilamentSelectorOverlay.h"

#include <QtTest>

namespace {

// A filament of the given HSL colour whose L* is set apart from its colour,
// so that rows can be placed exactly.
FilamentDefPtr filament(int hue, int saturation, double lstar, bool owned = true, const QString &name = "F",
                        const QString &type = "PLA")
{
    auto record = std::make_shared<FilamentDef>(owned, QColor::fromHsl(hue, saturation, 128), "Acme", name, 2.0,
                                                type, 0, QColor(Qt::black), 0.0f);
    record->lab.L = lstar;
    return record;
}

using Bin = std::optional<std::pair<int, int>>;

} // namespace

class FilamentSelectorGridTest : public QObject
{
    Q_OBJECT

private slots:
    void binning_data();
    void binning();
    void cellsFollowTheGrid();
    void faintAndGreyFilamentsTakeNoPart();
    void ownedFirstInASharedPosition();
    void cellOrderWithATarget();
    void moreFlagsTakeTheFirstSide();
    void clampShowsTheExtentFromTheLeft();
    void recentreWithoutAndWithTarget();
    void typeSelection();
    void emptyGridCentresTheScroll();
};

void FilamentSelectorGridTest::binning_data()
{
    QTest::addColumn<int>("hue");
    QTest::addColumn<double>("lstar");
    QTest::addColumn<QColor>("target");
    QTest::addColumn<float>("scale");
    QTest::addColumn<Bin>("expected");
    // An invalid colour means no target; the expected bins are then counted from hue 180 and L*
    // 50.
    const QColor none;
    const QColor white(Qt::white);            // achromatic, L* 100
    const QColor hue10 = QColor::fromHsl(10, 200, 128);
    const double hue10L = colorToLab(hue10).L;

    // With 121 columns a column spans 360 / 121 = 2.975 degrees. Hue 0 lies 180 degrees left of
    // the centre, 60.5 columns, and lands in -60; hue 359 lies 179 degrees right, 60.2 columns,
    // and lands in 60.
    QTest::newRow("hue 0 at scale 1") << 0 << 50.0 << none << 1.0f << Bin({0, -60});
    QTest::newRow("hue 359 at scale 1") << 359 << 50.0 << none << 1.0f << Bin({0, 60});
    QTest::newRow("hue 180 is column 0") << 180 << 50.0 << none << 1.0f << Bin({0, 0});
    // Scale 6: 20 columns, 7 rows of 24 L* units.
    QTest::newRow("scale 6 hue 0") << 0 << 50.0 << none << 6.0f << Bin({0, -10});
    // An even number of columns has no middle one, so the range is -10 to 9: 179 degrees at 18 per
    // column is 9.94 and is cut to 9, not rounded to 10.
    QTest::newRow("scale 6 hue 359") << 359 << 50.0 << none << 6.0f << Bin({0, 9});
    // White leaves the hue window at the full circle, and its L* of 100 allows distances above 50.
    // The expected rows fit a row 0 that reaches 1 L* unit and full row heights after it: 100 - 27
    // = 73, less 1 is 72, exactly 3 rows of 24. At L* 26 it is 73, which needs a fourth row.
    QTest::newRow("scale 6 row 3") << 180 << 27.0 << white << 6.0f << Bin({3, 0});
    QTest::newRow("scale 6 row 4 is out") << 180 << 26.0 << white << 6.0f << Bin();
    // Scale 0.5: 242 columns, 82 rows of 2 L* units.
    QTest::newRow("scale 0.5 hue 0") << 0 << 50.0 << none << 0.5f << Bin({0, -121});
    QTest::newRow("scale 0.5 hue 359") << 359 << 50.0 << none << 0.5f << Bin({0, 120});
    QTest::newRow("scale 0.5 row 41") << 180 << 17.0 << white << 0.5f << Bin({41, 0});
    QTest::newRow("scale 0.5 row 42 is out") << 180 << 16.0 << white << 0.5f << Bin();
    // A chromatic target narrows the hue window to ±30 degrees.
    QTest::newRow("hue 345 near 10") << 345 << hue10L << hue10 << 1.0f << Bin({0, -50});
    QTest::newRow("hue 335 far from 10") << 335 << hue10L << hue10 << 1.0f << Bin();
    QTest::newRow("-30 degrees") << 340 << hue10L << hue10 << 1.0f << Bin({0, -60});
    // +30 degrees falls into column 61 with the odd number of columns.
    QTest::newRow("+30 degrees") << 40 << hue10L << hue10 << 1.0f << Bin();
    // The 60 degree window shares 121 columns of about 0.496 degrees: 29 degrees make 58.48
    // columns, hence column 58.
    QTest::newRow("+29 degrees") << 39 << hue10L << hue10 << 1.0f << Bin({0, 58});
    // Lightness rows.
    QTest::newRow("L* within 1") << 180 << 51.0 << none << 1.0f << Bin({0, 0});
    QTest::newRow("L* 1.5 brighter") << 180 << 51.5 << none << 1.0f << Bin({-1, 0});
    QTest::newRow("L* 5 brighter") << 180 << 55.0 << none << 1.0f << Bin({-1, 0});
    QTest::newRow("L* 5.5 brighter") << 180 << 55.5 << none << 1.0f << Bin({-2, 0});
    QTest::newRow("L* 1.5 darker") << 180 << 48.5 << none << 1.0f << Bin({1, 0});
}

void FilamentSelectorGridTest::binning()
{
    QFETCH(int, hue);
    QFETCH(double, lstar);
    QFETCH(QColor, target);
    QFETCH(float, scale);
    QFETCH(Bin, expected);
    QCOMPARE(FilamentSelectorOverlay::binOf(QColor::fromHsl(hue, 200, 128), lstar, target, scale), expected);
}

void FilamentSelectorGridTest::cellsFollowTheGrid()
{
    FilamentSelectorOverlay overlay;
    // Grid 9 x 15 by default: bin (0, 0) sits in the centre after clamping
    // to an extent larger than the grid.
    overlay.setFilaments({filament(180, 200, 50.0), filament(0, 200, 50.0), filament(359, 200, 50.0),
                          filament(180, 200, 99.0), filament(180, 200, 1.0)});
    QCOMPARE(overlay.gridRows(), 9);
    QCOMPARE(overlay.gridColumns(), 15);
    // The extent keeps columns in x and rows in y. L* 99 is 49 units from 50, and (49 - 1) / 4
    // gives row -12; L* 1 mirrors it.
    QCOMPARE(overlay.hitExtent(), QRect(QPoint(-60, -12), QPoint(60, 12)));
    const QList<OverlayCell> &cells = overlay.gridCells();
    // The grid reaches 4 rows and 7 columns to each side of bin (0, 0), so the hits 12 rows and 60
    // columns away stay outside and show up as the four flags below.
    QCOMPARE(cells.size(), 1);
    QCOMPARE(cells[0].row, 4);
    QCOMPARE(cells[0].col, 7);
    // Cells repeat every 38 pixels from (10, 50), and a swatch takes 28 of them.
    QCOMPARE(cells[0].pos, QPointF(7 * 38 + 10, 4 * 38 + 50));
    QCOMPARE(cells[0].rect, QRectF(7 * 38 + 10, 4 * 38 + 50, 28, 28));
    QVERIFY(cells[0].valid);
    QVERIFY(!cells[0].inStack);
    QVERIFY(overlay.hasMoreAbove() && overlay.hasMoreBelow() && overlay.hasMoreLeft() && overlay.hasMoreRight());
}

void FilamentSelectorGridTest::faintAndGreyFilamentsTakeNoPart()
{
    FilamentSelectorOverlay overlay;
    auto grey = std::make_shared<FilamentDef>(true, QColor(128, 128, 128), "Acme", "Grey", 2.0, "PLA", 0,
                                              QColor(Qt::black), 0.0f);
    auto white = std::make_shared<FilamentDef>(true, QColor(Qt::white), "Acme", "White", 2.0, "PLA", 0,
                                               QColor(Qt::black), 0.0f);
    overlay.setFilaments({grey, white, filament(180, 19, 50.0)});
    QVERIFY(overlay.gridCells().isEmpty());
    overlay.setFilaments({grey, white, filament(180, 19, 50.0), filament(180, 20, 50.0)});
    QCOMPARE(overlay.gridCells().size(), 1);
    QCOMPARE(overlay.gridCells()[0].filament->color.hslSaturation(), 20);
}

void FilamentSelectorGridTest::ownedFirstInASharedPosition()
{
    FilamentSelectorOverlay overlay;
    // Without a target the more saturated comes first, but ownership wins.
    const FilamentDefPtr unowned = filament(180, 250, 50.0, false, "A");
    const FilamentDefPtr owned = filament(180, 30, 50.0, true, "Z");
    const FilamentDefPtr ownedSaturated = filament(180, 240, 50.0, true, "Y");
    overlay.setFilaments({unowned, owned, ownedSaturated});
    QCOMPARE(overlay.gridCells().size(), 1);
    QCOMPARE(overlay.gridCells()[0].count, 3);
    const OverlayCell &cell = overlay.gridCells()[0];
    QCOMPARE(overlay.filamentsAt(cell.row, cell.col), (QList<FilamentDefPtr>{ownedSaturated, owned, unowned}));
    QCOMPARE(cell.filament, ownedSaturated);

    overlay.setShowOwned(false);
    QCOMPARE(overlay.gridCells()[0].filament, unowned);
    QCOMPARE(overlay.gridCells()[0].count, 1);
    overlay.setShowUnowned(false);
    QVERIFY(overlay.gridCells().isEmpty());
}

void FilamentSelectorGridTest::cellOrderWithATarget()
{
    FilamentSelectorOverlay overlay;
    const QColor target = QColor::fromHsl(180, 100, 128);
    const double targetL = colorToLab(target).L;
    // Same bin: nearest saturation first, then nearest L*, then name, then brand.
    const FilamentDefPtr far = filament(180, 200, targetL, true, "A");
    // Saturations 110 and 90 are both 10 away from the target's 100, so the L* distance decides:
    // 0.3 comes before 0.8. Both are below 1, which keeps the records in row 0. The record far
    // matches L* exactly but is 100 away in saturation and comes last.
    const FilamentDefPtr nearDark = filament(180, 110, targetL - 0.8, true, "B");
    const FilamentDefPtr nearLight = filament(180, 90, targetL + 0.3, true, "C");
    const FilamentDefPtr sameB = filament(180, 90, targetL + 0.3, true, "B");
    overlay.setFilaments({far, nearDark, nearLight, sameB});
    overlay.setTargetColor(target);
    QCOMPARE(overlay.target(), target);
    QCOMPARE(overlay.gridCells().size(), 1);
    const OverlayCell &cell = overlay.gridCells()[0];
    QCOMPARE(overlay.filamentsAt(cell.row, cell.col), (QList<FilamentDefPtr>{sameB, nearLight, nearDark, far}));
}

void FilamentSelectorGridTest::moreFlagsTakeTheFirstSide()
{
    FilamentSelectorOverlay overlay;
    overlay.setGridSize(3, 3);
    overlay.setFilaments({filament(0, 200, 50.0)});
    QVERIFY(overlay.hasMoreLeft());
    QVERIFY(!overlay.hasMoreAbove() && !overlay.hasMoreBelow() && !overlay.hasMoreRight());

    // Above and to the left: only the first flag of the order.
    overlay.setFilaments({filament(0, 200, 90.0)});
    // L* 90 is 40 above 50, (40 - 1) / 4 rounded up gives row -10, and hue 0 is column -60: out of
    // sight in two directions, yet just the upper flag is set.
    QVERIFY(overlay.hasMoreAbove());
    QVERIFY(!overlay.hasMoreLeft() && !overlay.hasMoreBelow() && !overlay.hasMoreRight());
}

void FilamentSelectorGridTest::clampShowsTheExtentFromTheLeft()
{
    FilamentSelectorOverlay overlay;
    // Columns 1 and 3, right of the target's column; 15 columns shown.
    overlay.setFilaments({filament(183, 200, 50.0), filament(189, 200, 50.0)});
    // Hue 183 is column 1 and 189 column 3. Both fit into the grid, so scrolling either way is
    // undone: column 0 stays at the left edge and bin columns equal grid columns.
    for (int step : {0, 50, -50}) {
        overlay.scrollBy(0, step);
        QCOMPARE(overlay.gridCells().size(), 2);
        QCOMPARE(overlay.gridCells()[0].col, 1);
        QCOMPARE(overlay.gridCells()[1].col, 3);
        QVERIFY(!overlay.hasMoreLeft() && !overlay.hasMoreRight());
    }
}

void FilamentSelectorGridTest::recentreWithoutAndWithTarget()
{
    FilamentSelectorOverlay overlay;
    overlay.setGridSize(3, 3);
    overlay.setFilaments({filament(0, 200, 50.0), filament(195, 200, 50.0), filament(300, 200, 50.0)});
    // No recentre before the types are set.
    QVERIFY(!overlay.isRecenterPending());
    overlay.setTypes({"PLA"});
    QVERIFY(!overlay.isRecenterPending());
    // Hue 195 gives column 5, nearer to 0 than the columns -60 and 40 of the other two, so the
    // view moves to it.
    QCOMPARE(overlay.scrollColumnPosition(), 5);
    // Row 0 is the only row with hits: the clamp puts it in the top grid row.
    QCOMPARE(overlay.scrollRowPosition(), 1);
    QCOMPARE(overlay.gridCells().size(), 1);
    QCOMPARE(overlay.gridCells()[0].filament->color.hslHue(), 195);

    // Around hue 305 the ±30 degree window admits 300 alone: 195 is 110 degrees off and 0 is 55.
    overlay.setTargetColor(QColor::fromHsl(305, 200, 128));
    QCOMPARE(overlay.gridCells().size(), 1);
    QCOMPARE(overlay.gridCells()[0].filament->color.hslHue(), 300);
    QVERIFY(!overlay.isRecenterPending());
}

void FilamentSelectorGridTest::typeSelection()
{
    FilamentSelectorOverlay overlay;
    const FilamentDefPtr pla = filament(180, 200, 50.0, true, "P", "pla");
    const FilamentDefPtr petg = filament(0, 200, 50.0, true, "G", "PETG");
    // Wide enough for the 121 hue columns at scale 1, so a filament missing from the cells was
    // left out by its type and not by the scroll position.
    overlay.setGridSize(41, 121);
    overlay.setFilaments({pla, petg});
    const auto shown = [&] {
        QSet<FilamentDef *> result;
        for (const OverlayCell &cell : overlay.gridCells())
            result.insert(cell.filament.get());
        return result;
    };
    QCOMPARE(shown(), (QSet<FilamentDef *>{pla.get(), petg.get()}));
    // Of the two types the first takes effect, matched without regard to case. When no filament
    // has the type, as with ABS below, both show.
    overlay.setTypes({"PLA", "PETG"});
    QCOMPARE(shown(), QSet<FilamentDef *>{pla.get()});
    overlay.setTypes({"Petg"});
    QCOMPARE(shown(), QSet<FilamentDef *>{petg.get()});
    overlay.setTypes({"ABS"});
    QCOMPARE(shown().size(), 2);
    overlay.setTypes({});
    QCOMPARE(shown().size(), 2);
}

void FilamentSelectorGridTest::emptyGridCentresTheScroll()
{
    FilamentSelectorOverlay overlay;
    overlay.setTypes({"PLA"});
    QVERIFY(overlay.gridCells().isEmpty());
    QVERIFY(overlay.isRecenterPending());
    // Half of 9 rows and of 15 columns, rounded down: this scroll position puts bin (0, 0) into
    // the top left cell.
    QCOMPARE(overlay.scrollRowPosition(), 4);
    QCOMPARE(overlay.scrollColumnPosition(), 7);
    QCOMPARE(overlay.hitExtent(), QRect(QPoint(0, 0), QPoint(0, 0)));
}

QTEST_MAIN(FilamentSelectorGridTest)
#include "tst_filamentselectorgrid.moc"
