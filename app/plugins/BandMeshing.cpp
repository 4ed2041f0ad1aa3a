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

libTessel::Mesh borderSlice(const BorderSettings& border, const DualHeightMap& firstBand, float detailMm,
                            float layerHeightMm, const std::vector<int>& colourChanges, std::size_t band,
                            std::size_t bandCount, float x, float y)
{
    if (!border.enabled || border.edges.mask == 0 || firstBand.width == 0 || firstBand.height == 0)
        return {};
    const float innerW = float(firstBand.width - 1) * detailMm;
    const float innerH = float(firstBand.height - 1) * detailMm;
    const float bottom = band == 0 || band - 1 >= colourChanges.size()
                             ? (band == 0 ? 0.0f : border.heightMm)
                             : float(colourChanges[band - 1]) * layerHeightMm;
    float top = band + 1 >= bandCount || band >= colourChanges.size() ? border.heightMm
                                                                     : float(colourChanges[band]) * layerHeightMm;
    top = std::min(top, border.heightMm);
    if (!(bottom < top))
        return {};
    if (border.edges.specified)
        return libTessel::BorderMeshUtil::generateRectSlicePartial(innerW, innerH, border.widthMm, bottom, top,
                                                                    border.edges.mask, x, y);
    return libTessel::BorderMeshUtil::generateRectSlice(innerW, innerH, border.widthMm, bottom, top, x, y);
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
