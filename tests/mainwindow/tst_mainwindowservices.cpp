// The main window's defaults, profile, layout and Describe commands, run on
// the real window with its dialogs answered as a user would.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../support/TestFiles.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentUpdateDialog.h"
#include "services/ManageLayoutsDialog.h"
#include "services/ManageNamedDefaultsDialog.h"
#include "services/SaveSettingsDialog.h"
#include "services/TranslationManager.h"
#include "services/WindowLayouts.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResource>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>
#include <QScopeGuard>

#include <memory>

namespace {

// Texts come in menu order, hidden entries included. A separator would add an empty string, so
// comparing with an exact list also rules out stray separators.
QStringList entryTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// Rows are read top to bottom whatever is selected, so callers check both content and order.
QStringList listTexts(QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// A failed QVERIFY2 leaves only this helper: the test is marked as failed, but the caller carries
// on with nothing selected. The match covers the whole text, so leading blanks and a suffix such
// as " (current)" must be given as well.
void selectOnly(QListWidget *list, const QString &text)
{
    list->clearSelection();
    const auto found = list->findItems(text, Qt::MatchExactly);
    QVERIFY2(found.size() == 1, qPrintable(text));
    // Both the current item and the selection are set, so a button acts on this row whichever of
    // the two its handler looks at.
    list->setCurrentItem(found.first());
    found.first()->setSelected(true);
}

} // namespace

// All the slots share one window, built in initTestCase and released in cleanupTestCase, and Qt
// Test runs them in the order they are declared. Commands under test block in a modal dialog, so
// each test arms a whenModal handler first and then calls the command. Profiles, layouts and the
// current-layout setting are reset by init. The filament library, the window size and the user's
// defaults.json carry over from one test to the next, so checks on them must not assume a fresh
// start.
class TestMainWindowServices : public SharedWindowTest
{
    Q_OBJECT

private:
    QString defaultsFolder() const { return config() + QStringLiteral("/Defaults"); }
    QString layoutsFile() const { return config() + QStringLiteral("/layouts.ini"); }

    // Searches the window's whole object tree rather than the menu bar, so a submenu is found even
    // while it is hidden. The title must match exactly and the first match wins; null when there
    // is none.
    QMenu *submenu(const QString &title) const
    {
        for (QMenu *menu : window->findChildren<QMenu *>()) {
            if (menu->title() == title)
                return menu;
        }
        return nullptr;
    }

    // Runs the save-as command, typing `name` into its dialog and pressing
    // "Save"; true when the dialog closed (accepted, or cancelled after a
    // refusal).
    bool saveVia(void (MainWindow::*command)(), const QString &name)
    {
        // The handler has to be armed before the command runs, because the command returns only
        // once its dialog has closed. That also keeps the captured references valid while the
        // handler works.
        bool ran = false;
        whenModal<SaveSettingsDialog>([&](SaveSettingsDialog *dialog) {
            dialog->nameBox()->setEditText(name);
            dialog->saveButton()->click();
            // Still visible after the click means the save was refused. Cancelling ends the dialog
            // so the command can return. A true result therefore doesn't prove that anything was
            // saved; callers check the files, menus or message boxes for that.
            if (dialog->isVisible())
                dialog->cancelButton()->click();
            ran = true;
        });
        (window.get()->*command)();
        return ran;
    }

    // QVERIFY returns from this helper only, so after a failure the calling test keeps running,
    // though it is already marked as failed.
    void saveProfile(const QString &name) { QVERIFY(saveVia(&MainWindow::SaveDefaultsAs, name)); }

    // Compares the full text, including any trailing "...", and returns the first matching action
    // of the window or its children, or null.
    QAction *menuEntry(const QString &text) const
    {
        for (QAction *action : window->findChildren<QAction *>()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    // Triggers a menu entry whose command asks for a name in the save dialog.
    bool saveThroughMenu(const QString &entry, const QString &name)
    {
        // Checked before the handler is armed, so a missing entry leaves no handler waiting for
        // some later dialog.
        QAction *action = menuEntry(entry);
        if (!action)
            return false;
        bool ran = false;
        // Unlike saveVia, nothing cancels the dialog after a refusal, so the name must be one that
        // is accepted at the first press of "Save".
        whenModal<SaveSettingsDialog>([&](SaveSettingsDialog *dialog) {
            dialog->nameBox()->setEditText(name);
            dialog->saveButton()->click();
            ran = true;
        });
        action->trigger();
        return ran;
    }

private slots:
    void initTestCase()
    {
        // The folders are prepared before the window is built. If a check here fails, Qt Test runs
        // none of the test functions.
        QVERIFY(prepareFolders());
        buildWindow();
        QVERIFY(showExposed());
    }
    void cleanupTestCase() { releaseWindow(); }
    void init()
    {
        // Files and settings go first and the menus are rebuilt afterwards, so that no entry of
        // the previous test survives in a menu. The folder itself is removed too, so the first
        // profile saved in a test also shows that the command creates it.
        QDir(defaultsFolder()).removeRecursively();
        QFile::remove(layoutsFile());
        AppIdentity::programSettings().remove(QStringLiteral("CurrentLayout"));
        window->RebuildDefaultsMenu();
        window->RebuildLayoutsMenu({});
    }

    // The View and Options menu entries reach their commands.
    void menuEntriesReachCommands()
    {
        // Each save is confirmed in the file it writes, since a true result only says that the
        // dialog came up and was handled.
        QVERIFY(saveThroughMenu(QStringLiteral("Save Layout"), QStringLiteral("From Menu")));
        QVERIFY(WindowLayouts::readLayoutNames(layoutsFile()).contains(QStringLiteral("From Menu")));
        QVERIFY(saveThroughMenu(QStringLiteral("Save Defaults As..."), QStringLiteral("Menu Profile")));
        QVERIFY(QFileInfo::exists(defaultsFolder() + QStringLiteral("/Menu_Profile.json")));

        // The manager opens only when there is a profile to manage, so this step depends on "Menu
        // Profile" saved above. The flag is set in the handler and read after trigger() returns,
        // which is when the dialog has closed.
        bool managerOpened = false;
        whenModal<ManageNamedDefaultsDialog>([&](ManageNamedDefaultsDialog *dialog) {
            managerOpened = true;
            dialog->reject();
        });
        QAction *manage = menuEntry(QStringLiteral("Manage Named Defaults..."));
        QVERIFY(manage);
        manage->trigger();
        QVERIFY(managerOpened);

        bool layoutsOpened = false;
        whenModal<ManageLayoutsDialog>([&](ManageLayoutsDialog *dialog) {
            layoutsOpened = true;
            dialog->reject();
        });
        QAction *manageLayouts = menuEntry(QStringLiteral("Manage Layouts"));
        QVERIFY(manageLayouts);
        manageLayouts->trigger();
        QVERIFY(layoutsOpened);
    }

    // Profile names in file form, the picture left out, the overwrite
    // question, and the submenu listing them.
    void saveProfiles()
    {
        saveProfile(QStringLiteral("My Profile #2"));
        saveProfile(QStringLiteral("???"));
        const QJsonObject first = readJson(defaultsFolder() + QStringLiteral("/My_Profile_2.json"));
        QCOMPARE(first.value(QStringLiteral("defaults_name")).toString(), QStringLiteral("My Profile #2"));
        // Data tied to one picture must not end up in a profile. The key doubles as the failure
        // message, so a failing run names the one that slipped in.
        for (const char *key : {"stl", "image", "image_binary", "image_id", "thumbnail", "thumbnail_key", "adjustments"})
            QVERIFY2(!first.contains(QLatin1String(key)), key);
        // Shows that real settings were written; a file holding nothing but its name would pass
        // the absence checks above.
        QVERIFY(first.contains(QStringLiteral("layer_height")));
        QCOMPARE(readJson(defaultsFolder() + QStringLiteral("/unnamed.json")).value(QStringLiteral("defaults_name")),
                 QJsonValue(QStringLiteral("???")));

        // An existing name asks; No keeps the dialog open (then cancelled).
        QFile::setPermissions(defaultsFolder() + QStringLiteral("/My_Profile_2.json"),
                              QFile::ReadOwner | QFile::WriteOwner);
        // The raw bytes are kept so that even a rewrite with equal values in another layout would
        // be noticed. The lambda's QFile is closed on return, before the next save touches the
        // same path.
        const QByteArray before = [this] {
            QFile file(defaultsFolder() + QStringLiteral("/My_Profile_2.json"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        {
            BoxAnswerer boxes;
            boxes.answers = {QMessageBox::No};
            // The blanks around the name don't make it a new profile: it still meets the existing
            // one and raises the question. Layout names behave differently, see layouts().
            saveProfile(QStringLiteral(" My Profile #2 "));
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Confirm Overwrite")});
        }
        QFile file(defaultsFolder() + QStringLiteral("/My_Profile_2.json"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        // Still the two files from the start, so the refused save left no extra file behind.
        QCOMPARE(QDir(defaultsFolder()).entryList(QDir::Files).size(), 2);

        QMenu *menu = submenu(QStringLiteral("Load Named Defaults"));
        QVERIFY(menu);
        // Entries show the stored names, sorted by those names: "?" comes before "M". Sorted by
        // file name, My_Profile_2.json would have come before unnamed.json.
        QCOMPARE(entryTexts(menu), (QStringList{QStringLiteral("???"), QStringLiteral("My Profile #2")}));
        QVERIFY(menu->menuAction()->isVisible());
        QVERIFY(menu->menuAction()->isEnabled());
    }

    // Renamed twice and then deleted in one visit: the file of the name it
    // had at the start goes, the others stay; the last one deleted hides the
    // submenu.
    void manageProfiles()
    {
        saveProfile(QStringLiteral("Alpha"));
        saveProfile(QStringLiteral("Beta"));
        saveProfile(QStringLiteral("Gamma"));
        whenModal<ManageNamedDefaultsDialog>([](ManageNamedDefaultsDialog *dialog) {
            // A failed check returns from the lambda only. Without the guard the dialog would stay
            // open and ManageNamedDefaults would never return; with it the dialog closes on every
            // way out.
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            // One answer is taken per rename, so the list must hold as many as there are rename
            // clicks below: Alpha becomes Alpha 2, then Alpha 3.
            QStringList answers{QStringLiteral("Alpha 2"), QStringLiteral("Alpha 3")};
            dialog->setNameAsker([&answers](QWidget *, const QString &, QString *answer) {
                *answer = answers.takeFirst();
                return true;
            });
            // No answer is queued, yet the deletion goes through, so the answerer's default counts
            // as agreement here.
            BoxAnswerer boxes;
            selectOnly(dialog->list(), QStringLiteral("Alpha"));
            WindowTestEnv::screenshot(dialog, QStringLiteral("profile_manager.png"));
            dialog->renameButton()->click();
            selectOnly(dialog->list(), QStringLiteral("Alpha 2"));
            dialog->renameButton()->click();
            selectOnly(dialog->list(), QStringLiteral("Alpha 3"));
            dialog->deleteButton()->click();
            // A single box in all: renaming to a free name asks nothing, only the deletion does.
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Confirm Deletion")});
            QCOMPARE(listTexts(dialog->list()), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")}));
            // Closed by the guard, rejected: the edits apply however it closes.
        });
        window->ManageNamedDefaults();
        // Alpha.json is gone although the deleted entry was called "Alpha 3" by then, and neither
        // rename left a file of its own.
        QCOMPARE(QDir(defaultsFolder()).entryList(QDir::Files),
                 (QStringList{QStringLiteral("Beta.json"), QStringLiteral("Gamma.json")}));
        // This pointer is used again after the later visits, which relies on the rebuild refilling
        // the same QMenu instead of replacing it.
        QMenu *menu = submenu(QStringLiteral("Load Named Defaults"));
        QVERIFY(menu);
        QCOMPARE(entryTexts(menu), (QStringList{QStringLiteral("Beta"), QStringLiteral("Gamma")}));

        // One deleted and the other renamed to its name: the renamed one stays.
        whenModal<ManageNamedDefaultsDialog>([](ManageNamedDefaultsDialog *dialog) {
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            dialog->setNameAsker([](QWidget *, const QString &, QString *answer) {
                *answer = QStringLiteral("Beta");
                return true;
            });
            BoxAnswerer boxes;
            selectOnly(dialog->list(), QStringLiteral("Beta"));
            // The deletion comes first so that "Beta" is free when Gamma takes it. When the edits
            // are applied, removing the old Beta must not take the renamed profile with it.
            dialog->deleteButton()->click();
            selectOnly(dialog->list(), QStringLiteral("Gamma"));
            dialog->renameButton()->click();
        });
        window->ManageNamedDefaults();
        const QStringList files = QDir(defaultsFolder()).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        // The name stored in the file is what counts; the test leaves the file name itself open.
        QCOMPARE(readJson(defaultsFolder() + QLatin1Char('/') + files.first()).value(QStringLiteral("defaults_name")),
                 QJsonValue(QStringLiteral("Beta")));
        QCOMPARE(entryTexts(menu), QStringList{QStringLiteral("Beta")});

        // The last profile deleted: the submenu is hidden and disabled.
        whenModal<ManageNamedDefaultsDialog>([](ManageNamedDefaultsDialog *dialog) {
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            BoxAnswerer boxes;
            selectOnly(dialog->list(), QStringLiteral("Beta"));
            dialog->deleteButton()->click();
        });
        window->ManageNamedDefaults();
        // The folder, the entries and the submenu's own action are checked separately, because an
        // emptied menu could still be shown as a dead entry.
        QVERIFY(QDir(defaultsFolder()).entryList(QDir::Files).isEmpty());
        QVERIFY(menu->actions().isEmpty());
        QVERIFY(!menu->menuAction()->isVisible());
        QVERIFY(!menu->menuAction()->isEnabled());

        // Nothing to manage: a note, no dialog.
        BoxAnswerer boxes;
        // No whenModal handler is armed for this call, so only the message box is expected, and
        // the answerer closes it.
        window->ManageNamedDefaults();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Manage Named Defaults")});
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("There are no named defaults profiles to manage.")});
    }

    // Without the bundled defaults the user's file stays as it was.
    void factoryResetWithoutTheResource()
    {
        // A precondition: the bundled file must not be available here. The next test registers it
        // and takes it out again.
        QVERIFY(!QFile::exists(QStringLiteral(":/defaults.json")));
        const QString userDefaults = config() + QStringLiteral("/defaults.json");
        {
            // The inner scope closes the file, so its content is on disk before the window gets to
            // it.
            QFile file(userDefaults);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("{\"layer_height\": 0.08}");
        }
        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::No};
        window->ResetToFactoryDefaults();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Reset to Factory Defaults")});
        // The titles add up over both calls: the first leaves one question, the second adds
        // another question and then the error, which makes three, with the error at index 2.
        boxes.answers = {QMessageBox::Yes};
        window->ResetToFactoryDefaults();
        QCOMPARE(boxes.titles.size(), 3);
        QCOMPARE(boxes.titles.at(2), QStringLiteral("Error"));
        QCOMPARE(boxes.texts.at(2),
                 QStringLiteral("Could not restore factory defaults. The bundled defaults resource may be missing."));
        // A missing or emptied file would read as 0 here, so 0.08 proves that the user's content
        // survived.
        QCOMPARE(readJson(userDefaults).value(QStringLiteral("layer_height")).toDouble(), 0.08);
    }

    // With the bundled defaults in place, the restored file is the one in
    // force afterwards, not only the one on disk.
    void factoryResetAppliesTheRestoredFile()
    {
        QVERIFY(QResource::registerResource(QStringLiteral(FACTORY_DEFAULTS_RCC)));
        // Set right after registering, so the resource is removed even when a later check ends the
        // test early and the other tests run without it.
        auto unregister = qScopeGuard([] { QResource::unregisterResource(QStringLiteral(FACTORY_DEFAULTS_RCC)); });
        QVERIFY(QFile::exists(QStringLiteral(":/defaults.json")));
        const QString userDefaults = config() + QStringLiteral("/defaults.json");
        {
            QFile file(userDefaults);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(R"({"width_in_mm": 77, "height_in_mm": 66})");
        }
        // Puts 77 x 66 in force first. Both values differ from the bundled 151.5 x 93.25, so the
        // checks at the end can't pass on leftovers.
        window->LoadDefaultsFile();
        QCOMPARE(window->defaultWidthMM, 77.0);
        QCOMPARE(window->defaultHeightMM, 66.0);

        BoxAnswerer boxes;
        boxes.answers = {QMessageBox::Yes};
        window->ResetToFactoryDefaults();
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Reset to Factory Defaults")});
        QCOMPARE(readJson(userDefaults).value(QStringLiteral("width_in_mm")).toDouble(), 151.5);
        // LoadDefaultsFile isn't called again in between, so these values can only have come from
        // the reset itself.
        QCOMPARE(window->defaultWidthMM, 151.5);
        QCOMPARE(window->defaultHeightMM, 93.25);
    }

    // Layouts: one entry per name, blanks kept, slashes refused, deleting the
    // current one clears it.
    void layouts()
    {
        QMenu *menu = submenu(QStringLiteral("Layouts"));
        QVERIFY(menu);
        QVERIFY(!menu->menuAction()->isVisible());

        window->resize(1500, 900);
        // A resize of a shown window may take effect later, so the size is polled. It has to
        // settle before saving, because the last step expects the layout to bring back exactly
        // this size.
        QTRY_COMPARE(window->size(), QSize(1500, 900));
        QVERIFY(saveVia(&MainWindow::SaveLayout, QStringLiteral("Work")));
        {
            BoxAnswerer boxes;
            // saveVia returns true whether the overwrite is agreed to or refused, so the recorded
            // title is what shows that the question was asked.
            QVERIFY(saveVia(&MainWindow::SaveLayout, QStringLiteral("Work")));
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Confirm Overwrite")});
        }
        QVERIFY(saveVia(&MainWindow::SaveLayout, QStringLiteral("  Home")));
        // "Work" appears once although it was saved twice, and the blanks before "Home" are kept.
        // The entries stand in the order they were saved.
        QCOMPARE(entryTexts(menu), (QStringList{QStringLiteral("Work"), QStringLiteral("  Home")}));
        QVERIFY(menu->menuAction()->isVisible());
        QSettings file(layoutsFile(), QSettings::IniFormat);
        QVERIFY(!file.value(QStringLiteral("Work/Geometry/toolbar_geometry")).toByteArray().isEmpty());
        QVERIFY(!file.value(QStringLiteral("Work/Geometry/toolbar_windowState")).toByteArray().isEmpty());
        // Saving a layout also makes it the current one, so the last one saved is named here.
        QCOMPARE(AppIdentity::programSettings().value(QStringLiteral("CurrentLayout")).toString(),
                 QStringLiteral("  Home"));

        // The layout name becomes a group in the settings file, where a slash separates levels:
        // "a/b" would turn into a group b inside a.
        for (const QString &name : {QStringLiteral("a/b"), QStringLiteral("a\\b")}) {
            BoxAnswerer boxes;
            QVERIFY(saveVia(&MainWindow::SaveLayout, name));
            QCOMPARE(boxes.titles, QStringList{QStringLiteral("Error")});
            // Takes the character between a and b, "/" for the first name and the backslash for
            // the second, and expects the message to name it.
            QVERIFY2(boxes.texts.first().contains(name.mid(1, 1)), qPrintable(boxes.texts.first()));
        }
        QCOMPARE(entryTexts(menu), (QStringList{QStringLiteral("Work"), QStringLiteral("  Home")}));

        // Delete the current layout.
        whenModal<ManageLayoutsDialog>([](ManageLayoutsDialog *dialog) {
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->accept();
            });
            // In the file's order of groups.
            QCOMPARE(listTexts(dialog->list()), (QStringList{QStringLiteral("  Home (current)"), QStringLiteral("Work")}));
            BoxAnswerer boxes;
            // The suffix is part of the row's text, so it has to be included to find the row.
            selectOnly(dialog->list(), QStringLiteral("  Home (current)"));
            dialog->deleteButton()->click();
        });
        window->ManageLayouts();
        // A setting that still named the deleted layout would point at a group that is gone.
        QCOMPARE(AppIdentity::programSettings().value(QStringLiteral("CurrentLayout")).toString(), QString());
        QCOMPARE(entryTexts(menu), QStringList{QStringLiteral("Work")});
        QSettings after(layoutsFile(), QSettings::IniFormat);
        QCOMPARE(after.childGroups(), QStringList{QStringLiteral("Work")});

        // Choosing an entry restores it and makes it current.
        window->resize(1400, 850);
        // Moves away from the stored 1500 x 900 first; otherwise the restore at the end would have
        // nothing to change and would prove nothing.
        QTRY_COMPARE(window->size(), QSize(1400, 850));
        menu->actions().first()->trigger();
        QCOMPARE(AppIdentity::programSettings().value(QStringLiteral("CurrentLayout")).toString(),
                 QStringLiteral("Work"));
        QTRY_COMPARE(window->size(), QSize(1500, 900));
    }

    // A scan line reaching the window's slot opens the scan dialog; a line
    // while it runs goes to it; the accepted filament lands in the library.
    void scanIntoTheLibrary()
    {
        FilamentLibrary *library = FilamentLibrary::instance();
        // The library is shared by the whole process, so the test counts from what is already
        // there instead of expecting a fixed number.
        const int before = int(library->allFilaments().size());
        bool ran = false;
        whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog *dialog) {
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            QCOMPARE(dialog->messageLabel()->text(), QStringLiteral("KX1 Scan Complete.  Set Brand/Name/Type"));
            // Sent while the call below is still blocked in this dialog. The colour moves from
            // 336699 to 2a7fd4, which shows that the line reached the open dialog, and the count
            // that follows shows that no second one was opened.
            window->KX1AddFilament(QStringLiteral("s,1,2,3,2.4,2a7fd4\n"));
            QCOMPARE(window->findChildren<FilamentUpdateDialog *>().size(), 1);
            QCOMPARE(dialog->filament()->color, QColor(QStringLiteral("#2a7fd4")));
            auto *brand = qobject_cast<QLineEdit *>(dialog->row()->brandWidget());
            auto *name = qobject_cast<QLineEdit *>(dialog->row()->nameWidget());
            QVERIFY(brand && name);
            brand->setText(QStringLiteral("Acme"));
            // setText() doesn't emit editingFinished, so the signal is sent by hand, as leaving
            // the field would do.
            emit brand->editingFinished();
            name->setText(QStringLiteral("Harbour Blue"));
            emit name->editingFinished();
            WindowTestEnv::screenshot(dialog, QStringLiteral("scan_dialog.png"));
            // Set after the checks and before the click that ends the dialog. A check that fails
            // earlier leaves it false, and the test then stops at the QVERIFY on it.
            ran = true;
            dialog->secondButton()->click(); // "Save and Close"
        });
        window->KX1AddFilament(QStringLiteral("s,1,2,3,1.5,336699\n"));
        QVERIFY(ran);
        QVERIFY(window->findChildren<FilamentUpdateDialog *>().isEmpty());
        const QList<FilamentDefPtr> all = library->allFilaments();
        // Two scan lines but one new filament: the second line updated the scan in progress.
        QCOMPARE(int(all.size()), before + 1);
        bool found = false;
        for (const FilamentDefPtr &filament : all) {
            if (filament->name == QLatin1String("Harbour Blue")) {
                found = true;
                QCOMPARE(filament->brand, QStringLiteral("Acme"));
                QCOMPARE(filament->color, QColor(QStringLiteral("#2a7fd4")));
                QVERIFY(filament->owned);
            }
        }
        QVERIFY(found);
    }

    // A saved scan of a type the window has no tab for gets one, as any
    // other new filament would.
    void scanOfANewTypeGetsItsTab()
    {
        QTabWidget *tabs = window->ui->filamentTypeTabs;
        // Reads the tabs afresh on each call, so the same lambda serves for the state before and
        // after the scan.
        auto tabTexts = [tabs] {
            QStringList texts;
            for (int i = 0; i < tabs->count(); ++i)
                texts << tabs->tabText(i);
            return texts;
        };
        // Without this the check at the end could pass on a tab that had been there all along.
        QVERIFY(!tabTexts().contains(QStringLiteral("PCTG")));
        bool ran = false;
        whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog *dialog) {
            auto closeAtEnd = qScopeGuard([dialog] {
                if (dialog->isVisible())
                    dialog->reject();
            });
            QLineEdit *type = dialog->row()->typeEdit();
            auto *name = qobject_cast<QLineEdit *>(dialog->row()->nameWidget());
            QVERIFY(type && name);
            // Typed in mixed case on purpose: both the tab and the stored filament are expected to
            // say "PCTG".
            type->setText(QStringLiteral("Pctg"));
            emit type->editingFinished();
            name->setText(QStringLiteral("Scanned Teal"));
            emit name->editingFinished();
            ran = true;
            dialog->secondButton()->click(); // "Save and Close"
        });
        window->KX1AddFilament(QStringLiteral("s,1,2,3,1.8,228877\n"));
        QVERIFY(ran);
        QVERIFY(tabTexts().contains(QStringLiteral("PCTG")));
        bool found = false;
        // Name and type must match on the same filament; one match is enough, and later ones don't
        // reset the result.
        for (const FilamentDefPtr &filament : FilamentLibrary::instance()->allFilaments())
            found = found || (filament->name == QLatin1String("Scanned Teal") && filament->type == QLatin1String("PCTG"));
        QVERIFY(found);
    }

    // The Describe dialog shows the report of the window's project.
    void describe()
    {
        QString shown;
        QString title;
        whenModal<AutoResizeButtonDialog>([&](AutoResizeButtonDialog *dialog) {
            // Copied out while the dialog exists, so the text can be checked after it has closed.
            shown = dialog->getTextArea()->toPlainText();
            title = dialog->windowTitle();
            QVERIFY(dialog->getTextArea()->isReadOnly());
            QVERIFY(dialog->minimumWidth() >= 800);
            dialog->done(0);
        });
        // Calls the slot by name, as releasing the button would. It runs in the same thread, so
        // the call returns only after the handler has closed the dialog. If no dialog came up, the
        // text stays empty and the next check fails.
        QMetaObject::invokeMethod(window.get(), "on_describeButton_released");
        QVERIFY2(shown.contains(QStringLiteral("Print at 100% infill with a layer height of")), qPrintable(shown));
        QVERIFY(shown.contains(QStringLiteral(" The Model is ")));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMainWindowServices)
#include "tst_mainwindowservices.moc"
