/*
 * Short visual effects that draw attention to a widget, each returning whether it could be
 * started, not whether it has finished. A null widget or an exception during setup gives false,
 * which lets animateNewWidget() go on to the next effect. Fade and pulse share animateOpacity(),
 * while the others change the style sheet, the position or the tooltip. The effects run on after
 * the call returns, driven by the event loop.
 */
#include "panelry/Animations.h"

#include <QGraphicsOpacityEffect>
#include <QMainWindow>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolBar>
#include <QToolTip>

namespace Animations {

namespace {

constexpr int kHighlightMs = 2000;
constexpr int kFadeInMs = 800;
constexpr int kPulseMs = 500;
constexpr int kPulseLoops = 3;
constexpr int kSlideInMs = 400;
constexpr int kTooltipMs = 2000;

// Runs the widget's opacity from one value to the other, loops times, through a temporary graphics
// effect. A widget holds one such effect at a time, so setting this one deletes any earlier one.
bool animateOpacity(QWidget *widget, int durationMs, double from, double to, int loops)
{
    if (!widget)
        return false;
    try {
        auto *effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
        auto *animation = new QPropertyAnimation(effect, "opacity");
        animation->setDuration(durationMs);
        animation->setStartValue(from);
        animation->setEndValue(to);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
        animation->setLoopCount(loops);
        // The widget is the context object, so the callback is dropped if the widget is destroyed
        // first. The effect pointer is only compared, never followed, as it may be gone by then.
        QObject::connect(animation, &QPropertyAnimation::finished, widget, [widget, effect] {
            // Only remove our own effect: a later animation may have replaced it.
            if (widget->graphicsEffect() == effect)
                widget->setGraphicsEffect(nullptr);
        });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool animateBorderHighlight(QWidget *widget)
{
    if (!widget)
        return false;
    try {
        const QString previous = widget->styleSheet();
        widget->setStyleSheet(previous
                              + QStringLiteral("; border: 2px solid palette(highlight); "
                                               "background-color: palette(highlight);"));
        // The complete earlier style sheet is put back after two seconds; with the widget as
        // context, the timer does nothing once the widget is destroyed.
        QTimer::singleShot(kHighlightMs, widget, [widget, previous] { widget->setStyleSheet(previous); });
        return true;
    } catch (...) {
        return false;
    }
}

bool animateFadeIn(QWidget *widget)
{
    return animateOpacity(widget, kFadeInMs, 0.0, 1.0, 1);
}

bool animatePulse(QWidget *widget)
{
    // Each loop fades from 1.0 to 0.3 in 500 ms and the next one begins at 1.0 again, 1500 ms in
    // all. Removing the effect at the end restores full opacity.
    return animateOpacity(widget, kPulseMs, 1.0, 0.3, kPulseLoops);
}

bool animateSlideIn(QWidget *widget)
{
    auto *toolbar = qobject_cast<QToolBar *>(widget);
    if (!toolbar)
        return false;
    // A floating tool bar is its own window, so this cast fails and the slide is refused.
    auto *mainWindow = qobject_cast<QMainWindow *>(toolbar->window());
    if (!mainWindow)
        return false;
    try {
        const QPoint rest = toolbar->pos();
        QPoint start = rest;
        const Qt::ToolBarArea area = mainWindow->toolBarArea(toolbar);
        // Horizontal bars come in from the left, the rest from above: a top bar 300 wide resting
        // at x = 0 starts at x = -300.
        if (area == Qt::TopToolBarArea || area == Qt::BottomToolBarArea)
            start.rx() -= toolbar->width();
        else
            start.ry() -= toolbar->height();
        // Moved before the animation starts, so that the bar is not seen at its resting place
        // first.
        toolbar->move(start);
        auto *animation = new QPropertyAnimation(toolbar, "pos");
        animation->setDuration(kSlideInMs);
        animation->setStartValue(start);
        animation->setEndValue(rest);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        return true;
    } catch (...) {
        return false;
    }
}

bool animateTooltip(QWidget *widget)
{
    if (!widget)
        return false;
    try {
        // The caption falls back from the window title to the object name and then to a fixed
        // text, so the tooltip is never without one.
        QString title = widget->windowTitle();
        if (title.isEmpty())
            title = widget->objectName();
        if (title.isEmpty())
            title = QStringLiteral("New Feature");
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        QToolTip::showText(centre, QStringLiteral("New: %1").arg(title), widget, QRect(), kTooltipMs);
        return true;
    } catch (...) {
        return false;
    }
}

void animateNewWidget(QWidget *widget)
{
    if (!widget)
        return;
    // The first effect that starts ends the chain; the later ones are fallbacks, reached only when
    // the one before reports failure.
    if (animateFadeIn(widget))
        return;
    if (animatePulse(widget))
        return;
    if (animateBorderHighlight(widget))
        return;
    animateTooltip(widget);
}

} // namespace Animations
