/*
 * Removes plugins in two stages, because their files are in use while the program runs. The menu
 * action lets the user tick plugins and stores their paths as a queue in the plugin settings; a
 * later call to processPendingRemovals deletes the files. That call belongs before the plugins are
 * loaded, or the queued files would be in use again. The queue is the only link between the
 * stages, and it has to be rewritten when the plugin folder moves.
 */
#include "plugins/PluginRemover.h"

#include "startup/AppIdentity.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Marking, moving and processing all use this key. Changing it would leave entries already stored
// in users' settings unprocessed.
const QString kRemoveQueueKey = QStringLiteral("PluginsToRemove");

// A queued path may be deleted only when it lies inside the plugin folder
// and no part of it is a link: the queue holds canonical paths, so a path
// whose canonical form changed was swapped for a link since.
bool safeToRemove(const QString& path, const QString& pluginFolder)
{
    const QString root = QFileInfo(pluginFolder).canonicalFilePath();
    const QFileInfo info(path);
    if (root.isEmpty() || info.isSymLink())
        return false;
    const QString canonical = info.canonicalFilePath();
    // Example: /p/plugins/sub/a.so was queued, and sub has since become a link to /other. The
    // canonical form is now /other/a.so, which differs from the queued path, so the entry is
    // refused. An empty form means that the path no longer exists.
    if (canonical.isEmpty() || canonical != QDir::cleanPath(info.absoluteFilePath()))
        return false;
    // The slash makes the test strict: with the root /p/plugins, neither the folder itself nor
    // /p/plugins-old/a.so passes.
    return canonical.startsWith(root + QLatin1Char('/'));
}

} // namespace

PluginRemover::PluginRemover(QObject* parent)
    : QObject(parent)
{
}

// The window becomes the parent of the dialogs shown later. The action is owned by this object, so
// it disappears with the remover and not with the window.
QAction* PluginRemover::createMenuAction(QMainWindow* window)
{
    dialogParent = window;
    auto* action = new QAction(tr("Remove Plugin..."), this);
    action->setStatusTip(tr("Remove installed plugins"));
    action->setToolTip(tr("Select and remove installed plugins"));
    connect(action, &QAction::triggered, this, &PluginRemover::removePlugin);
    return action;
}

void PluginRemover::setPluginFolder(const QString& pluginFolder)
{
    folder = pluginFolder;
}

QString PluginRemover::pluginFolder() const
{
    // An empty folder setting means the default, the "plugins" folder beside the executable.
    if (!folder.isEmpty())
        return folder;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("plugins"));
}

// Lists the .so files in the plugin folder and in its direct subfolders, without going deeper. The
// name filter ignores case, as QDir does by default, so A.SO is found as well.
QStringList PluginRemover::listInstalledPlugins() const
{
    const QDir dir(pluginFolder());
    if (!dir.exists()) {
        qDebug() << "Plugin directory does not exist:" << dir.path();
        return {};
    }
    QStringList result;
    const QStringList filter{QStringLiteral("*.so")};
    for (const QFileInfo& file : dir.entryInfoList(filter, QDir::Files, QDir::Unsorted))
        result.append(file.absoluteFilePath());
    for (const QFileInfo& sub : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        // A bundle is a folder too, so without this test its content would be searched like that
        // of an ordinary subfolder.
        if (sub.fileName().endsWith(QLatin1String(".plugin")))
            continue;
        for (const QFileInfo& file : QDir(sub.absoluteFilePath()).entryInfoList(filter, QDir::Files, QDir::Unsorted))
            result.append(file.absoluteFilePath());
    }
    return result;
}

QString PluginRemover::displayName(const QString& path) const
{
    const QFileInfo info(path);
    if (info.isDir()) {
        QString name = info.fileName();
        // The suffix ".plugin" has seven characters, so Sample.plugin is shown as Sample.
        if (name.endsWith(QLatin1String(".plugin")))
            name.chop(7);
        return name;
    }
    // Cuts at the first dot, so mesh.tool.so is shown as "mesh". Different files can therefore
    // share a display name, and it must not be used to identify one.
    return info.baseName();
}

// Returns the full paths of the ticked plugins. Nothing installed, a cancelled dialog and no tick
// all give an empty list, which removePlugin treats as nothing to do.
QStringList PluginRemover::selectPluginsToRemove()
{
    const QStringList installed = listInstalledPlugins();
    if (installed.isEmpty()) {
        QMessageBox::information(dialogParent, tr("No Plugins Found"),
                                 tr("No installed plugins found in:\n%1").arg(pluginFolder()), QMessageBox::Ok);
        return {};
    }
    QDialog dialog(dialogParent);
    dialog.setObjectName(QStringLiteral("RemovePluginsDialog"));
    dialog.setWindowTitle(tr("Remove Plugins"));
    dialog.setMinimumWidth(500);
    dialog.setMinimumHeight(400);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(tr("Select plugins to remove:"), &dialog));
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::MultiSelection);
    for (const QString& path : installed) {
        auto* item = new QListWidgetItem(displayName(path), list);
        // The full path travels with the item, because the visible name may be ambiguous and
        // cannot be turned back into a path.
        item->setData(Qt::UserRole, path);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Setting a state is what makes the check box appear; an item without one is drawn without
        // a box.
        item->setCheckState(Qt::Unchecked);
    }
    layout->addWidget(list);
    auto* note = new QLabel(tr("Note: Plugins are currently in use and cannot be deleted immediately.\nThey will be "
                               "removed after you close and reopen Tintara."),
                            &dialog);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("QLabel { color: #666; font-style: italic; }"));
    layout->addWidget(note);
    auto* row = new QHBoxLayout;
    auto* selectAll = new QPushButton(tr("Select All"), &dialog);
    auto* deselectAll = new QPushButton(tr("Deselect All"), &dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    row->addWidget(selectAll);
    row->addWidget(deselectAll);
    row->addStretch();
    row->addWidget(buttons);
    layout->addLayout(row);
    // Holds just the list pointer and is copied into both button handlers. The dialog owns the
    // list, so the pointer stays valid for as long as the buttons can be clicked.
    const auto checkAll = [list](Qt::CheckState state) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setCheckState(state);
    };
    connect(selectAll, &QPushButton::clicked, &dialog, [checkAll] { checkAll(Qt::Checked); });
    connect(deselectAll, &QPushButton::clicked, &dialog, [checkAll] { checkAll(Qt::Unchecked); });
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    QStringList chosen;
    // Only the ticks decide, not the highlighted rows. The list can still be read after exec
    // because the dialog lives until this function returns.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            chosen.append(list->item(i)->data(Qt::UserRole).toString());
    }
    return chosen;
}

// Runs the whole dialogue: selection, confirmation, queueing and one summary. No file is deleted
// here.
void PluginRemover::removePlugin()
{
    const QStringList chosen = selectPluginsToRemove();
    if (chosen.isEmpty())
        return;
    const QString question =
        chosen.size() == 1
            ? tr("Are you sure you want to remove this plugin?\n\n%1\n\nPlease close and reopen Tintara to complete "
                 "the removal.")
                  .arg(displayName(chosen.first()))
            : tr("Are you sure you want to remove %1 plugins?\n\nPlease close and reopen Tintara to complete the "
                 "removal.")
                  .arg(chosen.size());
    // No is the default button, so pressing Enter by reflex does not queue anything.
    if (QMessageBox::question(dialogParent, tr("Confirm Plugin Removal"), question,
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;

    int marked = 0;
    QStringList failures;
    // Each path is handled on its own, so one failure does not stop the rest. A plugin that was
    // already queued counts as marked.
    for (const QString& path : chosen) {
        QString error;
        if (markForRemoval(path, &error)) {
            ++marked;
            emit pluginMarkedForRemoval(path);
        } else {
            // The two-argument form fills both places in one step, so a percent sign in the
            // plugin's name is not taken for a placeholder.
            failures.append(QStringLiteral("%1: %2").arg(displayName(path), error));
            emit pluginRemovalFailed(error);
        }
    }
    // Three chosen with one failure gives 2 marked and the mixed message below. Since the choice
    // is not empty, having no failures means at least one was marked, so the last branch is
    // reached only with two or more.
    if (!failures.isEmpty() && marked == 0) {
        QMessageBox::warning(dialogParent, tr("Plugin Removal"),
                             tr("Failed to mark plugin(s) for removal:\n\n%1").arg(failures.join(QLatin1Char('\n'))),
                             QMessageBox::Ok);
    } else if (!failures.isEmpty()) {
        QMessageBox::warning(dialogParent, tr("Plugin Removal"),
                             tr("Marked %1 plugin(s) for removal, but %2 failed:\n\n%3\n\nSuccessfully marked plugins "
                                "will be removed after you close and reopen Tintara.")
                                 .arg(marked)
                                 .arg(failures.size())
                                 .arg(failures.join(QLatin1Char('\n'))),
                             QMessageBox::Ok);
    } else if (marked == 1) {
        QMessageBox::information(
            dialogParent, tr("Plugins Marked for Removal"),
            tr("Plugin has been marked for removal.\n\nPlease close and reopen Tintara to complete the removal."),
            QMessageBox::Ok);
    } else {
        QMessageBox::information(dialogParent, tr("Plugins Marked for Removal"),
                                 tr("%1 plugins have been marked for removal.\n\nPlease close and reopen Tintara to "
                                    "complete the removal.")
                                     .arg(marked),
                                 QMessageBox::Ok);
    }
}

// Adds the path to the stored queue and leaves the file alone. The error pointer may be null, and
// it is written only when the result is false.
bool PluginRemover::markForRemoval(const QString& pluginPath, QString* error)
{
    const QFileInfo info(pluginPath);
    // A link whose target is gone does not count as existing, so the second test is needed to
    // accept it.
    if (!info.exists() && !info.isSymLink()) {
        if (error)
            *error = tr("Plugin file or bundle does not exist");
        return false;
    }
    QString key = info.canonicalFilePath();
    // The canonical path is empty when the target cannot be resolved, so the absolute path is
    // queued instead.
    if (key.isEmpty())
        key = info.absoluteFilePath();
    QSettings store = AppIdentity::pluginSettings();
    QStringList queue = store.value(kRemoveQueueKey).toStringList();
    // Keeps the queue free of duplicates. Being queued already is what the caller wanted, so it
    // counts as success.
    if (queue.contains(key)) {
        qDebug() << "PluginRemover: Already marked for removal:" << key;
        return true;
    }
    queue.append(key);
    store.setValue(kRemoveQueueKey, queue);
    // Writes the queue out at once, so the entry does not depend on how the program ends.
    store.sync();
    qDebug() << "PluginRemover: Marked for removal:" << key;
    return true;
}

// Needed when the plugin folder changes. Entries still naming the old place would look already
// removed to processPendingRemovals, and the plugins would remain in the new folder.
void PluginRemover::moveQueuedRemovals(const QString& from, const QString& to)
{
    // The queue holds canonical paths: the old folder is compared in the
    // same form, the new one named as it will be found.
    const auto canonical = [](const QString& folder) {
        const QString resolved = QFileInfo(folder).canonicalFilePath();
        // A folder that does not exist has no canonical path, so its cleaned absolute path stands
        // in. For the old folder this matches the queue only if no link was on its path, so it is
        // better resolved while it still exists.
        return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : resolved;
    };
    const QString oldRoot = canonical(from);
    const QString newRoot = canonical(to);
    if (oldRoot == newRoot)
        return;
    QSettings store = AppIdentity::pluginSettings();
    QStringList queue = store.value(kRemoveQueueKey).toStringList();
    bool changed = false;
    for (QString& entry : queue) {
        if (!entry.startsWith(oldRoot + QLatin1Char('/')))
            continue;
        // Example: moving /a/plugins to /b/plugins drops the first 10 characters of
        // /a/plugins/sub/x.so and gives /b/plugins/sub/x.so. The slash tested above stays in the
        // remainder.
        entry = newRoot + entry.mid(oldRoot.size());
        changed = true;
    }
    if (!changed)
        return;
    // A rewritten entry may equal one already queued under the new folder.
    queue.removeDuplicates();
    store.setValue(kRemoveQueueKey, queue);
    store.sync();
}

// Works through the queue once, judging each entry separately. The folder passed in is the
// boundary: an existing path outside it is not deleted and counts as failed.
void PluginRemover::processPendingRemovals(const QString& pluginFolder)
{
    QSettings store = AppIdentity::pluginSettings();
    const QStringList queue = store.value(kRemoveQueueKey).toStringList();
    if (queue.isEmpty())
        return;
    qDebug() << "PluginRemover: Processing" << queue.size() << "pending plugin removals";
    int succeeded = 0;
    int failed = 0;
    for (const QString& entry : queue) {
        QString error;
        bool ok = false;
        // Missing entries are sorted out first, because safeToRemove refuses a path it cannot
        // resolve. Here they count as removed, which is the state the user asked for.
        if (!QFileInfo::exists(entry) && !QFileInfo(entry).isSymLink()) {
            ok = removePluginPath(entry, &error);
        } else if (!safeToRemove(entry, pluginFolder)) {
            error = tr("Not inside the plugin folder %1, or reached through a link").arg(pluginFolder);
        } else {
            ok = removePluginPath(entry, &error);
        }
        if (ok) {
            qDebug() << "PluginRemover: Successfully removed:" << entry;
            ++succeeded;
        } else {
            qWarning() << "PluginRemover: Failed to remove:" << entry << "-" << error;
            ++failed;
        }
    }
    // Drops the whole queue, including entries that failed, so a failed plugin is tried again only
    // after the user marks it once more.
    store.remove(kRemoveQueueKey);
    store.sync();
    qDebug() << "PluginRemover: Removal complete. Success:" << succeeded << "Failed:" << failed;
}

// Deletes without checking where the path lies, so a caller must have applied safeToRemove to an
// existing path first.
bool PluginRemover::removePluginPath(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        qDebug() << "PluginRemover: Plugin file no longer exists (already removed?):" << path;
        return true;
    }
    // A link to a folder must not take this branch, or the content of its target would be deleted.
    // It goes to the file branch below, which removes the link itself.
    if (info.isDir() && !info.isSymLink()) {
        // The recursive removal carries on past items it cannot delete, so a false result may
        // leave the bundle partly emptied.
        if (!QDir(path).removeRecursively()) {
            if (error)
                *error = tr("Failed to remove plugin bundle directory");
            return false;
        }
        return true;
    }
    QFile file(path);
    if (!file.remove()) {
        if (error)
            *error = tr("Failed to delete plugin file: %1").arg(file.errorString());
        return false;
    }
    return true;
}
