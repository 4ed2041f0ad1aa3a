#pragma once

#include "kx1/KX1SimulatorWidget.h"

#include <QDialog>

// A small non-modal window around one screen simulator. Closing it only
// hides it, so the drawn screen is still there when it is shown again.
class KX1_EXPORT KX1SimulatorDialog : public QDialog
{
    Q_OBJECT

public:
    KX1SimulatorDialog(ScreenSize size, QWidget *parent = nullptr);

    KX1SimulatorWidget *simulatorWidget() const { return m_widget; }

public slots:
    void receiveMessage(const QList<QString> &message) { m_widget->receiveMessage(message); }
    void receiveUpdates(const QList<std::pair<QString, QPoint>> &updates) { m_widget->receiveUpdates(updates); }
    void clearScreen() { m_widget->clearScreen(); }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ScreenSize m_screenSize;
    KX1SimulatorWidget *m_widget = nullptr;
};
