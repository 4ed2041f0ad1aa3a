#pragma once

#include <QRectF>
#include <QTransform>

class SVGElement;
struct SVGStyle;

// What the renderer paints of an element, and where.
namespace PaintedBounds {

// Whether the element and what it holds are painted at all: displayed, and
// not left out for a blend mode that is not drawn.
bool isShown(const SVGElement *element);
// Whether the element's own fill, stroke or picture shows (its visibility);
// what it holds may show all the same.
bool isVisible(const SVGStyle &style);
bool paintsFill(const SVGStyle &style);
bool paintsStroke(const SVGStyle &style);
// How far a stroke reaches beyond its outline, at most.
double strokeReach(const SVGStyle &style);

enum class Strokes {
    AtMost, // widened by as far as a stroke may reach (quick); outlines that
            // are neither filled nor stroked count too (a texture may lie there)
    Exact,  // by the stroke's own outline; only what is filled or stroked
};

// The bounds of what `element` and its subtree paint, in the coordinates
// `toTarget` maps them to: outlines with their strokes, pictures.
QRectF of(const SVGElement *element, const QTransform &toTarget, Strokes strokes = Strokes::AtMost);

} // namespace PaintedBounds
