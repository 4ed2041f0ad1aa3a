/*
 * Hands out vertex indices for grid positions and gathers the triangle lists that use them, while
 * the coordinates stay in a vertex array held elsewhere. Each level key has a slot list of rows x
 * columns entries, and a position whose slot is filled gets the same index back, so neighbouring
 * triangles share vertices. A top surface goes through init, then buildCells or addGridPoint, and
 * from then on its heights are read and written through stored addresses into the vertex array.
 * Those addresses hold only while that array stays where it is, so the grid is cleared before the
 * array is resized.
 */
#include "render/Mesh.h"

#include <addin_base/PoolThreadLoan.h>
#include "render/HeightPasses.h"

#include <QDebug>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cmath>
#include <numeric>

// Existing points are dropped only when the step changes. A caller that changes just the row or
// column count calls clear() first, as generateMesh does, because slot lists already made keep
// their old length.
void Mesh::setGrid(float step, int r, int c)
{
    rows = quint32(std::max(r, 0));
    columns = quint32(std::max(c, 0));
    if (step > 0.0f && 1.0f / step != pointsPerMm) {
        clear();
        pointsPerMm = 1.0f / step;
    }
}

void Mesh::setLevelStep(float step)
{
    // Level keys are computed from levelsPerMm, so points filed under the old scale could not be
    // found again and are dropped. A step of 0 or less is ignored.
    if (step > 0.0f && 1.0f / step != levelsPerMm) {
        clear();
        levelsPerMm = 1.0f / step;
    }
}

std::vector<quint32>& Mesh::levelSlots(int key)
{
    // The first use of a key allocates a full rows x columns list of kNoVertex. The returned
    // reference survives the creation of other levels, since a std::map does not move its
    // elements.
    auto it = levels.find(key);
    if (it == levels.end())
        it = levels.emplace(key, std::vector<quint32>(size_t(columns) * size_t(rows), kNoVertex)).first;
    return it->second;
}

const std::vector<quint32>* Mesh::findLevel(int key) const
{
    auto it = levels.find(key);
    return it == levels.end() ? nullptr : &it->second;
}

quint32 Mesh::findOrAddPoint(int row, int column, float z, bool* created)
{
    if (created)
        *created = false;
    // With the default 25 levels per mm, z = 0.1 gives 2.5 and so key 2: heights within the same
    // 0.04 mm share a vertex at one grid position.
    int key = int(std::floor(z * levelsPerMm));
    if (row < 0 || column < 0) {
        // Slots cannot be negative, so points left of or below the origin are mirrored into
        // separate, negative keys. Row -1, column 3 with key 2 becomes key -3, row 1, column 3.
        key = -key - (row < 0 ? 1 : 0) - (column < 0 ? 1 : 0);
        row = std::abs(row);
        column = std::abs(column);
    }
    const quint64 slot = quint64(column) + quint64(row) * quint64(columns);
    const quint64 slotCount = quint64(columns) * quint64(rows);
    if (const std::vector<quint32>* existing = findLevel(key)) {
        if (slot < slotCount && (*existing)[slot] != kNoVertex)
            return (*existing)[slot];
    }
    std::vector<quint32>& slotList = levelSlots(key);
    if (slot >= slotCount) {
        qWarning() << "Unable to add point " << row << ", " << column << ", " << z;
        return kNoVertex;
    }
    // The slot remembers the index before the counter moves on, so the next request for this
    // position returns it with created left false. The caller writes the coordinates when created
    // is true.
    slotList[slot] = counter;
    if (created)
        *created = true;
    return counter++;
}

quint32 Mesh::addPoint(int row, int column, float z)
{
    // A refused point leaves the triangle list unchanged and returns 0 instead of kNoVertex.
    const quint32 index = findOrAddPoint(row, column, z);
    if (index == kNoVertex)
        return 0;
    indices.push_back(index);
    return index;
}

quint32 Mesh::addPointAt(float x, float y, double z)
{
    // y selects the row and x the column, each rounded to the nearest grid line. At 0.2 points per
    // mm, x = 12 gives 2.4 and column 2, y = 13 gives 2.6 and row 3.
    return addPoint(int(std::lround(y * pointsPerMm)), int(std::lround(x * pointsPerMm)), float(z));
}

quint32 Mesh::appendIndex(quint32 index)
{
    indices.push_back(index);
    return index;
}

void Mesh::clear()
{
    // Grid dimensions and both scales survive, so points can be added again straight away,
    // numbered from 0.
    levels.clear();
    indices.clear();
    indices.shrink_to_fit();
    counter = 0;
    firstIndex = 0;
}

// The vertex counter is left alone when the grid was already empty, so a caller whose vertices
// start further on sets counter and firstIndex after this call. A step of 0 or less keeps the
// previous scale.
void MeshGrid::init(int r, int c, float step)
{
    if (!heightPointers.empty())
        clear();
    gridRows = std::max(r, 0);
    gridColumns = std::max(c, 0);
    rows = quint32(gridRows);
    columns = quint32(gridColumns);
    if (step > 0.0f)
        pointsPerMm = 1.0f / step;
    heightPointers.assign(size_t(gridRows) * size_t(gridColumns), nullptr);
}

int MeshGrid::addGridPoint(int row, int column, float* z)
{
    if (row < 0 || column < 0)
        return -1;
    const quint64 slot = quint64(column) + quint64(row) * quint64(columns);
    if (slot >= quint64(columns) * quint64(rows))
        return -1;
    std::vector<quint32>& slotList = levelSlots(0);
    // A repeated point returns its index without being appended to the triangle list again, and
    // the address stored the first time stays in force.
    if (slotList[slot] != kNoVertex)
        return int(slotList[slot]);
    maxZ = std::max(maxZ, *z);
    if (row < gridRows && column < gridColumns)
        heightPointers[size_t(row) * size_t(gridColumns) + size_t(column)] = z;
    slotList[slot] = counter;
    indices.push_back(counter);
    return int(counter++);
}

namespace {

// The vertex index the cell walk gives point (row, column), counted from the
// grid's first vertex: cell row 0 numbers rows 0 and 1 two points a column
// (columns 0 and 1 in a fixed order, then the one the cell's diagonal meets
// first), every later cell row j the points of row j + 1 (its first two in
// the order of the diagonal of cell (j, 0)).
inline quint32 cellWalkIndex(quint32 columns, quint32 row, quint32 column)
{
    // With 4 columns, row 0 gets 0, 3, 4, 7 and row 1 gets 2, 1, 5, 6. Row 2 then starts at 8 with
    // 8, 9, 10, 11, and row 3 at 12 with 13, 12, 14, 15.
    if (row <= 1) {
        if (column == 0)
            return row == 0 ? 0 : 2;
        if (column == 1)
            return row == 1 ? 1 : 3;
        const quint32 pair = 4 + 2 * (column - 2);
        const bool rowZeroFirst = column % 2 == 0;
        return pair + ((row == 0) == rowZeroFirst ? 0 : 1);
    }
    const quint32 rowStart = 2 * columns + (row - 2) * columns;
    if (column >= 2)
        return rowStart + column;
    const bool columnZeroFirst = row % 2 == 0;
    return rowStart + ((column == 0) == columnZeroFirst ? 0 : 1);
}

} // namespace

// Needs init to have sized heightPointers, and room in vertexArray for gridRows x gridColumns
// vertices from index counter onwards. A grid with fewer than two rows or columns has no cell and
// is left untouched.
void MeshGrid::buildCells(float* vertexArray, const std::vector<float>& xs, const std::vector<float>& ys, float z,
                          float ox, float oy, float oz, std::vector<quint32>&& triangleList)
{
    const int I = gridColumns, J = gridRows;
    if (I < 2 || J < 2)
        return;
    const quint32 first = counter;
    const size_t columnCount = size_t(I);
    // The slot list is created here, before the pool starts, because inserting into the map from
    // several threads would be a data race.
    std::vector<quint32>& pointSlots = levelSlots(0);
    indices = std::move(triangleList);
    indices.resize(size_t(I - 1) * size_t(J - 1) * 6);
    auto at = [&](int r, int c) { return first + cellWalkIndex(quint32(I), quint32(r), quint32(c)); };
    auto buildRow = [&](int row) {
        const float y = ys[size_t(row)] - oy;
        const size_t rowBase = size_t(row) * columnCount;
        for (int column = 0; column < I; ++column) {
            const quint32 index = at(row, column);
            float* v = vertexArray + size_t(index) * 4;
            v[0] = xs[size_t(column)] - ox;
            v[1] = y;
            v[2] = z - oz;
            v[3] = 0.0f;
            pointSlots[rowBase + size_t(column)] = index;
            heightPointers[rowBase + size_t(column)] = v + 2;
        }
        // The last row has points but no cells below it. Stopping here keeps the writes inside the
        // list, which has room for J - 1 rows of cells.
        if (row + 1 == J)
            return;
        quint32* out = indices.data() + size_t(row) * size_t(I - 1) * 6;
        const int j = row;
        for (int k = 0; k + 1 < I; ++k) {
            // Both cases split the cell into two triangles with the same winding, but along
            // opposite diagonals. Cell (0, 0) is cut from (0, 0) to (1, 1), its neighbour (0, 1)
            // from (0, 2) to (1, 1).
            if ((j + k) % 2) {
                *out++ = at(j, k), *out++ = at(j, k + 1), *out++ = at(j + 1, k);
                *out++ = at(j + 1, k + 1), *out++ = at(j + 1, k), *out++ = at(j, k + 1);
            } else {
                *out++ = at(j, k), *out++ = at(j + 1, k + 1), *out++ = at(j + 1, k);
                *out++ = at(j, k), *out++ = at(j, k + 1), *out++ = at(j + 1, k + 1);
            }
        }
    };
    // Blocks of rows on the pool; every row writes its own vertices, slots
    // and triangles.
    const int blocks = std::min(J, std::max(1, QThread::idealThreadCount()) * 8);
    // There are at most J blocks, so the starts strictly increase and a start value identifies its
    // block, which the lower_bound below relies on. Ten rows in four blocks start at 0, 2, 5 and
    // 7.
    std::vector<int> starts(static_cast<size_t>(blocks));
    for (int b = 0; b < blocks; ++b)
        starts[size_t(b)] = int(qint64(J) * b / blocks);
    const PoolThreadLoan loan;
    QtConcurrent::blockingMap(QThreadPool::globalInstance(), starts, [&](int start) {
        const auto block = size_t(std::lower_bound(starts.begin(), starts.end(), start) - starts.begin());
        const int end = block + 1 < starts.size() ? starts[block + 1] : J;
        for (int row = start; row < end; ++row)
            buildRow(row);
    });
    maxZ = std::max(maxZ, z);
    // The workers computed their indices from first, so the counter moves once, after they have
    // finished.
    counter += quint32(size_t(I) * size_t(J));
}

int MeshGrid::lookupIndex(int row, int column, int levelKey) const
{
    if (row < 0 || column < 0 || quint32(row) >= rows || quint32(column) >= columns)
        return -1;
    const std::vector<quint32>* slotList = findLevel(levelKey);
    if (!slotList)
        return -1;
    const quint32 index = (*slotList)[size_t(column) + size_t(row) * size_t(columns)];
    return index == kNoVertex ? -1 : int(index);
}

bool MeshGrid::setHeight(int row, int column, float z)
{
    float* p = zPointer(row, column);
    if (!p)
        return false;
    // The maximum only rises here: lowering the highest point leaves maxZ at the old value.
    maxZ = std::max(maxZ, z);
    *p = z;
    return true;
}

GridPointSet MeshGrid::selectBand(float centre, float width)
{
    GridPointSet result;
    // The band is half open: centre 1 and width 0.5 select 0.75 <= z < 1.25, so adjoining bands do
    // not share a point. Marks set by an earlier selection are not reset.
    const float lo = centre - width / 2.0f;
    const float hi = centre + width / 2.0f;
    for (int row = 0; row < gridRows; ++row) {
        for (int column = 0; column < gridColumns; ++column) {
            float* p = zPointer(row, column);
            if (!p)
                continue;
            if (lo <= *p && *p < hi) {
                result.emplace(quint32(column), quint32(row));
                p[1] = -1.0f; // w follows z in the vertex
            }
        }
    }
    return result;
}

LevelRows MeshGrid::levelGrid(float a, float b) const
{
    if (b <= 0.0f)
        b = a;
    // The outer list is sized before the rows run, so a worker resizes and fills its own inner
    // list and never moves another's.
    LevelRows result(static_cast<size_t>(gridRows));
    forEachLevelRow([&](int row) {
        std::vector<int>& out = result[size_t(row)];
        out.resize(size_t(gridColumns));
        writeLevelRow(row, a, b, out.data());
    });
    return result;
}

std::vector<int> MeshGrid::levelGridRowMajor(float a, float b) const
{
    if (b <= 0.0f)
        b = a;
    std::vector<int> result;
    HeightPasses::assignZeroed(result, size_t(gridRows) * size_t(gridColumns));
    forEachLevelRow([&](int row) { writeLevelRow(row, a, b, result.data() + size_t(row) * size_t(gridColumns)); });
    return result;
}

void MeshGrid::writeLevelRow(int row, float a, float b, int* out) const
{
    for (int column = 0; column < gridColumns; ++column) {
        const float* p = zPointer(row, column);
        out[column] = layerLevelOf(p ? *p : 0.0f, a, b);
    }
}

// fn may run on several threads at once and must write nothing but its own row's data. A 500 x 400
// grid is exactly 200000 points and still runs on the calling thread.
void MeshGrid::forEachLevelRow(const std::function<void(int)>& fn) const
{
    std::vector<int> rowNumbers(static_cast<size_t>(gridRows));
    std::iota(rowNumbers.begin(), rowNumbers.end(), 0);
    // Large grids are read row-parallel; rows write disjoint lists.
    if (quint64(gridRows) * quint64(gridColumns) > 200000) {
        const PoolThreadLoan loan;
        QtConcurrent::blockingMap(QThreadPool::globalInstance(), rowNumbers, fn);
    } else {
        std::for_each(rowNumbers.begin(), rowNumbers.end(), fn);
    }
}

void MeshGrid::clear()
{
    Mesh::clear();
    heightPointers.clear();
    heightPointers.shrink_to_fit();
    gridRows = gridColumns = 0; // no point left to look up
    maxZ = 0.0f;
}
