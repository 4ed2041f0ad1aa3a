// Path data, point lists and transform lists: SVG attribute texts into Qt geometry.

#include "vectorama/SVGParser.h"

#include <QRegularExpression>
#include <QStringView>

#include <charconv>
#include <cmath>
#include <string>

namespace {

// Turns SVG attribute texts into Qt geometry: path data into a QPainterPath, point lists into a
// list of points and transform lists into a QTransform. The three parsers share one cursor,
// NumberReader, which walks a text from left to right and steps over a number or flag as it is
// read, so the order of the read calls is the order of the values in the text. Path parsing also
// carries the current point, the subpath's start and the last control point from one command to
// the next, and hands elliptical arcs to arcTo, which emits cubic curves. Malformed input raises
// no error; the parsers return what they had gathered.
bool isSeparator(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r' || u == u',';
}

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isCommandLetter(QChar c)
{
    switch (c.unicode()) {
    case u'M': case u'm': case u'Z': case u'z': case u'L': case u'l': case u'H': case u'h':
    case u'V': case u'v': case u'C': case u'c': case u'S': case u's': case u'Q': case u'q':
    case u'T': case u't': case u'A': case u'a':
        return true;
    default:
        return false;
    }
}

// Reads numbers from a text in place; shared by paths, points and transforms.
class NumberReader {
public:
    // The view owns no characters, so the text passed in must outlive the reader.
    explicit NumberReader(QStringView text) : m_text(text) {}

    bool atEnd() const { return m_pos >= m_text.size(); }
    // Call this only while atEnd() is false, as the index is not checked here.
    QChar current() const { return m_text[m_pos]; }
    qsizetype position() const { return m_pos; }
    void advance() { ++m_pos; }

    void skipSeparators()
    {
        while (m_pos < m_text.size() && isSeparator(m_text[m_pos]))
            ++m_pos;
    }

    // Scans ahead with a local position and moves the cursor past the number only once its syntax
    // is accepted. On failure `value` keeps its old content, but leading separators have been
    // skipped already.
    bool readNumber(double &value)
    {
        skipSeparators();
        if (atEnd())
            return false;
        const QChar first = m_text[m_pos];
        if (!isDigit(first) && first != u'+' && first != u'-' && first != u'.')
            return false;

        const qsizetype start = m_pos;
        qsizetype pos = m_pos;
        if (m_text[pos] == u'+' || m_text[pos] == u'-')
            ++pos;
        if (pos >= m_text.size())
            return false;

        bool seenDigit = false;
        bool seenPoint = false;
        while (pos < m_text.size()) {
            const QChar c = m_text[pos];
            if (isDigit(c)) {
                seenDigit = true;
            } else if (c == u'.' && !seenPoint) {
                // A second point ends the number, so "1.5.5" reads as 1.5 and then .5, with no
                // separator needed.
                seenPoint = true;
            } else {
                break;
            }
            ++pos;
        }
        if (!seenDigit)
            return false;

        // An exponent counts only when at least one digit follows, so that
        // "1e" reads as 1 and leaves the "e" in place instead of swallowing it.
        if (pos < m_text.size() && (m_text[pos] == u'e' || m_text[pos] == u'E')) {
            qsizetype exponent = pos + 1;
            if (exponent < m_text.size() && (m_text[exponent] == u'+' || m_text[exponent] == u'-'))
                ++exponent;
            if (exponent < m_text.size() && isDigit(m_text[exponent])) {
                while (exponent < m_text.size() && isDigit(m_text[exponent]))
                    ++exponent;
                pos = exponent;
            }
        }

        // The cursor moves before the conversion, so a number such as 1e999 is consumed even
        // though the call returns false.
        m_pos = pos;
        return convert(m_text.sliced(start, pos - start), value);
    }

    // Arc flags are single characters "0" or "1", so "1110" gives two flags and 10.
    bool readFlag(bool &flag)
    {
        skipSeparators();
        if (atEnd())
            return false;
        const QChar c = m_text[m_pos];
        if (c != u'0' && c != u'1')
            return false;
        flag = c == u'1';
        ++m_pos;
        return true;
    }

private:
    // Locale-independent conversion; values out of the double range are not numbers.
    static bool convert(QStringView text, double &value)
    {
        // Texts below 64 characters are converted on the stack; longer ones use the string. Either
        // buffer holds the whole text, as the loop below writes at most one char per input
        // character.
        char small[64];
        std::string large;
        char *buffer = small;
        if (text.size() >= qsizetype(sizeof(small))) {
            large.resize(size_t(text.size()));
            buffer = large.data();
        }
        qsizetype length = 0;
        for (QChar c : text) {
            // Only a leading plus is dropped. By the time the plus of "1e+5" is reached, length is
            // 1, so it is kept, and from_chars accepts it inside an exponent.
            if (c == u'+' && length == 0)
                continue; // from_chars takes no plus sign
            buffer[length++] = char(c.unicode());
        }
        double result = 0;
        const auto [end, error] = std::from_chars(buffer, buffer + length, result);
        if (error != std::errc() || end != buffer + length || !std::isfinite(result))
            return false;
        value = result;
        return true;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

// Signed angle in radians that turns the first vector onto the second, by the shorter way round.
double angleBetween(double ux, double uy, double vx, double vy)
{
    const double lengths = std::hypot(ux, uy) * std::hypot(vx, vy);
    // A vector of almost no length has no direction, and dividing by it would give a meaningless
    // cosine.
    if (lengths < 1e-10)
        return 0;
    double cosine = (ux * vx + uy * vy) / lengths;
    // Rounding can push the quotient slightly beyond 1, for which acos would return NaN.
    cosine = std::clamp(cosine, -1.0, 1.0);
    const double angle = std::acos(cosine);
    // The sign of the cross product gives the direction: from (1,0) to (0,1) it is 1 and the angle
    // is +π/2, the other way round it is -π/2.
    return (ux * vy - uy * vx < 0) ? -angle : angle;
}

bool finitePoint(double x, double y)
{
    return std::isfinite(x) && std::isfinite(y);
}

// Elliptical arc as cubic Bézier parts, following the centre parameterisation
// of SVG's implementation notes.
void arcTo(QPainterPath &path, double x1, double y1, double rx, double ry, double degrees,
           bool largeArc, bool sweep, double x2, double y2)
{
    // An ellipse with a vanishing radius is a straight line. This also keeps the divisions by rx
    // and ry below away from zero.
    if (std::abs(rx) < 1e-6 || std::abs(ry) < 1e-6) {
        path.lineTo(x2, y2);
        return;
    }
    if (std::abs(x1 - x2) < 1e-6 && std::abs(y1 - y2) < 1e-6)
        return;

    rx = std::abs(rx);
    ry = std::abs(ry);
    const double phi = degrees * 0.017453292519943295;
    const double cosPhi = std::cos(phi);
    const double sinPhi = std::sin(phi);

    // Half the chord between the end points, then turned by -phi so that the ellipse's axes lie
    // along x and y.
    const double dx = (x1 - x2) / 2;
    const double dy = (y1 - y2) / 2;
    const double x1p = cosPhi * dx + sinPhi * dy;
    const double y1p = -sinPhi * dx + cosPhi * dy;

    // Above 1 the ellipse is too small to reach both end points, and both radii grow by the same
    // factor until it just does. With ends 20 apart and radii of 5, lambda is 100 / 25 = 4, so the
    // radii double to 10.
    const double lambda = (x1p * x1p) / (rx * rx) + (y1p * y1p) / (ry * ry);
    if (lambda > 1) {
        const double grow = std::sqrt(lambda);
        rx *= grow;
        ry *= grow;
    }

    const double rx2 = rx * rx;
    const double ry2 = ry * ry;
    // The test below is written as a negated comparison so that a NaN denominator takes the
    // fallback too.
    const double denominator = rx2 * y1p * y1p + ry2 * x1p * x1p;
    // Extreme inputs (huge radii or coordinates) can overflow; fall back to a line.
    if (!(denominator >= 1e-10) || !std::isfinite(denominator)) {
        path.lineTo(x2, y2);
        return;
    }
    // For radii that were just enlarged the numerator is zero in theory, and rounding can make it
    // slightly negative; without the max, sqrt would give NaN.
    double s = std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / denominator));
    // Two ellipses of this size pass through both end points, and the sign chooses between their
    // centres. From (0,0) to (10,10) with radii 10 and only sweep set, s stays 1 and the centre is
    // (0,10); with both flags set, s is -1 and the centre is (10,0).
    if (largeArc == sweep)
        s = -s;
    const double cxp = s * rx * y1p / ry;
    const double cyp = -s * ry * x1p / rx;
    const double cx = cosPhi * cxp - sinPhi * cyp + (x1 + x2) / 2;
    const double cy = sinPhi * cxp + cosPhi * cyp + (y1 + y2) / 2;

    // u and v point from the centre to the start and end, scaled so that the ellipse becomes a
    // unit circle.
    const double ux = (x1p - cxp) / rx;
    const double uy = (y1p - cyp) / ry;
    const double vx = (-x1p - cxp) / rx;
    const double vy = (-y1p - cyp) / ry;
    const double theta1 = angleBetween(1, 0, ux, uy);
    // angleBetween gives the shorter turn, so it is corrected by a full turn when its sign
    // disagrees with sweep. In the example with both flags set, -π/2 becomes 3π/2, the large arc.
    double delta = angleBetween(ux, uy, vx, vy);
    if (!sweep && delta > 0)
        delta -= 2 * M_PI;
    else if (sweep && delta < 0)
        delta += 2 * M_PI;

    if (!finitePoint(cx, cy) || !finitePoint(theta1, delta) || !finitePoint(rx, ry)) {
        path.lineTo(x2, y2);
        return;
    }

    // Each part covers at most about a quarter turn, where a cubic follows an ellipse closely; 200
    // degrees gives three parts. The minimum of 1 avoids a division by zero when delta is 0.
    const int parts = std::max(1, int(std::ceil(std::abs(delta) / (M_PI / 2))));
    const double step = delta / parts;
    const double halfTan = std::tan(step / 2);
    // Scales the derivative to the length of a control handle, about 0.549 for a quarter turn. For
    // a negative step the sine makes k negative, so the handles point along the direction of
    // travel.
    const double k = (std::sqrt(4 + 3 * halfTan * halfTan) - 1) * std::sin(step) / 3;

    auto pointAt = [&](double t) {
        const double ex = rx * std::cos(t);
        const double ey = ry * std::sin(t);
        return QPointF(cx + cosPhi * ex - sinPhi * ey, cy + sinPhi * ex + cosPhi * ey);
    };
    auto derivativeAt = [&](double t) {
        const double ex = -rx * std::sin(t);
        const double ey = ry * std::cos(t);
        return QPointF(cosPhi * ex - sinPhi * ey, sinPhi * ex + cosPhi * ey);
    };

    // The computed start can differ from the current point by rounding, and this line joins the
    // two.
    path.lineTo(pointAt(theta1));
    for (int i = 0; i < parts; ++i) {
        const double a = theta1 + i * step;
        const double b = a + step;
        // The last part ends exactly on the requested end point, free of rounding.
        const QPointF end = i == parts - 1 ? QPointF(x2, y2) : pointAt(b);
        path.cubicTo(pointAt(a) + k * derivativeAt(a), end - k * derivativeAt(b), end);
    }
}

// Reads `count` numbers; false when any is missing.
bool readNumbers(NumberReader &reader, double *values, int count)
{
    // Numbers read before a failure are consumed and already stored, so callers use the array only
    // after true.
    for (int i = 0; i < count; ++i) {
        if (!reader.readNumber(values[i]))
            return false;
    }
    return true;
}

} // namespace

// The outer loop picks a command, from a letter or by repeating the last one, and the inner loop
// reads its parameter sets. Each segment is added only after its whole set has been read.
QPainterPath SVGParser::parsePath(const QString &d)
{
    QPainterPath path;
    NumberReader reader(d);

    QPointF current(0, 0);
    QPointF subpathStart(0, 0);
    // Moves, lines, arcs and closes set this to the current point, so the mirrored control point
    // of an S or T after them falls on the current point itself.
    QPointF lastControl(0, 0);
    // Null until a command has succeeded, so a text that starts with a number gives an empty path.
    QChar lastCommand;
    bool afterClose = false;

    // After a Z the next segment starts from the subpath's start point.
    auto beginSegment = [&]() {
        if (afterClose) {
            path.moveTo(current);
            afterClose = false;
        }
    };

    while (true) {
        reader.skipSeparators();
        if (reader.atEnd())
            break;
        // Taken after the separators are skipped, so that they do not count as progress in the
        // check at the end of the loop.
        const qsizetype iterationStart = reader.position();

        QChar command;
        if (isCommandLetter(reader.current())) {
            command = reader.current();
            reader.advance();
        } else if (!lastCommand.isNull()) {
            command = lastCommand;
        } else {
            break;
        }

        const bool relative = command.isLower();
        const char16_t upper = command.toUpper().unicode();

        // One parameter set per pass; further sets follow without a letter.
        while (true) {
            // Taken afresh for each set: "l 5 5 5 5" from (0,0) goes to (5,5) and then to (10,10).
            // Within one set, all points are relative to the same origin.
            const QPointF origin = relative ? current : QPointF(0, 0);
            // The largest set is the six numbers of C; A stores five here and keeps its flags
            // apart.
            double v[7];
            bool drawn = false;

            switch (upper) {
            case u'M': {
                if (!readNumbers(reader, v, 2))
                    return path; // no usable start point: keep what was read
                current = origin + QPointF(v[0], v[1]);
                path.moveTo(current);
                afterClose = false;
                subpathStart = current;
                lastControl = current;
                // Further pairs are lines.
                command = relative ? QChar(u'l') : QChar(u'L');
                // `upper` stays M for this pass, so the inner loop ends and the outer loop reads
                // the next pair as a line: "m 1 1 2 2" moves to (1,1) and draws to (3,3).
                lastCommand = command;
                drawn = true;
                break;
            }
            case u'Z':
                path.closeSubpath();
                // A relative command after the close is measured from the subpath's start.
                current = subpathStart;
                lastControl = subpathStart;
                afterClose = true;
                lastCommand = command;
                drawn = true;
                break;
            case u'L':
                if (readNumbers(reader, v, 2)) {
                    beginSegment();
                    current = origin + QPointF(v[0], v[1]);
                    path.lineTo(current);
                    lastControl = current;
                    drawn = true;
                }
                break;
            case u'H':
                if (readNumbers(reader, v, 1)) {
                    beginSegment();
                    // Only x takes the origin; y is kept in both the relative and the absolute
                    // form.
                    current = QPointF(origin.x() + v[0], current.y());
                    path.lineTo(current);
                    lastControl = current;
                    drawn = true;
                }
                break;
            case u'V':
                if (readNumbers(reader, v, 1)) {
                    beginSegment();
                    current = QPointF(current.x(), origin.y() + v[0]);
                    path.lineTo(current);
                    lastControl = current;
                    drawn = true;
                }
                break;
            case u'C':
                if (readNumbers(reader, v, 6)) {
                    beginSegment();
                    const QPointF c1 = origin + QPointF(v[0], v[1]);
                    const QPointF c2 = origin + QPointF(v[2], v[3]);
                    current = origin + QPointF(v[4], v[5]);
                    path.cubicTo(c1, c2, current);
                    lastControl = c2;
                    drawn = true;
                }
                break;
            case u'S':
                if (readNumbers(reader, v, 4)) {
                    beginSegment();
                    // Mirrors the last control point through the current point, so it must be
                    // computed before `current` changes. With the current point at (10,0) and a
                    // control at (8,5), it gives (12,-5).
                    const QPointF c1 = 2 * current - lastControl;
                    const QPointF c2 = origin + QPointF(v[0], v[1]);
                    current = origin + QPointF(v[2], v[3]);
                    path.cubicTo(c1, c2, current);
                    lastControl = c2;
                    drawn = true;
                }
                break;
            case u'Q':
                if (readNumbers(reader, v, 4)) {
                    beginSegment();
                    const QPointF c = origin + QPointF(v[0], v[1]);
                    current = origin + QPointF(v[2], v[3]);
                    path.quadTo(c, current);
                    lastControl = c;
                    drawn = true;
                }
                break;
            case u'T':
                if (readNumbers(reader, v, 2)) {
                    beginSegment();
                    const QPointF c = 2 * current - lastControl;
                    current = origin + QPointF(v[0], v[1]);
                    path.quadTo(c, current);
                    // Storing the mirrored point lets a chain of T commands mirror each control
                    // from the one before.
                    lastControl = c;
                    drawn = true;
                }
                break;
            case u'A': {
                bool largeArc = false;
                bool sweep = false;
                // The short-circuit order is the order in the text: two radii, the rotation, two
                // flags, then the end point.
                if (readNumbers(reader, v, 3) && reader.readFlag(largeArc) && reader.readFlag(sweep)
                    && readNumbers(reader, v + 3, 2)) {
                    beginSegment();
                    const QPointF end = origin + QPointF(v[3], v[4]);
                    arcTo(path, current.x(), current.y(), v[0], v[1], v[2], largeArc, sweep, end.x(),
                          end.y());
                    // Updated even when arcTo adds nothing because both ends coincide.
                    current = end;
                    lastControl = current;
                    drawn = true;
                }
                break;
            }
            default:
                break;
            }

            if (!drawn)
                break;
            if (upper != u'M')
                lastCommand = command;
            reader.skipSeparators();
            // Z takes no parameters: numbers after it never repeat it.
            if (upper == u'Z' || reader.atEnd() || isCommandLetter(reader.current()))
                break;
            if (upper == u'M') {
                // The remaining pairs of an M are handled as its line command.
                break;
            }
        }

        // Input that neither starts a command nor gives parameters would
        // repeat forever: the outline read so far is the result.
        if (reader.position() == iterationStart)
            break;
    }
    return path;
}

// A pair counts only when both numbers are read, so "0,0 10,5 7" gives two points and drops the 7.
QList<QPointF> SVGParser::parsePoints(const QString &text)
{
    QList<QPointF> points;
    NumberReader reader(text);
    double x = 0;
    double y = 0;
    while (reader.readNumber(x) && reader.readNumber(y))
        points.append(QPointF(x, y));
    return points;
}

// Applies the functions in text order to one matrix. Unknown names and text between functions are
// skipped, and an empty list gives the identity.
QTransform SVGParser::parseTransform(const QString &text)
{
    // Static, so the pattern is built once. The arguments run up to the next closing parenthesis.
    static const QRegularExpression function(QStringLiteral("(\\w+)\\s*\\(([^)]*)\\)"));
    QTransform result;
    QRegularExpressionMatchIterator matches = function.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const QStringView name = match.capturedView(1);
        const QStringView arguments = match.capturedView(2);

        QList<double> numbers;
        NumberReader reader(arguments);
        double value = 0;
        while (reader.readNumber(value))
            numbers.append(value);
        // Supplies a default for omitted arguments: translate(5) moves by 5 and 0.
        const auto number = [&](qsizetype i, double fallback) {
            return i < numbers.size() ? numbers[i] : fallback;
        };

        // QTransform's own operations compose as nested coordinate systems,
        // which is the order SVG prescribes for a list.
        if (name == u"translate") {
            result.translate(number(0, 0), number(1, 0));
        } else if (name == u"scale") {
            // One number scales both axes, so scale(2) equals scale(2, 2).
            const double sx = number(0, 1);
            result.scale(sx, number(1, sx));
        } else if (name == u"rotate") {
            const double angle = number(0, 0);
            if (numbers.size() >= 3) {
                // Turns about a given point by moving the origin there and back; rotate(90, 10, 0)
                // leaves (10,0) in place. With only two numbers the second is ignored.
                result.translate(numbers[1], numbers[2]);
                result.rotate(angle);
                result.translate(-numbers[1], -numbers[2]);
            } else {
                result.rotate(angle);
            }
        } else if (name == u"skewX") {
            // The argument is in degrees: skewX(45) moves (0,10) to about (10,10).
            result.shear(std::tan(number(0, 0) * M_PI / 180), 0);
        } else if (name == u"skewY") {
            result.shear(0, std::tan(number(0, 0) * M_PI / 180));
        } else if (name == u"matrix") {
            // Fewer than six numbers leave the result unchanged, and extra ones are ignored.
            if (numbers.size() >= 6) {
                const QTransform matrix(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4],
                                        numbers[5]);
                // QTransform applies the left operand first, so the new matrix goes on the left,
                // as the calls above do internally. "translate(10) matrix(2 0 0 2 0 0)" takes
                // (1,0) to (2,0) and then to (12,0); the reverse product would give (22,0).
                result = matrix * result;
            }
        }
    }
    return result;
}
