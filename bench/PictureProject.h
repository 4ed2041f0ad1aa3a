#pragma once

// The project the headless bench programs start from: the program's defaults
// with the picture sized as a newly opened picture is.

#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <QImage>

#include <algorithm>
#include <climits>
#include <memory>

namespace PictureProject {

// The picture must outlive the state's use of it (the state keeps a pointer).
inline std::shared_ptr<ProjectState> make(QImage& picture, float widthMm, float detailMm)
{
    auto state = std::make_shared<ProjectState>();
    state->StopRedrawTimer();
    state->image = &picture;
    state->width_in_mm = widthMm;
    state->height_in_mm = widthMm * float(picture.height()) / float(picture.width());
    state->min_detail = detailMm;
    state->geometryDirty = true;
    state->luminanceDirty = true;
    return state;
}

// The triangle budget of an export grid: four times the preview's limit.
inline int exportTriangleBudget()
{
    return int(std::min<quint64>(4ull * MeshModel::processTriangleLimit(), quint64(INT_MAX)));
}

} // namespace PictureProject
