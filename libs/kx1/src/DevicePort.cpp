/*
 * Wraps a QSerialPort so that callers can treat a real serial line and a pseudo-terminal alike,
 * and lets the port list and the port objects be replaced at run time. Calls go straight to the
 * wrapped port, except that opening also probes for modem control lines and the DTR and RTS
 * setters act on the result. The two replaceable functions share one mutex: they are copied while
 * it is held and called after it is released.
 */
#include "kx1/DevicePort.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSerialPortInfo>

#include <sys/ioctl.h>

DevicePort::DevicePort(QObject *parent)
    : QObject(parent)
{
    connect(&m_port, &QSerialPort::errorOccurred, this, &DevicePort::errorOccurred);
}

DevicePort::~DevicePort() = default;

void DevicePort::setPortName(const QString &name) { m_port.setPortName(name); }
QString DevicePort::portName() const { return m_port.portName(); }
bool DevicePort::setParity(QSerialPort::Parity parity) { return m_port.setParity(parity); }

bool DevicePort::open(QIODevice::OpenMode mode)
{
    if (!m_port.open(mode))
        return false;
    // A pseudo-terminal rejects the modem-line requests; probe once.
    int bits = 0;
    // The handle is valid only once the port is open, so the probe has to come after it. A failed
    // probe is remembered, not reported: open still succeeds.
    m_hasModemLines = ::ioctl(int(m_port.handle()), TIOCMGET, &bits) == 0;
    return true;
}

void DevicePort::close()
{
    if (m_port.isOpen())
        m_port.close();
}

bool DevicePort::isOpen() const { return m_port.isOpen(); }
QSerialPort::SerialPortError DevicePort::error() const { return m_port.error(); }
QString DevicePort::errorString() const { return m_port.errorString(); }

bool DevicePort::setDataTerminalReady(bool set)
{
    // Without modem lines this reports success and leaves the port alone, so a caller that checks
    // the result does not give up on a pseudo-terminal.
    return m_hasModemLines ? m_port.setDataTerminalReady(set) : true;
}

bool DevicePort::setRequestToSend(bool set)
{
    return m_hasModemLines ? m_port.setRequestToSend(set) : true;
}

qint64 DevicePort::write(const QByteArray &bytes) { return m_port.write(bytes); }
bool DevicePort::flush() { return m_port.flush(); }
qint64 DevicePort::bytesToWrite() const { return m_port.bytesToWrite(); }
bool DevicePort::waitForBytesWritten(int msecs) { return m_port.waitForBytesWritten(msecs); }
bool DevicePort::waitForReadyRead(int msecs) { return m_port.waitForReadyRead(msecs); }
qint64 DevicePort::bytesAvailable() const { return m_port.bytesAvailable(); }
bool DevicePort::canReadLine() const { return m_port.canReadLine(); }
QByteArray DevicePort::readLine() { return m_port.readLine(); }
QByteArray DevicePort::read(qint64 maxSize) { return m_port.read(maxSize); }

namespace KX1Ports {

namespace {
QMutex seamMutex;
// Built on first use, so it exists even if a setter runs during static initialization. The
// reference must be used only while seamMutex is held.
Enumerator &customEnumerator()
{
    static Enumerator enumerator;
    return enumerator;
}
PortFactory &customFactory()
{
    static PortFactory factory;
    return factory;
}
} // namespace

QList<SerialPortEntry> availablePorts()
{
    Enumerator enumerator;
    {
        QMutexLocker lock(&seamMutex);
        enumerator = customEnumerator();
    }
    // Called outside the lock because QMutex is not recursive: an enumerator that called
    // setEnumerator would otherwise deadlock. An empty one falls through to the system's list.
    if (enumerator)
        return enumerator();
    QList<SerialPortEntry> ports;
    const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        SerialPortEntry entry;
        entry.portName = info.portName();
        // Qt returns 0 for an absent identifier, so the flag is copied too and tells a missing
        // value from a real 0.
        entry.hasVendorIdentifier = info.hasVendorIdentifier();
        entry.vendorIdentifier = info.vendorIdentifier();
        entry.hasProductIdentifier = info.hasProductIdentifier();
        entry.productIdentifier = info.productIdentifier();
        entry.serialNumber = info.serialNumber();
        ports.append(entry);
    }
    return ports;
}

void setEnumerator(Enumerator enumerator)
{
    QMutexLocker lock(&seamMutex);
    customEnumerator() = std::move(enumerator);
}

std::unique_ptr<DevicePort> createPort()
{
    PortFactory factory;
    {
        QMutexLocker lock(&seamMutex);
        factory = customFactory();
    }
    return factory ? factory() : std::make_unique<DevicePort>();
}

void setPortFactory(PortFactory factory)
{
    QMutexLocker lock(&seamMutex);
    customFactory() = std::move(factory);
}

} // namespace KX1Ports
