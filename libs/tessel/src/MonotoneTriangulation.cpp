#include "MonotoneTriangulation.h"

#include <algorithm>
#include <cmath>

namespace libTessel::detail {

namespace {

// Twice the signed area of the triangle a, b, c (positive: counter-clockwise).
std::int64_t orient(const PlanePoint& a, const PlanePoint& b, const PlanePoint& c)
{
    return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

// Points on a line u = const along one chain are swept as if that run were
// tilted forward by an infinitesimal amount in proportion to how far along
// the run they lie: the chain becomes strictly monotone and every run stays
// straight. The sign of an orientation is then that of the untilted one,
// or where that is zero, that of the tilt's first-order term.
int tiltedOrient(const PlanePoint& a, std::int64_t wa, const PlanePoint& b, std::int64_t wb, const PlanePoint& c,
                 std::int64_t wc)
{
    const std::int64_t plain = orient(a, b, c);
    if (plain != 0)
        return plain > 0 ? 1 : -1;
    // Points on one slanted line stay there: the tilt only decides about
    // runs along a line u = const.
    if (a.u != b.u && b.u != c.u && a.u != c.u)
        return 0;
    const std::int64_t tilt = (wb - wa) * (c.v - a.v) - (b.v - a.v) * (wc - wa);
    return (tilt > 0) - (tilt < 0);
}

std::int64_t doubledArea(const std::vector<PlanePoint>& ring, const std::vector<std::uint32_t>& positions)
{
    std::int64_t area = 0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const PlanePoint& a = ring[positions[i]];
        const PlanePoint& b = ring[positions[(i + 1) % positions.size()]];
        area += a.u * b.v - b.u * a.v;
    }
    return area;
}

// The chain of `piece` from `from` to `to` in the given direction, as
// indices into the piece.
void collectChain(std::size_t count, std::size_t from, std::size_t to, bool forward, std::vector<std::uint32_t>& out)
{
    out.clear();
    std::size_t i = from;
    for (;;) {
        out.push_back(std::uint32_t(i));
        if (i == to)
            break;
        i = forward ? (i + 1) % count : (i + count - 1) % count;
    }
}

bool isStart(const PlanePoint& p, const PlanePoint& best)
{
    return p.u < best.u || (p.u == best.u && p.v < best.v);
}

bool isEnd(const PlanePoint& p, const PlanePoint& best)
{
    return p.u > best.u || (p.u == best.u && p.v > best.v);
}

// Chains of a polygon (indices into `points`): from its lowest leftmost point
// to its highest rightmost one, the lower chain counter-clockwise, the upper
// one clockwise. False unless both run monotonically in u and every run of
// a chain along a line u = const runs one way.
template <typename PointAt>
bool splitChains(std::size_t count, PointAt at, std::vector<std::uint32_t>& lower, std::vector<std::uint32_t>& upper)
{
    std::size_t start = 0, end = 0;
    for (std::size_t i = 1; i < count; ++i) {
        if (isStart(at(i), at(start)))
            start = i;
        if (isEnd(at(i), at(end)))
            end = i;
    }
    if (start == end)
        return false;
    collectChain(count, start, end, true, lower);
    collectChain(count, start, end, false, upper);
    for (const std::vector<std::uint32_t>* chain : {&lower, &upper}) {
        int runDirection = 0;
        for (std::size_t k = 1; k < chain->size(); ++k) {
            const PlanePoint& a = at((*chain)[k - 1]);
            const PlanePoint& b = at((*chain)[k]);
            if (b.u < a.u)
                return false;
            if (b.u > a.u) {
                runDirection = 0;
                continue;
            }
            const int direction = b.v > a.v ? 1 : b.v < a.v ? -1 : 0;
            if (direction == 0 || (runDirection != 0 && direction != runDirection))
                return false;
            runDirection = direction;
        }
    }
    return true;
}

// One piece whose lines u = const, except its first and last, hold points of
// one chain at most: the classic sweep of a monotone polygon with a stack of
// points still to be joined, over the tilted order.
bool sweepPiece(const std::vector<PlanePoint>& ring, const std::vector<std::uint32_t>& piece,
                std::vector<std::uint32_t>& triangles, TriangulationScratch& s)
{
    const std::size_t n = piece.size();
    auto at = [&](std::size_t i) -> const PlanePoint& { return ring[piece[i]]; };
    if (n == 3) {
        if (orient(at(0), at(1), at(2)) <= 0)
            return false;
        triangles.insert(triangles.end(), {piece[0], piece[1], piece[2]});
        return true;
    }
    if (!splitChains(n, at, s.lower, s.upper))
        return false;

    s.tilt.assign(n, 0);
    s.onUpper.assign(n, 0);
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<std::uint32_t>& chain = pass == 0 ? s.upper : s.lower; // the end keeps its lower-chain tilt
        std::int64_t runStart = 0;
        for (std::size_t k = 0; k < chain.size(); ++k) {
            const PlanePoint& p = at(chain[k]);
            if (k == 0 || p.u != at(chain[k - 1]).u) {
                runStart = p.v;
                s.tilt[chain[k]] = 0;
            } else {
                s.tilt[chain[k]] = p.v > runStart ? p.v - runStart : runStart - p.v;
            }
            if (pass == 0)
                s.onUpper[chain[k]] = 1;
        }
    }
    s.onUpper[s.lower.front()] = 0;
    s.onUpper[s.lower.back()] = 0;

    // Merge the chains by (u, tilt); equal keys on both chains would leave
    // the order undecided.
    s.order.clear();
    s.order.push_back(s.lower.front());
    std::size_t a = 1, b = 1;
    const std::size_t lowerEnd = s.lower.size() - 1, upperEnd = s.upper.size() - 1;
    while (a < lowerEnd || b < upperEnd) {
        bool takeLower;
        if (a >= lowerEnd)
            takeLower = false;
        else if (b >= upperEnd)
            takeLower = true;
        else {
            const PlanePoint& pl = at(s.lower[a]);
            const PlanePoint& pu = at(s.upper[b]);
            const std::int64_t wl = s.tilt[s.lower[a]], wu = s.tilt[s.upper[b]];
            if (pl.u == pu.u && wl == wu)
                return false;
            takeLower = pl.u < pu.u || (pl.u == pu.u && wl < wu);
        }
        s.order.push_back(takeLower ? s.lower[a++] : s.upper[b++]);
    }
    s.order.push_back(s.lower.back());
    if (s.order.size() != n)
        return false;

    const std::size_t firstTriangle = triangles.size();
    auto emitTriangle = [&](std::uint32_t p, std::uint32_t q, std::uint32_t r) {
        // Counter-clockwise by the tilted order.
        if (tiltedOrient(at(p), s.tilt[p], at(q), s.tilt[q], at(r), s.tilt[r]) < 0)
            std::swap(q, r);
        triangles.insert(triangles.end(), {piece[p], piece[q], piece[r]});
    };
    std::vector<std::uint32_t>& stack = s.stack;
    stack.clear();
    stack.push_back(s.order[0]);
    stack.push_back(s.order[1]);
    for (std::size_t j = 2; j + 1 < n; ++j) {
        const std::uint32_t current = s.order[j];
        if (s.onUpper[current] != s.onUpper[stack.back()]) {
            for (std::size_t k = 0; k + 1 < stack.size(); ++k)
                emitTriangle(current, stack[k], stack[k + 1]);
            const std::uint32_t previous = s.order[j - 1];
            stack.clear();
            stack.push_back(previous);
            stack.push_back(current);
        } else {
            std::uint32_t last = stack.back();
            stack.pop_back();
            // The diagonal to the point below the top is inside when the
            // chain turns towards the inside at `last`.
            const int inside = s.onUpper[current] ? -1 : 1;
            while (!stack.empty()) {
                const std::uint32_t top = stack.back();
                if (tiltedOrient(at(top), s.tilt[top], at(last), s.tilt[last], at(current), s.tilt[current]) != inside)
                    break;
                emitTriangle(top, last, current);
                last = top;
                stack.pop_back();
            }
            stack.push_back(last);
            stack.push_back(current);
        }
    }
    const std::uint32_t end = s.order[n - 1];
    for (std::size_t k = 0; k + 1 < stack.size(); ++k)
        emitTriangle(end, stack[k], stack[k + 1]);

    // Every triangle must have area without the tilt, and together they must
    // cover the piece exactly.
    bool valid = triangles.size() - firstTriangle == 3 * (n - 2);
    std::int64_t covered = 0;
    for (std::size_t t = firstTriangle; valid && t < triangles.size(); t += 3) {
        const std::int64_t area = orient(ring[triangles[t]], ring[triangles[t + 1]], ring[triangles[t + 2]]);
        valid = area > 0;
        covered += area;
    }
    if (!valid || covered != doubledArea(ring, piece)) {
        triangles.resize(firstTriangle);
        return false;
    }
    return true;
}

} // namespace

bool triangulateMonotonePolygon(const std::vector<PlanePoint>& ring, std::vector<std::uint32_t>& triangles,
                                TriangulationScratch& s)
{
    const std::size_t n = ring.size();
    if (n < 3)
        return false;
    auto at = [&](std::size_t i) -> const PlanePoint& { return ring[i]; };
    if (!splitChains(n, at, s.lower, s.upper))
        return false;

    // Cut along every line u = const (but the first and last) that holds
    // points of both chains: from the lower chain's highest point there to
    // the upper chain's lowest. Inside a piece no such line is left, so no
    // triangle of the sweep can join three points of one line.
    std::vector<std::uint32_t>& lowerCut = s.lowerCut;
    std::vector<std::uint32_t>& upperCut = s.upperCut;
    lowerCut.assign(1, 0);
    upperCut.assign(1, 0);
    {
        std::size_t a = 0, b = 0;
        const std::size_t p = s.lower.size() - 1, q = s.upper.size() - 1;
        while (a < p && b < q) {
            const std::int64_t ua = ring[s.lower[a]].u, ub = ring[s.upper[b]].u;
            if (ua < ub) {
                ++a;
                continue;
            }
            if (ub < ua) {
                ++b;
                continue;
            }
            // Both chains are at u = ua: their runs there.
            std::size_t a1 = a, b1 = b;
            while (a1 + 1 <= p && ring[s.lower[a1 + 1]].u == ua)
                ++a1;
            while (b1 + 1 <= q && ring[s.upper[b1 + 1]].u == ua)
                ++b1;
            if (a > 0 && b > 0 && a1 < p && b1 < q) {
                const std::size_t la = ring[s.lower[a]].v >= ring[s.lower[a1]].v ? a : a1;
                const std::size_t ub2 = ring[s.upper[b]].v <= ring[s.upper[b1]].v ? b : b1;
                if (ring[s.lower[la]].v >= ring[s.upper[ub2]].v)
                    return false;
                lowerCut.push_back(std::uint32_t(la));
                upperCut.push_back(std::uint32_t(ub2));
            }
            a = a1 + 1;
            b = b1 + 1;
        }
        lowerCut.push_back(std::uint32_t(p));
        upperCut.push_back(std::uint32_t(q));
    }

    const std::size_t firstTriangle = triangles.size();
    // The pieces' own chains are worked out anew, so keep this polygon's.
    s.polygonLower.swap(s.lower);
    s.polygonUpper.swap(s.upper);
    const std::vector<std::uint32_t>& lower = s.polygonLower;
    const std::vector<std::uint32_t>& upper = s.polygonUpper;
    const std::size_t pieces = lowerCut.size() - 1;
    for (std::size_t k = 0; k < pieces; ++k) {
        std::vector<std::uint32_t>& piece = s.piece;
        piece.clear();
        for (std::size_t i = lowerCut[k]; i <= lowerCut[k + 1]; ++i)
            piece.push_back(lower[i]);
        // Down the upper chain; the first and last points are the lower chain's.
        const std::size_t from = k + 1 == pieces ? upperCut[k + 1] - 1 : upperCut[k + 1];
        const std::size_t to = k == 0 ? 1 : upperCut[k];
        for (std::size_t i = from + 1; i-- > to;)
            piece.push_back(upper[i]);
        if (piece.size() < 3 || !sweepPiece(ring, piece, triangles, s)) {
            triangles.resize(firstTriangle);
            return false;
        }
    }
    return true;
}

namespace {

// The height of c over the line through a and b, signed: positive when a, b,
// c run counter-clockwise.
double signedHeight(const RealPoint& a, const RealPoint& b, const RealPoint& c)
{
    const double du = b.u - a.u, dv = b.v - a.v;
    const double length = std::sqrt(du * du + dv * dv);
    if (length == 0.0)
        return 0.0;
    return (du * (c.v - a.v) - dv * (c.u - a.u)) / length;
}

// Counter-clockwise with every corner clear of the opposite side.
bool soundTriangle(const RealPoint& a, const RealPoint& b, const RealPoint& c, double minHeight)
{
    return signedHeight(a, b, c) > minHeight && signedHeight(b, c, a) > minHeight && signedHeight(c, a, b) > minHeight;
}

} // namespace

bool trianglesAreSound(const std::vector<RealPoint>& ring, const std::vector<std::uint32_t>& triangles,
                       std::size_t first, double minHeight)
{
    for (std::size_t t = first; t + 2 < triangles.size(); t += 3)
        if (!soundTriangle(ring[triangles[t]], ring[triangles[t + 1]], ring[triangles[t + 2]], minHeight))
            return false;
    return true;
}

bool triangulateByEars(const std::vector<RealPoint>& ring, std::vector<std::uint32_t>& triangles,
                       TriangulationScratch& s, double minHeight)
{
    const std::size_t n = ring.size();
    if (n < 3)
        return false;
    const std::size_t firstTriangle = triangles.size();
    s.next.resize(n);
    s.prev.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        s.next[i] = std::uint32_t((i + 1) % n);
        s.prev[i] = std::uint32_t((i + n - 1) % n);
    }
    // On or near the triangle a, b, c (counter-clockwise).
    auto touches = [minHeight](const RealPoint& a, const RealPoint& b, const RealPoint& c, const RealPoint& p) {
        return signedHeight(a, b, p) >= -minHeight && signedHeight(b, c, p) >= -minHeight
               && signedHeight(c, a, p) >= -minHeight;
    };
    std::size_t left = n;
    std::uint32_t i = 0;
    std::size_t sinceClip = 0;
    while (left > 3) {
        const std::uint32_t p = s.prev[i], q = s.next[i];
        bool ear = soundTriangle(ring[p], ring[i], ring[q], minHeight);
        for (std::uint32_t r = s.next[q]; ear && r != p; r = s.next[r])
            ear = !touches(ring[p], ring[i], ring[q], ring[r]);
        if (ear) {
            triangles.insert(triangles.end(), {p, i, q});
            s.next[p] = q;
            s.prev[q] = p;
            --left;
            sinceClip = 0;
            i = p;
        } else {
            i = q;
            if (++sinceClip > left) {
                triangles.resize(firstTriangle);
                return false;
            }
        }
    }
    const std::uint32_t p = s.prev[i], q = s.next[i];
    if (!soundTriangle(ring[p], ring[i], ring[q], minHeight)) {
        triangles.resize(firstTriangle);
        return false;
    }
    triangles.insert(triangles.end(), {p, i, q});
    return true;
}

} // namespace libTessel::detail
