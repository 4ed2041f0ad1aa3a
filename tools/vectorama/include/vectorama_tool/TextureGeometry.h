#pragma once

#include <QPointF>
#include <QRectF>
#include <QTransform>

struct TextureMapping;

// Where a loop's texture lies in the drawing: the same placement the renderer
// paints with, so that handles frame the painted texture exactly.
struct TextureGeometry {
    QTransform placement; // texture-local point (centre at 0,0) -> document
    QRectF local;         // (-w/2, -h/2, w, h)
    QPointF centre;
    QPointF topLeft, topRight, bottomLeft, bottomRight;
    QPointF top, right, bottom, left;
    QPointF rotateKnob;

    // `loopCentre` is the centre of the loop's bounding box; `screenPixel`
    // the size of one screen pixel in document units (the knob sits 30 of
    // them beyond the top edge).
    static TextureGeometry of(const TextureMapping &mapping, QPointF loopCentre, double screenPixel);
};
