/*
 * Finds out what a zip archive holds by reading its end-of-directory record and then walking the
 * entry headers, without touching compressed data. The end record, or its ZIP64 counterpart, gives
 * the entry count, directory size and offset that steer the walk. Reads go through one
 * bounds-checked helper, and the numbers are decoded by another. An early return leaves the
 * summary as filled so far, so callers must look at its flags before using the totals.
 */
#include "ZipDirectory.h"

#include <docshelf/PlainFile.h>

#include <QByteArray>
#include <QFile>

#include <limits>

namespace {

constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 EntrySignature = 0x02014b50;
constexpr qint64 EndRecordBytes = 22;
constexpr qint64 MaxCommentBytes = 0xffff;
constexpr qint64 EntryHeaderBytes = 46;

// Starts at the highest byte and shifts down to the lowest, so the bytes 50 4b 05 06 give
// 0x06054b50. The quint8 cast keeps bytes above 0x7f from being sign-extended. The caller must
// ensure that the whole width lies inside the array.
quint64 little(const QByteArray &bytes, qsizetype at, int width)
{
    quint64 value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | quint8(bytes.at(at + i));
    return value;
}

bool readAt(QFile &file, qint64 offset, qint64 size, QByteArray &bytes)
{
    if (offset < 0 || size < 0 || offset + size > file.size() || !file.seek(offset))
        return false;
    bytes = file.read(size);
    // A short read counts as a failure, so callers can decode fixed positions without checking the
    // length again.
    return bytes.size() == size;
}

// The unpacked size from an entry's ZIP64 extra field, when it has one.
bool zip64UnpackedSize(const QByteArray &extra, quint64 &size)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const quint64 id = little(extra, at, 2);
        const qsizetype length = qsizetype(little(extra, at + 2, 2));
        if (at + 4 + length > extra.size())
            return false;
        // The unpacked size is the first value in this field, so eight bytes are enough whatever
        // follows.
        if (id == 0x0001 && length >= 8) {
            size = little(extra, at + 4, 8);
            return true;
        }
        at += 4 + length;
    }
    return false;
}

} // namespace

ZipDirectorySummary summarizeZipDirectory(const QString &path, qint64 entryLimit, qint64 byteLimit)
{
    ZipDirectorySummary summary;
    QFile file;
    if (!PlainFile::open(file, path).ok() || file.size() < EndRecordBytes)
        return summary;

    // The end record sits at the very end, behind a comment of at most 64 KiB.
    const qint64 tailStart = qMax<qint64>(0, file.size() - EndRecordBytes - MaxCommentBytes);
    QByteArray tail;
    if (!readAt(file, tailStart, file.size() - tailStart, tail))
        return summary;
    qsizetype end = -1;
    // Searching backwards picks the match nearest the end of the file. The comment length must
    // also fit: in a 100-byte tail, a record with a 10-byte comment can start at 68 at the latest.
    for (qsizetype i = tail.size() - EndRecordBytes; i >= 0; --i) {
        if (little(tail, i, 4) == EndSignature && i + EndRecordBytes + qsizetype(little(tail, i + 20, 2)) <= tail.size()) {
            end = i;
            break;
        }
    }
    if (end < 0)
        return summary;
    // Set before the remaining checks, so a later failure reports a zip that is not readable.
    summary.isZip = true;
    const qint64 endOffset = tailStart + end;
    quint64 declared = little(tail, end + 10, 2);
    quint64 directorySize = little(tail, end + 12, 4);
    quint64 directoryOffset = little(tail, end + 16, 4);

    // One saturated field is enough to take all three values from the ZIP64 record, reached
    // through the 20-byte locator just before the end record.
    if (declared == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff) {
        QByteArray locator;
        QByteArray record;
        if (!readAt(file, endOffset - 20, 20, locator) || little(locator, 0, 4) != Zip64LocatorSignature)
            return summary;
        const quint64 recordOffset = little(locator, 8, 8);
        // Compared unsigned before the cast, since a huge offset would turn negative as qint64.
        if (recordOffset > quint64(file.size()) || !readAt(file, qint64(recordOffset), 56, record)
            || little(record, 0, 4) != Zip64EndSignature)
            return summary;
        declared = little(record, 32, 8);
        directorySize = little(record, 40, 8);
        directoryOffset = little(record, 48, 8);
    }
    if (directorySize > quint64(endOffset) || directoryOffset > quint64(file.size()))
        return summary;

    // Data in front of the archive (a self-extractor) shifts every offset;
    // the directory then ends right before the end record.
    qint64 at = qint64(directoryOffset);
    QByteArray header;
    if (!readAt(file, at, 4, header) || little(header, 0, 4) != EntrySignature) {
        at = endOffset - qint64(directorySize);
        // An empty directory has no entry header to recognise, so the signature is required only
        // when entries are declared.
        if (declared > 0 && (!readAt(file, at, 4, header) || little(header, 0, 4) != EntrySignature))
            return summary;
    }
    const qint64 directoryEnd = at + qint64(directorySize);

    summary.entries = qint64(qMin<quint64>(declared, quint64(std::numeric_limits<qint64>::max())));
    if (summary.entries > entryLimit) {
        // The declared count alone settles the answer; unpackedBytes stays 0 because nothing was
        // walked.
        summary.readable = true;
        return summary;
    }
    qint64 walked = 0;
    while (at + EntryHeaderBytes <= directoryEnd) {
        if (!readAt(file, at, EntryHeaderBytes, header) || little(header, 0, 4) != EntrySignature)
            break;
        quint64 unpacked = little(header, 24, 4);
        const qint64 nameBytes = qint64(little(header, 28, 2));
        const qint64 extraBytes = qint64(little(header, 30, 2));
        const qint64 commentBytes = qint64(little(header, 32, 2));
        if (unpacked == 0xffffffff) {
            QByteArray extra;
            if (!readAt(file, at + EntryHeaderBytes + nameBytes, extraBytes, extra) || !zip64UnpackedSize(extra, unpacked))
                return summary;
        }
        ++walked;
        // Capping each entry at one past the limit keeps the sum small yet still trips the check:
        // with a limit of 100, an entry of 4000 counts as 101.
        summary.unpackedBytes += qint64(qMin<quint64>(unpacked, quint64(byteLimit) + 1));
        at += EntryHeaderBytes + nameBytes + extraBytes + commentBytes;
        if (walked > entryLimit || summary.unpackedBytes > byteLimit) {
            summary.entries = qMax(summary.entries, walked);
            summary.readable = true;
            return summary;
        }
    }
    // With 3 declared and 2 walked, entries is 3 and the directory is unreadable; with 2 declared
    // and 3 walked, entries is 3 and it is readable.
    summary.entries = qMax(summary.entries, walked);
    // A directory that ends before its declared entries is damaged.
    summary.readable = quint64(walked) >= declared;
    return summary;
}
