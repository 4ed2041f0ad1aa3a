// One ray pick of the 3D view on a preview model of about 3 million grid
// points whose depth range holds 1000 layer planes (goal: under 5 ms). The
// pick walks the planes, collects the candidates inside the model's box and
// asks the model for the surface point among them.
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb
//     tests/run-isolated.sh build/bench/bench_mainwindowpreview
#include "mainwindow/MainWindow.h"

#include "../../tests/support/WindowTestEnv.h"

#include "project/ProjectState.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/OffscreenRenderer.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

// The window lets this name at its members (it is the preview test's name);
// the benchmark uses it only to set the model up and to pick.
class TestMainWindowPreview
{
public:
    static bool loadPicture(MainWindow &window, const QImage &picture, double widthMM, double heightMM)
    {
        QEventLoop loop;
        QObject::connect(&window, &MainWindow::MeshFullyLoaded, &loop, &QEventLoop::quit);
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        window.currentImage = SVGImage(picture);
        window.imageAspect = float(widthMM / heightMM);
        window.projectState->min_detail = 0.1f;
        window.projectState->layer_height = 0.04f;
        window.projectState->base_layer_height = 0.04f;
        window.projectState->min_depth = 0.0f;
        window.projectState->max_depth = 39.96f;
        window.SetImagePart(QSizeF(widthMM, heightMM), picture);
        loop.exec();
        return window.meshModel && !window.meshModel->heights.empty();
    }

    static IMeshModel *model(MainWindow &window) { return window.meshModel; }
    static const std::vector<QVector3D_D> &bounds(MainWindow &window) { return window.modelBounds; }
    static float maxDepth(MainWindow &window) { return window.projectState->max_depth; }
    static float minDepth(MainWindow &window) { return window.projectState->min_depth; }
    static float layerHeight(MainWindow &window) { return window.projectState->layer_height; }

    // The pick itself: the plane walk and the surface lookup.
    static bool pick(MainWindow &window, const QVector3D_D &eye, const QVector3D_D &ray)
    {
        SurfacePoint hit;
        return window.pickSurface(QMatrix4x4(), eye, ray, hit) && (hit.x != 0.0 || hit.y != 0.0 || hit.z != 0.0);
    }
    // The hover pick as the canvas sends it: the pick, then the layer
    // highlights of both cores and of the image view.
    static void hover(MainWindow &window, const QVector3D_D &eye, const QVector3D_D &ray)
    {
        window.CalculateMeshIntersection(QMatrix4x4(), eye, ray, SelectionHover);
    }
};

namespace {

// A photograph when Debian ships one, else a drawn picture.
QImage photograph(QSize size)
{
    QImage photo(QStringLiteral("/usr/share/images/desktop-base/desktop-background.png"));
    if (photo.isNull())
        photo = QImage(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-d.jpg"));
    if (photo.isNull()) {
        photo = QImage(size, QImage::Format_ARGB32);
        QPainter painter(&photo);
        QLinearGradient gradient(0, 0, size.width(), size.height());
        gradient.setColorAt(0.0, Qt::black);
        gradient.setColorAt(1.0, Qt::white);
        painter.fillRect(photo.rect(), gradient);
    }
    return photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
}

// One window with the model, shared by both benchmarks; the last one frees
// it while the application object still exists.
std::unique_ptr<MainWindow> window;

MainWindow *loadedWindow()
{
    static WindowTestEnv env;
    static bool loaded = false;
    if (!window) {
        WindowTestEnv::initResources();
        env.reset();
        window = env.makeWindow(QString(), env.makeFolder(QStringLiteral("program")));
        window->resize(1600, 1000);
        window->show();
        // 1732 x 1732 grid points at 0.1 mm: 3.0 M points.
        loaded = TestMainWindowPreview::loadPicture(*window, photograph(QSize(1732, 1732)), 173.1, 173.1);
    }
    return loaded ? window.get() : nullptr;
}

// Oblique rays across the model, so the candidates run through many planes.
template<typename Pick>
void runPicks(benchmark::State &state, Pick pick)
{
    MainWindow *window = loadedWindow();
    if (!window) {
        state.SkipWithError("the preview model did not load");
        return;
    }
    IMeshModel *model = TestMainWindowPreview::model(*window);
    const auto &box = TestMainWindowPreview::bounds(*window);
    const double planes = std::floor((TestMainWindowPreview::maxDepth(*window) - TestMainWindowPreview::minDepth(*window))
                                         / TestMainWindowPreview::layerHeight(*window)
                                     + 1e-6)
                          + 2;
    const double cx = (box[0].x + box[1].x) / 2, cy = (box[0].y + box[1].y) / 2;
    int i = 0;
    int hits = 0;
    for (auto _ : state) {
        const double a = 0.3 + 0.1 * (i++ % 7);
        hits += pick(*window, QVector3D_D{cx - 40.0 * a, cy - 30.0 * a, 60.0}, QVector3D_D{0.4 * a, 0.3 * a, -1.0})
                    ? 1
                    : 0;
    }
    state.counters["grid_points"] = double(model->width) * double(model->height);
    state.counters["layer_planes"] = planes;
    state.counters["hit_share"] = i > 0 ? double(hits) / i : 0.0;
}

void BM_RayPickThroughLayerPlanes(benchmark::State &state)
{
    runPicks(state, [](MainWindow &window, const QVector3D_D &eye, const QVector3D_D &ray) {
        return TestMainWindowPreview::pick(window, eye, ray);
    });
}
BENCHMARK(BM_RayPickThroughLayerPlanes)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_HoverPickWithHighlights(benchmark::State &state)
{
    runPicks(state, [](MainWindow &window, const QVector3D_D &eye, const QVector3D_D &ray) {
        TestMainWindowPreview::hover(window, eye, ray);
        return true;
    });
    window.reset();
}
BENCHMARK(BM_HoverPickWithHighlights)->Unit(benchmark::kMillisecond)->Iterations(100);

} // namespace
