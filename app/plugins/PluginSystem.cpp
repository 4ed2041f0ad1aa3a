/*
 * Creates the main window's plugin objects, wires them together and loads the plugins, and later
 * redirects installs and removals when the configuration folder changes. The manager has its host
 * before built-ins are registered or folders scanned, and file changes queued for the user folder
 * are handled before that folder is scanned. The returned struct owns both hosts while the manager
 * works with raw pointers to them, so the struct must stay alive as long as plugins may call a
 * host.
 */
#include "plugins/PluginSystem.h"

#include "plugins/PluginHost.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginRemover.h"
#include "plugins/PrivatePluginHost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMainWindow>
#include <QMenu>

namespace {

QString userPluginFolder(const QString& configurationFolder)
{
    return configurationFolder + QStringLiteral("/PlugIns");
}

} // namespace

// Defined here because the header only forward-declares the host classes, and unique_ptr needs the
// complete type to delete its object.
PluginSystem::PluginSystem() = default;
PluginSystem::~PluginSystem() = default;

std::unique_ptr<PluginSystem> startPluginSystem(QMainWindow* window, ProjectState* projectState, QMenu* pluginsMenu,
                                                const QString& configurationFolder, const QString& programFolder,
                                                const QString& projectDirectory)
{
    auto system = std::make_unique<PluginSystem>();
    QCoreApplication::addLibraryPath(QCoreApplication::applicationDirPath());

    system->manager = new PluginManager(window);
    system->host = std::make_unique<PluginHost>(projectState, pluginsMenu, window);
    system->installer = new PluginInstaller(window);
    system->remover = new PluginRemover(window);
    // Connected before the queued installs run below, so that a pluginInstalled signal raised by
    // them also reaches the manager.
    QObject::connect(system->installer, &PluginInstaller::pluginInstalled, system->manager,
                     &PluginManager::loadSinglePlugin);
    if (pluginsMenu) {
        pluginsMenu->addAction(system->installer->createMenuAction(window));
        pluginsMenu->addAction(system->remover->createMenuAction(window));
    } else {
        system->installer->setDialogParent(window);
    }

    system->manager->setHostInterface(system->host.get());
    system->privateHost = std::make_unique<PrivatePluginHost>(projectState);
    system->manager->registerBuiltinPlugins(system->privateHost.get());

    const QString userPlugins = userPluginFolder(configurationFolder);
    PluginRemover::processPendingRemovals(userPlugins);
    system->remover->setPluginFolder(userPlugins);
    system->installer->setPluginFolder(userPlugins);
    system->installer->processQueuedInstalls(userPlugins);

    if (!projectDirectory.isEmpty())
        system->host->setProjectDirectory(projectDirectory);

    qDebug() << "Looking for plugins in " << userPlugins;
    system->manager->loadPlugins(userPlugins);
    const QString programPlugins = programFolder + QStringLiteral("/PlugIns");
    qDebug() << "Looking for plugins in " << programPlugins;
    system->manager->loadPlugins(programPlugins);
    return system;
}

void movePluginFolder(PluginSystem& system, const QString& configurationFolder)
{
    const QString userPlugins = userPluginFolder(configurationFolder);
    if (system.remover) {
        // The old folder is read from the remover here, so this must come before setPluginFolder
        // replaces it.
        PluginRemover::moveQueuedRemovals(system.remover->pluginFolder(), userPlugins);
        system.remover->setPluginFolder(userPlugins);
    }
    if (system.installer)
        system.installer->setPluginFolder(userPlugins);
}
