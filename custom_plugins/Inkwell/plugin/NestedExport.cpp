/*
 * Writes the layer meshes of a nested model, either straight to STL files or by handing them to
 * the host's plan through the pipeline context. run turns exceptions into a failure text around
 * runUnguarded, which settles a path for each mesh and then goes one of the two ways, depending on
 * whether the job has a plan. A plan run moves the dual height maps out of the job's data, so that
 * data must not be exported again. writtenHeightMm belongs after run, since with a plan it reads
 * the meshes in the context.
 */
#include "NestedExport.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>
#include <tessel/StlWriter.h>

#include <QCoreApplication>
#include <QDebug>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>
#include <exception>
#include <limits>

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("InkwellPlugin", text);
}

} // namespace

namespace NestedExport {

// Gives one path per piece name, in the same order and without an extension; callers match them up
// by index.
QStringList meshPaths(const QString& folder, const QString& projectName, const QStringList& pieceNames)
{
    const QString prefix = projectName.trimmed() + QLatin1Char('_');
    QSet<QString> taken;
    QStringList paths;
    paths.reserve(pieceNames.size());
    for (const QString& piece : pieceNames) {
        // The name is cleaned before it is compared, so the duplicate test sees the names that
        // will really be used.
        const QString stem = SaveFileNames::safeNamePart(prefix + piece);
        QString name = stem;
        // Names differing only in case count as equal, because some file systems treat them as one
        // file. If Red_2 is itself taken, a second Red moves on to Red_3.
        for (int n = 2; taken.contains(name.toLower()); ++n)
            name = stem + QStringLiteral("_%1").arg(n);
        taken.insert(name.toLower());
        paths << folder + QLatin1Char('/') + name;
    }
    return paths;
}

// Returns true when everything was written. False with the failure text untouched means cancelled,
// and false with a text means an error; files written before either stay listed.
static bool runUnguarded(const NestedExportJob& job, QPromise<bool>& promise, QString* failure,
                         QStringList* written)
{
    InkwellState::ExportResult& data = *job.data;
    const int count = int(data.meshes.size());
    promise.setProgressRange(0, count);

    // The piece names that tell repeated filaments apart.
    QStringList names;
    for (int i = 0; i < count; ++i) {
        // Meshes and pieces are matched by index, so both lists must keep the same order. A mesh
        // without a bundle name falls back to its own.
        const QString unique = i < data.pieces.size() ? data.pieces[i].bundleName : QString();
        names << (unique.isEmpty() ? data.meshes[i].name : unique);
    }
    const QStringList paths = meshPaths(job.folder, job.projectName, names);

    auto bundle = std::make_shared<MeshBundle>();
    bundle->meta.insert(QStringLiteral("full_name"), true);
    for (int i = 0; i < count; ++i) {
        // Cancelled from the window: no further piece is written.
        if (promise.isCanceled())
            return false;
        const std::shared_ptr<libTessel::Mesh>& mesh = data.meshes[i].mesh;
        if (!job.plan.isEmpty()) {
            // A null mesh is appended too, so that position i in the bundle keeps matching the
            // path stored under key i.
            bundle->meshes.append(mesh);
            bundle->meta.insert(QString::number(i), paths[i]);
        } else if (mesh) {
            const QString file = paths[i] + QStringLiteral(".stl");
            QString why;
            if (!tryWriteBinarySTL(file, mesh->vertices, mesh->indices, &why)) {
                *failure = tr("Could not write %1: %2").arg(file, why);
                return false;
            }
            if (written)
                written->append(file);
        }
        // With a plan this counts only the gathering of meshes, so the progress is already full
        // when the plan's steps begin.
        promise.setProgressValue(i + 1);
    }
    if (job.plan.isEmpty())
        return true;

    job.context->setMeshes(bundle);
    if (!data.pieceDHMs.isEmpty()) {
        auto dhms = std::make_shared<DHMBundle>();
        for (NestingEngine::PieceDHMs& piece : data.pieceDHMs) {
            for (std::size_t i = 0; i < piece.dhms.size(); ++i) {
                dhms->dhms.push_back(std::move(piece.dhms[i]));
                if (i < piece.names.size())
                    dhms->names.push_back(SaveFileNames::safeNamePart(piece.names[i]));
            }
        }
        dhms->gridWidth = data.gridWidth;
        dhms->gridHeight = data.gridHeight;
        dhms->layerHeightMm = job.host->layerHeightMm();
        dhms->firstLayerHeightMm = job.host->firstLayerHeightMm();
        dhms->detailSizeMm = job.host->detailSizeMm();
        job.context->setDhmBundle(dhms);
    }
    QString error;
    // A Cancel from the window reaches the plan's steps: the output stops
    // before its next piece.
    job.context->setStopCheck([&promise] { return promise.isCanceled(); });
    // The stop check refers to this call's promise, which the context can outlive, so it is
    // removed on every way out, exceptions included.
    const auto forget = qScopeGuard([&job] { job.context->setStopCheck({}); });
    const bool planned = job.host->runLoosePlan(job.plan, job.context.get(), &error);
    // Collected before the result is examined, so that files finished ahead of a failure or a
    // cancel are reported as well.
    if (written)
        written->append(job.context->writtenFiles());
    // A cancelled plan is not an error, so no failure text is set. A plan that completes despite a
    // late cancel still counts as a success.
    if (!planned && promise.isCanceled())
        return false;
    if (!planned) {
        qWarning().noquote() << "InkwellPlugin: Failed to run plan:" << error;
        *failure = tr("The export steps failed: %1").arg(error.isEmpty() ? tr("no reason was given.") : error);
        return false;
    }
    return true;
}

bool run(const NestedExportJob& job, QPromise<bool>& promise, QString* failure, QStringList* written)
{
    try {
        return runUnguarded(job, promise, failure, written);
    } catch (const std::exception& e) {
        *failure = tr("The export stopped: %1").arg(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        *failure = tr("The export stopped with an unknown error.");
    }
    return false;
}

float writtenHeightMm(const NestedExportJob& job)
{
    QList<std::shared_ptr<libTessel::Mesh>> meshes;
    if (job.plan.isEmpty()) {
        if (job.data)
            for (const InkwellState::ExportMesh& piece : job.data->meshes)
                meshes << piece.mesh;
    } else if (job.context && job.context->meshes()) {
        meshes = job.context->meshes()->meshes;
    }
    // The range starts inverted so that the first real height can replace both bounds. If no mesh
    // supplies one, the result is -1, which the printing guide treats as an unknown height.
    float low = std::numeric_limits<float>::infinity();
    float high = -std::numeric_limits<float>::infinity();
    bool any = false;
    // widenZRange stands on the left of the || so that it runs for every mesh present; the other
    // way round, the first success would skip the rest.
    for (const std::shared_ptr<libTessel::Mesh>& mesh : meshes)
        any = (mesh && mesh->widenZRange(low, high)) || any;
    return any ? high - low : -1.0f;
}

} // namespace NestedExport
