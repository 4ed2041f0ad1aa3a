#pragma once

#include "kx1/KX1Export.h"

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
