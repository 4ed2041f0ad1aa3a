#pragma once

#include <QDialog>
#include <QPointer>
#include <QUuid>

class ProjectTreeDiffWidget;
class ProjectTreeGraphView;
class ProjectTreeManager;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTabBar;

// The browser of a project's snapshot history: the user tree or the autosave
// tree (tabs) as a graph, the selected snapshot's differences below, a search
// by label and a help button. It changes no tree: requests leave as signals,
// the owner carries them out and calls refresh().
class ProjectTreeDialog : public QDialog
{
    Q_OBJECT
public:
    ProjectTreeDialog(ProjectTreeManager *userTree, ProjectTreeManager *autosaveTree, QWidget *parent = nullptr);

    ProjectTreeManager *currentManager() const;
    // Up to date with the trees; while hidden, only remembered for the next show.
    void refresh();
    // After a navigation: rebuild and scroll to the shown tree's current node.
    void showNode(const QUuid &nodeId);
    void clearThumbnailCache();

    ProjectTreeDiffWidget *diffWidget() const { return diff; }
    ProjectTreeGraphView *graph() const { return graphView; }
    QTabBar *tabs() const { return tabBar; }
    QLineEdit *searchField() const { return searchEdit; }
    QPushButton *helpButton() const { return guideButton; }
    QSplitter *graphSplitter() const { return splitter; }
    bool isRefreshPending() const { return refreshPending; }

signals:
    void nodeNavigateRequested(QUuid nodeId);
    void nodeRenameRequested(QUuid nodeId);
    void nodeDeleteRequested(QUuid nodeId);
    void nodeDeleteBranchRequested(QUuid nodeId);
    void nodeSelected(QUuid nodeId);
    void statusMessage(QString msg, int timeoutMs);
    void helpRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    ProjectTreeManager *managerForTab(int index) const;
    void scrollToCurrentNode();

    QPointer<ProjectTreeManager> userTree;
    QPointer<ProjectTreeManager> autosaveTree;
    QTabBar *tabBar = nullptr;
    ProjectTreeGraphView *graphView = nullptr;
    ProjectTreeDiffWidget *diff = nullptr;
    QLineEdit *searchEdit = nullptr;
    QPushButton *guideButton = nullptr;
    QSplitter *splitter = nullptr;
    bool refreshPending = false;
    QUuid pendingNodeId;
    bool scrollAfterRebuild = false;
};
