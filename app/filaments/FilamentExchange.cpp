// CSV and JSON exchange of filaments, the personal-library export and import,
// the library's pending changes and the shop-link tables.
#include "filaments/FilamentLibrary.h"

#include "filaments/CsvReader.h"
#include <docshelf/FileWriting.h>
#include <docshelf/PlainFile.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QtDebug>

#include <algorithm>

namespace {

// Shared by the CSV import result, the JSON export and the personal-library export, so all three
// hold their filaments under the same key.
const QString kExchangeFilamentsKey = QStringLiteral("Filaments");

// Leftmost header cell naming the column (cells are already trimmed).
int headerIndex(const QStringList &header, const QString &column)
{
    for (int i = 0; i < header.size(); ++i) {
        // Only the cell is upper-cased, so the caller must pass the column in upper case: a cell
        // "Td" matches "TD", but asking for "Td" finds nothing.
        if (header.at(i).toUpper() == column)
            return i;
    }
    return -1;
}

// Orders by QString's operator<, which compares code units: "Zinc" comes before "amber". Equal
// names keep the order in which they were collected.
void sortByName(std::vector<FilamentDefPtr> &filaments)
{
    std::stable_sort(filaments.begin(), filaments.end(),
                     [](const FilamentDefPtr &a, const FilamentDefPtr &b) { return a->name < b->name; });
}

// On failure the reason is written through `error` without a null check, so callers pass the
// address of a local string. On success `error` is left untouched.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    const FileWriting::Result result = FileWriting::writeAtomically(path, bytes, true);
    if (!result.ok)
        *error = result.reason;
    return result.ok;
}

// True for a row such as " , ,", and also for a list with no fields at all, because all_of holds
// on an empty range.
bool isBlank(const QStringList &fields)
{
    return std::all_of(fields.cbegin(), fields.cend(), [](const QString &f) { return f.trimmed().isEmpty(); });
}

} // namespace

QString CsvRowProblem::text() const
{
    // The row number goes in first and the reason last, so a percent sign in the reason, which may
    // quote text from the file, is not taken for another place marker.
    return QCoreApplication::translate("FilamentLibrary", "Row %1: %2").arg(row).arg(reason);
}

// Returns either an object with "error" (plus "missing_headers" when columns are lacking) or one
// with "Filaments", to which "failed_imports" and "defaulted_values" are added only when they are
// not empty. Nothing is stored in the library here. `rowProblems` may be null, and is filled only
// when the table itself could be read.
QJsonObject FilamentLibrary::importCsv(const QString &path, QChar separator, std::vector<CsvRowProblem> *rowProblems)
{
    QJsonObject result;
    // Only a regular file, and no more than a table of filaments takes: a
    // FIFO or a device under the name is refused, never waited on.
    constexpr qint64 MaximumCsvBytes = qint64(256) << 20;
    const PlainFile::Content read = PlainFile::read(path, MaximumCsvBytes);
    if (!read.ok()) {
        result.insert(QStringLiteral("error"), tr("Unable to open ") + path + tr(" for reading.") + u'\n' + read.reason);
        return result;
    }
    const QByteArray &content = read.bytes;
    const QList<CsvReader::Record> records = CsvReader::parseRecords(CsvReader::decode(content), separator);

    // An empty file gives an empty header, so it ends below as a table in which all the required
    // columns are missing.
    QStringList header = records.isEmpty() ? QStringList() : records.first().fields;
    for (QString &cell : header)
        cell = cell.trimmed();

    std::map<QString, int> columns;
    QJsonArray missing;
    // The loop runs on after the first missing column, so that one message can list them all: a
    // header without BRAND and TD reports both. The error text itself is set once.
    for (const char *required : {"BRAND", "TYPE", "COLOR", "NAME", "TD"}) {
        const QString column = QString::fromLatin1(required);
        const int index = headerIndex(header, column);
        if (index < 0) {
            if (!result.contains(QLatin1String("error")))
                result.insert(QStringLiteral("error"), tr("Missing Header Fields"));
            missing.append(column);
        } else {
            columns[column] = index;
        }
    }
    if (result.contains(QLatin1String("error"))) {
        result.insert(QStringLiteral("missing_headers"), missing);
        return result;
    }
    for (const char *optional :
         {"UUID", "OWNED", "TAGS", "SECONDARY_TYPE", "SECONDARY_COLOR", "SECONDARY_STRENGTH"}) {
        const QString column = QString::fromLatin1(optional);
        const int index = headerIndex(header, column);
        // An absent optional column gets no entry instead of -1, so every position in `columns` is
        // a valid index into the header.
        if (index >= 0)
            columns[column] = index;
    }

    // Lets colours be written without the leading hash: "ff8800" becomes "#ff8800". An empty field
    // stays empty, and one that already starts with a hash is left as it is. It indexes the row by
    // header position, so it may only run once the row is known to be at least as long as the
    // header.
    const auto prefixHash = [&](QStringList &fields, const char *column) {
        auto it = columns.find(QString::fromLatin1(column));
        if (it == columns.end())
            return;
        QString &field = fields[it->second];
        const QString trimmed = field.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(u'#'))
            field = u'#' + trimmed;
    };

    // Rows taken, by row; a later row with the same uuid replaces an earlier
    // one (as the import dialog shows it), so that no two entries share one.
    std::vector<std::pair<int, QJsonObject>> taken;
    // Maps a uuid to its position in `taken`, not to its line in the file.
    std::map<QUuid, std::size_t> rowOfUuid;
    std::vector<CsvRowProblem> problems;
    for (qsizetype index = 1; index < records.size(); ++index) {
        const CsvReader::Record &record = records.at(index);
        // Tested before anything else, since the fields of a record with an open quote cannot be
        // relied on, not even to tell whether the row is blank.
        if (record.unterminatedQuote) {
            problems.push_back({record.line, tr("a quote is opened and never closed"), true});
            continue;
        }
        QStringList fields = record.fields;
        // A blank line holds no filament.
        if (isBlank(fields))
            continue;
        // A short row has lost fields somewhere: which value belongs to which
        // column cannot be told, so the row is left out.
        if (fields.size() < header.size()) {
            // Only short rows are refused. With a header of 8 fields, a row of 7 is skipped, while
            // a row of 9 passes and its first 8 fields still line up with the columns.
            problems.push_back(
                {record.line, tr("only %1 of the header's %2 fields").arg(fields.size()).arg(header.size()), true});
            continue;
        }
        prefixHash(fields, "COLOR");
        prefixHash(fields, "SECONDARY_COLOR");
        // Values that do not read take the reader's defaults; the row is
        // imported and the values are named.
        QStringList fieldProblems;
        QStringList refused;
        const FilamentDefPtr filament = FilamentDef::fromCsvRow(fields, columns, &fieldProblems, &refused);
        // A colour or TD that cannot be read, and values no filament can
        // have, are refused, row and all.
        refused += filament->impossibleValues();
        if (!refused.isEmpty()) {
            // The refusals come first, then the values that would merely have been defaulted, so
            // the user sees everything to correct in this row at once.
            problems.push_back({record.line, (refused + fieldProblems).join(QStringLiteral("; ")), true});
            continue;
        }
        if (!fieldProblems.isEmpty())
            problems.push_back({record.line, fieldProblems.join(QStringLiteral("; ")), false});
        // Example: rows 2, 5 and 9 share a uuid. Row 5 empties the slot of row 2 and takes over
        // the map entry; row 9 then does the same to row 5. Only row 9 is imported, and rows 2 and
        // 5 are each reported as skipped.
        auto earlier = rowOfUuid.find(filament->uuid);
        if (earlier != rowOfUuid.end()) {
            std::pair<int, QJsonObject> &replaced = taken[earlier->second];
            // The row is not imported: what it read with defaults no longer matters.
            problems.erase(std::remove_if(problems.begin(), problems.end(),
                                          [&](const CsvRowProblem &p) { return p.row == replaced.first && !p.skipped; }),
                           problems.end());
            problems.push_back({replaced.first,
                                tr("its uuid %1 is given again in row %2, which is imported instead")
                                    .arg(filament->uuid.toString(QUuid::WithBraces))
                                    .arg(record.line),
                                true});
            // The slot is emptied, not erased: erasing it would shift the later entries and make
            // the positions held in `rowOfUuid` wrong.
            replaced.second = QJsonObject();
        }
        // Must come before the emplace_back: the size before the append is the position the new
        // row will get.
        rowOfUuid[filament->uuid] = taken.size();
        taken.emplace_back(record.line, filament->toJson(false));
    }
    // Emptied slots belong to replaced rows and are left out; the others keep the order of the
    // file.
    QJsonArray filaments;
    for (const auto &row : taken) {
        if (!row.second.isEmpty())
            filaments.append(row.second);
    }
    result.insert(kExchangeFilamentsKey, filaments);
    // Sorting is needed because the message about a replaced row is added only when the later row
    // is met: that for row 2 may follow one for row 4. Being stable, the sort keeps several
    // messages for one row in the order they were found.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const CsvRowProblem &a, const CsvRowProblem &b) { return a.row < b.row; });
    QJsonArray skipped;
    QJsonArray defaulted;
    for (const CsvRowProblem &problem : problems)
        (problem.skipped ? skipped : defaulted).append(problem.text());
    if (!skipped.isEmpty())
        result.insert(QStringLiteral("failed_imports"), skipped);
    if (!defaulted.isEmpty())
        result.insert(QStringLiteral("defaulted_values"), defaulted);
    // The list is moved out, so this has to stay after the last use of `problems`.
    if (rowProblems)
        *rowProblems = std::move(problems);
    return result;
}

// `brandList` must hold upper-case names, as only the filament's brand is upper-cased before the
// comparison. Any `fileType` other than exactly "CSV" writes JSON. With no matching brand, a file
// without filaments is still written.
bool FilamentLibrary::exportCsv(const std::vector<QString> &brandList, const QString &fileType,
                                const QString &path, QString *errorText)
{
    std::vector<FilamentDefPtr> chosen;
    for (const auto &entry : filamentsById) {
        const QString brand = entry.second->brand.toUpper();
        if (std::find(brandList.cbegin(), brandList.cend(), brand) != brandList.cend())
            chosen.push_back(entry.second);
    }
    sortByName(chosen);

    QByteArray bytes;
    if (fileType != QLatin1String("CSV")) {
        QJsonArray array;
        for (const FilamentDefPtr &filament : chosen)
            array.append(filament->toJson(true));
        bytes = QJsonDocument(QJsonObject{{kExchangeFilamentsKey, array}}).toJson(QJsonDocument::Indented);
    } else {
        // The order of these names must match the order in which toCsvRow writes its fields. The
        // blanks after the commas do no harm on import, where header cells are trimmed and columns
        // are found by name.
        QString text = QStringLiteral("Brand, Type, Color, Name, TD, Tags, Secondary_Type, Secondary_Color, "
                                      "Secondary_Strength, Owned, Uuid\n");
        for (const FilamentDefPtr &filament : chosen)
            text += filament->toCsvRow(true);
        bytes = text.toUtf8();
    }
    // A local string takes the reason because writeWhole needs one, whereas `errorText` may be
    // null.
    QString error;
    if (!writeWhole(path, bytes, &error)) {
        qWarning().noquote() << "Unable to open file at " + path << error;
        if (errorText)
            *errorText = error;
        return false;
    }
    return true;
}

// Takes the owned filaments of all brands but leaves out records of type "IMAGE", as
// pendingChanges does. Unlike exportCsv it passes false for `clearOwned`.
bool FilamentLibrary::exportPersonalLibrary(const QString &path, QString *errorText)
{
    std::vector<FilamentDefPtr> owned;
    for (const auto &entry : filamentsById) {
        if (entry.second->owned && entry.second->type != QLatin1String("IMAGE"))
            owned.push_back(entry.second);
    }
    sortByName(owned);
    QJsonArray array;
    for (const FilamentDefPtr &filament : owned)
        array.append(filament->toJson(false));
    const QJsonObject object{
        {QStringLiteral("format"), QStringLiteral("tintara_personal_library")},
        {QStringLiteral("version"), 1},
        {QStringLiteral("exported_at"), QDateTime::currentDateTime().toString(Qt::ISODate)},
        {kExchangeFilamentsKey, array},
    };
    // Written through a temporary file: a failed write keeps the old export.
    QString error;
    if (!writeWhole(path, QJsonDocument(object).toJson(QJsonDocument::Indented), &error)) {
        qWarning().noquote() << "Unable to open file at " + path << error;
        if (errorText)
            *errorText = error;
        return false;
    }
    return true;
}

// Shared by the dry run and the real import, so both judge an entry by the same rules. An empty
// `visit` means a dry run; otherwise it is called with a null first pointer for a new filament, or
// with the stored record for a changed one. Unchanged and invalid entries never reach it.
PersonalImportCounts FilamentLibrary::classifyFilamentArray(const QJsonArray &filaments,
                                                             const ImportVisitor &visit) const
{
    PersonalImportCounts counts;
    int index = 0;
    for (const QJsonValue &entry : filaments) {
        // Counted before any check, so messages give the 1-based position in the array, skipped
        // entries included.
        ++index;
        // A value the reader would replace by a default (a text "false" for
        // Owned reads as owned) makes the entry unreadable, not a guess.
        QStringList problems = entry.isObject() ? FilamentDef::jsonProblems(entry.toObject())
                                                : QStringList{tr("it is not a filament object")};
        // For an entry that is no object, toObject() gives an empty one and the brand is
        // undefined. The isObject test below then keeps it from also being reported as lacking a
        // "Brand".
        const QJsonValue brand = entry.toObject().value(QLatin1String("Brand"));
        if (entry.isObject() && brand.isUndefined())
            problems.append(tr("it has no \"Brand\""));
        else if (brand.toString().trimmed() == QLatin1String("INVALID"))
            problems.append(tr("its \"Brand\" is \"INVALID\""));
        if (!problems.isEmpty()) {
            counts.messages.append(tr("Invalid filament entry skipped") + QStringLiteral(": ")
                                   + tr("entry %1: %2").arg(index).arg(problems.join(QStringLiteral("; "))));
            continue;
        }
        // The dry run only compares: its records leave the tag registry alone,
        // so a cancelled import adds no tags to the completers.
        const FilamentDefPtr record = visit ? FilamentDef::fromJson(entry.toObject())
                                            : FilamentDef::fromJsonUnregistered(entry.toObject());
        // Looked up afresh for each entry: a repeated uuid meets what the
        // earlier entry added or updated.
        auto it = filamentsById.find(record->uuid);
        if (it == filamentsById.end()) {
            ++counts.added;
            if (visit)
                visit(FilamentDefPtr(), record);
        } else if (it->second->sameContent(record, 0.2)) {
            // The tolerance of 0.2 is wider than the 0.01 of pendingChanges, so a small difference
            // can count as unchanged here and the stored record keeps its own value.
            ++counts.unchanged;
        } else {
            ++counts.updated;
            if (visit)
                visit(it->second, record);
        }
    }
    return counts;
}

PersonalImportCounts FilamentLibrary::parseFilamentArray(const QJsonArray &filaments) const
{
    return classifyFilamentArray(filaments, {});
}

PersonalImportCounts FilamentLibrary::importPersonalLibrary(const QJsonArray &filaments)
{
    // An existing record is changed in place through assign, so everyone holding its pointer sees
    // the imported values; putting a new record in its place would leave them with the old one.
    PersonalImportCounts counts =
        classifyFilamentArray(filaments, [this](const FilamentDefPtr &existing, const FilamentDefPtr &record) {
            if (existing)
                existing->assign(record);
            else
                AddFilament(record);
        });
    // Saving is tried even if nothing was added or updated. A failure does not undo the import; it
    // only adds a message to the counts.
    if (!SaveLibrary(libraryFolder))
        counts.messages.append(tr("The library could not be saved; the imported filaments are kept until the "
                                  "next successful save.")
                               + u'\n' + lastSaveError);
    return counts;
}

// The value tells the kind of change: null for a filament that has no saved baseline, the baseline
// record for an edited one, and the record itself for a deleted one. The map is ordered by
// pointer, so its order means nothing to a user.
std::map<FilamentDefPtr, FilamentDefPtr> FilamentLibrary::pendingChanges() const
{
    std::map<FilamentDefPtr, FilamentDefPtr> changes;
    for (const auto &entry : filamentsById) {
        const FilamentDefPtr &record = entry.second;
        if (record->type == QLatin1String("IMAGE"))
            continue;
        auto baseline = filamentJson.find(entry.first);
        if (baseline == filamentJson.end()) {
            changes[record] = FilamentDefPtr();
            continue;
        }
        FilamentDefPtr previous = FilamentDef::fromJsonUnregistered(baseline->second);
        // Ownership is compared on its own, so that a record whose only change is the owned flag
        // is still listed as pending.
        if (!record->sameContent(previous, 0.01) || record->owned != previous->owned)
            changes[record] = previous;
    }
    for (const FilamentDefPtr &record : deletedFilaments) {
        // A filament that was added and deleted again without being saved has no baseline, so
        // there is nothing to report for it.
        if (filamentJson.count(record->uuid))
            changes[record] = record;
    }
    return changes;
}

// Fills two tables: links given directly go to linksByBrandType under brand and type, while a type
// that names a file has its links read by loadBrandLinkFile into linksByBrandName, one per
// filament name. Keys are upper-cased, so lookups must be too.
void FilamentLibrary::loadAffiliateLinks(const QString &resource)
{
    QFile file(resource);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    else
        qWarning() << "Unable to read Filament Links";
    // If the file could not be read, the content is empty and parses to an empty object; the test
    // for "Brands" then returns with both tables unchanged.
    const QJsonObject root = QJsonDocument::fromJson(content).object();
    if (!root.contains(QLatin1String("Brands")))
        return;
    const QJsonArray brandArray = root.value(QLatin1String("Brands")).toArray();
    for (const QJsonValue &brandValue : brandArray) {
        const QJsonObject brandObject = brandValue.toObject();
        const QString brand = brandObject.value(QLatin1String("Name")).toString();
        for (auto it = brandObject.begin(); it != brandObject.end(); ++it) {
            const QString key = it.key();
            // Apart from these two keys, each key of a brand object is taken as a filament type.
            if (key == QLatin1String("Name") || key == QLatin1String("Affiliate Tag"))
                continue;
            const QJsonValue value = it.value();
            if (!value.isObject() || value.toObject().isEmpty()) {
                // A direct link is stored as written. The affiliate tag is added only to links
                // that come from a brand link file.
                linksByBrandType[{brand.toUpper(), key.toUpper()}] =
                    QUrl(value.toString(), QUrl::TolerantMode);
                continue;
            }
            const QJsonObject delegate = value.toObject();
            const QString linkFile = delegate.value(QLatin1String("File")).toString();
            if (!loadBrandLinkFile(brand, brandObject.value(QLatin1String("Affiliate Tag")).toString(), key,
                                   delegate.value(QLatin1String("Type")).toString(), linkFile)) {
                // One bad link file is only logged; the remaining types and brands are still
                // loaded.
                qWarning().noquote() << "Failed to process per-filament links for " + brand + " from " + linkFile;
            }
        }
    }
}

// Returns true once at least one link was stored, even if other rows were discarded; a file
// holding just a header gives false. Links are filed under the `brand` argument, not under the
// brand written in the row.
bool FilamentLibrary::loadBrandLinkFile(const QString &brand, const QString &affiliateTag,
                                        const QString & /*typeKey*/, const QString & /*type*/,
                                        const QString &file)
{
    QFile input;
    const PlainFile::Opened opened = PlainFile::open(input, file, QIODevice::ReadOnly | QIODevice::Text);
    if (!opened.ok()) {
        qWarning().noquote() << "Unable to open " + file << opened.reason;
        return false;
    }
    QStringList lines = QString::fromUtf8(input.readAll()).split(u'\n');
    // A final line break leaves one empty string after the split, which would otherwise be logged
    // as a discarded row.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QStringList header = lines.isEmpty() ? QStringList() : lines.first().split(u',');
    for (QString &cell : header)
        cell = cell.trimmed();

    bool complete = true;
    std::map<QString, int> columns;
    for (const char *required : {"BRAND", "TYPE", "NAME", "WEBLINK"}) {
        const QString column = QString::fromLatin1(required);
        const int index = headerIndex(header, column);
        if (index < 0) {
            qWarning().noquote() << "Unable to find header " + column;
            complete = false;
        }
        // May store -1 for a missing column, but the function returns before any position is used
        // in that case.
        columns[column] = index;
    }
    if (!complete) {
        qWarning() << "Failed to read Affiliate Information from Brand Filament Link File";
        return false;
    }

    int stored = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A plain split: quotes have no meaning here, so a comma inside a name would shift the
        // fields after it.
        const QStringList fields = lines.at(i).split(u',');
        if (fields.size() < header.size()) {
            qWarning().noquote() << "Discarding " + fields.join(u' ')
                                        + " because there are fewer fields than headers";
            continue;
        }
        // The tag is appended directly to the link text, so it must bring its own separator. A
        // later row with the same name replaces the earlier link.
        linksByBrandName[{brand.toUpper(), fields.at(columns["NAME"]).toUpper()}] =
            QUrl(fields.at(columns["WEBLINK"]) + affiliateTag, QUrl::TolerantMode);
        ++stored;
    }
    return stored > 0;
}

// Matches the text anywhere in the key, ignoring case. An empty text is contained in every key, so
// it returns them all.
QStringList FilamentLibrary::libraryFilesMatching(const QString &text) const
{
    QStringList result;
    const QString upper = text.toUpper();
    for (const auto &entry : fileFilaments) {
        if (entry.first.toUpper().contains(upper))
            result.append(entry.first);
    }
    return result;
}
