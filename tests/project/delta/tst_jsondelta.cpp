/*
 * Checks JSON deltas in both directions: a data row gives two objects and the delta expected
 * between them, and the test body compares the computed delta, then applies it forwards and
 * backwards. A non-empty delta has to rebuild either object from the other; an empty one has to
 * leave the object as it is. The application object is created without a GUI, as only JSON values
 * are handled.
 */
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>

#include "project/JsonDelta.h"

namespace {
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
} // namespace

class TestJsonDelta : public QObject
{
    Q_OBJECT
private slots:
    void delta_data()
    {
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QJsonObject>("expected");

        QTest::newRow("equal") << obj(R"({"a":1,"b":"x"})") << obj(R"({"a":1,"b":"x"})") << QJsonObject();
        QTest::newRow("changed number")
            << obj(R"({"layer_height":0.12,"image":"x"})") << obj(R"({"layer_height":0.08,"image":"x"})")
            << obj(R"({"undo":{"layer_height":0.12},"redo":{"layer_height":0.08}})");
        // The number 1 and the text "1" give an empty delta, so before and after still differ here
        // although nothing is recorded.
        QTest::newRow("types differ are no change") << obj(R"({"median":1})") << obj(R"({"median":"1"})")
                                                    << QJsonObject();
        QTest::newRow("added key")
            << obj(R"({"a":1})") << obj(R"({"a":1,"spot_fixes":[{"id":1}]})")
            << obj(R"({"undo":{},"redo":{"spot_fixes":[{"id":1}]},"undo_remove":["spot_fixes"]})");
        QTest::newRow("removed key")
            << obj(R"({"a":1,"mask":{"3":true}})") << obj(R"({"a":1})")
            << obj(R"({"undo":{"mask":{"3":true}},"redo":{},"redo_remove":["mask"]})");
        // A changed array is recorded whole, [1,2] against [1,3], and not by its second element
        // alone. The equal object "o" is in neither half.
        QTest::newRow("nested array and object")
            << obj(R"({"s":[1,2],"o":{"k":true},"f":false})") << obj(R"({"s":[1,3],"o":{"k":true},"f":true})")
            << obj(R"({"undo":{"s":[1,2],"f":false},"redo":{"s":[1,3],"f":true}})");
    }

    void delta()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        QFETCH(QJsonObject, expected);
        const QJsonObject d = makeJsonDelta(before, after);
        QCOMPARE(d, expected);
        // Both halves take each side to the other, removals included.
        if (d.isEmpty()) {
            QCOMPARE(applyJsonDelta(before, d, true), before);
            return;
        }
        QCOMPARE(applyJsonDelta(before, d, true), after);
        QCOMPARE(applyJsonDelta(after, d, false), before);
    }
};

QTEST_GUILESS_MAIN(TestJsonDelta)
#include "tst_jsondelta.moc"
