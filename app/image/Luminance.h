#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

struct LuminanceSettings;

// One pixel to a luminance in 0..1. 8-bit pixels are four bytes in memory
// order B, G, R, A (ARGB32 on little-endian); 16-bit pixels four words in the
// same order. The factor is the project's luminance weight as a fraction.
// The settings are a snapshot taken once per pass, so pool threads never read
// values that the GUI thread is changing.
using LuminanceFunction = double (*)(const std::uint8_t* pixel, float factor,
                                     const LuminanceSettings& settings);
using LuminanceFunction16 = double (*)(const std::uint16_t* pixel, float factor,
                                       const LuminanceSettings& settings);

// Numbers as the main window's method list shows them and as the project file
// stores them under "luminance_method".
enum LuminanceMethod : int {
    StandardLuminance = 0,
    MaxChannelLuminanceMethod = 1,
    ComboLuminanceMethod = 2,
    ScaledMaxChannelLuminanceMethod = 3,
    ColorAwareLuminanceMethod = 4,
    ColorPopLuminanceMethod = 5,
    ColorMatchLuminanceMethod = 6,
};

// The seven method names in list order ("Standard" ... "Color Match").
QStringList luminanceMethodNames();

double WeightedLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double LegacyWeightedLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double MaxChannelLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double ComboLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double LegacyComboLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double ScaledMaxChannelLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double ColorAwareLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);
double ColorPopLuminance(const std::uint8_t* pixel, float factor, const LuminanceSettings& settings);

double WeightedLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double LegacyWeightedLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double MaxChannelLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double ComboLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double LegacyComboLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double ScaledMaxChannelLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double ColorAwareLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);
double ColorPopLuminance(const std::uint16_t* pixel, float factor, const LuminanceSettings& settings);

// 0 when a lies in [b - tolerance, b + tolerance] (single precision), else -1
// when a < b and +1 when a > b.
int WithinTolerance(double a, double b, double tolerance);

// The process-wide luminance settings and the installed pair of functions.
// Copy it by value (luminanceSettingsSnapshot) before a pass.
struct LuminanceSettings
{
    bool ignoreRed = false;
    bool ignoreGreen = false;
    bool ignoreBlue = false;
    int redShift = 0;
    int greenShift = 0;
    int blueShift = 0;
    int tolerance = 8;
    bool strictTolerance = false;
    bool invertedColorPopOrder = false;
    bool channelIgnoring = false;
    double redWeight = 0.3;
    double greenWeight = 0.55;
    double blueWeight = 0.15;
    LuminanceFunction function8 = &WeightedLuminance;
    LuminanceFunction16 function16 = &WeightedLuminance;

    // The installed function for a pixel of 4 bytes or fewer (8-bit) or of
    // 8 bytes (16-bit).
    double luminance(int bytesPerPixel, const void* pixel, float factor) const
    {
        if (bytesPerPixel <= 4)
            return function8(static_cast<const std::uint8_t*>(pixel), factor, *this);
        return function16(static_cast<const std::uint16_t*>(pixel), factor, *this);
    }

    // The installed function over `count` pixels lying `bytesPerPixel` apart
    // (8-bit for 4 bytes or fewer, else 16-bit), into out[0..count). The same
    // values as `luminance` pixel by pixel, but the method is chosen once for
    // the span instead of a call through a pointer per pixel.
    void luminanceSpan(int bytesPerPixel, const void* pixels, std::size_t count, float factor, double* out) const;
};

// Installs a method's pair and weights into the given settings: first the
// weights 0.3, 0.55, 0.15 and channel ignoring off, then the method's row.
// Color Match keeps the pair installed before; an unknown number is Standard.
void installLuminanceMethod(LuminanceSettings& settings, int method, bool legacy);

// The process-wide settings. Readers take a copy; writers (the project model
// on the GUI thread) change them through updateLuminanceSettings.
LuminanceSettings luminanceSettingsSnapshot();
void setLuminanceSettings(const LuminanceSettings& settings);

template <typename Change>
void updateLuminanceSettings(Change&& change)
{
    LuminanceSettings settings = luminanceSettingsSnapshot();
    change(settings);
    setLuminanceSettings(settings);
}

// installLuminanceMethod on the process-wide settings.
void installGlobalLuminanceMethod(int method, bool legacy);
