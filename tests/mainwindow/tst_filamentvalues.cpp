// Filament values that come from outside (a CSV file, a project) and that
// no filament can have are refused where they are read, in the real window:
// the library's Import command with its file dialog, import dialog and the
// review of changed filaments, a project opened with File > Open Project,
// and a restart reading back what was saved.
#include "mainwindow/MainWindow.h"

#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "../support/FileDialogChoice.h"
#include "FilamentDockFixture.h"
#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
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
    void projectFilamentWithImpossibleTdIsNotOffered();
};

// A CSV of a vendor's filaments imported as a new vendor library file: the
// rows with TD -5 and 1e308 are refused with their rows named, as the rows
// with unreadable text are named; the row for the library's Red (TD 9.9)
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
    QVERIFY2(seen[0].text.contains(QStringLiteral("Rows left out, as they cannot be read: 2")), qPrintable(seen[0].text));
    QVERIFY2(seen[0].text.contains(QStringLiteral("Filaments to import: 4")), qPrintable(seen[0].text));
    const QStringList rows = seen[0].details.split(QLatin1Char('\n'));
    QVERIFY2(rows.filter(QRegularExpression(QStringLiteral("^Row 3: TD -5 is not"))).size() == 1,
             qPrintable(seen[0].details));
    QVERIFY2(rows.filter(QRegularExpression(QStringLiteral("^Row 4: TD 1e\\+308 is not"))).size() == 1,
             qPrintable(seen[0].details));
    QVERIFY2(rows.contains(QStringLiteral("Row 5: TD 'abc' read as 0")), qPrintable(seen[0].details));
    QVERIFY2(rows.contains(QStringLiteral("Row 6: Color '#zzzzzz' read as #000000")), qPrintable(seen[0].details));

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
    QCOMPARE(names, (QStringList{"Letters", "Unreadable", "Teal"}));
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
        QVERIFY2(filament->name != QLatin1String("Minus") && filament->name != QLatin1String("Huge"),
                 qPrintable(filament->name));
        QVERIFY(FilamentLimits::isPossibleTd(filament->transmissivity));
    }
    QVERIFY(library->pendingChanges().empty());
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

QTEST_MAIN(TestFilamentValues)
#include "tst_filamentvalues.moc"
