#pragma once

#include "layers/Masks.h"

#include <QList>
#include <QWidget>

#include <map>

// The colour core column: one box per printed layer with its mask word.
// For now it carries the layer-mask state and its signals, which the undo
// coordinator and the project model work with; the boxes, handles and
// painting live on top of this.
class LayerSliders;
class ProjectState;

class ColorCoreControl : public QWidget
{
    Q_OBJECT
public:
    explicit ColorCoreControl(QWidget *parent = nullptr);
    // A core named for its slider panel, as the main window builds its two.
    ColorCoreControl(const QString &name, ProjectState *state, LayerSliders *sliders, QWidget *parent);

    // Number of layer boxes; masks address layers 1..layerCount().
    int layerCount() const { return int(m_LayerMask.size()); }
    void setLayerCount(int count);

    // One mask word per layer box, bit positions by Masks::LayerMaskBits.
    QList<int> maskWords() const { return m_LayerMask; }
    bool isMasked(int index, Masks::LayerMaskBits bit) const;

    void DisableLayer(int index, bool disabled);
    void ToggleLayerTransparent(int index, bool transparent);
    void ToggleBaseLayer(int index, bool baseThickness);
    // Undo and redo entry: the setter of bit for box index (0 is refused).
    void applyLayerMaskBit(int index, Masks::LayerMaskBits bit, bool masked);
    // Replaces one property on every box with the map (layer number -> masked).
    void setMaskedLayers(std::map<int, bool> mask, Masks::LayerMaskBits bit);
    // Clears the disabled property on every box.
    void enableAllLayers();

signals:
    void LayerMask(int layer, Masks::LayerMaskBits bit, bool masked);
    void FullLayerMask(std::map<int, bool> mask, Masks::LayerMaskBits bit);

private:
    bool setBit(int index, Masks::LayerMaskBits bit, bool on);

    QList<int> m_LayerMask;
};
