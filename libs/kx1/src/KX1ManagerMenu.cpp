// Device manager: the host's device menu.
#include "kx1/KX1Manager.h"

#include "kx1/KX1SimulatorDialog.h"
#include "kx1/ReceiverThread.h"

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QSettings>
#include <QSignalBlocker>

namespace {
// The auto-launch choice is the one menu state kept between runs: toggling the entry writes it
// through here, and updateMenu reads it back for the current model. QSettings cannot be copied, so
// the object is returned straight from its constructor call; naming a local first would not
// compile.
QSettings deviceSettings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
}
} // namespace

// Fills the existing deviceMenu and returns that same pointer, so deviceMenu and receiver must be
// set beforehand. Run it once: a second call would add the entries again and repeat the receiver
// connections, and each reply would be handled twice.
QMenu *KX1Manager::initializeMenu()
{
    autoLaunchSimAction = deviceMenu->addAction(tr("Auto Launch KX1 Sim"));
    autoLaunchSimAction->setCheckable(true);
    autoLaunchSimAction->setChecked(false);
    connect(autoLaunchSimAction, &QAction::toggled, this, [this](bool on) {
        QSettings settings = deviceSettings();
        // The key is built when the user toggles, not when the menu is built, so the choice is
        // stored under the model in use at that moment.
        settings.setValue(sensorName() + QStringLiteral("LaunchDisplayOnUpdate"), on);
    });

    launchSimAction = deviceMenu->addAction(tr("Launch KX1 Sim"));
    connect(launchSimAction, &QAction::triggered, this, &KX1Manager::launchSimulator);

    settingsAction = deviceMenu->addAction(tr("KX1 Settings"));
    connect(settingsAction, &QAction::triggered, this, &KX1Manager::fetchSettingsFile);

    connect(deviceMenu->addAction(tr("Calibrate Lux Sensor")), &QAction::triggered, this,
            &KX1Manager::KX1CalibrateLuxLED);
    calibrateRgbAction = deviceMenu->addAction(tr("Calibrate RGB Colors"));
    connect(calibrateRgbAction, &QAction::triggered, this, &KX1Manager::KX1CalibrateRgbLED);
    rgbResetAction = deviceMenu->addAction(tr("RGB Adjustments Reset"));
    connect(rgbResetAction, &QAction::triggered, this, &KX1Manager::KX1CalibrateRgbFull);
    connect(deviceMenu->addAction(tr("Get Error Log")), &QAction::triggered, this, &KX1Manager::KX1GetErrorLog);
    connect(deviceMenu->addAction(tr("Get Version")), &QAction::triggered, this,
            [this] { receiver->sendRequest(QStringLiteral("version\n")); });
    // Queued, so KX1Update starts from the event loop after the menu's own signal handling has
    // returned.
    connect(deviceMenu->addAction(tr("Update Firmware")), &QAction::triggered, this,
            [this] { QMetaObject::invokeMethod(this, &KX1Manager::KX1Update, Qt::QueuedConnection); });
    updateExistingAction = deviceMenu->addAction(tr("Update Color for\n Existing Filaments"));
    updateExistingAction->setCheckable(true);
    updateExistingAction->setChecked(false);

    // Queued delivery lets the handlers open modal boxes without holding up the code that emits
    // the signal.
    connect(receiver, &ReceiverThread::response, this, &KX1Manager::KX1Response, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::FileSendFailure, this, &KX1Manager::KX1FileSendFailure, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::serialTraffic, this, &KX1Manager::SerialTraffic, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::sessionReady, this, &KX1Manager::sessionReady, Qt::QueuedConnection);
    return deviceMenu;
}

void KX1Manager::updateMenu()
{
    if (!autoLaunchSimAction)
        return;
    const QString model = sensorName();
    const bool kx0 = sensorType == TD::KX0;
    {
        // Reading the setting is no toggle by the user: nothing is written.
        const QSignalBlocker blocker(autoLaunchSimAction);
        // With nothing stored yet, KX0 starts checked and other types start unchecked.
        autoLaunchSimAction->setChecked(
            deviceSettings().value(model + QStringLiteral("LaunchDisplayOnUpdate"), kx0).toBool());
    }
    // Visibility by type alone; refreshMenuForVersions narrows it once the version table is
    // filled, so it has to run after this method to take effect.
    calibrateRgbAction->setVisible(!kx0);
    rgbResetAction->setVisible(!kx0);
    settingsAction->setText(model + QStringLiteral(" Settings"));
    autoLaunchSimAction->setText(tr("Auto Launch %1 Sim").arg(model));
    launchSimAction->setText(tr("Launch %1 Sim").arg(model));
    updateExistingAction->setVisible(!kx0);
}

void KX1Manager::refreshMenuForVersions()
{
    if (!autoLaunchSimAction)
        return;
    // KX1Response picks the table by the same rule when it stores versions, so the two must change
    // together.
    const auto &table = versionsFor(sensorType == TD::KX1 ? TD::KX1 : TD::KX0);
    int major = 0;
    const auto comms = table.find(QStringLiteral("Comms.mpy"));
    // A missing, empty or non-numeric entry leaves major at 0. Parts {"1","4"} give 1, which hides
    // the RGB and simulator entries on a KX1; {"2","0"} give 2 and show them.
    if (comms != table.end() && !comms->second.isEmpty())
        major = comms->second.first().toInt();
    const bool kx1Above1 = sensorType == TD::KX1 && major > 1;
    calibrateRgbAction->setVisible(kx1Above1);
    rgbResetAction->setVisible(kx1Above1);
    const bool simulator = sensorType == TD::KX0 || major > 1;
    autoLaunchSimAction->setVisible(simulator);
    launchSimAction->setVisible(simulator);
}

void KX1Manager::launchSimulator()
{
    if (!simulatorDialog)
        return;
    qDebug() << "Launching KX1Sim";
    simulatorDialog->show();
}

void KX1Manager::setUpdateExisting(bool on)
{
    if (updateExistingAction)
        updateExistingAction->setChecked(on);
}

bool KX1Manager::updateExistingColor() const
{
    // False until the menu exists. Hiding the entry for KX0 does not clear its check mark.
    return updateExistingAction && updateExistingAction->isChecked();
}
