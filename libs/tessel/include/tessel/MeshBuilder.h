#pragma once

#include "tessel/HeightMap.h"
#include "tessel/Mesh.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace libTessel::detail {
class TriangleSink;
}

// Builds the closed solid of one band: every cell with data becomes a
// column from its bottom level to its top level, columns are joined into one
// surface with vertical walls between different levels, flat areas are
// merged into large rectangles and every shared edge is split at the same
// vertices on both sides (no T-junctions). Pieces that touch only along an
// edge or at a corner are kept apart by a narrow cut: their vertices there
// move apart by 1/64 of the narrowest cell, so the mesh stays closed when its
// vertices are matched by position, as in STL. Levels become millimetres as
// level <= 0: 0; first-layer height > 0: first + (level - 1) * layer height;
// otherwise level * layer height.
class MeshBuilder
{
public:
    // The record is 48 bytes with a fixed layout (checked below); callers
    // fill it field by field in this order.
    struct Options
    {
        std::uint8_t mergeFlatAreas = 1;   // 0: flat faces merged into rectangles (0: one quad per cell)
        std::uint8_t multiThreaded = 1;    // 1: mesh stripes of rows on worker threads
        std::uint8_t fillToGround = 0;     // 2: columns reach down to level 0 instead of their bottom level
        std::uint8_t mergeWalls = 1;       // 3: wall pieces of equal height merged along rows and columns
        std::uint8_t dropThinPieces = 1;   // 4: cells thinner than minThicknessMm are left out
        float minThicknessMm = 0.001f;     // 8
        std::int64_t stripesPerThread = 4; // 16: work stripes per worker thread (load balance)
        std::uint64_t maxTriangles = 0;    // 24: 0 = no limit; above it generation fails
        std::uint64_t reserved = 0;        // 32
        float firstLayerHeightMm = 0.0f;   // 40: 0 or less: the first layer is one layer height
    };

    // The options every saved mesh is built with, whichever part of the
    // program or which plugin saves it: merged flat areas and walls, worker
    // threads, thin pieces dropped below 0.001 mm, four stripes per thread,
    // no triangle limit.
    static Options saveOptions(float firstLayerHeightMm);

    MeshBuilder(const DualHeightMap& band, float xOffsetMm, float yOffsetMm, float cellSizeXMm,
                float cellSizeYMm, float layerHeightMm, const Options& options);
    MeshBuilder(DualHeightMap&& band, float xOffsetMm, float yOffsetMm, float cellSizeXMm,
                float cellSizeYMm, float layerHeightMm, const Options& options);
    // Band `layer` of the map, as getDualHeightMapForLayer gives it, meshed
    // straight from the map's levels: the band itself is never made, which
    // saves two grid-sized arrays a band (an empty band when there is no
    // such layer).
    MeshBuilder(std::shared_ptr<const HeightMap> map, int layer, float xOffsetMm, float yOffsetMm,
                float cellSizeXMm, float cellSizeYMm, float layerHeightMm, const Options& options);

    // A frame around the band's footprint, widthMm wide and reaching from
    // zBottomMm to zTopMm, meshed with the band as one closed solid: where
    // the band's outer columns meet the frame they are joined, not two
    // shells face to face. The sides are those of `sides` (1 = the y- side,
    // 2 = x+, 4 = y+, 8 = x-, as BorderMeshUtil names them); a corner is
    // built when either side next to it is. No frame when the width or the
    // height range is not positive (the default), or no side is named.
    void setFrame(float widthMm, float zBottomMm, float zTopMm, std::uint8_t sides = 15);

    // The band's mesh; an empty mesh when the band has no data or on failure.
    libTessel::Mesh generateMesh() const;
    // The same as a shared mesh; null on failure.
    std::shared_ptr<libTessel::Mesh> generateNewMesh() const;
    // The same with the reason of a failure.
    bool generate(libTessel::Mesh& out, QString* error = nullptr) const;

    // The mesh written as a binary STL file (as writeBinarySTL writes it,
    // byte for byte) while it is made: the rows meshed first are written
    // while the others are still triangulated, and the whole mesh is never
    // held. The file is replaced only once it is complete, so a failure
    // leaves nothing behind; an empty mesh is not written. On failure
    // *failedStage tells whether meshing or writing failed.
    enum class Stage { Mesh, Write };
    bool generateBinarySTL(const QString& path, QString* error = nullptr, Stage* failedStage = nullptr,
                           std::size_t* triangles = nullptr) const;

    // While one of these lives (on any thread), the large work arrays of a
    // finished mesh are kept for the next one instead of going back to the
    // system: for callers that mesh several bands of one size one after
    // another, whose fresh arrays would otherwise be faulted in and cleared
    // by the system for every band. Kept arrays are reused or given back
    // before any fresh one is taken, so a mesh never needs more memory than
    // estimatePeakMemoryBytes says; the last one to end frees them.
    class ReuseWorkMemory
    {
    public:
        ReuseWorkMemory();
        ~ReuseWorkMemory();
        ReuseWorkMemory(const ReuseWorkMemory&) = delete;
        ReuseWorkMemory& operator=(const ReuseWorkMemory&) = delete;
    };

    // An upper bound of the bytes one band of width x height cells may need
    // while it is meshed (band copy, work arrays, result), whatever its levels
    // and whether it has a frame or not.
    static std::size_t estimatePeakMemoryBytes(std::size_t width, std::size_t height);

    // The band meshed (made on first use for a builder of a map's band).
    const DualHeightMap& band() const;
    std::size_t bandWidth() const;
    std::size_t bandHeight() const;
    const Options& options() const { return m_options; }

private:
    bool generateWith(libTessel::Mesh& out, libTessel::detail::TriangleSink* sink, QString* error) const;

    mutable std::shared_ptr<const DualHeightMap> m_band;
    mutable std::once_flag m_bandMade;
    std::shared_ptr<const HeightMap> m_map; // with the band's layer and cuts, instead of m_band
    int m_layer = 0;
    int m_low = 0;
    long long m_high = 0;
    float m_xOffsetMm;
    float m_yOffsetMm;
    float m_cellSizeXMm;
    float m_cellSizeYMm;
    float m_layerHeightMm;
    Options m_options;
    float m_frameWidthMm = 0.0f;
    float m_frameBottomMm = 0.0f;
    float m_frameTopMm = 0.0f;
    std::uint8_t m_frameSides = 15;
};

static_assert(sizeof(MeshBuilder::Options) == 48, "MeshBuilder::Options must be 48 bytes");
static_assert(offsetof(MeshBuilder::Options, mergeFlatAreas) == 0);
static_assert(offsetof(MeshBuilder::Options, multiThreaded) == 1);
static_assert(offsetof(MeshBuilder::Options, fillToGround) == 2);
static_assert(offsetof(MeshBuilder::Options, mergeWalls) == 3);
static_assert(offsetof(MeshBuilder::Options, dropThinPieces) == 4);
static_assert(offsetof(MeshBuilder::Options, minThicknessMm) == 8);
static_assert(offsetof(MeshBuilder::Options, stripesPerThread) == 16);
static_assert(offsetof(MeshBuilder::Options, maxTriangles) == 24);
static_assert(offsetof(MeshBuilder::Options, reserved) == 32);
static_assert(offsetof(MeshBuilder::Options, firstLayerHeightMm) == 40);
