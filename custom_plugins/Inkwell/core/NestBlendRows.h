#pragma once

#include "NestingRecords.h"

#include <memory>
#include <vector>

class BlendedMeshViewerGLWidget;
class InkwellState;
class PluginHostInterface;
class PrivateHostInterface;

// Colour rows for the nesting dialog's blended viewer: row 0 is the host's
// current blend row for the whole model; row k is nest k, blended by the
// host for the nest's filaments at the heights they have once the nest is
// set down. Pieces of nest k are shown with row k.
namespace NestBlendRows {

constexpr int kRowEntries = 2000;            // colours per row
constexpr int kRowFloats = kRowEntries * 4;  // RGBA floats per row

// Rebuilds `buffer` (numRegions rows of kRowFloats, kept rows keep their
// values, new rows start at 0) and hands it and the piece regions of the
// state's last preview result to `viewer`.
//
// The swap levels and filament uuids are the host's (`swapLayers()`, the
// "uuid" of each of `filaments()`); without a host, the state's copies of
// them. A nest whose layers lie outside either list gets no row. Does
// nothing without a private host, without a project on its side (no current
// colours), without a viewer or a buffer. Call on the state's thread, after
// a preview build has finished.
void build(PrivateHostInterface* privateHost, PluginHostInterface* host, const InkwellState& state,
           std::vector<NestingPoint> activeNests, BlendedMeshViewerGLWidget* viewer,
           const std::shared_ptr<std::vector<float>>& buffer);

} // namespace NestBlendRows
