#include "mainwindow/MainWindow.h"

// Placeholder bodies until the device and plugin set-up moves here.
void MainWindow::setupDeviceManager() {}
void MainWindow::startDeviceScanner() {}
void MainWindow::setupPluginSystem() {}
