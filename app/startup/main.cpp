#include "mainwindow/MainWindow.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/ApplicationFont.h"
#include "startup/CrashReporter.h"
#include "startup/DefaultFileDeployment.h"
#include "startup/FileCopying.h"
#include "startup/LargePageMemory.h"
#include "startup/RunLog.h"
#include "startup/StartupTables.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QSurfaceFormat>
#include <QTimer>
#include <QWindow>

#include <dlfcn.h>

#include <memory>

// Exported by QtGui: turns on automatic mnemonics for key sequences.
Q_GUI_EXPORT void qt_set_sequence_auto_mnemonic(bool enable);

namespace {

// Restricts where the loader looks for libraries, where the platform offers
// the calls for it; they are looked up by name and skipped when absent.
void restrictLibrarySearchOrder(const QString &applicationFolder)
{
    using SetDefaultDirectories = int (*)(unsigned long flags);
    using AddDirectory = void *(*)(const wchar_t *path);
    constexpr unsigned long ApplicationUserAndSystemFolders = 0xE00;

    if (auto setDefault = reinterpret_cast<SetDefaultDirectories>(dlsym(RTLD_DEFAULT, "SetDefaultDllDirectories")))
        setDefault(ApplicationUserAndSystemFolders);
    if (auto addDirectory = reinterpret_cast<AddDirectory>(dlsym(RTLD_DEFAULT, "AddDllDirectory"))) {
        const std::wstring path = applicationFolder.toStdWString();
        addDirectory(path.c_str());
    }
}

QSurfaceFormat defaultSurfaceFormat()
{
    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    format.setStencilBufferSize(8);
    format.setRedBufferSize(8);
    format.setGreenBufferSize(8);
    format.setBlueBufferSize(8);
    format.setAlphaBufferSize(8);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    return format;
}

// For the automated start test only: with TINTARA_SMOKE_TEST set, the program
// ends normally once the main window is on screen.
void quitWhenShownForSmokeTest(QWidget *window)
{
    if (!qEnvironmentVariableIsSet("TINTARA_SMOKE_TEST"))
        return;
    auto *timer = new QTimer(window);
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, window, [window, timer] {
        if (window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed()) {
            timer->stop();
            qDebug() << "Smoke test: main window shown";
            QCoreApplication::quit();
        }
    });
    timer->start();
}

// For the automated start test only: a modal dialog that opens before or while
// the window is built (a start-up warning) is logged with its text and closed,
// as a user would close it, so that the start goes on.
void closeModalDialogsForSmokeTest(QObject *owner)
{
    if (!qEnvironmentVariableIsSet("TINTARA_SMOKE_TEST"))
        return;
    auto *timer = new QTimer(owner);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, owner, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            qDebug() << "Smoke test: closing message box:" << box->text();
        else
            qDebug() << "Smoke test: closing dialog:" << modal->windowTitle();
        modal->close();
    });
    timer->start();
}

} // namespace

int main(int argc, char *argv[])
{
    LargePageMemory::restartWithLargePages(argv);
    StartupTables::fillProcessTables();

    // 1-3: graphics and high-DPI set-up before the application object exists.
    QSurfaceFormat::setDefaultFormat(defaultSurfaceFormat());
    qputenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "PassThrough");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "0");
    qputenv("QT_SCREEN_SCALE_FACTORS", "1");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    if (!QCoreApplication::instance()) {
        QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
        QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    }

    auto application = std::make_unique<QApplication>(argc, argv);
    tintaraInitResources();

    qDebug() << "Qt version:" << qVersion();
    qDebug() << "QT_WIDGETS_RHI:" << qgetenv("QT_WIDGETS_RHI");
    qDebug() << "QSG_RHI_BACKEND:" << qgetenv("QSG_RHI_BACKEND");
    qDebug() << "QT_QPA_PLATFORM:" << qgetenv("QT_QPA_PLATFORM");
    qDebug() << "OpenGL:"
             << (QCoreApplication::testAttribute(Qt::AA_UseDesktopOpenGL)      ? "Desktop"
                 : QCoreApplication::testAttribute(Qt::AA_UseOpenGLES) ? "ES"
                                                                         : "Default");

    const QStringList arguments = QCoreApplication::arguments();
    restrictLibrarySearchOrder(QCoreApplication::applicationDirPath());

    // 7-8: configuration and log folders.
    const QString configurationFolder = AppIdentity::configurationDirectory();
    const QString logFolder = configurationFolder + QStringLiteral("/Logs");
    QString logFolderError;
    if (!FileCopying::makeFolder(logFolder, &logFolderError))
        qWarning().noquote() << "Unable to create Log directory:" << logFolderError;

    // 9: program folder. The first argument may be a bare name found on the
    // search path, so the folder comes from the running program itself.
    const QString cleanedPath = QDir::cleanPath(arguments.value(0));
    qDebug() << "Clean Path " << cleanedPath;
    const QString programFolder = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    QDir::setCurrent(programFolder);

    // 10-14: crash-report path, run log.
    CrashReporter::setReportBasePath(logFolder + QLatin1Char('/')
                                     + QString::fromLatin1(StartupTables::CrashReportBaseName));
    const QString logName = RunLog::logFileName(RunLog::currentCleanHostName(), QDateTime::currentDateTime());
    RunLog::rotateLogs(logFolder, RunLog::currentCleanHostName());
    const QString logPath = logFolder + QLatin1Char('/') + logName;
    QString logFileError;
    if (RunLog::openLogFile(logPath, &logFileError)) {
        qDebug() << "Opened Log File at: " << logPath;
    } else {
        qWarning().noquote() << "Couldn't open log file." << logPath << ":" << logFileError;
        RunLog::useStandardOutput();
    }
    qInstallMessageHandler(RunLog::MessageHandler);
    qDebug() << "Opened Log File at: " << logFolder;
    qDebug() << "CrashLog will write to: " << CrashReporter::reportBasePath();

    // 16: crash handlers.
    if (!CrashReporter::installHandlers())
        qWarning() << "main: not every crash handler could be installed";
    // Reports of an earlier crash that still carry linker names become readable.
    CrashReporter::demangleReports(logFolder);

    // 17: application font (bold throughout, on purpose).
    const QString family = ChooseApplicationFont();
    if (!family.isEmpty()) {
        QFont font(family, 10, QFont::Bold);
        QApplication::setFont(font);
        qDebug() << "Application font set to:" << font.toString();
    }

    qputenv("QSG_RHI_BACKEND", "opengl");
    qDebug() << "Arguments " << arguments;

    // 20-21: default user files, then first-run configuration management.
    DeployDefaultUserFiles(AppIdentity::configurationDirectory());
    MainWindow::ManageConfiguration(true, nullptr);

    qDebug() << "There are " << argc << " args";
    qDebug() << "Current Directory = " << QDir::currentPath();
    for (int i = 0; i < argc; ++i)
        qDebug() << "Arg " << i << " = " << argv[i];

    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Assets/tintara_logo_stone_circle.png")));

    // 24: a second argument naming an existing file or folder (relative to the
    // program folder, now the current directory) is opened once shown.
    QString fileToOpen;
    if (arguments.size() >= 2 && QFileInfo::exists(arguments.at(1)))
        fileToOpen = arguments.at(1);

    auto translations = std::make_unique<TranslationManager>(application.get(), nullptr);
    translations->loadSavedLanguage();

    closeModalDialogsForSmokeTest(application.get());
    auto window = std::make_unique<MainWindow>(programFolder, fileToOpen, translations.get(), nullptr);
    qt_set_sequence_auto_mnemonic(true);
    QObject::connect(application.get(), &QCoreApplication::aboutToQuit, window.get(), &QWidget::close);

    window->show();
    quitWhenShownForSmokeTest(window.get());
    const int exitCode = application->exec();

    window.reset();
    translations.reset();
    application.reset();
    return exitCode;
}
