/*
 * Maps raw sensor readings to RGB in two stages: the black and white points and the channel gains
 * give a base colour, then the feedback points nearest the reading pull that base by their errors.
 * The points are searched through a k-d tree that holds copies, so a change to the list affects
 * corrections once the tree is rebuilt. A change to gains, black, white or weight scale needs the
 * errors recomputed first and the tree rebuilt after. Calibration and loading a table do both
 * before they signal.
 */
#include "image/ColorCorrector.h"

#include <docshelf/PlainFile.h>
#include <docshelf/PlainSaveFile.h>

#include <QDebug>
#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// One value for the process: loading a table or moving the influence in one corrector changes what
// the others use in correct().
double s_weightScale = 100.0;

double sanitize(double v) { return std::isfinite(v) ? v : 0.0; }

// A number field; text that is not a finite number reads as 0.
double field(const QString& text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.0;
}

RGBData rgbFields(const QStringList& fields, int first)
{
    return {field(fields[first]), field(fields[first + 1]), field(fields[first + 2])};
}

double distance(const RGBData& a, const RGBData& b)
{
    const double dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}
} // namespace

// A node splits on channel depth % 3. Readings in the left subtree are not above the node's in
// that channel, those in the right not below it. The channel is not stored, so buildNode and
// nearestPoints must both start at depth 0.
struct ColorCorrector::Node
{
    FeedbackPoint point;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
};

// With skipError the corrected colour, error and weight stay 0, so the point pulls nothing in
// correct() except for a reading equal to its own.
FeedbackPoint makeFeedbackPoint(const RGBData& reading, const RGBData& target, const ColorCorrector& corrector,
                                bool skipError)
{
    FeedbackPoint p;
    p.sensor = reading;
    p.target = target;
    if (!skipError) {
        p.corrected = corrector.applyGains(reading);
        for (int c = 0; c < 3; ++c) {
            p.error[c] = target[c] - p.corrected[c];
            p.weight += std::abs(p.error[c]);
        }
    }
    return p;
}

FeedbackPoint feedbackPointFromRow(const RGBData& sensor, const RGBData& target, const RGBData& error)
{
    FeedbackPoint p;
    p.sensor = sensor;
    p.target = target;
    p.error = error;
    for (int c = 0; c < 3; ++c) {
        // The row holds no corrected colour, so it is derived: target 200 with error 30 gives 170.
        p.corrected[c] = std::clamp(target[c] - error[c], 0.0, 255.0);
        p.weight += std::abs(error[c]);
    }
    return p;
}

ColorCorrector::ColorCorrector(RGBData black, RGBData white, QObject* parent)
    : QObject(parent)
    , blackPoint(black)
    , whitePoint(white)
{
    rebuildTree();
}

// Defined here because Node is complete at this point, and unique_ptr needs the full type to
// delete the tree.
ColorCorrector::~ColorCorrector() = default;

double ColorCorrector::weightScale() { return s_weightScale; }

// A zero, negative or non-finite scale is ignored and the old one stays, since correct() divides
// by it.
void ColorCorrector::setWeightScale(double scale)
{
    if (std::isfinite(scale) && scale > 0.0)
        s_weightScale = scale;
}

// Logistic gain running from 1 toward boost, half-way at the midpoint: boost 2 gives 1.5 there.
// With kTransition at 0.025 and values in 0..1 the logistic term stays between about 0.497 and
// 0.503, so the gain hardly varies along a channel.
double ColorCorrector::lutScaleFunction(double value, double boost, double midpoint, double transition)
{
    return 1.0 / (1.0 + std::exp(-transition * (value - midpoint))) * (boost - 1.0) + 1.0;
}

double ColorCorrector::invLutScaleFunction(double value, double boost, double midpoint, double transition)
{
    if (boost == 1.0 || transition == 0.0 || !std::isfinite(value))
        return midpoint;
    // Keeps the logarithm finite for a value at or beyond either end of the curve.
    const double s = std::clamp((value - 1.0) / (boost - 1.0), 0.001, 0.999);
    return midpoint + std::log(s / (1.0 - s)) / transition;
}

// With black 800, white 22000 and a gain of 1, a reading of 11400 gives 10600 / 21200 = 0.5 and so
// 127.5.
RGBData ColorCorrector::applyGains(const RGBData& reading) const
{
    RGBData out;
    for (int c = 0; c < 3; ++c) {
        const double span = whitePoint[c] - blackPoint[c];
        // A channel whose white equals its black has no scale: it maps to 0.
        double n = span != 0.0 ? (reading[c] - blackPoint[c]) / span : 0.0;
        n = std::isfinite(n) ? std::clamp(n, 0.0, 1.0) : 0.0;
        const double v = lutScaleFunction(n, lutScale[size_t(c)], kMidpoint, kTransition) * 255.0 * n;
        out[c] = std::isfinite(v) ? std::clamp(v, 0.0, 255.0) : 0.0;
    }
    return out;
}

// Starts at the gain-only colour and blends in neighbours from nearest to farthest. Emits
// correctionsUpdated when it has blended, so a slot on that signal must not call correct() again.
RGBData ColorCorrector::correct(const RGBData& q)
{
    const RGBData base = applyGains(q);
    if (!m_tree)
        return base;
    RGBData result = base;
    double remaining = 1.0;
    const double S = s_weightScale;
    for (const FeedbackPoint& p : nearestPoints(q, kNeighbours)) {
        // A larger S shrinks the scaled distance and widens a point's reach: at S = 100, a point
        // 100 counts away has d = 1 and a falloff of 1/8.
        const double d = distance(q, p.sensor) / S;
        const double dark = distance(p.sensor, blackPoint);
        const double l = 1.0 / (1.0 + std::exp(-0.01 * (dark - 50.0)));
        const double falloff = std::pow(1.0 / (d + 1.0), 3.0);
        double w = l * (p.sensor.r + p.sensor.g + p.sensor.b) * 0.0001 * falloff * p.weight * S;
        w = std::isfinite(w) ? std::clamp(w, 0.0, 1.0) : 0.0;
        // A reading equal to a stored one, or a weight at its ceiling, takes the target outright.
        // An exact match sorts first, so it is met before any blending.
        if (d == 0.0 || w == 1.0) {
            RGBData t = p.target;
            for (int c = 0; c < 3; ++c)
                t[c] = sanitize(t[c]);
            return t;
        }
        // Nearer points use up the share left for later ones: two weights of 0.5 give g = 0.5 and
        // then 0.25.
        const double g = w * remaining;
        remaining *= 1.0 - g;
        for (int c = 0; c < 3; ++c)
            result[c] = (base[c] + p.error[c]) * g + result[c] * (1.0 - g);
    }
    emit correctionsUpdated();
    for (int c = 0; c < 3; ++c)
        result[c] = std::isfinite(result[c]) ? std::clamp(result[c], 0.0, 255.0) : base[c];
    return result;
}

// Returns copies sorted nearest first, fewer than k when the tree holds fewer.
QList<FeedbackPoint> ColorCorrector::nearestPoints(const RGBData& q, int k) const
{
    struct Kept
    {
        const FeedbackPoint* point;
        double distance;
    };
    std::vector<Kept> kept;
    if (k <= 0)
        return {};
    const auto kth = [&] {
        return int(kept.size()) < k ? std::numeric_limits<double>::max() : kept.back().distance;
    };
    const auto search = [&](auto&& self, const Node* node, int depth) -> void {
        if (!node)
            return;
        const double d = distance(q, node->point.sensor);
        auto at = std::find_if(kept.begin(), kept.end(), [d](const Kept& e) { return e.distance > d; });
        kept.insert(at, {&node->point, d});
        if (int(kept.size()) > k)
            kept.pop_back();
        const int axis = depth % 3;
        const double diff = node->point.sensor[axis] - q[axis];
        const Node* nearSide = diff > 0 ? node->left.get() : node->right.get();
        const Node* farSide = diff > 0 ? node->right.get() : node->left.get();
        self(self, nearSide, depth + 1);
        // The far side lies at least |diff| away along the splitting channel, so it can be skipped
        // once the k-th best is no farther than that.
        if (kth() > std::abs(diff))
            self(self, farSide, depth + 1);
    };
    search(search, m_tree.get(), 0);
    QList<FeedbackPoint> result;
    for (const Kept& e : kept)
        result.append(*e.point);
    return result;
}

// Sorts the half-open range [first, last) in place and takes its median as the node, which keeps
// the tree balanced: for 0..5 the node is index 2, with children from [0, 2) and [3, 5).
std::unique_ptr<ColorCorrector::Node> ColorCorrector::buildNode(QList<FeedbackPoint>& list, qsizetype first,
                                                                qsizetype last, int depth)
{
    if (first >= last)
        return nullptr;
    const int axis = depth % 3;
    std::sort(list.begin() + first, list.begin() + last,
              [axis](const FeedbackPoint& a, const FeedbackPoint& b) { return a.sensor[axis] < b.sensor[axis]; });
    const qsizetype middle = first + (last - first) / 2;
    auto node = std::make_unique<Node>();
    node->point = list[middle];
    node->left = buildNode(list, first, middle, depth + 1);
    node->right = buildNode(list, middle + 1, last, depth + 1);
    return node;
}

void ColorCorrector::rebuildTree()
{
    // buildNode reorders its list, and points must keep its order: removeLastFeeback drops the
    // newest by position.
    QList<FeedbackPoint> copy = points;
    m_tree = buildNode(copy, 0, copy.size(), 0);
}

// Refreshes points only; the tree's copies stay old until rebuildTree runs, so callers do that
// next.
void ColorCorrector::recomputePoints()
{
    for (FeedbackPoint& p : points) {
        p.corrected = applyGains(p.sensor);
        p.weight = 0.0;
        for (int c = 0; c < 3; ++c) {
            p.error[c] = std::clamp(sanitize(p.target[c] - p.corrected[c]), -255.0, 255.0);
            p.weight += std::abs(p.error[c]);
        }
        p.weight *= s_weightScale;
    }
}

// A row is recognised by its number of fields; other rows are skipped. A file that cannot be
// opened or is too large leaves points and settings untouched, and a setting without a row keeps
// its current value.
bool ColorCorrector::loadTable(const QString& path)
{
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path, QIODevice::ReadOnly | QIODevice::Text);
    if (!opened.ok()) {
        qWarning().noquote() << "Failed to load file" << opened.error;
        return false;
    }
    if (file.size() > kMaxFileBytes) {
        qWarning() << "Failed to load file" << path << "(larger than" << kMaxFileBytes << "bytes)";
        return false;
    }
    points.clear();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        const QStringList fields = line.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (fields.size() == 4) {
            const RGBData v = rgbFields(fields, 1);
            if (fields[0] == QLatin1String("Black Point"))
                blackPoint = v;
            else if (fields[0] == QLatin1String("White Point"))
                whitePoint = v;
            else if (fields[0] == QLatin1String("LUT Scale"))
                lutScale = {v.r, v.g, v.b};
        } else if (fields.size() == 2 && fields[0] == QLatin1String("Weight Scale")) {
            // A scale must be a positive number: 0 or less would divide by zero.
            bool ok = false;
            const double s = fields[1].toDouble(&ok);
            if (ok && std::isfinite(s) && s > 0.0)
                s_weightScale = s;
        } else if (fields.size() == 9) {
            points.append(feedbackPointFromRow(rgbFields(fields, 0), rgbFields(fields, 6), rgbFields(fields, 3)));
        }
    }
    file.close();
    // Runs after the whole file is read, as gain and scale rows may follow the points; it replaces
    // the errors taken from the rows.
    recomputePoints();
    rebuildTree();
    emit correctionsUpdated();
    return true;
}

bool ColorCorrector::saveTable(const QString& path) const
{
    PlainSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qWarning() << "Failed to save file" << path;
        return false;
    }
    QTextStream out(&file);
    const auto line = [&out](const char* name, double a, double b, double c) {
        out << name << ',' << a << ',' << b << ',' << c << '\n';
    };
    line("Black Point", blackPoint.r, blackPoint.g, blackPoint.b);
    line("White Point", whitePoint.r, whitePoint.g, whitePoint.b);
    line("LUT Scale", lutScale[0], lutScale[1], lutScale[2]);
    out << "Weight Scale," << s_weightScale << '\n';
    for (const FeedbackPoint& p : points) {
        out << p.sensor.r << ',' << p.sensor.g << ',' << p.sensor.b << ',' << p.error.r << ',' << p.error.g << ','
            << p.error.b << ',' << p.target.r << ',' << p.target.g << ',' << p.target.b << '\n';
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        qWarning() << "Failed to save file" << path << file.errorString();
        return false;
    }
    return true;
}

// Takes two readings after a start, black and then white; others are ignored while calibrating is
// false. calibrationStep stays 1 at the end, so a new start has to reset it to 0.
void ColorCorrector::addCalibrationReading(const RGBData& r)
{
    if (!calibrating)
        return;
    if (calibrationStep == 0) {
        previousBlackPoint = blackPoint;
        blackPoint = r;
        calibrationStep = 1;
        emit calibrationProgress(QStringLiteral("Black point set, scan white point next."));
        return;
    }
    previousWhitePoint = whitePoint;
    whitePoint = r;
    calibrating = false;
    if (adjustPoints) {
        for (FeedbackPoint& p : points) {
            for (int c = 0; c < 3; ++c) {
                const double oldSpan = previousWhitePoint[c] - previousBlackPoint[c];
                // Without an old scale in this channel the point stays where it is.
                if (oldSpan == 0.0)
                    continue;
                // Keeps the point's relative position between black and white: 11400 in 800..22000
                // is 0.5, which becomes 11000 in 1000..21000.
                const double v = (p.sensor[c] - previousBlackPoint[c]) / oldSpan * (whitePoint[c] - blackPoint[c])
                                 + blackPoint[c];
                if (std::isfinite(v))
                    p.sensor[c] = v;
            }
        }
    }
    recomputePoints();
    rebuildTree();
    emit calibrationCompleted();
}

void ColorCorrector::removePointsAt(const RGBData& r)
{
    const qsizetype before = points.size();
    points.removeIf([&r](const FeedbackPoint& p) { return p.sensor == r; });
    if (points.size() == before)
        return;
    rebuildTree();
    emit correctionsUpdated();
}

// Emits no signal; a view has to refresh itself afterwards.
void ColorCorrector::removeLastFeeback()
{
    if (points.isEmpty())
        return;
    points.removeLast();
    rebuildTree();
}

// value is the scale in hundredths: 2500 sets 25.
void ColorCorrector::updateWeightScale(int value)
{
    setWeightScale(double(float(value) / 100.0f));
    recomputePoints();
    rebuildTree();
}

// Empty when no path was stored. Reader and writer must use the same organisation, application and
// key names.
QString colorCorrectorLastTable()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("ColorCorrector"))
        .value(QStringLiteral("lastTable"))
        .toString();
}

void setColorCorrectorLastTable(const QString& path)
{
    QSettings(QStringLiteral("Quellbrook"), QStringLiteral("ColorCorrector")).setValue(QStringLiteral("lastTable"), path);
}

void ColorCorrector::reloadLastTable(ColorCorrector* corrector)
{
    const QString path = colorCorrectorLastTable();
    if (corrector && !path.isEmpty())
        corrector->loadTable(path);
}
