#pragma once

// The surroundings a main window test builds its window in: a fresh
// configuration folder named in the program settings, the bundled
// resources, and the settings of earlier runs cleared.

#include "mainwindow/MainWindow.h"
#include "services/SystemTheme.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"

#include "ScreenshotFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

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

    // A file or folder in the configuration folder.
    QString inConfig(const QString &name) const { return configDir ? configDir->filePath(name) : QString(); }

    // A folder below the configuration folder, made when missing.
    QString makeFolder(const QString &name) const
    {
        const QString path = inConfig(name);
        if (!path.isEmpty())
            QDir().mkpath(path);
        return path;
    }

    std::unique_ptr<MainWindow> makeWindow(const QString &fileToOpen = QString(), const QString &programDir = QString())
    {
        return std::make_unique<MainWindow>(programDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                 : programDir,
                                            fileToOpen, nullptr);
    }

    // Points the program settings at `folder` (made when missing) and
    // records 0.9.0 as the version of the last run; every other setting
    // stays. False when the folder cannot be made.
    static bool useConfigFolder(const QString &folder)
    {
        QSettings settings = programSettings();
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), folder);
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        settings.sync();
        return QDir().mkpath(folder);
    }

    // Saves a picture of a widget when pictures are asked for
    // (TINTARA_SCREENSHOT_DIR is set), into the suite's screenshot folder.
    static void screenshot(QWidget *widget, const QString &name)
    {
        if (qEnvironmentVariableIsSet("TINTARA_SCREENSHOT_DIR"))
            widget->grab().save(QDir(screenshotFolder()).filePath(name));
    }

private:
    std::unique_ptr<QTemporaryDir> configDir;
};

// The base of a test program that keeps one window for all its cases: the
// window is built in a program folder of its own, whose "config" folder the
// program settings name, with a translation manager as main gives it.
class SharedWindowTest : public QObject
{
protected:
    QTemporaryDir dir;
    std::unique_ptr<TranslationManager> translations;
    std::unique_ptr<MainWindow> window;

    QString config() const { return dir.filePath(QStringLiteral("config")); }

    // The resources, the program settings and the configuration folder;
    // false when a folder could not be made.
    bool prepareFolders()
    {
        WindowTestEnv::initResources();
        return dir.isValid() && WindowTestEnv::useConfigFolder(config());
    }

    // The translation manager and the window, not shown yet.
    void buildWindow()
    {
        translations = std::make_unique<TranslationManager>(qApp, nullptr);
        window = std::make_unique<MainWindow>(dir.path(), QString(), translations.get(), nullptr);
    }

    // Shows the window; true once it is on the screen.
    bool showExposed()
    {
        window->show();
        return QTest::qWaitForWindowExposed(window.get(), 30000);
    }

    // The window first, then the translations it uses.
    void releaseWindow()
    {
        window.reset();
        translations.reset();
    }
};
