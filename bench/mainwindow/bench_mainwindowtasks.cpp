// The main window's pool tasks on a real photograph:
//   bench_mainwindowtasks [--benchmark_filter=...]
// TINTARA_BENCH_PICTURE names another picture (default: the GNOME wood
// background photograph).

#include "../PictureProject.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowStlTask.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <tessel/HeightMap.h>

#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A picture that cannot be read comes back as a null image; conversion and scaling keep it null,
// so no error is raised here.
QImage photograph()
{
    const QString path = qEnvironmentVariable("TINTARA_BENCH_PICTURE",
                                              QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp"));
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

// The photograph at 6000 x 4000 (24 megapixels), the picture of a camera.
const QImage &twentyFourMegapixels()
{
    // Decoding and smooth scaling run once, on the first call; later callers share the same
    // pixels, and so the same cache key.
    static const QImage image =
        photograph().scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

// Builds the job both autosave benchmarks write. The tree is filler of 204,800 identical bytes, so
// its cost does not depend on a real history.
AutosaveTask::Job autosaveJob(const QString &folder)
{
    auto state = std::make_shared<ProjectState>();
    state->StopRedrawTimer();
    AutosaveTask::Job job;
    job.paths = AutosaveTask::pathsFor(folder, QStringLiteral("v0.0.0"));
    job.projectJson = state->toJson();
    job.imageFilePath = QStringLiteral("/pictures/photo.jpg");
    job.treeBytes = QByteArray(200 * 1024, 'n');
    // The default scaling ignores the aspect ratio: the 3:2 picture is stretched to exactly 1600 x
    // 1000.
    job.thumbnailSource = twentyFourMegapixels().scaled(1600, 1000);
    job.image = twentyFourMegapixels();
    return job;
}

void BM_AutosaveImageChanged(benchmark::State &state)
{
    QTemporaryDir dir;
    AutosaveTask::Job job = autosaveJob(dir.path());
    // The key rises before each write, so five iterations use 2 to 6, while the loop leaves
    // lastAutosaveImageKey alone.
    qint64 key = 1;
    for (auto _ : state) {
        job.liveImageKey = ++key; // a new picture every time: it is encoded and written
        const AutosaveTask::Result result = AutosaveTask::write(job);
        if (!result.ok() || !result.imageWritten)
            state.SkipWithError("autosave failed");
    }
    state.counters["image_file_MB"] = double(QFileInfo(job.paths.image).size()) / 1e6;
}
// Wall time is reported because CPU time would leave out waiting for the disk.
BENCHMARK(BM_AutosaveImageChanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_AutosaveImageUnchanged(benchmark::State &state)
{
    QTemporaryDir dir;
    AutosaveTask::Job job = autosaveJob(dir.path());
    // Equal live and last keys mark the picture as already saved. The check in the loop is
    // therefore the reverse of the one above: writing the image counts as failure.
    job.liveImageKey = job.image.cacheKey();
    job.lastAutosaveImageKey = job.liveImageKey;
    for (auto _ : state) {
        const AutosaveTask::Result result = AutosaveTask::write(job);
        if (!result.ok() || result.imageWritten)
            state.SkipWithError("autosave failed");
    }
}
BENCHMARK(BM_AutosaveImageUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The default grid of the mesh issue: a 4096 x 4096 photograph at 240 mm and
// 0.1 mm detail, levels as the export computes them.
void BM_WholeModelStl(benchmark::State &state)
{
    QImage picture = photograph().scaled(4096, 4096, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto project = PictureProject::make(picture, 240.0f, 0.1f);
    std::vector<int> levels;
    QSize grid;
    {
        // The model lives only in this block, so it is gone before timing starts; just the grid
        // size and the levels outlast it.
        MeshModel model(project, PictureProject::exportTriangleBudget());
        if (!model.updateHeightsOnly()) {
            state.SkipWithError("no grid");
            return;
        }
        grid = model.gridSize;
        levels = model.levelsFromHeightsRowMajor(project->layer_height, project->base_layer_height);
    }
    // The heights come from the picture, so it is detached only after the levels are taken.
    project->image = nullptr;
    // The levels are moved, not copied; from here on the point count has to come from grid, about
    // 2400 x 2400 for 240 mm at 0.1 mm.
    auto map = std::make_shared<HeightMap>(std::size_t(grid.width()), std::size_t(grid.height()), std::move(levels),
                                           project->min_detail);
    QTemporaryDir dir;
    // The job is prepared once, outside the timing; each iteration writes to the same path, so
    // file_MB describes one model.
    const WholeModelStl::Job job = WholeModelStl::makeJob(map, dir.filePath("model.stl"), project->toJson());
    for (auto _ : state) {
        QString error;
        if (!WholeModelStl::write(job, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["grid_points"] = double(grid.width()) * grid.height();
    state.counters["file_MB"] = double(QFileInfo(job.fileName).size()) / 1e6;
}
BENCHMARK(BM_WholeModelStl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
