// ProjectState setters: stored values, change flags, the debounced redraw and
// the signals they emit; layer arithmetic and the slider registry.

#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"

#include "../../support/PostedEvents.h"

#include <QDoubleSpinBox>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// Expected or observed state of the five change flags. Each member starts as false and the order
// matters, because the table below fills the struct by position: {false, true} means luminance
// only, {true, false, true} means geometry and heights, and {} means that no flag may be raised.
struct Flags
{
    bool geometry = false;
    bool luminance = false;
    bool heights = false;
    bool meshRefresh = false;
    bool colours = false;
};

// Copies the flags by position into a Flags value, so the order here has to match the member order
// of the struct. Swapping two entries would still compile, since they are plain booleans, and
// would compare the wrong flags.
Flags flagsOf(const ProjectState& state)
{
    return {state.geometryDirty, state.luminanceDirty, state.heightsDirty, state.meshRefresh, state.coloursChanged};
}

// One row of the setter table: a call on a fresh ProjectState and everything that must hold right
// after it. Rows named "unchanged" pass the value the state already has.
struct SetterCase
{
    const char* name;
    std::function<void(ProjectState&)> apply;
    // Checks the value the setter left behind, including derived members and, for some rows, the
    // process-wide luminance settings.
    std::function<bool(const ProjectState&)> stored;
    Flags flags;
    // Whether the redraw timer must be running after the call. It is separate from the flags:
    // setting an equal border width raises no flag but still restarts the timer, while
    // SetColorMatchMethod raises the luminance flag and leaves the timer alone.
    bool restarts;
};

// Holds the rows that setterTable_data() names and setterTable() runs. Both use the position in
// this vector as the key, so they have to see the same list in the same order.
const std::vector<SetterCase>& setterCases()
{
    // Several rows pin a conversion rather than a plain store. SetPowerFactor(25) gives 2 and -25
    // gives -2, so the tenth is cut towards zero (rounding down would give -3). SetGSThreshold(80)
    // gives 0.08, SetLightIntensity(-30) gives a factor of 1 - 0.30 = 0.7, and
    // SetGrayscaleSplit(150) ends at 1.0. setBorderless(true) also recounts the layers: (3.24 -
    // 0.24) / 0.12 = 25 above the first, so 26.
    static const std::vector<SetterCase> cases{
        {"SetLightingVisualizer", [](ProjectState& s) { s.SetLightingVisualizer(3); },
         [](const ProjectState& s) { return s.lighting_visualizer == 3; }, {false, true}, true},
        {"setFlattenLighting", [](ProjectState& s) { s.setFlattenLighting(true); },
         [](const ProjectState& s) { return s.flatten; }, {false, true}, true},
        {"setFlattenLighting unchanged", [](ProjectState& s) { s.setFlattenLighting(false); },
         [](const ProjectState& s) { return !s.flatten; }, {}, false},
        {"SetFlatImageResize", [](ProjectState& s) { s.SetFlatImageResize(true); },
         [](const ProjectState& s) { return s.flat_image_scaling; }, {false, true}, true},
        {"SetCullFace", [](ProjectState& s) { s.SetCullFace(true); },
         [](const ProjectState& s) { return s.cullFace; }, {}, true},
        {"SetQuantizeLayers", [](ProjectState& s) { s.SetQuantizeLayers(true); },
         [](const ProjectState& s) { return s.quantizeLayers; }, {false, false, true}, true},
        {"SetQuantizeLayers unchanged", [](ProjectState& s) { s.SetQuantizeLayers(false); },
         [](const ProjectState& s) { return !s.quantizeLayers; }, {}, false},
        {"setBorderless", [](ProjectState& s) { s.setBorderless(true); },
         [](const ProjectState& s) { return s.borderless && s.numLayers == 26; }, {true, true}, true},
        {"setExternalBorder", [](ProjectState& s) { s.setExternalBorder(false); },
         [](const ProjectState& s) { return !s.external_border; }, {true}, true},
        {"SetFilamentPainting", [](ProjectState& s) { s.SetFilamentPainting(true); },
         [](const ProjectState& s) { return s.reverse_litho; }, {false, true}, true},
        {"setFrontLit 1", [](ProjectState& s) { s.setFrontLit(1); },
         [](const ProjectState& s) { return s.reverse_litho; }, {false, true}, true},
        {"setFrontLit 0", [](ProjectState& s) { s.setFrontLit(0); },
         [](const ProjectState& s) { return !s.reverse_litho; }, {false, true}, true},
        {"setBorderWidth", [](ProjectState& s) { s.setBorderWidth(5.0); },
         [](const ProjectState& s) { return s.border_width == 5.0f; }, {true}, true},
        {"setBorderWidth unchanged", [](ProjectState& s) { s.setBorderWidth(3.0); },
         [](const ProjectState& s) { return s.border_width == 3.0f; }, {}, true},
        {"setBorderDepth", [](ProjectState& s) { s.setBorderDepth(6.0); },
         [](const ProjectState& s) { return s.border_height == 6.0f; }, {true, false, true}, true},
        {"SetLuminanceFactor", [](ProjectState& s) { s.SetLuminanceFactor(7); },
         [](const ProjectState& s) { return s.luminance_factor == 7; }, {false, true}, true},
        {"SetIgnoreRed", [](ProjectState& s) { s.SetIgnoreRed(true); },
         [](const ProjectState& s) { return s.ignore_red && luminanceSettingsSnapshot().ignoreRed; }, {false, true},
         true},
        {"SetIgnoreGreen unchanged", [](ProjectState& s) { s.SetIgnoreGreen(false); },
         [](const ProjectState& s) { return !s.ignore_green; }, {}, false},
        {"SetBlueShift", [](ProjectState& s) { s.SetBlueShift(12); },
         [](const ProjectState& s) { return s.blue_shift == 12 && luminanceSettingsSnapshot().blueShift == 12; },
         {false, true}, true},
        {"SetCompareMesh", [](ProjectState& s) { s.SetCompareMesh(true); },
         [](const ProjectState& s) { return s.compareMesh; }, {false, true}, true},
        {"SetMakeMesh", [](ProjectState& s) { s.SetMakeMesh(); },
         [](const ProjectState& s) { return s.makeMesh; }, {false, true}, true},
        {"SetStrictTolerance", [](ProjectState& s) { s.SetStrictTolerance(true); },
         [](const ProjectState& s) { return s.strict_tolerance && luminanceSettingsSnapshot().strictTolerance; },
         {false, true}, true},
        {"SetLuminanceOffset", [](ProjectState& s) { s.SetLuminanceOffset(25); },
         [](const ProjectState& s) { return s.luminance_offset == 25 && s.luminanceOffsetFactor == 0.25; },
         {false, true}, true},
        {"SetPowerFactor", [](ProjectState& s) { s.SetPowerFactor(25); },
         [](const ProjectState& s) { return s.powerFactor == 2; }, {}, false},
        {"SetPowerFactor negative", [](ProjectState& s) { s.SetPowerFactor(-25); },
         [](const ProjectState& s) { return s.powerFactor == -2; }, {}, false},
        {"SetPower", [](ProjectState& s) { s.SetPower(35); },
         [](const ProjectState& s) { return s.power == 35 && s.luminance_power == 3.5; }, {false, true}, true},
        {"SetAltCorrectionLevel 2", [](ProjectState& s) { s.SetAltCorrectionLevel(2); },
         [](const ProjectState& s) { return s.altCorrectionLevel == 0.75f; }, {false, true}, true},
        {"SetAltCorrectionLevel 7", [](ProjectState& s) { s.SetAltCorrectionLevel(7); },
         [](const ProjectState& s) { return s.altCorrectionLevel == 0.0f; }, {false, true}, true},
        {"SetAlternateCorrection", [](ProjectState& s) { s.SetAlternateCorrection(true); },
         [](const ProjectState& s) { return s.alternateCorrection; }, {false, true}, true},
        {"SetGrayscaleSplit", [](ProjectState& s) { s.SetGrayscaleSplit(150); },
         [](const ProjectState& s) { return s.grayscaleSplit == 1.0; }, {false, true}, true},
        {"SetNegative", [](ProjectState& s) { s.SetNegative(true); },
         [](const ProjectState& s) { return s.negative; }, {false, true}, true},
        {"SetNegative unchanged", [](ProjectState& s) { s.SetNegative(false); },
         [](const ProjectState& s) { return !s.negative; }, {}, true},
        {"SetInvertAnalysis", [](ProjectState& s) { s.SetInvertAnalysis(2); },
         [](const ProjectState& s) { return s.hsl_invert; }, {false, true}, false},
        {"SetInvertedColor red", [](ProjectState& s) { s.SetInvertedColor(QColor("red"), true); },
         [](const ProjectState& s) { return s.invert_red && !s.invert_green && !s.invert_blue; }, {false, true}, true},
        {"SetInvertedColor yellow", [](ProjectState& s) { s.SetInvertedColor(QColor("yellow"), true); },
         [](const ProjectState& s) { return !s.invert_red && !s.invert_green && !s.invert_blue; }, {false, true},
         true},
        {"SetColorMatchMethod", [](ProjectState& s) { s.SetColorMatchMethod(3); },
         [](const ProjectState& s) { return s.color_match_method == 3; }, {false, true}, false},
        {"SetGSThreshold", [](ProjectState& s) { s.SetGSThreshold(80); },
         [](const ProjectState& s) { return std::abs(s.gs_threshold - 0.08f) < 1e-6f; }, {false, true}, false},
        {"SetCurrentColors", [](ProjectState& s) { s.SetCurrentColors(s.colorBuffer.data() + 8000); },
         [](const ProjectState& s) { return s.currentColors == s.colorBuffer.data() + 8000; },
         {false, false, false, false, true}, true},
        {"SetBrightAdjustZero", [](ProjectState& s) { s.SetBrightAdjustZero(true); },
         [](const ProjectState& s) { return s.bright_adjust_zero; }, {false, true}, true},
        {"SetBrightAdjustZero unchanged", [](ProjectState& s) { s.SetBrightAdjustZero(false); },
         [](const ProjectState& s) { return !s.bright_adjust_zero; }, {}, false},
        {"setFullRange", [](ProjectState& s) { s.setFullRange(true); },
         [](const ProjectState& s) { return s.full_range; }, {false, true}, true},
        {"setTransparency", [](ProjectState& s) { s.setTransparency(false); },
         [](const ProjectState& s) { return !s.transparency; }, {false, true}, true},
        {"SetMinDetail", [](ProjectState& s) { s.SetMinDetail(0.5); },
         [](const ProjectState& s) { return s.min_detail == 0.5f; }, {true, true}, true},
        {"SetMinDetail unchanged", [](ProjectState& s) { s.SetMinDetail(0.3f); },
         [](const ProjectState& s) { return s.min_detail == 0.3f; }, {}, false},
        {"setImage", [](ProjectState& s) { s.setImage(nullptr); },
         [](const ProjectState& s) { return s.image == nullptr; }, {true, true}, true},
        {"UpdateLightColorByIndex", [](ProjectState& s) { s.UpdateLightColorByIndex(3); },
         [](const ProjectState& s) {
             // An exact comparison works because the colour is a set of fixed float constants, not
             // a computed result. The row after this one shows that an index without a colour of
             // its own gives plain white.
             return s.light_temperature == 3 && s.lightColor == std::array<float, 4>{0.655f, 0.0f, 1.0f, 1.0f};
         },
         {}, true},
        {"UpdateLightColorByIndex unknown", [](ProjectState& s) { s.UpdateLightColorByIndex(12); },
         [](const ProjectState& s) { return s.lightColor == std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}; }, {},
         true},
        {"SetLightIntensity", [](ProjectState& s) { s.SetLightIntensity(-30); },
         [](const ProjectState& s) { return s.light_intensity == -30 && std::abs(s.lightFactor - 0.7f) < 1e-6f; },
         {}, true},
        {"SetSmoothingLevel", [](ProjectState& s) { s.SetSmoothingLevel(9); },
         [](const ProjectState& s) { return s.smoothing == 9; }, {false, true}, true},
        {"SetMedianLevel", [](ProjectState& s) { s.SetMedianLevel(2); },
         [](const ProjectState& s) { return s.median == 2; }, {false, true}, true},
        {"SetDepthMode", [](ProjectState& s) { s.SetDepthMode(2); },
         [](const ProjectState& s) { return s.depth_mode == 2; }, {false, true, true}, true},
        {"SetSRGBLinearize", [](ProjectState& s) { s.SetSRGBLinearize(false); },
         [](const ProjectState& s) { return !s.srgb_linearize; }, {false, true}, false},
        {"SetFlattenFirstSlider", [](ProjectState& s) { s.SetFlattenFirstSlider(true); },
         [](const ProjectState& s) { return s.flatten_first_slider; }, {false, false, false, true}, true},
        {"SetLockFullRange", [](ProjectState& s) { s.SetLockFullRange(true); },
         [](const ProjectState& s) { return s.lockFullRange; }, {}, false},
        {"SetTolerance", [](ProjectState& s) { s.SetTolerance(15); },
         [](const ProjectState& s) { return s.bw_tolerance == 15 && luminanceSettingsSnapshot().tolerance == 15; },
         {false, true}, true},
        {"SetTolerance unchanged", [](ProjectState& s) { s.SetTolerance(8); },
         [](const ProjectState& s) { return s.bw_tolerance == 8; }, {}, false},
        {"SetInvertColorPopOrder", [](ProjectState& s) { s.SetInvertColorPopOrder(true); },
         [](const ProjectState& s) {
             // The setting lives in two places, the member and the process-wide luminance
             // settings, and a setter that updates just one of them has to fail here.
             return s.inverted_color_pop && luminanceSettingsSnapshot().invertedColorPopOrder;
         },
         {false, true}, true},
        {"SetLuminanceMethod", [](ProjectState& s) { s.SetLuminanceMethod(1); },
         [](const ProjectState& s) { return s.luminance_method == 1; }, {false, true}, true},
        {"SetMaskedLayer", [](ProjectState& s) { s.SetMaskedLayer(4, Masks::Transparent, true); },
         [](const ProjectState& s) { return s.transparent_mask_layers == std::map<int, bool>{{4, true}}; },
         {true, true}, true},
        {"SetMaskLayers other bit", [](ProjectState& s) { s.SetMaskLayers({{2, true}}, Masks::LayerMaskBits(7)); },
         [](const ProjectState& s) {
             // A mask kind that matches none of the three sets must leave them all empty, even
             // though a masked layer 2 was passed in. The geometry and luminance flags are raised
             // and the timer starts all the same.
             return s.transparent_mask_layers.empty() && s.disabled_match_layers.empty()
                    && s.baseThickness_mask_layers.empty();
         },
         {true, true}, true},
    };
    return cases;
}

} // namespace

// Test class run by Qt Test, which calls the private slots in the order of declaration. Nearly
// every case builds its own ProjectState, so only the process-wide data prepared in initTestCase()
// and init() is shared between cases.
class TestProjectState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void defaults();
    // Qt Test pairs a slot with the one of the same name plus "_data" and runs it once for each
    // row added there. Renaming one of the two without the other breaks the pairing.
    void setterTable_data();
    void setterTable();
    void burstOfChangesGivesOneRedraw();
    void sizeChangesAreAlwaysDrawn();
    void unchangedValueKeepsPendingRecompute_data();
    void unchangedValueKeepsPendingRecompute();
    void smallPowerFactorNeverDividesByZero();
    void colorMatchWeightsEmitWithoutRedraw();
    void layerHeightFromSpinBox();
    void firstLayerHeightFromSpinBox();
    void depthSetters();
    void topHeightAndTopLayer();
    void minDepthShiftsMasksAndOrdersSignals();
    void rescaleMaskLayers_data();
    void rescaleMaskLayers();
    void luminanceMethodInstallsFunctions();
    void lumWeightsByMethod();
    void sliderRegistry();
    void addAndRemoveSliders();
    void sliderValuesFillSetAndKeepPendingHeights();
    void loadStyleSheet();
};

// Runs once, before the first case. The brightness curve table is filled here because init() does
// not refill it, and the cases that call CalculateBrightnessComp() come later.
void TestProjectState::initTestCase()
{
    fillBrightnessCurveTable();
}

// Runs before each test function and before each data row, so a row that changes the shared
// settings cannot influence the next one.
void TestProjectState::init()
{
    // The luminance settings are process-wide: every case starts from the defaults.
    setLuminanceSettings(LuminanceSettings{});
    // A static member, so it outlives the single ProjectState objects and has to be reset by hand.
    ProjectState::bandGap = 0.0f;
}

void TestProjectState::defaults()
{
    ProjectState state;
    QCOMPARE(state.version, QStringLiteral("0.9.0"));
    QCOMPARE(state.loadedVersion, state.version);
    QCOMPARE(state.max_depth, 3.24f);
    // With the frame counted, the top is 4.0 mm: floor((4.0 - 0.24) / 0.12 + 0.5) + 1 = 31 + 1 =
    // 32 layers.
    QCOMPARE(state.layerCount(true), 32);
    QCOMPARE(state.layerCount(false), 27);
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the template arguments and braces.
    QCOMPARE(state.lightColor, (std::array<float, 4>{1.0f, 0.8f, 0.85f, 1.0f}));
    QCOMPARE(state.colorSliderValues, std::vector<int>(10, 0));
    QCOMPARE(int(state.colorBuffer.size()), 40000);
    QCOMPARE(state.currentColors, state.colorBuffer.data());
    QCOMPARE(int(state.heightTable.size()), 65536);
    // The height table has to start on a 32-byte boundary, so replacing its storage with an
    // ordinary vector may break this check.
    QCOMPARE(reinterpret_cast<std::uintptr_t>(state.heightTable.data()) % 32, std::uintptr_t(0));
    // The tables describe the defaults from the start: 25 layer tops, 0.36 mm to 3.24 mm.
    QVERIFY(state.lockedMapSnapshot() && state.lockedMapSnapshot()->size() == size_t(3 * 25 - 1));
    // A new state must have no pending work: building its tables in the constructor may not leave
    // a flag raised or the redraw timer running.
    QVERIFY(state.isIdle());
    QVERIFY(!state.coloursChanged);
    QVERIFY(!state.redrawTimer.isActive());
    QVERIFY(state.brightnessCurve != nullptr);
    // The default curve turns 0.25 into 1 - 0.25 = 0.75. The call needs the table filled in
    // initTestCase().
    QCOMPARE(state.CalculateBrightnessComp(0.25), 0.75);
    QCOMPARE(state.nextSpotFixId, 1);

    // The flag names of the layer editor and the preview are the same flags.
    state.meshStale = true;
    QVERIFY(state.geometryDirty);
    state.forceHeightRange = true;
    QVERIFY(state.meshRefresh);
}

void TestProjectState::setterTable_data()
{
    // The column holds only the row number. The row itself contains std::function members, which
    // would have to be registered with Qt's meta-type system before they could be a column.
    QTest::addColumn<int>("index");
    for (size_t i = 0; i < setterCases().size(); ++i)
        QTest::newRow(setterCases()[i].name) << int(i);
}

// Applies one setter to a fresh state and checks the stored value, all five flags and the timer.
// The flags are read before the event loop runs, so nothing that reacts to the redraw can alter
// them first.
void TestProjectState::setterTable()
{
    QFETCH(int, index);
    const SetterCase& setter = setterCases()[size_t(index)];
    ProjectState state;
    // The spy is attached before the setter runs, so a Redraw emitted directly inside the setter
    // would be counted too and break the count of 1 below.
    QSignalSpy redraws(&state, &ProjectState::Redraw);

    setter.apply(state);

    QVERIFY2(setter.stored(state), "stored value");
    const Flags flags = flagsOf(state);
    QCOMPARE(flags.geometry, setter.flags.geometry);
    QCOMPARE(flags.luminance, setter.flags.luminance);
    QCOMPARE(flags.heights, setter.flags.heights);
    QCOMPARE(flags.meshRefresh, setter.flags.meshRefresh);
    QCOMPARE(flags.colours, setter.flags.colours);
    QCOMPARE(state.redrawTimer.isActive(), setter.restarts);
    // Rows that do not start the timer stop here; waiting for a redraw that is not due would only
    // use up the timeout.
    if (setter.restarts) {
        // wait() returns at the first signal, so the 30 seconds are a limit for slow machines and
        // not the usual running time.
        QVERIFY(redraws.wait(30000));
        QCOMPARE(redraws.count(), 1);
        QCOMPARE(redraws.first().first().toBool(), true);
    }
}

// Ten quick changes must give a single redraw, counted from the last change and not from the
// first. The measurement only means something if no pause reached the redraw delay, so the test
// times its own pauses and repeats the burst when the machine was too slow.
void TestProjectState::burstOfChangesGivesOneRedraw()
{
    ProjectState state;
    QSignalSpy redraws(&state, &ProjectState::Redraw);
    QElapsedTimer clock;
    qint64 redrawnAt = -1;
    // The spy counts signals but does not record when they came, so this connection notes the
    // time. Only the first redraw of an attempt is kept, and -1 stands for none yet.
    connect(&state, &ProjectState::Redraw, &state, [&] {
        if (redrawnAt < 0)
            redrawnAt = clock.elapsed();
    });
    // Changes 10 ms apart. A loaded machine may stretch a pause past the
    // redraw delay (a timer may fire 5 % early): then the burst is tried again.
    qint64 lastCall = 0;
    for (int attempt = 0;; ++attempt) {
        // After ten disturbed attempts the test fails instead of looping for ever on an overloaded
        // machine.
        QVERIFY(attempt < 10);
        // Lets a redraw left over from the previous attempt fire before the spy is cleared.
        // Otherwise it would be counted as part of the new burst.
        QVERIFY(timersDueWithin(2 * ProjectState::RedrawIntervalMs));
        redraws.clear();
        redrawnAt = -1;
        clock.start();
        qint64 longestPause = 0;
        for (int i = 0; i < 10; ++i) {
            state.SetLuminanceFactor(i);
            // The pause is measured after the setter returns, so time spent inside the setter
            // counts as well. In the first round lastCall is 0, the moment the clock was started.
            longestPause = std::max(longestPause, clock.elapsed() - lastCall);
            lastCall = clock.elapsed();
            // No wait after the tenth change: the event loop must not run between the last change
            // and the check that nothing has been redrawn yet.
            if (i < 9)
                QTest::qWait(10);
        }
        // Only when every pause stayed below the delay, less 5 ms for a timer that fires early, is
        // an early redraw really an error. Otherwise the attempt says nothing and the loop goes
        // round again.
        if (longestPause < ProjectState::RedrawIntervalMs - 5) {
            QVERIFY2(redraws.isEmpty(), "redrawn while the changes kept coming");
            break;
        }
        // The clock restarts with the next attempt, so an old time would make the first pause
        // negative and hide a real delay.
        lastCall = 0;
    }
    QTRY_COMPARE_WITH_TIMEOUT(redraws.count(), 1, 30000);
    // Proves that each change restarted the timer. Had it kept running from the first change, the
    // redraw would have come well before a full interval had passed since the last one.
    QVERIFY2(redrawnAt - lastCall >= ProjectState::RedrawIntervalMs - 5,
             qPrintable(QString("redrawn %1 ms after the last change").arg(redrawnAt - lastCall)));
    QVERIFY(timersDueWithin(2 * ProjectState::RedrawIntervalMs)); // a second redraw would be due
    QCOMPARE(redraws.count(), 1);

    // A direct call emits at once, without the timer, so the count rises before the event loop
    // runs.
    state.CallRedraw();
    QCOMPARE(redraws.count(), 2);

    // This change starts the timer and the next line cancels it. The count has to stay at 2 once
    // the redraw's time has passed.
    state.SetCullFace(true);
    state.StopRedrawTimer();
    QVERIFY(timersDueWithin(2 * ProjectState::RedrawIntervalMs)); // the stopped redraw's time
    QCOMPARE(redraws.count(), 2);
}

// Width and height setters share the toggle sizeRedrawArmed, which flips with each change.
// Whatever its position, a changed size has to end in a redraw.
void TestProjectState::sizeChangesAreAlwaysDrawn()
{
    ProjectState state;
    QSignalSpy redraws(&state, &ProjectState::Redraw);
    // A pair arms and disarms the toggle: still one redraw for the pair.
    state.setWidthMM(50.0);
    state.setHeightMM(40.0);
    QVERIFY(state.geometryDirty);
    // Two changes flip the toggle twice, so it is armed again after the pair.
    QVERIFY(state.sizeRedrawArmed);
    QVERIFY(redraws.wait(30000));
    QCOMPARE(redraws.count(), 1);
    QCOMPARE(state.width_in_mm, 50.0f);
    QCOMPARE(state.height_in_mm, 40.0f);

    // A lone change (the toggle on its second position) is drawn as well.
    state.geometryDirty = false;
    // Flips the toggle to its second position. The change to 70 follows before the event loop
    // runs, so one redraw covers both and the total is 2.
    state.setWidthMM(60.0);
    QVERIFY(!state.sizeRedrawArmed);
    state.setWidthMM(70.0);
    QVERIFY(redraws.wait(30000));
    QCOMPARE(redraws.count(), 2);

    // The same value raises nothing.
    state.geometryDirty = false;
    // 40.0 is the height set at the start of the test, so the geometry flag cleared just above has
    // to stay down.
    state.setHeightMM(40.0);
    QVERIFY(!state.geometryDirty);
}

void TestProjectState::unchangedValueKeepsPendingRecompute_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("SetNegative") << 0;
    QTest::newRow("SetBrightAdjustZero") << 1;
}

// Guards against a setter that assigns the result of its own comparison to the flag instead of
// only raising it. Such a setter, called with an unchanged value, would cancel a recompute that
// another setter had asked for.
void TestProjectState::unchangedValueKeepsPendingRecompute()
{
    QFETCH(int, which);
    ProjectState state;
    state.SetLuminanceFactor(2); // asks for a luminance pass
    QVERIFY(state.luminanceDirty);
    // Both values are the defaults, so neither call changes anything in the state.
    if (which == 0)
        state.SetNegative(false);
    else
        state.SetBrightAdjustZero(false);
    QVERIFY(state.luminanceDirty);
}

// A tenth of each of these factors is cut to 0, and SetPower() depends on the stored factor. The
// setter must therefore store something other than 0, and the resulting power must be finite.
void TestProjectState::smallPowerFactorNeverDividesByZero()
{
    ProjectState state;
    for (int factor : {0, 5, -9, 9}) {
        state.SetPowerFactor(factor);
        QVERIFY(state.powerFactor != 0);
        state.SetPower(20);
        QVERIFY(std::isfinite(state.luminance_power));
    }
    // The offset is scaled by this maximum, so 0 would mean a division by zero. The factor has to
    // come out as 0.0 instead.
    state.luminance_offset_max = 0;
    state.SetLuminanceOffset(10);
    QCOMPARE(state.luminanceOffsetFactor, 0.0);

    // Reverse litho negates the offset factor, also when switched after the offset.
    ProjectState lit;
    // 20 gives 0.2, one hundredth of the value, as long as reverse litho is off. Switching it on
    // afterwards has to flip the sign of the factor already stored.
    lit.SetLuminanceOffset(20);
    QCOMPARE(lit.luminanceOffsetFactor, 0.2f);
    lit.SetFilamentPainting(true);
    QCOMPARE(lit.luminanceOffsetFactor, -0.2f);
}

// These weights report through ColorMatchChanged and leave the redraw timer alone. Four calls give
// two signals, because the repeated 0.5 and the default 2.0 change nothing.
void TestProjectState::colorMatchWeightsEmitWithoutRedraw()
{
    ProjectState state;
    QSignalSpy changes(&state, &ProjectState::ColorMatchChanged);
    state.setHueWeight(0.5);
    state.setHueWeight(0.5);
    state.setSatWeight(2.0); // the default
    state.setValWeight(4.0);
    QCOMPARE(changes.count(), 2);
    QCOMPARE(state.hueWeight, 0.5);
    QCOMPARE(state.valWeight, 4.0);
    QVERIFY(!state.redrawTimer.isActive());
}

// setLayerHeight() takes no argument and reads the value from the spin box that sent the signal,
// so the test has to go through a real connection. The slot runs inside setValue(), which is why
// the results can be checked without waiting.
void TestProjectState::layerHeightFromSpinBox()
{
    ProjectState state;
    state.max_depth = 2.0f;
    state.base_layer_height = 0.16f;
    state.layer_height = 0.1f;
    // Without a frame the layer count follows max_depth and not the height of the border.
    state.borderless = true;
    QSignalSpy changes(&state, &ProjectState::LayerHeightChanged);
    QDoubleSpinBox spinBox;
    spinBox.setDecimals(2);
    connect(&spinBox, &QDoubleSpinBox::valueChanged, &state, &ProjectState::setLayerHeight);

    spinBox.setValue(0.08);
    QCOMPARE(state.layer_height, 0.08f);
    // (2.0 - 0.16) / 0.08 = 23 layers above the first, plus the first, gives 24.
    QCOMPARE(state.numLayers, 24);
    QVERIFY(state.luminanceDirty);
    QCOMPARE(changes.count(), 1);
    // The signal carries the new layer height first and the first layer's height second.
    QCOMPARE(changes.first().at(0).toFloat(), 0.08f);
    QCOMPARE(changes.first().at(1).toFloat(), 0.16f);

    spinBox.setValue(0.0); // zero is ignored
    QCOMPARE(state.layer_height, 0.08f);
    QCOMPARE(changes.count(), 1);

    // Called directly there is no sender to read from, so the slot must leave the height as it is
    // and emit nothing.
    state.setLayerHeight(); // no spin box as sender
    QCOMPARE(changes.count(), 1);
}

// The same sender-based slot for the first layer, with a different meaning for zero: here it
// selects the normal layer height, while setLayerHeight() ignores it.
void TestProjectState::firstLayerHeightFromSpinBox()
{
    ProjectState state;
    state.base_layer_height = 0.2f;
    QSignalSpy changes(&state, &ProjectState::LayerHeightChanged);
    QDoubleSpinBox spinBox;
    // Set before connecting, so that 0.3 never reaches the state. It is needed because a new spin
    // box already holds 0.0, and setting 0.0 again would emit no signal.
    spinBox.setValue(0.3);
    connect(&spinBox, &QDoubleSpinBox::valueChanged, &state, &ProjectState::setFirstLayerHeight);

    spinBox.setValue(0.0); // zero stands for the layer height
    QCOMPARE(state.base_layer_height, 0.12f);
    QCOMPARE(changes.count(), 1);
    // Changing the first layer asks for a redraw but not for a luminance pass, unlike a change of
    // the layer height.
    QVERIFY(!state.luminanceDirty);
    QVERIFY(state.redrawTimer.isActive());

    // The earlier change left the timer running. It has to be stopped so that the check below
    // shows what the next call does.
    state.StopRedrawTimer();
    spinBox.setValue(0.12); // equal to the current first layer
    QCOMPARE(changes.count(), 1);
    QVERIFY(!state.redrawTimer.isActive());
}

// Takes the depth setters in turn and counts their signals. The sections build on each other: the
// values left by one are the starting point of the next.
void TestProjectState::depthSetters()
{
    ProjectState state;
    QSignalSpy actual(&state, &ProjectState::ActualDepthChanged);
    QSignalSpy heights(&state, &ProjectState::HeightUpdated);

    // Zero means that no fixed depth is given, so the signal reports the computed actualDepth. A
    // positive value is reported as it is.
    state.setMeshDepth(0.0);
    QCOMPARE(actual.count(), 1);
    QCOMPARE(actual.last().first().toFloat(), state.actualDepth);
    state.setMeshDepth(2.5);
    QCOMPARE(actual.last().first().toFloat(), 2.5f);
    // Back to zero, so that the section on the computed depth does not run with the fixed 2.5.
    state.setMeshDepth(0.0);

    // setActualDepth: floor(maxLum * zRange / layer + 0.5) * layer + min.
    actual.clear();
    state.setMaxLuminance(0.5f);
    // Worked out: 0.5 * 2.88 = 1.44, which is 12 layers of 0.12, and 12 * 0.12 + 0.36 = 1.80 mm.
    // Adding 0.5 before floor() rounds to the nearest whole layer, so small float errors do not
    // cost a layer.
    const float expected = float(std::floor(0.5 * 2.88f / 0.12f + 0.5) * 0.12f + 0.36f);
    QCOMPARE(state.actualDepth, expected);
    QCOMPARE(actual.count(), 1);
    QVERIFY(!state.lockedMapSnapshot()->empty()); // the tables were rebuilt
    // The same maximum again must not emit a second signal.
    state.setMaxLuminance(0.5f);
    QCOMPARE(actual.count(), 1);

    // setMaxDepth takes the range above the minimum depth.
    heights.clear();
    state.setMaxDepth(2.0);
    QCOMPARE(state.depthRange, 2.0);
    // The argument is a range, so the stored maximum is 2.0 + 0.36 = 2.36. The next check expects
    // zRange to be one layer more than the range, 2.12.
    QCOMPARE(state.max_depth, 2.36f);
    QCOMPARE(state.zRange, 2.36f - 0.36f + 0.12f);
    QVERIFY(state.heightsDirty && state.meshRefresh && state.luminanceDirty);
    QCOMPARE(heights.count(), 2);
    // The frame of 4.0 mm is still higher than the relief, so it decides the count: floor(31.33 +
    // 0.5) + 1 = 32, although the maximum depth went down.
    QCOMPARE(state.numLayers, int(std::floor((4.0f - 0.24f) / 0.12f + 0.5)) + 1);
    heights.clear();
    state.setMaxDepth(2.0);
    QCOMPARE(heights.count(), 0);

    // setZRange: a new range emits HeightUpdated and never restarts the timer.
    state.StopRedrawTimer();
    // Cleared by hand, because setMaxDepth() raised it and the check below would pass without
    // setZRange() doing anything.
    state.luminanceDirty = false;
    state.setZRange(1.5f);
    QCOMPARE(state.zRange, 1.5f);
    QVERIFY(state.luminanceDirty);
    QCOMPARE(heights.count(), 1);
    QVERIFY(!state.redrawTimer.isActive());
}

// The top of the model is the frame's height when there is a frame, else the maximum depth. Either
// the borderless switch or a border width of 0 takes the frame away.
void TestProjectState::topHeightAndTopLayer()
{
    ProjectState state;
    QCOMPARE(state.modelTopHeight(), 4.0); // the frame stands above the relief
    state.borderless = true;
    // The depth is stored as a float and returned as a double, so the expected value has to be
    // widened from 3.24f. The literal 3.24 would differ in the last digits.
    QCOMPARE(state.modelTopHeight(), double(3.24f));
    state.borderless = false;
    state.border_width = 0.0f;
    QCOMPARE(state.modelTopHeight(), double(3.24f));

    // The top layer follows the actual depth, and the maximum depth in colour match.
    state.actualDepth = 1.8f;
    QCOMPARE(state.topLayerIndex(), 14); // floor((1.8 - 0.24) / 0.12 + 0.5) + 1
    // Method 6 is colour match: the same state now answers from the maximum depth of 3.24 and no
    // longer from the actual depth of 1.8.
    state.SetLuminanceMethod(6);
    QCOMPARE(state.topLayerIndex(), 26); // floor((3.24 - 0.24) / 0.12 + 0.5) + 1
}

// Moving the minimum depth has to move the masked layers with the relief, and the order of the two
// signals depends on the direction. Both directions are run on the same state, so the second also
// shows that the shift can be undone.
void TestProjectState::minDepthShiftsMasksAndOrdersSignals()
{
    ProjectState state;
    state.transparent_mask_layers = {{1, true}, {2, true}, {5, true}};
    state.disabled_match_layers = {{3, true}};
    QStringList order;
    connect(&state, &ProjectState::HeightUpdated, this, [&order] { order << "height"; });
    connect(&state, &ProjectState::BaseDepthChanged, this,
            [&order](float delta) { order << QString::number(delta, 'f', 2); });

    // From 0.36 to 0.6 is 0.24 mm, or two layers of 0.12. Layer 1 stays at 1, while 2, 5 and 3
    // become 4, 7 and 5. The maximum moves along, so the range of 2.88 is kept.
    state.setMinDepth(0.6);
    QCOMPARE(state.min_depth, 0.6f);
    QCOMPARE(state.max_depth, 2.88f + 0.6f);
    QCOMPARE(state.transparent_mask_layers, (std::map<int, bool>{{1, true}, {4, true}, {7, true}}));
    QCOMPARE(state.disabled_match_layers, (std::map<int, bool>{{5, true}}));
    // Going up, the new height is announced before the change of the base; going down, the order
    // is reversed. Receivers that depend on one signal coming first would break if it were made
    // the same for both.
    QCOMPARE(order, (QStringList{"height", "0.24"}));
    QVERIFY(state.heightsDirty && state.meshRefresh);
    QVERIFY(state.redrawTimer.isActive());

    order.clear();
    state.setMinDepth(0.36);
    QCOMPARE(order, (QStringList{"-0.24", "height"}));
    // Moving down drops members that fall below the new first layer.
    QCOMPARE(state.transparent_mask_layers, (std::map<int, bool>{{1, true}, {2, true}, {5, true}}));

    order.clear();
    state.setMinDepth(0.36);
    QVERIFY(order.isEmpty());
}

// Each row gives the layer heights before and after and the masked layers expected to remain.
// Three layers of 0.1 fit into one of 0.3: with two of them masked the thick layer 2 is masked,
// with only one it is not. Equal heights, or a height that is not positive, leave the set as it
// was.
void TestProjectState::rescaleMaskLayers_data()
{
    QTest::addColumn<float>("oldLayer");
    QTest::addColumn<float>("newLayer");
    QTest::addColumn<QList<int>>("masked");
    QTest::addColumn<QList<int>>("expected");
    QTest::newRow("two of three") << 0.1f << 0.3f << QList<int>{3, 4} << QList<int>{2};
    QTest::newRow("one of three") << 0.1f << 0.3f << QList<int>{3} << QList<int>{};
    QTest::newRow("finer layers") << 0.2f << 0.1f << QList<int>{2} << QList<int>{3};
    QTest::newRow("equal heights") << 0.1f << 0.1f << QList<int>{3} << QList<int>{3};
    QTest::newRow("non-positive") << 0.0f << 0.1f << QList<int>{3} << QList<int>{3};
}

void TestProjectState::rescaleMaskLayers()
{
    QFETCH(float, oldLayer);
    QFETCH(float, newLayer);
    QFETCH(QList<int>, masked);
    QFETCH(QList<int>, expected);
    ProjectState state;
    for (int layer : masked)
        state.baseThickness_mask_layers[layer] = true;
    state.rescaleMaskLayers(oldLayer, newLayer, 10);
    QList<int> result;
    // The map is walked in ascending key order, so the result can be compared with a sorted list.
    // Entries stored as false count as not masked.
    for (const auto& [layer, isMasked] : state.baseThickness_mask_layers) {
        if (isMasked)
            result << layer;
    }
    QCOMPARE(result, expected);
    QVERIFY(state.transparent_mask_layers.empty()); // an empty set stays empty
}

// The method number selects the function that computes luminance and also part of the process-wide
// settings. The test follows one state through several methods, so each step starts from the one
// before.
void TestProjectState::luminanceMethodInstallsFunctions()
{
    ProjectState state;
    state.SetLuminanceMethod(1);
    const LuminanceFunction maxChannel = state.luminanceFunction;
    // The cast names the exact function type, so the comparison is between two pointers of the
    // same type and would also pick the right overload.
    QVERIFY(maxChannel == static_cast<LuminanceFunction>(&MaxChannelLuminance));
    state.SetLuminanceMethod(6);
    QCOMPARE(state.luminance_method, 6);
    // Method 6 installs no function of its own: the one chosen before it stays in use.
    QVERIFY(state.luminanceFunction == maxChannel);

    state.SetLuminanceMethod(0);
    QVERIFY(state.luminanceFunction == static_cast<LuminanceFunction>(&WeightedLuminance));
    // With method 0 still selected, the legacy switch has to replace the function at once, without
    // another call to SetLuminanceMethod().
    state.SetLegacyLum(true);
    QVERIFY(state.luminanceFunction == static_cast<LuminanceFunction>(&LegacyWeightedLuminance));

    state.SetLuminanceMethod(4);
    const LuminanceSettings settings = luminanceSettingsSnapshot();
    QCOMPARE(settings.redWeight, 0.33);
    QVERIFY(settings.channelIgnoring);
    // IsInverted() needs both the inverted pop order and a suitable method. It is false under
    // method 4 until the order is set, and false again under method 2 although the order is still
    // set.
    QVERIFY(!state.IsInverted());
    state.SetInvertColorPopOrder(true);
    QVERIFY(state.IsInverted());
    state.SetLuminanceMethod(2);
    QVERIFY(!state.IsInverted());
}

// The same percentage goes to a different member depending on the method: the combo weights for 2,
// the colour pop weight for 5, and nowhere for 0.
void TestProjectState::lumWeightsByMethod()
{
    ProjectState state;
    state.SetLuminanceMethod(2);
    state.SetLumWeights(60);
    QCOMPARE(state.comboWeight, 0.6f);
    QCOMPARE(state.comboWeightRest, 0.4f);

    state.SetLuminanceMethod(0);
    // Has to be registered before the call that prints the warning. It also makes the test fail if
    // the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, "Setting a weight but not in Combo or Color Pop");
    state.SetLumWeights(30);
    QCOMPARE(state.comboWeight, 0.6f);

    state.SetLuminanceMethod(5);
    // Choosing the method started the timer, so it is stopped to show that SetLumWeights() starts
    // it again.
    state.StopRedrawTimer();
    state.SetLumWeights(40);
    QCOMPARE(state.colorPopWeight, 0.4);
    QCOMPARE(state.bandThresholds.size(), size_t(2));
    // The first limit is the weight passed through the brightness curve and subtracted from 1; the
    // last limit is always expected to be 1.0 and closes the upper band.
    QCOMPARE(state.bandThresholds[0], 1.0 - state.CalculateBrightnessComp(0.4));
    QCOMPARE(state.bandThresholds[1], 1.0);
    // Each band gets a minimum of 1.0 and a maximum of 0.0, which is an empty range.
    QCOMPARE(state.bandMinima, (std::vector<double>{1.0, 1.0}));
    QCOMPARE(state.bandMaxima, (std::vector<double>{0.0, 0.0}));
    QVERIFY(state.luminanceDirty);
    QVERIFY(state.redrawTimer.isActive());
}

// Registers slider rows under a kind name and queries them through the state. The third argument
// of registerSliderSet() decides which row topSliderLayer() answers for, while the smallest and
// largest colour layers take further rows into account.
void TestProjectState::sliderRegistry()
{
    // The slider rows take a shared pointer to the state, so it cannot be a plain local object
    // here.
    auto state = std::make_shared<ProjectState>();
    QCOMPARE(state->topSliderLayer(), 1); // nothing registered
    // With no sliders the minimum is a number far above any real layer and the maximum is 0, so
    // callers have to expect these values when nothing is registered.
    QCOMPARE(state->minColorLayer(false), 100000);
    QCOMPARE(state->maxColorLayer(), 0);

    LayerSliders color(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    std::vector<float> matchBuffer(ProjectState::ColorBufferFloats, 0.0f);
    LayerSliders match(state, matchBuffer.data(), QStringLiteral("Mesh Core"));
    color.createSlider(3, nullptr, nullptr);
    // A disabled slider on layer 0: it must not appear in the layer lists or pull the minimum down
    // to 0.
    color.createSlider(0, nullptr, nullptr)->setEnabledState(false);
    color.createSlider(9, nullptr, nullptr);
    match.createSlider(5, nullptr, nullptr);
    auto filament = std::make_shared<FilamentDef>();
    // Sorted order: 3, 9, then the disabled slider; the filament goes to 9.
    color.LoadFilamentSet({nullptr, filament}, false);
    state->registerSliderSet("color", &color, true);
    state->registerSliderSet("match", &match, false);

    QCOMPARE(state->topSliderLayer(), 9);
    // The top height counts the layer number itself, 9 * 0.12 + 0.24 = 1.32, whereas the first
    // slider on layer 3 is measured one layer lower, 2 * 0.12 + 0.24 = 0.48.
    QCOMPARE(state->topSliderHeight(), 9 * 0.12f + 0.24f);
    QCOMPARE(state->firstSliderHeight(false, "color"), 2 * 0.12f + 0.24f);
    QCOMPARE(state->firstSliderHeight(false, "other"), 0.0f);
    QCOMPARE(state->layersOfKind("color"), (std::vector<int>{3, 9}));
    QCOMPARE(state->slidersOfKind("color").size(), size_t(2));
    QCOMPARE(state->slidersOfKind("color")[1].first, 9);
    // The filament set began with a null entry for the slider on layer 3, so the real filament
    // belongs to the second pair, on layer 9.
    QCOMPARE(state->slidersOfKind("color")[1].second, filament);
    QVERIFY(state->layersOfKind("unknown").empty());
    QCOMPARE(state->minColorLayer(false), 3);
    // Sorted order puts the active sliders first (3, 9) and ends the walk at
    // the disabled one.
    QCOMPARE(state->maxColorLayer(), 9);

    // Registering a known name again replaces its entry and makes this row the one asked for the
    // top layer, so the answer changes from 9 to 5. The minimum of 3 and the maximum of 9 still
    // come from the colour row.
    state->registerSliderSet("match", &match, true);
    QCOMPARE(state->topSliderLayer(), 5);
    QCOMPARE(state->minColorLayer(false), 3);
    QCOMPARE(state->maxColorLayer(), 9);
    // With the 9 switched off, the colour row only reaches layer 3, so the 5 of the other row
    // becomes the maximum.
    color.sortedSliders[1]->setEnabledState(false); // the colour row's 9 goes
    QCOMPARE(state->maxColorLayer(), 5);
    color.sortedSliders.back()->setEnabledState(true);

    LayerSliders empty(state, nullptr, QStringLiteral("Empty"));
    state->registerSliderSet("match", &empty, true);
    // A registered row without sliders gives 0, unlike the 1 returned when nothing is registered
    // at all.
    QCOMPARE(state->topSliderLayer(), 0);
}

// The state keeps the sliders, their values and the list of ids separately, and the three do not
// change together when a slider is added or removed.
void TestProjectState::addAndRemoveSliders()
{
    auto state = std::make_shared<ProjectState>();
    LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    const QPointer<LayerSlider> on = row.createSlider(4, nullptr, nullptr);
    const QPointer<LayerSlider> off = row.createSlider(6, nullptr, nullptr);
    off->setEnabledState(false);
    state->AddSlider(on->id, on);
    state->AddSlider(off->id, off);
    // A null slider must not crash, and its id still counts in sliderIds.
    state->AddSlider(QUuid::createUuid(), nullptr);
    QCOMPARE(state->sliderIds.size(), size_t(3));
    QCOMPARE(state->sliderValuesById[on->id], 4);
    // A disabled slider is recorded with the value 0 and not with its layer 6.
    QCOMPARE(state->sliderValuesById[off->id], 0);

    // Removal clears the slider and its value but keeps the id in the list. The checks below still
    // read on->id, so the slider object itself has to survive the call.
    state->RemoveSlider(on->id, on);
    QCOMPARE(state->slidersById.count(on->id), size_t(0));
    QCOMPARE(state->sliderValuesById.count(on->id), size_t(0));
    QCOMPARE(state->sliderIds.size(), size_t(3));
}

// SetSliderValues() gets parallel lists of ids, values and filaments that may differ in length.
// The number of values decides whether anything happens at all.
void TestProjectState::sliderValuesFillSetAndKeepPendingHeights()
{
    ProjectState state;
    auto red = std::make_shared<FilamentDef>();
    auto blue = std::make_shared<FilamentDef>();
    const std::vector<QUuid> ids{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};

    state.SetSliderValues(ids, {}, {}, {red});
    QVERIFY(state.colorFilamentSet.empty()); // nothing for no values
    QVERIFY(!state.redrawTimer.isActive());

    // The call below must leave this flag raised. Clearing it would lose a height update that the
    // sliders did not ask for.
    state.heightsDirty = true; // asked for by another setter
    state.SetSliderValues(ids, {0.5f, 1.0f, 1.5f}, {}, {red, nullptr, blue});
    // The null entry is left out of the set, so positions in colorFilamentSet need not match those
    // of the sliders.
    QCOMPARE(state.colorFilamentSet, (std::vector<FilamentDefPtr>{red, blue}));
    QCOMPARE(state.sliderIds, ids);
    QVERIFY(state.coloursChanged);
    QVERIFY(state.heightsDirty);
    QVERIFY(state.redrawTimer.isActive());

    // Short id and filament lists are read only as far as they go.
    state.SetSliderValues({ids[0]}, {0.5f, 1.0f}, {}, {});
    // Two values but a single id: the id list ends at one entry and is not read beyond its end.
    QCOMPARE(state.sliderIds.size(), size_t(1));
    QVERIFY(state.colorFilamentSet.empty());
}

// Covers a missing file, which has to warn and return false, and a real one, whose text must reach
// the application unchanged.
void TestProjectState::loadStyleSheet()
{
    ProjectState state;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    QTest::ignoreMessage(QtWarningMsg, "Couldn't load theme");
    QVERIFY(!state.loadStyleSheet(app, "/nonexistent/theme.qss"));

    QTemporaryFile file;
    // A temporary file has a name on disk only after it has been opened. Closing it later writes
    // out the buffered text, and the file stays until the object is destroyed.
    QVERIFY(file.open());
    file.write("QWidget { color: red; }");
    file.close();
    QVERIFY(state.loadStyleSheet(app, file.fileName()));
    QCOMPARE(app->styleSheet(), QStringLiteral("QWidget { color: red; }"));
    // The style sheet belongs to the whole application, so it is removed again to keep it from
    // affecting widgets created later.
    app->setStyleSheet(QString());
}

// Supplies main() with an application object, which the spin boxes and the style sheet test need.
// The include after it brings in the generated meta-object code, required because the Q_OBJECT
// class is declared in a source file.
QTEST_MAIN(TestProjectState)
#include "tst_projectstate.moc"
