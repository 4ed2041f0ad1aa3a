/*
 * Exercises the filament export and import dialogs with Qt Test, against real JSON library files
 * in a temporary folder. A test usually writes its library files first, then has loadedLibrary()
 * read them, then builds a dialog on the result and inspects its widgets and entries directly.
 * That order matters, because files written after the load are not in the library the dialog was
 * given. The folder and the library are members that init() renews, so no test sees the records of
 * the one before. The import tests cover which records are listed, which are checked, and which
 * numeric code a destination and mode give.
 */
#include "filaments/FilamentExportDialog.h"
#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "../support/ScreenshotFolder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Pads the number to twelve decimal digits, so 7 ends in 000000000007. Decimal digits are also
// valid hexadecimal ones, so the text parses as a QUuid and tests can look records up by small
// numbers.
QString uuidText(int n)
{
    return QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0'));
}

// Builds one record in the JSON form the library files and the import share. Unless a test
// overrides them, the record is owned, untagged and of type PLA.
QJsonObject filament(const QString &brand, const QString &name, const QString &colour, double td, int uuid,
                     const QString &type = "PLA")
{
    QJsonObject object{{"Owned", true},  {"Color", colour},  {"Brand", brand},         {"Name", name},
                       {"Transmissivity", td}, {"Type", type}, {"Tags", QJsonArray()}};
    // With 0 the key is left out altogether, which gives a record that can only be matched by its
    // brand, name and type.
    if (uuid > 0)
        object.insert("uuid", uuidText(uuid));
    return object;
}

// A failing QVERIFY in here returns from this helper only; the calling test is marked as failed
// but carries on.
void writeLibrary(const QString &path, const QJsonArray &filaments)
{
    // QFile does not create missing folders, so subfolders such as "Community Libraries" have to
    // exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The data is flushed when the file object goes out of scope at the end of the function, so a
    // load that follows reads the complete file.
    file.write(QJsonDocument(QJsonObject{{"Filaments", filaments}}).toJson());
}

QJsonObject importOf(const QJsonArray &filaments)
{
    return QJsonObject{{"Filaments", filaments}};
}

// Labels of the dialog showing exactly this text.
int labelsShowing(const QWidget &dialog, const QString &text)
{
    int count = 0;
    // The search is recursive and ignores visibility, so labels inside the scroll area count even
    // while the dialog has not been shown.
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        count += label->text() == text ? 1 : 0;
    return count;
}

// Compares the name with case and returns the first match, or null if there is none, so callers
// must check the result before using it.
FilamentDefPtr entryWithName(const FilamentImportDialog &dialog, const QString &name)
{
    for (const auto &entry : dialog.entries) {
        if (entry.first->name == name)
            return entry.first;
    }
    return nullptr;
}

void saveShot(QWidget &widget, const QString &name)
{
    widget.grab().save(screenshotFolder() + "/" + name);
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data is not a
// test itself: it supplies the rows for the slot of the same name, which then runs once per row.
class FilamentExchangeDialogsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportGridHasColumnsOfFive();
    void exportEnablingFollowsSelection();
    void exportEmitsChoiceAndClearsSelection();
    void importWithoutFilamentsIsRejected_data();
    void importWithoutFilamentsIsRejected();
    void identicalRecordsImportNothing();
    void changedPairs_data();
    void changedPairs();
    void nameMatchesAndUpdateAll();
    void newRecordsArePreCheckedDamagedNever();
    void folderDestinationCodes();
    void destinationAndModeAsClicked_data();
    void destinationAndModeAsClicked();
    void matchingFilesAnyFolderAndCase();
    void brandTextIsPlain();

private:
    FilamentLibrary &loadedLibrary();

    // Deletes the folder with its contents when the pointer is replaced or destroyed.
    std::unique_ptr<QTemporaryDir> dir;
    // Owned here because the dialogs are given its address; it has to outlive the dialog a test
    // creates on its stack.
    std::unique_ptr<FilamentLibrary> library;
    // Only a path after init(); the folder itself appears with the first writeLibrary() call.
    QString folder;
};

// Qt Test calls this before every test function and again before every data row, so rows do not
// share files either.
void FilamentExchangeDialogsTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    folder = dir->path() + "/Filaments";
    library.reset();
}

// Loads whatever lies in the folder at the time of the call. A second call destroys the previous
// library, so a reference or dialog from an earlier call must not be used afterwards.
FilamentLibrary &FilamentExchangeDialogsTest::loadedLibrary()
{
    library = std::make_unique<FilamentLibrary>();
    // Installed before loading, so that anything reported during the load already goes to this
    // empty handler.
    library->setErrorReporter([](const QString &, const QString &) {});
    library->loadLibraries(folder, true);
    return *library;
}

// Seven brands are enough to spill into a second column. Counting from 0 in alphabetical order,
// brand i sits at row i % 5, column i / 5: Euro (4) at row 4, column 0, and Flux (5) at row 0,
// column 1.
void FilamentExchangeDialogsTest::exportGridHasColumnsOfFive()
{
    QJsonArray records;
    const QStringList brands{"Acme", "Bolt", "Core", "Dyna", "Euro", "Flux", "Gamma"};
    for (int i = 0; i < brands.size(); ++i)
        records.append(filament(brands[i], "White", "#ffffff", 1.0, i + 1));
    writeLibrary(folder + "/personal_library.json", records);
    FilamentExportDialog dialog(&loadedLibrary());
    QCOMPARE(dialog.windowTitle(), QString("Export Filament"));
    QCOMPARE(int(dialog.brandButtons.size()), 7);
    auto *grid = dialog.findChild<QGridLayout *>();
    QVERIFY(grid);
    // Positions are collected by brand first, so the checks below do not depend on the order in
    // which brandButtons is walked.
    std::map<QString, std::pair<int, int>> cells;
    for (const auto &[button, brand] : dialog.brandButtons) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // The grid looks positions up by layout index, not by widget, hence the detour through
        // indexOf().
        grid->getItemPosition(grid->indexOf(button), &row, &column, &rowSpan, &columnSpan);
        cells[brand] = {row, column};
        QCOMPARE(button->text(), brand);
        QVERIFY(button->isCheckable());
        QVERIFY(!button->isChecked());
    }
    // The records say "Acme", but the dialog is expected to offer brands in upper case.
    QCOMPARE(cells["ACME"], std::make_pair(0, 0));
    QCOMPARE(cells["EURO"], std::make_pair(4, 0));
    QCOMPARE(cells["FLUX"], std::make_pair(0, 1));
    QCOMPARE(cells["GAMMA"], std::make_pair(1, 1));
    QCOMPARE(dialog.fileTypeBox->currentText(), QString("JSON"));
    QCOMPARE(dialog.fileTypeBox->itemText(1), QString("CSV"));
    dialog.show();
    saveShot(dialog, "export_dialog.png");
}

void FilamentExchangeDialogsTest::exportEnablingFollowsSelection()
{
    writeLibrary(folder + "/personal_library.json",
                 {filament("Acme", "White", "#ffffff", 1.0, 1), filament("Bolt", "Red", "#ff0000", 1.0, 2)});
    FilamentExportDialog dialog(&loadedLibrary());
    QVERIFY(!dialog.exportButton->isEnabled());
    // Which brand comes first is irrelevant here; the test only needs two different buttons.
    auto first = dialog.brandButtons.begin();
    auto second = std::next(first);
    first->first->click();
    second->first->click();
    QVERIFY(dialog.exportButton->isEnabled());
    // One brand is still checked after this click, so export must stay enabled. Only the second
    // release empties the selection.
    first->first->click();
    QVERIFY(dialog.exportButton->isEnabled());
    second->first->click();
    QVERIFY(!dialog.exportButton->isEnabled());

    dialog.show();
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.closeButton->click();
    QCOMPARE(rejected.count(), 1);
}

// Picks two of three brands and CSV, then expects a single signal carrying just those. Afterwards
// the buttons are released and export is disabled, yet the dialog stays open for another export.
void FilamentExchangeDialogsTest::exportEmitsChoiceAndClearsSelection()
{
    writeLibrary(folder + "/personal_library.json",
                 {filament("Acme", "White", "#ffffff", 1.0, 1), filament("Bolt", "Red", "#ff0000", 1.0, 2),
                  filament("Core", "Blue", "#0000ff", 1.0, 3)});
    FilamentExportDialog dialog(&loadedLibrary());
    dialog.show();
    QString fileType;
    std::vector<QString> brands;
    int emitted = 0;
    connect(&dialog, &FilamentExportDialog::ExportFilaments, this,
            [&](const QString &type, const std::vector<QString> &chosen) {
                // Copied because the arguments are references that need not outlive the signal.
                fileType = type;
                brands = chosen;
                ++emitted;
            });
    for (const auto &[button, brand] : dialog.brandButtons) {
        if (brand != "BOLT")
            button->click();
    }
    dialog.fileTypeBox->setCurrentText("CSV");
    dialog.exportButton->click();
    // The receiver lives in the same thread, so the lambda has already run when click() returns.
    QCOMPARE(emitted, 1);
    QCOMPARE(fileType, QString("CSV"));
    // The order of the emitted brands is not under test, so they are sorted before the comparison.
    std::sort(brands.begin(), brands.end());
    QCOMPARE(brands, (std::vector<QString>{"ACME", "CORE"}));
    for (const auto &entry : dialog.brandButtons)
        QVERIFY(!entry.first->isChecked());
    QVERIFY(!dialog.exportButton->isEnabled());
    QVERIFY(dialog.isVisible());
}

void FilamentExchangeDialogsTest::importWithoutFilamentsIsRejected_data()
{
    QTest::addColumn<QJsonObject>("object");
    // The filament itself is well formed; only the key it is stored under is wrong.
    QTest::newRow("no key") << QJsonObject{{"Other", QJsonArray{filament("A", "B", "#ffffff", 1, 1)}}};
    QTest::newRow("not an array") << QJsonObject{{"Filaments", QJsonObject{{"Brand", "A"}}}};
    QTest::newRow("empty") << QJsonObject{{"Filaments", QJsonArray()}};
}

void FilamentExchangeDialogsTest::importWithoutFilamentsIsRejected()
{
    QFETCH(QJsonObject, object);
    FilamentImportDialog dialog(&loadedLibrary(), object, "x.json");
    // Rejected is also the result a fresh QDialog starts with, so this check alone proves little.
    // The missing layout and title below show that the constructor stopped before building
    // anything.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.layout());
    QVERIFY(dialog.windowTitle().isEmpty());
    QVERIFY(dialog.checkedEntries().isEmpty());
}

void FilamentExchangeDialogsTest::identicalRecordsImportNothing()
{
    writeLibrary(folder + "/personal_library.json",
                 {filament("Acme", "White", "#ffffff", 1.0, 1), filament("Bolt", "Red", "#ff0000", 2.5, 2)});
    // TD 0.2 off, and the letter case of type, brand and name differs.
    QJsonObject second = filament("BOLT", "red", "#ff0000", 2.7, 2, "pla");
    // A different owned flag must not count as a modification either.
    second.insert("Owned", false);
    // Both TD values differ by 0.2, the edge of the tolerance: 1.0 against 0.8 and 2.5 against
    // 2.7. In doubles 2.7 - 2.5 comes out slightly above 0.2, so a bare "greater than 0.2" would
    // list the second record.
    FilamentImportDialog dialog(&loadedLibrary(),
                                importOf({filament("Acme", "White", "#ffffff", 0.8, 1), second}), "mine.json");
    QCOMPARE(dialog.windowTitle(), QString("Import Filament"));
    QVERIFY(dialog.entries.empty());
    QVERIFY(dialog.checkedEntries().isEmpty());
    QVERIFY(dialog.nothingLabel);
    QCOMPARE(dialog.nothingLabel->text(), QString("No New or Modified Filaments Would Be Imported"));
    // isHidden() tells whether the area was hidden explicitly, which also works on a dialog that
    // is never shown; isVisible() would be false in any case.
    QVERIFY(dialog.comparisonArea->isHidden());
}

// Each incoming record carries the uuid of the stored one (Acme, Blue, #0000ff, TD 3.0, PLA), so
// the two are paired whatever else differs. The second column says whether the difference is
// enough to list the pair.
void FilamentExchangeDialogsTest::changedPairs_data()
{
    QTest::addColumn<QJsonObject>("incoming");
    QTest::addColumn<bool>("listed");
    QTest::newRow("same") << filament("Acme", "Blue", "#0000ff", 3.0, 1) << false;
    QTest::newRow("td +0.2") << filament("Acme", "Blue", "#0000ff", 3.2, 1) << false;
    // 3.0 - 2.79 is 0.21, just past the tolerance that still accepts 3.2 in the row above.
    QTest::newRow("td -0.21") << filament("Acme", "Blue", "#0000ff", 2.79, 1) << true;
    // Colours have no tolerance: one step in the blue channel is a change.
    QTest::newRow("colour") << filament("Acme", "Blue", "#0000fe", 3.0, 1) << true;
    QTest::newRow("name") << filament("Acme", "Navy", "#0000ff", 3.0, 1) << true;
    QTest::newRow("brand") << filament("Bolt", "Blue", "#0000ff", 3.0, 1) << true;
    QTest::newRow("type") << filament("Acme", "Blue", "#0000ff", 3.0, 1, "PETG") << true;
    // Tags and the secondary type differ from the stored record, but neither is compared.
    QJsonObject tagged = filament("Acme", "Blue", "#0000ff", 3.0, 1);
    tagged.insert("Tags", QJsonArray{"Matte"});
    tagged.insert("Secondary_Type", 2);
    QTest::newRow("tags and secondary") << tagged << false;
}

void FilamentExchangeDialogsTest::changedPairs()
{
    QFETCH(QJsonObject, incoming);
    QFETCH(bool, listed);
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    FilamentImportDialog dialog(&loadedLibrary(), importOf({incoming}), "x.json");
    QCOMPARE(dialog.entries.size(), size_t(listed ? 1 : 0));
    // The "nothing to import" label exists exactly when no pair is listed, so a null pointer must
    // coincide with listed being true.
    QCOMPARE(dialog.nothingLabel == nullptr, listed);
    if (listed) {
        const FilamentDefPtr existing = library->FilamentById(QUuid(uuidText(1)));
        QCOMPARE(labelsShowing(dialog, existing->toolTip(true)), 1);
        // Changed rows wait for an update mode.
        QVERIFY(dialog.checkedEntries().isEmpty());
    }
}

// The incoming record has no uuid, so it is matched by brand, name and type, ignoring case. Two
// stored records fit, which gives two rows for one entry.
void FilamentExchangeDialogsTest::nameMatchesAndUpdateAll()
{
    writeLibrary(folder + "/personal_library.json",
                 {filament("Acme", "Blue", "#0000ff", 3.0, 1), filament("ACME", "blue", "#0000aa", 2.0, 2),
                  filament("Acme", "Blue", "#0000ff", 3.0, 3, "PETG")});
    FilamentImportDialog dialog(&loadedLibrary(), importOf({filament("acme", "BLUE", "#0000cc", 4.0, 0)}),
                                "x.json");
    QCOMPARE(dialog.entries.size(), size_t(1));
    // Both PLA records are listed against the one incoming record; the PETG one is not.
    QCOMPARE(labelsShowing(dialog, library->FilamentById(QUuid(uuidText(1)))->toolTip(true)), 1);
    QCOMPARE(labelsShowing(dialog, library->FilamentById(QUuid(uuidText(2)))->toolTip(true)), 1);
    QCOMPARE(labelsShowing(dialog, library->FilamentById(QUuid(uuidText(3)))->toolTip(true)), 0);
    const QList<QCheckBox *> boxes = dialog.comparisonArea->widget()->findChildren<QCheckBox *>();
    QCOMPARE(boxes.size(), 2);
    QVERIFY(!boxes[0]->isChecked() && !boxes[1]->isChecked());
    // Only the last row's box decides.
    QCOMPARE(dialog.entries.begin()->second, boxes[1]);
    // The first row's box belongs to the same record but is not the one kept in entries, so
    // checking it selects nothing.
    boxes[0]->setChecked(true);
    QVERIFY(dialog.checkedEntries().isEmpty());

    // The update buttons are greyed while the vendor folder lacks the file, so a destination that
    // enables them is chosen first.
    dialog.destinationBox->setCurrentText("Personal Library");
    dialog.updateAllButton->click();
    // Two rows are checked now, but they stand for one incoming record, which is returned once.
    QCOMPARE(dialog.checkedEntries().size(), 1);
    QCOMPARE(dialog.checkedEntries().first()->name, QString("BLUE"));
    // Switching the mode releases the other button and leaves the boxes as "update all" set them,
    // so the record is still selected.
    dialog.updateSelectedButton->click();
    QVERIFY(!dialog.updateAllButton->isChecked());
    QCOMPARE(dialog.checkedEntries().size(), 1);
    QCOMPARE(dialog.destinationType(), 1u);
}

// Records without a counterpart in the library start checked, unlike changed ones. The damaged one
// is listed so that it can be seen, but it can be neither checked by the user nor returned.
void FilamentExchangeDialogsTest::newRecordsArePreCheckedDamagedNever()
{
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    // The third entry is no filament at all: it reads as brand "INVALID".
    FilamentImportDialog dialog(&loadedLibrary(),
                                importOf({filament("Bolt", "Red", "#ff0000", 1.0, 7),
                                          filament("Core", "Green", "#00ff00", 1.0, 0), QJsonObject()}),
                                "x.json");
    QCOMPARE(dialog.entries.size(), size_t(3));
    const QList<FilamentDefPtr> checked = dialog.checkedEntries();
    QCOMPARE(checked.size(), 2);
    for (const FilamentDefPtr &record : checked)
        QVERIFY(record->brand != "INVALID");
    FilamentDefPtr damaged;
    for (const auto &entry : dialog.entries) {
        if (entry.first->brand == "INVALID")
            damaged = entry.first;
    }
    // Must hold before the lookups below: indexing entries with a null record would insert an
    // empty entry and then call through its null box.
    QVERIFY(damaged);
    QVERIFY(!dialog.entries[damaged]->isChecked());
    QVERIFY(!dialog.entries[damaged]->isEnabled());
    QCOMPARE(labelsShowing(dialog, "Damaged entry (no brand): " + damaged->toolTip(true)), 1);

    dialog.destinationBox->setCurrentText("Personal Library");
    // Checks the boxes in bulk, which must pass over the damaged record: two before, two after.
    dialog.updateAllButton->click();
    QCOMPARE(dialog.checkedEntries().size(), 2);
    // Even a box checked behind the dialog's back never yields the damaged record.
    dialog.entries[damaged]->setChecked(true);
    QCOMPARE(dialog.checkedEntries().size(), 2);

    dialog.resize(700, 500);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    saveShot(dialog, "import_dialog_new.png");
}

// Follows the destination codes on one open dialog: 3 adds a new file, 0 replaces an existing one,
// 1 updates. "acme.json" exists only in the community folder, so the vendor folder can only give
// 3.
void FilamentExchangeDialogsTest::folderDestinationCodes()
{
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    writeLibrary(folder + "/Community Libraries/acme.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    FilamentImportDialog dialog(&loadedLibrary(), importOf({filament("Bolt", "Red", "#ff0000", 1.0, 7)}),
                                "acme.json");
    // Vendor folder first: no such file there.
    QCOMPARE(dialog.replaceButton->text(), QString("Add New File"));
    QVERIFY(!dialog.replaceButton->isEnabled());
    QVERIFY(!dialog.updateAllButton->isEnabled());
    // Checked although disabled; with the vendor folder selected, the code comes from the missing
    // file.
    QVERIFY(dialog.replaceButton->isChecked());
    QCOMPARE(dialog.destinationType(), 3u);

    dialog.destinationBox->setCurrentText("Community Libraries");
    QCOMPARE(dialog.replaceButton->text(), QString("Replace"));
    QVERIFY(dialog.replaceButton->isEnabled() && dialog.updateSelectedButton->isEnabled()
            && dialog.updateAllButton->isEnabled());
    QCOMPARE(dialog.destinationType(), 0u);
    dialog.updateSelectedButton->click();
    QCOMPARE(dialog.destinationType(), 1u);
    QVERIFY(!dialog.replaceButton->isChecked());

    // The update mode chosen for the community folder does not carry over to a folder without the
    // file, so the code returns to 3.
    dialog.destinationBox->setCurrentText("Vendor Libraries");
    QCOMPARE(dialog.destinationType(), 3u);

    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.importButton->click();
    QCOMPARE(accepted.count(), 1);
}

// The mode code after a person's clicks: a destination chosen in the box or
// a mode button pressed, in order. "acme.json" exists in the community
// folder only. A greyed mode button never decides, in particular the replace
// button left checked when "Personal Library" greys it.
void FilamentExchangeDialogsTest::destinationAndModeAsClicked_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<unsigned>("code");
    QTest::addColumn<bool>("replaceEnabled");
    const QString vendor = "Vendor Libraries", community = "Community Libraries", personal = "Personal Library";
    const QString replace = "Replace", selected = "Update Selected Entries", all = "Update All Entries";
    // Rows read as clicks, expected code, and whether the replace button ends up enabled.
    QTest::newRow("vendor, as opened") << QStringList{} << 3u << false;
    QTest::newRow("vendor, greyed update pressed") << QStringList{selected} << 3u << false;
    QTest::newRow("community, as opened") << QStringList{community} << 0u << true;
    QTest::newRow("community, update selected") << QStringList{community, selected} << 1u << true;
    // Same code as "update selected": the two modes differ in which boxes get checked, not in the
    // code.
    QTest::newRow("community, update all") << QStringList{community, all} << 1u << true;
    QTest::newRow("community, update all, replace") << QStringList{community, all, replace} << 0u << true;
    QTest::newRow("community update, back to vendor") << QStringList{community, selected, vendor} << 3u << false;
    QTest::newRow("personal, as opened") << QStringList{personal} << 1u << false;
    QTest::newRow("personal, greyed replace pressed") << QStringList{personal, replace} << 1u << false;
    QTest::newRow("personal, update selected") << QStringList{personal, selected} << 1u << false;
    QTest::newRow("personal, update all") << QStringList{personal, all} << 1u << false;
    // The replace button stays checked when the destination changes but is greyed there, so 1 is
    // expected and not 0.
    QTest::newRow("community replace, then personal") << QStringList{community, replace, personal} << 1u << false;
    // Here the update mode does carry over, since the community folder has the file and its update
    // buttons are enabled.
    QTest::newRow("personal update, then community") << QStringList{personal, all, community} << 1u << true;
}

void FilamentExchangeDialogsTest::destinationAndModeAsClicked()
{
    QFETCH(QStringList, clicks);
    QFETCH(unsigned, code);
    QFETCH(bool, replaceEnabled);
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    writeLibrary(folder + "/Community Libraries/acme.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    FilamentImportDialog dialog(&loadedLibrary(), importOf({filament("Bolt", "Red", "#ff0000", 1.0, 7)}),
                                "acme.json");
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    for (const QString &click : clicks) {
        // A click is looked up as a destination first and as a mode button only if that fails, so
        // no button may share its text with a destination.
        const int destination = dialog.destinationBox->findText(click);
        if (destination >= 0) {
            // Chosen from the box's list, as with the keyboard.
            dialog.destinationBox->setFocus();
            // Each key press moves the box by one entry until the wanted one is current, so the
            // change passes through the box's own key handling and not through a setter.
            while (dialog.destinationBox->currentIndex() != destination)
                QTest::keyClick(dialog.destinationBox,
                                dialog.destinationBox->currentIndex() < destination ? Qt::Key_Down : Qt::Key_Up);
            continue;
        }
        QPushButton *button = nullptr;
        // Compared with the text shown at this moment. The replace button reads "Add New File"
        // while the file is missing, so "Replace" can only follow a destination where it has that
        // caption.
        for (QPushButton *mode : {dialog.replaceButton, dialog.updateSelectedButton, dialog.updateAllButton})
            if (mode->text() == click)
                button = mode;
        QVERIFY2(button, qPrintable(click));
        // A disabled button ignores the event, so the rows pressing a greyed button expect the
        // code to stay as it was.
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(dialog.replaceButton->isEnabled(), replaceEnabled);
    QCOMPARE(dialog.destinationType(), code);

    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.cancelButton->click();
    QCOMPARE(rejected.count(), 1);
}

// The import is called "brand.json". Both Brand.json and old_BRAND.JSON count as matching, in
// different folders and despite the letter case, and each is compared with the import separately.
void FilamentExchangeDialogsTest::matchingFilesAnyFolderAndCase()
{
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Spare", "#123456", 3.0, 9)});
    writeLibrary(folder + "/Vendor Libraries/Brand.json",
                 {filament("Acme", "Blue", "#0000ff", 3.0, 1), filament("Acme", "Gone", "#777777", 3.0, 2)});
    writeLibrary(folder + "/Community Libraries/old_BRAND.JSON", {filament("Acme", "Kept", "#888888", 3.0, 3)});
    writeLibrary(folder + "/Community Libraries/other.json", {filament("Acme", "Other", "#999999", 3.0, 4)});
    FilamentLibrary &lib = loadedLibrary();
    // The labels show absolute paths, so the expected texts are built the same way.
    const QString vendor = QFileInfo(folder + "/Vendor Libraries/Brand.json").absoluteFilePath();
    const QString community = QFileInfo(folder + "/Community Libraries/old_BRAND.JSON").absoluteFilePath();

    // Holds only uuid 1, in a new colour. Uuid 2 is therefore missing from the vendor file's point
    // of view and uuid 3 from the community file's.
    FilamentImportDialog dialog(&lib, importOf({filament("Acme", "Blue", "#0000ee", 3.0, 1)}), "brand.json");
    QCOMPARE(labelsShowing(dialog, "Checking: " + vendor), 1);
    QCOMPARE(labelsShowing(dialog, "Checking: " + community), 1);
    QCOMPARE(labelsShowing(dialog, "Missing in: " + vendor), 1);
    QCOMPARE(labelsShowing(dialog, "Missing in: " + community), 1);
    QCOMPARE(labelsShowing(dialog, lib.FilamentById(QUuid(uuidText(2)))->toolTip(true)), 1);
    QCOMPARE(labelsShowing(dialog, lib.FilamentById(QUuid(uuidText(3)))->toolTip(true)), 1);
    // Files that do not carry the name are neither checked nor missing anything.
    QCOMPARE(labelsShowing(dialog, lib.FilamentById(QUuid(uuidText(4)))->toolTip(true)), 0);
    QCOMPARE(labelsShowing(dialog, lib.FilamentById(QUuid(uuidText(9)))->toolTip(true)), 0);
    // The changed filament is listed once, under its file, not again for the whole library.
    QCOMPARE(labelsShowing(dialog, lib.FilamentById(QUuid(uuidText(1)))->toolTip(true)), 1);
    QCOMPARE(dialog.entries.size(), size_t(1));

    dialog.resize(900, 500);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    saveShot(dialog, "import_dialog_files.png");
}

// A QLabel left at its default format renders text that looks like HTML. Brand and name come from
// the imported file, so tags in them must appear literally.
void FilamentExchangeDialogsTest::brandTextIsPlain()
{
    writeLibrary(folder + "/personal_library.json", {filament("Acme", "Blue", "#0000ff", 3.0, 1)});
    FilamentImportDialog dialog(&loadedLibrary(),
                                importOf({filament("<b>Bold</b>", "<img src=x>", "#ff0000", 1.0, 7)}), "x.json");
    const FilamentDefPtr record = entryWithName(dialog, "<img src=x>");
    QVERIFY(record);
    bool found = false;
    for (const QLabel *label : dialog.findChildren<QLabel *>()) {
        if (label->text() == record->toolTip(true)) {
            found = true;
            QCOMPARE(label->textFormat(), Qt::PlainText);
        }
    }
    // Without this the test would pass if no label showed the record, since the format check in
    // the loop would never run.
    QVERIFY(found);
}

// Supplies a main() with an application object, which the widgets need. The moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(FilamentExchangeDialogsTest)
#include "tst_filamentexchangedialogs.moc"
