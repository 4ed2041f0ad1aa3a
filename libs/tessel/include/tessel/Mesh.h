#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace libTessel {

// A triangle mesh in millimetres. Each vertex holds kVertexStride floats:
// x, y, z and a fourth component w (1 for every vertex this library makes).
// Triangles are three 32-bit indices each, counter-clockwise seen from
// outside (outward normals by the right-hand rule).
class Mesh
{
public:
    static constexpr int kVertexStride = 4;

    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;

    bool isEmpty() const { return indices.empty() || vertices.empty(); }
    int getVertexStride() const { return kVertexStride; }
    std::size_t getVertexCount() const { return vertices.size() / kVertexStride; }
    std::size_t getTriangleCount() const { return indices.size() / 3; }

    // Adds the other mesh's vertices and triangles, re-basing its indices.
    // Returns false (and leaves this mesh unchanged) when the combined mesh
    // would need more vertices than 32-bit indices can address.
    bool append(const Mesh& other);

    // Widens [low, high] to take in the z of every vertex; false, with both
    // unchanged, for a mesh without vertices. Start from low = +inf and
    // high = -inf to get one mesh's range, or pass on a range to get that
    // of several meshes printed together.
    bool widenZRange(float& low, float& high) const;

    // The vertex array with x, y and z shifted; w is kept.
    std::vector<float> getOffsetVertices(float dx, float dy, float dz) const;

    void clear();
};

} // namespace libTessel
