#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::AddNewFilament()
{
}

void MainWindow::AddFilament(FilamentDefPtr)
{
}

void MainWindow::AddDuplicateFilament(FilamentDefPtr)
{
}

void MainWindow::CheckNewFilamentType(FilamentDefPtr)
{
}

void MainWindow::ExportRequest(QString, std::vector<QString>)
{
}

void MainWindow::RemoveSlider(QUuid, QPointer<LayerSlider>)
{
}

void MainWindow::HandleFilamentEdit(FilamentDefPtr)
{
}

void MainWindow::ClearFilter()
{
}

void MainWindow::ReverseFilaments()
{
}

void MainWindow::Reorder()
{
}

void MainWindow::ExportFilament()
{
}

void MainWindow::ImportFilament()
{
}

void MainWindow::ExportPersonalLibrary()
{
}

void MainWindow::ImportPersonalLibrary()
{
}

void MainWindow::PersonalLibraryImport()
{
}

void MainWindow::on_sortingComboBox_currentIndexChanged(int)
{
}

void MainWindow::FilamentDockResize(int, int)
{
}

void MainWindow::FindColorInFilaments(QColor)
{
}

void MainWindow::FindFilamentMatch(QColor, float)
{
}

void MainWindow::ImageDownloaded()
{
}

void MainWindow::DownloadFailure(QString)
{
}

void MainWindow::onHideFilamentType(QString, bool)
{
}

void MainWindow::onHideFilamentBrand(QString, bool)
{
}

void MainWindow::onHideFilamentTypeAndBrand(QString, QString, bool)
{
}

void MainWindow::updateProjectFilamentsInTrees()
{
}

void MainWindow::connectFilamentDockCommands()
{
}

void MainWindow::LoadFilamentLibrary()
{
}

void MainWindow::CreateFilamentFilterBar()
{
}

void MainWindow::CreateLibraryMenus()
{
}

void MainWindow::MergePLATrees(bool)
{
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    QMainWindow::dragMoveEvent(event);
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    QMainWindow::dragLeaveEvent(event);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    QMainWindow::dropEvent(event);
}
