// Times colour nesting on a real picture:
//   tintara_nest_bench PICTURE [--layers N] [--nests K] [--width-mm W] [--detail-mm D]
// The level grid comes from the picture exactly as tintara_export_stl makes
// it (the program's defaults); the colour changes split the levels into N
// bands of equal height, and the stack repeats the bottom filament K times
// higher up so that K nests stand on it. Reports detection, suggestion and
// the build of the nested pieces (time and peak memory of each), then the
// export step as the nesting command runs it: the viewer state's export
// build (with the project's border) on a pool thread, and every piece
// written as a binary STL file.

#include "../../PictureLevelGrid.h"
#include "../../StageReport.h"
#include "InkwellState.h"
#include "NestingEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <tessel/StlWriter.h>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tintara_nest_bench PICTURE [--layers N] [--nests K] [--width-mm W] [--detail-mm D]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the preview model is a QWidget
    QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
    const QStringList args = app.arguments().mid(1);
    int layers = 10, nests = 2;
    float widthMm = 240.0f, detailMm = 0.1f;
    QString picturePath;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--layers") && i + 1 < args.size())
            layers = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--nests") && i + 1 < args.size())
            nests = args[++i].toInt(&ok);
        else if (args[i] == QLatin1String("--width-mm") && i + 1 < args.size())
            widthMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--detail-mm") && i + 1 < args.size())
            detailMm = args[++i].toFloat(&ok);
        else if (args[i].startsWith(QLatin1String("--")) || !picturePath.isEmpty())
            return usage();
        else
            picturePath = args[i];
        if (!ok)
            return usage();
    }
    // Nest k stands on layer 0 with its upper layer inside the stack: at most
    // one nest per layer between the bottom and the top.
    if (picturePath.isEmpty() || layers < 3 || nests < 0 || nests > layers - 2 || !(widthMm > 0) || !(detailMm > 0))
        return usage();
    std::printf("threads: %d   layers %d   nests %d\n", QThreadPool::globalInstance()->maxThreadCount(), layers,
                nests);

    PictureProject::LevelGrid grid;
    if (!PictureProject::readLevelGrid(picturePath, widthMm, detailMm, grid))
        return 1;
    auto state = grid.state;
    std::vector<int> levels = std::move(grid.levels);
    const std::size_t width = grid.width, height = grid.height;
    std::vector<std::vector<int>> rows(height);
    for (std::size_t y = 0; y < height; ++y)
        rows[y].assign(levels.begin() + std::ptrdiff_t(y * width), levels.begin() + std::ptrdiff_t((y + 1) * width));
    levels.clear();
    levels.shrink_to_fit();
    auto map = std::make_shared<HeightMap>(rows, state->min_detail);
    const int maxLevel = map->getMaxLevel();

    // N bands of equal height; filament 0 recurs at K evenly spread layers.
    std::vector<int> swaps;
    std::vector<QString> names;
    std::vector<QColor> colors;
    for (int k = 0; k < layers; ++k) {
        swaps.push_back(std::max(k + 1, int(std::lround(double(maxLevel) * (k + 1) / layers))));
        names.push_back(QStringLiteral("Filament %1").arg(k));
        colors.push_back(QColor::fromHsv(k * 360 / layers, 200, 200));
    }
    for (int j = 0; j < nests; ++j) {
        const int upper = 2 + j * (layers - 3) / std::max(1, nests);
        names[std::size_t(upper)] = names[0];
        colors[std::size_t(upper)] = colors[0];
    }
    const std::vector<QString> uuids(names.size());
    const bool border = !state->borderless && state->border_width > 0.0f;
    NestingEngine engine(map, rows, swaps, names, colors, uuids, state->min_detail, state->layer_height,
                         state->base_layer_height, border, state->border_width, state->border_height, -1, 0.0f, 0.0f,
                         state->reverse_litho);
    // The export's viewer state, filled as the nesting command fills it.
    InkwellState exportState;
    exportState.setHeightMapData(map);
    exportState.setRawHeights(rows);
    exportState.setSwapHeights(swaps);
    exportState.setLayerHeightMm(state->layer_height);
    exportState.setFirstLayerHeightMm(state->base_layer_height);
    exportState.setDetailSizeMm(state->min_detail);
    exportState.setBorderEnabled(border);
    exportState.setBorderWidth(state->border_width);
    exportState.setBorderDepth(state->border_height);
    exportState.setFrontLit(state->reverse_litho);
    exportState.setFilamentColors(colors);
    exportState.setFilamentNames(names);
    exportState.setFilamentUuids(uuids);
    rows.clear();
    rows.shrink_to_fit();

    // Detection and suggestion read only the stack: timed over many runs.
    const int repeats = 1000;
    QElapsedTimer clock;
    clock.start();
    std::size_t found = 0;
    for (int i = 0; i < repeats; ++i)
        found += engine.detectNestingPoints().size();
    const double detectUs = double(clock.nsecsElapsed()) / 1e3 / repeats;
    clock.restart();
    std::vector<NestingPoint> points;
    for (int i = 0; i < repeats; ++i)
        points = engine.autoSuggest();
    const double suggestUs = double(clock.nsecsElapsed()) / 1e3 / repeats;
    std::printf("%-22s %8.3f ms  (%zu points)\n", "detection", detectUs / 1e3, found / repeats);
    std::printf("%-22s %8.3f ms  (%zu nests)\n", "suggestion", suggestUs / 1e3, points.size());

    std::atomic<int> lastTotal{0};
    StageReport::Stage build("build nests");
    NestingEngine::BuildResult result =
        engine.buildNestMeshes(points, [&lastTotal](int, int total) { lastTotal = total; });
    std::size_t triangles = 0;
    for (const NestPiece& piece : result.pieces)
        triangles += piece.mesh ? piece.mesh->getTriangleCount() : 0;
    build.finish(QStringLiteral("%1 pieces, %2 layer meshes, %3 triangles, %4 mm -> %5 mm")
                     .arg(result.pieces.size())
                     .arg(lastTotal.load())
                     .arg(triangles)
                     .arg(double(result.originalHeightMm), 0, 'f', 2)
                     .arg(double(result.tallestPieceMm), 0, 'f', 2));
    result = NestingEngine::BuildResult();

    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    QElapsedTimer exportClock;
    exportClock.start();
    StageReport::Stage exportBuild(border ? "export build (border)" : "export build");
    InkwellState::ExportResult exported =
        QtConcurrent::run([&exportState, &points] { return exportState.buildExportData(points); }).result();
    exportBuild.finish(QStringLiteral("%1 pieces").arg(exported.pieces.size()));

    StageReport::Stage write("write STL files");
    qint64 bytes = 0;
    QStringList wrong;
    for (qsizetype i = 0; i < exported.pieces.size(); ++i) {
        const NestPiece& piece = exported.pieces[i];
        if (!piece.mesh)
            continue;
        const QString path = folder.filePath(QStringLiteral("bench_%1.stl").arg(piece.bundleName));
        writeBinarySTL(path, piece.mesh->vertices, piece.mesh->indices);
        const qint64 size = QFileInfo(path).size();
        if (size != 84 + 50 * qint64(piece.mesh->indices.size() / 3))
            wrong << piece.bundleName;
        bytes += size;
    }
    write.finish(QStringLiteral("%1 files, %2 MB").arg(exported.pieces.size()).arg(double(bytes) / 1e6, 0, 'f', 1));
    const double exportSeconds = double(exportClock.nsecsElapsed()) / 1e9;
    std::printf("%-22s %8.3f s  (goal: under 6 s at N = 10, K = 2)\n", "export step", exportSeconds);
    if (!wrong.isEmpty()) {
        std::fprintf(stderr, "STL files of the wrong size: %s\n", qPrintable(wrong.join(QStringLiteral(", "))));
        return 1;
    }
    return 0;
}
