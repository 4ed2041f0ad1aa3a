// Saving a project: the project file, its STL, picture copy, describe text,
// snapshot and sidecar; the recent files list; STL and 3MF export.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowText.h"

#include "image/PictureId.h"

#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowStlTask.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "project/PngEncoder.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "layers/LayerSliders.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <addin_base/SaveFileNames.h>
#include <docshelf/PlainSaveFile.h>
#include <docshelf/RecentLocationsManager.h>

#include <QAction>
#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QMutexLocker>
#include <QPainter>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using MainWindowText::tr;

// Tries the fast encoder first and falls back to Qt's PNG writer only when that returns nothing,
// so empty bytes come back only if neither produced output.
QByteArray pngBytes(const QImage &image)
{
    QByteArray bytes = encodePngFast(image);
    if (bytes.isEmpty()) {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    return bytes;
}

} // namespace

// ---- Image section of the project body

QByteArray MainWindow::embeddedImageText(const QImage &image)
{
    // The text already made for this very picture is reused: encoding a
    // large picture is the slowest step of a save.
    const qint64 key = image.cacheKey();
    // Reuse needs the same cache key as last time and a text still held by the project state.
    // QImage gives a modified picture a new cache key, so edited pixels are encoded again. Base64
    // is plain ASCII, so the trip through Latin-1 loses nothing.
    QByteArray text;
    if (projectState && key == embeddedImageKey && !projectState->embeddedImage.isEmpty())
        text = projectState->embeddedImage.toLatin1();
    else
        text = DocumentFiles::toBase64Parallel(pngBytes(image));
    // Keeps the text with the project state for the next save to reuse. It is stored only when it
    // was newly made, while the picture id is refreshed on both paths.
    if (projectState) {
        if (key != embeddedImageKey || projectState->embeddedImage.isEmpty())
            projectState->embeddedImage = DocumentFiles::latin1Parallel(text);
        projectState->imageId = PictureId::of(image);
    }
    // Set last, because the tests above compare against the key of the previous picture.
    embeddedImageKey = key;
    return text;
}

// Puts the picture's text into the JSON itself, where writeImageSection hands it back to its
// caller. A null picture leaves the image keys as they were, but the thumbnail is still attempted.
void MainWindow::WriteImageBinary(QJsonObject &project, const QImage &image, const QPixmap &thumbnailSource)
{
    if (!image.isNull()) {
        project.insert(QStringLiteral("image_binary"), DocumentFiles::latin1Parallel(embeddedImageText(image)));
        project.insert(QStringLiteral("image_id"), QString::number(PictureId::of(image)));
    }
    writeThumbnail(project, thumbnailSource);
}

void MainWindow::writeThumbnail(QJsonObject &project, const QPixmap &thumbnailSource)
{
    // Without a source the JSON keeps whatever thumbnail it already had.
    if (thumbnailSource.isNull())
        return;
    // Fits the picture inside 256 by 144 without distorting it: 1920x1080 becomes 256x144, while
    // 1000x1000 becomes 144x144.
    const QImage thumbnail = thumbnailSource.toImage().scaled(256, 144, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    project.insert(QStringLiteral("thumbnail"), QString::fromLatin1(pngBytes(thumbnail).toBase64()));
    // Written as text, like the picture id, so that a reader which holds JSON numbers as doubles
    // cannot round a 64-bit value.
    project.insert(QStringLiteral("thumbnail_key"), QString::number(thumbnail.cacheKey()));
}

// Fills in the picture's keys but returns the large base64 text instead of inserting it:
// saveProjectAnswered splices it into the file bytes, writeImageToJson inserts it. An empty result
// means the caller has nothing to add.
QByteArray MainWindow::writeImageSection(QJsonObject &json)
{
    json.insert(QStringLiteral("stl"), stlPath);
    const bool embed = saveImageInProjectAction && saveImageInProjectAction->isChecked();
    // These keys go together, so that a body without the picture does not keep its id or SVG
    // source.
    auto dropEmbedded = [&json] {
        for (const char *key : {"image_binary", "image_id", "svg_binary", "is_svg"})
            json.remove(QLatin1String(key));
    };
    // With no picture file there is no name to write. If embedding is on, the picture keys already
    // in the JSON stay untouched; if it is off, they are dropped.
    if (imageFilePath.isEmpty()) {
        if (!embed)
            dropEmbedded();
        return {};
    }
    // Only the bare file name is stored: "/home/a/cat.png" gives "cat.png". A path without a slash
    // is kept whole, since lastIndexOf gives -1 and the cut then starts at 0.
    json.insert(QStringLiteral("image"), imageFilePath.mid(imageFilePath.lastIndexOf(QLatin1Char('/')) + 1));
    if (!embed) {
        // Returning here also skips the window grab and the thumbnail, which are made only for
        // projects that embed their picture.
        dropEmbedded();
        return {};
    }
    // The window as it looks, the 3D view painted in.
    QPixmap snapshot;
    if (ui && ui->centralwidget) {
        snapshot = ui->centralwidget->grab();
        // The canvas's framebuffer is read separately and painted at the place the canvas has
        // inside the central widget. Drawing into a rectangle of the widget's own size scales a
        // high-density framebuffer to fit.
        if (glCanvas && glCanvas->isVisible() && !snapshot.isNull()) {
            const QImage view = glCanvas->grabFramebuffer();
            if (!view.isNull()) {
                QPainter painter(&snapshot);
                const QPoint at = glCanvas->mapTo(ui->centralwidget, QPoint(0, 0));
                painter.drawImage(QRect(at, glCanvas->size()), view);
            }
        }
    }
    QByteArray text;
    const QImage &image = currentImage;
    // The caller adds this key from the returned text. A copy left here would put image_binary
    // into the spliced file twice.
    json.remove(QStringLiteral("image_binary"));
    if (!image.isNull()) {
        text = embeddedImageText(image);
        json.insert(QStringLiteral("image_id"), QString::number(PictureId::of(image)));
    }
    writeThumbnail(json, snapshot);
    // An SVG's source travels beside the raster picture. For any other picture both keys are
    // removed, so the source of an earlier SVG cannot stay in the project.
    if (currentImage.hasSVG() && currentImage.hasRawSVG()) {
        json.insert(QStringLiteral("svg_binary"), QString::fromLatin1(currentImage.rawSVG().toBase64()));
        json.insert(QStringLiteral("is_svg"), true);
    } else {
        json.remove(QStringLiteral("svg_binary"));
        json.remove(QStringLiteral("is_svg"));
    }
    return text;
}

// Builds a JSON object that holds the picture text itself, for callers that need the object and
// not a file. The text passes through the JSON classes here, which the project save avoids for
// large pictures.
void MainWindow::writeImageToJson(QJsonObject &json, bool)
{
    const QByteArray text = writeImageSection(json);
    if (!text.isEmpty())
        json.insert(QStringLiteral("image_binary"), DocumentFiles::latin1Parallel(text));
}

// ---- Recent files

void MainWindow::UpdateRecentFiles(const QString &path)
{
    // Autosave files stay out of the list, wherever in the path the marker appears.
    if (path.contains(QLatin1String(".autosave")))
        return;
    // An empty path passes this test on purpose: it adds nothing, but the steps below still
    // rewrite the stored list and rebuild the menu.
    if (!path.isEmpty() && !path.endsWith(QLatin1String("tnt"), Qt::CaseInsensitive))
        return;
    QSettings settings = AppIdentity::programSettings();
    QStringList list = DocumentFiles::readRecentFiles(settings);
    if (!path.isEmpty()) {
        // Removing before prepending moves a known path to the front instead of listing it twice:
        // A, B, C with C opened becomes C, A, B. The oldest entries then fall off the end once the
        // limit is passed.
        list.removeOne(path);
        list.prepend(path);
        while (list.size() > DocumentFiles::MaxRecentFiles)
            list.removeLast();
    }
    DocumentFiles::writeRecentFiles(settings, list);
    if (!recentFilesMenu)
        return;
    // The menu is rebuilt from nothing each time; clearing it also deletes the old actions it
    // owns, and their connections with them.
    recentFilesMenu->clear();
    for (const QString &entry : list) {
        // The path is captured by value, because the list is local and is gone by the time the
        // action is triggered.
        QAction *action = recentFilesMenu->addAction(entry);
        connect(action, &QAction::triggered, this, [this, entry] { requestOpenFile(entry); });
    }
}

// ---- SaveProject

bool MainWindow::SaveProject(QString file, bool updateFolder, bool skipSTL, QJsonObject describe)
{
    // Cleaned first, so that the question, the written file and the remembered project path all
    // use one spelling: "a//b/../c.tnt" becomes "a/c.tnt".
    file = QDir::cleanPath(file);
    // Asked before anything is written: a cancelled save changes nothing.
    return saveProjectAnswered(file, updateFolder, skipSTL, describe, askAboutSavedHistory(file));
}

// Does the save once the history question is answered. The STL and picture copy come before the
// project body, which names them; the description and snapshot sidecar come after the commit.
// False means cancelled or project file not written; trouble with a companion file is only
// reported, and the result is still true.
bool MainWindow::saveProjectAnswered(const QString &file, bool updateFolder, bool skipSTL, const QJsonObject &describe,
                                     SavedHistoryAnswer savedHistory)
{
    if (savedHistory.choice == SavedHistoryChoice::Cancel)
        return false;
    // Opened before anything else happens, so a place that cannot be written ends the save while
    // the project path, the title and the companion files are still as they were.
    PlainSaveFile projectFile(file);
    if (!projectFile.open(QIODevice::WriteOnly)) {
        qWarning() << "Couldn't open save file.";
        QMessageBox::warning(this, tr("Project Save Failed"),
                             tr("Unable to write project file:\n%1\n\n%2").arg(file, projectFile.errorString()));
        return false;
    }

    projectPath = file;
    emit UpdateProjectName(projectPath);
    setWindowTitle(tr("Tintara (ColorMatch) - ") + projectPath);

    const QFileInfo info(file);
    const QString folder = info.absolutePath();
    const QString name = DocumentFiles::projectBaseName(file);
    emit UpdateProjectDirectory(folder);
    // Only a save that asks for it changes the remembered projects folder and the list of recent
    // locations.
    if (updateFolder) {
        const QString location = SaveFileNames::projectsFolderOf(file);
        if (userSettings)
            userSettings->setProjectPath(location);
        if (recentLocations)
            recentLocations->addLocation(location);
    }
    if (ui)
        ui->actionReloadProject->setEnabled(true);

    // Companion files that fail are reported together once the project is written.
    QStringList problems;
    // When no STL is written, stlPath keeps its value and the project goes on naming that model.
    if (!stlMode && !skipSTL) {
        const QString stlFolder =
            ui && ui->actionSTLs_Save_in_Export->isChecked() ? STLFolder() : folder;
        const QString newStl = BuildSTLFileName(stlFolder + QLatin1Char('/') + name);
        // stlPath changes only after the file was written, and before writeImageSection stores it
        // under "stl".
        if (WriteOptimizedSTL(newStl)) {
            stlPath = newStl;
        } else {
            // The project goes on naming the model it had: a name of a file
            // that was never written would lose the user's model.
            qWarning().noquote() << "Unable to write new STL file" << newStl << "; keeping" << stlPath;
            const QString kept = stlPath.isEmpty()
                                     ? tr("The project names no STL file.")
                                     : tr("The project still names %1.").arg(QDir::toNativeSeparators(stlPath));
            problems << tr("Unable to write the STL file %1. %2").arg(QDir::toNativeSeparators(newStl), kept);
        }
    }
    qDebug().noquote() << "Writing Project: " + info.fileName() + " and STL File " + stlPath;

    const bool embed = saveImageInProjectAction && saveImageInProjectAction->isChecked();
    // An embedded picture needs no file beside the project, so the copy is considered only when
    // embedding is off, a picture is loaded and the menu option is ticked.
    if (!embed && !imageFilePath.isEmpty() && currentImage.hasContent() && ui
        && ui->actionMove_Images_To_Project_Directory->isChecked()) {
        // The copy takes the project's name and the picture's own extension: "/p/cat.jpg" saved
        // with a project named fox in "/q" becomes "/q/fox.jpg".
        const QString extension = imageFilePath.mid(imageFilePath.lastIndexOf(QLatin1Char('.')) + 1);
        const QString target = folder + QLatin1Char('/') + name + QLatin1Char('.') + extension;
        qDebug().noquote() << "Replacing image name " + imageFilePath + " with " + target;
        // On later saves the picture is often already at its target, and then there is nothing to
        // copy.
        if (target != imageFilePath) {
            QString copyError;
            // A picture file still on disk is copied as it is. If it has gone, the picture in
            // memory is encoded to the target instead.
            const bool copied = QFileInfo::exists(imageFilePath)
                                    ? DocumentFiles::replaceWithCopy(imageFilePath, target, &copyError)
                                    : DocumentFiles::saveImage(currentImage, target, extension, &copyError);
            // Updated before writeImageSection runs, so the project body names the copy.
            if (copied) {
                imageFilePath = target;
            } else {
                // The project keeps naming the picture where it still is.
                qWarning().noquote() << "Failed to copy " + imageFilePath + " to " + target + ": " + copyError;
                problems << tr("Unable to copy the image to %1: %2").arg(QDir::toNativeSeparators(target), copyError);
            }
        }
    }

    // The matching values must reach the project state before snapshotJson is taken from it below,
    // or the file would hold the earlier ones.
    if (projectState) {
        const bool matchActive = colorMatchRender && colorMatchRender->isActive();
        if (matchActive && meshCoreSliders) {
            // Sliders at zero are left out and the others keep their order: 3, 0, 7 is stored as
            // 3, 7.
            std::vector<int> values;
            for (int value : meshCoreSliders->sliderValues(false)) {
                if (value != 0)
                    values.push_back(value);
            }
            projectState->matchSliderValues = values;
            projectState->matchFilamentSet = meshCoreSliders->activeFilaments(false);
        } else {
            // With matching off, the values of an earlier match are cleared so that the project
            // does not carry them on.
            projectState->matchSliderValues.clear();
            projectState->matchFilamentSet.clear();
        }
    }

    // The body without the picture's text, which is spliced into the bytes:
    // a picture of many megabytes never passes through the JSON classes.
    QJsonObject json = projectState ? projectState->snapshotJson() : QJsonObject();
    // In STL mode the matching keys are taken out of the body only; the project state itself is
    // not changed by this.
    if (stlMode) {
        for (const char *key : {"match_slider_values", "match_filament_set", "disabled_match_layers"})
            json.remove(QLatin1String(key));
    }
    // Must run before the body is turned into bytes, since it changes the JSON as well as
    // returning the text.
    const QByteArray imageText = writeImageSection(json);
    const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Indented);
    bool written = false;
    // Indented JSON opens with a brace and a newline. Those two bytes are replaced by an opening
    // that carries image_binary, and the rest of the body follows from byte 2. The comma after the
    // text is valid because writeImageSection inserts "stl" in every case, so another key follows.
    // Base64 holds no character that JSON would have to escape.
    if (!imageText.isEmpty() && body.startsWith("{\n")) {
        written = DocumentFiles::writeAll(projectFile, QByteArrayLiteral("{\n    \"image_binary\": \""))
                  && DocumentFiles::writeAll(projectFile, imageText)
                  && DocumentFiles::writeAll(projectFile, QByteArrayLiteral("\",\n"))
                  && DocumentFiles::writeAll(projectFile, QByteArray::fromRawData(body.constData() + 2, body.size() - 2));
    } else {
        // Without picture text the body is already complete and is written as it stands.
        written = DocumentFiles::writeAll(projectFile, body);
    }
    // The commit is attempted only when every write succeeded, so a partly written body is not
    // committed.
    written = written && projectFile.commit();
    if (!written) {
        // The reason is read before the writing is cancelled, while it still describes the failed
        // write.
        const QString reason = projectFile.errorString();
        projectFile.cancelWriting();
        QMessageBox::warning(this, tr("Project Save Failed"),
                             tr("Unable to write project file:\n%1\n\n%2\n\nPlease verify folder permissions and try "
                                "again.")
                                 .arg(file, reason));
        return false;
    }

    // The state counts as saved only from here, after the commit; a failed save returned earlier
    // and left it unsaved.
    if (projectState) {
        projectState->imageName = imageFilePath;
        projectState->markSaved();
    }

    if (const QString problem = writeGuide(file, ProjectSummaryText(describe)); !problem.isEmpty())
        problems << problem;

    // The autosave is removed only now that the project is on disk, so after a failed save it is
    // still there.
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/.autosave.")
                  + versionText + QStringLiteral(".tnt"));

    UpdateRecentFiles(projectPath);

    // Joined before the new snapshot and the export below, so the sidecar written holds both
    // histories. The history pointer is set whenever Join is chosen, because the question offers
    // that answer only when a saved history was found.
    if (userTreeManager && savedHistory.choice == SavedHistoryChoice::Join)
        userTreeManager->joinHistory(*savedHistory.history);
    // Asked about once: the next save does not ask again about these.
    for (const QUuid &id : savedHistory.leftOut)
        snapshotsLeftOutAgreed.insert(id);
    if (userTreeManager && projectState) {
        // The label takes the file name up to its first dot: "cat.v2.tnt" gives "Save: cat".
        const QString label = tr("Save: %1").arg(info.fileName().section(QLatin1Char('.'), 0, 0));
        // Taken before the export, so that the history written can include the snapshot of this
        // save.
        snapshotInBothTrees(snapshotStateNow(), label, false, true);

        // The snapshots of the picture shown, told by its pixels and its
        // file: a reopened project names it by its bare file name, the
        // snapshots of an earlier session by the path that session opened.
        const QByteArray bytes =
            imageFilePath.isEmpty()
                ? userTreeManager->toJsonBytes()
                : userTreeManager->exportForSave(SnapshotPicture{imageFilePath, PictureId::of(currentImage), folder});
        // With nothing to export no sidecar is written, and one already on disk is left alone. The
        // tree is marked as written only if the write succeeded.
        if (!bytes.isEmpty()) {
            const QString sidecar = SnapshotSidecarFile::pathForProject(projectPath);
            QString sidecarError;
            if (SnapshotSidecarFile::write(sidecar, bytes, &sidecarError))
                userTreeManager->markWritten();
            else
                problems << tr("Unable to write the snapshot history %1: %2")
                                .arg(QDir::toNativeSeparators(sidecar), sidecarError);
        }
    }

    // The files as written are the window's own until something else
    // writes them.
    ownProjectFiles = identifyProjectFiles(projectPath);

    // The project itself is committed by now, so companion failures are shown in one warning and
    // the save still counts as done.
    if (!problems.isEmpty()) {
        QMessageBox::warning(this, tr("Project Saved With Problems"),
                             tr("The project was saved to:\n%1\n\nbut not everything that goes with it:\n\n%2")
                                 .arg(QDir::toNativeSeparators(projectPath), problems.join(QStringLiteral("\n"))));
    }
    return true;
}

// Writes the description next to the project, so "/q/fox.tnt" with the base name fox gets
// "/q/fox_describe.txt". An empty result means success; otherwise it is the message for the list
// of problems.
QString MainWindow::writeGuide(const QString &projectFile, const QString &text)
{
    const QString describePath = QFileInfo(projectFile).absolutePath() + QLatin1Char('/')
                                 + DocumentFiles::projectBaseName(projectFile) + QStringLiteral("_describe.txt");
    QString describeError;
    if (DocumentFiles::writeFileSafely(describePath, text.toUtf8(), &describeError))
        return {};
    qWarning() << "Couldn't open description file.";
    return tr("Unable to write the description %1: %2").arg(QDir::toNativeSeparators(describePath), describeError);
}

// Gathers the two things a save could lose, a history already stored beside the target file and
// the window's snapshots of other pictures, and asks one question about both. It writes nothing;
// the save acts on the answer later.
MainWindow::SavedHistoryAnswer MainWindow::askAboutSavedHistory(const QString &file)
{
    SavedHistoryAnswer answer;
    if (!userTreeManager)
        return answer;
    answer.leftOut = snapshotsASaveLeavesOut(file);
    // The window's own project, still as it read or wrote it: its history is
    // the one in the window. Any other file's history is another's.
    if (!isOwnProjectFile(file))
        answer.history = readSavedHistory(file);
    // Nothing would be lost, so the save goes ahead without a question.
    if (!answer.history && answer.leftOut.isEmpty())
        return answer;
    const QString name = QDir::toNativeSeparators(file);
    const int leftOut = int(answer.leftOut.size());
    // A save keeps the snapshots of the picture it saves: a history of
    // another picture can only be replaced, and the user says whether.
    bool samePicture = false;
    QString text;
    if (answer.history) {
        const ProjectTreeManager &history = *answer.history;
        const int count = int(history.nodeIds().size());
        // Stays true when the window has no picture, and also for a history without snapshots,
        // since all_of over an empty set is true. One snapshot of another picture is enough to
        // make it false.
        samePicture = true;
        if (!imageFilePath.isEmpty()) {
            const SnapshotPicture picture{imageFilePath, PictureId::of(currentImage), QFileInfo(file).absolutePath()};
            const QHash<QUuid, QJsonObject> states = history.fullStates(history.nodeIds());
            samePicture = std::all_of(states.cbegin(), states.cend(),
                                      [&picture](const QJsonObject &state) { return picture.names(state); });
        }
        text = samePicture ? tr("%1 already has a history of %n snapshot(s), saved with it.\n\n"
                                "Add this project's snapshots to that history, or replace the history "
                                "with them?",
                                nullptr, count)
                                 .arg(name)
                           : tr("%1 already has a history of %n snapshot(s) of another picture, saved "
                                "with it.\n\nReplace that history with this project's snapshots?",
                                nullptr, count)
                                 .arg(name);
        if (leftOut > 0)
            text += QStringLiteral("\n\n")
                    + tr("This project's own history holds %n snapshot(s) of another picture; a save keeps only "
                         "the snapshots of the picture it saves, so they are left out.",
                         nullptr, leftOut);
    } else {
        text = tr("This project's history holds %n snapshot(s) of another picture. A save keeps only the "
                  "snapshots of the picture it saves, so %1 will not hold them.\n\n"
                  "Replace the history with this picture's snapshots?",
                  nullptr, leftOut)
                   .arg(name);
    }
    // Starts with Replace and Cancel only. Add to History joins them just when the stored history
    // is of the same picture, which also keeps Join from being chosen without a history.
    QMessageBox box(QMessageBox::Question, tr("Snapshot History Found"), text, QMessageBox::No | QMessageBox::Cancel,
                    this);
    if (samePicture) {
        box.addButton(QMessageBox::Yes);
        box.button(QMessageBox::Yes)->setText(tr("Add to History"));
        box.setDefaultButton(QMessageBox::Yes);
    } else {
        // When the only way on is to replace, Enter cancels, so a history is not overwritten by a
        // hasty key press.
        box.setDefaultButton(QMessageBox::Cancel);
    }
    box.button(QMessageBox::No)->setText(tr("Replace History"));
    box.setEscapeButton(QMessageBox::Cancel);
    // Closing the box or pressing Escape counts as Cancel, and the save then stops before it opens
    // the project file.
    switch (box.exec()) {
    case QMessageBox::Yes:
        answer.choice = SavedHistoryChoice::Join;
        break;
    case QMessageBox::No:
        answer.choice = SavedHistoryChoice::Replace;
        break;
    default:
        answer.choice = SavedHistoryChoice::Cancel;
        break;
    }
    return answer;
}

QList<QUuid> MainWindow::snapshotsASaveLeavesOut(const QString &file) const
{
    // Without a picture a save keeps the whole history.
    if (!userTreeManager || imageFilePath.isEmpty())
        return {};
    // The target's folder is part of how the picture is recognised, so the same window can give
    // different results for different target files.
    QList<QUuid> left = userTreeManager->leftOutOfSave(
        SnapshotPicture{imageFilePath, PictureId::of(currentImage), QFileInfo(file).absolutePath()});
    // Snapshots the user already agreed to leave out are not asked about again. Their ids are
    // added only after a project file was committed, so a cancelled save asks again.
    left.removeIf([this](const QUuid &id) { return snapshotsLeftOutAgreed.contains(id); });
    return left;
}

ProjectFileIdentity MainWindow::identifyProjectFiles(const QString &projectFile)
{
    // Both files are read whole to hash them: on the pool, the window
    // painting meanwhile (quick files show only the status bar text). A
    // Cancel, or a newer command, leaves them unknown: a save then asks
    // before it writes over them.
    QFuture<ProjectFileIdentity> reading =
        QtConcurrent::run([projectFile] { return ProjectFileIdentity::of(projectFile); });
    // The result is read only once the future has finished and holds a value, as result() would
    // otherwise block or have nothing to return. The task captures its path by value, so it can
    // outlast this call after a Cancel.
    if (!waitForPictureWork(QFuture<void>(reading), tr("Checking %1…").arg(QFileInfo(projectFile).fileName()))
        || !reading.isFinished() || reading.resultCount() == 0) {
        qInfo().noquote() << "Not known to be the window's own:" << projectFile;
        return {};
    }
    return reading.result();
}

// Decides whether a save may write over a file without asking about its history. The cheap tests
// of path, time and size come first, so the files are hashed only when all of those agree.
bool MainWindow::isOwnProjectFile(const QString &file)
{
    // The file must be the open project and also the one the identity was recorded for; without a
    // known identity the answer is no.
    if (projectPath.isEmpty() || QFileInfo(file) != QFileInfo(projectPath) || !ownProjectFiles.isKnown()
        || ownProjectFiles.projectFile != QDir::cleanPath(QFileInfo(file).absoluteFilePath()))
        return false;
    // A time or size that differs tells without reading either file.
    if (!ownProjectFiles.mayStillMatch())
        return false;
    // A hashing that was cancelled gives an unknown identity, which does not equal the known one,
    // so the user is asked.
    return identifyProjectFiles(file) == ownProjectFiles;
}

// ---- STL names and folder

QString MainWindow::BuildSTLFileName(const QString &base)
{
    // Without the form the parts keep their defaults. Otherwise the ticked menu options choose
    // which parts go into the name, and the form's current values supply them.
    DocumentFiles::StlNameParts parts;
    if (ui) {
        parts.frontBack = ui->actionAdd_Front_Back->isChecked();
        parts.size = ui->actionAdd_Model_size_XXXxYYYmm->isChecked();
        parts.compensation = ui->actionAdd_Brightness_Compensation->isChecked();
        parts.method = ui->actionAdd_Luminance_Method->isChecked();
        parts.front = ui->modelTypeComboBox->currentIndex() == 1;
        parts.widthMm = ui->widthInMM->value();
        parts.heightMm = ui->heightInMM->value();
        parts.compensationText = ui->brightnessCompensation->currentText();
        parts.methodText = ui->lumMethod->currentText();
    }
    return DocumentFiles::stlFileName(base, parts);
}

QString MainWindow::STLFolder()
{
    // The folder last used for an STL export wins, as exportStl stores it under "STLPath". Until
    // then the projects folder is used, or a folder under Documents when there are no user
    // settings.
    QSettings settings = AppIdentity::programSettings();
    const QString projects = userSettings ? userSettings->projectPath()
                                          : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                                + QStringLiteral("/Tintara/Projects/");
    return settings.value(QStringLiteral("STLPath"), projects).toString();
}

// ---- Export STL and 3MF

bool MainWindow::WriteModelPackage(const QString &fileName)
{
    // The package is built from the height map, so the relief on show has to be finished first.
    // False therefore covers more than a failed write: an unfinished relief, no height map or no
    // project state give it too.
    if (!waitForShownRelief())
        return false;
    // Held as a shared pointer, so the height map stays alive while the job works on it, even if
    // the plugin host moves on to another.
    std::shared_ptr<HeightMap> heightMap = plugins && plugins->host ? plugins->host->currentHeightMap() : nullptr;
    if (!heightMap || !projectState)
        return false;
    WholeModelStl::Job job = WholeModelStl::makeJob(heightMap, fileName, projectState->snapshotJson());
    job.threeMf = true;
    return WholeModelStl::runWithWaitDialog(this, job);
}

bool MainWindow::confirmMeshForExport()
{
    // Both exports call this first and stop on false; the user has then already seen the message.
    if (meshModel)
        return true;
    QMessageBox box(this);
    box.setText(tr("No Mesh Loaded"));
    box.setDetailedText(tr("You do not have a mesh generate.  Unable to save"));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return false;
}

void MainWindow::on_actionExport_STL_triggered()
{
    // Between document commands: the STL is of the document shown.
    runDocumentCommand([this] { exportStl(); });
}

void MainWindow::exportStl()
{
    if (!confirmMeshForExport())
        return;
    // Saving takes the place of the export here: after Save Project the function returns. Any
    // other answer, closing the box included, goes on to export without a project.
    if (projectPath.isEmpty()) {
        QMessageBox ask(QMessageBox::Warning, QString(),
                        tr("You have not saved a project yet.\n Would you like to save one, it will also save an STL?"),
                        QMessageBox::NoButton, this);
        QPushButton *save = ask.addButton(tr("Save Project"), QMessageBox::AcceptRole);
        ask.addButton(tr("Export Without Saving"), QMessageBox::RejectRole);
        ask.exec();
        if (ask.clickedButton() == reinterpret_cast<QAbstractButton *>(save)) {
            saveDocumentAs();
            return;
        }
    }
    // An export without a project is named from "match", with the same optional name parts added
    // as for a saved one.
    const QString base = projectPath.isEmpty() ? QStringLiteral("match") : DocumentFiles::withoutProjectExtension(projectPath);
    const QString name = BuildSTLFileName(base);

    QFileDialog dialog(this, tr("Export STL"), STLFolder(), QStringLiteral("STL(*.stl);;"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(name);
    if (!dialog.exec())
        return;
    // The folder is remembered as soon as it is chosen, whether or not the write below succeeds,
    // and STLFolder then offers it next time.
    if (QDir(dialog.directory()).isAbsolute()) {
        QSettings settings = AppIdentity::programSettings();
        settings.setValue(QStringLiteral("STLPath"), dialog.directory().absolutePath());
    }
    // value(0) gives an empty string when nothing was selected, where indexing an empty list would
    // be invalid.
    QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    if (!path.endsWith(QLatin1String(".stl")))
        path += QStringLiteral(".stl");
    if (!WriteOptimizedSTL(path)) {
        qWarning().noquote() << "Failed to write " + path + " to disk";
        QMessageBox::warning(this, tr("STL Export Failed"),
                             tr("Unable to write the STL file:\n%1").arg(QDir::toNativeSeparators(path)));
    }
}

void MainWindow::on_actionExport_3mf_Model_triggered()
{
    // Run as a document command like the STL export, so the package is of the document shown.
    runDocumentCommand([this] { exportModelPackage(); });
}

void MainWindow::exportModelPackage()
{
    if (!confirmMeshForExport())
        return;
    const QString base = projectPath.isEmpty() ? QStringLiteral("match") : DocumentFiles::withoutProjectExtension(projectPath);
    // The last four characters, ".stl", are cut from the built name and replaced: "fox.stl"
    // becomes "fox.3mf". This relies on stlFileName ending its names that way.
    const QString name = BuildSTLFileName(base).chopped(4) + QStringLiteral(".3mf");

    QFileDialog dialog(this, tr("Export 3mf Model"), STLFolder(), tr("3MF (*.3mf)"));
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(name);
    if (!dialog.exec())
        return;
    QString path = dialog.selectedFiles().value(0);
    if (path.isEmpty())
        return;
    // The extension is added only when it is missing in any letter case: "fox" becomes "fox.3mf",
    // while "fox.3MF" stays as typed.
    if (!path.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive))
        path += QStringLiteral(".3mf");
    if (!WriteModelPackage(path)) {
        qWarning().noquote() << "Failed to write " + path + " to disk";
        QMessageBox::warning(this, tr("3MF Export Failed"),
                             tr("Unable to write the 3MF file:\n%1").arg(QDir::toNativeSeparators(path)));
    }
}
