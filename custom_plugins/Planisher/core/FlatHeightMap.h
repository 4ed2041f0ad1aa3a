#pragma once

#include <tessel/HeightMap.h>

#include <QString>

#include <vector>

// Level arithmetic that brings a stack of layers to one flat top, so the
// model can be printed face down or covered by a transparent cap.
//
// The fill box pushes every column up against the flat top: the lowest piece
// grows down to the floor and the pieces above keep their thickness; an
// optional cap lies on top. The resin pour leaves the layers as they are and
// adds one piece per column from its top surface up to the flat top plus a
// cap. All heights are integer levels.
class FlatHeightMap : public HeightMap
{
public:
    explicit FlatHeightMap(const HeightMap& map);
    ~FlatHeightMap() override;

    // A flat top above 0 replaces the map's own highest level.
    void setMaxLevelOverride(int level) { m_maxLevelOverride = level; }
    int maxLevelOverride() const { return m_maxLevelOverride; }
    int getMaxLevel() const override;

    // The map's layers pushed up against getMaxLevel(); with `withCap` one
    // more map holds a cap of `capLevels` over every column of more than one
    // cell.
    std::vector<DualHeightMap> fillBox(int capLevels, bool withCap) const;
    // The map's layers followed by their resin pour up to getMaxLevel().
    std::vector<DualHeightMap> resinPour(int capLevels) const;

    // The layers restacked so every covered column ends at
    // max(highest top, globalMaxLevel), then stitched; with capLevels > 0 a
    // cap map follows. Empty for no layers or an empty grid. `groups` (one
    // entry per layer, or empty for one group) tells pieces printed apart:
    // stitching never raises a layer into a piece of another group.
    static std::vector<DualHeightMap> fillBoxFromDHMs(const std::vector<DualHeightMap>& layers, std::size_t width,
                                                      std::size_t height, int capLevels, int globalMaxLevel,
                                                      const std::vector<int>& groups = {});
    // One map filling every covered column from its top up to
    // max(highest top, globalMaxLevel) + capLevels.
    static DualHeightMap resinPourFromDHMs(const std::vector<DualHeightMap>& layers, std::size_t width,
                                           std::size_t height, int capLevels, int globalMaxLevel);

    // Closes gaps between neighbouring pieces of adjacent layers by raising
    // lower pieces; changes only thicknesses.
    static void stitchLayers(std::vector<DualHeightMap>& layers, std::size_t width, std::size_t height,
                             int topLevel, const std::vector<int>& groups = {});

    // Name of the environment variable that turns the fill-box dump on.
    static const char* dumpSwitch();
    // Writes every piece of `layers` as CSV to the temporary folder while the
    // dump switch is set; does nothing otherwise.
    void dumpFillBox(const std::vector<DualHeightMap>& layers, const QString& label) const;

private:
    int m_maxLevelOverride = 0;
};
