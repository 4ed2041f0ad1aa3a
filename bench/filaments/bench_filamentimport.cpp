// Importing a CSV file of 2000 filaments into the personal library while the
// window's tree for their type is shown: the file is read, each entry the
// import dialog would take is added to the library one by one, and the tree
// receives each through the library's signal, the way the window wires it.
// Timed until the window has laid the rows out. The second argument is the
// number of rows the tree lists before the import. Run under Xvfb with
// QT_QPA_PLATFORM=xcb to measure a real window system.
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentTree.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QScrollArea>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString writeCsv(const QString& folder, int count)
{
    QString text = QStringLiteral("Brand,Type,Color,Name,TD,Owned\n");
    for (int i = 0; i < count; ++i) {
        const QColor colour = QColor::fromHsl((i * 37) % 360, 20 + (i * 13) % 236, 15 + (i * 7) % 230);
        text += QStringLiteral("Brand %1,PLA,%2,Colour %3,%4,%5\n")
                    .arg(i % 40)
                    .arg(colour.name().mid(1))
                    .arg(i)
                    .arg(0.3 + (i % 97) / 7.0)
                    .arg(i % 3 == 0 ? QStringLiteral("true") : QStringLiteral("false"));
    }
    const QString path = folder + QStringLiteral("/import.csv");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
    return path;
}

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

void BM_ImportCsvIntoShownTree(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = writeCsv(dir.path(), int(state.range(0)));
    std::vector<FilamentDefPtr> listed;
    for (int i = 0; i < int(state.range(1)); ++i)
        listed.push_back(std::make_shared<FilamentDef>(true, QColor::fromHsl((i * 53) % 360, 120, 100),
                                                       QStringLiteral("Listed %1").arg(i % 30),
                                                       QStringLiteral("Listed %1").arg(i), 1.0 + (i % 50) / 5.0,
                                                       QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f));
    double adding = 0.0;
    int rows = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        state.PauseTiming();
        FilamentLibrary library;
        QScrollArea area;
        auto* tree = new FilamentTree({QStringLiteral("PLA")}, {});
        QObject::connect(&library, &FilamentLibrary::NewFilament, tree, &FilamentTree::AddFilament);
        QObject::connect(tree, &FilamentTree::FilamentAdded, &library, &FilamentLibrary::AddTreeFilament);
        area.setWidgetResizable(true);
        area.setWidget(tree);
        area.resize(420, 900);
        area.show();
        for (const FilamentDefPtr& filament : listed)
            library.AddTreeFilament(filament, false);
        for (const FilamentDefPtr& filament : listed)
            tree->AddFilament(filament, false);
        tree->sortCategory(FilamentTree::Category::Owned);
        settle();
        state.ResumeTiming();

        const QJsonObject document = library.importCsv(path, QLatin1Char(','));
        QList<FilamentDefPtr> entries;
        for (const QJsonValue& value : document.value(QStringLiteral("Filaments")).toArray())
            entries.append(FilamentDef::fromJson(value.toObject()));
        clock.start();
        // Taken into the personal library, as the window does.
        for (const FilamentDefPtr& entry : entries) {
            entry->owned = true;
            library.AddFilament(entry);
        }
        adding += clock.nsecsElapsed() / 1e6;
        settle();

        state.PauseTiming();
        rows = tree->libraryRowCount();
        delete tree;
        settle();
        state.ResumeTiming();
    }
    // Adding the entries, without reading the file and the final layout.
    state.counters["add_ms"] = adding / double(state.iterations());
    state.counters["rows"] = rows;
}
BENCHMARK(BM_ImportCsvIntoShownTree)->Args({500, 0})->Args({2000, 0})->Args({2000, 3000})->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
