// The "mesh.nest" job: cuts the model into a base and nested pieces and
// leaves them in the pipeline context for the jobs after it.
#include "InkwellPlugin.h"

#include "HostFilaments.h"
#include "NestSelection.h"
#include "NestingGuide.h"
#include "NestingEngine.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/SaveFileNames.h>

#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

// Results reach the later jobs through the pipeline context alone; `changed` stays false on every
// path. A refusal returns false with a reason in `error`, and each refusal comes before the first
// write to the context, so a failed run leaves its artifacts as they were.
bool InkwellPlugin::runJob(const LooseJob& job, bool& changed, QString* error)
{
    changed = false;
    if (job.key != QLatin1String("mesh.nest")) {
        if (error)
            *error = QStringLiteral("Unknown job key: ") + job.key;
        return false;
    }
    const QJsonObject& params = job.params;
    // A job without "enabled" counts as switched off, and a job that is off succeeds without
    // touching the context.
    if (!params.value(QStringLiteral("enabled")).toBool(false))
        return true;

    // The cast also gives null when the context is an object of another type, so both cases end in
    // the same error.
    auto* context = qobject_cast<PipelineContext*>(job.context);
    if (!context) {
        if (error)
            *error = QStringLiteral("No pipeline context");
        return false;
    }
    // The context's map goes before the host's, so that a map changed earlier in the plan is the
    // one cut. The host is asked only when the context has no such artifact.
    std::shared_ptr<HeightMap> heightMap;
    if (context->has(QString::fromLatin1(Artifacts::kHeightmap)))
        heightMap = context->heightmap();
    else if (m_host)
        heightMap = m_host->currentHeightMap();
    if (!heightMap) {
        if (error)
            *error = QStringLiteral("No heightmap available");
        return false;
    }
    // A map from the context gets this far without a host, but everything below reads the host
    // unguarded.
    if (!m_host) {
        if (error)
            *error = QStringLiteral("No host");
        return false;
    }

    // These settings describe the host's current project, also when the heightmap came from the
    // context.
    const std::vector<int> swaps = m_host->swapLayers();
    const HostFilaments stack = HostFilaments::read(m_host);
    const bool frontLit = m_host->reverseLitho();
    const float borderHeight = m_host->borderHeightMm();
    const float borderWidth = m_host->borderWidthMm();
    const bool borderEnabled = m_host->borderEnabled();
    const float firstLayer = m_host->firstLayerHeightMm();
    const float layer = m_host->layerHeightMm();
    const float detail = m_host->detailSizeMm();
    const std::vector<std::vector<int>> levels = m_host->currentLayerLevels();
    const int borderEdges = params.value(QStringLiteral("border_edges")).toInt(-1);
    const float xOffset = float(params.value(QStringLiteral("x_offset")).toDouble(0.0));
    const float yOffset = float(params.value(QStringLiteral("y_offset")).toDouble(0.0));
    // An offset beyond float range would place every vertex at infinity:
    // the pieces come out empty. Nothing is built; the context keeps what
    // it holds.
    if (!std::isfinite(xOffset) || !std::isfinite(yOffset)) {
        // The message reads the doubles again: 1e39 is finite as a double but infinite as a float,
        // and the user should see the number that was given.
        if (error)
            *error = QStringLiteral("Nesting needs finite mesh offsets (x_offset %1, y_offset %2)")
                         .arg(params.value(QStringLiteral("x_offset")).toDouble(0.0))
                         .arg(params.value(QStringLiteral("y_offset")).toDouble(0.0));
        return false;
    }

    NestingEngine engine(heightMap, levels, swaps, stack.names, stack.colors, stack.uuids, detail, layer, firstLayer,
                         borderEnabled, borderWidth, borderHeight, borderEdges, xOffset, yOffset, frontLit);
    // Repeated filaments are stored under the host's numbered names.
    engine.setUniqueFilamentNames(m_host->filamentNames(true));

    // The stored selection is read only when "autoSuggest" is present and false; a job that says
    // nothing gets the engine's own suggestion.
    const std::vector<NestingPoint> points =
        params.value(QStringLiteral("autoSuggest")).toBool(true)
            ? engine.autoSuggest()
            : NestSelection::fromJson(params.value(QStringLiteral("selectedNests")).toArray(), stack.names,
                                      stack.colors);
    // No nests is a success: the context keeps the meshes it had, and the later steps work on
    // those.
    if (points.empty())
        return true;

    NestingEngine::BuildResult result = engine.buildNestMeshes(points, {});
    if (result.pieces.isEmpty()) {
        // An empty bundle would leave the later steps nothing to write while
        // the save reports success.
        if (error)
            *error = QStringLiteral("Nesting built no pieces from the model");
        return false;
    }

    // Every piece becomes one file-name part of its own after the output
    // file's folder and the project's whole name ("cat.v2" keeps apart from
    // "cat.v3").
    const QString outputFile = params.value(QStringLiteral("output_file")).toString();
    // The prefix stays empty when there is no output file or no base name can be taken from it;
    // the pieces then go by their own names.
    QString prefix;
    if (!outputFile.isEmpty()) {
        const QFileInfo info(outputFile);
        // QFileInfo::baseName() would stop at the first dot and make "cat" of "cat.v2.tnt".
        const QString base = SaveFileNames::projectBaseName(outputFile);
        if (!base.isEmpty())
            prefix = info.absolutePath() + QLatin1Char('/') + base;
    }
    auto meshes = std::make_shared<MeshBundle>();
    for (int i = 0; i < result.pieces.size(); ++i) {
        const NestPiece& piece = result.pieces[i];
        const QString fileName = SaveFileNames::pieceName(prefix, piece.bundleName);
        meshes->meshes.append(piece.mesh);
        // The name is filed under the mesh's index as text, "0" for the first, so the meshes must
        // be appended in the same order as the names are inserted.
        meshes->meta.insert(QString::number(i), fileName);
    }
    // Tells the readers of the bundle whether its names already carry the folder and the project.
    meshes->meta.insert(QStringLiteral("full_name"), !prefix.isEmpty());
    context->setMeshes(meshes);

    // The guide saved with the files names the pieces and nests; their
    // height is measured once every step has shaped them.
    NestingGuide::Facts facts;
    facts.pieceCount = NestingGuide::pieceCount(result.pieces);
    facts.nests = result.nests;
    context->addGuideSections({{QStringLiteral("nesting_info"), NestingGuide::printingInstructions(facts)}});

    if (result.pieceDHMs.isEmpty())
        return true;
    auto dhms = std::make_shared<DHMBundle>();
    for (NestingEngine::PieceDHMs& piece : result.pieceDHMs) {
        for (std::size_t i = 0; i < piece.dhms.size(); ++i) {
            // The maps are handed over, not copied: from here on they are read from the bundle, no
            // longer from `result`.
            dhms->dhms.push_back(std::move(piece.dhms[i]));
            if (i < piece.names.size())
                dhms->names.push_back(SaveFileNames::safeNamePart(piece.names[i]));
        }
    }
    dhms->gridWidth = result.gridWidth;
    dhms->gridHeight = result.gridHeight;
    dhms->layerHeightMm = m_host->layerHeightMm();
    dhms->firstLayerHeightMm = m_host->firstLayerHeightMm();
    dhms->detailSizeMm = m_host->detailSizeMm();
    context->setDhmBundle(dhms);

    const QVariant globalMax = context->property("globalMaxLevel");
    const int oldMax = globalMax.toInt();
    // The level is recomputed only where the context already has a positive one and is not marked
    // as adjusted.
    if (globalMax.isValid() && oldMax > 0 && !context->property("globalMaxLevelAdjusted").toBool()) {
        int top = 0;
        for (const DualHeightMap& dhm : dhms->dhms) {
            for (std::size_t y = 0; y < dhms->gridHeight; ++y) {
                for (std::size_t x = 0; x < dhms->gridWidth; ++x) {
                    if (!dhm.hasData(x, y))
                        continue;
                    // Rows are dhm.width cells long while the loops run over the bundle's grid, so
                    // no map may be smaller than that grid. With a width of 100, x 3 and y 2 give
                    // index 203.
                    const std::size_t i = y * dhm.width + x;
                    // A cell's top is its bottom level plus its thickness: level 4 and thickness 3
                    // give 7. The highest one replaces the old maximum, whether it is higher or
                    // lower.
                    top = std::max(top, dhm.zLevels[i] + dhm.heightLevels[i]);
                }
            }
        }
        context->setProperty("globalMaxLevel", top);
        qDebug().noquote() << "Inkwell: adjusted globalMaxLevel from" << oldMax << "to" << top;
    }
    return true;
}
