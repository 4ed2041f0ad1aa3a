// The 3D preview of a picture, timed: the picture's relief at the export
// program's defaults (240 mm wide, 0.1 mm detail, the default triangle
// budget) on a canvas under the running X server, top-down and unlit, layers
// coloured by a grey ramp. Prints the first paint and a height change split
// into the heights pass, the vertex-height pass and the buffer writes.
//
//   preview_paint PICTURE [--png OUT.png] [--size WxH]
#include "../PictureProject.h"
#include "../StageReport.h"

#include "image/BrightnessCurves.h"
#include "render/GLCanvas.h"
#include "render/MeshModelGL33.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSurfaceFormat>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr quint32 kDefaultMaxTriangles = 6000000; // the settings' default "MaxTriangles"

// Fills the project's colour table with a ramp from black at layer 0 to white at the top layer,
// then makes that table current.
void greyRamp(ProjectState& ps)
{
    // Counts the layers: the first one plus those above it, rounded to the nearest whole number.
    // With a depth of 2.0, a first layer of 0.2 and layers of 0.1 that is 18 + 1 = 19. The lower
    // bound of 1 keeps the division below from meeting zero.
    const int n = std::max(1, int(std::floor((ps.max_depth - ps.base_layer_height) / ps.layer_height + 0.5f)) + 1);
    for (int row = 0; row < 5; ++row)
        for (int k = 0; k < 2000; ++k) {
            const float g = std::min(1.0f, float(k) / float(n));
            // A row holds 2000 texels of four floats, hence 8000 floats per row. Row 2, texel 3
            // starts at 2 * 8000 + 3 * 4 = 16012. The five rows need 40000 floats in the buffer.
            float* t = ps.colorBuffer.data() + size_t(row) * 8000 + size_t(k) * 4;
            t[0] = t[1] = t[2] = g;
            t[3] = 1.0f;
        }
    ps.SetCurrentColors(ps.colorBuffer.data());
}

// The counters keep growing over the model's life, so what one paint uploaded is the later
// snapshot b minus the earlier one a. A megabyte is 1e6 bytes here.
void printUploads(const char* what, const MeshModelGL33::UploadCounters& a, const MeshModelGL33::UploadCounters& b)
{
    std::printf("  %-18s vertex %8.1f MB  grid indices %8.1f MB  other indices %6.2f MB  allocations %llu\n", what,
                double(b.vertexBytes - a.vertexBytes) / 1e6, double(b.gridIndexBytes - a.gridIndexBytes) / 1e6,
                double(b.otherIndexBytes - a.otherIndexBytes) / 1e6,
                static_cast<unsigned long long>(b.allocations - a.allocations));
}

// Reports the model's latest timings, so it has to be called before another paint replaces them.
void printTimings(const MeshModelGL33& model)
{
    const auto& t = model.lastTimings();
    std::printf("  grid %.1f ms   heights pass %.1f ms   UpdateHeight %.1f ms   buffer writes (glFinish) %.1f ms\n",
                t.meshMs, t.heightsMs, t.updateHeightMs, t.writesMs);
}
} // namespace

// Returns 2 for a bad command line and 1 when the picture, the window, the shader programs or the
// output file fails.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString picturePath, pngPath;
    QSize size(1280, 800);
    for (int i = 0; i < args.size(); ++i) {
        // An option given last, without its value, fails this test and the next two and ends in
        // the usage message. So does a second picture path.
        if (args[i] == QLatin1String("--png") && i + 1 < args.size()) {
            pngPath = args[++i];
        } else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            // value() yields an empty string for a missing part and toInt() turns that into 0, so
            // "800" or "axb" is caught by the minimum of 16 below.
            size = QSize(wh.value(0).toInt(), wh.value(1).toInt());
            if (size.width() < 16 || size.height() < 16) {
                std::fprintf(stderr, "bad --size\n");
                return 2;
            }
        } else if (picturePath.isEmpty() && !args[i].startsWith(QLatin1String("--"))) {
            picturePath = args[i];
        } else {
            std::fprintf(stderr, "usage: preview_paint PICTURE [--png OUT.png] [--size WxH]\n");
            return 2;
        }
    }
    if (picturePath.isEmpty()) {
        std::fprintf(stderr, "usage: preview_paint PICTURE [--png OUT.png] [--size WxH]\n");
        return 2;
    }
    tintaraInitResources();
    fillBrightnessCurveTable();
    MeshModel::setProcessTriangleLimit(kDefaultMaxTriangles);
    std::printf("threads: %d   canvas %d x %d\n", QThread::idealThreadCount(), size.width(), size.height());

    StageReport::Stage pictureStage("picture");
    QImage picture(picturePath);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(picturePath));
        return 1;
    }
    pictureStage.finish(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));

    auto state = PictureProject::make(picture, 240.0f, 0.1f);
    greyRamp(*state);
    state->StopRedrawTimer();

    GLCanvas canvas{QSurfaceFormat()};
    canvas.resize(size);
    canvas.show();
    // Painting needs a window that is really on screen; without a display this gives up after 30
    // seconds.
    if (!QTest::qWaitForWindowExposed(&canvas, 30000)) {
        std::fprintf(stderr, "no window: run under an X server (xvfb-run)\n");
        return 1;
    }
    // A frame without a model gets the canvas's own start-up done. That is why the programs can be
    // checked right after it, and why their cost is not part of "first paint".
    canvas.grabFramebuffer();
    if (!canvas.programsReady()) {
        std::fprintf(stderr, "the preview programs did not build\n");
        return 1;
    }
    // Takes the smaller of what the canvas can store and 4 * 6000000 = 24000000. The result
    // therefore fits the int that the model's constructor takes.
    const quint64 budget = std::min<quint64>(canvas.storageLimit(), 4ull * kDefaultMaxTriangles);
    MeshModelGL33 model(state, int(std::min<quint64>(budget, quint64(INT_MAX))));
    // OpenGL may queue buffer writes and return early. Waiting for them to finish makes the write
    // time cover the work itself.
    model.finishWritesForTiming = true;
    canvas.addPaintable(&model);

    StageReport::Stage first("first paint");
    canvas.grabFramebuffer();
    first.finish(QStringLiteral("%1 x %2 points, %3 triangles")
                     .arg(model.gridSize.width())
                     .arg(model.gridSize.height())
                     .arg(model.grid.indexCount() / 3));
    printTimings(model);
    // The model is new, so counting from zero gives all it has uploaded so far.
    printUploads("first paint", {}, model.uploads());
    // Fitted once the first paint has made the grid. Zero yaw and pitch then look straight down on
    // the relief.
    canvas.fitViewToModel(&model);
    canvas.yaw = canvas.pitch = 0.0;

    // A paint with nothing changed gives the floor to compare with: the price of drawing and
    // reading back a frame, which the height changes below also pay.
    auto before = model.uploads();
    StageReport::Stage still("unchanged paint");
    canvas.grabFramebuffer();
    still.finish(QStringLiteral("includes the frame's read-back"));
    printUploads("unchanged paint", before, model.uploads());

    QImage last;
    for (int round = 0; round < 3; ++round) {
        // Two layers more relief: the luminance and heights pass, vertex heights, writes.
        state->setMaxDepth(state->depthRange + 2.0 * state->layer_height);
        // Stopped again after the change, so that the grab below is the paint that does the work
        // and is timed.
        state->StopRedrawTimer();
        // Taken anew in each round, so the printed uploads belong to that round alone.
        before = model.uploads();
        StageReport::Stage change(QStringLiteral("height change %1").arg(round + 1));
        last = canvas.grabFramebuffer();
        change.finish(QStringLiteral("includes the frame's read-back"));
        printTimings(model);
        printUploads("height change", before, model.uploads());
    }
    // A vertex is counted as 16 bytes and an index as 4, so 5760000 vertices would print as 92.2
    // MB.
    std::printf("vertex buffer %.1f MB (%u vertices used of %u held), grid indices %.1f MB\n",
                double(model.vertexCapacity()) * 16 / 1e6, model.usedVertexCount(), model.vertexCapacity(),
                double(model.grid.indexCount()) * 4 / 1e6);
    // The saved picture is that of the last round, six layers deeper than at the start.
    if (!pngPath.isEmpty() && !last.save(pngPath)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(pngPath));
        return 1;
    }
    // The canvas was given a pointer to the model, and the model, declared later, is destroyed
    // first. Removing it here leaves the canvas no pointer to a dead object.
    canvas.removePaintable(&model);
    return 0;
}
