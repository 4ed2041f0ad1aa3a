#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::CallExternalLink()
{
}

void MainWindow::on_actionLight_Mode_triggered()
{
}

void MainWindow::on_actionDark_Mode_triggered()
{
}

void MainWindow::on_actionAbout_Tintara_triggered()
{
}

void MainWindow::ChangeFontSize(float, bool, bool)
{
}

void MainWindow::updateTranslations()
{
}

void MainWindow::LoadResourcesDialog()
{
}

void MainWindow::importTranslation()
{
}

void MainWindow::manageTranslations()
{
}

void MainWindow::connectLookCommands()
{
}

void MainWindow::ShowHelp(const QString &, const QString &)
{
}

void MainWindow::ShowWhatIsTD(bool)
{
}

void MainWindow::ShowStartupHelp()
{
}

void MainWindow::rebuildLanguageMenu()
{
}

void MainWindow::startUpdateCheck()
{
}

void MainWindow::checkUpdatesDaily()
{
}

void MainWindow::CreateTutorialsMenu()
{
}

void MainWindow::populateExternalLinks(const QJsonObject &)
{
}

void MainWindow::updateTutorials()
{
}

void MainWindow::applyMomentaryButtonStyle()
{
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
}
