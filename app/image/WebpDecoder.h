#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

class QImageReader;

// A fast reader for the common opaque WebP photograph: a still picture,
// lossy or lossless, without alpha and without colour profile or other
// metadata. It gives exactly what the platform's image reader gives for such
// a file (pixels, pixel format, size) in a fraction of the time: libwebp
// decodes straight into the picture, whose memory asks for huge pages first
// (the page faults of a 64 MB picture touched 4 KiB at a time cost more than
// the decoding itself).
//
// Anything else is not taken: the functions then return a null image and the
// caller reads the file with the image reader as before, which reports the
// errors. The image read limit (ImageReadLimit) is checked before the picture
// is allocated.
namespace WebpDecoder {

// The WebP in `data`; a null image when it is not taken.
QImage decode(QByteArrayView data);

// The WebP file at `path`; a null image when it is not taken (also when the
// file is not a WebP at all: only its first bytes are read then).
QImage readFile(const QString& path);

// The read an open does: a named WebP file the fast path takes, else what
// PngDecoder::readWith does (its own fast path for PNG, else the reader).
// `path` names the file of a reader that reads a device opened from it; the
// reader's own file name is taken otherwise.
bool readWith(QImageReader& reader, QImage* image, const QString& path = QString());

} // namespace WebpDecoder
