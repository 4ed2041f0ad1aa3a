// The closest-filament overlay's rebuild over 5000 PLA filaments (goal:
// under 5 ms), and opening the import dialog for a 2000-entry file against a
// 10,000-filament library (goal: under 2 s). The import changes a quarter of
// its records, matches a quarter by name only and brings the rest as new.
#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentSelectorOverlay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

// Each record depends on index alone, so every run works on the same data. Brands repeat every 40
// records while "Colour N" stays unique. For index 437 that gives hue 77, saturation 77, value 57,
// "Brand 37" and 0.5 + 37 / 10.0 = 4.2.
FilamentDefPtr makeFilament(int index, const QString &type)
{
    return std::make_shared<FilamentDef>(index % 2 == 0, QColor::fromHsv(index % 360, 40 + index % 200, 40 + index % 210),
                                         QStringLiteral("Brand %1").arg(index % 40), QStringLiteral("Colour %1").arg(index),
                                         0.5 + (index % 100) / 10.0, type, 0, QColor(Qt::black), 0.0f);
}

void BM_OverlayRebuild(benchmark::State &state)
{
    QList<FilamentDefPtr> filaments;
    for (int i = 0; i < 5000; ++i)
        filaments.append(makeFilament(i, QStringLiteral("PLA")));
    FilamentSelectorOverlay overlay;
    overlay.setGridSize(20, 60);
    overlay.setFilaments(filaments);
    overlay.setTypes({QStringLiteral("PLA")});
    const QColor target = QColor::fromHsl(200, 150, 120);
    for (auto _ : state) {
        // Argument 0 passes an invalid QColor, so the rebuild has no target colour; argument 1
        // passes the target. The two are reported as separate results.
        overlay.rebuildGrid(state.range(0) ? target : QColor());
        benchmark::DoNotOptimize(overlay.gridCells().size());
    }
}
BENCHMARK(BM_OverlayRebuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenImportDialog(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/Filaments");
    QJsonArray library;
    std::vector<FilamentDefPtr> records;
    for (int i = 0; i < 10000; ++i) {
        // The definitions are kept beside their JSON because the import entries are later derived
        // from the same objects and must carry the same uuid.
        records.push_back(makeFilament(i, i % 3 == 0 ? QStringLiteral("PETG") : QStringLiteral("PLA")));
        library.append(records.back()->toJson(false));
    }
    // QFile does not create directories, so the whole path has to exist before the file is opened.
    QDir().mkpath(folder + QStringLiteral("/Vendor Libraries"));
    QFile file(folder + QStringLiteral("/Vendor Libraries/vendor.json"));
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("Filaments"), library}}).toJson());
    // Closing flushes the buffered JSON to disk, which must happen before loadLibraries reads it.
    file.close();
    FilamentLibrary filaments;
    filaments.setErrorReporter([](const QString &, const QString &) {});
    filaments.loadLibraries(folder, true);

    QJsonArray incoming;
    for (int i = 0; i < 2000; ++i) {
        // Every fifth record is taken, spreading the entries over the whole library: the last is
        // 1999 * 5 = 9995, just inside 10,000. A larger entry count needs a smaller step or more
        // records.
        QJsonObject object = records[size_t(i * 5)]->toJson(false);
        if (i % 4 == 0)
            object.insert(QStringLiteral("Transmissivity"), 20.0);          // changed
        else if (i % 4 == 1)
            object.remove(QStringLiteral("uuid"));                         // name match
        else {
            object.remove(QStringLiteral("uuid"));
            // Library names all start with "Colour", so "New 2" cannot match one by name, and
            // without its uuid it cannot match by that either.
            object.insert(QStringLiteral("Name"), QStringLiteral("New %1").arg(i)); // new
        }
        incoming.append(object);
    }
    const QJsonObject importObject{{QStringLiteral("Filaments"), incoming}};
    {
        // Closing, once: freeing every row widget.
        auto dialog = std::make_unique<FilamentImportDialog>(&filaments, importObject, QStringLiteral("vendor.json"));
        // Events posted during construction are handled before the clock starts, so they do not
        // count as closing time.
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        dialog.reset();
        state.counters["close_ms"] =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    for (auto _ : state) {
        // Opening: building the comparison, showing it and the first layout pass.
        auto dialog = std::make_unique<FilamentImportDialog>(&filaments, importObject, QStringLiteral("vendor.json"));
        dialog->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(dialog->entries.size());
        // Teardown stays out of the measurement, and draining the events here keeps leftovers from
        // being charged to the next opening.
        state.PauseTiming();
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
// The fixed count keeps the benchmark library from calling the function repeatedly to find one,
// which would rebuild the 10,000-record library each time.
BENCHMARK(BM_OpenImportDialog)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
