// A theme switch and one font-size step on the full main window with a
// filament dock of 1000 rows (goal: each under 500 ms).
// LOOK_ROWS=<n> changes the number of rows; LOOK_PARTS=1 first prints the
// time of each step of one switch (style sheet, fonts, momentary buttons,
// row highlights, the events that follow).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_mainwindowlook
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

// The window lets its test class reach the members a step needs.
class TestMainWindowLook
{
public:
    static void addDockTree(MainWindow &window, FilamentTree *tree, const QStringList &types)
    {
        window.ui->filamentTypeTabs->addTab(tree, types.join(QLatin1Char('/')));
        window.filamentTrees[types] = tree;
    }
    static void dark(MainWindow &window) { window.on_actionDark_Mode_triggered(); }
    static void light(MainWindow &window) { window.on_actionLight_Mode_triggered(); }
    static void fontStep(MainWindow &window, float step) { window.ChangeFontSize(step); }
    // One dark switch, step by step (the window starts light).
    static void parts(MainWindow &window)
    {
        QElapsedTimer t;
        t.start();
        window.loadTheme(QStringLiteral(":qdarkstyle/dark/darkstyle.qss"));
        qint64 a = t.restart();
        QCoreApplication::processEvents();
        qint64 a2 = t.restart();
        window.ChangeFontSize(window.fontAdjustment, false, false);
        qint64 b = t.restart();
        window.applyMomentaryButtonStyle();
        qint64 c = t.restart();
        for (auto &e : window.filamentTrees) e.second->refreshHighlights();
        qint64 d = t.restart();
        QCoreApplication::processEvents();
        qint64 e = t.restart();
        fprintf(stderr, "Theme switch steps (ms): sheet %lld events %lld fonts %lld momentary %lld highlights %lld events %lld\n", a, a2, b, c, d, e);
    }
};

namespace {

const int kFilaments = qEnvironmentVariableIsSet("LOOK_ROWS") ? qEnvironmentVariableIntValue("LOOK_ROWS") : 1000;

struct Setup
{
    QTemporaryDir dir;
    Setup()
    {
        tintaraInitResources();
        QSettings settings = AppIdentity::programSettings();
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.sync();
    }
};

// The full window, shown, with 1000 filament rows in its dock.
std::unique_ptr<MainWindow> fullWindow()
{
    static Setup setup;
    auto window = std::make_unique<MainWindow>(setup.dir.path(), QString(), nullptr);
    const QStringList types{QStringLiteral("PLA")};
    auto *tree = new FilamentTree(types, {});
    for (int i = 0; i < kFilaments; ++i) {
        auto filament = std::make_shared<FilamentDef>(
            i % 2 == 0, QColor::fromHsv(i % 360, 200, 50 + i % 200), QStringLiteral("Brand %1").arg(i % 20),
            QStringLiteral("Colour %1").arg(i), 0.5 + (i % 100) / 10.0, QStringLiteral("PLA"), i % 4,
            QColor::fromHsv((i * 7) % 360, 255, 255), 0.25f);
        tree->AddFilament(filament, false);
    }
    TestMainWindowLook::addDockTree(*window, tree, types);
    window->resize(1600, 1000);
    window->show();
    QTest::qWaitForWindowExposed(window.get(), 30000);
    QCoreApplication::processEvents();
    return window;
}

void reportRows(benchmark::State &state, MainWindow &window)
{
    state.counters["rows"] = double(window.findChildren<FilamentRow *>().size());
    state.counters["widgets"] = double(window.findChildren<QWidget *>().size());
}

// Dark to light or back, including the repaint the switch causes.
void BM_ThemeSwitch(benchmark::State &state)
{
    auto window = fullWindow();
    if (qEnvironmentVariableIsSet("LOOK_PARTS"))
        TestMainWindowLook::parts(*window);
    bool dark = true;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (dark)
            TestMainWindowLook::dark(*window);
        else
            TestMainWindowLook::light(*window);
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        dark = !dark;
    }
    reportRows(state, *window);
}
BENCHMARK(BM_ThemeSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// "Increase Font Size" then "Decrease Font Size", one step each timed.
void BM_FontStep(benchmark::State &state)
{
    auto window = fullWindow();
    float step = 1.0f;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TestMainWindowLook::fontStep(*window, step);
        QCoreApplication::processEvents();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        step = -step;
    }
    reportRows(state, *window);
}
BENCHMARK(BM_FontStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
