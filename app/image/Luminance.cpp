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

// The span loops need the kernel inlined to keep the per-pixel cost to the
// arithmetic; the larger kernels exceed the compiler's own inlining limits.
#if defined(__GNUC__)
#define KERNEL_INLINE [[gnu::always_inline]] inline
#else
#define KERNEL_INLINE inline
#endif

// The kernels below are written without data-dependent branches (selects on
// both outcomes instead), so that pixels of mixed colours do not stall the
// pipeline on mispredictions. Each kernel takes what it needs from the
// settings once when it is made; the single-pixel functions make one per
// call, a span makes one for all its pixels.

// Single-precision "a lies within t of b" without branches.
inline bool within(float a, float b, float t)
{
    return (a >= b - t) & (a <= b + t);
}

// Weighted mean of (b, g, r) with the settings' weights, ignored channels
// dropping out while channel ignoring is in force. With every weight at 0
// there is nothing to average: the capped result 1 is returned directly
// instead of dividing 0 by 0.
template <typename Channel>
struct WeightedMean
{
    double rw;
    double gw;
    double bw;
    double denominator;
    bool noWeight;

    explicit WeightedMean(const LuminanceSettings& s)
        : rw(s.redWeight), gw(s.greenWeight), bw(s.blueWeight)
    {
        if (s.channelIgnoring) {
            if (s.ignoreRed)
                rw = 0.0;
            if (s.ignoreGreen)
                gw = 0.0;
            if (s.ignoreBlue)
                bw = 0.0;
        }
        const double weightSum = rw + gw + bw;
        noWeight = !(weightSum > 0.0);
        denominator = weightSum * ChannelScale<Channel>::divisor;
    }

    double operator()(double b, double g, double r) const
    {
        if (noWeight)
            return 1.0;
        return std::min((rw * r + gw * g + bw * b) / denominator, 1.0);
    }
};

template <typename Channel>
struct WeightedKernel
{
    WeightedMean<Channel> mean;
    WeightedKernel(const LuminanceSettings& s, float) : mean(s) {}
    KERNEL_INLINE double operator()(const Channel* p) const { return mean(p[B], p[G], p[R]); }
};

template <typename Channel>
inline double legacyWeighted(const Channel* p)
{
    const double value = (double(0.3f) * p[B] + double(0.55f) * p[G] + double(0.15f) * p[R])
                         / ChannelScale<Channel>::divisor;
    return std::min(value, 1.0);
}

template <typename Channel>
struct LegacyWeightedKernel
{
    LegacyWeightedKernel(const LuminanceSettings&, float) {}
    KERNEL_INLINE double operator()(const Channel* p) const { return legacyWeighted(p); }
};

template <typename Channel>
inline double maxChannel(const Channel* p)
{
    return std::max({p[R], p[G], p[B]}) / ChannelScale<Channel>::divisor;
}

template <typename Channel>
struct MaxChannelKernel
{
    MaxChannelKernel(const LuminanceSettings&, float) {}
    KERNEL_INLINE double operator()(const Channel* p) const { return maxChannel(p); }
};

// W x + M (1 - x), 1 - x in single precision; W the (legacy) weighted mean.
template <typename Channel, typename Mean>
struct ComboKernel
{
    Mean mean;
    double x;
    double complement;
    ComboKernel(const LuminanceSettings& s, float factor) : mean(s, factor), x(factor), complement(1.0f - factor) {}
    KERNEL_INLINE double operator()(const Channel* p) const { return mean(p) * x + maxChannel(p) * complement; }
};

template <typename Channel>
struct ScaledMaxChannelKernel
{
    ScaledMaxChannelKernel(const LuminanceSettings&, float) {}
    KERNEL_INLINE double operator()(const Channel* p) const
    {
        const bool dark = (p[R] <= 32) & (p[G] <= 32) & (p[B] <= 32);
        const double value = (double(p[R]) + p[G] + p[B]) / ChannelScale<Channel>::divisor * double(0.33333334f);
        return dark ? 0.0 : std::clamp(value, 0.0, 1.0);
    }
};

// One channel's shift: applied to the channel when it stays in range,
// otherwise taken off the two other channels.
inline void applyShift(int& own, int& other1, int& other2, int shift, int maximum)
{
    const int shifted = own + shift;
    const bool inRange = (shifted >= 0) & (shifted <= maximum);
    const int taken1 = std::clamp(other1 - shift, 0, maximum);
    const int taken2 = std::clamp(other2 - shift, 0, maximum);
    own = inRange ? shifted : own;
    other1 = inRange ? other1 : taken1;
    other2 = inRange ? other2 : taken2;
}

template <typename Channel>
struct ColorAwareKernel
{
    static constexpr float scale[4] = {0.333f, 0.333f, 0.333f, 1.0f};
    static constexpr float offsetNormal[4] = {0.0f, 0.668f, 0.334f, 0.0f};
    static constexpr float offsetInverted[4] = {0.668f, 0.334f, 0.0f, 0.0f};

    WeightedMean<Channel> mean;
    const float* offset;
    float t;
    int redShift;
    int greenShift;
    int blueShift;
    bool ignoreRed;
    bool ignoreGreen;
    bool ignoreBlue;
    bool testGrey;

    ColorAwareKernel(const LuminanceSettings& s, float)
        : mean(s), offset(s.invertedColorPopOrder ? offsetInverted : offsetNormal), t(float(s.tolerance)),
          redShift(s.redShift), greenShift(s.greenShift), blueShift(s.blueShift), ignoreRed(s.ignoreRed),
          ignoreGreen(s.ignoreGreen), ignoreBlue(s.ignoreBlue), testGrey(s.tolerance != 0)
    {
    }

    KERNEL_INLINE double operator()(const Channel* p) const
    {
        constexpr int maximum = ChannelScale<Channel>::maximum;
        int b = ignoreBlue ? 0 : p[B];
        int g = ignoreGreen ? 0 : p[G];
        int r = ignoreRed ? 0 : p[R];

        // Shifts run in the order blue, green, red, each seeing the ones
        // before; a zero shift always stays in range and changes nothing.
        if (!ignoreBlue && blueShift != 0)
            applyShift(b, g, r, blueShift, maximum);
        if (!ignoreGreen && greenShift != 0)
            applyShift(g, b, r, greenShift, maximum);
        if (!ignoreRed && redShift != 0)
            applyShift(r, b, g, redShift, maximum);

        const float fb = float(b);
        const float fg = float(g);
        const float fr = float(r);
        const bool gb = within(fg, fb, t);
        const bool grey = testGrey
                          & ((ignoreRed & gb) | (ignoreGreen & within(fr, fb, t)) | (ignoreBlue & within(fg, fr, t))
                             | (gb & within(fr, fg, t)));
        // Band 2 when red dominates, 1 when green does (the two exclude each
        // other), else 0; grey overrides with 3. Masks rather than selects,
        // which the compiler would turn back into branches.
        const int dominant = 2 * (int(r > g) & int(r >= b)) + (int(g > b) & int(g >= r));
        const int greyMask = -int(grey);
        const int band = (dominant & ~greyMask) | (3 & greyMask);

        const double l = mean(b, g, r);
        const double value = l * double(scale[band]) + double(offset[band]);
        return p[A] == 0 ? 0.0 : value;
    }
};

// Grey when the colour (R, G, R) has too little chroma for the tolerance:
// HSL lightness L and HSV saturation S of that colour, chroma (1 - |2L - 1|) S.
// The blue place deliberately repeats red, as stored projects were computed so.
template <typename Channel>
inline bool strictGrey(const Channel* p, double threshold)
{
    constexpr double maximum = ChannelScale<Channel>::maximum;
    const double red = p[R] / maximum;
    const double green = p[G] / maximum;
    const double hi = std::max(red, green);
    const double lo = std::min(red, green);
    const double lightness = (hi + lo) * 0.5;
    // Black has no saturation: dividing 0 by 1 gives the same 0 without a branch.
    const double saturation = (hi - lo) / (hi > 0.0 ? hi : 1.0);
    return threshold > (1.0 - std::fabs(2.0 * lightness - 1.0)) * saturation;
}

template <typename Channel>
struct ColorPopKernel
{
    WeightedMean<Channel> mean;
    double strictThreshold;
    float t;
    bool strict;
    // Indexed by "grey": coloured pixels (1 - y) l + y, grey pixels x l,
    // swapped when inverted.
    double slope[2];
    double offset[2];

    ColorPopKernel(const LuminanceSettings& s, float x) : mean(s), t(float(s.tolerance)), strict(s.strictTolerance)
    {
        constexpr double unit = ChannelScale<Channel>::maximum == 255 ? 0.00392156862745098
                                                                       : 1.0 / ChannelScale<Channel>::maximum;
        strictThreshold = s.tolerance * unit;
        const float y = x + 0.001f;
        const double low[2] = {double(x), 0.0};
        const double high[2] = {1.0 - double(y), double(y)};
        const bool inverted = s.invertedColorPopOrder;
        slope[1] = inverted ? high[0] : low[0];
        offset[1] = inverted ? high[1] : low[1];
        slope[0] = inverted ? low[0] : high[0];
        offset[0] = inverted ? low[1] : high[1];
    }

    KERNEL_INLINE double operator()(const Channel* p) const
    {
        bool grey;
        if (strict) {
            grey = strictGrey(p, strictThreshold);
        } else {
            const float fr = float(p[R]);
            const float fg = float(p[G]);
            const float fb = float(p[B]);
            const bool gb = within(fg, fb, t);
            const bool rg = within(fr, fg, t);
            const bool rb = within(fr, fb, t);
            grey = (gb & rg) | (gb & rb) | (rg & rb);
        }
        const double l = mean(p[B], p[G], p[R]);
        // x l + 0 is exactly x l, so one multiply-add serves both ranges.
        const double value = l * slope[int(grey)] + offset[int(grey)];
        return p[A] == 0 ? 0.0 : value;
    }
};

template <template <typename> class Kernel, typename Channel>
inline double onePixel(const Channel* p, float factor, const LuminanceSettings& s)
{
    return Kernel<Channel>(s, factor)(p);
}

template <typename Channel, typename Kernel>
void spanWith(const Kernel& kernel, const std::uint8_t* pixels, std::size_t stride, std::size_t count, double* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = kernel(reinterpret_cast<const Channel*>(pixels + i * stride));
}

template <typename Channel>
using LegacyComboKernel = ComboKernel<Channel, LegacyWeightedKernel<Channel>>;
template <typename Channel>
using ModernComboKernel = ComboKernel<Channel, WeightedKernel<Channel>>;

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

// The 8-bit and 16-bit forms below share their kernels.
#define TINTARA_LUMINANCE_PAIR(Name, Kernel)                                                           \
    double Name(const std::uint8_t* p, float factor, const LuminanceSettings& s)                       \
    {                                                                                                  \
        return onePixel<Kernel>(p, factor, s);                                                         \
    }                                                                                                  \
    double Name(const std::uint16_t* p, float factor, const LuminanceSettings& s)                      \
    {                                                                                                  \
        return onePixel<Kernel>(p, factor, s);                                                         \
    }

TINTARA_LUMINANCE_PAIR(WeightedLuminance, WeightedKernel)
TINTARA_LUMINANCE_PAIR(LegacyWeightedLuminance, LegacyWeightedKernel)
TINTARA_LUMINANCE_PAIR(MaxChannelLuminance, MaxChannelKernel)
TINTARA_LUMINANCE_PAIR(ComboLuminance, ModernComboKernel)
TINTARA_LUMINANCE_PAIR(LegacyComboLuminance, LegacyComboKernel)
TINTARA_LUMINANCE_PAIR(ScaledMaxChannelLuminance, ScaledMaxChannelKernel)
TINTARA_LUMINANCE_PAIR(ColorAwareLuminance, ColorAwareKernel)
TINTARA_LUMINANCE_PAIR(ColorPopLuminance, ColorPopKernel)

#undef TINTARA_LUMINANCE_PAIR

namespace {

// The span loop of the installed function, chosen once per span; a function
// installed from elsewhere is called per pixel.
template <typename Channel, typename Function>
void spanOf(Function installed, const LuminanceSettings& s, const std::uint8_t* pixels, std::size_t stride,
            std::size_t count, float factor, double* out)
{
    using Pointer = double (*)(const Channel*, float, const LuminanceSettings&);
    const auto is = [installed](Pointer known) { return installed == known; };
    if (is(&WeightedLuminance))
        spanWith<Channel>(WeightedKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&LegacyWeightedLuminance))
        spanWith<Channel>(LegacyWeightedKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&MaxChannelLuminance))
        spanWith<Channel>(MaxChannelKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&ComboLuminance))
        spanWith<Channel>(ModernComboKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&LegacyComboLuminance))
        spanWith<Channel>(LegacyComboKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&ScaledMaxChannelLuminance))
        spanWith<Channel>(ScaledMaxChannelKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&ColorAwareLuminance))
        spanWith<Channel>(ColorAwareKernel<Channel>(s, factor), pixels, stride, count, out);
    else if (is(&ColorPopLuminance))
        spanWith<Channel>(ColorPopKernel<Channel>(s, factor), pixels, stride, count, out);
    else
        for (std::size_t i = 0; i < count; ++i)
            out[i] = installed(reinterpret_cast<const Channel*>(pixels + i * stride), factor, s);
}

} // namespace

void LuminanceSettings::luminanceSpan(int bytesPerPixel, const void* pixels, std::size_t count, float factor,
                                      double* out) const
{
    const auto* bytes = static_cast<const std::uint8_t*>(pixels);
    const std::size_t stride = std::size_t(std::max(bytesPerPixel, 1));
    if (bytesPerPixel <= 4)
        spanOf<std::uint8_t>(function8, *this, bytes, stride, count, factor, out);
    else
        spanOf<std::uint16_t>(function16, *this, bytes, stride, count, factor, out);
}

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
