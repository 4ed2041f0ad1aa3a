/*
 * Shows one of two snapshot trees in a graph above a table of differences, and passes the graph's
 * requests on as signals. Changing the tab binds the graph to the other manager, rebuilds it and
 * clears the differences. Updates asked for while the dialog is hidden set refreshPending, and
 * showEvent() carries them out. A rebuild may finish later than the call that started it, so a
 * scroll that comes too early waits in scrollAfterRebuild for the graph's rebuilt signal.
 */
#include "project/treeview/ProjectTreeDialog.h"

#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDiffWidget.h"
#include "project/treeview/ProjectTreeGraphView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabBar>
#include <QVBoxLayout>

ProjectTreeDialog::ProjectTreeDialog(ProjectTreeManager *userTree_, ProjectTreeManager *autosaveTree_,
                                     QWidget *parent)
    : QDialog(parent)
    , userTree(userTree_)
    , autosaveTree(autosaveTree_)
{
    setWindowTitle(tr("Project Tree"));
    setMinimumSize(600, 500);
    resize(900, 700);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    tabBar = new QTabBar(this);
    tabBar->addTab(tr("User Tree"));
    tabBar->addTab(tr("Autosave Tree"));
    layout->addWidget(tabBar);

    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(6, 2, 6, 2);
    searchEdit = new QLineEdit(this);
    searchEdit->setPlaceholderText(tr("Search snapshots by name..."));
    searchEdit->setClearButtonEnabled(true);
    guideButton = new QPushButton(QStringLiteral("?"), this);
    guideButton->setFixedSize(24, 24);
    guideButton->setFocusPolicy(Qt::NoFocus);
    guideButton->setToolTip(tr("Project Tree Guide"));
    guideButton->setStyleSheet(QStringLiteral(
        "QPushButton { font-weight: bold; font-size: 13px; border-radius: 12px; }"
        "QPushButton:hover { background: palette(highlight); color: palette(highlighted-text); }"));
    searchRow->addWidget(searchEdit);
    searchRow->addWidget(guideButton);
    layout->addLayout(searchRow);

    splitter = new QSplitter(Qt::Vertical, this);
    graphView = new ProjectTreeGraphView(splitter);
    diff = new ProjectTreeDiffWidget(splitter);
    splitter->addWidget(graphView);
    splitter->addWidget(diff);
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 0);
    // 560 and 140 add up to the initial dialog height of 700. With the stretch factors above,
    // extra height goes to the graph.
    splitter->setSizes({560, 140});
    layout->addWidget(splitter);

    // Matches the tab bar, which starts on index 0. The first addTab() already made that tab
    // current, but the handler below is connected only now, when the graph and the difference
    // table it uses exist.
    graphView->setManager(userTree);

    connect(tabBar, &QTabBar::currentChanged, this, [this](int index) {
        graphView->setManager(managerForTab(index));
        graphView->rebuild();
        diff->clear();
    });
    // The dialog does not fill the difference table itself: the selection leaves as a signal, and
    // the table is reached through diffWidget().
    connect(graphView, &ProjectTreeGraphView::nodeSelected, this, &ProjectTreeDialog::nodeSelected);
    connect(graphView, &ProjectTreeGraphView::nodeNavigateRequested, this,
            &ProjectTreeDialog::nodeNavigateRequested);
    connect(graphView, &ProjectTreeGraphView::nodeRenameRequested, this, &ProjectTreeDialog::nodeRenameRequested);
    connect(graphView, &ProjectTreeGraphView::nodeDeleteRequested, this, &ProjectTreeDialog::nodeDeleteRequested);
    connect(graphView, &ProjectTreeGraphView::nodeDeleteBranchRequested, this,
            &ProjectTreeDialog::nodeDeleteBranchRequested);
    connect(graphView, &ProjectTreeGraphView::statusMessage, this, &ProjectTreeDialog::statusMessage);
    connect(graphView, &ProjectTreeGraphView::rebuilt, this, [this] {
        if (!scrollAfterRebuild)
            return;
        // Reset before scrolling, so that one request gives one scroll and later rebuilds leave
        // the view where it is.
        scrollAfterRebuild = false;
        graphView->scrollToNode(graphView->activeNode());
    });
    // Editing the text passes an empty search; the typed text, trimmed, is searched for only on
    // Return.
    connect(searchEdit, &QLineEdit::textChanged, this, [this] { graphView->findNextMatch(QString()); });
    connect(searchEdit, &QLineEdit::returnPressed, this, [this] {
        const QString text = searchEdit->text().trimmed();
        if (text.isEmpty())
            return;
        if (!graphView->findNextMatch(text))
            emit statusMessage(tr("No matching snapshot found"), 2000);
    });
    connect(guideButton, &QPushButton::clicked, this, &ProjectTreeDialog::helpRequested);
}

ProjectTreeManager *ProjectTreeDialog::managerForTab(int index) const
{
    // The pointers are QPointers, so the result is null once the manager behind the tab has been
    // destroyed.
    return index != 0 ? autosaveTree.data() : userTree.data();
}

ProjectTreeManager *ProjectTreeDialog::currentManager() const
{
    return managerForTab(tabBar->currentIndex());
}

void ProjectTreeDialog::refresh()
{
    if (!isVisible()) {
        refreshPending = true;
        return;
    }
    refreshPending = false;
    // A user tree with a single snapshot has no change to show, so the autosave tab is preferred
    // until there are two. The choice is made anew at each visible refresh, whichever tab was
    // open.
    const bool userTreeWorthShowing = userTree && userTree->hasTree() && userTree->nodeIds().size() >= 2;
    const int preferred = userTreeWorthShowing ? 0 : 1;
    if (preferred != tabBar->currentIndex()) {
        tabBar->setCurrentIndex(preferred); // binds, rebuilds and clears the differences
        // The currentChanged handler has already rebuilt the graph; going on would do the same
        // work twice.
        return;
    }
    graphView->setManager(currentManager());
    graphView->rebuild();
}

// The id is not the scroll target, which is the active node the graph read in its rebuild. It is
// kept so that showEvent() knows a scroll is due when the dialog was hidden.
void ProjectTreeDialog::showNode(const QUuid &nodeId)
{
    pendingNodeId = nodeId;
    if (!isVisible()) {
        refreshPending = true;
        return;
    }
    graphView->rebuild();
    scrollToCurrentNode();
}

void ProjectTreeDialog::scrollToCurrentNode()
{
    // A rebuild still decoding thumbnails has not placed the cards yet: the
    // scroll follows its pass.
    if (graphView->isRebuilding()) {
        scrollAfterRebuild = true;
        return;
    }
    // The rebuild read the shown tree's current node.
    graphView->scrollToNode(graphView->activeNode());
}

void ProjectTreeDialog::clearThumbnailCache()
{
    graphView->clearThumbnailCache();
}

// Catches up on what was asked while hidden. The rebuild has to come before the scroll, because
// the scroll target is read from the graph.
void ProjectTreeDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!refreshPending)
        return;
    refreshPending = false;
    graphView->setManager(currentManager());
    graphView->rebuild();
    if (!pendingNodeId.isNull()) {
        scrollToCurrentNode();
        pendingNodeId = QUuid();
    }
}
