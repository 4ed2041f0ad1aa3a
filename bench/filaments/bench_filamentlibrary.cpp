// Loading and saving a filament library of 10,000 records (goals: load under
// 1 s, save under 0.5 s). Half the records are owned and in the personal
// file; the other half come from a vendor library, so the load reads the
// vendor records twice and the save compares them with their file copies.
#include "filaments/FilamentLibrary.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kFilaments = 10000;

QJsonObject makeFilament(int index, bool owned)
{
    FilamentDef filament(owned, QColor::fromHsv(index % 360, 200, 50 + index % 200), QStringLiteral("Brand %1").arg(index % 40),
                         QStringLiteral("Colour %1").arg(index), 0.5 + (index % 100) / 10.0,
                         index % 3 == 0 ? QStringLiteral("PETG") : QStringLiteral("PLA"), index % 4,
                         QColor::fromHsv((index * 7) % 360, 255, 255), 0.25f);
    filament.addTag(QStringLiteral("BenchTag%1").arg(index % 25), true);
    if (index % 10 == 0)
        filament.addTag(QStringLiteral("Favorite"), true);
    return filament.toJson(false);
}

void writeLibrary(const QString &path, const QJsonArray &filaments)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("Filaments"), filaments}}).toJson());
}

struct LibraryFolder
{
    QTemporaryDir dir;
    QString folder;

    LibraryFolder()
    {
        folder = dir.path() + QStringLiteral("/Filaments");
        QJsonArray owned;
        QJsonArray vendor;
        for (int i = 0; i < kFilaments; ++i)
            (i % 2 == 0 ? owned : vendor).append(makeFilament(i, i % 2 == 0));
        writeLibrary(folder + QStringLiteral("/personal_library.json"), owned);
        writeLibrary(folder + QStringLiteral("/Vendor Libraries/vendor.json"), vendor);
    }
};

void BM_LoadLibrary(benchmark::State &state)
{
    LibraryFolder data;
    for (auto _ : state) {
        FilamentLibrary library;
        const bool loaded = library.loadLibraries(data.folder, true);
        benchmark::DoNotOptimize(loaded);
        if (library.allFilaments().size() != kFilaments)
            state.SkipWithError("wrong number of filaments loaded");
    }
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

void BM_SaveLibrary(benchmark::State &state)
{
    LibraryFolder data;
    FilamentLibrary library;
    library.loadLibraries(data.folder, true);
    // Every vendor record edited, so the save writes all 10,000.
    for (const FilamentDefPtr &filament : library.allFilaments()) {
        if (!filament->owned)
            filament->transmissivity += 1.0;
    }
    for (auto _ : state) {
        if (!library.SaveLibrary())
            state.SkipWithError("save failed");
        state.PauseTiming();
        // Time-stamped backups pile up in the folder; drop them between runs.
        const QStringList backups = QDir(data.folder).entryList(QStringList{QStringLiteral("*.json.*")}, QDir::Files);
        for (const QString &backup : backups)
            QFile::remove(data.folder + u'/' + backup);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveLibrary)->Unit(benchmark::kMillisecond);

} // namespace
