/*
 * Drives a live GLCanvas with synthetic mouse, wheel and key events and checks the camera, the
 * emitted signals, the SpotFix masks and list, and the text overlay. A test builds a
 * CanvasHarness, registers a counting drawable where the scene needs an extent, sends input
 * straight to the widget and reads the result from public state or signal spies. The free
 * functions at the top recompute step sizes and fit distances, so expected values come from
 * formulas held here and must change together with the canvas. The harness owns the canvas, while
 * drawables live on the test's stack and are taken out of the canvas before they go out of scope.
 * Painting is forced with grabFramebuffer or grab, whereas effects put off to the event loop are
 * awaited with the QTRY macros.
 */
#include "GLCanvasHarness.h"
#include "render/AfterNextFrame.h"
#include "render/OverlayWidget.h"
#include "startup/AppIdentity.h"
#include "../support/PostedEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>

#include <cmath>
#include <functional>
#include <map>

namespace {
// A drawable with a given extent that counts what the canvas asks of it.
class BoxDrawable : public IPaintable
{
public:
    // The extent is two opposite corners, by default 20 wide, 10 deep and 2 high.
    // resizeRefitsButKeepsOrbit passes the same 20, 10 and 2 to expectedFit, so a change here must
    // be made there too.
    explicit BoxDrawable(QList<GeometryPoint> extent = {GeometryPoint{-10, -5, 0, 0}, GeometryPoint{10, 5, 2, 0}})
        : box(std::move(extent))
    {
    }
    ~BoxDrawable() = default;
    void paint(QOpenGLShaderProgram*, QOpenGLFunctions*, QOpenGLExtraFunctions*) override { ++paints; }
    // The count shows whether the canvas released this drawable: one call after a registered
    // drawable is removed, none for one that was never added.
    void ClearBuffers(QOpenGLFunctions*, QOpenGLExtraFunctions*) override { ++clears; }
    QList<GeometryPoint> bounds() override { return box; }

    QList<GeometryPoint> box;
    int paints = 0;
    int clears = 0;
};

// A drawable that reports a fact about itself from inside its paint, as the
// relief's model reports its triangle count and height after a rebuild.
class ReportingDrawable : public BoxDrawable
{
public:
    explicit ReportingDrawable(GLCanvas* canvas) : canvas(canvas) {}
    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* f, QOpenGLExtraFunctions* e) override
    {
        // Counts first, so a test can tell that the paint itself ran even though the text it sends
        // is not visible yet.
        BoxDrawable::paint(program, f, e);
        canvas->setOverlayText(QStringLiteral("Triangles"), fact);
    }
    // Not owned. The canvas must outlive this drawable, which holds when the harness is declared
    // before it.
    GLCanvas* canvas;
    // Set by the test before each frame; the next paint sends whatever it holds then.
    QString fact;
};

// Sends a move that carries held buttons and modifiers, for which QTest::mouseMove has no
// arguments. Delivery is synchronous, so the canvas has handled the move when this returns.
void sendMove(QWidget* w, QPoint at, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods)
{
    QMouseEvent e(QEvent::MouseMove, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::NoButton, buttons, mods);
    QApplication::sendEvent(w, &e);
}

// The whole distance arrives in one move event, so the expected change is simply the step per
// pixel times the distance between the two points.
void drag(QWidget* w, Qt::MouseButton button, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {})
{
    QTest::mousePress(w, button, mods, from);
    sendMove(w, to, button, mods);
    QTest::mouseRelease(w, button, mods, to);
}

// Only the angle delta is filled and the pixel delta stays null. One notch of an ordinary wheel is
// 120; the position is fixed because the tests look only at the amount and the modifiers.
void sendWheel(QWidget* w, int dy, Qt::KeyboardModifiers mods = {})
{
    const QPointF at(50, 50);
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// Step sizes as the canvas states them, for a camera at distance z.
float keyStep(double z)
{
    // The blend runs from 0 at z = 5 to 1 at z = 30 and is clamped outside that range, so the step
    // lies between 0.0125 and 0.125. At z = 10 it is 0.2, giving 0.0125 + 0.2 * 0.1125 = 0.035.
    const float c = std::clamp((float(z) - 5.0f) / 25.0f, 0.0f, 1.0f);
    return 0.0125f + c * (0.125f - 0.0125f);
}
float wheelStep(double z)
{
    // Same blend as keyStep but with wheel limits, per unit of angle delta. At z = 10 the step is
    // 0.0025 + 0.2 * 0.05875 = 0.01425, so a notch of 120 moves the camera by 1.71.
    const float c = std::clamp((float(z) - 5.0f) / 25.0f, 0.0f, 1.0f);
    return 0.0025f + c * (0.06125f - 0.0025f);
}

// Closes a popup menu if one opens within the next event-loop turns, and
// reports whether one did.
// Records a menu popping up while it lives, and closes it from the menu's
// own event loop. It waits for the menu's show, not for a timer.
class MenuWatch : public QObject
{
public:
    bool seen = false;
    // Filled from the disabled actions that are not separators; a later match replaces an earlier
    // one. It stays empty if the menu has none.
    QString firstDisabledText;
    // The filter sits on the application because the test has no pointer to a menu the canvas
    // creates itself. Several watches may live at once, and each sees the same show event.
    MenuWatch() { qApp->installEventFilter(this); }
    ~MenuWatch() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu || event->type() != QEvent::Show)
            return false;
        // Recorded during the show event, before the closing is queued, so the flag and the text
        // outlast the menu.
        seen = true;
        for (QAction* a : menu->actions())
            if (!a->isEnabled() && !a->isSeparator())
                firstDisabledText = a->text();
        // The menu may already be deleted when the queued call runs; the guarded pointer is then
        // null and the call does nothing.
        const QPointer<QMenu> shown(menu);
        // Queued so that the menu finishes showing before it is closed. With this object as
        // context, a call still pending is dropped when the watch is destroyed.
        QMetaObject::invokeMethod(this, [shown] {
            if (shown)
                shown->close();
        }, Qt::QueuedConnection);
        // Lets the event through, so the menu is really shown.
        return false;
    }
};

float expectedFit(float w, float h, float dx, float dy, float dz)
{
    const float v = 45.0f * float(M_PI) / 180.0f / 2.0f;
    // The 45 degrees are the vertical opening angle; the horizontal half angle follows from the
    // aspect ratio.
    const float hz = std::atan(w / h * std::tan(v));
    float d = std::max(0.5f * dx / std::tan(hz), 0.5f * dy / std::tan(v));
    // Once the height exceeds 5 percent of the longer side, the diagonal of the plan must fit the
    // narrower half angle. For 20 x 10 x 8 that is 11.18 / 0.4142 = 26.99, or about 31.04 with the
    // margin.
    if (dz > 0.05f * std::max(dx, dy))
        d = std::max(d, 0.5f * std::sqrt(dx * dx + dy * dy) / std::tan(std::min(hz, v)));
    return std::fabs(d) * 1.15f;
}

// Sets only the fields that the list shows; the rest keep the defaults of SpotFix.
SpotFix fixWith(int id, int delta, int flatten, bool enabled = true)
{
    SpotFix f;
    f.id = id;
    f.delta = delta;
    f.flattenMode = flatten;
    f.enabled = enabled;
    return f;
}
} // namespace

// The 3D canvas driven through QTest: camera, inputs, context loss, SpotFix
// and the text overlay.
class TestGLCanvas : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Signal arguments of these types must be known to the meta-type system, or QSignalSpy
        // could not record them for the later value<T>() calls.
        qRegisterMetaType<QVector3D_D>();
        qRegisterMetaType<SelectionType>();
        qRegisterMetaType<FlattenMode>();
    }

    void inputTable_data()
    {
        // The row name is also the test's input, and inputTable picks its branch by comparing that
        // string. A name and its branch must therefore change together; one without a branch ends
        // in the "unknown case" failure.
        QTest::addColumn<QString>("input");
        for (const char* name :
             {"left drag orbits", "right drag pans", "ctrl drag zooms, not below 1", "wheel zooms, not below 1",
              "wheel out", "inverted wheel", "ctrl plus has no lower bound", "ctrl minus", "shift drag only hovers",
              "ctrl shift wheel with A", "ctrl shift wheel with Z", "ctrl shift wheel without key",
              "ctrl shift wheel after release", "wheel without delta", "esc outside spotfix", "d outside spotfix",
              "d in spotfix", "ctrl shift f", "middle button", "plain move picks",
              "move while not ready repaints only", "click in spotfix freezes", "ctrl click in spotfix adds",
              "click outside spotfix does nothing"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void inputTable()
    {
        QFETCH(QString, input);
        CanvasHarness h;
        QVERIFY(h.ready);
        GLCanvas* c = h.canvas.get();
        BoxDrawable box;
        // Registering the box fits the camera to it, so z0 below is taken afterwards. Branches
        // that need a certain distance set cameraZ themselves.
        c->addPaintable(&box);
        QSignalSpy tolerance(c, &GLCanvas::AdjustTolerance);
        QSignalSpy deselect(c, &GLCanvas::DeselectSpotFix);
        QSignalSpy disable(c, &GLCanvas::DisableRequest);
        QSignalSpy flatten(c, &GLCanvas::FlattenSelection);
        QSignalSpy middleDown(c, &GLCanvas::middleMousePressed);
        QSignalSpy middleUp(c, &GLCanvas::middleMouseReleased);
        QSignalSpy rays(c, &GLCanvas::EyeRay);
        // Reference for the inputs that must leave the zoom alone.
        const double z0 = c->cameraZ;

        if (input == "left drag orbits") {
            drag(c, Qt::LeftButton, {100, 100}, {120, 110});
            // A quarter unit per pixel: 20 pixels right give a yaw of 5 and 10 pixels down a pitch
            // of 2.5.
            QCOMPARE(c->yaw, 5.0);
            QCOMPARE(c->pitch, 2.5);
        } else if (input == "right drag pans") {
            const double x = c->cameraX, y = c->cameraY;
            drag(c, Qt::RightButton, {100, 100}, {120, 110});
            // The camera moves against the pointer so that the scene follows it: 20 pixels right
            // lower x by 5.5, and 10 pixels down raise y by 2.75, since screen y grows downwards.
            QVERIFY(qFuzzyCompare(c->cameraX, x - 0.275 * 20));
            QVERIFY(qFuzzyCompare(c->cameraY, y + 0.275 * 10));
        } else if (input == "ctrl drag zooms, not below 1") {
            c->cameraZ = 10.0;
            drag(c, Qt::LeftButton, {100, 100}, {100, 90}, Qt::ControlModifier);
            // Dragging up moves the camera away: ten pixels at 0.035 each take z from 10 to 10.35.
            QVERIFY(std::fabs(c->cameraZ - (10.0 + keyStep(10.0) * 10)) < 1e-4);
            c->cameraZ = 1.2;
            // 100 pixels down at 0.0125 each would take 1.2 to -0.05, so the lower limit of 1 has
            // to step in.
            drag(c, Qt::LeftButton, {100, 100}, {100, 200}, Qt::ControlModifier);
            QCOMPARE(c->cameraZ, 1.0);
            // Neither drag may orbit while Ctrl is held.
            QCOMPARE(c->yaw, 0.0);
        } else if (input == "wheel zooms, not below 1") {
            c->cameraZ = 2.0;
            // At z = 2 the step is 0.0025, so -1200 asks for a move of -3, to -1, and is stopped
            // at 1.
            sendWheel(c, -1200);
            QCOMPARE(c->cameraZ, 1.0);
        } else if (input == "wheel out") {
            c->cameraZ = 10.0;
            sendWheel(c, 120);
            QVERIFY(std::fabs(c->cameraZ - (10.0 + wheelStep(10.0) * 120)) < 1e-4);
        } else if (input == "inverted wheel") {
            c->invertZoom = true;
            c->cameraZ = 10.0;
            sendWheel(c, -120);
            // With the zoom inverted, a negative delta must move the camera just as far out as the
            // positive one does in the "wheel out" case, to 11.71.
            QVERIFY(std::fabs(c->cameraZ - (10.0 + wheelStep(10.0) * 120)) < 1e-4);
        } else if (input == "ctrl plus has no lower bound") {
            c->cameraZ = 1.0;
            QTest::keyPress(c, Qt::Key_Plus, Qt::ControlModifier);
            // A key press counts as 25 steps of keyStep. Below z = 5 the step is constant, so the
            // first press gives 1 - 0.3125 = 0.6875.
            QVERIFY(std::fabs(c->cameraZ - (1.0 - 25 * 0.0125)) < 1e-5);
            QTest::keyPress(c, Qt::Key_Plus, Qt::ControlModifier);
            QTest::keyPress(c, Qt::Key_Plus, Qt::ControlModifier);
            QTest::keyPress(c, Qt::Key_Plus, Qt::ControlModifier);
            // Four presses reach 1 - 4 * 0.3125 = -0.25. Unlike drag and wheel, the keys are not
            // held at 1, and this pins that difference.
            QVERIFY(c->cameraZ < 0.0);
        } else if (input == "ctrl minus") {
            c->cameraZ = 30.0;
            QTest::keyPress(c, Qt::Key_Minus, Qt::ControlModifier);
            // At z = 30 the step has reached its upper end, so one press adds 3.125.
            QVERIFY(std::fabs(c->cameraZ - (30.0 + 25 * 0.125)) < 1e-4);
        } else if (input == "shift drag only hovers") {
            const double yaw = c->yaw;
            drag(c, Qt::LeftButton, {100, 100}, {140, 120}, Qt::ShiftModifier);
            QCOMPARE(c->yaw, yaw);
            // Exactly one ray, the one from the move; press and release with Shift must not add
            // any.
            QCOMPARE(rays.count(), 1);
            QCOMPARE(rays.at(0).at(3).value<SelectionType>(), SelectionHover);
        } else if (input == "ctrl shift wheel with A") {
            // Pressed and not released, because the canvas must still regard the key as held when
            // the wheel event arrives.
            QTest::keyPress(c, Qt::Key_A);
            sendWheel(c, 120, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(tolerance.count(), 1);
            // The first argument tells A (true) from Z (false); the second is the wheel's
            // direction as +1 or -1, not the raw delta.
            QCOMPARE(tolerance.at(0).at(0).toBool(), true);
            QCOMPARE(tolerance.at(0).at(1).toInt(), 1);
            QCOMPARE(c->cameraZ, z0);
        } else if (input == "ctrl shift wheel with Z") {
            QTest::keyPress(c, Qt::Key_Z);
            sendWheel(c, -120, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(tolerance.count(), 1);
            QCOMPARE(tolerance.at(0).at(0).toBool(), false);
            QCOMPARE(tolerance.at(0).at(1).toInt(), -1);
        } else if (input == "ctrl shift wheel without key") {
            // With Ctrl and Shift held but neither A nor Z, the wheel is swallowed: no tolerance
            // signal and no zoom either.
            QTest::keyPress(c, Qt::Key_Q);
            sendWheel(c, 120, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(tolerance.count(), 0);
            QCOMPARE(c->cameraZ, z0);
        } else if (input == "ctrl shift wheel after release") {
            // keyClick also releases the key, so the held state must be gone before the wheel
            // turns.
            QTest::keyClick(c, Qt::Key_A);
            sendWheel(c, 120, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(tolerance.count(), 0);
        } else if (input == "wheel without delta") {
            sendWheel(c, 0);
            QCOMPARE(c->cameraZ, z0);
        } else if (input == "esc outside spotfix") {
            QTest::keyClick(c, Qt::Key_Escape);
            QCOMPARE(deselect.count(), 1);
        } else if (input == "d outside spotfix") {
            QTest::keyClick(c, Qt::Key_D);
            QCOMPARE(disable.count(), 1);
        } else if (input == "d in spotfix") {
            c->spotFixButton()->setChecked(true);
            QTest::keyClick(c, Qt::Key_D);
            // In SpotFix mode the key must not reach the general disable request that it triggers
            // outside the mode.
            QCOMPARE(disable.count(), 0);
        } else if (input == "ctrl shift f") {
            QTest::keyClick(c, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(flatten.count(), 1);
        } else if (input == "middle button") {
            QTest::mousePress(c, Qt::MiddleButton, {}, {50, 50});
            QTest::mouseRelease(c, Qt::MiddleButton, {}, {50, 50});
            QCOMPARE(middleDown.count(), 1);
            QCOMPARE(middleUp.count(), 1);
            QCOMPARE(c->cameraZ, z0);
        } else if (input == "plain move picks") {
            sendMove(c, {120, 90}, Qt::NoButton, {});
            QCOMPARE(rays.count(), 1);
            QCOMPARE(rays.at(0).at(3).value<SelectionType>(), SelectionHover);
            // The camera is neither orbited nor panned here, so the eye position in the ray must
            // lie exactly at the camera's distance.
            QCOMPARE(rays.at(0).at(1).value<QVector3D_D>().z, c->cameraZ);
        } else if (input == "move while not ready repaints only") {
            c->setHoverReady(false);
            sendMove(c, {120, 90}, Qt::NoButton, {});
            QCOMPARE(rays.count(), 0);
        } else if (input == "click in spotfix freezes" || input == "ctrl click in spotfix adds"
                   || input == "click outside spotfix does nothing") {
            QSignalSpy freeze(c, &GLCanvas::FreezeSpotFix);
            QSignalSpy add(c, &GLCanvas::AddSpotFixRegion);
            const bool withCtrl = input.startsWith("ctrl");
            if (input != "click outside spotfix does nothing")
                c->spotFixButton()->setChecked(true);
            // Clear of the list and hotkeys panels that SpotFix mode shows.
            const QPoint free(396, 292);
            // Guards the fixed coordinates: if a panel grew over this point, the click would count
            // as the panel's and the checks below would mislead.
            QVERIFY(!c->childAt(free));
            QTest::mouseClick(c, Qt::LeftButton, withCtrl ? Qt::ControlModifier : Qt::NoModifier, free);
            const bool inMode = c->isSpotFixMode();
            // The mode decides whether a click counts at all, and Ctrl decides which of the two
            // signals it sends, so at most one of them fires.
            QCOMPARE(freeze.count(), inMode && !withCtrl ? 1 : 0);
            QCOMPARE(add.count(), inMode && withCtrl ? 1 : 0);
            // A drag is no click.
            drag(c, Qt::LeftButton, free, {340, 292});
            // The sum must still be that of the single click before: 1 in the mode, 0 outside it.
            QCOMPARE(freeze.count() + add.count(), inMode ? 1 : 0);
            // A click on a panel is the panel's.
            if (inMode) {
                QTest::mouseClick(c, Qt::LeftButton, {}, c->spotFixListPanel()->geometry().center());
                QCOMPARE(freeze.count() + add.count(), 1);
            }
        } else {
            QFAIL("unknown case");
        }
        // The canvas works with the address of the box, which is destroyed before the harness, so
        // it is taken out while both are alive.
        c->removePaintable(&box);
    }

    void rightClickMenuOnlyOffChildren()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        {
            MenuWatch onChild;
            const QPoint buttonCentre = c->spotFixButton()->geometry().center();
            // The events go to the canvas itself at a point covered by its button, so the canvas
            // has to notice the child under the pointer.
            QTest::mousePress(c, Qt::RightButton, {}, buttonCentre);
            QTest::mouseRelease(c, Qt::RightButton, {}, buttonCentre);
            // Checking at once would prove nothing, as a menu could still be on its way; pending
            // events get their turn first.
            QVERIFY(postedEventsDelivered());
            QVERIFY(!onChild.seen);
        }

        MenuWatch open;
        QTest::mousePress(c, Qt::RightButton, {}, {250, 200});
        QTest::mouseRelease(c, Qt::RightButton, {}, {250, 200});
        QTRY_VERIFY(open.seen);
        // The menu carries the tolerance keys as a disabled entry, which serves as a hint and
        // cannot be chosen.
        QCOMPARE(open.firstDisabledText, QStringLiteral("w/s above   W/S below   0 reset"));

        // A drag is no click: no menu.
        QTRY_VERIFY(!QApplication::activePopupWidget());
        // Created only after the first menu has gone, so that a late show of it cannot be counted
        // here.
        MenuWatch dragged;
        drag(c, Qt::RightButton, {250, 200}, {290, 200});
        QVERIFY(postedEventsDelivered());
        QVERIFY(!dragged.seen);
    }

    void fitAndClipPlanes_data()
    {
        QTest::addColumn<QList<GeometryPoint>>("extent");
        QTest::addColumn<bool>("fits");
        // The height of 0.5 is below 5 percent of 20, so only width and depth decide and the
        // camera ends at about 20.82.
        QTest::newRow("flat 20x10") << QList<GeometryPoint>{{-10, -5, 0, 0}, {10, 5, 0.5, 0}} << true;
        // The height of 8 brings in the diagonal of the plan, which moves the camera out to about
        // 31.04.
        QTest::newRow("tall 20x10x8") << QList<GeometryPoint>{{-10, -5, 0, 0}, {10, 5, 8, 0}} << true;
        // Large enough to push the far plane out: the distance is about 8329 and the padded radius
        // 5143, so it lands near 13472 rather than 3000.
        QTest::newRow("huge 8000") << QList<GeometryPoint>{{-4000, -2000, 0, 0}, {4000, 2000, 10, 0}} << true;
        // Only an extent of exactly two points is fitted; this row and the next must leave the
        // camera and the default planes untouched.
        QTest::newRow("one point") << QList<GeometryPoint>{{-10, -5, 0, 0}} << false;
        QTest::newRow("three points")
            << QList<GeometryPoint>{{-10, -5, 0, 0}, {10, 5, 1, 0}, {0, 0, 0, 0}} << false;
    }
    void fitAndClipPlanes()
    {
        QFETCH(QList<GeometryPoint>, extent);
        QFETCH(bool, fits);
        CanvasHarness h(QSize(400, 300));
        GLCanvas* c = h.canvas.get();
        // An arbitrary distance that no fit here yields, set before the box is added because
        // adding triggers the fit. If it survives, no fit took place.
        c->cameraZ = 77.0;
        BoxDrawable box(extent);
        c->addPaintable(&box);
        float nearPlane = 0.01f, farPlane = 3000.0f;
        if (fits) {
            const float dx = float(extent[1].x - extent[0].x), dy = float(extent[1].y - extent[0].y),
                        dz = float(extent[1].z - extent[0].z);
            QVERIFY(std::fabs(c->cameraZ - expectedFit(400, 300, dx, dy, dz)) < 1e-3);
            QCOMPARE(c->cameraX, 0.0);
            QCOMPARE(c->cameraY, 0.0);
            // Half the space diagonal with the same 15 percent margin, but never below 1, so that
            // a tiny model still gets usable planes.
            const float r = std::max(QVector3D(dx, dy, dz).length() * 0.5f * 1.15f, 1.0f);
            // The near plane may only move closer than 0.01 and not below 0.001. The flat row has
            // a radius of about 12.86, which gives 0.0013; the huge one would give 0.51 and stays
            // at 0.01.
            nearPlane = std::min(nearPlane, std::max(r * 0.0001f, 0.001f));
            // The far plane may only move out, far enough to hold the model's back as seen from
            // the fitted camera.
            farPlane = std::max(farPlane, float(std::fabs(c->cameraZ)) + r);
        } else {
            QCOMPARE(c->cameraZ, 77.0);
        }
        QMatrix4x4 want;
        want.perspective(45.0f, 400.0f / 300.0f, nearPlane, farPlane);
        QVERIFY(qFuzzyCompare(c->projectionMatrix(), want));
        c->removePaintable(&box);
    }

    void removingUnregisteredDrawable()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        BoxDrawable registered, stranger;
        c->addPaintable(&registered);
        c->setOverlayText("Triangles", "12");
        c->removePaintable(&stranger);
        // Removing a drawable that was never added leaves its buffers alone and keeps the
        // registered one listed, yet it still empties the overlay texts and puts cameraZ back to
        // -10.
        QCOMPARE(stranger.clears, 0);
        QVERIFY(c->overlay()->texts().isEmpty());
        QCOMPARE(c->cameraZ, -10.0);
        QCOMPARE(c->drawables().size(), size_t(1));
        c->removePaintable(&registered);
        QCOMPARE(registered.clears, 1);
        QVERIFY(c->drawables().empty());
    }

    // Facts sent from inside a paint are shown once the paint has returned
    // and the loop has turned (a second frame right behind the first would
    // hold the window for both); the drawable going drops those waiting.
    void factsSentDuringPaintFollowIt()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        ReportingDrawable drawable(c);
        c->addPaintable(&drawable);
        // Gives an empty string while the key is missing, so it can be polled without a separate
        // check for presence.
        const auto shown = [c] { return c->overlay()->texts().value(QStringLiteral("Triangles")); };
        // Waits for a turn of the loop later than any timer started before it.
        const auto turnLoop = [] {
            bool turned = false;
            QTimer::singleShot(5, [&turned] { turned = true; });
            QTRY_VERIFY(turned);
        };

        drawable.fact = QStringLiteral("12");
        const int paintsBefore = drawable.paints;
        // Paints synchronously without turning the event loop, which is what makes the moment
        // between the paint and the shown text observable.
        c->grabFramebuffer();
        QCOMPARE(drawable.paints, paintsBefore + 1);
        QVERIFY(!c->overlay()->texts().contains(QStringLiteral("Triangles")));
        QTRY_COMPARE(shown(), QStringLiteral("12"));

        drawable.fact = QStringLiteral("56");
        c->grabFramebuffer();
        // Taken out while "56" is still waiting, before the loop has had a turn to show it.
        c->removePaintable(&drawable);
        // Without this turn the check below would pass even if the waiting text were still about
        // to appear.
        turnLoop();
        QVERIFY(c->overlay()->texts().isEmpty());
    }

    void resizeRefitsButKeepsOrbit()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        BoxDrawable box;
        c->addPaintable(&box);
        // Orbit, pan and distance all get values a fresh fit would not give, so the checks can
        // tell what was reset from what was kept.
        c->yaw = 30;
        c->pitch = -12;
        c->cameraX = 7;
        c->cameraZ = 3;
        c->resize(500, 320);
        c->grabFramebuffer();
        QTRY_COMPARE(c->cameraX, 0.0);
        // The height of 2 exceeds 5 percent of 20, so the diagonal decides and the distance is
        // again about 31.04.
        QVERIFY(std::fabs(c->cameraZ - expectedFit(500, 320, 20, 10, 2)) < 1e-3);
        QCOMPARE(c->yaw, 30.0);
        QCOMPARE(c->pitch, -12.0);
        c->removePaintable(&box);
    }

    void centrePixelEyeRay()
    {
        // Odd sides give the view a true middle pixel: 200 of 0 to 400 across and 150 of 0 to 300
        // down.
        CanvasHarness h(QSize(401, 301));
        GLCanvas* c = h.canvas.get();
        BoxDrawable box;
        c->addPaintable(&box);
        c->grabFramebuffer(); // matrices of the current camera
        QSignalSpy rays(c, &GLCanvas::EyeRay);
        c->computeEyeRay(QPoint(200, 150));
        QCOMPARE(rays.count(), 1);
        const auto eye = rays.at(0).at(1).value<QVector3D_D>();
        const auto ray = rays.at(0).at(2).value<QVector3D_D>();
        QCOMPARE(eye.z, c->cameraZ);
        // The middle ray must point straight along negative z. The sideways tolerance is looser
        // than the one on z, since a small tilt changes z only in second order.
        QVERIFY2(std::fabs(ray.x) < 0.01 && std::fabs(ray.y) < 0.01 && std::fabs(ray.z + 1.0) < 1e-4,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(ray.x).arg(ray.y).arg(ray.z)));
        // A pixel to the right turns the ray right, below turns it down.
        c->computeEyeRay(QPoint(400, 300));
        const auto corner = rays.at(1).at(2).value<QVector3D_D>();
        QVERIFY(corner.x > 0.1 && corner.y < -0.1);
        c->removePaintable(&box);
    }

    void contextLostErrorStopsPainting()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        // The signal marks a completed paint, so its count shows which of the frames below were
        // really drawn.
        QSignalSpy redrawn(c, &GLCanvas::redrawn);
        c->grabFramebuffer();
        QCOMPARE(redrawn.count(), 1);
        c->injectGlErrorForTest(1287);
        // Expected messages must be announced before the call that logs them, with exactly this
        // text; QTest fails the test if an announced message does not come.
        QTest::ignoreMessage(QtWarningMsg, "GLCanvas::paintGL — GL error before render: 1287");
        QTest::ignoreMessage(QtCriticalMsg, "GLCanvas::paintGL — GL CONTEXT LOST detected!");
        c->grabFramebuffer();
        QVERIFY(c->contextInvalid());
        QTest::ignoreMessage(QtWarningMsg, "GLCanvas::paintGL — context invalidated, skipping render");
        c->grabFramebuffer();
        // Still the one frame from the start: neither the frame that met the error nor the one
        // after it may report itself as drawn.
        QCOMPARE(redrawn.count(), 1);
        // A re-created surface brings painting back.
        QPlatformSurfaceEvent created(QPlatformSurfaceEvent::SurfaceCreated);
        // The event is sent by hand, so recovery is tested without destroying a real surface.
        QApplication::sendEvent(c, &created);
        QVERIFY(!c->contextInvalid());
        c->grabFramebuffer();
        QCOMPARE(redrawn.count(), 2);
    }

    void modelTypeOutsideListRefused()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        QCOMPARE(c->modelType(), 0);
        // A type without a shader program is refused with this warning, and the earlier type and
        // the programs stay in force.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("setModelType — no shader program 3"));
        c->setModelType(3);
        QCOMPARE(c->modelType(), 0);
        QVERIFY(c->programsReady());
        QCOMPARE(c->storageLimit(), 4294967295u);
    }

    void highlightRunsAnimation()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        QVERIFY(!c->animationRunning());
        c->setHighlightHeight(1.2f);
        QVERIFY(c->animationRunning());
        // A running flag alone would not show progress, so the animation clock itself must
        // advance. A height of 0 is what ends the highlight and stops it again.
        QTRY_VERIFY(c->animationTime() >= 0.1f);
        c->setHighlightHeight(0.0f);
        QVERIFY(!c->animationRunning());
    }

    // ---- SpotFix

    void spotFixMasks_data()
    {
        // As in inputTable, the names select the branch in spotFixMasks, so a new name needs a
        // branch there.
        QTest::addColumn<QString>("what");
        for (const char* n : {"selected over committed", "short vectors", "hover only on empty cells",
                              "hover of another size resets", "clear hover"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void spotFixMasks()
    {
        QFETCH(QString, what);
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        using V = std::vector<bool>;
        using M = std::vector<quint8>;
        if (what == "selected over committed") {
            c->setSpotFixMasks(V{1, 1, 0, 0}, V{1, 0, 1, 0}, 2, 2);
            // Cell codes: 0 empty, 1 committed, 2 selected, 3 hover. The first vector is the
            // committed mask and the second the selected one; cell 0 is set in both and becomes 2.
            QCOMPARE(c->spotFixMask(), (M{2, 1, 2, 0}));
        } else if (what == "short vectors") {
            c->setSpotFixMasks(V{1}, V{0, 1}, 3, 2);
            // The size comes from 3 x 2, not from the vectors; cells past a vector's end count as
            // unset.
            QCOMPARE(c->spotFixMask(), (M{1, 2, 0, 0, 0, 0}));
        } else if (what == "hover only on empty cells") {
            c->setSpotFixMasks(V{1, 0, 0, 0}, V{0, 1, 0, 0}, 2, 2);
            // Cells 0 and 1 are already taken and keep their codes, so of the three hovered cells
            // only cell 2 turns to 3.
            c->setSpotFixHoverMask(V{1, 1, 1, 0}, 2, 2);
            QCOMPARE(c->spotFixMask(), (M{1, 2, 3, 0}));
            // A new hover replaces the old one: cell 2 falls back to 0 before cell 3 is marked.
            c->setSpotFixHoverMask(V{0, 0, 0, 1}, 2, 2);
            QCOMPARE(c->spotFixMask(), (M{1, 2, 0, 3}));
            c->setSpotFixMasks(V{1, 0, 0, 0}, V{}, 2, 2); // a rebuild drops the hover
            QCOMPARE(c->spotFixMask(), (M{1, 0, 0, 0}));
        } else if (what == "hover of another size resets") {
            c->setSpotFixMasks(V{1, 1, 1, 1}, V{}, 2, 2);
            // A 3 x 1 hover does not match the 2 x 2 mask, so the mask starts afresh in the new
            // size and the committed cells are gone.
            c->setSpotFixHoverMask(V{0, 1, 0}, 3, 1);
            QCOMPARE(c->spotFixMask(), (M{0, 3, 0}));
        } else if (what == "clear hover") {
            c->setSpotFixMasks(V{1, 0}, V{}, 2, 1);
            c->setSpotFixHoverMask(V{0, 1}, 2, 1);
            // An empty hover of size 0 x 0 only takes the hover away; it does not count as another
            // size, so the committed cell stays.
            c->setSpotFixHoverMask(V{}, 0, 0);
            QCOMPARE(c->spotFixMask(), (M{1, 0}));
        }
    }

    void largeMaskIsReducedToTextureLimit()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        QImage picture(40, 20, QImage::Format_ARGB32);
        picture.fill(QColor(120, 120, 120));
        auto ps = std::make_shared<ProjectState>();
        ps->StopRedrawTimer();
        // Only the address is handed over, so the picture must outlive the project state and the
        // model; it is declared first for that reason.
        ps->image = &picture;
        ps->width_in_mm = 20;
        ps->height_in_mm = 10;
        ps->min_detail = 0.5f;
        ps->borderless = true;
        ps->geometryDirty = ps->luminanceDirty = true;
        fillColourTable(*ps);
        MeshModelGL33 model(ps, 400000);
        c->addPaintable(&model);
        // The masks are stored row by row, index = row * W + column. The blocks noted below are
        // (row / 2, column / 2), since the mask is expected to shrink by 2 in both directions.
        const int W = 20000, H = 100;
        std::vector<bool> committed(size_t(W) * H, false), selected(size_t(W) * H, false);
        committed[0] = true;                        // block (0,0)
        selected[size_t(1) * W + 3] = true;         // block (0,1)
        committed[size_t(99) * W + 19999] = true;   // block (49,9999)
        c->setSpotFixMasks(committed, selected, W, H);
        std::vector<bool> hover(size_t(W) * H, false);
        hover[size_t(2) * W + 4] = true;           // block (1,2)
        c->setSpotFixHoverMask(hover, W, H);
        c->spotFixButton()->setChecked(true);
        c->grabFramebuffer();
        // Both sides are halved although only the width is large, so the cells keep their
        // proportions.
        QCOMPARE(c->spotFixTextureSize(), QSize(10000, 50));
        const auto& cells = c->uploadedSpotFixMask();
        QCOMPARE(cells.size(), size_t(10000 * 50));
        QCOMPARE(int(cells[0]), 1);
        QCOMPARE(int(cells[1]), 2);
        // The hover set at row 2, column 4 lands in block row 1, column 2. One marked cell out of
        // four is enough to mark its block, so thin marks survive the reduction.
        QCOMPARE(int(cells[size_t(1) * 10000 + 2]), 3);
        QCOMPARE(int(cells[size_t(49) * 10000 + 9999]), 1);
        // Exactly the four marked blocks are non-zero, so nothing has spilled into neighbours.
        QCOMPARE(int(std::count(cells.begin(), cells.end(), quint8(0))), 10000 * 50 - 4);
        c->exitSpotFixMode();
        QVERIFY(c->spotFixMask().empty());
        c->removePaintable(&model);
    }

    void spotFixKeys_data()
    {
        // The names select the branch in spotFixKeys and have to match it letter for letter.
        QTest::addColumn<QString>("what");
        for (const char* n : {"w at 20", "s at 0", "W and S", "zero resets", "zero at 0 silent", "ctrl zero",
                              "f and i without selection", "f and i with selection", "plus minus capture",
                              "delete", "undo redo", "esc clears selection"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void spotFixKeys()
    {
        QFETCH(QString, what);
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        // The keys below have their SpotFix meaning only in this mode; it is entered before the
        // spies exist, so entering adds nothing to their counts.
        c->spotFixButton()->setChecked(true);
        QSignalSpy changed(c, &GLCanvas::RegionToleranceChanged);
        QSignalSpy flatten(c, &GLCanvas::ToggleSpotFixFlatten);
        QSignalSpy loop(c, &GLCanvas::ToggleSpotFixInsideLoop);
        QSignalSpy capture(c, &GLCanvas::CaptureSpotFix);
        QSignalSpy remove(c, &GLCanvas::DeleteSpotFix);
        QSignalSpy undo(c, &GLCanvas::SpotFixUndo);
        QSignalSpy redo(c, &GLCanvas::SpotFixRedo);
        QSignalSpy deselect(c, &GLCanvas::DeselectSpotFix);
        // The char overload sends the letter as the event's text, so 'w' and 'W' differ although
        // they share a key code and no Shift is passed.
        auto press = [&](char ch, Qt::KeyboardModifiers m = {}) { QTest::keyClick(c, ch, m); };
        if (what == "w at 20") {
            for (int i = 0; i < 20; ++i)
                press('w');
            QCOMPARE(changed.count(), 20);
            QCOMPARE(c->toleranceAbove(), 20);
            QCOMPARE(changed.last().at(1).toInt(), 20);
            // The 21st press meets the upper limit of 20 and must be silent: a signal means a real
            // change, not a key press.
            press('w');
            QCOMPARE(changed.count(), 20);
            QCOMPARE(c->overlay()->statusTexts().value("Tolerance"), QStringLiteral("↓0 ↑20"));
        } else if (what == "s at 0") {
            press('s');
            press('S');
            QCOMPARE(changed.count(), 0);
        } else if (what == "W and S") {
            press('W');
            press('W');
            press('S');
            QCOMPARE(changed.count(), 3);
            // W raises the lower tolerance and S lowers it, 0 to 1 to 2 to 1. The signal carries
            // the lower value first and the upper one second.
            QCOMPARE(c->toleranceBelow(), 1);
            QCOMPARE(changed.last().at(0).toInt(), 1);
            QCOMPARE(changed.last().at(1).toInt(), 0);
        } else if (what == "zero resets") {
            press('w');
            press('W');
            press('0');
            // One signal for each of the two raises and a single one for the reset, although it
            // changes both values.
            QCOMPARE(changed.count(), 3);
            QCOMPARE(changed.last().at(0).toInt(), 0);
            QCOMPARE(changed.last().at(1).toInt(), 0);
            // With both tolerances at 0 the status entry is gone rather than shown as zeros.
            QCOMPARE(c->overlay()->statusTexts().value("Tolerance"), QString());
        } else if (what == "zero at 0 silent") {
            press('0');
            QCOMPARE(changed.count(), 0);
        } else if (what == "ctrl zero") {
            press('w');
            press('0', Qt::ControlModifier);
            QCOMPARE(changed.count(), 1);
            QCOMPARE(c->toleranceAbove(), 1);
        } else if (what == "f and i without selection") {
            press('f');
            press('i');
            // Both keys act on the selected SpotFix, so without a selection they must send
            // nothing.
            QCOMPARE(flatten.count() + loop.count(), 0);
        } else if (what == "f and i with selection") {
            c->setSelectedSpotFix(7);
            press('f');
            press('i');
            // With Alt held the key must be ignored, so the flatten count stays at 1.
            press('f', Qt::AltModifier);
            QCOMPARE(flatten.count(), 1);
            QCOMPARE(flatten.at(0).at(0).toInt(), 7);
            QCOMPARE(loop.count(), 1);
        } else if (what == "plus minus capture") {
            QTest::keyClick(c, Qt::Key_Plus);
            // A capture key makes the tint faint at once; it comes back to full strength by
            // itself, which the QTRY check at the end of this case waits for.
            QCOMPARE(c->spotFixTintOpacity(), 0.15f);
            QTest::keyClick(c, Qt::Key_Equal);
            QTest::keyClick(c, Qt::Key_Minus);
            QCOMPARE(capture.count(), 3);
            // Entry 1 belongs to the "=" key, which counts as plus, so that plus also works
            // without Shift on layouts that share the key.
            QCOMPARE(capture.at(1).at(0).toInt(), 1);
            QCOMPARE(capture.at(2).at(0).toInt(), -1);
            QTRY_COMPARE(c->spotFixTintOpacity(), 1.0f);
        } else if (what == "delete") {
            QTest::keyClick(c, Qt::Key_Delete);
            QTest::keyClick(c, Qt::Key_Backspace);
            QCOMPARE(remove.count(), 2);
        } else if (what == "undo redo") {
            QTest::keyClick(c, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(c, Qt::Key_Y, Qt::ControlModifier);
            QCOMPARE(undo.count(), 1);
            QCOMPARE(redo.count(), 1);
        } else if (what == "esc clears selection") {
            c->refreshSpotFixList({fixWith(3, 1, 0), fixWith(4, -2, 1)});
            c->setSelectedSpotFix(4);
            // Rows follow the order of the list passed in, so id 4 sits in row 1.
            QCOMPARE(c->spotFixList()->currentRow(), 1);
            QTest::keyClick(c, Qt::Key_Escape);
            QCOMPARE(c->selectedSpotFixId(), -1);
            QCOMPARE(deselect.count(), 1);
        }
    }

    void spotFixListAndMode()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        QSignalSpy select(c, &GLCanvas::SelectSpotFix);
        QSignalSpy deselect(c, &GLCanvas::DeselectSpotFix);
        QSignalSpy mode(c, &GLCanvas::SpotFixModeChanged);
        QSignalSpy delta(c, &GLCanvas::AdjustSpotFixDelta);
        QSignalSpy flatMode(c, &GLCanvas::SetSpotFixFlattenMode);
        // The button's colour tells three states apart: off with an empty list here, on, and off
        // while the list still has rows.
        QVERIFY(c->spotFixButton()->styleSheet().contains("rgba(40,50,60,180)"));

        c->spotFixButton()->setChecked(true);
        QCOMPARE(mode.count(), 1);
        QVERIFY(c->spotFixListPanel()->isVisible());
        QVERIFY(c->spotFixButton()->styleSheet().contains("rgba(0,140,200,200)"));

        // The id is selected before the list holds it; the refresh then has to find its row by id.
        c->setSelectedSpotFix(5);
        c->refreshSpotFixList({fixWith(2, 3, 0), fixWith(5, -1, 2, false), fixWith(6, 0, 3)});
        QCOMPARE(select.count(), 0); // a refresh selects without announcing it
        QCOMPARE(c->spotFixList()->count(), 3);
        QCOMPARE(c->spotFixList()->currentRow(), 1);
        auto labelOf = [&](int row) {
            return c->spotFixList()->itemWidget(c->spotFixList()->item(row))->findChild<QLabel*>()->text();
        };
        QCOMPARE(labelOf(0), QStringLiteral("#2 D:+3"));
        // A label is the id, the signed delta, a code for the flatten mode (none for 0, F for 1,
        // CT for 2, CB for 3) and "[off]" for a disabled fix.
        QCOMPARE(labelOf(1), QStringLiteral("#5 D:-1 CT [off]"));
        QCOMPARE(labelOf(2), QStringLiteral("#6 D:+0 CB"));

        c->spotFixList()->setCurrentRow(2);
        QCOMPARE(select.count(), 1);
        QCOMPARE(select.at(0).at(0).toInt(), 6);
        // The buttons are addressed by position among the row's children, so the indices below
        // depend on the order in which the row creates them.
        const auto buttons = c->spotFixList()->itemWidget(c->spotFixList()->item(0))->findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 6);
        buttons[1]->click(); // "-"
        QCOMPARE(delta.at(0).at(1).toInt(), -1);
        // The signal names the SpotFix by its id 2, not by row 0, and the row need not be selected
        // for its buttons to work.
        QCOMPARE(delta.at(0).at(0).toInt(), 2);
        buttons[3]->click(); // "Flat"
        QCOMPARE(flatMode.at(0).at(1).value<FlattenMode>(), FlattenFlat);

        c->spotFixButton()->setChecked(false);
        QCOMPARE(mode.count(), 2);
        QCOMPARE(mode.last().at(0).toBool(), false);
        QVERIFY(deselect.count() >= 1);
        QCOMPARE(c->selectedSpotFixId(), -1);
        QVERIFY(c->spotFixButton()->styleSheet().contains("rgba(60,50,30,200)")); // list has rows

        c->spotFixButton()->setChecked(true);
        // Emptied so that the counts below belong to exitSpotFixMode alone.
        deselect.clear();
        mode.clear();
        c->exitSpotFixMode();
        QCOMPARE(deselect.count(), 1);
        QCOMPARE(mode.count(), 1);
        QCOMPARE(mode.at(0).at(0).toBool(), false);
        // Unlike unchecking the button, this way out also empties the list, which is why the
        // button returns to its first colour.
        QCOMPARE(c->spotFixList()->count(), 0);
        QVERIFY(c->spotFixButton()->styleSheet().contains("rgba(40,50,60,180)"));
    }

    // Thousands of SpotFixes: every one is in the list, a row gets its
    // controls when it comes into view, and the controls of a row reached
    // by scrolling or by selection act on that row's SpotFix.
    void spotFixListOfThousands()
    {
        CanvasHarness h;
        GLCanvas* c = h.canvas.get();
        QSignalSpy delta(c, &GLCanvas::AdjustSpotFixDelta);
        QSignalSpy select(c, &GLCanvas::SelectSpotFix);
        c->spotFixButton()->setChecked(true);
        QListWidget* list = c->spotFixList();
        std::vector<SpotFix> fixes;
        // Values follow from the id so that a label can be checked by hand: id 5000 has delta 5000
        // % 7 - 3 = -1, flatten mode 0 and is off as a multiple of 50; id 2601 has delta +1, mode
        // 1 and is on.
        for (int id = 1; id <= 5000; ++id)
            fixes.push_back(fixWith(id, id % 7 - 3, id % 4, id % 50 != 0));
        c->refreshSpotFixList(fixes);
        QCOMPARE(list->count(), 5000);
        // Counts the rows that have controls so far. Item widgets are the costly part of the list,
        // so this number must stay small while the item count is 5000.
        const auto made = [list] {
            int n = 0;
            for (int i = 0; i < list->count(); ++i)
                n += list->itemWidget(list->item(i)) ? 1 : 0;
            return n;
        };
        const auto labelOf = [list](int row) {
            QWidget* widget = list->itemWidget(list->item(row));
            // A row without controls yields an empty text, so a comparison fails with a message
            // instead of reading through a null pointer.
            return widget ? widget->findChild<QLabel*>()->text() : QString();
        };
        QCOMPARE(labelOf(0), QStringLiteral("#1 D:-2 F"));
        // The bound is loose, since the number of rows in view depends on font and style; it only
        // has to rule out controls for the whole list.
        QVERIFY2(made() < 200, qPrintable(QString::number(made())));

        list->scrollToBottom();
        QCOMPARE(labelOf(4999), QStringLiteral("#5000 D:-1 [off]"));
        // The item itself carries the id, so a row is identified even before it has controls.
        QCOMPARE(list->item(4999)->data(Qt::UserRole).toInt(), 5000);
        list->itemWidget(list->item(4999))->findChildren<QPushButton*>().at(0)->click(); // "+"
        QCOMPARE(delta.count(), 1);
        QCOMPARE(delta.at(0).at(0).toInt(), 5000);
        QCOMPARE(delta.at(0).at(1).toInt(), 1);

        // Selecting a SpotFix in the middle shows its row with its controls.
        c->setSelectedSpotFix(2500);
        // Ids start at 1 and rows at 0, so id 2500 is in row 2499.
        QCOMPARE(list->currentRow(), 2499);
        QCOMPARE(labelOf(2499), QStringLiteral("#2500 D:-2 [off]"));
        list->setCurrentRow(2600);
        // Changing the row in the list itself announces the selection, and with the id, 2601,
        // rather than the row number.
        QCOMPARE(select.last().at(0).toInt(), 2601);
        QCOMPARE(labelOf(2600), QStringLiteral("#2601 D:+1 F"));
        // The count includes the rows made at the top, the bottom and the middle, so jumping about
        // must not fill in the rows between.
        QVERIFY2(made() < 400, qPrintable(QString::number(made())));

        // A refresh keeps the selection's row current.
        c->refreshSpotFixList(fixes);
        QCOMPARE(list->currentRow(), 2600);
        QCOMPARE(labelOf(0), QStringLiteral("#1 D:-2 F"));
    }

    void hotkeysHelpSetting()
    {
        // The same store the canvas uses. The key is removed before and after the test, so neither
        // an earlier run nor this one influences other tests.
        QSettings settings(AppIdentity::OrganizationName, AppIdentity::ApplicationName);
        settings.remove("SpotFixHelpSuppressed");
        {
            CanvasHarness h;
            GLCanvas* c = h.canvas.get();
            c->spotFixButton()->setChecked(true);
            QVERIFY(c->spotFixHotkeysPanel()->isVisible());
            c->spotFixHotkeysPanel()->findChild<QCheckBox*>()->setChecked(true);
            // The panel is closed through its button, found by its text, because the test expects
            // the ticked box to be stored after this step.
            for (QPushButton* b : c->spotFixHotkeysPanel()->findChildren<QPushButton*>())
                if (b->text() == "Close")
                    b->click();
            QVERIFY(!c->spotFixHotkeysPanel()->isVisible());
        }
        settings.sync();
        QCOMPARE(settings.value("SpotFixHelpSuppressed").toBool(), true);
        // A second canvas, built after the first is gone, shows that the choice comes from the
        // settings and not from leftover state.
        CanvasHarness h;
        QVERIFY(h.canvas->spotFixHelpSuppressed());
        h.canvas->spotFixButton()->setChecked(true);
        QVERIFY(!h.canvas->spotFixHotkeysPanel()->isVisible());
        settings.remove("SpotFixHelpSuppressed");
    }

    // ---- Text overlay

    void overlayFontAndPlacement()
    {
        OverlayWidget overlay;
        overlay.resize(600, 200);
        overlay.setText("Triangles", "1200");
        // grab() paints synchronously; font size, texts and origins read afterwards are those of
        // this paint, so each change below needs its own grab.
        overlay.grab();
        QCOMPARE(overlay.fontSize(), 16);
        const QPoint one = overlay.lastRightOrigin();
        overlay.setText("Mesh Height", "");
        overlay.grab();
        // Entries are ordered by key, not by time of arrival, and each starts with four spaces. An
        // empty value keeps its entry here, unlike in the status text on the left.
        QCOMPARE(overlay.lastRightText(), QStringLiteral("    Mesh Height:     Triangles: 1200"));
        const QFontMetrics m(QFont("Arial", overlay.fontSize()));
        const int width = m.size(Qt::TextSingleLine, overlay.lastRightText()).width();
        // The text is right-aligned with a margin of 20 pixels, so its start depends on the width
        // measured at the font size in use.
        QCOMPARE(overlay.lastRightOrigin().x(), 600 - 20 - width);
        QVERIFY(overlay.lastRightOrigin().x() < one.x());

        overlay.resize(120, 200);
        overlay.grab();
        QVERIFY(overlay.fontSize() < 16);
        QVERIFY(overlay.fontSize() >= OverlayWidget::kSmallestFontPt);
        overlay.resize(20, 200); // cannot fit at any size: stops at the floor
        overlay.grab();
        QCOMPARE(overlay.fontSize(), OverlayWidget::kSmallestFontPt);
        overlay.resize(2000, 200);
        overlay.grab();
        // The size is worked out anew for each width, so a narrow spell must not leave the font
        // small.
        QCOMPARE(overlay.fontSize(), 16);

        overlay.setStatusText("Tolerance", "↓1 ↑2");
        overlay.grab();
        // Entries on the left end in two spaces; an empty value removes the entry altogether, as
        // the next check shows.
        QCOMPARE(overlay.lastLeftText(), QStringLiteral("Tolerance: ↓1 ↑2  "));
        overlay.setStatusText("Tolerance", "");
        overlay.grab();
        QCOMPARE(overlay.lastLeftText(), QString());
        // The overlay lies over the canvas, so mouse events have to pass through it to the view
        // below.
        QVERIFY(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    // Work put off until the view's next frame: only the latest call runs,
    // after a frame drawn since the request; a hidden view runs it at once; a view held for a load
    // keeps it; a shown view that draws nothing runs it after the interval.
    void workAfterNextFrame()
    {
        CanvasHarness h;
        QVERIFY(h.ready);
        GLCanvas* c = h.canvas.get();
        constexpr int Fallback = 100;
        AfterNextFrame after(c, nullptr, Fallback);
        QStringList ran;
        const auto turnLoop = [](int ms) {
            bool turned = false;
            QTimer::singleShot(ms, [&turned] { turned = true; });
            QTRY_VERIFY(turned);
        };
        // Frames left over from showing the window would otherwise run the first request early and
        // spoil the frame count.
        turnLoop(20); // the frames of showing it are drawn

        after.request([&ran] { ran << QStringLiteral("first"); });
        after.request([&ran] { ran << QStringLiteral("second"); });
        QVERIFY(ran.isEmpty());
        QVERIFY(after.isWaiting());
        // Created after the requests but before update(), so it counts just the frame that sets
        // the work off.
        QSignalSpy frames(c, &GLCanvas::redrawn);
        c->update();
        QTRY_COMPARE(ran, QStringList{QStringLiteral("second")});
        QCOMPARE(frames.count(), 1);
        QVERIFY(!after.isWaiting());

        // Held as a load holds it: no frame and no fallback until released.
        c->setUpdatesEnabled(false);
        after.request([&ran] { ran << QStringLiteral("held"); });
        // Three times the fallback interval, so a fallback that ignored the hold would certainly
        // have run by now.
        turnLoop(3 * Fallback);
        QCOMPARE(ran.size(), 1);
        c->setUpdatesEnabled(true);
        QTRY_COMPARE(ran.size(), 2);
        QCOMPARE(ran.last(), QStringLiteral("held"));

        // Nothing drawn: the interval starts it.
        turnLoop(20);
        frames.clear();
        after.request([&ran] { ran << QStringLiteral("no frame"); });
        QVERIFY(after.isWaiting());
        QTRY_COMPARE(ran.size(), 3);
        // Without a single frame in between, only the interval can have started the work.
        QCOMPARE(frames.count(), 0);

        // A frame drawn just before the request, its notice not yet
        // delivered: that frame is not the next one.
        turnLoop(20);
        // Stands in for a frame finished just before the request; its notice to the waiting object
        // is still queued at this point.
        emit c->redrawn();
        after.request([&ran] { ran << QStringLiteral("after a later frame"); });
        // Delivers that stale notice now, after the request. It must not be taken for the next
        // frame, so the work keeps waiting.
        QCoreApplication::sendPostedEvents(&after, QEvent::MetaCall);
        QCOMPARE(ran.size(), 3);
        QVERIFY(after.isWaiting());
        c->update();
        QTRY_COMPARE(ran.size(), 4);
        QCOMPARE(ran.last(), QStringLiteral("after a later frame"));

        c->hide();
        after.request([&ran] { ran << QStringLiteral("hidden"); });
        // Checked without turning the loop: for a hidden view the work runs inside request()
        // itself, since no frame can be expected.
        QCOMPARE(ran.last(), QStringLiteral("hidden"));
        QVERIFY(!after.isWaiting());
    }

    void overlayAnchorsFollowResize()
    {
        OverlayWidget overlay;
        overlay.resize(300, 200);
        overlay.show(); // a hidden widget gets its resize events only when shown
        QVERIFY(QTest::qWaitForWindowExposed(&overlay, 30000));
        auto* tool = new QWidget();
        tool->resize(40, 20);
        overlay.anchorWidget(tool, QPoint(10, 5));
        // The x offset is the gap to the right edge: 300 - 10 - 40 = 250. After the resize to 500
        // it gives 450, while y stays the distance from the top.
        QCOMPARE(tool->pos(), QPoint(250, 5));
        overlay.resize(500, 200);
        QCOMPARE(tool->pos(), QPoint(450, 5));
        // Taking the widget out hands back its offset, so a caller could anchor it again in the
        // same place.
        QCOMPARE(overlay.takeWidget(tool), QPoint(10, 5));
        overlay.resize(300, 200);
        // No longer anchored, it stays where it was although the overlay shrank.
        QCOMPARE(tool->pos(), QPoint(450, 5));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestGLCanvas)
#include "tst_glcanvas.moc"
