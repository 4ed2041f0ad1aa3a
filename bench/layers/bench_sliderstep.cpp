// One slider step on a row of 16 sliders (goal: under 5 ms at 2000 layers):
// the value change as a drag makes it, re-sorting, collision and height
// marks, the colour prediction into the five sections, and the row's signals.
// Run with QT_QPA_PLATFORM=offscreen; the row is not painted.
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

void BM_SliderStep(benchmark::State& state)
{
    const int layers = int(state.range(0));
    auto project = std::make_shared<ProjectState>();
    project->layer_height = 0.01f;
    project->base_layer_height = 0.01f;
    project->max_depth = float(layers) * 0.01f;
    project->borderless = true;
    LayerSliders row(project, project->colorBuffer.data(), QStringLiteral("Color Core"));
    row.createSliders(16, nullptr);
    row.UpdateSliderRange();
    const int top = int(row.layerHeights.size()) - 1;
    for (int i = 0; i < 16; ++i) {
        row.sliders[size_t(i)]->setFilament(std::make_shared<FilamentDef>(
            true, QColor::fromHsv(i * 22, 200, 60 + i * 11), QStringLiteral("Brand"), QStringLiteral("F%1").arg(i),
            0.5 + i * 0.3, QStringLiteral("PLA"), i % 4, QColor(Qt::yellow), 0.3f));
        row.sliders[size_t(i)]->setValue((i + 1) * top / 17);
    }
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->ClearUndoState();
    ColorSlider* moved = row.sliders[7]->colorSlider;
    const int base = moved->value();
    int step = 0;
    for (auto _ : state) {
        moved->setValue(base + (step++ & 1));
        benchmark::DoNotOptimize(project->colorBuffer[4 * 10]);
    }
    state.counters["layers"] = double(row.layerHeights.size());
    undo->ClearUndoState();
}
BENCHMARK(BM_SliderStep)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace
