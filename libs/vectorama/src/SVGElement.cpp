/*
 * Works out where an element stands in its tree and how a picture or view box is fitted into a
 * viewport. The tree walks follow the parent pointers that addChild sets. SVGAspectRatio::parse
 * turns attribute text into the settings fit uses, and pictureRect applies fit to an image's
 * pixels and box.
 */
#include "vectorama/SVGElement.h"

#include <algorithm>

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
    // The address in hexadecimal tells live elements without an id apart, but it can differ from
    // run to run.
    return QStringLiteral("element_%1").arg(quintptr(this), 0, 16);
}

// The walk starts at the parent, so a clip path directly under the root gives false for itself.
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

SVGAspectRatio SVGAspectRatio::parse(QStringView text)
{
    SVGAspectRatio ratio;
    const QString simplified = text.toString().simplified();
    QList<QStringView> words;
    for (QStringView word : QStringView(simplified).tokenize(u' ', Qt::SkipEmptyParts))
        words.append(word);
    // "defer" only matters for pictures of other formats that bring a ratio of their own.
    if (!words.isEmpty() && words.first() == u"defer")
        words.removeFirst();
    // Malformed text gives a default ratio, never the partly filled one, here and at the returns
    // below.
    if (words.isEmpty() || words.size() > 2)
        return {};
    if (words.size() == 2) {
        if (words[1] == u"slice")
            ratio.slice = true;
        else if (words[1] != u"meet")
            return {};
    }
    const QStringView align = words.first();
    if (align == u"none") {
        ratio.stretch = true;
        return ratio;
    }
    const auto axis = [](QStringView part, Align *to) {
        if (part == u"Min")
            *to = Align::Min;
        else if (part == u"Mid")
            *to = Align::Mid;
        else if (part == u"Max")
            *to = Align::Max;
        else
            return false;
        return true;
    };
    // x{Min,Mid,Max}Y{Min,Mid,Max}
    if (align.size() != 8 || align[0] != u'x' || align[4] != u'Y' || !axis(align.sliced(1, 3), &ratio.x)
        || !axis(align.sliced(5, 3), &ratio.y))
        return {};
    return ratio;
}

QTransform SVGAspectRatio::fit(const QRectF &box, const QRectF &viewport) const
{
    // The negated comparisons catch NaN sides too; the identity is returned before anything is
    // divided by zero.
    if (!(box.width() > 0) || !(box.height() > 0) || !(viewport.width() > 0) || !(viewport.height() > 0))
        return QTransform();
    double sx = viewport.width() / box.width();
    double sy = viewport.height() / box.height();
    if (!stretch)
        sx = sy = slice ? std::max(sx, sy) : std::min(sx, sy);
    const auto share = [](Align align) { return align == Align::Min ? 0.0 : align == Align::Mid ? 0.5 : 1.0; };
    // The room left over is shared by alignment. A 100 x 50 box in a 200 x 200 viewport has scales
    // 2 and 4: meet takes 2, leaves 100 in height, and Mid moves it down 50; slice takes 4,
    // overflows the width by 200, and Mid moves it left 100.
    const double dx = stretch ? 0 : (viewport.width() - box.width() * sx) * share(x);
    const double dy = stretch ? 0 : (viewport.height() - box.height() * sy) * share(y);
    return QTransform(sx, 0, 0, sy, viewport.left() - box.left() * sx + dx, viewport.top() - box.top() * sy + dy);
}

QRectF SVGImageElement::box() const
{
    return QRectF(x, y, width > 0 ? width : image.width(), height > 0 ? height : image.height());
}

QRectF SVGImageElement::pictureRect() const
{
    const QRectF pixels(0, 0, image.width(), image.height());
    // Without decoded pixels there is no aspect to fit, so the whole box stands for the picture.
    if (pixels.isEmpty())
        return box();
    return aspectRatio.fit(pixels, box()).mapRect(pixels);
}
