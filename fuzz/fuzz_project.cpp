// A project file as the window opens it: the embedded picture taken out of
// the text and decoded, the JSON parsed, the body read by the project state
// (with the picture adjustments and layer sliders it restores), then written
// again and read back. The SpotFixes it brings are put onto a small region
// map made from the input's bytes, as the image view does when a map comes
// in and when a fix is edited. The same bytes as a snapshot history: read
// from its file, compared with the body, and saved for the picture the body
// names, as a save of a reopened project does. And the same bytes as a
// recovery file: the snapshot history and the project file's identity it
// keeps, read as a restore reads them.
#include "FuzzApplication.h"

#include "image/ImageReadLimit.h"
#include "image/RegionMap.h"
#include "image/SpotFixCoverage.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/RasterFileRead.h"
#include "project/ProjectFileIdentity.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotPicture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <memory>

namespace {
void applySpotFixes(const std::vector<SpotFix> &fixes, const uint8_t *data, size_t size)
{
    if (fixes.empty())
        return;
    // A grid of 4 layers whose shape follows the input, 1..24 x 1..16 cells.
    const int w = 1 + int(size % 24), h = 1 + int((size / 24) % 16);
    auto heights = std::make_shared<std::vector<uint16_t>>(size_t(w * h));
    for (size_t i = 0; i < heights->size(); ++i)
        (*heights)[i] = uint16_t((data[i % size] % 4) * 21845);
    RegionMap::Params params;
    params.layerHeight = 1.0;
    params.baseLayerHeight = 1.0;
    params.heightSpan = 3.0;
    auto map = std::make_shared<const RegionMap::Map>(RegionMap::build(*heights, w, h, params));
    auto index = std::make_shared<const SpotFixCoverage::RegionIndex>(SpotFixCoverage::indexRegions(*map));
    SpotFixCoverage::Pass pass;
    pass.map = map;
    pass.index = index;
    pass.heights = heights;
    pass.codeStep = 21845;
    pass.reliefSteps = 3;
    const SpotFixCoverage::PassResult installed = SpotFixCoverage::applyAll(fixes, pass);
    // Edits: new records from the middle on, the overlaps again, the limits.
    SpotFixCoverage::Engine engine(*map, *index);
    SpotFixCoverage::OverlapResolver taken(qint64(w) * h);
    for (SpotFix fix : installed.fixes) {
        engine.cover(fix, int(fix.regions.size() / 2));
        engine.drawOutline(fix);
        if (taken.take(fix)) {
            engine.rebuildFromMask(fix);
            SpotFixCoverage::trimMask(fix);
        }
        SpotFixCoverage::deltaLimits(fix, heights->data(), qint64(heights->size()), pass.codeStep, 3);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzApplication::ensure();
    static QTemporaryDir folder;
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray original = bytes;
    const QByteArray imageText = DocumentFiles::takeEmbeddedImage(bytes);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    // The picture it carries, decoded as the open decodes it (under a small
    // limit: a header may claim any size).
    ImageReadLimit::setMegabytes(8);
    readRasterBytes(QByteArray::fromBase64(
        !imageText.isEmpty() ? imageText
                             : document.object().value(QStringLiteral("image_binary")).toString().toLatin1()));
    ProjectState state;
    state.fromJson(document.object());
    ProjectState again;
    again.fromJson(state.toJson());
    applySpotFixes(state.spotFixes, data, size);

    const QString sidecar = folder.filePath(QStringLiteral("history.tntt"));
    QFile file(sidecar);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(original) != original.size())
        return 0;
    file.close();
    ProjectTreeManager history;
    if (history.loadFromFile(sidecar)) {
        const QJsonObject body = document.object();
        history.sameState(history.activeState().object(), body, {QStringLiteral("image_id")});
        const SnapshotPicture picture(body.value(QStringLiteral("image")).toString(),
                                      body.value(QStringLiteral("image_id")).toString().toULongLong(), folder.path());
        history.exportForSave(picture);
    }
    QFile::remove(sidecar);

    const QJsonObject body = document.object();
    ProjectTreeManager recovered;
    if (recovered.loadFromDocument(QJsonDocument(AutosaveTask::historyOf(body)))) {
        const SnapshotPicture picture(body.value(QStringLiteral("image")).toString(),
                                      body.value(QStringLiteral("image_id")).toString().toULongLong(), folder.path());
        recovered.leftOutOfSave(picture);
        recovered.exportForSave(picture);
    }
    const ProjectFileIdentity identity = ProjectFileIdentity::fromJson(AutosaveTask::projectIdentityOf(body));
    if (!(ProjectFileIdentity::fromJson(identity.toJson()) == identity))
        __builtin_trap();
    return 0;
}
