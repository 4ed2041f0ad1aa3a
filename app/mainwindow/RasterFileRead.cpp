#include "mainwindow/RasterFileRead.h"

#include "image/ImageReadLimit.h"
#include "image/JpegCompleteness.h"
#include "image/WebpDecoder.h"

#include <docshelf/PlainFile.h>

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace {

RasterRead readWithReader(QImageReader &fileReader, const QString &path)
{
    RasterRead result;
    fileReader.setAutoTransform(true);
    // Known before the read: the reader forgets it once it has read.
    const QByteArray format = fileReader.format().toLower();
    QString tooLarge;
    result.ok =
        ImageReadLimit::checkHeader(fileReader, &tooLarge) && WebpDecoder::readWith(fileReader, &result.image, path);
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
    // Only a regular file: a FIFO or a device under the picture's name is
    // refused at once. The reader reads the descriptor that was checked.
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path);
    if (!opened.ok()) {
        RasterRead refused;
        refused.error = opened.error;
        return refused;
    }
    QImageReader fileReader(&file);
    return readWithReader(fileReader, path);
}

bool canReadRaster(const QString &path, QString *error)
{
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path);
    if (!opened.ok()) {
        if (error)
            *error = opened.error;
        return false;
    }
    QImageReader reader(&file);
    if (reader.canRead())
        return true;
    if (error)
        *error = reader.errorString();
    return false;
}

RasterRead readRasterBytes(const QByteArray &bytes)
{
    QByteArray held = bytes;
    QBuffer buffer(&held);
    buffer.open(QIODevice::ReadOnly);
    QImageReader bufferReader(&buffer);
    return readWithReader(bufferReader, QString());
}
