// Filament sets (".fss" in "Sets") and core fragments (".csf" in "Cores").
#include "filaments/FilamentLibrary.h"
#include <docshelf/FileWriting.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtDebug>

namespace {

// The file's object; on a failure to open, the reason in openError.
QJsonObject readJsonObject(const QFileInfo &info, QString *openError)
{
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        *openError = FileWriting::errorReason(file);
        qWarning().noquote() << "Couldn't open " + info.absoluteFilePath() + " skipping." << *openError;
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

// A file of the library folder that was read but whose entry is not offered.
LibraryFileProblem notLoaded(const QFileInfo &info, const QString &reason)
{
    qWarning().noquote() << info.absoluteFilePath() + ": " + reason;
    return LibraryFileProblem{info.absoluteFilePath(), reason, QString(), false};
}

// "entry N: ..." for each entry whose filament (as `filamentOf` finds it in
// the entry) cannot be read as written.
template <typename FilamentOf>
QStringList entriesNotTaken(const QJsonArray &entries, FilamentOf filamentOf)
{
    QStringList refused;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QStringList problems = FilamentDef::entryProblems(filamentOf(entries.at(i)));
        if (!problems.isEmpty())
            refused << QStringLiteral("entry %1: %2").arg(i + 1).arg(problems.join(QStringLiteral("; ")));
    }
    return refused;
}

QFileInfoList filesMatching(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryInfoList(QStringList{pattern}, QDir::Files | QDir::Hidden, QDir::Name);
}

// The file a save of an entry writes: the one the entry was read from or
// last written to; for a new entry the file its name gives, unless a file
// already stands there (another entry's, or one that was not loaded), then
// the first free name beside it. A save never replaces a file that is not
// the entry's own.
template <typename Map, typename Key>
QString fileToWrite(const Map &recordedFiles, const Key &key, const QString &built)
{
    if (auto recorded = recordedFiles.find(key); recorded != recordedFiles.end())
        return recorded->second;
    const auto taken = [](const QString &path) {
        const QFileInfo info(path);
        return info.exists() || info.isSymLink();
    };
    // A folder in the way makes the write fail, as it says.
    if (!taken(built) || QFileInfo(built).isDir())
        return built;
    const qsizetype dot = built.lastIndexOf(u'.');
    const QString stem = built.left(dot);
    const QString suffix = built.mid(dot);
    for (int n = 2;; ++n) {
        const QString candidate = stem + QStringLiteral(" (%1)").arg(n) + suffix;
        if (!taken(candidate))
            return candidate;
    }
}

// The files recorded for the remaining entries of a map.
template <typename Map>
QList<QFileInfo> filesInUse(const Map &recordedFiles)
{
    QList<QFileInfo> result;
    for (const auto &entry : recordedFiles)
        result.append(QFileInfo(entry.second));
    return result;
}

// Removes the file recorded for an entry, unless another entry was read
// from it; nothing else, whatever its name.
void removeEntryFile(const QString &recorded, const QList<QFileInfo> &inUse, bool *found, bool *failed)
{
    *found = !recorded.isEmpty() && QFileInfo::exists(recorded) && !inUse.contains(QFileInfo(recorded));
    *failed = *found && !QFile::remove(recorded);
}

} // namespace

QString FilamentLibrary::safeFileComponent(const QString &name)
{
    // Percent-encode whatever could change the folder or that file systems
    // refuse, so a name from a file or the user stays inside its folder and
    // different names never share a file.
    QString result;
    result.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t code = ch.unicode();
        const bool unsafe = code < 0x20 || code == 0x7f || code == u'%' || code == u'/' || code == u'\\'
                            || code == u':' || code == u'*' || code == u'?' || code == u'"' || code == u'<'
                            || code == u'>' || code == u'|';
        if (unsafe)
            result += u'%' + QStringLiteral("%1").arg(int(code), 2, 16, QLatin1Char('0')).toUpper();
        else
            result += ch;
    }
    // A leading dot would hide the file, and "." or ".." alone would name a
    // folder.
    if (result.startsWith(u'.'))
        result.replace(0, 1, QStringLiteral("%2E"));
    return result;
}

QString FilamentLibrary::filamentSetPath(const QString &name) const
{
    return setsFolder + u'/' + safeFileComponent(name) + QStringLiteral(".fss");
}

QString FilamentLibrary::coreSamplePath(const QString &category, const QString &name) const
{
    // The category's own hyphens are encoded so that "A-B"/"C" and "A"/"B-C"
    // never share a file.
    QString categoryPart = safeFileComponent(category);
    categoryPart.replace(u'-', QStringLiteral("%2D"));
    return coresFolder + u'/' + categoryPart + u'-' + safeFileComponent(name) + QStringLiteral(".csf");
}

QStringList FilamentLibrary::readFilamentSets(int maxColours, const QString &folder)
{
    filamentSets.clear();
    setFiles.clear();
    setProblems.clear();
    setsFolder = folder;
    QStringList result;
    for (const QFileInfo &info : filesMatching(folder, QStringLiteral("*.fss"))) {
        QString openError;
        const QJsonObject object = readJsonObject(info, &openError);
        if (!openError.isEmpty()) {
            setProblems.push_back(notLoaded(info, tr("the file could not be read (%1)").arg(openError)));
            continue;
        }
        const QString name = object.value(QLatin1String("name")).toString(QStringLiteral("default"));
        // A second file of the same set name (a copy the user kept) is
        // neither offered nor ever written or removed under that name.
        if (auto first = setFiles.find(name); first != setFiles.end()) {
            setProblems.push_back(notLoaded(info, tr("the filament set \"%1\" is not loaded from this file: it is "
                                                     "already loaded from %2; both files are kept as they are")
                                                      .arg(name, QFileInfo(first->second).fileName())));
            continue;
        }
        UUIDList uuids;
        const QJsonArray filaments = object.value(QLatin1String("filaments")).toArray();
        // A set whose filament cannot be read as written is not offered: it
        // would bring a filament with values it never had, or lack one.
        const QStringList refused = entriesNotTaken(filaments, [](const QJsonValue &entry) { return entry; });
        if (!refused.isEmpty()) {
            setProblems.push_back(notLoaded(
                info, tr("the filament set \"%1\" is not loaded: %2").arg(name, refused.join(QStringLiteral("; ")))));
            continue;
        }
        for (const QJsonValue &entry : filaments) {
            FilamentDefPtr record = FilamentDef::fromJson(entry.toObject());
            if (!filamentsById.count(record->uuid)) {
                record->owned = false;
                AddFilament(record);
            }
            uuids.push_back(record->uuid);
        }
        const int count = int(uuids.size());
        if (count <= maxColours) {
            qDebug().noquote() << "Filament set: " + name + " with " + QString::number(count) + " colors added";
            filamentSets[name] = uuids;
            setFiles[name] = info.absoluteFilePath();
            result.append(name);
        } else {
            qDebug().noquote() << "Filament set: " + name + " has " + QString::number(count)
                                      + " colors and there are only " + QString::number(maxColours) + " sliders";
        }
    }
    setsFolder = folder;
    return result;
}

bool FilamentLibrary::SaveFilamentSet(QString name, UUIDList filaments)
{
    filamentSets[name] = filaments;
    if (!QDir().mkpath(setsFolder)) {
        qWarning().noquote() << "Unable to create path " + setsFolder;
        return false;
    }
    QJsonArray array;
    for (const QUuid &uuid : filaments) {
        auto it = filamentsById.find(uuid);
        if (it != filamentsById.end())
            array.append(it->second->toJson(false));
    }
    const QString path = fileToWrite(setFiles, name, filamentSetPath(name));
    QString error;
    if (!writeJsonFile(path, QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("filaments"), array}},
                       &error)) {
        qWarning().noquote() << "Couldn't write " + path + ": " + error;
        return false;
    }
    setFiles[name] = path;
    return true;
}

void FilamentLibrary::RemoveFilamentSet(QString name)
{
    auto it = filamentSets.find(name);
    if (it == filamentSets.end())
        return;
    filamentSets.erase(it);
    QString recorded;
    if (auto file = setFiles.find(name); file != setFiles.end()) {
        recorded = file->second;
        setFiles.erase(file);
    }
    bool found = false;
    bool failed = false;
    removeEntryFile(recorded, filesInUse(setFiles), &found, &failed);
    if (!found)
        qWarning().noquote() << "No file found for set of name " + filamentSetPath(name);
    else if (failed)
        qWarning().noquote() << "Attempted to delete " + recorded + " but was unsuccessful";
}

QStringList FilamentLibrary::readCoreSamples(const QString &folder)
{
    coresFolder = folder;
    fragmentProblems.clear();
    QStringList result;
    if (!QDir().mkpath(folder)) {
        qWarning().noquote() << "Unable to create " + folder;
        return result;
    }
    for (const QFileInfo &info : filesMatching(folder, QStringLiteral("*.csf"))) {
        QString openError;
        const QJsonObject object = readJsonObject(info, &openError);
        if (!openError.isEmpty()) {
            fragmentProblems.push_back(notLoaded(info, tr("the file could not be read (%1)").arg(openError)));
            continue;
        }
        const QString name = object.value(QLatin1String("name")).toString(QStringLiteral("Sample"));
        const QString category = object.value(QLatin1String("category")).toString(QStringLiteral("General"));
        // A second file of the same fragment is neither offered nor ever
        // written or removed in its place.
        if (auto first = coreFiles.find({category, name});
            first != coreFiles.end() && QFileInfo(first->second) != info) {
            fragmentProblems.push_back(
                notLoaded(info, tr("the core fragment \"%1\" of \"%2\" is not loaded from this file: it is already "
                                   "loaded from %3; both files are kept as they are")
                                    .arg(name, category, QFileInfo(first->second).fileName())));
            continue;
        }
        const QJsonArray sliders = object.value(QLatin1String("sliders")).toArray();
        // The layer editor places a fragment's sliders with the filaments it
        // holds: one that cannot be read as written is not offered.
        const QStringList refused = entriesNotTaken(sliders, [](const QJsonValue &slider) {
            const QJsonObject entry = slider.toObject();
            return entry.contains(QLatin1String("filamentDef")) ? entry.value(QLatin1String("filamentDef"))
                                                                : QJsonValue(QJsonObject{});
        });
        if (!refused.isEmpty()) {
            fragmentProblems.push_back(notLoaded(info, tr("the core fragment \"%1\" of \"%2\" is not loaded: %3")
                                                           .arg(name, category, refused.join(QStringLiteral("; ")))));
            continue;
        }
        for (const QJsonValue &sliderValue : sliders) {
            const QJsonObject slider = sliderValue.toObject();
            const QUuid uuid = QUuid::fromString(slider.value(QLatin1String("filament")).toString());
            if (filamentsById.count(uuid) || !slider.contains(QLatin1String("filamentDef")))
                continue;
            FilamentDefPtr record = FilamentDef::fromJson(slider.value(QLatin1String("filamentDef")).toObject());
            record->owned = false;
            AddFilament(record);
        }
        coreSamples[category][name] = object;
        coreFiles[{category, name}] = info.absoluteFilePath();
        result.append(name);
    }
    return result;
}

bool FilamentLibrary::SaveCoreSample(QString name, QString category, QJsonObject core)
{
    QString error;
    if (saveCoreSampleFile(name, category, core, &error))
        return true;
    reportError(tr("Core Fragment Not Saved"), error);
    return false;
}

bool FilamentLibrary::saveCoreSampleFile(const QString &name, const QString &category, const QJsonObject &core,
                                         QString *error)
{
    // The fragment is kept only once its file is written: a fragment that
    // looks saved but is gone after a restart is worse than a clear failure.
    if (!QDir().mkpath(coresFolder)) {
        qWarning().noquote() << "Unable to create path " + coresFolder;
        if (error)
            *error = tr("Unable to create the folder %1.").arg(QDir::toNativeSeparators(coresFolder));
        return false;
    }
    QJsonObject written = core;
    written.insert(QStringLiteral("name"), name);
    written.insert(QStringLiteral("category"), category);
    const std::pair<QString, QString> key{category, name};
    const QString path = fileToWrite(coreFiles, key, coreSamplePath(category, name));
    QString reason;
    if (!writeJsonFile(path, written, &reason)) {
        qWarning().noquote() << "Couldn't write " + path + ": " + reason;
        if (error)
            *error = tr("Couldn't write %1: %2").arg(QDir::toNativeSeparators(QDir::cleanPath(path)), reason);
        return false;
    }
    coreSamples[category][name] = core;
    coreFiles[key] = path;
    return true;
}

void FilamentLibrary::RemoveCoreSample(QJsonObject definition)
{
    if (!definition.contains(QLatin1String("category")) || !definition.contains(QLatin1String("name")))
        return;
    RemoveCoreSampleByName(definition.value(QLatin1String("category")).toString(),
                           definition.value(QLatin1String("name")).toString());
}

void FilamentLibrary::RemoveCoreSampleByName(QString category, QString name)
{
    auto categoryIt = coreSamples.find(category);
    if (categoryIt == coreSamples.end())
        return;
    auto it = categoryIt->second.find(name);
    if (it == categoryIt->second.end())
        return;
    categoryIt->second.erase(it);
    QString recorded;
    if (auto file = coreFiles.find({category, name}); file != coreFiles.end()) {
        recorded = file->second;
        coreFiles.erase(file);
    }
    bool found = false;
    bool failed = false;
    removeEntryFile(recorded, filesInUse(coreFiles), &found, &failed);
    if (failed)
        qWarning().noquote() << "Attempted to delete the file of core fragment " + category + "-" + name
                                    + " but was unsuccessful";
    emit CoreSampleDeleted(category, name);
}

QJsonArray FilamentLibrary::embedImageDefinitions(const QJsonArray &sliders) const
{
    QJsonArray result;
    for (const QJsonValue &value : sliders) {
        QJsonObject slider = value.toObject();
        const QUuid uuid = QUuid::fromString(slider.value(QLatin1String("filament")).toString());
        auto it = filamentsById.find(uuid);
        // Picked colours never reach the library files, so the fragment
        // carries their definition.
        if (it != filamentsById.end() && it->second->type == QLatin1String("IMAGE"))
            slider.insert(QStringLiteral("filamentDef"), it->second->toJson(true));
        result.append(value.isObject() ? QJsonValue(slider) : value);
    }
    return result;
}

void FilamentLibrary::storeCoreSample(const QString &name, const QString &category, const QJsonObject &core)
{
    QJsonObject rebuilt;
    rebuilt.insert(QStringLiteral("total_layers"), core.value(QLatin1String("total_layers")).toInt(0));
    rebuilt.insert(QStringLiteral("name"), name);
    rebuilt.insert(QStringLiteral("sliders"), embedImageDefinitions(core.value(QLatin1String("sliders")).toArray()));
    coreSamples[category][name] = rebuilt;
}

bool FilamentLibrary::moveCoreSample(const QString &oldCategory, const QString &oldName,
                                     const QString &newCategory, const QString &newName)
{
    const QJsonObject stored = coreSample(oldCategory, oldName);
    auto categoryIt = coreSamples.find(oldCategory);
    if (categoryIt == coreSamples.end() || !categoryIt->second.count(oldName))
        return false;
    // The whole fragment moves: thumbnail, blending and disabled layers are
    // the layer editor's and must survive a rename.
    QJsonObject moved = stored;
    moved.insert(QStringLiteral("name"), newName);
    moved.insert(QStringLiteral("category"), newCategory);
    moved.insert(QStringLiteral("sliders"), embedImageDefinitions(stored.value(QLatin1String("sliders")).toArray()));
    if (oldCategory == newCategory && oldName == newName)
        return SaveCoreSample(newName, newCategory, moved);

    // The new file is written before the old one goes, so a failed write
    // leaves the fragment where it was, in memory and on disk.
    const bool categoryExisted = coreSamples.count(newCategory) > 0;
    const bool replacing = categoryExisted && coreSamples[newCategory].count(newName);
    const QJsonObject replaced = replacing ? coreSamples[newCategory][newName] : QJsonObject();
    if (!SaveCoreSample(newName, newCategory, moved)) {
        if (replacing)
            coreSamples[newCategory][newName] = replaced;
        else if (categoryExisted)
            coreSamples[newCategory].erase(newName);
        else
            coreSamples.erase(newCategory);
        return false;
    }
    RemoveCoreSampleByName(oldCategory, oldName);
    return true;
}

void FilamentLibrary::RenameCoreSample(QString category, QString old_name, QString new_name)
{
    moveCoreSample(category, old_name, category, new_name);
}

void FilamentLibrary::ChangeCoreSampleCategory(QString old_category, QString name, QString new_category)
{
    moveCoreSample(old_category, name, new_category, name);
}
