/*
 * Arranges pinned full-width rows first and then the remaining items in columns, skipping hidden
 * widgets. Adding items, or showing and hiding grid widgets, invalidates the cached columns and
 * height; the next size query or placement rebuilds them through updateColumns() and doLayout().
 * The column count comes from the surrounding viewport rather than from the rectangle the layout
 * is given. A changed count is reported to the parent and to the layout around it, which can call
 * back into this one.
 */
#include "layers/DynamicFlowGrid.h"

#include <QEvent>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <cmath>

DynamicFlowGrid::DynamicFlowGrid(QWidget* parent)
    : DynamicFlowGrid(Config(), parent)
{
}

DynamicFlowGrid::DynamicFlowGrid(Config config, QWidget* parent)
    : QLayout(parent)
    , m_Config(config)
{
    setContentsMargins(4, 4, 4, 4);
}

DynamicFlowGrid::~DynamicFlowGrid()
{
    // takeAt(0) empties the pinned rows first, then the grid, and answers null when both are gone.
    // Deleting an item leaves its widget alive.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void DynamicFlowGrid::adopt(QWidget* widget)
{
    widget->installEventFilter(this);
    // Setting a parent hides a widget in Qt, so one that already has the right parent is left
    // alone.
    if (widget->parentWidget() != parentWidget())
        widget->setParent(parentWidget());
}

void DynamicFlowGrid::addWidget(QWidget* widget)
{
    if (!widget)
        return;
    adopt(widget);
    m_Items.append(new QWidgetItemV2(widget));
    invalidate();
}

void DynamicFlowGrid::insertWidget(int index, QWidget* widget)
{
    if (!widget)
        return;
    adopt(widget);
    // The index counts grid items without the pinned rows; -1 becomes 0 and anything too large
    // appends.
    m_Items.insert(std::clamp(index, 0, int(m_Items.size())), new QWidgetItemV2(widget));
    invalidate();
}

void DynamicFlowGrid::addWidgetAt(QWidget* widget, int row, int)
{
    // With the default maxPinnedRows of 0, row 0 is already refused.
    if (!widget || row >= m_Config.maxPinnedRows)
        return;
    adopt(widget);
    if (QLayoutItem* replaced = m_Pinned.value(row, nullptr)) {
        // Pinning the same widget to its row again must keep the filter that adopt() has just
        // installed, so it is removed from a different widget only.
        if (replaced->widget() && replaced->widget() != widget)
            replaced->widget()->removeEventFilter(this);
        delete replaced;
    }
    m_Pinned.insert(row, new QWidgetItemV2(widget));
    invalidate();
}

bool DynamicFlowGrid::ownsGridWidget(QObject* object) const
{
    // The grid watches exactly the widgets of its items: adopting a widget
    // installs the filter and taking its item out removes it. So a watched
    // widget that is not pinned is a grid item's widget, and a grid of
    // thousands of rows does not search its items for every shown row.
    for (QLayoutItem* item : m_Pinned) {
        if (item->widget() == object)
            return false;
    }
    return object && object->isWidgetType();
}

bool DynamicFlowGrid::eventFilter(QObject* object, QEvent* event)
{
    if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && ownsGridWidget(object)) {
        invalidate();
        if (parentWidget())
            parentWidget()->updateGeometry();
    }
    return QLayout::eventFilter(object, event);
}

void DynamicFlowGrid::addItem(QLayoutItem* item)
{
    m_Items.append(item);
    invalidate();
}

QLayoutItem* DynamicFlowGrid::itemAt(int index) const
{
    if (index < 0)
        return nullptr;
    // Layout indices run through the pinned rows in ascending row order and then through the grid.
    // With two pinned rows, index 3 is m_Items[1]. takeAt() and count() use the same numbering.
    if (index < m_Pinned.size())
        return std::next(m_Pinned.begin(), index).value();
    index -= int(m_Pinned.size());
    return index < m_Items.size() ? m_Items.at(index) : nullptr;
}

// The caller becomes the owner of the returned item. Its widget is no longer watched from here on,
// which ownsGridWidget() relies on.
QLayoutItem* DynamicFlowGrid::takeAt(int index)
{
    if (index < 0)
        return nullptr;
    QLayoutItem* item = nullptr;
    if (index < m_Pinned.size()) {
        auto it = std::next(m_Pinned.begin(), index);
        item = it.value();
        m_Pinned.erase(it);
    } else {
        index -= int(m_Pinned.size());
        if (index >= m_Items.size())
            return nullptr;
        item = m_Items.takeAt(index);
    }
    if (item->widget())
        item->widget()->removeEventFilter(this);
    return item;
}

int DynamicFlowGrid::count() const
{
    return int(m_Pinned.size() + m_Items.size());
}

// The nearest viewport or scroll area above the grid decides the width, and the parent's own width
// serves when there is none. Margins are taken off in both cases; the 200 for a layout without a
// parent is returned as it is.
int DynamicFlowGrid::availableWidth() const
{
    QWidget* parent = parentWidget();
    if (!parent)
        return 200;
    int width = -1;
    for (QWidget* ancestor = parent; ancestor; ancestor = ancestor->parentWidget()) {
        if (qstrcmp(ancestor->metaObject()->className(), "QViewport") == 0) {
            width = ancestor->width();
            break;
        }
        if (auto* scroll = qobject_cast<QScrollArea*>(ancestor)) {
            width = scroll->viewport()->width();
            break;
        }
    }
    if (width < 0)
        width = parent->width();
    const QMargins margins = contentsMargins();
    return width - margins.left() - margins.right();
}

void DynamicFlowGrid::updateColumns() const
{
    const int available = availableWidth();
    // m_LastWidth moves only when the columns are recounted, so small changes add up: with a
    // spacing of 4, going from 400 to 403 keeps the columns and reaching 404 recounts them.
    if (m_ColumnsValid && std::abs(available - m_LastWidth) < m_Config.horizontalSpacing)
        return;
    m_LastWidth = available;

    int widest = m_Config.minColumnWidth;
    for (QLayoutItem* item : m_Items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        widest = std::max(widest, item->sizeHint().width());
    }
    // n columns need n widths but only n - 1 gaps, hence one spacing added to the available width.
    // With 320 available, a widest item of 50 and a spacing of 4, 324 / 54 gives exactly 6
    // columns.
    const double fraction = double(available + m_Config.horizontalSpacing) / (widest + m_Config.horizontalSpacing);
    int fitting = std::max(1, int(std::floor(fraction)));
    if (m_Config.maxColumns > 0)
        fitting = std::min(fitting, m_Config.maxColumns);

    const int previous = m_Columns;
    // After an invalidation the fitting count is taken at once. Otherwise a drop has to pass the
    // margin: from 4 columns, a fraction of 3.3 keeps 4 and 3.2 goes down to 3.
    if (!m_ColumnsValid)
        m_Columns = fitting;
    else if ((fitting > previous && fraction > previous + 0.25) || (fitting < previous && fraction < previous - 0.75))
        m_Columns = fitting;

    m_ColumnWidths = QList<int>(m_Columns, m_Config.minColumnWidth);
    int visible = 0;
    for (QLayoutItem* item : m_Items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        // Hidden items are not counted, so the column found here is the one doLayout() gives the
        // same item. Both loops must skip the same items.
        int& column = m_ColumnWidths[visible % m_Columns];
        column = std::max(column, item->sizeHint().width());
        ++visible;
    }
    m_ColumnsValid = true;

    // This comes after m_ColumnsValid is set, because activating the outer layout can ask this
    // grid for its size again; the nested call then finds finished columns.
    if (m_Columns != previous) {
        if (QWidget* parent = parentWidget()) {
            parent->updateGeometry();
            if (QWidget* outer = parent->parentWidget(); outer && outer->layout()) {
                outer->layout()->invalidate();
                outer->layout()->activate();
            }
        }
    }
}

// Places the items, or with testOnly just adds up the height. The result contains the rectangle's
// top, so it is a plain height only for a rectangle starting at y = 0, as measuredHeight() passes.
// Two rows 20 high with margins of 4 and a spacing of 2 give 4 + 20 + 2 + 20 + 4 + 10 = 60.
int DynamicFlowGrid::doLayout(const QRect& rect, bool testOnly) const
{
    updateColumns();
    const QMargins margins = contentsMargins();
    const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int y = area.y();
    for (QLayoutItem* item : m_Pinned) {
        QWidget* widget = item->widget();
        if (widget && widget->isHidden())
            continue;
        const int height = widget ? widget->sizeHint().height() : item->sizeHint().height();
        if (!testOnly)
            item->setGeometry(QRect(area.x(), y, area.width(), height));
        // The spacing is added after the last pinned row too and separates it from the grid.
        y += height + m_Config.verticalSpacing;
    }

    int x = area.x();
    int rowHeight = 0;
    int column = 0;
    for (QLayoutItem* item : m_Items) {
        if (item->widget() && item->widget()->isHidden())
            continue;
        if (column >= m_Columns) {
            x = area.x();
            y += rowHeight + m_Config.verticalSpacing;
            rowHeight = 0;
            column = 0;
        }
        const QSize hint = item->sizeHint();
        const int width = m_ColumnWidths.value(column, m_Config.minColumnWidth);
        // Each item keeps its own height, so shorter ones sit at the top of their row.
        if (!testOnly)
            item->setGeometry(QRect(x, y, width, hint.height()));
        x += width + m_Config.horizontalSpacing;
        rowHeight = std::max(rowHeight, hint.height());
        ++column;
    }
    return margins.bottom() + y + rowHeight + 10;
}

int DynamicFlowGrid::measuredHeight() const
{
    // The measure depends on the items, which invalidate the grid when they
    // change, and on the available width, which does not: it is part of
    // the cache key. The rectangle's width plays no part in the measure.
    const int available = availableWidth();
    if (m_HeightValid && m_ColumnsValid && available == m_HeightAvailable)
        return m_Height;
    const int height = doLayout(QRect(), true);
    m_Height = height;
    m_HeightAvailable = availableWidth();
    // Reporting a new column count inside doLayout() can invalidate the grid again. The columns
    // are then no longer valid, and the height just measured must not be cached as valid either.
    m_HeightValid = m_ColumnsValid;
    return height;
}

QSize DynamicFlowGrid::sizeHint() const
{
    int width = 200;
    // Three columns of 50 with a spacing of 4 and margins of 4 make 8 + 150 + 8 = 166. While the
    // columns are invalid, 200 plus the margins stands in.
    if (m_ColumnsValid) {
        width = (m_Columns - 1) * m_Config.horizontalSpacing;
        for (int column : m_ColumnWidths)
            width += column;
    }
    const QMargins margins = contentsMargins();
    width += margins.left() + margins.right();
    return QSize(width, measuredHeight());
}

QSize DynamicFlowGrid::minimumSize() const
{
    return QSize(m_Config.minColumnWidth, measuredHeight());
}

void DynamicFlowGrid::setGeometry(const QRect& rect)
{
    // Activating the outer layout below can lead back here with the same rectangle. The base class
    // has stored it by then, so this test ends the cycle.
    if (rect == geometry())
        return;
    QLayout::setGeometry(rect);
    doLayout(rect, false);
    if (QWidget* parent = parentWidget()) {
        parent->updateGeometry();
        if (QWidget* outer = parent->parentWidget(); outer && outer->layout()) {
            outer->layout()->invalidate();
            outer->layout()->activate();
        }
    }
}

bool DynamicFlowGrid::hasHeightForWidth() const
{
    return true;
}

// The width asked about is ignored, since the height follows from availableWidth().
int DynamicFlowGrid::heightForWidth(int) const
{
    return measuredHeight();
}

void DynamicFlowGrid::invalidate()
{
    // m_Columns keeps its old value, so updateColumns() can still tell whether the new count
    // differs and needs reporting.
    m_ColumnsValid = false;
    m_HeightValid = false;
    QLayout::invalidate();
}
