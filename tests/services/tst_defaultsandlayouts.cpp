// Named default profiles and window layouts: file forms, the name dialog, the
// two manager dialogs and the edits they lead to.

#include "../support/BoxAnswerer.h"
#include "../support/TestFiles.h"
#include "services/ManageLayoutsDialog.h"
#include "services/ManageNamedDefaultsDialog.h"
#include "services/NamedDefaults.h"
#include "services/SaveSettingsDialog.h"
#include "services/WindowLayouts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDockWidget>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// Replaces whatever the file held. A failed QVERIFY returns from this helper only: the failure is
// recorded, but the calling test goes on.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

// Qt Test calls init() before each test function and each data row, so every one starts with an
// empty folder and no test can lean on files left by another.
class TestDefaultsAndLayouts : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void sanitizeProfileName_data();
    void sanitizeProfileName();
    void defaultsDropThePicture();
    void profilesAndTheirNames();
    void saveDialog();
    void managerRenamesAndDeletes();
    void applyingEdits();
    void deletedNameTakenOverByARename();
    void factoryDefaults();

    void layoutFile();
    void layoutRestores();
    void layoutsDialog();

private:
    // Replaced by init(). Giving up the old QTemporaryDir deletes its folder with all files in it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Only works out the path. The folder itself does not exist until a profile is saved, which
    // profilesAndTheirNames() relies on for its first check.
    QString folder() const { return NamedDefaults::defaultsFolder(m_dir->path()); }
};

void TestDefaultsAndLayouts::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
}

void TestDefaultsAndLayouts::sanitizeProfileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    // Blanks become underscores and the # is dropped, so different names can end in the same file
    // form.
    QTest::newRow("punctuation dropped") << "My Profile #2" << "My_Profile_2";
    // When no character is left a fixed name stands in, as it does for the empty name in the last
    // row.
    QTest::newRow("only question marks") << "???" << "unnamed";
    // The outer blanks go first, then each inner blank becomes one underscore; the two are not
    // merged into one.
    QTest::newRow("inner blanks kept as underscores") << " a  b " << "a__b";
    QTest::newRow("dash and underscore") << "PLA-fast_2" << "PLA-fast_2";
    // Dots and slashes are dropped, so a typed name cannot lead out of the profile folder.
    QTest::newRow("path characters") << "../../etc/x" << "etcx";
    QTest::newRow("letters outside ASCII") << "Grün" << "Grn";
    QTest::newRow("empty") << "" << "unnamed";
}

void TestDefaultsAndLayouts::sanitizeProfileName()
{
    QFETCH(QString, name);
    QFETCH(QString, file);
    QCOMPARE(NamedDefaults::sanitizeProfileName(name), file);
}

void TestDefaultsAndLayouts::defaultsDropThePicture()
{
    // Eight keys tied to one picture and its model, and two settings that are to survive.
    QJsonObject project{{"stl", "x"},        {"image", "a.png"}, {"image_binary", "AAA"}, {"thumbnail_key", 1},
                        {"image_key", 2},    {"image_id", 3},    {"thumbnail", "BBB"},    {"adjustments", 4},
                        {"layer_height", 0.08}, {"filament_set", QJsonArray{"a"}}};
    const QJsonObject defaults = NamedDefaults::defaultsFromProject(project);
    // QJsonObject returns its keys sorted, so the expected order is alphabetical and not that of
    // the list above.
    QCOMPARE(defaults.keys(), (QStringList{"filament_set", "layer_height"}));
}

void TestDefaultsAndLayouts::profilesAndTheirNames()
{
    QVERIFY(NamedDefaults::namedDefaultsList(folder()).isEmpty()); // no folder yet
    const QJsonObject defaults{{"layer_height", 0.08}};
    // The name is trimmed for storing, while the file name comes from the sanitized form.
    const QString path = NamedDefaults::saveProfile(folder(), "  My Profile #2 ", defaults);
    QCOMPARE(path, folder() + "/My_Profile_2.json");
    // The file keeps the full name inside, because the # cannot be recovered from My_Profile_2.
    QCOMPARE(readJson(path).value("defaults_name").toString(), QStringLiteral("My Profile #2"));
    QCOMPARE(readJson(path).value("layer_height").toDouble(), 0.08);

    NamedDefaults::saveProfile(folder(), "alpha", defaults);
    NamedDefaults::saveProfile(folder(), "Beta", defaults);
    // A file that is not valid JSON, or that holds no name, is still listed, under its file name
    // without the ending. Files with another ending are passed over.
    writeRaw(folder() + "/broken.json", "{ not json");
    writeRaw(folder() + "/nameless.json", "{}");
    writeRaw(folder() + "/notes.txt", "{}");
    // The order ignores case: by character code "Beta" would come before "alpha".
    QCOMPARE(NamedDefaults::namedDefaultsList(folder()),
             (QStringList{"alpha", "Beta", "broken", "My Profile #2", "nameless"}));

    // Two names of one file form share the file; the second name wins.
    NamedDefaults::saveProfile(folder(), "My Profile 2", defaults);
    // Both names give My_Profile_2.json. The first profile is replaced without a warning from
    // saveProfile(), so any question has to be asked before the call.
    QCOMPARE(readJson(folder() + "/My_Profile_2.json").value("defaults_name").toString(), QStringLiteral("My Profile 2"));
}

void TestDefaultsAndLayouts::saveDialog()
{
    SaveSettingsDialog dialog("Save Defaults As", "Profile name:", {"Work", "Home"});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Defaults As"));
    QCOMPARE(dialog.nameBox()->count(), 2);
    // The known names are offered in the list, but none is filled in, so a quick click on Save
    // cannot hit an existing profile.
    QVERIFY(dialog.nameBox()->currentText().isEmpty());
    // Shown so that isVisible() can tell below whether a click has closed the dialog.
    dialog.show();

    // Stands in for the user at message boxes: answers holds the button to press, titles and texts
    // collect what was asked. It is set up before the first click that can raise a box.
    BoxAnswerer boxes;
    // Blanks alone count as no name. The dialog complains and stays open.
    dialog.nameBox()->setEditText("   ");
    dialog.saveButton()->click();
    QCOMPARE(boxes.titles, QStringList{"Error"});
    QCOMPARE(boxes.texts, QStringList{"Please enter a name."});
    QVERIFY(dialog.isVisible());

    boxes.answers = {QMessageBox::No};
    // The blanks are trimmed before the comparison, so this meets the existing "Work", and the
    // question shows the trimmed name.
    dialog.nameBox()->setEditText(" Work ");
    dialog.saveButton()->click();
    QCOMPARE(boxes.titles.last(), QStringLiteral("Confirm Overwrite"));
    QCOMPARE(boxes.texts.last(), QStringLiteral("A profile with name 'Work' already exists. Do you want to overwrite it?"));
    QVERIFY(dialog.isVisible());
    // Zero is also the result of a rejected dialog, so the visibility check above is what shows
    // that it is still open.
    QCOMPARE(dialog.result(), 0);

    boxes.answers = {QMessageBox::Yes};
    // The name is still in the box after the refusal, so a second click asks again and the Yes now
    // accepts.
    dialog.saveButton()->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    SaveSettingsDialog fresh("Save Layout", "Layout Name: ", {"Work"});
    fresh.show();
    fresh.nameBox()->setEditText("work"); // another name: exact comparison
    // Remembers how many boxes have appeared so far. The count must not change, which shows that
    // the new name was accepted without a question.
    const int asked = boxes.titles.size();
    fresh.saveButton()->click();
    QCOMPARE(fresh.result(), int(QDialog::Accepted));
    QCOMPARE(boxes.titles.size(), asked);
}

void TestDefaultsAndLayouts::managerRenamesAndDeletes()
{
    ManageNamedDefaultsDialog dialog({"Alpha", "Beta", "Gamma"});
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Named Defaults"));
    // Nothing is selected at the start, so neither button has a name to work on.
    QVERIFY(!dialog.renameButton()->isEnabled());
    QVERIFY(!dialog.deleteButton()->isEnabled());

    QStringList answers;
    // Takes the place of the name prompt. Each call hands out the next queued answer; with none
    // left it returns false, which the dialog takes as cancelled.
    dialog.setNameAsker([&answers](QWidget *, const QString &, QString *answer) {
        if (answers.isEmpty())
            return false;
        *answer = answers.takeFirst();
        return true;
    });
    BoxAnswerer boxes;
    dialog.list()->setCurrentRow(0);
    QVERIFY(dialog.renameButton()->isEnabled());

    answers = {" Alpha2 "};
    dialog.renameButton()->click();
    answers = {"Alpha3"};
    dialog.renameButton()->click();
    // Two renames in a row become one entry from the starting name to the last one. The profile on
    // disk still bears the starting name, so the step over "Alpha2" would be of no use to
    // applyProfileEdits().
    QCOMPARE(dialog.renames(), (QMap<QString, QString>{{"Alpha", "Alpha3"}}));

    // A name held by another entry is refused with a message, and the entry stays as it was.
    answers = {"Beta"}; // taken
    dialog.renameButton()->click();
    QCOMPARE(boxes.titles, QStringList{"Name Conflict"});
    QCOMPARE(boxes.texts, QStringList{"A profile named 'Beta' already exists."});
    answers = {"  "};
    dialog.renameButton()->click(); // empty: nothing
    // The blank answer was used up by the click before, so the asker now returns false.
    dialog.renameButton()->click(); // cancelled: nothing
    QCOMPARE(dialog.list()->item(0)->text(), QStringLiteral("Alpha3"));

    // Declined deletion keeps it; confirmed deletion records the starting name.
    boxes.answers = {QMessageBox::No};
    dialog.deleteButton()->click();
    QCOMPARE(dialog.list()->count(), 3);
    boxes.answers = {QMessageBox::Yes};
    dialog.deleteButton()->click();
    QCOMPARE(boxes.texts.last(),
             QStringLiteral("Are you sure you want to delete the profile 'Alpha3'?\n\nThis action cannot be undone."));
    // The dialog shows "Alpha3", but only "Alpha" exists on disk, so that is the name to delete.
    QCOMPARE(dialog.deletedNames(), QStringList{"Alpha"});
    // The pending rename goes with the deletion, otherwise the edits would ask for a profile to be
    // both renamed and deleted.
    QVERIFY(dialog.renames().isEmpty());
    QCOMPARE(dialog.list()->count(), 2);
}

void TestDefaultsAndLayouts::applyingEdits()
{
    const QJsonObject defaults{{"layer_height", 0.12}};
    NamedDefaults::saveProfile(folder(), "Alpha", defaults);
    NamedDefaults::saveProfile(folder(), "Beta", defaults);
    NamedDefaults::saveProfile(folder(), "Gamma", defaults);

    // The map runs from old to new name, the list holds names to delete. This is the form in which
    // the manager dialog reports its edits.
    NamedDefaults::applyProfileEdits(folder(), {{"Alpha", "Fine Detail #1"}}, {"Gamma"});
    QCOMPARE(NamedDefaults::namedDefaultsList(folder()), (QStringList{"Beta", "Fine Detail #1"}));
    // The rename moves the profile to the file form of its new name, Fine_Detail_1.json, and
    // leaves no copy under the old one.
    QVERIFY(!QFileInfo::exists(folder() + "/Alpha.json"));
    QVERIFY(!QFileInfo::exists(folder() + "/Gamma.json"));
    const QJsonObject renamed = readJson(folder() + "/Fine_Detail_1.json");
    QCOMPARE(renamed.value("defaults_name").toString(), QStringLiteral("Fine Detail #1"));
    // The settings travel with the profile; only its stored name changes.
    QCOMPARE(renamed.value("layer_height").toDouble(), 0.12);

    // A rename onto an existing file form keeps the old file name.
    NamedDefaults::saveProfile(folder(), "Delta", defaults);
    // "Beta!" has the file form Beta, which belongs to another profile. Only the name inside
    // Delta.json changes, so neither profile is lost.
    NamedDefaults::applyProfileEdits(folder(), {{"Delta", "Beta!"}}, {});
    QVERIFY(QFileInfo::exists(folder() + "/Delta.json"));
    QCOMPARE(readJson(folder() + "/Delta.json").value("defaults_name").toString(), QStringLiteral("Beta!"));
    QCOMPARE(readJson(folder() + "/Beta.json").value("defaults_name").toString(), QStringLiteral("Beta"));
}

void TestDefaultsAndLayouts::deletedNameTakenOverByARename()
{
    // The two profiles carry different values, so the end of the test can tell whose content
    // survived.
    NamedDefaults::saveProfile(folder(), "Old", {{"which", "old"}});
    NamedDefaults::saveProfile(folder(), "New", {{"which", "new"}});
    // In one use of the manager: "Old" deleted, then "New" renamed to "Old".
    NamedDefaults::applyProfileEdits(folder(), {{"New", "Old"}}, {"Old"});
    // Were the deletion carried out by name after the rename, it would hit the profile that has
    // just become "Old" and leave nothing.
    QCOMPARE(NamedDefaults::namedDefaultsList(folder()), QStringList{"Old"});
    // The file name itself is left open. The test asks only that one file remains and reads
    // whichever it is.
    const QStringList files = QDir(folder()).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(readJson(folder() + "/" + files.first()).value("which").toString(), QStringLiteral("new"));
}

void TestDefaultsAndLayouts::factoryDefaults()
{
    const QString factory = m_dir->filePath("factory.json");
    writeRaw(factory, "{\"layer_height\": 0.08}");
    // The source is made read-only because a plain copy takes over the permissions, and the user
    // could then no longer change the restored defaults.
    QFile::setPermissions(factory, QFileDevice::ReadOwner);
    writeRaw(m_dir->filePath("defaults.json"), "{\"layer_height\": 0.2}");

    // An earlier defaults.json is in the way here, and the restore has to replace it.
    QVERIFY(NamedDefaults::restoreFactoryDefaults(m_dir->path(), factory));
    QCOMPARE(readJson(m_dir->filePath("defaults.json")).value("layer_height").toDouble(), 0.08);
    // Qt holds permissions in four hex digits: owner, current user, group, others. The mask leaves
    // out the second, which depends on who runs the test. Expected is 0x6044: the owner reads and
    // writes, everyone else only reads.
    QCOMPARE(QFile::permissions(m_dir->filePath("defaults.json")) & 0x7077, // owner, group, others
             QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);

    // A missing source leaves the user's file as it was.
    writeRaw(m_dir->filePath("defaults.json"), "{\"layer_height\": 0.2}");
    // Reports false, and the settings written just before must still be there: the old file may
    // not be removed until the source is known to be usable.
    QVERIFY(!NamedDefaults::restoreFactoryDefaults(m_dir->path(), m_dir->filePath("missing.json")));
    QCOMPARE(readJson(m_dir->filePath("defaults.json")).value("layer_height").toDouble(), 0.2);
}

void TestDefaultsAndLayouts::layoutFile()
{
    const QString ini = WindowLayouts::layoutsFile(m_dir->path());
    QVERIFY(WindowLayouts::readLayoutNames(ini).isEmpty()); // no file yet
    QMainWindow window;
    WindowLayouts::saveLayout(ini, "Work", window);
    // Unlike a profile name, a layout name keeps its leading blanks, and must be given with them
    // when it is removed.
    WindowLayouts::saveLayout(ini, "  Spaced", window);
    // Saving under the same name again replaces the layout; the list below shows it once.
    WindowLayouts::saveLayout(ini, "Work", window);
    {
        // The inner block ends the life of this QSettings, which writes its values to the file
        // before the names are read again.
        QSettings file(ini, QSettings::IniFormat);
        file.setValue("Stray/other", 1);         // no Geometry group
        file.setValue("Lower/geometry/x", 1);    // case differs
    }
    // Only groups that hold a "Geometry" group count as layouts, with the case compared exactly,
    // so neither of the two strays appears.
    QCOMPARE(WindowLayouts::readLayoutNames(ini), (QStringList{"  Spaced", "Work"}));

    WindowLayouts::removeLayouts(ini, {"Work", "  Spaced"});
    QVERIFY(WindowLayouts::readLayoutNames(ini).isEmpty());
    QSettings file(ini, QSettings::IniFormat);
    // Removing layouts takes out the named groups only; other content of the file stays.
    QVERIFY(file.childGroups().contains("Stray"));

    // The current name is kept apart from the layouts file: "Work" was removed above and is still
    // accepted and returned.
    WindowLayouts::setCurrentLayout("Work");
    QCOMPARE(WindowLayouts::currentLayout(), QStringLiteral("Work"));
}

void TestDefaultsAndLayouts::layoutRestores()
{
    const QString ini = WindowLayouts::layoutsFile(m_dir->path());
    QMainWindow window;
    window.setCentralWidget(new QWidget);
    auto *dock = new QDockWidget("Filaments");
    // Qt recognises docks in a saved window state by their object name, so a dock without one
    // could not be put back.
    dock->setObjectName("FilamentDock");
    window.addDockWidget(Qt::LeftDockWidgetArea, dock);
    window.resize(900, 600);
    window.show();
    // The window must really be on screen before its geometry is saved; the long limit allows for
    // a slow machine.
    QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
    WindowLayouts::saveLayout(ini, "Left", window);

    // Adding a dock that the window already has moves it. The check that follows makes sure it did
    // move, or the restore would have nothing to prove.
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    QCOMPARE(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    QVERIFY(WindowLayouts::restoreLayout(ini, "Left", window));
    QCOMPARE(window.dockWidgetArea(dock), Qt::LeftDockWidgetArea);

    // An unknown layout gives false and leaves the window as it is.
    QVERIFY(!WindowLayouts::restoreLayout(ini, "Missing", window));
    QCOMPARE(window.dockWidgetArea(dock), Qt::LeftDockWidgetArea);
}

void TestDefaultsAndLayouts::layoutsDialog()
{
    ManageLayoutsDialog dialog({"Work", "Home", "Print"}, "Home");
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Manage Layouts"));
    // The mark is only part of the label: deletedNames() later returns plain "Home".
    QCOMPARE(dialog.list()->item(1)->text(), QStringLiteral("Home (current)"));
    QVERIFY(!dialog.deleteButton()->isEnabled());

    BoxAnswerer boxes;
    dialog.list()->item(1)->setSelected(true);
    QVERIFY(dialog.deleteButton()->isEnabled());
    boxes.answers = {QMessageBox::No};
    dialog.deleteButton()->click();
    QCOMPARE(dialog.list()->count(), 3);
    boxes.answers = {QMessageBox::Yes};
    dialog.deleteButton()->click();
    QCOMPARE(boxes.texts.last(), QStringLiteral("You are about to delete 1 layout(s). This action cannot be undone.\n\n"
                                                "Are you sure you want to continue?"));
    // With "Home" gone the rows have moved up, so rows 0 and 1 are now "Work" and "Print". Both
    // stay selected, so one click deletes several layouts.
    dialog.list()->item(0)->setSelected(true);
    dialog.list()->item(1)->setSelected(true);
    dialog.deleteButton()->click();
    // Names are gathered over both clicks in the order of deletion, not in that of the starting
    // list.
    QCOMPARE(dialog.deletedNames(), (QStringList{"Home", "Work", "Print"}));
    QCOMPARE(dialog.list()->count(), 0);
    // With the last entries gone nothing is selected, and the button has to switch itself off
    // again.
    QVERIFY(!dialog.deleteButton()->isEnabled());
}

// Creates a full QApplication, which the dialogs and the main window need, so a Qt platform must
// be available when the test runs.
QTEST_MAIN(TestDefaultsAndLayouts)
#include "tst_defaultsandlayouts.moc"
