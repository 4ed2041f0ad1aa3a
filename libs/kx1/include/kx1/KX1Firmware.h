#pragma once

#include "kx1/KX1Export.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The stage folders ("update_N") under a firmware stage root, ascending by N.
KX1_EXPORT QStringList getUpdateFolderPaths(const QString &root);

// Whether version a is at least version b, compared part by part from the
// major number down (missing parts count as 0).
KX1_EXPORT bool versionNotBelow(const QList<int> &a, const QList<int> &b);

// Checks an extracted archive: true when the tree under root holds only
// folders and plain files, none of them a link and none outside root.
// Otherwise false, with the first offending entry in problem.
KX1_EXPORT bool extractedTreeIsSafe(const QString &root, QString *problem);

// The update lines of a version check: for each file that both tables hold,
// in name order, "<name> has an update from <device>-><staged>" when the
// staged version is newer, or "<name> from <device>-><staged>" when it is not
// and offerAll is set. A device version with fewer parts than the staged one
// gives no line.
KX1_EXPORT QStringList firmwareUpdateLines(const QMap<QString, QStringList> &device,
                                           const QMap<QString, QStringList> &staged, bool offerAll);

// Identifies one staged firmware set: "<name>=<version>" for each entry,
// sorted and joined by ";".
KX1_EXPORT QString firmwareFingerprint(const QMap<QString, QStringList> &staged);
