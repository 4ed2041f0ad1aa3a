// The built Planisher plugin in the real program's hands: loaded by the
// plugin manager, announced on the host's bus, offered as sessions, run as
// "mesh.flatten" in save plans beside the nesting plugin and the STL output,
// and its "Flat Tools" commands run end to end over a small project.
#include "filaments/FilamentDef.h"
#include "image/BrightnessCurves.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginManager.h"
#include "plugins/PrivatePluginHost.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"
#include "startup/AppResources.h"
#include "../PluginHostProject.h"
#include "../PiecesFit.h"
#include "../StlPieces.h"
#include "../../support/BoxAnswerer.h"
#include "../../support/FifoRescue.h"
#include "../../support/ForeignCopy.h"
#include "../../support/ForeignWriter.h"
#include "../../support/LogCapture.h"
#include "../../support/PostedEvents.h"
#include "../../support/WhenModal.h"
#include "MeshChecker.h"

#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <addin_base/PluginInterfaces.h>
#include <panelry/ForegroundWait.h>
#include <panelry/ProgressCenter.h>
#include <tessel/Mesh.h>

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeWidget>
#include <QtConcurrent>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace {

// The shared host project, named "relief" as a saved project is.
struct Project : PluginHostProject
{
    Project(const QList<QPair<QString, QColor>>& stack, int step, int topLevel, int lowLevel, float layerMm = 0.12f,
            float firstMm = 0.24f, float minDepthMm = 0.24f, const QList<int>& sliderLevels = {},
            const QImage& photograph = {})
        : PluginHostProject(stack, step, topLevel, lowLevel, layerMm, firstMm, minDepthMm, sliderLevels, photograph)
    {
        host->setProjectName(QStringLiteral("relief"));
    }
};

// The plugin manager with the program's own plugins and the given files.
struct Loaded
{
    PrivatePluginHost privateHost;
    PluginManager manager;
    QObject* planisher = nullptr;

    Loaded(Project& project, bool withInkwell = false)
        : privateHost(project.state.get())
    {
        manager.setHostInterface(project.host.get());
        manager.registerBuiltinPlugins(&privateHost);
        if (withInkwell)
            manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
        manager.loadSinglePlugin(QStringLiteral(PLANISHER_PLUGIN_PATH));
        for (PluginInterface* p : manager.plugins()) {
            if (p->name() == QLatin1String("PlanisherPlugin"))
                planisher = dynamic_cast<QObject*>(p);
        }
    }
    template <typename I>
    I* as() const
    {
        return qobject_cast<I*>(planisher);
    }
};

QStringList bundleNames(const MeshBundle& bundle)
{
    QStringList names;
    for (int i = 0; i < bundle.meshes.size(); ++i)
        names << bundle.meta.value(QString::number(i)).toString();
    return names;
}

QStringList keysOf(const QList<LooseJob>& jobs)
{
    QStringList keys;
    for (const LooseJob& job : jobs)
        keys << job.key;
    return keys;
}

// Runs a plan on a pool thread, as the export command does, with the event
// loop turning meanwhile.
bool runOnPool(PluginHost* host, const QList<LooseJob>& plan, PipelineContext* context, QString* error)
{
    QString err;
    QFuture<bool> done = QtConcurrent::run(QThreadPool::globalInstance(),
                                           [host, plan, context, &err] { return host->runLoosePlan(plan, context, &err); });
    QDeadlineTimer deadline(120000);
    while (!done.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (!done.isFinished()) {
        *error = QStringLiteral("the plan did not finish");
        return false;
    }
    *error = err;
    return done.result();
}

// Restores the global pool's size at the end of a test.
struct PoolLimit
{
    int saved = QThreadPool::globalInstance()->maxThreadCount();
    explicit PoolLimit(int threads) { QThreadPool::globalInstance()->setMaxThreadCount(threads); }
    ~PoolLimit() { QThreadPool::globalInstance()->setMaxThreadCount(saved); }
};

const QList<QPair<QString, QColor>> kNestStack{{"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                                               {"Black", Qt::black}, {"Blue", Qt::blue},   {"Yellow", Qt::yellow}};
const QList<QPair<QString, QColor>> kThreeStack{{"White", Qt::white}, {"Red", Qt::red}, {"Black", Qt::black}};

} // namespace

class TestPlanisherHost : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        tintaraInitResources();
        fillBrightnessCurveTable();
    }
    void loadedAndAnnounced();
    void capabilities();
    void flatFillSessionStartsOneFirstLayerThick();
    void unknownJobKey();
    void failedJobsNameTheirForm_data();
    void failedJobsNameTheirForm();
    void planWithNestingAndOutput_data();
    void planWithNestingAndOutput();
    void repeatedFilamentsGetTheirOwnFiles();
    void wrongMeshRestoresAutosave();
    void noPictureNoMesh();
    void exportIntoProjectFolder_data();
    void exportIntoProjectFolder();
    void okBeforeTheMeshesAreBuilt();
    void folderEndingInTheProjectName();
    void laterExportReplacesOnlyItsOwnFiles();
    void filesOthersWriteMeanwhileStay();
    void pieceReplacedSinceStays();
    void recordThatIsNoPlainFile_data();
    void recordThatIsNoPlainFile();
    void photographFaceDownDoubleSided();
    void thicknessIsTheFilesHeight_data();
    void thicknessIsTheFilesHeight();
    void impossibleSizesFailWithAReason_data();
    void impossibleSizesFailWithAReason();
    void unmadeFolderNamesTheFiles();
    void unwritableFilesAreNamed_data();
    void unwritableFilesAreNamed();
    void refusedPlanWritesDirectly_data();
    void refusedPlanWritesDirectly();
    void withoutOutputStepRefused_data();
    void withoutOutputStepRefused();
    void commandsGivenMeanwhileRunAfterTheExport_data();
    void commandsGivenMeanwhileRunAfterTheExport();
    void flatFillLevelChangedJustBeforeOk();
    void borderKept_data();
    void borderKept();
};

void TestPlanisherHost::loadedAndAnnounced()
{
    Project project(kThreeStack, 4, 12, 8);
    QSignalSpy posted(project.host->pluginContext()->eventBus(), &AddinBase::EventBus::posted);
    Loaded loaded(project);
    QVERIFY2(PluginManager::pendingFailures().isEmpty(),
             qPrintable(PluginManager::pendingFailures().value(0).second));
    QVERIFY(loaded.planisher);
    QCOMPARE(loaded.planisher->metaObject()->className(), "MeshToolsPlugin");
    QCOMPARE(loaded.manager.pluginVersion(QStringLiteral("PlanisherPlugin")), QStringLiteral("1.1.3"));
    QVERIFY(loaded.as<IProvidesOptionsSession>());
    QVERIFY(loaded.as<ILooseJobProvider>());
    QVERIFY(loaded.as<ICapabilityDescriptor>());
    QVERIFY(!loaded.as<IPrivateHostAccess>());

    int announcements = 0;
    for (const auto& call : posted) {
        const QVariantMap payload = call.at(1).toMap();
        if (payload.value("name").toString() != QLatin1String("FlatMesh"))
            continue;
        ++announcements;
        QCOMPARE(call.at(0).toString(), QStringLiteral("providers/announce"));
        const QString id = payload.value("providerId").toString();
        QVERIFY(id.startsWith("Planisher@"));
        QVERIFY(!QUuid(id.mid(10)).isNull());
        QCOMPARE(id.size(), 10 + 36);
        QCOMPARE(payload.value("caps").toStringList(), QStringList({"mesh.flatten@1", "mesh.flatfill@1"}));
    }
    QCOMPARE(announcements, 1);

    QMenu* menu = project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"));
    QVERIFY(menu);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    QCOMPARE(texts, QStringList({"Planisher (Export Flat STLs)", "FlatFill (Fill Mesh to Level)"}));
}

void TestPlanisherHost::capabilities()
{
    Project project(kThreeStack, 4, 12, 8);
    Loaded loaded(project);
    auto* options = loaded.as<IProvidesOptionsSession>();
    auto* jobs = loaded.as<ILooseJobProvider>();
    auto* io = loaded.as<ICapabilityDescriptor>();
    QVERIFY(options && jobs && io);
    QCOMPARE(options->optionKeys(), QStringList({"mesh.flatten", "mesh.flatfill"}));
    QCOMPARE(jobs->jobKeys(), options->optionKeys());

    const CapabilityIO flatten = io->ioFor(QStringLiteral("mesh.flatten"));
    QCOMPARE(flatten.required, QStringList({"heightmap", "dualHeightMaps"}));
    QCOMPARE(flatten.produces, QList<QStringList>({{"meshes"}}));
    QVERIFY(!flatten.reserved);
    const CapabilityIO fill = io->ioFor(QStringLiteral("mesh.flatfill"));
    QCOMPARE(fill.required, QStringList({"dualHeightMaps"}));
    QCOMPARE(fill.produces, QList<QStringList>({{"meshes"}}));
    for (const char* other : {"mesh.flattop", "Mesh.flatten", "output.stl"}) {
        const CapabilityIO none = io->ioFor(QString::fromLatin1(other));
        QVERIFY(none.required.isEmpty() && none.produces.isEmpty());
    }

    QObject owner;
    const auto sessions =
        project.host->optionSessions({"mesh.flat*"}, nullptr, &owner, nullptr, QJsonObject{{"ignored", 1}}, {});
    QStringList keys;
    for (IOptionsSession* s : sessions) {
        keys << s->key();
        QCOMPARE(dynamic_cast<QObject*>(s)->parent(), &owner);
    }
    QCOMPARE(keys, QStringList({"mesh.flatten", "mesh.flatfill"}));
    QVERIFY(!options->createOptionsSession(QStringLiteral("mesh.flattop"), nullptr, &owner, nullptr, {}));
}

void TestPlanisherHost::flatFillSessionStartsOneFirstLayerThick()
{
    Project project(kThreeStack, 4, 12, 8, 0.08f, 0.2f);
    Loaded loaded(project);
    QObject owner;
    IOptionsSession* fill = loaded.as<IProvidesOptionsSession>()->createOptionsSession(
        QStringLiteral("mesh.flatfill"), nullptr, &owner, nullptr, {});
    QVERIFY(fill);
    QCOMPARE(fill->toJson().value("capHeightMm").toDouble(), double(0.2f));
    QCOMPARE(fill->toJson().value("flatfill").toBool(), false);
    IOptionsSession* flatten = loaded.as<IProvidesOptionsSession>()->createOptionsSession(
        QStringLiteral("mesh.flatten"), nullptr, &owner, nullptr, QJsonObject{{"flattening", true}});
    // Saved settings are not applied: a new session starts off.
    QVERIFY(flatten && !flatten->isActive());
}

void TestPlanisherHost::unknownJobKey()
{
    Project project(kThreeStack, 4, 12, 8);
    Loaded loaded(project);
    LooseJob job;
    job.key = QStringLiteral("mesh.flattop");
    bool changed = true;
    QString error = QStringLiteral("untouched");
    QVERIFY(!loaded.as<ILooseJobProvider>()->runJob(job, changed, &error));
    QVERIFY(!changed);
    QCOMPARE(error, QStringLiteral("untouched"));
}

void TestPlanisherHost::failedJobsNameTheirForm_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("emptyBundle");
    QTest::addColumn<QString>("error");
    QTest::newRow("bundle form") << "mesh.flatten" << true << "flatten (DHM) failed: no layer maps to flatten";
    QTest::newRow("mesh form without an output file") << "mesh.flatten" << false << "flatten failed";
    QTest::newRow("flat fill without maps") << "mesh.flatfill" << false << "flatTop failed: no layer maps to fill";
}

// A failing job says which form failed, and why when it knows; the context
// keeps no meshes and `changed` stays false.
void TestPlanisherHost::failedJobsNameTheirForm()
{
    QFETCH(QString, key);
    QFETCH(bool, emptyBundle);
    QFETCH(QString, error);
    Project project(kThreeStack, 4, 12, 8);
    Loaded loaded(project);
    PipelineContext context;
    context.setHeightmap(project.host->currentHeightMap());
    if (emptyBundle)
        context.setDhmBundle(std::make_shared<DHMBundle>());
    LooseJob job;
    job.key = key;
    job.context = &context;
    bool changed = true;
    QString text;
    QVERIFY(!loaded.as<ILooseJobProvider>()->runJob(job, changed, &text));
    QVERIFY(!changed);
    QCOMPARE(text, error);
    QVERIFY(!context.meshes());
}

void TestPlanisherHost::planWithNestingAndOutput_data()
{
    QTest::addColumn<bool>("nests");
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("fromPool");
    for (bool nests : {true, false}) {
        for (int threads : {1, 2}) {
            for (bool fromPool : {false, true}) {
                QTest::addRow("%s, %d thread(s), run from %s", nests ? "nests" : "no nests", threads,
                              fromPool ? "the pool" : "the window")
                    << nests << threads << fromPool;
            }
        }
    }
}

// Nesting, flattening and the STL output in one save plan: ordered by the
// sessions' answers, with the host's finaliser before the output, and
// finishing on a pool of one or two threads whichever thread runs the plan.
void TestPlanisherHost::planWithNestingAndOutput()
{
    QFETCH(bool, nests);
    QFETCH(int, threads);
    QFETCH(bool, fromPool);
    // With six colours the nesting finds a nest; with three there is nothing
    // to nest and flattening works on the host's model itself.
    Project project(nests ? kNestStack : kThreeStack, nests ? 5 : 4, nests ? 30 : 12, nests ? 13 : 8);
    Loaded loaded(project, true);
    QTemporaryDir out;
    const PoolLimit pool(threads);

    QObject owner;
    const auto sessions = project.host->optionSessions({"output.stl", "mesh.flatten", "mesh.nest"}, nullptr, &owner,
                                                       nullptr, {}, {});
    QCOMPARE(sessions.size(), 3);
    for (IOptionsSession* s : sessions) {
        QObject* state = s->state();
        if (s->key() == QLatin1String("mesh.nest"))
            state->setProperty("enabled", true);
        else if (s->key() == QLatin1String("mesh.flatten"))
            state->setProperty("flattening", true);
        else {
            state->setProperty("outputFolder", out.path());
            state->setProperty("projectName", QStringLiteral("P"));
        }
    }
    PipelineContext context;
    QString error;
    const QString outputFile = out.filePath(QStringLiteral("P.tnt"));
    const auto plan = project.host->planJobsWithOverrides(sessions, &context, QStringLiteral("Tintara"),
                                                          QJsonObject{{"output_file", outputFile}}, {}, &error);
    QCOMPARE(keysOf(plan), QStringList({"mesh.nest", "mesh.flatten", "mesh.finalize.standard", "output.stl"}));

    const bool ok = fromPool ? runOnPool(project.host.get(), plan, &context, &error)
                             : project.host->runLoosePlan(plan, &context, &error);
    QVERIFY2(ok, qPrintable(error));
    QCOMPARE(context.has(QStringLiteral("dualHeightMaps")), nests);
    const auto bundle = context.meshes();
    QVERIFY(bundle && !bundle->meshes.isEmpty());
    const QStringList names = bundleNames(*bundle);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    QCOMPARE(bundle->meta.value("full_name").toBool(), true);
    QStringList expected;
    for (const QString& name : names) {
        QVERIFY2(name.startsWith(out.path() + "/P_"), qPrintable(name));
        expected << QFileInfo(name).fileName() + ".stl";
    }
    expected.sort();
    QCOMPARE(stlFiles(out.path()), expected);
    for (const QString& file : expected) {
        const libTessel::Mesh mesh = readStl(out.filePath(file));
        QVERIFY2(!mesh.indices.empty(), qPrintable(file));
    }
}

void TestPlanisherHost::repeatedFilamentsGetTheirOwnFiles()
{
    // Black twice: once in the nest, once in the base.
    Project project({{"Black", Qt::black}, {"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                     {"White", Qt::white}, {"Yellow", Qt::yellow}},
                    5, 30, 17);
    Loaded loaded(project, true);
    QObject owner;
    const auto sessions =
        project.host->optionSessions({"mesh.flatten", "mesh.nest"}, nullptr, &owner, nullptr, {}, {});
    for (IOptionsSession* s : sessions)
        s->state()->setProperty(s->key() == QLatin1String("mesh.nest") ? "enabled" : "flattening", true);
    PipelineContext context;
    QString error;
    const auto plan = project.host->planJobsWithOverrides(sessions, &context, QStringLiteral("Tintara"),
                                                          QJsonObject{{"output_file", "/out/relief.stl"}}, {}, &error);
    QCOMPARE(keysOf(plan), QStringList({"mesh.nest", "mesh.flatten"}));
    QVERIFY2(project.host->runLoosePlan(plan, &context, &error), qPrintable(error));
    const QStringList names = bundleNames(*context.meshes());
    QVERIFY2(names.size() >= 5, qPrintable(names.join(',')));
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    for (const QString& name : names)
        QVERIFY2(name.startsWith("/out/relief_") && !name.mid(5).contains('/'), qPrintable(name));
}

// A flatten job for a model that is no longer the current one fails and
// leaves autosave on, as it found it.
void TestPlanisherHost::wrongMeshRestoresAutosave()
{
    Project project(kThreeStack, 4, 12, 8);
    Loaded loaded(project);
    QSignalSpy autosave(project.host.get(), &PluginHost::SetDisableAutosave);
    QTemporaryDir out;
    PipelineContext context;
    LooseJob job;
    job.key = QStringLiteral("mesh.flatten");
    job.context = &context;
    job.params = QJsonObject{{"meshId", QString::number(project.host->currentMeshId() + 7)},
                             {"output_file", out.filePath("P.tnt")}};
    bool changed = true;
    QString error;
    QVERIFY(!loaded.as<ILooseJobProvider>()->runJob(job, changed, &error));
    QVERIFY(!changed);
    QCOMPARE(error, QStringLiteral("flatten failed"));
    QVERIFY(!project.host->autosaveDisabled());
    QVERIFY(!context.has(QStringLiteral("meshes")));
    if (!autosave.isEmpty())
        QCOMPARE(autosave.last().first().toBool(), false);
}

void TestPlanisherHost::noPictureNoMesh()
{
    Project project({}, 4, 12, 8);
    Loaded loaded(project);
    QSignalSpy autosave(project.host.get(), &PluginHost::SetDisableAutosave);
    BoxAnswerer boxes;
    QMenu* menu = project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"));
    QVERIFY(menu);
    for (QAction* action : menu->actions()) {
        boxes.titles.clear();
        boxes.texts.clear();
        autosave.clear();
        action->trigger();
        QCOMPARE(boxes.titles, QStringList{"No Mesh Available"});
        QCOMPARE(boxes.texts, QStringList{"You need to load an image or project first."});
        QCOMPARE(autosave.size(), 2);
        QCOMPARE(autosave.first().first().toBool(), true);
        QCOMPARE(autosave.last().first().toBool(), false);
        QVERIFY(!project.host->autosaveDisabled());
    }
}

namespace {

// Drives the mesh viewer dialog of a running command: waits for the meshes,
// sets the flatten boxes, picks the STL output with the given folder and
// name (when `folder` is not empty) and presses OK.
void driveDialog(const QString& folder, const QString& name, bool faceDown, bool doubleSided, bool* done,
                 std::function<void()> beforeOk = {}, bool inFolder = true, bool waitForMeshes = true)
{
    // The wait dialog of the mesh build may come first; it closes by itself.
    const std::function<bool(QDialog*)> meshViewer = [](QDialog* dialog) {
        return QByteArray(dialog->metaObject()->className()) == "MeshViewerDialog";
    };
    whenModal<QDialog>([=](QDialog* dialog) {
        for (QCheckBox* box : dialog->findChildren<QCheckBox*>()) {
            if (box->text().startsWith(QLatin1String("Face-down")))
                box->setChecked(faceDown);
            if (box->text() == QLatin1String("Double sided"))
                box->setChecked(doubleSided);
        }
        if (!folder.isEmpty()) {
            auto* panel = dialog->findChild<CapabilityPanelWidget*>();
            for (int i = 0; panel && i < panel->sessions().size(); ++i) {
                IOptionsSession* session = panel->sessions()[i];
                if (session->key() != QLatin1String("output.stl"))
                    continue;
                session->state()->setProperty("outputFolder", folder);
                session->state()->setProperty("projectName", name);
                session->state()->setProperty("saveProjectInFolder", inFolder);
                panel->activeSwitch(i)->setChecked(true);
            }
        }
        // The meshes of the chosen options before OK.
        if (waitForMeshes) {
            auto* list = dialog->findChild<QTreeWidget*>();
            QTRY_VERIFY_WITH_TIMEOUT(list && list->topLevelItemCount() > 0, 30000);
            // The rebuild the boxes scheduled has started (its delay is well
            // under this), so OK waits for the meshes of these settings.
            QVERIFY(timersDueWithin(500));
        }
        if (beforeOk)
            beforeOk();
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        *done = true;
    }, meshViewer);
}

// Waits until the command's export row in the progress centre finished.
bool waitForExport(PluginHost* host)
{
    QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        MultiWaitDialog* rows = host->progressCenter()->dialog();
        if (rows && (!rows->rowKeys().contains("mesh.flatten") || !rows->isRowRunning("mesh.flatten")) &&
            QThreadPool::globalInstance()->activeThreadCount() == 0)
            return true;
    }
    return false;
}

} // namespace

// OK with the STL output into out/P: the project is saved as out/P/P.tnt
// with its instructions and thickness, the meshes go through the output plan.
void TestPlanisherHost::exportIntoProjectFolder_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one pool thread") << 1;
    QTest::newRow("two pool threads") << 2;
}

void TestPlanisherHost::exportIntoProjectFolder()
{
    QFETCH(int, threads);
    // 12 levels of 0.2 mm on a 0.2 mm first layer, 0.6 mm minimum depth.
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    QSignalSpy autosave(project.host.get(), &PluginHost::SetDisableAutosave);
    const PoolLimit pool(threads);
    bool done = false;
    driveDialog(out.path(), QStringLiteral("P"), true, true, &done);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));

    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().at(0).toString(), out.filePath("P/P.tnt"));
    const QJsonObject info = saved.first().at(3).toJsonObject();
    QVERIFY(info.value("planisher_info").toString().startsWith("Planisher Printing Instructions:"));
    QVERIFY(info.value("swap_instructions").toString().startsWith("Swap Instructions:"));
    QCOMPARE(info.value("thickness_info").toString(),
             QStringLiteral("The model is 5.00mm thick.\nThe region from 2.00 to 3.20mm could have a Height Range "
                            "Modifier to minimize print time.\n"));
    QCOMPARE(autosave.last().first().toBool(), false);

    const QStringList files = stlFiles(out.filePath("P"));
    QVERIFY2(files.contains("P_Transparent.stl"), qPrintable(files.join(',')));
    QVERIFY2(files.filter(" (Back)").size() == 3, qPrintable(files.join(',')));
    for (const QString& file : files) {
        QVERIFY2(file.startsWith("P_"), qPrintable(file));
        QVERIFY2(!readStl(out.filePath("P/" + file)).indices.empty(), qPrintable(file));
    }
}

// OK pressed before the first build ran: the export waits for the meshes
// instead of writing none.
void TestPlanisherHost::okBeforeTheMeshesAreBuilt()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    bool done = false;
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done, {}, false, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QCOMPARE(stlFiles(out.path()),
             QStringList({"P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"}));
}

// The STL output's own-folder box off, in a folder whose name ends in the
// project's name: the project and its files go into that very folder.
void TestPlanisherHost::folderEndingInTheProjectName()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    bool done = false;
    driveDialog(out.filePath("SHIP"), QStringLiteral("P"), false, false, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().at(0).toString(), out.filePath("SHIP/P.tnt"));
    QCOMPARE(stlFiles(out.filePath("SHIP")),
             QStringList({"P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"}));
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"SHIP"});
}

// A face-down double-sided export, then a plain one into the same folder:
// the back pieces and the cap of the first go once the second has written
// its files; the window's own STL and the nested export's pieces of the same
// project stay.
void TestPlanisherHost::laterExportReplacesOnlyItsOwnFiles()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    const QStringList others{"P_Back_100x100.stl", "P_Base_Brand_Black.stl", "P_Nest1_Brand_Red.stl"};
    for (const QString& name : others) {
        QFile file(out.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a flat piece");
    }
    BoxAnswerer boxes;
    bool done = false;
    driveDialog(out.path(), QStringLiteral("P"), true, true, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QStringList first = stlFiles(out.path());
    QVERIFY2(first.contains("P_Transparent.stl") && first.filter(" (Back)").size() == 3, qPrintable(first.join(',')));
    for (const QString& name : others)
        QVERIFY2(first.contains(name), qPrintable(first.join(',')));

    done = false;
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    // The earlier files go once the export has ended, which on a busy
    // machine may be late.
    QStringList expected = others;
    expected << "P_Brand_Black.stl" << "P_Brand_Red.stl" << "P_Brand_White.stl";
    expected.sort();
    QTRY_COMPARE_WITH_TIMEOUT(stlFiles(out.path()), expected, 30000);
    for (const QString& name : others)
        QCOMPARE(QFile(out.filePath(name)).size(), qint64(16));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
}

// Another program edits the user's MyHandMade.3mf and writes B.stl in the
// export folder every 5 ms while the first export runs: neither is the
// export's, so the second export, which removes the first one's back pieces
// and cap, leaves both as the other program left them.
void TestPlanisherHost::filesOthersWriteMeanwhileStay()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    BoxAnswerer boxes;
    bool done = false;
    {
        QFile handMade(out.filePath("MyHandMade.3mf"));
        QVERIFY(handMade.open(QIODevice::WriteOnly));
        handMade.write("mine");
    }
    {
        ForeignWriter editor(out.filePath("MyHandMade.3mf"));
        ForeignWriter writer(out.filePath("B.stl"));
        QVERIFY(editor.isWriting() && writer.isWriting());
        driveDialog(out.path(), QStringLiteral("P"), true, true, &done, {}, false);
        project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
        QVERIFY(done);
        QVERIFY(waitForExport(project.host.get()));
        QVERIFY(editor.isWriting() && writer.isWriting());
    }
    QVERIFY2(stlFiles(out.path()).contains("P_Transparent.stl"), qPrintable(stlFiles(out.path()).join(',')));
    const auto bytes = [&](const QString& name) {
        QFile file(out.filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray handMade = bytes("MyHandMade.3mf");
    const QByteArray b = bytes("B.stl");
    QVERIFY(handMade.startsWith("minex") && b.size() > 1);

    done = false;
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    // The earlier pieces go once the export has ended.
    QTRY_COMPARE_WITH_TIMEOUT(stlFiles(out.path()),
                              QStringList({"B.stl", "P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"}),
                              30000);
    QCOMPARE(bytes("MyHandMade.3mf"), handMade);
    QCOMPARE(bytes("B.stl"), b);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
}

// After a flat export with back pieces, another program puts a file of its
// own under one back piece's name; the next export without back pieces
// removes the other earlier pieces and leaves that file as it was put there,
// without a word of it.
void TestPlanisherHost::pieceReplacedSinceStays()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QTemporaryDir elsewhere;
    BoxAnswerer boxes;
    bool done = false;
    driveDialog(out.path(), QStringLiteral("P"), true, true, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    const QStringList first = stlFiles(out.path());
    const QStringList backs = first.filter(" (Back)");
    QVERIFY2(first.contains("P_Transparent.stl") && backs.size() == 3, qPrintable(first.join(',')));

    const QByteArray theirs("solid theirs\nendsolid theirs\n");
    {
        QFile file(elsewhere.filePath("theirs.stl"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(theirs);
    }
    const QString replaced = backs.first();
    QVERIFY(copyAsAnotherProgram(elsewhere.filePath("theirs.stl"), out.filePath(replaced)));

    LogCapture log;
    done = false;
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QStringList expected{replaced, "P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"};
    expected.sort();
    QTRY_COMPARE_WITH_TIMEOUT(stlFiles(out.path()), expected, 30000);
    QFile file(out.filePath(replaced));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), theirs);
    QTRY_VERIFY2_WITH_TIMEOUT(log.has("Removed the earlier flat export's"), qPrintable(log.lines().join('\n')), 30000);
    for (const QString& line : log.lines())
        QVERIFY2(!line.contains(replaced), qPrintable(line));
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
}

void TestPlanisherHost::recordThatIsNoPlainFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a link to a file outside the folder") << "link";
    QTest::newRow("a FIFO") << "fifo";
}

// Under the name of the export's record (".P.flat.files") another program
// put a link to a user's file elsewhere, or a FIFO: the export ends, neither
// writing through the link nor waiting on the FIFO, and leaves a plain record
// of its pieces; the user's file is byte for byte what it was.
void TestPlanisherHost::recordThatIsNoPlainFile()
{
    QFETCH(QString, kind);
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QTemporaryDir elsewhere;
    const QString users = elsewhere.filePath("notes.txt");
    const QByteArray usersBytes("the user's own notes, not an export record\n");
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(usersBytes);
    }
    const QString record = out.filePath(".P.flat.files");
    if (kind == "fifo")
        QVERIFY(makeFifo(record));
    else
        QVERIFY(QFile::link(users, record));
    BoxAnswerer boxes;
    bool done = false;
    bool exported = false;
    bool rescued = false;
    {
        FifoRescue rescue(record, 10000);
        driveDialog(out.path(), QStringLiteral("P"), false, false, &done, {}, false);
        project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
        exported = waitForExport(project.host.get());
        rescued = rescue.rescued();
    }
    QVERIFY(done);
    QVERIFY(exported);
    QVERIFY2(!rescued, "the export waited for a writer of the FIFO");
    const QStringList pieces{"P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"};
    QCOMPARE(stlFiles(out.path()), pieces);
    QCOMPARE(QFile(users).size(), qint64(usersBytes.size()));
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), usersBytes);
    }
    const QFileInfo recordInfo(record);
    QVERIFY(!recordInfo.isSymLink());
    QVERIFY(recordInfo.isFile());
    QFile recordFile(record);
    QVERIFY(recordFile.open(QIODevice::ReadOnly));
    const QByteArray recorded = recordFile.readAll();
    for (const QString& piece : pieces)
        QVERIFY2(recorded.contains(piece.toUtf8()), recorded.constData());
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(',')));
}

// A photograph as the program turns it into levels, flattened face down
// and double sided: every file written is a closed solid.
void TestPlanisherHost::photographFaceDownDoubleSided()
{
    QImage photo(QStringLiteral(TINTARA_TEST_PHOTO));
    if (photo.isNull())
        QFAIL("the photograph is missing: scripts/install-deps.sh installs python3-skimage");
    photo = photo.scaledToWidth(160, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    Project project(kThreeStack, 4, 12, 0, 0.2f, 0.2f, 0.6f, {}, photo);
    Loaded loaded(project);
    QTemporaryDir out;
    bool done = false;
    driveDialog(out.path(), QStringLiteral("photo"), true, true, &done);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    const QStringList files = stlFiles(out.filePath("photo"));
    // Three layers, their three backs and the cap.
    QCOMPARE(files.size(), 7);
    for (const QString& file : files) {
        const libTessel::Mesh mesh = readStl(out.filePath("photo/" + file));
        QVERIFY2(!mesh.indices.empty(), qPrintable(file));
        const MeshReport report = checkClosedSolid(mesh);
        QVERIFY2(report.ok(), qPrintable(file + ": " + report.problems.join("; ")));
    }
}

namespace {

struct ZSpan
{
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    void add(const libTessel::Mesh& mesh)
    {
        for (std::size_t v = 2; v < mesh.vertices.size(); v += libTessel::Mesh::kVertexStride) {
            lo = std::min(lo, mesh.vertices[v]);
            hi = std::max(hi, mesh.vertices[v]);
        }
    }
};

// The three figures of "thickness_info", in millimetres.
QList<double> thicknessFigures(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^The model is ([0-9.]+)mm thick\\.\nThe region from ([0-9.]+) to ([0-9.]+)mm could have"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble()};
}

} // namespace

void TestPlanisherHost::thicknessIsTheFilesHeight_data()
{
    // The region worth a height range modifier is the relief's solid floor:
    // at the bottom face up, at the top face down, around the plane where
    // the backs meet the layers when double sided.
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("faceDown");
    QTest::addColumn<bool>("doubleSided");
    QTest::addColumn<QString>("region");
    // Ticking "Double sided" ticks face down too; a person may untick it again.
    QTest::addColumn<bool>("faceUpAgain");
    QTest::newRow("flatten face up") << 0 << false << false << "bottom" << false;
    QTest::newRow("flatten face down") << 0 << true << false << "top" << false;
    QTest::newRow("flatten double sided") << 0 << false << true << "middle" << false;
    QTest::newRow("flatten face down, double sided") << 0 << true << true << "middle" << false;
    QTest::newRow("flatten double sided, face up again") << 0 << false << true << "middle" << true;
    QTest::newRow("flat fill") << 1 << false << false << "bottom" << false;
}

// A photograph in 26 levels of 0.12 mm on a 0.24 mm first layer, exported
// by the menu command: the thickness saved with the project is the height
// of the STL files written, read back from the disk.
void TestPlanisherHost::thicknessIsTheFilesHeight()
{
    QFETCH(int, command);
    QFETCH(bool, faceDown);
    QFETCH(bool, doubleSided);
    QFETCH(QString, region);
    QFETCH(bool, faceUpAgain);
    QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/wood-d.webp"));
    if (photo.isNull())
        QFAIL("wood-d.webp is missing or unreadable: gnome-backgrounds and the Qt WebP plugin are needed");
    photo = photo.scaledToWidth(120, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    const float minDepth = 0.6f;
    Project project(kThreeStack, 8, 26, 0, 0.12f, 0.24f, minDepth, {}, photo);
    Loaded loaded(project);
    QTemporaryDir out;
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    bool done = false;
    const auto untickFaceDown = [faceUpAgain] {
        if (!faceUpAgain)
            return;
        for (QCheckBox* box : QApplication::activeModalWidget()->findChildren<QCheckBox*>()) {
            if (box->text().startsWith(QLatin1String("Face-down")) && box->isChecked())
                box->click();
        }
    };
    driveDialog(out.path(), QStringLiteral("wood"), faceDown, doubleSided, &done, untickFaceDown);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(command)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QCOMPARE(saved.size(), 1);
    const QList<double> figures = thicknessFigures(saved.first().at(3).toJsonObject().value("thickness_info").toString());
    QCOMPARE(figures.size(), 3);

    const QString folder = out.filePath(QStringLiteral("wood"));
    const QStringList files = stlFiles(folder);
    QVERIFY(files.size() >= 3);
    ZSpan all, layers;
    for (const QString& file : files) {
        const libTessel::Mesh mesh = readStl(folder + '/' + file);
        QVERIFY2(!mesh.indices.empty(), qPrintable(file));
        all.add(mesh);
        if (!file.contains(QLatin1String("(Back)")) && !file.endsWith(QLatin1String("_Transparent.stl")))
            layers.add(mesh);
    }
    // The cap only under a model turned face down, and the printing guide
    // says how the pieces lie as they were written.
    const bool cap = files.contains(QStringLiteral("wood_Transparent.stl"));
    if (command == 0) {
        QCOMPARE(cap, faceDown || (doubleSided && !faceUpAgain));
        const QString guide = saved.first().at(3).toJsonObject().value("planisher_info").toString();
        QVERIFY2(guide.contains("turned face down and there is a transparent layer") == cap, qPrintable(guide));
        QVERIFY2(guide.contains("face up and has no transparent layer") == !cap, qPrintable(guide));
        QVERIFY2(guide.contains("(Back)") == doubleSided, qPrintable(guide));
    }
    const double thick = double(all.hi - all.lo);
    QVERIFY2(std::abs(figures[0] - thick) < 0.006,
             qPrintable(QStringLiteral("reported %1 mm, the files are %2 mm high").arg(figures[0]).arg(thick)));
    // The relief's floor plane in the files, from the lowest point. Double
    // sided turns the model face down too.
    const double floor = double((faceDown || (doubleSided && !faceUpAgain) ? layers.hi : layers.lo) - all.lo);
    double from = 0.0, to = 0.0;
    if (region == QLatin1String("bottom")) {
        from = 0.0;
        to = double(minDepth);
    } else if (region == QLatin1String("top")) {
        from = thick - double(minDepth);
        to = thick;
    } else {
        from = floor - double(minDepth);
        to = floor + double(minDepth);
    }
    QVERIFY2(std::abs(figures[1] - from) < 0.006 && std::abs(figures[2] - to) < 0.006,
             qPrintable(QStringLiteral("region %1..%2, expected %3..%4").arg(figures[1]).arg(figures[2]).arg(from).arg(to)));
}

void TestPlanisherHost::commandsGivenMeanwhileRunAfterTheExport_data()
{
    QTest::addColumn<bool>("throughPlan");
    QTest::addColumn<bool>("blocked");
    QTest::newRow("through the STL output") << true << false;
    QTest::newRow("written directly") << false << false;
    QTest::newRow("a file in the way") << true << true;
}

// A document command (an open, a drop) given while the flat export runs is
// held until the export has ended: its files written, the earlier export's
// pieces removed and what was not written reported. It never runs between
// the files and their record, and the menu command returns with all done.
void TestPlanisherHost::commandsGivenMeanwhileRunAfterTheExport()
{
    QFETCH(bool, throughPlan);
    QFETCH(bool, blocked);
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    BoxAnswerer boxes;
    bool done = false;
    // A first export leaves a cap and backs for the second to replace.
    driveDialog(out.path(), QStringLiteral("P"), true, true, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QTRY_VERIFY_WITH_TIMEOUT(stlFiles(out.path()).contains("P_Transparent.stl"), 30000);
    if (blocked) {
        QVERIFY(QFile::remove(out.filePath("P_Brand_Red.stl")));
        QVERIFY(QDir(out.path()).mkdir(QStringLiteral("P_Brand_Red.stl")));
    }

    // Given from inside the running command, as a drop on the window is.
    QStringList seenFiles, seenBoxes;
    bool ran = false;
    Project* p = &project;
    done = false;
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done,
                [&, p] {
                    if (!throughPlan) // two sliders on one layer: the plan is refused
                        p->sliders->applyValues({4, 4, 12});
                    const bool now = panelry::ForegroundWait::runOrHold(p->host.get(), [&] {
                        ran = true;
                        seenFiles = stlFiles(out.path());
                        seenBoxes = boxes.titles;
                    });
                    QVERIFY(!now);
                },
                false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    // Held until the command has ended, then run: no wait of the test's own.
    QVERIFY(ran);
    const QStringList expected = blocked ? QStringList{"P_Brand_Black.stl", "P_Brand_White.stl"}
                                         : QStringList{"P_Brand_Black.stl", "P_Brand_Red.stl", "P_Brand_White.stl"};
    if (blocked) {
        // Failed: the earlier pieces stay beside what was written.
        QVERIFY2(seenBoxes.contains("Flat Export Failed"), qPrintable(seenBoxes.join(',')));
        QVERIFY2(seenFiles.contains("P_Transparent.stl"), qPrintable(seenFiles.join(',')));
        for (const QString& file : expected)
            QVERIFY2(seenFiles.contains(file), qPrintable(seenFiles.join(',')));
    } else {
        QCOMPARE(seenFiles, expected);
        QVERIFY2(seenBoxes.isEmpty(), qPrintable(seenBoxes.join(',')));
    }
    QCOMPARE(stlFiles(out.path()), seenFiles);
}

void TestPlanisherHost::withoutOutputStepRefused_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("flatten") << 0;
    QTest::newRow("flat fill") << 1;
}

// "STL Export" unticked in the viewer: nothing would name or write the
// files, so the dialog says why where the steps are ticked, with the
// advanced save's reason, and OK stays disabled until it is ticked again.
void TestPlanisherHost::withoutOutputStepRefused()
{
    QFETCH(int, command);
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    BoxAnswerer boxes;
    QString shown;
    bool okWhileUnticked = true, okWhenTicked = false, answered = false;
    whenModal<QDialog>(
        [&](QDialog* dialog) {
            auto* panel = dialog->findChild<CapabilityPanelWidget*>();
            auto* note = dialog->findChild<QLabel*>(QStringLiteral("planRefusalNote"));
            QPushButton* ok = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
            QVERIFY(panel && note && ok);
            QCheckBox* output = nullptr;
            for (int i = 0; i < panel->sessions().size(); ++i) {
                if (panel->sessions()[i]->key() != QLatin1String("output.stl"))
                    continue;
                panel->sessions()[i]->state()->setProperty("outputFolder", out.path());
                panel->sessions()[i]->state()->setProperty("projectName", QStringLiteral("relief"));
                output = panel->activeSwitch(i);
            }
            QVERIFY(output);
            if (!output->isChecked())
                output->click();
            QVERIFY(ok->isEnabled());
            output->click();
            okWhileUnticked = ok->isEnabled();
            shown = note->isVisible() ? note->text() : QString();
            ok->click();
            output->click();
            okWhenTicked = ok->isEnabled() && !note->isVisible();
            answered = true;
            dialog->reject();
        },
        [](QDialog* dialog) { return QByteArray(dialog->metaObject()->className()) == "MeshViewerDialog"; });
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(command)->trigger();
    QVERIFY(answered);
    QVERIFY(!okWhileUnticked);
    QCOMPARE(shown, QStringLiteral("The project and its files are written through \u201CSTL Export\u201D: tick it."));
    QVERIFY(okWhenTicked);
    QVERIFY2(boxes.titles.isEmpty(), qPrintable(boxes.titles.join(", ")));
    QCOMPARE(saved.size(), 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

namespace {

// Three 6 x 5 layers of the given sizes: a base of 3 levels, a middle of 2
// on the inner cells and an uneven top.
std::shared_ptr<DHMBundle> smallBundle(float layerMm, float firstMm)
{
    auto bundle = std::make_shared<DHMBundle>();
    const int w = 6, h = 5;
    for (int layer = 0; layer < 3; ++layer) {
        DualHeightMap map{std::size_t(w), std::size_t(h)};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inner = x > 0 && y > 0 && x < w - 1 && y < h - 1;
                const std::size_t c = std::size_t(y * w + x);
                if (layer == 0) {
                    map.zLevels[c] = 0;
                    map.heightLevels[c] = 3;
                } else if (inner && (layer == 1 || x >= 2)) {
                    map.zLevels[c] = layer == 1 ? 3 : 5;
                    map.heightLevels[c] = layer == 1 ? 2 : 1 + x % 3;
                }
            }
        }
        map.recountDataCells();
        bundle->dhms.push_back(std::move(map));
    }
    bundle->names = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    bundle->gridWidth = w;
    bundle->gridHeight = h;
    bundle->layerHeightMm = layerMm;
    bundle->firstLayerHeightMm = firstMm;
    bundle->detailSizeMm = 0.5f;
    return bundle;
}

} // namespace

void TestPlanisherHost::impossibleSizesFailWithAReason_data()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<QString>("key");
    QTest::addColumn<float>("layer");
    QTest::addColumn<float>("first");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("reason");
    const QString flatten = QStringLiteral("mesh.flatten");
    const QString fill = QStringLiteral("mesh.flatfill");
    QTest::newRow("flatten, layer height 0") << flatten << 0.0f << 0.2f << QJsonObject()
                                             << "the layer height 0 mm is not a positive number";
    QTest::newRow("flatten, layer height -0.08") << flatten << -0.08f << 0.2f << QJsonObject()
                                                 << "the layer height -0.08 mm is not a positive number";
    QTest::newRow("flatten, layer height NaN") << flatten << float(nan) << 0.2f << QJsonObject()
                                               << "the layer height nan mm is not a positive number";
    QTest::newRow("flatten, x offset NaN") << flatten << 0.08f << 0.2f << QJsonObject{{"x_offset", nan}}
                                           << "the offset (nan, 0) mm is not a finite position";
    QTest::newRow("flatten face down, first layer 1e9 mm")
        << flatten << 0.08f << 1e9f << QJsonObject{{"face_down", true}}
        << "a cap of one first layer (1e+09 mm) in layers of 0.08 mm is more levels than a model can have";
    QTest::newRow("flatten face up, first layer 1e9 mm")
        << flatten << 0.08f << 1e9f << QJsonObject()
        << "layer 1 (B) could not be meshed: its pieces are too thin to print: layers of 0.08 mm on a first layer "
           "of 1e+09 mm cannot be told apart";
    QTest::newRow("flat fill, layer height 0") << fill << 0.0f << 0.2f << QJsonObject()
                                               << "the layer height 0 mm is not a positive number";
    QTest::newRow("flat fill, cap 1e8 mm") << fill << 0.08f << 0.2f << QJsonObject{{"capHeightMm", 1e8}}
                                           << "the transparent fill (a cap of 1250000028 layers) could not be "
                                              "meshed: A level of the band is higher than 1048576.";
    QTest::newRow("flat fill, cap 2e8 mm") << fill << 0.08f << 0.2f << QJsonObject{{"capHeightMm", 2e8}}
                                           << "a cap of 2e+08 mm in layers of 0.08 mm is more levels than a model "
                                              "can have";
    QTest::newRow("flat fill, first layer 1e9 mm as the cap")
        << fill << 0.08f << 1e9f << QJsonObject()
        << "a cap of 1e+09 mm in layers of 0.08 mm is more levels than a model can have";
    QTest::newRow("flat fill, cap 0.24 mm on a first layer of 1e9 mm")
        << fill << 0.08f << 1e9f << QJsonObject{{"capHeightMm", 0.24}}
        << "the transparent fill could not be meshed: its pieces are too thin to print";
}

// Sizes with which no mesh can be built fail the plan with the reason, which
// the host shows; the meshes an earlier step left in the context stay.
void TestPlanisherHost::impossibleSizesFailWithAReason()
{
    QFETCH(QString, key);
    QFETCH(float, layer);
    QFETCH(float, first);
    QFETCH(QJsonObject, params);
    QFETCH(QString, reason);
    Project project(kThreeStack, 4, 12, 8);
    Loaded loaded(project);
    PipelineContext context;
    context.setDhmBundle(smallBundle(layer, first));
    auto earlier = std::make_shared<MeshBundle>();
    earlier->meshes.append(std::make_shared<libTessel::Mesh>());
    earlier->meta.insert(QStringLiteral("0"), QStringLiteral("earlier"));
    context.setMeshes(earlier);
    LooseJob job;
    job.key = key;
    job.params = params;
    QString error;
    QVERIFY(!project.host->runLoosePlan({job}, &context, &error));
    const QString form = key == QLatin1String("mesh.flatten") ? QStringLiteral("flatten (DHM) failed")
                                                              : QStringLiteral("flatTop failed");
    QVERIFY2(error.startsWith(form + ": " + reason), qPrintable(error));
    QCOMPARE(context.meshes(), earlier);
    QCOMPARE(context.meshes()->meshes.size(), 1);
}

// An output folder that cannot be made: the user is told which files were
// not written and why, and no project is saved for pieces that are not
// there.
void TestPlanisherHost::unmadeFolderNamesTheFiles()
{
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QFile blocker(out.filePath("taken"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    LogCapture log;
    BoxAnswerer boxes;
    bool done = false;
    driveDialog(out.filePath("taken/sub"), QStringLiteral("P"), false, false, &done, {}, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QCOMPARE(saved.size(), 0);
    QVERIFY2(log.has("Could not create the output folder"), qPrintable(log.lines().join('\n')));
    // Told before the command ends: nothing is left to try.
    QCOMPARE(boxes.titles, QStringList{"Flat Export Failed"});
    const QString text = boxes.texts.value(0);
    for (const char* name : {"P_Brand_White.stl", "P_Brand_Red.stl", "P_Brand_Black.stl"})
        QVERIFY2(text.contains(QDir::toNativeSeparators(out.filePath(QStringLiteral("taken/sub/") + name))),
                 qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(out.filePath("taken")) + " is a file, not a folder."),
             qPrintable(text));
    QVERIFY(!QFileInfo::exists(out.filePath("taken/sub")));
}

void TestPlanisherHost::unwritableFilesAreNamed_data()
{
    QTest::addColumn<bool>("throughPlan");
    QTest::addColumn<QString>("reason");
    QTest::newRow("through the STL output") << true << "The output steps failed: STL Export failed";
    QTest::newRow("written directly") << false << "";
}

// A folder in the way of one STL file: the files that were not written are
// named with the reason once the export has ended; the others are written.
void TestPlanisherHost::unwritableFilesAreNamed()
{
    QFETCH(bool, throughPlan);
    QFETCH(QString, reason);
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir out;
    QVERIFY(QDir(out.path()).mkdir(QStringLiteral("P_Brand_Red.stl")));
    BoxAnswerer boxes;
    bool done = false;
    Project* p = &project;
    std::function<void()> beforeOk;
    if (!throughPlan) // Two sliders on one layer: the plan is refused.
        beforeOk = [p] { p->sliders->applyValues({4, 4, 12}); };
    driveDialog(out.path(), QStringLiteral("P"), false, false, &done, beforeOk, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(0)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    // Told once the export has ended, which on a busy machine may be late.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.titles.contains("Flat Export Failed"), 60000);
    const QString text = boxes.texts.value(int(boxes.titles.indexOf("Flat Export Failed")));
    QVERIFY2(text.startsWith("These files were not written:\n\n"), qPrintable(text));
    QVERIFY2(text.contains(QDir::toNativeSeparators(out.filePath("P_Brand_Red.stl"))), qPrintable(text));
    if (!reason.isEmpty())
        QVERIFY2(text.contains(reason), qPrintable(text));
    // Only files that are not there are named.
    for (const QString& file : stlFiles(out.path()))
        QVERIFY2(!text.contains(QDir::toNativeSeparators(out.filePath(file))), qPrintable(text));
    if (!throughPlan)
        QCOMPARE(stlFiles(out.path()), QStringList({"P_Brand_Black.stl", "P_Brand_White.stl"}));
}

void TestPlanisherHost::refusedPlanWritesDirectly_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("faceDown");
    QTest::addColumn<bool>("cap");
    QTest::newRow("flatten face up: no cap") << 0 << false << false;
    QTest::newRow("flatten face down: cap") << 0 << true << true;
    QTest::newRow("flat fill: the fill") << 1 << false << true;
}

// Two sliders come onto one layer while the viewer is open: the host refuses
// the plan, so the meshes are written straight into the chosen folder, one
// closed STL each.
void TestPlanisherHost::refusedPlanWritesDirectly()
{
    QFETCH(int, command);
    QFETCH(bool, faceDown);
    QFETCH(bool, cap);
    Project project(kThreeStack, 4, 12, 8, 0.2f, 0.2f, 0.6f);
    QTemporaryDir folder;
    Loaded loaded(project);
    QSignalSpy warnings(project.host.get(), &PluginHost::PluginWarning);
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    const PoolLimit pool(1);
    bool done = false;
    Project* p = &project;
    driveDialog(folder.path(), QStringLiteral("relief"), faceDown, false, &done,
                [p] { p->sliders->applyValues({4, 4, 12}); }, false);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(command)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    QVERIFY(!project.host->checkSliderConflicts().isEmpty());
    QVERIFY(!warnings.isEmpty());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().at(0).toString(), folder.filePath("relief.tnt"));
    const QJsonObject info = saved.first().at(3).toJsonObject();
    QCOMPARE(info.contains("planisher_info"), command == 0);
    QCOMPARE(info.contains("flatfill_info"), command == 1);

    const QStringList files = stlFiles(folder.path());
    QVERIFY2(!files.isEmpty(), "nothing written");
    QCOMPARE(files.contains("relief_Transparent.stl"), cap);
    for (const QString& file : files) {
        QVERIFY2(file.startsWith("relief_"), qPrintable(file));
        const libTessel::Mesh mesh = readStl(folder.filePath(file));
        QVERIFY2(!mesh.indices.empty(), qPrintable(file));
        const MeshReport report = checkClosedSolid(mesh);
        QVERIFY2(report.ok(), qPrintable(file + ": " + report.problems.join("; ")));
    }
}

namespace {

// Runs Flat Tools \u25B8 FlatFill into `folder`: once the first meshes are
// shown, `ups` presses of Up in the level box, then OK at once. Returns the
// top of the transparent piece as written, and the thickness the project
// was saved with (NaN when missing).
QPair<double, double> flatFillWithUps(Project& project, const QString& folder, int ups)
{
    QSignalSpy saved(project.host.get(), &PluginHost::SaveProject);
    bool done = false;
    driveDialog(folder, QStringLiteral("fill"), false, false, &done, [ups] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* spin = dialog ? dialog->findChild<QDoubleSpinBox*>(QStringLiteral("flatFillSpin")) : nullptr;
        QVERIFY(spin);
        // The first build has been shown and nothing waits for the rebuild
        // timer: the presses below are what OK must see.
        QVERIFY(timersDueWithin(300));
        spin->setFocus();
        for (int i = 0; i < ups; ++i)
            QTest::keyClick(spin, Qt::Key_Up);
    });
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(1)->trigger();
    if (!done || !waitForExport(project.host.get()) || saved.size() != 1)
        return {std::nan(""), std::nan("")};
    const libTessel::Mesh fill = readStl(folder + QStringLiteral("/fill/fill_Transparent.stl"));
    ZSpan span;
    span.add(fill);
    const QList<double> figures =
        thicknessFigures(saved.first().at(3).toJsonObject().value(QStringLiteral("thickness_info")).toString());
    return {fill.indices.empty() ? std::nan("") : double(span.hi), figures.value(0, std::nan(""))};
}

} // namespace

// The level changed by two presses of Up and OK within the rebuild's
// delay: the fill written, and the thickness saved, are those of the new
// level, two layers above the unchanged one.
void TestPlanisherHost::flatFillLevelChangedJustBeforeOk()
{
    Project project(kThreeStack, 4, 12, 8, 0.16f, 0.16f, 0.6f);
    Loaded loaded(project);
    QTemporaryDir unchanged, raised;
    const QPair<double, double> before = flatFillWithUps(project, unchanged.path(), 0);
    QVERIFY2(std::isfinite(before.first), "the unchanged level wrote no fill");
    const QPair<double, double> after = flatFillWithUps(project, raised.path(), 2);
    QVERIFY2(std::isfinite(after.first), "the raised level wrote no fill");
    QVERIFY2(std::abs(after.first - (before.first + 0.32)) < 0.005,
             qPrintable(QStringLiteral("the fill tops out at %1 mm, %2 mm before the presses").arg(after.first).arg(before.first)));
    QVERIFY2(std::abs(after.second - after.first) < 0.006,
             qPrintable(QStringLiteral("saved as %1 mm thick, written %2 mm high").arg(after.second).arg(after.first)));
}

void TestPlanisherHost::borderKept_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("faceDown");
    QTest::addColumn<bool>("doubleSided");
    QTest::newRow("Planisher") << 0 << false << false;
    QTest::newRow("Planisher face down") << 0 << true << false;
    QTest::newRow("Planisher double-sided") << 0 << false << true;
    QTest::newRow("Planisher face down double-sided") << 0 << true << true;
    QTest::newRow("FlatFill") << 1 << false << false;
}

// A photograph in six filaments, one repeated, with a 2.5 mm wide border
// standing 0.4 mm above its relief, exported by the Flat Tools: the pieces
// cover the picture and the border and end in one flat top, the border's
// included; they share no volume beyond the stitching rims of one side.
void TestPlanisherHost::borderKept()
{
    QFETCH(int, command);
    QFETCH(bool, faceDown);
    QFETCH(bool, doubleSided);
    QImage photo(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/chelsea.png"));
    if (photo.isNull())
        QFAIL("the photograph is missing: scripts/install-deps.sh installs python3-skimage");
    photo = photo.scaledToWidth(96, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    Project project(kNestStack, 4, 26, 0, 0.12f, 0.24f, 0.6f, {3, 6, 10, 14, 19, 23}, photo);
    project.state->borderless = false;
    project.state->border_width = 2.5f;
    project.state->border_height = project.state->max_depth + 0.4f;
    Loaded loaded(project);
    QTemporaryDir out;
    bool done = false;
    driveDialog(out.path(), QStringLiteral("cat"), faceDown, doubleSided, &done);
    project.host->registeredMenu(QStringLiteral("Planisher_Flat Tools"))->actions().at(command)->trigger();
    QVERIFY(done);
    QVERIFY(waitForExport(project.host.get()));
    const QString folder = out.filePath(QStringLiteral("cat"));
    const QStringList files = stlFiles(folder);
    QVERIFY(files.size() >= 6);

    PiecesExpected expected;
    expected.flat = true;
    const std::shared_ptr<HeightMap> map = project.host->currentHeightMap();
    expected.pictureMm = QSizeF(double(map->width() - 1) * double(map->cellSizeMm()),
                                double(map->height() - 1) * double(map->cellSizeMm()));
    expected.borderWidthMm = 2.5;
    expected.borderHeightMm = double(project.state->border_height);
    const QStringList problems = piecesFitProblems(folder, files, command == 0, expected);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
}

QTEST_MAIN(TestPlanisherHost)
#include "tst_planisher_host.moc"
