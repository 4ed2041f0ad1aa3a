/*
 * Cuts one grid of integer levels into stacked bands at a sorted list of split levels. The
 * constructors flatten their input into a shared row-major grid, padded with 0, and record its
 * highest level once. A band number is turned into a range by bandLevels, and makeBand clips each
 * cell to that range, so the grid itself stays untouched however often the splits change. Passes
 * over large grids run in blocks on worker threads, each block writing only its own cells and
 * merging its count or maximum at the end.
 */
#include "tessel/HeightMap.h"

#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Runs body(begin, end) over blocks of [0, count), on worker threads for large maps.
template <typename Body>
void forBlocks(std::size_t count, Body&& body)
{
    // Below about a million items one block runs without workers. Block edges come from the same
    // integer formula on both sides, so blocks neither overlap nor leave gaps: 10 items in 4
    // blocks split at 0, 2, 5, 7 and 10.
    const bool parallel = count >= (std::size_t(1) << 20);
    const std::size_t blocks = parallel ? std::size_t(libTessel::detail::workerCount()) * 4 : 1;
    libTessel::detail::parallelFor(blocks, parallel, [&](std::size_t b) {
        body(count * b / blocks, count * (b + 1) / blocks);
    });
}

// Starts from 0, so an empty grid or one with only negative values reports 0.
int maxOf(const std::vector<int>& values)
{
    std::atomic<int> result{0};
    forBlocks(values.size(), [&](std::size_t begin, std::size_t end) {
        int local = 0;
        for (std::size_t i = begin; i < end; ++i)
            local = std::max(local, values[i]);
        // A failed exchange reloads seen, so the loop ends once this block's maximum is stored or
        // another block has stored one at least as high.
        int seen = result.load();
        while (local > seen && !result.compare_exchange_weak(seen, local)) {
        }
    });
    return result.load();
}

} // namespace

// Level -1 marks a cell without data, so a new map has none until its arrays are filled.
DualHeightMap::DualHeightMap(std::size_t w, std::size_t h)
    : width(w), height(h), zLevels(w * h, -1), heightLevels(w * h, 0)
{
}

bool DualHeightMap::hasData(std::size_t x, std::size_t y) const
{
    if (x >= width || y >= height)
        return false;
    // The array's real length is checked too, because zLevels can be resized apart from width and
    // height.
    const std::size_t i = y * width + x;
    return i < zLevels.size() && zLevels[i] >= 0;
}

std::int64_t DualHeightMap::recountDataCells()
{
    dataCellCount = std::count_if(zLevels.begin(), zLevels.end(), [](int z) { return z >= 0; });
    return dataCellCount;
}

HeightMap::HeightMap(const std::vector<std::vector<int>>& levels, float cellSizeMm)
    : m_height(levels.size()), m_cellSizeMm(cellSizeMm)
{
    // Rows may differ in length: the widest sets the width and the shorter ones are filled up with
    // 0.
    for (const auto& row : levels)
        m_width = std::max(m_width, row.size());
    auto grid = std::make_shared<std::vector<int>>(m_width * m_height);
    forBlocks(m_height, [&](std::size_t y0, std::size_t y1) {
        for (std::size_t y = y0; y < y1; ++y) {
            auto end = std::copy(levels[y].begin(), levels[y].end(), grid->begin() + y * m_width);
            std::fill(end, grid->begin() + (y + 1) * m_width, 0);
        }
    });
    m_maxLevel = maxOf(*grid);
    m_levels = std::move(grid);
}

HeightMap::HeightMap(std::size_t width, std::size_t height, std::vector<int> levels, float cellSizeMm)
    : m_width(width), m_height(height), m_cellSizeMm(cellSizeMm)
{
    auto grid = std::make_shared<std::vector<int>>(std::move(levels));
    // Too few levels are padded with 0 and surplus ones dropped, so the grid matches width times
    // height.
    grid->resize(m_width * m_height, 0);
    m_maxLevel = maxOf(*grid);
    m_levels = std::move(grid);
}

const std::vector<int>& HeightMap::levels() const
{
    static const std::vector<int> none;
    return m_levels ? *m_levels : none;
}

bool HeightMap::bandLevels(int layer, BandLevels& out) const
{
    if (layer < 0 || static_cast<std::size_t>(layer) >= bandCount())
        return false;
    // Splits {3, 7} give the ranges 0 to 3, 3 to 7, and 7 upwards without a limit. On a false
    // return out is left as it was.
    const std::size_t j = static_cast<std::size_t>(layer);
    out.low = j == 0 ? 0 : m_splits[j - 1];
    out.high = j < m_splits.size() ? m_splits[j] : std::numeric_limits<long long>::max();
    return true;
}

HeightMap::~HeightMap() = default;

void HeightMap::split(int level)
{
    // Inserting at the upper bound keeps the list sorted, which bandLevels relies on. A repeated
    // positive split is kept and yields a band with equal low and high, in which no cell has data.
    m_splits.insert(std::upper_bound(m_splits.begin(), m_splits.end(), level), level);
}

void HeightMap::splitAll(const std::vector<int>& levels)
{
    m_splits = levels;
    std::sort(m_splits.begin(), m_splits.end());
}

void HeightMap::clearSplits()
{
    m_splits.clear();
}

DualHeightMap HeightMap::makeBand(int low, long long high) const
{
    DualHeightMap band;
    band.width = m_width;
    band.height = m_height;
    band.verticalWalls = m_verticalWalls;
    // The two arrays are zero-filled side by side (most of a large band's cost).
    const std::vector<int>& grid = levels();
    libTessel::detail::parallelFor(2, grid.size() >= (std::size_t(1) << 20), [&](std::size_t which) {
        (which == 0 ? band.zLevels : band.heightLevels).resize(grid.size());
    });
    const int lo = std::max(low, 0);
    std::atomic<std::int64_t> count{0};
    forBlocks(grid.size(), [&](std::size_t begin, std::size_t end) {
        std::int64_t local = 0;
        for (std::size_t i = begin; i < end; ++i) {
            // For low 3 and high 7, a cell of level 10 gets start 3 and height 4, while a cell of
            // level 3 does not rise above the cut and becomes -1 with height 0.
            const long long top = std::min<long long>(grid[i], high);
            const bool data = top > lo;
            band.zLevels[i] = data ? lo : -1;
            band.heightLevels[i] = data ? static_cast<int>(top - lo) : 0;
            local += data;
        }
        count += local;
    });
    band.dataCellCount = count.load();
    return band;
}

std::vector<DualHeightMap> HeightMap::getAllDualHeightMaps() const
{
    std::vector<DualHeightMap> bands;
    bands.reserve(bandCount());
    for (std::size_t j = 0; j < bandCount(); ++j)
        bands.push_back(getDualHeightMapForLayer(static_cast<int>(j)));
    return bands;
}

DualHeightMap HeightMap::getDualHeightMapForLayer(int layer) const
{
    // An unknown layer gives a map of the full size without data, not an error.
    if (layer < 0 || static_cast<std::size_t>(layer) >= bandCount()) {
        DualHeightMap empty(m_width, m_height);
        empty.verticalWalls = m_verticalWalls;
        return empty;
    }
    BandLevels range;
    bandLevels(layer, range);
    return makeBand(range.low, range.high);
}

int HeightMap::getTopLevel(int x, int y) const
{
    if (x < 0 || y < 0 || static_cast<std::size_t>(x) >= m_width || static_cast<std::size_t>(y) >= m_height)
        return 0;
    return std::max(levels()[static_cast<std::size_t>(y) * m_width + static_cast<std::size_t>(x)], 0);
}

int HeightMap::cellCount(int x, int y) const
{
    return getTopLevel(x, y);
}

int HeightMap::getMaxLevel() const
{
    return m_maxLevel;
}
