// Runs one image pass on a renderer thread, as the program does, and prints
// how long the picture takes from ImageUpdated to the delivered image, first
// with a fresh texture and framebuffer, then again for the same picture.
//   bench_imagepasses edit|analysis PICTURE OUT.png
// Run under Xvfb (xvfb-run -a -s "-screen 0 1920x1080x24"): it needs OpenGL.
#include "project/ProjectState.h"
#include "render/ColorAnalysisRender.h"
#include "render/ImageEditRender.h"
#include "render/OffscreenRenderer.h"
#include "startup/AppResources.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QSignalSpy>
#include <QTimer>

#include <cstdio>

namespace {

QImage runOnce(ImageRenderer* pass, QSignalSpy& spy, const QImage& picture, double* ms)
{
    const qsizetype before = spy.count();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(pass, [pass, picture] { pass->ImageUpdated(picture); }, Qt::QueuedConnection);
    while (spy.count() == before && clock.elapsed() < 60000)
        spy.wait(5000);
    *ms = double(clock.nsecsElapsed()) / 1.0e6;
    return spy.count() > before ? spy.last().first().value<QImage>() : QImage();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    tintaraInitResources();
    const QStringList args = app.arguments();
    if (args.size() < 4 || (args.at(1) != QLatin1String("edit") && args.at(1) != QLatin1String("analysis"))) {
        std::fprintf(stderr, "usage: %s edit|analysis PICTURE OUT.png\n", qPrintable(args.value(0)));
        return 2;
    }
    QImageReader reader(args.at(2));
    reader.setAllocationLimit(0);
    const QImage picture = reader.read();
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args.at(2)), qPrintable(reader.errorString()));
        return 1;
    }

    ProjectState state;
    state.StopRedrawTimer();
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);

    auto* renderer = new OffscreenRenderer(format, QSize());
    renderer->initializeContext();
    auto* thread = new RendererThread(renderer);
    ImageRenderer* pass = nullptr;
    const char* signal = nullptr;
    if (args.at(1) == QLatin1String("edit")) {
        pass = new ImageEditRender(QImage(), ":/Shaders/Passthru.vert", ":/Shaders/ImageEdit.frag", &state);
        signal = SIGNAL(ImageEdited(QImage));
    } else {
        pass = new ColorAnalysisRender(QImage(), ":/Shaders/ColorAnalysis.vert", ":/Shaders/Passthru.frag", &state);
        signal = SIGNAL(ColorAnalysisComplete(QImage));
    }
    QSignalSpy spy(pass, signal);
    QSignalSpy added(renderer, &OffscreenRenderer::RenderObjectAdded);
    renderer->addRenderObject(pass);
    thread->start();
    if (!added.wait(10000)) {
        std::fprintf(stderr, "the pass was not added\n");
        return 1;
    }

    double first = 0, second = 0;
    QImage result = runOnce(pass, spy, picture, &first);
    runOnce(pass, spy, picture, &second);
    const QList<GeometryPoint> corners = pass->bounds();
    std::printf("picture %dx%d, working %dx%d\n", picture.width(), picture.height(), int(corners.at(1).x),
                int(corners.at(1).y));
    std::printf("first (texture and framebuffer made): %.1f ms\n", first);
    std::printf("same picture again: %.1f ms\n", second);
    int status = 0;
    if (result.isNull() || !result.save(args.at(3))) {
        std::fprintf(stderr, "no image delivered or %s not written\n", qPrintable(args.at(3)));
        status = 1;
    }
    delete thread;
    return status;
}
