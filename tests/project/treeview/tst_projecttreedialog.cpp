#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/treeview/ProjectTreeGraphView.h"
#include "project/treeview/ProjectTreeNodeItem.h"
#include "startup/AppResources.h"

#include <QBuffer>
#include <QDir>
#include <QGraphicsScene>
#include <QImageReader>
#include <QJsonArray>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTableWidget>
#include <QtTest>

class TestProjectTreeDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowLayout();
    void tabPreference();
    void refreshWhileHiddenWaitsForTheShow();
    void showNodeScrollsToTheCurrentNode_data();
    void showNodeScrollsToTheCurrentNode();
    void searchFromTheField();
    void tabSwitchBindsAndClearsDifferences();
    void graphSignalsForwarded();
    void screenshotOfABranchedHistory();
};

namespace {

QJsonObject state(int median)
{
    return QJsonObject{{"median", median}, {"smoothing", 2}};
}

void showAndWait(QWidget &widget)
{
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
}

} // namespace

void TestProjectTreeDialog::initTestCase()
{
    tintaraInitResources();
}

void TestProjectTreeDialog::windowLayout()
{
    ProjectTreeManager user, autosave;
    ProjectTreeDialog dialog(&user, &autosave);
    QCOMPARE(dialog.windowTitle(), QString("Project Tree"));
    QCOMPARE(dialog.minimumSize(), QSize(600, 500));
    QCOMPARE(dialog.size(), QSize(900, 700));
    QVERIFY(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    QCOMPARE(dialog.tabs()->count(), 2);
    QCOMPARE(dialog.tabs()->tabText(0), QString("User Tree"));
    QCOMPARE(dialog.tabs()->tabText(1), QString("Autosave Tree"));
    QCOMPARE(dialog.searchField()->placeholderText(), QString("Search snapshots by name..."));
    QVERIFY(dialog.searchField()->isClearButtonEnabled());
    QPushButton *help = dialog.helpButton();
    QCOMPARE(help->text(), QString("?"));
    QCOMPARE(help->minimumSize(), QSize(24, 24));
    QCOMPARE(help->maximumSize(), QSize(24, 24));
    QCOMPARE(help->focusPolicy(), Qt::NoFocus);
    QCOMPARE(help->toolTip(), QString("Project Tree Guide"));
    QVERIFY(help->styleSheet().contains("border-radius: 12px;"));
    QCOMPARE(dialog.graphSplitter()->orientation(), Qt::Vertical);
    QCOMPARE(dialog.graphSplitter()->widget(0), dialog.graph());
    QCOMPARE(dialog.graphSplitter()->widget(1), dialog.diffWidget());
    // Bound to the user tree at start, without a rebuild.
    QCOMPARE(dialog.graph()->treeManager(), &user);
    QCOMPARE(dialog.graph()->rebuildPasses(), 0);
    QCOMPARE(dialog.currentManager(), &user);

    showAndWait(dialog);
    // The graph gets the extra height: 560 to 140 at the start size.
    const QList<int> sizes = dialog.graphSplitter()->sizes();
    QVERIFY2(sizes[0] > 3 * sizes[1], qPrintable(QString("%1/%2").arg(sizes[0]).arg(sizes[1])));

    QSignalSpy help2(&dialog, &ProjectTreeDialog::helpRequested);
    QTest::mouseClick(help, Qt::LeftButton);
    QCOMPARE(help2.count(), 1);
}

void TestProjectTreeDialog::tabPreference()
{
    ProjectTreeManager user, autosave;
    user.createSnapshot(state(0), {}, false, {}, false);
    for (int i = 1; i <= 3; ++i)
        autosave.createSnapshot(state(i), "Autosave", true, {}, false);
    ProjectTreeDialog dialog(&user, &autosave);
    showAndWait(dialog);

    // One user node: the autosave tree is preferred.
    dialog.refresh();
    QCOMPARE(dialog.tabs()->currentIndex(), 1);
    QCOMPARE(dialog.graph()->treeManager(), &autosave);
    QCOMPARE(dialog.graph()->cards().size(), 3);

    // A second user snapshot: the next refresh goes back to the user tree.
    user.createSnapshot(state(5), "Mine", false, {}, false);
    dialog.refresh();
    QCOMPARE(dialog.tabs()->currentIndex(), 0);
    QCOMPARE(dialog.graph()->treeManager(), &user);
    QCOMPARE(dialog.graph()->cards().size(), 2);

    // Choosing the autosave tab by hand, then a refresh: back to the user tree.
    dialog.tabs()->setCurrentIndex(1);
    QCOMPARE(dialog.graph()->cards().size(), 3);
    dialog.refresh();
    QCOMPARE(dialog.tabs()->currentIndex(), 0);

    // When the preferred tab is current, a refresh rebuilds and keeps the differences.
    dialog.diffWidget()->showChangesFromParent(QJsonObject{{"median", 5}}, QJsonObject{{"median", 0}});
    const int passes = dialog.graph()->rebuildPasses();
    user.createSnapshot(state(6), "Third", false, {}, false);
    dialog.refresh();
    QCOMPARE(dialog.graph()->rebuildPasses(), passes + 1);
    QCOMPARE(dialog.graph()->cards().size(), 3);
    QCOMPARE(dialog.diffWidget()->parentChangesTable()->rowCount(), 1);

    // Without any user tree the autosave tree is shown.
    ProjectTreeManager none;
    ProjectTreeDialog second(&none, &autosave);
    showAndWait(second);
    second.refresh();
    QCOMPARE(second.tabs()->currentIndex(), 1);
    // A tree that does not exist yet shows an empty graph.
    second.tabs()->setCurrentIndex(0);
    QVERIFY(second.graph()->scene()->items().isEmpty());
}

void TestProjectTreeDialog::refreshWhileHiddenWaitsForTheShow()
{
    ProjectTreeManager user, autosave;
    user.createSnapshot(state(0), {}, false, {}, false);
    autosave.createSnapshot(state(1), {}, true, {}, false);
    ProjectTreeDialog dialog(&user, &autosave);
    dialog.refresh();
    dialog.refresh();
    QVERIFY(dialog.isRefreshPending());
    QCOMPARE(dialog.graph()->rebuildPasses(), 0);
    showAndWait(dialog);
    // Rebuilt once, for the current tab; no tab is chosen at the show.
    QVERIFY(!dialog.isRefreshPending());
    QCOMPARE(dialog.graph()->rebuildPasses(), 1);
    QCOMPARE(dialog.tabs()->currentIndex(), 0);
    QCOMPARE(dialog.graph()->cards().size(), 1);
    // Shown again without anything pending: no rebuild.
    dialog.hide();
    showAndWait(dialog);
    QCOMPARE(dialog.graph()->rebuildPasses(), 1);
}

void TestProjectTreeDialog::showNodeScrollsToTheCurrentNode_data()
{
    QTest::addColumn<bool>("pictures");
    QTest::newRow("without pictures") << false;
    // The cards come once their pictures are decoded: the scroll follows.
    QTest::newRow("with pictures") << true;
}

void TestProjectTreeDialog::showNodeScrollsToTheCurrentNode()
{
    QFETCH(bool, pictures);
    const auto picture = [pictures](int i) {
        if (!pictures)
            return QByteArray();
        QImage image(192, 108, QImage::Format_RGB32);
        image.fill(QColor(i * 15, 80, 160));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    };
    ProjectTreeManager user, autosave;
    const QUuid root = user.createSnapshot(state(0), {}, false, picture(0), false);
    QList<QUuid> leaves;
    for (int i = 1; i <= 12; ++i) {
        user.navigateTo(root);
        leaves.append(user.createSnapshot(state(i), QString("leaf %1").arg(i), false, picture(i), false));
    }
    ProjectTreeDialog dialog(&user, &autosave);
    // Asked while hidden: carried out at the show.
    user.navigateTo(leaves.at(5));
    dialog.showNode(leaves.at(5));
    QVERIFY(dialog.isRefreshPending());
    showAndWait(dialog);
    ProjectTreeGraphView *view = dialog.graph();
    // The graph is two rows high and fits the height: only x can be centred.
    const auto centredOn = [view](const QUuid &id) {
        if (!view->cards().contains(id))
            return false;
        const QPointF centre = view->cards().value(id)->pos() + QPointF(100, 70);
        return qAbs(view->mapFromScene(centre).x() - view->viewport()->rect().center().x()) < 3;
    };
    QTRY_VERIFY_WITH_TIMEOUT(centredOn(leaves.at(5)), 30000);

    // While visible: the graph is rebuilt and scrolled to the new current node.
    user.navigateTo(leaves.at(8));
    view->horizontalScrollBar()->setValue(0);
    dialog.showNode(leaves.at(8));
    QVERIFY(!view->isRebuilding()); // every picture is cached by now
    QVERIFY(view->cards().value(leaves.at(8))->isCurrentNode());
    QTRY_VERIFY_WITH_TIMEOUT(centredOn(leaves.at(8)), 30000);

    // A new snapshot below a leaf left of the current one, the view scrolled
    // to the far right: with a picture, its card comes after the decoding,
    // and the scroll goes to it then (not to the card current before it,
    // which lies on the way).
    user.navigateTo(leaves.at(5));
    const QUuid fresh = user.createSnapshot(state(40), "fresh", false, picture(13), false);
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    dialog.showNode(fresh);
    // Once the pass has run and every scroll has ended, the view rests there.
    const auto settled = [view] {
        for (const QPropertyAnimation *animation : view->findChildren<QPropertyAnimation *>())
            if (animation->state() == QAbstractAnimation::Running)
                return false;
        return !view->isRebuilding();
    };
    QTRY_VERIFY_WITH_TIMEOUT(view->cards().contains(fresh) && view->cards().value(fresh)->isCurrentNode(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 30000);
    // The third row brings a vertical scroll bar, which narrows the view
    // after the scroll was aimed: centred within its width.
    const int offCentre = view->mapFromScene(view->cards().value(fresh)->pos() + QPointF(100, 70)).x()
                          - view->viewport()->rect().center().x();
    QVERIFY2(qAbs(offCentre) <= view->verticalScrollBar()->sizeHint().width(), qPrintable(QString::number(offCentre)));
}

void TestProjectTreeDialog::searchFromTheField()
{
    ProjectTreeManager user, autosave;
    const QList<QUuid> ids{QUuid("{00000000-0000-0000-0000-000000000001}"),
                           QUuid("{00000000-0000-0000-0000-000000000002}"),
                           QUuid("{00000000-0000-0000-0000-000000000003}")};
    user.createSnapshot(state(9), {}, false, {}, false); // the root takes no label
    user.createSnapshot(state(0), "Before crop", false, {}, false, ids[0]);
    user.createSnapshot(state(1), "other", false, {}, false, ids[1]);
    user.createSnapshot(state(2), "After CROP", false, {}, false, ids[2]);
    ProjectTreeDialog dialog(&user, &autosave);
    showAndWait(dialog);
    dialog.refresh();
    QSignalSpy selected(&dialog, &ProjectTreeDialog::nodeSelected);
    QSignalSpy status(&dialog, &ProjectTreeDialog::statusMessage);
    QSignalSpy help(&dialog, &ProjectTreeDialog::helpRequested);
    QLineEdit *field = dialog.searchField();
    field->setFocus();
    QTest::keyClicks(field, " crop ");
    QCOMPARE(field->text(), QString(" crop "));
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selected.count(), 3);
    QCOMPARE(selected.at(0).at(0).value<QUuid>(), ids[0]);
    QCOMPARE(selected.at(1).at(0).value<QUuid>(), ids[2]);
    QCOMPARE(selected.at(2).at(0).value<QUuid>(), ids[0]);
    // Editing the text starts again from the first node.
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(selected.last().at(0).value<QUuid>(), ids[0]);
    QCOMPARE(status.count(), 0);
    // No hit: a message for 2000 ms.
    field->setText("zebra");
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QString("No matching snapshot found"));
    QCOMPARE(status.at(0).at(1).toInt(), 2000);
    // An empty or blank text: nothing at all.
    field->setText("   ");
    QTest::keyClick(field, Qt::Key_Return);
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(status.count(), 1);
    QCOMPARE(selected.count(), 4);
    // Enter in the field searches; it never presses the dialog's help button.
    QCOMPARE(help.count(), 0);
    QVERIFY(dialog.isVisible());
}

void TestProjectTreeDialog::tabSwitchBindsAndClearsDifferences()
{
    ProjectTreeManager user, autosave;
    user.createSnapshot(state(0), {}, false, {}, false);
    user.createSnapshot(state(1), "u", false, {}, false);
    autosave.createSnapshot(state(2), {}, true, {}, false);
    ProjectTreeDialog dialog(&user, &autosave);
    showAndWait(dialog);
    dialog.refresh();
    ProjectTreeDiffWidget *diff = dialog.diffWidget();
    diff->showChangesFromParent(QJsonObject{{"median", 1}}, QJsonObject{{"median", 0}});
    diff->showChangesFromCurrent(QUuid::createUuid(), QUuid::createUuid(), QJsonObject{{"a", 1}}, QJsonObject{});
    dialog.tabs()->setCurrentIndex(1);
    QCOMPARE(dialog.graph()->treeManager(), &autosave);
    QCOMPARE(dialog.graph()->cards().keys(), autosave.nodeIds());
    QCOMPARE(diff->parentTitleLabel()->text(), QString("Select a node to view changes"));
    QCOMPARE(diff->parentChangesTable()->rowCount(), 0);
    QVERIFY(!diff->currentChangesTable()->isVisible());

    // Thumbnails stay cached across tab switches until the cache is cleared.
    dialog.clearThumbnailCache();
    QVERIFY(dialog.graph()->thumbnails().isEmpty());
}

void TestProjectTreeDialog::graphSignalsForwarded()
{
    ProjectTreeManager user, autosave;
    user.createSnapshot(state(0), {}, false, {}, false);
    const QUuid node = user.createSnapshot(state(1), "u", false, {}, false);
    ProjectTreeDialog dialog(&user, &autosave);
    showAndWait(dialog);
    dialog.refresh();
    QSignalSpy navigate(&dialog, &ProjectTreeDialog::nodeNavigateRequested);
    QSignalSpy rename(&dialog, &ProjectTreeDialog::nodeRenameRequested);
    QSignalSpy remove(&dialog, &ProjectTreeDialog::nodeDeleteRequested);
    QSignalSpy branch(&dialog, &ProjectTreeDialog::nodeDeleteBranchRequested);
    QSignalSpy selected(&dialog, &ProjectTreeDialog::nodeSelected);
    QSignalSpy status(&dialog, &ProjectTreeDialog::statusMessage);
    ProjectTreeGraphView *view = dialog.graph();
    emit view->nodeNavigateRequested(node);
    emit view->nodeRenameRequested(node);
    emit view->nodeDeleteRequested(node);
    emit view->nodeDeleteBranchRequested(node);
    emit view->statusMessage("hello", 1234);
    // A real click on the card reaches the dialog's nodeSelected.
    const QPoint onCard = view->mapFromScene(view->cards().value(node)->pos() + QPointF(100, 70));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onCard);
    for (QSignalSpy *spy : {&navigate, &rename, &remove, &branch, &selected}) {
        QCOMPARE(spy->count(), 1);
        QCOMPARE(spy->at(0).at(0).value<QUuid>(), node);
    }
    QCOMPARE(status.count(), 1);
    QCOMPARE(status.at(0).at(0).toString(), QString("hello"));
    QCOMPARE(status.at(0).at(1).toInt(), 1234);
}

void TestProjectTreeDialog::screenshotOfABranchedHistory()
{
    // A user history with two branches, thumbnails cut from the photographs
    // that ship with Debian; one snapshot's picture is damaged.
    QList<QByteArray> pictures;
    const QDir gnome("/usr/share/backgrounds/gnome");
    QStringList files{"/usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/fullscreenpreview.jpg"};
    for (const QString &name : gnome.entryList({"*.webp"}, QDir::Files))
        files.append(gnome.filePath(name));
    for (const QString &file : std::as_const(files)) {
        // Decoded at a small size straight away, then cut to the view's 16:9.
        QImageReader reader(file);
        const QSize full = reader.size();
        if (!full.isValid())
            continue;
        reader.setScaledSize(full.scaled(192, 108, Qt::KeepAspectRatioByExpanding));
        const QImage photo = reader.read();
        if (photo.isNull())
            continue;
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        photo.copy((photo.width() - 192) / 2, (photo.height() - 108) / 2, 192, 108).save(&buffer, "PNG");
        pictures.append(bytes);
        if (pictures.size() == 8)
            break;
    }
    if (pictures.size() < 6)
        QSKIP("the GNOME backgrounds are not installed");

    ProjectTreeManager user, autosave;
    QJsonObject s{{"image", "/home/ana/Pictures/harbour.jpg"}, {"median", 1}, {"layer_height", 0.08},
                  {"base_layer_height", 0.16}, {"max_depth", 2.4}, {"smoothing", 2}, {"negative", false}};
    const QUuid root = user.createSnapshot(s, {}, false, pictures[0], false);
    s["median"] = 3;
    user.createSnapshot(s, "Softer median", false, pictures[1], false);
    s["layer_height"] = 0.12;
    const QUuid thicker = user.createSnapshot(s, "Thicker layers", true, pictures[2], false);
    s["negative"] = true;
    const QUuid negative = user.createSnapshot(s, "Negative try", false, pictures[3], true);
    user.navigateTo(thicker);
    s = user.activeState().object();
    s["max_depth"] = 3.2;
    s["filament_set"] = QJsonArray{QJsonObject{{"Brand", "Polyco"}, {"Color", "Snow White"}},
                                   QJsonObject{{"Brand", "Acme"}, {"Color", "Harbour Blue"}}};
    const QUuid deeper = user.createSnapshot(s, "Deeper relief with a long name that is elided", false,
                                             pictures[4], true);
    user.navigateTo(root);
    s = user.activeState().object();
    s["smoothing"] = 6;
    const QUuid smooth = user.createSnapshot(s, "Smooth branch", true, "damaged picture", false);
    s["median"] = 5;
    user.createSnapshot(s, "Smooth, median 5", false, pictures[5], false);
    user.navigateTo(smooth);
    s["median"] = 7;
    user.createSnapshot(s, "Smooth, median 7", true, pictures[6], false);
    user.navigateTo(deeper);
    Q_UNUSED(negative);

    ProjectTreeDialog dialog(&user, &autosave);
    dialog.resize(1100, 760);
    showAndWait(dialog);
    dialog.refresh();
    // The photographs are decoded off the GUI thread; the cards follow them.
    QTRY_VERIFY(!dialog.graph()->isRebuilding());
    QCOMPARE(dialog.tabs()->currentIndex(), 0);

    // As the owner does on a selection: both sections of the differences.
    connect(&dialog, &ProjectTreeDialog::nodeSelected, &dialog, [&](QUuid id) {
        const ProjectTreeGraphView::NodeChanges changes = dialog.graph()->nodeChanges(id);
        dialog.diffWidget()->showChangesFromParent(changes.values, changes.previous);
        dialog.diffWidget()->showChangesFromCurrent(id, user.activeNodeId(), user.nodeDocument(id).object(),
                                                   user.activeState().object());
    });
    ProjectTreeGraphView *view = dialog.graph();
    for (int i = 0; i < 3; ++i) { // zoomed out to see the whole tree
        const QPointF at(view->viewport()->width() / 2, view->viewport()->height() / 2);
        QWheelEvent out(at, view->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                        Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &out);
    }
    view->centerOn(view->scene()->itemsBoundingRect().center());
    QApplication::processEvents();
    const QPoint onNegative = view->mapFromScene(view->cards().value(negative)->pos() + QPointF(100, 50));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onNegative);
    QCOMPARE(dialog.diffWidget()->parentChangesTable()->rowCount(), 1);
    QVERIFY(dialog.diffWidget()->currentChangesTable()->rowCount() >= 3);
    QTest::qWait(200);

    const QImage shot = dialog.grab().toImage();
    // The photographs are on the cards: many colours in the graph.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height() / 2; y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            colours.insert(shot.pixel(x, y));
    QVERIFY2(colours.size() > 500, qPrintable(QString::number(colours.size())));

    const QString out = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (!out.isEmpty()) {
        QVERIFY(shot.save(QDir(out).filePath("project_tree_dialog.png")));
        // The tool tip of a card, as the screen shows it.
        const QPoint onDeeper = view->mapFromScene(view->cards().value(deeper)->pos() + QPointF(100, 50));
        QToolTip::showText(view->viewport()->mapToGlobal(onDeeper), view->cards().value(deeper)->toolTip(), view);
        QTest::qWait(400);
        const QRect area(dialog.mapToGlobal(QPoint(0, 0)), dialog.size());
        QVERIFY(dialog.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                    .save(QDir(out).filePath("project_tree_tooltip.png")));
        QToolTip::hideText();
    }
}

QTEST_MAIN(TestProjectTreeDialog)
#include "tst_projecttreedialog.moc"
