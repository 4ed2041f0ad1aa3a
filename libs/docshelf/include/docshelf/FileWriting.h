#pragma once

#include <QByteArray>
#include <QString>

class QFileDevice;
class PlainSaveFile;

// Whole-file writes that either replace the file completely or leave it as
// it was, and that say why when they fail.
namespace FileWriting {

enum class Stage { None, Open, Write, Commit };

struct Result
{
    bool ok = false;
    Stage failedAt = Stage::None;
    QString reason; // the system's reason; empty on success
};

// Writes bytes to a new file beside path and renames it into place, as a
// plain file of that folder (a link under the name is replaced, never
// written through; see PlainSaveFile). Every byte is checked on its way to
// disk: a full disk or a size limit fails the write instead of committing a
// truncated file.
Result writeAtomically(const QString &path, const QByteArray &bytes, bool textMode = false);

// The device's error text, never a bare "Unknown error".
QString errorReason(const QFileDevice &device);
QString errorReason(const PlainSaveFile &file);

} // namespace FileWriting
