// The device's unprompted lines: scan results and glow readings become
// filaments through the scan intake.
#include "mainwindow/MainWindow.h"

#include "filaments/FilamentLibrary.h"
#include "services/ScanIntake.h"

#include <QDebug>

ScanIntake *MainWindow::scanIntakeObject()
{
    if (!scanIntake) {
        scanIntake = new ScanIntake(this, [this](FilamentDefPtr filament) { addScannedFilament(filament); }, this);
        // The scan dialog's "What is TD?" link opens the help dialog without
        // its "Don't show me this again" box.
        connect(scanIntake, &ScanIntake::whatIsTdRequested, this, [this] { ShowWhatIsTD(false); });
    }
    return scanIntake;
}

void MainWindow::KX1AddFilament(const QString &data)
{
    ScanIntake *intake = scanIntakeObject();
    intake->setDeviceManager(kx1Manager);
    intake->handleLine(data);
}

void MainWindow::addScannedFilament(FilamentDefPtr filament)
{
    // The one place a scanned filament enters the library.
    if (!filamentLibrary) {
        qWarning() << "MainWindow::addScannedFilament: no filament library to add the scanned filament to";
        return;
    }
    // Through the window's own entry, so that a scan of a new type gets
    // its tab like any other new filament.
    AddFilament(filament);
}
