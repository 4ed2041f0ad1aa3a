#include "image/Luminance.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// 8-bit and 16-bit pixels share every step; only the full-scale value and the
// divisor differ. Tolerance, shifts and the dark threshold stay in raw units.
template <typename Channel>
struct ChannelScale;

template <>
struct ChannelScale<std::uint8_t>
{
    static constexpr int maximum = 255;
    static constexpr double divisor = 256.0;
};

template <>
struct ChannelScale<std::uint16_t>
{
    static constexpr int maximum = 65535;
    static constexpr double divisor = 65536.0;
};

enum PixelByte { B = 0, G = 1, R = 2, A = 3 };

// Weighted mean of (b, g, r) with the settings' weights, ignored channels
// dropping out while channel ignoring is in force. With every weight at 0
// there is nothing to average: the capped result 1 is returned directly
// instead of dividing 0 by 0.
template <typename Channel>
inline double weightedMean(double b, double g, double r, const LuminanceSettings& s)
{
    double rw = s.redWeight;
    double gw = s.greenWeight;
    double bw = s.blueWeight;
    if (s.channelIgnoring) {
        if (s.ignoreRed)
            rw = 0.0;
        if (s.ignoreGreen)
            gw = 0.0;
        if (s.ignoreBlue)
            bw = 0.0;
    }
    const double weightSum = rw + gw + bw;
    if (!(weightSum > 0.0))
        return 1.0;
    const double value = (rw * r + gw * g + bw * b) / (weightSum * ChannelScale<Channel>::divisor);
    return std::min(value, 1.0);
}

template <typename Channel>
inline double weighted(const Channel* p, const LuminanceSettings& s)
{
    return weightedMean<Channel>(p[B], p[G], p[R], s);
}

template <typename Channel>
inline double legacyWeighted(const Channel* p)
{
    const double value = (double(0.3f) * p[B] + double(0.55f) * p[G] + double(0.15f) * p[R])
                         / ChannelScale<Channel>::divisor;
    return std::min(value, 1.0);
}

template <typename Channel>
inline double maxChannel(const Channel* p)
{
    return std::max({p[R], p[G], p[B]}) / ChannelScale<Channel>::divisor;
}

template <typename Channel>
inline double scaledMaxChannel(const Channel* p)
{
    if (p[R] <= 32 && p[G] <= 32 && p[B] <= 32)
        return 0.0;
    const double value = (double(p[R]) + p[G] + p[B]) / ChannelScale<Channel>::divisor * double(0.33333334f);
    return std::clamp(value, 0.0, 1.0);
}

inline int clampChannel(int value, int maximum)
{
    return std::clamp(value, 0, maximum);
}

// One channel's shift: applied to the channel when it stays in range,
// otherwise taken off the two other channels.
inline void applyShift(int& own, int& other1, int& other2, int shift, int maximum)
{
    const int shifted = own + shift;
    if (shifted >= 0 && shifted <= maximum) {
        own = shifted;
    } else {
        other1 = clampChannel(other1 - shift, maximum);
        other2 = clampChannel(other2 - shift, maximum);
    }
}

template <typename Channel>
double colorAware(const Channel* p, const LuminanceSettings& s)
{
    if (p[A] == 0)
        return 0.0;
    constexpr int maximum = ChannelScale<Channel>::maximum;
    int b = s.ignoreBlue ? 0 : p[B];
    int g = s.ignoreGreen ? 0 : p[G];
    int r = s.ignoreRed ? 0 : p[R];

    if (!s.ignoreBlue)
        applyShift(b, g, r, s.blueShift, maximum);
    if (!s.ignoreGreen)
        applyShift(g, b, r, s.greenShift, maximum);
    if (!s.ignoreRed)
        applyShift(r, b, g, s.redShift, maximum);

    int band;
    const int t = s.tolerance;
    const bool grey = t != 0
                      && ((s.ignoreRed && WithinTolerance(g, b, t) == 0)
                          || (s.ignoreGreen && WithinTolerance(r, b, t) == 0)
                          || (s.ignoreBlue && WithinTolerance(g, r, t) == 0)
                          || (WithinTolerance(g, b, t) == 0 && WithinTolerance(r, g, t) == 0));
    if (grey)
        band = 3;
    else if (r > g && r >= b)
        band = 2;
    else if (g > b && g >= r)
        band = 1;
    else
        band = 0;

    static constexpr float scale[4] = {0.333f, 0.333f, 0.333f, 1.0f};
    static constexpr float offsetNormal[4] = {0.0f, 0.668f, 0.334f, 0.0f};
    static constexpr float offsetInverted[4] = {0.668f, 0.334f, 0.0f, 0.0f};

    const double l = weightedMean<Channel>(b, g, r, s);
    const float offset = s.invertedColorPopOrder ? offsetInverted[band] : offsetNormal[band];
    return l * double(scale[band]) + double(offset);
}

// Grey when the colour (R, G, R) has too little chroma for the tolerance:
// HSL lightness L and HSV saturation S of that colour, chroma (1 - |2L - 1|) S.
// The blue place deliberately repeats red, as stored projects were computed so.
template <typename Channel>
inline bool strictGrey(const Channel* p, int tolerance)
{
    constexpr double maximum = ChannelScale<Channel>::maximum;
    const double red = p[R] / maximum;
    const double green = p[G] / maximum;
    const double hi = std::max(red, green);
    const double lo = std::min(red, green);
    const double lightness = (hi + lo) * 0.5;
    const double saturation = hi > 0.0 ? (hi - lo) / hi : 0.0;
    const double unit = ChannelScale<Channel>::maximum == 255 ? 0.00392156862745098 : 1.0 / maximum;
    return tolerance * unit > (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
}

template <typename Channel>
double colorPop(const Channel* p, float x, const LuminanceSettings& s)
{
    if (p[A] == 0)
        return 0.0;
    const float y = x + 0.001f;
    const double l = weighted(p, s);
    bool grey;
    if (s.strictTolerance) {
        grey = strictGrey(p, s.tolerance);
    } else {
        const int t = s.tolerance;
        const bool gb = WithinTolerance(p[G], p[B], t) == 0;
        const bool rg = WithinTolerance(p[R], p[G], t) == 0;
        const bool rb = WithinTolerance(p[R], p[B], t) == 0;
        grey = (gb && rg) || (gb && rb) || (rg && rb);
    }
    const bool lowRange = grey != s.invertedColorPopOrder;
    if (lowRange)
        return double(x) * l;
    return (1.0 - double(y)) * l + double(y);
}

template <typename Channel>
inline double combo(double weightedValue, const Channel* p, float x)
{
    return weightedValue * double(x) + maxChannel(p) * double(1.0f - x);
}

std::mutex settingsMutex;
LuminanceSettings globalSettings;

} // namespace

int WithinTolerance(double a, double b, double tolerance)
{
    const float fa = float(a);
    const float fb = float(b);
    const float ft = float(tolerance);
    if (fa >= fb - ft && fa <= fb + ft)
        return 0;
    return fa < fb ? -1 : 1;
}

// The 8-bit and 16-bit forms below share their templates.
#define TINTARA_LUMINANCE_PAIR(Name, Body)                                                             \
    double Name(const std::uint8_t* p, float factor, const LuminanceSettings& s)                       \
    {                                                                                                  \
        (void)factor;                                                                                  \
        (void)s;                                                                                       \
        return Body;                                                                                   \
    }                                                                                                  \
    double Name(const std::uint16_t* p, float factor, const LuminanceSettings& s)                      \
    {                                                                                                  \
        (void)factor;                                                                                  \
        (void)s;                                                                                       \
        return Body;                                                                                   \
    }

TINTARA_LUMINANCE_PAIR(WeightedLuminance, weighted(p, s))
TINTARA_LUMINANCE_PAIR(LegacyWeightedLuminance, legacyWeighted(p))
TINTARA_LUMINANCE_PAIR(MaxChannelLuminance, maxChannel(p))
TINTARA_LUMINANCE_PAIR(ComboLuminance, combo(weighted(p, s), p, factor))
TINTARA_LUMINANCE_PAIR(LegacyComboLuminance, combo(legacyWeighted(p), p, factor))
TINTARA_LUMINANCE_PAIR(ScaledMaxChannelLuminance, scaledMaxChannel(p))
TINTARA_LUMINANCE_PAIR(ColorAwareLuminance, colorAware(p, s))
TINTARA_LUMINANCE_PAIR(ColorPopLuminance, colorPop(p, factor, s))

#undef TINTARA_LUMINANCE_PAIR

QStringList luminanceMethodNames()
{
    return {QStringLiteral("Standard"),   QStringLiteral("Max Channel"),
            QStringLiteral("Combo"),      QStringLiteral("Scaled Max Channel"),
            QStringLiteral("Color Aware"), QStringLiteral("Color Pop"),
            QStringLiteral("Color Match")};
}

void installLuminanceMethod(LuminanceSettings& s, int method, bool legacy)
{
    s.redWeight = 0.3;
    s.greenWeight = 0.55;
    s.blueWeight = 0.15;
    s.channelIgnoring = false;

    auto install = [&s](LuminanceFunction f8, LuminanceFunction16 f16) {
        s.function8 = f8;
        s.function16 = f16;
    };
    auto setEvenWeights = [&s]() {
        s.redWeight = 0.33;
        s.greenWeight = 0.34;
        s.blueWeight = 0.33;
    };

    switch (method) {
    case MaxChannelLuminanceMethod:
        install(&MaxChannelLuminance, &MaxChannelLuminance);
        break;
    case ComboLuminanceMethod:
        if (legacy)
            install(&LegacyComboLuminance, &LegacyComboLuminance);
        else
            install(&ComboLuminance, &ComboLuminance);
        break;
    case ScaledMaxChannelLuminanceMethod:
        install(&ScaledMaxChannelLuminance, &ScaledMaxChannelLuminance);
        break;
    case ColorAwareLuminanceMethod:
        install(&ColorAwareLuminance, &ColorAwareLuminance);
        setEvenWeights();
        s.channelIgnoring = true;
        break;
    case ColorPopLuminanceMethod:
        install(&ColorPopLuminance, &ColorPopLuminance);
        setEvenWeights();
        break;
    case ColorMatchLuminanceMethod:
        // Color Match computes heights from the colour match; the pair
        // installed before stays.
        break;
    case StandardLuminance:
    default:
        if (legacy)
            install(&LegacyWeightedLuminance, &LegacyWeightedLuminance);
        else
            install(&WeightedLuminance, &WeightedLuminance);
        break;
    }
}

LuminanceSettings luminanceSettingsSnapshot()
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    return globalSettings;
}

void setLuminanceSettings(const LuminanceSettings& settings)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    globalSettings = settings;
}

void installGlobalLuminanceMethod(int method, bool legacy)
{
    std::lock_guard<std::mutex> lock(settingsMutex);
    installLuminanceMethod(globalSettings, method, legacy);
}
