#include "mainwindow/MainWindow.h"

// Placeholder bodies until this group lands.

void MainWindow::UpdateLuminanceOffsetRate(int)
{
}

void MainWindow::LuminanceMethodUpdated(QString)
{
}

void MainWindow::on_brightnessCompensation_currentIndexChanged(int)
{
}

void MainWindow::on_lumMethod_currentIndexChanged(int)
{
}

void MainWindow::on_lumMixingSlider_sliderMoved(int)
{
}

void MainWindow::on_BCPowerSlider_valueChanged(int)
{
}

void MainWindow::UpdateColorAwareOptions(QString)
{
}

void MainWindow::ImageEditToggled(bool)
{
}

void MainWindow::connectLuminanceCommands()
{
}

void MainWindow::LoadColorAwareOptions()
{
}

void MainWindow::UpdateColorWeights(QString)
{
}

bool MainWindow::ColorMatchEditWarning()
{
    return false;
}

bool MainWindow::SetModeSliders()
{
    return false;
}

int MainWindow::SplitLayer()
{
    return 0;
}
