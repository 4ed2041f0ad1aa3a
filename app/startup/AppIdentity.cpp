/*
 * Builds the settings stores and standard folders from the names in the header. The stores are
 * returned by value although QSettings cannot be copied, which works through the guaranteed
 * elision of C++17.
 */
#include "startup/AppIdentity.h"

#include <QSettings>
#include <QStandardPaths>

namespace AppIdentity {

QString versionString()
{
    return QStringLiteral(TINTARA_VERSION);
}

QString defaultConfigurationDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QSettings programSettings()
{
    return QSettings(QString::fromLatin1(OrganizationName), QString::fromLatin1(ApplicationName));
}

QSettings pluginSettings()
{
    return QSettings(QString::fromLatin1(OrganizationName), QString::fromLatin1(PluginSettingsApplicationName));
}

QString configurationDirectory()
{
    const QSettings settings = programSettings();
    // The default applies only when the key is absent; a stored empty string comes back as it is.
    return settings.value(QString::fromLatin1(ConfigurationDirectoryKey), defaultConfigurationDirectory()).toString();
}

QString documentsFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/')
           + QString::fromLatin1(DocumentsFolderName);
}

} // namespace AppIdentity
