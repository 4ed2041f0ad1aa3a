// Moving the configuration to a new folder from the real window keeps the
// user's settings: File > Settings, File > Manage Configuration > Move to a
// new folder through the wizard's pages, settings changed after the move,
// and a new window, as a restart makes, reading them back.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "filaments/FilamentLibrary.h"
#include "startup/AppIdentity.h"
#include "startup/ConfigWizard.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDoubleSpinBox>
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

    std::unique_ptr<MainWindow> openWindow()
    {
        auto window = env.makeWindow();
        window->resize(1400, 900);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), 30000))
            return {};
        return window;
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
    }
    void init()
    {
        env.reset();
        // A configured program: the menu leads to the management dialog.
        WindowTestEnv::useConfigFolder(env.configPath());
        elsewhere = std::make_unique<QTemporaryDir>();
    }

    void movedSettingsSurviveARestart();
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

        // File > Manage Configuration > Move Config/Use Config, then the
        // wizard: move, the new folder, Finish.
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

QTEST_MAIN(TestConfigurationMove)
#include "tst_configurationmove.moc"
