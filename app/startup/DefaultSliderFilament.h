#pragma once

#include "filaments/FilamentDef.h"

// The process-wide default filament: not owned, white (secondary black),
// brand "Default", name "White", type "PLA", TD 5.0. Made once, on first use,
// and never replaced; a slider without a filament of its own holds it or a
// duplicate of it.
FilamentDefPtr defaultSliderFilament();

// A filament drawn with the default look (brand "Default", name "White").
bool isDefaultLookFilament(const FilamentDefPtr& filament);
