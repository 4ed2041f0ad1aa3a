// Runs one image pass on a renderer thread, as the program does, and prints
// how long the picture takes from ImageUpdated to the delivered image, split
// into upload (picture prepared, texture and framebuffer), render (the draw,
// finished) and read-back; first with a fresh texture and framebuffer, then
// again for the same picture.
//   bench_imagepasses edit|match|analysis PICTURE OUT.png [--layers N] [--method M] [--median K]
//                     [--size WxH] [--runs R] [--alternate] [--comp C] [--general]
// match: a generated table of N layer colours, match method M, median level K;
// the picture is cut to the aspect of the output size (1024x768 unless --size)
// and the pass fits it to that size. edit, analysis: --size WxH cuts and scales
// the picture to that size first. --alternate sends the picture mirrored on
// every other run after the first, so the repeats refill the texture with a
// new picture of the same size instead of sending the same one again.
// --comp C: the brightness-compensation index the edit pass draws with (0).
// --general: the pass draws with its general program (settings as uniforms)
// instead of one built for the settings in force, for comparison.
// Run under Xvfb (xvfb-run -a -s "-screen 0 1920x1080x24"): it needs OpenGL.
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/ImageEditRender.h"
#include "render/OffscreenRenderer.h"
#include "startup/AppResources.h"
#include "startup/LargePageMemory.h"

#include "../StageReport.h"

#include <QApplication>
#include <QColor>
#include <QElapsedTimer>
#include <QImageReader>
#include <QOpenGLFunctions>
#include <QSignalSpy>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Marks the moments of one pass run: the draw (finished with glFinish on
// both ends, so pending uploads count as upload) and the read-back.
struct Marks
{
    QElapsedTimer clock;
    std::atomic<qint64> paintStart{0}, paintEnd{0}, readEnd{0};
    std::atomic<double> renderCpuMs{0}; // all threads' CPU time over the draw
};

template <typename Pass> class Timed : public Pass
{
public:
    Timed(Marks* marks, QString vertex, QString fragment, ProjectState* state, bool general)
        : Pass(QImage(), vertex, fragment, state), marks(marks), general(general)
    {
    }

    QByteArray shaderDefines() override { return general ? QByteArray() : Pass::shaderDefines(); }

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override
    {
        functions->glFinish();
        marks->paintStart = marks->clock.nsecsElapsed();
        const double cpu = StageReport::cpuMs();
        Pass::paint(program, functions, extraFunctions);
        functions->glFinish();
        marks->paintEnd = marks->clock.nsecsElapsed();
        marks->renderCpuMs = StageReport::cpuMs() - cpu;
    }
    QImage readImage(QOpenGLFramebufferObject* framebuffer) override
    {
        QImage image = Pass::readImage(framebuffer);
        marks->readEnd = marks->clock.nsecsElapsed();
        return image;
    }

private:
    Marks* marks;
    bool general;
};

struct Split
{
    double total = 0, upload = 0, render = 0, readBack = 0, renderCpu = 0;
};

QImage runOnce(ImageRenderer* pass, Marks& marks, QSignalSpy& spy, const QImage& picture, Split* split)
{
    const qsizetype before = spy.count();
    marks.clock.start();
    marks.paintStart = marks.paintEnd = marks.readEnd = 0;
    QMetaObject::invokeMethod(pass, [pass, picture] { pass->ImageUpdated(picture); }, Qt::QueuedConnection);
    while (spy.count() == before && marks.clock.elapsed() < 600000)
        spy.wait(5000);
    const qint64 end = marks.clock.nsecsElapsed();
    split->total = double(end) / 1e6;
    split->upload = double(marks.paintStart) / 1e6;
    split->render = double(marks.paintEnd - marks.paintStart) / 1e6;
    split->readBack = double(marks.readEnd - marks.paintEnd) / 1e6;
    split->renderCpu = marks.renderCpuMs;
    if (spy.count() == before)
        return QImage();
    const QVariant last = spy.last().last(); // the image is every signal's last argument
    return last.value<QImage>();
}

// N layers of a print going from a dark filament through two colours to
// white, each layer a little lighter and more saturated than the last.
std::vector<float> generatedTable(int layers)
{
    const QColor stops[4] = {QColor(20, 20, 30), QColor(30, 60, 170), QColor(200, 40, 40), QColor(250, 245, 235)};
    std::vector<float> table(size_t(ColorMatchRender::TableRows) * ColorMatchRender::TableEntries * 4, 0.0f);
    for (int i = 0; i <= layers && i < ColorMatchRender::TableEntries; ++i) {
        const double t = layers > 0 ? double(i) / layers * 3.0 : 0.0;
        const int k = std::min(int(t), 2);
        const double f = t - k;
        const QColor& a = stops[k];
        const QColor& b = stops[k + 1];
        const float rgb[3] = {float((a.redF() * (1 - f) + b.redF() * f)), float((a.greenF() * (1 - f) + b.greenF() * f)),
                              float((a.blueF() * (1 - f) + b.blueF() * f))};
        for (int row = 0; row < ColorMatchRender::TableRows; ++row) {
            float* e = table.data() + (qsizetype(row) * ColorMatchRender::TableEntries + i) * 4;
            e[0] = rgb[0];
            e[1] = rgb[1];
            e[2] = rgb[2];
            e[3] = 1.0f;
        }
    }
    return table;
}

// The centre of the picture with the aspect ratio of `size`.
QImage cutToAspect(const QImage& picture, QSize size)
{
    const double want = double(size.width()) / size.height();
    const double have = double(picture.width()) / picture.height();
    QRect area = picture.rect();
    if (have > want)
        area.setWidth(int(picture.height() * want + 0.5));
    else
        area.setHeight(int(picture.width() / want + 0.5));
    area.moveCenter(picture.rect().center());
    return picture.copy(area);
}

int intOption(const QStringList& args, const QString& name, int fallback)
{
    const int at = int(args.indexOf(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv)
{
    // Started as the program starts: large pages for big blocks.
    LargePageMemory::restartWithLargePages(argv);
    QApplication app(argc, argv);
    tintaraInitResources();
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (args.size() < 4
        || (mode != QLatin1String("edit") && mode != QLatin1String("match") && mode != QLatin1String("analysis"))) {
        std::fprintf(stderr,
                     "usage: %s edit|match|analysis PICTURE OUT.png [--layers N] [--method M] [--median K] "
                     "[--size WxH] [--runs R] [--alternate] [--comp C]\n",
                     qPrintable(args.value(0)));
        return 2;
    }
    QImageReader reader(args.at(2));
    reader.setAllocationLimit(0);
    QImage picture = reader.read();
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(args.at(2)), qPrintable(reader.errorString()));
        return 1;
    }
    const int layers = std::clamp(intOption(args, QStringLiteral("--layers"), 100), 1, ColorMatchRender::TableEntries - 1);
    const int method = intOption(args, QStringLiteral("--method"), 2);
    const int median = intOption(args, QStringLiteral("--median"), 0);
    const int runs = std::max(2, intOption(args, QStringLiteral("--runs"), 2));
    QSize outputSize(1024, 768);
    const int sizeAt = int(args.indexOf(QStringLiteral("--size")));
    const bool sizeGiven = sizeAt >= 0 && sizeAt + 1 < args.size();
    if (sizeGiven) {
        const QStringList wh = args.at(sizeAt + 1).split(QLatin1Char('x'));
        outputSize = QSize(wh.value(0).toInt(), wh.value(1).toInt());
        if (outputSize.isEmpty()) {
            std::fprintf(stderr, "bad --size %s\n", qPrintable(args.at(sizeAt + 1)));
            return 2;
        }
    }
    // edit and analysis take the picture at the given size (cut to its aspect
    // and scaled before the clock starts).
    if (sizeGiven && mode != QLatin1String("match"))
        picture = cutToAspect(picture, outputSize).scaled(outputSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    auto state = std::make_shared<ProjectState>();
    state->StopRedrawTimer();
    state->luminance_factor = intOption(args, QStringLiteral("--comp"), 0);
    std::unique_ptr<LayerSliders> sliders;
    if (mode == QLatin1String("match")) {
        // Layers 1 to N searched: first mesh layer 1, top layer and top slider N.
        state->min_depth = state->base_layer_height;
        state->max_depth = state->base_layer_height + state->layer_height * float(layers - 1);
        state->color_match_method = method;
        state->median = median;
        sliders = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        sliders->createSlider(0, nullptr, nullptr);
        sliders->UpdateSliderRange();
        sliders->applyValues({layers});
        state->registerSliderSet(QStringLiteral("color"), sliders.get(), true);
        picture = cutToAspect(picture, outputSize);
    }

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setDepthBufferSize(24);
    format.setStencilBufferSize(8);

    Marks marks;
    auto* renderer = new OffscreenRenderer(format, QSize());
    renderer->initializeContext();
    auto* thread = new RendererThread(renderer);
    ImageRenderer* pass = nullptr;
    const char* signal = nullptr;
    const bool general = args.contains(QStringLiteral("--general"));
    ColorMatchRender* match = nullptr;
    if (mode == QLatin1String("edit")) {
        pass = new Timed<ImageEditRender>(&marks, ":/Shaders/Passthru.vert", ":/Shaders/ImageEdit.frag", state.get(),
                                             general);
        signal = SIGNAL(ImageEdited(QImage));
    } else if (mode == QLatin1String("match")) {
        match = new Timed<ColorMatchRender>(&marks, ":/Shaders/Passthru.vert", ":/Shaders/ImageColorMatch.frag",
                                            state.get(), general);
        pass = match;
        signal = SIGNAL(ColorMatched(qulonglong, QImage));
    } else {
        pass = new Timed<ColorAnalysisRender>(&marks, ":/Shaders/ColorAnalysis.vert", ":/Shaders/Passthru.frag",
                                              state.get(), general);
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
    if (match) {
        const std::vector<float> table = generatedTable(layers);
        std::vector<float> rows = ColorMatchRender::copyColors(layers + 1, table.data());
        QMetaObject::invokeMethod(
            match, [match, layers, rows] { match->ColorsUpdated(layers + 1, rows, 0); }, Qt::BlockingQueuedConnection);
        QMetaObject::invokeMethod(
            match, [match, outputSize] { match->OutputSizeUpdate(outputSize); }, Qt::BlockingQueuedConnection);
    }

    const bool alternate = args.contains(QStringLiteral("--alternate"));
    const QImage mirrored = alternate ? picture.mirrored(true, false) : QImage();

    QImage result;
    std::printf("%s: picture %dx%d", qPrintable(mode), picture.width(), picture.height());
    if (match)
        std::printf(", %d layers, method %d, median %d", layers, method, median);
    else if (mode == QLatin1String("edit"))
        std::printf(", compensation index %d", state->luminance_factor);
    std::printf("\n");
    for (int run = 0; run < runs; ++run) {
        Split split;
        const bool other = alternate && run % 2 == 1;
        QImage image = runOnce(pass, marks, spy, other ? mirrored : picture, &split);
        if (run == 0) {
            result = image;
            const QList<GeometryPoint> corners = pass->bounds();
            std::printf("working %dx%d\n", int(corners.at(1).x), int(corners.at(1).y));
        }
        std::printf("%s: total %.1f ms (upload %.1f, render %.1f [CPU %.0f over all threads], read-back %.1f)\n",
                    run == 0 ? "first (texture and framebuffer made)"
                    : other     ? "another picture, same size"
                    : alternate ? "first picture again, texture refilled"
                                : "same picture again",
                    split.total,
                    split.upload, split.render, split.renderCpu, split.readBack);
    }
    int status = 0;
    if (result.isNull() || !result.save(args.at(3))) {
        std::fprintf(stderr, "no image delivered or %s not written\n", qPrintable(args.at(3)));
        status = 1;
    }
    delete thread;
    if (sliders)
        state->registerSliderSet(QStringLiteral("color"), nullptr, false);
    return status;
}
