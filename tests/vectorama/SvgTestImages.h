#pragma once

// Small pictures for the SVG tests: solid rasters and Base64 PNG data references.

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>

namespace SvgTestImages {

inline QImage solid(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

inline QString pngDataUri(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

} // namespace SvgTestImages
