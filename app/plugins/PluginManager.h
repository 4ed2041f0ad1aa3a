#pragma once

#include "plugins/PluginInitGuard.h"
#include "plugins/PluginTrust.h"

#include <QDir>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

class PluginInterface;
class PluginHostInterface;
class PrivateHostInterface;
class QPluginLoader;

// The program's plugin loader. Finds ".so" plugin files in the plugin
// folders (and ".plugin" bundles), checks each file before any of its code
// runs (metadata: API version 2 exactly; the user's trust record; a publisher
// the user refused), loads it, gives the private host only to plugins whose
// file is signed by the program's own signer, initializes it under a guard,
// and hands it to the host. A newcomer replaces a loaded plugin of the same
// name only once it passed every check. After a folder scan the failures are
// listed and may be deleted. GUI thread only.
class PluginManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kHostApiVersion = 2;
    // Folder levels a scan descends below the plugin folder.
    static constexpr int kMaxScanDepth = 8;

    explicit PluginManager(QObject* parent = nullptr);
    ~PluginManager() override;

    void setHostInterface(PluginHostInterface* host);
    void registerBuiltinPlugins(PrivateHostInterface* privateHost);
    void loadPlugins(const QString& folder);

    QString pluginVersion(const QString& name) const;
    QString pluginCreator(const QString& name) const;
    QString loaderKeyForPlugin(const QString& name) const;
    const QList<PluginInterface*>& plugins() const { return pluginList; }

    // The failures recorded since the last folder load: (path, reason).
    static QList<QPair<QString, QString>> pendingFailures();

public slots:
    void loadSinglePlugin(const QString& pluginPath);

private:
    void scanDirectory(const QDir& dir, const QString& scanRoot, int depth);
    void loadPlugin(const QString& path);
    void unloadPluginByName(const QString& name);
    void recordFailure(const QString& path, const QString& reason, std::unique_ptr<QPluginLoader> loader);
    QString metaValue(const QString& name, const char* key) const;
    // Deletes the failed files that lie inside the folder; the rest count
    // as not removed.
    void removeFailures(const QString& folder);

    std::vector<std::unique_ptr<QPluginLoader>> loaders;
    QList<PluginInterface*> pluginList;
    // Made by registerBuiltinPlugins, owned by the manager.
    QList<PluginInterface*> builtinPlugins;
    PluginHostInterface* hostInterface = nullptr;
    PrivateHostInterface* privateHost = nullptr;
    QSet<QString> loadedPaths;
    QHash<QString, PluginInterface*> pluginsByName;
    QHash<QString, QPluginLoader*> loadersByPath;
};
