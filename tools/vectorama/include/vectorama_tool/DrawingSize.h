#pragma once

#include <QString>

// The largest drawing the tool opens. Each element costs parsing, a canvas
// item and a loop-list row; far beyond this the window would stall for many
// seconds and take gigabytes, so such files are refused up front.
namespace DrawingSize {

inline constexpr qint64 MaxElements = 50'000;

// The number of elements in the file, counted without building anything and
// stopping once the limit is passed (the result is then MaxElements + 1).
qint64 countElements(const QString &path);

// The message for a file beyond the limit; empty when the file is within it.
QString refusal(const QString &path);

} // namespace DrawingSize
