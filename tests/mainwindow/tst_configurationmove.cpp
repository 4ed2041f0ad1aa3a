// Moving the configuration to a new folder from the real window keeps the
// user's settings and plugins: File > Settings, File > Manage Configuration
// > Move to a new folder through the wizard's pages, settings changed and
// plugins installed after the move, and a new window, as a restart makes,
// reading them back.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/FileDialogChoice.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "filaments/FilamentLibrary.h"
#include "plugins/PluginManager.h"
#include "plugins/PluginSystem.h"
#include "startup/AppIdentity.h"
#include "startup/ConfigWizard.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QProcess>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The user's limits as the settings file in `folder` holds them.
struct Stored
{
    double width = -1;
    int sliders = -1;
};

Stored storedIn(const QString &folder)
{
    const QSettings file(QDir(folder).filePath(QString::fromLatin1(UserSettings::FileName)), QSettings::IniFormat);
    Stored stored;
    stored.width = file.value(QStringLiteral("Geometry/MaximumWidthMM"), -1.0).toDouble();
    stored.sliders = file.value(QStringLiteral("Geometry/NumSliders"), -1).toInt();
    return stored;
}

} // namespace

class TestConfigurationMove : public QObject
{
    Q_OBJECT
    WindowTestEnv env;
    std::unique_ptr<QTemporaryDir> elsewhere;
    QTemporaryDir staging;

    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = env.makeWindow();
        window->resize(1400, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return {};
        return window;
    }

    // File > Manage Configuration > Move Config/Use Config, then the
    // wizard: move, the new folder, Finish.
    static void moveConfiguration(MainWindow *window, const QString &newFolder)
    {
        bool wizardShown = false;
        whenModal<ConfigWizard>([&wizardShown, newFolder](ConfigWizard *wizard) {
            wizardShown = true;
            wizard->next();
            for (QRadioButton *choice : wizard->findChildren<QRadioButton *>()) {
                if (choice->text() == QLatin1String("Move configuration to new location"))
                    choice->setChecked(true);
            }
            wizard->next();
            wizard->findChild<QLineEdit *>()->setText(newFolder);
            wizard->button(QWizard::FinishButton)->click();
        });
        whenModal<QDialog>(
            [](QDialog *dialog) {
                for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                    if (button->text() == QLatin1String("Move Config/Use Config"))
                        button->click();
                }
            },
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("configurationManagementDialog"); });
        window->manageConfigurationAction->trigger();
        QVERIFY(wizardShown);
    }

    // The PlugIns menu's entry of this text.
    static QAction *pluginsEntry(MainWindow *window, const QString &text)
    {
        for (QAction *action : window->pluginsMenu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // File > Settings: the two limits typed into the dialog, then OK.
    static void changeSettings(MainWindow *window, double width, int sliders)
    {
        bool answered = false;
        whenModal<UserSettingsDialog>([&answered, width, sliders](UserSettingsDialog *dialog) {
            dialog->widthInput()->setValue(width);
            if (sliders > 0)
                dialog->sliderCountInput()->setValue(sliders);
            answered = true;
            dialog->accept();
        });
        window->settingsAction->trigger();
        QVERIFY(answered);
    }

private slots:
    void initTestCase()
    {
        WindowTestEnv::initResources();
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        // Plugin packages are unpacked below the temporary folder.
        QVERIFY(staging.isValid());
        qputenv("TMPDIR", staging.path().toLocal8Bit());
    }
    void init()
    {
        env.reset();
        // A configured program: the menu leads to the management dialog.
        WindowTestEnv::useConfigFolder(env.configPath());
        elsewhere = std::make_unique<QTemporaryDir>();
    }

    void movedSettingsSurviveARestart();
    void pluginsFollowTheMovedConfiguration();
};

// Max Print Width 300 and 12 sliders, then the move; a width of 320 set
// after it. The new folder holds all of it (the settings file is a hidden
// one), the old folder keeps what it had, and the window started again
// reads 320 and 12 from the new folder.
void TestConfigurationMove::movedSettingsSurviveARestart()
{
    const QString oldFolder = env.configPath();
    const QString newFolder = elsewhere->filePath(QStringLiteral("Moved Configuration"));
    {
        auto window = openWindow();
        QVERIFY(window);
        BoxAnswerer boxes;
        changeSettings(window.get(), 300.0, 12);
        QCOMPARE(storedIn(oldFolder).width, 300.0);
        QCOMPARE(storedIn(oldFolder).sliders, 12);

        moveConfiguration(window.get(), newFolder);
        QCOMPARE(AppIdentity::configurationDirectory(), newFolder);
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
        QCOMPARE(storedIn(newFolder).width, 300.0);
        QCOMPARE(storedIn(newFolder).sliders, 12);

        // Changed after the move: the new folder is the one written.
        changeSettings(window.get(), 320.0, 0);
        QCOMPARE(storedIn(newFolder).width, 320.0);
        QCOMPARE(storedIn(oldFolder).width, 300.0);
        // The filament library the window saves goes there too.
        QVERIFY(window->filamentLibrary->SaveLibrary());
        QVERIFY(QFileInfo::exists(newFolder + QStringLiteral("/Filaments/personal_library.json")));
        QVERIFY(QDir::cleanPath(window->filamentLibrary->libraryFolderPath()).startsWith(newFolder));
        window->saveSettingsOnClose = false;
    }

    // A restart: a new window on the stored configuration folder.
    auto restarted = openWindow();
    QVERIFY(restarted);
    QCOMPARE(QDir::cleanPath(restarted->userSettings->configDir), newFolder);
    QCOMPARE(restarted->userSettings->maximumWidthMM, 320.0f);
    QCOMPARE(restarted->userSettings->numSliders, 12);
    // Nothing was taken from the old folder.
    QVERIFY(QFileInfo::exists(oldFolder + QLatin1Char('/') + QString::fromLatin1(UserSettings::FileName)));
}

// A plugin installed in the old folder and removed with PlugIns > Remove
// Plugin… before the move; after File > Manage Configuration > Move, a
// package installed with PlugIns > Install Plugin…. The package lands in
// the new folder's PlugIns, and the window started again finds it there;
// the removal is done on the new folder's copy; the old folder keeps what
// it had.
void TestConfigurationMove::pluginsFollowTheMovedConfiguration()
{
    const QString oldFolder = env.configPath();
    const QString newFolder = elsewhere->filePath(QStringLiteral("Moved Configuration"));
    QVERIFY(QDir().mkpath(oldFolder + QStringLiteral("/PlugIns")));
    QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/fp_good.so"), oldFolder + QStringLiteral("/PlugIns/good.so")));
    // The package: the signed fixture in a ZIP, as a publisher ships it.
    const QString source = elsewhere->filePath(QStringLiteral("package"));
    QVERIFY(QDir().mkpath(source));
    QVERIFY(QFile::copy(QStringLiteral(FILE_PLUGIN_DIR "/fp_installable.so"), source + QStringLiteral("/installable.so")));
    const QString package = elsewhere->filePath(QStringLiteral("installable.zip"));
    QProcess zip;
    zip.setWorkingDirectory(source);
    zip.start(QStringLiteral("bsdtar"), {"-cf", package, "--format", "zip", "installable.so"});
    QVERIFY(zip.waitForFinished(30000));
    QCOMPARE(zip.exitCode(), 0);
    {
        auto window = openWindow();
        QVERIFY(window);
        QCOMPARE(window->pluginSystem()->manager->pluginVersion(QStringLiteral("Good Plugin")), QStringLiteral("1.0"));
        BoxAnswerer boxes;

        // PlugIns > Remove Plugin…: "good" checked, OK, then Yes.
        bool listed = false;
        whenModal<QDialog>(
            [&listed](QDialog *dialog) {
                auto *list = dialog->findChild<QListWidget *>();
                for (int i = 0; list && i < list->count(); ++i) {
                    if (list->item(i)->text() == QLatin1String("good")) {
                        list->item(i)->setCheckState(Qt::Checked);
                        listed = true;
                    }
                }
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            },
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("RemovePluginsDialog"); });
        pluginsEntry(window.get(), QStringLiteral("Remove Plugin..."))->trigger();
        QVERIFY(listed);
        QCOMPARE(boxes.titles, QStringList({"Confirm Plugin Removal", "Plugins Marked for Removal"}));

        moveConfiguration(window.get(), newFolder);
        QCOMPARE(AppIdentity::configurationDirectory(), newFolder);
        QVERIFY(QFileInfo::exists(newFolder + QStringLiteral("/PlugIns/good.so")));

        // PlugIns > Install Plugin…: the package typed into the file
        // dialog, the review accepted.
        whenModal<QFileDialog>([package](QFileDialog *dialog) {
            typeIntoFileDialog(dialog, package);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        });
        QStringList reviewed;
        whenModal<QDialog>(
            [&reviewed](QDialog *dialog) {
                auto *list = dialog->findChild<QListWidget *>();
                for (int i = 0; list && i < list->count(); ++i)
                    reviewed << list->item(i)->text();
                dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
            },
            [](QDialog *dialog) { return dialog->objectName() == QLatin1String("ReviewPluginInstallationsDialog"); });
        pluginsEntry(window.get(), QStringLiteral("Install Plugin..."))->trigger();
        QCOMPARE(reviewed, QStringList({"Installable Plugin  -  new 1.10"}));
        QCOMPARE(boxes.titles.last(), QStringLiteral("Plugins Installed"));
        QVERIFY(QFileInfo::exists(newFolder + QStringLiteral("/PlugIns/installable.so")));
        QVERIFY(!QFileInfo::exists(oldFolder + QStringLiteral("/PlugIns/installable.so")));
        window->saveSettingsOnClose = false;
    }

    // Started again on the moved configuration.
    auto restarted = openWindow();
    QVERIFY(restarted);
    PluginSystem *plugins = restarted->pluginSystem();
    QCOMPARE(plugins->manager->pluginVersion(QStringLiteral("Installable Plugin")), QStringLiteral("1.10"));
    QCOMPARE(plugins->manager->loaderKeyForPlugin(QStringLiteral("Installable Plugin")),
             QFileInfo(newFolder + QStringLiteral("/PlugIns/installable.so")).canonicalFilePath());
    QVERIFY(!QFileInfo::exists(newFolder + QStringLiteral("/PlugIns/good.so")));
    QVERIFY(plugins->manager->pluginVersion(QStringLiteral("Good Plugin")).isEmpty());
    QVERIFY(QFileInfo::exists(oldFolder + QStringLiteral("/PlugIns/good.so")));
    restarted->saveSettingsOnClose = false;
}

QTEST_MAIN(TestConfigurationMove)
#include "tst_configurationmove.moc"
