#pragma once

#include "RenderBudget.h"

#include <QtGlobal>

class QBrush;
class QPainter;
class QPainterPath;
class QPen;

// Anti-aliased fills and strokes of long paths on a raster painter.
//
// The painter's own rasteriser keeps, for every pixel row, a list of the
// cells its edges touch and finds each new cell by walking that list: a
// path whose edges cross the same rows many times over (a long polyline,
// thousands of curves, the outline of their stroke) takes time that grows
// with the square of its edges per row, minutes for a picture of 4096
// pixels. Here the path is flattened in device space and every edge adds
// its exact area coverage into a dense accumulation buffer, a band of rows
// at a time; a running sum along each row then gives the winding coverage,
// to which the fill rule applies. The time grows with the edges' length in
// pixels plus the area, whatever the order of the edges.
//
// The coverage is painted once in the brush's colour through the painter,
// so its opacity, clip and composition apply as to any picture it draws.
namespace CoverageFill {

// Paths of fewer elements than this are left to the painter, unless a point
// of theirs lies far outside the picture: then they are cut like long ones.
constexpr int MinElements = 32;

enum class Result {
    Drawn,         // drawn, or nothing of it can show
    LeftToPainter, // nothing drawn: the painter draws it as well as this would
    Ended,         // the budget ran out or its stop check answered (see RenderBudget)
};

// Fills `path` (in the painter's coordinates, with its fill rule), taking
// its flattened points from `budget`. Left to the painter are short
// paths that keep near the picture, brushes that are not one solid colour, perspective transforms and
// painters that do not paint anti-aliased into pixels. What lies far
// outside the picture is cut off at its edge.
Result fill(QPainter* painter, const QPainterPath& path, const QBrush& brush, RenderBudget& budget);

// Strokes `path` with `pen`: its outline in the painter's coordinates (so a
// skewed or stretched stroke is skewed or stretched alike), filled as
// above. Also left to the painter: cosmetic pens and pens without width.
Result stroke(QPainter* painter, const QPainterPath& path, const QPen& pen, RenderBudget& budget);

} // namespace CoverageFill
