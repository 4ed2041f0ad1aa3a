#pragma once

#include <QString>
#include <QStringList>

class QFileInfo;

// File copies used when default user files are deployed and when the
// configuration folder is moved or imported. A copy never destroys the file it
// replaces before the new content is complete.
namespace FileCopying {

// What a tree copy did, and why it stopped when it failed.
struct CopyReport
{
    int copied = 0;   // files written
    int upToDate = 0; // files left alone because the target was at least as new
    QString error;    // the failed file or folder and the system's reason
};

// Copies source to target through a temporary file in the target's folder,
// then replaces the target in one step; a failed copy leaves the target as it
// was. The copy keeps the source's modification time, so later "newer only"
// comparisons see the shipped file's own time. On failure, error (when given)
// names the file and gives the system's reason.
bool copyFileReplacing(const QString &sourcePath, const QString &targetPath, QString *error = nullptr);

// True when the source's modification time is strictly later than the
// target's.
bool isStrictlyNewer(const QFileInfo &source, const QFileInfo &target);

// Creates a folder with its missing parents; on failure, error names the
// folder and gives the system's reason.
bool makeFolder(const QString &path, QString *error = nullptr);

// Whether a tree copy takes hidden entries (".usersettings.ini") along.
enum class HiddenEntries { Leave, Copy };

// Copies a folder tree, replacing only files that the source has in a
// strictly newer version; files only in the target stay. System entries
// (FIFOs, sockets, devices) of the source are left out, and so are hidden
// ones unless `hidden` says to copy them. Stops at the first failure and
// returns false; a missing source only creates the target. Top-level entries
// named in excludedNames (any letter case) are left out.
bool copyTreeIfNewer(const QString &sourcePath, const QString &targetPath, const QStringList &excludedNames = {},
                     CopyReport *report = nullptr, HiddenEntries hidden = HiddenEntries::Leave);

} // namespace FileCopying
