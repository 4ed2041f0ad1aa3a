/*
 * Drives the two mesh viewer widgets in real windows and judges them mainly by the pixels they
 * draw. A test fills a TestViewerState with meshes and colours, opens a widget on it through
 * shown(), projects a known point to a pixel, grabs the framebuffer and checks the colour there.
 * Camera and layout tests also compare matrices and distances directly. The tests of the blended
 * viewer hand it a table of layer colours and check the lit result against the plain viewer, a
 * measured light factor or a plain red-or-grey rule. Each test builds its own state and widget, so
 * none depends on another having run.
 */
#include "ViewerFixtures.h"

#include "tessel/HeightMap.h"
#include "tessel/MeshBuilder.h"
#include "tessel/viewer/BlendedMeshViewerGLWidget.h"

#include <QDir>
#include <QImageReader>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtTest>

namespace {
// What a pixel shows where nothing is drawn. It has to match the viewers' clear colour, because a
// hidden or rejected object is recognised by this colour appearing in its place.
const QColor kBackground(51, 56, 64);

// Counts pixels of one dominant channel inside a rectangle.
int countDominated(const QImage& image, QRect area, char channel)
{
    int n = 0;
    // Clipping keeps pixelColor() inside the image. A rectangle wholly outside becomes empty and
    // counts 0. QRect's bottom() and right() are inclusive, hence the <= in the loops.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += dominated(image.pixelColor(x, y), channel) ? 1 : 0;
    return n;
}

// The colour the test table gives layer L in a region row.
QColor tableColour(int region, int layer)
{
    // The multipliers differ per channel so that neighbouring layers and regions get clearly
    // different colours. Layer 5 gives (225, 209, 99) in region 0 and (70, 20, 128) in region 1,
    // where red is 5 * 37 + 40 + 101 = 326, wrapped to 70.
    return QColor((layer * 37 + 40 + region * 101) % 256, (layer * 91 + 10 + region * 67) % 256,
                  (layer * 53 + 90 + region * 29) % 256);
}

// Builds the colour buffer for setColorBuffer(): one row per region, 2000 layers per row, four
// floats per layer, so 8000 floats a row. The blended tests pass the same 2000 as the layer count,
// and the two must agree.
std::shared_ptr<std::vector<float>> makeTable(int regions)
{
    auto table = std::make_shared<std::vector<float>>(size_t(regions) * 8000, 0.0f);
    for (int r = 0; r < regions; ++r)
        for (int l = 0; l < 2000; ++l) {
            const QColor c = tableColour(r, l);
            // Region 1, layer 5 starts at float 8000 + 20 = 8020. The casts to size_t keep the
            // offset arithmetic out of int.
            float* t = table->data() + size_t(r) * 8000 + size_t(l) * 4;
            t[0] = float(c.redF());
            t[1] = float(c.greenF());
            t[2] = float(c.blueF());
            t[3] = 1.0f;
        }
    return table;
}

// Delivers one mouse event synchronously, so the widget has handled it when this returns. For a
// press the button is also in held, for a move button is NoButton, and for a release held no
// longer contains it; a drag needs all three calls in that order.
void sendMouse(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}
} // namespace

// Qt Test runs the private slots as tests, and a failed QVERIFY leaves the current slot at once.
// Tests declare the state before the widget, so the widget is destroyed first;
// badMeshesAndAGoneState turns that order round on purpose.
class TestMeshViewer : public QObject
{
    Q_OBJECT

    template<typename W> std::unique_ptr<W> shown(TestViewerState& state)
    {
        // The size is set before the window is shown, and the tests build on it: the mouse test
        // takes (200, 150) as the centre, and the blended test reuses pixels from one widget in
        // another of the same size.
        auto w = std::make_unique<W>();
        w->resize(400, 300);
        w->setState(&state);
        w->show();
        // QVERIFY returns without a value and so cannot be used in this function. Failure is
        // passed on as a null pointer, which callers must check before using the widget.
        if (!QTest::qWaitForWindowExposed(w.get(), 30000))
            return nullptr;
        // Forces a first paint, so that the GL set-up and the first fit are done before a test
        // asks for pixel positions.
        w->grabFramebuffer();
        return w;
    }

    // Red box at x 0..10 and green box at x 20..30, both 4 mm high.
    static void twoBoxes(TestViewerState& state)
    {
        // The three lists run in parallel, one place per entry: entry 0 is the red box, entry 1
        // the green one. The tests rely on this numbering.
        state.setMeshes({makeBox(0, 0, 0, 10, 10, 4), makeBox(20, 0, 0, 30, 10, 4)},
                        {QStringLiteral("Red"), QStringLiteral("Green")},
                        {QColor(220, 30, 30), QColor(30, 200, 40)}, true);
    }

private slots:
    // Baseline for the other tests: the centre of each top face shows its entry's colour, and a
    // corner of the picture shows the background.
    void boxesAtTheirPixels()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QImage image = w->grabFramebuffer();
        QVERIFY(dominated(pixelAt(image, pixelOf(*w, 0, {5, 5, 4})), 'r'));
        QVERIFY(dominated(pixelAt(image, pixelOf(*w, 1, {25, 5, 4})), 'g'));
        QVERIFY(closeColour(pixelAt(image, {2, 2}), kBackground));
        // The fit keeps both boxes inside the picture.
        for (const QPoint p : {pixelOf(*w, 0, {0, 0, 0}), pixelOf(*w, 1, {30, 10, 4})})
            QVERIFY(image.rect().contains(p));
        // Pictures are written only when the variable names a folder. The result of save() is
        // ignored, so a missing folder does not fail the test.
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/boxes.png");
    }

    void hiddenWireframeAndSelected()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QPoint top = pixelOf(*w, 0, {5, 5, 4});
        // Screen y runs downwards, so the projected corners may come out in the wrong order for a
        // QRect; normalized() sorts them. The 30 pixel margin takes in the box's sides as well as
        // its top.
        const QRect area(pixelOf(*w, 0, {0, 0, 4}), pixelOf(*w, 0, {10, 10, 4}));
        const QRect box = area.normalized().adjusted(-30, -30, 30, 30);
        const QColor plain = pixelAt(w->grabFramebuffer(), top);
        const int filled = countDominated(w->grabFramebuffer(), box, 'r');
        // Guards the later comparisons: with only a few red pixels to begin with, the wireframe
        // limit of a third would mean nothing.
        QVERIFY(filled > 200);

        state.setVisible(0, false);
        QImage image = w->grabFramebuffer();
        QVERIFY(closeColour(pixelAt(image, top), kBackground));
        // Counting over the whole box area catches leftovers that the single pixel above would
        // miss, while the green check shows that only entry 0 was hidden.
        QCOMPARE(countDominated(image, box, 'r'), 0);
        QVERIFY(dominated(pixelAt(image, pixelOf(*w, 1, {25, 5, 4})), 'g'));
        state.setVisible(0, true);

        // Lines only: the edges stay red, the faces between them do not.
        state.setWireframe(0, true);
        image = w->grabFramebuffer();
        const int lines = countDominated(image, box, 'r');
        QVERIFY2(lines > 20 && lines < filled / 3, qPrintable(QString("%1 of %2").arg(lines).arg(filled)));
        // The two points lie on either side of the line x = y across the top face. One showing
        // background is enough, so a line that happens to cross the other pixel does not fail the
        // test.
        QVERIFY(closeColour(pixelAt(image, pixelOf(*w, 0, {7, 3, 4})), kBackground, 6)
                || closeColour(pixelAt(image, pixelOf(*w, 0, {3, 7, 4})), kBackground, 6));
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/wireframe.png");
        state.setWireframe(0, false);

        state.setSelectedIndex(0);
        const QColor selected = pixelAt(w->grabFramebuffer(), top);
        // The box's own green is low, 30 before lighting, so a selection tint shows up as a clear
        // rise in that channel. Index -1 then removes the selection and must bring the plain
        // colour back.
        QVERIFY2(selected.green() > plain.green() + 40, qPrintable(selected.name() + " vs " + plain.name()));
        state.setSelectedIndex(-1);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), top), plain));
    }

    void fitFollowsTheWidgetShape()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        // Goes from 400 x 300 to a tall, narrow shape, where the width limits the fit. The camera
        // has not been touched by the user, so the resize must fit the scene again;
        // mouseMovesTheCamera covers the opposite case.
        w->resize(120, 400);
        const QImage image = w->grabFramebuffer();
        for (const QPoint p : {pixelOf(*w, 0, {0, 0, 0}), pixelOf(*w, 0, {0, 10, 4}), pixelOf(*w, 1, {30, 10, 4}),
                               pixelOf(*w, 1, {30, 0, 0})})
            QVERIFY2(image.rect().contains(p), qPrintable(QString("%1,%2").arg(p.x()).arg(p.y())));
    }

    void explodeLiftsLaterEntries()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        state.setExplode(3.0);
        QCOMPARE(w->entryModelMatrix(0), QMatrix4x4());
        // With boxes 4 mm high, a factor of 3 lifts entry 1 by 3 * 4 = 12 mm, while entry 0 stays
        // where it was.
        QCOMPARE(w->entryModelMatrix(1).map(QVector3D(0, 0, 0)), QVector3D(0, 0, 12));
        w->fitView(); // the fit takes in the lifted box
        // Entry 0 has an identity matrix, so its coordinates serve as scene coordinates here. The
        // lifted top is at 4 + 12 = 16.
        const QPoint lifted = pixelOf(*w, 0, {25, 5, 16}); // the green box's top, 12 mm up
        const QImage image = w->grabFramebuffer();
        QVERIFY(dominated(pixelAt(image, lifted), 'g'));
        state.setExplode(0.0);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), lifted), kBackground));
        state.setExplode(3.0);
        QVERIFY(dominated(pixelAt(w->grabFramebuffer(), pixelOf(*w, 0, {5, 5, 4})), 'r'));
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            w->grabFramebuffer().save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/explode.png");
    }

    void capDrawnLastAndTranslucent()
    {
        // The cap spans -2 to 12 and is 6 mm high, so it encloses the red box completely and the
        // box can be seen only through it.
        TestViewerState state;
        // The cap comes first in the list but must still be drawn over the box.
        state.setMeshes({makeBox(-2, -2, 0, 12, 12, 6), makeBox(0, 0, 0, 10, 10, 4)},
                        {QStringLiteral("Transparent"), QStringLiteral("Red")},
                        {QColor(200, 200, 200, 128), QColor(220, 30, 30)}, true);
        state.markCap(0);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QPoint top = pixelOf(*w, 1, {5, 5, 4});

        QColor c = pixelAt(w->grabFramebuffer(), top); // opaque cap hides the box
        QVERIFY2(greyish(c, 6), qPrintable(c.name()));

        // This is a plain field with no setter to announce the change, so the test asks for the
        // repaint itself.
        state.translucent = true;
        w->update();
        const QImage image = w->grabFramebuffer();
        c = pixelAt(image, top);
        // Both colours must contribute: red well above green shows the box coming through, and
        // green over 40 comes from the cap, since the box alone stays below 40 in the check
        // further down.
        QVERIFY2(c.red() > c.green() + 40 && c.green() > 40, qPrintable(c.name()));
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/cap.png");

        w->setCapVisible(false);
        c = pixelAt(w->grabFramebuffer(), top);
        QVERIFY2(dominated(c, 'r') && c.green() < 40, qPrintable(c.name()));
        // Caps do not explode.
        state.setExplode(1.0);
        QCOMPARE(w->entryModelMatrix(0), QMatrix4x4());
    }

    void previewPlane()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QPoint top = pixelOf(*w, 0, {5, 5, 4});
        // A point between the boxes, whose x ranges end at 10 and start at 20, at height 2, where
        // the plane is placed first. Only the plane can colour this pixel.
        const QPoint gap = pixelOf(*w, 0, {15, 5, 2});
        const QColor plainTop = pixelAt(w->grabFramebuffer(), top);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), gap), kBackground));

        w->setPreviewPlaneEnabled(true);
        w->setPreviewPlaneZ(2.0f);
        QImage image = w->grabFramebuffer();
        const QColor tinted = pixelAt(image, gap);
        QVERIFY2(tinted.blue() > kBackground.blue() + 30, qPrintable(tinted.name()));
        QVERIFY(closeColour(pixelAt(image, top), plainTop)); // the plane lies below the top

        // At 6 mm the plane is above the 4 mm tops, so the pixel that the depth test protected
        // before must now take on the blue tint.
        w->setPreviewPlaneZ(6.0f);
        image = w->grabFramebuffer();
        const QColor covered = pixelAt(image, pixelOf(*w, 0, {5, 5, 4}));
        QVERIFY2(covered.blue() > plainTop.blue() + 30, qPrintable(covered.name()));
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/plane.png");

        w->setPreviewPlaneEnabled(false);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), top), plainTop));
    }

    // The two boxes are stacked, red at z 0 to 2 and green at 2 to 4. The pixel is fixed in world
    // space, so after the turn it shows whichever box has come to the top there.
    void faceDownTurnsTheSceneOver()
    {
        TestViewerState state;
        state.setMeshes({makeBox(0, 0, 0, 10, 10, 2), makeBox(0, 0, 2, 10, 10, 4)},
                        {QStringLiteral("Bottom"), QStringLiteral("Top")},
                        {QColor(220, 30, 30), QColor(30, 200, 40)}, true);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QPoint top = pixelOfWorld(*w, {5, 5, 4});
        QVERIFY(dominated(pixelAt(w->grabFramebuffer(), top), 'g'));
        state.sign = -1;
        w->update();
        QVERIFY(dominated(pixelAt(w->grabFramebuffer(), top), 'r'));
        // The bottom at z 0 lands at 4, the former top, so the turned scene keeps its height range
        // of 0 to 4.
        QCOMPARE(w->sceneMatrix().map(QVector3D(5, 5, 0)), QVector3D(5, 5, 4));
    }

    void mouseMovesTheCamera()
    {
        TestViewerState state;
        twoBoxes(state);
        auto w = shown<MeshViewerGLWidget>(state);
        QVERIFY(w);
        const QMatrix4x4 start = w->viewMatrix();
        const float fitted = w->cameraDistance();
        const QPoint centre(200, 150);

        // Left-drag orbits: the eye moves, its distance stays.
        sendMouse(w.get(), QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
        sendMouse(w.get(), QEvent::MouseMove, centre + QPoint(40, 10), Qt::NoButton, Qt::LeftButton);
        sendMouse(w.get(), QEvent::MouseButtonRelease, centre + QPoint(40, 10), Qt::LeftButton, Qt::NoButton);
        const QMatrix4x4 orbited = w->viewMatrix();
        QVERIFY(orbited != start);
        QCOMPARE(w->cameraDistance(), fitted);
        // The orbit turns about the middle of the scene. In view coordinates that point must keep
        // x and y at 0, which means it is still straight ahead.
        const QVector3D target = (state.sceneMin() + state.sceneMax()) * 0.5f;
        const QVector3D inView = orbited.map(target);
        QVERIFY(std::abs(inView.x()) < 1e-3f && std::abs(inView.y()) < 1e-3f); // still looking at the scene

        // Right- and middle-drag pan: the scene centre leaves the view's axis.
        for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            // Measured afresh for each button, because the second drag starts from the view the
            // first one has already shifted. A 30 pixel drag must move the centre 30 pixels, give
            // or take 2 for rounding.
            const QPoint before = pixelOfWorld(*w, target);
            sendMouse(w.get(), QEvent::MouseButtonPress, centre, button, button);
            sendMouse(w.get(), QEvent::MouseMove, centre + QPoint(30, 0), Qt::NoButton, button);
            sendMouse(w.get(), QEvent::MouseButtonRelease, centre + QPoint(30, 0), button, Qt::NoButton);
            const QPoint after = pixelOfWorld(*w, target);
            QVERIFY2(std::abs(after.x() - before.x() - 30) <= 2 && std::abs(after.y() - before.y()) <= 2,
                     qPrintable(QString("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
        }

        // An angle delta of 240 is two ordinary wheel notches of 120. The pixel delta is left
        // empty, so the zoom has to come from the angle.
        QWheelEvent wheel(QPointF(centre), QPointF(w->mapToGlobal(centre)), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w.get(), &wheel);
        QVERIFY(w->cameraDistance() < fitted * 0.8f);

        // A framing the user changed survives a resize.
        const float zoomed = w->cameraDistance();
        w->resize(300, 400);
        w->grabFramebuffer();
        QCOMPARE(w->cameraDistance(), zoomed);

        // A double click throws away the user's framing: it fits the scene to the new 300 x 400
        // window and undoes the pan, so the centre is back on the view's axis.
        sendMouse(w.get(), QEvent::MouseButtonDblClick, centre, Qt::LeftButton, Qt::LeftButton);
        QVERIFY(w->cameraDistance() > fitted); // the narrower window needs more room
        const QVector3D refit = w->viewMatrix().map(target);
        QVERIFY(std::abs(refit.x()) < 1e-3f && std::abs(refit.y()) < 1e-3f);
    }

    void badMeshesAndAGoneState()
    {
        auto state = std::make_unique<TestViewerState>();
        auto stray = makeBox(20, 0, 0, 30, 10, 4);
        // The mesh is changed through its shared pointer before it is handed over. Of the four
        // entries only the first is usable: the second has this bad index, the third is empty and
        // the fourth is null. The names and colours are deliberately fewer than the meshes.
        stray->indices.back() = 99; // points past the vertices
        state->setMeshes({makeBox(0, 0, 0, 10, 10, 4), stray, std::make_shared<libTessel::Mesh>(), nullptr}, {},
                         {QColor(220, 30, 30), QColor(30, 200, 40)}, true);
        auto w = shown<MeshViewerGLWidget>(*state);
        QVERIFY(w);
        QImage image = w->grabFramebuffer();
        QVERIFY(dominated(pixelAt(image, pixelOf(*w, 0, {5, 5, 4})), 'r'));
        QVERIFY(closeColour(pixelAt(image, pixelOf(*w, 1, {25, 5, 4})), kBackground));
        // Taken while the state still exists; afterwards the same pixel must show background,
        // because the widget has dropped its pointer and draws an empty scene.
        const QPoint top = pixelOf(*w, 0, {5, 5, 4});
        state.reset();
        QCOMPARE(w->state(), nullptr);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), top), kBackground));
    }

    void blendedRegionRows()
    {
        TestViewerState state;
        // Both pieces 1 mm high: with 0.2 mm layers their tops are layer 5.
        state.setMeshes({makeBox(0, 0, 0, 10, 10, 1), makeBox(20, 0, 0, 30, 10, 1)}, {"Base", "Nest 1"},
                        {QColor(200, 200, 220), QColor(230, 220, 20)}, true);
        auto w = shown<BlendedMeshViewerGLWidget>(state);
        QVERIFY(w);
        const QPoint base = pixelOf(*w, 0, {5, 5, 1});
        const QPoint nest = pixelOf(*w, 1, {25, 5, 1});

        // Without a table: the entry colours.
        QImage image = w->grabFramebuffer();
        const QColor yellow = pixelAt(image, nest);
        QVERIFY2(yellow.red() > 2 * yellow.blue() && yellow.green() > 2 * yellow.blue(), qPrintable(yellow.name()));

        // What the plain viewer shows for a colour on the same face, as reference.
        auto referenceFor = [&](int entry, QColor colour) {
            TestViewerState plain;
            QList<std::shared_ptr<libTessel::Mesh>> meshes = state.meshes();
            plain.setMeshes(meshes, {}, {colour, colour}, true);
            auto r = shown<MeshViewerGLWidget>(plain);
            return r ? pixelAt(r->grabFramebuffer(), entry == 0 ? base : nest) : QColor();
        };

        // The tops at 1 mm are layer 1.0 / 0.2 = 5. The third value is the minimum depth and the
        // fourth the highlight height, both 0 here.
        w->setBlendingParams(0.2f, 0.2f, 0.0f, 0.0f);
        w->setColorBuffer(makeTable(2), 2000, 2);
        // Entry 1 now reads row 1, so its top is (70, 20, 128) before lighting. Entry 0 has no
        // region set and reads row 0, giving (225, 209, 99).
        w->setPieceRegion(1, 1);
        image = w->grabFramebuffer();
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/blended.png");
        QVERIFY(closeColour(pixelAt(image, nest), referenceFor(1, tableColour(1, 5))));
        QVERIFY(closeColour(pixelAt(image, base), referenceFor(0, tableColour(0, 5))));
        // Guards against being off by one layer: layer 4 of row 1 is (33, 185, 75), far from layer
        // 5.
        QVERIFY(!closeColour(pixelAt(image, nest), referenceFor(1, tableColour(1, 4)), 8));

        // A region the table has no row for falls back to row 0, as does a cleared one.
        w->setPieceRegion(1, 5);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), nest), referenceFor(1, tableColour(0, 5))));
        w->setPieceRegion(1, 1);
        w->clearPieceRegions();
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), nest), referenceFor(1, tableColour(0, 5))));

        // The buffer is copied: refilling the caller's vector changes nothing until it is handed over again.
        auto table = makeTable(2);
        w->setPieceRegion(1, 1);
        w->setColorBuffer(table, 2000, 2);
        std::fill(table->begin(), table->end(), 0.0f);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), nest), referenceFor(1, tableColour(1, 5))));
        // A highlight height marks the layer there and no other.
        const QColor unmarked = pixelAt(w->grabFramebuffer(), nest);
        // A highlight at 1.0 mm falls on the top's own layer 5 and changes its colour; 0.6 mm
        // falls on layer 3 and must leave it alone.
        w->setBlendingParams(0.2f, 0.2f, 0.0f, 1.0f);
        QVERIFY(!closeColour(pixelAt(w->grabFramebuffer(), nest), unmarked, 10));
        w->setBlendingParams(0.2f, 0.2f, 0.0f, 0.6f);
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), nest), unmarked));
        w->setBlendingParams(0.2f, 0.2f, 0.0f, 0.0f);
        // A buffer shorter than the rows it claims keeps only its whole rows.
        w->setColorBuffer(makeTable(1), 2000, 3);
        // The table holds 8000 floats where three rows would take 24000, so one whole row is left.
        // Entry 1 still asks for row 1 and therefore falls back to row 0.
        QVERIFY(closeColour(pixelAt(w->grabFramebuffer(), nest), referenceFor(1, tableColour(0, 5))));
    }

    // Rows for blendedMinDepth; the column names and types must match its QFETCH calls. With no
    // minimum depth the limit is half the first layer, 0.2 / 2 = 0.1, so a bottom at 0.06 is
    // unprinted and one at 0.6 is printed. A minimum depth of 0.05 replaces that limit, and 0.06
    // then counts as printed.
    void blendedMinDepth_data()
    {
        QTest::addColumn<float>("bottomZ");
        QTest::addColumn<float>("minDepth");
        QTest::addColumn<bool>("unprinted");
        QTest::newRow("below half a first layer, no min depth") << 0.06f << 0.0f << true;
        QTest::newRow("above min depth") << 0.06f << 0.05f << false;
        QTest::newRow("floor below min depth") << 0.0f << 0.5f << true;
        QTest::newRow("high bottom") << 0.6f << 0.0f << false;
    }

    void blendedMinDepth()
    {
        QFETCH(float, bottomZ);
        QFETCH(float, minDepth);
        QFETCH(bool, unprinted);
        TestViewerState state;
        state.sign = -1; // turned over, so the bottom faces the camera
        state.setMeshes({makeBox(0, 0, bottomZ, 10, 10, 1.0f)}, {"Base"}, {}, true);
        auto w = shown<BlendedMeshViewerGLWidget>(state);
        QVERIFY(w);
        w->setBlendingParams(0.2f, 0.2f, minDepth, 0.0f);
        auto table = std::make_shared<std::vector<float>>(8000, 0.0f);
        // Every layer is red, so the layer chosen does not matter: a red bottom was coloured from
        // the table, a grey one was treated as unprinted.
        for (int l = 0; l < 2000; ++l)
            (*table)[size_t(l) * 4] = (*table)[size_t(l) * 4 + 3] = 1.0f; // pure red
        w->setColorBuffer(table, 2000, 1);
        const QImage image = w->grabFramebuffer();
        // The scene is turned over, so the bottom's position goes through the scene matrix before
        // it is projected.
        const QColor bottom = pixelAt(image, pixelOfWorld(*w, w->sceneMatrix().map(QVector3D(2, 2, bottomZ))));
        QVERIFY2(unprinted ? greyish(bottom) : dominated(bottom, 'r'), qPrintable(bottom.name()));
    }
    // A relief made from a photograph: three bands built by the mesh core,
    // seen from straight above, every flat area in its layer's colour.
    void blendedReliefFromPhotograph()
    {
        const QString path = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");
        QImageReader reader(path);
        // The test needs a picture from the system and a reader for its format. Without either it
        // is skipped, not failed.
        if (!reader.canRead())
            QSKIP("the Debian background picture is not installed");
        const QImage photo = reader.read().scaled(120, 68, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const int cols = photo.width(), rows = photo.height();
        std::vector<std::vector<int>> levels(size_t(rows), std::vector<int>(size_t(cols), 0));
        // Maps grey to levels 1 to 10 in whole numbers: 0 gives 1, 128 gives 1 + 1152 / 255 = 5,
        // and only 255 reaches 10. No cell is empty, as the lowest level is 1.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                levels[size_t(y)][size_t(x)] = 1 + qGray(photo.pixel(x, y)) * 9 / 255;
        const float cell = 0.5f, layer = 0.2f;
        HeightMap map(levels, cell);
        map.splitAll({3, 6});
        QList<std::shared_ptr<libTessel::Mesh>> meshes;
        for (const DualHeightMap& band : map.getAllDualHeightMaps()) {
            MeshBuilder::Options options;
            // With the first layer as thick as the others, level n ends at n * 0.2 mm, which
            // cellPixel relies on below.
            options.firstLayerHeightMm = layer;
            meshes.append(MeshBuilder(band, 0.0f, 0.0f, cell, cell, layer, options).generateNewMesh());
            QVERIFY(meshes.last() && !meshes.last()->isEmpty());
        }
        TestViewerState state;
        state.setMeshes(meshes, {"Low", "Middle", "High"}, {Qt::white, Qt::white, Qt::white}, true);
        auto w = shown<BlendedMeshViewerGLWidget>(state);
        QVERIFY(w);
        // Drag the view up to look straight down.
        sendMouse(w.get(), QEvent::MouseButtonPress, {200, 100}, Qt::LeftButton, Qt::LeftButton);
        sendMouse(w.get(), QEvent::MouseMove, {200, 240}, Qt::NoButton, Qt::LeftButton);
        sendMouse(w.get(), QEvent::MouseButtonRelease, {200, 240}, Qt::LeftButton, Qt::NoButton);
        // Seen from above, no wall hides a flat cell. The fit comes after the drag and must leave
        // the viewing angle alone.
        w->fitView();

        // White top faces tell how much the light keeps of a colour.
        auto cellPixel = [&](int x, int y) {
            // Uses entry 0 for cells of all three bands, which works while nothing is exploded and
            // the bands share one coordinate system.
            const float z = float(levels[size_t(y)][size_t(x)]) * layer;
            return pixelOf(*w, 0, {(float(x) + 0.5f) * cell, (float(y) + 0.5f) * cell, z});
        };
        // Cells in the middle of a 5 x 5 patch of one level.
        QList<QPoint> flat;
        // The bounds keep the 5 x 5 patch inside the grid. Requiring one level across it keeps
        // band edges and small projection errors away from the sampled pixel.
        for (int y = 2; y + 2 < rows; y += 3)
            for (int x = 2; x + 2 < cols; x += 3) {
                bool same = true;
                for (int dy = -2; dy <= 2 && same; ++dy)
                    for (int dx = -2; dx <= 2 && same; ++dx)
                        same = levels[size_t(y + dy)][size_t(x + dx)] == levels[size_t(y)][size_t(x)];
                if (same)
                    flat.append(QPoint(x, y));
            }
        // Also makes flat[0] valid for the light measurement that follows.
        QVERIFY2(flat.size() >= 20, qPrintable(QString::number(flat.size())));
        const QImage white = w->grabFramebuffer();
        // Must be read before the colour table is set, while the faces are still white. Flat tops
        // all face the same way, so one factor serves every cell. At 0.8, level 5 would turn from
        // (225, 209, 99) into about (180, 167, 79).
        const double keep = pixelAt(white, cellPixel(flat[0].x(), flat[0].y())).redF();
        QVERIFY(keep > 0.5);

        w->setBlendingParams(layer, layer, 0.0f, 0.0f);
        w->setColorBuffer(makeTable(1), 2000, 1);
        state.setExplode(0.0);
        const QImage image = w->grabFramebuffer();
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS"))
            image.save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/photo-top.png");
        QSet<int> seen;
        for (const QPoint c : flat) {
            const int level = levels[size_t(c.y())][size_t(c.x())];
            const QColor expected = tableColour(0, level);
            const QColor lit = QColor::fromRgbF(float(expected.redF() * keep), float(expected.greenF() * keep),
                                                float(expected.blueF() * keep));
            const QColor got = pixelAt(image, cellPixel(c.x(), c.y()));
            QVERIFY2(closeColour(got, lit, 4), qPrintable(QString("cell %1,%2 level %3: %4, not %5")
                                                              .arg(c.x()).arg(c.y()).arg(level)
                                                              .arg(got.name(), lit.name())));
            seen.insert(level);
        }
        // Without several different levels, a viewer that painted everything in one layer's colour
        // could pass.
        QVERIFY(seen.size() >= 3);

        // Only for the saved picture. It comes after the checks because it moves the camera,
        // explodes the bands and selects one.
        if (qEnvironmentVariableIsSet("TESSEL_VIEWER_SHOTS")) {
            sendMouse(w.get(), QEvent::MouseButtonPress, {200, 240}, Qt::LeftButton, Qt::LeftButton);
            sendMouse(w.get(), QEvent::MouseMove, {170, 150}, Qt::NoButton, Qt::LeftButton);
            sendMouse(w.get(), QEvent::MouseButtonRelease, {170, 150}, Qt::LeftButton, Qt::NoButton);
            state.setExplode(0.5);
            state.setSelectedIndex(1);
            w->fitView();
            w->grabFramebuffer().save(qEnvironmentVariable("TESSEL_VIEWER_SHOTS") + "/photo-exploded.png");
        }
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because a Q_OBJECT class is defined in this source file, and its name must follow the
// file's name.
QTEST_MAIN(TestMeshViewer)
#include "tst_tessel_meshviewer.moc"
