// Mouse, wheel, keys, the context menu and drops of the canvas.
#include "vectorama_tool/SVGCanvasView.h"

#include "vectorama_tool/LoopKinds.h"
#include "vectorama_tool/TextureGeometry.h"

#include <vectorama/TextureMapping.h>

#include <QDragEnterEvent>
#include <QGraphicsScene>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include <cmath>

namespace {

// Stored as the data of the removal entry in the context menu. Loop ids go into the same data
// slot, so this text must stay one that no loop has as its id.
const char *const kRemoveTexture = "__remove_texture__";

// The comparison is case-sensitive, so callers pass a path already in lower case; "A.PNG" would
// fail here until it is lowered.
bool hasImageSuffix(const QString &lowerPath)
{
    for (const char *suffix : {".png", ".jpg", ".jpeg", ".bmp", ".tiff", ".tif"}) {
        if (lowerPath.endsWith(QLatin1String(suffix)))
            return true;
    }
    return false;
}

bool isAcceptedFile(const QString &lowerPath)
{
    return lowerPath.endsWith(QLatin1String(".svg")) || hasImageSuffix(lowerPath);
}

// With a unit vector as b this gives the signed distance of a along that axis, which is how
// dragTexture measures the pull on an edge.
double dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

double length(QPointF a)
{
    return std::hypot(a.x(), a.y());
}

// Keeps the sign (a mirrored texture stays mirrored) but never lets a
// scale collapse to nothing.
double atLeastMinScale(double scale, double startScale)
{
    if (std::abs(scale) >= SVGCanvasView::MinScale)
        return scale;
    // The sign comes from the start scale, because a product that has shrunk to zero no longer
    // tells whether the texture was mirrored.
    return std::signbit(startScale) ? -SVGCanvasView::MinScale : SVGCanvasView::MinScale;
}

Qt::CursorShape cursorFor(SVGCanvasView::TextureHandle handle)
{
    switch (handle) {
    case SVGCanvasView::Move:
        return Qt::SizeAllCursor;
    case SVGCanvasView::Rotate:
        return Qt::CrossCursor;
    case SVGCanvasView::Top:
    case SVGCanvasView::Bottom:
        return Qt::SizeVerCursor;
    case SVGCanvasView::Left:
    case SVGCanvasView::Right:
        return Qt::SizeHorCursor;
    // The corner handles end up here and share one diagonal shape.
    default:
        return Qt::SizeFDiagCursor;
    }
}

} // namespace

// Middle starts a pan, right opens the menu, and left first looks for a texture handle and then
// for a loop. A grabbed handle returns before the selection code, so starting a drag leaves the
// selection as it is.
void SVGCanvasView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::MiddleButton) {
        panning = true;
        lastPanPos = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton) {
        showContextMenu(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QGraphicsView::mousePressEvent(event);
        return;
    }

    const QPointF p = mapToScene(event->position().toPoint());
    // Handles go before loops, so one lying over a neighbouring loop can still be grabbed. With
    // several loops selected, the first in selection order that reports a handle wins.
    for (const QString &id : std::as_const(selectedIds)) {
        const TextureHandle handle = handleAt(p, id);
        if (handle == None)
            continue;
        const TextureMapping *mapping = textureManager->getMapping(id);
        dragHandle = handle;
        dragLoopId = id;
        // The start values stay fixed for the whole drag. dragTexture works from them and not from
        // its last result, so a scale held at its minimum grows back when the pointer returns.
        dragStartPos = p;
        dragStartOffset = QPointF(mapping->offsetX, mapping->offsetY);
        dragStartScaleX = mapping->scaleX;
        dragStartScaleY = mapping->scaleY;
        dragStartRotation = mapping->rotation;
        dragTurned = 0.0;
        {
            const LoopItem *loop = loopItem(id);
            // The centre of the picture in the scene: the centre of the loop's bounding box plus
            // the offset. The rotation angle is measured around it, here and in dragTexture.
            const QPointF q0 = (loop ? loop->path.boundingRect().center() : QRectF().center()) + dragStartOffset;
            dragLastAngle = std::atan2(p.y() - q0.y(), p.x() - q0.x());
        }
        setCursor(cursorFor(handle));
        event->accept();
        return;
    }

    // A plain click selects the loop hit, or clears the selection on empty ground. With Ctrl the
    // loop hit is toggled, and a miss returns early without a signal, so a slip does not lose a
    // selection of several loops.
    const QString hit = loopAt(p);
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    if (!hit.isEmpty()) {
        if (ctrl) {
            if (selectedIds.contains(hit))
                selectedIds.removeAll(hit);
            else
                selectedIds.append(hit);
        } else {
            selectedIds = QStringList{hit};
        }
    } else if (!ctrl) {
        selectedIds.clear();
    } else {
        event->accept();
        return;
    }
    updateLoopStyles();
    emit selectionChanged(selectedIds);
    viewport()->update();
    event->accept();
}

void SVGCanvasView::mouseMoveEvent(QMouseEvent *event)
{
    if (panning) {
        const QPoint position = event->position().toPoint();
        const QPoint delta = position - lastPanPos;
        lastPanPos = position;
        // The bars move against the pointer so that the drawing follows it: 10 pixels to the right
        // lowers the horizontal value by 10.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        event->accept();
        return;
    }
    if (dragHandle == None || !textureManager) {
        const QString id = loopAt(mapToScene(event->position().toPoint()));
        // Restyling and repainting happen on a change of loop, not on each pointer move within the
        // same one.
        if (id != hoveredLoopId) {
            hoveredLoopId = id;
            updateLoopStyles();
            setCursor(id.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
            viewport()->update();
        }
        QGraphicsView::mouseMoveEvent(event);
        return;
    }
    dragTexture(mapToScene(event->position().toPoint()), event->modifiers());
    event->accept();
}

// Writes straight into the mapping during the drag; listeners hear of the change from
// mouseReleaseEvent. Everything is measured against q0, the picture's centre at the press, so the
// reference does not wander while the offset changes.
void SVGCanvasView::dragTexture(const QPointF &p, Qt::KeyboardModifiers modifiers)
{
    TextureMapping *m = textureManager->getMapping(dragLoopId);
    // The mapping may be gone by now. Ending the drag here also keeps the release from reporting a
    // change.
    if (!m) {
        dragHandle = None;
        return;
    }
    const LoopItem *loop = loopItem(dragLoopId);
    const QPointF b = loop ? loop->path.boundingRect().center() : QRectF().center();
    const QPointF q0 = b + dragStartOffset;

    if (dragHandle == Move) {
        const QPointF offset = dragStartOffset + (p - dragStartPos);
        m->offsetX = offset.x();
        m->offsetY = offset.y();
    } else if (!loop) {
        return;
    } else if (dragHandle == Rotate) {
        const double angle = std::atan2(p.y() - q0.y(), p.x() - q0.x());
        // The remainder folds the step into -pi to pi, so crossing the seam of atan2 counts as a
        // small step. From 179 to -179 degrees the raw difference is -358, and 2 is added. The sum
        // can thus pass a full turn.
        dragTurned += std::remainder(angle - dragLastAngle, 2 * M_PI);
        dragLastAngle = angle;
        m->rotation = dragStartRotation + dragTurned * 57.29577951308232;
    } else if (dragHandle == TopLeft || dragHandle == TopRight || dragHandle == BottomLeft
               || dragHandle == BottomRight) {
        const double d0 = length(dragStartPos - q0);
        // Close to the centre the ratio would jump wildly, so such a drag changes nothing.
        // Otherwise both scales take the same ratio: pressed at distance 50 and now at 100, a
        // scale of 0.5 becomes 1.0.
        if (d0 > 1.0) {
            const double ratio = length(p - q0) / d0;
            m->scaleX = atLeastMinScale(dragStartScaleX * ratio, dragStartScaleX);
            m->scaleY = atLeastMinScale(dragStartScaleY * ratio, dragStartScaleY);
        }
    } else {
        const double theta = dragStartRotation * 0.017453292519943295;
        // u and v are the picture's own x and y axes as they lie in the scene. At 90 degrees u is
        // (0, 1) and v is (-1, 0), so a side handle follows the turned picture and not the screen.
        const QPointF u(std::cos(theta), std::sin(theta));
        const QPointF v(-std::sin(theta), std::cos(theta));
        const bool horizontal = dragHandle == Left || dragHandle == Right;
        const QPointF axis = horizontal ? u : v;
        const double s0 = horizontal ? dragStartScaleX : dragStartScaleY;
        double &scale = horizontal ? m->scaleX : m->scaleY;
        if ((modifiers & Qt::AltModifier) && !m->image.isNull()) {
            // The opposite edge stays where it was.
            const double half = (horizontal ? m->image.width() : m->image.height()) / 2.0;
            const bool growsPositive = dragHandle == Right || dragHandle == Bottom;
            // Half the drawn size away from the old centre, on the side opposite the handle. For
            // Right with width 100, scale 1 and centre 0 the anchor is at -50; a pointer at 70
            // gives extent 120, scale 1.2 and a new centre at 10, so the edges lie at -50 and 70.
            const QPointF anchor = growsPositive ? q0 - axis * half * s0 : q0 + axis * half * s0;
            // A mirrored picture (negative scale) has its edges the other
            // way round along the axis and stays mirrored.
            const double sign = s0 < 0 ? -1.0 : 1.0;
            const double outward = growsPositive ? sign : -sign;
            // The floor is one hundredth of the unscaled side, so the scale stays at 0.01 or more
            // in size even when the pointer passes the anchor.
            const double extent = std::max(dot(p - anchor, axis) * outward, 0.02 * half);
            scale = sign * extent / (2 * half);
            const QPointF offset = anchor + axis * (outward * extent / 2) - b;
            m->offsetX = offset.x();
            m->offsetY = offset.y();
        } else {
            // Signed, so Left and Top work like Right and Bottom: from -40 to -60 the ratio is
            // 1.5. Beyond the centre the ratio would turn negative; it is held at 0.01, so a drag
            // cannot mirror the picture. The centre stays put and both edges move.
            const double e0 = dot(dragStartPos - q0, axis);
            if (std::abs(e0) > 1.0) {
                const double ratio = std::max(dot(p - q0, axis) / e0, 0.01);
                scale = atLeastMinScale(ratio * s0, s0);
            }
        }
    }

    // The clipped texture follows as soon as it is drawn; the handles and
    // the faint whole picture follow at once.
    if (document && document->root) {
        requestDrawing();
        scene->update();
        viewport()->update();
    }
}

void SVGCanvasView::mouseReleaseEvent(QMouseEvent *event)
{
    if (panning && event->button() == Qt::MiddleButton) {
        panning = false;
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    if (dragHandle != None) {
        // Copied because the member is cleared before the signal goes out; receivers then find the
        // drag already over.
        const QString loopId = dragLoopId;
        dragHandle = None;
        dragLoopId.clear();
        setCursor(Qt::ArrowCursor);
        refresh();
        emit textureTransformChanged(loopId);
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void SVGCanvasView::wheelEvent(QWheelEvent *event)
{
    // The second factor is 1 / 1.15, so a step in and a step out cancel.
    const double factor = event->angleDelta().y() > 0 ? 1.15 : 0.8695652173913044;
    applyZoomStep(factor);
    updateLoopStyles();
    event->accept();
}

void SVGCanvasView::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && !selectedIds.isEmpty()
        && textureManager) {
        // Only the textured part of the selection is sent. Without one the key goes on to the base
        // class.
        const QStringList textured = selectedTexturedIds();
        if (!textured.isEmpty()) {
            emit removeTextureRequested(textured);
            event->accept();
            return;
        }
    }
    QGraphicsView::keyPressEvent(event);
}

void SVGCanvasView::resizeEvent(QResizeEvent *event)
{
    QGraphicsView::resizeEvent(event);
}

void SVGCanvasView::showContextMenu(QMouseEvent *event)
{
    const QPoint q = event->position().toPoint();
    const QStringList under = loopsAt(mapToScene(q));
    QMenu menu(this);
    const bool offerRemove = textureManager && !selectedTexturedIds().isEmpty();
    if (offerRemove)
        menu.addAction(tr("Remove Texture"))->setData(QString::fromLatin1(kRemoveTexture));
    // With loops on top of each other a click reaches just the one loopAt picks, so the menu
    // offers each loop under the pointer by name.
    if (under.size() > 1) {
        if (offerRemove)
            menu.addSeparator();
        for (const QString &id : under) {
            const LoopItem *loop = loopItem(id);
            // Both texts go into one arg call, which fills the places in a single pass; a percent
            // sign and digit inside an id are not taken for a place.
            menu.addAction(tr("Select %1 (%2)").arg(id, LoopKinds::kindLabel(loop ? loop->element : nullptr)))
                ->setData(id);
        }
    }
    if (menu.isEmpty()) {
        QGraphicsView::mousePressEvent(event);
        return;
    }
    event->accept();
    // Blocks until the menu closes and gives null when it is dismissed.
    const QAction *chosen = menu.exec(viewport()->mapToGlobal(q));
    if (!chosen)
        return;
    const QString data = chosen->data().toString();
    if (data == QLatin1String(kRemoveTexture)) {
        emit removeTextureRequested(selectedTexturedIds());
        return;
    }
    selectedIds = QStringList{data};
    updateLoopStyles();
    emit selectionChanged(selectedIds);
    viewport()->update();
}

void SVGCanvasView::dragEnterEvent(QDragEnterEvent *event)
{
    if (!event->mimeData()->hasUrls())
        return;
    // One acceptable file is enough. A URL that is not a local file yields an empty path and fails
    // the suffix test.
    for (const QUrl &url : event->mimeData()->urls()) {
        if (isAcceptedFile(url.toLocalFile().toLower())) {
            event->acceptProposedAction();
            return;
        }
    }
}

void SVGCanvasView::dragMoveEvent(QDragMoveEvent *event)
{
    // The base class would hand the move to the scene's items, and the drop could be refused where
    // none of them takes it.
    event->acceptProposedAction();
}

// Uses the first local path and ignores the rest. A picture over a loop becomes its texture;
// anything else, a picture beside the loops included, goes out through fileDropped.
void SVGCanvasView::dropEvent(QDropEvent *event)
{
    QString path;
    for (const QUrl &url : event->mimeData()->urls()) {
        path = url.toLocalFile();
        if (!path.isEmpty())
            break;
    }
    if (path.isEmpty())
        return;
    if (hasImageSuffix(path.toLower())) {
        const QString loop = loopAt(mapToScene(event->position().toPoint()));
        if (!loop.isEmpty()) {
            selectedIds = QStringList{loop};
            updateLoopStyles();
            // The selection is announced before the drop, so whoever handles the texture finds its
            // loop already selected.
            emit selectionChanged(selectedIds);
            emit textureDroppedOnLoop(loop, path);
            event->acceptProposedAction();
            return;
        }
    }
    emit fileDropped(path);
    event->acceptProposedAction();
}
