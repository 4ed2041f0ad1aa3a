// What a first start brings: the starter filament library and the example
// project, as the build puts them beside the program and the deployment
// copies them into a fresh configuration folder; the dock filled with the
// starter filaments, starter filaments dragged from the dock onto the Color
// Core, and the example project opened again from where it was deployed.

#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/BoxAnswerer.h"
#include "../support/WindowTestEnv.h"
#include "StarterFiles.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "filaments/FilamentRow.h"
#include "filaments/FilamentTree.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/SliderControl.h"
#include "project/ProjectState.h"
#include "startup/DefaultFileDeployment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QScrollArea>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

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

    // A fresh configuration folder, deployed as a first start does.
    void firstStart()
    {
        configDir = temp.filePath(QStringLiteral("config%1").arg(++configCount));
        QVERIFY(WindowTestEnv::useConfigFolder(configDir));
        // The welcome dialogs are not what these tests look at.
        QSettings program = WindowTestEnv::programSettings();
        program.setValue(QStringLiteral("ShowResources"), false);
        program.setValue(QStringLiteral("ShowTDInfo"), false);
        program.sync();
        QSettings(QString::fromLatin1(AppIdentity::OrganizationName), QStringLiteral("Tintara-Filaments")).clear();
        QVERIFY(DeployDefaultUserFiles(configDir, {programFolder, QDateTime::currentDateTime(),
                                                   temp.filePath(QStringLiteral("documents"))}));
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
    for (const QString &name : {StarterFiles::LibraryFile, StarterFiles::ExampleProject, StarterFiles::ExamplePicture}) {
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
    for (int turn = 0; turn < 50; ++turn)
        QTest::qWait(20);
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

QTEST_MAIN(TestStarterFiles)
#include "tst_starterfiles.moc"
