/*
 * Works out which part of a model's border ring belongs to each colour band and meshes it, either
 * as a separate piece or joined to the band. The border parameter is first turned into a side
 * mask, and layer levels into millimetres. From these borderSliceRange gets a bottom and a top,
 * which borderSlice uses itself and which callers of meshBandWithBorder pass in. Nothing is kept
 * between calls; an empty range or mesh means that there is no border to build.
 */
#include "plugins/BandMeshing.h"

#include <tessel/BorderMeshUtil.h>

#include <algorithm>

namespace BandMeshing {

BorderEdges borderEdges(int borderEdgesParam)
{
    BorderEdges edges;
    edges.specified = borderEdgesParam >= 0;
    // Only the low eight bits count, so 5 gives mask 5, while 256 counts as specified with mask 0,
    // which means no border at all.
    edges.mask = edges.specified ? std::uint8_t(borderEdgesParam & 0xFF) : std::uint8_t(15);
    return edges;
}

float levelHeightMm(int level, float layerHeightMm, float firstLayerHeightMm)
{
    if (level <= 0)
        return 0.0f;
    // As the band meshes place their levels, so ring and bands meet.
    const double layer = layerHeightMm;
    const double first = firstLayerHeightMm;
    // With layers of 0.2 and a first layer of 0.3, level 3 lies at 0.3 + 2 * 0.2 = 0.7; without a
    // first-layer height it lies at 0.6.
    return float(first > 0.0 ? first + double(level - 1) * layer : double(level) * layer);
}

SliceRange borderSliceRange(const BorderSettings& border, float layerHeightMm, float firstLayerHeightMm,
                            const std::vector<int>& colourChanges, std::size_t band, std::size_t bandCount)
{
    if (!border.enabled || border.edges.mask == 0)
        return {};
    // Testing band 0 first keeps band - 1 from wrapping around. A later band with no colour change
    // below it starts at the border height, so its slice comes out empty.
    const float bottom = band == 0 || band - 1 >= colourChanges.size()
                             ? (band == 0 ? 0.0f : border.heightMm)
                             : levelHeightMm(colourChanges[band - 1], layerHeightMm, firstLayerHeightMm);
    float top = band + 1 >= bandCount || band >= colourChanges.size()
                    ? border.heightMm
                    : levelHeightMm(colourChanges[band], layerHeightMm, firstLayerHeightMm);
    // With changes at levels 5 and 10, layers of 0.2, no first-layer height and a border of 1.5,
    // three bands get 0 to 1.0, 1.0 to 1.5 (capped from 2.0) and nothing, as 2.0 is above the
    // border.
    top = std::min(top, border.heightMm);
    if (!(bottom < top))
        return {};
    return {bottom, top};
}

libTessel::Mesh borderSlice(const BorderSettings& border, const DualHeightMap& firstBand, float detailMm,
                            float layerHeightMm, float firstLayerHeightMm, const std::vector<int>& colourChanges,
                            std::size_t band, std::size_t bandCount, float x, float y)
{
    if (firstBand.width == 0 || firstBand.height == 0)
        return {};
    const SliceRange range =
        borderSliceRange(border, layerHeightMm, firstLayerHeightMm, colourChanges, band, bandCount);
    if (range.isEmpty())
        return {};
    // The span counts the steps between samples: 101 samples at 0.2 mm make 20 mm.
    const float innerW = float(firstBand.width - 1) * detailMm;
    const float innerH = float(firstBand.height - 1) * detailMm;
    // The flag decides here, not the mask: a parameter of 15 takes the partial path, a negative
    // one the full ring.
    if (border.edges.specified)
        return libTessel::BorderMeshUtil::generateRectSlicePartial(innerW, innerH, border.widthMm, range.bottomMm,
                                                                    range.topMm, border.edges.mask, x, y);
    return libTessel::BorderMeshUtil::generateRectSlice(innerW, innerH, border.widthMm, range.bottomMm, range.topMm,
                                                        x, y);
}

bool meshBandWithBorder(const DualHeightMap& band, float x, float y, float detailMm, float layerHeightMm,
                        const MeshBuilder::Options& options, const BorderSettings& border, SliceRange slice,
                        libTessel::Mesh& out, QString* error)
{
    MeshBuilder builder(band, x, y, detailMm, detailMm, layerHeightMm, options);
    return meshBandWithBorder(builder, border, slice, out, error);
}

bool meshBandWithBorder(const std::shared_ptr<const HeightMap>& map, int layer, float x, float y, float detailMm,
                        float layerHeightMm, const MeshBuilder::Options& options, const BorderSettings& border,
                        SliceRange slice, libTessel::Mesh& out, QString* error)
{
    MeshBuilder builder(map, layer, x, y, detailMm, detailMm, layerHeightMm, options);
    return meshBandWithBorder(builder, border, slice, out, error);
}

bool meshBandWithBorder(MeshBuilder& builder, const BorderSettings& border, SliceRange slice, libTessel::Mesh& out,
                        QString* error)
{
    // The ring's sides (all four or some) are cells of the band's own field,
    // so where band and ring meet they are one surface, not two shells face
    // to face.
    const std::uint8_t sides = border.edges.mask & 15;
    // The frame must be set before generate runs. Without one the band is still meshed, alone; a
    // mask of 16 ends up so, since only its low four bits count as sides.
    if (border.enabled && sides != 0 && !slice.isEmpty() && builder.bandWidth() > 0 && builder.bandHeight() > 0)
        builder.setFrame(border.widthMm, slice.bottomMm, slice.topMm, sides);
    return builder.generate(out, error);
}

libTessel::Mesh borderRing(const BorderSettings& border, const DualHeightMap& band, float detailMm, float x, float y)
{
    if (!border.enabled || border.edges.mask == 0 || band.width == 0 || band.height == 0)
        return {};
    const float innerW = float(band.width - 1) * detailMm;
    const float innerH = float(band.height - 1) * detailMm;
    if (border.edges.specified)
        return libTessel::BorderMeshUtil::generateRectPartial(innerW, innerH, border.widthMm, border.heightMm,
                                                               border.edges.mask, x, y);
    return libTessel::BorderMeshUtil::generateRect(innerW, innerH, border.widthMm, border.heightMm, x, y);
}

} // namespace BandMeshing
