#pragma once

#include <QString>

// Names under which a downloaded picture is saved.
namespace DownloadNames {

// A plain file name made from what the server or the address called the
// file: only its last path part, without control characters, ":" or runs of
// dots, not starting with a dot, "*" and "?" turned into "-"; "download"
// when nothing is left.
QString safeFileName(const QString &name);

// folder + "/" + name when no such file exists, else the first free
// "base(n).ext" (n = 1, 2, ...); a name without "." gets "(n)" at its end.
QString freePath(const QString &folder, const QString &name);

} // namespace DownloadNames
