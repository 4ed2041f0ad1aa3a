/*
 * A dialog with a read-only text and groups of buttons that can be placed at the top, bottom,
 * left, right or centre, and that sizes itself to its content. buildSkeleton() makes one layout
 * per position; placeGroupLayout() then moves a button type's group layout between them, and
 * setTextPosition() does the same for the text area. Buttons are measured across all types, and
 * the largest width and height become minimum sizes according to the resize mode. Changes to the
 * text lead to updateDialogSize(), which stays within the limits that applyMaximumSize() sets when
 * the dialog is shown.
 */
#include "panelry/AutoResizeButtonDialog.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>

namespace {
// Qt's default maximum size, which here means that the caller has set none.
constexpr int kUnboundedSize = QWIDGETSIZE_MAX;

bool isHorizontal(const QBoxLayout *layout)
{
    return layout->direction() == QBoxLayout::LeftToRight || layout->direction() == QBoxLayout::RightToLeft;
}

// Search order for finding where a layout or the text area currently sits.
const QList<AutoResizeButtonDialog::Position> kPositionOrder = {
    AutoResizeButtonDialog::TOP, AutoResizeButtonDialog::BOTTOM, AutoResizeButtonDialog::LEFT,
    AutoResizeButtonDialog::RIGHT, AutoResizeButtonDialog::CENTER};

const QList<AutoResizeButtonDialog::ButtonType> kButtonTypes = {
    AutoResizeButtonDialog::PUSHBUTTON, AutoResizeButtonDialog::CHECKBOX, AutoResizeButtonDialog::RADIOBUTTON};
} // namespace

AutoResizeButtonDialog::AutoResizeButtonDialog(QWidget *parent, ResizeMode mode, const QFont &font)
    : QDialog(parent)
    , m_resizeMode(mode)
{
    // The font is set before any child exists because buttons and text area copy the dialog's font
    // when they are added. A default-constructed font means the dialog keeps its own.
    if (font != QFont())
        setFont(font);

    // The position layouts must exist before a group or the text is placed, and a type's position
    // and orientation must be stored before placeGroupLayout() reads them.
    buildSkeleton();
    m_positions[PUSHBUTTON] = BOTTOM;
    m_orientations[PUSHBUTTON] = HORIZONTAL;
    placeGroupLayout(PUSHBUTTON);
    m_positions[CHECKBOX] = RIGHT;
    m_orientations[CHECKBOX] = VERTICAL;
    placeGroupLayout(CHECKBOX);
    m_positions[RADIOBUTTON] = LEFT;
    m_orientations[RADIOBUTTON] = VERTICAL;
    placeGroupLayout(RADIOBUTTON);
    setTextPosition(CENTER);
}

void AutoResizeButtonDialog::buildSkeleton()
{
    m_mainLayout = new QVBoxLayout(this);
    auto *top = new QHBoxLayout;
    auto *middle = new QHBoxLayout;
    auto *bottom = new QHBoxLayout;
    m_mainLayout->addLayout(top, 0);
    // Only the middle row, and within it the centre column, has a stretch factor, so extra space
    // goes to the centre rather than to the edges.
    m_mainLayout->addLayout(middle, 1);
    m_mainLayout->addLayout(bottom, 0);

    auto *left = new QVBoxLayout;
    auto *center = new QVBoxLayout;
    auto *right = new QVBoxLayout;
    middle->addLayout(left, 0);
    middle->addLayout(center, 1);
    middle->addLayout(right, 0);

    m_positionLayouts[TOP] = top;
    m_positionLayouts[BOTTOM] = bottom;
    m_positionLayouts[LEFT] = left;
    m_positionLayouts[RIGHT] = right;
    m_positionLayouts[CENTER] = center;

    // The group layouts have no parent yet; the dialog takes them over when placeGroupLayout()
    // adds them to a position.
    m_groupLayouts[PUSHBUTTON] = new QHBoxLayout;
    m_groupLayouts[CHECKBOX] = new QVBoxLayout;
    m_groupLayouts[RADIOBUTTON] = new QVBoxLayout;
}

// Finds the position layout that directly contains the item and, if asked, its index there.
// Returns null when the item is not placed, leaving *index as it was.
QBoxLayout *AutoResizeButtonDialog::layoutHolding(const QLayoutItem *item, int *index) const
{
    for (Position position : kPositionOrder) {
        QBoxLayout *holder = m_positionLayouts.value(position);
        if (!holder)
            continue;
        for (int i = 0; i < holder->count(); ++i) {
            if (holder->itemAt(i) == item) {
                if (index)
                    *index = i;
                return holder;
            }
        }
    }
    return nullptr;
}

// Brings a type's group layout in line with its stored position and orientation. Calling it when
// nothing has changed does nothing, so it serves both for first placement and for later moves.
void AutoResizeButtonDialog::placeGroupLayout(ButtonType type)
{
    const Position position = m_positions.value(type, BOTTOM);
    const Orientation orientation = m_orientations.value(type, HORIZONTAL);
    QBoxLayout *target = m_positionLayouts.value(position);

    QBoxLayout *group = m_groupLayouts.value(type);
    if (!group) {
        group = orientation == VERTICAL ? static_cast<QBoxLayout *>(new QVBoxLayout)
                                        : static_cast<QBoxLayout *>(new QHBoxLayout);
        m_groupLayouts[type] = group;
    }

    const bool wantVertical = orientation == VERTICAL;
    // Equality means a mismatch here: a horizontal group when vertical is wanted compares true
    // with true, a vertical group when horizontal is wanted false with false.
    if (isHorizontal(group) == wantVertical) {
        QBoxLayout *replacement = wantVertical ? static_cast<QBoxLayout *>(new QVBoxLayout)
                                               : static_cast<QBoxLayout *>(new QHBoxLayout);
        // The buttons move over in list order, so they keep their sequence in the new layout.
        for (QAbstractButton *button : m_buttons.value(type)) {
            group->removeWidget(button);
            replacement->addWidget(button, 0);
        }
        int index = -1;
        QBoxLayout *holder = layoutHolding(group, &index);
        if (holder) {
            holder->removeItem(group);
            group->setParent(nullptr);
        }
        // A group that stays at its position goes back in at its old index, so its order relative
        // to its neighbours is kept; one that changes position is appended. The index is valid in
        // the first case because a holder was found.
        if (holder && holder == target)
            target->insertLayout(index, replacement, 0);
        else if (target)
            target->addLayout(replacement, 0);
        // By now the old layout holds no buttons and belongs to no parent, so deleting it affects
        // nothing else.
        delete group;
        group = replacement;
        m_groupLayouts[type] = group;
    }

    QBoxLayout *holder = layoutHolding(group);
    // Also ends the call after a replacement, which has already been put into the target.
    if (holder == target)
        return;
    if (holder) {
        holder->removeItem(group);
        // A layout can be added to another only while it has no parent.
        group->setParent(nullptr);
    }
    if (target)
        target->addLayout(group, 0);
}

// Creates the text area once but puts it into no layout; setTextPosition() does that.
void AutoResizeButtonDialog::ensureTextArea()
{
    if (m_textArea)
        return;
    m_textArea = new QTextEdit(this);
    m_textArea->setReadOnly(true);
    m_textArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    const QFont dialogFont = font();
    m_textArea->setFont(dialogFont);
    // The document gets the font as well because textSize() measures through the document.
    m_textArea->document()->setDefaultFont(dialogFont);
    // From here on, a change of the text resizes the dialog without a further call.
    connect(m_textArea, &QTextEdit::textChanged, this, &AutoResizeButtonDialog::updateDialogSize);
}

QPushButton *AutoResizeButtonDialog::createButton(const QString &text)
{
    auto *button = new QPushButton(text, this);
    addButton(button, PUSHBUTTON);
    return button;
}

QCheckBox *AutoResizeButtonDialog::createCheckBox(const QString &text)
{
    auto *button = new QCheckBox(text, this);
    addButton(button, CHECKBOX);
    return button;
}

QRadioButton *AutoResizeButtonDialog::createRadioButton(const QString &text)
{
    auto *button = new QRadioButton(text, this);
    addButton(button, RADIOBUTTON);
    return button;
}

// Registers a button of the given type and returns it, or null for null. The createX functions
// come through here too, so their buttons are sized in the same way.
QAbstractButton *AutoResizeButtonDialog::addButton(QAbstractButton *button, ButtonType type)
{
    if (!button)
        return nullptr;
    m_buttons[type].append(button);
    // The font comes before the measuring because a button's size hint depends on it.
    button->setFont(font());
    if (QBoxLayout *group = m_groupLayouts.value(type))
        group->addWidget(button, 0);
    // One new button can raise the common maximum, so the sizes are applied to the buttons of all
    // types again, not just to this one.
    refreshLargestButtonSize();
    applyButtonSizing();
    return button;
}

void AutoResizeButtonDialog::setButtonPosition(ButtonType type, Position position, Orientation orientation)
{
    m_positions[type] = position;
    m_orientations[type] = orientation;
    placeGroupLayout(type);
}

void AutoResizeButtonDialog::setTextPosition(Position position)
{
    m_textPosition = position;
    ensureTextArea();
    for (Position candidate : kPositionOrder) {
        QBoxLayout *holder = m_positionLayouts.value(candidate);
        // The text area is taken out of its old layout before it is added elsewhere. Placing it
        // where it already is moves it behind the groups at that position.
        if (holder && holder->indexOf(m_textArea) >= 0) {
            holder->removeWidget(m_textArea);
            break;
        }
    }
    if (QBoxLayout *target = m_positionLayouts.value(position))
        target->addWidget(m_textArea, 1);
}

void AutoResizeButtonDialog::setTextContent(const QString &text)
{
    if (!m_textArea)
        setTextPosition(m_textPosition);
    // setText() detects whether the text is rich or plain, so markup is rendered; getTextContent()
    // returns the plain text without it.
    m_textArea->setText(text);
}

QString AutoResizeButtonDialog::getTextContent() const
{
    return m_textArea ? m_textArea->toPlainText() : QString();
}

QTextEdit *AutoResizeButtonDialog::getTextArea()
{
    if (!m_textArea)
        setTextPosition(m_textPosition);
    return m_textArea;
}

void AutoResizeButtonDialog::setResizeMode(AutoResizeButtonDialog::ResizeMode mode)
{
    m_resizeMode = mode;
    applyButtonSizing();
}

// Copies the dialog's current font to buttons and text, then measures again, since the old maxima
// belong to the old font.
void AutoResizeButtonDialog::updateButtonFonts()
{
    const QFont dialogFont = font();
    for (ButtonType type : kButtonTypes) {
        for (QAbstractButton *button : m_buttons.value(type))
            button->setFont(dialogFont);
    }
    if (m_textArea) {
        m_textArea->setFont(dialogFont);
        m_textArea->document()->setDefaultFont(dialogFont);
    }
    refreshLargestButtonSize();
    applyButtonSizing();
}

void AutoResizeButtonDialog::refreshLargestButtonSize()
{
    // Starting from zero lets the maxima shrink, for instance after a smaller font. Width and
    // height are taken separately: buttons of 80x24 and 60x30 give 80x30.
    m_largestButtonWidth = 0;
    m_largestButtonHeight = 0;
    for (ButtonType type : kButtonTypes) {
        for (QAbstractButton *button : m_buttons.value(type)) {
            const QSize hint = button->sizeHint();
            m_largestButtonWidth = qMax(m_largestButtonWidth, hint.width());
            m_largestButtonHeight = qMax(m_largestButtonHeight, hint.height());
        }
    }
}

// Sets minimum sizes only, so the layouts may still make a button larger. It uses the stored
// maxima and does not measure, so refreshLargestButtonSize() has to run first when buttons or
// fonts change.
void AutoResizeButtonDialog::applyButtonSizing()
{
    for (ButtonType type : kButtonTypes) {
        for (QAbstractButton *button : m_buttons.value(type)) {
            switch (m_resizeMode) {
            case HEIGHT_MATCH:
                button->setMinimumHeight(m_largestButtonHeight);
                break;
            case WIDTH_MATCH:
                button->setMinimumWidth(m_largestButtonWidth);
                break;
            default:
                button->setMinimumSize(m_largestButtonWidth, m_largestButtonHeight);
                break;
            }
        }
    }
}

// Measures the space the text needs, including room for both scroll bars and 10 pixels to spare.
// The caller must make sure that the text area exists. Setting the text width changes the live
// document, which is why updateDialogSize() may set it again afterwards.
QSize AutoResizeButtonDialog::textSize() const
{
    int width = m_textArea->viewport()->width();
    // A minimum width of 500 gives 460; without a minimum the floor of 300 applies.
    const int fallbackWidth = qMax(minimumWidth() - 40, 300);
    // Until the dialog has been shown once its viewport has only the default
    // widget width; wrapping at that would make a tall, narrow column.
    if (width < 1 || (!m_shownOnce && width < fallbackWidth))
        width = fallbackWidth;
    QTextDocument *document = m_textArea->document();
    document->setTextWidth(width);
    const int height = int(document->size().height()) + m_textArea->horizontalScrollBar()->sizeHint().height();
    const int idealWidth = int(document->idealWidth()) + m_textArea->verticalScrollBar()->sizeHint().width();
    return QSize(idealWidth + 10, height + 10);
}

void AutoResizeButtonDialog::updateDialogSize()
{
    if (!m_textArea)
        return;
    const QSize text = textSize();
    const int spacing = m_mainLayout->spacing();
    const QMargins margins = m_mainLayout->contentsMargins();

    // With margins of 11, spacing 6, a text of 310x110 and one button group 30 high, this gives 11
    // + 310 + 11 = 332 by 11 + 110 + 11 + 6 + 30 + 6 = 174. Groups without buttons add nothing.
    int width = margins.left() + text.width() + margins.right();
    int height = margins.top() + text.height() + margins.bottom() + spacing;
    for (QBoxLayout *group : std::as_const(m_groupLayouts)) {
        if (group && group->count() > 0)
            height += group->sizeHint().height() + spacing;
    }

    // The maximum is applied last, so it wins if the two limits conflict.
    width = qMax(width, minimumWidth());
    height = qMax(height, minimumHeight());
    width = qMin(width, maximumWidth());
    height = qMin(height, maximumHeight());
    resize(width, height);
    // The text was measured at a width of its own; once laid out, it must
    // wrap where its area really ends (groups beside it take their share),
    // or it would run out of view behind a horizontal scroll bar.
    if (isVisible())
        m_textArea->document()->setTextWidth(m_textArea->viewport()->width());
}

// Limits the dialog to a third of the width and the full height of its parent, or of the primary
// screen's usable area when it has no parent. A parent of 1200x800 gives 400x800, but a minimum
// width of 500 raises that to 500.
void AutoResizeButtonDialog::applyMaximumSize()
{
    QSize reference;
    if (QWidget *parent = parentWidget())
        reference = parent->size();
    else if (QScreen *screen = QGuiApplication::primaryScreen())
        reference = screen->availableGeometry().size();
    else
        reference = QSize(0, 0);

    const int allowedWidth = reference.width() / 3;
    const int allowedHeight = reference.height();
    // Keeps a stricter maximum that is already set and treats zero or Qt's default as no limit.
    auto bounded = [](int current, int allowed) {
        const bool isBounded = current > 0 && current < kUnboundedSize;
        return isBounded ? qMin(current, allowed) : allowed;
    };
    int newMaxWidth = bounded(maximumWidth(), allowedWidth);
    const int newMaxHeight = bounded(maximumHeight(), allowedHeight);
    // Without a usable reference size the limits stay as they are, since a maximum of zero would
    // collapse the dialog.
    if (newMaxWidth <= 0 || newMaxHeight <= 0)
        return;
    // A caller's explicit minimum width wins over the third of the parent:
    // prompts ask for a minimum so that their buttons fit.
    newMaxWidth = qMax(newMaxWidth, minimumWidth());
    setMaximumSize(newMaxWidth, qMax(newMaxHeight, minimumHeight()));
}

void AutoResizeButtonDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    applyButtonSizing();
}

void AutoResizeButtonDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The maximum is set before the sizing below, which clamps to it.
    applyMaximumSize();
    if (!m_textArea || m_textArea->document()->isEmpty())
        adjustSize();
    else
        updateDialogSize();
    // Set last, so that the measuring during the first show still uses the fallback width.
    m_shownOnce = true;
}
