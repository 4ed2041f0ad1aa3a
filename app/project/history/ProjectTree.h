#pragma once

#include "project/history/NodeInfo.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

// A copy of a project state without the embedded image and SVG bytes
// ("image_binary", "svg_binary"): no snapshot stores or compares them.
QJsonObject stripBinaryImages(const QJsonObject &state);

// The in-memory history of a project: a tree of project states (the project
// file's JSON object). Each node stores only the keys whose values differ from
// its parent's state, except checkpoints, which store their full state so that
// rebuilding any state stops there. Whether two values differ follows the type
// table of the resource ":project_types.json".
//
// Every node rebuilds to exactly the state it was added with: a state that
// drops a key its parent has cannot be written as a delta (a delta only adds
// or replaces keys), so such a node is stored as a checkpoint.
//
// Plain store, GUI thread only; ProjectTreeManager is its public face.
class ProjectTree
{
public:
    ProjectTree();
    // Reads a "Project Tree" sidecar document. A document whose parent links
    // form a cycle is refused: the tree is left empty and readError() says why.
    explicit ProjectTree(const QJsonDocument &document);

    QUuid addNode(const QJsonObject &state, const QString &label, bool isAuto,
                  const QByteArray &thumbnail, bool checkpoint, const QUuid &requestedId);
    bool removeLeaf(const QUuid &id);
    bool removeNode(const QUuid &id);
    bool removeBranch(const QUuid &id);
    void SetCurrentProject(const QUuid &id);

    bool contains(const QUuid &id) const { return m_values.contains(id); }
    QList<QUuid> nodeIds() const { return m_values.keys(); }
    QList<QUuid> children(const QUuid &id) const { return m_children.value(id); }
    QUuid parent(const QUuid &id) const { return m_parents.value(id); }
    QJsonObject values(const QUuid &id) const { return m_values.value(id); }
    const NodeInfo &info(const QUuid &id) const;
    QUuid currentId() const { return m_currentId; }
    QJsonDocument currentState() const { return m_currentState; }

    QJsonDocument fullState(const QUuid &id) const;
    // The full states of many nodes at once: each state on the way is built
    // once from its parent's, so a long chain costs one merge per node instead
    // of one walk to the checkpoint per node. Unknown ids are left out.
    QHash<QUuid, QJsonObject> fullStates(const QList<QUuid> &ids) const;
    QJsonObject parentValues(const QUuid &id) const;
    int chainLength(const QUuid &id) const;

    void setValue(const QUuid &id, const QString &key, const QJsonValue &value);
    void setLabel(const QUuid &id, const QString &label);
    void setInfo(const QUuid &id, const NodeInfo &info);
    void setThumbnail(const QUuid &id, const QByteArray &thumbnail);

    // The keys of `state` whose values differ from `base` (typed comparison).
    QJsonObject diff(const QJsonObject &base, const QJsonObject &state) const;
    // Whether key's value differs between an older and a newer value.
    bool valueDiffers(const QString &key, const QJsonValue &older, const QJsonValue &newer) const;

    // The "Project Tree" sidecar document.
    QJsonDocument toJson() const;
    // Empty unless reading a document refused it.
    QString readError() const { return m_readError; }

private:
    void readTypeTable();
    void readDocument(const QJsonObject &root);
    bool findCycle(QUuid *onCycle) const;
    bool scalarDiffers(const QString &typeWord, const QJsonValue &a, const QJsonValue &b) const;
    bool isCheckpoint(const QUuid &id) const;
    void erase(const QUuid &id);
    void collectDescendants(const QUuid &id, QList<QUuid> &out) const;

    QMap<QString, QJsonObject> m_objectTypes;
    QMap<QString, QString> m_valueTypes;
    QMap<QUuid, QJsonObject> m_values;
    QMap<QUuid, QList<QUuid>> m_children;
    QMap<QUuid, QUuid> m_parents;
    QMap<QUuid, NodeInfo> m_info;
    QJsonDocument m_currentState;
    QUuid m_currentId;
    QString m_readError;
};
