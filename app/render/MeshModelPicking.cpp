/*
 * Turns picked positions into grid samples and grid samples into a selection. The first candidate
 * lying on the surface gives a point relative to the model's corner; a region pick rounds that to
 * a sample and floods outward within a height band. Points travel as (column, row) pairs, while
 * the grid's own accessors take the row first.
 */
#include "render/MeshModel.h"

#include "project/ProjectState.h"

#include <QDebug>

#include <cmath>

bool MeshModel::gridPosition(float x, float y, quint32& column, quint32& row) const
{
    // Rounding finds the nearest sample, and one step past the last is accepted so the far edge
    // can still be picked. With 10 points per mm and 100 columns, x = 10.0 gives 100 and is
    // clamped to column 99, while x = 10.06 rounds to 101 and is refused.
    const float ppm = grid.stepPointsPerMm();
    const float fc = std::round(x * ppm), fr = std::round(y * ppm);
    if (fc < 0.0f || fr < 0.0f || grid.gridColumns <= 0 || grid.gridRows <= 0)
        return false;
    if (fc > float(grid.gridColumns) || fr > float(grid.gridRows))
        return false;
    column = std::min(quint32(fc), quint32(grid.gridColumns - 1));
    row = std::min(quint32(fr), quint32(grid.gridRows - 1));
    return true;
}

float MeshModel::gridHeight(quint32 column, quint32 row) const
{
    return grid.heightAt(int(row), int(column));
}

bool MeshModel::markPoint(const GridPoint& point, float w)
{
    float* z = grid.zPointer(int(point.second), int(point.first));
    if (!z)
        return false;
    z[1] = w;
    return true;
}

SurfacePoint MeshModel::findSurfacePoint(const QList<PickCandidate>& candidates)
{
    if (!projectState || boundsList.size() < 2)
        return {};
    const float half = projectState->layer_height / 2.0f;
    for (const PickCandidate& c : candidates) {
        // Relative to the lower corner of the bounds, as gridPosition expects; the returned point
        // keeps this form and can go straight to selectRegionAt.
        const float x = c.x - float(boundsList[0].x), y = c.y - float(boundsList[0].y);
        quint32 column = 0, row = 0;
        const float h = gridPosition(x, y, column, row) ? gridHeight(column, row) : -1.0f;
        // The order of the candidates decides, since the first match wins. With a layer height of
        // 0.2, a sample at 1.0 accepts z from 0.9 to 1.1.
        if (h - half <= c.z && c.z <= h + half)
            return {x, y, h};
    }
    return {};
}

GridPointSet MeshModel::growRegion(quint32 column, quint32 row, float z, std::map<GridPoint, bool>& visited)
{
    GridPointSet result;
    if (!projectState)
        return result;
    const float lh = projectState->layer_height;
    // The band is fixed around z and not around each neighbour, so a gentle slope cannot carry the
    // region away. With z = 1.0, layers of 0.2 and tolerances of 1 below and 2 above, it spans 0.8
    // to 1.4.
    const float lo = z - float(projectState->selectionToleranceBelow) * lh;
    const float hi = z + float(projectState->selectionToleranceAbove) * lh;
    const float p = gridHeight(column, row);
    qDebug() << "Row: " << row << "Col: " << column << " point_z: " << p << " z: " << z;
    if (p < lo || p > hi) {
        qDebug() << "Return: " << 0 << " points";
        return result;
    }
    const qint64 columns = grid.gridColumns, rows = grid.gridRows;
    GridPointSet front{{column, row}};
    while (!front.empty()) {
        GridPointSet pass;
        // Emptying front first lets the loop fill it for the next pass while this pass is being
        // iterated.
        pass.swap(front);
        result.insert(pass.begin(), pass.end());
        for (const GridPoint& start : pass) {
            const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
            for (const auto& d : steps) {
                // Signed 64-bit, so a step left of column 0 becomes -1 and ends the run instead of
                // wrapping round.
                qint64 x = qint64(start.first) + d[0], y = qint64(start.second) + d[1];
                while (x >= 0 && y >= 0 && x < columns && y < rows) {
                    const GridPoint here{quint32(x), quint32(y)};
                    // Marked before the height test, so a refused sample is not measured again. A
                    // run may stop at a visited sample because an accepted one spreads from its
                    // own place in the front.
                    auto [it, inserted] = visited.emplace(here, true);
                    if (!inserted)
                        break;
                    const float h = gridHeight(here.first, here.second);
                    if (!(lo <= h && h <= hi))
                        break;
                    front.insert(here);
                    x += d[0];
                    y += d[1];
                }
            }
        }
    }
    qDebug() << "Return: " << result.size() << " points";
    return result;
}

GridPointSet MeshModel::selectRegionAt(SurfacePoint point, int mode)
{
    quint32 column = 0, row = 0;
    if (!gridPosition(float(point.x), float(point.y), column, row))
        return {};
    // The start is marked beforehand because growRegion puts it in the front itself.
    std::map<GridPoint, bool> visited{{{column, row}, true}};
    GridPointSet region = growRegion(column, row, float(point.z), visited);
    uint count = 0;
    if (!region.empty()) {
        count = applySelection(region, mode);
        heightsChanged = true;
        repaintView();
    }
    emit SelectionChanged(count != 0);
    return region;
}

uint MeshModel::selectLayer(int layer)
{
    clearSelection();
    if (!projectState)
        return 0;
    const float lh = projectState->layer_height;
    // Layer 0 is centred on the base height; with a base of 0.4 and layers of 0.2, layer 3 is
    // centred on 1.0.
    const float zc = float(layer) * lh + projectState->base_layer_height;
    GridPointSet band = grid.selectBand(zc, lh);
    if (band.empty())
        return 0;
    const uint count = applySelection(band, 3);
    heightsChanged = true;
    repaintView();
    return count;
}

std::map<quint32, quint16> MeshModel::selectionHeights()
{
    std::map<quint32, quint16> result;
    for (const GridPoint& p : selection) {
        // Row-major index: with a width of 100, column 5 of row 2 is 205. Indices past the end of
        // heights are left out.
        const quint64 index = quint64(p.second) * quint64(gridSize.width()) + p.first;
        if (index < heights.size())
            result.emplace(quint32(index), heights[size_t(index)]);
    }
    return result;
}

void MeshModel::deselectPoints(GridPointSet& points)
{
    // The caller may pass the selection itself. Erasing from it inside the loop would then
    // invalidate the iterator, so in that case only the final clear empties it.
    const bool own = &points == &selection;
    for (auto it = points.begin(); it != points.end(); ++it) {
        if (!markPoint(*it, 0.0f)) {
            qWarning() << "Checking for the index of a point that should exist and failed";
            return;
        }
        if (!own)
            selection.erase(*it);
    }
    heightsChanged = true;
    points.clear();
    emit SelectionChanged(!selection.empty());
}
