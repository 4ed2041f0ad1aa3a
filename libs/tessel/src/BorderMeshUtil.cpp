/*
 * Builds a rectangular frame by describing it as a 3 x 3 field of columns and handing that to the
 * column mesher. The public functions differ only in what they pass to one shared helper: z from 0
 * up to a height or between two given heights, and all four sides or a mask. The helper checks the
 * input, lays out the grid and meshes it, keeping nothing between calls.
 */
#include "tessel/BorderMeshUtil.h"

#include "ColumnMesher.h"

#include <cmath>

namespace libTessel {

namespace {

// The comparison alone turns NaN away; isfinite is needed for +infinity.
bool positive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}

// The ring as a 3 x 3 grid of blocks around the inner rectangle: four side
// bars and four corner squares, each one column from z bottom to z top,
// meshed as one closed solid.
Mesh frame(float w, float h, float borderWidth, float zBottom, float zTop, std::uint8_t edgeMask, float x, float y)
{
    Mesh mesh;
    // Positions and z values may be zero or negative, so they are only checked for being finite.
    if (!positive(w) || !positive(h) || !positive(borderWidth) || !std::isfinite(zBottom) || !std::isfinite(zTop)
        || !(zTop > zBottom) || !std::isfinite(x) || !std::isfinite(y))
        return mesh;
    const bool south = edgeMask & 1;
    const bool east = edgeMask & 2;
    const bool north = edgeMask & 4;
    const bool west = edgeMask & 8;
    // Higher mask bits are ignored: 16 names no side and gives an empty mesh.
    if (!south && !east && !north && !west)
        return mesh;

    detail::ColumnField field;
    field.width = 3;
    field.height = 3;
    // Summed in double, so a narrow border at a large offset is not rounded away. With x = 0, w =
    // 100 and borderWidth = 5 the lines are -5, 0, 100, 105.
    field.xs = {double(x) - borderWidth, double(x), double(x) + w, double(x) + w + borderWidth};
    field.ys = {double(y) - borderWidth, double(y), double(y) + h, double(y) + h + borderWidth};
    field.zs = {zBottom, zTop};
    // Row-major, row 0 at -y.
    const bool present[9] = {
        south || west, south, south || east,
        west,          false, east,
        north || west, north, north || east,
    };
    field.bottom.assign(9, 0);
    field.top.assign(9, 0);
    // Levels index zs, so top 1 reaches zTop and top 0 leaves the block empty. Mask 1 fills blocks
    // 0, 1 and 2: the y- bar with both its corners.
    for (int c = 0; c < 9; ++c)
        field.top[std::size_t(c)] = present[c] ? 1 : 0;

    detail::MesherSettings settings;
    settings.parallel = false;
    detail::meshColumns(field, settings, mesh, nullptr);
    return mesh;
}

} // namespace

Mesh BorderMeshUtil::generateRect(float w, float h, float borderWidth, float borderHeight, float x, float y)
{
    return frame(w, h, borderWidth, 0.0f, borderHeight, 15, x, y);
}

Mesh BorderMeshUtil::generateRectPartial(float w, float h, float borderWidth, float borderHeight,
                                         std::uint8_t edgeMask, float x, float y)
{
    return frame(w, h, borderWidth, 0.0f, borderHeight, edgeMask, x, y);
}

Mesh BorderMeshUtil::generateRectSlice(float w, float h, float borderWidth, float zBottom, float zTop, float x,
                                       float y)
{
    return frame(w, h, borderWidth, zBottom, zTop, 15, x, y);
}

Mesh BorderMeshUtil::generateRectSlicePartial(float w, float h, float borderWidth, float zBottom, float zTop,
                                              std::uint8_t edgeMask, float x, float y)
{
    return frame(w, h, borderWidth, zBottom, zTop, edgeMask, x, y);
}

} // namespace libTessel
