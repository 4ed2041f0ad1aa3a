#include "filaments/FilamentImportComparison.h"

#include "filaments/FilamentLibrary.h"

#include <QDebug>
#include <QJsonObject>

#include <array>
#include <cmath>

namespace {

// TD difference still taken as the same value; imports round TDs.
constexpr double kTransmissivityTolerance = 0.2;
// Tolerance for telling that two listed existing records are the same filament.
constexpr double kSameContentTolerance = 0.001;

FilamentImportComparison::PairMap changedPairs(const std::map<QUuid, FilamentDefPtr> &uuidMatched,
                                               const FilamentLibrary::FilamentMap &existing)
{
    FilamentImportComparison::PairMap pairs;
    for (const auto &[uuid, incoming] : uuidMatched) {
        const auto it = existing.find(uuid);
        if (it == existing.end() || !it->second)
            continue;
        if (!FilamentImportComparison::unchangedBy(it->second, incoming))
            pairs[incoming] = it->second;
    }
    return pairs;
}

} // namespace

bool FilamentImportComparison::unchangedBy(const FilamentDefPtr &existing, const FilamentDefPtr &incoming)
{
    if (!existing || !incoming)
        return false;
    // The small epsilon keeps a difference of exactly 0.2 (as written in a
    // file) inside the tolerance despite binary rounding.
    return existing->color.rgba() == incoming->color.rgba()
           && std::abs(existing->transmissivity - incoming->transmissivity) <= kTransmissivityTolerance + 1e-9
           && existing->sameIdentity(incoming);
}

bool FilamentImportComparison::isDamaged(const FilamentDefPtr &record)
{
    return record && record->brand == QLatin1String("INVALID");
}

FilamentImportComparison FilamentImportComparison::build(const FilamentLibrary &library,
                                                         const QJsonArray &filaments, const QString &fileName)
{
    FilamentImportComparison result;
    // The library's records by the type list they are kept in and their own
    // type, brand and name, upper-cased: one pass instead of a scan of the
    // whole type for every incoming record. Same answers as sameIdentityMatches.
    using IdentityKey = std::array<QString, 4>;
    std::map<IdentityKey, std::vector<FilamentDefPtr>> byIdentity;
    for (const QString &type : library.filamentTypes()) {
        const QString group = type.toUpper();
        for (const FilamentDefPtr &record : library.filamentsOfType(type)) {
            if (record)
                byIdentity[{group, record->type.toUpper(), record->brand.toUpper(), record->name.toUpper()}]
                    .push_back(record);
        }
    }
    for (const QJsonValue &entry : filaments) {
        const FilamentDefPtr record = FilamentDef::fromJson(entry.toObject());
        result.byUuid[record->uuid] = record;
        if (library.FilamentById(record->uuid)) {
            result.uuidMatched[record->uuid] = record;
            continue;
        }
        const QString type = record->type.toUpper();
        const auto found = byIdentity.find({type, type, record->brand.toUpper(), record->name.toUpper()});
        if (found != byIdentity.end())
            result.nameMatched[record] = found->second;
        else
            result.newRecords.push_back(record);
    }

    result.matchingFiles = library.libraryFilesMatching(fileName);
    result.matchingFiles.sort();
    qDebug().noquote() << "Filament Filename matches " << result.matchingFiles;

    // Against the whole library: the library's own record of each uuid.
    {
        PairMap whole;
        for (const auto &[uuid, incoming] : result.uuidMatched) {
            const FilamentDefPtr existing = library.FilamentById(uuid);
            if (existing && !unchangedBy(existing, incoming))
                whole[incoming] = existing;
        }
        if (!whole.empty())
            result.groups.push_back(std::move(whole));
    }
    for (const QString &path : result.matchingFiles) {
        const FilamentLibrary::FilamentMap &fileRecords = library.libraryFileFilaments(path);
        PairMap pairs = changedPairs(result.uuidMatched, fileRecords);
        if (!pairs.empty())
            result.groups.push_back(std::move(pairs));
        std::vector<FilamentDefPtr> lacking;
        for (const auto &[uuid, record] : fileRecords) {
            if (!result.byUuid.count(uuid))
                lacking.push_back(record);
        }
        if (!lacking.empty())
            result.missing[path] = std::move(lacking);
    }

    // A filament listed under its file is not listed again for the whole library.
    if (result.groups.size() >= 2) {
        PairMap &first = result.groups.front();
        for (auto it = first.begin(); it != first.end();) {
            bool listedLater = false;
            for (size_t group = 1; group < result.groups.size() && !listedLater; ++group) {
                for (const auto &pair : result.groups[group]) {
                    if (pair.second->sameContent(it->second, kSameContentTolerance)) {
                        listedLater = true;
                        break;
                    }
                }
            }
            it = listedLater ? first.erase(it) : std::next(it);
        }
        if (first.empty())
            result.groups.erase(result.groups.begin());
    }

    qDebug().noquote() << "There are " << result.uuidMatched.size() << " uuid matches " << result.nameMatchCount()
                       << " Name Matches From " << result.nameMatched.size()
                       << " filaments.\nThere are " << result.newRecords.size() << " unmatched filaments";
    return result;
}

int FilamentImportComparison::nameMatchCount() const
{
    int count = 0;
    for (const auto &entry : nameMatched)
        count += int(entry.second.size());
    return count;
}

bool FilamentImportComparison::isEmpty() const
{
    return groups.empty() && nameMatched.empty() && newRecords.empty() && missing.empty();
}
