#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

bool MainWindow::OpenProject(QJsonDocument, QString)
{
    return false;
}

void MainWindow::on_actionSave_triggered()
{
}

void MainWindow::on_actionSave_Project_As_triggered()
{
}

void MainWindow::on_actionExport_3mf_Model_triggered()
{
}

void MainWindow::on_actionReloadProject_triggered()
{
}

void MainWindow::on_actionExport_STL_triggered()
{
}

bool MainWindow::SaveProject(QString, bool, bool, QJsonObject)
{
    return false;
}

void MainWindow::connectDocumentCommands()
{
}

void MainWindow::writeImageToJson(QJsonObject &, bool)
{
}

void MainWindow::WriteImageBinary(QJsonObject &, const QImage &, const QPixmap &)
{
}

void MainWindow::UpdateRecentFiles(const QString &)
{
}

bool MainWindow::OpenProjectFile(const QString &, const QString &)
{
    return false;
}

bool MainWindow::OpenSTL(const QString &)
{
    return false;
}

bool MainWindow::LoadProjectJson(QJsonObject, bool)
{
    return false;
}

void MainWindow::ApplyProjectToUi(QJsonObject)
{
}
