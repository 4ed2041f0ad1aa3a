// Heights passes and grid generation of the preview mesh model at 1, 3 and
// about 6 million grid points (a 240 mm model at 0.1 mm detail).
#include "project/ProjectState.h"
#include "render/HeightPasses.h"
#include "render/MeshModel.h"

#include <QImage>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {
// Smooth gradients with a soft noise texture, like a photograph.
QImage photograph(int size)
{
    // ARGB32 stores a pixel as one 32-bit QRgb, which is what makes the cast of scanLine() below
    // valid.
    QImage img(size, size, QImage::Format_ARGB32);
    // A fixed seed gives the same noise in each run, so timings of different builds compare the
    // same pixels.
    QRandomGenerator rng(1);
    for (int y = 0; y < size; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < size; ++x) {
            const double u = double(x) / size, v = double(y) / size;
            // The base lies between 37 and 217 and the noise between -8 and 8, so g stays within
            // 29 to 225 and the shifted red-to-blue offsets of 10 also fit a byte.
            const int base = int(127 + 90 * std::sin(6 * u) * std::cos(4 * v));
            const int n = int(rng.bounded(17)) - 8;
            const int g = std::clamp(base + n, 0, 255);
            line[x] = qRgb(g, std::clamp(g + 10, 0, 255), std::clamp(g - 10, 0, 255));
        }
    }
    return img;
}

// The picture is made on the first call and then shared. ProjectState gets a plain pointer to it,
// so it has to outlive each state; the static keeps it until the program ends.
QImage& picture()
{
    static QImage img = photograph(4096);
    return img;
}

// Builds a square project whose image is the shared picture. The geometry is marked dirty, so the
// first update of a model has a grid to make.
std::shared_ptr<ProjectState> state(float widthMm, int median, int smoothing, bool flatten)
{
    auto ps = std::make_shared<ProjectState>();
    ps->StopRedrawTimer();
    ps->width_in_mm = widthMm;
    ps->height_in_mm = widthMm;
    ps->min_detail = 0.1f;
    ps->median = median;
    ps->smoothing = smoothing;
    ps->flatten = flatten;
    ps->image = &picture();
    ps->geometryDirty = true;
    return ps;
}

// Side in mm for a grid of about `points` points at 0.1 mm.
float sideFor(double points)
{
    // Points stand at both ends of a side, so n points span n - 1 steps. For 1000000 points: the
    // root is 1000, and 1000 * 0.1 - 0.1 gives 99.9 mm, which is 999 steps of 0.1 mm.
    return float(std::floor(std::sqrt(points)) * 0.1 - 0.1);
}

void BM_GenerateGrid(benchmark::State& st)
{
    auto ps = state(sideFor(double(st.range(0))), 0, 0, false);
    MeshModel model(ps, 4 * 7000000);
    for (auto _ : st) {
        // Raised again in each iteration, so that none of them is timed with a grid already marked
        // as current.
        ps->geometryDirty = true;
        model.generateMesh();
    }
    // Taken from the model's own grid, since the side length only aims at the requested number of
    // points.
    st.counters["points"] = double(model.gridSize.width()) * model.gridSize.height();
}
BENCHMARK(BM_GenerateGrid)->Arg(1000000)->Arg(3000000)->Arg(5760000)->Unit(benchmark::kMillisecond);

// What a slider change costs: luminance, heights and the vertex heights.
void BM_HeightsRecompute(benchmark::State& st)
{
    // The arguments are, in order: grid points, median, smoothing, and flatten as 0 or 1.
    auto ps = state(sideFor(double(st.range(0))), int(st.range(1)), int(st.range(2)), st.range(3) != 0);
    MeshModel model(ps, 4 * 7000000);
    // The first update also makes the grid. Running it before the loop keeps that cost out of the
    // timing.
    model.updateWithoutDrawing();
    for (auto _ : st) {
        // The geometry flag is left alone here, so the loop repeats the work that follows from new
        // luminance on an unchanged grid.
        ps->luminanceDirty = true;
        model.updateWithoutDrawing();
    }
    st.counters["points"] = double(model.gridSize.width()) * model.gridSize.height();
}
BENCHMARK(BM_HeightsRecompute)
    ->Args({1000000, 0, 4, 0})
    ->Args({5760000, 0, 4, 0})
    ->Args({5760000, 3, 16, 1})
    ->Unit(benchmark::kMillisecond);

void BM_MedianPass(benchmark::State& st)
{
    const int side = int(std::sqrt(double(st.range(0))));
    // The order of the declarations matters: out and mask take their size from in. The mask is
    // zero throughout.
    std::vector<quint16> in(size_t(side) * side), out(in.size()), mask(in.size(), 0);
    QRandomGenerator rng(3);
    for (auto& v : in)
        v = quint16(rng.bounded(65536));
    for (auto _ : st)
        benchmark::DoNotOptimize(HeightPasses::medianPass(in.data(), out.data(), mask.data(), side, side, 4000));
}
BENCHMARK(BM_MedianPass)->Arg(5760000)->Unit(benchmark::kMillisecond);

void BM_SmoothPass(benchmark::State& st)
{
    const int side = int(std::sqrt(double(st.range(0))));
    std::vector<quint16> in(size_t(side) * side, 1000), out(in.size()), mask(in.size(), 0);
    for (auto _ : st)
        HeightPasses::smoothPass(in.data(), out.data(), mask.data(), side, side, 16);
}
BENCHMARK(BM_SmoothPass)->Arg(5760000)->Unit(benchmark::kMillisecond);

void BM_LayerLevels(benchmark::State& st)
{
    auto ps = state(sideFor(5760000), 0, 0, false);
    MeshModel model(ps, 4 * 7000000);
    // The levels are derived from the heights, so these are made first, outside the timed loop.
    model.updateWithoutDrawing();
    for (auto _ : st)
        benchmark::DoNotOptimize(model.layerLevels(ps->layer_height, ps->base_layer_height));
}
BENCHMARK(BM_LayerLevels)->Unit(benchmark::kMillisecond);
} // namespace
