/*
 * Checks that a snapshot history survives being written as JSON and read back, and that damaged or
 * odd input is handled without losing data. The lower tests build a ProjectTree from a document
 * made by hand or by another tree and compare nodes, parents, states and marks. The upper ones go
 * through real files: SnapshotSidecarFile picks the name and writes the bytes, ProjectTreeManager
 * loads them, and the tests look at both the manager and the folder afterwards. A function ending
 * in _data supplies the rows for the test of the same name. Some tests share one temporary folder,
 * so what they leave in it matters to the order they run in.
 */
#include "project/history/ProjectTree.h"
#include "project/history/ProjectTreeManager.h"
#include "project/history/SnapshotSidecarFile.h"
#include "startup/AppResources.h"

#include <QDir>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

// Qt Test runs the private slots in the order they are declared, with initTestCase first. A new
// slot must be declared here to run at all.
class TestProjectTreeSidecar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void roundTrip();
    void optionalKeysOnlyWhenSet();
    void nonObjectNodesAreSkipped();
    void emptyOrOddDocuments_data();
    void emptyOrOddDocuments();
    void cycleIsRefused_data();
    void cycleIsRefused();
    void repeatedIdIsListedOnce();
    void missingParentStaysUsable();
    // Must stay ahead of the other tests that write into m_dir. It expects w.tntt to be the sole
    // file there, and loadFromFifoDoesNotHang and joinHistoryKeepsEverySnapshot leave files of
    // their own behind.
    void writeGoesThroughSaveFile();
    void pathForProject_data();
    void pathForProject();
    void readablePathForProject_data();
    void readablePathForProject();
    void loadFromFile_data();
    void loadFromFile();
    void loadFromFifoDoesNotHang();
    void joinHistoryKeepsEverySnapshot();

private:
    // Shared by the tests that need no folder of their own, and deleted with its contents when the
    // test object goes. Tests that check or disturb a whole folder make a local QTemporaryDir
    // instead.
    QTemporaryDir m_dir;
};

// A failed check here makes Qt Test skip the test functions, so they can use m_dir without testing
// it again.
void TestProjectTreeSidecar::initTestCase()
{
    tintaraInitResources();
    QVERIFY(m_dir.isValid());
}

// Compares a tree with its copy field by field. The nodes are chosen so that marks, thumbnail, a
// repeated value ("a.png" in the first two) and a changed one ("b.png") all pass through the file
// form.
void TestProjectTreeSidecar::roundTrip()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 1}, {"image", "a.png"}}, "Start", false, "PNGDATA", true, {});
    const QUuid a = tree.addNode(QJsonObject{{"median", 2}, {"image", "a.png"}}, "Autosave", true, {}, false, {});
    NodeInfo saved = tree.info(a);
    saved.isSave = true;
    // The 345 ms are there to be lost: the file holds whole seconds, so 10:11:12.345 has to come
    // back as 10:11:12.000.
    saved.timestamp = QDateTime(QDate(2026, 5, 4), QTime(10, 11, 12, 345));
    tree.setInfo(a, saved);
    // A new node goes below the active one. Stepping back to the root makes b a sibling of a
    // instead of its child, which the check on the root's children relies on.
    tree.SetCurrentProject(root);
    const QUuid b = tree.addNode(QJsonObject{{"median", 3}, {"image", "b.png"}}, "Branch", false, {}, false, {});
    // Makes the active node neither the root nor the last one added, so a reader that fell back to
    // either of those would be noticed.
    tree.SetCurrentProject(a);

    const QJsonDocument document = tree.toJson();
    const QJsonObject top = document.object();
    QCOMPARE(top.value("version").toString(), QString("1.0.0"));
    QCOMPARE(top.value("type").toString(), QString("Project Tree"));
    QCOMPARE(top.value("active_node").toString(), a.toString());
    // The form QUuid::toString() gives: braces and lower-case hex digits. The null id has this
    // form too, so the root's parent passes the same check.
    const QRegularExpression idForm("^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}$");
    QList<QUuid> written;
    for (const QJsonValue &node : top.value("nodes").toArray()) {
        QVERIFY(idForm.match(node["id"].toString()).hasMatch());
        QVERIFY(idForm.match(node["parent"].toString()).hasMatch());
        written.append(QUuid::fromString(node["id"].toString()));
    }
    QCOMPARE(written, tree.nodeIds()); // map order

    // Through the indented bytes, as the file holds them.
    const ProjectTree back(QJsonDocument::fromJson(document.toJson(QJsonDocument::Indented)));
    QVERIFY(back.readError().isEmpty());
    QCOMPARE(back.nodeIds(), tree.nodeIds());
    QCOMPARE(back.currentId(), a);
    QCOMPARE(back.currentState(), tree.fullState(a));
    for (const QUuid &id : tree.nodeIds()) {
        QCOMPARE(back.values(id), tree.values(id));
        QCOMPARE(back.parent(id), tree.parent(id));
        const NodeInfo &x = tree.info(id), &y = back.info(id);
        QCOMPARE(y.label, x.label);
        QCOMPARE(y.isAuto, x.isAuto);
        QCOMPARE(y.isSave, x.isSave);
        QCOMPARE(y.isCheckpoint, x.isCheckpoint);
        QCOMPARE(y.thumbnail, x.thumbnail);
        // Compared in seconds because the original may still carry milliseconds that the copy
        // cannot have.
        QCOMPARE(y.timestamp.toSecsSinceEpoch(), x.timestamp.toSecsSinceEpoch());
        QCOMPARE(y.timestamp.time().msec(), 0); // whole seconds
        QCOMPARE(back.fullState(id), tree.fullState(id));
    }
    QCOMPARE(back.info(a).timestamp, QDateTime(QDate(2026, 5, 4), QTime(10, 11, 12)));
    // Children come back in map order; a root has no parent entry and is written with the null id.
    QList<QUuid> kids{a, b};
    // Which of the two comes first depends on their ids, not on when they were added. Sorting with
    // the order of QUuid gives the order the map uses.
    std::sort(kids.begin(), kids.end());
    QCOMPARE(back.children(root), kids);
    // The root's place in nodeIds() is also its place in the written array, since both were found
    // to have the same order above.
    QCOMPARE(back.toJson().object().value("nodes").toArray().at(tree.nodeIds().indexOf(root))["parent"].toString(),
             QUuid().toString());
}

// Save, checkpoint and thumbnail are left out of a node when unset, while auto is written even
// when false. Reading must turn the missing keys back into false and an empty thumbnail.
void TestProjectTreeSidecar::optionalKeysOnlyWhenSet()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 1}}, "root", false, {}, false, {});
    const QJsonObject node = tree.toJson().object().value("nodes").toArray().at(0).toObject();
    QCOMPARE(QUuid::fromString(node["id"].toString()), root);
    QVERIFY(node.contains("label"));
    QVERIFY(node.contains("timestamp"));
    QVERIFY(!node["timestamp"].toString().contains('.')); // no milliseconds
    QCOMPARE(node["auto"], QJsonValue(false));
    QVERIFY(!node.contains("save"));
    QVERIFY(!node.contains("checkpoint"));
    QVERIFY(!node.contains("thumbnail"));

    const ProjectTree back(tree.toJson());
    QVERIFY(!back.info(root).isSave);
    QVERIFY(!back.info(root).isCheckpoint);
    QVERIFY(back.info(root).thumbnail.isEmpty());
}

// Of the three array entries, the number and the string are dropped and the object is kept. The
// kept node also lacks a label and an auto key and has an unreadable timestamp, none of which may
// cost the node itself.
void TestProjectTreeSidecar::nonObjectNodesAreSkipped()
{
    const QUuid id = QUuid::createUuid();
    const QJsonObject top{{"active_node", id.toString()},
                          {"nodes", QJsonArray{7, "text", QJsonObject{{"id", id.toString()},
                                                                        {"parent", QUuid().toString()},
                                                                        {"values", QJsonObject{{"median", 4}}},
                                                                        {"timestamp", "garbage"}}}}};
    // The braces matter: with round brackets, tree(QJsonDocument(top)) would declare a function
    // taking a parameter named top instead of building a tree.
    const ProjectTree tree{QJsonDocument(top)};
    QCOMPARE(tree.nodeIds(), QList<QUuid>{id});
    // The extra brackets keep the commas inside the braces from being taken as separators between
    // the macro's arguments.
    QCOMPARE(tree.currentState().object(), (QJsonObject{{"median", 4}}));
    QVERIFY(!tree.info(id).timestamp.isValid());
    // A null and an empty QString compare equal, so this accepts either.
    QCOMPARE(tree.info(id).label, QString());
    QVERIFY(!tree.info(id).isAuto);
}

void TestProjectTreeSidecar::emptyOrOddDocuments_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<int>("nodes");
    QTest::addColumn<bool>("hasActiveState");
    const QUuid id = QUuid::createUuid();
    const QByteArray node = "{\"id\":\"" + id.toByteArray() + "\",\"parent\":\"\",\"values\":{\"median\":1}}";
    QTest::newRow("array document") << QByteArray("[1,2]") << 0 << false;
    QTest::newRow("empty object") << QByteArray("{}") << 0 << false;
    QTest::newRow("no nodes") << QByteArray("{\"active_node\":\"x\"}") << 0 << false;
    // The active id is a fresh one that matches no entry: the node is still read, but there is no
    // active state.
    QTest::newRow("active names no node") << QByteArray("{\"active_node\":\"" + QUuid::createUuid().toByteArray() + "\",\"nodes\":[" + node + "]}") << 1 << false;
    QTest::newRow("active fine") << QByteArray("{\"active_node\":\"" + id.toByteArray() + "\",\"nodes\":[" + node + "]}") << 1 << true;
    // A node whose values are the number 5 still counts as a node, and its state is a document
    // without content, not a null one. The column hasActiveState asks for no more than that.
    QTest::newRow("values not an object") << QByteArray("{\"active_node\":\"" + id.toByteArray() + "\",\"nodes\":[{\"id\":\"" + id.toByteArray() + "\",\"values\":5}]}") << 1 << true;
    QTest::newRow("node without id") << QByteArray("{\"nodes\":[{\"values\":{}}]}") << 0 << false;
}

// These documents give an empty or partial tree, not an error. That sets them apart from cycles,
// where the reader refuses the document and sets readError().
void TestProjectTreeSidecar::emptyOrOddDocuments()
{
    QFETCH(QByteArray, json);
    QFETCH(int, nodes);
    QFETCH(bool, hasActiveState);
    QTest::failOnWarning(QRegularExpression("refused"));
    const ProjectTree tree(QJsonDocument::fromJson(json));
    QCOMPARE(tree.nodeIds().size(), nodes);
    QCOMPARE(!tree.currentState().isNull(), hasActiveState);
    QVERIFY(tree.readError().isEmpty());
}

// Builds one entry of the "nodes" array as the tree writes it, with a fixed time and an empty
// label. A null parent makes the node a root, and the checkpoint key is added just when it is
// true, as in a written file.
static QJsonObject nodeObject(const QUuid &id, const QUuid &parent, const QJsonObject &values, bool checkpoint = false)
{
    QJsonObject node{{"id", id.toString()}, {"parent", parent.toString()}, {"values", values},
                     {"label", ""}, {"timestamp", "2026-01-01T10:00:00"}, {"auto", false}};
    if (checkpoint)
        node.insert("checkpoint", true);
    return node;
}

void TestProjectTreeSidecar::cycleIsRefused_data()
{
    QTest::addColumn<QJsonDocument>("document");
    const QUuid root = QUuid::createUuid(), a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    // The active node is part of the loop, so walking up from a would go a, b, a, b without end.
    QTest::newRow("two nodes point at each other")
        << QJsonDocument(QJsonObject{{"active_node", a.toString()},
                                     {"nodes", QJsonArray{nodeObject(root, {}, {{"median", 0}}, true),
                                                          nodeObject(a, b, {{"median", 1}}),
                                                          nodeObject(b, a, {{"median", 2}})}}});
    // The active root is sound and the loop lies elsewhere, so checking the active node's chain
    // alone would not find it.
    QTest::newRow("node is its own parent")
        << QJsonDocument(QJsonObject{{"active_node", root.toString()},
                                     {"nodes", QJsonArray{nodeObject(root, {}, {{"median", 0}}, true),
                                                          nodeObject(a, a, {{"median", 1}})}}});
    // The parents run from root to c, b, a and back to root, so no node here has a null parent to
    // start from.
    QTest::newRow("cycle of three below a chain")
        << QJsonDocument(QJsonObject{{"active_node", root.toString()},
                                     {"nodes", QJsonArray{nodeObject(root, c, {{"median", 0}}),
                                                          nodeObject(a, root, {{"median", 1}}),
                                                          nodeObject(b, a, {{"median", 2}}),
                                                          nodeObject(c, b, {{"median", 3}})}}});
    // Neither entry for a is wrong by itself. As the later one wins, a moves from root to b while
    // b is still below a, and the loop closes.
    QTest::newRow("repeated id closes a cycle")
        << QJsonDocument(QJsonObject{{"active_node", root.toString()},
                                     {"nodes", QJsonArray{nodeObject(root, {}, {{"median", 0}}, true),
                                                          nodeObject(a, root, {{"median", 1}}),
                                                          nodeObject(b, a, {{"median", 2}}),
                                                          nodeObject(a, b, {{"median", 3}})}}});
}

void TestProjectTreeSidecar::cycleIsRefused()
{
    QFETCH(QJsonDocument, document);
    // Must be set before the tree is built. It also works as a check: the test fails if the
    // expected message never arrives.
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("refused.*cycle"));
    const ProjectTree tree(document);
    QVERIFY(tree.readError().contains("cycle"));
    // The document is refused as a whole: even the sound root of the first row is not kept.
    QVERIFY(tree.nodeIds().isEmpty());
    QVERIFY(tree.currentState().isNull());
}

// Four entries for three ids: a comes first below root and then below other. The tree must hold a
// once, with the parent and values of its last entry.
void TestProjectTreeSidecar::repeatedIdIsListedOnce()
{
    const QUuid root = QUuid::createUuid(), other = QUuid::createUuid(), a = QUuid::createUuid();
    const QJsonObject top{{"active_node", a.toString()},
                          {"nodes", QJsonArray{nodeObject(root, {}, {{"median", 0}, {"stl", "s"}}, true),
                                               nodeObject(other, root, {{"median", 9}}),
                                               nodeObject(a, root, {{"median", 1}}),
                                               nodeObject(a, other, {{"median", 2}})}}};
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("listed more than once"));
    ProjectTree tree{QJsonDocument(top)};
    QCOMPARE(tree.nodeIds().size(), 3);
    QCOMPARE(tree.parent(a), other); // the last entry wins
    // The link from the first entry has to be gone as well. Were a still listed here, it would be
    // a child of two nodes.
    QCOMPARE(tree.children(root), QList<QUuid>{other});
    QCOMPARE(tree.children(other), QList<QUuid>{a});
    // The full state gathers values from the root down, with the nearer node winning: median goes
    // 0, 9, 2, and stl is inherited from the root.
    QCOMPARE(tree.currentState().object(), (QJsonObject{{"median", 2}, {"stl", "s"}}));
    // Takes a along, although a is the active node, and leaves the root alone in the tree.
    QVERIFY(tree.removeBranch(other));
    QCOMPARE(tree.nodeIds(), QList<QUuid>{root});
}

// Here a names a parent that has no entry. Unlike a cycle this is no error: walks up the chain end
// at the missing node, and a serves as the topmost one.
void TestProjectTreeSidecar::missingParentStaysUsable()
{
    const QUuid ghost = QUuid::createUuid(), a = QUuid::createUuid(), b = QUuid::createUuid();
    const QJsonObject top{{"active_node", b.toString()},
                          {"nodes", QJsonArray{nodeObject(a, ghost, {{"median", 1}, {"stl", "s"}}),
                                               nodeObject(b, a, {{"median", 2}})}}};
    ProjectTree tree{QJsonDocument(top)};
    QVERIFY(tree.readError().isEmpty());
    QCOMPARE(tree.parent(a), ghost);
    QCOMPARE(tree.fullState(b).object(), (QJsonObject{{"median", 2}, {"stl", "s"}}));
    QCOMPARE(tree.chainLength(b), 3); // b, a and the missing parent
    QVERIFY(tree.removeLeaf(b));
    // Removing the active leaf hands its role to the parent, which here is a real node.
    QCOMPARE(tree.currentId(), a);
    // The missing parent cannot take over as active node.
    QVERIFY(!tree.removeLeaf(a));
    QVERIFY(!tree.removeBranch(a));
    QCOMPARE(tree.currentId(), a);

    // A folder of its own, because writeGoesThroughSaveFile runs later and expects m_dir to hold
    // no other file.
    QTemporaryDir dir;
    const QString path = dir.filePath("missing.tntt");
    QVERIFY(SnapshotSidecarFile::write(path, QJsonDocument(top).toJson()));
    ProjectTreeManager manager;
    QVERIFY(manager.loadFromFile(path));
    // The root is the topmost node that exists, not the missing id that a names as its parent.
    QCOMPARE(manager.rootNodeId(), a);
}

void TestProjectTreeSidecar::writeGoesThroughSaveFile()
{
    const QString path = m_dir.filePath("w.tntt");
    QVERIFY(SnapshotSidecarFile::write(path, "first"));
    // Writing to an existing path replaces the whole content; nothing is appended and the old file
    // is no obstacle.
    QVERIFY(SnapshotSidecarFile::write(path, "second"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second"));
    // Hidden files are listed too, so that a temporary file with a leading dot would also show up.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"w.tntt"}); // no temporary left

    QString error;
    QVERIFY(!SnapshotSidecarFile::write(m_dir.filePath("no/such/folder/x.tntt"), "x", &error));
    QVERIFY(!error.isEmpty());
}

void TestProjectTreeSidecar::pathForProject_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("sidecar");
    QTest::newRow("plain") << "/a/b/p.tnt" << "/a/b/p.tntt";
    // The ending is recognised in any case but written in lower case; the rest of the name keeps
    // its capitals.
    QTest::newRow("upper case") << "/a/P.TNT" << "/a/P.tntt";
    // Just the ending changes; a dot earlier in the name is left alone.
    QTest::newRow("dots in name") << "/a/p.v2.tnt" << "/a/p.v2.tntt";
}

void TestProjectTreeSidecar::pathForProject()
{
    QFETCH(QString, project);
    QFETCH(QString, sidecar);
    QCOMPARE(SnapshotSidecarFile::pathForProject(project), sidecar);
}

// The sidecar read for a project: its own; an earlier version's name only
// for a project whose name holds ".tnt" more than once, and only while its
// own does not exist. Another project's file is never taken for one.
void TestProjectTreeSidecar::readablePathForProject_data()
{
    QTest::addColumn<QString>("project");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("read");
    QTest::newRow("plain") << "Cat.tnt" << QStringList{"Cat.tntt"} << "Cat.tntt";
    // With no file there, the answer is still the project's own name, so callers get a path that
    // may not exist.
    QTest::newRow("plain, none yet") << "Cat.tnt" << QStringList{} << "Cat.tntt";
    // The earlier name has each ".tnt" turned into ".tntt", the own name just the last:
    // My.tntt.backup.tntt against My.tnt.backup.tntt.
    QTest::newRow("earlier name") << "My.tnt.backup.tnt" << QStringList{"My.tntt.backup.tntt"}
                                  << "My.tntt.backup.tntt";
    QTest::newRow("own name first") << "My.tnt.backup.tnt"
                                    << QStringList{"My.tntt.backup.tntt", "My.tnt.backup.tntt"}
                                    << "My.tnt.backup.tntt";
    // The same replacement would turn ferry.tnt2 into ferry.tntt2, which exists here but must not
    // be taken. As the project's name does not end in ".tnt", its own sidecar gets the ending
    // added: ferry.tnt2.tntt.
    QTest::newRow("another project of that name")
        << "ferry.tnt2" << QStringList{"ferry.tntt2"} << "ferry.tnt2.tntt";
    // The slash at the end tells the test to make a folder. A folder does not count as an earlier
    // sidecar, so the own name is returned.
    QTest::newRow("a folder of that name") << "a.tnt.b.tnt" << QStringList{"a.tntt.b.tntt/"} << "a.tnt.b.tntt";
}

void TestProjectTreeSidecar::readablePathForProject()
{
    QFETCH(QString, project);
    QFETCH(QStringList, present);
    QFETCH(QString, read);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    for (const QString &name : present) {
        if (name.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir(folder.path()).mkdir(name.chopped(1)));
            continue;
        }
        QFile file(folder.filePath(name));
        // Opening for writing creates the file, which stays empty. The choice therefore rests on
        // which names exist, not on what the files hold.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(SnapshotSidecarFile::readablePathForProject(folder.filePath(project)), folder.filePath(read));
}

void TestProjectTreeSidecar::loadFromFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<bool>("setAside");
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const QJsonDocument cycle(QJsonObject{{"active_node", a.toString()},
                                          {"nodes", QJsonArray{nodeObject(a, b, {{"median", 1}}),
                                                               nodeObject(b, a, {{"median", 2}})}}});
    const QJsonDocument good(QJsonObject{{"active_node", a.toString()},
                                         {"nodes", QJsonArray{nodeObject(a, {}, {{"median", 1}}, true)}}});
    QTest::newRow("sound") << good.toJson() << true << false;
    QTest::newRow("not JSON") << QByteArray("{\"nodes\": [") << false << true;
    // Valid JSON, but the top level is not an object, so it counts as damaged just like text that
    // cannot be parsed.
    QTest::newRow("JSON array") << QByteArray("[]") << false << true;
    QTest::newRow("empty file") << QByteArray() << false << true;
    QTest::newRow("cycle") << cycle.toJson() << false << true;
}

void TestProjectTreeSidecar::loadFromFile()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QFETCH(bool, setAside);
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tntt");
    QVERIFY(SnapshotSidecarFile::write(path, content));

    ProjectTreeManager manager;
    // Gives the manager a tree to lose: a failed load must leave it in place, and a good one must
    // replace median 42 with 1.
    manager.startTree(QJsonObject{{"median", 42}});
    const QUuid before = manager.activeNodeId();
    // Both spies start after startTree(), so they count just what the load emits.
    QSignalSpy cleared(&manager, &ProjectTreeManager::treeCleared);
    QSignalSpy created(&manager, &ProjectTreeManager::snapshotCreated);
    if (setAside)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("is damaged"));
    // A cycle gives two messages, the tree's refusal and the manager's warning about the damaged
    // file. The refusal may be expected for this row alone, since an expected message that does
    // not come fails the test.
    if (QTest::currentDataTag() == QLatin1String("cycle"))
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("refused"));
    QCOMPARE(manager.loadFromFile(path), loads);
    // Neither signal may come from a load, whether it succeeds or fails. Counts cannot be
    // negative, so a sum of 0 means both are 0.
    QCOMPARE(cleared.count() + created.count(), 0);
    if (loads) {
        QVERIFY(manager.loadError().isEmpty());
        QCOMPARE(manager.activeState().object(), (QJsonObject{{"median", 1}}));
        return;
    }
    // The held tree stays, the error names the file, and the damaged file is
    // moved aside with its bytes intact so that no later save overwrites it.
    QCOMPARE(manager.activeNodeId(), before);
    QVERIFY(manager.loadError().contains(path));
    QVERIFY(!QFileInfo::exists(path));
    // The part after "damaged-" is not fixed, so the file is found by pattern, and its real name
    // is then looked for in the error text.
    const QStringList aside = QDir(dir.path()).entryList({"p.tntt.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QVERIFY(manager.loadError().contains(aside.first()));
    QFile kept(dir.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);

    // A missing file is an error without anything moved.
    ProjectTreeManager other;
    // The load above has moved the file away, so the same path now serves as the missing one. The
    // new manager had no tree and must not gain one.
    QVERIFY(!other.loadFromFile(path));
    QVERIFY(!other.hasTree());
    QVERIFY(other.loadError().contains("does not exist"));
}

void TestProjectTreeSidecar::loadFromFifoDoesNotHang()
{
    const QString path = m_dir.filePath("fifo.tntt");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The loader has to see that it is no regular file before it tries to read.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    ProjectTreeManager manager;
    QVERIFY(!manager.loadFromFile(path));
    QVERIFY(manager.loadError().contains("not a regular file"));
    QVERIFY(QFileInfo(path).exists()); // not ours to move
}

// Starts the tests with a QCoreApplication, which is enough for files, JSON and signals and needs
// no display.
QTEST_GUILESS_MAIN(TestProjectTreeSidecar)
// A history read from disk (root, then "Saved", active) and a document's
// own tree that shares "Saved" and has snapshots of its own: the history's
// snapshots stay as they are, the document's root goes under the active
// "Saved", a snapshot below the shared one stays below it, every state,
// label and mark comes along, and the document's active snapshot stays
// active.
void TestProjectTreeSidecar::joinHistoryKeepsEverySnapshot()
{
    // Both trees create "Saved" under this one id, and that is what makes it a shared snapshot.
    const QUuid savedId = QUuid::createUuid();
    ProjectTreeManager history;
    history.startTree(QJsonObject{{"median", 1}});
    const QUuid historyRoot = history.activeNodeId();
    history.createSnapshot(QJsonObject{{"median", 2}}, "Saved", false, {}, true, savedId);

    ProjectTreeManager own;
    own.startTree(QJsonObject{{"median", 5}});
    const QUuid ownRoot = own.activeNodeId();
    own.createSnapshot(QJsonObject{{"median", 2}}, "Saved", false, {}, true, savedId);
    const QUuid belowShared = own.createSnapshot(QJsonObject{{"median", 7}}, "Below", true, "PNG", false);
    // Back to the root, so that "Mine" becomes a second branch beside "Saved" and not a node below
    // "Below".
    own.navigateTo(ownRoot);
    const QUuid active = own.createSnapshot(QJsonObject{{"median", 6}, {"smoothing", 2}}, "Mine", false, {}, false);
    QSignalSpy created(&own, &ProjectTreeManager::snapshotCreated);

    own.joinHistory(history);
    QCOMPARE(created.size(), 1);
    QVERIFY(own.hasUnsavedChanges());
    // The document had four nodes and the history two, one of them shared: 4 + 2 - 1 = 5.
    QCOMPARE(own.nodeIds().size(), 5);
    QCOMPARE(own.rootNodeId(), historyRoot);
    // "Saved" was below ownRoot before the join and is above it afterwards. It must take the
    // history's parent, because keeping its old one would leave the two pointing at each other.
    QCOMPARE(own.parentId(savedId), historyRoot);
    QCOMPARE(own.parentId(ownRoot), savedId);
    QCOMPARE(own.parentId(belowShared), savedId);
    QCOMPARE(own.parentId(active), ownRoot);
    QCOMPARE(own.activeNodeId(), active);
    // Each node must show the median it had before the join, even where its parent is new: ownRoot
    // stays at 5 although it now sits below "Saved" with 2.
    const QList<std::pair<QUuid, int>> medians{{historyRoot, 1}, {savedId, 2}, {ownRoot, 5}, {belowShared, 7}, {active, 6}};
    for (const auto &[id, median] : medians)
        QCOMPARE(own.nodeDocument(id).object().value("median").toInt(), median);
    QCOMPARE(own.nodeDocument(active).object().value("smoothing").toInt(), 2);
    // Smoothing belongs to "Mine" alone and must not reach its parent.
    QVERIFY(!own.nodeDocument(ownRoot).object().contains("smoothing"));
    QCOMPARE(own.nodeInfo(belowShared).label, QStringLiteral("Below"));
    QVERIFY(own.nodeInfo(belowShared).isAuto);
    QCOMPARE(own.nodeInfo(belowShared).thumbnail, QByteArray("PNG"));
    // Written and read back, the joined tree is the same.
    const QString file = m_dir.filePath("joined.tntt");
    QVERIFY(SnapshotSidecarFile::write(file, own.toJsonBytes()));
    ProjectTreeManager read;
    QVERIFY(read.loadFromFile(file));
    QCOMPARE(read.parentId(belowShared), savedId);
    QCOMPARE(read.nodeDocument(active).object().value("median").toInt(), 6);

    // Joined to nothing: unchanged.
    ProjectTreeManager none;
    // A manager without a tree has nothing to add, so the count stays at five.
    own.joinHistory(none);
    QCOMPARE(own.nodeIds().size(), 5);
}

#include "tst_projecttreesidecar.moc"
