// The Help menu's external links, the tutorial and update checks, and what
// the window starts when it is shown.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowLookRules.h"
#include "mainwindow/MainWindowMaintenance.h"

#include "plugins/PluginManager.h"
#include "plugins/PluginSystem.h"
#include "project/filedialog/ThumbnailDelegate.h"
#include "services/ServerAddresses.h"
#include "services/TranslationManager.h"
#include "services/UpdateChecker.h"
#include "startup/AppIdentity.h"

#include <addin_base/PluginInterfaces.h>
#include <docshelf/FileDownloader.h>
#include <docshelf/RecentLocationsManager.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>

#include <utility>

namespace {

const QString LastCheckDateKey = QStringLiteral("LastCheckDate");
const QString LastTutorialCheckDateKey = QStringLiteral("LastTutorialCheckDate");

// The links document at path as an object; empty when the file is missing,
// unreadable or not an object.
QJsonObject readLinksFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    // A parse failure yields a null document, for which isObject() is false, so broken JSON and a
    // top-level array both end as an empty object.
    return document.isObject() ? document.object() : QJsonObject();
}

// Never checked, or checked on an earlier day.
bool dueToday(const QVariant &stored)
{
    const QDate last = stored.toDate();
    // Whole calendar days count, not hours: a date stored on 10 May gives 0 for the rest of that
    // day and 1 from midnight on. A missing setting converts to an invalid date and is due; a date
    // in the future gives a negative count and is not.
    return !last.isValid() || last.daysTo(QDate::currentDate()) >= 1;
}

} // namespace

// ---- Opening addresses

void MainWindow::openExternalUrl(const QUrl &url)
{
    // Only web addresses reach the desktop: the links come from a downloaded
    // document and from pages in a user-writable folder.
    if (LookRules::isWebAddress(url) && QDesktopServices::openUrl(url))
        return;
    // Two ways lead here: the address was refused, or the desktop could not open it. Only a
    // refusal is logged, but both go on to the box, so the user can still copy the address.
    if (!LookRules::isWebAddress(url))
        qWarning() << "Refused to open a link that is not a web address:" << url.toString();

    const QString address = url.toString();
    // The address is escaped because the box renders rich text, where a quote or an ampersand
    // would otherwise alter the markup. The single arg() call fills both %1 places, the link
    // target and the visible text.
    QMessageBox box(QMessageBox::Warning, tr("Unable to load Link"),
                    tr("Could not open link: ") + QStringLiteral("<a href =\"%1\">%1</a>").arg(address.toHtmlEscaped()),
                    QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("unableToLoadLink"));
    box.setTextFormat(Qt::RichText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                | Qt::LinksAccessibleByKeyboard);
    QPushButton *copy = box.addButton(tr("Copy Link"), QMessageBox::ApplyRole);
    // The box's own links stay inside: a click would only ask again.
    for (QLabel *label : box.findChildren<QLabel *>())
        label->setOpenExternalLinks(false);
    connect(copy, &QPushButton::clicked, &box, [&box, address] {
        QGuiApplication::clipboard()->setText(address);
        box.done(0);
    });
    box.exec();
}

// The slot shared by the link actions: sender() tells which one was triggered and externalLinks
// maps it to its address. A direct call has no sender and an action outside the map is ignored, so
// a new link action needs an entry there as well as the connection.
void MainWindow::CallExternalLink()
{
    auto *action = qobject_cast<QAction *>(sender());
    if (!action || !externalLinks.contains(action))
        return;
    openExternalUrl(externalLinks.value(action));
}

// ---- Links menus

void MainWindow::CreateTutorialsMenu()
{
    // A local copy with content replaces the built-in document as a whole; the two are not merged.
    // A missing, broken or empty copy falls back to the resource, and if that fails too, the Help
    // menu gets neither the separator nor Update Tutorials.
    const QString localCopy = AppIdentity::configurationDirectory() + QStringLiteral("/external_links.json");
    QJsonObject links = readLinksFile(localCopy);
    if (!links.isEmpty())
        qDebug() << "Loaded tutorials from local override:" << localCopy;
    if (links.isEmpty()) {
        QFile builtIn(QStringLiteral(":external_links.json"));
        if (!builtIn.open(QIODevice::ReadOnly)) {
            qWarning() << "Unable to open the external_links.json for parsing";
            return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(builtIn.readAll());
        if (!document.isObject()) {
            qWarning() << "Parsing error in :external_links.json";
            return;
        }
        links = document.object();
    }
    QMenu *help = ui->menuHelp;
    // Both items go in before About, which gives the order separator, Update Tutorials, About. The
    // separator must exist before populateExternalLinks() runs, since it is the anchor that keeps
    // the link menus above it.
    helpSeparatorAction = help->insertSeparator(ui->actionAbout_Tintara);
    updateTutorialsAction = new QAction(tr("Update Tutorials"), help);
    help->insertAction(ui->actionAbout_Tintara, updateTutorialsAction);
    connect(updateTutorialsAction, &QAction::triggered, this, &MainWindow::updateTutorials);
    populateExternalLinks(links);
}

// Rebuilds the link menus from scratch, so it serves the first fill and a later refresh alike.
// Each member of links becomes a submenu named by its key; a value that is not an array gives an
// empty submenu.
void MainWindow::populateExternalLinks(const QJsonObject &links)
{
    QMenu *help = ui->menuHelp;
    for (QMenu *menu : std::as_const(linkMenus)) {
        help->removeAction(menu->menuAction());
        // The map is keyed by action pointer, so the entries must go before the menu takes its
        // actions with it; otherwise dead pointers would stay behind as keys.
        for (QAction *action : menu->actions())
            externalLinks.remove(action);
        menu->deleteLater();
    }
    linkMenus.clear();

    QAction *anchor = helpSeparatorAction ? helpSeparatorAction : ui->actionAbout_Tintara;
    // Inserting before the same anchor each time keeps the groups in iteration order, which
    // QJsonObject sorts by key: "Basics" lands above "Printing" whichever comes first in the
    // document.
    for (auto group = links.begin(); group != links.end(); ++group) {
        auto *menu = new QMenu(group.key(), help);
        help->insertMenu(anchor, menu);
        linkMenus.append(menu);
        const QJsonArray entries = group.value().toArray();
        for (const QJsonValue &element : entries) {
            if (!element.isObject())
                continue;
            const QJsonObject entry = element.toObject();
            if (entry.isEmpty())
                continue;
            // The entry's first member in key order; further ones are ignored.
            const auto first = entry.begin();
            QAction *action = menu->addAction(first.key());
            // A value that is not a string is stored as an empty address instead of being left
            // out, so a click on the entry still passes the check in CallExternalLink().
            externalLinks.insert(action, first.value().isString() ? QUrl(first.value().toString()) : QUrl());
            connect(action, &QAction::triggered, this, &MainWindow::CallExternalLink);
        }
    }
}

// Returns before the download ends; the lambda does the rest when the data arrives. The menus are
// rebuilt only if the body parsed, so a bad reply leaves the present ones in place, while the
// status text is shown either way.
void MainWindow::updateTutorials()
{
    statusBar()->showMessage(tr("Updating tutorials..."), 2000);
    auto *downloader = new FileDownloader(ServerAddresses::externalLinksDocumentUrl(), this);
    connect(downloader, &FileDownloader::downloaded, this, [this, downloader] {
        const QByteArray body = downloader->downloadedData();
        // Deferred, because the downloader is still emitting the signal handled here; its data has
        // been taken out first.
        downloader->deleteLater();
        const MainWindowMaintenance::TutorialLinksOutcome outcome =
            MainWindowMaintenance::storeTutorialLinks(body, AppIdentity::configurationDirectory());
        if (outcome.parsed)
            populateExternalLinks(outcome.links);
        statusBar()->showMessage(outcome.statusText, 3000);
    });
    connectTutorialsDownloadStatus(downloader);
}

// ---- Update checks

void MainWindow::onVersionCheckComplete(bool updateAvailable)
{
    statusBar()->showMessage(updateAvailable ? tr("There is an update") : tr("Your version is current"), 2000);
}

void MainWindow::onVersionCheckFailed(const QString &message)
{
    statusBar()->showMessage(tr("Update check failed: ") + message, 3000);
}

// Only prepares the checker; the caller still has to call checkForUpdates(). The early return
// keeps the signals from being connected twice, and it also means that the version and plugin list
// handed over are those of the first call.
void MainWindow::startUpdateCheck()
{
    if (updateChecker)
        return;
    updateChecker = new UpdateChecker(this, this);
    updateChecker->setVersionInfo(versionText, versionSuffix);
    if (PluginManager *manager = plugins ? plugins->manager : nullptr) {
        for (PluginInterface *plugin : manager->plugins()) {
            const QString name = plugin->name();
            const QString pluginVersion = manager->pluginVersion(name);
            if (!pluginVersion.isEmpty())
                updateChecker->setInstalledPluginVersion(name, pluginVersion);
        }
    }
    connect(updateChecker, &UpdateChecker::versionCheckFailed, this, &MainWindow::onVersionCheckFailed);
    connect(updateChecker, &UpdateChecker::versionCheckComplete, this,
            [this](const UpdateChecker::AppUpdateResult &app) { onVersionCheckComplete(app.updateAvailable); });
}

// While a modal dialog is open, this tries again every second. The date is looked at only after
// that wait, so the day is judged when the check can really run.
void MainWindow::checkUpdatesDaily()
{
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(1000, this, &MainWindow::checkUpdatesDaily);
        return;
    }
    if (!dueToday(AppIdentity::programSettings().value(LastCheckDateKey)))
        return;
    statusBar()->showMessage(tr("Auto Checking Current Release Version"), 2000);
    startUpdateCheck();
    // The checker records the day only after a successful check.
    updateChecker->checkForUpdates(true);
}

void MainWindow::checkTutorialsDaily()
{
    if (QApplication::activeModalWidget()) {
        QTimer::singleShot(1000, this, &MainWindow::checkTutorialsDaily);
        return;
    }
    QSettings settings = AppIdentity::programSettings();
    if (!dueToday(settings.value(LastTutorialCheckDateKey)))
        return;
    // Recorded first: a failed refresh is not repeated the same day.
    settings.setValue(LastTutorialCheckDateKey, QDate::currentDate());
    settings.sync();
    updateTutorials();
}

// ---- Showing the window

void MainWindow::showEvent(QShowEvent *event)
{
    // Qt sends a show event each time the window is shown, so work placed here must bear
    // repetition or carry its own guard. A missing action counts as autosave being allowed.
    const bool autosaveOff = disableAutosaveAction && disableAutosaveAction->isChecked();
    if (!libraryLoadFailed && !autosaveOff)
        startAutosaveOnFirstShow();
    // The flag is set before the call, so a further show event arriving while the problems are
    // being told does not tell them again.
    if (!std::exchange(libraryProblemsTold, true))
        tellLibraryProblems();
    openStartupFileOnFirstShow();

    const QSettings settings = AppIdentity::programSettings();
    // Both automatic checks are off unless their setting is on. Showing the window again the same
    // day queues the timers again, and the stored dates then decide whether anything runs.
    if (settings.value(QStringLiteral("AutoCheckUpdate"), false).toBool())
        QTimer::singleShot(1000, this, &MainWindow::checkUpdatesDaily);
    if (settings.value(QStringLiteral("AutoCheckTutorials"), false).toBool())
        QTimer::singleShot(2000, this, &MainWindow::checkTutorialsDaily);

    // Fills the project thumbnails of the file dialogs in the background.
    auto *thumbnails = new RecentLocationsManager(nullptr, 5);
    connectThumbnailCacheStatus(thumbnails);
    // The manager deletes itself through its own signal, so this connection has to be in place
    // before the caching starts.
    connect(thumbnails, &RecentLocationsManager::cachingFinished, thumbnails, &QObject::deleteLater);
    thumbnails->preCacheThumbnails(ThumbnailDelegate::thumbnailCache(), ThumbnailDelegate::cacheMutex());

    QMainWindow::showEvent(event);
}

// ---- Wiring

void MainWindow::connectLookCommands()
{
    if (manageTranslationsAction)
        connect(manageTranslationsAction, &QAction::triggered, this, &MainWindow::manageTranslations);
    // Goes through the same slot as the tutorial links, so it opens something only while
    // externalLinks holds an address for this action.
    if (githubTranslationAction)
        connect(githubTranslationAction, &QAction::triggered, this, &MainWindow::CallExternalLink);
    if (translationManager)
        connect(translationManager, &TranslationManager::languageChanged, this, &MainWindow::updateTranslations);
}
