// Colour core drops: the footprint of a dragged selection and the placing of
// a dropped selection or core fragment.

#include "layers/ColorCoreControl.h"

// Highlights the layers that a dragged selection would cover, starting at the given layer; data
// without a total_layers entry leaves the current footprint as it was.
void ColorCoreControl::SetDropFootprint(QJsonObject data, int layer)
{
    if (!data.contains(QLatin1String("total_layers")))
        return;
    const int last = int(m_Layers.size()) - 1;
    // The end is held at the last box: with 10 boxes, layer 7 and 5 total layers, min(12, 9) gives
    // {7, 9}.
    m_DropFootprint = {layer, std::min(layer + data.value(QLatin1String("total_layers")).toInt(), last)};
    m_ShowDropFootprint = true;
    update();
}

void ColorCoreControl::ClearDropFootprint(int layer)
{
    // Only the layer the footprint starts at may clear it, so a late call for a box already left
    // does not erase a newer footprint.
    if (layer != m_DropFootprint[0])
        return;
    m_DropFootprint = {0, 0};
    m_ShowDropFootprint = false;
    update();
}

void ColorCoreControl::dropSelectionAt(QJsonObject json, int layer)
{
    // Drop mode 0 replaces what is there; with any other mode the replace flag is false.
    insertSliders(layer, json.value(QLatin1String("total_layers")).toInt(0), json, m_DropMode == 0);
    if (layer == m_DropFootprint[0])
        ClearDropFootprint(layer);
}

SliderPtr ColorCoreControl::sliderAt(QWidget* from, QPoint point)
{
    // Without a source widget the point is taken as being in column coordinates already.
    const QPoint local = from ? mapFromGlobal(from->mapToGlobal(point)) : point;
    purgeHandles();
    for (const auto& [id, h] : m_Handles) {
        if (h && h->geometry().contains(local))
            return h;
    }
    return nullptr;
}
