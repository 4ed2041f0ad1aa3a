// Runs the advanced save without a window and reports what each stage costs:
//   tintara_save_bench PICTURE OUT.tnt [--width-mm W] [--detail-mm D] [--border] [--border-edges MASK]
//                      --names N1,... --swaps L1,...
// A project for the picture with those filaments (a name "Brand_Name" gives
// its brand) and colour changes; the host's height map in a pipeline context;
// the "mesh.split.color" (on) and "output.stl" sessions planned with the
// project file as "output_file"; each job of the plan run by runLoosePlan in
// a pool task while the main thread keeps processing events. The one-band
// save of the same grid (split off) is timed after it.

#include "../PictureProject.h"
#include "../StageReport.h"
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "plugins/MeshOperationTool.h"
#include "plugins/OutputSTLPlugin.h"
#include "plugins/PluginHost.h"
#include "plugins/SplitSession.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"
#include "startup/AppResources.h"

#include <addin_base/PipelineContext.h>
#include <tessel/HeightMap.h>

#include <QApplication>
#include <QDir>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QThread>
#include <QtConcurrent>

#include <climits>
#include <cstdio>
#include <cstring>

namespace {


int usage()
{
    std::fprintf(stderr, "usage: tintara_save_bench PICTURE OUT.tnt [--width-mm W] [--detail-mm D] [--border]\n"
                         "                          [--border-edges MASK] --names N1,... --swaps L1,...\n"
                         "  MASK: the border's sides, 1 = y-, 2 = x+, 4 = y+, 8 = x- (all when not given)\n");
    return 2;
}

// Runs part of a plan in a pool task, as the main window does; the main
// thread keeps processing events so progress rows and GUI-safe waits work.
bool runInPool(PluginHost& host, const QList<LooseJob>& jobs, PipelineContext* context, QString* error)
{
    QFuture<bool> future = QtConcurrent::run([&host, jobs, context, error] {
        return host.runLoosePlan(jobs, context, error);
    });
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return future.result();
}

quint32 stlTriangles(const QString& path)
{
    QFile file(path);
    quint32 count = 0;
    if (!file.open(QIODevice::ReadOnly) || !file.seek(80) || file.read(reinterpret_cast<char*>(&count), 4) != 4)
        return 0;
    return count;
}

struct SaveResult
{
    bool ok = false;
    double ms = 0.0;
};

// Plans and runs one save; every job of the plan is timed on its own.
SaveResult runSave(PluginHost& host, QObject* owner, const QString& outputFile, bool split, const QString& label,
                   int borderEdges)
{
    SaveResult result;
    PipelineContext context;
    StageReport::Stage heightStage(label + QStringLiteral(": height map"));
    const std::shared_ptr<HeightMap> map = host.currentHeightMap();
    if (!map) {
        std::fprintf(stderr, "the host has no height map\n");
        return result;
    }
    context.setHeightmap(map);
    result.ms += heightStage.finish(QStringLiteral("%1 x %2 points, max level %3")
                                        .arg(map->width())
                                        .arg(map->height())
                                        .arg(map->getMaxLevel()));

    StageReport::Stage planStage(label + QStringLiteral(": plan"));
    QList<IOptionsSession*> sessions =
        host.optionSessions({QStringLiteral("mesh.split.color"), QStringLiteral("output.stl")}, nullptr, owner, nullptr,
                            {}, {});
    for (IOptionsSession* session : sessions) {
        if (auto* state = qobject_cast<SplitSessionState*>(session->state()))
            state->setSplit(split);
    }
    QString error;
    QJsonObject overrides{{QStringLiteral("output_file"), outputFile}};
    if (borderEdges >= 0)
        overrides.insert(QStringLiteral("border_edges"), borderEdges);
    const QList<LooseJob> jobs =
        host.planJobsWithOverrides(sessions, &context, QStringLiteral("tintara"), overrides, {}, &error);
    QStringList keys;
    for (const LooseJob& job : jobs)
        keys << job.key;
    result.ms += planStage.finish(keys.join(QStringLiteral(", ")));
    if (jobs.isEmpty()) {
        std::fprintf(stderr, "no plan: %s\n", qPrintable(error));
        return result;
    }
    for (const LooseJob& job : jobs) {
        StageReport::Stage jobStage(label + QStringLiteral(": ") + job.key);
        const bool ok = runInPool(host, {job}, &context, &error);
        // The split reports success only when it made the band meshes.
        const bool fatal = !ok && !(job.key == QLatin1String("mesh.split.color") && !split);
        result.ms += jobStage.finish(ok ? QStringLiteral("done") : QStringLiteral("failed: ") + error);
        if (fatal)
            return result;
    }
    result.ok = true;
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the preview model is a QWidget
    tintaraInitResources();
    const QStringList args = app.arguments().mid(1);

    float widthMm = 240.0f, detailMm = 0.1f;
    bool border = false;
    int borderEdges = -1;
    QStringList names;
    std::vector<int> swaps;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--width-mm") && i + 1 < args.size())
            widthMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--detail-mm") && i + 1 < args.size())
            detailMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--border"))
            border = true;
        else if (args[i] == QLatin1String("--border-edges") && i + 1 < args.size()) {
            borderEdges = args[++i].toInt(&ok);
            ok = ok && borderEdges >= 0 && borderEdges <= 255;
        }
        else if (args[i] == QLatin1String("--names") && i + 1 < args.size())
            names = args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts);
        else if (args[i] == QLatin1String("--swaps") && i + 1 < args.size()) {
            for (const QString& text : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                const int level = text.trimmed().toInt(&ok);
                if (!ok || level <= 0) {
                    std::fprintf(stderr, "--swaps: \"%s\" is not a layer above the ground\n", qPrintable(text));
                    return 2;
                }
                swaps.push_back(level);
            }
        } else if (args[i].startsWith(QLatin1String("--")))
            return usage();
        else
            positional << args[i];
        if (!ok || !(widthMm > 0) || !(detailMm > 0))
            return usage();
    }
    if (positional.size() != 2 || names.isEmpty() || swaps.empty())
        return usage();
    if (!std::is_sorted(swaps.begin(), swaps.end()) || std::adjacent_find(swaps.begin(), swaps.end()) != swaps.end()) {
        std::fprintf(stderr, "--swaps: the layers must rise\n");
        return 2;
    }
    const QString picturePath = positional[0];
    const QString outPath = QFileInfo(positional[1]).absoluteFilePath();
    std::printf("threads: %d   width %.1f mm   detail %.3f mm   %zu colour change(s)%s\n",
                QThread::idealThreadCount(), double(widthMm), double(detailMm), swaps.size(),
                border ? "   border" : "");

    StageReport::resetPeak();
    StageReport::Stage pictureStage(QStringLiteral("picture"));
    QImage picture(picturePath);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(picturePath));
        return 1;
    }
    pictureStage.finish(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));

    // The project: the picture sized as a new picture is, its filaments and
    // colour changes.
    auto state = PictureProject::make(picture, widthMm, detailMm);
    state->borderless = !border;
    for (const QString& name : names) {
        auto filament = std::make_shared<FilamentDef>();
        const int cut = name.indexOf(QLatin1Char('_'));
        filament->brand = cut > 0 ? name.left(cut) : QStringLiteral("Bench");
        filament->name = cut > 0 ? name.mid(cut + 1) : name;
        state->colorFilamentSet.push_back(filament);
    }
    LayerSliders colour(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    for (std::size_t i = 0; i < swaps.size(); ++i)
        colour.createSlider(0, nullptr, nullptr);
    // Ranges follow the project's layer heights; set the levels once they do.
    colour.UpdateSliderRange();
    colour.applyValues(swaps);
    state->registerSliderSet(QStringLiteral("color"), &colour, true);

    MeshModel model(state, PictureProject::exportTriangleBudget());
    {
        StageReport::Stage heightsStage(QStringLiteral("luminance + heights"));
        const bool made = model.updateHeightsOnly();
        heightsStage.finish(QStringLiteral("%1 x %2 points").arg(model.gridSize.width()).arg(model.gridSize.height()));
        if (!made || model.gridSize.isEmpty()) {
            std::fprintf(stderr, "no grid fits the picture at %.3f mm detail\n", double(state->min_detail));
            return 1;
        }
    }

    PluginHost host(state.get(), nullptr, nullptr);
    auto* splitter = new MeshOperationTool(&host);
    auto* writer = new OutputSTLPlugin(&host);
    splitter->initialize(&host);
    writer->initialize(&host);
    host.indexPlugin(splitter);
    host.indexPlugin(writer);
    host.meshCreated(&model);
    QObject owner;

    // Whole seconds: a file system may keep coarser times than the clock.
    const QDateTime saveStart = QDateTime::currentDateTime().addSecs(-1);
    const SaveResult bands = runSave(host, &owner, outPath, true, QStringLiteral("bands"), borderEdges);
    if (!bands.ok)
        return 1;
    // The band files this save wrote: the project's base name, an underscore,
    // a band name (files of earlier runs in the folder are left out).
    const QFileInfo out(outPath);
    const QString base = out.completeBaseName();
    QStringList files;
    for (const QFileInfo& file :
         out.dir().entryInfoList({base + QStringLiteral("_*.stl")}, QDir::Files, QDir::Time | QDir::Reversed))
        if (file.lastModified() >= saveStart)
            files << file.fileName();
    quint64 total = 0;
    for (const QString& file : files) {
        const quint32 triangles = stlTriangles(out.dir().filePath(file));
        total += triangles;
        std::printf("  %-40s %12u triangles\n", qPrintable(file), triangles);
    }
    std::printf("  %zu band file(s), %llu triangles in all; save %.1f ms\n", std::size_t(files.size()),
                static_cast<unsigned long long>(total), bands.ms);

    const SaveResult one = runSave(host, &owner, outPath, false, QStringLiteral("one band"), borderEdges);
    if (!one.ok)
        return 1;
    std::printf("  %-40s %12u triangles; save %.1f ms\n", qPrintable(base + QStringLiteral(".stl")),
                stlTriangles(out.dir().filePath(base + QStringLiteral(".stl"))), one.ms);
    std::printf("bands / one band: %.2fx   peak memory of any stage %.1f MB\n", bands.ms / std::max(1.0, one.ms),
                StageReport::runPeakMb());
    state->registerSliderSet(QStringLiteral("color"), nullptr, false);
    state->image = nullptr;
    return 0;
}
