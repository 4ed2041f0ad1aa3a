/*
 * Checks how a MeshModel turns a picture and a ProjectState into a vertex grid, a closing shell,
 * an optional border frame, height codes, layer levels and STL files. A typical test builds a
 * state with makeState, points it at a QImage, constructs a model on that state, runs one of the
 * update calls and then reads the model's buffers and the values written back to the state. The
 * dirty flags in the state drive the work: an update clears them, so a second model on the same
 * state needs geometryDirty set again. Several tests build a slow but simple reference next to the
 * model and demand exact equality with it. Vertices take four floats, x, y, z and a mark, and
 * height buffers run bottom row first while pictures run top row first.
 */
#include "MeshChecks.h"
#include "image/AdjustmentMgr.h"
#include "image/BrightnessCurves.h"
#include "project/ProjectState.h"
#include "project/SpotFix.h"
#include "render/ExportLevels.h"
#include "render/HeightPasses.h"
#include "render/MeshModel.h"
#include "render/QuadMesh.h"
#include "render/StlIo.h"

#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <numeric>

namespace {
// Gives each test its own state with the redraw timer stopped, so no timed redraw runs between the
// steps of a test. The geometry starts dirty so that the first update builds a grid. The image
// pointer is left for the caller to set; it is a plain pointer, so the picture has to outlive
// every model that uses the state.
std::shared_ptr<ProjectState> makeState(float widthMm, float heightMm, float detail)
{
    auto ps = std::make_shared<ProjectState>();
    ps->StopRedrawTimer();
    ps->width_in_mm = widthMm;
    ps->height_in_mm = heightMm;
    ps->min_detail = detail;
    ps->borderless = true;
    ps->external_border = true;
    ps->geometryDirty = true;
    return ps;
}
} // namespace

// The preview model's grid, shell, budget, levels, picking and STL paths.
class TestMeshModel : public QObject
{
    Q_OBJECT

    QImage picture{64, 32, QImage::Format_ARGB32};
    // One directory serves all tests and is removed with the test object, so tests that write
    // files use distinct names in it.
    QTemporaryDir dir;

private slots:
    // Qt Test runs this once before the other slots. The picture is one flat mid grey, so tests
    // that use it get the same brightness at every grid point, and the brightness curve table is
    // filled before a heights pass can look a curve up.
    void initTestCase()
    {
        picture.fill(QColor(128, 128, 128));
        fillBrightnessCurveTable();
    }

    // A new model starts with its three change flags raised, so it counts as busy before it has
    // done any work. The second constructor argument is a triangle limit and the vertex budget is
    // a quarter of it: 4000 gives 1000.
    void freshModelIsBusy()
    {
        auto ps = makeState(10, 10, 1);
        MeshModel model(ps, 4000);
        QVERIFY(model.heightsChanged && model.rangeChanged && model.optimisedChanged);
        QVERIFY(!model.isIdle());
        QCOMPARE(model.vertexBudget, 1000u);
        QVERIFY(model.vertices.empty()); // nothing allocated before a grid is built
        // Both models are alive here, so the comparison shows that numbers rise with construction
        // and are not shared between live models.
        MeshModel other(ps, 4000);
        QVERIFY(other.instanceNumber() > model.instanceNumber());
    }

    // Without a state the budget is the smaller of the process limit and the default cap. Testing
    // capacity instead of emptiness also rules out memory that was reserved but not yet filled.
    void defaultModelAllocatesNothing()
    {
        MeshModel model;
        QCOMPARE(model.vertexBudget, std::min(MeshModel::processTriangleLimit(), MeshModel::kDefaultBudgetCap));
        QVERIFY(model.vertices.capacity() == 0);
    }

    // Follows one grid from size to triangles: 100 mm at 0.5 mm is 200 cells and so 201 points, 50
    // mm is 100 cells and 101 points.
    void gridSizeAndBudget()
    {
        auto ps = makeState(100, 50, 0.5f);
        ps->image = &picture;
        MeshModel model(ps, 4 * 6000000);
        // The height comes first in this call. The estimate is a measure of its own and not the
        // final triangle count: 21500 here, against 40000 triangles in the grid built below.
        QCOMPARE(model.estimateTriangles(50, 100, 0.5f), 21500);
        // The spies have to exist before generateMesh, since a QSignalSpy records only what is
        // emitted after it was connected.
        QSignalSpy sizes(&model, &IMeshModel::SizeUpdated);
        QSignalSpy physical(&model, &IMeshModel::HeightWidthUpdated);
        model.generateMesh();
        QCOMPARE(model.gridSize, QSize(201, 101));
        QCOMPARE(model.triangleCount, 200u * 100u * 2u);
        QCOMPARE(sizes.count(), 1);
        const QSizeF mm = physical.at(0).at(0).toSizeF();
        QVERIFY(qFuzzyCompare(mm.width(), 100.0) && qFuzzyCompare(mm.height(), 50.0));
        QVERIFY(!ps->geometryDirty);
        // The shell costs six triangles per edge cell in each direction: 1200 for the 200 columns
        // and 600 for the 100 rows, 1800 together.
        QCOMPARE(model.shellTriangleCount, quint32(6 * 200 + 6 * 100));
        // Cell (0,0) uses the main diagonal, cell (0,1) the other one.
        const auto& idx = model.grid.indexList();
        // An index counts vertices while the buffer counts floats, hence the factor of four. Only
        // differences from the first corner are compared below, because centring has shifted all
        // coordinates by the same amount.
        auto pointOf = [&](quint32 v) { return QPointF(model.vertices[v * 4], model.vertices[v * 4 + 1]); };
        // Each cell owns six consecutive indices, so indices 0 to 5 belong to cell (0,0) and 6 to
        // 11 to cell (0,1).
        const QPointF origin = pointOf(idx[0]);
        QCOMPARE(pointOf(idx[1]) - origin, QPointF(0.5, 0.5));
        QCOMPARE(pointOf(idx[6]) - origin, QPointF(0.5, 0.0));   // (0,1) first corner
        QCOMPARE(pointOf(idx[8]) - origin, QPointF(0.5, 0.5));   // then (1,1): anti-diagonal
    }

    // The sizes mix even and odd cell counts, because the diagonal direction alternates from cell
    // to cell and the last cell of a row or column therefore ends differently in each case.
    void gridAndShellAreClosed_data()
    {
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::newRow("10x5") << 10.0f << 5.0f;
        QTest::newRow("3x7") << 3.0f << 7.0f;
        QTest::newRow("square") << 4.0f << 4.0f;
    }
    // The grid is only the relief surface and has open edges all round; together with the shell it
    // has to form one solid. Both index lists refer to the same vertex buffer, so they can be
    // checked as one mesh.
    void gridAndShellAreClosed()
    {
        QFETCH(float, w);
        QFETCH(float, h);
        auto ps = makeState(w, h, 1.0f);
        ps->image = &picture;
        ps->max_depth = 1.0f; // keep z below the sides: no centring in z
        ps->min_depth = 0.5f;
        MeshModel model(ps, 100000);
        model.generateMesh();
        // Raise the grid to a random relief: still closed, volume positive.
        QRandomGenerator rng(7);
        // Heights range from 0.2 to 1.1 in steps of 0.1, always above zero. The fixed seed repeats
        // the same relief in every run, so a failure can be reproduced.
        for (int r = 0; r < model.grid.gridRows; ++r)
            for (int c = 0; c < model.grid.gridColumns; ++c)
                model.grid.setHeight(r, c, 0.2f + float(rng.bounded(10)) / 10.0f);
        std::vector<quint32> g = model.grid.indexList(), s = model.shell.indexList();
        const ClosedReport rep = checkClosed(model.vertices, 4, {&g, &s});
        QVERIFY2(rep.closed(), qPrintable(QStringLiteral("open %1 dup %2 deg %3")
                                              .arg(rep.openEdges).arg(rep.duplicateEdges).arg(rep.degenerate)));
        // A closed surface turned completely inside out would still pass the edge check. The sign
        // of the volume catches that, because it flips with the winding of the triangles.
        QVERIFY(signedVolume(model.vertices, 4, {&g, &s}) > 0.0);
    }

    // Starts at a single cell and goes on through one-cell-wide strips, where most points lie on
    // an edge, up to a grid large enough to show errors in the numbering of later rows. The row
    // with 30 mm depth also brings in an offset in z.
    void gridMatchesCellWalk_data()
    {
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::addColumn<float>("maxDepth");
        QTest::newRow("2x2 points") << 1.0f << 1.0f << 1.0f;
        QTest::newRow("3x2 points") << 2.0f << 1.0f << 1.0f;
        QTest::newRow("2x5 points") << 1.0f << 4.0f << 1.0f;
        QTest::newRow("8x7 points, centred in z") << 7.0f << 6.0f << 30.0f;
        QTest::newRow("41x23 points") << 40.0f << 22.0f << 2.0f;
    }
    void gridMatchesCellWalk()
    {
        // The grid is built in bulk; it must equal creating each corner the
        // first time a cell uses it (numbering, triangles, coordinates).
        QFETCH(float, w);
        QFETCH(float, h);
        QFETCH(float, maxDepth);
        auto ps = makeState(w, h, 1.0f);
        ps->image = &picture;
        ps->max_depth = maxDepth;
        ps->min_depth = 0.5f;
        MeshModel model(ps, 4000000);
        model.generateMesh();
        // Columns come from the width and rows from the height; the walk below runs over I-1 by
        // J-1 cells.
        const int I = model.gridSize.width(), J = model.gridSize.height();
        QVERIFY(I > 1 && J > 1);

        MeshGrid walk;
        // Rows come before columns here, unlike in QSize. Numbering starts after the reserved
        // vertices at the front of the model's buffer; starting at zero would shift every index
        // and make the list comparison fail.
        walk.init(J, I, 1.0f);
        walk.counter = walk.firstIndex = MeshModel::kReservedVertices;
        // Sized once for all points, so pointers handed to the grid stay valid. The spare floats
        // at the end are needed because use() writes at the next free slot before it knows whether
        // the point is new: once the last point exists, repeated corners still write one vertex
        // past it.
        std::vector<float> vertices(size_t(I) * size_t(J) * 4 + 4 * MeshModel::kReservedVertices + 8);
        std::vector<float> xs(static_cast<size_t>(I)), ys(static_cast<size_t>(J));
        // Coordinates are built by repeated addition. With a step of 1.0 the sums are exact, so
        // rounding adds no difference to the comparison further down.
        float acc = 0.0f;
        for (int k = 0; k < I; ++k, acc += 1.0f)
            xs[size_t(k)] = acc;
        acc = 0.0f;
        for (int j = 0; j < J; ++j, acc += 1.0f)
            ys[size_t(j)] = acc;
        // Grid points start out one layer high, before any picture height is applied.
        const float l = ps->layer_height;
        // Visits one corner of a cell. An unchanged counter means the point already existed, and
        // only then is its index appended here; for a new point addGridPoint has to record the
        // index itself. In cell (0,0) the first visit to its own corner creates a vertex and the
        // fourth visit finds it again.
        auto use = [&](int row, int column) {
            float* v = vertices.data() + size_t(walk.counter) * 4;
            v[0] = xs[size_t(column)];
            v[1] = ys[size_t(row)];
            v[2] = l;
            const quint32 before = walk.counter;
            const int index = walk.addGridPoint(row, column, v + 2);
            if (walk.counter == before)
                walk.appendIndex(quint32(index));
        };
        // The visiting order fixes the vertex numbers. In cell (0,0) the points (0,0), (1,1),
        // (1,0) and (0,1), given as row and column, get the first four numbers after the reserved
        // ones; another order would give the same surface with a different index list.
        for (int j = 0; j + 1 < J; ++j)
            for (int k = 0; k + 1 < I; ++k) {
                // Cells with an odd sum of row and column are split along the diagonal from (j,
                // k+1) to (j+1, k), the others from (j, k) to (j+1, k+1). All four triangles wind
                // counterclockwise seen from above, so neighbouring cells face the same way.
                if ((j + k) % 2) {
                    use(j, k), use(j, k + 1), use(j + 1, k);
                    use(j + 1, k + 1), use(j + 1, k), use(j, k + 1);
                } else {
                    use(j, k), use(j + 1, k + 1), use(j + 1, k);
                    use(j, k), use(j, k + 1), use(j + 1, k + 1);
                }
            }
        // Comparing the whole list covers numbering and triangle order at once; equal counters
        // then show that neither side created an additional point.
        QCOMPARE(model.grid.indexList(), walk.indexList());
        QCOMPARE(model.grid.counter, walk.counter);
        QCOMPARE(model.grid.maxZ, walk.maxZ);
        // Vertices match after the same centring (bounds hold the offsets).
        const float ox = -float(model.bounds()[0].x), oy = -float(model.bounds()[0].y),
                    oz = -float(model.bounds()[0].z);
        for (int r = 0; r < J; ++r)
            for (int c = 0; c < I; ++c) {
                // The walk's lookup leads the comparison, so the model's lookup, its z pointers
                // and its coordinates are each checked against an independent index.
                const int index = walk.lookupIndex(r, c);
                QCOMPARE(model.grid.lookupIndex(r, c), index);
                // The pointer goes to the third float of the vertex, so [0] is the height and [1]
                // the mark behind it, which other tests read that way.
                QCOMPARE(model.grid.zPointer(r, c), model.vertices.data() + size_t(index) * 4 + 2);
                const float* expected = vertices.data() + size_t(index) * 4;
                const float* actual = model.vertices.data() + size_t(index) * 4;
                QCOMPARE(actual[0], expected[0] - ox);
                QCOMPARE(actual[1], expected[1] - oy);
                QCOMPARE(actual[2], expected[2] - oz);
                // The mark of a grid nobody has selected from is zero.
                QCOMPARE(actual[3], 0.0f);
            }
    }

    // An inner border takes its room from the picture. The height loses 5 mm on both sides, 50 to
    // 40 mm, which is 81 points at 0.5 mm. The width comes out at 161 points or 80 mm, so the 2:1
    // shape is kept and the width loses more than twice the border.
    void innerBorderShrinksGrid()
    {
        auto ps = makeState(100, 50, 0.5f);
        ps->image = &picture;
        ps->borderless = false;
        ps->external_border = false;
        ps->border_width = 5;
        ps->border_height = 2;
        MeshModel model(ps, 4 * 6000000);
        model.generateMesh();
        QCOMPARE(model.gridSize, QSize(161, 81));
        QVERIFY(model.borderDrawn());
        std::vector<quint32> frame = model.borderIndices;
        // The frame is checked without grid and shell: it has to be a closed solid of its own,
        // with its triangles facing outward.
        QVERIFY(checkClosed(model.vertices, 4, {&frame}).closed());
        QVERIFY(signedVolume(model.vertices, 4, {&frame}) > 0.0);
    }

    // A side of 0.0001 mm is far below half a cell and rounds to zero cells, which leaves a single
    // row or column of points.
    void singleRowOrColumn_data()
    {
        QTest::addColumn<float>("w");
        QTest::addColumn<float>("h");
        QTest::addColumn<quint32>("shellTriangles");
        QTest::newRow("one row") << 4.0f << 0.0001f << quint32(6 * 4);
        QTest::newRow("one column") << 0.0001f << 3.0f << quint32(6 * 3);
    }
    void singleRowOrColumn()
    {
        QFETCH(float, w);
        QFETCH(float, h);
        QFETCH(quint32, shellTriangles);
        auto ps = makeState(w, h, 1.0f);
        ps->image = &picture;
        MeshModel model(ps, 100000);
        model.generateMesh();
        // With no cell there is no relief triangle, yet the shell still counts six triangles for
        // each cell along the remaining side, 24 for the 4 mm row, and the bounds still have both
        // corners.
        QCOMPARE(model.triangleCount, 0u);
        QCOMPARE(model.shellTriangleCount, shellTriangles);
        QVERIFY(model.boundsList.size() == 2);
    }

    // At 0.1 mm a 100 mm square needs 1001 by 1001 points, about a million, against a budget of
    // 200000 vertices. The model has to coarsen the detail by itself instead of failing.
    void overBudgetRaisesDetail()
    {
        auto ps = makeState(100, 100, 0.1f);
        ps->image = &picture;
        MeshModel model(ps, 4 * 200000);
        QVERIFY(!model.fitsTriangleBudget(100, 100, 0.1f));
        // The result has to be the finest detail that fits, to within 0.01 mm: it fits itself, and
        // 0.01 mm finer no longer does. A value that is merely coarse enough would fail the last
        // check.
        const float d = model.minimumDetail(100, 100);
        QVERIFY(d > 0.1f);
        QVERIFY(model.fitsTriangleBudget(100, 100, d));
        QVERIFY(!model.fitsTriangleBudget(100, 100, d - 0.01f));
        QSignalSpy detail(&model, &IMeshModel::MinDetailUpdated);
        model.generateMesh();
        QCOMPARE(detail.count(), 1);
        // The raised detail is written back to the state, so later readers of min_detail see the
        // cell size that was really used.
        QCOMPARE(ps->min_detail, d);
        QVERIFY(model.usedVertexCount() <= model.vertexBudget);
    }

    // Level 0 means no material, level 1 is the first layer and each further layer adds one,
    // rounded to the nearest. For 0.56 with a first layer of 0.2: 0.36 / 0.1 = 3.6, rounded to 4,
    // plus 1 gives 5. A first layer of 0 is replaced by the layer height, so 0.25 gives 0.15 / 0.1
    // = 1.5, rounded to 2, plus 1 gives 3.
    void layerLevels_data()
    {
        QTest::addColumn<float>("z");
        QTest::addColumn<float>("first");
        QTest::addColumn<int>("level");
        QTest::newRow("zero") << 0.0f << 0.2f << 0;
        QTest::newRow("at first layer") << 0.2f << 0.2f << 1;
        QTest::newRow("next layer") << 0.3f << 0.2f << 2;
        QTest::newRow("rounds") << 0.56f << 0.2f << 5;
        QTest::newRow("first 0 uses layer") << 0.1f << 0.0f << 1;
        QTest::newRow("first 0 above") << 0.25f << 0.0f << 3;
    }
    void layerLevels()
    {
        QFETCH(float, z);
        QFETCH(float, first);
        QFETCH(int, level);
        auto ps = makeState(2, 1, 1.0f);
        ps->image = &picture;
        MeshModel model(ps, 10000);
        model.generateMesh();
        // The grid has 2 rows of 3 points. The height goes into the last point, so a mix-up of
        // rows and columns in the result would show up in the sizes or in the value.
        model.grid.setHeight(1, 2, z);
        const LevelRows levels = model.layerLevels(0.1f, first);
        QCOMPARE(int(levels.size()), 2);
        QCOMPARE(int(levels[0].size()), 3);
        QCOMPARE(levels[1][2], level);
    }

    // Walks through one selection session in order: each step relies on the selection left by the
    // one before, so the steps cannot be moved around on their own.
    void plateauSelectionAndModes()
    {
        auto ps = makeState(6, 4, 1.0f);
        ps->image = &picture;
        ps->layer_height = 0.1f;
        MeshModel model(ps, 100000);
        model.generateMesh();
        // Everything high except a plateau at 0.5 in columns 1-2 of rows 1-2
        // and an isolated point at 0.5 that is not connected.
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 7; ++c)
                model.grid.setHeight(r, c, 2.0f);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c)
                model.grid.setHeight(r, c, 0.5f);
        model.grid.setHeight(4, 6, 0.5f);
        // The lower corner of the bounds is grid point (0,0). One millimetre further in both
        // directions is point (1,1), a corner of the plateau.
        const double mx = model.boundsList[0].x, my = model.boundsList[0].y;
        QSignalSpy changed(&model, &IMeshModel::SelectionChanged);
        // Both candidates lie on the same spot. The relief is 0.5 high there, so the one at 3.0
        // floats above the surface and the second has to be chosen.
        const QList<PickCandidate> picks{{float(mx + 1), float(my + 1), 3.0f, true},
                                         {float(mx + 1), float(my + 1), 0.5f, true}};
        const SurfacePoint hit = model.findSurfacePoint(picks);
        QCOMPARE(hit.z, 0.5);
        // Mode 0 selects the connected region at the picked height. The result is 4 points and not
        // 5, because the point at row 4, column 6 has the same height but does not touch the
        // plateau.
        const GridPointSet region = model.selectRegionAt(hit, 0);
        QCOMPARE(int(region.size()), 4);
        QCOMPARE(int(model.selection.size()), 4);
        QCOMPARE(changed.last().at(0).toBool(), true);
        // Selection is also written into the vertex itself: 1 in the float after z means selected.
        QCOMPARE(model.grid.zPointer(1, 1)[1], 1.0f);
        QCOMPARE(model.selectionHeights().size(), size_t(4));
        // A pick on high ground adds the rest (mode 1), then subtract it again (mode 2).
        model.selectRegionAt(SurfacePoint{0, 0, 2.0}, 1);
        // Of 35 points, 4 belong to the plateau and 1 is the isolated low point, which leaves 30
        // high ones. Added to the 4 already selected they make 34.
        QCOMPARE(int(model.selection.size()), 7 * 5 - 4 - 1 + 4);
        // Subtracting the same region has to take its marks off the vertices as well, which the
        // check on point (0,0) shows.
        model.selectRegionAt(SurfacePoint{0, 0, 2.0}, 2);
        QCOMPARE(int(model.selection.size()), 4);
        QCOMPARE(model.grid.zPointer(0, 0)[1], 0.0f);
        // Outside the band: empty region, signal false, selection kept.
        model.selectRegionAt(SurfacePoint{1, 1, 9.0}, 0);
        QCOMPARE(changed.last().at(0).toBool(), false);
        QCOMPARE(int(model.selection.size()), 4);
        model.clearSelection();
        // Clearing announces itself with the same signal and the value false, so a listener needs
        // to handle only one signal.
        QVERIFY(model.selection.empty());
        QCOMPARE(changed.last().at(0).toBool(), false);
        // Outside the grid: nothing.
        QVERIFY(model.selectRegionAt(SurfacePoint{100, 100, 0.5}, 0).empty());
    }

    // Selecting by layer leaves -1 as the mark, distinct from the 1 of a picked region. Only row 0
    // lies in the first layer, at 0.21 just above the base height of 0.2, so 3 points are counted
    // and the rows at 0.6 keep their 0.
    void selectLayerMarksWholeLayer()
    {
        auto ps = makeState(2, 2, 1.0f);
        ps->image = &picture;
        ps->layer_height = 0.1f;
        ps->base_layer_height = 0.2f;
        MeshModel model(ps, 100000);
        model.generateMesh();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                model.grid.setHeight(r, c, r == 0 ? 0.21f : 0.6f);
        QCOMPARE(model.selectLayer(0), 3u);
        QCOMPARE(model.grid.zPointer(0, 1)[1], -1.0f);
        QCOMPARE(model.grid.zPointer(1, 1)[1], 0.0f);
    }

    // With smoothing and median off, a flat picture has to give one single height. Any difference
    // between points would come from scaling, row handling or the borders of the buffers.
    void uniformPictureGivesUniformHeights()
    {
        auto ps = makeState(16, 8, 1.0f);
        ps->image = &picture;
        ps->smoothing = 0;
        ps->median = 0;
        MeshModel model(ps, 100000);
        QSignalSpy luminance(&model, &IMeshModel::LuminanceUpdated);
        QVERIFY(model.updateWithoutDrawing());
        QCOMPARE(luminance.count(), 1);
        QCOMPARE(model.fieldWidth(), 17u);
        const auto& h = model.heightBuffer();
        QVERIFY(!h.empty());
        QVERIFY(std::all_of(h.begin(), h.end(), [&](quint16 v) { return v == h.front(); }));
        // The published depth image has the size of the grid, 17 by 9 points for 16 by 8 mm, and
        // not that of the 64 by 32 picture.
        QVERIFY(ps->depthImage && ps->depthImage->size() == QSize(17, 9));
        const LevelRows levels = model.layerLevels(ps->layer_height, ps->base_layer_height);
        // Compares all levels with the first one instead of a fixed number, so the test does not
        // depend on the default depths or layer heights.
        QCOMPARE(int(levels.size()), 9);
        for (const auto& row : levels)
            QVERIFY(std::all_of(row.begin(), row.end(), [&](int v) { return v == levels[0][0]; }));
    }

    // A model made again for the document shown takes over the picture its
    // predecessor scaled to the grid; once the picture, the grid or the
    // scaling mode differ, it scales again and its heights are those of a
    // model made from scratch.
    void scaledPictureCarriesOverOnlyWhileItMatches_data()
    {
        // Each row names one thing to change between the first model and the second; the empty
        // string changes nothing and is the only case where the scaled picture may be reused.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("reused");
        QTest::newRow("nothing") << QString() << true;
        QTest::newRow("picture edited") << QStringLiteral("picture") << false;
        QTest::newRow("grid") << QStringLiteral("grid") << false;
        QTest::newRow("flat scaling") << QStringLiteral("flat") << false;
    }

    void scaledPictureCarriesOverOnlyWhileItMatches()
    {
        QFETCH(QString, change);
        QFETCH(bool, reused);
        // The three channels follow different patterns, and the picture is far larger than the 17
        // by 9 grid. The scaling mode therefore shows in the heights, which a flat picture would
        // hide.
        QImage original(640, 320, QImage::Format_ARGB32);
        for (int y = 0; y < original.height(); ++y)
            for (int x = 0; x < original.width(); ++x)
                original.setPixelColor(x, y, QColor((x * 255) / 639, (y * 255) / 319, (x * y) % 256));
        QImage shown = original;
        auto ps = makeState(16, 8, 1.0f);
        ps->image = &shown;
        MeshModel first(ps, 100000);
        QVERIFY(first.updateWithoutDrawing());
        // Takes the cache out of the first model, as is done when a model is replaced, so that it
        // can be handed to the next one.
        const MeshModel::ScaledSource kept = first.scaledSourceCache();
        QVERIFY(!kept.image.isNull());

        if (change == QLatin1String("picture")) {
            // The bright half dark: the same size, other pixels.
            QPainter painter(&shown);
            painter.fillRect(QRect(320, 0, 320, 320), QColor(10, 20, 30));
        } else if (change == QLatin1String("grid")) {
            // The narrower width changes the number of grid columns from 17 to 13, so the kept
            // picture no longer has the right size.
            ps->width_in_mm = 12;
        } else if (change == QLatin1String("flat")) {
            ps->flat_image_scaling = true;
        }

        // The first update left the geometry marked as done. Without setting the flag again the
        // new model would have no reason to build its grid.
        ps->geometryDirty = true;
        MeshModel again(ps, 100000);
        again.adoptScaledSource(kept);
        QVERIFY(again.updateWithoutDrawing());
        // The cache key identifies the image data and not its look. An equal key proves that the
        // kept image was taken over; a newly scaled image has another key even if all its pixels
        // are the same.
        QCOMPARE(again.scaledSourceCache().image.cacheKey() == kept.image.cacheKey(), reused);

        ps->geometryDirty = true;
        // A model that adopted nothing is the reference: whether the kept picture was taken or
        // refused, the heights must equal those of a model that scaled for itself.
        MeshModel fresh(ps, 100000);
        QVERIFY(fresh.updateWithoutDrawing());
        QCOMPARE(again.fieldWidth(), fresh.fieldWidth());
        QVERIFY(again.heightBuffer() == fresh.heightBuffer());
        // Makes sure that the change had an effect at all. If the heights were those of the first
        // model, the comparison with the fresh one could not tell a stale picture from a new one.
        if (!reused)
            QVERIFY(again.heightBuffer() != first.heightBuffer());
    }

    // The picture has 8 by 8 pixels and 7 mm at 1 mm detail gives 8 by 8 points, so each pixel has
    // its own grid point and the mask edge is not blurred by scaling.
    void transparentPixelsAreMasked()
    {
        QImage clear(8, 8, QImage::Format_ARGB32);
        clear.fill(QColor(200, 200, 200, 255));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                clear.setPixelColor(x, y, QColor(0, 0, 0, 0));
        auto ps = makeState(7, 7, 1.0f);
        ps->image = &clear;
        ps->transparency = true;
        ps->smoothing = 0;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        // The buffers run bottom row first: the picture's transparent top
        // half is masked at the grid's far rows (largest y).
        const auto& m = model.maskBuffer();
        QCOMPARE(int(m[0]), 0);
        QCOMPARE(int(m[m.size() - 1]), 1);
        const int lastRow = int(model.fieldHeight()) - 1;
        // A masked point is drawn at height zero, while the opaque grey at the near edge keeps a
        // positive height.
        QCOMPARE(model.grid.heightAt(lastRow, 0), 0.0f);
        QVERIFY(model.grid.heightAt(0, 0) > 0.0f);
    }

    // The rows go through luminance methods 0 to 5 and add one setting or a few at a time: a
    // curve, negative, an edited image, and full range with or without an offset and front
    // lighting. Method 6 takes its heights from a colour match and is tested further down.
    void luminanceRunsMatchPixelByPixel_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<QString>("curve");
        QTest::addColumn<bool>("negative");
        QTest::addColumn<bool>("editImage");
        QTest::addColumn<bool>("fullRange");
        QTest::addColumn<double>("offset");
        QTest::addColumn<bool>("reverse");
        QTest::newRow("standard") << 0 << QStringLiteral("Standard") << false << false
                                 << false << 0.0 << false;
        QTest::newRow("standard, negative") << 0 << QStringLiteral("Standard") << true << false
                                 << false << 0.0 << false;
        QTest::newRow("max channel, curve") << 1 << QStringLiteral("Bright Enhance 2") << false << false
                                 << false << 0.0 << false;
        QTest::newRow("combo, curve, negative") << 2 << QStringLiteral("Midtone Enhance 1") << true << false
                                 << false << 0.0 << false;
        QTest::newRow("scaled max channel") << 3 << QStringLiteral("Cosine Enhance 1") << false << false
                                 << false << 0.0 << false;
        QTest::newRow("colour aware") << 4 << QStringLiteral("Dim 2") << false << false
                                 << false << 0.0 << false;
        QTest::newRow("colour pop") << 5 << QStringLiteral("Standard") << false << false
                                 << false << 0.0 << false;
        QTest::newRow("edited image") << 0 << QStringLiteral("Bright Enhance 1") << false << true
                                 << false << 0.0 << false;
        QTest::newRow("standard, full range") << 0 << QStringLiteral("Standard") << false << false
                                 << true << 0.0 << false;
        QTest::newRow("combo, full range, offset") << 2 << QStringLiteral("Midtone Enhance 1") << false << false << true
                                                   << 0.25 << false;
        QTest::newRow("standard, full range, offset, front lit") << 0 << QStringLiteral("Standard") << false << false
                                                                 << true << 0.25 << true;
    }
    void luminanceRunsMatchPixelByPixel()
    {
        // The heights pass reads the picture a scan line at a time; every
        // height and the band maximum must equal the pixel-by-pixel path.
        QFETCH(int, method);
        QFETCH(QString, curve);
        QFETCH(bool, negative);
        QFETCH(bool, editImage);
        QFETCH(bool, fullRange);
        QFETCH(double, offset);
        QFETCH(bool, reverse);
        const int w = 320, h = 240; // enough pixels for a sampled curve
        QImage colours(w, h, QImage::Format_ARGB32);
        QRandomGenerator rng(11);
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(colours.scanLine(y));
            // About one pixel in forty is fully transparent, scattered at random, so that runs of
            // opaque pixels begin and end at irregular places in a scan line. The others are
            // opaque with random colours.
            for (int x = 0; x < w; ++x)
                line[x] = rng.bounded(40) == 0 ? qRgba(0, 0, 0, 0) : (rng.generate() | 0xFF000000u);
        }
        // 319 mm by 239 mm at 1 mm detail gives exactly 320 by 240 points. With one pixel per grid
        // point each height can be traced back to a single pixel.
        auto ps = makeState(float(w - 1), float(h - 1), 1.0f);
        ps->image = &colours;
        ps->smoothing = 0;
        ps->median = 0;
        ps->negative = negative;
        ps->edit_image = editImage;
        ps->full_range = fullRange;
        ps->luminanceOffsetFactor = offset;
        ps->reverse_litho = reverse;
        ps->SetLuminanceMethod(method);
        ps->SetLuminanceCompensation(curve);
        MeshModel model(ps, 4 * 1000000);
        QVERIFY(model.updateWithoutDrawing());
        QCOMPARE(model.gridSize, QSize(w, h));
        // Full range: each band's luminance spread over the band, moved by
        // the offset within it (the edge value stays unless asked).
        const BandMapping bands = ps->luminancePath().bands;
        // Repeats the mapping from luminance to height value in plain form. For a band from 0.4 to
        // 0.8 and an offset of 0.25, a value of 0.5 moves by 0.1 to 0.6, and 0.75 would reach 0.85
        // but is held at 0.8, so a value does not leave its band.
        auto valueOf = [&](double L) {
            if (!fullRange)
                return L;
            auto [upper, lower, value] = bands(L);
            // The edge value is 1 when lit from the front and 0 otherwise. It is compared exactly,
            // because only that very value is exempt from the offset.
            const double edge = ps->reverse_litho ? 1.0 : 0.0;
            const float rate = float(ps->luminanceOffsetFactor);
            if (rate != 0.0f && (ps->bright_adjust_zero || value != edge))
                value = std::clamp(value + (upper - lower) * rate, lower, upper);
            return value;
        };

        // The reference path is prepared with the same pixel count as the picture, 76800, before
        // it is asked for a pixel. The count is widened to 64 bits before the multiplication.
        PixelLuminancePath path = ps->pixelLuminancePath();
        path.preparePass(qint64(w) * h);
        const std::vector<double>& edges = ps->bandThresholds;
        double bandMax = 0.0;
        const auto& heights = model.heightBuffer();
        const auto& mask = model.maskBuffer();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // In ARGB32 a pixel takes four bytes, stored on little-endian machines as blue,
                // green, red, alpha. That is why pixel[3] below is the alpha value.
                const uchar* pixel = colours.constScanLine(y) + x * 4;
                const double L = path(4, pixel);
                // A luminance counts towards the maximum only if some threshold is at or above it.
                // With thresholds 0.2 and 0.5, a value of 0.4 counts and 0.6 is passed over.
                for (double edge : edges)
                    if (edge >= L) {
                        bandMax = std::max(bandMax, L);
                        break;
                    }
                // Picture row 0 goes to the last buffer row: for y = 0 the index is 239 * 320 + x.
                const size_t i = size_t(h - 1 - y) * w + x; // bottom row first
                QCOMPARE(heights[i], HeightPasses::heightOf(valueOf(L)));
                QCOMPARE(mask[i], quint16(pixel[3] == 0 ? 1 : 0));
            }
        QCOMPARE(float(ps->maxBandValue()), float(bandMax)); // kept in single precision
    }

    // Adjustments are stored in layers per grid cell and turned into height codes by codeStep, the
    // code difference of one layer. The three parts check applying them, carrying them to a finer
    // grid and fitting a map of a foreign size.
    void adjustmentMapFollowsGrid()
    {
        auto ps = makeState(16, 8, 1.0f);
        ps->image = &picture;
        ps->smoothing = 0;
        ps->median = 0;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        AdjustmentMgr* adjust = ps->adjustments.get();
        QCOMPARE(adjust->size(), QSize(17, 9));
        const quint16 plain = model.heightBuffer().front();
        const int unit = ps->codeStep;
        QVERIFY(unit > 0 && plain > 2 * unit);

        // Two layers up along column 3, three down along column 5, all the
        // way down along column 8 (the pixels are removed).
        std::set<std::pair<int, int>> up, down, gone;
        // Points are given as column first, then row, so each set covers one full column of the
        // grid.
        for (int r = 0; r < 9; ++r) {
            up.emplace(3, r);
            down.emplace(5, r);
            gone.emplace(8, r);
        }
        adjust->applyPoints(up, 2);
        adjust->applyPoints(down, -3);
        // One layer more than the height contains. With a height of 1000 and a step of 300 this is
        // 3 + 1 = 4 layers or 1200, which has to end at 0 with the cell masked and must not wrap
        // around in the unsigned code.
        adjust->applyPoints(gone, -(plain / unit + 1));
        // Each cell has one 32-bit word, row by row, so word 5 is column 5 of the first row. A
        // lowering by three layers shows up as a 3 in the upper 16 bits.
        QCOMPARE(adjust->words()[5], quint32(3) << 16);
        // Editing the map does not touch the heights. The flag asks the next update to apply it,
        // and the update takes the flag down again.
        ps->adjustmentsPending = true;
        QVERIFY(model.updateWithoutDrawing());
        QVERIFY(!ps->adjustmentsPending);
        for (int r = 0; r < 9; ++r) {
            const size_t row = size_t(r) * 17;
            QCOMPARE(int(model.heightBuffer()[row + 3]), plain + 2 * unit);
            QCOMPARE(int(model.heightBuffer()[row + 5]), plain - 3 * unit);
            QCOMPARE(int(model.heightBuffer()[row + 8]), 0);
            QCOMPARE(int(model.maskBuffer()[row + 8]), 1);
            // Column 4 lies between a raised and a lowered column and must keep its height, so an
            // adjustment does not spread to its neighbours.
            QCOMPARE(int(model.heightBuffer()[row + 4]), int(plain));
            QCOMPARE(int(model.maskBuffer()[row + 4]), 0);
        }

        // A finer grid carries the map over by nearest neighbour.
        ps->min_detail = 0.5f;
        ps->geometryDirty = true;
        QVERIFY(model.updateWithoutDrawing());
        QCOMPARE(model.gridSize, QSize(33, 17));
        QCOMPARE(adjust->size(), model.gridSize);
        const quint16 finePlain = model.heightBuffer()[0];
        // Looks at the last of the 17 rows, to show that the rows were carried over too. At half
        // the cell size old column 3 is found at column 6 and the untouched column 4 at column 8.
        QVERIFY(model.heightBuffer()[size_t(16) * 33 + 6] > finePlain); // old column 3
        QCOMPARE(model.heightBuffer()[size_t(16) * 33 + 8], finePlain);

        // A map of another size (as read from a project) is fitted before
        // the heights use it.
        adjust->resize(QSize(4, 2));
        // Starts the small map empty, so that only the two points set next, the whole left column
        // of a 4 by 2 map, can raise heights.
        adjust->reset();
        adjust->applyPoints({{0, 0}, {0, 1}}, 1);
        ps->adjustmentsPending = true;
        QVERIFY(model.updateWithoutDrawing());
        QCOMPARE(adjust->size(), model.gridSize);
        // Read again because the grid was rebuilt since the first step value was taken.
        const int fineUnit = ps->codeStep;
        // Four columns spread over 33: column 8 maps to 8 * 4 / 33 = 0.97 and still takes old
        // column 0, column 9 maps to 1.09 and already takes old column 1.
        for (int c : {0, 8})
            QCOMPARE(int(model.heightBuffer()[size_t(c)]), finePlain + fineUnit); // old column 0
        QCOMPARE(model.heightBuffer()[9], finePlain);
    }

    void quadStlCountsQuadAndBorderTriangles_data()
    {
        QTest::addColumn<bool>("border");
        QTest::newRow("borderless") << false;
        QTest::newRow("with border") << true;
    }
    // The picture is dark on the left and bright on the right, so the mesh has two plateaus with a
    // step between them. Flat areas are what can be joined into larger quads, and the step needs
    // walls that close the solid.
    void quadStlCountsQuadAndBorderTriangles()
    {
        QFETCH(bool, border);
        QImage steps(16, 8, QImage::Format_ARGB32);
        for (int x = 0; x < 16; ++x)
            for (int y = 0; y < 8; ++y)
                steps.setPixelColor(x, y, x < 8 ? QColor(30, 30, 30) : QColor(220, 220, 220));
        auto ps = makeState(15, 7, 1.0f);
        ps->image = &steps;
        ps->smoothing = 0;
        ps->borderless = !border;
        ps->border_width = 2;
        ps->border_height = 1;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        QVERIFY(!model.hasOptimizedMesh());
        const QString path = dir.filePath(border ? "quad-border.stl" : "quad.stl");
        // Returning true means that the mesh was built and the write was started. Whether the file
        // was really written is known only from the future in lastQuadWrite, which has to finish
        // before the file is read.
        QVERIFY(model.WriteQuadSTL(path));
        QVERIFY(model.hasOptimizedMesh());
        QVERIFY(model.optimisedChanged);
        QVERIFY(model.lastQuadWrite.isValid());
        model.lastQuadWrite.waitForFinished();
        QVERIFY(model.lastQuadWrite.result());
        const std::vector<quint32>& quad = model.optimisedMesh->indexArray();
        QVERIFY(!quad.empty());
        // The border frame is part of the quad mesh: one solid.
        const quint64 count = quad.size() / 3;
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        // Binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes per triangle: a
        // normal of 12 bytes, three corners of 12 bytes each and 2 attribute bytes.
        QCOMPARE(data.size(), qsizetype(84 + 50 * count));
        QCOMPARE(data.left(80), QByteArray("Tintara").leftJustified(80, '\0'));
        quint32 stored = 0;
        std::memcpy(&stored, data.constData() + 80, 4);
        QCOMPARE(quint64(stored), count);
        // The file is one closed solid when its vertices are matched by
        // position, as a slicer reads it; the frame adds its ring's volume.
        std::vector<float> read;
        std::vector<quint32> order;
        for (quint64 t = 0; t < count; ++t)
            for (int k = 0; k < 3; ++k) {
                float p[3];
                // Skips header, count and normal. Corner 2 of triangle 1 starts at 84 + 50 + 12 +
                // 24 = 170. Copying bytes avoids reading floats at addresses that are not aligned
                // for them.
                std::memcpy(p, data.constData() + 84 + 50 * t + 12 + 12 * k, 12);
                // The fourth float is only padding, to give the layout with four floats per vertex
                // that the checks expect. Each corner becomes a vertex of its own, so the closed
                // check has to match corners by position.
                read.insert(read.end(), {p[0], p[1], p[2], 0.0f});
                order.push_back(quint32(order.size()));
            }
        const ClosedReport closed = checkClosed(read, 4, {&order});
        QVERIFY2(closed.closed(), qPrintable(QStringLiteral("open %1 duplicate %2 degenerate %3")
                                                 .arg(closed.openEdges).arg(closed.duplicateEdges).arg(closed.degenerate)));
        const double volume = signedVolume(read, 4, {&order});
        QVERIFY(volume > 0.0);
        if (border) {
            const double w = 15.0, h = 7.0; // the picture's millimetres over the grid
            // The frame is 2 mm wide on each side and 1 mm high: (19 * 11 - 15 * 7) * 1 = 104
            // cubic millimetres. The relief inside comes on top of that, so the total has to be
            // larger.
            const double ring = ((w + 4.0) * (h + 4.0) - w * h) * 1.0;
            QVERIFY2(volume > ring, qPrintable(QStringLiteral("volume %1, ring %2").arg(volume).arg(ring)));
        }

        // An unwritable path: the call starts, the write reports failure.
        QVERIFY(model.WriteQuadSTL(dir.filePath("missing/dir/q.stl")));
        model.lastQuadWrite.waitForFinished();
        QVERIFY(!model.lastQuadWrite.result());
    }

    void quadMeshMaskFollowsLevelRows_data()
    {
        QTest::addColumn<bool>("colourMatch");
        QTest::newRow("luminance") << false;
        QTest::newRow("colour match") << true;
    }
    // Runs the same hole through two sources of levels, the heights computed from the picture and
    // an imported colour match, since each reaches the mesh by its own route.
    void quadMeshMaskFollowsLevelRows()
    {
        // Transparent top rows must stay without material in the optimised
        // mesh, whichever row order its level image has.
        QFETCH(bool, colourMatch);
        QImage holes(16, 8, QImage::Format_ARGB32);
        holes.fill(QColor(90, 90, 90));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 16; ++x)
                holes.setPixel(x, y, colourMatch ? qRgba(0, 0, 0, 0) : qRgba(90, 90, 90, 0));
        auto ps = makeState(15, 7, 1.0f);
        ps->image = &holes;
        ps->smoothing = 0;
        ps->transparency = true;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        if (colourMatch) {
            QImage match = holes;
            // Rows 3 to 7 get the height 0x4010 = 16400, with the high byte in red and the low
            // byte in blue. The three top rows stay transparent, as in the picture.
            for (int y = 3; y < 8; ++y)
                for (int x = 0; x < 16; ++x)
                    match.setPixel(x, y, qRgba(0x40, 0, 0x10, 255));
            model.NewColorMatch(QString(), match);
            // Set only after the match was imported, so that the mesh takes its levels from the
            // match and no longer from the luminance heights.
            ps->luminance_method = 6;
        }
        QVERIFY(model.WriteQuadSTL(dir.filePath(colourMatch ? "holes-match.stl" : "holes.stl")));
        model.lastQuadWrite.waitForFinished();
        QVERIFY(model.lastQuadWrite.result());
        const QuadMesh& quad = *model.optimisedMesh;
        QVERIFY(quad.hasTransparency());
        QCOMPARE(quad.gridSize(), QSize(18, 10)); // a frame of one sample all round
        // Level rows: bottom picture row first, for heights and a match alike.
        auto levelRow = [&](int pictureRow) { return 1 + 7 - pictureRow; };
        for (int x = 0; x < 16; ++x) {
            for (int y = 0; y < 8; ++y) {
                if (y < 3)
                    QCOMPARE(quad.levelAt(levelRow(y), x + 1), 0);
                else
                    QVERIFY(quad.levelAt(levelRow(y), x + 1) > 0);
            }
        }
        std::vector<quint32> indices = quad.indexArray();
        // Holes need walls of their own down to the bottom, so the mesh is checked for being
        // closed with the transparent area cut out.
        QVERIFY(checkClosed(quad.vertexArray(), 4, {&indices}).closed());
        QVERIFY(signedVolume(quad.vertexArray(), 4, {&indices}) > 0.0);
    }

    // Neither a picture nor an update has given this model heights. The call has to refuse before
    // it builds a mesh or creates the file, so no empty STL is left behind.
    void quadStlWithoutHeightsFails()
    {
        auto ps = makeState(4, 4, 1.0f);
        MeshModel model(ps, 100000);
        QVERIFY(!model.WriteQuadSTL(dir.filePath("never.stl")));
        QVERIFY(!model.hasOptimizedMesh());
        QVERIFY(!QFile::exists(dir.filePath("never.stl")));
    }

    // Mode 7 stands for a value without a meaning of its own. The colour match row uses mode 1, to
    // show that luminance method 6 takes precedence over the depth mode.
    void heightRangeFollowsDepthMode_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<int>("mode");
        QTest::newRow("static") << 0 << 0;
        QTest::newRow("clipped") << 0 << 1;
        QTest::newRow("dynamic") << 0 << 2;
        QTest::newRow("colour match") << 6 << 1;
        QTest::newRow("unknown mode keeps the range") << 0 << 7;
    }
    void heightRangeFollowsDepthMode()
    {
        QFETCH(int, method);
        QFETCH(int, mode);
        auto ps = makeState(4, 4, 1.0f);
        ps->min_depth = 0.36f;
        ps->max_depth = 6.0f;
        ps->luminance_method = method;
        ps->depth_mode = mode;
        const float T = ps->topSliderHeight();
        QVERIFY(T < ps->max_depth); // the top slider lies below the maximum depth
        MeshModel model(ps, 10000);
        // A value the calculation would not produce, so that an untouched topDepth can be told
        // from one that was set again.
        model.topDepth = -1.0f; // an unknown mode leaves it
        const float before = ps->zRange;
        // Both requests are raised and rangeChanged is lowered before the call. The final checks
        // therefore show what the call itself did and not what was left over from construction.
        ps->meshRefresh = true;
        ps->heightsDirty = true;
        model.rangeChanged = false;
        model.updateHeightRange();
        const float mn = 0.36f, mx = 6.0f;
        // The expected values start as those of mode 0: top and maximum at 6.0 and a range of
        // 5.64. Mode 1 lowers only the maximum, to one layer above the slider height, mode 2
        // lowers the top as well, and a colour match lowers the maximum but keeps the full range.
        float top = mx, maxDepth = mx, range = mx - mn;
        if (method == 6) {
            maxDepth = T;
            range = mx - mn;
        } else if (mode == 1) {
            maxDepth = T + ps->layer_height;
            range = maxDepth - mn;
        } else if (mode == 2) {
            top = maxDepth = T;
            range = T - mn;
        } else if (mode != 0) {
            top = -1.0f;
            range = before;
        }
        QCOMPARE(model.minDepth, mn);
        QCOMPARE(model.topDepth, top);
        QCOMPARE(model.maxDepth, maxDepth);
        QCOMPARE(ps->zRange, range);
        // Depends on topDepth alone, also for the unknown mode, where the untouched -1 gives
        // -1.36.
        QCOMPARE(model.depthRange, top - mn);
        QCOMPARE(model.rangeChanged, mode <= 2); // the pending refresh counts as a change
        QVERIFY(!ps->heightsDirty && !ps->meshRefresh);
    }

    void colourMatchImportAndLevelImage()
    {
        auto ps = makeState(4, 2, 1.0f); // a grid of 5 x 3 points
        ps->image = &picture;
        ps->smoothing = 0;
        ps->transparency = true;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        QSignalSpy luminance(&model, &IMeshModel::LuminanceUpdated);
        model.heightsChanged = false;
        // A null image must be ignored completely: no signal, and no request to apply heights
        // again.
        model.NewColorMatch(QStringLiteral("key"), QImage());
        QCOMPARE(luminance.count(), 0);
        QVERIFY(!model.heightsChanged);

        // Heights travel as red (high byte) and blue (low byte).
        QImage match(5, 3, QImage::Format_ARGB32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // Each pixel has its own value, so a flipped or shifted row cannot go unnoticed.
                // The largest is 14007, split into 54 and 183, and 54 * 256 + 183 gives it back.
                // The green value 99 carries nothing and must not leak into the height.
                const int h = 1000 * (y * 5 + x) + 7;
                match.setPixel(x, y, qRgba(h >> 8, 99, h & 0xFF, 255));
            }
        // Transparency decides the mask whatever the colour says, so this pixel is masked and its
        // height is not compared.
        match.setPixel(4, 0, qRgba(1, 2, 3, 0));
        model.NewColorMatch(QString(), match);
        QCOMPARE(luminance.count(), 1);
        QVERIFY(model.heightsChanged);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // The heights run bottom row first; the match image top row first.
                const size_t i = size_t(2 - y) * 5 + x;
                if (x == 4 && y == 0) {
                    QCOMPARE(int(model.maskBuffer()[i]), 1);
                    continue;
                }
                QCOMPARE(int(model.heightBuffer()[i]), 1000 * (y * 5 + x) + 7);
                QCOMPARE(int(model.maskBuffer()[i]), 0);
            }
        // The published depth image reads like the picture, top row first.
        QVERIFY(ps->depthImage);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                if (x != 4 || y != 0)
                    QCOMPARE(ps->depthImage->pixelColor(x, y).rgba64().red(), quint16(1000 * (y * 5 + x) + 7));

        // The level image: high byte in red, low byte in blue, bottom row
        // first like the heights.
        const QImage levels = model.levelImage();
        QCOMPARE(levels.size(), QSize(5, 3));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                const quint16 h = model.heightBuffer()[size_t(y) * 5 + x];
                const QRgb p = levels.pixel(x, y);
                QCOMPARE(qRed(p) * 256 + qBlue(p), int(h));
            }
        // Under colour match it is the scaled match turned bottom row first.
        ps->luminance_method = 6;
        // The arguments of mirrored are horizontal, then vertical: only the row order changes.
        QCOMPARE(model.levelImage(), model.scaledColourMatchImage.mirrored(false, true));
    }

    // 5 by 3 and 3 by 5 both hold 15 cells, so the storage can be kept, but old heights and mask
    // marks must not survive in it.
    void allocateBuffersClearsAndKeeps()
    {
        auto ps = makeState(4, 2, 1.0f);
        ps->image = &picture;
        MeshModel model(ps, 100000);
        QVERIFY(model.updateWithoutDrawing());
        QVERIFY(model.width == 5 && model.pixelCount == 15 && model.depthRange != 0.0f);
        const quint16* buffer = model.heights.data();
        model.heights[3] = 77;
        model.mask[4] = 1;
        model.allocateBuffers(3, 5);
        QCOMPARE(model.heights.data(), buffer); // same pixel count: kept
        QCOMPARE(int(model.heights[3]), 0);
        QCOMPARE(int(model.mask[4]), 0);
        // Allocating resets the sizes and depths to zero and does not set them from its arguments,
        // so they have to be filled in afterwards by whoever allocates.
        QVERIFY(model.pixelCount == 0 && model.width == 0 && model.height == 0);
        QVERIFY(model.depthRange == 0.0f && model.imageWidthMm == 0.0f && model.maxDepth == 0.0f);
        model.allocateBuffers(2, 2);
        QCOMPARE(model.heights.size(), size_t(4));
        QCOMPARE(model.work.size(), size_t(4));
        QCOMPARE(model.mask.size(), size_t(4));
    }

    // A model adopted as the window opens it (read and placed beforehand)
    // draws every vertex once in file order, has the placement's bounds, and
    // is the model read from its file by the model itself; saved, it writes
    // the placed triangles in that order. One placed without its triangle
    // list gets the same list.
    void stlModelTakesItsTriangleList_data()
    {
        QTest::addColumn<int>("triangles");
        QTest::addColumn<bool>("listMade");
        QTest::newRow("one triangle") << 1 << true;
        QTest::newRow("five triangles") << 5 << true;
        QTest::newRow("five triangles placed without a list") << 5 << false;
    }
    void stlModelTakesItsTriangleList()
    {
        QFETCH(int, triangles);
        QFETCH(bool, listMade);
        std::vector<float> strip;
        for (int t = 0; t < triangles; ++t) {
            const float x = float(t);
            // Three corners per triangle with four floats each. Triangle t starts at x = t, and
            // its second corner alternates between z = 0 and z = 1, so triangles differ and a
            // changed order would be seen.
            for (float v : {x, 0.0f, 0.0f, 1.0f, x + 1.0f, 0.0f, float(t % 2), 1.0f, x, 2.0f, 0.5f, 1.0f})
                strip.push_back(v);
        }
        // Corners are not shared between triangles, so the list simply counts 0, 1, 2 and so on,
        // three for each triangle.
        std::vector<quint32> list(size_t(triangles) * 3);
        std::iota(list.begin(), list.end(), quint32(0));
        const QString input = dir.filePath(QStringLiteral("strip%1.stl").arg(triangles));
        QVERIFY(StlIo::writeBinaryStl(input, strip.data(), list.size(), {&list}));

        StlIo::ReadResult read = StlIo::readStl(input, 1.0f);
        QVERIFY2(read.ok, qPrintable(read.error));
        StlIo::PlacedModel placed = StlIo::place(std::move(read));
        // Leaves the vertices in place but no list, so the model has to make the same counting
        // list itself.
        if (!listMade)
            placed.indices.clear();
        // Copied now because the placed model is moved into the MeshModel below and must not be
        // read after that.
        const std::vector<float> placedVertices = placed.vertices;
        const StlIo::Placement p = placed.placement;
        auto ps = makeState(1, 1, 1);
        MeshModel model(ps, std::move(placed), 10000);
        QCOMPARE(model.triangleCount, quint32(triangles));
        QCOMPARE(model.shell.indexList(), list);
        QCOMPARE(model.boundsList.size(), 2);
        // The placement gives a size d and an offset o per axis, so the bounds run from -o to d -
        // o.
        QCOMPARE(model.boundsList[0].x, double(-p.ox));
        QCOMPARE(model.boundsList[1].x, double(p.dx - p.ox));
        QCOMPARE(model.boundsList[1].y, double(p.dy - p.oy));
        QCOMPARE(model.boundsList[1].z, double(p.dz - p.oz));
        // The state takes over the size of the solid, so its width and maximum depth describe the
        // STL and no longer the 1 mm given to makeState.
        QCOMPARE(ps->width_in_mm, p.dx);
        QCOMPARE(ps->max_depth, p.dz);

        // Reads and places the same file at the same scale inside the constructor, on a state of
        // its own, so nothing adopted by the first model can influence it.
        MeshModel fromFile(makeState(1, 1, 1), input, 1.0f, 10000);
        QCOMPARE(fromFile.triangleCount, model.triangleCount);
        QCOMPARE(fromFile.shell.indexList(), list);
        for (int corner = 0; corner < 2; ++corner) {
            QCOMPARE(fromFile.boundsList[corner].x, model.boundsList[corner].x);
            QCOMPARE(fromFile.boundsList[corner].y, model.boundsList[corner].y);
            QCOMPARE(fromFile.boundsList[corner].z, model.boundsList[corner].z);
        }

        const QString written = dir.filePath(QStringLiteral("adopted%1.stl").arg(triangles));
        const QString expected = dir.filePath(QStringLiteral("expected%1.stl").arg(triangles));
        QVERIFY(model.WriteMeshToSTL(written));
        // Written directly from the saved vertices, past the model. Equal bytes then show that the
        // model changed neither the order nor the coordinates of the triangles.
        QVERIFY(StlIo::writeBinaryStl(expected, placedVertices.data(), placedVertices.size() / 4, {&list}));
        QFile a(written), b(expected);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QCOMPARE(a.size(), qint64(84 + 50 * triangles));
        QCOMPARE(a.readAll(), b.readAll());
    }

    void stlModelFromFileAndWriting()
    {
        const QString path = dir.filePath("one.stl");
        {
            // The inner scope closes the file, which flushes it to disk before the model opens it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                    "endloop\nendfacet\nendsolid t\n");
        }
        auto ps = makeState(1, 1, 1);
        ps->image = &picture;
        // With a scale of 2 the 1 mm triangle becomes 2 mm wide, and centring puts its left edge
        // at -1. An STL model has no picture, so the constructor also clears the image pointer of
        // the state.
        MeshModel stl(ps, path, 2.0f, 10000);
        QVERIFY(ps->image == nullptr);
        QCOMPARE(stl.triangleCount, 1u);
        QCOMPARE(stl.boundsList.size(), 2);
        QCOMPARE(stl.boundsList[0].x, -1.0);
        QCOMPARE(ps->width_in_mm, 2.0f);
        // A file that cannot be opened gives a model without triangles instead of an exception.
        MeshModel missing(ps, dir.filePath("none.stl"), 1.0f, 10000);
        QCOMPARE(missing.triangleCount, 0u);
        QVERIFY(stl.stlReadError.isEmpty());
        {
            QFile f(dir.filePath("four.stl"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                    "vertex 1 1 0\nendloop\nendfacet\nendsolid t\n");
        }
        MeshModel broken(ps, dir.filePath("four.stl"), 1.0f, 10000);
        QCOMPARE(broken.triangleCount, 0u);
        QVERIFY2(broken.stlReadError.contains(QLatin1String("line 2")), qPrintable(broken.stlReadError));

        // A grid model with a border writes grid, shell and frame, never the palette.
        auto gs = makeState(4, 3, 1.0f);
        gs->image = &picture;
        gs->borderless = false;
        gs->border_width = 2;
        gs->paletteAttached = true;
        MeshModel model(gs, 100000);
        model.generateMesh();
        const QString out = dir.filePath("grid.stl");
        QVERIFY(model.WriteMeshToSTL(out));
        // The frame contributes 96 indices, which are 32 triangles. Indices are added up first and
        // divided by three once, as each part holds whole triangles.
        const quint32 expected = (model.grid.indexCount() + model.shell.indexCount() + 96) / 3;
        QCOMPARE(QFileInfo(out).size(), qint64(84 + 50 * expected));
        QVERIFY(!model.WriteMeshToSTL(dir.filePath("missing/dir/x.stl")));
    }

    // A picture that reaches full luminance (pure black is the top by
    // default) on a fresh project: the relief spans the whole depth range.
    void blackAndWhiteSpansDepthRange()
    {
        QImage halves(400, 200, QImage::Format_RGB32);
        halves.fill(Qt::white);
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                halves.setPixel(x, y, qRgb(0, 0, 0));
        // Does not use makeState, because this test is about the defaults of a new project;
        // makeState would replace the detail and the border settings.
        auto ps = std::make_shared<ProjectState>();
        ps->StopRedrawTimer();
        ps->width_in_mm = 40.0f;
        ps->height_in_mm = 20.0f;
        const ExportLevels result = computeExportLevels(ps, halves);
        QCOMPARE(result.gridSize, QSize(134, 68));
        QCOMPARE(int(result.levels.size()), 68);
        QVERIFY(std::abs(result.maxHeightMm - 3.24f) < 1e-4f);
        // Starting from the opposite extremes makes the first level set both values.
        int lowest = INT_MAX, highest = INT_MIN;
        for (const auto& row : result.levels)
            for (int level : row) {
                lowest = std::min(lowest, level);
                highest = std::max(highest, level);
            }
        // 0.36 mm is layer 2 (first layer 0.24 mm, then 0.12 mm each); 3.24 mm is layer 26.
        QCOMPARE(lowest, layerLevelOf(0.36f, 0.12f, 0.24f));
        QCOMPARE(lowest, 2);
        QCOMPARE(highest, 26);
        // Black on the left is the top, white on the right the minimum depth.
        QCOMPARE(result.levels[34][5], 26);
        // Row 34 is half way up the 68 rows. Columns 5 and 128 of the 134 lie well inside the
        // black and the white half, away from the edge where smoothing could mix them.
        QCOMPARE(result.levels[34][128], 2);
        QVERIFY(ps->image == nullptr); // the caller's picture pointer is restored
    }

    // The export's levels, read straight from the heights, equal the levels
    // of the preview's grid for the same picture and settings.
    void heightsOnlyLevelsMatchGrid_data()
    {
        QTest::addColumn<bool>("transparency");
        QTest::addColumn<int>("median");
        QTest::addColumn<bool>("quantize");
        QTest::newRow("defaults") << false << 0 << false;
        QTest::newRow("transparent corner, median") << true << 2 << false;
        QTest::newRow("quantised layers") << false << 0 << true;
    }

    void heightsOnlyLevelsMatchGrid()
    {
        QFETCH(bool, transparency);
        QFETCH(int, median);
        QFETCH(bool, quantize);
        // The grid has 121 by 77 points, more than the 97 by 61 pixels, so the picture is scaled
        // up and both routes have to interpolate in the same way.
        QImage gradient(97, 61, QImage::Format_ARGB32);
        for (int y = 0; y < gradient.height(); ++y)
            for (int x = 0; x < gradient.width(); ++x) {
                const int v = (x * 255 / 96 + (y * 37) % 50) % 256;
                gradient.setPixel(x, y, qRgba(v, (v * 3) % 256, 255 - v, x < 10 && y < 10 ? 0 : 255));
            }
        // Makes a new state with the same settings for each model. An update writes depths and
        // flags back to its state, so a shared one would let the second model benefit from the
        // first.
        auto setup = [&] {
            auto ps = makeState(30.0f, 19.0f, 0.25f);
            ps->image = &gradient;
            ps->transparency = transparency;
            ps->median = median;
            ps->SetQuantizeLayers(quantize);
            return ps;
        };
        auto previewState = setup();
        MeshModel preview(previewState, 4 * 6000000);
        QVERIFY(preview.updateWithoutDrawing());
        const LevelRows gridLevels = preview.layerLevels(previewState->layer_height, previewState->base_layer_height);

        auto exportState = setup();
        MeshModel exporter(exportState, 4 * 6000000);
        // Computes the heights and the grid size but builds no vertices or triangles, which the
        // two checks after the size confirm.
        QVERIFY(exporter.updateHeightsOnly());
        QCOMPARE(exporter.gridSize, preview.gridSize);
        QVERIFY(exporter.vertices.empty());
        QCOMPARE(exporter.grid.indexCount(), 0u);
        const LevelRows levels = exporter.levelsFromHeights(exportState->layer_height, exportState->base_layer_height);
        QCOMPARE(levels, gridLevels);
        // The nested levels laid end to end, bottom row first, as the reference for the functions
        // that return one flat list.
        std::vector<int> rowMajor;
        for (const auto& row : gridLevels)
            rowMajor.insert(rowMajor.end(), row.begin(), row.end());
        QCOMPARE(exporter.levelsFromHeightsRowMajor(exportState->layer_height, exportState->base_layer_height), rowMajor);
        // Without a grid there is no maxZ to ask for, so the depth written to the state has to
        // come from the heights and must equal what the preview's grid found.
        QCOMPARE(exportState->meshDepth, preview.grid.maxZ);
        QCOMPARE(exportState->actualDepth, previewState->actualDepth);
        // layerLevels of a model without a grid answers from the heights.
        QCOMPARE(exporter.layerLevels(exportState->layer_height, exportState->base_layer_height), gridLevels);
        // The same levels in one piece, from the grid and from the heights.
        for (IMeshModel* model : {static_cast<IMeshModel*>(&preview), static_cast<IMeshModel*>(&exporter)}) {
            std::size_t columns = 0, rows = 0;
            QCOMPARE(model->layerLevelsRowMajor(exportState->layer_height, exportState->base_layer_height, columns, rows),
                     rowMajor);
            QCOMPARE(columns, gridLevels.front().size());
            QCOMPARE(rows, gridLevels.size());
        }
        if (transparency) // the picture's transparent top-left corner: the last row's start
            QCOMPARE(levels.back()[0], 0);
    }

    // A detail finer than the triangle budget allows is raised and reported.
    void heightsOnlyRaisesDetailOverBudget()
    {
        auto ps = makeState(100.0f, 100.0f, 0.1f);
        ps->image = &picture;
        MeshModel model(ps, 4 * 200000);
        QSignalSpy raised(&model, &IMeshModel::MinDetailUpdated);
        QVERIFY(model.updateHeightsOnly());
        QCOMPARE(raised.count(), 1);
        QVERIFY(ps->min_detail > 0.1f);
        QVERIFY(model.fitsTriangleBudget(100.0f, 100.0f, ps->min_detail));
        // Rounds the number of cells to the nearest and adds one for the closing point; a detail
        // of 0.5 would give 200 cells and 201 points.
        const int points = int(std::floor(100.0f / ps->min_detail + 0.5f)) + 1;
        QCOMPARE(model.gridSize, QSize(points, points));

        // The export uses a fresh state with the same detail and triangle limit, so it has to
        // arrive at the same raised cell size on its own.
        const ExportLevels result = computeExportLevels(makeState(100.0f, 100.0f, 0.1f), picture, 4 * 200000);
        QCOMPARE(result.cellSizeMm, ps->min_detail);
        QCOMPARE(result.gridSize, model.gridSize);
    }

    // A model that drew the preview gives its grid up for the heights-only road.
    void heightsOnlyReleasesPreviewGrid()
    {
        auto ps = makeState(20.0f, 10.0f, 0.5f);
        ps->image = &picture;
        MeshModel model(ps, 4 * 6000000);
        QVERIFY(model.updateWithoutDrawing());
        QVERIFY(model.grid.indexCount() > 0);
        // Taken while the levels still come from the grid. After the grid is gone the same call
        // answers from the heights and has to return the same.
        const LevelRows before = model.layerLevels(ps->layer_height, ps->base_layer_height);
        QVERIFY(model.updateHeightsOnly());
        QVERIFY(model.vertices.empty());
        QCOMPARE(model.grid.indexCount(), 0u);
        QCOMPARE(model.layerLevels(ps->layer_height, ps->base_layer_height), before);
    }

    void spotFixesKeepTheirMaskOnlyOnTheReliefItWasMadeOn_data()
    {
        QTest::addColumn<bool>("sameRelief");
        QTest::newRow("the relief they were computed on") << true;
        QTest::newRow("another relief") << false;
    }

    // SpotFixes computed beside the view on a relief of their own carry that
    // relief's key; the view's first heights apply their masks only when its
    // plain relief is that one, and otherwise mark them for computing again.
    void spotFixesKeepTheirMaskOnlyOnTheReliefItWasMadeOn()
    {
        QFETCH(bool, sameRelief);
        QImage gradient(64, 32, QImage::Format_ARGB32);
        for (int y = 0; y < gradient.height(); ++y)
            for (int x = 0; x < gradient.width(); ++x)
                gradient.setPixel(x, y, qRgb(x * 4, x * 4, 255 - y * 8));
        auto ps = makeState(64, 32, 1);
        ps->layer_height = 0.2f;
        ps->base_layer_height = 0.2f;
        ps->min_depth = 0.4f;
        ps->max_depth = 3.0f;
        ps->smoothing = 0;
        ps->image = &gradient;
        ps->luminanceDirty = true;
        MeshModel aside(ps, 1 << 20);
        // Has to be set before the update, as the key of the plain relief is taken while the
        // heights are computed. A key of 0 is the value for no relief, which is why it is ruled
        // out below.
        aside.keepPlainRelief = true;
        QVERIFY(aside.updateHeightsOnly());
        const quint64 key = aside.plainRelief;
        QVERIFY(key != 0);
        // Copied while the state has no spot fix, so these are the heights before any adjustment
        // of that kind.
        const std::vector<quint16> plain = aside.heights;
        const qint64 cells = qint64(aside.width) * aside.height;

        // A fix over the first 64 cells, two layers up, made for this grid.
        SpotFix fix;
        fix.id = 1;
        fix.delta = 2;
        // One bit per cell, 32 cells per word: two full words cover cells 0 to 63. The grid has 65
        // columns, so that is the bottom row except for its last cell.
        fix.pixels = {0xffffffffu, 0xffffffffu};
        fix.maskFirstWord = 0;
        // The cell count ties the mask to a grid size, here 65 * 33 = 2145. Zero is how a mask
        // that has to be computed again is marked.
        fix.pixelCount = cells;
        ps->spotFixes = {fix};

        MeshModel view(ps, 1 << 20);
        // The view works on the same picture and settings and reaches the same key, so key + 1 is
        // certain not to match.
        view.expectedPlainRelief = sameRelief ? key : key + 1;
        ps->geometryDirty = true;
        ps->luminanceDirty = true;
        QVERIFY(view.updateHeightsOnly());
        QCOMPARE(view.expectedPlainRelief, quint64(0)); // checked once
        QCOMPARE(view.plainRelief, key);
        if (sameRelief) {
            QCOMPARE(ps->spotFixes.front().pixelCount, cells);
            QVERIFY(view.heights != plain);
            // Outside the mask the heights must be exactly the plain ones, starting with cell 64,
            // the first one after the two words.
            for (qint64 i = 64; i < cells; ++i)
                QCOMPARE(view.heights[size_t(i)], plain[size_t(i)]);
        } else {
            // Not applied, and to be computed again on this relief.
            QCOMPARE(ps->spotFixes.front().pixelCount, qint64(0));
            QVERIFY(view.heights == plain);
        }
    }
};

// Supplies main with an application object and runs the slots. The class with Q_OBJECT sits in a
// source file, so the moc output has to be included after it.
QTEST_MAIN(TestMeshModel)
#include "tst_meshmodel.moc"
