#pragma once

// Where a test saves the pictures it takes for a person to look at. One rule
// for every test: the folder named by TINTARA_SCREENSHOT_DIR when it is set;
// otherwise the build's own screenshot folder, which ctest names in
// TINTARA_BUILD_SCREENSHOT_DIR; otherwise (a test program started by hand) a
// folder under the temporary folder. `sub` is a folder below it. The folder
// exists on return. No test writes its pictures anywhere else.

#include <QDir>
#include <QString>

inline QString screenshotFolder(const QString &sub = QString())
{
    QString base = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (base.isEmpty())
        base = qEnvironmentVariable("TINTARA_BUILD_SCREENSHOT_DIR");
    if (base.isEmpty())
        base = QDir::temp().filePath(QStringLiteral("tintara-screenshots"));
    const QString folder = sub.isEmpty() ? base : QDir(base).filePath(sub);
    QDir().mkpath(folder);
    return folder;
}
