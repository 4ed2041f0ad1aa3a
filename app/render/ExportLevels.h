#pragma once

#include "render/Mesh.h"

#include <QImage>
#include <QSize>

#include <memory>

class ProjectState;

// What an export needs of the preview: the layer level of every grid point.
struct ExportLevels
{
    LevelRows levels;      // rows of columns, row 0 = the picture's bottom row (smallest y)
    QSize gridSize;        // columns x rows
    float cellSizeMm = 0;  // the detail size in force (raised when over budget)
    float maxHeightMm = 0; // highest grid point
};

// Picture and project settings to heights and layer levels the way the
// preview computes them, without OpenGL and without the preview's triangle
// grid (the levels come straight from the heights). The model behind it is a QWidget,
// so a QApplication must exist (the offscreen platform is enough). The
// state's picture pointer is restored afterwards.
ExportLevels computeExportLevels(const std::shared_ptr<ProjectState>& state, QImage picture,
                                 int pointBudget = 4 * 6000000);
