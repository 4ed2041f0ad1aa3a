#pragma once

#include <QGraphicsView>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPointer>
#include <QUuid>

class ProjectTreeEdgeItem;
class ProjectTreeManager;
class ProjectTreeNodeItem;
class QGraphicsScene;
class QThreadPool;

// One snapshot tree drawn top-down as thumbnail cards joined by curved edges:
// the current node is marked, the path up to the root (undo) and down through
// the newest children (redo) are coloured, every card's tool tip lists what
// that snapshot changed. The view never changes the tree; selection,
// navigation, renaming and deletion leave it as signals.
class ProjectTreeGraphView : public QGraphicsView
{
    Q_OBJECT
public:
    static constexpr qreal RowPitch = 180;
    static constexpr qreal CardGap = 24;
    static constexpr qreal MinimumScale = 0.2;
    static constexpr qreal MaximumScale = 3.0;

    explicit ProjectTreeGraphView(QWidget *parent = nullptr);
    ~ProjectTreeGraphView() override;

    // Binds another tree (clearing the scene when it differs); does not rebuild.
    void setManager(ProjectTreeManager *manager);
    ProjectTreeManager *treeManager() const { return manager; }

    // Brings the scene in line with the tree: cards survive while their node
    // exists, edges are made anew. Safe to reach again from the events it
    // processes while decoding thumbnails: the inner call is folded into one
    // more pass of the outer one.
    void rebuild();
    void scrollToNode(const QUuid &nodeId);
    // Next snapshot whose label contains `text` (any case), in id order and
    // wrapping; empty text only resets the search position.
    bool findNextMatch(const QString &text);
    void showContextMenu(const QUuid &nodeId, const QPointF &scenePos);
    QString buildTooltip(const QUuid &nodeId);
    QUuid findRootNode() const;
    float layoutSubtree(const QUuid &nodeId, int depth, float x);

    // What a snapshot changed: its stored values that differ from its parent's
    // state, and those keys' values in the parent's state (a key the parent
    // lacks is absent). Embedded images are left out.
    struct NodeChanges
    {
        QJsonObject values;
        QJsonObject previous;
    };
    NodeChanges nodeChanges(const QUuid &nodeId) const;

    void clearThumbnailCache() { thumbnailCache.clear(); }

    // For tests and the dialog: what the scene holds now.
    const QMap<QUuid, ProjectTreeNodeItem *> &cards() const { return nodeItems; }
    const QList<ProjectTreeEdgeItem *> &edges() const { return edgeItems; }
    const QMap<QUuid, QPixmap> &thumbnails() const { return thumbnailCache; }
    QUuid activeNode() const { return activeNodeId; }
    QUuid searchPosition() const { return searchCursor; }
    int rebuildPasses() const { return passCount; }

signals:
    void nodeSelected(QUuid nodeId);
    void nodeNavigateRequested(QUuid nodeId);
    void nodeRenameRequested(QUuid nodeId);
    void nodeDeleteRequested(QUuid nodeId);
    void nodeDeleteBranchRequested(QUuid nodeId);
    void statusMessage(QString msg, int timeoutMs);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // One pass of the rebuild; false when it stopped early because another
    // rebuild was asked for while it processed events.
    bool rebuildPass(bool mayProcessEvents);
    void clearScene();
    void cacheThumbnails(const QList<QUuid> &ids, bool mayProcessEvents);
    QString tooltipText(const QUuid &nodeId, const NodeChanges &changes) const;
    static NodeChanges changesAgainst(const QJsonObject &stored, bool storesFullState,
                                      const QJsonObject &parentState, bool hasParent);

    QPointer<ProjectTreeManager> manager;
    QGraphicsScene *graphScene = nullptr;
    QMap<QUuid, ProjectTreeNodeItem *> nodeItems;
    QList<ProjectTreeEdgeItem *> edgeItems;
    QMap<QUuid, QPixmap> thumbnailCache;
    QUuid activeNodeId;
    QUuid searchCursor;
    bool panning = false;
    QPoint lastPanPos;

    // Thumbnails are decoded here rather than on the global pool, so long
    // jobs there never keep the window waiting for its pictures.
    QThreadPool *decodePool = nullptr;

    bool rebuilding = false;
    bool rebuildRequested = false;
    int passCount = 0;
};
