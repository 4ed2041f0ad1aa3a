#pragma once

#include <QItemSelectionModel>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;
class QTreeWidget;
class SVGDocument;
class SVGElement;
class TextureMappingManager;

// The "Loops" dock: every loop of the drawing with its kind, texture and a
// small shape icon, largest first; the user's selection is reported, the
// window's own selection changes are not echoed back.
class LoopListPanel : public QWidget {
    Q_OBJECT
public:
    explicit LoopListPanel(QWidget *parent = nullptr);

    void setDocument(std::shared_ptr<SVGDocument> document);
    void setTextureManager(TextureMappingManager *manager);
    void refresh();

    QStringList selectedLoopIds() const;
    void setSelectedLoopIds(const QStringList &ids);

    QTreeWidget *treeWidget() const { return tree; }
    QLabel *countText() const { return countLabel; }

public slots:
    void onItemSelectionChanged();
    void selectAllLoops();

signals:
    void selectionChanged(const QStringList &selectedIds);
    void selectAllRequested();
    void selectNoneRequested();

private:
    QTreeWidget *tree = nullptr;
    QPushButton *selectAllButton = nullptr;
    QPushButton *selectNoneButton = nullptr;
    QLabel *countLabel = nullptr;
    std::shared_ptr<SVGDocument> document;
    TextureMappingManager *textureManager = nullptr;
    bool updatingSelection = false;

    // Rows are made a batch at a time: the loops still without a row, in
    // list order, and the selection to give them when they come.
    static constexpr qsizetype RowsPerBatch = 1000;
    void appendRows(qsizetype count);
    void selectWantedRows(int firstRow, QItemSelectionModel::SelectionFlags how);
    void scheduleMoreRows();
    QList<const SVGElement *> pendingLoops;
    qsizetype nextPending = 0;
    quint64 fillGeneration = 0;
    QSet<QString> wantedSelection;
};
