#include "filaments/CsvReader.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/TagSystem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

FilamentDefPtr oddFilament(const QString &brand, const QString &name, bool owned)
{
    auto filament = std::make_shared<FilamentDef>(owned, QColor("#a1b2c3"), brand, name, 2.5, "PLA", 2,
                                                  QColor("#00ff7f"), 0.4f);
    filament->addTag("XFavorite", true);
    filament->addTag("X, \"comma\" tag", true);
    return filament;
}

} // namespace

class FilamentExchangeTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void csvReaderSplitsRecords_data();
    void csvReaderSplitsRecords();
    void importAcceptsHeaderVariants();
    void importReportsMissingHeaders_data();
    void importReportsMissingHeaders();
    void importPadsRowsAndPrefixesColours();
    void importOfUnreadableFile();
    void importOfEarlierExport();
    void csvExportRoundTripIsLossless();
    void jsonExportOfChosenBrands();
    void exportFailureReportsFalse();
    void personalExportAndImportRoundTrip();
    void personalExportFailureKeepsOldFile();
    void personalImportCounts();
    void pendingChangesTolerance();

private:
    std::unique_ptr<QTemporaryDir> dir;
};

void FilamentExchangeTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void FilamentExchangeTest::csvReaderSplitsRecords_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::newRow("plain") << "a,b\nc,,d\n" << QList<QStringList>{{"a", "b"}, {"c", "", "d"}};
    QTest::newRow("crlf, no final newline") << "a,b\r\nc" << QList<QStringList>{{"a", "b"}, {"c"}};
    QTest::newRow("empty middle line") << "a\n\nb\n" << QList<QStringList>{{"a"}, {""}, {"b"}};
    QTest::newRow("quoted separator") << "\"a,b\",c\n" << QList<QStringList>{{"a,b", "c"}};
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",x" << QList<QStringList>{{"say \"hi\"", "x"}};
    QTest::newRow("inner quote is literal") << "5\" spool,x" << QList<QStringList>{{"5\" spool", "x"}};
    QTest::newRow("line break in quotes") << "\"a\nb\",c\r\n" << QList<QStringList>{{"a\nb", "c"}};
    QTest::newRow("blank before quote") << "a, \"b,c\"\n" << QList<QStringList>{{"a", "b,c"}};
    QTest::newRow("nothing") << "" << QList<QStringList>{};
}

void FilamentExchangeTest::csvReaderSplitsRecords()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, records);
    QCOMPARE(CsvReader::parse(text, ','), records);
}

void FilamentExchangeTest::importAcceptsHeaderVariants()
{
    const QString path = writeText(dir->path() + "/f.csv",
                                   "\xEF\xBB\xBF brand, type ,Color,NAME,td,Extra,BRAND\n"
                                   "Acme,pla,ff0000,Red,2.5,ignored,Other\n");
    FilamentLibrary library;
    const QJsonObject result = library.importCsv(path, ',');
    QVERIFY(!result.contains("error"));
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 1);
    const QJsonObject f = filaments.at(0).toObject();
    QCOMPARE(f.value("Brand").toString(), QString("Acme")); // leftmost BRAND
    QCOMPARE(f.value("Type").toString(), QString("PLA"));
    QCOMPARE(f.value("Color").toString(), QString("#ff0000"));
    QCOMPARE(f.value("Transmissivity").toDouble(), 2.5);
    QCOMPARE(f.value("Owned").toBool(), false); // no OWNED column
    QVERIFY(library.allFilaments().isEmpty());  // the library is not changed
}

void FilamentExchangeTest::importReportsMissingHeaders_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QStringList>("missing");
    QTest::newRow("no TD") << QByteArray("brand, type ,Color,NAME") << QStringList({"TD"});
    QTest::newRow("no colour, no TD") << QByteArray("Brand,Type,Name") << QStringList({"COLOR", "TD"});
    QTest::newRow("empty file") << QByteArray() << QStringList({"BRAND", "TYPE", "COLOR", "NAME", "TD"});
}

void FilamentExchangeTest::importReportsMissingHeaders()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, missing);
    FilamentLibrary library;
    const QJsonObject result = library.importCsv(writeText(dir->path() + "/h.csv", header + "\nA,B,C\n"), ',');
    QCOMPARE(result.value("error").toString(), QString("Missing Header Fields"));
    QCOMPARE(result.value("missing_headers").toArray(), QJsonArray::fromStringList(missing));
    QVERIFY(!result.contains("Filaments"));
}

void FilamentExchangeTest::importPadsRowsAndPrefixesColours()
{
    const QString path = writeText(dir->path() + "/p.csv",
                                   "Brand,Type,Color,Name,TD,Uuid,Tags\n"
                                   "Acme,PLA,#00ff00\n"
                                   "\n"
                                   "Acme, Inc.,PLA,0000ff,Blue,1\n"
                                   "Zed,PETG,,Grey,3,{00000000-0000-4000-8000-000000000042},ImpA||ImpB\n");
    FilamentLibrary library;
    const QJsonArray filaments = library.importCsv(path, ',').value("Filaments").toArray();
    QCOMPARE(filaments.size(), 4); // the empty line is a row; the final newline is not
    const QJsonObject shortRow = filaments.at(0).toObject();
    QCOMPARE(shortRow.value("Name").toString(), QString(""));
    QCOMPARE(shortRow.value("Transmissivity").toDouble(), 0.0);
    QCOMPARE(shortRow.value("Color").toString(), QString("#00ff00"));
    QCOMPARE(filaments.at(1).toObject().value("Brand").toString(), QString(""));
    // An unquoted comma still shifts the columns of a plain file.
    QCOMPARE(filaments.at(2).toObject().value("Type").toString(), QString("INC."));
    const QJsonObject last = filaments.at(3).toObject();
    QCOMPARE(last.value("uuid").toString(), QString("{00000000-0000-4000-8000-000000000042}"));
    QCOMPARE(last.value("Tags").toArray(), QJsonArray({"ImpA", "ImpB"}));
    QVERIFY(filaments.at(0).toObject().value("uuid").toString() != filaments.at(1).toObject().value("uuid").toString());
}

void FilamentExchangeTest::importOfUnreadableFile()
{
    FilamentLibrary library;
    const QString path = dir->path() + "/missing.csv";
    QCOMPARE(library.importCsv(path, ',').value("error").toString(), "Unable to open " + path + " for reading.");
}

void FilamentExchangeTest::importOfEarlierExport()
{
    // An export in the unquoted form of earlier versions still loads, with
    // its owned flags, secondary kinds (names or numbers) and tags intact.
    FilamentLibrary library;
    const QString path = qEnvironmentVariable("TINTARA_TEST_DATA", QStringLiteral(TEST_DATA_DIR))
                         + "/data/legacy_export.csv";
    const QJsonObject result = library.importCsv(path, ',');
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 3);
    struct Expected { QString name; bool owned; int secondaryType; QJsonArray tags; QString type; };
    const QList<Expected> expected{{"Red", false, 2, {"LegacyFav", "LegacyShiny"}, "PLA"},
                                   {"Green", true, 0, {}, "PETG"},
                                   {"Blue", false, 2, {}, "PLA"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject f = filaments.at(i).toObject();
        QCOMPARE(f.value("Name").toString(), expected[i].name);
        QCOMPARE(f.value("Owned").toBool(), expected[i].owned);
        QCOMPARE(f.value("Secondary_Type").toInt(0), expected[i].secondaryType);
        QCOMPARE(f.value("Tags").toArray(), expected[i].tags);
        QCOMPARE(f.value("Type").toString(), expected[i].type);
    }
    QCOMPARE(filaments.at(0).toObject().value("uuid").toString(),
             QString("{6a0e1f52-3c4d-4e5f-8a9b-0c1d2e3f4a5b}"));
    QCOMPARE(filaments.at(1).toObject().value("Color").toString(), QString("#00ff00"));
    QCOMPARE(filaments.at(1).toObject().value("Transmissivity").toDouble(), 12.3);
}

void FilamentExchangeTest::csvExportRoundTripIsLossless()
{
    FilamentLibrary library;
    const QList<FilamentDefPtr> originals{oddFilament("Acme, Inc.", "Red \"Hot\", Deep", true),
                                          oddFilament("acme, inc.", "../../etc/passwd", false),
                                          oddFilament("Other", "Skipped", true)};
    for (const FilamentDefPtr &f : originals)
        QVERIFY(library.AddFilament(f));
    originals.at(1)->secondaryType = 0;

    const QString path = dir->path() + "/out.csv";
    QVERIFY(library.exportCsv({"ACME, INC."}, "CSV", path));
    const QByteArray text = readAll(path);
    QVERIFY(text.startsWith("Brand, Type, Color, Name, TD, Tags, Secondary_Type, Secondary_Color, "
                            "Secondary_Strength, Owned, Uuid\n"));
    QCOMPARE(text.count('\n'), 3);
    QVERIFY(text.contains("Glow"));

    FilamentLibrary target;
    const QJsonArray imported = target.importCsv(path, ',').value("Filaments").toArray();
    QCOMPARE(imported.size(), 2);
    for (const QJsonValue &value : imported) {
        const FilamentDefPtr back = FilamentDef::fromJson(value.toObject());
        const auto original = std::find_if(originals.cbegin(), originals.cend(),
                                           [&](const FilamentDefPtr &f) { return f->uuid == back->uuid; });
        QVERIFY(original != originals.cend());
        QCOMPARE(back->owned, false); // exports are written unowned and read back so
        QCOMPARE(back->brand, (*original)->brand);
        QCOMPARE(back->name, (*original)->name);
        QCOMPARE(back->storedTags(), (*original)->storedTags());
        QCOMPARE(back->secondaryType, (*original)->secondaryType);
        QVERIFY(back->sameContent(*original, 0.001));
    }
    // Sorted by name.
    QCOMPARE(FilamentDef::fromJson(imported.at(0).toObject())->name, QString("../../etc/passwd"));
}

void FilamentExchangeTest::jsonExportOfChosenBrands()
{
    FilamentLibrary library;
    library.AddFilament(oddFilament("Acme", "B", true));
    library.AddFilament(oddFilament("acme", "A", true));
    const QString path = dir->path() + "/out.json";
    QVERIFY(library.exportCsv({"ACME"}, "JSON", path));
    const QJsonArray filaments = QJsonDocument::fromJson(readAll(path)).object().value("Filaments").toArray();
    QCOMPARE(filaments.size(), 2);
    QCOMPARE(filaments.at(0).toObject().value("Name").toString(), QString("A"));
    QCOMPARE(filaments.at(0).toObject().value("Owned").toBool(), false);

    QVERIFY(library.exportCsv({"Acme"}, "CSV", path)); // brands are upper case: nothing matches
    QCOMPARE(readAll(path).count('\n'), 1);
}

void FilamentExchangeTest::exportFailureReportsFalse()
{
    FilamentLibrary library;
    library.AddFilament(oddFilament("Acme", "B", true));
    QVERIFY(QDir().mkpath(dir->path() + "/taken"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at .*taken"));
    QVERIFY(!library.exportCsv({"ACME"}, "CSV", dir->path() + "/taken"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at .*/no/such"));
    QVERIFY(!library.exportPersonalLibrary(dir->path() + "/no/such/dir.json"));
}

void FilamentExchangeTest::personalExportAndImportRoundTrip()
{
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(dir->path() + "/lib", true));
    const FilamentDefPtr mine = oddFilament("Mine, \"Co\"", "../Odd", true);
    library.AddFilament(mine);
    library.AddFilament(oddFilament("Theirs", "Unowned", false));
    library.AddFilament(std::make_shared<FilamentDef>(true, Qt::red, "Img", "Pick", 1.0, "IMAGE", 0, Qt::black, 0.f));

    const QString path = dir->path() + "/personal.json";
    QVERIFY(library.exportPersonalLibrary(path));
    const QJsonObject exported = QJsonDocument::fromJson(readAll(path)).object();
    QCOMPARE(exported.value("format").toString(), QString("tintara_personal_library"));
    QCOMPARE(exported.value("version").toInt(), 1);
    QVERIFY(QDateTime::fromString(exported.value("exported_at").toString(), Qt::ISODate).isValid());
    const QJsonArray filaments = exported.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 1);
    QCOMPARE(filaments.at(0).toObject().value("Owned").toBool(), true);

    FilamentLibrary fresh;
    QVERIFY(fresh.loadLibraries(dir->path() + "/other", true));
    const PersonalImportCounts dry = fresh.parseFilamentArray(filaments);
    QCOMPARE(dry.added, 1);
    QVERIFY(fresh.allFilaments().isEmpty());
    const PersonalImportCounts done = fresh.importPersonalLibrary(filaments);
    QCOMPARE(done.added, 1);
    QVERIFY(done.messages.isEmpty());
    const FilamentDefPtr back = fresh.FilamentById(mine->uuid);
    QVERIFY(back);
    QVERIFY(back->sameContent(mine, 0.0));
    QVERIFY(back->owned);
    // The import saved the library.
    QVERIFY(!fresh.isModified());
    QVERIFY(readAll(dir->path() + "/other/personal_library.json").contains("../Odd"));
}

void FilamentExchangeTest::personalExportFailureKeepsOldFile()
{
    FilamentLibrary library;
    library.AddFilament(oddFilament("Acme", "A", true));
    const QString path = writeText(dir->path() + "/keep.json", "old content");
    // Writing needs a new file beside the target; a read-only folder refuses it
    // even for root when it is a file system path that cannot exist.
    const QString blocked = dir->path() + "/file-not-folder/keep.json";
    writeText(dir->path() + "/file-not-folder", "x");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at "));
    QVERIFY(!library.exportPersonalLibrary(blocked));
    QCOMPARE(readAll(path), QByteArray("old content"));
    QVERIFY(library.exportPersonalLibrary(path));
    QVERIFY(readAll(path).contains("tintara_personal_library"));
}

void FilamentExchangeTest::personalImportCounts()
{
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(dir->path() + "/lib", true));
    auto same = std::make_shared<FilamentDef>(true, QColor("#112233"), "Acme", "Same", 2.0, "PLA", 1,
                                              QColor("#445566"), 0.5f);
    auto other = std::make_shared<FilamentDef>(true, QColor("#112233"), "Acme", "Other", 2.0, "PLA", 0,
                                               QColor("#000000"), 0.f);
    library.AddFilament(same);
    library.AddFilament(other);

    QJsonObject closeTd = same->toJson(false);
    closeTd.insert("Transmissivity", 2.15);
    QJsonObject recoloured = other->toJson(false);
    recoloured.insert("Color", "#ffffff");
    QJsonObject strengthClose = same->toJson(false);
    strengthClose.insert("Secondary_Strength", 0.54);
    QJsonObject strengthFar = same->toJson(false);
    strengthFar.insert("Secondary_Strength", 0.56);
    QJsonObject noBrand = other->toJson(false);
    noBrand.remove("Brand");
    QJsonObject invalidBrand = other->toJson(false);
    invalidBrand.insert("Brand", "INVALID");
    const QJsonObject added = FilamentDef(true, Qt::blue, "New", "One", 1.0, "PLA", 0, Qt::black, 0.f).toJson(false);

    const QJsonArray array{added, closeTd, recoloured, noBrand, invalidBrand, 7};
    const PersonalImportCounts dry = library.parseFilamentArray(array);
    QCOMPARE(dry.added, 1);
    QCOMPARE(dry.updated, 1);
    QCOMPARE(dry.unchanged, 1);
    // No brand, brand "INVALID" and a non-object entry are all skipped.
    QCOMPARE(dry.messages, QStringList(3, "Invalid filament entry skipped"));
    QVERIFY(!library.FilamentById(QUuid(added.value("uuid").toString())));
    QCOMPARE(other->color, QColor("#112233"));

    // Counting leaves the tag registry alone: a cancelled import adds no tags.
    QJsonObject tagged = added;
    tagged.insert("Tags", QJsonArray{"DryRunOnlyTag"});
    QCOMPARE(library.parseFilamentArray({tagged}).added, 1);
    QVERIFY(!TagSystem::instance().allTags().contains("DryRunOnlyTag"));

    QCOMPARE(library.parseFilamentArray({strengthClose}).unchanged, 1);
    QCOMPARE(library.parseFilamentArray({strengthFar}).updated, 1);

    const PersonalImportCounts done = library.importPersonalLibrary(array);
    QCOMPARE(done.added, dry.added);
    QCOMPARE(done.updated, dry.updated);
    QCOMPARE(done.unchanged, dry.unchanged);
    QCOMPARE(other->color, QColor("#ffffff")); // updated in place: every holder sees it
    QCOMPARE(library.FilamentById(other->uuid), other);
}

void FilamentExchangeTest::pendingChangesTolerance()
{
    const QString folder = dir->path() + "/lib";
    QDir().mkpath(folder);
    const FilamentDef stored(true, QColor("#123456"), "Acme", "Kept", 3.0, "PLA", 0, Qt::black, 0.f);
    const FilamentDef deleted(true, QColor("#654321"), "Acme", "Gone", 3.0, "PLA", 0, Qt::black, 0.f);
    const FilamentDef image(true, QColor("#654321"), "Img", "Pick", 3.0, "IMAGE", 0, Qt::black, 0.f);
    writeText(folder + "/personal_library.json",
              QJsonDocument(QJsonObject{{"Filaments", QJsonArray{stored.toJson(false), deleted.toJson(false),
                                                                  image.toJson(false)}}})
                  .toJson());
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.pendingChanges().empty());

    const FilamentDefPtr kept = library.FilamentById(stored.uuid);
    kept->transmissivity = 3.005;
    library.FilamentById(image.uuid)->transmissivity = 9.0;
    QVERIFY(library.pendingChanges().empty());
    kept->transmissivity = 3.02;
    auto changes = library.pendingChanges();
    QCOMPARE(changes.size(), size_t(1));
    QCOMPARE(changes.at(kept)->transmissivity, 3.0);
    kept->transmissivity = 3.0;
    kept->owned = false;
    QCOMPARE(library.pendingChanges().size(), size_t(1));
    kept->owned = true;

    const FilamentDefPtr gone = library.FilamentById(deleted.uuid);
    library.DeleteFilament(gone);
    auto fresh = std::make_shared<FilamentDef>();
    library.AddFilament(fresh);
    changes = library.pendingChanges();
    QCOMPARE(changes.size(), size_t(2));
    QCOMPARE(changes.at(gone), gone);
    QVERIFY(!changes.at(fresh));
}

QTEST_GUILESS_MAIN(FilamentExchangeTest)
#include "tst_filamentexchange.moc"
