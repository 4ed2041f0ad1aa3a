#include "vectorama/SVGDocument.h"

#include "Outlines.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <optional>

namespace {

// Whether the renderer draws the element: it draws the children of the root
// and of groups only.
bool isDrawn(const SVGElement *element)
{
    for (const SVGElement *up = element->parent; up; up = up->parent) {
        if (up->type != SVGElementType::Root && up->type != SVGElementType::Group)
            return false;
    }
    return true;
}

} // namespace

QList<SVGElement *> SVGDocument::allElements() const
{
    ensureCache();
    return elementList;
}

QList<SVGElement *> SVGDocument::loops() const
{
    ensureCache();
    return loopList;
}

SVGElement *SVGDocument::getElementById(const QString &id) const
{
    ensureCache();
    return elementsById.value(id, nullptr);
}

bool SVGDocument::isVirtualLoop(const QString &id) const
{
    return virtualLoopSources.contains(id);
}

SVGImageElement *SVGDocument::virtualLoopSourceImage(const QString &id) const
{
    return virtualLoopSources.value(id, nullptr);
}

namespace {

bool usableSide(double side)
{
    return side > 0 && std::isfinite(side);
}

} // namespace

namespace {

// The root's view box when it is usable: positive, finite sides.
std::optional<QRectF> usableViewBox(const SVGRoot &root)
{
    if (root.hasViewBox && usableSide(root.viewBox.width()) && usableSide(root.viewBox.height())
        && std::isfinite(root.viewBox.left()) && std::isfinite(root.viewBox.top()))
        return root.viewBox;
    return std::nullopt;
}

bool hasUsableWidthAndHeight(const SVGRoot &root)
{
    return usableSide(root.width) && usableSide(root.height);
}

} // namespace

QSizeF SVGDocument::size() const
{
    if (!root)
        return QSizeF(100, 100);
    // The width and height say how large the drawing is; its view box is
    // fitted into them.
    if (usableViewBox(*root) && hasUsableWidthAndHeight(*root))
        return QSizeF(root->width, root->height);
    return viewBox().size();
}

QRectF SVGDocument::viewBox() const
{
    if (!root)
        return QRectF(0, 0, 100, 100);
    if (const std::optional<QRectF> box = usableViewBox(*root)) {
        if (!hasUsableWidthAndHeight(*root))
            return *box;
        // Fitted into a width and height of another aspect, the view box
        // leaves room on two sides (meet) or is cut on two (slice): what
        // is shown is the whole of the width and height, in user units.
        const QRectF viewport(0, 0, root->width, root->height);
        const QRectF shown = root->aspectRatio.fit(*box, viewport).inverted().mapRect(viewport);
        if (usableSide(shown.width()) && usableSide(shown.height()) && std::isfinite(shown.left()) && std::isfinite(shown.top()))
            return shown;
        return *box;
    }
    // A view box that is empty or unreadable is as good as none, as in
    // other programs: the width and height say how large the drawing is,
    // and without them the bounds of what it draws.
    if (hasUsableWidthAndHeight(*root))
        return QRectF(0, 0, root->width, root->height);
    const QRectF &drawn = root->drawnBounds;
    if (usableSide(drawn.width()) && usableSide(drawn.height()) && std::isfinite(drawn.left()) && std::isfinite(drawn.top()))
        return drawn;
    return QRectF();
}

void SVGDocument::rebuildCache()
{
    buildCache();
}

void SVGDocument::ensureCache() const
{
    if (!cacheValid)
        buildCache();
}

void SVGDocument::buildCache() const
{
    elementsById.clear();
    elementList.clear();
    loopList.clear();
    // Virtual loops are recomputed on every rebuild: keeping earlier ones would
    // report ids as virtual loops that are no longer listed among the loops.
    virtualLoops.clear();
    virtualLoopSources.clear();

    if (root)
        collectElements(root.get(), elementList);

    for (SVGElement *element : std::as_const(elementList)) {
        if (!element->id.isEmpty())
            elementsById.insert(element->id, element);
        if (element->isClosed && Outlines::isOutlineKind(element->type) && !element->isInsideDefsOrClipPath() && isDrawn(element))
            loopList.append(element);
    }

    if (loopList.isEmpty())
        detectVirtualLoops();
    cacheValid = true;
}

void SVGDocument::collectElements(SVGElement *element, QList<SVGElement *> &list) const
{
    if (!element)
        return;
    list.append(element);
    for (const auto &child : std::as_const(element->children))
        collectElements(child.get(), list);
}

void SVGDocument::detectVirtualLoops() const
{
    virtualLoops.clear();
    virtualLoopSources.clear();

    // First clip path of each id in document order.
    QHash<QString, const SVGClipPathElement *> clipPaths;
    for (SVGElement *element : std::as_const(elementList)) {
        if (element->type == SVGElementType::ClipPath && !clipPaths.contains(element->id))
            clipPaths.insert(element->id, static_cast<const SVGClipPathElement *>(element));
    }

    // Each picture is a loop of its own, also where pictures share a clip
    // path: the first keeps the name "vloop_" and the clip path's id (as
    // saved files know it), the others get a number after it. No name is
    // one an element of the drawing has.
    QSet<QString> taken;
    for (auto it = elementsById.cbegin(); it != elementsById.cend(); ++it)
        taken.insert(it.key());
    for (SVGElement *element : std::as_const(elementList)) {
        if (element->type != SVGElementType::Image)
            continue;
        auto *image = static_cast<SVGImageElement *>(element);
        // "clip_" outlines hold textures embedded by the texturing tool, not drawing content.
        if (image->clipPathId.isEmpty() || image->clipPathId.startsWith(QLatin1String("clip_")))
            continue;
        const SVGClipPathElement *clip = clipPaths.value(image->clipPathId, nullptr);
        if (!clip || clip->leftOut || clip->clipPath.isEmpty())
            continue;

        // A clip path applies in the coordinates of the image that uses it.
        // Where the picture covers its box and is cut there, the loop is
        // cut there too: it is where the picture shows (unless its outline
        // is too long to cut quickly).
        QPainterPath outline = clip->clipPath;
        if (image->aspectRatio.slice && !image->box().contains(outline.controlPointRect())
            && outline.elementCount() <= Outlines::MaxFineElements) {
            outline = Outlines::intersected(outline, Outlines::rectangle(image->box()));
            if (outline.isEmpty())
                continue; // nothing of the picture shows
        }

        auto loop = std::make_shared<SVGPath>();
        const QString base = QStringLiteral("vloop_") + image->clipPathId;
        loop->id = base;
        for (int n = 2; taken.contains(loop->id); ++n)
            loop->id = base + u'_' + QString::number(n);
        taken.insert(loop->id);
        loop->path = image->transform.map(outline);
        loop->isClosed = true;
        loop->isVirtualLoop = true;
        loop->style.fillColor = QColor(200, 200, 200);
        loop->style.hasFill = true;
        loop->parent = image->parent;

        loopList.append(loop.get());
        elementsById.insert(loop->id, loop.get());
        virtualLoopSources.insert(loop->id, image);
        virtualLoops.append(std::move(loop));
    }
}
