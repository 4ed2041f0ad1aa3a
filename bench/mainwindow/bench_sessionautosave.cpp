// The GUI thread's share of one autosave of the real window: a 20-megapixel
// photograph and an autosave tree of 100 snapshots. Run under a display:
//   xvfb-run -a tests/run-isolated.sh env QT_QPA_PLATFORM=xcb bench/bench_sessionautosave
// TINTARA_BENCH_PICTURE names another picture (default: the GNOME wood
// background photograph). Counters: the tree file's size after 100
// autosaves, and how often the picture's PNG was written.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "mainwindow/MainWindowSessionSupport.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "services/TranslationManager.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

class BenchSessionAutosave
{
public:
    BenchSessionAutosave()
    {
        tintaraInitResources();
        translations = std::make_unique<TranslationManager>(qApp, nullptr);
        window = std::make_unique<MainWindow>(programDir.path(), QString(), translations.get(), nullptr);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            qWarning("the window was not shown within 30 s: the figures include its first paint");
        const QString path = qEnvironmentVariable("TINTARA_BENCH_PICTURE",
                                                  QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp"));
        // 5472 x 3648: a 20-megapixel camera picture.
        window->currentImage = SVGImage(QImage(path).convertToFormat(QImage::Format_RGB32).scaled(
            5472, 3648, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        window->projectState->markSaved();
        window->autosaveTreeManager->clear();
    }

    // One autosave of a changed project; returns the GUI thread's time in
    // seconds and waits for the writer outside that time.
    double autosaveOnce()
    {
        window->projectState->width_in_mm += 0.5f;
        QElapsedTimer clock;
        clock.start();
        window->UpdateAutoSave();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        while (window->autosaveTaskRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return seconds;
    }

    qint64 treeFileSize() const
    {
        return QFileInfo(AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window->versionText).tree).size();
    }
    int treeNodes() const { return window->autosaveTreeManager->nodeIds().size(); }
    QString imageFile() const
    {
        return AutosaveTask::pathsFor(SessionSupport::autosaveFolder(), window->versionText).image;
    }

private:
    QTemporaryDir programDir;
    std::unique_ptr<TranslationManager> translations;
    std::unique_ptr<MainWindow> window;
};

namespace {

BenchSessionAutosave &session()
{
    static BenchSessionAutosave instance;
    return instance;
}

void BM_AutosaveGuiThread(benchmark::State &state)
{
    BenchSessionAutosave &bench = session();
    // Fill the tree to 100 snapshots first; counts the picture's writes.
    int pictureWrites = 0;
    QFileInfo image(bench.imageFile());
    QDateTime lastWrite;
    double worstFill = 0.0;
    for (int i = 0; bench.treeNodes() < 100 && i < 200; ++i) {
        worstFill = std::max(worstFill, bench.autosaveOnce());
        image.refresh();
        if (image.exists() && image.lastModified() != lastWrite) {
            ++pictureWrites;
            lastWrite = image.lastModified();
        }
    }
    const qint64 treeBytes = bench.treeFileSize();
    for (auto _ : state)
        state.SetIterationTime(bench.autosaveOnce());
    state.counters["tree_nodes"] = bench.treeNodes();
    state.counters["tree_file_bytes_after_100"] = double(treeBytes);
    state.counters["picture_png_writes_in_100"] = pictureWrites;
    state.counters["worst_fill_ms"] = worstFill * 1000.0;
}
BENCHMARK(BM_AutosaveGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
