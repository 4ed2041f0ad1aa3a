// The "Inkwell" menu command: the nesting dialog over the current model and
// the export of the nested pieces it is accepted with.
#include "InkwellPlugin.h"

#include "HostFilaments.h"
#include "InkwellDialog.h"
#include "InkwellState.h"
#include "NestBlendRows.h"
#include "NestedExport.h"
#include "NestingGuide.h"

#include <addin_base/GuideSections.h>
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
    if (!outcome.ok && !outcome.reason.isEmpty()) {
        QMessageBox::warning(m_host->mainWindow(), tr("Inkwell"),
                             (outcome.partial ? tr("The export of the nested pieces did not finish.\n\n%1")
                                              : tr("The nested pieces were not exported.\n\n%1"))
                                 .arg(outcome.reason));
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

    // The project and its guide are saved once the whole export is written;
    // the save's questions are asked before anything is.
    bool exportRan = false;
    const bool saved = m_host->saveProjectWithExport(projectFile, [&](QJsonObject& guide) {
        exportRan = true;
        return writeNested(data, nests, sessions, folder, projectName, context, plan, guide, outcome);
    });
    if (!exportRan) {
        // The user cancelled the save's question: nothing was written.
        outcome.ok = false;
        outcome.reason.clear();
    } else if (outcome.ok && !saved) {
        // The pieces are written; the window has said why the project is not.
        outcome.ok = false;
        outcome.reason.clear();
    }
    return outcome;
}

bool InkwellPlugin::writeNested(const std::shared_ptr<InkwellState::ExportResult>& data,
                                const std::vector<NestingPoint>& nests, const QList<IOptionsSession*>& sessions,
                                const QString& folder, const QString& projectName,
                                const std::shared_ptr<PipelineContext>& context, const QList<LooseJob>& plan,
                                QJsonObject& guide, ExportOutcome& outcome)
{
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
    auto failure = std::make_shared<QString>();
    auto written = std::make_shared<QStringList>();
    auto cancelled = std::make_shared<bool>(false);
    auto recordedOutcome = std::make_shared<ExportRecord::Outcome>();
    // The height of the pieces written, measured here: a pass over every
    // vertex of every piece.
    auto writtenHeight = std::make_shared<float>(-1.0f);
    QFuture<bool> future = QtConcurrent::run(
        QThreadPool::globalInstance(),
        [job, failure, written, cancelled, record, recordedOutcome, writtenHeight](QPromise<bool>& promise) {
            const bool ok = NestedExport::run(job, promise, failure.get(), written.get());
            *cancelled = promise.isCanceled();
            if (ok && !*cancelled)
                *writtenHeight = NestedExport::writtenHeightMm(job);
            // Only the files the export named as written are its own. The
            // record reads them whole, so it is kept here, off the window.
            record->addWritten(*written);
            *recordedOutcome = record->finish(ok && !*cancelled);
            if (!*cancelled)
                promise.addResult(ok);
        });
    if (ProgressCenter* progress = m_host->progressCenter())
        progress->attachRow(QStringLiteral("mesh.nest"), tr("Exporting Inkwell"), future);
    const bool ok = ProgressCenter::waitGuiSafe(future, tr("Exporting Inkwell")) && !*cancelled;
    const ExportRecord::Outcome recorded = *recordedOutcome;
    if (!recorded.removed.isEmpty())
        qDebug() << "InkwellPlugin: removed the earlier export's" << recorded.removed;
    if (!recorded.kept.isEmpty() || !recorded.recordError.isEmpty())
        qWarning() << "InkwellPlugin: earlier export files kept:" << recorded.kept << recorded.recordError;

    if (!ok) {
        // Stopped before its next piece: the user learns which pieces are in
        // the folder now, and that the project was not saved with them.
        QStringList names;
        for (const QString& path : std::as_const(*written))
            names << QFileInfo(path).fileName();
        names.sort();
        outcome.ok = false;
        outcome.partial = !names.isEmpty();
        const QString why = *cancelled || failure->isEmpty() ? tr("The export was cancelled.") : *failure;
        outcome.reason = names.isEmpty()
                             ? tr("%1\n\nNo piece was written, and the project was not saved.").arg(why)
                             : tr("%1\n\nThese pieces were written before it stopped:\n\t%2\n\nThe other pieces "
                                  "were not written, and the project was not saved.")
                                   .arg(why, names.join(QStringLiteral("\n\t")));
        return false;
    }

    // Printing instructions, saved with the project now that the pieces are
    // written: the heights they give are those of the files, which the
    // plan's steps (flattening, filling) may have changed.
    const float writtenMm = *writtenHeight;
    NestingGuide::Facts facts;
    facts.pieceCount = NestingGuide::pieceCount(data->pieces);
    facts.nests = nests;
    facts.originalHeightMm = data->originalHeightMm;
    facts.tallestPieceMm = writtenMm >= 0.0f ? writtenMm : data->tallestPieceMm;
    guide = QJsonObject();
    guide.insert(QStringLiteral("nesting_info"), NestingGuide::printingInstructions(facts));
    // The project's own thickness is the whole relief's; the pieces printed
    // apart are lower, and flattened or filled another height again. A step
    // that restacked them says where their floor lies now.
    const QJsonObject madeByPlan = context->guideSections();
    if (madeByPlan.contains(QStringLiteral("thickness_info")))
        guide.insert(QStringLiteral("thickness_info"), madeByPlan.value(QStringLiteral("thickness_info")));
    else if (writtenMm >= 0.0f)
        guide.insert(QStringLiteral("thickness_info"),
                     tr(" The Actual Thickness is %1mm: the height of the pieces as written\n\n")
                         .arg(QString::number(double(writtenMm), 'g', 6)));
    guide.insert(QStringLiteral("swap_instructions"), NestingGuide::swapInstructions());
    for (IOptionsSession* session : sessions)
        GuideSections::merge(guide, session->describe());
    return true;
}
