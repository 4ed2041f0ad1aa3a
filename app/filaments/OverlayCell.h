#pragma once

#include "filaments/FilamentDef.h"

#include <QPointF>
#include <QRectF>

// One swatch of the closest-filament overlay: a grid position's face
// filament, or one filament of an unfolded stack.
struct OverlayCell
{
    FilamentDefPtr filament;
    QRectF rect;       // always 28 x 28, in widget coordinates
    QPointF pos;       // top-left corner of rect
    bool valid = false;
    int row = -1;      // grid row; 0 is the top row
    int col = -1;      // grid column; 0 is the leftmost
    int stackIndex = 0;
    int count = 1;     // filaments at the grid position
    bool inStack = false;
};
