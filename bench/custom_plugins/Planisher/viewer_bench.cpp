// Times the flat viewer's builds on a real picture:
//   tintara_flat_viewer_bench PICTURE [--layers N] [--width-mm W] [--detail-mm D] [--threads T] [--repeats R]
// The level grid comes from the picture exactly as tintara_export_stl makes
// it (the program's defaults) and is cut into N bands of equal height, as the
// flat export hands it to the viewer state. Each figure is the build alone:
// from the state's buildStarted (after its 100 ms debounce) to the results
// applied on the GUI thread, best of R. Full builds mesh every band and the
// cap; cap-only builds (a new flat-fill level, a face-down cap) recompute the
// fill and mesh only the cap.

#include "../../PictureLevelGrid.h"
#include "FlatHeightMap.h"
#include "PlanisherState.h"

#include <tessel/HeightMap.h>
#include <tessel/Mesh.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tintara_flat_viewer_bench PICTURE [--layers N] [--width-mm W] [--detail-mm D] "
                         "[--threads T] [--repeats R]\n");
    return 2;
}

struct BuildTiming
{
    double ms = 0.0;
    std::size_t triangles = 0;
    int meshes = 0;
};

// Asks the state for a build as the viewer does and times it.
BuildTiming timeBuild(PlanisherState& state, bool capOnly)
{
    QElapsedTimer clock;
    QEventLoop loop;
    const auto started = QObject::connect(&state, &PlanisherState::buildStarted, [&] { clock.start(); });
    // The first buildFinished is the apply step; the second one only says
    // the task has ended.
    const auto finished = QObject::connect(&state, &PlanisherState::buildFinished, &loop, &QEventLoop::quit);
    state.scheduleRebuild(capOnly);
    loop.exec();
    BuildTiming t;
    t.ms = double(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(started);
    QObject::disconnect(finished);
    // Let the end of the task arrive before the next request.
    while (!state.currentBuildFuture().isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    for (const auto& e : state.entries()) {
        if (e.mesh) {
            t.triangles += e.mesh->getTriangleCount();
            ++t.meshes;
        }
    }
    return t;
}

BuildTiming bestOf(int repeats, PlanisherState& state, bool capOnly, const std::function<void(int)>& before = {})
{
    BuildTiming best;
    best.ms = 1e300;
    for (int i = 0; i < repeats; ++i) {
        if (before)
            before(i);
        const BuildTiming t = timeBuild(state, capOnly);
        if (t.ms < best.ms)
            best = t;
    }
    return best;
}

void report(const char* what, const BuildTiming& t)
{
    std::printf("%-40s %9.1f ms  (%d meshes, %.2f M triangles)\n", what, t.ms, t.meshes, double(t.triangles) / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the preview model is a QWidget
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QStringList args = app.arguments().mid(1);
    int layers = 10, threads = 8, repeats = 3;
    float widthMm = 240.0f, detailMm = 0.1f;
    QString picturePath;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--layers") && i + 1 < args.size())
            layers = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--width-mm") && i + 1 < args.size())
            widthMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--detail-mm") && i + 1 < args.size())
            detailMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--threads") && i + 1 < args.size())
            threads = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--repeats") && i + 1 < args.size())
            repeats = args[++i].toInt(&ok);
        else if (args[i].startsWith(QLatin1String("--")) || !picturePath.isEmpty())
            return usage();
        else
            picturePath = args[i];
        if (!ok)
            return usage();
    }
    if (picturePath.isEmpty() || layers < 1 || threads < 1 || repeats < 1 || !(widthMm > 0) || !(detailMm > 0))
        return usage();

    PictureProject::LevelGrid grid;
    if (!PictureProject::readLevelGrid(picturePath, widthMm, detailMm, grid))
        return 1;
    auto project = grid.state;
    std::vector<int> levels = std::move(grid.levels);
    const std::size_t width = grid.width, height = grid.height;
    auto map = std::make_shared<HeightMap>(width, height, std::move(levels), project->min_detail);
    const int maxLevel = map->getMaxLevel();
    // N filaments swapping at equal heights; the last swap is the top.
    std::vector<int> swaps;
    for (int k = 0; k < layers; ++k)
        swaps.push_back(std::max(k + 1, int(std::lround(double(maxLevel) * (k + 1) / layers))));
    std::vector<QString> names;
    std::vector<QColor> colours;
    for (int k = 0; k < layers; ++k) {
        names.push_back(QStringLiteral("Filament%1").arg(k));
        colours.push_back(QColor::fromHsv((k * 36) % 360, 200, 220));
    }
    std::printf("grid %zu x %zu (%.2f M points), %d layers, top level %d, %d threads\n", width, height,
                double(width * height) / 1e6, layers, maxLevel, threads);
    QThreadPool::globalInstance()->setMaxThreadCount(threads);

    // The level maths a build runs before it meshes, alone (one thread, as
    // written), so the meshing's share of a build can be read off.
    {
        FlatHeightMap flat(*map);
        for (std::size_t k = 0; k + 1 < swaps.size(); ++k)
            flat.split(swaps[k]);
        QElapsedTimer clock;
        clock.start();
        const std::size_t boxMaps = flat.fillBox(1, true).size();
        std::printf("%-40s %9.1f ms  (%zu maps)\n", "of which fill box (member)", double(clock.nsecsElapsed()) / 1e6,
                    boxMaps);
        clock.start();
        const std::size_t pourMaps = flat.resinPour(4).size();
        std::printf("%-40s %9.1f ms  (%zu maps)\n", "of which resin pour (member)", double(clock.nsecsElapsed()) / 1e6,
                    pourMaps);
    }

    for (const bool flatten : {true, false}) {
        PlanisherState state;
        state.setFlattenMesh(flatten);
        state.setFlatFill(!flatten);
        state.setHeightMapData(map);
        state.setLayerHeightMm(project->layer_height);
        state.setDetailSizeMm(project->min_detail);
        state.setFilamentColors(colours);
        state.setSwapHeights(swaps);
        state.setFilamentNames(names);
        state.setNumLayers(maxLevel);
        state.setFirstLayers(1);
        state.setFirstLayerHeightMm(project->base_layer_height);
        state.setFaceDownEnabled(flatten);
        const double top = state.totalHeightMm();
        state.setFlatFillLevelMm(top + 1.0);

        const BuildTiming full = bestOf(repeats, state, false, [&](int i) {
            // Another detail size each time, as a real change would be.
            state.setDetailSizeMm(project->min_detail * (1.0f + 0.001f * float(i + 1)));
        });
        report(flatten ? "full build, flatten face down" : "full build, flat fill", full);
        const BuildTiming cap = bestOf(repeats, state, true, [&](int i) {
            state.setFlatFillLevelMm(top + 1.0 + 0.5 * (i + 1));
        });
        report(flatten ? "cap-only build, flatten face down" : "cap-only build, flat fill", cap);
    }
    return 0;
}
