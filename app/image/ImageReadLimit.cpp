/*
 * Holds the process-wide limit on decoded picture size and works out whether a picture fits it.
 * The figure lives in an atomic and is passed on to Qt's image reader as well, so setMegabytes is
 * the one place that may change either.
 */
#include "image/ImageReadLimit.h"

#include <QCoreApplication>
#include <QImageReader>
#include <QtDebug>

#include <algorithm>
#include <atomic>

namespace ImageReadLimit {

namespace {

// Kept here as well, so that pool threads read it without touching the
// reader's plain static.
std::atomic<int> currentMegabytes{DefaultMegabytes};

QString tr(const char* text)
{
    return QCoreApplication::translate("ImageReadLimit", text);
}

constexpr qint64 Megabyte = qint64(1) << 20;

} // namespace

void setMegabytes(int megabytes)
{
    // Zero must not get through: Qt's reader takes an allocation limit of 0 as no limit at all.
    if (megabytes < 1) {
        qWarning() << "ImageReadLimit: an image size limit of" << megabytes << "MB is taken as" << DefaultMegabytes;
        megabytes = DefaultMegabytes;
    }
    currentMegabytes.store(megabytes);
    QImageReader::setAllocationLimit(megabytes);
}

int megabytes()
{
    return currentMegabytes.load();
}

qint64 decodedBytes(QSize size, QImage::Format format)
{
    if (size.isEmpty() || format <= QImage::Format_Invalid || format >= QImage::NImageFormats)
        return -1;
    const qint64 depth = std::max<qint64>(QImage::toPixelFormat(format).bitsPerPixel(), 32);
    // Rows are padded to whole 32-bit words: 101 pixels at 32 bits make 404 bytes. The 64-bit type
    // matters, as 40000 x 40000 pixels need 6.4 billion bytes.
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) >> 5) << 2;
    return bytesPerLine * qint64(size.height());
}

bool fits(qint64 bytes)
{
    return bytes <= qint64(megabytes()) * Megabyte;
}

QString tooLargeText(QSize size, qint64 bytes)
{
    // Rounded up, so a picture one byte over 500 MB is reported as 501 and not as equal to the
    // limit.
    const qint64 needed = (bytes + Megabyte - 1) / Megabyte;
    return tr("The picture is %1 x %2 pixels and needs %3 MB in memory, more than the limit of %4 MB "
              "(\"Max Uncompressed Image Size (MB)\" in the settings).")
        .arg(size.width())
        .arg(size.height())
        .arg(needed)
        .arg(megabytes());
}

bool checkHeader(QImageReader& reader, QString* error)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return true;
    QImage::Format format = reader.imageFormat();
    // A reader that names no format gets the common 32 bits per pixel.
    if (format == QImage::Format_Invalid)
        format = QImage::Format_ARGB32;
    const qint64 bytes = decodedBytes(size, format);
    // A size such as 0 x 5 is valid yet empty; it yields -1 and is left for the read itself to
    // deal with.
    if (bytes < 0 || fits(bytes))
        return true;
    if (error)
        *error = tooLargeText(size, bytes);
    return false;
}

} // namespace ImageReadLimit
