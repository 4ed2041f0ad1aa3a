#include "mainwindow/MainWindow.h"

#include <QToolBar>

// Placeholder bodies until the controls made in code are built here.
void MainWindow::fillComboBoxes() {}
void MainWindow::buildToolBars() {}
void MainWindow::createColorSlidersDock() {}
void MainWindow::buildImageToolsToolBar() {}
void MainWindow::addOptionsAndPreferences() {}
void MainWindow::addPaletteAutosaveAndImageOptions() {}
void MainWindow::buildColorChannelControls() {}
void MainWindow::setupShortcuts() {}
void MainWindow::buildColorMixerToolBar() {}
void MainWindow::configureSizeAndDescribeControls() {}
void MainWindow::setParameterRanges() {}
void MainWindow::addFileViewAndDefaultsEntries() {}
void MainWindow::buildMiddleColumn() {}
void MainWindow::arrangeGridLayouts() {}
void MainWindow::addHelpEntriesAndFineTune() {}
void MainWindow::addExportAndUpdateEntries() {}
void MainWindow::applyToolBarFontEverywhere() {}

QAction *MainWindow::addToolBarWidget(QToolBar *toolBar, QWidget *widget, const QFont &font)
{
    widget->setFont(font);
    QAction *action = toolBar->addWidget(widget);
    toolBarWidgetActions.insert(widget, action);
    return action;
}
