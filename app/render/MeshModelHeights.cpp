/*
 * Turns the picture into one 16-bit height code per grid cell, with a parallel mask whose value 1
 * puts a cell at 0 mm. CalculateLuminance scales the picture, runs it in chunks through luminance,
 * band mapping and adjustments, then filters the whole field; luminance method 6 reads ready codes
 * from the colour-match image instead. Both routes end in publishHeights and then finishHeights,
 * which clears the dirty flags and signals. Grid, maximum and layer levels are derived from the
 * codes later through a code-to-millimetre table. updateHeightsOnly and updateWithoutDrawing drive
 * this under the mutex: size first, then heights or range, then the resulting depth.
 */
#include "render/MeshModel.h"

#include "image/AdjustmentMgr.h"
#include "image/HugePages.h"
#include "image/OpaqueView.h"
#include "project/ProjectState.h"
#include "render/HeightPasses.h"
#include "render/QuadMesh.h"

#include <QDebug>
#include <QHashFunctions>

#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#include <memory>

namespace {
// The picture in the byte order the luminance functions read (B, G, R, A).
QImage toLuminanceFormat(const QImage& image)
{
    // Both formats share one 32-bit layout, so the picture is handed back as it is, sharing its
    // pixels. RGB32 keeps its top byte at 255, so such a picture masks nothing in the transparency
    // test.
    if (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_RGB32)
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}
} // namespace

// Returns a reference to the cached member, so a later rescale or adoptScaledSource changes what
// the caller sees. The project and its picture are dereferenced unchecked; CalculateLuminance
// tests both first.
const QImage& MeshModel::scaledSource()
{
    const ProjectState* ps = projectState.get();
    const bool flat = ps->flat_image_scaling;
    // QImage's cacheKey changes when the pixels are edited as well as when another picture is
    // assigned, so an edit in place also causes a rescale.
    if (scaledSourceImage.isNull() || scaledSourceKey != ps->image->cacheKey() || scaledSourceSize != gridSize
        || scaledSourceFlat != flat) {
        scaledSourceImage = scaledToGrid(*ps->image, gridSize, flat);
        scaledSourceKey = ps->image->cacheKey();
        scaledSourceSize = gridSize;
        scaledSourceFlat = flat;
    }
    return scaledSourceImage;
}

// The aspect ratio is ignored so that the result has exactly the grid's size and a cell's row and
// column address a pixel directly. With flat set, pixels are picked rather than blended, so no
// in-between colours appear.
QImage MeshModel::scaledToGrid(const QImage& picture, QSize size, bool flat)
{
    // The view only lives during the scaling, while the picture does.
    return toLuminanceFormat(opaqueRgbView(picture).scaled(size, Qt::IgnoreAspectRatio,
                                                           flat ? Qt::FastTransformation : Qt::SmoothTransformation));
}

// Copying a QImage shares its pixels, so this is cheap. The key, size and flat setting travel
// along, and scaledSource on the adopting side can still detect that the image does not fit and
// scale afresh.
MeshModel::ScaledSource MeshModel::scaledSourceCache() const
{
    return {scaledSourceImage, scaledSourceKey, scaledSourceSize, scaledSourceFlat};
}

void MeshModel::adoptScaledSource(ScaledSource source)
{
    // An empty cache on the giving side must not wipe out a usable one here.
    if (source.image.isNull())
        return;
    scaledSourceImage = std::move(source.image);
    scaledSourceKey = source.pictureKey;
    scaledSourceSize = source.size;
    scaledSourceFlat = source.flat;
}

// Height codes per layer, the unit in which adjustments and SpotFixes are applied; 1 without a
// project.
int MeshModel::unitsPerLayer() const
{
    return projectState ? int(projectState->codeStep) : 1;
}

// Example with minimum 0.8, maximum 3.0, slider height 2.0 and layer height 0.1: mode 0 gives
// maxDepth 3.0 and zRange 2.2; mode 1 gives 2.1 and 1.3, one layer above the slider; mode 2 gives
// 2.0 and 1.2; method 6 gives 2.0 but keeps zRange at 2.2. depthRange follows topDepth, so it is
// 1.2 in mode 2 and 2.2 in the others.
void MeshModel::updateHeightRange()
{
    ProjectState* ps = projectState.get();
    if (!ps)
        return;
    const float mn = ps->min_depth, mx = ps->max_depth;
    const float T = ps->topSliderHeight();
    minDepth = mn;
    bool setsRange = true;
    float zRange = 0.0f;
    if (ps->luminance_method == 6) {
        topDepth = mx;
        maxDepth = std::min(mx, T);
        zRange = topDepth - mn;
    } else if (ps->depth_mode == 0) {
        topDepth = mx;
        maxDepth = mx;
        zRange = mx - mn;
    } else if (ps->depth_mode == 1) {
        topDepth = mx;
        maxDepth = std::min(mx, T) + ps->layer_height;
        zRange = maxDepth - mn;
    } else if (ps->depth_mode == 2) {
        topDepth = std::min(mx, T);
        maxDepth = topDepth;
        zRange = maxDepth - mn;
    } else {
        // Any other mode leaves topDepth, the project's zRange and rangeChanged as they were.
        maxDepth = mx;
        setsRange = false;
    }
    if (setsRange) {
        // Compared before setZRange stores the new value, since afterwards the two would be equal.
        // meshRefresh forces the change and is therefore cleared only at the end.
        rangeChanged = zRange != ps->zRange || ps->meshRefresh;
        ps->setZRange(zRange);
    }
    depthRange = topDepth - mn;
    ps->heightsDirty = false;
    ps->meshRefresh = false;
}

// Works in two passes because the band mapping needs the luminance bounds of the whole picture
// before any height can be computed. The first pass collects bounds and writes the mask, the
// second computes heights. Without a picture or a valid grid size it returns with the dirty flags
// still set, so the work stays pending.
void MeshModel::CalculateLuminance()
{
    ProjectState* ps = projectState.get();
    if (!ps || !ps->image || ps->image->isNull() || !gridSize.isValid() || gridSize.isEmpty())
        return;
    // The import publishes and finishes on its own, so none of the steps below may follow it.
    if (ps->luminance_method == 6) {
        importColorMatchHeights();
        return;
    }
    const int columns = gridSize.width(), rows = gridSize.height();
    // 1-3: the picture at grid size, read bottom row first.
    const QImage& scaled = scaledSource();
    const qint64 n = qint64(columns) * rows;
    // Only the cell count decides: going from 300 x 200 to 200 x 300 keeps the buffers, and width
    // and height below give them their new shape.
    if (heights.size() != size_t(n))
        allocateBuffers(uint(rows), uint(columns));
    pixelCount = quint32(n);
    width = quint32(columns);
    height = quint32(rows);
    imageWidthMm = float(columns) * ps->min_detail;
    imageHeightMm = float(rows) * ps->min_detail;
    updateHeightRange();
    ps->pixelCount = n;
    const int bpp = scaled.depth() / 8;

    // While locked, the project's bounds, maximum luminance, depth and band scales stay as they
    // are, and the first pass does nothing but write the mask.
    const bool locked = ps->lockFullRange;
    if (!locked)
        ps->resetLuminanceBounds();

    // 5: luminance, band bounds per chunk, transparency. The luminance is
    // not kept: the heights pass below computes it again, run by run, which
    // costs less than a picture-sized buffer of it fresh from the system.
    const std::vector<double> edges = ps->bandThresholds;
    const size_t bandCount = edges.size();
    PixelLuminancePath lumPath = ps->pixelLuminancePath();
    lumPath.preparePass(n); // the curve sampled once instead of pow/cos per pixel
    const bool transparency = ps->transparency && bpp > 3;
    // Must be the count that forEachChunk uses for the same n, because its chunk number k indexes
    // the vectors below.
    const int chunks = HeightPasses::chunkCountFor(n);
    // Runs fn(i, count, pixels) over the runs of one scan line that make up
    // the chunk [begin, end): i is the first grid index of the run.
    auto forEachRun = [&](qint64 begin, qint64 end, auto&& fn) {
        qint64 i = begin;
        int row = int(begin / columns), column = int(begin % columns);
        while (i < end) {
            const qint64 count = std::min<qint64>(end - i, columns - column);
            fn(i, count, scaled.constScanLine(rows - 1 - row) + column * bpp);
            i += count;
            column = 0;
            ++row;
        }
    };
    // Each chunk has its own bounds, so the chunks share nothing writable while they run; the
    // merge follows once all are done.
    std::vector<std::vector<double>> chunkMin(size_t(chunks), std::vector<double>(bandCount, 1.0));
    std::vector<std::vector<double>> chunkMax(size_t(chunks), std::vector<double>(bandCount, 0.0));
    HeightPasses::forEachChunk(n, [&](int k, qint64 begin, qint64 end) {
        std::vector<double>& lo = chunkMin[size_t(k)];
        std::vector<double>& hi = chunkMax[size_t(k)];
        std::vector<double> run(locked ? 0 : size_t(columns));
        forEachRun(begin, end, [&](qint64 i, qint64 count, const uchar* pixels) {
            if (!locked) {
                lumPath.run(bpp, pixels, size_t(count), run.data());
                for (qint64 p = 0; p < count; ++p) {
                    const double L = run[size_t(p)];
                    // The first edge not below L takes the value, so the thresholds have to
                    // ascend. With edges 0.3, 0.6 and 1.0, L = 0.45 falls into band 1 and L = 0.3
                    // into band 0; a value above the last edge counts for no band.
                    for (size_t b = 0; b < bandCount; ++b)
                        if (edges[b] >= L) {
                            lo[b] = std::min(lo[b], L);
                            hi[b] = std::max(hi[b], L);
                            break;
                        }
                }
            }
            // Written for every cell even without transparency, so that no mask from an earlier
            // picture survives. Only alpha 0 masks a cell; a partly transparent one keeps its
            // height.
            quint16* maskRun = mask.data() + i;
            if (transparency) {
                for (qint64 p = 0; p < count; ++p)
                    maskRun[p] = pixels[p * bpp + 3] == 0 ? 1 : 0;
            } else {
                std::fill(maskRun, maskRun + count, quint16(0));
            }
        });
    });
    // 6-7: merge the bounds, depth and band scales.
    if (!locked) {
        for (int k = 0; k < chunks; ++k)
            for (size_t b = 0; b < bandCount; ++b) {
                ps->accumulateBandRange(chunkMin[size_t(k)][b]);
                ps->accumulateBandRange(chunkMax[size_t(k)][b]);
            }
    }
    const double R = ps->maxBandValue();
    if (!locked) {
        // Compared as float because that is how the project stores it; comparing the double could
        // report a change on every pass.
        if (float(R) != ps->maxLuminance)
            ps->setMaxLuminance(float(R));
        ps->setActualDepth();
        ps->computeBandScales();
    }

    // 8: heights, from the luminance of each run again.
    const bool fullRange = ps->full_range;
    // Fetched after computeBandScales has run, not together with lumPath above, so that the
    // mapping is read once the new bounds are in place.
    const BandMapping bands = fullRange ? ps->luminancePath().bands : BandMapping{};
    const float rate = float(ps->luminanceOffsetFactor);
    const bool adjustZero = ps->bright_adjust_zero;
    const double edgeValue = ps->reverse_litho ? 1.0 : 0.0;
    // A map loaded or made for another grid is carried over to this one.
    fitAdjustmentsToGrid();
    const AdjustmentMgr* adjust = ps->adjustments.get();
    // The words are indexed with the same i as the heights, so a map of any other size is ignored
    // rather than read out of step.
    const quint32* words =
        adjust && adjust->hasAdjustment() && adjust->words().size() == size_t(n) ? adjust->words().data() : nullptr;
    const int units = unitsPerLayer();
    HeightPasses::forEachChunk(n, [&](int, qint64 begin, qint64 end) {
        std::vector<double> run(static_cast<size_t>(columns));
        forEachRun(begin, end, [&](qint64 i, qint64 count, const uchar* pixels) {
            double* v = run.data();
            lumPath.run(bpp, pixels, size_t(count), v);
            if (fullRange) {
                for (qint64 p = 0; p < count; ++p) {
                    auto [upper, lower, value] = bands(v[p]);
                    // Shifts the value by a share of its band and keeps it inside. With lower 0.2,
                    // upper 0.6 and value 0.3, a rate of 0.25 gives 0.4, while a rate of 1 would
                    // give 0.7 and is held at 0.6. Values exactly at edgeValue stay put unless
                    // bright_adjust_zero is set.
                    if (rate != 0.0f && (adjustZero || value != edgeValue))
                        value = std::clamp(value + (upper - lower) * rate, lower, upper);
                    v[p] = value;
                }
            }
            if (words) {
                // Takes the place of the plain conversion below and also receives the mask, which
                // is why the mask had to be complete before this pass.
                HeightPasses::applyAdjustments(v, heights.data() + i, mask.data() + i, count, words + i, units);
            } else {
                quint16* out = heights.data() + i;
                for (qint64 p = 0; p < count; ++p)
                    out[p] = HeightPasses::heightOf(v[p]);
            }
        });
    });

    // 9-10.
    if (keepPlainRelief || expectedPlainRelief != 0) {
        // Taken before the SpotFixes and filters touch the heights, so the key describes the
        // relief the fixes start from.
        plainRelief = plainReliefKey();
        // The exchange resets the expectation, so it is checked against one calculation only. A
        // pixelCount of 0 cannot match a filled grid, which makes applySpotFixes pass over the
        // fix.
        if (expectedPlainRelief != 0 && std::exchange(expectedPlainRelief, 0) != plainRelief) {
            // The SpotFixes were computed on other heights: none is applied
            // with its mask, and the image view computes every one again.
            qWarning() << "The SpotFixes were computed on another relief than the one shown: computed again";
            for (SpotFix& fix : ps->spotFixes)
                fix.pixelCount = 0;
        }
    }
    // Comes before flattening, the median and smoothing, so the fixed areas go through those
    // filters like the rest.
    applySpotFixes(false);
    if (ps->flatten)
        HeightPasses::flattenLighting(heights.data(), columns, rows);

    // 11-12: spikes, then the top stretched back to the range.
    if (ps->median >= 1 && ps->median <= 3) {
        // k is the number of codes per layer. With 20 layers it is 3276, so median 1 runs one pass
        // with threshold 13104 and median 3 runs three passes with 6552: a higher setting filters
        // more often and reacts to smaller differences.
        const int k = int(65535 / std::max(1, ps->topSliderLayer()));
        const int threshold = (5 - ps->median) * k;
        int H = 0;
        for (int pass = 0; pass < ps->median; ++pass) {
            H = HeightPasses::medianPass(heights.data(), work.data(), mask.data(), columns, rows, threshold);
            heights.swap(work);
        }
        // Without full range, the field is stretched only if H from the last pass lies below the
        // target. With R = 0.8 the target is 52428, so H = 50000 gives a factor of about 1.049.
        if (fullRange || R * 65535.0 > H) {
            if (bandCount <= 1) {
                if (H > 0) // an all-zero field has nothing to stretch
                    HeightPasses::stretchAbove(heights.data(), columns, rows, 0,
                                               (fullRange ? 65535.0 : R * 65535.0) / H);
            } else {
                // With several bands only the part just above the second-last edge is stretched,
                // leaving the lower bands alone. With edges 0.3, 0.6 and 1.0, A is 40304; in full
                // range, H = 60000 then gives 25231 / 19696, about 1.281. The H > A test also
                // rules out a zero divisor.
                const double a = edges[bandCount - 2] + 0.015;
                const int A = int(a * 65535.0);
                if (H > A)
                    HeightPasses::stretchAbove(heights.data(), columns, rows, A,
                                               (fullRange ? 65535.0 - A : (R - a) * 65535.0) / double(H - A));
            }
        }
    }
    // 13.
    if (ps->smoothing >= 1 && ps->smoothing <= 32) {
        // The result lands in work, and the swap makes it current. After any of these swaps, a
        // pointer taken earlier from heights.data() addresses the other buffer.
        HeightPasses::smoothPass(heights.data(), work.data(), mask.data(), columns, rows, ps->smoothing);
        heights.swap(work);
    }
    // Has to precede finishHeights, whose LuminanceUpdated signal may lead listeners to read the
    // new depth image.
    publishHeights();
    finishHeights();
}

// Chains one hash over the heights, the mask and the settings, each result seeding the next. The
// key therefore describes the state at the moment of the call, and calling it after the SpotFixes
// would give a different one.
quint64 MeshModel::plainReliefKey() const
{
    const ProjectState* ps = projectState.get();
    if (!ps)
        return 0;
    size_t key = qHashBits(heights.data(), heights.size() * sizeof(quint16), 0x7e1ef);
    key = qHashBits(mask.data(), mask.size() * sizeof(quint16), key);
    // Width and height tell apart grids with equal bytes but different shapes. The slider layer
    // counts only while the median is on, so moving the slider otherwise leaves the key alone.
    const double shape[] = {double(width),
                            double(height),
                            double(ps->layer_height),
                            double(ps->base_layer_height),
                            double(ps->min_depth),
                            double(ps->max_depth),
                            double(ps->zRange),
                            double(ps->codeStep),
                            double(ps->lastCode),
                            double(ps->smoothing),
                            double(ps->median),
                            double(ps->median >= 1 && ps->median <= 3 ? ps->topSliderLayer() : 0),
                            ps->flatten ? 1.0 : 0.0};
    key = qHashBits(shape, sizeof(shape), key);
    // Never 0: that stands for no key.
    return key == 0 ? 1 : quint64(key);
}

// Fixes are applied in list order, each on the result of the one before. One made for another cell
// count is skipped because its pixels would address the wrong cells, so pixelCount must already be
// set for the current grid.
void MeshModel::applySpotFixes(bool colourMatch)
{
    ProjectState* ps = projectState.get();
    if (ps->suppressSpotFixes)
        return;
    for (const SpotFix& fix : ps->spotFixes) {
        if (!fix.enabled || !fix.hasEffect() || fix.pixelCount != qint64(pixelCount))
            continue;
        HeightPasses::applySpotFix(heights.data(), mask.data(), pixelCount, fix.pixels, fix.flattenMode, fix.delta,
                                   unitsPerLayer(), colourMatch, int(ps->lastCode), fix.maskFirstWord);
    }
}

void MeshModel::publishHeights()
{
    // The heights and the mask stay bottom row first, the way the grid, the
    // exports and the image view read them. The published image is a copy
    // with the picture's top row first, so it never refers to a buffer the
    // model frees.
    QImage depth(int(width), int(height), QImage::Format_Grayscale16);
    uchar* bits = depth.bits(); // detached once here, not per row on the pool
    HugePages::advise(bits, std::size_t(depth.sizeInBytes()));
    // QImage pads scan lines to four bytes: 301 columns hold 602 bytes of heights but are 604
    // apart, so rows cannot be copied as one block.
    const qsizetype stride = depth.bytesPerLine();
    const int rows = int(height);
    HeightPasses::forEachRow(rows, [&](int r) {
        std::memcpy(bits + r * stride, heights.data() + size_t(rows - 1 - r) * width, size_t(width) * 2);
    });
    projectState->depthImage = std::make_unique<QImage>(std::move(depth));
}

// Shared end of both height routes. The flags are cleared before LuminanceUpdated goes out, so a
// listener already finds them settled; updateHeightsOnly and updateWithoutDrawing still hold the
// mutex at that point.
void MeshModel::finishHeights()
{
    ProjectState* ps = projectState.get();
    if (optimisedMesh && optimisedDisplay)
        rebuildOptimisedFromLevels();
    const quint32 gridTriangles = grid.indexCount() / 3;
    if (optimisedMesh && optimisedDisplay && grid.indexCount() > 0) {
        // The ratio of index counts equals that of triangles, three indices each: 12000 against
        // 480000 shows as 4000/160000 (2.5%).
        const double p = 100.0 * double(optimisedMesh->indexArray().size()) / double(grid.indexCount());
        emit OverlayText(tr("Triangles"), QStringLiteral("%1/%2 (%3%)")
                                              .arg(optimisedMesh->triangleCount())
                                              .arg(gridTriangles)
                                              .arg(QString::number(p, 'g', 4)));
    } else {
        emit OverlayText(tr("Triangles"), QString::number(gridTriangles));
    }
    placePalette();
    heightsChanged = true;
    ps->luminanceDirty = false;
    ps->adjustmentsPending = false;
    emit LuminanceUpdated();
}

// Adding 0.5 before floor rounds to the nearest layer, so a quotient of 5.9999 from float
// arithmetic still counts as 6. With first layer 0.2, layer height 0.1, minimum 0.8 and top 3.0,
// baseLayers is 7 and topLayer 29. The layer height must not be zero, which
// rebuildOptimisedFromLevels checks.
void MeshModel::quadLayers(int& topLayer, int& baseLayers) const
{
    const ProjectState* ps = projectState.get();
    const double top = ps->luminance_method == 6 ? ps->max_depth : ps->actualDepth;
    topLayer = int(std::floor((top - ps->base_layer_height) / ps->layer_height + 0.5) + 1);
    baseLayers = int(std::floor((ps->min_depth - ps->base_layer_height) / ps->layer_height + 0.5) + 1);
}

// An empty result means that the mask does not fit the level image; the caller then passes a null
// mask instead of one read out of step.
std::vector<quint16> MeshModel::levelMask(const QImage& levels) const
{
    // The level image and the mask both run bottom row first.
    if (levels.size() != QSize(int(width), int(height)) || mask.size() != size_t(width) * height)
        return {};
    return mask;
}

void MeshModel::rebuildOptimisedFromLevels()
{
    ProjectState* ps = projectState.get();
    const QImage image = levelImage();
    // Written as a negation so that a NaN layer height is rejected too. The previous quad mesh
    // then stays as it was.
    if (image.isNull() || !(ps->layer_height > 0.0f))
        return;
    int topLayer = 0, baseLayers = 0;
    quadLayers(topLayer, baseLayers);
    const std::vector<quint16> levelOrderMask = levelMask(image);
    optimisedMesh->rebuild(image, levelOrderMask.empty() ? nullptr : levelOrderMask.data(), ps->min_detail,
                           topLayer, baseLayers, false);
    if (boundsList.size() >= 2)
        optimisedMesh->setOrigin(boundsList[0].x, boundsList[0].y);
}

// Fills heights and mask like CalculateLuminance, but takes the codes as they are: adjustments,
// flattening, median and smoothing do not run, and the luminance bounds are reset even when
// locked.
void MeshModel::importColorMatchHeights()
{
    ProjectState* ps = projectState.get();
    if (!ps || colourMatchImage.isNull() || !gridSize.isValid() || gridSize.isEmpty())
        return;
    const int columns = gridSize.width(), rows = gridSize.height();
    // Pixels must be picked, not blended, because a code is split over two channels. Averaging
    // 0x00FF and 0x0100 channel by channel would give about 127 or 383 instead of a value near
    // 255.
    scaledColourMatchImage = colourMatchImage.size() == gridSize
                                 ? colourMatchImage
                                 : colourMatchImage.scaled(gridSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    const qint64 n = qint64(columns) * rows;
    if (heights.size() != size_t(n))
        allocateBuffers(uint(rows), uint(columns));
    imageWidthMm = float(columns) * ps->min_detail;
    imageHeightMm = float(rows) * ps->min_detail;
    updateHeightRange();
    // Flipped once here, so that scan line r is grid row r and the loop needs no reversal.
    const QImage image = toLuminanceFormat(scaledColourMatchImage).mirrored(false, true);
    pixelCount = quint32(n);
    width = quint32(columns);
    height = quint32(rows);
    ps->pixelCount = n;
    ps->resetLuminanceBounds();
    const bool transparency = ps->transparency;
    for (int r = 0; r < rows; ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(r));
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r) * size_t(columns) + size_t(c);
            // Red is the high byte and blue the low one: red 0x12 with blue 0x34 gives 0x1234, or
            // 4660. Green is ignored.
            const quint16 h = quint16((qRed(line[c]) << 8) | qBlue(line[c]));
            heights[i] = h;
            ps->accumulateBandRange(h / 65535.0);
            mask[i] = (transparency && qAlpha(line[c]) == 0) ? 1 : 0;
        }
    }
    applySpotFixes(true);
    const double R = ps->maxBandValue();
    if (float(R) != ps->maxLuminance)
        ps->setMaxLuminance(float(R));
    ps->setActualDepth();
    publishHeights();
    finishHeights();
}

// Converts every code once, so that the loops over the cells need just a lookup. For method 6,
// codes missing from the map, or a missing map, leave 0 mm.
std::vector<float> MeshModel::heightCodeMillimetres() const
{
    const ProjectState* ps = projectState.get();
    std::vector<float> mm(size_t(ProjectState::HeightTableSize), 0.0f);
    if (ps->luminance_method == 6) {
        // The snapshot's shared pointer keeps the map alive for the whole loop, even if the
        // project switches to another one meanwhile.
        if (const std::shared_ptr<std::map<uint16_t, double>> map = ps->lockedMapSnapshot())
            for (const auto& [code, z] : *map)
                mm[code] = float(z);
    } else {
        const double* table = ps->heightTable.data();
        for (size_t code = 0; code < mm.size(); ++code)
            mm[code] = float(table[code]);
    }
    return mm;
}

// Writes each cell's height in millimetres into the grid and returns the largest, which is also
// kept in grid.maxZ. An STL model's grid is left untouched; a height field too small for the grid
// leaves maxZ at 0.
float MeshModel::applyHeightsToGrid()
{
    ProjectState* ps = projectState.get();
    if (!ps || isStlModel())
        return 0.0f;
    grid.maxZ = 0.0f;
    const int rows = int(height), columns = int(width);
    if (rows <= 0 || columns <= 0 || heights.size() < size_t(rows) * size_t(columns))
        return 0.0f;
    const std::vector<float> mm = heightCodeMillimetres();
    std::atomic<float> shared{0.0f};
    HeightPasses::forEachRow(rows, [&](int r) {
        float rowMax = 0.0f;
        for (int c = 0; c < columns; ++c) {
            const size_t i = size_t(r) * size_t(columns) + size_t(c);
            const float z = mask[i] == 1 ? 0.0f : mm[heights[i]];
            grid.writeHeight(r, c, z);
            rowMax = std::max(rowMax, z);
        }
        float seen = shared.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop retries only while this row is still higher.
        // With a row maximum of 2.0, finding 1.6 stored by another row means another try, finding
        // 2.4 ends it.
        while (rowMax > seen && !shared.compare_exchange_weak(seen, rowMax)) {
        }
    });
    grid.maxZ = shared.load();
    return grid.maxZ;
}

// Finds the maximum that applyHeightsToGrid would, without writing or needing a triangle grid.
// Masked cells count as 0 mm.
float MeshModel::largestHeightMm() const
{
    const int rows = int(height), columns = int(width);
    if (!projectState || rows <= 0 || columns <= 0 || heights.size() < size_t(rows) * size_t(columns))
        return 0.0f;
    const std::vector<float> mm = heightCodeMillimetres();
    const qint64 n = qint64(rows) * columns;
    std::vector<float> chunkMax(size_t(HeightPasses::chunkCountFor(n)), 0.0f);
    HeightPasses::forEachChunk(n, [&](int k, qint64 begin, qint64 end) {
        float m = 0.0f;
        for (qint64 i = begin; i < end; ++i)
            if (mask[size_t(i)] != 1)
                m = std::max(m, mm[heights[size_t(i)]]);
        chunkMax[size_t(k)] = m;
    });
    return *std::max_element(chunkMax.begin(), chunkMax.end());
}

// Computes the layer level once per code rather than per cell. masked receives the level of 0 mm,
// the height that masked cells have elsewhere. On false both outputs are untouched and must not be
// used.
bool MeshModel::levelsOfCodes(float layerHeight, float firstLayerHeight, std::vector<int>& ofCode,
                              int& masked) const
{
    const int rows = int(height), columns = int(width);
    if (!projectState || !(layerHeight > 0.0f) || rows <= 0 || columns <= 0
        || heights.size() < size_t(rows) * size_t(columns) || mask.size() < heights.size())
        return false;
    const std::vector<float> mm = heightCodeMillimetres();
    ofCode.resize(mm.size());
    for (size_t code = 0; code < mm.size(); ++code)
        ofCode[code] = layerLevelOf(mm[code], layerHeight, firstLayerHeight);
    masked = layerLevelOf(0.0f, layerHeight, firstLayerHeight);
    return true;
}

// Rows come bottom first, as in heights. Each row's vector is sized and filled by its own task, so
// no two tasks write the same one. An empty result means the levels could not be computed.
LevelRows MeshModel::levelsFromHeights(float layerHeight, float firstLayerHeight) const
{
    std::vector<int> ofCode;
    int masked = 0;
    if (!levelsOfCodes(layerHeight, firstLayerHeight, ofCode, masked))
        return {};
    const int columns = int(width);
    LevelRows levels(static_cast<size_t>(height));
    HeightPasses::forEachRow(int(height), [&](int r) {
        std::vector<int>& out = levels[size_t(r)];
        out.resize(size_t(columns));
        const size_t base = size_t(r) * size_t(columns);
        for (int c = 0; c < columns; ++c)
            out[size_t(c)] = mask[base + size_t(c)] == 1 ? masked : ofCode[heights[base + size_t(c)]];
    });
    return levels;
}

// The same levels in a single block: row 2, column 5 of a 300-column grid is at index 605.
std::vector<int> MeshModel::levelsFromHeightsRowMajor(float layerHeight, float firstLayerHeight) const
{
    std::vector<int> ofCode;
    int masked = 0;
    if (!levelsOfCodes(layerHeight, firstLayerHeight, ofCode, masked))
        return {};
    const qint64 n = qint64(width) * height;
    std::vector<int> levels;
    // Sized before the chunks start, since they write by index and a vector must not grow under
    // them.
    HeightPasses::assignZeroed(levels, size_t(n));
    HeightPasses::forEachChunk(n, [&](int, qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i)
            levels[size_t(i)] = mask[size_t(i)] == 1 ? masked : ofCode[heights[size_t(i)]];
    });
    return levels;
}

// Brings the heights and depth up to date without writing them into a triangle grid; the maximum
// comes from largestHeightMm.
bool MeshModel::updateHeightsOnly()
{
    ProjectState* ps = projectState.get();
    if (!ps || !ps->image || ps->image->isNull() || ps->width_in_mm == 0.0f || ps->height_in_mm == 0.0f)
        return false;
    QMutexLocker lock(&mutex);
    // New dimensions make the old heights meaningless, so the luminance is marked dirty even if
    // the picture did not change. If sizing fails, the update stops before any height is computed.
    if (ps->geometryDirty || grid.gridRows != 0 || gridSize.isEmpty()) {
        if (!sizeHeightField())
            return false;
        ps->luminanceDirty = true;
    }
    // CalculateLuminance refreshes the height range itself, so the range alone is updated only
    // when the heights can stay. Method 6 gets there through adjustmentsPending alone.
    if ((ps->luminance_method != 6 && ps->luminanceDirty) || ps->adjustmentsPending)
        CalculateLuminance();
    else if (ps->heightsDirty || ps->meshRefresh)
        updateHeightRange();
    ps->meshDepth = largestHeightMm();
    ps->setActualDepth();
    heightsChanged = rangeChanged = false;
    emit MeshHeightsUpdated();
    return true;
}

// Unlike updateHeightsOnly, this builds the triangle grid when the geometry changed and writes the
// heights into it, so the grid is complete without a paint.
bool MeshModel::updateWithoutDrawing()
{
    ProjectState* ps = projectState.get();
    if (!ps || !ps->image)
        return false;
    QMutexLocker lock(&mutex);
    if (ps->geometryDirty) {
        generateMesh();
        ps->luminanceDirty = true;
    }
    // Without grid rows there is nothing to write heights into, so the update reports failure and
    // sends no signal.
    if (grid.gridRows == 0)
        return false;
    if ((ps->luminance_method != 6 && ps->luminanceDirty) || ps->adjustmentsPending)
        CalculateLuminance();
    else if (ps->heightsDirty || ps->meshRefresh)
        updateHeightRange();
    const float maximum = applyHeightsToGrid();
    ps->meshDepth = maximum;
    ps->setActualDepth();
    // The changes were consumed by this call, so the flags are lowered before the signal, which
    // goes out with the mutex still held.
    heightsChanged = rangeChanged = false;
    emit MeshHeightsUpdated();
    return true;
}
