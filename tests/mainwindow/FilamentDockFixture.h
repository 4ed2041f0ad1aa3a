#pragma once

// Library folders for the filament dock tests: a configuration folder whose
// "Filaments" folder holds a personal library (owned filaments) and a vendor
// library (unowned ones), and the settings that point the window at it.

#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QUuid>

#include <vector>

struct FixtureFilament
{
    QString type;
    QString brand;
    QString name;
    QString color;
    double td = 3.0;
    bool owned = false;
    QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);

    QJsonObject json() const
    {
        return QJsonObject{{"Owned", owned}, {"Color", color}, {"Brand", brand},   {"Name", name},
                           {"Transmissivity", td}, {"Type", type}, {"uuid", uuid}, {"Tags", QJsonArray()}};
    }
};

inline bool writeLibraryFile(const QString &path, const std::vector<FixtureFilament> &filaments)
{
    QJsonArray array;
    for (const FixtureFilament &filament : filaments)
        array.append(filament.json());
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QJsonDocument(QJsonObject{{"Filaments", array}}).toJson());
    return true;
}

// Writes the library: owned filaments into the personal library, the others
// into "Vendor Libraries/vendor.json".
inline bool writeLibrary(const QString &configDir, const std::vector<FixtureFilament> &filaments)
{
    std::vector<FixtureFilament> owned, unowned;
    for (const FixtureFilament &filament : filaments)
        (filament.owned ? owned : unowned).push_back(filament);
    const QString folder = configDir + "/Filaments";
    return writeLibraryFile(folder + "/personal_library.json", owned)
           && writeLibraryFile(folder + "/Vendor Libraries/vendor.json", unowned);
}

// The dock's store of visibility choices.
inline QSettings filamentViewStore()
{
    return QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments"));
}

// A fresh configuration folder, the program settings pointing at it, and an
// empty visibility store.
inline void resetSettings(const QString &configDir)
{
    QSettings program(QString::fromLatin1(AppIdentity::OrganizationName),
                      QString::fromLatin1(AppIdentity::ApplicationName));
    program.clear();
    program.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir);
    program.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
    program.sync();
    QSettings store = filamentViewStore();
    store.clear();
    store.sync();
}

// The library of most tests: mixed case on purpose ("petg").
inline std::vector<FixtureFilament> standardLibrary()
{
    return {
        {"PLA", "Alpha", "Red", "#ff0000", 2.0, true},
        {"PLA", "Beta", "Green", "#00ff00", 4.0, false},
        {"PLA", "Alpha", "Blue", "#0000ff", 1.0, false},
        {"PLA+", "Alpha", "Black", "#101010", 0.5, false},
        {"PLA+", "Beta", "White", "#f0f0f0", 6.0, true},
        {"PETG", "Alpha", "Orange", "#ff8000", 3.0, false},
        {"petg", "Gamma", "Clear", "#e0e0ff", 9.0, false},
        {"NYLON", "Beta", "Natural", "#eeeedd", 5.0, false},
    };
}
