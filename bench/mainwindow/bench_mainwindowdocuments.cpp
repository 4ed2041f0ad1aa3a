// Saving a project that carries a 20-megapixel photograph inside it (goal:
// under 2 s, the relief's STL aside: its task has its own benchmark in
// bench_mainwindowtasks), and opening that project again until the picture
// and every control are back (goal: under 3 s). Opening a large binary STL
// model alone: how long the GUI thread is held at a stretch from the command
// until the model is shown and drawn once; the swap of the model read into
// the window (goal: under 100 ms) apart from its first draw, whose buffer
// uploads and drawing are the GL driver's work.
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_mainwindowdocuments
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

class TestMainWindowDocuments; // the window lets this bench reach its members

namespace {

// 5472 x 3648: a 20-megapixel camera's frame, made from a desktop photograph.
QImage photograph()
{
    static QImage picture;
    if (!picture.isNull())
        return picture;
    for (const QString &candidate : {QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"),
                                     QStringLiteral("/usr/share/images/desktop-base/desktop-grub.png")}) {
        QImage photo(candidate);
        if (!photo.isNull()) {
            picture = photo.convertToFormat(QImage::Format_RGB32)
                          .scaled(5472, 3648, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            break;
        }
    }
    return picture;
}

struct Setup
{
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;

    Setup()
    {
        tintaraInitResources();
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.filePath("config"));
        settings.sync();
        QDir().mkpath(dir.filePath("config"));
        QDir().mkpath(dir.filePath("program"));
        window = std::make_unique<MainWindow>(dir.filePath("program"), QString(), nullptr);
        window->show();
        // The window goes while the application still exists.
        self = this;
        qAddPostRoutine([] { self->window.reset(); });
    }
    static inline Setup *self = nullptr;
};

Setup &setup()
{
    static Setup instance;
    return instance;
}

} // namespace

// The window's members are reached through this friend of the class.
class TestMainWindowDocuments
{
public:
    static bool save(MainWindow &window, const QImage &picture, const QString &file)
    {
        window.stlMode = false;
        window.currentImage = SVGImage(picture.copy()); // a new picture: nothing cached
        window.imageFilePath = QFileInfo(file).absolutePath() + QStringLiteral("/photo.png");
        window.saveImageInProjectAction->setChecked(true);
        return window.SaveProject(file, true, true, QJsonObject());
    }
    static bool open(MainWindow &window, const QString &file)
    {
        return window.OpenProjectFile(file, QString()) && !static_cast<const QImage &>(window.currentImage).isNull();
    }

    // Closes the document shown without asking, and lets what that left
    // queued (the old model's deletion, the pool's work) run.
    static void closeDocument(MainWindow &window)
    {
        window.closeDocumentUnasked();
        QElapsedTimer spin;
        spin.start();
        while (spin.elapsed() < 500) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    struct ModelOpen
    {
        bool ok = false;
        qint64 longestStallNs = 0; // from the command until the model was drawn once
        qint64 swapStallNs = 0;    // the stretch that ends as the open returns: the swap
        qint64 drawStallNs = 0;    // the longest after it, the first draw included
        qint64 totalNs = 0;
    };

    // Opens `file` the way File > Open and a drop do, with a 5 ms timer on
    // the GUI thread measuring the gaps between its ticks, and waits until
    // the view has drawn the model once and the timer has ticked after it.
    static ModelOpen openModel(MainWindow &window, const QString &file)
    {
        ModelOpen result;
        GLCanvas *canvas = window.glCanvas.get();
        if (!canvas)
            return result;
        QElapsedTimer wall;
        QElapsedTimer sinceTick;
        bool returned = false;
        bool drawn = false;
        bool tickedAfterDraw = false;
        QTimer ticker;
        ticker.setInterval(5);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.nsecsElapsed();
            result.longestStallNs = std::max(result.longestStallNs, gap);
            if (returned)
                result.drawStallNs = std::max(result.drawStallNs, gap);
            if (drawn)
                tickedAfterDraw = true;
            sinceTick.restart();
        });
        const QMetaObject::Connection painted = QObject::connect(canvas, &GLCanvas::redrawn, [&] {
            if (returned && window.meshModel && canvas->drawables().count(window.meshModel))
                drawn = true;
        });
        ticker.start();
        wall.start();
        sinceTick.start();
        window.OpenFile(file);
        result.swapStallNs = sinceTick.nsecsElapsed();
        result.longestStallNs = std::max(result.longestStallNs, result.swapStallNs);
        returned = true;
        const bool opened = window.stlMode && window.stlPath == file;
        const QDeadlineTimer deadline(120000);
        while (opened && !tickedAfterDraw && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        result.totalNs = wall.nsecsElapsed();
        ticker.stop();
        QObject::disconnect(painted);
        result.ok = opened && tickedAfterDraw;
        return result;
    }
};

namespace {

void BM_SaveWithEmbeddedPhoto(benchmark::State &state)
{
    Setup &data = setup();
    const QImage picture = photograph();
    if (picture.isNull()) {
        state.SkipWithError("no desktop photograph (install gnome-backgrounds or desktop-base)");
        return;
    }
    const QString file = data.dir.filePath(QStringLiteral("Photo.tnt"));
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool saved = TestMainWindowDocuments::save(*data.window, picture, file);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!saved)
            state.SkipWithError("the project was not saved");
    }
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
BENCHMARK(BM_SaveWithEmbeddedPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OpenWithEmbeddedPhoto(benchmark::State &state)
{
    Setup &data = setup();
    const QString file = data.dir.filePath(QStringLiteral("Photo.tnt"));
    if (!QFileInfo::exists(file) && !TestMainWindowDocuments::save(*data.window, photograph(), file)) {
        state.SkipWithError("no project to open");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const bool opened = TestMainWindowDocuments::open(*data.window, file);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!opened)
            state.SkipWithError("the project did not open");
    }
}
BENCHMARK(BM_OpenWithEmbeddedPhoto)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A binary STL of `count` triangles: a wavy sheet 200 x 200 mm, 2 to 12 mm
// high, two triangles a cell, written in blocks.
bool writeSheetStl(const QString &path, quint32 count)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray header(80, ' ');
    header.replace(0, 11, "bench sheet");
    file.write(header);
    char countBytes[4];
    std::memcpy(countBytes, &count, 4);
    file.write(countBytes, 4);
    const quint32 cells = (count + 1) / 2;
    const quint32 side = quint32(std::ceil(std::sqrt(double(cells))));
    const float step = 200.0f / float(side);
    auto height = [step](quint32 column, quint32 row) {
        return 7.0f + 5.0f * std::sin(float(column) * step * 0.05f) * std::cos(float(row) * step * 0.05f);
    };
    constexpr quint32 kBlock = 1u << 16;
    std::vector<char> block(size_t(kBlock) * 50);
    for (quint32 first = 0; first < count; first += kBlock) {
        const quint32 n = std::min(kBlock, count - first);
        std::memset(block.data(), 0, size_t(n) * 50);
        for (quint32 k = 0; k < n; ++k) {
            const quint32 t = first + k;
            const quint32 cell = t / 2, column = cell % side, row = cell / side;
            const quint32 corners[2][3][2] = {{{0, 0}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}, {0, 1}}};
            float v[9];
            for (int c = 0; c < 3; ++c) {
                const quint32 x = column + corners[t % 2][c][0], y = row + corners[t % 2][c][1];
                v[c * 3 + 0] = float(x) * step;
                v[c * 3 + 1] = float(y) * step;
                v[c * 3 + 2] = height(x, y);
            }
            std::memcpy(block.data() + size_t(k) * 50 + 12, v, sizeof v);
        }
        if (file.write(block.data(), qint64(n) * 50) != qint64(n) * 50)
            return false;
    }
    return file.flush();
}

void BM_OpenLargeModel(benchmark::State &state)
{
    Setup &data = setup();
    const quint32 count = quint32(state.range(0));
    const QString file = data.dir.filePath(QStringLiteral("Sheet%1.stl").arg(count));
    if (!QFileInfo::exists(file) && !writeSheetStl(file, count)) {
        state.SkipWithError("the model could not be written");
        return;
    }
    qint64 swapNs = 0, drawNs = 0, totalNs = 0;
    for (auto _ : state) {
        // Each open starts from an empty window, as the first of a session.
        state.PauseTiming();
        TestMainWindowDocuments::closeDocument(*data.window);
        state.ResumeTiming();
        const TestMainWindowDocuments::ModelOpen open = TestMainWindowDocuments::openModel(*data.window, file);
        if (!open.ok) {
            state.SkipWithError("the model was not opened and drawn");
            return;
        }
        state.SetIterationTime(double(open.longestStallNs) / 1e9);
        swapNs = std::max(swapNs, open.swapStallNs);
        drawNs = std::max(drawNs, open.drawStallNs);
        totalNs += open.totalNs;
    }
    state.counters["swap_ms"] = double(swapNs) / 1e6;
    state.counters["draw_ms"] = double(drawNs) / 1e6;
    state.counters["open_s"] = double(totalNs) / 1e9 / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["MB"] = double(QFileInfo(file).size()) / 1e6;
}
// The time reported is the longest stall of an open; swap_ms and draw_ms are
// the longest, over the runs, of the stretch ending as the open returns (the
// model swapped in) and of those after it (its first draw).
BENCHMARK(BM_OpenLargeModel)->Arg(4'500'000)->Arg(9'000'000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
