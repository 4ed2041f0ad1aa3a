/*
 * Checks how grids of levels become triangle meshes, from cutting a grid into bands to the
 * finished solid. Most cases build a HeightMap or DualHeightMap, mesh it with MeshBuilder, and
 * pass the result to checkClosedSolid and checkInset. The volume measured on the mesh is then
 * compared with one that expectedVolume works out from the columns alone. Where exact vertices
 * matter, two routes to one mesh are compared with each other instead of with stored numbers.
 * Random input comes from fixed seeds, so a failing case fails again on the next run.
 */
#include "AllocationTracker.h"
#include "MeshChecker.h"

#include "tessel/Tessel.h"

#include "ColumnMesher.h"
#include "MonotoneTriangulation.h"

#include <QtTest>

#include <cstring>
#include <map>
#include <random>

namespace {

using meshcheck::checkInset;
using meshcheck::gridBounds;
using meshcheck::InsetReport;
using Rows = std::vector<std::vector<int>>;

// The values are given by position, so their order has to follow the members of Options;
// firstLayer goes into the last one. Its default of 0 stands for a first layer as thick as the
// others, which is also how levelHeight reads it.
MeshBuilder::Options defaultOptions(float firstLayer = 0.0f)
{
    return MeshBuilder::Options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, firstLayer};
}

// Height of level k above the ground. When first is above 0, the first layer has a thickness of
// its own: with layer 0.08 and first 0.16, level 3 lies at 0.16 + 2 * 0.08 = 0.32, where equal
// layers would put it at 0.24. Levels of 0 and below lie on the ground.
double levelHeight(long long k, double layer, double first)
{
    if (k <= 0)
        return 0.0;
    return first > 0.0 ? first + double(k - 1) * layer : double(k) * layer;
}

// The area a grid point owns: half a cell at the ends, a whole cell for a single point.
double pointSpan(std::size_t count, std::size_t i, double cell)
{
    if (count == 1)
        return cell;
    // Five points with a cell of 0.5 own 0.25, 0.5, 0.5, 0.5 and 0.25, in sum 2.0, which is the
    // distance from the first point to the last.
    return (i == 0 || i + 1 == count) ? cell / 2 : cell;
}

// Adds up footprint times thickness over the columns without looking at a mesh, so an error in the
// mesher cannot hide in the number it is compared with. Cells with a negative bottom or without
// thickness add nothing.
double expectedVolume(const DualHeightMap& band, double cx, double cy, double layer, double first, bool fillToGround)
{
    double volume = 0.0;
    for (std::size_t y = 0; y < band.height; ++y) {
        for (std::size_t x = 0; x < band.width; ++x) {
            const std::size_t i = y * band.width + x;
            const int z = band.zLevels[i], h = band.heightLevels[i];
            if (z < 0 || h <= 0)
                continue;
            // A column with z = 2 and h = 3 runs from level 2 to level 5. With layers of 0.08 and
            // no first layer that is 0.40 - 0.16 = 0.24, or the full 0.40 when it is filled to the
            // ground.
            const double thickness = levelHeight(z + h, layer, first) - levelHeight(fillToGround ? 0 : z, layer, first);
            volume += pointSpan(band.width, x, cx) * pointSpan(band.height, y, cy) * thickness;
        }
    }
    return volume;
}

// Both ends of the range can be drawn, so with maxLevel 3 about one cell in four is bare ground.
// The standard leaves the distribution's mapping to the library, so a seed repeats its map on one
// standard library but not on every one: tests must not count on single values.
Rows randomLevels(std::size_t w, std::size_t h, int maxLevel, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> level(0, maxLevel);
    Rows rows(h, std::vector<int>(w));
    for (auto& row : rows)
        for (int& v : row)
            v = level(rng);
    return rows;
}

// Takes the width first, while the result is indexed [y][x].
Rows filled(std::size_t w, std::size_t h, int level)
{
    return Rows(h, std::vector<int>(w, level));
}

// A band with bottoms and thicknesses of its own per cell, as plugins build them.
DualHeightMap randomBand(std::size_t w, std::size_t h, unsigned seed, int emptyOneIn)
{
    std::mt19937 rng(seed);
    DualHeightMap band(w, h);
    for (std::size_t i = 0; i < w * h; ++i) {
        // A skipped cell keeps the empty state the constructor gave it. emptyOneIn = 2 leaves
        // about half of the cells empty, 9 about a ninth, and 1 would leave no data at all; it
        // must not be 0, as it is the divisor.
        if (int(rng() % unsigned(emptyOneIn)) == 0)
            continue;
        // Bottoms of 0 to 4 with thicknesses of 1 to 4 let neighbours float past each other or
        // meet along a single edge. The bands of a HeightMap do not give this, since their columns
        // start at one common cut.
        band.zLevels[i] = int(rng() % 5);
        band.heightLevels[i] = 1 + int(rng() % 4);
    }
    // The loop wrote straight into the arrays, which leaves the stored count of data cells behind.
    band.recountDataCells();
    return band;
}

// One input of bandMeshesAreClosedSolids: the levels, the cuts and the options that may differ
// from the defaults. meshCases fills it by position and leaves off trailing members, so a new
// member belongs at the end, with a default value.
struct MeshCase
{
    const char* name;
    Rows levels;
    std::vector<int> splits;
    float firstLayer = 0.0f;
    bool fillToGround = false;
    bool merge = true;
};

// Built anew on each call. The data function names its rows from this list and the test then looks
// its case up by index in a second copy, so both calls have to give the same cases in the same
// order; the fixed seeds see to that.
std::vector<MeshCase> meshCases()
{
    Rows spike = filled(7, 7, 1);
    spike[3][3] = 6;
    Rows steps(4, std::vector<int>(10));
    // Each row reads 1 1 2 2 3 3 4 4 5 5, five treads of two points each.
    for (auto& row : steps)
        for (int x = 0; x < 10; ++x)
            row[std::size_t(x)] = 1 + x / 2;
    Rows checker(6, std::vector<int>(6)), checkerHoles(6, std::vector<int>(6));
    // Each cell differs from its direct neighbours, so no two neighbouring tops can merge. In
    // checkerHoles the zeros also leave the columns of 3 touching at their corners only.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) {
            checker[std::size_t(y)][std::size_t(x)] = (x + y) % 2 ? 2 : 1;
            checkerHoles[std::size_t(y)][std::size_t(x)] = (x + y) % 2 ? 3 : 0;
        }
    Rows ring = filled(5, 5, 2);
    ring[2][2] = 0; // a hole through the middle
    // Columns of 2 and 3 levels that meet only at the corner in the middle of the grid, so they
    // share a vertical line from the ground up to level 2.
    Rows diagonalPair = filled(2, 2, 0);
    diagonalPair[0][0] = 2;
    diagonalPair[1][1] = 3;
    // One long top along the first row; below it shorter tops of the same
    // level, lower and higher ones and a gap meet its edge, so its edge
    // carries the corners of many walls and tops.
    Rows longTop = {{3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
                    {3, 3, 1, 3, 5, 5, 3, 2, 0, 3, 3, 3, 4, 3},
                    {3, 1, 1, 3, 5, 3, 3, 2, 2, 3, 1, 3, 4, 3},
                    {3, 3, 3, 3, 3, 3, 1, 3, 3, 3, 3, 3, 3, 3}};
    // A terrace that steps sideways every row, with bays, forks and a hole:
    // runs of one level that overlap the row before by part of their length.
    Rows skewed = filled(16, 12, 1);
    // Row y has level 4 from x = y / 2 on, for 7 + y % 3 cells: row 0 covers 0 to 6, row 1 covers
    // 0 to 7, row 2 covers 1 to 9 and row 3 covers 1 to 7. The farthest end is 5 + 7 + 2 = 14 in
    // row 11, still inside the 16 columns.
    for (std::size_t y = 0; y < 12; ++y)
        for (std::size_t x = y / 2; x < std::min<std::size_t>(16, y / 2 + 7 + y % 3); ++x)
            skewed[y][x] = 4;
    // Breaks up the runs: a lower cell in row 5, a hole to the ground in row 6 and a cell at the
    // base level in row 3. Further down, row 9 grows by one cell, from x = 10 to x = 11.
    skewed[5][5] = 2;
    skewed[6][6] = 0;
    skewed[3][4] = 1;
    skewed[8][10] = 4;
    skewed[9][11] = 4;

    std::vector<MeshCase> cases;
    cases.push_back({"flat", filled(8, 6, 3), {}});
    cases.push_back({"single spike", spike, {}});
    cases.push_back({"steps", steps, {}});
    cases.push_back({"checkerboard", checker, {}});
    cases.push_back({"checkerboard with empty cells", checkerHoles, {}});
    cases.push_back({"diagonal pair", diagonalPair, {}});
    cases.push_back({"hole", ring, {}});
    cases.push_back({"long top meets shorter tops and walls", longTop, {}});
    cases.push_back({"long top meets shorter tops, split bands", longTop, {2, 4}});
    cases.push_back({"skewed terrace with bays", skewed, {}});
    cases.push_back({"skewed terrace, split bands, fill to ground", skewed, {2}, 0.0f, true});
    cases.push_back({"random", randomLevels(23, 17, 6, 1), {}});
    cases.push_back({"random with bare ground", randomLevels(19, 21, 3, 2), {}});
    // merge is the last member, so the two before it have to be spelled out with their default
    // values.
    cases.push_back({"random, one quad per cell", randomLevels(12, 9, 4, 3), {}, 0.0f, false, false});
    cases.push_back({"random, first layer", randomLevels(15, 11, 5, 4), {}, 0.24f});
    cases.push_back({"empty band", filled(6, 4, 0), {}});
    cases.push_back({"split bands", randomLevels(18, 14, 8, 5), {2, 5}});
    cases.push_back({"split bands, fill to ground", randomLevels(13, 12, 8, 6), {3, 6}, 0.0f, true});
    // The cut at 10 lies above the highest level drawn, 4, so the second band has no data and has
    // to give an empty mesh.
    cases.push_back({"split above every level", randomLevels(9, 9, 4, 7), {10}});
    // From here on come grids one point wide in one or both directions, where the single point
    // owns a whole cell instead of two halves.
    cases.push_back({"one row", {{1, 3, 3, 0, 2, 5, 5, 1}}, {}});
    cases.push_back({"one column", {{2}, {2}, {4}, {0}, {1}, {3}}, {}});
    cases.push_back({"one point", {{4}}, {}});
    cases.push_back({"large random (threads)", randomLevels(181, 157, 5, 8), {3}});
    return cases;
}

} // namespace

// Both types are used as columns of test data, which Qt stores through its meta-type system. The
// macro specialises a Qt template and therefore has to stay outside the namespace above.
Q_DECLARE_METATYPE(Rows)
Q_DECLARE_METATYPE(std::vector<int>)

class TestTesselMesh : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs these slots in the order of declaration. A slot whose name ends in _data is not
    // a test: it is called before the test whose name it extends, to fill the rows that test runs
    // over.
    void heightMapBands();
    void heightMapQueries();
    void dualHeightMapBasics();
    void meshAppendAndOffset();
    void optionsLayout();

    void bandMeshesAreClosedSolids_data();
    void bandMeshesAreClosedSolids();
    void ownBottomsAreClosedSolids_data();
    void ownBottomsAreClosedSolids();
    void edgeTouchingPiecesKeepTwoTrianglesAnEdge_data();
    void edgeTouchingPiecesKeepTwoTrianglesAnEdge();
    void diagonalContactsAreClosedByPosition_data();
    void diagonalContactsAreClosedByPosition();
    void framedReliefIsOneClosedSolid_data();
    void framedReliefIsOneClosedSolid();
    void framedSidesAreOneClosedSolid_data();
    void framedSidesAreOneClosedSolid();
    void mapBandsMeshAsTheirBands_data();
    void mapBandsMeshAsTheirBands();
    void reusedWorkMemoryGivesTheSameMeshes();
    void flatAreasMerge();
    void placement();
    void invalidInputFails();
    void triangleLimit();

    void borderFrames_data();
    void borderFrames();
    void borderRejectsEmptyShapes();

    void peakMemoryEstimateIsUpperBound_data();
    void peakMemoryEstimateIsUpperBound();

    void staircasePolygonsTriangulate_data();
    void staircasePolygonsTriangulate();
    void joinedFacesKeepTheSolid_data();
    void joinedFacesKeepTheSolid();
};

// Takes one small map through no cuts, cuts at 2 and 5, two equal cuts and no cuts again, and
// compares the band arrays cell by cell in row order.
void TestTesselMesh::heightMapBands()
{
    HeightMap map(Rows{{0, 1, 4}, {7, 3, -2}}, 0.1f);
    QCOMPARE(map.width(), std::size_t(3));
    QCOMPARE(map.height(), std::size_t(2));

    auto uncut = map.getAllDualHeightMaps();
    QCOMPARE(uncut.size(), std::size_t(1));
    // Both the 0 and the -2 come out as empty cells, with bottom -1 and thickness 0, which leaves
    // four of the six cells with data.
    QCOMPARE(uncut[0].zLevels, (std::vector<int>{-1, 0, 0, 0, 0, -1}));
    QCOMPARE(uncut[0].heightLevels, (std::vector<int>{0, 1, 4, 7, 3, 0}));
    QCOMPARE(uncut[0].dataCellCount, std::int64_t(4));

    // Added in falling order on purpose of the check below: splits() has to give them back sorted,
    // as the bands are numbered from the ground up.
    map.split(5);
    map.split(2);
    QCOMPARE(map.splits(), (std::vector<int>{2, 5}));
    auto bands = map.getAllDualHeightMaps();
    QCOMPARE(bands.size(), std::size_t(3));
    // Band 0: [0, 2], band 1: (2, 5], band 2: above 5.
    QCOMPARE(bands[0].heightLevels, (std::vector<int>{0, 1, 2, 2, 2, 0}));
    // The column of 7 is cut into 0 to 2, 2 to 5 and 5 to 7, so its thicknesses in the three bands
    // are 2, 3 and 2. The column of 3 has one level left in the middle band and none in the top
    // one.
    QCOMPARE(bands[1].zLevels, (std::vector<int>{-1, -1, 2, 2, 2, -1}));
    QCOMPARE(bands[1].heightLevels, (std::vector<int>{0, 0, 2, 3, 1, 0}));
    QCOMPARE(bands[2].zLevels, (std::vector<int>{-1, -1, -1, 5, -1, -1}));
    QCOMPARE(bands[2].heightLevels[3], 2);
    QCOMPARE(bands[2].dataCellCount, std::int64_t(1));
    QCOMPARE(map.getDualHeightMapForLayer(1).heightLevels, bands[1].heightLevels);
    // Layers outside the bands are not an error: 3, one past the last, has no data, and -1 still
    // gives a band as wide as the map.
    QCOMPARE(map.getDualHeightMapForLayer(3).dataCellCount, std::int64_t(0));
    QCOMPARE(map.getDualHeightMapForLayer(-1).width, std::size_t(3));

    // Equal cuts keep their (empty) band so bands still match cuts one to one.
    map.splitAll({4, 4});
    // Three bands and not five, because splitAll replaces the cuts at 2 and 5. The middle band
    // runs from 4 to 4 and so holds nothing.
    QCOMPARE(map.getAllDualHeightMaps().size(), std::size_t(3));
    QCOMPARE(map.getDualHeightMapForLayer(1).dataCellCount, std::int64_t(0));
    map.clearSplits();
    QCOMPARE(map.getAllDualHeightMaps().size(), std::size_t(1));

    // A copy keeps its own cuts.
    HeightMap copy = map;
    copy.split(1);
    QCOMPARE(copy.bandCount(), std::size_t(2));
    QCOMPARE(map.bandCount(), std::size_t(1));

    map.setVerticalWallsEnabled(false);
    QVERIFY(!map.getAllDualHeightMaps()[0].verticalWalls);
}

void TestTesselMesh::heightMapQueries()
{
    HeightMap map(Rows{{0, 1, 4}, {7, 3}}, 0.1f); // short row padded with 0
    QCOMPARE(map.width(), std::size_t(3));
    QCOMPARE(map.getTopLevel(0, 1), 7);
    QCOMPARE(map.getTopLevel(2, 1), 0);
    // x = -1 and x = 3 lie on either side of the three columns, and both read as bare ground.
    QCOMPARE(map.getTopLevel(-1, 0), 0);
    QCOMPARE(map.getTopLevel(3, 0), 0);
    QCOMPARE(map.cellCount(2, 0), 4);
    QCOMPARE(map.cellCount(0, 0), 0);
    QCOMPARE(map.getMaxLevel(), 7);

    // Keeps getMaxLevel open to subclasses: without a virtual function in HeightMap the override
    // below would not compile, and the call through the base reference has to reach it.
    struct Override : HeightMap
    {
        using HeightMap::HeightMap;
        int getMaxLevel() const override { return 42; }
    };
    Override derived(Rows{{1}}, 0.1f);
    const HeightMap& base = derived;
    QCOMPARE(base.getMaxLevel(), 42);

    // The list fills the grid row by row, so the first row is 1 2 and the second is 3 followed by
    // the padded 0.
    HeightMap flat(2, 2, {1, 2, 3}, 0.2f); // missing values read as 0
    QCOMPARE(flat.getTopLevel(1, 1), 0);
    QCOMPARE(flat.getTopLevel(0, 1), 3);
    QCOMPARE(flat.cellSizeMm(), 0.2f);
}

void TestTesselMesh::dualHeightMapBasics()
{
    DualHeightMap band(3, 2);
    QCOMPARE(band.zLevels.size(), std::size_t(6));
    QVERIFY(!band.hasData(0, 0));
    QCOMPARE(band.dataCellCount, std::int64_t(0));
    // Index 4 is y * width + x = 1 * 3 + 1, the cell at (1, 1). The direct write does not touch
    // dataCellCount, which is why the count is taken again further down.
    band.zLevels[4] = 0; // thickness 0 still counts as data
    QVERIFY(band.hasData(1, 1));
    QVERIFY(!band.hasData(3, 0));
    QVERIFY(!band.hasData(0, 2));
    QCOMPARE(band.recountDataCells(), std::int64_t(1));
    // A cell of thickness 0 makes no geometry.
    QVERIFY(MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generateMesh().isEmpty());
}

// Appends a triangle to a copy of itself and shifts the vertices of the untouched copy.
void TestTesselMesh::meshAppendAndOffset()
{
    libTessel::Mesh a;
    a.vertices = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1};
    a.indices = {0, 1, 2};
    libTessel::Mesh b = a;
    QVERIFY(a.append(b));
    QCOMPARE(a.getVertexCount(), std::size_t(6));
    // The appended indices 0, 1, 2 have to move up by the three vertices already there; without
    // that both triangles would use the first three vertices.
    QCOMPARE(a.indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
    QCOMPARE(a.getVertexStride(), 4);
    QVERIFY(!a.isEmpty());
    QVERIFY(libTessel::Mesh().isEmpty());

    // Only x, y and z move; the fourth float of each vertex stays 1. b was copied before the
    // append, so it still has three vertices.
    const auto shifted = b.getOffsetVertices(1.0f, -2.0f, 0.5f);
    QCOMPARE(shifted, (std::vector<float>{1, -2, 0.5f, 1, 2, -2, 0.5f, 1, 1, -1, 0.5f, 1}));
}

// Pins the byte layout of Options: flags from byte 0, a float at 8, a 64-bit count at 16 and the
// first layer's float at 40. Moving a member, or changing its size, shifts what follows and fails
// here. Code that depends on these offsets would otherwise read wrong values without a compile
// error.
void TestTesselMesh::optionsLayout()
{
    const MeshBuilder::Options options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, 0.2f};
    // The last float ends at byte 44, and the alignment of the 64-bit member rounds the size up to
    // 48.
    unsigned char bytes[48];
    std::memcpy(bytes, &options, sizeof(bytes));
    QCOMPARE(int(bytes[0]), 1);
    QCOMPARE(int(bytes[2]), 0);
    QCOMPARE(int(bytes[4]), 1);
    // memcpy reads the value without casting the byte array to another type, which the aliasing
    // and alignment rules would not allow.
    float f;
    std::memcpy(&f, bytes + 8, 4);
    QCOMPARE(f, 0.001f);
    std::int64_t count;
    std::memcpy(&count, bytes + 16, 8);
    QCOMPARE(count, std::int64_t(4));
    std::memcpy(&f, bytes + 40, 4);
    QCOMPARE(f, 0.2f);
}

void TestTesselMesh::bandMeshesAreClosedSolids_data()
{
    QTest::addColumn<int>("index");
    const auto cases = meshCases();
    for (std::size_t i = 0; i < cases.size(); ++i)
        QTest::newRow(cases[i].name) << int(i);
}

// Meshes each band of a case and asks three things of it: closed by position, vertices on the cell
// boundaries or within the inset of them, and the volume of its columns. The sum over the bands is
// then held against the uncut map, which would show a level lost or counted twice at a cut.
void TestTesselMesh::bandMeshesAreClosedSolids()
{
    QFETCH(int, index);
    const MeshCase c = meshCases()[std::size_t(index)];
    const float cell = 0.1f, layer = 0.08f;
    HeightMap map(c.levels, cell);
    map.splitAll(c.splits);
    MeshBuilder::Options options = defaultOptions(c.firstLayer);
    options.fillToGround = c.fillToGround;
    options.mergeFlatAreas = c.merge;
    options.mergeWalls = c.merge;

    const auto bands = map.getAllDualHeightMaps();
    // One band more than there are cuts, with empty bands counted as well.
    QCOMPARE(bands.size(), c.splits.size() + 1);
    double total = 0.0;
    double insetTolerance = 0.0;
    for (std::size_t j = 0; j < bands.size(); ++j) {
        const libTessel::Mesh mesh = MeshBuilder(bands[j], 0.0f, 0.0f, cell, cell, layer, options).generateMesh();
        const MeshReport report = checkClosedSolid(mesh);
        QVERIFY2(report.ok(), qPrintable(QStringLiteral("band %1: ").arg(j) + report.problems.join("; ")));
        const InsetReport inset =
            checkInset(mesh, gridBounds(bands[j].width, 0.0, cell), gridBounds(bands[j].height, 0.0, cell));
        QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
        // Each band may lose or gain a little where pieces are moved apart, so the allowance for
        // the sum has to grow along with the sum.
        insetTolerance += inset.volumeTolerance;
        const double expected = expectedVolume(bands[j], cell, cell, layer, c.firstLayer, c.fillToGround);
        // The first part allows for float rounding. It is relative for volumes above 1 and an
        // absolute 1e-4 below that, so small solids are not held to a bound finer than their
        // coordinates. The second part is what moving vertices apart can cost.
        QVERIFY2(std::abs(report.volume - expected) <= 1e-4 * std::max(1.0, expected) + inset.volumeTolerance,
                 qPrintable(QStringLiteral("band %1: volume %2, expected %3").arg(j).arg(report.volume).arg(expected)));
        // The volume check would accept a thin stray solid in an empty band, or nothing at all for
        // a very small one; this compares emptiness itself.
        QCOMPARE(mesh.isEmpty(), bands[j].dataCellCount == 0);
        total += report.volume;
    }
    // The bands stack up to the whole model (columns reaching the ground overlap).
    if (!c.fillToGround) {
        const DualHeightMap whole = HeightMap(c.levels, cell).getAllDualHeightMaps()[0];
        const double expected = expectedVolume(whole, cell, cell, layer, c.firstLayer, false);
        QVERIFY(std::abs(total - expected) <= 1e-4 * std::max(1.0, expected) + insetTolerance);
    }
}

void TestTesselMesh::ownBottomsAreClosedSolids_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("emptyOneIn");
    QTest::newRow("dense 12x10") << 12 << 10 << 11u << 9;
    QTest::newRow("sparse 15x13") << 15 << 13 << 12u << 2;
    QTest::newRow("half empty 20x7") << 20 << 7 << 13u << 3;
    QTest::newRow("one row") << 17 << 1 << 14u << 4;
    QTest::newRow("large (threads)") << 150 << 140 << 15u << 5;
}

void TestTesselMesh::ownBottomsAreClosedSolids()
{
    // Pieces at their own heights, touching along edges and corners, as
    // nested and flattened layers are: still two triangles an edge.
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(unsigned, seed);
    QFETCH(int, emptyOneIn);
    const DualHeightMap band = randomBand(std::size_t(width), std::size_t(height), seed, emptyOneIn);
    // The cells are 0.2 by 0.1 and the first layer is twice as thick as the rest, so swapped axes
    // or a first layer treated like the others would show up in the volume.
    const libTessel::Mesh mesh = MeshBuilder(band, 0, 0, 0.2f, 0.1f, 0.1f, defaultOptions(0.2f)).generateMesh();
    const MeshReport report = checkClosedSolid(mesh);
    QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
    const InsetReport inset = checkInset(mesh, gridBounds(band.width, 0.0, 0.2), gridBounds(band.height, 0.0, 0.1));
    QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
    const double expected = expectedVolume(band, 0.2, 0.1, 0.1, 0.2, false);
    QVERIFY2(std::abs(report.volume - expected) <= 1e-4 * std::max(1.0, expected) + inset.volumeTolerance,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));
}

void TestTesselMesh::edgeTouchingPiecesKeepTwoTrianglesAnEdge_data()
{
    // Two pieces that touch only along one edge, joined by other pieces
    // around both of its ends. Cells (bottom, thickness), row by row; -1 = empty.
    QTest::addColumn<int>("width");
    // Two numbers per cell. In the vertical case the columns (0, 0) and (1, 1) span levels 0 to 3,
    // while (1, 0) spans 0 to 1 and (0, 1) spans 2 to 3; only between levels 1 and 2 do the first
    // two meet along a bare edge. In the horizontal case the middle row has a piece from 0 to 2
    // beside one from 2 to 4, which meet in a line at level 2.
    QTest::addColumn<QList<int>>("cells");
    // A vertical edge: the diagonal pair is joined below by one neighbour
    // and above by the other.
    QTest::newRow("vertical edge") << 2 << QList<int>{0, 3, 0, 1, /**/ 2, 1, 0, 3};
    // A horizontal edge: a low piece and a high one beside it, stepping up
    // at one level, joined at both ends of the shared edge by tall columns.
    QTest::newRow("horizontal edge") << 2 << QList<int>{0, 4, 0, 4, /**/ 0, 2, 2, 2, /**/ 0, 4, 0, 4};
    // The same along a longer edge and with the step merged into large faces.
    QTest::newRow("long horizontal edge")
        << 3 << QList<int>{0, 4, 0, 4, 0, 4, /**/ 0, 2, 0, 2, 2, 2, /**/ 0, 2, 0, 2, 2, 2, /**/ 0, 4, 0, 4, 0, 4};
}

void TestTesselMesh::edgeTouchingPiecesKeepTwoTrianglesAnEdge()
{
    QFETCH(int, width);
    QFETCH(QList<int>, cells);
    // With two numbers a cell, 12 values at width 2 are 6 cells and so 3 rows.
    const std::size_t w = std::size_t(width), h = std::size_t(cells.size() / 2) / w;
    DualHeightMap band(w, h);
    for (std::size_t i = 0; i < w * h; ++i) {
        band.zLevels[i] = cells[int(2 * i)];
        band.heightLevels[i] = cells[int(2 * i + 1)];
    }
    band.recountDataCells();
    // Merged and per-cell faces have to keep the pieces apart alike, so each shape is meshed both
    // ways.
    for (bool merge : {true, false}) {
        MeshBuilder::Options options = defaultOptions();
        options.mergeFlatAreas = options.mergeWalls = merge;
        const libTessel::Mesh mesh = MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.1f, options).generateMesh();
        const MeshReport report = checkClosedSolid(mesh);
        QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
        const InsetReport inset = checkInset(mesh, gridBounds(band.width, 0.0, 0.1), gridBounds(band.height, 0.0, 0.1));
        QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
        const double expected = expectedVolume(band, 0.1, 0.1, 0.1, 0.0, false);
        // These solids are tiny: the vertical case has columns of 0.05 by 0.05 and 8 layers of 0.1
        // in all, a volume of 0.002. A bound of 1e-4 would be five percent of that, hence the
        // tighter one.
        QVERIFY2(std::abs(report.volume - expected) <= 1e-6 + inset.volumeTolerance,
                 qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));
    }
}

void TestTesselMesh::diagonalContactsAreClosedByPosition_data()
{
    // Columns of one band that touch only at a corner: by index the pieces
    // are apart, but an STL reader matches vertices by position, so the
    // shared vertical edge would join four triangles unless the pieces are
    // moved apart there.
    QTest::addColumn<Rows>("levels");
    QTest::addColumn<std::vector<int>>("splits");
    QTest::addColumn<float>("frame");
    QTest::addColumn<int>("minMoved"); // vertices that must have moved apart

    Rows checker(8, std::vector<int>(8)), lowChecker(7, std::vector<int>(9));
    for (std::size_t y = 0; y < checker.size(); ++y)
        for (std::size_t x = 0; x < checker[y].size(); ++x)
            checker[y][x] = (x + y) % 2 ? 4 : 0;
    for (std::size_t y = 0; y < lowChecker.size(); ++y)
        for (std::size_t x = 0; x < lowChecker[y].size(); ++x)
            lowChecker[y][x] = (x + y) % 2 ? 3 : 1;
    // One corner contact far from the grid's border: both columns reach from the ground to level
    // 3, and around them is bare ground.
    Rows pair = filled(4, 4, 0);
    pair[1][1] = 3;
    pair[2][2] = 3;
    // The columns of 5 and 6 share an edge from level 2 to level 5; below that the terrace joins
    // them.
    Rows terrace = filled(8, 8, 2); // a saddle above a terrace
    terrace[3][3] = 5;
    terrace[4][4] = 6;
    // The map is 6 wide and 5 deep, so [3][5] lies on the last column and [4][4] on the last row.
    // The pair [0][1] and [1][0] does the same on the first row and column.
    Rows border = filled(6, 5, 1); // a saddle on the last row and column
    border[3][5] = 4;
    border[4][4] = 4;
    border[0][1] = 3;
    border[1][0] = 3;
    Rows split = filled(7, 7, 3); // a saddle cut through by a band split
    split[2][2] = 7;
    split[3][3] = 7;
    split[4][3] = 5;
    split[5][4] = 5;
    Rows staircase = filled(6, 6, 0); // a diagonal of corner contacts
    for (std::size_t i = 0; i < 6; ++i)
        staircase[i][i] = int(i) + 1;

    // The least count is corners times ends of the shared edge times sides. An 8 by 8 checkerboard
    // has 7 * 7 = 49 inner corners, each shared edge has a lower and an upper end, and each end is
    // needed once per piece: 49 * 2 * 2 = 196.
    QTest::newRow("checkerboard") << checker << std::vector<int>{} << 0.0f << 49 * 2 * 2;
    // Nine by seven points have 8 * 6 = 48 inner corners. The base of level 1 joins the columns at
    // the lower end, so only the upper end counts, once for each side.
    QTest::newRow("checkerboard over a base") << lowChecker << std::vector<int>{} << 0.0f << 48 * 2;
    QTest::newRow("isolated diagonal pair") << pair << std::vector<int>{} << 0.0f << 2 * 2;
    QTest::newRow("saddle inside a terrace") << terrace << std::vector<int>{} << 0.0f << 2;
    QTest::newRow("saddles at the border") << border << std::vector<int>{} << 0.0f << 2 * 2;
    QTest::newRow("saddles at the border, framed") << border << std::vector<int>{} << 0.3f << 2 * 2;
    QTest::newRow("saddle at a band split") << split << std::vector<int>{5} << 0.0f << 4 * 2;
    // The cuts fall on levels the map really has: 3 is the floor and 7 the highest top, so the
    // last band is empty.
    QTest::newRow("saddle on a band split") << split << std::vector<int>{3, 7} << 0.0f << 4 * 2;
    // Six columns along the diagonal touch at five corners.
    QTest::newRow("diagonal staircase") << staircase << std::vector<int>{2} << 0.0f << 5 * 2;
}

// Meshes the bands of a map whose columns meet at corners, and asks for more than a closed solid:
// at least minMoved vertices must have left the cell boundaries, and the gap this opens must stay
// small against a cell.
void TestTesselMesh::diagonalContactsAreClosedByPosition()
{
    QFETCH(Rows, levels);
    QFETCH(std::vector<int>, splits);
    QFETCH(float, frame);
    QFETCH(int, minMoved);
    const float cell = 0.1f, layer = 0.08f, first = 0.16f;
    HeightMap map(levels, cell);
    map.splitAll(splits);
    const auto bands = map.getAllDualHeightMaps();
    const float frameTop = 0.4f;
    std::size_t moved = 0;
    for (bool merge : {true, false}) {
        // Starts again for each merge setting, so both have to reach minMoved without help from
        // the other.
        moved = 0;
        for (std::size_t j = 0; j < bands.size(); ++j) {
            MeshBuilder::Options options = defaultOptions(first);
            options.mergeFlatAreas = options.mergeWalls = merge;
            MeshBuilder builder(bands[j], 0.0f, 0.0f, cell, cell, layer, options);
            // Band j starts at the cut before it, so splits has to be in rising order here. Only
            // the lowest band gets a frame; the width of 0 passed for the others means none.
            const double frameBottom = j == 0 ? 0.0 : levelHeight(splits[j - 1], layer, first);
            builder.setFrame(j == 0 ? frame : 0.0f, float(frameBottom), frameTop);
            const libTessel::Mesh mesh = builder.generateMesh();
            const MeshReport report = checkClosedSolid(mesh);
            QVERIFY2(report.ok(), qPrintable(QStringLiteral("band %1: ").arg(j) + report.problems.join("; ")));
            const bool framed = j == 0 && frame > 0.0f;
            // The outer frame cells belong to the bounds only when a frame was built. Leaving them
            // out would report the frame's outer vertices as too far from the cell boundaries.
            const InsetReport inset = checkInset(mesh, gridBounds(bands[j].width, 0.0, cell, framed ? frame : 0.0),
                                                 gridBounds(bands[j].height, 0.0, cell, framed ? frame : 0.0));
            QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
            moved += inset.moved;
            double expected = expectedVolume(bands[j], cell, cell, layer, first, false);
            if (framed) {
                // The relief reaches from the first point to the last, n - 1 cells, and the frame
                // is the ring around it. The framed border case is 0.5 by 0.4 with a frame of 0.3,
                // so the ring covers 1.1 * 1.0 - 0.5 * 0.4 = 0.9, and at a height of 0.4 it adds
                // 0.36.
                const double w = double(bands[j].width - 1) * cell, h = double(bands[j].height - 1) * cell;
                expected += ((w + 2 * frame) * (h + 2 * frame) - w * h) * frameTop;
            }
            QVERIFY2(std::abs(report.volume - expected) <= 1e-6 * std::max(1.0, expected) + inset.volumeTolerance,
                     qPrintable(QStringLiteral("band %1: volume %2, expected %3, tolerance %4")
                                    .arg(j)
                                    .arg(report.volume)
                                    .arg(expected)
                                    .arg(inset.volumeTolerance)));
            // The cut between the pieces is narrow: the volume moves by far
            // less than one cell column.
            QVERIFY(inset.volumeTolerance < 0.1 * cell * cell * layer * std::max<double>(1.0, double(inset.moved)));
        }
        // A lower bound and not an exact count: merged faces and single quads may use different
        // numbers of vertices at one place.
        QVERIFY2(moved >= std::size_t(minMoved), qPrintable(QStringLiteral("%1 vertices moved").arg(moved)));
    }
}

void TestTesselMesh::framedReliefIsOneClosedSolid_data()
{
    QTest::addColumn<Rows>("levels");
    QTest::addColumn<float>("frameTop"); // mm
    Rows edges = randomLevels(14, 11, 9, 31);
    edges[0][0] = 0; // bare ground beside the frame
    // Levels go up to 5, at most 0.16 + 4 * 0.08 = 0.48 high in the test, well below the frame's
    // top of 1.0.
    QTest::newRow("frame above the relief") << randomLevels(12, 9, 5, 30) << 1.0f;
    // The test's levels lie at 0.16, 0.24, 0.32, 0.40 and so on, so a frame top of 0.37 meets the
    // outer columns between two of them.
    QTest::newRow("frame between levels") << edges << 0.37f; // not a level height
    // The frame ends at 0.16, the top of level 1, while the relief rises to 0.16 + 8 * 0.08 =
    // 0.80.
    QTest::newRow("frame below the relief") << filled(6, 5, 9) << 0.16f;
    QTest::newRow("frame around bare ground") << filled(5, 4, 0) << 0.5f;
    QTest::newRow("one point") << Rows{{3}} << 0.2f;
    QTest::newRow("large (threads)") << randomLevels(190, 170, 12, 32) << 0.6f;
}

void TestTesselMesh::framedReliefIsOneClosedSolid()
{
    // Relief and frame as one solid: no faces of two shells against each
    // other where the outer columns meet the frame, closed by position.
    QFETCH(Rows, levels);
    QFETCH(float, frameTop);
    const float cell = 0.1f, layer = 0.08f, first = 0.16f, width = 1.5f;
    const DualHeightMap band = HeightMap(levels, cell).getAllDualHeightMaps()[0];
    MeshBuilder builder(band, 2.0f, -1.0f, cell, cell, layer, defaultOptions(first));
    builder.setFrame(width, 0.0f, frameTop);
    const libTessel::Mesh mesh = builder.generateMesh();
    const MeshReport report = checkClosedSolid(mesh);
    QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
    const InsetReport inset =
        checkInset(mesh, gridBounds(band.width, 2.0, cell, width), gridBounds(band.height, -1.0, cell, width));
    QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
    // Without a frame argument the bounds give the relief's own outline, from which both the
    // ring's area and its reach are measured.
    const std::vector<double> xs = gridBounds(band.width, 2.0, cell), ys = gridBounds(band.height, -1.0, cell);
    const double w = xs.back() - xs.front(), h = ys.back() - ys.front();
    // The outer rectangle less the relief's, times the frame's height, comes on top of the
    // columns. The one-point case owns a whole cell of 0.1 by 0.1, so its ring is 3.1 * 3.1 - 0.01
    // = 9.6, and with a top of 0.2 it adds 1.92.
    const double expected =
        expectedVolume(band, cell, cell, layer, first, false) + ((w + 2 * width) * (h + 2 * width) - w * h) * frameTop;
    QVERIFY2(std::abs(report.volume - expected) <= 1e-6 * expected + inset.volumeTolerance,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));

    // The frame's footprint is the ring around the relief's.
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f}, top = 0.0f;
    for (std::size_t v = 0; v < mesh.getVertexCount(); ++v) {
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], mesh.vertices[v * 4 + std::size_t(a)]);
            hi[a] = std::max(hi[a], mesh.vertices[v * 4 + std::size_t(a)]);
        }
        top = std::max(top, mesh.vertices[v * 4 + 2]);
    }
    QCOMPARE(lo[0], float(xs.front() - width));
    QCOMPARE(hi[0], float(xs.back() + width));
    QCOMPARE(lo[1], float(ys.front() - width));
    QCOMPARE(hi[1], float(ys.back() + width));
    // Not an equality, because the relief may stand higher than the frame.
    QVERIFY(top >= frameTop);

    // Without a frame (or with an empty one) the band meshes as before.
    MeshBuilder plain(band, 2.0f, -1.0f, cell, cell, layer, defaultOptions(first));
    // Bottom and top are both 0.5, a frame without height. It must leave the same triangles as a
    // builder that was given no frame, although its width is not 0.
    plain.setFrame(width, 0.5f, 0.5f);
    QCOMPARE(plain.generateMesh().indices, MeshBuilder(band, 2.0f, -1.0f, cell, cell, layer, defaultOptions(first)).generateMesh().indices);
}

void TestTesselMesh::framedSidesAreOneClosedSolid_data()
{
    QTest::addColumn<int>("sides");
    // Runs through the sets of the four side bits except the empty one; 15 is the whole ring.
    for (int sides = 1; sides <= 15; ++sides)
        QTest::addRow("sides %d", sides) << sides;
}

void TestTesselMesh::framedSidesAreOneClosedSolid()
{
    // A frame on some sides only is joined to the relief like a whole one:
    // one closed solid by position, with exactly the chosen sides' volume.
    QFETCH(int, sides);
    const float cell = 0.1f, layer = 0.08f, first = 0.16f, width = 1.5f, frameTop = 0.37f;
    Rows levels = randomLevels(14, 11, 9, 33);
    levels[0][0] = 0; // bare ground beside the frame
    const DualHeightMap band = HeightMap(levels, cell).getAllDualHeightMaps()[0];
    MeshBuilder builder(band, 2.0f, -1.0f, cell, cell, layer, defaultOptions(first));
    builder.setFrame(width, 0.0f, frameTop, std::uint8_t(sides));
    const libTessel::Mesh mesh = builder.generateMesh();
    const MeshReport report = checkClosedSolid(mesh);
    QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
    // Frame and relief share faces where they meet. Two shells laid against each other could each
    // be closed and still pass the check above, but would count as two components.
    QCOMPARE(report.components, std::size_t(1));
    const InsetReport inset =
        checkInset(mesh, gridBounds(band.width, 2.0, cell, width), gridBounds(band.height, -1.0, cell, width));
    QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));

    const std::vector<double> xs = gridBounds(band.width, 2.0, cell), ys = gridBounds(band.height, -1.0, cell);
    const double w = xs.back() - xs.front(), h = ys.back() - ys.front();
    // Going by the reach checked below, bit 1 is the side at low y, 2 at high x, 4 at high y and 8
    // at low x.
    const bool south = sides & 1, east = sides & 2, north = sides & 4, west = sides & 8;
    double area = (south + north) * w * width + (east + west) * h * width;
    // A corner block is built once when either side next to it is there. For sides = 1 that makes
    // the south strip of w * 1.5 and two corners, 2 * 1.5 * 1.5 = 4.5.
    area += width * width * ((south || west) + (south || east) + (north || west) + (north || east));
    const double expected = expectedVolume(band, cell, cell, layer, first, false) + area * frameTop;
    QVERIFY2(std::abs(report.volume - expected) <= 1e-6 * expected + inset.volumeTolerance,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));

    // Every side reaches out only where it is built.
    float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
    for (std::size_t v = 0; v < mesh.getVertexCount(); ++v) {
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], mesh.vertices[v * 4 + std::size_t(a)]);
            hi[a] = std::max(hi[a], mesh.vertices[v * 4 + std::size_t(a)]);
        }
    }
    // South or north alone also reaches past the relief in x, through its corner blocks; only east
    // alone leaves low x untouched. Half the frame's width as the threshold keeps a vertex moved
    // by the small inset from counting as a side.
    QCOMPARE(lo[0] < float(xs.front()) - 0.5f * width, west || south || north);
    QCOMPARE(hi[0] > float(xs.back()) + 0.5f * width, east || south || north);
    QCOMPARE(lo[1] < float(ys.front()) - 0.5f * width, south || east || west);
    QCOMPARE(hi[1] > float(ys.back()) + 0.5f * width, north || east || west);
}

void TestTesselMesh::mapBandsMeshAsTheirBands_data()
{
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("threads");
    QTest::addColumn<bool>("toGround");
    QTest::newRow("plain") << false << false << false;
    QTest::newRow("framed") << true << false << false;
    QTest::newRow("framed, threads") << true << true << false;
    QTest::newRow("framed, threads, filled to the ground") << true << true << true;
}

void TestTesselMesh::mapBandsMeshAsTheirBands()
{
    // A builder of a map's band meshes exactly what a builder of that band
    // as a DualHeightMap does; a layer the map lacks is an empty band.
    QFETCH(bool, framed);
    QFETCH(bool, threads);
    QFETCH(bool, toGround);
    const std::size_t w = threads ? 700 : 23, h = threads ? 420 : 17;
    Rows rows = randomLevels(w, h, 12, 41);
    rows[0][0] = -3; // below the ground
    auto map = std::make_shared<HeightMap>(rows, 0.1f);
    // Makes five bands: one that ends at the ground and is empty, 0 to 4, an empty one from 4 to
    // 4, 4 to 9, and above 9.
    map->splitAll({0, 4, 4, 9}); // a cut at the ground and an empty band
    const float first = 0.2f;
    MeshBuilder::Options options = defaultOptions(first);
    options.fillToGround = toGround ? 1 : 0;
    // Runs from -1 to 5 here, so the layer before the first band and the one after the last are
    // meshed as well.
    for (int layer = -1; layer <= int(map->bandCount()); ++layer) {
        const DualHeightMap band = map->getDualHeightMapForLayer(layer);
        MeshBuilder fromBand(band, 0.5f, -2.0f, 0.1f, 0.1f, 0.08f, options);
        MeshBuilder fromMap(map, layer, 0.5f, -2.0f, 0.1f, 0.1f, 0.08f, options);
        if (framed) {
            // The side value 11 is 1 + 2 + 8, a frame without its north side. With a first layer
            // of 0.2, its heights 0.2 and 0.52 are those of levels 1 and 5.
            fromBand.setFrame(0.7f, 0.2f, 0.52f, 11);
            fromMap.setFrame(0.7f, 0.2f, 0.52f, 11);
        }
        QCOMPARE(fromMap.bandWidth(), band.width);
        QCOMPARE(fromMap.bandHeight(), band.height);
        const libTessel::Mesh expected = fromBand.generateMesh();
        const libTessel::Mesh mesh = fromMap.generateMesh();
        // Compared exactly, floats and order included: the two ways of reading a band may not
        // differ even in how the vertices are numbered.
        QCOMPARE(mesh.vertices, expected.vertices);
        QCOMPARE(mesh.indices, expected.indices);
        QCOMPARE(fromMap.band().zLevels, band.zLevels);
        QCOMPARE(fromMap.band().heightLevels, band.heightLevels);
        QCOMPARE(fromMap.band().dataCellCount, band.dataCellCount);
    }
    // A copy of the map shares its levels but keeps cuts of its own.
    HeightMap copy(*map);
    // Taking the cuts off the copy must leave the five bands of the original alone, while the
    // levels still compare equal.
    copy.clearSplits();
    QCOMPARE(map->bandCount(), std::size_t(5));
    QCOMPARE(copy.bandCount(), std::size_t(1));
    QCOMPARE(copy.levels(), map->levels());
}

void TestTesselMesh::reusedWorkMemoryGivesTheSameMeshes()
{
    // Large bands (work arrays above the size that is kept) meshed one after
    // another while memory is reused: arrays handed on from one band hold
    // its values, which must never show in the next band's mesh.
    const std::size_t w = 1500, h = 1450;
    Rows rows(h, std::vector<int>(w, 0));
    // Blocks of 97 by 61 points take levels 0 to 6, and about one point in 211 stands 9 higher, so
    // tops reach 15 and each of the three bands has data.
    for (std::size_t y = 0; y < h; ++y)
        for (std::size_t x = 0; x < w; ++x)
            rows[y][x] = int((x / 97 + y / 61) % 7) + ((x * 7 + y * 3) % 211 == 0 ? 9 : 0);
    auto map = std::make_shared<HeightMap>(rows, 0.1f);
    map->splitAll({3, 5});
    // Meshed before the reuse object below exists, as the yardstick for the first pass.
    std::vector<libTessel::Mesh> fresh;
    for (int layer = 0; layer < 3; ++layer)
        fresh.push_back(MeshBuilder(map, layer, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generateMesh());
    {
        // Lives through both passes, so the six meshes are built one after another within its
        // scope.
        const MeshBuilder::ReuseWorkMemory reuse;
        for (int pass = 0; pass < 2; ++pass) {
            // The band above level 5 has data in the fewest cells and goes first, so the much
            // fuller bottom band comes right after it.
            for (int layer : {2, 0, 1}) {
                MeshBuilder builder(map, layer, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions());
                if (pass == 1)
                    builder.setFrame(0.5f, 0.0f, 0.08f * float(layer + 1)); // a field of another size
                const libTessel::Mesh mesh = builder.generateMesh();
                QVERIFY(!mesh.isEmpty());
                // The first pass has fresh meshes to match number for number. The frame of the
                // second pass changes the shape, so there only the closed solid can be asked for.
                if (pass == 0) {
                    QCOMPARE(mesh.vertices, fresh[std::size_t(layer)].vertices);
                    QCOMPARE(mesh.indices, fresh[std::size_t(layer)].indices);
                } else {
                    const MeshReport report = checkClosedSolid(mesh);
                    QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
                }
            }
        }
    }
}

void TestTesselMesh::flatAreasMerge()
{
    // A flat band is one box: two triangles a face.
    const DualHeightMap flat = HeightMap(filled(40, 30, 5), 0.1f).getAllDualHeightMaps()[0];
    MeshBuilder::Options single = defaultOptions();
    // One thread, because the seams between stripes would add to the exact count of 12 expected
    // here: six faces of two triangles.
    single.multiThreaded = 0;
    QCOMPARE(MeshBuilder(flat, 0, 0, 0.1f, 0.1f, 0.08f, single).generateMesh().getTriangleCount(), std::size_t(12));

    // Threads cut the work into stripes, which costs a few seams but stays
    // far below two triangles per cell.
    const DualHeightMap large = HeightMap(filled(300, 200, 5), 0.1f).getAllDualHeightMaps()[0];
    const libTessel::Mesh threaded = MeshBuilder(large, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generateMesh();
    QVERIFY(checkClosedSolid(threaded).ok());
    // One quad per cell would take 300 * 200 * 2 * 2 = 240000 triangles for tops and bottoms
    // alone, so 4000 leaves room for seams but not for areas left unmerged.
    QVERIFY2(threaded.getTriangleCount() < 4000, qPrintable(QString::number(threaded.getTriangleCount())));

    // Two terraces side by side: each top stays one rectangle.
    Rows terraces = filled(20, 10, 2);
    for (auto& row : terraces)
        std::fill(row.begin() + 10, row.end(), 4);
    const libTessel::Mesh two =
        MeshBuilder(HeightMap(terraces, 0.1f).getAllDualHeightMaps()[0], 0, 0, 0.1f, 0.1f, 0.08f, single).generateMesh();
    QVERIFY(checkClosedSolid(two).ok());
    // 24 is the count of two separate boxes; joined side by side the terraces must not need more.
    QVERIFY2(two.getTriangleCount() <= 24, qPrintable(QString::number(two.getTriangleCount())));

    // Without merging every cell top is its own quad.
    MeshBuilder::Options unmerged = single;
    unmerged.mergeFlatAreas = 0;
    unmerged.mergeWalls = 0;
    const libTessel::Mesh perCell = MeshBuilder(flat, 0, 0, 0.1f, 0.1f, 0.08f, unmerged).generateMesh();
    QVERIFY(checkClosedSolid(perCell).ok());
    // 40 * 30 cells with a top and a bottom quad of two triangles each make 4800. The side walls
    // come on top, hence a lower bound.
    QVERIFY(perCell.getTriangleCount() >= 2 * 40 * 30 * 2);
}

void TestTesselMesh::placement()
{
    // Points at x = 1 + 0.5 i, y = 2 + 0.25 j: the footprint spans the points exactly.
    const DualHeightMap band = HeightMap(filled(5, 3, 2), 0.5f).getAllDualHeightMaps()[0];
    // The y cell of 0.25 differs from the 0.5 the map was made with; the y range checked below, 2
    // to 2 + 2 * 0.25 = 2.5, shows that the builder's own sizes count.
    const libTessel::Mesh mesh = MeshBuilder(band, 1.0f, 2.0f, 0.5f, 0.25f, 0.1f, defaultOptions(0.3f)).generateMesh();
    float lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (std::size_t v = 0; v < mesh.getVertexCount(); ++v) {
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], mesh.vertices[v * 4 + std::size_t(a)]);
            hi[a] = std::max(hi[a], mesh.vertices[v * 4 + std::size_t(a)]);
        }
        QCOMPARE(mesh.vertices[v * 4 + 3], 1.0f);
    }
    QCOMPARE(lo[0], 1.0f);
    QCOMPARE(hi[0], 3.0f);
    QCOMPARE(lo[1], 2.0f);
    QCOMPARE(hi[1], 2.5f);
    QCOMPARE(lo[2], 0.0f);
    QVERIFY(qFuzzyCompare(hi[2], 0.4f)); // first layer 0.3 + one layer 0.1
}

// Separates three outcomes: input that fails, input that fails with a message, and an empty band,
// which succeeds with an empty mesh.
void TestTesselMesh::invalidInputFails()
{
    const DualHeightMap band = HeightMap(filled(4, 4, 2), 0.1f).getAllDualHeightMaps()[0];
    QVERIFY(!MeshBuilder(band, 0, 0, 0.0f, 0.1f, 0.08f, defaultOptions()).generateNewMesh());
    QVERIFY(!MeshBuilder(band, 0, 0, 0.1f, 0.1f, -1.0f, defaultOptions()).generateNewMesh());
    // generateMesh returns a mesh by value and has no null result to look for, so an empty mesh is
    // the sign here.
    QVERIFY(MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.0f, defaultOptions()).generateMesh().isEmpty());

    DualHeightMap broken = band;
    // The band still says 4 by 4 but now has 3 of the 16 bottoms; reading on by width and height
    // would run past the end of the array.
    broken.zLevels.resize(3);
    QString error;
    libTessel::Mesh mesh;
    QVERIFY(!MeshBuilder(broken, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generate(mesh, &error));
    QVERIFY(!error.isEmpty());

    DualHeightMap tall(1, 1);
    tall.zLevels[0] = 0;
    // A single column of 2^30 = 1073741824 levels has to be refused even though the grid is only
    // one cell.
    tall.heightLevels[0] = 1 << 30;
    QVERIFY(!MeshBuilder(tall, 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generateNewMesh());

    // An empty band is not a failure: an empty mesh.
    const auto empty = MeshBuilder(DualHeightMap(3, 3), 0, 0, 0.1f, 0.1f, 0.08f, defaultOptions()).generateNewMesh();
    QVERIFY(empty && empty->isEmpty());
}

void TestTesselMesh::triangleLimit()
{
    const DualHeightMap band = HeightMap(randomLevels(10, 10, 5, 9), 0.1f).getAllDualHeightMaps()[0];
    MeshBuilder::Options options = defaultOptions();
    // Even a single box takes 12 triangles, so a limit of 10 cannot be met by any band with data.
    options.maxTriangles = 10;
    QString error;
    libTessel::Mesh mesh;
    QVERIFY(!MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.08f, options).generate(mesh, &error));
    // A refused mesh must come back empty, not with the triangles made up to the limit.
    QVERIFY(mesh.isEmpty());
    QVERIFY(error.contains("limit"));
    options.maxTriangles = 100000;
    QVERIFY(MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.08f, options).generate(mesh, &error));
}

void TestTesselMesh::borderFrames_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("slice");
    for (int mask = 1; mask <= 15; ++mask) {
        QTest::addRow("mask %d", mask) << mask << false;
        QTest::addRow("slice mask %d", mask) << mask << true;
    }
}

void TestTesselMesh::borderFrames()
{
    QFETCH(int, mask);
    QFETCH(bool, slice);
    const float w = 10.0f, h = 6.0f, bw = 2.0f, x = 1.0f, y = -3.0f;
    const float z0 = slice ? 0.4f : 0.0f, z1 = 1.6f;
    libTessel::Mesh frame;
    // The full ring and the partial one have functions of their own, each with a variant that
    // starts above the ground, so the two flags together reach four functions.
    if (mask == 15)
        frame = slice ? libTessel::BorderMeshUtil::generateRectSlice(w, h, bw, z0, z1, x, y)
                      : libTessel::BorderMeshUtil::generateRect(w, h, bw, z1, x, y);
    else
        frame = slice ? libTessel::BorderMeshUtil::generateRectSlicePartial(w, h, bw, z0, z1, std::uint8_t(mask), x, y)
                      : libTessel::BorderMeshUtil::generateRectPartial(w, h, bw, z1, std::uint8_t(mask), x, y);
    const MeshReport report = checkClosedSolid(frame);
    QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));

    // Sides are w or h long, corners bw x bw, present with either neighbour side.
    const bool south = mask & 1, east = mask & 2, north = mask & 4, west = mask & 8;
    // For mask 1 the south strip is 10 * 2 = 20 and its two corners are 2 * 2 each, 28 in all.
    // That makes a volume of 28 * 1.6 = 44.8 from the ground, or 28 * 1.2 = 33.6 as a slice.
    double area = (south ? w * bw : 0) + (north ? w * bw : 0) + (east ? h * bw : 0) + (west ? h * bw : 0);
    area += bw * bw * ((south || west) + (south || east) + (north || west) + (north || east));
    const double expected = area * (double(z1) - double(z0));
    QVERIFY2(std::abs(report.volume - expected) <= 1e-5 * expected,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));

    // The ring never covers the inner rectangle.
    for (std::size_t v = 0; v < frame.getVertexCount(); ++v) {
        const float px = frame.vertices[v * 4], py = frame.vertices[v * 4 + 1];
        // The comparisons are strict, because the ring's inner edge lies on the rectangle's
        // outline and its vertices are allowed there.
        QVERIFY(!(px > x && px < x + w && py > y && py < y + h));
    }
}

void TestTesselMesh::borderRejectsEmptyShapes()
{
    using libTessel::BorderMeshUtil;
    QVERIFY(BorderMeshUtil::generateRect(0.0f, 5.0f, 1.0f, 1.0f, 0, 0).isEmpty()); // one-column grid
    QVERIFY(BorderMeshUtil::generateRect(5.0f, 5.0f, 0.0f, 1.0f, 0, 0).isEmpty());
    QVERIFY(BorderMeshUtil::generateRect(5.0f, 5.0f, 1.0f, 0.0f, 0, 0).isEmpty());
    QVERIFY(BorderMeshUtil::generateRectSlice(5.0f, 5.0f, 1.0f, 2.0f, 2.0f, 0, 0).isEmpty());
    QVERIFY(BorderMeshUtil::generateRectPartial(5.0f, 5.0f, 1.0f, 1.0f, 0, 0, 0).isEmpty());
    // 0xF0 has none of the four side bits set, so it asks for as little as the mask of 0 above.
    QVERIFY(BorderMeshUtil::generateRectSlicePartial(5.0f, 5.0f, 1.0f, 0.0f, 1.0f, 0xF0, 0, 0).isEmpty());
}

void TestTesselMesh::peakMemoryEstimateIsUpperBound_data()
{
    QTest::addColumn<int>("pattern");
    QTest::newRow("checkerboard of holes") << 0;
    QTest::newRow("own bottoms, random") << 1;
    QTest::newRow("random levels") << 2;
    QTest::newRow("own bottoms, one quad per cell") << 3;
    QTest::newRow("random levels, framed") << 4;
}

// Measures what one meshing run takes from operator new at its highest point and holds it against
// the estimate. The patterns are chosen for many faces: holes, separate bottoms, unmerged quads
// and a frame.
void TestTesselMesh::peakMemoryEstimateIsUpperBound()
{
    QFETCH(int, pattern);
    const std::size_t w = 160, h = 120;
    DualHeightMap band;
    if (pattern == 0) {
        Rows rows(h, std::vector<int>(w));
        for (std::size_t y = 0; y < h; ++y)
            for (std::size_t x = 0; x < w; ++x)
                rows[y][x] = (x + y) % 2 ? 9 : 0;
        band = HeightMap(rows, 0.1f).getAllDualHeightMaps()[0];
    } else if (pattern == 1 || pattern == 3) {
        band = randomBand(w, h, 21, 3);
    } else {
        band = HeightMap(randomLevels(w, h, 30, pattern == 4 ? 26u : 22u), 0.1f).getAllDualHeightMaps()[0];
    }
    // The input band is complete by now, so its bytes are part of both this number and the peak
    // and cancel out. resetPeak then drops the higher peak left from building it; without that
    // call the earlier work would be measured.
    const std::size_t before = allocation::current();
    allocation::resetPeak();
    {
        MeshBuilder::Options options = defaultOptions();
        // Pattern 3 alone turns both merge switches off.
        options.mergeFlatAreas = options.mergeWalls = pattern != 3;
        MeshBuilder builder(band, 0, 0, 0.1f, 0.1f, 0.08f, options);
        if (pattern == 4)
            builder.setFrame(3.0f, 0.0f, 1.3f); // between two level heights
        libTessel::Mesh mesh = builder.generateMesh();
        QVERIFY(!mesh.isEmpty());
    }
    // The peak stays up when memory is freed, so it can be read after the builder and the mesh are
    // gone.
    const std::size_t used = allocation::peak() - before;
    const std::size_t estimate = MeshBuilder::estimatePeakMemoryBytes(w, h);
    QVERIFY2(used <= estimate, qPrintable(QStringLiteral("used %1, estimate %2").arg(used).arg(estimate)));
    qDebug("used %zu bytes, estimate %zu (%.0f and %.0f a cell)", used, estimate, double(used) / double(w * h),
           double(estimate) / double(w * h));
    // Twice the width has to raise the estimate, so one large constant would not pass.
    QVERIFY(MeshBuilder::estimatePeakMemoryBytes(2 * w, h) > estimate);
}

namespace {

// A staircase along u: steps of unit width, each a range of v overlapping
// the step before, counter-clockwise from the lower near corner, with some
// points inside its edges (other faces' corners on them) at half steps.
std::vector<libTessel::detail::PlanePoint> staircasePolygon(std::mt19937& rng, int steps, double pointsOnEdges)
{
    using libTessel::detail::PlanePoint;
    std::uniform_int_distribution<int> level(0, 8);
    std::vector<int> lo(static_cast<std::size_t>(steps)), hi(static_cast<std::size_t>(steps));
    lo[0] = level(rng);
    // The first step is 1 to 4 high, the later ones 1 to 5.
    hi[0] = lo[0] + 1 + level(rng) % 4;
    for (std::size_t k = 1; k < lo.size(); ++k) {
        // Draws again until step k overlaps the one before by some length. If they only touched,
        // with lo[k] equal to hi[k - 1], the outline would pinch to a point and no longer be a
        // simple polygon. Drawing lo[k - 1] once more always fits, so there is a way out of the
        // loop.
        do {
            lo[k] = level(rng);
            hi[k] = lo[k] + 1 + level(rng) % 5;
        } while (!(lo[k] < hi[k - 1] && lo[k - 1] < hi[k]));
    }
    // Goes out along the lower edge and back along the upper one. Bounds lo = 0, 1 and hi = 2, 3
    // give (0,0) (1,0) (1,1) (2,1) (2,3) (1,3) (1,2) (0,2). Where a bound does not change between
    // steps no corner is added, as it would lie on a straight edge.
    std::vector<PlanePoint> corners{{0, lo[0]}};
    for (std::size_t k = 1; k < lo.size(); ++k)
        if (lo[k] != lo[k - 1])
            corners.insert(corners.end(), {{std::int64_t(k), lo[k - 1]}, {std::int64_t(k), lo[k]}});
    corners.insert(corners.end(), {{steps, lo.back()}, {steps, hi.back()}});
    // Stops at 1, so the unsigned k cannot wrap, and a single step skips the loop.
    for (std::size_t k = lo.size() - 1; k >= 1; --k)
        if (hi[k] != hi[k - 1])
            corners.insert(corners.end(), {{std::int64_t(k), hi[k]}, {std::int64_t(k), hi[k - 1]}});
    corners.push_back({0, hi[0]});
    std::bernoulli_distribution onEdge(pointsOnEdges);
    std::vector<PlanePoint> ring;
    for (std::size_t i = 0; i < corners.size(); ++i) {
        const PlanePoint a = corners[i], b = corners[(i + 1) % corners.size()];
        // Coordinates are doubled so that half steps are whole numbers too and the area test in
        // triangulationProblem stays exact.
        ring.push_back({2 * a.u, 2 * a.v});
        // Edges run along u or along v, so one of du and dv is 0 and the other 1 or -1.
        const std::int64_t du = (b.u > a.u) - (b.u < a.u), dv = (b.v > a.v) - (b.v < a.v);
        // An edge of length 3 has 6 half steps; t takes 1 to 5, leaving out both corners, which
        // are added on their own.
        const std::int64_t length = 2 * (std::abs(b.u - a.u) + std::abs(b.v - a.v));
        for (std::int64_t t = 1; t < length; ++t)
            if (onEdge(rng))
                ring.push_back({2 * a.u + du * t, 2 * a.v + dv * t});
    }
    return ring;
}

// A triangulation of the ring: n - 2 triangles counter-clockwise, every ring
// edge used once, every other edge once each way, no triangle without area.
QString triangulationProblem(const std::vector<libTessel::detail::PlanePoint>& ring,
                             const std::vector<std::uint32_t>& triangles)
{
    const std::size_t n = ring.size();
    // n - 2 is unsigned, so the ring needs at least two points; a staircase has at least four
    // corners.
    if (triangles.size() != 3 * (n - 2))
        return QStringLiteral("%1 triangles for %2 points").arg(triangles.size() / 3).arg(n);
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> edges;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
        const auto& a = ring[triangles[t]];
        const auto& b = ring[triangles[t + 1]];
        const auto& c = ring[triangles[t + 2]];
        // Twice the signed area, in whole numbers, so that 0 really means no area: (0,0) (2,0)
        // (0,2) gives 2 * 2 - 0 * 0 = 4, and the same points the other way round give -4.
        if ((b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u) <= 0)
            return QStringLiteral("triangle %1 has no area or runs clockwise").arg(t / 3);
        for (int k = 0; k < 3; ++k)
            ++edges[{triangles[t + std::size_t(k)], triangles[t + std::size_t((k + 1) % 3)]}];
    }
    // Looking up an edge no triangle uses adds it with a count of 0, which fails the comparison as
    // intended.
    for (std::size_t i = 0; i < n; ++i)
        if (edges[{std::uint32_t(i), std::uint32_t((i + 1) % n)}] != 1)
            return QStringLiteral("ring edge %1 not used once").arg(i);
    for (const auto& [edge, count] : edges) {
        // Beyond a ring edge lies the outside, so its reverse must not occur; an inner edge lies
        // between two triangles that run along it in opposite directions.
        const bool onRing = edge.second == (edge.first + 1) % n;
        const auto reverse = edges.find({edge.second, edge.first});
        const int back = reverse == edges.end() ? 0 : reverse->second;
        if (count != 1 || back != (onRing ? 0 : 1))
            return QStringLiteral("edge %1 -> %2 is not matched").arg(edge.first).arg(edge.second);
    }
    return {};
}

// Levels like dithered pixel art: diagonal stripes rising and falling from
// one cell to the next, with a few flat blocks.
void fillStriped(libTessel::detail::ColumnField& field, std::size_t w, std::size_t h, bool ownBottoms, unsigned seed)
{
    field.width = w;
    field.height = h;
    field.bottom.resize(w * h);
    field.top.resize(w * h);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 2);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t c = y * w + x;
            // One in four of the 7 by 5 blocks is flat at level 9, so there is something to merge
            // among the stripes.
            const bool block = (x / 7 + y / 5) % 4 == 0;
            // The wave stays between 1 and 11, and the noise below moves it by at most one, so
            // tops stay within 0 to 12. joinedFacesKeepTheSolid supplies heights for just these
            // levels; a larger wave would need more of them.
            const int wave = int(6.0 + 5.0 * std::sin(double(x + 2 * y) * 0.9));
            field.top[c] = block ? 9 : std::max(0, wave + noise(rng) - 1);
            // Own bottoms are at most 2 and go only under tops of 3 or more, so a bottom stays
            // below its top.
            field.bottom[c] = ownBottoms && field.top[c] > 2 ? noise(rng) : 0;
        }
    }
}

// Photograph-like terraces: levels follow a smooth surface, so runs of one
// level drift sideways from row to row, with a sprinkle of lone cells; own
// bottoms in patches.
void fillTerraces(libTessel::detail::ColumnField& field, std::size_t w, std::size_t h, bool ownBottoms, unsigned seed)
{
    field.width = w;
    field.height = h;
    field.bottom.resize(w * h);
    field.top.resize(w * h);
    std::mt19937 rng(seed);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const std::size_t c = y * w + x;
            // 5.5 plus or minus 3.0 and 2.5 lies between 0 and 11; a lone cell one level higher
            // can reach 12, the highest level that has a height.
            const double surface = 5.5 + 3.0 * std::sin(double(x) * 0.13 + double(y) * 0.07)
                                   + 2.5 * std::cos(double(y) * 0.11 - double(x) * 0.05);
            int top = std::clamp(int(surface), 0, 11);
            if (rng() % 40 == 0)
                top = std::clamp(top + (rng() % 2 ? 1 : -1), 0, 12);
            field.top[c] = top;
            // The patches are 9 by 6 cells and start at level 1 instead of 0, again only where the
            // top is above 2.
            field.bottom[c] = ownBottoms && top > 2 && (x / 9 + y / 6) % 3 == 0 ? 1 : 0;
        }
    }
}

} // namespace

void TestTesselMesh::staircasePolygonsTriangulate_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<double>("pointsOnEdges");
    QTest::newRow("one step") << 1 << 0.3;
    QTest::newRow("few steps, corners only") << 4 << 0.0;
    QTest::newRow("few steps, many points on edges") << 5 << 0.8;
    QTest::newRow("long staircases") << 40 << 0.5;
}

// Joined walls are staircases whose every edge keeps the points other faces
// put there; the sweep and the ear cutting must both triangulate them
// exactly, turned either way round and started anywhere.
void TestTesselMesh::staircasePolygonsTriangulate()
{
    using namespace libTessel::detail;
    QFETCH(int, steps);
    QFETCH(double, pointsOnEdges);
    // Each row gets its own seed, for example 40 * 1000 + 5 = 40005 for the long staircases.
    std::mt19937 rng(std::uint32_t(steps * 1000 + int(pointsOnEdges * 10)));
    // One scratch object serves both methods through all rounds, so anything left over from an
    // earlier polygon would spoil a later one and be noticed.
    TriangulationScratch scratch;
    int swept = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<PlanePoint> ring = staircasePolygon(rng, 1 + int(rng() % std::uint32_t(steps)), pointsOnEdges);
        if (rng() % 2) { // mirrored: the steps then run the other way
            for (PlanePoint& p : ring)
                p.v = -p.v;
            // Negating v alone would make the ring clockwise; reversing the order turns it back to
            // counter-clockwise.
            std::reverse(ring.begin(), ring.end());
        }
        // A random starting point, since neither method may count on the ring beginning at a
        // particular corner.
        std::rotate(ring.begin(), ring.begin() + std::ptrdiff_t(rng() % ring.size()), ring.end());
        std::vector<std::uint32_t> triangles;
        if (triangulateMonotonePolygon(ring, triangles, scratch)) {
            ++swept;
            const QString problem = triangulationProblem(ring, triangles);
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("sweep, round %1: ").arg(round) + problem));
        } else {
            // The sweep may decline a ring, but then it must not leave part of a triangulation
            // behind.
            QVERIFY(triangles.empty());
        }
        // Both scales are positive, so each turn keeps its direction, and the triangles found on
        // these real points can still be checked exactly on the whole-number ring.
        std::vector<RealPoint> real;
        for (const PlanePoint& p : ring)
            real.push_back({double(p.u) * 0.05, double(p.v) * 0.04});
        triangles.clear();
        // Unlike the sweep, ear cutting has no way out after it and has to succeed in every round.
        QVERIFY2(triangulateByEars(real, triangles, scratch, 1e-9), qPrintable(QStringLiteral("round %1").arg(round)));
        const QString problem = triangulationProblem(ring, triangles);
        QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("ears, round %1: ").arg(round) + problem));
        QVERIFY(trianglesAreSound(real, triangles, 0, 1e-9));
    }
    // The sweep takes nearly all of them; ears are the rare way out.
    QVERIFY2(swept > 2700, qPrintable(QStringLiteral("%1 of 3000 swept").arg(swept)));
}

void TestTesselMesh::joinedFacesKeepTheSolid_data()
{
    QTest::addColumn<bool>("flats"); // joined coplanar tops and bottoms compared, else joined walls
    QTest::addColumn<bool>("ownBottoms");
    QTest::addColumn<bool>("uneven"); // cells and layers of different sizes
    QTest::addColumn<bool>("parallel");
    QTest::newRow("walls, stripes") << false << false << false << false;
    QTest::newRow("walls, stripes, own bottoms") << false << true << false << false;
    QTest::newRow("walls, stripes, uneven cells and layers") << false << false << true << false;
    QTest::newRow("walls, stripes, own bottoms, uneven") << false << true << true << false;
    QTest::newRow("walls, stripes, threads") << false << false << true << true;
    QTest::newRow("flats, stripes") << true << false << false << false;
    QTest::newRow("flats, stripes, own bottoms") << true << true << false << false;
    QTest::newRow("flats, stripes, own bottoms, uneven") << true << true << true << false;
    QTest::newRow("flats, stripes, threads") << true << false << true << true;
}

// Walls joined into staircases, and coplanar runs of cells joined into
// polygons, make the same closed solid as one wall piece per pair of levels
// and one rectangle per run of equal rows, with fewer triangles where levels
// change at every cell.
void TestTesselMesh::joinedFacesKeepTheSolid()
{
    using namespace libTessel::detail;
    QFETCH(bool, flats);
    QFETCH(bool, ownBottoms);
    QFETCH(bool, uneven);
    QFETCH(bool, parallel);
    const std::size_t w = parallel ? 160 : 37, h = parallel ? 140 : 29;
    ColumnField field;
    if (flats)
        fillTerraces(field, w, h, ownBottoms, 11);
    else
        fillStriped(field, w, h, ownBottoms, 11);
    // Cell boundaries are one more than the cells, which is why both loops include the end value.
    // Uneven columns are 0.05, 0.10 or 0.15 wide, and each ninth row is 0.3 deep instead of 0.1.
    std::mt19937 rng(5);
    double at = 0.0;
    for (std::size_t i = 0; i <= w; ++i, at += uneven ? 0.05 + 0.05 * double(rng() % 3) : 0.1)
        field.xs.push_back(at);
    at = -1.0;
    for (std::size_t j = 0; j <= h; ++j, at += uneven && j % 9 == 0 ? 0.3 : 0.1)
        field.ys.push_back(at);
    // Thirteen heights for levels 0 to 12, the range both fill functions keep to. The uneven first
    // layer is 0.24, twice the others, so level 12 lies at 0.24 + 11 * 0.12 = 1.56 instead of
    // 1.44.
    for (int k = 0; k <= 12; ++k)
        field.zs.push_back(k == 0 ? 0.0f : (uneven ? 0.24f : 0.12f) + float(k - 1) * 0.12f);

    libTessel::Mesh meshes[2];
    // Index 0 holds the mesh with faces apart, index 1 the joined one. Only the switch under test
    // changes between them; the other keeps its default, so a difference can be put down to one
    // kind of joining.
    for (int joined = 0; joined < 2; ++joined) {
        MesherSettings settings;
        settings.parallel = parallel;
        if (flats)
            settings.joinFlatAreas = joined != 0;
        else
            settings.staircaseWalls = joined != 0;
        QString error;
        QVERIFY2(meshColumns(field, settings, meshes[joined], &error), qPrintable(error));
        const MeshReport report = checkClosedSolid(meshes[joined]);
        QVERIFY2(report.ok(), qPrintable(QStringLiteral("joined %1: ").arg(joined) + report.problems.join("; ")));
        const InsetReport inset = checkInset(meshes[joined], field.xs, field.ys);
        QVERIFY2(inset.problem.isEmpty(), qPrintable(inset.problem));
    }
    const MeshReport apart = checkClosedSolid(meshes[0]);
    const MeshReport joined = checkClosedSolid(meshes[1]);
    // Each mesh may be off by its own inset, so their difference may be as large as both
    // allowances together.
    const double tolerance = checkInset(meshes[0], field.xs, field.ys).volumeTolerance
                             + checkInset(meshes[1], field.xs, field.ys).volumeTolerance;
    QVERIFY2(std::abs(apart.volume - joined.volume) <= 1e-9 + tolerance,
             qPrintable(QStringLiteral("volume %1 apart, %2 joined").arg(apart.volume).arg(joined.volume)));
    QCOMPARE(joined.components, apart.components);
    // The first three numbers are the lowest x, y and z, the last three the highest. They are
    // compared exactly below, as joining faces must not move the outline at all.
    auto bounds = [](const libTessel::Mesh& mesh) {
        std::array<float, 6> b{1e30f, 1e30f, 1e30f, -1e30f, -1e30f, -1e30f};
        for (std::size_t v = 0; v < mesh.getVertexCount(); ++v)
            for (int c = 0; c < 3; ++c) {
                b[std::size_t(c)] = std::min(b[std::size_t(c)], mesh.vertices[v * 4 + std::size_t(c)]);
                b[std::size_t(c) + 3] = std::max(b[std::size_t(c) + 3], mesh.vertices[v * 4 + std::size_t(c)]);
            }
        return b;
    };
    QVERIFY(bounds(meshes[0]) == bounds(meshes[1]));
    // Joining has to save more than 3 percent, worked out in whole numbers: 10000 triangles apart
    // allow at most 9699 joined.
    QVERIFY2(meshes[1].getTriangleCount() * 100 < meshes[0].getTriangleCount() * 97,
             qPrintable(QStringLiteral("%1 triangles joined, %2 apart")
                            .arg(meshes[1].getTriangleCount())
                            .arg(meshes[0].getTriangleCount())));
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file has to be
// included because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestTesselMesh)
#include "tst_tessel_mesh.moc"
