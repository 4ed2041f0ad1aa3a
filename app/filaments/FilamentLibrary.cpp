/*
 * Keeps the filament records in memory, indexed by uuid and by upper-case type, and moves them
 * between those indexes and JSON files in the library folder. Loading reads the root folder first,
 * then the community and vendor folders, and a uuid that is already held is not replaced, so the
 * user's own records win. Beside the live records it remembers what each non-root file said and
 * which entries of the user's two files it could not take. Saving relies on both: unowned records
 * that still match a file's copy are left out, and the entries not taken are written back. Paths
 * of files that must not be overwritten are carried from load to save in the same way.
 */
#include "filaments/FilamentLibrary.h"

#include <docshelf/FileWriting.h>
#include "filaments/TagSystem.h"
#include "startup/AppIdentity.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QSaveFile>
#include <QtDebug>

#include <algorithm>

namespace {

// Both names start with a slash because they are appended directly to a folder path that has none
// at its end.
const QString kPersonalFile = QStringLiteral("/personal_library.json");
const QString kUnownedFile = QStringLiteral("/unowned_library.json");
// Serves both as the key of the list inside a library file and as the folder name in
// defaultLibraryFolder, so changing it affects both.
const QString kFilamentsKey = QStringLiteral("Filaments");

// Returns right after the removal, so the index never runs on over a list whose items have
// shifted. A list without the uuid is left as it is.
void removeFirstWithUuid(QList<FilamentDefPtr> &list, const QUuid &uuid)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i)->uuid == uuid) {
            list.removeAt(i);
            return;
        }
    }
}

// Compares uuids and not pointers, so a caller's separate copy of a record still finds the
// library's own.
bool containsUuid(const QList<FilamentDefPtr> &list, const QUuid &uuid)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const FilamentDefPtr &f) { return f->uuid == uuid; });
}

} // namespace

FilamentLibrary::FilamentLibrary(QObject *parent) : QObject(parent)
{
    // Registered under these names so that signals carrying the types can also be delivered
    // through queued connections.
    qRegisterMetaType<FilamentDefPtr>("FilamentDefPtr");
    qRegisterMetaType<UUIDList>("UUIDList");
}

FilamentLibrary::~FilamentLibrary() = default;

// The lock covers both the check and the creation, so two threads cannot each make a library. The
// parent counts only for the call that creates the object. If that parent later destroys it, the
// QPointer becomes null and the next call creates a new, empty library.
FilamentLibrary *FilamentLibrary::instance(QObject *parent)
{
    static QMutex mutex;
    static QPointer<FilamentLibrary> library;
    QMutexLocker lock(&mutex);
    if (!library)
        library = new FilamentLibrary(parent);
    return library;
}

QString FilamentLibrary::defaultLibraryFolder()
{
    return QDir::cleanPath(AppIdentity::configurationDirectory() + u'/' + kFilamentsKey);
}

void FilamentLibrary::setErrorReporter(ErrorReporter reporter)
{
    errorReporter = std::move(reporter);
}

// An installed reporter replaces the message box entirely. Without one, the box is shown only
// under a QApplication, because widgets cannot be used with a plain QCoreApplication; there the
// message goes nowhere from here, so callers log it themselves.
void FilamentLibrary::reportError(const QString &title, const QString &text) const
{
    if (errorReporter) {
        errorReporter(title, text);
        return;
    }
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        QMessageBox::warning(nullptr, title, text);
}

// The error pointer may be null and is written only on failure, so a caller's string keeps its old
// value after a success.
bool FilamentLibrary::writeJsonFile(const QString &path, const QJsonObject &object, QString *error) const
{
    const FileWriting::Result result =
        FileWriting::writeAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Indented));
    if (!result.ok && error)
        *error = result.reason;
    return result.ok;
}

// Chooses between three messages: a file that was read but had entries left out, an unreadable
// file that was renamed, and an unreadable file still in its place. The strings go into one arg
// call, which fills the placeholders in a single pass, so a "%2" inside a path or a reason is not
// mistaken for one.
QString LibraryFileProblem::text() const
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("FilamentLibrary", text); };
    if (!unreadable)
        return tr("%1: %2").arg(QDir::toNativeSeparators(path), reason);
    if (!setAsidePath.isEmpty()) {
        return tr("The filament library %1 could not be read: %2. It was set aside as %3; its filaments are "
                  "not loaded.")
            .arg(QDir::toNativeSeparators(path), reason, QDir::toNativeSeparators(setAsidePath));
    }
    return tr("The filament library %1 could not be read: %2. Its filaments are not loaded.")
        .arg(QDir::toNativeSeparators(path), reason);
}

std::vector<LibraryFileProblem> FilamentLibrary::loadProblems() const
{
    std::vector<LibraryFileProblem> problems = fileProblems;
    problems.insert(problems.end(), setProblems.begin(), setProblems.end());
    problems.insert(problems.end(), fragmentProblems.begin(), fragmentProblems.end());
    return problems;
}

// The result tells whether the root folder holds any JSON file, not whether a filament was loaded.
// Records already in memory are not cleared, so on a second load they stay and the entries with
// their uuids are passed over.
bool FilamentLibrary::loadLibraries(const QString &folder, bool loadUnowned)
{
    fileProblems.clear();
    readThisLoad.clear();
    const QString personal = folder + kPersonalFile;
    // Starting with an empty list gives the root folder a JSON file to find. If it cannot be
    // created, this is only logged; the read below then returns false when the folder has no other
    // JSON file.
    if (!QFileInfo::exists(personal)) {
        QDir().mkpath(folder);
        QString error;
        if (!writeJsonFile(personal, QJsonObject{{kFilamentsKey, QJsonArray()}}, &error))
            qWarning() << "FilamentLibrary::loadLibraries Couldn't create" << personal << error;
    }
    // Reset before the reading, because ReadFolderLibraries sets it again when it takes an unowned
    // record.
    modified = false;
    // Must be set before the root folder is read: isUserFile compares against it, and without it
    // the user's files would not be set aside or have their entries kept.
    libraryFolder = QDir::cleanPath(folder);
    loadAffiliateLinks();
    if (!ReadFolderLibraries(folder, loadUnowned, false, true))
        return false;
    // These folders are read with unowned records allowed, whatever the caller chose for the root
    // folder.
    ReadFolderLibraries(folder + QStringLiteral("/Community Libraries"), true, false, false);
    ReadFolderLibraries(folder + QStringLiteral("/Vendor Libraries"), true, false, false);
    return true;
}

// Rewrites the remembered paths and touches nothing on disk. Every member that holds a path must
// be covered here; one left out would no longer match the paths that a save or a later load looks
// up.
void FilamentLibrary::moveFolder(const QString &from, const QString &to)
{
    const QString oldRoot = QDir::cleanPath(QFileInfo(from).absoluteFilePath());
    const QString newRoot = QDir::cleanPath(QFileInfo(to).absoluteFilePath());
    if (oldRoot == newRoot)
        return;
    // Paths are kept relative (the library folder as given) or absolute;
    // either way one below the old root becomes the same one below the new.
    const auto moved = [&](const QString &path) {
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        if (absolute == oldRoot)
            return newRoot;
        // The added slash keeps sibling folders out. With the old root "/a/lib" and the new root
        // "/b/lib", "/a/lib/x.json" loses its first 6 characters and becomes "/b/lib/x.json",
        // while "/a/lib2/x.json" does not match and is returned as it was given.
        if (absolute.startsWith(oldRoot + u'/'))
            return newRoot + absolute.mid(oldRoot.size());
        return path;
    };
    libraryFolder = moved(libraryFolder);
    setsFolder = moved(setsFolder);
    coresFolder = moved(coresFolder);
    for (auto &entry : setFiles)
        entry.second = moved(entry.second);
    for (auto &entry : coreFiles)
        entry.second = moved(entry.second);
    for (auto &entry : filamentFiles) {
        for (QString &file : entry.second)
            file = moved(file);
    }
    // Map keys cannot be changed in place, so the containers keyed by path are rebuilt and then
    // swapped in.
    std::map<QString, FilamentMap> files;
    for (auto &entry : fileFilaments)
        files[moved(entry.first)] = std::move(entry.second);
    fileFilaments = std::move(files);
    std::map<QString, QJsonArray> kept;
    for (auto &entry : keptEntries)
        kept[moved(entry.first)] = std::move(entry.second);
    keptEntries = std::move(kept);
    std::set<QString> unsavable;
    for (const QString &file : unsavableFiles)
        unsavable.insert(moved(file));
    unsavableFiles = std::move(unsavable);
}

// Expects an absolute path, since the library folder may be relative and is made absolute here
// before the comparison. Only the personal and the unowned file count as user files; other JSON
// files in the root folder do not.
bool FilamentLibrary::isUserFile(const QString &absolutePath) const
{
    return absolutePath == QFileInfo(libraryFolder + kPersonalFile).absoluteFilePath()
           || absolutePath == QFileInfo(libraryFolder + kUnownedFile).absoluteFilePath();
}

// Records the problem for loadProblems and, for a user file, moves the file out of the way of the
// next save. Other files stay where they are, since SaveLibrary does not write to them.
void FilamentLibrary::handleUnreadableFile(const QString &path, const QString &reason, bool userFile)
{
    LibraryFileProblem problem{path, reason, QString(), true};
    if (userFile) {
        // The next save would replace it with what little was loaded: keep
        // the file under a name that says what happened to it.
        const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate).replace(u':', u'.');
        // The new name no longer ends in ".json", so the folder scan does not pick it up again.
        // Colons in the time are replaced because Windows does not allow them in file names:
        // 10:20:30 becomes 10.20.30. If the name is taken, "-2", "-3" and so on are tried.
        QString aside = path + QStringLiteral(".damaged-") + stamp;
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".damaged-") + stamp + u'-' + QString::number(n);
        QFile file(path);
        if (file.rename(aside)) {
            problem.setAsidePath = aside;
        } else {
            // This entry makes SaveLibrary refuse to write until a later load can read the file or
            // set it aside.
            unsavableFiles.insert(path);
            problem.reason += tr("; it could not be set aside (%1), so the library is not saved over it")
                                  .arg(FileWriting::errorReason(file));
        }
    }
    qWarning().noquote() << problem.text();
    fileProblems.push_back(problem);
}

// Goes through each file in two stages: first decide whether the file as a whole can be read, then
// take, keep or skip its entries one by one. A bad file does not stop the others. Returns true if
// any JSON file was found, even if none could be read.
bool FilamentLibrary::ReadFolderLibraries(QString filamentPath, bool loadUnowned, bool setUnowned,
                                          bool rootFolder)
{
    const QDir dir(filamentPath);
    // Sorted by name, which decides repeated uuids: the file read first wins. In the root folder
    // "personal_library.json" therefore comes before "unowned_library.json".
    const QFileInfoList files =
        dir.entryInfoList(QStringList{QStringLiteral("*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
    const bool anyJson = !files.isEmpty();

    TagSystem &tagSystem = TagSystem::instance();
    for (const QFileInfo &info : files) {
        const QString path = info.absoluteFilePath();
        const bool userFile = rootFolder && isUserFile(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            const QString reason = FileWriting::errorReason(file);
            qWarning().noquote() << "Couldn't open " + path + " skipping." << reason;
            handleUnreadableFile(path, reason, userFile);
            continue;
        }
        QJsonParseError parseError;
        const QByteArray content = file.readAll();
        // Taken before close, which can reset the file's error. A read that broke off would
        // otherwise show up only as a parse error in the truncated content.
        const QString readError = file.error() == QFileDevice::NoError ? QString() : FileWriting::errorReason(file);
        file.close();
        const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
        const QJsonValue list = document.object().value(kFilamentsKey);
        const QJsonArray entries = list.toArray();
        // This only logs. A valid file with an empty list comes here too and still counts as
        // readable; the tests below tell it from a broken one.
        if (entries.isEmpty()) {
            qWarning().noquote() << path + " had zero Filaments.  Check to make sure the JSON is valid.\n"
                                        + QString::number(parseError.error) + ": " + parseError.errorString()
                                        + "\nreported.";
        }

        tagSystem.handleTagAdded(QStringLiteral("Gray"), false, true);
        tagSystem.handleTagAdded(QStringLiteral("Grey"), false, true);

        // The first cause found is the one reported, so a read error hides the parse error it
        // brings about. An empty "Filaments" list passes all the tests.
        QString unreadable;
        if (!readError.isEmpty())
            unreadable = readError;
        else if (parseError.error != QJsonParseError::NoError)
            unreadable = tr("%1 at byte %2").arg(parseError.errorString()).arg(parseError.offset);
        else if (!document.isObject())
            unreadable = tr("it does not hold a JSON object");
        else if (list.isUndefined())
            unreadable = tr("it has no \"Filaments\" list");
        else if (!list.isArray())
            unreadable = tr("its \"Filaments\" entry is not a list");
        if (!unreadable.isEmpty()) {
            handleUnreadableFile(path, unreadable, userFile);
            continue;
        }
        // The file can be read now, so a ban on saving left by an earlier load is lifted.
        if (userFile)
            unsavableFiles.erase(path);

        // Holds the raw entries of a user file that do not become records. SaveLibrary appends
        // them to the same file again; an entry dropped without being put here would be lost at
        // the next save.
        QJsonArray kept;
        QStringList keptReasons;
        int index = 0;
        for (const QJsonValue &entry : entries) {
            // Raised before use, so the messages count entries from 1.
            ++index;
            const QJsonObject object = entry.toObject();
            FilamentDefPtr record = FilamentDef::fromJson(object);
            const QString upperName = record->name.toUpper();
            // Either spelling finds both.
            if (upperName.contains(QLatin1String("GRAY")))
                record->addTag(QStringLiteral("Grey"), false);
            else if (upperName.contains(QLatin1String("GREY")))
                record->addTag(QStringLiteral("Gray"), false);
            // An entry that is not an object is read as an empty one and so ends up here as well.
            // In a file that is not the user's it is skipped without a message.
            if (record->brand == QLatin1String("INVALID")) {
                if (userFile) {
                    kept.append(entry);
                    keptReasons.append(entry.isObject() ? tr("entry %1 has no brand").arg(index)
                                                        : tr("entry %1 is not a filament").arg(index));
                }
                continue;
            }
            // Values of the wrong type, or that no filament can have, are not
            // taken: the record would show a default or a clamped value, and
            // an edit would save that as the user's. A user file keeps the
            // entry as it is; every file names it.
            if (const QStringList problems = FilamentDef::entryProblems(entry); !problems.isEmpty()) {
                if (userFile)
                    kept.append(entry);
                keptReasons.append(tr("entry %1 (%2): %3")
                                       .arg(index)
                                       .arg(record->name, problems.join(QStringLiteral("; "))));
                continue;
            }
            // Root files are deliberately not noted as a source. SaveLibrary leaves out unowned
            // records that match a noted file, and a record that lives only in the root folder
            // must be written.
            if (!rootFolder)
                filamentFiles[record->uuid].append(path);
            // An unowned entry that is not wanted is no damage, so a user file keeps it without
            // naming a reason. For the other files the copy is still remembered, though no record
            // is shown.
            if (!record->owned && !loadUnowned) {
                if (!rootFolder)
                    fileFilaments[path][record->uuid] = record;
                if (userFile)
                    kept.append(entry);
                continue;
            }
            // A second record built from the same JSON, so that edits to the live record do not
            // change the copy it is later compared with. This comes before the repeated-uuid test,
            // because the file's version is needed even when another file supplied the live
            // record.
            if (!rootFolder)
                fileFilaments[path][record->uuid] = FilamentDef::fromJsonUnregistered(object);
            if (setUnowned)
                record->owned = false;
            if (filamentsById.count(record->uuid)) {
                // A uuid this load has already taken: the entry would vanish
                // at the next save. A record the library held before this
                // load is the same record, already written back.
                if (userFile && readThisLoad.count(record->uuid)) {
                    kept.append(entry);
                    keptReasons.append(tr("entry %1 repeats the uuid %2 of an earlier entry")
                                           .arg(index)
                                           .arg(record->uuid.toString(QUuid::WithBraces)));
                }
                continue;
            }

            assignListedLink(record);
            // The JSON as read is the baseline for this uuid until a save replaces it with what
            // was written.
            filamentJson[record->uuid] = object;
            insertRecord(record);
            readThisLoad.insert(record->uuid);
            if (!record->owned)
                modified = true;
        }
        // Replaced even when empty, so entries kept by an earlier load are not written back once
        // they are gone from the file.
        if (userFile)
            keptEntries[path] = kept;
        if (!keptReasons.isEmpty()) {
            QString reason;
            if (userFile)
                reason = keptReasons.size() == 1
                             ? tr("1 entry was not loaded and is kept in the file as it is: ")
                             : tr("%1 entries were not loaded and are kept in the file as they are: ")
                                   .arg(keptReasons.size());
            else
                reason = keptReasons.size() == 1 ? tr("1 entry was not loaded: ")
                                                 : tr("%1 entries were not loaded: ").arg(keptReasons.size());
            // The last field marks the file as readable, so text() gives the path and this reason
            // without speaking of an unreadable file.
            LibraryFileProblem problem{path, reason + keptReasons.join(QStringLiteral("; ")), QString(), false};
            qWarning().noquote() << problem.text();
            fileProblems.push_back(problem);
        }
    }
    return anyJson;
}

// Merges the new content of one library file into a library already loaded. Unknown filaments are
// added and announced by NewFilament; known ones are updated only if the user has not changed
// them, and those are returned. Filaments that have disappeared from the file are not removed.
std::vector<FilamentDefPtr> FilamentLibrary::takeInLibraryFile(const QString &path, const QJsonArray &entries)
{
    std::vector<FilamentDefPtr> updated;
    const QString file = QFileInfo(path).absoluteFilePath();
    // What the library knew of the file before: a filament it still shows
    // as it was there is one the file speaks for.
    const FilamentMap before = fileFilaments[file];
    std::set<QUuid> seen;
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        FilamentDefPtr record = FilamentDef::fromJson(object);
        // The uuid is noted last, after the other two tests have passed. A damaged entry therefore
        // does not use up its uuid, and a good entry with the same one further on is still taken.
        if (record->brand == QLatin1String("INVALID") || !FilamentDef::entryProblems(entry).isEmpty()
            || !seen.insert(record->uuid).second)
            continue;
        QList<QString> &files = filamentFiles[record->uuid];
        if (!files.contains(file))
            files.append(file);
        fileFilaments[file][record->uuid] = FilamentDef::fromJsonUnregistered(object);

        auto known = filamentsById.find(record->uuid);
        if (known == filamentsById.end()) {
            assignListedLink(record);
            filamentJson[record->uuid] = object;
            insertRecord(record);
            emit NewFilament(record, true);
            continue;
        }
        const FilamentDefPtr shown = known->second;
        // Three cases leave the shown record alone: this file did not hold it before, the user
        // owns it, or it differs from the file's earlier copy by more than the tolerance, which
        // means it was edited or came from elsewhere. The tolerance is the same 0.2 that
        // SaveLibrary uses.
        auto earlier = before.find(record->uuid);
        if (earlier == before.end() || shown->owned || !shown->sameContent(earlier->second, 0.2))
            continue;
        updateInPlace(shown, record);
        filamentJson[record->uuid] = object;
        updated.push_back(shown);
    }
    return updated;
}

// The caller must have checked that the uuid is new: the uuid index would replace an old record,
// but the type list would hold both. Types are filed in upper case, so "pla" and "PLA" share a
// list.
void FilamentLibrary::insertRecord(const FilamentDefPtr &record)
{
    filamentsByType[record->type.toUpper()].append(record);
    filamentsById[record->uuid] = record;
    brands[record->brand.toUpper()] = true;
}

// Writes the values into the existing object, so whoever holds a pointer to it sees the change.
// The old type is copied first because assign overwrites it; the record moves to another list only
// if the types differ by more than case.
void FilamentLibrary::updateInPlace(const FilamentDefPtr &existing, const FilamentDefPtr &values)
{
    const QString oldType = existing->type;
    existing->assign(values);
    if (existing->type.toUpper() != oldType.toUpper())
        UpdateFilamentType(existing);
}

// A link for brand and type takes precedence over one for brand and name. Without either, the
// record keeps the link it was read with.
void FilamentLibrary::assignListedLink(const FilamentDefPtr &record) const
{
    const QString brandKey = record->brand.toUpper();
    if (auto byType = linksByBrandType.find({brandKey, record->type.toUpper()}); byType != linksByBrandType.end())
        record->purchaseLink = byType->second;
    else if (auto byName = linksByBrandName.find({brandKey, record->name.toUpper()});
             byName != linksByBrandName.end())
        record->purchaseLink = byName->second;
}

void FilamentLibrary::assignStoredLink(const FilamentDefPtr &record) const
{
    auto exact = linksByBrandType.find({record->brand.toUpper(), record->type.toUpper()});
    if (exact != linksByBrandType.end()) {
        record->purchaseLink = exact->second;
        return;
    }
    // Reached only without an exact match: the listed brand and type need only occur within the
    // record's. The loop does not stop at a hit, so the last match wins. A record "ACME CO" /
    // "PLA+ SILK" matches both "ACME" / "PLA" and "ACME" / "PLA+" and gets the link of whichever
    // comes later.
    for (const auto &entry : linksByBrandType) {
        if (record->brand.contains(entry.first.first) && record->type.contains(entry.first.second))
            record->purchaseLink = entry.second;
    }
}

// Returns false and changes nothing for a null record or a uuid already held. The object passed in
// becomes the library's own record. It has no entry in filamentJson until a save writes one.
bool FilamentLibrary::AddFilament(FilamentDefPtr filament)
{
    if (!filament || filamentsById.count(filament->uuid))
        return false;
    assignStoredLink(filament);
    insertRecord(filament);
    modified = true;
    emit NewFilament(filament, true);
    return true;
}

bool FilamentLibrary::AddTreeFilament(FilamentDefPtr filament, bool)
{
    // Keeps NewFilament from being sent. The earlier state is put back instead of simply
    // unblocking, so a caller that had already blocked signals stays blocked.
    const bool wasBlocked = blockSignals(true);
    const bool added = AddFilament(filament);
    blockSignals(wasBlocked);
    return added;
}

// Takes the record out of the uuid index and its type list and parks it in deletedFilaments. Its
// baseline in filamentJson stays until removeFilamentById drops both. The copies remembered for
// library files are not touched, and no signal is sent.
void FilamentLibrary::DeleteFilament(FilamentDefPtr filament)
{
    if (!filament)
        return;
    auto it = filamentsById.find(filament->uuid);
    if (it == filamentsById.end())
        return;
    // The library's own record is what was deleted, whatever copy the
    // caller holds.
    FilamentDefPtr record = it->second;
    // The local pointer keeps the record alive and usable after the erase below has invalidated
    // the iterator.
    deletedFilaments.push_back(record);
    filamentsById.erase(it);
    bool removed = false;
    auto listIt = filamentsByType.find(record->type.toUpper());
    if (listIt != filamentsByType.end() && containsUuid(listIt->second, record->uuid)) {
        removeFirstWithUuid(listIt->second, record->uuid);
        removed = true;
    }
    // A record re-typed in place without UpdateFilamentType still sits in
    // its old list.
    for (auto &entry : filamentsByType) {
        if (removed)
            break;
        if (containsUuid(entry.second, record->uuid)) {
            removeFirstWithUuid(entry.second, record->uuid);
            removed = true;
        }
    }
    modified = true;
}

// To be called after the type of a record has changed. The new list comes from the filament passed
// in, but what is filed there is the library's own record with that uuid.
void FilamentLibrary::UpdateFilamentType(FilamentDefPtr filament)
{
    if (!filament || !filamentsById.count(filament->uuid))
        return;
    const QString newKey = filament->type.toUpper();
    QList<FilamentDefPtr> &target = filamentsByType[newKey];
    // An unchanged type must not list the record twice.
    if (!containsUuid(target, filament->uuid))
        target.append(filamentsById[filament->uuid]);
    // The record is searched for by uuid because its former type is no longer known. It sits in at
    // most one other list, so the search ends at the first hit.
    for (auto &entry : filamentsByType) {
        if (entry.first == newKey)
            continue;
        if (containsUuid(entry.second, filament->uuid)) {
            removeFirstWithUuid(entry.second, filament->uuid);
            break;
        }
    }
    modified = true;
}

// Second half of a deletion: forgets the baseline and the parked record but does not touch the
// live indexes, which DeleteFilament has to clear. Returns false if there is no baseline, as for a
// filament added and deleted without a save in between; a parked record then stays parked.
bool FilamentLibrary::removeFilamentById(const QUuid &uuid)
{
    auto it = filamentJson.find(uuid);
    if (it == filamentJson.end())
        return false;
    filamentJson.erase(it);
    auto deleted = std::find_if(deletedFilaments.begin(), deletedFilaments.end(),
                                [&](const FilamentDefPtr &f) { return f->uuid == uuid; });
    if (deleted != deletedFilaments.end())
        deletedFilaments.erase(deleted);
    return true;
}

// Stores the uuids of the library's records, which may differ from those in the project. The
// lookup goes by uuid, then by type, name and brand, and only then is the filament added as
// unowned. If two new filaments share all three, the first is added and the second resolves to it,
// so the set lists that uuid twice. An existing set of the same name is replaced.
void FilamentLibrary::addProjectFilaments(const QString &setName, const std::vector<FilamentDefPtr> &filaments)
{
    UUIDList uuids;
    for (const FilamentDefPtr &filament : filaments) {
        if (!filament)
            continue;
        FilamentDefPtr taken;
        auto it = filamentsById.find(filament->uuid);
        if (it != filamentsById.end())
            taken = it->second;
        else if (FilamentDefPtr equivalent = findEquivalent(filament))
            taken = equivalent;
        else {
            filament->owned = false;
            AddFilament(filament);
            taken = filament;
        }
        uuids.push_back(taken->uuid);
    }
    filamentSets[setName] = uuids;
}

// The answer comes as a signal, with the widget passed through so that receivers can tell whom it
// is for. An unknown type is answered with an empty list.
void FilamentLibrary::FilamentListRequested(QString type, QWidget *widget)
{
    emit SendFilamentList(filamentsOfType(type), widget);
}

// Sorts the records into the personal and the unowned file, then writes the two in that order.
// Returns false as soon as one cannot be written, with the reason in lastSaveError; the library
// then stays marked as modified if it was.
bool FilamentLibrary::SaveLibrary(QString /*path*/)
{
    const QString personal = libraryFolder + kPersonalFile;
    const QString unowned = libraryFolder + kUnownedFile;
    lastSaveError.clear();

    // A user file that could be neither read nor set aside is never replaced;
    // neither is the other one, whose records may belong in it.
    for (const QString &target : {personal, unowned}) {
        if (!unsavableFiles.count(QFileInfo(target).absoluteFilePath()))
            continue;
        lastSaveError = tr("%1 could not be read when the library was loaded; the library is not saved over it.")
                            .arg(QDir::toNativeSeparators(target));
        qWarning().noquote() << "Couldn't open save file." << lastSaveError;
        reportError(tr("Save Failed"), lastSaveError);
        return false;
    }

    // A library folder removed since the load (or never made) is made again:
    // the user's filaments are not lost for want of a folder.
    QDir().mkpath(libraryFolder);
    // The old files are copied beside themselves before anything is written. QFile::copy does not
    // overwrite, so a second save within the same second keeps the first copy, and a copy that
    // fails does not stop the save.
    const QString stamp = QDateTime::currentDateTime().toString(Qt::ISODate).replace(u':', u'.');
    if (QFileInfo::exists(personal))
        QFile::copy(personal, personal + u'.' + stamp);
    if (QFileInfo::exists(unowned))
        QFile::copy(unowned, unowned + u'.' + stamp);

    QJsonArray personalArray;
    QJsonArray unownedArray;
    // Collected apart and moved into filamentJson only once the file is written, so that a failed
    // save does not leave baselines for content that never reached the disk.
    std::vector<std::pair<QUuid, QJsonObject>> personalBaselines;
    std::vector<std::pair<QUuid, QJsonObject>> unownedBaselines;
    for (const auto &typeEntry : filamentsByType) {
        for (const FilamentDefPtr &record : typeEntry.second) {
            // Records of this type are neither written nor given a new baseline.
            if (record->type == QLatin1String("IMAGE"))
                continue;
            const QJsonObject object = record->toJson(false);
            if (record->owned) {
                personalArray.append(object);
                personalBaselines.emplace_back(record->uuid, object);
                continue;
            }
            // An unowned record that matches a copy from one of its library files is not written,
            // since that file supplies it again at the next load. One matching copy is enough. A
            // record without a noted file counts as changed and is written.
            bool unchanged = false;
            auto files = filamentFiles.find(record->uuid);
            if (files != filamentFiles.end()) {
                for (const QString &file : files->second) {
                    auto copies = fileFilaments.find(file);
                    if (copies == fileFilaments.end())
                        continue;
                    auto copy = copies->second.find(record->uuid);
                    if (copy != copies->second.end() && copy->second->sameContent(record, 0.2)) {
                        unchanged = true;
                        break;
                    }
                }
            }
            // Unchanged vendor records stay baselined against what was written.
            unownedBaselines.emplace_back(record->uuid, object);
            if (!unchanged)
                unownedArray.append(object);
        }
    }

    // Each file is replaced atomically; a failure leaves the old file whole
    // and the library marked as modified.
    const auto writeOne = [this](const QString &target, QJsonArray array) {
        // Entries the load could not take go back where they came from.
        auto kept = keptEntries.find(QFileInfo(target).absoluteFilePath());
        // The kept entries are stored under absolute paths, hence the conversion for the lookup.
        // An entry equal to one already in the array is not added a second time.
        if (kept != keptEntries.end()) {
            for (const QJsonValue &entry : kept->second) {
                if (!array.contains(entry))
                    array.append(entry);
            }
        }
        const FileWriting::Result result = FileWriting::writeAtomically(
            target, QJsonDocument(QJsonObject{{kFilamentsKey, array}}).toJson(QJsonDocument::Indented));
        if (result.ok)
            return true;
        if (result.failedAt == FileWriting::Stage::Open) {
            lastSaveError = tr("Unable to open ") + target
                            + tr(" for saving.\n  Check your directory permissions.") + u'\n' + result.reason;
        } else {
            lastSaveError = tr("Unable to save %1: %2").arg(target, result.reason);
        }
        qWarning().noquote() << "Couldn't open save file." << target << result.reason;
        reportError(tr("Save Failed"), lastSaveError);
        return false;
    };

    // If the second file fails after this one succeeded, the personal baselines are already up to
    // date but modified is not cleared, so a later save writes both files again.
    if (!writeOne(personal, personalArray))
        return false;
    for (const auto &baseline : personalBaselines)
        filamentJson[baseline.first] = baseline.second;
    if (!writeOne(unowned, unownedArray))
        return false;
    for (const auto &baseline : unownedBaselines)
        filamentJson[baseline.first] = baseline.second;

    modified = false;
    return true;
}

// The order is that of the type lists, not of the uuids. A record is listed once as long as the
// type lists and the uuid index are kept in step.
QList<FilamentDefPtr> FilamentLibrary::allFilaments() const
{
    QList<FilamentDefPtr> result;
    result.reserve(qsizetype(filamentsById.size()));
    for (const auto &entry : filamentsByType)
        result.append(entry.second);
    return result;
}

// Returns a copy of the list, so a caller can add or delete filaments while going through it; the
// records in it are still the library's own.
QList<FilamentDefPtr> FilamentLibrary::filamentsOfType(const QString &type) const
{
    auto it = filamentsByType.find(type.toUpper());
    return it == filamentsByType.end() ? QList<FilamentDefPtr>() : it->second;
}

FilamentDefPtr FilamentLibrary::FilamentById(const QUuid &uuid) const
{
    auto it = filamentsById.find(uuid);
    return it == filamentsById.end() ? FilamentDefPtr() : it->second;
}

// Keeps the length and order of the request: an unknown uuid gives a null pointer at its place,
// which callers must check for.
std::vector<FilamentDefPtr> FilamentLibrary::filamentsByIds(const std::vector<QUuid> &uuids) const
{
    std::vector<FilamentDefPtr> result;
    result.reserve(uuids.size());
    for (const QUuid &uuid : uuids)
        result.push_back(FilamentById(uuid));
    return result;
}

bool FilamentLibrary::HasFilament(const QString &type, const QString &brand) const
{
    const QString upperBrand = brand.toUpper();
    const QList<FilamentDefPtr> list = filamentsOfType(type);
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const FilamentDefPtr &f) { return f->brand.toUpper() == upperBrand; });
}

// Compares type, name and brand without regard to case and nothing else, so filaments that differ
// only in colour count as equivalent. The first one in the type list is returned, or null.
FilamentDefPtr FilamentLibrary::findEquivalent(const FilamentDefPtr &filament) const
{
    if (!filament)
        return {};
    const QString name = filament->name.toUpper();
    const QString brand = filament->brand.toUpper();
    for (const FilamentDefPtr &record : filamentsOfType(filament->type)) {
        if (record->name.toUpper() == name && record->brand.toUpper() == brand)
            return record;
    }
    return {};
}

// Unlike findEquivalent, returns all matches and leaves the comparison within the type to
// sameIdentity. A filament that is itself in the library is tested like the others and not left
// out.
std::vector<FilamentDefPtr> FilamentLibrary::sameIdentityMatches(const FilamentDefPtr &filament) const
{
    std::vector<FilamentDefPtr> result;
    if (!filament)
        return result;
    for (const FilamentDefPtr &record : filamentsOfType(filament->type)) {
        if (record->sameIdentity(filament))
            result.push_back(record);
    }
    return result;
}

// Names are in upper case. A type stays listed after its last filament has gone, because its
// emptied list is not removed.
std::vector<QString> FilamentLibrary::filamentTypes() const
{
    std::vector<QString> result;
    for (const auto &entry : filamentsByType)
        result.push_back(entry.first);
    return result;
}

std::vector<QString> FilamentLibrary::brandNames() const
{
    std::vector<QString> result;
    for (const auto &entry : brands)
        result.push_back(entry.first);
    return result;
}

// An unknown name and an empty set both give an empty list; filamentSetNames tells them apart.
UUIDList FilamentLibrary::filamentSet(const QString &name) const
{
    auto it = filamentSets.find(name);
    return it == filamentSets.end() ? UUIDList() : it->second;
}

QStringList FilamentLibrary::filamentSetNames() const
{
    QStringList result;
    for (const auto &entry : filamentSets)
        result.append(entry.first);
    return result;
}

QJsonObject FilamentLibrary::coreSample(const QString &category, const QString &name) const
{
    auto categoryIt = coreSamples.find(category);
    if (categoryIt == coreSamples.end())
        return {};
    auto it = categoryIt->second.find(name);
    return it == categoryIt->second.end() ? QJsonObject() : it->second;
}

// Never returns an empty list: without samples it offers "General", for which coreSampleNames then
// returns nothing.
QStringList FilamentLibrary::coreCategories() const
{
    QStringList result;
    for (const auto &entry : coreSamples)
        result.append(entry.first);
    if (result.isEmpty())
        result.append(tr("General"));
    return result;
}

QStringList FilamentLibrary::coreSampleNames(const QString &category) const
{
    QStringList result;
    auto it = coreSamples.find(category);
    if (it == coreSamples.end())
        return result;
    for (const auto &entry : it->second)
        result.append(entry.first);
    return result;
}

// The path must be spelled as it was stored, which is absolute. For an unknown file the result is
// the whole library, not an empty map. It is a reference into the library, so do not hold it
// across a load or moveFolder, which change these maps.
const FilamentLibrary::FilamentMap &FilamentLibrary::libraryFileFilaments(const QString &path) const
{
    auto it = fileFilaments.find(path);
    return it == fileFilaments.end() ? filamentsById : it->second;
}

// Empty also for a record that was read only from the root folder, since root files are not noted
// as sources.
QList<QString> FilamentLibrary::libraryFilesOf(const QUuid &uuid) const
{
    auto it = filamentFiles.find(uuid);
    return it == filamentFiles.end() ? QList<QString>() : it->second;
}

// Finds exact matches only, apart from case; the looser search within brand and type is done by
// assignStoredLink alone. No match gives an empty QUrl.
QUrl FilamentLibrary::linkForBrandType(const QString &brand, const QString &type) const
{
    auto it = linksByBrandType.find({brand.toUpper(), type.toUpper()});
    return it == linksByBrandType.end() ? QUrl() : it->second;
}

QUrl FilamentLibrary::linkForBrandName(const QString &brand, const QString &name) const
{
    auto it = linksByBrandName.find({brand.toUpper(), name.toUpper()});
    return it == linksByBrandName.end() ? QUrl() : it->second;
}
