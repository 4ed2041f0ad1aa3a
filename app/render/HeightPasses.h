#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <vector>

// The per-pixel and neighbourhood passes that turn luminance into 16-bit
// heights (0 = bottom, 65535 = top of the depth range). All buffers are
// row-major, width x height; the neighbourhood passes run one task per row
// on the global thread pool and wait.
namespace HeightPasses {

// Adjustment word: n layers up in the low 16 bits, n down in the high 16 bits.
inline int decodeAdjustment(quint32 word)
{
    const int down = int(word >> 16);
    return down == 0 ? int(word & 0xFFFF) : -down;
}

// Height of a luminance value: clamp(truncate(v x 65535), 0, 65535).
inline quint16 heightOf(double v)
{
    const double scaled = v * 65535.0;
    if (!(scaled > 0.0))
        return 0;
    return scaled >= 65535.0 ? quint16(65535) : quint16(scaled);
}

// Adds per-pixel layer offsets; a pixel pushed below 0 is removed (mask 1).
void applyAdjustments(const double* values, quint16* heights, quint16* mask, qint64 count,
                      const quint32* words, int unitsPerLayer);

// One spot fix over the pixels whose bit is set. roundedLevels and topValue
// give the colour-match variant (levels rounded, results clamped to the top
// level value instead of 65535). bits[k] is mask word firstWord + k; the
// words outside are clear, and only the pixels of the given words are read.
void applySpotFix(quint16* heights, quint16* mask, qint64 count, const std::vector<uint32_t>& bits,
                  int flattenMode, int delta, int unitsPerLayer, bool roundedLevels = false,
                  int topValue = 65535, qint64 firstWord = 0);

// Evens out a lighting gradient across the picture.
void flattenLighting(quint16* heights, int width, int height);

// Spike removal into out; returns the largest height the pass kept unchanged.
int medianPass(const quint16* in, quint16* out, const quint16* mask, int width, int height,
               int threshold);

// Weighted mean of each pixel with its neighbours into out (e of 32).
void smoothPass(const quint16* in, quint16* out, const quint16* mask, int width, int height, int e);

// Stretches the heights above a (0 for one band) by s: clamp((h - a) x s + a, a, 65535).
void stretchAbove(quint16* heights, int width, int height, int a, double s);

// Touches every page of [data, data + bytes) for writing, a share on each
// thread of the global pool, after asking for huge pages. Memory fresh from
// the system costs far more on its first touch than anything a pass then
// does with it; touched by one thread, a grid-sized buffer is paid for page
// after page.
void touchPages(void* data, std::size_t bytes);

// Sets values to count zeros. When it must grow, the old buffer is released
// first and the new one's pages are first touched on the pool, so the
// clearing that follows runs over memory already in place.
template <typename T>
void assignZeroed(std::vector<T>& values, std::size_t count)
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>);
    if (values.capacity() < count) {
        std::vector<T>().swap(values);
        values.reserve(count);
        touchPages(values.data(), count * sizeof(T));
    }
    values.assign(count, T{});
}

// Runs fn(row) for every row on the global pool and waits.
void forEachRow(int rows, const std::function<void(int)>& fn);
// Runs fn(begin, end) over idealThreadCount chunks of [0, count) and waits.
void forEachChunk(qint64 count, const std::function<void(int chunk, qint64 begin, qint64 end)>& fn,
                  int* chunkCountOut = nullptr);
int chunkCountFor(qint64 count);

} // namespace HeightPasses
