/*
 * Combines outlines into one path by union or intersection. A union either goes through Qt's path
 * operations, with the inputs enlarged to a common size and the result scaled back, or lays the
 * outlines together in one winding-fill path after turning them to run the same way round. Fill
 * rules and the number of outlines and elements decide between the two.
 */
#include "Outlines.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace Outlines {

namespace {

// Qt's path operations flatten curves at a fixed distance: outlines are
// taken to a size at which that distance is too small to see.
constexpr double FineSide = 1e4;
// Beyond this many outlines, a union by Qt's path operations takes seconds.
constexpr qsizetype MaxFineOutlines = 64;

// Moves the top left corner of the bounds to the origin and scales the longer side to FineSide:
// bounds 10 units wide and 4 high get a scale of 1000 and become 10000 by 4000.
QTransform fineScale(const QRectF &bounds)
{
    const double side = std::max(bounds.width(), bounds.height());
    // Bounds without extent, or not finite, give the identity, which callers can still invert; the
    // negated test catches NaN too.
    if (!(side > 0) || !std::isfinite(side) || !std::isfinite(bounds.left()) || !std::isfinite(bounds.top()))
        return QTransform();
    const double scale = FineSide / side;
    return QTransform::fromTranslate(-bounds.left(), -bounds.top()) * QTransform::fromScale(scale, scale);
}

// Twice the area the outline's points enclose, positive when it runs
// clockwise on the screen.
double signedArea(const QPainterPath &path)
{
    double sum = 0;
    QPointF start, last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF point(e.x, e.y);
        if (e.isMoveTo()) {
            // Closes the subpath before the next one starts; at the first move both points are
            // still zero, so nothing is added.
            sum += last.x() * start.y() - start.x() * last.y();
            start = last = point;
            continue;
        }
        sum += last.x() * point.y() - point.x() * last.y();
        last = point;
    }
    sum += last.x() * start.y() - start.x() * last.y();
    return sum;
}

// Under the winding rule, overlapping outlines that run opposite ways would cancel to zero and
// leave a hole; run alike, they add up and stay filled.
QPainterPath joinedNonZero(const QList<QPainterPath> &outlines)
{
    QPainterPath joined;
    joined.setFillRule(Qt::WindingFill);
    for (const QPainterPath &outline : outlines)
        joined.addPath(signedArea(outline) < 0 ? outline.toReversed() : outline);
    return joined;
}

} // namespace

bool isOutlineKind(SVGElementType type)
{
    switch (type) {
    case SVGElementType::Path:
    case SVGElementType::Rect:
    case SVGElementType::Circle:
    case SVGElementType::Ellipse:
    case SVGElementType::Line:
    case SVGElementType::Polyline:
    case SVGElementType::Polygon:
    case SVGElementType::Use:
        return true;
    default:
        return false;
    }
}

QPainterPath rectangle(const QRectF &rect)
{
    QPainterPath path;
    path.addRect(rect);
    return path;
}

QPainterPath united(QList<QPainterPath> outlines)
{
    outlines.removeIf([](const QPainterPath &outline) { return outline.isEmpty(); });
    if (outlines.isEmpty())
        return {};
    if (outlines.size() == 1)
        return outlines.first();
    qsizetype elements = 0;
    bool allNonZero = true;
    QRectF bounds;
    for (const QPainterPath &outline : std::as_const(outlines)) {
        elements += outline.elementCount();
        allNonZero = allNonZero && outline.fillRule() == Qt::WindingFill;
        bounds |= outline.controlPointRect();
    }
    if (allNonZero || outlines.size() > MaxFineOutlines || elements > MaxFineElements)
        return joinedNonZero(outlines);
    const QTransform up = fineScale(bounds);
    for (QPainterPath &outline : outlines)
        outline = up.map(outline);
    // Pairs at a time, so that each union stays small.
    while (outlines.size() > 1) {
        QList<QPainterPath> next;
        for (qsizetype i = 0; i + 1 < outlines.size(); i += 2)
            next.append(outlines[i].united(outlines[i + 1]));
        // The odd one out waits for the next round: 5 outlines become 3, then 2, then 1.
        if (outlines.size() % 2)
            next.append(outlines.last());
        outlines = next;
    }
    return up.inverted().map(outlines.first());
}

QPainterPath intersected(const QPainterPath &a, const QPainterPath &b)
{
    const QTransform up = fineScale(a.controlPointRect() | b.controlPointRect());
    return up.inverted().map(up.map(a).intersected(up.map(b)));
}

} // namespace Outlines
