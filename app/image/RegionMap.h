#pragma once

#include <QPainterPath>

#include <cstdint>
#include <vector>

// The luminance grid divided into regions: maximal 4-connected groups of cells
// that print on the same layer. Cells are in the heights' storage order (row 0
// is the bottom row of the picture); region ids count from 0 in the order of
// each region's first cell.
//
// Outlines are not stored: a path of one rectangle per run costs hundreds of
// bytes per region on a noisy picture. outlineOf() makes the outline of any
// set of regions from the labels when it is needed.
namespace RegionMap {

struct Region
{
    float meanHeight = 0.0f; // mean of height / 65535 over the region's cells
    int32_t layer = 0;       // printed layer, 1 = base layer
};

// What a build reads of the project, in millimetres.
struct Params
{
    double layerHeight = 0.12;
    double baseLayerHeight = 0.24;
    double minDepth = 0.0;
    double heightSpan = 0.0; // max depth - min depth + one layer height
};

struct Map
{
    int width = 0;
    int height = 0;
    std::vector<int32_t> labels;  // region id per cell
    std::vector<Region> regions;
    // Neighbours of region r: adjacency[adjacencyStart[r] .. adjacencyStart[r + 1]),
    // ascending, without duplicates.
    std::vector<uint32_t> adjacencyStart;
    std::vector<int32_t> adjacency;

    int regionCount() const { return int(regions.size()); }
    const int32_t* neighboursBegin(int r) const { return adjacency.data() + adjacencyStart[r]; }
    const int32_t* neighboursEnd(int r) const { return adjacency.data() + adjacencyStart[r + 1]; }
    std::vector<int32_t> neighbours(int r) const { return {neighboursBegin(r), neighboursEnd(r)}; }
};

// The printed layer of a 16-bit height, as the preview stacks it.
int layerOfHeight(uint16_t height, const Params& params);

// Builds the map of a w x h grid. Needs only its arguments: safe on any thread.
// The labelling runs in bands of rows on the global thread pool; the result
// does not depend on how the rows are divided.
Map build(const std::vector<uint16_t>& heights, int width, int height, const Params& params);
// The same with the number of row bands given (0: chosen from the grid size
// and the pool; clamped to 1..height).
Map build(const std::vector<uint16_t>& heights, int width, int height, const Params& params, int stripCount);

// Regions reachable from seed through adjacent regions whose layer lies in
// [seed layer - below, seed layer + above], in the order a first-in first-out
// walk takes them (seed first). Regions with excluded[id] set are never taken
// (the seed is always taken); excluded may be empty.
std::vector<int32_t> growBand(const Map& map, int seed, int below, int above,
                              const std::vector<bool>& excluded = {});

// Regions that the selected regions enclose: neither selected nor reachable
// from an unselected border region; ascending.
std::vector<int32_t> findEnclosedRegions(const std::vector<bool>& selected, const std::vector<int32_t>& labels,
                                         const std::vector<uint32_t>& adjacencyStart,
                                         const std::vector<int32_t>& adjacency, int regionCount, int width,
                                         int height);
std::vector<int32_t> findEnclosedRegions(const Map& map, const std::vector<int32_t>& selection);

// Outline of the regions marked in `marked` (indexed by region id): one
// rectangle per horizontal run of their cells, in picture coordinates (x to
// the right, y downward, one unit per cell). Empty when nothing is marked.
QPainterPath outlineOf(const Map& map, const std::vector<bool>& marked);
QPainterPath outlineOf(const Map& map, const std::vector<int32_t>& regionIds);

} // namespace RegionMap
