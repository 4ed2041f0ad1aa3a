/*
 * Checks how filaments enter and leave a library through files: splitting CSV text, importing
 * rows, exporting chosen brands, and exporting and merging a personal library. A CSV import
 * returns a JSON object holding the filaments or an error, and names rows it refused or read with
 * defaults; it leaves the library itself unchanged. A personal import does change the library, and
 * parseFilamentArray gives its counts beforehand as a dry run. The tests share a temporary folder
 * that init() replaces before each run, while the tag registry belongs to the whole process and
 * outlives them.
 */
#include "../support/FileSizeLimit.h"
#include "../support/TestFiles.h"
#include "filaments/CsvReader.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/TagSystem.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

namespace {

// Returns the path even if the file could not be opened, so that the call can stand inside another
// one; a failure then shows up in the test that reads the file. The file is closed on return, so
// its content is complete for the next reader.
QString writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

// Gives a record that is hard to carry through a file: kind 2 with colour and strength, and a tag
// holding both a comma and quotes. Brand and name come from the caller, who adds further awkward
// characters.
FilamentDefPtr oddFilament(const QString &brand, const QString &name, bool owned)
{
    auto filament = std::make_shared<FilamentDef>(owned, QColor("#a1b2c3"), brand, name, 2.5, "PLA", 2,
                                                  QColor("#00ff7f"), 0.4f);
    filament->addTag("XFavorite", true);
    filament->addTag("X, \"comma\" tag", true);
    return filament;
}

} // namespace

// Qt Test calls init() before each test and before each row of a test with a _data table. Tests
// may therefore use fixed file names without meeting files of an earlier row.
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
    void csvReaderReportsUnterminatedQuotes();
    void importReportsRowsItCannotRead_data();
    void importReportsRowsItCannotRead();
    void importTakesTheEndsOfTheTdRange();
    void importKeepsOneEntryPerUuid();
    void importOfLargeFileWithDamagedRows();
    void personalImportRejectsWrongTypes_data();
    void personalImportRejectsWrongTypes();
    void exportFailuresSayWhy();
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
    // Owns the folder of the current run. Replacing the object deletes the earlier folder with its
    // files.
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
    // A carriage return before the line feed belongs to the line end and not to the field "b". The
    // last record counts although no line end follows it.
    QTest::newRow("crlf, no final newline") << "a,b\r\nc" << QList<QStringList>{{"a", "b"}, {"c"}};
    // The reader keeps an empty line as a record with one empty field, so records stay in step
    // with the lines of the text. Dropping blank rows is up to importCsv.
    QTest::newRow("empty middle line") << "a\n\nb\n" << QList<QStringList>{{"a"}, {""}, {"b"}};
    QTest::newRow("quoted separator") << "\"a,b\",c\n" << QList<QStringList>{{"a,b", "c"}};
    // Inside quotes each pair gives one quote, so the cell becomes say \"hi\" without the
    // backslashes, and the last single quote closes it.
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",x" << QList<QStringList>{{"say \"hi\"", "x"}};
    // The quote comes after the 5 and not at the start of the field, so it opens nothing and the
    // comma still separates.
    QTest::newRow("inner quote is literal") << "5\" spool,x" << QList<QStringList>{{"5\" spool", "x"}};
    QTest::newRow("line break in quotes") << "\"a\nb\",c\r\n" << QList<QStringList>{{"a\nb", "c"}};
    // Blanks before an opening quote are dropped. Without this the quote would be literal text and
    // the comma inside would split the field.
    QTest::newRow("blank before quote") << "a, \"b,c\"\n" << QList<QStringList>{{"a", "b,c"}};
    QTest::newRow("nothing") << "" << QList<QStringList>{};
    // The line with the open quote yields no record here and reading resumes on the next line, so
    // \"d,e\" survives. parseRecords also reports the damaged line.
    QTest::newRow("unterminated quote") << "a\n\"b,c\nd,e\n" << QList<QStringList>{{"a"}, {"d", "e"}};
}

void FilamentExchangeTest::csvReaderSplitsRecords()
{
    QFETCH(QString, text);
    QFETCH(QList<QStringList>, records);
    QCOMPARE(CsvReader::parse(text, ','), records);
}

void FilamentExchangeTest::importAcceptsHeaderVariants()
{
    // The text starts with a UTF-8 byte order mark, which must not become part of the first
    // header. The blank after \\xBF is needed: a hexadecimal escape takes every hex digit that
    // follows, so the b of brand would be swallowed.
    const QString path = writeText(dir->path() + "/f.csv",
                                   "\xEF\xBB\xBF brand, type ,Color,NAME,td,Extra,BRAND\n"
                                   "Acme,pla,ff0000,Red,2.5,ignored,Other\n");
    FilamentLibrary library;
    const QJsonObject result = library.importCsv(path, ',');
    QVERIFY(!result.contains("error"));
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 1);
    // Header names match whatever their case and surrounding blanks, unknown columns are skipped,
    // and a colour without the leading # gets one.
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
    // The missing names are given in upper case and in the fixed order BRAND, TYPE, COLOR, NAME,
    // TD, however the file spells or orders its own.
    QTest::newRow("no TD") << QByteArray("brand, type ,Color,NAME") << QStringList({"TD"});
    QTest::newRow("no colour, no TD") << QByteArray("Brand,Type,Name") << QStringList({"COLOR", "TD"});
    QTest::newRow("empty file") << QByteArray() << QStringList({"BRAND", "TYPE", "COLOR", "NAME", "TD"});
}

void FilamentExchangeTest::importReportsMissingHeaders()
{
    QFETCH(QByteArray, header);
    QFETCH(QStringList, missing);
    FilamentLibrary library;
    // The appended line gives the file a data row, so it is the header that stops the import. For
    // the empty header the file begins with an empty line, and all five names are missing.
    const QJsonObject result = library.importCsv(writeText(dir->path() + "/h.csv", header + "\nA,B,C\n"), ',');
    QCOMPARE(result.value("error").toString(), QString("Missing Header Fields"));
    QCOMPARE(result.value("missing_headers").toArray(), QJsonArray::fromStringList(missing));
    // An error result carries no Filaments key at all, so callers can tell it from a file without
    // filaments.
    QVERIFY(!result.contains("Filaments"));
}

void FilamentExchangeTest::importPadsRowsAndPrefixesColours()
{
    // Row numbers count the header as row 1. In row 5 the unquoted comma in the brand moves
    // everything one place: \"Inc.\" becomes the type, \"PLA\" the colour and \"Blue\" the TD. It
    // still has seven fields, so the count alone does not give it away; the colour and TD do.
    const QString path = writeText(dir->path() + "/p.csv",
                                   "Brand,Type,Color,Name,TD,Uuid,Tags\n"
                                   "Acme,PLA,#00ff00\n"
                                   "\n"
                                   " , ,,,,,\n"
                                   "Acme, Inc.,PLA,0000ff,Blue,1,\n"
                                   "Zed,PETG,00ff00,Grey,3,{00000000-0000-4000-8000-000000000042},ImpA||ImpB\n"
                                   "Zed,PETG,#0000ff,Blue,3,,\n");
    FilamentLibrary library;
    std::vector<CsvRowProblem> problems;
    const QJsonObject result = library.importCsv(path, ',', &problems);
    // Blank lines hold no filament; a short row is left out, and so is a
    // shifted one, whose colour and TD no longer read.
    QJsonArray filaments = result.value("Filaments").toArray();
    // The two are rows 6 and 7. Rows 3 and 4 are blank and appear neither as filaments nor as
    // problems.
    QCOMPARE(filaments.size(), 2);
    QVERIFY(!result.contains("error"));
    QCOMPARE(result.value("failed_imports").toArray(),
             QJsonArray({"Row 2: only 3 of the header's 7 fields",
                         "Row 5: Color '#PLA' is not a colour; TD 'Blue' is not a number"}));
    // An absent key reads as an empty array, so this also holds when nothing is reported under it.
    QVERIFY(result.value("defaulted_values").toArray().isEmpty());
    // The list handed in by pointer has the same two problems as failed_imports, but as fields a
    // caller can use without taking the text apart.
    QCOMPARE(problems.size(), size_t(2));
    QCOMPARE(problems.at(1).row, 5);
    QVERIFY(problems.at(1).skipped);
    const QJsonObject first = filaments.at(0).toObject();
    QCOMPARE(first.value("Color").toString(), QString("#00ff00"));
    QCOMPARE(first.value("uuid").toString(), QString("{00000000-0000-4000-8000-000000000042}"));
    QCOMPARE(first.value("Tags").toArray(), QJsonArray({"ImpA", "ImpB"}));
    // The Uuid cell of the last row is empty, so that filament gets a new uuid.
    QVERIFY(filaments.at(1).toObject().value("uuid").toString() != first.value("uuid").toString());
}

void FilamentExchangeTest::csvReaderReportsUnterminatedQuotes()
{
    // Line numbers count the lines a quoted field spans.
    const QList<CsvReader::Record> records =
        CsvReader::parseRecords("h\n\"multi\nline\",x\n\"open,y\nnext,z\nlast\n", ',');
    QCOMPARE(records.size(), 5);
    QCOMPARE(records.at(1).line, 2);
    QCOMPARE(records.at(1).fields, QStringList({"multi\nline", "x"}));
    // The damaged record stays in the list with its line number and without fields, so that an
    // import can name the row.
    QVERIFY(records.at(2).unterminatedQuote);
    QCOMPARE(records.at(2).line, 4);
    QVERIFY(records.at(2).fields.isEmpty());
    // Reading goes on at the line after the open quote.
    QCOMPARE(records.at(3).line, 5);
    QCOMPARE(records.at(3).fields, QStringList({"next", "z"}));
    QCOMPARE(records.at(4).line, 6);

    // With no line left to resume at, the open quote still has to give a record, or the loss at
    // the end of a file would go unnoticed.
    const QList<CsvReader::Record> atEnd = CsvReader::parseRecords("a\n\"b", ',');
    QCOMPARE(atEnd.size(), 2);
    QVERIFY(atEnd.at(1).unterminatedQuote);
    QCOMPARE(atEnd.at(1).line, 2);
}

// A row that cannot be read (an unclosed quote, too few fields, a colour or
// TD that does not read) is left out; another value that does not read
// takes the reader's default and the row is imported. Both are named by row.
void FilamentExchangeTest::importReportsRowsItCannotRead_data()
{
    // The damaged row is placed third in the file, after the header and a good row, hence the
    // \"Row 3\" in the messages. The flag tells whether the row is left out or imported with a
    // default.
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("skipped");
    QTest::newRow("unterminated quote") << QByteArray("Acme,PLA,#ff0000,\"Red,2,true,0,#000000,0")
                                        << "Row 3: a quote is opened and never closed" << true;
    QTest::newRow("too few fields") << QByteArray("Acme,PLA,#ff0000,Red,2")
                                    << "Row 3: only 5 of the header's 9 fields" << true;
    QTest::newRow("colour") << QByteArray("Acme,PLA,#zzzzzz,Red,2,true,0,#000000,0")
                            << "Row 3: Color '#zzzzzz' is not a colour" << true;
    // The leading # is added before the colour is read, so the name red becomes \"#red\" and
    // colour names are not accepted.
    QTest::newRow("colour name") << QByteArray("Acme,PLA,red,Red,2,true,0,#000000,0")
                                 << "Row 3: Color '#red' is not a colour" << true;
    // A blank cell gets no # added, so the message shows an empty value.
    QTest::newRow("no colour") << QByteArray("Acme,PLA, ,Red,2,true,0,#000000,0")
                               << "Row 3: Color '' is not a colour" << true;
    QTest::newRow("TD inf") << QByteArray("Acme,PLA,#ff0000,Red,inf,true,0,#000000,0")
                            << "Row 3: TD 'inf' is not a number" << true;
    QTest::newRow("TD nan") << QByteArray("Acme,PLA,#ff0000,Red,nan,true,0,#000000,0")
                            << "Row 3: TD 'nan' is not a number" << true;
    QTest::newRow("TD overflow") << QByteArray("Acme,PLA,#ff0000,Red,1e999,true,0,#000000,0")
                                 << "Row 3: TD '1e999' is not a number" << true;
    QTest::newRow("TD text") << QByteArray("Acme,PLA,#ff0000,Red,abc,true,0,#000000,0")
                             << "Row 3: TD 'abc' is not a number" << true;
    QTest::newRow("TD hexadecimal") << QByteArray("Acme,PLA,#ff0000,Red,0x10,true,0,#000000,0")
                                    << "Row 3: TD '0x10' is not a number" << true;
    QTest::newRow("TD empty") << QByteArray("Acme,PLA,#ff0000,Red,,true,0,#000000,0")
                              << "Row 3: TD '' is not a number" << true;
    // A bad secondary value does not cost the filament: the strength reads as 0 and the row is
    // imported. Colour and TD have no such default.
    QTest::newRow("strength nan") << QByteArray("Acme,PLA,#ff0000,Red,2,true,Glow,#00ff00,nan")
                                  << "Row 3: Secondary_Strength 'nan' read as 0" << false;
    QTest::newRow("strength text") << QByteArray("Acme,PLA,#ff0000,Red,2,true,Glow,#00ff00,bright")
                                   << "Row 3: Secondary_Strength 'bright' read as 0" << false;
    QTest::newRow("owned maybe") << QByteArray("Acme,PLA,#ff0000,Red,2,maybe,0,#000000,0")
                                 << "Row 3: Owned 'maybe' read as false" << false;
    QTest::newRow("secondary kind") << QByteArray("Acme,PLA,#ff0000,Red,2,true,Sparkle,#000000,0")
                                    << "Row 3: Secondary_Type 'Sparkle' read as None" << false;
    // The number is well formed but there is no kind 7, so it gets the same treatment as an
    // unknown name.
    QTest::newRow("secondary kind out of range") << QByteArray("Acme,PLA,#ff0000,Red,2,true,7,#000000,0")
                                                 << "Row 3: Secondary_Type '7' read as None" << false;
    QTest::newRow("secondary colour") << QByteArray("Acme,PLA,#ff0000,Red,2,true,Glow,#xyz,0.5")
                                      << "Row 3: Secondary_Color '#xyz' read as #000000" << false;
    // Faults of one row are joined with a semicolon, the colour ahead of the TD, so a row gives
    // one message however many faults it has.
    QTest::newRow("two faults") << QByteArray("Acme,PLA,#ff00,Red,-inf,yes,0,#000000,0")
                                << "Row 3: Color '#ff00' is not a colour; TD '-inf' is not a number" << true;
    // The text names the defaulted Owned cell as well, but the row is refused and so its message
    // goes to failed_imports alone.
    QTest::newRow("refused, with a default") << QByteArray("Acme,PLA,zzz,Smudge,3,maybe,0,#000000,0")
                                             << "Row 3: Color '#zzz' is not a colour; Owned 'maybe' read as false"
                                             << true;
    // Numbers that read, but no filament has: the row is refused.
    const QString noTd = QStringLiteral(" is not a transmission distance a filament can have (0 to 100)");
    // Unlike unreadable text, a number out of range appears without quotes. The + joins the two
    // texts before << adds them, because it binds more tightly.
    QTest::newRow("TD negative") << QByteArray("Acme,PLA,#ff0000,Red,-5,true,0,#000000,0")
                                 << "Row 3: TD -5" + noTd << true;
    // The message shows the number as read and printed again, so the cell 1e308 appears as 1e+308.
    QTest::newRow("TD huge") << QByteArray("Acme,PLA,#ff0000,Red,1e308,true,0,#000000,0")
                             << "Row 3: TD 1e+308" + noTd << true;
    // Just above the upper end, to show that the value is not rounded down to 100 before the
    // check.
    QTest::newRow("TD just over") << QByteArray("Acme,PLA,#ff0000,Red,100.01,true,0,#000000,0")
                                  << "Row 3: TD 100.01" + noTd << true;
    QTest::newRow("TD refused, colour unreadable")
        << QByteArray("Acme,PLA,#ff00,Red,-0.5,true,0,#000000,0")
        << "Row 3: Color '#ff00' is not a colour; TD -0.5" + noTd << true;
}

// The ends of what a filament can have are filaments like any other.
void FilamentExchangeTest::importTakesTheEndsOfTheTdRange()
{
    const QString path = writeText(dir->path() + "/ends.csv", "Brand,Type,Color,Name,TD\n"
                                                             "Acme,PLA,#ffffff,Clear,100\n"
                                                             "Acme,PLA,#000000,Opaque,0\n");
    FilamentLibrary library;
    const QJsonObject result = library.importCsv(path, ',');
    // When there is nothing to report both keys are left out, not written as empty lists.
    QVERIFY(!result.contains("failed_imports") && !result.contains("defaulted_values"));
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 2);
    QCOMPARE(filaments.at(0).toObject().value("Transmissivity").toDouble(), 100.0);
    QCOMPARE(filaments.at(1).toObject().value("Transmissivity").toDouble(), 0.0);
}

// Two rows of one uuid: the later one is imported (as the import dialog
// shows it), the earlier one is named; no two entries share the uuid.
void FilamentExchangeTest::importKeepsOneEntryPerUuid()
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);
    // Rows 2 and 4 share the uuid and differ in TD, 3.5 against 9.9, so the TD tells which one was
    // kept. Row 2 also has an Owned cell that would read with a default.
    const QString path = writeText(dir->path() + "/twice.csv", "Brand,Type,Color,Name,TD,Uuid,Owned\n"
                                                              "Acme,PLA,#ff0000,Red,3.5," + uuid.toUtf8() + ",maybe\n"
                                                              "Acme,PLA,#00ff00,Green,2,,\n"
                                                              "Acme,PLA,#ff0000,Red,9.9," + uuid.toUtf8() + ",\n");
    FilamentLibrary library;
    const QJsonObject result = library.importCsv(path, ',');
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 2);
    // Green comes first because the dropped row leaves its place. The later twin stays where it
    // stood in the file, not in the place of the earlier one.
    QCOMPARE(filaments.at(0).toObject().value("Name").toString(), QString("Green"));
    QCOMPARE(filaments.at(1).toObject().value("Transmissivity").toDouble(), 9.9);
    QCOMPARE(result.value("failed_imports").toArray(),
             QJsonArray({"Row 2: its uuid " + uuid + " is given again in row 4, which is imported instead"}));
    // What the dropped row read with defaults is no longer reported.
    QVERIFY(!result.contains("defaulted_values"));
}

void FilamentExchangeTest::importReportsRowsItCannotRead()
{
    QFETCH(QByteArray, row);
    QFETCH(QString, message);
    QFETCH(bool, skipped);
    // The two literals after row join into one before the + is applied, so the line break after
    // the row and the good row behind it are added together.
    const QString path = writeText(dir->path() + "/bad.csv",
                                   "Brand,Type,Color,Name,TD,Owned,Secondary_Type,Secondary_Color,Secondary_Strength\n"
                                   "Acme,PLA,#112233,Before,2,yes,0,#000000,0\n"
                                   + row + "\n"
                                   "Acme,PLA,#445566,After,3.5,false,ColorShift,#00ff00,0.5\n");
    FilamentLibrary library;
    std::vector<CsvRowProblem> problems;
    const QJsonObject result = library.importCsv(path, ',', &problems);
    QVERIFY(!result.contains("error"));
    // A message must be in exactly one of the two lists. The key of the other list is absent and
    // reads as an empty array, which equals QJsonArray().
    QCOMPARE(result.value("failed_imports").toArray(), skipped ? QJsonArray({message}) : QJsonArray());
    QCOMPARE(result.value("defaulted_values").toArray(), skipped ? QJsonArray() : QJsonArray({message}));
    QCOMPARE(problems.size(), size_t(1));
    QCOMPARE(problems.front().row, 3);
    QCOMPARE(problems.front().skipped, skipped);
    // The structured problem and the text in the JSON result must say the same, since callers may
    // show either.
    QCOMPARE(problems.front().text(), message);
    // The rows around it read as written; a row with defaults is imported.
    const QJsonArray filaments = result.value("Filaments").toArray();
    // Two good rows surround the damaged one, so a refused row leaves 2 filaments and a defaulted
    // row makes 3.
    QCOMPARE(filaments.size(), skipped ? 2 : 3);
    QCOMPARE(filaments.at(0).toObject().value("Owned").toBool(), true);
    if (!skipped) {
        const QJsonObject defaulted = filaments.at(1).toObject();
        QCOMPARE(defaulted.value("Name").toString(), QString("Red"));
        QCOMPARE(defaulted.value("Brand").toString(), QString("Acme"));
    }
    // The row behind the damaged one shows that an open quote does not swallow what follows. It
    // also reads a kind given by name: ColorShift is 1.
    const QJsonObject after = filaments.last().toObject();
    QCOMPARE(after.value("Name").toString(), QString("After"));
    QCOMPARE(after.value("Owned").toBool(), false);
    QCOMPARE(after.value("Secondary_Type").toInt(), 1);
    QCOMPARE(after.value("Transmissivity").toDouble(), 3.5);
}

// 2000 good rows and five damaged ones (two unreadable, three with a TD or
// colour that does not read): every good row is imported, in file order.
void FilamentExchangeTest::importOfLargeFileWithDamagedRows()
{
    QByteArray text = "Brand,Type,Color,Name,TD\n";
    QStringList expected;
    // Starts at 1 for the header. addRow counts up after adding, so line is then the number of the
    // row just added, and each expected message must be made after its addRow call.
    int line = 1;
    const auto addRow = [&](const QByteArray &row) {
        text += row + '\n';
        ++line;
    };
    for (int i = 0; i < 2000; ++i) {
        // Adding i to 0x100000 keeps the colour at six hex digits: 100000 for the first row and
        // 1007cf for the last. The TD runs from 1.0 to 5.9 and starts over after 50 rows.
        addRow(QByteArray("Acme,PLA,#") + QByteArray::number(0x100000 + i, 16) + ",Colour " + QByteArray::number(i)
               + "," + QByteArray::number(1.0 + (i % 50) / 10.0));
        if (i == 100) {
            addRow("Acme,PLA,#ff0000,Short");
            expected << QString("Row %1: only 4 of the header's 5 fields").arg(line);
        } else if (i == 700) {
            addRow("Acme,PLA,#ff0000,Thick,abc");
            expected << QString("Row %1: TD 'abc' is not a number").arg(line);
        } else if (i == 1200) {
            addRow("Acme,PLA,bluish,Odd,2");
            expected << QString("Row %1: Color '#bluish' is not a colour").arg(line);
        } else if (i == 1800) {
            addRow("Acme,PETG,#00ff00,Empty TD,");
            expected << QString("Row %1: TD '' is not a number").arg(line);
        }
    }
    // The open quote stands in the last row, where no later line remains to resume at.
    addRow("Acme,PLA,#00ff00,\"Open quote,2");
    expected << QString("Row %1: a quote is opened and never closed").arg(line);
    const QString path = writeText(dir->path() + "/large.csv", text);

    FilamentLibrary library;
    std::vector<CsvRowProblem> problems;
    const QJsonObject result = library.importCsv(path, ',', &problems);
    QVERIFY(!result.contains("error"));
    QStringList seen;
    for (const CsvRowProblem &problem : problems)
        seen << problem.text();
    // Comparing the whole lists checks wording, row numbers and order at once; problems must come
    // in file order even though their causes differ.
    QCOMPARE(seen, expected);
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 2000);
    QCOMPARE(filaments.at(0).toObject().value("Name").toString(), QString("Colour 0"));
    // First and last name together with the count show that no good row was lost or moved around
    // the damaged ones.
    QCOMPARE(filaments.at(1999).toObject().value("Name").toString(), QString("Colour 1999"));
    QCOMPARE(result.value("failed_imports").toArray().size(), 5);
    QVERIFY(!result.contains("defaulted_values"));
}

void FilamentExchangeTest::personalImportRejectsWrongTypes_data()
{
    // Each row puts one bad value under one key of an otherwise good entry. The message has to
    // name the key, the value found and what was expected.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("message");
    QTest::newRow("Owned as text") << "Owned" << QJsonValue("false") << "\"Owned\" is \"false\", not true or false";
    QTest::newRow("Owned as number") << "Owned" << QJsonValue(0) << "\"Owned\" is 0, not true or false";
    QTest::newRow("Color as number") << "Color" << QJsonValue(255) << "\"Color\" is 255, not a colour text";
    // The type is right but five hex digits make no colour, so the wording differs from that for a
    // number.
    QTest::newRow("Color unparsable") << "Color" << QJsonValue("#12345") << "\"Color\": \"#12345\" is not a colour";
    QTest::newRow("Brand as number") << "Brand" << QJsonValue(3) << "\"Brand\" is 3, not a text";
    // A null counts as a value of the wrong type and not as an absent key.
    QTest::newRow("Name as null") << "Name" << QJsonValue(QJsonValue::Null) << "\"Name\" is null, not a text";
    QTest::newRow("Type as list") << "Type" << QJsonValue(QJsonArray{"PLA"}) << "\"Type\" is a list, not a text";
    QTest::newRow("TD as text") << "Transmissivity" << QJsonValue("3.5")
                                << "\"Transmissivity\" is \"3.5\", not a number";
    QTest::newRow("TD as null") << "Transmissivity" << QJsonValue(QJsonValue::Null)
                                << "\"Transmissivity\" is null, not a number";
    // The range is that of the CSV import, 0 to 100, and so is the wording of the reason.
    QTest::newRow("TD negative") << "Transmissivity" << QJsonValue(-5)
                                 << "\"Transmissivity\" is -5, not a transmission distance a filament can have (0 to 100)";
    QTest::newRow("TD huge") << "Transmissivity" << QJsonValue(1e308)
                             << "\"Transmissivity\" is 1e+308, not a transmission distance a filament can have (0 to "
                                "100)";
    QTest::newRow("uuid as number") << "uuid" << QJsonValue(42) << "\"uuid\" is 42, not a text";
    // JSON takes the kind only as a number, whereas a CSV cell is text and may hold \"1\" or a
    // name.
    QTest::newRow("kind as text") << "Secondary_Type" << QJsonValue("1")
                                  << "\"Secondary_Type\" is \"1\", not a whole number from 0 to 3";
    QTest::newRow("kind fraction") << "Secondary_Type" << QJsonValue(1.5)
                                   << "\"Secondary_Type\" is 1.5, not a whole number from 0 to 3";
    QTest::newRow("kind out of range") << "Secondary_Type" << QJsonValue(7)
                                       << "\"Secondary_Type\" is 7, not a whole number from 0 to 3";
    QTest::newRow("strength as text") << "Secondary_Strength" << QJsonValue("0.5")
                                      << "\"Secondary_Strength\" is \"0.5\", not a number";
    QTest::newRow("tags as text") << "Tags" << QJsonValue("a|b") << "\"Tags\" is \"a|b\", not a list of texts";
    // One wrong element refuses the whole list. Lists are described as \"a list\" in the message
    // and their elements are not shown.
    QTest::newRow("tag as number") << "Tags" << QJsonValue(QJsonArray{"a", 1})
                                   << "\"Tags\" is a list, not a list of texts";
}

void FilamentExchangeTest::personalImportRejectsWrongTypes()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, message);
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(dir->path() + "/lib", true));
    // This record is the one the bad entry aims at through its uuid. The test holds the same
    // pointer as the library, so any change made by the import would show in it.
    const auto existing = std::make_shared<FilamentDef>(false, QColor("#112233"), "Acme", "Kept", 2.0, "PLA", 0,
                                                        QColor("#000000"), 0.f);
    QVERIFY(library.AddFilament(existing));
    QVERIFY(library.SaveLibrary());

    // The entry updates the existing record in every field but the bad one.
    QJsonObject entry = existing->toJson(false);
    // Owned and the three secondary fields are given good new values, so a partly applied entry
    // would be noticed.
    entry.insert("Owned", true);
    entry.insert("Secondary_Type", 2);
    entry.insert("Secondary_Color", "#00ff00");
    entry.insert("Secondary_Strength", 0.5);
    // The bad value goes in last, because insert replaces an existing key and may have to override
    // one of the good values above.
    entry.insert(key, value);
    const QJsonObject fresh =
        FilamentDef(true, Qt::red, "New", "Fresh", 1.0, "PLA", 0, Qt::black, 0.f).toJson(false);
    const QJsonArray array{fresh, entry};
    // Entries count from 1, so the fresh one is entry 1 and the bad one entry 2.
    const QString expected = "Invalid filament entry skipped: entry 2: " + message;

    const PersonalImportCounts dry = library.parseFilamentArray(array);
    QCOMPARE(dry.messages, QStringList({expected}));
    // The sum covers the fresh entry alone: a skipped entry gives a message and is in none of the
    // three counts.
    QCOMPARE(dry.added + dry.updated + dry.unchanged, 1);

    const PersonalImportCounts done = library.importPersonalLibrary(array);
    QCOMPARE(done.messages, QStringList({expected}));
    QCOMPARE(done.added, 1);
    QCOMPARE(done.updated + done.unchanged, 0);
    // The good values for Owned and the kind must not have arrived either: one bad field refuses
    // the whole entry, while the other entry of the array is still added.
    QVERIFY(!existing->owned);
    QCOMPARE(existing->secondaryType, 0);
}

void FilamentExchangeTest::exportFailuresSayWhy()
{
    FilamentLibrary library;
    // Thirty records make both exports longer than the 200 bytes allowed further down, so that the
    // writes do hit the limit.
    for (int i = 0; i < 30; ++i) {
        auto filament = std::make_shared<FilamentDef>(true, Qt::red, "Acme", QString("Colour %1").arg(i), 2.0,
                                                      "PLA", 0, Qt::black, 0.f);
        library.AddFilament(filament);
    }
    QString reason;
    // The expected warning must be announced before the call. Qt Test fails the test if it never
    // comes, so this also checks that the failure is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at "));
    QVERIFY(!library.exportPersonalLibrary(dir->path() + "/no/such/folder/export.json", &reason));
    QVERIFY2(reason.contains("No such file or directory"), qPrintable(reason));

#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    // A full disk fails the export and keeps the earlier file whole.
    const QString path = writeText(dir->path() + "/export.json", "old content");
    const QString csv = writeText(dir->path() + "/export.csv", "old csv");
    // Both results start as true, so the checks for failure hold only if the exports have really
    // returned false.
    bool exported = true;
    bool csvExported = true;
    QString csvReason;
    {
        // The limit lasts as long as this object. The block ends before the checks, so that
        // reading the files back and the last export run without it.
        FileSizeLimit limit(200);
        QVERIFY(limit.isActive());
        // Two warnings are announced because each of the two exports below logs one.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at "));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at "));
        exported = library.exportPersonalLibrary(path, &reason);
        csvExported = library.exportCsv({"ACME"}, "CSV", csv, &csvReason);
    }
    QVERIFY(!exported);
    QVERIFY(!csvExported);
    QCOMPARE(reason, QString("File too large"));
    QCOMPARE(csvReason, QString("File too large"));
    // The old content must be there in full, neither cut to 200 bytes nor emptied, so the new text
    // may not be written straight over the old file.
    QCOMPARE(readBytes(path), QByteArray("old content"));
    QCOMPARE(readBytes(csv), QByteArray("old csv"));
    // The same export to the same path works once the limit is gone, so the failures came from the
    // limit.
    QVERIFY(library.exportPersonalLibrary(path));
#endif
}

void FilamentExchangeTest::importOfUnreadableFile()
{
    FilamentLibrary library;
    const QString path = dir->path() + "/missing.csv";
    // The error holds the path and, on a line of its own, the reason given by the system. It uses
    // the same key as the missing headers.
    QCOMPARE(library.importCsv(path, ',').value("error").toString(),
             "Unable to open " + path + " for reading.\nNo such file or directory");
}

void FilamentExchangeTest::importOfEarlierExport()
{
    // An export in the unquoted form of earlier versions still loads, with
    // its owned flags, secondary kinds (names or numbers) and tags intact.
    FilamentLibrary library;
    // The environment variable takes precedence over the folder compiled in, so the tests can run
    // where the source folder is not at its build-time place.
    const QString path = qEnvironmentVariable("TINTARA_TEST_DATA", QStringLiteral(TEST_DATA_DIR))
                         + "/data/legacy_export.csv";
    const QJsonObject result = library.importCsv(path, ',');
    QVERIFY2(!result.contains("error"), qPrintable(result.value("error").toString()));
    const QJsonArray filaments = result.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 3);
    // What one row of the stored file must read as. The list below is in file order, since the
    // loop compares by index.
    struct Expected { QString name; bool owned; int secondaryType; QJsonArray tags; QString type; };
    const QList<Expected> expected{{"Red", false, 2, {"LegacyFav", "LegacyShiny"}, "PLA"},
                                   {"Green", true, 0, {}, "PETG"},
                                   {"Blue", false, 2, {}, "PLA"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject f = filaments.at(i).toObject();
        QCOMPARE(f.value("Name").toString(), expected[i].name);
        QCOMPARE(f.value("Owned").toBool(), expected[i].owned);
        // The key may be absent when a filament has no secondary kind, and then counts as 0.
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
    // The first two brands differ only in case and must be exported together. The name with ../ is
    // plain text to the library and must come back unchanged.
    const QList<FilamentDefPtr> originals{oddFilament("Acme, Inc.", "Red \"Hot\", Deep", true),
                                          oddFilament("acme, inc.", "../../etc/passwd", false),
                                          oddFilament("Other", "Skipped", true)};
    for (const FilamentDefPtr &f : originals)
        QVERIFY(library.AddFilament(f));
    // Set after the record was added. The library holds the same object, so the export sees kind 0
    // without being told.
    originals.at(1)->secondaryType = 0;

    const QString path = dir->path() + "/out.csv";
    // Brands are chosen by their upper-case form, which matches both spellings here and leaves out
    // \"Other\".
    QVERIFY(library.exportCsv({"ACME, INC."}, "CSV", path));
    const QByteArray text = readBytes(path);
    QVERIFY(text.startsWith("Brand, Type, Color, Name, TD, Tags, Secondary_Type, Secondary_Color, "
                            "Secondary_Strength, Owned, Uuid\n"));
    // One header and two rows. Counting line feeds works because none of these fields holds one.
    QCOMPARE(text.count('\n'), 3);
    // The kind is written by name and not as 2; the importer takes either form.
    QVERIFY(text.contains("Glow"));

    FilamentLibrary target;
    const QJsonArray imported = target.importCsv(path, ',').value("Filaments").toArray();
    QCOMPARE(imported.size(), 2);
    for (const QJsonValue &value : imported) {
        const FilamentDefPtr back = FilamentDef::fromJson(value.toObject());
        // The export sorts its rows, so each one is paired with its original by uuid and not by
        // position.
        const auto original = std::find_if(originals.cbegin(), originals.cend(),
                                           [&](const FilamentDefPtr &f) { return f->uuid == back->uuid; });
        QVERIFY(original != originals.cend());
        QCOMPARE(back->owned, false); // exports are written unowned and read back so
        QCOMPARE(back->brand, (*original)->brand);
        QCOMPARE(back->name, (*original)->name);
        QCOMPARE(back->storedTags(), (*original)->storedTags());
        QCOMPARE(back->secondaryType, (*original)->secondaryType);
        // The narrow tolerance holds because 2.5 has a single decimal, which is what a CSV row
        // carries. A value such as 12.34 would come back as 12.3.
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
    // The same function writes JSON or CSV depending on the second argument. The brand list works
    // alike for both.
    QVERIFY(library.exportCsv({"ACME"}, "JSON", path));
    const QJsonArray filaments = QJsonDocument::fromJson(readBytes(path)).object().value("Filaments").toArray();
    QCOMPARE(filaments.size(), 2);
    // A comes first although it was added last and its brand is spelled in lower case: the order
    // is by name across both spellings.
    QCOMPARE(filaments.at(0).toObject().value("Name").toString(), QString("A"));
    QCOMPARE(filaments.at(0).toObject().value("Owned").toBool(), false);

    QVERIFY(library.exportCsv({"Acme"}, "CSV", path)); // brands are upper case: nothing matches
    // An export that matches nothing still succeeds. It replaces the earlier file with the header
    // line alone.
    QCOMPARE(readBytes(path).count('\n'), 1);
}

void FilamentExchangeTest::exportFailureReportsFalse()
{
    FilamentLibrary library;
    library.AddFilament(oddFilament("Acme", "B", true));
    // A folder stands where the file should go, so opening it for writing fails whatever the
    // permissions are.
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
    // A record of type \"IMAGE\" is left out of a personal export even though it is owned. With
    // the unowned record gone too, one of the three remains.
    library.AddFilament(std::make_shared<FilamentDef>(true, Qt::red, "Img", "Pick", 1.0, "IMAGE", 0, Qt::black, 0.f));

    const QString path = dir->path() + "/personal.json";
    QVERIFY(library.exportPersonalLibrary(path));
    const QJsonObject exported = QJsonDocument::fromJson(readBytes(path)).object();
    QCOMPARE(exported.value("format").toString(), QString("tintara_personal_library"));
    QCOMPARE(exported.value("version").toInt(), 1);
    QVERIFY(QDateTime::fromString(exported.value("exported_at").toString(), Qt::ISODate).isValid());
    const QJsonArray filaments = exported.value("Filaments").toArray();
    QCOMPARE(filaments.size(), 1);
    // A personal export keeps the owned flag, unlike exportCsv, which writes records as unowned in
    // both of its formats.
    QCOMPARE(filaments.at(0).toObject().value("Owned").toBool(), true);

    FilamentLibrary fresh;
    QVERIFY(fresh.loadLibraries(dir->path() + "/other", true));
    // The dry run counts the entry as added but leaves the library empty, so the real import below
    // has to count it again.
    const PersonalImportCounts dry = fresh.parseFilamentArray(filaments);
    QCOMPARE(dry.added, 1);
    QVERIFY(fresh.allFilaments().isEmpty());
    const PersonalImportCounts done = fresh.importPersonalLibrary(filaments);
    QCOMPARE(done.added, 1);
    QVERIFY(done.messages.isEmpty());
    // The import keeps the uuid of the file, which is how a later import recognises the same
    // filament.
    const FilamentDefPtr back = fresh.FilamentById(mine->uuid);
    QVERIFY(back);
    QVERIFY(back->sameContent(mine, 0.0));
    QVERIFY(back->owned);
    // The import saved the library.
    QVERIFY(!fresh.isModified());
    // The name is found as written in the library file, so it was stored as data and had no part
    // in choosing the path.
    QVERIFY(readBytes(dir->path() + "/other/personal_library.json").contains("../Odd"));
}

void FilamentExchangeTest::personalExportFailureKeepsOldFile()
{
    FilamentLibrary library;
    library.AddFilament(oddFilament("Acme", "A", true));
    const QString path = writeText(dir->path() + "/keep.json", "old content");
    // Writing needs a new file beside the target; a read-only folder refuses it
    // even for root when it is a file system path that cannot exist.
    const QString blocked = dir->path() + "/file-not-folder/keep.json";
    // An ordinary file takes the name the path needs for a folder, so nothing can be created below
    // it.
    writeText(dir->path() + "/file-not-folder", "x");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open file at "));
    QVERIFY(!library.exportPersonalLibrary(blocked));
    QCOMPARE(readBytes(path), QByteArray("old content"));
    // A successful export replaces the old content of the same path.
    QVERIFY(library.exportPersonalLibrary(path));
    QVERIFY(readBytes(path).contains("tintara_personal_library"));
}

void FilamentExchangeTest::personalImportCounts()
{
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(dir->path() + "/lib", true));
    // Has a secondary kind, so that the strength entries below have something to be compared with.
    // The other record has none and serves for the colour change.
    auto same = std::make_shared<FilamentDef>(true, QColor("#112233"), "Acme", "Same", 2.0, "PLA", 1,
                                              QColor("#445566"), 0.5f);
    auto other = std::make_shared<FilamentDef>(true, QColor("#112233"), "Acme", "Other", 2.0, "PLA", 0,
                                               QColor("#000000"), 0.f);
    library.AddFilament(same);
    library.AddFilament(other);

    // The TD moves from 2.0 to 2.15, which the import regards as unchanged.
    QJsonObject closeTd = same->toJson(false);
    closeTd.insert("Transmissivity", 2.15);
    QJsonObject recoloured = other->toJson(false);
    recoloured.insert("Color", "#ffffff");
    QJsonObject strengthClose = same->toJson(false);
    // The stored strength is 0.5. A value of 0.54 is within the slack and 0.56 is beyond it, the
    // same limits as in comparisons() for the record itself.
    strengthClose.insert("Secondary_Strength", 0.54);
    QJsonObject strengthFar = same->toJson(false);
    strengthFar.insert("Secondary_Strength", 0.56);
    QJsonObject noBrand = other->toJson(false);
    noBrand.remove("Brand");
    QJsonObject invalidBrand = other->toJson(false);
    invalidBrand.insert("Brand", "INVALID");
    const QJsonObject added = FilamentDef(true, Qt::blue, "New", "One", 1.0, "PLA", 0, Qt::black, 0.f).toJson(false);

    // Six entries, in order: one added, one unchanged, one updated and three skipped. Their place
    // in the array gives the entry numbers 4, 5 and 6 in the messages.
    const QJsonArray array{added, closeTd, recoloured, noBrand, invalidBrand, 7};
    const PersonalImportCounts dry = library.parseFilamentArray(array);
    QCOMPARE(dry.added, 1);
    QCOMPARE(dry.updated, 1);
    QCOMPARE(dry.unchanged, 1);
    // No brand, brand "INVALID" and a non-object entry are all skipped.
    QCOMPARE(dry.messages, QStringList({"Invalid filament entry skipped: entry 4: it has no \"Brand\"",
                                        "Invalid filament entry skipped: entry 5: its \"Brand\" is \"INVALID\"",
                                        "Invalid filament entry skipped: entry 6: it is not a filament object"}));
    // After the dry run the new uuid must be unknown and the other record must still have its old
    // colour.
    QVERIFY(!library.FilamentById(QUuid(added.value("uuid").toString())));
    QCOMPARE(other->color, QColor("#112233"));

    // Counting leaves the tag registry alone: a cancelled import adds no tags.
    QJsonObject tagged = added;
    tagged.insert("Tags", QJsonArray{"DryRunOnlyTag"});
    QCOMPARE(library.parseFilamentArray({tagged}).added, 1);
    QVERIFY(!TagSystem::instance().allTags().contains("DryRunOnlyTag"));

    QCOMPARE(library.parseFilamentArray({strengthClose}).unchanged, 1);
    QCOMPARE(library.parseFilamentArray({strengthFar}).updated, 1);

    // The same array as in the dry run has to give the same counts, since those are what a user is
    // told before agreeing to the import.
    const PersonalImportCounts done = library.importPersonalLibrary(array);
    QCOMPARE(done.added, dry.added);
    QCOMPARE(done.updated, dry.updated);
    QCOMPARE(done.unchanged, dry.unchanged);
    QCOMPARE(other->color, QColor("#ffffff")); // updated in place: every holder sees it
    // Compares pointers: the library still holds the very object added above and has not put a new
    // one in its place.
    QCOMPARE(library.FilamentById(other->uuid), other);
}

void FilamentExchangeTest::pendingChangesTolerance()
{
    const QString folder = dir->path() + "/lib";
    QDir().mkpath(folder);
    // These three are plain values that supply the JSON and the uuids. The library makes its own
    // records from the file, so changing them later would have no effect on it.
    const FilamentDef stored(true, QColor("#123456"), "Acme", "Kept", 3.0, "PLA", 0, Qt::black, 0.f);
    const FilamentDef deleted(true, QColor("#654321"), "Acme", "Gone", 3.0, "PLA", 0, Qt::black, 0.f);
    const FilamentDef image(true, QColor("#654321"), "Img", "Pick", 3.0, "IMAGE", 0, Qt::black, 0.f);
    // The file is written by hand, so the saved state is known exactly and the library starts with
    // no pending changes.
    writeText(folder + "/personal_library.json",
              QJsonDocument(QJsonObject{{"Filaments", QJsonArray{stored.toJson(false), deleted.toJson(false),
                                                                  image.toJson(false)}}})
                  .toJson());
    FilamentLibrary library;
    QVERIFY(library.loadLibraries(folder, true));
    QVERIFY(library.pendingChanges().empty());

    const FilamentDefPtr kept = library.FilamentById(stored.uuid);
    // A shift of 0.005 is too small to count as a change, while 0.02 below counts. This is far
    // stricter than the import, which lets 0.15 pass.
    kept->transmissivity = 3.005;
    // Records of type \"IMAGE\" are not tracked, so even a TD of 9.0 instead of 3.0 leaves nothing
    // pending.
    library.FilamentById(image.uuid)->transmissivity = 9.0;
    QVERIFY(library.pendingChanges().empty());
    kept->transmissivity = 3.02;
    auto changes = library.pendingChanges();
    QCOMPARE(changes.size(), size_t(1));
    // The key is the live record and the value its saved state, so the old TD of 3.0 can be read
    // from it.
    QCOMPARE(changes.at(kept)->transmissivity, 3.0);
    // The TD goes back to its saved value first, so that the owned flag alone accounts for the
    // next change.
    kept->transmissivity = 3.0;
    kept->owned = false;
    QCOMPARE(library.pendingChanges().size(), size_t(1));
    kept->owned = true;

    // The pointer is fetched before the deletion because it is the key under which the change is
    // looked up afterwards.
    const FilamentDefPtr gone = library.FilamentById(deleted.uuid);
    library.DeleteFilament(gone);
    auto fresh = std::make_shared<FilamentDef>();
    library.AddFilament(fresh);
    changes = library.pendingChanges();
    QCOMPARE(changes.size(), size_t(2));
    // The value tells the three cases apart: a deleted record maps to itself, a new one to null,
    // and an edited one to a separate record with the saved values.
    QCOMPARE(changes.at(gone), gone);
    QVERIFY(!changes.at(fresh));
}

// Runs with a core application and without a display. The moc file after it is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(FilamentExchangeTest)
#include "tst_filamentexchange.moc"
