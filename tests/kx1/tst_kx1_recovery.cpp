// Firmware recovery: the reboot script onto the CircuitPython drive, the
// reflash dialog on the bootloader drive, own and cross images, copy
// failures, and the bounded "bootloader" requests to a running device. The
// drives are labelled temporary folders behind the volume source.
#include "../support/PostedEvents.h"
#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"

#include <docshelf/SpecificDrivePoller.h>
#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>
#include <kx1/ReceiverThread.h>

#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {
// Upper limit in milliseconds for the waits below. The QTRY macros return as soon as their
// condition holds, so the length costs time in a failing run alone.
constexpr int Settle = 30000;

// A file that cannot be opened reads as "<missing>", so a comparison shows that text on failure
// and cannot be confused with an empty file.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The exact bytes expected on the drive: CRLF line ends, an empty second line and no line end
// after the last statement.
const QByteArray RebootScript = "import microcontroller as MCU\r\n\r\nMCU.on_next_reset(MCU.RunMode.BOOTLOADER)\r\n"
                                "MCU.reset()";

// The volumes the tests "mount": shared with the pollers' source.
QMutex volumesMutex;
// Read and written under volumesMutex, since the pollers may ask for the list while a test
// replaces it.
QList<MountedVolume> volumes;

// Replaces the whole list, so mount({}) unplugs everything. The folders themselves are left as
// they are.
void mount(const QList<MountedVolume> &list)
{
    QMutexLocker lock(&volumesMutex);
    volumes = list;
}
} // namespace

class TestKX1Recovery : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    // Built on a menu and a window pointer that belong to window, so it has to go before window
    // does.
    std::unique_ptr<KX1Manager> manager;
    // Holds the pretended drives as well as the config, cache and log folders of one test.
    std::unique_ptr<QTemporaryDir> dir;

    // Creates the folder and returns its path; calling it again with the same name gives the same
    // folder. Tests that need a drive which is listed but absent use dir->filePath() instead.
    QString drive(const QString &name)
    {
        const QString path = dir->filePath(name);
        QDir().mkpath(path);
        return path;
    }

private slots:
    void initTestCase()
    {
        // The source is set once for the whole run and hands out a copy taken under the lock, so a
        // caller can walk the list while a test mounts something else.
        SpecificDrivePoller::setVolumeSource([] {
            QMutexLocker lock(&volumesMutex);
            return volumes;
        });
    }
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        mount({});
        // The stored settings are emptied before the manager is built, so that it starts without
        // values an earlier test left behind.
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        window = std::make_unique<QMainWindow>();
        manager = std::make_unique<KX1Manager>(window->menuBar()->addMenu(QStringLiteral("Device")), window.get(),
                                               QStringLiteral("TN"));
        manager->initializeMenu();
        QVERIFY(manager->setConfigPath(QDir(dir->filePath(QStringLiteral("config")))));
        QVERIFY(manager->setCachePath(QDir(dir->filePath(QStringLiteral("cache")))));
        QVERIFY(manager->setLogPath(QDir(dir->filePath(QStringLiteral("logs")))));
        // Announces the connected model. The product number 0x0045 gives the KX1 wording in the
        // dialogs; reflash() announces 0x0044 for its KX0 rows.
        manager->KX1TypeInfo(0xE4B2, 0x0045);
    }
    void cleanup()
    {
        // The manager goes first because it uses the window and the folders; the volume list is
        // emptied last, once nothing of this test is left to react to it.
        manager.reset();
        window.reset();
        dir.reset();
        mount({});
    }
    void cleanupTestCase()
    {
        SpecificDrivePoller::setVolumeSource({});
        KX1Ports::setEnumerator({});
    }

    void rebootScriptResource()
    {
        // Compared byte for byte, so a changed line end in the resource fails too. The 87 bytes
        // are 33 for the import and the empty line, 43 for the on_next_reset line and 11 for the
        // reset call.
        QCOMPARE(readFile(QStringLiteral(":KX1/code.py")), RebootScript);
        QCOMPARE(RebootScript.size(), 87);
        for (const char *model : {"KX1", "KX0"})
            QVERIFY(QFile::exists(QStringLiteral(":/KX1/%1_Restore.uf2").arg(QLatin1String(model))));
    }

    // The running firmware's drive gets the reboot script in place of its
    // code.py; once the board comes back as its bootloader drive the poller
    // finds it and the reflash is offered.
    void circuitPythonDriveGetsRebootScript()
    {
        const QString circuitPy = drive(QStringLiteral("circuitpy"));
        // A program is already on the drive, so the test covers replacing a file and not merely
        // creating one.
        QFile old(circuitPy + "/code.py");
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("print('the user program')\n");
        old.close();
        mount({{QStringLiteral("CIRCUITPY"), circuitPy}});
        // Must exist before the recovery starts: the message box is modal, and the closer both
        // records it and answers it by its title.
        ModalCloser closer;
        manager->KX1Recovery();
        // Checked without waiting, because the box has been opened and closed by the time
        // KX1Recovery() returns.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Reboot KX1"));
        QCOMPARE(closer.seen.at(0).text,
                 QStringLiteral("File copied to KX1, please unplug, wait 10 seconds and plug it back in"));
        QCOMPARE(readFile(circuitPy + "/code.py"), RebootScript);

        // Re-plugged: the board shows up as its bootloader drive.
        closer.answers.insert(QStringLiteral("Reflash With UF2 File?"), QStringLiteral("Cancel"));
        // The answer is entered before the drive is mounted, since the dialog comes from the
        // poller while the wait below runs the event loop.
        mount({{QStringLiteral("RPI-RP2"), drive(QStringLiteral("rp2"))}});
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, Settle);
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Reflash With UF2 File?"));
        QCOMPARE(closer.seen.at(1).buttons, (QStringList{"KX1 Firmware", "KX1 -> KX0", "Cancel"}));
        // Cancelling copies nothing onto the bootloader drive.
        QVERIFY(QDir(dir->filePath(QStringLiteral("rp2"))).isEmpty());

        // A second recovery replaces the script it left behind.
        mount({{QStringLiteral("CircuitPy"), circuitPy}});
        // The label is in mixed case this time and still matches, and code.py now holds the script
        // of the first round instead of a user program.
        manager->KX1Recovery();
        QCOMPARE(closer.seen.size(), 3);
        QCOMPARE(readFile(circuitPy + "/code.py"), RebootScript);
    }

    // The first drive the platform lists decides.
    void driveOrder_data()
    {
        // An empty second label means that a single drive is mounted.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("title");
        QTest::newRow("bootloader, lower case") << "rpi-rp2" << "" << "Reflash With UF2 File?";
        QTest::newRow("bootloader label within") << "Board RPI-RP2 (E:)" << "" << "Reflash With UF2 File?";
        QTest::newRow("CircuitPython first") << "CIRCUITPY" << "RPI-RP2" << "Reboot KX1";
        QTest::newRow("bootloader first") << "RPI-RP2" << "CIRCUITPY" << "Reflash With UF2 File?";
        // "DATA" is passed over, and "circuitpy1" counts although it is in lower case and has a
        // character after the known label.
        QTest::newRow("other drives first") << "DATA" << "circuitpy1" << "Reboot KX1";
    }
    void driveOrder()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, title);
        // The folders are called "one" and "two", so the label alone can decide which dialog
        // appears.
        QList<MountedVolume> list{{first, drive(QStringLiteral("one"))}};
        if (!second.isEmpty())
            list.append({second, drive(QStringLiteral("two"))});
        mount(list);
        ModalCloser closer;
        closer.answers.insert(QStringLiteral("Reflash With UF2 File?"), QStringLiteral("Cancel"));
        manager->KX1Recovery();
        // One dialog even when both kinds of drive are mounted: the first match ends the search.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, title);
    }

    void reflash_data()
    {
        // Each row names the button pressed in the reflash dialog. For example "KX1 as KX0,
        // refused" presses "KX1 -> KX0", answers the second box with "&No" and expects an empty
        // drive.
        QTest::addColumn<bool>("kx0");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("confirm"); // answer to the cross-flash box
        QTest::addColumn<QString>("image");   // empty: nothing copied
        QTest::newRow("KX1 firmware") << false << "KX1 Firmware" << "" << "KX1";
        QTest::newRow("KX1 as KX0, confirmed") << false << "KX1 -> KX0" << "&Yes" << "KX0";
        QTest::newRow("KX1 as KX0, refused") << false << "KX1 -> KX0" << "&No" << "";
        QTest::newRow("KX0 firmware") << true << "KX0 Firmware" << "" << "KX0";
        QTest::newRow("KX0 as KX1, confirmed") << true << "KX0 -> KX1" << "&Yes" << "KX1";
        QTest::newRow("KX0 as KX1, refused") << true << "KX0 -> KX1" << "&No" << "";
        QTest::newRow("cancelled") << false << "Cancel" << "" << "";
    }
    void reflash()
    {
        QFETCH(bool, kx0);
        QFETCH(QString, button);
        QFETCH(QString, confirm);
        QFETCH(QString, image);
        // init() has already announced a KX1; this later announcement takes its place.
        if (kx0)
            manager->KX1TypeInfo(0xE4B2, 0x0044);
        const QString model = kx0 ? QStringLiteral("KX0") : QStringLiteral("KX1");
        const QString rp2 = drive(QStringLiteral("rp2"));
        mount({{QStringLiteral("RPI-RP2"), rp2}});
        ModalCloser closer;
        QString text;
        // The text has to be read here, while the dialog still exists. The title is tested first
        // because the hook also runs for the confirmation box, where the QTextEdit lookup could
        // return null.
        closer.beforeClose = [&](QDialog *dialog) {
            if (dialog->windowTitle() == QLatin1String("Reflash With UF2 File?")) {
                text = dialog->findChild<QTextEdit *>()->toPlainText();
                QCOMPARE(dialog->minimumWidth(), 450);
            }
        };
        closer.answers.insert(QStringLiteral("Reflash With UF2 File?"), button);
        // Rows that flash the device's own image never open this box, so their entry stays unused.
        closer.answers.insert(QStringLiteral("Cross-Flash Confirmation"), confirm);
        manager->KX1Recovery();

        // The order counts as well. A KX0 gives "KX0 Firmware", "KX0 -> KX1", "Cancel".
        QCOMPARE(closer.seen.at(0).buttons,
                 (QStringList{model + " Firmware", model + (kx0 ? " -> KX1" : " -> KX0"), "Cancel"}));
        // The warning mentions the KX1 screen for both models; the model name varies only from the
        // end of this prefix on.
        QVERIFY(text.startsWith(QStringLiteral("***** WARNING ******\nDo not use this option if your KX1 Screen says "
                                               "Insert Filament\nAlso do not use this if you have just received a ")
                                + model));
        QVERIFY(text.contains(QStringLiteral("If this is a %1 you wish to reflash").arg(model)));
        if (!confirm.isEmpty()) {
            QCOMPARE(closer.seen.size(), 2);
            QCOMPARE(closer.seen.at(1).title, QStringLiteral("Cross-Flash Confirmation"));
            // Putting the KX1 image on a KX0 is shown as critical, since its text says the
            // hardware cannot run it. The opposite direction is a plain warning.
            QCOMPARE(closer.seen.at(1).icon, kx0 ? QMessageBox::Critical : QMessageBox::Warning);
            QVERIFY(closer.seen.at(1).text.startsWith(kx0 ? QStringLiteral("WARNING: KX0 Hardware cannot run KX1")
                                                          : QStringLiteral("Warning: Flashing KX1 as KX0")));
        } else {
            QCOMPARE(closer.seen.size(), 1);
        }
        // Hidden files are listed too, so that a leftover of the copy would break the comparison
        // with the single expected name.
        const QStringList copied = QDir(rp2).entryList(QDir::Files | QDir::Hidden);
        if (image.isEmpty()) {
            QVERIFY(copied.isEmpty());
        } else {
            QCOMPARE(copied, QStringList{image + "_Restore.uf2"});
            QCOMPARE(readFile(rp2 + "/" + image + "_Restore.uf2"),
                     readFile(QStringLiteral(":/KX1/%1_Restore.uf2").arg(image)));
        }
    }

    // The bootloader drive went away before the copy: the user is told.
    void failedImageCopyIsReported()
    {
        // The path is formed but the folder is not created, so the copy has no place to go.
        const QString rp2 = dir->filePath(QStringLiteral("gone"));
        ModalCloser closer;
        closer.answers.insert(QStringLiteral("Reflash With UF2 File?"), QStringLiteral("KX1 Firmware"));
        // Called directly with the path, which skips the search through the mounted volumes.
        manager->KX1Uf2Mounted(rp2);
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Reflash Failed"));
        QVERIFY(closer.seen.at(1).text.contains(rp2 + "/KX1_Restore.uf2"));
        // The failed copy must not have created the missing drive as an ordinary folder.
        QVERIFY(!QFileInfo::exists(rp2));
    }

    // The script cannot be copied: the user may retry or give up; giving up
    // shows no reboot message and starts no polling.
    void failedScriptCopy()
    {
        const QString circuitPy = dir->filePath(QStringLiteral("circuitpy"));
        mount({{QStringLiteral("CIRCUITPY"), circuitPy}}); // listed, but not there
        ModalCloser closer;
        closer.answers.insert(QStringLiteral("Is a KX1 Connected?"), QStringLiteral("&No"));
        manager->KX1Recovery();
        // A single box shows that "&No" ends the attempt: no second question and no reboot
        // message.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Is a KX1 Connected?"));
        QCOMPARE(closer.seen.at(0).buttons.size(), 2);

        // Yes after the drive is back: the retry succeeds.
        closer.seen.clear();
        closer.answers.insert(QStringLiteral("Is a KX1 Connected?"), QStringLiteral("&Yes"));
        // The folder appears just before the question is answered. The first copy therefore fails,
        // "&Yes" starts another one, and that one finds the drive: two boxes in all, the question
        // and the reboot message.
        closer.beforeClose = [&](QDialog *dialog) {
            if (dialog->windowTitle() == QLatin1String("Is a KX1 Connected?"))
                QDir().mkpath(circuitPy);
        };
        manager->KX1Recovery();
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Reboot KX1"));
        QCOMPARE(readFile(circuitPy + "/code.py"), RebootScript);
    }

    // No drive at all: "bootloader" goes to the running device (without a
    // line end) a bounded number of times, then the user is told.
    void boundedBootloaderRequests()
    {
        KX1DeviceSimulator sim;
        QVERIFY(sim.start());
        const QString port = sim.portName();
        // The port name is captured by value because the enumerator is kept outside this function.
        // The identifiers match those scanned for below, so the manager connects to the simulator.
        KX1Ports::setEnumerator([port] {
            return QList<SerialPortEntry>{{port, true, 0xE4B2, true, 0x0045, QStringLiteral("SIM0001")}};
        });
        manager->startScanning({0xE4B2}, {0x0045});
        // A filled version table shows that the device has answered over a working session, which
        // the requests need.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);

        constexpr int RetryMs = 400;
        // Three requests, 400 ms apart, so the test does not have to sit through the program's own
        // retry time.
        manager->setRecoveryRetry(RetryMs, 3);
        QSignalSpy traffic(manager.get(), &KX1Manager::SerialTraffic);
        // Counts the sent entries whose text is exactly "bootloader", so that other traffic of the
        // session does not disturb the number.
        const auto requestsSent = [&traffic] {
            int sent = 0;
            for (const QList<QVariant> &arguments : std::as_const(traffic))
                if (arguments.at(0).toString() == QLatin1String("TX") && arguments.at(1).toString() == QLatin1String("bootloader"))
                    ++sent;
            return sent;
        };
        ModalCloser closer;
        manager->KX1Recovery();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Drive Not Found"));
        // Waited for separately: the simulator reads from the other end of the line and may count
        // the last request after the box is up.
        QTRY_COMPARE_WITH_TIMEOUT(sim.bootloaderRequests(), 3, Settle);
        QVERIFY(!sim.received().contains("bootloader\n"));
        QVERIFY(sim.received().contains("bootloader"));

        // Nothing more is sent once the user was told: the retry's next
        // turns have come, and the session, listening again, has served
        // whatever they asked for.
        QVERIFY(timersDueWithin(2 * RetryMs));
        // Created after the retry turns have passed, so a time-out recorded here is a new one and
        // shows the session back at listening.
        QSignalSpy listening(manager->session(), &ReceiverThread::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(!listening.isEmpty(), Settle);
        QVERIFY(postedEventsDelivered());
        // The limit is checked at both ends: three requests sent by the manager, three read by the
        // simulator, and still one box.
        QCOMPARE(requestsSent(), 3);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(sim.bootloaderRequests(), 3);
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        // The simulator is local and disappears with this function, while cleanup() runs later.
        // The manager is therefore destroyed here, while its port still exists.
        manager.reset();
    }
};

// The window and the dialogs need a QApplication, so the guiless variant used by the other tests
// would not do.
QTEST_MAIN(TestKX1Recovery)
#include "tst_kx1_recovery.moc"
