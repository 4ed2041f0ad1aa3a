#pragma once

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

// Paths of fewer elements than this are left to the painter.
constexpr int MinElements = 32;

// The most flattened points one fill may make, and one whole picture: a few
// hundred megabytes of points and edges at most. A drawing that needs more
// is refused rather than allowed to exhaust the memory.
constexpr qint64 MaxFillPoints = qint64(1) << 22;
constexpr qint64 MaxRenderPoints = qint64(1) << 24;

enum class Result {
    Drawn,
    LeftToPainter, // nothing drawn: the painter draws it as well as this would
    TooComplex,    // nothing drawn: beyond the limits above
};

// What is left of one picture's points; each fill takes what it flattens.
struct Budget {
    qint64 points = MaxRenderPoints;
};

// Fills `path` (in the painter's coordinates, with its fill rule). Left to
// the painter are short paths, brushes that are not one solid colour,
// perspective transforms, coordinates beyond any picture, and painters that
// do not paint anti-aliased into pixels.
Result fill(QPainter* painter, const QPainterPath& path, const QBrush& brush, Budget& budget);

// Strokes `path` with `pen`: its outline in the painter's coordinates (so a
// skewed or stretched stroke is skewed or stretched alike), filled as
// above. Also left to the painter: cosmetic pens and pens without width.
Result stroke(QPainter* painter, const QPainterPath& path, const QPen& pen, Budget& budget);

} // namespace CoverageFill
