#pragma once

#include <docshelf/PlainSaveFile.h>

#include <QString>
#include <QStringList>

class QImage;
class QSettings;

// File rules of the document commands: names derived from a project path,
// the recent files list, and writes that never leave a half-written file.
namespace DocumentFiles {

inline constexpr int MaxRecentFiles = 10;

// "RecentFiles", most recent first. Paths may hold commas.
QStringList readRecentFiles(QSettings &settings);
void writeRecentFiles(QSettings &settings, const QStringList &files);

// The name files named after the project start with (its STL, its
// description): SaveFileNames::projectBaseName, the whole name without its
// extension, so "cat.v2.tnt" gives "cat.v2".
QString projectBaseName(const QString &projectPath);
// The project path without its extension, by the same rule.
QString withoutProjectExtension(const QString &projectPath);

// The STL name rule: base + the checked suffixes + ".stl".
struct StlNameParts
{
    bool frontBack = false;
    bool size = false;
    bool compensation = false;
    bool method = false;
    bool front = false; // model type "Filament Painting"
    double widthMm = 0.0;
    double heightMm = 0.0;
    QString compensationText;
    QString methodText;
};
QString initials(const QString &text);
QString stlFileName(const QString &base, const StlNameParts &parts);

// Writes everything or reports false.
bool writeAll(PlainSaveFile &file, const QByteArray &bytes);
// The bytes into `path` through a temporary file that replaces it when whole.
bool writeFileSafely(const QString &path, const QByteArray &bytes, QString *error = nullptr);
// Copies `source` over `target` the same way; the target is untouched on failure.
bool replaceWithCopy(const QString &source, const QString &target, QString *error = nullptr);
// Saves a picture in the format its extension names, the same way.
bool saveImage(const QImage &image, const QString &target, const QString &extension, QString *error = nullptr);

// Base64 of large data, and the widening of such text, in parallel pieces.
QByteArray toBase64Parallel(const QByteArray &data);
QString latin1Parallel(const QByteArray &text);
// A saved project's embedded picture text, cut out of the file's bytes (its
// value left empty) when the file has the layout the save writes; empty
// otherwise, the bytes then unchanged.
QByteArray takeEmbeddedImage(QByteArray &body);

// A folder we can create files in: tested with a uniquely named file that
// is removed again; no existing file is touched.
bool isFolderWritable(const QString &folder);
// The project's stored picture is still the current one: the same path, or
// the stored name is the current picture's file name and it lies in the
// project's folder.
bool isProjectImageUnchanged(const QString &stored, const QString &current, const QString &projectPath);

} // namespace DocumentFiles
