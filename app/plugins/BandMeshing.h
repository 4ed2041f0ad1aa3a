#pragma once

#include <tessel/HeightMap.h>
#include <tessel/Mesh.h>
#include <tessel/MeshBuilder.h>

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Mesh settings and border pieces shared by the save pipeline's providers.
namespace BandMeshing {

// Which sides of the border ring to build: "border_edges" >= 0 gives its low
// eight bits; otherwise every side, and `specified` is false.
struct BorderEdges
{
    bool specified = false;
    std::uint8_t mask = 15;
};
BorderEdges borderEdges(int borderEdgesParam);

struct BorderSettings
{
    bool enabled = false;
    float widthMm = 0.0f;
    float heightMm = 0.0f;
    BorderEdges edges;
};

// The height of a layer level: 0 for level 0 and below; with a first-layer
// height above 0, the first layer has that height and every other one the
// layer height; otherwise every layer has the layer height. The same as the
// band meshes use.
float levelHeightMm(int level, float layerHeightMm, float firstLayerHeightMm);

// The slice of the border ring beside band `band` of `bandCount`: from the
// band's lowest colour change to its highest, capped at the border height
// (the last band reaches the border top). Empty when the band lies above the
// border, or when the border is off or has no sides. Colour changes past the
// end of the list leave the band open above.
libTessel::Mesh borderSlice(const BorderSettings& border, const DualHeightMap& firstBand, float detailMm,
                            float layerHeightMm, float firstLayerHeightMm, const std::vector<int>& colourChanges,
                            std::size_t band, std::size_t bandCount, float x, float y);

// The heights of that slice; empty when the band gets none.
struct SliceRange
{
    float bottomMm = 0.0f;
    float topMm = 0.0f;
    bool isEmpty() const { return !(bottomMm < topMm); }
};
SliceRange borderSliceRange(const BorderSettings& border, float layerHeightMm, float firstLayerHeightMm,
                            const std::vector<int>& colourChanges, std::size_t band, std::size_t bandCount);

// Meshes one band with its slice of the border ring, on every side or on
// some: the ring is meshed with the band as one closed solid, so the file
// holds no faces lying on each other. The form with a map meshes its band
// `layer` straight from the map's levels, without making the band.
bool meshBandWithBorder(const DualHeightMap& band, float x, float y, float detailMm, float layerHeightMm,
                        const MeshBuilder::Options& options, const BorderSettings& border, SliceRange slice,
                        libTessel::Mesh& out, QString* error = nullptr);
bool meshBandWithBorder(const std::shared_ptr<const HeightMap>& map, int layer, float x, float y, float detailMm,
                        float layerHeightMm, const MeshBuilder::Options& options, const BorderSettings& border,
                        SliceRange slice, libTessel::Mesh& out, QString* error = nullptr);
bool meshBandWithBorder(MeshBuilder& builder, const BorderSettings& border, SliceRange slice, libTessel::Mesh& out,
                        QString* error = nullptr);

// The whole border ring of an unsplit model.
libTessel::Mesh borderRing(const BorderSettings& border, const DualHeightMap& band, float detailMm, float x, float y);

} // namespace BandMeshing
