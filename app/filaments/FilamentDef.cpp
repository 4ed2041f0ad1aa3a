/*
 * Implements the filament record: its colour caches, its JSON and CSV forms, checks of incoming
 * values and comparisons with other records. The JSON and CSV readers replace much of what they
 * cannot use with defaults and still return a record; the separate problem lists tell the caller
 * what was wrong. The cached cmy, lab and secondaryCmy values must follow the colours, so code
 * that writes a colour field directly has to refresh them, as the setters do. The writers use the
 * stored tags and leave hidden ones out.
 */
#include "filaments/FilamentDef.h"

#include "filaments/TagSystem.h"
#include "startup/StartupTables.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {

// The negated test also catches NaN, for which every comparison is false, and turns it into 0.
inline float clampUnit(float value)
{
    if (!(value > 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

QString trText(const char *text)
{
    return QCoreApplication::translate("TaggableItem", text);
}

// The process-wide names of the four secondary effect kinds (start-up table).
const QStringList &secondaryNames()
{
    return StartupTables::secondaryTypeNames();
}

// What an entry with a secondary kind but no "Secondary_Color" reads as.
QString missingSecondaryColorText()
{
    // Eight digits are read as alpha, red, green and blue, so this is black with alpha 0. It
    // differs from "#000000", which is opaque.
    return QStringLiteral("#00000000");
}

// Alpha is dropped: transparent black comes out as "#000000" and would read back as opaque black.
// toJson has to allow for this.
QString hexName(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

CmykD toDouble(const CmykF &value)
{
    return {double(value[0]), double(value[1]), double(value[2]), double(value[3])};
}

// Quotes a CSV field when it would otherwise not read back as one field.
QString csvField(const QString &text)
{
    // A text without these characters goes out unchanged. One such as 5" roll is wrapped and its
    // quote doubled, giving "5"" roll", which CsvReader turns back into the original.
    if (!text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') && !text.contains(u'\r'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Gives null both for a column the header lacks and for a row too short to reach it, so callers
// keep the record's default in either case. The pointer refers into the row's list and is good
// only while that list is unchanged.
const QString *fieldAt(const QStringList &fields, const std::map<QString, int> &columns, const char *column)
{
    auto it = columns.find(QString::fromLatin1(column));
    if (it == columns.end() || it->second < 0 || it->second >= fields.size())
        return nullptr;
    return &fields.at(it->second);
}

} // namespace

// Both limits count as possible. The finite test refuses NaN and infinities.
bool FilamentLimits::isPossibleTd(double td)
{
    return std::isfinite(td) && td >= MinimumTd && td <= MaximumTd;
}

QStringList FilamentDef::impossibleValues() const
{
    QStringList problems;
    if (!FilamentLimits::isPossibleTd(transmissivity))
        problems.append(trText("TD %1 is not a transmission distance a filament can have (%2 to %3)")
                            .arg(QString::number(transmissivity))
                            .arg(FilamentLimits::MinimumTd)
                            .arg(FilamentLimits::MaximumTd));
    if (!color.isValid())
        problems.append(trText("it has no colour"));
    return problems;
}

// The problems are collected before anything is replaced, so the messages name the original
// values. The colour goes through setColor to keep the caches in step, and 4.0 is also what
// readJson uses when the value is absent.
QStringList FilamentDef::replaceImpossibleValues()
{
    const QStringList problems = impossibleValues();
    if (!FilamentLimits::isPossibleTd(transmissivity))
        transmissivity = 4.0;
    if (!color.isValid())
        setColor(QColor(Qt::white));
    return problems;
}

// Divides the black share out of the inks and returns 0 as the fourth value. Red 0.5 with black
// 0.2 gives cyan 0.5 / 0.8 = 0.625. Full black would divide by zero, so it returns no ink at all.
CmykF rgbToCmy(float red, float green, float blue, float black)
{
    if (black >= 1.0f)
        return {0.0f, 0.0f, 0.0f, 0.0f};
    const float scale = 1.0f - black;
    return {clampUnit((1.0f - red) / scale), clampUnit((1.0f - green) / scale),
            clampUnit((1.0f - blue) / scale), 0.0f};
}

CmykF rgbaToCmy(float red, float green, float blue, float /*alpha*/)
{
    return rgbToCmy(red, green, blue, 0.0f);
}

CmykF colorToCmy(const QColor &color)
{
    return rgbToCmy(color.redF(), color.greenF(), color.blueF(), 0.0f);
}

// The fourth value returned is an alpha of 1, not black. Cyan 0.25 with black 0.2 gives red 0.75 *
// 0.8 = 0.6. With black at 0 this undoes rgbToCmy.
std::array<float, 4> cmyToRgb(float cyan, float magenta, float yellow, float black)
{
    const float keep = 1.0f - black;
    return {clampUnit((1.0f - cyan) * keep), clampUnit((1.0f - magenta) * keep),
            clampUnit((1.0f - yellow) * keep), 1.0f};
}

// Scales the CIEDE2000 distance up when the lightness differs: a gap of 40 in L gives a weight of
// 1.2, so a distance of 10 becomes 12. Equal lightness leaves the distance as it is.
float lightnessWeightedDeltaE(const QColor &first, const QColor &second)
{
    const Lab a = rgbToLab(first.redF(), first.greenF(), first.blueF());
    const Lab b = rgbToLab(second.redF(), second.greenF(), second.blueF());
    const double weight = std::fabs(a.L - b.L) / 200.0 + 1.0;
    return float(deltaE2000(a, b) * weight);
}

// An index outside the name table comes back as its number in text form, so the call has no
// failing case.
QString secondaryTypeName(int secondaryType)
{
    const QStringList &names = secondaryNames();
    if (secondaryType < 0 || secondaryType >= names.size())
        return QString::number(secondaryType);
    return names.at(secondaryType);
}

// Accepts a number or a kind name in any case. Unknown names and numbers outside the valid kinds
// both give 0, so a caller that must tell them from a real 0 has to look at the text itself, as
// fromCsvRow does.
int secondaryTypeFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    bool ok = false;
    const int number = trimmed.toInt(&ok, 10);
    if (ok)
        return isValidSecondaryType(number) ? number : 0;
    const QStringList &names = secondaryNames();
    for (int i = 0; i < names.size(); ++i) {
        if (trimmed.compare(names.at(i), Qt::CaseInsensitive) == 0)
            return i;
    }
    return 0;
}

// Creates no uuid. Whoever uses this constructor must set one before handing the record out, as
// the other constructors, duplicate and the two readers do.
FilamentDef::FilamentDef(NoUuid) : TaggableItem(nullptr) {}

FilamentDef::FilamentDef() : FilamentDef(NoUuid{})
{
    uuid = QUuid::createUuid();
}

FilamentDef::FilamentDef(bool ownedValue, const QColor &colorValue, const QString &brandValue,
                         const QString &nameValue, double transmissivityValue, const QString &typeValue,
                         int secondaryTypeValue, const QColor &secondaryColorValue,
                         float secondaryStrengthValue)
    : FilamentDef(NoUuid{})
{
    owned = ownedValue;
    color = colorValue;
    brand = brandValue;
    name = nameValue;
    transmissivity = transmissivityValue;
    type = typeValue;
    secondaryType = secondaryTypeValue;
    secondaryColor = secondaryColorValue;
    secondaryStrength = secondaryStrengthValue;
    // The fields above were written directly, so the caches still belong to the old colours until
    // this call.
    updateColorCaches();
    uuid = QUuid::createUuid();
}

// Recomputes all three caches from the current colours, for code that assigns color or
// secondaryColor without the setters.
void FilamentDef::updateColorCaches()
{
    cmy = toDouble(colorToCmy(color));
    lab = colorToLab(color);
    secondaryCmy = toDouble(colorToCmy(secondaryColor));
}

void FilamentDef::setColor(const QColor &value)
{
    color = value;
    cmy = toDouble(colorToCmy(color));
    lab = colorToLab(color);
}

// Marks the colour as given whatever the value is, even an invalid one. readJson corrects the flag
// afterwards.
void FilamentDef::setSecondaryColor(const QColor &value)
{
    secondaryColor = value;
    secondaryColorGiven = true;
    secondaryCmy = toDouble(colorToCmy(secondaryColor));
}

// The copy has the same content but a fresh uuid, so the two records can be told apart. The caches
// are copied along with their colours and need no recomputing.
FilamentDefPtr FilamentDef::duplicate() const
{
    auto copy = std::shared_ptr<FilamentDef>(new FilamentDef(NoUuid{}));
    copy->owned = owned;
    copy->color = color;
    copy->secondaryColor = secondaryColor;
    copy->secondaryStrength = secondaryStrength;
    copy->secondaryType = secondaryType;
    copy->secondaryColorGiven = secondaryColorGiven;
    copy->cmy = cmy;
    copy->secondaryCmy = secondaryCmy;
    copy->lab = lab;
    copy->brand = brand;
    copy->name = name;
    copy->transmissivity = transmissivity;
    copy->type = type;
    copy->uuid = QUuid::createUuid();
    // Stored tags stay stored; hidden search aliases stay hidden.
    const QStringList kept = storedTags();
    for (const QString &tag : tags())
        copy->addTag(tag, kept.contains(tag));
    return copy;
}

// Takes over the content of the other record but keeps this record's own uuid, so whatever refers
// to it by uuid still finds it. A null or identical source changes nothing.
void FilamentDef::assign(const FilamentDefPtr &other)
{
    if (!other || other.get() == this)
        return;
    owned = other->owned;
    color = other->color;
    brand = other->brand;
    name = other->name;
    transmissivity = other->transmissivity;
    type = other->type;
    secondaryType = other->secondaryType;
    secondaryColor = other->secondaryColor;
    secondaryColorGiven = other->secondaryColorGiven;
    secondaryStrength = other->secondaryStrength;
    copyTagState(*other);
    updateColorCaches();
}

FilamentDefPtr FilamentDef::fromJsonUnregistered(const QJsonObject &object)
{
    return readJson(object, false);
}

FilamentDefPtr FilamentDef::fromJson(const QJsonObject &object)
{
    return readJson(object, true);
}

// A missing key or a value of the wrong JSON type takes the default given in each line, so this
// does not fail. A colour text that cannot be parsed leaves an invalid colour, which
// replaceImpossibleValues turns into white. Use jsonProblems to learn what was wrong with the
// input.
FilamentDefPtr FilamentDef::readJson(const QJsonObject &object, bool registerTags)
{
    auto record = std::shared_ptr<FilamentDef>(new FilamentDef(NoUuid{}));
    record->owned = object.value(QLatin1String("Owned")).toBool(true);
    record->setColor(QColor::fromString(object.value(QLatin1String("Color")).toString(QStringLiteral("#ffffff"))));
    record->brand = object.value(QLatin1String("Brand")).toString(QStringLiteral("INVALID")).trimmed();
    record->name = object.value(QLatin1String("Name")).toString(QStringLiteral("INVALID")).trimmed();
    record->transmissivity = object.value(QLatin1String("Transmissivity")).toDouble(4.0);
    record->type = object.value(QLatin1String("Type")).toString(QStringLiteral("PLA")).trimmed();
    record->uuid = QUuid::fromString(object.value(QLatin1String("uuid")).toString());

    // Without a kind the other secondary keys are ignored and the record keeps its defaults.
    if (object.contains(QLatin1String("Secondary_Type"))) {
        const int kind = object.value(QLatin1String("Secondary_Type")).toInt(0);
        // Only the four known kinds exist; anything else reads as none.
        record->secondaryType = isValidSecondaryType(kind) ? kind : 0;
        record->setSecondaryColor(QColor::fromString(
            object.value(QLatin1String("Secondary_Color")).toString(missingSecondaryColorText())));
        // Has to follow setSecondaryColor, which sets the flag to true; it must be false when the
        // entry had no such key, because toJson relies on it.
        record->secondaryColorGiven = object.contains(QLatin1String("Secondary_Color"));
        record->secondaryStrength = float(object.value(QLatin1String("Secondary_Strength")).toDouble(0.0));
    }

    const QJsonValue tagsValue = object.value(QLatin1String("Tags"));
    if (tagsValue.isArray()) {
        // With registerTags false the record's signals are blocked while the tags go in, so
        // nothing connected to it hears of them. The earlier blocking state is restored
        // afterwards.
        const bool wasBlocked = record->blockSignals(!registerTags);
        const QJsonArray tagArray = tagsValue.toArray();
        for (const QJsonValue &tag : tagArray)
            record->addTag(tag.toString(), true);
        record->blockSignals(wasBlocked);
    }

    // Covers a missing uuid as well as text that is not one.
    if (record->uuid.isNull())
        record->uuid = QUuid::createUuid();
    return record;
}

// Names the values that readJson would quietly replace or that no filament can have, without
// building a record. Absent keys are accepted, except a missing secondary colour when the caller
// does not allow it. An empty list means nothing was found.
QStringList FilamentDef::jsonProblems(const QJsonObject &object, bool missingSecondaryColorAllowed)
{
    QStringList problems;
    const auto describe = [](const QJsonValue &value) {
        switch (value.type()) {
        case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
        case QJsonValue::Double: return QString::number(value.toDouble());
        case QJsonValue::String: return u'"' + value.toString() + u'"';
        case QJsonValue::Array: return trText("a list");
        case QJsonValue::Object: return trText("an object");
        case QJsonValue::Null: return QStringLiteral("null");
        case QJsonValue::Undefined: break;
        }
        return QString();
    };
    // Builds a message from the key, the value as found and the expected kind, for example "Owned"
    // is "yes", not true or false.
    const auto wrong = [&](const char *key, const char *expected) {
        problems.append(trText("\"%1\" is %2, not %3")
                            .arg(QLatin1String(key), describe(object.value(QLatin1String(key))), trText(expected)));
    };
    const auto has = [&](const char *key) { return object.contains(QLatin1String(key)); };
    const auto value = [&](const char *key) { return object.value(QLatin1String(key)); };
    const auto checkColor = [&](const char *key) {
        if (!has(key))
            return;
        if (!value(key).isString())
            wrong(key, "a colour text");
        else if (!QColor::fromString(value(key).toString()).isValid())
            problems.append(trText("\"%1\": \"%2\" is not a colour").arg(QLatin1String(key), value(key).toString()));
    };
    const auto checkNumber = [&](const char *key) {
        if (has(key) && (!value(key).isDouble() || !std::isfinite(value(key).toDouble())))
            wrong(key, "a number");
    };

    if (has("Owned") && !value("Owned").isBool())
        wrong("Owned", "true or false");
    checkColor("Color");
    for (const char *key : {"Brand", "Name", "Type", "uuid"}) {
        if (has(key) && !value(key).isString())
            wrong(key, "a text");
    }
    checkNumber("Transmissivity");
    // The type and finite tests are repeated so that a text value gets just the message from
    // checkNumber and not a second one about its range.
    if (has("Transmissivity") && value("Transmissivity").isDouble()
        && std::isfinite(value("Transmissivity").toDouble())
        && !FilamentLimits::isPossibleTd(value("Transmissivity").toDouble()))
        problems.append(trText("\"%1\" is %2, not a transmission distance a filament can have (%3 to %4)")
                            .arg(QLatin1String("Transmissivity"), QString::number(value("Transmissivity").toDouble()))
                            .arg(FilamentLimits::MinimumTd)
                            .arg(FilamentLimits::MaximumTd));
    if (has("Secondary_Type")) {
        const QJsonValue kind = value("Secondary_Type");
        // The fallback of -1 puts a value that is not a number out of range too. The floor
        // comparison refuses fractions, so 2 passes and 1.5 does not.
        const double number = kind.toDouble(-1.0);
        if (!kind.isDouble() || number < 0.0 || number > 3.0 || number != std::floor(number))
            wrong("Secondary_Type", "a whole number from 0 to 3");
        // The colour matters for every kind but "None"; without it the
        // entry reads as transparent black.
        if (!has("Secondary_Color") && kind.toDouble(0.0) != 0.0 && !missingSecondaryColorAllowed)
            problems.append(trText("\"%1\" is missing").arg(QLatin1String("Secondary_Color")));
        checkColor("Secondary_Color");
        checkNumber("Secondary_Strength");
    }
    if (has("Tags")) {
        const QJsonValue tags = value("Tags");
        // A value that is not an array gives an empty array below, so the loop is skipped and the
        // result stays false. One element that is not a string is enough to reject the list.
        bool texts = tags.isArray();
        const QJsonArray array = tags.toArray();
        for (const QJsonValue &tag : array)
            texts = texts && tag.isString();
        if (!texts)
            wrong("Tags", "a list of texts");
    }
    return problems;
}

// Tolerates a missing secondary colour, since readJson has a defined reading for it.
QStringList FilamentDef::entryProblems(const QJsonValue &entry)
{
    if (!entry.isObject())
        return {trText("it is not a filament object")};
    return jsonProblems(entry.toObject(), true);
}

// Stricter than entryProblems: brand, name and colour must be present and not blank. A value of
// the wrong type is left to entryProblems, so it is not also called missing.
QStringList FilamentDef::dropProblems(const QJsonObject &object)
{
    QStringList problems;
    for (const char *key : {"Brand", "Name", "Color"}) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || (value.isString() && value.toString().trimmed().isEmpty()))
            problems.append(trText("\"%1\" is missing").arg(QLatin1String(key)));
    }
    return problems + entryProblems(object);
}

// With clearOwned the entry says not owned whatever the record says; the record itself is
// unchanged. The secondary keys are written just for a kind other than 0.
QJsonObject FilamentDef::toJson(bool clearOwned) const
{
    QJsonObject object;
    object.insert(QLatin1String("Owned"), clearOwned ? false : owned);
    object.insert(QLatin1String("Color"), hexName(color));
    object.insert(QLatin1String("Brand"), brand);
    object.insert(QLatin1String("Name"), name);
    object.insert(QLatin1String("Transmissivity"), transmissivity);
    object.insert(QLatin1String("Type"), type);
    object.insert(QLatin1String("uuid"), uuid.toString(QUuid::WithBraces));
    if (secondaryType != 0) {
        object.insert(QLatin1String("Secondary_Type"), secondaryType);
        // An entry that came without a secondary colour is written without one again. Writing it
        // would store "#000000", which reads back as opaque black and not as the transparent black
        // the record holds.
        const bool asRead = !secondaryColorGiven
                            && secondaryColor.rgba() == QColor::fromString(missingSecondaryColorText()).rgba();
        if (!asRead)
            object.insert(QLatin1String("Secondary_Color"), hexName(secondaryColor));
        object.insert(QLatin1String("Secondary_Strength"), double(secondaryStrength));
    }
    object.insert(QLatin1String("Tags"), QJsonArray::fromStringList(storedTags()));
    return object;
}

// Builds a record from one row, with columns mapping upper-case header names to positions. If
// refusals is given, an unreadable colour or TD goes there, so the caller can turn the row down;
// otherwise it counts as an ordinary problem. A record is returned in both cases, and either list
// may be null.
FilamentDefPtr FilamentDef::fromCsvRow(const QStringList &fields, const std::map<QString, int> &columns,
                                       QStringList *problems, QStringList *refusals)
{
    auto record = std::shared_ptr<FilamentDef>(new FilamentDef(NoUuid{}));
    // A value that cannot be read takes the reader's default; the problem
    // names the column, the text and what it was read as.
    const auto report = [&](const char *column, const QString &text, const QString &readAs) {
        if (problems)
            problems->append(trText("%1 '%2' read as %3").arg(QLatin1String(column), text, readAs));
    };
    // A number that is finite, or a reason why the text is not one.
    const auto readNumber = [&](const char *column, const QString &text, double *value) {
        bool ok = false;
        const double number = text.toDouble(&ok);
        // The conversion accepts "inf" and "nan" as numbers, hence the extra finite test.
        if (ok && std::isfinite(number)) {
            *value = number;
            return;
        }
        *value = 0.0;
        report(column, text, QStringLiteral("0"));
    };

    // What the exporter writes ("false") reads back as not owned, as does
    // the upper-case form of older files.
    if (const QString *owned = fieldAt(fields, columns, "OWNED")) {
        // Blank text counts as not owned without a report. Text in neither list also reads as not
        // owned but is reported.
        const QString text = owned->trimmed();
        static const QStringList yes{QStringLiteral("true"), QStringLiteral("yes"), QStringLiteral("1")};
        static const QStringList no{QStringLiteral("false"), QStringLiteral("no"), QStringLiteral("0")};
        if (text.isEmpty() || no.contains(text, Qt::CaseInsensitive))
            record->owned = false;
        else if (yes.contains(text, Qt::CaseInsensitive))
            record->owned = true;
        else
            report("Owned", text, QStringLiteral("false"));
    }
    if (const QString *color = fieldAt(fields, columns, "COLOR")) {
        const QString text = color->trimmed();
        record->setColor(QColor::fromString(text));
        // Unreadable text becomes black in both modes, so the record has a valid colour even if
        // the caller goes on after a refusal.
        if (!record->color.isValid()) {
            // What the report says it is read as, and what the record is.
            record->setColor(QColor(Qt::black));
            if (refusals)
                refusals->append(trText("Color '%1' is not a colour").arg(text));
            else
                report("Color", text, hexName(record->color));
        }
    } else {
        // No colour value at all leaves the colour invalid, which impossibleValues reports. This
        // keeps a missing colour distinct from one that could not be read.
        record->setColor(QColor());
    }
    if (const QString *brand = fieldAt(fields, columns, "BRAND"))
        record->brand = brand->trimmed();
    if (const QString *name = fieldAt(fields, columns, "NAME"))
        record->name = name->trimmed();
    if (const QString *td = fieldAt(fields, columns, "TD")) {
        const QString text = td->trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok && std::isfinite(number))
            record->transmissivity = number;
        else if (refusals) {
            // Set to 0 to match what readNumber leaves when no refusal list is given.
            record->transmissivity = 0.0;
            refusals->append(trText("TD '%1' is not a number").arg(text));
        } else
            readNumber("TD", text, &record->transmissivity);
    }
    // The type is stored in upper case here, while readJson keeps it as written; sameIdentity
    // ignores the difference.
    if (const QString *type = fieldAt(fields, columns, "TYPE"))
        record->type = type->toUpper().trimmed();

    if (const QString *tags = fieldAt(fields, columns, "TAGS")) {
        // Tags in a file are the user's own: keep every one that has text.
        const QStringList parts = tags->trimmed().split(u'|');
        // Splitting "matte||silk" gives an empty middle part, which is skipped. Blanks around an
        // inner tag are kept, as the trim covers the ends of the whole field alone.
        for (const QString &part : parts) {
            if (!part.isEmpty())
                record->addTag(part, true);
        }
    }

    const QString *kind = fieldAt(fields, columns, "SECONDARY_TYPE");
    const QString *secondColor = fieldAt(fields, columns, "SECONDARY_COLOR");
    const QString *strength = fieldAt(fields, columns, "SECONDARY_STRENGTH");
    // The test is on the header, not the row: unless all three columns exist, none is used. A
    // short row under a full header still gets in, with blank texts that read as kind 0, an
    // invalid colour and strength 0.
    if (columns.count(QStringLiteral("SECONDARY_TYPE")) && columns.count(QStringLiteral("SECONDARY_COLOR"))
        && columns.count(QStringLiteral("SECONDARY_STRENGTH"))) {
        const QString kindText = kind ? kind->trimmed() : QString();
        record->secondaryType = secondaryTypeFromText(kindText);
        bool isNumber = false;
        const int kindNumber = kindText.toInt(&isNumber, 10);
        // Kind 0 may be meant or may be the fallback. Blank text, a number equal to 0 and the name
        // of kind 0 are meant; anything else that ended up as 0, such as "7", is reported.
        if (!kindText.isEmpty() && record->secondaryType == 0 && !(isNumber && kindNumber == 0)
            && kindText.compare(secondaryTypeName(0), Qt::CaseInsensitive) != 0)
            report("Secondary_Type", kindText, secondaryTypeName(record->secondaryType));
        const QString colorText = secondColor ? secondColor->trimmed() : QString();
        record->setSecondaryColor(QColor::fromString(colorText));
        if (!colorText.isEmpty() && !record->secondaryColor.isValid())
            report("Secondary_Color", colorText, hexName(record->secondaryColor));
        const QString strengthText = strength ? strength->trimmed() : QString();
        double value = 0.0;
        // A blank strength is a plain 0, so it skips the reader and causes no report.
        if (!strengthText.isEmpty())
            readNumber("Secondary_Strength", strengthText, &value);
        record->secondaryStrength = float(value);
        if (!std::isfinite(record->secondaryStrength)) {
            // Finite as a double, too large for the stored float.
            record->secondaryStrength = 0.0f;
            report("Secondary_Strength", strengthText, QStringLiteral("0"));
        }
    }

    if (const QString *uuidText = fieldAt(fields, columns, "UUID")) {
        if (!uuidText->trimmed().isEmpty())
            record->uuid = QUuid::fromString(uuidText->trimmed());
    }
    // A missing, blank or malformed uuid ends up here and gets a new one, so two readings of such
    // a row give records with different uuids.
    if (record->uuid.isNull())
        record->uuid = QUuid::createUuid();
    return record;
}

// Writes one line including its line break; the order of the fields must match the header the
// caller writes. TD and strength keep three significant digits, so 12.345 is stored as 12.3,
// whereas toJson keeps the full value. Tags are joined with the bar that fromCsvRow splits at.
QString FilamentDef::toCsvRow(bool clearOwned) const
{
    const QStringList fields{
        csvField(brand),
        csvField(type),
        hexName(color),
        csvField(name),
        QString::number(transmissivity, 'g', 3),
        csvField(storedTags().join(u'|')),
        csvField(secondaryTypeName(secondaryType)),
        hexName(secondaryColor),
        QString::number(double(secondaryStrength), 'g', 3),
        (!clearOwned && owned) ? QStringLiteral("true") : QStringLiteral("false"),
        uuid.toString(QUuid::WithBraces),
    };
    return fields.join(u',') + u'\n';
}

// The compact form is a single line of the main values. The full form rounds TD to two significant
// digits, so 12.34 shows as 12 there and as 12.3 in the compact one.
QString FilamentDef::toolTip(bool compact) const
{
    if (compact) {
        return QStringList{brand, type, name, hexName(color), QString::number(transmissivity, 'g', 3)}.join(u' ');
    }
    QString text = owned ? trText("Owned") : trText("Unowned");
    text += trText(" Type: ") + type;
    text += trText(" Brand: ") + brand;
    text += trText("\nColor Name: ") + name;
    text += trText(" Hex Code: ") + hexName(color);
    text += trText(" TD: ") + QString::number(transmissivity, 'g', 2);
    if (secondaryType != 0) {
        // The kind name is translated for display. toCsvRow writes it untranslated, because
        // secondaryTypeFromText compares with the table's own names.
        text += trText("\nSecondary Type: ") + trText(secondaryTypeName(secondaryType).toUtf8().constData());
        text += trText(" Secondary Color: ") + hexName(secondaryColor);
        text += trText(" Secondary Strength: %1").arg(double(secondaryStrength), 0, 'f', 3);
    }
    text += trText("\nTags: ") + tagList().join(u',');
    return text;
}

// Compares type, brand and name without regard to case. The uuid and the colour play no part, so
// two separate records can have the same identity.
bool FilamentDef::sameIdentity(const FilamentDefPtr &other) const
{
    if (!other)
        return false;
    return type.toUpper() == other->type.toUpper() && brand.toUpper() == other->brand.toUpper()
           && name.toUpper() == other->name.toUpper();
}

bool FilamentDef::sameVisibleTags(const FilamentDefPtr &other) const
{
    if (!other)
        return false;
    // Compares the tags that are stored with each record, so a change to a
    // tag the registry hides is still seen as a change.
    const QStringList mine = storedTags();
    // The loop below checks one direction, so without the size test a record tagged "silk" would
    // match one tagged "silk" and "matte".
    if (mine.size() != other->storedTags().size())
        return false;
    return std::all_of(mine.cbegin(), mine.cend(), [&](const QString &tag) { return other->hasTagText(tag); });
}

// Both ends are included: with reference 4 and tolerance 0.5, values from 3.5 to 4.5 pass. NaN
// fails.
static bool withinTolerance(double value, double reference, double tolerance)
{
    return value >= reference - tolerance && value <= reference + tolerance;
}

bool FilamentDef::sameColorAndTransmissivity(const FilamentDefPtr &other, double tolerance) const
{
    if (!other)
        return false;
    // The colours must match exactly, alpha included; the tolerance applies to the transmission
    // distance alone.
    return color.rgba() == other->color.rgba()
           && withinTolerance(transmissivity, other->transmissivity, tolerance);
}

// Says whether two records describe the same filament in content, leaving out owned and uuid. The
// first check also rejects a null record, which the later lines rely on when they dereference it.
bool FilamentDef::sameContent(const FilamentDefPtr &other, double tolerance) const
{
    if (!sameColorAndTransmissivity(other, tolerance))
        return false;
    if (!sameIdentity(other) || !sameVisibleTags(other))
        return false;
    if (secondaryType != other->secondaryType)
        return false;
    // For kind 0 the secondary colour and strength have no meaning, so leftover values there do
    // not count as a difference. The strength has its own fixed tolerance of 0.05, independent of
    // the parameter.
    if (secondaryType != 0) {
        if (secondaryColor.rgba() != other->secondaryColor.rgba())
            return false;
        if (!withinTolerance(secondaryStrength, other->secondaryStrength, 0.05))
            return false;
    }
    return true;
}

// Tags match on any part of their text, so "sil" finds "silk". The name of the secondary kind has
// to match as a whole, and kind 0 is not matched at all.
bool FilamentDef::hasTag(const QString &text) const
{
    for (const QString &tag : tags()) {
        if (tag.contains(text, Qt::CaseInsensitive))
            return true;
    }
    return secondaryType != 0 && secondaryTypeName(secondaryType).compare(text, Qt::CaseInsensitive) == 0;
}
