#pragma once

// The shared host project as the Inkwell tests use it: a colour change every
// 5 levels, the top rows at level 30.
#include "../PluginHostProject.h"

inline float heightOfLevel(int level)
{
    return 0.24f + 0.12f * float(level - 1);
}

// A project of 40 x 30 pixels on 8 x 6 mm at 0.5 mm detail, 0.12 mm layers
// on a 0.24 mm first layer, colour changes every 5 levels. With a photograph,
// the heights come from its luminance as the program computes them;
// otherwise the top rows reach level 30 and the others `lowLevel`.
struct Project : PluginHostProject
{
    // `sliderLevels` places the colour changes elsewhere (the top stays 30).
    Project(const QList<QPair<QString, QColor>>& stack, int lowLevel, const QImage& photograph = {},
            const QList<int>& sliderLevels = {})
        : PluginHostProject(stack, 5, 30, lowLevel, 0.12f, 0.24f, 0.24f, sliderLevels, photograph,
                            sliderLevels.isEmpty() ? 5 * int(stack.size()) : 30)
    {
    }
};
