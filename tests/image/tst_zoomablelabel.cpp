/*
 * Drives a ZoomableLabel with synthetic wheel and mouse events and checks the zoom, offset,
 * pixmaps and painted pixels that result. Helpers in the unnamed namespace build the pictures,
 * deliver events through sendEvent, which returns once the label has handled them, and redraw the
 * label's view as a reference. Each test builds its own label, so the tests share no state and can
 * run in any order. The expected numbers come from the widget and picture sizes chosen in each
 * test, so changing a size means working them out again.
 */
#include "image/ZoomableLabel.h"

#include <QApplication>
#include <QPainter>
#include <QtTest>

namespace {
// The two halves differ in colour so that a sampled pixel tells which side of the picture landed
// there.
QPixmap picture(int w, int h)
{
    QPixmap pm(w, h);
    pm.fill(Qt::red);
    QPainter p(&pm);
    p.fillRect(0, 0, w / 2, h, Qt::blue);
    return pm;
}

// The vertical angle delta carries the turn. Qt counts 120 for one notch of a common wheel, and
// its sign gives the direction.
void wheel(QWidget* w, QPoint at, int delta)
{
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
}

void mouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void drag(QWidget* w, Qt::MouseButton button, QPoint from, QPoint to)
{
    mouse(w, QEvent::MouseButtonPress, from, button, button);
    const int steps = 4;
    // The moves report no button of their own, only the held one in the buttons mask, as Qt does
    // for real moves. Intermediate points let the drag distance be crossed partway: a 50 pixel
    // drag is reported at about 13, 25, 38 and 50.
    for (int i = 1; i <= steps; ++i)
        mouse(w, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, button);
    mouse(w, QEvent::MouseButtonRelease, to, button, Qt::NoButton);
}
// A picture whose every pixel differs from its neighbours, opaque or with
// alpha varying across it.
QImage pattern(int w, int h, bool withAlpha, int seed)
{
    QImage image(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 7 + seed) % 256, (y * 5 + seed * 3) % 256, (x * y + seed) % 256,
                                       withAlpha ? (x * 3 + y * 11 + seed) % 256 : 255));
    return image;
}

// The label's view drawn directly: picture, then the overlay at the opacity
// of the pulse's phase 0, both scaled about the centre.
QImage directDrawing(ZoomableLabel& label)
{
    QImage image(label.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(label.palette().color(QPalette::Window));
    QPainter p(&image);
    // These three calls map a widget point p to c + zoom * (p - c), with c the centre in whole
    // pixels. The offset is therefore in unscaled units: at width 400, zoom 2 and offset 100, the
    // left edge lands at 200 + 2 * (100 - 200) = 0. The order of the calls matters.
    p.translate(label.width() / 2, label.height() / 2);
    p.scale(label.zoom(), label.zoom());
    p.translate(-(label.width() / 2), -(label.height() / 2));
    p.drawPixmap(label.offset(), label.shownPixmap());
    p.setOpacity(0.55);
    p.drawImage(label.offset(), label.layerOverlay);
    return image;
}

int largestDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    // One more than the largest possible channel difference of 255, so a size mismatch can't be
    // mistaken for a colour difference.
    if (x.size() != y.size())
        return 256;
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            // Alpha is left out; only the visible colour channels count.
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// its namesake, which then runs once per row and reads the columns by name.
class TestZoomableLabel : public QObject
{
    Q_OBJECT

private slots:
    void newPictureIsFittedAndCentred()
    {
        ZoomableLabel label;
        label.resize(400, 300);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label, 30000));
        label.setSourcePixmap(picture(200, 50));
        // The tighter side decides: min(400 / 200, 300 / 50) = 2. The offset centres the unscaled
        // picture: (400 - 200) / 2 = 100 and (300 - 50) / 2 = 125.
        QCOMPARE(label.fitScale(), 2.0);
        QCOMPARE(label.zoom(), 2.0);
        QCOMPARE(label.offset(), QPoint(100, 125));
        // The picture is drawn scaled about the centre: left half blue.
        const QImage shot = label.grab().toImage();
        // At zoom 2 the picture fills x 0 to 400 and y 100 to 200. The first two points lie in its
        // halves, while y = 20 is above it and shows the window colour.
        QCOMPARE(shot.pixelColor(10, 150), QColor(Qt::blue));
        QCOMPARE(shot.pixelColor(390, 150), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(200, 20), label.palette().color(QPalette::Window));
    }

    void wheelZoomsAndSnapsBack_data()
    {
        QTest::addColumn<bool>("invert");
        QTest::addColumn<int>("delta");
        QTest::addColumn<bool>("zoomsIn");
        QTest::newRow("toward user zooms in") << false << -120 << true;
        QTest::newRow("away from user zooms out") << false << 120 << false;
        QTest::newRow("inverted away zooms in") << true << 120 << true;
    }
    void wheelZoomsAndSnapsBack()
    {
        QFETCH(bool, invert);
        QFETCH(int, delta);
        QFETCH(bool, zoomsIn);
        ZoomableLabel label;
        label.resize(400, 300);
        label.invertZoom = invert;
        label.setSourcePixmap(picture(200, 150));
        const QPoint offset = label.offset();
        // The pointer is 100 pixels right of the centre, so zooming in must also shift the offset;
        // at the centre there would be no distance to scale.
        wheel(&label, QPoint(300, 150), delta);
        if (zoomsIn) {
            QCOMPARE(label.zoom(), 2.0 + 0.15);
            // dx = round(100 * 0.125) = 13, shift round(13 * 0.15) = 2.
            QCOMPARE(label.offset(), offset - QPoint(2, 0));
        } else {
            // Below the fit scale: back to fitted and centred.
            QCOMPARE(label.zoom(), 2.0);
            // One notch out would give 2.0 - 0.15 = 1.85, less than the fit scale of 2.0, so both
            // values must be those from before the wheel event.
            QCOMPARE(label.offset(), offset);
        }
    }

    void panningNeedsTheDragDistanceAndTheRightButton_data()
    {
        QTest::addColumn<bool>("reverse");
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("distance");
        QTest::addColumn<bool>("pans");
        // Derived from the platform's setting so that the drag is long enough everywhere: a start
        // distance of 10 gives 50 pixels.
        const int far = QApplication::startDragDistance() * 3 + 20;
        QTest::newRow("left drag pans") << false << int(Qt::LeftButton) << far << true;
        QTest::newRow("short drag does not") << false << int(Qt::LeftButton) << 1 << false;
        QTest::newRow("right drag does not") << false << int(Qt::RightButton) << far << false;
        QTest::newRow("reverse: right pans") << true << int(Qt::RightButton) << far << true;
        QTest::newRow("reverse: left does not") << true << int(Qt::LeftButton) << far << false;
    }
    void panningNeedsTheDragDistanceAndTheRightButton()
    {
        QFETCH(bool, reverse);
        QFETCH(int, button);
        QFETCH(int, distance);
        QFETCH(bool, pans);
        ZoomableLabel label;
        label.resize(400, 300);
        label.reverseControls = reverse;
        label.setSourcePixmap(picture(200, 150));
        // At 0.15 per 120 units this adds 0.75, giving zoom 2.75 and a picture 550 pixels wide in
        // a 400 pixel label.
        wheel(&label, QPoint(200, 150), -600); // zoom in so panning has room
        const QPoint before = label.offset();
        drag(&label, Qt::MouseButton(button), QPoint(200, 150), QPoint(200 + distance, 150));
        if (pans)
            QVERIFY(label.offset().x() > before.x());
        else
            QCOMPARE(label.offset(), before);
        QVERIFY(!label.isPanning());
    }

    void resizeKeepsFitOrZoom()
    {
        ZoomableLabel label;
        label.resize(400, 300);
        label.show();
        // The label has to be visible here, because Qt delivers a resize event at once only to a
        // visible widget and otherwise holds it back until the widget is shown.
        QVERIFY(QTest::qWaitForWindowExposed(&label, 30000));
        label.setSourcePixmap(picture(200, 150));
        label.resize(800, 600);
        // Still at the fit scale, the label follows the new size: min(800 / 200, 600 / 150) = 4,
        // with offsets (800 - 200) / 2 = 300 and (600 - 150) / 2 = 225.
        QCOMPARE(label.zoom(), 4.0);
        QCOMPARE(label.offset(), QPoint(300, 225));
        wheel(&label, QPoint(400, 300), -800); // zoom 5
        const double zoom = label.zoom();
        const QPoint offset = label.offset();
        label.resize(820, 600);
        // The fit scale stays at min(4.1, 4) = 4, and a zoom above it survives the resize along
        // with its offset.
        QCOMPARE(label.zoom(), zoom);
        QCOMPARE(label.offset(), offset);
    }

    void sameSizedSourceKeepsZoomAndPan()
    {
        ZoomableLabel label;
        label.resize(400, 300);
        label.setSourcePixmap(picture(200, 150));
        wheel(&label, QPoint(380, 150), -240);
        const double zoom = label.zoom();
        const QPoint offset = label.offset();
        label.setSourcePixmap(picture(200, 150));
        QCOMPARE(label.zoom(), zoom);
        QCOMPARE(label.offset(), offset);
        label.setSourcePixmap(picture(100, 150));
        // A different size drops the old zoom and fits again: min(400 / 100, 300 / 150) = 2.
        QCOMPARE(label.zoom(), 2.0);
    }

    void useImageSizeScalesToTarget()
    {
        ZoomableLabel label;
        label.resize(400, 300);
        label.useImageSize = true;
        label.targetSize = QSize(50, 10);
        label.setSourcePixmap(picture(200, 150));
        // The target has another aspect ratio than the 200 by 150 source, so this also pins that
        // the ratio isn't kept.
        QCOMPARE(label.shownPixmap().size(), QSize(50, 10));
        QCOMPARE(label.pixmap().size(), QSize(50, 10));
    }

    void outlineHighlightPulsesAndClears()
    {
        ZoomableLabel label;
        label.resize(100, 100);
        label.setSourcePixmap(picture(100, 100));
        label.layerOverlay = QImage(100, 100, QImage::Format_ARGB32);
        QPainterPath path;
        path.addRect(10, 10, 20, 20);
        label.setHighlightPath(path);
        // An outline and a layer overlay exclude each other here: setting the path drops the
        // overlay assigned above.
        QVERIFY(label.layerOverlay.isNull());
        QVERIFY(label.animationTimer.isActive());
        QCOMPARE(label.animationTimer.interval(), 30);
        const QImage shot = label.grab().toImage();
        QVERIFY(shot.pixelColor(20, 20) != shot.pixelColor(60, 20));
        label.clearHighlightPath();
        QVERIFY(!label.outlineActive());
        QVERIFY(!label.animationTimer.isActive());
    }

    // Each pulse frame shows what drawing picture and overlay directly
    // shows, after zoom, pan, a new overlay and a new picture alike.
    void layerOverlayShowsAsDrawnDirectly()
    {
        ZoomableLabel label;
        label.resize(160, 120);
        label.show();
        QVERIFY(QTest::qWaitForWindowExposed(&label, 30000));
        label.setSourcePixmap(QPixmap::fromImage(pattern(320, 200, false, 1)));
        label.layerOverlay = pattern(320, 200, true, 2).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Nothing after the wait above runs the event loop, so no timer can fire between the grab
        // and the reference drawing, whose fixed opacity fits phase 0 alone.
        QCOMPARE(largestDifference(label.grab().toImage(), directDrawing(label)), 0);
        const QImage fitted = label.grab().toImage();

        wheel(&label, QPoint(40, 30), -480);
        QVERIFY(label.zoom() > label.fitScale());
        label.panBy(QPoint(17, -9));
        QImage shot = label.grab().toImage();
        // Makes sure that zoom and pan really changed the view before it is compared with the
        // reference.
        QVERIFY(largestDifference(shot, fitted) > 0);
        QCOMPARE(largestDifference(shot, directDrawing(label)), 0);

        // The overlay is replaced by plain assignment, without a call into the label, so the next
        // paint has to pick up the new image by itself.
        label.layerOverlay = pattern(320, 200, true, 3).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(largestDifference(label.grab().toImage(), directDrawing(label)), 0);

        label.setSourcePixmap(QPixmap::fromImage(pattern(320, 200, false, 4)));
        QCOMPARE(largestDifference(label.grab().toImage(), directDrawing(label)), 0);

        label.resize(200, 90);
        QCOMPARE(largestDifference(label.grab().toImage(), directDrawing(label)), 0);
    }

    void emptyPixmapShowsText()
    {
        ZoomableLabel label;
        label.setText(QStringLiteral("Drop"));
        label.setSourcePixmap(QPixmap());
        // A null pixmap has no size to derive a fit from, so both scales must read 1.0.
        QCOMPARE(label.zoom(), 1.0);
        QCOMPARE(label.fitScale(), 1.0);
    }
};

// Supplies main() with the application object that widgets and pixmaps need. The moc include below
// is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestZoomableLabel)
#include "tst_zoomablelabel.moc"
