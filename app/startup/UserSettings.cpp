/*
 * Moves the user's limits between public members and an INI file in the configuration folder, and
 * keeps the default folders in a second store, the program's own QSettings. load and save handle
 * the INI values as a block, so a changed member reaches the disk only through save. The folder
 * methods read and write their keys directly. The image limit is separate again: neither load nor
 * save installs it, so applyImageSizeLimit has to follow a change.
 */
#include "startup/UserSettings.h"

#include "image/ImageReadLimit.h"
#include "layers/LayerSliders.h"
#include "startup/AppIdentity.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <charconv>

namespace {

const QString Group = QStringLiteral("Geometry");

// Shortest decimal text that reads back as the same float.
QString shortestText(float value)
{
    // The shortest form of a float fits easily in 32 characters. to_chars writes no terminating
    // zero, so the length is taken from the end pointer. 450.0f gives "450" and 0.1f gives "0.1",
    // without the extra digits a conversion to double would show.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return QString::fromLatin1(buffer, int(result.ptr - buffer));
}

QString documentsProjects()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Tintara/Projects");
}

} // namespace

UserSettings::UserSettings(const QString &configDir, QObject *parent)
    : QObject(parent)
    , configDir(configDir)
    , settings(QString::fromLatin1(AppIdentity::OrganizationName), QString::fromLatin1(AppIdentity::ApplicationName))
{
}

QString UserSettings::filePath() const
{
    return QDir(configDir).filePath(QString::fromLatin1(FileName));
}

void UserSettings::applyImageSizeLimit() const
{
    ImageReadLimit::setMegabytes(maxImageSizeMB);
}

bool UserSettings::load()
{
    qDebug() << "Loading User Settings";
    QSettings file(filePath(), QSettings::IniFormat);
    // Checked before the first assignment, so a failed read leaves the members as they were.
    // QSettings reports no error for a missing file, and the defaults below then apply.
    if (file.status() != QSettings::NoError)
        return false;

    file.beginGroup(Group);
    maxTriangles = file.value(QStringLiteral("MaxTriangles"), 6000000).toInt();
    maxImageSizeMB = file.value(QStringLiteral("MaxImageSizeMB"), 500).toInt();
    maximumWidthMM = file.value(QStringLiteral("MaximumWidthMM"), 450.0f).toFloat();
    maximumHeightMM = file.value(QStringLiteral("MaximumHeightMM"), 450.0f).toFloat();
    maximumDepthMM = file.value(QStringLiteral("MaximumDepthMM"), 40.0f).toFloat();
    numSliders = file.value(QStringLiteral("NumSliders"), 10).toInt();
    maxAutoSaveSnapshots = file.value(QStringLiteral("MaxAutoSaveSnapshots"), 100).toInt();
    checkpointInterval = file.value(QStringLiteral("CheckpointInterval"), 50).toInt();
    autoSnapshotOnMeshModeChange = file.value(QStringLiteral("AutoSnapshotOnMeshModeChange"), true).toBool();
    file.endGroup();

    // A hand-edited count beyond what the dialog offers would build thousands
    // of sliders at every start.
    numSliders = std::clamp(numSliders, int(LayerSliders::MinimumSliders), int(LayerSliders::MaximumSliders));
    // The dialog's inputs start at the same 10. Text that is not a number reads as 0 and so ends
    // up at 10 too.
    maxAutoSaveSnapshots = std::max(maxAutoSaveSnapshots, 10);
    checkpointInterval = std::max(checkpointInterval, 10);
    return true;
}

bool UserSettings::save()
{
    const QString path = filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSettings replaces the file through a temporary file (atomic sync).
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(Group);
    file.setValue(QStringLiteral("MaxTriangles"), maxTriangles);
    file.setValue(QStringLiteral("MaxImageSizeMB"), maxImageSizeMB);
    file.setValue(QStringLiteral("MaximumWidthMM"), shortestText(maximumWidthMM));
    file.setValue(QStringLiteral("MaximumHeightMM"), shortestText(maximumHeightMM));
    file.setValue(QStringLiteral("MaximumDepthMM"), shortestText(maximumDepthMM));
    file.setValue(QStringLiteral("NumSliders"), numSliders);
    file.setValue(QStringLiteral("MaxAutoSaveSnapshots"), maxAutoSaveSnapshots);
    file.setValue(QStringLiteral("CheckpointInterval"), checkpointInterval);
    file.setValue(QStringLiteral("AutoSnapshotOnMeshModeChange"), autoSnapshotOnMeshModeChange);
    file.endGroup();
    // Writes now, so that the status below covers the write itself. Left to the destructor, the
    // write would come after the result had been decided.
    file.sync();
    return file.status() == QSettings::NoError;
}

QString UserSettings::projectPath() const
{
    // The default ends in a slash, but the paths stored by setProjectPath and RestoreDefaultPaths
    // do not, so callers must cope with both forms.
    return settings.value(QStringLiteral("ProjectPath"), documentsProjects() + QLatin1Char('/')).toString();
}

void UserSettings::setProjectPath(const QString &folder)
{
    // A relative folder is resolved against the current directory now, so a later change of
    // directory does not move it.
    const QString absolute = QDir(folder).absolutePath();
    settings.setValue(QStringLiteral("ProjectPath"), absolute);
    // Emitted after the value is stored, so a receiver that calls projectPath already gets the new
    // folder.
    emit UpdateProjectPath(absolute);
}

void UserSettings::RestoreDefaultPaths()
{
    const QString folder = documentsProjects();
    settings.setValue(QStringLiteral("ProjectPath"), folder);
    settings.setValue(QStringLiteral("STLPath"), folder);
    settings.setValue(QStringLiteral("ImagePath"), folder);
}

void UserSettings::SetNumSliders(int value)
{
    // Changes the member only and checks no range; save must follow to keep the value, and load
    // clamps it when it is next read.
    numSliders = value;
}
