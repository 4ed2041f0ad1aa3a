/*
 * Derives sidecar paths from a project's path, replaces a sidecar's content through a save file
 * and renames a damaged one out of the way. The functions share no state and work from their
 * arguments and the disk. Reading may fall back to an older name, which is tried only while the
 * regular one does not exist.
 */
#include "project/history/SnapshotSidecarFile.h"

#include <docshelf/PlainSaveFile.h>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace SnapshotSidecarFile {

QString pathForProject(const QString &projectPath)
{
    // "cat.tnt" and "cat.TNT" both give "cat.tntt"; a name without the extension is kept whole, so
    // "cat" gives "cat.tntt" too.
    if (projectPath.endsWith(QLatin1String(".tnt"), Qt::CaseInsensitive))
        return projectPath.left(projectPath.size() - 4) + QStringLiteral(".tntt");
    return projectPath + QStringLiteral(".tntt");
}

QString readablePathForProject(const QString &projectPath)
{
    const QString own = pathForProject(projectPath);
    if (QFileInfo::exists(own) || !projectPath.endsWith(QLatin1String(".tnt")))
        return own;
    const qsizetype slash = projectPath.lastIndexOf(QLatin1Char('/'));
    QString fileName = projectPath.mid(slash + 1);
    fileName.replace(QLatin1String(".tnt"), QLatin1String(".tntt"));
    // Repairs a ".tntt" the name already held: "cat.tntt.tnt" became "cat.tnttt.tntt" in the step
    // above and is now "cat.tntt.tntt".
    fileName.replace(QLatin1String(".tnttt"), QLatin1String(".tntt"));
    const QString earlier = projectPath.left(slash + 1) + fileName;
    return earlier != own && QFileInfo(earlier).isFile() ? earlier : own;
}

bool write(const QString &path, const QByteArray &bytes, QString *error)
{
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.flush() || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString setAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    // QFile::rename() does not overwrite an existing target; on failure the damaged file stays
    // where it is.
    return QFile::rename(path, target) ? target : QString();
}

} // namespace SnapshotSidecarFile
