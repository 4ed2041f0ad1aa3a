// The tree's "Project Tree" sidecar document: writing and reading.
#include "project/history/ProjectTree.h"

#include <QDebug>
#include <QJsonArray>
#include <QHash>

namespace {

// The text carries no zone offset. toJson() converts to local time first, and Qt::ISODate in
// readDocument() takes such text as local time, so both ends agree to the second.
const QString timestampFormat = QStringLiteral("yyyy-MM-dd'T'HH:mm:ss");

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithBraces);
}

} // namespace

// Writes each node with the values stored for it, not its rebuilt full state. A node without an
// m_info entry gets no label, time or marks, and readDocument() then gives it default ones.
QJsonDocument ProjectTree::toJson() const
{
    QJsonObject root;
    root.insert(QStringLiteral("version"), QStringLiteral("1.0.0"));
    root.insert(QStringLiteral("type"), QStringLiteral("Project Tree"));
    root.insert(QStringLiteral("active_node"), idText(m_currentId));
    QJsonArray nodes;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        QJsonObject node;
        node.insert(QStringLiteral("id"), idText(it.key()));
        // A root has no m_parents entry, so value() yields the null id, which readDocument() takes
        // as no parent.
        node.insert(QStringLiteral("parent"), idText(m_parents.value(it.key())));
        node.insert(QStringLiteral("values"), it.value());
        const auto info = m_info.constFind(it.key());
        if (info != m_info.constEnd()) {
            node.insert(QStringLiteral("label"), info->label);
            node.insert(QStringLiteral("timestamp"), info->timestamp.toLocalTime().toString(timestampFormat));
            node.insert(QStringLiteral("auto"), info->isAuto);
            // This mark and the checkpoint one are written only when true; a missing key reads
            // back as false through toBool().
            if (info->isSave)
                node.insert(QStringLiteral("save"), true);
            if (info->isCheckpoint)
                node.insert(QStringLiteral("checkpoint"), true);
            if (!info->thumbnail.isEmpty())
                node.insert(QStringLiteral("thumbnail"), QString::fromLatin1(info->thumbnail.toBase64()));
        }
        nodes.append(node);
    }
    root.insert(QStringLiteral("nodes"), nodes);
    return QJsonDocument(root);
}

// Fills the maps without clearing them first, so it expects an empty tree: an id already in
// m_values counts as a duplicate. An empty document returns early and sets no error.
void ProjectTree::readDocument(const QJsonObject &root)
{
    if (root.isEmpty())
        return;
    const QUuid activeId = QUuid::fromString(root.value(QStringLiteral("active_node")).toString());
    const QJsonArray nodes = root.value(QStringLiteral("nodes")).toArray();
    for (const QJsonValue &element : nodes) {
        if (!element.isObject())
            continue;
        const QJsonObject node = element.toObject();
        const QUuid id = QUuid::fromString(node.value(QStringLiteral("id")).toString());
        if (id.isNull()) {
            // The null id stands for "no parent"; a node under it would parent every root.
            qWarning() << "Project tree: skipped a node without a valid id";
            continue;
        }
        if (m_values.contains(id)) {
            // The later entry wins; it is detached from the earlier entry's parent
            // so the node is listed once.
            qWarning() << "Project tree: node" << id << "is listed more than once; the last entry is used";
            if (m_parents.contains(id))
                m_children[m_parents.value(id)].removeAll(id);
            // Needed when the later entry is a root: X listed under A and then without a parent
            // must not keep A. X's own children stay, since m_children files them under X.
            m_parents.remove(id);
        }
        const QUuid parentId = QUuid::fromString(node.value(QStringLiteral("parent")).toString());
        if (!parentId.isNull()) {
            // The parent may come later in the array, so the nodes need no particular order.
            m_children[parentId].append(id);
            m_parents.insert(id, parentId);
        }
        m_values.insert(id, node.value(QStringLiteral("values")).toObject());
        NodeInfo info;
        info.label = node.value(QStringLiteral("label")).toString();
        info.timestamp = QDateTime::fromString(node.value(QStringLiteral("timestamp")).toString(), Qt::ISODate);
        info.isAuto = node.value(QStringLiteral("auto")).toBool();
        info.isSave = node.value(QStringLiteral("save")).toBool();
        info.isCheckpoint = node.value(QStringLiteral("checkpoint")).toBool();
        if (node.contains(QStringLiteral("thumbnail")))
            info.thumbnail = QByteArray::fromBase64(node.value(QStringLiteral("thumbnail")).toString().toLatin1());
        m_info.insert(id, info);
    }

    QUuid onCycle;
    if (findCycle(&onCycle)) {
        // Rebuilding a state along a cycle has no end and no true root; the
        // file is refused as a whole rather than guessed at.
        m_readError = QStringLiteral("the parent links form a cycle through node %1").arg(idText(onCycle));
        qCritical() << "Project tree refused:" << m_readError;
        m_values.clear();
        m_children.clear();
        m_parents.clear();
        m_info.clear();
        return;
    }
    // Set only after the cycle check, so a refused document leaves the active id and state
    // untouched.
    m_currentId = activeId;
    m_currentState = fullState(activeId);
}

// Walks up the parent links from each node, marking nodes Walking on the way and Done once the
// walk ends. Meeting a Walking node closes a cycle: with A under B, B under C and C under A, the
// walk from A reaches A again and reports it. A Done node ends a walk early, which keeps the cost
// linear. *onCycle is written only when the result is true.
bool ProjectTree::findCycle(QUuid *onCycle) const
{
    // Marks start at 1 because marks.value() gives 0 for a node not visited yet.
    enum Mark : char { Walking = 1, Done = 2 };
    QHash<QUuid, char> marks;
    marks.reserve(m_values.size());
    QList<QUuid> path;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        path.clear();
        QUuid cur = it.key();
        while (m_values.contains(cur)) {
            const char mark = marks.value(cur);
            if (mark == Walking) {
                *onCycle = cur;
                return true;
            }
            if (mark == Done)
                break;
            marks.insert(cur, Walking);
            path.append(cur);
            const auto up = m_parents.constFind(cur);
            if (up == m_parents.constEnd())
                break;
            cur = up.value();
        }
        for (const QUuid &node : path)
            marks.insert(node, Done);
    }
    return false;
}
