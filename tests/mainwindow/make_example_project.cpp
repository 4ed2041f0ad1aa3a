// Makes the example project the program ships in its "Projects" folder, with
// the program's own window: the starter library is deployed as at a first
// start from the files the build puts beside the program, the picture is
// opened, starter filaments are placed on the Color Core, and the window's
// save command writes the project with the picture beside it. Only the
// project and its picture are kept, in the shipped files' "Projects" folder.
//
//   xvfb-run -a build/tests/tintara-make-example app/resources/shipped PICTURE
//
// Runs in a home folder of its own, so the user's settings stay untouched.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "StarterFiles.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/DefaultFileDeployment.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <memory>

class ExampleProjectMaker
{
public:
    // Writes <shipped>/Projects/Astronaut.tnt and its picture; 0 on success.
    static int run(const QString &shipped, const QString &picture)
    {
        QTextStream err(stderr);
        QTemporaryDir work;
        const QString config = work.filePath(QStringLiteral("config"));
        QSettings settings(QString::fromLatin1(AppIdentity::OrganizationName),
                           QString::fromLatin1(AppIdentity::ApplicationName));
        settings.setValue(QString::fromLatin1(AppIdentity::ConfigurationDirectoryKey), config);
        settings.setValue(QStringLiteral("version"), QStringLiteral("0.9.0"));
        // No welcome dialogs: nobody is there to close them.
        settings.setValue(QStringLiteral("ShowResources"), false);
        settings.setValue(QStringLiteral("ShowTDInfo"), false);
        settings.sync();

        // The library and the defaults as a first start deploys them.
        DeploymentSources sources{QStringLiteral(TINTARA_PROGRAM_FOLDER), QDateTime::currentDateTime(),
                                  work.filePath(QStringLiteral("documents"))};
        if (!DeployDefaultUserFiles(config, sources)) {
            err << "the shipped files could not be deployed\n";
            return 1;
        }

        auto window = std::make_unique<MainWindow>(work.filePath(QStringLiteral("program")), QString(), nullptr);
        window->resize(1600, 1000);
        window->show();
        settle(500);
        if (!window->OpenImage(picture, false)) {
            err << "cannot open " << picture << "\n";
            return 1;
        }
        settle(2000);

        ColorCoreControl *core = window->colorCore;
        for (const StarterFiles::Placement &placement : StarterFiles::ExamplePlacements) {
            const FilamentDefPtr filament = window->filamentLibrary->FilamentById(placement.filament);
            if (!filament || filament->name != QLatin1String(placement.name)
                || filament->brand != QLatin1String("Generic")) {
                err << "the starter library has no " << placement.name << " " << placement.filament.toString() << "\n";
                return 1;
            }
            core->NewSliderAt(placement.layer, placement.filament);
        }
        settle(1000);
        const std::vector<int> values = window->colorCoreSliders->sliderValues(false);
        int placed = 0;
        for (int value : values)
            placed += value != 0 ? 1 : 0;
        if (placed != int(StarterFiles::ExamplePlacements.size())) {
            err << "placed " << placed << " sliders\n";
            return 1;
        }

        // A plain picture beside the project, named after it.
        window->saveImageInProjectAction->setChecked(false);
        window->ui->actionMove_Images_To_Project_Directory->setChecked(true);
        window->ui->actionSTLs_Save_in_Export->setChecked(false);
        const QString out = work.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        const QString project = out + QLatin1Char('/') + QFileInfo(StarterFiles::ExampleProject).fileName();
        if (!window->SaveProject(project, false, true)) {
            err << "the save failed\n";
            return 1;
        }
        const QString savedPicture = out + QLatin1Char('/') + QFileInfo(StarterFiles::ExamplePicture).fileName();
        if (QFileInfo(picture).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0
            || !QFileInfo::exists(savedPicture)) {
            err << "the picture was not saved beside the project as " << savedPicture << "\n";
            return 1;
        }
        window->close();
        window.reset();

        for (const QString &name : {StarterFiles::ExampleProject, StarterFiles::ExamplePicture}) {
            const QString target = shipped + QLatin1Char('/') + name;
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::remove(target);
            if (!QFile::copy(out + QLatin1Char('/') + QFileInfo(name).fileName(), target)) {
                err << "cannot write " << target << "\n";
                return 1;
            }
            QTextStream(stdout) << "wrote " << target << "\n";
        }
        return 0;
    }

private:
    static void settle(int ms)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
};

int main(int argc, char *argv[])
{
    if (argc != 3) {
        QTextStream(stderr) << "usage: tintara-make-example SHIPPED_FOLDER PICTURE.png\n";
        return 2;
    }
    // A home of its own: the window reads and writes settings.
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    QApplication app(argc, argv);
    tintaraInitResources();
    const QString shipped = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString picture = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    return ExampleProjectMaker::run(shipped, picture);
}
