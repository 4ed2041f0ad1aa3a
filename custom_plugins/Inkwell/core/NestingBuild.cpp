#include "NestingEngine.h"

#include <addin_base/PoolThreadLoan.h>
#include <tessel/MeshBuilder.h>

#include <QDebug>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <limits>

// One nest: the layers from its upper layer up to the next nest's upper
// layer, set down onto its lower layer.
struct NestingEngine::Segment
{
    int nest = 0;
    int start = 0;
    int end = 0;
    int upper = 0;
    int lower = 0;
    float shiftMm = 0.0f;
    int shiftLevels = 0;
    int cap = 0;
    std::vector<std::vector<bool>> footprint;
    bool includeAnchor = false;
};

namespace {

MeshBuilder::Options layerMeshOptions(float firstLayerHeightMm)
{
    MeshBuilder::Options options; // the library's defaults are the save's settings
    options.firstLayerHeightMm = firstLayerHeightMm;
    return options;
}

// Lowers every cell of the grid inside the footprint that stands above the
// cap level to the cap level.
void capGrid(std::vector<std::vector<int>>& grid, const std::vector<std::vector<bool>>& footprint, int cap)
{
    const std::size_t rows = std::min(grid.size(), footprint.size());
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t cols = std::min(grid[y].size(), footprint[y].size());
        for (std::size_t x = 0; x < cols; ++x) {
            if (footprint[y][x] && grid[y][x] > cap)
                grid[y][x] = cap;
        }
    }
}

int maxTopLevel(const std::vector<DualHeightMap>& dhms)
{
    int top = 0;
    for (const DualHeightMap& dhm : dhms) {
        const std::size_t cells = std::min(dhm.zLevels.size(), dhm.heightLevels.size());
        for (std::size_t i = 0; i < cells; ++i) {
            if (dhm.zLevels[i] >= 0)
                top = std::max(top, dhm.zLevels[i] + dhm.heightLevels[i]);
        }
    }
    return top;
}

// Whether band `layer` of a split map holds any material.
bool bandHasData(const HeightMap& map, int layer)
{
    HeightMap::BandLevels range;
    if (!map.bandLevels(layer, range))
        return false;
    const long long low = std::max(range.low, 0);
    const std::vector<int>& levels = map.levels();
    return std::any_of(levels.begin(), levels.end(),
                       [&](int level) { return std::min<long long>(level, range.high) > low; });
}

// The highest point of a piece as written to its file.
float meshTop(const libTessel::Mesh& mesh)
{
    float top = 0.0f;
    for (std::size_t i = 2; i < mesh.vertices.size(); i += 4)
        top = std::max(top, mesh.vertices[i]);
    return top;
}

} // namespace

// The project's border: one ring around the relief, from the ground up to
// the border height, as the whole model's own export draws it. It belongs to
// the base alone, whose layers carry it in bands beside their own heights
// (the highest base layer with material up to the border top); the nests set
// down inside it carry none, so a nested print assembles.
struct NestingEngine::Frame
{
    bool draw = false;
    std::uint8_t sides = 15;
    int topLayer = -1;

    // The ring's part beside base layer `layer`; false when it has none.
    bool range(const NestingEngine& engine, int layer, float& z0, float& z1) const
    {
        if (!draw)
            return false;
        z0 = layer == 0 ? 0.0f : engine.height(engine.swapAt(layer - 1));
        z1 = layer == topLayer ? engine.m_borderDepthMm : engine.height(engine.swapAt(layer));
        z1 = std::min(z1, engine.m_borderDepthMm);
        return z0 < z1;
    }
};

NestingEngine::Frame NestingEngine::frameFor(int topBaseLayer) const
{
    Frame frame;
    const int edgeMask = m_borderEdges >= 0 ? m_borderEdges : 15;
    const std::size_t cols = m_heightMap ? m_heightMap->width() : 0;
    const std::size_t rows = m_heightMap ? m_heightMap->height() : 0;
    const float w = cols > 0 ? float(cols - 1) * m_detailSizeMm : 0.0f;
    const float h = rows > 0 ? float(rows - 1) * m_detailSizeMm : 0.0f;
    frame.sides = std::uint8_t(edgeMask & 15);
    frame.draw = m_borderEnabled && (edgeMask & 0xFF) != 0 && frame.sides != 0 && w > 0.0f && h > 0.0f
                 && m_borderWidthMm > 0.0f && m_borderDepthMm > 0.0f;
    frame.topLayer = topBaseLayer;
    return frame;
}

float NestingEngine::modelTopMm(const Frame& frame) const
{
    int top = 0;
    if (m_heightMap) {
        for (int level : m_heightMap->levels())
            top = std::max(top, level);
    }
    const float relief = height(top);
    return frame.draw ? std::max(relief, m_borderDepthMm) : relief;
}

std::shared_ptr<libTessel::Mesh> NestingEngine::buildLayerMesh(const DualHeightMap& dhm, float x, float y) const
{
    MeshBuilder builder(dhm, x, y, m_detailSizeMm, m_detailSizeMm, m_layerHeightMm,
                        layerMeshOptions(m_firstLayerHeightMm));
    return builder.generateNewMesh();
}

std::vector<std::vector<bool>> NestingEngine::computeFootprint(const std::vector<DualHeightMap>& dhms, int first,
                                                               int last) const
{
    if (dhms.empty())
        return {};
    const std::size_t width = dhms[0].width;
    const std::size_t height = dhms[0].height;
    std::vector<std::vector<bool>> footprint(height, std::vector<bool>(width, false));
    const int end = std::min<int>(last, int(dhms.size()));
    for (int i = std::max(first, 0); i < end; ++i) {
        const DualHeightMap& dhm = dhms[std::size_t(i)];
        for (std::size_t y = 0; y < height; ++y) {
            for (std::size_t x = 0; x < width; ++x) {
                if (dhm.hasData(x, y))
                    footprint[y][x] = true;
            }
        }
    }
    return footprint;
}

void NestingEngine::buildPlainBase(const std::vector<int>& splitList, BuildResult& result) const
{
    m_heightMap->clearSplits();
    m_heightMap->splitAll(splitList);
    const std::vector<QString> unique = uniqueNames();
    const int layers = int(std::min<std::size_t>(m_filamentNames.size(), m_heightMap->bandCount()));
    int topLayer = -1;
    for (int j = 0; j < layers; ++j) {
        if (bandHasData(*m_heightMap, j))
            topLayer = j;
    }
    const Frame frame = frameFor(topLayer);
    const MeshBuilder::Options options = layerMeshOptions(m_firstLayerHeightMm);
    float tallest = 0.0f;
    for (int j = 0; j < layers; ++j) {
        // One band at a time: a huge map never holds all its bands at once.
        const DualHeightMap band = m_heightMap->getDualHeightMapForLayer(j);
        MeshBuilder builder(band, m_xOffsetMm, m_yOffsetMm, m_detailSizeMm, m_detailSizeMm, m_layerHeightMm, options);
        float z0 = 0.0f, z1 = 0.0f;
        if (band.dataCellCount > 0 && frame.range(*this, j, z0, z1))
            builder.setFrame(m_borderWidthMm, z0, z1, frame.sides);
        std::shared_ptr<libTessel::Mesh> mesh = builder.generateNewMesh();
        if (!mesh || mesh->isEmpty())
            continue;
        tallest = std::max(tallest, meshTop(*mesh));
        NestPiece piece;
        piece.name = QStringLiteral("Base_%1").arg(m_filamentNames[std::size_t(j)]);
        piece.bundleName = QStringLiteral("Base_%1").arg(unique[std::size_t(j)]);
        piece.mesh = std::move(mesh);
        piece.color = layerColor(j, QColor(Qt::gray));
        piece.pieceIndex = 0;
        piece.layerIndex = j;
        result.pieces.append(piece);
    }
    result.originalHeightMm = modelTopMm(frame);
    result.tallestPieceMm = tallest;
    result.heightSavedMm = result.originalHeightMm - tallest;
}

NestingEngine::BuildResult NestingEngine::buildNestMeshes(const std::vector<NestingPoint>& points,
                                                          Progress progress) const
{
    BuildResult result;
    if (!m_heightMap || m_swapHeights.empty() || m_filamentNames.empty())
        return result;
    const int n = int(m_filamentNames.size());

    // Points from outside are checked here once: inactive or unbuildable
    // ones, ones whose two layers are of different filaments (the nest
    // would show the anchor's filament in place of its own), and a second
    // nest on an upper layer already taken, are skipped.
    std::vector<NestingPoint> nests;
    for (const NestingPoint& p : points) {
        if (!p.active || !isBuildable(p, n)
            || m_filamentNames[std::size_t(p.upperLayerIndex)] != m_filamentNames[std::size_t(p.lowerLayerIndex)])
            continue;
        const bool taken = std::any_of(nests.begin(), nests.end(), [&p](const NestingPoint& q) {
            return q.upperLayerIndex == p.upperLayerIndex;
        });
        if (!taken)
            nests.push_back(p);
    }
    std::stable_sort(nests.begin(), nests.end(), [](const NestingPoint& a, const NestingPoint& b) {
        return a.upperLayerIndex < b.upperLayerIndex;
    });
    result.nests = nests;

    const std::vector<int> splitList(m_swapHeights.begin(), m_swapHeights.end() - 1);
    if (nests.empty()) {
        buildPlainBase(splitList, result);
        return result;
    }

    const std::vector<QString> unique = uniqueNames();
    const std::size_t rows = m_rawHeights.size();
    const std::size_t cols = rows > 0 ? m_rawHeights[0].size() : 0;

    // Split the model. Only the bands from the first nest up are read (the
    // nests' footprints and their own maps); the others stay placeholders of
    // the right size without data.
    QElapsedTimer timer;
    timer.start();
    if (progress)
        progress(0, 100);
    m_heightMap->clearSplits();
    m_heightMap->splitAll(splitList);
    const qint64 splitMs = timer.elapsed();
    if (progress)
        progress(1, 100);
    const int bandCount = int(m_heightMap->bandCount());
    std::vector<DualHeightMap> full(static_cast<std::size_t>(bandCount));
    for (int k = 0; k < bandCount; ++k) {
        if (k >= nests.front().upperLayerIndex) {
            full[std::size_t(k)] = m_heightMap->getDualHeightMapForLayer(k);
        } else {
            full[std::size_t(k)].width = m_heightMap->width();
            full[std::size_t(k)].height = m_heightMap->height();
        }
    }
    const qint64 bandsMs = timer.elapsed() - splitMs;
    qDebug().noquote() << "[NestingEngine] splitAll:" << splitMs << "ms"
                       << "getAllDHMs+clearSplits:" << bandsMs << "ms"
                       << "total:" << splitMs + bandsMs << "ms";
    const qint64 setupStart = timer.elapsed();

    // Segments.
    std::vector<Segment> segments;
    segments.reserve(nests.size());
    for (std::size_t i = 0; i < nests.size(); ++i) {
        const NestingPoint& p = nests[i];
        Segment s;
        s.nest = int(i) + 1;
        s.start = s.upper = p.upperLayerIndex;
        s.end = i + 1 < nests.size() ? nests[i + 1].upperLayerIndex : n;
        s.lower = p.lowerLayerIndex;
        s.includeAnchor = p.includeAnchor;
        s.footprint = computeFootprint(full, s.upper, s.upper + 1);
        if (!s.includeAnchor)
            s.cap = swapAt(s.lower);
        else
            s.cap = s.lower > 0 ? swapAt(s.lower - 1) : 0;
        const Segment* host = nullptr;
        for (const Segment& earlier : segments) {
            if (earlier.start <= s.lower && s.lower < earlier.end) {
                host = &earlier;
                break;
            }
        }
        s.shiftMm = height(swapAt(s.lower)) + (host ? host->shiftMm : 0.0f) - height(swapAt(s.upper));
        s.shiftLevels = swapAt(s.lower) + (host ? host->shiftLevels : 0) - swapAt(s.upper);
        segments.push_back(std::move(s));
    }

    // Which piece each layer goes to: 0 base, -1 dropped, k nest k.
    std::vector<int> assignment(std::size_t(n), 0);
    for (const Segment& s : segments) {
        assignment[std::size_t(s.upper)] = -1;
        for (int k = s.start + 1; k < s.end; ++k)
            assignment[std::size_t(k)] = s.nest;
    }

    // The base, cut under the nests that stand on it.
    std::vector<std::vector<int>> baseGrid = m_rawHeights;
    for (const Segment& s : segments) {
        if (s.lower < segments.front().start)
            capGrid(baseGrid, s.footprint, s.cap);
    }

    int total = 0;
    for (int a : assignment)
        total += a == 0 ? 1 : 0;
    for (const Segment& s : segments)
        total += s.end - s.start - 1;
    const qint64 setupEnd = timer.elapsed();
    qDebug().noquote() << "[NestingEngine] footprint+cap+assign:" << setupEnd - setupStart << "ms"
                       << "total setup:" << setupEnd << "ms";
    if (progress)
        progress(0, total);

    // Base maps: only the base layers' bands are made.
    auto baseMap = std::make_shared<HeightMap>(baseGrid, m_detailSizeMm);
    baseGrid = {};
    baseMap->splitAll(splitList);
    std::vector<int> baseLayers;
    for (int j = 0; j < n; ++j) {
        if (assignment[std::size_t(j)] == 0)
            baseLayers.push_back(j);
    }
    std::vector<DualHeightMap> baseBands(std::size_t(baseMap->bandCount()));
    for (int j : baseLayers) {
        if (j < int(baseBands.size()))
            baseBands[std::size_t(j)] = baseMap->getDualHeightMapForLayer(j);
    }
    // The ring reaches the border top beside the highest base layer that
    // has material: a top layer cut away entirely would otherwise take the
    // ring's top part with it.
    int lastBaseLayer = -1;
    for (int j : baseLayers) {
        if (j < int(baseBands.size()) && baseBands[std::size_t(j)].dataCellCount > 0)
            lastBaseLayer = j;
    }
    const Frame frame = frameFor(lastBaseLayer);

    // Nest maps: each nest's own grid, cut where other nests stand on it or
    // pass over it.
    std::vector<std::shared_ptr<const HeightMap>> nestMaps;
    for (const Segment& s : segments) {
        std::vector<std::vector<int>> grid = m_rawHeights;
        for (const Segment& q : segments) {
            if (q.nest == s.nest)
                continue;
            const bool standsOnIt = s.start <= q.lower && q.lower < s.end;
            const bool passesOver = q.upper > s.upper && q.lower < s.start;
            if (standsOnIt || passesOver)
                capGrid(grid, q.footprint, q.cap);
        }
        auto map = std::make_shared<HeightMap>(grid, m_detailSizeMm);
        map->splitAll(splitList);
        nestMaps.push_back(std::move(map));
    }

    result.gridWidth = cols;
    result.gridHeight = rows;

    // Mesh jobs: base layers, then each nest's layers.
    struct Job
    {
        const DualHeightMap* band = nullptr;
        std::shared_ptr<const HeightMap> map;
        int layer = 0;
        int segment = -1;
    };
    std::vector<Job> jobs;
    for (int j : baseLayers) {
        if (j < int(baseBands.size()))
            jobs.push_back({&baseBands[std::size_t(j)], nullptr, j, -1});
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        for (int k = s.start + 1; k < s.end && k < int(nestMaps[i]->bandCount()); ++k)
            jobs.push_back({nullptr, nestMaps[i], k, int(i)});
    }

    const MeshBuilder::Options options = layerMeshOptions(m_firstLayerHeightMm);
    auto meshJob = [&](const Job& job) -> std::shared_ptr<libTessel::Mesh> {
        const bool hasData = job.band ? job.band->dataCellCount > 0 : bandHasData(*job.map, job.layer);
        if (!hasData)
            return nullptr;
        std::unique_ptr<MeshBuilder> builder =
            job.band ? std::make_unique<MeshBuilder>(*job.band, m_xOffsetMm, m_yOffsetMm, m_detailSizeMm,
                                                     m_detailSizeMm, m_layerHeightMm, options)
                     : std::make_unique<MeshBuilder>(job.map, job.layer, m_xOffsetMm, m_yOffsetMm, m_detailSizeMm,
                                                     m_detailSizeMm, m_layerHeightMm, options);
        // The border slice is meshed with the base layer as one closed
        // solid, so the two never lie face to face.
        float z0 = 0.0f, z1 = 0.0f;
        if (job.segment < 0 && frame.range(*this, job.layer, z0, z1))
            builder->setFrame(m_borderWidthMm, z0, z1, frame.sides);
        return builder->generateNewMesh();
    };

    // Parallel meshing in batches sized from the library's memory estimate.
    std::vector<std::shared_ptr<libTessel::Mesh>> meshes(jobs.size());
    if (!jobs.empty()) {
        const std::size_t peak = MeshBuilder::estimatePeakMemoryBytes(m_heightMap->width(), m_heightMap->height());
        long long batch = peak == 0 ? (long long)jobs.size()
                                    : (long long)std::min<std::size_t>((std::size_t(1) << 31) / peak,
                                                                       std::size_t(std::numeric_limits<int>::max()));
        batch = std::max<long long>(batch, 1);
        std::atomic<int> done{0};
        MeshBuilder::ReuseWorkMemory reuse;
        // A caller that is itself a pool thread (the save's jobs run on the
        // pool) gives its slot to the meshing while it waits, so the meshing
        // runs even when the pool has no other thread.
        QThreadPool* pool = QThreadPool::globalInstance();
        const PoolThreadLoan loan(pool);
        for (std::size_t first = 0; first < jobs.size(); first += std::size_t(batch)) {
            const std::size_t last = std::min(jobs.size(), first + std::size_t(batch));
            QList<int> indices;
            for (std::size_t i = first; i < last; ++i)
                indices.append(int(i));
            QtConcurrent::map(pool, indices, [&](int index) {
                meshes[std::size_t(index)] = meshJob(jobs[std::size_t(index)]);
                const int finished = ++done;
                if (progress)
                    progress(finished, total);
            }).waitForFinished();
        }
    }

    // Pieces, in job order.
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        std::shared_ptr<libTessel::Mesh>& mesh = meshes[i];
        if (!mesh || mesh->isEmpty())
            continue;
        const Job& job = jobs[i];
        const int k = job.layer;
        NestPiece piece;
        piece.color = layerColor(k, QColor(Qt::gray));
        if (job.segment < 0) {
            piece.name = QStringLiteral("Base_%1").arg(m_filamentNames[std::size_t(k)]);
            piece.bundleName = QStringLiteral("Base_%1").arg(unique[std::size_t(k)]);
            piece.pieceIndex = 0;
            piece.layerIndex = k;
        } else {
            const Segment& s = segments[std::size_t(job.segment)];
            shiftMeshZ(*mesh, s.shiftMm);
            piece.name = QStringLiteral("Nest%1_%2").arg(s.nest).arg(m_filamentNames[std::size_t(k)]);
            piece.bundleName = QStringLiteral("Nest%1_%2").arg(s.nest).arg(unique[std::size_t(k)]);
            piece.pieceIndex = s.nest;
            piece.layerIndex = k - s.start;
        }
        piece.mesh = std::move(mesh);
        result.pieces.append(piece);
    }

    // Piece dual height maps: the base bands as cut, each nest's layers from
    // the uncut model moved down by the nest's shift.
    PieceDHMs base;
    base.pieceIndex = 0;
    for (int j : baseLayers) {
        if (j < int(baseBands.size())) {
            base.dhms.push_back(std::move(baseBands[std::size_t(j)]));
            base.names.push_back(QStringLiteral("_Base_%1").arg(unique[std::size_t(j)]));
        }
    }
    base.maxLevel = maxTopLevel(base.dhms);
    result.pieceDHMs.append(std::move(base));
    for (const Segment& s : segments) {
        PieceDHMs piece;
        piece.pieceIndex = s.nest;
        for (int k = s.start + 1; k < s.end && k < bandCount; ++k) {
            DualHeightMap dhm = std::move(full[std::size_t(k)]);
            for (int& z : dhm.zLevels) {
                if (z >= 0)
                    z = std::max(z + s.shiftLevels, 0);
            }
            piece.dhms.push_back(std::move(dhm));
            piece.names.push_back(QStringLiteral("_Nest%1_%2").arg(s.nest).arg(unique[std::size_t(k)]));
        }
        piece.maxLevel = maxTopLevel(piece.dhms);
        result.pieceDHMs.append(std::move(piece));
    }

    // Heights as the files have them: the whole model's top (relief or
    // ring), and the highest point of the pieces set down in place. The
    // colour changes say nothing of the top: the last band reaches up to
    // the model's highest level, wherever its change lies.
    float tallest = 0.0f;
    for (const NestPiece& piece : result.pieces)
        tallest = std::max(tallest, meshTop(*piece.mesh));
    result.originalHeightMm = modelTopMm(frame);
    result.tallestPieceMm = tallest;
    result.heightSavedMm = result.originalHeightMm - tallest;
    return result;
}
