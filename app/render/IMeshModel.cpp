/*
 * Implements the widget side of a mesh view: it takes in a colour-match image under a mutex,
 * flattens per-row layer levels into one array, and keeps the set of selected grid points in step
 * with their marks.
 */
#include "render/IMeshModel.h"

#include <QDebug>
#include <QOpenGLWidget>

#include <algorithm>

namespace {
// Atomic and incremented before use, so ids start at 1 and stay distinct even across threads.
std::atomic<quint64> instanceCounter{0};
}

IMeshModel::IMeshModel(std::shared_ptr<ProjectState> state, QWidget* parent)
    : QWidget(parent), projectState(std::move(state)), instanceId(++instanceCounter)
{
}

IMeshModel::~IMeshModel() = default;

void IMeshModel::repaintView()
{
    if (widget)
        static_cast<QWidget*>(widget)->update();
    else
        update();
}

void IMeshModel::NewColorMatch(QString key, QImage image)
{
    Q_UNUSED(key);
    if (image.isNull())
        return;
    {
        // One hold of the mutex covers the new image and the import, so other holders never see
        // one without the other. It is released before repainting.
        QMutexLocker lock(&mutex);
        colourMatchImage = image.copy();
        importColorMatchHeights();
    }
    repaintView();
}

std::vector<int> IMeshModel::layerLevelsRowMajor(float layerHeight, float firstLayerHeight, std::size_t& columns,
                                                 std::size_t& rows)
{
    const LevelRows levels = layerLevels(layerHeight, firstLayerHeight);
    rows = levels.size();
    columns = 0;
    for (const std::vector<int>& row : levels)
        columns = std::max(columns, row.size());
    // Short rows read as 0, as the height map reads them.
    std::vector<int> flat(columns * rows, 0);
    for (std::size_t r = 0; r < rows; ++r)
        std::copy(levels[r].begin(), levels[r].end(), flat.begin() + std::ptrdiff_t(r * columns));
    return flat;
}

// Modes 0 and 3 replace the selection, 1 adds and 2 removes; 3 skips the marking. A return of 0
// means an empty selection or a failed mark, and the set has already changed by then.
uint IMeshModel::applySelection(const GridPointSet& points, int mode)
{
    if (mode == 0 || mode == 3) {
        deselectPoints(selection);
        selection = points;
    } else if (mode == 1) {
        selection.insert(points.begin(), points.end());
    } else if (mode == 2) {
        for (const GridPoint& p : points)
            selection.erase(p);
        GridPointSet removed = points;
        deselectPoints(removed);
    }
    if (mode != 3) {
        for (const GridPoint& p : selection) {
            if (!markPoint(p, 1.0f)) {
                qWarning() << "Checking for the index of a point that should exist and failed";
                return 0;
            }
        }
    }
    return uint(selection.size());
}
