// "mesh.flatfill": one transparent piece up to a flat top plus a cap.
#include "DhmStats.h"
#include "FlatHeightMap.h"
#include "MeshNames.h"
#include "PlanisherJobs.h"
#include "PlanisherLevels.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <addin_base/SaveFileNames.h>
#include <tessel/Mesh.h>
#include <tessel/MeshBuilder.h>

#include <QDebug>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The transparent piece takes the output prefix of the bundle's names:
// everything before the piece's own part ("_Base_…" or "_Nest…", else the
// last "_…"). The lowest numbered name decides, so the result does not
// depend on the table's order. Names that are no paths are suffixes to the
// project name, as "_Transparent" is.
QString transparentName(const QHash<QString, QVariant>& meta)
{
    const QString transparent = QStringLiteral("Transparent");
    const QList<int> keys = numberedKeys(meta);
    if (keys.isEmpty() || !meta.value(QStringLiteral("full_name")).toBool())
        return SaveFileNames::pieceName(QString(), transparent);
    const QString first = meta.value(QString::number(keys.first())).toString();
    int cut = first.indexOf(QLatin1String("_Base_"));
    if (cut < 0)
        cut = first.indexOf(QLatin1String("_Nest"));
    if (cut <= 0)
        cut = first.lastIndexOf(QLatin1Char('_'));
    return SaveFileNames::pieceName(cut > 0 ? first.left(cut) : QString(), transparent);
}

} // namespace

bool flatFillMesh(const LooseJob& job, QString* reason, const PlanisherLevels::Border& border)
{
    // Every failure leaves the context as it was and says why.
    auto fail = [reason](const QString& why) {
        qWarning().noquote() << "FlatFill:" << why;
        if (reason)
            *reason = why;
        return false;
    };
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!context) {
        qWarning() << "FlatFill: no pipeline context";
        if (reason)
            *reason = QStringLiteral("no pipeline context");
        return false;
    }
    const std::shared_ptr<DHMBundle> bundle = context->dhmBundle();
    if (!bundle || bundle->dhms.empty()) {
        qWarning().noquote() << "FlatFill: no DHMBundle on context (has="
                             << context->has(QString::fromLatin1(Artifacts::kDualHeightMaps))
                             << "bundle=" << (bundle ? "non-null" : "null")
                             << "dhms=" << (bundle ? qint64(bundle->dhms.size()) : qint64(-1)) << ")";
        if (reason)
            *reason = QStringLiteral("no layer maps to fill");
        return false;
    }
    // After a flatten the meshes are restacked (and may lie face down) while
    // the maps still describe the relief: the fill would overlap the pieces.
    if (context->property(kFlattenedProperty).toBool())
        return fail(QStringLiteral("the model is already flattened; FlatFill fills a relief that is not"));
    if (const QString why = PlanisherLevels::checkSizes(bundle->layerHeightMm, bundle->firstLayerHeightMm,
                                                        bundle->detailSizeMm);
        !why.isEmpty())
        return fail(why);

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
    const double firstMm = double(bundle->firstLayerHeightMm);
    const int globalMaxLevel =
        std::max(context->property("globalMaxLevel").toInt(), border.topLevel(firstMm, layerMm));
    // The cap is never negative: below the flat top the pour would leave the
    // highest columns uncovered and the top uneven. On the flat top it must
    // stay a level count.
    const std::optional<int> levels = PlanisherLevels::capLevels(capMm, layerMm, 0, maps, globalMaxLevel);
    if (!levels)
        return fail(QStringLiteral("a cap of %1 mm in layers of %2 mm is more levels than a model can have")
                        .arg(PlanisherLevels::mm(capMm), PlanisherLevels::mm(layerMm)));
    const int capLevels = *levels;
    const double xOffsetMm = job.params.value(QStringLiteral("x_offset")).toDouble(0.0);
    const double yOffsetMm = job.params.value(QStringLiteral("y_offset")).toDouble(0.0);
    if (!std::isfinite(float(xOffsetMm)) || !std::isfinite(float(yOffsetMm)))
        return fail(QStringLiteral("the offset (%1, %2) mm is not a finite position").arg(PlanisherLevels::mm(xOffsetMm), PlanisherLevels::mm(yOffsetMm)));

    DualHeightMap fill = FlatHeightMap::resinPourFromDHMs(maps, width, height, capLevels, globalMaxLevel);
    qDebug() << "FlatFill: fillDhm dataCells=" << fill.dataCellCount << "capLevels=" << capLevels << "capMm=" << capMm
             << "lh=" << layerMm;
    if (fill.dataCellCount == 0) {
        qDebug() << "FlatFill: no fill cells, skipping";
        return true;
    }

    const MeshBuilder::Options options = MeshBuilder::saveOptions(bundle->firstLayerHeightMm);
    const PlanisherLevels::Border::Frame frame = border.pourFrame(dhmStats(fill).high, firstMm, layerMm);
    auto mesh = std::make_shared<libTessel::Mesh>();
    QString why;
    MeshBuilder builder(std::move(fill), float(xOffsetMm), float(yOffsetMm), bundle->detailSizeMm,
                        bundle->detailSizeMm, bundle->layerHeightMm, options);
    if (frame.second > frame.first)
        builder.setFrame(border.widthMm, frame.first, frame.second, border.sides);
    if (!builder.generate(*mesh, &why))
        return fail(QStringLiteral("the transparent fill (a cap of %1 layers) could not be meshed: %2")
                        .arg(capLevels)
                        .arg(why));
    // The pour holds pieces here: an empty mesh lost them all.
    if (mesh->isEmpty())
        return fail(QStringLiteral("the transparent fill could not be meshed: %1")
                        .arg(PlanisherLevels::collapsedLevels(bundle->firstLayerHeightMm, bundle->layerHeightMm)));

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
