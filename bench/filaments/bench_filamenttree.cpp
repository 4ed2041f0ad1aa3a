// The library tree: filling it with 1000 filaments, from clearRows until the
// window has laid the rows out (goal: under 1 s); sorting 2000 rows in hue
// order and by the "Filament" score (goal: under 300 ms each); one filter
// keystroke over 2000 rows, laid out (goal: under 100 ms). Run under Xvfb
// with QT_QPA_PLATFORM=xcb to measure a real window system.
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "layers/DynamicFlowGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>

#include <benchmark/benchmark.h>

namespace {

std::vector<FilamentDefPtr> makeFilaments(int count)
{
    std::vector<FilamentDefPtr> filaments;
    filaments.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        filaments.push_back(std::make_shared<FilamentDef>(
            i % 3 == 0, QColor::fromHsl((i * 37) % 360, 20 + (i * 13) % 236, 15 + (i * 7) % 230),
            QStringLiteral("Brand %1").arg(i % 40), QStringLiteral("Colour %1").arg(i), 0.3 + (i % 97) / 7.0,
            QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f));
        if (i % 5 == 0)
            filaments.back()->addTag(QStringLiteral("Matte"), true);
    }
    return filaments;
}

// Lets the window system lay out and paint what changed, and frees rows
// that were scheduled for deletion. Events that the window posts while it
// handles the others (a repaint after a layout) are handled too.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

// Whether the shown library rows stand in a packed grid in their layout
// order, row after row of the grid's column count: what a keystroke has to
// reach before it counts as done. Rows left where an earlier layout put them
// do not pass.
bool rowsLaidOut(FilamentTree& tree)
{
    int shown = 0;
    for (FilamentTree::Category category : {FilamentTree::Category::Owned, FilamentTree::Category::Unowned}) {
        const int columns = tree.categoryGrid(category)->columnCount();
        QList<FilamentRow*> placed;
        for (FilamentRow* row : tree.rowsOf(category)) {
            if (!row->isHidden())
                placed.append(row);
        }
        for (int k = 0; k < placed.size(); ++k) {
            const FilamentRow* row = placed.at(k);
            const FilamentRow* lineStart = placed.at(k - k % columns);
            const FilamentRow* columnTop = placed.at(k % columns);
            if (!row->isVisible() || row->width() < 40 || row->y() != lineStart->y() || row->x() != columnTop->x())
                return false;
            if (k >= columns && row->y() <= placed.at(k - columns)->y())
                return false;
        }
        shown += int(placed.size());
    }
    return shown > 0;
}

struct Dock
{
    Dock()
        : tree(new FilamentTree({QStringLiteral("PLA")}, {}))
    {
        area.setWidgetResizable(true);
        area.setWidget(tree);
        area.resize(420, 900);
        area.show();
        settle();
    }
    void fill(const std::vector<FilamentDefPtr>& filaments)
    {
        tree->clearRows();
        for (const FilamentDefPtr& filament : filaments)
            tree->AddFilament(filament, false);
        tree->Sort(tree->currentSortKey() == QStringLiteral("Brand") ? QStringLiteral("Color Name")
                                                                     : QStringLiteral("Brand"));
        settle();
    }
    QScrollArea area;
    FilamentTree* tree;
};

void BM_FillTree(benchmark::State& state)
{
    const auto filaments = makeFilaments(int(state.range(0)));
    Dock dock;
    double adding = 0.0;
    QElapsedTimer clock;
    for (auto _ : state) {
        dock.tree->clearRows();
        clock.start();
        for (const FilamentDefPtr& filament : filaments)
            dock.tree->AddFilament(filament, false);
        adding += clock.nsecsElapsed() / 1e6;
        dock.tree->Sort(QStringLiteral("Brand"));
        settle();
    }
    // Building and placing the rows; the rest is sorting and the layout.
    state.counters["add_ms"] = adding / double(state.iterations());
    state.counters["rows"] = dock.tree->libraryRowCount();
}
BENCHMARK(BM_FillTree)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortHueOrder(benchmark::State& state)
{
    Dock dock;
    dock.fill(makeFilaments(int(state.range(0))));
    int i = 0;
    for (auto _ : state) {
        dock.tree->ColorSort(QColor::fromHsl((i++ * 71) % 360, 200, 120));
        settle();
    }
}
BENCHMARK(BM_SortHueOrder)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SortFilamentScore(benchmark::State& state)
{
    Dock dock;
    dock.fill(makeFilaments(int(state.range(0))));
    int i = 0;
    for (auto _ : state) {
        dock.tree->FilamentSort(QColor::fromHsl((i++ * 71) % 360, 200, 120), 2.5f);
        settle();
    }
}
BENCHMARK(BM_SortFilamentScore)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each iteration is one keystroke: typing the filter's next letter, or
// deleting it again, which shows or hides most of the rows.
void BM_FilterKeystroke(benchmark::State& state)
{
    Dock dock;
    dock.fill(makeFilaments(int(state.range(0))));
    const QStringList texts{QStringLiteral("Colour 1"), QStringLiteral("Colour 12"), QStringLiteral("Colour 1"),
                            QString()};
    int i = 0;
    double filtering = 0.0;
    double laying = 0.0;
    double painting = 0.0;
    QElapsedTimer clock;
    bool laidOut = true;
    for (auto _ : state) {
        clock.start();
        dock.tree->UpdateFilter(texts.at(i++ % texts.size()));
        filtering += clock.nsecsElapsed() / 1e6;
        clock.start();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        laying += clock.nsecsElapsed() / 1e6;
        clock.start();
        settle();
        painting += clock.nsecsElapsed() / 1e6;
        state.PauseTiming();
        laidOut = laidOut && rowsLaidOut(*dock.tree);
        state.ResumeTiming();
    }
    // The shares of each keystroke: the tree's own work, the window's
    // layout, and the rest of the event loop's work (mostly painting).
    state.counters["filter_ms"] = filtering / double(state.iterations());
    state.counters["layout_ms"] = laying / double(state.iterations());
    state.counters["paint_ms"] = painting / double(state.iterations());
    if (!laidOut)
        state.SkipWithError("the filtered rows were not laid out");
}
BENCHMARK(BM_FilterKeystroke)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
