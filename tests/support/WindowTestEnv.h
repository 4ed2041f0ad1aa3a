#pragma once

// The surroundings a main window test builds its window in: a fresh
// configuration folder named in the program settings, the bundled
// resources, and the settings of earlier runs cleared.

#include "mainwindow/MainWindow.h"
#include "services/SystemTheme.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class WindowTestEnv
{
public:
    static void initResources() { tintaraInitResources(); }

    static QSettings programSettings()
    {
        return QSettings(QString::fromLatin1(AppIdentity::OrganizationName),
                         QString::fromLatin1(AppIdentity::ApplicationName));
    }

    // A new configuration folder; the program settings point at it.
    void reset()
    {
        configDir = std::make_unique<QTemporaryDir>();
        QSettings settings = programSettings();
        settings.clear();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir->path());
        settings.sync();
        setSystemDarkThemeProbe({});
        MainWindow::setVersionResource(QStringLiteral(":/version.txt"));
    }

    QString configPath() const { return configDir ? configDir->path() : QString(); }

    std::unique_ptr<MainWindow> makeWindow(const QString &fileToOpen = QString(), const QString &programDir = QString())
    {
        return std::make_unique<MainWindow>(programDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                 : programDir,
                                            fileToOpen, nullptr);
    }

private:
    std::unique_ptr<QTemporaryDir> configDir;
};
