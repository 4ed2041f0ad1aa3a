// Opening a colour-mixer tray over 5000 filaments of one type (goal: under
// 20 ms): ranking by colour difference and building the rows.
#include "filaments/ColorMixer.h"

#include <benchmark/benchmark.h>

namespace {

QList<FilamentDefPtr> makeFilaments(int count)
{
    QList<FilamentDefPtr> filaments;
    for (int i = 0; i < count; ++i)
        filaments.append(std::make_shared<FilamentDef>(
            i % 3 == 0, QColor::fromHsv(i % 360, 40 + i % 200, 40 + i % 210), QStringLiteral("Brand %1").arg(i % 40),
            QStringLiteral("Colour %1").arg(i), 2.0, QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f));
    return filaments;
}

void BM_TrayPopulate(benchmark::State &state)
{
    const QList<FilamentDefPtr> filaments = makeFilaments(5000);
    FilamentTray tray(QColor(150, 90, 60), {}, nullptr);
    for (auto _ : state) {
        tray.populate(filaments);
        benchmark::DoNotOptimize(tray.rows().size());
    }
}
BENCHMARK(BM_TrayPopulate)->Unit(benchmark::kMillisecond);

} // namespace
