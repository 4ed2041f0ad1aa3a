#pragma once

#include <QByteArray>
#include <QImage>

// PNG encoding fast enough for the project file's embedded image: the rows are
// filtered and deflated in strips on the global thread pool, and the strips are
// joined into the one zlib stream a PNG needs (each strip ends on a byte
// boundary with a sync flush). Greyscale, RGB and RGBA images are written with
// 8 bits per channel, 16-bit images with 16; other formats are converted first.
//
// `level` is the zlib level (1 fast .. 9 small). Returns an empty array for a
// null image or when the encoder fails; the caller then falls back to Qt's
// own writer.
//
// `maxParallel` caps how many strips are encoded at once (0: as many as the
// pool runs). Background work passes a cap so that the pool keeps threads free
// for what the user is waiting on; the bytes written are the same.
QByteArray encodePngFast(const QImage& image, int level = 1, int maxParallel = 0);

// The format Qt's PNG reader gives back for what encodePngFast writes of this
// image: what reopening the file will allocate.
QImage::Format pngDecodedFormat(const QImage& image);
