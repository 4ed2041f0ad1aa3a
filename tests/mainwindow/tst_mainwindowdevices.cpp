// The main window's measuring device: a simulated device on a
// pseudo-terminal brings up the device menu, unplugging it takes the menu
// away, the identifiers pair by position, and the Help menu's recovery
// entry reaches the device manager.

#include "mainwindow/MainWindow.h"

#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"
#include "../support/PostedEvents.h"

#include <docshelf/SpecificDrivePoller.h>
#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

namespace {

constexpr int Settle = 30000;

QAction *deviceMenuAction(MainWindow *window)
{
    const QList<QAction *> bar = window->menuBar()->actions();
    // The device menu stands right in front of "PlugIns".
    for (int i = 1; i < bar.size(); ++i)
        if (bar.at(i)->text() == QLatin1String("PlugIns"))
            return bar.at(i - 1);
    return nullptr;
}

} // namespace

class TestMainWindowDevices : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir temp;
    std::unique_ptr<KX1DeviceSimulator> sim;
    std::unique_ptr<MainWindow> window;

    // The scanner's passes over the port list: a pass has ended, with what
    // it found reported, once the next one starts.
    std::shared_ptr<std::atomic<int>> passes = std::make_shared<std::atomic<int>>(0);

    bool plugIn(quint16 vid, quint16 pid)
    {
        sim = std::make_unique<KX1DeviceSimulator>();
        if (!sim->start())
            return false;
        const QString port = sim->portName();
        passes->store(0);
        KX1Ports::setEnumerator([port, vid, pid, counter = passes] {
            ++*counter;
            return QList<SerialPortEntry>{{port, true, vid, true, pid, QStringLiteral("SIM0001")}};
        });
        return true;
    }

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        QVERIFY(temp.isValid());
        SpecificDrivePoller::setVolumeSource([] { return QList<MountedVolume>(); });
    }
    void init()
    {
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey),
                          temp.filePath(QStringLiteral("config")));
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
    }
    void cleanup()
    {
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        window.reset();
        sim.reset();
    }
    void cleanupTestCase()
    {
        KX1Ports::setEnumerator({});
        SpecificDrivePoller::setVolumeSource({});
    }

    void menuFollowsTheDevice()
    {
        QVERIFY(plugIn(0xE4B2, 0x0045));
        window = std::make_unique<MainWindow>(temp.filePath(QStringLiteral("program")), QString(), nullptr);
        QAction *device = deviceMenuAction(window.get());
        QVERIFY(device && device->menu());
        QCOMPARE(device->text(), QStringLiteral("KX1"));
        // The device's entries are in the menu from the start.
        QVERIFY(!device->menu()->actions().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(device->isVisible(), Settle);
        QCOMPARE(device->menu()->title(), QStringLiteral("KX1"));
        QVERIFY(sim->waitForLine(QStringLiteral("version"), Settle));

        // The device's folders lie in the configuration folder.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(temp.filePath(QStringLiteral("config/Logs"))).isDir(), Settle);

        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        sim->stop();
        QTRY_VERIFY_WITH_TIMEOUT(!device->isVisible(), Settle);
    }

    // 0xE4B2 pairs with 0x0045 and 0x0044, not with 0x303A's 0x1001.
    void identifiersPairByPosition()
    {
        QVERIFY(plugIn(0xE4B2, 0x1001));
        window = std::make_unique<MainWindow>(temp.filePath(QStringLiteral("program")), QString(), nullptr);
        QAction *device = deviceMenuAction(window.get());
        QVERIFY(device);
        // Two sightings make a find, and a find ends the scanning: a fourth
        // pass shows that three went by without one.
        QTRY_VERIFY_WITH_TIMEOUT(passes->load() >= 4, Settle);
        QVERIFY(postedEventsDelivered());
        QVERIFY(!device->isVisible());
        QCOMPARE(sim->handshakes(), 0);
    }

    // With no drive mounted the recovery asks the running device for its
    // bootloader, then tells the user.
    void recoveryEntryReachesTheManager()
    {
        QVERIFY(plugIn(0xE4B2, 0x0045));
        window = std::make_unique<MainWindow>(temp.filePath(QStringLiteral("program")), QString(), nullptr);
        auto *manager = window->findChild<KX1Manager *>();
        QVERIFY(manager);
        QTRY_VERIFY_WITH_TIMEOUT(deviceMenuAction(window.get())->isVisible(), Settle);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);
        manager->setRecoveryRetry(300, 2);

        QMenu *help = window->findChild<QMenu *>(QStringLiteral("menuHelp"));
        QAction *recover = nullptr;
        for (QAction *action : help->actions())
            if (action->text() == QLatin1String("Recover KX1/KX0"))
                recover = action;
        QVERIFY(recover);
        ModalCloser closer;
        recover->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Drive Not Found"));
        // The notice ends the recovery: no further step is scheduled.
        QVERIFY(postedEventsDelivered());
        for (QTimer *timer : manager->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            QVERIFY(timer->interval() != 300 || !timer->isActive());
        QTRY_COMPARE_WITH_TIMEOUT(sim->bootloaderRequests(), 2, Settle);
        QCOMPARE(closer.seen.size(), 1);
    }
};

QTEST_MAIN(TestMainWindowDevices)
#include "tst_mainwindowdevices.moc"
