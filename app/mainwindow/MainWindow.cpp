#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BrightnessCurves.h"
#include "plugins/PluginSystem.h"
#include "plugins/PrivatePluginHost.h"
#include "project/ProjectState.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/ConfigWizard.h"
#include "startup/FileCopying.h"
#include "render/MeshModel.h"
#include "startup/UserSettings.h"
#include "startup/UserSettingsDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QThreadPool>

namespace {

const QString VersionKey = QStringLiteral("version");

// Copies one shipped settings file into the configuration folder unless the
// user already has one there.
void copyShippedFileIfMissing(const QString &programDir, const QString &configDir, const QString &name)
{
    const QString source = QDir(programDir).filePath(name);
    const QString target = QDir(configDir).filePath(name);
    if (!QFileInfo::exists(source) || QFileInfo::exists(target))
        return;
    QDir().mkpath(configDir);
    QString error;
    if (!FileCopying::copyFileReplacing(source, target, &error))
        qWarning().noquote() << "MainWindow::ManageConfiguration:" << error;
}

} // namespace

MainWindow::MainWindow(QString programDirArg, QString fileToOpenArg, TranslationManager *translationManagerArg,
                       QWidget *parent)
    : QMainWindow(parent)
    , programDir(std::move(programDirArg))
    , fileToOpen(std::move(fileToOpenArg))
    , translationManager(translationManagerArg)
{
    setWindowTitle(QStringLiteral("Tintara"));
    qDebug() << "MainWindow::MainWindow program folder:" << programDir << "file to open:" << fileToOpen;

    // Curve names in the language just loaded.
    BrightnessCurveTable::instance().rebuild("MainWindow");

    userSettings = new UserSettings(AppIdentity::configurationDirectory(), this);
    if (userSettings->load())
        MeshModel::setProcessTriangleLimit(quint32(qMax(userSettings->maxTriangles, 1)));
    // The built-in value when the file could not be read.
    userSettings->applyImageSizeLimit();

    auto *settingsAction = menuBar()->addMenu(tr("&File"))->addAction(tr("Settings"));
    connect(settingsAction, &QAction::triggered, this, &MainWindow::OpenUserSettings);

    // The plugin system last, as in the full window: built-ins, queued
    // removals and installs, then both "PlugIns" folders.
    projectState = std::shared_ptr<ProjectState>(new ProjectState(this), [](ProjectState *) {});
    QMenu *pluginsMenu = menuBar()->addMenu(tr("PlugIns"));
    plugins = startPluginSystem(this, projectState.get(), pluginsMenu, AppIdentity::configurationDirectory(), programDir);

    auto *status = new QLabel(this);
    status->setAlignment(Qt::AlignCenter);
    status->setText(fileToOpen.isEmpty() ? tr("No file opened") : fileToOpen);
    setCentralWidget(status);
    resize(1024, 768);
}

MainWindow::~MainWindow()
{
    // Pool tasks may still refer to the window's children.
    QThreadPool::globalInstance()->waitForDone();
}

void MainWindow::ThreadCleanup()
{
    if (threadsCleanedUp)
        return;
    threadsCleanedUp = true;
}

void MainWindow::OpenUserSettings()
{
    UserSettingsDialog dialog(userSettings, this);
    if (dialog.exec() == QDialog::Accepted) {
        dialog.apply(userSettings);
        userSettings->save();
        MeshModel::setProcessTriangleLimit(quint32(qMax(userSettings->maxTriangles, 1)));
        userSettings->applyImageSizeLimit();
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    userSettings->save();
    QMainWindow::closeEvent(event);
}

void MainWindow::ManageConfiguration(bool firstRun, QWidget *parent)
{
    const QString organization = QString::fromLatin1(AppIdentity::OrganizationName);
    QSettings settings(organization, QString::fromLatin1(AppIdentity::ApplicationName));
    const QSettings earlier(organization, QString::fromLatin1(AppIdentity::PluginSettingsApplicationName));
    const bool configured = settings.contains(VersionKey);
    const bool earlierVersionRan = earlier.contains(QStringLiteral("geometry"));

    if (firstRun && configured)
        return;

    if (configured || earlierVersionRan) {
        // Until the migration dialog exists, its "No Previous Tintara" path.
        ConfigWizard wizard(QString(), initialConfigRules, parent);
        wizard.exec();
    } else {
        const QString programDir = QCoreApplication::applicationDirPath();
        ConfigWizard wizard(QCoreApplication::applicationFilePath(), initialConfigRules, parent);
        const int result = wizard.exec();
        if (result == int(ConfigWizard::Operation::NoChange)) {
            // Nothing chosen: the per-user application data folder, filled
            // from the program folder.
            const QString configDir = AppIdentity::defaultConfigurationDirectory();
            settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir);
            settings.sync();
            QString error;
            if (!runConfigCopyRules(programDir, configDir, initialConfigRules, error))
                qWarning().noquote() << "Error copying config to " + configDir + " : " + error;
        } else {
            // The folder kept or chosen in the wizard (which stored it) gets
            // the default settings files it lacks.
            const QString configDir = AppIdentity::configurationDirectory();
            copyShippedFileIfMissing(programDir, configDir, QStringLiteral("defaults.json"));
            copyShippedFileIfMissing(programDir, configDir, QString::fromLatin1(UserSettings::FileName));
        }
    }
    // Recorded on every path, so the wizard is not shown again at the next start.
    settings.setValue(VersionKey, QStringLiteral("0.9.0"));
    settings.sync();
}

bool importFromInstallFolder(const QString &folder, QWidget *parent)
{
    const QDir dir(folder);
    const bool holdsInstallation = dir.exists() && QFileInfo::exists(dir.filePath(QStringLiteral("defaults.json")))
                                   && QFileInfo::exists(dir.filePath(QString::fromLatin1(UserSettings::FileName)))
                                   && QFileInfo(dir.filePath(QStringLiteral("Filaments"))).isDir();
    if (!holdsInstallation) {
        QMessageBox::information(parent, QObject::tr("Tintara Installation Not Found"),
                                 QObject::tr("Tintara Installation Not Found"));
        return false;
    }
    ConfigWizard wizard(dir.absolutePath(), initialConfigRules, parent);
    return wizard.exec() == int(ConfigWizard::Operation::KeepCurrent);
}
