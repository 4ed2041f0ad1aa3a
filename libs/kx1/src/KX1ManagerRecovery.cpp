// Device manager: recovery of broken firmware by copying a complete UF2 image
// onto the board's bootloader drive.
#include "kx1/KX1Manager.h"

#include "kx1/ReceiverThread.h"

#include <docshelf/SpecificDrivePoller.h>
#include <panelry/AutoResizeButtonDialog.h>
#include <panelry/CopyDialog.h>

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace {
// Puts the bundled code.py on a CircuitPython drive, the middle stage of the recovery that
// recoveryStep steers. QFile::copy never overwrites, so the caller has to remove an existing file
// first. Only the copy decides the result; a failed permission change is still reported as
// success.
bool copyRebootScript(const QString &destination)
{
    if (!QFile::copy(QStringLiteral(":KX1/code.py"), destination))
        return false;
    // A copy out of the resources is read-only; the next recovery must be
    // able to replace it.
    QFile::setPermissions(destination, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return true;
}
} // namespace

// The limit counts bootloader requests, not looks at the drives. With 0, a first look that finds
// no drive reports the failure at once without sending a request.
void KX1Manager::setRecoveryRetry(int intervalMs, int attempts)
{
    recoveryTimer->setInterval(intervalMs);
    recoveryAttemptLimit = attempts;
}

// Starts from a clean state: the count returns to zero and a retry still pending from an earlier
// run is stopped, so it cannot add a step to this one. The first look happens at once, without
// waiting for the timer.
void KX1Manager::KX1Recovery()
{
    recoveryAttempts = 0;
    recoveryTimer->stop();
    recoveryStep();
}

// Makes one pass over the mounted drives and takes one of three ways: a bootloader drive goes to
// KX1Uf2Mounted, a CircuitPython drive receives the reboot script, and with neither the firmware
// is asked to restart and the timer is started for another look.
void KX1Manager::recoveryStep()
{
    const QString model = sensorName();
    QString circuitPython;
    QString bootloader;
    for (const MountedVolume &volume : SpecificDrivePoller::mountedVolumes()) {
        // The search ends at the first match of either kind, so at most one of the two paths is
        // set. If both drives are mounted, the order of the list decides, not the order of the
        // checks below.
        if (volume.label.startsWith(QLatin1String("CircuitPy"), Qt::CaseInsensitive)) {
            circuitPython = volume.rootPath;
            break;
        }
        if (volume.label.contains(QLatin1String("RPI-RP2"), Qt::CaseInsensitive)) {
            bootloader = volume.rootPath;
            break;
        }
    }

    if (!bootloader.isEmpty()) {
        KX1Uf2Mounted(bootloader);
        return;
    }

    if (!circuitPython.isEmpty()) {
        const QString script = QDir(circuitPython).absoluteFilePath(QStringLiteral("code.py"));
        // An old code.py has to go first, since the copy fails when the destination exists.
        if (QFile::exists(script))
            QFile::remove(script);
        // Repeats until the copy works or the user gives up. Any answer other than Yes, closing
        // the box included, leaves without starting the drive polling.
        while (!copyRebootScript(script)) {
            qWarning().noquote() << "Copy of code.py to the " + model
                    + " has failed.Check to make sure it is still connected";
            QMessageBox box(QMessageBox::Warning, tr("Is a %1 Connected?").arg(model),
                            tr("Unable to copy code.py to your %1.  Is it still connected?  Please check that you are "
                               "able to still access it.\nDo you want to try again?")
                                .arg(model),
                            QMessageBox::Yes | QMessageBox::No, parentWidget());
            if (box.exec() != QMessageBox::Yes)
                return;
            qWarning() << "Retrying code.py copy";
            // A failed try may have left a file behind, and that would make the next copy fail as
            // well.
            if (QFile::exists(script))
                QFile::remove(script);
        }
        QMessageBox box(QMessageBox::Information, tr("Reboot %1").arg(model),
                        tr("File copied to %1, please unplug, wait 10 seconds and plug it back in").arg(model),
                        QMessageBox::Ok, parentWidget());
        box.exec();
        // Polling begins only after the user has closed the instructions; KX1Uf2Mounted stops it
        // again.
        drivePoller->startPolling();
        return;
    }

    // Neither drive: ask the running firmware to restart into its
    // bootloader and look again, a bounded number of times.
    if (recoveryAttempts >= recoveryAttemptLimit) {
        // With a limit of 3, the first three passes without a drive each send a request and the
        // fourth ends here. The timer is not started again, so the user has to restart the
        // recovery.
        qWarning().noquote() << "No CircuitPython or RPI-RP2 drive appeared after" << recoveryAttempts
                             << "bootloader requests";
        QMessageBox box(QMessageBox::Warning, tr("%1 Drive Not Found").arg(model),
                        tr("Neither the %1's CircuitPython drive nor its bootloader drive (RPI-RP2) appeared after %2 "
                           "requests to restart it into its bootloader.\nCheck that the %1 is plugged in and "
                           "start the recovery again.")
                            .arg(model)
                            .arg(recoveryAttempts),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return;
    }
    // Counted before the request goes out, so an unanswered request uses up an attempt too.
    ++recoveryAttempts;
    receiver->sendRequest(QStringLiteral("bootloader"));
    recoveryTimer->start();
}

void KX1Manager::KX1Uf2Mounted(const QString &drivePath)
{
    // Both sources of further steps are stopped before a dialog opens. Modal dialogs keep the
    // event loop running, so a poll or timer tick could otherwise start a second recovery on top
    // of this one.
    drivePoller->stopPolling();
    recoveryTimer->stop();
    const QString model = sensorName();
    // Every type other than KX0 is offered KX0 as the cross image.
    const QString cross = sensorType == TD::KX0 ? QStringLiteral("KX1") : QStringLiteral("KX0");

    AutoResizeButtonDialog dialog(parentWidget(), AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setObjectName(QStringLiteral("KX1ReflashDialog"));
    dialog.setWindowTitle(tr("Reflash With UF2 File?"));
    dialog.setMinimumWidth(450);
    dialog.setTextContent(
        tr("<p><b>***** WARNING ******</b><br>") + tr("Do not use this option if your KX1 Screen says Insert Filament<br>")
        + tr("Also do not use this if you have just received a %1 and it isn't talking to Tintara<br>").arg(model)
        + tr("<b>***** WARNING *****</b></p>")
        + tr("<p>A CircuitPython Device in Bootloader Mode has been Detected:<br>If this is a %1 you wish to reflash, "
             "choose an option below.<br>This will erase everything on this Device.</p>")
              .arg(model));
    // Stays None unless one of the two firmware buttons is clicked; Cancel or closing the dialog
    // returns before anything is written to the drive.
    enum class Choice { None, Own, Cross } choice = Choice::None;
    QPushButton *own = dialog.createButton(tr("%1 Firmware").arg(model));
    QPushButton *crossButton = dialog.createButton(tr("%1 -> %2").arg(model, cross));
    QPushButton *cancel = dialog.createButton(tr("Cancel"));
    // Capturing by reference is fine here because the dialog and its connections end within this
    // function, while choice is still alive.
    connect(own, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::Own;
        dialog.accept();
    });
    connect(crossButton, &QPushButton::clicked, &dialog, [&] {
        choice = Choice::Cross;
        dialog.accept();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted || choice == Choice::None)
        return;

    QString imageModel = model;
    if (choice == Choice::Cross) {
        const bool kx0 = sensorType == TD::KX0;
        QMessageBox confirm(kx0 ? QMessageBox::Critical : QMessageBox::Warning, tr("Cross-Flash Confirmation"),
                            kx0 ? tr("WARNING: KX0 Hardware cannot run KX1 Firmware!\nThis operation will likely "
                                     "result in a non-functional device.\nAre you absolutely sure you want to proceed?")
                                : tr("Warning: Flashing KX1 as KX0 will disable the screen and color sensor.\nThe "
                                     "device will function as a basic KX0 unit.\nAre you sure you want to proceed?"),
                            QMessageBox::Yes | QMessageBox::No, parentWidget());
        // Pressing Enter without reading must not start a cross-flash, so No is the default and
        // only an explicit Yes goes on.
        confirm.setDefaultButton(QMessageBox::No);
        if (confirm.exec() != QMessageBox::Yes)
            return;
        imageModel = cross;
    }

    // The resource folder is KX1 for both models; only the file name changes. Choosing KX0 as the
    // cross image copies :/KX1/KX0_Restore.uf2 to KX0_Restore.uf2 in the root of the drive.
    const QString source = QStringLiteral(":/KX1/%1_Restore.uf2").arg(imageModel);
    const QString destination = drivePath + QStringLiteral("/%1_Restore.uf2").arg(imageModel);
    qDebug() << "Copying" << source << "to" << destination;
    CopyDialog copy(source, destination, parentWidget());
    copy.exec();
    // Success is asked of the dialog itself, not read from the result of exec(). A failure is only
    // reported: polling and timer are already stopped, so nothing retries by itself.
    if (!copy.copySucceeded()) {
        QMessageBox box(QMessageBox::Warning, tr("Reflash Failed"),
                        tr("The %1 firmware image could not be copied to %2, so the device was not reflashed.\nCheck "
                           "that the bootloader drive is still connected and start the recovery again.")
                            .arg(imageModel, QDir::toNativeSeparators(destination)),
                        QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
}
