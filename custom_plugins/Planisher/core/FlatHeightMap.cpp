#include "FlatHeightMap.h"

#include <docshelf/PlainSaveFile.h>

#include <QByteArray>
#include <QDebug>
#include <QDir>

#include <algorithm>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {

// Large grids are copied into memory that asks the system for huge pages:
// fresh memory is mapped in page by page on first touch, and for the copies
// of a whole stack of layers that mapping costs more than the copying.
void adviseHugePages(void* data, std::size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

std::vector<int> copyOf(const std::vector<int>& values)
{
    std::vector<int> copy;
    copy.reserve(values.size());
    adviseHugePages(copy.data(), values.size() * sizeof(int));
    copy.assign(values.begin(), values.end());
    return copy;
}

std::vector<int> filled(std::size_t count, int value)
{
    std::vector<int> values;
    values.reserve(count);
    adviseHugePages(values.data(), count * sizeof(int));
    values.assign(count, value);
    return values;
}

// An empty map (no pieces) of the given size.
DualHeightMap emptyMap(std::size_t width, std::size_t height)
{
    DualHeightMap map;
    map.width = width;
    map.height = height;
    map.zLevels = filled(width * height, -1);
    map.heightLevels = filled(width * height, 0);
    return map;
}

DualHeightMap copyOf(const DualHeightMap& map)
{
    DualHeightMap copy;
    copy.width = map.width;
    copy.height = map.height;
    copy.dataCellCount = map.dataCellCount;
    copy.verticalWalls = map.verticalWalls;
    copy.zLevels = copyOf(map.zLevels);
    copy.heightLevels = copyOf(map.heightLevels);
    return copy;
}

inline bool present(const DualHeightMap& map, std::size_t i)
{
    return map.zLevels[i] >= 0;
}

// Whether every layer covers the whole grid; layers of another size are
// treated as empty where they do not reach.
bool fits(const DualHeightMap& map, std::size_t cells)
{
    return map.zLevels.size() >= cells && map.heightLevels.size() >= cells;
}

} // namespace

namespace {

// The stitching rules for one corner k of a block, with layer n holding a
// piece there and q the first layer above n holding one at any corner.
// `above(from, i)` is the bottom of the first layer above `from` with a piece
// at cell i, or the top level; `ceiling(n, i)` is how high layer n may reach
// at cell i (the top level, or the bottom of a piece printed apart).
template <typename Has, typename Above, typename Ceiling>
inline void stitchCorner(std::vector<DualHeightMap>& layers, std::size_t n, std::size_t q, std::size_t i,
                         std::size_t a, std::size_t b, Has&& has, Above&& above, Ceiling&& ceiling)
{
    int& hn = layers[n].heightLevels[i];
    const int zn = layers[n].zLevels[i];
    if (!has(q, i)) {
        hn = std::max(hn, above(q, i) - zn);
    } else if (has(q, a) && has(q, b)) {
        if (zn + hn < above(q, i)) {
            const int closed = layers[q].zLevels[i] - zn;
            if (closed >= 0)
                hn = closed;
        }
    } else if (has(n, a) && has(n, b)) {
        hn = std::max(hn, ceiling(n, i) - zn);
    }
}

// How high layer n may be raised at cell i: up to the top, but never into a
// piece of another print group above it (a nest printed apart from its
// base must still seat in it). `groups` empty: one group.
template <typename Has>
int stitchCeiling(const std::vector<DualHeightMap>& layers, const std::vector<int>& groups, std::size_t n,
                  std::size_t i, int topLevel, Has&& has)
{
    if (groups.size() < layers.size())
        return topLevel;
    for (std::size_t m = n + 1; m < layers.size(); ++m)
        if (has(m, i) && groups[m] != groups[n])
            return layers[m].zLevels[i];
    return topLevel;
}

// Stitching with the presence of up to 64 layers per cell in one word. It
// changes only thicknesses, so presence and bottoms stay as they were and
// the layers are independent of each other: visiting the layers of a block
// together, blocks in order, gives each layer the same sequence of changes
// as visiting the blocks layer by layer.
template <typename Mask>
std::vector<Mask> presenceMasks(const std::vector<DualHeightMap>& layers, std::size_t cells)
{
    std::vector<Mask> masks(cells, 0);
    Mask* m = masks.data();
    for (std::size_t n = 0; n < layers.size(); ++n) {
        const int* z = layers[n].zLevels.data();
        const Mask bit = Mask(Mask(1) << n);
        for (std::size_t i = 0; i < cells; ++i)
            m[i] = Mask(m[i] | (z[i] >= 0 ? bit : Mask(0)));
    }
    return masks;
}

template <typename Mask>
void stitchByMasks(std::vector<DualHeightMap>& layers, const std::vector<Mask>& masks, std::size_t width,
                   std::size_t height, int topLevel, const std::vector<int>& groups)
{
    auto has = [&masks](std::size_t layer, std::size_t i) { return (masks[i] >> layer) & 1u; };
    auto ceiling = [&](std::size_t n, std::size_t i) { return stitchCeiling(layers, groups, n, i, topLevel, has); };
    auto above = [&](std::size_t from, std::size_t i) {
        const std::uint64_t higher = from + 1 < 64 ? std::uint64_t(masks[i]) >> (from + 1) << (from + 1) : 0;
        return higher ? layers[std::size_t(__builtin_ctzll(higher))].zLevels[i] : topLevel;
    };
    for (std::size_t y = 0; y + 1 < height; ++y) {
        for (std::size_t x = 0; x + 1 < width; ++x) {
            const std::size_t c[4] = {y * width + x, y * width + x + 1, (y + 1) * width + x + 1,
                                      (y + 1) * width + x};
            const std::uint64_t any = std::uint64_t(masks[c[0]]) | masks[c[1]] | masks[c[2]] | masks[c[3]];
            // A block of fewer than two layers has no q for any of them.
            if ((any & (any - 1)) == 0)
                continue;
            std::uint64_t lower = any & ~(std::uint64_t(1) << (63 - __builtin_clzll(any)));
            while (lower) {
                const std::size_t n = std::size_t(__builtin_ctzll(lower));
                lower &= lower - 1;
                const std::uint64_t higher = any >> (n + 1) << (n + 1);
                const std::size_t q = std::size_t(__builtin_ctzll(higher));
                for (int k = 0; k < 4; ++k) {
                    if (has(n, c[k]))
                        stitchCorner(layers, n, q, c[k], c[(k + 1) % 4], c[(k + 3) % 4], has, above, ceiling);
                }
            }
        }
    }
}


// Stitching of layers whose columns are contiguous (every piece starts where
// the piece below it in its column ends, the top piece ends at topLevel) with
// bottoms and thicknesses not negative, as the restack leaves them. Then a
// lower piece reaches up to the piece above it, or to topLevel: the first
// two rules never change a thickness, and only the third can, where the
// block's corners hold different sets of layers.
template <typename Mask>
void stitchContiguous(std::vector<DualHeightMap>& layers, const std::vector<Mask>& masks, std::size_t width,
                      std::size_t height, int topLevel, const std::vector<int>& groups)
{
    auto has = [&masks](std::size_t layer, std::size_t i) { return (masks[i] >> layer) & 1u; };
    for (std::size_t y = 0; y + 1 < height; ++y) {
        const Mask* row = masks.data() + y * width;
        const Mask* next = row + width;
        for (std::size_t x = 0; x + 1 < width; ++x) {
            const Mask m[4] = {row[x], row[x + 1], next[x + 1], next[x]};
            if (m[0] == m[1] && m[0] == m[2] && m[0] == m[3])
                continue;
            const std::uint64_t any = std::uint64_t(m[0]) | m[1] | m[2] | m[3];
            if ((any & (any - 1)) == 0)
                continue;
            const std::size_t c[4] = {y * width + x, y * width + x + 1, (y + 1) * width + x + 1,
                                      (y + 1) * width + x};
            std::uint64_t lower = any & ~(std::uint64_t(1) << (63 - __builtin_clzll(any)));
            while (lower) {
                const int n = __builtin_ctzll(lower);
                lower &= lower - 1;
                const int q = __builtin_ctzll(any >> (n + 1) << (n + 1));
                for (int k = 0; k < 4; ++k) {
                    const std::uint64_t mk = m[k], ma = m[(k + 1) % 4], mb = m[(k + 3) % 4];
                    if (!((mk >> n) & 1u) || !((mk >> q) & 1u))
                        continue;
                    if (((ma >> q) & 1u) && ((mb >> q) & 1u))
                        continue;
                    if (((ma >> n) & 1u) && ((mb >> n) & 1u)) {
                        int& hn = layers[std::size_t(n)].heightLevels[c[k]];
                        const int ceiling = stitchCeiling(layers, groups, std::size_t(n), c[k], topLevel, has);
                        hn = std::max(hn, ceiling - layers[std::size_t(n)].zLevels[c[k]]);
                    }
                }
            }
        }
    }
}

// Whether every column is contiguous: bottoms and thicknesses not negative,
// each piece starting where the one below it ends, the top one ending at
// topLevel.
template <typename Mask>
bool columnsContiguous(const std::vector<DualHeightMap>& layers, const std::vector<Mask>& masks, int topLevel)
{
    const std::size_t cells = masks.size();
    for (std::size_t i = 0; i < cells; ++i) {
        std::uint64_t present = masks[i];
        int expected = -1; // the bottom the next piece up must have; -1: any
        while (present) {
            const std::size_t n = std::size_t(__builtin_ctzll(present));
            present &= present - 1;
            const int z = layers[n].zLevels[i];
            const int h = layers[n].heightLevels[i];
            if (h < 0 || (expected >= 0 && z != expected))
                return false;
            expected = z + h;
        }
        if (expected >= 0 && expected != topLevel)
            return false;
    }
    return true;
}

// The fill box for up to sizeof(Mask) * 8 layers, all of the grid's size:
// one pass finds presence and the highest top, one restacks every column
// from the top down through the layers present there.
template <typename Mask>
std::vector<DualHeightMap> fillBoxByMasks(const std::vector<DualHeightMap>& layers, std::size_t width,
                                          std::size_t height, int capLevels, int globalMaxLevel,
                                          const std::vector<int>& groups)
{
    const std::size_t cells = width * height;
    const std::vector<Mask> masks = presenceMasks<Mask>(layers, cells);
    int maxTop = 0;
    int minHeight = 0;
    for (const DualHeightMap& layer : layers) {
        const int* z = layer.zLevels.data();
        const int* hl = layer.heightLevels.data();
        int top = 0, low = 0;
        for (std::size_t i = 0; i < cells; ++i) {
            top = std::max(top, z[i] >= 0 ? z[i] + hl[i] : 0);
            low = std::min(low, z[i] >= 0 ? hl[i] : 0);
        }
        maxTop = std::max(maxTop, top);
        minHeight = std::min(minHeight, low);
    }
    const int level = std::max(maxTop, globalMaxLevel);

    std::vector<DualHeightMap> out;
    out.reserve(layers.size() + (capLevels > 0 ? 1 : 0));
    for (const DualHeightMap& layer : layers)
        out.push_back(copyOf(layer));
    std::vector<int*> zs, hs;
    for (DualHeightMap& layer : out) {
        zs.push_back(layer.zLevels.data());
        hs.push_back(layer.heightLevels.data());
    }
    // The lowest budget reached: below 0, pieces of overlapping input were
    // pushed under the floor (and so count as empty from then on).
    int minBudget = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        std::uint64_t present = masks[i];
        int budget = level;
        while (present) {
            const int n = 63 - __builtin_clzll(present);
            present &= ~(std::uint64_t(1) << n);
            if (n > 0) {
                budget -= hs[std::size_t(n)][i];
                zs[std::size_t(n)][i] = budget;
            } else {
                zs[0][i] = 0;
                hs[0][i] = budget;
            }
        }
        minBudget = std::min(minBudget, budget);
    }

    if (minHeight >= 0 && minBudget >= 0)
        stitchContiguous(out, masks, width, height, level, groups);
    else
        FlatHeightMap::stitchLayers(out, width, height, level, groups);

    if (capLevels > 0) {
        DualHeightMap cap = emptyMap(width, height);
        std::int64_t count = 0;
        for (std::size_t i = 0; i < cells; ++i) {
            if (masks[i]) {
                cap.zLevels[i] = level;
                cap.heightLevels[i] = capLevels;
                ++count;
            }
        }
        cap.dataCellCount = count;
        out.push_back(std::move(cap));
    }
    return out;
}

} // namespace

FlatHeightMap::FlatHeightMap(const HeightMap& map) : HeightMap(map) {}

FlatHeightMap::~FlatHeightMap() = default;

int FlatHeightMap::getMaxLevel() const
{
    return m_maxLevelOverride > 0 ? m_maxLevelOverride : HeightMap::getMaxLevel();
}

std::vector<DualHeightMap> FlatHeightMap::fillBox(int capLevels, bool withCap) const
{
    const int top = getMaxLevel();
    std::vector<DualHeightMap> layers = getAllDualHeightMaps();
    const std::size_t w = width();
    const std::size_t h = height();
    for (DualHeightMap& layer : layers) {
        if (!fits(layer, w * h))
            continue;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                if (!present(layer, i))
                    continue;
                const int d = top - getTopLevel(int(x), int(y));
                if (layer.zLevels[i] == 0)
                    layer.heightLevels[i] += d;
                else if (d > 0)
                    layer.zLevels[i] = std::min(top, layer.zLevels[i] + d);
            }
        }
    }
    dumpFillBox(layers, QStringLiteral("pre_stitch"));
    stitchLayers(layers, w, h, top);
    dumpFillBox(layers, QStringLiteral("post_stitch"));

    if (withCap) {
        DualHeightMap cap(w, h);
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                if (cellCount(int(x), int(y)) > 1) {
                    const std::size_t i = y * w + x;
                    cap.zLevels[i] = top;
                    cap.heightLevels[i] = capLevels;
                    ++cap.dataCellCount;
                }
            }
        }
        layers.push_back(std::move(cap));
    }
    return layers;
}

std::vector<DualHeightMap> FlatHeightMap::resinPour(int capLevels) const
{
    std::vector<DualHeightMap> layers = getAllDualHeightMaps();
    DualHeightMap pour = resinPourFromDHMs(layers, width(), height(), capLevels, getMaxLevel());
    layers.push_back(std::move(pour));
    return layers;
}

std::vector<DualHeightMap> FlatHeightMap::fillBoxFromDHMs(const std::vector<DualHeightMap>& layers,
                                                          std::size_t width, std::size_t height, int capLevels,
                                                          int globalMaxLevel, const std::vector<int>& groups)
{
    if (layers.empty() || width == 0 || height == 0)
        return {};
    const std::size_t cells = width * height;
    const bool allFit = std::all_of(layers.begin(), layers.end(), [cells](const DualHeightMap& l) { return fits(l, cells); });
    if (allFit && layers.size() <= 16)
        return fillBoxByMasks<std::uint16_t>(layers, width, height, capLevels, globalMaxLevel, groups);
    if (allFit && layers.size() <= 64)
        return fillBoxByMasks<std::uint64_t>(layers, width, height, capLevels, globalMaxLevel, groups);

    // The highest top of every column; 0 marks an uncovered column (a piece
    // that ends at level 0 or below covers nothing to restack).
    std::vector<int> budget(cells, 0);
    std::vector<unsigned char> covered(cells, 0);
    int maxTop = 0;
    for (const DualHeightMap& layer : layers) {
        if (!fits(layer, cells))
            continue;
        const int* z = layer.zLevels.data();
        const int* hl = layer.heightLevels.data();
        for (std::size_t i = 0; i < cells; ++i) {
            if (z[i] >= 0) {
                covered[i] = 1;
                maxTop = std::max(maxTop, z[i] + hl[i]);
            }
        }
    }
    const int level = std::max(maxTop, globalMaxLevel);
    for (std::size_t i = 0; i < cells; ++i)
        if (covered[i])
            budget[i] = level;

    std::vector<DualHeightMap> out;
    out.reserve(layers.size() + (capLevels > 0 ? 1 : 0));
    out.assign(layers.begin(), layers.end());

    // Restack from the top down: upper pieces keep their thickness and sit
    // directly under what is stacked already; the first layer fills the rest
    // down to the floor.
    for (std::size_t n = out.size(); n-- > 0;) {
        DualHeightMap& layer = out[n];
        if (!fits(layer, cells))
            continue;
        int* z = layer.zLevels.data();
        int* hl = layer.heightLevels.data();
        if (n > 0) {
            for (std::size_t i = 0; i < cells; ++i) {
                if (z[i] >= 0) {
                    z[i] = budget[i] - hl[i];
                    budget[i] -= hl[i];
                }
            }
        } else {
            for (std::size_t i = 0; i < cells; ++i) {
                if (z[i] >= 0) {
                    z[i] = 0;
                    hl[i] = budget[i];
                }
            }
        }
    }

    stitchLayers(out, width, height, level, groups);

    if (capLevels > 0) {
        DualHeightMap cap = emptyMap(width, height);
        for (std::size_t i = 0; i < cells; ++i) {
            if (covered[i]) {
                cap.zLevels[i] = level;
                cap.heightLevels[i] = capLevels;
                ++cap.dataCellCount;
            }
        }
        out.push_back(std::move(cap));
    }
    return out;
}

DualHeightMap FlatHeightMap::resinPourFromDHMs(const std::vector<DualHeightMap>& layers, std::size_t width,
                                               std::size_t height, int capLevels, int globalMaxLevel)
{
    if (layers.empty() || width == 0 || height == 0)
        return DualHeightMap(width, height);
    const std::size_t cells = width * height;
    // The pour's bottoms first collect the column tops (0: no piece), which
    // saves a grid-sized array.
    DualHeightMap pour;
    pour.width = width;
    pour.height = height;
    pour.zLevels = filled(cells, 0);
    pour.heightLevels = filled(cells, 0);
    int* top = pour.zLevels.data();
    for (const DualHeightMap& layer : layers) {
        if (!fits(layer, cells))
            continue;
        const int* z = layer.zLevels.data();
        const int* hl = layer.heightLevels.data();
        for (std::size_t i = 0; i < cells; ++i)
            top[i] = std::max(top[i], z[i] >= 0 ? z[i] + hl[i] : 0);
    }
    int maxTop = 0;
    for (std::size_t i = 0; i < cells; ++i)
        maxTop = std::max(maxTop, top[i]);
    const int level = std::max(maxTop, globalMaxLevel);

    int* thickness = pour.heightLevels.data();
    std::int64_t count = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        const int f = capLevels + level - top[i];
        if (top[i] != 0 && f > 0) {
            thickness[i] = f;
            ++count;
        } else {
            top[i] = -1;
        }
    }
    pour.dataCellCount = count;
    return pour;
}

void FlatHeightMap::stitchLayers(std::vector<DualHeightMap>& layers, std::size_t width, std::size_t height,
                                 int topLevel, const std::vector<int>& groups)
{
    const std::size_t count = layers.size();
    if (count < 2 || width < 2 || height < 2)
        return;
    const std::size_t cells = width * height;
    for (const DualHeightMap& layer : layers)
        if (!fits(layer, cells))
            return;
    auto byMasks = [&](const auto& masks) {
        if (columnsContiguous(layers, masks, topLevel))
            stitchContiguous(layers, masks, width, height, topLevel, groups);
        else
            stitchByMasks(layers, masks, width, height, topLevel, groups);
    };
    if (count <= 16) {
        byMasks(presenceMasks<std::uint16_t>(layers, cells));
        return;
    }
    if (count <= 64) {
        byMasks(presenceMasks<std::uint64_t>(layers, cells));
        return;
    }

    // More layers than a word holds: the same rules, searching the layers.
    auto has = [&layers](std::size_t layer, std::size_t i) { return layers[layer].zLevels[i] >= 0; };
    auto above = [&](std::size_t from, std::size_t i) {
        for (std::size_t m = from + 1; m < count; ++m)
            if (layers[m].zLevels[i] >= 0)
                return layers[m].zLevels[i];
        return topLevel;
    };
    auto ceiling = [&](std::size_t n, std::size_t i) { return stitchCeiling(layers, groups, n, i, topLevel, has); };
    for (std::size_t n = 0; n + 1 < count; ++n) {
        for (std::size_t y = 0; y + 1 < height; ++y) {
            for (std::size_t x = 0; x + 1 < width; ++x) {
                const std::size_t c[4] = {y * width + x, y * width + x + 1, (y + 1) * width + x + 1,
                                          (y + 1) * width + x};
                if (!has(n, c[0]) && !has(n, c[1]) && !has(n, c[2]) && !has(n, c[3]))
                    continue;
                std::size_t q = n + 1;
                while (q < count && !has(q, c[0]) && !has(q, c[1]) && !has(q, c[2]) && !has(q, c[3]))
                    ++q;
                if (q == count)
                    continue;
                for (int k = 0; k < 4; ++k)
                    if (has(n, c[k]))
                        stitchCorner(layers, n, q, c[k], c[(k + 1) % 4], c[(k + 3) % 4], has, above, ceiling);
            }
        }
    }
}

const char* FlatHeightMap::dumpSwitch()
{
    return "PLANISHER_DUMP_FILLBOX";
}

void FlatHeightMap::dumpFillBox(const std::vector<DualHeightMap>& layers, const QString& label) const
{
    // A developer aid: large, so written only on request, and into the
    // system's temporary folder rather than a fixed path.
    if (!qEnvironmentVariableIsSet(dumpSwitch()))
        return;
    const QString path = QDir(QDir::tempPath()).filePath(QStringLiteral("fillbox_%1.csv").arg(label));
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    const std::size_t w = width();
    const std::size_t h = height();
    QByteArray text("x,y,layer,z,h,top\n");
    for (std::size_t n = 0; n < layers.size(); ++n) {
        const DualHeightMap& layer = layers[n];
        if (!fits(layer, w * h))
            continue;
        for (std::size_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                if (!present(layer, i))
                    continue;
                const int z = layer.zLevels[i];
                const int t = layer.heightLevels[i];
                text += QByteArray::number(qulonglong(x)) + ',' + QByteArray::number(qulonglong(y)) + ','
                        + QByteArray::number(qulonglong(n)) + ',' + QByteArray::number(z) + ','
                        + QByteArray::number(t) + ',' + QByteArray::number(z + t) + '\n';
                if (text.size() > (1 << 20)) {
                    file.write(text);
                    text.clear();
                }
            }
        }
    }
    file.write(text);
    if (file.commit())
        qDebug() << "fillBox: dumped" << label << "to" << path;
}
