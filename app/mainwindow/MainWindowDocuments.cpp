// The Save and Save As commands, the advanced save's plan, Reload Project.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowText.h"

#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/CapabilityRegistry.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include <addin_base/SaveFileNames.h>
#include "plugins/SplitSession.h"
#include "project/ProjectState.h"
#include "startup/UserSettings.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <docshelf/RecentLocationsManager.h>
#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/ForegroundWait.h>
#include <panelry/ProgressCenter.h>

#include <QAction>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QtConcurrent/QtConcurrentRun>

namespace {

using MainWindowText::tr;

} // namespace

// Call once, after the plugin host and the menus exist: a missing part is skipped, and a second
// call would add a second set of connections, so one plugin request would be handled twice.
void MainWindow::connectDocumentCommands()
{
    // A plugin's save request runs later, on this thread, between commands,
    // and only for the document it was made for: a project opened meanwhile
    // is not written over the file the plugin named.
    if (plugins && plugins->host)
        connect(
            plugins->host.get(), &PluginHost::SaveProject, this,
            [this](const QString &file, bool updateFolder, bool skipSTL, const QJsonObject &describe) {
                // The arguments are captured by value so that they stay valid if the save is
                // deferred.
                runForDocument(documentGeneration, QStringLiteral("a plugin's save of ") + file,
                               [this, file, updateFolder, skipSTL, describe] {
                                   SaveProject(file, updateFolder, skipSTL, describe);
                               });
            },
            Qt::QueuedConnection);
    // The File menu's commands are bound by name; Export 3mf Model stands
    // beside Export STL and follows its enabled state.
    if (!ui)
        return;
    QAction *exportStl = ui->actionExport_STL;
    QAction *export3mf = ui->actionExport_3mf_Model;
    if (exportStl && export3mf) {
        // An entry already in the menu keeps its place; only a missing one is inserted.
        if (ui->menuFile && !ui->menuFile->actions().contains(export3mf)) {
            const QList<QAction *> entries = ui->menuFile->actions();
            const int at = entries.indexOf(exportStl);
            // insertAction() places an entry before another, so the one after Export STL is looked
            // up. With Export STL at index 1 of three entries that is index 2; when it is last or
            // absent, the null pointer appends at the end.
            QAction *before = at >= 0 && at + 1 < entries.size() ? entries.at(at + 1) : nullptr;
            ui->menuFile->insertAction(before, export3mf);
        }
        // changed() reports only later changes, so the present state is copied once by hand.
        export3mf->setEnabled(exportStl->isEnabled());
        // changed() also fires for texts, icons and the like; setting the same enabled state again
        // has no effect. The link runs one way: disabling the 3mf entry leaves Export STL as it
        // is.
        connect(exportStl, &QAction::changed, export3mf, [exportStl, export3mf] {
            export3mf->setEnabled(exportStl->isEnabled());
        });
    }
}

// ---- Save

int MainWindow::askImageChanged(const QString &stored, const QString &current)
{
    AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::WIDTH_MATCH);
    dialog.setObjectName(QStringLiteral("ImageChangedDialog"));
    dialog.setWindowTitle(tr("Image Changed"));
    dialog.setMinimumWidth(420);
    // Escaping keeps "&" or "<" in a path from being read as markup. Both paths go into a single
    // arg() call, so a "%2" inside the first path is not taken for a placeholder.
    dialog.getTextArea()->setHtml(
        tr("<p>The image file originally in this project has changed.<br>Are you certain you want to overwrite the "
           "original?</p><p><b>Original File:</b> %1<br><b>Current File:</b> %2</p>")
            .arg(stored.toHtmlEscaped(), current.toHtmlEscaped()));
    // Cancel, Escape and closing the window leave this at 0; 1 stands for "Save as" and 2 for
    // "Overwrite". The lambdas may hold it by reference because exec() returns before it goes out
    // of scope.
    int choice = 0;
    QPushButton *saveAs = dialog.createButton(tr("Save as"));
    QPushButton *overwrite = dialog.createButton(tr("Overwrite"));
    QPushButton *cancel = dialog.createButton(tr("Cancel"));
    connect(saveAs, &QPushButton::clicked, &dialog, [&] { choice = 1; dialog.accept(); });
    connect(overwrite, &QPushButton::clicked, &dialog, [&] { choice = 2; dialog.accept(); });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();
    return choice;
}

void MainWindow::on_actionSave_triggered()
{
    // Only the menu slot enters through runDocumentCommand(); saveDocumentAs() calls
    // saveDocument() directly because it already runs inside a command.
    runDocumentCommand([this] { saveDocument(); });
}

// Asks about a changed picture, shows the save dialog, checks the folder, then writes the project
// and, for an advanced save, runs the output steps. `closeAborted` takes the value of
// `closingInProgress` on abandoned saves, so outside a close it stays false.
void MainWindow::saveDocument()
{
    const QString enteredProject = projectPath;
    const QString enteredImage = imageFilePath;
    // Every road out without a written project stops a close in progress.
    auto abandon = [this] { closeAborted = closingInProgress; };

    // Asked only when a plain save would overwrite an existing project whose stored picture
    // differs from the current one. Save As is exempt, since it asks for a new name.
    if (!saveAsRequested && meshModel && !enteredProject.isEmpty() && projectState
        && !DocumentFiles::isProjectImageUnchanged(projectState->imagePath(), enteredImage, enteredProject)) {
        const int choice = askImageChanged(projectState->imagePath(), enteredImage);
        // saveDocumentAs() comes back into this function with `saveAsRequested` set, which skips
        // the question the second time. That inner run also handles its own cancellation, so
        // nothing is left to do here.
        if (choice == 1) {
            saveDocumentAs();
            return;
        }
        if (choice == 0) {
            abandon();
            return;
        }
    }

    PluginHost *host = plugins ? plugins->host.get() : nullptr;
    ProjectSaveDialog dialog(host, this);
    dialog.setObjectName(QStringLiteral("ProjectSaveDialog"));
    if (stlMode)
        dialog.setAdvancedOptionsAvailable(false);
    if (saveAsRequested)
        dialog.setProjectName(QString());

    QList<IOptionsSession *> sessions;
    if (host) {
        const QJsonObject saved{{QStringLiteral("meshId"), QString::number(host->currentMeshId())}};
        // The mesh steps of the program and its plugins (splitting, nesting,
        // flattening) and the outputs, listed in the order they run.
        sessions = CapabilityRegistry::runOrder(host->optionSessions(
            {QStringLiteral("mesh.*"), QStringLiteral("output.*")}, this, this, nullptr, saved, SessionQuery()));
    }
    for (IOptionsSession *session : sessions) {
        // IOptionsSession is not used as a QObject directly, so a cross-cast finds the object
        // behind it. A session that is no QObject gives null, which both qobject_cast calls pass
        // through, and it keeps its own state.
        QObject *object = dynamic_cast<QObject *>(session);
        if (qobject_cast<SplitSession *>(object)) {
            // Defaults are set on first use only. The window owns the object and hands the same
            // one to later saves, so values changed in between carry over.
            if (!splitSessionState) {
                splitSessionState = new SplitSessionState(this);
                splitSessionState->setSplit(false);
                splitSessionState->setVerticalWalls(true);
            }
            session->setState(splitSessionState);
        } else if (qobject_cast<OutputSTLSession *>(object)) {
            if (!outputSTLState) {
                outputSTLState = new OutputSTLState(this);
                outputSTLState->setExportEnabled(true);
                outputSTLState->setZOffset(0.0f);
                outputSTLState->setOverwrite(true);
                outputSTLState->setForceExtension(QStringLiteral("stl"));
                outputSTLState->setSaveProjectInFolder(false);
            }
            // Unlike the other output settings, name and folder are set anew on every save, so
            // those of an earlier project do not linger.
            const bool unnamed = saveAsRequested || projectPath.isEmpty() || !host || host->projectName().isEmpty();
            if (unnamed) {
                outputSTLState->setProjectName(QString());
                outputSTLState->setOutputFolder(host ? host->projectDirectory() : QString());
            } else {
                const QFileInfo info(projectPath);
                // The name the STL output names its files by: the whole name
                // before ".tnt", so "A.v1.tnt" and "A.v2.tnt" keep apart.
                outputSTLState->setProjectName(SaveFileNames::projectBaseName(projectPath));
                // For "/p/A.v1.tnt" the STL output gets the name "A.v1" and the folder "/p".
                outputSTLState->setOutputFolder(info.absolutePath());
            }
            session->setState(outputSTLState);
        }
    }
    dialog.setSessions(sessions);
    if (dialog.exec() != QDialog::Accepted) {
        abandon();
        return;
    }

    const QString folder = dialog.outputFolder();
    qDebug().noquote() << "Request to save to " + folder;
    // Returns void, so `return refuse(...)` shows the message, stops a close in progress and
    // leaves saveDocument() in one statement.
    auto refuse = [&](const QString &title, const QString &text) {
        QMessageBox::warning(this, title, text);
        abandon();
    };
    if (folder.isEmpty())
        return refuse(tr("No Output Folder Set"), tr("Output Folder can't be empty."));
    // The checks build on each other. An existing plain file passes this one and is caught by the
    // directory test below; mkpath() also creates missing parent folders. The write test comes
    // last because it needs a real directory.
    if (!QFileInfo::exists(folder) && !QDir().mkpath(folder))
        return refuse(tr("Unable to create Output Folder"),
                      tr("Output Folder cannot be created.  Check write permissions and try again."));
    if (!QFileInfo(folder).isDir())
        return refuse(tr("Not a Directory"),
                      tr("Output Folder requested is a file not a directory.  Check your name and try again."));
    if (!DocumentFiles::isFolderWritable(folder))
        return refuse(tr("No Directory Permissions"), tr("You do not have permission to write to %1.").arg(folder));

    // The project's own file under its own name when the name offered was
    // kept ("c.TNT" stays "c.TNT"); a new name gets ".tnt".
    const QString path = SaveFileNames::projectFilePath(folder, dialog.projectName(), projectPath);
    // The location is remembered before the project is written, so it is kept whether or not the
    // write succeeds.
    const QString location = SaveFileNames::projectsFolderOf(path);
    if (userSettings)
        userSettings->setProjectPath(location);
    if (recentLocations)
        recentLocations->addLocation(location);

    // The third argument is skipSTL: a standard save leaves the STL to SaveProject(), while an
    // advanced save turns it off there because its output steps run in the plan afterwards.
    if (dialog.isStandardSave()) {
        if (!SaveProject(path, true, false, QJsonObject()))
            abandon();
        return;
    }
    if (!SaveProject(path, true, true, QJsonObject())) {
        abandon();
        return;
    }
    // The result is not used: the project is already written at this point, so a failed output
    // step gives a warning but does not stop a close.
    runSavePlan(path, dialog.activeSessions());
}

// Turns the active sessions into jobs and runs them on a pool thread while the window waits. False
// means no host, an empty plan or a failed run; only the last two show a message.
bool MainWindow::runSavePlan(const QString &projectFile, const QList<IOptionsSession *> &sessions)
{
    PluginHost *host = plugins ? plugins->host.get() : nullptr;
    if (!host)
        return false;
    // One owner: the shared pointer, held here and by the task.
    auto context = std::make_shared<PipelineContext>();
    // The height map goes in before planning, because the planner already receives this context.
    context->setHeightmap(host->currentHeightMap());
    const QJsonObject params{{QStringLiteral("output_file"), projectFile}};
    QString error;
    const QList<LooseJob> plan =
        host->planJobsWithOverrides(sessions, context.get(), QStringLiteral("Tintara"), params, {}, &error);
    // An empty plan without an error text means that no session contributed a step.
    if (plan.isEmpty()) {
        QMessageBox::warning(this, tr("Save Project"),
                             tr("The project was saved, but its output steps could not be planned.\n\n%1")
                                 .arg(error.isEmpty() ? tr("No step is active.") : error));
        return false;
    }
    // Carries the reason out of the worker. It is written before the task returns and read here
    // only after the future has finished, so it needs no lock.
    auto failure = std::make_shared<QString>();
    // The plan gets a raw context pointer; the captured shared pointer keeps the object alive for
    // the whole run.
    QFuture<bool> future = QtConcurrent::run([host, plan, context, failure] {
        QString runError;
        const bool ok = host->runLoosePlan(plan, context.get(), &runError);
        *failure = runError;
        return ok;
    });
    if (ProgressCenter *progress = host->progressCenter())
        progress->trackFuture(QStringLiteral("Tintara"), tr("Save Project"), future);
    // Repaints and progress go on; input and other document commands wait
    // until the plan is done. Its steps write files: it is not cancelled.
    panelry::WaitOptions options;
    options.text = tr("Saving %1…").arg(QFileInfo(projectFile).fileName());
    options.window = this;
    panelry::ForegroundWait::wait(future, options);
    // Whatever ended the foreground wait, the task must be over before its result and `failure`
    // are read. On a finished future this returns at once.
    future.waitForFinished();
    // result() needs a stored result, so a future that ended without one is counted as a failure
    // first.
    const bool ok = future.resultCount() > 0 && future.result();
    if (!ok) {
        QMessageBox::warning(this, tr("Save Project"),
                             tr("The project was saved, but its output steps failed.\n\n%1")
                                 .arg(failure->isEmpty() ? tr("No reason was given.") : *failure));
    }
    return ok;
}

void MainWindow::on_actionSave_Project_As_triggered()
{
    runDocumentCommand([this] { saveDocumentAs(); });
}

void MainWindow::saveDocumentAs()
{
    if (meshModel) {
        // The flag must cover exactly this call: saveDocument() reads it to skip the picture
        // question and to clear the offered names. Left set, it would turn the next plain save
        // into a Save As.
        saveAsRequested = true;
        saveDocument();
        saveAsRequested = false;
        return;
    }
    if (ui)
        ui->actionSave_Project_As->setEnabled(false);
    QMessageBox::warning(this, tr("Project Save As Error"), tr("Unable to save a project with no mesh."));
    // Nothing was saved, so a close in progress must stop here just as after a cancelled dialog.
    closeAborted = closingInProgress;
}

void MainWindow::on_actionReloadProject_triggered()
{
    // `projectPath` is read when the command runs, not when it is captured, since the lambda holds
    // only `this`.
    runDocumentCommand([this] { OpenProjectFile(projectPath, QString()); });
}
