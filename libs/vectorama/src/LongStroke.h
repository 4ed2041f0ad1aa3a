#pragma once

struct RenderBudget;
class QPainter;
class QPainterPath;
class QPen;

// The stroke of a long polyline on a raster painter, drawn piece by piece.
//
// The painter strokes a path by filling its whole outline at once, and the
// anti-aliased fill of an outline with many long, slanted edges takes time
// that grows far faster than the outline (a 10,000-point polyline over a
// 4096-pixel picture: more than a minute). Here every segment is drawn as a
// line of its own, every join as the painter's own stroke of two short
// stubs around the vertex, and every end cap as its outline; the pieces meet
// edge to edge and add up in a coverage mask, which is then painted once in
// the pen's colour, so a translucent stroke is as even as the painter's.
namespace LongStroke {

// Paths with fewer line segments than this are left to the painter.
constexpr int MinSegments = 32;

// Strokes `path` with `pen` on `painter` and returns true; false, with
// nothing drawn, when the stroke is not one taken here: a path with curves
// or fewer than MinSegments segments, a pen that is not solid or has no
// width, a transform that is not a rotation, uniform scale and shift, or a
// painter that does not paint into pixels; a point far outside the picture
// leaves it to CoverageFill, which cuts it off. With a budget its stop
// check is asked between bands of rows: a stroke it stopped is taken, drawn
// in part, with the budget's `stopped` set.
bool draw(QPainter* painter, const QPainterPath& path, const QPen& pen, RenderBudget* budget = nullptr);

} // namespace LongStroke
