#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <docshelf/RecentLocationsManager.h>
#include <kx1/KX1Manager.h>

#include <QDebug>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>

// The measuring device's manager with its menu, and the plugin system.

namespace {

// Vendor and product identifiers of the supported boards, matched in pairs
// by position.
const QList<quint16> DeviceVendorIds{0x303A, 0xE4B2, 0xE4B2};
const QList<quint16> DeviceProductIds{0x1001, 0x0045, 0x0044};

} // namespace

void MainWindow::setupDeviceManager()
{
    // The model name is not translated; the manager renames and shows the
    // menu once a device session is ready.
    deviceMenu = new QMenu(QStringLiteral("KX1"));
    menuBar()->insertMenu(ui->menuHelp->menuAction(), deviceMenu);
    deviceMenu->setParent(menuBar(), deviceMenu->windowFlags());

    kx1Manager = new KX1Manager(deviceMenu, this, QStringLiteral("TN"));
    const QString configurationFolder = AppIdentity::configurationDirectory();
    // Failures are logged by the manager; the window goes on without them.
    kx1Manager->setCachePath(QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)));
    kx1Manager->setConfigPath(QDir(configurationFolder));
    kx1Manager->setLogPath(QDir(AppIdentity::configurationDirectory() + QStringLiteral("/Logs")));
    kx1Manager->initializeMenu();

    connect(kx1Manager, &KX1Manager::KX1RequestReceived, this, &MainWindow::KX1AddFilament,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    // The status line of StatusMsg is shown by the window's status handler,
    // which comes with the window's handlers.

    deviceMenu->menuAction()->setVisible(false);
    qDebug() << "KX1 Menu Created";
}

void MainWindow::startDeviceScanner()
{
    kx1Manager->startScanning(DeviceVendorIds, DeviceProductIds);
}

void MainWindow::setupPluginSystem()
{
    pluginsMenu = new QMenu(QStringLiteral("PlugIns"));
    menuBar()->insertMenu(ui->menuHelp->menuAction(), pluginsMenu);
    pluginsMenu->setParent(menuBar(), pluginsMenu->windowFlags());
    pluginsMenu->menuAction()->setVisible(true);

    // Plugins may ask for the project folder while they load.
    const QString projectFolder = userSettings->projectPath();
    recentLocations->addLocation(projectFolder);

    plugins = startPluginSystem(this, projectState.get(), pluginsMenu, AppIdentity::configurationDirectory(),
                                programDir, projectFolder);
    connectPluginHandlers();
    // The window's mesh notices to the host, and the host's requests back,
    // are wired with the window's commands. The projects folder setting is
    // not the project's folder: the host learns that from the saves.
}
