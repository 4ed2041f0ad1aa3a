// Luminance of one pixel, the luminance bands and the height tables.

#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

// One 8-bit pixel in memory order B, G, R, A.
std::array<uint8_t, 4> pixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255)
{
    return {blue, green, red, alpha};
}

bool allFinite(const std::vector<double, AlignedAllocator<double, 32>>& table)
{
    return std::all_of(table.begin(), table.end(), [](double value) { return std::isfinite(value); });
}

} // namespace

class TestProjectBands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void luminanceOfOnePixel_data();
    void luminanceOfOnePixel();
    void colourMatchLayerNumbers();
    void passSnapshotIgnoresLaterChanges();
    void passRunMatchesOnePixelAtATime_data();
    void passRunMatchesOnePixelAtATime();
    void passSamplesCurveOnlyWhenItPays();
    void defaultBandMapping();
    void bandsWithGap();
    void colourPopInversion();
    void singleValueBandHasFiniteScale();
    void maxBandValue();
    void extraGap();
    void heightTableLayers();
    void maskedLayersInBothTables();
    void degenerateDepths_data();
    void degenerateDepths();
    void quantizedTable();
    void flattenFirstSliderTable();
    void tablesFollowLayerAndDepthSetters();
    void depthModeTwoLimitsByTopSlider();
    void freshStateHasTables();
    void tablesFollowRangeAndLoading();
    void tablesFollowSliderSetRegistration();
};

void TestProjectBands::initTestCase()
{
    fillBrightnessCurveTable();
}

void TestProjectBands::init()
{
    setLuminanceSettings(LuminanceSettings{});
    ProjectState::bandGap = 0.0f;
}

void TestProjectBands::luminanceOfOnePixel_data()
{
    QTest::addColumn<bool>("negative");
    QTest::addColumn<bool>("twoBands");
    QTest::addColumn<bool>("editImage");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<double>("expected");
    // Grey 64 with the weighted mean is 0.25 exactly; "Standard" gives 1 - lum.
    QTest::newRow("standard") << false << false << false << "Standard" << 0.75;
    QTest::newRow("negative") << true << false << false << "Standard" << 0.25;
    QTest::newRow("two bands invert even when not negative") << false << true << false << "Dim 1" << -1.0;
    QTest::newRow("unknown curve falls back") << false << false << false << "No such curve" << 0.75;
    QTest::newRow("edit image skips the curve") << false << false << true << "Dim 1" << 0.75;
}

void TestProjectBands::luminanceOfOnePixel()
{
    QFETCH(bool, negative);
    QFETCH(bool, twoBands);
    QFETCH(bool, editImage);
    QFETCH(QString, curve);
    QFETCH(double, expected);
    ProjectState state;
    state.SetLuminanceMethod(0);
    state.SetLuminanceCompensation(curve);
    state.negative = negative;
    state.edit_image = editImage;
    if (twoBands)
        state.setBandThresholds({0.5, 1.0});
    const auto grey = pixel(64, 64, 64);
    const double lum = 64.0 / 256.0;
    if (expected < 0) // a curve other than Standard: compare with the curve itself
        expected = 1.0 - brightnessCurveBySourceName(curve)(lum, state.luminance_power);
    QCOMPARE(state.CalculateLuminanceWithFactor(4, grey.data()), expected);

    // The wide form reads 16-bit channels.
    const std::array<uint16_t, 4> wide{16384, 16384, 16384, 65535};
    QCOMPARE(state.CalculateLuminanceWithFactor(8, reinterpret_cast<const uint8_t*>(wide.data())), expected);
}

void TestProjectBands::colourMatchLayerNumbers()
{
    // Method 6 reads a layer number: r = ((round(lum + 0.1) - 1) * layer + base - min) / zRange.
    ProjectState state;
    state.SetLuminanceMethod(1); // max channel: channel / 256
    state.SetLuminanceMethod(6);
    state.layer_height = 0.5f;
    state.base_layer_height = 0.5f;
    state.min_depth = 0.5f;
    state.zRange = 2.0f;
    const auto layerOf = [&state](uint8_t value) {
        const auto p = pixel(value, 0, 0);
        return state.CalculateLuminanceWithFactor(4, p.data());
    };
    QCOMPARE(layerOf(0), 0.0);
    QCOMPARE(layerOf(255), 0.0); // lum < 1: layer 1 -> 0
    state.base_layer_height = 0.0f;
    QCOMPARE(layerOf(255), 0.0); // negative r is clamped to 0
    state.base_layer_height = 1.5f;
    QCOMPARE(layerOf(255), 0.5);
    state.base_layer_height = 3.0f;
    QCOMPARE(layerOf(255), 1.0); // capped at 1
    state.zRange = 0.0f;
    QCOMPARE(layerOf(255), 0.0); // no span: never a division by zero
}

void TestProjectBands::passSnapshotIgnoresLaterChanges()
{
    ProjectState state;
    state.SetLuminanceMethod(4);
    state.SetTolerance(20);
    const LuminancePath path = state.luminancePath();
    QCOMPARE(path.heightTable, state.heightTable.data());

    std::vector<std::array<uint8_t, 4>> pixels{pixel(200, 40, 30), pixel(90, 100, 95), pixel(10, 10, 200),
                                               pixel(0, 0, 0, 0)};
    std::vector<double> before;
    for (const auto& p : pixels) {
        before.push_back(path.luminance(4, p.data()));
        QCOMPARE(before.back(), state.CalculateLuminanceWithFactor(4, p.data()));
    }
    // The GUI thread changes the process-wide settings; the pass keeps its copy.
    state.SetTolerance(0);
    state.SetLuminanceMethod(1);
    for (size_t i = 0; i < pixels.size(); ++i)
        QCOMPARE(path.luminance(4, pixels[i].data()), before[i]);
    QVERIFY(state.CalculateLuminanceWithFactor(4, pixels[1].data()) != before[1]);
}

void TestProjectBands::passRunMatchesOnePixelAtATime_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<QString>("curve");
    QTest::addColumn<bool>("negative");
    QTest::addColumn<bool>("twoBands");
    QTest::addColumn<bool>("editImage");
    for (int method : {0, 2, 4, 5}) {
        for (const char* curve : {"Standard", "Metallic 2", "Bright Enhance 1", "Stair Step", "No such curve"}) {
            QTest::addRow("method %d %s", method, curve) << method << QString::fromLatin1(curve) << false << false
                                                         << false;
            QTest::addRow("method %d %s negative", method, curve)
                << method << QString::fromLatin1(curve) << true << false << false;
        }
        QTest::addRow("method %d two bands", method) << method << "Metallic 3" << false << true << false;
        QTest::addRow("method %d edit image", method) << method << "Metallic 3" << false << false << true;
    }
    QTest::newRow("colour match") << 6 << "Metallic 3" << false << false << false;
}

void TestProjectBands::passRunMatchesOnePixelAtATime()
{
    // A pass computes runs of pixels with the method chosen once and the curve
    // sampled; each value must match the one-pixel path with the curve
    // called directly. The sampled curve differs from the curve by less than
    // 1e-11 (see the curve tests), far below one height-code step (1.5e-5).
    QFETCH(int, method);
    QFETCH(QString, curve);
    QFETCH(bool, negative);
    QFETCH(bool, twoBands);
    QFETCH(bool, editImage);
    ProjectState state;
    state.SetLuminanceMethod(1);
    state.SetLuminanceMethod(method);
    state.SetLuminanceCompensation(curve);
    state.SetLumWeights(40);
    state.negative = negative;
    state.edit_image = editImage;
    if (twoBands)
        state.setBandThresholds({0.5, 1.0});

    std::mt19937 random(int(method) * 31 + curve.size());
    std::vector<uint8_t> pixels(4 * 3000);
    for (uint8_t& byte : pixels)
        byte = uint8_t(random());
    std::vector<uint16_t> wide(4 * 3000);
    for (uint16_t& word : wide)
        word = uint16_t(random());

    PixelLuminancePath path = state.pixelLuminancePath();
    path.preparePass(std::int64_t(1) << 24);
    const PixelLuminancePath single = state.pixelLuminancePath();
    QVERIFY(!single.sampledCurve);

    const auto compare = [&](const uint8_t* bytes, int bytesPerPixel, std::size_t count) {
        std::vector<double> run(count);
        path.run(bytesPerPixel, bytes, count, run.data());
        for (std::size_t i = 0; i < count; ++i) {
            const double expected = single(bytesPerPixel, bytes + i * bytesPerPixel);
            QVERIFY2(std::fabs(run[i] - expected) <= 1e-11,
                     qPrintable(QStringLiteral("pixel %1: %2 vs %3").arg(i).arg(run[i], 0, 'g', 17).arg(expected, 0, 'g', 17)));
            QVERIFY(std::fabs(path(bytesPerPixel, bytes + i * bytesPerPixel) - run[i]) <= 1e-15);
        }
    };
    compare(pixels.data(), 4, 3000);
    compare(reinterpret_cast<const uint8_t*>(wide.data()), 8, 3000);
}

void TestProjectBands::passSamplesCurveOnlyWhenItPays()
{
    ProjectState state;
    state.SetLuminanceMethod(0);
    state.SetLuminanceCompensation("Metallic 3");
    PixelLuminancePath path = state.pixelLuminancePath();
    path.preparePass(1000);
    QVERIFY(!path.sampledCurve); // a small pass calls the curve directly
    path.preparePass(4096 * 4096);
    QVERIFY(path.sampledCurve);
    QVERIFY(path.sampledCurve->curve() == state.brightnessCurve);
    QCOMPARE(path.sampledCurve->power(), state.luminance_power);

    // Nothing to sample: edit image bypasses the curve, colour match reads
    // layer numbers, and "Standard" is cheaper than a table.
    state.edit_image = true;
    path = state.pixelLuminancePath();
    path.preparePass(4096 * 4096);
    QVERIFY(!path.sampledCurve);
    state.edit_image = false;
    state.SetLuminanceCompensation("Standard");
    path = state.pixelLuminancePath();
    path.preparePass(4096 * 4096);
    QVERIFY(!path.sampledCurve);
}

void TestProjectBands::defaultBandMapping()
{
    ProjectState state;
    QCOMPARE(state.colorCompensation(0.4), (std::array<double, 3>{1.0, 0.0, 0.4 - 1.0}));

    state.resetLuminanceBounds();
    for (double lum : {0.2, 0.5, 0.8})
        state.accumulateBandRange(lum);
    state.computeBandScales();
    const auto mapped = state.colorCompensation(0.4);
    QCOMPARE(mapped[0], 1.0);
    QCOMPARE(mapped[1], 0.0);
    QCOMPARE(mapped[2], (0.4 - 0.2) * (1.0 / (0.8 - 0.2)));
    QCOMPARE(state.maxBandValue(), double(0.8f));

    // The pass snapshot maps the same way.
    QCOMPARE(state.luminancePath().bands(0.4), mapped);
}

void TestProjectBands::bandsWithGap()
{
    ProjectState state;
    state.SetLuminanceMethod(0);
    state.setBandThresholds({0.5, 1.0});
    ProjectState::bandGap = 0.05f;
    state.resetLuminanceBounds();
    for (double lum : {0.1, 0.4, 0.6, 0.9})
        state.accumulateBandRange(lum);
    state.computeBandScales();
    const double gap = double(0.05f);

    // Band 0 is inverted (two bands, not negative).
    const auto low = state.colorCompensation(0.3);
    QCOMPARE(low[0], 0.5 - gap);
    QCOMPARE(low[1], 0.0);
    const double scale0 = (0.5 - gap) / (0.4 - 0.1);
    QCOMPARE(low[2], std::clamp(0.5 - gap - (0.3 - 0.1) * scale0, 0.0, 0.5 - gap));
    QCOMPARE(state.bandScales[0], scale0);

    // Band 1 runs straight from its lower edge.
    const auto high = state.colorCompensation(0.7);
    QCOMPARE(high[0], 1.0);
    QCOMPARE(high[1], 0.5 + gap);
    QCOMPARE(high[2], (0.7 - 0.6) * ((1.0 - (0.5 + gap)) / (0.9 - 0.6)) + 0.5 + gap);

    // Negative: no band is inverted.
    state.negative = true;
    QCOMPARE(state.colorCompensation(0.3)[2], (0.3 - 0.1) * scale0);

    // Above every threshold (thresholds below 1) the luminance passes through.
    state.setBandThresholds({0.3, 0.6});
    QCOMPARE(state.colorCompensation(0.9), (std::array<double, 3>{1.0, 0.0, 0.9}));
    state.setBandThresholds({});
    QCOMPARE(state.colorCompensation(0.2), (std::array<double, 3>{1.0, 0.0, 0.2}));
    state.accumulateBandRange(0.2); // no band: nothing to widen
}

void TestProjectBands::colourPopInversion()
{
    ProjectState state;
    state.SetLuminanceMethod(4);
    state.setBandThresholds({0.3, 0.6, 1.0});
    state.invert_blue = true;
    ProjectState::bandGap = 0.0f;
    // Normal order takes the channels blue, red, green: band 0 is inverted.
    const BandInversion normal = state.bandInversion();
    QVERIFY(normal.isInverted(0));
    QVERIFY(!normal.isInverted(1));
    QVERIFY(!normal.isInverted(2));
    QVERIFY(!normal.isInverted(3));
    // Inverted order takes red, green, blue: blue is band 2.
    state.inverted_color_pop = true;
    const BandInversion inverted = state.bandInversion();
    QVERIFY(!inverted.isInverted(0));
    QVERIFY(inverted.isInverted(2));
    // Band 0 of an inverted mapping runs from the upper edge down.
    state.inverted_color_pop = false;
    state.bandMinima = {0.0, 0.3, 0.6};
    state.bandScales = {1.0, 1.0, 1.0};
    QCOMPARE(state.colorCompensation(0.1)[2], 0.3 - 0.1);
    QCOMPARE(state.colorCompensation(0.4)[2], 0.1 + 0.3);
}

void TestProjectBands::singleValueBandHasFiniteScale()
{
    ProjectState state;
    state.setBandThresholds({0.5, 1.0});
    state.resetLuminanceBounds();
    state.accumulateBandRange(0.3);
    state.accumulateBandRange(0.7);
    state.computeBandScales();
    for (double scale : state.bandScales)
        QVERIFY(std::isfinite(scale));
    const auto low = state.colorCompensation(0.3);
    QVERIFY(std::isfinite(low[2]));
    QVERIFY(low[2] >= low[1] && low[2] <= low[0]);
    const auto high = state.colorCompensation(0.7);
    QVERIFY(high[2] >= high[1] && high[2] <= high[0]);
}

void TestProjectBands::maxBandValue()
{
    ProjectState state;
    QCOMPARE(state.maxBandValue(), 0.0);
    state.full_range = true;
    QCOMPARE(state.maxBandValue(), 1.0);
    state.SetLuminanceMethod(6);
    state.accumulateBandRange(0.25);
    QCOMPARE(state.maxBandValue(), 0.25);
}

void TestProjectBands::extraGap()
{
    // "Standard" in method 0: no gap, no flag, no timer.
    ProjectState state;
    ProjectState::bandGap = 0.3f;
    state.SetExtraGap(2);
    QCOMPARE(ProjectState::bandGap, 0.0f);
    QCOMPARE(state.extra_gap, 2);
    QVERIFY(!state.luminanceDirty);
    QVERIFY(!state.redrawTimer.isActive());

    // A metallic curve: gap = half the luminance span of 2 x gap layers around the first threshold.
    state.SetLuminanceCompensation("Metallic 1");
    state.setBandThresholds({0.5, 1.0});
    const double span = double(state.actualDepth) - state.min_depth;
    const double k = std::floor((span * 0.5 + state.min_depth - state.base_layer_height) / state.layer_height + 0.5);
    const double h = k * state.layer_height + state.base_layer_height;
    const double lower = (h - 2 * double(state.layer_height) - state.min_depth) / span;
    const double upper = (h + 2 * double(state.layer_height) - state.min_depth) / span;
    QCOMPARE(ProjectState::bandGap, float((upper - lower) * 0.5));
    QVERIFY(state.luminanceDirty);
    QVERIFY(state.redrawTimer.isActive());
    QCOMPARE(int(state.bandScales.size()), 2);

    state.SetExtraGap(0);
    QCOMPARE(ProjectState::bandGap, 0.0f);

    // No depth span to measure in: no gap, never a division by zero.
    state.actualDepth = state.min_depth;
    state.SetExtraGap(3);
    QCOMPARE(ProjectState::bandGap, 0.0f);
}

void TestProjectBands::heightTableLayers()
{
    ProjectState state;
    state.rebuildHeightTables();
    QCOMPARE(int(state.codeStep), 2730);
    const auto map = state.lockedMapSnapshot();
    QCOMPARE(map->at(0), double(0.36f));
    QCOMPARE(map->at(1), double(0.36f));
    const double layer1 = double(0.36f + 0.12f);
    QCOMPARE(map->at(2729), layer1);
    QCOMPARE(map->at(2730), layer1);
    QCOMPARE(map->at(2731), layer1);
    QCOMPARE(int(state.lastCode), 24 * 2730);
    QCOMPARE(map->size(), size_t(3 * 25 - 1));

    // The height table spreads z range + min over the codes, capped at min + z range.
    QCOMPARE(state.heightTable[0], double(0.36f));
    const double step = (double(state.max_depth) - state.min_depth) * 1.5259021893143654e-05;
    QVERIFY(std::abs(state.heightTable[1000] - (state.min_depth + 1000 * step)) < 1e-9);
    QVERIFY(std::abs(state.heightTable[65535] - double(state.max_depth)) < 1e-6);
    QVERIFY(std::is_sorted(state.heightTable.begin(), state.heightTable.end()));

    // Readers keep the map they took while a rebuild swaps in a new one.
    state.SetMaskedLayer(5, Masks::Transparent, true);
    QCOMPARE(map->at(3 * 2730), double(0.36f + 0.12f + 0.12f + 0.12f)); // the old map is unchanged
    QVERIFY(state.lockedMapSnapshot() != map);
}

void TestProjectBands::maskedLayersInBothTables()
{
    ProjectState state;
    // Layer numbers count from 1 at the base; the minimum depth is layer 2.
    state.SetMaskedLayer(4, Masks::Transparent, true);
    state.SetMaskedLayer(6, Masks::BaseThickness, true);
    const auto map = state.lockedMapSnapshot();
    QCOMPARE(map->at(2 * 2730), 0.0);
    QCOMPARE(map->at(4 * 2730), double(state.min_depth));
    QCOMPARE(map->at(3 * 2730), double(0.36f + 0.12f + 0.12f + 0.12f));

    // Height-table codes in layer 4 (heights within half a layer of its top).
    const double step = (double(state.max_depth) - state.min_depth) * 1.5259021893143654e-05;
    const auto codeAt = [&](double height) { return int((height - state.min_depth) / step); };
    QCOMPARE(state.heightTable[codeAt(0.36 + 2 * 0.12)], 0.0);
    QCOMPARE(state.heightTable[codeAt(0.36 + 4 * 0.12)], double(state.min_depth));
    QVERIFY(state.heightTable[codeAt(0.36 + 3 * 0.12)] > 0.7);
}

void TestProjectBands::degenerateDepths_data()
{
    QTest::addColumn<float>("minDepth");
    QTest::addColumn<float>("maxDepth");
    QTest::addColumn<float>("layer");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("mapSize");
    // No layer between the depths: only layer 0 (codes 0 and 1), step 65535.
    QTest::newRow("equal depths") << 1.0f << 1.0f << 0.12f << 65535 << 2;
    // Fewer layers at the top than at the bottom: no layer entries at all.
    QTest::newRow("max below min") << 2.0f << 1.0f << 0.12f << 65535 << 0;
    // 100000 layers: one code each, as far as the codes go.
    QTest::newRow("more layers than codes") << 0.0f << 100.0f << 0.001f << 1 << 65536;
    QTest::newRow("layer height 0") << 0.36f << 3.24f << 0.0f << 65535 << 2;
    // Billions of layers (a damaged file): clamped counts, no endless counting.
    QTest::newRow("layer height 1e-9") << 0.36f << 3.24f << 1e-9f << 1 << 65536;
}

void TestProjectBands::degenerateDepths()
{
    QFETCH(float, minDepth);
    QFETCH(float, maxDepth);
    QFETCH(float, layer);
    QFETCH(int, step);
    QFETCH(int, mapSize);
    ProjectState state;
    state.min_depth = minDepth;
    state.max_depth = maxDepth;
    state.layer_height = layer;
    state.zRange = maxDepth - minDepth + layer;
    state.SetQuantizeLayers(true);
    QCOMPARE(int(state.codeStep), step);
    QCOMPARE(int(state.lockedMapSnapshot()->size()), mapSize);
    QVERIFY(allFinite(state.heightTable));
    for (const auto& [code, height] : *state.lockedMapSnapshot())
        QVERIFY(std::isfinite(height));
}

void TestProjectBands::quantizedTable()
{
    ProjectState state;
    state.SetQuantizeLayers(true);
    // Every entry lies on a layer boundary above the minimum depth.
    for (int code = 0; code < 65536; code += 97) {
        const double layers = (state.heightTable[code] - state.min_depth) / state.layer_height;
        QVERIFY2(std::abs(layers - std::round(layers)) < 1e-4, qPrintable(QString::number(code)));
    }
    QVERIFY(std::is_sorted(state.heightTable.begin(), state.heightTable.end()));
}

void TestProjectBands::flattenFirstSliderTable()
{
    auto state = std::make_shared<ProjectState>();
    LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    row.createSlider(6, nullptr, nullptr);
    row.createSlider(12, nullptr, nullptr);
    state->registerSliderSet("color", &row, true);
    const double first = state->firstSliderHeight(true, "color");
    QCOMPARE(first, double(5 * 0.12f + 0.24f)); // the top of layer 6
    // Layer 6 (the first slider's layer) is transparent.
    state->transparent_mask_layers = {{6, true}};
    state->SetFlattenFirstSlider(true);

    // Layer entries below the first slider are raised to its height.
    const auto map = state->lockedMapSnapshot();
    QCOMPARE(map->at(0), double(float(first)));
    QCOMPARE(map->at(3 * 2730), double(float(first)));
    QCOMPARE(map->at(4 * 2730), 0.0); // layer 6
    QCOMPARE(map->at(5 * 2730), double(0.36f + 0.12f + 0.12f + 0.12f + 0.12f + 0.12f));

    // The height table starts at the first slider's height, which lies in
    // layer 6: the layer counter catches up at once, so its mask applies
    // from code 0 on, and the table resumes above it.
    QCOMPARE(state->heightTable[0], 0.0);
    const double step = (double(state->max_depth) - state->min_depth) * 1.5259021893143654e-05;
    const int aboveLayerSix = int((first + 0.07 - state->min_depth) / step);
    QVERIFY(state->heightTable[aboveLayerSix] > first);
    QVERIFY(std::abs(state->heightTable[aboveLayerSix] - (state->min_depth + aboveLayerSix * step)) < 1e-9);
    QVERIFY(allFinite(state->heightTable));
}

void TestProjectBands::tablesFollowLayerAndDepthSetters()
{
    // With a maximum luminance of 0 the actual depth is the minimum depth and
    // stays put, so only the setters themselves can bring the tables up to date.
    ProjectState state;
    state.transparent_mask_layers = {{4, true}};
    state.setMaxLuminance(0.0f);
    QCOMPARE(state.actualDepth, state.min_depth);
    QCOMPARE(state.lockedMapSnapshot()->at(2 * 2730), 0.0); // layer 4

    // A thinner first layer renumbers the layers: layer 4 is now the second entry.
    QDoubleSpinBox spinBox;
    spinBox.setValue(0.24);
    connect(&spinBox, &QDoubleSpinBox::valueChanged, &state, &ProjectState::setFirstLayerHeight);
    spinBox.setValue(0.12);
    QCOMPARE(state.lockedMapSnapshot()->at(1 * 2730), 0.0);
    QCOMPARE(state.lockedMapSnapshot()->at(2 * 2730), double(0.36f + 0.12f + 0.12f));
    spinBox.setValue(0.24);

    // A new layer height: (3.24 - 0.24) / 0.16 gives 18 layers above the minimum.
    QDoubleSpinBox layerBox;
    layerBox.setValue(0.12);
    connect(&layerBox, &QDoubleSpinBox::valueChanged, &state, &ProjectState::setLayerHeight);
    layerBox.setValue(0.16);
    QCOMPARE(int(state.codeStep), 65535 / 18);
    QCOMPARE(state.lockedMapSnapshot()->at(65535 / 18), double(0.36f + 0.16f));
    layerBox.setValue(0.12);
    QCOMPARE(int(state.codeStep), 2730);

    // A new top: 10 layers above the minimum.
    state.setMaxDepth(1.2);
    QCOMPARE(state.actualDepth, state.min_depth);
    QCOMPARE(int(state.codeStep), 6553);
    QVERIFY(std::abs(state.heightTable[65535] - double(state.max_depth)) < 1e-6);

    // A new minimum: the tables start there, with the masks shifted along.
    state.setMinDepth(0.6);
    QCOMPARE(state.lockedMapSnapshot()->at(0), double(0.6f));
    QCOMPARE(state.transparent_mask_layers, (std::map<int, bool>{{6, true}}));
    QCOMPARE(state.lockedMapSnapshot()->at(2 * 6553), 0.0); // layer 6
    QCOMPARE(state.heightTable[0], double(0.6f));
}

void TestProjectBands::depthModeTwoLimitsByTopSlider()
{
    auto state = std::make_shared<ProjectState>();
    LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    row.createSlider(4, nullptr, nullptr);
    const QPointer<LayerSlider> top = row.createSlider(10, nullptr, nullptr);
    state->registerSliderSet("color", &row, true);
    const auto expectTop = [&state](int layer) {
        const double height = layer * double(state->layer_height) + state->base_layer_height;
        const double step = (height - state->min_depth) * 1.5259021893143654e-05;
        return std::abs(state->heightTable[40000] - (state->min_depth + 40000 * step)) < 1e-9;
    };
    state->SetDepthMode(2);
    QVERIFY(expectTop(10));

    // Moving the top slider reaches the table through the slider values.
    top->colorSlider->setValue(14);
    state->SetSliderValues({QUuid::createUuid(), QUuid::createUuid()}, {0.6f, 1.92f}, {}, {nullptr, nullptr});
    QVERIFY(expectTop(14));

    // Colour match keeps the full depth range.
    state->SetLuminanceMethod(6);
    const double fullStep = (double(state->max_depth) - state->min_depth) * 1.5259021893143654e-05;
    QVERIFY(std::abs(state->heightTable[40000] - (state->min_depth + 40000 * fullStep)) < 1e-9);
}

void TestProjectBands::freshStateHasTables()
{
    // No setter runs: a picture reaching full luminance leaves the actual
    // depth at its default, so the tables must be right from construction.
    ProjectState state;
    QCOMPARE(state.actualDepth, 3.24f);
    QCOMPARE(int(state.codeStep), 2730); // 24 layers from 0.36 mm to 3.24 mm
    const double step = (double(3.24f) - double(0.36f)) * 1.5259021893143654e-05;
    QCOMPARE(state.heightTable[0], double(0.36f));
    for (int code : {1, 2730, 32768, 60000})
        QVERIFY2(std::abs(state.heightTable[code] - (double(0.36f) + code * step)) < 1e-9, qPrintable(QString::number(code)));
    QVERIFY(std::abs(state.heightTable[65535] - 3.24) < 1e-6);
    const auto map = state.lockedMapSnapshot();
    QCOMPARE(map->size(), size_t(3 * 25 - 1));
    QVERIFY(std::abs(map->at(12 * 2730) - (0.36 + 12 * 0.12)) < 1e-5);
    QVERIFY(std::abs(map->at(24 * 2730) - 3.24) < 1e-5);

    // Full luminance changes nothing the tables depend on: they stay.
    state.setMaxLuminance(1.0f);
    state.setActualDepth();
    QCOMPARE(state.actualDepth, 3.24f);
    QVERIFY(std::abs(state.heightTable[65535] - 3.24) < 1e-6);
}

void TestProjectBands::tablesFollowRangeAndLoading()
{
    ProjectState state;
    state.StopRedrawTimer();
    const double fullStep = (double(3.24f) - double(0.36f)) * 1.5259021893143654e-05;

    // A narrower span caps the table at minimum + span; below the cap it is unchanged.
    state.setZRange(2.0f);
    QVERIFY(std::abs(state.heightTable[65535] - (double(2.0f) + double(0.36f))) < 1e-9);
    QVERIFY(std::abs(state.heightTable[50000] - (double(2.0f) + double(0.36f))) < 1e-9);
    QVERIFY(std::abs(state.heightTable[10000] - (double(0.36f) + 10000 * fullStep)) < 1e-9);

    // Quantised: every code sits on a layer top; code 10000 (0.7995 mm) on the nearest one, 0.84 mm.
    state.SetQuantizeLayers(true);
    QVERIFY(std::abs(state.heightTable[10000] - (0.36 + 4 * 0.12)) < 1e-6);
    state.SetQuantizeLayers(false);
    QVERIFY(std::abs(state.heightTable[10000] - (double(0.36f) + 10000 * fullStep)) < 1e-9);

    // Depth mode 2 with no slider set: the top slider is layer 1 (0.36 mm), so
    // the span is 0 and every code gives the minimum depth.
    state.SetDepthMode(2);
    QVERIFY(std::abs(state.heightTable[40000] - 0.36) < 1e-6);
    state.SetDepthMode(0);
    QVERIFY(std::abs(state.heightTable[40000] - (double(0.36f) + 40000 * fullStep)) < 1e-9);

    // A loaded project starts from its own depths, not from the span the
    // previous picture left: 0.6 mm to 2.4 mm over all codes.
    state.fromJson(QJsonObject{{"version", "0.9.0"},
                               {"layer_height", 0.2},
                               {"base_layer_height", 0.2},
                               {"min_depth", 0.6},
                               {"max_depth", 2.4}});
    QCOMPARE(state.zRange, 2.4f - 0.6f);
    const double loadedStep = (double(2.4f) - double(0.6f)) * 1.5259021893143654e-05;
    QCOMPARE(state.heightTable[0], double(0.6f));
    QVERIFY(std::abs(state.heightTable[30000] - (double(0.6f) + 30000 * loadedStep)) < 1e-9);
    QVERIFY(std::abs(state.heightTable[65535] - 2.4) < 1e-6);
}

void TestProjectBands::tablesFollowSliderSetRegistration()
{
    // Depth mode 2 before any slider set exists: the top slider counts as
    // layer 1, so the span is 0. A set registered later moves the top.
    auto state = std::make_shared<ProjectState>();
    state->SetDepthMode(2);
    QVERIFY(std::abs(state->heightTable[40000] - 0.36) < 1e-6);
    LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    row.createSlider(4, nullptr, nullptr);
    row.createSlider(10, nullptr, nullptr);
    state->registerSliderSet("color", &row, true);
    const double top = 10 * double(state->layer_height) + state->base_layer_height;
    const double step = (top - state->min_depth) * 1.5259021893143654e-05;
    QVERIFY(std::abs(state->heightTable[40000] - (state->min_depth + 40000 * step)) < 1e-9);
}

QTEST_MAIN(TestProjectBands)
#include "tst_projectbands.moc"
