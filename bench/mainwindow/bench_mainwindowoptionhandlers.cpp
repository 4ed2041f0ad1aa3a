// What the user waits for in the snapshot handlers, on the GUI thread:
// going to a snapshot whose picture differs from the window's 24-megapixel
// picture (the picture is cached as PNG text again; goal: under 1.5 s), and
// the snapshot taken on a mesh-mode change with that picture in the project
// (goal: under 150 ms).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_mainwindowoptionhandlers
#include "mainwindow/MainWindow.h"

#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <memory>

class TestMainWindowOptionHandlersBench
{
public:
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QString otherPicture;
    bool ready = false;

    TestMainWindowOptionHandlersBench()
    {
        tintaraInitResources();
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        settings.sync();
        QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
        if (photo.isNull())
            photo = QImage(QStringLiteral("/usr/share/images/desktop-base/desktop-grub.png"));
        if (photo.isNull())
            return;
        window = std::make_unique<MainWindow>(dir.path(), QString(), nullptr);
        window->navigatedStateLoader = [](QJsonDocument) { return true; };
        window->show();
        window->currentImage = SVGImage(photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        window->imageFilePath = dir.filePath(QStringLiteral("current.png"));
        otherPicture = dir.filePath(QStringLiteral("other.png"));
        QFile file(otherPicture);
        ready = file.open(QIODevice::WriteOnly) && file.write("x") == 1;
        file.close();
        window->userTreeManager->startTree(window->projectState->toJson());
        window->autosaveTreeManager->startTree(window->projectState->toJson());
    }

    qint64 navigate()
    {
        QJsonObject state = window->projectState->toJson();
        state.insert(QStringLiteral("image"), otherPicture);
        const QUuid node = window->userTreeManager->createSnapshot(state, QStringLiteral("bench"), false, {}, false, {});
        window->projectState->imageId = 0; // the cached text is of another picture
        QElapsedTimer timer;
        timer.start();
        window->LoadNavigatedState(node, QJsonDocument(state));
        return timer.nsecsElapsed();
    }

    bool imageTextCached() const { return !window->projectState->embeddedImage.isEmpty(); }

    qint64 meshModeSnapshot()
    {
        window->userSettings->autoSnapshotOnMeshModeChange = true;
        window->projectLoading = false;
        QElapsedTimer timer;
        timer.start();
        window->SnapshotMeshModeChange();
        return timer.nsecsElapsed();
    }
};

namespace {

TestMainWindowOptionHandlersBench &bench()
{
    static TestMainWindowOptionHandlersBench instance;
    return instance;
}

void BM_NavigateToOtherPicture(benchmark::State &state)
{
    if (!bench().ready) {
        state.SkipWithError("no desktop photograph (install gnome-backgrounds)");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(double(bench().navigate()) / 1e9);
}
BENCHMARK(BM_NavigateToOtherPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MeshModeSnapshot(benchmark::State &state)
{
    if (!bench().ready) {
        state.SkipWithError("no desktop photograph (install gnome-backgrounds)");
        return;
    }
    // The picture's PNG text is in the project once the pool has made it.
    bench().navigate();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    if (!bench().imageTextCached())
        state.SkipWithError("the picture's text was not cached");
    for (auto _ : state)
        state.SetIterationTime(double(bench().meshModeSnapshot()) / 1e9);
}
BENCHMARK(BM_MeshModeSnapshot)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
