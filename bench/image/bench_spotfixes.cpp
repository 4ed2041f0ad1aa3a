// Times how a project with many SpotFixes comes onto a new region map: the
// image view is given a photograph's heights and a project holding 2,000 to
// 100,000 SpotFixes read from a file (no coverage yet), the map is built and
// the SpotFixes are applied. Reported per case: the time until their masks
// are published, the longest time the GUI thread did not answer (a 5 ms
// timer's largest gap), and the memory the view holds afterwards.
//
// Usage: bench_spotfixes [picture] [WxH:COUNT[:TOLERANCE] ...]
// Default cases: 333x333 (the example project at its default detail) and
// 2000x2000 (200 mm at 0.1 mm), each with 2,000 and 20,000 SpotFixes whose
// tolerances are 0 or 1 layer; and 334x334 with 100,000 SpotFixes whose
// seeds also lie just outside the picture and whose tolerances reach 5
// layers, so that most of them grow over most of the picture.

#include "../StageReport.h"
#include "image/BaseImage.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

namespace {
// SpotFixes as a project file brings them: seeds anywhere on the picture,
// tolerances of up to maxTolerance layers, deltas of a few layers, some
// flattening, every tenth with inside-loop fill. With wide tolerances the
// seeds also lie up to 5 % beyond the picture's edges, as a file made for a
// picture of another shape holds them.
std::vector<SpotFix> storedFixes(int count, int maxTolerance)
{
    QRandomGenerator rng(79);
    const bool wide = maxTolerance > 1;
    const auto position = [&rng, wide] { return wide ? rng.generateDouble() * 1.1 - 0.05 : rng.generateDouble(); };
    std::vector<SpotFix> fixes;
    fixes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        SpotFix fix;
        fix.id = i + 1;
        const int records = 1 + int(rng.bounded(3));
        const bool loop = i % 10 == 0;
        for (int k = 0; k < records; ++k) {
            const double x = position(), y = position();
            fix.regions.push_back({x, y, int(rng.bounded(maxTolerance + 1)), int(rng.bounded(maxTolerance + 1)),
                                   loop});
        }
        fix.delta = int(rng.bounded(7)) - 3;
        fix.flattenMode = i % 7 == 0 ? 1 : 0;
        fixes.push_back(std::move(fix));
    }
    return fixes;
}

struct Outcome
{
    double applyMs = 0.0;
    double longestStallMs = 0.0;
    double heldMb = 0.0;
    size_t covering = 0;
    double maskMb = 0.0;    // mask words held by all SpotFixes
    qint64 outlineRects = 0; // rectangles of all outlines
};

Outcome runCase(QApplication& app, const QImage& photo, int w, int h, int count, int maxTolerance)
{
    auto project = std::make_shared<ProjectState>();
    project->StopRedrawTimer();
    // The example project's relief: 0.12 mm layers on a 0.24 mm base, 0.36..3.24 mm.
    project->layer_height = 0.12f;
    project->base_layer_height = 0.24f;
    project->min_depth = 0.36f;
    project->max_depth = 3.24f;
    project->zRange = 3.24f - 0.36f + 0.12f;
    project->codeStep = 65535 / 24;
    MeshModel model(project, 1 << 20);
    model.width = quint32(w);
    model.height = quint32(h);
    const QImage scaled =
        photo.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    model.heights.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            model.heights[size_t(h - 1 - y) * size_t(w) + size_t(x)] = quint16(qGray(scaled.pixel(x, y)) * 257);

    Outcome outcome;
    malloc_trim(0);
    const double before = StageReport::readMemory().rssMb;
    {
        BaseImage view(project.get(), QStringLiteral(":"));
        view.setMeshModel(&model);
        project->spotFixes = storedFixes(count, maxTolerance);

        QElapsedTimer clock, sinceTick;
        bool done = false;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            outcome.longestStallMs = std::max(outcome.longestStallMs, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        QObject::connect(&view, &BaseImage::SpotFixMaskChanged, &app, [&] {
            if (done || !view.regionMapReady())
                return;
            done = true;
            outcome.applyMs = clock.nsecsElapsed() / 1e6;
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        });
        clock.start();
        sinceTick.start();
        ticker.start();
        view.invalidateRegionMap();
        app.exec();
        ticker.stop();
        outcome.longestStallMs = std::max(outcome.longestStallMs, sinceTick.nsecsElapsed() / 1e6);
        QThreadPool::globalInstance()->waitForDone();
        malloc_trim(0); // what is held, not what the allocator kept of what was freed
        outcome.heldMb = StageReport::readMemory().rssMb - before;
        for (const SpotFix& fix : project->spotFixes) {
            outcome.covering += fix.coveredRegions.isEmpty() ? 0 : 1;
            outcome.maskMb += double(fix.pixels.size()) * 4.0 / 1048576.0;
            outcome.outlineRects += fix.outline.elementCount() / 5;
        }
    }
    return outcome;
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString picturePath = QStringLiteral(TINTARA_SHIPPED_SOURCE "/Projects/Astronaut.png");
    QStringList cases;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.contains(QLatin1Char(':')))
            cases << arg;
        else
            picturePath = arg;
    }
    if (cases.isEmpty())
        cases = {QStringLiteral("333x333:2000"), QStringLiteral("333x333:20000"), QStringLiteral("2000x2000:2000"),
                 QStringLiteral("2000x2000:20000"), QStringLiteral("334x334:100000:5")};
    const QImage photo(picturePath);
    if (photo.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(picturePath));
        return 1;
    }
    static const QRegularExpression form(QStringLiteral("^(\\d+)x(\\d+):(\\d+)(?::(\\d+))?$"));
    for (const QString& text : cases) {
        const QRegularExpressionMatch m = form.match(text);
        if (!m.hasMatch()) {
            std::fprintf(stderr, "not a case: %s (WxH:COUNT[:TOLERANCE])\n", qPrintable(text));
            return 1;
        }
        const int w = m.captured(1).toInt(), h = m.captured(2).toInt(), count = m.captured(3).toInt();
        const int maxTolerance = m.captured(4).isEmpty() ? 1 : std::min(m.captured(4).toInt(), 50);
        const Outcome o = runCase(app, photo, w, h, count, maxTolerance);
        std::printf("%5d x %-5d %6d SpotFixes (tolerance 0-%d): applied in %9.1f ms, GUI thread held at most %8.1f ms, "
                    "%zu covering, view held %ld MB (masks %.1f MB, %lld outline rectangles; peak RSS %ld MB)\n",
                    w, h, count, maxTolerance, o.applyMs, o.longestStallMs, o.covering, long(o.heldMb), o.maskMb,
                    static_cast<long long>(o.outlineRects), long(StageReport::readMemory().peakMb));
        std::fflush(stdout);
    }
    return 0;
}
