#pragma once

#include "kx1/KX1Export.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

// Looks once a second for a serial port whose USB vendor and product
// identifiers form one of the given pairs. A port seen on two passes is
// reported (identifiers, then the port, then its serial number) and the scan
// stops until restartScan. Ports on the denied list are skipped until they
// have been absent for two passes.
class KX1_EXPORT SerialScannerThread : public QThread
{
    Q_OBJECT

public:
    explicit SerialScannerThread(QObject *parent = nullptr);
    ~SerialScannerThread() override;

    void startScanner(const QList<quint16> &vendorIds, const QList<quint16> &productIds, int waitValue,
                      const QString &response);
    QString GetSerialNumber() const;
    quint16 GetVendorID() const { return m_detectedVid.load(); }
    quint16 GetProductID() const { return m_detectedPid.load(); }
    bool GetDetectedDevice(quint16 &vid, quint16 &pid) const;
    bool isDenied(const QString &portName) const;
    void stop();

public slots:
    void restartScan();
    void denyPort(QString portName);
    void allowPort(QString portName);

signals:
    void deviceIds(uint16_t vid, uint16_t pid);
    void deviceFound(const QString &portName, const int &timeout, const QString &response);
    void serialNumber(QString serial);

protected:
    void run() override;

private:
    mutable QMutex m_lock;
    QList<quint16> m_vendorIds;
    QList<quint16> m_productIds;
    std::atomic<quint16> m_detectedVid{0};
    std::atomic<quint16> m_detectedPid{0};
    QString m_serialNumber;
    QSet<QString> m_deniedPorts;
    QMap<QString, int> m_missCounts;
    QString m_response;
    int m_waitValue = 0;
    std::atomic<bool> m_stop{false};
    // Set by stop() and the destructor only: cuts the pause between passes
    // short, which a report does not.
    std::atomic<bool> m_abort{false};
};
