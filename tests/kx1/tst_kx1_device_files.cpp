// Device files over the pty device simulator: the settings menu entry fetches
// settings.py, the editor opens on it and the change reaches the device; the
// error-log entry fetches errors.txt into the log folder.
#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"

#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>
#include <kx1/KX1SettingsDialog.h>

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {
// Upper bound in milliseconds for the waits below; each ends as soon as its condition holds.
constexpr int Settle = 30000;
}

// One manager and one simulator serve all the test functions, so the cache folder, the bytes
// received and the uploads carry over from one function to the next.
class TestKX1DeviceFiles : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    // Owned by the window's menu bar, so it must not be used after the window is gone.
    QMenu *menu = nullptr;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<KX1DeviceSimulator> sim;
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        // Starts from empty stored settings, so that nothing kept by an earlier run changes the
        // outcome.
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        window = std::make_unique<QMainWindow>();
        menu = window->menuBar()->addMenu(QStringLiteral("Device"));
        manager = std::make_unique<KX1Manager>(menu, window.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        QVERIFY(manager->setCachePath(QDir(dir.filePath(QStringLiteral("cache")))));
        QVERIFY(manager->setConfigPath(QDir(dir.filePath(QStringLiteral("config")))));
        QVERIFY(manager->setLogPath(QDir(dir.filePath(QStringLiteral("logs")))));
        QDir(dir.filePath(QStringLiteral("cache"))).removeRecursively(); // the settings entry makes it again

        sim = std::make_unique<KX1DeviceSimulator>();
        QVERIFY(sim->start());
        const QString port = sim->portName();
        // The only port on offer is the simulator's, with the same two ids that startScanning
        // looks for. The name is captured by value because the lambda outlives this function. The
        // serial string holds path characters on purpose: the calibration tests expect it to
        // become SIM0001 in file names.
        KX1Ports::setEnumerator([port] {
            return QList<SerialPortEntry>{{port, true, 0xE4B2, true, 0x0045, QStringLiteral("SIM/../0001")}};
        });
        manager->startScanning({0xE4B2}, {0x0045});
        // A filled version table shows that the device was found and has answered; with no
        // firmware update running either, the tests start from an idle manager.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->firmwareUpdating(), Settle);
    }
    void cleanupTestCase()
    {
        // The port list is emptied first, so that nothing is found again during the teardown. The
        // manager goes before the window and menu it was given, and the simulator stays until the
        // manager no longer uses it.
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        manager.reset();
        window.reset();
        sim.reset();
        KX1Ports::setEnumerator({});
    }

    void settingsEntryChangesDeviceSettings()
    {
        // A complete file as the device keeps it, with a comment, a blank line
        // and a key of its own.
        const QString template_ = dir.filePath(QStringLiteral("template.py"));
        {
            // The dialog writes the template itself, so the file has the form the program gives
            // its own settings. Sample rate 3 and the mirror switched on are the starting values
            // checked later.
            KX1SettingsDialog writer(template_, {"2", "1", "0"}, TD::KX1, nullptr);
            writer.sampleRateSlider()->setValue(3);
            writer.screenMirrorBox()->setChecked(true);
            writer.WriteSettings(template_);
        }
        QFile source(template_);
        QVERIFY(source.open(QIODevice::ReadOnly));
        sim->setFile(QStringLiteral("settings.py"), "# mine\n\n" + source.readAll() + "foo = bar\n");
        ModalCloser closer;
        int editors = 0;
        // Runs while the editor is open. The value 3 shows that the editor was filled from the
        // device's file, and saving with 5 makes exactly one change. A QCOMPARE that fails here
        // leaves only the lambda, but the test still counts as failed.
        closer.beforeClose = [&](QDialog *dialog) {
            if (auto *editor = qobject_cast<KX1SettingsDialog *>(dialog)) {
                ++editors;
                QCOMPARE(editor->sampleRateSlider()->value(), 3);
                editor->sampleRateSlider()->setValue(5);
                editor->saveButton()->click();
            }
        };
        // The entry is picked by its position, so its text is checked before it is triggered.
        QAction *settings = menu->actions().at(2);
        QCOMPARE(settings->text(), QStringLiteral("KX1 Settings"));
        settings->trigger();
        // The editor runs on this thread: events are processed while waiting.
        QTRY_VERIFY2_WITH_TIMEOUT(sim->received().contains("change settings\nsample_rate = 5\ndone\n"),
                                  sim->received().right(300).constData(), Settle);
        QCOMPARE(editors, 1);
        QFile local(dir.filePath(QStringLiteral("cache/KX1/settings.py")));
        QVERIFY(local.open(QIODevice::ReadOnly));
        const QByteArray written = local.readAll();
        // The " #" after the value shows that the key's trailing comment was kept, and it rules
        // out a longer number such as 50.
        QVERIFY(written.contains("sample_rate = 5 #"));
        QVERIFY(written.contains("screen_mirror = True #"));
        // Lines the program doesn't know end up behind its own keys in their old order: the
        // comment and foo stay, the blank line between them is dropped.
        QVERIFY(written.endsWith("# mine\nfoo = bar\n"));
        // Nothing but the change was sent: screen_mirror kept its value.
        QVERIFY(!sim->received().contains("screen_mirror = False"));
    }

    // The serial string keeps only safe characters in file names; a corrupt
    // calibration is answered with the cached copy, which reaches the device.
    void corruptCalibrationRestoredFromCache()
    {
        const QString lib = dir.filePath(QStringLiteral("cache/KX1/lib"));
        QVERIFY(QDir().mkpath(lib));
        // The enumerated serial SIM/../0001 without its slashes and dots gives the SIM0001 in this
        // name.
        QFile cached(lib + QStringLiteral("/SIM0001-rgbOffset.py"));
        QVERIFY(cached.open(QIODevice::WriteOnly));
        cached.write("r = 1.01\ng = 0.99\nb = 1.0\n");
        cached.close();
        const QString fetched = dir.filePath(QStringLiteral("cache/KX1/rgbOffset.py"));
        QFile bad(fetched);
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("r = nan\n");
        bad.close();
        // The spy must exist before the call, because the message is read directly after it
        // without waiting.
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        manager->KX1FileReceived(fetched);
        QCOMPARE(status.first().first().toString(),
                 QStringLiteral("[KX1] Corrupted RGB calibration detected (inf/nan). Restored from cached copy."));
        // The upload runs through the session to the simulator and so needs a wait. No earlier
        // function uploads a file, so the first entry is the restored calibration, and its bytes
        // must be those of the cached copy, not the "r = nan" just fetched.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->uploadedFiles().isEmpty(), Settle);
        QCOMPARE(sim->uploadedFiles().first(), QByteArray("r = 1.01\ng = 0.99\nb = 1.0\n"));
    }

    // A calibration fetched again is kept as the cached copy; a report of a
    // fetch whose file is already gone leaves the cached copy alone.
    void repeatedCalibrationReportKeepsTheCachedCopy()
    {
        const QString lib = dir.filePath(QStringLiteral("cache/KX1/lib"));
        QVERIFY(QDir().mkpath(lib));
        const QString cached = lib + QStringLiteral("/SIM0001-rgbOffset.py");
        // The fetch arrives under a name of its own, so the cached copy isn't touched until the
        // new content has been looked at.
        const QString incoming = lib + QStringLiteral("/SIM0001-incoming-rgbOffset.py");
        // Removes the copy left by the previous function; what is found there later can only come
        // from this fetch.
        QFile::remove(cached);
        QFile fetched(incoming);
        QVERIFY(fetched.open(QIODevice::WriteOnly));
        fetched.write("r = 1.02\ng = 0.97\nb = 1.0\n");
        fetched.close();
        QSignalSpy received(manager.get(), &KX1Manager::RgbOffsetReceived);
        manager->KX1FileReceived(incoming);
        QVERIFY(!QFile::exists(incoming));
        QFile kept(cached);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("r = 1.02\ng = 0.97\nb = 1.0\n"));
        kept.close();

        // Has to be announced before the call that logs it. The test fails if this exact warning
        // does not come, which proves that the second report did look for the file.
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Unable to read the received calibration " + incoming));
        manager->KX1FileReceived(incoming);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("r = 1.02\ng = 0.97\nb = 1.0\n"));
        // Counted over both calls: the report without a file emits nothing.
        QCOMPARE(received.size(), 1);
    }

    void errorLogEntryFetchesIntoLogs()
    {
        // With the dialog suppressed, no modal window opens that would need an answer.
        manager->setSuppressErrorDialog(true);
        sim->setFile(QStringLiteral("errors.txt"), "E2\nE1\n");
        QSignalSpy errors(manager.get(), &KX1Manager::ErrorLogReceived);
        menu->actions().at(6)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, Settle);
        // The lines come in the order of the file, E2 before E1, not sorted.
        QCOMPARE(errors.first().first().toStringList(), (QStringList{"E2", "E1"}));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("logs/Logs/errors.txt"))));
    }
};

QTEST_MAIN(TestKX1DeviceFiles)
#include "tst_kx1_device_files.moc"
