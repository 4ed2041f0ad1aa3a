#pragma once

#include "plugins/PluginSignature.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QWidget;

// One plugin found in a package or in the plugin folder.
struct PluginCandidate
{
    QString name;    // metadata "name", never empty
    QString version; // metadata "version", may be empty
    QString path;    // the staged folder (package) or the binary (plugin folder)
    QString binary;  // the binary whose metadata was read
};

// Installs plugin packages (".zip", ".tgz", ".tar.gz"): each is staged into
// a private folder, described by its metadata (read from the file, nothing
// loaded), reviewed by the user, checked against the program's own signer,
// and copied into the plugin folder and handed to the plugin manager, or, when
// it replaces a plugin already loaded, queued ("PluginsToInstall") for the
// next start. Staging runs the archive tools as separate processes with
// argument lists, checks the archive's listing against fixed limits first
// and the extracted tree afterwards (no links, special files or paths
// outside the staged folder). It works on a thread of its own while the
// window waits in the program's foreground wait: painting, taking no input,
// and offering Cancel, which stops the tool and ends the installation.
class PluginInstaller : public QObject
{
    Q_OBJECT

public:
    enum class PackageKind { Zip, TarGz, PluginBundle, Unsupported };

    // Limits of one package, checked on the archive's listing and on the
    // growing staged folder.
    static constexpr int kMaxPackageEntries = 10000;
    static constexpr qint64 kMaxPackageBytes = 512LL * 1024 * 1024;
    static constexpr int kStartTimeoutMs = 5000;
    static constexpr int kZipTimeoutMs = 60000;
    static constexpr int kTarTimeoutMs = 30000;

    explicit PluginInstaller(QObject* parent = nullptr);

    QAction* createMenuAction(QMainWindow* window);
    void setPluginFolder(const QString& folder);
    QString pluginFolder() const;
    void setDialogParent(QWidget* parent) { dialogParent = parent; }

    void installPackages(const QStringList& packagePaths);
    void processQueuedInstalls(const QString& pluginFolder);

    bool readPluginMetadata(const QString& path, PluginCandidate* out, QString* error);
    bool showReviewDialog(const QList<PluginCandidate>& candidates, const QMap<QString, PluginCandidate>& installed,
                          QSet<QString>& checkedNames);
    bool confirmForeignPublisher(const QString& pluginName, const SignatureInfo& signature);
    QString findPluginBinary(const QString& folder);
    bool loadInstalledPlugin(const QString& binaryPath, QString* error);
    bool queueInstall(const QString& stagedPath, const QString& finalName, QString* error);
    static int compareVersions(const QString& a, const QString& b);
    static bool parseVersion(const QString& text, QList<int>& parts);

    // ---- staging and extraction
    // Asked between steps and while a tool runs: true stops the work.
    using StopCheck = std::function<bool()>;

    // Unpacks and checks a package into a new private folder. On the GUI
    // thread the window waits for it (see above); a cancelled staging fails
    // with "Unpacking was cancelled:\n<package>" and wasCancelled() says so.
    // The wait shows `waitText`, or "Unpacking <file name>..." without one.
    bool stagePackage(const QString& packagePath, QString& stagedFolder, QString* error,
                      const QString& waitText = QString());
    bool wasCancelled() const { return lastStagingCancelled; }
    static PackageKind packageKind(const QString& path);
    // These run on the calling thread and block until the tool has ended.
    bool extractZip(const QString& archive, const QString& destination, const StopCheck& stop = {});
    bool extractTarGz(const QString& archive, const QString& destination, const StopCheck& stop = {});
    static bool copyPath(const QString& source, const QString& destination, QString* error);
    static QString detectPackageOS(const QString& folder);
    static bool checkPackageOS(const QString& folder, QString* message);
    // The per-user staging root (mode 0700, owned by the user, not a link),
    // created when missing; empty with the reason when it is not safe.
    static QString stagingRoot(QString* error = nullptr);

    // Every entry below the folder is a plain folder or a plain file with
    // one name (no links, hard links or special files), inside the folder.
    static bool stagedTreeSafe(const QString& folder);

    // Lower limits for tests of the limits.
    void setPackageLimits(int maxEntries, qint64 maxBytes);

signals:
    void pluginInstalled(const QString& pluginPath);
    void pluginInstallationFailed(const QString& error);

public slots:
    void installPlugin();

private:
    // The archive's listing holds only plain files and folders, within the
    // limits, with relative paths that stay inside.
    bool listingAcceptable(const QString& archive, const StopCheck& stop);
    // Runs a tool and waits for it on the calling thread; stops it when it
    // overruns the time, the staged folder grows past the size limit, or
    // `stop` says so.
    bool runTool(const QString& program, const QStringList& arguments, int timeoutMs, const QString& watchedFolder,
                 const char* startFailure, const char* exitFailure, const char* timeoutFailure,
                 const QString& successText, const StopCheck& stop);
    bool lastStagingCancelled = false;
    // Removes every folder staged so far, as an installation that ends early does.
    static void removeStaged(const QStringList& stagedFolders);
    // The whole payload is signed by the binary's signer: every library but
    // the binary itself verifies with the same signer.
    bool payloadSignedLike(const QString& payloadFolder, const QString& binary, const SignatureInfo& signature);
    static QString binaryPattern();

    QWidget* dialogParent = nullptr;
    QString folder;
    int maxEntries = kMaxPackageEntries;
    qint64 maxBytes = kMaxPackageBytes;
};
