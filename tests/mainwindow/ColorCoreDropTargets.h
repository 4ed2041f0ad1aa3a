#pragma once

// The colour core's drop targets as a person meets them: the first slider
// handle or layer box that a drop at its centre reaches (not covered by
// another widget), with that point in the window's coordinates.

#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/SliderControl.h"

#include <QPoint>
#include <QWidget>

#include <vector>

// `reached` answers which widget a drop at a window point lands on.
template <typename Widget, typename Reached>
Widget *firstReachedByDrop(const QWidget *window, const std::vector<Widget *> &candidates, Reached reached,
                           QPoint *at)
{
    for (Widget *candidate : candidates) {
        if (!candidate || !candidate->isVisible())
            continue;
        const QPoint centre = candidate->mapTo(window, candidate->rect().center());
        if (reached(centre) == candidate) {
            *at = centre;
            return candidate;
        }
    }
    return nullptr;
}

// The handles of sliders that hold a filament, in order.
inline std::vector<SliderControl *> filledSliderHandles(const ColorCoreControl *core)
{
    std::vector<SliderControl *> handles;
    for (SliderControl *handle : core->handlesInOrder())
        if (handle && handle->slider())
            handles.push_back(handle);
    return handles;
}

inline std::vector<LayerBox *> layerBoxes(const ColorCoreControl *core)
{
    std::vector<LayerBox *> boxes;
    for (int i = 0; i < core->boxCount(); ++i)
        boxes.push_back(core->box(i));
    return boxes;
}
