/*
 * Records the size, time and hash of a project file and its history sidecar, and later tells
 * whether the pair on disk could still be the same. of() takes the full stamps, mayStillMatch()
 * compares size and time alone, and toJson() and fromJson() carry the record through JSON. The
 * sidecar's path is derived from the project path wherever it is needed and is not stored.
 */
#include "project/ProjectFileIdentity.h"

#include "project/history/SnapshotSidecarFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString cleanAbsolute(const QString &path)
{
    return path.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool mayBe(const QString &path, const ExportRecord::Stamp &stamp)
{
    const QFileInfo info(path);
    // A missing file, a link or a directory matches just a stamp of negative size, the mark of no
    // file, so a history that was absent must still be absent.
    if (!info.exists() || info.isSymLink() || !info.isFile())
        return stamp.size < 0;
    return info.size() == stamp.size && info.lastModified().toMSecsSinceEpoch() == stamp.modifiedMs;
}

QJsonObject stampJson(const ExportRecord::Stamp &stamp)
{
    return {{QStringLiteral("size"), stamp.size},
            {QStringLiteral("modified"), stamp.modifiedMs},
            {QStringLiteral("hash"), QString::fromLatin1(stamp.hash)}};
}

ExportRecord::Stamp stampFromJson(const QJsonObject &json)
{
    ExportRecord::Stamp stamp;
    stamp.size = json.value(QStringLiteral("size")).toInteger(-1);
    stamp.modifiedMs = json.value(QStringLiteral("modified")).toInteger(0);
    stamp.hash = json.value(QStringLiteral("hash")).toString().toLatin1();
    // A missing or non-integer size reads as -1, and the time and hash are then dropped with it.
    if (stamp.size < 0)
        return {};
    return stamp;
}

} // namespace

ProjectFileIdentity ProjectFileIdentity::of(const QString &projectFile)
{
    ProjectFileIdentity identity;
    identity.projectFile = cleanAbsolute(projectFile);
    if (identity.projectFile.isEmpty())
        return identity;
    identity.project = ExportRecord::stampOf(identity.projectFile);
    identity.history = ExportRecord::stampOf(SnapshotSidecarFile::pathForProject(identity.projectFile));
    return identity;
}

bool ProjectFileIdentity::mayStillMatch() const
{
    return isKnown() && mayBe(projectFile, project)
           && mayBe(SnapshotSidecarFile::pathForProject(projectFile), history);
}

QJsonObject ProjectFileIdentity::toJson() const
{
    if (!isKnown())
        return {};
    return {{QStringLiteral("file"), projectFile},
            {QStringLiteral("project"), stampJson(project)},
            {QStringLiteral("history"), stampJson(history)}};
}

ProjectFileIdentity ProjectFileIdentity::fromJson(const QJsonObject &json)
{
    ProjectFileIdentity identity;
    identity.projectFile = cleanAbsolute(json.value(QStringLiteral("file")).toString());
    identity.project = stampFromJson(json.value(QStringLiteral("project")).toObject());
    identity.history = stampFromJson(json.value(QStringLiteral("history")).toObject());
    // Without a path or a project stamp the whole record is dropped, while a missing history stamp
    // is acceptable.
    if (!identity.isKnown())
        return {};
    return identity;
}
