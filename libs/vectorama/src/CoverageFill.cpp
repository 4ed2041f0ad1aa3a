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

// Device coordinates beyond this are left to the painter, which clips them.
constexpr double DeviceLimit = 1 << 24;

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

// Adds an edge to `edges`, cut to the columns [0, width]: what lies left of
// the area counts as an edge along its left side (it covers the whole row to
// its right), what lies right of it covers nothing in the area.
void addEdge(std::vector<Edge>& edges, QPointF a, QPointF b, double width)
{
    if (a.y() == b.y())
        return;
    const float dir = a.y() < b.y() ? 1.0f : -1.0f;
    if (dir < 0)
        std::swap(a, b);
    const auto xAt = [&](double y) { return a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y()); };
    const auto yAt = [&](double x) { return a.y() + (x - a.x()) * (b.y() - a.y()) / (b.x() - a.x()); };
    // Pieces by the columns they fall in: left of 0, inside, right of width.
    std::array<double, 4> cuts{a.y(), b.y(), 0.0, 0.0};
    int count = 2;
    for (const double column : {0.0, width}) {
        if ((a.x() < column) != (b.x() < column) && a.x() != b.x()) {
            const double y = std::clamp(yAt(column), a.y(), b.y());
            cuts[std::size_t(count++)] = y;
        }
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
void accumulate(float* cells, qsizetype stride, int bandTop, int rowFrom, int rowTo, const Edge& e)
{
    const double slope = (e.x1 - e.x0) / (e.y1 - e.y0);
    const int first = std::max(rowFrom, int(std::floor(e.y0)));
    const int last = std::min(rowTo, int(std::ceil(e.y1)));
    for (int y = first; y < last; ++y) {
        const double top = std::max(double(y), e.y0);
        const double bottom = std::min(double(y + 1), e.y1);
        if (!(bottom > top))
            continue;
        const double xa = e.x0 + (top - e.y0) * slope;
        const double xb = e.x0 + (bottom - e.y0) * slope;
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

// The path's subpaths as device-space polygons, curves flattened finely:
// the painter's own polygons stray up to half a pixel from a curve, which
// shows along every edge of a long curved path.
QList<QPolygonF> devicePolygons(const QPainterPath& path, const QTransform& toDevice)
{
    QList<QPolygonF> polygons;
    QPolygonF current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p = toDevice.map(QPointF(e.x, e.y));
        if (e.type == QPainterPath::MoveToElement) {
            if (current.size() > 1)
                polygons.push_back(current);
            current.clear();
            current << p;
        } else if (e.type == QPainterPath::CurveToElement && i + 2 < path.elementCount()) {
            const QPointF p0 = current.isEmpty() ? p : current.last();
            const QPointF p1 = p;
            const QPointF p2 = toDevice.map(QPointF(path.elementAt(i + 1).x, path.elementAt(i + 1).y));
            const QPointF p3 = toDevice.map(QPointF(path.elementAt(i + 2).x, path.elementAt(i + 2).y));
            i += 2;
            // Enough straight pieces for the tolerance, by the curve's second differences.
            const QPointF d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
            const double bend = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
            const double wanted = std::ceil(std::sqrt(0.75 * bend / FlatteningTolerance));
            const int pieces = std::isfinite(wanted) ? int(std::clamp(wanted, 1.0, 4096.0)) : 1;
            for (int k = 1; k <= pieces; ++k) {
                const double t = double(k) / pieces, u = 1 - t;
                current << u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
            }
        } else {
            current << p;
        }
    }
    if (current.size() > 1)
        polygons.push_back(current);
    return polygons;
}

// Fills device-space polygons (each closed) with one colour.
bool fillPolygons(QPainter* painter, const QList<QPolygonF>& polygons, Qt::FillRule rule, const QColor& colour)
{
    QRectF bounds;
    for (const QPolygonF& polygon : polygons) {
        for (const QPointF& p : polygon) {
            if (!(std::abs(p.x()) < DeviceLimit) || !(std::abs(p.y()) < DeviceLimit))
                return false; // far outside any picture (or not a number): the painter clips it
        }
        bounds |= polygon.boundingRect();
    }
    QRectF visible = bounds.adjusted(-1, -1, 1, 1) & QRectF(0, 0, painter->device()->width(), painter->device()->height());
    if (painter->hasClipping())
        visible &= painter->deviceTransform().mapRect(painter->clipBoundingRect()).adjusted(-1, -1, 1, 1);
    const QRect area = visible.toAlignedRect() & QRect(0, 0, painter->device()->width(), painter->device()->height());
    if (area.isEmpty())
        return true; // none of it shows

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
        return false;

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
        for (const Edge* e : active)
            accumulate(cells.data(), stride, bandTop, bandTop, bandBottom, *e);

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
    return true;
}

} // namespace

bool fill(QPainter* painter, const QPainterPath& path, const QBrush& brush)
{
    if (!paintsPixels(painter) || path.elementCount() < MinElements || brush.style() != Qt::SolidPattern)
        return false;
    // Curves are flattened in device space, finely enough for a pixel.
    return fillPolygons(painter, devicePolygons(path, painter->deviceTransform()), path.fillRule(), brush.color());
}

bool stroke(QPainter* painter, const QPainterPath& path, const QPen& pen)
{
    if (!paintsPixels(painter) || path.elementCount() < MinElements || pen.style() == Qt::NoPen
        || pen.brush().style() != Qt::SolidPattern || pen.isCosmetic() || !(pen.widthF() > 0))
        return false;
    // The outline is made in the path's own coordinates; its curves (round
    // joins and caps, the offset curves) keep to the flattening tolerance.
    const QTransform toDevice = painter->deviceTransform();
    const double scale = std::sqrt(std::abs(toDevice.determinant()));
    if (!(scale > 0) || !std::isfinite(scale))
        return false;
    QPainterPathStroker stroker(pen);
    stroker.setCurveThreshold(FlatteningTolerance / scale);
    QPainterPath outline = stroker.createStroke(path);
    outline.setFillRule(Qt::WindingFill);
    return fillPolygons(painter, devicePolygons(outline, toDevice), Qt::WindingFill, pen.color());
}

} // namespace CoverageFill
