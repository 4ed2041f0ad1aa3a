#pragma once

#include "tessel/Mesh.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>
#include <vector>

// Independent checks of the solids the library promises: closed and
// consistently oriented (every directed edge once, its reverse once), no
// degenerate triangles, no vertex inside another triangle's edge, and every
// connected piece enclosing a positive volume. Vertices are first welded by
// their exact float coordinates, as a slicer reads an STL file (which has no
// vertex indices): two vertices at one place are one vertex.
struct MeshReport
{
    QStringList problems;
    double volume = 0.0;
    std::size_t components = 0;
    bool ok() const { return problems.isEmpty(); }
};

namespace meshcheck {

struct Vec
{
    double x, y, z;
};
inline Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double norm(Vec a) { return std::sqrt(dot(a, a)); }

inline Vec vertex(const libTessel::Mesh& m, std::uint32_t i)
{
    const float* p = m.vertices.data() + std::size_t(i) * libTessel::Mesh::kVertexStride;
    return {p[0], p[1], p[2]};
}

inline std::size_t findRoot(std::vector<std::size_t>& parent, std::size_t i)
{
    while (parent[i] != i)
        i = parent[i] = parent[parent[i]];
    return i;
}

struct PositionHash
{
    std::size_t operator()(const std::array<float, 3>& p) const
    {
        std::size_t h = 0;
        for (float f : p) {
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            h = h * 0x9E3779B97F4A7C15ull + bits;
        }
        return h;
    }
};

// The mesh with every group of vertices at the same x, y and z made one
// vertex (indices out of range are kept, so the caller still sees them).
inline libTessel::Mesh weldByPosition(const libTessel::Mesh& mesh)
{
    libTessel::Mesh welded;
    const std::size_t count = mesh.getVertexCount();
    std::unordered_map<std::array<float, 3>, std::uint32_t, PositionHash> ids;
    ids.reserve(count);
    std::vector<std::uint32_t> idOf(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = mesh.vertices.data() + i * libTessel::Mesh::kVertexStride;
        // +0 and -0 are one coordinate.
        const std::array<float, 3> key{p[0] + 0.0f, p[1] + 0.0f, p[2] + 0.0f};
        auto [it, added] = ids.emplace(key, std::uint32_t(ids.size()));
        if (added)
            welded.vertices.insert(welded.vertices.end(), {p[0], p[1], p[2], p[3]});
        idOf[i] = it->second;
    }
    welded.indices.reserve(mesh.indices.size());
    for (std::uint32_t i : mesh.indices)
        welded.indices.push_back(i < count ? idOf[i] : std::uint32_t(0xFFFFFFFFu));
    return welded;
}

// The cell boundaries a band of `points` grid points gets (each point owns
// the area halfway to its neighbours), with an optional frame cell each side.
inline std::vector<double> gridBounds(std::size_t points, double origin, double cell, double frame = 0.0)
{
    std::vector<double> bounds;
    if (points == 1) {
        bounds = {origin - 0.5 * cell, origin + 0.5 * cell};
    } else {
        bounds.push_back(origin);
        for (std::size_t i = 1; i < points; ++i)
            bounds.push_back(origin + (double(i) - 0.5) * cell);
        bounds.push_back(origin + double(points - 1) * cell);
    }
    if (frame > 0.0) {
        bounds.insert(bounds.begin(), bounds.front() - frame);
        bounds.push_back(bounds.back() + frame);
    }
    return bounds;
}

// Vertices of pieces that touch only at a corner or along an edge move apart
// by 1/64 of the narrowest cell; nothing else leaves the lattice of cell
// boundaries. The volume may differ from the columns' by at most the inset
// times the area of the triangles at moved vertices.
struct InsetReport
{
    QString problem;
    std::size_t moved = 0;
    double volumeTolerance = 0.0;
};

inline InsetReport checkInset(const libTessel::Mesh& mesh, const std::vector<double>& xs, const std::vector<double>& ys)
{
    InsetReport report;
    auto inset = [](const std::vector<double>& bounds) {
        double narrowest = 1e300;
        for (std::size_t i = 1; i < bounds.size(); ++i)
            narrowest = std::min(narrowest, bounds[i] - bounds[i - 1]);
        return narrowest / 64.0;
    };
    const double dx = inset(xs), dy = inset(ys);
    // Lattice coordinates: cell boundaries, and the middles of cells where an
    // edge between two touching pieces gets a middle vertex per side.
    auto offLattice = [](const std::vector<double>& bounds, float v, double limit, bool& moved) {
        double nearest = 1e300;
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            const double b = bounds[i];
            if (float(b) == v)
                return true;
            nearest = std::min(nearest, std::abs(double(v) - b));
            if (i > 0) {
                const double middle = 0.5 * (bounds[i - 1] + b);
                if (float(middle) == v)
                    return true;
                nearest = std::min(nearest, std::abs(double(v) - middle));
            }
        }
        moved = true;
        return nearest <= limit * 1.01 + 1e-6;
    };
    std::vector<bool> movedVertex(mesh.getVertexCount(), false);
    for (std::size_t v = 0; v < mesh.getVertexCount(); ++v) {
        bool moved = false;
        const float x = mesh.vertices[v * 4], y = mesh.vertices[v * 4 + 1];
        if (!offLattice(xs, x, dx, moved) || !offLattice(ys, y, dy, moved)) {
            report.problem = QStringLiteral("vertex (%1, %2) is farther than the inset from the cell boundaries").arg(x).arg(y);
            return report;
        }
        movedVertex[v] = moved;
        report.moved += moved;
    }
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const std::uint32_t* tri = mesh.indices.data() + t;
        if (!movedVertex[tri[0]] && !movedVertex[tri[1]] && !movedVertex[tri[2]])
            continue;
        const Vec a = vertex(mesh, tri[0]), b = vertex(mesh, tri[1]), c = vertex(mesh, tri[2]);
        report.volumeTolerance += 0.5 * norm(cross(sub(b, a), sub(c, a))) * std::hypot(dx, dy);
    }
    return report;
}

} // namespace meshcheck

inline MeshReport checkClosedSolid(const libTessel::Mesh& unwelded)
{
    using namespace meshcheck;
    MeshReport report;
    const libTessel::Mesh mesh = weldByPosition(unwelded);
    auto problem = [&report](const QString& text) {
        if (report.problems.size() < 10)
            report.problems << text;
    };
    if (unwelded.vertices.size() % libTessel::Mesh::kVertexStride != 0)
        problem(QStringLiteral("vertex array not a whole number of vertices"));
    if (unwelded.indices.size() % 3 != 0)
        problem(QStringLiteral("index array not a whole number of triangles"));
    const std::size_t vertexCount = mesh.getVertexCount();
    const std::size_t triangles = mesh.indices.size() / 3;
    for (std::uint32_t i : mesh.indices) {
        if (i >= vertexCount) {
            problem(QStringLiteral("index out of range"));
            return report;
        }
    }

    std::unordered_map<std::uint64_t, std::uint32_t> directed; // edge -> a triangle using it
    std::unordered_map<std::uint64_t, std::uint32_t> uses;
    directed.reserve(triangles * 3);
    auto edgeKey = [](std::uint32_t a, std::uint32_t b) { return (std::uint64_t(a) << 32) | b; };
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        const Vec a = vertex(mesh, tri[0]), b = vertex(mesh, tri[1]), c = vertex(mesh, tri[2]);
        if (norm(cross(sub(b, a), sub(c, a))) <= 1e-12)
            problem(QStringLiteral("degenerate triangle %1").arg(t));
        for (int e = 0; e < 3; ++e) {
            const std::uint64_t key = edgeKey(tri[e], tri[(e + 1) % 3]);
            directed.emplace(key, std::uint32_t(t));
            if (++uses[key] > 1)
                problem(QStringLiteral("directed edge %1->%2 used twice").arg(tri[e]).arg(tri[(e + 1) % 3]));
        }
    }
    std::vector<std::size_t> parent(triangles);
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    for (const auto& [key, t] : directed) {
        const std::uint64_t reverse = (key << 32) | (key >> 32);
        auto it = directed.find(reverse);
        if (it == directed.end() || uses[key] != uses[reverse]) {
            problem(QStringLiteral("edge %1->%2 has no opposite").arg(key >> 32).arg(key & 0xFFFFFFFFu));
            continue;
        }
        parent[findRoot(parent, t)] = findRoot(parent, it->second);
    }

    std::unordered_map<std::size_t, double> pieceVolume;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t* tri = mesh.indices.data() + 3 * t;
        const double v = dot(vertex(mesh, tri[0]), cross(vertex(mesh, tri[1]), vertex(mesh, tri[2]))) / 6.0;
        pieceVolume[findRoot(parent, t)] += v;
        report.volume += v;
    }
    report.components = pieceVolume.size();
    for (const auto& [root, v] : pieceVolume) {
        if (!(v > 0.0))
            problem(QStringLiteral("a piece encloses volume %1 (inside out or flat)").arg(v));
    }

    if (triangles > 0) {
        // Spatial hash of vertex positions; every edge looks for positions strictly inside it.
        double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const Vec p = vertex(mesh, std::uint32_t(i));
            minX = std::min(minX, p.x); maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y); maxY = std::max(maxY, p.y);
        }
        const int buckets = std::max(1, int(std::sqrt(double(vertexCount)) / 2));
        const double sx = std::max(maxX - minX, 1e-9) / buckets, sy = std::max(maxY - minY, 1e-9) / buckets;
        auto bx = [&](double x) { return std::clamp(int((x - minX) / sx), 0, buckets - 1); };
        auto by = [&](double y) { return std::clamp(int((y - minY) / sy), 0, buckets - 1); };
        std::vector<std::vector<std::uint32_t>> grid(std::size_t(buckets) * buckets);
        for (std::size_t i = 0; i < vertexCount; ++i) {
            const Vec p = vertex(mesh, std::uint32_t(i));
            grid[std::size_t(by(p.y)) * buckets + bx(p.x)].push_back(std::uint32_t(i));
        }
        const double eps = 1e-5;
        for (const auto& [key, t] : directed) {
            const std::uint32_t ia = std::uint32_t(key >> 32), ib = std::uint32_t(key & 0xFFFFFFFFu);
            if (ia > ib)
                continue; // each undirected edge once
            const Vec a = vertex(mesh, ia), b = vertex(mesh, ib);
            const Vec d = sub(b, a);
            const double len = norm(d);
            for (int y = by(std::min(a.y, b.y) - eps); y <= by(std::max(a.y, b.y) + eps); ++y) {
                for (int x = bx(std::min(a.x, b.x) - eps); x <= bx(std::max(a.x, b.x) + eps); ++x) {
                    for (std::uint32_t iv : grid[std::size_t(y) * buckets + x]) {
                        const Vec p = vertex(mesh, iv);
                        const Vec ap = sub(p, a);
                        const double along = dot(ap, d) / len;
                        if (along <= eps || along >= len - eps)
                            continue;
                        if (norm(cross(d, ap)) / len <= eps)
                            problem(QStringLiteral("T-junction: vertex %1 (%2, %3, %4) inside edge %5->%6")
                                        .arg(iv).arg(p.x).arg(p.y).arg(p.z).arg(ia).arg(ib));
                    }
                }
            }
        }
    }
    return report;
}
