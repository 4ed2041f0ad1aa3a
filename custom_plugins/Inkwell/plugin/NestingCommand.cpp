// The "Inkwell" menu command: the nesting dialog over the current model and
// the export of the nested pieces it is accepted with.
#include "InkwellPlugin.h"

#include "HostFilaments.h"
#include "InkwellDialog.h"
#include "InkwellState.h"
#include "NestBlendRows.h"
#include "NestedExport.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>
#include <docshelf/ExportRecord.h>
#include <panelry/ProgressCenter.h>
#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <set>

namespace {

// Why the export's steps cannot run on the nested pieces of `nests`.
QString planRefusal(PluginHostInterface* host, const QList<IOptionsSession*>& active,
                    const QList<IOptionsSession*>& offered, const std::vector<NestingPoint>& nests)
{
    if (!host)
        return {};
    QStringList available{QString::fromLatin1(Artifacts::kHeightmap), QString::fromLatin1(Artifacts::kMeshes)};
    QHash<QString, QString> missing;
    if (nests.empty())
        missing.insert(QString::fromLatin1(Artifacts::kDualHeightMaps),
                       InkwellPlugin::tr("Inkwell makes them only from nests, and no nest is chosen in the layer "
                                         "stack."));
    else
        available << QString::fromLatin1(Artifacts::kDualHeightMaps);
    return host->planRefusal(active, offered, available, missing);
}

} // namespace

void InkwellPlugin::showNestingDialog()
{
    // The export waits while the event loop turns: a second trigger then
    // must not start another run over the same state.
    if (m_commandRunning || !m_host)
        return;
    m_commandRunning = true;
    const auto running = qScopeGuard([this] { m_commandRunning = false; });

    if (!m_host->isMeshReady()) {
        m_host->logMessage(tr("InkwellPlugin: No mesh ready."));
        return;
    }
    const bool stateExisted = m_viewerState != nullptr;
    if (!stateExisted)
        m_viewerState = new InkwellState(this);
    const HostFilaments stack = loadViewerState(stateExisted);
    InkwellState* state = m_viewerState;

    const std::vector<NestingPoint> detected = state->detectNestingPoints();
    state->setDetectedNests(detected);
    const std::vector<NestingPoint> initial =
        state->hasUserSelection() ? state->selectedNests() : state->autoSuggest();

    auto* dialog = new InkwellDialog(state, m_host->mainWindow());
    dialog->setFilamentStack(stack.names, stack.colors);
    dialog->setNestingPoints(detected, initial);

    auto colorBuffer = std::make_shared<std::vector<float>>();
    if (m_privateHost) {
        dialog->glWidget()->setBlendingParams(m_host->layerHeightMm(), m_host->firstLayerHeightMm(),
                                              m_host->minDepthMm(), 0.0f);
        PrivateHostInterface* privateHost = m_privateHost;
        PluginHostInterface* host = m_host;
        connect(state, &InkwellState::buildFinished, dialog, [privateHost, host, state, dialog, colorBuffer] {
            NestBlendRows::build(privateHost, host, *state, dialog->activeNests(), dialog->glWidget(), colorBuffer);
        });
    }

    SessionQuery policy;
    policy.excludeProvider = QStringLiteral("InkwellPlugin");
    const QList<IOptionsSession*> offered =
        m_host->optionSessions({QStringLiteral("output.*"), QStringLiteral("mesh.flatten"),
                                QStringLiteral("mesh.flatfill")},
                               dialog, dialog, nullptr, m_sessionSettings, policy);
    // The host judges the ticked steps as it judges an advanced save's: the
    // export's context starts with the nested pieces, and with their layer
    // maps only when there are nests.
    PluginHostInterface* host = m_host;
    dialog->setPlanCheck([host, offered](const QList<IOptionsSession*>& active, const std::vector<NestingPoint>& nests) {
        return planRefusal(host, active, offered, nests);
    });
    dialog->setSessions(offered);

    state->rebuildMeshesAsync(initial);
    const QPointer<InkwellDialog> guard(dialog);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (!guard) {
        // Gone with its parent window (the program is closing).
        state->releaseHeavyData();
        return;
    }

    state->setSelectedNests(dialog->activeNests());
    state->setHasUserSelection(true);
    const QList<IOptionsSession*> sessions = dialog->sessionPanel()->activeSessions();
    m_sessionSettings = QJsonObject();
    for (IOptionsSession* session : sessions) {
        const QJsonObject settings = session->toJson();
        for (auto it = settings.begin(); it != settings.end(); ++it)
            m_sessionSettings.insert(it.key(), it.value());
    }

    ExportOutcome outcome;
    if (accepted)
        outcome = exportNested(dialog, sessions);
    delete dialog;
    state->releaseHeavyData();
    if (!outcome.ok) {
        QMessageBox::warning(m_host->mainWindow(), tr("Inkwell"),
                             tr("The nested pieces were not exported.\n\n%1").arg(outcome.reason));
    }
}

HostFilaments InkwellPlugin::loadViewerState(bool stateExisted)
{
    InkwellState* state = m_viewerState;
    state->setHeightMapData(m_host->currentHeightMap());
    state->setRawHeights(m_host->currentLayerLevels());
    state->setSwapHeights(m_host->swapLayers());
    state->setLayerHeightMm(m_host->layerHeightMm());
    state->setFirstLayerHeightMm(m_host->firstLayerHeightMm());
    state->setDetailSizeMm(m_host->detailSizeMm());
    state->setBorderEnabled(m_host->borderEnabled());
    state->setBorderWidth(m_host->borderWidthMm());
    state->setBorderDepth(m_host->borderHeightMm());
    state->setFrontLit(m_host->reverseLitho());

    const HostFilaments stack = HostFilaments::read(m_host);
    // A stored choice of nests only holds for the filament stack it was made on.
    if (stateExisted && state->hasUserSelection() && state->filamentNames() != stack.names)
        state->setHasUserSelection(false);
    state->setFilamentColors(stack.colors);
    state->setFilamentNames(stack.names);
    state->setFilamentUuids(stack.uuids);
    return stack;
}

InkwellPlugin::ExportOutcome InkwellPlugin::exportNested(InkwellDialog* dialog,
                                                          const QList<IOptionsSession*>& sessions)
{
    InkwellState* state = m_viewerState;
    auto context = std::make_shared<PipelineContext>();
    const std::vector<NestingPoint> nests = dialog->activeNests();

    // Nothing is saved or written for steps that cannot run.
    if (const QString refused = planRefusal(m_host, sessions, dialog->sessionPanel()->sessions(), nests);
        !refused.isEmpty()) {
        ExportOutcome outcome;
        outcome.ok = false;
        outcome.reason = refused;
        return outcome;
    }

    QString folder = m_host->projectDirectory();
    QString projectName = SaveFileNames::projectBaseName(m_host->projectName());
    for (IOptionsSession* session : sessions) {
        if (!session->key().startsWith(QLatin1String("output")))
            continue;
        const QObject* sessionState = session->state();
        if (!sessionState)
            continue;
        projectName = sessionState->property("projectName").toString();
        folder = SaveFileNames::projectFolder(sessionState->property("outputFolder").toString(), projectName,
                                              sessionState->property("saveProjectInFolder").toBool());
    }

    ExportOutcome outcome;
    if (folder.trimmed().isEmpty() || projectName.trimmed().isEmpty()) {
        outcome.ok = false;
        outcome.reason = tr("No output folder or project name is set.");
        return outcome;
    }
    const QFileInfo folderInfo(folder);
    if (folderInfo.exists()) {
        if (!folderInfo.isDir()) {
            outcome.ok = false;
            outcome.reason = tr("The output folder %1 is a file, not a folder.").arg(folder);
            return outcome;
        }
    } else if (!QDir().mkpath(folder)) {
        outcome.ok = false;
        outcome.reason = tr("The output folder %1 could not be created.").arg(folder);
        return outcome;
    }

    // The pieces are built first, so that the instructions saved with the
    // project describe what is exported (the preview may be older than the
    // nests the dialog was accepted with).
    auto data = std::make_shared<InkwellState::ExportResult>();
    auto failure = std::make_shared<QString>();
    QFuture<bool> build = QtConcurrent::run(
        QThreadPool::globalInstance(), [state, nests, data, failure](QPromise<bool>& promise) {
            try {
                *data = state->buildExportData(nests);
                promise.addResult(true);
            } catch (const std::exception& e) {
                *failure = tr("The nested pieces could not be built: %1").arg(QString::fromLocal8Bit(e.what()));
                promise.addResult(false);
            }
        });
    if (ProgressCenter* progress = m_host->progressCenter())
        progress->attachRow(QStringLiteral("mesh.nest"), tr("Exporting Inkwell"), build);
    if (!ProgressCenter::waitGuiSafe(build, tr("Exporting Inkwell"))) {
        outcome.ok = false;
        outcome.reason = failure->isEmpty() ? tr("The export was cancelled.") : *failure;
        return outcome;
    }

    // Later steps name their files after the project, as a save does.
    const QString projectFile =
        folder + QLatin1Char('/') + SaveFileNames::safeNamePart(projectName) + QStringLiteral(".tnt");
    QString planError;
    const QList<LooseJob> plan =
        m_host->planJobsWithOverrides(sessions, context.get(), QStringLiteral("InkwellPlugin"),
                                      QJsonObject{{QStringLiteral("output_file"), projectFile}}, {}, &planError);

    state->clearMeshes();
    state->clearLastResult();

    // What an earlier nested export wrote goes once this one has written
    // its files; nothing of any other export, and nothing when this one fails.
    auto record = std::make_shared<ExportRecord>(folder, projectName, QStringLiteral("nested"));
    NestedExportJob job;
    job.host = m_host;
    job.data = data;
    job.folder = folder;
    job.projectName = projectName;
    job.context = context;
    job.plan = plan;
    // Filled by the task before it finishes; read once it has.
    auto recordedOutcome = std::make_shared<ExportRecord::Outcome>();
    // The height of the pieces written, measured here: a pass over every
    // vertex of every piece.
    auto writtenHeight = std::make_shared<float>(-1.0f);
    QFuture<bool> future = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [job, failure, record, recordedOutcome, writtenHeight](QPromise<bool>& promise) {
            QStringList written;
            const bool ok = NestedExport::run(job, promise, failure.get(), &written);
            if (ok)
                *writtenHeight = NestedExport::writtenHeightMm(job);
            // Only the files the export named as written are its own. The
            // record reads them whole, so it is kept here, off the window.
            record->addWritten(written);
            *recordedOutcome = record->finish(ok && !promise.isCanceled());
            if (!promise.isCanceled())
                promise.addResult(ok);
        });
    if (ProgressCenter* progress = m_host->progressCenter())
        progress->attachRow(QStringLiteral("mesh.nest"), tr("Exporting Inkwell"), future);
    const bool ok = ProgressCenter::waitGuiSafe(future, tr("Exporting Inkwell"));
    const ExportRecord::Outcome recorded = *recordedOutcome;
    if (!recorded.removed.isEmpty())
        qDebug() << "InkwellPlugin: removed the earlier export's" << recorded.removed;
    if (!recorded.kept.isEmpty() || !recorded.recordError.isEmpty())
        qWarning() << "InkwellPlugin: earlier export files kept:" << recorded.kept << recorded.recordError;
    // Printing instructions, saved with the project once the pieces are
    // written: the heights they give are those of the files, which the
    // plan's steps (flattening, filling) may have changed.
    float tallest = data->tallestPieceMm;
    const float writtenMm = ok ? *writtenHeight : -1.0f;
    if (writtenMm >= 0.0f)
        tallest = writtenMm;
    std::set<int> pieceIndices;
    for (const NestPiece& piece : data->pieces)
        pieceIndices.insert(piece.pieceIndex);
    QString text = tr("Inkwell Printing Instructions:");
    text += tr("\n\tThis model has been split into %1 nested pieces.").arg(int(pieceIndices.size()));
    text += tr("\n\tEach piece is split by color for color-by-object printing.");
    text += tr("\n\tOriginal height: %1 mm").arg(QString::number(data->originalHeightMm, 'f', 2));
    text += tr("\n\tTallest piece: %1 mm").arg(QString::number(tallest, 'f', 2));
    text += tr("\n\tHeight saved: %1 mm").arg(QString::number(data->originalHeightMm - tallest, 'f', 2));
    for (const NestingPoint& nest : nests) {
        text += tr("\n\tNest at %1 (layer %2 → layer %3)")
                    .arg(nest.sharedColorName)
                    .arg(nest.upperLayerIndex)
                    .arg(nest.lowerLayerIndex);
    }
    text += QLatin1Char('\n');

    QJsonObject instructions;
    instructions.insert(QStringLiteral("nesting_info"), text);
    // The project's own thickness is the relief's; flattened or filled, the
    // pieces written are another height.
    if (writtenMm >= 0.0f && NestedExport::planReshapesPieces(job))
        instructions.insert(QStringLiteral("thickness_info"),
                            tr(" The Actual Thickness is %1mm: the height of the pieces as written\n\n")
                                .arg(QString::number(double(writtenMm), 'g', 6)));
    instructions.insert(
        QStringLiteral("swap_instructions"),
        tr("Swap Instructions:\n\tYou do not set Layer Swaps in the slicer. Instead each color is a separate STL "
           "file.\n\tThe file is named with the piece (Base or Nest) and filament color.\n\tLoad all STLs for one "
           "piece at once — your slicer will ask if it is a Multi-part model. Select yes.\n\tAssign filaments by "
           "color name in the slicer's Object view.\n\tPrint each piece separately, then nest them together.\n"));
    for (IOptionsSession* session : sessions) {
        const QJsonObject described = session->describe();
        for (auto it = described.begin(); it != described.end(); ++it) {
            if (instructions.contains(it.key())) {
                instructions.insert(it.key(), instructions.value(it.key()).toString() + QLatin1Char('\n')
                                                  + it.value().toString());
            } else {
                instructions.insert(it.key(), it.value());
            }
        }
    }
    m_host->saveProject(projectFile, instructions);


    if (!ok) {
        outcome.ok = false;
        outcome.reason = failure->isEmpty() ? tr("The export was cancelled.") : *failure;
    }
    return outcome;
}
