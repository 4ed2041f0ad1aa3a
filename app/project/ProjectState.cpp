/*
 * Holds the settings of one project and turns changes to them into the work they call for. A
 * typical setter stores its value, raises dirty flags for the geometry, luminance or heights,
 * rebuilds the height tables where their inputs moved, and restarts a short timer whose timeout
 * emits Redraw. Depths, layer numbers and slider positions are converted into each other through
 * the layer height and the first layer height. Some luminance settings are also published to a
 * block shared by the whole process. Registered plugin states get their saved blocks from the last
 * snapshot or the loaded project.
 */
#include "project/ProjectState.h"

#include "image/AdjustmentMgr.h"
#include "layers/LayerSliders.h"
#include "project/undo/UndoCoordinator.h"

#include <addin_base/JsonStateSerializable.h>
#include <docshelf/PlainFile.h>

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QTextStream>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

float ProjectState::bandGap = 0.0f;

// Indexes 0 to 2 stay as they are, while 3, 4 and 5 become 7, 8 and 11. The map is const, so
// operator[] cannot be used on it and a lookup has to deal with keys outside 0 to 5.
const std::map<int, int> ProjectState::legacyCompensationIndex{{0, 0}, {1, 1}, {2, 2}, {3, 7}, {4, 8}, {5, 11}};

namespace {

// Light colours by light index; index 2 and any unknown index are white.
std::array<float, 4> lightColorForIndex(int index)
{
    switch (index) {
    case 0: return {1.0f, 0.85f, 0.72f, 1.0f};
    case 1: return {1.0f, 0.8f, 0.85f, 1.0f};
    case 3: return {0.655f, 0.0f, 1.0f, 1.0f};
    case 4: return {1.0f, 0.0f, 0.0f, 1.0f};
    case 5: return {0.0f, 1.0f, 0.0f, 1.0f};
    case 6: return {0.0f, 0.0f, 1.0f, 1.0f};
    case 7: return {1.0f, 1.0f, 0.0f, 1.0f};
    case 8: return {0.0f, 1.0f, 1.0f, 1.0f};
    case 9: return {1.0f, 0.0f, 1.0f, 1.0f};
    default: return {1.0f, 1.0f, 1.0f, 1.0f};
    }
}

// Stores value into member when it differs (a NaN on either side counts as
// different); true when it did.
template <typename T>
bool storeIfChanged(T& member, const T& value)
{
    if (member == value)
        return false;
    member = value;
    return true;
}

} // namespace

ProjectState::ProjectState(QObject* parent)
    : QObject(parent)
    , brightnessCurve(BrightnessCurveTable::instance().find(brightness_compensation_name))
{
    adjustments = std::make_unique<AdjustmentMgr>(QSize(1, 1), 1);
    // A name that the table does not know is tried as a source name instead.
    if (!brightnessCurve)
        brightnessCurve = brightnessCurveBySourceName(brightness_compensation_name);
    // The functions come from the process-wide settings, so a new state starts with whichever
    // luminance method is installed at that moment.
    const LuminanceSettings settings = luminanceSettingsSnapshot();
    luminanceFunction = settings.function8;
    wideLuminanceFunction = settings.function16;
    lightColor = lightColorForIndex(light_temperature);
    // The tables must describe the state from the start: a picture that
    // reaches full luminance leaves the actual depth at its default, so no
    // later depth change would build them.
    rebuildHeightTables();

    // Single shot, and started anew by each restartRedraw(), so a burst of setter calls ends in
    // one Redraw, sent once the interval has passed after the last of them.
    redrawTimer.setSingleShot(true);
    redrawTimer.setInterval(RedrawIntervalMs);
    connect(&redrawTimer, &QTimer::timeout, this, [this] { emit Redraw(true); });
}

ProjectState::~ProjectState() = default;

// ---------------------------------------------------------------------------
// Small helpers

void ProjectState::restartRedraw()
{
    // A state used away from its own thread (the one an open computes a
    // project's relief with, beside the window's) has no view to redraw.
    if (QThread::currentThread() != thread())
        return;
    redrawTimer.start(RedrawIntervalMs);
}

std::map<int, bool>* ProjectState::maskSet(Masks::LayerMaskBits bit)
{
    // Any other value, such as a combination of bits, names no set and gives null, which the
    // callers test for.
    switch (bit) {
    case Masks::Disabled: return &disabled_match_layers;
    case Masks::Transparent: return &transparent_mask_layers;
    case Masks::BaseThickness: return &baseThickness_mask_layers;
    }
    return nullptr;
}

QColor ProjectState::lightQColor() const
{
    return QColor::fromRgbF(lightColor[0], lightColor[1], lightColor[2], lightColor[3]);
}

// One-based number of the printed layer whose top lies nearest to depth.
int ProjectState::layerNumberOf(double depth) const
{
    // Written as a negated comparison so that a NaN layer height is caught along with zero and
    // negative ones.
    if (!(layer_height > 0.0f))
        return 1;
    // With a first layer of 0.2 and layers of 0.1, a depth of 1.0 gives the quotient 8 and so
    // layer 9; a depth of 0.2 gives layer 1. Depths well below the first layer give numbers under
    // 1.
    const float quotient = float(depth - base_layer_height) / layer_height;
    // Absurd depths or layer heights from a file must not overflow an int.
    const double limit = double(MaxLayerNumber);
    return int(std::clamp(std::floor(quotient + 0.5), -limit, limit)) + 1;
}

void ProjectState::publishLuminanceSettings(const std::function<void(LuminanceSettings&)>& change)
{
    updateLuminanceSettings(change);
}

// The settings block is shared by every project of the process, so a value
// counts as changed when either this project's copy or the published one
// differs; otherwise loading a project could leave the two apart.
template <typename T>
bool ProjectState::storeAndPublish(T& member, T value, T LuminanceSettings::*published)
{
    const bool publishedDiffers = luminanceSettingsSnapshot().*published != value;
    // If this project holds false and another one has published true, setting false here still
    // publishes and returns true, so the caller recomputes.
    if (member == value && !publishedDiffers)
        return false;
    member = value;
    publishLuminanceSettings([value, published](LuminanceSettings& s) { s.*published = value; });
    return true;
}

// ---------------------------------------------------------------------------
// Masks

void ProjectState::afterMaskChange()
{
    geometryDirty = true;
    luminanceDirty = true;
    rebuildHeightTables();
    restartRedraw();
}

void ProjectState::SetMaskedLayer(int layer, Masks::LayerMaskBits bit, bool masked)
{
    if (std::map<int, bool>* set = maskSet(bit)) {
        // Unmasking erases the entry instead of storing false. SetMaskLayers takes its map as it
        // comes, so false entries can still occur and readers must look at the value, not just at
        // the key.
        if (masked)
            (*set)[layer] = true;
        else
            set->erase(layer);
    }
    afterMaskChange();
}

void ProjectState::SetMaskLayers(std::map<int, bool> mask, Masks::LayerMaskBits bit)
{
    if (std::map<int, bool>* set = maskSet(bit))
        *set = std::move(mask);
    afterMaskChange();
}

void ProjectState::rescaleMaskLayers(float oldLayer, float newLayer, int layers)
{
    // Works on the three sets alone: the dirty flags, the tables and the redraw are left to the
    // caller, unlike in SetMaskLayers.
    if (oldLayer == newLayer || !(oldLayer > 0.0f) || !(newLayer > 0.0f) || layers <= 0)
        return;
    for (std::map<int, bool>* set : {&disabled_match_layers, &transparent_mask_layers, &baseThickness_mask_layers}) {
        if (set->empty())
            continue;
        std::map<int, int> counts;
        std::map<int, int> hits;
        for (int oldNumber = 1; oldNumber <= layers; ++oldNumber) {
            // Old layers are placed by their offset from layer 1. Going from 0.1 to 0.2, old
            // layers 2 and 3 give offsets 0.5 and 1.0, which both round to 1, so both land on new
            // layer 2. Masked numbers outside 1 to layers are not visited and disappear.
            const int newNumber =
                std::max(1, int(std::lround(double(oldNumber - 1) * oldLayer / newLayer)) + 1);
            ++counts[newNumber];
            const auto member = set->find(oldNumber);
            if (member != set->end() && member->second)
                ++hits[newNumber];
        }
        std::map<int, bool> rescaled;
        for (const auto& [newNumber, hitCount] : hits) {
            // A new layer is masked when about two thirds of the old layers that landed on it
            // were. With two old layers on it, one masked gives 0.5 and is dropped, both give 1.0
            // and are kept. Each hit was also counted, so the divisor is at least 1.
            if (double(hitCount) / counts[newNumber] >= 0.66)
                rescaled[newNumber] = true;
        }
        *set = std::move(rescaled);
    }
}

// ---------------------------------------------------------------------------
// View and analysis switches

void ProjectState::SetLightingVisualizer(int value)
{
    lighting_visualizer = value;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::setFlattenLighting(bool value)
{
    if (!storeIfChanged(flatten, value))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetFlatImageResize(bool value)
{
    if (!storeIfChanged(flat_image_scaling, value))
        return;
    luminanceDirty = true;
    restartRedraw();
}

bool ProjectState::loadStyleSheet(QApplication* app, QString filename)
{
    // On either failure the application keeps the style sheet it already has.
    if (!app || !QFile::exists(filename)) {
        qWarning() << "Couldn't load theme";
        return false;
    }
    QFile file;
    if (!PlainFile::open(file, filename, QIODevice::ReadOnly | QIODevice::Text).ok()) {
        qWarning() << "Couldn't load theme";
        return false;
    }
    QTextStream stream(&file);
    app->setStyleSheet(stream.readAll());
    return true;
}

void ProjectState::SetCullFace(bool checked)
{
    cullFace = checked;
    restartRedraw();
}

void ProjectState::SetQuantizeLayers(bool checked)
{
    if (!storeIfChanged(quantizeLayers, checked))
        return;
    heightsDirty = true;
    rebuildHeightTables();
    restartRedraw();
}

void ProjectState::setHueWeight(double weight)
{
    // The three colour weights start no redraw and raise no flag; acting on the change is left to
    // whoever receives ColorMatchChanged.
    if (storeIfChanged(hueWeight, weight))
        emit ColorMatchChanged();
}

void ProjectState::setSatWeight(double weight)
{
    if (storeIfChanged(satWeight, weight))
        emit ColorMatchChanged();
}

void ProjectState::setValWeight(double weight)
{
    if (storeIfChanged(valWeight, weight))
        emit ColorMatchChanged();
}

// ---------------------------------------------------------------------------
// Geometry

void ProjectState::setBorderless(bool checked)
{
    borderless = checked;
    luminanceDirty = true;
    // Must follow the assignment of borderless, as must the layer count below, whose
    // modelTopHeight() reads the switch.
    setActualDepth();
    // Counts whole layers above the first, leaving out a part layer at the top: a top of 2.4 with
    // a first layer and layers of 0.25 gives 8.6, cut to 8, and so 9 layers.
    if (layer_height > 0.0f)
        numLayers = int(std::floor((modelTopHeight() - base_layer_height) / double(layer_height))) + 1;
    geometryDirty = true;
    emit HeightUpdated();
    restartRedraw();
}

void ProjectState::setExternalBorder(bool value)
{
    external_border = value;
    geometryDirty = true;
    restartRedraw();
}

// Reverse litho flips the sign of the offset factor; keep it in step with the
// switch rather than waiting for the next offset change.
void ProjectState::SetFilamentPainting(bool fp)
{
    reverse_litho = fp;
    SetLuminanceOffset(luminance_offset);
}

void ProjectState::setFrontLit(int index)
{
    SetFilamentPainting(index == 1);
}

void ProjectState::setWidthMM(double value)
{
    // Compared after narrowing to float, as the member is stored. A double such as 0.1 differs
    // from its float form and would otherwise look changed on every call.
    if (width_in_mm != float(value))
        geometryDirty = true;
    width_in_mm = float(value);
    // Width and height arrive in pairs; the debounce already makes one redraw
    // of a pair, so every change restarts the timer and none is left undrawn.
    sizeRedrawArmed = !sizeRedrawArmed;
    restartRedraw();
}

void ProjectState::setHeightMM(double value)
{
    if (height_in_mm != float(value))
        geometryDirty = true;
    height_in_mm = float(value);
    sizeRedrawArmed = !sizeRedrawArmed;
    restartRedraw();
}

void ProjectState::setLayerHeight()
{
    // The value is read from the spin box that sent the signal, so calling this directly, or
    // connecting it to another kind of sender, does nothing.
    auto* spinBox = qobject_cast<QDoubleSpinBox*>(sender());
    if (!spinBox)
        return;
    const float value = float(spinBox->value());
    // Zero is refused because the height is a divisor in the layer count below and in
    // layerNumberOf().
    if (value == 0.0f || value == layer_height)
        return;
    luminanceDirty = true;
    layer_height = value;
    numLayers = int(std::floor((modelTopHeight() - base_layer_height) / double(layer_height))) + 1;
    // The tables are rebuilt before LayerHeightChanged goes out, so directly connected receivers
    // find them matching the new height.
    rebuildHeightTables();
    emit LayerHeightChanged(layer_height, base_layer_height);
    restartRedraw();
}

void ProjectState::setFirstLayerHeight()
{
    auto* spinBox = qobject_cast<QDoubleSpinBox*>(sender());
    if (!spinBox)
        return;
    float value = float(spinBox->value());
    // Zero in the box means that the first layer is as high as the others. The replacement comes
    // before the comparison, so choosing zero when both heights are already equal changes nothing.
    if (value == 0.0f)
        value = layer_height;
    if (value == base_layer_height)
        return;
    base_layer_height = value;
    if (layer_height > 0.0f)
        numLayers = int(std::floor((modelTopHeight() - base_layer_height) / double(layer_height))) + 1;
    rebuildHeightTables();
    emit LayerHeightChanged(layer_height, base_layer_height);
    restartRedraw();
}

void ProjectState::setBorderWidth(double value)
{
    if (border_width != float(value))
        geometryDirty = true;
    border_width = float(value);
    restartRedraw();
}

void ProjectState::setBorderDepth(double value)
{
    if (border_height != float(value))
        geometryDirty = true;
    heightsDirty = true;
    border_height = float(value);
    restartRedraw();
    emit HeightUpdated();
}

void ProjectState::setMinDetail()
{
    if (auto* spinBox = qobject_cast<QDoubleSpinBox*>(sender()))
        SetMinDetail(spinBox->value());
}

void ProjectState::SetMinDetail(double value)
{
    if (!storeIfChanged(min_detail, float(value)))
        return;
    geometryDirty = true;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::setImage(QImage* value)
{
    // The pointer is kept, not a copy of the picture, so the image must outlive its use here.
    // Passing the same pointer again still raises the flags, which is how pixels changed in place
    // get picked up.
    image = value;
    geometryDirty = true;
    luminanceDirty = true;
    restartRedraw();
}

// ---------------------------------------------------------------------------
// Luminance settings

void ProjectState::SetLuminanceFactor(int value)
{
    luminance_factor = value;
    luminanceDirty = true;
    restartRedraw();
}

// The channel switches and shifts change what the luminance functions return,
// so the luminance is recomputed with them.
void ProjectState::SetIgnoreRed(bool value)
{
    if (!storeAndPublish(ignore_red, value, &LuminanceSettings::ignoreRed))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetIgnoreGreen(bool value)
{
    if (!storeAndPublish(ignore_green, value, &LuminanceSettings::ignoreGreen))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetIgnoreBlue(bool value)
{
    if (!storeAndPublish(ignore_blue, value, &LuminanceSettings::ignoreBlue))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetRedShift(int shift)
{
    if (!storeAndPublish(red_shift, shift, &LuminanceSettings::redShift))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetGreenShift(int shift)
{
    if (!storeAndPublish(green_shift, shift, &LuminanceSettings::greenShift))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetBlueShift(int shift)
{
    if (!storeAndPublish(blue_shift, shift, &LuminanceSettings::blueShift))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetLuminanceCompensation(QString compName)
{
    brightness_compensation_name = compName;
    brightnessCurve = BrightnessCurveTable::instance().find(compName);
    SetExtraGap(extra_gap);
}

void ProjectState::SetCompareMesh(bool value)
{
    if (!storeIfChanged(compareMesh, value))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetMakeMesh()
{
    makeMesh = true;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetStrictTolerance(bool value)
{
    if (!storeAndPublish(strict_tolerance, value, &LuminanceSettings::strictTolerance))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetLuminanceMethod(int method)
{
    // There is no early return for an unchanged method: SetLegacyLum() calls this with the current
    // one to have the function for the other legacy setting installed.
    luminance_method = method;
    // Installing comes before the snapshot, which otherwise would hand back the functions of the
    // previous method. The installation is shared by the process, while the two members are this
    // state's own copies.
    installGlobalLuminanceMethod(method, legacy_luminance);
    const LuminanceSettings settings = luminanceSettingsSnapshot();
    luminanceFunction = settings.function8;
    wideLuminanceFunction = settings.function16;
    if (depth_mode == 2)
        rebuildHeightTables(); // colour match keeps the full depth in this mode
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetLuminanceOffset(int value)
{
    // Stored even when unchanged, because SetFilamentPainting() calls this with the current offset
    // to have the sign worked out again. With a maximum of 100, an offset of 25 gives 0.25, or
    // -0.25 in reverse litho.
    luminance_offset = value;
    // A zero range would divide by zero; the offset then has no effect.
    luminanceOffsetFactor = luminance_offset_max != 0 ? double(float(value) / float(luminance_offset_max)) : 0.0;
    if (reverse_litho)
        luminanceOffsetFactor = -luminanceOffsetFactor;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::setPowerScale(int scale)
{
    // The power is divided by this scale: never let it become 0.
    powerFactor = scale != 0 ? scale : 1;
}

void ProjectState::SetPowerFactor(int value)
{
    // Integer division: 1000 gives a scale of 100, while values from -9 to 9 give 0, which
    // setPowerScale() turns into 1.
    setPowerScale(value / 10);
}

void ProjectState::SetPower(int value)
{
    power = value;
    // Uses the scale in force now, and a later change of scale does not revise the result. Set the
    // scale first, then the power: 150 at a scale of 100 gives 1.5.
    luminance_power = double(value) / double(powerFactor);
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetAltCorrectionLevel(int index)
{
    static constexpr float levels[] = {0.33f, 0.5f, 0.75f, 1.0f};
    // An index outside 0 to 3 gives a level of 0 instead of reading past the table; index 2 gives
    // 0.75.
    altCorrectionLevel = (index >= 0 && index < 4) ? levels[index] : 0.0f;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetAlternateCorrection(bool value)
{
    alternateCorrection = value;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetLumWeights(int weight)
{
    // The weight itself is stored whatever the method: which field it drives
    // depends on the method, and undo must find the value it replays.
    luminanceWeight = weight;
    const float w = float(weight) * 0.01f;
    // The method must be set before its weight, since switching methods does not pass the stored
    // weight on again. In method 2 a weight of 30 becomes 0.3, with 0.7 as the rest.
    if (luminance_method == 2) {
        comboWeight = w;
        comboWeightRest = 1.0f - w;
        luminanceDirty = true;
        restartRedraw();
    } else if (luminance_method == 5 || luminance_method == 6) {
        // Worked out again in double instead of widening w, which would carry the float rounding
        // into the thresholds.
        colorPopWeight = double(weight) * 0.01;
        setBandThresholds({1.0 - CalculateBrightnessComp(colorPopWeight), 1.0});
    } else {
        qWarning() << "Setting a weight but not in Combo or Color Pop";
    }
}

void ProjectState::SetGrayscaleSplit(int value)
{
    // The fraction is cut off, so only full hundreds count: 250 gives 2 and 99 gives 0.
    grayscaleSplit = std::trunc(double(value) * 0.01);
    luminanceDirty = true;
    restartRedraw();
}

// Only a real change asks for a new luminance pass; an unchanged value must
// not cancel one that another setter asked for.
void ProjectState::SetNegative(bool value)
{
    if (negative != value)
        luminanceDirty = true;
    negative = value;
    restartRedraw();
}

void ProjectState::SetInvertAnalysis(int state)
{
    // Any state but 0 switches it on, so a partly checked Qt box counts as checked.
    hsl_invert = state != 0;
    // Marks the luminance without starting a redraw, as SetColorMatchMethod(), SetGSThreshold()
    // and SetSRGBLinearize() also do. The flag waits for a redraw that something else asks for.
    luminanceDirty = true;
}

void ProjectState::SetInvertedColor(QColor color, bool state)
{
    // The colours must equal Qt's named ones. The name "green" stands for (0, 128, 0), so
    // Qt::green, which is (0, 255, 0), does not match. A colour that matches none leaves the three
    // switches alone, yet the luminance is still marked.
    if (color == QColor("red"))
        invert_red = state;
    else if (color == QColor("green"))
        invert_green = state;
    else if (color == QColor("blue"))
        invert_blue = state;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetColorMatchMethod(int index)
{
    color_match_method = index;
    luminanceDirty = true;
}

void ProjectState::SetGSThreshold(int value)
{
    // The value counts in thousandths: 500 gives a threshold of 0.5.
    gs_threshold = float(value) * 0.001f;
    luminanceDirty = true;
}

void ProjectState::SetCurrentColors(float* colors)
{
    // The array is not copied, so the caller must keep it alive while it is in use and call again
    // after changing the values in it.
    currentColors = colors;
    coloursChanged = true;
    restartRedraw();
}

void ProjectState::SetBrightAdjustZero(bool value)
{
    if (!storeIfChanged(bright_adjust_zero, value))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::setFullRange(bool value)
{
    full_range = value;
    luminanceDirty = true;
    setActualDepth();
    restartRedraw();
}

void ProjectState::setTransparency(bool value)
{
    transparency = value;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetSmoothingLevel(int value)
{
    smoothing = value;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetMedianLevel(int value)
{
    if (!storeIfChanged(median, value))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetDepthMode(int value)
{
    depth_mode = value;
    rebuildHeightTables(); // depth mode 2 limits the table by the top slider
    luminanceDirty = true;
    heightsDirty = true;
    restartRedraw();
}

void ProjectState::SetSRGBLinearize(bool value)
{
    if (storeIfChanged(srgb_linearize, value))
        luminanceDirty = true;
}

void ProjectState::SetLegacyLum(bool value)
{
    if (!storeIfChanged(legacy_luminance, value))
        return;
    // Just methods 0 and 2 are installed again at once. For the others the flag is stored and goes
    // along with the next SetLuminanceMethod() call.
    if (luminance_method == 0 || luminance_method == 2)
        SetLuminanceMethod(luminance_method);
}

void ProjectState::SetFlattenFirstSlider(bool value)
{
    flatten_first_slider = value;
    rebuildHeightTables();
    meshRefresh = true;
    restartRedraw();
}

void ProjectState::SetLockFullRange(bool value)
{
    lockFullRange = value;
}

void ProjectState::SetTolerance(int value)
{
    if (!storeAndPublish(bw_tolerance, value, &LuminanceSettings::tolerance))
        return;
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetInvertColorPopOrder(bool value)
{
    inverted_color_pop = value;
    // Published without comparing first, unlike the setters built on storeAndPublish(), so a
    // repeated value also resets the bounds and asks for a new pass.
    publishLuminanceSettings([value](LuminanceSettings& s) { s.invertedColorPopOrder = value; });
    resetLuminanceBounds();
    luminanceDirty = true;
    restartRedraw();
}

bool ProjectState::IsInverted() const
{
    // The stored switch survives a change of method but counts for methods above 3 alone: with
    // method 2 the answer is false even when it is set.
    return luminance_method > 3 && inverted_color_pop;
}

// ---------------------------------------------------------------------------
// Light

void ProjectState::UpdateLightColorByIndex(int index)
{
    light_temperature = index;
    lightColor = lightColorForIndex(index);
    restartRedraw();
}

void ProjectState::SetLightIntensity(int value)
{
    light_intensity = value;
    // An intensity of 0 is the neutral factor 1.0; 50 gives 1.5 and -100 gives 0.
    lightFactor = float(value) / 100.0f + 1.0f;
    restartRedraw();
}

// ---------------------------------------------------------------------------
// Depth and layers

double ProjectState::modelTopHeight() const
{
    // A border of zero width counts as none, so its height must not raise the top.
    if (borderless || border_width == 0.0f)
        return max_depth;
    return std::max(border_height, max_depth);
}

int ProjectState::layerCount(bool includeBorder) const
{
    // With a picture top of 3.0, a border of 5.0 and layers of 0.1, the top is 5.0 when the border
    // is included and 3.1 when it is not: one layer above the picture stands for the higher
    // border. A border no higher than the picture changes nothing.
    float top = max_depth;
    if (!borderless && border_width != 0.0f) {
        if (includeBorder)
            top = std::max(max_depth, border_height);
        else if (border_height > max_depth)
            top = max_depth + layer_height;
    }
    return layerNumberOf(top);
}

int ProjectState::topLayerIndex() const
{
    // The result counts from 1, while slider layers count from 0, which is why SetSliderValues()
    // takes 1 off before comparing the two. Method 6 measures from the full depth, whatever the
    // luminance reaches.
    return layerNumberOf(luminance_method == 6 ? max_depth : actualDepth);
}

void ProjectState::setActualDepth()
{
    if (!(layer_height > 0.0f))
        return;
    // The brightest luminance's share of the range is rounded to whole layers and set on top of
    // the minimum depth. With luminance 0.83, range 2.0 and layers of 0.1, 16.6 rounds to 17
    // layers, or 1.7, and a minimum of 0.4 makes 2.1.
    const float depth =
        float(std::floor(double(maxLuminance) * zRange / layer_height + 0.5) * layer_height + min_depth);
    // An unchanged depth means no rebuild and no signal. A caller that changed some other input of
    // the tables has to rebuild them itself or use setActualDepthAndTables().
    if (depth == actualDepth)
        return;
    actualDepth = depth;
    rebuildHeightTables();
    // A mesh depth other than zero is reported in place of the computed depth, which is stored all
    // the same.
    emit ActualDepthChanged(meshDepth == 0.0f ? actualDepth : meshDepth);
}

// setActualDepth, and the tables rebuilt even when the actual depth stays:
// for callers that changed an input of the tables themselves.
void ProjectState::setActualDepthAndTables()
{
    const float before = actualDepth;
    setActualDepth();
    // A depth that moved has already rebuilt the tables inside setActualDepth(), so this avoids
    // building them twice.
    if (actualDepth == before)
        rebuildHeightTables();
}

void ProjectState::setZRange(float range)
{
    if (range != zRange) {
        zRange = range;
        luminanceDirty = true;
        // The tables are rebuilt here even when rounding to whole layers leaves the actual depth
        // where it was.
        setActualDepthAndTables();
        emit HeightUpdated();
    } else if (std::min(max_depth, actualDepth) - min_depth != zRange) {
        setActualDepth();
    }
}

void ProjectState::setMaxDepth(double range)
{
    if (range == depthRange)
        return;
    depthRange = range;
    // The argument is a thickness above the minimum depth, not a height: a minimum of 0.4 and a
    // range of 2.6 put the top at 3.0.
    max_depth = float(double(min_depth) + depthRange);
    numLayers = layerNumberOf(modelTopHeight());
    // The luminance range is one layer more than the depth range: from 0.4 to 3.0 with layers of
    // 0.1 it is 2.7.
    const float span = max_depth - min_depth + layer_height;
    if (span != zRange) {
        zRange = span;
        luminanceDirty = true;
        setActualDepth();
        emit HeightUpdated();
    } else if (std::min(max_depth, actualDepth) - min_depth != zRange) {
        setActualDepth();
    }
    // The tables follow the new top even when the actual depth stays.
    rebuildHeightTables();
    heightsDirty = true;
    meshRefresh = true;
    // HeightUpdated may already have gone out above, before the final rebuild, so receivers must
    // cope with two in one call. This one finds the tables and flags up to date.
    emit HeightUpdated();
    restartRedraw();
    UndoClasses::UndoCoordinator::instance()->pushIgnore(false);
}

void ProjectState::setMinDepth(double value)
{
    const float newMinimum = float(value);
    if (newMinimum == min_depth)
        return;
    const float oldMinimum = min_depth;
    const int oldFirst = layerNumberOf(oldMinimum);
    heightsDirty = true;
    meshRefresh = true;
    min_depth = newMinimum;
    // The top moves along with the bottom, so the thickness of the relief stays the same.
    max_depth = float(double(newMinimum) + depthRange);

    const float delta = newMinimum - oldMinimum;
    // Masks move by whole layers; a change of less than half a layer gives 0 and leaves them where
    // they are.
    const int shift = layer_height > 0.0f ? int(std::lround(delta / layer_height)) : 0;
    if (shift != 0) {
        const int newFirst = layerNumberOf(newMinimum);
        for (std::map<int, bool>* set :
             {&disabled_match_layers, &transparent_mask_layers, &baseThickness_mask_layers}) {
            std::map<int, bool> shifted;
            for (const auto& [layer, masked] : *set) {
                // Masks below the old first relief layer stay, the rest travel with the relief.
                // With a first layer of 0.2 and layers of 0.1, raising the minimum from 0.4 to 0.6
                // moves the first relief layer from 3 to 5: a mask on 2 stays and one on 3 goes to
                // 5. When lowering, a moved entry replaces a fixed one of the same number, because
                // the map is walked upwards.
                if (layer < oldFirst)
                    shifted[layer] = masked;
                else if (layer + shift >= newFirst)
                    shifted[layer + shift] = masked;
            }
            *set = std::move(shifted);
        }
    }
    rebuildHeightTables();

    // The order of the two signals depends on the direction: lowering reports the base first,
    // raising reports the height first. Directly connected slots run inside each emit, so swapping
    // them changes what one receiver has done before the other starts.
    if (delta < 0.0f) {
        emit BaseDepthChanged(delta);
        emit HeightUpdated();
    } else {
        emit HeightUpdated();
        emit BaseDepthChanged(delta);
    }
    restartRedraw();
    UndoClasses::UndoCoordinator::instance()->pushIgnore(false);
}

void ProjectState::setMeshDepth(double value)
{
    // Zero means that there is no mesh depth, and the computed depth is reported again.
    meshDepth = float(value);
    emit ActualDepthChanged(meshDepth == 0.0f ? actualDepth : meshDepth);
}

void ProjectState::setMaxLuminance(float value)
{
    if (storeIfChanged(maxLuminance, value))
        setActualDepth();
}

// ---------------------------------------------------------------------------
// Slider registry

void ProjectState::registerSliderSet(const QString& kind, LayerSliders* set, bool active)
{
    // The set that this kind named before no longer has a kind.
    const auto previous = sliderSetsByKind.find(kind);
    // Without this the reverse map would still name the replaced set. Registering the same set
    // again keeps its entry.
    if (previous != sliderSetsByKind.end() && previous->second != set)
        kindsBySliderSet.erase(previous->second);
    // A null set leaves the kind registered without sliders, so readers check the pointer as well
    // as the entry.
    sliderSetsByKind[kind] = set;
    if (set)
        kindsBySliderSet[set] = kind;
    kindActive[kind] = active;
    // The first and the top slider shape the tables in these modes.
    if (flatten_first_slider || (depth_mode == 2 && luminance_method != 6))
        rebuildHeightTables();
}

LayerSliders* ProjectState::sliderSet(const QString& kind) const
{
    const auto found = sliderSetsByKind.find(kind);
    return found == sliderSetsByKind.end() ? nullptr : found->second;
}

void ProjectState::AddSlider(QUuid id, QPointer<LayerSlider> slider)
{
    sliderIds.push_back(id);
    slidersById[id] = slider;
    // A slider that is switched off or already gone is entered with the value 0, so the id still
    // has an entry in both maps.
    sliderValuesById[id] = (slider && slider->isLayerEnabled()) ? slider->value() : 0;
}

void ProjectState::RemoveSlider(QUuid id, QPointer<LayerSlider>)
{
    // Goes by the id alone, so a slider already destroyed, whose QPointer has become null, can
    // still be removed. sliderIds is not touched here; SetSliderValues() builds that list anew.
    if (slidersById.erase(id) != 0)
        sliderValuesById.erase(id);
}

void ProjectState::SetSliderValues(std::vector<QUuid> ids, std::vector<float> yvals,
                                   std::vector<std::tuple<QPointer<LayerSlider>, int>>,
                                   std::vector<FilamentDefPtr> filaments)
{
    // An empty list leaves the earlier filaments and ids in place, and the calls to back() below
    // rely on this return.
    if (yvals.empty())
        return;
    if (yvals.back() > actualDepth)
        setActualDepth();

    colorFilamentSet.clear();
    sliderIds.clear();
    // The number of heights sets the length, and shorter id or filament lists are tolerated. Empty
    // filaments are skipped, so a position in colorFilamentSet need not match the same position in
    // sliderIds.
    for (size_t i = 0; i < yvals.size(); ++i) {
        if (i < filaments.size() && filaments[i])
            colorFilamentSet.push_back(filaments[i]);
        if (i < ids.size())
            sliderIds.push_back(ids[i]);
    }
    if (flatten_first_slider) {
        rebuildHeightTables();
        meshRefresh = true;
    } else if (depth_mode == 2 && luminance_method != 6) {
        rebuildHeightTables(); // the top slider limits the height table
    }
    // Raised when the top slider no longer meets the top layer; a height
    // refresh that another setter asked for stays pending.
    if (topLayerIndex() - 1 != topSliderLayer())
        heightsDirty = true;
    coloursChanged = true;
    restartRedraw();
}

int ProjectState::topSliderLayer() const
{
    if (sliderSetsByKind.empty())
        return 1;
    const auto match = kindActive.find(QStringLiteral("match"));
    // The "match" set is used when it is registered and active, otherwise "color". With no sets
    // registered at all the answer is 1, while a chosen kind without a set or without values gives
    // 0.
    const bool useMatch = sliderSetsByKind.count(QStringLiteral("match")) != 0 && match != kindActive.end()
                          && match->second;
    const LayerSliders* set = sliderSet(useMatch ? QStringLiteral("match") : QStringLiteral("color"));
    if (!set)
        return 0;
    const std::vector<int> values = set->sliderValues(false);
    // Takes the last value as the top one, so it relies on the set listing its values from bottom
    // to top.
    return values.empty() ? 0 : values.back();
}

float ProjectState::topSliderHeight() const
{
    // Slider layers count from 0, where 0 is the top of the first layer: layer 5 with layers of
    // 0.1 and a first layer of 0.2 lies at 0.7.
    return float(topSliderLayer()) * layer_height + base_layer_height;
}

float ProjectState::firstSliderHeight(bool firstAboveBase, const QString& kind) const
{
    const LayerSliders* set = sliderSet(kind);
    if (!set)
        return 0.0f;
    const int first = set->firstValueAboveBase(firstAboveBase);
    // Gives the height one layer below the slider's value: 4 becomes 3, or 0.5 with layers of 0.1
    // and a first layer of 0.2. Values of 0 or less give the first layer height, whereas a missing
    // set gives 0.
    return float(first > 0 ? first - 1 : 0) * layer_height + base_layer_height;
}

int ProjectState::minColorLayer(bool firstAboveBase) const
{
    // This start value is returned when no active set exists, so callers must be ready for a layer
    // number far above a real one.
    int result = 100000;
    for (const auto& [kind, set] : sliderSetsByKind) {
        const auto active = kindActive.find(kind);
        if (set && active != kindActive.end() && active->second)
            result = std::min(result, set->firstValueAboveBase(firstAboveBase));
    }
    return result;
}

int ProjectState::maxColorLayer() const
{
    int result = 0;
    for (const auto& [kind, set] : sliderSetsByKind) {
        const auto active = kindActive.find(kind);
        if (set && active != kindActive.end() && active->second)
            result = std::max(result, set->maxActiveValue());
    }
    return result;
}

std::vector<int> ProjectState::layersOfKind(const QString& kind) const
{
    std::vector<int> layers;
    if (const LayerSliders* set = sliderSet(kind)) {
        for (const auto& [slider, value] : set->sliderEntries(false))
            layers.push_back(value);
    }
    return layers;
}

std::vector<std::pair<int, FilamentDefPtr>> ProjectState::slidersOfKind(const QString& kind) const
{
    std::vector<std::pair<int, FilamentDefPtr>> result;
    if (const LayerSliders* set = sliderSet(kind)) {
        // A slider that is null keeps its place with an empty filament, so the positions agree
        // with those of layersOfKind(), which reads the same entries.
        for (const auto& [slider, value] : set->sliderEntries(false))
            result.emplace_back(value, slider ? slider->filament() : FilamentDefPtr());
    }
    return result;
}

// ---------------------------------------------------------------------------
// Plugin states

void ProjectState::registerJsonState(JsonStateSerializable* state, std::function<bool(JsonStateSerializable*)> include)
{
    if (!state)
        return;
    for (JsonStateEntry& entry : jsonStates) {
        // Registering a state twice replaces its filter and nothing more: its values are not read
        // again, and no second connection is made.
        if (entry.state == state) {
            entry.include = std::move(include);
            return;
        }
    }
    jsonStates.append({state, std::move(include)});
    // A state that is also a QObject is taken off the list when it is destroyed; the owner of any
    // other state must call unregisterJsonState() first. By the time destroyed is emitted the
    // derived parts are gone, so the lambda passes the pointer on merely to be compared.
    if (auto* object = dynamic_cast<QObject*>(state)) {
        connect(object, &QObject::destroyed, this, [this, state] { unregisterJsonState(state); });
    }
    // A state registered after a project was read still gets its block: the
    // snapshot only holds the blocks of states registered at the time.
    const QString blockName = state->jsonBlockName();
    const QJsonObject& project = loadedBody.isEmpty() ? currentSnapshot : loadedBody;
    // A block in the current snapshot wins over the one in the loaded project, which serves as the
    // fallback.
    const QJsonValue block =
        currentSnapshot.contains(blockName) ? currentSnapshot.value(blockName) : project.value(blockName);
    // A missing block yields an undefined value, which is no object. The state is then offered the
    // whole project in its older form, and falls back to its defaults if it finds nothing there.
    if (block.isObject()) {
        QString error;
        state->fromJson(block.toObject(), &error);
    } else if (!state->fromLegacyProject(project)) {
        state->restoreDefaults();
    }
}

void ProjectState::unregisterJsonState(const JsonStateSerializable* state)
{
    jsonStates.removeIf([state](const JsonStateEntry& entry) { return entry.state == state; });
}

QString ProjectState::currentImageName()
{
    // This is more than a getter: it replaces the current snapshot, which registerJsonState()
    // reads blocks from.
    currentSnapshot = snapshotJson();
    return imageName;
}

// ---------------------------------------------------------------------------
// Redraw timer

void ProjectState::StartRedrawTimer()
{
    restartRedraw();
}

void ProjectState::StopRedrawTimer()
{
    // Drops a pending redraw but leaves the dirty flags raised, so the work is still due at the
    // next one.
    redrawTimer.stop();
}

void ProjectState::CallRedraw()
{
    // Emits at once and leaves the timer running, so a redraw already pending still follows.
    emit Redraw(true);
}
