#pragma once

#include <QImage>

// Pictures with an alpha channel that is 255 everywhere (most photographs
// decoded as ARGB32) can be read in place as RGB32: smooth scaling and pixmap
// conversion then need no premultiplied copy of the whole picture.

// True when no pixel is translucent: always for a format without alpha,
// never for an alpha format other than ARGB32 (not scanned). The answer is
// kept for the picture's current data, so asking again about an unchanged
// picture (or a shared copy of it) costs a lookup. Safe from any thread.
bool isOpaque(const QImage &picture);

// An opaque ARGB32 picture seen as RGB32 over the same bytes, without a copy
// (valid while `picture` lives); any other picture as it is.
QImage opaqueRgbView(const QImage &picture);
