/*
 * Holds one history tree, passes queries on to it and reports changes through signals. Without a
 * tree, queries return empty results and the first createSnapshot() starts one. Loading builds a
 * separate tree and swaps it in only when it is usable, so a failed load leaves the present
 * history in place. Successful edits raise the unsaved mark, which starting or loading a tree
 * lowers. For saving, snapshotsSaved() picks the snapshots that belong to a picture and
 * exportForSave() rebuilds them as a tree of their own, leaving the held one unchanged.
 */
#include "project/history/ProjectTreeManager.h"

#include "project/history/SnapshotSidecarFile.h"

#include <docshelf/PlainFile.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QQueue>
#include <QSet>

#include <algorithm>

namespace {

// Gives nodeInfo() something lasting to refer to when there is no tree.
const NodeInfo &noInfo()
{
    static const NodeInfo empty;
    return empty;
}

} // namespace

ProjectTreeManager::ProjectTreeManager(QObject *parent)
    : QObject(parent)
{
}

ProjectTreeManager::~ProjectTreeManager() = default;

void ProjectTreeManager::clear()
{
    m_tree.reset();
    m_unsaved = false;
    // Emitted last, so that a slot asking for nodes already finds the history empty.
    emit treeCleared();
}

void ProjectTreeManager::startTree(const QJsonObject &state, const QUuid &requestedId)
{
    auto tree = std::make_unique<ProjectTree>();
    // The root is added as a checkpoint, so each walk up the tree ends at a full state.
    tree->addNode(stripBinaryImages(state), QString(), false, QByteArray(), true, requestedId);
    m_tree = std::move(tree);
    m_unsaved = false;
}

// Reports one of three outcomes without changing the held tree: `error` when the file cannot be
// read at all, `damage` when its content is unusable, or a finished tree in `held`. Only damage
// makes adopt() move the file aside.
ProjectTreeManager::Read ProjectTreeManager::readFile(const QString &path)
{
    Read read;
    PlainFile::Content content = PlainFile::read(path, SnapshotSidecarFile::MaximumBytes);
    switch (content.problem) {
    case PlainFile::Problem::None:
    // An oversized file goes on to be reported as damage, so it is set aside like one that does
    // not parse.
    case PlainFile::Problem::TooLarge:
        break;
    case PlainFile::Problem::Missing:
        read.error = tr("The snapshot history \"%1\" does not exist.").arg(path);
        return read;
    case PlainFile::Problem::NotRegular:
        // A device or pipe could block forever; it is not ours to move either.
        read.error = tr("The snapshot history \"%1\" is not a regular file.").arg(path);
        return read;
    case PlainFile::Problem::Unreadable:
        read.error = tr("The snapshot history \"%1\" cannot be read: %2").arg(path, content.reason);
        return read;
    }
    QJsonParseError parseError{};
    const QJsonDocument document =
        content.ok() ? QJsonDocument::fromJson(content.bytes, &parseError) : QJsonDocument();
    // The parsed document no longer needs the raw bytes; freeing them now keeps both from sitting
    // in memory while the tree is built.
    content.bytes.clear();

    std::unique_ptr<ProjectTree> tree;
    if (!content.ok())
        read.damage = tr("larger than %1").arg(PlainFile::sizeText(SnapshotSidecarFile::MaximumBytes));
    else if (parseError.error != QJsonParseError::NoError)
        read.damage = tr("not valid JSON: %1 at offset %2").arg(parseError.errorString()).arg(parseError.offset);
    else if (document.isNull() || !document.isObject())
        read.damage = tr("it holds no JSON object");
    else {
        tree = std::make_unique<ProjectTree>(document);
        if (!tree->readError().isEmpty())
            read.damage = tree->readError();
    }
    if (read.damage.isEmpty())
        read.held.tree = std::move(tree);
    return read;
}

// Returns true only if the held tree was replaced. The load error is overwritten on each call, so
// a successful read also clears an earlier message.
bool ProjectTreeManager::adopt(Read read, const QString &path)
{
    m_loadError = read.error;
    if (!read.damage.isEmpty()) {
        const QString asidePath = SnapshotSidecarFile::setAside(path);
        m_loadError = asidePath.isEmpty()
            ? tr("The snapshot history \"%1\" is damaged (%2) and could not be moved aside.").arg(path, read.damage)
            : tr("The snapshot history \"%1\" is damaged (%2); it was kept as \"%3\".").arg(path, read.damage, asidePath);
        qWarning().noquote() << m_loadError;
        return false;
    }
    if (!read.held.tree)
        return false;
    m_tree = std::move(read.held.tree);
    m_unsaved = false;
    return true;
}

bool ProjectTreeManager::loadFromFile(const QString &path)
{
    return adopt(readFile(path), path);
}

// Besides a refused document, one that yields no snapshot is turned down as well, and the held
// tree stays.
bool ProjectTreeManager::loadFromDocument(const QJsonDocument &document)
{
    m_loadError.clear();
    if (!document.isObject() || document.object().isEmpty()) {
        m_loadError = tr("The snapshot history holds no JSON object.");
        return false;
    }
    auto tree = std::make_unique<ProjectTree>(document);
    if (!tree->readError().isEmpty() || tree->nodeIds().isEmpty()) {
        m_loadError = tree->readError().isEmpty() ? tr("The snapshot history holds no snapshot.") : tree->readError();
        return false;
    }
    m_tree = std::move(tree);
    m_unsaved = false;
    return true;
}

// Merges the held snapshots into a copy of the given history and then holds the result. A held
// snapshot whose parent is not in the joined tree is attached to the snapshot that was current in
// that history.
void ProjectTreeManager::joinHistory(const ProjectTreeManager &history)
{
    if (!history.m_tree)
        return;
    auto joined = std::make_unique<ProjectTree>(*history.m_tree);
    const QUuid attachTo = joined->currentId();
    QUuid active = attachTo;
    if (m_tree) {
        const QList<QUuid> ids = m_tree->nodeIds();
        // The full states come from the held tree, because a stored delta holds only against its
        // old parent and the node may get another one.
        const QHash<QUuid, QJsonObject> states = m_tree->fullStates(ids);
        // Parents before their children: from each root down.
        QQueue<QUuid> queue;
        for (const QUuid &id : ids) {
            const QUuid parent = m_tree->parent(id);
            if (parent.isNull() || !m_tree->contains(parent))
                queue.enqueue(id);
        }
        while (!queue.isEmpty()) {
            const QUuid id = queue.dequeue();
            for (const QUuid &child : m_tree->children(id))
                queue.enqueue(child);
            if (joined->contains(id))
                continue; // the same snapshot, already in the history
            const QUuid parent = m_tree->parent(id);
            // addNode() attaches to the current node, so the parent is selected first. Since the
            // queue yields parents before children, a parent that belongs in the joined tree is
            // already there.
            joined->SetCurrentProject(joined->contains(parent) ? parent : attachTo);
            NodeInfo info = m_tree->info(id);
            const bool checkpoint = joined->chainLength(joined->currentId()) >= checkpointInterval;
            // Passing the old id keeps links between snapshots intact and makes addNode() keep a
            // snapshot that changed nothing.
            if (joined->addNode(states.value(id), info.label, info.isAuto, info.thumbnail, checkpoint, id).isNull())
                continue;
            // The copied record describes storage in the old tree. The flag must come from the
            // joined tree, or a delta would be taken for a full state; setInfo() then restores the
            // original time and the save mark.
            info.isCheckpoint = joined->info(id).isCheckpoint;
            joined->setInfo(id, info);
        }
        if (joined->contains(m_tree->currentId()))
            active = m_tree->currentId();
    }
    joined->SetCurrentProject(active);
    m_tree = std::move(joined);
    m_unsaved = true;
    emit snapshotCreated(active);
}

// Returns a null id, with no signal and no unsaved mark, when the tree already exists and
// addNode() refuses: either nothing changed and no id was requested, or the requested id is taken.
QUuid ProjectTreeManager::createSnapshot(const QJsonObject &state, const QString &label, bool isAuto,
                                         const QByteArray &thumbnail, bool isSave, const QUuid &requestedId)
{
    if (!m_tree) {
        // The first snapshot starts the tree; it is still the snapshot the
        // caller asked for, with its name and marks.
        startTree(state, requestedId);
        const QUuid root = m_tree->currentId();
        NodeInfo info = m_tree->info(root);
        info.label = label;
        info.isAuto = isAuto;
        info.isSave = isSave;
        info.thumbnail = thumbnail;
        m_tree->setInfo(root, info);
        m_unsaved = true;
        emit snapshotCreated(root);
        return root;
    }
    // Limits how many deltas a rebuild has to merge. With an interval of 3, a checkpoint could be
    // followed by three deltas in a row, and the next snapshot would again store its full state.
    const bool checkpoint = m_tree->chainLength(m_tree->currentId()) >= checkpointInterval;
    const QUuid id = m_tree->addNode(stripBinaryImages(state), label, isAuto, thumbnail, checkpoint, requestedId);
    if (!id.isNull()) {
        m_unsaved = true;
        if (isSave) {
            NodeInfo info = m_tree->info(id);
            info.isSave = true;
            m_tree->setInfo(id, info);
        }
        // Emitted after the save mark is set, so slots read a complete record.
        emit snapshotCreated(id);
    }
    return id;
}

// Moves the current node and announces it, so the next snapshot branches off from here.
void ProjectTreeManager::navigateTo(const QUuid &id)
{
    if (!m_tree)
        return;
    if (!m_tree->contains(id)) {
        m_tree->SetCurrentProject(id); // logs the unknown id
        return;
    }
    m_tree->SetCurrentProject(id);
    emit navigatedTo(id, activeState());
}

// Announces the requested state but leaves the current node where it is; navigateTo() or
// setCurrentIfExists() is what moves it.
void ProjectTreeManager::requestNavigation(const QUuid &id)
{
    if (!m_tree)
        return;
    if (!m_tree->contains(id)) {
        qWarning().noquote() << "No snapshot" << id.toString() << "to go to";
        return;
    }
    const QJsonDocument state = m_tree->fullState(id);
    if (state.isNull())
        return;
    emit navigatedTo(id, QJsonDocument(stripBinaryImages(state.object())));
}

// Moves the current node silently, without navigatedTo.
void ProjectTreeManager::setCurrentIfExists(const QUuid &id)
{
    if (m_tree && m_tree->contains(id))
        m_tree->SetCurrentProject(id);
}

QUuid ProjectTreeManager::activeNodeId() const
{
    return m_tree ? m_tree->currentId() : QUuid();
}

QJsonDocument ProjectTreeManager::activeState() const
{
    if (!m_tree || m_tree->currentState().isNull())
        return {};
    return QJsonDocument(stripBinaryImages(m_tree->currentState().object()));
}

// A node whose parent is missing from the tree counts as a root too. If there are several, the
// first in id order is returned, since the ids come from a sorted map.
QUuid ProjectTreeManager::rootNodeId() const
{
    if (!m_tree)
        return {};
    const QList<QUuid> ids = m_tree->nodeIds();
    for (const QUuid &id : ids) {
        const QUuid parent = m_tree->parent(id);
        if (parent.isNull() || !m_tree->contains(parent))
            return id;
    }
    return {};
}

QList<QUuid> ProjectTreeManager::nodeIds() const
{
    return m_tree ? m_tree->nodeIds() : QList<QUuid>();
}

QList<QUuid> ProjectTreeManager::childNodes(const QUuid &id) const
{
    return m_tree ? m_tree->children(id) : QList<QUuid>();
}

QUuid ProjectTreeManager::parentId(const QUuid &id) const
{
    return m_tree ? m_tree->parent(id) : QUuid();
}

QJsonObject ProjectTreeManager::nodeValues(const QUuid &id) const
{
    return m_tree ? m_tree->values(id) : QJsonObject();
}

QJsonDocument ProjectTreeManager::nodeDocument(const QUuid &id) const
{
    return m_tree ? m_tree->fullState(id) : QJsonDocument();
}

QJsonObject ProjectTreeManager::parentValues(const QUuid &id) const
{
    return m_tree ? m_tree->parentValues(id) : QJsonObject();
}

QHash<QUuid, QJsonObject> ProjectTreeManager::fullStates(const QList<QUuid> &ids) const
{
    return m_tree ? m_tree->fullStates(ids) : QHash<QUuid, QJsonObject>();
}

const NodeInfo &ProjectTreeManager::nodeInfo(const QUuid &id) const
{
    return m_tree ? m_tree->info(id) : noInfo();
}

bool ProjectTreeManager::renameNode(const QUuid &id, const QString &label)
{
    if (!m_tree || !m_tree->contains(id))
        return false;
    m_tree->setLabel(id, label);
    m_unsaved = true;
    emit nodeRenamed(id, label);
    return true;
}

void ProjectTreeManager::setNodeValue(const QUuid &id, const QString &key, const QJsonValue &value)
{
    if (m_tree && m_tree->contains(id)) {
        m_tree->setValue(id, key, value);
        m_unsaved = true;
    }
}

bool ProjectTreeManager::deleteNode(const QUuid &id)
{
    if (!m_tree || !m_tree->removeLeaf(id))
        return false;
    m_unsaved = true;
    emit nodeDeleted(id);
    return true;
}

// Only the top id is announced, although its descendants are gone as well; listeners have to drop
// the subtree themselves.
bool ProjectTreeManager::deleteBranch(const QUuid &id)
{
    if (!m_tree || !m_tree->removeBranch(id))
        return false;
    m_unsaved = true;
    emit nodeDeleted(id);
    return true;
}

// Removes the oldest autosaves beyond `keep`; a negative value does nothing. With five autosaves
// and a keep of 3, the two oldest are candidates. If one of them is the current node it is skipped
// without a substitute, so four remain. No signal is emitted.
void ProjectTreeManager::pruneAutoSaves(int keep)
{
    if (!m_tree || keep < 0)
        return;
    struct Entry { QUuid id; QDateTime time; };
    QList<Entry> autos;
    const QList<QUuid> ids = m_tree->nodeIds();
    for (const QUuid &id : ids)
        if (m_tree->info(id).isAuto)
            autos.append({id, m_tree->info(id).timestamp});
    if (autos.size() <= keep)
        return;
    // A stable sort leaves autosaves with the same timestamp in id order, so the choice is
    // repeatable.
    std::stable_sort(autos.begin(), autos.end(),
                     [](const Entry &a, const Entry &b) { return a.time < b.time; });
    const qsizetype surplus = autos.size() - keep;
    for (qsizetype i = 0; i < surplus; ++i) {
        const QUuid id = autos.at(i).id;
        if (id == m_tree->currentId())
            continue;
        // A node with children must hand them to its parent, which removeNode() does; a root with
        // children is refused there and stays.
        if (!m_tree->children(id).isEmpty() ? m_tree->removeNode(id) : m_tree->removeLeaf(id))
            m_unsaved = true;
    }
}

// Compares by the tree's type table if there is a tree, otherwise strictly. Keys listed in
// `ignoring` are taken out of both sides first.
bool ProjectTreeManager::sameState(const QJsonObject &a, const QJsonObject &b, const QStringList &ignoring) const
{
    QJsonObject x = stripBinaryImages(a), y = stripBinaryImages(b);
    for (const QString &key : ignoring) {
        x.remove(key);
        y.remove(key);
    }
    if (!m_tree)
        return x == y;
    // diff() does not report keys that only x has, so the key lists are compared before it.
    if (x.keys() != y.keys())
        return false;
    return m_tree->diff(x, y).isEmpty();
}

QByteArray ProjectTreeManager::toJsonBytes() const
{
    return m_tree ? m_tree->toJson().toJson(QJsonDocument::Indented) : QByteArray();
}

QJsonDocument ProjectTreeManager::toJsonDocument() const
{
    return m_tree ? m_tree->toJson() : QJsonDocument();
}

// Finds the first snapshot, breadth first, whose state the picture accepts, then collects the
// accepted ones below it. If root A has children B and E, B leads to C and C to D, and all but A
// and C are accepted, the result is B and D; E is left out because it is not below B. `states` is
// filled only if the tree has a root.
QList<QUuid> ProjectTreeManager::snapshotsSaved(const SnapshotPicture &picture, QHash<QUuid, QJsonObject> *states) const
{
    if (!m_tree || m_tree->nodeIds().isEmpty())
        return {};
    const QUuid root = rootNodeId();
    if (root.isNull())
        return {};
    *states = m_tree->fullStates(m_tree->nodeIds());
    auto kept = [&](const QUuid &id) { return picture.names(states->value(id)); };

    // The first snapshot of this image (or of none), breadth first from the root.
    QUuid start;
    {
        QQueue<QUuid> queue;
        queue.enqueue(root);
        QSet<QUuid> seen;
        while (!queue.isEmpty()) {
            const QUuid id = queue.dequeue();
            if (seen.contains(id))
                continue;
            seen.insert(id);
            if (kept(id)) {
                start = id;
                break;
            }
            for (const QUuid &child : m_tree->children(id))
                queue.enqueue(child);
        }
    }
    if (start.isNull())
        return {};

    // Then every snapshot of it below, parents before their children.
    QList<QUuid> saved{start};
    QQueue<QUuid> queue;
    for (const QUuid &child : m_tree->children(start))
        queue.enqueue(child);
    QSet<QUuid> seen{start};
    while (!queue.isEmpty()) {
        const QUuid id = queue.dequeue();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        // Children are queued before the node itself is judged, so a snapshot that is not kept
        // does not hide kept ones further down.
        for (const QUuid &child : m_tree->children(id))
            queue.enqueue(child);
        if (kept(id))
            saved.append(id);
    }
    return saved;
}

// When no snapshot qualifies for saving, this lists every node of the tree.
QList<QUuid> ProjectTreeManager::leftOutOfSave(const SnapshotPicture &picture) const
{
    if (!m_tree)
        return {};
    QHash<QUuid, QJsonObject> states;
    const QList<QUuid> saved = snapshotsSaved(picture, &states);
    const QSet<QUuid> savedSet(saved.cbegin(), saved.cend());
    QList<QUuid> left;
    for (const QUuid &id : m_tree->nodeIds())
        if (!savedSet.contains(id))
            left.append(id);
    return left;
}

QByteArray ProjectTreeManager::exportForSave(const SnapshotPicture &picture) const
{
    QHash<QUuid, QJsonObject> states;
    const QList<QUuid> saved = snapshotsSaved(picture, &states);
    if (saved.isEmpty())
        return {};

    // Every snapshot keeps its id, its name and its marks, also one that
    // changed nothing since the snapshot before it: the user asked for it.
    // Each is re-based on its nearest kept ancestor.
    ProjectTree copy;
    QSet<QUuid> copied;
    for (const QUuid &id : saved) {
        QUuid ancestor = m_tree->parent(id);
        // Skips ancestors that were not copied. If B and D are saved but C between them is not, D
        // goes under B and its delta is taken against B. Ancestors come earlier in `saved`, so
        // they have been copied by now.
        while (!ancestor.isNull() && !copied.contains(ancestor))
            ancestor = m_tree->parent(ancestor);
        if (!ancestor.isNull())
            copy.SetCurrentProject(ancestor);
        NodeInfo info = m_tree->info(id);
        // The root and the copy of a checkpoint store their full state; addNode
        // makes any node that drops a key of its ancestor a checkpoint too.
        const bool checkpoint = ancestor.isNull() || info.isCheckpoint;
        if (copy.addNode(stripBinaryImages(states.value(id)), info.label, info.isAuto, info.thumbnail, checkpoint, id)
                .isNull())
            continue;
        // The flag follows how the copy stored the node, which can differ from the held tree when
        // the ancestor changed.
        info.isCheckpoint = copy.info(id).isCheckpoint;
        copy.setInfo(id, info);
        copied.insert(id);
    }
    const QUuid active = m_tree->currentId();
    // If the current snapshot was not copied, the last one added stays current in the copy.
    if (copied.contains(active))
        copy.SetCurrentProject(active);
    return copy.toJson().toJson(QJsonDocument::Indented);
}
