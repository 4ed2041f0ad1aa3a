/*
 * Splits and reads the program's version text and keeps the uninstall entry in step with the
 * folder the program runs from. updateUninstallEntry() compares the stored values with the
 * expected ones and writes only on a difference, through an IInstallRegistry passed in by the
 * caller.
 */
#include "mainwindow/InstallRegistration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace InstallRegistration {

namespace {

// Stores nothing and reads back invalid values, so with it updateUninstallEntry() never finds the
// entry up to date and returns true.
class NoInstallRegistry : public IInstallRegistry
{
public:
    QVariant value(const QString &) const override { return {}; }
    void setValue(const QString &, const QVariant &) override {}
};

QString toolPath(const QString &programFolder)
{
    return programFolder + QLatin1Char('/') + QLatin1String(MaintenanceToolName);
}

} // namespace

// The suffix is rebuilt with a "-" after each part, then the last one is cut: "beta", "3" becomes
// "beta-3-" and then "beta-3". Without a "-" the suffix is empty and chop() has no effect.
ProgramVersion splitVersion(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('-'));
    ProgramVersion version;
    version.versionText = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i)
        version.versionSuffix += parts.at(i) + QLatin1Char('-');
    version.versionSuffix.chop(1);
    return version;
}

// On failure *text is left as it was.
bool readVersionText(QString *text, const QString &resource)
{
    QFile file(resource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qWarning() << "Couldn't open version file.";
        return false;
    }
    *text = QString::fromUtf8(file.readAll()).trimmed();
    return true;
}

std::unique_ptr<IInstallRegistry> platformInstallRegistry()
{
    return std::make_unique<NoInstallRegistry>();
}

// Empty when the tool is missing, which tells updateUninstallEntry() to leave UninstallString
// alone. The quotes keep a path with spaces in one piece.
QString maintenanceToolCommand(const QString &programFolder)
{
    const QString tool = toolPath(programFolder);
    if (!QFileInfo::exists(tool))
        return {};
    return QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(tool));
}

QString maintenanceRepairCommand(const QString &programFolder)
{
    // "start" takes its first quoted argument as the window title, so without "Tintara" the path
    // itself would be taken for it.
    return QStringLiteral("cmd /c start \"Tintara\" \"%1\"").arg(QDir::toNativeSeparators(toolPath(programFolder)));
}

bool updateUninstallEntry(IInstallRegistry &registry, const QString &programFolder, const QString &wholeVersionText)
{
    const QString command = maintenanceToolCommand(programFolder);
    const QString storedCommand = registry.value(QStringLiteral("UninstallString")).toString();
    // The start-up repair replaces the quoted path by its own form; both are
    // correct, so neither write undoes the other on the next start.
    const bool commandOk = command.isEmpty() || storedCommand == command
                           || storedCommand == maintenanceRepairCommand(programFolder);
    // The folder is compared as plain text, so another spelling of the same path causes a rewrite.
    // A missing SystemComponent reads as 0 and does too.
    const bool upToDate = registry.value(QStringLiteral("InstallLocation")).toString() == programFolder
                          && registry.value(QStringLiteral("SystemComponent")).toUInt() == 1 && commandOk;
    if (upToDate)
        return false;

    registry.setValue(QStringLiteral("DisplayName"), QStringLiteral("Tintara"));
    registry.setValue(QStringLiteral("DisplayVersion"), wholeVersionText);
    registry.setValue(QStringLiteral("Publisher"), QStringLiteral("Quellbrook"));
    registry.setValue(QStringLiteral("InstallLocation"), programFolder);
    registry.setValue(QStringLiteral("DisplayIcon"), programFolder + QStringLiteral("/Tintara.exe"));
    if (!command.isEmpty())
        registry.setValue(QStringLiteral("UninstallString"), command);
    registry.setValue(QStringLiteral("SystemComponent"), 1u);
    qDebug() << "Updated uninstall registry entry for" << programFolder << "(hidden via SystemComponent=1)";
    return true;
}

} // namespace InstallRegistration
