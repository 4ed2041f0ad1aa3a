/*
 * Lists a document's loops, largest first, and keeps the list's selection in step with the rest of
 * the window. A refresh sorts the loops into pendingLoops, and rows are made from there in
 * batches, one per turn of the event loop. Because a selection can name loops whose rows do not
 * exist yet, wantedSelection holds the ids and each new batch is checked against it. While
 * updatingSelection is set, changes made by the code are not reported as the user's.
 */
#include "vectorama_tool/LoopListPanel.h"

#include "vectorama_tool/LoopKinds.h"

#include <vectorama/SVGDocument.h>
#include <vectorama/TextureMapping.h>

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QIcon shapeIcon(const SVGElement *element)
{
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    const QRectF box = element->path.boundingRect();
    // A box without width or height would make the scale divide by zero. Such a path, a level
    // straight line for example, keeps a transparent icon.
    if (box.width() > 0 && box.height() > 0) {
        const double k = std::min(20 / box.width(), 20 / box.height());
        QTransform fit = QTransform::fromTranslate(-box.x(), -box.y());
        fit *= QTransform::fromScale(k, k);
        // Centres the shape in the 20 pixels inside a margin of 2. A box of 100 by 50 gets k =
        // 0.2, is drawn 20 by 10, and is moved by 2 across and 7 down.
        fit *= QTransform::fromTranslate((20 - box.width() * k) / 2 + 2, (20 - box.height() * k) / 2 + 2);
        const QColor fill = element->style.hasFill && element->style.fillColor.isValid()
                                ? element->style.fillColor
                                : QColor(180, 180, 180);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(fill);
        painter.setPen(QPen(fill.darker(150), 1, Qt::SolidLine));
        painter.drawPath(fit.map(element->path));
    }
    return QIcon(pixmap);
}

// A texture read back from a saved drawing has no file of its own.
QString textureText(const TextureMapping *mapping)
{
    if (!mapping)
        return QStringLiteral("-");
    const QString name = QFileInfo(mapping->texturePath).fileName();
    return name.isEmpty() || mapping->texturePath == QLatin1String("embedded") ? LoopListPanel::tr("(embedded)") : name;
}

// A row draws its shape icon only when the view first asks for it: a long
// list paints a screenful of rows, not every loop of the drawing.
class LoopItem : public QTreeWidgetItem {
public:
    explicit LoopItem(const SVGElement *element) : shape(element) {}

    QVariant data(int column, int role) const override
    {
        if (column == 0 && role == Qt::DecorationRole) {
            // Even an empty picture makes an icon that is not null, so each row draws its icon
            // once. A changed fill shows only after refresh() has made new rows.
            if (icon.isNull())
                icon = shapeIcon(shape);
            return icon;
        }
        return QTreeWidgetItem::data(column, role);
    }

private:
    // Not owned: the shape is read when the icon is first asked for, so the document must still be
    // there then.
    const SVGElement *shape;
    mutable QIcon icon;
};

} // namespace

LoopListPanel::LoopListPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(tr("<b>Loops</b>"), this));

    tree = new QTreeWidget(this);
    tree->setHeaderLabels({tr("Name"), tr("Type"), tr("Texture")});
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree->setRootIsDecorated(false);
    tree->header()->setStretchLastSection(true);
    tree->setAlternatingRowColors(true);
    layout->addWidget(tree, 1);

    countLabel = new QLabel(tr("0 loops"), this);
    layout->addWidget(countLabel);

    auto *buttons = new QHBoxLayout;
    selectAllButton = new QPushButton(tr("Select All"), this);
    selectNoneButton = new QPushButton(tr("Select None"), this);
    buttons->addWidget(selectAllButton);
    buttons->addWidget(selectNoneButton);
    layout->addLayout(buttons);

    connect(selectAllButton, &QPushButton::clicked, this, &LoopListPanel::selectAllLoops);
    connect(selectNoneButton, &QPushButton::clicked, this, [this] {
        // Cleared before the tree, or batches still to come would select their rows again.
        wantedSelection.clear();
        tree->clearSelection();
        emit selectNoneRequested();
    });
    connect(tree, &QTreeWidget::itemSelectionChanged, this, &LoopListPanel::onItemSelectionChanged);
}

void LoopListPanel::setDocument(std::shared_ptr<SVGDocument> newDocument)
{
    document = std::move(newDocument);
    refresh();
}

void LoopListPanel::setTextureManager(TextureMappingManager *manager)
{
    textureManager = manager;
}

void LoopListPanel::refresh()
{
    // Clearing the model reports no selection change; the flag makes sure.
    updatingSelection = true;
    tree->clear();
    updatingSelection = false;
    // A batch timer left over from the previous fill sees another number and stops. Without this,
    // two chains of timers would add rows to the same list.
    ++fillGeneration;
    pendingLoops.clear();
    nextPending = 0;
    // A refresh forgets the selection; a caller that wants it kept sets it again afterwards, as
    // the window does after a save has given loops new ids.
    wantedSelection.clear();
    if (!document) {
        countLabel->setText(tr("0 loops"));
        return;
    }
    // The area is worked out once per loop and kept beside it, so the sort does not map paths at
    // each comparison. Loops of equal area stay in the document's order.
    QList<QPair<double, SVGElement *>> loops;
    for (SVGElement *element : document->loops())
        loops.append({LoopKinds::area(LoopKinds::sceneBounds(element)), element});
    std::stable_sort(loops.begin(), loops.end(),
                     [](const auto &a, const auto &b) { return a.first > b.first; });
    countLabel->setText(tr("%1 loops").arg(loops.size()));
    pendingLoops.reserve(loops.size());
    for (const auto &entry : std::as_const(loops))
        pendingLoops.append(entry.second);
    // The first rows at once, the rest a batch per turn of the event loop,
    // so that a drawing with many loops does not hold the window up.
    appendRows(RowsPerBatch);
    // Columns are fitted to the first batch only, so they do not shift while later rows arrive.
    tree->resizeColumnToContents(0);
    tree->resizeColumnToContents(1);
    scheduleMoreRows();
}

void LoopListPanel::scheduleMoreRows()
{
    if (nextPending >= pendingLoops.size())
        return;
    const quint64 generation = fillGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation != fillGeneration)
            return;
        appendRows(RowsPerBatch);
        scheduleMoreRows();
    });
}

void LoopListPanel::appendRows(qsizetype count)
{
    QList<QTreeWidgetItem *> items;
    // The last batch may be short: with 250 loops, 200 rows made and a count of 100, end is 250.
    const qsizetype end = std::min(pendingLoops.size(), nextPending + count);
    items.reserve(end - nextPending);
    for (; nextPending < end; ++nextPending) {
        const SVGElement *element = pendingLoops[nextPending];
        const QString id = element->effectiveId();
        auto *item = new LoopItem(element);
        item->setText(0, element->id.isEmpty() ? tr("(unnamed)") : element->id);
        // The effective id is the key for selection and texture mappings. The visible text cannot
        // serve, as several rows may read "(unnamed)".
        item->setData(0, Qt::UserRole, id);
        item->setText(1, LoopKinds::kindLabel(element));
        const TextureMapping *mapping =
            textureManager ? std::as_const(*textureManager).getMapping(id) : nullptr;
        item->setText(2, textureText(mapping));
        items.append(item);
    }
    // Taken before the rows go in, so that only the new ones are checked against wantedSelection.
    const int firstRow = tree->topLevelItemCount();
    updatingSelection = true;
    tree->addTopLevelItems(items);
    updatingSelection = false;
    // A selection made before these rows existed reaches them now.
    if (!wantedSelection.isEmpty())
        selectWantedRows(firstRow, QItemSelectionModel::Select);
}

// One selection change for any number of rows: runs of wanted rows become
// ranges, applied at once; row-by-row selection costs a pass over the
// selection made so far for every row.
void LoopListPanel::selectWantedRows(int firstRow, QItemSelectionModel::SelectionFlags how)
{
    QAbstractItemModel *model = tree->model();
    const int rows = tree->topLevelItemCount();
    const int lastColumn = model->columnCount() - 1;
    QItemSelection selection;
    int runStart = -1;
    // Runs one step past the last row, where wanted is false, to close a run that reaches the end.
    // With 5 rows and 1, 2 and 4 wanted, the ranges are 1 to 2 and 4 to 4, the second closed at
    // row 5.
    for (int row = firstRow; row <= rows; ++row) {
        const bool wanted = row < rows && wantedSelection.contains(tree->topLevelItem(row)->data(0, Qt::UserRole).toString());
        if (wanted && runStart < 0) {
            runStart = row;
        } else if (!wanted && runStart >= 0) {
            selection.append(QItemSelectionRange(model->index(runStart, 0), model->index(row - 1, lastColumn)));
            runStart = -1;
        }
    }
    // An empty selection still has to be applied when the flags ask for a clear: that is how the
    // old selection goes away.
    if (selection.isEmpty() && !(how & QItemSelectionModel::Clear))
        return;
    updatingSelection = true;
    tree->selectionModel()->select(selection, how | QItemSelectionModel::Rows);
    updatingSelection = false;
}

QStringList LoopListPanel::selectedLoopIds() const
{
    // Covers only rows that exist; wanted loops without a row yet are not in the result.
    QStringList ids;
    for (const QTreeWidgetItem *item : tree->selectedItems())
        ids.append(item->data(0, Qt::UserRole).toString());
    return ids;
}

void LoopListPanel::setSelectedLoopIds(const QStringList &ids)
{
    // Ids without a row yet are kept for appendRows(). Nothing is emitted from here, so a
    // selection coming from the canvas is not sent back to it.
    wantedSelection = QSet<QString>(ids.cbegin(), ids.cend());
    selectWantedRows(0, QItemSelectionModel::ClearAndSelect);
}

// Every loop, also those whose rows are still to come, reported once.
void LoopListPanel::selectAllLoops()
{
    // pendingLoops keeps its entries after their rows are made, since only nextPending moves on;
    // it is therefore the full list.
    QStringList ids;
    ids.reserve(pendingLoops.size());
    for (const SVGElement *loop : std::as_const(pendingLoops))
        ids.append(loop->effectiveId());
    setSelectedLoopIds(ids);
    emit selectionChanged(ids);
    emit selectAllRequested();
}

void LoopListPanel::onItemSelectionChanged()
{
    if (updatingSelection)
        return;
    const QStringList ids = selectedLoopIds();
    // The user's own selection replaces the wanted one, including ids whose rows had not come yet.
    wantedSelection = QSet<QString>(ids.cbegin(), ids.cend());
    emit selectionChanged(ids);
}
