// The project body: every setting of ProjectState as one JSON object, and
// reading it back (older forms included).

#include "project/ProjectState.h"

#include "image/AdjustmentMgr.h"
#include "filaments/FilamentLibrary.h"
#include "layers/LayerSliders.h"

#include <addin_base/JsonStateSerializable.h>

#include <QJsonArray>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// What a project's sizes can mean, in millimetres.
constexpr double kMinimumSizeMm = 0.1;
constexpr double kMaximumSizeMm = 10000.0;
constexpr double kMinimumLayerMm = 0.01;
constexpr double kMaximumLayerMm = 10.0;
constexpr double kMaximumDepthMm = 1000.0;
constexpr double kMinimumDetailMm = 0.01;

// A millimetre value (or other real) read from a project, kept inside the
// range where it means something: a value outside is clamped, one that is
// not a finite number (1e300 would become an infinite float; a stored null)
// becomes the fallback. Either is logged with its key.
float boundedReal(const QJsonObject& json, const char* key, double fallback, double low, double high)
{
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined())
        return float(fallback);
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!std::isfinite(number)) {
        qWarning().noquote() << QStringLiteral("Project value \"%1\" is not a usable number; using %2")
                                    .arg(QLatin1String(key))
                                    .arg(fallback);
        return float(fallback);
    }
    if (number < low || number > high) {
        const double clamped = std::clamp(number, low, high);
        qWarning().noquote() << QStringLiteral("Project value \"%1\" = %2 is outside %3 to %4; using %5")
                                    .arg(QLatin1String(key))
                                    .arg(number)
                                    .arg(low)
                                    .arg(high)
                                    .arg(clamped);
        return float(clamped);
    }
    return float(number);
}

// Plugin-state pointers this low can never be valid objects.
bool isPlausibleStatePointer(const JsonStateSerializable* state)
{
    return reinterpret_cast<std::uintptr_t>(state) >= 0x10000;
}

QJsonArray intArray(const std::vector<int>& values)
{
    QJsonArray array;
    for (int value : values)
        array.append(value);
    return array;
}

// Slider values up to (not including) the first 0.
std::vector<int> valuesBeforeFirstZero(const std::vector<int>& values)
{
    std::vector<int> result;
    for (int value : values) {
        if (value == 0)
            break;
        result.push_back(value);
    }
    return result;
}

// A slider row's filaments and values as a project brings them, split at
// what a row holds. A filament with its value beyond the row is kept aside,
// for the body to write back after the row's own (so no save drops it); an
// entry beyond the row without its partner (a value with no filament, a
// filament with no value) means nothing to the print and is left out, as the
// row leaves out such entries of its own. The notes say which.
struct RowEntries
{
    QJsonArray filaments;
    QJsonArray values;
    QJsonArray filamentsBeyond;
    QJsonArray valuesBeyond;
};

RowEntries splitForRow(const QJsonObject& json, const char* filamentsKey, const char* valuesKey,
                       const QString& filamentsWord, const QString& valuesWord, QStringList& notes)
{
    const QJsonArray filaments = json.value(QLatin1String(filamentsKey)).toArray();
    const QJsonArray values = json.value(QLatin1String(valuesKey)).toArray();
    constexpr qsizetype limit = LayerSliders::MaximumSliders;
    RowEntries row;
    if (filaments.size() <= limit && values.size() <= limit) {
        row.filaments = filaments;
        row.values = values;
        return row;
    }
    const qsizetype pairs = std::min(filaments.size(), values.size());
    for (qsizetype i = 0; i < filaments.size(); ++i) {
        if (i < limit)
            row.filaments.append(filaments.at(i));
        else if (i < pairs)
            row.filamentsBeyond.append(filaments.at(i));
    }
    for (qsizetype i = 0; i < values.size(); ++i) {
        if (i < limit)
            row.values.append(values.at(i));
        else if (i < pairs)
            row.valuesBeyond.append(values.at(i));
    }
    QString note = ProjectState::tr("The project holds %1 %2 and %3 %4; a slider row has at most %5 sliders, so only "
                                    "the first %5 are shown.")
                       .arg(filaments.size())
                       .arg(filamentsWord)
                       .arg(values.size())
                       .arg(valuesWord)
                       .arg(limit);
    if (!row.filamentsBeyond.isEmpty())
        note += QLatin1Char(' ')
                + ProjectState::tr("The other %1 %2 and their %3 are kept and saved with the project.")
                      .arg(row.filamentsBeyond.size())
                      .arg(filamentsWord, valuesWord);
    const qsizetype unpaired = std::max(filaments.size(), values.size()) - std::max(pairs, limit);
    if (unpaired > 0)
        note += QLatin1Char(' ')
                + (filaments.size() > values.size()
                       ? ProjectState::tr("%1 %2 beyond the row have no slider value and are left out.")
                       : ProjectState::tr("%1 %2 beyond the row have no filament and are left out."))
                      .arg(unpaired)
                      .arg(filaments.size() > values.size() ? filamentsWord : valuesWord);
    notes << note;
    return row;
}

// The row's entries, then those no row could show.
QJsonArray followedBy(QJsonArray shown, const QJsonArray& beyond)
{
    for (const QJsonValue& entry : beyond)
        shown.append(entry);
    return shown;
}

QJsonArray filamentArray(const std::vector<FilamentDefPtr>& filaments)
{
    QJsonArray array;
    for (const FilamentDefPtr& filament : filaments) {
        if (filament)
            array.append(filament->toJson(false));
    }
    return array;
}

std::vector<int> readIntArray(const QJsonValue& value)
{
    std::vector<int> result;
    for (const QJsonValue& entry : value.toArray())
        result.push_back(entry.toInt());
    return result;
}

// The filaments of a slider row. One with values of the wrong type or that
// no filament can have gets the values of a filament read without them, is
// named in the notes, and is listed in `refused`: it is not offered to the
// filament library.
std::vector<FilamentDefPtr> readFilaments(const QJsonValue& value, QStringList& notes,
                                          std::vector<FilamentDefPtr>& refused)
{
    std::vector<FilamentDefPtr> result;
    for (const QJsonValue& entry : value.toArray()) {
        FilamentDefPtr filament = FilamentDef::fromJson(entry.toObject());
        qInfo().noquote() << "Loaded filament: " + filament->brand + " : " + filament->name + " uuid - "
                                 + filament->uuid.toString();
        const QStringList problems = FilamentDef::entryProblems(entry);
        const QStringList impossible = filament->replaceImpossibleValues();
        if (!problems.isEmpty() || !impossible.isEmpty()) {
            const QString note =
                ProjectState::tr("The filament %1 %2 holds values no filament can have: %3. It is shown with TD %4 "
                                 "and the colour %5, and is not added to the filament library.")
                    .arg(filament->brand, filament->name,
                         (problems.isEmpty() ? impossible : problems).join(QStringLiteral("; ")))
                    .arg(filament->transmissivity)
                    .arg(filament->color.name());
            if (!notes.contains(note))
                notes << note;
            refused.push_back(filament);
        }
        result.push_back(filament);
    }
    return result;
}

// The filaments the library may take from a project: those read as they are.
std::vector<FilamentDefPtr> withoutRefused(const std::vector<FilamentDefPtr>& filaments,
                                           const std::vector<FilamentDefPtr>& refused)
{
    std::vector<FilamentDefPtr> kept;
    for (const FilamentDefPtr& filament : filaments) {
        if (std::find(refused.cbegin(), refused.cend(), filament) == refused.cend())
            kept.push_back(filament);
    }
    return kept;
}

std::map<int, bool> readMaskSet(const QJsonValue& value)
{
    std::map<int, bool> set;
    for (const QJsonValue& entry : value.toArray())
        set[entry.toInt()] = true;
    return set;
}

} // namespace

QJsonObject ProjectState::toJson() const
{
    return bodyJson(true);
}

QJsonObject ProjectState::snapshotJson() const
{
    return bodyJson(false);
}

QJsonObject ProjectState::bodyJson(bool withImageText) const
{
    QJsonObject json;
    json.insert("version", version);
    json.insert("width_in_mm", width_in_mm);
    json.insert("height_in_mm", height_in_mm);
    json.insert("layer_height", layer_height);
    json.insert("base_layer_height", base_layer_height);
    json.insert("min_depth", min_depth);
    json.insert("max_depth", max_depth);
    json.insert("border_width", border_width);
    json.insert("border_height", border_height);
    json.insert("borderless", borderless);
    json.insert("external_border", external_border);
    json.insert("light_temperature", light_temperature);
    json.insert("light_intensity", light_intensity);
    json.insert("min_detail", min_detail);
    json.insert("luminance_factor", luminance_factor);
    json.insert("brightness_compensation_name", brightness_compensation_name);
    json.insert("luminance_method", luminance_method);
    // The weight as set, not read back from the field the current method
    // uses: another method's field may hold an older weight.
    json.insert("luminance_weight", luminanceWeight);
    json.insert("luminance_offset", luminance_offset);
    json.insert("luminance_offset_max", luminance_offset_max);
    json.insert("luminance_power", luminance_power);
    json.insert("reverse_litho", reverse_litho);
    json.insert("full_range", full_range);
    json.insert("negative", negative);
    json.insert("bright_adjust_zero", bright_adjust_zero);
    json.insert("transparency", transparency);
    json.insert("smoothing", smoothing);
    json.insert("median", median);
    json.insert("depth_mode", depth_mode);
    json.insert("legacy_luminance", legacy_luminance);
    json.insert("srgb_linearize", srgb_linearize);
    json.insert("flatten", flatten);
    json.insert("bw_tolerance", bw_tolerance);
    json.insert("inverted_color_pop", inverted_color_pop);
    json.insert("extra_gap", extra_gap);
    json.insert("strict_tolerance", strict_tolerance);
    json.insert("lighting_visualizer", lighting_visualizer);
    json.insert("edit_image", edit_image);
    json.insert("mesh_style_edit", mesh_style_edit);
    json.insert("ignore_red", ignore_red);
    json.insert("ignore_green", ignore_green);
    json.insert("ignore_blue", ignore_blue);
    json.insert("invert_red", invert_red);
    json.insert("invert_green", invert_green);
    json.insert("invert_blue", invert_blue);
    json.insert("red_shift", red_shift);
    json.insert("green_shift", green_shift);
    json.insert("blue_shift", blue_shift);
    json.insert("color_match_method", color_match_method);
    json.insert("legacy_lab", legacy_lab);
    // The threshold itself (a fraction), read back as written.
    json.insert("gs_threshold", double(gs_threshold));
    json.insert("hsl_invert", hsl_invert);
    json.insert("flat_image_scaling", flat_image_scaling);
    json.insert("flatten_first_slider", flatten_first_slider);

    if (!embeddedImage.isEmpty()) {
        if (withImageText)
            json.insert("image_binary", embeddedImage);
        json.insert("image_id", QString::number(imageId));
    }

    const LayerSliders* colorSet = sliderSet(QStringLiteral("color"));
    json.insert("slider_values",
                followedBy(intArray(valuesBeforeFirstZero(colorSet ? colorSet->sliderValues(false) : colorSliderValues)),
                           colorValuesBeyondRow));
    json.insert("filament_set",
                followedBy(filamentArray(!colorFilamentSet.empty() ? colorFilamentSet
                                         : colorSet               ? colorSet->activeFilaments(false)
                                                                  : std::vector<FilamentDefPtr>()),
                           colorFilamentsBeyondRow));

    const int topLayer = layerNumberOf(max_depth);
    const auto writeMask = [&json, topLayer](const char* key, const std::map<int, bool>& set) {
        QJsonArray array;
        for (const auto& [layer, masked] : set) {
            if (masked && layer <= topLayer)
                array.append(layer);
        }
        if (!array.isEmpty())
            json.insert(QLatin1String(key), array);
    };
    writeMask("transparent_mask_layers", transparent_mask_layers);
    writeMask("baseThickness_mask_layers", baseThickness_mask_layers);

    const auto matchActive = kindActive.find(QStringLiteral("match"));
    if (matchActive != kindActive.end() && matchActive->second) {
        const LayerSliders* matchSet = sliderSet(QStringLiteral("match"));
        json.insert("match_slider_values",
                    followedBy(intArray(valuesBeforeFirstZero(matchSet ? matchSet->sliderValues(false)
                                                                       : matchSliderValues)),
                               matchValuesBeyondRow));
        json.insert("match_filament_set",
                    followedBy(filamentArray(matchSet ? matchSet->activeFilaments(false) : matchFilamentSet),
                               matchFilamentsBeyondRow));
        writeMask("disabled_match_layers", disabled_match_layers);
    }

    if (adjustments && adjustments->hasAdjustment())
        json.insert("adjustments", adjustments->toJson());

    if (!spotFixes.empty()) {
        QJsonArray fixes;
        for (const SpotFix& fix : spotFixes)
            fixes.append(fix.toJson());
        json.insert("spot_fixes", fixes);
    }

    for (const JsonStateEntry& entry : jsonStates) {
        if (!isPlausibleStatePointer(entry.state) || (entry.include && !entry.include(entry.state)))
            continue;
        json.insert(entry.state->jsonBlockName(), entry.state->toJson());
    }
    return json;
}

ProjectState::Print ProjectState::printOf(const QJsonObject& json)
{
    return Print{boundedReal(json, "width_in_mm", 100.0, kMinimumSizeMm, kMaximumSizeMm),
                 boundedReal(json, "height_in_mm", 100.0, kMinimumSizeMm, kMaximumSizeMm),
                 boundedReal(json, "min_detail", 0.3, kMinimumDetailMm, kMaximumSizeMm),
                 boundedReal(json, "layer_height", 0.12, kMinimumLayerMm, kMaximumLayerMm)};
}

std::vector<SpotFix> ProjectState::spotFixesOf(const QJsonObject& json, int* nextId)
{
    std::vector<SpotFix> fixes;
    for (const QJsonValue& value : json.value("spot_fixes").toArray()) {
        SpotFix fix;
        if (fix.fromJson(value.toObject()))
            fixes.push_back(std::move(fix));
    }
    // Repeated or missing ids would make removal take the wrong fix; an id
    // at the int limit must not overflow the next one.
    const int next = assignUniqueSpotFixIds(fixes);
    if (nextId)
        *nextId = next;
    return fixes;
}

void ProjectState::fromJson(const QJsonObject& json)
{
    loadedBody = json;
    loadedVersion = json.value("version").toString();
    loadNotes.clear();

    // Sizes and depths outside what a print can be are clamped (and logged):
    // an infinite width would be saved as null, a zero layer height divides
    // by zero, a negative depth turns the relief inside out.
    const Print print = printOf(json);
    width_in_mm = print.widthMm;
    height_in_mm = print.heightMm;
    layer_height = print.layerHeightMm;
    base_layer_height =
        boundedReal(json, "base_layer_height", 2.0 * double(layer_height), kMinimumLayerMm, kMaximumLayerMm);
    min_depth = boundedReal(json, "min_depth", double(base_layer_height) + double(layer_height), 0.0, kMaximumDepthMm);
    max_depth = boundedReal(json, "max_depth", double(std::max(max_depth, min_depth)), double(min_depth), kMaximumDepthMm);
    depthRange = double(max_depth) - double(min_depth);
    // The span the heights are spread over starts as the depth range, as in a
    // new project; the preview narrows it for the other depth modes.
    zRange = float(depthRange);
    actualDepth = max_depth;
    meshDepth = max_depth;

    border_width = boundedReal(json, "border_width", 4.0, 0.0, kMaximumSizeMm);
    border_height = boundedReal(json, "border_height", 3.0, 0.0, kMaximumDepthMm);
    borderless = json.value("borderless").toBool(false);
    external_border = json.value("external_border").toBool(false);

    meshRefresh = true;
    emit HeightUpdated();
    const bool wasBlocked = blockSignals(true);

    UpdateLightColorByIndex(json.value("light_temperature").toInt(1));
    light_intensity = json.value("light_intensity").toInt(20);
    lightFactor = float(light_intensity) / 100.0f + 1.0f;
    restartRedraw();

    min_detail = print.detailMm;
    luminance_factor = json.value("luminance_factor").toInt(1);
    if (loadedVersion == QLatin1String("0.5.2")) {
        const auto mapped = legacyCompensationIndex.find(luminance_factor);
        luminance_factor = mapped == legacyCompensationIndex.end() ? 0 : mapped->second;
    } else {
        brightness_compensation_name = json.value("brightness_compensation_name").toString();
    }

    SetLuminanceMethod(json.value("luminance_method").toInt(2));
    SetLumWeights(json.value("luminance_weight").toInt(100));
    // The offset slider runs from minus this to plus this: 10, 100 or 1000 steps.
    luminance_offset_max = int(boundedReal(json, "luminance_offset_max", 100.0, 10.0, 1000.0));
    setPowerScale(luminance_offset_max / 10);
    // The power value is an int made from it: keep it far from the int limit.
    luminance_power = double(boundedReal(json, "luminance_power", 2.0, -1000.0, 1000.0));
    power = int(powerFactor * luminance_power);

    reverse_litho = json.value("reverse_litho").toBool(false);
    SetLuminanceOffset(json.value("luminance_offset").toInt(0));

    full_range = json.value("full_range").toBool(false);
    negative = json.value("negative").toBool(false);
    bright_adjust_zero = json.value("bright_adjust_zero").toBool(false);
    transparency = json.value("transparency").toBool(true);
    smoothing = json.value("smoothing").toInt(4);
    median = json.value("median").toInt(0);
    depth_mode = json.value("depth_mode").toInt(0);

    SetLegacyLum(json.value("legacy_luminance").toBool(true));
    srgb_linearize = json.value("srgb_linearize").toBool(true);

    SetTolerance(json.value("bw_tolerance").toInt(8));
    SetInvertColorPopOrder(json.value("inverted_color_pop").toBool(false));
    SetStrictTolerance(json.value("strict_tolerance").toBool(false));
    SetExtraGap(json.value("extra_gap").toInt(2));
    SetLightingVisualizer(json.value("lighting_visualizer").toInt(0));
    edit_image = json.value("edit_image").toBool(false);
    mesh_style_edit = json.value("mesh_style_edit").toBool(true);
    SetIgnoreBlue(json.value("ignore_blue").toBool(false));
    SetIgnoreRed(json.value("ignore_red").toBool(false));
    SetIgnoreGreen(json.value("ignore_green").toBool(false));
    invert_blue = json.value("invert_blue").toBool(false);
    invert_red = json.value("invert_red").toBool(false);
    invert_green = json.value("invert_green").toBool(false);
    SetRedShift(json.value("red_shift").toInt(0));
    SetGreenShift(json.value("green_shift").toInt(0));
    SetBlueShift(json.value("blue_shift").toInt(0));

    color_match_method = json.value("color_match_method").toInt(0);
    if (loadedVersion == QLatin1String("0.7.0") && color_match_method == 3)
        color_match_method = 4;
    luminanceDirty = true;
    legacy_lab = json.value("legacy_lab").toBool(true);

    gs_threshold = boundedReal(json, "gs_threshold", 0.05, 0.0, 1.0);
    hsl_invert = json.value("hsl_invert").toBool(false);
    SetFlatImageResize(json.value("flat_image_scaling").toBool(false));
    flatten_first_slider = json.value("flatten_first_slider").toBool(false);

    rebuildHeightTables();
    meshRefresh = true;
    restartRedraw();

    imageName = json.value("image").toString();
    embeddedImage = json.value("image_binary").toString();
    bool idOk = false;
    imageId = json.value("image_id").toString().toULongLong(&idOk);
    if (!idOk)
        imageId = 0;
    stlName = json.value("stl").toString();

    disabled_match_layers.clear();

    std::vector<FilamentDefPtr> colorFilaments;
    const RowEntries colorRow =
        splitForRow(json, "filament_set", "slider_values", tr("filaments"), tr("slider values"), loadNotes);
    colorFilamentsBeyondRow = colorRow.filamentsBeyond;
    colorValuesBeyondRow = colorRow.valuesBeyond;
    const QJsonArray& colorArray = colorRow.filaments;
    blockSignals(wasBlocked);
    emit SlidersNeeded(int(colorArray.size()));
    blockSignals(true);
    // The filaments as read: the cached set is rewritten by the colour row
    // as soon as its values move (to the filaments the row still shows), so
    // it cannot be what the rows are given.
    std::vector<FilamentDefPtr> refused;
    const std::vector<FilamentDefPtr> readColorFilaments = readFilaments(colorArray, loadNotes, refused);
    colorFilamentSet = readColorFilaments;
    if (filamentLibrary)
        filamentLibrary->addProjectFilaments(QStringLiteral("*Active*"), withoutRefused(colorFilamentSet, refused));

    colorSliderValues = readIntArray(colorRow.values);
    // Values and filaments are taken by copy: applying the values makes the
    // row report them back, and that report rewrites the members they come from.
    const auto updateSet = [this](LayerSliders* set, std::vector<int> values, std::vector<FilamentDefPtr> filaments,
                                  bool withRange) {
        if (!set)
            return;
        if (withRange)
            set->UpdateSliderRange();
        set->UpdateLayerHeights(layer_height, base_layer_height);
        set->applyValues(std::move(values));
        set->LoadFilamentSet(std::move(filaments), false);
    };
    updateSet(sliderSet(QStringLiteral("color")), colorSliderValues, readColorFilaments, true);

    transparent_mask_layers.clear();
    baseThickness_mask_layers.clear();
    if (json.contains("transparent_mask_layers"))
        transparent_mask_layers = readMaskSet(json.value("transparent_mask_layers"));
    if (json.contains("baseThickness_mask_layers"))
        baseThickness_mask_layers = readMaskSet(json.value("baseThickness_mask_layers"));

    matchFilamentsBeyondRow = QJsonArray();
    matchValuesBeyondRow = QJsonArray();
    if (json.contains("match_filament_set")) {
        if (colorPopWeight >= 0.9 || colorPopWeight <= 0.15)
            SetLumWeights(50);
        const RowEntries matchRow = splitForRow(json, "match_filament_set", "match_slider_values",
                                                tr("Color Match filaments"), tr("Color Match slider values"), loadNotes);
        matchFilamentsBeyondRow = matchRow.filamentsBeyond;
        matchValuesBeyondRow = matchRow.valuesBeyond;
        matchFilamentSet = readFilaments(matchRow.filaments, loadNotes, refused);
        if (filamentLibrary)
            filamentLibrary->addProjectFilaments(QStringLiteral("*Color Match"),
                                                 withoutRefused(matchFilamentSet, refused));
        matchSliderValues = readIntArray(matchRow.values);
        updateSet(sliderSet(QStringLiteral("match")), matchSliderValues, matchFilamentSet, true);
        if (json.contains("disabled_match_layers"))
            disabled_match_layers = readMaskSet(json.value("disabled_match_layers"));
    } else {
        updateSet(sliderSet(QStringLiteral("match")), colorSliderValues, readColorFilaments, false);
    }

    for (const JsonStateEntry& entry : jsonStates) {
        if (!isPlausibleStatePointer(entry.state)) {
            qWarning() << "Skipping invalid plugin state pointer in fromJson";
            continue;
        }
        const QJsonValue block = json.value(entry.state->jsonBlockName());
        if (block.isObject()) {
            QString error;
            if (!entry.state->fromJson(block.toObject(), &error))
                qWarning().noquote() << "Error loading State Json: " + error;
        } else {
            entry.state->restoreDefaults();
        }
    }

    spotFixes = spotFixesOf(json, &nextSpotFixId);

    // The tables were built before the masks were read; build them again so
    // that a loaded project's masked layers take effect at once.
    rebuildHeightTables();

    markSaved();

    blockSignals(wasBlocked);
    geometryDirty = true;
    luminanceDirty = true;
    restartRedraw();
}
