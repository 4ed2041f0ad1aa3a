/*
 * Runs ColorAnalysisRender on small made-up pictures and checks where the chart it sends back
 * shows each colour. A test builds a picture, analyse() hands it to a fresh pass inside a
 * RendererHarness and waits for the completion signal, and the test then compares the centroid of
 * a colour's chart pixels with a position worked out by chartPixel(). The one ProjectState is
 * shared by the tests, so init() puts back the two settings they change.
 */
#include "ImagePassHarness.h"
#include "project/ProjectState.h"
#include "render/ColorAnalysisRender.h"
#include "startup/AppResources.h"

#include <QPointF>
#include <QtTest>

namespace {

const QString analysisVertex = QStringLiteral(":/Shaders/ColorAnalysis.vert");
const QString passthruFragment = QStringLiteral(":/Shaders/Passthru.frag");
constexpr int Side = ColorAnalysisRender::ChartSide;

// Chart pixel (column, row from the top) of a clip-space position.
QPointF chartPixel(double x, double y)
{
    // Clip space runs upwards and image rows downwards, hence the flipped y: (0.5, 0) becomes
    // (0.75 * Side, 0.5 * Side).
    return QPointF((x + 1.0) / 2.0 * Side, (1.0 - y) / 2.0 * Side);
}

// Centre of the chart pixels of one colour; (-1, -1) when there are none.
QPointF centroidOf(const QImage& chart, QRgb colour, int* count = nullptr)
{
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x) {
            const QRgb p = chart.pixel(x, y);
            // The alpha test is what separates a mid-grey point from the background, whose clear
            // colour has the same RGB of 128 but alpha 0.
            if (std::abs(qRed(p) - qRed(colour)) <= 2 && std::abs(qGreen(p) - qGreen(colour)) <= 2
                && std::abs(qBlue(p) - qBlue(colour)) <= 2 && qAlpha(p) > 250) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
        }
    if (count)
        *count = n;
    return n ? QPointF(sx / n, sy / n) : QPointF(-1, -1);
}

// The tolerance applies per axis, in pixels; the (-1, -1) of a colour not found fails against
// targets well inside the chart.
bool near(QPointF got, QPointF want, double tolerance = 2.0)
{
    return std::abs(got.x() - want.x()) <= tolerance && std::abs(got.y() - want.y()) <= tolerance;
}

QString text(QPointF p)
{
    return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
}

QImage row(std::initializer_list<QRgb> colours)
{
    QImage image(int(colours.size()), 1, QImage::Format_ARGB32);
    int x = 0;
    for (QRgb c : colours)
        image.setPixel(x++, 0, c);
    return image;
}

} // namespace

class TestColorAnalysis : public QObject
{
    Q_OBJECT

    ProjectState state;

    // Returns a null image when the pass was not added or gave no result in about ten seconds.
    // `working` receives the second corner of the pass's bounds, read while the harness is still
    // alive.
    QImage analyse(const QImage& picture, QSize* working = nullptr)
    {
        auto* pass = new ColorAnalysisRender(QImage(), analysisVertex, passthruFragment, &state);
        QSignalSpy done(pass, &ColorAnalysisRender::ColorAnalysisComplete);
        RendererHarness harness({pass});
        if (harness.addedCount != 1)
            return QImage();
        QMetaObject::invokeMethod(pass, [pass, picture] { pass->ImageUpdated(picture); }, Qt::QueuedConnection);
        // Short waits with a check between them: a signal landing just before wait() costs one 200
        // ms slice, not the whole timeout.
        for (int i = 0; done.isEmpty() && i < 50; ++i)
            done.wait(200);
        if (working) {
            const QList<GeometryPoint> corners = pass->bounds();
            *working = QSize(int(corners.at(1).x), int(corners.at(1).y));
        }
        return done.isEmpty() ? QImage() : done.first().first().value<QImage>();
    }

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        state.StopRedrawTimer();
    }

    void init()
    {
        state.hsl_invert = false;
        state.gs_threshold = 0.05f;
    }

    void greysOnTheStripByLightness()
    {
        const QRgb greys[4] = {qRgb(51, 51, 51), qRgb(128, 128, 128), qRgb(204, 204, 204), qRgb(255, 255, 255)};
        const QImage chart = analyse(row({greys[0], greys[1], greys[2], greys[3]}));
        QVERIFY(!chart.isNull());
        QCOMPARE(chart.size(), QSize(Side, Side));
        for (QRgb grey : greys) {
            const double L = qRed(grey) / 255.0;
            // The strip spans clip y -0.9 to 0.9: lightness 0.2 (grey 51) belongs at -0.54, which
            // is row 0.77 * Side.
            const QPointF want = chartPixel(0.05 - 1.0 + 0.05, -0.9 + 1.8 * L);
            const QPointF got = centroidOf(chart, grey);
            QVERIFY2(near(got, want), qPrintable(text(got) + " want " + text(want)));
        }
        // White sits at the strip's top.
        QVERIFY(centroidOf(chart, greys[3]).y() < centroidOf(chart, greys[2]).y());
        QVERIFY(std::abs(centroidOf(chart, greys[3]).y() - 0.05 * Side) <= 2);
        // Nothing but the strip is drawn.
        for (int y = 0; y < Side; ++y)
            for (int x = 100; x < Side; ++x)
                QCOMPARE(chart.pixel(x, y), qRgba(128, 128, 128, 0));
    }

    void pureRedAtTheHexagonEdge()
    {
        const QImage chart = analyse(row({qRgb(255, 0, 0)}));
        QVERIFY(!chart.isNull());
        const QPointF got = centroidOf(chart, qRgb(255, 0, 0));
        QVERIFY2(near(got, chartPixel(0.5, 0.0)), qPrintable(text(got)));
    }

    void invertSwapsInsideAndOutside()
    {
        const QRgb dark = qRgb(102, 0, 0);    // L 0.2
        const QRgb light = qRgb(255, 153, 153); // L 0.8
        // Lightness 0.2 lies 0.2 from the centre and 0.8 lies 0.7 from it; with the invert flag
        // the two colours trade these places, as 1 - 0.2 is 0.8.
        const QPointF inside = chartPixel(0.2, 0.0);
        const QPointF outside = chartPixel(0.65, 0.2598);

        QImage chart = analyse(row({dark, light}));
        QVERIFY(!chart.isNull());
        QVERIFY2(near(centroidOf(chart, dark), inside), qPrintable(text(centroidOf(chart, dark))));
        QVERIFY2(near(centroidOf(chart, light), outside), qPrintable(text(centroidOf(chart, light))));

        state.hsl_invert = true;
        chart = analyse(row({dark, light}));
        QVERIFY(!chart.isNull());
        QVERIFY2(near(centroidOf(chart, dark), outside), qPrintable(text(centroidOf(chart, dark))));
        QVERIFY2(near(centroidOf(chart, light), inside), qPrintable(text(centroidOf(chart, light))));
    }

    void thresholdMovesPaleColoursToTheStrip()
    {
        // The channels differ by 15, or 0.059 of full scale: above the threshold of 0.05 from
        // init(), below the 0.1 set further down.
        const QRgb pale = qRgb(255, 240, 240);
        QImage chart = analyse(row({pale}));
        QVERIFY(!chart.isNull());
        QVERIFY(centroidOf(chart, pale).x() > 200);
        state.gs_threshold = 0.1f;
        chart = analyse(row({pale}));
        QVERIFY(!chart.isNull());
        const QPointF got = centroidOf(chart, pale);
        QVERIFY2(got.x() >= 0 && got.x() < 120, qPrintable(text(got)));
    }

    void transparentPictureGivesOnlyTheClearColour()
    {
        QImage clear(16, 16, QImage::Format_ARGB32);
        clear.fill(qRgba(200, 10, 10, 0));
        const QImage chart = analyse(clear);
        QVERIFY(!chart.isNull());
        // Every point lands on the bottom-left corner, transparent; the rest
        // keeps the clear colour.
        for (int y = 0; y < Side; ++y)
            for (int x = 0; x < Side; ++x) {
                const QRgb p = chart.pixel(x, y);
                // In the corner only alpha is checked, since the points may leave their own RGB
                // there.
                const bool corner = x < 2 && y >= Side - 2;
                if (qAlpha(p) != 0 || (!corner && p != qRgba(128, 128, 128, 0)))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
            }
    }

    void largePictureIsAnalysedAt1024()
    {
        QImage big(2048, 1536, QImage::Format_RGB32);
        big.fill(qRgb(10, 120, 250));
        QSize working;
        const QImage chart = analyse(big, &working);
        QVERIFY(!chart.isNull());
        // The longer side is halved to 1024 and the 4:3 shape kept; the chart's own size does not
        // follow the picture's.
        QCOMPARE(working, QSize(1024, 768));
        QCOMPARE(chart.size(), QSize(Side, Side));
    }
};

QTEST_MAIN(TestColorAnalysis)
#include "tst_coloranalysis.moc"
