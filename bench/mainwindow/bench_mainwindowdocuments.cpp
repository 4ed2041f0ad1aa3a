// Saving a project that carries a 20-megapixel photograph inside it (goal:
// under 2 s, the relief's STL aside: its task has its own benchmark in
// bench_mainwindowtasks), and opening that project again until the picture
// and every control are back (goal: under 3 s).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_mainwindowdocuments
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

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

} // namespace
