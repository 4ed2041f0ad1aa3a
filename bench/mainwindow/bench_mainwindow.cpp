// Building the main window with default settings, no plugins and a library
// of 1000 filaments (goal: under 1 s), and the first frame once the window
// is shown and both renderer threads have started (goal: under 2 s), and an
// 8192 x 8192 PNG made from a desktop photograph, from the open request to
// the fully loaded preview model (goal: under 3 s).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb
//     tests/run-isolated.sh build/bench/bench_mainwindow
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "../../tests/support/WindowTestEnv.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "project/ProjectState.h"
#include "render/GLCanvas.h"
#include "render/OffscreenRenderer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QMessageBox>
#include <QTimer>
#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kFilaments = 1000;

// A configuration folder with no plugins and a library of 1000 filaments,
// loaded into the process-wide library the window takes.
struct Setup
{
    WindowTestEnv env;
    QString programDir;

    Setup()
    {
        WindowTestEnv::initResources();
        env.reset();
        programDir = env.makeFolder(QStringLiteral("program"));

        QJsonArray filaments;
        for (int i = 0; i < kFilaments; ++i) {
            FilamentDef filament(true, QColor::fromHsv(i % 360, 200, 50 + i % 200), QStringLiteral("Brand %1").arg(i % 20),
                                 QStringLiteral("Colour %1").arg(i), 0.5 + (i % 100) / 10.0,
                                 i % 3 == 0 ? QStringLiteral("PETG") : QStringLiteral("PLA"), i % 4,
                                 QColor::fromHsv((i * 7) % 360, 255, 255), 0.25f);
            filaments.append(filament.toJson(false));
        }
        const QString folder = env.makeFolder(QStringLiteral("Filaments"));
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

// Whether both renderer threads of the window have started.
bool renderersRunning(const MainWindow &window)
{
    const QList<RendererThread *> threads = window.findChildren<RendererThread *>();
    return threads.size() == 2 && threads[0]->isRunning() && threads[1]->isRunning();
}

// Runs the window's start-up until both renderer threads have started (at
// most 20 s).
void waitForRenderers(const MainWindow &window)
{
    QElapsedTimer startup;
    startup.start();
    while (startup.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (renderersRunning(window))
            break;
    }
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
            done = renderersRunning(*window) && frames > 0;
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
        const QString target = setup().env.inConfig(QStringLiteral("large-photo.png"));
        if (photo.scaled(8192, 8192, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(target)) {
            path = target;
            break;
        }
    }
    return path;
}

// The autosave of an earlier window would be offered to the next one in a
// modal question while it is being timed: each window starts without one.
void removeAutosaves()
{
    const QDir folder(SessionSupport::autosaveFolder());
    for (const QFileInfo &file : folder.entryInfoList({QStringLiteral(".autosave*")}, QDir::Files | QDir::Hidden))
        QFile::remove(file.absoluteFilePath());
}

// From the open request (as a dropped file arrives) to MeshFullyLoaded, read
// when the signal arrives. The event that emits it may go on afterwards, and
// the loop below runs whatever else is queued: "settled_ms" is the time until
// the loop got back, for the user's view of the whole open.
void BM_OpenLargePicture(benchmark::State &state)
{
    Setup &data = setup();
    const QString picture = largePicture();
    if (picture.isEmpty()) {
        state.SkipWithError("no desktop photograph to scale (install gnome-backgrounds)");
        return;
    }
    double settledMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        removeAutosaves();
        auto window = std::make_unique<MainWindow>(data.programDir, QString(), nullptr);
        window->show();
        waitForRenderers(*window);
        QElapsedTimer timer;
        qint64 loadedAt = -1;
        QObject::connect(window.get(), &MainWindow::MeshFullyLoaded, window.get(), [&] {
            if (loadedAt < 0)
                loadedAt = timer.nsecsElapsed();
        });
        state.ResumeTiming();

        timer.start();
        emit window->FileURLDropped(picture);
        while (loadedAt < 0 && timer.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        settledMs += timer.nsecsElapsed() / 1e6;
        state.SetIterationTime((loadedAt < 0 ? timer.nsecsElapsed() : loadedAt) / 1e9);
        if (loadedAt < 0)
            state.SkipWithError("the preview model did not finish loading within 60 s");
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
    state.counters["settled_ms"] = settledMs / double(state.iterations());
}
BENCHMARK(BM_OpenLargePicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

// Opens a file the way a drop does and waits for the queued open to run.
void openNow(MainWindow &window, const QString &path)
{
    emit window.FileURLDropped(path);
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
}

// A window with its renderers running, shown at a fixed size.
std::unique_ptr<MainWindow> shownWindow()
{
    removeAutosaves();
    auto window = std::make_unique<MainWindow>(setup().programDir, QString(), nullptr);
    window->resize(1600, 1000);
    window->show();
    waitForRenderers(*window);
    return window;
}

// The picture part of an open: from the open request to the picture read,
// sized and handed to the views (OpenFile returns), for the 8192 x 8192 PNG.
void BM_OpenLargePictureOnGuiThread(benchmark::State &state)
{
    const QString picture = largePicture();
    if (picture.isEmpty()) {
        state.SkipWithError("no desktop photograph to scale");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto window = shownWindow();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        openNow(*window, picture);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenLargePictureOnGuiThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A 24-megapixel photograph (6000 x 4000) written as PNG once.
QString photo24MP()
{
    static QString path;
    if (!path.isEmpty())
        return path;
    QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp"));
    if (photo.isNull())
        photo = QImage(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
    if (photo.isNull())
        return path;
    const QString target = setup().env.inConfig(QStringLiteral("photo-24mp.png"));
    if (photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(target))
        path = target;
    return path;
}

// One step of a window resize with a 24-MP picture open: the resize event
// and everything it sets off on the GUI thread, until the queue is empty.
void BM_ResizeStepWith24MPPicture(benchmark::State &state)
{
    const QString picture = photo24MP();
    if (picture.isEmpty()) {
        state.SkipWithError("no desktop photograph to scale");
        return;
    }
    auto window = shownWindow();
    openNow(*window, picture);
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    int step = 0;
    for (auto _ : state) {
        const QSize size = (step++ % 2) ? QSize(1600, 1000) : QSize(1624, 1012);
        QElapsedTimer timer;
        timer.start();
        window->resize(size);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_ResizeStepWith24MPPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

long peakResidentKB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// An SVG drawing of 450 x 300 mm rendered at 0.05 mm detail (9001 x 6001
// pixels): from the open request to the picture handed to the views. The
// peak resident memory of the process is reported as a counter (run this
// benchmark alone for a meaningful figure).
void BM_OpenSvgAtFineDetail(benchmark::State &state)
{
    const QString svg = setup().env.inConfig(QStringLiteral("plan-450x300.svg"));
    {
        QFile file(svg);
        if (!file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the drawing");
            return;
        }
        QByteArray body = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"450mm\" height=\"300mm\" "
                          "viewBox=\"0 0 450 300\">";
        for (int i = 0; i < 60; ++i)
            body += QStringLiteral("<circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"#%4\"/>")
                        .arg(15 + (i * 37) % 420)
                        .arg(15 + (i * 53) % 270)
                        .arg(5 + i % 30)
                        .arg(QString::number(0x203040 + i * 0x030507, 16).right(6))
                        .toUtf8();
        body += "</svg>";
        file.write(body);
    }
    auto window = shownWindow();
    // The size from the drawing (clamped to the 450 x 450 mm limits keeps
    // 450 x 300) and the finest detail.
    for (QAction *action : window->findChildren<QAction *>())
        if (action->text() == QLatin1String("Use Image Size (mm)"))
            action->setChecked(true);
    auto *project = window->findChild<ProjectState *>();
    if (!project) {
        state.SkipWithError("no project state");
        return;
    }
    // The preview cannot hold 9001 x 6001 points within the default triangle
    // limit: its detail is raised with a modal message, which is answered
    // here (the drawing is rendered at 0.05 mm before that check).
    int raised = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, &answer, [&raised] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            ++raised;
            box->accept();
        }
    });
    answer.start(20);
    for (auto _ : state) {
        project->min_detail = 0.05f;
        QElapsedTimer timer;
        timer.start();
        openNow(*window, svg);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (qAbs(project->width_in_mm - 450.0f) > 0.5f || qAbs(project->height_in_mm - 300.0f) > 0.5f)
            state.SkipWithError("the drawing was not sized 450 x 300 mm");
    }
    state.counters["peak_MB"] = double(peakResidentKB()) / 1024.0;
    state.counters["detail_raised"] = raised;
}
BENCHMARK(BM_OpenSvgAtFineDetail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
