// Times the image view's heavy paths on 3 M cells: region-map builds on a
// photograph's heights and on a noisy grid (with the memory they take), a
// SpotFix capture among 20 SpotFixes, a layer highlight, and a label repaint
// with a pulsing overlay. Usage: bench_imageview [photograph] [repaint.png]
// (the last repaint is written to repaint.png when given).

#include "image/BaseImage.h"
#include "image/RegionMap.h"
#include "image/ZoomableLabel.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QThreadPool>

#include <cstdio>

namespace {
// Builds region maps from two height grids, then drives a BaseImage through SpotFix capture, undo
// and layer highlight, and last renders a ZoomableLabel into an image. Each time printed is the
// best of several runs, and memory is the growth of the resident size that rssKb() reads from
// /proc, or 0 where that file cannot be opened. The view's steps depend on order: its region map
// has to be ready before regions are highlighted and frozen, and the SpotFixes have to exist
// before the capture among them is timed.
long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // From a line such as "VmRSS:   51200 kB" the six-character label and the padding are cut, and
    // the first word left is 51200.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// Takes the minimum because other load on the machine can only lengthen a run. f is called once
// per run, so side effects such as a counter carry on from run to run.
template <typename F>
double bestMs(int runs, F&& f)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QThreadPool::globalInstance()->setMaxThreadCount(8);
    const int w = 2000, h = 1500; // 3 M cells
    const QString photoPath = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                       : QStringLiteral("/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png");
    QImage photo(photoPath);
    if (photo.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(photoPath));
        return 1;
    }
    // Scaled to exactly w x h, ignoring the aspect ratio, so that the loops below can read every
    // pixel (x, y) of the grid.
    photo = photo.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);

    RegionMap::Params params; // the program's defaults: 0.12 / 0.24 mm layers, 0.36..3.24 mm
    params.layerHeight = 0.12;
    params.baseLayerHeight = 0.24;
    params.minDepth = 0.36;
    // The 2.88 mm between lowest and highest depth plus one layer: 3.00 mm.
    params.heightSpan = 3.24 - 0.36 + 0.12;
    std::vector<uint16_t> photoHeights(size_t(w) * h), noisy(size_t(w) * h);
    // Rows are stored bottom first: picture row 0 lands at index 1499 * 2000. The factor 257
    // stretches 8-bit grey to the full 16-bit range, 255 * 257 = 65535.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            photoHeights[size_t((h - 1 - y) * w + x)] = uint16_t(qGray(photo.pixel(x, y)) * 257);
    // The same generator later picks the SpotFix points, so changing how many numbers the noisy
    // grid draws also moves those points.
    QRandomGenerator rng(7);
    for (auto& v : noisy)
        v = uint16_t(rng.bounded(65536));

    for (const auto& series : {std::pair{"photograph", &photoHeights}, std::pair{"noisy", &noisy}}) {
        // Named copies: clang 14 does not let a lambda capture a structured binding.
        const char* name = series.first;
        const std::vector<uint16_t>* heights = series.second;
        int regions = 0;
        const double ms = bestMs(3, [&] { regions = RegionMap::build(*heights, w, h, params).regionCount(); });
        // The timed builds discard their maps. This one is kept alive across both readings, so its
        // memory is in the difference: 11,719 kB more would print as 4.0 bytes per cell.
        const long before = rssKb();
        RegionMap::Map kept = RegionMap::build(*heights, w, h, params);
        const long after = rssKb();
        std::printf("region map %-10s %d x %d: %8.1f ms, %d regions, held %.1f bytes/cell\n", name, w, h, ms, regions,
                    double(after - before) * 1024.0 / (double(w) * h));
    }

    // The view on the photograph's heights with 20 SpotFixes.
    auto project = std::make_shared<ProjectState>();
    project->StopRedrawTimer();
    project->zRange = float(params.heightSpan);
    MeshModel model(project, 1 << 20);
    model.width = w;
    model.height = h;
    model.heights.assign(photoHeights.begin(), photoHeights.end());
    BaseImage view(project.get(), QStringLiteral(":"));
    view.setMeshModel(&model);
    view.resize(1920, 1080);
    view.setDisplayPixmap(QPixmap::fromImage(photo));
    QElapsedTimer wait;
    wait.start();
    view.invalidateRegionMap();
    // Events are processed while waiting so that the view can take over the finished map; the wait
    // ends after 20 s at the latest.
    while (!view.regionMapReady() && wait.elapsed() < 20000)
        app.processEvents(QEventLoop::AllEvents, 10);
    // A random point does not always yield a SpotFix, hence up to 400 tries for 20. When freezing
    // leaves the count unchanged, the selection is dropped before the next try.
    for (int i = 0; project->spotFixes.size() < 20 && i < 400; ++i) {
        view.deselectSpotFix();
        view.highlightRegionAtPoint(0, int(rng.bounded(w)), int(rng.bounded(h)));
        const size_t before = project->spotFixes.size();
        view.onFreezeSpotFix();
        if (project->spotFixes.size() == before)
            view.deselectSpotFix();
    }
    double capture = 1e30, undo = 1e30;
    // Each run takes another row at the right edge, 1499 down to 1495, and undoes its capture
    // before the next one.
    for (int i = 0; i < 5; ++i) {
        view.deselectSpotFix();
        view.highlightRegionAtPoint(0, 1999, 1499 - i);
        QElapsedTimer t;
        t.start();
        view.captureSpotFix(1);
        capture = std::min(capture, t.nsecsElapsed() / 1e6);
        t.restart();
        view.spotFixUndo();
        undo = std::min(undo, t.nsecsElapsed() / 1e6);
    }
    std::printf("SpotFix capture among %zu SpotFixes: %.1f ms (its undo %.1f ms)\n", project->spotFixes.size(), capture, undo);
    int layer = 5;
    // The layer advances with each run, 5 to 9, so no run repeats the highlight that is already
    // shown.
    const double highlight = bestMs(5, [&] {
        view.highlightLayerPixels(layer++);
    });
    std::printf("layer highlight %d x %d: %.1f ms\n", w, h, highlight);

    // A 1920 x 1080 label showing a 4K picture with a pulsing overlay.
    ZoomableLabel label;
    label.resize(1920, 1080);
    label.setSourcePixmap(QPixmap::fromImage(photo.scaled(3840, 2160)));
    QImage overlay(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    // Premultiplied black with alpha 160 of 255, about 63 % cover, so the picture beneath still
    // has to be blended.
    overlay.fill(0xA0000000u);
    label.layerOverlay = overlay;
    label.animationClock.start();
    QImage target(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    // Rendering into an image paints the label synchronously, without a window or a paint event;
    // the image keeps the last of the ten.
    const double repaint = bestMs(10, [&] { label.render(&target); });
    std::printf("label repaint 1920x1080 of 3840x2160 with overlay: %.1f ms\n", repaint);
    if (argc > 2 && !target.save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
