// "mesh.flatten" without dual height maps: the viewer state builds the flat
// meshes from the height map and the job exports them into the context.
#include "MeshNames.h"
#include "FlatExport.h"
#include "PlanisherJobs.h"
#include "PlanisherOptions.h"
#include "PlanisherState.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <addin_base/PoolThreadLoan.h>
#include <addin_base/SaveFileNames.h>
#include <panelry/ProgressCenter.h>
#include <tessel/Mesh.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

namespace {

// Autosave stays off while the job runs and comes back on at every exit,
// when it was on before.
class AutosavePause
{
public:
    explicit AutosavePause(PluginHostInterface* host) : m_host(host), m_wasOn(!host->autosaveDisabled())
    {
        if (m_wasOn)
            m_host->setAutosaveDisabled(true);
    }
    ~AutosavePause()
    {
        if (m_wasOn)
            m_host->setAutosaveDisabled(false);
    }
    AutosavePause(const AutosavePause&) = delete;
    AutosavePause& operator=(const AutosavePause&) = delete;

private:
    PluginHostInterface* m_host;
    bool m_wasOn;
};

} // namespace

bool flattenMesh(PluginHostInterface* host, QObject* stateParent, std::optional<quint64> meshId, const LooseJob& job,
                 QPromise<bool>* promise)
{
    // The viewer state is made on this thread and gets the build's results
    // here once the build has ended: the job never waits for the GUI thread,
    // which may itself be waiting for the plan. The state is the job's own
    // and dies with it.
    Q_UNUSED(stateParent);
    if (!host)
        return false;
    const AutosavePause autosave(host);
    // Without an id the job works on the host's current mesh.
    if (meshId && *meshId != host->currentMeshId())
        return false;
    const FlattenOpts opts = parseFlattenOpts(job.params);
    if (opts.outputFile.isEmpty())
        return false;

    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!context) {
        qWarning() << "Flatten: no pipeline context to write the meshes into";
        return false;
    }
    const QFileInfo output(opts.outputFile);
    const QString folder = output.absolutePath();
    const QString base = SaveFileNames::projectBaseName(opts.outputFile).trimmed();
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "Flatten: cannot create the output folder" << folder;
        return false;
    }

    std::shared_ptr<HeightMap> heightMap;
    if (context->has(QString::fromLatin1(Artifacts::kHeightmap)))
        heightMap = context->heightmap();
    if (!heightMap)
        heightMap = host->currentHeightMap();
    if (!heightMap) {
        qWarning() << "Flatten: no height map";
        return false;
    }

    const float layerMm = host->layerHeightMm();
    const float firstLayerMm = host->firstLayerHeightMm();
    const float detailMm = host->detailSizeMm();
    const std::vector<int> swaps = host->swapLayers();
    // Repeated filaments come numbered, so their meshes get files of their own.
    const std::vector<QString> names = host->filamentNames(true);

    PlanisherState state;
    // One build, started below; setters must not schedule another.
    state.setAutoRebuild(false);
    state.setFlattenMesh(true);
    state.setVerticalWalls(opts.verticalWalls);
    const int globalMaxLevel = context->property("globalMaxLevel").toInt();
    if (globalMaxLevel > 0)
        state.setMaxLevelOverride(globalMaxLevel);
    state.setHeightMapData(heightMap);
    state.setLayerHeightMm(layerMm);
    state.setDetailSizeMm(detailMm);
    state.setSwapHeights(swaps);
    state.setFilamentNames(names);
    state.setFirstLayers(1);
    state.setFirstLayerHeightMm(firstLayerMm);
    state.setDoubleSided(opts.doubleSided);
    state.setFaceDownEnabled(opts.faceDown);
    state.setOffsetXMm(float(opts.xOffset));
    state.setOffsetYMm(float(opts.yOffset));
    state.setBorder(PlanisherLevels::Border::of(host, job.params));

    bool started = false;
    QObject::connect(&state, &PlanisherState::buildStarted, [&started] { started = true; });
    state.rebuildMeshesAsync();
    QFuture<void> build = state.currentBuildFuture();
    if (!started) {
        qWarning() << "Flatten: the mesh build did not start";
        return false;
    }
    if (ProgressCenter* progress = host->progressCenter())
        progress->trackFuture<void>(QStringLiteral("mesh.flatten"),
                                    QCoreApplication::translate("MeshToolsPlugin", "Creating Flat Meshes"), build);

    // Wait for the build, then deliver its results, which it posts to the
    // state on this thread. The build never waits for this thread's events,
    // so a plain wait is enough. It runs on the global pool: while a pool
    // thread only waits here, it gives its place to the build, so a pool
    // of one thread still has room for it.
    {
        const PoolThreadLoan loan;
        build.waitForFinished();
    }
    QCoreApplication::sendPostedEvents();
    if (build.isCanceled()) {
        qWarning() << "Flatten: the mesh build failed";
        return false;
    }

    // Export, once, from what the build left in the state.
    qDebug() << "buildFinished in flattenMesh";
    const QList<MeshViewerState::Entry> entries = state.entries();
    const bool faceDown = state.flattenMesh() && state.faceDownEnabled();
    const QList<std::shared_ptr<libTessel::Mesh>> turned = faceDown ? state.buildExportMeshes()
                                                                    : QList<std::shared_ptr<libTessel::Mesh>>();
    if (promise)
        promise->setProgressRange(0, int(entries.size()));
    auto bundle = std::make_shared<MeshBundle>();
    bundle->meta.insert(QStringLiteral("full_name"), true);
    MeshNames taken;
    // The pieces as the printing guide measures them.
    QList<FlatExport::Piece> measured;
    int turnedIndex = 0;
    const bool withCap = state.printsCap();
    for (int i = 0; i < entries.size(); ++i) {
        const MeshViewerState::Entry& entry = entries[i];
        // The turned copies exist only for entries that have a mesh.
        std::shared_ptr<libTessel::Mesh> mesh = entry.mesh;
        if (entry.mesh && faceDown)
            mesh = turned.value(turnedIndex++);
        // Face up, the cap would lie over the visible fronts.
        if (entry.isCap && !withCap)
            mesh.reset();
        if (mesh && !mesh->isEmpty()) {
            const QString name = folder + QLatin1Char('/') + base + QLatin1Char('_')
                                 + SaveFileNames::safeNamePart(entry.name);
            bundle->meta.insert(QString::number(bundle->meshes.size()), taken.claim(name));
            bundle->meshes.append(mesh);
            measured.append({mesh, name,
                             entry.isCap                 ? FlatExport::Piece::Kind::Cap
                             : state.isBackEntry(entry) ? FlatExport::Piece::Kind::Back
                                                         : FlatExport::Piece::Kind::Layer});
        }
        if (promise)
            promise->setProgressValue(i + 1);
    }
    if (bundle->meshes.isEmpty()) {
        qWarning() << "Flatten: the build gave no meshes";
        return false;
    }
    context->setHeightmap(state.heightMapData());
    context->setMeshes(bundle);
    // The guide saved with the files gives their thickness, and where their
    // solid floor lies now that they are flattened (and maybe turned).
    context->addGuideSections(
        {{QStringLiteral("thickness_info"), FlatExport::thicknessInfo(measured, double(host->minDepthMm()), faceDown)}});
    return true;
}
