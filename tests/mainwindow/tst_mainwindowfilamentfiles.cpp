// Filament files of the main window: CSV and JSON export, import into the
// library folders or the library itself, export and import of the personal
// library, and taking over the personal library of an earlier install.

#include "mainwindow/MainWindow.h"

#include "filaments/FilamentImportDialog.h"
#include "filaments/FilamentLibrary.h"
#include "layers/LayerSliders.h"

#include "../support/FileDialogChoice.h"
#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "FilamentDockFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One message box seen: its texts, answered with the given button.
struct SeenBox
{
    // Copies taken while the box is still open, since the box itself may be gone by the time a
    // test reads them.
    QString title, text, details;
};

// Answers every message box (Yes, or OK), closes every other dialog but the
// file and import dialogs that the tests drive, and records the boxes.
class BoxRecorder : public QObject
{
public:
    // Kept in the order the boxes appeared, so a test can tell a question at index 0 from the
    // result that follows at index 1.
    QList<SeenBox> boxes;
    // A box without this button is answered with OK instead. A test that sets No therefore still
    // gets past plain OK messages.
    QMessageBox::StandardButton answer = QMessageBox::Yes;
    // The review of changed filaments is answered with Save instead.
    bool saveChangedFilaments = false;

    // Polls with a timer because a modal dialog blocks the calling test in a nested event loop,
    // where timers still fire. Create the recorder before the window call that may open a box;
    // otherwise nothing answers the box and the test hangs.
    BoxRecorder()
    {
        // Passing this as the context object ends the connection with the recorder, so no tick can
        // reach a destroyed list.
        connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible())
                return;
            if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                // Recorded before the click, because the click closes the box and its texts may go
                // with it.
                boxes.append({box->windowTitle(), box->text(), box->detailedText()});
                // button() returns null for a standard button the box does not have, hence the
                // fallback to OK.
                QAbstractButton *button = box->button(answer) ? box->button(answer) : box->button(QMessageBox::Ok);
                button->click();
            } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
                // With the flag unset, this dialog takes the branch below and is rejected like
                // other unexpected dialogs.
                if (saveChangedFilaments && dialog->objectName() == QLatin1String("changedFilamentsDialog")) {
                    for (QPushButton *button : dialog->findChildren<QPushButton *>())
                        if (button->text() == QLatin1String("Save"))
                            button->click();
                } else if (!qobject_cast<QFileDialog *>(dialog) && !qobject_cast<FilamentImportDialog *>(dialog)) {
                    // Rejecting ends the nested event loop of a dialog no test waits for. File and
                    // import dialogs are spared, as closing them here would race with the handlers
                    // that fill them in.
                    dialog->reject();
                }
            }
        });
        m_timer.start(20);
    }
    // The texts alone, in order of appearance, so that a test can compare the whole sequence at
    // once and notice an extra box.
    QStringList texts() const
    {
        QStringList list;
        for (const SeenBox &box : boxes)
            list << box.text;
        return list;
    }

private:
    QTimer m_timer;
};

// The next file dialog takes this path and is accepted (unchecked, for
// paths the dialog itself would question).
void chooseFile(const QString &path, bool unchecked = false)
{
    // This only sets up a handler and returns. It has to be called before the window method that
    // opens the dialog, because that method does not return until the dialog is closed.
    whenModal<QFileDialog>([path, unchecked](QFileDialog *dialog) {
        dialog->selectFile(path);
        // The name box decides what the dialog returns, also for a folder
        // the dialog cannot show.
        if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
            name->setText(path);
        // accept() and done() are protected in QFileDialog but public in QDialog, so the call goes
        // through the base type. Both are virtual, so the file dialog's own versions still run.
        // done() skips the checks on the path that accept() makes first.
        auto *plain = static_cast<QDialog *>(dialog);
        if (unchecked)
            plain->done(QDialog::Accepted);
        else
            plain->accept();
    });
}

// Matches the ending of a backup name: a dot, a date with dashes, the letter T and a time with
// dots between its parts. The $ makes sure nothing follows the time.
const QRegularExpression TimestampSuffix(QStringLiteral("\\.\\d{4}-\\d\\d-\\d\\dT\\d\\d\\.\\d\\d\\.\\d\\d$"));

} // namespace

// Qt Test runs init() and cleanup() around each test function and, for those with a _data
// function, around each row. A test sets up its dialog handlers first, then calls the window
// method, which runs the dialogs in nested event loops, and afterwards checks the files, the
// library in memory and the recorded boxes.
class TestMainWindowFilamentFiles : public QObject
{
    Q_OBJECT

private:
    // One folder for the whole run, deleted with the test object. Single tests stay apart through
    // the numbered folders inside it.
    QTemporaryDir temp;
    QString configDir;
    QString programDir;
    QString work;
    // Counts calls of init(), so data rows of the same test get different numbers too.
    int round = 0;
    // The fixture as written to disk by init(). Tests copy entries from it to get a filament whose
    // uuid the window already knows.
    std::vector<FixtureFilament> library;
    // Lives from the end of init() to cleanup(), so a test may use it without a null check.
    std::unique_ptr<MainWindow> window;

    QString filaments() const { return configDir + "/Filaments"; }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void exportTrimsDoubledExtension_data();
    void exportTrimsDoubledExtension();
    void exportFailureWarns();
    void exportPersonalLibrary();
    void csvWithoutTdRefused();
    void importPersonalLibraryPreviewAndResult();
    void importPersonalLibraryRefusals();
    void importCsvAsNewLibraryFile();
    void importReplaceKeepsBackup();
    void importNewFileUnwritableWarns();
    void importMergeIntoLibrary();
    void csvImportIntoPersonalLibrary_data();
    void csvImportIntoPersonalLibrary();
    void personalLibraryFromEarlierInstall_data();
    void personalLibraryFromEarlierInstall();
};

void TestMainWindowFilamentFiles::initTestCase()
{
    tintaraInitResources();
    QVERIFY(temp.isValid());
    // Shared by all rounds, unlike the config and work folders.
    programDir = temp.filePath("program");
    QDir().mkpath(programDir);
}

void TestMainWindowFilamentFiles::init()
{
    // Raised first, so the first test works in config1 and work1 and no test meets files left by
    // an earlier one.
    ++round;
    configDir = temp.filePath(QString("config%1").arg(round));
    work = temp.filePath(QString("work%1").arg(round));
    QDir().mkpath(configDir);
    QDir().mkpath(work);
    resetSettings(configDir);
    library = standardLibrary();
    // If this fails, Qt Test skips the test function, so no test runs with the window still unset.
    QVERIFY(writeLibrary(configDir, library));
    // Built last, when the settings and the library files are already in place for it to find.
    window = std::make_unique<MainWindow>(programDir, QString(), nullptr);
}

void TestMainWindowFilamentFiles::cleanup()
{
    // Destroys the window before the next init() starts. Without this, the assignment there would
    // construct the new window while the old one still existed.
    window.reset();
}

void TestMainWindowFilamentFiles::exportTrimsDoubledExtension_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::newRow("csv") << "CSV" << "out.csv.csv" << "out.csv";
    // The doubled ending is recognised whatever its case, and the part that stays keeps the case
    // it was typed in.
    QTest::newRow("csv upper") << "CSV" << "OUT.CSV.CSV" << "OUT.CSV";
    QTest::newRow("json") << "JSON" << "out.json.json" << "out.json";
    // Guards against trimming too much: a single extension has to stay.
    QTest::newRow("csv single") << "CSV" << "plain.csv" << "plain.csv";
}

void TestMainWindowFilamentFiles::exportTrimsDoubledExtension()
{
    QFETCH(QString, type);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    BoxRecorder boxes;
    chooseFile(work + "/" + chosen);
    window->ExportRequest(type, {"ALPHA"});
    QVERIFY(QFileInfo::exists(work + "/" + written));
    // For the first row this looks for out.csv.csv, which must not exist beside out.csv. Where
    // chosen and written are the same name nothing was to be trimmed, and the second half of the
    // condition holds.
    QVERIFY(!QFileInfo::exists(work + "/" + written + (type == "CSV" ? ".csv" : ".json")) || chosen == written);
    const QByteArray content = readBytes(work + "/" + written);
    if (type == "CSV") {
        QVERIFY(content.startsWith("Brand, Type, Color, Name, TD,"));
        // The count of 5 relies on the last row ending in a newline as well.
        QCOMPARE(content.count('\n'), 5); // header and the four Alpha filaments
    } else {
        QCOMPARE(QJsonDocument::fromJson(content).object().value("Filaments").toArray().size(), 4);
    }
    // A successful export of this kind is silent, unlike the personal library export, which
    // reports its count in a box.
    QVERIFY(boxes.boxes.isEmpty());
}

void TestMainWindowFilamentFiles::exportFailureWarns()
{
    BoxRecorder boxes;
    // A path below a regular file cannot be written, even by root.
    QVERIFY(writeBytes(work + "/plainfile", "x"));
    const QString target = work + "/plainfile/out.csv";
    chooseFile(target, true);
    window->ExportRequest("CSV", {"ALPHA"});
    // The QTRY form keeps the event loop running, so the recorder's timer can still fire if the
    // box shows up late. It also returns from the test on failure, which protects the index access
    // below.
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes[0].text.contains(target));

    // Chosen without an extension. The message expected below names personal.json, so the
    // extension is added before the write is tried.
    chooseFile(work + "/plainfile/personal", true);
    window->ExportPersonalLibrary();
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[1].text, "Failed to export personal library to " + work + "/plainfile/personal.json");
}

void TestMainWindowFilamentFiles::exportPersonalLibrary()
{
    BoxRecorder boxes;
    // The first name has no extension and gets .json added; the second already has one in upper
    // case and is kept as typed.
    for (const QString &name : {"mine", "MINE.JSON"}) {
        chooseFile(work + "/" + name);
        window->ExportPersonalLibrary();
        const QString written = work + "/" + (name == QLatin1String("mine") ? "mine.json" : name);
        QVERIFY2(QFileInfo::exists(written), qPrintable(written));
        const QJsonObject object = QJsonDocument::fromJson(readBytes(written)).object();
        QCOMPARE(object.value("format").toString(), QString("tintara_personal_library"));
        QCOMPARE(object.value("Filaments").toArray().size(), 2); // the owned ones
        QTRY_VERIFY(!boxes.boxes.isEmpty());
        // The message carries the final path, for the first name the one with .json added, not the
        // name typed into the dialog.
        QCOMPARE(boxes.boxes.last().text, "Exported 2 filaments to " + written);
    }
    QVERIFY(!QFileInfo::exists(work + "/MINE.JSON.json"));
}

void TestMainWindowFilamentFiles::csvWithoutTdRefused()
{
    BoxRecorder boxes;
    const QString csv = work + "/noTd.csv";
    QVERIFY(writeBytes(csv, "Brand, Type, Color, Name\nAcme, PLA, #ff0000, Red\n"));
    const int before = window->filamentLibrary->allFilaments().size();
    chooseFile(csv);
    // No handler for the import dialog is set up here, and the recorder leaves that dialog alone.
    // The refusal therefore has to come before the dialog opens.
    window->ImportFilament();
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QVERIFY(boxes.boxes[0].text.startsWith("Failed to import CSV file due to "));
    // The box text gives the general failure, while the missing columns are named in the details.
    QVERIFY(boxes.boxes[0].details.startsWith("Missing Headers: "));
    QVERIFY(boxes.boxes[0].details.contains("TD"));
    QCOMPARE(window->filamentLibrary->allFilaments().size(), before);
    // A refused CSV must not leave a converted JSON file beside it.
    QVERIFY(!QFileInfo::exists(work + "/noTd.json"));
}

void TestMainWindowFilamentFiles::importPersonalLibraryPreviewAndResult()
{
    // Two new, one changed (same uuid, other colour), three unchanged.
    QJsonArray entries;
    for (int i = 0; i < 2; ++i)
        entries.append(FixtureFilament{"PLA", "New", QString("Fresh%1").arg(i), "#123456", 2.0, true}.json());
    // A copy keeps the uuid of the library entry, and that is what makes it an update rather than
    // a new filament.
    FixtureFilament changed = library[0];
    changed.color = "#00ffff";
    entries.append(changed.json());
    // Written exactly as the library holds them, so they count as unchanged. With 2 new and 1
    // changed that gives the 6 filaments of the preview.
    for (int i : {1, 2, 5})
        entries.append(library[i].json());
    const QString file = work + "/personal.json";
    QVERIFY(writeBytes(file, QJsonDocument(QJsonObject{{"Filaments", entries}}).toJson()));

    BoxRecorder boxes;
    chooseFile(file);
    window->ImportPersonalLibrary();
    // Two boxes: the preview, which the recorder answers with Yes, and then the result.
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[0].title, QString("Import Personal Library"));
    QCOMPARE(boxes.boxes[0].text,
             QString("This file contains 6 filaments:\n  2 new\n  1 updates to existing\n  3 unchanged\n\nProceed?"));
    QCOMPARE(boxes.boxes[1].text, QString("Import complete: 2 added, 1 updated, 3 unchanged."));
    const FilamentDefPtr updated = window->filamentLibrary->FilamentById(QUuid::fromString(changed.uuid));
    QCOMPARE(updated->color, QColor("#00ffff"));

    // Answering No changes nothing.
    changed.color = "#ffff00";
    QVERIFY(writeBytes(file, QJsonDocument(QJsonObject{{"Filaments", QJsonArray{changed.json()}}}).toJson()));
    boxes.answer = QMessageBox::No;
    chooseFile(file);
    window->ImportPersonalLibrary();
    // The third box is the second preview. No result box is expected after it.
    QTRY_COMPARE(boxes.boxes.size(), 3);
    QCOMPARE(updated->color, QColor("#00ffff"));
}

void TestMainWindowFilamentFiles::importPersonalLibraryRefusals()
{
    BoxRecorder boxes;
    // Two different refusals: here the array is missing altogether, in the next file it is present
    // but has no entries. Each has its own message.
    QVERIFY(writeBytes(work + "/none.json", "{\"Other\": []}"));
    chooseFile(work + "/none.json");
    window->ImportPersonalLibrary();
    QVERIFY(writeBytes(work + "/empty.json", "{\"Filaments\": []}"));
    chooseFile(work + "/empty.json");
    window->ImportPersonalLibrary();
    // Comparing the whole list also shows that neither file got as far as the preview question.
    QTRY_COMPARE(boxes.texts(), (QStringList{"Invalid file: no \"Filaments\" array found.",
                                             "The file contains no filaments."}));
}

void TestMainWindowFilamentFiles::importCsvAsNewLibraryFile()
{
    BoxRecorder boxes;
    const QString csv = work + "/Acme.csv";
    QVERIFY(writeBytes(csv, "Brand, Type, Color, Name, TD\nAcme, PLA, #ff0000, Red, 2.5\nAcme, PETG, #00ff00, Green, 4\n"));
    chooseFile(csv);
    // Stays 99 if the import dialog never opens, so the comparison further down also proves that
    // the handler ran.
    unsigned kind = 99;
    // Both handlers are in place before ImportFilament() is called: the file dialog comes first,
    // then this one.
    whenModal<FilamentImportDialog>([&kind](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText("Community Libraries");
        // Read before accept(), while the dialog is still open with the choices just made.
        kind = dialog->destinationType();
        dialog->accept();
    });
    window->ImportFilament();
    QCOMPARE(kind, unsigned(FilamentImportDialog::AddNewFile));
    // The new file takes the base name of the CSV and the folder of the chosen destination:
    // Acme.csv becomes Community Libraries/Acme.json.
    const QString written = filaments() + "/Community Libraries/Acme.json";
    QVERIFY(QFileInfo::exists(written));
    const QJsonArray array = QJsonDocument::fromJson(readBytes(written)).object().value("Filaments").toArray();
    QCOMPARE(array.size(), 2);
    QCOMPARE(array[0].toObject().value("Brand").toString(), QString("Acme"));
    QVERIFY(boxes.boxes.isEmpty());
}

void TestMainWindowFilamentFiles::importReplaceKeepsBackup()
{
    BoxRecorder boxes;
    const QString target = filaments() + "/Vendor Libraries/vendor.json";
    // Kept as raw bytes, to be compared with the backup after the import has replaced the file.
    const QByteArray old = readBytes(target);
    QVERIFY(!old.isEmpty());
    // Has the same file name as the library file, which is what makes replacing it possible.
    const QString incoming = work + "/vendor.json";
    QVERIFY(writeJson(incoming, QJsonObject{{"Filaments", QJsonArray{FixtureFilament{
                                                              "ABS", "Omega", "Onyx", "#000000", 0.2}
                                                              .json()}}}));
    chooseFile(incoming);
    unsigned kind = 99;
    whenModal<FilamentImportDialog>([&kind](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText("Vendor Libraries");
        dialog->replaceButton->setChecked(true);
        kind = dialog->destinationType();
        dialog->accept();
    });
    window->ImportFilament();
    QCOMPARE(kind, unsigned(FilamentImportDialog::ReplaceFile));
    // Compared as parsed documents, so a difference in layout or indentation does not matter.
    QCOMPARE(QJsonDocument::fromJson(readBytes(target)), QJsonDocument::fromJson(readBytes(incoming)));
    QCOMPARE(QJsonDocument::fromJson(readBytes(target)).object().value("Filaments").toArray().size(), 1);
    // The pattern needs a further dot after vendor.json, so the library file itself is not listed
    // among its backups.
    const QStringList backups =
        QDir(filaments() + "/Vendor Libraries").entryList({"vendor.json.*"}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QVERIFY2(TimestampSuffix.match(backups[0]).hasMatch(), qPrintable(backups[0]));
    // The backup has to be the old file byte for byte, not the same data written anew.
    QCOMPARE(readBytes(filaments() + "/Vendor Libraries/" + backups[0]), old);
    QVERIFY(boxes.boxes.isEmpty());
}

void TestMainWindowFilamentFiles::importNewFileUnwritableWarns()
{
    BoxRecorder boxes;
    // "Community Libraries" is a regular file: the new file cannot be made.
    QVERIFY(writeBytes(filaments() + "/Community Libraries", "x"));
    const QString incoming = work + "/fresh.json";
    QVERIFY(writeJson(incoming, QJsonObject{{"Filaments", QJsonArray{FixtureFilament{
                                                              "ABS", "Omega", "Onyx", "#000000", 0.2}
                                                              .json()}}}));
    chooseFile(incoming);
    whenModal<FilamentImportDialog>([](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText("Community Libraries");
        dialog->accept();
    });
    window->ImportFilament();
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text,
             "Unable to open " + filaments() + "/Community Libraries/fresh.json to write a new file");
    // Only the presence of details is checked, as the wording of a file error can differ between
    // systems.
    QVERIFY(!boxes.boxes[0].details.isEmpty());
}

void TestMainWindowFilamentFiles::importMergeIntoLibrary()
{
    BoxRecorder boxes;
    // The copy keeps its uuid, so the import has to find the existing entry and change it rather
    // than add a second one.
    FixtureFilament known = library[1]; // unowned Beta Green
    known.color = "#00aa00";
    FixtureFilament fresh{"PETG", "Omega", "Onyx", "#000000", 0.2};
    const QString incoming = work + "/merge.json";
    QVERIFY(writeBytes(incoming, QJsonDocument(QJsonObject{{"Filaments", QJsonArray{known.json(), fresh.json()}}}).toJson()));
    // Connected before the import, since a spy records only signals sent after it was made.
    QSignalSpy changed(window->colorCoreSliders.get(), &LayerSliders::FilamentChanged);
    FilamentLibrary *lib = window->filamentLibrary;
    // This pointer is held across the import, so the test can tell an entry changed in place from
    // one replaced by a new object.
    const FilamentDefPtr existing = lib->FilamentById(QUuid::fromString(known.uuid));
    QVERIFY(existing);

    chooseFile(incoming);
    unsigned kind = 99;
    whenModal<FilamentImportDialog>([&kind](FilamentImportDialog *dialog) {
        dialog->destinationBox->setCurrentText("Personal Library");
        dialog->updateSelectedButton->setChecked(true);
        // The selected-entries mode takes only ticked entries, so both the known and the new one
        // are ticked here.
        for (auto &[record, box] : dialog->entries)
            box->setChecked(true);
        kind = dialog->destinationType();
        dialog->accept();
    });
    window->ImportFilament();
    QCOMPARE(kind, unsigned(FilamentImportDialog::UpdateEntries));
    // The known filament keeps its identity and takes the values, owned now.
    QCOMPARE(lib->FilamentById(QUuid::fromString(known.uuid)), existing);
    QCOMPARE(existing->color, QColor("#00aa00"));
    QVERIFY(existing->owned);
    // One signal for the whole import, although it changes one filament and adds another.
    QCOMPARE(changed.count(), 1);
    const FilamentDefPtr added = lib->FilamentById(QUuid::fromString(fresh.uuid));
    QVERIFY(added);
    // The fixture entry was created without the owned argument, so the flag comes from importing
    // into the personal library.
    QVERIFY(added->owned);
}

// A CSV imported into the personal library as the dialog advises: the
// destination chosen, the mode buttons left as they are (the greyed replace
// button stays checked). Readable rows are imported and saved, unreadable
// ones (a TD or colour that does not read among them) left out and named; a missing library folder is made; the same file imported again,
// all entries updated, adds nothing.
void TestMainWindowFilamentFiles::csvImportIntoPersonalLibrary_data()
{
    QTest::addColumn<int>("goodRows");
    QTest::addColumn<bool>("damaged");
    QTest::addColumn<bool>("removeFolder");
    QTest::newRow("good rows") << 3 << false << false;
    QTest::newRow("missing library folder") << 3 << false << true;
    // Many rows, one damaged kind after every fifth of them. The reader's own
    // test reads the same mix at 2000 rows; here the window imports them.
    QTest::newRow("200 good rows, five damaged") << 200 << true << false;
}

void TestMainWindowFilamentFiles::csvImportIntoPersonalLibrary()
{
    QFETCH(int, goodRows);
    QFETCH(bool, damaged);
    QFETCH(bool, removeFolder);
    QByteArray text = "Brand,Type,Color,Name,TD\n";
    // The expected details of the message box, one line per damaged row in file order.
    QStringList problems;
    // Starts at 1 for the header. addRow raises it after appending, so it then holds the number of
    // the row just added, and the first data row is row 2.
    int line = 1;
    // 200 rows give a spacing of 40. With 3 rows the division gives 0, and max() lifts it to 1 so
    // that the modulo below never divides by zero.
    const int spacing = std::max(1, goodRows / 5);
    const auto addRow = [&](const QByteArray &row) {
        text += row + '\n';
        ++line;
    };
    for (int i = 0; i < goodRows; ++i) {
        // Counting up from 0x200000 always gives six hex digits, from #200000 to #2000c7 for 200
        // rows. The names are unique and the TD runs from 1 to 9.
        addRow("Acme,PLA,#" + QByteArray::number(0x200000 + i, 16) + ",Shade " + QByteArray::number(i) + ","
               + QByteArray::number(1 + i % 9));
        // With a spacing of 40 a damaged row follows the good rows 7, 47, 87, 127 and 167, and i /
        // spacing then runs from 0 to 4, once through each case. The first one comes after the
        // header and eight good rows, so it is reported as row 10.
        if (!damaged || i % spacing != 7)
            continue;
        switch (i / spacing) {
        case 0:
            addRow("Acme,PLA,#ff0000,Cut short");
            problems << QString("Row %1: only 4 of the header's 5 fields").arg(line);
            break;
        case 1:
            addRow("Acme,PLA,#ff0000,Thick,abc");
            problems << QString("Row %1: TD 'abc' is not a number").arg(line);
            break;
        case 2:
            addRow("Acme,PLA,reddish,Odd,2");
            // The row has no leading #, but the expected message shows the colour with one.
            problems << QString("Row %1: Color '#reddish' is not a colour").arg(line);
            break;
        case 3:
            // The trailing comma makes an empty fifth field, so this is reported as an unreadable
            // TD and not as a short row.
            addRow("Acme,PETG,#00ff00,Unknown TD,");
            problems << QString("Row %1: TD '' is not a number").arg(line);
            break;
        default:
            // 32 good rows follow this one. They must still be read, so the open quote may not
            // swallow the lines after it.
            addRow("Acme,PLA,#00ff00,\"Never closed,2");
            problems << QString("Row %1: a quote is opened and never closed").arg(line);
        }
    }
    // Rows whose TD or colour cannot be read are left out with the short
    // and unclosed ones.
    const int readable = goodRows;
    const QString csv = work + "/acme-colours.csv";
    QVERIFY(writeBytes(csv, text));
    // The window was built in init() and has already loaded its library, so the folder vanishes
    // under a running program and the import has to create it again.
    if (removeFolder)
        QVERIFY(QDir(filaments()).removeRecursively());

    BoxRecorder boxes;
    // Without this the recorder would reject the review of changed filaments instead of saving
    // them.
    boxes.saveChangedFilaments = true;
    FilamentLibrary *lib = window->filamentLibrary;
    const int before = lib->allFilaments().size();
    // The second pass imports the same file again with all entries updated. The library size
    // expected after both passes is the same.
    for (int pass = 0; pass < 2; ++pass) {
        unsigned kind = 99;
        bool replaceGreyedAndChecked = false;
        chooseFile(csv);
        whenModal<FilamentImportDialog>([&kind, &replaceGreyedAndChecked, pass](FilamentImportDialog *dialog) {
            dialog->destinationBox->setCurrentText("Personal Library");
            // Taken before any button is clicked. The replace button is checked but disabled, and
            // the destination type must still come out as updating entries.
            replaceGreyedAndChecked = !dialog->replaceButton->isEnabled() && dialog->replaceButton->isChecked();
            if (pass == 1)
                QTest::mouseClick(dialog->updateAllButton, Qt::LeftButton);
            kind = dialog->destinationType();
            // A click on the real button instead of accept(), so the test also fails if the button
            // is disabled, as a disabled button ignores clicks.
            QTest::mouseClick(dialog->importButton, Qt::LeftButton);
        });
        window->ImportFilament();
        QCOMPARE(kind, unsigned(FilamentImportDialog::UpdateEntries));
        if (pass == 0)
            QVERIFY(replaceGreyedAndChecked);
        QCOMPARE(lib->allFilaments().size(), before + readable);
    }

    // One message per import naming every damaged row; nothing else.
    QCOMPARE(boxes.boxes.size(), damaged ? 2 : 0);
    for (const SeenBox &box : std::as_const(boxes.boxes)) {
        QCOMPARE(box.text, QString("Some rows of acme-colours.csv cannot be read as written.\n"
                                   "Rows left out, as they cannot be read: 5\n"
                                   "Filaments to import: %1")
                               .arg(readable));
        // Compares the full list, so a row that is missing, added, misnumbered or out of order
        // fails.
        QCOMPARE(box.details.split('\n'), problems);
    }

    // Saved as owned filaments in the personal library, each once.
    const QJsonArray saved =
        QJsonDocument::fromJson(readBytes(filaments() + "/personal_library.json")).object().value("Filaments").toArray();
    QStringList names;
    for (const QJsonValue &entry : saved) {
        const QJsonObject object = entry.toObject();
        // The file can hold other owned filaments too; only the imported ones are counted.
        if (object.value("Brand").toString() == "Acme") {
            QVERIFY(object.value("Owned").toBool());
            names << object.value("Name").toString();
        }
    }
    QCOMPARE(names.size(), readable);
    // A set drops duplicates, so equal sizes mean that the second pass saved no filament twice.
    QCOMPARE(QSet<QString>(names.cbegin(), names.cend()).size(), readable);
    if (damaged) {
        for (const char *left : {"Thick", "Odd", "Unknown TD", "Cut short"})
            QVERIFY2(!names.contains(left), left);
    }
}

void TestMainWindowFilamentFiles::personalLibraryFromEarlierInstall_data()
{
    QTest::addColumn<bool>("pickFilamentsFolder");
    // Either folder may be picked: the one that contains Filaments, or Filaments itself. Both must
    // lead to the same file.
    QTest::newRow("root folder") << false;
    QTest::newRow("Filaments folder") << true;
}

void TestMainWindowFilamentFiles::personalLibraryFromEarlierInstall()
{
    QFETCH(bool, pickFilamentsFolder);
    BoxRecorder boxes;
    const QString earlier = work + "/OldInstall";
    const QByteArray theirs =
        QJsonDocument(QJsonObject{{"Filaments", QJsonArray{FixtureFilament{"PLA", "Old", "Relic", "#abcdef", 1.0,
                                                                            true}
                                                               .json()}}})
            .toJson();
    QVERIFY(writeBytes(earlier + "/Filaments/personal_library.json", theirs));
    const QString target = filaments() + "/personal_library.json";
    // The current personal library, read before the import so that it can be compared with the
    // backup.
    const QByteArray mine = readBytes(target);

    // Starts with a value other than the expected one, so the check for Directory below cannot
    // pass unless the handler ran.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        mode = dialog->fileMode();
        typeIntoFileDialog(dialog, pickFilamentsFolder ? earlier + "/Filaments" : earlier);
        static_cast<QDialog *>(dialog)->accept();
    });
    window->PersonalLibraryImport();
    QCOMPARE(mode, QFileDialog::Directory);
    QTRY_COMPARE(boxes.boxes.size(), 1);
    QCOMPARE(boxes.boxes[0].text,
             QString("Library Imported successfully!  You may have to restart Tintara to see all changes."));
    // The earlier file takes the place of the current one byte for byte; the two are not merged.
    QCOMPARE(readBytes(target), theirs);
    const QStringList backups = QDir(filaments()).entryList({"personal_library.json.*"}, QDir::Files);
    QCOMPARE(backups.size(), 1);
    QVERIFY(TimestampSuffix.match(backups[0]).hasMatch());
    // The library that was replaced survives in the backup with its content unchanged.
    QCOMPARE(readBytes(filaments() + "/" + backups[0]), mine);

    // A folder without a Filaments folder below it is refused.
    whenModal<QFileDialog>([&](QFileDialog *dialog) {
        // The work folder holds only OldInstall, and the Filaments folder lies one level deeper
        // inside that. The search must not go down that far.
        typeIntoFileDialog(dialog, work);
        static_cast<QDialog *>(dialog)->accept();
    });
    window->PersonalLibraryImport();
    QTRY_COMPARE(boxes.boxes.size(), 2);
    QCOMPARE(boxes.boxes[1].text,
             QString("This does not appear to be the root Tintara folder as no Filaments folder is below it."));
}

// Creates the QApplication the widgets need and runs the private slots. The moc include after it
// is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestMainWindowFilamentFiles)
#include "tst_mainwindowfilamentfiles.moc"
