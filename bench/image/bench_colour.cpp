// Per-pixel and per-call costs of the colour kernels: luminance methods with
// and without a compensation curve (ns per pixel), CIEDE2000 per call, and a
// 1000-layer blend of all four views.
#include "image/AdjustmentMgr.h"
#include "image/BrightnessCurves.h"
#include "image/ColorScience.h"
#include "image/LayerBlend.h"
#include "image/Luminance.h"

#include <benchmark/benchmark.h>

#include <QColor>

#include <memory>
#include <random>
#include <vector>

namespace {

// Times the colour kernels on fixed-seed random input, so two runs work on the same data. The
// pixel buffers are built on first use and shared by the per-pixel cases, which take their method
// and curve from the benchmark's arguments. Each case does its setup before its timed loop and
// hands the result to DoNotOptimize, without which the compiler could drop the work. kPixels is
// 65536, and the scan-line cases need it to stay a multiple of their run length.
constexpr int kPixels = 1 << 16;

// The static is filled once, by the lambda on the first call, and later calls return the same 256
// KiB.
const std::vector<std::uint8_t>& pixels8()
{
    static const std::vector<std::uint8_t> data = [] {
        std::mt19937 random(7);
        std::vector<std::uint8_t> bytes(std::size_t(kPixels) * 4);
        for (auto& b : bytes)
            b = std::uint8_t(random() & 0xFF);
        // The fourth channel of each pixel (bytes 3, 7, 11 ...) is set to its maximum, so only the
        // other three vary.
        for (std::size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 255;
        return bytes;
    }();
    return data;
}

// Same layout as pixels8() with 16-bit channels: four words, so 8 bytes per pixel.
const std::vector<std::uint16_t>& pixels16()
{
    static const std::vector<std::uint16_t> data = [] {
        std::mt19937 random(11);
        std::vector<std::uint16_t> words(std::size_t(kPixels) * 4);
        for (auto& w : words)
            w = std::uint16_t(random() & 0xFFFF);
        for (std::size_t i = 3; i < words.size(); i += 4)
            words[i] = 65535;
        return words;
    }();
    return data;
}

// range(0): method; range(1): curve (-1 none, else index into the source names).
void luminancePass(benchmark::State& state, bool wide)
{
    LuminanceSettings settings;
    // Installed ahead of the timed loop, so that choosing the method is not part of the per-pixel
    // cost.
    installLuminanceMethod(settings, int(state.range(0)), false);
    BrightnessCurve curve = nullptr;
    // -1 leaves the curve null, which also keeps a negative index away from at().
    if (state.range(1) >= 0)
        curve = brightnessCurveBySourceName(BrightnessCurveTable::sourceNames().at(int(state.range(1))));
    const auto& narrow = pixels8();
    const auto& broad = pixels16();
    for (auto _ : state) {
        double sum = 0.0;
        for (int i = 0; i < kPixels; ++i) {
            // The offset counts channels, not bytes: pixel 2 starts at element 8 in either buffer.
            // The call goes through settings for each pixel, a cost that luminanceRuns() avoids by
            // handing over whole runs.
            const double lum = wide ? settings.function16(broad.data() + 4 * i, 0.5f, settings)
                                    : settings.function8(narrow.data() + 4 * i, 0.5f, settings);
            // Without a curve the luminance is just inverted: 0.25 adds 0.75 to the sum.
            sum += curve ? curve(lum, 2.0) : 1.0 - lum;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    // An inverted rate is seconds per pixel: 100 iterations are 6,553,600 pixels, and if they take
    // 0.065536 s the counter is 1e-8, which the console shows with an SI prefix as 10n.
    state.counters["ns/px"] = benchmark::Counter(double(state.iterations()) * kPixels,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Luminance8(benchmark::State& state) { luminancePass(state, false); }
void BM_Luminance16(benchmark::State& state) { luminancePass(state, true); }

// Methods 0..5 without a curve, with "Bright Enhance 1" (pow) and with the
// trigonometric "Metallic 3" and "Inv Cosine Enhance 3".
void luminanceArguments(benchmark::internal::Benchmark* b)
{
    // indexOf() gives -1 for a name the table lacks, and the passes read -1 as "no curve", so the
    // three names below must match the table's spelling.
    const QStringList names = BrightnessCurveTable::sourceNames();
    for (int method = 0; method <= 5; ++method) {
        b->Args({method, -1});
        b->Args({method, names.indexOf("Bright Enhance 1")});
        b->Args({method, names.indexOf("Metallic 3")});
        b->Args({method, names.indexOf("Inv Cosine Enhance 3")});
    }
}

// Apply() calls luminanceArguments at once, during static initialisation, so sourceNames() has to
// work before main() starts. Each registration gets 6 methods x 4 curve choices = 24 cases.
BENCHMARK(BM_Luminance8)->Apply(luminanceArguments);
BENCHMARK(BM_Luminance16)->Apply(luminanceArguments);

// As a luminance pass runs it: runs of one scan line (1024 pixels) with the
// method chosen once per run, then the curve sampled once for the pass.
void luminanceRuns(benchmark::State& state, bool wide)
{
    LuminanceSettings settings;
    installLuminanceMethod(settings, int(state.range(0)), false);
    BrightnessCurve curve = nullptr;
    if (state.range(1) >= 0)
        curve = brightnessCurveBySourceName(BrightnessCurveTable::sourceNames().at(int(state.range(1))));
    // Sampled outside the timed loop; BM_SampleCurve measures that cost by itself. A null result
    // makes the loop below call the curve directly or, with no curve either, invert the value.
    const std::shared_ptr<const SampledCurve> sampled = sampledBrightnessCurve(curve, 2.0);
    const void* pixels = wide ? static_cast<const void*>(pixels16().data()) : pixels8().data();
    const int bytesPerPixel = wide ? 8 : 4;
    // 65536 / 1024 gives 64 full runs. A length that does not divide kPixels would make the last
    // run read past the end of the pixels.
    constexpr int run = 1024;
    std::vector<double> values(run);
    for (auto _ : state) {
        double sum = 0.0;
        for (int start = 0; start < kPixels; start += run) {
            // The pointer is in bytes here, so the pixel index is scaled by the pixel size: the
            // second wide run starts at 1024 * 8 = 8192.
            settings.luminanceSpan(bytesPerPixel, static_cast<const std::uint8_t*>(pixels) + start * bytesPerPixel,
                                   run, 0.5f, values.data());
            // The kind of curve is tested once per run rather than once per pixel, which leaves
            // each inner loop free of that branch.
            if (sampled)
                for (double& value : values)
                    value = (*sampled)(value);
            else if (curve)
                for (double& value : values)
                    value = curve(value, 2.0);
            else
                for (double& value : values)
                    value = 1.0 - value;
            for (double value : values)
                sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.counters["ns/px"] = benchmark::Counter(double(state.iterations()) * kPixels,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LuminanceRuns8(benchmark::State& state) { luminanceRuns(state, false); }
void BM_LuminanceRuns16(benchmark::State& state) { luminanceRuns(state, true); }
BENCHMARK(BM_LuminanceRuns8)->Apply(luminanceArguments);
BENCHMARK(BM_LuminanceRuns16)->Apply(luminanceArguments);

// Sampling a curve for a pass (uncached): the fixed cost a pass pays once.
void BM_SampleCurve(benchmark::State& state)
{
    const BrightnessCurve curve = brightnessCurveBySourceName(QStringLiteral("Metallic 3"));
    for (auto _ : state) {
        // Constructed inside the loop so that every iteration pays for the whole sampling; the
        // single lookup after it keeps the object in use.
        SampledCurve sampled(curve, 2.0);
        benchmark::DoNotOptimize(sampled(0.5));
    }
}
BENCHMARK(BM_SampleCurve)->Unit(benchmark::kMillisecond);

void BM_DeltaE2000(benchmark::State& state)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> lightness(0.0, 100.0), chroma(-100.0, 100.0);
    std::vector<Lab> colours(1024);
    // Braces evaluate their items from left to right, so the three draws per colour come in a
    // fixed order and the seed gives the same colours each time.
    for (Lab& lab : colours)
        lab = Lab{lightness(random), chroma(random), chroma(random)};
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index because the table has 1024 entries, a power of two: at i = 1023
        // the pair is entries 1023 and 0. Another table size needs another mask.
        benchmark::DoNotOptimize(deltaE2000(colours[i & 1023], colours[(i + 1) & 1023]));
        ++i;
    }
    state.counters["ns/call"] = benchmark::Counter(double(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeltaE2000);

void BM_RgbToLab(benchmark::State& state)
{
    double v = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rgbToLab(v, 1.0 - v, 0.5));
        // The input moves a little on each call, so the conversion cannot be folded into a
        // constant; past 1.0 it starts again at 0.
        v += 0.001;
        if (v > 1.0)
            v = 0.0;
    }
}
BENCHMARK(BM_RgbToLab);

// 1000 layers over ten filaments, as the layer sliders run it: expansion,
// front-lit, back-lit, glow.
void BM_Blend1000Layers(benchmark::State& state)
{
    std::vector<FilamentDefPtr> filaments;
    std::vector<int> values;
    for (int i = 0; i < 10; ++i) {
        filaments.push_back(std::make_shared<FilamentDef>(
            false, QColor::fromHsv(i * 36, 200, 120 + i * 10), QStringLiteral("Generic"),
            QStringLiteral("F%1").arg(i), 0.5 + i, QStringLiteral("PLA"), i % 4, QColor(Qt::green), 0.5f));
        values.push_back((i + 1) * 100);
    }
    values.back() = 0;
    // Five sections of kMainSectionEntries RGBA entries. The offsets used below are literal steps
    // of 8000 floats, so they fall on the section starts only while kMainSectionEntries * 4 is
    // 8000.
    std::vector<float> buffer(5 * kMainSectionEntries * 4);
    LayerList list;
    const LightColor light{1.0f, 0.8f, 0.85f, 1.0f};
    for (auto _ : state) {
        // Expansion comes first because the three blends take the list it is given, and the last
        // one also takes the section at 32000 that is passed here.
        expandLayerColors(list, filaments, values, buffer.data(), buffer.data() + 32000, 1000, false,
                          kMainSectionEntries);
        blendLayerColorsFrontLit(list, buffer.data() + 16000, light, 0.12, 0.24);
        blendLayerColors(list, buffer.data() + 8000, light, 1.2f, 0.12, 0.24);
        blendLayerColorsByStrength(list, buffer.data() + 24000, buffer.data() + 32000, 0.12, 0.24);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_Blend1000Layers)->Unit(benchmark::kMicrosecond);

// The adjustment map's project-file form for a 3-megapixel grid with a
// selection of adjusted pixels (PNG encoding and Base64), and the histogram
// flatten of a 100 000-pixel selection.
void BM_AdjustmentToJson(benchmark::State& state)
{
    AdjustmentMgr map(QSize(2000, 1500), 100);
    std::set<std::pair<int, int>> points;
    // 300 rows x 300 columns, 90,000 points, applied before the timed loop so that only toJson()
    // is measured.
    for (int row = 500; row < 800; ++row)
        for (int column = 700; column < 1000; ++column)
            points.insert({column, row});
    map.applyPoints(points, 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(map.toJson());
}
BENCHMARK(BM_AdjustmentToJson)->Unit(benchmark::kMillisecond);

void BM_AdjustmentFlatten(benchmark::State& state)
{
    // Keys are every 30th cell index. The largest, 99,999 * 30 = 2,999,970, stays below the
    // 3,000,000 cells of the grid.
    std::map<quint32, quint16> selection;
    std::mt19937 random(5);
    for (quint32 i = 0; i < 100000; ++i)
        selection.emplace(i * 30, quint16(random() % 4000));
    for (auto _ : state) {
        // A new map for each iteration, so that no flatten starts from the result of the one
        // before; its construction is therefore part of the time.
        AdjustmentMgr map(QSize(2000, 1500), 100);
        map.flattenSelection(selection);
        benchmark::DoNotOptimize(map.counts().size());
    }
}
BENCHMARK(BM_AdjustmentFlatten)->Unit(benchmark::kMillisecond);

} // namespace
