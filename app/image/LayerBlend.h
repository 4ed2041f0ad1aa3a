#pragma once

#include "filaments/FilamentDef.h"

#include <array>
#include <vector>

// Prediction of the colour each printed layer shows. A colour buffer has five
// sections of equal capacity (raw, back-lit, front-lit, glow-lit, secondary
// channels; the section index is the blend mode), each holding four floats per
// layer-list entry. The functions keep no state: the callers own the buffers
// and the layer list.

using LayerList = std::vector<FilamentDefPtr>;
using LightColor = std::array<float, 4>;

// Entries per section of the main colour buffer (40000 floats).
inline constexpr int kMainSectionEntries = 2000;

// Section of a project's lighting mode (0 front-lit, 1 back-lit, 2 slicer
// view, 3 glow-lit): 3 for glow, else 2 - mode. A mode outside 0..3 (a
// damaged project file) is read as front-lit, so no section outside the
// buffer is ever chosen.
int colorSectionForLightingMode(int lightingMode);

// Sheen (gloss) of a filament: matte 0.1, metallic 0.4, silk 0.75, else 0.15.
float filamentSheen(const FilamentDef& filament);
// The blend model's tag test: any tag contains the word (ignoring case), or
// the word fits the filament's secondary effect: "GLOW" for glow (any case);
// a part of "Fluorescence" or "Florescence", or "NEON" (any case) for
// fluorescence; a part of "ColorShift" for colour shift.
bool filamentHasTag(const FilamentDef& filament, const QString& word);
// Material tests on brand, name and tags (case-insensitive substrings).
bool filamentIsMetallic(const FilamentDef& filament);
bool filamentIsSilk(const FilamentDef& filament);

// Fills the layer list (cleared first), the raw section and the channel
// section from one filament and one value per slider, bottom first. A
// slider's value is the last layer its filament covers; 0 keeps it to the
// top. Unless noExtraEntries, up to 100 entries repeating the top filament
// follow (never beyond entry 999). At most sectionCapacity entries are
// written, so a stack taller than the buffer is cut at its top. Without a
// first filament the list stays empty and nothing is written.
void expandLayerColors(LayerList& layerList, const std::vector<FilamentDefPtr>& filaments,
                       const std::vector<int>& values, float* rawSection, float* channelSection, int layerCount,
                       bool noExtraEntries, int sectionCapacity);

// The blends below write one entry per list entry, but never more than
// sectionCapacity entries into any section they write: a list longer than the
// buffer is cut at its top.

// Back-lit: a light of the given colour and intensity shines through the stack.
void blendLayerColors(const LayerList& layerList, float* backLitSection, const LightColor& lightColor,
                      float intensityFactor, double layerHeight, double baseLayerHeight,
                      int sectionCapacity = kMainSectionEntries);

// Front-lit: each run of one filament covers what lies below it by its
// thickness and transmission distance.
void blendLayerColorsFrontLit(const LayerList& layerList, float* frontLitSection, const LightColor& lightColor,
                              double layerHeight, double baseLayerHeight, int sectionCapacity = kMainSectionEntries);

// Glow-lit: only filaments with a secondary effect give light. Rewrites the
// channel section, so it runs after every other reader of it.
void blendLayerColorsByStrength(const LayerList& layerList, float* glowSection, float* channelSection,
                                double layerHeight, double baseLayerHeight, int sectionCapacity = kMainSectionEntries);
