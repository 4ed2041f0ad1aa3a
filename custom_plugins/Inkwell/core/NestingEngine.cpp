/*
 * Holds the nesting engine's inputs and the lookups over them: filament names to layers, layers to
 * swap levels and colours, and print levels to millimetres. The lists are copied at construction,
 * while the height map stays shared with whoever else holds it. Names for storing pieces are
 * worked out on request, so setUniqueFilamentNames takes effect for operations called after it.
 */
#include "NestingEngine.h"

#include <QHash>

#include <utility>

NestingEngine::NestingEngine(std::shared_ptr<HeightMap> heightMap, const std::vector<std::vector<int>>& rawHeights,
                             const std::vector<int>& swapHeights, const std::vector<QString>& filamentNames,
                             const std::vector<QColor>& filamentColors, const std::vector<QString>& filamentUuids,
                             float detailSizeMm, float layerHeightMm, float firstLayerHeightMm, bool borderEnabled,
                             float borderWidthMm, float borderDepthMm, int borderEdges, float xOffsetMm,
                             float yOffsetMm, bool frontLit)
    : m_heightMap(std::move(heightMap))
    , m_rawHeights(rawHeights)
    , m_swapHeights(swapHeights)
    , m_filamentNames(filamentNames)
    , m_filamentColors(filamentColors)
    , m_filamentUuids(filamentUuids)
    , m_detailSizeMm(detailSizeMm)
    , m_layerHeightMm(layerHeightMm)
    , m_firstLayerHeightMm(firstLayerHeightMm)
    , m_borderEnabled(borderEnabled)
    , m_borderWidthMm(borderWidthMm)
    , m_borderDepthMm(borderDepthMm)
    , m_borderEdges(borderEdges)
    , m_xOffsetMm(xOffsetMm)
    , m_yOffsetMm(yOffsetMm)
    , m_frontLit(frontLit)
{
}

void NestingEngine::setUniqueFilamentNames(const std::vector<QString>& names)
{
    m_uniqueNames = names;
}

std::vector<QString> NestingEngine::uniqueNames() const
{
    if (m_uniqueNames.size() == m_filamentNames.size())
        return m_uniqueNames;
    std::vector<QString> names;
    names.reserve(m_filamentNames.size());
    QHash<QString, int> seen;
    for (const QString& name : m_filamentNames) {
        // A name not seen before starts at 0, so its first use keeps the plain form: Black, White,
        // Black becomes Black, White, Black_2.
        const int occurrence = ++seen[name];
        names.push_back(occurrence > 1 ? name + QStringLiteral("_%1").arg(occurrence) : name);
    }
    return names;
}

std::map<QString, std::vector<int>> NestingEngine::buildColorMap() const
{
    std::map<QString, std::vector<int>> map;
    // Walking the layers upward keeps each list ascending. Detection relies on that when it takes
    // an earlier entry as the lower layer and the first as the anchor.
    for (std::size_t i = 0; i < m_filamentNames.size(); ++i)
        map[m_filamentNames[i]].push_back(int(i));
    return map;
}

bool NestingEngine::isBuildable(const NestingPoint& point, int layerCount)
{
    // With five layers the upper index may be at most 3, and fewer than three layers accept no
    // point. Adjacent layers such as 1 and 2 pass here, although detection leaves them out.
    return point.lowerLayerIndex >= 0 && point.lowerLayerIndex < point.upperLayerIndex
           && point.upperLayerIndex < layerCount - 1;
}

float NestingEngine::zLevelToPhysical(int level, float layerHeightMm, float firstLayerHeightMm)
{
    if (level <= 0)
        return 0.0f;
    // The first level has a thickness of its own. With 0.1 mm layers and a 0.2 mm first layer,
    // level 3 lies at 2 * 0.1 + 0.2 = 0.4 mm; without a first layer height it lies at 0.3 mm.
    if (firstLayerHeightMm > 0.0f)
        return float(level - 1) * layerHeightMm + firstLayerHeightMm;
    return float(level) * layerHeightMm;
}

void NestingEngine::shiftMeshZ(libTessel::Mesh& mesh, float dz)
{
    // Vertices are packed as four floats each with z in third place, hence the start at 2 and the
    // step of 4.
    for (std::size_t i = 2; i < mesh.vertices.size(); i += 4)
        mesh.vertices[i] += dz;
}

float NestingEngine::height(int level) const
{
    return zLevelToPhysical(level, m_layerHeightMm, m_firstLayerHeightMm);
}

int NestingEngine::swapAt(int layer) const
{
    // Callers keep one swap height per layer; a shorter list reads its last
    // entry rather than past its end.
    if (layer < 0 || m_swapHeights.empty())
        return 0;
    // The empty list has already returned, so the unsigned size minus one cannot wrap around.
    return m_swapHeights[std::min<std::size_t>(std::size_t(layer), m_swapHeights.size() - 1)];
}

QColor NestingEngine::layerColor(int layer, const QColor& fallback) const
{
    if (layer >= 0 && std::size_t(layer) < m_filamentColors.size())
        return m_filamentColors[std::size_t(layer)];
    return fallback;
}
