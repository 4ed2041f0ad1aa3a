// Configuration management: the first configuration, the dialog that moves
// or adopts a configuration folder, and the search for earlier installations.
// None of it uses a window object's state.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowSessionSupport.h"

#include "filaments/FilamentLibrary.h"
#include "plugins/PluginSystem.h"
#include <kx1/KX1Manager.h>

#include "startup/AppIdentity.h"
#include "startup/ConfigWizard.h"
#include "startup/FileCopying.h"
#include "startup/UserSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace {

// What counts is that this key exists: ManageConfiguration tests it with contains() and does not
// read the value back. Once it is written, a first-run call returns without asking anything.
const QString VersionKey = QStringLiteral("version");

// Gives the configuration folder a shipped settings file it lacks; never
// replaces the user's own.
void copyShippedFileIfMissing(const QString &programDir, const QString &configDir, const QString &name)
{
    const QString source = QDir(programDir).filePath(name);
    const QString target = QDir(configDir).filePath(name);
    if (!QFileInfo::exists(source) || QFileInfo::exists(target))
        return;
    // The folder may not exist yet on a first start. mkpath also succeeds when it is already
    // there, so no test is needed before it.
    QDir().mkpath(configDir);
    QString error;
    // A failed copy is logged and not returned, so setup carries on without the file.
    if (!FileCopying::copyFileReplacing(source, target, &error))
        qWarning().noquote() << "MainWindow::ManageConfiguration:" << error;
}

} // namespace

// Decides between two flows by what the settings already hold. With a version key, or signs of an
// earlier installation, the management dialog runs and its result is applied to the open window.
// With neither, the wizard runs directly and the chosen folder gets its starting files. Both flows
// end with the version key set. A first-run call on a configured program does nothing.
void MainWindow::ManageConfiguration(bool firstRun, QWidget *parent)
{
    const QString organization = QString::fromLatin1(AppIdentity::OrganizationName);
    QSettings settings(organization, QString::fromLatin1(AppIdentity::ApplicationName));
    const QSettings earlier(organization, QString::fromLatin1(AppIdentity::PluginSettingsApplicationName));
    const bool configured = settings.contains(VersionKey);
    // A stored window geometry under the other application name is taken as proof that an earlier
    // version ran here.
    const bool earlierVersionRan = earlier.contains(QStringLiteral("geometry"));

    if (firstRun && configured)
        return;

    if (configured || earlierVersionRan) {
        // Has to be read before the dialog runs: the wizard may store a new folder, and
        // adoptMovedConfiguration needs the old one for comparison.
        const QString before = AppIdentity::configurationDirectory();
        const int result = runConfigurationDialog(parent);
        // Settings of an earlier version alone would bring the dialog back at
        // every start: once it has been shown, the program counts as configured.
        if (!configured) {
            settings.setValue(VersionKey, QStringLiteral("0.9.0"));
            settings.sync();
        }
        // Gives null when there is no parent or when it is another kind of widget. Then there is
        // no window to update, and both steps below are skipped.
        auto *window = qobject_cast<MainWindow *>(parent);
        if (window && result == int(ConfigWizard::Operation::MovedConfig))
            window->adoptMovedConfiguration(before, AppIdentity::configurationDirectory());
        // A moved folder has the same content, so its paths can be switched in place. An adopted
        // or imported configuration can differ from what the window has already loaded, hence the
        // restart prompt.
        if (window && (result == int(ConfigWizard::Operation::UsedExisting)
                       || result == int(ConfigWizard::Operation::ImportedOld)))
            window->PromptRestart();
        return;
    }

    const QString programDir = SessionSupport::programFolder();
    // The wizard is handed the running program's own path as its source, where the dialog's
    // buttons pass an empty string or a chosen folder.
    const int result =
        SessionSupport::runWizard(QCoreApplication::applicationFilePath(), initialConfigRules, parent);
    if (result == int(ConfigWizard::Operation::KeepCurrent)) {
        // Asked for after the wizard has finished, so that a folder it stored is the one used.
        const QString configDir = AppIdentity::configurationDirectory();
        QDir().mkpath(configDir);
        CopyConfigFile(programDir + QStringLiteral("/defaults.json"), configDir + QStringLiteral("/defaults.json"),
                       QStringLiteral("defaults.json"), parent);
        const QString userSettingsName = QString::fromLatin1(UserSettings::FileName);
        CopyConfigFile(programDir + u'/' + userSettingsName, configDir + u'/' + userSettingsName, userSettingsName,
                       parent);
    } else if (result == int(ConfigWizard::Operation::NoChange)) {
        // Nothing chosen: the per-user application data folder, filled from
        // the program folder.
        const QString configDir = AppIdentity::defaultConfigurationDirectory();
        // Stored and synced before the copying starts, so the choice of folder stands even if a
        // copy rule fails; such a failure is only logged.
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), configDir);
        settings.sync();
        QString error;
        if (!runConfigCopyRules(programDir, configDir, initialConfigRules, error))
            qWarning().noquote() << "Error copying config to " + configDir + " : " + error;
    } else {
        // The folder the wizard moved to, adopted or set up (it stored it)
        // stays the user's choice; it gets the default files it lacks.
        const QString configDir = AppIdentity::configurationDirectory();
        copyShippedFileIfMissing(programDir, configDir, QStringLiteral("defaults.json"));
        copyShippedFileIfMissing(programDir, configDir, QString::fromLatin1(UserSettings::FileName));
    }
    // Reached from all three branches, whether or not the copies worked, so the next first-run
    // call returns early.
    settings.setValue(VersionKey, QStringLiteral("0.9.0"));
    settings.sync();
}

// Points the open window's parts at the new folder without reloading them. Each part is tested for
// null, because the window may not have created it yet.
void MainWindow::adoptMovedConfiguration(const QString &from, const QString &to)
{
    // Comparing absolute paths treats a relative and an absolute spelling of one folder as equal,
    // so nothing is redirected when the folder did not really change.
    if (from.isEmpty() || to.isEmpty() || QDir(from).absolutePath() == QDir(to).absolutePath())
        return;
    qInfo().noquote() << "The configuration moved from" << from << "to" << to;
    // The copy holds what the old folder held; only where later writes go
    // changes.
    if (userSettings)
        userSettings->configDir = to;
    if (filamentLibrary)
        filamentLibrary->moveFolder(from, to);
    if (kx1Manager) {
        // Settings and logs have separate paths and must change together: for a move to D:/cfg,
        // the settings go to D:/cfg and the logs to D:/cfg/Logs.
        kx1Manager->setConfigPath(QDir(to));
        kx1Manager->setLogPath(QDir(to + QStringLiteral("/Logs")));
    }
    if (plugins)
        movePluginFolder(*plugins, to);
}

// Builds the dialog, runs it modally and returns the wizard's operation as an int. Each button
// runs a wizard or an import and hands the outcome to done(), which becomes exec()'s return value.
// Closing the dialog without a choice returns QDialog::Rejected, which is 0.
int MainWindow::runConfigurationDialog(QWidget *parent)
{
    const QStringList candidates = FindAllInstallations(QString(), 0);
    qDebug().noquote() << "Found Tintara:\n\t" + candidates.join(QStringLiteral("\n\t"));

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("configurationManagementDialog"));
    dialog.setWindowTitle(tr("Tintara - Configuration Management"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *logo = new QLabel(&dialog);
    const QPixmap picture(QStringLiteral(":/Assets/tintara_logo_stone_circle.png"));
    // Scaling a null pixmap makes Qt print a warning, so a picture that fails to load leaves the
    // label empty.
    if (!picture.isNull())
        logo->setPixmap(picture.scaledToHeight(512, Qt::SmoothTransformation));
    layout->addWidget(logo);
    layout->addWidget(new QLabel(
        tr("Tintara for Windows now uses a central Configuration Location\nin order to make updating significantly "
           "easier.\n\nIf you have ever run an earlier version, Tintara needs to move your existing "
           "configuration.\nIf you would like to move your configuration to a different location, you may also go "
           "through this process\nwithout first identifying a Tintara folder.\n\n For existing older configs, press "
           "Find Tintara Install and give Tintara the location of your\n previous Tintara folder.\n\nTintara may "
           "have found some previous versions and you can pick one of those if it found the correct one."),
        &dialog));
    // Stays null when the search finds nothing. The copy button is then not created either, so its
    // handler can use the combo box without a test.
    QComboBox *folders = nullptr;
    if (!candidates.isEmpty()) {
        layout->addWidget(new QLabel(QStringLiteral("Possible Tintara Folders"), &dialog));
        folders = new QComboBox(&dialog);
        folders->addItems(candidates);
        layout->addWidget(folders);
    }
    auto *buttons = new QHBoxLayout();
    auto *noPrevious = new QPushButton(tr("No Previous Tintara"), &dialog);
    buttons->addWidget(noPrevious);
    QPushButton *copySelected = nullptr;
    if (folders) {
        copySelected = new QPushButton(tr("Copy Selected Tintara Configs"), &dialog);
        buttons->addWidget(copySelected);
    }
    auto *find = new QPushButton(tr("Find Tintara Install"), &dialog);
    auto *move = new QPushButton(tr("Move Config/Use Config"), &dialog);
    buttons->addWidget(find);
    buttons->addWidget(move);
    layout->addLayout(buttons);

    // The handlers capture the dialog by reference. This holds because exec() below blocks until
    // it closes, and the connections end with the dialog.
    QObject::connect(noPrevious, &QPushButton::clicked, &dialog, [&dialog] {
        dialog.done(SessionSupport::runWizard(QString(), initialConfigRules, &dialog));
    });
    if (copySelected) {
        QObject::connect(copySelected, &QPushButton::clicked, &dialog, [&dialog, folders] {
            dialog.done(SessionSupport::runWizard(folders->currentText(), initialConfigRules, &dialog));
        });
    }
    QObject::connect(move, &QPushButton::clicked, &dialog, [&dialog] {
        // The empty rule list sets this button apart from the one for no previous installation:
        // the wizard gets no initial files to copy.
        dialog.done(SessionSupport::runWizard(QString(), QList<ConfigCopyRule>(), &dialog));
    });
    QObject::connect(find, &QPushButton::clicked, &dialog, [&dialog] {
        QFileDialog chooser(&dialog, tr("Location of Previous Tintara"),
                            QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
        chooser.setFileMode(QFileDialog::Directory);
        chooser.setOption(QFileDialog::ShowDirsOnly, true);
        // Cancelling the folder chooser returns to the dialog, which stays open for another
        // choice.
        if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty())
            return;
        const int result = SessionSupport::importFromInstallFolderResult(chooser.selectedFiles().first(), &dialog);
        // Whatever the wizard did, the dialog ends with it; a cancelled
        // wizard or a folder without an installation leaves it open.
        if (result > int(ConfigWizard::Operation::NoChange))
            dialog.done(result);
    });
    return dialog.exec();
}

QStringList MainWindow::FindAllInstallations(const QString &root, int depth)
{
    return SessionSupport::findAllInstallations(root, depth);
}

// The search itself knows nothing of message boxes; it gets this question as a callback. Yes
// accepts the folder that was found, while No, or closing the box, returns false so that the
// search can go on.
bool MainWindow::HasInstallBelow(QDir &dir, int depth, bool requireExe)
{
    return SessionSupport::hasInstallBelow(dir, depth, requireExe, [](const QString &path) {
        return QMessageBox::information(
                   nullptr, tr("Tintara Found"),
                   tr("Your Original folder didn't have Tintara in it, but this Subfolder does\n") + path
                       + tr("\nDo you want to use this Tintara or keep looking?"),
                   QMessageBox::Yes | QMessageBox::No)
               == QMessageBox::Yes;
    });
}

bool MainWindow::CopyConfigFile(QString source, QString target, QString displayName, QWidget *parent)
{
    return SessionSupport::copyConfigFile(source, target, displayName, parent);
}

// Reduces the import result to a yes or no. True means KeepCurrent alone; every other operation
// gives false, so callers that must tell them apart need importFromInstallFolderResult.
bool importFromInstallFolder(const QString &folder, QWidget *parent)
{
    return SessionSupport::importFromInstallFolderResult(folder, parent)
           == int(ConfigWizard::Operation::KeepCurrent);
}
