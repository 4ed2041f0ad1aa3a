/*
 * Keeps named main-window arrangements in an INI file and the name of the layout in use in the
 * program settings. Saving and restoring build their keys through keyOf(), and listing and
 * removing work on the same groups, so these functions must agree on one key scheme. The file
 * functions open the INI file afresh on each call and share no state.
 */
#include "services/WindowLayouts.h"

#include "startup/AppIdentity.h"

#include <QMainWindow>
#include <QSettings>

namespace WindowLayouts {

namespace {

const QString GeometryGroup = QStringLiteral("Geometry");
const QString StateKey = QStringLiteral("toolbar_windowState");
const QString GeometryKey = QStringLiteral("toolbar_geometry");
const QString CurrentLayoutKey = QStringLiteral("CurrentLayout");

// For a layout called "Work", the state key comes out as "Work/Geometry/toolbar_windowState".
QString keyOf(const QString &name, const QString &key)
{
    return name + QLatin1Char('/') + GeometryGroup + QLatin1Char('/') + key;
}

} // namespace

QString layoutsFile(const QString &configurationFolder)
{
    return configurationFolder + QStringLiteral("/layouts.ini");
}

QStringList readLayoutNames(const QString &iniPath)
{
    QSettings file(iniPath, QSettings::IniFormat);
    QStringList names;
    for (const QString &group : file.childGroups()) {
        // childGroups() answers relative to the open group, so each beginGroup() needs its
        // endGroup() before the next name is tried.
        file.beginGroup(group);
        if (file.childGroups().contains(GeometryGroup))
            names << group;
        file.endGroup();
    }
    return names;
}

void saveLayout(const QString &iniPath, const QString &name, const QMainWindow &window)
{
    QSettings file(iniPath, QSettings::IniFormat);
    file.setValue(keyOf(name, StateKey), window.saveState(StateVersion));
    file.setValue(keyOf(name, GeometryKey), window.saveGeometry());
    file.sync();
}

bool restoreLayout(const QString &iniPath, const QString &name, QMainWindow &window)
{
    const QSettings file(iniPath, QSettings::IniFormat);
    // Geometry goes first, so that docks and tool bars are placed in a window that already has its
    // size. The restore calls stand left of || so that the second still runs after the first
    // succeeds; one success is enough for true. Qt rejects a state saved under another
    // StateVersion.
    const QByteArray geometry = file.value(keyOf(name, GeometryKey)).toByteArray();
    const QByteArray state = file.value(keyOf(name, StateKey)).toByteArray();
    bool restored = false;
    if (!geometry.isEmpty())
        restored = window.restoreGeometry(geometry) || restored;
    if (!state.isEmpty())
        restored = window.restoreState(state, StateVersion) || restored;
    return restored;
}

void removeLayouts(const QString &iniPath, const QStringList &names)
{
    QSettings file(iniPath, QSettings::IniFormat);
    // Removing a group name drops its keys too. An empty name would clear the whole file.
    for (const QString &name : names)
        file.remove(name);
    file.sync();
}

QString currentLayout()
{
    return AppIdentity::programSettings().value(CurrentLayoutKey).toString();
}

void setCurrentLayout(const QString &name)
{
    AppIdentity::programSettings().setValue(CurrentLayoutKey, name);
}

} // namespace WindowLayouts
