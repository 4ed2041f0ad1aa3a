#include "image/RegionMap.h"

#include <algorithm>
#include <cmath>
#include <memory>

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

Map build(const std::vector<uint16_t>& heights, int w, int h, const Params& params)
{
    Map map;
    if (w <= 0 || h <= 0 || heights.size() < size_t(w) * size_t(h))
        return map;
    map.width = w;
    map.height = h;
    const size_t n = size_t(w) * size_t(h);

    // One layer per height code: the cells then need no layer array.
    std::vector<int32_t> layerOf(65536);
    for (int c = 0; c < 65536; ++c)
        layerOf[c] = layerOfHeight(uint16_t(c), params);

    map.labels.assign(n, -1);
    int32_t* labels = map.labels.data();
    const uint16_t* H = heights.data();
    std::vector<uint32_t> queue;
    for (size_t seed = 0; seed < n; ++seed) {
        if (labels[seed] != -1)
            continue;
        const int32_t id = int32_t(map.regions.size());
        const int32_t layer = layerOf[H[seed]];
        labels[seed] = id;
        queue.clear();
        queue.push_back(uint32_t(seed));
        double sum = 0.0;
        for (size_t head = 0; head < queue.size(); ++head) {
            const uint32_t i = queue[head];
            sum += double(H[i]) / 65535.0;
            const int col = int(i % uint32_t(w));
            const auto visit = [&](uint32_t j) {
                if (labels[j] == -1 && layerOf[H[j]] == layer) {
                    labels[j] = id;
                    queue.push_back(j);
                }
            };
            if (col + 1 < w)
                visit(i + 1);
            if (col > 0)
                visit(i - 1);
            if (i + uint32_t(w) < n)
                visit(i + uint32_t(w));
            if (i >= uint32_t(w))
                visit(i - uint32_t(w));
        }
        map.regions.push_back({float(sum / double(queue.size())), layer});
    }
    std::vector<uint32_t>().swap(queue);

    // Adjacency: count the touching pairs (with repeats), fill, then sort and
    // drop repeats in place.
    const size_t regionCount = map.regions.size();
    std::vector<uint32_t> start(regionCount + 1, 0);
    const auto forEachPair = [&](auto&& f) {
        for (int row = 0; row < h; ++row) {
            const int32_t* line = labels + size_t(row) * size_t(w);
            const int32_t* next = row + 1 < h ? line + w : nullptr;
            for (int col = 0; col < w; ++col) {
                const int32_t a = line[col];
                if (col + 1 < w && line[col + 1] != a)
                    f(a, line[col + 1]);
                if (next && next[col] != a)
                    f(a, next[col]);
            }
        }
    };
    forEachPair([&](int32_t a, int32_t b) {
        ++start[size_t(a) + 1];
        ++start[size_t(b) + 1];
    });
    for (size_t r = 0; r < regionCount; ++r)
        start[r + 1] += start[r];
    // Filled completely below, so left uninitialised.
    std::unique_ptr<int32_t[]> adjacency(new int32_t[start[regionCount]]);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        forEachPair([&](int32_t a, int32_t b) {
            adjacency[fill[size_t(a)]++] = b;
            adjacency[fill[size_t(b)]++] = a;
        });
    }
    uint32_t out = 0;
    for (size_t r = 0; r < regionCount; ++r) {
        int32_t* first = adjacency.get() + start[r];
        int32_t* last = adjacency.get() + start[r + 1];
        std::sort(first, last);
        last = std::unique(first, last);
        start[r] = out;
        for (int32_t* p = first; p != last; ++p)
            adjacency[out++] = *p;
    }
    start[regionCount] = out;
    map.adjacencyStart = std::move(start);
    map.adjacency.assign(adjacency.get(), adjacency.get() + out);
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
