// A settings fetch from the pty device simulator that fails: a device silent
// after "ready", one that sends half a length line and one unplugged in the
// middle of the file. The cached copy stays byte for byte, the message says
// the transfer was cut off and no settings editor opens.
#include "../support/PostedEvents.h"
#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"

#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>
#include <kx1/KX1SettingsDialog.h>
#include <kx1/ReceiverThread.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Upper bound in milliseconds for each wait, far above DeviceWaitMs so that the session gives up
// well before the test does.
constexpr int Settle = 30000;
// The session's wait for the device, shorter than the program's 10 s so the
// give-up is reached quickly.
constexpr int DeviceWaitMs = 1200;

// A missing file yields a marker instead of empty bytes, so a deleted cached copy can't be
// mistaken for one that was emptied.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}
} // namespace

// Everything is built anew for each data row, since one row ends with the device gone and the
// others with a session that has just given up on a fetch.
class TestKX1FetchFailures : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    QMenu *menu = nullptr;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<KX1DeviceSimulator> sim;
    std::unique_ptr<QTemporaryDir> dir;

    QString cached() const { return dir->filePath(QStringLiteral("cache/KX1/settings.py")); }

    // Looks the entry up by its text, whatever its position; null when the menu has none.
    QAction *settingsEntry() const
    {
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("KX1 Settings"))
                return action;
        }
        return nullptr;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        window = std::make_unique<QMainWindow>();
        menu = window->menuBar()->addMenu(QStringLiteral("Device"));
        manager = std::make_unique<KX1Manager>(menu, window.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        // Set before scanning starts, so that it already holds when the session first talks to the
        // device.
        manager->session()->setWaitTime(DeviceWaitMs);
        QVERIFY(manager->setCachePath(QDir(dir->filePath(QStringLiteral("cache")))));
        QVERIFY(manager->setConfigPath(QDir(dir->filePath(QStringLiteral("config")))));
        QVERIFY(manager->setLogPath(QDir(dir->filePath(QStringLiteral("logs")))));

        sim = std::make_unique<KX1DeviceSimulator>();
        QVERIFY(sim->start());
        const QString port = sim->portName();
        // Offers the simulator as the only port, under the ids that startScanning is given.
        KX1Ports::setEnumerator([port] {
            return QList<SerialPortEntry>{{port, true, 0xE4B2, true, 0x0045, QStringLiteral("SIM0001")}};
        });
        manager->startScanning({0xE4B2}, {0x0045});
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->firmwareUpdating(), Settle);
    }
    void cleanup()
    {
        // No port is on offer while the manager shuts down, so it can't find the device again. The
        // temporary folder goes last because the manager's cache, config and log paths lie in it.
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        manager.reset();
        window.reset();
        sim.reset();
        KX1Ports::setEnumerator({});
        dir.reset();
    }

    void failedSettingsFetchKeepsTheCache_data()
    {
        // The first two columns go straight into the simulator's switches, where -1 turns a fault
        // off. With 0 header bytes the device falls silent right after "ready", with 2 it stops
        // inside the length lines, and the last row lets one block through before the device is
        // unplugged.
        QTest::addColumn<int>("headerBytes");
        QTest::addColumn<int>("cutAfterBlocks");
        QTest::addColumn<bool>("unplug");
        QTest::newRow("silent after ready") << 0 << -1 << false;
        QTest::newRow("half a length line") << 2 << -1 << false;
        QTest::newRow("unplugged mid-file") << -1 << 1 << true;
    }
    void failedSettingsFetchKeepsTheCache()
    {
        QFETCH(int, headerBytes);
        QFETCH(int, cutAfterBlocks);
        QFETCH(bool, unplug);

        // Differs from the device's copy in its sample rate, 4 against 5, and has a key of its
        // own, so any part taken over from the failed fetch would show in the comparison.
        const QByteArray previous = "# the user's settings\nsample_rate = 4 # Sample rate\nforeign = kept\n";
        QVERIFY(QDir().mkpath(QFileInfo(cached()).absolutePath()));
        {
            QFile file(cached());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(previous);
        }
        // The 200 lines come to 10690 bytes, which is eleven blocks of the default 1024 bytes.
        // After the first block most of the file is still to come, so the unplugging does hit the
        // middle.
        QByteArray deviceCopy;
        for (int i = 0; i < 200; ++i)
            deviceCopy += "sample_rate = 5 # Sample rate of the device, line " + QByteArray::number(i) + "\n";
        sim->setFile(QStringLiteral("settings.py"), deviceCopy);
        KX1DeviceSimulator::Switches switches;
        switches.fetchHeaderBytes = headerBytes;
        switches.cutFetchAfterBlocks = cutAfterBlocks;
        // Set only now, after the connection in init() went through without faults.
        sim->setSwitches(switches);

        ModalCloser closer;
        int editors = 0;
        closer.beforeClose = [&](QDialog *dialog) {
            if (qobject_cast<KX1SettingsDialog *>(dialog))
                ++editors;
        };
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        // Collects the text of each status message so far, for the search below and for the output
        // when the wait runs out.
        auto messages = [&status] {
            QStringList texts;
            for (const QList<QVariant> &arguments : status)
                texts << arguments.first().toString();
            return texts;
        };
        auto cutOff = [&] {
            for (const QString &text : messages()) {
                if (text.contains(QLatin1String("Transfer of settings.py was cut off")))
                    return true;
            }
            return false;
        };
        QAction *entry = settingsEntry();
        QVERIFY(entry);
        entry->trigger();
        if (unplug) {
            // The first block has come and was acknowledged.
            QVERIFY(sim->waitForReceived("retrieve file\nsettings.py\nready\n", Settle));
            sim->stop();
        }
        QTRY_VERIFY2_WITH_TIMEOUT(cutOff(), qPrintable(messages().join(QLatin1Char('\n'))), Settle);
        // Anything that would follow the failure: the session is past the
        // fetch (listening again, or ended with the device gone) and what it
        // reported has been handled.
        if (unplug) {
            // With the pseudo-terminal closed, the session's thread is expected to end by itself.
            QTRY_VERIFY_WITH_TIMEOUT(manager->session()->isFinished(), Settle);
        } else {
            // The spy is made after the failure was reported, so it counts only a timeout that
            // comes later and not the one that ended the fetch.
            QSignalSpy listening(manager->session(), &ReceiverThread::timeout);
            QTRY_VERIFY_WITH_TIMEOUT(!listening.isEmpty(), Settle);
        }
        QVERIFY(postedEventsDelivered());
        QCOMPARE(readFile(cached()), previous);
        // Nothing else may lie beside the cached copy, such as a partly received file under
        // another name.
        QCOMPARE(QDir(QFileInfo(cached()).absolutePath()).entryList(QDir::Files), QStringList{"settings.py"});
        QCOMPARE(editors, 0);
        // A box saying the file was empty would mean that the cut-off transfer was taken for an
        // empty file.
        for (const ModalCloser::Seen &seen : closer.seen)
            QVERIFY2(!seen.text.contains(QLatin1String("was empty")), qPrintable(seen.text));
    }
};

QTEST_MAIN(TestKX1FetchFailures)
#include "tst_kx1_fetch_failures.moc"
