// "mesh.flatfill": one transparent piece up to a flat top plus a cap.
#include "DhmStats.h"
#include "FlatHeightMap.h"
#include "MeshNames.h"
#include "PlanisherJobs.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/Mesh.h>
#include <tessel/MeshBuilder.h>

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace {

// The transparent piece takes the output prefix of the bundle's names:
// everything before the piece's own part ("_Base_…" or "_Nest…", else the
// last "_…"). The lowest numbered name decides, so the result does not
// depend on the table's order.
QString transparentName(const QHash<QString, QVariant>& meta)
{
    const QString transparent = QStringLiteral("Transparent");
    const QList<int> keys = numberedKeys(meta);
    if (keys.isEmpty())
        return transparent;
    const QString first = meta.value(QString::number(keys.first())).toString();
    int cut = first.indexOf(QLatin1String("_Base_"));
    if (cut < 0)
        cut = first.indexOf(QLatin1String("_Nest"));
    if (cut <= 0)
        cut = first.lastIndexOf(QLatin1Char('_'));
    if (cut <= 0)
        return transparent;
    return first.left(cut) + QLatin1Char('_') + transparent;
}

} // namespace

bool flatFillMesh(const LooseJob& job)
{
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!context) {
        qWarning() << "FlatFill: no pipeline context";
        return false;
    }
    const std::shared_ptr<DHMBundle> bundle = context->dhmBundle();
    if (!bundle || bundle->dhms.empty()) {
        qWarning().noquote() << "FlatFill: no DHMBundle on context (has="
                             << context->has(QString::fromLatin1(Artifacts::kDualHeightMaps))
                             << "bundle=" << (bundle ? "non-null" : "null")
                             << "dhms=" << (bundle ? qint64(bundle->dhms.size()) : qint64(-1)) << ")";
        return false;
    }

    const std::vector<DualHeightMap>& maps = bundle->dhms;
    const std::size_t width = std::size_t(bundle->gridWidth);
    const std::size_t height = std::size_t(bundle->gridHeight);
    // The per-map statistics cost passes over every grid: only when logged.
    const bool debugLog = QLoggingCategory::defaultCategory()->isDebugEnabled();
    qDebug() << "FlatFill: processing" << maps.size() << "DHMs," << width << "x" << height;
    for (std::size_t i = 0; debugLog && i < maps.size(); ++i) {
        const DhmStats stats = dhmStats(maps[i]);
        qDebug() << "  DHM" << i << ": cells=" << stats.cells << "minZ=" << (stats.cells ? stats.low : -1)
                 << "maxZ=" << stats.high;
    }

    const QJsonValue cap = job.params.value(QStringLiteral("capHeightMm"));
    const double capMm = cap.isDouble() ? cap.toDouble() : double(bundle->firstLayerHeightMm);
    const double layerMm = double(bundle->layerHeightMm);
    // The cap is never negative: below the flat top the pour would leave the
    // highest columns uncovered and the top uneven.
    const int capLevels = std::max(0, int(std::lround(capMm / std::max(layerMm, 0.01))));
    const int globalMaxLevel = context->property("globalMaxLevel").toInt();

    DualHeightMap fill = FlatHeightMap::resinPourFromDHMs(maps, width, height, capLevels, globalMaxLevel);
    qDebug() << "FlatFill: fillDhm dataCells=" << fill.dataCellCount << "capLevels=" << capLevels << "capMm=" << capMm
             << "lh=" << layerMm;
    if (fill.dataCellCount == 0) {
        qDebug() << "FlatFill: no fill cells, skipping";
        return true;
    }

    const MeshBuilder::Options options = MeshBuilder::saveOptions(bundle->firstLayerHeightMm);
    const float xOffset = float(job.params.value(QStringLiteral("x_offset")).toDouble(0.0));
    const float yOffset = float(job.params.value(QStringLiteral("y_offset")).toDouble(0.0));
    const std::shared_ptr<libTessel::Mesh> mesh =
        MeshBuilder(std::move(fill), xOffset, yOffset, bundle->detailSizeMm, bundle->detailSizeMm,
                    bundle->layerHeightMm, options)
            .generateNewMesh();
    if (!mesh || mesh->isEmpty())
        return true;

    // A copy: the bundle in the context may be read by others meanwhile.
    const std::shared_ptr<MeshBundle> old = context->meshes();
    auto meshes = old ? std::make_shared<MeshBundle>(*old) : std::make_shared<MeshBundle>();
    const QString name = MeshNames(meshes->meta).claim(transparentName(meshes->meta));
    const int index = int(meshes->meshes.size());
    meshes->meshes.append(mesh);
    meshes->meta.insert(QString::number(index), name);
    qDebug().noquote() << "FlatFill: appended mesh at index" << index << "name=" << name << "bundle now has"
             << meshes->meshes.size() << "meshes";
    context->setMeshes(meshes);
    return true;
}
