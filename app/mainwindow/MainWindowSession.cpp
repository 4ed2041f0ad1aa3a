#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::UpdateColorLineToLayer(QPoint, int)
{
}

void MainWindow::UpdateAutoSave()
{
}

void MainWindow::CheckAutoSave()
{
}

void MainWindow::DefaultDockGeometry()
{
}

void MainWindow::on_actionClose_2_triggered()
{
}

void MainWindow::on_actionSave_Defaults_triggered()
{
}

void MainWindow::on_actionQuit_2_triggered()
{
}

void MainWindow::SetSlidersMinimumWidth()
{
}

void MainWindow::LaunchNewInstance()
{
}

void MainWindow::VersionDownloaded()
{
}

void MainWindow::SelectionUpdated(bool)
{
}

void MainWindow::DisableAutoSave(bool)
{
}

void MainWindow::connectSessionCommands()
{
}

void MainWindow::PromptRestart()
{
}

bool MainWindow::ReviewChangedFilaments()
{
    return false;
}

void MainWindow::LoadSettingsAndLayout()
{
}

void MainWindow::LoadDefaultsFile(int)
{
}

void MainWindow::LoadDefaultsFrom(const QString &)
{
}

void MainWindow::LoadNamedDefaults(const QString &)
{
}

void MainWindow::startAutosaveOnFirstShow()
{
}

void MainWindow::keyReleaseEvent(QKeyEvent *event)
{
    QMainWindow::keyReleaseEvent(event);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::mousePressEvent(QMouseEvent *event)
{
    QMainWindow::mousePressEvent(event);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event)
{
    QMainWindow::mouseReleaseEvent(event);
}

void MainWindow::mouseMoveEvent(QMouseEvent *event)
{
    QMainWindow::mouseMoveEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
}
