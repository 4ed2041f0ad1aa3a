#pragma once

#include <QString>
#include <QVariant>

#include <memory>

// The program's version text (":/version.txt") and the per-user uninstall
// entry that keeps the system's list of installed programs pointing at the
// folder the program runs from.
namespace InstallRegistration {

struct ProgramVersion
{
    QString versionText;   // "v1.2.0" of "v1.2.0-beta-3"
    QString versionSuffix; // "beta-3"; empty for a plain release
};

// Splits a version text at its first "-"; a trailing "-" gives no suffix.
ProgramVersion splitVersion(const QString &text);

// Reads and trims ":/version.txt" (or another resource); false when missing.
bool readVersionText(QString *text, const QString &resource = QStringLiteral(":/version.txt"));

// Where the uninstall entry lives. The system's registry on platforms that
// have one; nothing on the others.
class IInstallRegistry
{
public:
    virtual ~IInstallRegistry() = default;
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

// The registry of this platform: none here, so nothing is read or written.
std::unique_ptr<IInstallRegistry> platformInstallRegistry();

inline constexpr const char *MaintenanceToolName = "TintaraMaintenanceTool.exe";

// The tool's path in double quotes, when the tool is in the program folder.
QString maintenanceToolCommand(const QString &programFolder);
// The form the start-up repair writes ("cmd /c start "Tintara" "<tool>"").
QString maintenanceRepairCommand(const QString &programFolder);

// Rewrites the entry unless it already names this folder, is hidden as a
// system component and carries the tool's command (in either of its two
// forms). Returns true when it was rewritten.
bool updateUninstallEntry(IInstallRegistry &registry, const QString &programFolder, const QString &wholeVersionText);

} // namespace InstallRegistration
