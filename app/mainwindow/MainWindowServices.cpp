#include "mainwindow/MainWindow.h"

#include <QStringList>

// Placeholders until the services commands move here.
void MainWindow::KX1AddFilament(const QString &) {}
void MainWindow::SaveLayout() {}
void MainWindow::ManageLayouts() {}
void MainWindow::RebuildLayoutsMenu(const QStringList &) {}
void MainWindow::SaveDefaultsAs() {}
void MainWindow::ManageNamedDefaults() {}
void MainWindow::ResetToFactoryDefaults() {}
void MainWindow::RebuildDefaultsMenu() {}
