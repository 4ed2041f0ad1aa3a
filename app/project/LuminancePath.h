#pragma once

#include "image/BrightnessCurves.h"
#include "image/Luminance.h"
#include "project/AlignedAllocator.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

    double compensate(double lum) const { return curve ? curve(lum, power) : 1.0 - lum; }
    double operator()(int bytesPerPixel, const std::uint8_t* pixel) const;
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

// {upper, lower, mapped}: the band of a luminance and the luminance mapped
// into it. The arrays hold one entry per band threshold.
std::array<double, 3> mapLuminanceIntoBand(const double* thresholds, const double* minima, const double* scales,
                                           std::size_t bandCount, float gap, const BandInversion& inversion,
                                           double lum);
double bandUpperEdge(const double* thresholds, std::size_t band, float gap);
double bandLowerEdge(const double* thresholds, std::size_t band, float gap);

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
