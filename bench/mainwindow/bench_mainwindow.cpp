// Building the main window with default settings, no plugins and a library
// of 1000 filaments (goal: under 1 s), and the first frame once the window
// is shown and both renderer threads have started (goal: under 2 s), and an
// 8192 x 8192 PNG made from a desktop photograph, from the open request to
// the fully loaded preview model (goal: under 3 s).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_mainwindow
#include "mainwindow/MainWindow.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "render/GLCanvas.h"
#include "render/OffscreenRenderer.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kFilaments = 1000;

// A configuration folder with no plugins and a library of 1000 filaments,
// loaded into the process-wide library the window takes.
struct Setup
{
    QTemporaryDir dir;
    QString programDir;

    Setup()
    {
        tintaraInitResources();
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.sync();
        programDir = dir.filePath(QStringLiteral("program"));
        QDir().mkpath(programDir);

        QJsonArray filaments;
        for (int i = 0; i < kFilaments; ++i) {
            FilamentDef filament(true, QColor::fromHsv(i % 360, 200, 50 + i % 200), QStringLiteral("Brand %1").arg(i % 20),
                                 QStringLiteral("Colour %1").arg(i), 0.5 + (i % 100) / 10.0,
                                 i % 3 == 0 ? QStringLiteral("PETG") : QStringLiteral("PLA"), i % 4,
                                 QColor::fromHsv((i * 7) % 360, 255, 255), 0.25f);
            filaments.append(filament.toJson(false));
        }
        const QString folder = dir.filePath(QStringLiteral("Filaments"));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/personal_library.json"));
        if (file.open(QIODevice::WriteOnly))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("Filaments"), filaments}}).toJson());
        file.close();
        FilamentLibrary::instance()->loadLibraries(folder, true);
    }
};

Setup &setup()
{
    static Setup instance;
    return instance;
}

void BM_ConstructWindow(benchmark::State &state)
{
    Setup &data = setup();
    if (FilamentLibrary::instance()->allFilaments().size() != kFilaments)
        state.SkipWithError("the filament library did not load");
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<MainWindow>(data.programDir, QString(), nullptr);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!window->isConstructionDone())
            state.SkipWithError("the window was not fully built");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConstructWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// From show() to the canvas's first frame with both renderer threads running
// and their render objects added.
void BM_FirstFrame(benchmark::State &state)
{
    Setup &data = setup();
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<MainWindow>(data.programDir, QString(), nullptr);
        auto *canvas = window->findChild<GLCanvas *>();
        int frames = 0;
        QObject::connect(canvas, &GLCanvas::redrawn, canvas, [&frames] { ++frames; });
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        window->show();
        bool done = false;
        while (!done && timer.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QList<RendererThread *> threads = window->findChildren<RendererThread *>();
            bool running = threads.size() == 2;
            for (RendererThread *thread : threads)
                running = running && thread->isRunning();
            done = running && frames > 0;
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!done)
            state.SkipWithError("no first frame within 20 s");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A desktop photograph scaled to 8192 x 8192 and written as PNG once.
QString largePicture()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    const QStringList candidates = {QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"),
                                    QStringLiteral("/usr/share/images/desktop-base/desktop-grub.png")};
    for (const QString &candidate : candidates) {
        QImage photo(candidate);
        if (photo.isNull())
            continue;
        const QString target = setup().dir.filePath(QStringLiteral("large-photo.png"));
        if (photo.scaled(8192, 8192, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(target)) {
            path = target;
            break;
        }
    }
    return path;
}

// From the open request (as a dropped file arrives) to MeshFullyLoaded.
void BM_OpenLargePicture(benchmark::State &state)
{
    Setup &data = setup();
    const QString picture = largePicture();
    if (picture.isEmpty()) {
        state.SkipWithError("no desktop photograph to scale (install gnome-backgrounds)");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<MainWindow>(data.programDir, QString(), nullptr);
        window->show();
        QElapsedTimer startup;
        startup.start();
        while (startup.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const QList<RendererThread *> threads = window->findChildren<RendererThread *>();
            if (threads.size() == 2 && threads[0]->isRunning() && threads[1]->isRunning())
                break;
        }
        bool loaded = false;
        QObject::connect(window.get(), &MainWindow::MeshFullyLoaded, window.get(), [&loaded] { loaded = true; });
        state.ResumeTiming();

        QElapsedTimer timer;
        timer.start();
        emit window->FileURLDropped(picture);
        while (!loaded && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!loaded)
            state.SkipWithError("the preview model did not finish loading within 60 s");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenLargePicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
