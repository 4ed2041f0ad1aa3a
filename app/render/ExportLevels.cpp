#include "render/ExportLevels.h"

#include "project/ProjectState.h"
#include "render/MeshModel.h"

ExportLevels computeExportLevels(const std::shared_ptr<ProjectState>& state, QImage picture, int pointBudget)
{
    ExportLevels result;
    if (!state || picture.isNull())
        return result;
    QImage* previous = state->image;
    state->image = &picture;
    state->geometryDirty = true;
    state->luminanceDirty = true;
    {
        MeshModel model(state, pointBudget);
        if (model.updateWithoutDrawing()) {
            result.levels = model.layerLevels(state->layer_height, state->base_layer_height);
            result.gridSize = model.gridSize;
            result.cellSizeMm = state->min_detail;
            result.maxHeightMm = model.grid.maxZ;
        }
    }
    state->image = previous;
    return result;
}
