#include "plugins/BandMeshing.h"

#include <tessel/BorderMeshUtil.h>

#include <algorithm>

namespace BandMeshing {

MeshBuilder::Options saveOptions(float firstLayerHeightMm)
{
    MeshBuilder::Options options;
    options.mergeFlatAreas = 1;
    options.multiThreaded = 1;
    options.fillToGround = 0;
    options.mergeWalls = 1;
    options.dropThinPieces = 1;
    options.minThicknessMm = 0.001f;
    options.stripesPerThread = 4;
    options.maxTriangles = 0;
    options.reserved = 0;
    options.firstLayerHeightMm = firstLayerHeightMm;
    return options;
}

BorderEdges borderEdges(int borderEdgesParam)
{
    BorderEdges edges;
    edges.specified = borderEdgesParam >= 0;
    edges.mask = edges.specified ? std::uint8_t(borderEdgesParam & 0xFF) : std::uint8_t(15);
    return edges;
}

SliceRange borderSliceRange(const BorderSettings& border, float layerHeightMm, const std::vector<int>& colourChanges,
                            std::size_t band, std::size_t bandCount)
{
    if (!border.enabled || border.edges.mask == 0)
        return {};
    const float bottom = band == 0 || band - 1 >= colourChanges.size()
                             ? (band == 0 ? 0.0f : border.heightMm)
                             : float(colourChanges[band - 1]) * layerHeightMm;
    float top = band + 1 >= bandCount || band >= colourChanges.size() ? border.heightMm
                                                                     : float(colourChanges[band]) * layerHeightMm;
    top = std::min(top, border.heightMm);
    if (!(bottom < top))
        return {};
    return {bottom, top};
}

libTessel::Mesh borderSlice(const BorderSettings& border, const DualHeightMap& firstBand, float detailMm,
                            float layerHeightMm, const std::vector<int>& colourChanges, std::size_t band,
                            std::size_t bandCount, float x, float y)
{
    if (firstBand.width == 0 || firstBand.height == 0)
        return {};
    const SliceRange range = borderSliceRange(border, layerHeightMm, colourChanges, band, bandCount);
    if (range.isEmpty())
        return {};
    const float innerW = float(firstBand.width - 1) * detailMm;
    const float innerH = float(firstBand.height - 1) * detailMm;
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
    const bool withSlice = border.enabled && border.edges.mask != 0 && !slice.isEmpty() && band.width > 0
                           && band.height > 0;
    const bool wholeRing = withSlice && (border.edges.mask & 15) == 15;
    MeshBuilder builder(band, x, y, detailMm, detailMm, layerHeightMm, options);
    if (wholeRing)
        builder.setFrame(border.widthMm, slice.bottomMm, slice.topMm);
    if (!builder.generate(out, error))
        return false;
    if (!withSlice || wholeRing)
        return true;
    const float innerW = float(band.width - 1) * detailMm;
    const float innerH = float(band.height - 1) * detailMm;
    const libTessel::Mesh pieces = libTessel::BorderMeshUtil::generateRectSlicePartial(
        innerW, innerH, border.widthMm, slice.bottomMm, slice.topMm, border.edges.mask, x, y);
    if (!pieces.isEmpty() && !out.append(pieces)) {
        if (error)
            *error = QStringLiteral("the border pieces could not be added");
        return false;
    }
    return true;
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
