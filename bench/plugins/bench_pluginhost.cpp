// The plugin host's height map of the preview model, on the export
// program's default grid: a 240 mm wide model at 0.1 mm detail (about 5.8
// million points for a square picture). The host mutex is held for the
// whole call, so the time per call is also the time the mutex is held.
// The picture: $TINTARA_BENCH_PICTURE, else a Debian desktop background,
// else a synthetic photograph-like gradient.
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <tessel/HeightMap.h>

#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace {
QImage loadPicture()
{
    QString path = qEnvironmentVariable("TINTARA_BENCH_PICTURE");
    if (path.isEmpty())
        path = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");
    QImage picture(path);
    if (!picture.isNull())
        return picture.convertToFormat(QImage::Format_ARGB32);
    QImage synthetic(2048, 2048, QImage::Format_ARGB32);
    for (int y = 0; y < synthetic.height(); ++y)
        for (int x = 0; x < synthetic.width(); ++x) {
            const int g = int(127 + 100 * std::sin(x * 0.004) * std::cos(y * 0.003));
            synthetic.setPixel(x, y, qRgb(g, g, g));
        }
    return synthetic;
}

void BM_CurrentHeightMap(benchmark::State& st)
{
    static QImage picture = loadPicture();
    auto ps = std::make_shared<ProjectState>();
    ps->StopRedrawTimer();
    ps->image = &picture;
    ps->width_in_mm = 240.0f;
    ps->height_in_mm = 240.0f * float(picture.height()) / float(picture.width());
    ps->min_detail = 0.1f;
    ps->geometryDirty = true;
    ps->luminanceDirty = true;
    MeshModel model(ps, 4 * 7000000);
    model.updateWithoutDrawing();

    PluginHost host(ps.get(), nullptr, nullptr);
    host.meshCreated(&model);
    std::shared_ptr<HeightMap> map;
    for (auto _ : st) {
        map = host.currentHeightMap();
        benchmark::DoNotOptimize(map.get());
    }
    host.meshDestroyed();
    const std::vector<int>& levels = map->levels();
    st.counters["points"] = double(levels.size());
    st.counters["maxLevel"] = *std::max_element(levels.begin(), levels.end());
    st.counters["raisedPoints"] = double(std::count_if(levels.begin(), levels.end(), [](int l) { return l > 0; }));
}
BENCHMARK(BM_CurrentHeightMap)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace
