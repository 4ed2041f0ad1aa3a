// The device manager: model table, connection and disconnection against the
// device simulator, access problems, status texts, replies, requests and the
// device menu.
#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"
#include "ScriptedDevicePort.h"
#include "../support/PostedEvents.h"

#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>
#include <kx1/KX1SimulatorDialog.h>
#include <kx1/ReceiverThread.h>
#include <kx1/SerialScannerThread.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

namespace {
// Milliseconds. The waits that use it return as soon as their condition holds, so the large bound
// costs time only when a test is about to fail.
constexpr int Settle = 30000;
// The two lists line up by position, giving the pairs 303A/1001, E4B2/0045 and E4B2/0044, so the
// repeated vendor is intended and both lists must keep the same length.
const QList<quint16> Vids{0x303A, 0xE4B2, 0xE4B2};
const QList<quint16> Pids{0x1001, 0x0045, 0x0044};

// Builds a version report in the shape KX1Response() takes: a header that keeps its newline, then
// one line per component. Components are dropped from the end, so 3 leaves out startUp.
QStringList versionReply(const QString &comms, int components = 4)
{
    QStringList reply{QStringLiteral("version\n"), QStringLiteral("KX1 Version: V1.2.3"),
                      QStringLiteral("StatusScreen Version: V1.0.0"), QStringLiteral("Comms Version: V") + comms,
                      QStringLiteral("startUp Version: V1.0.1")};
    // The extra one is for the header: components = 3 gives mid(0, 4), which is the header, KX1,
    // StatusScreen and Comms.
    return reply.mid(0, components + 1);
}

// Numbers start at 1, so entry(menu, 8) is actions().at(7). Hidden actions and separators are in
// that list too, so inserting or moving an entry in the manager's menu shifts the numbers used
// throughout these tests.
QAction *entry(QMenu *menu, int number)
{
    return menu->actions().at(number - 1);
}
} // namespace

// Tests reach the manager in two ways. Some call its handlers directly with ready-made replies and
// check the result at once; others plug in the simulator and start scanning, so that everything
// passes through the port list, the session and queued signals and has to be waited for. Each test
// and each data row gets a new window and manager from init(), but they share one temporary
// folder, so files written by one are still there for the next.
class TestKX1Manager : public QObject
{
    Q_OBJECT

private:
    // Declared before the manager, which is given a raw pointer to it. Members are destroyed in
    // reverse order, so the manager goes first even without cleanup().
    std::unique_ptr<QMainWindow> window;
    // Owned by the window's menu bar, so it dangles once the window is reset and until
    // makeManager() sets it again.
    QMenu *menu = nullptr;
    std::unique_ptr<KX1Manager> manager;
    // Stays null in tests that never call plugIn().
    std::unique_ptr<KX1DeviceSimulator> sim;
    QTemporaryDir dir;

    void makeManager()
    {
        window = std::make_unique<QMainWindow>();
        menu = window->menuBar()->addMenu(QStringLiteral("Device"));
        // Hidden at the start so that a visible menu later can only come from the connection.
        menu->menuAction()->setVisible(false);
        manager = std::make_unique<KX1Manager>(menu, window.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        // The update check on connection backs up into the cache and fetches
        // the error log: both stay inside the test's folder.
        manager->setCachePath(QDir(dir.filePath(QStringLiteral("cache"))));
        manager->setConfigPath(QDir(dir.filePath(QStringLiteral("config"))));
        manager->setLogPath(QDir(dir.filePath(QStringLiteral("logs"))));
    }

    // A simulated device on the port list with the given identifiers.
    bool plugIn(quint16 vid = 0xE4B2, quint16 pid = 0x0045, const KX1DeviceSimulator::Switches &switches = {})
    {
        // Replaces any earlier simulator. The switches are set before start() so that they hold
        // from the first request, and the port name is read after it, once the simulator is
        // running.
        sim = std::make_unique<KX1DeviceSimulator>();
        sim->setSwitches(switches);
        if (!sim->start())
            return false;
        const QString port = sim->portName();
        // The function is kept and called long after plugIn() has returned, so it captures copies;
        // references to these locals would dangle.
        KX1Ports::setEnumerator([port, vid, pid] {
            return QList<SerialPortEntry>{{port, true, vid, true, pid, QStringLiteral("SIM0001")}};
        });
        return true;
    }

private slots:
    void init()
    {
        // Settings outlive a test and even a run. An auto-launch flag left on by a test that
        // stopped halfway would break the unchecked entry menuForKX1ByComms() expects, so the
        // store is emptied before the manager is made.
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        makeManager();
    }
    // Runs after failed tests as well, so it copes with any state. The port list is emptied first
    // to keep a running scanner from finding the device again during the teardown.
    void cleanup()
    {
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        // The manager goes before the window and menu it points to, and before the simulator its
        // session may still be talking to.
        manager.reset();
        window.reset();
        sim.reset();
        // The test's own functions are dropped last, when no manager is left to call them.
        KX1Ports::setEnumerator({});
        KX1Ports::setPortFactory({});
    }

    // The vendor is decisive and the product only refines it. An unknown product falls back to its
    // vendor's default model, so 303A/0044 is a KX-Nova although 0044 means KX0 under E4B2, and an
    // unknown vendor gives User Defined whatever the product.
    void modelTable_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        // Held as int so that the enum needs no metatype registration and a failed comparison
        // prints the number.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("name");
        QTest::newRow("E4B2/0044") << 0xE4B2 << 0x0044 << int(TD::KX0) << "KX0";
        QTest::newRow("E4B2/0045") << 0xE4B2 << 0x0045 << int(TD::KX1) << "KX1";
        QTest::newRow("E4B2/other") << 0xE4B2 << 0x1234 << int(TD::KX1) << "KX1";
        QTest::newRow("303A/1001") << 0x303A << 0x1001 << int(TD::KXNova) << "KX-Nova";
        QTest::newRow("303A/other") << 0x303A << 0x0044 << int(TD::KXNova) << "KX-Nova";
        QTest::newRow("other vendor") << 0x2341 << 0x0044 << int(TD::UserDefined) << "User Defined";
    }
    // KX1TypeInfo() returns nothing here; it sets the manager's current model, which later decides
    // texts, menu entries and the version table used. Other tests call it first for that reason.
    void modelTable()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(int, type);
        QFETCH(QString, name);
        manager->KX1TypeInfo(uint16_t(vid), uint16_t(pid));
        QCOMPARE(int(manager->getType()), type);
        QCOMPARE(manager->sensorName(), name);
    }

    // Found, connected, session ready with the armed version request, then
    // unplugged.
    void connectAndDisconnectThroughSimulator()
    {
        // The spies must exist before scanning starts, or an early signal would go uncounted.
        QSignalSpy connected(manager.get(), &KX1Manager::DeviceConnected);
        QSignalSpy disconnected(manager.get(), &KX1Manager::DeviceDisconnected);
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        QSignalSpy traffic(manager.get(), &KX1Manager::SerialTraffic);
        QVERIFY(plugIn());
        manager->startScanning(Vids, Pids);
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, Settle);
        // Port, model name and serial number; the serial is the one plugIn() put in the port
        // entry.
        QCOMPARE(connected.first(), (QVariantList{sim->portName(), "KX1", "SIM0001"}));
        // Waited for separately, so the test does not depend on whether the signal or the menu
        // comes first.
        QTRY_VERIFY_WITH_TIMEOUT(menu->menuAction()->isVisible(), Settle);
        QCOMPARE(menu->title(), QStringLiteral("KX1"));
        QVERIFY(sim->waitForLine(QStringLiteral("version"), Settle));
        // The armed check takes the reply: the table is filled, no box shown.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);
        // False once the armed version request has been answered; shortReportOnConnection() shows
        // it staying true while the check is still open.
        QVERIFY(!manager->firmwareUpdating());
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(!traffic.isEmpty());

        // "Get Version" now shows the versions box.
        ModalCloser closer;
        // The request goes out to the simulator and the box depends on its reply, so the box is
        // waited for rather than expected when trigger() returns.
        entry(menu, 8)->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QCOMPARE(closer.seen.first().title, QStringLiteral("KX1 Versions"));
        QVERIFY2(closer.seen.first().text.startsWith(QStringLiteral("KX1 SN: SIM0001\n\n")),
                 qPrintable(closer.seen.first().text));
        QVERIFY(closer.seen.first().text.contains(QStringLiteral("Comms Version:")));
        QVERIFY(closer.seen.first().buttons.contains(QStringLiteral("Copy")));
        QCOMPARE(closer.seen.first().font.pointSize(), 12);
        // The box uses the desktop's fixed-pitch font, whichever that is on this machine.
        QCOMPARE(closer.seen.first().font.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());

        // Unplugged: the port list empties and the device goes away.
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        // Stopped only after the port list is empty, so the scanner cannot pick the port up again
        // while it is going away.
        sim->stop();
        QTRY_COMPARE_WITH_TIMEOUT(disconnected.size(), 1, Settle);
        QVERIFY(!menu->menuAction()->isVisible());
        // Other status messages were collected since the start, so the whole record is searched
        // instead of one position. The as_const keeps the loop from detaching the spy's list.
        bool sawDisconnect = false;
        for (const QVariantList &args : std::as_const(status))
            sawDisconnect |= args.at(0).toString() == QLatin1String("[KX1 Disconnected]") && args.at(1).toUInt() == 5000;
        QVERIFY(sawDisconnect);
    }

    // No connection is made, so no check is armed and the report leads straight to the box. The
    // checks need no wait because the box has been shown and closed by the time KX1Response()
    // returns.
    void versionReport()
    {
        ModalCloser closer;
        bool stayedOpen = false;
        // Runs while the box is still open. A message box normally closes on any button, so Copy
        // is clicked, pending events are processed to let a close take effect, and only then is
        // visibility read.
        closer.beforeClose = [&](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QLatin1String("Copy"))
                    button->click();
            QCoreApplication::processEvents();
            stayedOpen = dialog->isVisible();
        };
        manager->KX1TypeInfo(0xE4B2, 0x0045);
        manager->KX1Response(versionReply(QStringLiteral("2.1.0")));
        const auto table = manager->deviceVersionTable(TD::KX1);
        // Each line becomes a key from the component name plus ".mpy" and a value split at the
        // dots without the V: "KX1 Version: V1.2.3" gives KX1.mpy with 1, 2, 3. The header adds no
        // entry, hence the size of 4 below.
        QCOMPARE(table.value("KX1.mpy"), (QStringList{"1", "2", "3"}));
        QCOMPARE(table.value("StatusScreen.mpy"), (QStringList{"1", "0", "0"}));
        QCOMPARE(table.value("Comms.mpy"), (QStringList{"2", "1", "0"}));
        QCOMPARE(table.value("startUp.mpy"), (QStringList{"1", "0", "1"}));
        QCOMPARE(table.size(), 4);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().title, QStringLiteral("KX1 Versions"));
        // Widest pair: "StatusScreen Version:" + "V1.0.0" = 27, field 37.
        const QStringList lines = closer.seen.first().text.split('\n');
        // Nothing follows the label because no device, and so no serial number, was ever
        // connected.
        QCOMPARE(lines.at(0), QStringLiteral("KX1 SN: "));
        // Rich text would collapse the runs of spaces that line up the versions.
        QCOMPARE(closer.seen.first().format, Qt::PlainText);
        QVERIFY(stayedOpen);
        QCOMPARE(QGuiApplication::clipboard()->text(), closer.seen.first().text);
        QCOMPARE(lines.at(3), QStringLiteral("StatusScreen Version:") + QString(4, ' ') + "V1.0.0");
        // A report fills the table of the current model only.
        QVERIFY(manager->deviceVersionTable(TD::KX0).isEmpty());
    }

    // Both rows send the same report without startUp. A KX1 needs all four components and refuses
    // it, while three are enough for a KX0.
    void shortVersionReport_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("KX1 with three components") << 0x0045 << false;
        QTest::newRow("KX0 with three components") << 0x0044 << true;
    }
    void shortVersionReport()
    {
        QFETCH(int, pid);
        QFETCH(bool, accepted);
        ModalCloser closer;
        manager->KX1TypeInfo(0xE4B2, uint16_t(pid));
        manager->KX1Response(versionReply(QStringLiteral("2.1.0"), 3));
        const TD::TDSensorType table = pid == 0x0044 ? TD::KX0 : TD::KX1;
        // A refused report is dropped whole: no partial table and no box.
        QCOMPARE(manager->deviceVersionTable(table).size(), accepted ? 3 : 0);
        QCOMPARE(closer.seen.size(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(closer.seen.first().title, QStringLiteral("KX0 Versions"));
    }

    // A short report answering the armed check on connection changes
    // nothing and leaves the check armed.
    void shortReportOnConnection()
    {
        KX1DeviceSimulator::Switches switches;
        // Makes the simulator's report too short for a KX1, the case refused in
        // shortVersionReport(), but this time with the check armed.
        switches.shortVersion = true;
        QVERIFY(plugIn(0xE4B2, 0x0045, switches));
        ModalCloser closer;
        // The session's replies reach the manager queued; a witness queued
        // after the manager's own connection runs once the manager has
        // handled the short report.
        QObject witness;
        bool reportHandled = false;
        // The context object is local, so the connection ends with the test and the lambda cannot
        // write to reportHandled after it is gone.
        connect(manager->session(), &ReceiverThread::response, &witness, [&](const QStringList &reply) {
            if (!reply.isEmpty() && reply.first().startsWith(QLatin1String("version")))
                reportHandled = true;
        }, Qt::QueuedConnection);
        manager->startScanning(Vids, Pids);
        QTRY_VERIFY_WITH_TIMEOUT(reportHandled, Settle);
        // That nothing happened cannot be waited for; these checks mean something only because the
        // witness has shown the report was already handled.
        QVERIFY(manager->deviceVersionTable(TD::KX1).isEmpty());
        QVERIFY(manager->firmwareUpdating());
        QVERIFY(closer.seen.isEmpty());
    }

    // The count includes the keyword. Six fields have the three after it trimmed and joined with
    // ", ", so "255", " 128", " 0 " become "255, 128, 0"; five have two trimmed and joined with a
    // newline. The last two fields stay as they are, and other lengths pass through untouched.
    void mirrorReshaping_data()
    {
        QTest::addColumn<QStringList>("line");
        QTest::addColumn<QStringList>("message");
        QTest::newRow("six: colour") << QStringList{"display", "255", " 128", " 0 ", "4", "20"}
                                     << QStringList{"display", "255, 128, 0", "4", "20"};
        QTest::newRow("five: two lines") << QStringList{"display", "TD 1.5 ", " Blue", "0", "16"}
                                         << QStringList{"display", "TD 1.5\nBlue", "0", "16"};
        QTest::newRow("four: unchanged") << QStringList{"display", "Ready", "10", "2"}
                                         << QStringList{"display", "Ready", "10", "2"};
        QTest::newRow("two: unchanged") << QStringList{"display", "ClearScreen"}
                                        << QStringList{"display", "ClearScreen"};
        QTest::newRow("seven: unchanged") << QStringList{"display", "a", "b", "c", "d", "1", "2"}
                                          << QStringList{"display", "a", "b", "c", "d", "1", "2"};
    }
    void mirrorReshaping()
    {
        QFETCH(QStringList, line);
        QFETCH(QStringList, message);
        QSignalSpy updates(manager.get(), &KX1Manager::KX1DisplayUpdate);
        manager->KX1Response(line);
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().first().toStringList(), message);
    }

    // A keyword without any payload is ignored, and matching is case-sensitive, so "Display" with
    // valid fields is ignored too. Clearing has a keyword and a signal of its own.
    void displayAloneIsUnhandled()
    {
        QSignalSpy updates(manager.get(), &KX1Manager::KX1DisplayUpdate);
        QSignalSpy cleared(manager.get(), &KX1Manager::KX1ClearScreen);
        manager->KX1Response({"display"});
        manager->KX1Response({"Display", "x", "1", "2"});
        QCOMPARE(updates.size(), 0);
        manager->KX1Response({"clearScreen"});
        QCOMPARE(cleared.size(), 1);
    }

    // The signal goes out on every completed calibration; the suppress flag silences only the box.
    // After the second reply the signal count is therefore 2 while the box count is still 1.
    void calibrationDone()
    {
        ModalCloser closer;
        QSignalSpy done(manager.get(), &KX1Manager::LuxCalibrationComplete);
        manager->KX1Response({"calibrate emptyLux\n", "done"});
        QCOMPARE(done.size(), 1);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().title, QStringLiteral("LED Calibration"));
        QCOMPARE(closer.seen.first().text, QStringLiteral("Calibration Complete"));
        manager->setSuppressCalibrationDialog(true);
        manager->KX1Response({"calibrate emptyLux\n", "done"});
        QCOMPARE(done.size(), 2);
        QCOMPARE(closer.seen.size(), 1);
    }

    // Requests as the device receives them, through a real session.
    void requestsOnTheWire()
    {
        QVERIFY(plugIn());
        QSignalSpy connected(manager.get(), &KX1Manager::DeviceConnected);
        QSignalSpy requests(manager.get(), &KX1Manager::KX1RequestReceived);
        manager->startScanning(Vids, Pids);
        // One millisecond per try leaves the waiting to QTRY, which runs the event loop between
        // tries so that events for the manager keep being delivered.
        QTRY_VERIFY_WITH_TIMEOUT(sim->waitForLine(QStringLiteral("version"), 1), Settle);
        // Once the armed check is answered, the session's single pending command is free for the
        // requests below.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->firmwareUpdating(), Settle);

        // The session keeps one pending command: each is answered before
        // the next goes.
        QSignalSpy traffic(manager.get(), &KX1Manager::SerialTraffic);
        // Searches everything received since the spy was made, and old entries stay in it. Each
        // command text must therefore be distinct, or an earlier reply would satisfy the wait; the
        // brightness rows include their value for this reason. In the record a comma separates the
        // fields, so "rgb adj\n," is the keyword line followed by the next field.
        auto answered = [&traffic](const QString &command) {
            return QTest::qWaitFor([&] {
                for (const QVariantList &args : std::as_const(traffic))
                    if (args.at(0).toString() == QLatin1String("RX") && args.at(1).toString().startsWith(command))
                        return true;
                return false;
            }, Settle);
        };
        // The value is sent with at most one decimal and no trailing zero: 100.0 goes out as "100"
        // and 33.333 as "33.3".
        const struct
        {
            float percent;
            QString text;
        } brightness[] = {{12.5f, "12.5"}, {100.0f, "100"}, {33.333f, "33.3"}};
        for (const auto &row : brightness) {
            manager->KX1AdjustLEDBrightness(row.percent);
            QVERIFY2(answered("adjust color brighness\n" + row.text + "\n,"), qPrintable(row.text));
        }
        manager->KX1FineTuneRGB({{"red_factor", 105}, {"green_factor", 98}, {"blue_factor", 100}});
        QVERIFY(answered(QStringLiteral("rgb adj\n,")));
        // Only the numbers are sent, not the factor names, so the order red, green, blue is what
        // gives them their meaning.
        QVERIFY(sim->received().contains("rgb adj\n105\n98\n100\n"));
        manager->enableScreenMirror();
        QVERIFY(answered(QStringLiteral("change settings\n,")));
        QVERIFY(sim->received().contains("change settings\nscreen_mirror = True\ndone\n"));
        manager->requestGlow();
        // The count of 1 also shows that the replies to the brightness, colour and settings
        // commands did not come through this signal.
        QTRY_COMPARE_WITH_TIMEOUT(requests.size(), 1, Settle);
        QCOMPARE(requests.first().first().toString(), QStringLiteral("glow value,1.5\n"));

        ModalCloser closer;
        // The entry first shows a box and sends its command after that, so once the command has
        // arrived the first box is sure to be recorded.
        entry(menu, 4)->trigger();
        QVERIFY(sim->waitForReceived("calibrate emptyLux\n", Settle));
        QCOMPARE(closer.seen.first().title, QStringLiteral("TD LED Calibration"));
        QCOMPARE(closer.seen.first().text, QStringLiteral("Please remove any filament in your KX1 Before continuing."));
        QVERIFY(answered(QStringLiteral("calibrate emptyLux\n,")));
        // The second box comes from the device's "done" reply, the path calibrationDone() tests
        // directly.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, Settle);
        QCOMPARE(closer.seen.at(1).text, QStringLiteral("Calibration Complete"));
        entry(menu, 6)->trigger();
        QVERIFY(sim->waitForReceived("rgb cal\nmatrix\n", Settle));
        QCOMPARE(closer.seen.last().text,
                 QStringLiteral("Make sure no filament is in the KX1.  When completed and restarted, run Calibrate RGB Color."));
    }

    // The prefix is the current model's name. One particular error text means the device has no
    // error log and is turned into "No Errors Reported"; the other is passed on behind "Error
    // Message:". The disconnect text says KX1 even with a KX0 set.
    void statusTexts()
    {
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        manager->KX1TypeInfo(0xE4B2, 0x0044);
        manager->KX1Error(QStringLiteral("Requested errors.txt no ready received"));
        manager->KX1Error(QStringLiteral("Block write failed"));
        manager->KX1Disconnected();
        QCOMPARE(status.size(), 3);
        QCOMPARE(status.at(0), (QVariantList{"[KX0] No Errors Reported", 10000u}));
        QCOMPARE(status.at(1), (QVariantList{"[KX0] Error Message:Block write failed", 10000u}));
        QCOMPARE(status.at(2), (QVariantList{"[KX1 Disconnected]", 5000u}));
    }

    // No model is set here, so the texts also show that a new manager calls itself KX1.
    void accessDenied()
    {
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        QSignalSpy warnings(manager.get(), &KX1Manager::DevicePermissionWarning);
        ModalCloser closer;
        manager->KX1PermissionDenied(QStringLiteral("ttyACM0"), QStringLiteral("EACCES"));
        QCOMPARE(status.size(), 1);
        QCOMPARE(status.first(), (QVariantList{"[KX1] Serial access denied for ttyACM0.", 15000u}));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first().at(0).toString(), QStringLiteral("KX1 Access Required"));
        const QString message = warnings.first().at(1).toString();
        QVERIFY(message.startsWith(QStringLiteral("A compatible KX1 on ttyACM0 was detected, but this app does not have permission")));
        QVERIFY(message.endsWith(QStringLiteral("\n\nSystem details: EACCES")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().title, QStringLiteral("KX1 Access Required"));
        // The denial is handed on to the scanner, which refusedPortThroughSeam() relies on to keep
        // the port from being opened again.
        QVERIFY(manager->portScanner()->isDenied(QStringLiteral("ttyACM0")));

        // Repeated for the same port: nothing at all.
        manager->KX1PermissionDenied(QStringLiteral("ttyACM0"), QStringLiteral("EACCES"));
        QCOMPARE(status.size(), 1);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(closer.seen.size(), 1);

        // No port name: the model stands for it; no details, no box.
        manager->setSuppressErrorDialog(true);
        // An empty name differs from ttyACM0, so this is not taken for a repeat and is reported
        // again.
        manager->KX1PermissionDenied(QString(), QString());
        QCOMPARE(status.last(), (QVariantList{"[KX1] Serial access denied for KX1.", 15000u}));
        QVERIFY(warnings.last().at(1).toString().startsWith(QStringLiteral("A compatible KX1 was detected")));
        QVERIFY(!warnings.last().at(1).toString().contains(QStringLiteral("System details")));
        QCOMPARE(closer.seen.size(), 1);
    }

    // A port whose open is refused: warned once, and skipped by the scanner.
    void refusedPortThroughSeam()
    {
        // Set before scanning starts so that the first open already gets the scripted port. The
        // explicit return type makes the lambda yield the base class pointer.
        KX1Ports::setPortFactory([] {
            auto port = std::make_unique<ScriptedDevicePort>();
            port->refuseOpen = true;
            return std::unique_ptr<DevicePort>(std::move(port));
        });
        // No ModalCloser exists in this test, so a box would stay open and block it.
        manager->setSuppressErrorDialog(true);
        QSignalSpy warnings(manager.get(), &KX1Manager::DevicePermissionWarning);
        // Only the simulator's port name is used; the port list plugIn() installs is replaced
        // below by one that counts.
        QVERIFY(plugIn());
        // Counts the scanner's passes over the port list: a pass has ended,
        // with whatever it found reported, once the next one starts.
        const auto passes = std::make_shared<std::atomic<int>>(0);
        const QString port = sim->portName();
        KX1Ports::setEnumerator([port, passes] {
            ++*passes;
            return QList<SerialPortEntry>{{port, true, 0xE4B2, true, 0x0045, QStringLiteral("SIM0001")}};
        });
        manager->startScanning(Vids, Pids);
        QTRY_COMPARE_WITH_TIMEOUT(warnings.size(), 1, Settle);
        QTRY_VERIFY_WITH_TIMEOUT(manager->portScanner()->isDenied(sim->portName()), Settle);
        // Two sightings make a find: three passes past the denial would have
        // opened the port again, and the refusal is reported before the
        // restarted scanner's next pass.
        const int denied = passes->load();
        // The count rises at the start of a pass, so the fourth start proves that three have
        // ended: with denied at 5, reaching 9 means passes 6, 7 and 8 are complete.
        QTRY_VERIFY_WITH_TIMEOUT(passes->load() >= denied + 4, Settle);
        // A second warning could still be queued, so posted events are delivered before the count
        // is compared.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(warnings.size(), 1);
        QVERIFY(sim->received().isEmpty());
    }

    // A setter creates a missing folder with its parents, accepts an existing one, and on failure
    // returns false and keeps the previous path.
    void folderSetters()
    {
        const QString existing = dir.filePath(QStringLiteral("cache"));
        QVERIFY(manager->setCachePath(QDir(existing)));
        QVERIFY(QDir(existing).exists());
        QVERIFY(manager->setCachePath(QDir(existing)));
        // No folder can be created beneath a plain file, which forces the failure without relying
        // on access rights.
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(!manager->setCachePath(QDir(dir.filePath(QStringLiteral("blocker/cache")))));
        QCOMPARE(manager->cachePath().absolutePath(), QDir(existing).absolutePath());
        QVERIFY(!manager->setLogPath(QDir(dir.filePath(QStringLiteral("blocker/logs")))));
        QVERIFY(manager->setConfigPath(QDir(dir.filePath(QStringLiteral("a/b/config")))));
        QVERIFY(QDir(dir.filePath(QStringLiteral("a/b/config"))).exists());
    }

    // Leading spaces and the case of the value do not matter, a commented line does not count, and
    // the first matching line decides even when a later one says True.
    void screenMirrorSetting_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("true in lower case") << QByteArray("x = 1\n  screen_mirror = true\n") << true;
        QTest::newRow("False") << QByteArray("screen_mirror = False\n") << false;
        QTest::newRow("comment before the key") << QByteArray("# screen_mirror = True\n") << false;
        QTest::newRow("only the first line counts") << QByteArray("screen_mirror = False\nscreen_mirror = True\n") << false;
        QTest::newRow("no such line") << QByteArray("sample_rate = 5\n") << false;
    }
    void screenMirrorSetting()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, enabled);
        const QString path = dir.filePath(QStringLiteral("settings.py"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closed first so that the content is on disk when the function opens the file by its
        // path.
        file.close();
        QCOMPARE(KX1Manager::isScreenMirrorEnabled(path), enabled);
        // A missing file counts as disabled.
        QVERIFY(!KX1Manager::isScreenMirrorEnabled(dir.filePath(QStringLiteral("none.py"))));
    }

    void menuForKX0WithoutSetting()
    {
        // Hidden entries stay in the list, so the count and the entry numbers are the same for
        // every model.
        QCOMPARE(menu->actions().size(), 10);
        manager->KX1TypeInfo(0xE4B2, 0x0044);
        manager->KX1Connected(QStringLiteral("ttyACM0"), 500, QString());
        QCOMPARE(entry(menu, 1)->text(), QStringLiteral("Auto Launch KX0 Sim"));
        // With nothing stored, auto-launch is on for a KX0; menuForKX1ByComms() shows it off for a
        // KX1.
        QVERIFY(entry(menu, 1)->isChecked());
        QCOMPARE(entry(menu, 2)->text(), QStringLiteral("Launch KX0 Sim"));
        QCOMPARE(entry(menu, 3)->text(), QStringLiteral("KX0 Settings"));
        QVERIFY(!entry(menu, 5)->isVisible());
        QVERIFY(!entry(menu, 6)->isVisible());
        QVERIFY(!entry(menu, 10)->isVisible());
        // Reading the default wrote nothing.
        QVERIFY(!QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"))
                     .contains(QStringLiteral("KX0LaunchDisplayOnUpdate")));

        // A KX0 report keeps the simulator entries and hides the colour ones.
        ModalCloser closer;
        // Comms 1.0.0 would hide entries 1 and 2 on a KX1; on a KX0 they do not depend on it.
        manager->KX1Response(versionReply(QStringLiteral("1.0.0"), 3));
        QVERIFY(entry(menu, 1)->isVisible());
        QVERIFY(entry(menu, 2)->isVisible());
        QVERIFY(!entry(menu, 5)->isVisible());
        QVERIFY(!entry(menu, 6)->isVisible());
    }

    // The rows sit on either side of the limit: 1.9.9 is still too old and 2.0.0 is the first to
    // pass. The four entries appear or disappear together.
    void menuForKX1ByComms_data()
    {
        QTest::addColumn<QString>("comms");
        QTest::addColumn<bool>("visible");
        QTest::newRow("Comms 1.x") << "1.9.9" << false;
        QTest::newRow("Comms 2.x") << "2.0.0" << true;
    }
    void menuForKX1ByComms()
    {
        QFETCH(QString, comms);
        QFETCH(bool, visible);
        ModalCloser closer;
        manager->KX1TypeInfo(0xE4B2, 0x0045);
        manager->KX1Connected(QStringLiteral("ttyACM0"), 500, QString());
        QVERIFY(!entry(menu, 1)->isChecked());
        QVERIFY(entry(menu, 10)->isVisible());
        manager->KX1Response(versionReply(comms));
        for (int number : {1, 2, 5, 6})
            QVERIFY2(entry(menu, number)->isVisible() == visible, qPrintable(entry(menu, number)->text()));
    }

    void autoLaunchSettingAndSimulator()
    {
        manager->KX1TypeInfo(0xE4B2, 0x0045);
        manager->KX1Connected(QStringLiteral("ttyACM0"), 500, QString());
        entry(menu, 1)->trigger();
        // QSettings objects for the same store share their data within a process, so the manager's
        // write is seen here without a sync.
        QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
        QCOMPARE(settings.value(QStringLiteral("KX1LaunchDisplayOnUpdate")).toBool(), true);

        // No simulator before a file arrived: launching does nothing.
        entry(menu, 2)->trigger();
        QVERIFY(manager->simulator() == nullptr);
        // Any received file creates the dialog, whatever its name; later files reuse it, and it
        // stays hidden until a mirror message or the menu shows it.
        manager->KX1FileReceived(dir.filePath(QStringLiteral("other.txt")));
        KX1SimulatorDialog *dialog = manager->simulator();
        QVERIFY(dialog);
        manager->KX1FileReceived(dir.filePath(QStringLiteral("other.txt")));
        QCOMPARE(manager->simulator(), dialog);
        QCOMPARE(dialog->parent(), window.get());
        QVERIFY(!dialog->isVisible());

        // A mirror message shows it (auto-launch on) and reaches the screen.
        manager->KX1Response({"display", "Ready", "10", "2"});
        QVERIFY(dialog->isVisible());
        // The last two fields, "10" and "2", address the cell. Drawing may come after the call, so
        // the cell is waited for.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->simulatorWidget()->cellAt(10, 2) != nullptr, Settle);
        QCOMPARE(dialog->simulatorWidget()->cellAt(10, 2)->text(), QStringLiteral("Ready"));
        dialog->hide();
        // The same entry toggles, so this turns auto-launch off: the next message must leave the
        // dialog hidden, while the launch entry still opens it.
        entry(menu, 1)->trigger();
        QCOMPARE(settings.value(QStringLiteral("KX1LaunchDisplayOnUpdate")).toBool(), false);
        manager->KX1Response({"display", "Busy", "10", "2"});
        QVERIFY(!dialog->isVisible());
        entry(menu, 2)->trigger();
        QVERIFY(dialog->isVisible());
    }

    // The setter must also tick menu entry 10, so the flag and the menu cannot disagree.
    void updateExistingEntry()
    {
        QVERIFY(!manager->updateExistingColor());
        manager->setUpdateExisting(true);
        QVERIFY(manager->updateExistingColor());
        QVERIFY(entry(menu, 10)->isChecked());
        QCOMPARE(entry(menu, 10)->text(), QStringLiteral("Update Color for\n Existing Filaments"));
    }

    // Destroying the manager while a fetch waits on a stalled device ends
    // the wait: the destruction returns before the session's wait could have
    // run out.
    void destroyMidTransferOnStalledDevice()
    {
        // Four times Settle, so the test's own waits end well before the session's could. A
        // destruction that merely sat out the session's wait would go past this limit.
        constexpr int WaitMs = 120000;
        manager->session()->setWaitTime(WaitMs);
        KX1DeviceSimulator::Switches switches;
        switches.cutFetchAfterBlocks = 1;
        QVERIFY(plugIn(0xE4B2, 0x0045, switches));
        sim->setFile(QStringLiteral("settings.py"), QByteArray(8000, 'x'));
        QVERIFY(manager->setCachePath(QDir(dir.filePath(QStringLiteral("cache")))));
        // Created in advance so that the final check cannot pass just because the folder for the
        // file was missing.
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("cache/KX1"))));
        QSignalSpy connected(manager.get(), &KX1Manager::DeviceConnected);
        manager->startScanning(Vids, Pids);
        // The version exchange must be over first, as the session holds only one pending command.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->deviceVersionTable(TD::KX1).isEmpty(), Settle);
        entry(menu, 3)->trigger();
        // Shows the transfer is under way; destroying the manager earlier would not interrupt a
        // fetch.
        QVERIFY(sim->waitForReceived("ready\n", Settle));
        QElapsedTimer timer;
        timer.start();
        // cleanup() resets the pointer again, which does nothing on an empty one.
        manager.reset();
        QVERIFY2(timer.elapsed() < WaitMs, qPrintable(QString::number(timer.elapsed())));
        // An interrupted fetch must not leave a partial settings file in the cache.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("cache/KX1/settings.py"))));
    }
};

// With the widgets module in use this creates a QApplication, which the window, menu and boxes
// need. The moc file is included below because the Q_OBJECT class is defined in this source file
// and not in a header.
QTEST_MAIN(TestKX1Manager)
#include "tst_kx1_manager.moc"
