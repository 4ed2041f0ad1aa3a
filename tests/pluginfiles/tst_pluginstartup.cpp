// The main window's start-up of the plugin system: queued removals, then
// queued installs, then both "PlugIns" folders, after the built-ins.
#include "mainwindow/MainWindow.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginRemover.h"
#include "plugins/PluginSystem.h"
#include "plugins/PluginTrust.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"

#include <addin_base/PluginInterfaces.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

// Everything the window reads at start (settings, queues, trust, plugin folders) has to be on disk
// before the window is built, because the constructor runs the start-up. The checks after it only
// look at the result.
class TestPluginStartup : public QObject
{
    Q_OBJECT

private slots:
    void windowStartsThePluginSystemInOrder()
    {
        tintaraInitResources();
        QTemporaryDir temp;
        QTemporaryDir tmpRoot;
        // Qt takes its temporary path from TMPDIR on Unix, so from here on temporary files land in
        // a folder that goes away with tmpRoot. tmpRoot itself was created under the previous
        // path.
        qputenv("TMPDIR", tmpRoot.path().toLocal8Bit());
        const QString configDir = temp.filePath(QStringLiteral("config"));
        const QString programDir = temp.filePath(QStringLiteral("program"));
        QDir().mkpath(configDir + QStringLiteral("/PlugIns"));
        QDir().mkpath(programDir + QStringLiteral("/PlugIns"));
        // The window is passed the program folder only, so the configuration folder has to reach
        // it through the settings. The unnamed QSettings object writes its change out when it is
        // destroyed at the end of this statement.
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QString::fromLatin1(AppIdentity::ApplicationName))
            .setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir);

        // An old plugin queued for removal, its replacement queued for install.
        const QString old = configDir + QStringLiteral("/PlugIns/twin.so");
        QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/fp_twin1.so"), old));
        QVERIFY(PluginRemover::markForRemoval(old, nullptr));
        const QString staged = PluginInstaller::stagingRoot() + QStringLiteral("/3c7c0000-0000-0000-0000-000000000000");
        QDir().mkpath(staged);
        // The replacement has the same file name as the old plugin, so both queues act on one
        // path. Were the install to run first, the removal would take the new file and no 2.0
        // plugin would be found below.
        QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/fp_twin2.so"), staged + QStringLiteral("/twin.so")));
        setPluginTrust(QStringLiteral("Twin Plugin"), Trusted, QString(), QStringLiteral("2.0"));
        PluginInstaller installer;
        QVERIFY(installer.queueInstall(staged, staged, nullptr));
        QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/fp_plain.so"), programDir + QStringLiteral("/PlugIns/plain.so")));

        MainWindow window(programDir, QString(), nullptr);
        PluginSystem* system = window.pluginSystem();
        QVERIFY(system);
        QStringList names;
        // PluginInterface is not a QObject, so the cross-cast is needed to reach the class name.
        // It relies on each plugin object deriving from both.
        for (PluginInterface* plugin : system->manager->plugins())
            names.append(dynamic_cast<QObject*>(plugin)->metaObject()->className());
        // Only the built-ins have a fixed place, at the front. The total of 4 is those two plus
        // Twin and Plain, so an old Twin loaded next to the new one would make it 5.
        QCOMPARE(names.mid(0, 2), (QStringList{"OutputSTLPlugin", "MeshOperationTool"}));
        QCOMPARE(names.size(), 4);
        QCOMPARE(system->manager->pluginVersion(QStringLiteral("Twin Plugin")), QStringLiteral("2.0"));
        // canonicalFilePath() is empty for a file that does not exist and resolves symbolic links,
        // so this shows that the new version sits at the path the old one had.
        QCOMPARE(system->manager->loaderKeyForPlugin(QStringLiteral("Twin Plugin")),
                 QFileInfo(old).canonicalFilePath());
        QVERIFY(!system->manager->loaderKeyForPlugin(QStringLiteral("Plain Plugin")).isEmpty());
        QVERIFY(!QFileInfo::exists(staged));

        QStringList actions;
        // Only the entry with this text is opened, as a menu bar action may have no menu. If no
        // entry matches, the list stays empty and the next two checks fail.
        for (QAction* menuAction : window.menuBar()->actions())
            if (menuAction->text() == QLatin1String("PlugIns"))
                for (QAction* action : menuAction->menu()->actions())
                    actions.append(action->text());
        QVERIFY(actions.contains(QStringLiteral("Install Plugin...")));
        QVERIFY(actions.contains(QStringLiteral("Remove Plugin...")));
        QCOMPARE(system->installer->pluginFolder(), configDir + QStringLiteral("/PlugIns"));

        // The projects folder reaches the host at start. Later the host names
        // the folder the project is saved in: a new projects folder to
        // remember (the one above a project's own folder) does not move it.
        const QString atStart = window.userSettingsObject()->projectPath();
        QCOMPARE(system->host->projectDirectory(), atStart);
        QVERIFY(!system->host->projectDirectory().isEmpty());
        const QString moved = temp.filePath(QStringLiteral("projects"));
        window.userSettingsObject()->setProjectPath(moved);
        QCOMPARE(system->host->projectDirectory(), atStart);
    }
};

QTEST_MAIN(TestPluginStartup)
#include "tst_pluginstartup.moc"
