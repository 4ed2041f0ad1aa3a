#pragma once
// Projects whose SpotFixes take long to bring onto their picture, and a hand
// on the wait's panel "Applying SpotFix" that shows while they are.

#include "../support/WaitPanel.h"

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>

#include <functional>
#include <utility>

// The SpotFixes of a project made by hand for pictures of other shapes:
// 100,000 of them, seeds over the picture and just beyond its edges, each
// growing up to 5 layers above and below.
inline QJsonArray wideSpotFixes(int count)
{
    QRandomGenerator rng(86);
    const auto position = [&rng] { return rng.generateDouble() * 1.1 - 0.05; };
    QJsonArray fixes;
    for (int i = 0; i < count; ++i) {
        QJsonArray regions;
        const int records = 1 + int(rng.bounded(3));
        for (int k = 0; k < records; ++k) {
            const double x = position(), y = position();
            regions.append(QJsonObject{{"x", x},
                                       {"y", y},
                                       {"above", int(rng.bounded(6))},
                                       {"below", int(rng.bounded(6))},
                                       {"insideLoop", i % 10 == 0}});
        }
        fixes.append(QJsonObject{{"id", i + 1}, {"delta", int(rng.bounded(7)) - 3}, {"regions", regions}});
    }
    return fixes;
}

// Whether `panel` is the wait's panel of an open bringing SpotFixes onto a
// project's relief.
inline bool isApplyingPanel(QObject *panel)
{
    if (!panel || panel->objectName() != QLatin1String("ForegroundWaitPanel"))
        return false;
    auto *text = panel->findChild<QLabel *>(QStringLiteral("ForegroundWaitText"));
    return text && text->text().startsWith(QLatin1String("Applying SpotFix"));
}

// Acts once on the first wait's panel of "Applying SpotFix" shown, while its
// bar shows the SpotFixes half applied; notes what the window looked like
// then.
class ApplyingDialogAction : public QObject
{
public:
    explicit ApplyingDialogAction(std::function<void(QWidget *)> action)
        : m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~ApplyingDialogAction() override { qApp->removeEventFilter(this); }

    bool acted = false;
    bool hadCancel = false;
    bool windowBlocked = true; // a modal window kept the main window from taking a close

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !m_action || !isApplyingPanel(watched))
            return false;
        auto *panel = static_cast<QWidget *>(watched);
        auto *bar = panel->findChild<QProgressBar *>();
        if (!bar || bar->property("watched").toBool())
            return false;
        bar->setProperty("watched", true);
        QPointer<QWidget> shown(panel);
        const auto act = [this, shown, bar](int value) {
            if (!m_action || value <= bar->minimum() || value >= bar->maximum())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, shown, action = std::exchange(m_action, nullptr)] {
                    if (!shown)
                        return;
                    acted = true;
                    auto *cancel = shown->findChild<QPushButton *>(QStringLiteral("ForegroundWaitCancel"));
                    hadCancel = cancel && cancel->isVisible() && cancel->isEnabled();
                    windowBlocked = QApplication::activeModalWidget() != nullptr;
                    action(shown);
                },
                Qt::QueuedConnection);
        };
        connect(bar, &QProgressBar::valueChanged, this, act);
        act(bar->value());
        return false;
    }

private:
    std::function<void(QWidget *)> m_action;
};
