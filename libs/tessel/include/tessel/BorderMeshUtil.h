#pragma once

#include "tessel/Mesh.h"

#include <cstdint>

namespace libTessel {

// Closed frames around an inner rectangle [x, x + w] x [y, y + h]: a ring
// borderWidth wide outside it. Edge mask bits: 1 = the y- side, 2 = x+,
// 4 = y+, 8 = x- (15 = all four); a corner square is built when either side
// next to it is. An empty mesh when w, h, the border width or the height
// range is not positive.
class BorderMeshUtil
{
public:
    static Mesh generateRect(float w, float h, float borderWidth, float borderHeight, float x, float y);
    static Mesh generateRectPartial(float w, float h, float borderWidth, float borderHeight,
                                    std::uint8_t edgeMask, float x, float y);
    static Mesh generateRectSlice(float w, float h, float borderWidth, float zBottom, float zTop,
                                  float x, float y);
    static Mesh generateRectSlicePartial(float w, float h, float borderWidth, float zBottom, float zTop,
                                         std::uint8_t edgeMask, float x, float y);
};

} // namespace libTessel
