#pragma once

#include <tessel/HeightMap.h>

#include <QString>

#include <optional>
#include <vector>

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

// Whether the map holds a piece at least one level thick.
bool hasThickPiece(const DualHeightMap& map);

// Why pieces a level or more thick gave no mesh: the levels' heights in
// millimetres fall together (a first layer so high that a layer height no
// longer tells two levels apart).
QString collapsedLevels(float firstLayerMm, float layerMm);

} // namespace PlanisherLevels
