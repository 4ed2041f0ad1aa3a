/*
 * Works out the area an element and its subtree paint, by walking down the tree and uniting the
 * children's bounds. Being not displayed, or blended in a mode other than normal, drops a whole
 * subtree, while visibility drops just the element's own picture or path, so it is tested per leaf
 * and not for groups.
 */
#include "PaintedBounds.h"

#include "vectorama/SVGElement.h"

#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace PaintedBounds {

bool isShown(const SVGElement *element)
{
    return element->style.display != QLatin1String("none") && element->style.mixBlendMode == QLatin1String("normal");
}

bool isVisible(const SVGStyle &style)
{
    return style.visibility == QLatin1String("visible");
}

bool paintsFill(const SVGStyle &style)
{
    return style.hasFill;
}

bool paintsStroke(const SVGStyle &style)
{
    return style.hasStroke && style.strokeWidth > 0;
}

double strokeReach(const SVGStyle &style)
{
    // The square root of 2 covers the corner of a square cap. With width 4 and miter limit 4 the
    // reach is 2 * 4 = 8; with a round join it is about 2.83.
    const double miter = style.lineJoin == Qt::MiterJoin ? std::max(1.0, style.miterLimit) : 1.0;
    return style.strokeWidth / 2 * std::max(miter, std::sqrt(2.0));
}

QRectF of(const SVGElement *element, const QTransform &toTarget, Strokes strokes)
{
    if (!isShown(element))
        return {};
    switch (element->type) {
    case SVGElementType::Root:
    case SVGElementType::Group: {
        QRectF bounds;
        // The child's transform applies first, then the parent's. An element's own transform is
        // not added here, so the caller must include it in `toTarget`.
        for (const auto &child : std::as_const(element->children))
            bounds |= of(child.get(), child->transform * toTarget, strokes);
        return bounds;
    }
    case SVGElementType::Image: {
        const auto *image = static_cast<const SVGImageElement *>(element);
        if (image->image.isNull() || !isVisible(element->style))
            return {};
        return toTarget.mapRect(image->pictureRect() & image->box());
    }
    case SVGElementType::Defs:
    case SVGElementType::ClipPath:
        return {};
    default: {
        const SVGStyle &style = element->style;
        if (element->path.isEmpty() || !isVisible(style))
            return {};
        // A loop without fill or stroke still shows a texture laid on it.
        if (strokes == Strokes::Exact && !paintsFill(style) && !paintsStroke(style))
            return {};
        if (!paintsStroke(style))
            return toTarget.mapRect(element->path.controlPointRect());
        if (strokes == Strokes::Exact) {
            QPen pen(Qt::black, style.strokeWidth, Qt::SolidLine, style.lineCap, style.lineJoin);
            pen.setMiterLimit(style.miterLimit);
            // Stroked in the element's own coordinates and mapped afterwards, so a skewed or
            // stretched transform deforms the stroke as well.
            const QPainterPath outline = QPainterPathStroker(pen).createStroke(element->path);
            QRectF bounds = toTarget.map(outline).boundingRect();
            if (paintsFill(style))
                bounds |= toTarget.map(element->path).boundingRect();
            return bounds;
        }
        // A texture may reach past its loop's outline, but is clipped to it.
        const double reach = strokeReach(style);
        return toTarget.mapRect(element->path.controlPointRect().adjusted(-reach, -reach, reach, reach));
    }
    }
}

} // namespace PaintedBounds
