#pragma once

#include <QRectF>
#include <QString>

class SVGElement;

// Texts and measures of a loop shared by the canvas and the loop list.
namespace LoopKinds {

// "Clip Shape", "Path", "Rect", "Circle", "Ellipse", "Polygon" or "Shape".
QString kindLabel(const SVGElement *element);

// Bounding box of the loop's outline in document coordinates.
QRectF sceneBounds(const SVGElement *element);

// Width x height of a rectangle; 0 for an empty one.
double area(const QRectF &rect);

} // namespace LoopKinds
