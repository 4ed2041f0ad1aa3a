/*
 * Turns an image of height levels into a triangle mesh. readLevels fills levelGrid, then build
 * merges equal samples into square nodes, whose vertices are registered in topIndexMap and whose
 * triangles go to indices. Without a mask buildBaseAndWalls closes the solid, with one buildBottom
 * does. addFrame works on a finished unmasked mesh: it cuts back to topIndexEnd and topVertexEnd
 * and puts a frame and a new base in place of the old base and walls. A vertex takes four floats,
 * and the reserved ones stay in front.
 */
#include "render/QuadMesh.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <map>

namespace {
// Doubles from 1 until v is reached: 5 gives 8, 8 gives 8, and 1 or less gives 1. v must not
// exceed 2^30, or the shift overflows.
int nextPowerOfTwo(int v)
{
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}
} // namespace

QuadMesh::QuadMesh(const QImage& levelImage, const quint16* m, double lh, double flh, int top,
                   int base, double cell, double ox, double oy, int reserved, bool usePoolForBase)
    : mask(m), layerHeight(lh), firstLayerHeight(flh), cellSize(cell), originX(ox), originY(oy),
      topLayer(top), baseLayers(base), reservedVertices(std::max(reserved, 0))
{
    // readLevels uses this factor, so it has to be set first, here and in rebuild.
    levelScale = double(topLayer - baseLayers) / 65535.0;
    vertices.assign(size_t(reservedVertices) * 4, 0.0f);
    readLevels(levelImage);
    mask = nullptr; // the caller's buffer is only read while the levels are
    valid = build(usePoolForBase);
}

bool QuadMesh::rebuild(const QImage& levelImage, const quint16* m, double cell, int top, int base,
                       bool usePoolForBase)
{
    levelGrid.clear();
    // buildUnchecked returns before sizing the maps when the grid is too small, so the entries of
    // the previous mesh are dropped here.
    topIndexMap.reset(1, 1);
    backIndexMap.reset(1, 1);
    indices.clear();
    mask = m;
    // readLevels only raises this flag, so a rebuild without a mask would otherwise keep the old
    // answer.
    hasMask = false;
    topLayer = top;
    baseLayers = base;
    levelScale = double(topLayer - baseLayers) / 65535.0;
    cellSize = cell;
    readLevels(levelImage);
    mask = nullptr;
    valid = build(usePoolForBase);
    return valid;
}

// Shifts the finished vertices by the difference to the old origin, so nothing is triangulated
// again. Heights and the reserved vertices stay as they are.
void QuadMesh::setOrigin(double x, double y)
{
    const float dx = float(x - originX), dy = float(y - originY);
    for (size_t v = size_t(reservedVertices); v < vertices.size() / 4; ++v) {
        vertices[v * 4] += dx;
        vertices[v * 4 + 1] += dy;
    }
    originX = x;
    originY = y;
}

// Level 1 ends at the first layer's height and each further level adds one layer: with layers of
// 0.2 and a first layer of 0.3, level 3 lies at 0.7. Level 0 is the ground.
float QuadMesh::zOfLevel(int level) const
{
    return level > 0 ? float((level - 1) * layerHeight + firstLayerHeight) : 0.0f;
}

void QuadMesh::readLevels(const QImage& source)
{
    // The loop below reads each scan line as QRgb, which needs one of these 32-bit formats.
    const QImage image = (source.format() == QImage::Format_ARGB32 || source.format() == QImage::Format_RGB32)
                             ? source
                             : source.convertToFormat(QImage::Format_ARGB32);
    const int w = image.width(), h = image.height();
    // The mask must hold w * h entries, row after row without padding. One that contains no 1
    // counts as no mask, and the mesh then gets the plain base and walls.
    if (mask && w > 0 && h > 0) {
        for (qint64 i = 0; i < qint64(w) * h && !hasMask; ++i)
            hasMask = mask[i] == 1;
    }
    if (!hasMask)
        mask = nullptr;
    // A masked image gets a ring of level 0 samples, so solid pixels on its edge have empty
    // neighbours too: 4 x 3 pixels become a 6 x 5 grid.
    const int frame = hasMask ? 1 : 0;
    grid = QSize(w + 2 * frame, h + 2 * frame);
    levelGrid.assign(size_t(grid.width()) * size_t(grid.height()), 0);
    for (int row = 0; row < h; ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(row));
        for (int col = 0; col < w; ++col) {
            const qint64 pixel = qint64(row) * w + col;
            int level = 0;
            if (!(hasMask && mask[pixel] == 1)) {
                // Red is the high byte and blue the low byte of a 16-bit value; green is ignored.
                // Red 128 and blue 0 give 32768, which with 5 base layers and 105 top layers
                // becomes round(50.0008) + 5 = level 55.
                const int v = qRed(line[col]) * 256 + qBlue(line[col]);
                level = int(std::floor(v * levelScale + 0.5) + baseLayers);
                // Solid pixels keep at least one layer: a level of 0 would
                // open a hole in the top surface over the base.
                level = std::clamp(level, 1, 65535);
            }
            levelGrid[size_t(row + frame) * size_t(grid.width()) + size_t(col + frame)] = quint16(level);
        }
    }
}

// Runs buildUnchecked and turns an exception into false and an empty mesh. A grid with fewer than
// two samples on a side is no failure: it returns true, also without triangles.
bool QuadMesh::build(bool usePoolForBase)
{
    try {
        buildUnchecked(usePoolForBase);
        return true;
    } catch (const std::exception& e) {
        // An index outside a map is a construction fault: leave an empty
        // mesh rather than taking the program down.
        qWarning() << "QuadMesh::build —" << e.what();
    }
    nodes.clear();
    baseNode.reset();
    indices.clear();
    vertices.assign(size_t(reservedVertices) * 4, 0.0f);
    return false;
}

void QuadMesh::buildUnchecked(bool usePoolForBase)
{
    nodes.clear();
    baseNode.reset();
    indices.clear();
    vertices.assign(size_t(reservedVertices) * 4, 0.0f);
    topLevels.clear();
    levelSizes.clear();

    const int gw = grid.width(), gh = grid.height();
    if (gw < 2 || gh < 2)
        return; // no cell to cover
    // A square whose side is a power of two can be halved down to one cell. A 5 x 3 grid is placed
    // in 8 x 8, and the samples outside it hold -1, which never merges or becomes a node.
    const int side = std::max(nextPowerOfTwo(gw), nextPowerOfTwo(gh));
    topIndexMap.reset(side, side);
    backIndexMap.reset(side, side);

    // Level pyramid, finest first while building.
    std::vector<std::vector<int>> pyramid;
    std::vector<int> finest(size_t(side) * size_t(side), -1);
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c)
            finest[size_t(r) * size_t(side) + size_t(c)] = levelGrid[size_t(r) * size_t(gw) + size_t(c)];
    pyramid.push_back(std::move(finest));
    for (int s = side; s > 1; s /= 2) {
        // The push_back below may move the vectors and invalidate this reference, so all work on
        // the finer level has to end before it.
        std::vector<int>& fine = pyramid.back();
        const int n = s / 2;
        std::vector<int> coarse(size_t(n) * size_t(n), -1);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                int* a = &fine[size_t(2 * r) * size_t(s) + size_t(2 * c)];
                int* b = a + 1;
                int* d = a + s;
                int* e = d + 1;
                // Four equal solid cells become one cell of the next level, and -2 marks them as
                // covered so that no area gets two nodes. Four cells of level 7 leave a single 7
                // in coarse, which may merge again. Level 0 stays unmerged and gets no node.
                if (*a > 0 && *a == *b && *a == *d && *a == *e) {
                    coarse[size_t(r) * size_t(n) + size_t(c)] = *a;
                    *a = *b = *d = *e = -2;
                }
            }
        }
        pyramid.push_back(std::move(coarse));
    }
    const int levelCount = int(pyramid.size());
    // Reverses the pyramid, so topLevels[0] is the single coarsest cell. With side 8 the level
    // sizes become 1, 2, 4 and 8.
    for (int i = levelCount - 1; i >= 0; --i) {
        topLevels.push_back(std::move(pyramid[size_t(i)]));
        const int s = side >> i;
        levelSizes.emplace_back(s, s);
    }

    // Nodes, coarsest first.
    const int maxX = gw - 1, maxY = gh - 1;
    for (int i = 0; i < levelCount; ++i) {
        const int s = levelSizes[size_t(i)].width();
        // The width of a node in samples: with four levels, b is 8 for i = 0 and 1 for i = 3.
        const int b = 1 << (levelCount - 1 - i);
        const std::vector<int>& cells = topLevels[size_t(i)];
        for (int j = 0; j < s; ++j)
            for (int k = 0; k < s; ++k) {
                const int value = cells[size_t(j) * size_t(s) + size_t(k)];
                if (value <= 0)
                    continue;
                nodes.push_back(std::make_shared<MeshNode>(nullptr, k * b, j * b, b, b, maxX, maxY, i, value));
                // The cells of the top surface end one sample before the
                // grid does: nodes on the last row or column reach past them.
                if (k * b + b > maxX || j * b + b > maxY)
                    qDebug() << "Partially adding Node with size "
                             << QRect(k * b, j * b, std::min(b, maxX - k * b), std::min(b, maxY - j * b))
                             << "\n Max Dimensions: " << QRect(0, 0, maxX, maxY);
            }
    }

    // All nodes register their vertices before the first one emits triangles, so emitTriangles
    // gets a map that already holds the vertices of the neighbours.
    for (auto& node : nodes)
        if (node->rectangle.x() <= maxX && node->rectangle.y() <= maxY)
            node->addVertices(topIndexMap, vertices, cellSize, originX, originY, 0.0f);

    // Heights: every vertex passes through its own sample.
    for (int r = 0; r < gh; ++r)
        for (int c = 0; c < gw; ++c) {
            // The nodes were given 0 as height, so the real one is filled in here, before the
            // triangles are emitted. A corner on a level 0 sample ends up on the ground.
            const int v = topIndexMap.vertexAt(r, c);
            if (v != MeshIndexMap::kUnset)
                vertices[size_t(v) * 4 + 2] = zOfLevel(levelGrid[size_t(r) * size_t(gw) + size_t(c)]);
        }

    for (auto& node : nodes)
        node->emitTriangles(topIndexMap, indices, vertices, cellSize, originX, originY, false);

    // Taken before base and walls are added, so it covers the vertices of the top surface only.
    usedVertices.assign(vertices.size() / 4, false);
    for (quint32 i : indices)
        usedVertices[i] = true;
    // addFrame truncates to these two marks, so they must be set before anything is put under the
    // surface. The first counts indices, the second floats rather than vertices.
    topIndexEnd = indices.size();
    topVertexEnd = vertices.size();

    if (hasMask)
        buildBottom();
    else
        buildBaseAndWalls(usePoolForBase);
}

void QuadMesh::buildBaseAndWalls(bool usePoolForBase)
{
    const int gw = grid.width(), gh = grid.height();
    const int maxX = gw - 1, maxY = gh - 1;
    // Puts a ground vertex under a boundary sample that has a top vertex, with the same x and y so
    // the wall stands upright. The corners are reached by both loops below, and the check on the
    // cell keeps them from getting a second one.
    auto addBottom = [&](int r, int c) {
        if (topIndexMap.vertexAt(r, c) == MeshIndexMap::kUnset)
            return;
        int& cell = backIndexMap.at(r, c);
        if (cell != MeshIndexMap::kUnset)
            return;
        const int top = topIndexMap.vertexAt(r, c);
        cell = int(vertices.size() / 4);
        vertices.insert(vertices.end(), {vertices[size_t(top) * 4], vertices[size_t(top) * 4 + 1], 0.0f, 0.0f});
    };
    for (int c = 0; c <= maxX; ++c) {
        addBottom(0, c);
        addBottom(maxY, c);
    }
    for (int r = 0; r <= maxY; ++r) {
        addBottom(r, 0);
        addBottom(r, maxX);
    }

    if (usePoolForBase)
        baseNode = backNodePool.acquireNode(0, 0, maxX, maxY, maxX, maxY, 0, 0);
    else
        baseNode = std::make_shared<BackNode>(nullptr, 0, 0, maxX, maxY, maxX, maxY, 0, 0);
    // The boundary copies are already in backIndexMap at this point, so the base can use the same
    // vertices as the walls.
    baseNode->addVertices(backIndexMap, vertices, cellSize, originX, originY, 0.0f);
    baseNode->emitTriangles(backIndexMap, indices, vertices, cellSize, originX, originY, true);

    // Joins consecutive boundary vertices with two triangles each; samples without a ground vertex
    // are skipped. The points must run counter-clockwise seen from above, since that order makes
    // the triangles face outwards. The four sides below do so, each including both corners, so the
    // walls meet there.
    auto wall = [&](const std::vector<std::pair<int, int>>& points) {
        std::vector<int> bottom, top;
        for (const auto& [r, c] : points) {
            const int b = backIndexMap.vertexAt(r, c);
            if (b == MeshIndexMap::kUnset)
                continue;
            bottom.push_back(b);
            top.push_back(topIndexMap.vertexAt(r, c));
        }
        // Written as i + 1 < size because size - 1 would wrap around for an empty side. Three
        // points give two wall pieces, four triangles.
        for (size_t i = 0; i + 1 < bottom.size(); ++i) {
            indices.insert(indices.end(), {quint32(bottom[i]), quint32(bottom[i + 1]), quint32(top[i])});
            indices.insert(indices.end(), {quint32(bottom[i + 1]), quint32(top[i + 1]), quint32(top[i])});
        }
    };
    std::vector<std::pair<int, int>> side;
    for (int c = 0; c <= maxX; ++c)
        side.emplace_back(0, c);
    wall(side);
    side.clear();
    for (int r = 0; r <= maxY; ++r)
        side.emplace_back(r, maxX);
    wall(side);
    side.clear();
    for (int c = maxX; c >= 0; --c)
        side.emplace_back(maxY, c);
    wall(side);
    side.clear();
    for (int r = maxY; r >= 0; --r)
        side.emplace_back(r, 0);
    wall(side);
}

// Replaces base and walls with a flat-topped frame of the given width and height around the
// surface. Every refusal comes before the first change, so on false the mesh is as it was. The
// negated comparisons also turn away NaN.
bool QuadMesh::addFrame(double width, double height)
{
    const int gw = grid.width(), gh = grid.height();
    if (!valid || hasMask || gw < 2 || gh < 2 || !(width > 0.0) || !(height > 0.0) || !std::isfinite(width)
        || !std::isfinite(height) || topIndexEnd == 0)
        return false;
    const int maxX = gw - 1, maxY = gh - 1;
    // The boundary of the top surface, counter-clockwise seen from above:
    // row 0 left to right, the last column down, the last row right to left,
    // column 0 up; each side from corner to corner.
    std::vector<std::pair<int, int>> sides[4];
    for (int c = 0; c <= maxX; ++c)
        sides[0].emplace_back(0, c);
    for (int r = 0; r <= maxY; ++r)
        sides[1].emplace_back(r, maxX);
    for (int c = maxX; c >= 0; --c)
        sides[2].emplace_back(maxY, c);
    for (int r = maxY; r >= 0; --r)
        sides[3].emplace_back(r, 0);
    std::vector<std::vector<quint32>> points(4);
    for (int s = 0; s < 4; ++s)
        for (const auto& [r, c] : sides[s]) {
            const int v = topIndexMap.vertexAt(r, c);
            if (v != MeshIndexMap::kUnset)
                points[size_t(s)].push_back(quint32(v));
        }
    // The outer rectangle is measured from the corners and neighbouring sides join there, so each
    // side must begin and end on a corner vertex.
    for (int s = 0; s < 4; ++s) {
        const std::vector<quint32>& side = points[size_t(s)];
        if (side.size() < 2 || side.front() != quint32(topIndexMap.vertexAt(sides[s].front().first, sides[s].front().second))
            || side.back() != quint32(topIndexMap.vertexAt(sides[s].back().first, sides[s].back().second)))
            return false; // a corner without a vertex
    }

    indices.resize(topIndexEnd);
    vertices.resize(topVertexEnd);
    // The base added at the end is two plain triangles, so there is no base node afterwards.
    baseNode.reset();
    const float top = float(height);
    auto addVertex = [this](float x, float y, float z) {
        vertices.insert(vertices.end(), {x, y, z, 0.0f});
        return quint32(vertices.size() / 4 - 1);
    };
    // Drops triangles with a repeated vertex. The wall code below relies on this where a sample
    // lies at the frame's height and is its own frame vertex.
    auto addTriangle = [this](quint32 a, quint32 b, quint32 c) {
        if (a != b && b != c && a != c)
            indices.insert(indices.end(), {a, b, c});
    };
    // These read by index each time, because addVertex can reallocate vertices and a kept pointer
    // would dangle.
    auto x = [this](quint32 v) { return vertices[size_t(v) * 4]; };
    auto y = [this](quint32 v) { return vertices[size_t(v) * 4 + 1]; };
    auto z = [this](quint32 v) { return vertices[size_t(v) * 4 + 2]; };

    // The top triangle on each boundary edge, to split it where the edge
    // crosses the frame's height.
    std::vector<bool> onBoundary(vertices.size() / 4, false);
    for (const auto& side : points)
        for (quint32 v : side)
            onBoundary[v] = true;
    // The key is a directed edge. A neighbour on the other side holds the same edge as (b, a), so
    // the two get separate entries.
    std::map<std::pair<quint32, quint32>, size_t> edgeTriangle;
    for (size_t t = 0; t < topIndexEnd; t += 3)
        for (int k = 0; k < 3; ++k) {
            const quint32 a = indices[t + size_t(k)], b = indices[t + size_t((k + 1) % 3)];
            if (onBoundary[a] && onBoundary[b])
                edgeTriangle[{a, b}] = t;
        }
    auto splitEdge = [&](quint32 a, quint32 b, quint32 middle) {
        auto it = edgeTriangle.find({a, b});
        if (it == edgeTriangle.end())
            return;
        const size_t t = it->second;
        int k = 0;
        while (indices[t + size_t(k)] != a)
            ++k;
        const quint32 other = indices[t + size_t((k + 2) % 3)];
        indices[t + size_t((k + 1) % 3)] = middle; // (a, middle, other)
        indices.insert(indices.end(), {middle, b, other});
        edgeTriangle.erase(it);
    };

    // Frame-top vertices over the boundary samples; a sample at the frame's
    // height is its own.
    std::map<quint32, quint32> frameAt;
    // Remembered per sample, so adjoining edges, and two sides at their common corner, use one
    // frame vertex and leave no gap.
    auto frameVertex = [&](quint32 p) {
        auto it = frameAt.find(p);
        if (it != frameAt.end())
            return it->second;
        const quint32 f = z(p) == top ? p : addVertex(x(p), y(p), top);
        frameAt.emplace(p, f);
        return f;
    };
    const float w = float(width);
    // The corners follow the order of the sides, so side s runs from outer[s] to the next one. A
    // relief over 0..100 by 0..50 with width 5 gives (-5, -5), (105, -5), (105, 55) and (-5, 55).
    const float x0 = x(points[0].front()) - w, x1 = x(points[0].back()) + w;
    const float y0 = y(points[0].front()) - w, y1 = y(points[2].front()) + w;
    const float outer[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    quint32 outerTop[4], outerBottom[4];
    for (int k = 0; k < 4; ++k) {
        outerTop[k] = addVertex(outer[k][0], outer[k][1], top);
        outerBottom[k] = addVertex(outer[k][0], outer[k][1], 0.0f);
    }

    for (int s = 0; s < 4; ++s) {
        const std::vector<quint32>& side = points[size_t(s)];
        std::vector<quint32> inner{frameVertex(side[0])}; // the frame's inner top edge, in order
        for (size_t i = 0; i + 1 < side.size(); ++i) {
            const quint32 p = side[i], q = side[i + 1];
            const quint32 fp = frameVertex(p), fq = frameVertex(q);
            const float a = z(p), b = z(q);
            // If both ends are at the frame's height, fp is p and fq is q. Both triangles are then
            // dropped, as there is no wall to build.
            if (a >= top && b >= top) {
                // The relief stands above the frame: its wall faces out.
                addTriangle(fp, fq, p);
                addTriangle(fq, q, p);
            } else if (a <= top && b <= top) {
                // The frame stands above the relief: its wall faces in.
                addTriangle(q, p, fp);
                addTriangle(fq, q, fp);
            } else {
                // The edge crosses the frame's height at one point.
                const double t = (double(top) - a) / (double(b) - a);
                const quint32 c = addVertex(float(x(p) + t * (double(x(q)) - x(p))),
                                            float(y(p) + t * (double(y(q)) - y(p))), top);
                splitEdge(p, q, c);
                // One triangle on each side of c: it faces out where the relief is higher and in
                // where the frame is. (fq, q, c) serves both cases, because q above or below fq
                // reverses its facing.
                if (a < top) {
                    addTriangle(c, p, fp);
                    addTriangle(fq, q, c);
                } else {
                    addTriangle(fp, c, p);
                    addTriangle(fq, q, c);
                }
                // The crossing lies on the frame's inner top edge as well, so the top fan below
                // has to pass through it.
                inner.push_back(c);
            }
            inner.push_back(fq);
        }
        // The frame's top on this side, and its outer wall.
        const quint32 start = outerTop[s], end = outerTop[(s + 1) % 4];
        // A fan from the outer corner covers the inner edge, and one more triangle reaches the
        // next corner. Three inner points give 2 + 1 triangles.
        for (size_t k = 0; k + 1 < inner.size(); ++k)
            addTriangle(start, inner[k + 1], inner[k]);
        addTriangle(start, end, inner.back());
        const quint32 b0 = outerBottom[s], b1 = outerBottom[(s + 1) % 4];
        addTriangle(b0, b1, start);
        addTriangle(b1, end, start);
    }
    // One flat base under relief and frame.
    addTriangle(outerBottom[0], outerBottom[2], outerBottom[1]);
    addTriangle(outerBottom[0], outerBottom[3], outerBottom[2]);
    return true;
}

void QuadMesh::separateTouchingPieces()
{
    // Two solid areas that touch at one raised sample would share its
    // vertex, so the wall edge under it would carry four triangles. Each fan
    // of top triangles around such a vertex gets a vertex of its own there,
    // moved a small inset (kTouchInset of a cell) from the sample towards
    // the inside of its fan: an STL reader, which tells vertices apart only
    // by position, then also sees every edge between exactly two triangles.
    // Fans that meet at z = 0 have no wall edge below and stay as they are.
    const size_t triangleCount = indices.size() / 3;
    const size_t vertexCount = vertices.size() / 4;
    // Builds a table of the triangles at each vertex: those of v are uses[firstUse[v]] up to
    // uses[firstUse[v + 1]]. Vertices used 2, 1 and 3 times give the starts 0, 2, 3 and the end 6.
    std::vector<quint32> firstUse(vertexCount + 1, 0);
    for (quint32 v : indices)
        ++firstUse[size_t(v) + 1];
    for (size_t v = 0; v < vertexCount; ++v)
        firstUse[v + 1] += firstUse[v];
    std::vector<quint32> uses(indices.size());
    {
        // A copy serves as the write position, because firstUse is still needed unchanged as the
        // start of each range.
        std::vector<quint32> fill(firstUse.begin(), firstUse.end() - 1);
        for (size_t t = 0; t < triangleCount; ++t)
            for (int k = 0; k < 3; ++k)
                uses[fill[indices[t * 3 + size_t(k)]]++] = quint32(t);
    }

    const double inset = kTouchInset * cellSize;
    std::vector<size_t> fanOf;
    std::map<quint32, size_t> neighbourFan;
    // vertexCount was taken before the loop, so the vertices added for split fans are not visited
    // themselves.
    for (size_t v = 0; v < vertexCount; ++v) {
        const size_t begin = firstUse[v], end = firstUse[v + 1];
        if (end - begin < 2 || vertices[v * 4 + 2] == 0.0f)
            continue;
        // Union the triangles around v that share an edge through v.
        fanOf.resize(end - begin);
        for (size_t i = 0; i < fanOf.size(); ++i)
            fanOf[i] = i;
        // Follows the links to the representative of a group and shortens the path on the way.
        auto root = [&](size_t i) {
            while (fanOf[i] != i)
                i = fanOf[i] = fanOf[fanOf[i]];
            return i;
        };
        neighbourFan.clear();
        for (size_t i = begin; i < end; ++i) {
            const size_t t = uses[i];
            for (int k = 0; k < 3; ++k) {
                const quint32 other = indices[t * 3 + size_t(k)];
                if (other == v)
                    continue;
                // If the neighbour is already known, an earlier triangle also contains v and that
                // neighbour. The two share this edge and belong to one fan.
                auto [it, added] = neighbourFan.emplace(other, i - begin);
                if (!added)
                    fanOf[root(i - begin)] = root(it->second);
            }
        }
        // The fan of the first triangle keeps v. If all the others have the same root there is
        // only one fan, and nothing is split.
        const size_t keep = root(0);
        bool single = true;
        for (size_t i = begin; i < end && single; ++i)
            single = root(i - begin) == keep;
        if (single)
            continue;
        // Per fan: its vertex (the kept fan keeps v) and the direction
        // towards its inside, the sum of its triangles' directions from v.
        struct Fan
        {
            quint32 vertex;
            double dx = 0.0, dy = 0.0;
        };
        std::map<size_t, Fan> fans;
        // The original position, kept because the first fan moves v itself at the end while other
        // fans still measure from here.
        const double vx = vertices[v * 4], vy = vertices[v * 4 + 1];
        for (size_t i = begin; i < end; ++i) {
            const size_t fan = root(i - begin);
            auto it = fans.find(fan);
            if (it == fans.end()) {
                quint32 vertex = quint32(v);
                if (fan != keep) {
                    vertex = quint32(vertices.size() / 4);
                    vertices.insert(vertices.end(), {vertices[v * 4], vertices[v * 4 + 1], vertices[v * 4 + 2],
                                                     vertices[v * 4 + 3]});
                }
                it = fans.emplace(fan, Fan{vertex}).first;
            }
            // Each edge counts with length 1, so long triangles don't pull the direction towards
            // themselves.
            double cx = 0.0, cy = 0.0;
            for (int k = 0; k < 3; ++k) {
                // Triangles that share an edge through v are in the same fan and get the same new
                // vertex, so the fans of vertices visited later stay joined.
                quint32& corner = indices[size_t(uses[i]) * 3 + size_t(k)];
                if (corner == v) {
                    corner = it->second.vertex;
                    continue;
                }
                const double ex = vertices[size_t(corner) * 4] - vx, ey = vertices[size_t(corner) * 4 + 1] - vy;
                const double length = std::hypot(ex, ey);
                if (length > 0.0) {
                    cx += ex / length;
                    cy += ey / length;
                }
            }
            it->second.dx += cx;
            it->second.dy += cy;
        }
        for (const auto& [fan, f] : fans) {
            const double length = std::hypot(f.dx, f.dy);
            // Directions that cancel out leave no inside to move towards, so this vertex stays on
            // the sample.
            if (!(length > 0.0))
                continue;
            vertices[size_t(f.vertex) * 4] = float(vx + inset * f.dx / length);
            vertices[size_t(f.vertex) * 4 + 1] = float(vy + inset * f.dy / length);
        }
    }
}

void QuadMesh::buildBottom()
{
    // Under the solid part: the top surface mirrored at z = 0, joined to it
    // by walls along every open edge of the top surface.
    separateTouchingPieces();
    // This counts indices, not triangles. It bounds the loops below, which append to indices while
    // they read the top surface.
    const size_t topTriangles = indices.size();
    // Sized for the vertices that exist now, so bottomVertex may only be given vertices of the top
    // surface, never one it has just made.
    std::vector<int> bottomOf(vertices.size() / 4, -1);
    auto bottomVertex = [&](quint32 top) {
        if (bottomOf[top] < 0) {
            // A vertex on the ground is its own mirror image, so top and bottom meet there without
            // a wall.
            if (vertices[size_t(top) * 4 + 2] == 0.0f) {
                bottomOf[top] = int(top);
            } else {
                bottomOf[top] = int(vertices.size() / 4);
                vertices.insert(vertices.end(), {vertices[size_t(top) * 4], vertices[size_t(top) * 4 + 1], 0.0f, 0.0f});
            }
        }
        return quint32(bottomOf[top]);
    };
    // Counts directed edges. Two neighbours run along their common edge in opposite directions, so
    // a -> b without b -> a is an open edge.
    std::map<std::pair<quint32, quint32>, int> edgeUse;
    for (size_t t = 0; t < topTriangles; t += 3)
        for (int k = 0; k < 3; ++k)
            ++edgeUse[{indices[t + size_t(k)], indices[t + size_t((k + 1) % 3)]}];
    for (size_t t = 0; t < topTriangles; t += 3) {
        const quint32 a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Swapping b and c turns the mirrored triangle round to face down.
        indices.insert(indices.end(), {bottomVertex(a), bottomVertex(c), bottomVertex(b)});
    }
    for (size_t t = 0; t < topTriangles; t += 3)
        for (int k = 0; k < 3; ++k) {
            const quint32 a = indices[t + size_t(k)], b = indices[t + size_t((k + 1) % 3)];
            if (edgeUse.count({b, a}))
                continue;
            const quint32 a0 = bottomVertex(a), b0 = bottomVertex(b);
            // An open edge with both ends raised gets two triangles, one with a single raised end
            // gets one, and one lying on the ground gets none.
            if (a0 != a)
                indices.insert(indices.end(), {a, a0, b});
            if (b0 != b)
                indices.insert(indices.end(), {b, a0, b0});
        }
}
