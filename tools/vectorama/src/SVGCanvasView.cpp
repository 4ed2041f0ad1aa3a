/*
 * Shows an SVG document as a picture drawn on worker threads, with an outline item for each loop
 * above it and texture handles on top. A changed document or placement goes through
 * requestDrawing(), which starts a job on a copy of the placements or sets drawAgain;
 * drawingFinished() stores the result in renderedImage, which drawBackground() stretches over
 * documentRect(). The jobs read the document itself, so code that changes it must do so between
 * holdDrawing(), which waits for them, and releaseDrawing(). Outlines, hit tests and handles share
 * the document's user units, and sizes meant in screen pixels are divided by the zoom factor.
 */
#include "vectorama_tool/SVGCanvasView.h"

#include "vectorama_tool/LoopKinds.h"
#include "vectorama_tool/TextureGeometry.h"
#include "vectorama_tool/ToolPool.h"

#include <panelry/ForegroundWait.h>
#include <vectorama/SVGRenderer.h>
#include <vectorama/TextureMapping.h>

#include <QFutureWatcher>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

const QColor kSelection(0, 120, 215);
const QColor kHandle(255, 100, 0);
// A newer picture asked for within this time of the start of the one under
// way waits for it (a drag on a light drawing shows every step); asked for
// later, it stops that one and starts over (a heavy drawing is not drawn to
// the end for a state nobody looks at any more).
constexpr qint64 kLetDrawingFinishMs = 150;

// The pen is not cosmetic, so its width is in scene units and callers divide by the zoom: 2.0 at
// zoom 4 is passed as 0.5 and covers two pixels.
QPen outlinePen(const QColor &color, double width, Qt::PenStyle style)
{
    QPen pen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(false);
    return pen;
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

} // namespace

SVGCanvasView::SVGCanvasView(QWidget *parent)
    : QGraphicsView(parent)
{
    scene = new QGraphicsScene(this);
    // Hit tests are the view's own scans over its loops; an index of tens of
    // thousands of outlines would only cost seconds at the first paint.
    scene->setItemIndexMethod(QGraphicsScene::NoIndex);
    setScene(scene);
    setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    setDragMode(QGraphicsView::NoDrag);
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setResizeAnchor(QGraphicsView::AnchorUnderMouse);
    // The picture and the handles are painted by the view and are no scene items, so updates
    // limited to the items' rectangles would miss them.
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    setAcceptDrops(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMouseTracking(true);
}

SVGCanvasView::~SVGCanvasView()
{
    // The jobs hold what they read; they are only told that nobody waits.
    if (drawing)
        drawing->future().cancel();
}

// The old job is stopped before the document is replaced, so its picture cannot end up on the new
// one. A usable preview takes the place of the first drawing; without it the view stays without a
// picture until the job is done.
void SVGCanvasView::setDocument(std::shared_ptr<SVGDocument> newDocument, const QImage &preview)
{
    stopDrawing();
    drawAgain = false;
    document = std::move(newDocument);
    selectedIds.clear();
    hoveredLoopId.clear();
    rebuildScene();
    renderedImage = QImage();
    if (document && document->root && !preview.isNull())
        renderedImage = preview;
    else
        requestDrawing();
    // stopDrawing() sends no signal itself. This call reports the end of the old job when a
    // preview made a new one needless; if a new job has started, nothing has changed for listeners
    // and nothing is sent.
    announceDrawing();
    viewport()->update();
    if (document)
        fitDocument();
}

void SVGCanvasView::setTextureManager(TextureMappingManager *manager)
{
    textureManager = manager;
}

QRectF SVGCanvasView::documentRect() const
{
    if (!document)
        return {};
    // The renderer puts the view box's origin at the image's corner; outlines
    // are in user units, so the picture goes where the view box says (for a
    // drawing without one, its width and height or the bounds of what it draws).
    return document->viewBox();
}

// Doubles the document's size unless the pixel count or a side would pass its limit; one scale
// serves both sides, which keeps the proportions. A size of 300.7 by 150 counts as 300 by 150 and
// gives 600 by 300 if no limit is tighter. Sizes that are not finite or are below 1 count as 1.
QSize SVGCanvasView::previewSize(const QSizeF &documentSize)
{
    const double w = std::max(1.0, std::isfinite(documentSize.width()) ? std::trunc(documentSize.width()) : 1.0);
    const double h = std::max(1.0, std::isfinite(documentSize.height()) ? std::trunc(documentSize.height()) : 1.0);
    double scale = 2.0;
    // At this scale w * scale times h * scale is exactly MaxPreviewPixels.
    scale = std::min(scale, std::sqrt(double(MaxPreviewPixels) / (w * h)));
    scale = std::min(scale, MaxPreviewSide / w);
    scale = std::min(scale, MaxPreviewSide / h);
    // The lower bound matters for very long, thin drawings, whose short side could otherwise round
    // to 0 and give an empty image.
    const int width = int(std::clamp(std::round(w * scale), 1.0, double(MaxPreviewSide)));
    const int height = int(std::clamp(std::round(h * scale), 1.0, double(MaxPreviewSide)));
    return QSize(width, height);
}

// Runs on a worker thread and uses only its arguments and local objects, so it must not come to
// depend on the view's state. A document without a root gives a null image.
QImage SVGCanvasView::renderPreview(const SVGDocument &document, const QMap<QString, TextureMapping> &mappings,
                                   const StopCheck &stop)
{
    if (!document.root)
        return {};
    TextureMappingManager textures;
    textures.allMappings() = mappings;
    SVGRenderer renderer;
    renderer.setTextureMappings(&textures);
    renderer.setStopCheck(stop);
    return renderer.renderToImage(&document, previewSize(document.size()), Qt::white);
}

void SVGCanvasView::refresh()
{
    // The outlines follow the document at once, while the picture catches up when its job ends.
    // The selection is kept by id and applied to the new items.
    rebuildScene();
    // The last picture stays up until the new one is drawn.
    if (!document || !document->root)
        renderedImage = QImage();
    requestDrawing();
    viewport()->update();
}

void SVGCanvasView::rebuildScene()
{
    // clear() deletes the items that loopItems points to, so the list has to be emptied together
    // with it.
    scene->clear();
    loopItems.clear();
    if (!document || !document->root)
        return;
    scene->setSceneRect(documentRect());
    for (SVGElement *element : document->loops()) {
        if (element->path.isEmpty())
            continue;
        LoopItem loop;
        loop.id = element->effectiveId();
        loop.element = element;
        // The path is stored in document coordinates, so hit tests can use scene points directly
        // and the item needs no transform of its own.
        loop.path = element->absoluteTransform().map(element->path);
        loop.item = new QGraphicsPathItem(loop.path);
        // Items start out invisible; updateLoopStyles() at the end gives a pen and brush to the
        // selected and hovered ones.
        loop.item->setPen(Qt::NoPen);
        loop.item->setBrush(Qt::NoBrush);
        loop.item->setZValue(1);
        scene->addItem(loop.item);
        loopItems.append(loop);
    }
    updateLoopStyles();
}

// --- drawing on the tool's threads ---------------------------------------------

void SVGCanvasView::requestDrawing()
{
    if (!document || !document->root) {
        stopDrawing();
        drawAgain = false;
        announceDrawing();
        return;
    }
    // While drawing is held the wish is only noted, and the last releaseDrawing() acts on it.
    if (drawingHolds > 0) {
        drawAgain = true;
        return;
    }
    if (drawing) {
        // The clock runs from the start of the job, and waiting requests do not restart it. With
        // requests at 50, 100 and 150 ms, the first two share one later drawing and the third
        // stops the job and starts anew.
        if (drawingClock.elapsed() < kLetDrawingFinishMs) {
            drawAgain = true;
            return;
        }
        stopDrawing();
    }
    startDrawing();
    announceDrawing();
}

// Expects a document and no current job, since drawing is overwritten here; requestDrawing() sees
// to both.
void SVGCanvasView::startDrawing()
{
    // The job draws a copy of the placements: a drag changes the manager's
    // records in place meanwhile.
    QMap<QString, TextureMapping> placements;
    if (textureManager) {
        // The entries are inserted one by one because an assigned QMap would share its data with
        // the manager's, and a write through a pointer taken earlier would reach the job as well.
        // Keys come in ascending order, so the hint at the end always fits.
        const QMap<QString, TextureMapping> &all = std::as_const(*textureManager).allMappings();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            placements.insert(placements.cend(), it.key(), it.value());
    }
    auto *watcher = new QFutureWatcher<QImage>(this);
    drawing = watcher;
    // Connected before setFuture(), so that even a job that ends at once is reported.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { drawingFinished(watcher); });
    // The job's own share of the document keeps it alive if setDocument() replaces it meanwhile.
    const std::shared_ptr<const SVGDocument> drawn = document;
    watcher->setFuture(ToolPool::runStoppable(
        [drawn, placements](const StopCheck &stop) { return renderPreview(*drawn, placements, stop); }));
    drawingClock.start();
}

// Signals only a change from the last announced state, so a job stopped and replaced before the
// next call here goes unnoticed by listeners.
void SVGCanvasView::announceDrawing()
{
    if (announcedDrawing == (drawing != nullptr))
        return;
    announcedDrawing = drawing != nullptr;
    emit drawingChanged(announcedDrawing);
}

// The job under way is asked to stop; its picture, if it still comes, is
// not taken.
void SVGCanvasView::stopDrawing()
{
    // Does not wait for the job and does not announce; callers do the latter once they know
    // whether another job follows.
    if (!drawing)
        return;
    QFutureWatcher<QImage> *watcher = std::exchange(drawing, nullptr);
    // After this drawingFinished() no longer runs for the watcher, which is why it is deleted
    // here.
    watcher->disconnect(this);
    QFuture<QImage> job = watcher->future();
    job.cancel();
    watcher->deleteLater();
    // Finished jobs are dropped at each stop, which keeps the list short. A job still running is
    // remembered, because it goes on reading the document until it ends and holdDrawing() has to
    // wait for it.
    stoppedDrawings.removeIf([](const QFuture<QImage> &f) { return f.isFinished(); });
    if (!job.isFinished())
        stoppedDrawings.append(job);
}

void SVGCanvasView::drawingFinished(QFutureWatcher<QImage> *watcher)
{
    // The watcher is the sender of the signal being handled, so it is deleted later and not on the
    // spot.
    watcher->deleteLater();
    if (watcher != drawing)
        return;
    drawing = nullptr;
    // A job still current draws the document shown now: setDocument() stops
    // the one under way, and a stopped job's watcher no longer reports.
    const QFuture<QImage> job = watcher->future();
    // A job that ended without a result leaves the last picture in place.
    if (job.resultCount() > 0) {
        renderedImage = job.result();
        viewport()->update();
    }
    // drawing is already null here, so the request starts a new job straight away unless drawing
    // is held. The state is announced afterwards and then still reads as drawing.
    if (drawAgain) {
        drawAgain = false;
        requestDrawing();
    }
    announceDrawing();
}

void SVGCanvasView::holdDrawing()
{
    // Counted before the wait, so a request that arrives meanwhile only sets drawAgain and starts
    // no new reader. Each hold needs its own release.
    ++drawingHolds;
    if (drawing) {
        stopDrawing();
        // The stopped picture is still owed, and releaseDrawing() starts it again.
        drawAgain = true;
    }
    // The stopped jobs end at their next element; until then they read the
    // document. The window keeps painting meanwhile.
    for (const QFuture<QImage> &job : std::exchange(stoppedDrawings, {})) {
        // The loop walks a list taken out of the member, so a job added to stoppedDrawings during
        // the wait cannot upset it.
        if (!job.isFinished())
            panelry::ForegroundWait::wait(job, {QString(), window(), false, false, -1});
    }
    announceDrawing();
}

// Counts stopped jobs that are still running too, whereas drawingChanged follows the current job
// alone.
bool SVGCanvasView::drawingsUnderWay() const
{
    return drawing
           || std::any_of(stoppedDrawings.cbegin(), stoppedDrawings.cend(),
                          [](const QFuture<QImage> &job) { return !job.isFinished(); });
}

void SVGCanvasView::releaseDrawing()
{
    // With two holds the first release goes from 2 to 1 and returns; the second reaches 0 and goes
    // on. A release without a hold does nothing, so the count never drops below zero.
    if (drawingHolds == 0 || --drawingHolds > 0)
        return;
    if (drawAgain) {
        drawAgain = false;
        requestDrawing();
    }
}

// Emits even when the ids are the same as before, so a slot that calls back into this method needs
// a guard of its own.
void SVGCanvasView::setSelectedLoopIds(const QStringList &ids)
{
    selectedIds = ids;
    updateLoopStyles();
    emit selectionChanged(selectedIds);
    viewport()->update();
}

void SVGCanvasView::updateLoopStyles()
{
    // A set, since "Select All" on a drawing of many loops selects them all.
    const QSet<QString> selected(selectedIds.cbegin(), selectedIds.cend());
    for (const LoopItem &loop : std::as_const(loopItems)) {
        // Selection goes before hover, so a selected loop keeps its dashed outline under the
        // mouse.
        if (selected.contains(loop.id)) {
            // The width is worked out for the current zoom, so after a zoom this method has to run
            // again for the outline to look equally thick.
            loop.item->setPen(outlinePen(kSelection, 2.0 / m_zoomFactor, Qt::DashLine));
            loop.item->setBrush(withAlpha(kSelection, 30));
        } else if (!hoveredLoopId.isEmpty() && loop.id == hoveredLoopId) {
            loop.item->setPen(outlinePen(kSelection, 1.5 / m_zoomFactor, Qt::DotLine));
            loop.item->setBrush(withAlpha(kSelection, 15));
        } else {
            loop.item->setPen(Qt::NoPen);
            loop.item->setBrush(Qt::NoBrush);
        }
    }
}

// --- zoom -------------------------------------------------------------------

void SVGCanvasView::applyZoomStep(double factor)
{
    const double next = m_zoomFactor * factor;
    // A step that would pass a limit is dropped whole, not shortened. Written as a negation, the
    // test also rejects NaN.
    if (!(next >= MinZoom && next <= MaxZoom))
        return;
    scale(factor, factor);
    m_zoomFactor = next;
}

void SVGCanvasView::zoomIn()
{
    applyZoomStep(1.25);
}

// 0.8 is the inverse of 1.25, so one step out undoes one step in.
void SVGCanvasView::zoomOut()
{
    applyZoomStep(0.8);
}

void SVGCanvasView::fitDocument()
{
    const QRectF rect = documentRect();
    if (!(rect.width() > 0) || !(rect.height() > 0))
        return;
    fitInView(rect, Qt::KeepAspectRatio);
    const double m11 = transform().m11();
    if (std::isfinite(m11) && m11 > 0) {
        m_zoomFactor = std::clamp(m11, MinZoom, MaxZoom);
        // fitInView() knows nothing of the zoom limits. When the clamp changed the value, the view
        // is set to it as well, or m_zoomFactor and the real scale would part and sizes divided by
        // the zoom would be off.
        if (m_zoomFactor != m11)
            setTransform(QTransform::fromScale(m_zoomFactor, m_zoomFactor));
    } else {
        resetTransform();
        m_zoomFactor = 1.0;
    }
}

void SVGCanvasView::zoomToFit()
{
    if (document)
        fitDocument();
}

void SVGCanvasView::actualSize()
{
    resetTransform();
    m_zoomFactor = 1.0;
}

// The length of one screen pixel in scene units: 0.25 at zoom 4. The floor of 0.01 keeps the
// result at 100 or less.
double SVGCanvasView::screenPixel() const
{
    return 1.0 / std::max(m_zoomFactor, 0.01);
}

// --- hit tests ----------------------------------------------------------------

const SVGCanvasView::LoopItem *SVGCanvasView::loopItem(const QString &loopId) const
{
    // The pointer leads into loopItems and is valid only until the next rebuildScene(). If an id
    // occurs twice, the first item is returned.
    for (const LoopItem &loop : loopItems) {
        if (loop.id == loopId)
            return &loop;
    }
    return nullptr;
}

// The centre of the bounding box, which for an irregular loop may lie outside its outline. An
// unknown id gives (0, 0).
QPointF SVGCanvasView::loopCentre(const QString &loopId) const
{
    const LoopItem *loop = loopItem(loopId);
    return loop ? loop->path.boundingRect().center() : QRectF().center();
}

// Asks for more than hasMapping(): a mapping whose image is null counts as none, so it gets
// neither handles nor hits.
const TextureMapping *SVGCanvasView::texturedMapping(const QString &loopId) const
{
    if (!textureManager)
        return nullptr;
    const TextureMapping *mapping = std::as_const(*textureManager).getMapping(loopId);
    return mapping && !mapping->image.isNull() ? mapping : nullptr;
}

QStringList SVGCanvasView::selectedTexturedIds() const
{
    QStringList ids;
    if (!textureManager)
        return ids;
    for (const QString &id : selectedIds) {
        if (textureManager->hasMapping(id))
            ids.append(id);
    }
    return ids;
}

// Of nested loops the one with the smallest bounding box wins: a 20 by 20 loop inside a 100 by 100
// one is picked, so inner loops stay reachable. On a tie the earlier item stays.
QString SVGCanvasView::loopAt(const QPointF &scenePoint) const
{
    const LoopItem *best = nullptr;
    double bestArea = 0;
    for (const LoopItem &loop : loopItems) {
        if (!loop.path.contains(scenePoint))
            continue;
        const double area = LoopKinds::area(loop.path.boundingRect());
        if (!best || area < bestArea) {
            best = &loop;
            bestArea = area;
        }
    }
    return best ? best->id : QString();
}

QStringList SVGCanvasView::loopsAt(const QPointF &scenePoint) const
{
    QList<QPair<double, QString>> hits;
    for (const LoopItem &loop : loopItems) {
        if (loop.path.contains(scenePoint))
            hits.append({LoopKinds::area(loop.path.boundingRect()), loop.id});
    }
    // Smallest first and stable on ties, so the first id is the one loopAt() returns for the same
    // point.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList ids;
    for (const auto &hit : hits)
        ids.append(hit.second);
    return ids;
}

SVGCanvasView::TextureHandle SVGCanvasView::handleAt(const QPointF &p, const QString &loopId)
{
    const TextureMapping *mapping = texturedMapping(loopId);
    if (!mapping)
        return None;
    const TextureGeometry g = TextureGeometry::of(*mapping, loopCentre(loopId), screenPixel());
    // 18 screen pixels in scene units, 9 at zoom 2. The corner boxes are drawn 24 pixels wide, so
    // their own corners lie about 17 pixels from the centre and still count as hits.
    const double radius = 18.0 / m_zoomFactor;
    // The order decides where handles overlap on a small texture: corners before edges, edges
    // before the knob, and all of them before Move.
    const std::pair<TextureHandle, QPointF> points[] = {
        {TopLeft, g.topLeft}, {TopRight, g.topRight}, {BottomLeft, g.bottomLeft},
        {BottomRight, g.bottomRight}, {Top, g.top}, {Right, g.right},
        {Bottom, g.bottom}, {Left, g.left}, {Rotate, g.rotateKnob},
    };
    for (const auto &[handle, point] : points) {
        if (QLineF(point, p).length() <= radius)
            return handle;
    }
    bool invertible = false;
    // The point is taken back into the texture's own frame, so a rotated texture is hit on its
    // real area and not on an upright box around it. A placement that cannot be inverted has no
    // area to grab.
    const QTransform inverse = g.placement.inverted(&invertible);
    if (invertible && g.local.contains(inverse.map(p)))
        return Move;
    return None;
}

// --- painting -----------------------------------------------------------------

void SVGCanvasView::drawBackground(QPainter *painter, const QRectF &)
{
    painter->save();
    // The squares are painted in viewport pixels, so they neither zoom nor scroll with the
    // document.
    painter->resetTransform();
    const QRect area = viewport()->rect();
    painter->fillRect(area, QColor(255, 255, 255));
    const QColor grey(230, 230, 230);
    for (int row = 0; row * 16 < area.height(); ++row) {
        for (int column = 0; column * 16 < area.width(); ++column) {
            if ((column + row) % 2 == 0)
                painter->fillRect(column * 16, row * 16, 16, 16, grey);
        }
    }
    // Brings back the scene transform, which the picture needs because documentRect() is in user
    // units.
    painter->restore();
    if (!renderedImage.isNull() && document)
        painter->drawImage(documentRect(), renderedImage);
}

void SVGCanvasView::drawForeground(QPainter *painter, const QRectF &)
{
    if (!textureManager)
        return;
    // Two passes: the faint images of all selected loops come first, so that none of them covers
    // another loop's handles.
    for (const QString &id : std::as_const(selectedIds)) {
        const TextureMapping *mapping = texturedMapping(id);
        if (!mapping)
            continue;
        const TextureGeometry g = TextureGeometry::of(*mapping, loopCentre(id), screenPixel());
        painter->save();
        // The second argument combines the placement with the view's transform; replacing it would
        // lose zoom and scroll position.
        painter->setTransform(g.placement, true);
        painter->setOpacity(0.25);
        painter->drawImage(g.local, mapping->image);
        painter->restore();
    }
    for (const QString &id : std::as_const(selectedIds)) {
        if (textureManager->hasMapping(id))
            drawTextureHandles(painter, id);
    }
}

// Sizes are multiples of s, so the handles look equally large at each zoom. The painter does not
// get the placement, so the boxes move with a rotated texture but stay upright themselves.
void SVGCanvasView::drawTextureHandles(QPainter *painter, const QString &loopId)
{
    const TextureMapping *mapping = texturedMapping(loopId);
    if (!mapping)
        return;
    const double s = screenPixel();
    const TextureGeometry g = TextureGeometry::of(*mapping, loopCentre(loopId), s);
    painter->save();

    painter->setPen(outlinePen(kHandle, 1.5 * s, Qt::DashLine));
    painter->setBrush(Qt::NoBrush);
    // The corners go round the frame, and the first is repeated because a polyline does not close
    // itself.
    const QPointF frame[] = {g.topLeft, g.topRight, g.bottomRight, g.bottomLeft, g.topLeft};
    painter->drawPolyline(frame, 5);

    const QPen handlePen = outlinePen(kHandle, s, Qt::SolidLine);
    painter->setPen(handlePen);
    painter->setBrush(Qt::white);
    const auto centred = [](QPointF at, double width, double height) {
        return QRectF(at.x() - width / 2, at.y() - height / 2, width, height);
    };
    for (QPointF corner : {g.topLeft, g.topRight, g.bottomLeft, g.bottomRight})
        painter->drawRect(centred(corner, 24 * s, 24 * s));
    for (QPointF edge : {g.top, g.bottom})
        painter->drawRect(centred(edge, 23.52 * s, 10.08 * s));
    for (QPointF edge : {g.left, g.right})
        painter->drawRect(centred(edge, 10.08 * s, 23.52 * s));

    painter->drawLine(g.top, g.rotateKnob);
    painter->setBrush(withAlpha(kHandle, 180));
    painter->drawEllipse(g.rotateKnob, 14.4 * s, 14.4 * s);

    painter->setPen(outlinePen(withAlpha(kHandle, 120), 0.5 * s, Qt::DotLine));
    painter->drawLine(g.centre - QPointF(8 * s, 0), g.centre + QPointF(8 * s, 0));
    painter->drawLine(g.centre - QPointF(0, 8 * s), g.centre + QPointF(0, 8 * s));
    painter->restore();
}
