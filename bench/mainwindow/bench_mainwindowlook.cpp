// A theme switch and one font-size step on the full main window with a
// filament dock of 1000 rows (goal: each under 500 ms), timed until the
// window is re-polished, laid out and painted again.
// The library is read from the configuration folder as the program reads
// it, so the rows stand in the PLA tab's scroll area of the shown dock.
// LOOK_SHOTS=<folder> first saves pictures of the window in both looks,
// with the dock at its top and at its bottom, and after a font step;
// LOOK_ROWS=<n> changes the number of rows; LOOK_PARTS=1 first prints the
// time of each step of one switch (style sheet, fonts, momentary buttons,
// row highlights, the events that follow).
// Run under Xvfb with a temporary HOME (the 3D view needs a real display
// connection, so not the offscreen platform):
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb
//     tests/run-isolated.sh build/bench/bench_mainwindowlook
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Everything the window posted, and what that posts in turn, until the
// queue stays empty: the re-polish, the layouts and the paint.
void settle()
{
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

// The window lets its test class reach the members a step needs.
class TestMainWindowLook
{
public:
    static void dark(MainWindow &window) { window.on_actionDark_Mode_triggered(); }
    static void light(MainWindow &window) { window.on_actionLight_Mode_triggered(); }
    static void fontStep(MainWindow &window, float step) { window.ChangeFontSize(step); }
    static bool pending(MainWindow &window) { return !window.pendingTreeFills.empty(); }
    static FilamentTree *plaTree(MainWindow &window)
    {
        for (auto &[types, tree] : window.filamentTrees)
            if (types.contains(QStringLiteral("PLA")))
                return tree;
        return nullptr;
    }
    static QWidget *dock(MainWindow &window) { return window.ui->filamentDock; }
    static QLabel *plainLabel(MainWindow &window) { return window.ui->label_2; }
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
        settle();
        qint64 e = t.restart();
        fprintf(stderr, "Theme switch steps (ms): sheet %lld events %lld fonts %lld momentary %lld highlights %lld events %lld\n", a, a2, b, c, d, e);
        // Back to the light look the benchmark starts from.
        window.loadTheme(QStringLiteral(":qdarkstyle/light/lightstyle.qss"));
        window.ChangeFontSize(window.fontAdjustment, false, false);
        settle();
    }
};

namespace {

const int kFilaments = qEnvironmentVariableIsSet("LOOK_ROWS") ? qEnvironmentVariableIntValue("LOOK_ROWS") : 1000;

// A configuration folder whose library holds kFilaments PLA filaments, a
// fifth of them owned, and the settings that point the window at it.
struct Setup
{
    QTemporaryDir dir;
    QString programDir;
    Setup()
    {
        tintaraInitResources();
        QSettings settings = AppIdentity::programSettings();
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        settings.sync();
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments")).clear();
        programDir = dir.filePath(QStringLiteral("program"));
        QDir().mkpath(programDir);

        QJsonArray owned, unowned;
        for (int i = 0; i < kFilaments; ++i) {
            FilamentDef filament(i % 5 == 0, QColor::fromHsv(i % 360, 200, 50 + i % 200),
                                 QStringLiteral("Brand %1").arg(i % 20), QStringLiteral("Colour %1").arg(i),
                                 0.5 + (i % 100) / 10.0, QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f);
            (filament.owned ? owned : unowned).append(filament.toJson(false));
        }
        const QString folder = dir.filePath(QStringLiteral("Filaments"));
        QDir().mkpath(folder + QStringLiteral("/Vendor Libraries"));
        write(folder + QStringLiteral("/personal_library.json"), owned);
        write(folder + QStringLiteral("/Vendor Libraries/bench.json"), unowned);
    }
    static void write(const QString &path, const QJsonArray &filaments)
    {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(QJsonObject{{QStringLiteral("Filaments"), filaments}}).toJson());
    }
};

// The full window, shown, with the library's rows in its dock.
std::unique_ptr<MainWindow> fullWindow()
{
    static Setup setup;
    auto window = std::make_unique<MainWindow>(setup.programDir, QString(), nullptr);
    window->resize(1600, 1000);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get(), 30000))
        return window;
    while (TestMainWindowLook::pending(*window))
        QCoreApplication::processEvents();
    settle();
    return window;
}

// Rows in the dock and shown (in the visible tab, inside its scroll area).
int shownRows(MainWindow &window)
{
    FilamentTree *tree = TestMainWindowLook::plaTree(window);
    if (!tree || !TestMainWindowLook::dock(window)->isVisible())
        return 0;
    int shown = 0;
    for (FilamentRow *row : tree->findChildren<FilamentRow *>())
        shown += row->isVisible() ? 1 : 0;
    return shown;
}

// The window is only worth timing with every row in the visible dock.
bool checkWindow(benchmark::State &state, MainWindow &window)
{
    if (shownRows(window) != kFilaments) {
        state.SkipWithError("the dock does not show every filament row");
        return false;
    }
    return true;
}

// Whether a row's texts have the colour of the look in force, as the
// window's own labels do.
bool rowFollowsTheLook(MainWindow &window, FilamentRow *row)
{
    const QColor text = TestMainWindowLook::plainLabel(window)->palette().color(QPalette::WindowText);
    return row->brandWidget()->palette().color(QPalette::WindowText) == text;
}

// The rows of the dock's PLA tree, in the order they were made.
QList<FilamentRow *> dockRows(MainWindow &window)
{
    return TestMainWindowLook::plaTree(window)->findChildren<FilamentRow *>();
}

// The last row, scrolled into view, shows the look in force too.
bool lastRowFollowsWhenShown(MainWindow &window)
{
    FilamentRow *last = dockRows(window).last();
    auto *scroll = qobject_cast<QScrollArea *>(TestMainWindowLook::plaTree(window)->parentWidget()->parentWidget());
    if (!scroll)
        return false;
    scroll->ensureWidgetVisible(last);
    settle();
    return rowFollowsTheLook(window, last);
}

void reportRows(benchmark::State &state, MainWindow &window)
{
    state.counters["rows"] = double(shownRows(window));
    state.counters["widgets"] = double(window.findChildren<QWidget *>().size());
}

// Pictures of the window for a person to compare: the dock at its top and
// scrolled to its bottom, in the light look, the dark look, light again, and
// dark after one font step.
void saveShots(MainWindow &window, const QString &folder)
{
    auto *scroll = qobject_cast<QScrollArea *>(TestMainWindowLook::plaTree(window)->parentWidget()->parentWidget());
    const auto shoot = [&](const QString &name) {
        scroll->verticalScrollBar()->setValue(0);
        settle();
        window.grab().save(folder + QStringLiteral("/look-%1-top.png").arg(name));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
        window.grab().save(folder + QStringLiteral("/look-%1-bottom.png").arg(name));
        scroll->verticalScrollBar()->setValue(0);
        settle();
    };
    QDir().mkpath(folder);
    shoot(QStringLiteral("1-light"));
    TestMainWindowLook::dark(window);
    settle();
    shoot(QStringLiteral("2-dark"));
    TestMainWindowLook::light(window);
    settle();
    shoot(QStringLiteral("3-light"));
    TestMainWindowLook::fontStep(window, 1.0f);
    settle();
    TestMainWindowLook::dark(window);
    settle();
    shoot(QStringLiteral("4-dark-font-step"));
    TestMainWindowLook::fontStep(window, -1.0f);
    TestMainWindowLook::light(window);
    settle();
}

// Dark to light or back, until the window is repainted in the new look.
void BM_ThemeSwitch(benchmark::State &state)
{
    auto window = fullWindow();
    if (!checkWindow(state, *window))
        return;
    if (qEnvironmentVariableIsSet("LOOK_SHOTS"))
        saveShots(*window, qEnvironmentVariable("LOOK_SHOTS"));
    if (qEnvironmentVariableIsSet("LOOK_PARTS"))
        TestMainWindowLook::parts(*window);
    bool dark = true;
    QColor previous = TestMainWindowLook::plainLabel(*window)->palette().color(QPalette::WindowText);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        if (dark)
            TestMainWindowLook::dark(*window);
        else
            TestMainWindowLook::light(*window);
        settle();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        const QColor text = TestMainWindowLook::plainLabel(*window)->palette().color(QPalette::WindowText);
        if (text == previous || !rowFollowsTheLook(*window, dockRows(*window).first())) {
            state.SkipWithError("the rows in view do not show the new look");
            break;
        }
        previous = text;
        dark = !dark;
    }
    reportRows(state, *window);
    if (!lastRowFollowsWhenShown(*window))
        state.SkipWithError("a row scrolled into view kept the old look");
}
BENCHMARK(BM_ThemeSwitch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// "Increase Font Size" then "Decrease Font Size", one step each timed.
void BM_FontStep(benchmark::State &state)
{
    auto window = fullWindow();
    if (!checkWindow(state, *window))
        return;
    float step = 1.0f;
    for (auto _ : state) {
        const qreal before = TestMainWindowLook::plainLabel(*window)->font().pointSizeF();
        QElapsedTimer timer;
        timer.start();
        TestMainWindowLook::fontStep(*window, step);
        settle();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        if (!qFuzzyCompare(TestMainWindowLook::plainLabel(*window)->font().pointSizeF(), before + step)) {
            state.SkipWithError("the font step did not reach the window");
            break;
        }
        step = -step;
    }
    reportRows(state, *window);
}
BENCHMARK(BM_FontStep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

} // namespace
