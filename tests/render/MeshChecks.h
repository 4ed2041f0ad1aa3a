#pragma once

#include <QtGlobal>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

// Closedness of an indexed triangle list: every directed edge appears once
// and its reverse once. Degenerate triangles are counted as faults.
struct ClosedReport
{
    int openEdges = 0;
    int duplicateEdges = 0;
    int degenerate = 0;
    bool closed() const { return openEdges == 0 && duplicateEdges == 0 && degenerate == 0; }
};

// Positions are compared, not indices, so that two vertices at one place count as one.
inline ClosedReport checkClosed(const std::vector<float>& vertices, int stride,
                                const std::vector<const std::vector<quint32>*>& lists)
{
    std::map<std::tuple<float, float, float>, int> ids;
    auto id = [&](quint32 v) {
        const float* p = vertices.data() + size_t(v) * size_t(stride);
        auto key = std::make_tuple(p[0], p[1], p[2]);
        auto it = ids.find(key);
        if (it == ids.end())
            it = ids.emplace(key, int(ids.size())).first;
        return it->second;
    };
    std::map<std::pair<int, int>, int> edges;
    ClosedReport r;
    for (const auto* list : lists)
        for (size_t t = 0; t + 2 < list->size(); t += 3) {
            const int a = id((*list)[t]), b = id((*list)[t + 1]), c = id((*list)[t + 2]);
            if (a == b || b == c || a == c) {
                ++r.degenerate;
                continue;
            }
            ++edges[{a, b}];
            ++edges[{b, c}];
            ++edges[{c, a}];
        }
    for (const auto& [e, n] : edges) {
        if (n > 1)
            ++r.duplicateEdges;
        auto back = edges.find({e.second, e.first});
        if (back == edges.end())
            ++r.openEdges;
    }
    return r;
}

// Signed volume of a closed list (positive when the normals face outward).
inline double signedVolume(const std::vector<float>& vertices, int stride,
                           const std::vector<const std::vector<quint32>*>& lists)
{
    double v = 0.0;
    for (const auto* list : lists)
        for (size_t t = 0; t + 2 < list->size(); t += 3) {
            const float* a = vertices.data() + size_t((*list)[t]) * size_t(stride);
            const float* b = vertices.data() + size_t((*list)[t + 1]) * size_t(stride);
            const float* c = vertices.data() + size_t((*list)[t + 2]) * size_t(stride);
            v += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
                  - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
                  + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0])) / 6.0;
        }
    return v;
}

// Two-manifold by index: every directed edge appears exactly once and its
// reverse exactly once. Returns the number of edges breaking that.
inline int indexEdgeFaults(const std::vector<quint32>& indices)
{
    std::map<std::pair<quint32, quint32>, int> edges;
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
        for (size_t k = 0; k < 3; ++k)
            ++edges[{indices[t + k], indices[t + (k + 1) % 3]}];
    int faults = 0;
    for (const auto& [e, n] : edges) {
        auto back = edges.find({e.second, e.first});
        if (n != 1 || back == edges.end() || back->second != 1)
            ++faults;
    }
    return faults;
}
