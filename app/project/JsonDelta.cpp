/*
 * Records how two JSON objects differ and replays that record in either direction. One pass over
 * the newer object finds added and changed keys, a second over the older one finds dropped keys.
 * Applying a half removes the keys listed for that direction and then writes its values.
 */
#include "project/JsonDelta.h"

#include <QJsonArray>

#include <cmath>

namespace {

// Whether two values of one key differ; values of different types are not compared.
bool valuesDiffer(const QJsonValue &a, const QJsonValue &b)
{
    if (a.isString() && b.isString())
        return a.toString() != b.toString();
    if (a.isDouble() && b.isDouble()) {
        const double x = a.toDouble(), y = b.toDouble();
        // NaN on either side counts as a change, even when both are NaN.
        return std::isnan(x) || std::isnan(y) || x != y;
    }
    if (a.isBool() && b.isBool())
        return a.toBool() != b.toBool();
    if (a.isArray() && b.isArray())
        return a.toArray() != b.toArray();
    if (a.isObject() && b.isObject())
        return a.toObject() != b.toObject();
    // Reached for mixed types and for null against null: 1 becoming "1" leaves no trace in the
    // delta.
    return false;
}

} // namespace

QJsonObject makeJsonDelta(const QJsonObject &before, const QJsonObject &after)
{
    QJsonObject undo, redo;
    QJsonArray undoRemove, redoRemove;
    // Example: {a:1, b:2} to {a:3, c:4} gives undo {a:1, b:2}, redo {a:3, c:4}, undo_remove [c]
    // and redo_remove [b].
    for (auto it = after.begin(); it != after.end(); ++it) {
        const auto old = before.constFind(it.key());
        if (old == before.constEnd()) {
            redo.insert(it.key(), it.value());
            undoRemove.append(it.key());
        } else if (valuesDiffer(old.value(), it.value())) {
            undo.insert(it.key(), old.value());
            redo.insert(it.key(), it.value());
        }
    }
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (!after.contains(it.key())) {
            undo.insert(it.key(), it.value());
            redoRemove.append(it.key());
        }
    }
    // The removal lists need no test, as each removed key also has a value in the opposite half.
    if (undo.isEmpty() && redo.isEmpty())
        return {};
    QJsonObject delta{{QStringLiteral("undo"), undo}, {QStringLiteral("redo"), redo}};
    if (!undoRemove.isEmpty())
        delta.insert(QStringLiteral("undo_remove"), undoRemove);
    if (!redoRemove.isEmpty())
        delta.insert(QStringLiteral("redo_remove"), redoRemove);
    return delta;
}

QJsonObject applyJsonDelta(QJsonObject body, const QJsonObject &delta, bool redo)
{
    // An absent entry reads as an empty object or array, so an empty delta returns the body
    // unchanged.
    const QJsonObject values = delta.value(redo ? QStringLiteral("redo") : QStringLiteral("undo")).toObject();
    const QJsonArray removed = delta.value(redo ? QStringLiteral("redo_remove") : QStringLiteral("undo_remove")).toArray();
    for (const QJsonValue &key : removed)
        body.remove(key.toString());
    for (auto it = values.begin(); it != values.end(); ++it)
        body.insert(it.key(), it.value());
    return body;
}
