/*
 * Stores default profiles as JSON files and edits them by the name kept inside each file. Reading
 * goes through readObject, which turns a failure into an empty object, so profileNameOf then falls
 * back to the file name. Saving and renaming both end in writeDefaultsFile, and
 * sanitizeProfileName supplies only the file name, while the name as typed stays in the JSON.
 * Nothing is cached: each operation lists and reads the folder afresh.
 */
#include "services/NamedDefaults.h"

#include "startup/FileCopying.h"

#include <docshelf/FileWriting.h>
#include <docshelf/PlainFile.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

namespace NamedDefaults {

namespace {

const QString NameKey = QStringLiteral("defaults_name");

// A profile is a page of settings; far more than that is no profile.
constexpr qint64 MaximumProfileBytes = qint64(64) << 20;

// Oversized, unreadable or malformed files and JSON whose top level is not an object give an empty
// object. A file holding just {} gives one too, so a caller that must tell the two apart passes
// ok.
QJsonObject readObject(const QString &path, bool *ok = nullptr)
{
    // Only a regular file: a FIFO put in the folder is not waited on.
    const PlainFile::Content content = PlainFile::read(path, MaximumProfileBytes);
    QJsonParseError error{};
    QJsonDocument document;
    if (content.ok())
        document = QJsonDocument::fromJson(content.bytes, &error);
    const bool valid = content.ok() && error.error == QJsonParseError::NoError && document.isObject();
    if (ok)
        *ok = valid;
    return valid ? document.object() : QJsonObject();
}

QFileInfoList profileFiles(const QString &folder)
{
    return QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
}

} // namespace

QString defaultsFolder(const QString &configurationFolder)
{
    return configurationFolder + QStringLiteral("/Defaults");
}

// Outer blanks are trimmed before the rest become underscores, so they leave none behind: " My
// Setup/2 " becomes "My_Setup2". Letters outside ASCII are dropped like punctuation.
QString sanitizeProfileName(const QString &name)
{
    QString kept;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == ' '
                             || u == '_' || u == '-';
        if (allowed)
            kept += c;
    }
    kept = kept.trimmed();
    kept.replace(QLatin1Char(' '), QLatin1Char('_'));
    return kept.isEmpty() ? QStringLiteral("unnamed") : kept;
}

QString profileNameOf(const QString &path)
{
    // A missing or non-string entry converts to an empty string and so selects the fallback.
    // baseName stops at the first dot: "fine.v2.json" lists as "fine".
    const QString stored = readObject(path).value(NameKey).toString();
    return stored.isEmpty() ? QFileInfo(path).baseName() : stored;
}

QStringList namedDefaultsList(const QString &folder)
{
    QStringList names;
    for (const QFileInfo &file : profileFiles(folder)) {
        // Opening the file first leaves out entries that cannot be opened, which profileNameOf
        // would otherwise list under their file name. The probe closes at the end of each round.
        QFile probe;
        if (PlainFile::open(probe, file.absoluteFilePath()).ok())
            names << profileNameOf(file.absoluteFilePath());
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    return names;
}

// Works on its own copy, so the caller's project keeps its picture. Removing an absent key does
// nothing.
QJsonObject defaultsFromProject(QJsonObject project)
{
    for (const char *key : {"stl", "image", "image_binary", "thumbnail_key", "image_key", "image_id", "thumbnail",
                            "adjustments"})
        project.remove(QLatin1String(key));
    return project;
}

bool writeDefaultsFile(const QString &path, const QJsonObject &defaults)
{
    const FileWriting::Result written =
        FileWriting::writeAtomically(path, QJsonDocument(defaults).toJson(QJsonDocument::Indented), true);
    if (!written.ok) {
        qWarning("Couldn't open defaults file for writing: %s", qPrintable(path));
        qWarning().noquote() << written.reason;
    }
    return written.ok;
}

QString saveProfile(const QString &folder, const QString &name, const QJsonObject &defaults)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !QDir().mkpath(folder))
        return {};
    // Replaces a name the defaults may already carry from another profile.
    QJsonObject profile = defaults;
    profile.insert(NameKey, trimmed);
    const QString path = folder + QLatin1Char('/') + sanitizeProfileName(trimmed) + QStringLiteral(".json");
    return writeDefaultsFile(path, profile) ? path : QString();
}

// Works in three passes: collect the paths to delete, rename, then remove. With X deleted and Y
// renamed to X, X.json still exists during the rename, so Y.json keeps its file name and only
// X.json is removed.
void applyProfileEdits(const QString &folder, const QMap<QString, QString> &renames, const QStringList &deleted)
{
    // Which files go is decided by the names they had when the manager opened.
    QStringList doomed;
    for (const QFileInfo &file : profileFiles(folder)) {
        if (deleted.contains(profileNameOf(file.absoluteFilePath())))
            doomed << file.absoluteFilePath();
    }

    for (auto it = renames.cbegin(); it != renames.cend(); ++it) {
        // The folder is listed again for each rename, since the one before may have moved a file.
        for (const QFileInfo &file : profileFiles(folder)) {
            const QString path = file.absoluteFilePath();
            // Files marked for deletion are neither rewritten nor moved, so the recorded paths
            // still hold in the last pass.
            if (doomed.contains(path) || profileNameOf(path) != it.key())
                continue;
            // A damaged file can match by its base name. Without this check it would be
            // overwritten with an object holding nothing but the new name.
            bool ok = false;
            QJsonObject profile = readObject(path, &ok);
            if (!ok)
                continue;
            // The stored name changes first because it is what identifies the profile; the file
            // name follows only once the write has succeeded.
            profile.insert(NameKey, it.value());
            if (!writeDefaultsFile(path, profile))
                continue;
            const QString renamed = folder + QLatin1Char('/') + sanitizeProfileName(it.value()) + QStringLiteral(".json");
            // A file that already has that name keeps its own; the renamed
            // profile then stays under its old file name.
            if (renamed != path && !QFileInfo::exists(renamed))
                QFile::rename(path, renamed);
        }
    }

    for (const QString &path : doomed)
        QFile::remove(path);
}

bool restoreFactoryDefaults(const QString &configurationFolder, const QString &factorySource)
{
    const QString target = configurationFolder + QStringLiteral("/defaults.json");
    QDir().mkpath(configurationFolder);
    if (!QFileInfo(factorySource).isFile())
        return false;
    if (!FileCopying::copyFileReplacing(factorySource, target))
        return false;
    // Set explicitly so that the owner can write the new file whatever permissions the copy came
    // with.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                      | QFileDevice::ReadOther);
    return true;
}

} // namespace NamedDefaults
