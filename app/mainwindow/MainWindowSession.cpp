// The session around a document: autosave and its restore, closing,
// quitting and restarting, the review of changed filaments, the settings
// file with the window's arrangement, and the defaults files. Keys and the
// other input events are in MainWindowSessionInput.cpp, the configuration
// commands in MainWindowSessionConfig.cpp.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "filaments/FilamentLibrary.h"
#include "image/AdjustmentMgr.h"
#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"
#include "services/WindowLayouts.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <kx1/KX1Manager.h>
#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>

#include <QAction>
#include <QBuffer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

using panelry::ForegroundWait;

namespace {

// Passed to both saveState and restoreState. QMainWindow refuses a saved state whose version
// differs, so raising this number drops the dock and toolbar arrangement in existing settings
// files, in saved layouts and in the built-in settings until they are written again.
constexpr int StateVersion = 9;
const QString SettingsVersion = QStringLiteral("0.9.0");
// A file in the program's resources, copied out both as the first "tintara.ini" and as the source
// of the reset arrangement. Qt gives such a copy read-only permissions, so both places add the
// owner's write permission afterwards.
const QString BuiltInSettings = QStringLiteral(":/tintara.ini");

QString configurationFolder()
{
    return AppIdentity::configurationDirectory();
}

// An empty result covers both a null image and a failed encoding, so a caller needs a single test
// for "no picture".
QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    if (image.isNull())
        return bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed save may have written part of the PNG already; the cut-off bytes are dropped.
    if (!image.save(&buffer, "PNG"))
        bytes.clear();
    return bytes;
}

// A missing file, text that is not JSON and a JSON root that is not an object all give an empty
// object. Callers cannot tell these apart and rely on the default of each value they look up.
QJsonObject readJsonObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A picture id stored either as a JSON number or as decimal text; 0 when
// there is none or it cannot be read.
quint64 idOf(const QJsonValue &value)
{
    // Text carries all 64 bits exactly, while a double is exact only up to 2 to the power of 53.
    // "18446744073709551615" comes back whole; text that is no number gives 0.
    if (value.isString())
        return value.toString().toULongLong();
    // Zero and negative numbers fall through to 0, and toInteger gives 0 for a number with a
    // fraction such as 2.5.
    if (value.isDouble() && value.toDouble() > 0.0)
        return quint64(value.toInteger());
    return 0;
}

} // namespace

// ---- Autosave

QString MainWindow::autosaveFolderPath() const
{
    return SessionSupport::autosaveFolder();
}

// Tells whether this window holds the lock on the recovery files. The first call decides; later
// calls answer from autosaveLock and autosaveLockTried until releaseAutosaveLock clears both.
bool MainWindow::ensureAutosaveLock()
{
    if (autosaveLock)
        return true;
    if (autosaveLockTried)
        return false;
    // Set before the attempt, so that a failure is remembered too. Otherwise each autosave tick
    // would try again and put up another notice.
    autosaveLockTried = true;
    // The lock is itself a file in this folder, so the folder has to exist first. A failure is
    // just logged here, as the lock attempt then fails and reports it to the user.
    const QString folder = autosaveFolderPath();
    if (!QDir().mkpath(folder))
        qWarning() << "Unable to make path for Autosave";
    auto lock = std::make_shared<QLockFile>(SessionSupport::autosaveLockPath(folder, versionText));
    // Held for the whole session: only a lock left by a process that no
    // longer runs is taken over.
    lock->setStaleLockTime(0);
    // With a timeout of zero the attempt does not wait for the other holder, so the window is not
    // held up.
    if (!lock->tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString application;
        lock->getLockInfo(&pid, &host, &application);
        qWarning().noquote() << QStringLiteral("Autosave is off in this window: another Tintara (process %1 on %2) "
                                               "keeps its recovery files in %3")
                                    .arg(pid)
                                    .arg(host, folder);
        // Tried once per session, so told once.
        showNotice(tr("Autosave Off"),
                   tr("Autosave is off in this window: another Tintara (process %1) keeps its recovery files "
                      "in %2.\n\nWork in this window is not kept for recovery. Save it yourself, or close the other "
                      "Tintara and start this one again.")
                       .arg(pid)
                       .arg(QDir::toNativeSeparators(folder)));
        return false;
    }
    // The member is filled only after the lock was obtained, so a non-null autosaveLock means that
    // the lock is held.
    autosaveLock = std::move(lock);
    return true;
}

// Forgets the earlier attempt as well, so a later ensureAutosaveLock starts afresh. A restart
// calls this before it launches the new instance.
void MainWindow::releaseAutosaveLock()
{
    if (autosaveLock)
        autosaveLock->unlock();
    autosaveLock.reset();
    autosaveLockTried = false;
}

void MainWindow::UpdateAutoSave()
{
    // Written between commands: never of a document half opened or saved.
    runDocumentCommand([this] { autosaveNow(); });
}

// Passes a row of checks, gathers what the writer needs into one Job on the window's thread, and
// hands that to startAutosaveTask. The checks end in two ways: some drop this tick, while a
// pending recovery offer or a running writer sets autosaveDeferred, so that the save is made up
// for later.
void MainWindow::autosaveNow()
{
    if (autosaveDisabled || !projectState || !ui->centralwidget)
        return;
    // Without a picture there is something to save only in STL mode, and not while a restore is
    // opening its project. With stlMode set and restoringAutosave clear the save goes on; with
    // both set it returns.
    if (currentImage.isNull() && !(stlMode && !restoringAutosave))
        return;
    // Nothing unsaved: nothing to recover.
    if (!hasUnsavedWork())
        return;
    // Until the offer has been answered, the files at these paths are the last run's, and writing
    // now would replace what is about to be offered. checkAutoSaveNow runs the deferred save when
    // it is done.
    if (autosaveCheckPending) {
        autosaveDeferred = true;
        qDebug() << "Autosave waits until the last run's recovery files have been offered";
        return;
    }
    // One writer at a time; the next tick writes what is then current.
    if (autosaveTaskRunning) {
        // A plain flag and not a count: three ticks missed during one long write lead to one later
        // save.
        autosaveDeferred = true;
        qDebug() << "Autosave waits: the previous autosave is still being written";
        return;
    }
    // Comes after the cheaper checks and before the first write. Without the lock the folder
    // belongs to another process, so nothing is deferred.
    if (!ensureAutosaveLock())
        return;
    qDebug() << "Autosaving...";
    const QString folder = autosaveFolderPath();
    if (!QDir().mkpath(folder))
        qWarning() << "Unable to make path for Autosave";

    AutosaveTask::Job job;
    job.paths = AutosaveTask::pathsFor(folder, versionText);

    // The window as it looks, with the 3D view's own frame painted in.
    QPixmap screenshot = ui->centralwidget->grab();
    if (glCanvas && glCanvas->isVisible() && ui->centralwidget->isAncestorOf(glCanvas.get())) {
        const QImage frame = glCanvas->grabFramebuffer();
        if (!frame.isNull()) {
            // The painter must be gone before the screenshot is read further down, which the end
            // of this block ensures.
            QPainter painter(&screenshot);
            // Translates the canvas position into the coordinates of the grabbed widget. mapTo
            // requires that widget to be a parent of the canvas, hence the isAncestorOf test
            // above.
            const QRect target(glCanvas->mapTo(ui->centralwidget, QPoint(0, 0)), glCanvas->size());
            painter.drawImage(target, frame);
        }
    }

    if (currentImage.hasRawSVG()) {
        job.isSvg = true;
        job.svgText = currentImage.rawSVG();
    }

    // The picture is fitted inside 192 x 108 with its proportions kept: a 1600 x 1200 window
    // becomes 144 x 108. A null screenshot stays null and pngOf turns it into empty bytes.
    const QImage thumbnailImage =
        screenshot.isNull() ? QImage()
                            : screenshot.toImage().scaled(192, 108, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const QByteArray thumbnail = pngOf(thumbnailImage);

    // The body without the picture's text: the picture has its own file, and
    // a tree of a hundred snapshots must not hold a hundred pictures.
    QJsonObject values = projectState->snapshotJson();
    // Copied before the picture's path is inserted. QJsonObject copies on write, so the insert
    // below reaches the tree's snapshot alone; the job carries the path in its own field.
    job.projectJson = values;
    if (!imageFilePath.isEmpty())
        values.insert(QStringLiteral("image"), imageFilePath);
    autosaveTreeManager->createSnapshot(values, tr("Autosave"), true, thumbnail, false, QUuid());
    // The user's limit has a floor of 10: a setting of 3 keeps 10, a setting of 250 keeps 250, and
    // without settings the limit is 100.
    autosaveTreeManager->pruneAutoSaves(qMax(10, userSettings ? int(userSettings->maxAutoSaveSnapshots) : 100));
    // Turned into bytes after the pruning, so the dropped snapshots are not written, and on this
    // thread, so the task has no need of the live tree manager.
    job.treeBytes = autosaveTreeManager->toJsonBytes();

    // Goes before the copy and the key below, so that both describe the picture as this call
    // leaves it.
    currentImage.ensureRendered();
    // A shared copy: the task only reads it, and a later change of the
    // window's picture detaches on this thread.
    job.image = currentImage;
    // Copies of an image that share their pixels share the cache key, and a change gives a new
    // one. Set beside the key of the last autosave, it shows whether the picture differs from the
    // one written then; -1 stands for no picture.
    job.liveImageKey = currentImage.isNull() ? -1 : currentImage.cacheKey();
    job.lastAutosaveImageKey = lastAutosaveImageKey;
    job.imageFilePath = imageFilePath;
    job.projectFile = projectPath;
    // The project file counts as the work's at a restore only while it is
    // still the one this window read or wrote.
    if (!projectPath.isEmpty()
        && ownProjectFiles.projectFile == QDir::cleanPath(QFileInfo(projectPath).absoluteFilePath()))
        job.projectIdentity = ownProjectFiles.toJson();
    // The user's own snapshots travel inside the recovery project, apart from the autosave tree.
    // adoptRecoveredProject takes them out again through AutosaveTask::historyOf.
    if (userTreeManager && userTreeManager->hasTree())
        job.history = userTreeManager->toJsonDocument().object();
    job.thumbnailSource = screenshot.toImage();
    startAutosaveTask(job);
}

void MainWindow::runDeferredAutosave()
{
    // The flag is cleared as it is read, so one deferral gives one save. The zero timer lets the
    // caller finish first: checkAutoSaveNow gets here from a scope guard, still inside its own
    // command.
    if (std::exchange(autosaveDeferred, false))
        QTimer::singleShot(0, this, &MainWindow::UpdateAutoSave);
}

void MainWindow::CheckAutoSave()
{
    runDocumentCommand([this] { checkAutoSaveNow(); });
}

// Offers the last run's recovery files and restores or deletes them by the answer. While the
// window is being built or a firmware update runs, it schedules itself again and returns before
// the scope guard exists, so autosaveCheckPending stays set and the files stay protected.
void MainWindow::checkAutoSaveNow()
{
    if (!constructionDone) {
        QTimer::singleShot(500, this, &MainWindow::CheckAutoSave);
        return;
    }
    // The offer is a modal dialog, so it is put off and tried again every two seconds until the
    // update has ended.
    if (kx1Manager && kx1Manager->firmwareUpdating()) {
        QTimer::singleShot(2000, this, &MainWindow::CheckAutoSave);
        return;
    }
    // Once the offer is done (whatever its answer), what changed meanwhile is
    // autosaved.
    const auto offerDone = qScopeGuard([this] {
        // Runs on each return below this point, including the ones for a lock not obtained and for
        // no recovery file. Were the flag left set on one of them, autosaves would be deferred for
        // the rest of the session.
        autosaveCheckPending = false;
        runDeferredAutosave();
    });
    // Another running instance's recovery files are its own live work.
    if (!ensureAutosaveLock())
        return;
    const AutosaveTask::Paths paths = AutosaveTask::pathsFor(autosaveFolderPath(), versionText);
    if (!QFileInfo::exists(paths.project))
        return;

    QDialog dialog(this);
    dialog.setWindowTitle(tr("Autosave Found"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Found an autosave file, do you want to restore it?"), &dialog));

    const QJsonObject project = readJsonObject(paths.project);
    QString preview = project.value(QStringLiteral("thumbnail")).toString();
    QString imageData;
    // Zero means no picture, as in idOf.
    quint64 imageId = 0;
    // The picture file is replaced only when the picture changed, and a run
    // that ends between the two writes leaves a project beside an older
    // picture: only the picture whose pixels the project names comes back.
    bool otherPicture = false;
    // With id 7 in both files the picture is taken. With 7 in the project and 5 in the picture
    // file it is refused, and the user is told after accepting. With no readable id in the project
    // it is refused too, but just logged.
    if (project.contains(QStringLiteral("image_id")) && QFileInfo::exists(paths.image)) {
        const QJsonObject image = readJsonObject(paths.image);
        const quint64 projectId = idOf(project.value(QStringLiteral("image_id")));
        const quint64 fileId = idOf(image.value(QStringLiteral("image_id")));
        if (projectId != 0 && projectId == fileId) {
            imageData = image.value(QStringLiteral("image_binary")).toString();
            imageId = projectId;
        } else {
            otherPicture = projectId != 0;
            qWarning() << "The picture autosave" << paths.image << "belongs to another autosave; it is not restored";
        }
        // A project without a thumbnail is previewed by its picture. When that picture was
        // refused, imageData is empty and the dialog shows no preview.
        if (!project.contains(QStringLiteral("thumbnail")))
            preview = imageData;
    }
    if (!preview.isEmpty()) {
        // Data that does not decode costs the preview and nothing else; the offer is still made.
        const QImage picture = QImage::fromData(QByteArray::fromBase64(preview.toLatin1()));
        if (!picture.isNull()) {
            auto *label = new QLabel(&dialog);
            label->setObjectName(QStringLiteral("autosavePreview"));
            // Scaling works upwards as well: a stored 192 x 108 thumbnail is shown at exactly 512
            // x 288.
            label->setPixmap(QPixmap::fromImage(picture.scaled(512, 288, Qt::KeepAspectRatio, Qt::FastTransformation)));
            layout->addWidget(label);
        }
    }
    auto *buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QDialogButtonBox::Ok);
    QPushButton *discard = buttons->addButton(tr("Discard"), QDialogButtonBox::DestructiveRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // A button with the destructive role triggers neither accepted nor rejected, so it ends the
    // dialog itself, with a code that differs from both of theirs.
    connect(discard, &QPushButton::clicked, &dialog, [&dialog] { dialog.done(QDialogButtonBox::Discard); });
    layout->addWidget(buttons);

    // Three outcomes: OK restores, Discard deletes, and Cancel matches neither branch below and
    // leaves the recovery files where they are.
    const int result = dialog.exec();
    if (result == QDialog::Accepted) {
        if (!imageData.isEmpty()) {
            projectState->embeddedImage = imageData;
            projectState->imageId = imageId;
        }
        if (otherPicture) {
            const QString named = project.value(QStringLiteral("image")).toString();
            QMessageBox::warning(
                this, tr("Autosave Picture Not Restored"),
                named.isEmpty()
                    ? tr("The picture saved with this autosave belongs to another session and is not restored.")
                    : tr("The picture saved with this autosave belongs to another session and is not restored.\n"
                         "The project is restored with the picture it names:\n%1")
                          .arg(QDir::toNativeSeparators(named)));
        }
        // Stays set through the opening and the adoption. resetDocument checks it so as not to
        // delete the recovery file that is being read, and autosaveNow checks it in STL mode.
        restoringAutosave = true;
        const bool opened = OpenProjectFile(paths.project, imageData);
        // The picture file on disk holds this picture only when it came from
        // there; otherwise the next autosave writes it anew.
        lastAutosaveImageKey = currentImage.isNull() || imageData.isEmpty() ? -1 : currentImage.cacheKey();
        // When the opening failed, an empty object goes in. It holds neither a history nor a
        // project file, so the window ends up without a file name.
        adoptRecoveredProject(opened ? project : QJsonObject(), paths.project);
        restoringAutosave = false;
    } else if (result == QDialogButtonBox::Discard) {
        // The offer is made when this file exists, so removing it stops the same work from being
        // offered again at the next start.
        QFile::remove(paths.project);
        QFile::remove(paths.tree);
    }
}

// Decides what the recovered work belongs to. It first takes over the snapshot history, then tests
// whether the project file on disk is still the recorded one, and sets the path, the title and the
// known identity to match. An empty object ends in the branch without a file.
void MainWindow::adoptRecoveredProject(const QJsonObject &recovered, const QString &autosaveFile)
{
    // The snapshots the session took before it ended are this window's
    // history again (an autosave of an older version kept none: the
    // recovered state alone starts it then).
    const QJsonObject history = AutosaveTask::historyOf(recovered);
    if (userTreeManager && !history.isEmpty() && !userTreeManager->loadFromDocument(QJsonDocument(history)))
        qWarning().noquote() << "The recovered snapshot history was not read:" << userTreeManager->loadError();

    // Work recovered from a project goes on as that project's, its saved
    // snapshots joined, so that saving it over its file keeps the history
    // beside it: but only while the file and its history are still the ones
    // that session read or wrote. A file that now holds something else is
    // another's, and the recovered work has no file.
    const QString projectFile = AutosaveTask::projectFileOf(recovered);
    // The plain tests on paths come first, and the files themselves are identified only if these
    // pass. A record made for /work/a does not vouch for a project file /work/b. The recovery file
    // is excluded as well, since a later Save would otherwise go into it.
    const ProjectFileIdentity recorded = ProjectFileIdentity::fromJson(AutosaveTask::projectIdentityOf(recovered));
    const bool candidate = !projectFile.isEmpty() && QFileInfo(projectFile).isFile()
                           && QFileInfo(projectFile) != QFileInfo(autosaveFile) && recorded.isKnown()
                           && recorded.projectFile == QDir::cleanPath(QFileInfo(projectFile).absoluteFilePath())
                           && recorded.mayStillMatch();
    const bool known = candidate && identifyProjectFiles(projectFile) == recorded;
    if (!projectFile.isEmpty() && !known)
        qInfo().noquote() << "The recovered work's project" << projectFile
                          << "is no longer the file it was saved in; the work comes back without a file";
    if (known) {
        // Joined after the recovered history was loaded above, because that load fills the manager
        // the saved snapshots are added to. The history read from disk exists just for the length
        // of this statement.
        if (const std::unique_ptr<ProjectTreeManager> saved = userTreeManager ? readSavedHistory(projectFile) : nullptr)
            userTreeManager->joinHistory(*saved);
        projectPath = projectFile;
        // With the identity kept, the next autosave finds it naming the same file as projectPath
        // and records it again, so the link to the project also survives a second recovery.
        ownProjectFiles = recorded;
        setWindowTitle(QStringLiteral("Tintara - ") + projectPath);
    } else {
        projectPath.clear();
        setWindowTitle(QStringLiteral("Tintara (ColorMatch)"));
    }
    // Sent in both cases; an empty name tells the listeners that the work has no file.
    emit UpdateProjectName(projectPath);
    if (projectTreeDialog)
        projectTreeDialog->refresh();
}

// Reads the snapshots stored beside a project into a manager of their own, which the caller owns.
// Null stands both for a project without such a file and for one that could not be read; the
// second case is logged.
std::unique_ptr<ProjectTreeManager> MainWindow::readSavedHistory(const QString &projectFile)
{
    const QString sidecar = SnapshotSidecarFile::readablePathForProject(projectFile);
    if (!QFileInfo::exists(sidecar))
        return nullptr;
    auto history = std::make_unique<ProjectTreeManager>();
    if (!history->loadFromFile(sidecar)) {
        // A damaged history has been moved aside, where it stays.
        qWarning().noquote() << "Snapshot history not read:" << history->loadError();
        return nullptr;
    }
    return history;
}

// The timer is left running: while the flag is set, each tick ends at the first check of
// autosaveNow. Autosave can therefore be switched on again without starting anything anew.
void MainWindow::DisableAutoSave(bool disable)
{
    autosaveDisabled = disable;
}

// Sets up two separate things, the autosave timer and the recovery offer. Each has its own guard,
// so a later show does not repeat it, and switching autosave off does not take away the offer.
void MainWindow::startAutosaveOnFirstShow()
{
    const bool switchedOff = AppIdentity::programSettings().value(QStringLiteral("DisableAutosave"), false).toBool();
    if (!switchedOff && !autosaveTimer) {
        autosaveTimer = new QTimer(this);
        connect(autosaveTimer, &QTimer::timeout, this, &MainWindow::UpdateAutoSave, Qt::QueuedConnection);
        autosaveTimer->start(SessionSupport::AutosaveIntervalMs);
        // Taken now, so that a window that cannot keep its work says so
        // before any work is done in it.
        ensureAutosaveLock();
    }
    // A file named on the command line is opened instead of the offer; the
    // offer is scheduled once, by the first show without such a file.
    if (fileToOpen.isEmpty() && !autosaveCheckScheduled) {
        // The pending flag is set together with the schedule and not when the offer opens, so an
        // autosave that comes due in the half second between waits too.
        autosaveCheckScheduled = true;
        autosaveCheckPending = true;
        QTimer::singleShot(500, this, &MainWindow::CheckAutoSave);
    }
}

// ---- Notices

void MainWindow::showNotice(const QString &title, const QString &text, const QString &details)
{
    // Returns at once, before the box is visible, so the caller gets no answer from it and must
    // not depend on one.
    auto *box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("windowNotice"));
    // No one waits for the box or keeps its pointer, so it frees itself when it is closed. If the
    // window goes first, the window deletes it as its child.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Shown over the window without holding it up: a key or a drag meant
    // for the window still reaches it.
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_ShowWithoutActivating);
    if (!details.isEmpty())
        box->setDetailedText(details);
    // Shown once the event loop has it: never in the middle of the show or
    // the command that found what it tells.
    QMetaObject::invokeMethod(box, &QWidget::show, Qt::QueuedConnection);
}

// ---- Closing, quitting and restarting

int MainWindow::askUnsavedChanges(bool quitting)
{
    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setWindowTitle(tr("Unsaved Changes"));
    // The project may equal its file while its snapshots are in no file yet.
    const bool onlySnapshots = projectState && !projectState->isModified();
    if (onlySnapshots)
        dialog.setTextContent(quitting
                                  ? tr("Your Project has snapshots that are not saved.\nAre you sure you want to quit?")
                                  : tr("Your Project has snapshots that are not saved.\nAre you sure you want to close "
                                       "it?"));
    else
        dialog.setTextContent(quitting ? tr("Your Project has been Modified.\nAre you sure you want to quit?")
                                       : tr("Your Project has been Modified.\nAre you sure you want to close it?"));
    // 0 saves, 1 discards and 2 cancels, and settleUnsavedChanges reads these numbers. Starting at
    // 2 makes Escape or the title bar's close button count as a cancel, since neither runs a
    // handler that changes the value.
    int choice = 2;
    QPushButton *save = dialog.createButton(quitting ? tr("Save and Quit") : tr("Save and Close"));
    QPushButton *discard = dialog.createButton(tr("Discard"));
    QPushButton *cancel = dialog.createButton(tr("Cancel"));
    connect(save, &QPushButton::clicked, &dialog, [&] {
        choice = 0;
        dialog.accept();
    });
    connect(discard, &QPushButton::clicked, &dialog, [&] {
        choice = 1;
        dialog.accept();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();
    return choice;
}

// Sorts a close request by the moment it arrives. closeWindowNow does the work in all cases:
// directly when a command is already closing the window, later when something is under way, and
// otherwise as a command of its own.
void MainWindow::closeEvent(QCloseEvent *event)
{
    // A command closing the window (Quit, a close that waited) goes on now.
    if (closingAsCommand) {
        closeWindowNow(event);
        return;
    }
    // Closed while a command or a wait is under way: the window closes once
    // that has ended, asking then what it asks.
    if (ForegroundWait::isBusy()) {
        // The event is gone once this handler returns, so it cannot be kept for later. It is
        // refused, and the queued command calls close(), which brings a new event in here with
        // closingAsCommand set.
        event->ignore();
        runDocumentCommand([this] {
            closingAsCommand = true;
            close();
            closingAsCommand = false;
        });
        return;
    }
    // Nothing under way: the close runs now, as a command, so that what
    // arrives while its questions are up waits for it.
    ForegroundWait::runOrHold(this, [this, event] { closeWindowNow(event); });
}

// The order matters: the unsaved-changes question can still stop the close, so it comes before the
// filament review and the settings. The restart comes last, after the base class has accepted the
// event.
void MainWindow::closeWindowNow(QCloseEvent *event)
{
    if (meshModel && projectState && !settleUnsavedChanges(true)) {
        event->ignore();
        return;
    }
    // Set again here because settleUnsavedChanges clears the flag on its way out. The result of
    // the review below is not used: a Discard there does not keep the window open.
    closingInProgress = true;
    // Library edits are offered before the program ends, restart or not.
    ReviewChangedFilaments();
    // PromptRestart clears this flag, so a close for a restart does not write this window's values
    // over the settings.
    if (saveSettingsOnClose)
        writeWindowSettings();
    QMainWindow::closeEvent(event);
    closingInProgress = false;
    if (!event->isAccepted())
        return;
    if (restartRequested) {
        // Hidden first, because the wait below can last as long as an autosave that is still being
        // written.
        hide();
        // The new instance must find the recovery files free.
        QThreadPool::globalInstance()->waitForDone();
        // Released after the pool has finished and before the new process starts. Released
        // earlier, the lock could pass to another instance while this one is still writing;
        // released later, the new instance could find it taken and run without autosave.
        releaseAutosaveLock();
        // The first argument is the program itself and is left out: "tintara a.json" starts the
        // new process with just "a.json".
        SessionSupport::startDetached(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                                      QDir::currentPath());
        // Cleared so that another close event for this window does not start a second process.
        restartRequested = false;
    }
}

// The window's option entries by their key in the "Options" group of
// "tintara.ini"; written at close and read back at start.
std::map<QString, QAction *> MainWindow::optionFlagActions() const
{
    // The keys have to match those of SessionSupport::closeOptionFlags(), whose list drives both
    // the writing and the reading. An action may be null here, and both users test for that.
    // "KX1UpdateExistingColor" is not in the map, as its value is kept in the KX1 manager.
    return {
        {QStringLiteral("MoveImages"), ui->actionMove_Images_To_Project_Directory},
        {QStringLiteral("STLSaveInExport"), ui->actionSTLs_Save_in_Export},
        {QStringLiteral("FrontBack"), ui->actionAdd_Front_Back},
        {QStringLiteral("STLSize"), ui->actionAdd_Model_size_XXXxYYYmm},
        {QStringLiteral("BrightnessCompensation"), ui->actionAdd_Brightness_Compensation},
        {QStringLiteral("LuminanceMethod"), ui->actionAdd_Luminance_Method},
        {QStringLiteral("QuantizeMesh"), ui->actionQuantize},
        {QStringLiteral("SaveZeroHeightFilaments"), ui->actionSave_Zero_Height_Filaments},
        {QStringLiteral("InvertZoom"), ui->actionInvert_Zoom},
        {QStringLiteral("RespectDPI"), useImageSizeAction},
        {QStringLiteral("UseDefaultMM"), loadImageWithDefaultSizeAction},
        {QStringLiteral("ShowSaturation"), showColorSaturationAction},
        {QStringLiteral("ShowImagePrintSized"), showImageAtPrintSizeAction},
        {QStringLiteral("SaveImageInProject"), saveImageInProjectAction},
        {QStringLiteral("AutoReloadImage"), autoReloadImageUpdatesAction},
        {QStringLiteral("IgnoreImageUpdates"), ignoreImageUpdatesAction},
        {QStringLiteral("ReverseControls"), syncControlsAction},
    };
}


// Writes to three places: the version into the program settings, the geometry and the options into
// "tintara.ini", and the user settings through their own save.
void MainWindow::writeWindowSettings()
{
    QSettings program = AppIdentity::programSettings();
    program.setValue(QStringLiteral("version"), SettingsVersion);
    program.sync();
    const QString folder = configurationFolder();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/tintara.ini");
    {
        // Confined to a block so that this object has written and closed before
        // writeOptionsInOrder works on the same path. Two writers open at once could undo each
        // other's changes.
        QSettings file(path, QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Geometry"));
        file.setValue(QStringLiteral("toolbar_windowState"), saveState(StateVersion));
        file.setValue(QStringLiteral("toolbar_geometry"), saveGeometry());
        file.endGroup();
        file.sync();
    }
    const std::map<QString, QAction *> actions = optionFlagActions();
    QList<std::pair<QString, bool>> values;
    // The values go into a list, not a map, so that they reach the file in the order of the flag
    // table. A flag without a usable action is written with its default.
    for (const SessionSupport::OptionFlag &flag : SessionSupport::closeOptionFlags()) {
        const QString key = QString::fromLatin1(flag.key);
        bool value = flag.defaultValue;
        if (key == QLatin1String("KX1UpdateExistingColor"))
            value = kx1Manager ? kx1Manager->updateExistingColor() : flag.defaultValue;
        else if (auto it = actions.find(key); it != actions.end() && it->second)
            value = it->second->isChecked();
        values.append({key, value});
    }
    if (!SessionSupport::writeOptionsInOrder(path, values))
        qWarning().noquote() << "Unable to write the window options to" << path;
    if (userSettings)
        userSettings->save();
}

// Brings the window back to the state without a document. It asks nothing and does not mark the
// project as saved: closeDocumentUnasked does the second, and settleUnsavedChanges has to be
// called beforehand for the first. It needs projectState, both tree managers and glCanvas, which
// it uses untested.
void MainWindow::resetDocument()
{
    // SpotFix selections and regions.
    if (baseImage)
        baseImage->clearSpotFixState();
    projectState->spotFixes.clear();

    // Both snapshot trees, and their browser.
    userTreeManager->clear();
    autosaveTreeManager->clear();
    if (projectTreeDialog) {
        projectTreeDialog->refresh();
        if (projectTreeDialog->diffWidget())
            projectTreeDialog->diffWidget()->clear();
    }
    if (autosaveTimer)
        autosaveTimer->stop();
    if (colorAnalysisRender)
        colorAnalysisRender->setActive(false);
    if (colorMatchRender)
        colorMatchRender->setActive(false);
    if (imageEditRender)
        imageEditRender->setActive(false);
    emit ClearDepthMap();
    stlPath = QString();
    imageFilePath = QString();

    if (meshModel) {
        // Kept in a local, since the member is cleared before the model is deleted. The canvas,
        // the renderer, the size display and the image view are detached first, so that none of
        // them is reached by the model while it goes.
        IMeshModel *model = meshModel;
        glCanvas->removePaintable(model);
        if (colorMatchRender)
            disconnect(colorMatchRender.get(), nullptr, model, nullptr);
        disconnect(model, nullptr, this, nullptr);
        disconnect(model, nullptr, ui->detailSize, nullptr);
        if (baseImage) {
            disconnect(model, nullptr, baseImage, nullptr);
            baseImage->setMeshModel(nullptr);
        }
        // Cleared before the delete, so code that runs during the destruction finds no model
        // instead of a half-destroyed one. MeshDestroyed follows afterwards, and its listeners see
        // the null pointer as well.
        meshModel = nullptr;
        delete model;
        emit MeshDestroyed();
    }
    if (renderLitButton)
        renderLitButton->setChecked(false);
    glCanvas->update();

    currentImage = SVGImage();
    projectState->image = nullptr;
    projectState->embeddedImage = QString();
    projectState->imageId = 0;
    imageAspect = 1.0f;

    for (QDoubleSpinBox *size : {ui->widthInMM, ui->heightInMM}) {
        // Keeps the setValue below from being handled as a size entered by the user. The blocker
        // lasts for one pass of the loop, so each box signals again afterwards.
        const QSignalBlocker blocker(size);
        size->setEnabled(false);
        size->setValue(100);
    }
    projectPath = QString();
    emit UpdateProjectName(projectPath);
    setWindowTitle(QStringLiteral("Tintara (ColorMatch)"));
    for (QAction *action : {ui->actionExport_STL, ui->actionSave, ui->actionSave_Project_As, ui->actionReloadImage,
                            ui->actionReloadProject})
        action->setEnabled(false);
    if (addSliderButton)
        addSliderButton->setEnabled(true);
    if (removeSliderButton)
        removeSliderButton->setEnabled(true);
    if (projectState->adjustments) {
        projectState->adjustments->resize(QSize(1, 1));
        projectState->adjustments->reset();
    }
    dropFootprintBox.clear();
    dropTargetSlider.clear();

    // Whatever comes back later for the document closed is not applied.
    ++documentGeneration;
    // When the reset is the first step of loading another project, the defaults are left out,
    // because that project brings its own values, and the recovery file stays.
    if (!projectLoading) {
        // Comes after the clearing above, because the defaults are loaded into the same
        // projectState and would otherwise be wiped again.
        LoadDefaultsFile();
        const AutosaveTask::Paths paths = AutosaveTask::pathsFor(autosaveFolderPath(), versionText);
        // Only this instance's own recovery file, and never the one a failed
        // restore is closing over: it is all the user has left.
        if (autosaveLock && !restoringAutosave && QFileInfo::exists(paths.project))
            QFile::remove(paths.project);
    }

    // The colour controls are refreshed after the defaults, so that they take the layer count,
    // colours and offset as those left them.
    if (colorCore) {
        const int offset = projectState->reverse_litho ? projectState->frontLitRowOffset
                                                       : projectState->backLitRowOffset;
        colorCore->ColorsUpdated(projectState->layerCount(true), projectState->colorBuffer.data(), offset, 2000);
        colorCore->setMaskedLayers({}, Masks::LayerMaskBits(1));
        colorCore->setMaskedLayers({}, Masks::LayerMaskBits(2));
    }
    // An empty vector's data() may be null, so the control is not handed a buffer until there is
    // one.
    if (meshCore && !meshColorBuffer.empty()) {
        meshCore->ColorsUpdated(projectState->layerCount(true), meshColorBuffer.data(), 0, 2000);
        meshCore->setMaskedLayers({}, Masks::LayerMaskBits(0));
    }
    // The next document's Mesh Core starts from its colour core again.
    if (meshCore)
        meshCore->setSeeding(true);
    if (stlMode) {
        stlMode = false;
        if (ui->gridLayout)
            ui->gridLayout->setColumnStretch(4, 85);
    }
    if (baseImage) {
        if (QPushButton *column = baseImage->activeColumnButton())
            column->setChecked(true);
        if (baseImage->displayLabel())
            baseImage->displayLabel()->setText(
                tr("<html><head / ><body><p><span style = \" font-size:14pt; font-weight:700;\">Drop Image Here To "
                   "Load<br> (JPG, PNG, WEBP, SVG)</ span>< / p>< / body>< / html>"));
    }
}

void MainWindow::on_actionClose_2_triggered()
{
    // Read before the command is queued: sender() is valid only during the slot call, and the
    // command may run after that. When the slot is called as a plain function, the result is
    // false.
    const bool fromOwnAction = qobject_cast<QAction *>(sender()) == ui->actionClose_2;
    runDocumentCommand([this, fromOwnAction] { closeDocument(fromOwnAction); });
}

// Returns true when the caller may go on: nothing was unsaved, the user discarded, or the save
// worked. closeWindowNow and closeDocument both start with it and stop on false.
bool MainWindow::settleUnsavedChanges(bool quitting)
{
    if (!hasUnsavedWork())
        return true;
    closingInProgress = true;
    // Cleared before the question, so that a cancel left over from an earlier close is not taken
    // for this one's.
    closeAborted = false;
    const int choice = askUnsavedChanges(quitting);
    bool aborted = choice == 2;
    // Discard (1) goes on without a save. With Save (0), a file dialog that the user cancels
    // leaves the work unsaved, so aborted becomes true and the document stays open.
    if (choice == 0) {
        saveDocument();
        // A save that was cancelled or failed keeps the document open,
        // whether or not the save reported it.
        aborted = closeAborted || hasUnsavedWork();
    }
    closingInProgress = false;
    closeAborted = false;
    return !aborted;
}

void MainWindow::closeDocument(bool fromOwnAction)
{
    qDebug() << "Start Close";
    if (!settleUnsavedChanges(false)) {
        // Set after settleUnsavedChanges, which clears the flag on its way out. It lets an
        // operation that closes the document as one of its steps see that the user refused; a
        // close from the menu entry itself has no such operation behind it.
        closeAborted = !fromOwnAction;
        return;
    }
    closeDocumentUnasked();
    qDebug() << "Close Completed";
}

// Closes without asking, so the question must be settled before the call, as closeDocument does.
void MainWindow::closeDocumentUnasked()
{
    closingInProgress = true;
    closeAborted = false;
    resetDocument();
    closingInProgress = false;
    // Comes last, because the reset and the defaults it loads change the project state. Marked any
    // earlier, the empty window could count as unsaved work.
    projectState->markSaved();
}

void MainWindow::on_actionQuit_2_triggered()
{
    // The same road as closing the window: the unsaved-changes question, the
    // review of changed filaments and the window settings.
    runDocumentCommand([this] {
        // Set around close() so that closeEvent takes its direct path. Without it, closeEvent
        // would find this very command under way, refuse the event and queue another close.
        closingAsCommand = true;
        const bool closed = close();
        closingAsCommand = false;
        // close() returns false when the event was refused, for instance after Cancel in the
        // unsaved-changes question, and the program then keeps running.
        if (closed)
            SessionSupport::requestQuit();
    });
}

void MainWindow::PromptRestart()
{
    QMessageBox box(QMessageBox::Warning, tr("Tintara Will Restart"),
                    tr("To apply the changes, Tintara will now restart"), QMessageBox::Ok, this,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.exec();
    // Both flags are set before the quit request because closeWindowNow reads them: one starts the
    // new process, the other skips writing the window settings.
    restartRequested = true;
    saveSettingsOnClose = false;
    SessionSupport::requestQuit();
}

void MainWindow::LaunchNewInstance()
{
    // Started without arguments, so the second window does not open the file this one was started
    // with; a restart, in contrast, passes them on.
    SessionSupport::startDetached(QCoreApplication::applicationFilePath(), {}, QDir::currentPath());
}

// ---- Changed filaments

bool MainWindow::ReviewChangedFilaments()
{
    // Each entry pairs the current filament with its previous state. The same pointer on both
    // sides marks a deletion, a null previous marks a new filament, and anything else is an edit.
    // The method returns false when the dialog is dismissed, and in that case the library is
    // neither changed nor written here.
    const std::map<FilamentDefPtr, FilamentDefPtr> changes = filamentLibrary->pendingChanges();
    if (changes.empty())
        return true;

    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("changedFilamentsDialog"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("These Filaments Are Updated.  Would you like to save these changes?"), &dialog));
    auto *scroll = new QScrollArea(&dialog);
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    auto *content = new QWidget(scroll);
    auto *grid = new QGridLayout(content);
    grid->addWidget(new QLabel(tr("Save"), content), 0, 0, Qt::AlignHCenter);
    grid->addWidget(new QLabel(tr("New Values"), content), 0, 1);
    grid->addWidget(new QLabel(tr("Previous Values"), content), 0, 2);

    struct Row
    {
        FilamentDefPtr current;
        FilamentDefPtr previous;
        QCheckBox *keep;
        bool deleted;
    };
    std::vector<Row> rows;
    int widest = 0;
    int row = 1;
    for (const auto &[current, previous] : changes) {
        const bool deleted = current == previous;
        auto *keep = new QCheckBox(content);
        keep->setChecked(true);
        auto *now = new QLabel(deleted ? tr("DELETED") : current->toolTip(false), content);
        auto *before = new QLabel(previous ? previous->toolTip(false) : tr("NONE"), content);
        grid->addWidget(keep, row, 0, Qt::AlignHCenter);
        grid->addWidget(now, row, 1);
        grid->addWidget(before, row, 2);
        // Half of each width hint is added up and 100 is put on top afterwards: hints of 20, 300
        // and 260 give 10 + 150 + 130 = 290, so the dialog is at least 390 wide. Longer rows
        // scroll.
        widest = qMax(widest, keep->sizeHint().width() / 2 + now->sizeHint().width() / 2
                                  + before->sizeHint().width() / 2);
        rows.push_back({current, previous, keep, deleted});
        ++row;
    }
    scroll->setWidget(content);
    layout->addWidget(scroll);
    dialog.setMinimumWidth(100 + widest);
    // Wide enough for both columns, within the screen.
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 1280, 720);
    // Leaves a margin to the screen's edges: on the fallback of 1280 x 720 the dialog opens at no
    // more than 1240 x 640, however many filaments there are.
    dialog.resize(qMin(screen.width() - 40, content->sizeHint().width() + 60),
                  qMin(screen.height() - 80, content->sizeHint().height() + 120));
    auto *buttonRow = new QHBoxLayout();
    auto *save = new QPushButton(tr("Save"), &dialog);
    auto *discard = new QPushButton(tr("Discard"), &dialog);
    connect(save, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(discard, &QPushButton::clicked, &dialog, &QDialog::reject);
    buttonRow->addWidget(save);
    buttonRow->addWidget(discard);
    layout->addLayout(buttonRow);

    if (dialog.exec() != QDialog::Accepted)
        return false;

    // The edits are already in the library, so a ticked edit needs no work here; an unticked one
    // has its previous values written back.
    for (const Row &entry : rows) {
        const bool keep = entry.keep->isChecked();
        if (entry.deleted) {
            if (keep) {
                filamentLibrary->removeFilamentById(entry.current->uuid);
            } else {
                // Kept: the filament comes back into the library.
                filamentLibrary->removeFilamentById(entry.current->uuid);
                // Added after the removal above, so that an entry still held under this id is not
                // joined by a second one.
                filamentLibrary->AddFilament(entry.current);
            }
            continue;
        }
        // The previous values are read below without a further test, so a row that has none must
        // leave the loop here.
        if (keep || !entry.previous)
            continue;
        // Looked up again by id, so that the values go into the entry the library holds now; if it
        // no longer holds one, the row is skipped.
        FilamentDefPtr target = filamentLibrary->FilamentById(entry.current->uuid);
        if (!target)
            continue;
        target->owned = entry.previous->owned;
        target->brand = entry.previous->brand;
        target->setColor(entry.previous->color);
        target->name = entry.previous->name;
        // The library is told about a type change separately, and after the new type has been set,
        // since it is handed the filament itself.
        if (target->type != entry.previous->type) {
            target->type = entry.previous->type;
            filamentLibrary->UpdateFilamentType(target);
        }
        target->transmissivity = entry.previous->transmissivity;
        for (const QString &tag : target->tags())
            target->removeTag(tag);
        for (const QString &tag : entry.previous->tags())
            target->addTag(tag, true);
    }
    // Written once after all rows, so the file holds the ticked edits and the restored values
    // together.
    filamentLibrary->SaveLibrary(configurationFolder());
    return true;
}

// ---- Settings file and window arrangement

void MainWindow::LoadSettingsAndLayout()
{
    // Runs in a fixed order: make sure there is a settings file, arrange the window, size the
    // docks, then set the option entries. The arrangement comes from the built-in file on a first
    // start, otherwise from the named layout, and from the last exit if no layout is chosen or
    // usable.
    QSettings program = AppIdentity::programSettings();
    const QString folder = configurationFolder();
    QDir().mkpath(folder);
    const QString iniPath = folder + QStringLiteral("/tintara.ini");
    bool fresh = false;
    if (!QFileInfo::exists(iniPath)) {
        QFile::copy(BuiltInSettings, iniPath);
        // Without the write permission, the settings could not be stored in this file at the next
        // close.
        if (!QFile::setPermissions(iniPath, QFile::permissions(iniPath) | QFile::WriteOwner | QFile::ReadOwner))
            qWarning().noquote() << "Failed to set permissions on" << iniPath;
        fresh = true;
    }
    const QString layoutsPath = WindowLayouts::layoutsFile(folder);
    layoutNames = WindowLayouts::readLayoutNames(layoutsPath);
    const QSettings settingsFile(iniPath, QSettings::IniFormat);
    const QSettings layouts(layoutsPath, QSettings::IniFormat);

    // Restores the window's geometry first and then the docks and toolbars inside it. A missing
    // key gives an empty array, which both calls refuse, leaving the window as it is.
    const auto restoreFrom = [this](const QSettings &file, const QString &group) {
        restoreGeometry(file.value(group + QStringLiteral("/toolbar_geometry")).toByteArray());
        restoreState(file.value(group + QStringLiteral("/toolbar_windowState")).toByteArray(), StateVersion);
    };
    if (fresh) {
        qDebug() << "Loading noLoad Geometry";
        // Size and position are set beforehand, so the window has usable ones even if the built-in
        // file holds no geometry that fits.
        resize(1366, 768);
        move(100, 100);
        restoreFrom(settingsFile, QStringLiteral("Geometry"));
    } else {
        QString name = program.value(QStringLiteral("CurrentLayout"), QString()).toString();
        // A layout that is no longer in the layouts file is also forgotten in the program
        // settings, and the start goes on with the arrangement of the last exit.
        if (!layoutNames.contains(name)) {
            program.setValue(QStringLiteral("CurrentLayout"), QString());
            name.clear();
        }
        if (name.isEmpty()) {
            qDebug() << "Loading Default Layout";
            restoreFrom(settingsFile, QStringLiteral("Geometry"));
        } else {
            const QByteArray geometry = layouts.value(name + QStringLiteral("/Geometry/toolbar_geometry")).toByteArray();
            const QByteArray state = layouts.value(name + QStringLiteral("/Geometry/toolbar_windowState")).toByteArray();
            // Both parts are required, so that a half-stored layout does not mix its geometry with
            // another arrangement's docks.
            if (!geometry.isEmpty() && !state.isEmpty()) {
                qDebug().noquote() << "Loading Layout: " + name;
                restoreGeometry(geometry);
                restoreState(state, StateVersion);
            } else {
                qDebug().noquote() << "Failed to loaded " + name + " from " + layouts.allKeys().join(QStringLiteral(", "));
                qDebug() << "Falling back to last exit window state";
                restoreFrom(settingsFile, QStringLiteral("Geometry"));
            }
        }
    }
    if (colorSlidersDock) {
        // Comes after restoreState, which sets the dock sizes itself and would override these
        // pixel values.
        resizeDocks({colorSlidersDock}, {757}, Qt::Horizontal);
        resizeDocks({colorSlidersDock}, {200}, Qt::Vertical);
    }

    const std::map<QString, QAction *> actions = optionFlagActions();
    // The counterpart of the loop in writeWindowSettings, over the same flag table. A key missing
    // from the file, such as that of a newly added option, gives the flag's default.
    for (const SessionSupport::OptionFlag &flag : SessionSupport::closeOptionFlags()) {
        const QString key = QStringLiteral("Options/") + QString::fromLatin1(flag.key);
        const bool value = settingsFile.value(key, flag.defaultValue).toBool();
        if (QLatin1String(flag.key) == QLatin1String("KX1UpdateExistingColor")) {
            if (kx1Manager)
                kx1Manager->setUpdateExisting(value);
        } else if (auto it = actions.find(QString::fromLatin1(flag.key)); it != actions.end() && it->second) {
            it->second->setChecked(value);
        }
    }
    if (disableAutosaveAction)
        disableAutosaveAction->setChecked(settingsFile.value(QStringLiteral("Options/DisableAutosave"), false).toBool());
    // Setting the entry's check mark does not trigger it: the image view
    // takes the loaded value here.
    if (syncControlsAction)
        applyReverseControls(syncControlsAction->isChecked());

    const bool showResources = program.value(QStringLiteral("ShowResources"), true).toBool();
    // The resources view brings the TD info with it: with ShowResources true the second setting is
    // not even read. With ShowResources false, ShowTDInfo decides, and it counts as true when it
    // was never stored.
    showTdInfoAtStart = showResources ? true : program.value(QStringLiteral("ShowTDInfo"), true).toBool();
    fontAdjustment = program.value(QStringLiteral("FontAdjustment"), 0).toFloat();
}

void MainWindow::DefaultDockGeometry()
{
    const QString folder = configurationFolder();
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/defaultGeometry.ini");
    // QFile::copy does not overwrite, so a file from an earlier reset has to go first, or its
    // contents would be used again.
    if (QFileInfo::exists(path))
        QFile::remove(path);
    QFile::copy(BuiltInSettings, path);
    // The write permission also matters for the next reset, since Windows does not delete a
    // read-only file.
    QFile::setPermissions(path, QFile::permissions(path) | QFile::WriteOwner | QFile::ReadOwner);
    const QSettings file(path, QSettings::IniFormat);
    restoreGeometry(file.value(QStringLiteral("Geometry/toolbar_geometry")).toByteArray());
    restoreState(file.value(QStringLiteral("Geometry/toolbar_windowState")).toByteArray(), StateVersion);
}

// ---- Defaults

void MainWindow::LoadDefaultsFile(int)
{
    LoadDefaultsFrom(configurationFolder() + QStringLiteral("/defaults.json"));
}

void MainWindow::LoadDefaultsFrom(const QString &path)
{
    qDebug().noquote() << "Loading defaults from" << path;
    QFile file(path);
    // Without a readable file the method ends before it touches the picture, the project or the
    // undo history.
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("Couldn't open defaults file: %s", path.toLocal8Bit().constData());
        return;
    }
    // The whole file is read before anything changes.
    const QJsonObject defaults = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    // The old picture is replaced by an empty one before the defaults are applied, so they do not
    // meet a picture of the previous document.
    emit NewImage(SVGImage());
    LoadProjectJson(defaults, true);
    // Has to follow LoadProjectJson, because without the key the width comes from the project as
    // it stands after the load. A file with "width_in_mm": 120 gives 120; one without it gives
    // whatever projectState then holds. The height works the same way.
    defaultWidthMM = defaults.contains(QStringLiteral("width_in_mm"))
                         ? defaults.value(QStringLiteral("width_in_mm")).toDouble()
                         : double(projectState->width_in_mm);
    defaultHeightMM = defaults.contains(QStringLiteral("height_in_mm"))
                          ? defaults.value(QStringLiteral("height_in_mm")).toDouble()
                          : double(projectState->height_in_mm);
    // Done last, so that the load itself cannot be undone and no step refers to the state before
    // it.
    UndoClasses::UndoCoordinator::instance()->ClearUndoState();
}

void MainWindow::LoadNamedDefaults(const QString &name)
{
    const QDir folder(DefaultsFolder());
    if (!folder.exists())
        return;
    // Unsorted means that the order is the file system's. If two profiles bear the same name, the
    // first one listed is loaded.
    const QStringList files = folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Unsorted);
    for (const QString &fileName : files) {
        const QString path = folder.filePath(fileName);
        QFile file(path);
        // A profile that cannot be opened is passed over, and the search goes on with the next
        // file.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonObject profile = QJsonDocument::fromJson(file.readAll()).object();
        // The name inside the file wins over the file's own. Without one, baseName takes the text
        // up to the first dot, so "matte.v2.json" is found as "matte".
        QString profileName = profile.value(QStringLiteral("defaults_name")).toString();
        if (profileName.isEmpty())
            profileName = QFileInfo(fileName).baseName();
        if (profileName == name) {
            LoadDefaultsFrom(path);
            return;
        }
    }
    // Reached when no profile matched; the current defaults stay in force and the miss is just
    // logged.
    qWarning("Named default '%s' not found.", name.toLocal8Bit().constData());
}

void MainWindow::on_actionSave_Defaults_triggered()
{
    const QString folder = configurationFolder();
    QDir().mkpath(folder);
    // The same file that LoadDefaultsFile reads, so these values also apply when a document is
    // closed and resetDocument loads the defaults again.
    WriteDefaultsFile(folder + QStringLiteral("/defaults.json"));
}

// ---- Connections

void MainWindow::connectSessionCommands()
{
    // The objects connected here may be missing, so each is tested before its connect. The method
    // is meant for one call per window, as a second would connect the same slots twice and run
    // them twice per signal.
    if (launchInstanceShortcut)
        connect(launchInstanceShortcut, &QShortcut::activated, this, &MainWindow::LaunchNewInstance);
    if (baseImage)
        connect(baseImage, &BaseImage::ConnectColorToLayer, this, &MainWindow::UpdateColorLineToLayer);
    if (resetWindowLayoutAction)
        connect(resetWindowLayoutAction, &QAction::triggered, this, &MainWindow::DefaultDockGeometry);
    if (addSliderButton)
        connect(addSliderButton, &QAbstractButton::clicked, this, &MainWindow::SetSlidersMinimumWidth);
    if (removeSliderButton)
        connect(removeSliderButton, &QAbstractButton::clicked, this, &MainWindow::SetSlidersMinimumWidth);
    if (plugins && plugins->host)
        connect(plugins->host.get(), &PluginHost::SetDisableAutosave, this, &MainWindow::DisableAutoSave);
    // Last, the window's arrangement.
    SetSlidersMinimumWidth();
}
