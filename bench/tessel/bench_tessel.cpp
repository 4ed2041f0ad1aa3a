// Meshing and STL writing speed on photograph-like and pixel-art-like level grids.
#include "tessel/Tessel.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Smooth slopes with a little noise, quantised to levels like a photograph's heights.
DualHeightMap photoBand(std::size_t side, unsigned seed)
{
    // The caller's seed fixes the noise, so a repeated run meshes the same levels.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.35);
    std::vector<int> levels(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const double u = double(x) / double(side), v = double(y) / double(side);
            // Can fall to -1, for instance at u = 0 where the sine reaches -1. The lower bound of
            // 1 in the next step therefore leaves at least one layer in each cell.
            const double smooth = 3 + 20 * u + 4 * std::sin(6 * v + 2 * u);
            levels[y * side + x] = std::max(1, int(std::lround(smooth + noise(rng))));
        }
    // The map is not split, so its first band is the whole relief.
    return HeightMap(side, side, std::move(levels), 0.1f).getAllDualHeightMaps()[0];
}

void BM_MeshBand(benchmark::State& state)
{
    const DualHeightMap band = photoBand(std::size_t(state.range(0)), 7);
    // The values go by position and must follow the order of the options. The second one is the
    // benchmark's other argument, 0 or 1.
    const MeshBuilder::Options options{1, std::uint8_t(state.range(1)), 0, 1, 1, 0.001f, 4, 0, 0, 0.24f};
    std::size_t triangles = 0;
    for (auto _ : state) {
        // Builder and mesh are made inside the loop, so setting them up and allocating the output
        // is part of the time.
        const libTessel::Mesh mesh = MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.12f, options).generateMesh();
        triangles = mesh.getTriangleCount();
        benchmark::DoNotOptimize(mesh.indices.data());
    }
    state.counters["triangles"] = double(triangles);
    // The rate is the cells of one iteration times the iterations, over the elapsed time. A side
    // of 512 counts 262144 cells per iteration.
    state.counters["cells/s"] = benchmark::Counter(double(band.width * band.height), benchmark::Counter::kIsIterationInvariantRate);
}
// Two sides times two option values make four runs. They are measured by wall clock, as the CPU
// time of the calling thread would miss work done on other threads.
BENCHMARK(BM_MeshBand)->ArgsProduct({{512, 2048}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// Dithered pixel art: diagonal stripes whose level changes at nearly every
// cell, so most walls change height along their line.
DualHeightMap pixelArtBand(std::size_t side, unsigned seed)
{
    std::mt19937 rng(seed);
    // The sine part truncates to levels from 2 to 14 and the noise shifts that by at most one,
    // giving 1 to 15. The level follows x + y, so it is the same along a diagonal apart from the
    // noise, and the stripes repeat about every 7 cells.
    std::uniform_int_distribution<int> noise(-1, 1);
    std::vector<int> levels(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x)
            levels[y * side + x] = std::max(1, int(8.0 + 6.0 * std::sin(double(x + y) * 0.9)) + noise(rng));
    return HeightMap(side, side, std::move(levels), 0.1f).getAllDualHeightMaps()[0];
}

void BM_MeshPixelArt(benchmark::State& state)
{
    const DualHeightMap band = pixelArtBand(std::size_t(state.range(0)), 3);
    const MeshBuilder::Options options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, 0.24f};
    std::size_t triangles = 0;
    for (auto _ : state) {
        const libTessel::Mesh mesh = MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.12f, options).generateMesh();
        triangles = mesh.getTriangleCount();
        benchmark::DoNotOptimize(mesh.indices.data());
    }
    state.counters["triangles"] = double(triangles);
    // Divides by the squares between grid points, 1023 * 1023 for a side of 1024, whereas the rate
    // below counts the points themselves.
    state.counters["triangles/cell"] = double(triangles) / double((band.width - 1) * (band.height - 1));
    state.counters["cells/s"] = benchmark::Counter(double(band.width * band.height), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MeshPixelArt)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SplitBands(benchmark::State& state)
{
    const DualHeightMap whole = photoBand(1024, 9);
    HeightMap map(whole.width, whole.height, whole.heightLevels, 0.1f);
    // Four cuts make five bands. The cuts are set once before the loop, so the timing covers
    // producing the bands from them.
    map.splitAll({5, 10, 15, 20});
    for (auto _ : state) {
        const auto bands = map.getAllDualHeightMaps();
        benchmark::DoNotOptimize(bands.data());
    }
}
BENCHMARK(BM_SplitBands)->Unit(benchmark::kMillisecond);

void BM_WriteStl(benchmark::State& state)
{
    // Meshed once before the loop, so just the file writing is timed.
    const libTessel::Mesh mesh =
        MeshBuilder(photoBand(1024, 11), 0, 0, 0.1f, 0.1f, 0.12f, MeshBuilder::Options{}).generateMesh();
    // Deletes the directory and the file in it when the benchmark function returns.
    QTemporaryDir dir;
    // The path stays the same, so iterations after the first write over an existing file.
    const QString path = dir.filePath(QStringLiteral("bench.stl"));
    for (auto _ : state)
        benchmark::DoNotOptimize(tryWriteBinarySTL(path, mesh.vertices, mesh.indices));
    state.counters["triangles"] = double(mesh.getTriangleCount());
}
BENCHMARK(BM_WriteStl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
