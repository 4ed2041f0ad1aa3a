#pragma once

#include <QDialog>
#include <QFileInfoList>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class QListWidget;
class QMainWindow;
class QScreen;

// Small start-up and maintenance jobs of the main window, each usable without
// the window: run-log export, the maintenance tool's uninstall entries, the
// screen-change log line and the downloaded tutorial-links document.
namespace MainWindowMaintenance {

// ---- Run-log export

struct LogFiles
{
    QString logsFolder;   // "<configuration folder>/Logs"
    bool folderExists = false;
    QFileInfoList files;  // "tintara_*.log", newest first
    int currentIndex = -1; // this host's newest log, -1 when there is none
};

// The logs of the configuration folder and which of them is this run's: the
// first (newest) whose name starts with "tintara_<cleaned host>_".
LogFiles findLogFiles(const QString &configurationFolder, const QString &cleanedHostName);

struct CopyOutcome
{
    int copied = 0;
    QStringList failed; // source paths that could not be copied
};

// Copies each file into the folder under its own name; a file of that name
// already there is replaced, but only once the copy is complete.
CopyOutcome copyLogFiles(const QStringList &sources, const QString &targetFolder);

// The choice of logs to export: every log in list order, the current one
// marked " (current)" and selected at the start.
class LogExportDialog : public QDialog
{
    Q_OBJECT

public:
    LogExportDialog(const LogFiles &logs, QWidget *parent = nullptr);

    QStringList selectedPaths() const;
    QListWidget *list() const { return m_list; }

private:
    QListWidget *m_list = nullptr;
};

// ---- Maintenance tool's uninstall entries

// "cmd /c start "Tintara" "<tool>"" with the tool's native path.
QString repairCommand(const QString &toolPath);

// Opens the uninstall keys to look through: machine-wide first, per-user second.
using UninstallKeysSource = std::function<std::vector<std::unique_ptr<QSettings>>()>;
// The system's two uninstall keys where there is a registry; none here.
std::vector<std::unique_ptr<QSettings>> platformUninstallKeys();

// Points the uninstall entries of this program's maintenance tool at the
// repair command: entries whose "UninstallString" names the tool (any letter
// case) and whose "InstallLocation" is this program's folder. Opens no key
// when the tool is not in the program folder. Returns the number rewritten;
// writes the system refuses are ignored.
int repairMaintenanceToolEntries(const QString &programFolder, const UninstallKeysSource &keys);

// ---- Screen-change log

// Logs "DISPLAY: Screen changed to" with the screen's name, geometry and
// device pixel ratio ("null", an empty rectangle and 0 for no screen).
void logScreenChange(QScreen *screen);

// ---- Tutorial links

struct TutorialLinksOutcome
{
    bool parsed = false;
    QJsonObject links;  // the document's object, when parsed
    bool cached = false; // written to the cache file
    QString cachePath;
    QString statusText; // for the status bar (3000 ms)
};

// Parses a downloaded tutorial-links document and replaces the cache file
// "external_links.json" of the configuration folder with it (indented). A
// document that is not a JSON object is refused and nothing is written.
TutorialLinksOutcome storeTutorialLinks(const QByteArray &downloaded, const QString &configurationFolder);

// ---- Layouts

// A "Layouts" menu entry: records the name as "CurrentLayout", then restores
// the geometry and the tool-bar and dock state saved under it in
// "layouts.ini" of the configuration folder. A layout without them leaves the
// window as it is.
void restoreNamedLayout(QMainWindow &window, const QString &name, const QString &configurationFolder);

} // namespace MainWindowMaintenance
