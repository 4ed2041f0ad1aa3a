/*
 * Computes the layer levels of a picture for export by running a temporary MeshModel on the shared
 * project state, whose image pointer is lent to that picture during the call.
 */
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
        // Heights as the preview computes them; levels straight from them,
        // without the preview's triangle grid.
        MeshModel model(state, pointBudget);
        if (model.updateHeightsOnly()) {
            result.levels = model.levelsFromHeights(state->layer_height, state->base_layer_height);
            result.gridSize = model.gridSize;
            result.cellSizeMm = state->min_detail;
            result.maxHeightMm = state->meshDepth;
        }
    }
    // The picture is this function's own copy, so the state must not keep pointing to it.
    state->image = previous;
    return result;
}
