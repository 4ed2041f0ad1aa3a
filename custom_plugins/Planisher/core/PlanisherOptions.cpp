#include "PlanisherOptions.h"

#include <QDebug>
#include <QRegularExpression>

namespace PlanisherKeys {
const QString outputFile = QStringLiteral("output_file");
const QString verticalWalls = QStringLiteral("vertical_walls");
const QString verticalWallsLegacy = QStringLiteral("verticalWalls");
const QString faceDown = QStringLiteral("face_down");
const QString faceDownLegacy = QStringLiteral("facedown");
const QString doubleSided = QStringLiteral("double_sided");
const QString doubleSidedLegacy = QStringLiteral("doubleSided");
const QString xOffset = QStringLiteral("x_offset");
const QString xOffsetLegacy = QStringLiteral("xOffset");
const QString yOffset = QStringLiteral("y_offset");
const QString yOffsetLegacy = QStringLiteral("yOffset");
} // namespace PlanisherKeys

namespace {

// Null counts as absent, so a null under the current key still lets the legacy key speak.
bool isSet(const QJsonValue& value)
{
    return !value.isUndefined() && !value.isNull();
}

} // namespace

QJsonValue pick(const QJsonObject& params, const QString& key, const QString& legacyKey)
{
    const QJsonValue current = params.value(key);
    // The current key wins even with a value of no use: an array under "face_down" hides a true
    // under "facedown", and toBoolCoerce then gives the fallback.
    if (isSet(current))
        return current;
    if (legacyKey.isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    const QJsonValue legacy = params.value(legacyKey);
    if (isSet(legacy))
        return legacy;
    return QJsonValue(QJsonValue::Undefined);
}

bool toBoolCoerce(const QJsonValue& value, bool fallback)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble() != 0.0;
    case QJsonValue::String: {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("1") || text == QLatin1String("true") || text == QLatin1String("yes")
            || text == QLatin1String("on"))
            return true;
        if (text == QLatin1String("0") || text == QLatin1String("false") || text == QLatin1String("no")
            || text == QLatin1String("off"))
            return false;
        // Only the listed words count, so the text "2" ends here although the number 2 is true.
        return fallback;
    }
    default:
        return fallback;
    }
}

double toDoubleCoerce(const QJsonValue& value, double fallback)
{
    switch (value.type()) {
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QJsonValue::String: {
        const QString trimmed = value.toString().trimmed();
        if (trimmed.isEmpty())
            return fallback;
        const QString lower = trimmed.toLower();
        if (lower == QLatin1String("true") || lower == QLatin1String("yes") || lower == QLatin1String("on"))
            return 1.0;
        if (lower == QLatin1String("false") || lower == QLatin1String("no") || lower == QLatin1String("off"))
            return 0.0;
        QString text = trimmed;
        // Must come before the match, which knows only the point: "1,5 mm" becomes "1.5mm" once
        // the spaces are gone, and 1.5 is captured.
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        text.remove(QChar(0x2009));
        text.remove(QLatin1Char(' '));
        // Not anchored, so text before and after the number is skipped; the second alternative
        // admits a number without a leading digit, such as ".5". Static, so the pattern is built
        // once.
        static const QRegularExpression number(
            QStringLiteral("([+-]?(?:\\d+\\.?\\d*|\\d*\\.\\d+)(?:[eE][+-]?\\d+)?)"));
        const QRegularExpressionMatch match = number.match(text);
        if (!match.hasMatch())
            return fallback;
        bool ok = false;
        const double result = match.captured(1).toDouble(&ok);
        // A match can still fail to convert: "1e999" fits the pattern but overflows a double.
        return ok ? result : fallback;
    }
    default:
        return fallback;
    }
}

FlattenOpts parseFlattenOpts(const QJsonObject& params)
{
    using namespace PlanisherKeys;
    FlattenOpts opts;
    const QJsonValue output = params.value(outputFile);
    if (output.isString())
        opts.outputFile = output.toString();
    // The fallbacks here repeat the defaults in FlattenOpts; change both together.
    opts.verticalWalls = toBoolCoerce(pick(params, verticalWalls, verticalWallsLegacy), false);
    opts.faceDown = toBoolCoerce(pick(params, faceDown, faceDownLegacy), false);
    opts.doubleSided = toBoolCoerce(pick(params, doubleSided, doubleSidedLegacy), false);
    opts.xOffset = toDoubleCoerce(pick(params, xOffset, xOffsetLegacy), 0.0);
    opts.yOffset = toDoubleCoerce(pick(params, yOffset, yOffsetLegacy), 0.0);
    if (!params.contains(faceDown) && params.contains(faceDownLegacy))
        qWarning().noquote() << "[Planisher] Using legacy key 'facedown'; prefer 'face_down'.";
    return opts;
}

std::optional<quint64> parseMeshId(const QJsonObject& params)
{
    const QJsonValue value = params.value(QStringLiteral("meshId"));
    if (!isSet(value))
        return std::nullopt;
    bool ok = false;
    // The text "42" gives 42; a text that is no number, or one beyond 64 bits, leaves ok false and
    // gives 0.
    const quint64 id = value.toString().toULongLong(&ok, 10);
    return ok ? id : 0;
}
