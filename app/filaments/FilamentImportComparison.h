#pragma once

#include "filaments/FilamentDef.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <set>
#include <vector>

class FilamentLibrary;

// What importing a list of filaments would change in the library: the
// incoming records that differ from library records of the same uuid (against
// the whole library and against each library file of the import's name), the
// records that match library records by type, brand and name, the new
// records, and the filaments of the matching files that the import lacks.
// Plain data; the import dialog turns it into rows.
class FilamentImportComparison
{
public:
    // Incoming record → the existing record it would change, ordered by the
    // incoming record's identity.
    using PairMap = std::map<FilamentDefPtr, FilamentDefPtr>;

    // Reads every element of the array (registering its tags) and compares
    // it with the library. fileName is the import's file name.
    static FilamentImportComparison build(const FilamentLibrary &library, const QJsonArray &filaments,
                                          const QString &fileName);

    // True when the existing record would be left as it is by the incoming
    // one: same ARGB colour, TD within ±0.2, same type, brand and name
    // ignoring case. Tags, owned flag and secondary values do not count.
    static bool unchangedBy(const FilamentDefPtr &existing, const FilamentDefPtr &incoming);

    // A record read with the reader's defaults because its entry was not a
    // filament (it has no brand).
    static bool isDamaged(const FilamentDefPtr &record);

    std::map<QUuid, FilamentDefPtr> byUuid;
    std::map<QUuid, FilamentDefPtr> uuidMatched;
    std::map<FilamentDefPtr, std::vector<FilamentDefPtr>> nameMatched;
    std::vector<FilamentDefPtr> newRecords;
    // Library files whose path contains the import's name, ignoring case.
    QStringList matchingFiles;
    // Non-empty groups of changed pairs: the whole library first, then the
    // matching files in order.
    std::vector<PairMap> groups;
    // Matching file → its filaments that the import lacks, in uuid order.
    std::map<QString, std::vector<FilamentDefPtr>> missing;

    int nameMatchCount() const;
    // True when no row at all would be listed.
    bool isEmpty() const;
};
