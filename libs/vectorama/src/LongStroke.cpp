#include "LongStroke.h"

#include "RenderBudget.h"

#include <QImage>
#include <QLineF>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <vector>

namespace LongStroke {

namespace {

// Rows of the stroke's area worked on at once: about this many pixels.
constexpr qint64 BandPixels = qint64(1) << 21;

// How far (device pixels) the join stubs reach along their segments: past
// the anti-aliased edge of a pixel, so the straight lines start clear of it.
constexpr double StubLength = 2.0;

// Device coordinates and pen widths beyond this are left to the painter.
constexpr double DeviceLimit = 1 << 24;

// Pixels of line drawn (a join counts as a few) between two questions to
// the stop check: some milliseconds of work.
constexpr qint64 PixelsPerStopCheck = qint64(1) << 17;

struct Subpath {
    std::vector<QPointF> points; // device coordinates, no two in a row alike
    bool closed = false;
    bool degenerate = false; // a single point: the painter strokes it with its cap
    QPainterPath original;   // such a subpath in device coordinates
};

// The pieces of a stroke in device coordinates. Straight lines go to one
// coverage layer, joins and caps to the other: where a line meets a join or
// a cap the two edges are one, and the layers' coverages add up there, while
// pieces within one layer only overlap (inside the stroke, or where it
// crosses itself).
struct Pieces {
    std::vector<QLineF> lines;
    std::vector<QPainterPath> joins; // stroked with the pen's join
    std::vector<QPainterPath> caps;  // filled
    std::vector<QPainterPath> dots;  // stroked with the pen's cap
};

// A rotation, uniform scale and shift (or its mirror image), which maps a
// stroke onto the stroke of the mapped path with the width scaled alike.
bool isSimilarity(const QTransform& t, double* scale)
{
    if (t.type() == QTransform::TxProject)
        return false;
    const double a = t.m11() * t.m11() + t.m12() * t.m12();
    const double b = t.m21() * t.m21() + t.m22() * t.m22();
    const double c = t.m11() * t.m21() + t.m12() * t.m22();
    if (!(a > 0) || !std::isfinite(a) || !std::isfinite(b)
        || std::abs(a - b) > 1e-9 * (a + b) || std::abs(c) > 1e-9 * (a + b))
        return false;
    *scale = std::sqrt(a);
    return true;
}

// The subpaths as the painter's stroker sees them: segments of no length
// skipped, and a subpath closed when it ends where it started.
bool collectSubpaths(const QPainterPath& path, const QTransform& toDevice, std::vector<Subpath>* subpaths,
                     int* segments)
{
    QPointF start;
    QPointF last;
    Subpath current;
    QPainterPath currentOriginal;
    const auto finish = [&] {
        if (current.points.empty())
            return;
        if (current.points.size() == 1) {
            current.degenerate = true;
            current.original = toDevice.map(currentOriginal);
        } else {
            current.closed = qFuzzyCompare(start.x(), last.x()) && qFuzzyCompare(start.y(), last.y());
            if (current.closed)
                current.points.pop_back(); // the start again
            *segments += int(current.points.size()) - (current.closed ? 0 : 1);
        }
        subpaths->push_back(std::move(current));
        current = Subpath();
        currentOriginal = QPainterPath();
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        const QPointF onDevice = toDevice.map(p);
        // Far outside any picture: left to the fill of the stroke's outline, which cuts it off.
        if (!(std::abs(onDevice.x()) < DeviceLimit) || !(std::abs(onDevice.y()) < DeviceLimit))
            return false;
        switch (e.type) {
        case QPainterPath::MoveToElement:
            finish();
            start = last = p;
            current.points.push_back(onDevice);
            currentOriginal.moveTo(p);
            break;
        case QPainterPath::LineToElement:
            if (current.points.empty()) { // a path always starts with a move; be safe
                start = last = p;
                current.points.push_back(onDevice);
                currentOriginal.moveTo(p);
                break;
            }
            currentOriginal.lineTo(p);
            if (p != last) {
                last = p;
                current.points.push_back(onDevice);
            }
            break;
        default:
            return false; // curves are the painter's
        }
    }
    finish();
    return true;
}

QPointF direction(QPointF from, QPointF to)
{
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    return length > 0 ? d / length : QPointF(1, 0);
}

double distance(QPointF a, QPointF b)
{
    return std::hypot(a.x() - b.x(), a.y() - b.y());
}

// The cap at `end`, reaching back from the line through it square to
// `outward` (the direction the path leaves in): half a square or half a disc.
QPainterPath capOutline(QPointF end, QPointF outward, double halfWidth, Qt::PenCapStyle cap)
{
    // Built along the x axis, then turned and moved into place.
    QPainterPath local;
    local.moveTo(0, -halfWidth);
    if (cap == Qt::SquareCap) {
        local.lineTo(halfWidth, -halfWidth);
        local.lineTo(halfWidth, halfWidth);
    } else {
        local.arcTo(QRectF(-halfWidth, -halfWidth, 2 * halfWidth, 2 * halfWidth), 90, -180);
    }
    local.lineTo(0, halfWidth);
    local.closeSubpath();
    QTransform place;
    place.translate(end.x(), end.y());
    place.rotateRadians(std::atan2(outward.y(), outward.x()));
    return place.map(local);
}

// Cuts the subpaths into lines, joins and caps. A join is the painter's own
// stroke of two stubs around its vertex; the lines run between the stubs.
Pieces cutIntoPieces(const std::vector<Subpath>& subpaths, double halfWidth, Qt::PenCapStyle cap)
{
    Pieces pieces;
    for (const Subpath& subpath : subpaths) {
        if (subpath.degenerate) {
            pieces.dots.push_back(subpath.original);
            continue;
        }
        const std::vector<QPointF>& p = subpath.points;
        const std::size_t n = p.size();
        const std::size_t segmentCount = subpath.closed ? n : n - 1;
        // How far each vertex's stubs reach: never past the middle of a segment.
        std::vector<double> stub(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            if (!subpath.closed && (j == 0 || j + 1 == n))
                continue;
            const QPointF before = p[(j + n - 1) % n];
            const QPointF after = p[(j + 1) % n];
            stub[j] = std::min({StubLength, distance(before, p[j]) / 2, distance(p[j], after) / 2});
            QPainterPath join;
            join.moveTo(p[j] + direction(p[j], before) * stub[j]);
            join.lineTo(p[j]);
            join.lineTo(p[j] + direction(p[j], after) * stub[j]);
            pieces.joins.push_back(std::move(join));
        }
        for (std::size_t s = 0; s < segmentCount; ++s) {
            const QPointF a = p[s];
            const QPointF b = p[(s + 1) % n];
            const double from = stub[s];
            const double to = distance(a, b) - stub[(s + 1) % n];
            if (to > from) {
                const QPointF d = direction(a, b);
                pieces.lines.emplace_back(a + d * from, a + d * to);
            }
        }
        if (!subpath.closed && cap != Qt::FlatCap) {
            pieces.caps.push_back(capOutline(p.front(), direction(p[1], p[0]), halfWidth, cap));
            pieces.caps.push_back(capOutline(p.back(), direction(p[n - 2], p[n - 1]), halfWidth, cap));
        }
    }
    return pieces;
}

// Which pieces reach into the rows [top, bottom) (device), by their bounds
// widened by `reach`.
template <typename Piece, typename Bounds>
std::vector<const Piece*> piecesInRows(const std::vector<Piece>& all, const Bounds& bounds, double top, double bottom,
                                       double reach)
{
    std::vector<const Piece*> found;
    for (const Piece& piece : all) {
        const QRectF r = bounds(piece);
        if (r.bottom() + reach >= top && r.top() - reach < bottom)
            found.push_back(&piece);
    }
    return found;
}

} // namespace

bool draw(QPainter* painter, const QPainterPath& path, const QPen& pen, RenderBudget* budget)
{
    if (!painter || !painter->isActive() || !painter->paintEngine()
        || painter->paintEngine()->type() != QPaintEngine::Raster || !painter->device()
        || painter->device()->devicePixelRatio() != 1.0 || !painter->testRenderHint(QPainter::Antialiasing))
        return false;
    if (path.elementCount() < MinSegments + 1 || pen.style() != Qt::SolidLine
        || pen.brush().style() != Qt::SolidPattern || pen.isCosmetic() || !(pen.widthF() > 0))
        return false;
    const QTransform toDevice = painter->deviceTransform();
    double scale = 1.0;
    if (!isSimilarity(toDevice, &scale))
        return false;

    std::vector<Subpath> subpaths;
    int segments = 0;
    if (!collectSubpaths(path, toDevice, &subpaths, &segments) || segments < MinSegments)
        return false;
    const double width = pen.widthF() * scale;
    if (!(width > 0) || !(width < DeviceLimit))
        return false;

    // How far the stroke reaches from its points: a miter is the longest.
    const double miter = pen.joinStyle() == Qt::MiterJoin || pen.joinStyle() == Qt::SvgMiterJoin
                             ? std::max(1.0, pen.miterLimit())
                             : 1.0;
    const double reach = width * std::max(1.5, miter) + 2;
    QRectF bounds;
    for (const Subpath& subpath : subpaths) {
        for (const QPointF& p : subpath.points)
            bounds |= QRectF(p, QSizeF(0, 0)).adjusted(-reach, -reach, reach, reach);
    }
    // Cut to the device (and the clip) before rounding to whole pixels.
    QRectF visible = bounds & QRectF(0, 0, painter->device()->width(), painter->device()->height());
    if (painter->hasClipping())
        visible &= toDevice.mapRect(painter->clipBoundingRect()).adjusted(-1, -1, 1, 1);
    const QRect area = visible.toAlignedRect();
    if (area.isEmpty())
        return true; // none of it shows

    const Pieces pieces = cutIntoPieces(subpaths, width / 2, pen.capStyle());

    const int bandRows = int(std::clamp<qint64>(BandPixels / area.width(), 16, area.height()));
    QImage lineLayer(area.width(), bandRows, QImage::Format_ARGB32_Premultiplied);
    QImage joinLayer(area.width(), bandRows, QImage::Format_ARGB32_Premultiplied);
    QImage stroke(area.width(), bandRows, QImage::Format_ARGB32_Premultiplied);
    if (lineLayer.isNull() || joinLayer.isNull() || stroke.isNull())
        return false;
    // Opaque white on transparent: the layers are drawn the painter's fastest way.
    QPen linePen(Qt::white, width, Qt::SolidLine, Qt::FlatCap, pen.joinStyle());
    linePen.setMiterLimit(pen.miterLimit());
    QPen dotPen = linePen;
    dotPen.setCapStyle(pen.capStyle());
    const QRgb colour = qPremultiply(pen.color().rgba());
    const quint32 red = qRed(colour), green = qGreen(colour), blue = qBlue(colour), alpha = qAlpha(colour);

    // Asked between bands, and every so many pixels of lines within one.
    qint64 sinceAsked = 0;
    const auto stopWanted = [&](double pixels) {
        sinceAsked += qint64(std::min(pixels, 1e12)) + 1;
        if (!budget || sinceAsked < PixelsPerStopCheck)
            return budget && budget->stopped;
        sinceAsked = 0;
        return budget->shouldStop();
    };

    painter->save();
    painter->resetTransform();
    for (int bandTop = area.top(); bandTop <= area.bottom(); bandTop += bandRows) {
        if (budget && budget->shouldStop())
            break;
        const int rows = std::min(bandRows, area.bottom() + 1 - bandTop);
        lineLayer.fill(Qt::transparent);
        joinLayer.fill(Qt::transparent);
        const auto setUp = [&](QPainter& layer) {
            layer.setRenderHint(QPainter::Antialiasing, true);
            layer.translate(-area.left(), -bandTop);
            layer.setClipRect(QRect(area.left(), bandTop, area.width(), rows));
        };
        {
            QPainter layer(&lineLayer);
            setUp(layer);
            layer.setPen(linePen);
            const auto lines = piecesInRows(
                pieces.lines, [](const QLineF& l) { return QRectF(l.p1(), l.p2()).normalized(); }, bandTop,
                bandTop + rows, width);
            for (const QLineF* line : lines) {
                if (stopWanted(line->length() * width))
                    break;
                layer.drawLine(*line);
            }
        }
        {
            QPainter layer(&joinLayer);
            setUp(layer);
            const auto box = [](const QPainterPath& p) { return p.controlPointRect(); };
            layer.setPen(linePen);
            for (const QPainterPath* join : piecesInRows(pieces.joins, box, bandTop, bandTop + rows, reach)) {
                if (stopWanted(4 * StubLength * width))
                    break;
                layer.drawPath(*join);
            }
            layer.setPen(dotPen);
            for (const QPainterPath* dot : piecesInRows(pieces.dots, box, bandTop, bandTop + rows, reach)) {
                if (stopWanted(width * width))
                    break;
                layer.drawPath(*dot);
            }
            layer.setPen(Qt::NoPen);
            layer.setBrush(Qt::white);
            for (const QPainterPath* cap : piecesInRows(pieces.caps, box, bandTop, bandTop + rows, 2.0))
                layer.drawPath(*cap);
        }
        if (budget && budget->stopped)
            break;
        // The pen's colour through the two coverages added.
        for (int y = 0; y < rows; ++y) {
            const auto* lineRow = reinterpret_cast<const QRgb*>(lineLayer.constScanLine(y));
            const auto* joinRow = reinterpret_cast<const QRgb*>(joinLayer.constScanLine(y));
            auto* out = reinterpret_cast<QRgb*>(stroke.scanLine(y));
            for (int x = 0; x < area.width(); ++x) {
                const quint32 cover = std::min<quint32>(255, qAlpha(lineRow[x]) + qAlpha(joinRow[x]));
                const auto scaled = [cover](quint32 channel) { return (channel * cover + 127) / 255; };
                out[x] = (scaled(alpha) << 24) | (scaled(red) << 16) | (scaled(green) << 8) | scaled(blue);
            }
        }
        painter->drawImage(QPoint(area.left(), bandTop), stroke, QRect(0, 0, area.width(), rows));
    }
    painter->restore();
    return true;
}

} // namespace LongStroke
