#pragma once

#include <vectorama/StopCheck.h>

#include <QByteArray>
#include <QString>

// The largest drawing the tool opens. Each element costs parsing, a canvas
// item and a loop-list row; far beyond this the window would stall for many
// seconds and take gigabytes, so such files are refused up front.
namespace DrawingSize {

inline constexpr qint64 MaxElements = 50'000;

// The number of elements in a drawing's file text, counted without building
// anything and stopping once the limit is passed (the result is then
// MaxElements + 1). A big file takes seconds: once `stop` answers true the
// count ends with -1.
qint64 countElements(const QByteArray &bytes, const StopCheck &stop = {});
// The same for the file at `path`; 0 when it cannot be read.
qint64 countElements(const QString &path, const StopCheck &stop = {});

// The message for a drawing beyond the limit; empty when it is within it,
// and when `stop` ended the count.
QString refusal(const QByteArray &bytes, const StopCheck &stop = {});
QString refusal(const QString &path, const StopCheck &stop = {});

} // namespace DrawingSize
