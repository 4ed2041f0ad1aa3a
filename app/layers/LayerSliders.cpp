#include "layers/LayerSliders.h"

#include "project/ProjectState.h"

#include <algorithm>

LayerSliders::LayerSliders(std::shared_ptr<ProjectState> project, QWidget* parent)
    : QWidget(parent)
    , m_project(std::move(project))
{
}

QPointer<LayerSlider> LayerSliders::createSlider(int value, bool enabled)
{
    auto* slider = new LayerSlider(m_project, this);
    slider->colorSlider->setMaximum(std::max(layerCount(), value));
    slider->colorSlider->setValue(value);
    slider->layerButton->setChecked(enabled);
    m_sliders.emplace_back(slider);
    return slider;
}

std::vector<int> LayerSliders::sliderValues(bool includeAll) const
{
    std::vector<int> values;
    for (const auto& slider : m_sliders) {
        if (!slider)
            continue;
        if (includeAll || slider->isActive())
            values.push_back(slider->effectiveValue());
    }
    return values;
}

std::vector<FilamentDefPtr> LayerSliders::activeSliders(bool includeAll) const
{
    std::vector<FilamentDefPtr> filaments;
    for (const auto& slider : m_sliders) {
        if (slider && (includeAll || slider->isActive()))
            filaments.push_back(slider->filament());
    }
    if (m_project && m_project->reverse_litho)
        std::reverse(filaments.begin(), filaments.end());
    return filaments;
}

std::vector<std::tuple<QPointer<LayerSlider>, int>> LayerSliders::sliderEntries(bool includeAll) const
{
    std::vector<std::tuple<QPointer<LayerSlider>, int>> entries;
    for (const auto& slider : m_sliders) {
        if (slider && (includeAll || slider->isActive()))
            entries.emplace_back(slider, slider->effectiveValue());
    }
    return entries;
}

int LayerSliders::firstValueAboveBase(bool search) const
{
    std::vector<int> values;
    for (const auto& slider : m_sliders) {
        if (slider)
            values.push_back(slider->effectiveValue());
    }
    if (values.empty())
        return 0;
    if (!search)
        return values.front();
    const float minDepth = m_project ? m_project->min_depth : 0.0f;
    for (int value : values) {
        if (heightOfLayer(value) >= minDepth)
            return value;
    }
    return values.back();
}

int LayerSliders::maxActiveValue() const
{
    int result = 0;
    for (const auto& slider : m_sliders) {
        if (!slider || !slider->isActive())
            break;
        result = std::max(result, slider->value());
    }
    return result;
}

void LayerSliders::UpdateSliderRange()
{
    const int maximum = layerCount();
    for (const auto& slider : m_sliders) {
        if (slider)
            slider->colorSlider->setMaximum(maximum);
    }
}

void LayerSliders::UpdateLayerHeights(float, float)
{
    UpdateSliderRange();
}

void LayerSliders::applyValues(std::vector<int> values)
{
    size_t next = 0;
    for (const auto& slider : m_sliders) {
        if (!slider || next >= values.size())
            continue;
        slider->colorSlider->setValue(values[next++]);
    }
}

void LayerSliders::LoadFilamentSet(std::vector<FilamentDefPtr> filaments, bool)
{
    for (size_t i = 0; i < m_sliders.size() && i < filaments.size(); ++i) {
        if (m_sliders[i])
            m_sliders[i]->colorSlider->filament = filaments[i];
    }
}

int LayerSliders::layerCount() const
{
    return m_project ? m_project->layerCount(true) : 1;
}

// Height in millimetres of the top of a printed layer index.
float LayerSliders::heightOfLayer(int layerIndex) const
{
    if (!m_project)
        return 0.0f;
    return m_project->base_layer_height + layerIndex * m_project->layer_height;
}
