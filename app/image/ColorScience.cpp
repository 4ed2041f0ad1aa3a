/*
 * Converts sRGB channels to CIELAB and measures the distance between two Lab colours by CIEDE2000.
 * A channel is cut to one of 256 table entries for its linear-light value, then goes through XYZ
 * to Lab. The table is the one piece of shared state: it is built on first use and only read
 * afterwards, so no set-up call has to come first.
 */
#include "image/ColorScience.h"

#include <QColor>

#include <cmath>
#include <numbers>

namespace {

constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;
constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double k25Pow7 = 6103515625.0; // 25^7

// Table position of a channel: truncation of v * 255, kept inside the table
// so that an out-of-range or NaN channel never reads past it.
inline int tableIndex(double channel)
{
    const double scaled = channel * 255.0;
    // Written as a negated comparison so that NaN, which fails every comparison, lands here too
    // instead of reaching the cast.
    if (!(scaled >= 0.0))
        return 0;
    if (scaled >= 255.0)
        return 255;
    return static_cast<int>(scaled);
}

inline double labF(double t)
{
    // The straight segment takes over near black, where t = 0 gives 0.137931 and 116 * 0.137931 -
    // 16 brings L back to 0 within rounding.
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.137931;
}

inline double pow7(double x)
{
    const double x2 = x * x;
    const double x3 = x2 * x;
    return x3 * x3 * x;
}

} // namespace

SrgbLinearTable computeSrgbLinearTable()
{
    SrgbLinearTable table{};
    for (int i = 0; i < 256; ++i) {
        const double v = i / 255.0;
        table[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return table;
}

const SrgbLinearTable& srgbLinearTable()
{
    static const SrgbLinearTable table = computeSrgbLinearTable();
    return table;
}

void fillSrgbLinearTable()
{
    (void)srgbLinearTable();
}

Lab rgbToLab(double red, double green, double blue)
{
    const SrgbLinearTable& table = srgbLinearTable();
    const double r = table[tableIndex(red)];
    const double g = table[tableIndex(green)];
    const double b = table[tableIndex(blue)];

    const double X = 0.4124 * r + 0.3576 * g + 0.1805 * b;
    const double Y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double Z = 0.0193 * r + 0.1192 * g + 0.9505 * b;

    // The sums above run from 0 to about 1, so they are scaled by 100 to match the white point.
    // White gives ratios near 1, hence L = 100 with a and b near 0.
    const double fx = labF(100.0 * X / kWhiteX);
    const double fy = labF(100.0 * Y / kWhiteY);
    const double fz = labF(100.0 * Z / kWhiteZ);

    return Lab{116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

Lab colorToLab(const QColor& color)
{
    return rgbToLab(static_cast<double>(color.redF()), static_cast<double>(color.greenF()),
                    static_cast<double>(color.blueF()));
}

double deltaE2000(const Lab& first, const Lab& second)
{
    const double L1 = first.L, a1 = first.a, b1 = first.b;
    const double L2 = second.L, a2 = second.a, b2 = second.b;

    const double C1 = std::sqrt(a1 * a1 + b1 * b1);
    const double C2 = std::sqrt(a2 * a2 + b2 * b2);
    const double Cbar7 = pow7((C1 + C2) * 0.5);
    // G falls from 0.5 for greys to almost 0 for strong chroma, so a is stretched by up to half
    // near the neutral axis.
    const double G = 0.5 * (1.0 - std::sqrt(Cbar7 / (Cbar7 + k25Pow7)));

    const double a1p = (1.0 + G) * a1;
    const double a2p = (1.0 + G) * a2;
    const double C1p = std::sqrt(a1p * a1p + b1 * b1);
    const double C2p = std::sqrt(a2p * a2p + b2 * b2);

    auto hue = [](double b, double ap) {
        if (ap == 0.0 && b == 0.0)
            return 0.0;
        double h = std::atan2(b, ap);
        if (h < 0.0)
            h += 2.0 * std::numbers::pi;
        return h;
    };
    const double h1p = hue(b1, a1p);
    const double h2p = hue(b2, a2p);

    const double dLp = L2 - L1;
    const double dCp = C2p - C1p;
    double dhp = 0.0;
    // Goes the short way round the hue circle: 350 to 10 degrees is first -340, then 20. If either
    // colour is grey its hue means nothing and the difference stays 0.
    if (C1p * C2p != 0.0) {
        dhp = h2p - h1p;
        if (dhp > std::numbers::pi)
            dhp -= 2.0 * std::numbers::pi;
        else if (dhp < -std::numbers::pi)
            dhp += 2.0 * std::numbers::pi;
    }
    const double dHp = 2.0 * std::sqrt(C1p * C2p) * std::sin(dhp * 0.5);

    const double Lbarp = (L1 + L2) * 0.5;
    const double Cbarp = (C1p + C2p) * 0.5;
    // The plain sum is kept when one colour is grey: its hue is 0, so the sum is the other's hue.
    // Otherwise the mean lies on the shorter arc: 350 and 20 degrees sum to 370 and give 5, not
    // 185.
    double Hbarp = h1p + h2p;
    if (C1p * C2p != 0.0) {
        if (std::fabs(h1p - h2p) <= std::numbers::pi)
            Hbarp = (h1p + h2p) * 0.5;
        else if (h1p + h2p < 2.0 * std::numbers::pi)
            Hbarp = (h1p + h2p + 2.0 * std::numbers::pi) * 0.5;
        else
            Hbarp = (h1p + h2p - 2.0 * std::numbers::pi) * 0.5;
    }

    const double T = 1.0 - 0.17 * std::cos(Hbarp - 30.0 * kDegToRad) + 0.24 * std::cos(2.0 * Hbarp)
                     + 0.32 * std::cos(3.0 * Hbarp + 6.0 * kDegToRad)
                     - 0.20 * std::cos(4.0 * Hbarp - 63.0 * kDegToRad);

    const double lDev2 = (Lbarp - 50.0) * (Lbarp - 50.0);
    const double SL = 1.0 + 0.015 * lDev2 / std::sqrt(20.0 + lDev2);
    const double SC = 1.0 + 0.045 * Cbarp;
    const double SH = 1.0 + 0.015 * Cbarp * T;

    const double hDeg = Hbarp / kDegToRad;
    const double dTheta = 30.0 * kDegToRad * std::exp(-((hDeg - 275.0) / 25.0) * ((hDeg - 275.0) / 25.0));
    const double Cbarp7 = pow7(Cbarp);
    const double RC = 2.0 * std::sqrt(Cbarp7 / (Cbarp7 + k25Pow7));
    const double RT = -std::sin(2.0 * dTheta) * RC;

    const double tL = dLp / SL;
    const double tC = dCp / SC;
    const double tH = dHp / SH;
    // The size of RT stays below 2 * sin(60 degrees), about 1.73, so the cross term cannot
    // outweigh the squares and make the root's argument negative.
    return std::sqrt(tL * tL + tC * tC + tH * tH + RT * tC * tH);
}

double Lab::deltaE2000(const Lab& other) const
{
    return ::deltaE2000(*this, other);
}
