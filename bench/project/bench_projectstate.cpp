// Height-table rebuild, and the whole per-pixel path of a luminance pass
// (luminance, compensation curve, band mapping, height table) over a
// 4096 x 4096 picture on the thread pool, as the preview runs it.

#include "image/BrightnessCurves.h"
#include "project/ProjectState.h"

#include <QCoreApplication>
#include <QImage>
#include <QThreadPool>
#include <QtConcurrent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace {

// Smooth gradients with fine noise, like a photograph.
QImage photographLikePicture(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-12, 12);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double u = double(x) / size;
            const double v = double(y) / size;
            const int red = std::clamp(int(127 + 120 * std::sin(6.0 * u + 2.0 * v)) + noise(random), 0, 255);
            const int green = std::clamp(int(127 + 120 * std::cos(4.0 * v - 3.0 * u)) + noise(random), 0, 255);
            const int blue = std::clamp(int(255 * u * v) + noise(random), 0, 255);
            line[x] = qRgba(red, green, blue, 255);
        }
    }
    return image;
}

struct BandBounds
{
    std::vector<double> minima;
    std::vector<double> maxima;
};

void BM_RebuildHeightTables(benchmark::State& bench)
{
    fillBrightnessCurveTable();
    ProjectState state;
    state.transparent_mask_layers = {{5, true}, {9, true}};
    state.baseThickness_mask_layers = {{12, true}};
    state.quantizeLayers = bench.range(0) != 0;
    for (auto _ : bench) {
        state.rebuildHeightTables();
        benchmark::DoNotOptimize(state.heightTable.data());
    }
}
BENCHMARK(BM_RebuildHeightTables)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// range(0), method: 0 Standard (one band), 5 Color Pop (two bands, a metallic
// curve). range(1): pool threads. Pixels go through the path in runs of one
// scan line, with the method chosen once per run and the curve sampled once
// per pass. Real time: with one thread it is the CPU time of the whole path.
void BM_PerPixelPath4096(benchmark::State& bench)
{
    fillBrightnessCurveTable();
    const int method = int(bench.range(0));
    static const QImage picture = photographLikePicture(4096);
    const int width = picture.width();
    const int rows = picture.height();
    const qsizetype pixelCount = qsizetype(width) * rows;

    ProjectState state;
    state.SetLuminanceMethod(method);
    if (method == 5) {
        state.SetLuminanceCompensation("Metallic 2");
        state.SetLumWeights(45);
    }
    state.SetLuminanceOffset(10);
    state.full_range = true;
    state.rebuildHeightTables();

    QThreadPool pool;
    pool.setMaxThreadCount(int(bench.range(1)));
    // More chunks than threads, so that a thread held up elsewhere does not
    // hold up the pass.
    const int chunks = 4 * pool.maxThreadCount();
    const int rowsPerChunk = (rows + chunks - 1) / chunks;
    std::vector<int> chunkNumbers(static_cast<size_t>(chunks));
    std::iota(chunkNumbers.begin(), chunkNumbers.end(), 0);
    std::vector<double> luminance(static_cast<size_t>(pixelCount));
    std::vector<float> heights(static_cast<size_t>(pixelCount));
    std::vector<BandBounds> bounds(static_cast<size_t>(chunks));

    for (auto _ : bench) {
        // One consistent copy of the settings for the whole pass.
        LuminancePath path = state.luminancePath();
        path.luminance.preparePass(pixelCount);
        const size_t bandCount = path.bands.thresholds.size();
        QtConcurrent::blockingMap(&pool, chunkNumbers, [&](int chunk) {
            BandBounds& own = bounds[size_t(chunk)];
            own.minima.assign(bandCount, 1.0);
            own.maxima.assign(bandCount, 0.0);
            const int endRow = std::min(rows, (chunk + 1) * rowsPerChunk);
            for (int row = chunk * rowsPerChunk; row < endRow; ++row) {
                double* out = luminance.data() + qsizetype(row) * width;
                path.luminance.run(4, picture.constScanLine(row), size_t(width), out);
                for (int x = 0; x < width; ++x) {
                    const double lum = out[x];
                    for (size_t band = 0; band < bandCount; ++band) {
                        if (lum <= path.bands.thresholds[band]) {
                            own.minima[band] = std::min(own.minima[band], lum);
                            own.maxima[band] = std::max(own.maxima[band], lum);
                            break;
                        }
                    }
                }
            }
        });
        state.resetLuminanceBounds();
        for (const BandBounds& own : bounds) {
            for (size_t band = 0; band < bandCount; ++band) {
                state.accumulateBandRange(own.minima[band]);
                state.accumulateBandRange(own.maxima[band]);
            }
        }
        state.computeBandScales();

        const BandMapping bands = state.luminancePath().bands;
        const double rate = state.luminanceOffsetFactor;
        const double* table = path.heightTable;
        QtConcurrent::blockingMap(&pool, chunkNumbers, [&](int chunk) {
            const qsizetype begin = qsizetype(chunk) * rowsPerChunk * width;
            const qsizetype end = std::min(pixelCount, begin + qsizetype(rowsPerChunk) * width);
            for (qsizetype i = begin; i < end; ++i) {
                const auto [upper, lower, mapped] = bands(luminance[size_t(i)]);
                const double v = std::clamp(mapped + (upper - lower) * rate, lower, upper);
                const int code = std::clamp(int(v * 65535.0), 0, 65535);
                heights[size_t(i)] = float(table[code]);
            }
        });
        benchmark::DoNotOptimize(heights.data());
    }
    bench.SetItemsProcessed(bench.iterations() * pixelCount);
}
BENCHMARK(BM_PerPixelPath4096)
    ->ArgsProduct({{0, 5}, {1, 4}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// The project state runs its timer on a Qt thread: give it an application.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
