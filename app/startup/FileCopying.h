#pragma once

#include <QString>
#include <QStringList>

class QFileInfo;

// File copies used when default user files are deployed and when the
// configuration folder is moved or imported. A copy never destroys the file it
// replaces before the new content is complete.
namespace FileCopying {

// Copies source to target through a temporary file in the target's folder,
// then replaces the target in one step; a failed copy leaves the target as it
// was. The copy keeps the source's modification time, so later "newer only"
// comparisons see the shipped file's own time.
bool copyFileReplacing(const QString &sourcePath, const QString &targetPath);

// True when the source's modification time is strictly later than the
// target's.
bool isStrictlyNewer(const QFileInfo &source, const QFileInfo &target);

// Copies a folder tree, replacing only files that the source has in a
// strictly newer version; files only in the target stay. Hidden and system
// entries of the source are left out. Stops at the first failure and returns
// false; a missing source only creates the target. Top-level entries named in
// excludedNames (any letter case) are left out.
bool copyTreeIfNewer(const QString &sourcePath, const QString &targetPath,
                     const QStringList &excludedNames = {});

} // namespace FileCopying
