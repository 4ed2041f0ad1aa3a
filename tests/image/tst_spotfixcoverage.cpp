// SpotFix coverage computed from the regions a fix reaches, compared with
// the way the image view computed it before, kept here as the reference: a
// full-grid mask per fix, the outline by a scan of every row, the enclosure
// by a flood from the border, the overlaps resolved over the whole grid. On
// a table of small grids with overlapping fixes both give the same covered
// regions, masks, outlines and pulled-in deltas.
#include "image/SpotFixCoverage.h"

#include "image/RegionMap.h"
#include "project/SpotFix.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace SpotFixCoverage;

namespace {

// ---- The reference: the image view's former SpotFix code, on full masks.

namespace reference {

int gridIndex(double fraction, int size)
{
    const double scaled = fraction * size;
    if (std::isnan(scaled))
        return -1;
    return int(std::clamp(scaled, 0.0, double(size - 1)));
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool maskBit(const SpotFix& fix, qint64 i)
{
    return i >= 0 && i < fix.pixelCount && size_t(i / 32) < fix.pixels.size()
           && (fix.pixels[size_t(i / 32)] >> (i % 32) & 1u) != 0;
}

void applySpotFix(const RegionMap::Map& map, SpotFix& fix, int firstNew)
{
    const int w = map.width, h = map.height;
    if (w <= 0 || h <= 0)
        return;
    fix.coveredRegions.clear();
    fix.outline = QPainterPath();
    fix.pixelCount = qint64(w) * h;
    fix.maskFirstWord = 0;
    fix.pixels.assign(size_t((fix.pixelCount + 31) / 32), 0u);
    if (!fix.enabled || fix.regions.empty())
        return;
    const int count = map.regionCount();
    std::vector<bool> claimed(size_t(count), false);
    std::vector<int32_t> loopSet;
    std::vector<bool> inLoopSet(size_t(count), false);
    bool tookLoop = false;
    std::vector<bool> covered(size_t(count), false);
    const auto cover = [&](int32_t r) {
        fix.coveredRegions.insert(r);
        covered[size_t(r)] = true;
    };
    for (size_t k = 0; k < fix.regions.size(); ++k) {
        const SpotFixRegion& record = fix.regions[k];
        const bool isNew = firstNew >= 0 && int(k) >= firstNew;
        const int col = gridIndex(record.x, w);
        const int row = gridIndex(record.y, h);
        if (col < 0 || row < 0)
            continue;
        const size_t cell = size_t(row) * size_t(w) + size_t(col);
        if (cell >= map.labels.size())
            continue;
        const int32_t t = map.labels[cell];
        if (t < 0 || t >= count)
            continue;
        if (isNew && claimed[size_t(t)])
            continue;
        if (record.insideLoop) {
            tookLoop = true;
            for (int32_t r :
                 RegionMap::growBand(map, t, record.below, record.above, isNew ? claimed : std::vector<bool>{}))
                if (!inLoopSet[size_t(r)]) {
                    inLoopSet[size_t(r)] = true;
                    loopSet.push_back(r);
                }
        }
        if (!claimed[size_t(t)]) {
            for (int32_t r : RegionMap::growBand(map, t, record.below, record.above, claimed)) {
                claimed[size_t(r)] = true;
                cover(r);
            }
        }
    }
    if (tookLoop && !loopSet.empty())
        for (int32_t r : RegionMap::findEnclosedRegions(map, loopSet))
            cover(r);
    const size_t n = std::min(map.labels.size(), size_t(fix.pixelCount));
    for (size_t i = 0; i < n; ++i) {
        const int32_t label = map.labels[i];
        if (label >= 0 && covered[size_t(label)])
            fix.pixels[i / 32] |= 1u << (i % 32);
    }
    fix.outline = RegionMap::outlineOf(map, covered);
}

void rebuildCoverage(const RegionMap::Map& map, SpotFix& fix)
{
    const int count = map.regionCount();
    std::vector<bool> covered(size_t(count), false);
    fix.coveredRegions.clear();
    const size_t n = std::min(map.labels.size(), size_t(fix.pixelCount));
    for (size_t i = 0; i < n; ++i) {
        if (!maskBit(fix, qint64(i)))
            continue;
        const int32_t label = map.labels[i];
        if (label >= 0 && label < count && !covered[size_t(label)]) {
            covered[size_t(label)] = true;
            fix.coveredRegions.insert(label);
        }
    }
    fix.outline = RegionMap::outlineOf(map, covered);
}

bool resolveOverlaps(const RegionMap::Map& map, std::vector<SpotFix>& fixes)
{
    const qint64 cells = qint64(map.width) * map.height;
    std::vector<uint32_t> taken(size_t((cells + 31) / 32), 0u);
    bool anyChanged = false;
    for (SpotFix& fix : fixes) {
        if (fix.pixelCount != cells || fix.pixels.size() < taken.size())
            continue;
        bool lost = false;
        for (size_t word = 0; word < taken.size(); ++word) {
            const uint32_t shared = fix.pixels[word] & taken[word];
            if (shared) {
                fix.pixels[word] &= ~shared;
                lost = true;
            }
            taken[word] |= fix.pixels[word];
        }
        if (lost) {
            rebuildCoverage(map, fix);
            anyChanged = true;
        }
    }
    return anyChanged;
}

std::pair<int, int> deltaLimits(const SpotFix& fix, const std::vector<uint16_t>& heights, int codeStep, int N)
{
    if (!heights.empty() && fix.pixelCount > 0) {
        const int step = std::max<int>(1, codeStep);
        const qint64 n = std::min<qint64>(qint64(heights.size()), fix.pixelCount);
        qint64 lowest = 0, highest = 0;
        bool any = false;
        for (qint64 i = 0; i < n; ++i) {
            if (!maskBit(fix, i))
                continue;
            const qint64 level = qint64(heights[size_t(i)]) / step - fix.delta;
            lowest = any ? std::min(lowest, level) : level;
            highest = any ? std::max(highest, level) : level;
            any = true;
        }
        if (any)
            return {clampToInt(std::max<qint64>(-lowest, -N)), clampToInt(std::min<qint64>(N, N - highest))};
    }
    return {-N, N};
}

// Installing a map: fixes not made for its grid are computed and their
// deltas pulled in, then the overlaps resolved.
bool install(const RegionMap::Map& map, const std::vector<uint16_t>& heights, std::vector<SpotFix>& fixes,
             int codeStep, int N)
{
    const qint64 cells = qint64(map.width) * map.height;
    bool changed = false;
    for (SpotFix& fix : fixes) {
        if (fix.pixelCount != 0 && fix.pixelCount == cells)
            continue;
        applySpotFix(map, fix, -1);
        changed = true;
        const auto [lo, hi] = deltaLimits(fix, heights, codeStep, N);
        if (fix.delta < lo)
            fix.delta = lo;
        else if (fix.delta > hi)
            fix.delta = hi;
    }
    return resolveOverlaps(map, fixes) || changed;
}

} // namespace reference

// ---- Grids and fixes.

RegionMap::Params unitParams(int layers)
{
    RegionMap::Params p;
    p.layerHeight = 1.0;
    p.baseLayerHeight = 1.0;
    p.minDepth = 0.0;
    p.heightSpan = double(layers);
    return p;
}

// Heights of a layer picture under unitParams(layers): layer l (1-based) is
// the code l / layers * 65535, moved by up to 0.4 of a layer so that the
// cells of one region lie on different levels.
std::vector<uint16_t> heightsOf(const std::vector<int>& layers, int layerCount)
{
    QRandomGenerator rng(quint32(layers.size()));
    std::vector<uint16_t> h;
    for (int l : layers) {
        const double jitter = (rng.generateDouble() - 0.5) * 0.8;
        h.push_back(uint16_t(std::clamp(std::lround((l + jitter) / layerCount * 65535.0), 0L, 65535L)));
    }
    return h;
}

struct Grid
{
    int w = 0, h = 0, layerCount = 4;
    std::vector<int> layers; // storage order
};

// Rings of alternating layers around a centre, one touching the border on the left.
Grid nestedRings()
{
    Grid g{13, 11, 4, {}};
    g.layers.assign(size_t(g.w * g.h), 1);
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) {
            const int d = std::max(std::abs(x - 6), std::abs(y - 5));
            g.layers[size_t(y * g.w + x)] = d == 5 ? 3 : d == 3 ? 2 : d == 1 ? 4 : d == 0 ? 2 : 1;
        }
    for (int y = 2; y <= 8; ++y)
        g.layers[size_t(y * g.w)] = 3; // a wall on the border, joined to the outer ring
    return g;
}

Grid checkerboard()
{
    Grid g{9, 7, 3, {}};
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x)
            g.layers.push_back((x + y) % 2 ? 1 : 2);
    return g;
}

// Smooth random blobs of `layerCount` layers: regions of many sizes.
Grid blobs(quint32 seed, int w, int h, int layerCount)
{
    QRandomGenerator rng(seed);
    std::vector<double> field(size_t(w * h), 0.0);
    for (int k = 0; k < 6; ++k) {
        const double cx = rng.bounded(double(w)), cy = rng.bounded(double(h)), r = 1.5 + rng.bounded(4.0);
        const double a = rng.bounded(2.0) - 0.5;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                field[size_t(y * w + x)] += a * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / (r * r));
    }
    Grid g{w, h, layerCount, {}};
    for (double v : field)
        g.layers.push_back(std::clamp(1 + int(std::floor((v + 0.5) * layerCount)), 1, layerCount));
    // A sprinkle of single cells.
    for (int k = 0; k < w * h / 12; ++k)
        g.layers[size_t(rng.bounded(w * h))] = 1 + int(rng.bounded(layerCount));
    return g;
}

SpotFix fixAt(int id, std::vector<SpotFixRegion> regions, int delta = 1, int flatten = 0, bool enabled = true)
{
    SpotFix fix;
    fix.id = id;
    fix.regions = std::move(regions);
    fix.delta = delta;
    fix.flattenMode = flatten;
    fix.enabled = enabled;
    return fix;
}

// A cell's seed position on a w x h grid.
SpotFixRegion seed(const Grid& g, int col, int row, int below = 0, int above = 0, bool loop = false)
{
    return {(col + 0.5) / g.w, (row + 0.5) / g.h, above, below, loop};
}

std::vector<SpotFix> randomFixes(const Grid& g, quint32 seedValue, int count)
{
    QRandomGenerator rng(seedValue);
    std::vector<SpotFix> fixes;
    for (int i = 0; i < count; ++i) {
        std::vector<SpotFixRegion> records;
        const bool loop = rng.bounded(4) == 0;
        const int n = 1 + int(rng.bounded(3));
        for (int k = 0; k < n; ++k)
            records.push_back(seed(g, int(rng.bounded(g.w)), int(rng.bounded(g.h)), int(rng.bounded(3)),
                                   int(rng.bounded(3)), loop));
        fixes.push_back(fixAt(i + 1, records, int(rng.bounded(11)) - 5, int(rng.bounded(4)), rng.bounded(8) != 0));
    }
    return fixes;
}

// Many fixes over wide layer bands, as a project made by hand for another
// picture holds them: seeds also just beyond the grid's edges (they land on
// its border), tolerances up to 5 layers (now and then a negative one),
// several records, loops of one or more bands. Most fixes grow over bands
// the fixes before them have taken.
std::vector<SpotFix> wideFixes(quint32 seedValue, int count)
{
    QRandomGenerator rng(seedValue);
    const auto position = [&rng] { return rng.generateDouble() * 1.1 - 0.05; };
    std::vector<SpotFix> fixes;
    for (int i = 0; i < count; ++i) {
        std::vector<SpotFixRegion> records;
        const bool loop = rng.bounded(4) == 0;
        const int n = 1 + int(rng.bounded(3));
        for (int k = 0; k < n; ++k) {
            const double x = position(), y = position();
            const int below = rng.bounded(40) == 0 ? -1 : int(rng.bounded(6));
            records.push_back({x, y, int(rng.bounded(6)), below, loop && (k == 0 || rng.bounded(2) == 0)});
        }
        fixes.push_back(fixAt(i + 1, records, int(rng.bounded(11)) - 5, int(rng.bounded(4)), rng.bounded(10) != 0));
    }
    return fixes;
}

// Everything a fix's coverage consists of, compared cell by cell.
QString differences(const SpotFix& expected, const SpotFix& actual, qint64 cells, bool trimmed = true)
{
    QStringList out;
    if (expected.pixelCount != actual.pixelCount)
        out << QStringLiteral("pixel count %1, not %2").arg(actual.pixelCount).arg(expected.pixelCount);
    if (expected.coveredRegions != actual.coveredRegions)
        out << QStringLiteral("covered regions differ");
    if (!(expected.outline == actual.outline))
        out << QStringLiteral("outlines differ");
    if (expected.delta != actual.delta)
        out << QStringLiteral("delta %1, not %2").arg(actual.delta).arg(expected.delta);
    for (qint64 i = 0; i < cells; ++i)
        if (expected.coversPixel(i) != actual.coversPixel(i)) {
            out << QStringLiteral("cell %1 %2").arg(i).arg(actual.coversPixel(i) ? "covered" : "not covered");
            break;
        }
    // The mask keeps only words with covered cells between its ends.
    if (trimmed && !actual.pixels.empty() && (actual.pixels.front() == 0u || actual.pixels.back() == 0u))
        out << QStringLiteral("mask not trimmed");
    return out.join(QStringLiteral("; "));
}

struct Built
{
    std::vector<uint16_t> heights;
    std::shared_ptr<const RegionMap::Map> map;
    std::shared_ptr<const RegionIndex> index;
};

Built build(const Grid& g)
{
    Built b;
    b.heights = heightsOf(g.layers, g.layerCount);
    b.map = std::make_shared<const RegionMap::Map>(RegionMap::build(b.heights, g.w, g.h, unitParams(g.layerCount)));
    b.index = std::make_shared<const RegionIndex>(indexRegions(*b.map));
    return b;
}

Pass passOver(const Built& b, int codeStep, int N)
{
    Pass pass;
    pass.map = b.map;
    pass.index = b.index;
    pass.heights = std::make_shared<const std::vector<uint16_t>>(b.heights);
    pass.codeStep = codeStep;
    pass.reliefSteps = N;
    return pass;
}

} // namespace

Q_DECLARE_METATYPE(Grid)
Q_DECLARE_METATYPE(std::vector<SpotFix>)

class TestSpotFixCoverage : public QObject
{
    Q_OBJECT

private slots:
    // A project's fixes coming onto a new map: every fix computed, deltas
    // pulled in, overlaps resolved; as the reference gives them.
    void installMatchesTheReference_data()
    {
        QTest::addColumn<Grid>("grid");
        QTest::addColumn<std::vector<SpotFix>>("fixes");

        const Grid rings = nestedRings();
        QTest::newRow("rings: overlapping bands, the earlier fix keeps shared cells")
            << rings
            << std::vector<SpotFix>{fixAt(1, {seed(rings, 6, 5, 0, 2)}, 2),
                                    fixAt(2, {seed(rings, 6, 4, 1, 1), seed(rings, 1, 1)}, -3),
                                    fixAt(3, {seed(rings, 6, 0)}, 9, 1)};
        QTest::newRow("rings: inside-loop over a closed ring and over one open to the border")
            << rings
            << std::vector<SpotFix>{fixAt(4, {seed(rings, 6, 2, 0, 0, true)}, 1),
                                    fixAt(5, {seed(rings, 6, 0, 0, 0, true)}, -1, 2),
                                    fixAt(6, {seed(rings, 0, 5, 0, 0, true)}, 1)};
        QTest::newRow("rings: a loop fix after a fix that took its centre")
            << rings
            << std::vector<SpotFix>{fixAt(7, {seed(rings, 6, 5)}, -20),
                                    fixAt(8, {seed(rings, 6, 2, 0, 0, true), seed(rings, 6, 5, 0, 0, true)}, 3)};
        const Grid board = checkerboard();
        QTest::newRow("checkerboard: one region per cell, bands over everything")
            << board
            << std::vector<SpotFix>{fixAt(1, {seed(board, 4, 3, 1, 1)}, 1),
                                    fixAt(2, {seed(board, 0, 0)}, 1),
                                    fixAt(3, {seed(board, 4, 3, 0, 0, true), seed(board, 2, 2, 0, 0, true)}, 2)};
        QTest::newRow("stored positions off the grid, NaN, disabled, no records")
            << rings
            << std::vector<SpotFix>{fixAt(1, {{std::numeric_limits<double>::quiet_NaN(), 0.5, 0, 0, false}}),
                                    fixAt(2, {{1e300, -1e300, 1, 0, false}}, 4),
                                    fixAt(3, {seed(rings, 6, 5)}, 1, 0, false), fixAt(4, {}, 2),
                                    fixAt(5, {{std::numeric_limits<double>::infinity(), 0.5, 0, 0, true}}, -2)};
        for (quint32 s = 1; s <= 24; ++s) {
            const Grid g = blobs(s, 8 + int(s % 9), 6 + int(s % 7), 3 + int(s % 3));
            QTest::addRow("blobs %u", s) << g << randomFixes(g, s * 31u, 3 + int(s % 12));
        }
        // Bands of hundreds of regions that hundreds of fixes share.
        for (quint32 s = 1; s <= 4; ++s) {
            const Grid g = blobs(100 + s, 56 + int(s) * 4, 44, 5 + int(s));
            QTest::addRow("wide bands %u", s) << g << wideFixes(s * 17u, 400);
        }
    }

    void installMatchesTheReference()
    {
        QFETCH(Grid, grid);
        QFETCH(std::vector<SpotFix>, fixes);
        const Built b = build(grid);
        const int N = grid.layerCount;
        // Levels within 0..N, and beyond N as on heights that carry other
        // fixes: the highest level then pulls deltas in.
        for (const int codeStep : {65535 / grid.layerCount, 65535 / (grid.layerCount + 3)}) {
            std::vector<SpotFix> expected = fixes;
            const bool expectChanged = reference::install(*b.map, b.heights, expected, codeStep, N);
            const PassResult result = applyAll(fixes, passOver(b, codeStep, N));
            QVERIFY(result.complete);
            QCOMPARE(result.masksChanged, expectChanged);
            QCOMPARE(result.fixes.size(), expected.size());
            bool deltasMoved = false;
            for (size_t i = 0; i < expected.size(); ++i) {
                deltasMoved = deltasMoved || expected[i].delta != fixes[i].delta;
                const QString diff = differences(expected[i], result.fixes[i], qint64(grid.w) * grid.h);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("code step %1, fix %2: %3")
                                                        .arg(codeStep)
                                                        .arg(expected[i].id)
                                                        .arg(diff)));
            }
            QCOMPARE(result.deltasChanged, deltasMoved);

            // Installed again on the same map (nothing to compute), nothing changes.
            const PassResult again = applyAll(result.fixes, passOver(b, codeStep, N));
            QVERIFY(!again.masksChanged && !again.deltasChanged);
            for (size_t i = 0; i < expected.size(); ++i)
                QVERIFY(differences(expected[i], again.fixes[i], qint64(grid.w) * grid.h).isEmpty());
        }
    }

    // Fixes whose masks were made on an earlier map of the same size are not
    // computed again; they take part in the overlaps cell by cell, before and
    // after fixes that are computed.
    void masksFromAnEarlierMapJoinTheOverlaps()
    {
        for (quint32 s = 1; s <= 12; ++s) {
            const Grid earlier = blobs(s, 11, 9, 4);
            const Grid now = blobs(s + 100, 11, 9, 4);
            const Built before = build(earlier), after = build(now);
            std::vector<SpotFix> fixes = randomFixes(earlier, s, 8);
            for (size_t i = 0; i < fixes.size(); i += 2) // every other one carries an old mask
                reference::applySpotFix(*before.map, fixes[i], -1);
            std::vector<SpotFix> expected = fixes;
            reference::install(*after.map, after.heights, expected, 65535 / 4, 4);
            const PassResult result = applyAll(fixes, passOver(after, 65535 / 4, 4));
            for (size_t i = 0; i < expected.size(); ++i) {
                // An old mask that lost nothing is kept as it was, untrimmed.
                const QString diff = differences(expected[i], result.fixes[i], 11 * 9, false);
                QVERIFY2(diff.isEmpty(), qPrintable(QStringLiteral("seed %1, fix %2: %3").arg(s).arg(i).arg(diff)));
            }
        }
    }

    // An edit: records added to a fix (the new ones leave regions an earlier
    // record claimed), then the overlaps; and undo's restore of a list
    // without coverage, deltas left as they are.
    void editsMatchTheReference()
    {
        for (quint32 s = 1; s <= 16; ++s) {
            const Grid g = blobs(s * 7u, 12, 8, 4);
            const Built b = build(g);
            std::vector<SpotFix> fixes = randomFixes(g, s, 6);
            const int firstNew = int(fixes[2].regions.size());
            fixes[2].regions.push_back(seed(g, int(s % 12), int(s % 8), 1, 0, fixes[2].regions[0].insideLoop));
            fixes[2].regions.push_back(fixes[2].regions[0]);

            SpotFix expectedEdit = fixes[2];
            reference::applySpotFix(*b.map, expectedEdit, firstNew);
            SpotFix edit = fixes[2];
            Engine engine(*b.map, *b.index);
            engine.cover(edit, firstNew);
            engine.drawOutline(edit);
            QVERIFY2(differences(expectedEdit, edit, 96).isEmpty(), qPrintable(differences(expectedEdit, edit, 96)));

            std::vector<SpotFix> expected = fixes;
            for (SpotFix& fix : expected)
                reference::applySpotFix(*b.map, fix, -1);
            reference::resolveOverlaps(*b.map, expected);
            Pass pass = passOver(b, 1, 0);
            pass.pullDeltas = false;
            const PassResult restored = applyAll(fixes, pass);
            for (size_t i = 0; i < expected.size(); ++i)
                QVERIFY2(differences(expected[i], restored.fixes[i], 96).isEmpty(),
                         qPrintable(differences(expected[i], restored.fixes[i], 96)));

            // Overlaps resolved again on fixes the view holds, as after an edit.
            OverlapResolver taken(96);
            std::vector<SpotFix> held = restored.fixes;
            for (SpotFix& fix : held)
                QVERIFY(!taken.take(fix));
        }
    }

    // The enclosure by walks from the selection gives what the flood from
    // the border gives, for selections of every shape.
    void enclosedRegionsMatchTheFlood()
    {
        for (quint32 s = 1; s <= 40; ++s) {
            const Grid g = s % 5 == 0 ? nestedRings() : blobs(s * 13u, 6 + int(s % 11), 5 + int(s % 8), 3);
            const Built b = build(g);
            Engine engine(*b.map, *b.index);
            QRandomGenerator rng(s);
            std::vector<int32_t> selection;
            const int picks = 1 + int(rng.bounded(std::max(1, b.map->regionCount() / 2)));
            for (int k = 0; k < picks; ++k)
                selection.push_back(int32_t(rng.bounded(b.map->regionCount())));
            QCOMPARE(engine.enclosedBy(selection), RegionMap::findEnclosedRegions(*b.map, selection));
        }
    }

    // Delta limits from the mask and from per-region levels agree with the
    // reference, also for deltas at the ends of the int range.
    void deltaLimitsMatchTheReference()
    {
        const Grid g = nestedRings();
        const Built b = build(g);
        for (int delta : {0, 3, -3, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}) {
            SpotFix fix = fixAt(1, {seed(g, 6, 5, 1, 1)}, delta);
            reference::applySpotFix(*b.map, fix, -1);
            QCOMPARE(deltaLimits(fix, b.heights.data(), qint64(b.heights.size()), 65535 / 4, 4),
                     reference::deltaLimits(fix, b.heights, 65535 / 4, 4));
        }
        SpotFix none = fixAt(2, {seed(g, 6, 5)}, 1, 0, false);
        reference::applySpotFix(*b.map, none, -1);
        QCOMPARE(deltaLimits(none, b.heights.data(), qint64(b.heights.size()), 65535 / 4, 4), std::make_pair(-4, 4));
    }

    // A stopped pass says so and hands back what it was given.
    void stoppedPassIsIncomplete()
    {
        const Grid g = blobs(3, 10, 10, 4);
        const Built b = build(g);
        const std::vector<SpotFix> fixes = randomFixes(g, 3, 10);
        int calls = 0;
        const PassResult result = applyAll(fixes, passOver(b, 65535 / 4, 4), [&calls](int done) {
            ++calls;
            return done < 4;
        });
        QVERIFY(!result.complete);
        QCOMPARE(calls, 4);
        QCOMPARE(result.fixes.size(), fixes.size());
    }

    // Memory follows the regions: a fix over a small region far from the
    // first row holds a few words, not the grid.
    void maskHoldsOnlyItsWords()
    {
        Grid g{400, 300, 2, {}};
        g.layers.assign(size_t(g.w * g.h), 1);
        for (int y = 200; y < 203; ++y)
            for (int x = 350; x < 354; ++x)
                g.layers[size_t(y * g.w + x)] = 2;
        const Built b = build(g);
        SpotFix fix = fixAt(1, {seed(g, 351, 201)});
        Engine engine(*b.map, *b.index);
        engine.cover(fix, -1);
        QCOMPARE(fix.pixelCount, qint64(400 * 300));
        QVERIFY2(fix.pixels.size() <= 3 * 400 / 32 + 2, qPrintable(QString::number(fix.pixels.size())));
        int covered = 0;
        for (qint64 i = 0; i < fix.pixelCount; ++i)
            covered += fix.coversPixel(i) ? 1 : 0;
        QCOMPARE(covered, 12);
        QVERIFY(fix.coversPixel(200 * 400 + 350) && !fix.coversPixel(200 * 400 + 349));
    }
};

QTEST_GUILESS_MAIN(TestSpotFixCoverage)
#include "tst_spotfixcoverage.moc"
