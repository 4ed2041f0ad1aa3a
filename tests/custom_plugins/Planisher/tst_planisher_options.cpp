/*
 * Checks how loosely typed JSON parameters become typed flatten options. The lower tests cover the
 * building blocks: choosing between a current and a legacy key, then coercing the value found to
 * bool or double with a fallback. The flattenOptions rows run the same rules through
 * parseFlattenOpts and count the legacy-key warning in the captured log. The meshId rows cover the
 * optional id, where a missing id and an unreadable one must stay distinct. Most tests are table
 * driven, and the rows share no state.
 */
#include "PlanisherOptions.h"

#include "LogCapture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>

Q_DECLARE_METATYPE(QJsonValue)
Q_DECLARE_METATYPE(QJsonObject)

namespace {

// Malformed JSON gives an empty object here, not an error, so a typo in a row would look like a
// row without parameters.
QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// flattenOptions counts this exact text, so a change to the wording of the warning has to be made
// here too.
const QString legacyWarning = QStringLiteral("[Planisher] Using legacy key 'facedown'; prefer 'face_down'.");

} // namespace

class TestPlanisherOptions : public QObject
{
    Q_OBJECT

private slots:
    void pickTakesCurrentThenLegacy_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("legacyKey");
        QTest::addColumn<QJsonValue>("expected");
        const QString legacy = QStringLiteral("b");
        QTest::newRow("current only") << parse(R"({"a": 1})") << legacy << QJsonValue(1);
        // The choice depends on null, not on truth: a false under the current key still beats a
        // true under the legacy one.
        QTest::newRow("current wins") << parse(R"({"a": false, "b": true})") << legacy << QJsonValue(false);
        QTest::newRow("null falls back") << parse(R"({"a": null, "b": "x"})") << legacy << QJsonValue("x");
        QTest::newRow("legacy only") << parse(R"({"b": 2.5})") << legacy << QJsonValue(2.5);
        // Two nulls give Undefined, not Null, so a caller sees the same result as when neither key
        // exists.
        QTest::newRow("both null") << parse(R"({"a": null, "b": null})") << legacy
                                   << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("no legacy key") << parse(R"({"a": null, "b": 3})") << QString()
                                       << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("neither") << QJsonObject() << legacy << QJsonValue(QJsonValue::Undefined);
    }
    void pickTakesCurrentThenLegacy()
    {
        QFETCH(QJsonObject, params);
        QFETCH(QString, legacyKey);
        QFETCH(QJsonValue, expected);
        const QJsonValue value = pick(params, QStringLiteral("a"), legacyKey);
        QCOMPARE(value.type(), expected.type());
        QCOMPARE(value, expected);
    }

    // Where a value should be recognised, the fallback is the opposite of the expected result, so
    // a value that wrongly fell through would show. Numbers are true unless 0; text is trimmed and
    // matched without regard to case.
    void boolCoercion_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<bool>("expected");
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << true << true;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << true << true;
        QTest::newRow("true") << QJsonValue(true) << false << true;
        QTest::newRow("false") << QJsonValue(false) << true << false;
        QTest::newRow("2.5") << QJsonValue(2.5) << false << true;
        QTest::newRow("0") << QJsonValue(0) << true << false;
        QTest::newRow("-1") << QJsonValue(-1) << false << true;
        QTest::newRow(" Yes ") << QJsonValue(" Yes ") << false << true;
        QTest::newRow("OFF") << QJsonValue("OFF") << true << false;
        QTest::newRow("on") << QJsonValue("on") << false << true;
        QTest::newRow("1") << QJsonValue("1") << false << true;
        QTest::newRow("0 text") << QJsonValue("0") << true << false;
        QTest::newRow("tab no") << QJsonValue("\tno\n") << true << false;
        QTest::newRow("maybe, fallback true") << QJsonValue("maybe") << true << true;
        QTest::newRow("maybe, fallback false") << QJsonValue("maybe") << false << false;
        // Text is matched against fixed words and not read as a number: "2" is not true, although
        // the number 2.5 is.
        QTest::newRow("2 text") << QJsonValue("2") << false << false;
        QTest::newRow("empty text") << QJsonValue("") << true << true;
        QTest::newRow("array") << QJsonValue(QJsonArray{true}) << false << false;
        QTest::newRow("object") << QJsonValue(QJsonObject{{"a", true}}) << true << true;
    }
    void boolCoercion()
    {
        QFETCH(QJsonValue, value);
        QFETCH(bool, fallback);
        QFETCH(bool, expected);
        QCOMPARE(toBoolCoerce(value, fallback), expected);
    }

    void doubleCoercion_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<double>("expected");
        // The test body passes the same -42.0 as a literal, so change both together. No row that
        // should find a number expects this value, so a fallback cannot pass for a parsed result.
        const double fb = -42.0;
        QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << fb;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << fb;
        QTest::newRow("number") << QJsonValue(2.25) << 2.25;
        QTest::newRow("true") << QJsonValue(true) << 1.0;
        QTest::newRow("false") << QJsonValue(false) << 0.0;
        // A comma counts as the decimal sign, and text after the number is ignored.
        QTest::newRow("1,5 mm") << QJsonValue("1,5 mm") << 1.5;
        // Spaces inside a number are dropped, not treated as its end: "1 000" is 1000 and not 1.
        // The next row asks the same of the thin space U+2009, written as a code so that it can be
        // seen.
        QTest::newRow("1 000") << QJsonValue("1 000") << 1000.0;
        QTest::newRow("thin space") << QJsonValue(QStringLiteral("2") + QChar(0x2009) + QStringLiteral("500")) << 2500.0;
        QTest::newRow("x=12.5mm") << QJsonValue("x=12.5mm") << 12.5;
        QTest::newRow("-3e2") << QJsonValue("-3e2") << -300.0;
        QTest::newRow("+.5") << QJsonValue("+.5") << 0.5;
        QTest::newRow("7.") << QJsonValue("7.") << 7.0;
        // Switch words count as numbers too: on and yes give 1, off gives 0, with case and outer
        // spaces ignored.
        QTest::newRow("ON") << QJsonValue("ON") << 1.0;
        QTest::newRow(" off ") << QJsonValue(" off ") << 0.0;
        QTest::newRow("Yes") << QJsonValue("Yes") << 1.0;
        QTest::newRow("empty") << QJsonValue("") << fb;
        QTest::newRow("blank") << QJsonValue("   ") << fb;
        QTest::newRow("no digits") << QJsonValue("abc") << fb;
        QTest::newRow("lone stop") << QJsonValue(".") << fb;
        QTest::newRow("array") << QJsonValue(QJsonArray{1}) << fb;
        QTest::newRow("object") << QJsonValue(QJsonObject{{"v", 1}}) << fb;
    }
    void doubleCoercion()
    {
        QFETCH(QJsonValue, value);
        QFETCH(double, expected);
        QCOMPARE(toDoubleCoerce(value, -42.0), expected);
    }

    // The expression is made once; first use from many threads at a time
    // must give every caller the same answers.
    void doubleCoercionFromManyThreads()
    {
        QList<int> items(64);
        std::iota(items.begin(), items.end(), 0);
        // blockingMapped keeps the input order, so result i belongs to item i: 12 becomes "v=12,5"
        // and must give 12.5. The fallback -1 matches none of the expected values.
        const QList<double> results = QtConcurrent::blockingMapped(items, [](int i) {
            return toDoubleCoerce(QJsonValue(QStringLiteral("v=%1,5").arg(i)), -1.0);
        });
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(results[i], i + 0.5);
    }

    void flattenOptions_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<QString>("outputFile");
        QTest::addColumn<bool>("verticalWalls");
        QTest::addColumn<bool>("faceDown");
        QTest::addColumn<bool>("doubleSided");
        QTest::addColumn<double>("xOffset");
        QTest::addColumn<double>("yOffset");
        QTest::addColumn<int>("warnings");
        // Without the key, vertical walls are off. The flatten session's own default is on, so it
        // depends on writing the key.
        QTest::newRow("defaults") << QJsonObject() << QString() << false << false << false << 0.0 << 0.0 << 0;
        QTest::newRow("current keys")
            << parse(R"({"output_file": "/o/p.stl", "vertical_walls": true, "face_down": "yes",
                         "double_sided": 1, "x_offset": "1,5", "y_offset": -2})")
            << QStringLiteral("/o/p.stl") << true << true << true << 1.5 << -2.0 << 0;
        // These camel-case spellings are accepted without the warning that "facedown" causes.
        QTest::newRow("camel keys, no warning")
            << parse(R"({"verticalWalls": "on", "doubleSided": true, "xOffset": 3, "yOffset": "4 mm"})") << QString()
            << true << false << true << 3.0 << 4.0 << 0;
        QTest::newRow("facedown legacy") << parse(R"({"facedown": true})") << QString() << false << true << false
                                         << 0.0 << 0.0 << 1;
        QTest::newRow("face_down false wins") << parse(R"({"face_down": false, "facedown": true})") << QString()
                                              << false << false << false << 0.0 << 0.0 << 0;
        // The legacy value is used here, yet no warning is expected: the warning belongs to the
        // case where face_down is absent, not to each use of "facedown".
        QTest::newRow("face_down null falls back") << parse(R"({"face_down": null, "facedown": true})") << QString()
                                                   << false << true << false << 0.0 << 0.0 << 0;
        // The path is not coerced: a number gives an empty path, not "12".
        QTest::newRow("output_file number") << parse(R"({"output_file": 12})") << QString() << false << false
                                            << false << 0.0 << 0.0 << 0;
        QTest::newRow("wrong types fall back")
            << parse(R"({"vertical_walls": [1], "face_down": {}, "x_offset": "none"})") << QString() << false
            << false << false << 0.0 << 0.0 << 0;
    }
    void flattenOptions()
    {
        QFETCH(QJsonObject, params);
        // Created before the parse so that a warning logged during it is captured.
        LogCapture log;
        const FlattenOpts opts = parseFlattenOpts(params);
        QTEST(opts.outputFile, "outputFile");
        QTEST(opts.verticalWalls, "verticalWalls");
        QTEST(opts.faceDown, "faceDown");
        QTEST(opts.doubleSided, "doubleSided");
        QTEST(opts.xOffset, "xOffset");
        QTEST(opts.yOffset, "yOffset");
        QTEST(int(log.lines().count(legacyWarning)), "warnings");
    }

    // The id travels as decimal text. JSON numbers are commonly held as doubles, which cannot
    // represent each integer above 2^53, while the decimal row needs 2^64 - 1 exactly.
    void meshId_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<bool>("given");
        QTest::addColumn<quint64>("id");
        QTest::newRow("missing") << QJsonObject() << false << quint64(0);
        QTest::newRow("null") << parse(R"({"meshId": null})") << false << quint64(0);
        QTest::newRow("decimal") << parse(R"({"meshId": "18446744073709551615"})") << true
                                 << quint64(18446744073709551615ull);
        // Unreadable text still counts as a given id, with value 0. Treating it as missing would
        // be different, because flattenMesh works on the current mesh when it gets no id.
        QTest::newRow("not a number") << parse(R"({"meshId": "abc"})") << true << quint64(0);
        QTest::newRow("hex is not decimal") << parse(R"({"meshId": "0x10"})") << true << quint64(0);
    }
    void meshId()
    {
        QFETCH(QJsonObject, params);
        QFETCH(bool, given);
        QFETCH(quint64, id);
        const std::optional<quint64> parsed = parseMeshId(params);
        QCOMPARE(parsed.has_value(), given);
        // The check above has already returned if the two disagree, so the optional holds a value
        // when it is read here.
        if (given)
            QCOMPARE(*parsed, id);
    }
};

// Nothing here needs a window, so a QCoreApplication is enough and the test can run without a
// display.
QTEST_GUILESS_MAIN(TestPlanisherOptions)
#include "tst_planisher_options.moc"
