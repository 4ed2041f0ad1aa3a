/*
 * Turns a band of levels into a triangle mesh, either in memory or streamed to a binary STL file.
 * The band comes from its own level arrays or is cut directly out of a shared height map. Both
 * outputs go through generateWith, which checks the input, fills a field of columns, builds the
 * table of level heights, adds an optional frame, drops thin columns and hands the field to
 * meshColumns. That order matters, since the frame can renumber levels and the thickness test
 * reads the final heights.
 */
#include "tessel/MeshBuilder.h"

#include "ColumnMesher.h"
#include "StlStream.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Levels above this are refused: the level-to-height table stays small.
constexpr std::int64_t kMaxLevel = 1 << 20;

// NaN and infinity are refused along with zero and negative values.
bool finitePositive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

// Boundaries of the cells around grid points: each point owns the area
// halfway to its neighbours, clipped to the span of the points, so a band of
// n points covers (n - 1) cell sizes. A single point owns one whole cell.
std::vector<double> cellBoundaries(std::size_t points, double origin, double cell)
{
    // Needs at least one point; generateWith returns early for an empty band. Three points from
    // origin 0 with cell 1 give 0, 0.5, 1.5 and 2, so the outer cells are half as wide as the
    // inner one.
    std::vector<double> bounds(points + 1);
    if (points == 1) {
        bounds[0] = origin - 0.5 * cell;
        bounds[1] = origin + 0.5 * cell;
        return bounds;
    }
    bounds[0] = origin;
    for (std::size_t i = 1; i < points; ++i)
        bounds[i] = origin + (double(i) - 0.5) * cell;
    bounds[points] = origin + double(points - 1) * cell;
    return bounds;
}

} // namespace

MeshBuilder::Options MeshBuilder::saveOptions(float firstLayerHeightMm)
{
    Options options;
    options.mergeFlatAreas = 1;
    options.multiThreaded = 1;
    // Without filling, a column starts at its own low level instead of level 0, so stacked bands
    // do not overlap.
    options.fillToGround = 0;
    options.mergeWalls = 1;
    options.dropThinPieces = 1;
    options.minThicknessMm = 0.001f;
    options.stripesPerThread = 4;
    options.maxTriangles = 0;
    options.reserved = 0;
    options.firstLayerHeightMm = firstLayerHeightMm;
    return options;
}

// The band is copied, so later changes to the caller's map do not reach this builder.
MeshBuilder::MeshBuilder(const DualHeightMap& band, float xOffsetMm, float yOffsetMm, float cellSizeXMm,
                         float cellSizeYMm, float layerHeightMm, const Options& options)
    : m_band(std::make_shared<const DualHeightMap>(band)), m_xOffsetMm(xOffsetMm), m_yOffsetMm(yOffsetMm),
      m_cellSizeXMm(cellSizeXMm), m_cellSizeYMm(cellSizeYMm), m_layerHeightMm(layerHeightMm), m_options(options)
{
}

MeshBuilder::MeshBuilder(DualHeightMap&& band, float xOffsetMm, float yOffsetMm, float cellSizeXMm,
                         float cellSizeYMm, float layerHeightMm, const Options& options)
    : m_band(std::make_shared<const DualHeightMap>(std::move(band))), m_xOffsetMm(xOffsetMm),
      m_yOffsetMm(yOffsetMm), m_cellSizeXMm(cellSizeXMm), m_cellSizeYMm(cellSizeYMm),
      m_layerHeightMm(layerHeightMm), m_options(options)
{
}

MeshBuilder::MeshBuilder(std::shared_ptr<const HeightMap> map, int layer, float xOffsetMm, float yOffsetMm,
                         float cellSizeXMm, float cellSizeYMm, float layerHeightMm, const Options& options)
    : m_xOffsetMm(xOffsetMm), m_yOffsetMm(yOffsetMm), m_cellSizeXMm(cellSizeXMm), m_cellSizeYMm(cellSizeYMm),
      m_layerHeightMm(layerHeightMm), m_options(options)
{
    HeightMap::BandLevels range;
    // The map is shared rather than copied, and the range is noted here so that generateWith can
    // clip levels while reading them. Either m_map is set, with m_band left for band() to make on
    // demand, or m_band is set and m_map stays null.
    if (map && map->bandLevels(layer, range)) {
        m_map = std::move(map);
        m_layer = layer;
        m_low = range.low;
        m_high = range.high;
    } else {
        // No such band: an empty one, as the map gives it.
        m_band = std::make_shared<const DualHeightMap>(map ? map->getDualHeightMapForLayer(layer) : DualHeightMap());
    }
}

const DualHeightMap& MeshBuilder::band() const
{
    // Makes the band arrays only when somebody asks for them; meshing from a map does without. The
    // once flag lets several threads call this on one builder and share a single result.
    std::call_once(m_bandMade, [this] {
        if (!m_band)
            m_band = std::make_shared<const DualHeightMap>(m_map->getDualHeightMapForLayer(m_layer));
    });
    return *m_band;
}

std::size_t MeshBuilder::bandWidth() const
{
    // The map is asked first, because m_band may still be null while a map is the source.
    return m_map ? m_map->width() : m_band->width;
}

std::size_t MeshBuilder::bandHeight() const
{
    return m_map ? m_map->height() : m_band->height;
}

// Work memory is kept for reuse while this object lives, so one held around a loop over bands lets
// each band take over the large blocks of the one before.
MeshBuilder::ReuseWorkMemory::ReuseWorkMemory()
{
    libTessel::detail::beginWorkMemoryReuse();
}

MeshBuilder::ReuseWorkMemory::~ReuseWorkMemory()
{
    libTessel::detail::endWorkMemoryReuse();
}

libTessel::Mesh MeshBuilder::generateMesh() const
{
    libTessel::Mesh mesh;
    // The success flag and the reason are dropped here; a caller that must tell a failure from an
    // empty band needs generate.
    generate(mesh, nullptr);
    return mesh;
}

std::shared_ptr<libTessel::Mesh> MeshBuilder::generateNewMesh() const
{
    try {
        auto mesh = std::make_shared<libTessel::Mesh>();
        // Null means failure only: a band without cells still gives a mesh, an empty one. The
        // catch also covers the allocation of the mesh object, which lies outside the handler in
        // generateWith.
        if (!generate(*mesh, nullptr))
            return nullptr;
        return mesh;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void MeshBuilder::setFrame(float widthMm, float zBottomMm, float zTopMm, std::uint8_t sides)
{
    m_frameWidthMm = widthMm;
    m_frameBottomMm = zBottomMm;
    m_frameTopMm = zTopMm;
    // Only the four side bits are kept: 1 south, 2 east, 4 north, 8 west. The other values are
    // checked when the mesh is made.
    m_frameSides = sides & 15;
}

bool MeshBuilder::generate(libTessel::Mesh& out, QString* error) const
{
    return generateWith(out, nullptr, error);
}

bool MeshBuilder::generateBinarySTL(const QString& path, QString* error, Stage* failedStage,
                                    std::size_t* triangles) const
{
    // Both outputs are optional, and the result is false in every case, so a caller can return it
    // directly.
    auto fail = [&](Stage stage, const QString& why) {
        if (failedStage)
            *failedStage = stage;
        if (error)
            *error = why;
        return false;
    };
    // Set before any work, so a failed call reports 0 triangles.
    if (triangles)
        *triangles = 0;
    libTessel::detail::StlStreamWriter file(path);
    QString why;
    if (!file.open(&why))
        return fail(Stage::Write, why);
    // The triangles go to the file as the sink, so this mesh stays empty.
    libTessel::Mesh unused;
    const bool made = generateWith(unused, &file, &why);
    // A write failure stops the mesh; the writer's reason is the one to give.
    if (file.failed()) {
        file.finish(false, &why);
        return fail(Stage::Write, why);
    }
    if (!made) {
        file.finish(false, nullptr);
        return fail(Stage::Mesh, why);
    }
    // An empty band counts as success in generateWith and never reaches the sink, so a model
    // without triangles has to be caught here.
    if (file.triangles() == 0) {
        file.finish(false, nullptr);
        return fail(Stage::Mesh, QStringLiteral("The model has no cells to mesh."));
    }
    // Finishing can itself fail, so the triangle count is handed out only afterwards.
    if (!file.finish(true, &why))
        return fail(Stage::Write, why);
    if (triangles)
        *triangles = std::size_t(file.triangles());
    return true;
}

bool MeshBuilder::generateWith(libTessel::Mesh& out, libTessel::detail::TriangleSink* sink, QString* error) const
{
    out.clear();
    const std::size_t bandW = bandWidth();
    const std::size_t bandH = bandHeight();
    const std::size_t cells = bandW * bandH;
    // An empty band is a success with an empty mesh, whatever the sizes and offsets are.
    if (cells == 0)
        return true;
    // The loops below index up to cells - 1 without further checks, so whichever source is used
    // must be at least that long.
    if (m_map ? m_map->levels().size() < cells
              : (m_band->zLevels.size() < cells || m_band->heightLevels.size() < cells)) {
        if (error)
            *error = QStringLiteral("The band's level arrays are smaller than its size.");
        return false;
    }
    // Offsets may be zero or negative and need only be finite. So may the first layer height,
    // where a value not above 0 means that the first layer is as high as the others.
    if (!finitePositive(m_cellSizeXMm) || !finitePositive(m_cellSizeYMm) || !finitePositive(m_layerHeightMm)
        || !std::isfinite(m_xOffsetMm) || !std::isfinite(m_yOffsetMm)
        || !std::isfinite(m_options.firstLayerHeightMm)) {
        if (error)
            *error = QStringLiteral("The cell size and layer height must be positive numbers.");
        return false;
    }
    // An incomplete or inverted frame is no error; the band is then meshed without one.
    const bool framed = finitePositive(m_frameWidthMm) && std::isfinite(m_frameBottomMm)
                        && std::isfinite(m_frameTopMm) && m_frameTopMm > m_frameBottomMm && m_frameSides != 0;

    try {
        // With a frame the field has one more cell on every side: the
        // band's cells sit at (x + 1, y + 1).
        const std::size_t pad = framed ? 1 : 0;
        // A framed band of 4 by 3 cells gets a field of 6 by 5, and its first cell lands at index
        // 7.
        const std::size_t fieldWidth = bandW + 2 * pad;
        const std::size_t fieldHeight = bandH + 2 * pad;
        libTessel::detail::ColumnField field;
        field.width = fieldWidth;
        field.height = fieldHeight;
        // These arrays start uninitialised, so the band loop and, with a frame, the outer ring
        // must together write every cell.
        field.bottom.resize(fieldWidth * fieldHeight); // every cell is written below
        field.top.resize(fieldWidth * fieldHeight);
        auto fieldCell = [&](std::size_t x, std::size_t y) { return (y + pad) * fieldWidth + x + pad; };

        // Rows in blocks on the library's pool: bottoms, tops, the highest top.
        const bool parallel = m_options.multiThreaded != 0 && cells >= (std::size_t(1) << 18);
        const std::size_t blocks = parallel ? std::size_t(libTessel::detail::workerCount()) * 4 : 1;
        auto forRowBlocks = [&](auto&& body) {
            libTessel::detail::parallelFor(blocks, parallel, [&](std::size_t b) {
                body(b, bandH * b / blocks, bandH * (b + 1) / blocks);
            });
        };
        // One slot a block, so workers need no lock to report their highest top.
        std::vector<std::int64_t> blockMax(blocks, 0);
        const bool fillToGround = m_options.fillToGround != 0;
        // Null selects the band's own arrays in the loop below.
        const int* levels = m_map ? m_map->levels().data() : nullptr;
        const int low = std::max(m_low, 0);
        forRowBlocks([&](std::size_t block, std::size_t y0, std::size_t y1) {
            std::int64_t highest = 0;
            for (std::size_t y = y0; y < y1; ++y) {
                const std::size_t row = y * bandW;
                const std::size_t at = fieldCell(0, y);
                for (std::size_t x = 0; x < bandW; ++x) {
                    // From the map: the band holds a point's levels above its
                    // low cut, up to its high cut.
                    int z, h;
                    if (levels) {
                        // With cuts 3 and 7, level 10 gives z 3 and h 4; level 2 gives h 0, an
                        // empty cell.
                        const long long top = std::min<long long>(levels[row + x], m_high);
                        z = low;
                        h = top > low ? int(top - low) : 0;
                    } else {
                        z = m_band->zLevels[row + x];
                        h = m_band->heightLevels[row + x];
                    }
                    if (z < 0 || h <= 0) {
                        // Equal bottom and top mark an empty column. Both are 0 so that they
                        // remain valid indices into the height table.
                        field.bottom[at + x] = field.top[at + x] = 0;
                        continue;
                    }
                    // Added in 64 bits, since the sum of two large ints could overflow.
                    const std::int64_t top = std::int64_t(z) + h;
                    highest = std::max(highest, top);
                    field.bottom[at + x] = fillToGround ? 0 : z;
                    // The clamp only keeps the value within 32 bits; highest holds the true top,
                    // so a band that is too high is still refused after the loop.
                    field.top[at + x] = std::int32_t(std::min<std::int64_t>(top, kMaxLevel));
                }
            }
            blockMax[block] = highest;
        });
        const std::int64_t maxTop = *std::max_element(blockMax.begin(), blockMax.end());
        if (maxTop > kMaxLevel) {
            if (error)
                *error = QStringLiteral("A level of the band is higher than %1.").arg(kMaxLevel);
            return false;
        }

        const double layer = m_layerHeightMm;
        const double first = m_options.firstLayerHeightMm;
        // One entry more than the highest top, because a column's top is itself looked up here.
        field.zs.resize(std::size_t(maxTop) + 1);
        for (std::int64_t k = 0; k <= maxTop; ++k) {
            double z = 0.0;
            // With a first layer of 0.3 and layers of 0.2, levels 0 to 3 lie at 0, 0.3, 0.5 and
            // 0.7. Each height is computed from its level in double and rounded once, so errors do
            // not add up.
            if (k > 0)
                z = first > 0.0 ? first + double(k - 1) * layer : double(k) * layer;
            field.zs[std::size_t(k)] = float(z);
        }
        if (framed) {
            // The frame's bottom and top join the level heights; where they
            // fall between two levels, the levels above move up one place.
            std::vector<float> extra;
            for (float z : {m_frameBottomMm, m_frameTopMm})
                if (!std::binary_search(field.zs.begin(), field.zs.end(), z))
                    extra.push_back(z);
            std::sort(extra.begin(), extra.end());
            extra.erase(std::unique(extra.begin(), extra.end()), extra.end());
            std::vector<float> merged(field.zs.size() + extra.size());
            std::merge(field.zs.begin(), field.zs.end(), extra.begin(), extra.end(), merged.begin());
            if (!extra.empty()) {
                std::vector<std::int32_t> moved(field.zs.size());
                // Heights 0, 1, 2 with a frame from 0.5 to 2 merge to 0, 0.5, 1, 2, so moved is 0,
                // 2, 3 and a column from level 1 to 2 becomes 2 to 3.
                for (std::size_t k = 0; k < moved.size(); ++k)
                    moved[k] = std::int32_t(std::lower_bound(merged.begin(), merged.end(), field.zs[k]) - merged.begin());
                // Only the band's cells are renumbered. The ring is written afterwards, directly
                // in the new numbering.
                forRowBlocks([&](std::size_t, std::size_t y0, std::size_t y1) {
                    for (std::size_t y = y0; y < y1; ++y) {
                        const std::size_t at = fieldCell(0, y);
                        for (std::size_t x = 0; x < bandW; ++x) {
                            // An empty cell has 0 in both arrays and both move alike, so it stays
                            // empty even when a frame bottom below 0 shifts level 0.
                            field.bottom[at + x] = moved[std::size_t(field.bottom[at + x])];
                            field.top[at + x] = moved[std::size_t(field.top[at + x])];
                        }
                    }
                });
            }
            field.zs = std::move(merged);
            const auto indexOf = [&](float z) {
                return std::int32_t(std::lower_bound(field.zs.begin(), field.zs.end(), z) - field.zs.begin());
            };
            // Both heights are in the table by now, so the search finds their exact entries.
            const std::int32_t frameBottom = indexOf(m_frameBottomMm);
            const std::int32_t frameTop = indexOf(m_frameTopMm);
            // The outer ring of cells; a cell on a side left out stays
            // empty, a corner cell belongs to either side next to it.
            const bool south = m_frameSides & 1, east = m_frameSides & 2, north = m_frameSides & 4,
                       west = m_frameSides & 8;
            auto setFrameCell = [&](std::size_t x, std::size_t y) {
                const bool present = (y == 0 && south) || (y + 1 == fieldHeight && north) || (x == 0 && west)
                                     || (x + 1 == fieldWidth && east);
                field.bottom[y * fieldWidth + x] = present ? frameBottom : 0;
                field.top[y * fieldWidth + x] = present ? frameTop : 0;
            };
            for (std::size_t x = 0; x < fieldWidth; ++x) {
                setFrameCell(x, 0);
                setFrameCell(x, fieldHeight - 1);
            }
            // The first and last rows, corners included, are done already.
            for (std::size_t y = 1; y + 1 < fieldHeight; ++y) {
                setFrameCell(0, y);
                setFrameCell(fieldWidth - 1, y);
            }
        }
        if (m_options.dropThinPieces) {
            const float minimum = m_options.minThicknessMm;
            // Thickness is measured in real heights, not levels: with layers of 0.2 and a minimum
            // of 0.5, two levels are dropped and three stay. The frame's ring is not tested.
            forRowBlocks([&](std::size_t, std::size_t y0, std::size_t y1) {
                for (std::size_t y = y0; y < y1; ++y) {
                    const std::size_t at = fieldCell(0, y);
                    for (std::size_t c = at; c < at + bandW; ++c) {
                        if (field.top[c] > field.bottom[c]
                            && field.zs[std::size_t(field.top[c])] - field.zs[std::size_t(field.bottom[c])] < minimum)
                            field.top[c] = field.bottom[c] = 0;
                    }
                }
            });
        }
        field.xs = cellBoundaries(bandW, m_xOffsetMm, m_cellSizeXMm);
        field.ys = cellBoundaries(bandH, m_yOffsetMm, m_cellSizeYMm);
        if (framed) {
            for (std::vector<double>* bounds : {&field.xs, &field.ys}) {
                // The frame extends outwards from the band's edges, so the band keeps its
                // position. The two added boundaries bring each list to one more than the field's
                // cells.
                bounds->insert(bounds->begin(), bounds->front() - double(m_frameWidthMm));
                bounds->push_back(bounds->back() + double(m_frameWidthMm));
            }
        }

        libTessel::detail::MesherSettings settings;
        settings.mergeFlat = m_options.mergeFlatAreas != 0;
        settings.mergeWalls = m_options.mergeWalls != 0;
        settings.parallel = m_options.multiThreaded != 0;
        // Brought into 1 to 64, so a setting of 0 still gives one stripe a thread.
        settings.stripesPerThread = int(std::clamp<std::int64_t>(m_options.stripesPerThread, 1, 64));
        settings.maxTriangles = m_options.maxTriangles;
        settings.sink = sink;
        return libTessel::detail::meshColumns(field, settings, out, error);
    } catch (const std::bad_alloc&) {
        // Running out of memory midway must not leave a partial mesh with the caller.
        out.clear();
        if (error)
            *error = QStringLiteral("Not enough memory to mesh the band.");
        return false;
    }
}

std::size_t MeshBuilder::estimatePeakMemoryBytes(std::size_t width, std::size_t height)
{
    // Sums the arrays as if all were alive at once, with a frame and the highest allowed level,
    // whether or not a band uses them.
    const std::size_t cells = width * height;
    std::size_t bytes = 0;
    // Two 4-byte levels a cell, counted even for a builder that reads from a map.
    bytes += cells * 8 + sizeof(DualHeightMap);                // the builder's copy of the band
    // A frame adds one cell on every side; two frame heights join the levels.
    const std::size_t fieldCells = (width + 2) * (height + 2);
    bytes += fieldCells * 8;                                   // bottom and top per cell
    // A framed field has width + 3 boundaries along x and height + 3 along y.
    bytes += (width + height + 6) * sizeof(double);            // cell boundaries
    // Levels 0 to kMaxLevel plus two frame heights make kMaxLevel + 3 entries.
    bytes += std::size_t(kMaxLevel + 3) * (2 * sizeof(float) + sizeof(std::int32_t)); // level heights, merged, moved
    bytes += std::size_t(libTessel::detail::workerCount()) * 4 * sizeof(std::int64_t); // block maxima
    bytes += libTessel::detail::meshColumnsPeakBytes(width + 2, height + 2);
    // Work arrays reused from an earlier band may be up to 1/32 larger than
    // asked for, and large ones start on a 2 MiB boundary (six at most are
    // alive at once: bottoms, tops and four per lattice point or key).
    bytes += bytes / 32 + 6 * (std::size_t(2) << 20);
    return bytes;
}
