/*
 * Walks the marker structure of a JPEG to find out whether its end-of-image marker is reached, and
 * words a message for the user when it is not. The outer loop steps from segment to segment by
 * their lengths; after a start-of-scan header an inner loop searches the compressed data for the
 * next real marker and hands back to the outer one. Each read is preceded by a check of the bytes
 * left.
 */
#include "image/JpegCompleteness.h"

#include <docshelf/PlainFile.h>

#include <QCoreApplication>
#include <QFile>

#include <cstring>

namespace JpegCompleteness {

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;

bool isRestart(unsigned char code)
{
    return code >= 0xD0 && code <= 0xD7;
}

// Markers that stand alone, without a length: restarts and TEM.
bool isStandalone(unsigned char code)
{
    return isRestart(code) || code == 0x01;
}

} // namespace

bool isWhole(QByteArrayView data)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    const qsizetype size = data.size();
    if (size < 2 || bytes[0] != kMarker || bytes[1] != kStartOfImage)
        return true;

    qsizetype pos = 2;
    while (pos < size) {
        // Bytes between segments are skipped, as the reader skips them.
        if (bytes[pos] != kMarker) {
            const void *next = std::memchr(bytes + pos, kMarker, std::size_t(size - pos));
            if (!next)
                return false;
            pos = static_cast<const unsigned char *>(next) - bytes;
            continue;
        }
        // A marker may be preceded by several 0xFF bytes; the first other byte is its code.
        while (pos < size && bytes[pos] == kMarker) // fill bytes
            ++pos;
        if (pos >= size)
            return false;
        const unsigned char code = bytes[pos++];
        if (code == kEndOfImage)
            return true;
        if (code == 0x00 || isStandalone(code))
            continue;
        if (size - pos < 2)
            return false;
        // The big-endian length counts its own two bytes, so 00 10 means 16 bytes from here and
        // anything below 2 is malformed. Skipping whole segments also keeps an end mark inside an
        // embedded thumbnail from being taken for the picture's own.
        const qsizetype length = (qsizetype(bytes[pos]) << 8) | bytes[pos + 1];
        if (length < 2 || size - pos < length)
            return false;
        pos += length;
        if (code != kStartOfScan)
            continue;
        // Entropy-coded data: a 0xFF in it is followed by 0x00 (a stuffed
        // byte), a restart marker, a fill byte, or the next marker.
        while (pos < size) {
            const void *next = std::memchr(bytes + pos, kMarker, std::size_t(size - pos));
            if (!next)
                return false;
            pos = static_cast<const unsigned char *>(next) - bytes;
            // A 0xFF as the very last byte has lost the byte that would explain it, so the data
            // was cut here.
            if (size - pos < 2)
                return false;
            const unsigned char following = bytes[pos + 1];
            if (following == kMarker) {
                // Moves one byte only, because the second 0xFF may itself begin the marker.
                ++pos;
                continue;
            }
            if (following == 0x00 || isRestart(following)) {
                pos += 2;
                continue;
            }
            // The position stays on the 0xFF, where the outer loop expects it; a progressive file
            // comes back for further scans this way.
            break; // the next marker, read by the outer loop
        }
    }
    return false;
}

QString shortfall(const QString &path)
{
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return {};
    const qint64 size = file.size();
    if (size <= 0)
        return {};
    bool whole = true;
    // Mapping avoids copying the whole file into memory; where it is refused, the file is read
    // instead.
    if (uchar *mapped = file.map(0, size)) {
        whole = isWhole(QByteArrayView(reinterpret_cast<const char *>(mapped), qsizetype(size)));
        file.unmap(mapped);
    } else {
        whole = isWhole(file.readAll());
    }
    if (whole)
        return {};
    return QCoreApplication::translate("JpegCompleteness",
                                       "the file ends before the picture does (it lacks its end mark), so part "
                                       "of the picture may be missing and shown grey");
}

} // namespace JpegCompleteness
