#pragma once

#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QUuid>
#include <QWidget>

#include <memory>

#include "filaments/FilamentDef.h"

class ProjectState;
class LayerSliders;

// The vertical slider of one filament: its value is the layer index at which
// the stack leaves this slider's filament.
class ColorSlider : public QSlider
{
    Q_OBJECT
public:
    explicit ColorSlider(QWidget* parent = nullptr);

    FilamentDefPtr filament; // the filament this slider places on the stack
};

// One slider of a slider row. It is enabled while its layer button is checked;
// its value is the value of its colour slider.
class LayerSlider : public QWidget
{
    Q_OBJECT
public:
    LayerSlider(std::shared_ptr<ProjectState> project, QWidget* parent = nullptr);

    bool isLayerEnabled() const { return layerButton->isChecked(); }
    int value() const { return colorSlider->value(); }
    // The value when enabled, else 0.
    int effectiveValue() const { return isLayerEnabled() ? value() : 0; }
    // Enabled with a value other than 0.
    bool isActive() const { return effectiveValue() != 0; }
    FilamentDefPtr filament() const { return colorSlider->filament; }
    // Gives the slider another filament and announces it.
    void setFilament(FilamentDefPtr filament);

    std::shared_ptr<ProjectState> project;
    ColorSlider* colorSlider = nullptr;
    QPushButton* layerButton = nullptr;
    LayerSliders* sliderRow = nullptr;
    QUuid id;

signals:
    void FilamentChanged(QUuid id, FilamentDefPtr filament);
    void FilamentDropped(FilamentDefPtr filament);
};
