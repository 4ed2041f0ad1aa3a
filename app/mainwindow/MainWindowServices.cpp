#include "mainwindow/MainWindow.h"

// Placeholder until the scan intake moves here.
void MainWindow::KX1AddFilament(const QString &) {}
