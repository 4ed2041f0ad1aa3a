/*
 * Paints relief meshes on a canvas, reads the pixels back and compares them with colours worked
 * out from the mesh's own grid and the project state. Most tests build a scene whose constructor
 * paints once and fits the view, change one input, grab the framebuffer again and check pixels
 * together with the upload and frame counters. Pixels show that the picture is right; counters
 * show that it was reached without needless uploads or renders. The project state is shared by
 * test and model, so a test sets a field or dirty mark there and the next grab picks it up. A grab
 * has to come first, because the grid exists only after a paint.
 */
#include "../support/PostedEvents.h"
#include "GLCanvasHarness.h"
#include "image/BrightnessCurves.h"
#include "render/StlIo.h"

#include <QSignalSpy>
#include <QPushButton>
#include <QWheelEvent>
#include <QTemporaryDir>

#include <cmath>
#include <functional>

namespace {
// 40 x 20 pixels: a dark, a mid and a light band, and a transparent block in
// the dark band large enough to hold whole 5 mm checkerboard squares.
QImage bandsPicture()
{
    // At 20 x 10 mm a pixel is 0.5 mm, so the transparent block of 24 x 12 pixels covers 12 x 6
    // mm. It reaches past the dark band into the mid one; only the lower 8 rows show all three
    // bands.
    QImage picture(40, 20, QImage::Format_ARGB32);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            // Columns 0 to 13 are dark, 14 to 26 mid and 27 to 39 light.
            QColor c = x < 14 ? QColor(20, 20, 20) : x < 27 ? QColor(128, 128, 128) : QColor(240, 240, 240);
            if (x < 24 && y < 12)
                c = QColor(0, 0, 0, 0);
            picture.setPixelColor(x, y, c);
        }
    return picture;
}

// The state keeps a bare pointer to the picture, so the caller's image has to stay at the same
// address for as long as the state is painted from. Later edits to that image are seen through the
// same pointer.
std::shared_ptr<ProjectState> pictureState(QImage& picture)
{
    auto ps = std::make_shared<ProjectState>();
    ps->StopRedrawTimer();
    ps->image = &picture;
    ps->width_in_mm = 20.0f;
    ps->height_in_mm = 10.0f;
    // 0.5 mm is also the size of one picture pixel here: 40 pixels over 20 mm.
    ps->min_detail = 0.5f;
    ps->borderless = true;
    // Both marks are set by hand, so the first paint builds the grid and reads the picture.
    ps->geometryDirty = true;
    ps->luminanceDirty = true;
    fillColourTable(*ps);
    return ps;
}

// Layers count from 1, and the base layer's top is layer 1. With a base of 0.2 and a layer height
// of 0.1, z = 0.4 gives floor(2.0 + 0.5) + 1 = 3. The added half absorbs float error that would
// otherwise drop a height just under a step to the layer below.
int layerOf(float z, const ProjectState& ps)
{
    return int(std::floor((z - ps.base_layer_height) / ps.layer_height + 0.5f)) + 1;
}

// Tallies of one framebuffer check. The three sample counts matter as much as `wrong`: points that
// are skipped leave `wrong` at 0, so a test that expects a clean picture also has to ask for a
// minimum of samples.
struct Samples
{
    int layered = 0;
    int checkerLight = 0;
    int checkerDark = 0;
    int wrong = 0;
    QString firstWrong;
};

// Every grid point whose neighbourhood (1.5 mm each way, beyond what a raised
// neighbour's wall can hide in perspective) lies on one layer, or is wholly
// unprinted inside one checkerboard square, is looked up on the framebuffer.
Samples checkPixels(const CanvasHarness& h, const MeshModelGL33& model, const ProjectState& ps, const QImage& frame)
{
    Samples s;
    // The grid is read after a paint, so it matches the frame only if nothing has changed the
    // model since that frame was grabbed.
    const MeshGrid& g = model.grid;
    const float pminX = float(model.boundsList[0].x), pminY = float(model.boundsList[0].y);
    auto xyz = [&](int r, int c) {
        // zPointer points at the third float of a vertex; x and y are the two floats before it.
        const float* z = g.zPointer(r, c);
        return QVector3D(z[-2], z[-1], z[0]);
    };
    // Squares are 5 mm wide, counted from the model's minimum corner, and every second row is
    // shifted by one. A point 7 mm across and 2 mm up gives X = 1, Y = 0 and the result 1, a light
    // square; at 7 and 6 mm it is (1 + 1) % 2 = 0, a dark one.
    auto squareOf = [&](QVector3D p) {
        const int X = int(std::fabs(p.x() - pminX) / 5.0f), Y = int(std::fabs(p.y() - pminY) / 5.0f);
        return (X + (Y % 2)) % 2;
    };
    // The 1.5 mm margin in grid steps: 3 at a detail of 0.5 mm, 6 at 0.25 mm. The loops start and
    // stop k steps inside the grid, so the neighbourhood lookups stay within it.
    const int k = int(std::ceil(1.5f / ps.min_detail));
    for (int r = k; r + k < g.gridRows; ++r)
        for (int c = k; c + k < g.gridColumns; ++c) {
            const QVector3D p = xyz(r, c);
            // An unprinted point has a height of exactly 0, so the float comparison is deliberate.
            const bool clear = p.z() == 0.0f;
            bool uniform = true;
            for (int dr = -k; dr <= k && uniform; ++dr)
                for (int dc = -k; dc <= k && uniform; ++dc) {
                    const QVector3D q = xyz(r + dr, c + dc);
                    // An unprinted neighbour is tested twice, at its own place and 0.5 mm further
                    // on in x and y, which keeps samples away from the edge of a square. A printed
                    // neighbour has only to share the layer, not the exact height.
                    uniform = clear ? (q.z() == 0.0f && squareOf(q) == squareOf(p) && squareOf(q + QVector3D(0.5f, 0.5f, 0)) == squareOf(p))
                                    : (q.z() != 0.0f && layerOf(q.z(), ps) == layerOf(p.z(), ps));
                }
            if (!uniform)
                continue;
            // The sample is taken 0.1 mm beside the grid point, at the point's own height. The
            // uniform neighbourhood makes the expected colour the same there.
            const QPoint px = h.pixelOf(p.x() + 0.1f, p.y() + 0.1f, p.z());
            // Points that the current view puts outside the frame are skipped, not counted as
            // wrong.
            if (!frame.rect().contains(px))
                continue;
            const QColor got = frame.pixelColor(px);
            QColor want;
            if (clear) {
                const bool light = squareOf(p) == 1;
                want = light ? QColor(255, 255, 255) : QColor(64, 64, 64);
                (light ? s.checkerLight : s.checkerDark)++;
            } else {
                want = layerColour(layerOf(p.z(), ps));
                s.layered++;
            }
            if (!closeColour(got, want)) {
                // The post-increment is 0 only for the first mismatch, so its text is kept while
                // later ones just add to the count.
                if (s.wrong++ == 0)
                    s.firstWrong = QStringLiteral("point (%1,%2) z %3: got %4 want %5")
                                       .arg(r).arg(c).arg(p.z()).arg(got.name(), want.name());
            }
        }
    return s;
}

// A tolerance of 1 lets a rounding difference in the background pass as background.
int nonBackgroundPixels(const QImage& frame, QColor background)
{
    int n = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            n += !closeColour(frame.pixelColor(x, y), background, 1);
    return n;
}

// Shows the model and fits the view to it; the model's extent exists only
// from its first paint on.
void addFitted(CanvasHarness& h, MeshModelGL33& model)
{
    // The order matters: the paint creates the extent that the fit reads. The fit moves the camera
    // after that paint, so a test has to grab again to see the fitted view.
    h.canvas->addPaintable(&model);
    h.canvas->grabFramebuffer();
    h.canvas->fitViewToModel(&model);
}

// The bands picture's model on a canvas, fitted; `adjust` changes the project
// before the model is made. The model leaves the canvas before it goes, on
// every way out of a test.
struct BandsScene
{
    // The adjustment runs in the initialiser list, before `model` is constructed from `ps`. A
    // lambda that captures a test's locals by reference is fine, since it is called only during
    // construction.
    explicit BandsScene(const std::function<void(ProjectState&)>& adjust = {})
        : ps(adjusted(pictureState(picture), adjust))
    {
        addFitted(h, model);
    }
    ~BandsScene() { h.canvas->removePaintable(&model); }
    // A copy would hold a state whose image pointer still leads to the first scene's picture.
    BandsScene(const BandsScene&) = delete;
    BandsScene& operator=(const BandsScene&) = delete;

    // Declaration order is load-bearing. `picture` comes before `ps`, which takes its address, and
    // `ps` before `model`, which is built from it; `h` comes first and so is destroyed last. The
    // tests unpack the scene with `auto& [h, picture, ps, model]`, which names the members in this
    // order, so adding, removing or moving one affects each of those lines.
    CanvasHarness h;
    QImage picture = bandsPicture();
    std::shared_ptr<ProjectState> ps;
    MeshModelGL33 model{ps, 4 * 100000};

private:
    static std::shared_ptr<ProjectState> adjusted(std::shared_ptr<ProjectState> state,
                                                  const std::function<void(ProjectState&)>& adjust)
    {
        // An empty std::function tests false; calling it would throw.
        if (adjust)
            adjust(*state);
        return state;
    }
};
} // namespace

// The preview mesh drawn with OpenGL 3.3 core: pixels read back from the canvas.
class TestMeshModelGL33 : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once ahead of the test functions, so the table is filled before any model
    // is made.
    void initTestCase() { fillBrightnessCurveTable(); }

    void regionsInLayerColoursAndCheckerboard()
    {
        CanvasHarness h;
        QVERIFY(h.ready);
        QVERIFY(h.canvas->programsReady());
        QImage picture = bandsPicture();
        auto ps = pictureState(picture);
        MeshModelGL33 model(ps, 4 * 100000);
        QSignalSpy texts(&model, &IMeshModel::OverlayText);
        h.canvas->addPaintable(&model);
        QImage frame = h.canvas->grabFramebuffer();
        h.canvas->fitViewToModel(&model); // the grid exists from the first paint on
        QVERIFY(model.triangleCount > 0);
        // One height pass for the first paint; fitting the view must not have caused another.
        QCOMPARE(model.uploads().updateHeightRuns, 1u);
        frame = h.canvas->grabFramebuffer();
        const Samples s = checkPixels(h, model, *ps, frame);
        QVERIFY2(s.wrong == 0, qPrintable(QStringLiteral("%1 wrong; %2").arg(s.wrong).arg(s.firstWrong)));
        // Without these minimums a frame with nothing to compare would pass the check above.
        QVERIFY2(s.layered > 50 && s.checkerLight > 5 && s.checkerDark > 5,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(s.layered).arg(s.checkerLight).arg(s.checkerDark)));
        // The overlay's triangle count is the top surface's alone.
        QVERIFY(!texts.isEmpty());
        // Argument 1 of the signal carries the count as text; three indices make one triangle.
        QCOMPARE(texts.last().at(1).toString(), QString::number(model.grid.indexCount() / 3));
        h.canvas->removePaintable(&model);
    }

    void highlightedLayerPulses()
    {
        // The constructor has painted and fitted already, so the grid can be read straight away.
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        const QImage plain = h.canvas->grabFramebuffer();
        // The layer of a point in the picture's lower half (grid rows run
        // from the picture's bottom row), clear of its transparent block.
        const MeshGrid& g = model.grid;
        const float* mid = g.zPointer(g.gridRows / 4, g.gridColumns / 2);
        const int layer = layerOf(mid[0], *ps);
        QVERIFY(mid[0] > 0.0f);
        // The inverse of layerOf: layer 3 with a base of 0.2 and a layer height of 0.1 gives 2 *
        // 0.1 + 0.2 = 0.4, the top of that layer.
        h.canvas->setHighlightHeight(float(layer - 1) * ps->layer_height + ps->base_layer_height);
        const QImage lit = h.canvas->grabFramebuffer();
        h.canvas->setHighlightHeight(0.0f);
        const QPoint at = h.pixelOf(mid[-2] + 0.1f, mid[-1] + 0.1f, mid[0]);
        QVERIFY(closeColour(plain.pixelColor(at), layerColour(layer)));
        // The wider tolerance of 6 asks for a difference well beyond rounding, so the pulse has to
        // be plainly there.
        QVERIFY2(!closeColour(lit.pixelColor(at), layerColour(layer), 6),
                 qPrintable(lit.pixelColor(at).name() + " " + layerColour(layer).name()));
        // Other layers keep their colours.
        const Samples s = checkPixels(h, model, *ps, lit);
        // The lit layer's points count as wrong because checkPixels expects the plain colours.
        // Some wrong but fewer than all the layered samples means that the pulse stayed on part of
        // the relief.
        QVERIFY(s.wrong > 0 && s.wrong < s.layered);
    }

    void unchangedPaintSendsNothing()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        // A copy, not a reference: the counters only grow, so the later checks need this snapshot
        // to compare with.
        const auto first = model.uploads();
        QVERIFY(first.vertexBytes > 0 && first.gridIndexBytes > 0);
        h.canvas->grabFramebuffer();
        h.canvas->grabFramebuffer();
        QCOMPARE(model.uploads().vertexBytes, first.vertexBytes);
        QCOMPARE(model.uploads().gridIndexBytes, first.gridIndexBytes);
        QCOMPARE(model.uploads().allocations, first.allocations);
        // A height change rewrites the used vertex range in place, no index list.
        ps->heightsDirty = true;
        ps->meshRefresh = true;
        h.canvas->grabFramebuffer();
        const auto after = model.uploads();
        QCOMPARE(after.allocations, first.allocations);
        QCOMPARE(after.gridIndexBytes, first.gridIndexBytes);
        // Each vertex takes 16 bytes, so 1000 used vertices add 16000. Counting used vertices
        // shows that spare room in the buffer is not sent.
        QCOMPARE(after.vertexBytes - first.vertexBytes, quint64(model.usedVertexCount()) * 16);
        QCOMPARE(after.updateHeightRuns, first.updateHeightRuns + 1);
        // A larger grid grows the vertex buffer once and sends the new lists.
        ps->min_detail = 0.25f;
        ps->geometryDirty = true;
        h.canvas->grabFramebuffer();
        QVERIFY(model.uploads().allocations > after.allocations);
        QVERIFY(model.uploads().gridIndexBytes > after.gridIndexBytes);
        const QImage frame = h.canvas->grabFramebuffer();
        const Samples s = checkPixels(h, model, *ps, frame);
        QVERIFY2(s.wrong == 0 && s.layered > 50, qPrintable(s.firstWrong));
    }

    // A border hides the palette only if it is switched on and has a width. The first row keeps a
    // width of 3 mm with borderless set, to show that the flag wins over the width.
    void paletteOnlyWithoutBorder_data()
    {
        QTest::addColumn<bool>("borderless");
        QTest::addColumn<float>("borderWidth");
        QTest::addColumn<bool>("paletteShows");
        QTest::newRow("borderless") << true << 3.0f << true;
        QTest::newRow("border width 0") << false << 0.0f << true;
        QTest::newRow("border 3 mm") << false << 3.0f << false;
    }
    void paletteOnlyWithoutBorder()
    {
        QFETCH(bool, borderless);
        QFETCH(float, borderWidth);
        QFETCH(bool, paletteShows);
        BandsScene scene([&](ProjectState& state) {
            state.borderless = borderless;
            state.border_width = borderWidth;
        });
        auto& [h, picture, ps, model] = scene;
        h.canvas->cameraZ *= 1.6; // room for the palette beside the model
        const QImage without = h.canvas->grabFramebuffer();
        ps->paletteAttached = true;
        const QImage with = h.canvas->grabFramebuffer();
        const int a = nonBackgroundPixels(without, h.canvas->background);
        // Where the palette shows, more than 50 further pixels must leave the background colour.
        // With a border, the two frames have to be identical, pixel for pixel.
        const int b = nonBackgroundPixels(with, h.canvas->background);
        if (paletteShows)
            QVERIFY2(b > a + 50, qPrintable(QStringLiteral("%1 -> %2").arg(a).arg(b)));
        else
            QCOMPARE(with, without);
    }

    void cullFaceFlagFlipsWinding()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        const QImage normal = h.canvas->grabFramebuffer();
        QCOMPARE(checkPixels(h, model, *ps, normal).wrong, 0);
        ps->SetCullFace(true);
        ps->StopRedrawTimer();
        const QImage flipped = h.canvas->grabFramebuffer();
        // The top faces away now: what shows of the relief is its underside.
        const Samples s = checkPixels(h, model, *ps, flipped);
        // More than half, not all: the flipped view may still match the expected colour at some
        // samples.
        QVERIFY(s.wrong > s.layered / 2);
        ps->SetCullFace(false);
        ps->StopRedrawTimer();
        // Setting the flag back has to restore the earlier frame exactly, so nothing of the
        // flipped state may linger.
        QCOMPARE(h.canvas->grabFramebuffer(), normal);
    }

    void colourTableChangeUploadsOnce()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        const quint64 uploads = model.uploads().colourUploads;
        QCOMPARE(uploads, 1u);
        // Gives every layer the same colour, so the check below needs no layer lookup, only
        // printed points.
        fillColourTable(*ps, true, QColor(200, 30, 90));
        const QImage frame = h.canvas->grabFramebuffer();
        QCOMPARE(model.uploads().colourUploads, uploads + 1);
        // The paint clears the mark; were it left set, the next paint would upload the table
        // again.
        QVERIFY(!ps->colorsChanged);
        h.canvas->grabFramebuffer();
        QCOMPARE(model.uploads().colourUploads, uploads + 1);
        // Every printed point now shows the one colour.
        const MeshGrid& g = model.grid;
        int printed = 0;
        // Every third point in each direction, starting 2 from the edge so that the neighbours
        // read below are inside the grid.
        for (int r = 2; r + 2 < g.gridRows; r += 3)
            for (int c = 2; c + 2 < g.gridColumns; c += 3) {
                const float* z = g.zPointer(r, c);
                bool flat = true;
                // Checks a cross of the point and its four direct neighbours. All must be printed,
                // which keeps the sample off walls next to unprinted areas.
                for (int d = -1; d <= 1; ++d)
                    flat = flat && *g.zPointer(r + d, c) != 0.0f && *g.zPointer(r, c + d) != 0.0f;
                if (!flat)
                    continue;
                const QPoint px = h.pixelOf(z[-2], z[-1], z[0]);
                QVERIFY(closeColour(frame.pixelColor(px), QColor(200, 30, 90)));
                ++printed;
            }
        QVERIFY(printed > 10);
    }

    void clearBuffersThenSamePixels()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        const QImage before = h.canvas->grabFramebuffer();
        // After this the model has no vertex buffer until the next paint makes it again, so that
        // paint has to restore everything from the kept data.
        model.ClearBuffers(nullptr, nullptr);
        QVERIFY(!model.vertexBuffer.isCreated());
        const QImage after = h.canvas->grabFramebuffer();
        QVERIFY(model.vertexBuffer.isCreated());
        QCOMPARE(after, before);
        // The heights came back with it: a later height change still has them.
        QVERIFY(!model.heightBuffer().empty());
        ps->heightsDirty = true;
        QCOMPARE(h.canvas->grabFramebuffer(), before);
        // A shader reload clears and rebuilds every drawable the same way.
        h.canvas->setModelType(0);
        QCOMPARE(h.canvas->grabFramebuffer(), before);
    }

    void stlModelSkipsHeightPassAndSendsItsTrianglesOnce()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("cube.stl");
        // A 10 x 10 x 5 mm box, two triangles a face.
        std::vector<float> v = {0, 0, 0, 0, 10, 0, 0, 0, 10, 10, 0, 0, 0, 10, 0, 0,
                                0, 0, 5, 0, 10, 0, 5, 0, 10, 10, 5, 0, 0, 10, 5, 0};
        // Twelve triangles as index triples, each wound counter-clockwise seen from outside the
        // box, so their normals point outwards.
        std::vector<quint32> faces = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                      1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
        QVERIFY(StlIo::writeBinaryStl(path, v.data(), 8, {&faces}, {}));
        CanvasHarness h;
        auto ps = std::make_shared<ProjectState>();
        ps->StopRedrawTimer();
        fillColourTable(*ps);
        MeshModelGL33 model(ps, path, 1.0f, 4 * 100000);
        QVERIFY2(model.isStlModel(), qPrintable(model.stlReadError));
        addFitted(h, model);
        const QImage frame = h.canvas->grabFramebuffer();
        // The shape comes from the file, not from picture brightness, so there are no heights to
        // compute.
        QCOMPARE(model.uploads().updateHeightRuns, 0u);
        QVERIFY(nonBackgroundPixels(frame, h.canvas->background) > 1000);
        // Drawn from its shell list: no second copy of its triangles goes to
        // the graphics memory as a main list.
        QCOMPARE(model.uploads().gridIndexBytes, 0u);
        h.canvas->removePaintable(&model);
    }

    void transparentPictureGivesZeroHeights()
    {
        CanvasHarness h;
        QImage picture(40, 20, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        auto ps = pictureState(picture);
        QSignalSpy depth(ps.get(), &ProjectState::ActualDepthChanged);
        MeshModelGL33 model(ps, 4 * 100000);
        QSignalSpy heightsDone(&model, &IMeshModel::MeshHeightsUpdated);
        // A receiver may read the model: the paint has released it by then.
        bool modelFree = false;
        QObject::connect(&model, &IMeshModel::MeshHeightsUpdated, &model, [&] {
            // tryLock and not lock: if the paint still held the mutex while emitting, lock would
            // hang the test, whereas this leaves modelFree false and fails it.
            modelFree = model.modelMutex().tryLock();
            if (modelFree)
                model.modelMutex().unlock();
        });
        addFitted(h, model);
        QCOMPARE(heightsDone.count(), 1);
        QVERIFY(modelFree);
        QCOMPARE(model.grid.maxZ, 0.0f);
        for (int r = 0; r < model.grid.gridRows; ++r)
            for (int c = 0; c < model.grid.gridColumns; ++c)
                QCOMPARE(model.grid.heightAt(r, c), 0.0f);
        QVERIFY(!depth.isEmpty());
        // The first report must already carry the value the state ends up with, and that depth is
        // above 0 even though no point of the grid is raised.
        QCOMPARE(depth.first().at(0).toFloat(), ps->actualDepth);
        QVERIFY(depth.first().at(0).toFloat() > 0.0f);
        h.canvas->removePaintable(&model);
    }

    // A paint whose inputs did not change shows the kept copy of the last
    // frame; the copy is what a fresh render draws.
    void unchangedSceneReusesKeptFrame()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        // Needed before the counters are read: the fit moved the camera after the scene's first
        // paint, so this grab draws the frame that is then kept.
        const QImage first = h.canvas->grabFramebuffer();
        const int rendered = h.canvas->renderedFrames();
        const int reused = h.canvas->reusedFrames();
        const auto uploads = model.uploads();
        QSignalSpy redrawn(h.canvas.get(), &GLCanvas::redrawn);
        const QImage again = h.canvas->grabFramebuffer();
        QCOMPARE(h.canvas->renderedFrames(), rendered);
        QCOMPARE(h.canvas->reusedFrames(), reused + 1);
        QCOMPARE(redrawn.count(), 1); // listeners still hear of every paint
        QCOMPARE(model.uploads().vertexBytes, uploads.vertexBytes);
        QCOMPARE(again, first);
        // Forces the next paint to render, which lets the kept copy be compared with a true
        // drawing.
        h.canvas->dropKeptFrame();
        QCOMPARE(h.canvas->grabFramebuffer(), first);
        QCOMPARE(h.canvas->renderedFrames(), rendered + 1);
    }

    // Every kind of change that reaches the frame draws it again, and what
    // shows is what a fresh render draws. `visible` rows also check that the
    // picture changed, so a skipped render cannot pass.
    void everyChangeDrawsAgain_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("visible");
        for (const char* name : {"yaw", "pitch", "pan", "zoom", "wheel", "lit", "glow", "lighting mode", "wireframe",
                                 "highlight", "animation tick", "colour space", "background", "colour table",
                                 "picture heights", "layer height", "light colour", "model replaced", "palette", "cull face",
                                 "border", "selection", "spot-fix mask", "shader reload", "resize"})
            QTest::newRow(name) << QString::fromLatin1(name)
                                << (QByteArray(name) != "shader reload" && QByteArray(name) != "selection");
    }
    void everyChangeDrawsAgain()
    {
        QFETCH(QString, change);
        QFETCH(bool, visible);
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        GLCanvas* c = h.canvas.get();
        // The first grab draws the fitted view and the second reuses it, so each row starts from a
        // kept frame that its change has to invalidate.
        c->grabFramebuffer();
        const QImage before = c->grabFramebuffer();
        QVERIFY(c->reusedFrames() > 0);
        const int rendered = c->renderedFrames();
        // Declared after the scene and in this order, so the second model goes before its state
        // and picture, and all three go before the canvas.
        QImage otherPicture;
        std::shared_ptr<ProjectState> otherState;
        std::unique_ptr<MeshModelGL33> other;
        const MeshGrid& g = model.grid;
        const float* mid = g.zPointer(g.gridRows / 4, g.gridColumns / 2); // below the transparent block
        if (change == "yaw") {
            c->yaw += 20.0;
        } else if (change == "pitch") {
            c->pitch -= 15.0;
        } else if (change == "pan") {
            c->cameraX += 2.0;
        } else if (change == "zoom") {
            c->cameraZ *= 1.3;
        } else if (change == "wheel") {
            QWheelEvent wheel(QPointF(200, 150), c->mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 240),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(c, &wheel);
        } else if (change == "lit") {
            c->lightingFlags = 1;
        } else if (change == "glow") {
            // Rows like this one set up a base view and paint it twice, so a kept frame exists
            // before the last step. As those paints already raise the render count, it is the
            // comparison with a fresh render below that shows whether the last step was drawn.
            c->lightingFlags = 1;
            c->grabFramebuffer();
            c->grabFramebuffer();
            c->lightingFlags = 3;
        } else if (change == "lighting mode") {
            for (int layer = 0; layer < 2000; ++layer)
                ps->colorBuffer[size_t(3) * 8000 + size_t(layer) * 4] = 1.0f - ps->colorBuffer[size_t(layer) * 4];
            ps->SetCurrentColors(ps->colorBuffer.data());
            ps->StopRedrawTimer();
            c->grabFramebuffer();
            c->grabFramebuffer();
            c->setLightingMode(3);
        } else if (change == "wireframe") {
            c->wireframe = true;
        } else if (change == "highlight") {
            c->setHighlightHeight(float(layerOf(mid[0], *ps) - 1) * ps->layer_height + ps->base_layer_height);
        } else if (change == "animation tick") {
            c->setHighlightHeight(float(layerOf(mid[0], *ps) - 1) * ps->layer_height + ps->base_layer_height);
            c->grabFramebuffer();
            const QImage pulsing = c->grabFramebuffer();
            // Ten timer steps move the pulse far enough to change the picture; ten more follow the
            // grab, so the shared check below again meets a pulse not yet painted.
            for (int i = 0; i < 10; ++i)
                c->updateTimer();
            QVERIFY(c->grabFramebuffer() != pulsing);
            for (int i = 0; i < 10; ++i)
                c->updateTimer();
        } else if (change == "colour space") {
            for (int layer = 0; layer < 2000; ++layer)
                ps->colorBuffer[size_t(2) * 8000 + size_t(layer) * 4] = 1.0f - ps->colorBuffer[size_t(layer) * 4];
            ps->SetCurrentColors(ps->colorBuffer.data());
            ps->StopRedrawTimer();
            c->grabFramebuffer();
            c->grabFramebuffer();
            const QImage sameSpace = c->grabFramebuffer();
            c->setColorSpace(2);
            QVERIFY(c->grabFramebuffer() != sameSpace);
            // Going to 1 and back leaves the switch to 2 pending for the shared check, since the
            // grab above has already drawn it once.
            c->setColorSpace(1);
            c->grabFramebuffer();
            c->setColorSpace(2);
        } else if (change == "background") {
            // The first paint after the change already clears with the new colour.
            c->background = QColor(200, 60, 60);
            QCOMPARE(c->grabFramebuffer().pixelColor(2, 2), QColor(200, 60, 60));
        } else if (change == "colour table") {
            fillColourTable(*ps, true, QColor(200, 30, 90));
        } else if (change == "picture heights") {
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 27; x < 40; ++x)
                    picture.setPixelColor(x, y, QColor(90, 90, 90));
            // The picture is edited behind the state's pointer, so only this mark tells the paint
            // to read it again.
            ps->luminanceDirty = true;
        } else if (change == "layer height") {
            ps->layer_height = 0.2f; // read by the draw alone: no stale mark
        } else if (change == "light colour") {
            c->lightingFlags = 2;
            c->grabFramebuffer();
            c->grabFramebuffer();
            ps->lightColor = {0.2f, 1.0f, 0.3f, 1.0f};
        } else if (change == "model replaced") {
            // Mirrored left to right, so the replacement cannot be mistaken for the first model.
            otherPicture = bandsPicture().mirrored(true, false);
            otherState = pictureState(otherPicture);
            other = std::make_unique<MeshModelGL33>(otherState, 4 * 100000);
            c->removePaintable(&model);
            c->addPaintable(other.get());
            c->grabFramebuffer();
            c->fitViewToModel(other.get());
        } else if (change == "palette") {
            c->cameraZ *= 1.6;
            c->grabFramebuffer();
            c->grabFramebuffer();
            ps->paletteAttached = true;
        } else if (change == "cull face") {
            ps->SetCullFace(true);
            ps->StopRedrawTimer();
        } else if (change == "border") {
            ps->borderless = false;
            ps->border_width = 3.0f;
            ps->geometryDirty = true;
        } else if (change == "selection") {
            // selectLayer is given the index from 0, one less than layerOf's number.
            QVERIFY(model.selectLayer(layerOf(mid[0], *ps) - 1) > 0);
        } else if (change == "spot-fix mask") {
            c->spotFixButton()->setChecked(true);
            c->grabFramebuffer();
            c->grabFramebuffer();
            // Two 4 x 4 masks, hence 16 entries each: the first fully set, the second empty.
            c->setSpotFixMasks(std::vector<bool>(16, true), std::vector<bool>(16, false), 4, 4);
        } else if (change == "shader reload") {
            c->setModelType(0);
        } else if (change == "resize") {
            c->resize(c->width() + 40, c->height() + 16);
        }
        const QImage changed = c->grabFramebuffer();
        QVERIFY2(c->renderedFrames() > rendered, "the change was not drawn");
        if (visible)
            QVERIFY(changed != before);
        c->dropKeptFrame();
        const QImage fresh = c->grabFramebuffer();
        if (change == "background")
            QCOMPARE(changed.pixelColor(2, 2), QColor(200, 60, 60));
        QCOMPARE(changed, fresh);
        // Once drawn, the same inputs show the kept frame again (with a
        // pulsing layer: the relief drawn before, pulsed for the time).
        const int reused = c->reusedFrames() + c->pulseOnlyFrames();
        const int renders = c->renderedFrames();
        QCOMPARE(c->grabFramebuffer(), fresh);
        QCOMPARE(c->reusedFrames() + c->pulseOnlyFrames(), reused + 1);
        QCOMPARE(c->renderedFrames(), renders);
        // The second model has to leave the canvas before it is destroyed at the end of the test,
        // and the first goes back because the scene's destructor removes it.
        if (other) {
            c->removePaintable(other.get());
            c->addPaintable(&model);
        }
        // Runs for every row, though only the spot-fix row enters that mode.
        c->exitSpotFixMode();
    }

    // While a layer pulses, animation steps apply the pulse to the relief
    // drawn before; the result is what drawing the relief with the pulse
    // gives (the spot-fix mode draws it that way, in one pass).
    void pulseStepsMatchOnePassDrawing_data()
    {
        QTest::addColumn<int>("lightingFlags");
        QTest::addColumn<bool>("wireframe");
        QTest::newRow("slicer view") << 0 << false;
        QTest::newRow("lit") << 2 << false;
        QTest::newRow("glow") << 3 << false;
        QTest::newRow("uv light") << 6 << false;
        QTest::newRow("wireframe") << 2 << true;
    }
    void pulseStepsMatchOnePassDrawing()
    {
        QFETCH(int, lightingFlags);
        QFETCH(bool, wireframe);
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        GLCanvas* c = h.canvas.get();
        c->lightingFlags = lightingFlags;
        c->wireframe = wireframe;
        const MeshGrid& g = model.grid;
        const float* mid = g.zPointer(g.gridRows / 4, g.gridColumns / 2); // below the transparent block
        c->setHighlightHeight(float(layerOf(mid[0], *ps) - 1) * ps->layer_height + ps->base_layer_height);
        // Draws the relief that the later pulse steps build on; the spy is made afterwards, so
        // this paint is not in its count.
        c->grabFramebuffer();
        QSignalSpy redrawn(c, &GLCanvas::redrawn);
        for (int step = 0; step < 4; ++step) {
            for (int i = 0; i < 7; ++i)
                c->updateTimer();
            const int renders = c->renderedFrames();
            const QImage pulsed = c->grabFramebuffer();
            // The pulse step must not raise the render count. From the second round on, this also
            // shows that the one-pass drawing before it left the stored relief usable.
            QCOMPARE(c->renderedFrames(), renders);
            c->spotFixButton()->setChecked(true); // no mask: nothing tinted
            const QImage onePass = c->grabFramebuffer();
            c->exitSpotFixMode();
            QCOMPARE(c->renderedFrames(), renders + 1);
            int differing = 0;
            for (int y = 0; y < pulsed.height(); ++y)
                for (int x = 0; x < pulsed.width(); ++x)
                    differing += !closeColour(pulsed.pixelColor(x, y), onePass.pixelColor(x, y), 1);
            QCOMPARE(differing, 0);
        }
        // Four steps with two grabs each.
        QCOMPARE(redrawn.count(), 8);
        c->setHighlightHeight(0.0f);
        c->lightingFlags = 0;
        c->wireframe = false;
    }

    // A resize draws the new framebuffer once; the window repaints that
    // follow it show the kept copy.
    void resizeDrawsOnce()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        GLCanvas* c = h.canvas.get();
        c->grabFramebuffer();
        // Lets pending timers and posted events run out first, so that paints left over from
        // building the scene are not counted as the resize's.
        QVERIFY(timersDueWithin(50));
        QVERIFY(postedEventsDelivered());
        for (const QSize size : {QSize(424, 312), QSize(400, 300)}) {
            const int rendered = c->renderedFrames();
            const int reused = c->reusedFrames();
            c->resize(size);
            // Waits for the paint that the resize itself sets off instead of grabbing, since a
            // grab would add a paint of its own and hide a missing one.
            QTRY_VERIFY_WITH_TIMEOUT(c->renderedFrames() > rendered, 30000);
            c->update();
            QTRY_VERIFY_WITH_TIMEOUT(c->reusedFrames() > reused, 30000);
            // A second drawing the resize or the repaint set off would be
            // through by now.
            QVERIFY(timersDueWithin(100));
            QVERIFY(postedEventsDelivered());
            QCOMPARE(c->renderedFrames(), rendered + 1);
            const QImage shown = c->grabFramebuffer();
            // The framebuffer is in device pixels: 424 x 312 at a ratio of 2 is 848 x 624.
            QCOMPARE(shown.size(), size * c->devicePixelRatio());
            c->dropKeptFrame();
            QCOMPARE(c->grabFramebuffer(), shown);
        }
    }

    void paintWithoutLinkedProgramDrawsNothing()
    {
        BandsScene scene;
        auto& [h, picture, ps, model] = scene;
        h.canvas->cleanup(); // programs gone until the next initialisation
        QVERIFY(!h.canvas->programsReady());
        // Taken after the cleanup, so the comparison covers only the paint that follows.
        const auto uploads = model.uploads();
        h.canvas->grabFramebuffer(); // must not crash nor touch the model
        QCOMPARE(model.uploads().vertexBytes, uploads.vertexBytes);
    }
};

// The Q_OBJECT class lives in this .cpp, so the moc output has to be included below, after the
// class is defined.
QTEST_MAIN(TestMeshModelGL33)
#include "tst_meshmodelgl33.moc"
