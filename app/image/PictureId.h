#pragma once

#include <QImage>
#include <QtGlobal>

// The number a picture is known by in project files, autosaves and
// snapshots: a hash of its pixels, the same for the same pixels in every run
// and on every machine, so a file written by one run never takes another
// picture for its own. It stays below 2^53, where a JSON number holds it
// exactly, and is never 0 for a picture with pixels (0 names no picture).
namespace PictureId {

inline constexpr quint64 Limit = quint64(1) << 53;

// The id of the pixels `image` holds now; 0 for a null image. The result is
// kept for the image's current data, so asking again for an unchanged
// picture (or a shared copy of it) costs a lookup. Safe from any thread.
quint64 of(const QImage &image);

} // namespace PictureId
