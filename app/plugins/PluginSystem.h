#pragma once

#include <QString>

#include <memory>

class PluginHost;
class PluginInstaller;
class PluginManager;
class PluginRemover;
class PrivatePluginHost;
class ProjectState;
class QMainWindow;
class QMenu;

// The plugin objects of the main window, made and started in the program's
// start-up order by startPluginSystem.
struct PluginSystem
{
    PluginSystem();
    ~PluginSystem();

    PluginManager* manager = nullptr;     // child of the window
    PluginInstaller* installer = nullptr; // child of the window
    PluginRemover* remover = nullptr;     // child of the window
    // The host goes before the window's children: its progress centre is
    // one of them.
    std::unique_ptr<PluginHost> host;
    std::unique_ptr<PrivatePluginHost> privateHost;
};

// The start-up of the plugin system, as the main window's constructor runs
// it: library path, manager, host, installer and remover (menu actions in
// pluginsMenu), built-ins, queued removals, queued installs into the
// configuration folder's "PlugIns", then both plugin folders (the
// configuration folder's first, the program folder's second). A non-empty
// projectDirectory reaches the host before any folder plugin loads.
std::unique_ptr<PluginSystem> startPluginSystem(QMainWindow* window, ProjectState* projectState, QMenu* pluginsMenu,
                                                const QString& configurationFolder, const QString& programFolder,
                                                const QString& projectDirectory = QString());

// The configuration folder moved to `configurationFolder` (its files were
// copied there): plugins are installed into and removed from its "PlugIns"
// from now on, as the next start looks for them there.
void movePluginFolder(PluginSystem& system, const QString& configurationFolder);
