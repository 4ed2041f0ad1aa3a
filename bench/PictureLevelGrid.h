#pragma once

// The level grid the headless bench programs share: a picture read and turned
// into heights and print levels exactly as the export does, with the stage's
// figures reported.

#include "PictureProject.h"
#include "StageReport.h"

#include <QImage>
#include <QString>

#include <cstdio>
#include <memory>
#include <vector>

namespace PictureProject {

struct LevelGrid
{
    std::shared_ptr<ProjectState> state; // the project's settings; no picture
    std::vector<int> levels;             // row-major, width x height
    std::size_t width = 0;
    std::size_t height = 0;
};

// False, with the reason on stderr, when the picture cannot be read or no grid
// fits it.
inline bool readLevelGrid(const QString& picturePath, float widthMm, float detailMm, LevelGrid& grid)
{
    QImage picture(picturePath);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(picturePath));
        return false;
    }
    grid.state = make(picture, widthMm, detailMm);
    {
        MeshModel model(grid.state, exportTriangleBudget());
        StageReport::Stage stage("luminance + levels");
        if (!model.updateHeightsOnly() || model.gridSize.isEmpty()) {
            std::fprintf(stderr, "no grid fits the picture\n");
            return false;
        }
        grid.width = std::size_t(model.gridSize.width());
        grid.height = std::size_t(model.gridSize.height());
        grid.levels = model.levelsFromHeightsRowMajor(grid.state->layer_height, grid.state->base_layer_height);
        stage.finish(QStringLiteral("%1 x %2 points").arg(model.gridSize.width()).arg(model.gridSize.height()));
    }
    // The state keeps a pointer to the picture, which ends here.
    grid.state->image = nullptr;
    return true;
}

} // namespace PictureProject
