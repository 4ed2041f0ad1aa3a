// The slider row's value side: the layer-height table, slider maxima and
// re-mapping, value lists and queries, and the colour prediction.
#include "layers/LayerSliders.h"

#include "image/LayerBlend.h"
#include "layers/SliderUndoCommands.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/UndoTrace.h"
#include "project/undo/WidgetUndoCommands.h"
#include "startup/DefaultSliderFilament.h"

#include <QApplication>
#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>

using UndoClasses::undoTrace;

// Callers check `project` first. With a border in use the stack reaches the higher of border and
// relief: a border of 3 mm and a depth of 2 mm give 3.
double LayerSliders::topHeight() const
{
    if (project->borderless || project->border_width == 0.0f)
        return project->max_depth;
    return std::fmax(project->border_height, project->max_depth);
}

// Entry 0 is 0, entry 1 the base height, and each later entry one layer more while it stays below
// topHeight(). Base 0.25, layer 0.125 and top 0.75 give 0, 0.25, 0.375, 0.5, 0.625: 0.75 itself is
// not entered, so the highest slider value is 4.
void LayerSliders::rebuildLayerHeights()
{
    // A step of 0 would keep the loop below running for ever, and a tiny one would swell the
    // table. On this return the old table stays in place.
    if (!project || double(project->layer_height) < 0.008)
        return;
    const float layer = project->layer_height;
    const double top = topHeight();
    layerHeights.clear();
    layerHeights.push_back(0.0f);
    float height = project->base_layer_height;
    layerHeights.push_back(height);
    while (true) {
        const float next = height + layer;
        if (!(top > double(next)))
            break;
        height = next;
        layerHeights.push_back(height);
    }
}

// Returns the table entry plus one layer, except for layer 0: with heights 0, 0.25, 0.375, 0.5,
// 0.625 and layers of 0.125, value 4 gives 0.75 and value 0 gives 0. Values outside the table take
// its nearest end.
float LayerSliders::heightAtLayer(int layer)
{
    if (layerHeights.empty())
        rebuildLayerHeights();
    if (layerHeights.empty() || !project)
        return 0.0f; // no table: a layer height below the smallest ever used
    const int last = int(layerHeights.size()) - 1;
    const float layerHeight = project->layer_height;
    const float height = layerHeights[std::clamp(layer, 0, last)] + (layer != 0 ? layerHeight : 0.0f);
    // The cap matters when the base layer alone is higher than the top, since that entry is made
    // without a check.
    return float(std::min(double(layerHeight) + topHeight(), double(height)));
}

// Keeps the sliders at about the same millimetres when the layers change. The arguments serve for
// the conversion, but the table is rebuilt from `project`, so the caller must have stored the same
// values there before.
void LayerSliders::UpdateLayerHeights(float newLayerHeight, float newBaseHeight)
{
    if (double(newLayerHeight) == lastLayerHeight && double(newBaseHeight) == lastBaseHeight)
        return;
    auto* undo = UndoClasses::UndoCoordinator::instance();
    const bool moreLayers = double(newLayerHeight) < lastLayerHeight;
    undoTrace(QStringLiteral(">>> UpdateLayerHeights  %1 -> %2  moreLayers=%3  isActiveUndo=%4  sliders=%5")
                  .arg(lastLayerHeight, 0, 'f', 4)
                  .arg(double(newLayerHeight), 0, 'f', 4)
                  .arg(moreLayers ? 1 : 0)
                  .arg(undo->isBusy() ? 1 : 0)
                  .arg(sliders.size()));
    const double oldLayerHeight = lastLayerHeight;
    lastLayerHeight = newLayerHeight;
    lastBaseHeight = newBaseHeight;

    // Read before the rebuild, because these heights have to come from the old table.
    const std::vector<float> oldHeights = allSliderHeights(true);
    for (size_t i = 0; i < sliders.size() && i < oldHeights.size(); ++i) {
        if (sliders[i])
            undoTrace(QStringLiteral("  slider[%1] mm=%2  val=%3  max=%4")
                          .arg(i)
                          .arg(double(oldHeights[i]))
                          .arg(sliders[i]->value())
                          .arg(sliders[i]->colorSlider->maximum()));
    }
    rebuildLayerHeights();

    // While the coordinator is busy the sliders are left alone: no macro and no new values, just
    // the new table and the announcement at the end.
    if (!undo->isBusy()) {
        undo->StartMacro(QStringLiteral("Update Layer Heights %1 -> %2")
                             .arg(oldLayerHeight, 3, 'f', 2)
                             .arg(double(newLayerHeight), 3, 'f', 2));
        const int newMax = int(layerHeights.size()) - 1;
        undoTrace(QStringLiteral("  newMaxLayers=%1  moreLayers=%2").arg(newMax).arg(moreLayers ? 1 : 0));
        // Finer layers mean higher numbers, so the maximum rises before the values are set.
        // Otherwise it changes after them, so that a lower limit meets sliders already moved to
        // their new values.
        if (moreLayers) {
            undoTrace(QStringLiteral("  >> changeSliderMax (moreLayers, before values)"));
            changeSliderMax(newMax, true);
        }
        std::vector<int> values;
        values.reserve(oldHeights.size());
        for (float height : oldHeights) {
            // For example, 0.5 mm with base 0.25 and layers of 0.125 is 0.25 above the base, which
            // makes 2 layers, plus 1 for the base layer: 3, the entry that holds 0.5. A height at
            // or below the new base gives 0.
            const float above = fmaxf(0.0f, height - newBaseHeight);
            values.push_back(above == 0.0f ? 0 : int(roundf(above / newLayerHeight)) + 1);
        }
        QStringList texts;
        for (int value : values)
            texts << QString::number(value);
        undoTrace(QStringLiteral("  >> SetUnsortedSliderValues  newValues=[%1]").arg(texts.join(QLatin1Char(','))));
        SetUnsortedSliderValues(values, true, true);
        if (!moreLayers) {
            undoTrace(QStringLiteral("  >> changeSliderMax (!moreLayers, after values)"));
            changeSliderMax(newMax, true);
        }
        undo->EndMacro();
    }
    SignalUpdate();
}

// The sliders' signals are blocked for the change, so the height label is refreshed by hand and
// the caller must announce the result, as UpdateLayerHeights() does with SignalUpdate().
void LayerSliders::changeSliderMax(int newMax, bool undo)
{
    undoTrace(QStringLiteral("changeSliderMax  newMax=%1  undo=%2  numSliders=%3")
                  .arg(newMax)
                  .arg(undo ? 1 : 0)
                  .arg(sliders.size()));
    auto* coordinator = UndoClasses::UndoCoordinator::instance();
    for (size_t i = 0; i < sliders.size(); ++i) {
        LayerSlider* slider = sliders[i];
        if (!slider || slider->colorSlider->maximum() == newMax)
            continue;
        ColorSlider* colour = slider->colorSlider;
        const int oldMax = colour->maximum();
        if (undo)
            coordinator->AddToUndo(std::make_shared<UndoClasses::SliderMaxUndo>(
                colour, newMax, oldMax, tr("Layer Count")));
        const QSignalBlocker blocker(colour);
        colour->setMaximum(newMax);
        // The coordinator's record must follow, or the next captured move
        // of this slider would start from a stale value or maximum.
        coordinator->syncWidget(colour);
        slider->heightLabel->setText(QString::number(double(heightAtLayer(colour->value())), 'f', 2));
        undoTrace(QStringLiteral("  slider[%1]=%2  max %3->%4  val=%5")
                      .arg(i)
                      .arg(QString::number(reinterpret_cast<quintptr>(colour), 16))
                      .arg(oldMax)
                      .arg(newMax)
                      .arg(colour->value()));
    }
}

// The new maximum is the table's last index: 5 heights give 4. While the coordinator is busy just
// the table is renewed. A call from another thread is warned about but still carried out.
void LayerSliders::UpdateSliderRange()
{
    if (QThread::currentThread() != qApp->thread())
        qWarning() << "Updating Slider Range outside of UI Thread";
    rebuildLayerHeights();
    if (!UndoClasses::UndoCoordinator::instance()->isBusy() && !layerHeights.empty()) {
        setSliderMaximum(int(layerHeights.size()) - 1);
        SignalUpdate();
    }
}

void LayerSliders::setSliderMaximum(int newMax)
{
    if (sliders.empty() || !sliders.front() || sliders.front()->colorSlider->maximum() == newMax)
        return;
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Change number of Layers Count %1 -> %2")
                         .arg(sliders.front()->colorSlider->maximum())
                         .arg(newMax));
    qDebug() << "Setting Slider MaxLayers to " << newMax;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (!slider)
            continue;
        // Read before the change, for the test below: when the maximum goes from 10 to 14, a
        // slider at 10 moves to 14 and one at 9 stays.
        const int oldMax = slider->colorSlider->maximum();
        slider->colorSlider->setMaximum(newMax);
        // A slider at the top stays at the top.
        if (slider->effectiveValue() == oldMax)
            slider->setValue(newMax);
        slider->heightLabel->setText(QString::number(double(heightAtLayer(slider->value())), 'f', 2));
    }
    undo->EndMacro();
}

// Values go to the sliders in list order, not sorted order. With disabled ones included, {3, 7, 0,
// 9} on two sliders sets 3 and 7, makes no slider for 0 and a new one for 9; {3} on two sliders
// sets the second to 0 if it is enabled.
void LayerSliders::SetUnsortedSliderValues(std::vector<int> values, bool includeDisabled, bool undo)
{
    size_t next = 0;
    size_t index = 0;
    for (; index < sliders.size() && index < values.size(); ++index) {
        LayerSlider* slider = sliders[index];
        if (!slider || (!includeDisabled && !slider->isLayerEnabled()))
            continue;
        SilentSliderUpdate(slider, values[next++], undo);
    }
    // Values beyond the existing sliders make new ones, up to the most a row
    // is given from outside.
    beginCreation();
    for (; next < values.size() && int(sliders.size()) < MaximumSliders; ++next) {
        if (values[next] <= 0)
            continue;
        QPointer<LayerSlider> created = createSlider(0, nullptr, nullptr);
        SilentSliderUpdate(created, values[next], undo);
    }
    endCreation();
    for (size_t j = values.size(); j < sliders.size(); ++j) {
        if (sliders[j] && sliders[j]->isLayerEnabled())
            SilentSliderUpdate(sliders[j], 0, undo);
    }
    sortSliders();
}

// Moves a slider with its own signals blocked, then sends one SliderValueChanged in their place.
// The button text and height label are set here because the blocked signals cannot bring them up
// to date.
void LayerSliders::SilentSliderUpdate(QPointer<LayerSlider> slider, int value, bool undo)
{
    if (!slider)
        return;
    ColorSlider* colour = slider->colorSlider;
    {
        const QSignalBlocker blockSlider(slider.data());
        const QSignalBlocker blockColour(colour);
        undoTrace(QStringLiteral("SilentSliderUpdate  slider=%1  val %2->%3  max=%4  undo=%5")
                      .arg(QString::number(reinterpret_cast<quintptr>(colour), 16))
                      .arg(colour->value())
                      .arg(value)
                      .arg(colour->maximum())
                      .arg(undo ? 1 : 0));
        if (undo)
            UndoClasses::UndoCoordinator::instance()->AddToUndo(
                std::make_shared<UndoClasses::SliderUndo>(colour, value, colour->value(), tr("Slider Update")));
        colour->setValue(value);
        UndoClasses::UndoCoordinator::instance()->syncWidget(colour);
        slider->layerButton->setText(LayerSlider::layerText(colour->value()));
        slider->setHeightLabel(heightAtLayer(slider->effectiveValue()));
    }
    // Sent after the block above ends, as the blocker on the slider would swallow it. A negative
    // value is reported as 0.
    emit slider->SliderValueChanged(slider->id, std::max(value, 0));
}

void LayerSliders::applyValues(std::vector<int> values)
{
    SetUnsortedSliderValues(std::move(values), false, false);
}

// Can put back what sliderValueMap() returned. Signals stay blocked in the loop, so the row is
// sorted and announced once, after the last slider, and not in a half-restored state. Sliders
// deleted meanwhile are passed over.
void LayerSliders::applySliderValueMap(std::map<QPointer<LayerSlider>, int> values)
{
    for (const auto& [slider, value] : values) {
        if (!slider)
            continue;
        const QSignalBlocker blockSlider(slider.data());
        const QSignalBlocker blockColour(slider->colorSlider);
        slider->setValue(value);
        slider->heightLabel->setText(QString::number(double(heightAtLayer(value)), 'f', 2));
    }
    sortSliders();
    SignalUpdate();
}

// The first existing slider goes to 0 and the others each to their own maximum; a deleted entry
// does not use up the first place.
void LayerSliders::resetSliderPositions()
{
    bool first = true;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (!slider)
            continue;
        slider->resetToLayer(first ? 0 : slider->colorSlider->maximum());
        first = false;
    }
}

// ---------------------------------------------------------------------------
// Queries

std::vector<FilamentDefPtr> LayerSliders::activeFilaments(bool includeAll) const
{
    std::vector<FilamentDefPtr> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && (includeAll || slider->isActive()))
            result.push_back(slider->filament());
    }
    // Just the filaments turn round here; the ids, heights and entries sent along in ValueUpdate
    // keep the sorted order.
    if (project && project->reverse_litho)
        std::reverse(result.begin(), result.end());
    return result;
}

std::vector<std::tuple<FilamentDefPtr, bool, bool>> LayerSliders::sliderFilamentStates() const
{
    std::vector<std::tuple<FilamentDefPtr, bool, bool>> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider)
            result.emplace_back(slider->filament(), slider->isLayerEnabled(), slider->value() == 0);
    }
    return result;
}

// With `search`, walks up the sorted values to the first whose height reaches min_depth. With
// heights 0, 0.25, 0.375, 0.5 and min_depth 0.3, sliders at 1, 2 and 3 give 2. If none reaches it,
// the last slider's value is taken; without `search`, the first one's.
int LayerSliders::firstValueAboveBase(bool search) const
{
    if (sortedSliders.empty() || layerHeights.empty())
        return 0;
    if (!search)
        return sortedSliders.front() ? sortedSliders.front()->effectiveValue() : 0;
    const int count = int(layerHeights.size());
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (!slider)
            continue;
        const int value = slider->effectiveValue();
        // The count test comes first, so that a value beyond the table is returned and not used as
        // an index.
        if (value >= count || double(layerHeights[value]) >= double(project->min_depth))
            return value;
    }
    return sortedSliders.back() ? sortedSliders.back()->effectiveValue() : 0;
}

// Stops at the first inactive or deleted slider, so the result holds while sortedSliders keeps the
// active sliders ahead of the inactive ones.
int LayerSliders::maxActiveValue() const
{
    int result = 0;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (!slider || !slider->isActive())
            break;
        result = std::max(result, slider->value());
    }
    return result;
}

std::vector<int> LayerSliders::sliderValues(bool includeAll) const
{
    std::vector<int> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && (includeAll || slider->isActive()))
            result.push_back(slider->effectiveValue());
    }
    return result;
}

// Uses the same filter as sliderIds() and sliderEntries(), so the results match by index. Without
// a table this one is empty, whatever the others hold.
std::vector<float> LayerSliders::sliderHeights(bool includeAll) const
{
    std::vector<float> result;
    if (layerHeights.empty())
        return result;
    const int last = int(layerHeights.size()) - 1;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && (includeAll || slider->isActive()))
            result.push_back(layerHeights[std::min(slider->effectiveValue(), last)]);
    }
    return result;
}

std::vector<QUuid> LayerSliders::sliderIds(bool includeAll) const
{
    std::vector<QUuid> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && (includeAll || slider->isActive()))
            result.push_back(slider->id);
    }
    return result;
}

std::map<QPointer<LayerSlider>, int> LayerSliders::sliderValueMap() const
{
    std::map<QPointer<LayerSlider>, int> result;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider)
            result[slider] = slider->effectiveValue();
    }
    return result;
}

std::vector<std::tuple<QPointer<LayerSlider>, int>> LayerSliders::sliderEntries(bool includeAll) const
{
    std::vector<std::tuple<QPointer<LayerSlider>, int>> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (slider && (includeAll || slider->isActive()))
            result.emplace_back(slider, slider->effectiveValue());
    }
    return result;
}

// In list order, as SetUnsortedSliderValues() takes them. With includeAll the raw value() is
// returned, otherwise the effectiveValue() of the active sliders.
std::vector<int> LayerSliders::allSliderValues(bool includeAll) const
{
    std::vector<int> result;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (!slider)
            continue;
        if (includeAll)
            result.push_back(slider->value());
        else if (slider->isActive())
            result.push_back(slider->effectiveValue());
    }
    return result;
}

// Tries to build a missing table first, unlike the const sliderHeights(), which then returns
// nothing.
std::vector<float> LayerSliders::allSliderHeights(bool includeAll)
{
    if (layerHeights.empty())
        rebuildLayerHeights();
    std::vector<float> result;
    if (layerHeights.empty())
        return result;
    const int last = int(layerHeights.size()) - 1;
    for (int value : allSliderValues(includeAll))
        result.push_back(layerHeights[std::clamp(value, 0, last)]);
    return result;
}

// Strictly above: an active slider at 5 is not returned for layer 5, but is for layer 4.
std::vector<QPointer<LayerSlider>> LayerSliders::enabledSlidersAbove(int layer) const
{
    std::vector<QPointer<LayerSlider>> result;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider && slider->isActive() && slider->value() > layer)
            result.push_back(slider);
    }
    return result;
}

std::vector<QPointer<LayerSlider>> LayerSliders::slidersUpTo(int layer) const
{
    std::vector<QPointer<LayerSlider>> result;
    for (const QPointer<LayerSlider>& slider : sortedSliders) {
        if (!slider)
            continue;
        // Ends at the first higher value, which is right as long as sortedSliders is in ascending
        // order. Inactive sliders are not filtered out.
        if (slider->effectiveValue() > layer)
            break;
        result.push_back(slider);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Announcements and colour prediction

void LayerSliders::SignalUpdate()
{
    // Blocked signals skip the colour calculation too, so the blended colours stay as they were
    // until a later call.
    if (signalsBlocked())
        return;
    // Comes first, so that receivers of ValueUpdate find the colours already renewed.
    CalculateColorBlends();
    emit ValueUpdate(sliderIds(false), sliderHeights(false), sliderEntries(false), activeFilaments(false));
    emit GradientChanged();
}

void LayerSliders::sliderUpdated(int)
{
    sortSliders();
    CheckForCollisions();
    SignalUpdate();
}

// Renews project->blendFilaments and hands expandLayerColors() the start of colorBuffer and its
// part at effectsRowOffset. The caller must hold bufferMutex, as CalculateColorBlends() does.
void LayerSliders::collectLayerColors()
{
    // Every active slider takes part, by ascending value (sliders of equal
    // value in list order, as sortSliders() has them); an inactive slider
    // anywhere in the list is passed over, so the result does not depend on
    // the sorted order being up to date.
    std::vector<LayerSlider*> active;
    for (const QPointer<LayerSlider>& slider : sliders) {
        if (slider && slider->isActive())
            active.push_back(slider);
    }
    std::stable_sort(active.begin(), active.end(), [](const LayerSlider* a, const LayerSlider* b) {
        return a->effectiveValue() < b->effectiveValue();
    });
    // A slider always holds a filament; a record cleared from outside counts
    // as the default one.
    const auto filamentOf = [](const LayerSlider* slider) {
        return slider->filament() ? slider->filament() : defaultSliderFilament();
    };
    std::vector<FilamentDefPtr> filaments;
    std::vector<int> values;
    for (const LayerSlider* slider : active) {
        filaments.push_back(filamentOf(slider));
        values.push_back(slider->effectiveValue());
    }
    // No slider placed yet (every slider at 0, as at a first start): the
    // whole stack is printed in the first slider's filament, so the relief
    // and the cores show that filament instead of no colour at all. The
    // first enabled slider counts; with every slider disabled, the first one.
    if (filaments.empty()) {
        LayerSlider* first = nullptr;
        for (const QPointer<LayerSlider>& slider : sliders) {
            // The first existing slider is taken, then replaced once if it is disabled and an
            // enabled one follows: disabled, enabled, enabled gives the second.
            if (slider && (!first || (!first->isLayerEnabled() && slider->isLayerEnabled())))
                first = slider;
        }
        if (first && layerHeights.size() >= 2) {
            filaments.push_back(filamentOf(first));
            values.push_back(int(layerHeights.size()) - 1);
        }
    }
    // Cleared even when nothing follows, so that the caller sees an empty list and stops.
    project->blendFilaments.clear();
    if (!filaments.empty() && colorBuffer) {
        // The stack is cut at the section's end: the layer count has no bound
        // of its own (0.008 mm layers over 16 mm already give 2000).
        expandLayerColors(project->blendFilaments, filaments, values, colorBuffer,
                          colorBuffer + project->effectsRowOffset, int(layerHeights.size()), false, LayersBySection);
    }
}

// Under the lock it lays out the layer colours and computes the front-lit, back-lit and glow rows;
// after it, it picks the row to show and announces it. With no layers it returns before that, and
// shownSection keeps its last value.
void LayerSliders::CalculateColorBlends()
{
    // A built table holds at least 0 and the base height, so fewer than two entries means there is
    // none yet.
    if (!project || !colorBuffer || layerHeights.size() < 2)
        return;
    sortSliders();
    {
        // This block ends before ColorsChanged goes out: one thread must not lock a std::mutex
        // twice, so a directly connected receiver that takes it could hang.
        const std::lock_guard<std::mutex> guard(bufferMutex);
        collectLayerColors();
        const LayerList& layers = project->blendFilaments;
        if (layers.empty())
            return;
        const double layerHeight = project->layer_height;
        const double firstHeight = project->base_layer_height;
        blendLayerColorsFrontLit(layers, colorBuffer + project->frontLitRowOffset, project->lightColor, layerHeight,
                                 firstHeight, LayersBySection);
        blendLayerColors(layers, colorBuffer + project->backLitRowOffset, project->lightColor, project->lightFactor,
                         layerHeight, firstHeight, LayersBySection);
        blendLayerColorsByStrength(layers, colorBuffer + project->glowRowOffset,
                                   colorBuffer + project->effectsRowOffset, layerHeight, firstHeight, LayersBySection);
    }
    int offset = 0;
    // The rows are all computed by now, so the setting just selects one; other values show the row
    // at the start of the buffer.
    switch (project->lighting_visualizer) {
    case 1:
        offset = project->backLitRowOffset;
        break;
    case 0:
        offset = project->frontLitRowOffset;
        break;
    case 3:
        offset = project->glowRowOffset;
        break;
    default:
        offset = 0;
        break;
    }
    shownSection = colorBuffer + offset;
    emit ColorsChanged(int(layerHeights.size()), colorBuffer, offset, LayersBySection);
    project->coloursChanged = true;
}
