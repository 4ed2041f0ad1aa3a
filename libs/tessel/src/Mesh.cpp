/*
 * Keeps a triangle mesh as one flat float array, kVertexStride floats a vertex with x, y and z
 * first, and an array of 32-bit indices into it.
 */
#include "tessel/Mesh.h"

#include <algorithm>
#include <limits>

namespace libTessel {

bool Mesh::append(const Mesh& other)
{
    const std::size_t base = getVertexCount();
    const std::size_t total = base + other.getVertexCount();
    // Checked before anything is changed, so a refused append leaves this mesh as it was.
    if (total > std::numeric_limits<std::uint32_t>::max())
        return false;
    vertices.insert(vertices.end(), other.vertices.begin(),
                    other.vertices.begin() + other.getVertexCount() * kVertexStride);
    const std::size_t first = indices.size();
    indices.resize(first + other.indices.size());
    // Appended indices shift by the old vertex count: after 8 vertices, index 2 becomes 10.
    const auto offset = static_cast<std::uint32_t>(base);
    std::transform(other.indices.begin(), other.indices.end(), indices.begin() + first,
                   [offset](std::uint32_t index) { return index + offset; });
    return true;
}

bool Mesh::widenZRange(float& low, float& high) const
{
    // Both limits are only widened, so a caller can chain meshes over one seeded pair.
    const std::size_t count = getVertexCount();
    for (std::size_t v = 0; v < count; ++v) {
        const float z = vertices[v * kVertexStride + 2];
        low = std::min(low, z);
        high = std::max(high, z);
    }
    return count > 0;
}

std::vector<float> Mesh::getOffsetVertices(float dx, float dy, float dz) const
{
    std::vector<float> shifted(vertices);
    const std::size_t count = getVertexCount();
    for (std::size_t v = 0; v < count; ++v) {
        // Just the position moves; further floats of a vertex are copied unchanged.
        float* p = shifted.data() + v * kVertexStride;
        p[0] += dx;
        p[1] += dy;
        p[2] += dz;
    }
    return shifted;
}

void Mesh::clear()
{
    vertices.clear();
    indices.clear();
}

} // namespace libTessel
