/*
 * Keeps the filament library as rows in an Owned and an Unowned grid, indexed by record in rows,
 * and builds separate copy rows for the Favorites and Active categories. Signals from a row come
 * back to the tree, which moves, sorts or removes library rows and keeps the other rows of the
 * same filament in step. Adding many rows stays cheap because work is put off: sorts are queued,
 * and layouts are held while rows are shown or hidden. Methods that move or drop a library row
 * settle or clear the queued sorts first.
 */
#include "filaments/FilamentTree.h"

#include "filaments/FilamentRow.h"
#include "layers/DynamicFlowGrid.h"

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QApplication>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// Matched exactly against a record's tags and therefore not translated, unlike the category
// header.
const QString kTreeFavoriteTag = QStringLiteral("Favorite");

DynamicFlowGrid::Config gridConfig()
{
    DynamicFlowGrid::Config config;
    config.maxPinnedRows = 1;
    config.spareFlag = true;
    config.minColumnWidth = 80;
    config.maxColumns = -1;
    config.horizontalSpacing = 4;
    config.verticalSpacing = 2;
    config.spareValue = 132;
    return config;
}

// Row visibility changes made through setRowVisible inside one operation.
const int kDirectRowShows = 8;

// Qt queues a repaint of its whole area for every widget it shows, the
// rows' child widgets included, and the window later goes through each of
// them against all the rows beside it. A filter keystroke that brings back a
// thousand rows of a long list so queued several thousand repaints, nearly
// all of them for rows scrolled out of sight. This filter drops a queued
// repaint when no part of the widget lies inside its ancestors, up to the
// window: there is nothing on screen to repaint, and whatever brings the
// widget into sight (scrolling, a move by the layout, a resize) repaints the
// area it then covers.
class OutOfSightRepaints : public QObject
{
public:
    using QObject::QObject;

    // Clips the widget's area against each ancestor in turn, in that ancestor's coordinates. A
    // 100x30 widget at y = 500 in a parent 400 high becomes an empty area at the first step, so it
    // is out of sight. Only clipping counts: a widget covered by a sibling is still treated as in
    // sight.
    static bool outOfSight(const QWidget* widget)
    {
        QRect area = widget->rect();
        for (const QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
            // An effect may paint outside the widget's own area.
            if (w->graphicsEffect() || !w->parentWidget())
                return false;
            area.translate(w->pos());
            area &= w->parentWidget()->rect();
            if (area.isEmpty())
                return true;
        }
        return false;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Returning true swallows the event, so the queued repaint never reaches the widget.
        if (event->type() == QEvent::UpdateLater && watched->isWidgetType()
            && outOfSight(static_cast<QWidget*>(watched)))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// One filter object serves all rows and is owned by the tree. Only children that exist at the time
// of the call are covered, so call this once the row has been built and filled.
void FilamentTree::watchRepaints(FilamentRow* row)
{
    if (!repaintFilter)
        repaintFilter = new OutOfSightRepaints(this);
    row->installEventFilter(repaintFilter);
    for (QWidget* child : row->findChildren<QWidget*>())
        child->installEventFilter(repaintFilter);
}

// Batches nest through bulk.depth, and only the outermost one restarts the count of changes. While
// a release is queued the count carries on, so a run of addRow calls is counted as one operation
// although each call opens its own batch.
FilamentTree::VisibilityBatch::VisibilityBatch(FilamentTree& tree)
    : m_tree(tree)
{
    if (m_tree.bulk.depth++ == 0 && !m_tree.bulk.restoreQueued)
        m_tree.bulk.changes = 0;
}

// The outermost batch releases the layouts at once, unless a queued release is already due to do
// it for several batches together.
FilamentTree::VisibilityBatch::~VisibilityBatch()
{
    if (--m_tree.bulk.depth == 0 && !m_tree.bulk.restoreQueued)
        m_tree.releaseLayouts();
}

// Does nothing for a row already in the wanted state. A row never shown or hidden explicitly still
// gets the call, because isHidden() alone cannot tell it from one hidden on purpose. Changes are
// counted only while the tree is visible and the layouts are not yet held, so starting from zero
// the ninth change is the one that holds them.
void FilamentTree::setRowVisible(FilamentRow* row, bool visible)
{
    if (!row)
        return;
    if (row->testAttribute(Qt::WA_WState_ExplicitShowHide) && row->isHidden() == !visible)
        return;
    // Showing a widget lays out every shown ancestor at once. For more than
    // a few rows the layouts wait until the batch is done.
    if (!bulk.layoutsHeld && isVisible() && ++bulk.changes > kDirectRowShows)
        holdLayouts();
    row->setVisible(visible);
}

// Counts the rows that will really change before touching the first, so a large change holds the
// layouts from the start instead of laying out for the first eight rows. A thousand entries of
// which three change hold nothing here.
void FilamentTree::applyRowVisibility(const RowVisibility& wanted, bool blockRowSignals)
{
    const auto changes = [](FilamentRow* row, bool visible) {
        return row && (!row->testAttribute(Qt::WA_WState_ExplicitShowHide) || row->isHidden() == visible);
    };
    const auto changing = std::count_if(wanted.begin(), wanted.end(),
                                        [&changes](const auto& entry) { return changes(entry.first, entry.second); });
    if (changing > kDirectRowShows)
        holdLayouts();
    for (const auto& [row, visible] : wanted) {
        if (!changes(row, visible))
            continue;
        // A blocker on a null pointer does nothing; otherwise the row's signals are blocked for
        // this one change only.
        const QSignalBlocker blocker(blockRowSignals ? row : nullptr);
        setRowVisible(row, visible);
    }
}

// Disables the category grids and the outer layout until releaseLayouts runs. Outside a batch
// there is no destructor to bring them back, so a release is queued here. A hidden tree is left
// alone.
void FilamentTree::holdLayouts()
{
    if (bulk.layoutsHeld || !isVisible())
        return;
    bulk.layoutsHeld = true;
    for (CategoryView& category : categories)
        category.grid->setEnabled(false);
    layout()->setEnabled(false);
    if (bulk.depth == 0)
        deferLayoutRelease();
}

// Reached from the end of a batch or from the queued call. The flag and the count are reset even
// when no layout was held, or later calls to deferLayoutRelease would never queue another release.
void FilamentTree::releaseLayouts()
{
    bulk.restoreQueued = false;
    bulk.changes = 0;
    if (!bulk.layoutsHeld)
        return;
    bulk.layoutsHeld = false;
    for (CategoryView& category : categories) {
        category.grid->setEnabled(true);
        // Row changes made while the grid was disabled caused no layout, so cached sizes have to
        // be dropped explicitly.
        category.grid->invalidate();
    }
    layout()->setEnabled(true);
    layout()->invalidate();
    updateGeometry();
}

// Queues at most one release. It runs when control returns to the event loop, after all the calls
// made in the current handler.
void FilamentTree::deferLayoutRelease()
{
    if (bulk.restoreQueued)
        return;
    bulk.restoreQueued = true;
    QMetaObject::invokeMethod(this, &FilamentTree::releaseLayouts, Qt::QueuedConnection);
}

FilamentTree::FilamentTree(QStringList types_, std::map<QString, bool> brandVisibility, QWidget* parent)
    : QWidget(parent)
    , types(std::move(types_))
    , sortKey(tr("Brand"))
{
    // Only hidden brands are kept, in upper case, so lookups must use the upper-case form too:
    // "Acme" set to false is stored as "ACME".
    for (const auto& [brand, visible] : brandVisibility) {
        if (!visible)
            hiddenBrands.insert(brand.toUpper());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (CategoryView& category : categories) {
        category.container = new QWidget(this);
        category.container->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        category.container->setContentsMargins(0, 0, 0, 0);
        category.container->setMinimumHeight(20);
        // Created without a parent, since setLayout below hands the grid to the container.
        category.grid = new DynamicFlowGrid(gridConfig(), nullptr);
        category.grid->setContentsMargins(0, 0, 0, 0);
        category.container->setLayout(category.grid);
        category.header = new QLabel(category.container);
        category.header->setTextFormat(Qt::PlainText);
        // The header is item 0 of every category grid, so loops over rows start at 1 and a count
        // of 1 means an empty category.
        category.grid->addWidgetAt(category.header, 0, 1);
        layout->addWidget(category.container);
    }
    // Takes up the spare height, keeping the categories together at the top.
    layout->addStretch(1);

    view(Category::Favorites).header->setText(tr("★ Favorites"));
    view(Category::Project).header->setText(tr("◆ Active"));
    view(Category::Owned).header->setText(QStringLiteral("- Owned"));
    view(Category::Unowned).header->setText(QStringLiteral("- Unowned"));
    for (Category category : {Category::Owned, Category::Unowned})
        view(category).header->setToolTip(tr("Double-Click to Open/Close"));
    // There are no favourites yet; refreshFavorites shows the container once it has made a copy.
    view(Category::Favorites).container->hide();
}

FilamentTree::~FilamentTree()
{
    for (auto& added : unsortedRows)
        added.clear();
    // The rows go with their containers; nothing may reach them through the
    // index while the children are torn down.
    rows.clear();
    favoriteRows.clear();
    projectRows.clear();
}

QWidget* FilamentTree::categoryContainer(Category category) const
{
    return view(category).container;
}

QLabel* FilamentTree::categoryHeader(Category category) const
{
    return view(category).header;
}

// Settles sorts that addRow has put off, so the caller sees the rows in their final order.
DynamicFlowGrid* FilamentTree::categoryGrid(Category category) const
{
    settleSorts();
    return view(category).grid;
}

// Lists the rows in grid order, hidden ones included.
QList<FilamentRow*> FilamentTree::rowsOf(Category category) const
{
    settleSorts();
    QList<FilamentRow*> result;
    const DynamicFlowGrid* grid = view(category).grid;
    for (int i = 1; i < grid->count(); ++i) {
        if (auto* row = qobject_cast<FilamentRow*>(grid->itemAt(i)->widget()))
            result.append(row);
    }
    return result;
}

// Looks up by record pointer, not by uuid: another record object with the same uuid is not found.
// Returns the row in Owned or Unowned, never a copy from Favorites or Active, and null when there
// is none.
FilamentRow* FilamentTree::libraryRow(const FilamentDefPtr& filament) const
{
    auto it = rows.find(filament);
    return it == rows.end() ? nullptr : it->second.data();
}

// Reads the current flag, so right after an ownership flip it names the category the row belongs
// in, not the one it still sits in.
FilamentTree::Category FilamentTree::categoryOf(const FilamentDef& record)
{
    return record.owned ? Category::Owned : Category::Unowned;
}

bool FilamentTree::isFavorite(const FilamentDef& record) const
{
    return record.tags().contains(kTreeFavoriteTag);
}

// Affects later additions only: addRow drops filaments whose type is not listed, while rows
// already present stay.
void FilamentTree::setTypes(QStringList newTypes)
{
    types = std::move(newTypes);
}

void FilamentTree::connectRow(FilamentRow* row)
{
    connect(row, &FilamentRow::FilamentOwnershipChanged, this, &FilamentTree::ChangedOwnership);
    // The row is named here rather than looked up through sender(), which
    // goes through every connection made to the tree: one per row and signal.
    connect(row, &FilamentRow::FilamentDuplicated, this, [this, row](FilamentDefPtr filament, bool sort) {
        addRow(std::move(filament), sort, row);
    });
    connect(row, &FilamentRow::FilamentDeleted, this, &FilamentTree::RemoveFilament);
    connect(row, &FilamentRow::FilamentTypeChanged, this, &FilamentTree::ChangeFilamentType);
    connect(row, &FilamentRow::FilamentChanged, this, &FilamentTree::FilamentUpdate);
    connect(row, &FilamentRow::FilamentSort, this, &FilamentTree::Sort);
    connect(row, &FilamentRow::SetSortColor, this, &FilamentTree::ColorSort);
    connect(row, &FilamentRow::FavoriteToggled, this, &FilamentTree::onFavoriteToggled);
}

// Callers often run inside a signal sent by this very row, so deletion waits for the event loop.
// The row is hidden now because it lives on until then.
void FilamentTree::discardRow(FilamentRow* row)
{
    if (!row)
        return;
    row->hide();
    row->deleteLater();
}

void FilamentTree::AddFilament(FilamentDefPtr filament, bool sort)
{
    addRow(std::move(filament), sort, nullptr);
}

// Files a new library row under its record. With a sort key set and no sending row, sorting is put
// off and shared by all additions made before the event loop runs again; otherwise the row is
// placed, and sorted if asked, right here. A null record or an unlisted type is dropped silently.
void FilamentTree::addRow(FilamentDefPtr filament, bool sort, FilamentRow* sendingRow)
{
    if (!filament || !types.contains(filament->type))
        return;
    // Already listed: a second row for the same record would orphan the
    // first one in the index.
    if (rows.count(filament))
        return;

    // Windows fill a tree with many calls in a row: the category is laid
    // out once they are done.
    deferLayoutRelease();
    VisibilityBatch batch(*this);

    const Category target = categoryOf(*filament);
    DynamicFlowGrid* grid = view(target).grid;
    // Built inside its category: moving a styled row into place later would
    // restyle every child widget once more.
    auto* row = new FilamentRow(false, view(target).container);
    row->setLabelsVisible(false);
    row->setFilament(filament, false);
    watchRepaints(row);

    // New rows follow font changes made earlier to the existing rows.
    const DynamicFlowGrid* unownedGrid = view(Category::Unowned).grid;
    // The first unowned row serves as the model; with no unowned row the labels keep their own
    // font.
    if (unownedGrid->count() > 1) {
        if (QWidget* first = unownedGrid->itemAt(1)->widget()) {
            if (auto* brand = first->findChild<QWidget*>(QStringLiteral("BrandEdit"))) {
                const QFont font = brand->font();
                for (QLabel* label : row->findChildren<QLabel*>())
                    label->setFont(font);
            }
        }
    }

    rows[filament] = row;

    // A row placed next to the row it was duplicated from, or one added
    // without a sort, meets a category in its final order.
    const bool sortLater = sort && !sendingRow && sortKindOf(sortKey) != SortKind::None;
    if (!sortLater)
        sortPendingRows();
    // A duplicate goes right after the row it was made from.
    if (sendingRow) {
        // The grid index already has the right offset. A sender at index 3 is flow position 2, so
        // inserting at 3 lands just behind it. A sender outside this grid, such as a favourite's
        // copy, gives -1 and the new row goes first.
        const int senderIndex = grid->indexOf(sendingRow);
        // Flow positions do not count the header.
        grid->insertWidget(senderIndex >= 1 ? senderIndex : 0, row);
    } else {
        grid->addWidget(row);
    }
    if (sortLater) {
        // Shown or hidden at once as the sort will leave it.
        setRowVisible(row, shownAfterSort(target, row, filterWords()));
    } else {
        setRowVisible(row, true);
    }
    // The first row of a category shows its labels as column captions for the rows below it.
    if (grid->count() > 1) {
        if (auto* first = qobject_cast<FilamentRow*>(grid->itemAt(1)->widget()))
            first->setLabelsVisible(true);
    }

    if (sortLater) {
        // Five hundred additions in a row append five hundred entries here but queue a single
        // sort.
        unsortedRows[size_t(target)].push_back(row);
        if (!pendingSortQueued) {
            pendingSortQueued = true;
            QMetaObject::invokeMethod(this, &FilamentTree::sortPendingRows, Qt::QueuedConnection);
        }
    } else if (sort) {
        sortCategory(target);
    }

    // Connected only now, so signals the row sent while being filled and shown did not reach the
    // tree.
    connectRow(row);
    update();
    // Sent even if the sort is still queued; categoryGrid and rowsOf settle it for a listener that
    // asks for the order.
    emit FilamentAdded(filament, true);
}

// Runs after the record's owned flag has flipped, so the category it names is the destination and
// the other one is where the row comes from. The sender may be a copy in Favorites or Active; the
// row that moves is the one in the index. Pending sorts go first because unsortedRows files rows
// under the category they were added to.
void FilamentTree::ChangedOwnership()
{
    sortPendingRows();
    auto* sendingRow = qobject_cast<FilamentRow*>(sender());
    if (!sendingRow || !sendingRow->filament())
        return;
    const FilamentDefPtr record = sendingRow->filament();
    auto it = rows.find(record);
    if (it == rows.end() || !it->second) {
        syncRows(record, sendingRow);
        return;
    }
    FilamentRow* row = it->second;
    const Category target = categoryOf(*record);
    const Category old = target == Category::Owned ? Category::Unowned : Category::Owned;
    view(old).grid->removeWidget(row);
    // The row may have been the caption row of its old category, which then needs a new one.
    row->setLabelsVisible(false);
    refreshCaptionRow(old);

    // Never listed twice, whatever order the ownership flips came in.
    if (view(target).grid->indexOf(row) < 0)
        view(target).grid->addWidget(row);
    VisibilityBatch batch(*this);
    setRowVisible(row, isOpenText(target));
    sortCategory(target);
    // The sender already shows the new state, so it is left out of the refresh.
    syncRows(record, sendingRow);
}

// Takes the library row out of its grid and the index; copies in Favorites and Active are not
// touched. By the time FilamentDeleted is sent, libraryRow returns null for the record. With
// emitDeleted false the removal is not reported.
void FilamentTree::destroyRow(FilamentDefPtr filament, bool emitDeleted)
{
    sortPendingRows();
    auto it = rows.find(filament);
    if (it == rows.end())
        return;
    FilamentRow* row = it->second;
    if (row) {
        // The row lives on until its delayed deletion, and hiding it may still trigger signals,
        // which must not reach the tree for a record being dropped.
        disconnect(row, nullptr, this, nullptr);
        DynamicFlowGrid* grid = view(categoryOf(*filament)).grid;
        if (grid->indexOf(row) < 0) {
            // Moved in place since it was filed: look in the other category.
            grid = view(categoryOf(*filament) == Category::Owned ? Category::Unowned : Category::Owned).grid;
        }
        grid->removeWidget(row);
        // If the removed row was the first, the next one takes over the captions.
        if (grid->count() > 1) {
            if (auto* first = qobject_cast<FilamentRow*>(grid->itemAt(1)->widget()))
                first->setLabelsVisible(true);
        }
        discardRow(row);
    }
    rows.erase(it);
    if (emitDeleted)
        emit FilamentDeleted(filament);
    update();
}

void FilamentTree::RemoveFilament(FilamentDefPtr filament)
{
    destroyRow(filament, true);
}

// Drops the row from this tree and sends FilamentTypeChanged instead of FilamentDeleted, so a
// listener can tell a change of type from a deletion. Taking the row out of both grids avoids
// asking which one holds it.
void FilamentTree::ChangeFilamentType(FilamentDefPtr filament)
{
    sortPendingRows();
    auto it = rows.find(filament);
    if (it == rows.end())
        return;
    if (FilamentRow* row = it->second) {
        for (Category category : {Category::Owned, Category::Unowned})
            view(category).grid->removeWidget(row);
        discardRow(row);
    }
    rows.erase(it);
    emit FilamentTypeChanged(filament);
    update();
}

// Empties all categories without reporting any deletion. The lists of unsorted rows are cleared
// first, so a sort still in the queue finds none of the rows discarded here.
void FilamentTree::clearRows()
{
    for (auto& added : unsortedRows)
        added.clear();
    discardCategoryRows(favoriteRows, Category::Favorites);
    discardCategoryRows(projectRows, Category::Project);
    for (Category category : {Category::Owned, Category::Unowned}) {
        DynamicFlowGrid* grid = view(category).grid;
        while (grid->count() > 1) {
            // Taken from the end down to item 0, so the header stays. takeAt hands over the layout
            // item, which is deleted at once, while its widget waits for the event loop.
            QLayoutItem* item = grid->takeAt(grid->count() - 1);
            if (QWidget* widget = item->widget()) {
                disconnect(widget, nullptr, this, nullptr);
                widget->hide();
                widget->deleteLater();
            }
            delete item;
        }
    }
    rows.clear();
    update();
}

// The list and the category must belong together: favoriteRows with Favorites, projectRows with
// Project.
void FilamentTree::discardCategoryRows(std::vector<FilamentRow*>& list, Category category)
{
    DynamicFlowGrid* grid = view(category).grid;
    for (FilamentRow* row : list) {
        grid->removeWidget(row);
        disconnect(row, nullptr, this, nullptr);
        discardRow(row);
    }
    list.clear();
}

// Copies the record's values into the record held by each other row of the same filament, then
// redraws that row. The library row is found by pointer, the copies by uuid. Pass as except the
// row the change came from; null refreshes them all.
void FilamentTree::syncRows(const FilamentDefPtr& record, FilamentRow* except)
{
    if (!record)
        return;
    auto refresh = [&record](FilamentRow* row) {
        FilamentDefPtr own = row->filament();
        if (!own)
            return;
        own->assign(record);
        row->setFilament(own, false);
    };
    auto it = rows.find(record);
    if (it != rows.end() && it->second && it->second != except)
        refresh(it->second);
    for (const auto* list : {&favoriteRows, &projectRows}) {
        for (FilamentRow* row : *list) {
            if (row != except && row->filament() && row->filament()->uuid == record->uuid)
                refresh(row);
        }
    }
}

void FilamentTree::FilamentUpdate(FilamentDefPtr filament)
{
    if (!filament)
        return;
    qDebug().noquote() << "Emitting Filament Change for " << filament->uuid.toString(QUuid::WithBraces);
    // Rows are brought in step before the signal goes out. When this is called directly rather
    // than by a row, sender() is null and no row is skipped.
    syncRows(filament, qobject_cast<FilamentRow*>(sender()));
    emit FilamentModified(filament);
}

// Refreshes the library row only, without reporting a change. The TD spin box is silenced
// meanwhile, so that setting its value is not taken for an edit; a row without that box gives a
// null pointer, which the blocker accepts.
void FilamentTree::UpdateFilamentRow(FilamentDefPtr filament)
{
    auto it = rows.find(filament);
    if (it == rows.end() || !it->second)
        return;
    FilamentRow* row = it->second;
    auto* td = row->findChild<QDoubleSpinBox*>(QStringLiteral("TD"));
    const QSignalBlocker blocker(td);
    row->setFilament(filament, false);
}

// Compares uuids over the whole index, since the request may carry a different record object for
// the same filament. The first match ends the search.
void FilamentTree::HandleEditRequest(FilamentDefPtr filament)
{
    if (!filament)
        return;
    for (const auto& [record, row] : rows) {
        if (record->uuid == filament->uuid) {
            if (row)
                row->editExistingFilament();
            return;
        }
    }
}

// Kept for copy rows built later by createCategoryRow. An adjustment of 0 means no call at all
// there, so bold has no effect without one.
void FilamentTree::setFontParams(float adjustment, bool bold)
{
    fontAdjustment = adjustment;
    fontBold = bold;
}

// Builds a copy row without a parent; the caller must add it to a grid and to the matching list.
// Order matters: the base font goes on before the adjustment, the height is computed once the
// fonts are final, and the signals are connected last.
FilamentRow* FilamentTree::createCategoryRow(const FilamentDefPtr& filament)
{
    auto* row = new FilamentRow(false);
    row->setLabelsVisible(false);
    row->setFilament(filament, false);
    QFont font = QApplication::font();
    font.setPointSize(10);
    font.setWeight(QFont::Bold);
    for (QWidget* child : row->findChildren<QWidget*>())
        child->setFont(font);
    if (fontAdjustment != 0.0f)
        row->setFontParams(fontAdjustment, fontBold);
    row->updateRowHeight();
    watchRepaints(row);
    connectRow(row);
    return row;
}

// Rebuilds the favourite copies from the index and updates the highlight of the library rows on
// the way.
void FilamentTree::refreshFavorites()
{
    VisibilityBatch batch(*this);
    discardCategoryRows(favoriteRows, Category::Favorites);
    DynamicFlowGrid* grid = view(Category::Favorites).grid;
    for (const auto& [record, row] : rows) {
        const bool favourite = isFavorite(*record);
        if (row)
            row->setHighlight(favourite, projectUuids.contains(record->uuid));
        if (!favourite)
            continue;
        FilamentRow* copy = createCategoryRow(record);
        copy->setHighlight(true, false);
        copy->setLabelsVisible(favoriteRows.empty());
        grid->addWidget(copy);
        setRowVisible(copy, true);
        favoriteRows.push_back(copy);
    }
    // The index is ordered by address; the copies follow the tree's order.
    sortCategory(Category::Favorites);

    // An empty category stays hidden even when it is switched on. Three favourites give "★
    // Favorites (3)"; none leaves out the count.
    view(Category::Favorites).container->setVisible(!favoriteRows.empty() && favoritesVisible);
    view(Category::Favorites).header->setText(
        favoriteRows.empty() ? tr("★ Favorites") : tr("★ Favorites (%1)").arg(favoriteRows.size()));
    update();
}

// The sender may itself be a favourite copy, which the refresh discards; it survives until this
// handler returns because discardRow only schedules the deletion.
void FilamentTree::onFavoriteToggled(FilamentDefPtr filament)
{
    refreshFavorites();
    emit FilamentModified(filament);
}

// Library rows carry both marks, active copies only the project mark and favourite copies only the
// favourite mark. restylePending is set before each setHighlight call so that the flag is up while
// it runs.
void FilamentTree::refreshHighlights()
{
    for (const auto& [record, row] : rows) {
        if (!row)
            continue;
        row->restylePending = true;
        row->setHighlight(isFavorite(*record), projectUuids.contains(record->uuid));
    }
    for (FilamentRow* row : projectRows) {
        row->restylePending = true;
        row->setHighlight(false, true);
    }
    for (FilamentRow* row : favoriteRows) {
        row->restylePending = true;
        row->setHighlight(true, false);
    }
}

// Library highlights are updated on every call, but the Active rows are rebuilt only when one of
// the two uuid sets differs from the last call.
void FilamentTree::setProjectFilaments(QSet<QUuid> uuids, QSet<QUuid> disabled,
                                       QMap<QUuid, FilamentDefPtr> filamentDefs)
{
    // Has to be compared before the members are overwritten.
    const bool changed = uuids != projectUuids || disabled != disabledUuids;
    projectUuids = uuids;
    disabledUuids = disabled;

    for (const auto& [record, row] : rows) {
        if (row)
            row->setHighlight(isFavorite(*record), projectUuids.contains(record->uuid));
    }

    if (changed) {
        VisibilityBatch batch(*this);
        discardCategoryRows(projectRows, Category::Project);
        DynamicFlowGrid* grid = view(Category::Project).grid;
        QSet<QUuid> handled;
        // Only the first row appended gets the captions, as projectRows is still empty then. The
        // uuid is noted in handled so that the second loop adds just the filaments the library
        // lacks.
        auto append = [&](const FilamentDefPtr& record, bool notInLibrary) {
            FilamentRow* row = createCategoryRow(record);
            row->setHighlight(false, true);
            if (disabledUuids.contains(record->uuid))
                setDimmed(row, true);
            if (notInLibrary)
                row->markNotInLibrary(true);
            row->setLabelsVisible(projectRows.empty());
            grid->addWidget(row);
            setRowVisible(row, true);
            projectRows.push_back(row);
            handled.insert(record->uuid);
        };
        for (const auto& [record, row] : rows) {
            if (projectUuids.contains(record->uuid))
                append(record, false);
        }
        // With A, B and C in the project, A in the library and B only in filamentDefs, A gets a
        // normal row, B one marked as not in the library, and C none.
        for (const QUuid& uuid : projectUuids) {
            if (handled.contains(uuid))
                continue;
            const FilamentDefPtr record = filamentDefs.value(uuid);
            if (record)
                append(record, true);
        }
        sortCategory(Category::Project);
        view(Category::Project).container->setVisible(!projectRows.empty() && projectVisible);
    }

    updateProjectHeader();
    update();
}

// Counts uuids, not rows, so a project filament without a row is included. Five uuids of which two
// are disabled give "◆ Active (5, 2 disabled)"; disabled uuids outside the project are ignored.
void FilamentTree::updateProjectHeader()
{
    const int total = int(projectUuids.size());
    int disabled = 0;
    for (const QUuid& uuid : projectUuids) {
        if (disabledUuids.contains(uuid))
            ++disabled;
    }
    QString text;
    if (total == 0)
        text = tr("◆ Active");
    else if (disabled == 0)
        text = tr("◆ Active (%1)").arg(total);
    else
        text = tr("◆ Active (%1, %2 disabled)").arg(total).arg(disabled);
    view(Category::Project).header->setText(text);
}

// The flags are stored because refreshFavorites and setProjectFilaments consult them when they
// rebuild. Favorites and Active also need at least one row to appear, while Owned and Unowned show
// even when empty.
void FilamentTree::setCategoryVisibility(bool showFavorites, bool showProject, bool showOwned, bool showUnowned)
{
    favoritesVisible = showFavorites;
    projectVisible = showProject;
    ownedVisible = showOwned;
    unownedVisible = showUnowned;
    view(Category::Favorites).container->setVisible(showFavorites && !favoriteRows.empty());
    view(Category::Project).container->setVisible(showProject && !projectRows.empty());
    view(Category::Owned).container->setVisible(showOwned);
    view(Category::Unowned).container->setVisible(showUnowned);
    update();
}
