// The project body JSON, older key forms, plugin states and spot fixes.

#include "image/AdjustmentMgr.h"
#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "project/ProjectState.h"

#include <addin_base/JsonStateSerializable.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include <climits>
#include <cmath>
#include <set>

namespace {

// Loads and saves ProjectState and SpotFix through their JSON functions and compares members,
// signals and rewritten keys with literal values. Tests build their own objects, but the luminance
// settings and bandGap live outside them, so they are reset before each test and before each data
// row. A slot ending in _data supplies the rows for the slot of the same name. The fake plugin
// below shows how a registered state takes part: on loading it is given its own block, the whole
// project in an older form, or a call for defaults, and on saving it is asked for its current
// value.
class FakePluginState : public QObject, public JsonStateSerializable
{
public:
    // Inside the initialiser parentheses the names mean the parameters, so the argument is moved
    // into the member. The flag decides whether fromLegacyProject accepts a project.
    explicit FakePluginState(QString block = QStringLiteral("fake_plugin"), bool legacy = false)
        : block(std::move(block)), legacy(legacy) {}

    QString jsonBlockName() const override { return block; }
    // The counter tells a real call for defaults from a value that merely happens to be 0.
    void restoreDefaults() override { value = 0; ++defaultsRestored; }
    int jsonVersion() const override { return 1; }
    QJsonObject toJson() const override
    {
        return {{"version", 1}, {"data", QJsonObject{{"value", value}}}};
    }
    // Fails only when "data" is missing, and then leaves value as it was. The caller must pass a
    // valid error pointer, since it is written without a check. A "data" object without "value"
    // reads as 0.
    bool fromJson(const QJsonObject& json, QString* error) override
    {
        if (!json.contains("data")) {
            *error = QStringLiteral("no data");
            return false;
        }
        value = json.value("data").toObject().value("value").toInt();
        return true;
    }
    // Gets the whole project object rather than one block, because older values sit at its top
    // level. Returning false means nothing was taken from it; an accepted project without the key
    // gives -1.
    bool fromLegacyProject(const QJsonObject& project) override
    {
        if (!legacy)
            return false;
        value = project.value("legacy_value").toInt(-1);
        return true;
    }

    QString block;
    bool legacy = false;
    int value = 0;
    int defaultsRestored = 0;
};

// Text that doesn't parse, or whose root is no object, gives an empty object without an error, so
// a typo in a test's literal looks like a project with no keys.
QJsonObject parse(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

} // namespace

class TestProjectJson : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void roundTripOfFullState();
    void onlyVersionLoadsReaderDefaults();
    void olderVersions_data();
    void olderVersions();
    void greyscaleThresholdRoundTrips();
    void imageIdAndImageKeys();
    void maskArrays();
    void adjustments();
    void loadingSignals();
    void pluginStates();
    void spotFixIds();
    void spotFixIdsRepeatedOrAtTheLimit();
    void valuesOutsideTheirRange_data();
    void valuesOutsideTheirRange();
    void spotFixJson_data();
    void spotFixJson();
    void spotFixWriting();
    void spotFixOperations();
};

void TestProjectJson::initTestCase()
{
    fillBrightnessCurveTable();
}

// Runs before each test and each data row. Without it the ignored colours, shifts and tolerance of
// 12 set by the full round trip would still be in force in the tests after it.
void TestProjectJson::init()
{
    setLuminanceSettings(LuminanceSettings{});
    ProjectState::bandGap = 0.0f;
}

// Writes a state, loads it into a new one and writes that again. Values unlike the reader's
// defaults, such as a layer height of 0.08 against 0.12, make a key that is written but not read
// back show up as a difference.
void TestProjectJson::roundTripOfFullState()
{
    ProjectState state;
    state.width_in_mm = 150.5f;
    state.height_in_mm = 80.25f;
    state.layer_height = 0.08f;
    state.base_layer_height = 0.2f;
    state.min_depth = 0.4f;
    state.max_depth = 2.8f;
    state.border_width = 2.0f;
    state.border_height = 5.0f;
    state.borderless = true;
    state.external_border = false;
    state.UpdateLightColorByIndex(4);
    state.SetLightIntensity(-10);
    state.SetMinDetail(0.15);
    state.SetLuminanceFactor(3);
    state.SetLuminanceCompensation("Dim 2");
    state.SetLegacyLum(true);
    state.SetLuminanceMethod(2);
    state.SetLumWeights(70);
    state.SetLuminanceOffset(-12);
    state.SetPower(30);
    state.setFullRange(true);
    state.SetNegative(true);
    state.SetBrightAdjustZero(true);
    state.setTransparency(false);
    state.SetSmoothingLevel(7);
    state.SetMedianLevel(2);
    state.SetDepthMode(1);
    state.SetSRGBLinearize(false);
    state.setFlattenLighting(true);
    state.SetTolerance(12);
    state.SetInvertColorPopOrder(true);
    state.SetExtraGap(3);
    state.SetStrictTolerance(true);
    state.SetLightingVisualizer(2);
    state.edit_image = true;
    state.mesh_style_edit = false;
    state.SetIgnoreRed(true);
    state.SetIgnoreBlue(true);
    state.SetInvertedColor(QColor("green"), true);
    state.SetRedShift(5);
    state.SetGreenShift(-3);
    state.SetBlueShift(9);
    state.SetColorMatchMethod(2);
    state.legacy_lab = false;
    state.SetGSThreshold(120);
    state.SetInvertAnalysis(1);
    state.SetFlatImageResize(true);
    state.SetFlattenFirstSlider(true);
    state.embeddedImage = QStringLiteral("aGVsbG8=");
    state.imageId = 1234567890123ULL;
    state.colorSliderValues = {3, 7, 12, 0, 20};
    state.colorFilamentSet = {std::make_shared<FilamentDef>(), std::make_shared<FilamentDef>()};
    state.colorFilamentSet[1]->brand = QStringLiteral("Acme");
    state.transparent_mask_layers = {{3, true}, {5, true}};
    state.baseThickness_mask_layers = {{8, true}};
    // The id is left alone here because addSpotFix assigns it: the first one is 1, which is why
    // the loaded state must continue at 2.
    SpotFix fix;
    fix.regions.push_back({0.25, 0.75, 2, 1, true});
    fix.delta = -2;
    fix.flattenMode = 3;
    fix.enabled = false;
    state.addSpotFix(fix);

    const QJsonObject written = state.toJson();
    // Five slider values were set and three are written: the 0 and the 20 behind it don't reach
    // the file. The comparison is therefore between two writings, not between the members of the
    // two states.
    QCOMPARE(written.value("slider_values").toArray(), (QJsonArray{3, 7, 12}));
    // The weight is a percentage in the file and a fraction in memory: 70 here, comboWeight 0.7
    // after loading.
    QCOMPARE(written.value("luminance_weight").toInt(), 70);
    // The float is widened, not rounded to a decimal 0.08, so narrowing it again on loading gives
    // back exactly the same float.
    QCOMPARE(written.value("layer_height").toDouble(), double(0.08f));
    // The 64-bit id is written as a string, since a JSON number kept as a double is exact only up
    // to 2^53. This id also exceeds 32 bits, so a detour through int would change it.
    QCOMPARE(written.value("image_id").toString(), QStringLiteral("1234567890123"));

    ProjectState loaded;
    loaded.fromJson(written);
    QVERIFY(!loaded.flatten); // "flatten" is applied by the main window with its controls
    // Without this step the second writing would hold false for "flatten" and the comparison would
    // fail.
    loaded.setFlattenLighting(written.value("flatten").toBool());
    const QJsonObject rewritten = loaded.toJson();
    // The loop goes first so that a failure names the key. The comparison of whole objects after
    // it also catches keys that appear only in the second writing.
    for (auto it = written.begin(); it != written.end(); ++it)
        QVERIFY2(rewritten.value(it.key()) == it.value(), qPrintable(it.key()));
    QCOMPARE(rewritten, written);

    QCOMPARE(loaded.luminance_method, 2);
    QCOMPARE(loaded.comboWeight, 0.7f);
    QCOMPARE(loaded.power, 30);
    // Power exists in two scales that have to agree after loading: position 30 corresponds to 3.0,
    // ten steps to one unit.
    QCOMPARE(loaded.luminance_power, 3.0);
    QCOMPARE(loaded.brightness_compensation_name, QStringLiteral("Dim 2"));
    QCOMPARE(loaded.lightColor, (std::array<float, 4>{1.0f, 0.0f, 0.0f, 1.0f}));
    QCOMPARE(loaded.colorFilamentSet.size(), size_t(2));
    QCOMPARE(loaded.colorFilamentSet[1]->brand, QStringLiteral("Acme"));
    QCOMPARE(loaded.spotFixes.size(), size_t(1));
    QCOMPARE(loaded.spotFixes[0].regions, fix.regions);
    QCOMPARE(loaded.nextSpotFixId, 2);
    QCOMPARE(loaded.savedSnapshot.value("luminance_method"), rewritten.value("luminance_method"));
    // The settings are shared by the whole process, so they are read through the free function and
    // not from the loaded state. Green was never ignored and must stay so.
    const LuminanceSettings settings = luminanceSettingsSnapshot();
    QVERIFY(settings.ignoreRed && !settings.ignoreGreen && settings.ignoreBlue);
    QCOMPARE(settings.redShift, 5);
    QCOMPARE(settings.tolerance, 12);
    QVERIFY(settings.strictTolerance && settings.invertedColorPopOrder);

    // Loaded masks take effect in the tables at once.
    const auto map = loaded.lockedMapSnapshot();
    // Number of the first layer above the minimum depth: 0.2 / 0.08 is 2.5, plus 0.5 is 3, plus 1
    // gives 4. The masked layer 5 is thus one codeStep into the map, where the entry must be 0.
    const int firstLayer = int(std::floor((0.4f - 0.2f) / 0.08f + 0.5)) + 1;
    QCOMPARE(map->at(uint16_t((5 - firstLayer) * loaded.codeStep)), 0.0);
}

// Missing keys are replaced by the reader's defaults, not left as they were. The maximum depth is
// the exception: the 2.5 set before loading survives, and the depth range and actual depth follow
// from it.
void TestProjectJson::onlyVersionLoadsReaderDefaults()
{
    ProjectState state;
    state.max_depth = 2.5f;
    QSignalSpy sliders(&state, &ProjectState::SlidersNeeded);
    state.fromJson(parse(R"({"version": "0.9.0"})"));
    QCOMPARE(state.loadedVersion, QStringLiteral("0.9.0"));
    QCOMPARE(state.layer_height, 0.12f);
    QCOMPARE(state.base_layer_height, 0.24f);
    QCOMPARE(state.min_depth, 0.36f);
    QCOMPARE(state.max_depth, 2.5f);
    // Both floats are widened before subtracting, because a subtraction in float could round
    // differently from the stored double.
    QCOMPARE(state.depthRange, double(state.max_depth) - double(state.min_depth));
    QCOMPARE(state.actualDepth, 2.5f);
    QCOMPARE(state.border_width, 4.0f);
    QCOMPARE(state.border_height, 3.0f);
    QVERIFY(!state.external_border);
    QCOMPARE(state.luminance_method, 2);
    QCOMPARE(state.luminance_factor, 1);
    QCOMPARE(state.comboWeight, 1.0f);
    QVERIFY(state.legacy_luminance);
    QVERIFY(state.legacy_lab);
    QCOMPARE(state.gs_threshold, 0.05f);
    QCOMPARE(state.power, 20);
    QVERIFY(state.brightness_compensation_name.isEmpty());
    QCOMPARE(sliders.count(), 1);
    // The argument is the number of filaments, 0 as the project has no filament set.
    QCOMPARE(sliders.first().first().toInt(), 0);
    QVERIFY(state.spotFixes.empty());
    // After loading, the flags still mark the derived data as stale and the timer is running, so
    // this work is not finished when fromJson returns.
    QVERIFY(state.geometryDirty && state.luminanceDirty && state.meshRefresh);
    QVERIFY(state.redrawTimer.isActive());

    // A range maximum below ten never makes the power scale 0.
    state.fromJson(parse(R"({"luminance_offset_max": 5, "luminance_power": 2.0})"));
    QVERIFY(state.powerFactor != 0);
    // The setter is tried as well, since a scale of 0 would keep its result from being finite.
    state.SetPower(20);
    QVERIFY(std::isfinite(state.luminance_power));
}

// Up to 0.5.2 the factor is translated, 4 to 8 and an unknown 9 to 0, and the stored compensation
// name is not taken over; 0.5.3 keeps both. Match method 3 becomes 4 for 0.7.0 but stays 3 for the
// two older versions, so that conversion must not be applied to everything old.
void TestProjectJson::olderVersions_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("factor");
    QTest::addColumn<int>("matchMethod");
    QTest::addColumn<int>("expectedFactor");
    QTest::addColumn<QString>("expectedName");
    QTest::addColumn<int>("expectedMatchMethod");
    QTest::newRow("0.5.2 maps the factor") << "0.5.2" << 4 << 3 << 8 << "" << 3;
    QTest::newRow("0.5.2 unknown factor") << "0.5.2" << 9 << 3 << 0 << "" << 3;
    QTest::newRow("0.5.3 keeps it") << "0.5.3" << 4 << 3 << 4 << "Dim 1" << 3;
    QTest::newRow("0.7.0 match method 3") << "0.7.0" << 1 << 3 << 1 << "Dim 1" << 4;
    QTest::newRow("0.7.0 other match method") << "0.7.0" << 1 << 2 << 1 << "Dim 1" << 2;
}

void TestProjectJson::olderVersions()
{
    QFETCH(QString, version);
    QFETCH(int, factor);
    QFETCH(int, matchMethod);
    QFETCH(int, expectedFactor);
    QFETCH(QString, expectedName);
    QFETCH(int, expectedMatchMethod);
    ProjectState state;
    // Emptied first, so that an empty name in the 0.5.2 rows can't depend on the name a new state
    // starts with.
    state.brightness_compensation_name.clear();
    state.fromJson({{"version", version},
                    {"luminance_factor", factor},
                    {"brightness_compensation_name", "Dim 1"},
                    {"color_match_method", matchMethod}});
    QCOMPARE(state.luminance_factor, expectedFactor);
    QCOMPARE(state.brightness_compensation_name, expectedName);
    QCOMPARE(state.color_match_method, expectedMatchMethod);
}

void TestProjectJson::greyscaleThresholdRoundTrips()
{
    ProjectState state;
    QCOMPARE(state.toJson().value("gs_threshold").toDouble(), double(0.05f));
    ProjectState loaded;
    loaded.fromJson(state.toJson());
    QCOMPARE(loaded.gs_threshold, 0.05f);

    // The same loaded state is used again, so the second load has to overwrite the 0.05 left by
    // the first.
    state.SetGSThreshold(275);
    loaded.fromJson(state.toJson());
    QCOMPARE(loaded.gs_threshold, state.gs_threshold);
}

void TestProjectJson::imageIdAndImageKeys()
{
    ProjectState state;
    state.fromJson(parse(R"({"image": "photo.png", "stl": "", "image_binary": "AAAA", "image_id": "abc"})"));
    QCOMPARE(state.imageName, QStringLiteral("photo.png"));
    QCOMPARE(state.imagePath(), QStringLiteral("photo.png"));
    QCOMPARE(state.embeddedImage, QStringLiteral("AAAA"));
    // An id that isn't a number becomes 0 and doesn't stop the load.
    QCOMPARE(state.imageId, quint64(0));
    state.fromJson(parse(R"({"image_id": "42"})"));
    QCOMPARE(state.imageId, quint64(42));
    // The second project has no embedded image, so the one from the first must be gone; otherwise
    // it would be saved into the wrong project.
    QVERIFY(state.embeddedImage.isEmpty());
    QVERIFY(!state.toJson().contains("image_binary"));
}

void TestProjectJson::maskArrays()
{
    ProjectState state;
    // Layers past floor((max - base) / layer + 0.5) + 1 = 26 are left out.
    state.transparent_mask_layers = {{3, true}, {40, true}, {7, false}};
    state.baseThickness_mask_layers = {{40, true}};
    const QJsonObject json = state.toJson();
    // Layer 40 is past the limit and layer 7 is within it but false, so 3 alone remains. The file
    // lists only layer numbers, and being listed means true.
    QCOMPARE(json.value("transparent_mask_layers").toArray(), (QJsonArray{3}));
    // A mask with no layer left to write gets no key at all, rather than an empty array.
    QVERIFY(!json.contains("baseThickness_mask_layers"));
    QVERIFY(!json.contains("disabled_match_layers")); // the match set is not active

    ProjectState loaded;
    // A leftover from before the load. It must disappear even though the loaded project never
    // mentions this mask.
    loaded.disabled_match_layers = {{2, true}};
    loaded.fromJson(parse(R"({"transparent_mask_layers": [3, 5]})"));
    QCOMPARE(loaded.transparent_mask_layers, (std::map<int, bool>{{3, true}, {5, true}}));
    QVERIFY(loaded.baseThickness_mask_layers.empty());
    QVERIFY(loaded.disabled_match_layers.empty());
    loaded.fromJson(parse(R"({"version": "0.9.0"})"));
    QVERIFY(loaded.transparent_mask_layers.empty());

    // The match keys are read even though the filament set is empty, so the reader must test for
    // the keys and not for filaments.
    loaded.fromJson(parse(R"({"match_filament_set": [], "match_slider_values": [4, 9], "disabled_match_layers": [6]})"));
    QCOMPARE(loaded.matchSliderValues, (std::vector<int>{4, 9}));
    QCOMPARE(loaded.disabled_match_layers, (std::map<int, bool>{{6, true}}));
}

void TestProjectJson::adjustments()
{
    ProjectState state;
    // Rebuilding the tables is what hands codeStep to the adjustment map; it has to come before
    // the step is compared.
    state.rebuildHeightTables();
    QCOMPARE(state.adjustments->step(), state.codeStep); // the step reaches the map
    // An unedited map writes no key. One applied point is enough to make the block appear below.
    QVERIFY(!state.toJson().contains("adjustments"));
    state.adjustments->applyPoints({{0, 0}}, 1);
    const QJsonObject json = state.toJson();
    QVERIFY(!json.value("adjustments").toObject().value("adjustment").toString().isEmpty());
}

void TestProjectJson::loadingSignals()
{
    ProjectState state;
    QSignalSpy heights(&state, &ProjectState::HeightUpdated);
    QSignalSpy actual(&state, &ProjectState::ActualDepthChanged);
    QSignalSpy sliders(&state, &ProjectState::SlidersNeeded);
    state.fromJson(parse(R"({"filament_set": [{"Brand": "A", "Name": "B", "Color": "#ff0000"}, {}],
                             "max_depth": 4.0, "min_depth": 0.4})"));
    QCOMPARE(heights.count(), 1); // before the signals are blocked
    QCOMPARE(actual.count(), 0);
    QCOMPARE(sliders.count(), 1);
    // The empty object counts as a filament too, hence 2.
    QCOMPARE(sliders.first().first().toInt(), 2);
    // Signals left blocked after a load would silence every later change of the state.
    QVERIFY(!state.signalsBlocked());
}

// Follows a plugin state through registering, saving, loading and leaving. The project is loaded
// before any plugin exists, so the state must keep the JSON until a plugin registers.
void TestProjectJson::pluginStates()
{
    ProjectState state;
    state.fromJson(parse(R"({"fake_plugin": {"version": 1, "data": {"value": 7}}, "legacy_value": 3})"));

    // Declared after the project state and so destroyed before it, while the registry it has to
    // leave still exists.
    FakePluginState registered;
    state.registerJsonState(&registered);
    QCOMPARE(registered.value, 7); // the loaded project is applied at once

    // The project has no "other_block", so the plugin is offered the whole project and picks up
    // the top-level 3.
    FakePluginState legacy("other_block", true);
    state.registerJsonState(&legacy);
    QCOMPARE(legacy.value, 3);
    FakePluginState fresh("third_block");
    // With neither a block nor an older form to read, the plugin must not keep a value from
    // before, such as this 9.
    fresh.value = 9;
    state.registerJsonState(&fresh);
    QCOMPARE(fresh.defaultsRestored, 1);

    // Registering again only replaces the include function.
    state.registerJsonState(&fresh, [](JsonStateSerializable*) { return false; });
    QCOMPARE(state.jsonStates.size(), 3);
    // Changed after registering, so saving has to ask the plugin; writing back the loaded block
    // would give 7.
    registered.value = 11;
    const QJsonObject json = state.toJson();
    QCOMPARE(json.value("fake_plugin").toObject().value("data").toObject().value("value").toInt(), 11);
    QVERIFY(json.contains("other_block"));
    // The include function set above returns false, which keeps this block out. The plugins
    // registered without one are written.
    QVERIFY(!json.contains("third_block"));

    // Reading: a missing block restores defaults; a failing one keeps the load going.
    QTest::ignoreMessage(QtWarningMsg, "Error loading State Json: no data");
    state.fromJson(parse(R"({"fake_plugin": {"version": 1}, "spot_fixes": [{"id": 2, "x": 0, "y": 0}]})"));
    QCOMPARE(legacy.defaultsRestored, 1);
    // The spot fix in the same project is still loaded although the plugin block failed.
    QCOMPARE(state.spotFixes.size(), size_t(1));

    {
        // Allocated by hand so that the moment of destruction is fixed. The registry doesn't own
        // its entries.
        auto* temporary = new FakePluginState("temporary");
        state.registerJsonState(temporary);
        QCOMPARE(state.jsonStates.size(), 4);
        delete temporary; // a destroyed state leaves the registry by itself
    }
    QCOMPARE(state.jsonStates.size(), 3);
    state.unregisterJsonState(&legacy);
    QCOMPARE(state.jsonStates.size(), 2);
    // A null pointer is ignored and adds no entry.
    state.registerJsonState(nullptr);
    QCOMPARE(state.jsonStates.size(), 2);
}

// Ids count up and a removed one isn't handed out again: after 1, 2, 3 and the removal of 2, the
// next is 4. Anything that still remembers 2 can't then reach another fix.
void TestProjectJson::spotFixIds()
{
    ProjectState state;
    QSignalSpy changes(&state, &ProjectState::SpotFixesChanged);
    SpotFix fix;
    fix.regions.push_back({0.5, 0.5, 0, 0, false});
    QCOMPARE(state.addSpotFix(fix), 1);
    QCOMPARE(state.addSpotFix(fix), 2);
    QCOMPARE(state.addSpotFix(fix), 3);
    state.removeSpotFix(2);
    QCOMPARE(state.addSpotFix(fix), 4);
    // Four additions and one removal, one signal for each.
    QCOMPARE(changes.count(), 5);

    // Loading ids 5 and 9 continues at 10; a fix without a usable region is dropped.
    state.fromJson(parse(R"({"spot_fixes": [
        {"id": 9, "regions": [{"x": 0.1, "y": 0.2}]},
        {"id": 5, "x": 0.3, "y": 0.4},
        {"id": 4, "delta": 2, "regions": [{"x": 0.5}]}]})"));
    QCOMPARE(state.spotFixes.size(), size_t(2));
    // File order is kept, not sorted by id, so the next id must come from the largest one and not
    // from the last entry.
    QCOMPARE(state.spotFixes[0].id, 9);
    QCOMPARE(state.spotFixes[1].id, 5);
    QCOMPARE(state.addSpotFix(fix), 10);
}

// Repeated, zero and negative ids are replaced while their fixes are kept. With INT_MAX in use,
// taking the largest id plus one would overflow a signed int, so new ids have to be found another
// way.
void TestProjectJson::spotFixIdsRepeatedOrAtTheLimit()
{
    ProjectState state;
    state.fromJson(parse(R"({"spot_fixes": [
        {"id": 3, "delta": 1, "regions": [{"x": 0.1, "y": 0.1}]},
        {"id": 3, "delta": 2, "regions": [{"x": 0.2, "y": 0.2}]},
        {"id": 2147483647, "delta": 3, "regions": [{"x": 0.3, "y": 0.3}]},
        {"id": 0, "delta": 4, "regions": [{"x": 0.4, "y": 0.4}]},
        {"id": -7, "delta": 5, "regions": [{"x": 0.5, "y": 0.5}]}]})"));
    QCOMPARE(state.spotFixes.size(), size_t(5));
    std::set<int> ids;
    for (const SpotFix& fix : state.spotFixes) {
        QVERIFY(fix.id > 0);
        ids.insert(fix.id);
    }
    // A set drops duplicates, so five entries mean five different ids.
    QCOMPARE(ids.size(), size_t(5));
    // The first of the repeated pair and the one at the limit keep their ids.
    QCOMPARE(state.spotFixes[0].id, 3);
    QCOMPARE(state.spotFixes[2].id, INT_MAX);

    // Each fix is removed on its own.
    const int secondId = state.spotFixes[1].id;
    state.removeSpotFix(3);
    QCOMPARE(state.spotFixes.size(), size_t(4));
    QVERIFY(state.findSpotFix(secondId));
    // The delta of 2 identifies the second fix of the pair, showing that removing id 3 took only
    // the first.
    QCOMPARE(state.findSpotFix(secondId)->delta, 2);
    state.removeSpotFix(INT_MAX);
    QCOMPARE(state.spotFixes.size(), size_t(3));

    // New fixes get fresh, positive ids; nothing overflows.
    SpotFix fix;
    fix.regions.push_back({0.5, 0.5, 0, 0, false});
    // Holds the ids still in use. The removed 3 and INT_MAX aren't in it, so the check below would
    // accept their reuse.
    std::set<int> after;
    for (const SpotFix& kept : state.spotFixes)
        after.insert(kept.id);
    for (int i = 0; i < 4; ++i) {
        const int id = state.addSpotFix(fix);
        QVERIFY(id > 0);
        // insert reports false for an id already in the set, including one given out earlier in
        // this loop.
        QVERIFY2(after.insert(id).second, qPrintable(QString::number(id)));
    }
    QCOMPARE(state.spotFixes.size(), size_t(7));
}

// The stored column is raw JSON text, so null and extreme numbers can be inserted as they are.
// 1e39 and 1e300 don't fit into a float, so the limit has to be applied to the double before it is
// narrowed. A maximum depth of -3 ends at 0.36 because its lower bound is the minimum depth, not a
// constant.
void TestProjectJson::valuesOutsideTheirRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<float>("expected");
    QTest::newRow("huge width") << "width_in_mm" << "1e300" << 10000.0f;
    QTest::newRow("width saved as null") << "width_in_mm" << "null" << 100.0f;
    QTest::newRow("negative height") << "height_in_mm" << "-20" << 0.1f;
    QTest::newRow("tiny layer height") << "layer_height" << "1e-30" << 0.01f;
    QTest::newRow("zero first layer") << "base_layer_height" << "0" << 0.01f;
    QTest::newRow("negative minimum depth") << "min_depth" << "-1.5" << 0.0f;
    QTest::newRow("maximum depth below minimum") << "max_depth" << "-3" << 0.36f;
    QTest::newRow("huge border") << "border_height" << "1e39" << 1000.0f;
    QTest::newRow("zero detail") << "min_detail" << "0" << 0.01f;
    QTest::newRow("huge power") << "luminance_power" << "1e300" << 1000.0f;
}

// A value no print can have is clamped (or, when not a number, replaced by
// its default), logged with its key, and the project saves finite numbers.
void TestProjectJson::valuesOutsideTheirRange()
{
    QFETCH(QString, key);
    QFETCH(QString, stored);
    QFETCH(float, expected);
    ProjectState state;
    // The tested key goes last. In the two depth rows it occurs twice, and the parser keeps the
    // later value.
    const QJsonObject json =
        parse(QStringLiteral(R"({"version": "0.9.0", "min_depth": 0.36, "max_depth": 3.24, "%1": %2})").arg(key, stored)
                  .toUtf8()
                  .constData());
    // Must be set up before the load. It also acts as a check, because the test fails if no
    // warning with the quoted key arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("\"%1\"").arg(key)));
    state.fromJson(json);
    const QJsonObject saved = state.toJson();
    QVERIFY2(saved.value(key).isDouble(), qPrintable(key));
    QCOMPARE(float(saved.value(key).toDouble()), expected);
    for (const char* real : {"width_in_mm", "height_in_mm", "layer_height", "base_layer_height", "min_depth",
                             "max_depth", "border_width", "border_height", "min_detail", "luminance_power"}) {
        // A missing or non-numeric key falls back to NaN and so fails the finite check instead of
        // passing as 0.
        const double value = saved.value(QLatin1String(real)).toDouble(std::nan(""));
        QVERIFY2(std::isfinite(value), real);
    }
    QVERIFY(state.max_depth >= state.min_depth);
    QVERIFY(state.layer_height > 0.0f);
}

// Rows expected to be invalid still list what was read: without a "y" the region is dropped, yet
// delta is 2. An older "flatten": true becomes mode 1 unless flattenMode is present. An empty
// "regions" array still prevents a fallback to the single point.
void TestProjectJson::spotFixJson_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("flattenMode");
    QTest::addColumn<int>("delta");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("regionCount");
    QTest::addColumn<double>("x");
    QTest::addColumn<int>("above");
    QTest::addColumn<bool>("insideLoop");
    QTest::newRow("older single point with flatten")
        << R"({"id": 3, "x": 0.5, "y": 0.25, "above": 2, "flatten": true})" << true << 1 << 0 << true << 1 << 0.5
        << 2 << false;
    QTest::newRow("region without y") << R"({"id": 4, "delta": 2, "regions": [{"x": 0.5}]})" << false << 0 << 2
                                      << true << 0 << 0.0 << 0 << false;
    QTest::newRow("flattenMode wins over flatten")
        << R"({"id": 1, "flattenMode": 2, "flatten": false, "regions": [{"x": 1, "y": 1}]})" << true << 2 << 0
        << true << 1 << 1.0 << 0 << false;
    QTest::newRow("current form")
        << R"({"id": 6, "delta": -3, "flattenMode": 0, "enabled": false,
               "regions": [{"x": 0.1, "y": 0.9, "above": 4, "below": 1, "insideLoop": true}, {"y": 2}]})"
        << true << 0 << -3 << false << 1 << 0.1 << 4 << true;
    QTest::newRow("regions key wins over a single point")
        << R"({"id": 7, "x": 0.5, "y": 0.5, "regions": []})" << false << 0 << 0 << true << 0 << 0.0 << 0 << false;
    QTest::newRow("nothing") << R"({})" << false << 0 << 0 << true << 0 << 0.0 << 0 << false;
}

void TestProjectJson::spotFixJson()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    QFETCH(int, flattenMode);
    QFETCH(int, delta);
    QFETCH(bool, enabled);
    QFETCH(int, regionCount);
    QFETCH(double, x);
    QFETCH(int, above);
    QFETCH(bool, insideLoop);
    SpotFix fix;
    // Stale values that loading has to clear, even when it returns false, since they belong to the
    // regions held before.
    fix.pixels = {1, 2, 3};
    fix.pixelCount = 99;
    QCOMPARE(fix.fromJson(QJsonDocument::fromJson(json.toUtf8()).object()), valid);
    QCOMPARE(fix.flattenMode, flattenMode);
    QCOMPARE(fix.delta, delta);
    QCOMPARE(fix.enabled, enabled);
    QCOMPARE(int(fix.regions.size()), regionCount);
    QVERIFY(fix.pixels.empty() && fix.pixelCount == 0); // derived members are cleared
    if (regionCount > 0) {
        QCOMPARE(fix.regions[0].x, x);
        QCOMPARE(fix.regions[0].above, above);
        // There is no column for this value: the row with insideLoop true is also the one with 1
        // below.
        QCOMPARE(fix.regions[0].below, insideLoop ? 1 : 0);
        QCOMPARE(fix.regions[0].insideLoop, insideLoop);
    }
}

void TestProjectJson::spotFixWriting()
{
    SpotFix fix;
    fix.id = 5;
    fix.delta = 1;
    fix.flattenMode = 2;
    fix.regions = {{0.5, 0.25, 3, 2, false}, {0.1, 0.2, 0, 0, true}};
    const QJsonObject json = fix.toJson();
    QCOMPARE(json.value("id").toInt(), 5);
    QCOMPARE(json.value("flattenMode").toInt(), 2);
    QCOMPARE(json.value("enabled").toBool(), true);
    const QJsonArray regions = json.value("regions").toArray();
    QCOMPARE(regions.size(), 2);
    // insideLoop is written only when true; the reader takes a missing key as false, so the copy
    // below still matches.
    QVERIFY(!regions[0].toObject().contains("insideLoop"));
    QCOMPARE(regions[1].toObject().value("insideLoop").toBool(), true);

    SpotFix copy;
    QVERIFY(copy.fromJson(json));
    QCOMPARE(copy.regions, fix.regions);
    QCOMPARE(copy.toJson(), json);
}

void TestProjectJson::spotFixOperations()
{
    ProjectState state;
    QSignalSpy changes(&state, &ProjectState::SpotFixesChanged);
    SpotFix fix;
    fix.regions.push_back({0.5, 0.5, 0, 0, false});
    const int id = state.addSpotFix(fix);
    // Drops the signal from adding the fix, so that the counts below cover only the edits.
    changes.clear();

    // A new fix already has delta 0 and mode 0. Setting the same value, or naming an unknown id,
    // must change nothing and send no signal.
    state.setSpotFixDelta(id, 0); // unchanged
    state.setSpotFixFlattenMode(id, 0);
    state.setSpotFixDelta(99, 3); // unknown id
    state.removeSpotFix(99);
    state.addSpotFixRegion(99, {});
    QCOMPARE(changes.count(), 0);
    QVERIFY(state.findSpotFix(99) == nullptr);

    state.setSpotFixDelta(id, -2);
    state.setSpotFixFlattenMode(id, 1);
    state.addSpotFixRegion(id, {0.1, 0.1, 1, 1, false});
    // One signal for each real change: delta, mode and the added region.
    QCOMPARE(changes.count(), 3);
    SpotFix* found = state.findSpotFix(id);
    QVERIFY(found);
    QCOMPARE(found->delta, -2);
    QCOMPARE(found->flattenMode, 1);
    QCOMPARE(found->regions.size(), size_t(2));
    QVERIFY(found->hasEffect());
}

// The test class is defined in a source file, so its generated meta-object code has to be included
// here, after the class.
QTEST_MAIN(TestProjectJson)
#include "tst_projectjson.moc"
