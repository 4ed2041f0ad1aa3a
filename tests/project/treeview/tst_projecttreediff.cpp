/*
 * Checks the text helpers that turn JSON keys and values into readable strings, and the widget
 * that shows the differences between two project states. The label and value tests are
 * data-driven: a _data slot fills a table and the slot of the same name runs once per row of it.
 * The widget tests pass pairs of JSON objects to the widget and read its tables back through
 * rowsOf(), which reduces each row to three texts and one colour. Every widget test builds its own
 * widget, so no state carries over.
 */
#include "project/treeview/ProjectTreeDiffWidget.h"

#include <QJsonArray>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

class TestProjectTreeDiff : public QObject
{
    Q_OBJECT
private slots:
    void displayLabels_data();
    void displayLabels();
    void valueTexts_data();
    void valueTexts();
    void startsCleared();
    void parentSectionRowsAndColours();
    void rowsInCaseSensitiveKeyOrder();
    void currentSection();
    void currentSectionHiddenForTheCurrentNode();
    void refillReplacesRows();
};

namespace {

// One table row in comparable form. A transparent background doubles as the mark of a row whose
// cells disagree in colour.
struct Row
{
    QString property, previous, current;
    QColor background;
};

// Needs an item in all three columns of each row, since QTableWidget::item() returns null for a
// cell that was never set. A blank value must therefore still be an item with empty text.
QList<Row> rowsOf(const QTableWidget *table)
{
    QList<Row> rows;
    for (int r = 0; r < table->rowCount(); ++r) {
        Row row{table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text(),
                table->item(r, 0)->background().color()};
        // One cell with another background, or with a text colour other than (40, 40, 40), turns
        // the row transparent. That equals none of the three expected colours, so the caller's
        // colour comparison then fails.
        for (int c = 0; c < 3; ++c) {
            // Every cell of a row carries the same colours.
            if (table->item(r, c)->background().color() != row.background
                || table->item(r, c)->foreground().color() != QColor(40, 40, 40))
                row.background = Qt::transparent;
        }
        rows.append(row);
    }
    return rows;
}

// The key exists on both sides with different values.
const QColor yellow(255, 248, 220);
// The key exists only on the previous side.
const QColor red(252, 228, 228);
// The key exists only on the new side.
const QColor green(228, 248, 228);

// TD is an extra field that must not show up in the text; Brand and Color are the two that do.
QJsonObject filament(const QString &brand, const QString &color)
{
    return QJsonObject{{"Brand", brand}, {"Color", color}, {"TD", 1.5}};
}

} // namespace

void TestProjectTreeDiff::displayLabels_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("label");
    QTest::newRow("listed") << "layer_height" << "Layer Height";
    QTest::newRow("image") << "image" << "Image File";
    QTest::newRow("srgb") << "srgb_linearize" << "sRGB Linearize";
    QTest::newRow("bw") << "bw_tolerance" << "B/W Tolerance";
    QTest::newRow("mask") << "baseThickness_mask_layers" << "Base Thickness Mask Layers";
    // A key without its own label takes the fallback: underscores become spaces and only the first
    // letter is raised, so "count" stays in lower case.
    QTest::newRow("unlisted") << "extra_layer_count" << "Extra layer count";
    // The lookup is exact, so the capital L misses the "layer_height" entry and the fallback
    // leaves "height" in lower case.
    QTest::newRow("case matters") << "Layer_height" << "Layer height";
    // The fallback raises the first character, so a key with no characters is its edge case.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("single") << "x" << "X";
}

void TestProjectTreeDiff::displayLabels()
{
    QFETCH(QString, key);
    QFETCH(QString, label);
    QCOMPARE(ProjectTreeText::displayLabel(key), label);
}

void TestProjectTreeDiff::valueTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("half") << "x" << QJsonValue(0.5) << "0.50";
    QTest::newRow("three") << "x" << QJsonValue(3.0) << "3";
    QTest::newRow("negative whole") << "x" << QJsonValue(-7.0) << "-7";
    QTest::newRow("rounded") << "x" << QJsonValue(0.126) << "0.13";
    // The number is whole but above 2147483647, the largest 32-bit int, so it gets the two-decimal
    // form instead of "30000000000".
    QTest::newRow("past int") << "x" << QJsonValue(3e10) << "30000000000.00";
    QTest::newRow("true") << "x" << QJsonValue(true) << "Yes";
    QTest::newRow("false") << "x" << QJsonValue(false) << "No";
    QTest::newRow("string") << "x" << QJsonValue("photo.jpg") << "photo.jpg";
    QTest::newRow("array") << "slider_values" << QJsonValue(QJsonArray{1, 2, 3, 4}) << "[4 items]";
    QTest::newRow("empty array") << "x" << QJsonValue(QJsonArray{}) << "[0 items]";
    // The 5 is not an object and is skipped altogether, without leaving an empty part between the
    // separators.
    QTest::newRow("filament set")
        << "filament_set"
        << QJsonValue(QJsonArray{filament("Acme", "Red"), 5, filament("Polyco", "Snow White")})
        << "Acme - Red; Polyco - Snow White";
    // Objects are kept even when a field is missing or not a string; that field reads as empty.
    // The first entry gives " - ", the second " - Blue", and joining them with "; " makes the two
    // spaces in a row.
    QTest::newRow("match set, odd entries")
        << "match_filament_set"
        << QJsonValue(QJsonArray{QJsonObject{{"Brand", 3}}, QJsonObject{{"Color", "Blue"}}})
        << " - ;  - Blue";
    // For arrays the key decides: the same content under another name is only counted.
    QTest::newRow("filament set under other key")
        << "filaments" << QJsonValue(QJsonArray{filament("Acme", "Red")}) << "[1 items]";
    // A single object is recognised by its fields, whatever its key is.
    QTest::newRow("filament object") << "x" << QJsonValue(filament("Acme", "Red")) << "Acme - Red";
    QTest::newRow("object") << "adjustments" << QJsonValue(QJsonObject{{"a", 1}, {"b", 2}}) << "{2 fields}";
    // Brand without Color is not enough for the filament form, so the fields are counted.
    QTest::newRow("object with brand only") << "x" << QJsonValue(QJsonObject{{"Brand", "A"}}) << "{1 fields}";
    QTest::newRow("null") << "x" << QJsonValue(QJsonValue::Null) << "";
    // Undefined is what QJsonObject::value() returns for a missing key, and it reads as blank just
    // like null.
    QTest::newRow("undefined") << "x" << QJsonValue(QJsonValue::Undefined) << "";
}

void TestProjectTreeDiff::valueTexts()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, text);
    QCOMPARE(ProjectTreeText::formatValue(key, value), text);
}

void TestProjectTreeDiff::startsCleared()
{
    ProjectTreeDiffWidget widget;
    widget.show();
    // isVisible() is true only when the parents are shown too, so the checks below would mean
    // nothing on a hidden window.
    QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
    QCOMPARE(widget.parentTitleLabel()->text(), QString("Select a node to view changes"));
    QVERIFY(widget.parentTitleLabel()->isVisible());
    QVERIFY(widget.parentChangesTable()->isVisible());
    QCOMPARE(widget.parentChangesTable()->rowCount(), 0);
    QVERIFY(!widget.currentTitleLabel()->isVisible());
    QVERIFY(!widget.currentChangesTable()->isVisible());

    const QTableWidget *table = widget.parentChangesTable();
    QCOMPARE(table->columnCount(), 3);
    QCOMPARE(table->horizontalHeaderItem(0)->text(), QString("Property"));
    QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Previous"));
    QCOMPARE(table->horizontalHeaderItem(2)->text(), QString("Current"));
    QVERIFY(table->editTriggers() == QAbstractItemView::NoEditTriggers);
    QVERIFY(table->alternatingRowColors());
}

void TestProjectTreeDiff::parentSectionRowsAndColours()
{
    ProjectTreeDiffWidget widget;
    // The snapshot changed the median, added a new key; the parent lacked it.
    const QJsonObject values{{"median", 5}, {"smoothing", 0.5}, {"negative", true}};
    const QJsonObject previous{{"median", 3}, {"smoothing", 0.25}};
    // The widget is never shown here, because texts and colours can be read from the items without
    // a window.
    widget.showChangesFromParent(values, previous);
    QCOMPARE(widget.parentTitleLabel()->text(), QString("Changes from parent"));
    const QList<Row> rows = rowsOf(widget.parentChangesTable());
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].property, QString("Median"));
    QCOMPARE(rows[0].previous, QString("3"));
    QCOMPARE(rows[0].current, QString("5"));
    QCOMPARE(rows[0].background, yellow);
    QCOMPARE(rows[1].property, QString("Negative"));
    // A null QString equals an empty one, so this asks for a blank cell, not for a special text.
    QCOMPARE(rows[1].previous, QString());
    QCOMPARE(rows[1].current, QString("Yes"));
    QCOMPARE(rows[1].background, green);
    QCOMPARE(rows[2].property, QString("Smoothing"));
    QCOMPARE(rows[2].previous, QString("0.25"));
    QCOMPARE(rows[2].current, QString("0.50"));
    QCOMPARE(rows[2].background, yellow);
}

// Rows follow the raw keys, not the labels. 'Z' sorts before 'b', and in "baseThickness" against
// "base_layer" the 'T' (84) comes before '_' (95). Sorting by label would put Base Layer Height
// first and Zeta last.
void TestProjectTreeDiff::rowsInCaseSensitiveKeyOrder()
{
    ProjectTreeDiffWidget widget;
    widget.showChangesFromParent(
        QJsonObject{{"base_layer_height", 0.2}, {"baseThickness_mask_layers", QJsonObject{}}, {"Zeta", 1}},
        QJsonObject{});
    const QList<Row> rows = rowsOf(widget.parentChangesTable());
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].property, QString("Zeta"));
    QCOMPARE(rows[1].property, QString("Base Thickness Mask Layers"));
    QCOMPARE(rows[2].property, QString("Base Layer Height"));
}

void TestProjectTreeDiff::currentSection()
{
    ProjectTreeDiffWidget widget;
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
    const QJsonObject nodeState{{"median", 2}, {"smoothing", 4}, {"negative", false}};
    const QJsonObject currentState{{"median", 7}, {"smoothing", 4}, {"image", "a.png"}};
    // The two ids differ, so the section is shown. The node's state comes first and the current
    // one second, which makes the current one the Previous column.
    widget.showChangesFromCurrent(QUuid::createUuid(), QUuid::createUuid(), nodeState, currentState);
    QVERIFY(widget.currentTitleLabel()->isVisible());
    QVERIFY(widget.currentChangesTable()->isVisible());
    QCOMPARE(widget.currentTitleLabel()->text(), QString("Changes from current position"));
    const QList<Row> rows = rowsOf(widget.currentChangesTable());
    // Equal values give no row; Previous is the current position's value.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0].property, QString("Image File"));
    QCOMPARE(rows[0].previous, QString("a.png"));
    QCOMPARE(rows[0].current, QString());
    QCOMPARE(rows[0].background, red);
    QCOMPARE(rows[1].property, QString("Median"));
    QCOMPARE(rows[1].previous, QString("7"));
    QCOMPARE(rows[1].current, QString("2"));
    QCOMPARE(rows[1].background, yellow);
    QCOMPARE(rows[2].property, QString("Negative"));
    QCOMPARE(rows[2].previous, QString());
    QCOMPARE(rows[2].current, QString("No"));
    QCOMPARE(rows[2].background, green);

    widget.clear();
    QVERIFY(!widget.currentTitleLabel()->isVisible());
    QCOMPARE(widget.currentChangesTable()->rowCount(), 0);
    QCOMPARE(widget.parentTitleLabel()->text(), QString("Select a node to view changes"));
}

void TestProjectTreeDiff::currentSectionHiddenForTheCurrentNode()
{
    ProjectTreeDiffWidget widget;
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget, 30000));
    const QUuid a = QUuid::createUuid();
    widget.showChangesFromCurrent(a, QUuid::createUuid(), QJsonObject{{"median", 1}}, QJsonObject{{"median", 2}});
    // Proves that the section was filled, so the hiding below is a real change and not the
    // starting state.
    QCOMPARE(widget.currentChangesTable()->rowCount(), 1);
    widget.showChangesFromParent(QJsonObject{{"median", 1}}, QJsonObject{{"median", 0}});
    // Equal ids mean that the node is the current position, which hides this section and must
    // leave the parent section alone.
    widget.showChangesFromCurrent(a, a, QJsonObject{{"median", 1}}, QJsonObject{{"median", 1}});
    QVERIFY(!widget.currentTitleLabel()->isVisible());
    QVERIFY(!widget.currentChangesTable()->isVisible());
    QVERIFY(widget.parentChangesTable()->isVisible());
    QCOMPARE(widget.parentChangesTable()->rowCount(), 1);
}

// The second fill is shorter than the first, so rows left over from the first would show up in the
// count.
void TestProjectTreeDiff::refillReplacesRows()
{
    ProjectTreeDiffWidget widget;
    widget.showChangesFromParent(QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}}, QJsonObject{});
    QCOMPARE(widget.parentChangesTable()->rowCount(), 3);
    widget.showChangesFromParent(QJsonObject{{"median", 9}}, QJsonObject{{"median", 8}});
    const QList<Row> rows = rowsOf(widget.parentChangesTable());
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].current, QString("9"));
}

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included here, after
// the class.
QTEST_MAIN(TestProjectTreeDiff)
#include "tst_projecttreediff.moc"
