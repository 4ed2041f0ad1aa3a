// Firmware update check: update lines, the staged set's fingerprint and the
// skip key, the offer dialog, stages and their moves, prerequisites, backups
// of the device's files; and a three-stage update over the device simulator,
// continued across reconnections.
#include "KX1DeviceSimulator.h"
#include "ModalCloser.h"
#include "../support/TestFiles.h"

#include <docshelf/SpecificDrivePoller.h>
#include <kx1/DevicePort.h>
#include <kx1/KX1Firmware.h>
#include <kx1/KX1Manager.h>
#include <kx1/ReceiverThread.h>

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

namespace {
// Upper limit in milliseconds for the polling waits, which return as soon as their condition
// holds.
constexpr int Settle = 30000;
using Table = QMap<QString, QStringList>;

// Splits a dotted version into its items as texts: 2.0.10 becomes 2, 0 and 10. Tables of these
// lists are what the manager's version functions take.
QStringList version(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char('.'));
}

// The marker text keeps a missing file from comparing equal to an empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A compiled module as the device keeps it: binary bytes around a version stamp.
QByteArray module(const QByteArray &stamp, const QByteArray &body = "body")
{
    // The length 4 is needed because the literal contains a zero byte, at which a plain conversion
    // would stop. The 40 zero bytes end the version text, so the body after them cannot be read as
    // part of it.
    return QByteArray("\x4d\x06\x00\x1f", 4) + stamp + QByteArray(40, '\0') + body + QByteArray(1500, '\x7f');
}

// Builds the report of a device in the form KX1Response() takes, with the request itself as first
// entry. Comms is the varying part, because the tests stage new versions of that module; KX1 stays
// at 1.2.3. Its place at index 3 matters to prerequisitesNotMet(), which overwrites that entry.
QStringList kx1Reply(const QString &comms)
{
    return {QStringLiteral("version\n"), QStringLiteral("KX1 Version: V1.2.3"),
            QStringLiteral("StatusScreen Version: V1.0.0"), QStringLiteral("Comms Version: V") + comms,
            QStringLiteral("startUp Version: V1.0.1")};
}

// Opens the settings store in which the tests look for the manager's skip key. QSettings cannot be
// copied; returning it by value works because the object is constructed directly in the caller.
QSettings settings()
{
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
}

// The text of the offer dialog as the user reads it.
QString offerText(QDialog *dialog)
{
    // Any other kind of dialog gives an empty text, so the hooks may call this without checking
    // the type first.
    auto *offer = qobject_cast<AutoResizeButtonDialog *>(dialog);
    return offer ? offer->getTextArea()->toPlainText() : QString();
}
} // namespace

// Most tests drive the manager without a device: files are staged below stageRoot(), arm() starts
// a check, and KX1Response() is fed a report which is compared with the staged set. Dialogs opened
// on the way are answered by a ModalCloser according to their titles and noted in its seen list.
// The last test replaces the fed reports with a simulator on a real port.
class TestKX1Update : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    // Owned by the window's menu bar and valid as long as the window is.
    QMenu *menu = nullptr;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<QTemporaryDir> dir;

    QString config() const { return dir->filePath(QStringLiteral("config")); }
    QString cache() const { return dir->filePath(QStringLiteral("cache")); }
    // Staging folder of the KX1 model. It holds either one set of files directly or the numbered
    // folders update_1, update_2 and so on, one for each stage.
    QString stageRoot() const { return config() + QStringLiteral("/KX1/update"); }

    // The manager gets its configuration, cache and log folders inside the temporary directory, so
    // staged files and backups of one test cannot reach the next.
    void makeManager()
    {
        window = std::make_unique<QMainWindow>();
        menu = window->menuBar()->addMenu(QStringLiteral("Device"));
        manager = std::make_unique<KX1Manager>(menu, window.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        QVERIFY(manager->setConfigPath(QDir(config())));
        QVERIFY(manager->setCachePath(QDir(cache())));
        QVERIFY(manager->setLogPath(QDir(dir->filePath(QStringLiteral("logs")))));
    }

    // Arms the check as a completed handshake does (no offer of every file).
    void arm()
    {
        // The signal is emitted by hand, as no device is connected here. Once firmwareUpdating()
        // is true, the next report passed to KX1Response() is taken as the answer for the check.
        emit manager->session()->sessionReady();
        QTRY_VERIFY_WITH_TIMEOUT(manager->firmwareUpdating(), Settle);
    }

    // Arms the check with every staged file offered, through "Use Existing
    // Firmware" of the update dialog.
    void armOfferingAll(ModalCloser &closer)
    {
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QVERIFY(QDir().mkpath(downloads));
        // The caller's hook is put aside while the update dialog is open and put back afterwards,
        // so it does not see a dialog that belongs to the arming.
        const auto before = closer.beforeClose;
        closer.beforeClose = [](QDialog *dialog) {
            // The button is found by the start of its text, so anything that follows those words
            // does not matter.
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text().startsWith(QLatin1String("Use Existing Firmware")))
                    button->click();
        };
        // The dialog has been answered when this call returns, so the check is armed at once and
        // needs no waiting. The dialog is noted by the closer as well, which is why the caller
        // empties seen afterwards.
        manager->KX1Update();
        closer.beforeClose = before;
        QVERIFY(manager->firmwareUpdating());
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // A skipped version stored by an earlier test would otherwise suppress the offers of this
        // one.
        settings().clear();
        makeManager();
        // These identifiers select the KX1 model and with it the KX1 staging folder. The KX0 rows
        // of prerequisitesNotMet() select their model later with 0x0044.
        manager->KX1TypeInfo(0xE4B2, 0x0045);
    }
    void cleanup()
    {
        // The manager goes first because it works with the menu and the window, and the directory
        // last because the manager's folders lie in it.
        manager.reset();
        window.reset();
        dir.reset();
        // The enumerator is shared by the whole process, so a simulated port must not stay listed
        // for the next test.
        KX1Ports::setEnumerator({});
    }

    // A line appears only for a file that is both on the device and staged. Normally the staged
    // version must be newer; with offerAll an equal or older one is listed too, in the shorter
    // wording without "has an update".
    void updateLines_data()
    {
        QTest::addColumn<Table>("device");
        QTest::addColumn<Table>("staged");
        QTest::addColumn<bool>("offerAll");
        QTest::addColumn<QStringList>("lines");
        const Table device{{"Comms.mpy", version("2.0.1")}};
        QTest::newRow("2.0.1->2.0.2") << device << Table{{"Comms.mpy", version("2.0.2")}} << false
                                      << QStringList{"Comms.mpy has an update from 2.0.1->2.0.2"};
        QTest::newRow("same version") << device << Table{{"Comms.mpy", version("2.0.1")}} << false << QStringList{};
        QTest::newRow("same version, offer all") << device << Table{{"Comms.mpy", version("2.0.1")}} << true
                                                 << QStringList{"Comms.mpy from 2.0.1->2.0.1"};
        // The first differing item decides: 1 against 0 in the middle makes the device newer,
        // although its last item 0 is smaller than 9.
        QTest::newRow("2.1.0 vs 2.0.9") << Table{{"Comms.mpy", version("2.1.0")}}
                                        << Table{{"Comms.mpy", version("2.0.9")}} << false << QStringList{};
        QTest::newRow("2.1.0 vs 2.0.9, offer all")
            << Table{{"Comms.mpy", version("2.1.0")}} << Table{{"Comms.mpy", version("2.0.9")}} << true
            << QStringList{"Comms.mpy from 2.1.0->2.0.9"};
        // Items compare as numbers. As texts, 9 would sort after 10 and the older file would be
        // offered.
        QTest::newRow("2.0.10 vs 2.0.9") << Table{{"Comms.mpy", version("2.0.10")}}
                                         << Table{{"Comms.mpy", version("2.0.9")}} << false << QStringList{};
        // A staged version of four items gives no line against three, even when every file is to
        // be offered.
        QTest::newRow("four staged items vs three")
            << Table{{"Comms.mpy", version("2.0.1")}} << Table{{"Comms.mpy", version("2.0.1.1")}} << true
            << QStringList{};
        // The other way round the offer is made: the third item, 2 against 1, already decides, and
        // the device's fourth item plays no part.
        QTest::newRow("three staged items vs four")
            << Table{{"Comms.mpy", version("2.0.1.7")}} << Table{{"Comms.mpy", version("2.0.2")}} << false
            << QStringList{"Comms.mpy has an update from 2.0.1.7->2.0.2"};
        QTest::newRow("not staged, staged only")
            << Table{{"KX1.mpy", version("1.0.0")}} << Table{{"Comms.mpy", version("9.0.0")}} << true << QStringList{};
        // The lines follow the key order of the map, in which upper-case letters sort before
        // lower-case ones. Comms.mpy is equal on both sides and drops out.
        QTest::newRow("several, in name order")
            << Table{{"startUp.mpy", version("1.0.1")}, {"Comms.mpy", version("2.0.1")}, {"KX1.mpy", version("1.2.3")}}
            << Table{{"startUp.mpy", version("1.1.0")}, {"Comms.mpy", version("2.0.1")}, {"KX1.mpy", version("1.2.4")}}
            << false
            << QStringList{"KX1.mpy has an update from 1.2.3->1.2.4", "startUp.mpy has an update from 1.0.1->1.1.0"};
    }
    void updateLines()
    {
        QFETCH(Table, device);
        QFETCH(Table, staged);
        QFETCH(bool, offerAll);
        QFETCH(QStringList, lines);
        QCOMPARE(firmwareUpdateLines(device, staged, offerAll), lines);
    }

    // The fingerprint joins name=version pairs with semicolons in the map's key order, so the same
    // set gives the same text however it was filled. This lets a skipped set be recognised by
    // comparing two strings. No files give an empty text.
    void fingerprint()
    {
        QCOMPARE(firmwareFingerprint({{"startUp.mpy", version("1.0.1")},
                                      {"StatusScreen.mpy", version("1.1.0")},
                                      {"Comms.mpy", version("2.0.2")}}),
                 QStringLiteral("Comms.mpy=2.0.2;StatusScreen.mpy=1.1.0;startUp.mpy=1.0.1"));
        QCOMPARE(firmwareFingerprint({}), QString());
    }

    // A single-stage update: the offer names the newer files, shows the
    // release notes as text, and its three buttons do what they say.
    void offerSkipAndUpdateNow()
    {
        QVERIFY(writeBytes(stageRoot() + "/lib/Comms.mpy", module("V2.0.2")));
        // The same version as in the report: it belongs to the set and to its fingerprint but must
        // not appear among the updated files.
        QVERIFY(writeBytes(stageRoot() + "/lib/KX1.mpy", module("V1.2.3")));
        // A companion file with the "._" prefix has no version stamp and must stay out of the
        // table, the offer and the transfer.
        QVERIFY(writeBytes(stageRoot() + "/lib/._Comms.mpy", "resource fork"));
        // The leading blanks must be trimmed, and the tag and ampersand must reach the user as
        // typed instead of being read as HTML.
        QVERIFY(writeBytes(stageRoot() + "/Release_notes.txt", "  Faster <b>scans</b> & more\nSecond line\n"));
        QVERIFY(writeBytes(stageRoot() + "/Release Notes.txt", "shown when the transfer starts"));
        // Reads the versions of the staged files. It has to run again after each change to the
        // staged files, as it does further down for 2.0.3.
        manager->CheckKX1FirmwareUpdateVersions();
        const QString fingerprint = QStringLiteral("Comms.mpy=2.0.2;KX1.mpy=1.2.3");

        ModalCloser closer;
        QString text;
        // The hook runs while the dialog still exists, the last moment at which its text can be
        // read. Dialogs with another object name are left alone so they do not overwrite the text.
        closer.beforeClose = [&](QDialog *dialog) {
            if (dialog->objectName() != QLatin1String("KX1UpdateOfferDialog"))
                return;
            text = offerText(dialog);
            QCOMPARE(dialog->minimumWidth(), 450);
            QVERIFY(dialog->isModal());
            // A picture of the dialog is saved only when this variable names a folder; an ordinary
            // run skips the step.
            const QString shots = qEnvironmentVariable("KX1_SHOT_DIR");
            if (!shots.isEmpty()) {
                QTest::qWait(100); // let it lay itself out once
                dialog->grab().save(shots + QStringLiteral("/kx1_update_offer.png"));
            }
        };
        closer.answers.insert(QStringLiteral("KX1 Firmware Update Available"), QStringLiteral("Not Now"));
        arm();
        // The call returns after the dialog was answered, so what the closer noted can be checked
        // directly, without waiting.
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.1")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Firmware Update Available"));
        QCOMPARE(closer.seen.at(0).buttons, (QStringList{"Update Now", "Skip This Version", "Not Now"}));
        // The question is one HTML paragraph: its line end reads as a blank.
        QVERIFY2(text.startsWith(QStringLiteral("There are updates available for your KX1. Do you want to apply them?")),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Release Notes:\nFaster <b>scans</b> & more\nSecond line")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("Updated files:")));
        QVERIFY(text.contains(QStringLiteral("Comms.mpy has an update from 2.0.1->2.0.2")));
        QVERIFY(!text.contains(QStringLiteral("KX1.mpy"))); // not newer, not forced
        // "Not Now" ends this check but stores nothing, which is why the same set can be offered
        // again below.
        QVERIFY(!manager->firmwareUpdating());
        // The device's files are backed up into the cache on every check.
        QVERIFY(QFileInfo(cache() + "/KX1/lib").isDir());

        // Skipped: the set is stored and not offered again, even when forced.
        closer.seen.clear();
        closer.answers.insert(QStringLiteral("KX1 Firmware Update Available"), QStringLiteral("Skip This Version"));
        arm();
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.1")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(settings().value(QStringLiteral("KX1/SkippedFirmwareVersion")).toString(), fingerprint);
        closer.seen.clear();
        armOfferingAll(closer);
        // Forgets the update dialog used for arming, so that the count of 0 below speaks for the
        // offer alone.
        closer.seen.clear();
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.1")));
        QCOMPARE(closer.seen.size(), 0);

        // A new set is offered again; "Update Now" forgets the skipped set
        // and sends what may go to the device.
        QVERIFY(writeBytes(stageRoot() + "/lib/Comms.mpy", module("V2.0.3")));
        manager->CheckKX1FirmwareUpdateVersions();
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        closer.answers.insert(QStringLiteral("KX1 Firmware Update Available"), QStringLiteral("Update Now"));
        QString notes;
        closer.beforeClose = [&](QDialog *dialog) {
            if (dialog->objectName() == QLatin1String("KX1ReleaseNotesDialog"))
                notes = offerText(dialog);
        };
        arm();
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.1")));
        // The offer and, after "Update Now", the dialog with the notes for the start of the
        // transfer.
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(notes, QStringLiteral("shown when the transfer starts"));
        QVERIFY(!settings().contains(QStringLiteral("KX1/SkippedFirmwareVersion")));
        // Comms.mpy, KX1.mpy and Release_notes.txt; neither "._" file nor
        // the notes shown at the start.
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("[KX1] Firmware Update Starting: 3 files to transfer."));
    }

    // With three stages: the offer is for stage 1 of 3; a stage the device
    // already has is passed over and the next one continues without asking.
    void stagesMoveOn()
    {
        // Stage n carries version 2.0.(n + 1), so the stages hold 2.0.2, 2.0.3 and 2.0.4 and the
        // device starts one step below the first.
        for (int stage = 1; stage <= 3; ++stage)
            QVERIFY(writeBytes(stageRoot() + QStringLiteral("/update_%1/lib/Comms.mpy").arg(stage),
                      module("V2.0." + QByteArray::number(stage + 1))));
        manager->KX1Connected(QStringLiteral("pty"), 10000, QString()); // finds the stages, scans the first
        QCOMPARE(manager->pendingUpdateFolders().size(), 3);
        ModalCloser closer;
        QString text;
        closer.beforeClose = [&](QDialog *dialog) { text = offerText(dialog); };
        closer.answers.insert(QStringLiteral("KX1 Firmware Update 1/3 Available"), QStringLiteral("Not Now"));
        arm();
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.1")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Firmware Update 1/3 Available"));
        QVERIFY2(text.startsWith(QStringLiteral(
                     "There are multiple updates available for your KX1. There are 3 total and this dialog will pop up "
                     "each time the KX1 reboots. Do you want to apply them?")),
                 qPrintable(text));
        // Declining the offer must not use up a stage.
        QCOMPARE(manager->pendingUpdateFolders().size(), 3);

        // The device has stage 1: it is passed over and the next compared.
        closer.seen.clear();
        arm();
        // 2.0.2 equals stage 1, so that folder leaves the list and stage 2 is loaded for
        // comparison. The check stays armed: the next report is compared with 2.0.3 without
        // another arm().
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.2")));
        QCOMPARE(closer.seen.size(), 0);
        QVERIFY(manager->firmwareUpdating());
        QCOMPARE(manager->pendingUpdateFolders(),
                 (QStringList{stageRoot() + "/update_2", stageRoot() + "/update_3"}));
        QCOMPARE(manager->stagedVersionTable(TD::KX1).value("Comms.mpy"), version("2.0.3"));

        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        // The same report now meets a newer stage. Since this is no longer the first one, a notice
        // takes the place of the question and the transfer starts.
        manager->KX1Response(kx1Reply(QStringLiteral("2.0.2")));
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Continuing Multi-Stage KX1 Update"));
        QCOMPARE(closer.seen.at(0).text, QStringLiteral("KX1 has been partially updated.\nContinuing Update with 2/3"));
        // A stage leaves the list when its transfer starts, not when the device confirms it, so
        // only the third is left here.
        QCOMPARE(manager->pendingUpdateFolders(), (QStringList{stageRoot() + "/update_3"}));
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.at(0).at(0).toString(), QStringLiteral("[KX1] Firmware Update Starting: 1 files to transfer."));

        // The last stage on the device: nothing more to do.
        manager->KX1Disconnected();
        manager->KX1Connected(QStringLiteral("pty"), 10000, QString());
        closer.seen.clear();
        // One report passes over at most one stage, so there is a round for each of the three.
        for (int i = 0; i < 3; ++i) {
            arm();
            manager->KX1Response(kx1Reply(QStringLiteral("2.0.4")));
        }
        QVERIFY(!manager->firmwareUpdating());
        QCOMPARE(closer.seen.size(), 0);
        // The last stage stays in the list even when the device has it; the end of the work shows
        // in firmwareUpdating() being false.
        QCOMPARE(manager->pendingUpdateFolders(), (QStringList{stageRoot() + "/update_3"}));
    }

    // The device must have exactly the version asked for: older and newer ones are both refused,
    // as are values that cannot be read. A KX1 below 2.0.1, or one that reports no Comms at all,
    // gets the box that offers a recovery; a KX0 with the same version gets the plain refusal.
    void prerequisitesNotMet_data()
    {
        QTest::addColumn<bool>("kx0");
        QTest::addColumn<QString>("comms"); // empty: not reported
        QTest::addColumn<QByteArray>("prereqs");
        QTest::addColumn<QString>("title");
        QTest::newRow("KX1 below 2.0.1") << false << "1.9.0" << QByteArray(R"({"Comms.mpy": "2.0.1"})")
                                         << "Firmware Too Old for Direct Update";
        QTest::newRow("KX1 without Comms") << false << "" << QByteArray(R"({"Comms.mpy": "2.0.1"})")
                                           << "Firmware Too Old for Direct Update";
        QTest::newRow("KX1 newer than asked") << false << "2.0.5" << QByteArray(R"({"Comms.mpy": "2.0.4"})")
                                              << "Does not meet Prerequisites";
        // 2.0.1 is the beginning of the text 2.0.10, so a mere prefix comparison would wrongly
        // accept it.
        QTest::newRow("KX1 2.0.1 vs 2.0.10") << false << "2.0.1" << QByteArray(R"({"Comms.mpy": "2.0.10"})")
                                             << "Does not meet Prerequisites";
        QTest::newRow("KX0 below 2.0.1") << true << "1.9.0" << QByteArray(R"({"Comms.mpy": "2.0.1"})")
                                         << "Does not meet Prerequisites";
        QTest::newRow("value not a text") << false << "2.0.5" << QByteArray(R"({"Comms.mpy": 2})")
                                          << "Does not meet Prerequisites";
        // The text breaks off after the colon. A prerequisite file that cannot be parsed blocks
        // the update instead of counting as having no conditions.
        QTest::newRow("unparsable") << false << "2.0.5" << QByteArray(R"({"Comms.mpy": )")
                                    << "Does not meet Prerequisites";
    }
    void prerequisitesNotMet()
    {
        QFETCH(bool, kx0);
        QFETCH(QString, comms);
        QFETCH(QByteArray, prereqs);
        QFETCH(QString, title);
        const QString model = kx0 ? QStringLiteral("KX0") : QStringLiteral("KX1");
        // Replaces the model set in init(), and must come before the connection, which looks for
        // stages in the folder of the current model.
        if (kx0)
            manager->KX1TypeInfo(0xE4B2, 0x0044);
        const QString root = config() + "/" + model + "/update";
        QVERIFY(writeBytes(root + "/update_1/lib/Comms.mpy", module("V2.0.9")));
        QVERIFY(writeBytes(root + "/update_1/lib/KX1.mpy", module("V1.2.4")));
        QVERIFY(writeBytes(root + "/update_1/prereqs.json", prereqs));
        // A second stage without conditions of its own. It makes the title read 1/2, and it must
        // be dropped as well when the first stage is refused.
        QVERIFY(writeBytes(root + "/update_2/lib/Comms.mpy", module("V2.1.0")));
        manager->KX1Connected(QStringLiteral("pty"), 10000, QString());

        ModalCloser closer;
        closer.answers.insert(model + QStringLiteral(" Firmware Update 1/2 Available"), QStringLiteral("Update Now"));
        // The ampersand is the keyboard shortcut mark in the button's text and belongs to the
        // answer.
        closer.answers.insert(QStringLiteral("Firmware Too Old for Direct Update"), QStringLiteral("&No"));
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        arm();
        QStringList reply;
        if (kx0)
            reply = {QStringLiteral("version\n"), QStringLiteral("KX0 Version: V1.0.0"),
                     QStringLiteral("Comms Version: V") + comms, QStringLiteral("startUp Version: V1.0.1")};
        else
            reply = kx1Reply(comms);
        // Index 3 is the Comms entry of kx1Reply(). The KX0 reply has another entry there, but the
        // one row with an empty version is a KX1.
        if (comms.isEmpty())
            reply[3] = QStringLiteral("Display Version: V1.0.0"); // a report without Comms
        manager->KX1Response(reply);
        // Two dialogs: the offer, which is accepted, then the refusal. The prerequisites are thus
        // checked after the user agrees and before anything is sent.
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(1).title, title);
        QCOMPARE(status.count(), 0); // nothing sent
        // Refusing the first stage gives up the later ones too, since they build on it.
        QVERIFY(manager->pendingUpdateFolders().isEmpty());
        if (title.startsWith(QLatin1String("Firmware Too Old"))) {
            const QString text = closer.seen.at(1).text;
            // For the row without Comms the version is empty and the text reads "(v)".
            QVERIFY2(text.startsWith(QStringLiteral("Your KX1 firmware (v%1) is too old for this update.\nYou need to "
                                                    "reflash to v2.0.1 first using the built-in recovery image.\n\n")
                                         .arg(comms)),
                     qPrintable(text));
            // Where the copies are, not a promise of an automatic restore.
            QVERIFY(text.contains(QDir::toNativeSeparators(cache() + "/KX1/lib")));
            QVERIFY(!text.contains(QStringLiteral("restored automatically")));
            QVERIFY(text.endsWith(QStringLiteral("Would you like to run the recovery reflash now?")));
            QCOMPARE(closer.seen.at(1).buttons.size(), 2);
        }
    }

    // "Yes" in the "Firmware Too Old" box starts the recovery two seconds
    // later; here the board is already on its bootloader drive.
    void tooOldStartsRecovery()
    {
        const QString rp2 = dir->filePath(QStringLiteral("rp2"));
        QVERIFY(QDir().mkpath(rp2));
        // Makes the poller see a temporary folder as the mounted bootloader drive, so no board is
        // needed. The source is shared by the process and is cleared at the end of the test.
        SpecificDrivePoller::setVolumeSource(
            [rp2] { return QList<MountedVolume>{{QStringLiteral("RPI-RP2"), rp2}}; });
        QVERIFY(writeBytes(stageRoot() + "/lib/Comms.mpy", module("V2.0.9")));
        QVERIFY(writeBytes(stageRoot() + "/prereqs.json", R"({"Comms.mpy": "2.0.1"})"));
        manager->CheckKX1FirmwareUpdateVersions();
        ModalCloser closer;
        closer.answers.insert(QStringLiteral("KX1 Firmware Update Available"), QStringLiteral("Update Now"));
        closer.answers.insert(QStringLiteral("Firmware Too Old for Direct Update"), QStringLiteral("&Yes"));
        // Cancelling at this question ends the test before any image is chosen or copied.
        closer.answers.insert(QStringLiteral("Reflash With UF2 File?"), QStringLiteral("Cancel"));
        arm();
        manager->KX1Response(kx1Reply(QStringLiteral("1.9.0")));
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Firmware Too Old for Direct Update"));
        QElapsedTimer timer;
        // The clock starts after KX1Response() has returned, a little later than the click on
        // "Yes".
        timer.start();
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 3, Settle);
        QCOMPARE(closer.seen.at(2).title, QStringLiteral("Reflash With UF2 File?"));
        // The limit lies below the two seconds because the clock starts late and because Qt's
        // coarse timers may fire up to 5 percent early, here 100 ms.
        QVERIFY2(timer.elapsed() >= 1800, qPrintable(QString::number(timer.elapsed())));
        SpecificDrivePoller::setVolumeSource({});
    }

    // Three stages offered, accepted and continued across reconnections of the
    // simulated device, which records every file it is sent.
    void threeStageUpdateOverTheDevice()
    {
        KX1DeviceSimulator sim;
        // The simulator takes the report as one text with commas between the entries, not as the
        // list that kx1Reply() builds.
        sim.setVersionReport(QStringLiteral(
            "KX1 Version: V1.2.3,StatusScreen Version: V1.0.0,Comms Version: V2.0.1,startUp Version: V1.0.1"));
        const QByteArray settingsPy = "sample_rate = 3 # per second\r\nscreen_mirror = True\r\n";
        const QByteArray pinsPy = "LED = 5\n";
        const QByteArray rgbOffsetPy = "r = 1.01\ng = 0.98\nb = 1.0\n";
        sim.setFile(QStringLiteral("settings.py"), settingsPy);
        sim.setFile(QStringLiteral("pins.py"), pinsPy);
        sim.setFile(QStringLiteral("rgbOffset.py"), rgbOffsetPy);
        QList<QByteArray> comms;
        for (int stage = 1; stage <= 3; ++stage) {
            // The bodies differ from stage to stage as well as the stamps, so the upload log shows
            // which stage's file was really sent.
            comms.append(module("V2.0." + QByteArray::number(stage + 1), "stage " + QByteArray::number(stage)));
            QVERIFY(writeBytes(stageRoot() + QStringLiteral("/update_%1/lib/Comms.mpy").arg(stage), comms.last()));
        }
        const QByteArray codePy = "import KX1\r\nKX1.run()\r\n";
        QVERIFY(writeBytes(stageRoot() + "/update_1/code.py", codePy));
        // Exactly the version stage 1 installs, so the condition holds only if the first stage has
        // reached the device before the second is tried.
        QVERIFY(writeBytes(stageRoot() + "/update_2/prereqs.json", R"({"Comms.mpy": "2.0.2"})"));
        QVERIFY(writeBytes(stageRoot() + "/update_3/lib/._Comms.mpy", "resource fork"));

        ModalCloser closer;
        closer.answers.insert(QStringLiteral("KX1 Firmware Update 1/3 Available"), QStringLiteral("Update Now"));
        QVERIFY(sim.start());
        // Asks for the port name at each call, since a restarted simulator may get another
        // pseudo-terminal. The inner function keeps its own copy of the name and does not touch
        // the simulator when the manager lists the ports.
        auto listPort = [&sim] {
            const QString port = sim.portName();
            KX1Ports::setEnumerator([port] {
                return QList<SerialPortEntry>{{port, true, 0xE4B2, true, 0x0045, QStringLiteral("SIM0001")}};
            });
        };
        // The device reboots with the firmware it was sent.
        auto reboot = [&](const QString &commsVersion) {
            // The order imitates unplugging: the port vanishes from the list before the simulator
            // stops, the new versions are set before it starts, and the port is listed again once
            // it can be opened. Listed too early, it could be opened before the device answers.
            KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
            sim.stop();
            sim.setVersionReport(QStringLiteral("KX1 Version: V1.2.3,StatusScreen Version: V1.0.0,Comms Version: V")
                                 + commsVersion + QStringLiteral(",startUp Version: V1.0.1"));
            QVERIFY(sim.start());
            listPort();
        };
        listPort();
        manager->startScanning({0xE4B2}, {0x0045});

        // The counter runs on across the reboots, so the three stages are awaited as 1, 2 and 3.
        // The upload log grows in the same way.
        QTRY_COMPARE_WITH_TIMEOUT(sim.uploadSessionsClosed(), 1, Settle);
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Firmware Update 1/3 Available"));
        auto log = sim.uploadLog();
        QCOMPARE(log.size(), 2);
        // The order of the files within a stage is not part of the test. Sorting by name puts
        // "/code.py" first, because the slash sorts before letters.
        std::sort(log.begin(), log.end());
        QCOMPARE(log.at(0), (std::pair<QString, QByteArray>{"/code.py", codePy}));
        QCOMPARE(log.at(1), (std::pair<QString, QByteArray>{"lib/Comms.mpy", comms.at(0)}));

        reboot(QStringLiteral("2.0.2"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.uploadSessionsClosed(), 2, Settle);
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(1).text, QStringLiteral("KX1 has been partially updated.\nContinuing Update with 2/3"));
        // One more entry than after stage 1: the module is sent, while prereqs.json stays on the
        // computer.
        QCOMPARE(sim.uploadLog().size(), 3);
        QCOMPARE(sim.uploadLog().at(2), (std::pair<QString, QByteArray>{"lib/Comms.mpy", comms.at(1)}));

        reboot(QStringLiteral("2.0.3"));
        QTRY_COMPARE_WITH_TIMEOUT(sim.uploadSessionsClosed(), 3, Settle);
        QCOMPARE(closer.seen.size(), 3);
        QCOMPARE(closer.seen.at(2).text, QStringLiteral("KX1 has been partially updated.\nContinuing Update with 3/3"));
        QCOMPARE(sim.uploadLog().size(), 4); // no "._" file
        QCOMPARE(sim.uploadLog().at(3), (std::pair<QString, QByteArray>{"lib/Comms.mpy", comms.at(2)}));

        // Up to date: every stage is passed over, nothing is offered or sent,
        // and the error log is asked for after the check.
        const qsizetype before = sim.received().size();
        reboot(QStringLiteral("2.0.4"));
        // Each stage passed over costs one more version request, so three stages need at least
        // three.
        QTRY_VERIFY_WITH_TIMEOUT(sim.received().mid(before).count("version\n") >= 3, Settle);
        QTRY_VERIFY_WITH_TIMEOUT(sim.received().mid(before).contains("retrieve file\nerrors.txt\n"), Settle);
        QTRY_VERIFY_WITH_TIMEOUT(!manager->firmwareUpdating(), Settle);
        QCOMPARE(closer.seen.size(), 3);
        QCOMPARE(sim.uploadLog().size(), 4);
        QCOMPARE(sim.bootloaderRequests(), 0);

        // The device's own files were backed up under its serial number.
        const QString lib = cache() + "/KX1/lib/";
        // Waits for this backup alone and then compares the other two directly, which relies on
        // them being written before it.
        QTRY_COMPARE_WITH_TIMEOUT(readFile(lib + "SIM0001-rgbOffset.py"), rgbOffsetPy, Settle);
        QCOMPARE(readFile(lib + "SIM0001-settings.py"), settingsPy);
        QCOMPARE(readFile(lib + "SIM0001-pins.py"), pinsPy);
        // The incoming copy is a temporary file beside the backup and must be gone once the backup
        // is in place.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(lib + "SIM0001-incoming-rgbOffset.py"), Settle);
        KX1Ports::setEnumerator([] { return QList<SerialPortEntry>(); });
        // The simulator is a local object and ends with this function, while the manager would
        // live until cleanup(). Destroying the manager here keeps it from talking to a device that
        // is gone; the later reset in cleanup() then does nothing.
        manager.reset();
    }
};

// The dialogs, the window and the menu are widgets, so this test needs the full application
// object, unlike the transfer tests.
QTEST_MAIN(TestKX1Update)
#include "tst_kx1_update.moc"
