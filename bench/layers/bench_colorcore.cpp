// The colour core column at 300 and 2000 boxes (goals): a slider step that
// recolours the column (16 / 50 ms), a rebuild that only moves boxes (16 ms at
// 300), growing from no boxes to 2000 (500 ms), Ctrl+Up on a handle with 20
// sliders and masks (200 ms), and a selection with its grab on both linked
// cores (16 ms). Run under Xvfb or with QT_QPA_PLATFORM=offscreen.
#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Measures the colour core column headlessly: each benchmark builds one or two Column fixtures,
// then times a single kind of change on them. Column wires a ProjectState, a LayerSliders row and
// a ColorCoreControl together by signals, so a step on a slider runs through the row to the core,
// and masks set on the core go back to the project. The undo coordinator is shared by the whole
// process, so the fixture clears it after its set-up, and the benchmarks that move sliders clear
// it again before their Column goes.
struct Column
{
    std::shared_ptr<ProjectState> project = std::make_shared<ProjectState>();
    FilamentLibrary library;
    QWidget window;
    // Declared after window, so it is destroyed before it.
    std::unique_ptr<LayerSliders> row;
    ColorCoreControl* core = nullptr;

    Column(int layers, int sliders)
    {
        project->filamentLibrary = &library;
        project->layer_height = 0.01f;
        project->base_layer_height = 0.01f;
        project->min_depth = 0.01f;
        // One layer for each 0.01 of depth: 300 layers give a max_depth of 3.0.
        project->max_depth = float(layers) * 0.01f;
        project->borderless = true;
        window.resize(400, 900);
        row = std::make_unique<LayerSliders>(project, project->colorBuffer.data(), QStringLiteral("Color Core"), &window);
        row->createSliders(sliders, nullptr);
        row->UpdateSliderRange();
        project->registerSliderSet(QStringLiteral("color"), row.get(), true);
        core = new ColorCoreControl(QStringLiteral("Color Core"), project.get(), row.get(), &window);
        core->setGeometry(0, 0, 80, 900);
        // Connected before the filaments and values are set below, so what the row signals during
        // that set-up already reaches the core.
        QObject::connect(row.get(), &LayerSliders::SliderAdded, core, &ColorCoreControl::SliderAdded);
        QObject::connect(row.get(), &LayerSliders::ColorsChanged, core, &ColorCoreControl::ColorsUpdated);
        QObject::connect(core, &ColorCoreControl::LayerMask, project.get(), &ProjectState::SetMaskedLayer);
        QObject::connect(core, &ColorCoreControl::FullLayerMask, project.get(), &ProjectState::SetMaskLayers);
        const int top = int(row->layerHeights.size()) - 1;
        for (int i = 0; i < sliders; ++i) {
            // Hue and value must stay within 359 and 255, which holds for up to 22 sliders: the
            // last, i = 21, gets hue 357 and value 249.
            row->sliders[size_t(i)]->setFilament(std::make_shared<FilamentDef>(
                true, QColor::fromHsv(i * 17, 200, 60 + i * 9), QStringLiteral("Brand"), QStringLiteral("F%1").arg(i),
                0.5 + i * 0.3, QStringLiteral("PLA"), 0, QColor(Qt::yellow), 0.0f));
            // Spreads the sliders evenly by integer division: with top at 300 and 16 sliders the
            // first stands at 17 and the last at 282, clear of both ends.
            row->sliders[size_t(i)]->setValue((i + 1) * top / (sliders + 1));
        }
        core->UpdateHeights();
        window.show();
        QCoreApplication::processEvents();
        // Masks every seventh layer from 5 on: 5, 12, 19 and so to 299 at 300 layers, 43 in all. A
        // column of one layer gets none.
        for (int i = 5; i < layers; i += 7)
            core->ToggleLayerTransparent(i, true);
        UndoClasses::UndoCoordinator::instance()->ClearUndoState();
    }
    // The core was handed raw pointers to the row and the project, so it goes first, while both
    // still exist; the members follow in reverse order of declaration.
    ~Column() { delete core; }
};

void BM_SliderStepRecolours(benchmark::State& state)
{
    Column c(int(state.range(0)), 16);
    ColorSlider* moved = c.row->sliders[7]->colorSlider;
    const int base = moved->value();
    int step = 0;
    for (auto _ : state) {
        // Alternates between base and base + 1, so from the second pass on each call is a real
        // change. With top at 300 this slider stands at 141 and the next at 158, so the step does
        // not reach its neighbour.
        moved->setValue(base + (step++ & 1));
        benchmark::DoNotOptimize(c.core->box(10)->layerColor());
    }
    UndoClasses::UndoCoordinator::instance()->ClearUndoState();
}
BENCHMARK(BM_SliderStepRecolours)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_RebuildMovesBoxes(benchmark::State& state)
{
    Column c(int(state.range(0)), 8);
    int step = 0;
    const int rebuilds = c.core->rebuildCount();
    for (auto _ : state) {
        // The height switches between 900 and 860 while the layers stay the same, so boxes only
        // need new places.
        c.core->setGeometry(0, 0, 80, 900 - (step++ & 1) * 40);
        c.core->UpdateHeights();
    }
    // Without this check, an UpdateHeights() that found nothing to do would pass as a very fast
    // rebuild.
    if (c.core->rebuildCount() == rebuilds)
        state.SkipWithError("the column was not rebuilt");
}
BENCHMARK(BM_RebuildMovesBoxes)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_GrowFromNothing(benchmark::State& state)
{
    const int layers = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Growth can be timed only once per column, so each pass builds a fresh one of a single
        // layer with the clock stopped.
        auto c = std::make_unique<Column>(1, 4);
        state.ResumeTiming();
        c->project->max_depth = float(layers) * 0.01f;
        c->core->UpdateHeights();
        benchmark::DoNotOptimize(c->core->boxCount());
        state.PauseTiming();
        c.reset();
        // Deletes what was left to deleteLater() while the clock is stopped, so it does not pile
        // up or fall into a later pass.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GrowFromNothing)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CtrlUpTwentySliders(benchmark::State& state)
{
    Column c(int(state.range(0)), 20);
    SliderControl* handle = c.core->handle(c.row->sliders[2]->id);
    int step = 0;
    for (auto _ : state) {
        // Up and Down take turns, so the sliders do not drift towards one end over many passes.
        QKeyEvent key(QEvent::KeyRelease, (step++ & 1) ? Qt::Key_Down : Qt::Key_Up, Qt::ControlModifier);
        QApplication::sendEvent(handle, &key);
    }
    UndoClasses::UndoCoordinator::instance()->ClearUndoState();
}
BENCHMARK(BM_CtrlUpTwentySliders)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SelectionOnLinkedCores(benchmark::State& state)
{
    Column a(int(state.range(0)), 12);
    Column b(int(state.range(0)), 12);
    QObject::connect(a.core, &ColorCoreControl::SelectionUpdated, b.core, &ColorCoreControl::selectionToJson);
    for (auto _ : state) {
        a.core->selectionToJson(QRect(0, 200, 80, 400));
        // Both cores live on one thread, so the connection is direct: b has done its selection by
        // the time emit returns, and the pass covers the two.
        emit a.core->SelectionUpdated(QRect(0, 200, 80, 400));
        benchmark::DoNotOptimize(b.core->selectionJson());
    }
}
BENCHMARK(BM_SelectionOnLinkedCores)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
