// The texturing tool's canvas on a 1000-unit drawing with 500 loops, 20 of
// them textured with 1024 x 1024 pictures: a whole rebuild, and one step of a
// texture drag (which re-renders the textured preview), each until the
// picture is drawn.
#include <vectorama/SVGParser.h>
#include <vectorama/TextureMapping.h>
#include <vectorama_tool/SVGCanvasView.h>

#include <QApplication>
#include <QEventLoop>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// The view is handed a plain pointer to textures, so textures is declared first: members are
// destroyed in reverse order, and the view goes before the mappings it points at.
struct Scene {
    TextureMappingManager textures;
    SVGCanvasView view;
    std::shared_ptr<SVGDocument> document;

    Scene()
    {
        QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>\n";
        for (int i = 0; i < 500; ++i) {
            // 25 columns of 40 by 20 rows of 50 fill the drawing: loop 499 sits at x = 960, y =
            // 950, and its outline, 35 wide and 40 high, stays inside 1000.
            const int x = (i % 25) * 40, y = (i / 25) * 50;
            // The colour is padded to six hex digits, as a short number would not be a valid fill:
            // loop 1 gives 7919, written #001eef.
            svg += QStringLiteral("<path id='loop%1' d='M %2 %3 l 30 0 l 5 20 l -15 20 l -20 -10 z' fill='#%4'/>\n")
                       .arg(i).arg(x + 2).arg(y + 2).arg((i * 7919) % 0xffffff, 6, 16, QLatin1Char('0'))
                       .toUtf8();
        }
        svg += "</svg>\n";
        document = SVGParser().parse(svg);
        QImage picture(1024, 1024, QImage::Format_ARGB32);
        for (int y = 0; y < 1024; ++y) {
            auto *row = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < 1024; ++x)
                row[x] = qRgb(x / 4, y / 4, (x ^ y) & 255);
        }
        QStringList textured;
        // Steps of 25 pick loop0, loop25 up to loop475, the 20 loops of the first column; the drag
        // needs loop0 among them.
        for (int i = 0; i < 500; i += 25)
            textured.append(QStringLiteral("loop%1").arg(i));
        textures.applyTextureToLoops(textured, QStringLiteral("/pictures/noise.png"), picture);
        for (const QString &id : textured)
            textures.getMapping(id)->scaleX = textures.getMapping(id)->scaleY = 0.05;
        view.resize(1000, 800);
        view.setTextureManager(&textures);
        view.setDocument(document);
        view.actualSize();
        // Waiting here keeps the first drawing out of the measured loops.
        drawn();
    }

    // The view draws on the tool's threads: until the picture is there.
    void drawn()
    {
        // WaitForMoreEvents sleeps until an event arrives instead of spinning, which would take
        // processor time from the drawing threads.
        while (view.isDrawing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    // As in Qt's own events, a move names no button but reports the left one held, and a release
    // names it but no longer reports it held.
    void mouse(QEvent::Type type, QPointF scenePoint)
    {
        const QPointF local = view.mapFromScene(scenePoint);
        QMouseEvent event(type, local, view.viewport()->mapToGlobal(local),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
};

void BM_CanvasRefresh(benchmark::State &state)
{
    Scene scene;
    if (!scene.document || scene.document->loops().size() != 500 || scene.view.previewImage().isNull()) {
        state.SkipWithError("the drawing did not load");
        return;
    }
    for (auto _ : state) {
        scene.view.refresh();
        scene.drawn();
    }
    state.counters["preview_px"] = double(scene.view.previewImage().width()) * scene.view.previewImage().height();
}
// Wall time, since the main thread's processor time would miss the drawing threads' work.
BENCHMARK(BM_CanvasRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasDragStep(benchmark::State &state)
{
    Scene scene;
    scene.view.setSelectedLoopIds({QStringLiteral("loop0")});
    // loop0's box is (2,2)-(37,42): its centre carries the texture's centre.
    const QPointF centre(19.5, 22);
    scene.view.centerOn(centre);
    scene.mouse(QEvent::MouseButtonPress, centre);
    double dx = 0;
    for (auto _ : state) {
        // dx runs 1, 2 up to 20, then 1 again, so each move differs from the one before.
        dx = 1 + std::fmod(dx, 20.0); // never back at the start
        scene.mouse(QEvent::MouseMove, centre + QPointF(dx, 0));
        scene.drawn();
    }
    scene.mouse(QEvent::MouseButtonRelease, centre);
    if (scene.textures.getMapping(QStringLiteral("loop0"))->offsetX == 0)
        state.SkipWithError("the drag moved nothing");
}
BENCHMARK(BM_CanvasDragStep)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
