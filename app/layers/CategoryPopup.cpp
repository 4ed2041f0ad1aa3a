/*
 * Shows draggable icons in a frameless popup, one page per category, with a coloured header for
 * moving between pages. A page stacks its icons in a column, scrolls them by drag or wheel, and
 * turns a long sideways drag into a drag and drop carrying the icon's JSON. The popup keeps
 * category names and pages in matching order, so one index selects both, and a map finds a page by
 * name. Page heights follow from the forced size less the header and the extra area, and resizes
 * that differ from the forced size are undone. Removal requests travel from icon to page to popup,
 * which emits them as JSON.
 */
#include "layers/CategoryPopup.h"

#include "filaments/FilamentLibrary.h"
#include "layers/FlowLayout.h"

#include <QApplication>
#include <QDebug>
#include <QDrag>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyleHints>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>
#include <exception>

// startDrag() reads the result as soon as this returns, so a replacement has to block until the
// drag is over, as exec() does with its own event loop.
std::function<Qt::DropAction(QDrag *)> CategoryContent::dragRunner = [](QDrag *drag) {
    return drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
};

// Blocks while the menu is open and returns the chosen action, or null when the menu is dismissed.
std::function<QAction *(QMenu *, QPoint)> CategoryContent::menuRunner = [](QMenu *menu, QPoint at) {
    return menu->exec(at);
};

CategoryContent::CategoryContent(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_DragTimer.setSingleShot(true);
    // The timer is single-shot; checkDragBounds() starts it again for as long as it wants to keep
    // polling.
    m_DragTimer.setInterval(100);
    connect(&m_DragTimer, &QTimer::timeout, this, &CategoryContent::checkDragBounds);
    // The 16 ms interval belongs to the factor 0.016 in updateInertialScroll(); change both
    // together or the scroll speed changes.
    m_InertiaTimer.setInterval(16);
    connect(&m_InertiaTimer, &QTimer::timeout, this, &CategoryContent::updateInertialScroll);
    m_ScrollAnimation = new QPropertyAnimation(this, "scrollOffset", this);
    m_ScrollAnimation->setDuration(300);
    m_ScrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_ScrollAnimation, &QPropertyAnimation::finished, this, &CategoryContent::scrollFinished);
}

// Takes the icon over as a child and puts it in place of one with the same name, or at the end.
// The icon is measured against the page, so the page needs its final size first. Icons without a
// name count as having the same name, so a later one replaces an earlier one.
void CategoryContent::addItem(IconWidget<QJsonObject> *icon)
{
    if (!icon)
        return;
    const QString name = icon->item().value(QLatin1String("name")).toString();
    icon->setParent(this);
    // A tall page passes only a width and a wide one only a height: a page of 200 by 400 asks for
    // 180 by 0.
    const QPixmap picture = width() < height() ? icon->iconPixmap(QSize(width() - 20, 0))
                                               : icon->iconPixmap(QSize(0, height() - 20));
    icon->setFixedSize(width() - 20, picture.height());
    icon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(icon, &SignalBase::RemoveWidget, this, &CategoryContent::removeWidget);

    bool replaced = false;
    for (int i = 0; i < m_Items.size(); ++i) {
        IconWidget<QJsonObject> *old = m_Items[i];
        if (old && old != icon && old->item().value(QLatin1String("name")).toString() == name) {
            // The new icon takes the old one's slot, which keeps the order. Deletion is deferred,
            // so events still being handled for the old icon can finish.
            m_Items[i] = icon;
            old->setParent(nullptr);
            old->deleteLater();
            replaced = true;
            break;
        }
    }
    if (!replaced)
        m_Items.append(icon);
    // setParent() leaves a widget hidden, so it must be shown again; on a hidden page it appears
    // together with the page.
    icon->show();
    layoutItems();
}

double CategoryContent::maxScrollOffset() const
{
    double total = 0.0;
    for (const auto *item : m_Items)
        total += item->height() + m_Spacing;
    // Spacing lies only between icons, so the one after the last is taken off. Three icons of 100
    // with spacing 10 in a page 200 high make 320 and allow an offset of 120; a column that fits
    // allows 0.
    if (!m_Items.isEmpty())
        total -= m_Spacing;
    return qMax(0.0, total - height());
}

void CategoryContent::setScrollOffset(double offset)
{
    // Clamping here lets callers pass raw sums of offset and movement. Changes up to 0.01 are
    // dropped, which avoids moving the icons for nothing.
    const double clamped = qBound(0.0, offset, maxScrollOffset());
    if (std::abs(clamped - m_ScrollOffset) > 0.01) {
        m_ScrollOffset = clamped;
        layoutItems();
    }
}

void CategoryContent::setTargetScrollOffset(double offset)
{
    // Only records the clamped target; no icon moves until the scroll offset itself changes.
    m_TargetScrollOffset = qBound(0.0, offset, maxScrollOffset());
}

void CategoryContent::layoutItems()
{
    // Scrolling moves the child widgets themselves: the first icon starts above the page's top
    // edge by the offset, and the page clips what lies outside.
    int y = int(-m_ScrollOffset);
    for (auto *item : m_Items) {
        item->move((width() - item->width()) / 2, y);
        y += item->height() + m_Spacing;
    }
}

QMimeData *CategoryContent::dragPayload(const QJsonObject &item)
{
    // The caller owns the returned object until it hands it to a QDrag, which then deletes it.
    auto *data = new QMimeData;
    data->setData(QStringLiteral("application/json"), QJsonDocument(item).toJson(QJsonDocument::Indented));
    return data;
}

void CategoryContent::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The press point decides later whether this becomes a drag, while the last point yields the
    // scroll steps. A press between icons leaves m_PressedItem null and can only scroll.
    m_PressPos = m_LastPos = event->position().toPoint();
    m_Pressed = true;
    m_PressedItem = nullptr;
    for (auto *item : m_Items) {
        if (item && item->geometry().contains(m_PressPos)) {
            m_PressedItem = item;
            break;
        }
    }
    if (m_Popup)
        m_Popup->notePress();
    event->accept();
}

void CategoryContent::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_Pressed || m_DragStarted) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const int dx = std::abs(pos.x() - m_PressPos.x());
    // Only sideways distance from the press counts, so vertical movement stays scrolling. With a
    // start distance of 10 the drag begins at 40 pixels.
    if (dx >= 4 * QApplication::startDragDistance() && m_PressedItem) {
        m_DragStarted = true;
        qDebug() << "Drag Exec Timer Started " << this;
        // The delay lets this handler return before the drag enters its own event loop.
        // m_DragStarted is set already, so further moves neither scroll nor start a second drag.
        QTimer::singleShot(10, this, &CategoryContent::startDragTimerFired);
        return;
    }
    // The contents follow the pointer: moving down by 15 lowers the offset by 15.
    setScrollOffset(m_ScrollOffset - (pos.y() - m_LastPos.y()));
    m_LastPos = pos;
}

void CategoryContent::startDragTimerFired()
{
    qDebug() << "Timer Executed";
    // The popup may have been hidden or lost focus during the delay. After an abort m_Pressed
    // stays set, so another move with the button held can try again.
    if (m_Popup && m_Popup->hasDragFocus()) {
        m_Pressed = false;
        startDrag(m_PressedItem);
        return;
    }
    qDebug() << "Popup invalid, aborting drag";
    m_DragStarted = false;
}

void CategoryContent::startDrag(IconWidget<QJsonObject> *item)
{
    // A release during the delay has cleared the pressed item; the flag must still be reset, or
    // later moves would be ignored.
    if (!item) {
        m_DragStarted = false;
        return;
    }
    Qt::DropAction action = Qt::IgnoreAction;
    try {
        // Drop targets see this object as the drag's source: the popup's parent where there is
        // one, otherwise the page.
        QObject *source = (m_Popup && m_Popup->parentWidget()) ? static_cast<QObject *>(m_Popup->parentWidget())
                                                               : static_cast<QObject *>(this);
        auto *drag = new QDrag(source);
        drag->setMimeData(dragPayload(item->item()));
        const QPixmap picture = item->iconPixmap(item->size());
        drag->setPixmap(picture);
        // Puts the lower left corner of the picture at the pointer, so the picture lies above and
        // to the right of it.
        drag->setHotSpot(QPoint(0, picture.height()));
        qDebug() << "Executing drag in object: " << this;
        // Has to be started before the runner, which does not return until the drag has ended.
        m_DragTimer.start();
        action = dragRunner(drag);
        qDebug() << "Drag completed with action:" << action;
        drag->deleteLater();
    } catch (const std::exception &error) {
        qWarning() << "Exception during drag" << error.what();
    } catch (...) {
        qWarning() << "Exception during drag";
    }
    // Reached after an exception too, since both handlers above swallow it. The press state is
    // reset here because the release that ends a drag is consumed by the drag and drop handling.
    m_DragStarted = false;
    m_PressedItem = nullptr;
    m_Pressed = false;
    m_DragTimer.stop();
    releaseMouse();
    // An exception or a refused drop leaves IgnoreAction, and the popup stays open for another
    // try.
    if (action != Qt::IgnoreAction && m_Popup)
        m_Popup->hide();
}

void CategoryContent::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_Pressed) {
        m_Pressed = false;
        m_PressedItem = nullptr;
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CategoryContent::wheelEvent(QWheelEvent *event)
{
    // In the top 50 pixels the event is ignored, so Qt offers it to the parent instead of
    // scrolling the page.
    if (event->position().y() <= 50) {
        event->ignore();
        return;
    }
    // One notch of 120 moves the column by 50 pixels; turning the wheel up lowers the offset.
    setScrollOffset(m_ScrollOffset - (event->angleDelta().y() / 120.0) * 50.0);
    event->accept();
}

void CategoryContent::updateInertialScroll()
{
    if (std::abs(m_ScrollVelocity) < 1.0) {
        m_InertiaTimer.stop();
        return;
    }
    // The velocity is in pixels per second, positive towards the top. At 1000 a tick moves 16
    // pixels and leaves 950; the loss of 5 percent per tick ends the motion once it is below 1.
    const double next = qBound(0.0, m_ScrollOffset - m_ScrollVelocity * 0.016, maxScrollOffset());
    if (std::abs(next - m_ScrollOffset) > 0.01) {
        m_ScrollOffset = next;
        layoutItems();
    }
    m_ScrollVelocity *= 0.95;
}

void CategoryContent::removeWidget(QVariant def)
{
    // Relies on sender(), so it works only as a slot of the icon's signal. In any other call no
    // icon is removed and only the request is passed on.
    auto *icon = dynamic_cast<IconWidget<QJsonObject> *>(sender());
    if (icon) {
        m_Items.removeAll(icon);
        icon->hide();
        // The icon is still inside its own signal here, so it must not be deleted at once.
        icon->deleteLater();
    }
    emit RemoveContent(def);
}

void CategoryContent::checkDragBounds()
{
    // Returning here does not restart the one-shot timer, so polling ends. Otherwise it repeats
    // every 100 ms while the left button is down and releases the mouse grab once it is up.
    if (!m_DragExecuting)
        return;
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        m_DragTimer.start();
        return;
    }
    qDebug() << "Left mouse button released, aborting drag";
    qDebug() << "Checking drag";
    m_DragTimer.stop();
    releaseMouse();
}

// ---------------------------------------------------------------------------

CategoryPopup::CategoryPopup(QSize size, QStringList categories, QMap<QString, WidgetList> icons, QWidget *parent)
    : QFrame(parent)
    , m_Categories(categories)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setContentsMargins(0, 0, 0, 0);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(10, 10, 10, 10);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(size);

    m_Header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(m_Header);
    headerLayout->setSpacing(4);
    headerLayout->setContentsMargins(0, 8, 0, 8);
    m_HeaderLabel = new QLabel(m_Categories.value(0), m_Header);
    m_HeaderLabel->setAlignment(Qt::AlignCenter);
    m_HeaderLabel->setWordWrap(true);
    m_HeaderLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    headerLayout->addWidget(m_HeaderLabel);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->setContentsMargins(4, 0, 4, 0);
    m_LeftButton = new QPushButton(QStringLiteral("←"), m_Header);
    m_RightButton = new QPushButton(QStringLiteral("→"), m_Header);
    m_LeftButton->setFixedSize(40, 30);
    m_RightButton->setFixedSize(40, 30);
    row->addStretch();
    row->addWidget(m_LeftButton);
    row->addWidget(m_RightButton);
    row->addStretch();
    headerLayout->addLayout(row);
    connect(m_LeftButton, &QPushButton::clicked, this, [this] { animateToIndex(m_CurrentIndex - 1); });
    connect(m_RightButton, &QPushButton::clicked, this, [this] { animateToIndex(m_CurrentIndex + 1); });
    layout->addWidget(m_Header);
    // Needs the label and both buttons to exist, as it sets the style sheet of each.
    applyStyle(0);
    m_LeftButton->setEnabled(false);
    m_RightButton->setEnabled(m_Categories.size() > 1);

    m_ContentArea = new QWidget(this);
    m_ContentArea->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    m_ContentArea->setFixedSize(size.width(), qMax(0, size.height() - 80));
    layout->addWidget(m_ContentArea);
    // Nothing has been laid out yet, so the header's size hint stands in for its height.
    const QSize pageSize(size.width() - 20, qMax(0, size.height() - m_Header->sizeHint().height() - 20));
    for (const QString &category : m_Categories) {
        CategoryContent *page = createPage(pageSize);
        for (IconWidget<QJsonObject> *icon : icons.value(category)) {
            page->addItem(icon);
            if (icon)
                icon->show();
        }
        // The pages lie on top of each other in the content area, which has no layout; exactly one
        // should be visible.
        page->hide();
        m_Pages.append(page);
        m_PageByCategory.insert(category, page);
    }
    if (!m_Pages.isEmpty())
        m_Pages.first()->show();

    m_ExtraArea = new QWidget(this);
    m_ExtraArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // addWidget() casts this area's layout to FlowLayout without a check, so the type must stay
    // the same.
    new FlowLayout(m_ExtraArea, 4, 4, 4);
    m_ExtraArea->hide();
    layout->addWidget(m_ExtraArea);

    // Animates an integer property, so a jump over several categories passes through the pages
    // between them.
    m_IndexAnimation = new QPropertyAnimation(this, "currentIndex", this);
    m_IndexAnimation->setDuration(300);
    m_IndexAnimation->setEasingCurve(QEasingCurve::OutCubic);
    m_Header->installEventFilter(this);
}

CategoryContent *CategoryPopup::createPage(QSize size)
{
    // The caller still has to hide the page and enter it in m_Pages and m_PageByCategory. The size
    // is fixed here because addItem() measures icons against it.
    auto *page = new CategoryContent(m_ContentArea);
    page->setFixedSize(qMax(0, size.width()), qMax(0, size.height()));
    page->setPopup(this);
    connect(page, &CategoryContent::RemoveContent, this, &CategoryPopup::removeContent);
    return page;
}

void CategoryPopup::showCategory(const QString &category, IconWidget<QJsonObject> *icon)
{
    CategoryContent *page = m_PageByCategory.value(category);
    if (!page) {
        // isVisibleTo() is true for a shown area even while the popup itself is hidden, so its
        // space is reserved before the popup opens.
        const int extra = m_ExtraArea->isVisibleTo(this) ? m_ExtraArea->height() : 0;
        page = createPage(QSize(width() - 20, height() - extra - m_Header->height() - 20));
        page->hide();
        // Page and name are appended together, since setCurrentIndex() uses one index for both
        // lists. The new page stays hidden and the current category does not change.
        m_Pages.append(page);
        m_Categories.append(category);
        m_PageByCategory.insert(category, page);
    }
    page->addItem(icon);
}

bool CategoryPopup::showStoredFragment(const FilamentLibrary *library, const QString &category, const QString &name)
{
    const QJsonObject stored = library ? library->coreSample(category, name) : QJsonObject();
    if (stored.isEmpty())
        return false;
    QJsonObject fragment = stored;
    // Both keys overwrite what the sample may hold. addItem() compares the name, so storing the
    // same fragment twice replaces its icon rather than adding another.
    fragment.insert(QStringLiteral("name"), name);
    fragment.insert(QStringLiteral("category"), category);
    showCategory(category, new CoreSampleIcon(fragment));
    return true;
}

void CategoryPopup::addWidget(QWidget *widget)
{
    if (!widget)
        return;
    static_cast<FlowLayout *>(m_ExtraArea->layout())->addManagedWidget(widget);
    m_ExtraArea->show();
    // The extra area takes its height from the pages, so they must shrink as soon as it is shown.
    fitPages();
}

void CategoryPopup::setCurrentIndex(int index)
{
    if (index < 0 || index >= m_Categories.size() || index == m_CurrentIndex)
        return;
    const int previous = m_CurrentIndex;
    m_CurrentIndex = index;
    // The text has to be set before applyStyle(), which picks the font size from the label's
    // current text.
    m_HeaderLabel->setText(m_Categories.at(index));
    applyStyle(index);
    m_LeftButton->setEnabled(index > 0);
    m_RightButton->setEnabled(index < m_Categories.size() - 1);
    if (previous >= 0 && previous < m_Pages.size())
        m_Pages[previous]->hide();
    if (index < m_Pages.size())
        m_Pages[index]->show();
}

void CategoryPopup::animateToIndex(int index)
{
    if (m_Categories.isEmpty())
        return;
    // The buttons, keys and wheel may ask for one step too far: at index 2 of three categories, 3
    // becomes 2 and nothing happens.
    const int wanted = qBound(0, index, int(m_Categories.size()) - 1);
    if (wanted == m_CurrentIndex)
        return;
    m_IndexAnimation->stop();
    // A running animation is stopped and the new one starts from the page now shown, so quick
    // clicks do not jump back.
    m_IndexAnimation->setStartValue(m_CurrentIndex);
    m_IndexAnimation->setEndValue(wanted);
    m_IndexAnimation->start();
}

bool CategoryPopup::hasDragFocus() const
{
    if (!isVisible())
        return false;
    if (hasFocus() || isAncestorOf(QApplication::focusWidget()))
        return true;
    // The window asks X11 not to give it keyboard focus, so a press since it was shown counts as
    // well.
    return m_PressedSinceShown;
}

void CategoryPopup::hideEvent(QHideEvent *event)
{
    // The next showing needs a press of its own before a drag may start without focus.
    m_PressedSinceShown = false;
    QFrame::hideEvent(event);
}

void CategoryPopup::removeContent(QVariant def)
{
    // Only a variant holding exactly a QJsonObject is passed on; other types are dropped silently.
    if (def.metaType() == QMetaType::fromType<QJsonObject>())
        emit contentRemoved(def.value<QJsonObject>());
}

std::pair<QColor, QColor> CategoryPopup::categoryPalette(int index)
{
    static const std::pair<QColor, QColor> palette[10] = {
        {QColor(230, 25, 75), Qt::white},   {QColor(60, 180, 75), Qt::black},  {QColor(0, 130, 200), Qt::white},
        {QColor(245, 130, 48), Qt::black},  {QColor(145, 30, 180), Qt::white}, {QColor(70, 240, 240), Qt::black},
        {QColor(240, 50, 230), Qt::white},  {QColor(210, 245, 60), Qt::black}, {QColor(250, 190, 212), Qt::black},
        {QColor(0, 128, 128), Qt::white},
    };
    // The second addition keeps negative indexes in range, as % keeps the sign in C++: -1 gives 9,
    // and 12 gives 2.
    const int slot = ((index % 10) + 10) % 10;
    return palette[slot];
}

void CategoryPopup::applyStyle(int index)
{
    const auto [background, text] = categoryPalette(index);
    const QColor light = background.lighter(110);
    const QColor dark = background.darker(120);
    m_Header->setStyleSheet(QStringLiteral("QWidget {     background: qlineargradient(x1:0, y1:0, x2:0, y2:1,         "
                                           "stop:0 rgb(%1, %2, %3),         stop:1 rgb(%4, %5, %6));     "
                                           "border-radius: 8px; }")
                                .arg(light.red())
                                .arg(light.green())
                                .arg(light.blue())
                                .arg(dark.red())
                                .arg(dark.green())
                                .arg(dark.blue()));
    const int pixels = fitFontSize(m_HeaderLabel->text(), m_HeaderLabel->size());
    m_HeaderLabel->setStyleSheet(QStringLiteral("QLabel {     color: rgb(%1, %2, %3);     font-size: %4px;     "
                                                "font-weight: bold;     padding: 8px; }")
                                     .arg(text.red())
                                     .arg(text.green())
                                     .arg(text.blue())
                                     .arg(pixels));
    // Each marker appears twice, and arg() replaces all places of a marker at once, so three
    // values fill six places.
    const QString buttons =
        QStringLiteral("QPushButton {     color: rgb(%1, %2, %3);     background: rgba(255, 255, 255, 0.1);     "
                       "border: 1px solid rgba(255, 255, 255, 0.2);     border-radius: 4px;     font-size: 16px;     "
                       "font-weight: bold;     padding: 4px; } QPushButton:hover {     background: rgba(255, 255, "
                       "255, 0.2); } QPushButton:pressed {     background: rgba(0, 0, 0, 0.1); } "
                       "QPushButton:disabled {     color: rgba(%1, %2, %3, 0.3);     background: rgba(255, 255, 255, "
                       "0.05);     border: 1px solid rgba(255, 255, 255, 0.1); }")
            .arg(text.red())
            .arg(text.green())
            .arg(text.blue());
    m_LeftButton->setStyleSheet(buttons);
    m_RightButton->setStyleSheet(buttons);
}

int CategoryPopup::fitFontSize(const QString &text, QSize box) const
{
    // Leaves room for the 8 pixel padding that the label's style sheet sets on either side.
    const int lineWidth = box.width() - 16;
    for (int n = 24; n >= 11; --n) {
        QFont font = m_HeaderLabel->font();
        font.setPixelSize(n);
        font.setWeight(QFont::Bold);
        const QFontMetrics metrics(font);
        bool wordTooWide = false;
        for (const QString &word : text.split(QLatin1Char(' '))) {
            // Wrapping at spaces cannot help a word wider than the line, so such a size is
            // rejected before any layout is tried.
            if (metrics.horizontalAdvance(word) > lineWidth) {
                wordTooWide = true;
                break;
            }
        }
        if (wordTooWide)
            continue;
        QTextLayout textLayout(text, font);
        textLayout.beginLayout();
        double used = 0.0;
        bool fits = true;
        while (true) {
            QTextLine line = textLayout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
            used += metrics.lineSpacing();
            // With a box 60 high and a line spacing of 29 the limit is 52: one line fits, two need
            // 58, and the next smaller size is tried.
            if (used > box.height() - 8) {
                fits = false;
                break;
            }
        }
        textLayout.endLayout();
        if (fits)
            return n;
    }
    return 10;
}

void CategoryPopup::fitPages()
{
    // Rendering an icon during construction can deliver resize events first.
    if (!m_ExtraArea || !m_ContentArea)
        return;
    const int extra = m_ExtraArea->isVisibleTo(this) ? m_ExtraArea->sizeHint().height() : 0;
    // Uses the forced height rather than the current one: 400 less an extra area of 50, a header
    // of 80 and margins of 20 leaves 250.
    const int available = qMax(0, forcedSize.height() - extra - m_Header->sizeHint().height() - 20);
    const QSize pageSize(qMax(0, width() - 20), available);
    m_ContentArea->setFixedSize(pageSize);
    // Hidden pages are resized too, so switching needs no new fitting. The icons are placed again
    // because their centring depends on the page width.
    for (CategoryContent *page : m_Pages) {
        page->setFixedSize(pageSize);
        page->layoutItems();
    }
}

void CategoryPopup::forceSize()
{
    if (!forcedSize.isValid())
        return;
    // When the popup already has the forced size, setFixedSize() causes no resize event, so the
    // pages are fitted here in any case.
    fitPages();
    setFixedSize(forcedSize);
}

void CategoryPopup::resizeEvent(QResizeEvent *event)
{
    // With 300 by 400 forced, a resize to 300 by 450 is dropped here, while one to 280 by 400
    // reaches the queued correction below.
    if (forcedSize.isValid() && event->size().height() > forcedSize.height()) {
        qDebug() << "Resize event height > forcedSize height.  Ignoring event";
        return;
    }
    QFrame::resizeEvent(event);
    if (event->size() == event->oldSize())
        return;
    qDebug() << "CategoryPopup resize from" << event->oldSize() << "to" << event->size();
    if (!forcedSize.isValid() || forcedSize == event->size()) {
        fitPages();
        return;
    }
    qDebug() << "Blocking unauthorized resize attempt";
    // Queued so that the size is put back after this resize has been handled, not from within it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            setFixedSize(forcedSize);
            fitPages();
        },
        Qt::QueuedConnection);
}

bool CategoryPopup::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        qDebug() << "Layout request received in CategoryPopup";
        for (const CategoryContent *page : std::as_const(m_Pages)) {
            // A layout pass could move or resize the pages under a running drag, so the request is
            // swallowed while one has started.
            if (page->dragStarted()) {
                qDebug() << "Drag detected, aborting layout request";
                return true;
            }
        }
    }
    return QFrame::event(event);
}

bool CategoryPopup::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_Header && event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        const int last = int(m_Categories.size()) - 1;
        if (wheel->angleDelta().y() > 0) {
            if (m_CurrentIndex > 0)
                animateToIndex(m_CurrentIndex - 1);
        } else if (wheel->angleDelta().y() < 0 && m_CurrentIndex < last) {
            animateToIndex(m_CurrentIndex + 1);
        }
        // The wheel event is consumed at the first and last category too, so it does not travel on
        // to other widgets.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void CategoryPopup::keyReleaseEvent(QKeyEvent *event)
{
    // S and Escape close the popup when the key is released, which also forgets the earlier press
    // through hideEvent().
    if (event->key() == Qt::Key_S || event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    if (event->key() == Qt::Key_Left)
        animateToIndex(m_CurrentIndex - 1);
    else if (event->key() == Qt::Key_Right)
        animateToIndex(m_CurrentIndex + 1);
    QFrame::keyPressEvent(event);
}
