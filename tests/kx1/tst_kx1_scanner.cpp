// The port scanner over a replaced port list.
#include "../support/LogCapture.h"
#include "../support/PostedEvents.h"

#include <kx1/DevicePort.h>
#include <kx1/SensorTypes.h>
#include <kx1/SerialScannerThread.h>

#include <QMutex>
#include <QMutexLocker>
#include <QTest>

#include <atomic>

namespace {

constexpr int Settle = 30000;

// The port list the scanner sees, changed by the test while it runs.
struct FakePorts
{
    // Guards the list alone; the pass counter is atomic and can be polled without the lock.
    QMutex mutex;
    QList<SerialPortEntry> ports;
    std::atomic<int> passes{0};

    void set(const QList<SerialPortEntry> &list)
    {
        QMutexLocker lock(&mutex);
        ports = list;
    }
    QList<SerialPortEntry> list()
    {
        // Counted before the list is read. A pass that has been counted may still be at work, so
        // the tests wait for a later pass before they judge its effect.
        ++passes;
        QMutexLocker lock(&mutex);
        return ports;
    }
};

// Marks both identifiers as present, even when they are zero. A port without identifiers has to be
// written out by hand.
SerialPortEntry usbPort(const QString &name, quint16 vid, quint16 pid, const QString &serial)
{
    return {name, true, vid, true, pid, serial};
}

// Vids and Pids belong together by position: 303A/1001, E4B2/0045 and E4B2/0044. Both lists must
// keep the same length and order.
const QList<quint16> Vids{0x303A, 0xE4B2, 0xE4B2};
const QList<quint16> Pids{0x1001, 0x0045, 0x0044};


} // namespace

class TestKX1Scanner : public QObject
{
    Q_OBJECT

private:
    FakePorts fake;
    QStringList events;

private slots:
    void init()
    {
        fake.set({});
        fake.passes = 0;
        events.clear();
        // The enumerator refers to this object's fake, so cleanup() takes it out again after each
        // test.
        KX1Ports::setEnumerator([this] { return fake.list(); });
    }
    void cleanup() { KX1Ports::setEnumerator({}); }

    void sensorTypeNames()
    {
        QCOMPARE(SensorTypeNames, (QStringList{"KX1", "KX0", "KX-Nova", "User Defined"}));
        QCOMPARE(sensorTypeName(TD::KX0), QStringLiteral("KX0"));
    }

    // Reported at the second sighting: identifiers, port, serial number, and
    // the serial number is readable as soon as the port is reported.
    void reportsAtSecondSighting()
    {
        // The first port has zero identifiers and must be passed over in favour of the second.
        fake.set({usbPort("ttyS0", 0, 0, ""), usbPort("ttyACM0", 0xE4B2, 0x0045, "SIM0001")});
        SerialScannerThread scanner;
        // With this object as context, signals from the scanner's thread are delivered through the
        // test's event loop, and events is changed in the test's thread alone.
        connect(&scanner, &SerialScannerThread::deviceIds, this,
                [this](uint16_t v, uint16_t p) { events << QStringLiteral("ids %1 %2").arg(v, 0, 16).arg(p, 0, 16); });
        connect(&scanner, &SerialScannerThread::deviceFound, this,
                [this](const QString &port, const int &wait, const QString &response) {
                    events << QStringLiteral("found %1 %2 %3").arg(port).arg(wait).arg(response);
                });
        connect(&scanner, &SerialScannerThread::serialNumber, this, [this](const QString &s) { events << "serial " + s; });
        QString serialAtReport;
        // The direct connection runs inside the emission itself, which is what proves the serial
        // number is already set. A queued slot would look too late to tell.
        connect(&scanner, &SerialScannerThread::deviceFound, &scanner,
                [&] { serialAtReport = scanner.GetSerialNumber(); }, Qt::DirectConnection);
        quint16 vid = 0, pid = 0;
        QVERIFY(!scanner.GetDetectedDevice(vid, pid));

        scanner.startScanner(Vids, Pids, 500, QStringLiteral("No COM Port Found"));
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 3, Settle);
        // The order is fixed: identifiers, then the port with the wait time and text passed to
        // startScanner(), then the serial number.
        QCOMPARE(events, (QStringList{"ids e4b2 45", "found ttyACM0 500 No COM Port Found", "serial SIM0001"}));
        QCOMPARE(serialAtReport, QStringLiteral("SIM0001"));
        // The first pass notes the port, the second reports it, and the run ends without a third.
        QCOMPARE(fake.passes.load(), 2);
        QVERIFY(scanner.GetDetectedDevice(vid, pid));
        QCOMPARE(vid, quint16(0xE4B2));
        QCOMPARE(pid, quint16(0x0045));

        // Nothing more until restarted; a restart clears the serial number.
        QTRY_VERIFY_WITH_TIMEOUT(scanner.isFinished(), Settle);
        // Delivers whatever the finished thread may still have posted, so a surplus report would
        // show in the count.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(events.size(), 3);
        scanner.restartScan();
        QVERIFY(scanner.GetSerialNumber().isEmpty());
        // The sightings count starts again with the new run.
        QTRY_COMPARE_WITH_TIMEOUT(events.size(), 6, Settle);
    }

    void unmatchedPorts_data()
    {
        // The first two rows combine a vendor and a product that are both known but stand at
        // different positions in the lists.
        QTest::addColumn<quint16>("vid");
        QTest::addColumn<quint16>("pid");
        QTest::newRow("E4B2/1001") << quint16(0xE4B2) << quint16(0x1001);
        QTest::newRow("vendor of one pair, product of another") << quint16(0x303A) << quint16(0x0045);
        QTest::newRow("other vendor") << quint16(0x2341) << quint16(0x0043);
    }
    void unmatchedPorts()
    {
        QFETCH(quint16, vid);
        QFETCH(quint16, pid);
        fake.set({usbPort("ttyACM0", vid, pid, "X"), {"ttyS1", false, 0, false, 0, {}}});
        SerialScannerThread scanner;
        connect(&scanner, &SerialScannerThread::deviceFound, this, [this] { events << "found"; });
        scanner.startScanner(Vids, Pids, 500, QString());
        // A match would be reported in the second pass. Once the third has begun the second is
        // complete, so an empty list of events means something.
        QTRY_VERIFY_WITH_TIMEOUT(fake.passes.load() >= 3, Settle);
        QVERIFY(postedEventsDelivered());
        QVERIFY(events.isEmpty());
        quint16 v = 0, p = 0;
        QVERIFY(!scanner.GetDetectedDevice(v, p));
    }

    void deniedPortFreedAfterTwoAbsences()
    {
        const SerialPortEntry device = usbPort("ttyACM3", 0xE4B2, 0x0044, "KX0SERIAL");
        fake.set({device});
        SerialScannerThread scanner;
        connect(&scanner, &SerialScannerThread::deviceFound, this,
                [this](const QString &port) { events << "found " + port; });
        // Denied before the start, so that not even the first pass sees the port as free.
        scanner.denyPort(QStringLiteral("ttyACM3"));
        scanner.startScanner(Vids, Pids, 500, QString());
        QTRY_VERIFY_WITH_TIMEOUT(fake.passes.load() >= 3, Settle);
        QVERIFY(postedEventsDelivered());
        QVERIFY(events.isEmpty());
        QVERIFY(scanner.isDenied(QStringLiteral("ttyACM3")));

        // The scanner's thread logs: its lines are kept under the capture's lock.
        auto log = std::make_unique<LogCapture>();
        // Emptied only after the log capture is in place, otherwise the line about the cleared
        // port could be missed.
        fake.set({});
        const int unplugged = fake.passes.load();
        // If the counter stood at 5, this waits for 7. The second absence may still be in progress
        // then, hence the further wait for the denial itself.
        QTRY_VERIFY_WITH_TIMEOUT(fake.passes.load() >= unplugged + 2, Settle);
        QTRY_VERIFY_WITH_TIMEOUT(!scanner.isDenied(QStringLiteral("ttyACM3")), Settle);
        const QStringList logLines = log->lines();
        log.reset();
        QVERIFY(logLines.contains(QStringLiteral("Cleared denied port (device removed): ttyACM3")));

        fake.set({device});
        // The events were empty until now, so this also shows that the returned device is reported
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(events, QStringList{"found ttyACM3"}, Settle);
    }

    void denialSurvivesOneAbsence()
    {
        const SerialPortEntry device = usbPort("ttyACM4", 0xE4B2, 0x0045, "S");
        SerialScannerThread scanner;
        scanner.denyPort(QStringLiteral("ttyACM4"));
        scanner.startScanner(Vids, Pids, 500, QString());
        // init() left the list empty, so the denied port is missing from the start.
        QTRY_VERIFY_WITH_TIMEOUT(fake.passes.load() >= 1, Settle);
        // Absent for one pass, then back: the count starts again.
        fake.set({device});
        const int back = fake.passes.load();
        // Three more passes with the port present, enough for a wrongly kept absence count to have
        // its effect.
        QTRY_VERIFY_WITH_TIMEOUT(fake.passes.load() >= back + 3, Settle);
        QVERIFY(scanner.isDenied(QStringLiteral("ttyACM4")));
    }
};

// A core application with its event loop is enough here, as no window is opened.
QTEST_GUILESS_MAIN(TestKX1Scanner)
#include "tst_kx1_scanner.moc"
