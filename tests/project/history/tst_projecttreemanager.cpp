/*
 * Tests ProjectTreeManager, a tree of snapshots of a project's settings, through its public calls
 * and signals. The tests build small histories with createSnapshot, then check how nodes are
 * linked, moved between, renamed, deleted, pruned and written out. Where the saved form matters,
 * the bytes go through a sidecar file in a temporary folder and are loaded into a second manager,
 * which is compared with what was put in. Each test makes its own managers, so no tree is shared
 * between tests. Order matters inside a test, because each new snapshot becomes the active node
 * and the next one is attached below it.
 */
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "startup/AppResources.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test finds the tests through the private slots and runs them in the order declared. A slot
// ending in _data is not a test itself: it fills the table of rows for the slot of the same name,
// which then runs once per row.
class TestProjectTreeManager : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this by its name once, before the first test.
    void initTestCase();
    void withoutTree();
    void firstSnapshotStartsTheTree();
    void snapshotsAndSignals();
    void checkpointInterval();
    void navigateAndRename();
    void deleteNodeAndBranch();
    void pruneAutoSaves_data();
    void pruneAutoSaves();
    void exportForSaveWithoutMatch();
    void exportForSaveKeepsEverySnapshotTaken_data();
    void exportForSaveKeepsEverySnapshotTaken();
    void exportForSaveAlternatingImages_data();
    void exportForSaveAlternatingImages();
    void exportForSaveKnowsThePictureHoweverItsPathIsWritten_data();
    void exportForSaveKnowsThePictureHoweverItsPathIsWritten();
    void sidecarBytesRoundTrip();
};

void TestProjectTreeManager::initTestCase()
{
    tintaraInitResources();
}

// Builds the state stored in a snapshot. The smoothing value is fixed at 2, so two such states
// differ just in median and image unless the caller adds more keys.
static QJsonObject state(int median, const QString &image = QString())
{
    QJsonObject s{{"median", median}, {"smoothing", 2}};
    // A null image leaves the key out, while an empty but non-null one is stored: state(1) has no
    // "image" key, and state(0, "") has one holding an empty text.
    if (!image.isNull())
        s.insert("image", image);
    return s;
}

// A manager with no tree must answer every query here with a null or empty value and refuse
// changes, without emitting a navigation or rename signal.
void TestProjectTreeManager::withoutTree()
{
    ProjectTreeManager manager;
    const QUuid id = QUuid::createUuid();
    QSignalSpy navigated(&manager, &ProjectTreeManager::navigatedTo);
    QSignalSpy renamed(&manager, &ProjectTreeManager::nodeRenamed);
    QSignalSpy cleared(&manager, &ProjectTreeManager::treeCleared);
    QVERIFY(!manager.hasTree());
    QVERIFY(manager.activeNodeId().isNull());
    QVERIFY(manager.activeState().isNull());
    QVERIFY(manager.rootNodeId().isNull());
    QVERIFY(manager.nodeIds().isEmpty());
    QVERIFY(manager.childNodes(id).isEmpty());
    QVERIFY(manager.parentId(id).isNull());
    QVERIFY(manager.nodeValues(id).isEmpty());
    QVERIFY(manager.nodeDocument(id).isNull());
    QVERIFY(manager.parentValues(id).isEmpty());
    QCOMPARE(manager.nodeInfo(id).label, QString());
    QVERIFY(!manager.renameNode(id, "x"));
    QVERIFY(!manager.deleteNode(id));
    QVERIFY(!manager.deleteBranch(id));
    manager.navigateTo(id);
    manager.pruneAutoSaves(0);
    QVERIFY(manager.toJsonBytes().isEmpty());
    QVERIFY(manager.exportForSave("a.png").isEmpty());
    // Counts cannot be negative, so a sum of zero means that neither signal was emitted.
    QCOMPARE(navigated.count() + renamed.count(), 0);
    manager.clear();
    // Clearing announces itself even when there was no tree to clear.
    QCOMPARE(cleared.count(), 1);
}

// The first createSnapshot call makes the root itself instead of adding a child to some empty
// root, and startTree replaces whatever tree is there.
void TestProjectTreeManager::firstSnapshotStartsTheTree()
{
    ProjectTreeManager manager;
    QSignalSpy created(&manager, &ProjectTreeManager::snapshotCreated);
    QJsonObject first = state(1, "a.png");
    // This key must not end up in the tree: the active state is compared below with the same state
    // without it.
    first.insert("image_binary", "BIG");
    const QUuid requested = QUuid::createUuid();
    // The arguments are the state, the label, the auto mark, the thumbnail, the save mark and,
    // optionally, the id that the node is to get.
    const QUuid root = manager.createSnapshot(first, "Save: p", true, "THUMB", true, requested);
    QCOMPARE(root, requested);
    QCOMPARE(created.count(), 1);
    // The first snapshot is the one asked for: its name and marks stay.
    const NodeInfo &info = manager.nodeInfo(root);
    QCOMPARE(info.label, QString("Save: p"));
    QVERIFY(info.isAuto);
    QVERIFY(info.isSave);
    // The root is a checkpoint although no interval has run out, as there is no earlier node it
    // could be rebuilt from.
    QVERIFY(info.isCheckpoint);
    QVERIFY(manager.hasUnsavedChanges());
    QCOMPARE(info.thumbnail, QByteArray("THUMB"));
    QCOMPARE(manager.activeState().object(), state(1, "a.png"));
    QCOMPARE(manager.rootNodeId(), root);

    // Starting anew drops the old root, so one node is left, with no label or thumbnail. The
    // signal count stays at 1 because startTree does not report its root as a created snapshot.
    manager.startTree(state(5), {});
    QCOMPARE(manager.nodeIds().size(), 1);
    QVERIFY(manager.nodeInfo(manager.activeNodeId()).thumbnail.isEmpty());
    QCOMPARE(manager.nodeInfo(manager.activeNodeId()).label, QString());
    QCOMPARE(created.count(), 1);
}

void TestProjectTreeManager::snapshotsAndSignals()
{
    ProjectTreeManager manager;
    manager.createSnapshot(state(1), {}, false, {}, false);
    // The spy is made after the root exists, so its count starts with the second snapshot.
    QSignalSpy created(&manager, &ProjectTreeManager::snapshotCreated);
    const QUuid saved = manager.createSnapshot(state(2), "Save: p", false, "T", true);
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.at(0).at(0).value<QUuid>(), saved);
    QCOMPARE(manager.nodeInfo(saved).label, QString("Save: p"));
    QVERIFY(manager.nodeInfo(saved).isSave);
    // An autosave whose state equals the active node's adds nothing: it returns a null id and
    // emits no signal. Callers must therefore be ready for a null id.
    QVERIFY(manager.createSnapshot(state(2), "Autosave", true, {}, false).isNull());
    QCOMPARE(created.count(), 1);
    const QUuid auto1 = manager.createSnapshot(state(3), "Autosave", true, {}, false);
    QVERIFY(manager.nodeInfo(auto1).isAuto);
    QVERIFY(!manager.nodeInfo(auto1).isSave);
    // Both calls give just the keys that differ between the node and its parent: median went from
    // 2 to 3, and smoothing is 2 in both, so it is absent. The extra parentheses keep the macro
    // from splitting the braces at the comma.
    QCOMPARE(manager.parentValues(auto1), (QJsonObject{{"median", 2}}));
    QCOMPARE(manager.nodeValues(auto1), (QJsonObject{{"median", 3}}));
    QCOMPARE(manager.childNodes(saved), QList<QUuid>{auto1});
    QCOMPARE(manager.parentId(auto1), saved);
}

// The interval is the number of ordinary nodes between two checkpoints, not the distance from one
// to the next. With 10, the root is followed by ordinary nodes 1 to 10, checkpoint 11, ordinary
// nodes 12 to 21 and checkpoint 22; the next would be 33, past the end of the loop.
void TestProjectTreeManager::checkpointInterval()
{
    ProjectTreeManager manager;
    manager.checkpointInterval = 10;
    manager.createSnapshot(state(0), {}, false, {}, false);
    QList<int> checkpoints;
    for (int n = 1; n <= 25; ++n) {
        const QUuid id = manager.createSnapshot(state(n), "Autosave", true, {}, false);
        if (manager.nodeInfo(id).isCheckpoint)
            checkpoints.append(n);
    }
    QCOMPARE(checkpoints, (QList<int>{11, 22}));
}

// Compares the ways to move the current node: navigateTo moves at once and emits navigatedTo,
// requestNavigation emits the same signal but does not move, and setCurrentIfExists completes such
// a request.
void TestProjectTreeManager::navigateAndRename()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(1), {}, false, {}, false);
    const QUuid a = manager.createSnapshot(state(2), {}, false, {}, false);
    QSignalSpy navigated(&manager, &ProjectTreeManager::navigatedTo);
    QSignalSpy renamed(&manager, &ProjectTreeManager::nodeRenamed);

    manager.navigateTo(root);
    QCOMPARE(navigated.count(), 1);
    QCOMPARE(navigated.at(0).at(0).value<QUuid>(), root);
    QCOMPARE(navigated.at(0).at(1).value<QJsonDocument>().object(), state(1));

    // The expected warning has to be registered before the call that prints it. Qt Test also fails
    // the test if the message never comes, so this checks the warning as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SetCurrentProject: node.*not found"));
    manager.navigateTo(QUuid::createUuid());
    QCOMPARE(navigated.count(), 1);
    QCOMPARE(manager.activeNodeId(), root);

    // Asked for, a move hands over the node's whole state and leaves the
    // current node where it is until the state is shown.
    manager.requestNavigation(a);
    QCOMPARE(navigated.count(), 2);
    QCOMPARE(navigated.at(1).at(0).value<QUuid>(), a);
    QCOMPARE(navigated.at(1).at(1).value<QJsonDocument>().object(), state(2));
    QCOMPARE(manager.activeNodeId(), root);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No snapshot .* to go to"));
    manager.requestNavigation(QUuid::createUuid());
    QCOMPARE(navigated.count(), 2);
    manager.setCurrentIfExists(a);
    QCOMPARE(manager.activeNodeId(), a);
    // Puts the current node back on the root, so that the steps below start from a known place.
    manager.setCurrentIfExists(root);

    QVERIFY(manager.renameNode(a, "Named"));
    QCOMPARE(manager.nodeInfo(a).label, QString("Named"));
    QCOMPARE(renamed.count(), 1);
    QVERIFY(!manager.renameNode(QUuid::createUuid(), "x"));
    QCOMPARE(renamed.count(), 1);

    ProjectTreeManager other;
    // The new tree's root takes the id passed in, which lets two managers hold a node with the
    // same id.
    other.startTree(state(1), root);
    // An unknown id leaves the current node as it was.
    other.setCurrentIfExists(QUuid::createUuid());
    QCOMPARE(other.activeNodeId(), root);
    // The new snapshot becomes current, so the next call has a real move back to the root to make.
    const QUuid b = other.createSnapshot(state(9), {}, false, {}, false);
    other.setCurrentIfExists(root);
    QCOMPARE(other.activeNodeId(), root);
    QVERIFY(b != root);

    // Changing a value on the root shows up in its child, since a child's document is rebuilt from
    // its ancestors with its own changes laid over them. Node a never set "image" itself, so it
    // takes the root's new value.
    manager.setNodeValue(root, "image", "moved.png");
    QCOMPARE(manager.nodeDocument(a).object().value("image").toString(), QString("moved.png"));
}

// deleteNode takes out a single node without children, and deleteBranch takes a node with
// everything below it. When the current node goes, its nearest remaining ancestor becomes current.
void TestProjectTreeManager::deleteNodeAndBranch()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(1), {}, false, {}, false);
    QSignalSpy deleted(&manager, &ProjectTreeManager::nodeDeleted);
    QVERIFY(!manager.deleteNode(root)); // the active root of a one-node tree
    const QUuid a = manager.createSnapshot(state(2), {}, false, {}, false);
    const QUuid a1 = manager.createSnapshot(state(3), {}, false, {}, false);
    QVERIFY(!manager.deleteNode(a)); // has a child
    QCOMPARE(deleted.count(), 0);
    QVERIFY(manager.deleteBranch(a));
    // One signal is emitted for the whole branch and carries the id of its top node. Listeners get
    // no separate signal for a1, so they must drop the descendants themselves.
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).value<QUuid>(), a);
    QVERIFY(!manager.nodeIds().contains(a1));
    QCOMPARE(manager.activeNodeId(), root);
    const QUuid b = manager.createSnapshot(state(4), {}, false, {}, false);
    QVERIFY(manager.deleteNode(b));
    QCOMPARE(deleted.count(), 2);
    QCOMPARE(manager.activeNodeId(), root);
}

// Rows give how many autosaves to keep and which one is active. The active one is spared even when
// it is too old: keeping 2 with number 0 active leaves 0, 3 and 4. It does not count twice, so
// with number 4 active the same limit leaves 3 and 4. A negative limit turns pruning off, and 0
// still leaves the active one.
void TestProjectTreeManager::pruneAutoSaves_data()
{
    QTest::addColumn<int>("keep");
    QTest::addColumn<int>("active");          // index of the autosave made active; -1 the newest
    QTest::addColumn<QList<int>>("remaining"); // autosaves left, by age

    QTest::newRow("newest active") << 2 << -1 << QList<int>{3, 4};
    QTest::newRow("oldest active") << 2 << 0 << QList<int>{0, 3, 4};
    QTest::newRow("keep negative") << -1 << -1 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("keep all") << 5 << -1 << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("keep none") << 0 << -1 << QList<int>{4};
}

void TestProjectTreeManager::pruneAutoSaves()
{
    QFETCH(int, keep);
    QFETCH(int, active);
    QFETCH(QList<int>, remaining);

    // Five autosaves in a chain below a saved root, with distinct times: the
    // tree goes through a sidecar so that the times can be set.
    ProjectTreeManager maker;
    maker.createSnapshot(state(0), {}, false, {}, false);
    for (int n = 1; n <= 5; ++n)
        maker.createSnapshot(state(n), "Autosave", true, {}, false);
    QJsonObject doc = QJsonDocument::fromJson(maker.toJsonBytes()).object();
    QJsonArray nodes = doc["nodes"].toArray();
    QMap<int, QUuid> byAge;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        QJsonObject node = nodes[i].toObject();
        // The median tells which snapshot this is, because snapshot n was taken with median n. It
        // is read from the rebuilt document rather than from the node's own JSON entry.
        const int median = maker.nodeDocument(QUuid::fromString(node["id"].toString())).object()["median"].toInt();
        // Puts the nodes one minute apart, from 10:00 for the root to 10:05 for the newest, so
        // that their order by time is certain. Snapshots made in a quick loop could share a time.
        node["timestamp"] = QDateTime(QDate(2026, 1, 1), QTime(10, median, 0)).toString(Qt::ISODate);
        // The root has median 0 and is no autosave, so it stays out of the map; medians 1 to 5
        // become ages 0 to 4.
        if (median > 0)
            byAge.insert(median - 1, QUuid::fromString(node["id"].toString()));
        // toObject and toArray return copies, so the changed node has to be put back into the
        // array, and the array into the document, or the new times would be lost.
        nodes[i] = node;
    }
    doc["nodes"] = nodes;
    doc["active_node"] = byAge.value(active < 0 ? 4 : active).toString();
    QTemporaryDir dir;
    QVERIFY(SnapshotSidecarFile::write(dir.filePath("a.tntt"), QJsonDocument(doc).toJson()));

    ProjectTreeManager manager;
    QVERIFY(manager.loadFromFile(dir.filePath("a.tntt")));
    // The states are noted before pruning. Taking nodes out of the middle of the chain changes the
    // parents of those that stay, for example of 3 when 1 and 2 go, and each survivor must still
    // rebuild to the same state.
    QMap<QUuid, QJsonObject> states;
    for (const QUuid &id : manager.nodeIds())
        states.insert(id, manager.nodeDocument(id).object());
    QSignalSpy deleted(&manager, &ProjectTreeManager::nodeDeleted);
    manager.pruneAutoSaves(keep);
    // Pruning is silent: it does not emit nodeDeleted, even in the rows where nodes were removed.
    QCOMPARE(deleted.count(), 0);
    QList<int> left;
    // QMap iterates in key order, so the list comes out sorted by age like the expected one.
    for (auto it = byAge.begin(); it != byAge.end(); ++it)
        if (manager.nodeIds().contains(it.value()))
            left.append(it.key());
    QCOMPARE(left, remaining);
    for (const QUuid &id : manager.nodeIds())
        QCOMPARE(manager.nodeDocument(id).object(), states.value(id));
}

// A tree with no snapshot of the picture being saved exports as empty bytes, not as a tree without
// nodes. Callers have to check for this before writing a file.
void TestProjectTreeManager::exportForSaveWithoutMatch()
{
    ProjectTreeManager manager;
    manager.createSnapshot(state(1, "a.png"), {}, false, {}, false);
    manager.createSnapshot(state(2, "b.png"), {}, false, {}, false);
    QVERIFY(manager.exportForSave("c.png").isEmpty());
}

// Snapshots taken one after the other, some with nothing changed since
// the one before (a named snapshot, a quick one, a save), some of another
// picture between them: the saved history holds every snapshot of the
// picture with its id, name and marks, each rebuilding to its state, and
// only the other picture's are left out.
void TestProjectTreeManager::exportForSaveKeepsEverySnapshotTaken_data()
{
    // An interval of 50 is longer than any list of steps here, so just the root is a checkpoint.
    // The last row uses 2 to get checkpoints among the unchanged snapshots too.
    QTest::addColumn<int>("interval");
    QTest::addColumn<QStringList>("steps"); // label:median:picture, one per snapshot
    QTest::newRow("named snapshot with nothing changed")
        << 50 << QStringList{"Save: n:1:a", "keepme:1:a", "edited:2:a", "Save: n:2:a"};
    QTest::newRow("quick snapshots and a save, nothing changed")
        << 50 << QStringList{":1:a", ":1:a", ":1:a", "Save: n:1:a"};
    // Here the first snapshot of picture a has a parent that is left out. It becomes the root of
    // the saved tree, so it must carry its whole state and not just the changed image.
    QTest::newRow("unchanged first snapshot of the picture, after another picture's")
        << 50 << QStringList{"other:7:b", "first:7:a", "again:7:a", "Save: n:8:a"};
    // Once the snapshot of b is gone, the third step equals its new parent in every key. It must
    // be kept all the same, with its own id and label.
    QTest::newRow("unchanged after a left-out snapshot of another picture")
        << 50 << QStringList{"one:1:a", "other:1:b", "same as one:1:a", "two:2:a"};
    QTest::newRow("checkpoints, nothing changed") << 2 << QStringList{"c1:1:a", "c2:1:a", "c3:1:a", "c4:1:a", "c5:1:a"};
}

void TestProjectTreeManager::exportForSaveKeepsEverySnapshotTaken()
{
    QFETCH(int, interval);
    QFETCH(QStringList, steps);
    ProjectTreeManager manager;
    manager.checkpointInterval = interval;
    // What was asked for at each step, held apart from the manager so that the reloaded tree is
    // compared with the input and not with the manager's own account of it.
    struct Taken
    {
        QUuid id;
        QString label;
        QJsonObject state;
        bool kept;
    };
    QList<Taken> taken;
    for (const QString &step : steps) {
        const QStringList parts = step.split(':');
        // The label itself may hold a colon ("Save: n").
        const QString picture = parts.at(parts.size() - 1);
        // The fields are read from the end: "Save: n:1:a" splits into "Save", " n", "1" and "a",
        // which gives picture a, median 1 and, joined again, the label "Save: n". For ":1:a" the
        // label is empty.
        const int median = parts.at(parts.size() - 2).toInt();
        const QString label = parts.mid(0, parts.size() - 2).join(':');
        const QJsonObject s = state(median, picture + ".png");
        const QUuid id = manager.createSnapshot(s, label, false, label.toUtf8(), label.startsWith("Save"),
                                                QUuid::createUuid());
        // These are not autosaves and each brings its own id, so a node is expected even when
        // nothing changed, unlike the repeated autosave in snapshotsAndSignals.
        QVERIFY2(!id.isNull(), qPrintable(step));
        taken.append({id, label, s, picture == "a"});
    }
    QCOMPARE(manager.activeNodeId(), taken.last().id);

    QList<QUuid> expectedLeftOut;
    for (const Taken &t : taken)
        if (!t.kept)
            expectedLeftOut.append(t.id);
    QList<QUuid> leftOut = manager.leftOutOfSave(SnapshotPicture{"a.png"});
    // The order of the left-out ids is not part of what is tested, so both lists are sorted before
    // they are compared.
    std::sort(leftOut.begin(), leftOut.end());
    std::sort(expectedLeftOut.begin(), expectedLeftOut.end());
    QCOMPARE(leftOut, expectedLeftOut);

    const QByteArray bytes = manager.exportForSave("a.png");
    QTemporaryDir dir;
    QVERIFY(SnapshotSidecarFile::write(dir.filePath("n.tntt"), bytes));
    ProjectTreeManager saved;
    QVERIFY(saved.loadFromFile(dir.filePath("n.tntt")));
    QCOMPARE(saved.nodeIds().size(), taken.size() - expectedLeftOut.size());
    // Starts null, which is also the parent expected of the first kept snapshot, as it is the root
    // of the saved tree.
    QUuid previousKept;
    for (const Taken &t : taken) {
        if (!t.kept) {
            QVERIFY(!saved.nodeIds().contains(t.id));
            continue;
        }
        QVERIFY2(saved.nodeIds().contains(t.id), qPrintable(t.label));
        const NodeInfo &info = saved.nodeInfo(t.id);
        QCOMPARE(info.label, t.label);
        QCOMPARE(info.isSave, t.label.startsWith("Save"));
        QCOMPARE(info.thumbnail, t.label.toUtf8());
        // Compared as ISO text, which has whole seconds, so a fraction of a second lost in the
        // file does not count as a difference.
        QCOMPARE(info.timestamp.toString(Qt::ISODate), manager.nodeInfo(t.id).timestamp.toString(Qt::ISODate));
        QCOMPARE(saved.nodeDocument(t.id).object(), t.state);
        // Re-based on the snapshot of the picture taken before it.
        QCOMPARE(saved.parentId(t.id), previousKept);
        previousKept = t.id;
    }
    // This holds because the last step in each row is of picture a. A row ending with another
    // picture would need a different expectation here.
    QCOMPARE(saved.activeNodeId(), taken.last().id);
}

void TestProjectTreeManager::exportForSaveAlternatingImages_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<bool>("dropKey");
    QTest::newRow("deltas") << 50 << false;
    QTest::newRow("checkpoints every other node") << 10 << false;
    QTest::newRow("a kept snapshot drops a key") << 50 << true;
}

// Exports one picture from a chain in which each second snapshot belongs to another, so every kept
// node after S1 loses its direct parent and its changes must be worked out against an earlier
// node.
void TestProjectTreeManager::exportForSaveAlternatingImages()
{
    QFETCH(int, interval);
    QFETCH(bool, dropKey);
    ProjectTreeManager manager;
    manager.checkpointInterval = interval;
    // One branch: a, b, a, b, ..., with nothing-image states at the start.
    QList<QUuid> ids;
    QList<QJsonObject> states;
    QJsonObject s = state(0, "");
    s.insert("spot_fixes", QJsonArray{1});
    ids.append(manager.createSnapshot(s, {}, false, "ROOT", false));
    states.append(s);
    for (int n = 1; n <= 24; ++n) {
        // Odd n gives a.png and even n gives b.png. The other values repeat at different rates, so
        // the set of keys that change varies from step to step.
        QJsonObject next = state(n % 7, n % 2 ? "a.png" : "b.png");
        next.insert("smoothing", n / 3);
        // With dropKey, S5 has no spot_fixes while S3, its nearest kept ancestor, has [3]. The
        // export must record that the key is gone, or S5 would inherit the value from S3.
        if (!(dropKey && n == 5))
            next.insert("spot_fixes", QJsonArray{n % 4});
        const QUuid id = manager.createSnapshot(next, QStringLiteral("S%1").arg(n), n % 3 == 0, {}, n % 5 == 0);
        // Every third snapshot is an autosave, which is skipped when nothing changed. The image
        // changes at each step, so none of them is.
        QVERIFY(!id.isNull());
        ids.append(id);
        states.append(next);
    }
    // The root is at index 0, so index n is snapshot Sn. The move is needed because S24, current
    // after the loop, is of b.png and would not be in the export.
    const QUuid sourceActive = ids.at(13); // an "a.png" node
    manager.navigateTo(sourceActive);

    const QByteArray bytes = manager.exportForSave("a.png");
    QVERIFY(!bytes.isEmpty());
    QTemporaryDir dir;
    QVERIFY(SnapshotSidecarFile::write(dir.filePath("e.tntt"), bytes));
    ProjectTreeManager copy;
    QVERIFY(copy.loadFromFile(dir.filePath("e.tntt")));

    // The copy holds the no-image root and the 12 "a.png" snapshots, each
    // rebuilding to its source state and keeping its label and flags.
    QCOMPARE(copy.nodeIds().size(), 13);
    // The copies are looked up by label, which is unique for each S node; the root has no label
    // and is checked through rootNodeId.
    QMap<QString, QUuid> byLabel;
    for (const QUuid &id : copy.nodeIds())
        byLabel.insert(copy.nodeInfo(id).label, id);
    QCOMPARE(copy.nodeDocument(copy.rootNodeId()).object(), states.at(0));
    QCOMPARE(copy.nodeInfo(copy.rootNodeId()).thumbnail, QByteArray("ROOT"));
    for (int n = 1; n <= 24; n += 2) {
        const QString label = QStringLiteral("S%1").arg(n);
        QVERIFY2(byLabel.contains(label), qPrintable(label));
        const QUuid id = byLabel.value(label);
        QCOMPARE(copy.nodeDocument(id).object(), states.at(n));
        QCOMPARE(copy.nodeInfo(id).isAuto, n % 3 == 0);
        QCOMPARE(copy.nodeInfo(id).isSave, n % 5 == 0);
        // Checked in one direction: a checkpoint must stay one, but the copy may have checkpoints
        // that the source did not.
        if (manager.nodeInfo(ids.at(n)).isCheckpoint)
            QVERIFY(copy.nodeInfo(id).isCheckpoint);
        QVERIFY(copy.nodeDocument(id).object().value("image").toString() == "a.png");
    }
    // The copy's active node is the copy of the source's active node.
    QCOMPARE(copy.nodeInfo(copy.activeNodeId()).label, QString("S13"));
    QCOMPARE(copy.activeState().object(), states.at(13));
}

// Writing, loading and writing again must give the same bytes, so the order of nodes and keys has
// to be stable and nothing may be lost or added on loading.
void TestProjectTreeManager::sidecarBytesRoundTrip()
{
    ProjectTreeManager manager;
    manager.createSnapshot(state(1), {}, false, "T", false);
    manager.createSnapshot(state(2), "Save: p", false, {}, true);
    const QByteArray bytes = manager.toJsonBytes();
    QVERIFY(bytes.contains("\n    ")); // indented
    QTemporaryDir dir;
    QVERIFY(SnapshotSidecarFile::write(dir.filePath("p.tntt"), bytes));
    ProjectTreeManager loaded;
    QVERIFY(loaded.loadFromFile(dir.filePath("p.tntt")));
    QCOMPARE(loaded.nodeIds(), manager.nodeIds());
    QCOMPARE(loaded.activeNodeId(), manager.activeNodeId());
    QCOMPARE(loaded.activeState(), manager.activeState());
    QCOMPARE(loaded.toJsonBytes(), bytes);
}

// One history of a photograph over several sessions: the session that
// opened it named it by its absolute path, a reopened project by its bare
// file name, a save with "move images" by its copy in the project's folder;
// beside it snapshots of another picture and of another photograph of the
// same file name. Saving for one picture keeps every snapshot of it, told by
// its pixel id and its file, and no snapshot of the others.
void TestProjectTreeManager::exportForSaveKnowsThePictureHoweverItsPathIsWritten_data()
{
    QTest::addColumn<QString>("current"); // relative to the test folder, or a bare name
    QTest::addColumn<quint64>("id");
    QTest::addColumn<QStringList>("kept");
    // The snapshots expected for the puffin when a real file is given. Two of them, "opened" and
    // "copied", have no pixel id and name different files with the same content, so they cannot be
    // matched by id. Both namesakes are absent: their file has the same name but other content.
    const QStringList puffinWithoutId{"opened", "saved", "reopened", "copied"};
    QTest::newRow("the path of the session that opened it")
        << "session/pics/puffin.png" << quint64(11) << puffinWithoutId;
    QTest::newRow("its copy in the project's folder") << "proj/Puffin.png" << quint64(11) << puffinWithoutId;
    QTest::newRow("a link to it") << "links/p.png" << quint64(11) << puffinWithoutId;
    // A bare name tells only the file's name: a namesake whose pixels are
    // not known cannot be told apart, one whose pixels differ can.
    QTest::newRow("the bare name of a reopened project")
        << "puffin.png" << quint64(11) << QStringList{"opened", "saved", "reopened", "namesake, id unknown"};
    // An id of 0 means that the pixels are not known, so no snapshot can be ruled out by its id
    // and both namesakes are kept.
    QTest::newRow("a bare name, pixels not known")
        << "puffin.png" << quint64(0)
        << QStringList{"opened", "saved", "reopened", "namesake", "namesake, id unknown"};
    QTest::newRow("the other picture") << "session/pics/camera.png" << quint64(22)
                                       << QStringList{"camera", "camera reopened"};
    // No snapshot matches, so the expected list is empty and the export must be empty bytes.
    QTest::newRow("a picture no snapshot names") << "elsewhere/new.png" << quint64(44) << QStringList{};
}

void TestProjectTreeManager::exportForSaveKnowsThePictureHoweverItsPathIsWritten()
{
    QFETCH(QString, current);
    QFETCH(quint64, id);
    QFETCH(QStringList, kept);
    QTemporaryDir dir;
    const auto in = [&dir](const QString &relative) { return dir.filePath(relative); };
    // Makes the parent folders first, because opening a file for writing does not create them, and
    // reports success only if all bytes were written.
    const auto write = [&in](const QString &relative, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(in(relative)).absolutePath());
        QFile file(in(relative));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    QVERIFY(write("session/pics/puffin.png", "PUFFIN PIXELS"));
    // The same bytes as the session's puffin, under a name that differs in case; other/puffin.png
    // below is the reverse, the same name with other bytes.
    QVERIFY(write("proj/Puffin.png", "PUFFIN PIXELS"));
    QVERIFY(write("session/pics/camera.png", "CAMERA PIXELS"));
    QVERIFY(write("other/puffin.png", "OTHER PUFFIN"));
    QVERIFY(QDir().mkpath(in("links")));
    QVERIFY(QFile::link(in("session/pics/puffin.png"), in("links/p.png")));

    struct Snapshot
    {
        const char *label;
        QString image;
        const char *id;
    };
    const QList<Snapshot> history{
        {"opened", in("session/pics/puffin.png"), nullptr},
        {"saved", in("session/pics/puffin.png"), "11"},
        {"camera", in("session/pics/camera.png"), "22"},
        {"reopened", QStringLiteral("puffin.png"), "11"},
        {"camera reopened", QStringLiteral("camera.png"), "22"},
        {"namesake", in("other/puffin.png"), "33"},
        {"namesake, id unknown", in("other/puffin.png"), nullptr},
        {"copied", in("proj/Puffin.png"), nullptr},
    };
    ProjectTreeManager manager;
    int median = 0;
    for (const Snapshot &snapshot : history) {
        // Counting the median up gives every snapshot a state of its own, so none is a mere repeat
        // of the one before.
        QJsonObject s = state(++median, snapshot.image);
        // The pixel id goes into the state as decimal text, whereas SnapshotPicture takes a
        // number, so "11" here has to match 11 there. A null id leaves the key out, as in a
        // snapshot taken before the pixels were known.
        if (snapshot.id)
            s.insert("image_id", QString::fromLatin1(snapshot.id));
        QVERIFY(!manager.createSnapshot(s, QString::fromLatin1(snapshot.label), false, {}, false,
                                        QUuid::createUuid())
                     .isNull());
    }
    manager.renameNode(manager.rootNodeId(), QStringLiteral("opened"));

    // A value with a slash is placed in the temporary folder; a bare name is passed on as it is,
    // since the missing folder is what those rows test.
    const QString path = current.contains(QLatin1Char('/')) ? in(current) : current;
    const QByteArray bytes = manager.exportForSave(SnapshotPicture{path, id, in("proj")});
    QStringList labels;
    if (!kept.isEmpty()) {
        QVERIFY(!bytes.isEmpty());
        QVERIFY(SnapshotSidecarFile::write(dir.filePath("saved.tntt"), bytes));
        ProjectTreeManager copy;
        QVERIFY(copy.loadFromFile(dir.filePath("saved.tntt")));
        for (const QUuid &node : copy.nodeIds())
            labels << copy.nodeInfo(node).label;
    } else {
        QVERIFY(bytes.isEmpty());
    }
    // The labels are compared as a set, so both lists are sorted. Sorting kept changes a local
    // copy and not the row in the table.
    labels.sort();
    kept.sort();
    QCOMPARE(labels, kept);
}

// Supplies a main function that runs the tests without a GUI. The moc file included after it is
// needed because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestProjectTreeManager)
#include "tst_projecttreemanager.moc"
