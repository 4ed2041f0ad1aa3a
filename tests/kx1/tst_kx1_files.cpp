// The device manager's handling of files fetched from the device and sent to
// it: empty-lux values, settings copies, colour-offset checks, the error log
// with its ignore list, empty fetches and sent files.
#include "../support/PostedEvents.h"
#include "ModalCloser.h"
#include "../support/TestFiles.h"

#include <kx1/KX1Manager.h>
#include <kx1/KX1SettingsDialog.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Upper bound in milliseconds for the waits on work done in the background.
constexpr int Settle = 30000;

// The error lines offered by an error-log dialog, row by row.
QStringList offeredRows(QDialog *dialog)
{
    // Reads the first grid layout found in the dialog, where column 1 holds the texts; a dialog
    // without a grid gives an empty list.
    QStringList rows;
    auto *grid = dialog->findChild<QGridLayout *>();
    if (!grid)
        return rows;
    // Starts at 1 because row 0 holds no error line. A grid can also count rows without an item in
    // this column, and those are skipped.
    for (int row = 1; row < grid->rowCount(); ++row) {
        QLayoutItem *item = grid->itemAtPosition(row, 1);
        if (auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr) {
            // A label that could interpret markup adds an extra row, so the comparison with the
            // expected rows fails even if its text is right.
            if (label->textFormat() != Qt::PlainText)
                rows.append(QStringLiteral("<not plain text>"));
            rows.append(label->text());
        }
    }
    return rows;
}
} // namespace

// No device takes part: the tests write a file where a fetch would have put it and then call the
// manager's handlers directly. Each function, and each data row, gets a new manager and a new
// folder.
class TestKX1Files : public QObject
{
    Q_OBJECT

    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<KX1Manager> manager;
    std::unique_ptr<QTemporaryDir> dir;

    QString cache() const { return dir->filePath(QStringLiteral("cache")); }
    // The file in which the manager keeps the error lines the user chose not to see again, one per
    // line.
    QString ignoreList() const { return dir->filePath(QStringLiteral("config/ignored_device_errors.txt")); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
        settings.clear();
        // Stored before the manager is created, so that whatever reads this setting finds the
        // temporary folder and not one of the user's.
        settings.setValue(QStringLiteral("ConfigurationDirectory"), dir->filePath(QStringLiteral("config")));
        settings.sync();
        window = std::make_unique<QMainWindow>();
        QMenu *menu = window->menuBar()->addMenu(QStringLiteral("Device"));
        manager = std::make_unique<KX1Manager>(menu, window.get(), QStringLiteral("TN"));
        manager->initializeMenu();
        QVERIFY(manager->setCachePath(QDir(cache())));
        QVERIFY(manager->setConfigPath(QDir(dir->filePath(QStringLiteral("config")))));
        QVERIFY(manager->setLogPath(QDir(dir->filePath(QStringLiteral("logs")))));
    }
    void cleanup()
    {
        // The manager goes before the window and menu it was given, and the folder last, since the
        // manager's paths lie in it.
        manager.reset();
        window.reset();
        dir.reset();
    }

    void emptyLux_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected"); // -1: nothing emitted
        // Blanks around the number are accepted, but 12a must not pass as 12, and -5 has no place
        // in the unsigned value that is emitted. This also leaves -1 free as the mark for "nothing
        // emitted".
        QTest::newRow("number with blanks") << QByteArray(" 1234 \n") << 1234;
        QTest::newRow("not a number") << QByteArray("12a") << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QTest::newRow("negative") << QByteArray("-5") << -1;
    }
    void emptyLux()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        const QString path = cache() + QStringLiteral("/KX1/emptyLux.txt");
        QVERIFY(writeBytes(path, content));
        // The count is checked right after the call, so the value has to be reported before
        // KX1FileReceived returns.
        QSignalSpy spy(manager.get(), &KX1Manager::EmptyLuxReceived);
        manager->KX1FileReceived(path);
        if (expected < 0) {
            QCOMPARE(spy.count(), 0);
        } else {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(int(spy.first().first().value<uint16_t>()), expected);
        }
    }

    // The manager has no simulator until a file has been received. The second call must keep the
    // object made by the first, which is why the pointers are compared. The lux file serves only
    // as a file to receive.
    void firstFetchCreatesOneSimulator()
    {
        QVERIFY(!manager->simulator());
        const QString path = cache() + QStringLiteral("/KX1/emptyLux.txt");
        QVERIFY(writeBytes(path, "1"));
        manager->KX1FileReceived(path);
        auto *first = manager->simulator();
        QVERIFY(first);
        manager->KX1FileReceived(path);
        QCOMPARE(manager->simulator(), first);
    }

    void settingsCopies_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("editorOpens");
        // Both rows are settings files and both are reported by signal. The copy in lib, with a
        // serial number in front of its name, is a backup and must not open the editor.
        QTest::newRow("backup copy") << "lib/SIM0001-settings.py" << false;
        QTest::newRow("device settings") << "settings.py" << true;
    }
    void settingsCopies()
    {
        QFETCH(QString, name);
        QFETCH(bool, editorOpens);
        const QString path = cache() + QStringLiteral("/KX1/") + name;
        QVERIFY(writeBytes(path, "sample_rate = 4\n"));
        QSignalSpy spy(manager.get(), &KX1Manager::SettingsFileReceived);
        ModalCloser closer;
        int editors = 0;
        int rate = 0;
        // Runs while the editor is open, the only time its slider can be read.
        closer.beforeClose = [&](QDialog *dialog) {
            if (auto *editor = qobject_cast<KX1SettingsDialog *>(dialog)) {
                ++editors;
                rate = editor->sampleRateSlider()->value();
            }
        };
        // Ends the editor as cancelled, so nothing is saved from it.
        closer.resultFor = [](QDialog *) { return int(QDialog::Rejected); };
        manager->KX1FileReceived(path);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().first().toString(), path);
        // The result is checked without a wait, because the editor runs and closes inside
        // KX1FileReceived.
        QCOMPARE(editors, editorOpens ? 1 : 0);
        if (editorOpens)
            QCOMPARE(rate, 4);
    }

    void emptySettingsGetDefaultsAndOpenEditor()
    {
        const QString path = cache() + QStringLiteral("/KX1/settings.py");
        QVERIFY(writeBytes(path, QByteArray()));
        ModalCloser closer;
        closer.resultFor = [](QDialog *) { return int(QDialog::Rejected); };
        // Two dialogs follow in this order: the box saying that the file was empty, closed by its
        // OK button, and then the settings editor, which is cancelled.
        manager->KX1EmptyFile(path);
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Requested File was Empty"));
        QCOMPARE(closer.seen.at(0).text,
                 QStringLiteral("The ") + path + QStringLiteral(" file was empty, so no log file was received"));
        // The empty file has been filled with default settings by now, even though the editor was
        // cancelled.
        QVERIFY(readBytes(path).startsWith("display_type = \"SSD1306\" # SH1106 or SSD1306\n"));
    }

    void rgbOffset_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("corrupt");
        // The check looks for nan and inf as whole words in either case, with or without a sign.
        // So "infinity" and the "nano" in a comment don't count, although both begin with such a
        // word.
        QTest::newRow("NaN") << QByteArray("r = NaN\ng = 1.0\n") << true;
        QTest::newRow("nan upper case") << QByteArray("r = NAN\n") << true;
        QTest::newRow("inf word") << QByteArray("b = inf\n") << true;
        QTest::newRow("negative inf") << QByteArray("b = -inf\n") << true;
        QTest::newRow("infinity") << QByteArray("b = infinity\n") << false;
        QTest::newRow("nano") << QByteArray("# nano\nr = 1.02\n") << false;
        QTest::newRow("plain values") << QByteArray("r = 1.0\ng = 0.98\n") << false;
    }
    void rgbOffset()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, corrupt);
        const QString fetched = cache() + QStringLiteral("/KX1/rgbOffset.py");
        QVERIFY(writeBytes(fetched, content));
        QSignalSpy offsets(manager.get(), &KX1Manager::RgbOffsetReceived);
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        manager->KX1FileReceived(fetched);
        // The content is reported as it was fetched, even when it is corrupt; what differs is the
        // fate of the file, which is removed when corrupt and kept otherwise.
        QCOMPARE(offsets.count(), 1);
        QCOMPARE(offsets.first().first().toString(), QString::fromUtf8(content));
        QCOMPARE(QFile::exists(fetched), !corrupt);
        if (corrupt) {
            // The folder is new and holds no cached copy to fall back on, so the message can only
            // ask for a new calibration.
            QCOMPARE(status.count(), 1);
            QCOMPARE(status.first().first().toString(),
                     QStringLiteral("[KX1] Corrupted RGB calibration detected (inf/nan). No cached copy available — "
                                    "please recalibrate."));
        } else {
            QCOMPARE(status.count(), 0);
        }
    }

    // The cached copy answers a corrupt fetch; a corrupt cached copy does not.
    void rgbOffsetRecovery_data()
    {
        QTest::addColumn<QByteArray>("cached");
        QTest::addColumn<QString>("message");
        // The cached copy goes through the same check as the fetched file. Only a copy that passes
        // is used, and the message tells the user which of the two cases it was.
        QTest::newRow("clean cached copy")
            << QByteArray("r = 1.0\n") << "[KX1] Corrupted RGB calibration detected (inf/nan). Restored from cached copy.";
        QTest::newRow("corrupt cached copy")
            << QByteArray("r = nan\n")
            << "[KX1] Corrupted RGB calibration detected. Cached copy is also bad — please recalibrate.";
    }
    void rgbOffsetRecovery()
    {
        QFETCH(QByteArray, cached);
        QFETCH(QString, message);
        // No device is connected, so the serial part of the name is empty.
        const QString cachedPath = cache() + QStringLiteral("/KX1/lib/-rgbOffset.py");
        QVERIFY(writeBytes(cachedPath, cached));
        const QString fetched = cache() + QStringLiteral("/KX1/lib/-incoming-rgbOffset.py");
        // Corrupt in both rows, so the outcome depends on the cached copy alone.
        QVERIFY(writeBytes(fetched, "g = inf\n"));
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        manager->KX1FileReceived(fetched);
        QCOMPARE(status.count(), 1);
        QCOMPARE(status.first().first().toString(), message);
        // The corrupt fetch is removed in both cases, so it can't be picked up later as a
        // calibration.
        QVERIFY(!QFile::exists(fetched));
        QCOMPARE(readBytes(cachedPath), cached); // never overwritten by a corrupt fetch
    }

    void cleanBackupReplacesCachedCopy()
    {
        // An older value that must give way: after the fetch the cached copy holds 1.5 and no
        // longer 0.5, and the incoming file is gone.
        const QString cachedPath = cache() + QStringLiteral("/KX1/lib/-rgbOffset.py");
        QVERIFY(writeBytes(cachedPath, "r = 0.5\n"));
        const QString fetched = cache() + QStringLiteral("/KX1/lib/-incoming-rgbOffset.py");
        QVERIFY(writeBytes(fetched, "r = 1.5\n"));
        manager->KX1FileReceived(fetched);
        QCOMPARE(readBytes(cachedPath), QByteArray("r = 1.5\n"));
        QVERIFY(!QFile::exists(fetched));
    }

    void errorLogOffersSortedDistinctRows()
    {
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        // A repeated line, leading blanks and markup in one file. The signal and the clipboard get
        // the trimmed lines in file order with B twice, while the dialog offers each line once,
        // sorted, with the tags shown as text.
        QVERIFY(writeBytes(path, "B\n  A <b>bold</b>\nB\n"));
        QSignalSpy spy(manager.get(), &KX1Manager::ErrorLogReceived);
        ModalCloser closer;
        QStringList rows;
        QString clipboard;
        // Called for the error dialog and again for the message box that follows it. The box is
        // skipped so that it does not overwrite what was read from the first.
        closer.beforeClose = [&](QDialog *dialog) {
            if (qobject_cast<QMessageBox *>(dialog))
                return;
            // Everything has to be read here, since the dialog is closed as soon as this function
            // returns.
            rows = offeredRows(dialog);
            for (QPushButton *button : dialog->findChildren<QPushButton *>())
                if (button->text() == QLatin1String("Copy Errors to Clipboard"))
                    button->click();
            clipboard = QGuiApplication::clipboard()->text();
            // Ignore the second row.
            auto boxes = dialog->findChildren<QCheckBox *>();
            // The rows are sorted, so index 1 is the line B, the one expected in the ignore list
            // below.
            boxes.at(1)->setChecked(true);
        };
        manager->KX1FileReceived(path);
        // The log is read in the background; the dialogs follow its report.
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, Settle);
        QCOMPARE(spy.first().first().toStringList(), (QStringList{"B", "A <b>bold</b>", "B"}));
        QCOMPARE(rows, (QStringList{"A <b>bold</b>", "B"}));
        QCOMPARE(clipboard, QStringLiteral("B\nA <b>bold</b>\nB"));
        QCOMPARE(closer.seen.size(), 2);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Error.txt Contents"));
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Error Log Received"));
        QCOMPARE(readBytes(ignoreList()), QByteArray("B\n"));

        // Next time the ignored line is not offered; the list only grows.
        rows.clear();
        // Both lists are emptied first, so that leftovers from the first round can't satisfy the
        // checks of the second.
        closer.seen.clear();
        closer.beforeClose = [&](QDialog *dialog) {
            if (!qobject_cast<QMessageBox *>(dialog))
                rows = offeredRows(dialog);
            // Ticks each box on offer, here only the one for the line with markup. Its line is
            // added behind B, which shows that the ignore list is appended to and not sorted or
            // rewritten.
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                box->setChecked(true);
        };
        manager->KX1FileReceived(path);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 2, Settle);
        QCOMPARE(rows, (QStringList{"A <b>bold</b>"}));
        QCOMPARE(readBytes(ignoreList()), QByteArray("B\nA <b>bold</b>\n"));

        // Every line ignored: no dialog and no closing box, the lines are still reported.
        closer.seen.clear();
        manager->KX1FileReceived(path);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 3, Settle);
        // An absence can't be waited for, so events still queued are handled first; a dialog
        // opened late would then be on record.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(closer.seen.size(), 0);
    }

    // What is read of a log is bounded: a single line of 1 MB is cut to a
    // line a person can read, and of two reads only the later is reported.
    void errorLogReadIsBounded()
    {
        // Only the lines that were read matter here, so no dialog is wanted.
        manager->setSuppressErrorDialog(true);
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        // The long line has 1048576 characters and ends in a carriage return and a line feed,
        // unlike its neighbours.
        QVERIFY(writeBytes(path, "first\n" + QByteArray(1 << 20, 'x') + "\r\nlast\n"));
        QSignalSpy spy(manager.get(), &KX1Manager::ErrorLogReceived);
        manager->KX1FileReceived(path);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, Settle);
        const QStringList lines = spy.first().first().toStringList();
        // Three lines in and three out: the cut-off part of the long line is dropped and not
        // passed on as further lines.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("first"));
        // The first 4096 characters are kept and an ellipsis marks the cut, 4097 characters in
        // all.
        QCOMPARE(lines.at(1), QString(4096, QLatin1Char('x')) + QChar(0x2026));
        // Reading goes on behind the long line, so the entries after it are not lost.
        QCOMPARE(lines.at(2), QStringLiteral("last"));
    }

    // A log of two million lines: the dialog offers a bounded, scrolling list
    // of the newest distinct lines and says how many it left out; what is
    // checked there still goes onto the ignore list.
    void hugeErrorLogOffersNewestLines()
    {
        const int count = 2000000;
        // Gives a different short text for each number, written in base 36: 35 becomes ez and 36
        // becomes e10. None is longer than six characters, which keeps two million lines small.
        const auto lineText = [](int i) { return QByteArray("e") + QByteArray::number(i, 36); };
        QByteArray log;
        log.reserve(count * 6);
        for (int i = 0; i < count - 1; ++i)
            log += lineText(i) + '\n';
        log += lineText(0) + '\n'; // the oldest line again, now the newest
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        QVERIFY(writeBytes(path, log));
        log.clear();
        // The newest line but one is ignored already.
        QVERIFY(writeBytes(ignoreList(), lineText(count - 2) + '\n'));

        QSignalSpy spy(manager.get(), &KX1Manager::ErrorLogReceived);
        ModalCloser closer;
        QStringList rows;
        QString leftOutText;
        bool scrolls = false;
        // Takes what is needed from the error dialog while it is open; the message box that
        // follows is passed over.
        closer.beforeClose = [&](QDialog *dialog) {
            if (qobject_cast<QMessageBox *>(dialog))
                return;
            rows = offeredRows(dialog);
            scrolls = dialog->findChild<QScrollArea *>() != nullptr;
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (label->text().startsWith(QLatin1String("Not shown")))
                    leftOutText = label->text();
            // Ignore the first row offered.
            dialog->findChildren<QCheckBox *>().at(0)->setChecked(true);
        };
        manager->KX1FileReceived(path);
        // Waits for both dialogs to be closed and not just for the signal. The limit is longer
        // than Settle because of the size of the log.
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, 120000);
        QCOMPARE(spy.count(), 1);
        // The limit applies to the dialog only: the signal still carries all the lines, the
        // repeated one included.
        QCOMPARE(spy.first().first().toStringList().size(), count);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("KX1 Error.txt Contents"));

        // A bounded list, in a scroll area, of the newest distinct lines not
        // ignored, sorted; the rest is counted.
        QVERIFY2(!rows.isEmpty() && rows.size() <= 1000, qPrintable(QString::number(rows.size())));
        QVERIFY(scrolls);
        QStringList newest{QString::fromLatin1(lineText(0))};
        for (int i = count - 3; newest.size() < rows.size(); --i)
            newest.append(QString::fromLatin1(lineText(i)));
        // The dialog picks its lines by age but shows them sorted, so the expected list is sorted
        // only after it has been picked.
        std::sort(newest.begin(), newest.end());
        QCOMPARE(rows, newest);
        const int distinct = count - 1;
        // The distinct lines without the ignored one and without those shown; with 1000 rows that
        // leaves 1998998.
        const int leftOut = distinct - 1 - int(rows.size());
        QVERIFY2(leftOutText.startsWith(QStringLiteral("Not shown: %1 older entries.").arg(leftOut)),
                 qPrintable(leftOutText));
        // The line ignored before stays in front, and the first row, ticked above, follows it.
        QCOMPARE(readBytes(ignoreList()), lineText(count - 2) + '\n' + rows.first().toLatin1() + '\n');
    }

    void cancelledErrorLogKeepsIgnoreList()
    {
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        QVERIFY(writeBytes(path, "E1\nE2\n"));
        ModalCloser closer;
        // Ticks the boxes although the dialog is then cancelled, so there is a choice that could
        // wrongly be saved.
        closer.beforeClose = [](QDialog *dialog) {
            for (QCheckBox *box : dialog->findChildren<QCheckBox *>())
                box->setChecked(true);
        };
        // Applies to the error dialog; a message box with an OK button is closed through that
        // button instead.
        closer.resultFor = [](QDialog *) { return int(QDialog::Rejected); };
        manager->KX1FileReceived(path);
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 2, Settle);
        // The closing message box comes after a cancelled dialog too.
        QCOMPARE(closer.seen.at(1).title, QStringLiteral("Error Log Received"));
        // Not even an empty ignore list may be created.
        QVERIFY(!QFile::exists(ignoreList()));
    }

    void suppressedErrorLogOnlyReports()
    {
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        QVERIFY(writeBytes(path, "E1\n"));
        manager->setSuppressErrorDialog(true);
        QSignalSpy spy(manager.get(), &KX1Manager::ErrorLogReceived);
        ModalCloser closer;
        manager->KX1FileReceived(path);
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, Settle);
        // Gives a dialog that might still follow the signal the chance to open before its absence
        // is checked.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(closer.seen.size(), 0);
    }

    void unreadableErrorLogShowsBox()
    {
        const QString path = dir->filePath(QStringLiteral("logs/Logs/errors.txt"));
        // Suppressing the error dialog must not hide the box that reports a log that can't be
        // opened.
        manager->setSuppressErrorDialog(true);
        ModalCloser closer;
        manager->KX1FileReceived(path); // never written
        QTRY_COMPARE_WITH_TIMEOUT(closer.seen.size(), 1, Settle);
        QCOMPARE(closer.seen.at(0).text,
                 QStringLiteral("The KX1 Indicates it sent the errors.txt file, but Tintara is unable to open the file."));
    }

    void errorLogFolderThatCannotBeMade()
    {
        // A plain file where the log folder should be.
        const QString blocker = dir->filePath(QStringLiteral("blocked"));
        QVERIFY(writeBytes(blocker, "x"));
        // The log path is set while nothing named Logs is in the way, so this step succeeds. Only
        // then does the plain file take that name, which leaves the failure to KX1GetErrorLog.
        QVERIFY(manager->setLogPath(QDir(dir->path())));
        QFile::rename(blocker, dir->filePath(QStringLiteral("Logs")));
        ModalCloser closer;
        manager->KX1GetErrorLog();
        // The box has been shown and closed by the time the call returns, so no wait is needed.
        QCOMPARE(closer.seen.size(), 1);
        QCOMPARE(closer.seen.at(0).title, QStringLiteral("Error Logging Failed"));
        QCOMPARE(closer.seen.at(0).text,
                 QStringLiteral("Unable to create path: %1/Logs for KX1 Error Logs.").arg(dir->path()));
    }

    void sentSettingsRemoveStaleConfigCopy()
    {
        // A leftover copy below the config folder, which must be gone once the device has received
        // the settings.
        const QString stale = dir->filePath(QStringLiteral("config/KX1/KX1/settings.py"));
        QVERIFY(writeBytes(stale, "x"));
        QSignalSpy status(manager.get(), &KX1Manager::StatusMsg);
        // The path is made up and no such file exists; the status message repeats it unchanged.
        manager->KX1FileReceivedOnPi(QStringLiteral("/some/where/settings.py"));
        QVERIFY(!QFile::exists(stale));
        QCOMPARE(status.first().first().toString(), QStringLiteral("[KX1 File Sent] /some/where/settings.py"));
    }
};

QTEST_MAIN(TestKX1Files)
#include "tst_kx1_files.moc"
