#include "layers/CurveIcon.h"
#include "layers/EasedPath.h"
#include "../support/ScreenshotFolder.h"

#include <QDir>
#include <QLabel>
#include <QtTest>

#include <cmath>
#include <vector>

namespace {
double standard(double v, double) { return 1.0 - v; }

std::vector<double> seenT;
double recordingEase(double t, double)
{
    seenT.push_back(t);
    return 1.0 - t;
}
} // namespace

class TestCurveIcon : public QObject
{
    Q_OBJECT
private slots:
    void easedPathGlidesInEightPoints();
    void easedPathRetargetsFromTheNextPoint();
    void easedPathStepCounts();
    void standardCurveIsADiagonalOverAGreyRamp();
    void noCurveDrawsNothing();
    void bandsShowTheChannelColours();
};

void TestCurveIcon::easedPathGlidesInEightPoints()
{
    EasedPath path;
    path.init(&EasedPath::cosineEase, 1.1, 6);
    QCOMPARE(path.next(), QPoint(0, 0));
    QVERIFY(!path.isRunning());
    path.setTarget(QPoint(10, 100));
    QCOMPARE(path.pending(), std::size_t(8));
    const double expectedD[] = {0.9389, 0.7699, 0.5325, 0.2836, 0.0856, 0.0};
    std::vector<QPoint> points;
    while (path.isRunning())
        points.push_back(path.next());
    QCOMPARE(points.size(), std::size_t(8));
    QCOMPARE(points.front(), QPoint(0, 0));
    QCOMPARE(points.back(), QPoint(10, 100));
    for (int i = 0; i < 6; ++i) {
        const double d = expectedD[i];
        // From (0, 0) each point is the target times (1 - d), rounded.
        QVERIFY2(std::abs(points[size_t(i + 1)].y() - 100 * (1 - d)) <= 1.0, qPrintable(QString::number(i)));
        QVERIFY(std::abs(points[size_t(i + 1)].x() - 10 * (1 - d)) <= 1.0);
    }
    QCOMPARE(points[6], QPoint(10, 100)); // the last eased point rounds to the target
    QVERIFY(std::abs(EasedPath::cosineEase(1.0 / 6, 1.1) - 0.9389) < 1e-4);
    QVERIFY(std::abs(EasedPath::cosineEase(5.0 / 6, 1.1) - 0.0856) < 1e-4);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(path.next(), QPoint(10, 100));
}

void TestCurveIcon::easedPathRetargetsFromTheNextPoint()
{
    EasedPath path;
    path.init(&EasedPath::cosineEase, 1.1, 6);
    path.setTarget(QPoint(10, 100));
    for (int i = 0; i < 5; ++i)
        path.next();
    QCOMPARE(path.pending(), std::size_t(3));
    EasedPath copy = path;
    const QPoint upcoming = copy.next();
    path.setTarget(QPoint(-40, 20));
    QCOMPARE(path.next(), upcoming); // continues from where it would have been
    QPoint last;
    while (path.isRunning())
        last = path.next();
    QCOMPARE(last, QPoint(-40, 20));
    // Mixed signs round half away from zero, each product on its own.
    EasedPath half;
    half.init([](double, double) { return 0.5; }, 1.0, 2);
    half.setTarget(QPoint(3, -3));
    half.next();
    QCOMPARE(half.next(), QPoint(2, -2)); // 0 + 1.5 -> 2, 0 - 1.5 -> -2
}

void TestCurveIcon::easedPathStepCounts()
{
    EasedPath path;
    seenT.clear();
    path.init(&recordingEase, 1.0, 5);
    path.setTarget(QPoint(100, 0));
    QCOMPARE(seenT.size(), std::size_t(4));
    QCOMPARE(seenT[2], 0.6000000000000001);
    QCOMPARE(path.pending(), std::size_t(6));
    EasedPath one;
    one.init(&recordingEase, 1.0, 1);
    one.setTarget(QPoint(5, 5));
    QCOMPARE(one.pending(), std::size_t(2));
}

void TestCurveIcon::standardCurveIsADiagonalOverAGreyRamp()
{
    QLabel source;
    source.resize(70, 70);
    CurveIcon icon(&standard, 1.0, &source);
    QCOMPARE(icon.size(), QSize(70, 70));
    QVERIFY(icon.m_Dirty);
    icon.render();
    QVERIFY(!icon.m_Dirty);
    const QImage image = icon.toImage();
    // The red line runs through the middle of the diagonal.
    const QColor middle = image.pixelColor(35, 35);
    QVERIFY2(middle.red() > 200 && middle.green() < 80, qPrintable(middle.name()));
    const QColor lowLeft = image.pixelColor(10, 58);
    const QColor highRight = image.pixelColor(60, 10);
    QVERIFY(lowLeft.red() > 150); // near the line's start, still red-ish or white rim
    QVERIFY(highRight.red() > 150);
    // Off the line: dark on the left, light on the right, grey.
    const QColor left = image.pixelColor(10, 14);
    const QColor right = image.pixelColor(60, 56);
    QVERIFY2(left.value() < 60, qPrintable(left.name()));
    QVERIFY2(right.value() > 200, qPrintable(right.name()));
    QCOMPARE(left.red(), left.blue());
    // The grey frame and the transparent outer corner.
    QCOMPARE(image.pixelColor(3, 35), QColor("gray"));
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
}

void TestCurveIcon::noCurveDrawsNothing()
{
    QLabel source;
    source.resize(40, 30);
    CurveIcon icon(nullptr, 1.0, &source);
    icon.render();
    QVERIFY(icon.m_Dirty);
    const QImage image = icon.toImage();
    QCOMPARE(image.pixelColor(20, 15).alpha(), 0);
}

void TestCurveIcon::bandsShowTheChannelColours()
{
    QLabel source;
    source.resize(70, 70);
    CurveIcon icon(&standard, 1.0, &source);
    icon.setBands({QColor("black"), QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)}, {0.0, 0.33, 0.66, 1.0});
    QVERIFY(icon.m_Dirty);
    icon.render();
    const QImage image = icon.toImage();
    image.scaled(280, 280).save(screenshotFolder(QStringLiteral("sliders")) + "/curve_icon_bands.png");
    // Middles of the three bands, away from the line (which is low on the left).
    const auto at = [&](double v) { return image.pixelColor(int(6 + 58 * v), 12); };
    const QColor red = at(0.165);
    const QColor green = at(0.5);
    const QColor blue = at(0.83);
    // Each band runs from black through its colour to white; its middle is
    // the colour itself, blended with the neighbouring stops.
    QVERIFY2(red.red() > 180 && red.red() - red.green() > 100 && red.green() == red.blue(), qPrintable(red.name()));
    QVERIFY2(green.green() > 180 && green.green() - green.red() > 100 && green.red() == green.blue(),
             qPrintable(green.name()));
    QVERIFY2(blue.blue() > 180 && blue.blue() - blue.red() > 100 && blue.red() == blue.green(), qPrintable(blue.name()));
    // Left of the first bound the ramp starts black.
    QVERIFY(image.pixelColor(7, 12).value() < 60);
    // Back to grey once the bands are gone.
    icon.setBands({}, {1.0});
    icon.render();
    const QColor grey = icon.toImage().pixelColor(int(6 + 58 * 0.5), 12);
    QCOMPARE(grey.red(), grey.green());
}

QTEST_MAIN(TestCurveIcon)
#include "tst_curveicon.moc"
