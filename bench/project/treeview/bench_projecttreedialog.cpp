// The project tree dialog opened on a long autosave history: the first
// refresh builds every card, decodes every thumbnail and writes every tool tip,
// then the first frame is painted. The history is a chain of 1000 autosaves of
// the program's default project, each changing a few settings, every one with
// a 192x108 PNG thumbnail cut from the Debian desktop photographs
// (TINTARA_BENCH_IMAGES: a colon-separated list of pictures to use instead).
// The first case reports wall time and the CPU time of the whole process: the
// pictures are decoded on worker threads.

#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeGraphView.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

QList<QImage> photographs()
{
    QStringList paths = qEnvironmentVariable("TINTARA_BENCH_IMAGES").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (paths.isEmpty()) {
        const QDir gnome(QStringLiteral("/usr/share/backgrounds/gnome"));
        for (const QString &name : gnome.entryList({QStringLiteral("*.webp")}, QDir::Files))
            paths.append(gnome.filePath(name));
        paths.append(QStringLiteral("/usr/share/desktop-base/emerald-theme/grub/grub-4x3.png"));
    }
    QList<QImage> images;
    for (const QString &path : paths) {
        QImage image(path);
        if (!image.isNull())
            images.append(image.scaled(768, 432, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    }
    if (images.isEmpty()) {
        QImage fallback(768, 432, QImage::Format_RGB32);
        fallback.fill(Qt::darkCyan);
        images.append(fallback);
    }
    return images;
}

// Thumbnail n: a different window of one of the pictures, as the main window's
// view would show while the user pans and zooms.
QByteArray thumbnail(const QList<QImage> &images, int n)
{
    const QImage &source = images.at(n % images.size());
    const int w = 384 + (n * 37) % 256;
    const int h = w * 9 / 16;
    const QImage window = source.copy((n * 53) % (source.width() - w + 1), (n * 29) % (source.height() - h + 1), w, h);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    window.scaled(192, 108, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    return bytes;
}

struct History
{
    ProjectTreeManager user;
    ProjectTreeManager autosave;
    qint64 thumbnailBytes = 0;
    int stateKeys = 0;

    explicit History(int nodes)
    {
        tintaraInitResources();
        const QList<QImage> images = photographs();
        ProjectState project;
        project.StopRedrawTimer();
        QJsonObject state = project.toJson();
        state.insert(QStringLiteral("image"), QStringLiteral("/home/user/Pictures/harbour.jpg"));
        stateKeys = int(state.size());
        for (int n = 0; n < nodes; ++n) {
            state.insert(QStringLiteral("median"), n % 9);
            state.insert(QStringLiteral("smoothing"), n % 13);
            state.insert(QStringLiteral("light_intensity"), n);
            const QByteArray png = thumbnail(images, n);
            thumbnailBytes += png.size();
            autosave.createSnapshot(state, QStringLiteral("Autosave"), true, png, false);
        }
    }
};

void BM_FirstRefreshOnAutosaveChain(benchmark::State &bench)
{
    static const std::unique_ptr<History> history = std::make_unique<History>(int(bench.range(0)));
    int cards = 0;
    int thumbnails = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        auto dialog = std::make_unique<ProjectTreeDialog>(&history->user, &history->autosave);
        dialog->show();
        QApplication::processEvents();
        bench.ResumeTiming();

        dialog->refresh(); // picks the autosave tab: binds, rebuilds
        dialog->repaint(); // and the first frame
        QApplication::processEvents();

        bench.PauseTiming();
        cards = int(dialog->graph()->cards().size());
        thumbnails = 0;
        for (const QPixmap &pixmap : dialog->graph()->thumbnails())
            thumbnails += pixmap.isNull() ? 0 : 1;
        dialog.reset();
        QApplication::processEvents();
        bench.ResumeTiming();
    }
    bench.counters["cards"] = cards;
    bench.counters["thumbnails"] = thumbnails;
    bench.counters["thumbnail_kB"] = double(history->thumbnailBytes) / 1024.0;
    bench.counters["state_keys"] = history->stateKeys;
}
BENCHMARK(BM_FirstRefreshOnAutosaveChain)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5)->MeasureProcessCPUTime()->UseRealTime();

// One thumbnail decoded as the rebuild does it, on one thread: the unit cost
// the first opening pays a thousand times, spread over the workers.
void BM_DecodeOneThumbnail(benchmark::State &bench)
{
    const QByteArray png = thumbnail(photographs(), 7);
    for (auto _ : bench) {
        QImage image = QImage::fromData(png, "PNG");
        benchmark::DoNotOptimize(image.constBits());
    }
    bench.counters["png_kB"] = double(png.size()) / 1024.0;
}
BENCHMARK(BM_DecodeOneThumbnail)->Unit(benchmark::kMicrosecond);

// A later refresh after one more autosave: cards and pictures are reused.
void BM_RefreshAfterOneAutosave(benchmark::State &bench)
{
    History history(int(bench.range(0)));
    ProjectTreeDialog dialog(&history.user, &history.autosave);
    dialog.show();
    dialog.refresh();
    QApplication::processEvents();
    QJsonObject state = history.autosave.activeState().object();
    const QList<QImage> images = photographs();
    int n = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        state.insert(QStringLiteral("median"), 100 + n);
        history.autosave.createSnapshot(state, QStringLiteral("Autosave"), true, thumbnail(images, n++), false);
        bench.ResumeTiming();
        dialog.refresh();
        QApplication::processEvents();
    }
    bench.counters["cards"] = double(dialog.graph()->cards().size());
}
BENCHMARK(BM_RefreshAfterOneAutosave)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
