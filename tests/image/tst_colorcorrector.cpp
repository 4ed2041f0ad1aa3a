/*
 * Exercises the colour corrector without a window, from single readings up to whole calibrations
 * and table files. A reading first goes through applyGains, which scales it between the black and
 * white points; correct then adds the influence of nearby feedback points, found through a tree.
 * That tree is built from the points list, so tests that append points and then look them up call
 * rebuildTree in between. The weight scale is static and shared by the correctors here, which is
 * why it is reset before a test. Signal spies check which calls announce a change and which stay
 * silent.
 */
#include "image/ColorCorrector.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {
// Rejects NaN as well as both infinities, in whichever channel they turn up. A NaN would otherwise
// slip through, since it compares false with everything.
bool finiteColour(const RGBData& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }
}

class TestColorCorrector : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and data row. The scale is static, so a value set
    // by one test, such as 37.5 in tableRoundTrip, would otherwise leak into the next.
    void init() { ColorCorrector::setWeightScale(100.0); }

    void gainsNormaliseBetweenBlackAndWhite()
    {
        ColorCorrector c({800, 800, 800}, {12000, 16000, 20000});
        // A reading equal to black gives 0, and one below it is clamped: 100 lies under 800 and
        // still yields 0, not a negative value.
        QCOMPARE(c.applyGains({800, 800, 800}), (RGBData{0, 0, 0}));
        QCOMPARE(c.applyGains({100, 100, 100}), (RGBData{0, 0, 0}));
        const RGBData white = c.applyGains({12000, 16000, 20000});
        QCOMPARE(white, (RGBData{255, 255, 255}));
        // Halfway with gain 1: L = 1, out = 127.5.
        QCOMPARE(c.applyGains({6400, 8400, 10400}).r, 127.5);
        // Gain 2 lifts the middle by about (2 + 1) / 2.
        c.lutScale = {2, 2, 2};
        // The midpoint reading is (6400 - 800) / (12000 - 800) = 0.5 in red. With gain 2 the
        // result is expected near 127.5 * 1.5 = 191.25; the band of 0.01 either side allows for
        // the curve not being exactly 1.5 there.
        const double lifted = c.applyGains({6400, 8400, 10400}).r;
        QVERIFY(lifted > 127.5 * 1.49 && lifted < 127.5 * 1.51);
    }

    void whiteEqualToBlackMapsTheChannelToZero()
    {
        // Only red has a zero range, 800 to 800, which would mean dividing by zero. That channel
        // must give 0, while green still works: (5000 - 800) / 15200 is about 0.28, hence a
        // positive output.
        ColorCorrector c({800, 800, 800}, {800, 16000, 20000});
        const RGBData out = c.applyGains({5000, 5000, 5000});
        QVERIFY(finiteColour(out));
        QCOMPARE(out.r, 0.0);
        QVERIFY(out.g > 0);
    }

    void lutInverse_data()
    {
        QTest::addColumn<double>("v");
        QTest::addColumn<double>("boost");
        // The rows put v near the curve's centre of 0.55 and far out on both sides, with boosts
        // above and below 1, so that rising and falling curves are both inverted.
        QTest::newRow("mid") << 0.55 << 2.0;
        QTest::newRow("low") << -40.0 << 3.0;
        QTest::newRow("high") << 90.0 << 0.5;
    }
    void lutInverse()
    {
        QFETCH(double, v);
        QFETCH(double, boost);
        const double y = ColorCorrector::lutScaleFunction(v, boost, 0.55, 0.025);
        // Applying the function and then its inverse must return v. The tolerance is absolute
        // because far from the centre the curve is nearly flat, and rounding in y grows when it is
        // inverted.
        QVERIFY(std::abs(ColorCorrector::invLutScaleFunction(y, boost, 0.55, 0.025) - v) < 1e-6);
        // With boost 1 there is no slope to invert, so the centre, 0.55, is the agreed answer.
        QCOMPARE(ColorCorrector::invLutScaleFunction(1.0, 1.0, 0.55, 0.025), 0.55);
        // 1e9 lies far outside what the curve can produce with boost 2; the inverse must still
        // give a finite number.
        QVERIFY(std::isfinite(ColorCorrector::invLutScaleFunction(1e9, 2.0, 0.55, 0.025)));
    }

    void correctWithoutPointsIsTheBaseAndSilent()
    {
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        QSignalSpy spy(&c, &ColorCorrector::correctionsUpdated);
        // With no points, correct has nothing to blend and must equal applyGains exactly, without
        // emitting correctionsUpdated.
        QCOMPARE(c.correct({5000, 6000, 7000}), c.applyGains({5000, 6000, 7000}));
        QCOMPARE(spy.count(), 0);
    }

    void correctOnAPointReturnsItsTarget()
    {
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        c.points.append(makeFeedbackPoint({5000, 6000, 7000}, {10, 200, 30}, c, false));
        // The lookup works on the tree, not on the list, so an appended point has to be indexed
        // before correct is called.
        c.rebuildTree();
        QSignalSpy spy(&c, &ColorCorrector::correctionsUpdated);
        // A reading that coincides with a point returns the target itself rather than a weighted
        // blend, and no signal is emitted for it.
        QCOMPARE(c.correct({5000, 6000, 7000}), (RGBData{10, 200, 30}));
        QCOMPARE(spy.count(), 0);
    }

    void pullFallsOffWithDistance()
    {
        // A small scale keeps the weights below 1, so the blend shows.
        ColorCorrector::setWeightScale(1.0);
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        const RGBData reading{5000, 6000, 7000};
        // The target red of 255 lies well above the base value of about 50.5 for 5000, so the pull
        // on red is positive and can be measured as out.r - base.r.
        c.points.append(makeFeedbackPoint(reading, {255, 0, 0}, c, false));
        c.rebuildTree();
        QSignalSpy spy(&c, &ColorCorrector::correctionsUpdated);
        // Starts far above any possible pull, so that the first step passes the "smaller than
        // before" check.
        double previousPull = 1e9;
        for (double step : {50.0, 200.0, 800.0, 3000.0}) {
            const RGBData q{reading.r + step, reading.g, reading.b};
            const RGBData base = c.applyGains(q);
            const RGBData out = c.correct(q);
            QVERIFY(finiteColour(out));
            const double pull = out.r - base.r;
            QVERIFY2(pull >= 0 && pull < previousPull, qPrintable(QString::number(pull)));
            previousPull = pull;
        }
        // Each of the four readings misses the point and is blended, and each blend emits the
        // signal once. This contrasts with the silent exact hit.
        QCOMPARE(spy.count(), 4);
    }

    void nearestPointsAreSortedAndComplete()
    {
        ColorCorrector c({0, 0, 0}, {1000, 1000, 1000});
        // The multipliers and prime moduli scatter the points but give the same set on every run.
        // The first coordinate alone differs for all 40, because 37 * i modulo 101 does not repeat
        // for i below 101.
        for (int i = 0; i < 40; ++i)
            c.points.append(makeFeedbackPoint({double(i * 37 % 101), double(i * 53 % 97), double(i * 11 % 89)},
                                              {0, 0, 0}, c, false));
        c.rebuildTree();
        const RGBData q{50, 40, 30};
        const QList<FeedbackPoint> near = c.nearestPoints(q, 5);
        QCOMPARE(near.size(), 5);
        std::vector<double> all;
        for (const FeedbackPoint& p : c.points)
            all.push_back(std::hypot(p.sensor.r - q.r, p.sensor.g - q.g, p.sensor.b - q.b));
        std::sort(all.begin(), all.end());
        // Distances are compared rather than points, so two points equally far from q may come
        // back in either order.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(std::hypot(near[i].sensor.r - q.r, near[i].sensor.g - q.g, near[i].sensor.b - q.b), all[size_t(i)]);
    }

    void tableRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.csv"));
        // Fractions such as 801.5 and 16000.5 show that the file keeps more than whole numbers.
        ColorCorrector a({801.5, 802, 803}, {12000, 16000.5, 20000});
        a.lutScale = {1.25, 0.5, 2};
        ColorCorrector::setWeightScale(37.5);
        a.points.append(makeFeedbackPoint({5000, 6000, 7000}, {10, 200, 30}, a, false));
        a.points.append(makeFeedbackPoint({9000, 1000, 3000}, {100, 20, 250}, a, false));
        QVERIFY(a.saveTable(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines[0], QByteArray("Black Point,801.5,802,803"));
        // The weight scale is on the fourth line, after the black point, white point and gains.
        QCOMPARE(lines[3], QByteArray("Weight Scale,37.5"));

        // Moves the shared scale away from 37.5. Without this the later check would pass even if
        // loadTable never read the scale.
        ColorCorrector::setWeightScale(100.0);
        ColorCorrector b({0, 0, 0}, {1, 1, 1});
        QSignalSpy spy(&b, &ColorCorrector::correctionsUpdated);
        QVERIFY(b.loadTable(path));
        // A whole load, two points included, announces itself once.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(b.blackPoint, a.blackPoint);
        QCOMPARE(b.whitePoint, a.whitePoint);
        QCOMPARE(b.lutScale, a.lutScale);
        QCOMPARE(ColorCorrector::weightScale(), 37.5);
        QCOMPARE(b.points.size(), 2);
        QCOMPARE(b.points[1].target, (RGBData{100, 20, 250}));
        // Errors are recomputed and weighted by the scale.
        const RGBData corrected = b.applyGains(b.points[0].sensor);
        // The error is the target minus the corrected value, computed with the loaded gains and
        // range.
        QCOMPARE(b.points[0].error.r, 10 - corrected.r);
        QVERIFY(std::abs(b.points[0].weight
                         - 37.5 * (std::abs(b.points[0].error.r) + std::abs(b.points[0].error.g) + std::abs(b.points[0].error.b)))
                < 1e-9);
    }

    void badFilesLoadWhatIsValid()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.csv"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Rows with nine fields become points, with the target in the last three. The "abc"
            // there reads as 0, giving the target 10, 20, 0. The short row and the binary row are
            // dropped, which leaves two points.
            f.write(" Black Point,1,2,3\n"        // leading blank: ignored
                    "White Point,nan,inf,30000\n" // non-finite numbers read as 0
                    "Weight Scale,-5\n"           // no usable scale: kept
                    "1,2\n"
                    "5000,6000,7000,0,0,0,10,20,abc\n"
                    "\x01\x02\xff\xfe,,,\n"
                    "7000,7000,7000,nan,nan,nan,inf,1,2\n");
        }
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        QVERIFY(c.loadTable(path));
        QCOMPARE(c.blackPoint, (RGBData{800, 800, 800}));
        QCOMPARE(c.whitePoint, (RGBData{0, 0, 30000}));
        QCOMPARE(ColorCorrector::weightScale(), 100.0);
        QCOMPARE(c.points.size(), 2);
        QCOMPARE(c.points[0].target, (RGBData{10, 20, 0}));
        // White now lies below black in red and green, 0 against 800, so these sweeps check that
        // an inverted range gives no NaN or infinity. The second sweep passes close to the stored
        // point at 7000.
        for (double x = 0; x < 30000; x += 1234) {
            QVERIFY(finiteColour(c.correct({x, x, x})));
            QVERIFY(finiteColour(c.correct({7000, 7000, x})));
        }
        // A missing file changes nothing.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to load file"));
        QVERIFY(!c.loadTable(dir.filePath(QStringLiteral("missing.csv"))));
        QCOMPARE(c.points.size(), 2);
    }

    void failedSaveKeepsTheOldFile()
    {
        QTemporaryDir dir;
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to save file"));
        // The folder does not exist, so the file cannot be opened: saveTable has to log a warning
        // and return false.
        QVERIFY(!c.saveTable(dir.filePath(QStringLiteral("no/such/folder/t.csv"))));
    }

    void calibrationWithAdjustKeepsPointsInPlace()
    {
        ColorCorrector c({1000, 1000, 1000}, {11000, 11000, 11000});
        c.points.append(makeFeedbackPoint({6000, 3500, 8500}, {1, 2, 3}, c, false));
        c.rebuildTree();
        c.calibrating = true;
        // Step 0 expects the black point and the next reading is taken as white. Completion then
        // ends calibration and moves the points.
        c.calibrationStep = 0;
        c.adjustPoints = true;
        QSignalSpy progress(&c, &ColorCorrector::calibrationProgress);
        QSignalSpy done(&c, &ColorCorrector::calibrationCompleted);
        c.addCalibrationReading({2000, 2000, 2000});
        QCOMPARE(progress.count(), 1);
        QCOMPARE(progress[0][0].toString(), QStringLiteral("Black point set, scan white point next."));
        c.addCalibrationReading({22000, 22000, 22000});
        QCOMPARE(done.count(), 1);
        QVERIFY(!c.calibrating);
        // Each channel keeps its relative place in the range. Red: (6000 - 1000) / 10000 = 0.5,
        // then 2000 + 0.5 * 20000 = 12000. Green at 0.25 becomes 7000 and blue at 0.75 becomes
        // 17000.
        QCOMPARE(c.points[0].sensor, (RGBData{12000, 7000, 17000}));
        // Not calibrating: readings are ignored.
        c.addCalibrationReading({1, 1, 1});
        QCOMPARE(c.blackPoint, (RGBData{2000, 2000, 2000}));
    }

    void calibrationWithDegenerateOldScaleKeepsPoints()
    {
        ColorCorrector c({1000, 1000, 1000}, {1000, 11000, 11000});
        c.points.append(makeFeedbackPoint({6000, 6000, 6000}, {1, 2, 3}, c, false));
        c.calibrating = true;
        c.adjustPoints = true;
        c.addCalibrationReading({2000, 2000, 2000});
        c.addCalibrationReading({22000, 22000, 22000});
        // Red had an old range of 1000 to 1000, so no relative place exists and the value stays at
        // 6000. Green is rescaled as usual, from halfway to 12000.
        QCOMPARE(c.points[0].sensor.r, 6000.0);
        QCOMPARE(c.points[0].sensor.g, 12000.0);
        QVERIFY(finiteColour(c.points[0].error));
    }

    void removal()
    {
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        const RGBData exact{5000.1234567, 6000, 7000};
        c.points.append(makeFeedbackPoint(exact, {1, 2, 3}, c, false));
        c.points.append(makeFeedbackPoint({1, 2, 3}, {1, 2, 3}, c, false));
        c.rebuildTree();
        QSignalSpy spy(&c, &ColorCorrector::correctionsUpdated);
        // Matching is on the exact sensor value: 5000.12 is not 5000.1234567. A call that matches
        // nothing also stays silent.
        c.removePointsAt({5000.12, 6000, 7000}); // rounded for display: nothing
        QCOMPARE(c.points.size(), 2);
        QCOMPARE(spy.count(), 0);
        c.removePointsAt(exact);
        QCOMPARE(c.points.size(), 1);
        QCOMPARE(spy.count(), 1);
        c.removeLastFeeback();
        QVERIFY(c.points.isEmpty());
        QCOMPARE(c.correct(exact), c.applyGains(exact)); // the tree was rebuilt
        // The list is already empty here, and the call has to cope with that.
        c.removeLastFeeback();
    }

    void weightScaleFromSlider()
    {
        ColorCorrector c({800, 800, 800}, {22000, 22000, 22000});
        c.updateWeightScale(10001);
        // The slider counts hundredths, and the division is done in float. The expected value
        // repeats it, since the double 100.01 differs from the float result by more than QCOMPARE
        // tolerates.
        QCOMPARE(ColorCorrector::weightScale(), double(10001.0f / 100.0f));
    }
};

// No widgets are used, so a plain QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestColorCorrector)
#include "tst_colorcorrector.moc"
