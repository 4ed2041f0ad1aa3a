#pragma once

#include <QJsonObject>
#include <QPainterPath>
#include <QSet>

#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

// One seed point of a spot fix: the clicked position (fractions of the grid's
// width and height) and how many layers above and below the clicked layer the
// grown region may take.
struct SpotFixRegion
{
    double x = 0.0;
    double y = 0.0;
    int above = 0;
    int below = 0;
    bool insideLoop = false; // also take every area enclosed by the region

    QJsonObject toJson() const;
    // False when "x" or "y" is missing; the record is then left unchanged.
    bool fromJson(const QJsonObject& json);

    bool operator==(const SpotFixRegion&) const = default;
};

// A local correction of the relief: every pixel of the fix is flattened or
// clamped as flattenMode says, then moved by delta layers.
struct SpotFix
{
    enum FlattenMode {
        FlattenNone = 0,
        FlattenMostCommon = 1, // the region's most frequent layer
        FlattenHighest = 2,
        FlattenLowest = 3,
    };

    int id = 0;
    std::vector<SpotFixRegion> regions;
    int delta = 0;
    int flattenMode = FlattenNone;
    bool enabled = true;

    // Derived by the spot-fix editor; not stored in the project file.
    QSet<int> coveredRegions;       // implicitly shared between copies
    QPainterPath outline;
    // Bit mask of the covered pixels: bit i of mask word i / 32 is pixel i.
    // Only the words from the first to the last one with a set bit are kept,
    // pixels[k] being mask word maskFirstWord + k; every other word is clear.
    // A fix over a small region so holds a few words, not the whole grid.
    std::vector<uint32_t> pixels;
    qint64 maskFirstWord = 0;
    qint64 pixelCount = 0;          // the pixel count the mask was made for

    // A fix whose flattenMode and delta are both 0 changes nothing.
    bool hasEffect() const { return flattenMode != FlattenNone || delta != 0; }
    // Whether the mask holds pixel i (false outside the mask's size).
    bool coversPixel(qint64 i) const
    {
        if (i < 0 || i >= pixelCount)
            return false;
        const qint64 word = i / 32 - maskFirstWord;
        return word >= 0 && word < qint64(pixels.size()) && (pixels[size_t(word)] >> (i % 32) & 1u) != 0;
    }
    // The stored members (id, seeds, delta, flatten mode, enabled) are the
    // same; positions compare by their bits, so a NaN read from a file
    // equals itself.
    bool sameStoredMembers(const SpotFix& other) const;

    QJsonObject toJson() const;
    // Reads the stored members (also the older single-point form and the older
    // boolean "flatten"); derived members are cleared. True when the fix has at
    // least one region.
    bool fromJson(const QJsonObject& json);
};

// Calls f(i) for every set bit i below end of a mask kept as SpotFix keeps
// its pixels (words[k] is mask word firstWord + k), ascending: the walk ends
// at the first bit past end. A mask said to start before pixel 0 holds
// nothing.
template <typename F> void forEachMaskBit(const std::vector<uint32_t>& words, qint64 firstWord, qint64 end, F&& f)
{
    if (firstWord < 0)
        return;
    for (size_t k = 0; k < words.size(); ++k) {
        uint32_t bits = words[k];
        const qint64 base = (firstWord + qint64(k)) * 32;
        while (bits) {
            const qint64 i = base + std::countr_zero(bits);
            if (i >= end)
                return;
            bits &= bits - 1;
            f(i);
        }
    }
}

// The same over the pixels of a fix's mask.
template <typename F> void forEachMaskBit(const SpotFix& fix, qint64 end, F&& f)
{
    forEachMaskBit(fix.pixels, fix.maskFirstWord, end, std::forward<F>(f));
}

// Spot-fix ids name one fix each: removal and edits find a fix by its id.
// Gives every fix whose id is not positive or repeats an earlier fix's id a
// free one, and returns the id to hand out next.
int assignUniqueSpotFixIds(std::vector<SpotFix>& fixes);
// The id for a new fix: next when it is positive and free (next then moves
// on), otherwise the smallest free positive id. Never overflows, whatever ids
// a project file brought.
int takeSpotFixId(const std::vector<SpotFix>& fixes, int& next);
