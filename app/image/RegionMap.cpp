#include "image/RegionMap.h"

#include "image/PageMapping.h"
#include <addin_base/PoolThreadLoan.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

namespace RegionMap {

int layerOfHeight(uint16_t height, const Params& p)
{
    const double L = p.layerHeight;
    if (!(L > 0.0) || !std::isfinite(L))
        return 1;
    const double q = std::floor(double(height) / 65535.0 * p.heightSpan / L + 0.5);
    const double layer = std::floor((q * L + p.minDepth - p.baseLayerHeight) / L) + 1.0;
    if (!std::isfinite(layer))
        return 1;
    return int(std::clamp(layer, -1.0e9, 1.0e9));
}

namespace {

// Union-find over cell indices, kept in the label array itself: every parent
// has a lower index than its child, so a root is its set's first cell.
inline int32_t rootOf(int32_t* parent, int32_t i)
{
    while (parent[i] != i) {
        parent[i] = parent[parent[i]]; // path halving
        i = parent[i];
    }
    return i;
}

inline void unite(int32_t* parent, int32_t a, int32_t b)
{
    a = rootOf(parent, a);
    b = rootOf(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Root of i while other threads may shorten paths in the same array: reads
// only, through atomics (every value seen is an ancestor).
inline int32_t sharedRootOf(int32_t* parent, int32_t i)
{
    for (;;) {
        const int32_t p = std::atomic_ref<int32_t>(parent[i]).load(std::memory_order_relaxed);
        if (p == i)
            return i;
        i = p;
    }
}

// A band of rows [firstRow, endRow) labelled by one task.
struct Strip
{
    int firstRow = 0;
    int endRow = 0;
    int32_t firstRegion = 0; // id of the first region whose first cell lies here
    int32_t rootCount = 0;
    // Sums for regions whose first cell lies in an earlier strip: another
    // task owns those entries, so they are added after the tasks ended.
    struct Foreign
    {
        int32_t region;
        uint32_t cells;
        uint64_t heightSum;
    };
    std::vector<Foreign> foreign;
    // Adjacency entries of regions another strip owns: region, neighbour.
    struct Pair
    {
        int32_t region;
        int32_t other;
    };
    std::vector<Pair> foreignPairs;
    uint32_t adjacencyBegin = 0;
    uint32_t adjacencyEnd = 0;
};

template <typename F> void forEachStrip(std::vector<Strip>& strips, F&& f)
{
    if (strips.size() == 1) {
        f(strips.front());
    } else {
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), strips, f);
    }
}

int stripCountFor(int width, int height)
{
    // Strips of fewer than 64 rows or 64 K cells cost more in merging and
    // task start than they save.
    const qint64 cells = qint64(width) * height;
    const int threads = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    const qint64 byCells = cells / 65536;
    return int(std::clamp<qint64>(std::min<qint64>(byCells, height / 64), 1, threads));
}

} // namespace

Map build(const std::vector<uint16_t>& heights, int w, int h, const Params& params)
{
    return build(heights, w, h, params, 0);
}

Map build(const std::vector<uint16_t>& heights, int w, int h, const Params& params, int stripCount)
{
    Map map;
    if (w <= 0 || h <= 0 || heights.size() < size_t(w) * size_t(h)
        || size_t(w) * size_t(h) > size_t(std::numeric_limits<int32_t>::max()))
        return map;
    map.width = w;
    map.height = h;
    const size_t n = size_t(w) * size_t(h);

    // One layer per height code: the cells then need no layer array.
    std::vector<int32_t> layerOf(65536);
    for (int c = 0; c < 65536; ++c)
        layerOf[c] = layerOfHeight(uint16_t(c), params);
    const int32_t* layerOfCode = layerOf.data();
    const uint16_t* H = heights.data();

    if (stripCount <= 0)
        stripCount = stripCountFor(w, h);
    stripCount = std::clamp(stripCount, 1, h);
    std::vector<Strip> strips(static_cast<size_t>(stripCount));
    for (int s = 0; s < stripCount; ++s) {
        strips[size_t(s)].firstRow = int(qint64(h) * s / stripCount);
        strips[size_t(s)].endRow = int(qint64(h) * (s + 1) / stripCount);
    }

    resizeMapped(map.labels, n);
    int32_t* labels = map.labels.data();

    // 1. Each strip joins its cells to their left and lower neighbours of the
    //    same layer; its trees stay inside the strip.
    forEachStrip(strips, [&](Strip& strip) {
        for (int row = strip.firstRow; row < strip.endRow; ++row) {
            const int32_t rowStart = int32_t(size_t(row) * size_t(w));
            const bool hasBelow = row > strip.firstRow;
            int32_t leftLayer = 0;
            for (int col = 0; col < w; ++col) {
                const int32_t i = rowStart + col;
                const int32_t layer = layerOfCode[H[i]];
                labels[i] = i;
                if (col > 0 && layer == leftLayer) {
                    labels[i] = rootOf(labels, i - 1);
                    // Already joined through the lower-left cell when it and
                    // the cell below share the layer too.
                    if (hasBelow && layerOfCode[H[i - w]] == layer && layerOfCode[H[i - w - 1]] != layer)
                        unite(labels, i, i - w);
                } else if (hasBelow && layerOfCode[H[i - w]] == layer) {
                    labels[i] = rootOf(labels, i - w);
                }
                leftLayer = layer;
            }
        }
    });

    // 2. Join across the strip borders (one row pair each, on this thread).
    for (size_t s = 1; s < strips.size(); ++s) {
        const int32_t rowStart = int32_t(size_t(strips[s].firstRow) * size_t(w));
        bool joinedLeft = false;
        for (int col = 0; col < w; ++col) {
            const int32_t i = rowStart + col;
            const int32_t layer = layerOfCode[H[i]];
            const bool same = layerOfCode[H[i - w]] == layer;
            // Left neighbours joined in both rows: joined through them already.
            if (same && !(joinedLeft && layerOfCode[H[i - 1]] == layer && layerOfCode[H[i - w - 1]] == layer))
                unite(labels, i, i - w);
            joinedLeft = same;
        }
    }

    // 3. Every cell points at its root; roots are counted per strip.
    forEachStrip(strips, [&](Strip& strip) {
        const int32_t first = int32_t(size_t(strip.firstRow) * size_t(w));
        const int32_t end = int32_t(size_t(strip.endRow) * size_t(w));
        int32_t roots = 0;
        for (int32_t i = first; i < end; ++i) {
            const int32_t root = sharedRootOf(labels, i);
            if (root == i)
                ++roots;
            else
                std::atomic_ref<int32_t>(labels[i]).store(root, std::memory_order_relaxed);
        }
        strip.rootCount = roots;
    });
    int32_t regionCount = 0;
    for (Strip& strip : strips) {
        strip.firstRegion = regionCount;
        regionCount += strip.rootCount;
    }
    resizeMapped(map.regions, size_t(regionCount));

    // 4. Region ids in the order of the first cells: a root holds -(id + 1)
    //    while the other cells still hold their root.
    forEachStrip(strips, [&](Strip& strip) {
        const int32_t first = int32_t(size_t(strip.firstRow) * size_t(w));
        const int32_t end = int32_t(size_t(strip.endRow) * size_t(w));
        int32_t id = strip.firstRegion;
        for (int32_t i = first; i < end; ++i)
            if (labels[i] == i) {
                map.regions[size_t(id)].layer = layerOfCode[H[i]];
                labels[i] = -(id + 1);
                ++id;
            }
    });
    forEachStrip(strips, [&](Strip& strip) {
        const int32_t first = int32_t(size_t(strip.firstRow) * size_t(w));
        const int32_t end = int32_t(size_t(strip.endRow) * size_t(w));
        for (int32_t i = first; i < end; ++i)
            if (labels[i] >= 0)
                labels[i] = -labels[labels[i]] - 1; // roots keep their negative code here
    });

    // 5. Roots get their ids; heights are summed per run of one region.
    std::vector<uint64_t> heightSum;
    std::vector<uint32_t> cellCount;
    resizeMapped(heightSum, size_t(regionCount));
    resizeMapped(cellCount, size_t(regionCount));
    forEachStrip(strips, [&](Strip& strip) {
        const int32_t own = strip.firstRegion;
        const auto add = [&](int32_t region, uint32_t cells, uint64_t sum) {
            if (region >= own) {
                heightSum[size_t(region)] += sum;
                cellCount[size_t(region)] += cells;
            } else if (!strip.foreign.empty() && strip.foreign.back().region == region) {
                strip.foreign.back().cells += cells;
                strip.foreign.back().heightSum += sum;
            } else {
                strip.foreign.push_back({region, cells, sum});
            }
        };
        for (int row = strip.firstRow; row < strip.endRow; ++row) {
            const size_t rowStart = size_t(row) * size_t(w);
            int32_t current = -1;
            uint32_t cells = 0;
            uint64_t sum = 0;
            for (int col = 0; col < w; ++col) {
                const size_t i = rowStart + size_t(col);
                int32_t id = labels[i];
                if (id < 0) {
                    id = -id - 1;
                    labels[i] = id;
                }
                if (id != current) {
                    if (cells)
                        add(current, cells, sum);
                    current = id;
                    cells = 0;
                    sum = 0;
                }
                ++cells;
                sum += H[i];
            }
            if (cells)
                add(current, cells, sum);
        }
    });
    for (const Strip& strip : strips)
        for (const Strip::Foreign& f : strip.foreign) {
            heightSum[size_t(f.region)] += f.heightSum;
            cellCount[size_t(f.region)] += f.cells;
        }
    for (int32_t r = 0; r < regionCount; ++r)
        map.regions[size_t(r)].meanHeight
            = float(double(heightSum[size_t(r)]) / 65535.0 / double(cellCount[size_t(r)]));
    std::vector<uint64_t>().swap(heightSum);
    std::vector<uint32_t>().swap(cellCount);

    // 6. Adjacency. Each strip lists the touching pairs of its rows (and of
    //    its top row with the row above it) and writes the entries of the
    //    regions whose first cell it holds; entries of other regions wait in
    //    a list for this thread. Consecutive repeats of a pair are skipped.
    std::vector<uint32_t>& start = map.adjacencyStart;
    resizeMapped(start, size_t(regionCount) + 1);
    const auto forEachPairOf = [&](const Strip& strip, auto&& f) {
        for (int row = strip.firstRow; row < strip.endRow; ++row) {
            const int32_t* line = labels + size_t(row) * size_t(w);
            const int32_t* next = row + 1 < h ? line + w : nullptr;
            int32_t lastA = -1, lastB = -1;
            for (int col = 0; col < w; ++col) {
                const int32_t a = line[col];
                if (col + 1 < w && line[col + 1] != a)
                    f(a, line[col + 1]);
                if (next) {
                    const int32_t b = next[col];
                    if (b != a && (a != lastA || b != lastB))
                        f(a, b);
                    lastA = a;
                    lastB = b;
                }
            }
        }
    };
    const auto owns = [](const Strip& strip, int32_t region) {
        return region >= strip.firstRegion && region < strip.firstRegion + strip.rootCount;
    };
    // Counts land in start[r] and become each region's end; the fill below
    // walks them back down to each region's beginning.
    forEachStrip(strips, [&](Strip& strip) {
        const auto note = [&](int32_t region, int32_t other) {
            if (owns(strip, region))
                ++start[size_t(region)];
            else
                strip.foreignPairs.push_back({region, other});
        };
        forEachPairOf(strip, [&](int32_t a, int32_t b) {
            note(a, b);
            note(b, a);
        });
    });
    for (const Strip& strip : strips)
        for (const Strip::Pair& pair : strip.foreignPairs)
            ++start[size_t(pair.region)];
    uint32_t total = 0;
    for (int32_t r = 0; r < regionCount; ++r) {
        total += start[size_t(r)];
        start[size_t(r)] = total;
    }
    start[size_t(regionCount)] = total;
    resizeMapped(map.adjacency, total);
    int32_t* adjacency = map.adjacency.data();
    forEachStrip(strips, [&](Strip& strip) {
        forEachPairOf(strip, [&](int32_t a, int32_t b) {
            if (owns(strip, a))
                adjacency[--start[size_t(a)]] = b;
            if (owns(strip, b))
                adjacency[--start[size_t(b)]] = a;
        });
    });
    for (Strip& strip : strips) {
        for (const Strip::Pair& pair : strip.foreignPairs)
            adjacency[--start[size_t(pair.region)]] = pair.other;
        std::vector<Strip::Pair>().swap(strip.foreignPairs);
    }

    // Sort each region's entries and drop repeats, packing each strip's
    // regions to the front of the strip's block; then close the gaps.
    for (Strip& strip : strips)
        strip.adjacencyEnd = start[size_t(strip.firstRegion + strip.rootCount)];
    forEachStrip(strips, [&](Strip& strip) {
        const int32_t endRegion = strip.firstRegion + strip.rootCount;
        uint32_t out = start[size_t(strip.firstRegion)];
        strip.adjacencyBegin = out;
        for (int32_t r = strip.firstRegion; r < endRegion; ++r) {
            int32_t* first = adjacency + start[size_t(r)];
            int32_t* last = adjacency + (r + 1 < endRegion ? start[size_t(r) + 1] : strip.adjacencyEnd);
            std::sort(first, last);
            last = std::unique(first, last);
            start[size_t(r)] = out;
            for (int32_t* p = first; p != last; ++p)
                adjacency[out++] = *p;
        }
        strip.adjacencyEnd = out;
    });
    uint32_t out = 0;
    for (const Strip& strip : strips) {
        const uint32_t shift = strip.adjacencyBegin - out;
        const uint32_t count = strip.adjacencyEnd - strip.adjacencyBegin;
        if (shift) {
            std::memmove(adjacency + out, adjacency + strip.adjacencyBegin, size_t(count) * sizeof(int32_t));
            for (int32_t r = strip.firstRegion; r < strip.firstRegion + strip.rootCount; ++r)
                start[size_t(r)] -= shift;
        }
        out += count;
    }
    start[size_t(regionCount)] = out;
    map.adjacency.resize(out);
    // Repeats beyond a quarter are given back (a copy); fewer are kept.
    if (map.adjacency.capacity() - out > out / 4)
        map.adjacency.shrink_to_fit();
    return map;
}

std::vector<int32_t> growBand(const Map& map, int seed, int below, int above, const std::vector<bool>& excluded)
{
    std::vector<int32_t> band;
    const int count = map.regionCount();
    if (seed < 0 || seed >= count)
        return band;
    const int64_t layer = map.regions[size_t(seed)].layer;
    std::vector<bool> visited(size_t(count), false);
    visited[size_t(seed)] = true;
    band.push_back(seed);
    for (size_t head = 0; head < band.size(); ++head) {
        const int32_t r = band[head];
        for (const int32_t* p = map.neighboursBegin(r); p != map.neighboursEnd(r); ++p) {
            const int32_t nb = *p;
            if (nb < 0 || nb >= count || visited[size_t(nb)])
                continue;
            if (!excluded.empty() && size_t(nb) < excluded.size() && excluded[size_t(nb)])
                continue;
            const int64_t l = map.regions[size_t(nb)].layer;
            if (l < layer - below || l > layer + above)
                continue;
            visited[size_t(nb)] = true;
            band.push_back(nb);
        }
    }
    return band;
}

std::vector<int32_t> findEnclosedRegions(const std::vector<bool>& selected, const std::vector<int32_t>& labels,
                                         const std::vector<uint32_t>& adjacencyStart,
                                         const std::vector<int32_t>& adjacency, int regionCount, int w, int h)
{
    std::vector<int32_t> enclosed;
    if (regionCount <= 0 || w <= 0 || h <= 0 || labels.size() < size_t(w) * size_t(h)
        || adjacencyStart.size() < size_t(regionCount) + 1)
        return enclosed;
    const auto isSelected = [&](int32_t r) { return size_t(r) < selected.size() && selected[size_t(r)]; };
    std::vector<bool> outside(size_t(regionCount), false);
    std::vector<int32_t> queue;
    const auto markBorder = [&](size_t cell) {
        const int32_t r = labels[cell];
        if (r >= 0 && r < regionCount && !isSelected(r) && !outside[size_t(r)]) {
            outside[size_t(r)] = true;
            queue.push_back(r);
        }
    };
    for (int col = 0; col < w; ++col) {
        markBorder(size_t(col));
        markBorder(size_t(h - 1) * size_t(w) + size_t(col));
    }
    for (int row = 0; row < h; ++row) {
        markBorder(size_t(row) * size_t(w));
        markBorder(size_t(row) * size_t(w) + size_t(w - 1));
    }
    for (size_t head = 0; head < queue.size(); ++head) {
        const int32_t r = queue[head];
        for (uint32_t k = adjacencyStart[size_t(r)]; k < adjacencyStart[size_t(r) + 1]; ++k) {
            const int32_t nb = adjacency[k];
            if (nb >= 0 && nb < regionCount && !isSelected(nb) && !outside[size_t(nb)]) {
                outside[size_t(nb)] = true;
                queue.push_back(nb);
            }
        }
    }
    for (int32_t r = 0; r < regionCount; ++r)
        if (!outside[size_t(r)] && !isSelected(r))
            enclosed.push_back(r);
    return enclosed;
}

std::vector<int32_t> findEnclosedRegions(const Map& map, const std::vector<int32_t>& selection)
{
    std::vector<bool> selected(size_t(map.regionCount()), false);
    for (int32_t r : selection)
        if (r >= 0 && r < map.regionCount())
            selected[size_t(r)] = true;
    return findEnclosedRegions(selected, map.labels, map.adjacencyStart, map.adjacency, map.regionCount(),
                               map.width, map.height);
}

QPainterPath outlineOf(const Map& map, const std::vector<bool>& marked)
{
    QPainterPath path;
    const int w = map.width;
    const int h = map.height;
    if (marked.empty() || map.labels.size() < size_t(w) * size_t(h))
        return path;
    const auto isMarked = [&](int32_t r) { return r >= 0 && size_t(r) < marked.size() && marked[size_t(r)]; };
    for (int k = 0; k < h; ++k) {
        const int32_t* line = map.labels.data() + size_t(k) * size_t(w);
        int a = 0;
        while (a < w) {
            int b = a + 1;
            while (b < w && line[b] == line[a])
                ++b;
            if (isMarked(line[a]))
                path.addRect(QRectF(a, h - 1 - k, b - a, 1));
            a = b;
        }
    }
    return path;
}

QPainterPath outlineOf(const Map& map, const std::vector<int32_t>& regionIds)
{
    std::vector<bool> marked(size_t(map.regionCount()), false);
    bool any = false;
    for (int32_t r : regionIds)
        if (r >= 0 && r < map.regionCount())
            marked[size_t(r)] = any = true;
    return any ? outlineOf(map, marked) : QPainterPath();
}

} // namespace RegionMap
