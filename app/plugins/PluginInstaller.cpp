/*
 * Takes plugin packages from the user's choice to the plugin folder. installPackages stages them,
 * reads their metadata, shows the review dialog, then settles a signature decision for each
 * checked plugin and either copies it and announces it by signal or queues it. The queue in the
 * plugin settings and the decisions stored through setPluginTrust link that run to
 * processQueuedInstalls, which compares each staged folder with its recorded decision before
 * copying. A decision therefore has to be stored before its folder is queued, and a staged folder
 * has to stay on disk until its copy has succeeded.
 */
#include "plugins/PluginInstaller.h"

#include "plugins/PluginRemover.h"
#include "plugins/PluginTrust.h"
#include "startup/AppIdentity.h"

#include <addin_base/PluginInterfaces.h>
#include <docshelf/PlainFile.h>

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMessageBox>
#include <QPluginLoader>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// Holds a list of maps with "stagedPath" and "finalName". queueInstall appends to it and
// processQueuedInstalls reads and clears it, so a renamed key would strand entries that are
// already waiting.
const QString kInstallQueueKey = QStringLiteral("PluginsToInstall");
// Folder levels searched below the plugin folder for installed plugins.
constexpr int kMaxInstalledDepth = 8;

// Files of the given pattern directly in the folder, links left out.
QFileInfoList binariesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryInfoList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
}

// True when the path lies strictly inside the folder, both canonical.
bool insideFolder(const QString& path, const QString& folder)
{
    const QString root = QFileInfo(folder).canonicalFilePath();
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // A path that does not exist has an empty canonical form and fails. The added slash keeps
    // siblings out: for the root /s/a, /s/a/x.so passes while /s/ab/x.so and /s/a itself do not.
    return !root.isEmpty() && !canonical.isEmpty() && canonical.startsWith(root + QLatin1Char('/'));
}

// The name is tried first, as in libx.so or libx.so.2. Otherwise the first four bytes decide, so
// that a library under another name, such as helper.bin, is still recognised.
bool isSharedLibrary(const QFileInfo& file)
{
    const QString name = file.fileName();
    if (name.endsWith(QLatin1String(".so")) || name.contains(QLatin1String(".so.")))
        return true;
    QFile handle;
    // The literal is split because a hex escape would otherwise take the E as another digit. The
    // length of 4 makes the comparison cover exactly the bytes read.
    return PlainFile::open(handle, file.absoluteFilePath()).ok() && handle.read(4) == QByteArray("\x7f" "ELF", 4);
}

} // namespace

PluginInstaller::PluginInstaller(QObject* parent)
    : QObject(parent)
{
}

QString PluginInstaller::binaryPattern()
{
    return QStringLiteral("*.so");
}

QAction* PluginInstaller::createMenuAction(QMainWindow* window)
{
    // The window also becomes the parent of the dialogs shown later, while the action itself
    // belongs to the installer and is destroyed with it.
    dialogParent = window;
    auto* action = new QAction(tr("Install Plugin..."), this);
    action->setStatusTip(tr("Install a plugin from a ZIP file"));
    action->setToolTip(tr("Select and install a plugin package"));
    connect(action, &QAction::triggered, this, &PluginInstaller::installPlugin);
    return action;
}

void PluginInstaller::setPluginFolder(const QString& pluginFolder)
{
    folder = pluginFolder;
}

// Until a non-empty folder has been set, this is "plugins" beside the executable. It is worked out
// on each call, so a later setPluginFolder takes effect at once.
QString PluginInstaller::pluginFolder() const
{
    if (!folder.isEmpty())
        return folder;
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("plugins"));
}

void PluginInstaller::installPlugin()
{
    // A start folder that does not exist would be offered as a file name.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!QFileInfo(start).isDir())
        start = QDir::homePath();
    const QStringList chosen = QFileDialog::getOpenFileNames(
        dialogParent, tr("Select Plugin Package(s)"), start,
        tr("Plugin Packages (*.zip *.tgz *.tar.gz);;All Files (*)"));
    // A cancelled file dialog gives an empty list, which installPackages would answer with its "No
    // Plugins Found" message.
    if (!chosen.isEmpty())
        installPackages(chosen);
}

void PluginInstaller::removeStaged(const QStringList& stagedFolders)
{
    for (const QString& folderPath : stagedFolders)
        QDir(folderPath).removeRecursively();
}

// Works in passes: stage and describe all packages, collect what is installed, let the user
// choose, then install one by one. A failure in the last pass affects only that plugin, and the
// loop goes on with the next.
void PluginInstaller::installPackages(const QStringList& packagePaths)
{
    const auto noPlugins = [this] {
        QMessageBox::information(dialogParent, tr("No Plugins Found"),
                                 tr("No valid plugins were found in the selected packages."), QMessageBox::Ok);
    };
    if (packagePaths.isEmpty()) {
        noPlugins();
        return;
    }

    QList<PluginCandidate> candidates;
    QStringList stagedFolders;
    const int count = packagePaths.size();
    for (int i = 0; i < count; ++i) {
        const QString& package = packagePaths.at(i);
        // The staging's wait shows this, with a Cancel that ends the whole
        // installation.
        QString staged;
        QString error;
        const bool stagedOk =
            stagePackage(package, staged, &error, tr("Preparing plugin %1 of %2...").arg(i + 1).arg(count));
        // wasCancelled() speaks of the latest staging only, so it has to be asked before another
        // package is staged. A cancel ends the run without a further question; other failures let
        // the user go on with the rest.
        if (!stagedOk && wasCancelled()) {
            removeStaged(stagedFolders);
            return;
        }
        if (!stagedOk) {
            const auto answer = QMessageBox::question(dialogParent, tr("Extraction Error"),
                                                      tr("%1\n\nContinue with remaining packages?").arg(error),
                                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
            if (answer == QMessageBox::No) {
                removeStaged(stagedFolders);
                return;
            }
            continue;
        }
        // Recorded before the metadata is read, so that a folder without a valid plugin is also
        // removed when a later package ends the installation.
        stagedFolders.append(staged);
        PluginCandidate candidate;
        if (readPluginMetadata(staged, &candidate, nullptr)) {
            candidate.path = staged;
            candidates.append(candidate);
        } else {
            QMessageBox::warning(dialogParent, tr("Invalid Plugin"),
                                 tr("Could not identify a valid plugin inside:\n%1").arg(package), QMessageBox::Ok);
        }
    }
    if (candidates.isEmpty()) {
        noPlugins();
        return;
    }

    // The installed plugins, from their metadata alone: nothing is loaded.
    QMap<QString, PluginCandidate> installed;
    QDirIterator it(pluginFolder(), {binaryPattern(), QStringLiteral("*.dll"), QStringLiteral("*.dylib")},
                    QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    // Depth is counted in slashes. With the root /opt/app/plugins (3), /opt/app/plugins/a.so has
    // 4, a difference of 1. A binary eight folders down differs by 9, which is still accepted; 10
    // is skipped.
    const int rootDepth = QDir::cleanPath(QFileInfo(pluginFolder()).absoluteFilePath()).count(QLatin1Char('/'));
    while (it.hasNext()) {
        const QString binary = it.next();
        if (QDir::cleanPath(binary).count(QLatin1Char('/')) - rootDepth > kMaxInstalledDepth + 1)
            continue;
        // Libraries that plugins merely depend on have no matching IID and are passed over here
        // quietly. Without this test readPluginMetadata would log a warning for them.
        if (QPluginLoader(binary).metaData().value(QStringLiteral("IID")).toString()
            != QLatin1String(TINTARA_PLUGIN_INTERFACE_IID))
            continue;
        PluginCandidate found;
        QString error;
        readPluginMetadata(binary, &found, &error);
        if (!error.isEmpty())
            qWarning() << "Error loading plugin: " << error;
        // The key is the metadata name, not the file name, because that is what a candidate is
        // matched by. If two installed binaries share a name, the one met later replaces the
        // earlier.
        if (!found.name.isEmpty()) {
            found.path = binary;
            installed.insert(found.name, found);
        }
    }

    QSet<QString> checkedNames;
    if (!showReviewDialog(candidates, installed, checkedNames))
        return;

    int installedNow = 0;
    int queued = 0;
    for (const PluginCandidate& candidate : candidates) {
        if (!checkedNames.contains(candidate.name))
            continue;
        const bool alreadyInstalled = installed.contains(candidate.name);
        const QString payload = candidate.path;
        if (!QFileInfo(payload).isDir()) {
            emit pluginInstallationFailed(tr("Could not resolve plugin payload in staging."));
            continue;
        }
        // The binary whose metadata was read is the one verified, copied
        // and loaded.
        const QString binary = candidate.binary;
        // The metadata was read before the dialogs were shown, so the file is looked up again. It
        // must still exist and lie within the staged folder, or the plugin is recorded as Rejected
        // and skipped.
        if (binary.isEmpty() || !QFileInfo(binary).isFile() || !insideFolder(binary, payload)) {
            QMessageBox::critical(dialogParent, tr("Plugin Signature Check Failed"),
                                  tr("Tintara could not locate a verifiable plugin payload for \"%1\".\n\n"
                                     "Installation was blocked for safety.")
                                      .arg(candidate.name),
                                  QMessageBox::Ok);
            setPluginTrust(candidate.name, Rejected, QString(), candidate.version);
            continue;
        }
        const SignatureInfo signature = verifyFileSignature(binary);
        bool proceed = false;
        // Each case stores its outcome, because a queued plugin is later judged by that record.
        // Only a publisher that is not trusted yet and a missing signature are put to the user; an
        // invalid signature is refused without a choice.
        switch (signature.status) {
        case SignedTrusted:
            setPluginTrust(candidate.name, Trusted, signature.thumbprint, candidate.version);
            proceed = true;
            break;
        case SignedUntrusted:
            proceed = confirmForeignPublisher(candidate.name, signature);
            setPluginTrust(candidate.name, proceed ? Accepted : Rejected, signature.thumbprint, candidate.version);
            break;
        case Unsigned: {
            QMessageBox box(QMessageBox::Warning, tr("Unsigned Plugin"),
                            tr("The plugin \"%1\" is not digitally signed.\n\nInstalling unsigned plugins may pose "
                               "a security risk. Only install plugins from sources you trust.\n\nInstall anyway?")
                                .arg(candidate.name),
                            QMessageBox::Yes | QMessageBox::No, dialogParent);
            box.setDefaultButton(QMessageBox::No);
            proceed = box.exec() == QMessageBox::Yes;
            // Accepted with an empty thumbprint stands for consent to an unsigned file.
            // processQueuedInstalls relies on this and then requires the staged binary to be
            // unsigned still.
            setPluginTrust(candidate.name, proceed ? Accepted : Rejected, QString(), candidate.version);
            break;
        }
        case InvalidSignature:
            QMessageBox::critical(dialogParent, tr("Invalid Plugin Signature"),
                                  tr("The plugin \"%1\" has an invalid or tampered signature and cannot be "
                                     "installed.\n\n%2")
                                      .arg(candidate.name, signature.error),
                                  QMessageBox::Ok);
            setPluginTrust(candidate.name, Rejected, signature.thumbprint, candidate.version);
            break;
        }
        if (!proceed)
            continue;
        // Comes after the user's consent, which covered the main binary only. A mismatch
        // overwrites the decision just stored with Rejected.
        if (!payloadSignedLike(payload, binary, signature)) {
            QMessageBox::critical(dialogParent, tr("Plugin Signature Check Failed"),
                                  tr("Tintara could not locate a verifiable plugin payload for \"%1\".\n\n"
                                     "Installation was blocked for safety.")
                                      .arg(candidate.name),
                                  QMessageBox::Ok);
            setPluginTrust(candidate.name, Rejected, signature.thumbprint, candidate.version);
            continue;
        }

        const QString finalName = payload;
        const QString target = pluginFolder();
        // A plugin that is already installed is not overwritten while the program runs. The old
        // binary is marked for removal and the staged folder waits in the queue.
        if (alreadyInstalled) {
            PluginRemover::markForRemoval(installed.value(candidate.name).path, nullptr);
            queueInstall(candidate.path, finalName, nullptr);
            ++queued;
            continue;
        }
        QString copyError;
        if (copyPath(payload, target, &copyError)) {
            // The payload's contents land directly in the plugin folder, so the binary keeps its
            // path relative to the payload: /s/p1/foo.so becomes foo.so in the target.
            const QString copiedBinary = QDir(target).filePath(QDir(payload).relativeFilePath(binary));
            QString loadError;
            if (loadInstalledPlugin(copiedBinary, &loadError)) {
                // The staged folder may go only on this path. After a failed copy or handover it
                // is queued instead, and the queue needs it on disk.
                QDir(payload).removeRecursively();
                ++installedNow;
            } else {
                queueInstall(payload, finalName, nullptr);
                qDebug() << "Failed to load " << target << " with error: " << loadError;
                ++queued;
            }
        } else {
            queueInstall(payload, finalName, nullptr);
            qDebug() << "Failed to copy with error" << copyError;
            ++queued;
        }
    }

    // One queued plugin is enough to choose the second message: 2 installed and 1 queued report
    // both numbers there. With both counts at zero no closing message appears.
    if (installedNow > 0 && queued == 0) {
        QMessageBox::information(dialogParent, tr("Plugins Installed"),
                                 tr("%1 plugin(s) installed and activated.").arg(installedNow), QMessageBox::Ok);
    } else if (queued > 0) {
        QMessageBox::information(dialogParent, tr("Plugins Queued"),
                                 tr("%1 plugin(s) installed now, %2 plugin(s) queued for replacement.\n\nPlugins will "
                                    "install the next time you start Tintara.")
                                     .arg(installedNow)
                                     .arg(queued),
                                 QMessageBox::Ok);
    }
}

// Walks the staged folder with its subfolders and stops at the first library that fails. A payload
// with no library besides the binary passes, since there is nothing to compare.
bool PluginInstaller::payloadSignedLike(const QString& payloadFolder, const QString& binary,
                                        const SignatureInfo& signature)
{
    const QString binaryCanonical = QFileInfo(binary).canonicalFilePath();
    // Hidden is included so that a library whose name starts with a dot is examined too.
    QDirIterator it(payloadFolder, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo file = it.fileInfo();
        if (file.canonicalFilePath() == binaryCanonical || !isSharedLibrary(file))
            continue;
        const SignatureInfo other = verifyFileSignature(file.absoluteFilePath());
        // An unsigned library fails here even if the plugin itself is unsigned and the user
        // accepted it.
        const bool verified = other.status == SignedTrusted || other.status == SignedUntrusted;
        if (!verified || !other.sameSigner(signature)) {
            qWarning() << "PluginInstaller: library not signed like the plugin:" << file.absoluteFilePath();
            return false;
        }
    }
    return true;
}

// Accepts a binary or a folder. In a folder only the top level is searched, and of several matches
// the first in unsorted directory order is taken. Both out and error may be null; out is written
// only on success.
bool PluginInstaller::readPluginMetadata(const QString& path, PluginCandidate* out, QString* error)
{
    const QFileInfo info(path);
    QString binary = info.absoluteFilePath();
    if (info.isDir()) {
        const QFileInfoList files = binariesIn(path, binaryPattern());
        // Without a match, binary stays the folder's own path, which yields no metadata and ends
        // in the first failure below.
        if (!files.isEmpty())
            binary = files.first().absoluteFilePath();
    }
    const QJsonObject metaData = QPluginLoader(binary).metaData();
    if (metaData.isEmpty()) {
        qWarning().noquote() << QStringLiteral("No plugin MetaData Found in: %1").arg(path);
        if (error)
            *error = QStringLiteral("No plugin metaData found in: %1").arg(path);
        return false;
    }
    // Qt puts the plugin's own JSON under "MetaData", next to the "IID" that other methods here
    // read from the outer object.
    const QJsonObject meta = metaData.value(QStringLiteral("MetaData")).toObject();
    if (meta.isEmpty()) {
        qWarning().noquote() << QStringLiteral("No MetaData section in: %1").arg(path);
        if (error)
            *error = QStringLiteral("No MetaData section in: %1").arg(path);
        return false;
    }
    const QString name = meta.value(QStringLiteral("name")).toString();
    if (name.isEmpty()) {
        if (error)
            *error = QStringLiteral("Missing 'name' in plugin metadata: %1").arg(path);
        return false;
    }
    if (out)
        *out = PluginCandidate{name, meta.value(QStringLiteral("version")).toString(), path, binary};
    return true;
}

// Returns false when the dialog is cancelled and then leaves checkedNames untouched. On acceptance
// the set is cleared and refilled, and it may end up empty.
bool PluginInstaller::showReviewDialog(const QList<PluginCandidate>& candidates,
                                       const QMap<QString, PluginCandidate>& installed, QSet<QString>& checkedNames)
{
    QDialog dialog(dialogParent);
    dialog.setObjectName(QStringLiteral("ReviewPluginInstallationsDialog"));
    dialog.setWindowTitle(tr("Review Plugin Installations"));
    dialog.resize(640, 400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* intro = new QLabel(tr("The following plugins were found in the selected packages. Select which to "
                                "install/replace on next restart:"),
                             &dialog);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    layout->addWidget(list);
    auto* note = new QLabel(tr("Note: Existing plugins are currently in use. They will be removed and new versions "
                               "installed on restart."),
                            &dialog);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    const QString noVersion = tr("(no version)");
    for (const PluginCandidate& candidate : candidates) {
        QString text = QStringLiteral("%1  -  new %2")
                           .arg(candidate.name, candidate.version.isEmpty() ? noVersion : candidate.version);
        bool checked = true;
        if (installed.contains(candidate.name)) {
            const QString installedVersion = installed.value(candidate.name).version;
            // Only a strictly newer version starts out checked. Over an installed 1.9, 1.10 is
            // checked; over 1.2.0, 1.2 is equal and marked as not newer. The user can still tick
            // it.
            const bool newer = compareVersions(candidate.version, installedVersion) == 1;
            text += QStringLiteral("  |  installed %1%2")
                        .arg(installedVersion.isEmpty() ? noVersion : installedVersion,
                             newer ? QString() : QStringLiteral("  (not newer)"));
            checked = newer;
        }
        auto* item = new QListWidgetItem(text, list);
        // The visible text also carries versions, so the bare name is kept as item data and read
        // back once the dialog is accepted.
        item->setData(Qt::UserRole, candidate.name);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    if (dialog.exec() != QDialog::Accepted)
        return false;
    checkedNames.clear();
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked)
            checkedNames.insert(list->item(i)->data(Qt::UserRole).toString());
    }
    return true;
}

bool PluginInstaller::confirmForeignPublisher(const QString& pluginName, const SignatureInfo& signature)
{
    // The four values go in through one arg call, which replaces all places in a single pass. A
    // "%2" inside a signer's name therefore stays plain text.
    QMessageBox box(QMessageBox::Question, tr("Plugin Signature Verification"),
                    tr("The plugin \"%1\" is signed by a different publisher than Tintara.\n\nSigner:  %2\nIssuer:  "
                       "%3\nThumbprint:  %4\n\nDo you trust this publisher and want to install the plugin?")
                        .arg(pluginName,
                             signature.signerName.isEmpty() ? tr("(unknown)") : signature.signerName,
                             signature.issuerName.isEmpty() ? tr("(unknown)") : signature.issuerName,
                             signature.thumbprint.isEmpty() ? tr("(unavailable)") : signature.thumbprint),
                    QMessageBox::Yes | QMessageBox::No, dialogParent);
    // Enter falls on No, and any result other than Yes counts as a refusal.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

QString PluginInstaller::findPluginBinary(const QString& folderPath)
{
    qDebug() << "PluginInstaller: Finding plugin file in:" << folderPath;
    // Looks in the folder and its direct subfolders, no deeper, and returns an empty string when
    // neither holds a match.
    QFileInfoList files = binariesIn(folderPath, binaryPattern());
    for (const QFileInfo& sub : QDir(folderPath).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                               QDir::Unsorted))
        files += binariesIn(sub.absoluteFilePath(), binaryPattern());
    QString newest;
    QDateTime newestTime;
    for (const QFileInfo& file : files) {
        // The comparison is strict, so among files with equal times the one found first is kept.
        if (newest.isEmpty() || file.lastModified() > newestTime) {
            newest = file.absoluteFilePath();
            newestTime = file.lastModified();
        }
    }
    if (newest.isEmpty())
        qDebug() << "PluginInstaller: No plugin file found in:" << folderPath;
    else
        qDebug() << "PluginInstaller: Found newest plugin file:" << newest << "modified at:" << newestTime;
    return newest;
}

bool PluginInstaller::loadInstalledPlugin(const QString& binaryPath, QString* error)
{
    // The plugin manager loads it, after its own checks; here only its
    // metadata is read, so nothing of it runs before those checks.
    if (!QFileInfo(binaryPath).isFile()) {
        if (error)
            *error = tr("Could not locate a loadable plugin binary in %1").arg(QFileInfo(binaryPath).absolutePath());
        return false;
    }
    qDebug() << "Loading " << binaryPath;
    QPluginLoader loader(binaryPath);
    if (loader.metaData().value(QStringLiteral("IID")).toString() != QLatin1String(TINTARA_PLUGIN_INTERFACE_IID)) {
        if (error)
            *error = loader.errorString();
        return false;
    }
    // The signal is the handover and brings no answer back. True therefore means that the file
    // carries the expected interface and was announced, not that the plugin has started.
    emit pluginInstalled(binaryPath);
    return true;
}

bool PluginInstaller::queueInstall(const QString& stagedPath, const QString& finalName, QString* error)
{
    if (!QFileInfo(stagedPath).isDir()) {
        if (error)
            *error = tr("Staged directory does not exist:\n%1").arg(stagedPath);
        return false;
    }
    // processQueuedInstalls accepts a stored path only if it equals the folder's canonical path,
    // so that form is what must be saved.
    QString canonical = QFileInfo(stagedPath).canonicalFilePath();
    if (canonical.isEmpty())
        canonical = QFileInfo(stagedPath).absoluteFilePath();
    QSettings store = AppIdentity::pluginSettings();
    QVariantList queue = store.value(kInstallQueueKey).toList();
    const QVariantMap entry{{QStringLiteral("stagedPath"), canonical}, {QStringLiteral("finalName"), finalName}};
    queue.append(entry);
    store.setValue(kInstallQueueKey, queue);
    store.sync();
    qDebug() << "PluginInstaller: queued install:" << entry;
    return true;
}

// Gives each queued entry one attempt, and a failed entry does not stop those after it. An empty
// queue returns before the plugin folder is created.
void PluginInstaller::processQueuedInstalls(const QString& pluginFolderPath)
{
    QSettings store = AppIdentity::pluginSettings();
    const QVariantList queue = store.value(kInstallQueueKey).toList();
    if (queue.isEmpty())
        return;
    QDir().mkpath(pluginFolderPath);
    // An empty result makes the entries below fail, since nothing can then be shown to lie inside
    // the staging root.
    const QString root = stagingRoot();
    int succeeded = 0;
    int failed = 0;
    for (const QVariant& value : queue) {
        const QString staged = value.toMap().value(QStringLiteral("stagedPath")).toString();
        qDebug() << "Installing " << staged;
        if (staged.isEmpty() || QFileInfo(staged).fileName().isEmpty()) {
            ++failed;
            continue;
        }
        // Only folders this user staged, checked again against the decision
        // recorded when they were queued.
        QString error;
        // Stays false unless copyPath succeeds, so a branch that only fills in error is counted as
        // failed.
        bool ok = false;
        // The entry must be an existing folder strictly inside the staging root and reached
        // without links. cleanPath only tidies the text, so a stored path leading through a link
        // differs from the canonical one and is refused.
        if (root.isEmpty() || !insideFolder(staged, root) || QFileInfo(staged).isSymLink()
            || QFileInfo(staged).canonicalFilePath() != QDir::cleanPath(staged)) {
            error = QStringLiteral("Source does not exist: %1").arg(staged);
            if (QFileInfo::exists(staged))
                error = QStringLiteral("Not a staged plugin folder: %1").arg(staged);
        } else {
            PluginCandidate candidate;
            if (!readPluginMetadata(staged, &candidate, &error)) {
                // reported below
            } else {
                // The decision is looked up by the name that the staged binary carries now.
                // Trusted needs a SignedTrusted signature again; Accepted with a thumbprint needs
                // a verified signature with that same thumbprint; Accepted without one needs an
                // unsigned binary. Any other decision, such as Rejected, leaves matches false.
                const PluginTrustStatus decision = pluginTrustStatus(candidate.name);
                const QString recorded = pluginTrustThumbprint(candidate.name);
                const SignatureInfo signature = verifyFileSignature(candidate.binary);
                const bool verified = signature.status == SignedTrusted || signature.status == SignedUntrusted;
                bool matches = false;
                if (decision == Trusted)
                    matches = signature.status == SignedTrusted;
                else if (decision == Accepted && !recorded.isEmpty())
                    matches = verified && signature.thumbprint.compare(recorded, Qt::CaseInsensitive) == 0;
                else if (decision == Accepted)
                    matches = signature.status == Unsigned;
                // The other libraries are compared again as well, because the record describes the
                // main binary only.
                if (matches)
                    matches = payloadSignedLike(staged, candidate.binary, signature);
                if (!matches)
                    error = QStringLiteral("The staged plugin \"%1\" no longer matches the decision recorded for it")
                                .arg(candidate.name);
                else
                    ok = copyPath(staged, pluginFolderPath, &error);
            }
        }
        if (ok) {
            ++succeeded;
            QDir(staged).removeRecursively();
        } else {
            ++failed;
            qWarning() << "PluginInstaller: failed to copy staged install:" << error;
        }
    }
    // The whole list is dropped, failed entries included, so they are not tried again on a later
    // call.
    store.remove(kInstallQueueKey);
    store.sync();
    qDebug() << "PluginInstaller: processed installs. success:" << succeeded << "fail:" << failed;
}

// Compares part by part as numbers, not as text: 1.10 against 1.9 gives 1, since 10 is greater
// than 9.
int PluginInstaller::compareVersions(const QString& a, const QString& b)
{
    QList<int> left;
    QList<int> right;
    parseVersion(a, left);
    parseVersion(b, right);
    const int length = qMax(left.size(), right.size());
    for (int i = 0; i < length; ++i) {
        // Missing parts count as 0, so 1.2 equals 1.2.0 and an empty version equals 0.
        const int x = i < left.size() ? left.at(i) : 0;
        const int y = i < right.size() ? right.at(i) : 0;
        if (x < y)
            return -1;
        if (x > y)
            return 1;
    }
    return 0;
}

// Returns false only for an empty text, leaving parts empty.
bool PluginInstaller::parseVersion(const QString& text, QList<int>& parts)
{
    parts.clear();
    if (text.isEmpty())
        return false;
    // Empty parts are dropped, so "1..2" gives 1 and 2.
    for (const QString& part : text.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = part.toInt(&ok);
        // A part that is no plain number, or too large for an int, becomes 0 and keeps its
        // position: "1.2-beta" gives 1 and 0 and so ranks below 1.2.
        parts.append(ok ? value : 0);
    }
    return true;
}
