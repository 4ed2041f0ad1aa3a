#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class FileDownloader;
class QWidget;

// One plugin as the version document lists it.
struct PluginVersionEntry
{
    QString name;
    QString version;
    int minApiVersion = 0;
    QString changeLog;
    QString downloadUrl;
    QString storeUrl;
    QString creator;
};

// The maker's version document: the current release and beta, their notes
// and the plugins on offer.
struct VersionDocument
{
    QString releaseVersion;
    QString betaVersion;
    QString releaseNotes;
    QString betaNotes;
    QList<PluginVersionEntry> plugins;
    QJsonObject raw;

    static VersionDocument fromJson(const QJsonObject &object);
};

// Finds out whether a newer release or beta of the program, newer versions of
// installed plugins or new plugins are available, from the version document
// on the maker's server; reports through two signals and shows a summary.
class UpdateChecker : public QObject
{
    Q_OBJECT

public:
    struct AppUpdateResult
    {
        bool updateAvailable = false;
        bool betaAvailable = false;
        QString currentVersion;
        QString releaseVersion;
        QString betaVersion;
        QString releaseNotes;
        QString betaNotes;
        QString message; // HTML
    };

    struct PluginUpdateResult
    {
        QString name;
        QString installedVersion;
        QString latestVersion;
        QString changeLog;
        QString downloadUrl;
        QString storeUrl;
        QString creator;
        bool isNew = false;
    };

    UpdateChecker(QWidget *dialogParent, QObject *parent);

    void setVersionInfo(const QString &version, const QString &buildTag);
    void setInstalledPluginVersion(const QString &name, const QString &version);
    void checkForUpdates(bool silent);

    const VersionDocument &lastDocument() const { return m_document; }

    // "v1.2" -> "1.2" (blanks trimmed, one leading lower-case v dropped).
    static QString normalizeVersion(const QString &version);
    // -1, 0 or 1; numeric parts compare as numbers, others as text.
    static int compareVersions(const QString &a, const QString &b);

    AppUpdateResult appResultFor(const VersionDocument &document) const;
    QList<PluginUpdateResult> pluginUpdatesFor(const VersionDocument &document) const;
    QList<PluginUpdateResult> newPluginCandidatesFor(const VersionDocument &document) const;
    // The HTML of the result dialog's text, the logo reference included.
    static QString resultHtml(const AppUpdateResult &app, const QList<PluginUpdateResult> &pluginUpdates,
                              const QList<PluginUpdateResult> &newPlugins, bool withLogo);
    // The address inside the first href attribute of the notes, if any.
    static QString firstLink(const QString &html);

signals:
    void versionCheckComplete(UpdateChecker::AppUpdateResult appResult,
                              QList<UpdateChecker::PluginUpdateResult> pluginUpdates,
                              QList<UpdateChecker::PluginUpdateResult> newPlugins);
    void versionCheckFailed(QString errorMessage);

public slots:
    void onDownloaded();
    void onDownloadFailed(QString error);

private:
    void releaseDownloader();
    void showResultDialog(const AppUpdateResult &app, const QList<PluginUpdateResult> &pluginUpdates,
                          const QList<PluginUpdateResult> &newPlugins);

    QWidget *m_dialogParent = nullptr;
    FileDownloader *m_downloader = nullptr;
    bool m_silent = false;
    QString m_version;
    QString m_buildTag;
    std::optional<QHash<QString, QString>> m_installedPlugins;
    VersionDocument m_document;
};

Q_DECLARE_METATYPE(UpdateChecker::AppUpdateResult)
Q_DECLARE_METATYPE(UpdateChecker::PluginUpdateResult)
