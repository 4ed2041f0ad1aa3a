#include "../../support/PostedEvents.h"
#include "../../support/WhenModal.h"
#include "VectoramaFixtures.h"

#include <vectorama_tool/SVGCanvasView.h>
#include <vectorama_tool/ToolPool.h>
#include <vectorama/TextureMapping.h>

#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using VectoramaFixtures::nestedSquares;
using VectoramaFixtures::parse;
using VectoramaFixtures::quarters;
using VectoramaFixtures::writePicture;

namespace {

// A view of a drawing at zoom 1 with a 100 x 60 picture on "outer":
// centre (100, 100), corners (50, 70) ... (150, 130), top edge (100, 70),
// rotation knob (100, 40).
struct Canvas {
    TextureMappingManager textures;
    SVGCanvasView view;
    std::shared_ptr<SVGDocument> document;

    explicit Canvas(std::shared_ptr<SVGDocument> drawing = nestedSquares())
        : document(std::move(drawing))
    {
        view.resize(420, 420);
        view.setTextureManager(&textures);
        view.setDocument(document);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.actualSize();
        view.centerOn(100, 100);
        drawn();
    }

    // Once the picture asked for is drawn.
    void drawn() { QTRY_VERIFY_WITH_TIMEOUT(!view.isDrawing(), 60000); }

    void texture(const QString &loop, QImage image = quarters(100, 60))
    {
        textures.applyTextureToLoops({loop}, QStringLiteral("/pictures/quarters.png"), image);
        view.refresh();
        drawn();
    }

    QPoint at(QPointF scenePoint) const { return view.mapFromScene(scenePoint); }

    void mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local = view.mapFromScene(scenePoint);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton
                                      : type == QEvent::MouseMove && button == Qt::NoButton ? Qt::NoButton
                                                                                           : Qt::MouseButtons(button);
        QMouseEvent event(type, local, view.viewport()->mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : button, held, modifiers);
        QApplication::sendEvent(view.viewport(), &event);
    }

    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier, int steps = 4)
    {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, from + (to - from) * (double(i) / steps), Qt::LeftButton, modifiers);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
    }

    const TextureMapping &mapping(const QString &loop) { return *textures.getMapping(loop); }
};

QMimeData *urls(const QStringList &paths)
{
    auto *data = new QMimeData;
    QList<QUrl> list;
    for (const QString &path : paths)
        list.append(QUrl::fromLocalFile(path));
    data->setUrls(list);
    return data;
}

// Picks the entry whose text starts with `text` in the next popup menu, or
// closes it and records its entries.
void answerPopup(QStringList *seen, const QString &choose)
{
    whenPopup<QMenu>([seen, choose](QMenu *menu) {
        QAction *pick = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                continue;
            seen->append(action->text());
            if (!choose.isEmpty() && action->text().startsWith(choose))
                pick = action;
        }
        if (pick)
            menu->setActiveAction(pick), QTest::keyClick(menu, Qt::Key_Return);
        else
            menu->close();
    });
}

} // namespace

class TestSvgCanvasView : public QObject {
    Q_OBJECT
private slots:
    void clicksSelectTheSmallestLoopAndCtrlToggles();
    void rightClickMenus();
    void handlesAreFoundWithinEighteenScreenPixels_data();
    void handlesAreFoundWithinEighteenScreenPixels();
    void moveAndRotateDrags();
    void cornerDragFromTheCentreChangesNothing();
    void edgeDrags_data();
    void edgeDrags();
    void wheelZoomsAndComesBack();
    void deleteRemovesOnlyTexturedSelections();
    void drops();
    void viewBoxOriginPutsOutlinesOnTheDrawing();
    void hugeDrawingStillHasAPreview();
    void selectedTextureIsFramed();
    void drawingLeavesTheViewFreeAndANewerDocumentWins();
    void heldDrawingWaitsForRelease();
};

void TestSvgCanvasView::clicksSelectTheSmallestLoopAndCtrlToggles()
{
    Canvas c;
    QSignalSpy spy(&c.view, &SVGCanvasView::selectionChanged);

    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.at({75, 75}));
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"middle"});
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.at({75, 75}));
    QCOMPARE(spy.size(), 2); // the same loop again still reports
    QCOMPARE(spy.last().first().toStringList(), QStringList{"middle"});

    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, Qt::ControlModifier, c.at({100, 100}));
    QCOMPARE(c.view.selectedLoopIds(), (QStringList{"middle", "inner"}));
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, Qt::ControlModifier, c.at({75, 75}));
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"inner"});

    const int before = spy.size();
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, Qt::ControlModifier, c.at({5, 5}));
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"inner"});
    QCOMPARE(spy.size(), before);

    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.at({5, 5}));
    QVERIFY(c.view.selectedLoopIds().isEmpty());
    QCOMPARE(spy.last().first().toStringList(), QStringList{});
}

void TestSvgCanvasView::rightClickMenus()
{
    Canvas c;
    QStringList seen;
    // One loop under the pointer and nothing textured: no menu at all.
    bool noMenuExpected = true;
    whenPopup<QMenu>(
        [&seen](QMenu *menu) {
            seen.append(QStringLiteral("unexpected menu"));
            menu->close();
        },
        [&noMenuExpected](QMenu *) { return noMenuExpected; });
    QTest::mouseClick(c.view.viewport(), Qt::RightButton, {}, c.at({30, 30}));
    // A menu the click opened, at once or through the queue, is up by now.
    QVERIFY(postedEventsDelivered());
    QVERIFY2(seen.isEmpty(), qPrintable(seen.join(',')));
    noMenuExpected = false;

    // Three loops: listed smallest first, and choosing one selects it.
    QSignalSpy spy(&c.view, &SVGCanvasView::selectionChanged);
    answerPopup(&seen, QStringLiteral("Select middle"));
    QTest::mouseClick(c.view.viewport(), Qt::RightButton, {}, c.at({100, 100}));
    QTRY_COMPARE(spy.size(), 1);
    QCOMPARE(seen, (QStringList{"Select inner (Rect)", "Select middle (Rect)", "Select outer (Rect)"}));
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"middle"});

    // With a textured loop selected "Remove Texture" comes first.
    c.texture("middle");
    seen.clear();
    QSignalSpy removal(&c.view, &SVGCanvasView::removeTextureRequested);
    answerPopup(&seen, QStringLiteral("Remove Texture"));
    QTest::mouseClick(c.view.viewport(), Qt::RightButton, {}, c.at({30, 30}));
    QTRY_COMPARE(removal.size(), 1);
    QCOMPARE(seen, QStringList{"Remove Texture"});
    QCOMPARE(removal.first().first().toStringList(), QStringList{"middle"});
}

void TestSvgCanvasView::handlesAreFoundWithinEighteenScreenPixels_data()
{
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("screenOffset");
    QTest::addColumn<QPointF>("anchor");
    QTest::addColumn<int>("handle");
    // Offsets in screen pixels from the anchor point (in zoom-1 scene units).
    QTest::newRow("corner at zoom 1") << 1.0 << QPointF(-12, -10) << QPointF(50, 70) << int(SVGCanvasView::TopLeft);
    QTest::newRow("corner at zoom 2") << 2.0 << QPointF(-12, -10) << QPointF(50, 70) << int(SVGCanvasView::TopLeft);
    QTest::newRow("beyond at zoom 2") << 2.0 << QPointF(-20, -10) << QPointF(50, 70) << int(SVGCanvasView::None);
    QTest::newRow("right edge") << 1.0 << QPointF(10, 5) << QPointF(150, 100) << int(SVGCanvasView::Right);
    QTest::newRow("knob at zoom 1") << 1.0 << QPointF(0, 0) << QPointF(100, 40) << int(SVGCanvasView::Rotate);
    QTest::newRow("inside") << 1.0 << QPointF(0, 0) << QPointF(75, 110) << int(SVGCanvasView::Move);
}

void TestSvgCanvasView::handlesAreFoundWithinEighteenScreenPixels()
{
    QFETCH(double, zoom);
    QFETCH(QPointF, screenOffset);
    QFETCH(QPointF, anchor);
    QFETCH(int, handle);
    Canvas c;
    c.texture("outer");
    if (zoom == 2.0) {
        for (int i = 0; i < 5; ++i)
            c.view.zoomIn();
        c.view.zoomOut();
        c.view.zoomOut(); // 1.25^5 * 0.8^2
        QVERIFY(std::abs(c.view.zoomFactor() - 1.953125) < 1e-9);
    }
    const double z = c.view.zoomFactor();
    c.view.centerOn(anchor);
    // The knob sits 30 screen pixels beyond the top edge at any zoom.
    QPointF target = anchor;
    if (handle == SVGCanvasView::Rotate)
        target = QPointF(100, 70 - 30 / z);
    const QPointF scenePoint = target + screenOffset / z;
    QCOMPARE(int(c.view.handleAt(scenePoint, "outer")), handle);
    QCOMPARE(int(c.view.handleAt(scenePoint, "middle")), int(SVGCanvasView::None)); // not textured

    // Pressed with the loop selected, the handle wins over the loops under it.
    c.view.setSelectedLoopIds({"outer"});
    const TextureMapping before = c.mapping("outer");
    c.drag(scenePoint, scenePoint + QPointF(3, 2) / z);
    if (handle == SVGCanvasView::None) {
        QCOMPARE(c.mapping("outer").offsetX, before.offsetX);
    } else {
        const TextureMapping &after = c.mapping("outer");
        const bool changed = after.offsetX != before.offsetX || after.scaleX != before.scaleX
                             || after.rotation != before.rotation;
        QVERIFY(changed);
        QCOMPARE(c.view.selectedLoopIds(), QStringList{"outer"});
    }
}

void TestSvgCanvasView::moveAndRotateDrags()
{
    Canvas c;
    c.texture("outer");
    c.view.setSelectedLoopIds({"outer"});
    QSignalSpy done(&c.view, &SVGCanvasView::textureTransformChanged);

    c.drag({75, 110}, {85, 105});
    QCOMPARE(c.mapping("outer").offsetX, 10.0);
    QCOMPARE(c.mapping("outer").offsetY, -5.0);
    QCOMPARE(done.size(), 1);
    QCOMPARE(done.first().first().toString(), QStringLiteral("outer"));

    c.textures.getMapping("outer")->offsetX = 0;
    c.textures.getMapping("outer")->offsetY = 0;
    c.textures.getMapping("outer")->rotation = 15;
    c.view.refresh();
    // Round the centre twice, starting at the knob; each pass in small steps.
    const QPointF centre(100, 100);
    // The knob of a texture turned by 15 degrees.
    const double start = qDegreesToRadians(15.0 - 90.0);
    const QPointF knobAt = centre + QPointF(std::cos(start), std::sin(start)) * 60.0;
    QCOMPARE(int(c.view.handleAt(knobAt, "outer")), int(SVGCanvasView::Rotate));
    c.mouse(QEvent::MouseButtonPress, knobAt);
    for (int step = 1; step <= 72; ++step) {
        const double angle = start + step * (4 * M_PI / 72);
        c.mouse(QEvent::MouseMove, centre + QPointF(std::cos(angle), std::sin(angle)) * 60.0);
    }
    c.mouse(QEvent::MouseButtonRelease, knobAt);
    QVERIFY2(std::abs(c.mapping("outer").rotation - 735.0) < 0.5,
             qPrintable(QString::number(c.mapping("outer").rotation)));
}

void TestSvgCanvasView::cornerDragFromTheCentreChangesNothing()
{
    Canvas c;
    c.texture("outer");
    TextureMapping *m = c.textures.getMapping("outer");
    m->scaleX = m->scaleY = 0.01; // corners within a unit of the centre
    c.view.setSelectedLoopIds({"outer"});
    QVERIFY(c.view.handleAt({100, 100}, "outer") >= SVGCanvasView::TopLeft);
    QVERIFY(c.view.handleAt({100, 100}, "outer") <= SVGCanvasView::BottomRight);
    c.drag({100, 100}, {140, 130});
    QCOMPARE(c.mapping("outer").scaleX, 0.01);
    QCOMPARE(c.mapping("outer").scaleY, 0.01);

    // A corner drag onto the centre keeps a scale of at least 0.01.
    m->scaleX = m->scaleY = 1;
    c.view.refresh();
    c.drag({150, 130}, {100, 100});
    QCOMPARE(c.mapping("outer").scaleX, 0.01);
    QCOMPARE(c.mapping("outer").scaleY, 0.01);
    // A corner drag outward scales both axes by the distance ratio.
    m->scaleX = m->scaleY = 1;
    c.view.refresh();
    c.drag({150, 130}, {200, 160});
    QVERIFY(std::abs(c.mapping("outer").scaleX - 2.0) < 1e-9);
    QVERIFY(std::abs(c.mapping("outer").scaleY - 2.0) < 1e-9);
}

void TestSvgCanvasView::edgeDrags_data()
{
    QTest::addColumn<bool>("alt");
    QTest::addColumn<double>("startScaleX");
    QTest::addColumn<QPointF>("from");
    QTest::addColumn<QPointF>("to");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("fixedEdgeX"); // where the picture's own left edge lies; NaN: not checked
    QTest::newRow("alt, wider") << true << 1.0 << QPointF(150, 100) << QPointF(170, 100) << 1.2 << 50.0;
    QTest::newRow("alt, beyond the left edge") << true << 1.0 << QPointF(150, 100) << QPointF(10, 100) << 0.01 << 50.0;
    QTest::newRow("plain, wider") << false << 1.0 << QPointF(150, 100) << QPointF(175, 100) << 1.5 << 25.0;
    QTest::newRow("plain, across the centre") << false << 1.0 << QPointF(150, 100) << QPointF(60, 100) << 0.01 << qQNaN();
    // A mirrored picture: its own right edge lies on the left and stays
    // mirrored while it grows; its own left edge (at 150) stays put.
    QTest::newRow("alt, mirrored, wider") << true << -1.0 << QPointF(50, 100) << QPointF(30, 100) << -1.2 << 150.0;
    QTest::newRow("alt, mirrored, beyond") << true << -1.0 << QPointF(50, 100) << QPointF(190, 100) << -0.01 << 150.0;
}

void TestSvgCanvasView::edgeDrags()
{
    QFETCH(bool, alt);
    QFETCH(double, startScaleX);
    QFETCH(QPointF, from);
    QFETCH(QPointF, to);
    QFETCH(double, scaleX);
    QFETCH(double, fixedEdgeX);
    Canvas c;
    c.texture("outer");
    c.textures.getMapping("outer")->scaleX = startScaleX;
    c.view.refresh();
    c.view.setSelectedLoopIds({"outer"});
    c.drag(from, to, alt ? Qt::AltModifier : Qt::NoModifier);
    const TextureMapping &m = c.mapping("outer");
    QVERIFY2(std::abs(m.scaleX - scaleX) < 1e-9, qPrintable(QString::number(m.scaleX)));
    QVERIFY((m.scaleX > 0) == (startScaleX > 0)); // a mirror stays one, and none appears
    QCOMPARE(m.scaleY, 1.0);
    if (!std::isnan(fixedEdgeX)) {
        const double left = 100 + m.offsetX - 50 * m.scaleX;
        QVERIFY2(std::abs(left - fixedEdgeX) < 1e-9, qPrintable(QString::number(left)));
    }
}

void TestSvgCanvasView::wheelZoomsAndComesBack()
{
    Canvas c;
    const auto wheel = [&](int delta) {
        const QPointF local(100, 100);
        QWheelEvent event(local, c.view.viewport()->mapToGlobal(local), {}, QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.view.viewport(), &event);
    };
    wheel(120);
    QVERIFY(std::abs(c.view.zoomFactor() - 1.15) < 1e-12);
    QVERIFY(std::abs(c.view.transform().m11() - 1.15) < 1e-12);
    wheel(-120);
    QVERIFY(std::abs(c.view.zoomFactor() - 1.0) < 1e-12);
    c.view.zoomIn();
    c.view.zoomOut();
    QVERIFY(std::abs(c.view.zoomFactor() - 1.0) < 1e-12);

    // Zoom is bounded: a thousand steps in stop at the limit, and the
    // transform stays in step with the factor.
    for (int i = 0; i < 1000; ++i)
        wheel(120);
    QVERIFY(c.view.zoomFactor() <= SVGCanvasView::MaxZoom);
    QVERIFY(std::abs(c.view.transform().m11() / c.view.zoomFactor() - 1) < 1e-9);
}

void TestSvgCanvasView::deleteRemovesOnlyTexturedSelections()
{
    Canvas c;
    c.texture("inner");
    c.view.setSelectedLoopIds({"middle", "inner"});
    QSignalSpy spy(&c.view, &SVGCanvasView::removeTextureRequested);
    QTest::keyClick(c.view.viewport(), Qt::Key_Delete);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toStringList(), QStringList{"inner"});
    c.view.setSelectedLoopIds({"middle"});
    QTest::keyClick(c.view.viewport(), Qt::Key_Backspace);
    QCOMPARE(spy.size(), 1);
}

void TestSvgCanvasView::drops()
{
    Canvas c;
    QSignalSpy selection(&c.view, &SVGCanvasView::selectionChanged);
    QSignalSpy onLoop(&c.view, &SVGCanvasView::textureDroppedOnLoop);
    QSignalSpy file(&c.view, &SVGCanvasView::fileDropped);
    const auto drop = [&](const QStringList &paths, QPointF scenePoint) {
        std::unique_ptr<QMimeData> data(urls(paths));
        const QPointF local = c.at(scenePoint);
        QDragEnterEvent enter(local.toPoint(), Qt::CopyAction, data.get(), Qt::LeftButton, {});
        enter.setAccepted(false);
        QApplication::sendEvent(c.view.viewport(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropEvent(local, Qt::CopyAction, data.get(), Qt::LeftButton, {});
        dropEvent.setAccepted(false);
        QApplication::sendEvent(c.view.viewport(), &dropEvent);
        return dropEvent.isAccepted();
    };

    QVERIFY(drop({"/pictures/BARK.TIF"}, {75, 75}));
    QCOMPARE(selection.size(), 1);
    QCOMPARE(selection.first().first().toStringList(), QStringList{"middle"});
    QCOMPARE(onLoop.size(), 1);
    QCOMPARE(onLoop.first().at(0).toString(), QStringLiteral("middle"));
    QCOMPARE(onLoop.first().at(1).toString(), QStringLiteral("/pictures/BARK.TIF"));

    QVERIFY(drop({"/pictures/BARK.TIF"}, {5, 5}));
    QCOMPARE(file.size(), 1);
    QVERIFY(drop({"/drawings/other.svg"}, {75, 75}));
    QCOMPARE(file.size(), 2);
    QCOMPARE(file.last().first().toString(), QStringLiteral("/drawings/other.svg"));
    QCOMPARE(onLoop.size(), 1);

    QVERIFY(!drop({"/notes/readme.txt"}, {75, 75}));
    QCOMPARE(file.size(), 2);
}

void TestSvgCanvasView::viewBoxOriginPutsOutlinesOnTheDrawing()
{
    Canvas c(parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="50 50 100 100">
  <rect id="box" x="110" y="110" width="30" height="30" fill="#000000"/>
</svg>)svg"));
    c.view.centerOn(100, 100);
    // Find the drawn black pixels on screen, click one: the box is selected.
    const QImage shot = c.view.viewport()->grab().toImage();
    QPoint black(-1, -1);
    for (int y = 0; y < shot.height() && black.x() < 0; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (qGray(shot.pixel(x, y)) < 40) {
                black = QPoint(x + 4, y + 4); // a little inside the square
                break;
            }
        }
    }
    QVERIFY(black.x() >= 0);
    QVERIFY(qGray(shot.pixel(black)) < 40);
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, black);
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"box"});
    // And the outline's corner lies on the drawn square's corner.
    const QPoint corner = c.at({110, 110});
    QVERIFY2((corner - (black - QPoint(4, 4))).manhattanLength() <= 2,
             qPrintable(QString("%1,%2").arg(corner.x()).arg(corner.y())));
}

void TestSvgCanvasView::hugeDrawingStillHasAPreview()
{
    const QList<QSizeF> sizes{{1e9, 1e9}, {1e9, 1}, {1, 1e9}, {3, 2}, {1000, 1000}};
    for (const QSizeF &size : sizes) {
        const QSize preview = SVGCanvasView::previewSize(size);
        QVERIFY(preview.width() >= 1 && preview.height() >= 1);
        QVERIFY(qint64(preview.width()) * preview.height() <= SVGRenderer::MaxImagePixels);
    }
    QCOMPARE(SVGCanvasView::previewSize({1000, 1000}), QSize(2000, 2000));
    QCOMPARE(SVGCanvasView::previewSize({3, 2}), QSize(6, 4));

    Canvas c(parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="1000000000" height="500000000">
  <rect id="wide" x="0" y="0" width="1000000000" height="250000000" fill="#204080"/>
</svg>)svg"));
    QVERIFY(!c.view.previewImage().isNull());
    c.view.zoomToFit();
    QVERIFY(c.view.zoomFactor() > 0);
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.at({5e8, 1e8}));
    QCOMPARE(c.view.selectedLoopIds(), QStringList{"wide"});
}

void TestSvgCanvasView::selectedTextureIsFramed()
{
    Canvas c;
    c.texture("middle", quarters(100, 60));
    c.view.setSelectedLoopIds({"middle"});
    const QImage shot = c.view.viewport()->grab().toImage();
    if (!qEnvironmentVariableIsEmpty("VECTORAMA_SHOT"))
        shot.save(qEnvironmentVariable("VECTORAMA_SHOT"));
    // The orange frame passes through the top edge point, the knob is drawn,
    // and inside the loop the texture's red quarter is painted.
    const auto orange = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 60 && qGreen(p) < 140 && qBlue(p) < 80; };
    const QPoint knob = c.at({100, 40});
    QVERIFY(orange(shot.pixel(knob)));
    const QPoint redQuarter = c.at({80, 90});
    QCOMPARE(QColor(shot.pixel(redQuarter)).red() > 200 && qGreen(shot.pixel(redQuarter)) < 80, true);
    // Outside the loop the whole texture shows faintly: its blue quarter
    // tints the red square beneath.
    const QRgb faint = shot.pixel(c.at({66, 112}));
    QVERIFY2(qBlue(faint) > 40 && qBlue(faint) < 110 && qRed(faint) > 150,
             qPrintable(QColor(faint).name()));
}

// A long drawing is drawn off the view's thread: the view answers
// meanwhile, and a picture of a document it no longer shows is not taken.
void TestSvgCanvasView::drawingLeavesTheViewFreeAndANewerDocumentWins()
{
    Canvas c;
    const auto heavy = parse(VectoramaFixtures::longToDrawDrawing(1500));
    QSignalSpy changes(&c.view, &SVGCanvasView::drawingChanged);
    c.view.setDocument(heavy);
    QVERIFY(c.view.isDrawing());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().toBool(), true);
    // The loops are there at once: a click selects one while it draws.
    QTest::mouseClick(c.view.viewport(), Qt::LeftButton, {}, c.view.mapFromScene(QPointF(5, 5)));
    bool answered = false;
    QTimer::singleShot(0, &c.view, [&] { answered = c.view.isDrawing(); });
    QTRY_VERIFY(answered);

    const auto light = nestedSquares();
    c.view.setDocument(light);
    c.drawn();
    QCOMPARE(changes.last().first().toBool(), false);
    QCOMPARE(c.view.previewImage(), SVGCanvasView::renderPreview(*light, {}));
    // The heavy drawing's job ends soon after it was stopped.
    QTRY_COMPARE_WITH_TIMEOUT(ToolPool::instance()->activeThreadCount(), 0, 30000);
}

// While drawing is held (the document itself is about to change), nothing
// reads the document; on release the picture asked for meanwhile is drawn.
void TestSvgCanvasView::heldDrawingWaitsForRelease()
{
    Canvas c(parse(VectoramaFixtures::longToDrawDrawing(600)));
    c.texture("shape599", quarters(100, 60)); // drawn last, on top
    const QImage before = c.view.previewImage();
    c.textures.getMapping("shape599")->rotation = 90;
    c.view.refresh();
    QVERIFY(c.view.isDrawing());
    c.view.holdDrawing();
    QVERIFY(!c.view.isDrawing());
    // Held: the stopped job has ended, not only been told to. (Its pool
    // thread may still be winding down, no longer reading anything.)
    QVERIFY(!c.view.drawingsUnderWay());
    c.view.refresh();
    QVERIFY(!c.view.isDrawing());
    QCOMPARE(c.view.previewImage(), before); // the last picture stays up
    c.view.releaseDrawing();
    QVERIFY(c.view.isDrawing());
    c.drawn();
    QVERIFY(c.view.previewImage() != before);
    QCOMPARE(c.view.previewImage(), SVGCanvasView::renderPreview(*c.document, c.textures.allMappings()));
}

QTEST_MAIN(TestSvgCanvasView)
#include "tst_svgcanvasview.moc"
