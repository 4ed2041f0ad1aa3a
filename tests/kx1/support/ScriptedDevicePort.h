#pragma once

#include <kx1/DevicePort.h>

#include <QElapsedTimer>

#include <atomic>
#include <memory>

// A real port with faults on demand: an open refused for lack of rights, or
// a port error reported some time after the open.
class ScriptedDevicePort : public DevicePort
{
public:
    bool refuseOpen = false;
    bool reportLaterError = false;
    QSerialPort::SerialPortError laterError = QSerialPort::NoError;
    int laterErrorAfterMs = 300;
    // Set once the later error has been emitted (shared with the test, which
    // does not own the port).
    std::shared_ptr<std::atomic<bool>> laterErrorReported = std::make_shared<std::atomic<bool>>(false);

    bool open(QIODevice::OpenMode mode) override
    {
        if (refuseOpen) {
            m_refused = true;
            emit errorOccurred(QSerialPort::PermissionError);
            return false;
        }
        m_refused = false;
        m_sinceOpen.start();
        return DevicePort::open(mode);
    }
    QSerialPort::SerialPortError error() const override
    {
        return m_refused ? QSerialPort::PermissionError : DevicePort::error();
    }
    QString errorString() const override
    {
        return m_refused ? QStringLiteral("Permission denied") : DevicePort::errorString();
    }
    bool waitForReadyRead(int msecs) override
    {
        if (reportLaterError && !m_reported && m_sinceOpen.isValid()
            && m_sinceOpen.elapsed() > laterErrorAfterMs) {
            m_reported = true;
            emit errorOccurred(laterError);
            laterErrorReported->store(true);
        }
        return DevicePort::waitForReadyRead(msecs);
    }

private:
    bool m_refused = false;
    bool m_reported = false;
    QElapsedTimer m_sinceOpen;
};
