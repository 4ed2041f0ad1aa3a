/*
 * Tests a tree of project states in which a node stores either a whole state, as a checkpoint, or
 * only the keys that differ from its parent. addNode hangs a new node below the current one and
 * makes it current, so the tests shape a tree by the order of their calls and use
 * SetCurrentProject to go back for a second child. fullState rebuilds a state from the nearest
 * checkpoint and the deltas below it. Small fixed trees check one rule at a time; the last test
 * runs random edits against a plain map of the states handed in.
 */
#include "project/history/ProjectTree.h"
#include "startup/AppResources.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <algorithm>

#include <map>

class TestProjectTree : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void typedComparison_data();
    void typedComparison();
    void diffKeepsChangedAndNewKeysOnly();
    void stripBinaryImagesRemovesBothKeys();
    void addingAnEqualState();
    void droppedKeyIsStoredAsCheckpoint();
    void fullStateStopsAtCheckpoint();
    void parentValues();
    void chainLength();
    void removeLeaf();
    void removeNode_data();
    void removeNode();
    void removeBranch();
    void requestedIdInUseIsRefused();
    void setValueReachesDescendants();
    void unknownIds();
    void randomSequencesRebuildAddedStates();
};

// Qt Test runs this once before the other slots, so the call comes before any ProjectTree is
// built.
void TestProjectTree::initTestCase()
{
    tintaraInitResources();
}

// Malformed text gives an empty array, whose at(0) is an undefined value, so a typing error in a
// row shows up as a wrong comparison and not as a parse error.
static QJsonValue j(const char *json)
{
    // Wraps a JSON text into an array to parse scalars as well.
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().at(0);
}

// The key decides how both values are read before they are compared, so the same pair of values
// can differ under one key and be equal under another.
void TestProjectTree::typedComparison_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("older");
    QTest::addColumn<QJsonValue>("newer");
    QTest::addColumn<bool>("differs");

    QTest::newRow("int 3 vs 3.0") << "luminance_method" << j("3") << j("3.0") << false;
    QTest::newRow("int 3 vs 4") << "luminance_method" << j("3") << j("4") << true;
    // Read as an int, a fraction or a string gives 0, as with QJsonValue::toInt. So 0.5 equals 0
    // here, while 2 against "2" compares 2 with 0 and differs.
    QTest::newRow("int fraction reads 0") << "median" << j("0.5") << j("0") << false;
    QTest::newRow("int text reads 0") << "median" << j("2") << j("\"2\"") << true;
    // Floats are compared without a tolerance: a step of 0.0000001 is already a change.
    QTest::newRow("float tiny change") << "layer_height" << j("1.0") << j("1.0000001") << true;
    QTest::newRow("float same") << "layer_height" << j("0.08") << j("0.08") << false;
    QTest::newRow("string case") << "version" << j("\"abc\"") << j("\"ABC\"") << true;
    QTest::newRow("string same") << "image" << j("\"a.png\"") << j("\"a.png\"") << false;
    QTest::newRow("boolean same") << "flatten" << j("true") << j("true") << false;
    QTest::newRow("boolean flip") << "flatten" << j("false") << j("true") << true;
    QTest::newRow("filament list gains one")
        << "filament_set" << j("[{\"Brand\":\"A\"}]") << j("[{\"Brand\":\"A\"},{\"Brand\":\"B\"}]") << true;
    QTest::newRow("filament list entry changed")
        << "filament_set" << j("[{\"Brand\":\"A\"}]") << j("[{\"Brand\":\"a\"}]") << true;
    // The order of keys inside an object carries no meaning, so the two entries are equal.
    QTest::newRow("filament list equal")
        << "filament_set" << j("[{\"Brand\":\"A\",\"Owned\":true}]") << j("[{\"Owned\":true,\"Brand\":\"A\"}]") << false;
    QTest::newRow("int list 2 vs 2.0") << "slider_values" << j("[1,2]") << j("[1,2.0]") << false;
    QTest::newRow("int list changed") << "slider_values" << j("[1,2]") << j("[1,3]") << true;
    // Inside a typed object, a sub-key without a type of its own does not count, though it went
    // from 1 to 2. An unknown key at the top level does count and is compared as plain JSON, where
    // 1 and "1" differ.
    QTest::newRow("typed object, untyped sub-key ignored")
        << "adjustments" << j("{\"adjustment\":\"x\",\"other\":1}") << j("{\"adjustment\":\"x\",\"other\":2}") << false;
    QTest::newRow("typed object, typed sub-key")
        << "adjustments" << j("{\"adjustment\":\"x\"}") << j("{\"adjustment\":\"y\"}") << true;
    QTest::newRow("unknown key equal object") << "no_such_key" << j("{\"x\":1}") << j("{\"x\":1}") << false;
    QTest::newRow("unknown key 1 vs 2") << "no_such_key" << j("1") << j("2") << true;
    QTest::newRow("unknown key 1 vs \"1\"") << "no_such_key" << j("1") << j("\"1\"") << true;
    // In these three rows the kind of value changes although a typed reading would see none: 5
    // read as a list is empty like [], and [] read as an int is 0. They must still count, or the
    // tree would go on returning the old kind.
    QTest::newRow("empty list replaced by number") << "slider_values" << j("[]") << j("5") << true;
    QTest::newRow("number replaced by list") << "median" << j("0") << j("[]") << true;
    QTest::newRow("object replaced by number") << "adjustments" << j("{}") << j("0") << true;
}

void TestProjectTree::typedComparison()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, older);
    QFETCH(QJsonValue, newer);
    QFETCH(bool, differs);
    ProjectTree tree;
    QCOMPARE(tree.valueDiffers(key, older, newer), differs);
    // diff() applies the same rule, and always records a key the base lacks.
    const QJsonObject delta = tree.diff(QJsonObject{{key, older}}, QJsonObject{{key, newer}});
    QCOMPARE(delta.contains(key), differs);
    QVERIFY(tree.diff(QJsonObject(), QJsonObject{{key, newer}}).contains(key));
}

// stl is in the base but not in the state, and the result does not mention it: a delta cannot
// express a removed key. addNode stores a checkpoint in that case, as
// droppedKeyIsStoredAsCheckpoint shows.
void TestProjectTree::diffKeepsChangedAndNewKeysOnly()
{
    ProjectTree tree;
    const QJsonObject base{{"median", 1}, {"flatten", true}, {"stl", "a"}};
    const QJsonObject state{{"median", 2}, {"flatten", true}, {"image", "b"}};
    QCOMPARE(tree.diff(base, state), (QJsonObject{{"median", 2}, {"image", "b"}}));
}

void TestProjectTree::stripBinaryImagesRemovesBothKeys()
{
    const QJsonObject state{{"image_binary", "xx"}, {"svg_binary", "yy"}, {"image", "a.png"}};
    QCOMPARE(stripBinaryImages(state), (QJsonObject{{"image", "a.png"}}));
}

// Without a requested id, a state equal to the current one adds nothing and returns a null id.
// With a requested id the node is made anyway and stores an empty delta.
void TestProjectTree::addingAnEqualState()
{
    ProjectTree tree;
    const QJsonObject state{{"median", 3}, {"image_binary", "abc"}};
    const QUuid root = tree.addNode(state, "root", false, {}, true, {});
    QVERIFY(!root.isNull());
    QVERIFY(!tree.values(root).contains("image_binary"));
    // Equal apart from the stripped image and an int written as 3.0.
    QVERIFY(tree.addNode(QJsonObject{{"median", 3.0}}, "same", false, {}, false, {}).isNull());
    QCOMPARE(tree.nodeIds().size(), 1);
    QCOMPARE(tree.currentId(), root);

    const QUuid forced = QUuid::createUuid();
    QCOMPARE(tree.addNode(state, "forced", false, {}, false, forced), forced);
    QVERIFY(tree.values(forced).isEmpty());
    QCOMPARE(tree.parent(forced), root);
    QCOMPARE(tree.fullState(forced).object(), (QJsonObject{{"median", 3}}));
    QCOMPARE(tree.currentId(), forced);
}

// A delta laid over the first state would bring spot_fixes back, so the second node is stored
// whole although no checkpoint was asked for. Its own values are then its full state, and its
// chain length is 0.
void TestProjectTree::droppedKeyIsStoredAsCheckpoint()
{
    ProjectTree tree;
    const QJsonObject withFixes{{"median", 1}, {"spot_fixes", QJsonArray{1, 2}}};
    const QJsonObject withoutFixes{{"median", 1}};
    tree.addNode(withFixes, {}, false, {}, true, {});
    const QUuid a = tree.addNode(withoutFixes, {}, false, {}, false, {});
    QVERIFY(!a.isNull()); // a removed key is a change
    QCOMPARE(tree.fullState(a).object(), withoutFixes);
    QVERIFY(tree.info(a).isCheckpoint);
    QCOMPARE(tree.values(a), withoutFixes);
    QCOMPARE(tree.chainLength(a), 0);
    // A later ordinary change is a delta again.
    const QUuid b = tree.addNode(QJsonObject{{"median", 2}}, {}, false, {}, false, {});
    QVERIFY(!tree.info(b).isCheckpoint);
    QCOMPARE(tree.values(b), (QJsonObject{{"median", 2}}));
    QCOMPARE(tree.fullState(b).object(), (QJsonObject{{"median", 2}}));
}

// leaf stores only median 3, and cp holds median 2 and stl x as a whole state. The rebuild takes
// stl from cp, lays the leaf's median over it and never gets to root, so a value set there later
// stays invisible.
void TestProjectTree::fullStateStopsAtCheckpoint()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 1}, {"stl", "x"}}, {}, false, {}, true, {});
    const QUuid cp = tree.addNode(QJsonObject{{"median", 2}, {"stl", "x"}}, {}, false, {}, true, {});
    const QUuid leaf = tree.addNode(QJsonObject{{"median", 3}, {"stl", "x"}}, {}, false, {}, false, {});
    QCOMPARE(tree.values(leaf), (QJsonObject{{"median", 3}}));
    // A value stored above the checkpoint is not consulted.
    tree.setValue(root, "smoothing", 7);
    QVERIFY(!tree.fullState(leaf).object().contains("smoothing"));
    QCOMPARE(tree.fullState(leaf).object(), (QJsonObject{{"median", 3}, {"stl", "x"}}));
    QVERIFY(tree.fullState(cp).object().value("stl") == QJsonValue("x"));
}

// For each key that a node stores itself, parentValues gives the value in the parent's state, or
// JSON null where the parent has none. A root has no parent, so its keys all map to null.
void TestProjectTree::parentValues()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 1}, {"stl", "x"}}, {}, false, {}, true, {});
    QCOMPARE(tree.parentValues(root), (QJsonObject{{"median", QJsonValue()}, {"stl", QJsonValue()}}));
    // stl equals the root's value and is not stored, so it is missing from the answer below;
    // median was 1 before, and image is new.
    const QUuid child = tree.addNode(QJsonObject{{"median", 2}, {"stl", "x"}, {"image", "p"}}, {}, false, {}, false, {});
    QCOMPARE(tree.parentValues(child), (QJsonObject{{"median", 1}, {"image", QJsonValue()}}));
    // ignoreMessage also demands the message: the test fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No Child with ID: .* found in project tree"));
    QVERIFY(tree.parentValues(QUuid::createUuid()).isEmpty());
}

// The length is the number of deltas to lay over a checkpoint when a state is rebuilt. The
// checkpoint itself is not counted, and a null id gives 0.
void TestProjectTree::chainLength()
{
    ProjectTree tree;
    QUuid last = tree.addNode(QJsonObject{{"median", 0}}, {}, false, {}, false, {});
    QCOMPARE(tree.chainLength(last), 1); // a root that is not a checkpoint counts
    for (int i = 1; i <= 4; ++i)
        last = tree.addNode(QJsonObject{{"median", i}}, {}, false, {}, i == 2, {});
    QCOMPARE(tree.chainLength(last), 2); // nodes 4 and 3, then the checkpoint 2
    QCOMPARE(tree.chainLength(QUuid()), 0);
}

// Only a node without children can be removed this way. If it is the active one, its parent takes
// over, so that the tree keeps a current node.
void TestProjectTree::removeLeaf()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 0}}, {}, false, {}, true, {});
    QVERIFY(!tree.removeLeaf(root)); // the active root has no parent to take over
    const QUuid a = tree.addNode(QJsonObject{{"median", 1}}, {}, false, {}, false, {});
    const QUuid b = tree.addNode(QJsonObject{{"median", 2}}, {}, false, {}, false, {});
    QVERIFY(!tree.removeLeaf(a)); // has a child
    QVERIFY(tree.removeLeaf(b));  // the active leaf: its parent becomes active
    QCOMPARE(tree.currentId(), a);
    QCOMPARE(tree.currentState().object(), (QJsonObject{{"median", 1}}));
    QVERIFY(tree.children(a).isEmpty());
    QVERIFY(!tree.contains(b));
    QCOMPARE(tree.info(b).label, QString());
    QVERIFY(!tree.removeLeaf(b));
}

// Each row changes how the nodes are stored, not what the test expects of their rebuilt states.
// Only in the first row does child a stay a delta.
void TestProjectTree::removeNode_data()
{
    QTest::addColumn<bool>("removedIsCheckpoint");
    QTest::addColumn<bool>("childIsCheckpoint");
    QTest::addColumn<bool>("childDropsAKey");
    QTest::newRow("deltas") << false << false << false;
    QTest::newRow("removed node is a checkpoint") << true << false << false;
    QTest::newRow("child is a checkpoint") << false << true << false;
    QTest::newRow("child lacks a key of the grandparent") << false << false << true;
}

// Builds root with mid below it, a and b below mid, and other below b, then removes mid. The
// deltas of a and b were made against mid, so they have to absorb its changes: a held only image
// b, and over root it needs median 1 and stl t as well.
void TestProjectTree::removeNode()
{
    QFETCH(bool, removedIsCheckpoint);
    QFETCH(bool, childIsCheckpoint);
    QFETCH(bool, childDropsAKey);
    ProjectTree tree;
    const QJsonObject rootState{{"median", 0}, {"stl", "s"}, {"image", "a"}};
    const QJsonObject midState{{"median", 1}, {"stl", "t"}, {"image", "a"}};
    QJsonObject childA{{"median", 1}, {"stl", "t"}, {"image", "b"}};
    // mid has an image too, so without that key a is stored as a checkpoint as soon as it is
    // added.
    if (childDropsAKey)
        childA.remove("image");
    const QJsonObject childB{{"median", 2}, {"stl", "t"}, {"image", "a"}};
    const QUuid root = tree.addNode(rootState, {}, false, {}, true, {});
    const QUuid mid = tree.addNode(midState, {}, false, {}, removedIsCheckpoint, {});
    const QUuid a = tree.addNode(childA, {}, false, {}, childIsCheckpoint, {});
    // Adding a made it current; going back to mid makes b its sibling and not its child.
    tree.SetCurrentProject(mid);
    const QUuid b = tree.addNode(childB, {}, false, {}, false, {});
    const QUuid other = tree.addNode(QJsonObject{{"median", 5}}, {}, false, {}, true, {}); // under b

    QVERIFY(!tree.removeNode(root));    // a root
    tree.SetCurrentProject(mid);
    QVERIFY(!tree.removeNode(mid));     // the active node
    // The active node may sit below the removed one, as here; it just must not be the removed node
    // itself.
    tree.SetCurrentProject(other);
    QVERIFY(tree.removeNode(mid));

    QCOMPARE(tree.children(root), (QList<QUuid>{a, b}));
    QCOMPARE(tree.parent(a), root);
    QCOMPARE(tree.fullState(a).object(), childA);
    QCOMPARE(tree.fullState(b).object(), childB);
    QCOMPARE(tree.fullState(other).object(), (QJsonObject{{"median", 5}}));
    QVERIFY(!tree.contains(mid));
    // A delta merged with the whole state of a removed checkpoint is a whole state too, so a
    // becomes a checkpoint in that row. In the other two it was one already.
    if (removedIsCheckpoint || childIsCheckpoint || childDropsAKey)
        QVERIFY(tree.info(a).isCheckpoint);
    else
        QCOMPARE(tree.values(a), (QJsonObject{{"median", 1}, {"stl", "t"}, {"image", "b"}}));
}

// Removes a node with all that lies below it. If the active node is among them, the parent of the
// branch becomes active, which is why the branch of a root is refused.
void TestProjectTree::removeBranch()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 0}}, {}, false, {}, true, {});
    const QUuid a = tree.addNode(QJsonObject{{"median", 1}}, {}, false, {}, false, {});
    const QUuid a1 = tree.addNode(QJsonObject{{"median", 2}}, {}, false, {}, false, {});
    tree.SetCurrentProject(root);
    const QUuid b = tree.addNode(QJsonObject{{"median", 3}}, {}, false, {}, false, {});
    tree.SetCurrentProject(a1);

    QVERIFY(!tree.removeBranch(root)); // always holds the active node
    QVERIFY(tree.removeBranch(a));     // holds the active node: the root takes over
    QCOMPARE(tree.currentId(), root);
    QCOMPARE(tree.nodeIds().size(), 2);
    QVERIFY(!tree.contains(a1));
    QCOMPARE(tree.children(root), (QList<QUuid>{b}));
    QVERIFY(tree.removeBranch(b));     // not holding the active node
    QCOMPARE(tree.currentId(), root);
    QVERIFY(!tree.removeBranch(QUuid::createUuid()));
}

// root is the current node, so accepting its id again would hang it below itself. The refusal must
// leave the tree as it was: one node, with no parent.
void TestProjectTree::requestedIdInUseIsRefused()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 0}}, {}, false, {}, true, {});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("exists already"));
    QVERIFY(tree.addNode(QJsonObject{{"median", 1}}, {}, false, {}, false, root).isNull());
    QCOMPARE(tree.nodeIds().size(), 1);
    QCOMPARE(tree.parent(root), QUuid());
}

// child stores only median, as its image matched the root's, so it picks up the new image through
// its parent. A checkpoint in between would have cut it off, as fullStateStopsAtCheckpoint shows.
void TestProjectTree::setValueReachesDescendants()
{
    ProjectTree tree;
    const QUuid root = tree.addNode(QJsonObject{{"median", 0}, {"image", "old.png"}}, {}, false, {}, true, {});
    const QUuid child = tree.addNode(QJsonObject{{"median", 1}, {"image", "old.png"}}, {}, false, {}, false, {});
    tree.setValue(root, "image", "new.png");
    QCOMPARE(tree.fullState(child).object().value("image").toString(), QString("new.png"));
    tree.setLabel(child, "named");
    QCOMPARE(tree.info(child).label, QString("named"));
    tree.setThumbnail(child, "png");
    QCOMPARE(tree.info(child).thumbnail, QByteArray("png"));
}

// Setters given an unknown id create no node, and getters answer with null or default values. A
// failed SetCurrentProject leaves the current id as it was, here null.
void TestProjectTree::unknownIds()
{
    ProjectTree tree;
    QVERIFY(tree.fullState(QUuid::createUuid()).isNull());
    QVERIFY(tree.currentState().isNull());
    QVERIFY(tree.currentId().isNull());
    const QUuid ghost = QUuid::createUuid();
    tree.setValue(ghost, "median", 1);
    tree.setLabel(ghost, "x");
    QVERIFY(!tree.contains(ghost));
    QVERIFY(!tree.info(ghost).timestamp.isValid());
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("SetCurrentProject: node.*not found"));
    tree.SetCurrentProject(ghost);
    QVERIFY(tree.currentId().isNull());
}

// A random project state over keys of every type; keys come and go.
static QJsonObject randomState(QRandomGenerator &rng)
{
    QJsonObject state;
    // Each key is left out one time in five, so that states often lack a key of the one before and
    // have to be stored whole. The value is drawn before the call, so the generator moves on even
    // for a key that is left out.
    auto maybe = [&](const char *key, const QJsonValue &value) {
        if (rng.bounded(5) != 0)
            state.insert(key, value);
    };
    // Small ranges, here 0 to 2, make neighbouring states often agree in a key, which then stays
    // out of the delta.
    maybe("median", int(rng.bounded(3)));
    maybe("layer_height", 0.04 * rng.bounded(3));
    maybe("flatten", rng.bounded(2) == 1);
    maybe("image", QStringLiteral("img%1.png").arg(rng.bounded(2)));
    QJsonArray sliders;
    for (int i = 0, n = rng.bounded(3); i < n; ++i)
        sliders.append(int(rng.bounded(4)));
    maybe("slider_values", sliders);
    QJsonArray fixes;
    for (int i = 0, n = rng.bounded(2); i < n; ++i)
        fixes.append(QJsonObject{{"id", i + 1}, {"delta", int(rng.bounded(3))}});
    maybe("spot_fixes", fixes);
    maybe("plugin_state", QJsonObject{{"gain", int(rng.bounded(2))}});
    return state;
}

// added keeps the state of every live node just as it was passed in and serves as the reference.
// After each step all nodes must rebuild to it, whatever the removals have merged or moved. The
// seeds are fixed, and a failure names seed and step, so it can be run again.
void TestProjectTree::randomSequencesRebuildAddedStates()
{
    for (quint32 seed = 1; seed <= 40; ++seed) {
        QRandomGenerator rng(seed);
        ProjectTree tree;
        std::map<QUuid, QJsonObject> added;
        const QJsonObject first = randomState(rng);
        added[tree.addNode(first, {}, false, {}, true, {})] = first;
        for (int step = 0; step < 150; ++step) {
            // This list is never empty, as none of the three remove calls takes away the root, so
            // the draw below has a valid range.
            const QList<QUuid> ids = tree.nodeIds();
            const QUuid pick = ids.at(rng.bounded(int(ids.size())));
            // Of the ten values, five add a node, two change the current one, one removes a leaf
            // and one a single node. The last removes a branch, but only one time in four, since
            // that can clear much of the tree.
            const int op = rng.bounded(10);
            if (op < 5) {
                const QJsonObject state = randomState(rng);
                // One add in eight asks for a checkpoint. A null id means the state equalled the
                // current one, so there is nothing to record.
                const QUuid id = tree.addNode(state, {}, false, {}, rng.bounded(8) == 0, {});
                if (!id.isNull())
                    added[id] = state;
            } else if (op < 7) {
                tree.SetCurrentProject(pick);
            } else if (op == 7) {
                // The results of the remove calls are ignored: a refusal is a valid outcome, and
                // the checks below hold either way.
                tree.removeLeaf(pick);
            } else if (op == 8) {
                tree.removeNode(pick);
            } else if (rng.bounded(4) == 0) {
                tree.removeBranch(pick);
            }
            QVERIFY(tree.contains(tree.currentId()));
            for (auto it = added.begin(); it != added.end();) {
                if (!tree.contains(it->first)) {
                    // erase returns the next entry, so the loop goes on from there without its own
                    // increment.
                    it = added.erase(it);
                    continue;
                }
                if (tree.fullState(it->first).object() != it->second)
                    QFAIL(qPrintable(QStringLiteral("seed %1 step %2: node rebuilds to a different state").arg(seed).arg(step)));
                ++it;
            }
            // The entries left in added are all in the tree, so equal counts mean that both hold
            // the same ids and no stray node was left behind.
            QCOMPARE(qsizetype(added.size()), tree.nodeIds().size());
            // operator[] would insert an empty state for an id it does not know; the checks above
            // make sure that the current id is in the map.
            QCOMPARE(tree.currentState().object(), added[tree.currentId()]);
            // True at steps 9, 19 and so on up to 149, which makes 15 bulk checks for each seed.
            if (step % 10 == 9) {
                // The bulk form, over the ids in a shuffled order, agrees.
                QList<QUuid> ids2 = tree.nodeIds();
                std::shuffle(ids2.begin(), ids2.end(), rng);
                const QHash<QUuid, QJsonObject> states = tree.fullStates(ids2);
                QCOMPARE(states.size(), ids2.size());
                for (const auto &[id, state] : added)
                    if (states.value(id) != state)
                        QFAIL(qPrintable(QStringLiteral("seed %1 step %2: bulk state differs").arg(seed).arg(step)));
            }
        }
    }
}

// No widget is used here, so the variant that creates only a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestProjectTree)
#include "tst_projecttree.moc"
