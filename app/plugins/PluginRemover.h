#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QAction;
class QMainWindow;
class QWidget;

// Lets the user pick installed plugin binaries and queues them for deletion
// at the next start ("PluginsToRemove" in the "Quellbrook"/"Tintara" settings
// store): a loaded library is never deleted while the program runs. The
// start-up pass deletes only queued paths that lie inside the plugin folder,
// reached without any link.
class PluginRemover : public QObject
{
    Q_OBJECT

public:
    explicit PluginRemover(QObject* parent = nullptr);

    QAction* createMenuAction(QMainWindow* window);
    void setPluginFolder(const QString& folder);
    QString pluginFolder() const;

    QStringList listInstalledPlugins() const;
    QString displayName(const QString& path) const;
    QStringList selectPluginsToRemove();

    static bool markForRemoval(const QString& pluginPath, QString* error);
    // The plugin folder was copied from `from` to `to` (the configuration
    // moved): removals queued for plugins inside `from` name their copies
    // inside `to`, the folder the next start removes them from.
    static void moveQueuedRemovals(const QString& from, const QString& to);
    // Deletes the queued paths inside pluginFolder and clears the queue.
    static void processPendingRemovals(const QString& pluginFolder);
    static bool removePluginPath(const QString& path, QString* error);

signals:
    void pluginMarkedForRemoval(const QString& pluginPath);
    void pluginRemovalFailed(const QString& error);

public slots:
    void removePlugin();

private:
    QWidget* dialogParent = nullptr;
    QString folder;
};
