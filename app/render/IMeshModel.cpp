#include "render/IMeshModel.h"

#include <QDebug>
#include <QOpenGLWidget>

namespace {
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
        QMutexLocker lock(&mutex);
        colourMatchImage = image.copy();
        importColorMatchHeights();
    }
    repaintView();
}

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
