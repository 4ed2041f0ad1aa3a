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
    int looks = 0; // how often a poller read the volumes

    // Returns once the poller has looked at the volumes a few more times:
    // what it would report about them, it has reported.
    bool polled()
    {
        const int from = looks;
        return QTest::qWaitFor([&] { return looks >= from + 3; }, 30000);
    }
    QTemporaryDir other;
    QTemporaryDir boot;

private slots:
    void init()
    {
        volumes = {{QStringLiteral("DATA"), other.path()}};
        looks = 0;
        SpecificDrivePoller::setVolumeSource([this] {
            ++looks;
            return volumes;
        });
    }
    void cleanup() { SpecificDrivePoller::setVolumeSource({}); }

    void reportsEachMountingOnce()
    {
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        QCOMPARE(poller.interval(), 20);
        QVERIFY(poller.isPolling());
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        QVERIFY(polled());
        QCOMPARE(mounted.size(), 0);

        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        QTRY_COMPARE(mounted.size(), 1);
        QCOMPARE(mounted.first().first().toString(), boot.path());
        QVERIFY(polled());
        QCOMPARE(mounted.size(), 1);

        // Gone and back: reported again.
        volumes.removeLast();
        QVERIFY(polled());
        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        QTRY_COMPARE(mounted.size(), 2);
    }

    void labelMustMatchExactly()
    {
        volumes.append({QStringLiteral("rpi-rp2"), boot.path()});
        volumes.append({QStringLiteral("RPI-RP2 "), boot.path()});
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        QVERIFY(polled());
        QCOMPARE(mounted.size(), 0);
    }

    void stoppedPollerIsSilent()
    {
        SpecificDrivePoller poller(QStringLiteral("RPI-RP2"), nullptr, 20);
        poller.stopPolling();
        QVERIFY(!poller.isPolling());
        QSignalSpy mounted(&poller, &SpecificDrivePoller::targetDriveMounted);
        volumes.append({QStringLiteral("RPI-RP2"), boot.path()});
        {
            // A running poller of the same pace looks meanwhile: the
            // stopped one would have looked as often.
            SpecificDrivePoller witness(QStringLiteral("OTHER"), nullptr, 20);
            QVERIFY(polled());
        }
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
