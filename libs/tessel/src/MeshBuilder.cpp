#include "tessel/MeshBuilder.h"

#include "ColumnMesher.h"
#include "WorkerPool.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Levels above this are refused: the level-to-height table stays small.
constexpr std::int64_t kMaxLevel = 1 << 20;

bool finitePositive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

// Boundaries of the cells around grid points: each point owns the area
// halfway to its neighbours, clipped to the span of the points, so a band of
// n points covers (n - 1) cell sizes. A single point owns one whole cell.
std::vector<double> cellBoundaries(std::size_t points, double origin, double cell)
{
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

libTessel::Mesh MeshBuilder::generateMesh() const
{
    libTessel::Mesh mesh;
    generate(mesh, nullptr);
    return mesh;
}

std::shared_ptr<libTessel::Mesh> MeshBuilder::generateNewMesh() const
{
    try {
        auto mesh = std::make_shared<libTessel::Mesh>();
        if (!generate(*mesh, nullptr))
            return nullptr;
        return mesh;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool MeshBuilder::generate(libTessel::Mesh& out, QString* error) const
{
    out.clear();
    const DualHeightMap& band = *m_band;
    const std::size_t cells = band.width * band.height;
    if (cells == 0)
        return true;
    if (band.zLevels.size() < cells || band.heightLevels.size() < cells) {
        if (error)
            *error = QStringLiteral("The band's level arrays are smaller than its size.");
        return false;
    }
    if (!finitePositive(m_cellSizeXMm) || !finitePositive(m_cellSizeYMm) || !finitePositive(m_layerHeightMm)
        || !std::isfinite(m_xOffsetMm) || !std::isfinite(m_yOffsetMm)
        || !std::isfinite(m_options.firstLayerHeightMm)) {
        if (error)
            *error = QStringLiteral("The cell size and layer height must be positive numbers.");
        return false;
    }

    try {
        libTessel::detail::ColumnField field;
        field.width = band.width;
        field.height = band.height;
        field.bottom.resize(cells); // every cell is written below
        field.top.resize(cells);

        // Cells in blocks on the library's pool: bottoms, tops, the highest top.
        const bool parallel = m_options.multiThreaded != 0 && cells >= (std::size_t(1) << 18);
        const std::size_t blocks = parallel ? std::size_t(libTessel::detail::workerCount()) * 4 : 1;
        auto forCellBlocks = [&](auto&& body) {
            libTessel::detail::parallelFor(blocks, parallel, [&](std::size_t b) {
                body(b, cells * b / blocks, cells * (b + 1) / blocks);
            });
        };
        std::vector<std::int64_t> blockMax(blocks, 0);
        const bool fillToGround = m_options.fillToGround != 0;
        forCellBlocks([&](std::size_t block, std::size_t begin, std::size_t end) {
            std::int64_t highest = 0;
            for (std::size_t c = begin; c < end; ++c) {
                const int z = band.zLevels[c];
                const int h = band.heightLevels[c];
                if (z < 0 || h <= 0) {
                    field.bottom[c] = field.top[c] = 0;
                    continue;
                }
                const std::int64_t top = std::int64_t(z) + h;
                highest = std::max(highest, top);
                field.bottom[c] = fillToGround ? 0 : z;
                field.top[c] = std::int32_t(std::min<std::int64_t>(top, kMaxLevel));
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
        field.zs.resize(std::size_t(maxTop) + 1);
        for (std::int64_t k = 0; k <= maxTop; ++k) {
            double z = 0.0;
            if (k > 0)
                z = first > 0.0 ? first + double(k - 1) * layer : double(k) * layer;
            field.zs[std::size_t(k)] = float(z);
        }
        if (m_options.dropThinPieces) {
            const float minimum = m_options.minThicknessMm;
            forCellBlocks([&](std::size_t, std::size_t begin, std::size_t end) {
                for (std::size_t c = begin; c < end; ++c) {
                    if (field.top[c] > field.bottom[c]
                        && field.zs[std::size_t(field.top[c])] - field.zs[std::size_t(field.bottom[c])] < minimum)
                        field.top[c] = field.bottom[c] = 0;
                }
            });
        }
        field.xs = cellBoundaries(band.width, m_xOffsetMm, m_cellSizeXMm);
        field.ys = cellBoundaries(band.height, m_yOffsetMm, m_cellSizeYMm);

        libTessel::detail::MesherSettings settings;
        settings.mergeFlat = m_options.mergeFlatAreas != 0;
        settings.mergeWalls = m_options.mergeWalls != 0;
        settings.parallel = m_options.multiThreaded != 0;
        settings.stripesPerThread = int(std::clamp<std::int64_t>(m_options.stripesPerThread, 1, 64));
        settings.maxTriangles = m_options.maxTriangles;
        return libTessel::detail::meshColumns(field, settings, out, error);
    } catch (const std::bad_alloc&) {
        out.clear();
        if (error)
            *error = QStringLiteral("Not enough memory to mesh the band.");
        return false;
    }
}

std::size_t MeshBuilder::estimatePeakMemoryBytes(std::size_t width, std::size_t height)
{
    const std::size_t cells = width * height;
    std::size_t bytes = 0;
    bytes += cells * 8 + sizeof(DualHeightMap);                // the builder's copy of the band
    bytes += cells * 8;                                        // bottom and top per cell
    bytes += (width + height + 2) * sizeof(double);            // cell boundaries
    bytes += std::size_t(kMaxLevel + 1) * sizeof(float);       // level heights
    bytes += std::size_t(libTessel::detail::workerCount()) * 4 * sizeof(std::int64_t); // block maxima
    bytes += libTessel::detail::meshColumnsPeakBytes(width, height);
    return bytes;
}
