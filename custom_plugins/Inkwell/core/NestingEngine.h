#pragma once

#include "NestingRecords.h"

#include <tessel/HeightMap.h>
#include <tessel/Mesh.h>

#include <QColor>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

// The computing core of colour nesting. A model is a stack of filament
// layers (bands of print levels, bottom first, one filament per band). Where
// a filament recurs higher up, everything above the upper occurrence can be
// printed as a separate piece and set down onto the lower one, so the tallest
// piece is lower than the whole model. The engine finds such places and
// builds the meshes and dual height maps of the pieces.
//
// A plain value object: build one per task, call one operation, drop it.
// Detection and suggestion only read; building splits the shared height map
// in place, so two builds over one height map must not overlap.
class NestingEngine
{
public:
    struct PieceDHMs
    {
        int pieceIndex = 0;
        std::vector<DualHeightMap> dhms;
        // "_Base_<filament>" / "_Nest<k>_<filament>", repeated filaments numbered.
        std::vector<QString> names;
        int maxLevel = 0;
    };

    struct BuildResult
    {
        // The nests built, lowest upper layer first (points skipped as
        // inactive, unbuildable or taken are not among them).
        std::vector<NestingPoint> nests;
        QList<NestPiece> pieces;
        QList<PieceDHMs> pieceDHMs;
        float originalHeightMm = 0.0f;
        float tallestPieceMm = 0.0f;
        float heightSavedMm = 0.0f;
        std::uint64_t gridWidth = 0;
        std::uint64_t gridHeight = 0;
    };

    using Progress = std::function<void(int done, int total)>;

    NestingEngine(std::shared_ptr<HeightMap> heightMap, const std::vector<std::vector<int>>& rawHeights,
                  const std::vector<int>& swapHeights, const std::vector<QString>& filamentNames,
                  const std::vector<QColor>& filamentColors, const std::vector<QString>& filamentUuids,
                  float detailSizeMm, float layerHeightMm, float firstLayerHeightMm, bool borderEnabled,
                  float borderWidthMm, float borderDepthMm, int borderEdges, float xOffsetMm, float yOffsetMm,
                  bool frontLit);

    // Names under which the layers' pieces are stored, one per layer, with
    // repeats numbered (as the host's uniquified filament names). Without
    // them, or when their count differs from the layer count, a repeated
    // name gets "_2", "_3", ... in layer order, bottom first.
    void setUniqueFilamentNames(const std::vector<QString>& names);

    // Every usable pair of layers of one filament, largest saving first.
    std::vector<NestingPoint> detectNestingPoints() const;
    // Points that can be built together, the colour that shows best for the
    // lighting first.
    std::vector<NestingPoint> autoSuggest() const;
    // The pieces of the nested model. Points that are inactive or not
    // buildable (see isBuildable) are skipped.
    BuildResult buildNestMeshes(const std::vector<NestingPoint>& points, Progress progress) const;

    // Filament name -> ascending layer indices, names in ordinary
    // case-sensitive order.
    std::map<QString, std::vector<int>> buildColorMap() const;

    // Whether a point from outside (saved settings, job parameters, a
    // selection) can be built over `layerCount` layers:
    // 0 <= lower < upper < layerCount - 1. An upper top layer would drop the
    // top layer from the print and leave the nest empty.
    static bool isBuildable(const NestingPoint& point, int layerCount);

    static float zLevelToPhysical(int level, float layerHeightMm, float firstLayerHeightMm);
    static void shiftMeshZ(libTessel::Mesh& mesh, float dz);

private:
    struct Segment;
    struct Frame;

    float height(int level) const;
    int swapAt(int layer) const;
    QColor layerColor(int layer, const QColor& fallback) const;
    std::vector<QString> uniqueNames() const;

    std::shared_ptr<libTessel::Mesh> buildLayerMesh(const DualHeightMap& dhm, float x, float y) const;
    std::vector<std::vector<bool>> computeFootprint(const std::vector<DualHeightMap>& dhms, int first,
                                                    int last) const;
    void buildPlainBase(const std::vector<int>& splitList, BuildResult& result) const;
    Frame frameFor(int topBaseLayer) const;
    float modelTopMm(const Frame& frame) const;

    std::shared_ptr<HeightMap> m_heightMap;
    std::vector<std::vector<int>> m_rawHeights;
    std::vector<int> m_swapHeights;
    std::vector<QString> m_filamentNames;
    std::vector<QColor> m_filamentColors;
    std::vector<QString> m_filamentUuids;
    std::vector<QString> m_uniqueNames;
    float m_detailSizeMm;
    float m_layerHeightMm;
    float m_firstLayerHeightMm;
    bool m_borderEnabled;
    float m_borderWidthMm;
    float m_borderDepthMm;
    int m_borderEdges;
    float m_xOffsetMm;
    float m_yOffsetMm;
    bool m_frontLit;
};
