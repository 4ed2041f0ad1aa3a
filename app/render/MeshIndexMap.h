/*
 * Keeps a row-major table from sample positions to vertex numbers, with kUnset marking positions
 * that have none. at and flat throw outside the table, while hasVertex and vertexAt accept any
 * position, so neighbours beyond an edge can be probed without a check.
 */
#pragma once

#include <stdexcept>
#include <vector>

// Sample point -> vertex number of the quad-mesh optimiser.
class MeshIndexMap
{
public:
    static constexpr int kUnset = -1;

    void reset(int w, int h)
    {
        width = std::max(w, 0);
        height = std::max(h, 0);
        // Old numbers are discarded, and references handed out by at or flat must not be used
        // afterwards. A negative size counts as 0 and leaves an empty table.
        cells.assign(size_t(width) * size_t(height), kUnset);
    }
    int& at(int row, int column)
    {
        if (row < 0 || column < 0 || row >= height || column >= width)
            throw std::out_of_range("Invalid Index into MeshIndexMap");
        return cells[size_t(row) * size_t(width) + size_t(column)];
    }
    int at(int row, int column) const { return const_cast<MeshIndexMap*>(this)->at(row, column); }
    int& flat(size_t index)
    {
        if (index >= cells.size())
            throw std::out_of_range("Index out of Range accessing MeshMap");
        return cells[index];
    }
    bool hasVertex(int row, int column) const
    {
        return row >= 0 && column >= 0 && row < height && column < width
               && cells[size_t(row) * size_t(width) + size_t(column)] != kUnset;
    }
    int vertexAt(int row, int column) const
    {
        return hasVertex(row, column) ? cells[size_t(row) * size_t(width) + size_t(column)] : kUnset;
    }

    int width = 1;
    int height = 1;

private:
    std::vector<int> cells = std::vector<int>(1, kUnset);
};
