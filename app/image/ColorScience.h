#pragma once

#include <array>

class QColor;

// CIELAB under the D65 white point: L* in 0..100, then a* and b*.
struct Lab
{
    double L = 0.0;
    double a = 0.0;
    double b = 0.0;

    // CIEDE2000 difference to another colour (kL = kC = kH = 1); symmetric.
    double deltaE2000(const Lab& other) const;
};

using SrgbLinearTable = std::array<double, 256>;

// Linear-light value of each 8-bit sRGB code (IEC 61966-2-1 transfer
// function). Filled on first use, so callers running during static
// initialisation (the default filament) already see a complete table.
const SrgbLinearTable& srgbLinearTable();

// Fills the process-wide table; called among the start-up tables. Calling it
// again does nothing.
void fillSrgbLinearTable();

// The table's entries computed afresh (what the process-wide table holds).
SrgbLinearTable computeSrgbLinearTable();

// sRGB channels in 0..1 to CIELAB (D65). Channels outside 0..1 (and NaN) are
// read as the nearest end of the table.
Lab rgbToLab(double red, double green, double blue);

// As rgbToLab, from the colour's single-precision components.
Lab colorToLab(const QColor& color);

double deltaE2000(const Lab& first, const Lab& second);
