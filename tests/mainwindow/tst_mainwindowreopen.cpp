// A project saved, closed and opened again on the real window, in a window
// of its own: every key the loader applies, the controls that show them, the
// Mesh Core's seeding, the defaults' filament set that Clear Cores puts back,
// and the name the STL output of a save takes from the project file.
#include "mainwindow/MainWindow.h"

#include "../support/BoxAnswerer.h"
#include "../support/PollDuringTest.h"
#include "../support/WhenModal.h"
#include "../support/TestFiles.h"
#include "../support/WindowTestEnv.h"
#include "filaments/FilamentLibrary.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "mainwindow/MainWindowForm.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/STLOutputWidget.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "plugins/ProjectSaveDialog.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "services/TranslationManager.h"
#include "startup/AppIdentity.h"
#include "startup/AppResources.h"
#include "startup/UserSettings.h"

#include <addin_base/OptionsWidget.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QApplication>
#include <QSignalSpy>
#include <QMenu>
#include <QLineEdit>
#include <QDialogButtonBox>
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>
#include <QScopeGuard>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Answers the next Inkwell dialog with OK once its preview allows it. The
// plugin carries its own copy of the dialog's class: it is known by name.
void acceptNestingDialog(bool *answered)
{
    pollDuringTest([answered] {
        QWidget *dialog = QApplication::activeModalWidget();
        auto *buttons = dialog && dialog->inherits("InkwellDialog") ? dialog->findChild<QDialogButtonBox *>() : nullptr;
        QPushButton *ok = buttons ? buttons->button(QDialogButtonBox::Ok) : nullptr;
        if (!ok || !ok->isEnabled())
            return false;
        *answered = true;
        ok->click();
        return true;
    });
}

QAction *pluginAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text().contains(text))
            return action;
    }
    return nullptr;
}

} // namespace

class TestMainWindowReopen : public SharedWindowTest
{
    Q_OBJECT

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    QImage picture() const
    {
        QImage image(64, 32, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 8, 128));
        return image;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the cores still hold the window's own sliders.
    void defaultsGiveClearCoresTheirSet();
    void reopenedProjectIsWhatWasSaved();
    void stlSessionKeepsTheWholeProjectName_data();
    void stlSessionKeepsTheWholeProjectName();
    // Last: they replace the shared window by one with plugins.
    void pluginsWriteWhereTheProjectIs();
    void dottedProjectNamesKeepTheirPieces();
};

void TestMainWindowReopen::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(prepareFolders());
    buildWindow();
    QVERIFY(showExposed());
}

void TestMainWindowReopen::cleanupTestCase()
{
    releaseWindow();
}

// Saved, closed and opened again, a project is what was saved: every key
// the loader applies reads back as written, and the controls show it, the
// cores' base depth and colour-channel markers included. A back-lit model
// shows its Brightness Adjust as it was edited, and a project made outside
// Color Match gives its Mesh Core the colour core's sliders on the first
// entry into Color Match, also when an earlier document already took them.
void TestMainWindowReopen::reopenedProjectIsWhatWasSaved()
{
    // Entering Color Match may ask about Edit Image: never change it.
    const auto enterColorMatch = [this] {
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QString::fromLatin1(AppIdentity::ApplicationName))
            .setValue(QStringLiteral("imageEditWarning"), 3);
        whenModal<AutoResizeButtonDialog>(
            [](AutoResizeButtonDialog *dialog) {
                for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
                    if (button->text() == QLatin1String("Never Change Edit Status"))
                        button->click();
                }
            });
        window->ui->lumMethod->setCurrentIndex(6);
    };
    window->currentImage = SVGImage(picture());
    window->imageFilePath = path(QStringLiteral("Again/source.png"));
    window->saveImageInProjectAction->setChecked(true);
    // An earlier document's Mesh Core took the colour core's sliders.
    enterColorMatch();
    window->ui->lumMethod->setCurrentIndex(0);
    window->stlMode = true; // the relief's STL needs a preview model: not written here

    ProjectState &p = *window->projectState;
    p.reverse_litho = false; // back lit
    p.lighting_visualizer = 1;
    p.width_in_mm = 123.0f;
    p.height_in_mm = 61.5f;
    p.min_depth = 0.72f; // a layer boundary: 0.24 mm first layer, 0.12 mm layers
    p.max_depth = 2.88f;
    p.border_width = 2.5f;
    p.border_height = 1.5f;
    p.borderless = false;
    p.external_border = true;
    p.flat_image_scaling = true;
    p.flatten_first_slider = true;
    p.light_temperature = 2;
    p.light_intensity = 30;
    p.full_range = true;
    p.negative = true;
    p.smoothing = 7;
    p.luminance_offset_max = 100;
    p.SetLuminanceOffset(-78); // "0.78" while editing
    p.transparency = true;
    p.depth_mode = 1;
    p.srgb_linearize = true;
    p.median = 2;
    p.bw_tolerance = 21;
    p.extra_gap = 3;
    p.strict_tolerance = true;
    p.ignore_green = true;
    p.red_shift = 3;
    p.blue_shift = -2;
    p.invert_red = true;
    p.invert_blue = true;
    p.mesh_style_edit = true;
    p.color_match_method = 1;
    p.gs_threshold = 0.42f;
    window->colorCoreSliders->applyValues({4, 9, 15});
    window->meshCoreSliders->applyValues({2, 3, 5, 7});
    QDir().mkpath(path(QStringLiteral("Again")));
    const QString project = path(QStringLiteral("Again/Again.tnt"));
    {
        BoxAnswerer boxes;
        QVERIFY(window->SaveProject(project));
    }
    const QJsonObject saved = readJson(project);
    QCOMPARE(saved.value("luminance_offset").toInt(), -78);

    // Closed: the window is back at its defaults.
    window->stlMode = false;
    {
        BoxAnswerer boxes;
        window->projectState->markSaved();
        window->userTreeManager->markWritten();
        window->on_actionClose_2_triggered();
    }
    QVERIFY(window->currentImage.isNull());
    for (ColorCoreControl *core : {window->colorCore, window->meshCore})
        core->setBaseDepth(0.0f);
    for (const char *channel : {"red", "green", "blue"})
        window->colorCore->setChannelMarkers(QLatin1String(channel), false);
    window->meshCoreSliders->applyValues({1, 2, 3, 4});

    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(project, QString()));
    const QJsonObject loaded = p.toJson();
    // Keys the loader does not apply to the window: the picture's own, and
    // the compensation's display name (the model derives it from its tables).
    const QStringList ownKeys{"image", "stl", "image_binary", "image_id", "thumbnail", "thumbnail_key",
                              "match_slider_values", "match_filament_set", "brightness_compensation_name"};
    int compared = 0;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        if (ownKeys.contains(it.key()))
            continue;
        QVERIFY2(loaded.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(loaded.value(it.key()) == it.value(),
                 qPrintable(it.key() + QStringLiteral(": saved ")
                            + QString::fromUtf8(QJsonDocument(QJsonObject{{it.key(), it.value()}}).toJson())
                            + QStringLiteral(" loaded ")
                            + QString::fromUtf8(
                                QJsonDocument(QJsonObject{{it.key(), loaded.value(it.key())}}).toJson())));
        ++compared;
    }
    QVERIFY(compared >= 50);

    // The controls show the values; every control that does not is named.
    const Ui_MainWindow &ui = *window->ui;
    QStringList wrong;
    const auto expect = [&wrong](const char *control, bool shown) {
        if (!shown)
            wrong << QLatin1String(control);
    };
    const auto same = [](double a, double b) { return std::abs(a - b) < 1e-6; };
    expect("modelTypeComboBox", ui.modelTypeComboBox->currentIndex() == 0);
    expect("backLitButton", ui.backLitButton->isChecked());
    expect("widthInMM", same(ui.widthInMM->value(), 123.0));
    expect("heightInMM", same(ui.heightInMM->value(), 61.5));
    expect("minDepth", same(ui.minDepth->value(), 0.72));
    expect("maxDepth", same(ui.maxDepth->value(), 2.16));
    expect("borderWidth", same(ui.borderWidth->value(), 2.5));
    expect("borderDepth", same(ui.borderDepth->value(), 1.5));
    expect("borderlessCheck", ui.borderlessCheck->isChecked());
    expect("External Borders", window->externalBordersButton->isChecked());
    expect("Pixel Scaling", window->pixelScalingButton->isChecked());
    expect("Flatten First Slider", window->flattenFirstSliderButton->isChecked());
    expect("LightTemperature", ui.LightTemperature->currentIndex() == 2);
    expect("LightIntensity", ui.LightIntensity->value() == 30);
    expect("fullRangeBox", ui.fullRangeBox->isChecked());
    expect("negativePushButton", ui.negativePushButton->isChecked());
    expect("smoothingSlider", ui.smoothingSlider->value() == 7);
    expect("luminanceOffsetSlider", ui.luminanceOffsetSlider->value() == -78);
    expect("brightAdjustLabel", ui.brightAdjustLabel->text() == QLatin1String("0.78"));
    expect("acceptTransparent", ui.acceptTransparent->isChecked());
    expect("depthModeBox", ui.depthModeBox->currentIndex() == 1);
    expect("sRGBBox", ui.sRGBBox->isChecked());
    expect("medianFilterSelection", ui.medianFilterSelection->currentIndex() == 2);
    expect("bwToleranceSlider", ui.bwToleranceSlider->value() == 21);
    expect("extraGapSlider", ui.extraGapSlider->value() == 3);
    expect("strictToleranceButton", ui.strictToleranceButton->isChecked());
    expect("redChannelButton", ui.redChannelButton->isChecked());
    expect("greenChannelButton", !ui.greenChannelButton->isChecked());
    expect("redShiftSpinBox", ui.redShiftSpinBox->value() == 3);
    expect("blueShiftSpinBox", ui.blueShiftSpinBox->value() == -2);
    expect("relativeEdit", ui.relativeEdit->isChecked());
    expect("Color Core base depth", same(window->colorCore->baseDepth(), 0.72));
    expect("Mesh Core base depth", same(window->meshCore->baseDepth(), 0.72));
    expect("red channel marker", window->colorCore->channelMarker(QStringLiteral("red")));
    expect("green channel marker", !window->colorCore->channelMarker(QStringLiteral("green")));
    expect("blue channel marker", window->colorCore->channelMarker(QStringLiteral("blue")));
    expect("Mesh Core seeding", window->meshCore->isSeeding());
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral(", "))));
    QVERIFY(!p.isModified());

    // Brightness Adjust edited after the load reads the same way.
    ui.luminanceOffsetSlider->setValue(-77);
    QCOMPARE(ui.brightAdjustLabel->text(), QStringLiteral("0.77"));
    ui.luminanceOffsetSlider->setValue(-78);

    // Made in "Standard": the first entry into Color Match gives the Mesh
    // Core the colour core's sliders as they are then.
    window->colorCoreSliders->applyValues({5, 10, 16});
    const auto text = [](const std::vector<int> &values) {
        QStringList parts;
        for (int v : values)
            parts << QString::number(v);
        return parts.join(u',');
    };
    QVERIFY2(window->meshCoreSliders->sliderValues(true) != window->colorCoreSliders->sliderValues(true),
             qPrintable(text(window->meshCoreSliders->sliderValues(true)) + QStringLiteral(" / ")
                        + text(window->colorCoreSliders->sliderValues(true))));
    enterColorMatch();
    QCOMPARE(window->meshCoreSliders->sliderValues(true), window->colorCoreSliders->sliderValues(true));
    QVERIFY(!window->meshCore->isSeeding());
    window->ui->lumMethod->setCurrentIndex(0);

    window->saveImageInProjectAction->setChecked(false);
    window->projectState->markSaved();
    window->userTreeManager->markWritten();
    window->on_actionClose_2_triggered();
}

// The defaults' filaments are the set "Clear Cores" puts back on both
// cores, with no set file on disk.
void TestMainWindowReopen::defaultsGiveClearCoresTheirSet()
{
    FilamentLibrary *library = window->filamentLibrary;
    QVERIFY(library);
    QVERIFY(!library->filamentSetNames().contains(QStringLiteral("default")));
    QJsonArray set;
    const std::vector<QColor> colours{QColor("#101010"), QColor("#e0e0e0"), QColor("#c03020")};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        FilamentDef filament(true, colours[i], QStringLiteral("Acme"), QStringLiteral("Default %1").arg(i), 2.0 + double(i),
                             QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f);
        set.append(filament.toJson(false));
    }
    const QString defaults = path(QStringLiteral("defaults-with-set.json"));
    QVERIFY(writeBytes(defaults, QJsonDocument(QJsonObject{{"filament_set", set}, {"slider_values", QJsonArray{3, 8, 14}}})
                             .toJson()));
    window->LoadDefaultsFrom(defaults);
    QVERIFY(library->filamentSetNames().contains(QStringLiteral("default")));
    QCOMPARE(library->filamentSet(QStringLiteral("default")).size(), std::size_t(3));
    // No set file was written for it.
    const QStringList setFiles = QDir(path(QStringLiteral("config"))).entryList({QStringLiteral("*default*")},
                                                                               QDir::Files | QDir::NoDotAndDotDot);
    QVERIFY2(setFiles.isEmpty(), qPrintable(setFiles.join(u' ')));

    // Other filaments on both cores, then Clear Cores.
    std::vector<FilamentDefPtr> others;
    for (const char *colour : {"#00ff00", "#0000ff", "#ff00ff"})
        others.push_back(std::make_shared<FilamentDef>(true, QColor(colour), QStringLiteral("Other"),
                                                       QLatin1String(colour), 3.0, QStringLiteral("PLA"), 0,
                                                       QColor(Qt::black), 0.0f));
    window->colorCoreSliders->LoadFilamentSet(others, true);
    window->meshCoreSliders->LoadFilamentSet(others, true);
    window->SetDefaultCoreColors();
    for (LayerSliders *row : {window->colorCoreSliders.get(), window->meshCoreSliders.get()}) {
        QStringList shown;
        for (const FilamentDefPtr &filament : row->activeFilaments(true))
            shown << (filament ? filament->color.name() : QString());
        for (const QColor &colour : colours)
            QVERIFY2(shown.contains(colour.name()), qPrintable(shown.join(u' ')));
        for (const FilamentDefPtr &other : others)
            QVERIFY2(!shown.contains(other->color.name()), qPrintable(shown.join(u' ')));
    }
}

// The STL output of a save names its files by the project's whole name
// before ".tnt", as the output's own road does: two versions of one project
// in one folder keep their STL files apart.
void TestMainWindowReopen::stlSessionKeepsTheWholeProjectName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("name");
    QTest::newRow("first version") << QStringLiteral("A.v1.tnt") << QStringLiteral("A.v1");
    QTest::newRow("second version") << QStringLiteral("A.v2.tnt") << QStringLiteral("A.v2");
    QTest::newRow("plain") << QStringLiteral("Boat.tnt") << QStringLiteral("Boat");
}

void TestMainWindowReopen::stlSessionKeepsTheWholeProjectName()
{
    QFETCH(QString, file);
    QFETCH(QString, name);
    PluginHost *host = window->plugins ? window->plugins->host.get() : nullptr;
    if (!host)
        QSKIP("No plugin host in this window");
    IMeshModel *model = window->meshModel;
    window->meshModel = nullptr; // no image-changed question
    window->saveAsRequested = false;
    window->projectPath = path(QStringLiteral("Versions/") + file);
    host->setProjectName(QFileInfo(file).completeBaseName());
    QString offered;
    whenModal<ProjectSaveDialog>([this, &offered](ProjectSaveDialog *dialog) {
        if (window->outputSTLState)
            offered = window->outputSTLState->projectName();
        dialog->reject();
    });
    window->on_actionSave_triggered();
    window->meshModel = model;
    window->projectPath.clear();
    QVERIFY(window->outputSTLState);
    QCOMPARE(offered, name);
}

// hubble/hubble.tnt opened and saved twice: both saves offer its own
// folder (the projects folder remembered is the one above). The Inkwell
// command then writes the project, its description and its pieces into
// hubble/, and the window stays on hubble/hubble.tnt.
void TestMainWindowReopen::pluginsWriteWhereTheProjectIs()
{
    // A window of its own, the plugin beside the program as it finds it.
    const QString programDir = path(QStringLiteral("withPlugins"));
    QVERIFY(QDir().mkpath(programDir + QStringLiteral("/PlugIns")));
    QVERIFY(QFile::copy(QStringLiteral(INKWELL_PLUGIN_PATH), programDir + QStringLiteral("/PlugIns/libInkwell.so")));
    window.reset();
    window = std::make_unique<MainWindow>(programDir, QString(), translations.get(), nullptr);
    window->resize(1600, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->autosaveLock, 30000);

    BoxAnswerer boxes;
    const QString projects = path(QStringLiteral("Projects"));
    const QString own = projects + QStringLiteral("/hubble");
    const QString project = own + QStringLiteral("/hubble.tnt");
    QImage image(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 4, y * 5, (x + y) * 2));
    const QString photo = path(QStringLiteral("photo.png"));
    QVERIFY(image.save(photo));

    // The project, made in its own folder.
    QSignalSpy loaded(window.get(), &MainWindow::MeshFullyLoaded);
    window->OpenFile(photo);
    QVERIFY(loaded.wait(120000));
    whenModal<ProjectSaveDialog>([own](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(QStringLiteral("hubble"));
        dialog->folderField()->setText(own);
        dialog->accept();
    });
    window->ui->actionSave->trigger();
    QVERIFY(QFileInfo::exists(project));

    loaded.clear();
    window->OpenFile(project);
    QCOMPARE(window->projectPath, project);
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);

    for (int save = 0; save < 2; ++save) {
        QString offered;
        whenModal<ProjectSaveDialog>([&offered, save](ProjectSaveDialog *dialog) {
            offered = dialog->folderField()->text();
            if (save == 0)
                dialog->accept();
            else
                dialog->reject();
        });
        window->ui->actionSave->trigger();
        QCOMPARE(QDir::cleanPath(offered), own);
        QCOMPARE(window->projectPath, project);
    }
    QCOMPARE(QDir::cleanPath(window->userSettings->projectPath()), projects);
    QCOMPARE(window->plugins->host->projectDirectory(), own);

    QAction *inkwell = pluginAction(window->pluginsMenu, QStringLiteral("Inkwell"));
    QVERIFY(inkwell);
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);
    bool answered = false;
    acceptNestingDialog(&answered);
    inkwell->trigger();
    QVERIFY(answered);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));

    QCOMPARE(QDir(projects).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"hubble"});
    const QStringList pieces = QDir(own).entryList({QStringLiteral("hubble_*.stl")}, QDir::Files);
    QVERIFY2(!pieces.isEmpty(), qPrintable(QDir(own).entryList().join(',')));
    QVERIFY(QFileInfo::exists(own + QStringLiteral("/hubble_describe.txt")));
    QCOMPARE(window->projectPath, project);
    QVERIFY2(window->windowTitle().endsWith(project), qPrintable(window->windowTitle()));
}

// The example project with a second Black among its filaments, saved with
// Save As in the advanced save with Inkwell and FlatFill as "cat.v2", then
// as "cat.v3" into the same folder: every piece, the window's files and
// the description are named after the whole name, so the second save
// leaves each file of the first as it was.
void TestMainWindowReopen::dottedProjectNamesKeepTheirPieces()
{
    const QString programDir = path(QStringLiteral("withBothPlugins"));
    QVERIFY(QDir().mkpath(programDir + QStringLiteral("/PlugIns")));
    QVERIFY(QFile::copy(QStringLiteral(INKWELL_PLUGIN_PATH), programDir + QStringLiteral("/PlugIns/libInkwell.so")));
    QVERIFY(
        QFile::copy(QStringLiteral(PLANISHER_PLUGIN_PATH), programDir + QStringLiteral("/PlugIns/libPlanisher.so")));
    window.reset();
    window = std::make_unique<MainWindow>(programDir, QString(), translations.get(), nullptr);
    window->resize(1600, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    QTRY_VERIFY_WITH_TIMEOUT(window->autosaveLock, 30000);
    BoxAnswerer boxes;

    // The shipped example, its Orange preceded by a second Black.
    const QString source = path(QStringLiteral("Dotted"));
    QVERIFY(QDir().mkpath(source));
    const QString shipped = QStringLiteral(TINTARA_SHIPPED_DIR) + QStringLiteral("/Projects/");
    QVERIFY(QFile::copy(shipped + QStringLiteral("Astronaut.png"), source + QStringLiteral("/Astronaut.png")));
    QJsonObject example = readJson(shipped + QStringLiteral("Astronaut.tnt"));
    QJsonArray set = example.value(QStringLiteral("filament_set")).toArray();
    QCOMPARE(set.size(), 5);
    QJsonObject black = set.at(0).toObject();
    black.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithBraces));
    set.insert(3, black);
    example.insert(QStringLiteral("filament_set"), set);
    example.insert(QStringLiteral("slider_values"), QJsonArray{1, 6, 9, 12, 15, 19});
    const QString project = source + QStringLiteral("/Astronaut.tnt");
    QVERIFY(writeBytes(project, QJsonDocument(example).toJson()));
    window->OpenFile(project);
    QCOMPARE(window->projectPath, project);
    QTRY_VERIFY_WITH_TIMEOUT(window->plugins->host->isMeshReady(), 120000);

    const QString out = path(QStringLiteral("Versions"));
    QVERIFY(QDir().mkpath(out));
    const auto saveAs = [&](const QString &name) {
        bool answered = false;
        whenModal<ProjectSaveDialog>([&answered, name, out](ProjectSaveDialog *dialog) {
            dialog->advancedCheckBox()->click();
            CapabilityPanelWidget *panel = dialog->sessionPanel();
            for (int i = 0; i < panel->sessions().size(); ++i) {
                const QString title = panel->sessions()[i]->title();
                const bool wanted = title == QLatin1String("Inkwell") || title == QLatin1String("FlatFill")
                                    || title == QLatin1String("STL Export");
                if (panel->activeSwitch(i)->isChecked() != wanted)
                    panel->activeSwitch(i)->click();
            }
            auto *output = panel->findChild<STLOutputWidget *>();
            QVERIFY(output);
            output->folderEdit()->clear();
            QTest::keyClicks(output->folderEdit(), out);
            output->nameEdit()->clear();
            QTest::keyClicks(output->nameEdit(), name);
            QPushButton *ok = dialog->buttonBox()->button(QDialogButtonBox::Ok);
            QVERIFY2(ok->isEnabled(), qPrintable(dialog->planRefusalNote()->text()));
            answered = true;
            ok->click();
        });
        window->ui->actionSave_Project_As->trigger();
        QVERIFY(answered);
        QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
    };
    const auto filesOf = [&](const QString &name) {
        QMap<QString, QByteArray> files;
        for (const QString &file : QDir(out).entryList({name + QStringLiteral("*")}, QDir::Files, QDir::Name)) {
            QFile read(out + u'/' + file);
            if (read.open(QIODevice::ReadOnly))
                files.insert(file, read.readAll());
        }
        return files;
    };

    saveAs(QStringLiteral("cat.v2"));
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QByteArray> first = filesOf(QStringLiteral("cat."));
    const QStringList firstNames = first.keys();
    QVERIFY2(firstNames.contains(QStringLiteral("cat.v2.tnt")), qPrintable(firstNames.join(',')));
    QVERIFY2(firstNames.contains(QStringLiteral("cat.v2_describe.txt")), qPrintable(firstNames.join(',')));
    QVERIFY2(firstNames.contains(QStringLiteral("cat.v2_Transparent.stl")), qPrintable(firstNames.join(',')));
    QVERIFY2(!firstNames.filter(QRegularExpression(QStringLiteral("^cat\\.v2_Base_.*\\.stl$"))).isEmpty(),
             qPrintable(firstNames.join(',')));
    // Nothing named by the name up to its first dot.
    QVERIFY2(QDir(out).entryList({QStringLiteral("cat_*")}, QDir::Files).isEmpty(),
             qPrintable(QDir(out).entryList(QDir::Files).join(',')));

    saveAs(QStringLiteral("cat.v3"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(filesOf(QStringLiteral("cat.v2")), first);
    const QStringList second = filesOf(QStringLiteral("cat.v3")).keys();
    QVERIFY2(second.contains(QStringLiteral("cat.v3_Transparent.stl")), qPrintable(second.join(',')));
    QVERIFY2(!second.filter(QRegularExpression(QStringLiteral("^cat\\.v3_Base_.*\\.stl$"))).isEmpty(),
             qPrintable(second.join(',')));
    QCOMPARE(window->projectPath, out + QStringLiteral("/cat.v3.tnt"));

    // A standard save of a name with ".tnt" inside it: the project file
    // still gets its extension, and the window's STL the whole name.
    whenModal<ProjectSaveDialog>([out](ProjectSaveDialog *dialog) {
        dialog->nameField()->setText(QStringLiteral("cat.tnt.v4"));
        dialog->folderField()->setText(out);
        dialog->accept();
    });
    window->ui->actionSave_Project_As->trigger();
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',') + '\n' + boxes.texts.join('\n')));
    QCOMPARE(window->projectPath, out + QStringLiteral("/cat.tnt.v4.tnt"));
    QVERIFY(QFileInfo::exists(window->projectPath));
    QVERIFY2(!QDir(out).entryList({QStringLiteral("cat.tnt.v4*.stl")}, QDir::Files).isEmpty(),
             qPrintable(QDir(out).entryList(QDir::Files).join(',')));
    QCOMPARE(filesOf(QStringLiteral("cat.v2")), first);
}

QTEST_MAIN(TestMainWindowReopen)
#include "tst_mainwindowreopen.moc"
