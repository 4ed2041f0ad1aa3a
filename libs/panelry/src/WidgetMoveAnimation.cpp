/*
 * Moves widgets to a new place and, until a key is recorded as shown, lets the user see where they
 * went. scheduleMoveAnimation() moves a widget at once if its key is already recorded, and
 * otherwise only queues it. executeAllAnimations() waits until no dialog is visible and starts the
 * queued moves one second apart. Each move reads the old position, runs the caller's move
 * function, lets the layouts settle, and then sends a picture of the widget across a dimmed
 * screen. The key is recorded in the settings only when that animation has finished.
 */
#include "panelry/WidgetMoveAnimation.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QSettings>
#include <QTimer>

namespace {

constexpr int kRetryMs = 1000;
constexpr int kStaggerMs = 1000;
const Qt::WindowFlags kFloatingFlags = Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;

QSettings applicationSettings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
}

QString shownKey(const QString &key)
{
    return QStringLiteral("WidgetMoveAnimation_%1_Shown").arg(key);
}

// These windows have no parent, so whoever makes one must delete it; animateMove() does so when
// its sequence finishes.
QWidget *makeFloatingWindow()
{
    auto *window = new QWidget(nullptr, kFloatingFlags);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    return window;
}

// Cuts a soft hole into the dimmed overlay around one place.
void paintSoftMark(QPainter &painter, const QPoint &corner, const QSize &size, const QPoint &screenTopLeft, int alpha)
{
    const QPoint centre(corner.x() - screenTopLeft.x() + size.width() / 2,
                        corner.y() - screenTopLeft.y() + size.height() / 2);
    // Five times half the longer side: a widget of 100 by 40 gives 250. The gradient stop at 0.2
    // then falls 50 pixels out, at the end of the longer side, and the hole ends at 0.5, 125
    // pixels out.
    const int radius = qMax(size.width(), size.height()) / 2 * 5;
    if (radius <= 0)
        return;
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0.0, QColor(0, 0, 0, alpha));
    gradient.setColorAt(0.2, QColor(0, 0, 0, alpha / 2));
    gradient.setColorAt(0.5, QColor(0, 0, 0, 0));
    gradient.setColorAt(1.0, QColor(0, 0, 0, 0));
    // DestinationOut paints no colour but lowers the image's alpha by the gradient's: 127 at the
    // centre leaves 128 of a full 255.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillRect(QRect(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), gradient);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

QPropertyAnimation *step(QObject *target, const QByteArray &property, const QVariant &from, const QVariant &to,
                         int durationMs, QEasingCurve::Type easing = QEasingCurve::Linear)
{
    auto *animation = new QPropertyAnimation(target, property);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(durationMs);
    animation->setEasingCurve(easing);
    return animation;
}

} // namespace

WidgetMoveAnimation &WidgetMoveAnimation::instance()
{
    static WidgetMoveAnimation object;
    return object;
}

WidgetMoveAnimation::WidgetMoveAnimation() = default;
WidgetMoveAnimation::~WidgetMoveAnimation() = default;

bool WidgetMoveAnimation::hasAnimationBeenShown(const QString &key) const
{
    return applicationSettings().value(shownKey(key), false).toBool();
}

void WidgetMoveAnimation::scheduleMoveAnimation(const QString &key, QWidget *widget, QWidget *destination,
                                                MoveFunction moveFunction)
{
    if (hasAnimationBeenShown(key)) {
        if (widget && destination && moveFunction) {
            moveFunction(widget, destination);
            widget->show();
        }
        return;
    }
    // The widget stays in its old place until executeAllAnimations() is called.
    m_pendingAnimations.append(PendingAnimation{key, widget, destination, std::move(moveFunction)});
}

bool WidgetMoveAnimation::hasOpenDialogs() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows) {
        // Any visible dialog counts, modal or not.
        if (qobject_cast<QDialog *>(window) && window->isVisible())
            return true;
    }
    return false;
}

void WidgetMoveAnimation::executeAllAnimations()
{
    if (m_pendingAnimations.isEmpty())
        return;
    if (hasOpenDialogs()) {
        // Repeated calls may leave several retries running; the first to get through empties the
        // queue and the others return above.
        QTimer::singleShot(kRetryMs, this, &WidgetMoveAnimation::executeAllAnimations);
        return;
    }
    // Copied and cleared before any timer fires, so another call cannot start the same moves
    // twice, and moves scheduled later wait for the next call.
    const QList<PendingAnimation> queue = m_pendingAnimations;
    m_pendingAnimations.clear();
    for (int i = 0; i < queue.size(); ++i) {
        const PendingAnimation record = queue.at(i);
        // Three records start after 0, 1000 and 2000 ms. Each lambda holds its own copy of the
        // record, as the local queue is gone by then.
        QTimer::singleShot(i * kStaggerMs, this, [this, record] { executeAnimation(record, kOverlayOpacity); });
    }
}

void WidgetMoveAnimation::executeAnimation(const PendingAnimation &record, float overlayOpacity)
{
    // A record dropped here is not marked as shown, so its key can be scheduled again.
    if (!record.widget || !record.destination || !record.moveFunction)
        return;
    QWidget *widget = record.widget;

    // Taken before the move, because afterwards the old place can no longer be read from the
    // widget.
    const QPoint oldCorner = widget->mapToGlobal(QPoint(0, 0));
    const QSize oldSize = widget->size();
    record.moveFunction(widget, record.destination);
    // The layouts settle through the events the move posted (layout
    // requests, a deferred show); the animation starts after them, from the
    // event loop, with the widget in its new place.
    QMetaObject::invokeMethod(
        this,
        [this, record, oldCorner, oldSize, overlayOpacity] {
            animateMove(record, oldCorner, oldSize, overlayOpacity);
        },
        Qt::QueuedConnection);
}

void WidgetMoveAnimation::animateMove(const PendingAnimation &record, const QPoint &oldCorner, const QSize &oldSize,
                                      float overlayOpacity)
{
    if (!record.widget)
        return; // the move itself disposed of the widget
    QWidget *widget = record.widget;
    const QPoint newCorner = widget->mapToGlobal(QPoint(0, 0));
    const QSize newSize = widget->size();

    // The new place decides the screen; the old place and then the primary screen step in when it
    // lies on none.
    QScreen *screen = QGuiApplication::screenAt(newCorner);
    if (!screen)
        screen = QGuiApplication::screenAt(oldCorner);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect screenGeometry = screen->geometry();

    // Overlay: the dimmed screen with soft holes at the old and new places.
    QWidget *overlay = makeFloatingWindow();
    overlay->setGeometry(screenGeometry);
    auto *overlayLabel = new QLabel(overlay);
    overlayLabel->setGeometry(0, 0, screenGeometry.width(), screenGeometry.height());
    // An image with an alpha channel: the holes are cut into its alpha.
    QImage image(screenGeometry.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor("#444444"));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Half-transparent black over the opaque grey darkens it, from 68 to about 34 per channel,
        // and leaves the alpha full.
        painter.fillRect(image.rect(), QColor(0, 0, 0, 128));
        const int alpha = int(overlayOpacity * 255);
        // On several screens one of the two places may lie elsewhere and then gets no hole.
        if (screenGeometry.contains(oldCorner))
            paintSoftMark(painter, oldCorner, oldSize, screenGeometry.topLeft(), alpha);
        if (screenGeometry.contains(newCorner))
            paintSoftMark(painter, newCorner, newSize, screenGeometry.topLeft(), alpha);
    }
    overlayLabel->setPixmap(QPixmap::fromImage(image));
    overlay->show();
    overlay->raise();
    auto *overlayEffect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(overlayEffect);
    overlayEffect->setOpacity(0.0);

    // Ghost: a picture of the moved widget that travels from old to new.
    QWidget *ghost = makeFloatingWindow();
    const QPixmap picture = widget->grab();
    auto *ghostLabel = new QLabel(ghost);
    ghostLabel->setPixmap(picture);
    ghostLabel->setFixedSize(picture.size());
    ghost->setFixedSize(picture.size());
    ghost->move(oldCorner);
    ghost->show();
    ghost->raise();
    auto *ghostEffect = new QGraphicsOpacityEffect(ghost);
    ghost->setGraphicsEffect(ghostEffect);
    ghostEffect->setOpacity(1.0);

    // Owned by the ghost, so it cannot outlive the window it animates.
    auto *sequence = new QSequentialAnimationGroup(ghost);
    const double dim = overlayOpacity;
    // The steps run one after the other and add up to 3000 ms. Those from 1.0 to 1.0 change
    // nothing and serve as pauses.
    sequence->addAnimation(step(overlayEffect, "opacity", 0.0, dim, 300, QEasingCurve::OutCubic));
    sequence->addAnimation(step(ghostEffect, "opacity", 1.0, 1.0, 300));
    sequence->addAnimation(step(ghostEffect, "opacity", 1.0, 0.3, 200, QEasingCurve::InOutQuad));
    sequence->addAnimation(step(ghostEffect, "opacity", 0.3, 1.0, 200, QEasingCurve::InOutQuad));
    sequence->addAnimation(step(ghostEffect, "opacity", 1.0, 1.0, 200));
    sequence->addAnimation(step(ghost, "pos", oldCorner, newCorner, 800, QEasingCurve::InOutCubic));
    sequence->addAnimation(step(ghostEffect, "opacity", 1.0, 0.3, 200, QEasingCurve::InOutQuad));
    sequence->addAnimation(step(ghostEffect, "opacity", 0.3, 1.0, 200, QEasingCurve::InOutQuad));
    sequence->addAnimation(step(ghostEffect, "opacity", 1.0, 1.0, 300));
    sequence->addAnimation(step(overlayEffect, "opacity", dim, 0.0, 300, QEasingCurve::InCubic));

    const QString key = record.key;
    QPointer<QWidget> guardedGhost(ghost);
    QPointer<QWidget> guardedOverlay(overlay);
    connect(sequence, &QAbstractAnimation::finished, this, [key, guardedGhost, guardedOverlay] {
        // Recorded at the end, so a program closed during the animation can show it again next
        // time.
        QSettings settings = applicationSettings();
        settings.setValue(shownKey(key), true);
        if (guardedGhost)
            guardedGhost->deleteLater();
        if (guardedOverlay)
            guardedOverlay->deleteLater();
    });
    sequence->start(QAbstractAnimation::DeleteWhenStopped);
}
