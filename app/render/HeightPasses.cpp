/*
 * Works on 16-bit height grids in two stages: per-pixel steps set or shift heights, and
 * neighbourhood steps read a pixel with its direct neighbours and write to a second buffer. The
 * steps share a mask in which 1 marks a removed pixel: applyAdjustments and applySpotFix set it,
 * and medianPass and smoothPass, when given it, read such pixels as 0, so offsets have to be
 * applied first. Row work goes through forEachRow, which returns only once all rows are done, so
 * one step can safely consume the result of the step before.
 */
#include "render/HeightPasses.h"

#include "image/HugePages.h"
#include "project/SpotFix.h"
#include <addin_base/PoolThreadLoan.h>

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>

namespace HeightPasses {

int chunkCountFor(qint64 count)
{
    // At least 1 even for a count of 0, so the division in forEachChunk is defined and its
    // callback still runs once, with an empty range.
    const int n = std::max(1, QThread::idealThreadCount());
    return int(std::max<qint64>(1, std::min<qint64>(n, count)));
}

void forEachChunk(qint64 count, const std::function<void(int, qint64, qint64)>& fn, int* chunkCountOut)
{
    const int n = chunkCountFor(count);
    if (chunkCountOut)
        *chunkCountOut = n;
    // Rounded up so the chunks cover everything, which can leave the last ones empty. With count 9
    // and n 8 the length is 2: chunk 4 gets [8, 9) and chunks 5 to 7 get [9, 9), so fn must accept
    // begin == end.
    const qint64 length = (count + n - 1) / n;
    std::vector<int> chunks(static_cast<size_t>(n));
    std::iota(chunks.begin(), chunks.end(), 0);
    auto run = [&](int k) {
        const qint64 begin = qint64(k) * length;
        const qint64 end = std::min(count, begin + length);
        fn(k, std::min(begin, count), end);
    };
    if (n == 1) {
        run(0);
    } else {
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), chunks, run);
    }
}

// Writes a zero into one byte per 4096, so it destroys content and belongs only on buffers about
// to be filled. The volatile pointer keeps the compiler from dropping these stores as dead.
void touchPages(void* data, std::size_t bytes)
{
    constexpr std::size_t kPage = 4096;
    if (!data || bytes == 0)
        return;
    HugePages::advise(data, bytes);
    auto* bytesAt = static_cast<volatile char*>(data);
    const qint64 pages = qint64((bytes + kPage - 1) / kPage);
    // Small buffers are not worth a trip to the pool.
    if (pages < 256) {
        for (qint64 p = 0; p < pages; ++p)
            bytesAt[std::size_t(p) * kPage] = 0;
        return;
    }
    forEachChunk(pages, [&](int, qint64 begin, qint64 end) {
        for (qint64 p = begin; p < end; ++p)
            bytesAt[std::size_t(p) * kPage] = 0;
    });
}

void forEachRow(int rows, const std::function<void(int)>& fn)
{
    if (rows <= 0)
        return;
    // Rows are grouped into blocks so that the pool is not flooded with
    // thousands of tiny tasks; every row is still its own unit of work.
    const int blocks = std::min(rows, std::max(1, QThread::idealThreadCount()) * 8);
    // Rounded up, so there may be fewer blocks than planned: 1000 rows on 8 threads plan 64 blocks
    // of 16 rows and fill 63. Blocks run at the same time, so fn may write only what belongs to
    // its own row.
    const int per = (rows + blocks - 1) / blocks;
    std::vector<int> starts;
    for (int r = 0; r < rows; r += per)
        starts.push_back(r);
    auto run = [&](int start) {
        const int end = std::min(rows, start + per);
        for (int r = start; r < end; ++r)
            fn(r);
    };
    if (starts.size() == 1) {
        run(0);
    } else {
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), starts, run);
    }
}

void applyAdjustments(const double* values, quint16* heights, quint16* mask, qint64 count,
                      const quint32* words, int unitsPerLayer)
{
    for (qint64 i = 0; i < count; ++i) {
        // Kept wide: a large offset held in 16 bits would wrap and move the
        // pixel the other way.
        const qint64 d = qint64(unitsPerLayer) * decodeAdjustment(words[i]);
        const double scaled = values[i] * 65535.0;
        // Tests the untruncated value and only ever sets the mask, so earlier removals stay. For a
        // scaled value of 10.7, an offset of -10 gives height 0 and keeps the pixel, while -11
        // gives height 0 and removes it.
        if (scaled + d < 0.0)
            mask[i] = 1;
        // The offset goes onto the truncated value before the clamp, so an
        // offset can pull a value above the top back into the range.
        const double sum = std::trunc(scaled) + double(d);
        // The negated comparison also sends NaN to 0, which a plain sum <= 0.0 would let through
        // to an undefined conversion.
        heights[i] = !(sum > 0.0) ? quint16(0) : sum >= 65535.0 ? quint16(65535) : quint16(sum);
    }
}

// Flattening runs first, so delta then moves the common height. Mode 2 takes the highest level
// found, 3 the lowest and other non-zero modes the most frequent. Only the delta step can remove
// pixels.
void applySpotFix(quint16* heights, quint16* mask, qint64 count, const std::vector<uint32_t>& bits,
                  int flattenMode, int delta, int unitsPerLayer, bool roundedLevels, int topValue,
                  qint64 firstWord)
{
    const int u = unitsPerLayer > 0 ? unitsPerLayer : 1;
    if (flattenMode != 0) {
        std::map<int, qint64> histogram;
        // With 100 units per layer, a height of 260 counts as level 3 when rounded and as level 2
        // otherwise, and so flattens to 300 or 200.
        forEachMaskBit(bits, firstWord, count,
                       [&](qint64 i) { ++histogram[roundedLevels ? (heights[i] + u / 2) / u : heights[i] / u]; });
        if (!histogram.empty()) {
            int chosen = 0;
            if (flattenMode == 2) {
                chosen = histogram.rbegin()->first;
            } else if (flattenMode == 3) {
                chosen = histogram.begin()->first;
            } else {
                qint64 best = -1;
                for (const auto& [level, n] : histogram) // ascending: ties keep the lowest
                    if (n > best) {
                        best = n;
                        chosen = level;
                    }
            }
            const int value = std::clamp(u * chosen, 0, roundedLevels ? topValue : 65535);
            forEachMaskBit(bits, firstWord, count, [&](qint64 i) { heights[i] = quint16(value); });
        }
    }
    if (delta != 0) {
        const int limit = roundedLevels ? topValue : 65535;
        forEachMaskBit(bits, firstWord, count, [&](qint64 i) {
            const int sum = int(heights[i]) + delta * unitsPerLayer;
            // A result of exactly 0 keeps the pixel. A height of 150 with delta -2 and 100 units
            // per layer gives -50, so it is stored as 0 and masked.
            if (sum < 0) {
                heights[i] = 0;
                mask[i] = 1;
            } else {
                heights[i] = quint16(std::min(sum, limit));
            }
        });
    }
}

namespace {
struct Pivot
{
    int index = 0;
    double slope = 0.0;
    double value = 0.0;
};

// Finds the first index where the sum from the start exceeds the sum from the end, both including
// that index. The slope comes from how far the first n - i means differ from the last n - i,
// averaged over the steps taken; it is positive when the far end is brighter. Means 3, 2, 1 with
// divisor 1 give index 1, value 2 and slope (0 - 2) / 2 = -1. If no index qualifies, as with
// all-zero means, the default pivot has slope 0.
Pivot findPivot(const std::vector<double>& means, double divisor)
{
    const int n = int(means.size());
    std::vector<double> prefix(static_cast<size_t>(n)), suffix(static_cast<size_t>(n));
    double run = 0.0;
    for (int i = 0; i < n; ++i)
        prefix[size_t(i)] = run += means[size_t(i)];
    run = 0.0;
    for (int i = n - 1; i >= 0; --i)
        suffix[size_t(i)] = run += means[size_t(i)];
    std::vector<double> d;
    for (int i = 0; i < n; ++i) {
        d.push_back((prefix[size_t(n - 1 - i)] - suffix[size_t(i)]) / divisor);
        if (prefix[size_t(i)] > suffix[size_t(i)]) {
            Pivot p;
            p.index = i;
            p.slope = (d.front() - d.back()) / double(d.size());
            p.value = means[size_t(i)];
            return p;
        }
    }
    return Pivot();
}
} // namespace

void flattenLighting(quint16* heights, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    // Both sets of means must be complete before the rows are rewritten in place, because each
    // pixel's shift depends on the original picture as a whole.
    std::vector<double> rowMean(static_cast<size_t>(height), 0.0), colMean(static_cast<size_t>(width), 0.0);
    const double invW = 1.0 / width, invH = 1.0 / height;
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const double h = heights[size_t(r) * size_t(width) + size_t(c)];
            rowMean[size_t(r)] += h * invW;
            colMean[size_t(c)] += h * invH;
        }
    const Pivot row = findPivot(rowMean, width);
    const Pivot col = findPivot(colMean, height);
    const double centre = (rowMean[size_t(row.index)] + colMean[size_t(col.index)]) / 2.0;
    qDebug() << "Pivot at: (" << col.index << "/" << width << ", " << row.index << "/" << height
             << ") and the Center Value = " << centre;
    forEachRow(height, [&](int k) {
        quint16* line = heights + size_t(k) * size_t(width);
        // When both pivots were found, centre is the mean of their values, so the constant parts
        // cancel and the pivot pixel stays put. The others move by slope times distance, down on
        // the brighter side and up on the darker one.
        const double rowPart = (row.value - centre) + (row.index - k) * row.slope + (col.value - centre);
        for (int m = 0; m < width; ++m) {
            const double shift = rowPart + (col.index - m) * col.slope;
            const qint64 v = qint64(std::trunc(shift)) + line[m];
            line[m] = quint16(std::clamp<qint64>(v, 0, 65535));
        }
    });
}

namespace {
// The pixel and its neighbours at offsets -width, 0, -1, +1, +width, in that
// order, skipping those outside the grid; masked ones count as 0.
inline int gather(const quint16* in, const quint16* mask, int width, int height, int row, int column,
                  int values[5])
{
    int n = 0;
    auto take = [&](size_t i) { values[n++] = mask && mask[i] == 1 ? 0 : in[i]; };
    const size_t i = size_t(row) * size_t(width) + size_t(column);
    if (row > 0)
        take(i - size_t(width));
    take(i);
    if (column > 0)
        take(i - 1);
    if (column + 1 < width)
        take(i + 1);
    if (row + 1 < height)
        take(i + size_t(width));
    return n;
}
} // namespace

// Only upward spikes are replaced: the pixel must exceed the integer mean of its group, itself
// included, by more than threshold. A centre of 1000 among four 100s has mean 280, so a threshold
// of 500 turns it into the median, 100. in and out must be different buffers, since tasks for
// adjacent rows read each other's input.
int medianPass(const quint16* in, quint16* out, const quint16* mask, int width, int height, int threshold)
{
    std::atomic<int> kept{0};
    forEachRow(height, [&](int row) {
        int rowMax = 0;
        const size_t base = size_t(row) * size_t(width);
        for (int column = 0; column < width; ++column) {
            int values[5];
            const int n = gather(in, mask, width, height, row, column, values);
            const int centre = in[base + size_t(column)];
            int sum = 0;
            for (int k = 0; k < n; ++k)
                sum += values[k];
            if (n >= 2 && centre - sum / n > threshold) {
                // At most five values: an insertion sort (std::sort on a
                // fixed array trips the compiler's bounds warnings).
                for (int a = 1; a < n; ++a)
                    for (int b = a; b > 0 && values[b] < values[b - 1]; --b)
                        std::swap(values[b], values[b - 1]);
                // An even group takes the lower of its two middle values, index 1 of 4, so the
                // result is always a value from the group.
                out[base + size_t(column)] = quint16(values[n % 2 ? n / 2 : n / 2 - 1]);
            } else {
                out[base + size_t(column)] = quint16(centre);
                rowMax = std::max(rowMax, centre);
            }
        }
        int seen = kept.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this row's maximum is stored or
        // another row has stored one at least as large.
        while (rowMax > seen && !kept.compare_exchange_weak(seen, rowMax)) {
        }
    });
    return kept.load();
}

void smoothPass(const quint16* in, quint16* out, const quint16* mask, int width, int height, int e)
{
    forEachRow(height, [&](int row) {
        const size_t base = size_t(row) * size_t(width);
        for (int column = 0; column < width; ++column) {
            int values[5];
            const int n = gather(in, mask, width, height, row, column, values);
            const int centre = in[base + size_t(column)];
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum += float(values[k]);
            const float m = sum / float(n);
            // Weights are in 32nds and the shift by 5 divides by 32. Centre 320, mean 160 and e =
            // 8 give (1280 + 7680) >> 5 = 280; e = 0 keeps the centre and e = 32 yields the mean.
            const qint64 mixed = qint64(m * float(e) + float((32 - e) * centre));
            out[base + size_t(column)] = quint16(std::clamp<qint64>(mixed >> 5, 0, 65535));
        }
    });
}

void stretchAbove(quint16* heights, int width, int height, int a, double s)
{
    forEachRow(height, [&](int row) {
        quint16* line = heights + size_t(row) * size_t(width);
        for (int c = 0; c < width; ++c) {
            if (line[c] <= a && a > 0)
                continue;
            // With a = 1000 and s = 1.5, a height of 3000 becomes 2000 x 1.5 + 1000 = 4000. The
            // lower clamp keeps stretched heights from dropping into the band below a.
            const qint64 v = qint64((double(line[c]) - a) * s + a);
            line[c] = quint16(std::clamp<qint64>(v, a, 65535));
        }
    });
}

} // namespace HeightPasses
