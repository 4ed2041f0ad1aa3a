// Filament values that come from outside (a CSV file, a project) and that
// no filament can have are refused where they are read, in the real window:
// the library's Import command with its file dialog, import dialog and the
// review of changed filaments, a project opened with File > Open Project,
// and a restart reading back what was saved.
#include "mainwindow/MainWindow.h"

#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../support/TestFiles.h"
#include "../support/FileDialogChoice.h"
#include "ColorCoreDropTargets.h"
#include "FilamentDockFixture.h"
#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "layers/SliderControl.h"
#include "mainwindow/MainWindowForm.h"
#include "project/ProjectState.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

namespace {

const QString Shipped = QStringLiteral(TINTARA_SHIPPED_SOURCE);

// A message box seen and answered with OK.
struct Seen
{
    QString title, text, details;
};

void answerBoxes(QList<Seen> *seen, int count)
{
    for (int i = 0; i < count; ++i) {
        whenModal<QMessageBox>([seen](QMessageBox *box) {
            seen->append({box->windowTitle(), box->text(), box->detailedText()});
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        });
    }
}

} // namespace

class TestFilamentValues : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir temp;
    QString configDir;
    QString programDir;
    QString work;
    std::unique_ptr<MainWindow> window;

    QString filaments() const { return configDir + "/Filaments"; }
    void startWindow()
    {
        window = std::make_unique<MainWindow>(programDir, QString(), nullptr);
        window->resize(1400, 900);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    }

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        QVERIFY(temp.isValid());
        programDir = temp.filePath("program");
        QDir().mkpath(programDir);
    }
    void init()
    {
        static int round = 0;
        ++round;
        configDir = temp.filePath(QString("config%1").arg(round));
        work = temp.filePath(QString("work%1").arg(round));
        QDir().mkpath(configDir);
        QDir().mkpath(work);
        resetSettings(configDir);
    }
    void cleanup() { window.reset(); }

    void csvImportRefusesImpossibleValues();
    void csvRowsWithUnreadableColourOrTdAreRefused();
    void projectFilamentWithImpossibleTdIsNotOffered();
    void wrongTypesAreRefusedOnEveryRoad_data();
    void wrongTypesAreRefusedOnEveryRoad();
    void libraryProblemsAreToldAtStart();
};

// A CSV of a vendor's filaments imported as a new vendor library file: the
// rows with TD -5 and 1e308, and those whose TD or colour cannot be read, are
// refused with their rows named; the row for the library's Red (TD 9.9)
// updates Red, once the change is confirmed, instead of going into the new
// file under Red's uuid; the new filament is in the library at once. After a
// restart Red is 9.9, the refused rows are nowhere, and quitting offers
// nothing to save.
void TestFilamentValues::csvImportRefusesImpossibleValues()
{
    const FixtureFilament red{"PLA", "Generic", "Red", "#c8202c", 3.5, false};
    QVERIFY(writeLibraryFile(filaments() + "/personal_library.json", {}));
    QVERIFY(writeLibraryFile(filaments() + "/Vendor Libraries/Generic.json", {red}));
    const QString teal = QUuid::createUuid().toString(QUuid::WithBraces);
    const QString csv = work + "/Generic-2024.csv";
    QVERIFY(writeBytes(csv, "Brand, Type, Color, Name, TD, Uuid\n"
                       "Generic, PLA, #c8202c, Red, 9.9, " + red.uuid.toUtf8() + "\n"
                       "Generic, PLA, #102030, Minus, -5,\n"
                       "Generic, PLA, #203040, Huge, 1e308,\n"
                       "Generic, PLA, #304050, Letters, abc,\n"
                       "Generic, PLA, #zzzzzz, Unreadable, 2,\n"
                       "Generic, PLA, #00a0a0, Teal, 4.5, " + teal.toUtf8() + "\n"));
    startWindow();
    FilamentLibrary *library = window->filamentLibrary;
    QCOMPARE(library->FilamentById(QUuid::fromString(red.uuid))->transmissivity, 3.5);

    QList<Seen> seen;
    answerBoxes(&seen, 1);
    chooseInNextFileDialog(csv);
    bool imported = false;
    whenModal<FilamentImportDialog>([&imported](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText(QStringLiteral("Vendor Libraries"));
        imported = dialog->destinationType() == FilamentImportDialog::AddNewFile;
        dialog->importButton->click();
    });
    QString offered;
    whenModal<QDialog>(
        [&offered](QDialog *dialog) {
            for (QLabel *label : dialog->findChildren<QLabel *>())
                offered += label->text() + QLatin1Char('\n');
            for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                if (button->text() == QLatin1String("Save"))
                    button->click();
            }
        },
        [](QDialog *dialog) { return dialog->objectName() == QLatin1String("changedFilamentsDialog"); });
    // Filament menu > Import, as the library menu offers it.
    QMetaObject::invokeMethod(window.get(), "ImportFilament");
    QVERIFY(imported);

    // The rows that cannot be filaments are named, the unreadable ones too.
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.contains(QStringLiteral("Rows left out, as they cannot be read: 4")), qPrintable(seen[0].text));
    QVERIFY2(seen[0].text.contains(QStringLiteral("Filaments to import: 2")), qPrintable(seen[0].text));
    const QStringList rows = seen[0].details.split(QLatin1Char('\n'));
    QVERIFY2(rows.filter(QRegularExpression(QStringLiteral("^Row 3: TD -5 is not"))).size() == 1,
             qPrintable(seen[0].details));
    QVERIFY2(rows.filter(QRegularExpression(QStringLiteral("^Row 4: TD 1e\\+308 is not"))).size() == 1,
             qPrintable(seen[0].details));
    QVERIFY2(rows.contains(QStringLiteral("Row 5: TD 'abc' is not a number")), qPrintable(seen[0].details));
    QVERIFY2(rows.contains(QStringLiteral("Row 6: Color '#zzzzzz' is not a colour")), qPrintable(seen[0].details));

    // Red was offered as changed and saved; the new file holds no entry of a
    // uuid the library already had, and each of its uuids once.
    QVERIFY2(offered.contains(QStringLiteral("TD: 9.9")), qPrintable(offered));
    const QJsonArray written =
        readJson(filaments() + "/Vendor Libraries/Generic-2024.json").value("Filaments").toArray();
    std::set<QString> uuids;
    QStringList names;
    for (const QJsonValue &entry : written) {
        QVERIFY(uuids.insert(entry.toObject().value("uuid").toString()).second);
        names << entry.toObject().value("Name").toString();
    }
    QVERIFY(!uuids.count(red.uuid));
    QCOMPARE(names, (QStringList{"Teal"}));
    // At once: the new filament is in the library, and Red is 9.9.
    const FilamentDefPtr added = library->FilamentById(QUuid::fromString(teal));
    QVERIFY(added);
    QCOMPARE(added->transmissivity, 4.5);
    QCOMPARE(library->FilamentById(QUuid::fromString(red.uuid))->transmissivity, 9.9);
    QVERIFY(library->pendingChanges().empty());

    // A restart reads the same.
    window->saveSettingsOnClose = false;
    window.reset();
    startWindow();
    library = window->filamentLibrary;
    QCOMPARE(library->FilamentById(QUuid::fromString(red.uuid))->transmissivity, 9.9);
    QVERIFY(library->FilamentById(QUuid::fromString(teal)));
    for (const FilamentDefPtr &filament : library->allFilaments()) {
        QVERIFY2(!QStringList({"Minus", "Huge", "Letters", "Unreadable"}).contains(filament->name),
                 qPrintable(filament->name));
        QVERIFY(FilamentLimits::isPossibleTd(filament->transmissivity));
    }
    QVERIFY(library->pendingChanges().empty());
}

// Rows whose colour or TD cannot be read are no filaments: Library > Import
// of such a CSV names them as left out, and neither a black "Smudge" nor a
// "Hexa" of TD 0 reaches the library or its files, now or after a restart.
void TestFilamentValues::csvRowsWithUnreadableColourOrTdAreRefused()
{
    QVERIFY(writeLibraryFile(filaments() + "/personal_library.json", {}));
    const QString csv = work + "/Wrenfield.csv";
    QVERIFY(writeBytes(csv, "Brand,Type,Color,Name,TD,Owned,Tags\n"
                            "Wrenfield,PLA,zzz,Smudge,3,true,\n"
                            "Wrenfield,PLA,#405060,Hexa,0x10,true,\n"
                            "Wrenfield,PLA,#506070,Slate,3,true,\n"
                            "Wrenfield,PLA,,Blank,3,true,\n"
                            "Wrenfield,PLA,#607080,Empty TD,,true,\n"));
    startWindow();
    QList<Seen> seen;
    answerBoxes(&seen, 1);
    chooseInNextFileDialog(csv);
    bool imported = false;
    whenModal<FilamentImportDialog>([&imported](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText(QStringLiteral("Vendor Libraries"));
        imported = dialog->destinationType() == FilamentImportDialog::AddNewFile;
        dialog->importButton->click();
    });
    QMetaObject::invokeMethod(window.get(), "ImportFilament");
    QVERIFY(imported);

    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.contains(QStringLiteral("Rows left out, as they cannot be read: 4")), qPrintable(seen[0].text));
    QVERIFY2(seen[0].text.contains(QStringLiteral("Filaments to import: 1")), qPrintable(seen[0].text));
    const QStringList rows = seen[0].details.split(QLatin1Char('\n'));
    for (const QString &row : {QStringLiteral("Row 2: Color '#zzz' is not a colour"),
                               QStringLiteral("Row 3: TD '0x10' is not a number"),
                               QStringLiteral("Row 5: Color '' is not a colour"),
                               QStringLiteral("Row 6: TD '' is not a number")})
        QVERIFY2(rows.contains(row), qPrintable(seen[0].details));

    const QJsonArray written = readJson(filaments() + "/Vendor Libraries/Wrenfield.json").value("Filaments").toArray();
    QCOMPARE(written.size(), 1);
    QCOMPARE(written.at(0).toObject().value("Name").toString(), QStringLiteral("Slate"));
    const auto names = [this] {
        QStringList all;
        for (const FilamentDefPtr &filament : window->filamentLibrary->allFilaments())
            all << filament->name;
        return all;
    };
    QVERIFY(names().contains("Slate"));
    for (const char *refused : {"Smudge", "Hexa", "Blank", "Empty TD"})
        QVERIFY2(!names().contains(refused), refused);

    window->saveSettingsOnClose = false;
    window.reset();
    startWindow();
    QVERIFY(names().contains("Slate"));
    for (const char *refused : {"Smudge", "Hexa", "Blank", "Empty TD"})
        QVERIFY2(!names().contains(refused), refused);
}

// A project whose second filament has TD -1e308: File > Open Project says
// which filament and value were refused, the slider shows a TD a filament
// can have, and the filament is not offered to the library at quit.
void TestFilamentValues::projectFilamentWithImpossibleTdIsNotOffered()
{
    QVERIFY(writeLibraryFile(filaments() + "/personal_library.json", {}));
    QVERIFY(QFile::copy(Shipped + "/Projects/Astronaut.png", work + "/Astronaut.png"));
    QJsonObject project = readJson(Shipped + "/Projects/Astronaut.tnt");
    QJsonArray set = project.value("filament_set").toArray();
    QJsonObject blue = set.at(1).toObject();
    QCOMPARE(blue.value("Name").toString(), QStringLiteral("Blue"));
    blue.insert("Transmissivity", -1e308);
    const QUuid refused = QUuid::createUuid();
    blue.insert("uuid", refused.toString(QUuid::WithBraces));
    set.replace(1, blue);
    project.insert("filament_set", set);
    const QString file = work + "/Astronaut.tnt";
    QVERIFY(writeBytes(file, QJsonDocument(project).toJson()));

    startWindow();
    QList<Seen> seen;
    answerBoxes(&seen, 1);
    chooseInNextFileDialog(file);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->projectPath, file);
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Project Partly Loaded"));
    QVERIFY2(seen[0].text.contains(QStringLiteral("Blue")) && seen[0].text.contains(QStringLiteral("-1e+308")),
             qPrintable(seen[0].text));

    // The slider shows the filament with a TD a filament can have.
    bool found = false;
    for (LayerSlider *slider : window->colorCoreSliders->sortedSliders) {
        const FilamentDefPtr filament = slider->filament();
        if (filament && filament->uuid == refused) {
            found = true;
            QVERIFY(FilamentLimits::isPossibleTd(filament->transmissivity));
            QCOMPARE(slider->tdSpinBox->value(), filament->transmissivity);
        }
    }
    QVERIFY(found);
    // Never offered to the library: not in it, not among what quit offers.
    QVERIFY(!window->filamentLibrary->FilamentById(refused));
    for (const auto &[current, previous] : window->filamentLibrary->pendingChanges())
        QVERIFY(current->uuid != refused);
}

void TestFilamentValues::wrongTypesAreRefusedOnEveryRoad_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    // What names the value wherever it is refused.
    QTest::addColumn<QString>("named");
    QTest::newRow("TD as text") << "Transmissivity" << QJsonValue("1e2") << "\"Transmissivity\" is \"1e2\", not a number";
    QTest::newRow("TD as null") << "Transmissivity" << QJsonValue(QJsonValue::Null)
                                << "\"Transmissivity\" is null, not a number";
    QTest::newRow("TD as true") << "Transmissivity" << QJsonValue(true) << "\"Transmissivity\" is true, not a number";
    QTest::newRow("Color as number") << "Color" << QJsonValue(255) << "\"Color\" is 255, not a colour text";
    QTest::newRow("Owned as text") << "Owned" << QJsonValue("false") << "\"Owned\" is \"false\", not true or false";
    QTest::newRow("Type as list") << "Type" << QJsonValue(QJsonArray{"PLA"}) << "\"Type\" is a list, not a text";
    QTest::newRow("Tags of numbers") << "Tags" << QJsonValue(QJsonArray{1, 2}) << "\"Tags\" is a list, not a list of texts";
    QTest::newRow("kind as text") << "Secondary_Type" << QJsonValue("1")
                                  << "\"Secondary_Type\" is \"1\", not a whole number from 0 to 3";
}

// A filament entry with one value of the wrong type, on every road a
// filament enters by: the personal library and a vendor library read at
// start, a filament set and a core fragment in the library folder, a
// project opened with File > Open Project, a filament dropped onto a core
// slider and a JSON file taken in with Library > Import. Nowhere does it
// become a filament of the library with a default for that value; where the
// user is told, the value is named; the personal library file keeps the
// entry as it was written.
void TestFilamentValues::wrongTypesAreRefusedOnEveryRoad()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, named);
    const auto entry = [&](const QString &name) {
        const QUuid uuid = QUuid::createUuid();
        QJsonObject object = FixtureFilament{"PLA", "Wrenfield", name, "#5a6b7c", 3.5, true,
                                             uuid.toString(QUuid::WithBraces)}
                                 .json();
        object.insert(key, value);
        return std::make_pair(uuid, object);
    };
    const auto [personalUuid, personal] = entry("Personal");
    const auto [vendorUuid, vendor] = entry("Vendor");
    const auto [setUuid, setEntry] = entry("In a set");
    const auto [coreUuid, coreEntry] = entry("In a fragment");
    const auto [projectUuid, projectEntry] = entry("In a project");
    const auto [dropUuid, dropEntry] = entry("Dropped");
    const auto [importUuid, importEntry] = entry("Imported");
    const FixtureFilament slate{"PLA", "Wrenfield", "Slate", "#506070", 3.0, true};

    const QString personalFile = filaments() + "/personal_library.json";
    QVERIFY(writeJson(personalFile, QJsonObject{{"Filaments", QJsonArray{slate.json(), personal}}}));
    QVERIFY(writeJson(filaments() + "/Vendor Libraries/Wrenfield.json", QJsonObject{{"Filaments", QJsonArray{vendor}}}));
    QVERIFY(writeJson(filaments() + "/Sets/Ember.fss",
                      QJsonObject{{"name", "Ember"}, {"filaments", QJsonArray{slate.json(), setEntry}}}));
    QVERIFY(writeJson(filaments() + "/Sets/Cinder.fss",
                      QJsonObject{{"name", "Cinder"}, {"filaments", QJsonArray{slate.json()}}}));
    QVERIFY(writeJson(filaments() + "/Cores/General-Spark.csf",
                      QJsonObject{{"name", "Spark"},
                                  {"category", "General"},
                                  {"total_layers", 2},
                                  {"sliders", QJsonArray{QJsonObject{{"offset", 0},
                                                                     {"filament", slate.uuid},
                                                                     {"filamentDef", slate.json()}}}}}));
    QVERIFY(writeJson(filaments() + "/Cores/General-Glint.csf",
                      QJsonObject{{"name", "Glint"},
                                  {"category", "General"},
                                  {"total_layers", 2},
                                  {"sliders", QJsonArray{QJsonObject{{"offset", 0},
                                                                     {"filament", coreUuid.toString(QUuid::WithBraces)},
                                                                     {"filamentDef", coreEntry}}}}}));
    startWindow();
    FilamentLibrary *library = window->filamentLibrary;
    QVERIFY(library->FilamentById(QUuid::fromString(slate.uuid)));
    for (const QUuid &uuid : {personalUuid, vendorUuid, setUuid, coreUuid})
        QVERIFY2(!library->FilamentById(uuid), qPrintable(uuid.toString()));
    QStringList loadProblems;
    for (const LibraryFileProblem &problem : library->loadProblems())
        loadProblems << problem.text();
    QCOMPARE(loadProblems.filter(named).size(), 4);
    QVERIFY2(loadProblems.filter("personal_library.json").filter("entry 2 (Personal)").size() == 1,
             qPrintable(loadProblems.join('\n')));
    QVERIFY2(loadProblems.filter("Wrenfield.json").filter("entry 1 (Vendor)").size() == 1,
             qPrintable(loadProblems.join('\n')));
    QVERIFY2(loadProblems.filter("Ember.fss").filter("\"Ember\" is not loaded: entry 2").size() == 1,
             qPrintable(loadProblems.join('\n')));
    QVERIFY2(loadProblems.filter("General-Glint.csf").filter("\"Glint\"").size() == 1,
             qPrintable(loadProblems.join('\n')));
    QVERIFY2(library->filamentSetNames().contains("Cinder"), qPrintable(library->filamentSetNames().join(',')));
    QVERIFY(!library->filamentSetNames().contains("Ember"));
    QVERIFY2(library->coreSampleNames("General").contains("Spark"),
             qPrintable(library->coreSampleNames("General").join(',')));
    QVERIFY(!library->coreSampleNames("General").contains("Glint"));

    // A project: named when it opens, shown, never offered to the library.
    QVERIFY(QFile::copy(Shipped + "/Projects/Astronaut.png", work + "/Astronaut.png"));
    QJsonObject project = readJson(Shipped + "/Projects/Astronaut.tnt");
    QJsonArray set = project.value("filament_set").toArray();
    set.replace(1, projectEntry);
    project.insert("filament_set", set);
    const QString projectFile = work + "/Astronaut.tnt";
    QVERIFY(writeJson(projectFile, project));
    QList<Seen> seen;
    answerBoxes(&seen, 1);
    chooseInNextFileDialog(projectFile);
    window->ui->actionProject->trigger();
    QTRY_COMPARE(window->projectPath, projectFile);
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen[0].title, QStringLiteral("Project Partly Loaded"));
    QVERIFY2(seen[0].text.contains("In a project") && seen[0].text.contains(named), qPrintable(seen[0].text));
    QVERIFY(!library->FilamentById(projectUuid));
    for (const auto &[current, previous] : library->pendingChanges())
        QVERIFY(current->uuid != projectUuid);

    // A drop onto a core slider is declined; the slider keeps its filament.
    QApplication::processEvents();
    const auto reached = [&](QPoint point) { return window->dropWidgetAt(point); };
    QPoint at;
    SliderControl *handle = firstReachedByDrop(window.get(), filledSliderHandles(window->colorCore), reached, &at);
    QVERIFY2(handle, "no slider handle on screen");
    const FilamentDefPtr before = handle->slider()->filament();
    for (const char *format : {"application/x-color", "application/json"}) {
        QMimeData mime;
        mime.setData(format, QJsonDocument(dropEntry).toJson());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        window->dropEvent(&drop);
        QCOMPARE(handle->slider()->filament(), before);
    }
    // Nor does a drop onto a layer box place it.
    LayerBox *box = firstReachedByDrop(window.get(), layerBoxes(window->colorCore), reached, &at);
    QVERIFY2(box, "no layer box on screen");
    {
        QMimeData mime;
        mime.setData("application/json", QJsonDocument(dropEntry).toJson());
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        drop.setAccepted(false);
        window->dropEvent(&drop);
    }
    QVERIFY(!library->FilamentById(dropUuid));
    for (LayerSlider *slider : window->colorCoreSliders->sortedSliders)
        QVERIFY(!slider->filament() || slider->filament()->uuid != dropUuid);

    // A JSON file imported: the entry is left out and named.
    const QString importFile = work + "/Wrenfield-import.json";
    QVERIFY(writeJson(importFile, QJsonObject{{"Filaments", QJsonArray{importEntry}}}));
    seen.clear();
    answerBoxes(&seen, 1);
    chooseInNextFileDialog(importFile);
    // Nothing is left to import, so no import dialog is offered.
    bool offered = false;
    whenModal<FilamentImportDialog>([&offered](FilamentImportDialog *dialog) {
        offered = true;
        dialog->reject();
    });
    QMetaObject::invokeMethod(window.get(), "ImportFilament");
    QVERIFY(!offered);
    QTRY_COMPARE(seen.size(), 1);
    QVERIFY2(seen[0].text.contains("cannot be read as filaments") && seen[0].details.contains(named),
             qPrintable(seen[0].text + '\n' + seen[0].details));
    QVERIFY(!library->FilamentById(importUuid));

    // The personal library keeps the entry as the user wrote it.
    QVERIFY(library->SaveLibrary());
    window->saveSettingsOnClose = false;
    window.reset();
    const QJsonArray kept = readJson(personalFile).value("Filaments").toArray();
    QVERIFY2(kept.contains(personal), qPrintable(QJsonDocument(readJson(personalFile)).toJson()));
}

// The notices shown over the window, visible now.
static QList<QMessageBox *> shownNotices(MainWindow *window, const QString &title)
{
    QList<QMessageBox *> shown;
    for (QMessageBox *box : window->findChildren<QMessageBox *>(QStringLiteral("windowNotice")))
        if (box->isVisible() && box->windowTitle() == title)
            shown << box;
    return shown;
}

// What a start could not load is said in the window, once, naming the file
// and what was left out. A personal library of one good entry, one with a
// TD of "3.7" (text) and one with a Color of 12345: the two are named and
// stay in the file, which is byte-identical. After a restart with a
// personal library that is not JSON: the file is named with the name it
// was set aside as, and its filaments are gone from the window. A second
// show of the window tells nothing more.
void TestFilamentValues::libraryProblemsAreToldAtStart()
{
    const QString personalFile = filaments() + "/personal_library.json";
    const FixtureFilament slate{"PLA", "Wrenfield", "Slate", "#506070", 3.0, true};
    QJsonObject amber = FixtureFilament{"PLA", "Wrenfield", "Amber", "#d08020", 3.0, true}.json();
    amber.insert("Transmissivity", "3.7");
    QJsonObject rust = FixtureFilament{"PLA", "Wrenfield", "Rust", "#a04020", 3.0, true}.json();
    rust.insert("Color", 12345);
    QVERIFY(writeJson(personalFile, QJsonObject{{"Filaments", QJsonArray{slate.json(), amber, rust}}}));
    const QByteArray written = readBytes(personalFile);

    startWindow();
    QTRY_COMPARE(shownNotices(window.get(), "Library Partly Loaded").size(), 1);
    const QString text = shownNotices(window.get(), "Library Partly Loaded").first()->text();
    for (const char *named : {"personal_library.json", "entry 2 (Amber)", "\"Transmissivity\" is \"3.7\", not a number",
                              "entry 3 (Rust)", "\"Color\" is 12345, not a colour text"})
        QVERIFY2(text.contains(QLatin1String(named)), qPrintable(named + QStringLiteral("\n") + text));
    WindowTestEnv::screenshot(shownNotices(window.get(), "Library Partly Loaded").first(), "library-partly-loaded.png");
    FilamentLibrary *library = window->filamentLibrary;
    QVERIFY(library->FilamentById(QUuid::fromString(slate.uuid)));
    QVERIFY(!library->FilamentById(QUuid::fromString(amber.value("uuid").toString())));
    QVERIFY(!library->FilamentById(QUuid::fromString(rust.value("uuid").toString())));
    QCOMPARE(readBytes(personalFile), written);
    // Once: closed, and the window shown again, nothing is told again.
    shownNotices(window.get(), "Library Partly Loaded").first()->close();
    window->hide();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QCoreApplication::processEvents();
    QVERIFY(shownNotices(window.get(), "Library Partly Loaded").isEmpty());
    window->saveSettingsOnClose = false;
    window.reset();
    QCOMPARE(readBytes(personalFile), written);

    // Not JSON at all: set aside, and said where.
    const QByteArray damaged = R"({"Filaments": [ {"Brand": "Wrenfield", "Name": "Slate" )";
    QVERIFY(writeBytes(personalFile, damaged));
    startWindow();
    QTRY_COMPARE(shownNotices(window.get(), "Library Partly Loaded").size(), 1);
    const QString told = shownNotices(window.get(), "Library Partly Loaded").first()->text();
    const QStringList aside = QDir(filaments()).entryList({"personal_library.json.damaged-*"}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(readBytes(filaments() + '/' + aside.first()), damaged);
    QVERIFY2(told.contains("personal_library.json") && told.contains(aside.first()) && told.contains("set aside"),
             qPrintable(told));
    QVERIFY(!window->filamentLibrary->FilamentById(QUuid::fromString(slate.uuid)));
    window->saveSettingsOnClose = false;
}

QTEST_MAIN(TestFilamentValues)
#include "tst_filamentvalues.moc"
