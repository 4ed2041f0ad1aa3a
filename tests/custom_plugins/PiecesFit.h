#pragma once

// Whether the STL files of one export print together: each piece a closed
// solid (welded by position, as a slicer reads it), no two sharing volume on
// any vertical ray, and, when asked, the border around the picture and one
// flat top over everything.
#include "StlPieces.h"
#include "MeshChecker.h"

#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cmath>
#include <limits>
#include <vector>

// What the written pieces must show beyond fitting together.
struct PiecesExpected
{
    // Flattened or filled: every column ends at one flat top, the border's
    // included.
    bool flat = false;
    // The picture's extent and the border's width and height (0: none);
    // the pieces together cover the picture and the border around it.
    QSizeF pictureMm;
    double borderWidthMm = 0.0;
    double borderHeightMm = 0.0;
};

inline bool isBackPiece(const QString& file)
{
    return file.contains(QLatin1String(" (Back)"));
}

// Every file a closed solid, and no two sharing volume on any vertical ray
// by more than a hundredth of a millimetre. A flattened model's stitching
// raises lower pieces into the edges of the pieces above them, so there
// colour pieces of one side may share the rims of their regions (within a
// cell and a half of a region's edge); a front never shares any volume with
// a back, and the transparent piece never with anything.
inline QStringList piecesFitProblems(const QString& folder, const QStringList& files, bool stitched,
                                     const PiecesExpected& expected = {})
{
    QStringList problems;
    std::vector<libTessel::Mesh> meshes;
    for (const QString& file : files) {
        meshes.push_back(readStl(folder + QLatin1Char('/') + file));
        if (meshes.back().indices.empty())
            return {file + QStringLiteral(": no triangles read")};
        const MeshReport report = checkClosedSolid(meshes.back());
        if (!report.ok())
            problems << file + QStringLiteral(": ") + report.problems.join(QStringLiteral("; "));
    }
    std::vector<const libTessel::Mesh*> all;
    for (const libTessel::Mesh& mesh : meshes)
        all.push_back(&mesh);
    const RayGrid grid = RayGrid::over(all, 0.25);
    std::vector<std::vector<std::vector<std::pair<float, float>>>> intervals;
    for (const libTessel::Mesh& mesh : meshes)
        intervals.push_back(rayIntervals(mesh, grid));
    QStringList shared;
    for (std::size_t a = 0; a < meshes.size(); ++a) {
        for (std::size_t b = a + 1; b < meshes.size(); ++b) {
            const bool transparent = files[int(a)].contains(QLatin1String("Transparent"))
                                     || files[int(b)].contains(QLatin1String("Transparent"));
            const bool oneSide = isBackPiece(files[int(a)]) == isBackPiece(files[int(b)]);
            const bool rimsAllowed = stitched && !transparent && oneSide;
            // Rays 0.25 mm apart: three of them reach past the next cell.
            const SharedVolume s =
                rimsAllowed ? sharedInsideRegions(intervals[a].data(), intervals[b].data(), grid, 0.01, 3)
                            : sharedVolume(intervals[a].data(), intervals[b].data(), std::size_t(grid.count()), 0.01);
            if (s.rays > 0)
                shared << QStringLiteral("%1 with %2 on %3 of %4 rays by up to %5 mm")
                              .arg(files[int(a)], files[int(b)])
                              .arg(s.rays)
                              .arg(grid.count())
                              .arg(s.deepest, 0, 'f', 2);
        }
    }
    problems << shared;
    if (!problems.isEmpty())
        return problems;

    // The pieces' extent: the picture, and the border around it.
    double lx = std::numeric_limits<double>::infinity(), ly = lx, hx = -lx, hy = -lx;
    for (const libTessel::Mesh& mesh : meshes) {
        for (std::size_t v = 0; v + 2 < mesh.vertices.size(); v += libTessel::Mesh::kVertexStride) {
            lx = std::min(lx, double(mesh.vertices[v]));
            hx = std::max(hx, double(mesh.vertices[v]));
            ly = std::min(ly, double(mesh.vertices[v + 1]));
            hy = std::max(hy, double(mesh.vertices[v + 1]));
        }
    }
    if (!expected.pictureMm.isEmpty()) {
        const double w = expected.pictureMm.width() + 2.0 * expected.borderWidthMm;
        const double h = expected.pictureMm.height() + 2.0 * expected.borderWidthMm;
        if (!(std::abs((hx - lx) - w) < 0.05 && std::abs((hy - ly) - h) < 0.05))
            problems << QStringLiteral("the pieces cover %1 x %2 mm, the picture and its border %3 x %4 mm")
                            .arg(hx - lx, 0, 'f', 2)
                            .arg(hy - ly, 0, 'f', 2)
                            .arg(w, 0, 'f', 2)
                            .arg(h, 0, 'f', 2);
    }

    // Per ray the highest point of any piece; the border's rays lie
    // outside the picture's rectangle.
    float top = -std::numeric_limits<float>::infinity();
    std::vector<float> rayTop(std::size_t(grid.count()), -std::numeric_limits<float>::infinity());
    for (const auto& piece : intervals) {
        for (std::size_t r = 0; r < piece.size(); ++r) {
            for (const auto& [lo, hi] : piece[r]) {
                rayTop[r] = std::max(rayTop[r], hi);
                top = std::max(top, hi);
            }
        }
    }
    const double bw = expected.borderWidthMm;
    auto inBorder = [&](int r) {
        const double x = grid.x0 + (r % grid.nx) * grid.step, y = grid.y0 + (r / grid.nx) * grid.step;
        // Half a cell's margin keeps the rays off the ring's inner edge.
        return bw > 0.0 && (x < lx + bw - 0.25 || x > hx - bw + 0.25 || y < ly + bw - 0.25 || y > hy - bw + 0.25)
               && x > lx + 0.1 && x < hx - 0.1 && y > ly + 0.1 && y < hy - 0.1;
    };
    int covered = 0, uneven = 0, ring = 0, ringMissing = 0, ringLow = 0;
    for (int r = 0; r < grid.count(); ++r) {
        const bool hit = std::isfinite(rayTop[std::size_t(r)]);
        if (inBorder(r)) {
            ++ring;
            if (!hit)
                ++ringMissing;
            else if (rayTop[std::size_t(r)] < expected.borderHeightMm - 0.01)
                ++ringLow;
        }
        if (!hit)
            continue;
        ++covered;
        if (rayTop[std::size_t(r)] < top - 0.01)
            ++uneven;
    }
    if (bw > 0.0) {
        // A few rays graze the ring's walls and read empty.
        if (ring == 0 || (ringMissing + ringLow) * 100 > ring)
            problems << QStringLiteral("of %1 rays through the border %2 meet no piece and %3 end below its %4 mm")
                            .arg(ring)
                            .arg(ringMissing)
                            .arg(ringLow)
                            .arg(expected.borderHeightMm);
    }
    if (expected.flat) {
        // The flat surface is the highest point everywhere, the border's
        // included (a few rays graze walls and read low).
        if (uneven * 200 > covered)
            problems << QStringLiteral("%1 of %2 rays end below the flat top at %3 mm")
                            .arg(uneven)
                            .arg(covered)
                            .arg(top, 0, 'f', 2);
    }
    return problems;
}

