/*
 * Fetches a JSON version document, compares it with the running program and the installed plugins,
 * and reports the outcome by signal and, where called for, in a dialog. checkForUpdates only sets
 * up the download; work resumes in onDownloaded, which parses the body, builds the results, stores
 * the check date and emits versionCheckComplete before the result dialog opens. The program
 * version and installed plugins must be recorded before the answer arrives, as they are read only
 * then. The program settings remember the announced version of each new plugin, so it isn't
 * announced again while that version stays the same.
 */
#include "services/UpdateChecker.h"

#include "services/SelfContainedDocument.h"
#include "services/ServerAddresses.h"
#include "startup/AppIdentity.h"

#include <docshelf/FileDownloader.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QDate>
#include <QDebug>
#include <QDesktopServices>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTextDocument>
#include <QTextEdit>

namespace {

const QString LastCheckDateKey = QStringLiteral("LastCheckDate");
// Filled with the plugin name; the value stored under it is the version last announced to the
// user.
const QString NotifiedKey = QStringLiteral("NotifiedNewPlugins/%1");
// Serves as a key, not as a place to load from: resultHtml writes it as the image source and
// showResultDialog registers the scaled logo under it, so the two must stay equal.
const QString LogoAddress = QStringLiteral("tintara://logo");
// The version document is a few kilobytes; a larger answer is refused.
constexpr qint64 VersionDocumentMaximumBytes = qint64(1) << 20;

// A missing key and a value that isn't a JSON string both read as empty, so either one leads to
// the fallback key. A version written as a bare number is therefore treated as absent.
QString stringOf(const QJsonObject &object, const char *key, const char *fallbackKey = nullptr)
{
    QString value = object.value(QLatin1String(key)).toString();
    if (value.isEmpty() && fallbackKey)
        value = object.value(QLatin1String(fallbackKey)).toString();
    return value;
}

// The creator is plain text and is escaped, so an ampersand or angle bracket shows as typed; the
// change log is inserted as rich text and its markup takes effect. Empty parts add nothing, not
// even their separator.
QString creatorAndChangeLog(const UpdateChecker::PluginUpdateResult &plugin)
{
    QString html;
    if (!plugin.creator.isEmpty())
        html += QStringLiteral(" <i>by %1</i>").arg(plugin.creator.toHtmlEscaped());
    if (!plugin.changeLog.isEmpty())
        html += QStringLiteral(" &mdash; %1").arg(plugin.changeLog);
    return html;
}

} // namespace

// Accepts two spellings for the release version, beta version and release notes, trying the
// camel-case key first. Nothing is rejected here: missing fields stay empty, and onDownloaded
// decides that a document without a release version is unusable.
VersionDocument VersionDocument::fromJson(const QJsonObject &object)
{
    VersionDocument document;
    document.raw = object;
    document.releaseVersion = stringOf(object, "releaseVersion", "ReleaseVersion");
    document.betaVersion = stringOf(object, "betaVersion", "BetaVersion");
    document.releaseNotes = stringOf(object, "releaseNotes", "VersionInformation");
    document.betaNotes = stringOf(object, "betaNotes");
    for (const QJsonValue &value : object.value(QStringLiteral("plugins")).toArray()) {
        const QJsonObject entry = value.toObject();
        PluginVersionEntry plugin;
        plugin.name = stringOf(entry, "name");
        // An array element that isn't an object converts to an empty one, so it has no name and is
        // dropped here too. The name is needed later to look up the installed version and the
        // announced version.
        if (plugin.name.isEmpty())
            continue;
        plugin.version = stringOf(entry, "version");
        plugin.minApiVersion = entry.value(QStringLiteral("minApiVersion")).toInt(0);
        plugin.changeLog = stringOf(entry, "changeLog");
        plugin.downloadUrl = stringOf(entry, "downloadUrl");
        plugin.storeUrl = stringOf(entry, "storeUrl");
        plugin.creator = stringOf(entry, "creator");
        document.plugins.append(plugin);
    }
    return document;
}

UpdateChecker::UpdateChecker(QWidget *dialogParent, QObject *parent)
    : QObject(parent)
    , m_dialogParent(dialogParent)
{
    // Registering the types lets the signals that carry them also be delivered through queued
    // connections, which have to copy their arguments by type name.
    qRegisterMetaType<UpdateChecker::AppUpdateResult>();
    qRegisterMetaType<UpdateChecker::PluginUpdateResult>();
    qRegisterMetaType<QList<UpdateChecker::PluginUpdateResult>>();
}

// Both values are kept as given and normalized on use. With no version set, the empty text
// compares below a release such as "2.0", so an update would be reported.
void UpdateChecker::setVersionInfo(const QString &version, const QString &buildTag)
{
    m_version = version;
    m_buildTag = buildTag;
}

void UpdateChecker::setInstalledPluginVersion(const QString &name, const QString &version)
{
    // The container is created with the first plugin, which keeps "nothing recorded" apart from a
    // filled list; pluginUpdatesFor tests for that. Recording the same name again replaces its
    // version.
    if (!m_installedPlugins)
        m_installedPlugins.emplace();
    m_installedPlugins->insert(name, version);
}

// Trims before looking for the prefix, so " v2.1 " becomes "2.1". Only one lower-case "v" is
// removed.
QString UpdateChecker::normalizeVersion(const QString &version)
{
    QString text = version.trimmed();
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    return text;
}

// Returns -1, 0 or 1, comparing part by part after splitting at dots and hyphens. The shorter
// version is padded with "0", so "1.2" equals "1.2.0". Parts that are both numbers compare by
// value: for "1.10" and "1.9" the first parts tie, then 10 > 9 gives 1.
int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[.\\-]"));
    const QStringList left = normalizeVersion(a).split(separators);
    const QStringList right = normalizeVersion(b).split(separators);
    const qsizetype count = qMax(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        const QString l = i < left.size() ? left.at(i) : QStringLiteral("0");
        const QString r = i < right.size() ? right.at(i) : QStringLiteral("0");
        bool lNumber = false;
        bool rNumber = false;
        const qulonglong ln = l.toULongLong(&lNumber);
        const qulonglong rn = r.toULongLong(&rNumber);
        if (lNumber && rNumber) {
            if (ln != rn)
                return ln < rn ? -1 : 1;
            continue;
        }
        // Reached when at least one part isn't a number, including an empty part or one too large
        // for 64 bits. Parts differing only in case count as equal and the loop goes on.
        const int text = QString::compare(l, r, Qt::CaseInsensitive);
        if (text != 0)
            return text < 0 ? -1 : 1;
    }
    return 0;
}

void UpdateChecker::checkForUpdates(bool silent)
{
    m_silent = silent;
    // A check still under way is dropped first, so its late answer can't be taken for that of the
    // new download.
    releaseDownloader();
    m_downloader = new FileDownloader(ServerAddresses::versionDocumentUrl(), this);
    m_downloader->setMaximumBytes(VersionDocumentMaximumBytes);
    connect(m_downloader, &FileDownloader::downloaded, this, &UpdateChecker::onDownloaded);
    connect(m_downloader, &FileDownloader::Failure, this, &UpdateChecker::onDownloadFailed);
}

// Does nothing without a downloader, so it can be called at any point. The slots call it while the
// downloader is still emitting, hence deleteLater instead of a direct delete; disconnecting first
// stops further signals from reaching this object in the meantime.
void UpdateChecker::releaseDownloader()
{
    if (!m_downloader)
        return;
    m_downloader->disconnect(this);
    m_downloader->deleteLater();
    m_downloader = nullptr;
}

void UpdateChecker::onDownloadFailed(QString error)
{
    // Released before the signal goes out, so a connected slot may start a new check without its
    // downloader being removed here afterwards.
    releaseDownloader();
    emit versionCheckFailed(error);
}

void UpdateChecker::onDownloaded()
{
    if (!m_downloader)
        return;
    // The body is held in a local copy because the next line gives up the downloader.
    const QByteArray body = m_downloader->downloadedData();
    releaseDownloader();

    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    VersionDocument document;
    if (parseError.error != QJsonParseError::NoError) {
        qWarning().noquote() << "Version document parse error:" << parseError.errorString();
    } else {
        document = VersionDocument::fromJson(json.object());
        m_document = document;
    }

    // Covers two cases with one test: after a parse error the document is still the default, empty
    // one, and valid JSON may simply lack a release version. Neither updates the last check date.
    if (document.releaseVersion.isEmpty()) {
        const QString message = tr("Could not parse version document.");
        emit versionCheckFailed(message);
        if (!m_silent)
            QMessageBox::warning(m_dialogParent, tr("Update Check Failed"), message, QMessageBox::Ok);
        return;
    }

    const AppUpdateResult app = appResultFor(document);
    const QList<PluginUpdateResult> updates = pluginUpdatesFor(document);
    const QList<PluginUpdateResult> candidates = newPluginCandidatesFor(document);

    QSettings settings = AppIdentity::programSettings();
    settings.setValue(LastCheckDateKey, QDate::currentDate());

    QList<PluginUpdateResult> newPlugins;
    for (const PluginUpdateResult &candidate : candidates) {
        // Compares for inequality, not order: if "1.2" was announced and the document now offers
        // "1.3", the plugin counts as new again. A missing setting reads as empty, so a plugin
        // without a version isn't announced.
        if (settings.value(NotifiedKey.arg(candidate.name)).toString() != candidate.latestVersion)
            newPlugins.append(candidate);
    }
    // Writes the check date out now, before slots run and before a dialog that may stay open for
    // long.
    settings.sync();

    emit versionCheckComplete(app, updates, newPlugins);

    if (!m_silent || app.updateAvailable || app.betaAvailable || !updates.isEmpty() || !newPlugins.isEmpty()) {
        showResultDialog(app, updates, newPlugins);
        // Reached once the dialog has been closed, so plugins are marked as announced only after
        // being shown. If the program ends while the dialog is open, they are announced again at
        // the next check.
        QSettings after = AppIdentity::programSettings();
        for (const PluginUpdateResult &plugin : newPlugins)
            after.setValue(NotifiedKey.arg(plugin.name), plugin.latestVersion);
    }
}

// A build whose tag contains "beta" is judged differently from a release build. A release build
// can have both flags set, and the message then speaks of the release; a beta build is told of a
// newer beta only if no newer release was found.
UpdateChecker::AppUpdateResult UpdateChecker::appResultFor(const VersionDocument &document) const
{
    AppUpdateResult result;
    result.releaseVersion = normalizeVersion(document.releaseVersion);
    result.betaVersion = normalizeVersion(document.betaVersion);
    result.releaseNotes = document.releaseNotes;
    result.betaNotes = document.betaNotes;

    const QString running = normalizeVersion(m_version);
    // The tag becomes one more part for compareVersions: version "2.0" with tag "beta1" gives
    // "2.0-beta1", which against "2.0-beta2" ties on 2 and 0 and is then lower by text.
    result.currentVersion = m_buildTag.isEmpty() ? running : running + QLatin1Char('-') + m_buildTag;
    const bool betaBuild = m_buildTag.contains(QLatin1String("beta"), Qt::CaseInsensitive);

    if (!betaBuild) {
        if (compareVersions(running, result.releaseVersion) < 0) {
            result.updateAvailable = true;
            result.message = tr("There is an update.<br><br>Your version: %1<br>Released version: <b>%2</b>")
                                 .arg(result.currentVersion, result.releaseVersion);
        }
        if (!result.betaVersion.isEmpty() && compareVersions(running, result.betaVersion) < 0) {
            result.betaAvailable = true;
            if (result.message.isEmpty())
                result.message = tr("You have the current release.<br><br>A beta version <b>%1</b> is also "
                                    "available.<br>")
                                     .arg(result.betaVersion);
        }
    } else if (compareVersions(running, result.releaseVersion) < 0) {
        result.updateAvailable = true;
        result.message = tr("Your current build is %1<br><br>The full release <b>%2</b> is available.")
                             .arg(result.currentVersion, result.releaseVersion);
    } else if (!result.betaVersion.isEmpty() && compareVersions(result.currentVersion, result.betaVersion) < 0) {
        result.betaAvailable = true;
        result.message = tr("A newer beta is available.<br><br>Your version: %1<br>Latest beta: <b>%2</b>")
                             .arg(result.currentVersion, result.betaVersion);
    }
    if (result.message.isEmpty())
        result.message = tr("Your version is up to date.");
    return result;
}

// Lists installed plugins for which the document has a higher version. Names must match exactly,
// and an entry without a version compares lower than a numbered one, so it yields no update.
QList<UpdateChecker::PluginUpdateResult> UpdateChecker::pluginUpdatesFor(const VersionDocument &document) const
{
    QList<PluginUpdateResult> updates;
    if (!m_installedPlugins)
        return updates;
    for (const PluginVersionEntry &entry : document.plugins) {
        const QString latest = normalizeVersion(entry.version);
        qDebug().noquote() << "Version for " + entry.name + " is " + latest;
        const auto installed = m_installedPlugins->constFind(entry.name);
        if (installed == m_installedPlugins->constEnd())
            continue;
        const QString installedVersion = normalizeVersion(installed.value());
        if (compareVersions(installedVersion, latest) < 0) {
            updates.append({entry.name, installedVersion, latest, entry.changeLog, entry.downloadUrl, entry.storeUrl,
                            entry.creator, false});
        }
    }
    return updates;
}

// Returns the plugins that aren't installed, without regard to earlier announcements; onDownloaded
// filters those out. If no installed plugin was recorded, each entry of the document is a
// candidate. The closing true marks the result as new, where pluginUpdatesFor passes false.
QList<UpdateChecker::PluginUpdateResult> UpdateChecker::newPluginCandidatesFor(const VersionDocument &document) const
{
    QList<PluginUpdateResult> candidates;
    for (const PluginVersionEntry &entry : document.plugins) {
        if (m_installedPlugins && m_installedPlugins->contains(entry.name))
            continue;
        candidates.append({entry.name, QString(), normalizeVersion(entry.version), entry.changeLog, entry.downloadUrl,
                           entry.storeUrl, entry.creator, true});
    }
    return candidates;
}

// Takes the first href value in either kind of quotes, so href='notes.html' gives notes.html;
// returns an empty string if there is none.
QString UpdateChecker::firstLink(const QString &html)
{
    static const QRegularExpression href(QStringLiteral("href=[\"']([^\"']+)[\"']"));
    const QRegularExpressionMatch match = href.match(html);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Each fragment gets its arguments in a single arg call and is then appended. Keep it that way: a
// second arg call on text already filled in would also replace a "%1" that came with the server's
// notes.
QString UpdateChecker::resultHtml(const AppUpdateResult &app, const QList<PluginUpdateResult> &pluginUpdates,
                                  const QList<PluginUpdateResult> &newPlugins, bool withLogo)
{
    QString html;
    if (withLogo)
        html += QStringLiteral("<p align=\"center\"><img src=\"%1\"></p>").arg(LogoAddress);
    html += QStringLiteral("<p>%1</p>").arg(app.message);
    // Release notes are also included when only a beta is on offer, while beta notes need
    // betaAvailable.
    if (app.updateAvailable || app.betaAvailable) {
        if (!app.releaseNotes.isEmpty())
            html += QStringLiteral("<p>%1</p>").arg(app.releaseNotes);
        if (app.betaAvailable && !app.betaNotes.isEmpty())
            html += QStringLiteral("<p><b>%1</b> %2</p>").arg(tr("Beta notes:"), app.betaNotes);
    }
    if (!pluginUpdates.isEmpty()) {
        html += QStringLiteral("<p><b>%1</b></p><ul>").arg(tr("Plugin Updates Available:"));
        for (const PluginUpdateResult &plugin : pluginUpdates) {
            html += QStringLiteral("<li><b>%1</b>: %2 &rarr; %3")
                        .arg(plugin.name, plugin.installedVersion, plugin.latestVersion);
            html += creatorAndChangeLog(plugin) + QStringLiteral("</li>");
        }
        html += QStringLiteral("</ul>");
    }
    if (!newPlugins.isEmpty()) {
        html += QStringLiteral("<p><b>%1</b></p><ul>").arg(tr("New Plugins Available:"));
        for (const PluginUpdateResult &plugin : newPlugins) {
            html += QStringLiteral("<li><b>%1</b> v%2").arg(plugin.name, plugin.latestVersion);
            html += creatorAndChangeLog(plugin);
            if (!plugin.storeUrl.isEmpty())
                html += QStringLiteral(" &mdash; <i>%1</i>").arg(tr("available in the Plugin Store"));
            html += QStringLiteral("</li>");
        }
        html += QStringLiteral("</ul>");
    }
    return html;
}

// Runs a modal dialog and returns when it is closed, which onDownloaded relies on before marking
// plugins as announced.
void UpdateChecker::showResultDialog(const AppUpdateResult &app, const QList<PluginUpdateResult> &pluginUpdates,
                                     const QList<PluginUpdateResult> &newPlugins)
{
    AutoResizeButtonDialog dialog(m_dialogParent, AutoResizeButtonDialog::WIDTH_MATCH, QFont());
    dialog.setObjectName(QStringLiteral("UpdateCheckDialog"));
    dialog.setWindowTitle(tr("Tintara Update Check"));
    dialog.setMinimumWidth(420);
    dialog.setMaximumHeight(768);

    // The notes come from the server: their HTML may name local files or
    // huge pictures, none of which is loaded. Only the logo added here shows.
    const QImage logo(QStringLiteral(":/Assets/tintara_logo_stone_circle.png"));
    QTextEdit *textArea = dialog.getTextArea();
    auto *document = new SelfContainedDocument(textArea);
    // Carries over the font of the document about to be replaced, as a new document would start
    // with the default one.
    document->setDefaultFont(textArea->document()->defaultFont());
    if (!logo.isNull())
        document->addResource(QTextDocument::ImageResource, QUrl(LogoAddress),
                              logo.scaledToHeight(96, Qt::SmoothTransformation));
    // The document and its logo resource are in place before the text is set, so the image address
    // can be resolved when the HTML is shown.
    textArea->setDocument(document);
    dialog.setTextContent(resultHtml(app, pluginUpdates, newPlugins, !logo.isNull()));

    QPushButton *ok = dialog.createButton(tr("OK"));
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);

    if (app.updateAvailable || app.betaAvailable || !pluginUpdates.isEmpty() || !newPlugins.isEmpty()) {
        QPushButton *account = dialog.createButton(tr("Account Page"));
        connect(account, &QPushButton::clicked, this,
                [] { QDesktopServices::openUrl(ServerAddresses::accountOrdersUrl()); });
    }
    // Only web addresses are offered: a link of the notes or a store address
    // naming a local file or another program's scheme gets no button.
    const QString notesLink = firstLink(app.releaseNotes);
    if (ServerAddresses::isWebAddress(QUrl(notesLink))) {
        QPushButton *notes = dialog.createButton(tr("Release Notes"));
        connect(notes, &QPushButton::clicked, this, [notesLink] { QDesktopServices::openUrl(QUrl(notesLink)); });
    }
    // One store button serves all new plugins; with several web addresses, the last one in the
    // list is opened.
    QString storeLink;
    for (const PluginUpdateResult &plugin : newPlugins) {
        if (ServerAddresses::isWebAddress(QUrl(plugin.storeUrl)))
            storeLink = plugin.storeUrl;
    }
    if (!storeLink.isEmpty()) {
        QPushButton *store = dialog.createButton(tr("Plugin Store"));
        connect(store, &QPushButton::clicked, this, [storeLink] { QDesktopServices::openUrl(QUrl(storeLink)); });
    }
    dialog.exec();
}
