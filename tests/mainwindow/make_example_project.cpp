// Makes the example project the program ships in its "Projects" folder, with
// the program's own window: the starter library is deployed as at a first
// start from the files the build puts beside the program, the picture is
// opened, starter filaments are placed on the Color Core, and the window's
// save command writes the project with the picture beside it. Only the
// project and its picture are kept, in the shipped files' "Projects" folder.
//
//   xvfb-run -a build/tests/tintara-make-example app/resources/shipped PICTURE
//
// With --test-piece it makes the stepped TD test piece of the "Tools" folder
// instead, from a picture of grey steps it draws itself: one filament, the
// depths set so each step is a known thickness, and the steps checked in the
// window's height map before the project is saved.
//
//   xvfb-run -a build/tests/tintara-make-example --test-piece app/resources/shipped
//
// Runs in a home folder of its own, so the user's settings stay untouched.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "StarterFiles.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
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
#include <set>

#include <tessel/HeightMap.h>

class ExampleProjectMaker
{
public:
    // Writes <shipped>/Projects/Astronaut.tnt and its picture; 0 on success.
    static int run(const QString &shipped, const QString &picture)
    {
        QTextStream err(stderr);
        QTemporaryDir work;
        auto window = openWindow(work, picture);
        if (!window)
            return 1;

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

        return saveBesideAndShip(std::move(window), work, shipped, StarterFiles::ExampleProject,
                                 StarterFiles::ExamplePicture, picture);
    }

    // Writes <shipped>/Tools/Vizuderi_Test.tnt and its picture; 0 on success.
    static int runTestPiece(const QString &shipped)
    {
        using G = StarterFiles::TestPieceGeometry;
        QTextStream err(stderr);
        QTemporaryDir work;
        const QString picture = work.filePath(QFileInfo(StarterFiles::TestPiecePicture).fileName());
        if (!StarterFiles::testPiecePicture().save(picture)) {
            err << "cannot write " << picture << "\n";
            return 1;
        }
        auto window = openWindow(work, picture);
        if (!window)
            return 1;

        // Geometry as a user sets it in the boxes: layers, then the size,
        // then the depths the steps run between; no border around the piece.
        auto *ui = window->ui.get();
        const auto enter = [](QDoubleSpinBox *box, double value) {
            box->setValue(value);
            emit box->editingFinished();
            settle(300);
        };
        enter(ui->LayerHeight, double(G::layerHeight));
        enter(ui->BaseLayerHeight, double(G::firstLayerHeight));
        enter(ui->widthInMM, double(G::widthMm));
        // The depth box holds the height above the minimum depth.
        enter(ui->minDepth, double(G::minDepth()));
        enter(ui->maxDepth, double(G::maxDepth() - G::minDepth()));
        ui->borderlessCheck->setChecked(false); // the "Border" button
        settle(2000);

        const ProjectState &state = *window->projectState;
        const auto near = [](float a, float b) { return std::abs(a - b) < 1e-4f; };
        if (!near(state.layer_height, G::layerHeight) || !near(state.base_layer_height, G::firstLayerHeight)
            || !near(state.min_depth, G::minDepth()) || !near(state.max_depth, G::maxDepth())
            || std::abs(state.height_in_mm - G::heightMm) > 0.5f || !state.borderless) {
            err << "the geometry did not take: layer " << state.layer_height << ", first "
                << state.base_layer_height << ", depths " << state.min_depth << " to " << state.max_depth
                << ", " << state.width_in_mm << " x " << state.height_in_mm << " mm, borderless "
                << state.borderless << "\n";
            return 1;
        }

        const FilamentDefPtr filament = window->filamentLibrary->FilamentById(StarterFiles::TestPieceFilament);
        if (!filament || filament->name != QLatin1String(StarterFiles::TestPieceFilamentName)) {
            err << "the starter library has no " << StarterFiles::TestPieceFilamentName << "\n";
            return 1;
        }
        window->colorCore->NewSliderAt(1, StarterFiles::TestPieceFilament);
        settle(2000);

        // Each step's middle column holds its level from top to bottom.
        const std::shared_ptr<HeightMap> map = window->pluginSystem()->host->currentHeightMap();
        if (!map || map->width() == 0) {
            err << "no height map\n";
            return 1;
        }
        for (int step = 1; step <= G::steps; ++step) {
            const std::size_t x = std::size_t((step - 0.5) / G::steps * double(map->width()));
            std::set<int> found;
            for (std::size_t y = 0; y < map->height(); ++y)
                found.insert(map->levels()[y * map->width() + x]);
            if (found != std::set<int>{G::level(step)}) {
                err << "step " << step << " is not level " << G::level(step) << " but";
                for (int level : found)
                    err << " " << level;
                err << "\n";
                return 1;
            }
            QTextStream(stdout) << "step " << step << ": level " << G::level(step) << ", "
                                << G::thicknessMm(step) << " mm, grey " << StarterFiles::testPieceGrey(step) << "\n";
        }
        return saveBesideAndShip(std::move(window), work, shipped, StarterFiles::TestPieceProject,
                                 StarterFiles::TestPiecePicture, picture);
    }

private:
    // A main window as at a first start, with the picture opened.
    static std::unique_ptr<MainWindow> openWindow(QTemporaryDir &work, const QString &picture)
    {
        QTextStream err(stderr);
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
            return nullptr;
        }

        auto window = std::make_unique<MainWindow>(work.filePath(QStringLiteral("program")), QString(), nullptr);
        window->resize(1600, 1000);
        window->show();
        settle(500);
        if (!window->OpenImage(picture, false)) {
            err << "cannot open " << picture << "\n";
            return nullptr;
        }
        settle(2000);
        return window;
    }

    // Saves the project with a plain picture beside it, named after it, and
    // copies both to their places below the shipped folder.
    static int saveBesideAndShip(std::unique_ptr<MainWindow> window, QTemporaryDir &work, const QString &shipped,
                                 const QString &projectName, const QString &pictureName, const QString &picture)
    {
        QTextStream err(stderr);
        window->saveImageInProjectAction->setChecked(false);
        window->ui->actionMove_Images_To_Project_Directory->setChecked(true);
        window->ui->actionSTLs_Save_in_Export->setChecked(false);
        const QString out = work.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        const QString project = out + QLatin1Char('/') + QFileInfo(projectName).fileName();
        if (!window->SaveProject(project, false, true)) {
            err << "the save failed\n";
            return 1;
        }
        const QString savedPicture = out + QLatin1Char('/') + QFileInfo(pictureName).fileName();
        if (QFileInfo(picture).suffix().compare(QStringLiteral("png"), Qt::CaseInsensitive) != 0
            || !QFileInfo::exists(savedPicture)) {
            err << "the picture was not saved beside the project as " << savedPicture << "\n";
            return 1;
        }
        window->close();
        window.reset();

        for (const QString &name : {projectName, pictureName}) {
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
    const bool testPiece = argc == 3 && QByteArray(argv[1]) == "--test-piece";
    if (argc != 3) {
        QTextStream(stderr) << "usage: tintara-make-example SHIPPED_FOLDER PICTURE.png\n"
                               "       tintara-make-example --test-piece SHIPPED_FOLDER\n";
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
    if (testPiece)
        return ExampleProjectMaker::runTestPiece(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath());
    const QString shipped = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const QString picture = QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath();
    return ExampleProjectMaker::run(shipped, picture);
}
