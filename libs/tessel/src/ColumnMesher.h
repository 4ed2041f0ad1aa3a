#pragma once

#include "tessel/Mesh.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <type_traits>
#include <memory>
#include <vector>

namespace libTessel::detail {

// Memory for work arrays. Large blocks start on a 2 MiB boundary and ask
// the kernel for huge pages, so their first touch costs one fault per 2 MiB
// instead of one per 4 KiB page. While work memory is reused (see
// beginWorkMemoryReuse), large blocks given back are kept for the next
// request of about their size: a large band's arrays would otherwise be
// fresh, faulted and cleared by the kernel for every band, which was much of
// a band's time.
struct WorkBlock
{
    void* raw = nullptr;   // what operator new gave
    void* start = nullptr; // the usable, aligned start
    std::size_t bytes = 0; // usable bytes
};
WorkBlock allocateWorkMemory(std::size_t bytes);
void freeWorkMemory(const WorkBlock& block) noexcept;
void freeWorkMemoryNow(const WorkBlock& block) noexcept; // never kept for reuse
// Asks for huge pages in the untouched block [data, data + bytes) (a large
// result array just reserved), for the same cheaper first touch.
void adviseHugePages(void* data, std::size_t bytes) noexcept;
void beginWorkMemoryReuse();
void endWorkMemoryReuse() noexcept;

// A fixed-size array whose elements start uninitialised, for work arrays
// that are filled completely on worker threads: their pages are first
// touched there instead of being zeroed on one thread beforehand.
template <typename T>
class WorkArray
{
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);

public:
    WorkArray() = default;
    WorkArray(const WorkArray&) = delete;
    WorkArray& operator=(const WorkArray&) = delete;
    ~WorkArray() { release(); }

    void resize(std::size_t count)
    {
        release();
        if (count == 0)
            return;
        if (count > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_alloc();
        m_block = allocateWorkMemory(count * sizeof(T));
        m_data = static_cast<T*>(m_block.start);
        m_size = count;
    }
    void assign(std::size_t count, const T& value)
    {
        resize(count);
        std::fill(m_data, m_data + count, value);
    }
    // Gives the memory back to the system even while work memory is reused:
    // for an array whose size the next mesh is unlikely to ask for again.
    void releaseToSystem()
    {
        freeWorkMemoryNow(m_block);
        m_block = WorkBlock();
        m_data = nullptr;
        m_size = 0;
    }
    void release()
    {
        freeWorkMemory(m_block);
        m_block = WorkBlock();
        m_data = nullptr;
        m_size = 0;
    }
    void swap(WorkArray& other) noexcept
    {
        std::swap(m_block, other.m_block);
        std::swap(m_data, other.m_data);
        std::swap(m_size, other.m_size);
    }
    std::size_t size() const { return m_size; }
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    T& operator[](std::size_t i) { return m_data[i]; }
    const T& operator[](std::size_t i) const { return m_data[i]; }

private:
    WorkBlock m_block;
    T* m_data = nullptr;
    std::size_t m_size = 0;
};

// A grid of cells, each a column of whole levels [bottom, top) (empty when
// top <= bottom), with the cell boundaries' coordinates and each level's z.
struct ColumnField
{
    std::size_t width = 0;        // cells along x
    std::size_t height = 0;       // cells along y
    WorkArray<std::int32_t> bottom;  // width x height, row-major
    WorkArray<std::int32_t> top;
    std::vector<double> xs;       // width + 1 boundaries
    std::vector<double> ys;       // height + 1 boundaries
    std::vector<float> zs;        // z of level 0 .. max top level
};

// Triangles of one stripe of rows as the mesher finishes them: three
// entries of `indices` a triangle, each naming the vertex index of the mesh,
// whose position is at (index - firstVertex) in `vertices`, or, with
// kSplitFlag set, the vertex (index & ~kSplitFlag) of `splitVertices`; both
// hold Mesh::kVertexStride floats a vertex.
// Ring and index entries at or above kSplitFlag name an edge split of the
// stripe, not a vertex.
constexpr std::uint32_t kSplitFlag = 0x80000000u;
struct StripeTriangles
{
    const std::uint32_t* indices = nullptr;
    std::size_t indexCount = 0;
    const float* vertices = nullptr;
    std::uint32_t firstVertex = 0;
    const float* splitVertices = nullptr;
};

// Takes a mesh stripe by stripe instead of one gathered Mesh, so that the
// stripes finished first can be used (written) while the others are still
// triangulated. The stripes together are exactly the triangles, in the
// order, that the gathered mesh would hold.
class TriangleSink
{
public:
    virtual ~TriangleSink() = default;
    // Before the first stripe: how many stripes follow, numbered from 0.
    virtual void begin(std::size_t stripes) = 0;
    // Stripe s, once; called on worker threads in any order, the data valid
    // during the call only. False stops the mesh (the sink keeps why).
    virtual bool take(std::size_t stripe, const StripeTriangles& triangles) = 0;
    // A stripe will not be handed over (the mesh failed): stripes waiting
    // for it must not wait any longer. Called on any thread, more than once.
    virtual void cancel() = 0;
};

struct MesherSettings
{
    bool mergeFlat = true;
    bool mergeWalls = true;
    // Walls whose levels change along their line, each piece overlapping the
    // one before, are joined into one staircase face.
    bool staircaseWalls = true;
    // Coplanar runs of cells of neighbouring rows that share an edge are
    // joined into one polygon face (with mergeFlat), not only runs that
    // span the same columns.
    bool joinFlatAreas = true;
    bool parallel = true;
    int stripesPerThread = 4;
    std::uint64_t maxTriangles = 0;
    // With a sink, the triangles go there and the result Mesh stays empty.
    TriangleSink* sink = nullptr;
};

// How far, as a fraction of the narrowest cell of an axis, the vertices of
// pieces that touch only along an edge or at a corner move apart.
constexpr double kContactInsetFraction = 1.0 / 64.0;

// Meshes the union of the columns as a closed, outward-facing surface:
// every edge is shared by exactly two triangles in opposite directions and
// every vertex on a face's edge is a vertex of that face's triangles, also
// when vertices are told apart only by their positions (as in STL).
// Columns that touch only along an edge or a corner are kept apart: their
// vertices there are separate and each moves horizontally towards its own
// piece by kContactInsetFraction of the narrowest cell (a narrow cut between
// the pieces; nothing else moves). Where such an edge's ends are joined
// through other columns, each side of it gets a middle vertex of its own,
// moved apart the same way, so no edge carries more than two triangles.
// With settings.sink, false also when the sink stopped the mesh.
bool meshColumns(const ColumnField& field, const MesherSettings& settings, Mesh& out, QString* error);

// Upper bound of the bytes meshColumns allocates for a field of the size
// (the field itself not included).
std::size_t meshColumnsPeakBytes(std::size_t width, std::size_t height);

} // namespace libTessel::detail
