#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// The user's defaults file and the named default profiles beside it: a
// profile is a defaults file in the "Defaults" folder with its name under
// "defaults_name". Profiles are always found by that name, never by their
// file name.
namespace NamedDefaults {

// "configuration folder/Defaults".
QString defaultsFolder(const QString &configurationFolder);

// A profile name in file form: only A-Z, a-z, 0-9, blank, "_" and "-" kept,
// blanks become "_", "unnamed" when nothing is left.
QString sanitizeProfileName(const QString &name);

// The profile names of the folder's "*.json" files, sorted case-insensitively;
// a file without a usable "defaults_name" lists under its base name.
QStringList namedDefaultsList(const QString &folder);

// The profile's name of one file ("defaults_name", else its base name).
QString profileNameOf(const QString &path);

// A project's JSON made into defaults: the picture and everything tied to it
// removed.
QJsonObject defaultsFromProject(QJsonObject project);

// Writes defaults as indented JSON; a failed write changes nothing.
bool writeDefaultsFile(const QString &path, const QJsonObject &defaults);

// Saves a profile under `name` (trimmed) in the folder (made when missing);
// returns the file written, or an empty string when nothing could be written.
QString saveProfile(const QString &folder, const QString &name, const QJsonObject &defaults);

// Applies a manager's edits: renames (starting name -> new name), then
// deletions. The files to delete are chosen before any rename, so a profile
// that took over a deleted profile's name stays.
void applyProfileEdits(const QString &folder, const QMap<QString, QString> &renames, const QStringList &deleted);

// Replaces the user's defaults file with the factory defaults at
// `factorySource`; the old file stays when the copy fails.
bool restoreFactoryDefaults(const QString &configurationFolder, const QString &factorySource);

} // namespace NamedDefaults
