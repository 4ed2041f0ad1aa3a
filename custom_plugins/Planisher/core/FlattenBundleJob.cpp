// "mesh.flatten" on dual height maps: restack, mesh, turn and name.
#include "DhmStats.h"
#include "FlatExport.h"
#include "FlatHeightMap.h"
#include "MeshNames.h"
#include "PlanisherJobs.h"
#include "PlanisherLevels.h"
#include "PlanisherOptions.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <addin_base/SaveFileNames.h>
#include <tessel/Mesh.h>
#include <tessel/MeshBuilder.h>

#include <QDebug>
#include <QRegularExpression>
#include <QLoggingCategory>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>
#include <optional>

namespace {

using MeshPtr = std::shared_ptr<libTessel::Mesh>;

bool usable(const MeshPtr& mesh)
{
    return mesh && !mesh->isEmpty();
}

// Half a turn about the y axis: x and z change sign (a rotation, so the
// triangles keep their winding).
void turnAboutY(libTessel::Mesh& mesh)
{
    const int stride = mesh.getVertexStride();
    for (std::size_t v = 0; v + 2 < mesh.vertices.size(); v += std::size_t(stride)) {
        mesh.vertices[v] = -mesh.vertices[v];
        mesh.vertices[v + 2] = -mesh.vertices[v + 2];
    }
}

void shiftZ(libTessel::Mesh& mesh, float dz)
{
    const int stride = mesh.getVertexStride();
    for (std::size_t v = 2; v < mesh.vertices.size(); v += std::size_t(stride))
        mesh.vertices[v] += dz;
}

float lowestZ(const std::vector<MeshPtr>& meshes)
{
    float low = std::numeric_limits<float>::infinity();
    for (const MeshPtr& mesh : meshes) {
        if (!usable(mesh))
            continue;
        for (std::size_t v = 2; v < mesh->vertices.size(); v += std::size_t(mesh->getVertexStride()))
            low = std::min(low, mesh->vertices[v]);
    }
    return low;
}

float highestZ(const std::vector<MeshPtr>& meshes)
{
    float high = -std::numeric_limits<float>::infinity();
    for (const MeshPtr& mesh : meshes) {
        if (!usable(mesh))
            continue;
        for (std::size_t v = 2; v < mesh->vertices.size(); v += std::size_t(mesh->getVertexStride()))
            high = std::max(high, mesh->vertices[v]);
    }
    return high;
}

// Turns the meshes face down and rests the lowest point on z = 0.
// The pieces printed apart, per map: a nesting's base and each of its nests
// ("_Base_<filament>", "_Nest<k>_<filament>"). Empty when the maps name no
// such pieces: they are all printed together.
std::vector<int> printGroups(const DHMBundle& bundle)
{
    static const QRegularExpression piece(QStringLiteral("^_?(Base|Nest\\d+)_"));
    std::vector<int> groups;
    QStringList keys;
    bool any = false;
    for (std::size_t i = 0; i < bundle.dhms.size(); ++i) {
        const QRegularExpressionMatch m =
            piece.match(i < bundle.names.size() ? bundle.names[i] : QString());
        const QString key = m.hasMatch() ? m.captured(1) : QString();
        any = any || m.hasMatch();
        if (!keys.contains(key))
            keys << key;
        groups.push_back(int(keys.indexOf(key)));
    }
    return any ? groups : std::vector<int>();
}

void turnFaceDown(std::vector<MeshPtr>& meshes)
{
    for (const MeshPtr& mesh : meshes)
        if (usable(mesh))
            turnAboutY(*mesh);
    const float low = lowestZ(meshes);
    if (std::isfinite(low) && low != 0.0f)
        for (const MeshPtr& mesh : meshes)
            if (usable(mesh))
                shiftZ(*mesh, -low);
}

} // namespace

bool flattenMeshDHM(PluginHostInterface* host, const LooseJob& job, QPromise<bool>* promise, QString* reason)
{
    // Every failure leaves the context as it was and says why.
    auto fail = [reason](const QString& why) {
        qWarning().noquote() << "FlattenDHM:" << why;
        if (reason)
            *reason = why;
        return false;
    };
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!context) {
        qWarning() << "FlattenDHM: no pipeline context";
        if (reason)
            *reason = QStringLiteral("no pipeline context");
        return false;
    }
    const std::shared_ptr<DHMBundle> bundle = context->dhmBundle();
    if (!bundle || bundle->dhms.empty()) {
        qWarning() << "FlattenDHM: no DHMBundle on context";
        if (reason)
            *reason = QStringLiteral("no layer maps to flatten");
        return false;
    }

    const FlattenOpts opts = parseFlattenOpts(job.params);
    const float layerMm = bundle->layerHeightMm;
    const float firstLayerMm = bundle->firstLayerHeightMm;
    const float detailMm = bundle->detailSizeMm;
    const std::size_t width = std::size_t(bundle->gridWidth);
    const std::size_t height = std::size_t(bundle->gridHeight);

    // Sizes no mesh can be built with would fail every layer alike.
    if (const QString why = PlanisherLevels::checkSizes(layerMm, firstLayerMm, detailMm); !why.isEmpty())
        return fail(why);
    if (!std::isfinite(float(opts.xOffset)) || !std::isfinite(float(opts.yOffset)))
        return fail(QStringLiteral("the offset (%1, %2) mm is not a finite position")
                        .arg(PlanisherLevels::mm(opts.xOffset), PlanisherLevels::mm(opts.yOffset)));

    const std::vector<DualHeightMap>& maps = bundle->dhms;
    // The project's border goes with the flattened set: a frame around the
    // first layer from the ground to the flat top (and around the cap), so
    // the flat surface stays the highest point and nothing of the border
    // the user set is lost. A border above the relief raises the flat top.
    const PlanisherLevels::Border border = PlanisherLevels::Border::of(host, job.params);
    const int globalMaxLevel = std::max(context->property("globalMaxLevel").toInt(),
                                        border.topLevel(double(firstLayerMm), double(layerMm)));

    // The face-down cap is one first layer thick, counted in layers, and
    // lies on the flat top: the top and the cap together must stay a level
    // count.
    int capLevels = 0;
    if (opts.faceDown) {
        const std::optional<int> levels = PlanisherLevels::capLevels(firstLayerMm, layerMm, 1, maps, globalMaxLevel);
        if (!levels)
            return fail(QStringLiteral("a cap of one first layer (%1 mm) in layers of %2 mm is more levels than a "
                                       "model can have")
                            .arg(PlanisherLevels::mm(firstLayerMm), PlanisherLevels::mm(layerMm)));
        capLevels = *levels;
    }

    // The per-map statistics cost passes over every grid: only when logged.
    const bool debugLog = QLoggingCategory::defaultCategory()->isDebugEnabled();
    qDebug() << "FlattenDHM: processing" << maps.size() << "DHMs," << width << "x" << height
             << "capLevels=" << capLevels;
    for (std::size_t i = 0; debugLog && i < maps.size(); ++i) {
        const DhmStats stats = dhmStats(maps[i]);
        qDebug().noquote() << "  Input DHM" << i << (i < bundle->names.size() ? bundle->names[i] : QStringLiteral("?"))
                           << "cells=" << stats.cells << "z=" << (stats.cells ? stats.low : 0) << ".." << stats.high;
    }

    std::vector<DualHeightMap> out =
        FlatHeightMap::fillBoxFromDHMs(maps, width, height, capLevels, globalMaxLevel, printGroups(*bundle));
    if (out.empty()) {
        qWarning() << "FlattenDHM: fillBoxFromDHMs returned empty";
        return false;
    }
    // One pass over each restacked map: the log, the border's frames and
    // the check for lost pieces all read these.
    std::vector<DhmStats> outStats;
    outStats.reserve(out.size());
    for (const DualHeightMap& layer : out)
        outStats.push_back(dhmStats(layer));
    for (std::size_t i = 0; debugLog && i < out.size(); ++i)
        qDebug() << "  Output layer" << i << "cells=" << outStats[i].cells << "zeroHeight=" << outStats[i].zeroHeight;

    const MeshBuilder::Options builderOptions = MeshBuilder::saveOptions(firstLayerMm);
    const float xOffset = float(opts.xOffset);
    const float yOffset = float(opts.yOffset);
    const std::size_t layerCount = (capLevels > 0 && out.size() > maps.size()) ? out.size() - 1 : out.size();
    const std::vector<PlanisherLevels::Border::Frame> frames =
        border.flattenedFrames(outStats, layerCount, double(firstLayerMm), double(layerMm));

    // Bands of one size are meshed one after another: keep the work arrays.
    // Each map moves into its builder; a double-sided print keeps the
    // builders of the layers to mesh their backs again.
    MeshBuilder::ReuseWorkMemory reuse;
    if (promise)
        promise->setProgressRange(0, int(out.size()));
    std::vector<MeshPtr> fronts(out.size());
    std::vector<std::unique_ptr<MeshBuilder>> backBuilders(opts.doubleSided ? layerCount : 0);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool hasPieces = outStats[i].thick > 0;
        auto builder = std::make_unique<MeshBuilder>(std::move(out[i]), xOffset, yOffset, detailMm, detailMm,
                                                     layerMm, builderOptions);
        if (frames[i].second > frames[i].first)
            builder->setFrame(border.widthMm, frames[i].first, frames[i].second, border.sides);
        // A layer without pieces gives an empty mesh and no file; a layer
        // that cannot be meshed fails the job rather than go missing.
        auto mesh = std::make_shared<libTessel::Mesh>();
        QString why;
        const bool built = builder->generate(*mesh, &why);
        if (!built || (hasPieces && mesh->isEmpty())) {
            const QString name = i >= layerCount ? QStringLiteral("Transparent")
                                                 : (i < bundle->names.size() ? bundle->names[i]
                                                                             : QStringLiteral("Layer_%1").arg(i));
            if (built)
                why = PlanisherLevels::collapsedLevels(firstLayerMm, layerMm);
            return fail(QStringLiteral("layer %1 (%2) could not be meshed: %3").arg(i).arg(name, why));
        }
        fronts[i] = std::move(mesh);
        if (i < backBuilders.size())
            backBuilders[i] = std::move(builder);
        const bool ok = usable(fronts[i]);
        qDebug() << "  Mesh" << i << (ok ? "OK" : "EMPTY") << "verts=" << (fronts[i] ? fronts[i]->getVertexCount() : 0)
                 << "tris=" << (fronts[i] ? fronts[i]->indices.size() / 3 : 0);
        if (promise)
            promise->setProgressValue(int(i + 1));
    }

    QString folder, base;
    if (!opts.outputFile.isEmpty()) {
        const QFileInfo info(opts.outputFile);
        folder = info.absolutePath();
        base = SaveFileNames::projectBaseName(opts.outputFile);
    }

    // Repeated filaments get numbered names, so no two layers share a file.
    std::vector<QString> names = bundle->names;
    if (names.empty() && host)
        names = host->filamentNames(true);

    if (opts.faceDown)
        turnFaceDown(fronts);

    std::vector<MeshPtr> backs;
    if (opts.doubleSided) {
        backs.resize(layerCount);
        for (std::size_t i = 0; i < layerCount; ++i) {
            if (!fronts[i])
                continue;
            auto back = std::make_shared<libTessel::Mesh>();
            QString why;
            if (!backBuilders[i]->generate(*back, &why))
                return fail(QStringLiteral("the back of layer %1 could not be meshed: %2").arg(i).arg(why));
            // A mirror in z turns the solid inside out; swapping two corners
            // of every triangle turns it back.
            const int stride = back->getVertexStride();
            for (std::size_t v = 2; v < back->vertices.size(); v += std::size_t(stride))
                back->vertices[v] = -back->vertices[v];
            for (std::size_t t = 0; t + 2 < back->indices.size(); t += 3)
                std::swap(back->indices[t + 1], back->indices[t + 2]);
            backs[i] = std::move(back);
        }
        // Face up the mirrored backs already hang below the fronts, from
        // the flat top's mirror up to z = 0, and print there. Face down they
        // are turned onto the bed like the fronts and then stand on top of
        // them; lifting face-up backs would put them into the fronts.
        if (opts.faceDown) {
            turnFaceDown(backs);
            const float lift = std::max(0.0f, highestZ(fronts));
            for (const MeshPtr& back : backs)
                if (usable(back))
                    shiftZ(*back, lift);
        }
    }

    auto result = std::make_shared<MeshBundle>();
    result->meta.insert(QStringLiteral("full_name"), !base.isEmpty());
    MeshNames taken;
    const QString prefix = base.isEmpty() ? QString() : folder + QLatin1Char('/') + base;
    // The pieces as the printing guide measures them.
    QList<FlatExport::Piece> measured;
    auto add = [&](const MeshPtr& mesh, const QString& name, FlatExport::Piece::Kind kind) {
        const QString stored = SaveFileNames::pieceName(prefix, name);
        result->meta.insert(QString::number(result->meshes.size()), taken.claim(stored));
        result->meshes.append(mesh);
        measured.append({mesh, stored, kind});
    };
    for (std::size_t i = 0; i < fronts.size(); ++i) {
        if (!usable(fronts[i]))
            continue;
        if (i >= layerCount)
            add(fronts[i], QStringLiteral("Transparent"), FlatExport::Piece::Kind::Cap);
        else
            add(fronts[i], SaveFileNames::bandName(names, i), FlatExport::Piece::Kind::Layer);
    }
    for (std::size_t i = 0; i < backs.size(); ++i) {
        if (!usable(backs[i]))
            continue;
        add(backs[i], SaveFileNames::bandName(names, i) + QStringLiteral(" (Back)"), FlatExport::Piece::Kind::Back);
    }

    if (result->meshes.isEmpty())
        return fail(QStringLiteral("none of the %1 layers holds anything to print").arg(out.size()));

    qDebug() << "FlattenDHM: produced" << result->meshes.size() << "meshes"
             << "(faceDown=" << opts.faceDown << "doubleSided=" << opts.doubleSided << ")";
    context->setMeshes(result);
    // The layer maps still hold the relief as it was; a fill computed from
    // them would not fit the restacked pieces.
    context->setProperty(kFlattenedProperty, true);
    // The guide saved with the files gives their thickness, and where their
    // solid floor lies now that they are restacked (and maybe turned).
    context->addGuideSections({{QStringLiteral("thickness_info"),
                                FlatExport::thicknessInfo(measured,
                                                          host ? double(host->minDepthMm())
                                                               : std::numeric_limits<double>::quiet_NaN(),
                                                          opts.faceDown)}});
    return true;
}
