/*
 * Divides a sample grid into a tree of rectangular cells and turns its leaves into triangles.
 * Levels are offered sample by sample, and a cell stays whole until a differing level forces it to
 * split. Cells then share vertices through an index map, refinement divides flat cells that touch
 * raised ones, and each leaf emits a fan or, for a single sample, two triangles. Vertices must be
 * in the map before refinement or emission, since both look them up there.
 */
#include "render/MeshNode.h"
#include "render/MeshNodePool.h"

#include <QDebug>

#include <cmath>

MeshNode::MeshNode(IMeshNodePool* p, int x, int y, int width, int height, int mx, int my, int d,
                   int l)
{
    reset(p, x, y, width, height, mx, my, d, l);
}

// Serves both construction and reuse, so it clears the links and children of an earlier use. The
// tolerance is not touched here; childOf sets it afterwards.
void MeshNode::reset(IMeshNodePool* p, int x, int y, int width, int height, int mx, int my, int d,
                     int l)
{
    rectangle = QRect(x, y, width, height);
    maxX = mx;
    maxY = my;
    depth = d;
    level = l;
    emitted = false;
    parent = nullptr;
    children.clear();
    cornerNodes.assign(4, nullptr);
    pool = p;
}

// Points are (row, column). The right and bottom corners are the samples shared with the next
// cell, limited to the grid's last one: x = 4 and width 4 give column 8, or 7 when maxX is 7.
MeshNode::Corners MeshNode::corners() const
{
    const int x = rectangle.x(), y = rectangle.y();
    const int w = rectangle.width(), h = rectangle.height();
    Corners c;
    c.topLeft = {y, x};
    c.topRight = {y, std::min(x + w, maxX)};
    c.bottomLeft = {std::min(y + h, maxY), x};
    c.bottomRight = {std::min(y + h, maxY), std::min(x + w, maxX)};
    c.centre = {std::min(y + h / 2, maxY), std::min(x + w / 2, maxX)};
    return c;
}

// Walks along the top, down the right side, back along the bottom and up the left side, stopping
// short of the start. A 2 by 2 cell gives 8 points, each once. With y growing by row this is
// counter-clockwise, the direction the fan in emitTriangles relies on.
std::vector<NodePoint> MeshNode::edgeWalk() const
{
    const Corners c = corners();
    const int top = c.topLeft.row, bottom = c.bottomLeft.row;
    const int left = c.topLeft.column, right = c.topRight.column;
    std::vector<NodePoint> walk;
    walk.reserve(size_t(2 * (right - left + bottom - top) + 1));
    for (int col = left; col <= right; ++col)
        walk.push_back({top, col});
    for (int row = top + 1; row <= bottom; ++row)
        walk.push_back({row, right});
    for (int col = right - 1; col >= left; --col)
        walk.push_back({bottom, col});
    for (int row = bottom - 1; row > top; --row)
        walk.push_back({row, left});
    return walk;
}

void MeshNode::addVertices(MeshIndexMap& indexMap, std::vector<float>& vertices, double cellSize,
                           double originX, double originY, float z)
{
    const Corners c = corners();
    if (rectangle.x() > maxX || rectangle.y() > maxY)
        return;
    auto add = [&](const NodePoint& p) {
        // The first cell to reach a sample creates its vertex; later ones reuse it and their z is
        // ignored. This lets refine pass 0 without flattening raised corners.
        int& cell = indexMap.at(p.row, p.column);
        if (cell != MeshIndexMap::kUnset)
            return;
        // Taken before the four pushes, so it is the index of the vertex about to be added: 12
        // floats stored means index 3.
        cell = int(vertices.size() / 4);
        vertices.push_back(float(p.column * cellSize) + float(originX));
        vertices.push_back(float(p.row * cellSize) + float(originY));
        vertices.push_back(z);
        vertices.push_back(0.0f);
    };
    if (hasCentreVertex())
        add(c.centre);
    add(c.topLeft);
    add(c.topRight);
    add(c.bottomLeft);
    add(c.bottomRight);
}

void MeshNode::emitTriangles(const MeshIndexMap& indexMap, std::vector<quint32>& indices,
                             const std::vector<float>& vertices, double, double, double, bool base)
{
    // Only leaves draw, as the children cover the same area. The top surface also skips cells
    // without a positive level, while the base draws them whatever their level.
    if (!children.empty())
        return;
    if (!base && level <= 0)
        return;
    const Corners c = corners();
    if (!base && (c.topLeft.row >= maxY || c.topLeft.column >= maxX))
        return;
    auto vertexOf = [&](const NodePoint& p) { return indexMap.vertexAt(p.row, p.column); };
    auto zOf = [&](int v) { return vertices[size_t(v) * 4 + 2]; };
    // The unset test must come first, because zOf would otherwise index the vertex array with the
    // unset marker. On the top surface a vertex at height 0 counts as no material.
    auto joins = [&](int v) { return v != MeshIndexMap::kUnset && (base || zOf(v) > 0.0f); };
    auto emitTri = [&](int a, int b, int d) {
        // Corners limited to the grid edge can coincide, and such a triangle has no area.
        if (a == b || b == d || a == d)
            return;
        indices.push_back(quint32(a));
        // The base swaps the last two corners so that its faces point the opposite way to the top.
        if (base) {
            indices.push_back(quint32(d));
            indices.push_back(quint32(b));
        } else {
            indices.push_back(quint32(b));
            indices.push_back(quint32(d));
        }
        emitted = true;
    };

    if (isOneSample()) {
        const int tl = vertexOf(c.topLeft), tr = vertexOf(c.topRight);
        const int bl = vertexOf(c.bottomLeft), br = vertexOf(c.bottomRight);
        auto tri = [&](int a, int b, int d) {
            if (joins(a) && joins(b) && joins(d))
                emitTri(a, b, d);
        };
        // The diagonal alternates like a chessboard, so the slant does not run one way across the
        // surface. If one corner has no material, the triangle that does not use it can still be
        // drawn.
        if ((c.topLeft.row + c.topLeft.column) % 2 == 0) {
            tri(tl, tr, br);
            tri(tl, br, bl);
        } else {
            tri(tr, br, bl);
            tri(tr, bl, tl);
        }
        return;
    }

    // Without a centre vertex the fan starts from the top-left corner, which is also on the walk.
    // Wedges containing it twice have zero area and turnsForward drops them.
    const int centre = hasCentreVertex() ? vertexOf(c.centre) : vertexOf(c.topLeft);
    if (!joins(centre))
        return;
    // A wedge of the fan turns counter-clockwise around the centre; where
    // edge points are left out (no material there) the gap between two
    // joined points can reach half a turn or more, and that wedge would fold
    // back over the others: it is left open instead.
    auto turnsForward = [&](int a, int b, int d) {
        const float* pa = vertices.data() + size_t(a) * 4;
        const float* pb = vertices.data() + size_t(b) * 4;
        const float* pd = vertices.data() + size_t(d) * 4;
        // Cross product of the two arms: from (0,0), arms to (1,0) and (0,1) give 1 and pass,
        // while (1,0) and (-1,0) give 0, a half turn, and are dropped.
        return (double(pb[0]) - pa[0]) * (double(pd[1]) - pa[1]) - (double(pb[1]) - pa[1]) * (double(pd[0]) - pa[0])
               > 0.0;
    };
    auto wedge = [&](int previousVertex, int nextVertex) {
        if (turnsForward(centre, previousVertex, nextVertex))
            emitTri(centre, previousVertex, nextVertex);
    };
    const std::vector<NodePoint> walk = edgeWalk();
    int first = MeshIndexMap::kUnset;
    int previous = MeshIndexMap::kUnset;
    // Visits every sample on the edge and not just the corners, so vertices added by smaller
    // neighbours join the fan and leave no crack along the shared edge.
    for (const NodePoint& p : walk) {
        const int v = vertexOf(p);
        if (!joins(v))
            continue;
        if (first == MeshIndexMap::kUnset)
            first = v;
        else
            wedge(previous, v);
        previous = v;
    }
    // Closes the ring from the last joined point to the first; with a single joined point there is
    // nothing to close.
    if (first != MeshIndexMap::kUnset && previous != first)
        wedge(previous, first);
}

namespace {
// With a pool, the pool supplies the node; otherwise Node fixes its type, so a BackNode's children
// are BackNodes too. The parent link is a raw pointer and holds no ownership.
template <typename Node>
std::shared_ptr<MeshNode> childOf(MeshNode& parent, int x, int y, int width, int height, int level)
{
    std::shared_ptr<MeshNode> child =
        parent.pool ? parent.pool->acquireNode(x, y, width, height, parent.maxX, parent.maxY, parent.depth + 1, level)
                    : std::make_shared<Node>(nullptr, x, y, width, height, parent.maxX, parent.maxY,
                                             parent.depth + 1, level);
    child->tolerance = parent.tolerance;
    child->parent = &parent;
    return child;
}
} // namespace

std::shared_ptr<MeshNode> MeshNode::makeChild(int x, int y, int width, int height, int l)
{
    return childOf<MeshNode>(*this, x, y, width, height, l);
}

std::shared_ptr<MeshNode> BackNode::makeChild(int x, int y, int width, int height, int l)
{
    return childOf<BackNode>(*this, x, y, width, height, l);
}

void MeshNode::split(int l)
{
    const int w = rectangle.width(), h = rectangle.height();
    if (w <= 0 || h <= 0) {
        qDebug() << "Invalid cell" << rectangle;
        return;
    }
    if (isOneSample())
        return;
    const int x = rectangle.x(), y = rectangle.y();
    if (w == 1 || h == 1) {
        // A strip halves along its long side only; quadrants would be empty.
        if (w == 1) {
            const int hh = h / 2;
            children = {makeChild(x, y, 1, hh, l), makeChild(x, y + hh, 1, h - hh, l)};
        } else {
            const int hw = w / 2;
            children = {makeChild(x, y, hw, 1, l), makeChild(x + hw, y, w - hw, 1, l)};
        }
        return;
    }
    // The right and bottom parts take the odd sample, so the children cover the cell without a
    // gap: a width of 5 becomes 2 and 3.
    const int hw = std::max(1, w / 2), hh = h / 2;
    const int rw = w % 2, rh = h % 2;
    children = {makeChild(x, y, hw, hh, l), makeChild(x + hw, y, hw + rw, hh, l),
                makeChild(x, y + hh, hw, hh + rh, l), makeChild(x + hw, y + hh, hw + rw, hh + rh, l)};
}

void MeshNode::splitAt(int row, int column, int l)
{
    const int w = rectangle.width(), h = rectangle.height();
    if (w <= 0 || h <= 0) {
        qDebug() << "Invalid cell" << rectangle;
        return;
    }
    if (isOneSample())
        return;
    const int x = rectangle.x(), y = rectangle.y();
    // The cut runs through the sample, which becomes the top-left of the lower right part. In an 8
    // by 8 cell at the origin, row 3 and column 5 give widths 5 and 3 and heights 3 and 5.
    const int cw = std::clamp(column - x, 0, w - 1);
    const int ch = std::clamp(row - y, 0, h - 1);
    children.clear();
    auto add = [&](int cx, int cy, int cwid, int chei) {
        if (cwid > 0 && chei > 0)
            children.push_back(makeChild(cx, cy, cwid, chei, l));
    };
    add(x, y, cw, ch);
    add(x + cw, y, w - cw, ch);
    add(x, y + ch, cw, h - ch);
    add(x + cw, y + ch, w - cw, h - ch);
    for (auto& child : children) {
        const bool strip = (child->rectangle.width() == 1) != (child->rectangle.height() == 1);
        if (strip)
            child->splitAt(row, column, l);
    }
}

bool MeshNode::offerToChildren(int row, int column, int l)
{
    if (children.empty()) {
        // New children start at level -1, which setLevelAt treats as free to take the first level
        // offered.
        if (splitAtPoint)
            splitAt(row, column, -1);
        else
            split(-1);
    }
    for (auto& child : children)
        if (child->setLevelAt(row, column, l))
            return true;
    return true;
}

// Returns false only when the sample lies outside the cell, which tells offerToChildren to try the
// next child.
bool MeshNode::setLevelAt(int row, int column, int l)
{
    if (!contains(row, column))
        return false;
    const int value = storedLevel(l);
    if (isOneSample()) {
        level = value;
        return true;
    }
    const bool insideGrid = row >= 0 && row < maxY && column >= 0 && column < maxX;
    // A whole cell stands for one level: after taking 2 it absorbs further 2s, and a 3 sends it on
    // to its children. Samples on the limits maxX and maxY are not absorbed here and go down to
    // smaller cells.
    if (insideGrid && children.empty() && (level == -1 || level == value)) {
        level = value;
        return true;
    }
    // Passes the original l and not value, so that each cell applies its own storedLevel once.
    return offerToChildren(row, column, l);
}

void MeshNode::refine(MeshIndexMap& indexMap, std::vector<float>& vertices, double cellSize,
                      double originX, double originY)
{
    if (isOneSample() || rectangle.x() >= maxX || rectangle.y() >= maxY)
        return;
    const Corners c = corners();
    const int centre = hasCentreVertex() ? indexMap.vertexAt(c.centre.row, c.centre.column)
                                         : indexMap.vertexAt(c.topLeft.row, c.topLeft.column);
    if (centre == MeshIndexMap::kUnset)
        return;
    const float cz = vertices[size_t(centre) * 4 + 2];
    // Only a cell whose fan centre is at height 0 needs work: on the top surface emitTriangles
    // would draw nothing for it, even where its edge is raised. Smaller cells limit that gap to
    // the samples that lack material.
    if (cz != 0.0f)
        return;
    bool notFlat = false;
    bool raised = false;
    for (const NodePoint& p : edgeWalk()) {
        const int v = indexMap.vertexAt(p.row, p.column);
        if (v == MeshIndexMap::kUnset)
            continue;
        const float z = vertices[size_t(v) * 4 + 2];
        if (std::fabs(z - cz) > tolerance)
            notFlat = true;
        if (z > 0.0f)
            raised = true;
    }
    // A cell with a level splits when an edge height differs from the centre by more than the
    // tolerance; one without a level splits on any raised edge point.
    if (!((level > 0 && notFlat) || (level <= 0 && raised)))
        return;
    // Replaces the list of children, so refine must start from a leaf. The children keep this
    // cell's level and are therefore drawn or skipped by the same rule.
    split(level);
    for (auto& child : children) {
        // Each child needs its vertices in the map before its own refine looks up the centre. New
        // ones start at height 0, so the division can continue towards the raised edge.
        child->addVertices(indexMap, vertices, cellSize, originX, originY, 0.0f);
        child->refine(indexMap, vertices, cellSize, originX, originY);
    }
}
