#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QString>

class QIODevice;
class QImageReader;

// A fast reader for the common photograph PNG: 8 bits a channel, RGB or RGBA,
// not interlaced, no palette or transparency key. It gives exactly what the
// platform's image reader gives for such a file (pixels, pixel format, size,
// resolution, colour space, offset and text) in a fraction of the time: the
// compressed data is inflated in one piece and the rows are un-filtered with
// vector code straight into the picture.
//
// Anything else, and any file that is damaged or unusual in any way, is not
// taken: the functions then return a null image and the caller reads the file
// with the image reader as before, which reports the errors. The image read
// limit (ImageReadLimit) is checked before anything large is allocated.
namespace PngDecoder {

// The PNG in `data`; a null image when it is not taken.
QImage decode(QByteArrayView data);

// The PNG file at `path`; a null image when it is not taken (also when the
// file is not a PNG at all: only its first bytes are read then).
QImage readFile(const QString& path);

// The PNG from the current position of a random-access device to its end. A
// null image when it is not taken; the device is then back where it was.
QImage read(QIODevice* device);

// The read an open does: the file the reader points at through the fast path
// when it is taken, else `reader.read(image)` as ever (its error string then
// tells why a read failed). `path` names the file of a reader that reads a
// device opened from it; the reader's own file name is taken otherwise.
bool readWith(QImageReader& reader, QImage* image, const QString& path = QString());

} // namespace PngDecoder
