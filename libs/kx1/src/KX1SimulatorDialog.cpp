/*
 * Wraps one simulator widget in a modeless window that hides instead of closing, so its drawn
 * texts are still there when it is shown again.
 */
#include "kx1/KX1SimulatorDialog.h"

#include <QCloseEvent>
#include <QVBoxLayout>

KX1SimulatorDialog::KX1SimulatorDialog(ScreenSize size, QWidget *parent)
    : QDialog(parent)
    , m_screenSize(size)
{
    setWindowTitle(tr("KX1 OLED Simulator"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_widget = new KX1SimulatorWidget(size, this);
    layout->addWidget(m_widget);
}

void KX1SimulatorDialog::closeEvent(QCloseEvent *event)
{
    hide();
    event->ignore();
}
