/*
 * Shows the project's snapshot tree as cards joined by curves, and turns clicks, menu choices and
 * searches into signals for the owner. A rebuild first decodes uncached thumbnails on a thread
 * pool, then a pass on the GUI thread syncs cards with the manager's nodes, lays them out and
 * draws new edges. Cards are kept between passes and looked up by node id, while edges are
 * replaced in each full pass. The pass relies on its order: cards, then positions, then edges,
 * then the scene rectangle. Tree edits are only requested through signals, so the owner has to
 * call rebuild() after the tree changes.
 */
#include "project/treeview/ProjectTreeGraphView.h"

#include "project/history/ProjectTree.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "project/treeview/ProjectTreeEdgeItem.h"
#include "project/treeview/ProjectTreeNodeItem.h"

#include <QEasingCurve>
#include <QFuture>
#include <QImage>
#include <QGraphicsScene>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QSet>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>

namespace {

// Offset from a card's pos(), its top left corner, to its middle; used wherever the view centres
// on a card.
const QPointF cardCentre(ProjectTreeNodeItem::Width / 2, ProjectTreeNodeItem::Height / 2);
constexpr int TooltipKeyLines = 12;

} // namespace

ProjectTreeGraphView::ProjectTreeGraphView(QWidget *parent)
    : QGraphicsView(parent)
    , graphScene(new QGraphicsScene(this))
    , decodePool(new QThreadPool(this))
{
    setScene(graphScene);
    setRenderHint(QPainter::Antialiasing, true);
    // Panning is done by the mouse handlers below with the middle button, so the built-in drag
    // modes stay off.
    setDragMode(QGraphicsView::NoDrag);
    // Keeps the scene point under the cursor in place when wheelEvent changes the scale.
    setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
}

ProjectTreeGraphView::~ProjectTreeGraphView()
{
    // The decoders read the watcher's sequence: they end before it goes.
    if (thumbnailWatcher) {
        // Disconnecting comes first, so that no result or finish signal reaches a slot of a view
        // that is being destroyed. cancel() drops work not yet started, and waitForFinished()
        // blocks until the running decoders return.
        thumbnailWatcher->disconnect(this);
        thumbnailWatcher->cancel();
        thumbnailWatcher->waitForFinished();
    }
}

// Switching managers only empties the scene; the new tree appears with the next rebuild(). Cached
// pictures of the old tree stay until a pass over the new one prunes them by id.
void ProjectTreeGraphView::setManager(ProjectTreeManager *newManager)
{
    if (newManager != manager.data())
        clearScene();
    manager = newManager;
}

void ProjectTreeGraphView::clearScene()
{
    // The scene owns the items; clearing it deletes every card and edge.
    graphScene->clear();
    // These containers hold plain pointers to items the scene has just deleted, so they must be
    // emptied together with it.
    nodeItems.clear();
    edgeItems.clear();
}

// Decoding goes before the pass because a new card receives its picture in its constructor. When
// decoding starts, this returns at once and thumbnailsDecoded() calls rebuild() again; rebuilt()
// is therefore emitted later, not before this call returns.
void ProjectTreeGraphView::rebuild()
{
    // While thumbnails are decoded, the pass that follows them serves this
    // request too.
    if (thumbnailWatcher)
        return;
    if (startThumbnailDecoding())
        return;
    rebuildPass();
}

// Returns true only when a background job was started, in which case the caller must leave the
// pass to thumbnailsDecoded(). An id counts as cached even if its entry is a null pixmap.
bool ProjectTreeGraphView::startThumbnailDecoding()
{
    if (!manager || !manager->hasTree())
        return false;
    QList<QUuid> uncached;
    for (const QUuid &id : manager->nodeIds())
        if (!thumbnailCache.contains(id))
            uncached.append(id);
    if (uncached.isEmpty())
        return false;

    QList<QByteArray> encoded;
    encoded.reserve(uncached.size());
    bool anyBytes = false;
    for (const QUuid &id : std::as_const(uncached)) {
        encoded.append(manager->nodeInfo(id).thumbnail);
        anyBytes = anyBytes || !encoded.last().isEmpty();
    }
    // The decoding lists run parallel: index n in each of them, and in the results, means the same
    // node. Whether a node had bytes is noted separately because the byte list itself is moved
    // into the job below.
    decodingIds = uncached;
    decodingHasBytes.clear();
    for (const QByteArray &bytes : std::as_const(encoded))
        decodingHasBytes.append(!bytes.isEmpty());
    decodingDone = QList<bool>(uncached.size(), false);
    decodingReported = 0;
    if (!anyBytes) {
        // Ids without bytes get no entry: counted, nothing to wait for.
        reportThumbnailProgress();
        return false;
    }

    thumbnailWatcher = new QFutureWatcher<QImage>(this);
    // Both connections are made before setFuture(), so that results of a very quick job are not
    // missed.
    connect(thumbnailWatcher, &QFutureWatcherBase::resultReadyAt, this, &ProjectTreeGraphView::thumbnailDecoded);
    connect(thumbnailWatcher, &QFutureWatcherBase::finished, this, &ProjectTreeGraphView::thumbnailsDecoded);
    // The decoders work on the watcher's own copy of the bytes.
    thumbnailWatcher->setFuture(QtConcurrent::mapped(decodePool, std::move(encoded), [](const QByteArray &bytes) {
        // This runs on pool threads and so stays with QImage; the conversion to QPixmap waits for
        // the GUI thread in thumbnailsDecoded().
        if (bytes.isEmpty())
            return QImage();
        QImage image = QImage::fromData(bytes, "PNG");
        if (image.isNull())
            return image;
        // The format a pixmap keeps on this platform, so taking it over is a copy at most.
        return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                             : QImage::Format_RGB32);
    }));
    reportThumbnailProgress();
    return true;
}

void ProjectTreeGraphView::thumbnailDecoded(int index)
{
    if (index >= 0 && index < decodingDone.size())
        decodingDone[index] = true;
    reportThumbnailProgress();
}

// Counts progress in list order although decoders may finish in any order. With four pictures,
// finishing index 2 first reports nothing; finishing index 0 then reports 1/4, and finishing index
// 1 reports 2/4 and 3/4 together. Entries without bytes count as done as soon as they are reached.
// Lists of three or fewer are counted without a message.
void ProjectTreeGraphView::reportThumbnailProgress()
{
    const qsizetype total = decodingIds.size();
    while (decodingReported < total
           && (!decodingHasBytes.at(decodingReported) || decodingDone.at(decodingReported))) {
        ++decodingReported;
        if (total > 3)
            emit statusMessage(tr("Caching thumbnails %1/%2...").arg(decodingReported).arg(total), 2000);
    }
}

void ProjectTreeGraphView::thumbnailsDecoded()
{
    QFutureWatcher<QImage> *watcher = thumbnailWatcher;
    // Cleared before anything else because rebuild() returns early while this pointer is set, and
    // the call at the end of this method must get through.
    thumbnailWatcher = nullptr;
    const QFuture<QImage> decoded = watcher->future();
    for (qsizetype n = 0; n < decodingIds.size(); ++n) {
        if (!decodingHasBytes.at(n))
            continue;
        // A picture that does not decode is cached as null too, so the card
        // shows "No preview" and it is not tried again.
        const QImage image = n < decoded.resultCount() ? decoded.resultAt(int(n)) : QImage();
        thumbnailCache.insert(decodingIds.at(n), image.isNull() ? QPixmap() : QPixmap::fromImage(image));
        // Marking the entry here lets the report below run to the total even if its resultReadyAt
        // signal has not been handled.
        decodingDone[n] = true;
    }
    reportThumbnailProgress();
    watcher->deleteLater();
    decodingIds.clear();
    decodingHasBytes.clear();
    decodingDone.clear();
    // The tree may have changed while the pictures were decoded: the pass
    // reads it now (and decodes first what came meanwhile).
    rebuild();
}

// Brings the scene in line with the manager's current tree. Without a manager or tree the scene is
// emptied, and rebuilt() is still emitted so that listeners hear of the empty state too.
void ProjectTreeGraphView::rebuildPass()
{
    ++passCount;
    if (!manager || !manager->hasTree()) {
        clearScene();
        emit rebuilt();
        return;
    }
    ProjectTreeManager *const treeManager = manager.data();
    activeNodeId = treeManager->activeNodeId();
    const QList<QUuid> ids = treeManager->nodeIds();
    const QSet<QUuid> idSet(ids.cbegin(), ids.cend());

    for (auto it = nodeItems.begin(); it != nodeItems.end();) {
        if (idSet.contains(it.key())) {
            ++it;
            continue;
        }
        // removeItem() hands ownership back to the caller, so the card must be deleted here.
        // erase() returns the next valid iterator, which is why the loop header does not advance.
        graphScene->removeItem(it.value());
        delete it.value();
        it = nodeItems.erase(it);
    }

    // Pictures of nodes that left the tree are dropped, which keeps the cache no larger than the
    // tree.
    for (auto it = thumbnailCache.begin(); it != thumbnailCache.end();) {
        if (idSet.contains(it.key()))
            ++it;
        else
            it = thumbnailCache.erase(it);
    }

    // Every new card's tool tip needs its parent's full state; build those
    // states together so that a long chain is merged once, not once per card.
    QList<QUuid> parentsOfNewCards;
    for (const QUuid &id : ids)
        if (!nodeItems.contains(id)) {
            const QUuid parent = treeManager->parentId(id);
            if (!parent.isNull())
                parentsOfNewCards.append(parent);
        }
    const QHash<QUuid, QJsonObject> parentStates = treeManager->fullStates(parentsOfNewCards);

    for (const QUuid &id : ids) {
        const bool active = id == activeNodeId;
        const NodeInfo &info = treeManager->nodeInfo(id);
        const QString label = info.label.isEmpty() ? tr("Snapshot") : info.label;
        // A card that already exists keeps its object, and with it its selection; only the active
        // mark and the label are refreshed.
        if (ProjectTreeNodeItem *card = nodeItems.value(id)) {
            card->setActive(active);
            card->setLabel(label);
            card->update();
            continue;
        }
        const QString subtitle = info.timestamp.isValid()
                                     ? info.timestamp.toString(QStringLiteral("HH:mm MM/dd"))
                                     : QString();
        // An automatic snapshot gets badge 1 even if it is also a save; 2 is a save that is not
        // automatic, and 0 is neither.
        const int badge = info.isAuto ? 1 : info.isSave ? 2 : 0;
        auto *card = new ProjectTreeNodeItem(id, label, subtitle, badge, active, thumbnailCache.value(id));
        card->setFlag(QGraphicsItem::ItemIsSelectable, true);
        card->setAcceptHoverEvents(true);
        card->setActive(active);

        const QUuid parent = treeManager->parentId(id);
        const auto parentState = parentStates.constFind(parent);
        // Both conditions are needed: a root has no parent, and a parent id may have no state in
        // the hash. Either way the node's own values are listed without earlier ones.
        const bool hasParent = !parent.isNull() && parentState != parentStates.constEnd();
        const NodeChanges changes = changesAgainst(treeManager->nodeValues(id), info.isCheckpoint,
                                                   hasParent ? *parentState : QJsonObject(), hasParent);
        card->setToolTip(tooltipText(id, changes));

        graphScene->addItem(card);
        nodeItems.insert(id, card);
        connect(card, &ProjectTreeNodeItem::clicked, this, &ProjectTreeGraphView::nodeSelected);
        connect(card, &ProjectTreeNodeItem::doubleClicked, this, &ProjectTreeGraphView::nodeNavigateRequested);
        connect(card, &ProjectTreeNodeItem::contextMenuRequested, this, &ProjectTreeGraphView::showContextMenu);
    }

    const QUuid root = findRootNode();
    // Positions must be final before the edges are made, because each edge copies its end points
    // from the cards.
    if (!root.isNull())
        layoutSubtree(root, 0, 0.0f);

    // An edge has no setters for its ends or kind, so moved cards or a new active node call for
    // new edges.
    for (ProjectTreeEdgeItem *edge : std::as_const(edgeItems)) {
        graphScene->removeItem(edge);
        delete edge;
    }
    edgeItems.clear();

    // Both walks are bounded by the node count: a broken link cannot loop.
    QSet<QUuid> undoPath;
    {
        // An edge is identified by its child's id. In a chain A, B, C with C active, the walk
        // stores C and B; A is left out because no edge leads into it.
        QUuid cur = activeNodeId;
        for (qsizetype steps = 0; !cur.isNull() && steps <= ids.size(); ++steps) {
            const QUuid parent = treeManager->parentId(cur);
            if (!parent.isNull())
                undoPath.insert(cur);
            cur = parent;
        }
    }
    QSet<QUuid> redoPath;
    {
        QUuid cur = activeNodeId;
        // From the active node the walk takes the last child at each level. If B is active with
        // children C and D, and D is a leaf, only D is stored, and the edge to C stays plain.
        for (qsizetype steps = 0; steps <= ids.size(); ++steps) {
            const QList<QUuid> children = treeManager->childNodes(cur);
            if (children.isEmpty())
                break;
            cur = children.last();
            redoPath.insert(cur);
        }
    }

    for (const QUuid &id : ids) {
        const QUuid parent = treeManager->parentId(id);
        if (parent.isNull())
            continue;
        ProjectTreeNodeItem *parentCard = nodeItems.value(parent);
        ProjectTreeNodeItem *card = nodeItems.value(id);
        if (!parentCard || !card)
            continue;
        const int kind = undoPath.contains(id)   ? ProjectTreeEdgeItem::UndoPath
                         : redoPath.contains(id) ? ProjectTreeEdgeItem::RedoPath
                                                 : ProjectTreeEdgeItem::Plain;
        auto *edge = new ProjectTreeEdgeItem(parentCard->pos() + QPointF(ProjectTreeNodeItem::Width / 2,
                                                                         ProjectTreeNodeItem::Height),
                                             card->pos() + QPointF(ProjectTreeNodeItem::Width / 2, 0), kind);
        graphScene->addItem(edge);
        edgeItems.append(edge);
    }

    // Set explicitly because a scene's automatic rectangle grows but never shrinks, which would
    // leave empty space after deletions. It precedes centerOn(), whose reach depends on the scroll
    // range derived from this rectangle.
    graphScene->setSceneRect(graphScene->itemsBoundingRect().adjusted(-20, -20, 20, 20));
    if (ProjectTreeNodeItem *activeCard = nodeItems.value(activeNodeId))
        centerOn(activeCard->pos() + cardCentre);
    // The next search starts again from the first node of the tree.
    searchCursor = QUuid();
    emit rebuilt();
}

// Pairs a node's stored values with what the parent held. Given a parent {a: 1, b: 2} and stored
// {a: 1, b: 3}, a checkpoint yields only b, new 3 and previous 2; any other node yields a as well,
// since each key it stores is listed. A key the parent lacks appears in values but not in
// previous. Keys found only in the parent are not reported.
ProjectTreeGraphView::NodeChanges ProjectTreeGraphView::changesAgainst(const QJsonObject &stored,
                                                                     bool storesFullState,
                                                                     const QJsonObject &parentState,
                                                                     bool hasParent)
{
    NodeChanges changes;
    const QJsonObject values = stripBinaryImages(stored);
    if (!hasParent) {
        changes.values = values;
        return changes;
    }
    for (auto it = values.begin(); it != values.end(); ++it) {
        const auto before = parentState.constFind(it.key());
        const bool parentHasKey = before != parentState.constEnd();
        // A checkpoint stores its whole state; only what differs is a change.
        if (storesFullState && parentHasKey && QJsonValue(before.value()) == QJsonValue(it.value()))
            continue;
        changes.values.insert(it.key(), it.value());
        if (parentHasKey)
            changes.previous.insert(it.key(), before.value());
    }
    return changes;
}

ProjectTreeGraphView::NodeChanges ProjectTreeGraphView::nodeChanges(const QUuid &nodeId) const
{
    if (!manager || !manager->hasTree())
        return {};
    const QUuid parent = manager->parentId(nodeId);
    // A null parent gives an empty hash, so the lookup below fails and the node is treated as
    // having no parent.
    const QHash<QUuid, QJsonObject> states =
        parent.isNull() ? QHash<QUuid, QJsonObject>() : manager->fullStates({parent});
    const auto parentState = states.constFind(parent);
    const bool hasParent = parentState != states.constEnd();
    return changesAgainst(manager->nodeValues(nodeId), manager->nodeInfo(nodeId).isCheckpoint,
                          hasParent ? *parentState : QJsonObject(), hasParent);
}

// Builds the text for a single node. rebuildPass() does not go through here, because this fetches
// the parent's state per call while the pass fetches the states of all parents in one go.
QString ProjectTreeGraphView::buildTooltip(const QUuid &nodeId)
{
    if (!manager)
        return {};
    return tooltipText(nodeId, nodeChanges(nodeId));
}

// Uses the manager without checking it, so callers must make sure that it is set, as
// buildTooltip() and rebuildPass() do.
QString ProjectTreeGraphView::tooltipText(const QUuid &nodeId, const NodeChanges &changes) const
{
    if (changes.values.isEmpty() && changes.previous.isEmpty())
        return tr("Root snapshot");
    const NodeInfo &info = manager->nodeInfo(nodeId);
    QStringList lines;
    if (!info.label.isEmpty())
        lines.append(QStringLiteral("<b>%1</b>").arg(info.label.toHtmlEscaped()));
    if (info.timestamp.isValid())
        lines.append(info.timestamp.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    if (!changes.values.isEmpty()) {
        lines.append(QStringLiteral("<hr>"));
        int shown = 0;
        for (auto it = changes.values.begin(); it != changes.values.end(); ++it) {
            // With 15 changed keys, 12 lines are written and the thirteenth turn adds "... and 3
            // more" and stops.
            if (shown == TooltipKeyLines) {
                lines.append(tr("... and %1 more").arg(changes.values.size() - TooltipKeyLines));
                break;
            }
            // The lines are joined as rich text, so names and values are escaped; otherwise a "<"
            // in a value would be read as a tag.
            const QString name = ProjectTreeText::displayLabel(it.key()).toHtmlEscaped();
            const QString text = ProjectTreeText::formatValue(it.key(), it.value()).toHtmlEscaped();
            const auto before = changes.previous.constFind(it.key());
            if (before != changes.previous.constEnd()) {
                const QString old = ProjectTreeText::formatValue(it.key(), before.value()).toHtmlEscaped();
                // The three-argument arg() replaces all places in one step, so a "%1" inside a
                // value is left alone.
                lines.append(QStringLiteral("<b>%1:</b> %2 \u2192 %3").arg(name, old, text));
            } else {
                lines.append(QStringLiteral("<b>%1:</b> %2").arg(name, text));
            }
            ++shown;
        }
    }
    return lines.join(QStringLiteral("<br>"));
}

// Takes the first node without a parent. If each node claims a parent, the first id serves as the
// starting point, and an empty tree gives a null id.
QUuid ProjectTreeGraphView::findRootNode() const
{
    if (!manager)
        return {};
    const QList<QUuid> ids = manager->nodeIds();
    for (const QUuid &id : ids)
        if (manager->parentId(id).isNull())
            return id;
    return ids.isEmpty() ? QUuid() : ids.first();
}

// Gives each leaf the next free column and centres a parent between its first and last child;
// returns the next free x. With S for Step and x = 0, take a root with children A and B, where A
// has two leaves and B none: the leaves land at 0 and S, A at S/2, B at 2S, the root at 1.25S, and
// 3S is returned. The row depends on depth alone.
float ProjectTreeGraphView::layoutSubtree(const QUuid &nodeId, int depth, float x)
{
    if (!manager)
        return x;
    constexpr float Step = float(ProjectTreeNodeItem::Width + CardGap);
    auto place = [this](const QUuid &id, float px, int atDepth) {
        if (ProjectTreeNodeItem *card = nodeItems.value(id))
            card->setPos(px, float(atDepth) * float(RowPitch));
    };
    // Depth first with a stack of its own: a chain of thousands of autosaves
    // must not exhaust the call stack. Parents are placed over their children
    // once all of them are laid out.
    struct Frame
    {
        QUuid node;
        int depth;
        float start;
        QList<QUuid> children;
        qsizetype next;
    };
    QList<Frame> stack;
    QSet<QUuid> visited;
    // Places a leaf at once and moves x on; a node with children is pushed and waits until they
    // are placed.
    auto enter = [&](const QUuid &node, int atDepth) {
        visited.insert(node);
        QList<QUuid> children = manager->childNodes(node);
        if (children.isEmpty()) {
            place(node, x, atDepth);
            x += Step;
            return;
        }
        stack.append(Frame{node, atDepth, x, std::move(children), 0});
    };
    enter(nodeId, depth);
    while (!stack.isEmpty()) {
        Frame &frame = stack.last();
        if (frame.next < frame.children.size()) {
            // The child and its depth are read before enter() is called, because enter() may
            // append to the stack, which can move its storage and leave the frame reference
            // dangling. The loop then fetches the last frame anew.
            const QUuid child = frame.children.at(frame.next++);
            const int childDepth = frame.depth + 1;
            if (!visited.contains(child)) // a damaged tree cannot send the walk round in circles
                enter(child, childDepth);
            continue;
        }
        // All children have been handled by now, so their cards carry final positions. Without a
        // card, the left edge falls back to the x at which this subtree began, and the right edge
        // to the last column used, one Step before x.
        const ProjectTreeNodeItem *first = nodeItems.value(frame.children.first());
        const ProjectTreeNodeItem *last = nodeItems.value(frame.children.last());
        const float left = first ? float(first->pos().x()) : frame.start;
        const float right = last ? float(last->pos().x()) : x - float(CardGap) - float(ProjectTreeNodeItem::Width);
        place(frame.node, (left + right) * 0.5f, frame.depth);
        stack.removeLast();
    }
    return x;
}

void ProjectTreeGraphView::scrollToNode(const QUuid &nodeId)
{
    const ProjectTreeNodeItem *card = nodeItems.value(nodeId);
    if (!card)
        return;
    // These are viewport coordinates, so the distance from the viewport's middle is what the
    // scroll bars must move. In a viewport 800 wide, a card centre at 700 adds 700 - 400 = 300 to
    // the horizontal value.
    const QPoint target = mapFromScene(card->pos() + cardCentre);
    auto animate = [this](QScrollBar *bar, double goal) {
        // Near the scene's border the goal can lie outside the bar's range; clamping ends the
        // animation where the bar really stops.
        const int value = std::clamp(int(goal), bar->minimum(), bar->maximum());
        auto *animation = new QPropertyAnimation(bar, "value", this);
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(value);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    animate(horizontalScrollBar(),
            horizontalScrollBar()->value() + (target.x() - viewport()->width() * 0.5));
    animate(verticalScrollBar(), verticalScrollBar()->value() + (target.y() - viewport()->height() * 0.5));
}

// Searches labels from the node after the last hit and wraps round. With five nodes and the last
// hit at index 3, the order is 4, 0, 1, 2, 3, so a lone match is found again on each call. Empty
// text resets the search, a failed search leaves the cursor where it was, and a cursor no longer
// in the tree starts from the front.
bool ProjectTreeGraphView::findNextMatch(const QString &text)
{
    if (text.isEmpty()) {
        searchCursor = QUuid();
        return false;
    }
    if (!manager)
        return false;
    const QList<QUuid> ids = manager->nodeIds();
    if (ids.isEmpty())
        return false;
    qsizetype start = 0;
    if (!searchCursor.isNull()) {
        const qsizetype k = ids.indexOf(searchCursor);
        if (k >= 0)
            start = k + 1;
    }
    for (qsizetype i = 0; i < ids.size(); ++i) {
        const QUuid &id = ids.at((start + i) % ids.size());
        if (manager->nodeInfo(id).label.contains(text, Qt::CaseInsensitive)) {
            searchCursor = id;
            emit nodeSelected(id);
            scrollToNode(id);
            return true;
        }
    }
    return false;
}

void ProjectTreeGraphView::showContextMenu(const QUuid &nodeId, const QPointF &scenePos)
{
    // The menu can live on the stack because exec() blocks until it closes. The lambdas copy the
    // node id, so they do not depend on the caller's reference.
    QMenu menu(this);
    connect(menu.addAction(tr("Navigate")), &QAction::triggered, this,
            [this, nodeId] { emit nodeNavigateRequested(nodeId); });
    connect(menu.addAction(tr("Rename...")), &QAction::triggered, this,
            [this, nodeId] { emit nodeRenameRequested(nodeId); });
    menu.addSeparator();
    connect(menu.addAction(tr("Delete")), &QAction::triggered, this,
            [this, nodeId] { emit nodeDeleteRequested(nodeId); });
    connect(menu.addAction(tr("Delete Branch")), &QAction::triggered, this,
            [this, nodeId] { emit nodeDeleteBranchRequested(nodeId); });
    // mapFromScene() answers in viewport coordinates, so the viewport, not the view with its
    // frame, converts them to the screen.
    menu.exec(viewport()->mapToGlobal(mapFromScene(scenePos)));
}

void ProjectTreeGraphView::mousePressEvent(QMouseEvent *event)
{
    // The middle button is kept from the base class, so cards do not see the press.
    if (event->button() == Qt::MiddleButton) {
        panning = true;
        lastPanPos = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        event->accept();
        return;
    }
    QGraphicsView::mousePressEvent(event);
}

void ProjectTreeGraphView::mouseMoveEvent(QMouseEvent *event)
{
    if (panning) {
        const QPoint position = event->position().toPoint();
        const QPoint delta = position - lastPanPos;
        // Subtracting makes the scene follow the pointer: dragging 10 pixels right lowers the
        // value by 10, which shifts the content right.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
        // Each move is measured from the previous one, so the stored position has to advance every
        // time.
        lastPanPos = position;
        event->accept();
        return;
    }
    QGraphicsView::mouseMoveEvent(event);
}

void ProjectTreeGraphView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the middle button ends a pan; releasing another button meanwhile goes to the base
    // class.
    if (event->button() == Qt::MiddleButton && panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
        event->accept();
        return;
    }
    QGraphicsView::mouseReleaseEvent(event);
}

void ProjectTreeGraphView::wheelEvent(QWheelEvent *event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QGraphicsView::wheelEvent(event);
        return;
    }
    // The smaller factor is 1/1.15, so one step in and one step out cancel each other.
    const double factor = event->angleDelta().y() > 0 ? 1.15 : 0.8695652173913044;
    const double current = transform().m11();
    const double wanted = std::clamp(current * factor, double(MinimumScale), double(MaximumScale));
    // scale() multiplies the present transform, so it is given the ratio to the clamped target. At
    // a limit the ratio is 1 and the view stays as it is.
    scale(wanted / current, wanted / current);
    event->accept();
}
