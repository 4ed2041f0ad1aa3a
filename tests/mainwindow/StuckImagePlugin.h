#pragma once

#include <QByteArray>

// A picture format whose reads stop as a read from a file system that no
// longer answers does: a file that starts with magic() is read only once the
// test lets the read go, or after 20 s. Linked into a test program as a
// static image plugin, it is found by the image reader as any format is.
namespace StuckImage {

// The first bytes of such a file; a whole file is magic() and nothing more.
QByteArray magic();
// Whether a read has begun and not yet been let go.
bool isStuck();
// Lets every read under way, and every later one, go at once.
void release();
// Reads stop again (undoes release()).
void holdReads();

} // namespace StuckImage
