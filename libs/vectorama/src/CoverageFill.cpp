#include "CoverageFill.h"

#include <QBrush>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPen>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace CoverageFill {

namespace {

// Device coordinates beyond this (or not numbers) are no place on any
// picture: a path reaching them is not drawn. Up to it, what lies outside
// the picture is cut off at its edge, where differences and products of
// coordinates stay well inside the range of doubles.
constexpr double CoordinateLimit = 1e150;

// Flattened points, and rows of edges added up, between two questions to
// the stop check: some milliseconds of work.
constexpr qint64 PointsPerStopCheck = 4096;
constexpr qint64 EdgeRowsPerStopCheck = qint64(1) << 20;

// Accumulation cells of one band of rows: about 4 MB of floats.
constexpr qint64 BandCells = qint64(1) << 20;

// One edge of the flattened path in area coordinates, top to bottom; `dir`
// is +1 for an edge that ran downwards, -1 for one that ran upwards.
struct Edge {
    double x0, y0, x1, y1;
    float dir;
};

bool paintsPixels(QPainter* painter)
{
    return painter && painter->isActive() && painter->paintEngine()
           && painter->paintEngine()->type() == QPaintEngine::Raster && painter->device()
           && painter->device()->devicePixelRatio() == 1.0 && painter->testRenderHint(QPainter::Antialiasing)
           && painter->deviceTransform().type() != QTransform::TxProject;
}

// The fraction `part / whole` of an edge's height or width, kept within
// [0, 1]: for a hair-thin edge the quotient can overflow or be undefined,
// and a position computed from it must still lie between the edge's ends.
double unitFraction(double f)
{
    return f > 0 ? std::min(f, 1.0) : 0.0; // NaN gives 0
}

double fraction(double part, double whole)
{
    return unitFraction(part / whole);
}

// Adds an edge to `edges`, cut to the columns [0, width]: what lies left of
// the area counts as an edge along its left side (it covers the whole row to
// its right), what lies right of it covers nothing in the area.
void addEdge(std::vector<Edge>& edges, QPointF a, QPointF b, double width)
{
    if (!(a.y() != b.y()))
        return;
    const float dir = a.y() < b.y() ? 1.0f : -1.0f;
    if (dir < 0)
        std::swap(a, b);
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double xLow = std::min(a.x(), b.x()), xHigh = std::max(a.x(), b.x());
    const auto xAt = [&](double y) { return std::clamp(a.x() + dx * fraction(y - a.y(), dy), xLow, xHigh); };
    const auto yAt = [&](double x) { return std::clamp(a.y() + dy * fraction(x - a.x(), dx), a.y(), b.y()); };
    // Pieces by the columns they fall in: left of 0, inside, right of width.
    std::array<double, 4> cuts{a.y(), b.y(), 0.0, 0.0};
    int count = 2;
    for (const double column : {0.0, width}) {
        if ((a.x() < column) != (b.x() < column) && a.x() != b.x())
            cuts[std::size_t(count++)] = yAt(column);
    }
    std::sort(cuts.begin(), cuts.begin() + count);
    for (int i = 0; i + 1 < count; ++i) {
        const double top = cuts[std::size_t(i)], bottom = cuts[std::size_t(i + 1)];
        if (!(bottom > top))
            continue;
        double xTop = xAt(top), xBottom = xAt(bottom);
        const double middle = (xTop + xBottom) / 2;
        if (middle >= width)
            continue;
        if (middle <= 0) {
            xTop = xBottom = 0;
        } else {
            xTop = std::clamp(xTop, 0.0, width);
            xBottom = std::clamp(xBottom, 0.0, width);
        }
        edges.push_back({xTop, top, xBottom, bottom, dir});
    }
}

// Adds the signed area that the edge covers to the right of itself in each
// row of [rowFrom, rowTo) into `cells` (rows of `stride` cells, the first
// row being `bandTop`). The running sum of a row's cells is then, at each
// pixel, the edge's winding contribution weighted by the pixel's area.
//
// Every row and cell it touches lies in the band whatever the edge: its
// rows are cut to [rowFrom, rowTo), its positions to its own ends and to the
// columns [0, stride - 2]; the last cell of a row only ever takes nothing.
void accumulate(float* cells, qsizetype stride, int bandTop, int rowFrom, int rowTo, const Edge& e)
{
    const double width = double(stride - 2);
    const double xLow = std::clamp(std::min(e.x0, e.x1), 0.0, width);
    const double xHigh = std::clamp(std::max(e.x0, e.x1), 0.0, width);
    const double dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    const double perHeight = 1.0 / dy; // infinite for a hair-thin edge
    const auto xAt = [&](double y) { return std::clamp(e.x0 + dx * unitFraction((y - e.y0) * perHeight), xLow, xHigh); };
    const int first = int(std::clamp(std::floor(e.y0), double(rowFrom), double(rowTo)));
    const int last = int(std::clamp(std::ceil(e.y1), double(rowFrom), double(rowTo)));
    for (int y = first; y < last; ++y) {
        const double top = std::max(double(y), e.y0);
        const double bottom = std::min(double(y + 1), e.y1);
        if (!(bottom > top))
            continue;
        const double xa = xAt(top);
        const double xb = xAt(bottom);
        const float d = float(bottom - top) * e.dir;
        float* row = cells + qsizetype(y - bandTop) * stride;
        const double left = std::min(xa, xb), right = std::max(xa, xb);
        const double leftFloor = std::floor(left);
        const int i0 = int(leftFloor);
        const int i1 = int(std::ceil(right));
        if (i1 <= i0 + 1) {
            // Within one pixel: split at the edge's mean position.
            const float inside = float((xa + xb) / 2 - leftFloor);
            row[i0] += d * (1.0f - inside);
            row[i0 + 1] += d * inside;
            continue;
        }
        // Across pixels: a triangle in the first, strips in between, a
        // trapezoid's complement in the last.
        const double perColumn = 1.0 / (right - left);
        const double leftPart = left - leftFloor;
        const double firstArea = 0.5 * perColumn * (1.0 - leftPart) * (1.0 - leftPart);
        const double rightPart = right - double(i1) + 1.0;
        const double beyondArea = 0.5 * perColumn * rightPart * rightPart;
        row[i0] += d * float(firstArea);
        if (i1 == i0 + 2) {
            row[i0 + 1] += d * float(1.0 - firstArea - beyondArea);
        } else {
            const double secondArea = perColumn * (1.5 - leftPart);
            row[i0 + 1] += d * float(secondArea - firstArea);
            const float step = d * float(perColumn);
            for (int x = i0 + 2; x < i1 - 1; ++x)
                row[x] += step;
            const double before = secondArea + double(i1 - i0 - 3) * perColumn;
            row[i1 - 1] += d * float(1.0 - before - beyondArea);
        }
        row[i1] += d * float(beyondArea);
    }
}

// Curves are flattened to within this many device pixels.
constexpr double FlatteningTolerance = 0.05;

// Straight pieces for one curve at most, and the pieces below which a curve
// that is partly in view is no longer halved.
constexpr int MaxCurvePieces = 4096;
constexpr int SplitAbovePieces = 16;

bool representable(QPointF p)
{
    return std::abs(p.x()) < CoordinateLimit && std::abs(p.y()) < CoordinateLimit; // false for NaN
}

// How far outside the picture a point of a short path may lie and still be
// left to the painter: its rasteriser loses its way with points much further
// out (a triangle with corners at 1e20 is filled on the wrong side).
constexpr double PainterReach = 32768;

// Whether a point of `path` lies far beyond what the painter can paint (or
// is not a number).
bool reachesFar(const QPainterPath& path, const QTransform& toDevice, const QRectF& paintable)
{
    const QRectF near = paintable.adjusted(-PainterReach, -PainterReach, PainterReach, PainterReach);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p = toDevice.map(QPointF(e.x, e.y));
        if (!(p.x() >= near.left() && p.x() <= near.right() && p.y() >= near.top() && p.y() <= near.bottom()))
            return true;
    }
    return false;
}

// Whether the painter draws `path` as well as this would: it is short and
// keeps near the picture.
bool leftToPainter(QPainter* painter, const QPainterPath& path)
{
    return path.elementCount() < MinElements
           && !reachesFar(path, painter->deviceTransform(), paintableRect(painter));
}

// A path's subpaths as device-space polygons, curves flattened finely: the
// painter's own polygons stray up to half a pixel from a curve, which shows
// along every edge of a long curved path.
//
// Only what can show is flattened finely. A curve (or a half of one) whose
// control points all lie beyond one side of the window becomes its chord:
// the curve and the chord enclose a region outside the window, so every
// pixel inside winds alike around both. A curve partly in view is halved
// until each half is either out of view or needs few pieces, so control
// points far out cost pieces by what crosses the picture, not by the size
// of the curve.
class Flattener {
public:
    Flattener(const QRectF& window, qint64 points, RenderBudget& budget)
        : m_window(window), m_left(points), m_budget(budget)
    {
    }

    // False when a point lies beyond any picture; `polygons` then is empty.
    bool run(const QPainterPath& path, const QTransform& toDevice)
    {
        for (int i = 0; i < path.elementCount() && !exhausted() && !m_budget.stopped; ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            const QPointF p = toDevice.map(QPointF(e.x, e.y));
            if (!representable(p))
                return false;
            if (e.type == QPainterPath::MoveToElement) {
                closeSubpath();
                add(p);
            } else if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
                const QPointF p2 = toDevice.map(QPointF(path.elementAt(i + 1).x, path.elementAt(i + 1).y));
                const QPointF p3 = toDevice.map(QPointF(path.elementAt(i + 2).x, path.elementAt(i + 2).y));
                if (!representable(p2) || !representable(p3))
                    return false;
                i += 2;
                curve(m_current.isEmpty() ? p : m_current.last(), p, p2, p3, 0);
            } else {
                add(p);
            }
        }
        closeSubpath();
        return true;
    }

    bool exhausted() const { return m_left < 0; }
    qint64 pointsLeft() const { return m_left; }
    QList<QPolygonF>& polygons() { return m_polygons; }

private:
    void add(QPointF p)
    {
        if (--m_left % PointsPerStopCheck == 0)
            m_budget.shouldStop();
        m_current << p;
    }

    void closeSubpath()
    {
        if (m_current.size() > 1)
            m_polygons.push_back(m_current);
        m_current.clear();
    }

    void curve(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int depth)
    {
        if (m_budget.stopped)
            return;
        const double left = std::min({p0.x(), p1.x(), p2.x(), p3.x()});
        const double right = std::max({p0.x(), p1.x(), p2.x(), p3.x()});
        const double top = std::min({p0.y(), p1.y(), p2.y(), p3.y()});
        const double bottom = std::max({p0.y(), p1.y(), p2.y(), p3.y()});
        if (right < m_window.left() || left > m_window.right() || bottom < m_window.top() || top > m_window.bottom()) {
            add(p3);
            return;
        }
        // Enough straight pieces for the tolerance, by the curve's second differences.
        const QPointF d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
        const double bend = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
        const double wanted = std::ceil(std::sqrt(0.75 * bend / FlatteningTolerance));
        const int pieces = std::isfinite(wanted) ? int(std::clamp(wanted, 1.0, double(MaxCurvePieces))) : 1;
        const bool inView = left >= m_window.left() && right <= m_window.right() && top >= m_window.top()
                            && bottom <= m_window.bottom();
        if (inView || pieces <= SplitAbovePieces || depth >= 24) {
            if (pieces > m_left) {
                m_left = -1;
                return;
            }
            for (int k = 1; k <= pieces; ++k) {
                const double t = double(k) / pieces, u = 1 - t;
                add(u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3);
            }
            return;
        }
        // Halves by de Casteljau's construction.
        const QPointF a = (p0 + p1) / 2, b = (p1 + p2) / 2, c = (p2 + p3) / 2;
        const QPointF ab = (a + b) / 2, bc = (b + c) / 2, middle = (ab + bc) / 2;
        curve(p0, a, ab, middle, depth + 1);
        if (!exhausted())
            curve(middle, bc, c, p3, depth + 1);
    }

    QRectF m_window;
    qint64 m_left;
    RenderBudget& m_budget;
    QList<QPolygonF> m_polygons;
    QPolygonF m_current;
};

// Cuts a closed polygon to `rect`, one side at a time (Sutherland and
// Hodgman). What ran outside a side is replaced by a run along that side,
// which leaves the winding number of every point inside the rectangle as it
// was: the fill inside is the same under either fill rule, also for polygons
// that cross themselves.
QPolygonF clippedTo(const QPolygonF& polygon, const QRectF& rect)
{
    QPolygonF in = polygon;
    QPolygonF out;
    // The four sides: a coordinate (0 x, 1 y), a bound and which side is inside.
    const struct {
        int axis;
        double bound;
        bool keepAbove;
    } sides[] = {{0, rect.left(), true}, {0, rect.right(), false}, {1, rect.top(), true}, {1, rect.bottom(), false}};
    for (const auto& side : sides) {
        out.clear();
        const qsizetype n = in.size();
        if (n == 0)
            break;
        const auto coordinate = [&side](QPointF p) { return side.axis == 0 ? p.x() : p.y(); };
        const auto inside = [&](QPointF p) {
            return side.keepAbove ? coordinate(p) >= side.bound : coordinate(p) <= side.bound;
        };
        const auto crossing = [&](QPointF a, QPointF b) {
            const double t = (side.bound - coordinate(a)) / (coordinate(b) - coordinate(a));
            const QPointF p = a + (b - a) * t;
            // Exactly on the side, whatever the rounding.
            return side.axis == 0 ? QPointF(side.bound, p.y()) : QPointF(p.x(), side.bound);
        };
        QPointF previous = in[n - 1];
        bool previousInside = inside(previous);
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF current = in[i];
            const bool currentInside = inside(current);
            if (currentInside != previousInside)
                out << crossing(previous, current);
            if (currentInside)
                out << current;
            previous = current;
            previousInside = currentInside;
        }
        std::swap(in, out);
    }
    return in;
}

// Fills device-space polygons (each closed, all within a few pixels of what
// the painter can paint) with one colour.
Result fillPolygons(QPainter* painter, const QList<QPolygonF>& polygons, Qt::FillRule rule, const QColor& colour,
                    RenderBudget& budget)
{
    QRectF bounds;
    for (const QPolygonF& polygon : polygons)
        bounds |= polygon.boundingRect();
    const QRectF visible = bounds.adjusted(-1, -1, 1, 1) & paintableRect(painter);
    const QRect area = visible.toAlignedRect() & QRect(0, 0, painter->device()->width(), painter->device()->height());
    if (area.isEmpty())
        return Result::Drawn; // none of it shows

    const double width = area.width();
    std::vector<Edge> edges;
    for (const QPolygonF& polygon : polygons) {
        const qsizetype n = polygon.size();
        for (qsizetype i = 0; i < n; ++i) {
            const QPointF a = polygon[i] - QPointF(area.left(), area.top());
            const QPointF b = polygon[(i + 1) % n] - QPointF(area.left(), area.top());
            addEdge(edges, a, b, width);
        }
    }
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y0 < b.y0; });

    const qsizetype stride = area.width() + 2;
    const int bandRows = int(std::clamp<qint64>(BandCells / stride, 8, area.height()));
    std::vector<float> cells(std::size_t(stride) * std::size_t(bandRows));
    QImage band(area.width(), bandRows, QImage::Format_ARGB32_Premultiplied);
    if (band.isNull())
        return Result::LeftToPainter;

    // The colour at each of the 256 coverages, premultiplied.
    std::array<QRgb, 256> shades;
    const QRgb premultiplied = qPremultiply(colour.rgba());
    for (int c = 0; c < 256; ++c) {
        const auto scaled = [c](int channel) { return uint((channel * c + 127) / 255); };
        shades[std::size_t(c)] = (scaled(qAlpha(premultiplied)) << 24) | (scaled(qRed(premultiplied)) << 16)
                                 | (scaled(qGreen(premultiplied)) << 8) | scaled(qBlue(premultiplied));
    }
    const bool evenOdd = rule == Qt::OddEvenFill;

    painter->save();
    painter->resetTransform();
    std::vector<const Edge*> active;
    std::size_t next = 0;
    for (int bandTop = 0; bandTop < area.height(); bandTop += bandRows) {
        if (budget.shouldStop())
            break;
        const int rows = std::min(bandRows, area.height() - bandTop);
        const int bandBottom = bandTop + rows;
        // Edges that reach into the band: those still running, and the new ones.
        active.erase(std::remove_if(active.begin(), active.end(),
                                    [bandTop](const Edge* e) { return e->y1 <= bandTop; }),
                     active.end());
        while (next < edges.size() && edges[next].y0 < bandBottom) {
            if (edges[next].y1 > bandTop)
                active.push_back(&edges[next]);
            ++next;
        }
        if (active.empty())
            continue;
        std::fill(cells.begin(), cells.begin() + std::ptrdiff_t(stride) * rows, 0.0f);
        // Many long edges make a band long work: the stop check is asked
        // every so many rows of edges too.
        qint64 edgeRows = 0;
        for (const Edge* e : active) {
            edgeRows += qint64(std::min(e->y1, double(bandBottom)) - std::max(e->y0, double(bandTop))) + 1;
            if (edgeRows > EdgeRowsPerStopCheck) {
                edgeRows = 0;
                if (budget.shouldStop())
                    break;
            }
            accumulate(cells.data(), stride, bandTop, bandTop, bandBottom, *e);
        }
        if (budget.stopped)
            break;

        for (int y = 0; y < rows; ++y) {
            const float* row = cells.data() + qsizetype(y) * stride;
            auto* out = reinterpret_cast<QRgb*>(band.scanLine(y));
            float winding = 0.0f;
            for (int x = 0; x < area.width(); ++x) {
                winding += row[x];
                float cover = std::abs(winding);
                if (evenOdd) {
                    cover = std::fmod(cover, 2.0f);
                    if (cover > 1.0f)
                        cover = 2.0f - cover;
                } else if (cover > 1.0f) {
                    cover = 1.0f;
                }
                out[x] = shades[std::size_t(int(cover * 255.0f + 0.5f))];
            }
        }
        painter->drawImage(QPoint(area.left(), area.top() + bandTop), band, QRect(0, 0, area.width(), rows));
    }
    painter->restore();
    return budget.stopped ? Result::Ended : Result::Drawn;
}

// Flattens `path` within the window the painter can paint in and the points
// left in `budget`, cuts what lies beyond the window off and fills the rest.
Result flattenAndFill(QPainter* painter, const QPainterPath& path, const QTransform& toDevice, Qt::FillRule rule,
                      const QColor& colour, RenderBudget& budget)
{
    const QRectF window = paintableRect(painter).adjusted(-2, -2, 2, 2);
    const qint64 allowed = std::min(budget.points, RenderBudget::MaxFillPoints);
    Flattener flattener(window, allowed, budget);
    if (!flattener.run(path, toDevice))
        return Result::Drawn; // beyond any picture (or not a number): nothing of it can be placed
    if (budget.stopped)
        return Result::Ended;
    if (flattener.exhausted()) {
        budget.exceeded = allowed < RenderBudget::MaxFillPoints ? RenderBudget::Limit::RenderPoints
                                                                : RenderBudget::Limit::FillPoints;
        return Result::Ended;
    }
    budget.points -= allowed - flattener.pointsLeft();
    // The edges along the cut lie outside what can be painted.
    const QRectF cut = window.adjusted(-2, -2, 2, 2);
    for (QPolygonF& polygon : flattener.polygons()) {
        if (!cut.contains(polygon.boundingRect()))
            polygon = clippedTo(polygon, cut);
    }
    return fillPolygons(painter, flattener.polygons(), rule, colour, budget);
}

} // namespace

Result fill(QPainter* painter, const QPainterPath& path, const QBrush& brush, RenderBudget& budget)
{
    if (!paintsPixels(painter) || brush.style() != Qt::SolidPattern || leftToPainter(painter, path))
        return Result::LeftToPainter;
    // Curves are flattened in device space, finely enough for a pixel.
    return flattenAndFill(painter, path, painter->deviceTransform(), path.fillRule(), brush.color(), budget);
}

Result stroke(QPainter* painter, const QPainterPath& path, const QPen& pen, RenderBudget& budget)
{
    if (!paintsPixels(painter) || pen.style() == Qt::NoPen || pen.brush().style() != Qt::SolidPattern
        || pen.isCosmetic() || !(pen.widthF() > 0) || leftToPainter(painter, path))
        return Result::LeftToPainter;
    // The outline is made in the path's own coordinates; its curves (round
    // joins and caps, the offset curves) keep to the flattening tolerance.
    const QTransform toDevice = painter->deviceTransform();
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    if (!(scale > 0) || !std::isfinite(scale))
        return Result::LeftToPainter;
    QPainterPathStroker stroker(pen);
    stroker.setCurveThreshold(FlatteningTolerance / scale);
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    return flattenAndFill(painter, outline, toDevice, Qt::WindingFill, pen.color(), budget);
}

} // namespace CoverageFill
