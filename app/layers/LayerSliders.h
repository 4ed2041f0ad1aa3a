#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>
#include <tuple>
#include <vector>

#include "layers/LayerSlider.h"

class ProjectState;

// A row of layer sliders, one per filament of the printed stack. The queries
// walk the sliders in stack order; "active only" applies when the flag
// argument is false.
class LayerSliders : public QWidget
{
    Q_OBJECT
public:
    explicit LayerSliders(std::shared_ptr<ProjectState> project, QWidget* parent = nullptr);

    // Appends a new slider at the top of the stack.
    QPointer<LayerSlider> createSlider(int value = 0, bool enabled = true);
    const std::vector<QPointer<LayerSlider>>& sortedSliders() const { return m_sliders; }

    std::vector<int> sliderValues(bool includeAll) const;
    std::vector<FilamentDefPtr> activeSliders(bool includeAll) const;
    std::vector<std::tuple<QPointer<LayerSlider>, int>> sliderEntries(bool includeAll) const;
    int firstValueAboveBase(bool search) const;
    int maxActiveValue() const;
    bool hasSliders() const { return !m_sliders.empty(); }

public slots:
    void UpdateSliderRange();
    void UpdateLayerHeights(float layer, float base);
    void applyValues(std::vector<int> values);
    void LoadFilamentSet(std::vector<FilamentDefPtr> filaments, bool undo);

private:
    int layerCount() const;
    float heightOfLayer(int layerIndex) const;

    std::shared_ptr<ProjectState> m_project;
    std::vector<QPointer<LayerSlider>> m_sliders;
};
