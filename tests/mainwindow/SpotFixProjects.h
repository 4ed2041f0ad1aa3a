#pragma once
// Projects whose SpotFixes take long to bring onto their picture, and a hand
// on the "Applying SpotFix" dialog that shows while they are.

#include <panelry/WaitDialog.h>

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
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

// Acts once on the first "Applying SpotFix" dialog shown, while its bar
// shows the SpotFixes half applied; notes what the window looked like then.
class ApplyingDialogAction : public QObject
{
public:
    explicit ApplyingDialogAction(std::function<void(WaitDialog *)> action)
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
        auto *dialog = event->type() == QEvent::Show ? qobject_cast<WaitDialog *>(watched) : nullptr;
        if (!dialog || !m_action || dialog->windowTitle() != QLatin1String("Applying SpotFix"))
            return false;
        auto *bar = dialog->findChild<QProgressBar *>();
        if (!bar || bar->property("watched").toBool())
            return false;
        bar->setProperty("watched", true);
        QPointer<WaitDialog> shown(dialog);
        connect(bar, &QProgressBar::valueChanged, this, [this, shown, bar](int value) {
            if (!m_action || value <= bar->minimum() || value >= bar->maximum())
                return;
            QMetaObject::invokeMethod(
                this,
                [this, shown, action = std::exchange(m_action, nullptr)] {
                    if (!shown)
                        return;
                    acted = true;
                    auto *cancel = shown->findChild<QPushButton *>();
                    hadCancel = cancel && cancel->isVisible() && cancel->isEnabled();
                    windowBlocked = QApplication::activeModalWidget() != nullptr;
                    action(shown);
                },
                Qt::QueuedConnection);
        });
        return false;
    }

private:
    std::function<void(WaitDialog *)> m_action;
};
