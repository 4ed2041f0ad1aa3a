#pragma once

// The STL files a save wrote, read back as a slicer reads them, and the
// check that pieces printed together fit: vertical rays on a grid over all
// pieces, each piece's z-intervals along every ray, and where two pieces'
// intervals overlap.
#include <tessel/Mesh.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

// The STL files a folder holds, by name.
inline QStringList stlFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.stl")}, QDir::Files, QDir::Name);
}

// A binary STL file as a mesh of unshared vertices; empty when the file is
// missing or its size does not match its triangle count.
inline libTessel::Mesh readStl(const QString& path)
{
    libTessel::Mesh mesh;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return mesh;
    const QByteArray data = file.readAll();
    if (data.size() < 84)
        return mesh;
    quint32 count = 0;
    std::memcpy(&count, data.constData() + 80, 4);
    if (qsizetype(84 + 50 * qsizetype(count)) != data.size())
        return mesh;
    for (quint32 t = 0; t < count; ++t) {
        const char* facet = data.constData() + 84 + 50 * qsizetype(t) + 12;
        for (int k = 0; k < 3; ++k) {
            float xyz[3];
            std::memcpy(xyz, facet + 12 * k, 12);
            mesh.indices.push_back(std::uint32_t(mesh.vertices.size() / libTessel::Mesh::kVertexStride));
            for (std::size_t a = 0; a < libTessel::Mesh::kVertexStride; ++a)
                mesh.vertices.push_back(a < 3 ? xyz[a] : 0.0f);
        }
    }
    return mesh;
}

// Vertical rays on a grid over the pieces' common footprint. The rays sit
// off the cell corners (at odd fractions of a step), so none runs along an
// edge of the relief's cells.
struct RayGrid
{
    double x0 = 0, y0 = 0, step = 0.25;
    int nx = 0, ny = 0;

    static RayGrid over(const std::vector<const libTessel::Mesh*>& meshes, double step)
    {
        double lx = std::numeric_limits<double>::infinity(), ly = lx;
        double hx = -lx, hy = -lx;
        for (const libTessel::Mesh* mesh : meshes) {
            for (std::size_t v = 0; v + 2 < mesh->vertices.size(); v += libTessel::Mesh::kVertexStride) {
                lx = std::min(lx, double(mesh->vertices[v]));
                hx = std::max(hx, double(mesh->vertices[v]));
                ly = std::min(ly, double(mesh->vertices[v + 1]));
                hy = std::max(hy, double(mesh->vertices[v + 1]));
            }
        }
        RayGrid grid;
        grid.step = step;
        if (!(lx <= hx))
            return grid;
        grid.x0 = lx + 0.37 * step;
        grid.y0 = ly + 0.61 * step;
        grid.nx = int((hx - grid.x0) / step) + 1;
        grid.ny = int((hy - grid.y0) / step) + 1;
        return grid;
    }
    int count() const { return nx * ny; }
};

// Per ray, the z-intervals inside one closed mesh: the crossings with its
// triangles, sorted and paired. A ray with an odd count of crossings grazes
// an edge and is left empty.
inline std::vector<std::vector<std::pair<float, float>>> rayIntervals(const libTessel::Mesh& mesh,
                                                                      const RayGrid& grid)
{
    std::vector<std::vector<float>> hits(std::size_t(grid.count()));
    const std::size_t stride = libTessel::Mesh::kVertexStride;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const float* a = mesh.vertices.data() + mesh.indices[t] * stride;
        const float* b = mesh.vertices.data() + mesh.indices[t + 1] * stride;
        const float* c = mesh.vertices.data() + mesh.indices[t + 2] * stride;
        const double area = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(c[0]) - a[0]) * (double(b[1]) - a[1]);
        if (std::abs(area) < 1e-12)
            continue; // a wall: no vertical ray crosses it
        const double minX = std::min({a[0], b[0], c[0]}), maxX = std::max({a[0], b[0], c[0]});
        const double minY = std::min({a[1], b[1], c[1]}), maxY = std::max({a[1], b[1], c[1]});
        const int i0 = std::max(0, int(std::ceil((minX - grid.x0) / grid.step)));
        const int i1 = std::min(grid.nx - 1, int(std::floor((maxX - grid.x0) / grid.step)));
        const int j0 = std::max(0, int(std::ceil((minY - grid.y0) / grid.step)));
        const int j1 = std::min(grid.ny - 1, int(std::floor((maxY - grid.y0) / grid.step)));
        for (int j = j0; j <= j1; ++j) {
            const double y = grid.y0 + j * grid.step;
            for (int i = i0; i <= i1; ++i) {
                const double x = grid.x0 + i * grid.step;
                const double u = ((double(b[0]) - x) * (double(c[1]) - y) - (double(c[0]) - x) * (double(b[1]) - y)) / area;
                const double v = ((double(c[0]) - x) * (double(a[1]) - y) - (double(a[0]) - x) * (double(c[1]) - y)) / area;
                const double w = 1.0 - u - v;
                if (u < 0 || v < 0 || w < 0)
                    continue;
                hits[std::size_t(j * grid.nx + i)].push_back(float(u * a[2] + v * b[2] + w * c[2]));
            }
        }
    }
    std::vector<std::vector<std::pair<float, float>>> intervals(hits.size());
    for (std::size_t r = 0; r < hits.size(); ++r) {
        std::vector<float>& z = hits[r];
        if (z.size() % 2 != 0)
            continue;
        std::sort(z.begin(), z.end());
        for (std::size_t k = 0; k + 1 < z.size(); k += 2)
            intervals[r].emplace_back(z[k], z[k + 1]);
    }
    return intervals;
}

// Where two pieces share volume: the rays on which their intervals overlap
// by more than `tolerance` mm, and the deepest such overlap.
struct SharedVolume
{
    int rays = 0;
    double deepest = 0.0;
};

inline SharedVolume sharedVolume(const std::vector<std::pair<float, float>>* a,
                                 const std::vector<std::pair<float, float>>* b, std::size_t rays, double tolerance)
{
    SharedVolume shared;
    for (std::size_t r = 0; r < rays; ++r) {
        double overlap = 0.0;
        for (const auto& [alo, ahi] : a[r])
            for (const auto& [blo, bhi] : b[r])
                overlap += std::max(0.0, double(std::min(ahi, bhi)) - double(std::max(alo, blo)));
        if (overlap > tolerance) {
            ++shared.rays;
            shared.deepest = std::max(shared.deepest, overlap);
        }
    }
    return shared;
}

// The shared volume of two pieces away from the edges of their regions:
// only rays whose every neighbour within `radius` rays (a square) meets
// both pieces count. Flattening stitches the pieces of one side together
// along the edges of their regions; volume shared inside a region is no
// stitching but two pieces filling the same space.
inline SharedVolume sharedInsideRegions(const std::vector<std::pair<float, float>>* a,
                                        const std::vector<std::pair<float, float>>* b, const RayGrid& grid,
                                        double tolerance, int radius)
{
    SharedVolume shared;
    auto both = [&](int i, int j) {
        if (i < 0 || j < 0 || i >= grid.nx || j >= grid.ny)
            return false;
        const std::size_t r = std::size_t(j * grid.nx + i);
        return !a[r].empty() && !b[r].empty();
    };
    for (int j = 0; j < grid.ny; ++j) {
        for (int i = 0; i < grid.nx; ++i) {
            const std::size_t r = std::size_t(j * grid.nx + i);
            double overlap = 0.0;
            for (const auto& [alo, ahi] : a[r])
                for (const auto& [blo, bhi] : b[r])
                    overlap += std::max(0.0, double(std::min(ahi, bhi)) - double(std::max(alo, blo)));
            if (overlap <= tolerance)
                continue;
            bool inside = true;
            for (int dj = -radius; dj <= radius && inside; ++dj)
                for (int di = -radius; di <= radius && inside; ++di)
                    inside = both(i + di, j + dj);
            if (!inside)
                continue;
            ++shared.rays;
            shared.deepest = std::max(shared.deepest, overlap);
        }
    }
    return shared;
}
