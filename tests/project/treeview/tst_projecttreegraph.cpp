/*
 * Exercises the graph view that draws a tree of snapshots as cards joined by edges. The usual path
 * is to build a tree in a ProjectTreeManager, bind it with setManager(), call rebuild() and read
 * back cards, edges, tool tips and signals. The view does not follow the manager by itself: after
 * a change to the tree the tests call rebuild() again. When pictures have to be decoded, rebuild()
 * returns before the cards exist, and the rebuilt signal tells when they are there. Expected
 * positions rest on cards of 200 by 140, in columns 224 apart and rows 180 apart.
 */
#include "../../support/WhenModal.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeEdgeItem.h"
#include "project/treeview/ProjectTreeGraphView.h"
#include "project/treeview/ProjectTreeNodeItem.h"
#include "startup/AppResources.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QGraphicsScene>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class TestProjectTreeGraph : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void withoutTreeTheSceneIsEmpty();
    void oneNodeIsOneCentredCard();
    void leavesSideBySideUnderTheirRoot();
    void deeperTreeCentresParentsAndNeverOverlaps();
    void undoAndRedoEdgeKinds();
    void redoPathFollowsTheNewestChild();
    void edgePens_data();
    void edgePens();
    void cardFields();
    void cardsSurviveRebuilds();
    void onlyTheFirstRootIsLaidOut();
    void tooltipListsChanges();
    void tooltipNeverCarriesImages();
    void tooltipOfCheckpointListsOnlyChanges();
    void thumbnailsCachedAndUndecodableShowNoPreview();
    void nothingRunsInsideTheRebuild();
    void viewGoesWhileDecoding();
    void searchCycles();
    void zoomLimits();
    void panWithMiddleButton();
    void scrollToNodeCentresTheCard();
    void cardClicksAndMenu();
    void setManagerClearsOnlyOnChange();

private:
    QByteArray png(const QColor &colour, QSize size = QSize(192, 108));
};

// Qt Test runs the slot of this name once before the first test, so the name must stay as it is.
void TestProjectTreeGraph::initTestCase()
{
    tintaraInitResources();
}

// One plain colour makes a single pixel enough to recognise a picture. RGB32 has no transparency
// and PNG is lossless, so the colour comes back exactly.
QByteArray TestProjectTreeGraph::png(const QColor &colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QImage::save() needs a device that is open for writing; the buffer then appends straight
    // into bytes.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

namespace {

// With smoothing left at its default, two states differ in median alone, which gives exactly one
// change between them.
QJsonObject state(int median, int smoothing = 2)
{
    return QJsonObject{{"median", median}, {"smoothing", smoothing}};
}

// root with three children, added in order; the third is current.
struct ThreeLeaves
{
    // Tests declare this struct before their view, so the view is destroyed first and does not
    // outlive the tree it is bound to.
    ProjectTreeManager manager;
    QUuid root, a, b, c;
    ThreeLeaves()
    {
        // createSnapshot() puts the new node under the active one and makes it active. Its third
        // argument marks an automatic snapshot, the fourth holds the picture bytes and the fifth
        // marks a save.
        root = manager.createSnapshot(state(0), {}, false, {}, false);
        a = manager.createSnapshot(state(1), "A", false, {}, false);
        // Without this step B would become a child of A and the tree would be a chain.
        manager.navigateTo(root);
        b = manager.createSnapshot(state(2), "B", false, {}, false);
        manager.navigateTo(root);
        c = manager.createSnapshot(state(3), "C", false, {}, false);
    }
};

// Finds an edge by where it ends: the middle of the child's top side, 100 being half a card's
// width. The child must have a card, because value() gives null for an unknown id. Returns the
// kind (0 plain, 1 undo path, 2 redo path), or -1 when no edge ends there.
int edgeKindTo(const ProjectTreeGraphView &view, const QUuid &child)
{
    const QPointF top = view.cards().value(child)->pos() + QPointF(100, 0);
    for (const ProjectTreeEdgeItem *edge : view.edges())
        if (edge->end() == top)
            return edge->kind();
    return -1;
}

// Sends one wheel step to the middle of the viewport, which is the widget that receives wheel
// events in a scroll area. sendEvent() delivers at once, so the caller can read the result on the
// next line.
void wheel(QWidget *viewport, QPoint angle, Qt::KeyboardModifiers modifiers)
{
    const QPointF at(viewport->width() / 2, viewport->height() / 2);
    // The pixel delta is left empty, so only the angle delta can drive the view.
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

void TestProjectTreeGraph::withoutTreeTheSceneIsEmpty()
{
    ProjectTreeGraphView view;
    QSignalSpy status(&view, &ProjectTreeGraphView::statusMessage);
    // The first rebuild runs with no manager at all, the second with a manager that has no nodes;
    // both must leave the scene empty.
    view.rebuild();
    QVERIFY(view.scene()->items().isEmpty());
    ProjectTreeManager manager;
    view.setManager(&manager);
    view.rebuild();
    QVERIFY(view.scene()->items().isEmpty());
    QVERIFY(view.findRootNode().isNull());
    QVERIFY(!view.findNextMatch("x"));
    // An id the manager does not know has no label and no changes, and gets the same text as an
    // empty root.
    QCOMPARE(view.buildTooltip(QUuid::createUuid()), QString("Root snapshot"));
    QCOMPARE(status.count(), 0);
}

void TestProjectTreeGraph::oneNodeIsOneCentredCard()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, {}, false);
    ProjectTreeGraphView view;
    view.resize(800, 600);
    view.setManager(&manager);
    // The view is shown before the rebuild because centring depends on the real size of the
    // viewport.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.rebuild();
    QCOMPARE(view.cards().size(), 1);
    QVERIFY(view.edges().isEmpty());
    const ProjectTreeNodeItem *card = view.cards().value(root);
    QVERIFY(card);
    QCOMPARE(card->pos(), QPointF(0, 0));
    QVERIFY(card->isCurrentNode());
    // The graphics effect belongs to the current card only; undoAndRedoEdgeKinds() covers its
    // removal.
    QVERIFY(card->graphicsEffect());
    QCOMPARE(card->label(), QString("Snapshot"));
    // A card at the origin has its middle at (100, 70), half of 200 by 140. The tolerance of 2
    // allows for rounding to whole pixels.
    const QPointF centre = view.mapToScene(view.viewport()->rect().center());
    QVERIFY2(QLineF(centre, QPointF(100, 70)).length() < 2, qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
    // The card's bounding rectangle reaches 2 beyond each side, hence 204 by 144. The scene adds
    // 20 all round, which gives (-22, -22) with a size of 244 by 184.
    QCOMPARE(view.scene()->sceneRect(), QRectF(-2, -2, 204, 144).adjusted(-20, -20, 20, 20));
}

void TestProjectTreeGraph::leavesSideBySideUnderTheirRoot()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.setManager(&tree.manager);
    view.rebuild();
    // Each leaf takes a slot of 224, a card of 200 and a gap of 24, so the three start at 0, 224
    // and 448. One level down is 180, the card's 140 and a gap of 40.
    QCOMPARE(view.cards().value(tree.a)->pos(), QPointF(0, 180));
    QCOMPARE(view.cards().value(tree.b)->pos(), QPointF(224, 180));
    QCOMPARE(view.cards().value(tree.c)->pos(), QPointF(448, 180));
    // The root stands midway between its first and last child: (0 + 448) / 2 = 224.
    QCOMPARE(view.cards().value(tree.root)->pos(), QPointF(224, 0));
    QCOMPARE(view.findRootNode(), tree.root);
    // The returned width counts whole slots, 3 * 224 = 672, so the gap after the last leaf is
    // included.
    QCOMPARE(view.layoutSubtree(tree.root, 0, 0.0f), 672.0f);
    QCOMPARE(view.edges().size(), 3);
    for (const ProjectTreeEdgeItem *edge : view.edges()) {
        // Edges leave from the middle of the parent's bottom side: 224 + 100 across and 140 down.
        QCOMPARE(edge->start(), QPointF(324, 140));
        // Cards keep the default z value of 0, so -1 draws the edges behind them.
        QCOMPARE(edge->zValue(), -1.0);
        // A lies to the left of the root, so its edge runs backwards and the plain rectangle would
        // have a negative width; normalized() turns it round before the margin of 4 is added.
        QCOMPARE(edge->boundingRect(), QRectF(edge->start(), edge->end()).normalized().adjusted(-4, -4, 4, 4));
    }
}

void TestProjectTreeGraph::deeperTreeCentresParentsAndNeverOverlaps()
{
    // root -> x -> (x1, x2, x3); root -> y (leaf); root -> z -> z1
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, {}, false);
    const QUuid x = manager.createSnapshot(state(1), {}, false, {}, false);
    const QUuid x1 = manager.createSnapshot(state(2), {}, false, {}, false);
    // Creating x1 made it the active node, so each sibling needs a step back to the parent first.
    manager.navigateTo(x);
    const QUuid x2 = manager.createSnapshot(state(3), {}, false, {}, false);
    manager.navigateTo(x);
    const QUuid x3 = manager.createSnapshot(state(4), {}, false, {}, false);
    manager.navigateTo(root);
    const QUuid y = manager.createSnapshot(state(5), {}, false, {}, false);
    manager.navigateTo(root);
    const QUuid z = manager.createSnapshot(state(6), {}, false, {}, false);
    const QUuid z1 = manager.createSnapshot(state(7), {}, false, {}, false);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    const auto pos = [&](const QUuid &id) { return view.cards().value(id)->pos(); };
    // Slots are handed out to leaves from left to right, depth first: x1, x2 and x3 take 0, 224
    // and 448, then y takes 672 and z1 takes 896.
    QCOMPARE(pos(x1), QPointF(0, 360));
    QCOMPARE(pos(x2), QPointF(224, 360));
    QCOMPARE(pos(x3), QPointF(448, 360));
    QCOMPARE(pos(x), QPointF(224, 180));
    // A leaf takes a slot of its own at whatever depth it sits, so nothing from x's branch can
    // reach under y.
    QCOMPARE(pos(y), QPointF(672, 180));
    QCOMPARE(pos(z1), QPointF(896, 360));
    QCOMPARE(pos(z), QPointF(896, 180));
    // Only the outer children count: (224 + 896) / 2 = 560. The mean of all three, with y at 672,
    // would be about 597.
    QCOMPARE(pos(root), QPointF((224 + 896) / 2.0, 0));
    // No two cards overlap.
    const QList<ProjectTreeNodeItem *> cards = view.cards().values();
    // Each pair is compared once, since j starts after i. The rectangles are the bare cards,
    // without the margin of 2 that boundingRect() adds.
    for (int i = 0; i < cards.size(); ++i)
        for (int j = i + 1; j < cards.size(); ++j)
            QVERIFY(!QRectF(cards[i]->pos(), QSizeF(200, 140)).intersects(QRectF(cards[j]->pos(), QSizeF(200, 140))));
}

// The undo path runs from the current node up to the root, the redo path from the current node
// down through the newest children. Edges off both paths are plain.
void TestProjectTreeGraph::undoAndRedoEdgeKinds()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.setManager(&tree.manager);
    view.rebuild();
    // C is current: its edge is on the undo path, the others are plain.
    QCOMPARE(edgeKindTo(view, tree.c), 1);
    QCOMPARE(edgeKindTo(view, tree.a), 0);
    QCOMPARE(edgeKindTo(view, tree.b), 0);
    QVERIFY(view.cards().value(tree.c)->isCurrentNode());
    QVERIFY(!view.cards().value(tree.root)->isCurrentNode());

    // Back at the root, C (the newest child) is on the redo path.
    tree.manager.navigateTo(tree.root);
    // Edge kinds are worked out during a rebuild, so a step in the manager shows up only after
    // this call.
    view.rebuild();
    QCOMPARE(edgeKindTo(view, tree.c), 2);
    QCOMPARE(edgeKindTo(view, tree.a), 0);
    QVERIFY(view.cards().value(tree.root)->isCurrentNode());
    // Cards are reused between rebuilds, so the effect has to be taken off the card that was
    // current before.
    QVERIFY(!view.cards().value(tree.c)->graphicsEffect());

    // A child added under C without becoming current is on the redo path;
    // once current, its edge is on the undo path.
    tree.manager.navigateTo(tree.c);
    const QUuid d = tree.manager.createSnapshot(state(9), "D", false, {}, false);
    // createSnapshot() made D current, so this step back is what leaves D below the current node.
    tree.manager.navigateTo(tree.c);
    view.rebuild();
    QCOMPARE(edgeKindTo(view, d), 2);
    QCOMPARE(edgeKindTo(view, tree.c), 1);
    tree.manager.navigateTo(d);
    view.rebuild();
    QCOMPARE(edgeKindTo(view, d), 1);
    // C now lies between the root and the current node, so its edge stays on the undo path.
    QCOMPARE(edgeKindTo(view, tree.c), 1);
    // Five nodes under one root have four edges.
    QCOMPARE(view.edges().size(), 4);
}

// The redo path goes by the order of creation, not by the last visit. B was created after A, so
// from the root it leads to B although A's branch was visited last.
void TestProjectTreeGraph::redoPathFollowsTheNewestChild()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, {}, false);
    const QUuid a = manager.createSnapshot(state(1), {}, false, {}, false);
    const QUuid a1 = manager.createSnapshot(state(2), {}, false, {}, false);
    manager.navigateTo(root);
    const QUuid b = manager.createSnapshot(state(3), {}, false, {}, false);
    // Visit A's branch last, then go back to the root.
    manager.navigateTo(a1);
    manager.navigateTo(root);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    QCOMPARE(edgeKindTo(view, b), 2);
    QCOMPARE(edgeKindTo(view, a), 0);
    // a1 is the newest child of A, but A itself is off the path, so nothing below it can be on it.
    QCOMPARE(edgeKindTo(view, a1), 0);
}

void TestProjectTreeGraph::edgePens_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<qreal>("width");
    QTest::addColumn<int>("style");
    QTest::newRow("plain") << 0 << QColor(150, 150, 150) << 1.5 << int(Qt::SolidLine);
    QTest::newRow("undo") << 1 << QColor(70, 130, 220) << 2.5 << int(Qt::SolidLine);
    // The dashes set the redo path apart from the undo path even where the colours are hard to
    // tell.
    QTest::newRow("redo") << 2 << QColor(60, 180, 90) << 2.5 << int(Qt::DashLine);
}

void TestProjectTreeGraph::edgePens()
{
    QFETCH(int, kind);
    QFETCH(QColor, colour);
    QFETCH(qreal, width);
    QFETCH(int, style);
    const ProjectTreeEdgeItem edge(QPointF(100, 140), QPointF(324, 180), kind);
    const QPen pen = edge.pen();
    QCOMPARE(pen.color(), colour);
    QCOMPARE(pen.widthF(), width);
    QCOMPARE(int(pen.style()), style);
    // Square caps and bevel joins are QPen's defaults, so this pins that the edge leaves both
    // unset or equal to them.
    QCOMPARE(pen.capStyle(), Qt::SquareCap);
    QCOMPARE(pen.joinStyle(), Qt::BevelJoin);

    // The curve is drawn in that colour, between the two points.
    QImage image(400, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The null option and widget mean that paint() has to work from the edge's own points and pen.
    const_cast<ProjectTreeEdgeItem &>(edge).paint(&painter, nullptr, nullptr);
    painter.end();
    int inColour = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are added up; a sum below 30 accepts slightly blended
            // pixels and rejects the white ground.
            if (qAbs(c.red() - colour.red()) + qAbs(c.green() - colour.green()) + qAbs(c.blue() - colour.blue()) < 30) {
                ++inColour;
                // The box is the two end points widened by the edge's margin of 4: 100 - 4 = 96 to
                // 324 + 4 = 328, and 140 - 4 = 136 to 180 + 4 = 184. Paint outside an item's
                // bounding rectangle is not repainted reliably by the scene.
                QVERIFY(x >= 96 && x <= 328 && y >= 136 && y <= 184);
            }
        }
    // The points are 224 apart across, so more than 40 pixels must match even for the dashed pen,
    // where the gaps stay white.
    QVERIFY2(inColour > 40, qPrintable(QString::number(inColour)));
    QCOMPARE(image.pixelColor(10, 10), QColor(Qt::white));
}

void TestProjectTreeGraph::cardFields()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, {}, false);
    // Both marks are set here, automatic and saved, to show which one the badge takes.
    const QUuid both = manager.createSnapshot(state(1), "Both", true, {}, true);
    const QUuid save = manager.createSnapshot(state(2), "Saved", false, {}, true);
    const QUuid plain = manager.createSnapshot(state(3), "", false, {}, false);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    QCOMPARE(view.cards().value(root)->badge(), 0);
    QCOMPARE(view.cards().value(both)->badge(), 1); // auto wins over save
    QCOMPARE(view.cards().value(save)->badge(), 2);
    QCOMPARE(view.cards().value(plain)->badge(), 0);
    // An empty label reads "Snapshot" just like a null one.
    QCOMPARE(view.cards().value(plain)->label(), QString("Snapshot"));
    const QDateTime time = manager.nodeInfo(save).timestamp;
    // The time comes from the manager and not from the clock, so a minute that passes during the
    // test does no harm.
    QCOMPARE(view.cards().value(save)->subtitle(), time.toString("HH:mm MM/dd"));
    // An invalid time formats as an empty string, and the comparison above would then pass with
    // both sides empty. The pattern rules that out.
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d \\d\\d/\\d\\d$").match(view.cards().value(save)->subtitle()).hasMatch());
    const ProjectTreeNodeItem *card = view.cards().value(save);
    // Selecting by click works only with this flag, which cardClicksAndMenu() relies on.
    QVERIFY(card->flags() & QGraphicsItem::ItemIsSelectable);
    QVERIFY(card->acceptHoverEvents());
    QCOMPARE(card->boundingRect(), QRectF(-2, -2, 204, 144));
    // Only the current card is marked.
    int marked = 0;
    for (const ProjectTreeNodeItem *c : view.cards())
        marked += c->isCurrentNode() ? 1 : 0;
    QCOMPARE(marked, 1);
    // The last snapshot made is the active one, so its card carries the mark.
    QVERIFY(view.cards().value(plain)->isCurrentNode());
}

void TestProjectTreeGraph::cardsSurviveRebuilds()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.setManager(&tree.manager);
    view.rebuild();
    // The raw pointer is kept on purpose: comparing it after the rebuild shows whether the card
    // was reused or made anew.
    ProjectTreeNodeItem *cardA = view.cards().value(tree.a);
    const QString tip = cardA->toolTip();
    QVERIFY(tip.contains("<b>A</b>"));
    tree.manager.renameNode(tree.a, "Renamed");
    QVERIFY(tree.manager.deleteNode(tree.b));
    view.rebuild();
    QCOMPARE(view.cards().value(tree.a), cardA);     // the same card
    QCOMPARE(cardA->label(), QString("Renamed"));    // with the new label
    QCOMPARE(cardA->toolTip(), tip);                 // and its old tool tip
    QVERIFY(!view.cards().contains(tree.b));
    QCOMPARE(view.cards().size(), 3);
    QCOMPARE(view.edges().size(), 2);
    // Only cards and edges are in the scene (the deleted card is gone).
    QCOMPARE(view.scene()->items().size(), 5);
    // With B gone its slot closes, so C moves from 448 to 224. A reused card must take its new
    // position.
    QCOMPARE(view.cards().value(tree.c)->pos(), QPointF(224, 180));
}

void TestProjectTreeGraph::onlyTheFirstRootIsLaidOut()
{
    // A sidecar with two roots and a node whose parent is missing.
    const QUuid r1("{00000000-0000-0000-0000-000000000001}");
    // The ids rise in the same order as the nodes stand in the file, so r1 is first by either
    // order.
    const QUuid r2("{00000000-0000-0000-0000-000000000002}");
    const QUuid child("{00000000-0000-0000-0000-000000000003}");
    const QUuid orphan("{00000000-0000-0000-0000-000000000004}");
    const QUuid r2child("{00000000-0000-0000-0000-000000000005}");
    // No node in the file has this id, which is what makes the orphan's parent missing.
    const QUuid ghost("{00000000-0000-0000-0000-0000000000ff}");
    // A null parent is written as an empty string, the form that marks a root in the file.
    const auto node = [](const QUuid &id, const QUuid &parent, int median) {
        return QJsonObject{{"id", id.toString(QUuid::WithoutBraces)},
                           {"parent", parent.isNull() ? QString() : parent.toString(QUuid::WithoutBraces)},
                           {"values", QJsonObject{{"median", median}}},
                           {"label", QString("n%1").arg(median)},
                           {"timestamp", "2026-05-04T10:11:12"},
                           {"auto", false}};
    };
    // The active node is the child of r1, so the edge leading to it is expected on the undo path
    // further down.
    const QJsonObject top{{"version", "1.0.0"},
                          {"type", "Project Tree"},
                          {"active_node", child.toString(QUuid::WithoutBraces)},
                          {"nodes", QJsonArray{node(r1, {}, 1), node(r2, {}, 2), node(child, r1, 3),
                                               node(orphan, ghost, 4), node(r2child, r2, 5)}}};
    QTemporaryDir dir;
    QFile file(dir.filePath("two-roots.tntt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(top).toJson());
    // Closing writes out what QFile still holds in its buffer; the manager opens the file
    // separately and must find it complete.
    file.close();
    ProjectTreeManager manager;
    QVERIFY2(manager.loadFromFile(file.fileName()), qPrintable(manager.loadError()));
    // Loading keeps all five nodes, the orphan and the second root included.
    QCOMPARE(manager.nodeIds().size(), 5);

    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    QCOMPARE(view.findRootNode(), r1);
    QCOMPARE(view.cards().size(), 5);
    QCOMPARE(view.cards().value(r1)->pos(), QPointF(0, 0));
    QCOMPARE(view.cards().value(child)->pos(), QPointF(0, 180));
    // The others are not laid out: new cards stay at the origin.
    QCOMPARE(view.cards().value(r2)->pos(), QPointF(0, 0));
    QCOMPARE(view.cards().value(r2child)->pos(), QPointF(0, 0));
    QCOMPARE(view.cards().value(orphan)->pos(), QPointF(0, 0));
    // Edges join only cards: r1-child and r2-r2child; the orphan has none.
    QCOMPARE(view.edges().size(), 2);
    // The lookup by end point stays unambiguous here: this edge ends at (100, 180), while the one
    // to r2child ends at (100, 0) because that card sits at the origin.
    QCOMPARE(edgeKindTo(view, child), 1);
    QCOMPARE(view.cards().value(orphan)->toolTip(), view.buildTooltip(orphan));
    // There is no parent to compare with, so the orphan's own value is listed.
    QVERIFY(view.buildTooltip(orphan).contains("<b>Median:</b> 4"));
}

// The second state has 15 changes, the median and 14 new keys, while the tool tip lists at most
// 12. Smoothing is equal on both sides and does not count.
void TestProjectTreeGraph::tooltipListsChanges()
{
    ProjectTreeManager manager;
    QJsonObject first = state(1);
    const QUuid root = manager.createSnapshot(first, {}, false, {}, false);
    QJsonObject second = first;
    // The number is padded to two digits, so that z_02 sorts before z_10 and key order equals
    // number order.
    for (int k = 0; k < 14; ++k)
        second.insert(QString("z_%1").arg(k, 2, 10, QChar('0')), k);
    second.insert("median", 4);
    const QUuid node = manager.createSnapshot(second, "Tone <& more>", false, {}, false);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    const QString tip = view.buildTooltip(node);
    QCOMPARE(view.cards().value(node)->toolTip(), tip);
    const QStringList lines = tip.split("<br>");
    // label, time, rule, 12 keys, the more-line
    QCOMPARE(lines.size(), 16);
    // The tool tip is rich text, so the label has to be escaped or its "<&" would be read as
    // markup.
    QCOMPARE(lines[0], QString("<b>Tone &lt;&amp; more&gt;</b>"));
    QCOMPARE(lines[1], manager.nodeInfo(node).timestamp.toString("yyyy-MM-dd HH:mm:ss"));
    QCOMPARE(lines[2], QString("<hr>"));
    QCOMPARE(lines[3], QString("<b>Median:</b> 1 \u2192 4"));  // keys in key order
    QCOMPARE(lines[4], QString("<b>Z 00:</b> 0"));            // the parent lacked it: no arrow
    // Index 3 is the median and z_00 stands at 4, so z_10 stands at 14 as the twelfth and last key
    // listed. That leaves z_11 to z_13, the three of the next line.
    QCOMPARE(lines[14], QString("<b>Z 10:</b> 10"));
    QCOMPARE(lines[15], QString("... and 3 more"));
    // A root's tool tip lists its state; an empty root is the root snapshot.
    QVERIFY(view.buildTooltip(root).contains("<b>Median:</b> 1"));
    QVERIFY(!view.buildTooltip(root).contains("\u2192"));
    ProjectTreeManager empty;
    empty.createSnapshot(QJsonObject(), {}, false, {}, false);
    // buildTooltip() asks the bound manager directly, so no rebuild is needed after the switch.
    view.setManager(&empty);
    QCOMPARE(view.buildTooltip(empty.activeNodeId()), QString("Root snapshot"));
    // Without a manager the text is empty, not "Root snapshot". Unbinding also comes before the
    // manager declared last goes out of scope.
    view.setManager(nullptr);
    QCOMPARE(view.buildTooltip(node), QString());
}

void TestProjectTreeGraph::tooltipNeverCarriesImages()
{
    ProjectTreeManager manager;
    manager.createSnapshot(state(1), {}, false, {}, false);
    const QUuid node = manager.createSnapshot(state(2), "Edit", false, {}, false);
    // As read from a sidecar written by an older build that kept the images.
    manager.setNodeValue(node, "image_binary", QString(4000, QChar('Q')));
    manager.setNodeValue(node, "svg_binary", QString("PHN2Zz48L3N2Zz4="));
    // Shows that the manager really holds the key; otherwise the checks below would pass without
    // proving anything.
    QVERIFY(manager.nodeValues(node).contains("image_binary"));
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    const QString tip = view.cards().value(node)->toolTip();
    QVERIFY(!tip.contains("QQQQ"));
    QVERIFY(!tip.contains("PHN2"));
    QVERIFY(!tip.contains("Image binary"));
    QVERIFY(tip.contains("<b>Median:</b> 1 \u2192 2"));
    // The keys are already left out of nodeChanges(), so other users of the change list do not get
    // them either.
    QVERIFY(!view.nodeChanges(node).values.contains("image_binary"));
}

void TestProjectTreeGraph::tooltipOfCheckpointListsOnlyChanges()
{
    ProjectTreeManager manager;
    // With an interval of 1 the third snapshot becomes a checkpoint, as asserted below.
    manager.checkpointInterval = 1;
    QJsonObject s = state(1);
    for (int k = 0; k < 20; ++k)
        s.insert(QString("k%1").arg(k), k);
    manager.createSnapshot(s, {}, false, {}, false);
    s.insert("median", 2);
    manager.createSnapshot(s, {}, false, {}, false);
    s.insert("median", 5);
    const QUuid node = manager.createSnapshot(s, "cp", false, {}, false);
    QVERIFY(manager.nodeInfo(node).isCheckpoint);
    // A checkpoint holds the whole state: median, smoothing and k0 to k19 make 22 keys. Listing
    // the stored values would therefore show far more than the one real change.
    QCOMPARE(manager.nodeValues(node).size(), 22);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    const QString tip = view.cards().value(node)->toolTip();
    // Nothing may follow the median line, and the arrow shows that the old value came from the
    // parent.
    QVERIFY(tip.endsWith("<hr><br><b>Median:</b> 2 \u2192 5"));
    // Both halves are cut down to the changed key, so values and previous can be laid side by
    // side.
    QCOMPARE(view.nodeChanges(node).values, (QJsonObject{{"median", 5}}));
    QCOMPARE(view.nodeChanges(node).previous, (QJsonObject{{"median", 2}}));
}

// Six nodes cover three cases: a picture that decodes, four with bytes that do not, and one
// without bytes.
void TestProjectTreeGraph::thumbnailsCachedAndUndecodableShowNoPreview()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, png(QColor(200, 30, 30)), false);
    QList<QUuid> broken;
    for (int i = 1; i <= 4; ++i)
        broken.append(manager.createSnapshot(state(i), {}, false, "not a png", false));
    const QUuid bare = manager.createSnapshot(state(9), {}, false, {}, false);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    // The spies are attached before the rebuild, as signals sent earlier would not be recorded.
    QSignalSpy status(&view, &ProjectTreeGraphView::statusMessage);
    QSignalSpy rebuilt(&view, &ProjectTreeGraphView::rebuilt);
    view.rebuild();
    // The pictures are decoded off the GUI thread; the cards come after them.
    QTRY_COMPARE(rebuilt.count(), 1);
    QVERIFY(!view.isRebuilding());
    QCOMPARE(view.rebuildPasses(), 1);
    // 6 ids without a cache entry, counted in id order, empty bytes included.
    QCOMPARE(status.count(), 6);
    // The spy counts from 0 while the messages count from 1, hence n + 1.
    for (int n = 0; n < 6; ++n)
        QCOMPARE(status.at(n).at(0).toString(), QString("Caching thumbnails %1/6...").arg(n + 1));
    QCOMPARE(status.last().at(0).toString(), QString("Caching thumbnails 6/6..."));
    QCOMPARE(status.last().at(1).toInt(), 2000);
    QVERIFY(!view.thumbnails().value(root).isNull());
    // A failed decode is cached as a null picture: the id is present but its value is null. The
    // entry keeps the same bytes from being decoded again at the next rebuild.
    for (const QUuid &id : broken) {
        QVERIFY(view.thumbnails().contains(id));
        QVERIFY(view.thumbnails().value(id).isNull());
        QVERIFY(view.cards().value(id)->thumbnail().isNull());
    }
    // Without bytes no entry is stored, so this id is counted again next time.
    QVERIFY(!view.thumbnails().contains(bare));
    // Only the node without bytes is counted again; no batch over 3, no
    // message, and nothing to wait for.
    status.clear();
    view.rebuild();
    QVERIFY(!view.isRebuilding());
    // With no picture to decode, rebuild() finishes before it returns, so the second signal is
    // already there without waiting.
    QCOMPARE(rebuilt.count(), 2);
    QCOMPARE(status.count(), 0);

    // Paint a card of each kind: the picture fills the area's middle, the
    // broken one shows text there on the card's base colour.
    const auto render = [](ProjectTreeNodeItem *card) {
        QImage image(200, 140, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        card->paint(&painter, nullptr, nullptr);
        return image;
    };
    const QImage good = render(view.cards().value(root));
    // (100, 55) is the middle of the picture area, where the picture's own colour must come
    // through unchanged.
    QCOMPARE(good.pixelColor(100, 55), QColor(200, 30, 30));
    const QImage bad = render(view.cards().value(broken.first()));
    const QColor base = QApplication::palette().color(QPalette::Base);
    // Counts the pixels that differ from the base colour in an 80 by 20 box centred on (100, 55),
    // where the text is expected.
    int textPixels = 0;
    for (int y = 45; y < 65; ++y)
        for (int x = 60; x < 140; ++x)
            textPixels += bad.pixelColor(x, y) != base ? 1 : 0;
    QVERIFY2(textPixels > 30, qPrintable(QString::number(textPixels)));
    // The "No preview" text is the placeholder colour, centred.
    // The placeholder colour may be translucent: compare with it laid over the base.
    const QColor over = QApplication::palette().color(QPalette::PlaceholderText);
    // Blends by hand as the painter does: colour times alpha plus base times the rest. Black at
    // alpha 0.5 over white would give a mid grey.
    const qreal alpha = over.alphaF();
    const QColor placeholder = QColor::fromRgbF(over.redF() * alpha + base.redF() * (1 - alpha),
                                                over.greenF() * alpha + base.greenF() * (1 - alpha),
                                                over.blueF() * alpha + base.blueF() * (1 - alpha));
    // Starts above the largest possible difference, 3 * 255 = 765. The smallest difference is kept
    // because smoothed text reaches its full colour in only a few pixels.
    int nearest = 1000;
    for (int y = 45; y < 65; ++y)
        for (int x = 60; x < 140; ++x) {
            const QColor c = bad.pixelColor(x, y);
            nearest = std::min(nearest, qAbs(c.red() - placeholder.red()) + qAbs(c.green() - placeholder.green())
                                            + qAbs(c.blue() - placeholder.blue()));
        }
    QVERIFY2(nearest < 60, qPrintable(QString::number(nearest)));
    // This point lies well away from the text, so the bare base colour must show.
    QCOMPARE(bad.pixelColor(10, 20), base);

    view.clearThumbnailCache();
    QVERIFY(view.thumbnails().isEmpty());
}

void TestProjectTreeGraph::nothingRunsInsideTheRebuild()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, png(Qt::red), false);
    QUuid last;
    for (int i = 1; i <= 8; ++i) {
        manager.navigateTo(root);
        // Eight leaves with pictures and the root make nine to decode, so the first rebuild cannot
        // finish at once.
        last = manager.createSnapshot(state(i), QString("leaf %1").arg(i), false, png(QColor(i * 20, 0, 0)), false);
    }
    ProjectTreeGraphView view;
    view.setManager(&manager);
    QSignalSpy rebuilt(&view, &ProjectTreeGraphView::rebuilt);
    // A timer due while the thumbnails are decoded: an autosave removes a
    // node, adds one and asks for a refresh. It runs after rebuild() has
    // returned, never inside it, and the pass that follows the pictures
    // shows the tree as it is then.
    QUuid added;
    bool fired = false;
    // A zero timer fires on the next turn of the event loop. If rebuild() ran a loop of its own
    // while waiting, the timer would go off inside it and the check on fired below would catch
    // that.
    QTimer::singleShot(0, &view, [&] {
        fired = true;
        // The last leaf is removed while its picture is still in the batch, so its result arrives
        // for a node that no longer exists.
        manager.deleteNode(last);
        manager.navigateTo(root);
        added = manager.createSnapshot(state(99), "late", true, png(Qt::blue), false);
        // Asks for a rebuild while one is under way. The two end in one pass and one signal, as
        // the counts below show.
        view.rebuild();
    });
    view.rebuild();
    QVERIFY(!fired);
    QVERIFY(view.isRebuilding());
    QVERIFY(view.cards().isEmpty());
    // Waiting here runs the event loop, which lets both the timer and the decoded pictures
    // through.
    QTRY_COMPARE(rebuilt.count(), 1);
    QVERIFY(fired);
    QCOMPARE(view.rebuildPasses(), 1);
    const QList<QUuid> ids = manager.nodeIds();
    // This compares the order as well as the content: the keys of the cards must come out as
    // nodeIds() lists them.
    QCOMPARE(view.cards().keys(), ids);
    QVERIFY(!view.cards().contains(last));
    QCOMPARE(view.edges().size(), ids.size() - 1);
    // A tree of n nodes has n - 1 edges, so the scene holds 2n - 1 items. Here n is 9 (the root,
    // seven old leaves and the late one), which gives 17.
    QCOMPARE(view.scene()->items().size(), ids.size() * 2 - 1);
    QVERIFY(!view.cards().value(added)->thumbnail().isNull());
    // The late node was not in the first batch, so its picture had to be decoded before the pass
    // could run.
    QCOMPARE(view.cards().value(added)->thumbnail().toImage().pixelColor(5, 5), QColor(Qt::blue));
    QVERIFY(view.cards().value(added)->isCurrentNode());
    QCOMPARE(edgeKindTo(view, added), 1);

    // The manager unbound while pictures are decoded leaves an empty scene.
    manager.navigateTo(root);
    // Only new pictures start a wait, as the earlier ones are cached; these four put the view back
    // into the decoding state.
    for (int i = 0; i < 4; ++i)
        manager.createSnapshot(state(200 + i), {}, false, png(Qt::green), false);
    view.rebuild();
    QVERIFY(view.isRebuilding());
    view.setManager(nullptr);
    // The manager is gone, yet the rebuild in progress must still end with its signal, so that a
    // caller waiting for it is not left hanging.
    view.rebuild();
    QTRY_COMPARE(rebuilt.count(), 2);
    QVERIFY(view.scene()->items().isEmpty());
    QVERIFY(view.cards().isEmpty());
}

void TestProjectTreeGraph::viewGoesWhileDecoding()
{
    // Many large pictures, and the view destroyed while they decode: the
    // decoders end first, nothing is delivered to the view afterwards.
    ProjectTreeManager manager;
    // Forty pictures of 1600 by 900 keep the decoders at work until the view's scope ends. The red
    // value stays in range, as 39 * 6 = 234.
    for (int i = 0; i < 40; ++i)
        manager.createSnapshot(state(i), {}, false, png(QColor(i * 6, 90, 30), QSize(1600, 900)), false);
    // Declared outside the inner scope because the lambda writes to it by reference and could be
    // called after the view is gone.
    int passes = 0;
    {
        ProjectTreeGraphView view;
        view.setManager(&manager);
        connect(&view, &ProjectTreeGraphView::rebuilt, this, [&passes] { ++passes; });
        view.rebuild();
        QVERIFY(view.isRebuilding());
    }
    // Delivers whatever is still queued, so that a late result would show up now and not after the
    // test has ended.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(passes, 0);
}

void TestProjectTreeGraph::searchCycles()
{
    // Fixed ids in rising order make the order of the search known in advance; with random ids the
    // expected hits could not be written down.
    const QList<QUuid> ids{QUuid("{00000000-0000-0000-0000-000000000001}"),
                           QUuid("{00000000-0000-0000-0000-000000000002}"),
                           QUuid("{00000000-0000-0000-0000-000000000003}"),
                           QUuid("{00000000-0000-0000-0000-000000000004}"),
                           QUuid("{00000000-0000-0000-0000-000000000005}")};
    const QStringList labels{"", "My Snapshot", "other", "SNAPPY", ""};
    ProjectTreeManager manager;
    for (int i = 0; i < ids.size(); ++i)
        manager.createSnapshot(state(i), labels[i], false, {}, false, ids[i]);
    ProjectTreeGraphView view;
    view.setManager(&manager);
    view.rebuild();
    QSignalSpy selected(&view, &ProjectTreeGraphView::nodeSelected);
    // The match ignores case and may start anywhere in the label: "snap" is found inside "My
    // Snapshot" and at the start of "SNAPPY".
    QVERIFY(view.findNextMatch("snap"));
    QCOMPARE(view.searchPosition(), ids[1]);
    QVERIFY(view.findNextMatch("snap"));
    QCOMPARE(view.searchPosition(), ids[3]);
    QVERIFY(view.findNextMatch("snap")); // wraps around
    QCOMPARE(view.searchPosition(), ids[1]);
    // Each hit sends nodeSelected, the repeated one after the wrap included.
    QCOMPARE(selected.count(), 3);
    QCOMPARE(selected.at(1).at(0).value<QUuid>(), ids[3]);
    // The hit is not selected in the scene.
    QVERIFY(view.scene()->selectedItems().isEmpty());
    // Empty text resets: the next search starts again at the first node.
    QVERIFY(!view.findNextMatch(QString()));
    QVERIFY(view.searchPosition().isNull());
    // The last hit was ids[1], so without the reset this search would go on to ids[3].
    QVERIFY(view.findNextMatch("SNAP"));
    QCOMPARE(view.searchPosition(), ids[1]);
    // Unlabelled nodes show "Snapshot" but are never found by it.
    QVERIFY(view.findNextMatch("Snapshot"));
    QCOMPARE(view.searchPosition(), ids[1]);
    // With a single match the search comes all the way round to the same node and still counts as
    // found.
    QVERIFY(view.findNextMatch("Snapshot"));
    QCOMPARE(view.searchPosition(), ids[1]);
    QVERIFY(!view.findNextMatch("nothing like it"));
    // A rebuild resets the cursor.
    view.rebuild();
    // The position is dropped because the remembered node may be gone from the new tree.
    QVERIFY(view.searchPosition().isNull());
}

void TestProjectTreeGraph::zoomLimits()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.resize(600, 400);
    view.setManager(&tree.manager);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.rebuild();
    QWidget *viewport = view.viewport();
    wheel(viewport, QPoint(0, 120), Qt::ControlModifier);
    // One step multiplies the scale by 1.15, the same in both directions.
    QCOMPARE(view.transform().m11(), 1.15);
    QCOMPARE(view.transform().m22(), 1.15);
    wheel(viewport, QPoint(0, 1), Qt::ControlModifier); // one step whatever the delta
    QVERIFY(qFuzzyCompare(view.transform().m11(), 1.15 * 1.15));
    // Eight steps in all would give about 3.06 and seven about 2.66. Landing on 3.0 shows that the
    // last step is cut to the limit instead of being refused.
    for (int i = 0; i < 20; ++i)
        wheel(viewport, QPoint(0, 120), Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view.transform().m11(), 3.0));
    wheel(viewport, QPoint(0, 120), Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view.transform().m11(), 3.0));
    // Going from 3.0 to 0.2 is a factor of 15, which takes about 20 steps of 1.15; 40 leave plenty
    // over.
    for (int i = 0; i < 40; ++i)
        wheel(viewport, QPoint(0, -120), Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view.transform().m11(), 0.2));
    wheel(viewport, QPoint(0, -120), Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view.transform().m11(), 0.2));
    // A horizontal wheel with Control zooms out.
    view.resetTransform();
    // Only a positive vertical delta zooms in. Here it is 0, so the step goes outwards by 1 /
    // 1.15, the number below.
    wheel(viewport, QPoint(120, 0), Qt::ControlModifier);
    QVERIFY(qFuzzyCompare(view.transform().m11(), 0.8695652173913044));
    // Without Control the wheel scrolls and does not zoom.
    view.resetTransform();
    // At double size the scene is 728 high against a view of 400, so there is something to scroll.
    view.scale(2, 2);
    QApplication::processEvents();
    QScrollBar *bar = view.verticalScrollBar();
    QVERIFY(bar->maximum() > bar->minimum() + 100);
    // From the middle the bar can move either way; at an end the wheel step might change nothing.
    bar->setValue((bar->minimum() + bar->maximum()) / 2);
    const int before = bar->value();
    wheel(viewport, QPoint(0, -120), Qt::NoModifier);
    QCOMPARE(view.transform().m11(), 2.0);
    QVERIFY(view.verticalScrollBar()->value() != before);
}

void TestProjectTreeGraph::panWithMiddleButton()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.resize(300, 200);
    view.setManager(&tree.manager);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.rebuild();
    QWidget *viewport = view.viewport();
    QVERIFY(view.verticalScrollBar()->maximum() > 60);
    view.horizontalScrollBar()->setValue(100);
    view.verticalScrollBar()->setValue(50);
    // The press point is the reference for the drag, so the distances below are measured from
    // (200, 150).
    QTest::mousePress(viewport, Qt::MiddleButton, {}, QPoint(200, 150));
    QCOMPARE(viewport->cursor().shape(), Qt::ClosedHandCursor);
    // A move event names no button of its own; the held one is passed in the set of pressed
    // buttons, which is where the view has to look for it.
    QMouseEvent move(QEvent::MouseMove, QPointF(170, 140), viewport->mapToGlobal(QPointF(170, 140)),
                     Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    // The mouse went 30 to the left and 10 up, so the bars grow to 100 + 30 and 50 + 10: the scene
    // follows the hand.
    QCOMPARE(view.horizontalScrollBar()->value(), 130);
    QCOMPARE(view.verticalScrollBar()->value(), 60);
    QTest::mouseRelease(viewport, Qt::MiddleButton, {}, QPoint(170, 140));
    QCOMPARE(viewport->cursor().shape(), Qt::ArrowCursor);
    QMouseEvent after(QEvent::MouseMove, QPointF(100, 100), viewport->mapToGlobal(QPointF(100, 100)),
                      Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // The release ended the drag, so this move without a button must leave the bars where they
    // are.
    QApplication::sendEvent(viewport, &after);
    QCOMPARE(view.horizontalScrollBar()->value(), 130);
}

void TestProjectTreeGraph::scrollToNodeCentresTheCard()
{
    ProjectTreeManager manager;
    const QUuid root = manager.createSnapshot(state(0), {}, false, {}, false);
    QList<QUuid> leaves;
    for (int i = 1; i <= 10; ++i) {
        manager.navigateTo(root);
        leaves.append(manager.createSnapshot(state(i), {}, false, {}, false));
    }
    // A chain under the second leaf makes the graph taller than the view.
    manager.navigateTo(leaves.at(1));
    // The chain reaches level 4, so the graph is 4 * 180 + 140 = 860 high in a view of 400.
    for (int i = 20; i < 23; ++i)
        manager.createSnapshot(state(i), {}, false, {}, false);
    ProjectTreeGraphView view;
    view.resize(500, 400);
    view.setManager(&manager);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.rebuild();
    QApplication::processEvents(); // the scroll bars appear with the new scene size
    // The second leaf stands at (224, 180), so its middle is (324, 250). That is more than half a
    // view from the scene's left and top edges, and the bars can really centre it.
    const QUuid target = leaves.at(1);
    const int before = view.horizontalScrollBar()->value();
    view.scrollToNode(QUuid::createUuid()); // no card: nothing
    QCOMPARE(view.horizontalScrollBar()->value(), before);
    view.scrollToNode(target);
    // The target is the middle of the card, not its corner, hence the added half sizes.
    const QPointF centre = view.cards().value(target)->pos() + QPointF(100, 70);
    // Polls until the card is in place, so the test holds even if the scroll takes some time. The
    // 3 pixels allow for rounding.
    QTRY_VERIFY_WITH_TIMEOUT(QLineF(view.mapFromScene(centre), QPointF(view.viewport()->rect().center())).length() < 3,
                             30000);
}

void TestProjectTreeGraph::cardClicksAndMenu()
{
    ThreeLeaves tree;
    ProjectTreeGraphView view;
    view.resize(900, 500);
    view.setManager(&tree.manager);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, 30000));
    view.rebuild();
    QSignalSpy selected(&view, &ProjectTreeGraphView::nodeSelected);
    QSignalSpy navigate(&view, &ProjectTreeGraphView::nodeNavigateRequested);
    QSignalSpy rename(&view, &ProjectTreeGraphView::nodeRenameRequested);
    QSignalSpy remove(&view, &ProjectTreeGraphView::nodeDeleteRequested);
    QSignalSpy removeBranch(&view, &ProjectTreeGraphView::nodeDeleteBranchRequested);
    // Worked out after the rebuild, since both the card's position and the view's mapping can
    // change with it.
    const QPoint onB = view.mapFromScene(view.cards().value(tree.b)->pos() + QPointF(100, 70));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onB);
    QCOMPARE(selected.count(), 1);
    QCOMPARE(selected.at(0).at(0).value<QUuid>(), tree.b);
    QVERIFY(view.cards().value(tree.b)->isSelected());
    // Only the navigate signal is counted from here on, because a double click also brings presses
    // that may select the card again.
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, onB);
    QCOMPARE(navigate.count(), 1);
    QCOMPARE(navigate.at(0).at(0).value<QUuid>(), tree.b);

    // The card menu: four entries, each reaching its signal.
    const QStringList expected{"Navigate", "Rename...", "", "Delete", "Delete Branch"};
    // Index 2 is the separator, which cannot be triggered, so it is left out.
    for (int pick : {0, 1, 3, 4}) {
        QStringList seen;
        // Set up before the event is sent, so the handler is already waiting when the menu opens.
        // It captures seen by reference, which is filled by the time of the comparison.
        whenPopup<QMenu>([&](QMenu *menu) {
            for (QAction *action : menu->actions())
                seen.append(action->isSeparator() ? QString() : action->text());
            menu->actions().at(pick)->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, onB, view.viewport()->mapToGlobal(onB));
        QApplication::sendEvent(view.viewport(), &event);
        QCOMPARE(seen, expected);
    }
    // One from the double click above and one from the menu.
    QCOMPARE(navigate.count(), 2);
    QCOMPARE(rename.count(), 1);
    QCOMPARE(remove.count(), 1);
    QCOMPARE(removeBranch.count(), 1);
    QCOMPARE(removeBranch.at(0).at(0).value<QUuid>(), tree.b);
    QCOMPARE(tree.manager.nodeIds().size(), 4); // the view changes no tree
}

void TestProjectTreeGraph::setManagerClearsOnlyOnChange()
{
    // The two trees have the same shape but their own ids, so cards of one cannot pass for cards
    // of the other.
    ThreeLeaves one;
    ThreeLeaves two;
    ProjectTreeGraphView view;
    view.setManager(&one.manager);
    view.rebuild();
    QCOMPARE(view.cards().size(), 4);
    // Binding the same manager again must keep the cards, without a rebuild to bring them back.
    view.setManager(&one.manager);
    QCOMPARE(view.cards().size(), 4);
    // Another manager empties the scene at once, so cards of the old tree are never shown against
    // the new one.
    view.setManager(&two.manager);
    QVERIFY(view.cards().isEmpty());
    QVERIFY(view.scene()->items().isEmpty());
    view.rebuild();
    QCOMPARE(view.cards().keys(), two.manager.nodeIds());
    // A manager that goes away leaves the view empty at its next rebuild.
    {
        // Lives only inside this block and is destroyed while the view is still bound to it.
        ProjectTreeManager gone;
        gone.createSnapshot(state(1), {}, false, {}, false);
        view.setManager(&gone);
        view.rebuild();
        QCOMPARE(view.cards().size(), 1);
    }
    // The view has to notice that its manager no longer exists, since reading through the old
    // address would be undefined behaviour.
    view.rebuild();
    QVERIFY(view.cards().isEmpty());
}

// With Qt Widgets in use this main creates a QApplication, which the views, pixmaps and palette
// need.
QTEST_MAIN(TestProjectTreeGraph)
#include "tst_projecttreegraph.moc"
