#include "FlatHeightMap.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QSaveFile>

#include <algorithm>

namespace {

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
                                                          int globalMaxLevel)
{
    if (layers.empty() || width == 0 || height == 0)
        return {};
    const std::size_t cells = width * height;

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

    stitchLayers(out, width, height, level);

    if (capLevels > 0) {
        DualHeightMap cap(width, height);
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
    DualHeightMap pour(width, height);
    if (layers.empty() || width == 0 || height == 0)
        return pour;
    const std::size_t cells = width * height;
    std::vector<int> columnTop(cells, 0);
    int maxTop = 0;
    for (const DualHeightMap& layer : layers) {
        if (!fits(layer, cells))
            continue;
        const int* z = layer.zLevels.data();
        const int* hl = layer.heightLevels.data();
        int* top = columnTop.data();
        for (std::size_t i = 0; i < cells; ++i) {
            if (z[i] >= 0)
                top[i] = std::max(top[i], z[i] + hl[i]);
        }
    }
    for (int top : columnTop)
        maxTop = std::max(maxTop, top);
    const int level = std::max(maxTop, globalMaxLevel);

    std::int64_t count = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        const int top = columnTop[i];
        if (top == 0)
            continue;
        const int f = capLevels + level - top;
        if (f > 0) {
            pour.zLevels[i] = top;
            pour.heightLevels[i] = f;
            ++count;
        }
    }
    pour.dataCellCount = count;
    return pour;
}

void FlatHeightMap::stitchLayers(std::vector<DualHeightMap>& layers, std::size_t width, std::size_t height,
                                 int topLevel)
{
    const std::size_t count = layers.size();
    if (count < 2 || width < 2 || height < 2)
        return;
    const std::size_t cells = width * height;
    for (const DualHeightMap& layer : layers)
        if (!fits(layer, cells))
            return;

    // Bottom of the first layer above `from` holding a piece at cell i, else topLevel.
    auto bottomAbove = [&](std::size_t from, std::size_t i) {
        for (std::size_t m = from + 1; m < count; ++m)
            if (layers[m].zLevels[i] >= 0)
                return layers[m].zLevels[i];
        return topLevel;
    };

    for (std::size_t n = 0; n + 1 < count; ++n) {
        int* zn = layers[n].zLevels.data();
        int* hn = layers[n].heightLevels.data();
        for (std::size_t y = 0; y + 1 < height; ++y) {
            for (std::size_t x = 0; x + 1 < width; ++x) {
                const std::size_t c[4] = {y * width + x, y * width + x + 1, (y + 1) * width + x + 1,
                                          (y + 1) * width + x};
                // Only corners where layer n has a piece can change.
                if (zn[c[0]] < 0 && zn[c[1]] < 0 && zn[c[2]] < 0 && zn[c[3]] < 0)
                    continue;
                std::size_t q = n + 1;
                for (; q < count; ++q) {
                    const int* zq = layers[q].zLevels.data();
                    if (zq[c[0]] >= 0 || zq[c[1]] >= 0 || zq[c[2]] >= 0 || zq[c[3]] >= 0)
                        break;
                }
                if (q == count)
                    continue;
                const int* zq = layers[q].zLevels.data();
                for (int k = 0; k < 4; ++k) {
                    const std::size_t i = c[k];
                    if (zn[i] < 0)
                        continue;
                    const std::size_t a = c[(k + 1) % 4];
                    const std::size_t b = c[(k + 3) % 4];
                    if (zq[i] < 0) {
                        const int target = bottomAbove(q, i);
                        hn[i] = std::max(hn[i], target - zn[i]);
                    } else if (zq[a] >= 0 && zq[b] >= 0) {
                        const int target = bottomAbove(q, i);
                        if (zn[i] + hn[i] < target) {
                            const int closed = zq[i] - zn[i];
                            if (closed >= 0)
                                hn[i] = closed;
                        }
                    } else if (zn[a] >= 0 && zn[b] >= 0) {
                        hn[i] = std::max(hn[i], topLevel - zn[i]);
                    }
                }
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
    QSaveFile file(path);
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
