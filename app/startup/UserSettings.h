#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

// The user's limits and history preferences, kept in ".usersettings.ini"
// (group "Geometry") inside the configuration folder, and the default-folder
// keys of the program's settings.
class UserSettings : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *FileName = ".usersettings.ini";

    UserSettings(const QString &configDir, QObject *parent = nullptr);

    // Reads the file; false (members unchanged) when it is unreadable or
    // malformed. A missing file or key is no failure: the key's default is
    // taken. Three counts are raised to their lower bounds.
    bool load();
    // Writes the nine values, creating the folder when needed.
    bool save();

    QString filePath() const;

    // Installs "MaxImageSizeMB" as the limit of every image read in the
    // process (ImageReadLimit); at start-up and after every change.
    void applyImageSizeLimit() const;

    // The project folder ("ProjectPath", default documents + "/Tintara/Projects/").
    QString projectPath() const;
    // Stores the folder's absolute path and emits UpdateProjectPath.
    void setProjectPath(const QString &folder);

    qint32 maxTriangles = 6000000;
    qint32 maxImageSizeMB = 500;
    float maximumWidthMM = 450.0f;
    float maximumHeightMM = 450.0f;
    float maximumDepthMM = 40.0f;
    qint32 numSliders = 16;
    qint32 maxAutoSaveSnapshots = 100;
    qint32 checkpointInterval = 50;
    bool autoSnapshotOnMeshModeChange = true;
    QString configDir;

public slots:
    // Writes documents + "/Tintara/Projects" to "ProjectPath", "STLPath" and
    // "ImagePath".
    void RestoreDefaultPaths();
    void SetNumSliders(int value);

signals:
    void UpdateProjectPath(QString path);

private:
    QSettings settings;
};
