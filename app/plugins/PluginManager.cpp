/*
 * Turns plugin files on disk into initialized plugin objects and keeps the records needed to find,
 * replace and describe them later. A folder load walks the tree, passes each candidate file
 * through one chain of checks, and ends with the plugin entered in the records or with an entry in
 * a failure list shared by the whole process. That list is shown once the walk is over, and the
 * user may have the failed files deleted. The host must be set before plugins are registered or
 * loaded, since without it they are listed but not initialized. Built-in registration also
 * supplies the private host, so it has to precede plugins that ask for it.
 */
#include "plugins/PluginManager.h"

#include "plugins/MeshOperationTool.h"
#include "plugins/OutputSTLPlugin.h"
#include "plugins/PluginSignature.h"

#include <addin_base/PluginInterfaces.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QPluginLoader>
#include <QPushButton>
#include <QUrl>

namespace {

// Every failed load since the last folder load: (path as given, reason).
QList<QPair<QString, QString>>& loadFailures()
{
    // A function-local static, so the list is created on first use and shared by every manager.
    // This is what lets the static pendingFailures read it without an object.
    static QList<QPair<QString, QString>> failures;
    return failures;
}

// True when the path lies inside the folder (both canonical, no link on the
// way to the entry itself).
bool liesInside(const QString& path, const QString& folder)
{
    // Only the parent is resolved, not the entry itself, so the answer concerns the place the
    // entry sits in. An entry that is a link is refused before that.
    const QFileInfo info(path);
    if (info.isSymLink())
        return false;
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (root.isEmpty() || parent.isEmpty())
        return false;
    // The added slash keeps sibling folders out. With the root /a/plugins, the parent
    // /a/plugins/sub matches, while /a/plugins2 does not, although it begins with the same
    // letters.
    return parent == root || parent.startsWith(root + QLatin1Char('/'));
}

} // namespace

PluginManager::PluginManager(QObject* parent)
    : QObject(parent)
{
}

PluginManager::~PluginManager()
{
    // The loaders go; the libraries and plugin objects stay for the process.
    for (auto& loader : loaders)
        delete loader.release();
    // The built-in plugins were made here, and go with the manager.
    qDeleteAll(builtinPlugins);
}

void PluginManager::setHostInterface(PluginHostInterface* host)
{
    hostInterface = host;
}

// Returns a copy by value, so the caller's list does not change when loadPlugins clears the shared
// one.
QList<QPair<QString, QString>> PluginManager::pendingFailures()
{
    return loadFailures();
}

// Call it after setHostInterface, because a built-in plugin registered without a host is listed
// but not initialized later here. The private host is stored first and is what loadPlugin hands to
// plugins that request it.
void PluginManager::registerBuiltinPlugins(PrivateHostInterface* privateHostInterface)
{
    privateHost = privateHostInterface;
    const auto registerBuiltin = [this](const QString& name, auto makePlugin) {
        // Makes a second call harmless: a name that is already registered creates no new object.
        // The key is the literal passed in, not what the plugin reports as its name.
        if (pluginsByName.contains(name))
            return;
        auto* plugin = makePlugin();
        builtinPlugins.append(plugin);
        if (hostInterface) {
            plugin->initialize(hostInterface);
            hostInterface->indexPlugin(plugin);
        }
        pluginList.append(plugin);
        pluginsByName.insert(name, plugin);
    };
    registerBuiltin(QStringLiteral("OutputSTLPlugin"), [] { return new OutputSTLPlugin(); });
    registerBuiltin(QStringLiteral("MeshOperationTool"), [] { return new MeshOperationTool(); });
}

// Runs the scan first and talks to the user afterwards, so one dialog covers all failures. The
// list may also hold failures from earlier loadSinglePlugin calls, which are then shown along with
// those of this folder.
void PluginManager::loadPlugins(const QString& folder)
{
    // Leaving here keeps the failures recorded so far, since the list is cleared only after the
    // dialog.
    if (!QDir(folder).exists()) {
        qWarning() << "Plugin directory does not exist:" << folder;
        return;
    }
    scanDirectory(QDir(folder), folder, 0);
    if (loadFailures().isEmpty())
        return;

    AutoResizeButtonDialog dialog(nullptr, AutoResizeButtonDialog::WIDTH_MATCH);
    dialog.setWindowTitle(tr("Some plugins failed to load"));
    dialog.setMinimumWidth(420);
    QString html = tr("<p>One or more plugins could not be loaded. They may be built for an older version or have "
                      "missing dependencies.</p><p>Check for updates. Do you want to remove the failed plugins from "
                      "the folder now?</p><p><b>Failed items:</b></p><ul>");
    // File names and error texts come from outside and go into rich text, so both are escaped.
    // Otherwise a name containing an angle bracket would be read as markup.
    for (const auto& failure : loadFailures())
        html += QStringLiteral("<li>%1</li>")
                    .arg((QFileInfo(failure.first).fileName() + QStringLiteral("  -  ") + failure.second).toHtmlEscaped());
    html += QStringLiteral("</ul>");
    dialog.setTextContent(html);
    bool removalWanted = false;
    auto* yes = dialog.createButton(tr("Yes"));
    auto* no = dialog.createButton(tr("No"));
    dialog.addButton(yes, AutoResizeButtonDialog::PUSHBUTTON);
    dialog.addButton(no, AutoResizeButtonDialog::PUSHBUTTON);
    // Capturing the local flag by reference works because exec blocks until the dialog closes.
    // Closing the window without a choice leaves the flag false, which counts as No.
    connect(yes, &QPushButton::clicked, &dialog, [&] {
        removalWanted = true;
        dialog.accept();
    });
    connect(no, &QPushButton::clicked, &dialog, &QDialog::reject);
    dialog.exec();

    if (removalWanted)
        removeFailures(folder);
    // Cleared after either answer, so the next folder load starts empty and does not list these
    // items again.
    loadFailures().clear();
}

// Works through the shared failure list without changing it; loadPlugins clears it afterwards. An
// entry outside the folder is left on disk and reported among the items not removed.
void PluginManager::removeFailures(const QString& folder)
{
    int removed = 0;
    QStringList notRemoved;
    for (const auto& failure : loadFailures()) {
        const QString path = QFileInfo(failure.first).absoluteFilePath();
        bool ok = false;
        // Only what the scan of this folder found is ever deleted, and never
        // what a link points to.
        if (liesInside(path, folder)) {
            {
                // The inner block ends this loader's life before the deletion below, so that it
                // does not still hold the file at that point.
                QPluginLoader loader(path);
                if (loader.isLoaded())
                    loader.unload();
            }
            const QFileInfo info(path);
            if (info.isDir()) {
                ok = QDir(path).removeRecursively();
            } else if (info.exists()) {
                // When deletion fails, renaming is tried and counts as removed. For example, a.so
                // becomes a.so.trash, whose suffix is no longer "so", so the folder scan does not
                // load it, and scanDirectory deletes such files in the folders it walks.
                ok = QFile::remove(path) || QFile::rename(path, path + QStringLiteral(".trash"));
            }
        }
        if (ok) {
            ++removed;
        } else {
            qWarning() << "Failed to remove" << path;
            notRemoved.append(path);
        }
    }
    if (!notRemoved.isEmpty()) {
        QMessageBox::warning(nullptr, tr("Could not remove all plugins"),
                             tr("Removed %1 item(s), but %2 could not be deleted (the file may be locked by the "
                                "running application).\n\nThe plugin folder will be opened so you can remove them "
                                "manually after closing Tintara.")
                                 .arg(removed)
                                 .arg(notRemoved.size()),
                             QMessageBox::Ok);
        // Opens the folder holding the first item left over; the others may lie in different
        // subfolders.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(notRemoved.first()).absolutePath()));
    } else {
        QMessageBox::information(nullptr, tr("Removal complete"),
                                 tr("Removed ") + QString::number(removed) + tr(" item(s)."), QMessageBox::Ok);
    }
}

// Makes two passes over one snapshot of the folder: leftovers are deleted first, then plugins are
// loaded. The depth starts at 0 for the plugin folder and grows by one with each recursion.
void PluginManager::scanDirectory(const QDir& dir, const QString& scanRoot, int depth)
{
    // Links are never followed: a plugin folder holds the plugins themselves.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Unsorted);
    QStringList names;
    for (const QFileInfo& entry : entries)
        names.append(entry.fileName());
    qDebug() << "Found" << entries.size() << "entries in" << dir.absolutePath() << names;

    for (const QFileInfo& entry : entries) {
        // Only plain files are cleaned up. A folder whose name ends in .trash is left alone here
        // and scanned like other folders in the second pass.
        if (entry.isFile() && entry.fileName().endsWith(QLatin1String(".trash"))) {
            if (QFile::remove(entry.absoluteFilePath()))
                qDebug() << "Removed leftover .trash file:" << entry.absoluteFilePath();
            else
                qWarning() << "Failed to remove .trash file:" << entry.absoluteFilePath();
        }
    }

    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // A bundle is not searched as an ordinary folder. Each file directly in its
            // Contents/MacOS folder goes to loadPlugin whatever its suffix, and a bundle without
            // that folder yields an empty list and no failure.
            if (entry.suffix() == QLatin1String("plugin")) {
                const QDir bundle(entry.absoluteFilePath() + QStringLiteral("/Contents/MacOS"));
                qDebug() << "Try to load plugins at " << bundle.absolutePath();
                const QFileInfoList files =
                    bundle.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
                QStringList fileNames;
                for (const QFileInfo& file : files)
                    fileNames.append(file.fileName());
                qDebug() << files.size() << "files in bundle:" << fileNames;
                for (const QFileInfo& file : files)
                    loadPlugin(file.absoluteFilePath());
            } else if (depth < kMaxScanDepth) {
                qDebug() << "Looking for plugin in " << entry.absoluteFilePath();
                scanDirectory(QDir(entry.absoluteFilePath()), scanRoot, depth + 1);
            } else {
                qWarning() << "Plugin folder nested too deeply, not scanned:" << entry.absoluteFilePath();
            }
        } else if (entry.isFile() && entry.suffix().toLower() == QLatin1String("so")) {
            loadPlugin(entry.absoluteFilePath());
        }
    }
}

// Takes over the loader and lets it go on return. The explicit unload is needed because destroying
// a QPluginLoader leaves its library in memory. The loader may be null when the failure came
// before one was made.
void PluginManager::recordFailure(const QString& path, const QString& reason, std::unique_ptr<QPluginLoader> loader)
{
    loadFailures().append({path, reason});
    if (loader && loader->isLoaded())
        loader->unload();
}

// The order of the checks matters. Checks on metadata and trust come before load, checks that need
// the plugin object follow it, and the records are written only at the very end. Each refusal goes
// through recordFailure and returns, so a refused plugin leaves no entry in the records.
void PluginManager::loadPlugin(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        qDebug() << "Unable to open missing file:" << path;
        recordFailure(path, QStringLiteral("File does not exist"), nullptr);
        return;
    }
    const QString abs = info.absoluteFilePath();
    const QString canon = info.canonicalFilePath();
    // The canonical path is the identity of a file, so the same library reached by another
    // spelling or through a link is recognized. Meeting it again is a silent skip, not a failure.
    const bool alreadyLoaded = loadedPaths.contains(canon);
    qDebug() << "DEBUG Path comparison:";
    qDebug() << "  Original path:" << path;
    qDebug() << "  Absolute path:" << abs;
    qDebug() << "  Canonical path:" << canon;
    qDebug() << "  Already loaded paths:" << loadedPaths;
    qDebug() << "  Is already loaded?" << alreadyLoaded;
    if (alreadyLoaded) {
        qDebug() << "Plugin file already loaded, skipping:" << canon;
        return;
    }

    // Everything up to the trust decision comes from the file's metadata:
    // nothing of the library runs before it passed.
    auto loader = std::make_unique<QPluginLoader>(abs);
    qDebug() << "Loading" << abs;
    const QJsonObject metaData = loader->metaData();
    qDebug() << "Metadata:" << metaData;
    if (metaData.isEmpty()) {
        QString reason = loader->errorString();
        // "Unknown error" is the text Qt gives when it has nothing specific to report, so it is
        // replaced by a message that names the file.
        if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
            reason = QStringLiteral("No plugin metaData found in: %1").arg(abs);
        qDebug() << "Failed to load" << abs << reason;
        recordFailure(path, reason, std::move(loader));
        return;
    }
    if (metaData.value(QStringLiteral("IID")).toString() != QLatin1String(TINTARA_PLUGIN_INTERFACE_IID)) {
        qWarning() << "Invalid plugin interface:" << abs;
        recordFailure(path, QStringLiteral("Invalid PluginInterface cast"), std::move(loader));
        return;
    }
    const QJsonObject meta = metaData.value(QStringLiteral("MetaData")).toObject();
    // A missing, quoted or fractional value reads as 0. With the host at version 2, a plugin
    // stating 3 is refused as too new, while 1 or a missing value is refused as outdated; only 2
    // gets through.
    const int minApiVersion = meta.value(QStringLiteral("minApiVersion")).toInt(0);
    QString metaName = meta.value(QStringLiteral("name")).toString();
    // The fallback is the file name up to its first dot, so mesh.tool.so is looked up in the trust
    // record as "mesh".
    if (metaName.isEmpty())
        metaName = info.baseName();
    if (minApiVersion > kHostApiVersion) {
        const QString reason = QStringLiteral("Plugin requires API version %1 but host provides %2")
                                   .arg(minApiVersion)
                                   .arg(kHostApiVersion);
        qWarning() << "Rejecting plugin:" << abs << reason;
        recordFailure(path, reason, std::move(loader));
        return;
    }
    if (minApiVersion < kHostApiVersion) {
        const QString reason =
            QStringLiteral("Plugin \"%1\" was built for an older version of Tintara (API %2) and is no longer "
                           "compatible. Please update the plugin to API version %3 or later.")
                .arg(metaName)
                .arg(minApiVersion)
                .arg(kHostApiVersion);
        qWarning() << "Rejecting outdated plugin:" << abs << reason;
        recordFailure(path, reason, std::move(loader));
        return;
    }
    // Moves the loader into recordFailure, so the caller must return at once and not touch the
    // loader again.
    const auto rejectedByTrust = [&](const QString& name) {
        qWarning() << "Plugin trust rejected, skipping:" << name;
        recordFailure(path, QStringLiteral("Rejected by trust policy"), std::move(loader));
    };
    if (pluginTrustStatus(metaName) == Rejected) {
        rejectedByTrust(metaName);
        return;
    }
    // A publisher refused under one plugin name stays refused under another.
    const QSet<QString> refusedSigners = rejectedThumbprints();
    // The file's signature is read here only if some publisher has been refused. An untrusted
    // signature counts too, since the question is who signed the file. The search uses upper case,
    // so the set must hold upper-case thumbprints.
    if (!refusedSigners.isEmpty()) {
        const SignatureInfo signature = verifyFileSignature(abs);
        if ((signature.status == SignedTrusted || signature.status == SignedUntrusted)
            && refusedSigners.contains(signature.thumbprint.toUpper())) {
            rejectedByTrust(metaName);
            return;
        }
    }

    if (!loader->load()) {
        qDebug() << "Failed to load" << abs << loader->errorString();
        // The text is taken before the loader is moved away. Written inside the call, it could be
        // evaluated after the move, as the order of arguments is not fixed.
        const QString reason = loader->errorString();
        recordFailure(path, reason, std::move(loader));
        return;
    }
    QObject* instance = loader->instance();
    if (!instance) {
        QString reason = loader->errorString();
        if (reason.isEmpty())
            reason = QStringLiteral("Null plugin instance");
        qWarning() << "Failed to load plugin:" << abs << reason;
        recordFailure(path, reason, std::move(loader));
        return;
    }
    auto* plugin = qobject_cast<PluginInterface*>(instance);
    if (!plugin) {
        qWarning() << "Invalid plugin interface:" << abs;
        recordFailure(path, QStringLiteral("Invalid PluginInterface cast"), std::move(loader));
        return;
    }
    const QString name = plugin->name();
    // The name the plugin reports may differ from the one in its metadata, and it can be asked for
    // only once the library is loaded. The trust record is therefore consulted a second time under
    // the real name.
    if (name != metaName && pluginTrustStatus(name) == Rejected) {
        rejectedByTrust(name);
        return;
    }

    bool grantPrivate = false;
    // The cast only asks whether the plugin wants private access. Such a plugin is refused
    // entirely if the access cannot be granted, rather than being loaded without it.
    if (auto* privateAccess = qobject_cast<IPrivateHostAccess*>(instance)) {
        Q_UNUSED(privateAccess);
        if (!privateHost) {
            const QString reason = QStringLiteral("Requires private host access");
            qWarning() << "Skipping plugin:" << name << "-" << reason;
            recordFailure(path, reason, std::move(loader));
            return;
        }
        const SignatureInfo signature = verifyFileSignature(abs);
        if (signature.status != SignedTrusted) {
            const QString reason = QStringLiteral("Requires SignedTrusted private host access");
            qWarning() << "Skipping plugin:" << name << "-" << reason << "(status:" << int(signature.status) << ")";
            recordFailure(path, reason, std::move(loader));
            return;
        }
        grantPrivate = true;
    }

    // Only now, with every check before initialize passed, does the
    // newcomer take the name from the plugin loaded earlier.
    if (pluginsByName.contains(name)) {
        // Looked up for the log only. It stays empty for a built-in plugin, which has no loader.
        QString existingKey;
        for (auto it = loadersByPath.cbegin(); it != loadersByPath.cend(); ++it) {
            if (qobject_cast<PluginInterface*>(it.value()->instance()) == pluginsByName.value(name)) {
                existingKey = it.key();
                break;
            }
        }
        qDebug() << "Plugin with name already loaded from different path, replacing:" << name;
        qDebug() << "  Existing path:" << existingKey;
        qDebug() << "  New path:" << canon;
        unloadPluginByName(name);
    }

    if (hostInterface) {
        // The host indexes the plugin only after initialization succeeded, so one that failed does
        // not reach the index by this route.
        const PluginInitResult result = initializePluginSafely(plugin, hostInterface);
        if (!result.ok) {
            qCritical() << "Plugin failed to initialize safely:" << abs << result.error;
            recordFailure(path, result.error, std::move(loader));
            return;
        }
        hostInterface->indexPlugin(instance);
    }
    // The private host arrives after initialize, so a plugin cannot count on having it while it is
    // being initialized.
    if (grantPrivate) {
        qobject_cast<IPrivateHostAccess*>(instance)->setPrivateHost(privateHost);
        qDebug() << "Granted private host access to:" << name;
    }

    // These records belong together and are undone together by unloadPluginByName. The raw loader
    // pointer has to be stored before the last step moves ownership into the loaders vector, which
    // then keeps it valid.
    loadedPaths.insert(canon);
    pluginsByName.insert(name, plugin);
    loadersByPath.insert(canon, loader.get());
    pluginList.append(plugin);
    loaders.push_back(std::move(loader));
    qDebug() << "Loaded plugin:" << name << "from" << canon;
}

// Finds the loader by comparing plugin objects, as the name map does not point to one. This works
// because a loader's instance returns the same root object on each call while that object lives.
// Built-in plugins have no loader, so for them nothing changes.
void PluginManager::unloadPluginByName(const QString& name)
{
    PluginInterface* plugin = pluginsByName.value(name);
    if (!plugin)
        return;
    QString key;
    QPluginLoader* found = nullptr;
    for (auto it = loadersByPath.cbegin(); it != loadersByPath.cend(); ++it) {
        if (qobject_cast<PluginInterface*>(it.value()->instance()) == plugin) {
            key = it.key();
            found = it.value();
            break;
        }
    }
    if (!found)
        return;
    // The entries go before the unload, because the plugin pointer must not be used once its
    // library may be gone. Dropping the path also allows the same file to be loaded again.
    pluginsByName.remove(name);
    pluginList.removeAll(plugin);
    loadedPaths.remove(key);
    loadersByPath.remove(key);
    found->unload();
    // The owning entry goes last, since erasing it destroys the loader that the found pointer
    // refers to. The erase also invalidates the iterator, hence the break.
    for (auto it = loaders.begin(); it != loaders.end(); ++it) {
        if (it->get() == found) {
            loaders.erase(it);
            break;
        }
    }
    qDebug() << "Unloaded plugin by name:" << name;
}

// Loads one file or bundle without showing a dialog. A failure inside loadPlugin waits in the
// shared list for pendingFailures or the next folder load, while a path rejected here is only
// logged.
void PluginManager::loadSinglePlugin(const QString& pluginPath)
{
    const QFileInfo info(pluginPath);
    if (info.isDir() && info.suffix() == QLatin1String("plugin")) {
        const QDir macOs(pluginPath + QStringLiteral("/Contents/MacOS"));
        if (!macOs.exists()) {
            qWarning() << "Invalid plugin bundle structure:" << pluginPath;
            return;
        }
        const QFileInfoList files = macOs.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
        if (files.isEmpty()) {
            qWarning() << "No executable found in plugin bundle:" << pluginPath;
            return;
        }
        // Takes just one file from the bundle, the first in the directory's own order, whereas a
        // folder scan tries each file in it.
        loadPlugin(files.first().absoluteFilePath());
    } else if (info.isFile()) {
        loadPlugin(pluginPath);
    } else {
        qWarning() << "Invalid plugin path:" << pluginPath;
    }
}

// Reads from the plugin's embedded metadata, not from the plugin object. The result is empty for
// an unknown name, a built-in plugin, a missing key or a value that is not a string, such as a
// version written as the number 1.2.
QString PluginManager::metaValue(const QString& name, const char* key) const
{
    PluginInterface* plugin = pluginsByName.value(name);
    if (!plugin)
        return {};
    for (QPluginLoader* loader : loadersByPath) {
        if (qobject_cast<PluginInterface*>(loader->instance()) == plugin)
            return loader->metaData()
                .value(QStringLiteral("MetaData"))
                .toObject()
                .value(QLatin1String(key))
                .toString();
    }
    return {};
}

QString PluginManager::pluginVersion(const QString& name) const
{
    return metaValue(name, "version");
}

QString PluginManager::pluginCreator(const QString& name) const
{
    return metaValue(name, "creator");
}

// The key is the canonical path under which loadPlugin stored the loader. Built-in plugins have
// none and give an empty string, just like unknown names.
QString PluginManager::loaderKeyForPlugin(const QString& name) const
{
    PluginInterface* plugin = pluginsByName.value(name);
    if (!plugin)
        return {};
    for (auto it = loadersByPath.cbegin(); it != loadersByPath.cend(); ++it) {
        if (qobject_cast<PluginInterface*>(it.value()->instance()) == plugin)
            return it.key();
    }
    return {};
}
