// The installer and remover driven through their real dialogs: packages
// made with bsdtar from the fixture plugins, every trust decision, the
// queues and their start-up passes.
#include "ModalAnswer.h"
#include "../support/PostedEvents.h"
#include "../support/WaitPanel.h"

#include "plugins/PluginInstaller.h"
#include "plugins/PluginRemover.h"
#include "plugins/PluginTrust.h"
#include "startup/AppIdentity.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPluginLoader>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The plugin folder is joined in at compile time through FILE_PLUGIN_DIR. The function doesn't
// check that the file exists; package() finds that out when its copy fails.
QString fixture(const QString& name)
{
    return QStringLiteral(FILE_PLUGIN_DIR "/%1.so").arg(name);
}

// Every call opens a new QSettings on the same organization and application names. Objects on the
// same names share their data within a process, so a value written by one is seen by the next
// without an explicit sync.
QSettings store()
{
    return QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                     QString::fromLatin1(AppIdentity::PluginSettingsApplicationName));
}

// A missing record or key comes back as an empty string, so a comparison with "trusted" or
// "rejected" also proves that the record was written.
QString trustValue(const QString& name, const char* key)
{
    return store().value(pluginTrustGroup(name) + QLatin1Char('/') + QLatin1String(key)).toString();
}

using Step = std::function<void(QWidget*)>;

} // namespace

// Each test starts from what init() leaves: an empty settings store, a new plugin folder and no
// staging root. A test then builds archives with package(), queues one step per expected window,
// and starts the installer or remover, whose call blocks while the steps answer its dialogs. What
// the steps saw collects in `seen`, and the test compares that, the settings and the files on disk
// with what it expects.
class TestPluginInstaller : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so sources, archives and plugin folders of earlier tests
    // stay beside those of the current one. Names made in it need a number of their own for that
    // reason.
    QTemporaryDir temp;
    QTemporaryDir tmpRoot;
    QMainWindow* window = nullptr;
    QString plugins;
    QStringList seen; // "title|text" of every modal answered
    // Shared by package() and init() and not reset, so the numbers in src, package and PlugIns
    // names have gaps but don't repeat. The first test gets PlugIns1, and a package made in it is
    // built from src2.
    int packageNumber = 0;

    // A package holding the fixtures (relative path -> fixture name).
    QString package(const QMap<QString, QString>& files, const QString& suffix = QStringLiteral(".zip"))
    {
        const QString source = temp.filePath(QStringLiteral("src%1").arg(++packageNumber));
        QDir().mkpath(source);
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const QString target = source + QLatin1Char('/') + it.key();
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QFile::copy() fails when the source doesn't exist. A name that is no fixture
            // therefore becomes a small file holding that name as text, which lets a package carry
            // files that are not plugins.
            if (!QFile::copy(fixture(it.value()), target)) {
                QFile file(target);
                file.open(QIODevice::WriteOnly);
                file.write(it.value().toUtf8());
            }
        }
        const QString path = temp.filePath(QStringLiteral("package%1%2").arg(packageNumber).arg(suffix));
        QProcess tar;
        // The tool runs inside the source folder and is given bare entry names, so paths in the
        // archive start at the package's top. A key of "lib/p.so" passes the entry "lib" and is
        // stored as lib/p.so, without the srcN part.
        tar.setWorkingDirectory(source);
        QStringList arguments{QStringLiteral("-cf"), path};
        // ".zip" selects the zip format; any other suffix gives a gzip-compressed tar, so the
        // suffix passed in should be one that fits, such as ".tgz".
        arguments << (suffix == QLatin1String(".zip") ? QStringList{"--format", "zip"} : QStringList{"-z"});
        arguments << QDir(source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        tar.start(QStringLiteral("bsdtar"), arguments);
        // The archive has to be complete before its path is handed to the installer.
        tar.waitForFinished();
        return path;
    }

    // A step that records the modal window and clicks a message box button.
    Step box(QMessageBox::StandardButton button)
    {
        // The entry is written before the click, because the click closes the box. A window that
        // is not a message box is recorded as its title and "|" with nothing after it, and
        // clickBox() rejects it if it is a dialog.
        return [this, button](QWidget* modal) {
            seen.append(modal->windowTitle() + QLatin1Char('|') + modalText(modal));
            clickBox(modal, button);
        };
    }
    // A step that records the review dialog's rows, may change checks,
    // then presses OK or Cancel.
    Step review(bool accept, QStringList* rows = nullptr, QList<bool>* checks = nullptr,
                std::function<void(QListWidget*)> change = nullptr)
    {
        // The capture copies the pointers, not the lists behind them, so `rows` and `checks` must
        // outlive the dialog. Locals of the calling test do, since the install call returns only
        // after the dialog has been answered.
        return [=, this](QWidget* modal) {
            seen.append(modal->windowTitle() + QStringLiteral("|review"));
            auto* list = modal->findChild<QListWidget*>();
            for (int i = 0; list && i < list->count(); ++i) {
                if (rows)
                    rows->append(list->item(i)->text());
                if (checks)
                    checks->append(list->item(i)->checkState() == Qt::Checked);
            }
            // Runs after the rows and check marks were read, so the recorded values show how the
            // dialog opened and not what `change` made of it.
            if (change && list)
                change(list);
            // With TINTARA_SHOT_DIR set, the dialog is also saved as a picture. This has to come
            // before the click, while the dialog is still open, and each review overwrites the
            // picture of the one before.
            const QByteArray shotDir = qgetenv("TINTARA_SHOT_DIR");
            if (!shotDir.isEmpty()) {
                QDir().mkpath(QString::fromLocal8Bit(shotDir));
                modal->grab().save(QString::fromLocal8Bit(shotDir) + QStringLiteral("/installer-review.png"));
            }
            auto* buttons = modal->findChild<QDialogButtonBox*>();
            QAbstractButton* answer =
                buttons ? buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel) : nullptr;
            // A failed check leaves only this lambda, not the test function, and keeps the null
            // button from being used. The message names the class and text of the window that came
            // instead, which usually shows which step is out of order.
            QVERIFY2(answer, qPrintable(QStringLiteral("not the review dialog: ") + modal->metaObject()->className()
                                        + QLatin1Char(' ') + modalText(modal)));
            answer->click();
        };
    }

    // The steps are armed before installPackages(), because its dialogs block and nothing could be
    // armed after the first one opens. There must be a step for every window the install opens.
    // Steps left over are dropped at the end, so that a test can go on to check that fewer windows
    // came than were allowed for.
    void runInstall(const QStringList& packages, QList<Step> steps, PluginInstaller& installer)
    {
        seen.clear();
        answerModals(steps);
        installer.installPackages(packages);
        QVERIFY(postedEventsDelivered());
        cancelPendingAnswers();
    }

    // Lists only the folders directly under the staging root. A root that doesn't exist gives an
    // empty list too, so "nothing staged" holds whether the root was emptied or was never made.
    QStringList stagedFolders() const
    {
        return QDir(PluginInstaller::stagingRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        // Qt takes its temporary path from TMPDIR on Unix, so this must be set before any test
        // asks for the staging root or opens an installer. It keeps temporary files of the run
        // inside `tmpRoot`, which is removed with the test object.
        qputenv("TMPDIR", tmpRoot.path().toLocal8Bit());
        window = new QMainWindow;
        window->resize(800, 600);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 30000));
    }
    void cleanupTestCase() { delete window; }

    // Also runs after a failed check, which returns from runInstall() or a test before its own
    // cancel is reached. Without it a leftover step would answer a window of the next test.
    void cleanup() { cancelPendingAnswers(); }

    void init()
    {
        // Empties the whole store, trust records and both queues included. Because the names come
        // from AppIdentity, the test needs a settings location of its own, or the plugin settings
        // of the user running it are erased.
        store().clear();
        plugins = temp.filePath(QStringLiteral("PlugIns%1").arg(++packageNumber));
        QDir().mkpath(plugins);
        // The staging root is shared by all tests, unlike the numbered plugin folder, and some
        // tests leave folders in it: a cancelled review keeps what it staged. Tests that count
        // staged folders rely on this removal.
        QDir(PluginInstaller::stagingRoot()).removeRecursively();
    }

    void emptyListFindsNothing()
    {
        PluginInstaller installer;
        installer.setDialogParent(window);
        // An empty list skips the review dialog and goes straight to the message box, so one step
        // is enough.
        runInstall({}, {box(QMessageBox::Ok)}, installer);
        QCOMPARE(seen, QStringList{"No Plugins Found|No valid plugins were found in the selected packages."});
    }

    void fileDialogChoosesPackages_data()
    {
        QTest::addColumn<bool>("choose");
        QTest::newRow("chosen") << true;
        QTest::newRow("nothing chosen") << false;
    }
    void fileDialogChoosesPackages()
    {
        QFETCH(bool, choose);
        const QString path = package({{"p.so", "fp_good"}});
        PluginInstaller installer;
        installer.createMenuAction(window);
        installer.setPluginFolder(plugins);
        QString caption;
        QStringList filters;
        QStringList rows;
        seen.clear();
        QList<Step> steps{[&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            // The step looks for the widget version of the file dialog. A native one would not
            // offer its name box as a child widget to type into.
            QVERIFY(dialog);
            caption = dialog->windowTitle();
            filters = dialog->nameFilters();
            if (choose) {
                // Typed as a person would, into an empty name box (no
                // downloads folder exists in the test's home, and a missing
                // start folder must not be offered as a name).
                auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(name);
                QCOMPARE(name->text(), QString());
                dialog->setDirectory(QFileInfo(path).absolutePath());
                name->setText(QFileInfo(path).absoluteFilePath());
                // accept() is protected in QFileDialog but public in QDialog, hence the cast. The
                // call is virtual, so the file dialog's own accept() still runs and takes the path
                // from the name box.
                static_cast<QDialog*>(dialog)->accept();
            } else {
                dialog->reject();
            }
        }};
        // The review is cancelled, so this test ends at the list of rows and installs nothing.
        // When no file is chosen, no review may open, and no step is armed for one.
        if (choose)
            steps.append(review(false, &rows));
        answerModals(steps);
        installer.installPlugin();
        QVERIFY(postedEventsDelivered());
        cancelPendingAnswers();
        QCOMPARE(caption, QStringLiteral("Select Plugin Package(s)"));
        QCOMPARE(filters, (QStringList{"Plugin Packages (*.zip *.tgz *.tar.gz)", "All Files (*)"}));
        QCOMPARE(rows, choose ? QStringList{"Good Plugin  -  new 1.0"} : QStringList());
        // The step for the file dialog doesn't write to `seen`, so a chosen package leaves one
        // entry, from the review, and an abandoned choice leaves none.
        QCOMPARE(seen.size(), choose ? 1 : 0);
    }

    void newSignedPluginInstallsWithoutQuestion()
    {
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QSignalSpy installed(&installer, &PluginInstaller::pluginInstalled);
        QStringList rows;
        QList<bool> checks;
        QSize reviewSize;
        // The first step wraps review() to measure the dialog while it is still open; calling the
        // step that review() returns then records the rows and presses OK. The second step answers
        // the summary box.
        runInstall({package({{"installable.so", "fp_installable"}})},
                   {[&](QWidget* modal) {
                        reviewSize = modal->size();
                        QCOMPARE(modal->findChildren<QLabel*>().size(), 2);
                        review(true, &rows, &checks)(modal);
                    },
                    box(QMessageBox::Ok)},
                   installer);
        QCOMPARE(reviewSize, QSize(640, 400));
        QCOMPARE(rows, QStringList{"Installable Plugin  -  new 1.10"});
        QCOMPARE(checks, QList<bool>{true});
        QCOMPARE(seen.last(), QStringLiteral("Plugins Installed|1 plugin(s) installed and activated."));
        QCOMPARE(installed.size(), 1);
        QCOMPARE(installed.first().first().toString(), plugins + QStringLiteral("/installable.so"));
        QVERIFY(stagedFolders().isEmpty());
        QCOMPARE(trustValue("Installable Plugin", "status"), QStringLiteral("trusted"));
        QCOMPARE(trustValue("Installable Plugin", "version"), QStringLiteral("1.10"));
        // The expected thumbprint is read from the fixture itself, so signing the fixtures with
        // another certificate doesn't need a change here.
        QCOMPARE(trustValue("Installable Plugin", "thumbprint"), verifyFileSignature(fixture("fp_installable")).thumbprint);
    }

    void replacementIsQueuedAndDoneAtStart()
    {
        // The old version sits under the very file name the package brings, so the new file can't
        // simply be added beside it. This is what turns the install into a queued replacement.
        QFile::copy(fixture("fp_installable_old"), plugins + QStringLiteral("/installable.so"));
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QStringList rows;
        QList<bool> checks;
        runInstall({package({{"installable.so", "fp_installable"}})}, {review(true, &rows, &checks), box(QMessageBox::Ok)},
                   installer);
        QCOMPARE(rows, QStringList{"Installable Plugin  -  new 1.10  |  installed 1.9"});
        // The row starts checked because 1.10 is newer than 1.9: the parts are compared as
        // numbers, 10 against 9, where a text comparison would put 1.9 last.
        QCOMPARE(checks, QList<bool>{true});
        QCOMPARE(seen.last(), QStringLiteral("Plugins Queued|0 plugin(s) installed now, 1 plugin(s) queued for "
                                             "replacement.\n\nPlugins will install the next time you start Tintara."));
        // The queue holds the path with links resolved. canonicalFilePath() returns an empty
        // string for a missing file, so the expected value can only be worked out here, before the
        // removal pass below deletes the old plugin.
        QCOMPARE(store().value("PluginsToRemove").toStringList(),
                 QStringList{QFileInfo(plugins + QStringLiteral("/installable.so")).canonicalFilePath()});
        const QVariantList queued = store().value("PluginsToInstall").toList();
        QCOMPARE(queued.size(), 1);
        const QString staged = queued.first().toMap().value("stagedPath").toString();
        QVERIFY(staged.startsWith(PluginInstaller::stagingRoot()));

        // The next start: removals, then installs.
        PluginRemover::processPendingRemovals(plugins);
        PluginInstaller next;
        next.processQueuedInstalls(plugins);
        QVERIFY(!store().contains("PluginsToRemove"));
        QVERIFY(!store().contains("PluginsToInstall"));
        // metaData() reads the version from the file without loading the plugin. The file name is
        // the same before and after, so the version is what proves that the replacement took
        // place.
        QCOMPARE(QPluginLoader(plugins + QStringLiteral("/installable.so")).metaData().value("MetaData").toObject().value("version").toString(),
                 QStringLiteral("1.10"));
        QVERIFY(!QFileInfo::exists(staged));
    }

    void versionsNotNewerStartUnchecked_data()
    {
        QTest::addColumn<QString>("installedFixture");
        QTest::addColumn<QString>("packageFixture");
        QTest::addColumn<QString>("row");
        QTest::addColumn<bool>("checked");
        QTest::newRow("older over newer") << "fp_installable" << "fp_installable_old"
                                          << "Installable Plugin  -  new 1.9  |  installed 1.10  (not newer)" << false;
        QTest::newRow("same version") << "fp_installable" << "fp_installable"
                                      << "Installable Plugin  -  new 1.10  |  installed 1.10  (not newer)" << false;
    }
    void versionsNotNewerStartUnchecked()
    {
        QFETCH(QString, installedFixture);
        QFETCH(QString, packageFixture);
        QFETCH(QString, row);
        QFETCH(bool, checked);
        QFile::copy(fixture(installedFixture), plugins + QStringLiteral("/sub/x.so"));
        QDir().mkpath(plugins + QStringLiteral("/sub"));
        // The installed copy is named x.so and lies one folder down, while the package brings
        // p.so. The row must still show the installed version, so the match can't depend on the
        // file's name or place.
        QFile::copy(fixture(installedFixture), plugins + QStringLiteral("/sub/x.so"));
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QStringList rows;
        QList<bool> checks;
        // Only the review is answered. With its single row left unchecked, pressing OK installs
        // nothing, and no summary box is expected.
        runInstall({package({{"p.so", packageFixture}})}, {review(true, &rows, &checks)}, installer);
        QCOMPARE(rows, QStringList{row});
        QCOMPARE(checks, QList<bool>{checked});
        // Left unchecked: no record, no copy, no queue.
        QVERIFY(store().allKeys().isEmpty());
        QVERIFY(!QFileInfo::exists(plugins + QStringLiteral("/p.so")));
    }

    void newestBinaryOneLevelDown()
    {
        QDir().mkpath(plugins + "/one/two");
        // The modification times rise by one day from file to file, starting three days ago. The
        // two newest must both lose: notes.txt because it is no .so, and newest.so because it is
        // two folders down. That leaves newer.so, two days old, ahead of top.so, three days old.
        const QStringList files{"/top.so", "/one/newer.so", "/one/two/newest.so", "/one/notes.txt"};
        QDateTime when = QDateTime::currentDateTime().addDays(-3);
        for (const QString& name : files) {
            QFile file(plugins + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
            // Closing flushes the byte written. Were it still buffered when the time is set below,
            // the later write would move the modification time to now and spoil the order.
            file.close();
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
            when = when.addDays(1);
        }
        PluginInstaller installer;
        QCOMPARE(installer.findPluginBinary(plugins), plugins + "/one/newer.so");
        QVERIFY(installer.findPluginBinary(temp.filePath("nothing")).isEmpty());
    }

    void versionOrder()
    {
        // Parts compare as numbers, so 10 beats 9. Missing parts count as zero, which makes 1.2
        // equal to 1.2.0; an empty version sorts below 1.0; and the "x" in 2.x adds nothing, so it
        // equals 2.0.
        QCOMPARE(PluginInstaller::compareVersions("1.10", "1.9"), 1);
        QCOMPARE(PluginInstaller::compareVersions("1.2", "1.2.0"), 0);
        QCOMPARE(PluginInstaller::compareVersions("", "1.0"), -1);
        QCOMPARE(PluginInstaller::compareVersions("2.x", "2.0"), 0);
        QList<int> parts;
        QVERIFY(!PluginInstaller::parseVersion("", parts));
        QVERIFY(PluginInstaller::parseVersion("1..2", parts));
        // The empty piece between the two dots is skipped and not read as zero, which would have
        // given 1, 0, 2.
        QCOMPARE(parts, (QList<int>{1, 2}));
    }

    void decisions_data()
    {
        QTest::addColumn<QString>("fixtureName");
        QTest::addColumn<int>("answer"); // button pressed in the question, 0 when none
        QTest::addColumn<QString>("questionTitle");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("installedNow");
        QTest::newRow("unsigned, yes") << "fp_plain" << int(QMessageBox::Yes) << "Unsigned Plugin" << "accepted" << true;
        QTest::newRow("unsigned, no") << "fp_plain" << int(QMessageBox::No) << "Unsigned Plugin" << "rejected" << false;
        // No message box button carries the Escape value, so clickBox() finds none and calls
        // reject() instead. That is how this row closes the question without pressing Yes or No,
        // and it must count as a refusal.
        QTest::newRow("unsigned, closed") << "fp_plain" << int(QMessageBox::Escape) << "Unsigned Plugin" << "rejected"
                                          << false;
        QTest::newRow("foreign, yes") << "fp_foreign" << int(QMessageBox::Yes) << "Plugin Signature Verification"
                                      << "accepted" << true;
        QTest::newRow("foreign, no") << "fp_foreign" << int(QMessageBox::No) << "Plugin Signature Verification"
                                     << "rejected" << false;
        QTest::newRow("tampered") << "tampered" << int(QMessageBox::Ok) << "Invalid Plugin Signature" << "rejected"
                                  << false;
        // The plugin itself is the signed fp_good; only the library packed in libs is unsigned.
        // The refusal is recorded under the plugin's name, and Ok merely acknowledges the box.
        QTest::newRow("unsigned helper library") << "helper" << int(QMessageBox::Ok) << "Plugin Signature Check Failed"
                                                 << "rejected" << false;
    }
    void decisions()
    {
        QFETCH(QString, fixtureName);
        QFETCH(int, answer);
        QFETCH(QString, questionTitle);
        QFETCH(QString, status);
        QFETCH(bool, installedNow);
        QMap<QString, QString> files{{"p.so", fixtureName}};
        // `name` is the plugin name the trust record is filed under, not the fixture's file name.
        // "tampered" and "helper" are no fixtures: both are built from fp_good, so their records
        // are looked up as "Good Plugin".
        QString name = fixtureName == QLatin1String("fp_plain") ? "Plain Plugin" : "Foreign Plugin";
        if (fixtureName == QLatin1String("tampered") || fixtureName == QLatin1String("helper")) {
            name = QStringLiteral("Good Plugin");
            files = {{"p.so", "fp_good"}};
            if (fixtureName == QLatin1String("helper"))
                files.insert(QStringLiteral("libs/libhelper.so.1"), QStringLiteral("fp_plain"));
        }
        const QString packagePath = package(files);
        if (fixtureName == QLatin1String("tampered")) {
            // Re-pack with one byte of the plugin changed.
            const QString source = temp.filePath(QStringLiteral("src%1").arg(packageNumber));
            QFile file(source + QStringLiteral("/p.so"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            file.seek(file.size() / 3);
            // peek() doesn't move the position, so the write lands on the same byte. The XOR flips
            // its lowest bit, for example 0x40 to 0x41, so the byte is certain to differ while the
            // file keeps its length.
            const char byte = file.peek(1).at(0);
            file.write(QByteArray(1, char(byte ^ 1)));
            file.close();
            QFile::remove(packagePath);
            QProcess tar;
            tar.setWorkingDirectory(source);
            tar.start("bsdtar", {"-cf", packagePath, "--format", "zip", "p.so"});
            tar.waitForFinished();
        }
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QList<Step> steps{review(true), box(QMessageBox::StandardButton(answer))};
        // Only an accepted plugin is followed by the summary box. `seen` then holds review,
        // question and summary, 3 entries, against 2 after a refusal.
        if (installedNow)
            steps.append(box(QMessageBox::Ok));
        runInstall({packagePath}, steps, installer);
        // value() gives an empty string when the question never came, so the comparison fails with
        // a readable message where indexing would go out of range.
        QCOMPARE(seen.value(1).section(QLatin1Char('|'), 0, 0), questionTitle);
        if (fixtureName == QLatin1String("fp_foreign")) {
            const SignatureInfo signature = verifyFileSignature(fixture("fp_foreign"));
            QCOMPARE(seen.value(1).section(QLatin1Char('|'), 1),
                     QStringLiteral("The plugin \"Foreign Plugin\" is signed by a different publisher than "
                                    "Tintara.\n\nSigner:  Foreign Plugin Works\nIssuer:  Foreign Plugin "
                                    "Works\nThumbprint:  %1\n\nDo you trust this publisher and want to install the "
                                    "plugin?")
                         .arg(signature.thumbprint));
            // Checked for both foreign rows: the thumbprint is recorded with a refusal as well as
            // with an acceptance.
            QCOMPARE(trustValue(name, "thumbprint"), signature.thumbprint);
        }
        if (fixtureName == QLatin1String("tampered"))
            QVERIFY(seen.value(1).endsWith(QStringLiteral("Signature digest mismatch — file may be tampered")));
        QCOMPARE(trustValue(name, "status"), status);
        QCOMPARE(QFileInfo::exists(plugins + QStringLiteral("/p.so")), installedNow);
        QCOMPARE(seen.size(), installedNow ? 3 : 2);
        if (installedNow)
            QCOMPARE(seen.last(), QStringLiteral("Plugins Installed|1 plugin(s) installed and activated."));
    }

    void extractionErrorAnswers_data()
    {
        QTest::addColumn<bool>("carryOn");
        QTest::newRow("yes goes on") << true;
        QTest::newRow("no stops") << false;
    }
    void extractionErrorAnswers()
    {
        QFETCH(bool, carryOn);
        const QString first = package({{"a.so", "fp_good"}});
        // This package holds only a .dll, and the test expects the installer to report it as an
        // extraction error. It stands between two usable packages, so the answer decides both
        // whether the third is reached and what becomes of the first.
        const QString broken = package({{"w.dll", "fp_good"}});
        const QString third = package({{"c.so", "fp_plain"}});
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QStringList rows;
        QList<Step> steps{box(carryOn ? QMessageBox::Yes : QMessageBox::No)};
        if (carryOn)
            steps.append(review(false, &rows));
        runInstall({first, broken, third}, steps, installer);
        QCOMPARE(seen.first().section(QLatin1Char('|'), 0, 0), QStringLiteral("Extraction Error"));
        QVERIFY(seen.first().endsWith(QStringLiteral("\n\nContinue with remaining packages?")));
        if (carryOn) {
            QCOMPARE(rows, (QStringList{"Good Plugin  -  new 1.0", "Plain Plugin  -  new 1.0"}));
            QCOMPARE(stagedFolders().size(), 2); // a cancelled review keeps them
        } else {
            QCOMPARE(seen.size(), 1);
            // Stopping also removes what the first package had already staged, unlike a cancelled
            // review.
            QVERIFY(stagedFolders().isEmpty());
        }
        QVERIFY(store().allKeys().isEmpty());
    }

    // The second of three packages unpacks slowly (a stand-in "7z"); its
    // wait shows "Preparing plugin 2 of 3..." with Cancel, and a click on
    // Cancel ends the whole installation: the tool stops, nothing is asked
    // and nothing stays staged.
    void cancelWhileUnpackingEndsTheInstallation()
    {
        const QString bin = temp.filePath(QStringLiteral("slowbin"));
        QDir().mkpath(bin);
        QFile script(bin + QStringLiteral("/7z"));
        QVERIFY(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // exec replaces the shell with sleep, so the process the installer starts is the sleeping
        // one itself. Stopping it leaves no child running on.
        script.write("#!/bin/sh\nexec sleep 20\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The outer packages are .tgz so that only the .zip in the middle meets the slow 7z.
        const QString first = package({{"a.so", "fp_good"}}, QStringLiteral(".tgz"));
        const QString slow = package({{"b.so", "fp_plain"}});
        const QString third = package({{"c.so", "fp_plain"}}, QStringLiteral(".tgz"));
        const QByteArray oldPath = qgetenv("PATH");
        // The folder goes in front, so its 7z is found before an installed one, and the old value
        // stays behind it for other tools.
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);

        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        QString panelText;
        // The slow package's panel; the others may show one too on a busy
        // machine.
        WaitPanelWatcher clicker(
            [&panelText](QWidget* panel) {
                panelText = waitPanelText(panel);
                clickWaitPanelCancel(panel);
            },
            QStringLiteral("Preparing plugin 2 of 3"));
        QElapsedTimer clock;
        clock.start();
        // With an empty list of steps, answerModals() arms nothing. The only click comes from the
        // panel watcher, so no question may open.
        runInstall({first, slow, third}, {}, installer);
        // Restored before the checks, since a failed one returns at once and would leave the slow
        // 7z in the path of later tests.
        qputenv("PATH", oldPath);
        // The tool would sleep for 20 seconds, so finishing within 15 shows that it was stopped
        // and not waited for.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(panelText, QStringLiteral("Preparing plugin 2 of 3..."));
        QCOMPARE(seen, QStringList());
        QVERIFY(stagedFolders().isEmpty());
        QVERIFY(QDir(plugins).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        QVERIFY(store().allKeys().isEmpty());
    }

    void binaryOnlyInSubFolderIsNoCandidate()
    {
        const QString path = package({{"lib/p.so", "fp_good"}});
        PluginInstaller installer;
        installer.setDialogParent(window);
        installer.setPluginFolder(plugins);
        // The first box refuses the one package and the second reports that no package is left.
        // The signed plugin in lib is not accepted, although findPluginBinary() does look one
        // folder down when called directly.
        runInstall({path}, {box(QMessageBox::Ok), box(QMessageBox::Ok)}, installer);
        QCOMPARE(seen, (QStringList{"Invalid Plugin|Could not identify a valid plugin inside:\n" + path,
                                    "No Plugins Found|No valid plugins were found in the selected packages."}));
    }

    void queuedInstallsAreCheckedAgain()
    {
        // Three queue entries: vanished, outside the staging root, and a
        // staged trusted plugin changed after it was queued.
        PluginInstaller installer;
        const QString root = PluginInstaller::stagingRoot();
        const QString vanished = root + QStringLiteral("/0b7c0000-0000-0000-0000-000000000000");
        const QString outside = temp.filePath(QStringLiteral("outside-payload"));
        QDir().mkpath(outside);
        QFile::copy(fixture("fp_plain"), outside + QStringLiteral("/evil.so"));
        const QString changed = root + QStringLiteral("/1b7c0000-0000-0000-0000-000000000000");
        QDir().mkpath(changed);
        QFile::copy(fixture("fp_plain"), changed + QStringLiteral("/p.so")); // recorded as trusted below
        // The record claims a signed plugin with this thumbprint, while the staged file is the
        // unsigned fp_plain. A trusted status alone must therefore not be enough: the file is held
        // against its record again at start-up.
        setPluginTrust(QStringLiteral("Plain Plugin"), Trusted, QStringLiteral("AB"), QStringLiteral("1.0"));
        const QString good = root + QStringLiteral("/2b7c0000-0000-0000-0000-000000000000");
        QDir().mkpath(good);
        QFile::copy(fixture("fp_good"), good + QStringLiteral("/good.so"));
        setPluginTrust(QStringLiteral("Good Plugin"), Trusted, QString(), QString());
        QVariantList queue;
        // `finalName` is set to the folder's path, yet the plugin must arrive as good.so, so the
        // installed name comes from the file in the staged folder.
        for (const QString& path : {vanished, outside, changed, good})
            queue.append(QVariantMap{{"stagedPath", path}, {"finalName", path}});
        store().setValue("PluginsToInstall", queue);
        installer.processQueuedInstalls(plugins);
        // The queue goes as a whole, refused entries included, so they are not tried again at the
        // next start. The folder outside the staging root keeps its contents.
        QVERIFY(!store().contains("PluginsToInstall"));
        QCOMPARE(QDir(plugins).entryList(QDir::Files), QStringList{"good.so"});
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/evil.so")));
    }

    void removerListsAndNames()
    {
        QDir().mkpath(plugins + QStringLiteral("/sub/deeper"));
        QDir().mkpath(plugins + QStringLiteral("/Skip.plugin"));
        // Two of the five may be listed. c.so lies two folders down, d.so is inside a .plugin
        // bundle, and e.dll has the wrong suffix.
        for (const char* path : {"/My.Tool.so", "/sub/b.so", "/sub/deeper/c.so", "/Skip.plugin/d.so", "/e.dll"})
            QFile::copy(fixture("fp_plain"), plugins + path);
        PluginRemover remover;
        remover.setPluginFolder(plugins);
        QStringList listed = remover.listInstalledPlugins();
        listed.sort();
        QCOMPARE(listed, (QStringList{plugins + "/My.Tool.so", plugins + "/sub/b.so"}));
        // The name is cut at the first dot, not the last, so My.Tool.so shows as "My".
        QCOMPARE(remover.displayName(plugins + "/My.Tool.so"), QStringLiteral("My"));
        QCOMPARE(remover.displayName(plugins + "/Skip.plugin"), QStringLiteral("Skip"));
    }

    void removerDialogs_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
    }
    void removerDialogs()
    {
        QFETCH(int, count);
        QFile::copy(fixture("fp_plain"), plugins + "/alpha.so");
        QFile::copy(fixture("fp_good"), plugins + "/beta.so");
        PluginRemover remover;
        remover.createMenuAction(window);
        remover.setPluginFolder(plugins);
        QSignalSpy marked(&remover, &PluginRemover::pluginMarkedForRemoval);
        QSize minimum;
        seen.clear();
        // This step records the bare title, without the "|" that box() adds, which is why the
        // first entry is compared with the title alone. It covers both rows: "two" presses Select
        // All, and "one" looks its plugin up by text, so the order of the list doesn't matter.
        answerModals({[&](QWidget* modal) {
                          seen.append(modal->windowTitle());
                          minimum = modal->minimumSize();
                          auto* list = modal->findChild<QListWidget*>();
                          if (count == 2) {
                              for (QPushButton* button : modal->findChildren<QPushButton*>())
                                  if (button->text() == QLatin1String("Select All"))
                                      button->click();
                          } else {
                              for (int i = 0; i < list->count(); ++i)
                                  if (list->item(i)->text() == QLatin1String("alpha"))
                                      list->item(i)->setCheckState(Qt::Checked);
                          }
                          modal->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
                      },
                      box(QMessageBox::Yes), box(QMessageBox::Ok)});
        remover.removePlugin();
        QVERIFY(postedEventsDelivered());
        QCOMPARE(seen.value(0), QStringLiteral("Remove Plugins"));
        QCOMPARE(minimum, QSize(500, 400));
        if (count == 1) {
            QCOMPARE(seen.value(1), QStringLiteral("Confirm Plugin Removal|Are you sure you want to remove this "
                                                   "plugin?\n\nalpha\n\nPlease close and reopen Tintara to complete "
                                                   "the removal."));
            QCOMPARE(seen.value(2), QStringLiteral("Plugins Marked for Removal|Plugin has been marked for "
                                                   "removal.\n\nPlease close and reopen Tintara to complete the "
                                                   "removal."));
        } else {
            QCOMPARE(seen.value(1), QStringLiteral("Confirm Plugin Removal|Are you sure you want to remove 2 "
                                                   "plugins?\n\nPlease close and reopen Tintara to complete the "
                                                   "removal."));
            QCOMPARE(seen.value(2), QStringLiteral("Plugins Marked for Removal|2 plugins have been marked for "
                                                   "removal.\n\nPlease close and reopen Tintara to complete the "
                                                   "removal."));
        }
        // One signal and one queue entry are expected per plugin, also when several are confirmed
        // in a single box.
        QCOMPARE(marked.size(), count);
        QCOMPARE(store().value("PluginsToRemove").toStringList().size(), count);
        // Nothing deleted before the next start.
        QVERIFY(QFileInfo::exists(plugins + "/alpha.so"));
    }

    void removerNoPluginsBox()
    {
        PluginRemover remover;
        remover.createMenuAction(window);
        remover.setPluginFolder(temp.filePath("missing-folder"));
        seen.clear();
        answerModals({box(QMessageBox::Ok)});
        remover.removePlugin();
        QCOMPARE(seen, QStringList{"No Plugins Found|No installed plugins found in:\n" + temp.filePath("missing-folder")});
    }

    void startupRemovalsStayInsideTheFolder()
    {
        QFile::copy(fixture("fp_plain"), plugins + "/inside.so");
        QFile::copy(fixture("fp_plain"), plugins + "/marked-twice.so");
        const QString outside = temp.filePath("outside.so");
        QFile::copy(fixture("fp_plain"), outside);
        // The link lies inside the plugin folder but its target doesn't, so a check of the plain
        // path would let it through.
        QVERIFY(QFile::link(outside, plugins + "/link.so"));
        QDir().mkpath(plugins + "/Bundle.plugin/Contents");
        QString error;
        QVERIFY(PluginRemover::markForRemoval(plugins + "/inside.so", &error));
        QVERIFY(PluginRemover::markForRemoval(plugins + "/marked-twice.so", &error));
        QVERIFY(PluginRemover::markForRemoval(plugins + "/marked-twice.so", &error));
        QVERIFY(PluginRemover::markForRemoval(plugins + "/Bundle.plugin", &error));
        QVERIFY(!PluginRemover::markForRemoval(plugins + "/gone.so", &error));
        QCOMPARE(error, QStringLiteral("Plugin file or bundle does not exist"));
        QStringList queue = store().value("PluginsToRemove").toStringList();
        // Four marks succeeded but give 3 entries: marking the same file twice reports success and
        // adds nothing. The missing file was refused with an error and not queued.
        QCOMPARE(queue.size(), 3);
        // Entries written by someone else: outside the folder, through a link,
        // and one already gone.
        queue << outside << plugins + "/link.so" << plugins + "/vanished.so";
        // Writing the list directly goes round the checks in markForRemoval(), so the start-up
        // pass has to judge each path itself.
        store().setValue("PluginsToRemove", queue);
        PluginRemover::processPendingRemovals(plugins);
        QVERIFY(!store().contains("PluginsToRemove"));
        QVERIFY(!QFileInfo::exists(plugins + "/inside.so"));
        QVERIFY(!QFileInfo::exists(plugins + "/marked-twice.so"));
        QVERIFY(!QFileInfo::exists(plugins + "/Bundle.plugin"));
        // Neither the link nor the file it points to may be removed, yet the queue is cleared, so
        // refused entries don't come back at the next start.
        QVERIFY(QFileInfo::exists(outside));
        QVERIFY(QFileInfo(plugins + "/link.so").isSymLink());
        // An empty queue leaves the store alone.
        PluginRemover::processPendingRemovals(plugins);
        QVERIFY(!store().contains("PluginsToRemove"));
    }
};

QTEST_MAIN(TestPluginInstaller)
#include "tst_plugininstaller.moc"
