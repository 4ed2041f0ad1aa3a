/*
 * Tests NestingEngine, which turns a grid of height levels and a stack of filament layers into
 * meshes, optionally splitting the upper layers off as nest pieces that stand on a lower layer of
 * the same filament. A test that needs an engine fills a Setup, lets it construct one, and
 * compares the returned points or BuildResult through the helpers at the top: pieceNames for what
 * was built, zRange and topView for where it lies, checkPieces for closed meshes. Expected heights
 * are mostly derived from levels with h(). Setups are local to their test; only buildOnAPoolThread
 * changes process-wide state, the limit of the global thread pool.
 */
#include "MeshChecker.h"
#include "NestingEngine.h"

#include <QMutex>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using Grid = std::vector<std::vector<int>>;

// The lookup is case-sensitive and unlisted names all get the same purple, so "black" or "Mid"
// still yields a valid colour. The detection test compares a point's shared colour with this same
// function, which keeps both sides consistent.
QColor colorOf(const QString& name)
{
    static const QHash<QString, QColor> colors{
        {"White", QColor(255, 255, 255)}, {"Black", QColor(0, 0, 0)},     {"Red", QColor(255, 0, 0)},
        {"Blue", QColor(0, 0, 255)},      {"Yellow", QColor(255, 255, 0)}, {"Green", QColor(0, 255, 0)},
        {"Orange", QColor(255, 165, 0)},
    };
    return colors.value(name, QColor(128, 0, 128));
}

std::vector<QString> split(const QString& stack)
{
    std::vector<QString> names;
    // Skipping empty parts makes an empty stack an empty list rather than one unnamed layer.
    for (const QString& n : stack.split(QLatin1Char(','), Qt::SkipEmptyParts))
        names.push_back(n.trimmed());
    return names;
}

// Entry i is the level where layer i ends. With (5, 6) the list is 5, 10, ..., 30, so layer i
// covers the levels from 5 * i to 5 * i + 5; layer 4 runs from 20 to 25. A count of 0 gives an
// empty list.
std::vector<int> swapsEvery(int step, int count)
{
    std::vector<int> swaps;
    for (int i = 1; i <= count; ++i)
        swaps.push_back(step * i);
    return swaps;
}

// Indexed as grid[y][x], rows first: flatGrid(8, 9, 30) is 8 points along y and 9 along x.
Grid flatGrid(int rows, int cols, int level)
{
    return Grid(std::size_t(rows), std::vector<int>(std::size_t(cols), level));
}

// The default model is a flat block whose 100 points all reach level 30, exactly the end of the
// sixth layer. At 0.24 mm for the first level and 0.12 mm for each further one it is 0.24 + 29 *
// 0.12 = 3.72 mm high, the number many tests rely on.
struct Setup
{
    Grid grid = flatGrid(10, 10, 30);
    std::vector<int> swaps = swapsEvery(5, 6);
    std::vector<QString> names = split("White,Black,Red,Black,Blue,Yellow");
    std::vector<QColor> colors; // filled from the names unless set
    // A flag of its own, not a test for an empty list, so that a test can hand over fewer colours
    // than names and see how the engine fills the gap.
    bool colorsGiven = false;
    float detail = 0.5f;
    float layer = 0.12f;
    float first = 0.24f;
    bool border = false;
    float borderWidth = 1.0f;
    float borderDepth = 100.0f;
    // With -1 the border runs all the way round; with 2 it is on the x+ side alone.
    int edges = -1;
    float x = 0.0f;
    float y = 0.0f;
    bool frontLit = true;
    bool nullMap = false;

    // Constructs a new engine from the present field values at each call, so a test can change a
    // field and call again to compare two configurations.
    NestingEngine engine() const
    {
        std::vector<QColor> cols = colors;
        if (!colorsGiven) {
            for (const QString& n : names)
                cols.push_back(colorOf(n));
        }
        // One uuid per name keeps the lists equally long. All have the same text, so layers can be
        // told apart only by position, name and colour.
        std::vector<QString> uuids(names.size(), QStringLiteral("uuid"));
        auto map = nullMap ? nullptr : std::make_shared<HeightMap>(grid, detail);
        return NestingEngine(map, grid, swaps, names, cols, uuids, detail, layer, first, border, borderWidth,
                             borderDepth, edges, x, y, frontLit);
    }
};

// Sets only the two positions and the two flags. Shared colour, saving and layersBetween stay at
// their defaults, so builds from such points have to get filaments and heights from the engine's
// own stack.
NestingPoint point(int upper, int lower, bool includeAnchor = false, bool active = true)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    p.includeAnchor = includeAnchor;
    p.active = active;
    return p;
}

// Keeps the order of the result, so comparing the list checks which layers became meshes and in
// what sequence. A layer cut away entirely leaves no entry.
QStringList pieceNames(const NestingEngine::BuildResult& r)
{
    QStringList names;
    for (const NestPiece& p : r.pieces)
        names << p.name;
    return names;
}

// Starts inverted, with lo above hi, so that any first value replaces both ends. A range that saw
// no vertex stays inverted, which heightsAndRingAsThePiecesHaveThem uses to recognise "nothing
// found".
struct ZRange
{
    double lo = std::numeric_limits<double>::max();
    double hi = std::numeric_limits<double>::lowest();
};

ZRange zRange(const libTessel::Mesh& mesh)
{
    ZRange r;
    // Vertices are stored as four floats each with z as the third, hence the start at 2 and the
    // stride of 4.
    for (std::size_t i = 2; i < mesh.vertices.size(); i += 4) {
        r.lo = std::min(r.lo, double(mesh.vertices[i]));
        r.hi = std::max(r.hi, double(mesh.vertices[i]));
    }
    return r;
}

// Returns the first match only, so for a filament that occurs twice in a piece it gives the lower
// layer. The pointer refers into the result and must not outlive it. Callers dereference it
// unchecked; they compare pieceNames first, which ends the test when the expected piece is absent.
const NestPiece* findPiece(const NestingEngine::BuildResult& r, const QString& name)
{
    for (const NestPiece& p : r.pieces) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

// The defaults repeat those of Setup: h(10) is 0.24 + 9 * 0.12 = 1.32. A test that changes the
// layer heights has to pass them here too or the expected values no longer match.
double h(int level, double layer = 0.12, double first = 0.24)
{
    return NestingEngine::zLevelToPhysical(level, float(layer), float(first));
}

// The top surface seen from above, as a slicer shows it: for every grid
// point the highest z of an upward-facing triangle over it, NaN where the
// mesh has nothing. Points on the outer edge are looked at a quarter cell
// inwards, where their own area lies.
std::vector<std::vector<double>> topView(const libTessel::Mesh& mesh, std::size_t rows, std::size_t cols,
                                         double cell, double ox = 0.0, double oy = 0.0)
{
    std::vector<std::vector<double>> view(rows, std::vector<double>(cols, std::nan("")));
    // With 10 points and a cell of 0.5 the first is sampled at 0.125 and the last at 4.375 instead
    // of 4.5. A point exactly on the rim would otherwise depend on rounding. A single row or
    // column has no inward direction and is left in place.
    auto inward = [cell](std::size_t i, std::size_t count) {
        if (count == 1)
            return 0.0;
        return i == 0 ? 0.25 * cell : (i + 1 == count ? -0.25 * cell : 0.0);
    };
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const auto a = meshcheck::vertex(mesh, mesh.indices[t]);
        const auto b = meshcheck::vertex(mesh, mesh.indices[t + 1]);
        const auto c = meshcheck::vertex(mesh, mesh.indices[t + 2]);
        // The z part of the normal tells the facing. Walls have 0 and undersides are negative, so
        // both are skipped.
        const auto n = meshcheck::cross(meshcheck::sub(b, a), meshcheck::sub(c, a));
        if (n.z <= 1e-12)
            continue;
        for (std::size_t yy = 0; yy < rows; ++yy) {
            for (std::size_t xx = 0; xx < cols; ++xx) {
                const double px = ox + double(xx) * cell + inward(xx, cols);
                const double py = oy + double(yy) * cell + inward(yy, rows);
                // This is twice the triangle's area in the xy plane, the same quantity as n.z.
                // Since triangles with n.z near zero were skipped above, the divisions below
                // cannot be by zero.
                const double d = (b.y - c.y) * (a.x - c.x) + (c.x - b.x) * (a.y - c.y);
                const double l1 = ((b.y - c.y) * (px - c.x) + (c.x - b.x) * (py - c.y)) / d;
                const double l2 = ((c.y - a.y) * (px - c.x) + (a.x - c.x) * (py - c.y)) / d;
                const double l3 = 1.0 - l1 - l2;
                // The three weights are all non-negative inside the triangle. The small tolerance
                // lets a point on an edge shared by two triangles count for both, so rounding
                // cannot leave a hole between them.
                if (l1 < -1e-9 || l2 < -1e-9 || l3 < -1e-9)
                    continue;
                const double z = l1 * a.z + l2 * b.z + l3 * c.z;
                // NaN compares false with everything, so the first hit needs the explicit isnan
                // test; after that only a higher z replaces the value.
                double& v = view[yy][xx];
                if (std::isnan(v) || z > v)
                    v = z;
            }
        }
    }
    return view;
}

// Every piece a closed solid, nothing below the bed, no base vertex above
// the top of the base grid.
void checkPieces(const NestingEngine::BuildResult& r, double baseTopMm)
{
    // A failing QVERIFY2 returns from this helper only: the test is marked as failed, but the
    // calling function carries on with its next statement.
    for (const NestPiece& piece : r.pieces) {
        QVERIFY2(piece.mesh && !piece.mesh->isEmpty(), qPrintable(piece.name));
        const MeshReport report = checkClosedSolid(*piece.mesh);
        QVERIFY2(report.ok(), qPrintable(piece.name + QStringLiteral(": ") + report.problems.join("; ")));
        const ZRange z = zRange(*piece.mesh);
        QVERIFY2(z.lo >= -0.001, qPrintable(piece.name + QStringLiteral(" reaches %1").arg(z.lo)));
        // Piece index 0 is the base. Nests are numbered from 1 and may rise above baseTopMm, so
        // the limit is not applied to them.
        if (piece.pieceIndex == 0)
            QVERIFY2(z.hi <= baseTopMm + 1e-4, qPrintable(piece.name + QStringLiteral(" rises to %1").arg(z.hi)));
    }
}

} // namespace

// QtTest runs the private slots in their declared order and takes a function ending in _data as
// the table for the slot of the same name, calling that slot once per row. A new test must be
// declared here to run.
class TestInkwellEngine : public QObject
{
    Q_OBJECT

private slots:
    void recordDefaults();
    void levelHeights_data();
    void levelHeights();
    void colorMap();
    void shiftMeshZ();

    void detection_data();
    void detection();
    void suggestionPrefersTone_data();
    void suggestionPrefersTone();
    void lumaThresholds_data();
    void lumaThresholds();
    void buildableCheck_data();
    void buildableCheck();

    void plainBase_data();
    void plainBase();
    void onePoint();
    void onePointDualHeightMaps();
    void anchorIncluded();
    void anchorAtZero();
    void partialFootprint();
    void chainedPoints();
    void descendingOrderSame();
    void oneColumnGridHasNoBorder();
    void borderedPiecesClosed_data();
    void borderedPiecesClosed();
    void heightsAndRingAsThePiecesHaveThem_data();
    void heightsAndRingAsThePiecesHaveThem();
    void mixedFilamentPointSkipped();
    void progressSequence();
    void repeatedFilamentsGetDistinctNames();
    void secondNestOnOneUpperSkipped();
    void buildOnAPoolThread();
    void emptyInputs();
};

void TestInkwellEngine::recordDefaults()
{
    // The default indices of -1 matter: a point that nobody filled in has a negative lower layer,
    // which isBuildable rejects.
    const NestingPoint p;
    QCOMPARE(p.upperLayerIndex, -1);
    QCOMPARE(p.lowerLayerIndex, -1);
    QVERIFY(p.sharedColorName.isEmpty());
    QVERIFY(!p.sharedColor.isValid());
    QCOMPARE(p.heightSavedMm, 0.0f);
    QCOMPARE(p.layersBetween, 0);
    QVERIFY(p.active);
    QVERIFY(!p.includeAnchor);

    const NestPiece piece;
    QVERIFY(piece.name.isEmpty());
    QVERIFY(!piece.mesh);
    QVERIFY(!piece.color.isValid());
    QCOMPARE(piece.pieceIndex, 0);
    QCOMPARE(piece.layerIndex, 0);

    const NestingEngine::BuildResult r;
    QVERIFY(r.pieces.isEmpty());
    QVERIFY(r.pieceDHMs.isEmpty());
    QCOMPARE(r.gridWidth, 0u);
    QCOMPARE(r.gridHeight, 0u);
}

void TestInkwellEngine::levelHeights_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<float>("layer");
    QTest::addColumn<float>("first");
    QTest::addColumn<float>("mm");
    QTest::newRow("level 0") << 0 << 0.12f << 0.24f << 0.0f;
    QTest::newRow("negative") << -3 << 0.12f << 0.24f << 0.0f;
    QTest::newRow("first layer") << 1 << 0.12f << 0.24f << 0.24f;
    QTest::newRow("level 10") << 10 << 0.12f << 0.24f << 1.32f;
    QTest::newRow("no first layer") << 10 << 0.12f << 0.0f << 1.2f;
    QTest::newRow("negative first layer") << 10 << 0.12f << -1.0f << 1.2f;
}

void TestInkwellEngine::levelHeights()
{
    QFETCH(int, level);
    QFETCH(float, layer);
    QFETCH(float, first);
    QFETCH(float, mm);
    // The heights are float sums, so they are compared within a tolerance rather than exactly.
    QCOMPARE_LE(std::abs(NestingEngine::zLevelToPhysical(level, layer, first) - mm), 1e-5f);
}

void TestInkwellEngine::colorMap()
{
    Setup s;
    s.names = split("White,Black,Red,Black,Blue,White");
    const auto map = s.engine().buildColorMap();
    QStringList keys;
    for (const auto& [k, v] : map)
        keys << k;
    // Iterating the map yields the names alphabetically, not in stack order, so this list is
    // fixed. The positions inside each entry do ascend with the stack.
    QCOMPARE(keys, QStringList({"Black", "Blue", "Red", "White"}));
    QCOMPARE(map.at("Black"), std::vector<int>({1, 3}));
    QCOMPARE(map.at("Blue"), std::vector<int>({4}));
    QCOMPARE(map.at("Red"), std::vector<int>({2}));
    QCOMPARE(map.at("White"), std::vector<int>({0, 5}));

    s.names = split("black,White,Black,Red,black,Blue");
    const auto cased = s.engine().buildColorMap();
    QCOMPARE(cased.at("black"), std::vector<int>({0, 4}));
    QCOMPARE(cased.at("Black"), std::vector<int>({2}));
    // Case differs: no shared colour between "black" and "Black".
    const auto points = s.engine().detectNestingPoints();
    // "black" at 0 and 4 is the only repeat. The single "Black" at 2 must neither join that group
    // nor form a pair with it.
    QCOMPARE(points.size(), std::size_t(1));
    QCOMPARE(points[0].sharedColorName, QStringLiteral("black"));
}

void TestInkwellEngine::shiftMeshZ()
{
    libTessel::Mesh tiny;
    // Two floats do not make up a vertex, so there is no z to shift and the data must come back
    // unchanged.
    tiny.vertices = {1.0f, 2.0f};
    NestingEngine::shiftMeshZ(tiny, 5.0f);
    QCOMPARE(tiny.vertices, std::vector<float>({1.0f, 2.0f}));

    libTessel::Mesh one;
    one.vertices = {1.0f, 2.0f, 3.0f, 1.0f};
    NestingEngine::shiftMeshZ(one, -1.5f);
    QCOMPARE(one.vertices, std::vector<float>({1.0f, 2.0f, 1.5f, 1.0f}));

    libTessel::Mesh two;
    // Ten floats are two whole vertices and an unfinished third. Only the entries at 2 and 6 may
    // change, 0 to 2 and 1 to 3; the trailing pair stays, and so do the indices.
    two.vertices = {0, 0, 0, 1, 1, 1, 1, 1, 2, 2};
    two.indices = {0, 1, 0};
    NestingEngine::shiftMeshZ(two, 2.0f);
    QCOMPARE(two.vertices, std::vector<float>({0, 0, 2, 1, 1, 1, 3, 1, 2, 2}));
    QCOMPARE(two.indices, std::vector<std::uint32_t>({0, 1, 0}));
}

// The saving is the height of the upper layer's end minus that of the lower one's. For 3/1 with
// swaps every 5 levels this is h(20) - h(10) = 2.52 - 1.32 = 1.2. With only two swaps the upper
// end reads 0 and the result is 0 - 1.32.
void TestInkwellEngine::detection_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<int>("swapCount");
    QTest::addColumn<QString>("detected"); // "upper/lower" in order, "*" for any order
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<float>("firstSaving");

    QTest::newRow("no repeats") << "White,Black,Red,Blue" << 4 << "" << "" << 0.0f;
    // White at 0 and 5 is no point: 5 is the top layer.
    QTest::newRow("six layers") << "White,Black,Red,Black,Blue,White" << 6 << "3/1" << "3/1" << 1.2f;
    // Neighbouring layers of one filament have nothing between them to leave out, so detection
    // does not report them, although isBuildable accepts such a pair.
    QTest::newRow("adjacent") << "White,Black,Black,Red,Blue" << 5 << "" << "" << 0.0f;
    // Equal savings (2/0 and 4/2 both 10 levels) may come in any order.
    QTest::newRow("three occurrences") << "Black,White,Black,Red,Black,Blue" << 6 << "*4/0,2/0,4/2"
                                       << "*4/0,2/0" << 2.4f;
    // Without a swap height for the upper layer its top reads 0.
    QTest::newRow("short swap list") << "White,Black,Red,Black,Blue,White" << 2 << "3/1" << "3/1" << -1.32f;
}

void TestInkwellEngine::detection()
{
    QFETCH(QString, stack);
    QFETCH(int, swapCount);
    QFETCH(QString, detected);
    QFETCH(QString, suggested);
    QFETCH(float, firstSaving);
    Setup s;
    s.names = split(stack);
    s.swaps = swapsEvery(5, swapCount);
    const NestingEngine engine = s.engine();
    auto text = [](const std::vector<NestingPoint>& points, bool anyOrder) {
        QStringList parts;
        for (const NestingPoint& p : points) {
            // Folds the remaining fields into the text: a point whose layersBetween, flags or
            // colour do not fit gets a trailing "!", so the list comparison fails and shows which
            // point it was. For 3/1, layersBetween has to be 3 - 1 - 1 = 1.
            const bool sound = p.layersBetween == p.upperLayerIndex - p.lowerLayerIndex - 1 && p.active
                               && !p.includeAnchor && p.sharedColor == colorOf(p.sharedColorName);
            parts << QStringLiteral("%1/%2%3").arg(p.upperLayerIndex).arg(p.lowerLayerIndex).arg(sound ? "" : "!");
        }
        if (anyOrder)
            parts.sort();
        return parts;
    };
    // The text is taken by value because remove() edits it in place. Sorting here and in the
    // lambda above puts both sides into the same order when the row starts with "*".
    auto expected = [](QString text) {
        const bool anyOrder = text.startsWith(QLatin1Char('*'));
        QStringList parts = text.remove(QLatin1Char('*')).split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (anyOrder)
            parts.sort();
        return std::make_pair(parts, anyOrder);
    };
    const auto [wantDetected, detectedAnyOrder] = expected(detected);
    const auto found = engine.detectNestingPoints();
    QCOMPARE(text(found, detectedAnyOrder), wantDetected);
    // Checked separately because sorting the texts for a "*" row discards the order the engine
    // returned.
    for (std::size_t i = 1; i < found.size(); ++i)
        QVERIFY(found[i - 1].heightSavedMm >= found[i].heightSavedMm);
    if (!found.empty())
        QCOMPARE_LE(std::abs(found[0].heightSavedMm - firstSaving), 1e-4f);

    const auto [wantSuggested, suggestedAnyOrder] = expected(suggested);
    QCOMPARE(text(engine.autoSuggest(), suggestedAnyOrder), wantSuggested);
}

// In each row two pairs save the same amount but overlap, so only one can be suggested and the
// lighting decides: the dark filament when front-lit, the bright one when back-lit.
void TestInkwellEngine::suggestionPrefersTone_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<bool>("frontLit");
    QTest::addColumn<QString>("suggested");
    // Both save 0.8 mm; White's upper layer 4 lies inside Black's 3..7.
    QTest::newRow("back-lit: bright first") << "White,Blue,Red,Black,White,Green,Yellow,Black,Orange" << false
                                            << "4/0";
    QTest::newRow("front-lit: dark first") << "Black,Blue,Red,White,Black,Green,Yellow,White,Orange" << true
                                           << "4/0";
    QTest::newRow("front-lit, bright stack") << "White,Blue,Red,Black,White,Green,Yellow,Black,Orange" << true
                                             << "7/3";
}

void TestInkwellEngine::suggestionPrefersTone()
{
    QFETCH(QString, stack);
    QFETCH(bool, frontLit);
    QFETCH(QString, suggested);
    Setup s;
    s.names = split(stack);
    s.swaps = swapsEvery(5, 9);
    // With these heights 4/0 saves h(25) - h(5) and 7/3 saves h(40) - h(20), in both cases 20
    // levels of 0.04 mm or 0.8 mm. The tie is needed, since a larger saving could otherwise
    // explain the choice.
    s.layer = 0.04f;
    s.first = 0.16f;
    s.frontLit = frontLit;
    const auto points = s.engine().autoSuggest();
    QStringList got;
    for (const NestingPoint& p : points)
        got << QStringLiteral("%1/%2").arg(p.upperLayerIndex).arg(p.lowerLayerIndex);
    QCOMPARE(got.join(','), suggested);
    QCOMPARE_LE(std::abs(points.front().heightSavedMm - 0.8f), 1e-4f);
    // Both candidates have to be detected, which shows that the missing one was dropped by the
    // suggestion and not overlooked earlier.
    const auto detected = s.engine().detectNestingPoints();
    QCOMPARE(detected.size(), std::size_t(2));
}

// Red counts as dark and yellow as bright, while green is neither: it is not preferred under
// either lighting. The preferred column says whether "Test" comes first despite its smaller
// saving.
void TestInkwellEngine::lumaThresholds_data()
{
    QTest::addColumn<QColor>("upperColor");
    QTest::addColumn<bool>("frontLit");
    QTest::addColumn<bool>("giveColors");
    QTest::addColumn<bool>("preferred");
    QTest::newRow("red is dark") << QColor(255, 0, 0) << true << true << true;
    QTest::newRow("green is not dark") << QColor(0, 255, 0) << true << true << false;
    QTest::newRow("green is not bright") << QColor(0, 255, 0) << false << true << false;
    QTest::newRow("yellow is bright") << QColor(255, 255, 0) << false << true << true;
    QTest::newRow("missing colour is black, dark") << QColor() << true << false << true;
}

void TestInkwellEngine::lumaThresholds()
{
    QFETCH(QColor, upperColor);
    QFETCH(bool, frontLit);
    QFETCH(bool, giveColors);
    QFETCH(bool, preferred);
    // Two overlapping candidates: "Mid" (layers 4/0) saves more and has a
    // grey of luma 0.5; "Test" (layers 5/2) carries the colour under test.
    Setup s;
    // With swaps every 5 levels "Mid" at 4/0 saves h(25) - h(5) = 2.4 mm and "Test" at 5/2 saves
    // h(30) - h(15) = 1.8 mm. By saving alone "Mid" would lead, so "Test" in front can only come
    // from its tone.
    s.names = split("Mid,Pad,Test,Pad2,Mid,Test,Top");
    s.swaps = swapsEvery(5, 7);
    s.frontLit = frontLit;
    s.colorsGiven = true;
    const QColor grey(128, 128, 128);
    s.colors = {grey, Qt::white, upperColor, Qt::white, grey, upperColor, Qt::white};
    if (!giveColors)
        s.colors.resize(5); // the upper "Test" layer 5 has no colour
    const auto points = s.engine().autoSuggest();
    QVERIFY(!points.empty());
    QCOMPARE(points.front().sharedColorName == QStringLiteral("Test"), preferred);
    if (!giveColors) {
        for (const NestingPoint& p : points) {
            if (p.sharedColorName == QStringLiteral("Test"))
                QCOMPARE(p.sharedColor, QColor(Qt::black));
        }
    }
}

// For six layers the valid range is 0 <= lower < upper < 5. The upper layer may not be the top
// one, because at least one layer above it has to remain for the nest.
void TestInkwellEngine::buildableCheck_data()
{
    QTest::addColumn<int>("upper");
    QTest::addColumn<int>("lower");
    QTest::addColumn<bool>("buildable");
    QTest::newRow("inside") << 3 << 1 << true;
    QTest::newRow("adjacent") << 2 << 1 << true;
    QTest::newRow("anchor 0") << 2 << 0 << true;
    QTest::newRow("top layer") << 5 << 1 << false;
    QTest::newRow("beyond") << 6 << 1 << false;
    QTest::newRow("lower equal") << 3 << 3 << false;
    QTest::newRow("descending") << 2 << 4 << false;
    QTest::newRow("negative lower") << 3 << -1 << false;
}

void TestInkwellEngine::buildableCheck()
{
    QFETCH(int, upper);
    QFETCH(int, lower);
    QFETCH(bool, buildable);
    QCOMPARE(NestingEngine::isBuildable(point(upper, lower), 6), buildable);
    // A point that is not buildable builds the plain base. One filament
    // throughout, so only the layer positions decide.
    Setup s;
    s.names = split("Black,Black,Black,Black,Black,Black");
    const auto r = s.engine().buildNestMeshes({point(upper, lower)}, {});
    // Height maps per piece are filled in only when a nest was built, so an empty list is the sign
    // of the plain base.
    QCOMPARE(r.pieceDHMs.isEmpty(), !buildable);
    if (!buildable)
        QCOMPARE(r.pieces.size(), 6);
}

// Each row holds points that leave nothing usable: none at all, one switched off, one whose lower
// layer is outside the stack, and one whose upper layer is the top.
void TestInkwellEngine::plainBase_data()
{
    QTest::addColumn<std::vector<NestingPoint>>("points");
    QTest::newRow("no points") << std::vector<NestingPoint>{};
    QTest::newRow("inactive") << std::vector<NestingPoint>{point(3, 1, false, false)};
    QTest::newRow("lower = N") << std::vector<NestingPoint>{point(3, 6)};
    QTest::newRow("upper is the top layer") << std::vector<NestingPoint>{point(5, 0)};
}

void TestInkwellEngine::plainBase()
{
    QFETCH(std::vector<NestingPoint>, points);
    Setup s;
    int calls = 0;
    // Without a usable point the callback must not be called at all, which the counter verifies
    // further down.
    const auto r = s.engine().buildNestMeshes(points, [&calls](int, int) { ++calls; });
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Base_Black", "Base_Red", "Base_Black", "Base_Blue",
                                         "Base_Yellow"}));
    for (int i = 0; i < r.pieces.size(); ++i) {
        QCOMPARE(r.pieces[i].pieceIndex, 0);
        QCOMPARE(r.pieces[i].layerIndex, i);
        // mid(5) drops the "Base_" prefix and leaves the filament name.
        QCOMPARE(r.pieces[i].color, colorOf(r.pieces[i].name.mid(5)));
        const ZRange z = zRange(*r.pieces[i].mesh);
        // Layers follow each other without gap or overlap: layer i starts at h(5 * i), where the
        // one below it ends, and layer 0 starts on the bed.
        QCOMPARE_LE(std::abs(z.lo - h(5 * i)), 1e-4);
        QCOMPARE_LE(std::abs(z.hi - h(5 * i + 5)), 1e-4);
    }
    QCOMPARE(calls, 0);
    QCOMPARE(r.heightSavedMm, 0.0f);
    // The top of the model is the top of level 30.
    QCOMPARE_LE(std::abs(r.originalHeightMm - 3.72f), 1e-4f);
    QCOMPARE(r.tallestPieceMm, r.originalHeightMm);
    QVERIFY(r.pieceDHMs.isEmpty());
    QCOMPARE(r.gridWidth, 0u);
    QCOMPARE(r.gridHeight, 0u);
    checkPieces(r, h(30));
}

void TestInkwellEngine::onePoint()
{
    Setup s;
    const auto r = s.engine().buildNestMeshes({point(3, 1)}, {});
    // Base_Red is cut away entirely; the upper Black is not printed.
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
    // Within the base the layer index counts from 0, within a nest from 1. Blue is therefore 1 and
    // Yellow 2 in nest 1, whatever their positions in the full stack.
    QCOMPARE(r.pieces[2].pieceIndex, 1);
    QCOMPARE(r.pieces[2].layerIndex, 1);
    QCOMPARE(r.pieces[3].layerIndex, 2);
    QCOMPARE(r.pieces[1].layerIndex, 1);
    QCOMPARE(r.pieces[2].color, colorOf("Blue"));
    QCOMPARE(r.gridWidth, 10u);
    QCOMPARE(r.gridHeight, 10u);

    // The nest stands on top of the lower Black.
    const ZRange black = zRange(*findPiece(r, "Base_Black")->mesh);
    const ZRange blue = zRange(*findPiece(r, "Nest1_Blue")->mesh);
    const ZRange yellow = zRange(*findPiece(r, "Nest1_Yellow")->mesh);
    QCOMPARE_LE(std::abs(black.hi - h(10)), 1e-4);
    QCOMPARE_LE(std::abs(blue.lo - black.hi), 1e-4);
    // The nest is lowered by the distance between the ends of the two Black layers, h(20) - h(10)
    // = 1.2. Blue, originally from 2.52 to 3.12, ends up from 1.32 to 1.92, and Yellow ends at
    // 3.72 - 1.2 = 2.52.
    QCOMPARE_LE(std::abs(blue.hi - (h(25) - 1.2)), 1e-4);
    QCOMPARE_LE(std::abs(yellow.lo - blue.hi), 1e-4);
    QCOMPARE_LE(std::abs(yellow.hi - 2.52), 1e-4);

    // Heights from the tops of the bands: 3.72 original, 2.52 tallest.
    QCOMPARE_LE(std::abs(r.originalHeightMm - 3.72f), 1e-4f);
    QCOMPARE_LE(std::abs(r.tallestPieceMm - 2.52f), 1e-4f);
    QCOMPARE_LE(std::abs(r.heightSavedMm - 1.2f), 1e-4f);
    checkPieces(r, h(10));
}

void TestInkwellEngine::onePointDualHeightMaps()
{
    Setup s;
    const auto r = s.engine().buildNestMeshes({point(3, 1)}, {});
    QCOMPARE(r.pieceDHMs.size(), 2);
    const auto& base = r.pieceDHMs[0];
    QCOMPARE(base.pieceIndex, 0);
    // The height maps list all layers below the upper one, including Red. Red has no cell with
    // data left after the cut at level 10, which is why it appears here but has no mesh.
    QCOMPARE(base.names, std::vector<QString>({"_Base_White", "_Base_Black", "_Base_Red"}));
    QCOMPARE(base.maxLevel, 10);
    DualHeightMap red = base.dhms[2];
    QCOMPARE(red.recountDataCells(), 0);

    const auto& nest = r.pieceDHMs[1];
    QCOMPARE(nest.pieceIndex, 1);
    QCOMPARE(nest.names, std::vector<QString>({"_Nest1_Blue", "_Nest1_Yellow"}));
    QCOMPARE(nest.maxLevel, 20);
    QCOMPARE(nest.dhms[0].zLevels[0], 10); // 20 lowered by 10
    // Yellow covers levels 25 to 30. Lowered by 10 it starts at 15 and keeps its thickness of 5,
    // which gives the piece its maxLevel of 20.
    QCOMPARE(nest.dhms[1].zLevels[55], 15);
    QCOMPARE(nest.dhms[1].heightLevels[55], 5);
    for (const auto& dhm : nest.dhms) {
        for (int z : dhm.zLevels)
            QVERIFY(z >= 0);
    }
    QVERIFY(std::max(base.maxLevel, nest.maxLevel) < 30);
}

void TestInkwellEngine::anchorIncluded()
{
    Setup s;
    NestingPoint p = point(3, 1, true);
    const auto r = s.engine().buildNestMeshes({p}, {});
    // The anchor layer is cut away too: only White is left in the base.
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Nest1_Blue", "Nest1_Yellow"}));
    // Including the anchor moves the cut from the end of Black, level 10, to its start at level 5.
    QCOMPARE(r.pieceDHMs[0].maxLevel, 5);
    const ZRange blue = zRange(*findPiece(r, "Nest1_Blue")->mesh);
    QCOMPARE_LE(std::abs(blue.lo - h(10)), 1e-4); // the nest's lowering is unchanged
    checkPieces(r, h(5));
}

void TestInkwellEngine::anchorAtZero()
{
    Setup s;
    s.names = split("White,Red,White,Blue,Green,Yellow");
    const auto r = s.engine().buildNestMeshes({point(2, 0, true)}, {});
    // The base is cut to the ground under the nest: no base piece on a flat grid.
    QCOMPARE(pieceNames(r), QStringList({"Nest1_Blue", "Nest1_Green", "Nest1_Yellow"}));
    // The anchor is the lowest layer here, so the cut falls at level 0. The height map entry of
    // the base remains even though none of its layers produces a mesh.
    QCOMPARE(r.pieceDHMs[0].maxLevel, 0);
    const ZRange blue = zRange(*findPiece(r, "Nest1_Blue")->mesh);
    QCOMPARE_LE(std::abs(blue.lo - h(5)), 1e-4);
    checkPieces(r, 0.0);

    // Without the anchor the base keeps its White layer.
    const auto kept = s.engine().buildNestMeshes({point(2, 0)}, {});
    QCOMPARE(pieceNames(kept), QStringList({"Base_White", "Nest1_Blue", "Nest1_Green", "Nest1_Yellow"}));
}

void TestInkwellEngine::partialFootprint()
{
    // Rows 0..2 of columns 0..4 (an L of the picture's top left) reach level
    // 30; the rest only level 12, inside the Red layer.
    Setup s;
    // Level 12 lies between 10 and 15, so outside the footprint Red is only two levels thick and
    // its surface is at h(12) = 1.56 mm.
    s.grid = flatGrid(10, 10, 12);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            s.grid[std::size_t(y)][std::size_t(x)] = 30;
    }
    // This extra point makes the footprint an L, which looks different when mirrored or
    // transposed. A plain rectangle could hide a flipped axis.
    s.grid[3][0] = 30;
    const auto r = s.engine().buildNestMeshes({point(3, 1)}, {});
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Base_Black", "Base_Red", "Nest1_Blue", "Nest1_Yellow"}));
    checkPieces(r, h(12));

    // Seen from above, the Red base layer keeps its detail outside the
    // footprint and is cut away inside it; the nest covers the footprint
    // only, the right way round.
    const auto red = topView(*findPiece(r, "Base_Red")->mesh, 10, 10, s.detail);
    const auto yellow = topView(*findPiece(r, "Nest1_Yellow")->mesh, 10, 10, s.detail);
    for (std::size_t y = 0; y < 10; ++y) {
        for (std::size_t x = 0; x < 10; ++x) {
            const bool tall = s.grid[y][x] == 30;
            const QByteArray at = QStringLiteral("cell %1,%2").arg(x).arg(y).toLatin1();
            // Red must be missing exactly where the picture is tall, and Yellow below must be the
            // opposite. Together they show that cut and nest share the same outline.
            QVERIFY2(std::isnan(red[y][x]) == tall, at.constData());
            if (!tall)
                QVERIFY2(std::abs(red[y][x] - h(12)) < 1e-4, at.constData());
            QVERIFY2(std::isnan(yellow[y][x]) != tall, at.constData());
            if (tall)
                QVERIFY2(std::abs(yellow[y][x] - (h(30) - 1.2)) < 1e-4, at.constData());
        }
    }
    // Tallest: the base's top layer (Red, by assignment) or the nest.
    QCOMPARE_LE(std::abs(r.tallestPieceMm - 2.52f), 1e-4f);
}

void TestInkwellEngine::chainedPoints()
{
    Setup s;
    s.names = split("White,Black,Red,Black,Green,Blue,Green,Yellow,Orange");
    s.swaps = swapsEvery(5, 9);
    s.grid = flatGrid(10, 10, 45);
    // The second nest's anchor (Green, layer 4) lies inside the first nest.
    const auto r = s.engine().buildNestMeshes({point(3, 1), point(6, 4)}, {});
    // The first nest is cut at the second's cap level (25): its Blue layer goes.
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Base_Black", "Nest1_Green", "Nest2_Yellow", "Nest2_Orange"}));
    const ZRange green = zRange(*findPiece(r, "Nest1_Green")->mesh);
    const ZRange yellow = zRange(*findPiece(r, "Nest2_Yellow")->mesh);
    const ZRange orange = zRange(*findPiece(r, "Nest2_Orange")->mesh);
    // Green keeps its five levels: from h(20) - 1.2 = 1.32 to h(25) - 1.2 = 1.92.
    QCOMPARE_LE(std::abs(green.lo - h(10)), 1e-4);
    QCOMPARE_LE(std::abs(green.hi - (h(25) - 1.2)), 1e-4);
    // Lowered by its own shift plus the first nest's: it stands on Nest1_Green.
    QCOMPARE_LE(std::abs(yellow.lo - green.hi), 1e-4);
    // Each nest contributes 1.2 mm, h(20) - h(10) for the first and h(35) - h(25) for the second.
    // Orange, which ended at 5.52, therefore ends at 3.12.
    QCOMPARE_LE(std::abs(orange.hi - (h(45) - 2.4)), 1e-4);
    QCOMPARE_LE(std::abs(r.tallestPieceMm - float(h(45) - 2.4)), 1e-4f);
    QCOMPARE_LE(std::abs(r.heightSavedMm - 2.4f), 1e-4f);
    QCOMPARE(r.pieceDHMs.size(), 3);
    // Blue is still listed in the height maps although the cut at level 25 removed all of it, just
    // as Red is in the base.
    QCOMPARE(r.pieceDHMs[1].names, std::vector<QString>({"_Nest1_Green", "_Nest1_Blue"}));
    QCOMPARE(r.pieceDHMs[2].names, std::vector<QString>({"_Nest2_Yellow", "_Nest2_Orange"}));
    QCOMPARE(r.pieceDHMs[2].dhms[0].zLevels[0], 15); // 35 lowered by 20
    checkPieces(r, h(10));
}

void TestInkwellEngine::descendingOrderSame()
{
    Setup s;
    s.names = split("White,Black,Red,Black,Green,Blue,Green,Yellow,Orange");
    s.swaps = swapsEvery(5, 9);
    s.grid = flatGrid(6, 7, 45);
    // One lower point makes the relief uneven, so the comparison covers more than flat plates.
    s.grid[2][3] = 20;
    const auto up = s.engine().buildNestMeshes({point(3, 1), point(6, 4)}, {});
    const auto down = s.engine().buildNestMeshes({point(6, 4), point(3, 1)}, {});
    QCOMPARE(pieceNames(up), pieceNames(down));
    QCOMPARE(up.tallestPieceMm, down.tallestPieceMm);
    // The vertices are compared exactly: the order in which points are given must not alter even
    // the rounding.
    for (int i = 0; i < up.pieces.size(); ++i)
        QCOMPARE(up.pieces[i].mesh->vertices, down.pieces[i].mesh->vertices);
}

void TestInkwellEngine::oneColumnGridHasNoBorder()
{
    Setup s;
    // Ten rows but a single column: the grid has no width for a ring to surround, so switching the
    // border on has to leave the vertices exactly as they were.
    s.grid = flatGrid(10, 1, 30);
    const auto plain = s.engine().buildNestMeshes({point(3, 1)}, {});
    s.border = true;
    s.borderDepth = 2.0f;
    const auto bordered = s.engine().buildNestMeshes({point(3, 1)}, {});
    QCOMPARE(pieceNames(bordered), pieceNames(plain));
    for (int i = 0; i < plain.pieces.size(); ++i)
        QCOMPARE(bordered.pieces[i].mesh->vertices, plain.pieces[i].mesh->vertices);
    checkPieces(bordered, h(10));
}

void TestInkwellEngine::borderedPiecesClosed_data()
{
    QTest::addColumn<int>("edges");
    QTest::addColumn<float>("xOffset");
    QTest::newRow("full ring") << -1 << 0.0f;
    QTest::newRow("right side, offset") << 2 << 3.0f;
}

void TestInkwellEngine::borderedPiecesClosed()
{
    QFETCH(int, edges);
    QFETCH(float, xOffset);
    Setup s;
    s.border = true;
    s.borderWidth = 1.0f;
    s.borderDepth = 2.0f;
    s.edges = edges;
    s.x = xOffset;
    s.grid = flatGrid(8, 9, 30);
    // A dip to level 7, inside the Black layer, puts a hollow in the base that its meshes must
    // still close around.
    s.grid[4][4] = 7;
    const auto r = s.engine().buildNestMeshes({point(3, 1)}, {});
    // The base is cut to level 10 (7 at the low cell): Red has nothing left.
    QCOMPARE(pieceNames(r), QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
    // The limit is the border height of 2.0, not h(10) = 1.32, because the ring rises above the
    // cut surface of the base.
    checkPieces(r, 2.0);
    // The ring reaches outside the picture by the border width, on the sides asked for.
    double minX = 1e9, maxX = -1e9, maxY = -1e9;
    const auto& white = *findPiece(r, "Base_White")->mesh;
    for (std::size_t i = 0; i < white.vertices.size(); i += 4) {
        minX = std::min(minX, double(white.vertices[i]));
        maxX = std::max(maxX, double(white.vertices[i]));
        maxY = std::max(maxY, double(white.vertices[i + 1]));
    }
    // Sides 2 (x+) alone: nothing beyond the left edge, corners on the right.
    QCOMPARE_LE(std::abs(minX - (edges < 0 ? xOffset - 1.0 : xOffset)), 1e-4);
    QCOMPARE_LE(std::abs(maxX - (xOffset + 8 * 0.5 + 1.0)), 1e-4);
    // This holds for both rows: with the right side alone the ring still goes round its corners,
    // so it passes the picture's y edge at 3.5 by the border width.
    QCOMPARE_LE(std::abs(maxY - (7 * 0.5 + 1.0)), 1e-4);
    // The base's last layer with material carries the ring up to its top.
    QCOMPARE_LE(std::abs(zRange(*findPiece(r, "Base_Black")->mesh).hi - 2.0), 1e-4);
    QCOMPARE_LE(std::abs(zRange(white).hi - h(5)), 1e-4);
    // The nest lies above the ring: no slice, only its own layers.
    const ZRange yellow = zRange(*findPiece(r, "Nest1_Yellow")->mesh);
    QCOMPARE_LE(std::abs(yellow.hi - 2.52), 1e-4);
}

// The example's stack (Black, Blue, Red, Black, Orange, White at 1, 6, 9,
// 12, 15, 19) on a relief whose top (level 26, 3.24 mm) lies far above the
// last colour change: the heights are those of the pieces built, and the
// project's border (3 mm wide, 4 mm high) is one ring around the relief,
// carried by the base alone, from the ground to the border height.
void TestInkwellEngine::heightsAndRingAsThePiecesHaveThem_data()
{
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("border");
    QTest::addColumn<double>("original");
    QTest::addColumn<double>("tallest");
    QTest::newRow("plain") << false << false << h(26) << h(26);
    QTest::newRow("plain, border") << false << true << 4.0 << 4.0;
    // The nest (Orange, White) stands on the first Black: lowered by
    // h(12) - h(1), its top is 1.92 mm.
    QTest::newRow("nested") << true << false << h(26) << h(26) - (h(12) - h(1));
    QTest::newRow("nested, border") << true << true << 4.0 << 4.0;
}

void TestInkwellEngine::heightsAndRingAsThePiecesHaveThem()
{
    QFETCH(bool, nested);
    QFETCH(bool, border);
    QFETCH(double, original);
    QFETCH(double, tallest);
    Setup s;
    s.names = split("Black,Blue,Red,Black,Orange,White");
    // Swaps at uneven distances, the first after a single level. White begins at 15 and its last
    // swap is 19, yet it has to continue up to the relief's top at level 26.
    s.swaps = {1, 6, 9, 12, 15, 19};
    s.grid = flatGrid(10, 12, 8);
    for (int r = 0; r < 4; ++r)
        s.grid[std::size_t(r)] = std::vector<int>(12, 26);
    s.border = border;
    s.borderWidth = 3.0f;
    s.borderDepth = 4.0f;
    const auto r = s.engine().buildNestMeshes(nested ? std::vector<NestingPoint>{point(3, 0)}
                                                     : std::vector<NestingPoint>{},
                                              {});
    QCOMPARE(pieceNames(r).filter("Nest1_"), nested ? QStringList({"Nest1_Orange", "Nest1_White"}) : QStringList());
    checkPieces(r, border ? 4.0 : h(26));

    double top = 0.0;
    ZRange ring; // the base's material outside the relief
    // Ten rows and twelve columns span 9 and 11 cells of 0.5 mm, so the relief ends at x = 5.5 and
    // y = 4.5. Anything beyond belongs to the border.
    const double w = 11 * 0.5, hgt = 9 * 0.5;
    for (const NestPiece& piece : r.pieces) {
        const auto& v = piece.mesh->vertices;
        top = std::max(top, zRange(*piece.mesh).hi);
        for (std::size_t i = 0; i + 2 < v.size(); i += 4) {
            // The margin of 0.001 keeps vertices lying on the relief's own rim from being taken
            // for ring material through rounding.
            const bool outside = v[i] < -1e-3 || v[i] > w + 1e-3 || v[i + 1] < -1e-3 || v[i + 1] > hgt + 1e-3;
            if (!outside)
                continue;
            QVERIFY2(piece.pieceIndex == 0, qPrintable(piece.name + " carries a ring"));
            ring.lo = std::min(ring.lo, double(v[i + 2]));
            ring.hi = std::max(ring.hi, double(v[i + 2]));
        }
    }
    QCOMPARE_LE(std::abs(r.originalHeightMm - original), 1e-4);
    QCOMPARE_LE(std::abs(top - tallest), 1e-4);
    // The reported height must agree with the highest vertex actually built. With the border, the
    // 4.0 mm ring tops both the relief at 3.24 and the lowered nest at 1.92, so both heights are
    // 4.0 and the saving is 0.
    QCOMPARE_LE(std::abs(r.tallestPieceMm - top), 1e-4);
    QCOMPARE_LE(std::abs(r.heightSavedMm - (original - tallest)), 1e-4);
    if (border) {
        QCOMPARE_LE(std::abs(ring.lo), 1e-4);
        QCOMPARE_LE(std::abs(ring.hi - 4.0), 1e-4);
    } else {
        QVERIFY(ring.hi < ring.lo); // nothing outside
    }
}

// A point between layers of different filaments cannot be built as a nest
// (the nest would stand on another filament): it is skipped, and a usable
// point beside it keeps every filament's pieces.
void TestInkwellEngine::mixedFilamentPointSkipped()
{
    Setup s;
    s.names = split("Black,Blue,Red,Black,Orange,White");
    // Layer 4 is Orange and layer 1 is Blue. As the only point it leaves nothing to nest, so the
    // full stack comes out as the plain base.
    const auto alone = s.engine().buildNestMeshes({point(4, 1)}, {});
    QCOMPARE(pieceNames(alone),
             QStringList({"Base_Black", "Base_Blue", "Base_Red", "Base_Black", "Base_Orange", "Base_White"}));
    const auto mixed = s.engine().buildNestMeshes({point(4, 1), point(3, 0)}, {});
    const auto usable = s.engine().buildNestMeshes({point(3, 0)}, {});
    // Beside the usable 3/0 the mixed point must leave no trace: the pieces are those of 3/0
    // alone.
    QCOMPARE(pieceNames(mixed), pieceNames(usable));
    QVERIFY2(pieceNames(mixed).contains("Nest1_Orange"), qPrintable(pieceNames(mixed).join(',')));
    QVERIFY2(pieceNames(mixed).contains("Nest1_White"), qPrintable(pieceNames(mixed).join(',')));
}

void TestInkwellEngine::progressSequence()
{
    Setup s;
    s.names = split("White,Black,Red,Black,Green,Blue,Green,Yellow,Orange");
    s.swaps = swapsEvery(5, 9);
    s.grid = flatGrid(40, 40, 45);
    // The callback may be called from the threads doing the meshing, so the list is guarded.
    QMutex mutex;
    QList<QPair<int, int>> calls;
    const auto r = s.engine().buildNestMeshes({point(3, 1), point(6, 4)}, [&](int done, int total) {
        QMutexLocker lock(&mutex);
        calls.append({done, total});
    });
    // 3 base layers + 2 + 2 nest layers.
    const int total = 7;
    // Guards the three index accesses that follow. The sequence opens with two calls out of 100,
    // then restarts at 0 with the real number of layers as the total.
    QVERIFY(calls.size() >= 3);
    QCOMPARE(calls[0], qMakePair(0, 100));
    QCOMPARE(calls[1], qMakePair(1, 100));
    QCOMPARE(calls[2], qMakePair(0, total));
    // One call per layer, including those cut away entirely: Red and the first nest's Blue give no
    // piece but still count towards the total of 7.
    QCOMPARE(calls.size(), 3 + total);
    QList<int> done;
    for (int i = 3; i < calls.size(); ++i) {
        QCOMPARE(calls[i].second, total);
        done << calls[i].first;
    }
    // Layers may finish in any order, so the counts are sorted before checking that each of 1 to 7
    // was reported exactly once.
    std::sort(done.begin(), done.end());
    QCOMPARE(done, QList<int>({1, 2, 3, 4, 5, 6, 7}));
    QVERIFY(!r.pieces.isEmpty());
}

void TestInkwellEngine::repeatedFilamentsGetDistinctNames()
{
    Setup s;
    s.names = split("Black,White,Black,Red,Black,Blue,White");
    s.swaps = swapsEvery(5, 7);
    s.grid = flatGrid(5, 5, 35);
    // Only bundleName carries the number that separates repeats; name stays the plain filament, so
    // two pieces can share it.
    const auto plain = s.engine().buildNestMeshes({}, {});
    QStringList bundles;
    for (const NestPiece& p : plain.pieces)
        bundles << p.bundleName;
    QCOMPARE(pieceNames(plain), QStringList({"Base_Black", "Base_White", "Base_Black", "Base_Red", "Base_Black",
                                             "Base_Blue", "Base_White"}));
    QCOMPARE(bundles, QStringList({"Base_Black", "Base_White", "Base_Black_2", "Base_Red", "Base_Black_3",
                                   "Base_Blue", "Base_White_2"}));

    // Nest on layer 4 (Black) over layer 0; layers 5 and 6 in the nest.
    const auto nested = s.engine().buildNestMeshes({point(4, 0)}, {});
    QCOMPARE(nested.pieceDHMs[0].names, std::vector<QString>({"_Base_Black", "_Base_White", "_Base_Black_2",
                                                              "_Base_Red"}));
    // Numbers are given over the whole stack, not per piece. White is the second White of the
    // stack and keeps its _2 in the nest, although no other White is there.
    QCOMPARE(nested.pieceDHMs[1].names, std::vector<QString>({"_Nest1_Blue", "_Nest1_White_2"}));
    QStringList nestBundles;
    for (const NestPiece& p : nested.pieces)
        nestBundles << p.bundleName;
    QCOMPARE(nestBundles, QStringList({"Base_Black", "Nest1_Blue", "Nest1_White_2"}));
    QCOMPARE(findPiece(nested, "Nest1_White")->bundleName, QStringLiteral("Nest1_White_2"));

    // Names given by the host (numbered top-down for a reversed stack) win.
    NestingEngine engine = s.engine();
    // One name per layer, from the bottom up. They replace the engine's own numbering in
    // bundleName, while name still shows the plain filament.
    engine.setUniqueFilamentNames(split("Black_3,White_2,Black_2,Red,Black,Blue,White"));
    const auto hosted = engine.buildNestMeshes({}, {});
    QCOMPARE(hosted.pieces[0].bundleName, QStringLiteral("Base_Black_3"));
    QCOMPARE(hosted.pieces[0].name, QStringLiteral("Base_Black"));
    QCOMPARE(hosted.pieces[6].bundleName, QStringLiteral("Base_White"));
}

void TestInkwellEngine::secondNestOnOneUpperSkipped()
{
    Setup s;
    QList<QPair<int, int>> calls;
    QMutex mutex;
    const auto r = s.engine().buildNestMeshes({point(3, 1), point(3, 2)}, [&](int done, int total) {
        QMutexLocker lock(&mutex);
        calls.append({done, total});
    });
    // The list with the extra 3/2 entry has to give the same pieces, heights and progress total as
    // 3/1 alone, so a skipped point adds nothing to the count.
    const auto single = s.engine().buildNestMeshes({point(3, 1)}, {});
    QCOMPARE(pieceNames(r), pieceNames(single));
    QCOMPARE(r.pieceDHMs.size(), 2);
    QCOMPARE(r.tallestPieceMm, single.tallestPieceMm);
    // 3 base layers + 2 nest layers, each reported once.
    QCOMPARE(calls.size(), 3 + 5);
    QCOMPARE(calls[2], qMakePair(0, 5));
}

void TestInkwellEngine::buildOnAPoolThread()
{
    // The save runs the job on a pool thread; its meshing waits for more pool
    // work, also when the pool has no other thread.
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread the job occupies the whole pool. If it merely waited for its meshing
    // tasks to get another thread, it would never finish.
    pool->setMaxThreadCount(1);
    Setup s;
    s.names = split("White,Black,Red,Black,Green,Blue,Green,Yellow,Orange");
    s.swaps = swapsEvery(5, 9);
    s.grid = flatGrid(20, 20, 45);
    const NestingEngine engine = s.engine();
    QFuture<int> pieces = QtConcurrent::run(pool, [&engine] {
        return int(engine.buildNestMeshes({point(3, 1), point(6, 4)}, {}).pieces.size());
    });
    // Polls with a time limit instead of calling result() directly, which would block the test for
    // good if the job hung.
    QTRY_VERIFY_WITH_TIMEOUT(pieces.isFinished(), 30000);
    pool->setMaxThreadCount(threads);
    // The same stack and points as in chainedPoints, hence the same five pieces: two of the base,
    // one of the first nest and two of the second.
    QCOMPARE(pieces.result(), 5);
}

void TestInkwellEngine::emptyInputs()
{
    Setup s;
    s.nullMap = true;
    int calls = 0;
    auto r = s.engine().buildNestMeshes({point(3, 1)}, [&calls](int, int) { ++calls; });
    QVERIFY(r.pieces.isEmpty());
    QCOMPARE(r.originalHeightMm, 0.0f);
    // With no height map the build returns before reporting any progress, and the heights stay at
    // 0.
    QCOMPARE(calls, 0);

    // Missing swaps or names each have to give an empty result by themselves. Detection and
    // suggestion are also called on the empty stack, where there are no layers to pair.
    Setup noSwaps;
    noSwaps.swaps.clear();
    QVERIFY(noSwaps.engine().buildNestMeshes({point(3, 1)}, {}).pieces.isEmpty());
    Setup noNames;
    noNames.names.clear();
    QVERIFY(noNames.engine().buildNestMeshes({point(3, 1)}, {}).pieces.isEmpty());
    QVERIFY(noNames.engine().detectNestingPoints().empty());
    QVERIFY(noNames.engine().autoSuggest().empty());
}

// Runs the tests with a QCoreApplication, which suffices because they open no window. The moc
// include that follows is needed since the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestInkwellEngine)
#include "tst_inkwell_engine.moc"
