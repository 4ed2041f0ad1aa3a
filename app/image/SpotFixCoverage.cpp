#include "image/SpotFixCoverage.h"

#include <QRectF>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

namespace SpotFixCoverage {

RegionIndex indexRegions(const RegionMap::Map& map)
{
    RegionIndex index;
    const int w = map.width, h = map.height;
    const int count = map.regionCount();
    if (w <= 0 || h <= 0 || count <= 0 || map.labels.size() < size_t(w) * size_t(h))
        return index;
    index.runBegin.assign(size_t(count) + 1, 0u);
    index.boxes.assign(size_t(count), RegionIndex::Box{w, -1, h, -1});
    const int32_t* labels = map.labels.data();
    // Counts first, into the entry after each region's, then the offsets.
    for (int row = 0; row < h; ++row) {
        const int32_t* line = labels + size_t(row) * size_t(w);
        for (int a = 0; a < w;) {
            int b = a + 1;
            while (b < w && line[b] == line[a])
                ++b;
            const int32_t r = line[a];
            if (r >= 0 && r < count) {
                ++index.runBegin[size_t(r) + 1];
                RegionIndex::Box& box = index.boxes[size_t(r)];
                box.left = std::min(box.left, a);
                box.right = std::max(box.right, b - 1);
                box.bottom = std::min(box.bottom, row);
                box.top = std::max(box.top, row);
            }
            a = b;
        }
    }
    for (size_t r = 0; r < size_t(count); ++r)
        index.runBegin[r + 1] += index.runBegin[r];
    index.runs.resize(index.runBegin.back());
    std::vector<uint32_t> next(index.runBegin.begin(), index.runBegin.end() - 1);
    for (int row = 0; row < h; ++row) {
        const int32_t rowStart = int32_t(size_t(row) * size_t(w));
        const int32_t* line = labels + rowStart;
        for (int a = 0; a < w;) {
            int b = a + 1;
            while (b < w && line[b] == line[a])
                ++b;
            const int32_t r = line[a];
            if (r >= 0 && r < count)
                index.runs[next[size_t(r)]++] = {rowStart + a, b - a};
            a = b;
        }
    }
    return index;
}

int gridIndex(double fraction, int size)
{
    // A project file may hold any number here: it is clamped before it
    // becomes an int.
    const double scaled = fraction * size;
    if (std::isnan(scaled))
        return -1;
    return int(std::clamp(scaled, 0.0, double(size - 1)));
}

int32_t seedRegion(const RegionMap::Map& map, const SpotFixRegion& record)
{
    const int w = map.width, h = map.height;
    if (w <= 0 || h <= 0)
        return -1;
    const int col = gridIndex(record.x, w);
    const int row = gridIndex(record.y, h);
    if (col < 0 || row < 0)
        return -1;
    const size_t cell = size_t(row) * size_t(w) + size_t(col);
    if (cell >= map.labels.size())
        return -1;
    const int32_t t = map.labels[cell];
    return t >= 0 && t < map.regionCount() ? t : -1;
}

// Region marks that clear in constant time: a region is marked when its
// stamp equals the current generation.
class Engine::Marks
{
public:
    explicit Marks(size_t count)
        : m_stamp(count, 0u)
    {
    }
    void clear()
    {
        if (++m_generation == 0) {
            std::fill(m_stamp.begin(), m_stamp.end(), 0u);
            m_generation = 1;
        }
    }
    bool has(int32_t r) const { return m_stamp[size_t(r)] == m_generation; }
    void set(int32_t r) { m_stamp[size_t(r)] = m_generation; }

private:
    std::vector<uint32_t> m_stamp;
    uint32_t m_generation = 1;
};

Engine::Engine(const RegionMap::Map& map, const RegionIndex& index)
    : m_map(map)
    , m_index(index)
{
    const size_t count = size_t(std::max(0, map.regionCount()));
    m_visited = std::make_unique<Marks>(count);
    m_claimed = std::make_unique<Marks>(count);
    m_inLoop = std::make_unique<Marks>(count);
    m_covered = std::make_unique<Marks>(count);
    m_seen = std::make_unique<Marks>(count);
    m_outside = std::make_unique<Marks>(count);
}

Engine::~Engine() = default;

const std::vector<int32_t>& Engine::growBand(int seed, int below, int above, bool excludeClaimed)
{
    m_band.clear();
    const int count = m_map.regionCount();
    if (seed < 0 || seed >= count || m_map.adjacencyStart.size() < size_t(count) + 1)
        return m_band;
    const int64_t layer = m_map.regions[size_t(seed)].layer;
    m_visited->clear();
    m_visited->set(seed);
    m_band.push_back(seed);
    for (size_t head = 0; head < m_band.size(); ++head) {
        const int32_t r = m_band[head];
        for (const int32_t* p = m_map.neighboursBegin(r); p != m_map.neighboursEnd(r); ++p) {
            const int32_t nb = *p;
            if (nb < 0 || nb >= count || m_visited->has(nb))
                continue;
            if (excludeClaimed && m_claimed->has(nb))
                continue;
            const int64_t l = m_map.regions[size_t(nb)].layer;
            if (l < layer - below || l > layer + above)
                continue;
            m_visited->set(nb);
            m_band.push_back(nb);
        }
    }
    return m_band;
}

std::vector<int32_t> Engine::enclosedBy(const std::vector<int32_t>& selection)
{
    // A region is outside when unselected regions lead from it to the
    // grid's border. A region with a cell beyond the selection's bounding
    // box is outside (a straight line from that cell away from the box
    // meets no selected cell), so only the unselected regions next to the
    // selection need a walk, and a walk ends at the first region that
    // touches the border or leaves the box: its whole group is outside.
    std::vector<int32_t> enclosed;
    const int count = m_map.regionCount();
    const int w = m_map.width, h = m_map.height;
    if (count <= 0 || w <= 0 || h <= 0 || m_index.boxes.size() < size_t(count)
        || m_map.adjacencyStart.size() < size_t(count) + 1)
        return enclosed;
    m_inLoop->clear();
    RegionIndex::Box bounds{w, -1, h, -1};
    for (int32_t r : selection) {
        if (r < 0 || r >= count)
            continue;
        m_inLoop->set(r);
        const RegionIndex::Box& box = m_index.boxes[size_t(r)];
        bounds.left = std::min(bounds.left, box.left);
        bounds.right = std::max(bounds.right, box.right);
        bounds.bottom = std::min(bounds.bottom, box.bottom);
        bounds.top = std::max(bounds.top, box.top);
    }
    if (bounds.right < 0)
        return enclosed;
    const auto plainlyOutside = [&](int32_t r) {
        const RegionIndex::Box& box = m_index.boxes[size_t(r)];
        return box.left <= 0 || box.bottom <= 0 || box.right >= w - 1 || box.top >= h - 1
               || box.left < bounds.left || box.right > bounds.right || box.bottom < bounds.bottom
               || box.top > bounds.top;
    };
    m_seen->clear();
    m_outside->clear();
    for (int32_t s : selection) {
        if (s < 0 || s >= count)
            continue;
        for (const int32_t* p = m_map.neighboursBegin(s); p != m_map.neighboursEnd(s); ++p) {
            const int32_t start = *p;
            if (start < 0 || start >= count || m_inLoop->has(start) || m_seen->has(start))
                continue;
            // A new group of unselected regions.
            m_component.clear();
            m_component.push_back(start);
            m_seen->set(start);
            bool outside = plainlyOutside(start);
            for (size_t head = 0; !outside && head < m_component.size(); ++head) {
                const int32_t r = m_component[head];
                for (const int32_t* q = m_map.neighboursBegin(r); q != m_map.neighboursEnd(r); ++q) {
                    const int32_t nb = *q;
                    if (nb < 0 || nb >= count || m_inLoop->has(nb))
                        continue;
                    if (m_seen->has(nb)) {
                        // Seen by an earlier walk that ended outside; a walk
                        // that ended enclosed took its whole group.
                        if (m_outside->has(nb)) {
                            outside = true;
                            break;
                        }
                        continue;
                    }
                    m_seen->set(nb);
                    m_component.push_back(nb);
                    if (plainlyOutside(nb)) {
                        outside = true;
                        break;
                    }
                }
            }
            if (outside) {
                for (int32_t r : m_component)
                    m_outside->set(r);
            } else {
                enclosed.insert(enclosed.end(), m_component.begin(), m_component.end());
            }
        }
    }
    std::sort(enclosed.begin(), enclosed.end());
    return enclosed;
}

void Engine::cover(SpotFix& fix, int firstNew)
{
    if (m_map.width <= 0 || m_map.height <= 0)
        return;
    coverRegions(fix, firstNew);
    writeMask(fix, m_coveredList);
}

void Engine::coverRegions(SpotFix& fix, int firstNew)
{
    m_coveredList.clear();
    const int w = m_map.width, h = m_map.height;
    if (w <= 0 || h <= 0)
        return;
    fix.coveredRegions.clear();
    fix.outline = QPainterPath();
    fix.pixelCount = qint64(w) * h;
    fix.pixels.clear();
    fix.maskFirstWord = 0;
    if (!fix.enabled || fix.regions.empty())
        return;
    m_claimed->clear();
    m_inLoop->clear();
    m_covered->clear();
    m_loopList.clear();
    bool tookLoop = false;
    const auto coverRegion = [&](int32_t r) {
        fix.coveredRegions.insert(r);
        if (!m_covered->has(r)) {
            m_covered->set(r);
            m_coveredList.push_back(r);
        }
    };
    for (size_t k = 0; k < fix.regions.size(); ++k) {
        const SpotFixRegion& record = fix.regions[k];
        const bool isNew = firstNew >= 0 && int(k) >= firstNew;
        const int32_t t = seedRegion(m_map, record);
        if (t < 0)
            continue;
        if (isNew && m_claimed->has(t))
            continue;
        if (record.insideLoop) {
            tookLoop = true;
            for (int32_t r : growBand(t, record.below, record.above, isNew))
                if (!m_inLoop->has(r)) {
                    m_inLoop->set(r);
                    m_loopList.push_back(r);
                }
        }
        if (!m_claimed->has(t)) {
            for (int32_t r : growBand(t, record.below, record.above, true)) {
                m_claimed->set(r);
                coverRegion(r);
            }
        }
    }
    if (tookLoop && !m_loopList.empty())
        for (int32_t r : enclosedBy(m_loopList))
            coverRegion(r);
}

namespace {
// The words from the one holding the first cell of `regions` to the one
// holding their last cell; false when the regions have no cell.
bool maskWindow(const RegionIndex& index, const std::vector<int32_t>& regions, qint64& firstWord, qint64& endWord)
{
    qint64 first = std::numeric_limits<qint64>::max(), last = -1;
    for (int32_t r : regions) {
        const uint32_t a = index.runBegin[size_t(r)], b = index.runBegin[size_t(r) + 1];
        if (a == b)
            continue;
        first = std::min<qint64>(first, index.runs[a].start);
        last = std::max<qint64>(last, qint64(index.runs[b - 1].start) + index.runs[b - 1].length - 1);
    }
    if (last < 0)
        return false;
    firstWord = first / 32;
    endWord = last / 32 + 1;
    return true;
}

// Calls f(word index, bits) for the mask bits of one run, word by word.
template <typename F> void forEachRunWord(const RegionIndex::Run& run, F&& f)
{
    qint64 i = run.start;
    const qint64 stop = i + run.length;
    while (i < stop) {
        const int bit = int(i % 32);
        const int n = int(std::min<qint64>(32 - bit, stop - i));
        f(i / 32, (n == 32 ? ~0u : ((1u << n) - 1u)) << bit);
        i += n;
    }
}
} // namespace

void Engine::writeMask(SpotFix& fix, const std::vector<int32_t>& regions) const
{
    fix.pixels.clear();
    fix.maskFirstWord = 0;
    qint64 first = 0, end = 0;
    if (!maskWindow(m_index, regions, first, end))
        return;
    fix.maskFirstWord = first;
    fix.pixels.assign(size_t(end - first), 0u);
    uint32_t* words = fix.pixels.data();
    for (int32_t r : regions)
        for (uint32_t k = m_index.runBegin[size_t(r)]; k < m_index.runBegin[size_t(r) + 1]; ++k)
            forEachRunWord(m_index.runs[k], [&](qint64 word, uint32_t bits) { words[word - first] |= bits; });
}

void Engine::rebuildFromMask(SpotFix& fix)
{
    const int count = m_map.regionCount();
    fix.coveredRegions.clear();
    m_covered->clear();
    const qint64 end = std::min<qint64>(qint64(m_map.labels.size()), fix.pixelCount);
    forEachMaskBit(fix, end, [&](qint64 i) {
        const int32_t label = m_map.labels[size_t(i)];
        if (label >= 0 && label < count && !m_covered->has(label)) {
            m_covered->set(label);
            fix.coveredRegions.insert(label);
        }
    });
}

void Engine::drawOutline(SpotFix& fix) const
{
    const int count = m_map.regionCount();
    const qint64 w = m_map.width;
    const int h = m_map.height;
    std::vector<RegionIndex::Run> runs;
    for (int r : fix.coveredRegions) {
        if (r < 0 || r >= count || m_index.runBegin.size() < size_t(count) + 1)
            continue;
        runs.insert(runs.end(), m_index.runs.begin() + m_index.runBegin[size_t(r)],
                    m_index.runs.begin() + m_index.runBegin[size_t(r) + 1]);
    }
    QPainterPath path;
    if (!runs.empty()) {
        // Row by row, left to right, as a scan of the labels meets them.
        std::sort(runs.begin(), runs.end(),
                  [](const RegionIndex::Run& a, const RegionIndex::Run& b) { return a.start < b.start; });
        path.reserve(int(std::min<size_t>(runs.size() * 5, size_t(std::numeric_limits<int>::max()))));
        for (const RegionIndex::Run& run : runs) {
            const qint64 row = run.start / w;
            const qint64 col = run.start % w;
            path.addRect(QRectF(double(col), double(h - 1 - row), double(run.length), 1.0));
        }
    }
    fix.outline = path;
}

void trimMask(SpotFix& fix)
{
    size_t lead = 0;
    while (lead < fix.pixels.size() && fix.pixels[lead] == 0u)
        ++lead;
    if (lead == fix.pixels.size()) {
        fix.pixels.clear();
        fix.maskFirstWord = 0;
        return;
    }
    size_t end = fix.pixels.size();
    while (fix.pixels[end - 1] == 0u)
        --end;
    if (lead == 0 && end == fix.pixels.size())
        return;
    fix.pixels.erase(fix.pixels.begin() + qsizetype(end), fix.pixels.end());
    fix.pixels.erase(fix.pixels.begin(), fix.pixels.begin() + qsizetype(lead));
    fix.pixels.shrink_to_fit();
    fix.maskFirstWord += qint64(lead);
}

OverlapResolver::OverlapResolver(qint64 cells)
    : m_cells(std::max<qint64>(0, cells))
    , m_taken(size_t((m_cells + 31) / 32), 0u)
{
}

OverlapResolver::OverlapResolver(const RegionMap::Map& map, const RegionIndex& index)
    : OverlapResolver(qint64(std::max(0, map.width)) * std::max(0, map.height))
{
    if (map.labels.size() >= size_t(m_cells) && index.runBegin.size() == size_t(map.regionCount()) + 1) {
        m_map = &map;
        m_index = &index;
        m_state.assign(size_t(map.regionCount()), Free);
    }
}

bool OverlapResolver::take(SpotFix& fix)
{
    if (fix.pixelCount != m_cells || fix.maskFirstWord < 0
        || fix.maskFirstWord + qint64(fix.pixels.size()) > qint64(m_taken.size()))
        return false;
    uint32_t* taken = m_taken.data() + fix.maskFirstWord;
    bool lost = false;
    for (size_t k = 0; k < fix.pixels.size(); ++k) {
        const uint32_t shared = fix.pixels[k] & taken[k];
        if (shared) {
            fix.pixels[k] &= ~shared;
            lost = true;
        }
        taken[k] |= fix.pixels[k];
    }
    if (m_map) {
        // Regions with cells taken here are no longer whole.
        const int count = m_map->regionCount();
        forEachMaskBit(fix, m_cells, [&](qint64 i) {
            const int32_t r = m_map->labels[size_t(i)];
            if (r >= 0 && r < count && m_state[size_t(r)] == Free)
                m_state[size_t(r)] = PartlyTaken;
        });
    }
    return lost;
}

bool OverlapResolver::takeRegions(SpotFix& fix, const std::vector<int32_t>& regions)
{
    fix.pixels.clear();
    fix.maskFirstWord = 0;
    if (!m_map || fix.pixelCount != m_cells)
        return false;
    bool lost = false;
    m_keep.clear();
    for (int32_t r : regions) {
        if (m_state[size_t(r)] == Taken)
            lost = true;
        else
            m_keep.push_back(r);
    }
    qint64 first = 0, end = 0;
    if (maskWindow(*m_index, m_keep, first, end)) {
        fix.maskFirstWord = first;
        fix.pixels.assign(size_t(end - first), 0u);
        uint32_t* words = fix.pixels.data();
        size_t kept = 0;
        for (int32_t r : m_keep) {
            const bool partly = m_state[size_t(r)] == PartlyTaken;
            bool anyFree = false;
            for (uint32_t k = m_index->runBegin[size_t(r)]; k < m_index->runBegin[size_t(r) + 1]; ++k)
                forEachRunWord(m_index->runs[k], [&](qint64 word, uint32_t bits) {
                    if (partly) {
                        const uint32_t shared = bits & m_taken[size_t(word)];
                        if (shared) {
                            lost = true;
                            bits &= ~shared;
                        }
                    }
                    if (bits) {
                        anyFree = true;
                        words[word - first] |= bits;
                        m_taken[size_t(word)] |= bits;
                    }
                });
            m_state[size_t(r)] = Taken;
            ++m_regionsTaken;
            if (anyFree)
                m_keep[kept++] = r;
        }
        m_keep.resize(kept);
    }
    if (lost) {
        trimMask(fix);
        fix.coveredRegions.clear();
        for (int32_t r : m_keep)
            fix.coveredRegions.insert(r);
    }
    return lost;
}

int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int reliefSteps(double layerHeight, double baseLayerHeight, double minDepth, double maxDepth)
{
    const double L = layerHeight, B = baseLayerHeight;
    if (!(L > 0.0))
        return 0;
    return int(std::floor((maxDepth - B) / L + 0.5) + 1) - int(std::floor((minDepth - B) / L + 0.5) + 1);
}

std::pair<int, int> deltaLimits(const SpotFix& fix, const uint16_t* heights, qint64 heightCount, int codeStep,
                                int N)
{
    if (heights && heightCount > 0 && fix.pixelCount > 0) {
        const int step = std::max(1, codeStep);
        qint64 lowest = 0, highest = 0;
        bool any = false;
        forEachMaskBit(fix, std::min(heightCount, fix.pixelCount), [&](qint64 i) {
            const qint64 level = qint64(heights[size_t(i)]) / step;
            lowest = any ? std::min(lowest, level) : level;
            highest = any ? std::max(highest, level) : level;
            any = true;
        });
        return deltaLimits(fix.delta, any, lowest, highest, N);
    }
    return {-N, N};
}

std::pair<int, int> deltaLimits(int delta, bool any, qint64 lowestLevel, qint64 highestLevel, int N)
{
    if (!any)
        return {-N, N};
    const qint64 lowest = lowestLevel - delta, highest = highestLevel - delta;
    return {clampToInt(std::max<qint64>(-lowest, -N)), clampToInt(std::min<qint64>(N, N - highest))};
}

namespace {
// Bands that many fixes of one pass share. The band grown from a region of
// layer l over layers [l - below, l + above] (both tolerances at least 0) is
// the group of regions joined to it within those layers: the same band from
// any of its regions. Grown once, a large band serves every later fix seeded
// in it; and once the fixes before have taken all its cells, a fix made only
// of such bands covers nothing, and its delta limits follow from the levels
// of its bands: it is settled without growing them again. The work of a pass
// then follows what its fixes cover, not how often they repeat a band.
class SharedBands
{
public:
    struct Band
    {
        std::vector<int32_t> regions;
        int32_t lowest = std::numeric_limits<int32_t>::max();  // level of its lowest cell
        int32_t highest = std::numeric_limits<int32_t>::min(); // level of its highest cell
        size_t takenUpTo = 0; // regions[0 .. takenUpTo) are known to be taken
        // The regions the band encloses when it is a fix's inside-loop set.
        std::unique_ptr<Band> enclosed;
    };
    // Bands smaller than this are grown again: that costs little.
    static constexpr size_t kShared = 64;

    SharedBands(const RegionMap::Map& map, const std::vector<int32_t>& lowLevel,
                const std::vector<int32_t>& highLevel)
        : m_map(map)
        , m_lowLevel(lowLevel)
        , m_highLevel(highLevel)
        , m_count(size_t(std::max(0, map.regionCount())))
        // A map of the bands of one layer range costs an int per region; past
        // the budget, fixes of further ranges are grown as before.
        , m_budget(size_t(1) << 24)
    {
    }

    // The layer range of the band grown from the record's seed; none when a
    // tolerance is negative (such a band is not the same from each region).
    std::optional<std::pair<int32_t, int32_t>> rangeOf(const SpotFixRegion& record, int32_t seed) const
    {
        if (record.below < 0 || record.above < 0 || seed < 0 || size_t(seed) >= m_count)
            return std::nullopt;
        const qint64 layer = m_map.regions[size_t(seed)].layer;
        const qint64 lo = layer - record.below, hi = layer + record.above;
        if (lo < std::numeric_limits<int32_t>::min() || hi > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return std::make_pair(int32_t(lo), int32_t(hi));
    }

    // The shared band of the seed in the range, when it has been kept.
    Band* find(std::pair<int32_t, int32_t> range, int32_t seed)
    {
        const auto found = m_ranges.find(range);
        if (found == m_ranges.end())
            return nullptr;
        const int32_t id = found->second[size_t(seed)];
        return id < 0 ? nullptr : m_bands[size_t(id)].get();
    }

    // Keeps a band just grown in the range (regions as growBand gave them);
    // null when the budget is spent.
    Band* keep(std::pair<int32_t, int32_t> range, const std::vector<int32_t>& regions)
    {
        auto found = m_ranges.find(range);
        if (found == m_ranges.end()) {
            if (m_used + m_count > m_budget)
                return nullptr;
            m_used += m_count;
            found = m_ranges.emplace(range, std::vector<int32_t>(m_count, -1)).first;
        }
        const int32_t id = int32_t(m_bands.size());
        m_bands.push_back(std::make_unique<Band>());
        Band& band = *m_bands.back();
        band.regions = regions;
        levelsOf(band);
        for (int32_t r : band.regions)
            found->second[size_t(r)] = id;
        return &band;
    }

    // The regions the band encloses, made once.
    Band& enclosedBy(Engine& engine, Band& band)
    {
        if (!band.enclosed) {
            band.enclosed = std::make_unique<Band>();
            band.enclosed->regions = engine.enclosedBy(band.regions);
            levelsOf(*band.enclosed);
        }
        return *band.enclosed;
    }

    // Fills in the levels of a band's cells, when the pass knows them.
    void levelsOf(Band& band) const
    {
        if (m_lowLevel.empty())
            return;
        for (int32_t r : band.regions) {
            band.lowest = std::min(band.lowest, m_lowLevel[size_t(r)]);
            band.highest = std::max(band.highest, m_highLevel[size_t(r)]);
        }
    }

    // Whether every region of the band has been taken whole; taken stays
    // taken, so each region is looked at until it is, then never again.
    static bool allTaken(Band& band, const OverlapResolver& taken)
    {
        while (band.takenUpTo < band.regions.size() && taken.regionTaken(band.regions[band.takenUpTo]))
            ++band.takenUpTo;
        return band.takenUpTo == band.regions.size();
    }

private:
    const RegionMap::Map& m_map;
    const std::vector<int32_t>& m_lowLevel;
    const std::vector<int32_t>& m_highLevel;
    size_t m_count = 0;
    size_t m_budget = 0;
    size_t m_used = 0;
    std::map<std::pair<int32_t, int32_t>, std::vector<int32_t>> m_ranges; // region -> band id, per layer range
    std::vector<std::unique_ptr<Band>> m_bands;
};
} // namespace

PassResult applyAll(std::vector<SpotFix> fixes, const Pass& pass, const std::function<bool(int)>& progress)
{
    PassResult result;
    result.fixes = std::move(fixes);
    if (!pass.map || !pass.index || pass.map->width <= 0 || pass.map->height <= 0) {
        result.complete = true;
        return result;
    }
    const RegionMap::Map& map = *pass.map;
    const qint64 cells = qint64(map.width) * map.height;
    const uint16_t* heights = pass.heights ? pass.heights->data() : nullptr;
    const qint64 heightCount = pass.heights ? qint64(pass.heights->size()) : 0;
    Engine engine(map, *pass.index);
    // Fixes are computed and resolved one after another: the cells taken
    // before a fix are those of the fixes before it either way. A computed
    // fix's mask is written once, from the cells left to it.
    OverlapResolver taken(map, *pass.index);
    // Lowest and highest level (height / code step) of each region's cells,
    // for the delta limits of computed fixes; made when first needed.
    std::vector<int32_t> lowLevel, highLevel;
    const int step = std::max(1, pass.codeStep);
    const auto levelsReady = [&] {
        if (!lowLevel.empty() || heightCount < cells || map.labels.size() < size_t(cells))
            return !lowLevel.empty();
        const int count = map.regionCount();
        lowLevel.assign(size_t(count), std::numeric_limits<int32_t>::max());
        highLevel.assign(size_t(count), std::numeric_limits<int32_t>::min());
        for (qint64 i = 0; i < cells; ++i) {
            const int32_t r = map.labels[size_t(i)];
            if (r < 0 || r >= count)
                continue;
            const int32_t level = int32_t(heights[i] / step);
            lowLevel[size_t(r)] = std::min(lowLevel[size_t(r)], level);
            highLevel[size_t(r)] = std::max(highLevel[size_t(r)], level);
        }
        return true;
    };
    SharedBands shared(map, lowLevel, highLevel);
    int32_t mapLowest = std::numeric_limits<int32_t>::max(), mapHighest = std::numeric_limits<int32_t>::min();
    // The band of a record's seed: shared when large (grown and kept the
    // first time), else grown into `small`. Null when it cannot be told.
    SharedBands::Band small;
    const auto bandOf = [&](const SpotFixRegion& record, int32_t seed) -> SharedBands::Band* {
        const auto range = shared.rangeOf(record, seed);
        if (!range)
            return nullptr;
        if (SharedBands::Band* band = shared.find(*range, seed))
            return band;
        const std::vector<int32_t>& grown = engine.growBand(seed, record.below, record.above, false);
        if (grown.size() >= SharedBands::kShared)
            return shared.keep(*range, grown);
        small = SharedBands::Band();
        small.regions = grown;
        shared.levelsOf(small);
        return &small;
    };
    // Settles a fix to be computed whose bands the fixes before it have all
    // taken whole already: it covers nothing and loses all it would cover.
    // What it would cover lies between its first band (covered whole: no
    // region is claimed before it) and all its bands (a later band may be
    // cut short by the bands before it), each with the regions the loop
    // encloses; its delta is settled too when the limits from both agree
    // where they matter.
    const auto settleTakenFix = [&](SpotFix& fix) {
        if (!fix.enabled)
            return false;
        // Kept bands carry the levels of their cells from the start.
        if (heights && levelsReady() && mapLowest > mapHighest) {
            mapLowest = *std::min_element(lowLevel.begin(), lowLevel.end());
            mapHighest = *std::max_element(highLevel.begin(), highLevel.end());
        }
        bool any = false;
        int32_t firstLowest = 0, firstHighest = 0;
        int32_t lowest = std::numeric_limits<int32_t>::max(), highest = std::numeric_limits<int32_t>::min();
        SharedBands::Band* loop = nullptr;
        bool anyLoop = false;
        for (const SpotFixRegion& record : fix.regions) {
            const int32_t seed = seedRegion(map, record);
            if (seed < 0)
                continue;
            SharedBands::Band* band = bandOf(record, seed);
            if (!band || !SharedBands::allTaken(*band, taken))
                return false;
            if (record.insideLoop) {
                // One shared band as the loop: what it encloses is known.
                // Of another loop only that it lies on the map.
                if (band == &small || (loop && loop != band))
                    anyLoop = true;
                else
                    loop = band;
            }
            if (!any) {
                firstLowest = band->lowest;
                firstHighest = band->highest;
                any = true;
            }
            lowest = std::min(lowest, band->lowest);
            highest = std::max(highest, band->highest);
        }
        if (!any)
            return false;
        if (anyLoop) {
            if (!taken.everyRegionTaken())
                return false;
            lowest = std::min(lowest, mapLowest);
            highest = std::max(highest, mapHighest);
        } else if (loop) {
            SharedBands::Band& enclosed = shared.enclosedBy(engine, *loop);
            if (!SharedBands::allTaken(enclosed, taken))
                return false;
            lowest = std::min(lowest, enclosed.lowest);
            highest = std::max(highest, enclosed.highest);
            firstLowest = std::min(firstLowest, enclosed.lowest);
            firstHighest = std::max(firstHighest, enclosed.highest);
        }
        int pulled = fix.delta;
        if (pass.pullDeltas) {
            std::pair<int, int> limits{-pass.reliefSteps, pass.reliefSteps};
            if (heights && levelsReady()) {
                // The wider set gives the narrower limits: they are the true
                // ones on each side where both sets agree, and on a side where
                // the delta lies within them it is not pulled either way.
                const auto inner = deltaLimits(fix.delta, true, firstLowest, firstHighest, pass.reliefSteps);
                limits = deltaLimits(fix.delta, true, lowest, highest, pass.reliefSteps);
                if ((inner.first != limits.first && fix.delta < limits.first)
                    || (inner.second != limits.second && fix.delta > limits.second))
                    return false;
            }
            pulled = fix.delta < limits.first ? limits.first : fix.delta > limits.second ? limits.second : fix.delta;
        }
        fix.coveredRegions.clear();
        fix.outline = QPainterPath();
        fix.pixels.clear();
        fix.maskFirstWord = 0;
        fix.pixelCount = cells;
        if (pulled != fix.delta) {
            fix.delta = pulled;
            result.deltasChanged = true;
        }
        return true;
    };
    for (size_t i = 0; i < result.fixes.size(); ++i) {
        SpotFix& fix = result.fixes[i];
        const bool computed = needsComputing(fix, cells);
        bool lost = false;
        if (computed && settleTakenFix(fix)) {
            result.masksChanged = true;
        } else if (computed) {
            engine.coverRegions(fix, -1);
            result.masksChanged = true;
            if (pass.pullDeltas) {
                std::pair<int, int> limits{-pass.reliefSteps, pass.reliefSteps};
                if (heights && levelsReady()) {
                    qint64 lowest = std::numeric_limits<qint64>::max(), highest = std::numeric_limits<qint64>::min();
                    for (int32_t r : engine.coveredList()) {
                        lowest = std::min<qint64>(lowest, lowLevel[size_t(r)]);
                        highest = std::max<qint64>(highest, highLevel[size_t(r)]);
                    }
                    limits = deltaLimits(fix.delta, !engine.coveredList().empty(), lowest, highest,
                                         pass.reliefSteps);
                }
                const auto [lo, hi] = limits;
                const int pulled = fix.delta < lo ? lo : fix.delta > hi ? hi : fix.delta;
                if (pulled != fix.delta) {
                    fix.delta = pulled;
                    result.deltasChanged = true;
                }
            }
            lost = taken.takeRegions(fix, engine.coveredList());
        } else {
            lost = taken.take(fix);
            if (lost) {
                engine.rebuildFromMask(fix);
                trimMask(fix);
            }
        }
        if (lost)
            result.masksChanged = true;
        if (computed || lost)
            engine.drawOutline(fix);
        if (progress && !progress(int(i + 1)))
            return result;
    }
    result.complete = true;
    return result;
}

} // namespace SpotFixCoverage
