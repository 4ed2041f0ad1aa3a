// Times the flat maths and the bundle flatten on a real picture:
//   tintara_flat_bench PICTURE [--layers N] [--width-mm W] [--detail-mm D] [--threads T] [--repeats R]
//                      [--write-stl DIR]
// The level grid comes from the picture exactly as tintara_export_stl makes
// it (the program's defaults) and is cut into N bands of equal height. The
// fill box (with stitching) and the resin pour run on one thread, as they are
// written; the bundle flatten (fill box, one mesh per band, naming) runs with
// the given number of pool and mesher threads (default 8). With --write-stl
// the face-down double-sided flatten's meshes are written to DIR as STL
// files named as the job names them, for checks with other tools.

#include "../../PictureLevelGrid.h"
#include "FlatHeightMap.h"
#include "PlanisherJobs.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/Mesh.h>
#include <tessel/StlWriter.h>

#include <QDir>

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tintara_flat_bench PICTURE [--layers N] [--width-mm W] [--detail-mm D] "
                         "[--threads T] [--repeats R]\n");
    return 2;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The best wall time of `repeats` runs, and the calling thread's CPU time
// of that run (on a busy machine the wall time of one thread's work grows
// with the load; its CPU time much less).
double lastCpuMs = 0.0;
template <typename Body>
double bestOf(int repeats, Body&& body)
{
    double best = 1e300;
    for (int i = 0; i < repeats; ++i) {
        QElapsedTimer clock;
        const double cpu0 = threadCpuMs();
        clock.start();
        body();
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        if (wall < best) {
            best = wall;
            lastCpuMs = threadCpuMs() - cpu0;
        }
    }
    return best;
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
    QString picturePath, stlDir;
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
        else if (args[i] == QLatin1String("--write-stl") && i + 1 < args.size())
            stlDir = args[++i];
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
    auto state = grid.state;
    std::vector<int> levels = std::move(grid.levels);
    const std::size_t width = grid.width, height = grid.height;
    HeightMap map(width, height, std::move(levels), state->min_detail);
    const int maxLevel = map.getMaxLevel();
    std::vector<int> swaps;
    for (int k = 0; k + 1 < layers; ++k)
        swaps.push_back(std::max(k + 1, int(std::lround(double(maxLevel) * (k + 1) / layers))));
    map.splitAll(swaps);
    const std::vector<DualHeightMap> bands = map.getAllDualHeightMaps();
    std::printf("grid %zu x %zu (%.2f M points), %zu bands, top level %d\n", width, height,
                double(width * height) / 1e6, bands.size(), maxLevel);

    // The maths are written single-threaded; the pool is held at one thread
    // so nothing else could help them.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    // The fill box returns new maps: a plain copy of its input shows what
    // the machine's memory alone costs for that much fresh memory.
    std::size_t copied = 0;
    const double copyMs = bestOf(repeats, [&] {
        const std::vector<DualHeightMap> copy = bands;
        copied = copy.size();
    });
    std::printf("%-34s %9.1f ms  cpu %7.1f ms  (%zu maps, %.0f MB)\n", "plain copy of the bands, 1 thr", copyMs,
                lastCpuMs, copied, double(width * height * bands.size() * 2 * sizeof(int)) / 1e6);
    std::size_t outMaps = 0;
    const double fillMs = bestOf(repeats, [&] {
        outMaps = FlatHeightMap::fillBoxFromDHMs(bands, width, height, 3, 0).size();
    });
    std::printf("%-34s %9.1f ms  cpu %7.1f ms  (%zu maps)\n", "fillBoxFromDHMs + stitching, 1 thr", fillMs,
                lastCpuMs, outMaps);
    std::int64_t pourCells = 0;
    const double pourMs = bestOf(repeats, [&] {
        pourCells = FlatHeightMap::resinPourFromDHMs(bands, width, height, 3, 0).dataCellCount;
    });
    std::printf("%-34s %9.1f ms  cpu %7.1f ms  (%lld cells)\n", "resinPourFromDHMs, 1 thr", pourMs, lastCpuMs,
                static_cast<long long>(pourCells));

    QThreadPool::globalInstance()->setMaxThreadCount(threads);
    auto bundle = std::make_shared<DHMBundle>();
    bundle->dhms = bands;
    for (int k = 0; k < layers; ++k)
        bundle->names.push_back(QStringLiteral("_Base_Filament%1").arg(k));
    bundle->gridWidth = width;
    bundle->gridHeight = height;
    bundle->layerHeightMm = state->layer_height;
    bundle->firstLayerHeightMm = state->base_layer_height;
    bundle->detailSizeMm = state->min_detail;
    for (const bool faceDown : {false, true}) {
        std::size_t triangles = 0;
        int meshes = 0;
        const double flattenMs = bestOf(repeats, [&] {
            PipelineContext context;
            context.setDhmBundle(bundle);
            LooseJob job;
            job.key = QStringLiteral("mesh.flatten");
            job.context = &context;
            job.params.insert(QStringLiteral("output_file"), QStringLiteral("/tmp/flat/bench.stl"));
            job.params.insert(QStringLiteral("face_down"), faceDown);
            if (!flattenMeshDHM(nullptr, job, nullptr)) {
                std::fprintf(stderr, "flatten failed\n");
                std::exit(1);
            }
            triangles = 0;
            meshes = int(context.meshes()->meshes.size());
            for (const auto& mesh : context.meshes()->meshes)
                triangles += mesh->getTriangleCount();
        });
        std::printf("%-34s %9.1f ms  (%d meshes, %.2f M triangles)\n",
                    faceDown ? "bundle flatten, face down" : "bundle flatten", flattenMs, meshes,
                    double(triangles) / 1e6);
    }
    std::printf("threads for the flatten: %d\n", threads);

    if (!stlDir.isEmpty()) {
        PipelineContext context;
        context.setDhmBundle(bundle);
        LooseJob job;
        job.key = QStringLiteral("mesh.flatten");
        job.context = &context;
        job.params.insert(QStringLiteral("output_file"), stlDir + QStringLiteral("/flat.stl"));
        job.params.insert(QStringLiteral("face_down"), true);
        job.params.insert(QStringLiteral("double_sided"), true);
        if (!flattenMeshDHM(nullptr, job, nullptr) || !QDir().mkpath(stlDir))
            return 1;
        const std::shared_ptr<MeshBundle> out = context.meshes();
        for (int i = 0; i < out->meshes.size(); ++i) {
            const QString path = out->meta.value(QString::number(i)).toString() + QStringLiteral(".stl");
            QString error;
            if (!tryWriteBinarySTL(path, out->meshes[i]->vertices, out->meshes[i]->indices, &error)) {
                std::fprintf(stderr, "%s: %s\n", qPrintable(path), qPrintable(error));
                return 1;
            }
            std::printf("wrote %s\n", qPrintable(path));
        }
    }
    return 0;
}
