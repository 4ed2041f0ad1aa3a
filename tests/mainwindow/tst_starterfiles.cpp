// What a first start brings: the starter filament library and the example
// project, as the build puts them beside the program and the deployment
// copies them into a fresh configuration folder; the dock filled with the
// starter filaments, starter filaments dragged from the dock onto the Color
// Core, and the example project opened again from where it was deployed;
// the TD test piece deployed to the documents folder, opened from the
// "What is TD?" panel, with its steps in the model and in the exported STL.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/PostedEvents.h"
#include "../support/WhenModal.h"
#include "../support/WindowTestEnv.h"
#include "../tessel/MeshChecker.h"
#include "StarterFiles.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/SliderControl.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "render/StlIo.h"
#include "startup/AppIdentity.h"
#include "startup/DefaultFileDeployment.h"

#include <tessel/HeightMap.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QtTest>

#include <map>
#include <memory>
#include <set>

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString &path, const QByteArray &bytes, const QDateTime &modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    QVERIFY(file.flush());
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The starter library's records as the reader makes them.
std::vector<FilamentDefPtr> starterRecords(const QString &programFolder)
{
    std::vector<FilamentDefPtr> records;
    const QJsonObject document =
        QJsonDocument::fromJson(readBytes(programFolder + QLatin1Char('/') + StarterFiles::LibraryFile)).object();
    for (const QJsonValue &entry : document.value(QStringLiteral("Filaments")).toArray())
        records.push_back(FilamentDef::fromJson(entry.toObject()));
    return records;
}

QStringList namesOfType(const std::vector<FilamentDefPtr> &records, const QString &type)
{
    QStringList names;
    for (const FilamentDefPtr &record : records) {
        if (record->type == type)
            names << record->name;
    }
    names.sort();
    return names;
}

QStringList rowNames(const FilamentTree *tree)
{
    QStringList names;
    for (auto category : {FilamentTree::Category::Owned, FilamentTree::Category::Unowned}) {
        for (FilamentRow *row : tree->rowsOf(category)) {
            if (row->isVisibleTo(tree))
                names << row->filament()->name;
        }
    }
    names.sort();
    return names;
}

// Every text of a JSON value, keys' values only, depth first.
void collectTexts(const QJsonValue &value, QStringList &texts)
{
    if (value.isString()) {
        texts << value.toString();
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectTexts(item, texts);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectTexts(it.value(), texts);
    }
}

// The triangles of an STL file as a mesh; the checker welds the corners by
// position, as a slicer does.
libTessel::Mesh readStlMesh(const QString &path)
{
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    libTessel::Mesh mesh;
    if (!read.ok)
        return mesh;
    mesh.vertices = read.vertices;
    mesh.indices.resize(std::size_t(read.triangleCount) * 3);
    for (std::size_t i = 0; i < mesh.indices.size(); ++i)
        mesh.indices[i] = std::uint32_t(i);
    return mesh;
}

} // namespace

class TestStarterFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir temp;
    // The folder the build puts the program and its shipped files in.
    const QString programFolder = QStringLiteral(TINTARA_PROGRAM_FOLDER);
    QString configDir;
    int configCount = 0;

    QString documentsDir;

    // A fresh configuration folder, deployed as a first start does; the tools
    // go to `documents` (a folder of the test's own unless given).
    void firstStart(const QString &documents = QString())
    {
        documentsDir = documents.isEmpty() ? temp.filePath(QStringLiteral("documents%1").arg(configCount + 1))
                                           : documents;
        configDir = temp.filePath(QStringLiteral("config%1").arg(++configCount));
        QVERIFY(WindowTestEnv::useConfigFolder(configDir));
        // The welcome dialogs are not what these tests look at.
        QSettings program = WindowTestEnv::programSettings();
        program.setValue(QStringLiteral("ShowResources"), false);
        program.setValue(QStringLiteral("ShowTDInfo"), false);
        program.sync();
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments")).clear();
        // A picture opened by an earlier start is unsaved work: its recovery
        // copy would be offered at this start. A first start has none.
        const QDir recovery(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
        for (const QString &name : recovery.entryList({QStringLiteral(".autosave*")}, QDir::Files | QDir::Hidden))
            QVERIFY(QFile::remove(recovery.filePath(name)));
        QVERIFY(DeployDefaultUserFiles(configDir, {programFolder, QDateTime::currentDateTime(), documentsDir}));
    }

    std::unique_ptr<MainWindow> makeWindow()
    {
        auto window = std::make_unique<MainWindow>(temp.filePath(QStringLiteral("program")), QString(), nullptr);
        for (int turn = 0; turn < 1000 && !window->pendingTreeFills.empty(); ++turn)
            QCoreApplication::processEvents();
        return window;
    }

    static FilamentTree *tree(MainWindow *window, const QString &type)
    {
        auto it = window->filamentTrees.find({type});
        return it == window->filamentTrees.end() ? nullptr : it->second;
    }

    // The Color Core's placed sliders: layer to filament.
    static std::map<int, FilamentDefPtr> placed(MainWindow *window)
    {
        std::map<int, FilamentDefPtr> layers;
        for (SliderControl *handle : window->colorCore->handlesInOrder()) {
            if (handle && handle->slider() && handle->value() != 0)
                layers[handle->value()] = handle->slider()->filament();
        }
        return layers;
    }

private slots:
    void initTestCase();

    void starterLibrary();
    void firstStartDeploysStarterFiles();
    void changedCopiesSurviveUpdates();
    void shippedFilesKeepTheirTimes();
    void dockFilledAtFirstStart();
    void starterFilamentsDraggedOntoCore();
    void exampleOpensWhereItWasDeployed_data();
    void exampleOpensWhereItWasDeployed();
    void testPieceIsMadeFromTheStepPicture();
    void testPieceOpensFromTheTdPanel();
    void keysOnTheTdPanelKeepTheCommandLineDocument_data();
    void keysOnTheTdPanelKeepTheCommandLineDocument();
    void tdPanelTellsWhereTheLibraryValuesComeFrom();
};

void TestStarterFiles::initTestCase()
{
    WindowTestEnv::initResources();
    QVERIFY(temp.isValid());
    QDir().mkpath(temp.filePath(QStringLiteral("program")));
    QVERIFY2(QFileInfo::exists(programFolder + QLatin1Char('/') + StarterFiles::LibraryFile),
             "the starter library is not beside the program");
}

// Our own library: common colours of brand "Generic", readable as they are,
// with figures that behave as transmission distances do.
void TestStarterFiles::starterLibrary()
{
    const QByteArray bytes = readBytes(programFolder + QLatin1Char('/') + StarterFiles::LibraryFile);
    QJsonParseError error{};
    const QJsonObject document = QJsonDocument::fromJson(bytes, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    // The file says where its figures come from.
    const QJsonArray notes = document.value(QStringLiteral("Notes")).toArray();
    QVERIFY(!notes.isEmpty());
    QStringList noteTexts;
    collectTexts(notes, noteTexts);
    QVERIFY(noteTexts.join(QLatin1Char(' ')).contains(QStringLiteral("estimates")));

    const QJsonArray entries = document.value(QStringLiteral("Filaments")).toArray();
    QVERIFY2(entries.size() >= 15 && entries.size() <= 25, qPrintable(QString::number(entries.size())));
    QSet<QUuid> ids;
    QSet<QString> identities;
    std::map<QString, std::vector<FilamentDefPtr>> byType;
    for (const QJsonValue &entry : entries) {
        const QJsonObject object = entry.toObject();
        // Every key the reader takes is given: no defaults stand in.
        for (const char *key : {"Owned", "Color", "Brand", "Name", "Transmissivity", "Type", "uuid", "Tags"})
            QVERIFY2(object.contains(QLatin1String(key)), key);
        const FilamentDefPtr record = FilamentDef::fromJson(object);
        const QString what = record->type + QLatin1Char(' ') + record->name;
        QCOMPARE(record->brand, QStringLiteral("Generic"));
        QVERIFY2(record->type == QLatin1String("PLA") || record->type == QLatin1String("PETG"), qPrintable(what));
        QVERIFY2(!record->owned, qPrintable(what));
        QVERIFY2(record->color.isValid(), qPrintable(what));
        QVERIFY2(record->transmissivity > 0.1 && record->transmissivity <= 10.0, qPrintable(what));
        // Fixed identities, so projects made with them find them again.
        QCOMPARE(record->uuid, QUuid::fromString(object.value(QStringLiteral("uuid")).toString()));
        QVERIFY2(!ids.contains(record->uuid), qPrintable(what));
        ids.insert(record->uuid);
        QVERIFY2(!identities.contains(what.toUpper()), qPrintable(what));
        identities.insert(what.toUpper());
        byType[record->type].push_back(record);
    }
    QVERIFY(byType["PLA"].size() >= 10);
    QVERIFY(!byType["PETG"].empty());

    // Within a type, a clearly lighter colour lets light further through.
    for (const auto &[type, records] : byType) {
        for (const FilamentDefPtr &dark : records) {
            for (const FilamentDefPtr &light : records) {
                if (light->lab.L - dark->lab.L > 50.0)
                    QVERIFY2(light->transmissivity > dark->transmissivity,
                             qPrintable(type + ": " + light->name + " against " + dark->name));
            }
        }
    }
}

void TestStarterFiles::firstStartDeploysStarterFiles()
{
    firstStart();
    for (const QString &name : {StarterFiles::LibraryFile, StarterFiles::ExampleProject, StarterFiles::ExamplePicture}) {
        QVERIFY2(QFileInfo::exists(configDir + QLatin1Char('/') + name), qPrintable(name));
        QCOMPARE(readBytes(configDir + QLatin1Char('/') + name), readBytes(programFolder + QLatin1Char('/') + name));
    }
    // The example is plain files one level deep: all of them arrive.
    const QStringList shipped = QDir(programFolder + QStringLiteral("/Projects")).entryList(QDir::Files, QDir::Name);
    QCOMPARE(shipped, (QStringList{QFileInfo(StarterFiles::ExamplePicture).fileName(),
                                   QFileInfo(StarterFiles::ExampleProject).fileName()}));
    QCOMPARE(QDir(configDir + QStringLiteral("/Projects")).entryList(QDir::Files, QDir::Name), shipped);
    QVERIFY(QDir(programFolder + QStringLiteral("/Projects")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    // The TD test piece goes to the documents folder, beside nothing else.
    for (const QString &name : {StarterFiles::TestPieceProject, StarterFiles::TestPiecePicture}) {
        QVERIFY2(QFileInfo::exists(documentsDir + QLatin1Char('/') + name), qPrintable(name));
        QCOMPARE(readBytes(documentsDir + QLatin1Char('/') + name), readBytes(programFolder + QLatin1Char('/') + name));
    }
    QCOMPARE(QDir(documentsDir + QStringLiteral("/Tools")).entryList(QDir::Files, QDir::Name),
             (QStringList{QFileInfo(StarterFiles::TestPiecePicture).fileName(),
                          QFileInfo(StarterFiles::TestPieceProject).fileName()}));
    // Not the personal library: that one stays the user's.
    QVERIFY(QFileInfo(StarterFiles::LibraryFile).fileName() != QLatin1String("personal_library.json"));
}

// The newer-only rules on the starter files: a copy the user changed after
// it was deployed stays through a program update; an older one is replaced.
void TestStarterFiles::changedCopiesSurviveUpdates()
{
    firstStart();
    const QDateTime later = QDateTime::currentDateTime().addDays(1);
    const QDateTime older = QDateTime(QDate(2001, 1, 1), QTime(12, 0));
    const QString library = configDir + QLatin1Char('/') + StarterFiles::LibraryFile;
    const QString project = configDir + QLatin1Char('/') + StarterFiles::ExampleProject;
    const QString picture = configDir + QLatin1Char('/') + StarterFiles::ExamplePicture;
    writeBytes(library, "{\"Filaments\": []}", later);
    writeBytes(project, "{\"changed\": true}", later);
    writeBytes(picture, "stale", older);

    const DeploymentSources update{programFolder, QDateTime::currentDateTime().addDays(2),
                                   temp.filePath(QStringLiteral("documents"))};
    QVERIFY(DeployDefaultUserFiles(configDir, update));
    QCOMPARE(readBytes(library), QByteArray("{\"Filaments\": []}"));
    QCOMPARE(readBytes(project), QByteArray("{\"changed\": true}"));
    QCOMPARE(readBytes(picture), readBytes(programFolder + QLatin1Char('/') + StarterFiles::ExamplePicture));
}

// The build puts the shipped files beside the program with the times they
// have in the source tree: a rebuild does not make them newer than the
// copies a user changed since.
void TestStarterFiles::shippedFilesKeepTheirTimes()
{
    const QString source = QStringLiteral(TINTARA_SHIPPED_SOURCE);
    for (const QString &name : {StarterFiles::LibraryFile, StarterFiles::ExampleProject, StarterFiles::ExamplePicture,
                                StarterFiles::TestPieceProject, StarterFiles::TestPiecePicture}) {
        const QFileInfo shipped(source + QLatin1Char('/') + name);
        const QFileInfo beside(programFolder + QLatin1Char('/') + name);
        QVERIFY2(shipped.exists() && beside.exists(), qPrintable(name));
        QCOMPARE(beside.lastModified().toSecsSinceEpoch(), shipped.lastModified().toSecsSinceEpoch());
    }
}

// The dock's tabs show the starter filaments at once; nothing of them counts
// as a change the user would be asked about.
void TestStarterFiles::dockFilledAtFirstStart()
{
    firstStart();
    const std::vector<FilamentDefPtr> records = starterRecords(programFolder);
    auto window = makeWindow();
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));

    QCOMPARE(window->ui->filamentTypeTabs->currentIndex(), 0);
    QCOMPARE(window->ui->filamentTypeTabs->tabText(0), QStringLiteral("PLA"));
    FilamentTree *pla = tree(window.get(), QStringLiteral("PLA"));
    QVERIFY(pla);
    QCOMPARE(window->ui->filamentTypeTabs->widget(0)->findChild<QScrollArea *>()->widget(), pla);
    QCOMPARE(rowNames(pla), namesOfType(records, QStringLiteral("PLA")));
    QCOMPARE(rowNames(tree(window.get(), QStringLiteral("PETG"))), namesOfType(records, QStringLiteral("PETG")));
    QVERIFY(window->filamentLibrary->pendingChanges().empty());
    WindowTestEnv::screenshot(window.get(), QStringLiteral("starter-dock.png"));
}

// Two starter filaments dragged from the dock's first tab onto layer boxes of
// the Color Core: each lands on its layer, as the library's own record.
void TestStarterFiles::starterFilamentsDraggedOntoCore()
{
    firstStart();
    auto window = makeWindow();
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    {
        BoxAnswerer boxes;
        QVERIFY(window->OpenImage(configDir + QLatin1Char('/') + StarterFiles::ExamplePicture, false));
    }
    // What the opening still has queued or timed has come.
    QVERIFY(timersDueWithin(1000));
    QVERIFY(postedEventsDelivered());
    QVERIFY(placed(window.get()).empty());
    WindowTestEnv::screenshot(window.get(), QStringLiteral("starter-first-start.png"));

    FilamentTree *pla = tree(window.get(), QStringLiteral("PLA"));
    const auto rowNamed = [pla](const QString &name) -> FilamentRow * {
        for (FilamentRow *row : pla->rowsOf(FilamentTree::Category::Unowned)) {
            if (row->filament()->name == name)
                return row;
        }
        return nullptr;
    };
    // The drag a row starts is carried to the box under the pointer, the way
    // the drag manager hands it to the window.
    QPoint target;
    auto saved = FilamentRow::dragRunner();
    const auto restore = qScopeGuard([&saved] { FilamentRow::dragRunner() = saved; });
    FilamentRow::dragRunner() = [&](QMimeData *mime, const QPixmap &) {
        QDragEnterEvent enter(target, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        window->dragEnterEvent(&enter);
        QDragMoveEvent move(target, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        window->dragMoveEvent(&move);
        QVERIFY(move.isAccepted());
        QDropEvent drop(target, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        window->dropEvent(&drop);
        delete mime;
    };

    const struct
    {
        QString name;
        int layer;
    } drags[] = {{QStringLiteral("Black"), 2}, {QStringLiteral("White"), 12}};
    for (const auto &drag : drags) {
        FilamentRow *row = rowNamed(drag.name);
        QVERIFY2(row, qPrintable(drag.name));
        pla->window()->activateWindow();
        window->ui->filamentTypeTabs->widget(0)->findChild<QScrollArea *>()->ensureWidgetVisible(row);
        LayerBox *box = nullptr;
        for (int i = 0; i < window->colorCore->boxCount() && !box; ++i) {
            LayerBox *candidate = window->colorCore->box(i);
            if (candidate && candidate->layer() == drag.layer)
                box = candidate;
        }
        QVERIFY2(box && box->isVisible(), qPrintable(QString::number(drag.layer)));
        target = box->mapTo(window.get(), box->rect().center());
        QCOMPARE(window->dropWidgetAt(target), box);

        const QPoint start = row->rect().center();
        QTest::mousePress(row, Qt::LeftButton, {}, start);
        QMouseEvent away(QEvent::MouseMove, start + QPoint(30, 0), row->mapToGlobal(start + QPoint(30, 0)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(row, &away);
        QTest::mouseRelease(row, Qt::LeftButton, {}, start + QPoint(30, 0));
    }
    QApplication::processEvents();

    const std::map<int, FilamentDefPtr> layers = placed(window.get());
    QCOMPARE(layers.size(), size_t(2));
    for (const auto &drag : drags) {
        const auto it = layers.find(drag.layer);
        QVERIFY2(it != layers.end(), qPrintable(drag.name));
        QCOMPARE(it->second->name, drag.name);
        QCOMPARE(it->second, window->filamentLibrary->FilamentById(it->second->uuid));
    }
    for (int turn = 0; turn < 50; ++turn)
        QTest::qWait(20);
    WindowTestEnv::screenshot(window.get(), QStringLiteral("starter-two-dragged.png"));
}

void TestStarterFiles::exampleOpensWhereItWasDeployed_data()
{
    QTest::addColumn<bool>("fromProgramFolder");
    QTest::newRow("configuration folder") << false;
    QTest::newRow("program folder (Explore Projects)") << true;
}

// The example finds its picture beside it wherever it lies, and its sliders
// hold the library's starter filaments on their layers.
void TestStarterFiles::exampleOpensWhereItWasDeployed()
{
    QFETCH(bool, fromProgramFolder);
    firstStart();
    const QString folder = fromProgramFolder ? programFolder : configDir;
    const QString project = folder + QLatin1Char('/') + StarterFiles::ExampleProject;

    // Nothing in it points at the place where it was made.
    const QJsonObject body = QJsonDocument::fromJson(readBytes(project)).object();
    QCOMPARE(body.value(QStringLiteral("image")).toString(), QFileInfo(StarterFiles::ExamplePicture).fileName());
    QVERIFY(!body.contains(QStringLiteral("image_binary")));
    QStringList texts;
    collectTexts(body, texts);
    for (const QString &text : texts)
        QVERIFY2(!text.startsWith(QLatin1Char('/')) && !text.contains(QStringLiteral("/tmp/")), qPrintable(text));

    auto window = makeWindow();
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    // Opened from elsewhere: the picture is not found by a relative name.
    const QString before = QDir::currentPath();
    QDir::setCurrent(temp.path());
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    BoxAnswerer boxes;
    QVERIFY(window->OpenProjectFile(project, QString()));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));

    QCOMPARE(QFileInfo(window->imageFilePath).absoluteFilePath(),
             QFileInfo(folder + QLatin1Char('/') + StarterFiles::ExamplePicture).absoluteFilePath());
    const QImage picture(folder + QLatin1Char('/') + StarterFiles::ExamplePicture);
    QVERIFY(!picture.isNull());
    QCOMPARE(static_cast<const QImage &>(window->currentImage).size(), picture.size());
    QCOMPARE(static_cast<const QImage &>(window->currentImage).pixel(100, 100) | 0xff000000u,
             picture.pixel(100, 100) | 0xff000000u);

    const std::map<int, FilamentDefPtr> layers = placed(window.get());
    QCOMPARE(layers.size(), StarterFiles::ExamplePlacements.size());
    for (const StarterFiles::Placement &placement : StarterFiles::ExamplePlacements) {
        const auto it = layers.find(placement.layer);
        QVERIFY2(it != layers.end(), placement.name);
        QCOMPARE(it->second->uuid, placement.filament);
        QCOMPARE(it->second->name, QString::fromLatin1(placement.name));
        // The library knows it as it was saved: the dock's row shows it.
        const FilamentDefPtr known = window->filamentLibrary->FilamentById(placement.filament);
        QVERIFY2(known, placement.name);
        QVERIFY2(it->second->sameContent(known, 0.0), placement.name);
    }
    QVERIFY(!window->projectState->isModified());
    QVERIFY(window->filamentLibrary->pendingChanges().empty());
    for (int turn = 0; turn < 50; ++turn)
        QTest::qWait(20);
    WindowTestEnv::screenshot(window.get(), QStringLiteral("starter-example.png"));
}

// The shipped test piece is what the maker makes today: the same grey steps,
// one light filament, depths that put each step on its thickness, no border,
// and the picture found beside the project wherever it lies.
void TestStarterFiles::testPieceIsMadeFromTheStepPicture()
{
    using G = StarterFiles::TestPieceGeometry;
    const QImage shipped(programFolder + QLatin1Char('/') + StarterFiles::TestPiecePicture);
    QVERIFY(!shipped.isNull());
    QCOMPARE(shipped.convertToFormat(QImage::Format_Grayscale8), StarterFiles::testPiecePicture());
    // Ten distinct greys, lighter to the left: white is the thinnest step.
    std::vector<int> greys;
    for (int step = 1; step <= G::steps; ++step)
        greys.push_back(StarterFiles::testPieceGrey(step));
    QCOMPARE(greys.front(), 255);
    QCOMPARE(greys.back(), 0);
    QVERIFY(std::adjacent_find(greys.begin(), greys.end(), std::less_equal<int>()) == greys.end());

    const QJsonObject body =
        QJsonDocument::fromJson(readBytes(programFolder + QLatin1Char('/') + StarterFiles::TestPieceProject)).object();
    QCOMPARE(body.value(QStringLiteral("image")).toString(), QFileInfo(StarterFiles::TestPiecePicture).fileName());
    QVERIFY(!body.contains(QStringLiteral("image_binary")));
    QVERIFY(body.value(QStringLiteral("borderless")).toBool());
    const struct
    {
        const char *key;
        double value;
    } numbers[] = {{"layer_height", 0.12},          {"base_layer_height", 0.24}, {"min_depth", 0.48},
                   {"max_depth", 4.8},              {"width_in_mm", 100.0},      {"height_in_mm", 20.0}};
    for (const auto &number : numbers)
        QVERIFY2(std::abs(body.value(QLatin1String(number.key)).toDouble() - number.value) < 1e-4, number.key);
    QCOMPARE(body.value(QStringLiteral("slider_values")).toArray(), QJsonArray{1});
    // The thicknesses the steps stand for: 0.48 mm apart, 0.48 to 4.8 mm.
    for (int step = 1; step <= G::steps; ++step)
        QVERIFY(std::abs(G::thicknessMm(step) - 0.48f * float(step)) < 1e-4f);
    // The "What is TD?" page tells the reader the same thicknesses.
    QFile page(QStringLiteral(":/welcome_td.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll()).simplified();
    QVERIFY2(text.contains(QStringLiteral("ten steps are %1 mm to %2 mm thick, each %3 mm")
                               .arg(G::thicknessMm(1))
                               .arg(G::thicknessMm(G::steps))
                               .arg(G::thicknessMm(2) - G::thicknessMm(1))),
             qPrintable(text));
}

// A newcomer's first start: the "What is TD?" panel's button opens the deployed test piece without a complaint, in one light
// filament, and its model and STL are the staircase of known thicknesses.
void TestStarterFiles::testPieceOpensFromTheTdPanel()
{
    using G = StarterFiles::TestPieceGeometry;
    // Where the panel looks: the documents folder of this (fresh) home.
    firstStart(AppIdentity::documentsFolder());
    const QString project = documentsDir + QLatin1Char('/') + StarterFiles::TestPieceProject;
    QVERIFY(QFileInfo::exists(project));

    auto window = makeWindow();
    window->resize(1700, 1000);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), 30000));
    BoxAnswerer boxes;
    bool clicked = false;
    whenModal<QDialog>([&](QDialog *dialog) {
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("Load Vizuderi Test")) {
                button->click();
                clicked = true;
            }
        }
        dialog->accept();
    });
    window->ShowWhatIsTD(false);
    QVERIFY(clicked);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ") + ": " + boxes.texts.join(", ")));

    QCOMPARE(QFileInfo(window->projectPath).absoluteFilePath(), QFileInfo(project).absoluteFilePath());
    QCOMPARE(QFileInfo(window->imageFilePath).absoluteFilePath(),
             QFileInfo(documentsDir + QLatin1Char('/') + StarterFiles::TestPiecePicture).absoluteFilePath());
    const std::map<int, FilamentDefPtr> layers = placed(window.get());
    QCOMPARE(layers.size(), size_t(1));
    QCOMPARE(layers.begin()->first, 1);
    QCOMPARE(layers.begin()->second->uuid, StarterFiles::TestPieceFilament);
    QCOMPARE(layers.begin()->second->name, QString::fromLatin1(StarterFiles::TestPieceFilamentName));

    // The model's levels, once the mesh is up.
    std::shared_ptr<HeightMap> map;
    QTRY_VERIFY_WITH_TIMEOUT((map = window->pluginSystem()->host->currentHeightMap()) != nullptr, 60000);
    QVERIFY(map && map->width() > 100 && map->height() > 20);
    // Every column is one level from top to bottom, the levels never fall
    // from left to right, and each step's middle is its own level.
    std::vector<int> columns(map->width());
    for (std::size_t x = 0; x < map->width(); ++x) {
        std::set<int> found;
        for (std::size_t y = 0; y < map->height(); ++y)
            found.insert(map->levels()[y * map->width() + x]);
        QVERIFY2(found.size() == 1, qPrintable(QStringLiteral("column %1").arg(x)));
        columns[x] = *found.begin();
        if (x > 0)
            QVERIFY2(columns[x] >= columns[x - 1], qPrintable(QStringLiteral("column %1").arg(x)));
    }
    std::set<int> stepLevels;
    for (int step = 1; step <= G::steps; ++step) {
        const std::size_t middle = std::size_t((step - 0.5) / G::steps * double(map->width()));
        QCOMPARE(columns[middle], G::level(step));
        stepLevels.insert(G::level(step));
    }
    // A column of cells across a step's edge takes a level between the two
    // steps; at most one such column at each of the nine edges.
    int between = 0;
    for (int level : columns)
        between += stepLevels.count(level) ? 0 : 1;
    QVERIFY2(between <= G::steps - 1, qPrintable(QString::number(between)));

    // The STL the user prints: one closed solid, 4.8 mm at its highest,
    // with the volume of the ten steps.
    QTemporaryDir out;
    const QString stl = out.filePath(QStringLiteral("Vizuderi_Test.stl"));
    QVERIFY(window->WriteOptimizedSTL(stl));
    const libTessel::Mesh mesh = readStlMesh(stl);
    const MeshReport report = checkClosedSolid(mesh);
    QVERIFY2(report.ok(), qPrintable(report.problems.join(QLatin1Char('\n'))));
    QCOMPARE(report.components, std::size_t(1));
    float lowest = 1e9f, highest = -1e9f;
    for (std::size_t i = 0; i < mesh.getVertexCount(); ++i) {
        const float z = mesh.vertices[i * libTessel::Mesh::kVertexStride + 2];
        lowest = std::min(lowest, z);
        highest = std::max(highest, z);
    }
    QVERIFY2(std::abs(lowest) < 1e-4f && std::abs(highest - G::maxDepth()) < 1e-3f,
             qPrintable(QStringLiteral("%1 to %2 mm").arg(lowest).arg(highest)));
    double expected = 0.0;
    for (int step = 1; step <= G::steps; ++step)
        expected += double(G::widthMm) / G::steps * double(G::heightMm) * double(G::thicknessMm(step));
    QVERIFY2(std::abs(report.volume - expected) < 0.03 * expected,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(report.volume).arg(expected)));
    // And as the slicer reads it, where one is installed.
    const QString slicer = QStandardPaths::findExecutable(QStringLiteral("prusa-slicer"));
    if (!slicer.isEmpty()) {
        QProcess info;
        info.start(slicer, {QStringLiteral("--info"), stl});
        QVERIFY(info.waitForFinished(120000));
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(text.contains(QLatin1String("manifold = yes")), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("size_z = 4.8")), qPrintable(text));
        qInfo().noquote() << text.simplified();
    }
    QVERIFY(boxes.titles.isEmpty());
    WindowTestEnv::screenshot(window.get(), QStringLiteral("starter-test-piece.png"));
}

void TestStarterFiles::keysOnTheTdPanelKeepTheCommandLineDocument_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

// A later start with a picture named on the command line: the "What is TD?"
// panel comes up over it, and a key pressed to dismiss the panel closes it;
// the test piece, deployed where the panel's button looks, is not loaded in
// the picture's place.
void TestStarterFiles::keysOnTheTdPanelKeepTheCommandLineDocument()
{
    QFETCH(int, key);
    const QString picture = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
    if (!QFileInfo::exists(picture))
        QSKIP("the scikit-image sample pictures are not installed");
    firstStart(AppIdentity::documentsFolder());
    QVERIFY(QFileInfo::exists(documentsDir + QLatin1Char('/') + StarterFiles::TestPieceProject));
    {
        // The second start: the panel's turn.
        QSettings program = WindowTestEnv::programSettings();
        program.setValue(QStringLiteral("ShowResources"), true);
        program.setValue(QStringLiteral("ShowTDInfo"), true);
        program.setValue(QStringLiteral("showCounter"), 1);
        program.sync();
    }

    BoxAnswerer boxes;
    QPointer<QDialog> panel;
    QString panelName;
    bool pressed = false;
    bool stillOpen = false;
    // Both are timers of this test, so none outlives it.
    QTimer pictureShown;
    QTimer closeCheck;
    closeCheck.setSingleShot(true);
    connect(&closeCheck, &QTimer::timeout, this, [&] {
        if (panel && panel->isVisible()) {
            stillOpen = true;
            panel->done(0);
        }
    });
    std::unique_ptr<MainWindow> window;
    connect(&pictureShown, &QTimer::timeout, this, [&] {
        // The command-line picture opens while the panel is up; the key
        // comes once it is shown.
        if (!panel || !window || window->imageFilePath.isEmpty() || !window->meshModel)
            return;
        pictureShown.stop();
        // The key goes where a person's would: to the panel's focus.
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && panel->isAncestorOf(focus) ? focus : panel.data(), Qt::Key(key));
        pressed = true;
        closeCheck.start(1000);
    });
    whenModal<QDialog>([&](QDialog *dialog) {
        panel = dialog;
        panelName = dialog->objectName();
        pictureShown.start(50);
    });
    window = std::make_unique<MainWindow>(temp.filePath(QStringLiteral("program")), picture, nullptr);
    window->resize(1700, 1000);
    window->show();
    QTRY_VERIFY_WITH_TIMEOUT(pressed, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!panel || !panel->isVisible(), 30000);
    QCOMPARE(panelName, QStringLiteral("whatIsTdDialog"));
    QVERIFY(!stillOpen);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ") + ": " + boxes.texts.join(", ")));
    QVERIFY(window->projectPath.isEmpty());
    QCOMPARE(QFileInfo(window->imageFilePath).absoluteFilePath(), picture);
    QCOMPARE(WindowTestEnv::programSettings().value(QStringLiteral("showCounter")).toInt(), 2);
}

// The "What is TD?" panel says of the starter library's TDs what the library
// itself says: our rounded estimates, a starting point, never measurements.
void TestStarterFiles::tdPanelTellsWhereTheLibraryValuesComeFrom()
{
    firstStart();
    auto window = makeWindow();
    QString shown;
    whenModal<QDialog>([&](QDialog *dialog) {
        if (QTextBrowser *page = dialog->findChild<QTextBrowser *>())
            shown = page->toPlainText().simplified();
        dialog->accept();
    });
    window->ShowWhatIsTD(false);
    QVERIFY(!shown.isEmpty());

    QStringList notes;
    collectTexts(QJsonDocument::fromJson(readBytes(programFolder + QLatin1Char('/') + StarterFiles::LibraryFile))
                     .object()
                     .value(QStringLiteral("Notes")),
                 notes);
    const QString library = notes.join(QLatin1Char(' ')).simplified();
    // Both name the figures the same way.
    for (const char *words : {"our own rounded estimates", "not measurements of any product"}) {
        QVERIFY2(library.contains(QLatin1String(words)), words);
        QVERIFY2(shown.contains(QLatin1String(words)), qPrintable(QLatin1String(words) + QStringLiteral(": ") + shown));
    }
    QVERIFY2(shown.contains(QLatin1String("starting point")), qPrintable(shown));
    // And the page claims no measuring of its own.
    static const QRegularExpression claim(QStringLiteral("(were|was|been) measured"),
                                          QRegularExpression::CaseInsensitiveOption);
    QVERIFY2(!claim.match(shown).hasMatch(), qPrintable(claim.match(shown).captured(0) + QStringLiteral(": ") + shown));
}

QTEST_MAIN(TestStarterFiles)
#include "tst_starterfiles.moc"
