#include "mainwindow/RasterFileRead.h"

#include "image/ImageReadLimit.h"
#include "image/JpegCompleteness.h"
#include "image/WebpDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

RasterRead readWithReader(QImageReader &fileReader, const QString &path)
{
    RasterRead result;
    fileReader.setAutoTransform(true);
    // Known before the read: the reader forgets it once it has read.
    const QByteArray format = fileReader.format().toLower();
    QString tooLarge;
    result.ok = ImageReadLimit::checkHeader(fileReader, &tooLarge) && WebpDecoder::readWith(fileReader, &result.image);
    // A JPEG cut short reads without an error, the rest of it grey.
    if (result.ok && !path.isEmpty() && (format == "jpeg" || format == "jpg"))
        result.partly = JpegCompleteness::shortfall(path);
    // An opaque 32-bit picture already holds ARGB bytes (alpha 0xff):
    // relabel it instead of converting a copy.
    if (result.ok && result.image.format() == QImage::Format_RGB32)
        result.image.reinterpretAsFormat(QImage::Format_ARGB32);
    if (!result.ok)
        result.error = tooLarge.isEmpty() ? fileReader.errorString() : tooLarge;
    return result;
}

} // namespace

RasterRead readRasterFile(const QString &path)
{
    QImageReader fileReader(path);
    return readWithReader(fileReader, path);
}

RasterRead readRasterBytes(const QByteArray &bytes)
{
    QByteArray held = bytes;
    QBuffer buffer(&held);
    buffer.open(QIODevice::ReadOnly);
    QImageReader bufferReader(&buffer);
    return readWithReader(bufferReader, QString());
}
