/*
 * Turns one autosave job into up to three files on disk and reports the outcome in a Result.
 * write() takes the picture's id first, then runs the project, image and tree writers in turn;
 * they share only the constant Job and the Result they fill in. The project and image files are
 * tied together by that one id. The small readers near the end get back from a loaded project
 * autosave what projectDocument() put there, using the same key constants.
 */
#include "mainwindow/MainWindowAutosaveTask.h"

#include "image/PictureId.h"
#include "project/PngEncoder.h"
#include "project/ProjectFile.h"

#include <docshelf/FileWriting.h>

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QJsonValue>

namespace AutosaveTask {

Paths pathsFor(const QString &folder, const QString &versionText)
{
    // The order must match the members of Paths: project, image, tree. For version "1.2" the
    // project file is ".autosave.1.2.tnt" and the tree file differs from it only by one more "t"
    // at the end.
    return {folder + QStringLiteral("/.autosave.") + versionText + QStringLiteral(".tnt"),
            folder + QStringLiteral("/.autosave-image.") + versionText + QStringLiteral(".tnt"),
            folder + QStringLiteral("/.autosave.") + versionText + QStringLiteral(".tntt")};
}

QString backupPath(const QString &projectPath)
{
    return projectPath + QStringLiteral(".bak");
}

namespace {

// An empty array is the one sign of failure, so callers test isEmpty(). The fast encoder may come
// back empty; Qt's own PNG writer then does the work, as it does from the start when fast is
// false. A failed save is cleared so that half a PNG never passes for a picture.
QByteArray pngBytes(const QImage &image, bool fast)
{
    QByteArray png = fast ? encodePngFast(image) : QByteArray();
    if (png.isEmpty()) {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG"))
            png.clear();
    }
    return png;
}

QString failureText(const QString &path, const FileWriting::Result &result)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is not taken
    // for the reason's place.
    if (result.failedAt == FileWriting::Stage::Open)
        return QStringLiteral("Unable to open autosave file: %1 (%2)").arg(path, result.reason);
    return QStringLiteral("Unable to write autosave file: %1 (%2)").arg(path, result.reason);
}

// Shared by projectDocument() and the readers below. Renaming a key makes autosaves already on
// disk read as if they lacked that entry.
const QString ProjectFileKey = QStringLiteral("project_file");
const QString ProjectIdentityKey = QStringLiteral("project_identity");
const QString HistoryKey = QStringLiteral("snapshot_history");

QJsonObject projectDocument(const Job &job, quint64 imageId)
{
    QJsonObject document = job.projectJson;
    // The picture has a file of its own; the project autosave stays small.
    document.remove(QStringLiteral("image_binary"));
    document.insert(QStringLiteral("image"), job.imageFilePath);
    // JSON integers are signed here, so an id above the qint64 maximum is stored as a negative
    // number with the same bits. The image file holds the id as unsigned decimal text instead;
    // comparing the two needs a conversion.
    document.insert(QStringLiteral("image_id"), QJsonValue(qint64(imageId)));
    // Recovered work knows its project: its history and its name.
    if (!job.projectFile.isEmpty())
        document.insert(ProjectFileKey, job.projectFile);
    // Whether that file is still the work's, and the snapshots taken.
    if (!job.projectIdentity.isEmpty())
        document.insert(ProjectIdentityKey, job.projectIdentity);
    if (!job.history.isEmpty())
        document.insert(HistoryKey, job.history);
    if (job.isSvg) {
        document.insert(QStringLiteral("svg_binary"), QString::fromLatin1(job.svgText.toBase64()));
        document.insert(QStringLiteral("is_svg"), true);
    }
    // The aspect ratio is kept, so one side may stay short of the box: a 1024 x 768 grab becomes
    // 192 x 144. A thumbnail that cannot be encoded is left out without failing the autosave.
    if (!job.thumbnailSource.isNull()) {
        const QImage thumbnail = job.thumbnailSource.scaled(ThumbnailWidth, ThumbnailHeight, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation);
        const QByteArray png = pngBytes(thumbnail, false);
        if (!png.isEmpty()) {
            document.insert(QStringLiteral("thumbnail"), QString::fromLatin1(png.toBase64()));
            document.insert(QStringLiteral("thumbnail_key"), QString::number(thumbnail.cacheKey()));
        }
    }
    return document;
}

// Replaces the project autosave, keeping the previous one beside it as
// ".bak" until the new one is committed. A crash at any point leaves either
// the old file or the new one in place, and the ".bak" only while both exist.
bool writeProject(const Job &job, Result &result)
{
    const QString path = job.paths.project;
    const QString backup = backupPath(path);
    bool backedUp = false;
    if (QFile::exists(path)) {
        // QFile::copy() does not overwrite, so a backup left from an earlier run has to go first.
        // If the copy fails, the write still goes ahead, and backedUp stays false so that the
        // later steps leave the backup path alone.
        QFile::remove(backup);
        backedUp = QFile::copy(path, backup);
    }
    const FileWriting::Result written =
        FileWriting::writeAtomically(path, ProjectFile::documentText(projectDocument(job, result.imageId)));
    if (!written.ok) {
        result.errors << failureText(path, written);
        qWarning().noquote() << result.errors.last();
        // The save file leaves the previous autosave untouched; put it back
        // only if something removed it meanwhile.
        if (backedUp) {
            if (!QFile::exists(path))
                QFile::rename(backup, path);
            else
                QFile::remove(backup);
        }
        return false;
    }
    if (backedUp)
        QFile::remove(backup);
    result.projectWritten = true;
    return true;
}

void writeImage(const Job &job, Result &result)
{
    // Skipping is no error: imageWritten stays false and nothing is logged. With live key 9 and
    // last key 7 the file is written, with 7 and 7 it is not; a job that leaves both keys at -1
    // also writes no image.
    if (job.image.isNull() || job.liveImageKey == job.lastAutosaveImageKey)
        return;
    const QByteArray png = pngBytes(job.image, true);
    if (png.isEmpty()) {
        result.errors << QStringLiteral("Unable to encode the autosave image for %1").arg(job.paths.image);
        qWarning().noquote() << result.errors.last();
        return;
    }
    const QString text = QString::fromLatin1(png.toBase64());
    const QJsonObject document{{QStringLiteral("image_binary"), text},
                               {QStringLiteral("image_id"), QString::number(result.imageId)}};
    const FileWriting::Result written =
        FileWriting::writeAtomically(job.paths.image, ProjectFile::documentText(document));
    if (!written.ok) {
        result.errors << failureText(job.paths.image, written);
        qWarning().noquote() << result.errors.last();
        return;
    }
    // Set only after the file is in place, so after a failure imageKey is still -1 and the caller
    // has no new key to record. The Base64 text is handed over to spare a second encoding.
    result.imageWritten = true;
    result.imageKey = job.liveImageKey;
    result.imageText = text;
}

void writeTree(const Job &job, Result &result)
{
    // No tree in the job leaves a tree file from an earlier autosave as it is; it is not deleted.
    if (job.treeBytes.isEmpty())
        return;
    const FileWriting::Result written = FileWriting::writeAtomically(job.paths.tree, job.treeBytes);
    if (!written.ok) {
        result.errors << failureText(job.paths.tree, written);
        qWarning().noquote() << result.errors.last();
        return;
    }
    result.treeWritten = true;
}

} // namespace

// An entry that is missing or not a string gives an empty string, which matches the writer leaving
// the key out when there is no project file.
QString projectFileOf(const QJsonObject &projectAutosave)
{
    return projectAutosave.value(ProjectFileKey).toString();
}

QJsonObject projectIdentityOf(const QJsonObject &projectAutosave)
{
    return projectAutosave.value(ProjectIdentityKey).toObject();
}

QJsonObject historyOf(const QJsonObject &projectAutosave)
{
    return projectAutosave.value(HistoryKey).toObject();
}

Result write(const Job &job)
{
    Result result;
    // Must come before the writers, since both documents carry the id. A failed image write does
    // not hold back the tree; only the project's failure ends the run early.
    result.imageId = PictureId::of(job.image);
    if (!writeProject(job, result))
        return result;
    writeImage(job, result);
    writeTree(job, result);
    return result;
}

} // namespace AutosaveTask
