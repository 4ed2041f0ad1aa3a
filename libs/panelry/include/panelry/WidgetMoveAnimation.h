#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Shows the user, once per user, where a widget went when the program moves
// it: the screen dims, a picture of the widget travels from its old place to
// its new one, and the screen brightens again. Moves wait in a queue until
// executeAllAnimations(); a key that has been shown moves at once afterwards.
class WidgetMoveAnimation : public QObject
{
    Q_OBJECT

public:
    using MoveFunction = std::function<void(QWidget *widget, QWidget *destination)>;

    struct PendingAnimation
    {
        QString key;
        QPointer<QWidget> widget;
        QPointer<QWidget> destination;
        MoveFunction moveFunction;
    };

    static WidgetMoveAnimation &instance();
    ~WidgetMoveAnimation() override;

    void scheduleMoveAnimation(const QString &key, QWidget *widget, QWidget *destination, MoveFunction moveFunction);
    void executeAllAnimations();
    bool hasAnimationBeenShown(const QString &key) const;
    int pendingAnimationCount() const { return int(m_pendingAnimations.size()); }

    static constexpr float kOverlayOpacity = 0.9f;

private:
    WidgetMoveAnimation();
    void executeAnimation(const PendingAnimation &record, float overlayOpacity);
    // The second half, once the moved widget's layouts have settled.
    void animateMove(const PendingAnimation &record, const QPoint &oldCorner, const QSize &oldSize,
                     float overlayOpacity);
    bool hasOpenDialogs() const;

    QList<PendingAnimation> m_pendingAnimations;
};
