#include "vectorama/SVGRenderer.h"

#include "vectorama/TextureMapping.h"

#include "CoverageFill.h"
#include "LongStroke.h"

#include <QHash>
#include <QPainter>
#include <QtDebug>

#include <cmath>

// Per-call lookups, built once per render so that many clipped images do not
// each walk the whole tree.
struct SVGRenderer::RenderPass {
    const SVGDocument *document = nullptr;
    CoverageFill::Budget budget;
    bool tooComplex = false; // the rest of the drawing is not painted
    bool stopped = false;    // nobody wants the rest any more
    bool clipPathsIndexed = false;
    QHash<QString, const SVGClipPathElement *> firstClipPathById;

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
};

namespace {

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

} // namespace

void SVGRenderer::render(QPainter *painter, const SVGDocument *document, const QRectF &target)
{
    m_errorString.clear();
    m_stopped = false;
    if (!painter || !document || !document->root)
        return;

    const SVGRoot *root = document->root.get();
    const QRectF viewBox = root->hasViewBox ? root->viewBox : QRectF(QPointF(0, 0), document->size());
    // An empty or inverted view box has nothing to show (and would scale by infinity).
    if (!(viewBox.width() > 0) || !(viewBox.height() > 0))
        return;
    const double scale = std::min(target.width() / viewBox.width(), target.height() / viewBox.height());
    if (!std::isfinite(scale) || !(scale > 0))
        return;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);

    const QPointF margin((target.width() - viewBox.width() * scale) / 2,
                         (target.height() - viewBox.height() * scale) / 2);
    QTransform view = QTransform::fromTranslate(-viewBox.left(), -viewBox.top());
    view *= QTransform::fromScale(scale, scale);
    view *= QTransform::fromTranslate(target.left() + margin.x(), target.top() + margin.y());
    painter->setTransform(view, true);

    RenderPass pass;
    pass.document = document;
    for (const auto &child : std::as_const(root->children))
        renderElement(painter, child.get(), child->transform, pass);

    if (pass.stopped) {
        m_stopped = true;
        m_errorString = QString::fromLatin1(StoppedMessage);
    } else if (pass.tooComplex) {
        m_errorString = QStringLiteral("The drawing has more detail than can be drawn at %1 x %2 pixels "
                                       "(its outlines need more than %3 million points)")
                            .arg(qRound(target.width()))
                            .arg(qRound(target.height()))
                            .arg(CoverageFill::MaxRenderPoints / 1'000'000);
    } else if (m_textureMappings) {
        renderVirtualLoopTextures(painter, document);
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
    if (element->style.display == QLatin1String("none") || pass.tooComplex || pass.stopped)
        return;
    if (m_stop && m_stop()) {
        pass.stopped = true;
        return;
    }

    painter->save();
    if (!transform.isIdentity())
        painter->setTransform(transform, true);

    switch (element->type) {
    case SVGElementType::Root:
    case SVGElementType::Group:
        for (const auto &child : std::as_const(element->children))
            renderElement(painter, child.get(), child->transform, pass);
        break;
    case SVGElementType::Defs:
        break;
    default: {
        const SVGStyle &style = element->style;
        if (style.opacity < 1)
            painter->setOpacity(painter->opacity() * style.opacity);

        if (element->type == SVGElementType::Image) {
            renderImageElement(painter, static_cast<SVGImageElement *>(element), pass);
            break;
        }
        if (element->path.isEmpty())
            break;

        if (m_elementCallback)
            m_elementCallback(element, painter->transform().map(element->path));

        // A texture lies over the loop's fill and stroke, as a saved file
        // draws it in every other program. A mapping without a picture
        // hides the fill.
        const TextureMapping *mapping =
            m_textureMappings ? std::as_const(*m_textureMappings).getMapping(element->effectiveId()) : nullptr;
        if (style.hasFill && !(mapping && mapping->image.isNull())) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(QBrush(withAlphaFactor(style.fillColor, style.fillOpacity)));
            drawResult(painter, element->path, CoverageFill::fill(painter, element->path, painter->brush(), pass.budget), pass);
        }
        if (style.hasStroke && style.strokeWidth > 0) {
            QPen pen(QBrush(withAlphaFactor(style.strokeColor, style.strokeOpacity)), style.strokeWidth,
                     Qt::SolidLine, style.lineCap, style.lineJoin);
            pen.setMiterLimit(style.miterLimit);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            // A long path's stroke by its coverage: the painter's own
            // stroke of it takes minutes at the size of a picture.
            if (!pass.tooComplex && !LongStroke::draw(painter, element->path, pen))
                drawResult(painter, element->path, CoverageFill::stroke(painter, element->path, pen, pass.budget), pass);
        }
        // A loop without fill shows its texture too: a saved file draws it
        // there in every other program.
        if (mapping)
            renderLoopTexture(painter, element);
        break;
    }
    }
    painter->restore();
}

void SVGRenderer::drawResult(QPainter *painter, const QPainterPath &path, CoverageFill::Result result,
                             RenderPass &pass)
{
    if (result == CoverageFill::Result::LeftToPainter)
        painter->drawPath(path);
    else if (result == CoverageFill::Result::TooComplex)
        pass.tooComplex = true;
}

void SVGRenderer::renderLoopTexture(QPainter *painter, SVGElement *element)
{
    painter->save();
    painter->setClipPath(element->path, Qt::ReplaceClip);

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
    if (image->image.isNull())
        return;
    painter->save();
    if (!image->clipPathId.isEmpty()) {
        const SVGClipPathElement *clip = pass.clipPath(image->clipPathId);
        if (clip && !clip->clipPath.isEmpty()) {
            // The clip stays in the parent's coordinates while the image's own
            // transform moves the picture.
            bool invertible = false;
            QTransform inverse = image->transform.inverted(&invertible);
            if (!invertible)
                inverse = QTransform();
            painter->setClipPath(inverse.map(clip->clipPath), Qt::ReplaceClip);
        }
    }
    const double width = image->width > 0 ? image->width : image->image.width();
    const double height = image->height > 0 ? image->height : image->image.height();
    painter->drawImage(QRectF(image->x, image->y, width, height), image->image);
    painter->restore();
}

void SVGRenderer::renderVirtualLoopTextures(QPainter *painter, const SVGDocument *document)
{
    for (SVGElement *loop : document->loops()) {
        if (!loop->isVirtualLoop)
            continue;
        const TextureMapping *mapping = std::as_const(*m_textureMappings).getMapping(loop->effectiveId());
        if (!mapping || mapping->image.isNull())
            continue;

        painter->save();
        const QPainterPath outline = loop->absoluteTransform().map(loop->path);
        painter->setClipPath(outline, Qt::ReplaceClip);
        painter->setTransform(texturePlacement(*mapping, outline.boundingRect()), true);
        painter->setOpacity(painter->opacity() * mapping->opacity);
        painter->drawImage(QPointF(0, 0), mapping->image);
        painter->restore();
    }
}
