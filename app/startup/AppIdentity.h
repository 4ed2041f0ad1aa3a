#pragma once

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

// The program's version as shown to the user and written to project files.
QString versionString();

} // namespace AppIdentity
