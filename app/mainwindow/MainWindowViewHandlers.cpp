#include "mainwindow/MainWindow.h"

// Placeholder body until this group lands.

void MainWindow::connectViewHandlers()
{
}
