/*
 * Finds layers that carry the same filament name and turns pairs of them into nesting points. Both
 * searches group the layers through buildColorMap and rate a pair by the physical distance between
 * the two layers' swap heights. detectNestingPoints lists the usable pairs of every filament,
 * while autoSuggest anchors each filament at its lowest layer, ranks the pairs by tone and saving,
 * and keeps those that do not conflict. Neither changes the engine, so they can run in any order.
 */
#include "NestingEngine.h"

#include <algorithm>
#include <set>

namespace {

float luma(const QColor& color)
{
    return 0.299f * float(color.redF()) + 0.587f * float(color.greenF()) + 0.114f * float(color.blueF());
}

bool isBrightColor(const QColor& color)
{
    // A luma from 0.3 up to just below 0.7 is neither bright nor dark, so such a colour is not
    // preferred under either lighting.
    return luma(color) >= 0.7f;
}

bool isDarkColor(const QColor& color)
{
    return luma(color) < 0.3f;
}

} // namespace

std::vector<NestingPoint> NestingEngine::detectNestingPoints() const
{
    const int n = int(m_filamentNames.size());
    // A layer without a swap height counts as 0 mm here, unlike swapAt, which falls back to the
    // last entry.
    auto topOf = [this](int layer) {
        return std::size_t(layer) < m_swapHeights.size() ? height(m_swapHeights[std::size_t(layer)]) : 0.0f;
    };
    auto makePoint = [&](const QString& name, int lower, int upper) {
        NestingPoint p;
        p.upperLayerIndex = upper;
        p.lowerLayerIndex = lower;
        p.sharedColorName = name;
        p.sharedColor = layerColor(upper, QColor(Qt::black));
        p.heightSavedMm = topOf(upper) - topOf(lower);
        p.layersBetween = upper - lower - 1;
        return p;
    };
    // At least one layer must lie between the two, and the upper one may not be the top layer.
    // With five layers, 1 and 3 pass, 1 and 2 are adjacent, and 1 and 4 reach the top.
    auto usable = [n](int lower, int upper) { return upper - lower - 1 > 0 && upper != n - 1; };

    std::vector<NestingPoint> points;
    for (const auto& [name, layers] : buildColorMap()) {
        for (std::size_t i = 0; i < layers.size(); ++i) {
            for (std::size_t j = i + 1; j < layers.size(); ++j) {
                if (usable(layers[i], layers[j]))
                    points.push_back(makePoint(name, layers[i], layers[j]));
            }
        }
    }
    // Pairs with equal savings come out in no fixed order, as std::sort is not stable.
    std::sort(points.begin(), points.end(),
              [](const NestingPoint& a, const NestingPoint& b) { return a.heightSavedMm > b.heightSavedMm; });
    return points;
}

std::vector<NestingPoint> NestingEngine::autoSuggest() const
{
    const int n = int(m_filamentNames.size());
    auto topOf = [this](int layer) {
        return std::size_t(layer) < m_swapHeights.size() ? height(m_swapHeights[std::size_t(layer)]) : 0.0f;
    };

    // Only pairs with the filament's lowest occurrence as anchor.
    std::vector<NestingPoint> candidates;
    for (const auto& [name, layers] : buildColorMap()) {
        // A filament on layers 0, 2 and 4 of six yields 0-2 and 0-4 here, but not 2-4, which
        // detectNestingPoints also lists.
        for (std::size_t i = 1; i < layers.size(); ++i) {
            const int lower = layers[0], upper = layers[i];
            if (upper - lower - 1 <= 0 || upper == n - 1)
                continue;
            NestingPoint p;
            p.upperLayerIndex = upper;
            p.lowerLayerIndex = lower;
            p.sharedColorName = name;
            p.sharedColor = layerColor(upper, QColor(Qt::black));
            p.heightSavedMm = topOf(upper) - topOf(lower);
            p.layersBetween = upper - lower - 1;
            candidates.push_back(p);
        }
    }

    // The tone that shows best for the lighting first (dark ones when lit
    // from the front, bright ones when lit from behind), then larger savings.
    const bool frontLit = m_frontLit;
    auto preferred = [frontLit](const NestingPoint& p) {
        return frontLit ? isDarkColor(p.sharedColor) : isBrightColor(p.sharedColor);
    };
    std::sort(candidates.begin(), candidates.end(), [&](const NestingPoint& a, const NestingPoint& b) {
        const bool pa = preferred(a), pb = preferred(b);
        // Tone outranks saving: when lit from the front, a dark point saving 1 mm goes ahead of a
        // bright one saving 5 mm.
        if (pa != pb)
            return pa;
        return a.heightSavedMm > b.heightSavedMm;
    });

    std::vector<NestingPoint> accepted;
    std::set<int> usedUppers;
    // The choice is greedy: an accepted point is not given up later, so the sort order decides
    // which of two conflicting points stays.
    for (const NestingPoint& p : candidates) {
        if (usedUppers.count(p.upperLayerIndex))
            continue;
        // Points with one anchor may stand together. Otherwise neither upper layer may lie
        // strictly inside the other's range: with 0-5 accepted, 1-3 and 2-7 are refused, while 6-8
        // passes.
        const bool overlaps = std::any_of(accepted.begin(), accepted.end(), [&p](const NestingPoint& q) {
            if (q.lowerLayerIndex == p.lowerLayerIndex)
                return false;
            return (q.lowerLayerIndex < p.upperLayerIndex && p.upperLayerIndex < q.upperLayerIndex)
                   || (p.lowerLayerIndex < q.upperLayerIndex && q.upperLayerIndex < p.upperLayerIndex);
        });
        if (overlaps)
            continue;
        accepted.push_back(p);
        usedUppers.insert(p.upperLayerIndex);
    }
    return accepted;
}
