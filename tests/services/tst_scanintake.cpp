// The device's unprompted lines turned into filaments: a real device manager
// on the simulated device sends scan results and glow readings, which reach
// the scan intake by a queued connection as in the main window.
#include "KX1DeviceSimulator.h"

#include "filaments/FilamentRow.h"
#include "filaments/FilamentUpdateDialog.h"
#include "services/ScanIntake.h"
#include "startup/AppResources.h"

#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>

#include <panelry/RelaxedDoubleSpinBox.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>

namespace {
constexpr int Settle = 15000;

QString versionReport(const QString &comms)
{
    return QStringLiteral("KX1 Version: V1.2.3,StatusScreen Version: V1.0.0,Comms Version: V") + comms
           + QStringLiteral(",startUp Version: V1.0.1");
}

bool correctionRowShown(FilamentUpdateDialog *dialog)
{
    QHBoxLayout *row = dialog->correctionRow();
    bool allShown = row->count() > 0;
    for (int i = 0; i < row->count(); ++i) {
        if (QWidget *widget = row->itemAt(i)->widget())
            allShown = allShown && !widget->isHidden();
    }
    return allShown;
}

// Runs an action on the first modal filament dialog that comes up while it
// lives; it stops polling when it goes out of scope.
class OnScanDialog : public QObject
{
public:
    explicit OnScanDialog(std::function<void(FilamentUpdateDialog *)> action)
        : m_action(std::move(action))
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            auto *dialog = qobject_cast<FilamentUpdateDialog *>(QApplication::activeModalWidget());
            if (!dialog || m_ran)
                return;
            m_ran = true;
            m_timer.stop();
            m_action(dialog);
        });
        m_timer.start(20);
    }
    bool ran() const { return m_ran; }

private:
    std::function<void(FilamentUpdateDialog *)> m_action;
    QTimer m_timer;
    bool m_ran = false;
};

QPushButton *buttonNamed(QWidget *parent, const char *name)
{
    return parent->findChild<QPushButton *>(QLatin1String(name));
}
} // namespace

class TestScanIntake : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    std::unique_ptr<QMainWindow> host;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<KX1DeviceSimulator> sim;
    ScanIntake *intake = nullptr;
    QList<FilamentDefPtr> added;
    QStringList handledLines; // each line once the intake has dealt with it

    // A device of that model and firmware, connected through the real port
    // scanner and session.
    bool connectDevice(quint16 pid, const QString &comms)
    {
        sim = std::make_unique<KX1DeviceSimulator>();
        sim->setVersionReport(versionReport(comms));
        if (!sim->start())
            return false;
        const QString port = sim->portName();
        KX1Ports::setEnumerator([port, pid] {
            return QList<SerialPortEntry>{{port, true, 0xE4B2, true, pid, QStringLiteral("SIM0001")}};
        });
        // The manager fetches the device's error log soon after connecting.
        // A line the device sent before that fetch is answered would be read
        // as its answer (a real device does not talk in the middle of one),
        // so the tests send theirs once the log is in.
        sim->setFile(QStringLiteral("errors.txt"), QByteArrayLiteral("E1 sensor check\n"));
        QSignalSpy errorLog(manager.get(), &KX1Manager::ErrorLogReceived);
        manager->startScanning({0xE4B2, 0xE4B2}, {0x0045, 0x0044});
        if (!QTest::qWaitFor([this] { return sim->waitForLine(QStringLiteral("version"), 1); }, Settle))
            return false;
        return QTest::qWaitFor([this, pid, &errorLog] {
            return !manager->firmwareUpdating() && manager->getType() == (pid == 0x0044 ? TD::KX0 : TD::KX1)
                   && !errorLog.isEmpty();
        }, Settle);
    }

    // How many times the device was asked for its error log.
    int errorLogFetches() const { return int(sim->linesRead().count(QStringLiteral("errors.txt"))); }

    // Sends lines from the device and waits until the intake has dealt with
    // each of them (a dialog one of them opened has closed again).
    bool send(const QStringList &lines)
    {
        const qsizetype from = handledLines.size();
        for (const QString &line : lines)
            sim->sendLine(line);
        return handled(lines, from);
    }

    // Whether these lines were dealt with, since the `from`th line handled.
    bool handled(const QStringList &lines, qsizetype from)
    {
        return QTest::qWaitFor([&] {
            const QStringList since = handledLines.mid(from);
            return std::all_of(lines.cbegin(), lines.cend(), [&](const QString &line) { return since.contains(line); });
        }, Settle);
    }

    int filamentDialogs() const { return int(host->findChildren<FilamentUpdateDialog *>().size()); }

    // A filament dialog opened elsewhere in the window (a library filament
    // being rescanned), not by the intake.
    FilamentUpdateDialog *openLibraryDialog()
    {
        auto filament = std::make_shared<FilamentDef>();
        filament->setColor(QColor(Qt::white));
        filament->name = QStringLiteral("Snow");
        filament->transmissivity = 5.0;
        auto *dialog = new FilamentUpdateDialog(filament, QStringLiteral("Rescan"), QColor(), host.get(), false);
        dialog->setModal(false);
        dialog->show();
        return dialog;
    }

private slots:
    void initTestCase()
    {
        // The device's version names come from the program's resources.
        tintaraInitResources();
    }
    void init()
    {
        QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch")).clear();
        host = std::make_unique<QMainWindow>();
        QMenu *menu = host->menuBar()->addMenu(QStringLiteral("Device"));
        manager = std::make_unique<KX1Manager>(menu, host.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        manager->setSuppressErrorDialog(true); // the device's error log is not what these tests read
        manager->setCachePath(QDir(dir.filePath(QStringLiteral("cache"))));
        manager->setConfigPath(QDir(dir.filePath(QStringLiteral("config"))));
        manager->setLogPath(QDir(dir.filePath(QStringLiteral("logs"))));
        added.clear();
        handledLines.clear();
        intake = new ScanIntake(host.get(), [this](FilamentDefPtr f) { added.append(f); }, host.get());
        intake->setDeviceManager(manager.get());
        connect(manager.get(), &KX1Manager::KX1RequestReceived, intake, [this](const QString &line) {
            intake->handleLine(line);
            handledLines.append(line.trimmed());
        }, Qt::QueuedConnection);
    }
    void cleanup()
    {
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        manager.reset();
        host.reset();
        sim.reset();
        KX1Ports::setEnumerator({});
    }

    // Only a glow value that reads as a number other than 0 reaches the
    // open filament dialog; the request for one goes to the device.
    void glowReading_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("taken");
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("no number") << "x" << false;
        QTest::newRow("missing") << "" << false;
        QTest::newRow("1.5") << "1.5" << true;
    }
    void glowReading()
    {
        QFETCH(QString, value);
        QFETCH(bool, taken);
        QVERIFY(connectDevice(0x0045, QStringLiteral("2.1.0")));
        // Without a filament dialog a reading goes nowhere.
        QVERIFY(send({QStringLiteral("glow value,1.5")}));
        QCOMPARE(filamentDialogs(), 0);

        FilamentUpdateDialog *dialog = openLibraryDialog();
        QVERIFY(send({QStringLiteral("glow value,") + value}));
        QCOMPARE(dialog->filament()->secondaryType, taken ? 2 : 0);
        QCOMPARE(dialog->filament()->secondaryStrength, taken ? 1.5f : 0.0f);
        QCOMPARE(dialog->filament()->name, QStringLiteral("Snow"));
        QVERIFY(intake->scanDialog() == nullptr);
    }

    // An empty colour field is a failed reading on a KX1 and black on a KX0.
    void emptyColour_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<bool>("opens");
        QTest::newRow("KX1") << 0x0045 << false;
        QTest::newRow("KX0") << 0x0044 << true;
    }
    void emptyColour()
    {
        QFETCH(int, pid);
        QFETCH(bool, opens);
        QVERIFY(connectDevice(quint16(pid), QStringLiteral("2.1.0")));
        bool opened = false;
        QColor shownColour;
        double shownTd = -1;
        QString label;
        OnScanDialog onDialog([&](FilamentUpdateDialog *d) {
            opened = true;
            shownColour = d->filament()->color;
            shownTd = d->row()->tdEditor()->value();
            label = d->messageLabel()->text();
            d->reject();
        });
        QVERIFY(send({QStringLiteral("scan,a,b,c,1.8,")}));
        QCOMPARE(opened, opens);
        if (opens) {
            QCOMPARE(shownColour, QColor(Qt::black));
            QCOMPARE(shownTd, 1.8);
            QCOMPARE(label, QStringLiteral("KX0 Scan Complete.  Set Brand/Name/Type"));
        }
        QVERIFY(added.isEmpty()); // cancelled
        QCOMPARE(filamentDialogs(), 0);
        QVERIFY(intake->scanDialog() == nullptr);
    }

    // Fewer than six fields: warned and dropped; more: fields 4 and 5 used.
    void fieldCounts()
    {
        QVERIFY(connectDevice(0x0045, QStringLiteral("2.1.0")));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral(
                                 R"(^Received a message with a bad number of commas, aborting \[a,b,c,2\.5,ff0000\] <.*>$)")));
        QVERIFY(send({QStringLiteral("a,b,c,2.5,ff0000")}));
        QCOMPARE(filamentDialogs(), 0);

        QColor shownColour;
        double shownTd = -1;
        OnScanDialog onDialog([&](FilamentUpdateDialog *d) {
            shownColour = d->filament()->color;
            shownTd = d->row()->tdEditor()->value();
            d->secondButton()->click(); // "Save and Close"
        });
        QVERIFY(send({QStringLiteral("a,b,c,d,2.5,00ff00,9.75")}));
        QTRY_COMPARE_WITH_TIMEOUT(added.size(), 1, Settle);
        QCOMPARE(shownColour, QColor(0, 255, 0));
        QCOMPARE(shownTd, 2.5);
        QCOMPARE(added.first()->color, QColor(0, 255, 0));
        QVERIFY(added.first()->owned);
        QCOMPARE(added.first()->transmissivity, 2.5);
        QCOMPARE(filamentDialogs(), 0); // the scan dialog is deleted once closed
    }

    // Further scans while the scan dialog runs go to that dialog; after a
    // save the next scan starts a fresh filament of the same brand and type.
    void scansWhileOpen()
    {
        QVERIFY(connectDevice(0x0045, QStringLiteral("2.1.0")));
        FilamentUpdateDialog *seen = nullptr;
        OnScanDialog onDialog([&](FilamentUpdateDialog *d) {
            seen = d;
            auto closeAtEnd = qScopeGuard([d] {
                if (d->isVisible())
                    d->reject();
            });
            QVERIFY(intake->isScanDialogRunning());
            QCOMPARE(d->filament()->brand, QString());
            QCOMPARE(d->filament()->name, QString());

            // Unsaved: colour and TD follow the scan, no second dialog.
            QVERIFY(send({QStringLiteral("s,1,2,3,3.2,0000ff")}));
            QCOMPARE(filamentDialogs(), 1);
            QVERIFY(intake->scanDialog() == d);
            QCOMPARE(d->filament()->color, QColor(Qt::blue));
            QCOMPARE(d->row()->tdEditor()->value(), 3.2);

            // Mirror lines never reach the dialog, not even with six fields;
            // a colour that does not parse is not taken over, the TD is.
            // (The device manager keeps them to itself; given here directly.)
            intake->handleLine(QStringLiteral("display,1,2,3,9.5,ff0000\n"));
            intake->handleLine(QStringLiteral(" clearScreen now,1,2,3,9.5,ff0000"));
            QCOMPARE(d->filament()->color, QColor(Qt::blue));
            QCOMPARE(d->row()->tdEditor()->value(), 3.2);
            QVERIFY(send({QStringLiteral("s,1,2,3,nonsense,zzzzzz")}));
            QCOMPARE(d->filament()->color, QColor(Qt::blue));
            QCOMPARE(d->row()->tdEditor()->value(), 0.0);

            // The user names the filament and adds it.
            auto *brand = qobject_cast<QLineEdit *>(d->row()->brandWidget());
            auto *name = qobject_cast<QLineEdit *>(d->row()->nameWidget());
            QVERIFY(brand && name);
            brand->setText(QStringLiteral("Acme"));
            emit brand->editingFinished();
            name->setText(QStringLiteral("Ocean"));
            emit name->editingFinished();
            d->row()->typeEdit()->setText(QStringLiteral("PETG"));
            emit d->row()->typeEdit()->editingFinished();
            d->firstButton()->click(); // "Add"
            QCOMPARE(added.size(), 1);
            QCOMPARE(added.first()->name, QStringLiteral("Ocean"));
            QVERIFY(d->isSaved());

            QVERIFY(send({QStringLiteral("s,1,2,3,4.5,ffff00")}));
            QCOMPARE(filamentDialogs(), 1);
            const FilamentDefPtr next = d->filament();
            QCOMPARE(next->brand, QStringLiteral("Acme"));
            QCOMPARE(next->type, QStringLiteral("PETG"));
            QCOMPARE(next->name, QString());
            QCOMPARE(next->color, QColor(Qt::yellow));
            QCOMPARE(next->transmissivity, 4.5);
            QVERIFY(next->owned);
            QVERIFY(next->uuid != added.first()->uuid);
            QCOMPARE(d->messageLabel()->text(), QStringLiteral("KX-1 Scan Complete.  Set Brand/Name/Type"));
            QVERIFY(!d->isSaved());
        });
        QVERIFY(send({QStringLiteral("s,1,2,3,1.25,ff8800")}));
        QVERIFY(seen);
        QCOMPARE(added.size(), 1); // cancelled at the end: only the saved one
        QCOMPARE(filamentDialogs(), 0);
        QVERIFY(!intake->isScanDialogRunning());
        QVERIFY(intake->scanDialog() == nullptr);
    }

    // A filament dialog opened elsewhere is borrowed for one line: it takes
    // the TD, and the colour only with "Update Color for Existing Filaments".
    void adoptedDialog_data()
    {
        QTest::addColumn<bool>("updateExisting");
        QTest::newRow("update existing off") << false;
        QTest::newRow("update existing on") << true;
    }
    void adoptedDialog()
    {
        QFETCH(bool, updateExisting);
        QVERIFY(connectDevice(0x0045, QStringLiteral("2.1.0")));
        manager->setUpdateExisting(updateExisting);
        QCOMPARE(manager->updateExistingColor(), updateExisting);
        FilamentUpdateDialog *dialog = openLibraryDialog();
        QVERIFY(send({QStringLiteral("s,1,2,3,2.2,ff0000")}));
        QCOMPARE(dialog->row()->tdEditor()->value(), 2.2);
        QCOMPARE(dialog->filament()->color, updateExisting ? QColor(Qt::red) : QColor(Qt::white));
        QCOMPARE(dialog->filament()->name, QStringLiteral("Snow"));
        QCOMPARE(filamentDialogs(), 1);
        QVERIFY(intake->scanDialog() == nullptr);
        QVERIFY(added.isEmpty());
        delete dialog;
        // With the borrowed dialog gone the next scan opens the intake's own.
        bool opened = false;
        OnScanDialog onDialog([&](FilamentUpdateDialog *d) {
            opened = true;
            d->reject();
        });
        QVERIFY(send({QStringLiteral("s,1,2,3,2.2,ff0000")}));
        QVERIFY(opened);
    }

    // The colour-correction row belongs to a KX1 with device software 2.0.0
    // or later; its buttons then reach the device.
    void correctionRow_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("comms");
        QTest::addColumn<bool>("shown");
        QTest::newRow("KX1 2.0.0") << 0x0045 << "2.0.0" << true;
        QTest::newRow("KX1 2.1.0") << 0x0045 << "2.1.0" << true;
        QTest::newRow("KX1 1.9.9") << 0x0045 << "1.9.9" << false;
        QTest::newRow("KX0 2.1.0") << 0x0044 << "2.1.0" << false;
    }
    void correctionRow()
    {
        QFETCH(int, pid);
        QFETCH(QString, comms);
        QFETCH(bool, shown);
        QVERIFY(connectDevice(quint16(pid), comms));
        bool checked = false;
        OnScanDialog onDialog([&](FilamentUpdateDialog *d) {
            auto closeAtEnd = qScopeGuard([d] {
                if (d->isVisible())
                    d->reject();
            });
            QCOMPARE(d->correctionEnabled, shown);
            QCOMPARE(correctionRowShown(d), shown);
            const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
            if (!shots.isEmpty() && shown)
                d->grab().save(QDir(shots).filePath(QStringLiteral("scan_dialog_correction.png")));
            QPushButton *glow = buttonNamed(d, "GlowButton");
            QVERIFY(glow);
            // The glow test asks the device, whose answer comes back as a
            // glow reading for this dialog.
            const qsizetype from = handledLines.size();
            glow->click();
            if (shown) {
                QVERIFY(QTest::qWaitFor([this] { return sim->waitForLine(QStringLiteral("glow"), 1); }, Settle));
                QVERIFY(handled({QStringLiteral("glow value,1.5")}, from));
                QCOMPARE(d->filament()->secondaryType, 2);
                QCOMPARE(d->filament()->secondaryStrength, 1.5f);
            }
            emit d->UpdateRgbFactors({{"red_factor", 101}, {"green_factor", 99}, {"blue_factor", 100}});
            if (shown) {
                QVERIFY(QTest::qWaitFor([this] { return sim->waitForReceived("rgb adj\n101\n99\n100\n", 1); },
                                        Settle));
            } else {
                // The device serves requests before file fetches: once a
                // fetch asked for now has reached it, a glow or colour
                // request made before would have too.
                const int fetches = errorLogFetches();
                manager->KX1GetErrorLog();
                QVERIFY(QTest::qWaitFor([&] { return errorLogFetches() > fetches; }, Settle));
                QVERIFY(!sim->linesRead().contains(QStringLiteral("glow")));
                QVERIFY(!sim->received().contains("rgb adj"));
            }
            checked = true;
        });
        QVERIFY(send({QStringLiteral("s,1,2,3,1.5,336699")}));
        QVERIFY(checked);
    }

    // The window (and the intake with it) closing while the scan dialog runs.
    void hostGoneWhileOpen()
    {
        QVERIFY(connectDevice(0x0045, QStringLiteral("2.1.0")));
        bool closed = false;
        OnScanDialog onDialog([&](FilamentUpdateDialog *) {
            QTimer::singleShot(0, [&] {
                manager.reset();
                host.reset();
                closed = true;
            });
        });
        sim->sendLine(QStringLiteral("s,1,2,3,1.5,336699"));
        QTRY_VERIFY_WITH_TIMEOUT(closed, Settle);
        QVERIFY(added.isEmpty());
    }
};

QTEST_MAIN(TestScanIntake)
#include "tst_scanintake.moc"
