#include "vectorama/SVGRenderer.h"

#include "vectorama/TextureMapping.h"

#include "CoverageFill.h"
#include "PaintedBounds.h"
#include "LongStroke.h"
#include "RenderBudget.h"

#include <QHash>
#include <QPainter>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <functional>

// Per-call state, built once per render so that many clipped images do not
// each walk the whole tree.
struct SVGRenderer::RenderPass {
    const SVGDocument *document = nullptr;
    RenderBudget budget;
    // Where the painter being drawn on sits in the caller's device: groups
    // drawn as a whole are drawn into pictures of their own first.
    QPoint layerOffset;
    // Pixels of those pictures alive at once.
    qint64 layerPixels = 0;
    bool clipPathsIndexed = false;
    QHash<QString, const SVGClipPathElement *> firstClipPathById;
    bool virtualLoopsIndexed = false;
    QHash<const SVGElement *, SVGElement *> virtualLoopBySource;

    // The virtual loop made from a picture, or null.
    SVGElement *virtualLoopOf(const SVGElement *image)
    {
        if (!virtualLoopsIndexed) {
            virtualLoopsIndexed = true;
            for (SVGElement *loop : document->loops()) {
                if (!loop->isVirtualLoop)
                    continue;
                if (const SVGImageElement *source = document->virtualLoopSourceImage(loop->effectiveId()))
                    virtualLoopBySource.insert(source, loop);
            }
        }
        return virtualLoopBySource.value(image, nullptr);
    }

    const SVGClipPathElement *clipPath(const QString &id)
    {
        if (!clipPathsIndexed) {
            clipPathsIndexed = true;
            for (SVGElement *element : document->allElements()) {
                if (element->type == SVGElementType::ClipPath && !firstClipPathById.contains(element->id))
                    firstClipPathById.insert(element->id, static_cast<const SVGClipPathElement *>(element));
            }
        }
        return firstClipPathById.value(id, nullptr);
    }

    // Clips to the element's clip path, taken in the element's own
    // coordinates (after its transform). A clip path that is not there, or
    // is left out, clips nothing; false when the clip path lets nothing
    // through, so that nothing of the element need be painted.
    bool applyClip(QPainter *painter, const SVGElement *element)
    {
        const SVGClipPathElement *clip = element->clipPathId.isEmpty() ? nullptr : clipPath(element->clipPathId);
        if (!clip || clip->leftOut)
            return true;
        if (clip->clipPath.isEmpty())
            return false;
        painter->setClipPath(clip->clipPath, Qt::IntersectClip);
        return true;
    }

    // Draws `paint` into a picture of its own covering `area` (device
    // pixels), then lays that over `painter` at `opacity`: what `paint` draws
    // overlaps itself without showing through. False, with nothing drawn,
    // when the picture cannot be made (empty, beyond the pixels such pictures
    // may hold at once, or no memory for it).
    bool paintAsLayer(QPainter *painter, const QRect &area, double opacity,
                      const std::function<void(QPainter *)> &paint);
};

namespace {

// Groups drawn as a whole (with an opacity below 1) are first drawn into
// pictures of their own; nested ones hold this many pixels at once at most.
// Beyond it (groups within groups, each over a large picture) the opacity of
// an inner group applies to each of its shapes instead.
constexpr qint64 MaxLayerPixels = qint64(1) << 26;

// Texture pixel coordinates to document coordinates: centred on the loop's
// bounding box, scaled, rotated, then shifted by the offsets.
QTransform texturePlacement(const TextureMapping &mapping, const QRectF &documentBounds)
{
    const QPointF centre = documentBounds.center();
    QTransform placement = QTransform::fromTranslate(-mapping.image.width() / 2.0,
                                                     -mapping.image.height() / 2.0);
    placement *= QTransform::fromScale(mapping.scaleX, mapping.scaleY);
    placement *= QTransform().rotate(mapping.rotation);
    placement *= QTransform::fromTranslate(centre.x() + mapping.offsetX, centre.y() + mapping.offsetY);
    return placement;
}

QColor withAlphaFactor(QColor color, double factor)
{
    color.setAlphaF(float(std::clamp(color.alphaF() * factor, 0.0, 1.0)));
    return color;
}

// `bounds` (in the painter's coordinates) on the device, cut to what can be painted.
QRectF deviceBounds(const QPainter *painter, const QRectF &bounds)
{
    return painter->deviceTransform().mapRect(bounds) & paintableRect(painter);
}

using PaintedBounds::isShown;
using PaintedBounds::isVisible;
using PaintedBounds::paintsFill;
using PaintedBounds::paintsStroke;
using PaintedBounds::strokeReach;

} // namespace

void SVGRenderer::render(QPainter *painter, const SVGDocument *document, const QRectF &target)
{
    m_errorString.clear();
    m_stopped = false;
    if (!painter || !document || !document->root)
        return;

    SVGRoot *root = document->root.get();
    // What is shown of the drawing's coordinates, stretched to its size (the
    // two differ in aspect only when its view box is stretched to its width
    // and height), which is fitted into the target.
    const QRectF viewBox = document->viewBox();
    const QSizeF size = document->size();
    // A drawing without a usable size has nothing to show (and would scale by infinity).
    if (!(viewBox.width() > 0) || !(viewBox.height() > 0) || !(size.width() > 0) || !(size.height() > 0))
        return;
    const double scale = std::min(target.width() / size.width(), target.height() / size.height());
    const double sx = size.width() * scale / viewBox.width();
    const double sy = size.height() * scale / viewBox.height();
    if (!std::isfinite(sx) || !(sx > 0) || !std::isfinite(sy) || !(sy > 0))
        return;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    const QPointF margin((target.width() - size.width() * scale) / 2, (target.height() - size.height() * scale) / 2);
    QTransform view = QTransform::fromTranslate(-viewBox.left(), -viewBox.top());
    view *= QTransform::fromScale(sx, sy);
    view *= QTransform::fromTranslate(target.left() + margin.x(), target.top() + margin.y());
    painter->setTransform(view, true);

    RenderPass pass;
    pass.document = document;
    pass.budget.stop = m_stop;
    // The root is drawn as a group: its opacity and clip apply to the drawing as a whole.
    renderElement(painter, root, QTransform(), pass);

    if (pass.budget.stopped) {
        m_stopped = true;
        m_errorString = QString::fromLatin1(StoppedMessage);
    } else if (pass.budget.exceeded != RenderBudget::Limit::None) {
        m_errorString = pass.budget.reason(qRound(target.width()), qRound(target.height()));
    }
    painter->restore();
}

QImage SVGRenderer::renderToImage(const SVGDocument *document, const QSize &size, QColor background)
{
    if (size.isEmpty())
        return QImage();
    if (qint64(size.width()) * size.height() > MaxImagePixels) {
        qWarning() << "SVGRenderer::renderToImage refusing to render" << size << "pixels";
        return QImage();
    }
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image; // allocation failed
    image.fill(background);
    QPainter painter(&image);
    render(&painter, document, QRectF(0, 0, size.width(), size.height()));
    painter.end();
    if (!m_errorString.isEmpty())
        return QImage(); // a part of the drawing is missing
    return image;
}

void SVGRenderer::renderElement(QPainter *painter, SVGElement *element, const QTransform &transform,
                                RenderPass &pass)
{
    if (pass.budget.ended() || pass.budget.shouldStop())
        return;
    if (!isShown(element)) {
        // A picture taken over as the texture of its virtual loop is hidden;
        // the texture is drawn in its place.
        if (element->type == SVGElementType::Image)
            renderVirtualLoopTexture(painter, element, pass);
        return;
    }

    painter->save();
    if (!transform.isIdentity())
        painter->setTransform(transform, true);

    switch (element->type) {
    case SVGElementType::Root:
    case SVGElementType::Group:
        renderGroup(painter, element, pass);
        break;
    case SVGElementType::Defs:
        break;
    case SVGElementType::Image:
        if (element->style.opacity < 1)
            painter->setOpacity(painter->opacity() * element->style.opacity);
        if (pass.applyClip(painter, element))
            renderImageElement(painter, static_cast<SVGImageElement *>(element), pass);
        break;
    default:
        if (pass.applyClip(painter, element))
            renderShape(painter, element, pass);
        break;
    }
    painter->restore();
    if (element->type == SVGElementType::Image)
        renderVirtualLoopTexture(painter, element, pass);
}

bool SVGRenderer::RenderPass::paintAsLayer(QPainter *painter, const QRect &area, double opacity,
                                           const std::function<void(QPainter *)> &paint)
{
    const qint64 pixels = qint64(area.width()) * area.height();
    if (area.isEmpty() || layerPixels + pixels > MaxLayerPixels)
        return false;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull())
        return false;
    layer.fill(Qt::transparent);
    layerPixels += pixels;
    const QPoint outerOffset = layerOffset;
    layerOffset += area.topLeft();
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter->renderHints());
        layerPainter.setTransform(painter->deviceTransform() * QTransform::fromTranslate(-area.left(), -area.top()));
        paint(&layerPainter);
    }
    layerOffset = outerOffset;
    layerPixels -= pixels;

    painter->save();
    painter->resetTransform();
    painter->setOpacity(painter->opacity() * opacity);
    painter->drawImage(area.topLeft(), layer);
    painter->restore();
    return true;
}

void SVGRenderer::renderGroup(QPainter *painter, SVGElement *group, RenderPass &pass)
{
    if (!pass.applyClip(painter, group))
        return;
    const double opacity = group->style.opacity;
    if (!(opacity > 0))
        return;
    const auto paintChildren = [this, group, &pass](QPainter *on) {
        for (const auto &child : std::as_const(group->children))
            renderElement(on, child.get(), child->transform, pass);
    };
    if (opacity >= 1) {
        paintChildren(painter);
        return;
    }

    // The group is drawn as a whole, then laid over what lies below at its
    // opacity: where its shapes overlap, the lower ones do not show through.
    const QRect area = deviceBounds(painter, PaintedBounds::of(group, QTransform())).toAlignedRect()
                       & QRect(0, 0, painter->device()->width(), painter->device()->height());
    if (area.isEmpty())
        return;
    if (pass.layerPixels + qint64(area.width()) * area.height() <= MaxLayerPixels && !pass.budget.takeShape(area))
        return;
    if (!pass.paintAsLayer(painter, area, opacity, paintChildren)) {
        painter->setOpacity(painter->opacity() * opacity);
        paintChildren(painter);
    }
}

void SVGRenderer::renderShape(QPainter *painter, SVGElement *element, RenderPass &pass)
{
    const SVGStyle &style = element->style;
    if (element->path.isEmpty() || !(style.opacity > 0) || !isVisible(style))
        return;

    if (m_elementCallback) {
        m_elementCallback(element,
                          (painter->transform() * QTransform::fromTranslate(pass.layerOffset.x(), pass.layerOffset.y()))
                              .map(element->path));
    }

    // A texture lies over the loop's fill and stroke, as a saved file
    // draws it in every other program. A mapping without a picture
    // hides the fill.
    const TextureMapping *mapping =
        m_textureMappings ? std::as_const(*m_textureMappings).getMapping(element->effectiveId()) : nullptr;
    const bool fill = paintsFill(style) && !(mapping && mapping->image.isNull());
    const bool stroke = paintsStroke(style);

    const auto paintOutline = [element, fill, stroke, &pass](QPainter *on) {
        const SVGStyle &style = element->style;
        const auto paintFill = [&] {
            on->setPen(Qt::NoPen);
            on->setBrush(QBrush(withAlphaFactor(style.fillColor, style.fillOpacity)));
            if (pass.budget.takeShape(deviceBounds(on, element->path.controlPointRect()))) {
                const CoverageFill::Result result = CoverageFill::fill(on, element->path, on->brush(), pass.budget);
                if (result == CoverageFill::Result::LeftToPainter)
                    on->drawPath(element->path);
            }
        };
        const auto paintStroke = [&] {
            QPen pen(QBrush(withAlphaFactor(style.strokeColor, style.strokeOpacity)), style.strokeWidth,
                     Qt::SolidLine, style.lineCap, style.lineJoin);
            pen.setMiterLimit(style.miterLimit);
            on->setPen(pen);
            on->setBrush(Qt::NoBrush);
            const double reach = strokeReach(style);
            if (pass.budget.takeShape(
                    deviceBounds(on, element->path.controlPointRect().adjusted(-reach, -reach, reach, reach)))) {
                // A long path's stroke by its coverage: the painter's own
                // stroke of it takes minutes at the size of a picture.
                if (!LongStroke::draw(on, element->path, pen, &pass.budget)) {
                    const CoverageFill::Result result = CoverageFill::stroke(on, element->path, pen, pass.budget);
                    if (result == CoverageFill::Result::LeftToPainter)
                        on->drawPath(element->path);
                }
            }
        };
        // paint-order may put the stroke under the fill.
        if (style.strokeBeforeFill && stroke)
            paintStroke();
        if (fill && !pass.budget.ended())
            paintFill();
        if (!style.strokeBeforeFill && stroke && !pass.budget.ended())
            paintStroke();
    };

    if (style.opacity < 1 && fill && stroke) {
        // Fill and stroke are drawn as one, then laid over what lies below
        // at the element's opacity: the fill does not show through the
        // stroke.
        const double reach = strokeReach(style);
        const QRect area =
            deviceBounds(painter, element->path.controlPointRect().adjusted(-reach, -reach, reach, reach)).toAlignedRect()
            & QRect(0, 0, painter->device()->width(), painter->device()->height());
        if (!area.isEmpty() && !pass.paintAsLayer(painter, area, style.opacity, paintOutline)) {
            painter->save();
            painter->setOpacity(painter->opacity() * style.opacity);
            paintOutline(painter);
            painter->restore();
        }
    } else {
        painter->save();
        if (style.opacity < 1)
            painter->setOpacity(painter->opacity() * style.opacity);
        paintOutline(painter);
        painter->restore();
    }

    // The texture takes the element's opacity too. A loop without fill
    // shows its texture as well: a saved file draws it there in every
    // other program.
    if (mapping && !pass.budget.ended()) {
        painter->save();
        if (style.opacity < 1)
            painter->setOpacity(painter->opacity() * style.opacity);
        if (pass.budget.takeShape(deviceBounds(painter, element->path.controlPointRect())))
            renderLoopTexture(painter, element);
        painter->restore();
    }
}

void SVGRenderer::renderLoopTexture(QPainter *painter, SVGElement *element)
{
    painter->save();
    // Within any clip of the groups around the loop, as the saved file is drawn.
    painter->setClipPath(element->path, Qt::IntersectClip);

    // Read-only access: the modifiable lookup would detach a shared map.
    const TextureMapping *mapping = std::as_const(*m_textureMappings).getMapping(element->effectiveId());
    if (mapping && !mapping->image.isNull()) {
        const QTransform absolute = element->absoluteTransform();
        bool invertible = false;
        const QTransform inverse = absolute.inverted(&invertible);
        if (invertible) {
            const QRectF bounds = absolute.map(element->path).boundingRect();
            painter->setTransform(texturePlacement(*mapping, bounds) * inverse, true);
            painter->setOpacity(painter->opacity() * mapping->opacity);
            painter->drawImage(QPointF(0, 0), mapping->image);
        }
    }
    painter->restore();
}

void SVGRenderer::renderImageElement(QPainter *painter, SVGImageElement *image, RenderPass &pass)
{
    if (image->image.isNull() || !isVisible(image->style))
        return;
    painter->save();
    // Fitted into its box as its preserveAspectRatio says; a picture that
    // covers the box is cut at it.
    const QRectF destination = image->pictureRect();
    if (image->aspectRatio.slice && !image->box().contains(destination))
        painter->setClipRect(image->box(), Qt::IntersectClip);
    if (pass.budget.takeShape(deviceBounds(painter, destination & image->box())))
        painter->drawImage(destination, image->image);
    painter->restore();
}

// The texture of the virtual loop made from `image`, drawn right after the
// picture (in the coordinates of its parent, within the clips and opacity of
// the groups around it): where a saved file puts it, and so over what the
// picture lies under and under what lies over it.
void SVGRenderer::renderVirtualLoopTexture(QPainter *painter, SVGElement *image, RenderPass &pass)
{
    if (!m_textureMappings || pass.budget.ended())
        return;
    SVGElement *loop = pass.virtualLoopOf(image);
    if (!loop)
        return;
    const TextureMapping *mapping = std::as_const(*m_textureMappings).getMapping(loop->effectiveId());
    if (!mapping || mapping->image.isNull())
        return;
    if (pass.budget.takeShape(deviceBounds(painter, loop->path.controlPointRect())))
        renderLoopTexture(painter, loop);
}
