#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QMainWindow;

// Named arrangements of the main window (geometry, docks and tool bars) in
// one INI file, "layouts.ini" in the configuration folder: layout N is the
// group N/Geometry with "toolbar_windowState" (state version 9) and
// "toolbar_geometry".
namespace WindowLayouts {

inline constexpr int StateVersion = 9;

QString layoutsFile(const QString &configurationFolder);

// Names of the top-level groups that hold a "Geometry" group, in file order.
QStringList readLayoutNames(const QString &iniPath);

// Saves the window's arrangement under `name` (kept exactly as given).
void saveLayout(const QString &iniPath, const QString &name, const QMainWindow &window);

// Restores a saved arrangement; false (window unchanged) when it has none.
bool restoreLayout(const QString &iniPath, const QString &name, QMainWindow &window);

// Removes the named layouts from the file.
void removeLayouts(const QString &iniPath, const QStringList &names);

// The layout in use ("CurrentLayout" in the user settings; empty: default).
QString currentLayout();
void setCurrentLayout(const QString &name);

} // namespace WindowLayouts
