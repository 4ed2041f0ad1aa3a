#pragma once

#include "kx1/KX1Export.h"

#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

#include <functional>
#include <memory>

// The two seams through which the device library reaches serial ports:
// enumeration (which ports exist, with their USB identity) and access (one
// open port). Both are replaceable for the whole process, so that tests and
// tools can put a simulated device behind a real session.

// One port as the scanner sees it.
struct KX1_EXPORT SerialPortEntry
{
    QString portName;
    bool hasVendorIdentifier = false;
    quint16 vendorIdentifier = 0;
    bool hasProductIdentifier = false;
    quint16 productIdentifier = 0;
    QString serialNumber;
};

// One serial port, used by the session thread only. The default
// implementation wraps QSerialPort; a port without modem lines (a
// pseudo-terminal) takes the DTR and RTS calls as done, since such a port has
// no lines to set and that is no fault of the connection.
class KX1_EXPORT DevicePort : public QObject
{
    Q_OBJECT

public:
    explicit DevicePort(QObject *parent = nullptr);
    ~DevicePort() override;

    virtual void setPortName(const QString &name);
    virtual QString portName() const;
    virtual bool setParity(QSerialPort::Parity parity);
    virtual bool open(QIODevice::OpenMode mode);
    virtual void close();
    virtual bool isOpen() const;
    virtual QSerialPort::SerialPortError error() const;
    virtual QString errorString() const;

    virtual bool setDataTerminalReady(bool set);
    virtual bool setRequestToSend(bool set);
    // Whether the open port has modem lines at all.
    virtual bool hasModemLines() const { return m_hasModemLines; }

    virtual qint64 write(const QByteArray &bytes);
    virtual bool flush();
    virtual qint64 bytesToWrite() const;
    virtual bool waitForBytesWritten(int msecs);
    virtual bool waitForReadyRead(int msecs);
    virtual qint64 bytesAvailable() const;
    virtual bool canReadLine() const;
    virtual QByteArray readLine();
    virtual QByteArray read(qint64 maxSize);

signals:
    void errorOccurred(QSerialPort::SerialPortError error);

protected:
    QSerialPort m_port;
    bool m_hasModemLines = true;
};

namespace KX1Ports {

using Enumerator = std::function<QList<SerialPortEntry>()>;
using PortFactory = std::function<std::unique_ptr<DevicePort>()>;

// The ports of the system (QSerialPortInfo), or of the enumerator installed
// with setEnumerator.
KX1_EXPORT QList<SerialPortEntry> availablePorts();
// Installs a process-wide enumerator; an empty function restores the system's.
KX1_EXPORT void setEnumerator(Enumerator enumerator);

// A new, closed port object from the installed factory (a plain DevicePort
// by default).
KX1_EXPORT std::unique_ptr<DevicePort> createPort();
KX1_EXPORT void setPortFactory(PortFactory factory);

} // namespace KX1Ports
