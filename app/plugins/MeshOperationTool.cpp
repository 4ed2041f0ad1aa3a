/*
 * Runs two jobs: one cuts the height map into colour bands and meshes each, the other meshes the
 * height maps in the context when no meshes exist yet. runJob picks the job by key and runs it
 * through PluginTaskRunner; both leave a MeshBundle in the job's PipelineContext. Sizes, layer
 * heights and names come from m_host, without which both jobs fail. The split spreads its bands
 * over a pool of its own, while the finalizer meshes them one by one.
 */
#include "plugins/MeshOperationTool.h"

#include "plugins/BandMeshing.h"
#include "plugins/PluginTaskRunner.h"
#include <addin_base/SaveFileNames.h>
#include "plugins/SplitSession.h"

#include <addin_base/PipelineContext.h>
#include <panelry/ProgressCenter.h>
#include <tessel/MeshBuilder.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>

namespace {

const QString kSplitKey = QStringLiteral("mesh.split.color");
const QString kFinalizeKey = QStringLiteral("mesh.finalize.standard");

double paramDouble(const QJsonObject& params, const char* key)
{
    return params.value(QLatin1String(key)).toDouble(0.0);
}

// Bands are meshed on a pool of their own: the split itself may run on a
// global-pool thread (the plan runs in a pool task), and waiting there for
// work queued on that same pool would hang a pool of one or two threads.
QThreadPool* bandPool()
{
    // Made on first use and kept for the life of the process; initialising a function-local static
    // is thread-safe in C++, so two plans starting together get the same pool.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
        return p;
    }();
    return pool;
}

} // namespace

MeshOperationTool::MeshOperationTool(QObject* parent) : QObject(parent) {}

QString MeshOperationTool::name() const
{
    return tr("Mesh Operations");
}

QStringList MeshOperationTool::optionKeys() const
{
    return {kSplitKey};
}

IOptionsSession* MeshOperationTool::createOptionsSession(const QString& key, QObject* context, QObject* parent,
                                                         QObject* extra, const QJsonObject& saved)
{
    Q_UNUSED(context);
    Q_UNUSED(extra);
    Q_UNUSED(saved);
    // The finalizer has no session of its own: insertStandardFinalizer in the registry adds its
    // job. For any other key the null result makes collectSessions move on.
    if (key != kSplitKey)
        return nullptr;
    return new SplitSession(parent);
}

QStringList MeshOperationTool::jobKeys() const
{
    return {kSplitKey, kFinalizeKey};
}

CapabilityIO MeshOperationTool::ioFor(const QString& key) const
{
    CapabilityIO io;
    if (key == kSplitKey) {
        io.required = {QString::fromLatin1(Artifacts::kHeightmap)};
        io.produces = {{QString::fromLatin1(Artifacts::kMeshes)}, {QString::fromLatin1(Artifacts::kHeightmap)}};
    } else if (key == kFinalizeKey) {
        // One of the three is enough: finalizeStandard accepts meshes as they are, else takes the
        // dual height maps, else the height map.
        io.required = {QString::fromLatin1(Artifacts::kMeshes), QString::fromLatin1(Artifacts::kHeightmap),
                       QString::fromLatin1(Artifacts::kDualHeightMaps)};
        io.produces = {{QString::fromLatin1(Artifacts::kMeshes)}};
    }
    return io;
}

bool MeshOperationTool::runJob(const LooseJob& job, bool& changed, QString* error)
{
    changed = false;
    bool ok = false;
    if (job.key == kSplitKey) {
        const LooseJob copy = job;
        ok = PluginTaskRunner::run(m_host, kSplitKey, tr("Splitting Mesh"),
                                   [this, copy](QPromise<bool>& promise) { return splitMesh(copy, promise); });
        if (!ok && error)
            *error = QStringLiteral("Mesh Split Failed");
    } else if (job.key == kFinalizeKey) {
        const LooseJob copy = job;
        ok = PluginTaskRunner::run(m_host, kFinalizeKey, tr("Finalizing Meshes"),
                                   [this, copy](QPromise<bool>& promise) { return finalizeStandard(copy, promise); });
        if (!ok && error)
            *error = QStringLiteral("Standard finalizer failed");
    }
    return ok;
}

// Cuts the map at colour changes, meshes the bands in parallel batches and stores the bundle.
// Meshes reach the context only after every band succeeded, while the cut map is stored before
// meshing starts and stays there if a band fails.
bool MeshOperationTool::splitMesh(const LooseJob& job, QPromise<bool>& promise)
{
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!m_host || !context)
        return false;
    // The context's map goes before the host's current one, so a map put there by an earlier step
    // of the plan is the one that gets cut.
    std::shared_ptr<HeightMap> source = context->has(QString::fromLatin1(Artifacts::kHeightmap))
                                            ? context->heightmap()
                                            : m_host->currentHeightMap();
    if (!source)
        return false;
    // A copy: the cuts below must not change a map someone else holds.
    auto map = std::make_shared<HeightMap>(*source);
    const QJsonObject& params = job.params;
    map->setVerticalWallsEnabled(params.value(QLatin1String("vertical_walls")).toBool(true));

    const QString outputFile = params.value(QLatin1String("output_file")).toString();
    QString prefix;
    if (!outputFile.isEmpty()) {
        const QFileInfo info(outputFile);
        prefix = info.absolutePath() + QLatin1Char('/')
                 + SaveFileNames::safeNamePart(SaveFileNames::projectBaseName(outputFile));
    }
    if (!params.value(QLatin1String("split")).toBool(true)) {
        context->setHeightmap(map);
        return false;
    }
    const float x = float(paramDouble(params, "x_offset"));
    const float y = float(paramDouble(params, "y_offset"));
    BandMeshing::BorderSettings border;
    border.edges = BandMeshing::borderEdges(params.value(QLatin1String("border_edges")).toInt(-1));

    // Every colour change but the last is a cut, so there is one band per
    // entry (and one band for an empty list).
    const std::vector<int> swaps = m_host->swapLayers();
    // Swaps at 4, 9 and 15 give cuts at 4 and 9 and so three bands. Writing i + 1 < size instead
    // of i < size - 1 matters for an empty list, where the unsigned subtraction would wrap round.
    for (std::size_t i = 0; i + 1 < swaps.size(); ++i)
        map->split(swaps[i]);
    context->setHeightmap(map);
    // Each band is meshed straight from the map's levels: making every band
    // as a DualHeightMap first cost two grid-sized arrays a band.
    const std::size_t n = map->bandCount();
    if (n == 0 || map->width() == 0 || map->height() == 0) {
        qWarning().noquote() << "[MeshOperationTool] HeightMap produced no layers";
        return false;
    }
    const std::shared_ptr<const HeightMap> bands = map;

    const float detail = m_host->detailSizeMm();
    const float layer = m_host->layerHeightMm();
    const float firstLayer = m_host->firstLayerHeightMm();
    const MeshBuilder::Options options = MeshBuilder::saveOptions(firstLayer);
    const std::vector<QString> names = m_host->filamentNames(true);
    border.enabled = m_host->borderEnabled();
    border.widthMm = m_host->borderWidthMm();
    border.heightMm = m_host->borderHeightMm();

    // The band meshing reports on a row of its own; its bands are spread over
    // the band pool in batches the memory estimate allows.
    QPromise<bool> bandPromise;
    QFuture<bool> bandFuture = bandPromise.future();
    bandPromise.start();
    bandPromise.setProgressRange(0, int(n));
    // The row follows bandFuture, so bandPromise has to be finished on each way out below.
    if (ProgressCenter* progress = m_host->progressCenter())
        progress->attachRow(kSplitKey, tr("Splitting Tintara"), bandFuture);
    promise.setProgressRange(0, int(n));

    // One slot per band up front: each worker writes just its own index, so the vector needs no
    // lock and the order does not depend on which band ends first.
    std::vector<std::shared_ptr<libTessel::Mesh>> meshes(n);
    const std::size_t estimate = MeshBuilder::estimatePeakMemoryBytes(map->width(), map->height());
    // Bands meshed at once, so that their estimated peaks together stay within 2 GiB. An estimate
    // of 500000000 bytes gives 4, so 10 bands run as 4, 4 and 2; an estimate above the limit gives
    // 0, raised to 1 so the loop advances. An estimate of 0 puts all bands in one batch.
    const std::size_t batch = std::max<std::size_t>(1, estimate == 0 ? n : std::size_t(2147483648ull) / estimate);
    std::atomic<int> finished{0};
    std::atomic<bool> failed{false};
    const MeshBuilder::ReuseWorkMemory reuse; // every band has the map's size
    // A failure lets the running batch end and keeps the next from starting.
    for (std::size_t first = 0; first < n && !failed; first += batch) {
        std::vector<std::size_t> indices;
        for (std::size_t k = first; k < std::min(first + batch, n); ++k)
            indices.push_back(k);
        // Waits for the whole batch, which keeps the captured locals alive and the next batch from
        // adding its memory to this one.
        QtConcurrent::blockingMap(bandPool(), indices, [&](std::size_t k) {
            try {
                auto mesh = std::make_shared<libTessel::Mesh>();
                QString why;
                const BandMeshing::SliceRange slice = BandMeshing::borderSliceRange(border, layer, firstLayer, swaps, k, n);
                if (!BandMeshing::meshBandWithBorder(bands, int(k), x, y, detail, layer, options, border, slice,
                                                     *mesh, &why)) {
                    qWarning().noquote() << "[MeshOperationTool] band" << k << "failed:" << why;
                    failed = true;
                    return;
                }
                meshes[k] = mesh;
            } catch (...) {
                // An exception sets the same flag as a failed band; otherwise blockingMap would
                // pass it on to the calling thread and the code that finishes bandPromise would be
                // skipped.
                failed = true;
                return;
            }
            bandPromise.setProgressValue(++finished);
        });
    }
    if (failed) {
        bandPromise.addResult(false);
        bandPromise.finish();
        return false;
    }

    auto bundle = std::make_shared<MeshBundle>();
    for (std::size_t j = 0; j < n; ++j) {
        bundle->meshes.append(meshes[j]);
        // The index as text links a name to its mesh: key 0 names the first mesh, as prefix,
        // underscore and band name.
        bundle->meta.insert(QString::number(j),
                            prefix + QLatin1Char('_') + SaveFileNames::safeNamePart(SaveFileNames::bandName(names, j)));
        promise.setProgressValue(int(j + 1));
    }
    bundle->meta.insert(QStringLiteral("full_name"), !prefix.isEmpty());
    context->setMeshes(bundle);
    bandPromise.addResult(true);
    bandPromise.finish();
    return true;
}

bool MeshOperationTool::finalizeStandard(const LooseJob& job, QPromise<bool>& promise)
{
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!m_host || !context)
        return false;
    // Meshes already made by another step are kept, and the finalizer then succeeds without work;
    // an empty bundle does not count.
    if (context->has(QString::fromLatin1(Artifacts::kMeshes))) {
        const std::shared_ptr<MeshBundle> existing = context->meshes();
        if (existing && !existing->meshes.isEmpty())
            return true;
    }
    float detail = m_host->detailSizeMm();
    float layer = m_host->layerHeightMm();
    float firstLayer = m_host->firstLayerHeightMm();
    std::vector<DualHeightMap> bands;
    std::vector<QString> names;
    const std::shared_ptr<DHMBundle> dhm =
        context->has(QString::fromLatin1(Artifacts::kDualHeightMaps)) ? context->dhmBundle() : nullptr;
    if (dhm) {
        bands = dhm->dhms;
        names = resolveLayerNames(dhm->names, bands.size());
        // A size of zero or less in the bundle leaves the host's value in force.
        if (dhm->detailSizeMm > 0.0f)
            detail = dhm->detailSizeMm;
        if (dhm->layerHeightMm > 0.0f)
            layer = dhm->layerHeightMm;
        if (dhm->firstLayerHeightMm > 0.0f)
            firstLayer = dhm->firstLayerHeightMm;
    } else {
        const std::shared_ptr<HeightMap> map = context->heightmap();
        if (!map)
            return false;
        bands = map->getAllDualHeightMaps();
        names = resolveLayerNames({}, bands.size());
    }
    if (bands.empty())
        return false;
    const float x = float(paramDouble(job.params, "x_offset"));
    const float y = float(paramDouble(job.params, "y_offset"));
    const MeshBuilder::Options options = MeshBuilder::saveOptions(firstLayer);
    promise.setProgressRange(0, int(bands.size()));
    std::vector<std::shared_ptr<libTessel::Mesh>> meshes;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        auto mesh = std::make_shared<libTessel::Mesh>();
        QString why;
        if (!MeshBuilder(bands[i], x, y, detail, detail, layer, options).generate(*mesh, &why)) {
            qWarning().noquote() << "[MeshOperationTool] band" << i << "failed:" << why;
            return false;
        }
        meshes.push_back(mesh);
        promise.setProgressValue(int(i + 1));
    }
    context->setMeshes(makeMeshBundle(meshes, names));
    return true;
}

// Returns exactly n names, none of them empty; each index falls back on its own. With n = 3, an
// empty given name followed by Red, and the single host name White, the result is White, Red and
// Layer_2, the last resort counting from zero.
std::vector<QString> MeshOperationTool::resolveLayerNames(const std::vector<QString>& given, std::size_t n) const
{
    std::vector<QString> names(n);
    const std::vector<QString> hostNames = m_host ? m_host->filamentNames(false) : std::vector<QString>{};
    for (std::size_t i = 0; i < n; ++i) {
        if (i < given.size() && !given[i].isEmpty())
            names[i] = given[i];
        else if (i < hostNames.size() && !hostNames[i].isEmpty())
            names[i] = hostNames[i];
        else
            names[i] = QStringLiteral("Layer_%1").arg(i);
    }
    return names;
}

std::shared_ptr<MeshBundle> MeshOperationTool::makeMeshBundle(
    const std::vector<std::shared_ptr<libTessel::Mesh>>& meshes, const std::vector<QString>& names)
{
    auto bundle = std::make_shared<MeshBundle>();
    bundle->meta.insert(QStringLiteral("full_name"), false);
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        // Null and empty meshes are left out, so positions close up while names stay with their
        // band. If the middle one of three is empty, key 1 gets the name of band 2. Inserting the
        // name before the append makes size() the index the mesh is about to take.
        if (!meshes[i] || meshes[i]->isEmpty())
            continue;
        bundle->meta.insert(QString::number(bundle->meshes.size()),
                            QLatin1Char('_') + SaveFileNames::safeNamePart(SaveFileNames::bandName(names, i)));
        bundle->meshes.append(meshes[i]);
    }
    return bundle;
}
