#pragma once

#include "vectorama/SVGDocument.h"
#include "vectorama/StopCheck.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;
class TextureMappingManager;

// Paints an SVGDocument with a QPainter: the drawing is fitted into the target
// (one scale for both axes, centred), every outline filled and stroked with its
// style, and mapped loops painted with their textures instead of their fill.
class SVGRenderer {
public:
    using ElementCallback = std::function<void(SVGElement *, const QPainterPath &)>;

    // Larger results are refused (null image) rather than allocated.
    static constexpr qint64 MaxImagePixels = qint64(1) << 28;

    SVGRenderer() = default;

    void setTextureMappings(TextureMappingManager *manager) { m_textureMappings = manager; }
    void setDocument(SVGDocument *document) { m_document = document; }
    // Called for every painted outline, mapped into device coordinates.
    void setElementCallback(ElementCallback callback) { m_elementCallback = std::move(callback); }

    void render(QPainter *painter, const SVGDocument *document, const QRectF &target);
    // A premultiplied ARGB image of `size` filled with `background`; null when
    // the size is empty or too large to allocate safely, or when the drawing
    // has more detail than can be drawn (more outline points, shapes or
    // painted pixels than one render may take; see errorString()).
    QImage renderToImage(const SVGDocument *document, const QSize &size,
                         QColor background = Qt::transparent);
    // Why the last render left the drawing out, from the point where its
    // outlines exceeded what can be drawn; empty when all of it was painted.
    QString errorString() const { return m_errorString; }
    // Asked between elements and inside long outlines and strokes; once it
    // answers true the render ends early, with a null image and
    // wasStopped() true.
    void setStopCheck(StopCheck stop) { m_stop = std::move(stop); }
    bool wasStopped() const { return m_stopped; }

private:
    struct RenderPass;

    void renderElement(QPainter *painter, SVGElement *element, const QTransform &transform,
                       RenderPass &pass);
    void renderGroup(QPainter *painter, SVGElement *group, RenderPass &pass);
    void renderShape(QPainter *painter, SVGElement *element, RenderPass &pass);
    void renderImageElement(QPainter *painter, SVGImageElement *image, RenderPass &pass);
    void renderLoopTexture(QPainter *painter, SVGElement *element);
    void renderVirtualLoopTexture(QPainter *painter, SVGElement *image, RenderPass &pass);

    TextureMappingManager *m_textureMappings = nullptr;
    SVGDocument *m_document = nullptr;
    ElementCallback m_elementCallback;
    QString m_errorString;
    StopCheck m_stop;
    bool m_stopped = false;
};
