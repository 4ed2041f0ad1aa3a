#include "docshelf/SpecificDrivePoller.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Volumes are labelled temporary folders that a test mounts and unmounts.
class TestSpecificDrivePoller : public QObject
{
    Q_OBJECT

private:
    QList<MountedVolume> volumes;
    QTemporaryDir other;
    QTemporaryDir boot;

private slots:
    void init()
    {
        volumes = {{QStringLiteral("DATA"), other.path()}};
        SpecificDrivePoller::setVolumeSource([this] { return volumes; });
    }
    void cleanup() { SpecificDrivePoller::setVolumeSource({}); }

    void reportsEachMountingOnce()
    {
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        QCOMPARE(poller.interval(), 20);
        QVERIFY(poller.isPolling());
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        QTest::qWait(100);
        QCOMPARE(mounted.size(), 0);

        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        QTRY_COMPARE(mounted.size(), 1);
        QCOMPARE(mounted.first().first().toString(), boot.path());
        QTest::qWait(100);
        QCOMPARE(mounted.size(), 1);

        // Gone and back: reported again.
        volumes.removeLast();
        QTest::qWait(100);
        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        QTRY_COMPARE(mounted.size(), 2);
    }

    void labelMustMatchExactly()
    {
        volumes.append({QStringLiteral("rpi-rp2"), boot.path()});
        volumes.append({QStringLiteral("RPI-RP2 "), boot.path()});
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        QTest::qWait(150);
        QCOMPARE(mounted.size(), 0);
    }

    void stoppedPollerIsSilent()
    {
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        poller.stopPolling();
        QVERIFY(!poller.isPolling());
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        QTest::qWait(150);
        QCOMPARE(mounted.size(), 0);
        poller.startPolling();
        QCOMPARE(mounted.size(), 1);
        // Started again while the drive stays mounted: reported once more.
        poller.stopPolling();
        poller.startPolling();
        QCOMPARE(mounted.size(), 2);
    }

    void systemVolumesHaveRoots()
    {
        SpecificDrivePoller::setVolumeSource({});
        const QList<MountedVolume> system = SpecificDrivePoller::mountedVolumes();
        QVERIFY(!system.isEmpty());
        for (const MountedVolume &volume : system)
            QVERIFY(!volume.rootPath.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSpecificDrivePoller)
#include "tst_specificdrivepoller.moc"
