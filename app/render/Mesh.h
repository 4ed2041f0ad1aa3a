#pragma once

#include <QtGlobal>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

// A grid point as (column, row); sets of them are ordered by column, then row.
using GridPoint = std::pair<quint32, quint32>;
using GridPointSet = std::set<GridPoint>;
using LevelRows = std::vector<std::vector<int>>;

// Printed layer of a surface height: 0 at or below the floor, 1 up to the
// first layer's height, then the nearest layer above it. A first layer of 0
// or less is one layer high.
inline int layerLevelOf(float z, float layerHeight, float firstLayerHeight)
{
    const float b = firstLayerHeight <= 0.0f ? layerHeight : firstLayerHeight;
    if (z <= 0.0f)
        return 0;
    if (z <= b)
        return 1;
    return int(std::floor((z - b) / layerHeight + 0.5f)) + 1;
}

// Assigns vertex indices to (row, column, level) positions and collects a
// triangle list. The coordinates themselves live in the model's shared vertex
// array, at the index handed out here.
class Mesh
{
public:
    static constexpr quint32 kNoVertex = 0xFFFFFFFFu;

    Mesh() = default;
    virtual ~Mesh() = default;

    virtual void setGrid(float step, int rows, int columns);
    virtual void setLevelStep(float step);
    virtual quint32 addPoint(int row, int column, float z);
    // addPoint without appending to the triangle list; created tells whether
    // the point got a new vertex. kNoVertex when the slot is outside.
    quint32 findOrAddPoint(int row, int column, float z, bool* created = nullptr);
    virtual quint32 addPointAt(float x, float y, double z);
    virtual quint32 appendIndex(quint32 index);
    virtual void clear();

    const std::vector<quint32>& indexList() const { return indices; }
    void reserveIndices(size_t n) { indices.reserve(n); }
    void clearIndices() { indices.clear(); }
    // Takes a whole triangle list at once, in place of the one held.
    void setIndexList(std::vector<quint32>&& list) { indices = std::move(list); }
    quint32 indexCount() const { return quint32(indices.size()); }
    // Number of vertices handed out since firstIndex.
    quint32 vertexCount() const { return counter - firstIndex; }

    quint32 counter = 0;
    quint32 firstIndex = 0;

protected:
    // Slot list of one level key, creating it when missing.
    std::vector<quint32>& levelSlots(int key);
    const std::vector<quint32>* findLevel(int key) const;

    std::map<int, std::vector<quint32>> levels;
    std::vector<quint32> indices;
    float pointsPerMm = 0.2f;
    float levelsPerMm = 25.0f;
    quint32 columns = 4096;
    quint32 rows = 4096;
};

// The top surface: one vertex per grid point, all under level key 0, with the
// address of each point's z component in the vertex array.
class MeshGrid : public Mesh
{
public:
    void init(int rows, int columns, float step);
    int addGridPoint(int row, int column, float* z);
    int lookupIndex(int row, int column, int levelKey = 0) const;
    // Writes z through the point's pointer and keeps maxZ.
    bool setHeight(int row, int column, float z);
    // The same without touching maxZ: safe from several threads writing
    // disjoint rows (the caller combines and stores the maximum).
    bool writeHeight(int row, int column, float z)
    {
        float* p = zPointer(row, column);
        if (!p)
            return false;
        *p = z;
        return true;
    }
    // The point's z, or 0 when it has no vertex.
    float heightAt(int row, int column) const
    {
        const float* p = zPointer(row, column);
        return p ? *p : 0.0f;
    }
    float* zPointer(int row, int column) const
    {
        if (row < 0 || column < 0 || row >= gridRows || column >= gridColumns)
            return nullptr;
        return heightPointers[size_t(row) * size_t(gridColumns) + size_t(column)];
    }
    // Builds every cell of a freshly initialised grid at once, exactly as
    // walking the cells row by row with addGridPoint would: two triangles a
    // cell, the diagonal alternating like a checkerboard, each corner numbered
    // when a cell first uses it. Vertices (four floats each, in vertexArray
    // at their index) get x = xs[column] - ox, y = ys[row] - oy, z = z - oz,
    // w = 0. Rows are built on the global thread pool. triangleList may
    // bring the triangle list's storage already made (its contents are
    // overwritten).
    void buildCells(float* vertexArray, const std::vector<float>& xs, const std::vector<float>& ys, float z,
                    float ox, float oy, float oz, std::vector<quint32>&& triangleList = {});
    GridPointSet selectBand(float centre, float width);
    LevelRows levelGrid(float layerHeight, float firstLayerHeight) const;
    // The same levels in one row-major array (gridColumns x gridRows).
    std::vector<int> levelGridRowMajor(float layerHeight, float firstLayerHeight) const;
    void clear() override;

    float stepPointsPerMm() const { return pointsPerMm; }
    int gridRows = 0;
    int gridColumns = 0;
    float maxZ = 0.0f;

private:
    // The level of every point of one row, into out[0..gridColumns).
    void writeLevelRow(int row, float layerHeight, float firstLayerHeight, int* out) const;
    // fn(row) for every row, on the global pool for large grids.
    void forEachLevelRow(const std::function<void(int)>& fn) const;

    // One z address per grid point (row-major); a point only ever gets one.
    std::vector<float*> heightPointers;
};
