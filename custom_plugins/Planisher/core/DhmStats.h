#pragma once

#include <tessel/HeightMap.h>

#include <algorithm>
#include <cstdint>
#include <limits>

// What the flat jobs read of a layer map: its pieces, those of thickness 0,
// those a level or more thick, and the lowest bottom and highest top among
// them (meaningful only with pieces).
struct DhmStats
{
    std::int64_t cells = 0;
    std::int64_t zeroHeight = 0;
    std::int64_t thick = 0;
    int low = std::numeric_limits<int>::max();
    int high = 0;
};

inline DhmStats dhmStats(const DualHeightMap& map)
{
    DhmStats stats;
    for (std::size_t c = 0; c < map.zLevels.size() && c < map.heightLevels.size(); ++c) {
        if (map.zLevels[c] < 0)
            continue;
        ++stats.cells;
        if (map.heightLevels[c] == 0)
            ++stats.zeroHeight;
        else if (map.heightLevels[c] > 0)
            ++stats.thick;
        stats.low = std::min(stats.low, map.zLevels[c]);
        stats.high = std::max(stats.high, map.zLevels[c] + map.heightLevels[c]);
    }
    return stats;
}
