/*
 * Computes the colour of a filament stack at each layer height, as tables of four floats per entry
 * for several lighting views. expandLayerColors must run first: it turns the filament and layer
 * lists into one entry per layer, and writes the raw colours and the effect strengths. The three
 * blend functions then walk that list from the bottom up, each carrying a running colour in CMYK
 * and writing it as RGB to its own section. blendLayerColorsByStrength also replaces the strengths
 * in the channel section with blended ones, so the list has to be expanded again before that blend
 * is repeated.
 */
#include "image/LayerBlend.h"

#include <algorithm>
#include <cmath>

namespace {

// Smallest depth a filament is given, so that a transmission distance of 0
// (or a broken negative one) makes an opaque layer instead of a division by 0.
constexpr double kMinimumDepth = 0.001;

struct Cmyk
{
    double c = 0.0;
    double m = 0.0;
    double y = 0.0;
    double k = 0.0;
};

inline double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

// Types outside 1..3 count as no effect. Code that uses secondaryType - 1 as an index relies on
// this check.
inline bool hasSecondaryType(const FilamentDef& filament)
{
    return filament.secondaryType >= 1 && filament.secondaryType <= 3;
}

inline Cmyk cmykOf(const CmykD& cmy)
{
    return Cmyk{cmy[0], cmy[1], cmy[2], cmy[3]};
}

inline Cmyk lightCmyk(const LightColor& light)
{
    const CmykF cmy = rgbToCmy(light[0], light[1], light[2], 0.0f);
    return Cmyk{cmy[0], cmy[1], cmy[2], 0.0};
}

inline Cmyk mix(const Cmyk& top, const Cmyk& below, double alpha)
{
    return Cmyk{alpha * top.c + (1.0 - alpha) * below.c, alpha * top.m + (1.0 - alpha) * below.m,
                alpha * top.y + (1.0 - alpha) * below.y, alpha * top.k + (1.0 - alpha) * below.k};
}

// Writes cmyToRgb of the colour and the fourth float into one entry; returns
// the RGB written.
inline std::array<float, 4> writeEntry(float* section, std::size_t index, const Cmyk& colour, float fourth)
{
    // The running colour stays in double precision with the caller and is narrowed only for the
    // table, so rounding does not build up from layer to layer.
    const std::array<float, 4> rgb = cmyToRgb(float(colour.c), float(colour.m), float(colour.y), float(colour.k));
    float* entry = section + 4 * index;
    entry[0] = rgb[0];
    entry[1] = rgb[1];
    entry[2] = rgb[2];
    entry[3] = fourth;
    return rgb;
}

inline double lightnessOf(const std::array<float, 4>& rgb)
{
    return rgbToLab(rgb[0], rgb[1], rgb[2]).L / 100.0;
}

// Depth of a filament in the front-lit and glow views: TD * 0.2 * 0.5.
inline double viewDepth(const FilamentDef& filament)
{
    // The 0.2f is a float widened to double, slightly more than 0.2; writing 0.2 would shift
    // results in the last digits. A transmissivity of 4 gives a depth of about 0.4.
    const double depth = filament.transmissivity * double(0.2f) * 0.5;
    return depth > 0.0 && std::isfinite(depth) ? depth : kMinimumDepth;
}

inline void writeRaw(float* section, std::size_t index, const FilamentDef& filament)
{
    float* entry = section + 4 * index;
    entry[0] = filament.color.redF();
    entry[1] = filament.color.greenF();
    entry[2] = filament.color.blueF();
    entry[3] = 1.0f;
}

// The filament's secondary strength in slot type - 1 (colour shift, glow,
// fluorescence).
inline std::array<float, 3> secondaryChannels(const FilamentDef& filament)
{
    std::array<float, 3> channels{0.0f, 0.0f, 0.0f};
    if (hasSecondaryType(filament))
        channels[std::size_t(filament.secondaryType - 1)] = filament.secondaryStrength;
    return channels;
}

inline void writeChannels(float* section, std::size_t index, const std::array<float, 3>& channels)
{
    float* entry = section + 4 * index;
    entry[0] = channels[0];
    entry[1] = channels[1];
    entry[2] = channels[2];
    entry[3] = 0.0f;
}

// Entries a blend may write: the list's, cut to the section's capacity.
inline std::size_t blendEntries(const LayerList& layerList, int sectionCapacity)
{
    // The sign is tested before the cast, since a negative capacity would turn into a huge
    // unsigned number.
    return sectionCapacity > 0 ? std::min(layerList.size(), std::size_t(sectionCapacity)) : 0;
}

inline bool contains(const QString& text, const char* word)
{
    return text.contains(QLatin1String(word), Qt::CaseInsensitive);
}

} // namespace

int colorSectionForLightingMode(int lightingMode)
{
    if (lightingMode < 0 || lightingMode > 3)
        lightingMode = 0;
    // Modes 0, 1 and 2 map to sections 2, 1 and 0, while mode 3 keeps section 3. An unknown mode
    // is treated as mode 0 and gets section 2.
    return lightingMode == 3 ? 3 : 2 - lightingMode;
}

bool filamentHasTag(const FilamentDef& filament, const QString& word)
{
    // A tag matches when it contains the word, so "silk" finds a tag "Silk PLA". Only if no tag
    // matches does the effect type decide.
    for (const QString& tag : filament.tags()) {
        if (tag.contains(word, Qt::CaseInsensitive))
            return true;
    }
    // Here the effect's own name must contain the word, not the other way round.
    switch (filament.secondaryType) {
    case 1:
        return QStringLiteral("ColorShift").contains(word, Qt::CaseInsensitive);
    case 2:
        return word.toUpper() == QLatin1String("GLOW");
    case 3:
        return QStringLiteral("Fluorescence").contains(word, Qt::CaseInsensitive)
               || QStringLiteral("Florescence").contains(word, Qt::CaseInsensitive)
               || word.toUpper() == QLatin1String("NEON");
    default:
        return false;
    }
}

bool filamentIsMetallic(const FilamentDef& filament)
{
    return filamentHasTag(filament, QStringLiteral("metallic"))
           || filamentHasTag(filament, QStringLiteral("pearl")) || contains(filament.brand, "metallic")
           || contains(filament.brand, "pearl")
           || contains(filament.name, "metallic") || contains(filament.name, "pearl");
}

bool filamentIsSilk(const FilamentDef& filament)
{
    return filamentHasTag(filament, QStringLiteral("silk"))
           || filamentHasTag(filament, QStringLiteral("elixir")) || contains(filament.brand, "silk")
           || contains(filament.brand, "elixir")
           || contains(filament.name, "silk") || contains(filament.name, "starlight")
           || contains(filament.name, "elixir");
}

float filamentSheen(const FilamentDef& filament)
{
    // The order of the tests settles mixed cases: a matte filament that is also silk gets 0.1, and
    // a metallic silk gets 0.4.
    if (filamentHasTag(filament, QStringLiteral("matte")) || contains(filament.brand, "terra")
        || contains(filament.brand, "matte") || contains(filament.name, "matte"))
        return 0.1f;
    if (filamentIsMetallic(filament))
        return 0.4f;
    if (filamentIsSilk(filament))
        return 0.75f;
    return 0.15f;
}

void expandLayerColors(LayerList& layerList, const std::vector<FilamentDefPtr>& filaments,
                       const std::vector<int>& values, float* rawSection, float* channelSection, int layerCount,
                       bool noExtraEntries, int sectionCapacity)
{
    layerList.clear();
    // Leaves the list empty and the sections untouched; the blend functions then find no entries
    // and return without writing.
    if (filaments.empty() || !filaments.front() || values.empty() || sectionCapacity < 1)
        return;
    const std::size_t capacity = std::size_t(sectionCapacity);
    // Room for entry 0, the layers and up to 100 extra entries.
    layerList.reserve(std::min<std::size_t>(capacity, std::size_t(std::max(layerCount, 0)) + 101));

    FilamentDefPtr current = filaments.front();
    // Entry 0 stands below the first layer, so that entry n belongs to layer n. It gets a raw
    // colour but no effect strengths.
    layerList.push_back(current);
    writeRaw(rawSection, 0, *current);

    std::size_t slider = 0;
    int lastLayer = values.front();
    std::array<float, 3> channels = secondaryChannels(*current);

    for (int layer = 1; layer <= layerCount && layerList.size() < capacity; ++layer) {
        // Each value is the last layer of its filament. With 5, 12 and 20 the first filament fills
        // entries 0 to 5, the second 6 to 12, and the third the rest, since past the end of the
        // lists the current one is kept. A last layer of 0 also means to the top. At most one step
        // is taken per layer, so values of 5, 5 and 9 still give the second filament layer 6. A
        // null filament is passed over and the current one continues.
        if (lastLayer != 0 && layer > lastLayer) {
            ++slider;
            if (slider < filaments.size() && slider < values.size() && filaments[slider]) {
                current = filaments[slider];
                lastLayer = values[slider];
                channels = secondaryChannels(*current);
            }
        }
        const std::size_t index = layerList.size();
        layerList.push_back(current);
        writeRaw(rawSection, index, *current);
        writeChannels(channelSection, index, channels);
    }

    if (noExtraEntries)
        return;
    // Continues the last filament above the model, up to index 999 at most: with 950 layers there
    // is room for 49 extra entries, 951 to 999.
    for (int extra = 0; extra < 100 && qint64(layerCount) + 1 + extra < 1000 && layerList.size() < capacity;
         ++extra) {
        const std::size_t index = layerList.size();
        layerList.push_back(current);
        writeRaw(rawSection, index, *current);
        writeChannels(channelSection, index, channels);
    }
}

void blendLayerColors(const LayerList& layerList, float* backLitSection, const LightColor& lightColor,
                      float intensityFactor, double layerHeight, double baseLayerHeight, int sectionCapacity)
{
    const std::size_t entries = blendEntries(layerList, sectionCapacity);
    if (entries == 0)
        return;
    const double intensity = intensityFactor;
    const Cmyk light = lightCmyk(lightColor);
    // The walk starts from the light's own colour, weakened by the intensity, and the layers then
    // add to it.
    Cmyk colour{light.c / intensity, light.m / intensity, light.y / intensity, 0.0};
    writeEntry(backLitSection, 0, colour, 1.0f);

    double sheenMix = 0.15;
    double depth = 0.0;
    double sheen = 0.15;
    double reach = 1.0;
    for (std::size_t i = 1; i < entries; ++i) {
        const FilamentDef& filament = *layerList[i];
        // Filaments are compared by pointer, so the sheen and reach are worked out once per run of
        // layers sharing the same object.
        if (i == 1 || layerList[i] != layerList[i - 1]) {
            sheen = filamentSheen(filament);
            reach = intensity * filament.transmissivity;
            // The negated test catches NaN along with zero and negative values, and the second one
            // infinity.
            if (!(reach > 0.0) || !std::isfinite(reach))
                reach = kMinimumDepth;
        }
        const double thickness = i == 1 ? baseLayerHeight : layerHeight;
        // For example, a 0.08 layer with a reach of 2 gives a ratio of 0.04 and an alpha of 0.2.
        const double ratio = thickness / reach;
        const double alpha = std::sqrt(ratio);

        // A negative step is clamped to 0, so a layer can add ink but not take it away: at c =
        // 0.6, a filament with c = 0.2 leaves 0.6.
        colour.c += std::clamp((filament.cmy[0] - colour.c) * alpha, 0.0, 1.0);
        colour.m += std::clamp((filament.cmy[1] - colour.m) * alpha, 0.0, 1.0);
        colour.y += std::clamp((filament.cmy[2] - colour.y) * alpha, 0.0, 1.0);

        // The light absorbed so far sets a grey floor.
        depth += ratio;
        const double floor = std::min({colour.c, colour.m, colour.y});
        // All three channels rise by the same amount, which keeps their differences, the hue part,
        // until the clamp below. With depth 0.3 and a colour of 0.5, 0.2, 0.4, the raise is 0.1
        // and the result 0.6, 0.3, 0.5.
        if (depth > floor) {
            const double raise = depth - floor;
            colour.c += raise;
            colour.m += raise;
            colour.y += raise;
        }
        if (std::max({colour.c, colour.m, colour.y}) > 1.0) {
            colour.c = clamp01(colour.c);
            colour.m = clamp01(colour.m);
            colour.y = clamp01(colour.y);
            colour.k = clamp01(colour.k);
        }
        sheenMix = (1.0 - alpha) * sheenMix + alpha * sheen;
        writeEntry(backLitSection, i, colour, float(sheenMix));
    }
}

void blendLayerColorsFrontLit(const LayerList& layerList, float* frontLitSection, const LightColor& lightColor,
                              double layerHeight, double baseLayerHeight, int sectionCapacity)
{
    const std::size_t entries = blendEntries(layerList, sectionCapacity);
    if (entries == 0)
        return;
    const Cmyk light = lightCmyk(lightColor);
    // Starts from mid ink less the light's own, so a light with no ink in it gives 0.5 in each
    // channel.
    Cmyk colour{0.5 - light.c, 0.5 - light.m, 0.5 - light.y, 0.0};
    double lightnessBelow = lightnessOf(writeEntry(frontLitSection, 0, colour, 1.0f));

    double sheenMix = 0.15;
    double sheen = 0.15;
    double depth = kMinimumDepth;
    double filamentLightness = 0.0;
    double runThickness = 0.0;
    Cmyk base = colour;
    for (std::size_t i = 1; i < entries; ++i) {
        const FilamentDef& filament = *layerList[i];
        if (i == 1 || layerList[i] != layerList[i - 1]) {
            sheen = filamentSheen(filament);
            depth = viewDepth(filament);
            filamentLightness = filament.lab.L / 100.0;
            // The colour under the run is frozen here. Each layer of the run is mixed afresh from
            // it with the thickness reached so far, and not on top of the layer before, which
            // would count the lower layers twice.
            base = colour;
            runThickness = i == 1 ? baseLayerHeight : layerHeight;
        }
        // With a depth of 0.4 and layers of 0.1, a run above the first layer covers half at its
        // first layer and everything at its fourth.
        double alpha = std::sqrt(clamp01(runThickness / depth));

        // A dark filament over a lighter stack covers more than its depth says.
        const double contrast = lightnessBelow - filamentLightness;
        if (contrast > 0.0 && filamentLightness < 0.5) {
            const double gain = std::max(lightnessBelow / (1.0 - contrast), 1.0);
            const double darkAlpha = std::sqrt(clamp01(runThickness / std::sqrt(gain * depth)));
            // Chooses between the two coverages by transmissivity: up to 0.6 the plain alpha is
            // used alone, from 1.0 upwards darkAlpha alone, and 0.8 takes half of each.
            const double weight = clamp01((1.0 - filament.transmissivity) / 0.4);
            alpha = darkAlpha * (1.0 - weight) + weight * alpha;
        }

        colour = mix(cmykOf(filament.cmy), base, alpha);
        sheenMix = (1.0 - alpha) * sheenMix + alpha * sheen;
        // Unlike the frozen base, this lightness is renewed at each layer, from the RGB just
        // written, for the contrast test of the next one.
        lightnessBelow = lightnessOf(writeEntry(frontLitSection, i, colour, float(sheenMix)));
        runThickness += layerHeight;
    }
}

void blendLayerColorsByStrength(const LayerList& layerList, float* glowSection, float* channelSection,
                                double layerHeight, double baseLayerHeight, int sectionCapacity)
{
    const std::size_t entries = blendEntries(layerList, sectionCapacity);
    if (entries == 0)
        return;
    // Full ink in all four channels is the dark ground that the effect colours are mixed onto.
    Cmyk colour{1.0, 1.0, 1.0, 1.0};
    float* first = glowSection;
    first[0] = 0.0f;
    first[1] = 0.0f;
    first[2] = 0.0f;
    first[3] = 1.0f;

    // One running strength per effect slot, so that an effect lower down can still fade through
    // the filaments above it.
    std::array<double, 4> glow{0.0, 0.0, 0.0, 0.0};
    std::array<double, 4> target{0.0, 0.0, 0.0, 0.0};
    double depth = kMinimumDepth;
    double runThickness = 0.0;
    Cmyk base = colour;
    for (std::size_t i = 1; i < entries; ++i) {
        const FilamentDef& filament = *layerList[i];
        const FilamentDef* below = i >= 2 ? layerList[i - 1].get() : nullptr;
        if (i == 1 || layerList[i] != layerList[i - 1]) {
            if (hasSecondaryType(filament)) {
                const float* channels = channelSection + 4 * i;
                // Read before this entry is overwritten further down, and only at the start of a
                // run. Slot 1 becomes all or nothing because type 2 lets its strength act through
                // alpha instead.
                target = {channels[0], channels[1] > 0.0f ? 1.0 : 0.0, channels[2], channels[3]};
                // A change of effect type starts again from the dark ground, so the colour of the
                // previous effect is not carried into the new one. This has to come before base is
                // taken.
                if (below && below->secondaryType != filament.secondaryType)
                    colour = Cmyk{1.0, 1.0, 1.0, 1.0};
            } else {
                target = {0.0, 0.0, 0.0, 0.0};
            }
            depth = viewDepth(filament);
            base = colour;
            runThickness = i == 1 ? baseLayerHeight : layerHeight;
        }

        double alpha = std::sqrt(clamp01(runThickness / depth));
        // Type 2 ignores the depth and grows with strength times thickness: strength 1 at 0.16
        // gives 0.4. From 0.99 on, alpha snaps to 1, which also keeps it from exceeding 1 in thick
        // runs.
        if (filament.secondaryType == 2) {
            alpha = std::sqrt(std::max(0.0, runThickness * double(filament.secondaryStrength)));
            if (alpha >= 0.99)
                alpha = 1.0;
        }
        // Where the target is 0 the old strength fades: 0.8 under a plain layer with alpha 0.5
        // becomes 0.4.
        for (std::size_t slot = 0; slot < glow.size(); ++slot)
            glow[slot] = std::min(target[slot] * alpha + glow[slot] * (1.0 - alpha), 1.0);

        // A plain filament directly above an effect layer is weighted by that effect's slot, so
        // its colour covers the effect only as far as the effect is still present. In the
        // remaining cases slot 0 is used.
        std::size_t slot = 0;
        if (hasSecondaryType(filament))
            slot = std::size_t(filament.secondaryType - 1);
        else if (below && hasSecondaryType(*below))
            slot = std::size_t(below->secondaryType - 1);
        const double weight = glow[slot] * alpha;

        colour = mix(cmykOf(filament.secondaryCmy), base, weight);
        // A plain filament reports no strength of its own here, even while the channel section
        // below still records what shines through from lower layers.
        const float strength =
            hasSecondaryType(filament) ? float(glow[std::size_t(filament.secondaryType - 1)]) : 0.0f;
        writeEntry(glowSection, i, colour, strength);
        float* channels = channelSection + 4 * i;
        for (std::size_t j = 0; j < 4; ++j)
            channels[j] = float(glow[j]);
        runThickness += layerHeight;
    }
}
