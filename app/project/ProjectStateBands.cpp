// Luminance bands, brightness compensation and the height tables of
// ProjectState: from a pixel's luminance to a height in millimetres.

#include "project/ProjectState.h"

#include "image/AdjustmentMgr.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>

namespace {

// The single-precision value of 1/65535: the height-table step per code.
constexpr double CodeFraction = 1.5259021893143654e-05;

} // namespace

// ---------------------------------------------------------------------------
// Per-pixel path (free functions shared by the live state and pass snapshots)

double PixelLuminancePath::colourMatchFraction(double layerNumber) const
{
    // Written as a negated test so that a NaN zRange also returns 0 here, as does a flat or
    // negative range, before the division below.
    if (!(zRange > 0.0))
        return 0.0;
    // Layer 1 is the base layer, hence the minus 1. With layerHeight 0.1, baseLayerHeight and
    // minDepth 0.2 and zRange 1.0, layer 3 gives (2 * 0.1 + 0.2 - 0.2) / 1.0 = 0.2. The added 0.1
    // shifts the rounding point, so 2.45 already counts as layer 3.
    const double r = ((std::round(layerNumber + 0.1) - 1.0) * layerHeight + baseLayerHeight - minDepth) / zRange;
    return r < 0.0 ? 0.0 : std::min(1.0, r);
}

double PixelLuminancePath::operator()(int bytesPerPixel, const std::uint8_t* pixel) const
{
    const double lum = settings.luminance(bytesPerPixel, pixel, weight);
    if (method == 6) {
        // Colour match: the function yields a layer number.
        return colourMatchFraction(lum);
    }
    const double q = editImage ? 1.0 - lum : compensate(lum);
    return invert ? 1.0 - q : q;
}

// Call this before run() and again after a change of curve or power, since the sampled table is
// made from the values held now. Without a table, run() calls the curve for each pixel.
void PixelLuminancePath::preparePass(std::int64_t pixelCount)
{
    // Sampling costs about two curve calls per table interval: worth it from
    // a few times that many pixels on.
    constexpr std::int64_t worthSampling = 4 * std::int64_t(SampledCurve::Intervals);
    // Method 6 and image editing bypass the curve, so a table would go unused; the else branch
    // also drops one left from an earlier pass.
    if (method != 6 && !editImage && curve && pixelCount >= worthSampling)
        sampledCurve = sampledBrightnessCurve(curve, power);
    else
        sampledCurve.reset();
}

namespace {

template <typename Step>
inline void transformInPlace(double* values, std::size_t count, Step step)
{
    for (std::size_t i = 0; i < count; ++i)
        values[i] = step(values[i]);
}

} // namespace

// Writes the raw luminances to out, which must have room for count doubles, then reworks them
// there. A change to the steps of operator() has to be repeated here, or single pixels and whole
// spans disagree.
void PixelLuminancePath::run(int bytesPerPixel, const std::uint8_t* pixels, std::size_t count, double* out) const
{
    settings.luminanceSpan(bytesPerPixel, pixels, count, weight, out);
    if (method == 6) {
        transformInPlace(out, count, [this](double lum) { return colourMatchFraction(lum); });
        return;
    }
    // The same steps as operator(), each loop free of per-pixel choices.
    if (editImage || !curve || curve == neutralBrightnessCurve()) {
        // 1 - lum, turned back when inverted.
        if (!invert)
            transformInPlace(out, count, [](double lum) { return 1.0 - lum; });
        else
            transformInPlace(out, count, [](double lum) { return 1.0 - (1.0 - lum); });
        return;
    }
    // A generic lambda, so the sampled table and the direct curve each get their own loop and the
    // inversion is chosen once per span, not per pixel.
    const auto compensateRun = [this, out, count](auto compensation) {
        if (invert)
            transformInPlace(out, count, [&compensation](double lum) { return 1.0 - compensation(lum); });
        else
            transformInPlace(out, count, compensation);
    };
    if (sampledCurve) {
        const SampledCurve& sampled = *sampledCurve;
        compensateRun([&sampled](double lum) { return sampled(lum); });
    } else {
        const CompensationCurve f = curve;
        const double p = power;
        compensateRun([f, p](double lum) { return f(lum, p); });
    }
}

// ---------------------------------------------------------------------------
// Compensation and luminance of one pixel

double ProjectState::CalculateBrightnessComp(double lum) const
{
    return brightnessCurve ? brightnessCurve(lum, luminance_power) : 1.0 - lum;
}

// Gathers by value the settings a pixel's luminance depends on, so a pass can work from one fixed
// set while the project's own fields change.
PixelLuminancePath ProjectState::pixelLuminancePath() const
{
    PixelLuminancePath path;
    path.settings = luminanceSettingsSnapshot();
    // This project's installed pair, even when another project installed a
    // different method since.
    path.settings.function8 = luminanceFunction;
    path.settings.function16 = wideLuminanceFunction;
    path.method = luminance_method;
    // Methods 5 and 6 keep their weight in a field of their own; the other methods share
    // comboWeight.
    path.weight = (luminance_method == 5 || luminance_method == 6) ? float(colorPopWeight) : comboWeight;
    path.editImage = edit_image;
    // Only a single band without negative keeps the compensated, dark-is-high sense. With several
    // bands the values are turned back here, and bandInversion() decides which of them are flipped
    // later.
    path.invert = negative || bandThresholds.size() != 1;
    path.curve = brightnessCurve;
    path.power = luminance_power;
    path.layerHeight = layer_height;
    path.baseLayerHeight = base_layer_height;
    path.minDepth = min_depth;
    path.zRange = zRange;
    return path;
}

// Builds a whole path for one pixel; a loop over many pixels should take pixelLuminancePath() once
// and reuse it.
double ProjectState::CalculateLuminanceWithFactor(int bpp, const uint8_t* pixel) const
{
    return pixelLuminancePath()(bpp, pixel);
}

BandInversion ProjectState::bandInversion() const
{
    BandInversion inversion;
    // The flags follow the order of the bands, not of the colours: with only invert_red set, entry
    // 0 is true in the inverted order and entry 1 in the normal one.
    if (luminance_method == 4) {
        inversion.colorPop = true;
        inversion.channels = inverted_color_pop ? std::array<bool, 3>{invert_red, invert_green, invert_blue}
                                                : std::array<bool, 3>{invert_blue, invert_red, invert_green};
    } else {
        inversion.firstBandOnly = !negative && bandThresholds.size() >= 2;
    }
    return inversion;
}

LuminancePath ProjectState::luminancePath() const
{
    LuminancePath path;
    path.luminance = pixelLuminancePath();
    path.bands.thresholds = bandThresholds;
    path.bands.minima = bandMinima;
    path.bands.scales = bandScales;
    path.bands.gap = bandGap;
    path.bands.inversion = bandInversion();
    // Points into this project's own table, so the path must not outlive the project, and
    // rebuildHeightTables() changes what it reads.
    path.heightTable = heightTable.data();
    return path;
}

// ---------------------------------------------------------------------------
// Bands

double ProjectState::bandUpperEdge(size_t band) const
{
    // The leading :: is needed: inside the class the plain name finds this one-argument member
    // instead of the free function.
    return ::bandUpperEdge(bandThresholds.data(), band, bandGap);
}

double ProjectState::bandLowerEdge(size_t band) const
{
    return ::bandLowerEdge(bandThresholds.data(), band, bandGap);
}

std::array<double, 3> ProjectState::colorCompensation(double lum) const
{
    return mapLuminanceIntoBand(bandThresholds.data(), bandMinima.data(), bandScales.data(), bandThresholds.size(),
                                bandGap, bandInversion(), lum);
}

// Starts each band with its minimum at 1 and its maximum at 0, so the first luminance that falls
// in it sets both.
void ProjectState::resetLuminanceBounds()
{
    bandMinima.assign(bandThresholds.size(), 1.0);
    bandMaxima.assign(bandThresholds.size(), 0.0);
}

// The first threshold not below lum takes it, so thresholds must ascend. With 0.33, 0.66 and 1.0,
// a lum of 0.5 widens band 1 and exactly 0.33 still belongs to band 0. A value above the last
// threshold is ignored.
void ProjectState::accumulateBandRange(double lum)
{
    for (size_t band = 0; band < bandThresholds.size() && band < bandMinima.size(); ++band) {
        if (lum <= bandThresholds[band]) {
            bandMinima[band] = std::min(bandMinima[band], lum);
            bandMaxima[band] = std::max(bandMaxima[band], lum);
            return;
        }
    }
}

double ProjectState::maxBandValue() const
{
    if (full_range && luminance_method != 6)
        return 1.0;
    float largest = 0.0f;
    for (double maximum : bandMaxima)
        largest = std::max(largest, float(maximum));
    return largest;
}

void ProjectState::computeBandScales()
{
    const size_t count = bandThresholds.size();
    bandMinima.resize(count, 1.0);
    bandMaxima.resize(count, 0.0);
    bandScales.assign(count, 1.0);
    for (size_t band = 0; band < count; ++band) {
        // Both edges depend on bandGap, so the scales are out of date once the gap changes. Edges
        // 0.35 and 0.65 with observed values 0.4 to 0.5 give 0.3 / 0.1, a scale of 3.
        const double width = bandUpperEdge(band) - bandLowerEdge(band);
        const double observed = bandMaxima[band] - bandMinima[band];
        // A band of one luminance value has no spread to stretch: its value
        // maps onto the band's edge instead of dividing by zero.
        bandScales[band] = observed != 0.0 ? width / observed : width;
    }
}

void ProjectState::setBandThresholds(std::vector<double> thresholds)
{
    bandThresholds = std::move(thresholds);
    // Needs the new thresholds in place, as it sizes the bounds by them; SetExtraGap() below reads
    // the first threshold too.
    resetLuminanceBounds();
    bandScales.resize(bandThresholds.size(), 1.0);
    SetExtraGap(extra_gap);
    // Set here as well because SetExtraGap() returns early, without setting it, when the current
    // compensation and method use no gap.
    luminanceDirty = true;
    restartRedraw();
}

void ProjectState::SetExtraGap(int gap)
{
    // Kept even when no gap applies now, so it is still there for a later call and for saving.
    extra_gap = gap;
    const QString name = brightness_compensation_name.toUpper();
    const bool applies = name.contains(QLatin1String("METALLIC")) || name.contains(QLatin1String("ACCORDIAN"))
                         || luminance_method == 4 || luminance_method == 5;
    if (!applies) {
        bandGap = 0.0f;
        return;
    }
    if (gap == 0) {
        bandGap = 0.0f;
        luminanceDirty = true;
        restartRedraw();
        return;
    }
    const double span = double(actualDepth) - min_depth;
    if (span > 0.0 && layer_height > 0.0f && !bandThresholds.empty()) {
        // Snaps the first threshold to its nearest layer. With span 2.0, min_depth and base 0.2,
        // layer 0.1 and threshold 0.33, k is 7 and h is 0.9; a gap of 2 gives 0.25 and 0.45, so
        // bandGap is 0.1. The layer cancels out of that half-width, which equals gap *
        // layer_height / span.
        const double k = std::floor((span * bandThresholds.front() + min_depth - base_layer_height) / layer_height + 0.5);
        const double h = k * layer_height + base_layer_height;
        const double lower = (h - gap * double(layer_height) - min_depth) / span;
        const double upper = (h + gap * double(layer_height) - min_depth) / span;
        qDebug() << "Extra Gap Lower Lum " << lower << " and Upper Lum " << upper;
        bandGap = float((upper - lower) * 0.5);
    } else {
        // No depth span to measure the gap in.
        bandGap = 0.0f;
    }
    luminanceDirty = true;
    computeBandScales();
    restartRedraw();
}

// ---------------------------------------------------------------------------
// Height tables

void ProjectState::rebuildHeightTables()
{
    const float firstHeight = firstSliderHeight(true, QStringLiteral("color"));
    const int firstLayerNumber = layerNumberOf(min_depth);
    // The number of layer steps the codes are shared among: 20 steps give 65535 / 20 = 3276 codes
    // each.
    const int count = layerNumberOf(max_depth) - firstLayerNumber;

    // With no layer between the depths the whole code range is one layer;
    // more layers than codes still leave a step of one code.
    const uint16_t step = count > 0 ? uint16_t(std::max(1, 65535 / count)) : uint16_t(65535);
    if (step != codeStep) {
        codeStep = step;
        if (adjustments)
            adjustments->setStep(step);
    }

    const auto isMember = [](const std::map<int, bool>& set, int layer) {
        const auto found = set.find(layer);
        return found != set.end() && found->second;
    };

    // Filled privately and swapped in at the end, so a reader holding the previous map never sees
    // one half built.
    auto map = std::make_shared<std::map<uint16_t, double>>();
    float layerTop = min_depth;
    for (int i = 0; i <= count && i * int(step) <= 65535; ++i, layerTop += layer_height) {
        const int layerNumber = i + firstLayerNumber;
        double height = flatten_first_slider ? std::max(double(firstHeight), double(layerTop)) : double(layerTop);
        if (isMember(transparent_mask_layers, layerNumber))
            height = 0.0;
        else if (isMember(baseThickness_mask_layers, layerNumber))
            height = min_depth;
        const uint16_t code = uint16_t(i * int(step));
        (*map)[code] = height;
        // The codes on either side get the same height, so a code off by one still finds its
        // layer: with step 3276, layer step 2 fills 6551 to 6553. The two guards stop the 16-bit
        // code wrapping round at 0 and 65535.
        if (code > 0)
            (*map)[uint16_t(code - 1)] = height;
        if (code < 65535)
            (*map)[uint16_t(code + 1)] = height;
        lastCode = code;
    }

    // Depth mode 2 ends the range at the top slider's layer if that lies below max_depth; Color
    // Match keeps the full depth.
    double span = double(max_depth) - min_depth;
    if (depth_mode == 2 && luminance_method != 6)
        span = std::min(double(max_depth), topSliderLayer() * double(layer_height) + base_layer_height) - min_depth;
    const double minimum = min_depth;
    const double ceiling = double(zRange) + minimum;
    const double layer = layer_height;
    const bool counting = layer > 0.0;
    const bool flattenFirst = flatten_first_slider && firstHeight >= 0.0f;
    const double flattenFrom = double(base_layer_height) * 0.5;
    double low = minimum;
    double high = minimum + layer;
    int layerCounter = 0;
    int currentLayer = -1;
    double maskedHeight = 0.0;
    bool masked = false;
    double acc = 0.0;
    const double increment = span * CodeFraction;
    for (int code = 0; code < HeightTableSize; ++code, acc += increment) {
        double t = std::min(ceiling, minimum + acc);
        if (flattenFirst && t > flattenFrom)
            t = std::max(double(firstHeight), t);
        // Rounds t to the nearer of two layer boundaries, a tie going down: between 0.2 and 0.3,
        // 0.26 becomes 0.3. The pair only moves upwards, which relies on the codes being visited
        // in ascending order.
        if (quantizeLayers && counting) {
            if (t >= high) {
                t = high;
                low = high;
                high += layer;
            } else {
                t = (t - low > high - t) ? high : low;
            }
        }
        // The layer changes half a layer below its height. For t 1.03 above minimum and layer 0.1,
        // the jump starts from floor(10.3 - 0.5) - 1 = 8 and the loop settles on 10.
        if (counting && t - minimum >= (layerCounter + 0.5) * layer) {
            // A jump (flattening) may pass several layers in one code: start
            // just below the layer of t and settle on it, never counting
            // layer by layer across a huge span.
            const double below = std::floor((t - minimum) / layer - 0.5) - 1.0;
            layerCounter = std::max(layerCounter + 1, int(std::clamp(below, 0.0, double(MaxLayerNumber))));
            while (layerCounter < MaxLayerNumber && t - minimum >= (layerCounter + 0.5) * layer)
                ++layerCounter;
        }
        const int layerNumber = layerCounter + firstLayerNumber;
        // The masks are looked up only when the layer changes, not for all 65536 codes.
        // Transparent wins over base thickness, as in the map above.
        if (layerNumber != currentLayer) {
            currentLayer = layerNumber;
            masked = true;
            if (isMember(transparent_mask_layers, layerNumber))
                maskedHeight = 0.0;
            else if (isMember(baseThickness_mask_layers, layerNumber))
                maskedHeight = minimum;
            else
                masked = false;
        }
        heightTable[code] = masked ? maskedHeight : t;
    }

    // The lock covers just the swap. The old map, now held by the local pointer, is released after
    // the lock, since locals are destroyed in reverse order.
    std::lock_guard<std::mutex> lock(m_layerCodeMapMutex);
    m_layerCodeMap.swap(map);
}

// The caller shares the map and keeps it alive across a rebuild, which installs a new one. Treat
// it as read-only, because other holders see the same object.
std::shared_ptr<std::map<uint16_t, double>> ProjectState::lockedMapSnapshot() const
{
    std::lock_guard<std::mutex> lock(m_layerCodeMapMutex);
    return m_layerCodeMap;
}
