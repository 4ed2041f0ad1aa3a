#pragma once

#include "project/history/ProjectTree.h"
#include "project/history/SnapshotPicture.h"

#include <QObject>

#include <memory>

// The snapshot history of a project as the rest of the program sees it: owns
// one ProjectTree (or none), decides which snapshots become checkpoints,
// signals every change, trims old autosave snapshots and produces the bytes of
// the sidecar file. The main window holds two: the user tree and the autosave
// tree. GUI thread only.
class ProjectTreeManager : public QObject
{
    Q_OBJECT
public:
    explicit ProjectTreeManager(QObject *parent = nullptr);
    ~ProjectTreeManager() override;

    // Chain length at which a new snapshot stores its full state; the owner
    // copies the user setting "CheckpointInterval" here.
    int checkpointInterval = 50;

    bool hasTree() const { return m_tree != nullptr; }
    void clear();
    // A tree with its unsaved mark, read beside the one the manager holds.
    struct Held
    {
        std::unique_ptr<ProjectTree> tree;
        bool unsaved = false;
    };
    void startTree(const QJsonObject &state, const QUuid &requestedId = {});
    // Replaces the tree by the sidecar at `path`. On failure the held tree
    // stays, loadError() says why, and a sidecar that exists but is damaged is
    // moved aside (see SnapshotSidecarFile::setAside) so no save overwrites it.
    bool loadFromFile(const QString &path);
    // loadFromFile in two halves: the file read (on any thread, without the
    // manager), and the history read made this manager's (on its thread).
    // Only the second touches the file: a damaged sidecar is set aside
    // there, once the history is wanted.
    struct Read
    {
        Held held;      // the tree read, when it could be read
        QString error;  // why it could not be read (missing, not a file, unreadable)
        QString damage; // what is wrong with a file that could be read
    };
    static Read readFile(const QString &path);
    bool adopt(Read read, const QString &path);
    // Replaces the tree by a sidecar document kept elsewhere (a recovery
    // file); on a refusal the held tree stays and loadError() says why.
    bool loadFromDocument(const QJsonDocument &document);
    QString loadError() const { return m_loadError; }

    // Makes `history` (a sidecar read from disk) this tree, with every
    // snapshot of this tree that it lacks joined to it: this tree's roots
    // under the history's active snapshot, every other snapshot under its own
    // parent, each with its state, label, time and marks. The snapshot active
    // here stays active. The history's own snapshots are kept as they are.
    void joinHistory(const ProjectTreeManager &history);

    QUuid createSnapshot(const QJsonObject &state, const QString &label, bool isAuto,
                         const QByteArray &thumbnail, bool isSave, const QUuid &requestedId = {});
    void navigateTo(const QUuid &id);
    // Asks to go to `id`: navigatedTo is emitted with its state, and the
    // current node stays where it is. Whoever shows that state makes it
    // current (setCurrentIfExists), so a move that is cancelled or refused
    // leaves the history as it was.
    void requestNavigation(const QUuid &id);
    void setCurrentIfExists(const QUuid &id);

    QUuid activeNodeId() const;
    QJsonDocument activeState() const;
    QUuid rootNodeId() const;
    QList<QUuid> nodeIds() const;
    QList<QUuid> childNodes(const QUuid &id) const;
    QUuid parentId(const QUuid &id) const;
    QJsonObject nodeValues(const QUuid &id) const;
    QJsonDocument nodeDocument(const QUuid &id) const;
    QJsonObject parentValues(const QUuid &id) const;
    // Full states of many nodes, built once along each chain (see ProjectTree).
    QHash<QUuid, QJsonObject> fullStates(const QList<QUuid> &ids) const;
    const NodeInfo &nodeInfo(const QUuid &id) const;

    bool renameNode(const QUuid &id, const QString &label);
    void setNodeValue(const QUuid &id, const QString &key, const QJsonValue &value);
    bool deleteNode(const QUuid &id);
    bool deleteBranch(const QUuid &id);
    void pruneAutoSaves(int keep);

    // Whether two states are the same as the tree compares them (by its value
    // types, the binary images left out), the keys in `ignoring` aside.
    bool sameState(const QJsonObject &a, const QJsonObject &b, const QStringList &ignoring = {}) const;

    // Whether the tree changed since it was read from or written to its file:
    // a snapshot added, renamed, deleted or pruned, or a value set. Clearing,
    // starting a tree from the project's state, reading a sidecar and
    // markWritten() make it unchanged.
    bool hasUnsavedChanges() const { return m_unsaved; }
    void markWritten() { m_unsaved = false; }

    QByteArray toJsonBytes() const;
    // The same as a document; null without a tree.
    QJsonDocument toJsonDocument() const;
    // The sidecar bytes of a copy of the tree that keeps only the snapshots of
    // one picture (or of no picture), each re-based on its nearest kept
    // ancestor, with its id, name and marks, also where it changed nothing
    // since that ancestor. The picture is told by its id and file, however a
    // snapshot wrote its path (see SnapshotPicture); a bare text compares as
    // a path.
    QByteArray exportForSave(const SnapshotPicture &picture) const;
    QByteArray exportForSave(const QString &image) const { return exportForSave(SnapshotPicture{image}); }
    // The snapshots exportForSave leaves out for that picture.
    QList<QUuid> leftOutOfSave(const SnapshotPicture &picture) const;

signals:
    void snapshotCreated(QUuid nodeId);
    void navigatedTo(QUuid nodeId, QJsonDocument fullState);
    void nodeDeleted(QUuid nodeId);
    void nodeRenamed(QUuid nodeId, QString label);
    void treeCleared();

private:
    // The snapshots a save for `picture` keeps, parents before their
    // children; `states` gets the full state of every node.
    QList<QUuid> snapshotsSaved(const SnapshotPicture &picture, QHash<QUuid, QJsonObject> *states) const;

    std::unique_ptr<ProjectTree> m_tree;
    QString m_loadError;
    bool m_unsaved = false;
};
