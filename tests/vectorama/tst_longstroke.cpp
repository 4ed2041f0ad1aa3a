// The piecewise stroke of long polylines against the painter's own stroke of
// the same path: the same pixels within anti-aliasing, for every join and
// cap, thin and thick pens, translucent colours, closed and open subpaths and
// the transforms it takes; and the strokes it leaves to the painter.

#include "LongStroke.h"

#include <QPainter>
#include <QPainterPath>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

// A random walk of `count` points in a 1000 x 1000 square, steps of up to
// `step` in x and y.
QPainterPath randomWalk(int count, double step, quint32 seed, bool closed = false)
{
    // A fixed seed gives the same walk on every run with the same standard library. The loop
    // starts at 1 because moveTo() sets the first point, so count points make count - 1 segments.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> move(-step, step);
    QPainterPath path;
    double x = 500, y = 500;
    path.moveTo(x, y);
    for (int i = 1; i < count; ++i) {
        // Clamping keeps the walk inside the square, so a transform that fits the square to the
        // image keeps the path in view. Walks that reach an edge may run along it.
        x = std::clamp(x + move(random), 0.0, 1000.0);
        y = std::clamp(y + move(random), 0.0, 1000.0);
        path.lineTo(x, y);
    }
    if (closed)
        path.closeSubpath();
    return path;
}

struct Comparison {
    int maxDifference = 0;  // largest difference of a channel
    qint64 strong = 0;      // pixels where a channel differs by more than a quarter
    qint64 inked = 0;       // pixels either image covers
    double inkA = 0, inkB = 0; // summed alpha
};

// Both images must have the same size and a 32-bit format; the loops take the size from the first
// and do not check the second. Channels are compared as stored, premultiplied in the images from
// blank(), so a wrong coverage shows in the colours as well as in alpha.
Comparison compare(const QImage &a, const QImage &b)
{
    Comparison c;
    for (int y = 0; y < a.height(); ++y) {
        const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const QRgb pa = rowA[x], pb = rowB[x];
            const int d = std::max({std::abs(qRed(pa) - qRed(pb)), std::abs(qGreen(pa) - qGreen(pb)),
                                    std::abs(qBlue(pa) - qBlue(pb)), std::abs(qAlpha(pa) - qAlpha(pb))});
            c.maxDifference = std::max(c.maxDifference, d);
            c.strong += d > 64;
            // Counts the union of both images, so ink that only one of them has still enters the
            // total the strong pixels are measured against.
            c.inked += qAlpha(pa) > 0 || qAlpha(pb) > 0;
            c.inkA += qAlpha(pa);
            c.inkB += qAlpha(pb);
        }
    }
    return c;
}

QImage blank(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so without the fill the comparisons would read random
    // content.
    image.fill(Qt::transparent);
    return image;
}

} // namespace

class TestLongStroke : public QObject {
    Q_OBJECT

private slots:
    void matchesPainterStroke_data();
    void matchesPainterStroke();
    void clipIsKept();
    void leftToThePainter_data();
    void leftToThePainter();
};

void TestLongStroke::matchesPainterStroke_data()
{
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<double>("width");
    QTest::addColumn<int>("cap");
    QTest::addColumn<int>("join");
    QTest::addColumn<int>("alpha");
    QTest::addColumn<QTransform>("transform");

    const QPainterPath walk = randomWalk(300, 100, 7);
    // Maps the 1000 unit square of the walks onto the 800 pixel image.
    const QTransform fit = QTransform::fromScale(0.8, 0.8);
    QTest::newRow("thin, miter, flat") << walk << 1.5 << int(Qt::FlatCap) << int(Qt::MiterJoin) << 255 << fit;
    QTest::newRow("thin, round, round") << walk << 1.5 << int(Qt::RoundCap) << int(Qt::RoundJoin) << 255 << fit;
    QTest::newRow("thick, miter, square") << randomWalk(300, 30, 8) << 9.0 << int(Qt::SquareCap)
                                          << int(Qt::MiterJoin) << 255 << fit;
    QTest::newRow("thick, bevel, square") << randomWalk(300, 30, 8) << 9.0 << int(Qt::SquareCap)
                                          << int(Qt::BevelJoin) << 255 << fit;
    QTest::newRow("thick, round, round") << randomWalk(300, 30, 8) << 9.0 << int(Qt::RoundCap)
                                         << int(Qt::RoundJoin) << 255 << fit;
    // Translucent: crossings and meeting pieces must not show darker.
    QTest::newRow("translucent") << randomWalk(300, 30, 9) << 6.0 << int(Qt::FlatCap) << int(Qt::MiterJoin) << 110
                                 << fit;
    QTest::newRow("closed, translucent") << randomWalk(300, 30, 10, true) << 6.0 << int(Qt::RoundCap)
                                         << int(Qt::BevelJoin) << 140 << fit;
    // Segments shorter than the pen is wide.
    QTest::newRow("short segments") << randomWalk(400, 3, 11) << 14.0 << int(Qt::SquareCap) << int(Qt::MiterJoin)
                                    << 255 << fit;
    QTransform turned = fit;
    // The call written last acts on the points first: move the centre to the origin, shrink, turn,
    // move back, then apply the fit. The half diagonal of the square, about 707, becomes 707 * 0.7
    // * 0.8 = 396 pixels, so the turned walk stays within 400 pixels of the image centre.
    turned.translate(500, 500).rotate(33).scale(0.7, 0.7).translate(-500, -500);
    QTest::newRow("rotated") << walk << 3.0 << int(Qt::RoundCap) << int(Qt::MiterJoin) << 200 << turned;
    // x = 0 lands on 800 and x = 1000 on 0. The negative determinant swaps the left and right side
    // of each segment.
    QTest::newRow("mirrored") << walk << 3.0 << int(Qt::SquareCap) << int(Qt::BevelJoin) << 255
                              << QTransform(-0.8, 0, 0, 0.8, 800, 0);

    // Several subpaths, one of them a single point, and a closed one.
    QPainterPath several = randomWalk(120, 60, 12);
    several.moveTo(300, 300);
    several.lineTo(300, 300);
    // This polygon closes by returning to its first point, (100, 100), and not through
    // closeSubpath().
    several.addPolygon(QPolygonF({QPointF(100, 100), QPointF(400, 120), QPointF(380, 420), QPointF(100, 100)}));
    several.addPath(randomWalk(80, 60, 13));
    QTest::newRow("several subpaths") << several << 7.0 << int(Qt::RoundCap) << int(Qt::RoundJoin) << 255 << fit;
}

// Draws the path once with QPainter and once with LongStroke under the same pen, hint and
// transform, then holds the differences against limits for a single pixel, for the number of bad
// pixels and for the total ink.
void TestLongStroke::matchesPainterStroke()
{
    QFETCH(QPainterPath, path);
    QFETCH(double, width);
    QFETCH(int, cap);
    QFETCH(int, join);
    QFETCH(int, alpha);
    QFETCH(QTransform, transform);

    QPen pen(QColor(30, 60, 200, alpha), width, Qt::SolidLine, Qt::PenCapStyle(cap), Qt::PenJoinStyle(join));
    // Set explicitly because Qt's default limit is 2. Both drawings use this pen, so sharp corners
    // are cut off at the same angle.
    pen.setMiterLimit(4);
    // Each painter lives in its own block, so it has finished with its image before compare()
    // reads it.
    QImage reference = blank(800);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(transform);
        painter.setPen(pen);
        painter.drawPath(path);
    }
    QImage pieces = blank(800);
    {
        QPainter painter(&pieces);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setTransform(transform);
        // A false result means the stroke was declined, and then there would be nothing to
        // compare.
        QVERIFY(LongStroke::draw(&painter, path, pen));
    }

    const Comparison c = compare(pieces, reference);
    const QString report = QStringLiteral("largest difference %1, %2 of %3 pixels differ by more than 64, ink %4 "
                                          "against %5")
                               .arg(c.maxDifference)
                               .arg(c.strong)
                               .arg(c.inked)
                               .arg(c.inkA, 0, 'f', 0)
                               .arg(c.inkB, 0, 'f', 0);
    // Two nearly blank images would pass all the checks below, so enough ink is required first.
    QVERIFY2(c.inked > 1000, qPrintable(report));
    // Edge pixels differ as two anti-aliasing rasterizers do; a missing join,
    // a seam where pieces meet or a doubled overlap differ by far more.
    QVERIFY2(c.maxDifference <= 160, qPrintable(report));
    // At most 1% of the covered pixels may be strongly off: 500 of 50000.
    QVERIFY2(c.strong * 100 <= c.inked, qPrintable(report));
    // The ink total catches errors too faint for the count above. A pixel painted twice at alpha
    // 110 reaches about 173, which is 63 more and so not above 64, but many such pixels push the
    // sum past 3%.
    QVERIFY2(std::abs(c.inkA - c.inkB) <= 0.03 * c.inkB, qPrintable(report));
}

void TestLongStroke::clipIsKept()
{
    const QPainterPath path = randomWalk(200, 100, 21);
    const QPen pen(QColor(200, 20, 20), 4.0);
    QImage reference = blank(400);
    QImage pieces = blank(400);
    for (QImage *image : {&reference, &pieces}) {
        QPainter painter(image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The clip is set before the scale and so is in image pixels: columns 50 to 249 and rows
        // 80 to 229. Set after the scale, it would shrink to 0.4 of that and no longer match the
        // rectangle checked below.
        painter.setClipRect(QRect(50, 80, 200, 150));
        painter.scale(0.4, 0.4);
        painter.setPen(pen);
        if (image == &reference)
            painter.drawPath(path);
        else
            QVERIFY(LongStroke::draw(&painter, path, pen));
    }
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < 400; ++x) {
            // The clip lies on whole pixels, so there is no partly covered border and outside
            // pixels must be exactly zero.
            if (!QRect(50, 80, 200, 150).contains(x, y))
                QCOMPARE(qAlpha(pieces.pixel(x, y)), 0);
        }
    }
    const Comparison c = compare(pieces, reference);
    QVERIFY(c.inked > 500);
    QVERIFY2(c.strong * 100 <= c.inked, qPrintable(QString::number(c.strong)));
}

// Each row departs in one respect from a plain case of a 99 segment walk, a solid 2 wide pen, no
// transform and anti-aliasing. A row that changed two things would not show which of them made
// draw() decline.
void TestLongStroke::leftToThePainter_data()
{
    QTest::addColumn<QPainterPath>("path");
    QTest::addColumn<QPen>("pen");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<bool>("antialiased");

    const QPainterPath walk = randomWalk(100, 50, 31);
    const QPen plain(Qt::black, 2.0);
    // That many points make MinSegments - 1 segments, one fewer than the constant.
    QTest::newRow("few segments") << randomWalk(LongStroke::MinSegments, 50, 32) << plain << QTransform() << true;
    QPainterPath curved = walk;
    curved.cubicTo(10, 10, 20, 40, 60, 60);
    QTest::newRow("curves") << curved << plain << QTransform() << true;
    QPen dashed = plain;
    dashed.setStyle(Qt::DashLine);
    QTest::newRow("dashed") << walk << dashed << QTransform() << true;
    QPen cosmetic = plain;
    cosmetic.setCosmetic(true);
    QTest::newRow("cosmetic") << walk << cosmetic << QTransform() << true;
    // In Qt a width of zero means a cosmetic pen, one pixel wide under any transform.
    QTest::newRow("no width") << walk << QPen(Qt::black, 0.0) << QTransform() << true;
    QTest::newRow("gradient") << walk << QPen(QBrush(QLinearGradient(0, 0, 100, 100)), 2.0) << QTransform() << true;
    QTest::newRow("sheared") << walk << plain << QTransform().shear(0.3, 0) << true;
    // Unequal scales make the stroke width depend on the direction of a segment, so no single
    // device width describes it.
    QTest::newRow("stretched") << walk << plain << QTransform::fromScale(1.0, 0.5) << true;
    QTest::newRow("aliased") << walk << plain << QTransform() << false;
    QPainterPath far = walk;
    // 1e12 is far beyond what a 32-bit integer can hold.
    far.lineTo(1e12, 5);
    QTest::newRow("far outside") << far << plain << QTransform() << true;
}

// Declining has two parts: draw() returns false, and it leaves the image as it was. A caller can
// then stroke the path with the painter without painting over a partial result.
void TestLongStroke::leftToThePainter()
{
    QFETCH(QPainterPath, path);
    QFETCH(QPen, pen);
    QFETCH(QTransform, transform);
    QFETCH(bool, antialiased);
    QImage image = blank(200);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, antialiased);
    painter.setTransform(transform);
    QVERIFY(!LongStroke::draw(&painter, path, pen));
    // The painter must let go of the image before it is compared.
    painter.end();
    QImage untouched = blank(200);
    QCOMPARE(image, untouched);
}

QTEST_MAIN(TestLongStroke)
#include "tst_longstroke.moc"
