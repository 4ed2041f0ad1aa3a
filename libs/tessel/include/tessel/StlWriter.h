#pragma once

#include "tessel/Mesh.h"

#include <QString>

#include <cstdint>
#include <vector>

// Binary STL of a triangle mesh with libTessel's vertex layout (Mesh::kVertexStride
// floats a vertex, x, y, z first). Facet normals are unit length (zero for a
// degenerate triangle). An existing file is only replaced once the new one is
// complete, and the file is always a plain one under its name: a link there
// is replaced, never written through.
void writeBinarySTL(const QString& path, const std::vector<float>& vertices,
                    const std::vector<std::uint32_t>& indices);
void writeBinarySTL(const QString& path, const libTessel::Mesh& mesh);

// The same, reporting failure (bad mesh data, open, write or commit errors).
bool tryWriteBinarySTL(const QString& path, const std::vector<float>& vertices,
                       const std::vector<std::uint32_t>& indices, QString* error = nullptr);
