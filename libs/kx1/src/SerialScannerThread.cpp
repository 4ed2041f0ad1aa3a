/*
 * Scans the serial ports about once a second on a worker thread for a device whose vendor and
 * product ids match a configured pair. A match seen twice is reported through signals, and the
 * scan then stops until restartScan clears the flag. Ports the owner has denied are passed over
 * until they are allowed again or drop out of the scan. Settings and the denied set are shared
 * under m_lock; m_stop ends the loop, while m_abort cuts short the sleep between passes.
 */
#include "kx1/SerialScannerThread.h"

#include "kx1/DevicePort.h"

#include <QDebug>
#include <QMutexLocker>

SerialScannerThread::SerialScannerThread(QObject *parent)
    : QThread(parent)
{
}

SerialScannerThread::~SerialScannerThread()
{
    {
        // Both flags are needed: m_stop ends the loop, and m_abort spares the wait below the rest
        // of a one-second sleep.
        QMutexLocker lock(&m_lock);
        m_stop.store(true);
        m_abort.store(true);
    }
    wait();
}

void SerialScannerThread::startScanner(const QList<quint16> &vendorIds, const QList<quint16> &productIds,
                                       int waitValue, const QString &response)
{
    {
        QMutexLocker lock(&m_lock);
        // Pairs are taken by position; a surplus entry of the longer list has
        // no partner and is dropped.
        const qsizetype pairs = qMin(vendorIds.size(), productIds.size());
        // Equal lengths let run index both lists with one counter. Three vendor ids and two
        // product ids leave the first two pairs.
        m_vendorIds = vendorIds.mid(0, pairs);
        m_productIds = productIds.mid(0, pairs);
        m_waitValue = waitValue;
        m_response = response;
        // m_stop is left as it is; after a find or a stop, restartScan clears it and scans with
        // the lists stored here.
        m_abort.store(false);
    }
    if (!isRunning())
        start();
}

void SerialScannerThread::restartScan()
{
    {
        QMutexLocker lock(&m_lock);
        m_serialNumber.clear();
        qDebug() << "Starting to scan again";
        m_stop.store(false);
        m_abort.store(false);
    }
    if (!isRunning())
        start();
}

void SerialScannerThread::denyPort(QString portName)
{
    QMutexLocker lock(&m_lock);
    // The entry lasts until allowPort removes it or run misses the port in two passes running.
    m_deniedPorts.insert(portName);
}

void SerialScannerThread::allowPort(QString portName)
{
    QMutexLocker lock(&m_lock);
    m_deniedPorts.remove(portName);
}

bool SerialScannerThread::isDenied(const QString &portName) const
{
    QMutexLocker lock(&m_lock);
    return m_deniedPorts.contains(portName);
}

QString SerialScannerThread::GetSerialNumber() const
{
    QMutexLocker lock(&m_lock);
    return m_serialNumber;
}

bool SerialScannerThread::GetDetectedDevice(quint16 &vid, quint16 &pid) const
{
    const quint16 v = m_detectedVid.load();
    const quint16 p = m_detectedPid.load();
    // Two zeros mean that no match has been seen yet; vid and pid are then left untouched.
    if (v == 0 && p == 0)
        return false;
    vid = v;
    pid = p;
    return true;
}

void SerialScannerThread::stop()
{
    m_stop.store(true);
    m_abort.store(true);
}

void SerialScannerThread::run()
{
    int sightings = 0;
    while (!m_stop.load()) {
        QSet<QString> deniedSeen;
        QList<quint16> vendorIds;
        QList<quint16> productIds;
        QString response;
        int waitValue = 0;
        {
            QMutexLocker lock(&m_lock);
            vendorIds = m_vendorIds;
            productIds = m_productIds;
            response = m_response;
            waitValue = m_waitValue;
        }

        const QList<SerialPortEntry> ports = KX1Ports::availablePorts();
        for (const SerialPortEntry &port : ports) {
            if (!port.hasVendorIdentifier || !port.hasProductIdentifier)
                continue;
            for (int i = 0; i < vendorIds.size(); ++i) {
                if (port.vendorIdentifier != vendorIds.at(i) || port.productIdentifier != productIds.at(i))
                    continue;
                // Stored ahead of the denial check, so GetDetectedDevice also tells of a device
                // whose port is denied.
                m_detectedVid.store(port.vendorIdentifier);
                m_detectedPid.store(port.productIdentifier);
                {
                    QMutexLocker lock(&m_lock);
                    if (m_deniedPorts.contains(port.portName)) {
                        deniedSeen.insert(port.portName);
                        continue;
                    }
                }
                qDebug().noquote() << "Found Serial Port with matching Vendor and Product IDs " + port.portName;
                // The first sighting just counts. With one device attached, the report comes in
                // the second pass, about a second later; denied ports do not add to the count.
                if (++sightings >= 2) {
                    // The serial number is stored before the report, so that
                    // a receiver of deviceFound always finds it.
                    {
                        QMutexLocker lock(&m_lock);
                        m_serialNumber = port.serialNumber;
                    }
                    emit deviceIds(port.vendorIdentifier, port.productIdentifier);
                    emit deviceFound(port.portName, waitValue, response);
                    emit serialNumber(port.serialNumber);
                    QMutexLocker lock(&m_lock);
                    // m_abort stays false, so the thread still sleeps out this pass. A restartScan
                    // in that time finds it running and just clears the flag.
                    m_stop.store(true);
                }
            }
        }

        {
            QMutexLocker lock(&m_lock);
            for (auto it = m_deniedPorts.begin(); it != m_deniedPorts.end();) {
                if (deniedSeen.contains(*it)) {
                    m_missCounts[*it] = 0;
                    ++it;
                    continue;
                }
                // Two misses in a row are needed, so one incomplete port listing does not lift a
                // denial. Missed, seen, missed, missed counts 1, 0, 1, 2, and the entry goes at
                // the last.
                const int misses = m_missCounts.value(*it, 0) + 1;
                if (misses >= 2) {
                    qDebug().noquote() << "Cleared denied port (device removed): " + *it;
                    // The count is removed first because erase invalidates the iterator that names
                    // the port; erase then returns the next entry, so this branch does not
                    // advance.
                    m_missCounts.remove(*it);
                    it = m_deniedPorts.erase(it);
                } else {
                    m_missCounts[*it] = misses;
                    ++it;
                }
            }
        }

        // Fifty naps of 20 ms make up the second, so an abort is noticed within about one nap.
        for (int slept = 0; slept < 1000 && !m_abort.load(); slept += 20)
            QThread::msleep(20);
    }
}
