/*
 * Turns JSON values into short texts and shows the differences of a snapshot in two tables, one
 * against its parent and one against the current position. The owner passes the JSON objects in;
 * the widget keeps no copy of them, just the table rows built from them. Both show methods end in
 * fillTable(), which merges the keys of two objects, gets its texts from the ProjectTreeText
 * functions and colours a row by which side holds the key. The two sections are filled
 * independently, and clear() resets both.
 */
#include "project/treeview/ProjectTreeDiffWidget.h"

#include <QBrush>
#include <QHash>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QSet>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace ProjectTreeText {

namespace {

// Built once, on the first call, and shared afterwards. A key missing here still gets a label from
// displayLabel(), so an entry is needed only where that derived text would not do, as with the
// unit in "Width (mm)".
const QHash<QString, QString> &labelTable()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("width_in_mm"), QStringLiteral("Width (mm)")},
        {QStringLiteral("height_in_mm"), QStringLiteral("Height (mm)")},
        {QStringLiteral("layer_height"), QStringLiteral("Layer Height")},
        {QStringLiteral("base_layer_height"), QStringLiteral("Base Layer Height")},
        {QStringLiteral("border_width"), QStringLiteral("Border Width")},
        {QStringLiteral("border_height"), QStringLiteral("Border Height")},
        {QStringLiteral("external_border"), QStringLiteral("External Border")},
        {QStringLiteral("borderless"), QStringLiteral("Borderless")},
        {QStringLiteral("brightness_compensation_name"), QStringLiteral("Brightness Compensation")},
        {QStringLiteral("luminance_factor"), QStringLiteral("Luminance Factor")},
        {QStringLiteral("luminance_method"), QStringLiteral("Luminance Method")},
        {QStringLiteral("luminance_offset"), QStringLiteral("Luminance Offset")},
        {QStringLiteral("luminance_offset_max"), QStringLiteral("Luminance Offset Max")},
        {QStringLiteral("luminance_power"), QStringLiteral("Luminance Power")},
        {QStringLiteral("luminance_weight"), QStringLiteral("Luminance Weight")},
        {QStringLiteral("light_intensity"), QStringLiteral("Light Intensity")},
        {QStringLiteral("light_temperature"), QStringLiteral("Light Temperature")},
        {QStringLiteral("lighting_visualizer"), QStringLiteral("Lighting Visualizer")},
        {QStringLiteral("color_match_method"), QStringLiteral("Color Match Method")},
        {QStringLiteral("depth_mode"), QStringLiteral("Depth Mode")},
        {QStringLiteral("min_depth"), QStringLiteral("Min Depth")},
        {QStringLiteral("max_depth"), QStringLiteral("Max Depth")},
        {QStringLiteral("min_detail"), QStringLiteral("Min Detail")},
        {QStringLiteral("smoothing"), QStringLiteral("Smoothing")},
        {QStringLiteral("median"), QStringLiteral("Median")},
        {QStringLiteral("negative"), QStringLiteral("Negative")},
        {QStringLiteral("reverse_litho"), QStringLiteral("Reverse Litho")},
        {QStringLiteral("flatten"), QStringLiteral("Flatten")},
        {QStringLiteral("flatten_first_slider"), QStringLiteral("Flatten First Slider")},
        {QStringLiteral("flat_image_scaling"), QStringLiteral("Flat Image Scaling")},
        {QStringLiteral("full_range"), QStringLiteral("Full Range")},
        {QStringLiteral("edit_image"), QStringLiteral("Edit Image")},
        {QStringLiteral("image"), QStringLiteral("Image File")},
        {QStringLiteral("filament_set"), QStringLiteral("Filament Set")},
        {QStringLiteral("slider_values"), QStringLiteral("Slider Values")},
        {QStringLiteral("match_filament_set"), QStringLiteral("Match Filament Set")},
        {QStringLiteral("match_slider_values"), QStringLiteral("Match Slider Values")},
        {QStringLiteral("red_shift"), QStringLiteral("Red Shift")},
        {QStringLiteral("green_shift"), QStringLiteral("Green Shift")},
        {QStringLiteral("blue_shift"), QStringLiteral("Blue Shift")},
        {QStringLiteral("srgb_linearize"), QStringLiteral("sRGB Linearize")},
        {QStringLiteral("legacy_luminance"), QStringLiteral("Legacy Luminance")},
        {QStringLiteral("strict_tolerance"), QStringLiteral("Strict Tolerance")},
        {QStringLiteral("bw_tolerance"), QStringLiteral("B/W Tolerance")},
        {QStringLiteral("gs_threshold"), QStringLiteral("GS Threshold")},
        {QStringLiteral("hsl_invert"), QStringLiteral("HSL Invert")},
        {QStringLiteral("transparency"), QStringLiteral("Transparency")},
        {QStringLiteral("extra_gap"), QStringLiteral("Extra Gap")},
        {QStringLiteral("inverted_color_pop"), QStringLiteral("Inverted Color Pop")},
        {QStringLiteral("bright_adjust_zero"), QStringLiteral("Bright Adjust Zero")},
        {QStringLiteral("adjustments"), QStringLiteral("Adjustments")},
        {QStringLiteral("spot_fixes"), QStringLiteral("Spot Fixes")},
        {QStringLiteral("transparent_mask_layers"), QStringLiteral("Transparent Mask Layers")},
        {QStringLiteral("baseThickness_mask_layers"), QStringLiteral("Base Thickness Mask Layers")},
        {QStringLiteral("disabled_match_layers"), QStringLiteral("Disabled Match Layers")},
    };
    return table;
}

// A missing field reads as an empty string, so an object with just the Brand "A" gives "A - ".
QString brandAndColor(const QJsonObject &filament)
{
    return filament.value(QStringLiteral("Brand")).toString() + QStringLiteral(" - ")
           + filament.value(QStringLiteral("Color")).toString();
}

} // namespace

// Looks the key up in the table first and otherwise derives a label: "foo_bar" becomes "Foo bar",
// with only the first letter raised, unlike the table's own entries.
QString displayLabel(const QString &key)
{
    const auto &table = labelTable();
    const auto it = table.constFind(key);
    if (it != table.constEnd())
        return *it;
    QString text = key;
    text.replace(QLatin1Char('_'), QLatin1Char(' '));
    // An empty key has no first character to change and stays an empty label.
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

// Gives the one-line text of a table cell. The key matters only for arrays, where the two filament
// lists are spelled out; other types are formatted by the type alone.
QString formatValue(const QString &key, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("Yes") : QStringLiteral("No");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Only a number inside the int range can equal its int truncation;
        // converting a larger one would be undefined.
        if (number >= double(std::numeric_limits<int>::min())
            && number <= double(std::numeric_limits<int>::max())) {
            const int whole = int(number);
            // JSON keeps its numbers as doubles here, so whole ones are found by comparing: 50.0
            // equals its truncation 50 and shows as "50", while 0.5 truncates to 0, differs and
            // falls through to "0.50".
            if (double(whole) == number)
                return QString::number(whole);
        }
        // Also reached by whole numbers beyond the int range: 3000000000 shows as "3000000000.00".
        return QString::number(number, 'f', 2);
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // Elements that are not objects are skipped. Two filaments give "A - Red; B - Blue", and
        // an empty list gives an empty text.
        if (key == QLatin1String("filament_set") || key == QLatin1String("match_filament_set")) {
            QStringList pieces;
            for (const QJsonValue &element : array)
                if (element.isObject())
                    pieces.append(brandAndColor(element.toObject()));
            return pieces.join(QStringLiteral("; "));
        }
        // Other arrays show their size instead of their content: [1, 2, 3] gives "[3 items]".
        return QStringLiteral("[%1 items]").arg(array.size());
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        // A lone filament object is recognised by its two fields, whatever its key; any other
        // object shows its number of fields.
        if (object.contains(QStringLiteral("Brand")) && object.contains(QStringLiteral("Color")))
            return brandAndColor(object);
        return QStringLiteral("{%1 fields}").arg(object.size());
    }
    // Null and undefined leave the switch and give an empty text, so a cell for a stored null
    // looks blank and the row colour alone tells that the key is there.
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return {};
}

} // namespace ProjectTreeText

ProjectTreeDiffWidget::ProjectTreeDiffWidget(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    parentTitle = new QLabel(this);
    parentTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    parentTable = makeTable();
    currentTitle = new QLabel(this);
    currentTitle->setStyleSheet(QStringLiteral("font-weight: bold;"));
    currentTable = makeTable();
    layout->addWidget(parentTitle);
    layout->addWidget(parentTable);
    layout->addWidget(currentTitle);
    layout->addWidget(currentTable);
    // Starts in the state without a selection: the hint and an empty parent table, with the second
    // section hidden.
    clear();
}

// Both tables share this set-up, which gives the three columns fillTable() writes by index: label,
// previous value, current value. The table is a child of the widget, which deletes it.
QTableWidget *ProjectTreeDiffWidget::makeTable()
{
    auto *table = new QTableWidget(0, 3, this);
    table->setHorizontalHeaderLabels({tr("Property"), tr("Previous"), tr("Current")});
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table->verticalHeader()->setVisible(false);
    // The cells are formatted texts with no way back to the JSON values, so editing is switched
    // off.
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    return table;
}

// Resets both sections. The parent title doubles as the hint and so stays visible, while the
// section for the current position disappears until showChangesFromCurrent() fills it again.
void ProjectTreeDiffWidget::clear()
{
    parentTitle->setText(tr("Select a node to view changes"));
    parentTitle->setVisible(true);
    parentTable->setRowCount(0);
    parentTable->setVisible(true);
    currentTitle->setVisible(false);
    currentTable->setRowCount(0);
    currentTable->setVisible(false);
}

// Takes the snapshot's values first, whereas fillTable() wants the previous side first, hence the
// swapped arguments below. A key of `previous` that `values` lacks would appear as a row of its
// own, marked as present only before. The other section is left as it is.
void ProjectTreeDiffWidget::showChangesFromParent(const QJsonObject &values, const QJsonObject &previous)
{
    parentTitle->setText(tr("Changes from parent"));
    parentTitle->setVisible(true);
    parentTable->setVisible(true);
    fillTable(parentTable, previous, values);
}

// Compares two full states and keeps the keys that differ. With {a: 1, b: 2} at the current
// position and {a: 1, b: 3, c: 4} at the node, `before` becomes {b: 2} and `after` {b: 3, c: 4}: b
// is shown as changed and c as present only at the node. In this table the "Previous" column is
// therefore the current position and the "Current" column the selected node.
void ProjectTreeDiffWidget::showChangesFromCurrent(const QUuid &nodeId, const QUuid &currentId,
                                                   const QJsonObject &nodeState,
                                                   const QJsonObject &currentState)
{
    // A node does not differ from itself, so the whole section is hidden rather than shown empty.
    if (nodeId == currentId) {
        currentTitle->setVisible(false);
        currentTable->setVisible(false);
        return;
    }
    QStringList keys = currentState.keys();
    // Remembers the keys already listed, so that one held by both states is compared once.
    QSet<QString> seen(keys.cbegin(), keys.cend());
    const QStringList nodeKeys = nodeState.keys();
    for (const QString &key : nodeKeys)
        if (!seen.contains(key)) {
            seen.insert(key);
            keys.append(key);
        }
    QJsonObject before;
    QJsonObject after;
    for (const QString &key : std::as_const(keys)) {
        const QJsonValue atCurrent = currentState.value(key);
        const QJsonValue atNode = nodeState.value(key);
        // A key absent from one state reads as undefined there, which differs from any stored
        // value, a stored null included.
        if (atCurrent == atNode)
            continue;
        // A side without the key must stay without it, since fillTable() picks the row colour by
        // which object contains the key.
        if (!atCurrent.isUndefined())
            before.insert(key, atCurrent);
        if (!atNode.isUndefined())
            after.insert(key, atNode);
    }
    currentTitle->setText(tr("Changes from current position"));
    currentTitle->setVisible(true);
    currentTable->setVisible(true);
    fillTable(currentTable, before, after);
}

// Builds one row for each key of either object. It does not compare the values: a key held by both
// is coloured as changed even if they are equal, so callers pass just the keys that differ.
void ProjectTreeDiffWidget::fillTable(QTableWidget *table, const QJsonObject &previous,
                                      const QJsonObject &current)
{
    // Drops the rows of the previous selection together with their items, which the table owns.
    table->setRowCount(0);
    QStringList keys = previous.keys();
    for (const QString &key : current.keys())
        if (!previous.contains(key))
            keys.append(key);
    // The raw keys are sorted, not the labels shown: "baseThickness_mask_layers" comes before
    // "base_layer_height" because 'T' has a lower code than '_'.
    std::sort(keys.begin(), keys.end()); // QString order: case-sensitive, by code unit

    // The backgrounds are fixed light colours, so the text colour is fixed as well; a dark
    // palette's light text would be hard to read on them.
    static const QColor textColour(40, 40, 40);
    static const QColor changedColour(255, 248, 220);
    static const QColor onlyPreviousColour(252, 228, 228);
    static const QColor onlyCurrentColour(228, 248, 228);

    // The rows must exist before setItem() can fill them.
    table->setRowCount(int(keys.size()));
    for (int row = 0; row < keys.size(); ++row) {
        const QString &key = keys.at(row);
        const bool inPrevious = previous.contains(key);
        const bool inCurrent = current.contains(key);
        // A side without the key gets an empty cell; the background then tells it from a value
        // whose text is empty.
        const QString texts[3] = {
            ProjectTreeText::displayLabel(key),
            inPrevious ? ProjectTreeText::formatValue(key, previous.value(key)) : QString(),
            inCurrent ? ProjectTreeText::formatValue(key, current.value(key)) : QString(),
        };
        const QColor &background = inPrevious && inCurrent ? changedColour
                                   : inPrevious            ? onlyPreviousColour
                                                           : onlyCurrentColour;
        for (int column = 0; column < 3; ++column) {
            auto *item = new QTableWidgetItem(texts[column]);
            item->setForeground(QBrush(textColour));
            item->setBackground(QBrush(background));
            // The table takes ownership of the item, so nothing here deletes it.
            table->setItem(row, column, item);
        }
    }
}
