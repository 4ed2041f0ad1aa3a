#pragma once

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
struct ConfigCopyRule;

// What the window's session commands need from the world outside the window:
// process starts, the request to quit, the autosave folder, the window's
// option flags, and the search for earlier installations. Each outside call
// goes through a replaceable function, so tests can watch it.
namespace SessionSupport {

// ---- Processes
// Starts `program` detached; false when it could not be started.
using DetachedStarter =
    std::function<bool(const QString &program, const QStringList &arguments, const QString &workingDirectory)>;
// An empty starter puts back the real one (QProcess::startDetached).
void setDetachedStarter(DetachedStarter starter);
bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory);

// Ends the program's event loop; by default QCoreApplication::quit().
void setQuitRequest(std::function<void()> quit);
void requestQuit();

// ---- Autosave
// How often the window writes its recovery files.
inline constexpr int AutosaveIntervalMs = 60000;
// The per-user application data folder that holds the recovery files.
QString autosaveFolder();
// The lock beside the recovery files of one program version.
QString autosaveLockPath(const QString &folder, const QString &versionText);

// ---- The window's option flags in "tintara.ini", group "Options"
struct OptionFlag
{
    const char *key;
    bool defaultValue;
};
// The flags written at close, in the order they are written.
const QList<OptionFlag> &closeOptionFlags();
// Rewrites the "Options" group of an INI file with `values` in the order
// given, keeping other groups and any other keys of that group.
bool writeOptionsInOrder(const QString &iniPath, const QList<std::pair<QString, bool>> &values);

// ---- Earlier installations
// The executable that marks an installation folder.
inline constexpr const char *InstallMarker = "tintara";
// The folder treated as the program's own: where the install search starts
// and where the shipped settings files of a first configuration come from;
// by default the running program's folder.
void setProgramFolder(const QString &folder);
QString programFolder();
// Documents, downloads, desktop, the program's folder and the folder that
// holds it, without repeats.
QStringList defaultInstallRoots();
// Candidate installations below `root` (the default roots when empty),
// only along folder names that contain the product word.
QStringList findAllInstallations(const QString &root, int depth);
// Asked about a folder below the chosen one; true: use it.
using InstallQuestion = std::function<bool(const QString &folder)>;
bool hasInstallBelow(QDir &dir, int depth, bool requireExe, const InstallQuestion &ask);
// Runs the configuration wizard; by default a ConfigWizard.
using WizardRunner =
    std::function<int(const QString &source, const QList<ConfigCopyRule> &rules, QWidget *parent)>;
void setWizardRunner(WizardRunner runner);
int runWizard(const QString &source, const QList<ConfigCopyRule> &rules, QWidget *parent);
// The install search and the wizard on the installation found in or below
// `folder`: the wizard's result, or -1 when no installation was found (the
// user has been told) or the folder does not exist.
int importFromInstallFolderResult(const QString &folder, QWidget *parent);
// Copies one configuration file, asking before it replaces one.
bool copyConfigFile(const QString &source, const QString &target, const QString &displayName, QWidget *parent);

} // namespace SessionSupport
