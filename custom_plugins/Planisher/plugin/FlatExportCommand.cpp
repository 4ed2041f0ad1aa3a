// The "Flat Tools" menu command: shows the flat meshes of the current
// project, then saves the project with its printing instructions and writes
// one STL per mesh, through the chosen output methods or directly.
#include "MeshToolsPlugin.h"

#include "FlatExport.h"
#include "MeshViewerDialog.h"
#include "PlanisherState.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>
#include <docshelf/ExportRecord.h>
#include <panelry/ForegroundWait.h>
#include <panelry/ProgressCenter.h>

#include <QColor>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QThreadPool>
#include <QVariant>
#include <QtConcurrent>

#include <algorithm>
#include <exception>

void MeshToolsPlugin::exportSplit_STL(bool flatten)
{
    // The wait for a last build below keeps events turning: a second command
    // then must not reload the state underneath this one.
    if (!host || commandRunning)
        return;
    const QScopedValueRollback<bool> running(commandRunning, true);
    if (!viewerState)
        viewerState = new PlanisherState(this);
    PlanisherState* const state = viewerState;

    host->setAutosaveDisabled(true);
    // Whatever way the command ends, the state lets go of the project's
    // meshes and autosave is back on. The export has its own copies.
    const auto end = qScopeGuard([this, state] {
        state->clearMeshes();
        // The cap and the mirrored backs are kept apart from the mesh list;
        // left in place, the next command would show and export this
        // project's cap before its own build ran.
        state->setFaceDownCapMesh(nullptr, QString());
        state->clearMirrors();
        state->meshBuilders().clear();
        state->meshBuilders().shrink_to_fit();
        state->setHeightMapData(nullptr);
        host->setAutosaveDisabled(false);
    });

    state->setFlattenMesh(flatten);
    state->setFlatFill(!flatten);
    qDebug() << "Create Meshes for Flat Prints";

    const std::shared_ptr<HeightMap> heightMap = host->currentHeightMap();
    if (!heightMap) {
        QMessageBox::warning(host->mainWindow(), tr("No Mesh Available"),
                             tr("You need to load an image or project first."), QMessageBox::Ok);
        return;
    }

    std::vector<QColor> colors;
    for (const QJsonObject& filament : host->filaments())
        colors.emplace_back(filament.value(QStringLiteral("Color")).toString());
    const float layerHeight = host->layerHeightMm();
    const float firstLayer = host->firstLayerHeightMm();
    state->setHeightMapData(heightMap);
    state->setLayerHeightMm(layerHeight);
    state->setDetailSizeMm(host->detailSizeMm());
    state->setFilamentColors(colors);
    state->setSwapHeights(host->swapLayers());
    state->setFilamentNames(host->filamentNames(true));
    state->setNumLayers(heightMap->getMaxLevel());
    state->setFirstLayers(1);
    state->setFirstLayerHeightMm(firstLayer);
    state->setWireframeIcon(host->themedIcon(QStringLiteral("rc/wireframe_32.png")));
    state->setFlatFillLevelMm(double(heightMap->getMaxLevel()) * double(layerHeight) + double(firstLayer));
    state->setBorder(PlanisherLevels::Border::of(host, {}));

    MeshViewerDialog dialog(state, host->mainWindow());
    SessionQuery policy;
    policy.reserved = true;
    const QList<IOptionsSession*> offered =
        host->optionSessions({QStringLiteral("output.*")}, this, &dialog, nullptr,
                             QJsonObject{{QStringLiteral("save_in_folder"), true}}, policy);
    // The host judges the ticked steps as it judges an advanced save's: the
    // plan starts from the flat meshes (and the project's height map).
    const QStringList available{QString::fromLatin1(Artifacts::kMeshes), QString::fromLatin1(Artifacts::kHeightmap)};
    PluginHostInterface* const judge = host;
    dialog.setPlanCheck([judge, offered, available](const QList<IOptionsSession*>& active) {
        return judge->planRefusal(active, offered, available, {});
    });
    if (!offered.isEmpty())
        dialog.setSessions(offered);

    state->scheduleRebuild(false);
    if (dialog.exec() != QDialog::Accepted)
        return;

    // OK may come before the meshes of the latest settings are built: a
    // change still waiting for its rebuild is built now, a running build
    // (and the one after it) is waited for, and without any build yet one
    // is started, so the export writes what the dialog shows when OK is
    // pressed, never an older level, half a model or nothing.
    const auto hasLayers = [state] {
        const QList<MeshViewerState::Entry>& entries = state->entries();
        return std::any_of(entries.begin(), entries.end(), [](const MeshViewerState::Entry& e) { return !e.isCap; });
    };
    if (!state->rebuildPending() && !state->currentBuildFuture().isRunning() && !hasLayers())
        state->rebuildMeshesAsync();
    panelry::WaitOptions wait;
    wait.text = tr("Building the flat meshes\u2026");
    wait.window = host->mainWindow();
    panelry::ForegroundWait::wait(state->settled(), wait);

    const QList<IOptionsSession*> active =
        dialog.sessionPanel() ? dialog.sessionPanel()->activeSessions() : QList<IOptionsSession*>();
    // Nothing is saved or written for steps that cannot run.
    if (const QString refused = host->planRefusal(active, offered, available, {}); !refused.isEmpty()) {
        QMessageBox::warning(host->mainWindow(), tr("Flat Export"), refused);
        return;
    }

    QString folder = host->projectDirectory();
    QString projectName = SaveFileNames::projectBaseName(host->projectName());
    for (IOptionsSession* session : active) {
        if (!session->key().startsWith(QLatin1String("output")))
            continue;
        const QObject* settings = session->state();
        if (!settings)
            continue;
        projectName = settings->property("projectName").toString();
        folder = FlatExport::outputFolder(folder, settings->property("outputFolder").toString(), projectName,
                                          settings->property("saveProjectInFolder").toBool());
    }

    QString folderProblem;
    if (!QDir(folder).exists()) {
        folderProblem = FlatExport::makeFolder(folder);
        if (!folderProblem.isEmpty())
            qWarning().noquote() << "Could not create the output folder" << folder << folderProblem;
    }

    // The pieces to write, copied now: the state is emptied below while the
    // files are still being written.
    const bool faceDown = state->faceDownEnabled();
    const bool withCap = state->printsCap();
    const QList<MeshViewerState::Entry> entries = state->entries();
    const QList<std::shared_ptr<libTessel::Mesh>> turned =
        faceDown ? state->buildExportMeshes() : QList<std::shared_ptr<libTessel::Mesh>>();
    QList<FlatExport::Piece> pieces;
    QStringList names;
    for (int i = 0; i < entries.size(); ++i) {
        const MeshViewerState::Entry& entry = entries[i];
        if (entry.isCap && !withCap)
            continue;
        std::shared_ptr<libTessel::Mesh> mesh = faceDown ? turned.value(i) : entry.mesh;
        if (!mesh || mesh->vertices.empty())
            continue;
        FlatExport::Piece piece;
        piece.mesh = std::move(mesh);
        piece.kind = entry.isCap                 ? FlatExport::Piece::Kind::Cap
                     : state->isBackEntry(entry) ? FlatExport::Piece::Kind::Back
                                                 : FlatExport::Piece::Kind::Layer;
        pieces << piece;
        names << entry.name;
    }
    const QStringList paths = FlatExport::piecePaths(folder, projectName, names);
    for (int i = 0; i < pieces.size(); ++i)
        pieces[i].path = paths[i];

    QJsonObject info = FlatExport::printingInstructions(flatten, faceDown, state->doubleSided());
    QList<QJsonObject> descriptions;
    for (IOptionsSession* session : active)
        descriptions << session->describe();
    FlatExport::mergeDescriptions(info, descriptions);
    // The thickness of the files as they are written, whatever the mode.
    info.insert(QStringLiteral("thickness_info"),
                FlatExport::thicknessInfo(pieces, double(host->minDepthMm()), faceDown));

    state->meshBuilders().clear();
    state->meshBuilders().shrink_to_fit();

    FlatExport::Request request;
    request.host = host;
    request.pieces = pieces;
    QString planError;
    request.jobs = host->planJobs(active, nullptr, QStringLiteral("PlanisherPlugin"), &planError);

    // The project and its instructions are saved once every piece is
    // written; the save's questions come first, so that a Cancel leaves the
    // folder as it was.
    auto missed = std::make_shared<QList<FlatExport::NotWritten>>();
    host->saveProjectWithExport(folder + QLatin1Char('/') + projectName + QStringLiteral(".tnt"),
                                [&](QJsonObject& guide) {
                                    if (!writePieces(request, folder, projectName, folderProblem, missed))
                                        return false;
                                    guide = info;
                                    return true;
                                });
    if (!missed->isEmpty())
        showNotWritten(*missed);
}

bool MeshToolsPlugin::writePieces(const FlatExport::Request& request, const QString& folder,
                                  const QString& projectName, const QString& folderProblem,
                                  const std::shared_ptr<QList<FlatExport::NotWritten>>& missed)
{
    if (!folderProblem.isEmpty()) {
        // Nothing can be written there: say so for every file at once.
        const QString reason = tr("The folder %1 could not be made: %2")
                                   .arg(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()), folderProblem);
        for (const FlatExport::Piece& piece : request.pieces)
            missed->append({piece.path + QStringLiteral(".stl"), reason});
        return false;
    }

    // What an earlier flat export wrote goes once this one has written its
    // files; nothing of any other export, and nothing when this one fails.
    auto record = std::make_shared<ExportRecord>(folder, projectName, QStringLiteral("flat"));

    // Filled by the task before it finishes; read once it has.
    auto recorded = std::make_shared<ExportRecord::Outcome>();
    auto succeeded = std::make_shared<bool>(false);
    QFuture<bool> future = QtConcurrent::run(
        QThreadPool::globalInstance(), [request, missed, record, recorded, succeeded](QPromise<bool>& promise) {
            bool ok = false;
            QStringList written;
            try {
                ok = FlatExport::run(request, promise, missed.get(), &written);
            } catch (const std::exception& e) {
                qWarning().noquote() << "Flat export failed:" << e.what();
                for (const FlatExport::Piece& piece : request.pieces)
                    missed->append({piece.path + QStringLiteral(".stl"),
                                    tr("The export failed: %1").arg(QString::fromLocal8Bit(e.what()))});
            }
            // Only the files the export named as written are its own. The
            // record reads them whole, so it is kept here, off the window.
            record->addWritten(written);
            *succeeded = ok && missed->isEmpty() && !promise.isCanceled();
            *recorded = record->finish(*succeeded);
            promise.addResult(ok);
        });
    if (host->progressCenter())
        host->progressCenter()->attachRow<bool>(QStringLiteral("mesh.flatten"), tr("Create Meshes"), future);
    // The export, the removal of the earlier one's files and the report of
    // what was not written all belong to this command: what arrives
    // meanwhile (a drop, an open, another command) is held until they are
    // done, never run between the files and their record. Its files are
    // written, so it is not cancelled halfway.
    panelry::WaitOptions exporting;
    exporting.text = tr("Writing the flat meshes\u2026");
    exporting.window = host->mainWindow();
    panelry::ForegroundWait::wait(future, exporting);
    future.waitForFinished();

    const ExportRecord::Outcome outcome = *recorded;
    if (!outcome.removed.isEmpty())
        qDebug() << "Removed the earlier flat export's" << outcome.removed;
    if (!outcome.kept.isEmpty() || !outcome.recordError.isEmpty())
        qWarning() << "Earlier flat export files kept:" << outcome.kept << outcome.recordError;
    return *succeeded;
}

void MeshToolsPlugin::showNotWritten(const QList<FlatExport::NotWritten>& missed)
{
    QMessageBox::warning(host ? host->mainWindow() : nullptr, tr("Flat Export Failed"),
                         tr("These files were not written:\n\n%1").arg(FlatExport::notWrittenText(missed)));
}
