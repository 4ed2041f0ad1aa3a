#pragma once

#include "image/RegionMap.h"
#include "project/SpotFix.h"

#include <QPainterPath>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

// The cells a SpotFix covers on a region map: its covered regions, its mask
// and its outline, and the overlaps between SpotFixes.
//
// Each fix is computed from the regions it reaches, through an index of
// where every region's cells lie, never by a scan of the whole grid: the
// work and the memory of one fix follow the size of what it covers, so a
// project with thousands of fixes comes onto a new map in time and memory
// close to one pass over the grid. Pure functions and work spaces, no
// QObject: the image view runs them on the GUI thread for one edit and on the
// pool for a whole project.
namespace SpotFixCoverage {

// Where each region's cells lie, built once per region map.
struct RegionIndex
{
    struct Run
    {
        int32_t start = 0;  // storage index of the run's first cell
        int32_t length = 0; // cells, all in one storage row
    };
    struct Box
    {
        int32_t left = 0, right = 0;  // storage columns, inclusive
        int32_t bottom = 0, top = 0;  // storage rows, inclusive
    };
    // The runs of region r are runs[runBegin[r] .. runBegin[r + 1]), in
    // storage order; a run is a maximal stretch of one label in a row.
    std::vector<uint32_t> runBegin;
    std::vector<Run> runs;
    std::vector<Box> boxes;
};

// One pass over the labels; safe on any thread.
RegionIndex indexRegions(const RegionMap::Map& map);

// The grid column or row of a stored seed position (a fraction of the grid's
// size), clamped to the grid; -1 when the position is no number.
int gridIndex(double fraction, int size);

// The region under a stored seed; -1 when it names none.
int32_t seedRegion(const RegionMap::Map& map, const SpotFixRegion& record);

// The work space of one thread over one map and its index: marks sized by
// the region count are reused by every fix instead of being cleared per fix.
class Engine
{
public:
    Engine(const RegionMap::Map& map, const RegionIndex& index);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Covered regions and mask of a SpotFix (records from firstNew on are
    // new; -1 when none is): the seed regions grown through their layer
    // bands, regions claimed by an earlier record left to it, and with
    // inside-loop fill the regions the loop encloses. The outline is left
    // empty: drawOutline() makes it once the fix's cells are final.
    void cover(SpotFix& fix, int firstNew);
    // The same without the mask: the covered regions are in the fix's set
    // and, in the order they were taken, in coveredList() until the next call.
    void coverRegions(SpotFix& fix, int firstNew);
    const std::vector<int32_t>& coveredList() const { return m_coveredList; }
    // Covered regions from what is left of the mask after an overlap.
    void rebuildFromMask(SpotFix& fix);
    // The outline of the fix's covered regions: one rectangle per run of
    // their cells, in picture coordinates, rows in storage order.
    void drawOutline(SpotFix& fix) const;

    // Band growth from seed over the regions of layers [seed layer - below,
    // seed layer + above], in the order of a first-in first-out walk; with
    // excludeClaimed, regions an earlier record of the fix being covered
    // claimed are not taken (the seed always is). The list lives until the
    // next call.
    const std::vector<int32_t>& growBand(int seed, int below, int above, bool excludeClaimed);
    // Regions enclosed by the selected ones (the inside-loop set), ascending.
    std::vector<int32_t> enclosedBy(const std::vector<int32_t>& selection);

private:
    class Marks;
    void writeMask(SpotFix& fix, const std::vector<int32_t>& regions) const;

    const RegionMap::Map& m_map;
    const RegionIndex& m_index;
    std::unique_ptr<Marks> m_visited, m_claimed, m_inLoop, m_covered, m_seen, m_outside;
    std::vector<int32_t> m_band, m_coveredList, m_loopList, m_component;
};

// Strips clear words from both ends of a mask.
void trimMask(SpotFix& fix);

// Overlaps between SpotFixes, resolved in list order: a cell already taken by
// an earlier fix is cleared from a later fix's mask.
class OverlapResolver
{
public:
    explicit OverlapResolver(qint64 cells);
    // With a map, whole regions are kept track of too, for takeRegions().
    OverlapResolver(const RegionMap::Map& map, const RegionIndex& index);
    // Takes the fix's cells; true when some were already taken (they are
    // then cleared from its mask). Fixes whose mask was made for another
    // cell count take nothing and lose nothing.
    bool take(SpotFix& fix);
    // The same for a fix just covered on this map (its mask not yet
    // written): its mask is written from the cells of `regions` still free,
    // and its covered set keeps the regions with at least one such cell.
    // A region an earlier fix took whole costs nothing to skip.
    bool takeRegions(SpotFix& fix, const std::vector<int32_t>& regions);
    // Whether every cell of region r, or of every region, has been taken
    // (kept track of by takeRegions).
    bool regionTaken(int32_t r) const { return !m_state.empty() && m_state[size_t(r)] == Taken; }
    bool everyRegionTaken() const { return m_map && m_regionsTaken == m_state.size(); }

private:
    enum RegionState : uint8_t { Free = 0, PartlyTaken = 1, Taken = 2 };
    qint64 m_cells = 0;
    std::vector<uint32_t> m_taken;
    const RegionMap::Map* m_map = nullptr;
    const RegionIndex* m_index = nullptr;
    std::vector<uint8_t> m_state; // per region
    size_t m_regionsTaken = 0;    // regions in state Taken
    std::vector<int32_t> m_keep;
};

// Deltas come from project files too: sums and differences with them are
// taken in 64 bits and brought back into the int range with this.
int clampToInt(qint64 value);

// Whether the fix's mask is to be computed: it was never made, or made for a
// grid of another cell count.
inline bool needsComputing(const SpotFix& fix, qint64 cells)
{
    return fix.pixelCount == 0 || fix.pixelCount != cells;
}

// Layers of the relief a delta may span: the difference of the layer indices
// of the maximum and the minimum depth.
int reliefSteps(double layerHeight, double baseLayerHeight, double minDepth, double maxDepth);

// Delta limits of a SpotFix on heights that carry it: the levels of its
// covered cells without its delta must stay in 0..N. {-N, N} when its mask
// is empty or not computed.
std::pair<int, int> deltaLimits(const SpotFix& fix, const uint16_t* heights, qint64 heightCount, int codeStep,
                                int reliefSteps);
// The same from the lowest and highest level (height / code step) of the
// covered cells; any = false when no cell is covered.
std::pair<int, int> deltaLimits(int delta, bool any, qint64 lowestLevel, qint64 highestLevel, int reliefSteps);

// What installing a new region map does to the project's SpotFixes, made on
// copies: every fix whose mask was not made for this grid is computed and its
// delta pulled into its limits, then the overlaps are resolved (earlier
// fixes keep shared cells) and the outlines of the fixes that changed drawn.
struct Pass
{
    std::shared_ptr<const RegionMap::Map> map;
    std::shared_ptr<const RegionIndex> index;
    std::shared_ptr<const std::vector<uint16_t>> heights; // the heights the map was built from
    int codeStep = 1;
    int reliefSteps = 0;
    bool pullDeltas = true; // off: deltas stay as they are (undo and redo)
};

struct PassResult
{
    std::vector<SpotFix> fixes;
    bool complete = false;      // false when the pass was stopped
    bool masksChanged = false;  // a fix was computed or lost cells
    bool deltasChanged = false; // a delta was pulled into its limits
};

// progress(done) is called after each fix; returning false stops the pass.
PassResult applyAll(std::vector<SpotFix> fixes, const Pass& pass, const std::function<bool(int)>& progress = {});

} // namespace SpotFixCoverage
