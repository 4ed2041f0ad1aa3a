// Screenshots of the 3D preview of a picture's relief, as a person sees the
// canvas: unlit, lit, and SpotFix mode with its list and hotkeys panels.
//
//   preview_shots PICTURE OUTDIR [--width-mm W] [--detail-mm D]
#include "../PictureProject.h"

#include "image/BrightnessCurves.h"
#include "project/SpotFix.h"
#include "render/GLCanvas.h"
#include "render/MeshModelGL33.h"
#include "render/OverlayWidget.h"
#include "startup/AppResources.h"

#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QSurfaceFormat>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {
// Layer colours through a few filament-like stops, light base to dark top,
// as a lithophane-style stack would predict them.
void filamentRamp(ProjectState& ps)
{
    // Five stops make four segments, which is where the factor 4 and the highest segment index 3
    // below come from.
    const QColor stops[] = {QColor(245, 240, 225), QColor(230, 190, 120), QColor(200, 110, 50),
                            QColor(120, 50, 40), QColor(40, 30, 35)};
    const int n = std::max(1, int(std::floor((ps.max_depth - ps.base_layer_height) / ps.layer_height + 0.5f)) + 1);
    for (int k = 0; k < 2000; ++k) {
        const float t = std::min(1.0f, float(k) / float(n)) * 4.0f;
        // Without the cap, t = 4 at the top layer would pick segment 4 and read past the last
        // stop. With it, the top gets i = 3 and f = 1, exactly the last colour. For k = 7 of n =
        // 20: t = 1.4, i = 1, f = 0.4, and red goes from 230 towards 200, to 218.
        const int i = std::min(int(t), 3);
        const float f = t - float(i);
        const QColor a = stops[i], b = stops[i + 1];
        const float rgb[3] = {float(a.redF() + (b.redF() - a.redF()) * f),
                              float(a.greenF() + (b.greenF() - a.greenF()) * f),
                              float(a.blueF() + (b.blueF() - a.blueF()) * f)};
        // The colour depends on the layer alone, so the five rows of 2000 RGBA texels get the same
        // values.
        for (int row = 0; row < 5; ++row) {
            float* texel = ps.colorBuffer.data() + size_t(row) * 8000 + size_t(k) * 4;
            texel[0] = rgb[0];
            texel[1] = rgb[1];
            texel[2] = rgb[2];
            texel[3] = 1.0f;
        }
    }
    ps.SetCurrentColors(ps.colorBuffer.data());
}

// QWidget::grab() renders child widgets too, so panels lying over the canvas appear in the shot,
// which a read-back of the framebuffer alone would not give.
bool save(QWidget& canvas, const QString& path)
{
    const bool ok = canvas.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "cannot write", qPrintable(path));
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QStringList positional;
    float widthMm = 120.0f, detailMm = 0.25f;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--width-mm") && i + 1 < args.size())
            widthMm = args[++i].toFloat();
        else if (args[i] == QLatin1String("--detail-mm") && i + 1 < args.size())
            detailMm = args[++i].toFloat();
        else
            positional << args[i];
    }
    // Written as !(x > 0) so that NaN is refused along with zero and negatives. Text that is not a
    // number arrives here as 0 from toFloat().
    if (positional.size() != 2 || !(widthMm > 0) || !(detailMm > 0)) {
        std::fprintf(stderr, "usage: preview_shots PICTURE OUTDIR [--width-mm W] [--detail-mm D]\n");
        return 2;
    }
    tintaraInitResources();
    fillBrightnessCurveTable();
    QImage picture(positional[0]);
    if (picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(positional[0]));
        return 1;
    }
    // Makes missing parent directories too and accepts an existing one. If it fails, the shots
    // report it, as they cannot be written.
    QDir().mkpath(positional[1]);
    const QDir out(positional[1]);

    auto state = PictureProject::make(picture, widthMm, detailMm);
    // Set before the model exists, so that its first paint already includes the frame.
    state->borderless = false; // the default 3 mm frame
    filamentRamp(*state);
    state->StopRedrawTimer();

    GLCanvas canvas{QSurfaceFormat()};
    canvas.resize(1200, 800);
    canvas.show();
    if (!QTest::qWaitForWindowExposed(&canvas, 30000))
        return 1;
    // Lets the canvas set itself up with an empty frame before a model is made and added.
    canvas.grabFramebuffer();
    MeshModelGL33 model(state, 24000000);
    // Connected before the model is added, so text it sends during its first paint reaches the
    // canvas.
    QObject::connect(&model, &IMeshModel::OverlayText, &canvas, &GLCanvas::setOverlayText);
    canvas.addPaintable(&model);
    // This paint builds the grid. The view fit, the mesh height shown and the mask sizes further
    // down rely on it.
    canvas.grabFramebuffer();
    canvas.fitViewToModel(&model);
    canvas.setOverlayText(QStringLiteral("Mesh Height"), QString::number(state->meshDepth, 'f', 2));

    bool ok = save(canvas, out.filePath("unlit-top.png"));
    canvas.pitch = -35.0;
    canvas.yaw = 20.0;
    // save() stands before ok, so a shot is still taken and reported after an earlier one failed,
    // while the failure stays in ok.
    ok = save(canvas, out.filePath("unlit-tilted.png")) && ok;
    // Stays on for the shots that follow, including the SpotFix one.
    canvas.lightingFlags = 1;
    ok = save(canvas, out.filePath("lit-tilted.png")) && ok;
    canvas.pitch = 0.0;
    canvas.yaw = 0.0;
    ok = save(canvas, out.filePath("lit-top.png")) && ok;

    // SpotFix mode: two committed fixes, one selected, a hovered region.
    canvas.spotFixButton()->setChecked(true);
    // The masks hold one flag per grid point, row by row, so they are sized from the grid the
    // model made and not from the picture.
    const QSize g = model.gridSize;
    const int W = g.width(), H = g.height();
    std::vector<bool> committed(size_t(W) * H), selected(size_t(W) * H), hover(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = size_t(y) * W + x;
            const double fx = double(x) / W, fy = double(y) / H;
            // Positions are fractions of the grid, so the shapes scale with it. The three regions
            // stay apart: the first disc ends at x = 0.37, left of the hovered box, and the second
            // begins at y = 0.5, below the box's end at 0.35.
            committed[i] = std::hypot(fx - 0.25, fy - 0.3) < 0.12;
            selected[i] = std::hypot(fx - 0.7, fy - 0.65) < 0.15;
            hover[i] = fx > 0.4 && fx < 0.55 && fy > 0.15 && fy < 0.35;
        }
    canvas.setSpotFixMasks(committed, selected, W, H);
    canvas.setSpotFixHoverMask(hover, W, H);
    SpotFix a;
    a.id = 1;
    a.delta = 2;
    SpotFix b;
    b.id = 2;
    b.delta = -1;
    b.flattenMode = 1;
    // The id of fix b, so the list shows the second entry as the selected one.
    canvas.setSelectedSpotFix(2);
    canvas.refreshSpotFixList({a, b});
    QTest::keyClick(&canvas, 'w');
    QTest::keyClick(&canvas, 'W');
    // Runs the event loop for a moment, so pending layout and repaint events are handled before
    // the shot.
    QTest::qWait(50);
    ok = save(canvas, out.filePath("spotfix.png")) && ok;
    canvas.removePaintable(&model);
    return ok ? 0 : 1;
}
