// Device manager: construction and wiring, model identification, connection,
// disconnection, access problems, session errors, folders and destruction.
#include "kx1/KX1Manager.h"

#include "kx1/KX1Firmware.h"

#include "kx1/KX1SimulatorDialog.h"
#include "kx1/ReceiverThread.h"
#include "kx1/SerialScannerThread.h"

#include <docshelf/SpecificDrivePoller.h>

#include <QAction>
#include <QDebug>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

KX1Manager::KX1Manager(QMenu *menu, QObject *parent, const QString &appId)
    : QObject(parent)
    , deviceMenu(menu)
{
    drivePoller = std::make_shared<SpecificDrivePoller>(QStringLiteral("RPI-RP2"), this, 2000);
    connect(drivePoller.get(), &SpecificDrivePoller::targetDriveMounted, this, &KX1Manager::KX1Uf2Mounted,
            Qt::QueuedConnection);
    recoveryTimer = new QTimer(this);
    // Fires once per start, so every further recovery attempt needs the timer started again.
    recoveryTimer->setSingleShot(true);
    recoveryTimer->setInterval(2000);
    connect(recoveryTimer, &QTimer::timeout, this, &KX1Manager::recoveryStep);

    scanner = new SerialScannerThread(this);
    receiver = new ReceiverThread(this);
    receiver->setAppIdentifier(appId);

    // Queued like KX1Connected below. Because the scanner sends the identifiers before the port,
    // sensorType is already set when KX1Connected reads it.
    connect(scanner, &SerialScannerThread::deviceIds, this, &KX1Manager::KX1TypeInfo, Qt::QueuedConnection);
    // The receiver object belongs to the thread that creates it here, not to the thread it runs,
    // so startReceiver is executed on the manager's thread.
    connect(scanner, &SerialScannerThread::deviceFound, receiver, &ReceiverThread::startReceiver);
    connect(scanner, &SerialScannerThread::deviceFound, this, &KX1Manager::KX1Connected, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::request, this, &KX1Manager::KX1RequestReceived, Qt::QueuedConnection);
    // Connected before restartScan so that the disconnect is handled first: KX1Disconnected still
    // needs currentPort, which the next device found would overwrite.
    connect(receiver, &ReceiverThread::resync, this, &KX1Manager::KX1Disconnected, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::resync, scanner, &SerialScannerThread::restartScan, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::fileReceived, this, &KX1Manager::KX1FileReceived, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::error, this, &KX1Manager::KX1Error, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::permissionDenied, this, &KX1Manager::KX1PermissionDenied,
            Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::FileSent, this, &KX1Manager::KX1FileReceivedOnPi, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::EmptyFile, this, &KX1Manager::KX1EmptyFile, Qt::QueuedConnection);
    connect(receiver, &ReceiverThread::sessionReady, this, &KX1Manager::sessionEstablished, Qt::QueuedConnection);
    // Comparing the ports keeps a late report about an earlier port from marking the present
    // session as failed. The flag is read when the resync that follows reaches KX1Disconnected.
    connect(
        receiver, &ReceiverThread::handshakeFailed, this,
        [this](const QString &portName) { handshakeFailedHere = portName == currentPort; }, Qt::QueuedConnection);

    qDebug() << "Serial Communications Setup";
    drivePoller->stopPolling();
}

// Each thread is told to stop and then waited for, since a QThread must not be destroyed while it
// runs. Deleting both here, instead of leaving them to the QObject parent, ends them while the
// manager's members still exist.
KX1Manager::~KX1Manager()
{
    scanner->stop();
    scanner->wait();
    receiver->stop();
    receiver->wait();
    delete scanner;
    scanner = nullptr;
    delete receiver;
    receiver = nullptr;
}

QWidget *KX1Manager::parentWidget() const
{
    // Null when the manager has no parent or its parent is not a widget; message boxes then open
    // without a parent.
    return qobject_cast<QWidget *>(parent());
}

QString KX1Manager::sensorName() const
{
    // The name is also a folder name: KX1Connected builds the update path from it, so changing the
    // text changes where updates are looked for.
    return sensorTypeName(sensorType);
}

QMap<QString, QStringList> KX1Manager::deviceVersionTable(TD::TDSensorType type) const
{
    // Every type other than KX1 shares the KX0 table, here and in versionsFor, so the two must
    // keep the same rule.
    const auto &table = type == TD::KX1 ? kx1DeviceVersions : kx0DeviceVersions;
    QMap<QString, QStringList> copy;
    for (const auto &[key, value] : table)
        copy.insert(key, value);
    return copy;
}

std::map<QString, QStringList> &KX1Manager::versionsFor(TD::TDSensorType type)
{
    return type == TD::KX1 ? kx1DeviceVersions : kx0DeviceVersions;
}

void KX1Manager::startScanning(const QList<quint16> &vids, const QList<quint16> &pids)
{
    scanner->startScanner(vids, pids, 500, tr("No COM Port Found"));
}

void KX1Manager::KX1TypeInfo(const uint16_t &vID, const uint16_t &pID)
{
    // For this vendor, product 0x0044 is a KX0 and any other product counts as a KX1, so 0x0045
    // gives KX1. Only these two models get the menu update, the update check and the version
    // request.
    if (vID == 0xE4B2)
        sensorType = pID == 0x0044 ? TD::KX0 : TD::KX1;
    else if (vID == 0x303A)
        sensorType = TD::KXNova;
    else
        sensorType = TD::UserDefined;
}

void KX1Manager::KX1Connected(const QString &portName, const int &waitTimeout, const QString &response)
{
    Q_UNUSED(waitTimeout);
    Q_UNUSED(response);
    // Forgetting an earlier refusal lets KX1PermissionDenied warn again if this attempt is refused
    // too.
    deniedPorts.remove(portName);
    currentPort = portName;
    handshakeDone = false;
    handshakeFailedHere = false;
    if (sensorType == TD::KX1 || sensorType == TD::KX0) {
        updateMenu();
        // Read only when empty; KX1Disconnected clears the list, so a new connection reads the
        // folders afresh. With the config folder /c and a KX1 the path is /c/KX1/update.
        if (updateFolders.isEmpty())
            updateFolders = getUpdateFolderPaths(configDir.absolutePath() + QLatin1Char('/') + sensorName()
                                                 + QStringLiteral("/update"));
        CheckKX1FirmwareUpdateVersions();
    }
    // A port that did not answer last time is announced only once it does.
    connectionAnnounced = portName != unansweredPort;
    // Goes out before the handshake has completed. For a port that failed to answer last time,
    // sessionEstablished sends it instead.
    if (connectionAnnounced)
        emit DeviceConnected(portName, sensorName(), scanner->GetSerialNumber());
}

void KX1Manager::sessionEstablished()
{
    handshakeDone = true;
    // Once the port has answered, a later failure on it counts as new and is reported again.
    unansweredPort.clear();
    if (!connectionAnnounced) {
        connectionAnnounced = true;
        emit DeviceConnected(currentPort, sensorName(), scanner->GetSerialNumber());
    }
}

// The receiver's signal of the same name is connected to sessionEstablished, not to this method.
void KX1Manager::sessionReady()
{
    if (deviceMenu) {
        deviceMenu->setTitle(sensorName());
        deviceMenu->menuAction()->setVisible(true);
        deviceMenu->menuAction()->setEnabled(true);
    }
    if (sensorType == TD::KX1 || sensorType == TD::KX0) {
        m_firmwareUpdating = true;
        receiver->sendRequest(QStringLiteral("version\n"));
    }
}

void KX1Manager::KX1Disconnected()
{
    if (deviceMenu)
        deviceMenu->menuAction()->setVisible(false);
    updateFolders.clear();
    // Kept before the reset, because the failed-handshake branch sends DeviceDisconnected only if
    // the host was told of a connection.
    const bool announced = connectionAnnounced;
    connectionAnnounced = false;
    if (handshakeFailedHere && !handshakeDone) {
        // Found, but silent or speaking something else: the scan tries again
        // and again; the user hears of it once, not of every attempt.
        handshakeFailedHere = false;
        if (announced)
            emit DeviceDisconnected();
        // On the first failure the port is remembered and the messages below go out. On the next
        // attempt KX1Connected finds the same port and announces nothing, and a further failure
        // ends here silently.
        if (unansweredPort == currentPort)
            return;
        unansweredPort = currentPort;
        const QString model = sensorName();
        qWarning().noquote() << "The device on" << currentPort << "does not answer";
        emit StatusMsg(tr("[%1] The device on %2 does not answer. Check that it is switched on and running, or unplug "
                          "it and plug it in again.")
                           .arg(model, currentPort),
                       0);
        emit DeviceNotAnswering(currentPort, model);
        return;
    }
    emit StatusMsg(tr("[KX1 Disconnected]"), 5000);
    emit DeviceDisconnected();
}

void KX1Manager::KX1PermissionDenied(const QString &portName, const QString &details)
{
    if (deniedPorts.contains(portName))
        return;
    // Recorded before the box opens: exec runs its own event loop, so another refusal of the same
    // port can arrive meanwhile and must find the port already listed.
    deniedPorts.insert(portName);
    scanner->denyPort(portName);

    const QString model = sensorName();
    const QString label = portName.isEmpty() ? model : tr("%1 on %2").arg(model, portName);
    QString message = tr("A compatible %1 was detected, but this app does not have permission to open the serial device.")
                          .arg(label)
        + QStringLiteral("\n\n")
        + tr("Windows may have the device open in another app or may not have granted access yet. Close any other "
             "serial-monitoring tools, then disconnect and reconnect the KX1.");
    if (!details.isEmpty())
        message += QStringLiteral("\n\n") + tr("System details: %1").arg(details);
    const QString title = tr("%1 Access Required").arg(model);

    // Both signals are sent before the modal box, which blocks until it is closed. Suppressing
    // error dialogs drops only the box, so the host still gets the warning.
    emit StatusMsg(tr("[%1] Serial access denied for %2.").arg(model, portName.isEmpty() ? model : portName), 15000);
    emit DevicePermissionWarning(title, message);
    if (!suppressErrorDialog) {
        QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::Ok, parentWidget());
        box.setTextFormat(Qt::PlainText); // the system's details are shown as they are
        box.exec();
    }
}

void KX1Manager::KX1Error(const QString &error)
{
    // During an update, an error that mentions files.txt does not end the update: it moves on to
    // KX1PerformUpdate and the error is not shown.
    if (updateInProgress && error.contains(QLatin1String("files.txt"))) {
        KX1PerformUpdate();
        return;
    }
    // Both port names start out empty and would compare equal, so without the isEmpty test errors
    // raised before the first connection would be swallowed.
    if (!handshakeDone && !currentPort.isEmpty() && currentPort == unansweredPort) {
        // Said already: the device on this port does not answer.
        qDebug().noquote() << "Session error from an unanswering device:" << error;
        return;
    }
    // A failed request for the error log is shown to the user as a device without errors, not as a
    // failure.
    if (error.contains(QLatin1String("Requested errors.txt"))) {
        emit StatusMsg(tr("[%1] No Errors Reported").arg(sensorName()), 10000);
        return;
    }
    emit StatusMsg(tr("[%1] Error Message:").arg(sensorName()) + error, 10000);
}

bool KX1Manager::setFolder(QDir &member, const QDir &dir, const char *warning)
{
    // mkpath also creates missing parent folders. The member is assigned only after the folder is
    // known to exist, so a failure leaves the previous path in use.
    if (!dir.exists() && !QDir().mkpath(dir.absolutePath())) {
        qWarning() << warning;
        return false;
    }
    member = dir;
    return true;
}

bool KX1Manager::setCachePath(const QDir &dir)
{
    if (!setFolder(cacheDir, dir, "Unable to create KX1/KX0 Cache Path"))
        return false;
    qDebug().noquote() << "Set KX1 CachePath to " + dir.absolutePath();
    return true;
}

bool KX1Manager::setConfigPath(const QDir &dir)
{
    if (!setFolder(configDir, dir, "Unable to create KX1/KX0 Config Path"))
        return false;
    qDebug().noquote() << "Set KX1 ConfigPath to " + dir.absolutePath();
    return true;
}

bool KX1Manager::setLogPath(const QDir &dir)
{
    return setFolder(logDir, dir, "Unable to create KX1/KX0 Log Path");
}
