#pragma once

#include <QFutureWatcher>
#include <QGraphicsView>
#include <QImage>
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
    // exists, edges are made anew. Thumbnails not yet cached are decoded on
    // a pool of the view's own first, reporting their progress; the scene is
    // brought in line once they are in (rebuilt()), and rebuilds asked for
    // meanwhile are served by that pass. Without new thumbnails the pass
    // runs at once.
    void rebuild();
    // Whether thumbnails are being decoded for a pass still to come.
    bool isRebuilding() const { return thumbnailWatcher != nullptr; }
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
    // A pass has brought the scene in line with the tree.
    void rebuilt();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    // Builds the scene from the tree and the cached thumbnails.
    void rebuildPass();
    void clearScene();
    // Starts decoding the thumbnails of the tree's nodes that have none
    // cached; false when there is nothing to decode.
    bool startThumbnailDecoding();
    void thumbnailDecoded(int index);
    void thumbnailsDecoded();
    // Reports the ids, in order, whose thumbnails are done.
    void reportThumbnailProgress();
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

    // The decoding under way: the ids without a cache entry, in tree order,
    // whether each has bytes to decode, which are done and how many of them
    // have been reported.
    QFutureWatcher<QImage> *thumbnailWatcher = nullptr;
    QList<QUuid> decodingIds;
    QList<bool> decodingHasBytes;
    QList<bool> decodingDone;
    qsizetype decodingReported = 0;

    int passCount = 0;
};
