// The built Inkwell plugin in the real program's hands: loaded by the
// plugin manager (which grants its private host only to a plugin signed
// like the program), announced on the host's bus, offered as a session and
// run as "mesh.nest" in a plan over a project with a small picture.
#include "HostProject.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginManager.h"
#include "plugins/PrivatePluginHost.h"
#include "image/BrightnessCurves.h"
#include "startup/AppResources.h"
#include "../../support/TopView.h"

#include <addin_base/PipelineContext.h>
#include <tessel/Mesh.h>
#include <addin_base/PluginContext.h>
#include <addin_base/PluginInterfaces.h>

#include <QJsonArray>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Mesh names are kept in the bundle's meta under the mesh's position written as decimal text, so
// mesh 0 is looked up under "0". An absent key gives an empty string, so the list stays as long as
// the mesh list and an unnamed mesh shows up in the comparisons.
QStringList bundleNames(const MeshBundle& bundle)
{
    QStringList names;
    for (int i = 0; i < bundle.meshes.size(); ++i)
        names << bundle.meta.value(QString::number(i)).toString();
    return names;
}

// Loads the built plugin into the project's host as the program does,
// turns its session on and runs the save plan for `outputFile`.
bool nestInHost(Project& project, const QString& outputFile, PipelineContext& context, QString* error)
{
    // The order of these locals fixes the teardown: owner goes before the manager and takes the
    // sessions it parents with it, then the manager goes, then the private host whose address the
    // manager was given. Declaring owner above the manager would let the sessions outlive it.
    PrivatePluginHost privateHost(project.state.get());
    PluginManager manager;
    manager.setHostInterface(project.host.get());
    manager.registerBuiltinPlugins(&privateHost);
    manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
    QObject owner;
    const auto sessions = project.host->optionSessions({"mesh.nest"}, nullptr, &owner, nullptr, {}, {});
    // One capability is asked for, so exactly one session must come back. The error is written
    // through the pointer without a check, so callers have to pass a real string.
    if (sessions.size() != 1) {
        *error = QStringLiteral("%1 nesting sessions").arg(sessions.size());
        return false;
    }
    // A session that is switched off puts no mesh.nest job in the plan, as the first row of
    // plannedAndRun_data shows, and there would be nothing to run.
    sessions[0]->state()->setProperty("enabled", true);
    // The output_file override becomes the stem of the mesh names: "/out/relief.stl" leads to
    // "/out/relief_Base_Brand_Black" and so on. The context belongs to the caller, so the meshes
    // can still be read after this function's manager is gone.
    const auto plan = project.host->planJobsWithOverrides(sessions, &context, QStringLiteral("Tintara"),
                                                          QJsonObject{{"output_file", outputFile}}, {}, error);
    return project.host->runLoosePlan(plan, &context, error);
}

// Listed from the bottom up. Only Black repeats, at layers 1 and 3, so the nest is 3 on 1: White,
// Black and Red stay in the base, layer 3 coincides with its anchor and gets no piece of its own,
// and Blue and Yellow make up Nest1.
const QList<QPair<QString, QColor>> kStack{{"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                                           {"Black", Qt::black}, {"Blue", Qt::blue},   {"Yellow", Qt::yellow}};

} // namespace

// The plugin tests each build their own project, private host and manager, so no session or
// context carries over from one to the next. Expected names and levels are derived from the stack,
// so a change to kStack has to be followed through the data rows.
class TestInkwellHost : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, so the resources and the brightness table are
    // ready before the first project is built.
    void initTestCase()
    {
        tintaraInitResources();
        fillBrightnessCurveTable();
    }
    void projectAsExpected();
    void loadedWithPrivateHost();
    void plannedAndRun_data();
    void plannedAndRun();
    void repeatedFilamentsGetTheirOwnFiles();
    void unusableParameters_data();
    void unusableParameters();
    void nestedPiecesUpright();
};

// Pins down the project the other tests count on. If this fails, look here before looking at the
// nesting results.
void TestInkwellHost::projectAsExpected()
{
    Project project(kStack, 13);
    const auto levels = project.host->currentLayerLevels();
    QVERIFY(!levels.empty());
    QCOMPARE(levels.front().front(), 30);
    QCOMPARE(levels.back().front(), 13);
    // Six filaments of five levels each, which is where the level arithmetic in plannedAndRun
    // comes from. A repeated filament gets a number in its name, so the Black at index 3 is
    // "Brand_Black_2".
    QCOMPARE(project.host->swapLayers(), std::vector<int>({5, 10, 15, 20, 25, 30}));
    QCOMPARE(project.host->filamentNames(true).at(3), QStringLiteral("Brand_Black_2"));
}

void TestInkwellHost::loadedWithPrivateHost()
{
    Project project(kStack, 13);
    // A spy records only what is emitted after it was made, so it has to exist before the plugin
    // is loaded and announces itself.
    QSignalSpy posted(project.host->pluginContext()->eventBus(), &AddinBase::EventBus::posted);
    PrivatePluginHost privateHost(project.state.get());
    PluginManager manager;
    manager.setHostInterface(project.host.get());
    manager.registerBuiltinPlugins(&privateHost);
    manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
    // Signed like the program: accepted although it asks for the private host.
    QVERIFY2(PluginManager::pendingFailures().isEmpty(),
             qPrintable(PluginManager::pendingFailures().value(0).second));
    QCOMPARE(manager.pluginVersion(QStringLiteral("InkwellPlugin")), QStringLiteral("1.0.2"));
    PluginInterface* plugin = nullptr;
    for (PluginInterface* p : manager.plugins()) {
        if (p->name() == QLatin1String("InkwellPlugin"))
            plugin = p;
    }
    QVERIFY(plugin);
    // Other announcements may travel on the same bus, so the payloads are filtered by name and
    // counted. Exactly one is expected: none means the plugin stayed silent, two that it
    // registered twice.
    int announcements = 0;
    for (const auto& call : posted) {
        const QVariantMap payload = call.at(1).toMap();
        if (payload.value("name").toString() == QLatin1String("Inkwell")) {
            ++announcements;
            QVERIFY(payload.value("providerId").toString().startsWith("Inkwell@"));
            QCOMPARE(payload.value("caps").toStringList(), QStringList{"mesh.nest@1"});
        }
    }
    QCOMPARE(announcements, 1);

    QObject owner;
    const auto sessions = project.host->optionSessions({"mesh.nest"}, nullptr, &owner, nullptr, {}, {});
    QCOMPARE(sessions.size(), 1);
    QCOMPARE(sessions[0]->key(), QStringLiteral("mesh.nest"));
    // The session is reached through an interface type, hence the cast to QObject. Its parent must
    // be the owner passed in, because the tests rely on that object to delete it.
    QCOMPARE(dynamic_cast<QObject*>(sessions[0])->parent(), &owner);
}

// Each row gives the switch, the job overrides, the names expected and whether these are full
// names. With the switch off the last two are not looked at.
void TestInkwellHost::plannedAndRun_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QJsonObject>("overrides");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("fullName");
    QTest::newRow("off: not planned") << false << QJsonObject() << QStringList() << false;
    // Without a file: the suffixes the STL output appends to the project name.
    QTest::newRow("names without a file")
        << true << QJsonObject()
        << QStringList({"_Base_Brand_White", "_Base_Brand_Black", "_Base_Brand_Red", "_Nest1_Brand_Blue",
                        "_Nest1_Brand_Yellow"})
        << false;
    // Only the last extension is cut off, so "model.final.stl" keeps "model.final" as its stem.
    // The names then hold the whole path, and full_name tells the reader of the bundle not to put
    // the project name in front.
    QTest::newRow("output file") << true << QJsonObject{{"output_file", "/out/model.final.stl"}}
                                 << QStringList({"/out/model.final_Base_Brand_White", "/out/model.final_Base_Brand_Black",
                                                 "/out/model.final_Base_Brand_Red", "/out/model.final_Nest1_Brand_Blue",
                                                 "/out/model.final_Nest1_Brand_Yellow"})
                                 << true;
}

void TestInkwellHost::plannedAndRun()
{
    QFETCH(bool, enabled);
    QFETCH(QJsonObject, overrides);
    QFETCH(QStringList, names);
    QFETCH(bool, fullName);
    Project project(kStack, 13);
    PrivatePluginHost privateHost(project.state.get());
    PluginManager manager;
    manager.setHostInterface(project.host.get());
    manager.registerBuiltinPlugins(&privateHost);
    manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));

    QObject owner;
    const auto sessions = project.host->optionSessions({"mesh.nest"}, nullptr, &owner, nullptr, {}, {});
    QCOMPARE(sessions.size(), 1);
    sessions[0]->state()->setProperty("enabled", enabled);
    PipelineContext context;
    // The top of the unnested model: six filaments of five levels. The job has to rewrite it,
    // since layer 3 comes down to the level of layer 1, two layers or 10 levels lower, which
    // leaves 20.
    context.setProperty("globalMaxLevel", 30);
    QString error;
    const auto plan = project.host->planJobsWithOverrides(sessions, &context, QStringLiteral("Tintara"), overrides,
                                                          {}, &error);
    QStringList keys;
    for (const LooseJob& job : plan)
        keys << job.key;
    // Only the absence of the nesting job is checked here, and the plan is not run. Other jobs are
    // allowed in the plan, so the test looks for the key and does not compare the whole list.
    if (!enabled) {
        QVERIFY(!keys.contains("mesh.nest"));
        return;
    }
    QVERIFY2(keys.contains("mesh.nest"), qPrintable(keys.join(",") + " " + error));
    QVERIFY2(project.host->runLoosePlan(plan, &context, &error), qPrintable(error));
    const auto bundle = context.meshes();
    QVERIFY(bundle);
    QCOMPARE(bundleNames(*bundle), names);
    QCOMPARE(bundle->meta.value("full_name").toBool(), fullName);
    QVERIFY(context.dhmBundle());
    // The nest is lowered by 10 levels: its top is level 20.
    QCOMPARE(context.property("globalMaxLevel").toInt(), 20);
}

void TestInkwellHost::unusableParameters_data()
{
    QTest::addColumn<QJsonObject>("overrides");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("names"); // the context's meshes afterwards
    const QStringList earlier{"earlier"};
    // Builds overrides that turn the automatic choice off and name the nests by layer index, so a
    // row decides exactly which pairs the job gets. {4, 2} means layer 4 set on layer 2.
    auto chosen = [](const QList<QPair<int, int>>& pairs) {
        QJsonArray nests;
        for (const auto& [upper, lower] : pairs)
            nests.append(QJsonObject{{"upper", upper}, {"lower", lower}});
        return QJsonObject{{"autoSuggest", false}, {"selectedNests", nests}};
    };
    // Beyond float range: every vertex would lie at infinity.
    QTest::newRow("x offset 1e300") << QJsonObject{{"x_offset", 1e300}} << false << earlier;
    QTest::newRow("y offset -1e300") << QJsonObject{{"y_offset", -1e300}} << false << earlier;
    // Blue (4) over Red (2): no nest of one filament; nothing to build.
    QTest::newRow("mixed filaments alone") << chosen({{4, 2}}) << true << earlier;
    // Beside a usable nest the mixed one is skipped: every filament keeps
    // its pieces.
    QTest::newRow("mixed beside usable")
        << chosen({{4, 2}, {3, 1}}) << true
        << QStringList({"_Base_Brand_White", "_Base_Brand_Black", "_Base_Brand_Red", "_Nest1_Brand_Blue",
                        "_Nest1_Brand_Yellow"});
}

// Job parameters that cannot give a nested model: refused with a reason or
// skipped, and the context keeps the meshes an earlier step left.
void TestInkwellHost::unusableParameters()
{
    QFETCH(QJsonObject, overrides);
    QFETCH(bool, ok);
    QFETCH(QStringList, names);
    Project project(kStack, 13);
    PrivatePluginHost privateHost(project.state.get());
    PluginManager manager;
    manager.setHostInterface(project.host.get());
    manager.registerBuiltinPlugins(&privateHost);
    manager.loadSinglePlugin(QStringLiteral(INKWELL_PLUGIN_PATH));
    QObject owner;
    const auto sessions = project.host->optionSessions({"mesh.nest"}, nullptr, &owner, nullptr, {}, {});
    QCOMPARE(sessions.size(), 1);
    sessions[0]->state()->setProperty("enabled", true);

    PipelineContext context;
    // Plays the part of an earlier step's result. The job must replace it only when it has a
    // nested model to offer, and the name "earlier" tells the two apart.
    auto earlier = std::make_shared<MeshBundle>();
    auto mesh = std::make_shared<libTessel::Mesh>();
    // Three vertices of four floats each: x, y, z and a trailing 1. The one triangle uses all
    // three.
    mesh->vertices = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1};
    mesh->indices = {0, 1, 2};
    earlier->meshes.append(mesh);
    earlier->meta.insert("0", "earlier");
    context.setMeshes(earlier);

    QString error;
    const auto plan = project.host->planJobsWithOverrides(sessions, &context, QStringLiteral("Tintara"), overrides,
                                                          {}, &error);
    QCOMPARE(plan.size(), 1);
    const bool ran = project.host->runLoosePlan(plan, &context, &error);
    QVERIFY2(ran == ok, qPrintable(error));
    // A refusal has to name its reason. 1e300 is finite as a double but becomes infinity as a
    // float, so the message is expected to speak of finite values.
    if (!ok)
        QVERIFY2(error.contains("finite"), qPrintable(error));
    QVERIFY(context.meshes());
    QCOMPARE(bundleNames(*context.meshes()), names);
    // Compares the shared pointers, so after a refusal the context must hold the very same bundle
    // and not a rebuilt one with equal names.
    if (!ok)
        QCOMPARE(context.meshes(), earlier);
}

void TestInkwellHost::repeatedFilamentsGetTheirOwnFiles()
{
    // Black twice in the base, under a White nest (layer 4 on layer 1).
    Project project({{"Black", Qt::black}, {"White", Qt::white}, {"Black", Qt::black}, {"Red", Qt::red},
                     {"White", Qt::white}, {"Yellow", Qt::yellow}},
                    17);
    PipelineContext context;
    QString error;
    QVERIFY2(nestInHost(project, QStringLiteral("/out/relief.stl"), context, &error), qPrintable(error));
    const QStringList names = bundleNames(*context.meshes());
    QCOMPARE(names, QStringList({"/out/relief_Base_Brand_Black", "/out/relief_Base_Brand_White",
                                 "/out/relief_Base_Brand_Black_2", "/out/relief_Base_Brand_Red",
                                 "/out/relief_Nest1_Brand_Yellow"}));
    // Names become file names, so two equal ones would overwrite each other. The second Black of
    // the base gets "_2" for that reason, while the upper White coincides with its anchor and
    // needs no name.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

// A photograph with a clear up and left, nested: all pieces together, seen
// from above as a slicer shows the plate (x right, y away from the viewer),
// show the picture as it is, not flipped or flopped.
void TestInkwellHost::nestedPiecesUpright()
{
    QImage photo(QStringLiteral(TINTARA_ORIENTATION_PHOTO));
    if (photo.isNull())
        QFAIL("the orientation photograph is missing: scripts/install-deps.sh installs python3-skimage");
    photo = photo.scaledToWidth(240, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
    Project project(kStack, 0, photo);
    PipelineContext context;
    QString error;
    QVERIFY2(nestInHost(project, QStringLiteral("/out/m.stl"), context, &error), qPrintable(error));
    const auto bundle = context.meshes();
    QVERIFY(bundle && bundle->meshes.size() > 1);
    // Without a nested piece the orientation check below would pass on a plain model and say
    // nothing about nesting.
    QVERIFY2(bundleNames(*bundle).join(',').contains(QLatin1String("Nest")), qPrintable(bundleNames(*bundle).join(',')));

    TopView::Triangles all;
    for (const auto& mesh : bundle->meshes) {
        const auto& v = mesh->vertices;
        // Copies each triangle's corners out of the indexed mesh. The stride steps over whole
        // vertices and only the first three floats are taken, so corner k lands at places 3k to 3k
        // + 2. The pieces go into one list because together they make up the picture.
        for (std::size_t t = 0; t + 2 < mesh->indices.size(); t += 3) {
            std::array<float, 9> corners{};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    corners[std::size_t(k * 3 + a)] =
                        v[std::size_t(mesh->indices[t + std::size_t(k)]) * libTessel::Mesh::kVertexStride + std::size_t(a)];
            all.corners.push_back(corners);
        }
    }
    float x0, y0, x1, y1;
    all.bounds(x0, y0, x1, y1);
    // The rows follow from the plate's proportions, so the cells stay nearly square: a model 120
    // wide and 80 deep gets 60 by 40 cells.
    const int nx = 60, ny = int(std::lround(60.0 * (y1 - y0) / (x1 - x0)));
    const TopView::HeightGrid grid = TopView::rasterise(all, x0, y0, x1, y1, nx, ny);
    const TopView::Orientation o = TopView::orientation(grid.z, photo, nx, ny, true);
    qInfo().noquote() << "nested pieces" << o.text();
    QVERIFY2(o.upright(0.4, 0.2), qPrintable(o.text()));
}

QTEST_MAIN(TestInkwellHost)
#include "tst_inkwell_host.moc"
