/*
 * Works out where a mapped picture and its drag handles lie in the scene. The picture's rectangle
 * is centred on the origin, so scaling and turning pivot on its middle, and edge handles are
 * midpoints of the mapped corners.
 */
#include "vectorama_tool/TextureGeometry.h"

#include <vectorama/TextureMapping.h>

#include <QLineF>

TextureGeometry TextureGeometry::of(const TextureMapping &mapping, QPointF loopCentre, double screenPixel)
{
    TextureGeometry g;
    const double w = mapping.image.width();
    const double h = mapping.image.height();
    // Scaled first, rotated second, translated last.
    g.placement = QTransform::fromScale(mapping.scaleX, mapping.scaleY);
    g.placement *= QTransform().rotate(mapping.rotation);
    g.placement *= QTransform::fromTranslate(loopCentre.x() + mapping.offsetX, loopCentre.y() + mapping.offsetY);
    g.local = QRectF(-w / 2, -h / 2, w, h);
    g.centre = g.placement.map(QPointF(0, 0));
    g.topLeft = g.placement.map(QPointF(-w / 2, -h / 2));
    g.topRight = g.placement.map(QPointF(w / 2, -h / 2));
    g.bottomLeft = g.placement.map(QPointF(-w / 2, h / 2));
    g.bottomRight = g.placement.map(QPointF(w / 2, h / 2));
    g.top = (g.topLeft + g.topRight) / 2;
    g.right = (g.topRight + g.bottomRight) / 2;
    g.bottom = (g.bottomLeft + g.bottomRight) / 2;
    g.left = (g.topLeft + g.bottomLeft) / 2;
    const QPointF outward = g.top - g.centre;
    const double gap = QLineF(g.centre, g.top).length();
    // The knob sits 30 screen pixels beyond the top edge, on the line from the centre. For a
    // picture of almost no height that direction is undefined, and dividing by the gap is avoided.
    g.rotateKnob = gap > 0.01 ? g.top + outward / gap * 30.0 * screenPixel : g.top;
    return g;
}
