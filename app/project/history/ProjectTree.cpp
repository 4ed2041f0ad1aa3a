/*
 * Stores JSON states as a tree of differences and rebuilds them on demand. addNode() compares a
 * state with the cached current state, hangs the result under the current node and makes the new
 * node current, so a caller picks the parent by calling SetCurrentProject() first. Rebuilding
 * follows parent links from a node up to a checkpoint or a root and merges what it finds. The
 * value, parent, child and info maps share the node ids as keys and have to change together.
 * Removals either move the current node off the doomed nodes first or refuse.
 */
#include "project/history/ProjectTree.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QSet>

// Removes the two keys at the top level only; the caller's object is untouched because the removal
// works on a copy.
QJsonObject stripBinaryImages(const QJsonObject &state)
{
    QJsonObject stripped = state;
    stripped.remove(QStringLiteral("image_binary"));
    stripped.remove(QStringLiteral("svg_binary"));
    return stripped;
}

namespace {

// info() returns a reference, so an unknown id needs an object that outlives the call.
const NodeInfo &emptyInfo()
{
    static const NodeInfo empty;
    return empty;
}

// Whether `state` lacks a key that `base` has: a delta cannot express that.
bool dropsKeys(const QJsonObject &base, const QJsonObject &state)
{
    for (auto it = base.begin(); it != base.end(); ++it)
        if (!state.contains(it.key()))
            return true;
    return false;
}

} // namespace

ProjectTree::ProjectTree()
{
    readTypeTable();
}

ProjectTree::ProjectTree(const QJsonDocument &document)
{
    readTypeTable();
    readDocument(document.object());
}

// Each failure logs and returns with the maps as filled so far. A key without a type word is still
// compared: scalarDiffers() then falls through to Qt's own comparison of JSON values.
void ProjectTree::readTypeTable()
{
    QFile file(QStringLiteral(":project_types.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "Unable to read project type definition";
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical() << "Project Type file found but JSON Parsing failed";
        return;
    }
    const QJsonObject table = document.object();
    if (table.isEmpty()) {
        qCritical() << "Project Type file found but no Json Object found";
        return;
    }
    const QJsonObject types = table.value(QStringLiteral("types")).toObject();
    for (auto it = types.begin(); it != types.end(); ++it)
        m_objectTypes.insert(it.key(), it.value().toObject());
    const QJsonValue values = table.value(QStringLiteral("values"));
    if (!values.isObject()) {
        qCritical() << "ProjectType File has invalid structure. Values is not aa Json Object";
        return;
    }
    const QJsonObject valueObject = values.toObject();
    for (auto it = valueObject.begin(); it != valueObject.end(); ++it)
        m_valueTypes.insert(it.key(), it.value().toString());
}

// Both values are converted to the type before comparing, so a missing value reads as that type's
// default: under "int", a missing value and 0 count as equal.
bool ProjectTree::scalarDiffers(const QString &typeWord, const QJsonValue &a, const QJsonValue &b) const
{
    if (typeWord == QLatin1String("string"))
        return a.toString() != b.toString();
    if (typeWord == QLatin1String("int"))
        return a.toInteger(0) != b.toInteger(0); // a value that is not a whole number reads as 0
    if (typeWord == QLatin1String("float")) {
        const double x = a.toDouble(), y = b.toDouble();
        return !(x == y); // NaN differs from everything
    }
    if (typeWord == QLatin1String("boolean"))
        return a.toBool() != b.toBool();
    return a != b;
}

// The older value's shape picks the comparison. The type word of a list's key applies to each
// element, so [1, 2] and [1, 2, 3] differ by size alone, while [1, 2] and [1, 4] differ at the
// second element.
bool ProjectTree::valueDiffers(const QString &key, const QJsonValue &older, const QJsonValue &newer) const
{
    const QString typeWord = m_valueTypes.value(key);
    if (older.isArray()) {
        // A list replaced by something else is a change, even an empty list.
        if (!newer.isArray())
            return true;
        const QJsonArray a = older.toArray(), b = newer.toArray();
        if (a.size() != b.size())
            return true;
        for (qsizetype i = 0; i < a.size(); ++i)
            if (scalarDiffers(typeWord, a.at(i), b.at(i)))
                return true;
        return false;
    }
    if (older.isObject()) {
        if (!newer.isObject())
            return true;
        const auto type = m_objectTypes.constFind(typeWord);
        // Without a known object type there are no sub-keys to go by, so the objects are compared
        // whole.
        if (type == m_objectTypes.constEnd())
            return older != newer;
        const QJsonObject a = older.toObject(), b = newer.toObject();
        // The type's own sub-keys drive the loop; those it does not list are not compared.
        for (auto sub = type->begin(); sub != type->end(); ++sub)
            if (scalarDiffers(sub.value().toString(), a.value(sub.key()), b.value(sub.key())))
                return true;
        return false;
    }
    // A scalar replaced by a list or an object is a change.
    if (newer.isArray() || newer.isObject())
        return true;
    return scalarDiffers(typeWord, older, newer);
}

// From base {a:1, b:2} and state {a:1, b:3, c:4} this gives {b:3, c:4}. A key found only in base
// leaves no trace in the result, so callers that must notice it also ask dropsKeys().
QJsonObject ProjectTree::diff(const QJsonObject &base, const QJsonObject &state) const
{
    QJsonObject delta;
    for (auto it = state.begin(); it != state.end(); ++it) {
        const auto old = base.constFind(it.key());
        if (old == base.constEnd() || valueDiffers(it.key(), old.value(), it.value()))
            delta.insert(it.key(), it.value());
    }
    return delta;
}

bool ProjectTree::isCheckpoint(const QUuid &id) const
{
    const auto it = m_info.constFind(id);
    return it != m_info.constEnd() && it->isCheckpoint;
}

const NodeInfo &ProjectTree::info(const QUuid &id) const
{
    const auto it = m_info.constFind(id);
    return it == m_info.constEnd() ? emptyInfo() : *it;
}

// Returns a null id when nothing was added. An unchanged state is skipped only if no id was
// requested; with a requested id it becomes a node with an empty delta, or a full copy if a
// checkpoint was asked for.
QUuid ProjectTree::addNode(const QJsonObject &state, const QString &label, bool isAuto,
                           const QByteArray &thumbnail, bool checkpoint, const QUuid &requestedId)
{
    const QJsonObject newState = stripBinaryImages(state);
    // Both sides are stripped, or image bytes left in the current state would count as dropped
    // keys and force a checkpoint.
    const QJsonObject oldState = stripBinaryImages(m_currentState.object());
    const QJsonObject delta = diff(oldState, newState);
    const bool dropped = dropsKeys(oldState, newState);
    if (delta.isEmpty() && !dropped && requestedId.isNull())
        return {};
    if (!requestedId.isNull() && m_values.contains(requestedId)) {
        // Reusing an id would tie the node to itself or to two parents.
        qWarning() << "Project tree: node" << requestedId << "exists already; snapshot not added";
        return {};
    }
    const QUuid id = requestedId.isNull() ? QUuid::createUuid() : requestedId;
    // In an empty tree the current id is null, so the first node gets a null parent, which marks
    // it as a root.
    m_parents.insert(id, m_currentId);
    m_children[m_currentId].append(id);
    const bool storesFull = checkpoint || dropped;
    m_values.insert(id, storesFull ? newState : delta);
    NodeInfo info;
    info.label = label;
    info.timestamp = QDateTime::currentDateTime();
    // isSave stays false here; a caller that needs it, or another timestamp, writes it afterwards
    // with setInfo().
    info.isAuto = isAuto;
    info.isCheckpoint = storesFull;
    info.thumbnail = thumbnail;
    m_info.insert(id, info);
    // The next addNode() compares against this cached state, so it has to move together with
    // m_currentId.
    m_currentState = QJsonDocument(newState);
    m_currentId = id;
    return id;
}

// Walks upward and keeps the first value met for each key, so the nearest node wins: a root {a:1,
// b:2} with a child {b:3} rebuilds to {b:3, a:1}. An unknown id gives a null document.
QJsonDocument ProjectTree::fullState(const QUuid &id) const
{
    if (!m_values.contains(id))
        return {};
    QJsonObject result;
    QUuid cur = id;
    // Parent links are free of cycles (refused on reading); the bound only
    // keeps a broken link from turning into an endless walk.
    for (qsizetype steps = 0; steps <= m_values.size(); ++steps) {
        const auto stored = m_values.constFind(cur);
        if (stored != m_values.constEnd())
            for (auto it = stored->begin(); it != stored->end(); ++it)
                if (!result.contains(it.key()))
                    result.insert(it.key(), it.value());
        // Walking on past a checkpoint would bring back keys that its state had dropped.
        if (isCheckpoint(cur))
            break;
        cur = m_parents.value(cur);
        if (cur.isNull())
            break;
    }
    return QJsonDocument(result);
}

// The result can hold more than was asked for, because each ancestor visited on the way is stored
// too and serves as a starting point for later ids.
QHash<QUuid, QJsonObject> ProjectTree::fullStates(const QList<QUuid> &ids) const
{
    QHash<QUuid, QJsonObject> states;
    QList<QUuid> path;
    for (const QUuid &id : ids) {
        if (!m_values.contains(id) || states.contains(id))
            continue;
        // Walk up to a node whose state is known, a checkpoint or a root; the
        // bound keeps a broken link from turning into an endless walk.
        path.clear();
        QUuid cur = id;
        QJsonObject base;
        for (qsizetype steps = 0; steps <= m_values.size(); ++steps) {
            const auto known = states.constFind(cur);
            if (known != states.constEnd()) {
                base = *known;
                break;
            }
            if (!m_values.contains(cur))
                break;
            path.append(cur);
            if (isCheckpoint(cur))
                break;
            cur = m_parents.value(cur);
            if (cur.isNull())
                break;
        }
        // Then down again: nearest stored value wins, as in fullState().
        for (auto it = path.crbegin(); it != path.crend(); ++it) {
            // The upward walk put only ids found in m_values on the path, so this lookup always
            // succeeds.
            const QJsonObject &stored = *m_values.constFind(*it);
            if (isCheckpoint(*it)) {
                // A checkpoint replaces the base instead of merging into it, so keys it lacks do
                // not leak in from above.
                base = stored;
            } else {
                for (auto value = stored.begin(); value != stored.end(); ++value)
                    base.insert(value.key(), value.value());
            }
            states.insert(*it, base);
        }
    }
    return states;
}

// Gives the earlier value of each key the node stores, with JSON null where the parent had none:
// for a parent {a:1} and a node storing {a:2, b:5} the result is {a:1, b:null}.
QJsonObject ProjectTree::parentValues(const QUuid &id) const
{
    if (!m_values.contains(id)) {
        qWarning() << "No Child with ID: " << id << " found in project tree";
        return {};
    }
    const QUuid parentId = m_parents.value(id);
    const QJsonObject base = parentId.isNull() ? QJsonObject() : fullState(parentId).object();
    QJsonObject result;
    const QJsonObject stored = m_values.value(id);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        result.insert(it.key(), base.contains(it.key()) ? base.value(it.key()) : QJsonValue(QJsonValue::Null));
    return result;
}

// Counts the deltas from this node up to the nearest checkpoint, which itself is not counted: a
// checkpoint gives 0, its grandchild 2 if both nodes below it are deltas. The count is bounded by
// the number of nodes in case the links loop.
int ProjectTree::chainLength(const QUuid &id) const
{
    int count = 0;
    QUuid cur = id;
    while (!cur.isNull() && !isCheckpoint(cur) && count <= m_values.size()) {
        ++count;
        cur = m_parents.value(cur);
    }
    return count;
}

// An unknown id leaves the current node and its cached state as they were.
void ProjectTree::SetCurrentProject(const QUuid &id)
{
    if (!m_values.contains(id)) {
        qWarning() << "SetCurrentProject: node" << id << "not found";
        return;
    }
    m_currentId = id;
    m_currentState = fullState(id);
}

// Does not touch the child list of the node's parent; callers must take the id out of it
// themselves.
void ProjectTree::erase(const QUuid &id)
{
    m_values.remove(id);
    m_children.remove(id);
    m_parents.remove(id);
    m_info.remove(id);
}

bool ProjectTree::removeLeaf(const QUuid &id)
{
    // Children rebuild through this node, so a node that has any is refused here.
    if (!m_values.contains(id) || !m_children.value(id).isEmpty())
        return false;
    const QUuid parentId = m_parents.value(id);
    if (id == m_currentId) {
        // The parent takes over as active node, so it must be a node of the tree.
        if (parentId.isNull() || !m_values.contains(parentId))
            return false;
        SetCurrentProject(parentId);
    }
    if (m_parents.contains(id))
        m_children[parentId].removeAll(id);
    erase(id);
    return true;
}

// Takes out an inner node and hangs its children on its parent without changing their full states.
// A root has no parent to take them, and the current node is refused.
bool ProjectTree::removeNode(const QUuid &id)
{
    if (!m_values.contains(id) || !m_parents.contains(id) || m_parents.value(id).isNull()
        || id == m_currentId)
        return false;
    const QUuid parentId = m_parents.value(id);
    const QJsonObject parentFull = fullState(parentId).object();
    const bool removedIsCheckpoint = isCheckpoint(id);
    const QList<QUuid> kids = m_children.value(id);
    for (const QUuid &child : kids) {
        // The child's state must be rebuilt while it still hangs on the removed node. With parent
        // {a:1}, removed node {a:2} and child {b:3}, the child is {a:2, b:3} in full and stores
        // just that against its new parent.
        const QJsonObject childFull = fullState(child).object();
        if (removedIsCheckpoint || isCheckpoint(child) || dropsKeys(parentFull, childFull)) {
            m_values.insert(child, childFull);
            m_info[child].isCheckpoint = true;
        } else {
            m_values.insert(child, diff(parentFull, childFull));
        }
        m_parents.insert(child, parentId);
        m_children[parentId].append(child);
    }
    m_children[parentId].removeAll(id);
    erase(id);
    return true;
}

// Lists the nodes depth first, parents before children. Children are pushed in reverse so that the
// first is taken first, and `seen` starts with the id itself so that it cannot end up among its
// own descendants.
void ProjectTree::collectDescendants(const QUuid &id, QList<QUuid> &out) const
{
    QSet<QUuid> seen{id};
    QList<QUuid> stack;
    const QList<QUuid> first = m_children.value(id);
    for (auto it = first.rbegin(); it != first.rend(); ++it)
        stack.append(*it);
    while (!stack.isEmpty()) {
        const QUuid cur = stack.takeLast();
        if (seen.contains(cur))
            continue;
        seen.insert(cur);
        out.append(cur);
        const QList<QUuid> kids = m_children.value(cur);
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            stack.append(*it);
    }
}

bool ProjectTree::removeBranch(const QUuid &id)
{
    if (!m_values.contains(id))
        return false;
    QList<QUuid> descendants;
    // The list has to be complete before anything is erased, because erase() removes the child
    // lists it is built from.
    collectDescendants(id, descendants);
    const QUuid parentId = m_parents.value(id);
    if (id == m_currentId || descendants.contains(m_currentId)) {
        // Refusing here, before any change, keeps the tree whole when the branch holds the current
        // node and there is no parent to move to.
        if (parentId.isNull() || !m_values.contains(parentId))
            return false;
        SetCurrentProject(parentId);
    }
    if (m_parents.contains(id))
        m_children[parentId].removeAll(id);
    for (const QUuid &node : descendants)
        erase(node);
    erase(id);
    return true;
}

void ProjectTree::setValue(const QUuid &id, const QString &key, const QJsonValue &value)
{
    auto it = m_values.find(id);
    if (it == m_values.end())
        return;
    // Descendants that do not store this key and have no checkpoint in between see the new value
    // too.
    it->insert(key, value);
    // The edited node may be the current one or an ancestor of it, so the cached state is rebuilt.
    if (!m_currentId.isNull() && m_values.contains(m_currentId))
        m_currentState = fullState(m_currentId);
}

void ProjectTree::setLabel(const QUuid &id, const QString &label)
{
    if (m_values.contains(id))
        m_info[id].label = label;
}

// Replaces the whole record including isCheckpoint, which the rebuilding walks rely on. Start from
// info(id) and change only what is needed, or a delta may be read as a full state.
void ProjectTree::setInfo(const QUuid &id, const NodeInfo &info)
{
    if (m_values.contains(id))
        m_info[id] = info;
}

void ProjectTree::setThumbnail(const QUuid &id, const QByteArray &thumbnail)
{
    if (m_values.contains(id))
        m_info[id].thumbnail = thumbnail;
}
