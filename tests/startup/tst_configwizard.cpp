/*
 * Drives the configuration wizard, the first-run management that opens it and the copy functions
 * beneath them, then compares the files, settings, message texts and dialog results they leave.
 * The tests share one temporary folder and the application's persistent settings; before a test or
 * data row runs, the settings are cleared and a new current folder is stored in them. A call that
 * opens a modal window does not return until the window closes, so a timer-based helper has to
 * exist before the call and acts from inside the window's event loop. Walks through the wizard
 * keep one order: show, next to the choice page, pick a button, next to the last page, then Finish
 * or Cancel.
 */
#include "FileFixtures.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowSessionSupport.h"
#include "startup/DefaultFileDeployment.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/ConfigWizard.h"

#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>

#include <sys/stat.h>

namespace {

using FileFixtures::readFile;
using FileFixtures::writeFile;

// Gives a new object on the same store at each call. QSettings objects on one store within a
// process see each other's changes at once, so a test can read back through a new object what the
// wizard wrote through its own.
QSettings applicationSettings()
{
    // QSettings cannot be copied or moved; returning it by value works because C++17 builds the
    // object directly in the caller.
    return QSettings(AppIdentity::OrganizationName, AppIdentity::ApplicationName);
}

// Closes every message box that appears and remembers its title and text.
class MessageBoxCloser : public QObject
{
public:
    // Starts polling at once. Create it before the action that may raise a box: the box blocks the
    // test code, but its nested event loop still fires this timer.
    MessageBoxCloser()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const auto boxes = QApplication::topLevelWidgets();
            for (QWidget *widget : boxes) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                // A box that was closed but not yet deleted is still a top-level widget; the
                // visibility check keeps it from being recorded again at the next tick.
                if (box && box->isVisible()) {
                    // Recorded as "title: text", so a box titled Warning gives "Warning: Selected
                    // directory does not exist.", the form the tests compare with.
                    messages << box->windowTitle() + ": " + box->text();
                    box->accept();
                }
            }
        });
        m_timer.start(20);
    }
    // Texts in the order the boxes were closed; tests also use its size to prove that no further
    // box came up.
    QStringList messages;

private:
    QTimer m_timer;
};

// Finds a radio button by its whole label, on whichever page of the wizard it sits, so the texts
// in the tests must equal the labels exactly. Null when no button carries the text.
QRadioButton *choiceButton(ConfigWizard &wizard, const QString &text)
{
    const auto buttons = wizard.findChildren<QRadioButton *>();
    for (QRadioButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Plays one choice on the next configuration wizard that runs modally:
// "cancel", "keep" (keep the current folder) or "move" (to movePath).
class WizardDriver : public QObject
{
public:
    // Must be constructed before the call that runs the wizard, since that call blocks until the
    // wizard closes. The lambda copies choice and movePath because it runs long after the
    // constructor's reference arguments may be gone.
    WizardDriver(const QString &choice, const QString &movePath)
    {
        connect(&m_timer, &QTimer::timeout, this, [this, choice, movePath] {
            QWidget *modal = QApplication::activeModalWidget();
            // After an earlier version the management dialog comes first; its
            // "No Previous Tintara" leads on to the wizard.
            if (modal && modal->objectName() == QLatin1String("configurationManagementDialog")) {
                // The timer can tick again before the dialog has closed; the flag makes sure that
                // the button is clicked once.
                if (!managementShown) {
                    managementShown = true;
                    // The click is queued so that this slot returns first. A QTimer does not fire
                    // again while its own slot is running, so a wizard opened from a direct click
                    // would wait for a driver that cannot tick.
                    for (QPushButton *button : modal->findChildren<QPushButton *>())
                        if (button->text() == QLatin1String("No Previous Tintara"))
                            QMetaObject::invokeMethod(button, &QPushButton::click, Qt::QueuedConnection);
                }
                return;
            }
            // With no modal window, or with some other one in front, the cast gives null and the
            // next tick tries again.
            auto *wizard = qobject_cast<ConfigWizard *>(modal);
            if (!wizard)
                return;
            // Stopped before the wizard is touched: the steps below can enter nested event loops,
            // where another tick would play the choice a second time.
            m_timer.stop();
            shown = true;
            importOffered = false;
            if (choice == "cancel") {
                wizard->reject();
                return;
            }
            // From the intro page to the choice page. A button reports itself visible only while
            // its page is shown, so importOffered has to be read here, between the two calls of
            // next().
            wizard->next();
            importOffered = choiceButton(*wizard, "Import configuration from older version")->isVisible();
            if (choice == "move")
                choiceButton(*wizard, "Move configuration to new location")->setChecked(true);
            wizard->next();
            if (choice == "move")
                wizard->findChild<QLineEdit *>()->setText(movePath);
            wizard->button(QWizard::FinishButton)->click();
        });
        m_timer.start(20);
    }
    // True once a ConfigWizard was the active modal window. Still false after the blocking call
    // returns, it means that the wizard was never asked.
    bool shown = false;
    // True once the dialog that precedes the wizard was seen and its button clicked.
    bool managementShown = false;
    // Read on the choice page, so it stays false for "cancel", which never gets that far.
    bool importOffered = false;

private:
    QTimer m_timer;
};

} // namespace

class TestConfigWizard : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object, so folders made by one test are still there for the next;
    // fixed folder names must therefore differ between tests.
    QTemporaryDir m_dir;
    // The folder stored as the current configuration; init() gives it a new path each time.
    QString m_current;

private slots:
    // Qt Test calls this once, before the first init() and so before any wizard is built.
    void initTestCase() { tintaraInitResources(); }

    // Qt Test calls this before each test function and, for a data-driven one, before each row, so
    // a row cannot see settings left by the row before it.
    void init()
    {
        QSettings settings = applicationSettings();
        // Also drops the "version" entry, whose presence would make ManageConfiguration skip the
        // wizard. The older program's settings are a separate store and are not touched here.
        settings.clear();
        // The random number gives a folder without files from earlier tests; leftovers there would
        // change what counts as newer or as already copied.
        m_current = m_dir.filePath(QStringLiteral("current-%1").arg(QRandomGenerator::global()->generate()));
        settings.setValue(AppIdentity::ConfigurationDirectoryKey, m_current);
        settings.sync();
        // The content "mine" is the marker that the move rows of choices() look for in both the
        // old and the new folder.
        writeFile(m_current + "/Filaments/personal_library.json", "mine", QDateTime::currentDateTime());
    }

    void construction()
    {
        ConfigWizard wizard;
        QCOMPARE(wizard.windowTitle(), QStringLiteral("Configuration Location Setup"));
        QCOMPARE(wizard.minimumSize(), QSize(500, 400));
        QCOMPARE(wizard.wizardStyle(), QWizard::ModernStyle);
        QVERIFY(!wizard.pixmap(QWizard::WatermarkPixmap).isNull());
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        // 30 % of the available width and 40 % of the height, but at least 500 x 400 in each
        // direction. With 1920 x 1080 available this gives 576 x 432; with 1280 x 720 it would be
        // 384 x 288 and becomes 500 x 400.
        const QSize expected(int(available.width() * 0.3), int(available.height() * 0.4));
        QCOMPARE(wizard.size(), expected.expandedTo(QSize(500, 400)));
        QVERIFY(!(wizard.windowFlags() & Qt::WindowContextHelpButtonHint));

        // The import choice is offered only with an old configuration path.
        wizard.show();
        // show() enters the intro page and next() the choice page. Without both calls the button
        // would count as hidden whether or not it is offered.
        wizard.next();
        QVERIFY(!choiceButton(wizard, "Import configuration from older version")->isVisible());
        // The current folder serves as the old path here: init() put a Filaments folder into it,
        // which makes it a configuration.
        ConfigWizard withOld(m_current);
        withOld.show();
        withOld.next();
        QVERIFY(choiceButton(withOld, "Import configuration from older version")->isVisible());
        // Offering the import does not preselect it; keeping the current location stays the
        // default.
        QVERIFY(choiceButton(withOld, "Initial Install/Keep current configuration location")->isChecked());
    }

    // Import is offered only from a folder that holds a configuration.
    void importOfferedOnlyForAConfiguration_data()
    {
        QTest::addColumn<QString>("oldPath");
        QTest::addColumn<bool>("offered");
        // Qt Test runs a data function before init() of its first row, so the folders are built
        // under m_dir and not under m_current.
        const QString old = m_dir.filePath("offer");
        writeFile(old + "/filaments-only/Filaments/a.json", "a", QDateTime::currentDateTime());
        writeFile(old + "/settings-only/.usersettings.ini", "[Geometry]\n", QDateTime::currentDateTime());
        writeFile(old + "/defaults-only/defaults.json", "{}", QDateTime::currentDateTime());
        writeFile(old + "/device-only/KX1/code.py", "kx1", QDateTime::currentDateTime());
        writeFile(old + "/unrelated/notes.txt", "x", QDateTime::currentDateTime());
        // The entry has the right name but is a plain file, so the name alone must not count.
        writeFile(old + "/file-named-filaments/Filaments", "not a folder", QDateTime::currentDateTime());
        QVERIFY(QDir().mkpath(old + "/empty"));
        QTest::newRow("filament libraries") << old + "/filaments-only" << true;
        QTest::newRow("user settings") << old + "/settings-only" << true;
        QTest::newRow("default settings") << old + "/defaults-only" << true;
        QTest::newRow("device files") << old + "/device-only" << true;
        // A path to a file instead of a folder. The first start passes the program file as the old
        // path, so this has to be refused without an error.
        QTest::newRow("the program file") << QCoreApplication::applicationFilePath() << false;
        QTest::newRow("an unrelated folder") << old + "/unrelated" << false;
        QTest::newRow("a file named like a folder") << old + "/file-named-filaments" << false;
        QTest::newRow("an empty folder") << old + "/empty" << false;
        QTest::newRow("a missing folder") << old + "/missing" << false;
    }
    void importOfferedOnlyForAConfiguration()
    {
        QFETCH(QString, oldPath);
        QFETCH(bool, offered);
        // Asks the function directly and then through the wizard, so a failure shows whether the
        // rule or its use in the wizard is wrong.
        QCOMPARE(holdsConfiguration(oldPath), offered);
        ConfigWizard wizard(oldPath, initialConfigRules);
        wizard.show();
        wizard.next();
        QCOMPARE(choiceButton(wizard, "Import configuration from older version")->isVisible(), offered);
    }

    // At the size the wizard opens with, on a 1920 x 1080 screen, in the
    // default font and in the program's bold font, no page cuts a text.
    void pagesShowEveryTextWhole_data()
    {
        QTest::addColumn<bool>("programFont");
        QTest::newRow("default font") << false;
        QTest::newRow("program font") << true;
    }
    void pagesShowEveryTextWhole()
    {
        QFETCH(bool, programFont);
        // The application font is global state. It is set before any wizard exists, so that the
        // pages are laid out with it from the start.
        const QFont previousFont = QApplication::font();
        if (programFont)
            QApplication::setFont(QFont("DejaVu Sans", 10, QFont::Bold));
        // A failing QVERIFY returns from the function at once; the guard puts the font back even
        // then, so the following tests do not run in the bold font.
        auto restoreFont = qScopeGuard([&] { QApplication::setFont(previousFont); });

        // A folder that holds a configuration, so the import choice is shown too and the choice
        // page is measured with its full set of buttons.
        const QString old = m_dir.filePath("shots-old");
        writeFile(old + "/Filaments/a.json", "a", QDateTime::currentDateTime());
        // Without this variable the string is empty and no picture is written.
        const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        const QString prefix = programFont ? "program-font-" : "default-font-";
        for (const QString &choice : {QStringLiteral("Move configuration to new location"),
                                      QStringLiteral("Use existing configuration from another location")}) {
            // next() validates the page it leaves, and a message box raised by that would block
            // the walk; the closer removes it.
            MessageBoxCloser closer;
            ConfigWizard wizard(old, initialConfigRules);
            wizard.show();
            // Sizes and positions are reliable only once the window is on the screen, hence the
            // wait of up to 30 seconds.
            QVERIFY(QTest::qWaitForWindowExposed(&wizard, 30000));
            const QSize opened = wizard.size();
            // Step 0 is the intro page, step 1 the choice page and step 2 the last page, whose
            // content depends on the choice.
            for (int step = 0; step < 3; ++step) {
                QWizardPage *page = wizard.currentPage();
                QVERIFY(page);
                // Changing the page posts layout events; they have to be handled before anything
                // is measured.
                QCoreApplication::processEvents();
                // Prefix of the failure texts, for example "Move step 1: ".
                const QString where = choice.left(4) + " step " + QString::number(step) + ": ";
                // mapTo() turns the page's corner into wizard coordinates, so both rectangles have
                // the same origin and contains() can compare them.
                QVERIFY2(QRect(QPoint(), wizard.size()).contains(QRect(page->mapTo(&wizard, QPoint()), page->size())),
                         qPrintable(where + "page outside the wizard"));
                // The search is recursive, so widgets nested in group boxes or containers are
                // measured as well; mapTo() adds up the offsets of their parents.
                const auto widgets = page->findChildren<QWidget *>();
                for (QWidget *widget : widgets) {
                    // Hidden widgets take no part in the layout, so their geometry says nothing
                    // about cut texts.
                    if (!widget->isVisible())
                        continue;
                    const QString name = where + widget->metaObject()->className() + " ";
                    QVERIFY2(QRect(QPoint(), page->size()).contains(QRect(widget->mapTo(page, QPoint()), widget->size())),
                             qPrintable(name + "outside its page"));
                    // The size hint of a button covers its whole text; a narrower button would cut
                    // it.
                    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
                        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(name + button->text()));
                    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
                        // A wrapping label may be narrower than its text, so what counts is
                        // whether it is tall enough for the lines at its present width. A label
                        // without wrapping has one fixed width to reach.
                        if (label->wordWrap())
                            QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                                     qPrintable(name + label->text()));
                        else
                            QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name + label->text()));
                    }
                }
                // Screenshots to look at: each page once, the last page for both choices.
                if (!shots.isEmpty() && (step == 2 || choice.startsWith("Move"))) {
                    // Gives names such as "program-font-3-use-existing.png". The inner variable
                    // hides the page pointer of the same name within this block.
                    const QString page = step == 0   ? "1-intro"
                                         : step == 1 ? "2-choice"
                                                     : (choice.startsWith("Move") ? "3-move" : "3-use-existing");
                    // Saving a picture does not create folders, so the folder named by the
                    // variable has to exist or the test fails.
                    QVERIFY(wizard.grab().save(shots + "/" + prefix + page + ".png"));
                }
                // Chosen after the choice page was measured and before next(), because the last
                // page is filled according to the checked button.
                if (step == 1)
                    choiceButton(wizard, choice)->setChecked(true);
                // After step 2 no page follows and the wizard stays where it is.
                wizard.next();
            }
            // Growing is all it does: never below the size it opened with.
            QVERIFY(wizard.width() >= opened.width() && wizard.height() >= opened.height());
            wizard.reject();
        }
    }

    // Walks the wizard to its last page with one choice and a typed folder,
    // presses Finish and checks the result and what was stored.
    void choices_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("target"); // relative to the temp dir; "" keeps the field
        // Names what is put into the target beforehand: "hidden" a dot file, "full" an ordinary
        // file, "program" a file named like the running executable. "" creates nothing, so the
        // target does not exist.
        QTest::addColumn<QString>("prepare");
        // Otherwise the dialog result, which is the number of the operation carried out: 1 keep, 2
        // move, 3 use an existing folder.
        QTest::addColumn<int>("result");     // -1: the wizard stays open
        QTest::addColumn<QString>("message");
        QTest::newRow("keep current") << "Initial Install/Keep current configuration location" << "" << "" << 1 << "";
        QTest::newRow("move to a new folder") << "Move configuration to new location" << "new" << "" << 2 << "";
        // A folder that holds nothing but dot files passes as empty, so the move goes ahead.
        QTest::newRow("move to a folder of hidden entries") << "Move configuration to new location" << "hidden"
                                                            << "hidden" << 2 << "";
        QTest::newRow("move to a non-empty folder")
            << "Move configuration to new location" << "full" << "full" << -1
            << "Warning: Selected directory is not empty. Please choose an empty directory.";
        // The target is recognised by a file with the program's name. It is also not empty, so the
        // row shows that this message takes precedence over the one about a non-empty folder.
        QTest::newRow("move into the program's folder")
            << "Move configuration to new location" << "withprogram" << "program" << -1
            << "Warning: The configuration directory cannot be placed in the Tintara application folder. Please "
               "choose a different location.";
        // The same kind of folder that a move refuses is accepted here, because an existing
        // configuration is expected to hold files.
        QTest::newRow("use an existing folder") << "Use existing configuration from another location" << "full"
                                                << "full" << 3 << "";
        QTest::newRow("use a missing folder") << "Use existing configuration from another location" << "missing"
                                              << "" << -1 << "Warning: Selected directory does not exist.";
    }
    void choices()
    {
        QFETCH(QString, choice);
        QFETCH(QString, target);
        QFETCH(QString, prepare);
        QFETCH(int, result);
        QFETCH(QString, message);

        // The row's name is part of the folder name, for example "full-use an existing folder",
        // because two rows use "full" and share m_dir.
        const QString targetPath = target.isEmpty() ? QString() : m_dir.filePath(target + "-" + QTest::currentDataTag());
        if (prepare == "hidden")
            writeFile(targetPath + "/.hidden", "x", QDateTime::currentDateTime());
        else if (prepare == "full")
            writeFile(targetPath + "/something.txt", "x", QDateTime::currentDateTime());
        else if (prepare == "program")
            writeFile(targetPath + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName(), "x",
                      QDateTime::currentDateTime());

        MessageBoxCloser closer;
        ConfigWizard wizard;
        QSignalSpy finished(&wizard, &QDialog::finished);
        wizard.show();
        wizard.next();
        choiceButton(wizard, choice)->setChecked(true);
        wizard.next();
        auto *edit = wizard.findChild<QLineEdit *>();
        // The field starts with the stored folder; the row without a target finishes with exactly
        // this text.
        QCOMPARE(edit->text(), m_current);
        if (!targetPath.isEmpty())
            edit->setText(targetPath);
        wizard.button(QWizard::FinishButton)->click();
        // Retries for a few seconds until the expected number of messages, 0 or 1, has been seen
        // or the wizard has finished. The checks below then decide which of these was right.
        QTRY_VERIFY(closer.messages.size() == (message.isEmpty() ? 0 : 1) || !finished.isEmpty());

        const QString stored = applicationSettings().value(AppIdentity::ConfigurationDirectoryKey).toString();
        // A refused folder leaves three things unchanged: the wizard is open, finished() was not
        // emitted and the stored folder is the old one.
        if (result < 0) {
            QVERIFY(finished.isEmpty());
            QVERIFY(wizard.isVisible());
            QCOMPARE(closer.messages, QStringList{message});
            QCOMPARE(stored, m_current);
            return;
        }
        QCOMPARE(finished.size(), 1);
        QCOMPARE(wizard.result(), result);
        QVERIFY(closer.messages.isEmpty());
        if (result == 1) {
            QCOMPARE(stored, m_current);
            // Keeping the location is more than closing the wizard: it creates the configuration
            // folders in the current folder and the document folders in the documents folder.
            for (const QString &name : configFolderNames)
                QVERIFY2(QFileInfo(m_current + "/" + name).isDir(), qPrintable(name));
            for (const QString &name : documentFolderNames)
                QVERIFY2(QFileInfo(AppIdentity::documentsFolder() + "/" + name).isDir(), qPrintable(name));
            return;
        }
        // Both remaining results, 2 and 3, store the typed folder and create the device folders in
        // it; only the move also brings files along.
        QCOMPARE(stored, targetPath);
        QVERIFY(QFileInfo(targetPath + "/KX-1/update").isDir());
        if (result == 2) {
            // A move copies; the old folder is left as it was.
            QCOMPARE(readFile(targetPath + "/Filaments/personal_library.json"), QByteArray("mine"));
            QCOMPARE(readFile(m_current + "/Filaments/personal_library.json"), QByteArray("mine"));
        }
    }

    // With no stored folder, keep-current deploys into the per-user
    // application data folder and still stores nothing.
    void keepCurrentWithoutStoredFolder()
    {
        // init() stored a folder, so it has to be removed again to get the state without an entry.
        QSettings settings = applicationSettings();
        settings.remove(AppIdentity::ConfigurationDirectoryKey);
        settings.sync();
        ConfigWizard wizard;
        wizard.show();
        wizard.next();
        wizard.next();
        QCOMPARE(wizard.findChild<QLineEdit *>()->text(), AppIdentity::defaultConfigurationDirectory());
        wizard.button(QWizard::FinishButton)->click();
        QCOMPARE(wizard.result(), int(ConfigWizard::Operation::KeepCurrent));
        // contains() rather than value(): an entry holding the default path would look the same as
        // none if the values were compared.
        QVERIFY(!applicationSettings().contains(AppIdentity::ConfigurationDirectoryKey));
        QVERIFY(QFileInfo(AppIdentity::defaultConfigurationDirectory() + "/KX-1/update").isDir());
    }

    // The import runs when the last page is entered; Cancel then stores
    // nothing but leaves the copies.
    void importOnEntryThenCancel()
    {
        const QString old = m_dir.filePath("old-install");
        writeFile(old + "/Filaments/vendor.json", "old vendor", QDateTime::currentDateTime());
        ConfigWizard wizard(old, initialConfigRules);
        // The wizard takes its rules from the constructor argument; the import below depends on
        // them.
        QCOMPARE(wizard.copyRules().size(), initialConfigRules.size());
        wizard.show();
        wizard.next();
        choiceButton(wizard, "Import configuration from older version")->setChecked(true);
        wizard.next();
        // Neither Finish nor Cancel has been pressed yet, so this proves that entering the page
        // did the copying.
        QCOMPARE(readFile(m_current + "/Filaments/vendor.json"), QByteArray("old vendor"));
        wizard.button(QWizard::CancelButton)->click();
        // 0 is QDialog::Rejected, which differs from the operation numbers that a finished wizard
        // returns.
        QCOMPARE(wizard.result(), 0);
        QCOMPARE(applicationSettings().value(AppIdentity::ConfigurationDirectoryKey).toString(), m_current);

        // A second import finds every file already there: it says so, copies
        // nothing and still finishes.
        MessageBoxCloser closer;
        // The first import left vendor.json in m_current with a date that is not older than the
        // source, so the one file found is not due for copying.
        ConfigWizard second(old, initialConfigRules);
        second.show();
        second.next();
        choiceButton(second, "Import configuration from older version")->setChecked(true);
        second.next();
        QTRY_COMPARE(closer.messages.size(), 1);
        QCOMPARE(closer.messages.first(), "Import: Nothing was imported from " + old
                                              + ": its 1 configuration file(s) are already in " + m_current
                                              + " at the same or a newer date.");
        // The message came when the page was entered. Finish returns 4, the import operation, and
        // the count below shows that it does not repeat the message.
        second.button(QWizard::FinishButton)->click();
        QCOMPARE(second.result(), 4);
        QCOMPARE(closer.messages.size(), 1);
    }

    // An old folder whose configuration holds no file at all imports nothing:
    // that is reported as a failure, never as a success.
    void emptyImportIsReported()
    {
        const QString old = m_dir.filePath("old-empty-install");
        // Folders without a file in them: the names fit a configuration, yet there is nothing to
        // copy.
        QVERIFY(QDir().mkpath(old + "/Filaments/Vendor Libraries"));
        QVERIFY(QDir().mkpath(old + "/KX1"));
        MessageBoxCloser closer;
        ConfigWizard wizard(old, initialConfigRules);
        QSignalSpy finished(&wizard, &QDialog::finished);
        wizard.show();
        wizard.next();
        choiceButton(wizard, "Import configuration from older version")->setChecked(true);
        wizard.next();
        const QString expected = "Error: Failed to copy configuration files from old version.\n" + old
                                 + " holds no configuration files.";
        QTRY_COMPARE(closer.messages, QStringList{expected});
        // Finish reports the same failure again, so the list holds the text twice, and the wizard
        // stays open.
        wizard.button(QWizard::FinishButton)->click();
        QTRY_COMPARE(closer.messages, (QStringList{expected, expected}));
        QVERIFY(finished.isEmpty());
        QVERIFY(wizard.isVisible());
        wizard.reject();
        QCOMPARE(applicationSettings().value(AppIdentity::ConfigurationDirectoryKey).toString(), m_current);
    }

    // A location that cannot be stored is reported, and the wizard stays open
    // instead of claiming the change.
    void unstorableLocationIsReported()
    {
        const QString target = m_dir.filePath("existing-config");
        writeFile(target + "/Filaments/a.json", "a", QDateTime::currentDateTime());
        const QString settingsFile = applicationSettings().fileName();
        // init() has written the settings, so the file exists; remove() returning false would mean
        // that the path is not the one in use.
        QVERIFY(QFile::remove(settingsFile));
        // A folder at the path of the settings file makes writing the settings fail there.
        QVERIFY(QDir().mkpath(settingsFile));
        // Removes the folder however the test ends; otherwise the init() of the next test could
        // not store its settings either.
        auto restore = qScopeGuard([&] { QDir().rmdir(settingsFile); });

        MessageBoxCloser closer;
        ConfigWizard wizard;
        QSignalSpy finished(&wizard, &QDialog::finished);
        wizard.show();
        wizard.next();
        choiceButton(wizard, "Use existing configuration from another location")->setChecked(true);
        wizard.next();
        wizard.findChild<QLineEdit *>()->setText(target);
        wizard.button(QWizard::FinishButton)->click();
        QTRY_COMPARE(closer.messages,
                     QStringList{"Error: Could not store the configuration location in " + settingsFile + "."});
        QVERIFY(finished.isEmpty());
        QVERIFY(wizard.isVisible());
        wizard.reject();
    }

    // Folder and copy failures show the system's reason under the message.
    void failuresGiveTheReason()
    {
        const QString target = m_dir.filePath("blocked");
        // A plain file called Logs prevents a folder of that name from being created, which gives
        // a failure that does not depend on access rights.
        writeFile(target + "/Logs", "a file where a folder belongs", QDateTime::currentDateTime());
        MessageBoxCloser closer;
        ConfigWizard wizard;
        wizard.show();
        wizard.next();
        choiceButton(wizard, "Use existing configuration from another location")->setChecked(true);
        wizard.next();
        wizard.findChild<QLineEdit *>()->setText(target);
        wizard.button(QWizard::FinishButton)->click();
        QTRY_COMPARE(closer.messages.size(), 1);
        // The first line says which step failed and the second gives the reason with the full
        // path.
        QCOMPARE(closer.messages.first(), "Error: Failed to create document folder: " + target + "/Logs\nCannot create "
                                              "folder " + target + "/Logs: a file of that name is in the way");
        wizard.reject();

        // The repair reports the same in its label.
        QVERIFY(QDir().mkpath(m_current));
        writeFile(m_current + "/KX-1", "in the way", QDateTime::currentDateTime());
        ConfigWizard repairing;
        repairing.show();
        repairing.next();
        // After one next() the current page is the choice page, which owns the repair button and
        // its label.
        auto *page = qobject_cast<LocationChoicePage *>(repairing.currentPage());
        // The repair runs inside click(), so the label can be read on the next line without
        // waiting.
        page->repairButton()->click();
        QCOMPARE(page->statusLabel()->text(), "Repair failed: Failed to create document folder: " + m_current
                                                  + "/KX-1\nCannot create folder " + m_current
                                                  + "/KX-1: a file of that name is in the way");

        // A rule copy that cannot write names the file and the reason.
        const QString source = m_dir.filePath("reason-source");
        // In the target a.json is a folder, so the file of that name cannot be written.
        const QString copyTarget = m_dir.filePath("reason-target");
        // Newer than the folder in its way, so it is due to be copied.
        QVERIFY(QDir().mkpath(copyTarget + "/Filaments/a.json"));
        writeFile(source + "/Filaments/a.json", "a", QDateTime::currentDateTime().addDays(1));
        QString error;
        QVERIFY(!runConfigCopyRules(source, copyTarget, {{"Filaments", QString(), true}}, error));
        QVERIFY2(error.startsWith("Failed to copy directory: Filaments\nCannot copy " + source
                                  + "/Filaments/a.json to " + copyTarget + "/Filaments/a.json: "),
                 qPrintable(error));
        // The text "a.json: " has 8 characters, so the reason starts at its index + 8. A size
        // above index + 9 means a reason of at least two characters, whatever the system's wording
        // is.
        QVERIFY2(error.size() > error.indexOf("a.json: ") + 9, qPrintable(error));
    }

    // The first-run configuration management: which settings each outcome
    // leaves, and that the wizard is not asked again.
    void firstRunManagement_data()
    {
        QTest::addColumn<QString>("earlier"); // "", "configured" or "older program"
        QTest::addColumn<QString>("choice");
        QTest::addColumn<bool>("wizardShown");
        QTest::addColumn<QString>("folder"); // "current", "default" or "moved"
        // init() stored a folder, but a cancelled first start without older settings is expected
        // to end with the default one. With an older program's settings, as in the fourth row,
        // cancelling keeps the stored folder.
        QTest::newRow("cancelled first start") << "" << "cancel" << true << "default";
        QTest::newRow("kept folder") << "" << "keep" << true << "current";
        QTest::newRow("moved folder") << "" << "move" << true << "moved";
        QTest::newRow("older program's settings") << "older program" << "cancel" << true << "current";
        QTest::newRow("already configured") << "configured" << "cancel" << false << "current";
    }
    void firstRunManagement()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, choice);
        QFETCH(bool, wizardShown);
        QFETCH(QString, folder);

        // The older program has its own store, which init() does not clear, so each row empties it
        // before setting up its case.
        QSettings older(AppIdentity::OrganizationName, AppIdentity::PluginSettingsApplicationName);
        older.clear();
        // One entry, whatever its value, is enough here to count as an earlier installation.
        if (earlier == "older program")
            older.setValue("geometry", QByteArray("x"));
        older.sync();
        // The "version" entry is what marks the application as configured; with it present the
        // wizard is not expected.
        if (earlier == "configured") {
            QSettings settings = applicationSettings();
            settings.setValue("version", "0.9.0");
            settings.sync();
        }

        const QString moved = m_dir.filePath("managed-" + QString(QTest::currentDataTag()).replace(' ', '-'));
        WizardDriver driver(choice, moved);
        // Returns only after the dialogs are closed, so the driver above has to be running already
        // and its flags can be read right after.
        MainWindow::ManageConfiguration(true, nullptr);
        QCOMPARE(driver.shown, wizardShown);
        // The management dialog comes up for the older program's settings and in none of the other
        // rows.
        QCOMPARE(driver.managementShown, earlier == "older program");
        // The first start offers the program file as the old configuration:
        // that is no configuration folder, so no import is offered.
        if (wizardShown && choice != "cancel")
            QVERIFY(!driver.importOffered);

        const QSettings settings = applicationSettings();
        // The version is stored in every row, the cancelled ones included, which is why the second
        // call below does not ask again.
        QCOMPARE(settings.value("version").toString(), QStringLiteral("0.9.0"));
        const QString expected = folder == "current"   ? m_current
                                 : folder == "default" ? AppIdentity::defaultConfigurationDirectory()
                                                       : moved;
        QCOMPARE(settings.value(AppIdentity::ConfigurationDirectoryKey).toString(), expected);

        // Asked once only.
        WizardDriver again("cancel", QString());
        // If the wizard did come up again, the second driver would cancel it and the test would
        // fail instead of hanging.
        MainWindow::ManageConfiguration(true, nullptr);
        QVERIFY(!again.shown);
        older.clear();
    }

    // A first start deploys the shipped defaults and then runs the wizard,
    // whose kept folder gets the same files again: a file that holds the
    // same bytes is no question, at this start or at a later first start on
    // the same home folder. A shipped file that changed asks once, for that
    // file alone.
    void firstStartAsksOnlyAboutChangedFiles()
    {
        const QString program = m_dir.filePath("program-" + QString::number(QRandomGenerator::global()->generate()));
        const QDateTime shipped = QDateTime::currentDateTime().addDays(-1);
        writeFile(program + "/defaults.json", "{\"shipped\": 1}", shipped);
        writeFile(program + "/.usersettings.ini", "[Geometry]\n", shipped);
        // Sets the program folder for the whole process, so the guard on the next line resets it
        // for later tests.
        SessionSupport::setProgramFolder(program);
        const auto restore = qScopeGuard([] { SessionSupport::setProgramFolder(QString()); });
        // The lambda below captures this by reference, so a later change of programTime takes
        // effect at the next start.
        DeploymentSources sources;
        sources.programFolder = program;
        sources.programTime = shipped;
        sources.documentsFolder = m_dir.filePath("documents");

        // Plays one complete first start and leaves the questions asked in messages. It runs three
        // times on the same m_current, so each start finds the files of the one before.
        const auto firstStart = [&](QStringList &messages) {
            QSettings settings = applicationSettings();
            // Without the version entry the next start counts as a first one again, although the
            // files are still in place.
            settings.remove("version");
            settings.sync();
            QVERIFY(DeployDefaultUserFiles(m_current, sources));
            // Every question is answered with its default button (Enter).
            messages.clear();
            QTimer answerer;
            // A QPointer turns null when the box is deleted, so a later box that gets the same
            // address still counts as a new question.
            QPointer<QMessageBox> answered;
            connect(&answerer, &QTimer::timeout, this, [&messages, &answered] {
                auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                // The timer can meet the same box on several ticks; its text is recorded only at
                // the first.
                if (box != answered)
                    messages << box->windowTitle() + ": " + box->text();
                answered = box;
                QTest::keyClick(box, Qt::Key_Return);
            });
            answerer.start(20);
            // Runs beside the answerer: this timer plays the wizard, the other one handles the
            // message boxes that come up over it.
            WizardDriver driver("keep", QString());
            MainWindow::ManageConfiguration(true, nullptr);
            QVERIFY(driver.shown);
            QCOMPARE(applicationSettings().value(AppIdentity::ConfigurationDirectoryKey).toString(), m_current);
        };

        QStringList messages;
        // The defaults were deployed just before the wizard ran, so the files it finds have the
        // same bytes and no question is expected.
        firstStart(messages);
        QCOMPARE(messages, QStringList());
        QCOMPARE(readFile(m_current + "/defaults.json"), QByteArray("{\"shipped\": 1}"));
        QCOMPARE(readFile(m_current + "/.usersettings.ini"), QByteArray("[Geometry]\n"));

        firstStart(messages);
        QCOMPARE(messages, QStringList());

        // A newer program ships other defaults.
        writeFile(program + "/defaults.json", "{\"shipped\": 2}", QDateTime::currentDateTime());
        // The program's date moves on together with its file, as it would with a newer
        // installation.
        sources.programTime = QDateTime::currentDateTime();
        firstStart(messages);
        // One question for defaults.json; .usersettings.ini was not changed and is not mentioned.
        QCOMPARE(messages, QStringList{"Duplicate File Found: defaults.json file already exists, do you want to "
                                       "replace it with this file?"});
        // Answered with the default button, OK: replaced.
        QCOMPARE(readFile(m_current + "/defaults.json"), QByteArray("{\"shipped\": 2}"));
    }

    void repairReportsInItsLabel()
    {
        // Removes what init() created, so the repair has to build the folder anew and the check
        // for KX-1/update proves that it did.
        QDir(m_current).removeRecursively();
        ConfigWizard wizard;
        wizard.show();
        // A window that is not on the screen gets no paint events, and the filter below would
        // record nothing.
        QVERIFY(QTest::qWaitForWindowExposed(&wizard));
        wizard.next();
        auto *page = qobject_cast<LocationChoicePage *>(wizard.currentPage());
        QVERIFY(page);
        // What the label shows on the screen while the repair runs.
        struct PaintedTexts : QObject
        {
            QStringList texts;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                // The cast needs no check because the filter is installed on the label alone.
                if (event->type() == QEvent::Paint)
                    texts << static_cast<QLabel *>(watched)->text();
                // false passes the event on, so the label is still painted.
                return false;
            }
        } painted;
        page->statusLabel()->installEventFilter(&painted);
        // Something queued before the click (another click, a timer's call)
        // runs after the repair, not inside it.
        QString seenByQueuedCall = QStringLiteral("not run");
        // Queued before the click, so it runs as soon as events are processed; if the repair did
        // that itself, the text would already have changed at the check after it.
        QMetaObject::invokeMethod(
            &wizard, [&] { seenByQueuedCall = page->statusLabel()->text(); }, Qt::QueuedConnection);
        page->repairButton()->click();
        QCOMPARE(page->statusLabel()->text(), QStringLiteral("Configuration repaired successfully."));
        // The first text painted was the progress message, so it reached the screen during the
        // repair. value(0) gives an empty string when nothing was painted, so the comparison fails
        // without reading past the end.
        QCOMPARE(painted.texts.value(0), QStringLiteral("Repairing configuration..."));
        // Together with the painted text this shows that the label is repainted directly, without
        // letting other queued events run.
        QCOMPARE(seenByQueuedCall, QStringLiteral("not run"));
        QTRY_COMPARE(seenByQueuedCall, QStringLiteral("Configuration repaired successfully."));
        page->statusLabel()->removeEventFilter(&painted);
        QVERIFY(QFileInfo(m_current + "/KX-1/update").isDir());
        // A repair is not a choice of location, so the wizard's operation stays as it was.
        QCOMPARE(wizard.operation(), ConfigWizard::Operation::NoChange);
    }

    void copyRules()
    {
        const QString source = m_dir.filePath("rules-source");
        const QString target = m_dir.filePath("rules-target");
        const QDateTime old = QDateTime::currentDateTime().addDays(-2);
        writeFile(source + "/Filaments/a.json", "a", old);
        writeFile(source + "/KX1/code.py", "kx1", old);
        writeFile(source + "/Logs/keep.txt", "log", old);
        writeFile(source + "/defaults.json", "shipped defaults", old);
        writeFile(source + "/.usersettings.ini", "[Geometry]\n", old);
        // A file rule always replaces, even a newer file; a folder rule keeps newer files.
        writeFile(target + "/defaults.json", "newer defaults", QDateTime::currentDateTime());
        // Two days newer than the source file, so the folder rule has to leave it alone.
        writeFile(target + "/Filaments/a.json", "newer a", QDateTime::currentDateTime());

        QString error;
        QVERIFY2(runConfigCopyRules(source, target, initialConfigRules, error), qPrintable(error));
        QCOMPARE(readFile(target + "/defaults.json"), QByteArray("shipped defaults"));
        QCOMPARE(readFile(target + "/.usersettings.ini"), QByteArray("[Geometry]\n"));
        // Makes sure that a file rule creates a file and not a folder of that name.
        QVERIFY(QFileInfo(target + "/.usersettings.ini").isFile());
        QCOMPARE(readFile(target + "/Filaments/a.json"), QByteArray("newer a"));
        QCOMPARE(readFile(target + "/KX1/code.py"), QByteArray("kx1"));

        // A missing source stops the run at that rule.
        QVERIFY(QDir(source + "/Logs").removeRecursively());
        const QString fresh = m_dir.filePath("rules-fresh");
        QVERIFY(!runConfigCopyRules(source, fresh, initialConfigRules, error));
        QCOMPARE(error, QStringLiteral("Source directory does not exist: %1").arg(QDir(source).filePath("Logs")));
        // The rules run in order: the one for KX1 comes before Logs and its copy stays, while the
        // one for defaults.json comes later and is not reached.
        QVERIFY(QFileInfo::exists(fresh + "/KX1/code.py"));
        QVERIFY(!QFileInfo::exists(fresh + "/defaults.json"));
    }

    // The user's settings live in hidden files: they go along, newer only
    // like the rest. The recovery copies of the program's data folder and
    // entries that are no files (a FIFO) stay where they are.
    void copyDirectoryNewerOnly()
    {
        const QString source = m_dir.filePath("tree-source");
        const QString target = m_dir.filePath("tree-target");
        // The dates below are set relative to t, 60 seconds apart, so the comparison does not
        // depend on how fast the test runs or on coarse file times.
        const QDateTime t = QDateTime::currentDateTime().addDays(-1);
        // Equal dates count as not newer, so the target keeps its own text.
        writeFile(source + "/same.txt", "source", t);
        writeFile(target + "/same.txt", "target", t);
        writeFile(source + "/sub/newer.txt", "source", t.addSecs(60));
        writeFile(target + "/sub/newer.txt", "target", t);
        writeFile(source + "/.usersettings.ini", "[Geometry]\nMaximumWidthMM=300\n", t);
        writeFile(source + "/.lastUpdated", "stamp", t);
        writeFile(source + "/sub/.hidden", "hidden", t);
        writeFile(source + "/.older", "older", t);
        writeFile(target + "/.older", "newer", t.addSecs(60));
        writeFile(source + "/.autosave.1.0.tnt", "recovery", t);
        writeFile(source + "/.autosave-image.1.0.tnt", "recovery", t);
        // Opening a FIFO for reading waits for a writer, so a copy that tried it would hang the
        // test instead of failing.
        QVERIFY(::mkfifo(QFile::encodeName(source + "/pipe").constData(), 0600) == 0);
        // The source has no such file. It has to survive, since the copy adds to the target and
        // does not mirror the source.
        writeFile(target + "/only-target.txt", "stays", t);
        // Skipped entries are no failure: the result is true although the recovery copies and the
        // pipe were left out.
        QVERIFY(copyDirectoryIfNewer(source, target));
        QCOMPARE(readFile(target + "/same.txt"), QByteArray("target"));
        QCOMPARE(readFile(target + "/sub/newer.txt"), QByteArray("source"));
        QCOMPARE(readFile(target + "/.usersettings.ini"), QByteArray("[Geometry]\nMaximumWidthMM=300\n"));
        QCOMPARE(readFile(target + "/.lastUpdated"), QByteArray("stamp"));
        QCOMPARE(readFile(target + "/sub/.hidden"), QByteArray("hidden"));
        QCOMPARE(readFile(target + "/.older"), QByteArray("newer"));
        QVERIFY(!QFileInfo::exists(target + "/.autosave.1.0.tnt"));
        QVERIFY(!QFileInfo::exists(target + "/.autosave-image.1.0.tnt"));
        QVERIFY(!QFileInfo::exists(target + "/pipe"));
        QCOMPARE(readFile(target + "/only-target.txt"), QByteArray("stays"));
    }
};

// Creates a QApplication, which the wizards and message boxes need; QTEST_GUILESS_MAIN would
// provide only a core application.
QTEST_MAIN(TestConfigWizard)
#include "tst_configwizard.moc"
