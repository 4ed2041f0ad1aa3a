#pragma once

#include <cstdint>
#include <vector>

namespace libTessel::detail {

// A polygon corner in one plane, in exact integer coordinates (half lattice
// steps are whole numbers here).
struct PlanePoint
{
    std::int64_t u, v;
};

// Work arrays of the triangulation, kept by a caller that triangulates many
// polygons one after another.
struct TriangulationScratch
{
    std::vector<std::uint32_t> lower, upper, order, stack, piece;
    std::vector<std::uint32_t> polygonLower, polygonUpper, lowerCut, upperCut;
    std::vector<std::uint8_t> onUpper;
    std::vector<std::int64_t> tilt;
    std::vector<std::uint32_t> next, prev;
};

// Triangulates a simple polygon given counter-clockwise in (u, v), whose
// every line u = const meets it in one interval (a stack of rectangles
// along u, as faces merged along a row are), using its points and no
// others: straight runs of points are kept, so every point on an edge stays
// a vertex of the triangles there. Appends n - 2 triangles, counter-clockwise,
// as positions in `ring`. False, with nothing appended, when the polygon is
// not of that kind.
bool triangulateMonotonePolygon(const std::vector<PlanePoint>& ring, std::vector<std::uint32_t>& triangles,
                                TriangulationScratch& scratch);

// A polygon corner at its real position in the plane.
struct RealPoint
{
    double u, v;
};

// True when every triangle (positions in `ring`) runs counter-clockwise with
// each corner more than minHeight away from the line through the other two.
bool trianglesAreSound(const std::vector<RealPoint>& ring, const std::vector<std::uint32_t>& triangles,
                       std::size_t first, double minHeight);

// Any simple polygon, counter-clockwise, by cutting off ears that are sound
// as above and hold no other point on or near them (quadratic: for the rare
// polygon the sweep above does not take). Same output and result.
bool triangulateByEars(const std::vector<RealPoint>& ring, std::vector<std::uint32_t>& triangles,
                       TriangulationScratch& scratch, double minHeight);

} // namespace libTessel::detail
