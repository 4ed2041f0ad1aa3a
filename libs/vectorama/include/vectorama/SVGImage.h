#pragma once

#include "vectorama/SVGDocument.h"
#include "vectorama/SVGRenderer.h"
#include "vectorama/StopCheck.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <memory>

class TextureMappingManager;

// A QImage that remembers the SVG it came from and re-renders its raster from
// the drawing at any size. Made from a plain QImage it is an ordinary raster.
// Copies share the parsed document, which is never changed after parsing, so
// copies may be rendered on other threads.
class SVGImage : public QImage {
public:
    SVGImage();
    SVGImage(const QImage &image);
    SVGImage(const QByteArray &svg, const QSize &size);
    SVGImage(const QString &path, const QSize &size);
    SVGImage(const SVGImage &other);
    // Keeps this image's own renderer and its texture mappings.
    SVGImage &operator=(const SVGImage &other);
    ~SVGImage() override;

    // A read that `stop` ended early fails with wasStopped() true.
    bool loadSVG(const QByteArray &svg, const StopCheck &stop = {});
    bool loadSVG(const QString &path, const StopCheck &stop = {});
    // Whether the last read or render was ended early by its stop check.
    bool wasStopped() const { return m_stopped; }

    bool hasSVG() const;
    bool hasRawSVG() const { return !m_rawSvg.isEmpty(); }
    bool hasContent() const { return hasSVG() || !isNull(); }
    QByteArray rawSVG() const { return m_rawSvg; }
    SVGDocument *document() const { return m_document.get(); }
    std::shared_ptr<SVGDocument> documentShared() const { return m_document; }
    QString errorString() const { return m_errorString; }
    QSizeF svgSize() const;
    QSize logicalSize() const;
    QSize renderSize() const { return m_logicalSize; }
    bool isRendered() const { return m_rendered; }

    void setLogicalSize(const QSize &size);
    // A render that `stop` ended early leaves the drawing unrendered, with
    // wasStopped() true.
    void renderAt(const QSize &size, const StopCheck &stop = {});
    void renderAt(int width, int height, const StopCheck &stop = {}) { renderAt(QSize(width, height), stop); }
    // Renders a not yet rendered drawing: true when it did; false when there
    // was nothing to do or the drawing cannot be rendered (see errorString()).
    bool ensureRendered();
    void ensureFormat(QImage::Format format);
    SVGImage scaledSVG(const QSize &size, Qt::AspectRatioMode mode) const;
    SVGImage scaledSVG(int width, int height, Qt::AspectRatioMode mode) const
    {
        return scaledSVG(QSize(width, height), mode);
    }
    void setTextureMappings(TextureMappingManager *manager);

private:
    // False (with the reason in errorString()) when no raster could be made.
    bool rerender();
    void applyInitialSize(const QSize &size);
    QSize documentPixelSize() const;

    std::shared_ptr<SVGDocument> m_document;
    SVGRenderer m_renderer;
    QSize m_logicalSize;
    QString m_errorString;
    QByteArray m_rawSvg;
    bool m_rendered = false;
    bool m_stopped = false;
};
