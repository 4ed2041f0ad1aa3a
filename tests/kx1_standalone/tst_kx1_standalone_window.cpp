// The standalone device window: its widgets, the device page built from the
// device menu, and a real device manager talking to the device simulator on a
// pseudo-terminal (connection, error log, settings, glow, scans, colour
// correction, access refused, unplugging).
#include "KX1DeviceSimulator.h"
#include "KX1StandaloneWindow.h"
#include "ModalCloser.h"
#include "../support/PostedEvents.h"
#include "ScriptedDevicePort.h"

#include <kx1/DevicePort.h>
#include <kx1/KX1Manager.h>
#include <kx1/KX1SimulatorWidget.h>
#include <kx1/ReceiverThread.h>

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <memory>

namespace {
constexpr int Settle = 30000;
const QString SerialNumber = QStringLiteral("SIM0001");

void noPorts()
{
    KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
}

// The colour in the middle of a widget as drawn on screen.
QColor drawnColor(QWidget *widget)
{
    const QImage image = widget->grab().toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

int occurrences(const QByteArray &haystack, const QByteArray &needle)
{
    int count = 0;
    for (qsizetype at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + 1))
        ++count;
    return count;
}
} // namespace

class TestKX1StandaloneWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<KX1DeviceSimulator> sim;
    std::unique_ptr<KX1StandaloneWindow> window;
    std::unique_ptr<QSignalSpy> statusTexts;
    // Every error log the manager has read and handed to the window.
    std::unique_ptr<QSignalSpy> errorPolls;
    // Every modal dialog of a test is closed and recorded, so that a box
    // nobody expected fails the test instead of blocking it.
    std::unique_ptr<ModalCloser> modals;

    KX1Manager *manager() const { return window->manager; }

    // A simulated KX1 on the port list, with the files it holds.
    bool plugIn(const QMap<QString, QByteArray> &files, quint16 vid = 0xE4B2, quint16 pid = 0x0045)
    {
        sim = std::make_unique<KX1DeviceSimulator>();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            sim->setFile(it.key(), it.value());
        if (!sim->start())
            return false;
        const QString port = sim->portName();
        KX1Ports::setEnumerator([port, vid, pid] {
            return QList<SerialPortEntry>{{port, true, vid, true, pid, SerialNumber}};
        });
        return true;
    }

    void unplug()
    {
        noPorts();
        sim->stop();
    }

    void makeWindow()
    {
        window = std::make_unique<KX1StandaloneWindow>();
        statusTexts = std::make_unique<QSignalSpy>(window->statusBar(), &QStatusBar::messageChanged);
        errorPolls = std::make_unique<QSignalSpy>(window->manager, &KX1Manager::ErrorLogReceived);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    bool statusShown(const QString &text) const { return statusCount(text) > 0; }
    int statusCount(const QString &text, bool part = false) const
    {
        int count = 0;
        for (const QVariantList &args : std::as_const(*statusTexts))
            if (part ? args.at(0).toString().contains(text) : args.at(0).toString() == text)
                ++count;
        return count;
    }

    void saveScreenshot(const QString &name)
    {
        // Set KX1_STANDALONE_SCREENSHOTS to a folder to look at the window.
        const QString folder = qEnvironmentVariable("KX1_STANDALONE_SCREENSHOTS");
        if (!folder.isEmpty())
            window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

    // Connected and past the start-up traffic (version, backups, first
    // settings file, empty-lux value, first error poll).
    void connectAndSettle(const QMap<QString, QByteArray> &files)
    {
        QVERIFY(plugIn(files));
        makeWindow();
        waitForDevicePage();
    }

    // Waits for the device page. A box shown meanwhile (a port the system
    // refused) ends the wait at once and is named in the failure.
    void waitForDevicePage()
    {
        const qsizetype before = modals->seen.size();
        const bool ended = QTest::qWaitFor(
            [&] { return window->pages->currentIndex() == 1 || modals->seen.size() > before; }, Settle);
        QStringList boxes;
        for (qsizetype i = before; i < modals->seen.size(); ++i)
            boxes.append(modals->seen.at(i).title + QStringLiteral(": ") + modals->seen.at(i).text);
        QVERIFY2(ended && window->pages->currentIndex() == 1,
                 qPrintable(QStringLiteral("No device page. ") + boxes.join(QLatin1Char('\n'))));
    }

    void scanLine(const QString &line) { emit manager()->KX1RequestReceived(line); }

    QMap<QString, QByteArray> deviceFiles(const QByteArray &settings = "sample_rate = 5\n") const
    {
        return {{QStringLiteral("settings.py"), settings},
                {QStringLiteral("emptyLux.txt"), "1234\n"},
                {QStringLiteral("errors.txt"), "E1 <b>bold</b>\n\nE2\n"}};
    }

private slots:
    void init()
    {
        noPorts();
        modals = std::make_unique<ModalCloser>();
    }
    void cleanup()
    {
        noPorts();
        modals.reset();
        statusTexts.reset();
        errorPolls.reset();
        window.reset();
        sim.reset();
        KX1Ports::setEnumerator({});
        KX1Ports::setPortFactory({});
    }

    // What a person sees before any device: texts, sizes, the disabled
    // controls, the menu handed to the manager and the manager's folders.
    void noDevice()
    {
        makeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("KX1 Standalone"));
        QCOMPARE(window->size(), QSize(800, 500));
        QVERIFY(!window->windowIcon().isNull());
        QCOMPARE(window->menuBar()->actions().size(), 1);
        QCOMPARE(window->menuBar()->actions().first()->text(), QStringLiteral("Scanning..."));

        QCOMPARE(window->pages->count(), 2);
        QCOMPARE(window->pages->currentIndex(), 0);
        QCOMPARE(window->placeholderLabel->text(), QStringLiteral("Connect a KX1 or KX0 to get started."));
        QCOMPARE(window->placeholderLabel->alignment(), Qt::AlignCenter);
        QCOMPARE(window->scanLabel->text(), QStringLiteral("No scan yet"));
        QCOMPARE(window->glowButton->text(), QStringLiteral("Glow Test"));
        QVERIFY(!window->glowButton->isEnabled());
        QVERIFY(window->glowLabel->text().isEmpty());
        QVERIFY(window->errorLog->isReadOnly());
        QCOMPARE(window->errorLog->placeholderText(), QStringLiteral("No errors reported."));
        QCOMPARE(window->errorLog->maximumHeight(), 120);
        QVERIFY(window->deviceLabel->text().isEmpty());
        QCOMPARE(window->deviceLabel->parentWidget(), window->statusBar());
        QCOMPARE(window->errorLogTimer->interval(), 60000);
        QVERIFY(!window->errorLogTimer->isActive());

        // The adjust button sits after the two swatches, before the stretch.
        QHBoxLayout *row = window->simulator->swatchRow();
        QCOMPARE(row->itemAt(0)->widget(), window->simulator->colorSwatch());
        QCOMPARE(row->itemAt(1)->widget(), window->simulator->adjustedSwatch());
        QCOMPARE(row->itemAt(2)->widget(), window->adjustButton);
        QVERIFY(row->itemAt(3)->spacerItem());
        QCOMPARE(window->adjustButton->text(), QStringLiteral("Adjust KX1"));
        QCOMPARE(window->adjustButton->toolTip(), QStringLiteral("Send the adjusted color correction to the KX1"));
        QVERIFY(!window->adjustButton->isEnabled());
        QCOMPARE(window->simulator->colorSwatch()->cursor().shape(), Qt::PointingHandCursor);

        QCOMPARE(manager()->cachePath().absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
        QCOMPARE(manager()->configPath().absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
        QCOMPARE(manager()->logPath().absolutePath(),
                 QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/logs"));
        QVERIFY(manager()->logPath().exists());

        // A press on the swatch before any scan opens nothing.
        ModalCloser &closer = *modals;
        QTest::mouseClick(window->simulator->colorSwatch(), Qt::LeftButton);
        QVERIFY(postedEventsDelivered());
        QVERIFY(closer.seen.isEmpty());
        saveScreenshot(QStringLiteral("no-device"));
    }

    // One widget per menu entry, none for the two simulator-launch entries;
    // buttons follow their actions, boxes follow both ways.
    void devicePageMirrorsMenu()
    {
        makeWindow();
        QMenu *menu = qobject_cast<QMenu *>(window->menuBar()->actions().first()->menu());
        QVERIFY(menu);
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 10);
        QVERIFY(!actions.at(0)->isChecked());

        // Laid out on the device page, top to bottom: seven buttons, one
        // box, the closing stretch.
        QList<QAction *> shown;
        QList<QCheckBox *> boxes;
        for (int i = 0; i < window->devicePanelLayout->count(); ++i) {
            QWidget *widget = window->devicePanelLayout->itemAt(i)->widget();
            QVERIFY(!widget || window->devicePage->isAncestorOf(widget));
            if (auto *button = qobject_cast<QToolButton *>(widget))
                shown.append(button->defaultAction());
            if (auto *box = qobject_cast<QCheckBox *>(widget))
                boxes.append(box);
        }
        QCOMPARE(shown, actions.mid(2, 7));
        QCOMPARE(boxes.size(), 1);
        QCheckBox *box = boxes.first();
        QCOMPARE(box->text(), actions.at(9)->text());
        QCOMPARE(box->toolTip(), actions.at(9)->toolTip());

        // Nothing else on the page.
        QCOMPARE(window->devicePanelLayout->count(), 9);
        QVERIFY(window->devicePanelLayout->itemAt(8)->spacerItem());

        box->setChecked(true);
        QVERIFY(actions.at(9)->isChecked());
        actions.at(9)->setChecked(false);
        QVERIFY(!box->isChecked());

        QToolButton *settings = qobject_cast<QToolButton *>(window->devicePanelLayout->itemAt(0)->widget());
        QVERIFY(settings);
        QCOMPARE(settings->defaultAction(), actions.at(2));
        QCOMPARE(settings->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        actions.at(2)->setText(QStringLiteral("KX0 Settings"));
        QCOMPARE(settings->text(), QStringLiteral("KX0 Settings"));
        actions.at(2)->setEnabled(false);
        QVERIFY(!settings->isEnabled());
        window->pages->setCurrentIndex(1);
        saveScreenshot(QStringLiteral("device-page"));
    }

    // Separators start columns in a horizontal layout and add space in a
    // vertical one; submenus get a title and a nested column.
    void panelBuilderShapes()
    {
        makeWindow();
        QMenu menu;
        menu.addAction(QStringLiteral("One"));
        menu.addSeparator();
        QAction *check = menu.addAction(QStringLiteral("Two"));
        check->setCheckable(true);
        check->setChecked(true);
        QMenu *sub = menu.addMenu(QStringLiteral("More"));
        sub->addAction(QStringLiteral("Three"));
        QAction *autoLaunch = menu.addAction(QStringLiteral("Auto Launch KX1 Sim"));
        autoLaunch->setCheckable(true);
        autoLaunch->setChecked(true);

        QWidget owner;
        auto *across = new QHBoxLayout(&owner);
        window->buildDevicePanel(&owner, &menu, across);
        QVERIFY(!autoLaunch->isChecked());
        QCOMPARE(across->count(), 2); // two columns
        auto *first = qobject_cast<QVBoxLayout *>(across->itemAt(0)->layout());
        auto *second = qobject_cast<QVBoxLayout *>(across->itemAt(1)->layout());
        QVERIFY(first && second);
        QCOMPARE(first->count(), 1); // "One"; only the last column gets the stretch
        QCOMPARE(qobject_cast<QToolButton *>(first->itemAt(0)->widget())->text(), QStringLiteral("One"));
        QCOMPARE(second->count(), 4); // "Two", "More", nested column, stretch
        auto *box = qobject_cast<QCheckBox *>(second->itemAt(0)->widget());
        QVERIFY(box && box->isChecked());
        QCOMPARE(qobject_cast<QLabel *>(second->itemAt(1)->widget())->text(), QStringLiteral("More"));
        QLayout *nested = second->itemAt(2)->layout();
        QVERIFY(nested);
        QCOMPARE(nested->count(), 2);
        QCOMPARE(qobject_cast<QToolButton *>(nested->itemAt(0)->widget())->text(), QStringLiteral("Three"));
        QVERIFY(second->itemAt(3)->spacerItem());

        QWidget down;
        auto *column = new QVBoxLayout(&down);
        window->buildDevicePanel(&down, &menu, column);
        // "One", 8 pixels, "Two", "More", nested column, stretch.
        QCOMPARE(column->count(), 6);
        QVERIFY(column->itemAt(1)->spacerItem());
        QCOMPARE(column->itemAt(1)->spacerItem()->sizeHint().height(), 8);
    }

    void deviceLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("scan");
        QTest::addColumn<QString>("glow");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QColor>("swatch");
        const QString none = QStringLiteral("No scan yet");
        const QColor idle(Qt::black);
        QTest::newRow("display") << "display,ff8800,1,2,3,ff8800" << none << "" << "" << idle;
        QTest::newRow("clearScreen") << "  clearScreen x,1,2,3,4,ff8800" << none << "" << "" << idle;
        QTest::newRow("glow 12.345") << "glow value,12.345\n" << none << "Glow: 12.35" << "" << idle;
        QTest::newRow("glow 0") << "glow value,0" << none << "No glow detected" << "" << idle;
        QTest::newRow("glow missing") << "glow value" << none << "No glow detected" << "" << idle;
        QTest::newRow("glow text") << "glow value,bright" << none << "No glow detected" << "" << idle;
        QTest::newRow("scan") << "scan,PLA,Red,1.5,x, ff8800 \n" << "#FF8800  (R:255 G:136 B:0)" << ""
                              << "Filament scanned: #ff8800" << QColor(255, 136, 0);
        QTest::newRow("scan, seven fields") << "a,b,c,d,e,00Ff00,z" << "#00FF00  (R:0 G:255 B:0)" << ""
                                            << "Filament scanned: #00ff00" << QColor(0, 255, 0);
        QTest::newRow("five fields") << "scan,PLA,Red,1.5,ff8800" << none << "" << "" << idle;
        QTest::newRow("empty colour") << "scan,PLA,Red,1.5,x,   " << none << "" << "" << idle;
        QTest::newRow("not a colour") << "scan,PLA,Red,1.5,x,orange" << none << "" << "" << idle;
        QTest::newRow("three digits") << "scan,PLA,Red,1.5,x,f80" << none << "" << "" << idle;
        QTest::newRow("eight digits") << "scan,PLA,Red,1.5,x,80ff8800" << none << "" << "" << idle;
        QTest::newRow("twelve digits") << "scan,PLA,Red,1.5,x,ffff88880000" << none << "" << "" << idle;
    }
    // Lines the device sends on its own, as the manager passes them on.
    void deviceLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, scan);
        QFETCH(QString, glow);
        QFETCH(QString, status);
        QFETCH(QColor, swatch);
        makeWindow();
        scanLine(line);
        QCOMPARE(window->scanLabel->text(), scan);
        QCOMPARE(window->glowLabel->text(), glow);
        QCOMPARE(window->statusBar()->currentMessage(), status);
        QCOMPARE(window->scannedColor.isValid(), swatch != QColor(Qt::black));
        QCOMPARE(drawnColor(window->simulator->colorSwatch()), swatch);
        QCOMPARE(drawnColor(window->simulator->adjustedSwatch()), QColor(Qt::black));
        QVERIFY(!window->adjustButton->isEnabled());
    }

    void colourAdjustment_data()
    {
        QTest::addColumn<QColor>("pick");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("adjusted");
        QTest::newRow("another colour") << QColor(10, 20, 30) << true << true;
        QTest::newRow("the same colour") << QColor(255, 136, 0) << true << false;
        QTest::newRow("cancelled") << QColor(10, 20, 30) << false << false;
    }
    // The standard colour dialog, answered as a person would.
    void colourAdjustment()
    {
        QFETCH(QColor, pick);
        QFETCH(bool, accept);
        QFETCH(bool, adjusted);
        makeWindow();
        scanLine(QStringLiteral("scan,PLA,Red,1.5,x,ff8800"));
        const QString scanned = window->scanLabel->text();

        ModalCloser &closer = *modals;
        QColor offered;
        bool standardDialog = false;
        closer.beforeClose = [&](QDialog *dialog) {
            auto *colours = qobject_cast<QColorDialog *>(dialog);
            standardDialog = colours != nullptr;
            if (!colours)
                return;
            offered = colours->currentColor();
            colours->setCurrentColor(pick);
        };
        closer.resultFor = [accept](QDialog *) { return accept ? int(QDialog::Accepted) : int(QDialog::Rejected); };
        QTest::mouseClick(window->simulator->colorSwatch(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QVERIFY(standardDialog);
        QCOMPARE(closer.seen.first().title, QStringLiteral("Adjust Scanned Color"));
        QCOMPARE(offered, QColor(255, 136, 0));

        QCOMPARE(window->adjustButton->isEnabled(), adjusted);
        QCOMPARE(window->adjustedColor.isValid(), adjusted);
        if (adjusted) {
            QCOMPARE(window->adjustedColor, pick);
            QCOMPARE(window->scanLabel->text(), QStringLiteral("Original: #FF8800 / Adjusted: #0A141E"));
            QCOMPARE(drawnColor(window->simulator->adjustedSwatch()), pick);
            // The next scan drops the adjustment.
            scanLine(QStringLiteral("scan,PLA,Red,1.5,x,112233"));
            QVERIFY(!window->adjustButton->isEnabled());
            QVERIFY(!window->adjustedColor.isValid());
            QCOMPARE(drawnColor(window->simulator->adjustedSwatch()), QColor(Qt::black));
        } else {
            QCOMPARE(window->scanLabel->text(), scanned);
            QCOMPARE(drawnColor(window->simulator->adjustedSwatch()), QColor(Qt::black));
        }
    }

    void emptyLuxSegments()
    {
        makeWindow();
        emit manager()->DeviceConnected(QStringLiteral("ttyACM3"), QStringLiteral("KX1"), QString());
        QCOMPARE(window->deviceLabel->text(), QStringLiteral("ttyACM3 | KX1"));
        emit manager()->EmptyLuxReceived(812);
        emit manager()->EmptyLuxReceived(0);
        QCOMPARE(window->deviceLabel->text(), QStringLiteral("ttyACM3 | KX1 | EmptyLux: 812 | EmptyLux: 0"));
        emit manager()->DeviceConnected(QStringLiteral("ttyACM4"), QString(), QString());
        QCOMPARE(window->deviceLabel->text(), QStringLiteral("ttyACM4"));
    }

    // Device texts are shown with their characters, never read as markup;
    // an empty poll says so below what was there.
    void errorLogTextsArePlain()
    {
        makeWindow();
        ModalCloser &closer = *modals;
        emit manager()->DevicePermissionWarning(QStringLiteral("<i>KX1</i> Access Required"),
                                                QStringLiteral("Denied: <b>ttyACM0</b> & <img src=x>"));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.first().format, Qt::PlainText);
        emit manager()->ErrorLogReceived({QStringLiteral("<span style='color:red'>E1</span>"), QString(),
                                          QStringLiteral("E2 &amp; more")});
        const QStringList paragraphs = window->errorLog->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(paragraphs.size(), 5);
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] <i>KX1</i> Access Required$"))
                    .match(paragraphs.at(0))
                    .hasMatch());
        QCOMPARE(paragraphs.at(1), QStringLiteral("Denied: <b>ttyACM0</b> & <img src=x>"));
        QVERIFY(QRegularExpression(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] --- Error poll ---$"))
                    .match(paragraphs.at(2))
                    .hasMatch());
        QCOMPARE(paragraphs.at(3), QStringLiteral("<span style='color:red'>E1</span>"));
        QCOMPARE(paragraphs.at(4), QStringLiteral("E2 &amp; more"));
    }

    void emptyPollKeepsEarlierEntries()
    {
        makeWindow();
        emit manager()->DevicePermissionWarning(QStringLiteral("KX1 Access Required"), QStringLiteral("Denied."));
        emit manager()->ErrorLogReceived({});
        const QStringList paragraphs = window->errorLog->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(paragraphs.size(), 3);
        QVERIFY(paragraphs.at(0).endsWith(QStringLiteral("] KX1 Access Required")));
        QCOMPARE(paragraphs.at(1), QStringLiteral("Denied."));
        QCOMPARE(paragraphs.at(2), QStringLiteral("No errors reported."));
    }

    void connectThroughSimulator_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<bool>("mirrorSent");
        QTest::newRow("mirror off") << QByteArray("sample_rate = 5\nscreen_mirror = False\n") << true;
        QTest::newRow("no mirror line") << QByteArray("sample_rate = 5\n") << true;
        QTest::newRow("mirror on") << QByteArray("screen_mirror = True\n") << false;
    }
    // A real manager finds the simulated device: the page, the device line,
    // the glow test, the error log two seconds later, the first settings file
    // (screen mirror and empty-lux value).
    void connectThroughSimulator()
    {
        QFETCH(QByteArray, settings);
        QFETCH(bool, mirrorSent);
        QVERIFY(plugIn(deviceFiles(settings)));
        makeWindow();
        QElapsedTimer sinceConnect;
        connect(manager(), &KX1Manager::DeviceConnected, this, [&sinceConnect] { sinceConnect.start(); });
        waitForDevicePage();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window->deviceLabel->text().startsWith(sim->portName() + QStringLiteral(" | KX1 (SN: SIM0001)")));
        QVERIFY(window->glowButton->isEnabled());
        QVERIFY(window->errorLogTimer->isActive());
        QCOMPARE(window->errorLogTimer->interval(), 60000);
        // The tool's identifier in the handshake.
        QTRY_VERIFY_WITH_TIMEOUT(sim->handshakes() == 1, Settle);
        const QStringList first = sim->linesRead();
        QVERIFY(first.indexOf(QStringLiteral("connect")) >= 0);
        QCOMPARE(first.value(first.indexOf(QStringLiteral("connect")) + 1), QStringLiteral("P"));

        // The error log, fetched once about two seconds after the connection.
        QTRY_VERIFY_WITH_TIMEOUT(sim->linesRead().contains(QStringLiteral("errors.txt")), Settle);
        QVERIFY2(sinceConnect.elapsed() >= 1900, qPrintable(QString::number(sinceConnect.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(window->errorLog->toPlainText().contains(QStringLiteral("--- Error poll ---")), Settle);
        QVERIFY(window->errorLog->toPlainText().endsWith(QStringLiteral("--- Error poll ---\nE1 <b>bold</b>\nE2")));

        // The first settings file: the mirror turned on when it was off, then
        // the empty-lux value in the device line.
        QTRY_VERIFY_WITH_TIMEOUT(window->deviceLabel->text().endsWith(QStringLiteral(" | EmptyLux: 1234")), Settle);
        QCOMPARE(window->deviceLabel->text(),
                 sim->portName() + QStringLiteral(" | KX1 (SN: SIM0001) | EmptyLux: 1234"));
        QCOMPARE(sim->received().contains("change settings\nscreen_mirror = True\ndone\n"), mirrorSent);
        QCOMPARE(statusShown(QStringLiteral("Screen mirroring enabled automatically")), mirrorSent);

        // The glow test, once the manager's own error poll is in too (a
        // request's reply line is read by the session, not the window):
        // asked, then answered by the device's own line.
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() >= 2, Settle);
        QTest::mouseClick(window->glowButton, Qt::LeftButton);
        QCOMPARE(window->glowLabel->text(), QStringLiteral("Reading..."));
        QTRY_COMPARE_WITH_TIMEOUT(window->glowLabel->text(), QStringLiteral("Glow: 1.50"), Settle);
        saveScreenshot(QStringLiteral("connected"));
        QVERIFY(modals->seen.isEmpty());
    }

    void deviceModels_data()
    {
        QTest::addColumn<int>("vid");
        QTest::addColumn<int>("pid");
        QTest::addColumn<QString>("model");
        QTest::newRow("303A/1001") << 0x303A << 0x1001 << "KX-Nova";
        QTest::newRow("E4B2/0044") << 0xE4B2 << 0x0044 << "KX0";
    }
    // The other two identifier pairs the window scans for.
    void deviceModels()
    {
        QFETCH(int, vid);
        QFETCH(int, pid);
        QFETCH(QString, model);
        QVERIFY(plugIn(deviceFiles(), quint16(vid), quint16(pid)));
        makeWindow();
        waitForDevicePage();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window->deviceLabel->text().startsWith(sim->portName() + QStringLiteral(" | ") + model
                                                       + QStringLiteral(" (SN: SIM0001)")));
    }

    // A scan from the device, adjusted in the dialog and sent twice.
    void scanAdjustAndSend()
    {
        connectAndSettle(deviceFiles());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(window->deviceLabel->text().contains(QStringLiteral("EmptyLux")), Settle);
        // Both error polls (the window's and the manager's own) are in, so
        // the session is idle.
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() >= 2, Settle);

        // The device's screen, mirrored on the simulator.
        sim->sendLine(QStringLiteral("display,Ready,10,2"));
        QTRY_VERIFY_WITH_TIMEOUT(window->simulator->cellAt(10, 2) != nullptr, Settle);
        QTRY_COMPARE_WITH_TIMEOUT(window->simulator->cellAt(10, 2)->text(), QStringLiteral("Ready"), Settle);
        QVERIFY(window->simulator->cellAt(10, 2)->isVisible());
        sim->sendLine(QStringLiteral("clearScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(!window->simulator->cellAt(10, 2)->isVisible(), Settle);
        sim->sendLine(QStringLiteral("display,Ready,10,2"));
        QTRY_VERIFY_WITH_TIMEOUT(window->simulator->cellAt(10, 2)->isVisible(), Settle);
        QCOMPARE(window->scanLabel->text(), QStringLiteral("No scan yet"));

        sim->sendLine(QStringLiteral("scan,PLA,Orange,1.75,0.98, ff8800 "));
        QTRY_COMPARE_WITH_TIMEOUT(window->scanLabel->text(), QStringLiteral("#FF8800  (R:255 G:136 B:0)"), Settle);
        QVERIFY(statusShown(QStringLiteral("Filament scanned: #ff8800")));
        QCOMPARE(drawnColor(window->simulator->colorSwatch()), QColor(255, 136, 0));

        ModalCloser &closer = *modals;
        closer.beforeClose = [](QDialog *dialog) {
            if (auto *colours = qobject_cast<QColorDialog *>(dialog))
                colours->setCurrentColor(QColor(105, 98, 100));
        };
        QTest::mouseClick(window->simulator->colorSwatch(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(window->adjustButton->isEnabled(), Settle);
        saveScreenshot(QStringLiteral("adjusted"));

        const QByteArray command("rgb adj\n105\n98\n100\n");
        QTest::mouseClick(window->adjustButton, Qt::LeftButton);
        QVERIFY(statusShown(QStringLiteral("Color correction sent to KX1")));
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(sim->received(), command), 1, Settle);
        QTRY_VERIFY_WITH_TIMEOUT(sim->linesRead().count(QStringLiteral("100")) == 1, Settle);
        QVERIFY(window->adjustButton->isEnabled());
        QTest::mouseClick(window->adjustButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(occurrences(sim->received(), command), 2, Settle);
    }

    // Unplugged: back to the placeholder, the last scan and the log stay;
    // plugged in again: a fresh device line, and the first-settings work is
    // not done again.
    void unplugAndReconnect()
    {
        connectAndSettle(deviceFiles());
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(window->deviceLabel->text().contains(QStringLiteral("EmptyLux")), Settle);
        // Both error polls (the window's and the manager's own) are in, so
        // the session is idle.
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() >= 2, Settle);
        scanLine(QStringLiteral("scan,PLA,Orange,1.75,0.98,ff8800"));
        window->adjustedColor = QColor(1, 2, 3);
        window->adjustButton->setEnabled(true);
        window->glowLabel->setText(QStringLiteral("Glow: 1.50"));
        const QString log = window->errorLog->toPlainText();
        const QString swatchStyle = window->simulator->colorSwatch()->styleSheet();

        unplug();
        QTRY_COMPARE_WITH_TIMEOUT(window->pages->currentIndex(), 0, Settle);
        QVERIFY(window->deviceLabel->text().isEmpty());
        QVERIFY(!window->glowButton->isEnabled());
        QVERIFY(window->glowLabel->text().isEmpty());
        QVERIFY(!window->adjustButton->isEnabled());
        QVERIFY(!window->adjustedColor.isValid());
        QVERIFY(!window->errorLogTimer->isActive());
        QCOMPARE(window->scanLabel->text(), QStringLiteral("#FF8800  (R:255 G:136 B:0)"));
        QCOMPARE(window->scannedColor, QColor(255, 136, 0));
        QCOMPARE(window->simulator->colorSwatch()->styleSheet(), swatchStyle);
        QCOMPARE(window->errorLog->toPlainText(), log);
        saveScreenshot(QStringLiteral("unplugged"));

        // The swatch still opens the dialog for the last scan.
        {
            ModalCloser &closer = *modals;
            closer.resultFor = [](QDialog *) { return int(QDialog::Rejected); };
            QTest::mouseClick(window->simulator->colorSwatch(), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        }

        QSignalSpy settingsFiles(manager(), &KX1Manager::SettingsFileReceived);
        const qsizetype pollsBefore = errorPolls->size();
        QVERIFY(plugIn(deviceFiles()));
        waitForDevicePage();
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(window->deviceLabel->text(), sim->portName() + QStringLiteral(" | KX1 (SN: SIM0001)"));
        // The manager's own settings backup arrives; the window does nothing
        // with it this time.
        QTRY_VERIFY_WITH_TIMEOUT(!settingsFiles.isEmpty(), Settle);
        QTRY_VERIFY_WITH_TIMEOUT(sim->linesRead().contains(QStringLiteral("errors.txt")), Settle);
        // The same device's log again: nothing new to show.
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() > pollsBefore, Settle);
        QCOMPARE(window->errorLog->toPlainText(), log);
        QVERIFY(!sim->received().contains("change settings"));
        QVERIFY(!sim->linesRead().contains(QStringLiteral("emptyLux.txt")));
        QCOMPARE(window->deviceLabel->text(), sim->portName() + QStringLiteral(" | KX1 (SN: SIM0001)"));
    }

    // A device whose error log has grown large. Each poll fetches the whole
    // log; the window shows what is new, the newest lines of it, each cut to
    // a readable length, and keeps a bounded number of paragraphs.
    void largeErrorLogShowsOnlyWhatIsNew()
    {
        QByteArray log;
        for (int i = 0; i < 100000; ++i)
            log += QStringLiteral("E%1 sensor timeout at step 12345\n").arg(i, 6, 10, QLatin1Char('0')).toLatin1();
        QMap<QString, QByteArray> files = deviceFiles();
        files[QStringLiteral("errors.txt")] = log;
        QVERIFY(plugIn(files));
        KX1DeviceSimulator::Switches fast;
        fast.fetchBlockSize = 256 * 1024;
        sim->setSwitches(fast);
        makeWindow();

        // How long the window's event loop was held up at most (reported,
        // not judged: speed is for the benchmarks).
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStall = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] {
            longestStall = qMax(longestStall, sinceTick.restart());
        });
        ticker.start(10);

        waitForDevicePage();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() >= 1, 60000);
        QStringList paragraphs = window->errorLog->toPlainText().split(QLatin1Char('\n'));
        // What the user reads: the poll's heading, how many lines are left
        // out, then the newest lines of the log, all of them, in order: a
        // few hundred, not a hundred thousand.
        static const QRegularExpression leftOut(QStringLiteral("^\\((\\d+) earlier lines of this poll not shown\\)$"));
        const qsizetype noteAt = paragraphs.indexOf(leftOut);
        QVERIFY(noteAt >= 1);
        QVERIFY(paragraphs.at(noteAt - 1).endsWith(QStringLiteral("] --- Error poll ---")));
        const QRegularExpressionMatch note = leftOut.match(paragraphs.at(noteAt));
        const QStringList shown = paragraphs.mid(noteAt + 1);
        QCOMPARE(note.captured(1).toInt() + shown.size(), 100000);
        QVERIFY2(shown.size() >= 50 && shown.size() <= 1000, qPrintable(QString::number(shown.size())));
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const qsizetype entry = 100000 - shown.size() + i;
            QCOMPARE(shown.at(i), QStringLiteral("E%1 sensor timeout at step 12345").arg(entry, 6, 10, QLatin1Char('0')));
        }
        QCOMPARE(window->errorLog->toPlainText().count(QStringLiteral("--- Error poll ---")), 1);

        // The second poll (the manager's own) brings nothing new.
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() >= 2, 60000);
        const QString afterTwo = window->errorLog->toPlainText();
        QCOMPARE(afterTwo.split(QLatin1Char('\n')), paragraphs);

        // Two new entries, one of them a single line of 1 MB.
        sim->setFile(QStringLiteral("errors.txt"), log + "N1 new entry\n" + QByteArray(1 << 20, 'x') + "\n");
        const qsizetype polls = errorPolls->size();
        manager()->KX1GetErrorLog();
        QTRY_VERIFY_WITH_TIMEOUT(errorPolls->size() > polls, 60000);
        paragraphs = window->errorLog->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(window->errorLog->toPlainText().count(QStringLiteral("--- Error poll ---")), 2);
        QVERIFY(paragraphs.at(paragraphs.size() - 3).endsWith(QStringLiteral("] --- Error poll ---")));
        QCOMPARE(paragraphs.at(paragraphs.size() - 2), QStringLiteral("N1 new entry"));
        QCOMPARE(paragraphs.last(), QString(1000, QLatin1Char('x')) + QChar(0x2026));

        // However many polls bring new lines, the log holds no more: after
        // sixteen polls of 300 lines as much text as after eight, the newest
        // of it, unbroken.
        const auto poll = [this](int round) {
            QStringList fresh;
            for (int i = 0; i < 300; ++i)
                fresh.append(QStringLiteral("R%1-%2").arg(round, 2, 10, QLatin1Char('0')).arg(i, 3, 10, QLatin1Char('0')));
            emit manager()->ErrorLogReceived(fresh);
        };
        for (int round = 0; round < 8; ++round)
            poll(round);
        const int heldAfterEight = window->errorLog->document()->characterCount();
        for (int round = 8; round < 16; ++round)
            poll(round);
        const int heldAfterSixteen = window->errorLog->document()->characterCount();
        QVERIFY2(heldAfterSixteen <= heldAfterEight + 100,
                 qPrintable(QStringLiteral("%1 then %2").arg(heldAfterEight).arg(heldAfterSixteen)));
        const QStringList kept = window->errorLog->toPlainText().split(QLatin1Char('\n'));
        QCOMPARE(kept.last(), QStringLiteral("R15-299"));
        // Back from the newest, the lines follow each other without a gap
        // (a poll's heading between rounds).
        QString expected = kept.last();
        int checked = 0;
        for (qsizetype i = kept.size() - 1; i >= 0 && kept.at(i).startsWith(u'R'); --i, ++checked) {
            QCOMPARE(kept.at(i), expected);
            const int round = expected.mid(1, 2).toInt();
            const int line = expected.mid(4).toInt();
            expected = line > 0 ? QStringLiteral("R%1-%2").arg(round, 2, 10, QLatin1Char('0')).arg(line - 1, 3, 10, QLatin1Char('0'))
                                : QString();
        }
        QCOMPARE(checked, 300);
        qInfo().noquote() << "Longest hold-up of the window's event loop:" << longestStall << "ms";
    }

    void unansweringDevice_data()
    {
        QTest::addColumn<bool>("garbage");
        QTest::newRow("silent") << false;
        QTest::newRow("garbage") << true;
    }
    // A device found on its port that never answers the handshake (silent,
    // or sending noise): the window says so once, plainly, and does not flip
    // between connected and disconnected while the scan keeps trying. Once
    // the device answers, it connects as usual.
    void unansweringDevice()
    {
        QFETCH(bool, garbage);
        QVERIFY(plugIn(deviceFiles()));
        KX1DeviceSimulator::Switches mute;
        mute.silent = !garbage;
        mute.garbage = garbage;
        sim->setSwitches(mute);
        makeWindow();
        manager()->session()->setWaitTime(1500);
        QSignalSpy connected(manager(), &KX1Manager::DeviceConnected);
        QSignalSpy disconnected(manager(), &KX1Manager::DeviceDisconnected);
        QList<int> pagesShown;
        connect(window->pages, &QStackedWidget::currentChanged, this, [&](int page) { pagesShown.append(page); });

        QTRY_VERIFY_WITH_TIMEOUT(sim->linesRead().count(QStringLiteral("connect")) >= 4, 90000);
        // The attempt in hand ends as the others did.
        QTRY_VERIFY_WITH_TIMEOUT(window->pages->currentIndex() == 0, Settle);
        QVERIFY2(pagesShown.size() <= 2, qPrintable(QString::number(pagesShown.size())));
        QVERIFY(connected.size() <= 1);
        QVERIFY(disconnected.size() <= 1);
        const QString expected = QStringLiteral("The KX1 on %1 does not answer.").arg(sim->portName());
        QVERIFY2(window->placeholderLabel->text().startsWith(expected), qPrintable(window->placeholderLabel->text()));
        QCOMPARE(statusCount(QStringLiteral("does not answer"), true), 1);
        QCOMPARE(statusCount(QStringLiteral("[KX1 Disconnected]")), 0);
        QCOMPARE(statusCount(QStringLiteral("Error Message:"), true), 0);
        QCOMPARE(window->errorLog->toPlainText().count(QStringLiteral("does not answer")), 1);
        QVERIFY(modals->seen.isEmpty());
        saveScreenshot(garbage ? QStringLiteral("garbage_device") : QStringLiteral("silent_device"));

        // The device comes round.
        sim->setSwitches(KX1DeviceSimulator::Switches());
        waitForDevicePage();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(window->deviceLabel->text().startsWith(sim->portName() + QStringLiteral(" | KX1")));
        QCOMPARE(window->placeholderLabel->text(), QStringLiteral("Connect a KX1 or KX0 to get started."));
    }

    // A port the system refuses: the warning box is answered, the text goes
    // to the log as it is and the title to the status bar; the device never
    // hears from the program.
    void refusedPort()
    {
        KX1Ports::setPortFactory([] {
            auto port = std::make_unique<ScriptedDevicePort>();
            port->refuseOpen = true;
            return std::unique_ptr<DevicePort>(std::move(port));
        });
        QVERIFY(plugIn(deviceFiles()));
        ModalCloser &closer = *modals;
        makeWindow();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QCOMPARE(closer.seen.first().title, QStringLiteral("KX1 Access Required"));
        QCOMPARE(closer.seen.first().icon, QMessageBox::Warning);
        QCOMPARE(closer.seen.first().buttons.size(), 1);
        QVERIFY(closer.seen.first().text.startsWith(QStringLiteral("A compatible KX1 on ") + sim->portName()));
        const QString log = window->errorLog->toPlainText();
        QVERIFY(log.contains(QStringLiteral("] KX1 Access Required\n") + closer.seen.first().text));
        QVERIFY(statusShown(QStringLiteral("KX1 Access Required")));
        QCOMPARE(window->pages->currentIndex(), 0);
        QVERIFY(sim->received().isEmpty());

        emit manager()->ErrorLogReceived({});
        QCOMPARE(window->errorLog->toPlainText(), log + QStringLiteral("\nNo errors reported."));
    }
};

QTEST_MAIN(TestKX1StandaloneWindow)
#include "tst_kx1_standalone_window.moc"
