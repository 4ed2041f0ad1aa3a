#include "ColumnMesher.h"

#include "MonotoneTriangulation.h"
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory_resource>
#include <limits>
#include <mutex>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace libTessel::detail {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Smaller blocks come from the heap as they are: they are often reused there.
constexpr std::size_t kHugePagesFrom = std::size_t(8) << 20;

} // namespace

namespace {

// Large blocks given back while work memory is reused, for the next request.
struct WorkMemoryCache
{
    std::mutex mutex;
    int users = 0;
    std::vector<WorkBlock> idle;
};

WorkMemoryCache& workMemoryCache()
{
    static WorkMemoryCache cache;
    return cache;
}

WorkBlock allocateFresh(std::size_t bytes)
{
    WorkBlock block;
    block.bytes = bytes;
    if (bytes < kHugePagesFrom) {
        block.raw = block.start = ::operator new(bytes);
        return block;
    }
    // Through the ordinary operator new (so allocation counts see it), with
    // room to start on a huge-page boundary.
    block.raw = ::operator new(bytes + kHugePage);
    const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block.raw) + kHugePage - 1) & ~(kHugePage - 1);
    block.start = reinterpret_cast<void*>(start);
#ifdef __linux__
    // Advice only: without huge pages the block works as any other.
    const std::size_t whole = bytes / kHugePage * kHugePage;
    if (whole > 0)
        ::madvise(block.start, whole, MADV_HUGEPAGE);
#endif
    return block;
}

} // namespace

WorkBlock allocateWorkMemory(std::size_t bytes)
{
    if (bytes >= kHugePagesFrom) {
        WorkMemoryCache& cache = workMemoryCache();
        std::vector<WorkBlock> unfit;
        {
            const std::lock_guard<std::mutex> lock(cache.mutex);
            // The smallest kept block that holds the request with at most
            // 1/32 of it to spare (the slack the memory estimate allows).
            auto best = cache.idle.end();
            for (auto it = cache.idle.begin(); it != cache.idle.end(); ++it) {
                if (it->bytes >= bytes && it->bytes - bytes <= bytes / 32
                    && (best == cache.idle.end() || it->bytes < best->bytes))
                    best = it;
            }
            if (best != cache.idle.end()) {
                WorkBlock block = *best;
                cache.idle.erase(best);
                return block;
            }
            // Nothing fits: the kept blocks go back before a fresh one is
            // taken, so keeping never adds to the memory a mesh needs.
            unfit.swap(cache.idle);
        }
        for (const WorkBlock& block : unfit)
            ::operator delete(block.raw);
    }
    return allocateFresh(bytes);
}

void adviseHugePages(void* data, std::size_t bytes) noexcept
{
#ifdef __linux__
    // Only the whole huge pages inside the block; its first touch is to come.
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
    if (bytes >= kHugePagesFrom && end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void freeWorkMemory(const WorkBlock& block) noexcept
{
    if (!block.raw)
        return;
    if (block.bytes >= kHugePagesFrom) {
        WorkMemoryCache& cache = workMemoryCache();
        const std::lock_guard<std::mutex> lock(cache.mutex);
        if (cache.users > 0) {
            try {
                cache.idle.push_back(block);
                return;
            } catch (...) {
                // Not kept: given back below.
            }
        }
    }
    ::operator delete(block.raw);
}

void freeWorkMemoryNow(const WorkBlock& block) noexcept
{
    if (block.raw)
        ::operator delete(block.raw);
}

void beginWorkMemoryReuse()
{
    WorkMemoryCache& cache = workMemoryCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    ++cache.users;
}

void endWorkMemoryReuse() noexcept
{
    WorkMemoryCache& cache = workMemoryCache();
    std::vector<WorkBlock> kept;
    {
        const std::lock_guard<std::mutex> lock(cache.mutex);
        if (--cache.users > 0)
            return;
        kept.swap(cache.idle);
    }
    for (const WorkBlock& block : kept)
        ::operator delete(block.raw);
}

namespace {

enum FaceKind : std::uint8_t { Top, Bottom, WallXPos, WallXNeg, WallYPos, WallYNeg };

// An axis-aligned rectangle of the surface. Tops and bottoms span cells
// [x0, x1) x [y0, y1) at level z0 (= z1). Walls on the boundary line x = x0
// (= x1) span rows [y0, y1), those on y = y0 (= y1) span columns [x0, x1),
// both over levels [z0, z1).
// A wall may instead be a staircase of such pieces along its line, each
// overlapping the one before in levels: then z0 is the first of its
// WallSteps in the stripe and z1 their count, and the x or y range along
// the line is the whole staircase's. Joining them leaves no vertex where
// one side's level changes and the other's does not.
// A top or bottom may instead be a stack of runs of cells, one run for each
// row, each run sharing at least one cell's edge with the run before: then
// it spans rows [y0, y1), x0 and x1 bound its runs, and z1 is the first of
// its FlatRuns in the stripe (z0 stays its level). Every line along x meets
// such a polygon in one interval, so it triangulates by a sweep along y, and
// coplanar cells no longer leave vertices where their rows' ends differ.
struct Face
{
    std::int32_t x0, x1, y0, y1, z0, z1;
    FaceKind kind;
    std::uint8_t occupancy[4]; // voxel block occupancy at each corner, filled once faces are complete
    bool staircase = false;
    bool polygon = false;
};

// One piece of a staircase wall: levels [z0, z1) up to position `end` along
// the line (from where the piece before ended); `next` the following piece.
struct WallStep
{
    std::int32_t end, z0, z1, next;
};

// Rows of a polygon top or bottom: cells [x0, x1) of each row up to row y1
// (from where the run before ended); `next` the following run.
struct FlatRun
{
    std::int32_t x0, x1, y1, next;
};

// A face corner on the lattice of cell boundaries and levels. `owner` names
// the voxel of the face's own column next to the corner within the 2x2x2
// voxel block around it: bit 0 the cell at +x, bit 1 the cell at +y, bit 2
// the layer above the corner's level.
struct Corner
{
    std::int32_t i, j, k;
    std::uint8_t owner;
};

// For every occupancy of a 2x2x2 voxel block and every voxel in it, the
// smallest voxel index of its face-connected component. Voxels that touch
// only along an edge or at a point are separate components, which gives
// the surface separate vertices there and keeps it two-manifold.
struct ComponentTable
{
    std::uint8_t label[256][8];
    std::uint8_t roots[256]; // voxels that are the smallest of their component
    std::uint8_t rootCount[256];
    // Per component (named by its root), the horizontal side of the block
    // it lies on: the signs of the summed x and y offsets of its voxels.
    // Where a block holds two or more components they all differ (checked
    // over every occupancy when the table is made), so moving each
    // component's vertex a little towards its own side parts them.
    std::int8_t sideX[256][8];
    std::int8_t sideY[256][8];

    ComponentTable()
    {
        for (int mask = 0; mask < 256; ++mask) {
            for (int v = 0; v < 8; ++v)
                label[mask][v] = 8;
            for (int seed = 0; seed < 8; ++seed) {
                if (!(mask & (1 << seed)) || label[mask][seed] != 8)
                    continue;
                int stack[8];
                int size = 0;
                stack[size++] = seed;
                label[mask][seed] = static_cast<std::uint8_t>(seed);
                while (size > 0) {
                    const int v = stack[--size];
                    for (int axis = 0; axis < 3; ++axis) {
                        const int w = v ^ (1 << axis);
                        if ((mask & (1 << w)) && label[mask][w] == 8) {
                            label[mask][w] = static_cast<std::uint8_t>(seed);
                            stack[size++] = w;
                        }
                    }
                }
            }
            roots[mask] = 0;
            rootCount[mask] = 0;
            for (int v = 0; v < 8; ++v) {
                sideX[mask][v] = sideY[mask][v] = 0;
                if (label[mask][v] != v)
                    continue;
                roots[mask] |= std::uint8_t(1u << v);
                ++rootCount[mask];
                int sx = 0, sy = 0;
                for (int w = 0; w < 8; ++w) {
                    if ((mask & (1 << w)) && label[mask][w] == v) {
                        sx += (w & 1) ? 1 : -1;
                        sy += (w & 2) ? 1 : -1;
                    }
                }
                sideX[mask][v] = std::int8_t((sx > 0) - (sx < 0));
                sideY[mask][v] = std::int8_t((sy > 0) - (sy < 0));
            }
        }
    }
};

const ComponentTable& componentTable()
{
    static const ComponentTable table;
    return table;
}

void faceCorners(const Face& f, Corner c[4])
{
    // Counter-clockwise seen from outside.
    switch (f.kind) {
    case Top:
        c[0] = {f.x0, f.y0, f.z0, 1 | 2};
        c[1] = {f.x1, f.y0, f.z0, 2};
        c[2] = {f.x1, f.y1, f.z0, 0};
        c[3] = {f.x0, f.y1, f.z0, 1};
        break;
    case Bottom:
        c[0] = {f.x0, f.y0, f.z0, 1 | 2 | 4};
        c[1] = {f.x0, f.y1, f.z0, 1 | 4};
        c[2] = {f.x1, f.y1, f.z0, 4};
        c[3] = {f.x1, f.y0, f.z0, 2 | 4};
        break;
    case WallXPos: // owned by the cell at -x, normal +x
        c[0] = {f.x0, f.y0, f.z0, 2 | 4};
        c[1] = {f.x0, f.y1, f.z0, 4};
        c[2] = {f.x0, f.y1, f.z1, 0};
        c[3] = {f.x0, f.y0, f.z1, 2};
        break;
    case WallXNeg: // owned by the cell at +x, normal -x
        c[0] = {f.x0, f.y0, f.z0, 1 | 2 | 4};
        c[1] = {f.x0, f.y0, f.z1, 1 | 2};
        c[2] = {f.x0, f.y1, f.z1, 1};
        c[3] = {f.x0, f.y1, f.z0, 1 | 4};
        break;
    case WallYPos: // owned by the cell at -y, normal +y
        c[0] = {f.x0, f.y0, f.z0, 1 | 4};
        c[1] = {f.x0, f.y0, f.z1, 1};
        c[2] = {f.x1, f.y0, f.z1, 0};
        c[3] = {f.x1, f.y0, f.z0, 4};
        break;
    case WallYNeg: // owned by the cell at +y, normal -y
        c[0] = {f.x0, f.y0, f.z0, 1 | 2 | 4};
        c[1] = {f.x1, f.y0, f.z0, 2 | 4};
        c[2] = {f.x1, f.y0, f.z1, 2};
        c[3] = {f.x0, f.y0, f.z1, 1 | 2};
        break;
    }
}

struct Interval
{
    std::int32_t z0 = 0, z1 = 0;
    bool valid() const { return z1 > z0; }
    bool operator==(const Interval& o) const { return z0 == o.z0 && z1 == o.z1; }
    bool overlaps(std::int32_t a, std::int32_t b) const { return z0 < b && a < z1; }
};

bool isXWall(FaceKind kind) { return kind == WallXPos || kind == WallXNeg; }

// Walls whose corners run counter-clockwise in (position along the line,
// level) when seen from outside; the others run clockwise.
bool counterClockwiseInLine(FaceKind kind) { return kind == WallXPos || kind == WallYNeg; }

// The corners of a staircase wall, counter-clockwise from outside, each with
// the voxel of its own column next to it that lies ahead along the edge to
// the next corner and on the face's inner side of that edge (the voxel the
// edge's inner vertices belong to).
void staircaseCorners(const Face& f, const std::pmr::deque<WallStep>& steps, std::vector<Corner>& out)
{
    const bool alongY = isXWall(f.kind);
    const std::int32_t fixed = alongY ? f.x0 : f.y0;
    const std::int32_t begin = alongY ? f.y0 : f.x0;
    // In (t, z) first: along the lower levels forward, up the far end, back
    // along the upper levels, down the near end.
    struct Point
    {
        std::int32_t t, z;
    };
    thread_local std::vector<Point> points;
    points.clear();
    std::int32_t t = begin;
    std::int32_t previousZ = 0;
    bool first = true;
    for (std::int32_t n = f.z0; n >= 0; n = steps[std::size_t(n)].next) {
        const WallStep& step = steps[std::size_t(n)];
        if (first || step.z0 != previousZ) {
            if (!first)
                points.push_back({t, previousZ});
            points.push_back({t, step.z0});
        }
        first = false;
        previousZ = step.z0;
        t = step.end;
    }
    points.push_back({t, previousZ});
    // The upper levels, gathered forward and then walked back.
    std::int32_t end = t;
    thread_local std::vector<Point> upper;
    upper.clear();
    t = begin;
    first = true;
    for (std::int32_t n = f.z0; n >= 0; n = steps[std::size_t(n)].next) {
        const WallStep& step = steps[std::size_t(n)];
        if (first || step.z1 != previousZ) {
            if (!first)
                upper.push_back({t, previousZ});
            upper.push_back({t, step.z1});
        }
        first = false;
        previousZ = step.z1;
        t = step.end;
    }
    upper.push_back({end, previousZ});
    points.insert(points.end(), upper.rbegin(), upper.rend());
    if (!counterClockwiseInLine(f.kind))
        std::reverse(points.begin() + 1, points.end());

    const std::uint8_t alongBit = alongY ? 2 : 1;
    const std::uint8_t normalBit = f.kind == WallXNeg ? 1 : f.kind == WallYNeg ? 2 : 0;
    const bool ccw = counterClockwiseInLine(f.kind);
    out.clear();
    const std::size_t count = points.size();
    for (std::size_t e = 0; e < count; ++e) {
        const Point& a = points[e];
        const Point& b = points[(e + 1) % count];
        const int dt = (b.t > a.t) - (b.t < a.t);
        const int dz = (b.z > a.z) - (b.z < a.z);
        // The inner side: left of the edge when the corners run
        // counter-clockwise in (t, z), right of it otherwise.
        const int it = ccw ? -dz : dz;
        const int iz = ccw ? dt : -dt;
        std::uint8_t owner = normalBit;
        if (dt > 0 || it > 0)
            owner |= alongBit;
        if (dz > 0 || iz > 0)
            owner |= 4;
        Corner c;
        c.i = alongY ? fixed : a.t;
        c.j = alongY ? a.t : fixed;
        c.k = a.z;
        c.owner = owner;
        out.push_back(c);
    }
}

// The corners of a polygon top or bottom, counter-clockwise from outside,
// each with the voxel of its own column ahead along the edge to the next
// corner and on the face's inner side of that edge.
void polygonCorners(const Face& f, const std::pmr::deque<FlatRun>& runs, std::vector<Corner>& out)
{
    // Counter-clockwise seen from above: along the first row's lower edge,
    // up the right ends of the runs, back along the last row's upper edge,
    // down the left ends.
    thread_local std::vector<FlatRun> stack;
    stack.clear();
    for (std::int32_t n = f.z1; n >= 0; n = runs[std::size_t(n)].next)
        stack.push_back(runs[std::size_t(n)]);
    struct Point
    {
        std::int32_t i, j;
    };
    thread_local std::vector<Point> points;
    points.clear();
    points.push_back({stack.front().x0, f.y0});
    points.push_back({stack.front().x1, f.y0});
    for (std::size_t r = 0; r + 1 < stack.size(); ++r) {
        if (stack[r].x1 != stack[r + 1].x1) {
            points.push_back({stack[r].x1, stack[r].y1});
            points.push_back({stack[r + 1].x1, stack[r].y1});
        }
    }
    points.push_back({stack.back().x1, f.y1});
    points.push_back({stack.back().x0, f.y1});
    for (std::size_t r = stack.size() - 1; r > 0; --r) {
        if (stack[r].x0 != stack[r - 1].x0) {
            points.push_back({stack[r].x0, stack[r - 1].y1});
            points.push_back({stack[r - 1].x0, stack[r - 1].y1});
        }
    }
    const bool bottom = f.kind == Bottom;
    if (bottom) // seen from below
        std::reverse(points.begin() + 1, points.end());

    out.clear();
    const std::size_t count = points.size();
    for (std::size_t e = 0; e < count; ++e) {
        const Point& a = points[e];
        const Point& b = points[(e + 1) % count];
        const int dx = (b.i > a.i) - (b.i < a.i);
        const int dy = (b.j > a.j) - (b.j < a.j);
        // The inner side: left of the edge seen from above for a top, right
        // of it for a bottom.
        const int ix = bottom ? dy : -dy;
        const int iy = bottom ? -dx : dx;
        std::uint8_t owner = bottom ? 4 : 0;
        if (dx > 0 || ix > 0)
            owner |= 1;
        if (dy > 0 || iy > 0)
            owner |= 2;
        out.push_back(Corner{a.i, a.j, f.z0, owner});
    }
}

// The wall pieces on the boundary between column p and column q: slots 0, 1
// are the parts of p outside q (below and above q), facing q; slots 2, 3 the
// parts of q outside p, facing p.
void wallPieces(std::int32_t bp, std::int32_t tp, std::int32_t bq, std::int32_t tq, Interval pieces[4])
{
    for (int s = 0; s < 4; ++s)
        pieces[s] = Interval();
    const bool hasP = tp > bp;
    const bool hasQ = tq > bq;
    if (hasP) {
        if (!hasQ) {
            pieces[0] = {bp, tp};
        } else {
            if (bp < bq)
                pieces[0] = {bp, std::min(tp, bq)};
            if (tq < tp)
                pieces[1] = {std::max(bp, tq), tp};
        }
    }
    if (hasQ) {
        if (!hasP) {
            pieces[2] = {bq, tq};
        } else {
            if (bq < bp)
                pieces[2] = {bq, std::min(tq, bp)};
            if (tp < tq)
                pieces[3] = {std::max(bq, tp), tq};
        }
    }
}

// Where two pieces touch only along an edge and are joined around both of its
// ends, both pieces' faces would run between the same two vertices: four
// triangles on one edge. Each piece's side of such an edge gets a vertex of
// its own at the edge's middle instead, so every edge keeps two triangles.
// A split is named by the edge's vertices and the piece's side of it.
struct EdgeSplit
{
    std::uint32_t a, b; // a < b
    std::uint8_t side;
    std::uint8_t axis = 0; // the edge's direction bit (1 x, 2 y, 4 z); follows from a and b
    bool operator<(const EdgeSplit& o) const
    {
        return a != o.a ? a < o.a : b != o.b ? b < o.b : side < o.side;
    }
    bool operator==(const EdgeSplit& o) const { return a == o.a && b == o.b && side == o.side; }
};

// The least distance, in millimetres, of a joined wall's triangle corner from
// the opposite side: thinner triangles are as good as degenerate once the
// positions are written as floats.
constexpr double kMinTriangleHeight = 1e-5;

// Room left in a band's arrays, so that appending a border frame (a few dozen
// vertices and triangles) does not move them.
constexpr std::size_t kAppendRoomVertices = 256;
constexpr std::size_t kAppendRoomIndices = 1024;

// Marks a place of a lattice point's vertex keys that holds none (keys are
// levels times eight plus a corner, far below it).
constexpr std::uint32_t kNoKey = 0xFFFFFFFFu;

// Voxels of a 2x2x2 block on the forward side of an axis (bit) or its back side.
constexpr std::uint8_t sideVoxels(std::uint8_t bit, bool forward)
{
    return bit == 1 ? (forward ? 0xAA : 0x55) : bit == 2 ? (forward ? 0xCC : 0x33) : (forward ? 0xF0 : 0x0F);
}

// Whether the field's levels and cell boundaries are all at least a
// thousandth of a millimetre apart (a frame height next to a level may be
// closer, which is far below what a printer makes).
bool clearlyApart(const ColumnField& field)
{
    constexpr double kApart = 1e-3;
    for (std::size_t k = 1; k < field.zs.size(); ++k)
        if (double(field.zs[k]) - double(field.zs[k - 1]) < kApart)
            return false;
    for (const std::vector<double>* bounds : {&field.xs, &field.ys})
        for (std::size_t i = 1; i < bounds->size(); ++i)
            if ((*bounds)[i] - (*bounds)[i - 1] < kApart)
                return false;
    return true;
}

// The inset for one axis: a fixed fraction of its narrowest cell.
double contactInset(const std::vector<double>& bounds)
{
    double narrowest = 0.0;
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        const double width = bounds[i] - bounds[i - 1];
        if (width > 0.0 && (narrowest == 0.0 || width < narrowest))
            narrowest = width;
    }
    return kContactInsetFraction * narrowest;
}

class Mesher
{
public:
    Mesher(const ColumnField& field, const MesherSettings& settings)
        : F(field), S(settings), W(field.width), H(field.height), LW(field.width + 1),
          table(componentTable()), insetX(contactInset(field.xs)), insetY(contactInset(field.ys)),
          staircases(settings.mergeWalls && settings.staircaseWalls && clearlyApart(field)),
          joinFlats(settings.mergeFlat && settings.joinFlatAreas && clearlyApart(field))
    {
    }

    bool run(Mesh& out, QString* error);

private:
    struct Stripe
    {
        std::size_t r0 = 0, r1 = 0;
        // The face records, in deques (never copied as they grow) whose
        // blocks come from large pieces of memory of the stripe's own: all
        // of it goes back at once when the faces are triangulated. Small
        // blocks from the heap would stay with the worker threads' heaps,
        // hundreds of megabytes where levels change at nearly every cell,
        // under the index arrays that grow next.
        struct FaceStore
        {
            std::pmr::monotonic_buffer_resource memory{std::size_t(64) << 10};
            std::pmr::deque<Face> faces{&memory};
            std::pmr::deque<WallStep> steps{&memory}; // pieces of the staircase walls
            std::pmr::deque<FlatRun> runs{&memory};   // rows of the polygon tops and bottoms
        };
        std::unique_ptr<FaceStore> store = std::make_unique<FaceStore>();
        // The vertices at the stripe's lattice points, rows r0 to r1 (a
        // point's index less firstPoint): the stripe numbers them itself,
        // in the order the whole band's numbering has, so it can be
        // triangulated as soon as it and its two neighbours have their faces.
        struct Points
        {
            // Per point: first key, then (once the keys are entered) the end
            // of its keys, then its first vertex from the stripe's first (n + 1).
            WorkArray<std::uint32_t> vertexBase;
            WorkArray<std::uint32_t> keys; // distinct vertex keys in vertex order
        };
        std::unique_ptr<Points> points = std::make_unique<Points>();
        std::size_t firstPoint = 0;
        // Keys this stripe's faces register on its first and its last row,
        // as (column, key), for the neighbour that shares the row.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> rowKeys[2];
        std::vector<std::uint32_t> indices;
        std::vector<EdgeSplit> splits; // placeholder kSplitFlag | n in indices names splits[n]
        // The band's number of the stripe's first vertex; `positions` holds
        // the positions of the vertices from there on.
        std::uint32_t firstVertex = 0;
        const float* positions = nullptr;
        std::vector<float> ownPositions;  // the stripe's own vertex rows, when it goes to a sink
        enum class Fault : std::uint8_t { None, TooManyFaces, TooManyVertices, Untriangulated };
        Fault fault = Fault::None;
    };

    bool filled(std::size_t cell) const { return F.top[cell] > F.bottom[cell]; }

    std::uint8_t occupancy(std::int32_t i, std::int32_t j, std::int32_t k) const
    {
        if (i > 0 && j > 0 && std::size_t(i) < W && std::size_t(j) < H) {
            // All four cells inside the grid: no bounds to check.
            const std::size_t c = std::size_t(j - 1) * W + std::size_t(i - 1);
            const std::size_t cells[4] = {c, c + 1, c + W, c + W + 1};
            unsigned occ = 0;
            for (unsigned bit = 0; bit < 4; ++bit) {
                const std::int32_t b = F.bottom[cells[bit]];
                const std::int32_t t = F.top[cells[bit]];
                occ |= unsigned(b < k && k - 1 < t) << bit;
                occ |= unsigned(b <= k && k < t) << (bit + 4);
            }
            return std::uint8_t(occ);
        }
        std::uint8_t occ = 0;
        for (int dy = 0; dy < 2; ++dy) {
            const std::int64_t y = std::int64_t(j) - 1 + dy;
            if (y < 0 || y >= std::int64_t(H))
                continue;
            for (int dx = 0; dx < 2; ++dx) {
                const std::int64_t x = std::int64_t(i) - 1 + dx;
                if (x < 0 || x >= std::int64_t(W))
                    continue;
                const std::size_t c = std::size_t(y) * W + std::size_t(x);
                const std::int32_t b = F.bottom[c];
                const std::int32_t t = F.top[c];
                const int bit = dx + 2 * dy;
                if (b <= k - 1 && k - 1 < t)
                    occ |= std::uint8_t(1u << bit);
                if (b <= k && k < t)
                    occ |= std::uint8_t(1u << (bit + 4));
            }
        }
        return occ;
    }

    std::size_t latticeIndex(std::int32_t i, std::int32_t j) const { return std::size_t(j) * LW + std::size_t(i); }

    // Lattice point p's distinct vertex keys (sorted), its number of them,
    // and its first vertex, in a stripe whose vertices are numbered.
    static const std::uint32_t* keysAt(const Stripe& stripe, std::size_t p)
    {
        return stripe.points->keys.data() + stripe.points->vertexBase[p - stripe.firstPoint];
    }
    static std::uint32_t keyCount(const Stripe& stripe, std::size_t p)
    {
        const std::uint32_t* base = stripe.points->vertexBase.data() + (p - stripe.firstPoint);
        return base[1] - base[0];
    }
    static std::uint32_t firstVertexAt(const Stripe& stripe, std::size_t p)
    {
        return stripe.firstVertex + stripe.points->vertexBase[p - stripe.firstPoint];
    }
    // The stripe's vertices on its lattice rows before row j (r0 <= j <= r1 + 1).
    std::size_t verticesBefore(const Stripe& stripe, std::size_t j) const
    {
        return stripe.points->vertexBase[(j - stripe.r0) * LW];
    }

    // Position of key within the lattice point's distinct keys, or -1.
    static std::int64_t findEntry(const Stripe& stripe, std::size_t p, std::uint32_t key)
    {
        const std::uint32_t* begin = keysAt(stripe, p);
        const std::uint32_t* end = begin + keyCount(stripe, p);
        const std::uint32_t* it = std::lower_bound(begin, end, key);
        return (it != end && *it == key) ? (it - begin) : -1;
    }

    void generateFaces(Stripe& stripe) const;
    // visit(corner, occupancy) for every corner of the stripe's faces. A
    // face corner makes a vertex there for every sheet of the surface
    // through that point, so an edge of one sheet that passes a corner of
    // another (where columns touch diagonally) is split at the same point
    // and no T-junction remains. With `measure`, a rectangle keeps its
    // corners' occupancies for the passes after.
    template <typename Visit>
    void forEachCorner(Stripe& stripe, bool measure, Visit&& visit) const
    {
        Corner c[4];
        thread_local std::vector<Corner> ring;
        for (Face& f : stripe.store->faces) {
            if (f.staircase || f.polygon) {
                ringCorners(f, stripe, ring);
                for (const Corner& corner : ring)
                    visit(corner, occupancy(corner.i, corner.j, corner.k));
                continue;
            }
            faceCorners(f, c);
            for (int e = 0; e < 4; ++e) {
                if (measure)
                    f.occupancy[e] = occupancy(c[e].i, c[e].j, c[e].k);
                visit(c[e], f.occupancy[e]);
            }
        }
    }
    // The stripe's faces, and per lattice point of its rows the number of
    // vertex keys its face corners register there.
    void collectFaces(Stripe& stripe) const;
    // Numbers the vertices of stripe s from 0, once it and its neighbours
    // have their faces; false (the stripe's fault set) when they are too many.
    bool numberVertices(std::vector<Stripe>& stripes, std::size_t s) const;
    // The vertices of the stripe's lattice rows [j0, j1) into its positions.
    void placeVertices(const Stripe& stripe, std::size_t j0, std::size_t j1, float* positions) const;
    void generateFlatFaces(Stripe& stripe, bool tops) const;
    void generateWallsX(Stripe& stripe) const;
    void generateWallsY(Stripe& stripe) const;
    bool continueWall(Stripe& stripe, Face& f, std::int32_t& lastStep, const Interval& piece, std::int32_t at) const;
    void triangulate(Stripe& stripe) const;
    bool resolveSplits(std::vector<Stripe>& stripes, Mesh& out, QString* error) const;
    // The middle vertex of a split edge, from the edge's end vertices.
    void placeSplitVertex(const EdgeSplit& split, const float* vertices, std::uint32_t firstVertex, float* v) const;
    // Hands a triangulated stripe to the sink, its split vertices placed.
    bool handOver(std::size_t s, Stripe& stripe) const;
    void appendEdgeInterior(const Corner& a, const Corner& b, std::uint8_t occA, std::uint8_t occB,
                            std::uint32_t vertexA, std::uint32_t vertexB, std::vector<std::uint32_t>& ring,
                            Stripe& stripe, std::vector<Corner>* where = nullptr) const;
    bool triangulateRingFace(const Face& face, Stripe& stripe, std::vector<std::uint32_t>& ring) const;
    // The corners of a staircase wall or a polygon top or bottom.
    static void ringCorners(const Face& f, const Stripe& stripe, std::vector<Corner>& out)
    {
        if (f.staircase)
            staircaseCorners(f, stripe.store->steps, out);
        else
            polygonCorners(f, stripe.store->runs, out);
    }
    void splitIfDoubled(std::uint8_t bit, std::uint8_t forwardOwner, std::uint8_t occFrom, std::uint8_t occTo,
                        std::uint32_t from, std::uint32_t to, std::vector<std::uint32_t>& ring,
                        Stripe& stripe) const
    {
        // Most edges have no piece diagonally across: decided here, inline.
        if (occFrom & (1u << (forwardOwner ^ (7 & ~bit))))
            splitDoubledEdge(bit, forwardOwner, occFrom, occTo, from, to, ring, stripe);
    }
    void splitDoubledEdge(std::uint8_t bit, std::uint8_t forwardOwner, std::uint8_t occFrom, std::uint8_t occTo,
                          std::uint32_t from, std::uint32_t to, std::vector<std::uint32_t>& ring,
                          Stripe& stripe) const;

    const ColumnField& F;
    const MesherSettings& S;
    const std::size_t W, H, LW;
    const ComponentTable& table;
    const double insetX; // how far vertices of touching pieces move apart, per axis
    const double insetY;
    // Walls are joined into staircases only where every two levels and every
    // two cell boundaries lie clearly apart, so that their triangles can be
    // made well shaped at the written positions.
    const bool staircases;
    // Likewise, coplanar runs of cells are joined into polygons (for their
    // triangles' shape at the written positions).
    const bool joinFlats;

};

void Mesher::generateFaces(Stripe& stripe) const
{
    generateFlatFaces(stripe, true);
    generateFlatFaces(stripe, false);
    generateWallsX(stripe);
    generateWallsY(stripe);
}

void Mesher::generateFlatFaces(Stripe& stripe, bool tops) const
{
    // Runs of equal level along each row. A run continues the face of the
    // row before: as a rectangle when it spans exactly the same columns, or
    // (where flat areas are joined) as a polygon when it shares at least one
    // cell edge with that face's last run. Each face takes one run a row; of
    // several faces a run prefers one whose last run ends where it does on
    // one side or both (no corner there), then the longest shared edge.
    struct Open
    {
        std::int32_t x0, x1, level;
        std::size_t face;
        std::int32_t lastRun; // the face's last FlatRun, or -1 while it is a rectangle
        bool taken;
    };
    std::vector<Open> previous;
    std::vector<Open> current;
    const WorkArray<std::int32_t>& key = tops ? F.top : F.bottom;
    const FaceKind kind = tops ? Top : Bottom;
    for (std::size_t y = stripe.r0; y < stripe.r1; ++y) {
        current.clear();
        std::size_t match = 0;
        const std::size_t row = y * W;
        std::size_t x = 0;
        while (x < W) {
            if (!filled(row + x)) {
                ++x;
                continue;
            }
            const std::int32_t level = key[row + x];
            std::size_t x1 = x + 1;
            if (S.mergeFlat) {
                while (x1 < W && filled(row + x1) && key[row + x1] == level)
                    ++x1;
            }
            const std::int32_t rx0 = std::int32_t(x), rx1 = std::int32_t(x1);
            while (match < previous.size() && previous[match].x1 <= rx0)
                ++match;
            std::size_t best = previous.size();
            std::int64_t bestScore = 0;
            if (S.mergeFlat) {
                for (std::size_t m = match; m < previous.size() && previous[m].x0 < rx1; ++m) {
                    const Open& o = previous[m];
                    if (o.taken || o.level != level)
                        continue;
                    const bool same = o.x0 == rx0 && o.x1 == rx1;
                    if (!same && !joinFlats)
                        continue;
                    const std::int64_t shared = std::min(o.x1, rx1) - std::max(o.x0, rx0);
                    const std::int64_t score = (std::int64_t((o.x0 == rx0) + (o.x1 == rx1)) << 32) + shared;
                    if (score > bestScore) {
                        best = m;
                        bestScore = score;
                    }
                }
            }
            if (best < previous.size()) {
                Open& o = previous[best];
                o.taken = true;
                Face& f = stripe.store->faces[o.face];
                const std::int32_t rowEnd = std::int32_t(y + 1);
                if (o.x0 == rx0 && o.x1 == rx1) {
                    if (o.lastRun >= 0)
                        stripe.store->runs[std::size_t(o.lastRun)].y1 = rowEnd;
                } else {
                    if (o.lastRun < 0) { // the rectangle so far becomes the polygon's first run
                        o.lastRun = std::int32_t(stripe.store->runs.size());
                        stripe.store->runs.push_back(FlatRun{f.x0, f.x1, f.y1, -1});
                        f.polygon = true;
                        f.z1 = o.lastRun;
                    }
                    const std::int32_t added = std::int32_t(stripe.store->runs.size());
                    stripe.store->runs.push_back(FlatRun{rx0, rx1, rowEnd, -1});
                    stripe.store->runs[std::size_t(o.lastRun)].next = added;
                    o.lastRun = added;
                    f.x0 = std::min(f.x0, rx0);
                    f.x1 = std::max(f.x1, rx1);
                }
                f.y1 = rowEnd;
                current.push_back(Open{rx0, rx1, level, o.face, o.lastRun, false});
            } else {
                stripe.store->faces.push_back(Face{rx0, rx1, std::int32_t(y), std::int32_t(y + 1), level, level, kind, {}});
                current.push_back(Open{rx0, rx1, level, stripe.store->faces.size() - 1, -1, false});
            }
            x = x1;
        }
        std::swap(previous, current);
    }
}

void Mesher::generateWallsX(Stripe& stripe) const
{
    // Walls on the boundaries x = i between cell i - 1 (p) and cell i (q),
    // continued along y while a slot keeps the same levels.
    static constexpr FaceKind kinds[4] = {WallXPos, WallXPos, WallXNeg, WallXNeg};
    std::vector<std::int64_t> open(4 * LW, -1);
    std::vector<std::int32_t> lastStep(4 * LW, -1);
    for (std::size_t y = stripe.r0; y < stripe.r1; ++y) {
        const std::size_t row = y * W;
        for (std::size_t i = 0; i <= W; ++i) {
            std::int32_t bp = 0, tp = 0, bq = 0, tq = 0;
            if (i > 0) {
                bp = F.bottom[row + i - 1];
                tp = F.top[row + i - 1];
            }
            if (i < W) {
                bq = F.bottom[row + i];
                tq = F.top[row + i];
            }
            if (bp == bq && tp == tq) { // level ground: no wall, open ones end
                for (int s = 0; s < 4; ++s)
                    open[std::size_t(s) * LW + i] = -1;
                continue;
            }
            Interval pieces[4];
            wallPieces(bp, tp, bq, tq, pieces);
            for (int s = 0; s < 4; ++s) {
                std::int64_t& slot = open[std::size_t(s) * LW + i];
                if (!pieces[s].valid()) {
                    slot = -1;
                    continue;
                }
                if (S.mergeWalls && slot >= 0
                    && continueWall(stripe, stripe.store->faces[std::size_t(slot)], lastStep[std::size_t(s) * LW + i],
                                    pieces[s], std::int32_t(y)))
                    continue;
                stripe.store->faces.push_back(Face{std::int32_t(i), std::int32_t(i), std::int32_t(y), std::int32_t(y + 1),
                                            pieces[s].z0, pieces[s].z1, kinds[s], {}});
                slot = std::int64_t(stripe.store->faces.size() - 1);
            }
        }
    }
}

void Mesher::generateWallsY(Stripe& stripe) const
{
    // Walls on the boundaries y = j between row j - 1 (p) and row j (q); this
    // stripe owns the boundaries of its rows' lower sides (and the top edge
    // of the grid when it holds the last row). Continued along x.
    static constexpr FaceKind kinds[4] = {WallYPos, WallYPos, WallYNeg, WallYNeg};
    const std::size_t jEnd = stripe.r1 == H ? H + 1 : stripe.r1;
    for (std::size_t j = stripe.r0; j < jEnd; ++j) {
        std::int64_t open[4] = {-1, -1, -1, -1};
        std::int32_t lastStep[4] = {-1, -1, -1, -1};
        for (std::size_t x = 0; x < W; ++x) {
            std::int32_t bp = 0, tp = 0, bq = 0, tq = 0;
            if (j > 0) {
                bp = F.bottom[(j - 1) * W + x];
                tp = F.top[(j - 1) * W + x];
            }
            if (j < H) {
                bq = F.bottom[j * W + x];
                tq = F.top[j * W + x];
            }
            if (bp == bq && tp == tq) { // level ground: no wall, open ones end
                open[0] = open[1] = open[2] = open[3] = -1;
                continue;
            }
            Interval pieces[4];
            wallPieces(bp, tp, bq, tq, pieces);
            for (int s = 0; s < 4; ++s) {
                if (!pieces[s].valid()) {
                    open[s] = -1;
                    continue;
                }
                if (S.mergeWalls && open[s] >= 0
                    && continueWall(stripe, stripe.store->faces[std::size_t(open[s])], lastStep[s], pieces[s],
                                    std::int32_t(x)))
                    continue;
                stripe.store->faces.push_back(Face{std::int32_t(x), std::int32_t(x + 1), std::int32_t(j), std::int32_t(j),
                                            pieces[s].z0, pieces[s].z1, kinds[s], {}});
                open[s] = std::int64_t(stripe.store->faces.size() - 1);
            }
        }
    }
}

bool Mesher::continueWall(Stripe& stripe, Face& f, std::int32_t& lastStep, const Interval& piece,
                          std::int32_t at) const
{
    // The wall piece at position `at` along the line continues the open wall
    // f: the same levels lengthen its last piece; overlapping ones add a
    // step to the staircase.
    const bool alongY = isXWall(f.kind);
    std::int32_t& end = alongY ? f.y1 : f.x1;
    if (!f.staircase) {
        if (f.z0 == piece.z0 && f.z1 == piece.z1) {
            end = at + 1;
            return true;
        }
        if (!staircases || !piece.overlaps(f.z0, f.z1))
            return false;
        const std::int32_t first = std::int32_t(stripe.store->steps.size());
        stripe.store->steps.push_back(WallStep{end, f.z0, f.z1, first + 1});
        stripe.store->steps.push_back(WallStep{at + 1, piece.z0, piece.z1, -1});
        f.staircase = true;
        f.z0 = first;
        f.z1 = 2;
        lastStep = first + 1;
        end = at + 1;
        return true;
    }
    WallStep& last = stripe.store->steps[std::size_t(lastStep)];
    if (last.z0 == piece.z0 && last.z1 == piece.z1) {
        last.end = at + 1;
        end = at + 1;
        return true;
    }
    if (!piece.overlaps(last.z0, last.z1))
        return false;
    const std::int32_t added = std::int32_t(stripe.store->steps.size());
    stripe.store->steps.push_back(WallStep{at + 1, piece.z0, piece.z1, -1});
    stripe.store->steps[std::size_t(lastStep)].next = added;
    lastStep = added;
    ++f.z1;
    end = at + 1;
    return true;
}

void Mesher::splitDoubledEdge(std::uint8_t bit, std::uint8_t forwardOwner, std::uint8_t occFrom, std::uint8_t occTo,
                              std::uint32_t from, std::uint32_t to, std::vector<std::uint32_t>& ring,
                              Stripe& stripe) const
{
    // The edge from -> to runs along axis `bit`; forwardOwner is the face's
    // voxel next to it in from's block. The pieces only touch along the edge
    // when the four voxels around it hold that voxel and the one diagonally
    // across; the edge is doubled when both ends join the two.
    const bool forward = (forwardOwner & bit) != 0;
    const std::uint8_t around = occFrom & sideVoxels(bit, forward);
    const std::uint8_t others = std::uint8_t(7 & ~bit);
    const std::uint8_t across = std::uint8_t(forwardOwner ^ others);
    if (around != std::uint8_t((1u << forwardOwner) | (1u << across)))
        return;
    if (table.label[occFrom][forwardOwner] != table.label[occFrom][across]
        || table.label[occTo][forwardOwner ^ bit] != table.label[occTo][across ^ bit])
        return;
    stripe.splits.push_back(EdgeSplit{std::min(from, to), std::max(from, to), std::uint8_t(forwardOwner & others), bit});
    ring.push_back(kSplitFlag | std::uint32_t(stripe.splits.size() - 1));
}

void Mesher::appendEdgeInterior(const Corner& a, const Corner& b, std::uint8_t occA, std::uint8_t occB,
                                std::uint32_t vertexA, std::uint32_t vertexB, std::vector<std::uint32_t>& ring,
                                Stripe& stripe, std::vector<Corner>* where) const
{
    // Every vertex of the same surface sheet that lies inside the edge a -> b
    // becomes a vertex of this face too, so neighbouring faces share the
    // split of their common edges (no T-junctions). Each piece of the edge
    // between two of them is checked for doubling; b itself is pushed by
    // the caller.
    std::uint8_t occPrevious = occA;
    std::uint32_t previous = vertexA;
    // Where asked, the lattice point of every entry pushed (a split's middle
    // vertex marked by owner 0xFF).
    auto split = [&](std::uint8_t bit, std::uint8_t forwardOwner, std::uint8_t occFrom, std::uint8_t occTo,
                     std::uint32_t from, std::uint32_t to) {
        const std::size_t before = ring.size();
        splitIfDoubled(bit, forwardOwner, occFrom, occTo, from, to, ring, stripe);
        if (where && ring.size() != before)
            where->push_back(Corner{0, 0, 0, 0xFF});
    };
    if (a.i != b.i || a.j != b.j) {
        const bool alongX = a.i != b.i;
        const std::int32_t length = alongX ? std::abs(b.i - a.i) : std::abs(b.j - a.j);
        const std::int32_t step = alongX ? (b.i > a.i ? 1 : -1) : (b.j > a.j ? 1 : -1);
        const std::uint8_t bit = alongX ? 1 : 2;
        const std::uint8_t owner = std::uint8_t(step > 0 ? (a.owner | bit) : (a.owner & ~bit));
        const std::uint32_t levelKey = std::uint32_t(a.k) << 3;
        for (std::int32_t t = 1; t < length; ++t) {
            const std::int32_t i = alongX ? a.i + t * step : a.i;
            const std::int32_t j = alongX ? a.j : a.j + t * step;
            const std::size_t p = latticeIndex(i, j);
            const std::uint32_t* begin = keysAt(stripe, p);
            const std::uint32_t* end = begin + keyCount(stripe, p);
            const std::uint32_t* it = std::lower_bound(begin, end, levelKey);
            if (it == end || (*it >> 3) != std::uint32_t(a.k))
                continue;
            const std::uint8_t occ = occupancy(i, j, a.k);
            const std::uint32_t key = levelKey | table.label[occ][owner];
            for (; it != end && (*it >> 3) == std::uint32_t(a.k); ++it) {
                if (*it == key) {
                    const std::uint32_t vertex = firstVertexAt(stripe, p) + std::uint32_t(it - begin);
                    split(bit, owner, occPrevious, occ, previous, vertex);
                    ring.push_back(vertex);
                    if (where)
                        where->push_back(Corner{i, j, a.k, 0});
                    previous = vertex;
                    occPrevious = occ;
                    break;
                }
            }
        }
        split(bit, owner, occPrevious, occB, previous, vertexB);
        return;
    }
    // Vertical edge at one lattice point.
    const std::size_t p = latticeIndex(a.i, a.j);
    const std::uint32_t* begin = keysAt(stripe, p);
    const std::uint32_t count = keyCount(stripe, p);
    const std::uint32_t first = firstVertexAt(stripe, p);
    const bool up = b.k > a.k;
    const std::uint8_t owner = std::uint8_t(up ? (a.owner | 4) : (a.owner & ~4));
    const std::int32_t lo = std::min(a.k, b.k);
    const std::int32_t hi = std::max(a.k, b.k);
    auto consider = [&](std::uint32_t e) {
        const std::int32_t k = std::int32_t(begin[e] >> 3);
        if (k <= lo || k >= hi)
            return;
        const std::uint8_t occ = occupancy(a.i, a.j, k);
        const std::uint32_t key = (std::uint32_t(k) << 3) | table.label[occ][owner];
        if (begin[e] == key) {
            const std::uint32_t vertex = first + e;
            split(4, owner, occPrevious, occ, previous, vertex);
            ring.push_back(vertex);
            if (where)
                where->push_back(Corner{a.i, a.j, k, 0});
            previous = vertex;
            occPrevious = occ;
        }
    };
    if (up) {
        for (std::uint32_t e = 0; e < count; ++e)
            consider(e);
    } else {
        for (std::uint32_t e = count; e-- > 0;)
            consider(e);
    }
    split(4, owner, occPrevious, occB, previous, vertexB);
}

void Mesher::triangulate(Stripe& stripe) const
{
    std::vector<std::uint32_t> ring;
    ring.reserve(64);
    std::vector<std::uint32_t>& out = stripe.indices;
    // A closed surface has about twice as many triangles as vertices, and
    // every face two at least: room for the larger at once instead of
    // growing by doubling (which also held twice the indices for a while).
    const std::size_t vertices = verticesBefore(stripe, stripe.r1 + 1);
    out.reserve(std::max(stripe.store->faces.size() * 2, vertices * 2 + vertices / 8) * 3);
    for (const Face& face : stripe.store->faces) {
        if (face.staircase || face.polygon) {
            if (!triangulateRingFace(face, stripe, ring))
                stripe.fault = Stripe::Fault::Untriangulated;
            continue;
        }
        Corner c[4];
        faceCorners(face, c);
        ring.clear();
        std::uint32_t cornerVertex[4];
        for (int e = 0; e < 4; ++e) {
            const std::size_t p = latticeIndex(c[e].i, c[e].j);
            const std::uint32_t key = (std::uint32_t(c[e].k) << 3) | table.label[face.occupancy[e]][c[e].owner];
            cornerVertex[e] = firstVertexAt(stripe, p) + std::uint32_t(findEntry(stripe, p, key));
        }
        std::size_t cornerAt[4];
        for (int e = 0; e < 4; ++e) {
            const int next = (e + 1) % 4;
            cornerAt[e] = ring.size();
            ring.push_back(cornerVertex[e]);
            appendEdgeInterior(c[e], c[next], face.occupancy[e], face.occupancy[next], cornerVertex[e],
                               cornerVertex[next], ring, stripe);
        }
        // Zip the two boundary chains corner 0 -> corner 2 (through corner 1)
        // and corner 0 -> corner 2 (through corner 3). No triangle takes
        // three points of one side, so none is degenerate.
        const std::size_t n = ring.size();
        const std::size_t c2 = cornerAt[2];
        auto addTriangle = [&out, &ring](std::size_t u, std::size_t v, std::size_t w) {
            out.push_back(ring[u]);
            out.push_back(ring[v]);
            out.push_back(ring[w]);
        };
        addTriangle(n - 1, 0, 1);
        std::size_t a = 1;
        std::size_t b = n - 1;
        while (a + 1 < c2 || b > c2 + 1) {
            bool advanceA;
            if (a + 1 >= c2)
                advanceA = false;
            else if (b <= c2 + 1)
                advanceA = true;
            else
                advanceA = double(a + 1) * double(n - c2) <= double(n - b + 1) * double(c2);
            if (advanceA) {
                addTriangle(a, a + 1, b);
                ++a;
            } else {
                addTriangle(a, b - 1, b);
                --b;
            }
        }
        addTriangle(a, c2, b);
    }
}

bool Mesher::triangulateRingFace(const Face& face, Stripe& stripe, std::vector<std::uint32_t>& ring) const
{
    thread_local std::vector<Corner> corners;
    thread_local std::vector<std::uint8_t> occupancies;
    thread_local std::vector<std::uint32_t> cornerVertex;
    thread_local std::vector<Corner> where;
    thread_local std::vector<PlanePoint> points;
    thread_local std::vector<RealPoint> real;
    thread_local std::vector<std::uint32_t> triangles;
    thread_local TriangulationScratch scratch;
    ringCorners(face, stripe, corners);
    const std::size_t count = corners.size();
    occupancies.resize(count);
    cornerVertex.resize(count);
    for (std::size_t e = 0; e < count; ++e) {
        const Corner& c = corners[e];
        occupancies[e] = occupancy(c.i, c.j, c.k);
        const std::size_t p = latticeIndex(c.i, c.j);
        const std::uint32_t key = (std::uint32_t(c.k) << 3) | table.label[occupancies[e]][c.owner];
        cornerVertex[e] = firstVertexAt(stripe, p) + std::uint32_t(findEntry(stripe, p, key));
    }
    ring.clear();
    where.clear();
    for (std::size_t e = 0; e < count; ++e) {
        const std::size_t next = (e + 1) % count;
        ring.push_back(cornerVertex[e]);
        where.push_back(corners[e]);
        appendEdgeInterior(corners[e], corners[next], occupancies[e], occupancies[next], cornerVertex[e],
                           cornerVertex[next], ring, stripe, &where);
    }
    // In the face's plane, turned so that the ring runs counter-clockwise
    // and every line u = const meets the face in one interval: for a wall
    // (position along the line, height), for a top (y, -x), for a bottom
    // (y, x). The sweep works on lattice steps (exact, half steps for a
    // split's middle vertex); its triangles must then also hold at the
    // vertices' own positions, where cells and layers need not be evenly
    // spaced and touching pieces' vertices are moved apart.
    const bool flat = face.kind == Top || face.kind == Bottom;
    const bool alongY = flat || isXWall(face.kind);
    const bool ccw = flat ? face.kind == Bottom : counterClockwiseInLine(face.kind);
    const std::size_t n = ring.size();
    points.resize(n);
    real.resize(n);
    for (std::size_t r = 0; r < n; ++r) {
        if (where[r].owner == 0xFF)
            continue;
        const float* v = stripe.positions + std::size_t(ring[r] - stripe.firstVertex) * Mesh::kVertexStride;
        if (flat) {
            points[r] = PlanePoint{2 * std::int64_t(where[r].j), (ccw ? 2 : -2) * std::int64_t(where[r].i)};
            real[r] = RealPoint{double(v[1]), (ccw ? 1.0 : -1.0) * double(v[0])};
            continue;
        }
        points[r] = PlanePoint{2 * std::int64_t(alongY ? where[r].j : where[r].i),
                               (ccw ? 2 : -2) * std::int64_t(where[r].k)};
        real[r] = RealPoint{double(alongY ? v[1] : v[0]), (ccw ? 1.0 : -1.0) * double(v[2])};
    }
    for (std::size_t r = 0; r < n; ++r) {
        if (where[r].owner != 0xFF)
            continue;
        // A split's middle vertex: halfway between its neighbours on the edge.
        const std::size_t before = (r + n - 1) % n, after = (r + 1) % n;
        points[r] = PlanePoint{(points[before].u + points[after].u) / 2, (points[before].v + points[after].v) / 2};
        real[r] = RealPoint{0.5 * (real[before].u + real[after].u), 0.5 * (real[before].v + real[after].v)};
    }
    triangles.clear();
    const bool swept = triangulateMonotonePolygon(points, triangles, scratch);
    if (!swept || !trianglesAreSound(real, triangles, 0, kMinTriangleHeight)) {
        thread_local std::vector<std::uint32_t> sweep;
        sweep.swap(triangles);
        triangles.clear();
        if (!triangulateByEars(real, triangles, scratch, kMinTriangleHeight)) {
            // No triangulation is sound at the written positions (pieces
            // almost flat there): the lattice's one still closes the surface.
            if (swept) {
                triangles.swap(sweep);
            } else {
                for (std::size_t r = 0; r < n; ++r)
                    real[r] = RealPoint{double(points[r].u), double(points[r].v)};
                if (!triangulateByEars(real, triangles, scratch, 0.0))
                    return false;
            }
        }
    }
    for (const std::uint32_t r : triangles)
        stripe.indices.push_back(ring[r]);
    return true;
}

void Mesher::placeSplitVertex(const EdgeSplit& split, const float* vertices, std::uint32_t firstVertex, float* v) const
{
    const float* a = vertices + std::size_t(split.a - firstVertex) * Mesh::kVertexStride;
    const float* b = vertices + std::size_t(split.b - firstVertex) * Mesh::kVertexStride;
    for (int c = 0; c < 3; ++c)
        v[c] = float(0.5 * (double(a[c]) + double(b[c])));
    // The two sides' middle vertices part like the vertices of touching
    // pieces do: each moves towards its own side across the edge.
    if (split.axis != 1)
        v[0] = float(double(v[0]) + insetX * ((split.side & 1) ? 1.0 : -1.0));
    if (split.axis != 2)
        v[1] = float(double(v[1]) + insetY * ((split.side & 2) ? 1.0 : -1.0));
    v[3] = 1.0f;
}

bool Mesher::resolveSplits(std::vector<Stripe>& stripes, Mesh& out, QString* error) const
{
    // Each split becomes one vertex at its edge's middle, shared by the two
    // faces of its piece (which may lie in different stripes).
    std::vector<EdgeSplit> all;
    for (const Stripe& stripe : stripes)
        all.insert(all.end(), stripe.splits.begin(), stripe.splits.end());
    if (all.empty())
        return true;
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    const std::size_t first = out.getVertexCount();
    if (first + all.size() >= kSplitFlag) {
        if (error)
            *error = QStringLiteral("The band has too many vertices for 32-bit indices.");
        return false;
    }
    out.vertices.resize((first + all.size()) * Mesh::kVertexStride);
    for (std::size_t n = 0; n < all.size(); ++n)
        placeSplitVertex(all[n], out.vertices.data(), 0, out.vertices.data() + (first + n) * Mesh::kVertexStride);
    for (Stripe& stripe : stripes) {
        if (stripe.splits.empty())
            continue;
        for (std::uint32_t& index : stripe.indices) {
            if (index < kSplitFlag)
                continue;
            const EdgeSplit& split = stripe.splits[index & ~kSplitFlag];
            index = std::uint32_t(first + std::size_t(std::lower_bound(all.begin(), all.end(), split) - all.begin()));
        }
        stripe.splits = {};
    }
    return true;
}

bool Mesher::handOver(std::size_t s, Stripe& stripe) const
{
    std::vector<float> splitVertices(stripe.splits.size() * Mesh::kVertexStride);
    for (std::size_t n = 0; n < stripe.splits.size(); ++n)
        placeSplitVertex(stripe.splits[n], stripe.positions, stripe.firstVertex,
                         splitVertices.data() + n * Mesh::kVertexStride);
    StripeTriangles triangles;
    triangles.indices = stripe.indices.data();
    triangles.indexCount = stripe.indices.size();
    triangles.vertices = stripe.positions;
    triangles.firstVertex = stripe.firstVertex;
    triangles.splitVertices = splitVertices.data();
    return S.sink->take(s, triangles);
}

void Mesher::collectFaces(Stripe& stripe) const
{
    generateFaces(stripe);
    stripe.firstPoint = stripe.r0 * LW;
    WorkArray<std::uint32_t>& counts = stripe.points->vertexBase;
    counts.assign((stripe.r1 - stripe.r0 + 1) * LW + 1, 0u);
    // The rows shared with a neighbour: the first and the last, where they
    // are not the band's edge.
    const std::int32_t lowRow = stripe.r0 > 0 ? std::int32_t(stripe.r0) : -1;
    const std::int32_t highRow = stripe.r1 < H ? std::int32_t(stripe.r1) : -1;
    auto count = [&](const Corner& corner, std::uint8_t occ) {
        counts[latticeIndex(corner.i, corner.j) - stripe.firstPoint] += table.rootCount[occ];
        if (corner.j != lowRow && corner.j != highRow)
            return;
        auto& shared = stripe.rowKeys[corner.j == highRow ? 1 : 0];
        const std::uint8_t roots = table.roots[occ];
        for (std::uint32_t v = 0; v < 8; ++v)
            if (roots & (1u << v))
                shared.emplace_back(std::uint32_t(corner.i), (std::uint32_t(corner.k) << 3) | v);
    };
    forEachCorner(stripe, true, count);
}

bool Mesher::numberVertices(std::vector<Stripe>& stripes, std::size_t s) const
{
    Stripe& stripe = stripes[s];
    Stripe::Points& points = *stripe.points;
    const std::size_t lastRow = (stripe.r1 - stripe.r0) * LW; // the last row's first point
    const std::size_t n = lastRow + LW;
    WorkArray<std::uint32_t>& offsets = points.vertexBase;
    // The keys the neighbours' faces register on the rows shared with them.
    static const std::vector<std::pair<std::uint32_t, std::uint32_t>> none;
    const auto& below = s > 0 ? stripes[s - 1].rowKeys[1] : none;
    const auto& above = s + 1 < stripes.size() ? stripes[s + 1].rowKeys[0] : none;
    for (const auto& [i, key] : below)
        ++offsets[i];
    for (const auto& [i, key] : above)
        ++offsets[lastRow + i];

    // Each point's count becomes its first entry, then its fill cursor:
    // once every key is entered it has moved to the end of the point's keys.
    std::uint64_t total = 0;
    for (std::size_t p = 0; p < n; ++p) {
        const std::uint32_t count = offsets[p];
        offsets[p] = std::uint32_t(total);
        total += count;
    }
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        stripe.fault = Stripe::Fault::TooManyFaces;
        return false;
    }
    WorkArray<std::uint32_t> entries;
    entries.resize(std::size_t(total));
    auto enter = [&](const Corner& corner, std::uint8_t occ) {
        std::uint32_t& at = offsets[latticeIndex(corner.i, corner.j) - stripe.firstPoint];
        const std::uint8_t roots = table.roots[occ];
        for (std::uint32_t v = 0; v < 8; ++v)
            if (roots & (1u << v))
                entries[at++] = (std::uint32_t(corner.k) << 3) | v;
    };
    forEachCorner(stripe, false, enter);
    for (const auto& [i, key] : below)
        entries[offsets[i]++] = key;
    for (const auto& [i, key] : above)
        entries[offsets[lastRow + i]++] = key;

    // Each point's distinct keys, sorted, packed towards the front in
    // vertex order (never past where they were); its first vertex in place
    // of the end of its keys.
    std::uint32_t vertices = 0;
    std::uint32_t from = 0;
    for (std::size_t p = 0; p < n; ++p) {
        std::uint32_t* begin = entries.data() + from;
        std::uint32_t* end = entries.data() + offsets[p];
        std::sort(begin, end);
        end = std::unique(begin, end);
        if (begin != entries.data() + vertices)
            std::copy(begin, end, entries.data() + vertices);
        from = offsets[p];
        offsets[p] = vertices;
        vertices += std::uint32_t(end - begin);
    }
    offsets[n] = vertices;
    if (vertices >= kSplitFlag) {
        stripe.fault = Stripe::Fault::TooManyVertices;
        return false;
    }
    // Exactly the distinct keys are kept: the registrations, several per
    // vertex, would otherwise stay under the triangulation's peak.
    points.keys.resize(vertices);
    std::copy(entries.data(), entries.data() + vertices, points.keys.data());
    return true;
}

void Mesher::placeVertices(const Stripe& stripe, std::size_t j0, std::size_t j1, float* positions) const
{
    for (std::size_t j = j0; j < j1; ++j) {
        const float y = float(F.ys[j]);
        for (std::size_t i = 0; i < LW; ++i) {
            const std::size_t p = j * LW + i;
            const float x = float(F.xs[i]);
            const std::uint32_t* keys = keysAt(stripe, p);
            const std::uint32_t count = keyCount(stripe, p);
            float* const first = positions + std::size_t(stripe.points->vertexBase[p - stripe.firstPoint])
                                                 * Mesh::kVertexStride;
            for (std::uint32_t e = 0; e < count;) {
                const std::uint32_t k = keys[e] >> 3;
                std::uint32_t end = e + 1;
                while (end < count && (keys[end] >> 3) == k)
                    ++end;
                // Pieces that meet here at one level (columns touching at a
                // corner or along an edge) each keep their vertex a small
                // inset towards their own side, so no two vertices share a
                // position and no edge is shared by four triangles.
                const std::uint8_t occ = end - e > 1 ? occupancy(std::int32_t(i), std::int32_t(j), std::int32_t(k)) : 0;
                for (; e < end; ++e) {
                    float* v = first + std::size_t(e) * Mesh::kVertexStride;
                    v[0] = x;
                    v[1] = y;
                    v[2] = F.zs[k];
                    v[3] = 1.0f;
                    if (occ != 0) {
                        const std::uint32_t root = keys[e] & 7;
                        v[0] = float(F.xs[i] + insetX * table.sideX[occ][root]);
                        v[1] = float(F.ys[j] + insetY * table.sideY[occ][root]);
                    }
                }
            }
        }
    }
}

bool Mesher::run(Mesh& out, QString* error)
{
    out.clear();
    if (W == 0 || H == 0)
        return true;
    if (W >= std::size_t(std::numeric_limits<std::int32_t>::max())
        || H >= std::size_t(std::numeric_limits<std::int32_t>::max())) {
        if (error)
            *error = QStringLiteral("The grid is too large to mesh.");
        return false;
    }

    const std::size_t cells = W * H;
    const bool parallel = S.parallel && cells >= 16384;
    std::size_t stripeCount = 1;
    if (parallel)
        stripeCount = std::min<std::size_t>(H, std::size_t(workerCount()) * std::size_t(std::max(1, S.stripesPerThread)));
    std::vector<Stripe> stripes(stripeCount);
    for (std::size_t s = 0; s < stripeCount; ++s) {
        stripes[s].r0 = H * s / stripeCount;
        stripes[s].r1 = H * (s + 1) / stripeCount;
    }

    std::atomic<bool> outOfMemory{false};
    auto guarded = [&outOfMemory](auto&& body) {
        return [&outOfMemory, body](std::size_t i) {
            if (outOfMemory.load(std::memory_order_relaxed))
                return;
            try {
                body(i);
            } catch (const std::bad_alloc&) {
                outOfMemory.store(true);
            }
        };
    };
    auto failed = [&]() {
        if (!outOfMemory.load())
            return false;
        if (error)
            *error = QStringLiteral("Not enough memory to mesh the band.");
        out.clear();
        return true;
    };
    // The first stripe's fault, in stripe order, as the mesh's error.
    auto faulted = [&]() {
        for (const Stripe& stripe : stripes) {
            if (stripe.fault == Stripe::Fault::None)
                continue;
            if (error) {
                switch (stripe.fault) {
                case Stripe::Fault::TooManyFaces:
                    *error = QStringLiteral("The band has too many faces to mesh.");
                    break;
                case Stripe::Fault::TooManyVertices:
                    *error = QStringLiteral("The band has too many vertices for 32-bit indices.");
                    break;
                default:
                    *error = QStringLiteral("A face of the band could not be triangulated.");
                    break;
                }
            }
            out.clear();
            return true;
        }
        return false;
    };

    try {
        TriangleSink* const sink = S.sink;
        if (sink) {
            // Each stripe goes to the sink as soon as it is made, its
            // triangles not kept, and it is made as soon as it can be: a
            // stripe's vertices need its own and its neighbours' faces only.
            // Steps are taken in stripe order, a stripe's meshing before any
            // more faces, so the first stripes reach the sink early and a
            // stripe waiting in the sink waits for stripes already under way.
            std::atomic<bool> stopped{false};
            std::atomic<std::uint64_t> handedOver{0};
            std::mutex stepMutex;
            std::condition_variable facesMade;
            std::size_t nextFaces = 0, nextMesh = 0;
            std::vector<char> hasFaces(stripeCount, 0);
            // A stripe that is not handed over tells the sink, so that no
            // later stripe waits for it, and wakes the workers waiting for faces.
            auto stop = [&] {
                stopped.store(true);
                sink->cancel();
                { const std::lock_guard<std::mutex> lock(stepMutex); }
                facesMade.notify_all();
            };
            auto canMesh = [&](std::size_t s) {
                return hasFaces[s] && (s == 0 || hasFaces[s - 1]) && (s + 1 == stripeCount || hasFaces[s + 1]);
            };
            auto meshStripe = [&](std::size_t s) {
                Stripe& stripe = stripes[s];
                if (!numberVertices(stripes, s)) {
                    stop();
                    return;
                }
                // The row shared with a neighbour is placed by both, alike.
                stripe.firstVertex = 0;
                stripe.ownPositions.resize(verticesBefore(stripe, stripe.r1 + 1) * Mesh::kVertexStride + 1);
                stripe.positions = stripe.ownPositions.data();
                placeVertices(stripe, stripe.r0, stripe.r1 + 1, stripe.ownPositions.data());
                triangulate(stripe);
                stripe.store.reset();
                stripe.points.reset();
                if (stripe.fault != Stripe::Fault::None) {
                    stop();
                    return;
                }
                handedOver += stripe.indices.size() / 3;
                if (!handOver(s, stripe))
                    stop();
                stripe.indices = std::vector<std::uint32_t>();
                stripe.splits = std::vector<EdgeSplit>();
                stripe.ownPositions = std::vector<float>();
            };
            auto step = [&](auto&& body) {
                try {
                    body();
                } catch (const std::bad_alloc&) {
                    outOfMemory.store(true);
                    stop();
                } catch (...) {
                    stop();
                    throw;
                }
            };
            sink->begin(stripeCount);
            const std::size_t workers = parallel ? std::size_t(workerCount()) : 1;
            parallelFor(workers, parallel, [&](std::size_t) {
                std::unique_lock<std::mutex> lock(stepMutex);
                while (!stopped.load()) {
                    if (nextMesh < stripeCount && canMesh(nextMesh)) {
                        const std::size_t s = nextMesh++;
                        lock.unlock();
                        step([&] { meshStripe(s); });
                        lock.lock();
                    } else if (nextFaces < stripeCount) {
                        const std::size_t s = nextFaces++;
                        lock.unlock();
                        step([&] { collectFaces(stripes[s]); });
                        lock.lock();
                        hasFaces[s] = 1;
                        facesMade.notify_all();
                    } else if (nextMesh < stripeCount) {
                        facesMade.wait(lock);
                    } else {
                        break;
                    }
                }
            });
            out.clear();
            if (failed() || faulted())
                return false;
            if (stopped.load()) {
                if (error)
                    *error = QStringLiteral("The mesh was not taken.");
                return false;
            }
            if (S.maxTriangles > 0 && handedOver.load() > S.maxTriangles) {
                if (error)
                    *error = QStringLiteral("The mesh needs %1 triangles, more than the limit of %2.")
                                 .arg(handedOver.load())
                                 .arg(S.maxTriangles);
                return false;
            }
            return true;
        }

        parallelFor(stripeCount, parallel, guarded([&](std::size_t s) { collectFaces(stripes[s]); }));
        if (failed())
            return false;
        parallelFor(stripeCount, parallel, guarded([&](std::size_t s) { numberVertices(stripes, s); }));
        if (failed() || faulted())
            return false;
        // The band's numbering: each stripe's vertices follow those of the
        // stripe before up to the row they share.
        std::uint64_t vertexCount = 0;
        for (Stripe& stripe : stripes) {
            stripe.firstVertex = std::uint32_t(vertexCount);
            vertexCount += verticesBefore(stripe, &stripe == &stripes.back() ? stripe.r1 + 1 : stripe.r1);
            if (vertexCount >= kSplitFlag) {
                if (error)
                    *error = QStringLiteral("The band has too many vertices for 32-bit indices.");
                return false;
            }
            stripe.rowKeys[0] = {};
            stripe.rowKeys[1] = {};
        }
        out.vertices.reserve((vertexCount + kAppendRoomVertices) * Mesh::kVertexStride);
        adviseHugePages(out.vertices.data(), out.vertices.capacity() * sizeof(float));
        out.vertices.assign(vertexCount * Mesh::kVertexStride, 0.0f);
        // Every stripe places its rows but the last, which the next places.
        parallelFor(stripeCount, parallel, guarded([&](std::size_t s) {
            Stripe& stripe = stripes[s];
            float* const positions = out.vertices.data() + std::size_t(stripe.firstVertex) * Mesh::kVertexStride;
            stripe.positions = positions;
            placeVertices(stripe, stripe.r0, s + 1 == stripeCount ? stripe.r1 + 1 : stripe.r1, positions);
        }));
        if (failed())
            return false;
        parallelFor(stripeCount, parallel, guarded([&](std::size_t s) {
            Stripe& stripe = stripes[s];
            triangulate(stripe);
            stripe.store.reset();
            stripe.points.reset();
            // Exact size, so gathering needs no more than the indices twice.
            if (stripeCount > 1)
                stripe.indices.shrink_to_fit();
        }));
        if (failed() || faulted())
            return false;

        if (!resolveSplits(stripes, out, error))
            return false;

        std::size_t total = 0;
        for (const Stripe& stripe : stripes)
            total += stripe.indices.size();
        if (S.maxTriangles > 0 && total / 3 > S.maxTriangles) {
            if (error)
                *error = QStringLiteral("The mesh needs %1 triangles, more than the limit of %2.")
                             .arg(total / 3)
                             .arg(S.maxTriangles);
            out.clear();
            return false;
        }
        if (stripeCount == 1) {
            out.indices = std::move(stripes[0].indices);
            out.indices.reserve(total + kAppendRoomIndices);
        } else {
            // One pass: appended stripe by stripe, each freed once copied
            // (filling a zeroed array on threads wrote every index twice).
            out.indices.reserve(total + kAppendRoomIndices);
            adviseHugePages(out.indices.data(), out.indices.capacity() * sizeof(std::uint32_t));
            for (Stripe& stripe : stripes) {
                out.indices.insert(out.indices.end(), stripe.indices.begin(), stripe.indices.end());
                stripe.indices = std::vector<std::uint32_t>();
            }
        }
    } catch (const std::bad_alloc&) {
        outOfMemory.store(true);
        failed();
        return false;
    }
    return true;
}

} // namespace

bool meshColumns(const ColumnField& field, const MesherSettings& settings, Mesh& out, QString* error)
{
    Mesher mesher(field, settings);
    return mesher.run(out, error);
}

std::size_t meshColumnsPeakBytes(std::size_t width, std::size_t height)
{
    // Bounds of the work, whatever the levels. Per cell at most one top, one
    // bottom and two wall pieces on each boundary. Per lattice point, over
    // every arrangement of the four columns around it (enumerated): at most
    // 82 vertex keys registered by face corners, 12 distinct vertices (19
    // with the middle vertices of split edges), and 36 triangles (a face's
    // triangles are its corners / 2 plus its other boundary vertices; each
    // boundary incidence takes one of the point's twelve unit faces, two for
    // a face passing through, and a split adds two triangles to each side).
    const double cells = double(width) * double(height);
    const double boundaries = double(width + 1) * double(height) + double(width) * double(height + 1);
    const double lattice = double(width + 1) * double(height + 1);
    const double faces = 2.0 * cells + 2.0 * boundaries;
    const double keys = std::min(82.0 * lattice, 16.0 * faces);
    const double latticeVertices = 12.0 * lattice;
    const double vertices = 19.0 * lattice;
    const double triangles = 36.0 * lattice;
    const double workers = double(std::max(1, workerCount()));
    const double stripes = workers * 64.0; // stripesPerThread is at most 64
    const double vertexBytes = 4.0 * Mesh::kVertexStride;

    // Triangulating: face records and keys are alive while the stripes'
    // index buffers grow by doubling and are then cut to size (three times
    // the indices at worst). A polygon top's rows and a staircase's steps
    // take no more room, and register no more corners, than the rectangles
    // and wall pieces they stand for. The pieces of memory face records come
    // from may hold half as much again unused; that is well inside what the
    // vertices and triangles, not yet made when all faces live, add here.
    const double meshing = faces * 32.0 + stripes * 1024.0 // face records in deque blocks
                           + keys * 4.0 + lattice * 12.0   // keys, offsets, counts, vertex bases
                           + latticeVertices * vertexBytes + triangles * 12.0 * 3.0;
    // Split vertices appended (the vertex array may move) beside the exact
    // stripe buffers; two requests a split vertex, listed per stripe and once more.
    const double splitting = (latticeVertices + vertices) * vertexBytes + triangles * 12.0
                             + (vertices - latticeVertices) * 2.0 * (24.0 + 24.0);
    // The result's index array filled from the stripe buffers.
    const double gathering = vertices * vertexBytes + triangles * 12.0 * 2.0;
    double bytes = std::max({meshing, splitting, gathering});
    bytes += workers * double(width + 1) * 64.0; // scratch rows of open faces while faces are made
    bytes += 1 << 20; // fixed overhead, room left for a border frame included
    return std::size_t(bytes);
}

} // namespace libTessel::detail
