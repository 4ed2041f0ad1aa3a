#pragma once

#include <QImage>
#include <QSize>
#include <QString>

class QImageReader;

// The one limit on the memory a decoded picture may take: the user setting
// "MaxImageSizeMB". It is installed as the image reader's allocation limit,
// which holds for every read in the process, and the same figure decides
// whether a picture is refused before it is read (by the dimensions its
// header claims, so that a small file cannot ask for gigabytes) and whether a
// project may embed a picture (what is saved must open again).
namespace ImageReadLimit {

constexpr int DefaultMegabytes = 500;

// Installs the limit for every later read; values below 1 take the default.
// Called at start-up and whenever the user settings change.
void setMegabytes(int megabytes);
int megabytes();

// The bytes the limit counts for a picture of this size read in this format:
// its rows as QImage pads them, at no fewer than 32 bits a pixel (the image
// reader counts so, since a picture is made 32-bit for display anyway);
// -1 for an empty size or an unknown format.
qint64 decodedBytes(QSize size, QImage::Format format);

// Whether a decoded picture of this many bytes is within the limit.
bool fits(qint64 bytes);

// "The picture is W x H pixels and needs N MB in memory, more than ..."
QString tooLargeText(QSize size, qint64 bytes);

// Checks what the reader is about to read against the limit, from its header:
// false, with `error` set, when the picture would be larger. A reader that
// cannot tell the size beforehand passes; the allocation limit stops it then.
bool checkHeader(QImageReader& reader, QString* error);

} // namespace ImageReadLimit
