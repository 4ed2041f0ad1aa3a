// Going to a snapshot through the real loader while the window shows a
// 24-megapixel picture: how long the GUI thread is held at a stretch (the
// longest gap between two ticks of a 5 ms timer, i.e. how long the window
// cannot paint or answer; goal: under 100 ms) from the start of the
// navigation until the window has settled: the loader has returned, the
// work it queued (the window's controls, the cores, the previews, the 3D
// view's rebuild and repaint) has run and the thread pool is idle again.
// Counters: loader_ms, the loader's own wall time; after_ms, the longest
// stall after the loader returned; settled_ms, the time until the last of
// that work.
// Three roads: the same picture read from its file, the same picture with its
// PNG text cached in the project (as after a save with the picture inside),
// and a snapshot of another 24-megapixel picture file.
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_snapshotnavigation
#include "mainwindow/MainWindow.h"

#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

struct Navigation
{
    qint64 longestStallNs = 0;
    qint64 loaderNs = 0;
    qint64 longestStallAfterNs = 0;
    qint64 settledNs = 0;
};

class BenchSnapshotNavigation
{
public:
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QString currentPicture;
    QString otherPicture;
    bool ready = false;

    BenchSnapshotNavigation()
    {
        tintaraInitResources();
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        settings.sync();
        const QImage first(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
        const QImage second(QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp"));
        if (first.isNull() || second.isNull())
            return;
        // 6000 x 4000: 24 megapixels each, written as PNG files.
        currentPicture = dir.filePath(QStringLiteral("current.png"));
        otherPicture = dir.filePath(QStringLiteral("other.png"));
        if (!first.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(currentPicture, "PNG", 90)
            || !second.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .save(otherPicture, "PNG", 90))
            return;
        window = std::make_unique<MainWindow>(dir.path(), QString(), nullptr);
        // The window goes before the application object does.
        instance = this;
        qAddPostRoutine([] { instance->window.reset(); });
        window->resize(1600, 1000);
        window->show();
        ready = openCurrent();
    }

    bool openCurrent()
    {
        if (!window->OpenImage(currentPicture, false))
            return false;
        settle();
        window->userTreeManager->clear();
        window->autosaveTreeManager->clear();
        window->userTreeManager->startTree(window->projectState->toJson());
        window->autosaveTreeManager->startTree(window->projectState->toJson());
        return true;
    }

    // Lets the pool and the event loop finish what the last step started.
    static void settle()
    {
        for (int i = 0; i < 20; ++i) {
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
        }
        // The redraw timers and the repaint they start.
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    Navigation navigate(const QString &picture, bool cachedText)
    {
        if (cachedText && window->projectState->embeddedImage.isEmpty()) {
            window->CacheCurrentImageText();
            settle();
        } else if (!cachedText) {
            window->projectState->embeddedImage.clear();
        }
        QJsonObject state = window->projectState->snapshotJson();
        state.insert(QStringLiteral("image"), picture);
        state.insert(QStringLiteral("width_in_mm"), 100.0 + double(++round % 7));
        const QUuid node = window->userTreeManager->createSnapshot(state, QStringLiteral("bench"), false, {}, false, {});

        Navigation result;
        QElapsedTimer wall;
        QElapsedTimer sinceTick;
        bool loaderReturned = false;
        qint64 lastWorkEndNs = 0;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.nsecsElapsed();
            result.longestStallNs = std::max(result.longestStallNs, gap);
            if (loaderReturned)
                result.longestStallAfterNs = std::max(result.longestStallAfterNs, gap);
            // A tick late by more than a frame ends a stretch of work.
            if (gap > 20'000'000)
                lastWorkEndNs = wall.nsecsElapsed();
            sinceTick.restart();
        });
        ticker.start();
        wall.start();
        sinceTick.start();
        window->LoadNavigatedState(node, QJsonDocument(state));
        result.loaderNs = wall.nsecsElapsed();
        result.longestStallNs = std::max(result.longestStallNs, sinceTick.nsecsElapsed());
        lastWorkEndNs = result.loaderNs;
        loaderReturned = true;

        // What the loader left queued: the redraw timer, the rebuild and
        // paint of the 3D view, the previews, the pool's tasks and their
        // replies. Settled once the pool is idle and the loop has turned
        // freely for a second.
        QElapsedTimer quiet;
        quiet.start();
        qint64 seenWorkEnd = lastWorkEndNs;
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (lastWorkEndNs != seenWorkEnd || QThreadPool::globalInstance()->activeThreadCount() > 0) {
                seenWorkEnd = lastWorkEndNs;
                quiet.restart();
            }
            if (quiet.elapsed() >= 1000)
                break;
        }
        result.settledNs = lastWorkEndNs;
        ticker.stop();
        return result;
    }

private:
    int round = 0;
    static inline BenchSnapshotNavigation *instance = nullptr;
};

namespace {

BenchSnapshotNavigation &bench()
{
    static BenchSnapshotNavigation instance;
    return instance;
}

struct Totals
{
    qint64 loaderNs = 0;
    qint64 longestStallAfterNs = 0;
    qint64 settledNs = 0;

    void add(benchmark::State &state, const Navigation &navigation)
    {
        state.SetIterationTime(double(navigation.longestStallNs) / 1e9);
        loaderNs += navigation.loaderNs;
        longestStallAfterNs = std::max(longestStallAfterNs, navigation.longestStallAfterNs);
        settledNs += navigation.settledNs;
    }

    void report(benchmark::State &state) const
    {
        const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        state.counters["loader_ms"] = double(loaderNs) / 1e6 / runs;
        state.counters["after_ms"] = double(longestStallAfterNs) / 1e6;
        state.counters["settled_ms"] = double(settledNs) / 1e6 / runs;
    }
};

void BM_SamePictureFromFile(benchmark::State &state)
{
    if (!bench().ready) {
        state.SkipWithError("no desktop photographs (install gnome-backgrounds)");
        return;
    }
    Totals totals;
    for (auto _ : state)
        totals.add(state, bench().navigate(bench().currentPicture, false));
    totals.report(state);
}
BENCHMARK(BM_SamePictureFromFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SamePictureWithCachedText(benchmark::State &state)
{
    if (!bench().ready) {
        state.SkipWithError("no desktop photographs (install gnome-backgrounds)");
        return;
    }
    Totals totals;
    for (auto _ : state)
        totals.add(state, bench().navigate(bench().currentPicture, true));
    totals.report(state);
}
BENCHMARK(BM_SamePictureWithCachedText)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AnotherPicture(benchmark::State &state)
{
    if (!bench().ready) {
        state.SkipWithError("no desktop photographs (install gnome-backgrounds)");
        return;
    }
    Totals totals;
    for (auto _ : state) {
        state.PauseTiming();
        bench().openCurrent();
        state.ResumeTiming();
        totals.add(state, bench().navigate(bench().otherPicture, false));
    }
    totals.report(state);
}
BENCHMARK(BM_AnotherPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
