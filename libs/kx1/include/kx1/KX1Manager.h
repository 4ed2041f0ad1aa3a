#pragma once

#include "kx1/KX1Export.h"
#include "kx1/SensorTypes.h"

#include <QDir>
#include <QFont>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>

class QAction;
class QFile;
class QRegularExpression;
class QMenu;
class QTimer;
class QWidget;
class KX1SimulatorDialog;
class ReceiverThread;
class SerialScannerThread;
class SpecificDrivePoller;

// The one object through which a host program works with the measuring
// device. It owns the port scanner and the serial session, names the connected
// model from its USB identifiers, turns the session's replies into signals,
// dialogs and status texts, and keeps the host's device menu in step with the
// connected model and its firmware. Lives on the GUI thread.
class KX1_EXPORT KX1Manager : public QObject
{
    Q_OBJECT

public:
    KX1Manager(QMenu *menu, QObject *parent, const QString &appId);
    ~KX1Manager() override;

    QMenu *initializeMenu();

    bool setCachePath(const QDir &dir);
    bool setConfigPath(const QDir &dir);
    bool setLogPath(const QDir &dir);
    QDir cachePath() const { return cacheDir; }
    QDir configPath() const { return configDir; }
    QDir logPath() const { return logDir; }

    void startScanning(const QList<quint16> &vids, const QList<quint16> &pids);

    QString sensorName() const;
    TD::TDSensorType getType() const { return sensorType; }
    bool firmwareUpdating() const { return m_firmwareUpdating; }
    // Whether the device's "Comms.mpy" version is at least major.minor.patch.
    bool versionAtLeast(int major, int minor, int patch) const;
    // The staged firmware versions, by firmware file name.
    QMap<QString, QStringList> stagedVersionTable(TD::TDSensorType type) const;
    QStringList pendingUpdateFolders() const { return updateFolders; }

    void requestGlow() const;
    void enableScreenMirror();
    static bool isScreenMirrorEnabled(const QString &path);
    void sendSerialRequest(const QString &request);

    void setFont(QFont font) { dialogFont = font; }
    QFont font() const { return dialogFont; }
    void setSuppressCalibrationDialog(bool suppress) { suppressCalibrationDialog = suppress; }
    void setSuppressErrorDialog(bool suppress) { suppressErrorDialog = suppress; }
    void setUpdateExisting(bool on);
    bool updateExistingColor() const;
    // How often and how many times recovery asks a running device to restart
    // into its bootloader before it gives up (2000 ms, 15 times by default).
    void setRecoveryRetry(int intervalMs, int attempts);

    // The version table the device reported, by firmware file name.
    QMap<QString, QStringList> deviceVersionTable(TD::TDSensorType type) const;
    KX1SimulatorDialog *simulator() const { return simulatorDialog; }
    // The session and scanner, for hosts that show their traffic.
    ReceiverThread *session() const { return receiver; }
    SerialScannerThread *portScanner() const { return scanner; }

public slots:
    void KX1FileReceived(const QString &filepath);
    void KX1CalibrateLuxLED();
    void KX1CalibrateRgbLED();
    void KX1CalibrateRgbFull();
    void KX1FineTuneRGB(const std::map<QString, int> &factors);
    void KX1Response(const QStringList &response);
    void KX1Error(const QString &error);
    void KX1GetErrorLog();
    void KX1FileReceivedOnPi(const QString &filename);
    void KX1AdjustLEDBrightness(float percent);
    void KX1Connected(const QString &portName, const int &waitTimeout, const QString &response);
    void KX1TypeInfo(const uint16_t &vID, const uint16_t &pID);
    void KX1Disconnected();
    void KX1PermissionDenied(const QString &portName, const QString &details);
    void KX1FileSendFailure(const QStringList &fails);
    void CheckKX1FirmwareUpdateVersions();
    void KX1UpdateFirmwareFiles(const QString &archive);
    void KX1Update();
    void KX1FindUpdate();
    void KX1PerformUpdate();
    void KX1EmptyFile(const QString &filename);
    void requestEmptyLux();
    void KX1Recovery();
    void KX1Uf2Mounted(const QString &drivePath);

signals:
    void KX1DisplayUpdate(const QStringList &display_data);
    void KX1ClearScreen();
    void CloseConfigCopyDlg();
    void StatusMsg(const QString &text, unsigned int duration);
    void KX1RequestReceived(const QString &request);
    void DeviceConnected(const QString &portName, const QString &sensorName, const QString &serialNumber);
    void DeviceDisconnected();
    void ErrorLogReceived(const QStringList &errors);
    void LuxCalibrationComplete();
    void EmptyLuxReceived(uint16_t value);
    void SettingsFileReceived(const QString &filepath);
    void SerialTraffic(const QString &direction, const QString &data);
    void RgbOffsetReceived(const QString &content);
    void DevicePermissionWarning(const QString &title, const QString &message);
    // A device was found on the port but does not answer; said once per port
    // until it answers or another port is used.
    void DeviceNotAnswering(const QString &portName, const QString &sensorName);

private:
    QWidget *parentWidget() const;
    void sessionReady();
    void sessionEstablished();
    void updateMenu();
    void refreshMenuForVersions();
    void showVersions(const QList<std::pair<QString, QString>> &pairs, int widest);
    void mirrorMessage(const QStringList &response);
    void simulatorStep();
    enum class OfferChoice { UpdateNow, Skip, NotNow };
    void runUpdateCheck();
    OfferChoice offerUpdate(const QString &title, const QString &question, const QStringList &lines);
    void updateNow();
    QString backupFolder() const;
    void backupDeviceFiles();
    QString incomingRgbOffsetName() const;
    void recoveryStep();
    void launchSimulator();
    void fetchSettingsFile();
    void handleSettingsFile(const QString &filepath);
    void handleEmptyLux(const QString &filepath);
    void handleRgbOffset(const QString &filepath);
    // Reads the fetched log on the thread pool; reportErrorLog follows.
    void handleErrorLog(const QString &filepath);
    // errors: every line read; offered: the distinct lines the dialog shows;
    // leftOut: the distinct lines left out of it.
    void reportErrorLog(const QString &filepath, bool opened, const QStringList &errors, const QStringList &offered,
                        qsizetype leftOut);
    QStringList readErrorIgnoreList() const;
    void appendToErrorIgnoreList(const QStringList &lines) const;
    QStringList commsVersion() const;
    // The device's USB serial string, reduced to what is safe in a file name.
    QString safeSerialNumber() const;
    QString cachedRgbOffsetPath() const;
    // False when the stage's prerequisites are not met (a box has told the user).
    bool prerequisitesMet(const QString &path);
    bool findMatch(QFile &file, const QString &key, QRegularExpression &pattern);
    std::map<QString, QStringList> &stagedFor(TD::TDSensorType type);
    bool setFolder(QDir &member, const QDir &dir, const char *warning);
    std::map<QString, QStringList> &versionsFor(TD::TDSensorType type);

    QDir cacheDir;
    QDir configDir;
    QDir logDir;
    QDir updateDir;
    QFont dialogFont;
    QMenu *deviceMenu = nullptr;
    TD::TDSensorType sensorType = TD::KX1;
    bool suppressErrorDialog = false;
    bool suppressCalibrationDialog = false;
    SerialScannerThread *scanner = nullptr;
    ReceiverThread *receiver = nullptr;
    KX1SimulatorDialog *simulatorDialog = nullptr;
    QAction *updateExistingAction = nullptr;
    QAction *calibrateRgbAction = nullptr;
    QAction *rgbResetAction = nullptr;
    QAction *launchSimAction = nullptr;
    QAction *autoLaunchSimAction = nullptr;
    QAction *settingsAction = nullptr;
    std::shared_ptr<SpecificDrivePoller> drivePoller;
    std::map<QString, QStringList> kx1DeviceVersions;
    std::map<QString, QStringList> kx1StagedVersions;
    std::map<QString, QStringList> kx0DeviceVersions;
    std::map<QString, QStringList> kx0StagedVersions;
    bool updateInProgress = false;
    bool m_firmwareUpdating = false;
    bool offerAllFiles = false;
    QSet<QString> deniedPorts;
    // The port of the session in hand, whether its handshake completed or
    // failed, whether DeviceConnected went out for it, and the port last
    // reported as not answering (its later failed attempts stay quiet).
    QString currentPort;
    bool handshakeDone = false;
    bool handshakeFailedHere = false;
    bool connectionAnnounced = false;
    QString unansweredPort;
    QStringList updateFolders;
    QTimer *recoveryTimer = nullptr;
    int recoveryAttempts = 0;
    int recoveryAttemptLimit = 15;
    // Error logs are read in the background; only the newest one read is
    // reported.
    quint64 errorLogTickets = 0;
    quint64 reportedErrorLogTicket = 0;
};
