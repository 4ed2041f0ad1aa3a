/*
 * Free functions and one dialog do small jobs around the main window, each working on the folders,
 * keys or bytes passed to it. For a log export, findLogFiles lists the candidates, LogExportDialog
 * lets the user choose among them, and the chosen paths have the form copyLogFiles takes. The
 * uninstall repair compares an entry's folder and command before it writes. Results come back as
 * structs, path lists or counts, which leaves it to the caller what to show.
 */
#include "mainwindow/MainWindowMaintenance.h"

#include "mainwindow/InstallRegistration.h"
#include "services/WindowLayouts.h"

#include <docshelf/FileWriting.h>

#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace MainWindowMaintenance {

// ---- Run-log export

LogFiles findLogFiles(const QString &configurationFolder, const QString &cleanedHostName)
{
    LogFiles logs;
    const QDir configuration(configurationFolder);
    logs.logsFolder = configuration.absoluteFilePath(QStringLiteral("Logs"));
    logs.folderExists = QFileInfo(logs.logsFolder).isDir();
    // folderExists tells a missing folder from an empty one; both leave files empty and
    // currentIndex at -1.
    if (!logs.folderExists)
        return logs;
    logs.files = QDir(logs.logsFolder)
                     .entryInfoList({QStringLiteral("tintara_*.log")}, QDir::Files, QDir::Time);
    // The closing underscore keeps host "lab" from matching "tintara_lab2_...". The list is sorted
    // by modification time, newest first, so the first match is the host's latest log and the loop
    // can stop there.
    const QString prefix = QStringLiteral("tintara_%1_").arg(cleanedHostName);
    for (int i = 0; i < logs.files.size(); ++i) {
        if (logs.files.at(i).fileName().startsWith(prefix, Qt::CaseSensitive)) {
            logs.currentIndex = i;
            break;
        }
    }
    return logs;
}

CopyOutcome copyLogFiles(const QStringList &sources, const QString &targetFolder)
{
    CopyOutcome outcome;
    const QDir target(targetFolder);
    for (const QString &source : sources) {
        const QString destination = target.filePath(QFileInfo(source).fileName());
        // Copied beside the target first, so a failed copy keeps an older export.
        const QString partial = destination + QStringLiteral(".part");
        // QFile::copy refuses to overwrite, so a partial file left by an interrupted run would
        // make this copy fail.
        QFile::remove(partial);
        bool ok = QFile::copy(source, partial);
        if (ok) {
            // QFile::rename does not replace an existing file either, so the old export has to go
            // first.
            QFile::remove(destination);
            ok = QFile::rename(partial, destination);
        }
        // A failed source is recorded and the loop goes on, so copied plus the size of failed
        // equals the number of sources.
        if (!ok) {
            QFile::remove(partial);
            qWarning() << "Failed to copy log file:" << source << "to" << destination;
            outcome.failed << source;
            continue;
        }
        ++outcome.copied;
    }
    return outcome;
}

LogExportDialog::LogExportDialog(const LogFiles &logs, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("Select Log Files to Export"));
    setMinimumSize(450, 350);
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    // In this mode a plain click toggles one row and leaves the others as they are.
    m_list->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int i = 0; i < logs.files.size(); ++i) {
        const QFileInfo &file = logs.files.at(i);
        QString text = file.fileName();
        if (i == logs.currentIndex)
            text += tr(" (current)");
        auto *item = new QListWidgetItem(text, m_list);
        // The full path travels with the item, because the visible text lacks the folder and may
        // carry the "(current)" mark.
        item->setData(Qt::UserRole, file.absoluteFilePath());
        // Selecting works only once the item belongs to a list, which the constructor above took
        // care of. A currentIndex of -1 matches no row, so nothing starts selected.
        item->setSelected(i == logs.currentIndex);
    }
    layout->addWidget(m_list);

    auto *selectionRow = new QHBoxLayout;
    auto *selectAll = new QPushButton(tr("Select All"), this);
    auto *deselectAll = new QPushButton(tr("Deselect All"), this);
    connect(selectAll, &QPushButton::clicked, m_list, &QListWidget::selectAll);
    connect(deselectAll, &QPushButton::clicked, m_list, &QListWidget::clearSelection);
    selectionRow->addWidget(selectAll);
    selectionRow->addWidget(deselectAll);
    selectionRow->addStretch();
    layout->addLayout(selectionRow);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Walks the rows from top to bottom, so the paths come in list order and not in the order of
// clicking; with no selection the list is empty.
QStringList LogExportDialog::selectedPaths() const
{
    QStringList paths;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->isSelected())
            paths << m_list->item(i)->data(Qt::UserRole).toString();
    }
    return paths;
}

// ---- Maintenance tool's uninstall entries

QString repairCommand(const QString &toolPath)
{
    // "start" takes its first quoted argument as the window title. Without "Tintara" in that
    // place, the quoted tool path would be read as the title and the tool would not start.
    return QStringLiteral("cmd /c start \"Tintara\" \"%1\"").arg(QDir::toNativeSeparators(toolPath));
}

std::vector<std::unique_ptr<QSettings>> platformUninstallKeys()
{
    std::vector<std::unique_ptr<QSettings>> keys;
#ifdef Q_OS_WIN
    // NativeFormat makes QSettings read the string as a registry path instead of a file name. The
    // pointers are needed because QSettings cannot be copied.
    keys.push_back(std::make_unique<QSettings>(
        QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QSettings::NativeFormat));
    keys.push_back(std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        QSettings::NativeFormat));
#endif
    return keys;
}

namespace {

QString comparablePath(const QString &path)
{
    QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path.trimmed()));
    while (cleaned.size() > 1 && cleaned.endsWith(QLatin1Char('/')))
        cleaned.chop(1);
#ifdef Q_OS_WIN
    cleaned = cleaned.toLower();
#endif
    return cleaned;
}

} // namespace

int repairMaintenanceToolEntries(const QString &programFolder, const UninstallKeysSource &keys)
{
    const QString tool = programFolder + QLatin1Char('/') + QLatin1String(InstallRegistration::MaintenanceToolName);
    // Both tests come before keys() is called: without the tool no key is opened, and calling an
    // empty std::function would throw.
    if (!QFileInfo::exists(tool) || !keys)
        return 0;
    const QString command = repairCommand(tool);
    const QString folder = comparablePath(programFolder);
    int rewritten = 0;
    for (const std::unique_ptr<QSettings> &key : keys()) {
        if (!key)
            continue;
        for (const QString &entry : key->childGroups()) {
            // Each beginGroup needs the endGroup at the end of the loop body, or the next entry
            // would be looked up inside this one. A skip added in between must close the group
            // too.
            key->beginGroup(entry);
            const QString uninstall = key->value(QStringLiteral("UninstallString")).toString();
            // Another installation's entry (another folder) is not ours to touch.
            const bool ours = comparablePath(key->value(QStringLiteral("InstallLocation")).toString()) == folder;
            // The last condition leaves an entry that already holds the command alone, so a second
            // run over repaired entries returns 0.
            if (ours && uninstall.contains(QLatin1String("TintaraMaintenanceTool"), Qt::CaseInsensitive)
                && uninstall != command) {
                key->setValue(QStringLiteral("UninstallString"), command);
                ++rewritten;
            }
            key->endGroup();
        }
        key->sync();
    }
    return rewritten;
}

// ---- Screen-change log

void logScreenChange(QScreen *screen)
{
    qWarning() << "DISPLAY: Screen changed to" << (screen ? screen->name() : QStringLiteral("null"))
               << "geometry:" << (screen ? screen->geometry() : QRect()) << "dpr:"
               << (screen ? screen->devicePixelRatio() : 0.0);
}

// ---- Tutorial links

TutorialLinksOutcome storeTutorialLinks(const QByteArray &downloaded, const QString &configurationFolder)
{
    TutorialLinksOutcome outcome;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(downloaded, &error);
    // Valid JSON is not enough: an array such as [1, 2] parses but has no object to hand out, so
    // it is refused as well.
    if (document.isNull() || !document.isObject()) {
        outcome.statusText = QObject::tr("Failed to parse tutorial data: ") + error.errorString();
        return outcome;
    }
    outcome.parsed = true;
    outcome.links = document.object();
    // The folder may not exist yet, and the cache file is written straight into it.
    QDir().mkpath(configurationFolder);
    outcome.cachePath = configurationFolder + QStringLiteral("/external_links.json");
    const FileWriting::Result written =
        FileWriting::writeAtomically(outcome.cachePath, document.toJson(QJsonDocument::Indented));
    // Parsing and caching are reported apart: when the write fails, parsed stays true and links
    // stays filled, so the caller can still use the download.
    outcome.cached = written.ok;
    if (written.ok)
        qDebug() << "Saved updated tutorials to" << outcome.cachePath;
    else
        qWarning() << "Could not write tutorial cache:" << outcome.cachePath << written.reason;
    outcome.statusText = QObject::tr("Tutorials updated successfully");
    return outcome;
}

// ---- Layouts

void restoreNamedLayout(QMainWindow &window, const QString &name, const QString &configurationFolder)
{
    // The name is recorded before the restore, whatever the restore then finds under it.
    WindowLayouts::setCurrentLayout(name);
    WindowLayouts::restoreLayout(WindowLayouts::layoutsFile(configurationFolder), name, window);
}

} // namespace MainWindowMaintenance
