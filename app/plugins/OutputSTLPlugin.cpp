/*
 * Runs the STL step of a save in one of two ways, depending on what the pipeline context holds. A
 * mesh bundle is written as it stands, several files at once; otherwise the height map is turned
 * into one mesh per band, and a band's file is written while the next band is meshed. runJob wraps
 * exportMeshes in a task with progress, and the job's params take precedence over the host's
 * project name and folder. Both ways note finished files on the context.
 */
#include "plugins/OutputSTLPlugin.h"

#include "plugins/BandMeshing.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/PluginTaskRunner.h"
#include <addin_base/SaveFileNames.h>

#include <addin_base/PipelineContext.h>
#include <tessel/MeshBuilder.h>
#include <tessel/StlWriter.h>

#include <QDebug>
#include <QFileInfo>
#include <QJsonObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <atomic>
#include <vector>

namespace {

const QString kStlKey = QStringLiteral("output.stl");

// Writes one mesh, raised by zOffset when it is not 0.
bool writeMesh(const QString& path, const libTessel::Mesh& mesh, float zOffset)
{
    // With an offset of 0 the mesh's own vertices go to the writer; otherwise getOffsetVertices
    // supplies raised ones and the mesh itself is left alone. A failure is logged here, so callers
    // only pass the result on.
    QString why;
    const bool ok = zOffset != 0.0f
                        ? tryWriteBinarySTL(path, mesh.getOffsetVertices(0.0f, 0.0f, zOffset), mesh.indices, &why)
                        : tryWriteBinarySTL(path, mesh.vertices, mesh.indices, &why);
    if (!ok)
        qWarning().noquote() << "[OutputSTLPlugin]" << why;
    return ok;
}

// Band files are written a few at a time: each ends waiting for the disk
// (a file replaces the old one only once it is complete), and those waits
// overlap. A pool of its own, as this job itself runs on the global pool.
QThreadPool* writerPool()
{
    // Created on first use, which C++ makes happen once even if several threads arrive together,
    // and kept until the program ends.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(3);
        return p;
    }();
    return pool;
}

} // namespace

OutputSTLPlugin::OutputSTLPlugin(QObject* parent) : QObject(parent) {}

QString OutputSTLPlugin::name() const
{
    return QStringLiteral("Binary STL Writer");
}

QStringList OutputSTLPlugin::optionKeys() const
{
    return {kStlKey};
}

IOptionsSession* OutputSTLPlugin::createOptionsSession(const QString& key, QObject* context, QObject* parent,
                                                       QObject* extra, const QJsonObject& saved)
{
    Q_UNUSED(context);
    Q_UNUSED(extra);
    if (key != kStlKey)
        return nullptr;
    auto* session = new OutputSTLSession(parent);
    OutputSTLState* state = session->stlState();
    if (m_host) {
        const QString project = m_host->projectName();
        // Name and folder go in before save_in_folder is applied below, because
        // setSaveProjectInFolder works out the new folder from both.
        state->setProjectName(project.isEmpty() ? QString() : SaveFileNames::projectBaseName(project));
        state->setOutputFolder(m_host->projectDirectory());
    }
    if (saved.contains(QLatin1String("save_in_folder")))
        state->setSaveProjectInFolder(saved.value(QLatin1String("save_in_folder")).toBool(false));
    return session;
}

QStringList OutputSTLPlugin::jobKeys() const
{
    return {kStlKey};
}

CapabilityIO OutputSTLPlugin::ioFor(const QString& key) const
{
    CapabilityIO io;
    if (key == kStlKey)
        io.required = {QString::fromLatin1(Artifacts::kMeshes), QString::fromLatin1(Artifacts::kHeightmap)};
    return io;
}

bool OutputSTLPlugin::runJob(const LooseJob& job, bool& changed, QString* error)
{
    changed = true;
    if (job.key != kStlKey)
        return false;
    // The task captures its own copy of the job, so it does not depend on the caller's reference.
    const LooseJob copy = job;
    const bool ok = PluginTaskRunner::run(m_host, kStlKey, tr("Write STL Files"),
                                          [this, copy](QPromise<bool>& promise) { return exportMeshes(copy, promise); });
    if (!ok && error)
        *error = QStringLiteral("STL Export failed");
    return ok;
}

bool OutputSTLPlugin::exportMeshes(const LooseJob& job, QPromise<bool>& promise)
{
    auto* context = qobject_cast<PipelineContext*>(job.context);
    // An input counts only when the context lists it and its pointer is set. Meshes win when both
    // inputs are there; a null or foreign context object leaves both false.
    const bool hasMeshes = context && context->has(QString::fromLatin1(Artifacts::kMeshes)) && context->meshes();
    const bool hasMap = context && context->has(QString::fromLatin1(Artifacts::kHeightmap)) && context->heightmap();
    if (!hasMeshes && !hasMap) {
        qWarning().noquote() << "[OutputSTLPlugin] No meshes to export";
        promise.setProgressRange(0, 1);
        promise.setProgressValue(1);
        return false;
    }
    const QJsonObject& params = job.params;
    // A param that is present wins even when its text is empty. The host is the fallback, and
    // without a host the text is empty.
    const QString outputFolder = params.contains(QLatin1String("output_folder"))
                                     ? params.value(QLatin1String("output_folder")).toString()
                                     : (m_host ? m_host->projectDirectory() : QString());
    const QString projectName = params.contains(QLatin1String("project_name"))
                                    ? params.value(QLatin1String("project_name")).toString()
                                    : (m_host ? m_host->projectName() : QString());
    const float zOffset = float(params.value(QLatin1String("zOffset")).toDouble(0.0));

    if (hasMeshes) {
        const std::shared_ptr<MeshBundle> bundle = context->meshes();
        const bool fullName = bundle->meta.value(QStringLiteral("full_name")).toBool();
        promise.setProgressRange(0, int(bundle->meshes.size()));
        qDebug().noquote() << "[OutputSTL] Writing" << bundle->meshes.size() << "meshes, full_name=" << fullName
                           << "outputFolder=" << outputFolder << "projectName=" << projectName;
        struct Target
        {
            qsizetype index;
            QString path;
            std::shared_ptr<libTessel::Mesh> mesh;
        };
        // Paths and meshes are gathered before anything is written, so a null mesh at any place
        // fails the job with no file touched.
        std::vector<Target> targets;
        for (qsizetype i = 0; i < bundle->meshes.size(); ++i) {
            // The meta entry under "0", "1" and so on is either the whole path (full_name) or a
            // suffix. With project "ship" and entry "_Red" the second form hands "ship_Red.stl" to
            // safeNamePart and puts the result under outputFolder.
            const QString entry = bundle->meta.value(QString::number(i)).toString();
            const QString path = fullName ? SaveFileNames::keepInFolder(entry + QStringLiteral(".stl"))
                                          : outputFolder + QLatin1Char('/')
                                                + SaveFileNames::safeNamePart(projectName + entry + QStringLiteral(".stl"));
            if (!bundle->meshes[i])
                return false;
            targets.push_back({i, path, bundle->meshes[i]});
        }
        // Shared by the writer threads, hence atomic. blockingMap returns only after the threads
        // are done, so the lambda may hold these locals by reference.
        std::atomic<int> written{0};
        std::atomic<bool> ok{true};
        QtConcurrent::blockingMap(writerPool(), targets, [&](const Target& target) {
            // Told to stop: no further file is started; those under way end.
            if (!ok || context->stopRequested()) {
                ok = false;
                return;
            }
            qDebug().noquote() << "[OutputSTL]  [" << target.index << "]" << target.path
                               << "verts=" << target.mesh->vertices.size() << "indices=" << target.mesh->indices.size();
            if (!writeMesh(target.path, *target.mesh, zOffset)) {
                ok = false;
                return;
            }
            context->noteWrittenFile(target.path);
            promise.setProgressValue(++written);
        });
        return ok;
    }

    // Bands are meshed straight from the map's levels, one at a time.
    const std::shared_ptr<const HeightMap> map = context->heightmap();
    // A map without width or height counts as having no bands, and bandCount() is not asked of it.
    const std::size_t bandCount = map->width() > 0 && map->height() > 0 ? map->bandCount() : 0;
    if (bandCount == 0) {
        qWarning().noquote() << "[OutputSTLPlugin] HeightMap produced no layers";
        promise.setProgressRange(0, 1);
        promise.setProgressValue(1);
        return false;
    }
    if (!m_host)
        return false;
    const float layer = m_host->layerHeightMm();
    const float detail = m_host->detailSizeMm();
    // The output file decides the folder and base name of the band files. Without the param it is
    // the project's .tnt file in the output folder, which has to exist already or the job stops
    // here.
    QString outputFile = params.value(QLatin1String("output_file")).toString();
    if (outputFile.isEmpty()) {
        outputFile = outputFolder + QLatin1Char('/') + SaveFileNames::safeNamePart(projectName) + QStringLiteral(".tnt");
        if (!QFileInfo::exists(outputFile))
            return false;
    }
    const QFileInfo outputInfo(outputFile);
    // A target that is itself an STL file gives that file's name.
    const bool stlTarget = outputInfo.suffix() == QLatin1String("stl");
    const QString baseName = SaveFileNames::safeNamePart(SaveFileNames::projectBaseName(outputFile));
    // For "/out/ship.stl" the extension is "stl" whatever file_extension says; for "/out/ship.tnt"
    // it comes from file_extension, or is "stl" when that is absent.
    const QString extension =
        stlTarget ? QStringLiteral("stl")
                  : SaveFileNames::safeNamePart(params.value(QLatin1String("file_extension")).toString(QStringLiteral("stl")));
    const QString folder = outputInfo.absolutePath() + QLatin1Char('/');

    const float firstLayer = m_host->firstLayerHeightMm();
    const MeshBuilder::Options options = MeshBuilder::saveOptions(firstLayer);
    const float x = float(params.value(QLatin1String("x_offset")).toDouble(0.0));
    const float y = float(params.value(QLatin1String("y_offset")).toDouble(0.0));
    qDebug().noquote() << "STL Output Offsets x, y: " << x << ", " << y;
    BandMeshing::BorderSettings border;
    border.edges = BandMeshing::borderEdges(params.value(QLatin1String("border_edges")).toInt(-1));
    border.enabled = m_host->borderEnabled();
    border.widthMm = m_host->borderWidthMm();
    border.heightMm = m_host->borderHeightMm();
    promise.setProgressRange(0, int(bandCount));

    // Meshes band i, with the given height range of the border, into the caller's mesh. The reason
    // for a failure is logged here, so callers just leave.
    auto buildBand = [&](std::size_t i, libTessel::Mesh& mesh, BandMeshing::SliceRange slice) {
        QString why;
        if (!BandMeshing::meshBandWithBorder(map, int(i), x, y, detail, layer, options, border, slice, mesh,
                                             &why)) {
            qWarning().noquote() << "[OutputSTLPlugin] band" << i << "failed:" << why;
            return false;
        }
        return true;
    };

    // One band needs no filament name in its file name and no writer thread.
    if (bandCount == 1) {
        libTessel::Mesh mesh;
        // An unsplit model carries the whole ring.
        if (!buildBand(0, mesh, {0.0f, border.heightMm}))
            return false;
        const QString path = folder + baseName + QLatin1Char('.') + extension;
        if (!writeMesh(path, mesh, zOffset))
            return false;
        context->noteWrittenFile(path);
        promise.setProgressValue(1);
        return true;
    }

    // Repeated filaments are asked for with a number added, because the names end up in file names
    // and equal ones would make bands replace each other's file.
    const std::vector<QString> names = m_host->filamentNames(true);
    const std::vector<int> swaps = m_host->swapLayers();
    const MeshBuilder::ReuseWorkMemory reuse; // every band has the map's size
    // A band's file is written on the writer pool while the next band is
    // meshed; at most one file is in flight, so at most two meshes are held.
    // After a failure no band starts and the file in flight is waited for.
    QFuture<bool> writing;
    // Waits for the file in flight and gives its result, or true when there is none. Clearing the
    // future makes it invalid again, so a result is taken once. Each way out of the loop passes
    // through here, because the writing thread uses the raw context pointer.
    auto finishWriting = [&] {
        if (!writing.isValid())
            return true;
        writing.waitForFinished();
        const bool ok = writing.result();
        writing = QFuture<bool>();
        return ok;
    };
    for (std::size_t i = 0; i < bandCount; ++i) {
        if (context->stopRequested()) {
            finishWriting();
            return false;
        }
        auto mesh = std::make_shared<libTessel::Mesh>();
        // The band is meshed before the previous file is waited for; waiting first would put the
        // two steps one after the other.
        if (!buildBand(i, *mesh, BandMeshing::borderSliceRange(border, layer, firstLayer, swaps, i, bandCount))) {
            finishWriting();
            return false;
        }
        if (!finishWriting())
            return false;
        // By now the files of bands 0 to i - 1 are complete, so i is the count of finished files.
        // With 4 bands the loop reports 1, 2 and 3, and 4 follows after the loop.
        if (i > 0)
            promise.setProgressValue(int(i));
        const QString path = folder + baseName + QLatin1Char('_')
                             + SaveFileNames::safeNamePart(SaveFileNames::bandName(names, i)) + QLatin1Char('.')
                             + extension;
        // The lambda is mutable so that it can drop its own reference to the mesh; the loop's
        // reference ends with this pass.
        writing = QtConcurrent::run(writerPool(), [path, mesh, zOffset, context]() mutable {
            const bool ok = writeMesh(path, *mesh, zOffset);
            mesh.reset(); // the mesh goes as soon as its file is written
            if (ok)
                context->noteWrittenFile(path);
            return ok;
        });
    }
    if (!finishWriting())
        return false;
    promise.setProgressValue(int(bandCount));
    return true;
}
