#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The autosave files of one program version and the pool task that writes
// them. The job carries everything the task reads, taken on the GUI thread;
// the result carries what the GUI thread must record afterwards. The task
// itself touches no window or project state.
namespace AutosaveTask {

struct Paths
{
    QString project; // folder + "/.autosave." + version + ".tnt"
    QString image;   // folder + "/.autosave-image." + version + ".tnt"
    QString tree;    // folder + "/.autosave." + version + ".tntt"
};

Paths pathsFor(const QString &folder, const QString &versionText);
// The backup the project autosave has while it is being replaced.
QString backupPath(const QString &projectPath);
// The project file a project autosave's work belongs to, as it wrote it;
// empty for work that was in no project file.
QString projectFileOf(const QJsonObject &projectAutosave);
// What the work's project file and its history were when the work was last
// autosaved: stamps of both files (see ProjectFileIdentity), empty when the
// window did not know them.
QJsonObject projectIdentityOf(const QJsonObject &projectAutosave);
// The snapshot history the window held at that autosave, as a sidecar
// document's object; empty when it held none.
QJsonObject historyOf(const QJsonObject &projectAutosave);

// Thumbnails in the project autosave fit this box.
inline constexpr int ThumbnailWidth = 256;
inline constexpr int ThumbnailHeight = 144;

struct Job
{
    Paths paths;
    QJsonObject projectJson;       // ProjectState::toJson()
    QString imageFilePath;         // written as "image", also when empty
    QString projectFile;           // the project file the work belongs to; "project_file" when not empty
    QJsonObject projectIdentity;   // that file's and its history's stamps; "project_identity" when not empty
    QJsonObject history;           // the window's snapshot history; "snapshot_history" when not empty
    QByteArray treeBytes;          // the serialised autosave tree; empty: no tree file
    QImage thumbnailSource;        // the window grab (an image: pixmaps stay on the GUI thread)
    QImage image;                  // the rendered current image
    // The current image's cache key, and the one of the image last written
    // to the image autosave: equal keys mean the same data, already written.
    qint64 liveImageKey = -1;
    qint64 lastAutosaveImageKey = -1;
    bool isSvg = false;            // the image keeps its SVG source
    QByteArray svgText;            // that source, when isSvg
};

struct Result
{
    bool projectWritten = false;
    bool imageWritten = false;
    bool treeWritten = false;
    // Each failure as logged; empty when everything due was written.
    QStringList errors;
    // When the image file was written: the key it holds and the image's PNG
    // as Base64, for the GUI thread to record as the last autosaved image and
    // as the project state's cached image text.
    qint64 imageKey = -1;
    QString imageText;
    // The picture's id (a hash of its pixels, 0 without a picture): "image_id"
    // in both files, so a project autosave is only ever restored with the
    // picture it was written with.
    quint64 imageId = 0;

    bool ok() const { return errors.isEmpty(); }
};

// Writes the project autosave (its previous copy kept as ".bak" until the new
// one is in place), then, when the image changed since the last autosave, the
// image autosave, then the tree autosave. Every file is replaced whole or not
// at all. When the project autosave cannot be written, nothing else is.
Result write(const Job &job);

} // namespace AutosaveTask
