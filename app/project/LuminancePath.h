#pragma once

#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "project/AlignedAllocator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using CompensationCurve = BrightnessCurve;

// The compensated luminance of one pixel, with every input copied once, so
// that pool threads of a luminance pass never read settings that the GUI
// thread may be changing.
struct PixelLuminancePath
{
    LuminanceSettings settings;
    int method = 0;
    float weight = 1.0f;        // pop weight in methods 5 and 6, else the mix weight
    bool editImage = false;
    bool invert = false;        // negative, or more than one band
    CompensationCurve curve = nullptr; // null: 1 - lum
    double power = 2.0;
    // Colour match (method 6): the luminance function yields a layer number.
    double layerHeight = 0.12;
    double baseLayerHeight = 0.24;
    double minDepth = 0.36;
    double zRange = 2.88;

    // The curve sampled for a pass over many pixels (preparePass); null:
    // the curve is called per pixel.
    std::shared_ptr<const SampledCurve> sampledCurve;

    double compensate(double lum) const
    {
        if (sampledCurve)
            return (*sampledCurve)(lum);
        return curve ? curve(lum, power) : 1.0 - lum;
    }
    double operator()(int bytesPerPixel, const std::uint8_t* pixel) const;

    // Readies the path for a pass over `pixelCount` pixels: from a few tens
    // of thousands of pixels on, the curve is sampled once (or taken from
    // an earlier pass) instead of calling pow and cos per pixel.
    void preparePass(std::int64_t pixelCount);

    // The values of operator() for `count` pixels lying `bytesPerPixel`
    // apart (a run of one scan line), written to out[0..count). The method
    // is chosen once for the run, not per pixel.
    void run(int bytesPerPixel, const std::uint8_t* pixels, std::size_t count, double* out) const;

private:
    double colourMatchFraction(double layerNumber) const;
};

// Which bands of the band mapping run inverted.
struct BandInversion
{
    bool colorPop = false;            // method 4: per channel flags below
    bool firstBandOnly = false;       // other methods: band 0 when not negative and >= 2 bands
    std::array<bool, 3> channels{};   // per band 0..2 in colour-pop mode

    bool isInverted(std::size_t band) const
    {
        if (colorPop)
            return band < channels.size() && channels[band];
        return firstBandOnly && band == 0;
    }
};

inline double bandUpperEdge(const double* thresholds, std::size_t band, float gap)
{
    return thresholds[band] == 1.0 ? 1.0 : thresholds[band] - gap;
}

inline double bandLowerEdge(const double* thresholds, std::size_t band, float gap)
{
    return band == 0 ? 0.0 : thresholds[band - 1] + gap;
}

// {upper, lower, mapped}: the band of a luminance and the luminance mapped
// into it. The arrays hold one entry per band threshold. Inline: the height
// pass runs it for every pixel.
inline std::array<double, 3> mapLuminanceIntoBand(const double* thresholds, const double* minima,
                                                  const double* scales, std::size_t bandCount, float gap,
                                                  const BandInversion& inversion, double lum)
{
    if (bandCount == 1 && thresholds[0] == 1.0)
        return {1.0, 0.0, (lum - minima[0]) * scales[0]};
    for (std::size_t band = 0; band < bandCount; ++band) {
        if (!(lum <= thresholds[band]))
            continue;
        const double upper = bandUpperEdge(thresholds, band, gap);
        const double lower = bandLowerEdge(thresholds, band, gap);
        const double v = (lum - minima[band]) * scales[band];
        if (inversion.isInverted(band))
            return {upper, lower, std::clamp(upper - v, std::min(lower, upper), upper)};
        return {upper, lower, v + lower};
    }
    // No bands, or above every threshold.
    return {1.0, 0.0, lum};
}

// A copy of the band layout and bounds of one luminance pass.
struct BandMapping
{
    std::vector<double> thresholds;
    std::vector<double> minima;
    std::vector<double> scales;
    float gap = 0.0f;
    BandInversion inversion;

    std::array<double, 3> operator()(double lum) const
    {
        return mapLuminanceIntoBand(thresholds.data(), minima.data(), scales.data(), thresholds.size(), gap,
                                    inversion, lum);
    }
};

// Everything a luminance pass needs per pixel: the pixel's compensated
// luminance, its band mapping and the height of a 16-bit code.
struct LuminancePath
{
    PixelLuminancePath luminance;
    BandMapping bands;
    const double* heightTable = nullptr; // 65536 entries, owned by the project
};
