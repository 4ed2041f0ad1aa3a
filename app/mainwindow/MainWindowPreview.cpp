#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::RenderObjectAdded(IRenderObject *)
{
}

void MainWindow::RecreateSurface(QOffscreenSurface *, QSurfaceFormat)
{
}

void MainWindow::HandleLuminanceUpdate()
{
}

void MainWindow::ReloadShaders()
{
}

void MainWindow::update_canvas()
{
}

void MainWindow::negative_toggled()
{
}

void MainWindow::UpdateGradient()
{
}

void MainWindow::ToleranceSliderChanged(int)
{
}

void MainWindow::InvertStatusChanged(bool)
{
}

void MainWindow::InvertZoom(bool)
{
}

void MainWindow::SetActualDepth(float)
{
}

void MainWindow::on_LightIntensity_valueChanged(int)
{
}

void MainWindow::on_heightInMM_editingFinished()
{
}

void MainWindow::on_widthInMM_editingFinished()
{
}

void MainWindow::on_detailSize_editingFinished()
{
}

void MainWindow::on_imageFormat_currentIndexChanged(int)
{
}

void MainWindow::on_lightingButton_toggled(QAbstractButton *)
{
}

void MainWindow::on_colorPickCheck_toggled(bool)
{
}

void MainWindow::on_addColor_released()
{
}

void MainWindow::on_modelTypeCombo_currentIndexChanged(int)
{
}

void MainWindow::HeightChanged()
{
}

void MainWindow::SetExtraGap(int)
{
}

void MainWindow::on_resetView_released()
{
}

void MainWindow::MiddleMousePressed()
{
}

void MainWindow::MiddleMouseReleased()
{
}

void MainWindow::on_lumMixingSlider_valueChanged(int)
{
}

void MainWindow::on_fullRangeBox_toggled(bool)
{
}

void MainWindow::on_remeshButton_released()
{
}

void MainWindow::on_smoothingSlider_valueChanged(int)
{
}

void MainWindow::on_negativePushButton_stateChanged(int)
{
}

void MainWindow::on_wireframeCheckBox_toggled(bool)
{
}

void MainWindow::on_luminanceOffsetSlider_valueChanged(int)
{
}

void MainWindow::on_modelTypeComboBox_currentIndexChanged(int)
{
}

void MainWindow::MeshLoaded()
{
}

void MainWindow::CalculateMeshIntersection(QMatrix4x4, QVector3D_D, QVector3D_D, SelectionType)
{
}

void MainWindow::FlattenSelection()
{
}

QString MainWindow::ExportImage(QString, QImage)
{
    return {};
}

void MainWindow::SetImagePart(QSizeF, QImage)
{
}

void MainWindow::connectPreviewCommands()
{
}

void MainWindow::CreateMeshModel()
{
}

void MainWindow::CheckMinDetail()
{
}

void MainWindow::AlertMinDetailIncrease(float)
{
}

void MainWindow::QueueViewUpdate()
{
}

void MainWindow::RefreshImageDisplay(bool)
{
}

void MainWindow::registerUndoWidgets()
{
}
