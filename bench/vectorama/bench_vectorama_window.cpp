// The texturing tool's window on a 1000-unit drawing with 500 loops:
// applying a texture to 100 selected loops (with the views' rebuild), one
// property keystroke with 20 textured loops selected, and saving and
// reopening a drawing with 20 textured loops; "Select All" on many loops;
// how long the window goes without answering while it saves big textures;
// how soon a read of a drawing holding big pictures ends after Escape.
#include "../../tests/support/BigPicturesDrawing.h"

#include <vectorama/TextureMapping.h>
#include <vectorama_tool/LoopListPanel.h>
#include <vectorama_tool/MainWindow.h>
#include <vectorama_tool/PropertyPanel.h>
#include <vectorama_tool/SVGCanvasView.h>
#include <vectorama_tool/TexturePanel.h>
#include <vectorama_tool/TexturedSvg.h>
#include <vectorama/SVGParser.h>

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

namespace {

QString writeDrawing(const QTemporaryDir &dir)
{
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>\n";
    for (int i = 0; i < 500; ++i) {
        const int x = (i % 25) * 40, y = (i / 25) * 50;
        svg += QStringLiteral("<path id='loop%1' d='M %2 %3 l 30 0 l 5 20 l -15 20 l -20 -10 z' fill='#808080'/>\n")
                   .arg(i).arg(x + 2).arg(y + 2).toUtf8();
    }
    svg += "</svg>\n";
    QFile file(dir.filePath("drawing.svg"));
    file.open(QIODevice::WriteOnly);
    file.write(svg);
    return file.fileName();
}

QImage picture(int side)
{
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            row[x] = qRgb(x * 255 / side, y * 255 / side, (x * 7 + y * 13) & 255);
    }
    return image;
}

QStringList loops(int count, int step)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("loop%1").arg(i * step);
    return ids;
}

void BM_ApplyTo100Loops(benchmark::State &state)
{
    QTemporaryDir dir;
    MainWindow window;
    window.loadSVGFile(writeDrawing(dir));
    const QString texture = dir.filePath("t.png");
    picture(1024).save(texture);
    window.texturePanel()->addTexture(texture);
    window.canvasView()->setSelectedLoopIds(loops(100, 5));
    for (auto _ : state) {
        window.onApplyTexture();
        QCoreApplication::processEvents(); // the one coalesced rebuild
    }
}
BENCHMARK(BM_ApplyTo100Loops)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PropertyKeystroke(benchmark::State &state)
{
    QTemporaryDir dir;
    MainWindow window;
    window.loadSVGFile(writeDrawing(dir));
    window.mappingManager()->applyTextureToLoops(loops(20, 25), "/t.png", picture(1024));
    window.canvasView()->setSelectedLoopIds(loops(20, 25));
    QCoreApplication::processEvents();
    double opacity = 1.0;
    for (auto _ : state) {
        opacity = opacity > 0.5 ? 0.3 : 0.9;
        window.propertyPanel()->opacityBox()->setValue(opacity);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_PropertyKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime();

// A drawing with 20 loops textured with side x side pictures, and where it saves.
struct TexturedDrawing {
    QTemporaryDir dir;
    QString path = writeDrawing(dir);
    std::shared_ptr<SVGDocument> document = SVGParser().parseFile(path);
    TextureMappingManager mappings;
    QString saved = dir.filePath("saved.svg");

    explicit TexturedDrawing(int side)
    {
        mappings.applyTextureToLoops(loops(20, 25), "/t.png", picture(side));
    }
    bool save() { return TexturedSvg::exportTexturedSVG(path, saved, *document, mappings).ok; }
};

// Saving with 20 textured loops (the PNG encoding is the heavy part).
void BM_SaveTextured(benchmark::State &state)
{
    TexturedDrawing drawing(int(state.range(0)));
    for (auto _ : state) {
        if (!drawing.save()) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.counters["file_MB"] = QFileInfo(drawing.saved).size() / 1e6;
}
BENCHMARK(BM_SaveTextured)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The same with 20 different pictures, one per loop: every picture is encoded.
void BM_SaveTexturedDistinct(benchmark::State &state)
{
    TexturedDrawing drawing(int(state.range(0)));
    int n = 0;
    for (auto &mapping : drawing.mappings.allMappings()) {
        QImage own = mapping.image.copy();
        own.setPixel(0, 0, qRgb(n, 0, 0));
        mapping.image = own;
        ++n;
    }
    for (auto _ : state) {
        if (!drawing.save()) {
            state.SkipWithError("the save failed");
            return;
        }
    }
    state.counters["file_MB"] = QFileInfo(drawing.saved).size() / 1e6;
}
BENCHMARK(BM_SaveTexturedDistinct)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Opening that file again: parse, decode the pictures, recover the textures.
void BM_ReopenTextured(benchmark::State &state)
{
    TexturedDrawing drawing(int(state.range(0)));
    drawing.save();
    const QString saved = drawing.saved;
    MainWindow window;
    for (auto _ : state) {
        window.loadSVGFile(saved);
        QCoreApplication::processEvents();
    }
    if (window.mappingManager()->allMappings().size() != 20)
        state.SkipWithError("the textures did not come back");
}
BENCHMARK(BM_ReopenTextured)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The index-th of Debian's GNOME background photographs at side x side
// pixels, when they are installed; a made-up picture otherwise.
QImage photo(int index, int side)
{
    const QDir folder(QStringLiteral("/usr/share/backgrounds/gnome"));
    const QStringList photos = folder.entryList({QStringLiteral("*.webp")}, QDir::Files, QDir::Name);
    QImage image;
    if (!photos.isEmpty())
        image = QImage(folder.filePath(photos[index % photos.size()]));
    if (image.isNull())
        image = picture(side);
    image = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(index, 0, 0)); // each its own picture
    return image;
}

// Saving eight loops' textures of side x side pixels (photographs), each its
// own picture, in place, while a 10 ms timer ticks in the window: the
// longest wait between two ticks (max_tick_gap_ms) is how long the window
// did not answer. Run it on a busy machine: taskset -c 0,1 with other work
// on those cores.
void BM_SaveAnswering(benchmark::State &state)
{
    const int side = int(state.range(0));
    QTemporaryDir dir;
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='100'>\n";
    QStringList ids;
    for (int i = 0; i < 8; ++i) {
        ids << QStringLiteral("loop%1").arg(i);
        svg += QStringLiteral("<rect id='loop%1' x='%2' y='0' width='90' height='90'/>\n").arg(i).arg(i * 100).toUtf8();
    }
    svg += "</svg>\n";
    // A first save with a small texture, so that later ones go in place.
    const QString path = dir.filePath("eight.svg");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(svg);
        file.close();
        auto document = SVGParser().parseFile(path);
        TextureMappingManager mappings;
        mappings.applyTextureToLoops({ids.first()}, "/t.png", picture(8));
        if (!TexturedSvg::exportTexturedSVG(path, path, *document, mappings).ok) {
            state.SkipWithError("the first save failed");
            return;
        }
    }
    MainWindow window;
    window.show();
    window.loadSVGFile(path);
    for (int i = 0; i < ids.size(); ++i)
        window.mappingManager()->applyTextureToLoops({ids[i]}, QStringLiteral("/%1.png").arg(i), photo(i, side));
    QCoreApplication::processEvents();
    while (window.canvasView()->isDrawing())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    for (auto _ : state) {
        window.mappingManager()->getMapping(ids.first())->rotation += 1;
        sinceTick.start();
        ticks.start(10);
        if (!window.saveSVG()) {
            state.SkipWithError("the save failed");
            return;
        }
        longest = std::max(longest, sinceTick.elapsed());
        ticks.stop();
    }
    state.counters["max_tick_gap_ms"] = double(longest);
    state.counters["file_MB"] = QFileInfo(path).size() / 1e6;
}
BENCHMARK(BM_SaveAnswering)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// "Select All" under the loop list of a drawing with this many loops, with
// the canvas and the placement panel following; then "Select None".
void BM_SelectAllLoops(benchmark::State &state)
{
    const int count = int(state.range(0));
    QTemporaryDir dir;
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='2000' height='2000'>\n";
    for (int i = 0; i < count; ++i)
        svg += QStringLiteral("<rect id='r%1' x='%2' y='%3' width='8' height='8'/>\n")
                   .arg(i).arg((i % 200) * 10).arg((i / 200) * 10).toUtf8();
    svg += "</svg>\n";
    QFile file(dir.filePath("many.svg"));
    file.open(QIODevice::WriteOnly);
    file.write(svg);
    file.close();
    MainWindow window;
    window.loadSVGFile(file.fileName());
    QPushButton *all = nullptr;
    QPushButton *none = nullptr;
    for (QPushButton *button : window.loopListPanel()->findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Select All"))
            all = button;
        if (button->text() == QLatin1String("Select None"))
            none = button;
    }
    if (!all || !none) {
        state.SkipWithError("no Select All button");
        return;
    }
    while (window.loopListPanel()->treeWidget()->topLevelItemCount() < count)
        QCoreApplication::processEvents();
    for (auto _ : state) {
        all->click();
        none->click();
    }
    if (!window.canvasView()->selectedLoopIds().isEmpty())
        state.SkipWithError("the selection did not follow");
}
BENCHMARK(BM_SelectAllLoops)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);


// A drawing holding `count` pictures of side x side pixels of noise (which
// PNG cannot make smaller), each clipped: opened, and Escape pressed
// `afterMs` into the read. cancel_ms is how long the wait went on after
// Escape (goal: under 1 s); file_MB the drawing's size.
void BM_CancelRead(benchmark::State &state)
{
    const int side = int(state.range(0));
    const int count = int(state.range(1));
    const int afterMs = int(state.range(2));
    QTemporaryDir dir;
    const QString path = dir.filePath("pictures.svg");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bigPicturesDrawing(count, side));
    }
    MainWindow window;
    window.show();
    QElapsedTimer sinceEscape;
    for (auto _ : state) {
        QTimer::singleShot(afterMs, &window, [&window, &sinceEscape] {
            sinceEscape.start();
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&window, &escape);
        });
        window.loadSVGFile(path);
        const qint64 ms = sinceEscape.isValid() ? sinceEscape.elapsed() : -1;
        state.SetIterationTime(std::max<qint64>(ms, 0) / 1000.0);
        state.counters["cancel_ms"] = double(ms);
        if (window.statusBar()->currentMessage() != QStringLiteral("Opening pictures.svg was cancelled"))
            state.SkipWithError("the read was not cancelled");
    }
    state.counters["file_MB"] = QFileInfo(path).size() / 1e6;
}
BENCHMARK(BM_CancelRead)->Args({4096, 6, 1500})->Args({4096, 6, 8000})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

} // namespace
