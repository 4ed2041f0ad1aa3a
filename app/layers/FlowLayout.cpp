/*
 * Arranges items line by line at their size hints, in the order they were added. doLayout() does
 * the work both for placing and, as a dry run, for heightForWidth(). An event filter on the parent
 * and on the managed widgets invalidates the layout when the parent is resized or a widget is
 * shown or hidden. The parent's size policy is stored as a property on the parent itself, from the
 * constructor until the destructor puts it back.
 */
#include "layers/FlowLayout.h"

#include <QEvent>
#include <QSizePolicy>
#include <QVariant>
#include <QWidget>

FlowLayout::FlowLayout(QWidget* parent, int margin, int hSpacing, int vSpacing)
    : QLayout(parent)
    , m_HSpacing(hSpacing)
    , m_VSpacing(vSpacing)
    , m_Parent(parent)
{
    setContentsMargins(margin, margin, margin, margin);
    if (parent) {
        // The policy has to be saved before it is changed below, because the destructor restores
        // whatever this property holds.
        parent->setProperty(OriginalPolicyProperty, QVariant::fromValue(parent->sizePolicy()));
        QSizePolicy policy = parent->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Preferred);
        policy.setVerticalPolicy(QSizePolicy::Preferred);
        parent->setSizePolicy(policy);
        parent->installEventFilter(this);
    }
}

FlowLayout::~FlowLayout()
{
    if (m_Parent) {
        const QVariant original = m_Parent->property(OriginalPolicyProperty);
        if (original.isValid()) {
            m_Parent->setSizePolicy(original.value<QSizePolicy>());
            // Setting an invalid variant removes the dynamic property, so nothing stale is left on
            // the widget for a later layout.
            m_Parent->setProperty(OriginalPolicyProperty, QVariant());
        }
        m_Parent->removeEventFilter(this);
    }
    // The items belong to the layout and are deleted; their widgets live on and merely lose the
    // filter.
    while (!m_Items.isEmpty()) {
        QLayoutItem* item = m_Items.takeFirst();
        if (QWidget* widget = item->widget())
            widget->removeEventFilter(this);
        delete item;
    }
}

void FlowLayout::addManagedWidget(QWidget* widget)
{
    if (!widget)
        return;
    widget->installEventFilter(this);
    // This gives the widget the layout's parent but creates no item, so the item is appended
    // separately.
    addChildWidget(widget);
    m_Items.append(new QWidgetItem(widget));
    invalidate();
}

int FlowLayout::horizontalSpacing() const
{
    return m_HSpacing;
}

int FlowLayout::verticalSpacing() const
{
    return m_VSpacing;
}

bool FlowLayout::ownsWidget(QObject* object) const
{
    for (QLayoutItem* item : m_Items) {
        if (item->widget() && item->widget() == object)
            return true;
    }
    return false;
}

bool FlowLayout::eventFilter(QObject* object, QEvent* event)
{
    // Line breaks depend on the width, so a resized parent makes the old arrangement stale. A
    // shown or hidden child also changes the space needed, which is why that branch notifies the
    // parent's own layout as well.
    if (object == parentWidget() && m_ManageParent) {
        if (event->type() == QEvent::Resize)
            invalidate();
    } else if ((event->type() == QEvent::Show || event->type() == QEvent::Hide) && ownsWidget(object)) {
        invalidate();
        if (parentWidget())
            parentWidget()->updateGeometry();
    }
    return QLayout::eventFilter(object, event);
}

void FlowLayout::addItem(QLayoutItem* item)
{
    m_Items.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    return index >= 0 && index < m_Items.size() ? m_Items.at(index) : nullptr;
}

// Ownership passes to the caller. An index out of range gives null, which ends the usual loop that
// takes item 0 until nothing is left.
QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_Items.size())
        return nullptr;
    QLayoutItem* item = m_Items.takeAt(index);
    if (QWidget* widget = item->widget())
        widget->removeEventFilter(this);
    return item;
}

int FlowLayout::count() const
{
    return int(m_Items.size());
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

QSize FlowLayout::minimumSize() const
{
    QSize size(-1, -1);
    // The minimum has room for the largest single item, not for a whole line: minimums of 80x20
    // and 50x30 give 80x30 plus the margins.
    for (QLayoutItem* item : m_Items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, false);
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // The rectangle starts at y = 0 and nothing is moved in this run.
    return doLayout(QRect(0, 0, width, 0), true);
}

int FlowLayout::smartSpacing(QStyle::PixelMetric metric, QLayoutItem* item, Qt::Orientation orientation) const
{
    int spacing = -1;
    // The cast fails when this layout sits inside another layout, since its parent is then no
    // widget. The item's own style is asked in that case, or when the parent's style answers -1.
    if (auto* widget = qobject_cast<QWidget*>(parent()))
        spacing = widget->style()->pixelMetric(metric, nullptr, widget);
    if (spacing == -1 && item->widget())
        spacing = item->widget()->style()->layoutSpacing(QSizePolicy::PushButton, QSizePolicy::PushButton,
                                                         orientation);
    return spacing;
}

int FlowLayout::doLayout(const QRect& rect, bool testOnly) const
{
    const QMargins margins = contentsMargins();
    const QRect area = rect.adjusted(margins.left(), margins.top(), -margins.right(), -margins.bottom());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem* item : m_Items) {
        QWidget* widget = item->widget();
        if (widget && widget->isHidden())
            continue;
        int spaceX = m_HSpacing;
        if (spaceX < 0)
            spaceX = smartSpacing(QStyle::PM_LayoutHorizontalSpacing, item, Qt::Horizontal);
        int spaceY = m_VSpacing;
        if (spaceY < 0)
            spaceY = smartSpacing(QStyle::PM_LayoutVerticalSpacing, item, Qt::Vertical);
        // QRect's right() is x + width - 1, hence the + 1 in the test below: two items of 50
        // without spacing exactly fill a width of 100 and stay on one line.
        const QSize size = item->sizeHint();
        // The first item of a line never wraps, however wide it is.
        if (x + size.width() > area.right() + 1 && lineHeight > 0) {
            x = area.x();
            y = y + lineHeight + spaceY;
            lineHeight = 0;
        }
        const int nextX = x + size.width() + spaceX;
        if (!testOnly)
            item->setGeometry(QRect(QPoint(x, y), size));
        lineHeight = qMax(lineHeight, size.height());
        x = nextX;
    }
    return y + lineHeight - rect.y() + margins.bottom();
}
