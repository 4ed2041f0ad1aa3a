/*
 * Plays a one-time animation when an item of a combo box gets a new text, and remembers in the
 * application settings which item indexes have had theirs. A registered item shows its old text
 * until a floating label with the new text has slid over it, either on the closed box or on its
 * row in the open popup. Both routes build a parentless window and hand it to runLabelSequence(),
 * whose end callback writes the new text into the item. The record holds positions, not texts, so
 * reordering the items makes it apply to different ones.
 */
#include "panelry/AnimatedComboBox.h"

#include <QAbstractItemView>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>
#include <QSettings>
#include <QTimer>

namespace {
constexpr int kClosedBoxDelayMs = 100;
// Must stay longer than the label sequence, which takes 400 + 800 + 300 = 1500 ms, so that the new
// text is in the item before the transition is recorded as done.
constexpr int kClosedBoxCompleteMs = 1800;
constexpr int kPopupDelayMs = 150;
constexpr int kPopupStaggerMs = 600;

// The label floats above other windows without taking the focus, so keyboard input stays where it
// was.
const Qt::WindowFlags kFloatingFlags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;

const QString kBadgeStyle = QStringLiteral(
    "QLabel {     background-color: #4CAF50;     color: white;     padding: 6px 12px;     border-radius: 4px;"
    "     font-weight: bold; }");

// QSettings cannot be copied; returning it by value works because C++17 constructs the result
// directly in the caller's object.
QSettings applicationSettings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
}
} // namespace

AnimatedComboBox::AnimatedComboBox(const QString &name, QWidget *parent)
    : QComboBox(parent)
{
    // The object name is part of settingsKey(), so it has to be set before the stored record is
    // read.
    setObjectName(name);
    const QStringList stored = applicationSettings().value(settingsKey()).toStringList();
    for (const QString &entry : stored)
        m_completedTransitions.insert(entry.toInt(nullptr, 10));
}

AnimatedComboBox::~AnimatedComboBox()
{
    // These windows have no parent, so nothing else deletes them if the box goes away in the
    // middle of an animation. Those already gone read as null, and deleting null does nothing.
    for (const QPointer<QWidget> &window : std::as_const(m_floatingWindows))
        delete window.data();
}

QString AnimatedComboBox::settingsKey() const
{
    // A box named "mode" uses "ComboTransitions_mode_Completed". Boxes with the same name share
    // one record, and renaming a box starts a new one.
    return QStringLiteral("ComboTransitions_%1_Completed").arg(objectName());
}

bool AnimatedComboBox::isTransitionCompleted(int index) const
{
    return m_completedTransitions.contains(index);
}

void AnimatedComboBox::markTransitionCompleted(int index)
{
    // The whole set is written back each time, as decimal strings that the constructor parses
    // again.
    m_completedTransitions.insert(index);
    QStringList list;
    for (int completed : std::as_const(m_completedTransitions))
        list << QString::number(completed, 10);
    QSettings settings = applicationSettings();
    settings.setValue(settingsKey(), list);
}

// Registers the change and shows oldText until the animation has run. An index already recorded as
// completed gets newText at once and is not registered, so later runs of the program skip the
// animation.
void AnimatedComboBox::setItemTextTransition(int index, const QString &oldText, const QString &newText)
{
    if (isTransitionCompleted(index)) {
        setItemText(index, newText);
        return;
    }
    m_transitions.insert(index, Transition{oldText, newText});
    setItemText(index, oldText);
    // Only the current item is visible on a closed box; other items wait until showPopup() finds
    // them pending.
    if (index == currentIndex())
        QTimer::singleShot(kClosedBoxDelayMs, this, &AnimatedComboBox::animateCurrentIndexTransition);
}

// Skips the animation but records it as done. An index that was never registered is left alone.
void AnimatedComboBox::applyTransitionImmediately(int index)
{
    auto it = m_transitions.constFind(index);
    if (it == m_transitions.constEnd())
        return;
    setItemText(index, it->newText);
    markTransitionCompleted(index);
}

void AnimatedComboBox::animateCurrentIndexTransition()
{
    // The current index is read when the timer fires, so a selection changed during the delay is
    // respected: an item without a pending transition ends the call here.
    const int index = currentIndex();
    auto it = m_transitions.constFind(index);
    if (it == m_transitions.constEnd() || isTransitionCompleted(index))
        return;
    createAnimatedLabelForClosedCombo(it->oldText, it->newText, index);
    QTimer::singleShot(kClosedBoxCompleteMs, this, [this, index] { markTransitionCompleted(index); });
}

void AnimatedComboBox::showPopup()
{
    // A pending current item does not start the popup pass by itself, but once another item has
    // started it, animateTransitions() covers the current one too.
    bool pendingElsewhere = false;
    for (auto it = m_transitions.constBegin(); it != m_transitions.constEnd(); ++it) {
        if (!isTransitionCompleted(it.key()) && it.key() != currentIndex()) {
            pendingElsewhere = true;
            break;
        }
    }
    QComboBox::showPopup();
    // The rows need their final place on the screen before labels can be put on them, hence the
    // short delay after opening.
    if (pendingElsewhere)
        QTimer::singleShot(kPopupDelayMs, this, &AnimatedComboBox::animateTransitions);
}

void AnimatedComboBox::animateTransitions()
{
    QAbstractItemView *itemView = view();
    if (!itemView)
        return;
    int order = 0;
    for (auto it = m_transitions.constBegin(); it != m_transitions.constEnd(); ++it) {
        const int index = it.key();
        if (isTransitionCompleted(index))
            continue;
        const Transition transition = it.value();
        // Labels start 600 ms apart and last 1500 ms, so neighbours overlap: the third pending row
        // starts at 1200 ms, while the second is still running. The transition is captured by
        // value, so the callback does not depend on the map iterator.
        QTimer::singleShot(order * kPopupStaggerMs, this, [this, index, transition] {
            QAbstractItemView *itemView = view();
            if (!itemView)
                return;
            // The row's position is taken when its own label starts, not when the pass does, so
            // scrolling in between is allowed for.
            const QRect rect = itemView->visualRect(model()->index(index, modelColumn()));
            const QPoint corner = itemView->viewport()->mapToGlobal(rect.topLeft());
            createAnimatedLabel(transition.oldText, transition.newText, corner, rect.height(), index);
        });
        ++order;
    }
}

// Prepares a floating window and its badge label. labelWidget must really be a QLabel because the
// cast is unchecked; it may be the window itself, as for the closed box, or a child of it.
QWidget *AnimatedComboBox::makeFloatingWindow(QWidget *window, const QString &newText, QWidget *labelWidget)
{
    window->setWindowFlags(kFloatingFlags);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *label = static_cast<QLabel *>(labelWidget);
    label->setText(newText);
    label->setFont(font());
    label->setStyleSheet(kBadgeStyle);
    // Text, font and style sheet all affect the size, the last through its padding, so the label
    // is fitted after them.
    label->adjustSize();
    // Entries of windows that have since been deleted are dropped here, which keeps the list from
    // growing with each animation.
    m_floatingWindows.removeIf([](const QPointer<QWidget> &gone) { return gone.isNull(); });
    m_floatingWindows.append(window);
    return window;
}

void AnimatedComboBox::runLabelSequence(QWidget *window, const QPoint &base, int height, int width,
                                        std::function<void()> onEnd)
{
    // Centres the label vertically on the target: for a row of 40 and a label of 28 the offset is
    // 6, and a label taller than the row gets a negative one. It starts 20 pixels beyond the right
    // edge and slides to the left edge.
    const int offset = (height - window->height()) / 2;
    const QPoint start(base.x() + width + 20, base.y() + offset);
    const QPoint end(base.x(), base.y() + offset);
    window->move(start);
    window->show();
    window->raise();
    auto *effect = new QGraphicsOpacityEffect(window);
    effect->setOpacity(0.0);
    window->setGraphicsEffect(effect);

    auto *sequence = new QSequentialAnimationGroup(window);
    auto *enter = new QParallelAnimationGroup(sequence);
    auto *fadeIn = new QPropertyAnimation(effect, "opacity", enter);
    fadeIn->setDuration(300);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->setEasingCurve(QEasingCurve::OutCubic);
    auto *slide = new QPropertyAnimation(window, "pos", enter);
    slide->setDuration(400);
    slide->setStartValue(start);
    slide->setEndValue(end);
    slide->setEasingCurve(QEasingCurve::OutCubic);
    enter->addAnimation(fadeIn);
    enter->addAnimation(slide);
    sequence->addAnimation(enter);

    // Animating from 1.0 to 1.0 changes nothing visible; it keeps the label readable for 800 ms
    // before the fade.
    auto *hold = new QPropertyAnimation(effect, "opacity", sequence);
    hold->setDuration(800);
    hold->setStartValue(1.0);
    hold->setEndValue(1.0);
    sequence->addAnimation(hold);

    auto *fadeOut = new QPropertyAnimation(effect, "opacity", sequence);
    fadeOut->setDuration(300);
    fadeOut->setStartValue(1.0);
    fadeOut->setEndValue(0.0);
    fadeOut->setEasingCurve(QEasingCurve::InCubic);
    sequence->addAnimation(fadeOut);

    // The window can be deleted independently of this callback, so it is held through a guarded
    // pointer. deleteLater() also takes the effect, a child of the window, with it.
    QPointer<QWidget> guardedWindow(window);
    connect(sequence, &QAbstractAnimation::finished, this, [guardedWindow, onEnd] {
        onEnd();
        if (guardedWindow)
            guardedWindow->deleteLater();
    });
    sequence->start(QAbstractAnimation::DeleteWhenStopped);
}

void AnimatedComboBox::createAnimatedLabel(const QString &oldText, const QString &newText,
                                           const QPoint &globalTopLeft, int rowHeight, int index)
{
    Q_UNUSED(oldText);
    auto *window = new QWidget(nullptr);
    auto *label = new QLabel(window);
    makeFloatingWindow(window, newText, label);
    window->setFixedSize(label->size());
    const int width = view() ? view()->width() : this->width();
    // Text and record change together, after the label has faded; a sequence cut short leaves the
    // transition pending.
    runLabelSequence(window, globalTopLeft, rowHeight, width, [this, index, newText] {
        setItemText(index, newText);
        markTransitionCompleted(index);
    });
}

void AnimatedComboBox::createAnimatedLabelForClosedCombo(const QString &oldText, const QString &newText, int index)
{
    Q_UNUSED(oldText);
    auto *label = new QLabel(nullptr);
    makeFloatingWindow(label, newText, label);
    // The new text belongs to the item whose transition this is, even when
    // the user picked another item meanwhile.
    runLabelSequence(label, mapToGlobal(QPoint(0, 0)), height(), width(),
                     [this, index, newText] { setItemText(index, newText); });
}
