#pragma once

#include "DhmStats.h"

#include <tessel/HeightMap.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

class PluginHostInterface;
class QJsonObject;

// The checks the flat jobs make before they build anything: the sizes a
// mesh is built with, and the level count of a cap on the flat top.
namespace PlanisherLevels {

// A length in millimetres as the jobs' reasons write it.
QString mm(double value);

// Why no mesh can be built with these sizes in millimetres, or an empty
// text when they are usable: the layer height and the cell size must be
// positive, the first-layer height a finite number.
QString checkSizes(float layerMm, float firstLayerMm, float detailMm);

// The layers of a cap `capMm` thick in layers of `layerMm` (at least 0.01),
// rounded half away from zero and at least `minimum`; none when the cap is
// not a finite number or, laid on the flat top of `maps` (or on
// `globalMaxLevel` when that is higher), its top is beyond any level count.
std::optional<int> capLevels(double capMm, double layerMm, int minimum, const std::vector<DualHeightMap>& maps,
                             int globalMaxLevel);

// Why pieces a level or more thick gave no mesh: the levels' heights in
// millimetres fall together (a first layer so high that a layer height no
// longer tells two levels apart).
QString collapsedLevels(float firstLayerMm, float layerMm);

// The height of a level in millimetres, as the mesh builder places it.
double levelMm(int level, double firstLayerMm, double layerMm);
// The lowest level at or above `mm` (up to a thousandth of a layer below).
int levelAtOrAbove(double mm, double firstLayerMm, double layerMm);

// The project's border as a flat set carries it: a frame `widthMm` wide on
// the named sides around the grid, up to `heightMm`.
struct Border
{
    bool draw = false;
    float widthMm = 0.0f;
    float heightMm = 0.0f;
    std::uint8_t sides = 15;

    bool operator==(const Border&) const = default;

    // The host's border, on the sides "border_edges" of the job's
    // parameters names (all four when absent), as the nesting and the
    // program's own output draw it; none without a host.
    static Border of(PluginHostInterface* host, const QJsonObject& params);
    // The lowest level whose height reaches the border's top (0 without a
    // border).
    int topLevel(double firstLayerMm, double layerMm) const;

    // A frame's [bottom, top] in millimetres; none where top <= bottom.
    using Frame = std::pair<float, float>;
    // The frames of a flattened set, one per map from the maps' statistics
    // (none without a border): the first of the `layers` restacked layers
    // with a thick piece stands on the ground and takes a frame up to the
    // flat top, the highest top among the layers; every map after them (the
    // cap) takes one from the flat top to its own top.
    std::vector<Frame> flattenedFrames(const std::vector<DhmStats>& stats, std::size_t layers,
                                       double firstLayerMm, double layerMm) const;
    // The frame of a pour whose top is `pourTopLevel`: the ring stands up to
    // the border's height, the pour covers it from there to its top.
    Frame pourFrame(int pourTopLevel, double firstLayerMm, double layerMm) const;
};

} // namespace PlanisherLevels
