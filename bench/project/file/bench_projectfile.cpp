// Saving a project with a 24-megapixel embedded image (goal: under 2 s) and
// the parts of it; the modified check of such a project, made on the GUI
// thread after every edit (goal: under 10 ms). Opening is the window's
// (bench_mainwindowdocuments).

#include "project/PngEncoder.h"
#include "project/ProjectFile.h"
#include "project/ProjectState.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// A photograph-like picture: smooth colour fields with sensor noise.
const QImage& picture()
{
    static const QImage image = [] {
        QImage result(6000, 4000, QImage::Format_RGB32);
        QRandomGenerator random(42);
        for (int y = 0; y < result.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < result.width(); ++x) {
                const int noise = int(random.bounded(9)) - 4;
                const auto channel = [noise](int value) { return std::clamp(value + noise, 0, 255); };
                line[x] = qRgb(channel(x / 24), channel(y / 16), channel(128 + (x - y) / 48));
            }
        }
        return result;
    }();
    return image;
}

QTemporaryDir& folder()
{
    static QTemporaryDir dir;
    return dir;
}

ProjectFile::SaveRequest request(const ProjectState& state)
{
    ProjectFile::SaveRequest request;
    request.path = folder().filePath("large.tnt");
    request.body = state.toJson();
    request.source.image = picture();
    request.source.imagePath = "/pictures/large.png";
    request.thumbnail = picture().scaled(1280, 853);
    return request;
}

void BM_SaveProject24MP(benchmark::State& run)
{
    ProjectState state;
    for (auto _ : run) {
        const ProjectFile::SaveResult result = ProjectFile::save(request(state));
        if (!result.ok)
            run.SkipWithError(qPrintable(result.error));
    }
}
BENCHMARK(BM_SaveProject24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The modified check of an open 24-megapixel project, made after every edit.
void BM_ModifiedCheck24MP(benchmark::State& run)
{
    ProjectState state;
    if (!ProjectFile::save(request(state)).ok) {
        run.SkipWithError("cannot write the project");
        return;
    }
    ProjectFile::markWritten(state, ProjectFile::save(request(state)));
    if (state.embeddedImage.size() < 1000000) {
        run.SkipWithError("the project holds no large image");
        return;
    }
    for (auto _ : run) {
        if (state.isModified())
            run.SkipWithError("an unchanged project reads as modified");
    }
}
BENCHMARK(BM_ModifiedCheck24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodePng24MP(benchmark::State& run)
{
    for (auto _ : run)
        benchmark::DoNotOptimize(encodePngFast(picture(), int(run.range(0))));
}
BENCHMARK(BM_EncodePng24MP)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Saving a project again, its image unchanged: no encoding.
void BM_SaveReopenedProject24MP(benchmark::State& run)
{
    ProjectState state;
    ProjectFile::markWritten(state, ProjectFile::save(request(state)));
    ProjectFile::SaveRequest again = request(state);
    again.path = folder().filePath("again.tnt");
    for (auto _ : run) {
        // The body without the image's text, which goes beside it, shared.
        again.body = state.snapshotJson();
        again.embeddedImage = state.embeddedImage;
        benchmark::DoNotOptimize(ProjectFile::save(again).ok);
    }
}
BENCHMARK(BM_SaveReopenedProject24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
