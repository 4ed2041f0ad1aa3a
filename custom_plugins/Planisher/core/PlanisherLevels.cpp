/*
 * Converts between millimetres and layer levels, and words the reasons for sizes that cannot be
 * built. Level 0 is the ground, level 1 ends at the first-layer height and later levels add one
 * layer height each; levelMm and levelAtOrAbove are the two directions of that scale. Border::of
 * reads the frame's settings from the host, and the other Border methods place frames on the same
 * scale, or none when draw is false.
 */
#include "PlanisherLevels.h"

#include <addin_base/PluginInterfaces.h>

#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace PlanisherLevels {

QString mm(double value)
{
    // Six digits: a float's 0.08 reads as 0.08, not as its binary neighbour.
    return QString::number(value, 'g', 6);
}

QString checkSizes(float layerMm, float firstLayerMm, float detailMm)
{
    if (!(std::isfinite(layerMm) && layerMm > 0.0f))
        return QStringLiteral("the layer height %1 mm is not a positive number").arg(mm(layerMm));
    // Zero or less passes: the level functions then give the first layer the ordinary layer
    // height.
    if (!std::isfinite(firstLayerMm))
        return QStringLiteral("the first-layer height %1 mm is not a number").arg(mm(firstLayerMm));
    if (!(std::isfinite(detailMm) && detailMm > 0.0f))
        return QStringLiteral("the detail size %1 mm is not a positive number").arg(mm(detailMm));
    return {};
}

std::optional<int> capLevels(double capMm, double layerMm, int minimum, const std::vector<DualHeightMap>& maps,
                             int globalMaxLevel)
{
    if (!std::isfinite(capMm) || !std::isfinite(layerMm))
        return std::nullopt;
    // A 0.3 mm cap in 0.08 mm layers is 3.75, so 4 levels. The 0.01 floor keeps a zero or negative
    // layer height out of the division.
    const double levels = std::max(double(minimum), std::round(capMm / std::max(layerMm, 0.01)));
    std::int64_t top = std::max(globalMaxLevel, 0);
    for (const DualHeightMap& map : maps) {
        for (std::size_t c = 0; c < map.zLevels.size() && c < map.heightLevels.size(); ++c) {
            if (map.zLevels[c] >= 0)
                top = std::max(top, std::int64_t(map.zLevels[c]) + map.heightLevels[c]);
        }
    }
    // Compared in doubles: the sum of two ints may not be one.
    if (levels + double(top) > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(levels);
}

QString collapsedLevels(float firstLayerMm, float layerMm)
{
    return QStringLiteral("its pieces are too thin to print: layers of %1 mm on a first layer of %2 mm cannot be "
                          "told apart")
        .arg(mm(layerMm), mm(firstLayerMm));
}

double levelMm(int level, double firstLayerMm, double layerMm)
{
    if (level <= 0)
        return 0.0;
    // With a 0.2 mm first layer and 0.08 mm layers, level 3 lies at 0.2 + 2 * 0.08 = 0.36 mm.
    return firstLayerMm > 0.0 ? firstLayerMm + double(level - 1) * layerMm : double(level) * layerMm;
}

int levelAtOrAbove(double mm, double firstLayerMm, double layerMm)
{
    // Written as negations so that NaN ends here too.
    if (!(mm > 0.0) || !(layerMm > 0.0))
        return 0;
    const double steps = firstLayerMm > 0.0 ? (mm - firstLayerMm) / layerMm + 1.0 : mm / layerMm;
    // With the same 0.2 and 0.08 mm, a height of 0.37 mm is 3.125 steps, so level 4. The 1e-3
    // keeps rounding noise just above a whole step from adding a level; the floor of 1 covers
    // heights inside the first layer.
    return std::max(1, int(std::ceil(steps - 1e-3)));
}

Border Border::of(PluginHostInterface* host, const QJsonObject& params)
{
    Border border;
    if (!host || !host->borderEnabled())
        return border;
    border.widthMm = host->borderWidthMm();
    border.heightMm = host->borderHeightMm();
    // A missing or non-integer value reads as -1 and means all four sides, while an explicit 0
    // names none and turns draw off.
    const int edges = params.value(QStringLiteral("border_edges")).toInt(-1);
    border.sides = std::uint8_t(edges >= 0 ? (edges & 15) : 15);
    border.draw = std::isfinite(border.widthMm) && border.widthMm > 0.0f && std::isfinite(border.heightMm)
                  && border.heightMm > 0.0f && border.sides != 0;
    return border;
}

int Border::topLevel(double firstLayerMm, double layerMm) const
{
    return draw ? levelAtOrAbove(double(heightMm), firstLayerMm, layerMm) : 0;
}

std::vector<Border::Frame> Border::flattenedFrames(const std::vector<DhmStats>& stats, std::size_t layers,
                                                   double firstLayerMm, double layerMm) const
{
    std::vector<Frame> frames(stats.size(), {0.0f, 0.0f});
    if (!draw)
        return frames;
    // Keeps the iterator ranges below inside stats.
    layers = std::min(layers, stats.size());
    int flatTop = 0;
    for (std::size_t i = 0; i < layers; ++i)
        flatTop = std::max(flatTop, stats[i].high);
    const float flatTopMm = float(levelMm(flatTop, firstLayerMm, layerMm));
    const auto firstThick =
        std::find_if(stats.begin(), stats.begin() + std::ptrdiff_t(layers), [](const DhmStats& s) { return s.thick > 0; });
    // Without a thick layer there is no ground frame, yet the cap maps below still get theirs.
    if (firstThick != stats.begin() + std::ptrdiff_t(layers))
        frames[std::size_t(firstThick - stats.begin())] = {0.0f, flatTopMm};
    for (std::size_t i = layers; i < stats.size(); ++i)
        frames[i] = {flatTopMm, float(levelMm(stats[i].high, firstLayerMm, layerMm))};
    return frames;
}

Border::Frame Border::pourFrame(int pourTopLevel, double firstLayerMm, double layerMm) const
{
    if (!draw)
        return {0.0f, 0.0f};
    // A pour that ends at or below the border's height gives top <= bottom, which counts as no
    // frame.
    return {heightMm, float(levelMm(pourTopLevel, firstLayerMm, layerMm))};
}

} // namespace PlanisherLevels
