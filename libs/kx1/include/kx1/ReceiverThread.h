#pragma once

#include "kx1/KX1Export.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

class DevicePort;

// The serial session with the measuring device. run() opens the port, makes
// the connect handshake and then serves, one job per pass, the work queued by
// the owner from the GUI thread: a request or a command with a data block,
// file fetches and uploads. Between jobs it listens for lines the device
// sends on its own. Everything it learns leaves as signals.
//
// Every wait of a session is bounded by the wait time and gives up as soon as
// the stop flag is set, so stopping or destroying the session never hangs on a
// silent device.
class KX1_EXPORT ReceiverThread : public QThread
{
    Q_OBJECT

public:
    explicit ReceiverThread(QObject *parent = nullptr);
    ~ReceiverThread() override;

    void setAppIdentifier(const QString &identifier);
    QString appIdentifier() const;
    // The longest wait for the device, taken when a session starts: 10000 ms
    // unless set (tests shorten it so that time-outs come sooner).
    void setWaitTime(int msecs);
    int waitTime() const;

    // File transfers: queued here, served by the session thread.
    void ReceiveFile(const QString &remoteName, const QString &localFolder, const QString &localName);
    void SendSingleFile(const QString &localPath, const QString &remoteFolder, bool flag,
                        const QString &remoteName);
    void SendMultipleFiles(const QStringList &localPaths, const QStringList &remoteNames);

    void stop();

    // The remote name an upload derives from a local path when none is given.
    static QString deriveRemoteName(const QString &localPath);

public slots:
    void startReceiver(const QString &portName, int waitTimeout, const QString &response);
    void sendRequest(const QString &request);
    void sendData(const QString &command, const QString &data);

signals:
    void request(QString s);
    void response(QStringList sl);
    void error(QString s);
    void permissionDenied(QString portName, QString details);
    void serialTraffic(QString direction, QString data);
    void timeout(QString s);
    void sessionReady();
    // The port opened but the device did not complete the handshake (silent,
    // or answering something else); resync follows.
    void handshakeFailed(QString portName);
    void resync();
    void fileReceived(QString filepath);
    void FileSent(QString filename);
    void FileSendFailure(QStringList filenames);
    void EmptyFile(QString filename);

protected:
    void run() override;

private slots:
    void handleError(QSerialPort::SerialPortError error);

private:
    struct Snapshot
    {
        bool commandPending = false;
        QString command;
        QString data;
        bool fetchPending = false;
        QString fetchRemote;
        QString fetchFolder;
        QString fetchLocal;
        bool singlePending = false;
        QString singlePath;
        QString singleFolder;
        QString singleRemote;
        bool multiPending = false;
        QStringList multiPaths;
        QStringList multiRemotes;
    };

    // Line primitives (session thread).
    bool writeBytes(DevicePort &port, const QByteArray &bytes);
    bool waitForData(DevicePort &port, int msecs);
    bool readCompleteLine(DevicePort &port, int firstWaitMs, QByteArray &line);
    bool isMirrorLine(const QString &text) const;
    void emitMirror(const QString &trimmed);
    bool readReady(DevicePort &port);
    QByteArray readLine(DevicePort &port, bool &ok, bool skipMirror = true);

    // Session steps.
    bool connectStep(DevicePort &port, const QString &portName, bool &openFailed);
    void serveCommand(DevicePort &port, const Snapshot &work);
    void serveFetch(DevicePort &port, const Snapshot &work);
    void serveSingleSend(DevicePort &port, const Snapshot &work);
    void serveMultiSend(DevicePort &port, const Snapshot &work);
    bool sendOneFile(DevicePort &port, const QString &localPath, const QString &remoteName,
                     const QString &remoteFolder);
    bool receiveBlock(DevicePort &port, qint64 size, QByteArray &block);
    void idlePoll(DevicePort &port);
    void finishCommand(const QString &command, const QString &data);

    bool stopRequested() const { return m_stop.load(); }
    void setStopLocked();

    mutable QRecursiveMutex m_lock;
    QString m_portName;
    QString m_appIdentifier = QStringLiteral("TN");
    QString m_responseText;
    int m_waitTime = 10000;
    int m_sessionWaitTime = 10000;

    bool m_commandPending = false;
    QString m_command;
    QString m_data;

    bool m_fetchPending = false;
    QStringList m_fetchRemote;
    QStringList m_fetchFolder;
    QStringList m_fetchLocal;

    bool m_singlePending = false;
    QString m_singlePath;
    QString m_singleFolder;
    QString m_singleRemote;
    bool m_singleFlag = false;

    bool m_multiPending = false;
    QStringList m_multiPaths;
    QStringList m_multiRemotes;

    std::atomic<bool> m_stop{false};
    // The stop came from a failing port (the device went away), not from
    // the owner: work cut short by it is still reported.
    std::atomic<bool> m_portFailed{false};
    int m_lastReportedError = 0;
};
