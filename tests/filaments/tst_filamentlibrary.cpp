/*
 * Drives FilamentLibrary through real files in a temporary folder and checks both what it holds in
 * memory and what it leaves on disk. init() hands a test a fresh folder path; the test writes
 * libraries, sets or fragments with the small JSON helpers, loads them, acts on the library and
 * then reads the files back. A second FilamentLibrary often does that reading, so the result comes
 * from the disk and not from the first object's memory. The fixture shares nothing but the
 * temporary folder and the path of the library root inside it. Expected warnings are announced
 * with ignoreMessage before the call that emits them, because Qt Test matches just the messages
 * that come afterwards.
 */
#include "../support/FileSizeLimit.h"
#include "../support/TestFiles.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/TagSystem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <map>

namespace {

// Builds one filament entry in the shape the library files use. Tags is an empty list here, so a
// test that needs tags or a missing key edits the returned object. The fixed defaults for TD and
// colour let tests compare a saved entry with the one they wrote.
QJsonObject filamentJson(const QString &brand, const QString &name, const QString &type, bool owned,
                         const QString &uuid, double td = 3.0, const QString &color = "#336699")
{
    QJsonObject object{{"Owned", owned}, {"Color", color}, {"Brand", brand}, {"Name", name},
                       {"Transmissivity", td}, {"Type", type}, {"Tags", QJsonArray()}};
    // An empty uuid leaves the key out, which is a different input from a key holding an empty
    // text.
    if (!uuid.isEmpty())
        object.insert("uuid", uuid);
    return object;
}

// Has to return void because QVERIFY expands to a plain return. A failed write marks the test as
// failed but leaves just this helper, so the caller runs on to its next statement. Callers pass
// paths in folders that do not exist yet and rely on writeJson to create them.
void writeLibrary(const QString &path, const QJsonArray &filaments)
{
    QVERIFY(writeJson(path, QJsonObject{{"Filaments", filaments}}));
}

// Gives an empty array for a missing file, for text that is not JSON and for a missing or non-list
// "Filaments" alike. A size of 0 therefore means that nothing could be read, not that an empty
// library file exists.
QJsonArray readFilaments(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value("Filaments").toArray();
}

// Makes a fixed uuid from a small number, so one record can be recognised across files. The number
// is padded to twelve decimal digits: 7 gives {00000000-0000-4000-8000-000000000007}. The braces
// match QUuid::toString(), so the text can be compared with uuids in files and messages.
QString uuidText(int n)
{
    return QString("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0'));
}

} // namespace

// Qt Test runs the private slots as tests, apart from init() and the slots ending in _data. Tests
// share no library object: each one builds its own, so they can run alone or in another order.
class FilamentLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void createsPersonalFileAndReadsFolders();
    void earlierSourceWinsAndVendorCopiesAreKept();
    void typesAreTrimmedAndUpperCasedKeys();
    void unownedRecordsCanBeLeftOutOrForced();
    void greyAliasesAreHiddenAndNotSaved();
    void saveWritesOwnedAndChangedUnowned();
    void saveFailureKeepsDataAndModifiedFlag();
    void saveRoundTripKeepsTagsAndUserGrayTag();
    // Qt Test finds the rows of a test by name: this slot fills the table, then the slot of the
    // same name without _data runs once per row, with init() before each row. Renaming one without
    // the other cuts the test off from its rows.
    void damagedUserLibraryIsSetAsideNotSavedOver_data();
    void damagedUserLibraryIsSetAsideNotSavedOver();
    void damagedSharedLibraryIsReportedAndLeftAlone();
    void libraryThatCannotBeSetAsideIsNeverSavedOver();
    void unloadedEntriesSurviveTheNextSave();
    void reloadingDoesNotDuplicateEditedRecords();
    void impossibleValuesAreNotLoaded();
    void libraryFileWrittenLaterIsTakenIn();
    void fullDiskSaveKeepsFileAndSaysWhy();
    void addDeleteAndRetype();
    void retypeToSameTypeListsOnce();
    void addFilamentLinksAndSignals();
    void addProjectFilamentsAdoptsUnknownAsUnowned();
    void queriesOnEmptyLibrary();
    void setsRoundTripAndLimits();
    void setNamesNeverLeaveTheirFolder_data();
    void setNamesNeverLeaveTheirFolder();
    void removingSetDeletesTheFileItWasReadFrom();
    void coreFragmentsSaveReadAndRemove();
    void renamingFragmentKeepsEditorKeys();
    void fragmentsEmbedPickedColours();
    void fragmentFilesNeverCollide();
    void failedFragmentMoveKeepsTheFragment();
    void savesWriteOnlyTheEntrysOwnFile_data();
    void savesWriteOnlyTheEntrysOwnFile();

private:
    // Owns the temporary folder; destroying the object deletes the folder with everything in it.
    std::unique_ptr<QTemporaryDir> dir;
    // Root of the library under test, one level below the temporary folder. Tests can thus put
    // files outside the library, and can notice when the library writes outside its own root.
    QString folder;
};

// Runs before every test and every data row, so no file of an earlier one is left in reach.
void FilamentLibraryTest::init()
{
    // The new folder is created before the assignment destroys the old QTemporaryDir, and with it
    // the previous test's files.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Just the path is set; the folder itself is not created. The first load in
    // createsPersonalFileAndReadsFolders depends on finding nothing there.
    folder = dir->path() + "/Filaments";
}

// Covers the first start with no files, folders without libraries, and a folder that mixes good
// and broken files.
void FilamentLibraryTest::createsPersonalFileAndReadsFolders()
{
    FilamentLibrary library;
    // Nothing there yet: the personal file is created and read.
    QVERIFY(library.loadLibraries(folder, true));
    QFile personal(folder + "/personal_library.json");
    QVERIFY(personal.open(QIODevice::ReadOnly));
    const QJsonObject content = QJsonDocument::fromJson(personal.readAll()).object();
    // Compares the whole object, so an additional key in the newly created file would fail as
    // well.
    QCOMPARE(content, QJsonObject({{"Filaments", QJsonArray()}}));
    // Creating the empty personal file does not count as a change the user would have to save.
    QVERIFY(!library.isModified());

    // A folder without any "*.json" makes the read fail.
    FilamentLibrary other;
    // A folder that does not exist and one that exists but is empty have to give the same answer,
    // false.
    QVERIFY(!other.ReadFolderLibraries(dir->path() + "/nothing", true, false, true));
    QDir().mkpath(dir->path() + "/empty");
    QVERIFY(!other.ReadFolderLibraries(dir->path() + "/empty", true, false, true));

    // Broken files are skipped, damaged entries dropped.
    QVERIFY(writeJson(folder + "/Community Libraries/broken.JSON", QJsonObject()));
    // QFile creates files but no folders. This open works because "Community Libraries" is there
    // at the latest since the writeJson above, which also left a readable JSON file without a
    // "Filaments" list.
    QFile garbage(folder + "/Community Libraries/garbage.json");
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("{ not json");
    garbage.close();
    // The second entry lacks a brand. It alone is dropped, while its neighbour in the same file is
    // loaded.
    writeLibrary(folder + "/Vendor Libraries/v.json",
                 {filamentJson("Acme", "Blue", "PLA", false, uuidText(1)),
                  QJsonObject{{"Name", "No brand"}, {"uuid", uuidText(2)}}});
    // A new object, so the outcome does not depend on what the first two libraries have already
    // read.
    FilamentLibrary third;
    QVERIFY(third.loadLibraries(folder, true));
    QVERIFY(third.FilamentById(QUuid(uuidText(1))));
    QVERIFY(!third.FilamentById(QUuid(uuidText(2))));
    QVERIFY(third.isModified()); // an unowned record was read
}

// Two uuids are spread over four files. Uuid 1 is in the personal and the vendor file, uuid 2 in
// a_extra.json and b_extra.json. The library ends up with two filaments, "Mine" and "First", and
// the vendor's version of uuid 1 stays available as that file's copy.
void FilamentLibraryTest::earlierSourceWinsAndVendorCopiesAreKept()
{
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "Mine", "PLA", true, uuidText(1), 2.0)});
    writeLibrary(folder + "/a_extra.json", {filamentJson("Acme", "First", "PLA", true, uuidText(2))});
    writeLibrary(folder + "/b_extra.json", {filamentJson("Acme", "Second", "PLA", true, uuidText(2))});
    writeLibrary(folder + "/Vendor Libraries/acme.json",
                 {filamentJson("Acme", "Vendor", "PLA", false, uuidText(1), 9.0)});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    // The personal file comes before the vendor file, and a_extra.json before b_extra.json, so the
    // first one met for a uuid supplies the record.
    QCOMPARE(library.FilamentById(QUuid(uuidText(1)))->name, QString("Mine"));
    QCOMPARE(library.FilamentById(QUuid(uuidText(2)))->name, QString("First"));
    // Library files are known by their absolute path, so the expected key is built through
    // QFileInfo in the same form.
    const QString vendorPath = QFileInfo(folder + "/Vendor Libraries/acme.json").absoluteFilePath();
    // The personal file holds uuid 1 too but is not listed; the vendor file is the single entry
    // expected here.
    QCOMPARE(library.libraryFilesOf(QUuid(uuidText(1))), QList<QString>({vendorPath}));
    const auto &copies = library.libraryFileFilaments(vendorPath);
    QCOMPARE(copies.size(), size_t(1));
    QCOMPARE(copies.at(QUuid(uuidText(1)))->name, QString("Vendor"));
    // The search text matches part of the path and ignores case: "vendor libraries" finds the
    // folder "Vendor Libraries".
    QVERIFY(library.libraryFilesMatching("vendor libraries").contains(vendorPath));
    QVERIFY(library.libraryFilesMatching("nowhere").isEmpty());
    // Not a library file: the whole library.
    QCOMPARE(library.libraryFileFilaments("/no/such").size(), size_t(2));
}

// Types are grouped under a trimmed, upper-case key. "  pla " and the entry without a type both
// land under PLA, which gives two, and "petg" lands under PETG.
void FilamentLibraryTest::typesAreTrimmedAndUpperCasedKeys()
{
    QJsonObject noType = filamentJson("Acme", "Plain", "", true, uuidText(2));
    // The helper writes a "Type" key even for an empty text, so the key is removed to get an entry
    // that has no type at all.
    noType.remove("Type");
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "Spaced", "  pla ", true, uuidText(1)), noType,
                  filamentJson("Zeta", "Tough", "petg", true, uuidText(3))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QCOMPARE(library.filamentsOfType("pla").size(), 2);
    // Types and brands come back in upper case and in sorted order, whatever the order in the
    // file.
    QCOMPARE(library.filamentTypes(), std::vector<QString>({"PETG", "PLA"}));
    QCOMPARE(library.brandNames(), std::vector<QString>({"ACME", "ZETA"}));
    // Type and brand have to belong to the same filament. PLA exists and Zeta exists, but there is
    // no Zeta PLA, so the second query is false.
    QVERIFY(library.HasFilament("Petg", "zeta"));
    QVERIFY(!library.HasFilament("PLA", "zeta"));
    // "Tough" is last in the file but first here, because PETG sorts before PLA.
    QCOMPARE(library.allFilaments().first()->name, QString("Tough"));
}

// Shows what the second and third arguments of ReadFolderLibraries do with ownership: false as the
// second leaves unowned records out, and true as the third turns the records it adds into unowned
// ones.
void FilamentLibraryTest::unownedRecordsCanBeLeftOutOrForced()
{
    const QString shared = dir->path() + "/shared";
    writeLibrary(shared + "/lib.json", {filamentJson("Acme", "Theirs", "PLA", false, uuidText(1)),
                                        filamentJson("Acme", "Ours", "PLA", true, uuidText(2))});
    const QString path = QFileInfo(shared + "/lib.json").absoluteFilePath();

    FilamentLibrary library;
    QVERIFY(library.ReadFolderLibraries(shared, false));
    QVERIFY(!library.FilamentById(QUuid(uuidText(1))));
    QVERIFY(library.FilamentById(QUuid(uuidText(2))));
    // The skipped record is still known as that file's copy.
    QCOMPARE(library.libraryFileFilaments(path).size(), size_t(2));
    // Compare createsPersonalFileAndReadsFolders, where taking in an unowned record sets the flag.
    // Here the unowned record was left out, so the flag stays clear.
    QVERIFY(!library.isModified());

    FilamentLibrary forced;
    QVERIFY(forced.ReadFolderLibraries(shared, true, true));
    // The record in the library was forced to unowned, while the copy kept for the file still says
    // owned. The two must be separate objects; sharing one would change the file's copy along with
    // the record.
    QVERIFY(!forced.FilamentById(QUuid(uuidText(2)))->owned);
    QVERIFY(forced.libraryFileFilaments(path).at(QUuid(uuidText(2)))->owned);
    QVERIFY(forced.isModified());
}

// A name containing one spelling gets the other as a tag, so a search for either finds it: "Space
// Gray" gets Grey and "Cool Grey" gets Gray. "Grayish Grey" contains both and gets a single tag,
// Grey.
void FilamentLibraryTest::greyAliasesAreHiddenAndNotSaved()
{
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "Space Gray", "PLA", true, uuidText(1)),
                  filamentJson("Acme", "Cool Grey", "PLA", true, uuidText(2)),
                  filamentJson("Acme", "Grayish Grey", "PLA", true, uuidText(3))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QCOMPARE(library.FilamentById(QUuid(uuidText(1)))->tags(), QStringList({"Grey"}));
    QCOMPARE(library.FilamentById(QUuid(uuidText(2)))->tags(), QStringList({"Gray"}));
    QCOMPARE(library.FilamentById(QUuid(uuidText(3)))->tags(), QStringList({"Grey"}));
    // Tag lookup ignores case, since the tag itself is spelled "Grey".
    QVERIFY(library.FilamentById(QUuid(uuidText(1)))->hasTag("grey"));
    QVERIFY(!TagSystem::instance().isVisible("Grey"));
    QVERIFY(library.SaveLibrary());
    // The derived tags exist in memory alone. Writing them would turn them into tags of the user's
    // own at the next load, so each entry must come back with an empty list.
    for (const QJsonValue &entry : readFilaments(folder + "/personal_library.json"))
        QCOMPARE(entry.toObject().value("Tags").toArray(), QJsonArray());
}

// Follows records to the file they belong in. Owned ones go to the personal file; an unowned one
// goes to the unowned file once it differs from what its library file says.
void FilamentLibraryTest::saveWritesOwnedAndChangedUnowned()
{
    writeLibrary(folder + "/personal_library.json", {filamentJson("Acme", "Mine", "PLA", true, uuidText(1))});
    writeLibrary(folder + "/Vendor Libraries/acme.json",
                 {filamentJson("Acme", "Vendor", "PLA", false, uuidText(2), 5.0),
                  filamentJson("Acme", "Picked", "IMAGE", true, uuidText(3))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    // Just the exact type "IMAGE" is left out of the personal file. This lower-case "image" has to
    // be written, while the owned "Picked" entry of type "IMAGE" from the vendor file must not be.
    auto image = std::make_shared<FilamentDef>(true, Qt::red, "Img", "Pick", 1.0, "image", 0, Qt::black, 0.f);
    QVERIFY(library.AddFilament(image));

    // The text passed in does not choose the target; the save still goes to the library's own
    // files.
    QVERIFY(library.SaveLibrary("ignored"));
    QVERIFY(!library.isModified());
    const QJsonArray personal = readFilaments(folder + "/personal_library.json");
    QCOMPARE(personal.size(), 2); // "Mine" and the lower-case "image" type; never "IMAGE"
    for (const QJsonValue &entry : personal)
        QVERIFY(entry.toObject().value("Type").toString() != "IMAGE");
    // "Vendor" is unowned but equal to its copy in acme.json, so there is nothing to record about
    // it yet.
    QCOMPARE(readFilaments(folder + "/unowned_library.json").size(), 0);

    // Time-stamped backups sit beside the files and are never read back.
    const QStringList backups = QDir(folder).entryList({"personal_library.json.*"}, QDir::Files);
    // One save has replaced one existing personal file, hence one backup.
    QCOMPARE(backups.size(), 1);
    // The time is written with dots where the usual form has colons, as Windows does not allow
    // colons in file names.
    QVERIFY(QRegularExpression(R"(^personal_library\.json\.\d{4}-\d\d-\d\dT\d\d\.\d\d\.\d\d$)")
                .match(backups.first()).hasMatch());

    // The field is set straight on the shared record and no method is told about it. The next save
    // has to find the change itself, by comparing 5.3 with the 5.0 that was loaded.
    library.FilamentById(QUuid(uuidText(2)))->transmissivity = 5.3;
    QVERIFY(library.SaveLibrary());
    const QJsonArray unowned = readFilaments(folder + "/unowned_library.json");
    QCOMPARE(unowned.size(), 1);
    QCOMPARE(unowned.at(0).toObject().value("Transmissivity").toDouble(), 5.3);

    // The written data loads back into an equal library.
    FilamentLibrary reloaded;
    // Two files now give uuid 2: the unowned file with 5.3 and the vendor file with 5.0. The
    // user's value has to win, or the edit would be lost at every start.
    QVERIFY(reloaded.loadLibraries(folder, true));
    QCOMPARE(reloaded.FilamentById(QUuid(uuidText(2)))->transmissivity, 5.3);
    QVERIFY(reloaded.FilamentById(image->uuid));
}

// A save writes two files, and here the second one fails. The failure must be returned, reported
// once and remembered, so that a later save can finish the job.
void FilamentLibraryTest::saveFailureKeepsDataAndModifiedFlag()
{
    writeLibrary(folder + "/personal_library.json", {filamentJson("Acme", "Mine", "PLA", true, uuidText(1))});
    FilamentLibrary library;
    QStringList reported;
    library.setErrorReporter([&](const QString &, const QString &text) { reported.append(text); });
    QVERIFY(library.loadLibraries(folder, true));
    // Unowned, so this record belongs in the very file that is going to be blocked.
    auto added = std::make_shared<FilamentDef>(false, Qt::blue, "Acme", "Unowned", 2.0, "PLA", 0, Qt::black, 0.f);
    QVERIFY(library.AddFilament(added));

    // The unowned file cannot be replaced (a folder stands in its place):
    // the save half succeeds.
    QVERIFY(QDir().mkpath(folder + "/unowned_library.json"));
    QVERIFY(!library.SaveLibrary());
    // The flag has to survive a partly failed save; clearing it would tell the user that nothing
    // is left to save.
    QVERIFY(library.isModified());
    QCOMPARE(reported.size(), 1);
    // The message names the full path of the file that failed, not just the folder or the personal
    // file.
    QVERIFY(reported.first().startsWith("Unable to open " + library.libraryFolderPath() + "/unowned_library.json"));
    // The new record still counts as unsaved.
    QVERIFY(library.pendingChanges().count(added));
    QCOMPARE(readFilaments(folder + "/personal_library.json").size(), 1);

    // Once the obstacle is gone, the next save writes everything.
    QVERIFY(QDir(folder + "/unowned_library.json").removeRecursively());
    // No record is touched between the two saves. This one can succeed just because the first left
    // the new record marked as pending.
    QVERIFY(library.SaveLibrary());
    QVERIFY(!library.isModified());
    QCOMPARE(readFilaments(folder + "/unowned_library.json").size(), 1);
    QVERIFY(library.pendingChanges().empty());

    // A personal file that cannot be replaced leaves the old file untouched.
    const QByteArray before = [&] {
        QFile f(folder + "/personal_library.json");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    library.FilamentById(QUuid(uuidText(1)))->name = "Changed";
    FilamentLibrary blocked;
    blocked.setErrorReporter([&](const QString &, const QString &text) { reported.append(text); });
    // Loading creates the missing parent folders as well as the personal file. The next lines
    // delete that file and put a folder of the same name in its place, which no save can replace
    // with a file.
    QVERIFY(blocked.loadLibraries(dir->path() + "/missing-parent/x", true));
    QVERIFY(QFile::remove(dir->path() + "/missing-parent/x/personal_library.json"));
    QVERIFY(QDir().mkpath(dir->path() + "/missing-parent/x/personal_library.json"));
    QVERIFY(!blocked.SaveLibrary());
    QFile after(folder + "/personal_library.json");
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
}

// The counterpart of greyAliasesAreHiddenAndNotSaved. The name "Silver" contains neither spelling,
// so the tag "Gray" can come from nowhere but the file and must be kept.
void FilamentLibraryTest::saveRoundTripKeepsTagsAndUserGrayTag()
{
    QJsonObject tagged = filamentJson("Acme", "Silver", "PLA", true, uuidText(1));
    // The last tag contains a comma and quotes. It has to come back as one tag, neither split at
    // the comma nor changed.
    tagged.insert("Tags", QJsonArray({"Gray", "LibFavorite", "Odd, \"tag\""}));
    writeLibrary(folder + "/personal_library.json", {tagged});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.SaveLibrary());
    const QJsonArray tags = readFilaments(folder + "/personal_library.json").at(0).toObject().value("Tags").toArray();
    QCOMPARE(tags, QJsonArray({"Gray", "LibFavorite", "Odd, \"tag\""}));
}

// Each row gives the damaged file, its exact bytes and a piece of text that the reported reason
// must contain.
void FilamentLibraryTest::damagedUserLibraryIsSetAsideNotSavedOver_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // A healthy library as bytes, from which some rows are made by cutting or changing it.
    const QByteArray good = QJsonDocument(QJsonObject{
        {"Filaments", QJsonArray{filamentJson("Acme", "Mine", "PLA", true, uuidText(1))}}}).toJson();
    // Half the file, as an interrupted write would leave it. The parser's position has to appear
    // in the reason.
    QTest::newRow("truncated") << "personal_library.json" << good.left(good.size() / 2) << "at byte";
    // The bytes 0xFF and 0xFE never occur in valid UTF-8. The structure around them stays intact,
    // so the text encoding is the one thing wrong.
    QTest::newRow("invalid UTF-8") << "personal_library.json"
                                   << QByteArray(good).replace("Mine", "Mi\xff\xfe") << "invalid UTF8 string";
    // The 2000 opening and closing brackets balance, so the text is well formed and fails on its
    // depth alone.
    QTest::newRow("nested too deep")
        << "personal_library.json"
        << QByteArray("{\"Filaments\": ") + QByteArray(2000, '[') + QByteArray(2000, ']') + "}"
        << "too deeply nested";
    // From here on, up to the array, the rows are valid JSON of the wrong shape. They have to
    // count as damaged: taken for an empty library, they would be overwritten by the next save.
    QTest::newRow("Filaments is an object") << "personal_library.json"
                                            << QByteArray("{\"Filaments\": {\"Brand\": \"Acme\"}}")
                                            << "\"Filaments\" entry is not a list";
    QTest::newRow("Filaments is a text") << "personal_library.json" << QByteArray("{\"Filaments\": \"x\"}")
                                         << "\"Filaments\" entry is not a list";
    // The key lacks its final "s", so there is content but no "Filaments" list.
    QTest::newRow("no Filaments") << "personal_library.json" << QByteArray("{\"Filament\": []}")
                                  << "no \"Filaments\" list";
    QTest::newRow("an array") << "personal_library.json" << QByteArray("[{\"Brand\": \"Acme\"}]")
                              << "does not hold a JSON object";
    // The one row that damages the unowned file; the test writes a healthy personal file beside
    // it.
    QTest::newRow("unowned, truncated") << "unowned_library.json" << good.left(20) << "at byte";
}

// Follows a damaged file of the user's own through its life: the load reports it, renames it out
// of the way, and a later save writes a fresh file without touching the renamed one.
void FilamentLibraryTest::damagedUserLibraryIsSetAsideNotSavedOver()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = folder + '/' + file;
    // Leaves the unowned file as the one damaged file in that row, so exactly one problem is
    // expected in every row.
    if (file != "personal_library.json")
        writeLibrary(folder + "/personal_library.json", {filamentJson("Acme", "Kept", "PLA", true, uuidText(9))});
    QVERIFY(writeBytes(path, bytes));

    FilamentLibrary library;
    QStringList reported;
    library.setErrorReporter([&](const QString &, const QString &text) { reported.append(text); });
    // Both warnings are required, not just tolerated: Qt Test fails the test when an announced
    // message does not arrive.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("had zero Filaments"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be read"));
    // The load still returns true. Callers learn of damage from loadProblems(), not from the
    // return value.
    QVERIFY(library.loadLibraries(folder, true));

    // The caller is told which file and why.
    QCOMPARE(library.loadProblems().size(), size_t(1));
    // A copy, not a reference, so it stays valid and unchanged while the library adds and saves
    // below.
    const LibraryFileProblem problem = library.loadProblems().front();
    QCOMPARE(problem.path, QFileInfo(path).absoluteFilePath());
    QVERIFY(problem.unreadable);
    QVERIFY2(problem.reason.contains(reason), qPrintable(problem.reason));
    QVERIFY(problem.text().contains(file));
    QVERIFY(problem.text().contains(problem.reason));

    // The bytes are kept whole under a name that says what happened.
    QVERIFY(QFileInfo(problem.setAsidePath).fileName().startsWith(file + ".damaged-"));
    // Compared byte by byte, because the content may not be valid JSON and somebody may want to
    // repair it by hand.
    QCOMPARE(readBytes(problem.setAsidePath), bytes);
    QVERIFY(problem.text().contains(QFileInfo(problem.setAsidePath).fileName()));

    // Saving writes a fresh file and leaves the set-aside one alone.
    auto added = std::make_shared<FilamentDef>(file == "personal_library.json", Qt::blue, "Acme", "New", 2.0,
                                               "PLA", 0, Qt::black, 0.f);
    // Ownership follows the row, so the new record is written to the very file that was damaged.
    QVERIFY(library.AddFilament(added));
    QVERIFY(library.SaveLibrary());
    QVERIFY(reported.isEmpty());
    QCOMPARE(readBytes(problem.setAsidePath), bytes);
    QVERIFY(readFilaments(path).contains(added->toJson(false)));

    // The set-aside file is never read as a library.
    FilamentLibrary reloaded;
    // The renamed file still lies in the same folder. Reading it again would report a problem at
    // every start, so the list has to be empty now.
    QVERIFY(reloaded.loadLibraries(folder, true));
    QVERIFY(reloaded.loadProblems().empty());
    QVERIFY(reloaded.FilamentById(added->uuid));
}

// The same kind of damage in a vendor file. It is reported in the same way, but the file stays
// where it is and the problem carries no set-aside path.
void FilamentLibraryTest::damagedSharedLibraryIsReportedAndLeftAlone()
{
    const QString vendor = folder + "/Vendor Libraries/acme.json";
    QVERIFY(writeBytes(vendor, "{\"Filaments\": ["));
    FilamentLibrary library;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("had zero Filaments"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be read"));
    QVERIFY(library.loadLibraries(folder, true));
    QCOMPARE(library.loadProblems().size(), size_t(1));
    QCOMPARE(library.loadProblems().front().path, QFileInfo(vendor).absoluteFilePath());
    QVERIFY(library.loadProblems().front().setAsidePath.isEmpty());
    // Shared files are never written by the library: nothing is moved.
    QCOMPARE(readBytes(vendor), QByteArray("{\"Filaments\": ["));
}

// When the damaged file cannot be renamed, it remains the one copy of the user's data. The library
// then has to refuse to save over it, even though the user has added something new.
void FilamentLibraryTest::libraryThatCannotBeSetAsideIsNeverSavedOver()
{
#ifdef Q_OS_LINUX
    // A folder so deep that the file's own path fits the system's limit but
    // its set-aside name does not: the rename fails, whoever runs the test.
    QString deep = dir->path();
    // Linux allows 4095 characters in a path. The folder's 4060 plus the 22 of
    // "/personal_library.json" make 4082, which fits. Adding ".damaged-" makes 4091, so four
    // characters are left for the rest of the set-aside name.
    const int wanted = 4060;
    while (deep.size() < wanted) {
        // A pass adds a slash and up to 200 letters, as common file systems limit a single name to
        // 255 bytes. From a start of 50 characters, 19 passes of 201 reach 3869; the last part is
        // 4060 - 3869 - 1 = 190 letters long, which gives 4060.
        const int part = std::min(200, wanted - int(deep.size()) - 1);
        // With one character missing there is room for the slash but for no name, so the path
        // stays at 4059.
        if (part < 1)
            break;
        deep += '/' + QString(part, QLatin1Char('d'));
    }
    QVERIFY(QDir().mkpath(deep));
    const QByteArray damaged("{\"Filaments\": [{\"Brand\": \"Acme\", ");
    QVERIFY(writeBytes(deep + "/personal_library.json", damaged));
    // Proves that the file can be opened under this long path, so the failure further down comes
    // from the renaming and not from reading.
    QCOMPARE(readBytes(deep + "/personal_library.json"), damaged);

    FilamentLibrary library;
    QStringList reported;
    library.setErrorReporter([&](const QString &, const QString &text) { reported.append(text); });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("had zero Filaments"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("could not be set aside"));
    QVERIFY(library.loadLibraries(deep, true));
    QCOMPARE(library.loadProblems().size(), size_t(1));
    QVERIFY(library.loadProblems().front().setAsidePath.isEmpty());
    // With nothing set aside, the reason itself has to say so, and the path of the set-aside file
    // stays empty.
    QVERIFY(library.loadProblems().front().reason.contains("could not be set aside"));

    QVERIFY(library.AddFilament(
        std::make_shared<FilamentDef>(true, Qt::blue, "Acme", "New", 2.0, "PLA", 0, Qt::black, 0.f)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Couldn't open save file\\."));
    // The new filament makes the personal file due for writing, so the refusal is really put to
    // the test.
    QVERIFY(!library.SaveLibrary());
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains("not saved over it"), qPrintable(reported.first()));
    QCOMPARE(readBytes(deep + "/personal_library.json"), damaged);
    QVERIFY(library.isModified());
#else
    QSKIP("relies on Linux path limits");
#endif
}

// The personal file holds four items, and just the first can be loaded. The others are a filament
// without a brand, a plain number and a second entry with the first one's uuid. The save has to
// write them back, as dropping them would delete the user's data without a word.
void FilamentLibraryTest::unloadedEntriesSurviveTheNextSave()
{
    const QJsonObject good = filamentJson("Acme", "Mine", "PLA", true, uuidText(1));
    QJsonObject noBrand = filamentJson("", "Nameless", "PLA", true, uuidText(2));
    // Removes the key the helper has written, so the brand is missing and not merely empty.
    noBrand.remove("Brand");
    const QJsonObject repeated = filamentJson("Acme", "Other version", "PLA", true, uuidText(1), 7.0);
    const QJsonObject inBoth = filamentJson("Acme", "Unowned copy", "PLA", false, uuidText(1), 1.0);
    writeLibrary(folder + "/personal_library.json", {good, noBrand, 7, repeated});
    // Its uuid was already read from the personal file, so this entry is not loaded, yet it has to
    // remain in its own file.
    writeLibrary(folder + "/unowned_library.json", {inBoth});

    FilamentLibrary library;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("entries were not loaded"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 entry was not loaded"));
    QVERIFY(library.loadLibraries(folder, true));
    QCOMPARE(library.FilamentById(QUuid(uuidText(1)))->name, QString("Mine"));
    // One problem per file, in the order in which the files are read: personal first, then
    // unowned.
    QCOMPARE(library.loadProblems().size(), size_t(2));
    const LibraryFileProblem personal = library.loadProblems().at(0);
    QVERIFY(!personal.unreadable);
    // Entries are counted from 1, as a person would count them. Entry 2 has no brand, entry 3 is
    // the number 7 and entry 4 repeats a uuid.
    QVERIFY2(personal.reason.contains("entry 2 has no brand"), qPrintable(personal.reason));
    QVERIFY(personal.reason.contains("entry 3 is not a filament"));
    QVERIFY(personal.reason.contains("entry 4 repeats the uuid " + uuidText(1)));
    QVERIFY(library.loadProblems().at(1).reason.contains("entry 1 repeats the uuid"));

    QVERIFY(library.SaveLibrary());
    // Compares the whole lists: the loaded entry and the three kept ones, in the order of the
    // original file.
    QCOMPARE(readFilaments(folder + "/personal_library.json"), QJsonArray({good, noBrand, 7, repeated}));
    QCOMPARE(readFilaments(folder + "/unowned_library.json"), QJsonArray({inBoth}));

    // Loading and saving again changes nothing: the files do not grow.
    const QByteArray personalBytes = readBytes(folder + "/personal_library.json");
    const QByteArray unownedBytes = readBytes(folder + "/unowned_library.json");
    FilamentLibrary again;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("entries were not loaded"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 entry was not loaded"));
    QVERIFY(again.loadLibraries(folder, true));
    QVERIFY(again.SaveLibrary());
    QCOMPARE(readBytes(folder + "/personal_library.json"), personalBytes);
    QCOMPARE(readBytes(folder + "/unowned_library.json"), unownedBytes);
}

// Entries whose TD or colour no filament can have are not loaded (an
// editor would show them changed and save the change); each file names
// them, and the user's own file keeps them as they are through a save.
void FilamentLibraryTest::impossibleValuesAreNotLoaded()
{
    // Five entries in two files, two of them valid: "Mine", and "Clear" with a TD of 100, which is
    // still accepted. A negative TD, an unreadable colour and a TD of 1e308 are refused.
    const QJsonObject good = filamentJson("Acme", "Mine", "PLA", true, uuidText(1));
    const QJsonObject negative = filamentJson("Acme", "Minus", "PLA", true, uuidText(2), -5.0);
    QJsonObject noColour = filamentJson("Acme", "Grey?", "PLA", true, uuidText(3));
    noColour.insert("Color", "#zzzzzz");
    const QJsonObject huge = filamentJson("Vend", "Huge", "PLA", false, uuidText(4), 1e308);
    const QJsonObject edge = filamentJson("Vend", "Clear", "PLA", false, uuidText(5), 100.0);
    writeLibrary(folder + "/personal_library.json", {good, negative, noColour});
    writeLibrary(folder + "/Vendor Libraries/vend.json", {huge, edge});

    FilamentLibrary library;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("entries were not loaded"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("1 entry was not loaded"));
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.FilamentById(QUuid(uuidText(1))));
    QVERIFY(library.FilamentById(QUuid(uuidText(5))));
    for (int n : {2, 3, 4})
        QVERIFY2(!library.FilamentById(QUuid(uuidText(n))), qPrintable(uuidText(n)));
    // Three entries are refused, but problems are collected per file, so there are two.
    QCOMPARE(library.loadProblems().size(), size_t(2));
    const QString personal = library.loadProblems().at(0).reason;
    // A reason names the entry's place, its name and the offending value as the file has it, which
    // lets the user find it in a long file.
    QVERIFY2(personal.contains("entry 2 (Minus): \"Transmissivity\" is -5, not a transmission distance"),
             qPrintable(personal));
    QVERIFY2(personal.contains("entry 3 (Grey?): \"Color\": \"#zzzzzz\" is not a colour"), qPrintable(personal));
    const QString vendor = library.loadProblems().at(1).reason;
    QVERIFY2(vendor.startsWith("1 entry was not loaded: entry 1 (Huge): \"Transmissivity\" is 1e+308"),
             qPrintable(vendor));
    // A refused entry is no edit of the user's and must not turn up among the unsaved changes.
    QVERIFY(library.pendingChanges().empty());

    QVERIFY(library.SaveLibrary());
    QCOMPARE(readFilaments(folder + "/personal_library.json"), QJsonArray({good, negative, noColour}));
}

// A vendor file written while the library is loaded (an import) is taken in
// at once: its new filaments are added, a filament shown as the file had it
// takes the new values in place; one the user changed keeps the change.
void FilamentLibraryTest::libraryFileWrittenLaterIsTakenIn()
{
    const QString vendor = folder + "/Vendor Libraries/vend.json";
    // The starting values matter for what follows: Red is 3.5 and stays as loaded, while Blue is
    // 2.0 and is edited to 2.9.
    writeLibrary(vendor, {filamentJson("Vend", "Red", "PLA", false, uuidText(1), 3.5),
                          filamentJson("Vend", "Blue", "PLA", false, uuidText(2), 2.0)});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    // The pointers are kept across the update. The later checks against them show that existing
    // records are changed in place, so other holders of the same pointer see the new values.
    const FilamentDefPtr red = library.FilamentById(QUuid(uuidText(1)));
    const FilamentDefPtr blue = library.FilamentById(QUuid(uuidText(2)));
    blue->transmissivity = 2.9; // the user's own change
    // Created after the load, so the filaments read at the start are not counted.
    QSignalSpy added(&library, &FilamentLibrary::NewFilament);

    // Four cases in one file: Red is untouched and goes from 3.5 to 9.9, Blue was edited and keeps
    // 2.9 although the file now says 1.0, Teal is new, and Minus has an impossible TD and is
    // refused.
    writeLibrary(vendor, {filamentJson("Vend", "Red", "PLA", false, uuidText(1), 9.9),
                          filamentJson("Vend", "Blue", "PLA", false, uuidText(2), 1.0),
                          filamentJson("Vend", "Teal", "PLA", false, uuidText(3), 4.5),
                          filamentJson("Vend", "Minus", "PLA", false, uuidText(4), -5.0)});
    // The file is already written at this point, and its entries are passed in beside the path.
    // The result names the existing records that took new values, so Red is in it, while the added
    // Teal is not.
    const std::vector<FilamentDefPtr> updated = library.takeInLibraryFile(vendor, readFilaments(vendor));
    QCOMPARE(updated, std::vector<FilamentDefPtr>{red});
    QCOMPARE(library.FilamentById(QUuid(uuidText(1))), red);
    QCOMPARE(red->transmissivity, 9.9);
    QCOMPARE(blue->transmissivity, 2.9);
    // One signal, for Teal. Red was updated without being announced as new, and Minus was not
    // added.
    QCOMPARE(added.size(), 1);
    QVERIFY(library.FilamentById(QUuid(uuidText(3))));
    QVERIFY(!library.FilamentById(QUuid(uuidText(4))));
    // What the file says is no change of the user's: only Blue is pending.
    const auto pending = library.pendingChanges();
    QCOMPARE(pending.size(), size_t(1));
    QCOMPARE(pending.begin()->first, blue);
}

void FilamentLibraryTest::reloadingDoesNotDuplicateEditedRecords()
{
    // A second load (after a personal library was imported) meets the
    // records it already holds: they are the same records, not repeats.
    writeLibrary(folder + "/personal_library.json", {filamentJson("Acme", "Mine", "PLA", true, uuidText(1))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    // Edited in memory and not saved, so at the second load the record and its file disagree about
    // the name.
    library.FilamentById(QUuid(uuidText(1)))->name = "Edited";
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.loadProblems().empty());
    QVERIFY(library.SaveLibrary());
    const QJsonArray written = readFilaments(folder + "/personal_library.json");
    QCOMPARE(written.size(), 1);
    // The edit has won over the older text that the second load met in the file.
    QCOMPARE(written.at(0).toObject().value("Name").toString(), QString("Edited"));
}

// Limits the size of files this process may write, which makes a write fail partway much as a full
// disk does.
void FilamentLibraryTest::fullDiskSaveKeepsFileAndSaysWhy()
{
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    // Forty entries are saved first and a forty-first is added below, so the new content cannot
    // fit into half the old file's size.
    QJsonArray many;
    for (int i = 1; i <= 40; ++i)
        many.append(filamentJson("Acme", QString("Colour %1").arg(i), "PLA", true, uuidText(i)));
    writeLibrary(folder + "/personal_library.json", many);
    FilamentLibrary library;
    QStringList reported;
    library.setErrorReporter([&](const QString &, const QString &text) { reported.append(text); });
    QVERIFY(library.loadLibraries(folder, true));
    library.FilamentById(QUuid(uuidText(1)))->name = "Changed";
    QVERIFY(library.AddFilament(
        std::make_shared<FilamentDef>(true, Qt::blue, "Acme", "Added", 2.0, "PLA", 0, Qt::black, 0.f)));
    const QByteArray before = readBytes(folder + "/personal_library.json");

    // Starts as true, so the check after the block passes just when SaveLibrary has really
    // returned false.
    bool saved = true;
    {
        // The limit is confined to this block. It has to be gone before the second save, which
        // must succeed with the same content.
        FileSizeLimit limit(before.size() / 2);
        QVERIFY(limit.isActive());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Couldn't open save file\\."));
        saved = library.SaveLibrary();
    }
    // Neither success nor a truncated file: the old bytes and the real reason.
    QVERIFY(!saved);
    QCOMPARE(readBytes(folder + "/personal_library.json"), before);
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains("File too large"), qPrintable(reported.first()));
    // The general hint about permissions would mislead here, where the system has given a definite
    // reason.
    QVERIFY(!reported.first().contains("Check your directory permissions"));
    // The last error can be queried afterwards with the same text that was reported; a successful
    // save clears it.
    QCOMPARE(library.saveErrorString(), reported.first());
    QVERIFY(library.isModified());

    QVERIFY(library.SaveLibrary());
    QVERIFY(library.saveErrorString().isEmpty());
    // The 40 original entries and the added one: the failed attempt has lost nothing from memory.
    QCOMPARE(readFilaments(folder + "/personal_library.json").size(), 41);
#else
    QSKIP("needs a per-process file size limit");
#endif
}

// Walks three filaments through a change of type, a deletion and the final removal, and checks the
// type lists and the pending changes along the way.
void FilamentLibraryTest::addDeleteAndRetype()
{
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "One", "PLA", true, uuidText(1)),
                  filamentJson("Acme", "Two", "PLA", true, uuidText(2)),
                  filamentJson("Acme", "Three", "ABS", true, uuidText(3))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.pendingChanges().empty());

    const FilamentDefPtr one = library.FilamentById(QUuid(uuidText(1)));
    // Assigning the field does not move the record between the type lists. UpdateFilamentType has
    // to follow, or the record would still be listed under PLA.
    one->type = "PETG";
    library.UpdateFilamentType(one);
    QCOMPARE(library.filamentsOfType("PETG").size(), 1);
    QCOMPARE(library.filamentsOfType("PLA").size(), 1);
    QCOMPARE(library.filamentsOfType("ABS").size(), 1);

    const FilamentDefPtr three = library.FilamentById(QUuid(uuidText(3)));
    library.DeleteFilament(three);
    QVERIFY(!library.FilamentById(three->uuid));
    // ABS stays among the types after its last filament is deleted, but its list is empty.
    QCOMPARE(library.filamentTypes(), std::vector<QString>({"ABS", "PETG", "PLA"}));
    QVERIFY(library.filamentsOfType("ABS").isEmpty());
    library.DeleteFilament(three); // second time: nothing

    // Maps a record to its baseline. A deleted record stands for itself, while an edited one is
    // paired with its state as loaded, here still of type PLA.
    auto pending = library.pendingChanges();
    QCOMPARE(pending.size(), size_t(2));
    QCOMPARE(pending.at(three), three);          // deleted
    QCOMPARE(pending.at(one)->type, QString("PLA")); // edited, with its baseline

    // Deletion keeps the record so that it can be shown as a pending change. Removal by id drops
    // it from that list too: true the first time, false once there is nothing left, and just the
    // edit of "One" stays pending.
    QVERIFY(library.removeFilamentById(three->uuid));
    QVERIFY(!library.removeFilamentById(three->uuid));
    QVERIFY(library.deletedFilamentList().empty());
    QCOMPARE(library.pendingChanges().size(), size_t(1));
}

// Calls the update twice with the type unchanged. If the record were listed again without being
// taken out first, the list would grow and the save could write it more than once.
void FilamentLibraryTest::retypeToSameTypeListsOnce()
{
    writeLibrary(folder + "/personal_library.json", {filamentJson("Acme", "One", "PLA", true, uuidText(1))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    const FilamentDefPtr one = library.FilamentById(QUuid(uuidText(1)));
    library.UpdateFilamentType(one);
    library.UpdateFilamentType(one);
    QCOMPARE(library.filamentsOfType("PLA").size(), 1);
    QVERIFY(library.SaveLibrary());
    QCOMPARE(readFilaments(folder + "/personal_library.json").size(), 1);
}

// Covers how purchase links are looked up when a filament is added, and which ways of adding emit
// a signal.
void FilamentLibraryTest::addFilamentLinksAndSignals()
{
    const QString links = dir->path() + "/links.json";
    const QString brandCsv = dir->path() + "/Brand_Filament_Links-Zed.csv";
    QFile csv(brandCsv);
    QVERIFY(csv.open(QIODevice::WriteOnly));
    // The last row ends after the name and has no link column, so it has to be discarded with a
    // warning. The row before it is used.
    csv.write("Brand,Type,Subtype,Name,Weblink,1KG Weblink\r\n"
              "Zed,PLA,,Night Black,https://zed.example/black,x\r\n"
              "Zed,PLA,,Short\r\n");
    csv.close();
    // Three kinds of entry: a link given directly for a type, a CSV file with one link per
    // filament name, and a CSV file that does not exist. The last may fail with warnings but must
    // not stop the others from loading.
    QVERIFY(writeJson(links, QJsonObject{{"Brands", QJsonArray{
        QJsonObject{{"Name", "Acme Pro"}, {"PLA Matte", "https://acme.example/matte"}},
        QJsonObject{{"Name", "Zed"}, {"Affiliate Tag", "?ref=t"},
                    {"PLA", QJsonObject{{"Type", "csv"}, {"File", brandCsv}}}},
        QJsonObject{{"Name", "Bad"}, {"PLA", QJsonObject{{"Type", "csv"}, {"File", dir->path() + "/none.csv"}}}},
    }}}));
    FilamentLibrary library;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Discarding Zed PLA  Short"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open .*none.csv"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to process per-filament links for Bad"));
    library.loadAffiliateLinks(links);
    // Brand and type are matched without regard to case.
    QCOMPARE(library.linkForBrandType("acme pro", "pla matte"), QUrl("https://acme.example/matte"));
    // The brand's affiliate tag is appended to the link that came from the CSV row.
    QCOMPARE(library.linkForBrandName("ZED", "night black"), QUrl("https://zed.example/black?ref=t"));

    QSignalSpy added(&library, &FilamentLibrary::NewFilament);
    struct Case { QString brand; QString type; QUrl link; };
    // The first case matches exactly apart from case. The second contains the known brand and type
    // in upper case, so it gets the same link. The third is the same text in mixed case and gets
    // none.
    const QList<Case> cases{
        {"Acme Pro", "PLA Matte", QUrl("https://acme.example/matte")},
        {"ACME PRO X", "PLA MATTE SILK", QUrl("https://acme.example/matte")}, // containment, case-sensitive
        {"Acme Pro X", "PLA Matte Silk", QUrl()},
    };
    for (const Case &c : cases) {
        auto filament = std::make_shared<FilamentDef>(true, Qt::red, c.brand, "N", 1.0, c.type, 0, Qt::black, 0.f);
        QVERIFY(library.AddFilament(filament));
        QCOMPARE(filament->purchaseLink, c.link);
        // Adding the same object again is refused and emits nothing, which is why three signals
        // are expected in all.
        QVERIFY(!library.AddFilament(filament));
    }
    QCOMPARE(added.count(), 3);
    QCOMPARE(added.at(0).at(1).toBool(), true);

    auto quiet = std::make_shared<FilamentDef>();
    // Passing false adds the filament without a NewFilament signal, so the count stays at three.
    QVERIFY(library.AddTreeFilament(quiet, false));
    QCOMPARE(added.count(), 3);
    QVERIFY(library.isModified());

    QSignalSpy listed(&library, &FilamentLibrary::SendFilamentList);
    library.FilamentListRequested("pla matte", nullptr);
    QCOMPARE(listed.count(), 1);
    // The list is chosen by the whole type, ignoring case. "PLA Matte Silk" contains the requested
    // text but is another type, so one filament is returned.
    QCOMPARE(listed.at(0).at(0).value<QList<FilamentDefPtr>>().size(), 1);
}

// A project's filaments are matched in three steps: by uuid, then by brand, name and type, and
// what remains is adopted.
void FilamentLibraryTest::addProjectFilamentsAdoptsUnknownAsUnowned()
{
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "Known", "PLA", true, uuidText(1)),
                  filamentJson("Acme", "Same Name", "PLA", true, uuidText(2))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    // Brand and name differ from the library's "Known", but the uuid is the same, and the uuid
    // decides.
    auto byUuid = FilamentDef::fromJson(filamentJson("X", "Y", "PLA", true, uuidText(1)));
    // Uuid 7 is unknown, but brand, name and type equal those of uuid 2 apart from case, so the
    // set refers to uuid 2 and uuid 7 is not added.
    auto equivalent = FilamentDef::fromJson(filamentJson("ACME", "same name", "pla", true, uuidText(7)));
    auto unknown = FilamentDef::fromJson(filamentJson("New", "Thing", "PETG", true, uuidText(8)));
    library.addProjectFilaments("*Active*", {byUuid, equivalent, unknown});
    // The set keeps the order of the project's list, with the uuids replaced by those of the
    // library.
    QCOMPARE(library.filamentSet("*Active*"), UUIDList({QUuid(uuidText(1)), QUuid(uuidText(2)), QUuid(uuidText(8))}));
    // The very object passed in is adopted, not a copy. The caller's filament therefore changes
    // from owned to unowned as well.
    QCOMPARE(library.FilamentById(QUuid(uuidText(8))), unknown);
    QVERIFY(!unknown->owned);
    QVERIFY(!library.FilamentById(QUuid(uuidText(7))));
    QCOMPARE(library.sameIdentityMatches(equivalent).size(), size_t(1));
}

// Queries have to give harmless results on a library that has loaded nothing, since callers may
// ask before any load.
void FilamentLibraryTest::queriesOnEmptyLibrary()
{
    FilamentLibrary library;
    QCOMPARE(library.coreCategories(), QStringList({"General"}));
    QVERIFY(library.coreSampleNames("None").isEmpty());
    QVERIFY(library.coreSample("a", "b").isEmpty());
    QVERIFY(library.filamentSet("none").empty());
    // An unknown id gives a null entry instead of being left out, so results stay in line with the
    // ids asked for. Callers have to check each pointer.
    const auto found = library.filamentsByIds({QUuid(uuidText(1))});
    QCOMPARE(found.size(), size_t(1));
    QVERIFY(!found.front());
    QVERIFY(library.allFilaments().isEmpty());
    QVERIFY(!library.findEquivalent(nullptr));
    // Asking with a parent and without one has to yield the same shared object.
    QCOMPARE(FilamentLibrary::instance(), FilamentLibrary::instance(this));
}

// Covers what a set keeps in memory and on disk, and the limit on its size, which is given as the
// first argument when sets are read.
void FilamentLibraryTest::setsRoundTripAndLimits()
{
    writeLibrary(folder + "/personal_library.json",
                 {filamentJson("Acme", "One", "PLA", true, uuidText(1)),
                  filamentJson("Acme", "Two", "PLA", true, uuidText(2))});
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    library.readFilamentSets(10, folder + "/Sets"); // folder missing: empty
    const QString sets = folder + "/Sets";

    // Saving creates the missing folder; unknown uuids stay in memory only.
    const UUIDList set{QUuid(uuidText(2)), QUuid(uuidText(9)), QUuid(uuidText(1))};
    // Uuid 9 belongs to no known filament. The set in memory keeps three ids, but the file stores
    // filament definitions, so it can hold just two.
    QVERIFY(library.SaveFilamentSet("Mine", set));
    QCOMPARE(library.filamentSet("Mine"), set);
    QFile file(sets + "/Mine.fss");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value("name").toString(), QString("Mine"));
    QCOMPARE(written.value("filaments").toArray().size(), 2);

    // Files of 10 and 11 filaments with 10 sliders; a set of unknown filaments.
    QJsonArray ten;
    QJsonArray eleven;
    // Builds both lists from the same filaments: uuids 100 to 109 go into both, uuid 110 just into
    // the longer one. That makes uuid 110 the mark of the refused set further down.
    for (int i = 0; i < 11; ++i) {
        const QJsonObject f = filamentJson("Set", QString("F%1").arg(i), "PLA", true, uuidText(100 + i));
        if (i < 10)
            ten.append(f);
        eleven.append(f);
    }
    QVERIFY(writeJson(sets + "/ten.fss", {{"name", "Ten"}, {"filaments", ten}}));
    QVERIFY(writeJson(sets + "/zeleven.fss", {{"name", "Eleven"}, {"filaments", eleven}}));
    QVERIFY(writeJson(sets + "/nameless.fss", {{"filaments", QJsonArray()}}));

    FilamentLibrary reread;
    QVERIFY(reread.loadLibraries(folder, true));
    const QStringList names = reread.readFilamentSets(10, sets);
    // Names come in the order of the files: Mine, nameless, ten. The set without a name is called
    // "default", and the one with eleven filaments is refused at a limit of ten.
    QCOMPARE(names, QStringList({"Mine", "default", "Ten"}));
    // This list is sorted by name instead, with capitals before small letters, so "default" moves
    // to the end.
    QCOMPARE(reread.filamentSetNames(), QStringList({"Mine", "Ten", "default"}));
    // After a reload uuid 9 is gone, as the file never contained it; the order of the other two is
    // kept.
    QCOMPARE(reread.filamentSet("Mine"), UUIDList({QUuid(uuidText(2)), QUuid(uuidText(1))}));
    QCOMPARE(reread.filamentSet("Ten").size(), size_t(10));
    // Filaments of the refused set were still adopted, as unowned.
    QVERIFY(reread.FilamentById(QUuid(uuidText(110))));
    QVERIFY(!reread.FilamentById(QUuid(uuidText(110)))->owned);
    // Uuid 1 appears in the set file as well, but the library already knew it as owned. Reading
    // sets makes newly adopted filaments unowned and leaves known ones as they are.
    QVERIFY(reread.FilamentById(QUuid(uuidText(1)))->owned);
}

// Names holding path separators, parent steps, an absolute path, dots or quotes. Each has to lead
// to one file inside the proper folder and still be read back unchanged.
void FilamentLibraryTest::setNamesNeverLeaveTheirFolder_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("parent") << "../escape";
    QTest::newRow("deep parent") << "../../../../tmp/evil";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("backslash") << "..\\..\\x";
    QTest::newRow("dots") << "..";
    QTest::newRow("percent") << "100%/2F";
    QTest::newRow("comma quote") << "a, \"b\"";
}

void FilamentLibraryTest::setNamesNeverLeaveTheirFolder()
{
    QFETCH(QString, name);
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    library.readFilamentSets(10, folder + "/Sets");
    library.readCoreSamples(folder + "/Cores");
    // The same text serves as the set's name and, on the next line, as the name and category of a
    // fragment, so it goes through each path the library builds from names.
    QVERIFY(library.SaveFilamentSet(name, {}));
    QVERIFY(library.SaveCoreSample(name, name, QJsonObject{{"sliders", QJsonArray()}}));

    // Hidden files are included, so that a name beginning with a dot, such as "..", cannot slip
    // past the count.
    const QFileInfoList sets = QDir(folder + "/Sets").entryInfoList(QDir::Files | QDir::Hidden);
    // value(0) gives an empty QFileInfo when the list is empty, so a missing file is reported by
    // the next check instead of crashing here.
    QVERIFY(!sets.value(0).fileName().startsWith('.'));
    QCOMPARE(sets.size(), 1);
    QCOMPARE(QFileInfo(library.filamentSetPath(name)).absoluteDir(), QDir(folder + "/Sets"));
    QCOMPARE(QDir(folder + "/Cores").entryInfoList(QDir::Files | QDir::Hidden).size(), 1);
    // Nothing appeared outside the library folder.
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"Filaments"}));

    FilamentLibrary reread;
    // The name comes from inside the file. Whatever was replaced to make the file name must not
    // show up in it.
    QCOMPARE(reread.readFilamentSets(10, folder + "/Sets"), QStringList({name}));
    QCOMPARE(reread.readCoreSamples(folder + "/Cores"), QStringList({name}));
    QCOMPARE(reread.coreSampleNames(name), QStringList({name}));
    // Removal has to lead to the same files again from the unusual name, in a library that has
    // read them but did not write them.
    reread.RemoveFilamentSet(name);
    reread.RemoveCoreSampleByName(name, name);
    QVERIFY(QDir(folder + "/Sets").entryList(QDir::Files).isEmpty());
    QVERIFY(QDir(folder + "/Cores").entryList(QDir::Files).isEmpty());
}

void FilamentLibraryTest::removingSetDeletesTheFileItWasReadFrom()
{
    // The file name and the name inside differ. A removal that built the path from "Renamed" would
    // miss this file, and the set would be back at the next start, which the last library checks.
    QVERIFY(writeJson(folder + "/Sets/old file name.fss", {{"name", "Renamed"}, {"filaments", QJsonArray()}}));
    FilamentLibrary library;
    QCOMPARE(library.readFilamentSets(5, folder + "/Sets"), QStringList({"Renamed"}));
    library.RemoveFilamentSet("Unknown"); // nothing
    library.RemoveFilamentSet("Renamed");
    QVERIFY(QDir(folder + "/Sets").entryList(QDir::Files).isEmpty());
    QVERIFY(library.filamentSetNames().isEmpty());
    FilamentLibrary again;
    QVERIFY(again.readFilamentSets(5, folder + "/Sets").isEmpty());
}

// Follows fragments from saving to reading and removal, including filaments that a fragment brings
// along.
void FilamentLibraryTest::coreFragmentsSaveReadAndRemove()
{
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    const QString cores = folder + "/Cores";
    // Reading a folder that does not exist gives an empty list and creates the folder, so later
    // saves have somewhere to go.
    QVERIFY(library.readCoreSamples(cores).isEmpty());
    QVERIFY(QDir(cores).exists());

    const QJsonObject fragment{{"name", "ignored"}, {"category", "ignored"}, {"total_layers", 12},
                               {"thumbnail", "abc"}, {"sliders", QJsonArray()}};
    // Takes the name first and the category second, while coreSample() and the removal take the
    // category first. Two texts in the wrong order compile without complaint. The file is named
    // after category and name: Sea-Blue.csf.
    QVERIFY(library.SaveCoreSample("Blue", "Sea", fragment));
    QFile file(cores + "/Sea-Blue.csf");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject written = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(written.value("name").toString(), QString("Blue"));
    QCOMPARE(written.value("category").toString(), QString("Sea"));
    QCOMPARE(written.value("thumbnail").toString(), QString("abc"));
    // In memory the fragment stays as it was passed in, down to its "ignored" name and category.
    // Just the file gets the real ones.
    QCOMPARE(library.coreSample("Sea", "Blue"), fragment);

    // A fragment naming an unknown filament with its definition adds it once, unowned.
    QJsonObject embedded = filamentJson("Pick", "Colour", "IMAGE", true, uuidText(5));
    const QJsonObject slider{{"filament", uuidText(5)}, {"filamentDef", embedded}};
    QVERIFY(writeJson(cores + "/a.csf", {{"name", "One"}, {"category", "Sky"}, {"sliders", QJsonArray{slider}}}));
    QVERIFY(writeJson(cores + "/b.csf", {{"name", "Two"}, {"category", "Sky"}, {"sliders", QJsonArray{slider}}}));
    // An empty object is still read as a fragment. It appears below as "Sample" in the category
    // General.
    QVERIFY(writeJson(cores + "/c.csf", QJsonObject()));
    FilamentLibrary reread;
    QSignalSpy added(&reread, &FilamentLibrary::NewFilament);
    QCOMPARE(reread.readCoreSamples(cores), QStringList({"Blue", "One", "Two", "Sample"}));
    // Both a.csf and b.csf carry the definition of uuid 5. The first adds the filament, the second
    // finds it there, so one signal is emitted.
    QCOMPARE(added.count(), 1);
    QVERIFY(!reread.FilamentById(QUuid(uuidText(5)))->owned);
    QCOMPARE(reread.coreCategories(), QStringList({"General", "Sea", "Sky"}));

    QSignalSpy deleted(&reread, &FilamentLibrary::CoreSampleDeleted);
    reread.RemoveCoreSample(QJsonObject{{"category", "Sea"}}); // no name: nothing
    QCOMPARE(deleted.count(), 0);
    reread.RemoveCoreSample(QJsonObject{{"category", "Sea"}, {"name", "Blue"}});
    QCOMPARE(deleted.count(), 1);
    QVERIFY(!QFile::exists(cores + "/Sea-Blue.csf"));
    QCOMPARE(reread.coreCategories(), QStringList({"General", "Sea", "Sky"})); // category stays
    // A fragment read from a file of another name loses that file on removal.
    reread.RemoveCoreSampleByName("Sky", "One");
    QVERIFY(!QFile::exists(cores + "/a.csf"));
}

// A rename or a change of category has to carry over each key, including those used just by the
// editor, and leave a single file behind.
void FilamentLibraryTest::renamingFragmentKeepsEditorKeys()
{
    FilamentLibrary library;
    library.readCoreSamples(folder + "/Cores");
    const QJsonObject fragment{{"total_layers", 7}, {"thumbnail", "png"}, {"blending_type", 2},
                               {"disabled_layer_offsets", QJsonArray{1, 2}}, {"isUserEdited", true},
                               {"sliders", QJsonArray{QJsonObject{{"filament", uuidText(1)}}}}};
    QVERIFY(library.SaveCoreSample("Old", "Cat", fragment));
    QSignalSpy deleted(&library, &FilamentLibrary::CoreSampleDeleted);
    library.RenameCoreSample("Cat", "Old", "New");
    // A rename is announced as the deletion of the old entry; the signal's second argument is the
    // old name.
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(1).toString(), QString("Old"));
    library.ChangeCoreSampleCategory("Cat", "New", "Other");
    // Two moves have written two new files, and each has removed the file before it.
    QCOMPARE(QDir(folder + "/Cores").entryList(QDir::Files), QStringList({"Other-New.csf"}));
    const QJsonObject moved = library.coreSample("Other", "New");
    for (const char *key : {"total_layers", "thumbnail", "blending_type", "disabled_layer_offsets", "isUserEdited",
                            "sliders"})
        QCOMPARE(moved.value(key), fragment.value(key));
    QCOMPARE(moved.value("name").toString(), QString("New"));
    QCOMPARE(moved.value("category").toString(), QString("Other"));
    library.RenameCoreSample("Cat", "Missing", "X"); // nothing
    // One signal for the rename and one for the change of category. The attempt on a missing
    // fragment adds none.
    QCOMPARE(deleted.count(), 2);
}

// Filaments of type "IMAGE" are left out of the personal file, so a fragment using one has to
// carry its definition along. One of type "PLA" needs just its uuid.
void FilamentLibraryTest::fragmentsEmbedPickedColours()
{
    FilamentLibrary library;
    auto picked = std::make_shared<FilamentDef>(true, Qt::green, "Img", "Pick", 1.0, "IMAGE", 0, Qt::black, 0.f);
    auto normal = std::make_shared<FilamentDef>(true, Qt::blue, "Acme", "Blue", 1.0, "PLA", 0, Qt::black, 0.f);
    library.AddFilament(picked);
    library.AddFilament(normal);
    const QJsonObject core{{"total_layers", 3}, {"thumbnail", "dropped"},
                           {"sliders", QJsonArray{QJsonObject{{"filament", picked->uuid.toString()}},
                                                  QJsonObject{{"filament", normal->uuid.toString()}}}}};
    library.storeCoreSample("N", "C", core);
    const QJsonObject stored = library.coreSample("C", "N");
    // QJsonObject returns its keys sorted. The name has been added and the thumbnail dropped,
    // unlike with SaveCoreSample(), which keeps the thumbnail.
    QCOMPARE(stored.keys(), QStringList({"name", "sliders", "total_layers"}));
    const QJsonArray sliders = stored.value("sliders").toArray();
    const QJsonObject def = sliders.at(0).toObject().value("filamentDef").toObject();
    // The filament itself is owned, but the embedded definition says it is not, so whoever opens
    // the fragment does not receive it as owned.
    QCOMPARE(def.value("Owned").toBool(), false);
    QCOMPARE(def.value("Type").toString(), QString("IMAGE"));
    QVERIFY(!sliders.at(1).toObject().contains("filamentDef"));
}

void FilamentLibraryTest::fragmentFilesNeverCollide()
{
    const QString cores = folder + "/Cores";
    FilamentLibrary library;
    library.readCoreSamples(cores);
    // Joined with a dash, "A-B" with "C" and "A" with "B-C" both give A-B-C. The second save must
    // not overwrite the first, so two files are expected.
    QVERIFY(library.SaveCoreSample("C", "A-B", QJsonObject{{"total_layers", 1}}));
    QVERIFY(library.SaveCoreSample("B-C", "A", QJsonObject{{"total_layers", 2}}));
    QCOMPARE(QDir(cores).entryList(QDir::Files).size(), 2);

    // A file named after one fragment but holding another is not removed
    // with the fragment whose name it happens to carry.
    QVERIFY(writeJson(cores + "/Sea-Blue.csf", {{"name", "Other"}, {"category", "Sea"}}));
    QVERIFY(writeJson(cores + "/x.csf", {{"name", "Blue"}, {"category", "Sea"}}));
    FilamentLibrary reread;
    // The two saved fragments plus the two written by hand, all found under the names inside the
    // files.
    QCOMPARE(reread.readCoreSamples(cores).size(), 4);
    QCOMPARE(reread.coreSample("A-B", "C").value("total_layers").toInt(), 1);
    QCOMPARE(reread.coreSample("A", "B-C").value("total_layers").toInt(), 2);
    // This fragment was read from x.csf. Sea-Blue.csf has the matching name but holds "Other", so
    // it has to stay.
    reread.RemoveCoreSampleByName("Sea", "Blue");
    QVERIFY(!QFile::exists(cores + "/x.csf"));
    QVERIFY(QFile::exists(cores + "/Sea-Blue.csf"));
    QCOMPARE(reread.coreSampleNames("Sea"), QStringList({"Other"}));
}

// A move has to write the new file before it gives up the old one. If writing fails, the fragment
// must still be there under its old name, in memory and on disk.
void FilamentLibraryTest::failedFragmentMoveKeepsTheFragment()
{
    const QString cores = folder + "/Cores";
    FilamentLibrary library;
    library.readCoreSamples(cores);
    const QJsonObject fragment{{"total_layers", 4}, {"thumbnail", "png"}, {"sliders", QJsonArray()}};
    QVERIFY(library.SaveCoreSample("Old", "Cat", fragment));
    // A folder stands where the new file would go.
    QVERIFY(QDir().mkpath(library.coreSamplePath("Cat", "New")));
    QSignalSpy deleted(&library, &FilamentLibrary::CoreSampleDeleted);
    library.RenameCoreSample("Cat", "Old", "New");
    // No deletion signal, because nothing was moved; views listening to it would otherwise drop an
    // entry that still exists.
    QCOMPARE(deleted.count(), 0);
    QCOMPARE(library.coreSampleNames("Cat"), QStringList({"Old"}));
    QVERIFY(QFile::exists(library.coreSamplePath("Cat", "Old")));
    library.ChangeCoreSampleCategory("Cat", "Old", "Fresh");
    // This move has a free target and succeeds. The old category stays listed although it is now
    // empty.
    QCOMPARE(library.coreCategories(), QStringList({"Cat", "Fresh"}));
    QCOMPARE(library.coreSample("Fresh", "Old").value("thumbnail").toString(), QString("png"));
    // Moving onto its own key just writes the fragment again.
    library.RenameCoreSample("Fresh", "Old", "Old");
    // The one signal comes from the successful change of category; neither the failed rename nor
    // the one onto itself adds another.
    QCOMPARE(deleted.count(), 1);
    QVERIFY(QFile::exists(library.coreSamplePath("Fresh", "Old")));
}

// The same test body runs for both kinds of entry, as sets and fragments have to follow the same
// rules about files.
void FilamentLibraryTest::savesWriteOnlyTheEntrysOwnFile_data()
{
    QTest::addColumn<bool>("fragments");
    QTest::newRow("filament sets") << false;
    QTest::newRow("core fragments") << true;
}

// Files of a set (or a core fragment) that are not its own are never
// written nor removed by its save or removal: a second file with the same
// inner name is named as not loaded and stays as it is; a new entry whose
// file name is taken by another entry's file gets a name of its own; and a
// rename or removal deletes only the file the entry was read from.
void FilamentLibraryTest::savesWriteOnlyTheEntrysOwnFile()
{
    QFETCH(bool, fragments);
    const QString sub = fragments ? folder + "/Cores" : folder + "/Sets";
    const QString suffix = fragments ? ".csf" : ".fss";
    // Turns a file name without its ending into a full path, so the checks below read the same for
    // both kinds.
    const auto file = [&](const QString &name) { return sub + '/' + name + suffix; };
    // An entry's file: a set of one filament, or a fragment in "Sea".
    const auto content = [&](const QString &name, int filament) {
        const QJsonArray filaments{filamentJson("Acme", QString("F%1").arg(filament), "PLA", true, uuidText(filament))};
        if (fragments)
            return QJsonObject{{"name", name}, {"category", "Sea"}, {"total_layers", filament}, {"sliders", QJsonArray()}};
        return QJsonObject{{"name", name}, {"filaments", filaments}};
    };
    // A fragment's file name includes its category and a set's does not. The files must have the
    // very names the library would choose, or the clash with "Mine" further down would not arise.
    const QString party = fragments ? "Sea-Party" : "Party";
    const QString other = fragments ? "Sea-Mine" : "Mine";
    // Three files: one holding "Party" under its own name, a second "Party" in a file with "_old"
    // added, and "Theirs" in the file that a new entry called "Mine" would use.
    QVERIFY(writeJson(file(party), content("Party", 1)));
    QVERIFY(writeJson(file(party + "_old"), content("Party", 2)));
    QVERIFY(writeJson(file(other), content("Theirs", 3)));
    QStringList before = QDir(sub).entryList(QDir::Files);
    std::map<QString, QByteArray> bytes;
    // Keeps the original bytes of the three files, so that unchanged() can compare against them at
    // each later step.
    for (const QString &name : before)
        bytes[name] = readBytes(sub + '/' + name);

    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    const QStringList read = fragments ? library.readCoreSamples(sub) : library.readFilamentSets(10, sub);

    // Saves content that differs from what was written above: nine layers for a fragment, or a set
    // that refers to uuid 1.
    const auto save = [&](const QString &name) {
        return fragments ? library.SaveCoreSample(name, "Sea", QJsonObject{{"total_layers", 9}, {"sliders", QJsonArray()}})
                         : library.SaveFilamentSet(name, UUIDList{QUuid(uuidText(1))});
    };
    const auto unchanged = [&](const QString &name) { return readBytes(sub + '/' + name) == bytes[name]; };
    // The loaded "Party" is written where it was read; its twin stays.
    QVERIFY(save("Party"));
    QVERIFY(!unchanged(party + suffix));
    QVERIFY(unchanged(party + "_old" + suffix));
    // Read once, from the first file.
    QCOMPARE(read, QStringList({"Theirs", "Party"}));
    // "Mine" is new, and "Mine"'s own file name holds "Theirs".
    QVERIFY(save("Mine"));
    QVERIFY(unchanged(other + suffix));
    // The name inside stays "Mine"; just the file gets the number, as the plain name is taken by
    // another entry.
    QCOMPARE(readJson(file(other + " (2)")).value("name").toString(), QString("Mine"));
    // The twin is named as not loaded, with the file the set came from.
    QStringList problems;
    for (const LibraryFileProblem &problem : library.loadProblems())
        problems << problem.text();
    // Just the twin is a problem. A file whose name differs from its content is read normally and
    // not reported.
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains(party + "_old" + suffix) && problems.first().contains("\"Party\"")
                 && problems.first().contains(QFileInfo(file(party)).fileName()),
             qPrintable(problems.first()));

    // Read again: every entry once, from its own file.
    FilamentLibrary reread;
    const QStringList again = fragments ? reread.readCoreSamples(sub) : reread.readFilamentSets(10, sub);
    // "Mine (2)" sorts before "Mine", since a space comes before the dot of the ending. So the
    // entry "Mine" comes first, followed by "Theirs" from the plain file.
    QCOMPARE(again, QStringList({"Mine", "Theirs", "Party"}));
    if (fragments) {
        // The nine layers saved above, and not the two of the twin, so the entry was read from its
        // own file again.
        QCOMPARE(reread.coreSample("Sea", "Party").value("total_layers").toInt(), 9);
        // Either way the file that held "Party" has to go: a fragment by being renamed, which
        // writes it under a new name, and a set by being removed.
        reread.RenameCoreSample("Sea", "Party", "Feast");
        reread.RemoveCoreSampleByName("Sea", "Mine");
    } else {
        QCOMPARE(reread.filamentSet("Party"), UUIDList{QUuid(uuidText(1))});
        reread.RemoveFilamentSet("Party");
        reread.RemoveFilamentSet("Mine");
    }
    QVERIFY(!QFileInfo::exists(file(party)));
    QVERIFY(!QFileInfo::exists(file(other + " (2)")));
    // The twin and the file of "Theirs" have kept their bytes through two saves, a second read and
    // the removals.
    QVERIFY(unchanged(party + "_old" + suffix));
    QVERIFY(unchanged(other + suffix));
}

// Runs the tests on a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// declared in a source file and not in a header, so the moc file has to be included after it.
QTEST_GUILESS_MAIN(FilamentLibraryTest)
#include "tst_filamentlibrary.moc"
