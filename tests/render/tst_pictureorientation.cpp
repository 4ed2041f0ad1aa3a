// A photograph with a clear up and left (scikit-image's motorcycle_left.png)
// through the preview model: the optimised STL seen from above as a slicer
// shows the plate, and the 3D view's default view grabbed from the canvas,
// both compared with the picture as it is, flipped and flopped. Transparent
// pixels must leave their own corner of the relief empty. The first fit
// shows the whole model with background around it.

#include "GLCanvasHarness.h"
#include "image/BrightnessCurves.h"
#include "render/MeshModelGL33.h"
#include "../support/TopView.h"

#include <QTemporaryDir>

#include <cmath>

namespace {

constexpr float kWidthMm = 74.1f;

QString photograph()
{
    return qEnvironmentVariable("TINTARA_ORIENTATION_PHOTO", QStringLiteral(TINTARA_ORIENTATION_PHOTO));
}

// The program's defaults with the picture sized as a newly opened picture is.
std::shared_ptr<ProjectState> pictureState(QImage& picture, float widthMm, float detailMm)
{
    auto ps = std::make_shared<ProjectState>();
    ps->StopRedrawTimer();
    ps->image = &picture;
    ps->width_in_mm = widthMm;
    ps->height_in_mm = widthMm * float(picture.height()) / float(picture.width());
    ps->min_detail = detailMm;
    ps->geometryDirty = true;
    ps->luminanceDirty = true;
    return ps;
}

// Grey by height: black at the ground, white at the top layer.
void greyRamp(ProjectState& ps)
{
    const int n = std::max(1, int(std::floor((ps.max_depth - ps.base_layer_height) / ps.layer_height + 0.5f)) + 1);
    for (int row = 0; row < 5; ++row)
        for (int k = 0; k < 2000; ++k) {
            const float g = std::min(1.0f, float(k) / float(n));
            float* t = ps.colorBuffer.data() + size_t(row) * 8000 + size_t(k) * 4;
            t[0] = t[1] = t[2] = g;
            t[3] = 1.0f;
        }
    ps.SetCurrentColors(ps.colorBuffer.data());
    ps.StopRedrawTimer();
}

QImage withClearCorner(const QImage& picture)
{
    // The top-left quarter fully transparent.
    QImage clear = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < clear.height() / 2; ++y) {
        auto* line = reinterpret_cast<QRgb*>(clear.scanLine(y));
        for (int x = 0; x < clear.width() / 2; ++x)
            line[x] = qRgba(0, 0, 0, 0);
    }
    return clear;
}

// Mean surface height over the cells of one quarter of a view (top = far side).
double quarterMean(const TopView::HeightGrid& g, bool top, bool left)
{
    double sum = 0;
    int n = 0;
    for (int j = top ? 0 : g.ny / 2 + 1; j < (top ? g.ny / 2 - 1 : g.ny); ++j)
        for (int i = left ? 0 : g.nx / 2 + 1; i < (left ? g.nx / 2 - 1 : g.nx); ++i) {
            const double z = g.at(i, j);
            sum += std::isnan(z) ? 0.0 : z;
            ++n;
        }
    return n ? sum / n : 0.0;
}

// The canvas's default view of a model, shown and fitted as the program
// shows a newly opened picture.
struct Scene
{
    Scene(QImage& picture, QSize size, float widthMm, float detailMm, bool borderless = false) : h(size)
    {
        ps = pictureState(picture, widthMm, detailMm);
        ps->borderless = borderless;
        greyRamp(*ps);
        model = std::make_unique<MeshModelGL33>(ps, 4 * 1000000);
        h.canvas->addPaintable(model.get());
        h.canvas->grabFramebuffer(); // the model's extent exists from its first paint on
        h.canvas->fitViewToModel(model.get());
    }
    ~Scene() { h.canvas->removePaintable(model.get()); }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    CanvasHarness h;
    std::shared_ptr<ProjectState> ps;
    std::unique_ptr<MeshModelGL33> model;
};

} // namespace

class TestPictureOrientation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fillBrightnessCurveTable();
        if (!QFile::exists(photograph()))
            QFAIL(qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs python3-skimage")
                                 .arg(photograph())));
        QVERIFY(photo.load(photograph()));
    }

    // The optimised STL, seen from above, shows the picture as it is; a
    // transparent top-left quarter leaves the far left of the plate empty.
    void optimisedMeshUpright()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const bool clearCorner : {false, true}) {
            QImage picture = clearCorner ? withClearCorner(photo) : photo;
            auto ps = pictureState(picture, kWidthMm, 0.2f);
            MeshModel model(ps, 4 * 1000000);
            QVERIFY(model.updateWithoutDrawing());
            const QString path = dir.filePath(clearCorner ? QStringLiteral("clear.stl") : QStringLiteral("q.stl"));
            QVERIFY(model.WriteQuadSTL(path));
            model.lastQuadWrite.waitForFinished();
            QVERIFY(model.lastQuadWrite.result());
            const TopView::Triangles mesh = TopView::readBinaryStl(path);
            QVERIFY2(mesh.error.isEmpty(), qPrintable(mesh.error));
            float x0, y0, x1, y1;
            TopView::pictureRegion(mesh, kWidthMm, x0, y0, x1, y1);
            const int nx = 96, ny = int(std::lround(96.0 * (y1 - y0) / (x1 - x0)));
            const TopView::HeightGrid grid = TopView::rasterise(mesh, x0, y0, x1, y1, nx, ny);
            if (!clearCorner) {
                const TopView::Orientation o = TopView::orientation(grid.z, picture, nx, ny, true);
                qInfo().noquote() << "optimised" << o.text();
                QVERIFY2(o.upright(), qPrintable(o.text()));
            } else {
                const double emptyLeft = quarterMean(grid, true, true);
                const double farRight = quarterMean(grid, true, false);
                const double nearLeft = quarterMean(grid, false, true);
                QVERIFY2(emptyLeft < 0.3 * farRight && emptyLeft < 0.3 * nearLeft,
                         qPrintable(QStringLiteral("far left %1, far right %2, near left %3")
                                        .arg(emptyLeft)
                                        .arg(farRight)
                                        .arg(nearLeft)));
            }
        }
    }

    // The 3D view's first view (grey by height) shows the picture as it is.
    void defaultViewUpright()
    {
        QImage picture = photo;
        Scene scene(picture, QSize(900, 640), kWidthMm, 0.2f, true);
        CanvasHarness& h = scene.h;
        QVERIFY(h.ready && h.canvas->programsReady());
        const QImage frame = h.canvas->grabFramebuffer().convertToFormat(QImage::Format_Grayscale8);
        // Where the model's box lands; its corners' order is not relied on.
        const QList<GeometryPoint> box = scene.model->bounds();
        QCOMPARE(box.size(), 2);
        const float z = float(box[1].z) * 0.5f;
        int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
        for (const double x : {box[0].x, box[1].x})
            for (const double y : {box[0].y, box[1].y}) {
                const QPoint p = h.pixelOf(float(x), float(y), z);
                left = std::min(left, p.x());
                right = std::max(right, p.x());
                top = std::min(top, p.y());
                bottom = std::max(bottom, p.y());
            }
        QVERIFY2(right - left > 200 && bottom - top > 100,
                 qPrintable(QStringLiteral("%1..%2 x %3..%4").arg(left).arg(right).arg(top).arg(bottom)));
        const int nx = 96, ny = int(std::lround(96.0 * (bottom - top) / double(right - left)));
        std::vector<double> seen(size_t(nx) * size_t(ny));
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const int x = left + int((i + 0.5) * (right - left) / nx);
                const int y = top + int((j + 0.5) * (bottom - top) / ny);
                seen[size_t(j) * size_t(nx) + size_t(i)] = frame.constScanLine(y)[x];
            }
        const TopView::Orientation o = TopView::orientation(seen, picture, nx, ny, true);
        qInfo().noquote() << "default view" << o.text();
        QVERIFY2(o.upright(), qPrintable(o.text()));
    }

    // The first fit, a refit and a resize show the whole model, its top
    // surface included, with background on every side.
    void fitShowsWholeModel_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QSize>("canvasSize");
        QTest::newRow("square on a wide canvas") << QSize(400, 400) << QSize(900, 600);
        QTest::newRow("wide on a wide canvas") << QSize(800, 300) << QSize(900, 600);
        QTest::newRow("tall on a wide canvas") << QSize(300, 800) << QSize(900, 600);
        QTest::newRow("wide on a tall canvas") << QSize(800, 300) << QSize(500, 800);
        QTest::newRow("square on a square canvas") << QSize(400, 400) << QSize(600, 600);
    }
    void fitShowsWholeModel()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(QSize, canvasSize);
        QImage picture = photo.scaled(pictureSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        Scene scene(picture, canvasSize, 100.0f * std::max(1.0f, float(pictureSize.width()) / pictureSize.height()),
                    0.5f);
        CanvasHarness& h = scene.h;
        QVERIFY(h.ready);
        auto check = [&](const char* when) {
            const QImage frame = h.canvas->grabFramebuffer(); // the view matrix follows the camera at a paint
            const QList<GeometryPoint> box = scene.model->bounds();
            QCOMPARE(box.size(), 2);
            const int W = h.canvas->width(), H = h.canvas->height();
            const int margin = std::min(W, H) / 50;
            for (const double x : {box[0].x, box[1].x})
                for (const double y : {box[0].y, box[1].y})
                    for (const double z : {box[0].z, box[1].z}) {
                        const QPoint p = h.pixelOf(float(x), float(y), float(z));
                        QVERIFY2(p.x() >= margin && p.x() < W - margin && p.y() >= margin && p.y() < H - margin,
                                 qPrintable(QStringLiteral("%1: corner (%2, %3, %4) at (%5, %6) on %7 x %8")
                                                .arg(when)
                                                .arg(x)
                                                .arg(y)
                                                .arg(z)
                                                .arg(p.x())
                                                .arg(p.y())
                                                .arg(W)
                                                .arg(H)));
                    }
            // And the frame shows background along every edge.
            const QColor background = h.canvas->background;
            for (int x = 0; x < W; x += 7) {
                QVERIFY2(closeColour(frame.pixelColor(x, 1), background, 2), when);
                QVERIFY2(closeColour(frame.pixelColor(x, H - 2), background, 2), when);
            }
            for (int y = 0; y < H; y += 7) {
                QVERIFY2(closeColour(frame.pixelColor(1, y), background, 2), when);
                QVERIFY2(closeColour(frame.pixelColor(W - 2, y), background, 2), when);
            }
        };
        check("first fit");
        if (QTest::currentTestFailed())
            return;
        h.canvas->cameraZ *= 0.3;
        h.canvas->cameraX = 5;
        h.canvas->fitViewToModel(scene.model.get());
        h.canvas->grabFramebuffer();
        check("refit");
        if (QTest::currentTestFailed())
            return;
        h.canvas->resize(canvasSize.height(), canvasSize.width());
        h.canvas->grabFramebuffer();
        QTRY_COMPARE(h.canvas->size(), QSize(canvasSize.height(), canvasSize.width()));
        check("resize");
    }

private:
    QImage photo;
};

QTEST_MAIN(TestPictureOrientation)
#include "tst_pictureorientation.moc"
