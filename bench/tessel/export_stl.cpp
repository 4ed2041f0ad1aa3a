// Runs the export path without a window and reports what each stage costs:
//   tintara_export_stl PICTURE OUT.stl [--width-mm W] [--detail-mm D] [--split L1,L2,...]
//                      [--max-triangles N]
// An OUT ending in ".3mf" is written as a 3MF package (one mesh object in
// millimetres) through the main window's 3MF writer.
//   tintara_export_stl --make-test-picture OUT.png [SIZE]
// The picture is read as the main window opens one; luminance and heights go through the preview mesh model's height
// passes exactly as a repaint does, the levels straight from the heights
// (the preview's triangle grid is never made); the bands, meshes (the border
// frame joined to them) and STL through libTessel.

#include "../PictureProject.h"
#include "../StageReport.h"
#include "image/WebpDecoder.h"
#include "mainwindow/MainWindowDocuments3mf.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include "tessel/Tessel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <sys/resource.h>
#include <cstdio>
#include <random>

namespace {


// A photograph-like test picture: smooth colour gradients and soft blobs with
// a fine noise texture of a few percent on top.
bool makeTestPicture(const QString& path, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    std::mt19937 rng(12345);
    std::normal_distribution<float> grain(0.0f, 1.0f);
    // Value noise on a coarse lattice for texture at two scales.
    auto lattice = [&](int cells) {
        std::vector<float> v(std::size_t(cells + 2) * std::size_t(cells + 2));
        for (float& x : v)
            x = grain(rng);
        return v;
    };
    const int fine = size / 8, medium = size / 64;
    const std::vector<float> fineNoise = lattice(fine), mediumNoise = lattice(medium);
    auto sample = [](const std::vector<float>& v, int cells, double u, double w) {
        const double x = u * cells, y = w * cells;
        const int x0 = int(x), y0 = int(y);
        const double fx = x - x0, fy = y - y0;
        auto at = [&](int a, int b) { return double(v[std::size_t(b) * std::size_t(cells + 2) + std::size_t(a)]); };
        const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
        return (at(x0, y0) * (1 - sx) + at(x0 + 1, y0) * sx) * (1 - sy)
               + (at(x0, y0 + 1) * (1 - sx) + at(x0 + 1, y0 + 1) * sx) * sy;
    };
    for (int y = 0; y < size; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double v = double(y) / size;
        for (int x = 0; x < size; ++x) {
            const double u = double(x) / size;
            double base = 0.25 + 0.45 * u + 0.15 * std::sin(6.0 * v + 2.0 * u)
                          + 0.2 * std::exp(-((u - 0.3) * (u - 0.3) + (v - 0.6) * (v - 0.6)) * 18.0)
                          - 0.15 * std::exp(-((u - 0.75) * (u - 0.75) + (v - 0.25) * (v - 0.25)) * 25.0);
            const double texture = 0.012 * sample(fineNoise, fine, u, v) + 0.02 * sample(mediumNoise, medium, u, v);
            const double l = std::clamp(base + texture, 0.0, 1.0);
            const int r = std::clamp(int(255 * (l * (0.9 + 0.1 * u))), 0, 255);
            const int g = std::clamp(int(255 * l), 0, 255);
            const int b = std::clamp(int(255 * (l * (1.05 - 0.15 * v))), 0, 255);
            row[x] = qRgb(r, g, b);
        }
    }
    return image.save(path);
}

int usage()
{
    std::fprintf(stderr,
                 "usage: tintara_export_stl PICTURE OUT.stl|OUT.3mf [--width-mm W] [--detail-mm D] [--split L1,L2,...]\n"
                 "                          [--max-triangles N]   (the MaxTriangles setting; default %u)\n"
                 "       tintara_export_stl --make-test-picture OUT.png [SIZE]\n",
                 MeshModel::processTriangleLimit());
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv); // the preview model is a QWidget
    QStringList args = app.arguments().mid(1);

    if (args.value(0) == QLatin1String("--make-test-picture")) {
        if (args.size() < 2)
            return usage();
        const int size = args.size() > 2 ? args[2].toInt() : 4096;
        if (size < 16 || !makeTestPicture(args[1], size)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
            return 1;
        }
        return 0;
    }

    float widthMm = 240.0f, detailMm = 0.1f;
    std::vector<int> splits;
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        bool ok = true;
        if (args[i] == QLatin1String("--width-mm") && i + 1 < args.size())
            widthMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--detail-mm") && i + 1 < args.size())
            detailMm = args[++i].toFloat(&ok);
        else if (args[i] == QLatin1String("--max-triangles") && i + 1 < args.size()) {
            const uint limit = args[++i].toUInt(&ok);
            ok = ok && limit > 0;
            if (ok)
                MeshModel::setProcessTriangleLimit(limit);
        }
        else if (args[i] == QLatin1String("--split") && i + 1 < args.size()) {
            for (const QString& text : args[++i].split(',', Qt::SkipEmptyParts)) {
                const int level = text.trimmed().toInt(&ok);
                if (!ok) {
                    std::fprintf(stderr, "--split: \"%s\" is not a layer level\n", qPrintable(text));
                    return 2;
                }
                // A cut at 0 or below, or one given twice, would make a band with nothing in it.
                if (level <= 0) {
                    std::fprintf(stderr, "--split: level %d is not above the ground (levels count from 1)\n", level);
                    return 2;
                }
                if (std::find(splits.begin(), splits.end(), level) != splits.end()) {
                    std::fprintf(stderr, "--split: level %d is given twice\n", level);
                    return 2;
                }
                splits.push_back(level);
            }
        } else if (args[i].startsWith(QLatin1String("--")))
            return usage();
        else
            positional << args[i];
        if (!ok || !(widthMm > 0) || !(detailMm > 0))
            return usage();
    }
    if (positional.size() != 2)
        return usage();
    const QString picturePath = positional[0];
    const QString outPath = positional[1];
    std::printf("threads: %d   width %.1f mm   detail %.3f mm\n", QThread::idealThreadCount(), widthMm, detailMm);

    QElapsedTimer total;
    total.start();
    StageReport::resetPeak();

    StageReport::Stage pictureStage("picture");
    // Read as the main window opens a picture.
    QImage picture;
    QImageReader reader(picturePath);
    reader.setAutoTransform(true);
    if (!WebpDecoder::readWith(reader, &picture) || picture.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(picturePath));
        return 1;
    }
    pictureStage.finish(QStringLiteral("%1 x %2").arg(picture.width()).arg(picture.height()));

    // The project's defaults, sized like the main window sizes a new picture.
    auto state = PictureProject::make(picture, widthMm, detailMm);

    std::vector<int> levels;
    QSize gridSize;
    {
        MeshModel model(state, PictureProject::exportTriangleBudget());
        StageReport::Stage heightsStage("luminance + heights");
        const bool made = model.updateHeightsOnly();
        gridSize = model.gridSize;
        heightsStage.finish(QStringLiteral("%1 x %2 points").arg(gridSize.width()).arg(gridSize.height()));
        if (!made || gridSize.isEmpty()) {
            std::fprintf(stderr, "no grid fits the picture at %.3f mm detail\n", double(state->min_detail));
            return 1;
        }
        if (state->min_detail != detailMm)
            std::printf("detail raised to %.3f mm by the triangle budget (asked for %.3f mm)\n",
                        double(state->min_detail), double(detailMm));

        StageReport::Stage levelStage("layer levels");
        levels = model.levelsFromHeightsRowMajor(state->layer_height, state->base_layer_height);
        levelStage.finish(QStringLiteral("layer %1 mm, first %2 mm, top %3 mm")
                              .arg(state->layer_height)
                              .arg(state->base_layer_height)
                              .arg(state->meshDepth));
    }
    // What the meshes and files need of the project. The project goes, with
    // the depth image and adjustment map it keeps for the window, and so
    // does the picture.
    const float cell = state->min_detail;
    const float layer = state->layer_height;
    const float firstLayer = state->base_layer_height;
    const float borderWidth = state->border_width;
    const float borderHeight = state->border_height;
    const bool bordered = !state->borderless && borderWidth != 0.0f;
    state->image = nullptr;
    state.reset();
    picture = QImage();

    StageReport::Stage mapStage("height map + bands");
    auto heightMap = std::make_shared<HeightMap>(std::size_t(gridSize.width()), std::size_t(gridSize.height()),
                                                 std::move(levels), cell);
    const int maxLevel = heightMap->getMaxLevel();
    for (int level : splits) {
        // A cut at or above the top level leaves the band above it empty.
        if (level >= maxLevel) {
            std::fprintf(stderr, "--split: level %d is not below the picture's top level %d; nothing written\n",
                         level, maxLevel);
            return 1;
        }
    }
    heightMap->splitAll(splits);
    // Every cut lies below the top level, so only a map without any layer
    // leaves a band empty: the lowest.
    const std::size_t bandCount = heightMap->bandCount();
    mapStage.finish(QStringLiteral("%1 band(s), max level %2").arg(bandCount).arg(maxLevel));
    if (maxLevel <= 0) {
        std::fprintf(stderr, "band 0 holds no layer; nothing written\n");
        return 1;
    }

    const MeshBuilder::Options options = MeshBuilder::saveOptions(firstLayer);
    // The border frame is meshed with each band as one solid: band j holds
    // the part of the frame between its cuts.
    auto zOf = [&](int level) { return level <= 0 ? 0.0f : firstLayer + float(level - 1) * layer; };
    std::vector<std::pair<float, float>> frames(bandCount, {0.0f, 0.0f});
    if (bordered) {
        for (std::size_t j = 0; j < bandCount; ++j) {
            const float bottom = j == 0 ? 0.0f : zOf(heightMap->splits()[j - 1]);
            const float top = j + 1 == bandCount ? borderHeight
                                                    : std::min(zOf(heightMap->splits()[j]), borderHeight);
            if (bottom < top)
                frames[j] = {bottom, top};
        }
    }
    const bool threeMf = outPath.endsWith(QLatin1String(".3mf"), Qt::CaseInsensitive);
    auto bandPath = [&](std::size_t j) {
        if (bandCount == 1)
            return outPath;
        const QFileInfo info(outPath);
        return info.path() + QLatin1Char('/') + info.completeBaseName()
               + QStringLiteral("_band%1.%2").arg(j).arg(threeMf ? QStringLiteral("3mf") : QStringLiteral("stl"));
    };
    auto writeBand = [&](std::size_t j, const libTessel::Mesh& mesh, QString* error) {
        return threeMf ? ModelPackage3mf::write(bandPath(j), mesh.vertices, mesh.getVertexStride(), mesh.indices, error)
                       : tryWriteBinarySTL(bandPath(j), mesh.vertices, mesh.indices, error);
    };
    auto meshBand = [&](std::size_t j, libTessel::Mesh& mesh, QString* error) {
        MeshBuilder builder(std::shared_ptr<const HeightMap>(heightMap), int(j), 0, 0, cell, cell, layer, options);
        builder.setFrame(bordered ? borderWidth : 0.0f, frames[j].first, frames[j].second);
        return builder.generate(mesh, error);
    };
    const QString writeName = threeMf ? QStringLiteral("write 3MF") : QStringLiteral("write STL");
    const QString frameText = bordered ? QStringLiteral("border %1 mm wide, %2 mm high, joined to the relief")
                                             .arg(borderWidth)
                                             .arg(borderHeight)
                                       : QStringLiteral("borderless");
    const double cells = double(std::max<std::size_t>(1, (heightMap->width() - 1) * (heightMap->height() - 1)));
    std::size_t triangles = 0;
    qint64 bytes = 0;
    if (bandCount == 1 && !threeMf) {
        // One band: the file is written while the last rows are meshed.
        StageReport::Stage stage(QStringLiteral("mesh + ") + writeName);
        MeshBuilder builder(std::shared_ptr<const HeightMap>(heightMap), 0, 0, 0, cell, cell, layer, options);
        builder.setFrame(bordered ? borderWidth : 0.0f, frames[0].first, frames[0].second);
        QString error;
        MeshBuilder::Stage failed = MeshBuilder::Stage::Mesh;
        if (!builder.generateBinarySTL(outPath, &error, &failed, &triangles)) {
            std::fprintf(stderr, "%s: %s\n", failed == MeshBuilder::Stage::Mesh ? "mesh" : qPrintable(writeName),
                         qPrintable(error));
            return 1;
        }
        bytes = QFileInfo(outPath).size();
        stage.finish(QStringLiteral("%1 triangles (%2 per grid cell), %3, %4 MB")
                         .arg(triangles)
                         .arg(double(triangles) / cells, 0, 'f', 3)
                         .arg(frameText)
                         .arg(double(bytes) / 1e6, 0, 'f', 1));
    } else if (bandCount == 1) {
        // One band in a 3MF package: the mesh, then the file.
        libTessel::Mesh mesh;
        StageReport::Stage meshStage("mesh");
        QString error;
        if (!meshBand(0, mesh, &error)) {
            std::fprintf(stderr, "mesh: %s\n", qPrintable(error));
            return 1;
        }
        triangles = mesh.getTriangleCount();
        meshStage.finish(QStringLiteral("%1 triangles (%2 per grid cell), %3")
                             .arg(triangles)
                             .arg(double(triangles) / cells, 0, 'f', 3)
                             .arg(frameText));
        StageReport::Stage writeStage(writeName);
        if (!writeBand(0, mesh, &error)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(writeName), qPrintable(error));
            return 1;
        }
        bytes = QFileInfo(outPath).size();
        writeStage.finish(QStringLiteral("%1 MB").arg(double(bytes) / 1e6, 0, 'f', 1));
    } else {
        // Bands mesh in parallel, as many at a time as the memory estimate
        // allows, each straight from the map's levels; a band's file is
        // written as soon as its mesh is made, while the others still mesh,
        // and its mesh is let go at once. After a failure no band starts.
        StageReport::Stage meshStage(QStringLiteral("mesh + ") + writeName);
        const std::size_t estimate = MeshBuilder::estimatePeakMemoryBytes(heightMap->width(), heightMap->height());
        const std::size_t batch = std::max<std::size_t>(1, estimate ? (std::size_t(1) << 31) / estimate : bandCount);
        std::atomic<bool> failed{false};
        std::atomic<std::size_t> made{0};
        QMutex errorMutex;
        QString firstError;
        auto fail = [&](const QString& message) {
            QMutexLocker lock(&errorMutex);
            if (!failed.exchange(true))
                firstError = message;
        };
        std::vector<std::size_t> indices;
        for (std::size_t start = 0; start < bandCount && !failed; start += batch) {
            indices.clear();
            for (std::size_t j = start; j < std::min(bandCount, start + batch); ++j)
                indices.push_back(j);
            QtConcurrent::blockingMap(indices, [&](std::size_t j) {
                if (failed)
                    return;
                libTessel::Mesh mesh;
                QString error;
                if (!meshBand(j, mesh, &error)) {
                    fail(QStringLiteral("mesh band %1: %2").arg(j).arg(error));
                    return;
                }
                made += mesh.getTriangleCount();
                if (!failed && !writeBand(j, mesh, &error))
                    fail(QStringLiteral("%1 band %2: %3").arg(writeName).arg(j).arg(error));
            });
        }
        if (failed) {
            std::fprintf(stderr, "%s\n", qPrintable(firstError));
            return 1;
        }
        triangles = made;
        for (std::size_t j = 0; j < bandCount; ++j)
            bytes += QFileInfo(bandPath(j)).size();
        meshStage.finish(QStringLiteral("%1 triangles (%2 per grid cell), %3, %4 MB")
                             .arg(triangles)
                             .arg(double(triangles) / cells, 0, 'f', 3)
                             .arg(frameText)
                             .arg(double(bytes) / 1e6, 0, 'f', 1));
    }

    std::printf(threeMf ? "total %.1f ms picture to closed 3MF   %zu triangles written   largest stage peak %.1f MB\n"
                        : "total %.1f ms picture to closed STL   %zu triangles written   largest stage peak %.1f MB\n",
                double(total.nsecsElapsed()) / 1e6, triangles, StageReport::runPeakMb());
    return 0;
}
