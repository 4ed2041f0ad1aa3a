/*
 * Checks how a filament record is built, compared, copied and carried through JSON and CSV. Most
 * tests build a record in memory, write it with toJson or toCsvRow, read it back with fromJson or
 * fromCsvRow, and compare the two with sameContent, whose number is the allowed difference in
 * transmissivity. Others pin what the readers put in place of absent or mistyped values, and the
 * colour helpers behind the cached cmy and lab values. Records are held by shared pointer, so a
 * test that changes a field must restore it before the next check relies on it.
 */
#include "filaments/FilamentDef.h"
#include "filaments/TagSystem.h"

#include <QJsonArray>
#include <QtTest>

#include <cmath>

namespace {

// Two calls give records with equal content but separate uuids. The secondary kind is 0 here, so
// tests of the secondary fields must set it themselves.
FilamentDefPtr makeFilament()
{
    auto filament = std::make_shared<FilamentDef>(true, QColor("#12ab34"), "Acme", "Leaf Green", 3.25, "PLA", 0,
                                                  QColor(Qt::black), 0.0f);
    return filament;
}

// A name's place in the list is its column index: TD is 4, OWNED is 9 and UUID is 10. The order
// has to match what toCsvRow writes, since csvRowRoundTrip feeds the split row through this map
// and also reads fields 4 and 9 by number.
std::map<QString, int> exportColumns()
{
    const QStringList names{"BRAND", "TYPE", "COLOR", "NAME", "TD", "TAGS", "SECONDARY_TYPE",
                            "SECONDARY_COLOR", "SECONDARY_STRENGTH", "OWNED", "UUID"};
    std::map<QString, int> columns;
    for (int i = 0; i < names.size(); ++i)
        columns[names.at(i)] = i;
    return columns;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data is not a test itself: it fills
// the table for the slot of the same name, which then runs once per row and picks its values up
// with QFETCH.
class FilamentDefTest : public QObject
{
    Q_OBJECT

private slots:
    void defaultsAndCaches();
    void fromJsonOfEmptyObject();
    void jsonKeysAndRoundTrip_data();
    void jsonKeysAndRoundTrip();
    void jsonReaderFallbacks();
    void secondaryColorAbsentOrGiven_data();
    void secondaryColorAbsentOrGiven();
    void csvRowRoundTrip_data();
    void csvRowRoundTrip();
    void csvRowOfHandMadeFile();
    void toolTips();
    void comparisons();
    void duplicateAndAssign();
    void cmyHelpers_data();
    void cmyHelpers();
    void lightnessWeightedDistance();
    void hasTagMatchesTagsAndSecondaryKind();
};

void FilamentDefTest::defaultsAndCaches()
{
    FilamentDef filament;
    QCOMPARE(filament.owned, false);
    QCOMPARE(filament.color, QColor(Qt::white));
    QCOMPARE(filament.brand, QString("Generic"));
    QCOMPARE(filament.name, QString("White"));
    QCOMPARE(filament.transmissivity, 5.0);
    QCOMPARE(filament.type, QString("PLA"));
    QCOMPARE(filament.secondaryColor.alpha(), 0);
    QCOMPARE(filament.secondaryColor.blue(), 255);
    QCOMPARE(filament.cmy, (CmykD{0, 0, 0, 0}));
    // The default secondary colour is fully transparent with blue 255, which would give a yellow
    // of 0 if the cache were derived from it. The expected cache is 1, 1, 1, as for black.
    QCOMPARE(filament.secondaryCmy, (CmykD{1, 1, 1, 0}));
    QVERIFY(std::fabs(filament.lab.L - 100.0) < 0.01);
    QVERIFY(!filament.uuid.isNull());
    // A default record draws a fresh uuid, so two of them never stand for the same filament.
    QVERIFY(filament.uuid != FilamentDef().uuid);

    FilamentDef red(false, QColor(255, 0, 0), "B", "N", 1.0, "PETG", 0, QColor(0, 0, 255), 0.5f);
    QCOMPARE(red.cmy, (CmykD{0, 1, 1, 0}));
    QCOMPARE(red.secondaryCmy, (CmykD{1, 1, 0, 0}));
    const Lab expected = colorToLab(QColor(255, 0, 0));
    QCOMPARE(red.lab.L, expected.L);
    // setColor refreshes cmy and lab together with the colour. Writing the color field directly,
    // as comparisons() does for the alpha, leaves both caches at their old values.
    red.setColor(QColor(0, 0, 0));
    QCOMPARE(red.cmy, (CmykD{1, 1, 1, 0}));
    QVERIFY(std::fabs(red.lab.L) < 0.01);
}

void FilamentDefTest::fromJsonOfEmptyObject()
{
    // The reader's defaults are not the constructor's: an empty object gives an owned "INVALID"
    // record with transmissivity 4.0, while a default record is unowned, "Generic" and 5.0. The
    // brand "INVALID" is what marks an unusable entry.
    const FilamentDefPtr filament = FilamentDef::fromJson(QJsonObject());
    QCOMPARE(filament->owned, true);
    QCOMPARE(filament->color, QColor("#ffffff"));
    QCOMPARE(filament->brand, QString("INVALID"));
    QCOMPARE(filament->name, QString("INVALID"));
    QCOMPARE(filament->transmissivity, 4.0);
    QCOMPARE(filament->type, QString("PLA"));
    QCOMPARE(filament->secondaryType, 0);
    QVERIFY(filament->tags().isEmpty());
    QVERIFY(!filament->uuid.isNull());
}

void FilamentDefTest::jsonKeysAndRoundTrip_data()
{
    QTest::addColumn<int>("secondaryType");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("keyCount");
    // A kind other than 0 raises the key count from 8 to 11, which fits the three keys
    // Secondary_Type, Secondary_Color and Secondary_Strength.
    QTest::newRow("plain") << 0 << QStringList() << 8;
    QTest::newRow("glow with tags") << 2 << QStringList({"JsonFav", "Json, \"odd\" ../tag"}) << 11;
    QTest::newRow("fluorescence") << 3 << QStringList({"JsonOther"}) << 11;
}

void FilamentDefTest::jsonKeysAndRoundTrip()
{
    QFETCH(int, secondaryType);
    QFETCH(QStringList, tags);
    QFETCH(int, keyCount);
    auto filament = std::make_shared<FilamentDef>(true, QColor(10, 20, 30), "Brand, \"Inc\"", "../Name",
                                                  1.234, "pla", secondaryType, QColor("#abcdef"), 0.75f);
    // The second argument true puts the tag in storedTags(), the list compared after reading. A
    // tag added with false shows in tags() but not there, as duplicateAndAssign checks.
    for (const QString &tag : tags)
        filament->addTag(tag, true);

    const QJsonObject json = filament->toJson(false);
    QCOMPARE(json.size(), keyCount);
    QCOMPARE(json.value("Color").toString(), QString("#0a141e"));
    filament->setColor(QColor(10, 20, 30, 128));
    QCOMPARE(filament->toJson(false).value("Color").toString(), QString("#0a141e")); // alpha dropped
    // The opaque colour goes back in, so that the final sameContent compares the record with the
    // colour held in json.
    filament->setColor(QColor(10, 20, 30));
    QCOMPARE(json.value("uuid").toString(), filament->uuid.toString(QUuid::WithBraces));
    // The argument true writes the record as unowned although it is owned; false keeps the flag as
    // it is.
    QCOMPARE(filament->toJson(true).value("Owned").toBool(), false);

    const FilamentDefPtr back = FilamentDef::fromJson(json);
    QCOMPARE(back->uuid, filament->uuid);
    QCOMPARE(back->brand, filament->brand);
    QCOMPARE(back->name, filament->name);
    // JSON keeps the type's lower case, whereas fromCsvRow turns "pla" into "PLA".
    QCOMPARE(back->type, QString("pla"));
    QCOMPARE(back->transmissivity, 1.234);
    QCOMPARE(back->secondaryType, secondaryType);
    QCOMPARE(back->storedTags(), filament->storedTags());
    // With kind 0 the secondary fields are not written, so the record read back has defaults there
    // and a comparison would fail without meaning anything.
    if (secondaryType != 0) {
        QCOMPARE(back->secondaryColor, QColor("#abcdef"));
        QCOMPARE(back->secondaryStrength, 0.75f);
        QCOMPARE(back->secondaryCmy, filament->secondaryCmy);
    }
    // A tolerance of 0.0 is possible because JSON carries the full 1.234; the CSV test needs 0.05.
    QVERIFY(back->sameContent(filament, 0.0));
}

void FilamentDefTest::jsonReaderFallbacks()
{
    const QJsonObject json{
        {"Brand", 5},                        // wrong type: missing
        {"Name", "  Spaced  "},
        {"Type", "  petg "},
        {"Transmissivity", "7"},             // wrong type: 4.0
        {"uuid", "6f1c2d4e-0000-4000-8000-000000000001"}, // braces optional
        {"Secondary_Color", "#ff0000"},      // ignored without Secondary_Type
        {"Secondary_Strength", 3},
        {"Tags", QJsonArray({"JsonA", 5})},
    };
    const FilamentDefPtr filament = FilamentDef::fromJson(json);
    QCOMPARE(filament->brand, QString("INVALID"));
    QCOMPARE(filament->name, QString("Spaced"));
    QCOMPARE(filament->type, QString("petg"));
    QCOMPARE(filament->transmissivity, 4.0);
    QCOMPARE(filament->uuid, QUuid("{6f1c2d4e-0000-4000-8000-000000000001}"));
    QCOMPARE(filament->secondaryType, 0);
    // The strength 3 is dropped along with the colour, because no Secondary_Type key is present.
    QCOMPARE(filament->secondaryStrength, 0.0f);
    // The number 5 reads as an empty text and stays in the list. It comes out ahead of "JsonA"
    // although it stood second in the array.
    QCOMPARE(filament->tags(), QStringList({"", "JsonA"}));

    // Unknown secondary kinds read as none; a bad uuid gets a new one.
    const FilamentDefPtr odd = FilamentDef::fromJson(
        {{"Secondary_Type", 9}, {"Secondary_Color", "#00ff00"}, {"uuid", "not a uuid"}});
    QCOMPARE(odd->secondaryType, 0);
    QVERIFY(!odd->uuid.isNull());
    // The colour is kept because the Secondary_Type key is present, even though its value 9 falls
    // back to none. In the first record the key was absent and the colour was ignored.
    QCOMPARE(odd->secondaryColor, QColor("#00ff00"));
    // A fraction is refused as a whole and not cut down to kind 1.
    const FilamentDefPtr fraction = FilamentDef::fromJson({{"Secondary_Type", 1.5}});
    QCOMPARE(fraction->secondaryType, 0);
    QCOMPARE(fraction->secondaryColor.alpha(), 0); // "#00000000"
}

// An entry is read, written and read again without change, also when it
// names a secondary kind but no colour for it; the missing colour is
// reported with the entry's other problems.
void FilamentDefTest::secondaryColorAbsentOrGiven_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QStringList>("problems");
    const QJsonObject base{{"Brand", "Acme"}, {"Name", "Glowy"}, {"Color", "#20a040"}, {"Type", "PLA"},
                           {"Transmissivity", 2.5}, {"uuid", "{6f1c2d4e-0000-4000-8000-000000000002}"}};
    QJsonObject absent = base;
    absent.insert("Secondary_Type", 2);
    absent.insert("Secondary_Strength", 0.5);
    // The absent colour is reported as a problem, yet fromJson still takes the entry and keeps its
    // kind.
    QTest::newRow("glow without colour") << absent << QStringList{"\"Secondary_Color\" is missing"};
    QJsonObject given = absent;
    given.insert("Secondary_Color", "#ff8800");
    QTest::newRow("glow with colour") << given << QStringList();
    // Kind none needs no colour, so nothing is reported here, in contrast to the first row.
    QJsonObject none = base;
    none.insert("Secondary_Type", 0);
    QTest::newRow("kind none without colour") << none << QStringList();
}

void FilamentDefTest::secondaryColorAbsentOrGiven()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QStringList, problems);
    QCOMPARE(FilamentDef::jsonProblems(entry), problems);

    const FilamentDefPtr first = FilamentDef::fromJson(entry);
    const QJsonObject written = first->toJson(false);
    QCOMPARE(written.contains("Secondary_Color"), entry.contains("Secondary_Color"));
    const FilamentDefPtr second = FilamentDef::fromJson(written);
    QCOMPARE(second->secondaryType, first->secondaryType);
    // The secondary fields matter only for a kind other than "None".
    if (first->secondaryType != 0) {
        QCOMPARE(second->secondaryColor.rgba(), first->secondaryColor.rgba());
        QCOMPARE(second->secondaryStrength, first->secondaryStrength);
    }
    QVERIFY(second->sameContent(first, 0.0));
    // Comparing the whole object catches a key that appears, vanishes or changes on the second
    // pass, also one that sameContent does not look at.
    QCOMPARE(second->toJson(false), written);
    // What this program wrote is taken back where it is dropped.
    QVERIFY(FilamentDef::jsonProblems(written, true).isEmpty());

    // A colour given later is written, as is one given to a copy.
    const FilamentDefPtr copy = first->duplicate();
    copy->setSecondaryColor(QColor("#0000ff"));
    // Kind none is left out because its secondary colour is not written at all.
    if (copy->secondaryType != 0)
        QCOMPARE(copy->toJson(false).value("Secondary_Color").toString(), QString("#0000ff"));
}

void FilamentDefTest::csvRowRoundTrip_data()
{
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("tags");
    QTest::addColumn<int>("secondaryType");
    QTest::newRow("plain") << "Acme" << "Red" << QStringList() << 0;
    // The tag holds a comma too, so the tags cell needs quoting as much as brand and name do.
    QTest::newRow("commas") << "Acme, Inc." << "Red, Dark" << QStringList({"CsvA,B"}) << 1;
    QTest::newRow("quotes") << "The \"Best\"" << "\"Quoted\"" << QStringList({"Csv\"q\""}) << 2;
    QTest::newRow("path-like") << "../x" << "..\\y/z" << QStringList({"CsvTag1", "CsvTag2"}) << 3;
}

void FilamentDefTest::csvRowRoundTrip()
{
    QFETCH(QString, brand);
    QFETCH(QString, name);
    QFETCH(QStringList, tags);
    QFETCH(int, secondaryType);
    auto filament = std::make_shared<FilamentDef>(true, QColor("#102030"), brand, name, 12.34, "PLA+",
                                                  secondaryType, QColor("#405060"), 0.25f);
    for (const QString &tag : tags)
        filament->addTag(tag, true);

    // The argument true writes the row as unowned, which is why field 9 is "false" for an owned
    // record.
    const QString row = filament->toCsvRow(true);
    QVERIFY(row.endsWith('\n'));
    // Split it the way a quoting-aware reader does.
    QStringList fields;
    QString field;
    bool quoted = false;
    // The line end is cut off first, otherwise it would become part of the last field, the uuid.
    const QString line = row.chopped(1);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line.at(i);
        if (quoted) {
            // Inside quotes a doubled quote stands for one literal quote, and the extra step skips
            // its second half. The cell \"\"\"Quoted\"\"\" without the backslashes reads as
            // follows: the first quote opens, the next pair gives a quote, the pair after the word
            // gives another, and the last one closes.
            if (ch == '"' && i + 1 < line.size() && line.at(i + 1) == '"') {
                field += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                field += ch;
            }
        } else if (ch == '"' && field.isEmpty()) {
            // A quote opens a quoted part only while the field is still empty; later in an
            // unquoted field it is an ordinary character.
            quoted = true;
        } else if (ch == ',') {
            fields.append(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    // No comma follows the last field, so it has to be added after the loop.
    fields.append(field);
    QCOMPARE(fields.size(), 11);
    // CSV carries transmissivity with one decimal, so 12.34 becomes "12.3".
    QCOMPARE(fields.at(4), QString("12.3"));
    QCOMPARE(fields.at(9), QString("false"));

    const FilamentDefPtr back = FilamentDef::fromCsvRow(fields, exportColumns());
    QCOMPARE(back->brand, brand);
    QCOMPARE(back->name, name);
    QCOMPARE(back->type, QString("PLA+"));
    QCOMPARE(back->owned, false);
    QCOMPARE(back->uuid, filament->uuid);
    QCOMPARE(back->storedTags(), filament->storedTags());
    QCOMPARE(back->secondaryType, secondaryType);
    QCOMPARE(back->color, filament->color);
    // The rounding to 12.3 costs 0.04, which the tolerance of 0.05 just covers.
    QVERIFY(back->sameContent(filament, 0.05));
}

void FilamentDefTest::csvRowOfHandMadeFile()
{
    // Columns in another order, as an older or hand-made file has them.
    const std::map<QString, int> columns{{"COLOR", 0}, {"BRAND", 1}, {"NAME", 2}, {"TYPE", 3}, {"TD", 4},
                                         {"OWNED", 5}, {"TAGS", 6}, {"SECONDARY_TYPE", 7},
                                         {"SECONDARY_COLOR", 8}, {"SECONDARY_STRENGTH", 9}};
    // One hand-made row with the values it has to read as. The fields follow the order of columns
    // above, not the export order.
    struct Case
    {
        QStringList fields;
        bool owned;
        int secondaryType;
        QStringList tags;
    };
    // "TRUE" and "yes" mean owned, "FALSE" and an empty cell do not. The kind may be a number or a
    // name, so "2" and "Glow" both give 2, while "7" and "junk" give 0. A double bar separates
    // tags.
    const QList<Case> cases{
        {{"#ff0000", " Acme ", " Red ", " pla ", " 2.5 ", "TRUE", "CsvX||CsvY", "2", "#00ff00", "0.5"},
         true, 2, {"CsvX", "CsvY"}},
        {{"#ff0000", "Acme", "Red", "pla", "x", "FALSE", "", "Glow", "#00ff00", "0.5"}, false, 2, {}},
        {{"#ff0000", "Acme", "Red", "pla", "1", "", "", "7", "", ""}, false, 0, {}},
        {{"#ff0000", "Acme", "Red", "pla", "1", "yes", "", "junk", "", ""}, true, 0, {}},
    };
    for (const Case &c : cases) {
        const FilamentDefPtr filament = FilamentDef::fromCsvRow(c.fields, columns);
        QCOMPARE(filament->owned, c.owned);
        QCOMPARE(filament->secondaryType, c.secondaryType);
        QCOMPARE(filament->storedTags(), c.tags);
        QCOMPARE(filament->type, QString("PLA"));
        QCOMPARE(filament->brand, QString("Acme"));
        // These columns have no UUID, so each record must get a new one.
        QVERIFY(!filament->uuid.isNull());
    }
    QCOMPARE(FilamentDef::fromCsvRow(cases.at(0).fields, columns)->transmissivity, 2.5);
    // At this level the unreadable "x" simply becomes 0.0. Refusing such a row is left to
    // importCsv, which reports it by row number.
    QCOMPARE(FilamentDef::fromCsvRow(cases.at(1).fields, columns)->transmissivity, 0.0);

    // Without an OWNED column the record is not owned.
    const FilamentDefPtr noOwned = FilamentDef::fromCsvRow({"#00ff00", "B", "N", "PLA", "1"},
                                                           {{"COLOR", 0}, {"BRAND", 1}, {"NAME", 2},
                                                            {"TYPE", 3}, {"TD", 4}});
    // This is the opposite of JSON, where an absent Owned key reads as owned.
    QCOMPARE(noOwned->owned, false);
    QCOMPARE(noOwned->secondaryType, 0);
}

void FilamentDefTest::toolTips()
{
    auto filament = std::make_shared<FilamentDef>(true, QColor("#ff8000"), "Acme", "Orange", 12.34, "PLA", 2,
                                                  QColor("#00ff00"), 0.5f);
    filament->addTag("TipTag", true);
    // The short form gives 12.34 with one decimal, while the long form below shows 12 and still
    // keeps 0.5 as 0.5.
    QCOMPARE(filament->toolTip(true), QString("Acme PLA Orange #ff8000 12.3"));
    QCOMPARE(filament->toolTip(false),
             QString("Owned Type: PLA Brand: Acme\nColor Name: Orange Hex Code: #ff8000 TD: 12"
                     "\nSecondary Type: Glow Secondary Color: #00ff00 Secondary Strength: 0.500\nTags: TipTag"));
    filament->owned = false;
    // Kind 0 removes the whole secondary line from the long form, including the line break before
    // it.
    filament->secondaryType = 0;
    filament->transmissivity = 0.5;
    QCOMPARE(filament->toolTip(false),
             QString("Unowned Type: PLA Brand: Acme\nColor Name: Orange Hex Code: #ff8000 TD: 0.5\nTags: TipTag"));
    // An out-of-range kind set in memory is shown, never looked up past the table.
    filament->secondaryType = 11;
    QVERIFY(filament->toolTip(false).contains("Secondary Type: 11"));
}

void FilamentDefTest::comparisons()
{
    const FilamentDefPtr a = makeFilament();
    const FilamentDefPtr b = a->duplicate();
    // The copy has a uuid of its own, so content equality must not depend on the uuid.
    QVERIFY(a->sameContent(b, 0.2));
    QVERIFY(!a->sameIdentity(nullptr));

    // 3.45 lies exactly on the edge, 3.25 + 0.2, and counts as the same; 3.5 is outside. A check
    // written as fabs(a - b) <= tolerance would fail here, because that difference comes out
    // slightly above 0.2 in double arithmetic.
    b->transmissivity = 3.45;
    QVERIFY(a->sameContent(b, 0.2));
    b->transmissivity = 3.5;
    QVERIFY(!a->sameContent(b, 0.2));
    b->transmissivity = a->transmissivity;

    b->brand = "ACME";
    b->name = "leaf green";
    QVERIFY(a->sameIdentity(b));
    b->type = "PETG";
    QVERIFY(!a->sameIdentity(b));
    // The type stays in lower case from here on, so the sameContent checks below also show that
    // case in brand, name and type does not matter.
    b->type = "pla";

    b->addTag("CmpExtra", true);
    QVERIFY(!a->sameVisibleTags(b));
    QVERIFY(!a->sameContent(b, 0.2));
    a->addTag("CmpExtra", true);
    QVERIFY(a->sameContent(b, 0.2));

    // The strength has a tolerance of its own, apart from the 0.2 passed in: a difference of 0.04
    // is accepted and one of 0.06 is not.
    a->secondaryType = b->secondaryType = 1;
    a->secondaryStrength = 0.5f;
    b->secondaryStrength = 0.54f;
    QVERIFY(a->sameContent(b, 0.2));
    b->secondaryStrength = 0.56f;
    QVERIFY(!a->sameContent(b, 0.2));

    // Transmissivity within the closed interval; alpha counts.
    const FilamentDefPtr c = makeFilament();
    const FilamentDefPtr d = makeFilament();
    c->transmissivity = 5.0;
    d->transmissivity = 5.1;
    QVERIFY(c->sameColorAndTransmissivity(d, 0.2));
    d->transmissivity = 5.25;
    QVERIFY(!c->sameColorAndTransmissivity(d, 0.2));
    d->transmissivity = 5.0;
    // The alpha is set on the field itself, so cmy and lab keep their values and the colour alone
    // makes the difference.
    d->color.setAlpha(200);
    QVERIFY(!c->sameColorAndTransmissivity(d, 0.2));
}

void FilamentDefTest::duplicateAndAssign()
{
    const FilamentDefPtr original = makeFilament();
    original->addTag("DupTag", true);
    original->addTag("DupAlias", false);
    original->purchaseLink = QUrl("https://shop.example/x");
    // A duplicate is a new filament: it takes colour, caches and both sorts of tags, but gets
    // another uuid and no purchase link.
    const FilamentDefPtr copy = original->duplicate();
    QVERIFY(copy->uuid != original->uuid);
    QVERIFY(copy->purchaseLink.isEmpty());
    QCOMPARE(copy->tags(), original->tags());
    QCOMPARE(copy->storedTags(), QStringList({"DupTag"}));
    QCOMPARE(copy->lab.L, original->lab.L);

    auto target = std::make_shared<FilamentDef>();
    const QUuid keptUuid = target->uuid;
    target->purchaseLink = QUrl("https://shop.example/kept");
    // assign copies content into an existing record, which keeps its own uuid and purchase link.
    // This lets holders of the pointer go on using the same record.
    target->assign(original);
    QCOMPARE(target->uuid, keptUuid);
    QCOMPARE(target->purchaseLink, QUrl("https://shop.example/kept"));
    QCOMPARE(target->color, original->color);
    QCOMPARE(target->cmy, original->cmy);
    QCOMPARE(target->lab.a, original->lab.a);
    QCOMPARE(target->tags(), original->tags());
    QVERIFY(target->sameContent(original, 0.0));
}

void FilamentDefTest::cmyHelpers_data()
{
    QTest::addColumn<QList<float>>("input");
    QTest::addColumn<QList<float>>("expected");
    QTest::addColumn<bool>("toRgb");
    // The fourth input is black and the fourth output of rgbToCmy is 0, also for black 1. Without
    // black each ink is 1 minus its channel, so 0.2 gives 0.8.
    QTest::newRow("rgbToCmy") << QList<float>{0.2f, 0.5f, 1.0f, 0.0f} << QList<float>{0.8f, 0.5f, 0.0f, 0.0f} << false;
    QTest::newRow("rgbToCmy clamps") << QList<float>{1.5f, -0.5f, 0.5f, 0.0f} << QList<float>{0.0f, 1.0f, 0.5f, 0.0f} << false;
    QTest::newRow("rgbToCmy black 1") << QList<float>{0.2f, 0.2f, 0.2f, 1.0f} << QList<float>{0.0f, 0.0f, 0.0f, 0.0f} << false;
    // Each channel is (1 - ink) * (1 - black): 0.2 * 0.5 = 0.1, 0.5 * 0.5 = 0.25 and 1 * 0.5 =
    // 0.5. The fourth output is an alpha of 1.
    QTest::newRow("cmyToRgb") << QList<float>{0.8f, 0.5f, 0.0f, 0.5f} << QList<float>{0.1f, 0.25f, 0.5f, 1.0f} << true;
    // An ink of -0.5 would give 1.5 and an ink of 2 would give -1; they are held at 1 and 0.
    QTest::newRow("cmyToRgb clamps") << QList<float>{-0.5f, 0.0f, 2.0f, 0.0f} << QList<float>{1.0f, 1.0f, 0.0f, 1.0f} << true;
}

void FilamentDefTest::cmyHelpers()
{
    QFETCH(QList<float>, input);
    QFETCH(QList<float>, expected);
    QFETCH(bool, toRgb);
    const std::array<float, 4> result = toRgb ? cmyToRgb(input[0], input[1], input[2], input[3])
                                              : rgbToCmy(input[0], input[1], input[2], input[3]);
    for (int i = 0; i < 4; ++i)
        QVERIFY2(std::fabs(result[i] - expected[i]) < 1e-6f, qPrintable(QString::number(i)));
    // The alpha of 0.3 has no effect: the result is that of the three channels without black.
    QCOMPARE(rgbaToCmy(0.2f, 0.5f, 1.0f, 0.3f), rgbToCmy(0.2f, 0.5f, 1.0f));
    QCOMPARE(colorToCmy(QColor(0, 255, 0)), (CmykF{1.0f, 0.0f, 1.0f, 0.0f}));
}

void FilamentDefTest::lightnessWeightedDistance()
{
    QCOMPARE(lightnessWeightedDeltaE(QColor("#336699"), QColor("#336699")), 0.0f);
    // White against black is the largest lightness difference, and there the weighted distance is
    // 1.5 times the plain CIEDE2000 value. The slack of 1e-3 allows for float against double.
    const double plain = deltaE2000(rgbToLab(1, 1, 1), rgbToLab(0, 0, 0));
    QVERIFY(std::fabs(lightnessWeightedDeltaE(Qt::white, Qt::black) - plain * 1.5) < 1e-3);
}

void FilamentDefTest::hasTagMatchesTagsAndSecondaryKind()
{
    const FilamentDefPtr filament = makeFilament();
    filament->addTag("MatchFavorite", true);
    filament->addTag("MatchHidden", false);
    // A part of a tag is enough and case is ignored, so "favor" finds "MatchFavorite".
    QVERIFY(filament->hasTag("favor"));
    QVERIFY(filament->hasTag("matchhidden"));
    QVERIFY(!filament->hasTag("glow"));
    // The name of the secondary kind is searched like a tag. Kind 2 is "Glow", and the match
    // follows the field at once.
    filament->secondaryType = 2;
    QVERIFY(filament->hasTag("glow"));
}

// The guiless main needs no display. The moc file has to be included after it because a class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(FilamentDefTest)
#include "tst_filamentdef.moc"
