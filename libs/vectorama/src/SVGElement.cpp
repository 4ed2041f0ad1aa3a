#include "vectorama/SVGElement.h"

SVGElement::~SVGElement() = default;

QTransform SVGElement::absoluteTransform() const
{
    // A point passes through the element's own transform first, then each
    // ancestor's in turn.
    QTransform result = transform;
    for (const SVGElement *ancestor = parent; ancestor; ancestor = ancestor->parent)
        result = result * ancestor->transform;
    return result;
}

void SVGElement::addChild(std::shared_ptr<SVGElement> child)
{
    if (!child)
        return;
    child->parent = this;
    children.append(std::move(child));
}

QString SVGElement::effectiveId() const
{
    if (!id.isEmpty())
        return id;
    return QStringLiteral("element_%1").arg(quintptr(this), 0, 16);
}

bool SVGElement::isInsideDefsOrClipPath() const
{
    for (const SVGElement *ancestor = parent; ancestor; ancestor = ancestor->parent) {
        if (ancestor->type == SVGElementType::Defs || ancestor->type == SVGElementType::ClipPath)
            return true;
    }
    return false;
}

QRectF SVGElement::localBounds() const
{
    return path.boundingRect();
}
