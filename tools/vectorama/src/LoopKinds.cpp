/*
 * Gives the list its words for a loop's shape and the measure it is sorted by, the area of the
 * loop's box in the scene.
 */
#include "vectorama_tool/LoopKinds.h"

#include <vectorama/SVGElement.h>

namespace LoopKinds {

QString kindLabel(const SVGElement *element)
{
    if (!element)
        return QStringLiteral("Shape");
    // Tested before the type, so a virtual loop is a clip shape whatever it is drawn with.
    if (element->isVirtualLoop)
        return QStringLiteral("Clip Shape");
    switch (element->type) {
    case SVGElementType::Path:
        return QStringLiteral("Path");
    case SVGElementType::Rect:
        return QStringLiteral("Rect");
    case SVGElementType::Circle:
        return QStringLiteral("Circle");
    case SVGElementType::Ellipse:
        return QStringLiteral("Ellipse");
    case SVGElementType::Polygon:
        return QStringLiteral("Polygon");
    default:
        return QStringLiteral("Shape");
    }
}

QRectF sceneBounds(const SVGElement *element)
{
    if (!element)
        return {};
    // The outline is transformed first and boxed after, which keeps the box of a rotated shape
    // tight.
    return element->absoluteTransform().map(element->path).boundingRect();
}

double area(const QRectF &rect)
{
    return rect.width() * rect.height();
}

} // namespace LoopKinds
