// The filament library dock at 5000 filaments of 20 types and 60 brands:
// building the dock (goal: under 3 s), and one sort or colour find over the
// trees of every tab with the window shown and laid out (goal: under 300 ms).
// Run under Xvfb with a temporary HOME, e.g.
//   xvfb-run -a -s "-screen 0 1920x1080x24" env QT_QPA_PLATFORM=xcb \
//     tests/run-isolated.sh build/bench/bench_filamentdock
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentTree.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

// Times the filament dock of a real MainWindow over a generated library of 5000 filaments. A
// single BenchFilamentDock, made on first use, writes the settings and the library files into a
// temporary folder, and every window built afterwards starts from them. A window fills its first
// tab while it is constructed and the others from the event loop, so code that needs all rows must
// process events until pending() is false. The sort and find benchmarks share orderingBenchmark(),
// which does that once and then times one ordering a pass.
constexpr int kFilaments = 5000;
constexpr int kTypes = 20;
constexpr int kBrands = 60;

// Reaches the window's private dock members.
class BenchFilamentDock
{
public:
    // Lives as long as the static instance in setup(), so the files stay in place for all the
    // benchmarks, and is removed with it.
    QTemporaryDir dir;
    QString programDir;

    BenchFilamentDock()
    {
        tintaraInitResources();
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        // Wipes whatever is stored under the application's own settings name, so a run belongs in
        // a temporary HOME, as in the command at the top.
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), dir.path());
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        settings.sync();
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments")).clear();
        programDir = dir.filePath(QStringLiteral("program"));
        QDir().mkpath(programDir);

        QJsonArray owned, unowned;
        for (int i = 0; i < kFilaments; ++i) {
            // Types go round every 20 filaments, so each of the 20 gets 250: i = 0, 20, 40 are
            // PLA, i = 1, 21, 41 are TYPE1.
            const QString type = i % kTypes == 0 ? QStringLiteral("PLA") : QStringLiteral("TYPE%1").arg(i % kTypes);
            // Every fifth filament is owned, 1000 in all. As 5 divides both 20 and 60, the owned
            // ones fall on only 4 types (PLA, TYPE5, TYPE10, TYPE15) and 12 brands. 37 shares no
            // factor with 360, so all 360 hues come up before one repeats; saturation stays within
            // 40 to 239 and value within 30 to 249.
            FilamentDef filament(i % 5 == 0, QColor::fromHsv((i * 37) % 360, 40 + i % 200, 30 + (i * 13) % 220),
                                 QStringLiteral("Brand %1").arg(i % kBrands), QStringLiteral("Colour %1").arg(i),
                                 0.5 + (i % 100) / 10.0, type, 0, QColor(Qt::black), 0.0f);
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
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("Filaments"), filaments}}).toJson());
    }

    std::unique_ptr<MainWindow> window() { return std::make_unique<MainWindow>(programDir, QString(), nullptr); }

    static int treeCount(MainWindow *w) { return int(w->filamentTrees.size()); }
    // Adds up the rows of all trees. The benchmarks compare the sum with kFilaments, which also
    // shows up a library file that was not written or read in full.
    static int rowCount(MainWindow *w)
    {
        int rows = 0;
        for (const auto &[key, tree] : w->filamentTrees)
            rows += tree->libraryRowCount();
        return rows;
    }
    static bool pending(MainWindow *w) { return !w->pendingTreeFills.empty(); }
    // Gives -1 where the first tab has no tree, to tell that from a tree with 0 rows.
    static int firstTabRows(MainWindow *w)
    {
        return w->treeOfTab(0, false) ? w->treeOfTab(0, false)->libraryRowCount() : -1;
    }
    // Calls the slot directly instead of changing the combo box, so the sort does not depend on
    // which entry is current.
    static void sortBy(MainWindow *w, int index) { w->on_sortingComboBox_currentIndexChanged(index); }
    static void find(MainWindow *w, const QColor &colour) { w->FindColorInFilaments(colour); }
    static void match(MainWindow *w, const QColor &colour, float td) { w->FindFilamentMatch(colour, td); }
};

static BenchFilamentDock &setup()
{
    // Built at the first call, which each benchmark makes ahead of its timed loop, so writing the
    // library is not measured.
    static BenchFilamentDock instance;
    return instance;
}

// The whole window with the dock of 5000 filaments: the constructor builds
// the tabs, trees and menus and the first tab's rows; the rows of the other
// tabs follow from the event loop (BM_DockAllRows: until every row exists).
static void BM_BuildWindowWithDock(benchmark::State &state)
{
    BenchFilamentDock &s = setup();
    for (auto _ : state) {
        auto w = s.window();
        state.PauseTiming();
        state.counters["trees"] = BenchFilamentDock::treeCount(w.get());
        state.counters["first_tab_rows"] = BenchFilamentDock::firstTabRows(w.get());
        // Destroyed by hand while the clock is stopped; left to the end of the scope, the window
        // would go after ResumeTiming() and be counted.
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BuildWindowWithDock)->Unit(benchmark::kMillisecond)->Iterations(3);

static void BM_DockAllRows(benchmark::State &state)
{
    BenchFilamentDock &s = setup();
    for (auto _ : state) {
        auto w = s.window();
        // Part of the measured time: the rows of the remaining tabs are filled as these events
        // run.
        while (BenchFilamentDock::pending(w.get()))
            QApplication::processEvents();
        state.PauseTiming();
        // Must come before the reset, as the count is read from the window's trees.
        if (BenchFilamentDock::rowCount(w.get()) != kFilaments)
            state.SkipWithError("not every filament is in the dock");
        w.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DockAllRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// One ordering over every tab, the window shown, until it is laid out again.
static void orderingBenchmark(benchmark::State &state, const std::function<void(MainWindow *, int)> &order)
{
    BenchFilamentDock &s = setup();
    auto w = s.window();
    w->resize(1700, 1000);
    w->show();
    while (BenchFilamentDock::pending(w.get()))
        QApplication::processEvents();
    // One more round after the last fill, so events it queued are not charged to the first pass.
    QApplication::processEvents();
    // An error set here keeps the timed loop from running at all, so no figure is given for a
    // partly filled dock.
    if (BenchFilamentDock::rowCount(w.get()) != kFilaments)
        state.SkipWithError("not every filament is in the dock");
    int round = 0;
    for (auto _ : state) {
        // The round number counts up from 0 so that the callback can ask for something different
        // each time.
        order(w.get(), round++);
        QApplication::processEvents();
    }
}

static void BM_SortAllTabs(benchmark::State &state)
{
    // Brand, Color Name, Transmission Distance, Color: each a different key.
    orderingBenchmark(state, [](MainWindow *w, int round) {
        // Neighbouring entries differ, also from the last back to the first, so no pass repeats
        // the key of the one before. Eight passes go through the four keys twice.
        static const int indexes[] = {0, 2, 3, 1};
        BenchFilamentDock::sortBy(w, indexes[round % 4]);
    });
}
BENCHMARK(BM_SortAllTabs)->Unit(benchmark::kMillisecond)->Iterations(8);

static void BM_FindColourAllTabs(benchmark::State &state)
{
    orderingBenchmark(state, [](MainWindow *w, int round) {
        // Steps of 47 degrees give eight different hues in eight passes, from 0 to 329.
        BenchFilamentDock::find(w, QColor::fromHsv((round * 47) % 360, 200, 180));
    });
}
BENCHMARK(BM_FindColourAllTabs)->Unit(benchmark::kMillisecond)->Iterations(8);

static void BM_FindFilamentMatchAllTabs(benchmark::State &state)
{
    orderingBenchmark(state, [](MainWindow *w, int round) {
        // Uses the same hues as the colour find, with distances from 0.5 to 7.5, inside the
        // library's range of 0.5 to 10.4.
        BenchFilamentDock::match(w, QColor::fromHsv((round * 47) % 360, 200, 180), 0.5f + round);
    });
}
BENCHMARK(BM_FindFilamentMatchAllTabs)->Unit(benchmark::kMillisecond)->Iterations(8);
