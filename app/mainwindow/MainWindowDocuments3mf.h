#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The model as a 3MF package: one mesh object in millimetres, one build item.
// The package is written beside the target under a temporary name and
// renamed over it only once complete, so a failed write leaves an existing
// file as it was and no partial file behind.
namespace ModelPackage3mf {

// `vertices` holds `stride` floats per vertex (x, y, z first); `indices`
// three per triangle. Vertices at the same position are merged, so the
// package's mesh shares its edges the way slicers expect of a closed solid.
bool write(const QString &path, const std::vector<float> &vertices, int stride,
           const std::vector<std::uint32_t> &indices, QString *error = nullptr);

// What a package holds, read back through the same library.
struct Contents
{
    bool ok = false;
    QString error;
    int meshObjects = 0;
    int buildItems = 0;
    std::vector<float> vertices; // x, y, z per vertex, of every mesh object
    std::vector<std::uint32_t> indices;
};
Contents read(const QString &path);

} // namespace ModelPackage3mf
