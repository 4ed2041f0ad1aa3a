#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::on_actionImage_triggered()
{
}

void MainWindow::onImageFileReload(QString)
{
}

void MainWindow::OpenFinder()
{
}

void MainWindow::on_actionProject_triggered()
{
}

void MainWindow::on_actionAll_triggered()
{
}

void MainWindow::on_actionReloadImage_triggered()
{
}

void MainWindow::on_actionSTL_triggered()
{
}

void MainWindow::connectPictureCommands()
{
}

void MainWindow::OpenFile(const QString &)
{
}

void MainWindow::ShowLoadFileDialog(const QString &, bool, const QString &)
{
}

bool MainWindow::OpenImage(const QString &, bool)
{
    return false;
}

bool MainWindow::SetImageSize(bool)
{
    return false;
}

void MainWindow::WatchImageFile(const QString &)
{
}

void MainWindow::openStartupFileOnFirstShow()
{
}
