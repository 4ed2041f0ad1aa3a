// Parsing a 10 MB drawing (goal: under 1 s), rendering a detailed drawing
// at 2000 x 2000 (goal: under 300 ms) and a stroked polyline of 10,000 points
// at 4096 x 4096, the size a project open renders (goal: under 2 s); long
// paths filled, stroked, curved, skewed and embedded as a picture at
// 4096 x 4096 beside rsvg-convert on the same files (goal: at most three
// times its time); a 100,000-point polygon with one point far outside the
// picture (goal: as long as without it, under 1 s at 1000 x 1000), a drawing
// that covers too many pixels refused (goal: under 5 s), and how soon a long
// read or render ends once stopped (goal: under 250 ms). The drawings are
// generated here.

#include "vectorama/SVGImage.h"
#include "vectorama/SVGParser.h"
#include "vectorama/SVGRenderer.h"
#include "vectorama/TextureMapping.h"

#include <benchmark/benchmark.h>

#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <random>

namespace {

// A drawing of grouped, styled, transformed outlines with curves and arcs,
// about `targetBytes` long.
QByteArray generateDrawing(qsizetype targetBytes, quint32 seed)
{
    std::mt19937 random(seed);
    const auto coordinate = [&](int range) { return QString::number(std::uniform_real_distribution<double>(0, range)(random), 'f', 2); };
    const auto colour = [&] { return QStringLiteral("#%1").arg(random() & 0xffffff, 6, 16, QLatin1Char('0')); };

    QString text = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\" width=\"1000\" height=\"1000\">\n");
    int group = 0;
    while (text.size() < targetBytes) {
        text += QStringLiteral("<g id=\"group%1\" transform=\"translate(%2,%3) rotate(%4)\" fill=\"%5\" stroke=\"%6\" stroke-width=\"0.5\">\n")
                    .arg(group++)
                    .arg(coordinate(800), coordinate(800), coordinate(360), colour(), colour());
        for (int shape = 0; shape < 20; ++shape) {
            QString d = QStringLiteral("M%1,%2").arg(coordinate(200), coordinate(200));
            const int segments = 4 + int(random() % 12);
            for (int s = 0; s < segments; ++s) {
                switch (random() % 4) {
                case 0:
                    d += QStringLiteral(" L%1,%2").arg(coordinate(200), coordinate(200));
                    break;
                case 1:
                    d += QStringLiteral(" C%1,%2 %3,%4 %5,%6")
                             .arg(coordinate(200), coordinate(200), coordinate(200), coordinate(200), coordinate(200), coordinate(200));
                    break;
                case 2:
                    d += QStringLiteral(" q%1,%2 %3,%4").arg(coordinate(20), coordinate(20), coordinate(20), coordinate(20));
                    break;
                default:
                    d += QStringLiteral(" a%1 %2 %3 0 1 %4 %5").arg(coordinate(30), coordinate(30), coordinate(90), coordinate(40), coordinate(40));
                    break;
                }
            }
            d += " Z";
            text += QStringLiteral("  <path d=\"%1\" style=\"fill:%2;opacity:0.9\"/>\n").arg(d, colour());
        }
        text += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"30\" height=\"20\" rx=\"3\"/>\n  <circle cx=\"%3\" cy=\"%4\" r=\"12\"/>\n</g>\n")
                    .arg(coordinate(200), coordinate(200), coordinate(200), coordinate(200));
    }
    text += "</svg>\n";
    return text.toUtf8();
}

// A detailed illustration: a grid of small styled shapes (curved outlines,
// arcs, rounded rectangles, circles) with thin strokes, like a pattern or map.
QByteArray generateDetailedDrawing(int columns, int rows, quint32 seed)
{
    std::mt19937 random(seed);
    const auto jitter = [&](double range) { return std::uniform_real_distribution<double>(-range, range)(random); };
    const auto colour = [&] { return QStringLiteral("#%1").arg(random() & 0xffffff, 6, 16, QLatin1Char('0')); };
    const double cell = 1000.0 / columns;

    QString text = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 %1\">\n").arg(rows * cell);
    for (int row = 0; row < rows; ++row) {
        text += QStringLiteral("<g transform=\"translate(0,%1)\" stroke=\"#202020\" stroke-width=\"0.4\">\n").arg(row * cell);
        for (int column = 0; column < columns; ++column) {
            const double x = column * cell + cell / 2;
            const double y = cell / 2;
            switch ((row * columns + column) % 4) {
            case 0: {
                QString d = QStringLiteral("M%1,%2").arg(x - cell * 0.4).arg(y);
                for (int k = 0; k < 6; ++k)
                    d += QStringLiteral(" C%1,%2 %3,%4 %5,%6")
                             .arg(x + jitter(cell * 0.45)).arg(y + jitter(cell * 0.45))
                             .arg(x + jitter(cell * 0.45)).arg(y + jitter(cell * 0.45))
                             .arg(x + jitter(cell * 0.4)).arg(y + jitter(cell * 0.4));
                text += QStringLiteral("  <path d=\"%1 Z\" fill=\"%2\"/>\n").arg(d, colour());
                break;
            }
            case 1:
                text += QStringLiteral("  <path d=\"M%1,%2 a%3,%4 0 1 1 %5,0 a%3,%4 0 1 1 %6,0 z\" fill=\"%7\" opacity=\"0.8\"/>\n")
                            .arg(x - cell * 0.35).arg(y).arg(cell * 0.35).arg(cell * 0.25).arg(cell * 0.7).arg(-cell * 0.7).arg(colour());
                break;
            case 2:
                text += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%3\" rx=\"%4\" fill=\"%5\"/>\n")
                            .arg(x - cell * 0.4).arg(y - cell * 0.4).arg(cell * 0.8).arg(cell * 0.15).arg(colour());
                break;
            default:
                text += QStringLiteral("  <circle cx=\"%1\" cy=\"%2\" r=\"%3\" fill=\"%4\" stroke-width=\"1.5\"/>\n")
                            .arg(x).arg(y).arg(cell * 0.38).arg(colour());
                break;
            }
        }
        text += "</g>\n";
    }
    text += "</svg>\n";
    return text.toUtf8();
}

void BM_Parse10MB(benchmark::State &state)
{
    const QByteArray drawing = generateDrawing(10 * 1024 * 1024, 1);
    for (auto _ : state) {
        SVGParser parser;
        auto document = parser.parse(drawing);
        benchmark::DoNotOptimize(document.get());
    }
    state.SetBytesProcessed(state.iterations() * drawing.size());
}
BENCHMARK(BM_Parse10MB)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Render2000(benchmark::State &state)
{
    // 80 x 80 = 6,400 filled and stroked shapes.
    const QByteArray drawing = generateDetailedDrawing(80, 80, 2);
    SVGParser parser;
    auto document = parser.parse(drawing);
    SVGRenderer renderer;
    TextureMappingManager textures;
    if (state.range(0)) {
        // Every tenth loop textured.
        QImage texture(64, 64, QImage::Format_ARGB32_Premultiplied);
        texture.fill(Qt::darkCyan);
        int i = 0;
        for (SVGElement *loop : document->loops()) {
            if (i++ % 10 == 0)
                textures.applyTextureToLoops({loop->effectiveId()}, "bench", texture);
        }
        renderer.setTextureMappings(&textures);
    }
    for (auto _ : state) {
        QImage image = renderer.renderToImage(document.get(), QSize(2000, 2000), Qt::transparent);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["loops"] = double(document->loops().size());
}
BENCHMARK(BM_Render2000)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One polyline of `points` points, a random walk with steps of up to 100 in
// x and y over a 1000 x 1000 view box, stroked 1 wide: about 70 KB.
QByteArray generatePolyline(int points, quint32 seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> step(-100, 100);
    QString list;
    int x = 500, y = 500;
    for (int i = 0; i < points; ++i) {
        x = std::clamp(x + step(random), 0, 1000);
        y = std::clamp(y + step(random), 0, 1000);
        list += QStringLiteral("%1,%2 ").arg(x).arg(y);
    }
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\">\n"
                          "<polyline points=\"%1\" fill=\"none\" stroke=\"#203040\" stroke-width=\"1\"/>\n</svg>\n")
        .arg(list)
        .toUtf8();
}

void BM_RenderPolyline4096(benchmark::State &state)
{
    const QByteArray drawing = generatePolyline(int(state.range(0)), 3);
    SVGParser parser;
    auto document = parser.parse(drawing);
    SVGRenderer renderer;
    for (auto _ : state) {
        QImage image = renderer.renderToImage(document.get(), QSize(4096, 4096), Qt::white);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["bytes"] = double(drawing.size());
}
BENCHMARK(BM_RenderPolyline4096)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Long paths of 10,000 points or segments over a 1000 x 1000 view box, as
// drawings from outside have them: 0 a polyline with the default (black)
// fill and a stroke, 1 the fill alone, 2 the stroke alone under skewX(0.5),
// 3 10,000 quadratic segments filled and stroked, 4 drawing 0 embedded as an
// SVG picture.
QByteArray longPathDrawing(int variant)
{
    std::mt19937 random(3);
    std::uniform_int_distribution<int> step(-100, 100);
    int x = 500, y = 500;
    const auto next = [&] {
        x = std::clamp(x + step(random), 0, 1000);
        y = std::clamp(y + step(random), 0, 1000);
        return QStringLiteral("%1,%2").arg(x).arg(y);
    };
    QString points;
    for (int i = 0; i < 10000; ++i)
        points += next() + QLatin1Char(' ');
    const QString head = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1000 1000\" width=\"1000\" height=\"1000\">\n");
    const QString tail = QStringLiteral("</svg>\n");
    switch (variant) {
    case 0:
        return (head + QStringLiteral("<polyline points=\"%1\" stroke=\"#203040\" stroke-width=\"1\"/>\n").arg(points) + tail)
            .toUtf8();
    case 1:
        return (head + QStringLiteral("<polyline points=\"%1\" fill=\"#203040\"/>\n").arg(points) + tail).toUtf8();
    case 2:
        return (head
                + QStringLiteral("<polyline transform=\"skewX(0.5)\" points=\"%1\" fill=\"none\" stroke=\"#203040\" "
                                 "stroke-width=\"1\"/>\n")
                      .arg(points)
                + tail)
            .toUtf8();
    case 3: {
        QString d = QStringLiteral("M500,500");
        for (int i = 0; i < 10000; ++i)
            d += QStringLiteral(" Q%1 %2").arg(next(), next());
        return (head + QStringLiteral("<path d=\"%1\" stroke=\"#203040\" stroke-width=\"1\"/>\n").arg(d) + tail).toUtf8();
    }
    default:
        return (head
                + QStringLiteral("<image width=\"1000\" height=\"1000\" href=\"data:image/svg+xml;base64,%1\"/>\n")
                      .arg(QString::fromLatin1(longPathDrawing(0).toBase64()))
                + tail)
            .toUtf8();
    }
}

// Parse and render, as a project open does.
void BM_RenderLongPath4096(benchmark::State &state)
{
    const QByteArray drawing = longPathDrawing(int(state.range(0)));
    for (auto _ : state) {
        SVGParser parser;
        auto document = parser.parse(drawing);
        SVGRenderer renderer;
        QImage image = renderer.renderToImage(document.get(), QSize(4096, 4096), Qt::white);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderLongPath4096)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The reference: rsvg-convert on the same file, to a PNG of the same size.
void BM_RsvgLongPath4096(benchmark::State &state)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (program.isEmpty()) {
        state.SkipWithError("rsvg-convert is not installed (librsvg2-bin)");
        return;
    }
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("drawing.svg"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(longPathDrawing(int(state.range(0)))) <= 0) {
        state.SkipWithError("the drawing cannot be written");
        return;
    }
    file.close();
    // The temporary folder's name holds no quote or space.
    const QByteArray command = QStringLiteral("'%1' -w 4096 -h 4096 '%2' -o '%3'")
                                   .arg(program, input, dir.filePath(QStringLiteral("drawing.png")))
                                   .toLocal8Bit();
    for (auto _ : state) {
        if (std::system(command.constData()) != 0) {
            state.SkipWithError("rsvg-convert failed");
            return;
        }
    }
}
BENCHMARK(BM_RsvgLongPath4096)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();


// A polygon of 100,000 random points over a 1000 x 1000 view box, filled
// half transparent; with `far`, one of its points lies at x = 1e9.
QByteArray farPointPolygon(bool far)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    QString points;
    for (int i = 0; i < 100'000; ++i) {
        const double x = far && i == 500 ? 1e9 : coordinate(random);
        points += QStringLiteral("%1,%2 ").arg(x, 0, 'f', 2).arg(coordinate(random), 0, 'f', 2);
    }
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">"
                          "<polygon fill=\"#3366aa\" fill-opacity=\"0.5\" points=\"%1\"/></svg>")
        .arg(points)
        .toUtf8();
}

void BM_RenderFarPointPolygon(benchmark::State &state)
{
    auto document = SVGParser().parse(farPointPolygon(state.range(0) != 0));
    SVGRenderer renderer;
    for (auto _ : state) {
        QImage image = renderer.renderToImage(document.get(), QSize(1000, 1000), Qt::white);
        if (image.isNull())
            state.SkipWithError(qPrintable(renderer.errorString()));
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_RenderFarPointPolygon)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// 100,000 translucent rectangles each over the whole view, at 2001 x 2001:
// refused for the pixels they cover, not painted for minutes.
void BM_RefuseFullViewRects(benchmark::State &state)
{
    QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">";
    for (int i = 0; i < 100'000; ++i)
        drawing += "<rect width=\"1000\" height=\"1000\" fill=\"#" + QByteArray::number(0x102030 + i % 1000, 16)
                   + "\" fill-opacity=\"0.5\"/>";
    drawing += "</svg>";
    auto document = SVGParser().parse(drawing);
    SVGRenderer renderer;
    for (auto _ : state) {
        QImage image = renderer.renderToImage(document.get(), QSize(2001, 2001), Qt::white);
        if (!image.isNull())
            state.SkipWithError("the drawing was not refused");
    }
}
BENCHMARK(BM_RefuseFullViewRects)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The time from a stop asked for (from another thread, as the window's
// Cancel does) to the end of the read or render: 0 reading 100,000
// rectangles, 1 drawing a polyline of 300,000 random points filled and
// stroked at 2001 x 2001, 2 the same polyline embedded as a drawing, read.
void BM_StopLatency(benchmark::State &state)
{
    const int variant = int(state.range(0));
    std::mt19937 random(13);
    std::uniform_real_distribution<double> coordinate(0, 1000);
    QByteArray drawing = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">";
    if (variant == 0) {
        for (int i = 0; i < 100'000; ++i)
            drawing += "<rect x=\"" + QByteArray::number(i % 1000) + "\" width=\"3\" height=\"3\"/>";
    } else {
        QByteArray points;
        for (int i = 0; i < 300'000; ++i)
            points += QByteArray::number(coordinate(random), 'f', 1) + ',' + QByteArray::number(coordinate(random), 'f', 1) + ' ';
        const QByteArray polyline = "<polyline fill=\"#204080\" fill-opacity=\"0.5\" stroke=\"#000\" stroke-width=\"2\" points=\""
                                    + points + "\"/>";
        if (variant == 1) {
            drawing += polyline;
        } else {
            const QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"2000\">"
                                     "<g transform=\"scale(2)\">" + polyline + "</g></svg>";
            drawing += "<image width=\"1000\" height=\"1000\" href=\"data:image/svg+xml;base64," + inner.toBase64() + "\"/>";
        }
    }
    drawing += "</svg>";
    SVGImage loaded;
    if (variant == 1 && !loaded.loadSVG(drawing)) {
        state.SkipWithError("the drawing cannot be read");
        return;
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::atomic<qint64> askedAt{0};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            askedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            stop = true;
        });
        const StopCheck check = [&stop] { return stop.load(); };
        SVGImage image = loaded;
        if (variant == 1)
            image.renderAt(QSize(2001, 2001), check);
        else
            image.loadSVG(drawing, check);
        const qint64 endedAt = std::chrono::steady_clock::now().time_since_epoch().count();
        stopper.join();
        if (!image.wasStopped()) {
            state.SkipWithError("the work ended before the stop was asked for");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::duration(endedAt - askedAt)).count());
    }
}
BENCHMARK(BM_StopLatency)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

} // namespace
