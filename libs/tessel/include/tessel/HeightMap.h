#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// One band of a height map: per cell (index y * width + x) the bottom layer
// level `zLevels` and the thickness in levels `heightLevels`. A negative
// bottom marks an empty cell. Cells are the grid points of the height map;
// a mesh gives each point the area halfway to its neighbours, so a band of
// width W spans (W - 1) cell sizes.
class DualHeightMap
{
public:
    DualHeightMap() = default;
    DualHeightMap(std::size_t width, std::size_t height);

    std::size_t width = 0;
    std::size_t height = 0;
    std::vector<int> zLevels;
    std::vector<int> heightLevels;
    std::int64_t dataCellCount = 0;
    // Copied from the height map; walls between levels are always vertical
    // in this library, the flag is kept for callers that report it.
    bool verticalWalls = true;

    bool hasData(std::size_t x, std::size_t y) const;
    // Recounts dataCellCount from zLevels (for callers that edit the arrays).
    std::int64_t recountDataCells();
};

// Integer layer levels per grid point, [row][column]. Level k reaches
// k layers above the ground; 0 or less is bare ground. Cuts at levels split
// the map into bands: band j holds, for every point above cut j - 1 (or 0),
// the layers from that cut up to cut j (the last band is open above).
class HeightMap
{
public:
    HeightMap(const std::vector<std::vector<int>>& levels, float cellSizeMm);
    // Row-major levels of width * height points (missing values read as 0).
    HeightMap(std::size_t width, std::size_t height, std::vector<int> levels, float cellSizeMm);
    HeightMap(const HeightMap&) = default;
    HeightMap(HeightMap&&) noexcept = default;
    HeightMap& operator=(const HeightMap&) = default;
    HeightMap& operator=(HeightMap&&) noexcept = default;
    virtual ~HeightMap();

    std::size_t width() const { return m_width; }
    std::size_t height() const { return m_height; }
    float cellSizeMm() const { return m_cellSizeMm; }
    const std::vector<int>& levels() const;

    void setVerticalWallsEnabled(bool enabled) { m_verticalWalls = enabled; }
    bool verticalWallsEnabled() const { return m_verticalWalls; }

    // Cuts are kept sorted; equal cuts are kept too, so every cut still
    // makes one band (an empty one) and callers can count bands by cuts.
    void split(int level);
    void splitAll(const std::vector<int>& levels);
    void clearSplits();
    const std::vector<int>& splits() const { return m_splits; }
    std::size_t bandCount() const { return m_splits.size() + 1; }

    // The levels band `layer` holds: above `low` up to `high` (the last band
    // is open above). False when there is no such band.
    struct BandLevels
    {
        int low = 0;
        long long high = 0;
    };
    bool bandLevels(int layer, BandLevels& out) const;

    std::vector<DualHeightMap> getAllDualHeightMaps() const;
    // Band `layer` (0 = lowest); an empty map of the same size when out of range.
    DualHeightMap getDualHeightMapForLayer(int layer) const;

    // The level of the point (0 outside the map or for bare ground).
    int getTopLevel(int x, int y) const;
    // The number of layer cells stacked in the point's column.
    int cellCount(int x, int y) const;
    virtual int getMaxLevel() const;

private:
    DualHeightMap makeBand(int low, long long high) const;

    std::size_t m_width = 0;
    std::size_t m_height = 0;
    // Shared between copies: the levels never change once made, and a copy
    // that only takes other cuts need not copy the whole grid.
    std::shared_ptr<const std::vector<int>> m_levels;
    std::vector<int> m_splits;
    float m_cellSizeMm = 0.0f;
    int m_maxLevel = 0;
    bool m_verticalWalls = true;
};
