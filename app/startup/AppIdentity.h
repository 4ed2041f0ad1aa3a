#pragma once

#include <QSettings>
#include <QString>

// Names under which Tintara keeps its settings and finds its files.
namespace AppIdentity {

// QSettings organisation and application of the main program's settings.
inline constexpr const char *OrganizationName = "Quellbrook";
inline constexpr const char *ApplicationName = "Tintara-ColorMatch";
// Plugin trust and the plugin install and removal queues live under this one.
inline constexpr const char *PluginSettingsApplicationName = "Tintara";
// Settings key naming the configuration folder that roots all user files.
inline constexpr const char *ConfigurationDirectoryKey = "ConfigurationDirectory";
// Name of the program's folder inside the user's documents folder.
inline constexpr const char *DocumentsFolderName = "Tintara";

// The main program's settings store ("Quellbrook"/"Tintara-ColorMatch").
QSettings programSettings();
// The plugin trust store and install/removal queues ("Quellbrook"/"Tintara").
QSettings pluginSettings();

// The program's version as shown to the user and written to project files.
QString versionString();

// The configuration folder: "ConfigurationDirectory" of the settings, or the
// per-user application data folder when the key is absent.
QString configurationDirectory();
// The per-user application data folder (the default configuration folder).
QString defaultConfigurationDirectory();
// The user's Tintara documents folder (documents location + "/Tintara").
QString documentsFolder();

} // namespace AppIdentity
