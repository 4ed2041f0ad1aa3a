#pragma once

#include <QByteArrayView>
#include <QString>

// Whether a JPEG file holds its whole picture. The platform's JPEG reader
// takes a file cut short (a download that stopped, a copy that ran out of
// space) without an error: the rows it never reached come out grey. The
// marker structure tells: a whole JPEG ends its last scan with the end-of-
// image marker, which no cut file reaches.
//
// Only the structure is walked (segment lengths, then the entropy-coded
// data of each scan up to the next marker); nothing is decoded, and no
// position past the data is read, however the bytes are made.
namespace JpegCompleteness {

// True unless `data` starts as a JPEG and ends before its end-of-image
// marker. Data that is no JPEG at all is not judged (true).
bool isWhole(QByteArrayView data);

// For the JPEG file at `path`: an empty text when it is whole (or no JPEG,
// or cannot be read here: the image reader reports that), else why only
// part of the picture is there, for the user.
QString shortfall(const QString &path);

} // namespace JpegCompleteness
