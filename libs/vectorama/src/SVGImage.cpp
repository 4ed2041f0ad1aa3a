#include "vectorama/SVGImage.h"

#include "vectorama/SVGParser.h"

#include <QFile>

#include <climits>
#include <cmath>

namespace {

bool isEmptySize(const QSize &size)
{
    return size.width() <= 0 || size.height() <= 0;
}

// Truncated to an integer and raised to at least 1; clamped so that huge or
// broken document sizes cannot overflow the conversion.
int pixelSide(double side)
{
    if (!(side >= 1))
        return 1;
    if (side >= double(INT_MAX))
        return INT_MAX;
    return int(side);
}

// Rounded to whole pixels; sides beyond the int range are clamped instead of
// overflowing (a hostile view box can be astronomically large).
QSize roundedSize(const QSizeF &size)
{
    const auto side = [](double value) {
        if (!(value > 0))
            return 0;
        if (value >= double(INT_MAX))
            return INT_MAX;
        return int(std::lround(value));
    };
    return QSize(side(size.width()), side(size.height()));
}

} // namespace

SVGImage::SVGImage() = default;

SVGImage::SVGImage(const QImage &image) : QImage(image) {}

SVGImage::SVGImage(const QByteArray &svg, const QSize &size)
{
    loadSVG(svg);
    applyInitialSize(size);
}

SVGImage::SVGImage(const QString &path, const QSize &size)
{
    loadSVG(path);
    applyInitialSize(size);
}

SVGImage::SVGImage(const SVGImage &other)
    : QImage(other),
      m_document(other.m_document),
      m_logicalSize(other.m_logicalSize),
      m_errorString(other.m_errorString),
      m_rawSvg(other.m_rawSvg),
      m_rendered(other.m_rendered),
      m_stopped(other.m_stopped)
{
    // A copy starts with its own renderer, without texture mappings.
}

SVGImage &SVGImage::operator=(const SVGImage &other)
{
    if (this == &other)
        return *this;
    QImage::operator=(other);
    m_document = other.m_document;
    m_logicalSize = other.m_logicalSize;
    m_errorString = other.m_errorString;
    m_rawSvg = other.m_rawSvg;
    m_rendered = other.m_rendered;
    m_stopped = other.m_stopped;
    return *this;
}

SVGImage::~SVGImage() = default;

void SVGImage::applyInitialSize(const QSize &size)
{
    if (isEmptySize(size))
        return;
    m_logicalSize = size;
    // A drawing that could not be rendered stays unrendered, with the reason.
    m_rendered = !m_document || rerender();
}

bool SVGImage::loadSVG(const QByteArray &svg, const StopCheck &stop)
{
    m_rawSvg = svg;
    SVGParser parser;
    parser.setStopCheck(stop);
    m_document = parser.parse(svg);
    m_errorString = parser.errorString();
    m_stopped = parser.wasStopped();
    if (m_stopped) {
        // Half a document is no document.
        m_document.reset();
        m_rawSvg.clear();
        return false;
    }
    if (!m_document || !m_document->root)
        return false;
    const QSizeF natural = m_document->size();
    if (!(natural.width() > 0) || !(natural.height() > 0)) {
        // Nothing says how large it is: any size given to it would be a guess.
        m_errorString = m_document->root->hasViewBox
                            ? QStringLiteral("The drawing has no usable size: its view box is empty or unreadable, "
                                             "and its width and height are not both given in absolute units")
                            : QStringLiteral("The drawing has no usable size: it gives no usable view box, no width "
                                             "and height in absolute units, and nothing it draws gives one");
        m_document.reset();
        return false;
    }
    // What a read leaves out, and what of the drawing is not drawn, the
    // user who opens it hears at once.
    const QStringList notes = parser.errorString().isEmpty() ? parser.notDrawn()
                                                             : QStringList{parser.errorString()} + parser.notDrawn();
    m_errorString = notes.join(u'\n');
    if (isEmptySize(m_logicalSize))
        m_logicalSize = documentPixelSize();
    m_rendered = false;
    return true;
}

bool SVGImage::loadSVG(const QString &path, const StopCheck &stop)
{
    m_stopped = false;
    QByteArray bytes;
    if (!SVGParser::readFile(path, &bytes, &m_errorString))
        return false;
    return loadSVG(bytes, stop);
}

bool SVGImage::hasSVG() const
{
    return m_document && m_document->root;
}

QSizeF SVGImage::svgSize() const
{
    return m_document ? m_document->size() : QSizeF(0, 0);
}

QSize SVGImage::documentPixelSize() const
{
    const QSizeF size = m_document->size();
    return QSize(pixelSide(size.width()), pixelSide(size.height()));
}

QSize SVGImage::logicalSize() const
{
    if (!isEmptySize(m_logicalSize))
        return m_logicalSize;
    if (m_document)
        return documentPixelSize();
    return size();
}

void SVGImage::setLogicalSize(const QSize &newSize)
{
    if (isEmptySize(newSize))
        return;
    m_logicalSize = newSize;
    if (m_rendered && newSize != size())
        m_rendered = false;
}

void SVGImage::renderAt(const QSize &newSize, const StopCheck &stop)
{
    m_stopped = false;
    if (isEmptySize(newSize))
        return;
    m_logicalSize = newSize;
    // A failed render leaves the drawing unrendered, so a later
    // ensureRendered() tries again instead of handing out an empty raster.
    m_renderer.setStopCheck(stop);
    m_rendered = rerender();
    m_stopped = m_renderer.wasStopped();
    m_renderer.setStopCheck({});
}

bool SVGImage::ensureRendered()
{
    if (m_rendered || !hasSVG())
        return false;
    // A drawing that cannot be rendered (too many pixels, no memory) stays
    // unrendered and says why in errorString().
    if (!rerender())
        return false;
    m_rendered = true;
    return true;
}

void SVGImage::ensureFormat(QImage::Format targetFormat)
{
    if (!m_rendered && hasSVG())
        m_rendered = rerender();
    if (format() != targetFormat && !isNull())
        QImage::operator=(convertToFormat(targetFormat));
}

SVGImage SVGImage::scaledSVG(const QSize &targetSize, Qt::AspectRatioMode mode) const
{
    SVGImage result;
    result.m_document = m_document;
    result.m_errorString = m_errorString;
    result.m_rawSvg = m_rawSvg;

    QSize target = targetSize;
    if (mode != Qt::IgnoreAspectRatio && m_document) {
        // A drawing without a usable size has no aspect to keep: scaling it
        // would hand back the target box unchanged, however tall.
        const QSizeF natural = m_document->size();
        target = natural.width() > 0 && natural.height() > 0 ? roundedSize(natural.scaled(QSizeF(targetSize), mode))
                                                             : QSize();
    }
    if (!isEmptySize(target)) {
        result.m_logicalSize = target;
        result.m_rendered = result.rerender();
    }
    return result;
}

void SVGImage::setTextureMappings(TextureMappingManager *manager)
{
    m_renderer.setTextureMappings(manager);
}

bool SVGImage::rerender()
{
    if (!m_document || isEmptySize(m_logicalSize))
        return false;
    QImage raster = m_renderer.renderToImage(m_document.get(), m_logicalSize, Qt::transparent);
    const bool ok = !raster.isNull();
    if (!ok) {
        m_errorString = !m_renderer.errorString().isEmpty()
                            ? m_renderer.errorString()
                            : QStringLiteral("Cannot render the drawing at %1 x %2 pixels")
                                  .arg(m_logicalSize.width())
                                  .arg(m_logicalSize.height());
    }
    QImage::operator=(raster);
    return ok;
}
