// The Inkwell plugin as the program meets it: the built library loaded by
// QPluginLoader, its metadata and interfaces, and the "mesh.nest" job run
// on a pipeline context over a host whose project the test sets.
#include "FakeHost.h"
#include "MeshChecker.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <tessel/Mesh.h>

#include <QJsonArray>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// The stack shared by most tests, bottom layer first; the index is the layer number and pairs each
// name with its color in kColors. Black sits at 1 and 3, so the one repeated color gives the nest
// upper 3, lower 1. Layers 4 and 5, Blue and Yellow, then become the nested pieces. The expected
// names in the job rows depend on this order.
const QStringList kNames{"White", "Black", "Red", "Black", "Blue", "Yellow"};
const QStringList kColors{"#ffffff", "#000000", "#dd0000", "#000000", "#0000ee", "#eeee00"};

// Builds the array form that "selectedNests" takes: {{3, 1}} becomes one object with "upper" 3 and
// "lower" 1.
QJsonArray nests(std::initializer_list<std::pair<int, int>> pairs)
{
    QJsonArray array;
    for (const auto& [upper, lower] : pairs)
        array.append(QJsonObject{{"upper", upper}, {"lower", lower}});
    return array;
}

// The bundle keeps piece names in its meta under the mesh index written as text: "0", "1" and so
// on. The result has one entry per mesh, and a mesh without a name gives an empty string, so a
// missing name shows up in the comparison instead of shortening the list.
QStringList bundleNames(const MeshBundle& bundle)
{
    QStringList names;
    for (int i = 0; i < bundle.meshes.size(); ++i)
        names << bundle.meta.value(QString::number(i)).toString();
    return names;
}

} // namespace

// Qt Test runs initTestCase() first and then the slots in the order declared here, calling each
// _data slot ahead of its test. They all share one plugin instance and one host. Tests that run a
// job therefore call setStack() first, and a test that hands the plugin another host has to hand
// m_host back.
class TestInkwellPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void metadata();
    void castsByNameAndIdentifier();
    void initializeAnnounces();
    void describesItsJob();
    void sessions();
    void privateHostLogged();
    void job_data();
    void job();
    void heightMapFromTheContext();
    void repeatedFilamentsGetTheirOwnFiles();
    void globalMaxLevel_data();
    void globalMaxLevel();

private:
    // The root object of the loaded library. It belongs to the plugin loader machinery and must
    // not be deleted here.
    QObject* m_object = nullptr;
    std::unique_ptr<QPluginLoader> m_loader;
    // The plugin goes on using the host from its latest initialize() call, so between tests that
    // has to be this one.
    FakeHost m_host;
};

void TestInkwellPlugin::initTestCase()
{
    m_loader = std::make_unique<QPluginLoader>(QStringLiteral(INKWELL_PLUGIN_PATH));
    // instance() loads the library on demand and returns null on failure, with the reason left in
    // errorString(). A failure here keeps the remaining tests from running.
    m_object = m_loader->instance();
    QVERIFY2(m_object, qPrintable(m_loader->errorString()));
    m_host.setStack(kNames, kColors);
    qobject_cast<PluginInterface*>(m_object)->initialize(&m_host);
}

void TestInkwellPlugin::metadata()
{
    const QJsonObject meta = m_loader->metaData();
    QCOMPARE(meta.value("IID").toString(), QStringLiteral("com.thetintara.PluginInterface/1.0"));
    QCOMPARE(meta.value("className").toString(), QStringLiteral("InkwellPlugin"));
    const QJsonObject data = meta.value("MetaData").toObject();
    // Compares the whole object, so an added or missing key fails as well as a changed value. Key
    // order doesn't matter, but the value type does: minApiVersion has to be a number, not the
    // text "2".
    QCOMPARE(data,
             QJsonObject({{"IID", "com.thetintara.PluginInterface/1.0"},
                          {"class", "InkwellPlugin"},
                          {"creator", "Tintara"},
                          {"description", "Nests mesh pieces by shared filament colors to reduce print height"},
                          {"minApiVersion", 2},
                          {"name", "Inkwell"},
                          {"version", "1.0.2"}}));
    QCOMPARE(qobject_cast<PluginInterface*>(m_object)->name(), QStringLiteral("InkwellPlugin"));
    // One slot of its own, no signals or properties.
    const QMetaObject* mo = m_object->metaObject();
    // methodCount() includes what is inherited from QObject, and methodOffset() is the index of
    // the first method of the class itself. The difference counts its own signals, slots and
    // invokables together, so a result of 1 that turns out to be the slot leaves no room for a
    // signal.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), 1);
    QCOMPARE(QByteArray(mo->method(mo->methodOffset()).methodSignature()), QByteArray("showNestingDialog()"));
    QCOMPARE(mo->propertyCount() - mo->propertyOffset(), 0);
}

void TestInkwellPlugin::castsByNameAndIdentifier()
{
    const QList<QPair<const char*, const char*>> interfaces{
        {"PluginInterface", "com.thetintara.PluginInterface/1.0"},
        {"IPrivateHostAccess", "com.thetintara.IPrivateHostAccess/1.0"},
        {"IProvidesOptionsSession", "com.thetintara.IProvidesOptionsSession/2.0"},
        {"ILooseJobProvider", "com.thetintara.ILooseJobProvider/2.0"},
        {"ICapabilityDescriptor", "com.thetintara.ICapabilityDescriptor/1.0"},
    };
    for (const auto& [className, iid] : interfaces) {
        void* byName = m_object->qt_metacast(className);
        QVERIFY2(byName, className);
        // qt_metacast() takes a class name or an interface identifier and returns the address of
        // that interface within the object. Both spellings have to reach the same address, or a
        // cast by identifier would use the wrong part of the object.
        QCOMPARE(m_object->qt_metacast(iid), byName);
    }
    QVERIFY(qobject_cast<IPrivateHostAccess*>(m_object));
    // Sessions are separate objects handed out by createOptionsSession(); the plugin doesn't pose
    // as one.
    QVERIFY(!m_object->qt_metacast("IOptionsSession"));
}

void TestInkwellPlugin::initializeAnnounces()
{
    // A host of its own keeps the counts exact: its bus, actions and logs hold only what the two
    // initialize() calls below cause.
    FakeHost host;
    QSignalSpy posted(host.context.eventBus(), &AddinBase::EventBus::posted);
    auto* plugin = qobject_cast<PluginInterface*>(m_object);
    plugin->initialize(&host);
    // A second call announces again under a new id and adds a second action; nothing is merged
    // with the first call.
    plugin->initialize(&host);
    QCOMPARE(posted.size(), 2);
    QStringList ids;
    for (const auto& call : posted) {
        QCOMPARE(call.at(0).toString(), QStringLiteral("providers/announce"));
        const QVariantMap payload = call.at(1).toMap();
        QCOMPARE(payload.size(), 3);
        QCOMPARE(payload.value("name").toString(), QStringLiteral("Inkwell"));
        QCOMPARE(payload.value("caps").toStringList(), QStringList{"mesh.nest@1"});
        const QString id = payload.value("providerId").toString();
        QVERIFY(id.startsWith("Inkwell@"));
        // "Inkwell@" is 8 characters, and a UUID without braces is 36: 32 hex digits and 4
        // hyphens.
        QCOMPARE(id.size(), 8 + 36);
        // fromString() gives a null UUID for malformed text, so this checks the form that the
        // length alone can't.
        QVERIFY(!QUuid::fromString(id.mid(8)).isNull());
        ids << id;
    }
    QVERIFY(ids[0] != ids[1]);
    QCOMPARE(host.actionScopes, QStringList({"Plugins", "Plugins"}));
    QCOMPARE(host.actions.front()->text(), QStringLiteral("Inkwell"));
    QCOMPARE(host.actions.front()->parent(), nullptr);
    QCOMPARE(host.logs, QStringList({"InkwellPlugin initialized.", "InkwellPlugin initialized."}));
    // The action reaches the command, which finds no mesh on this host.
    host.actions.front()->trigger();
    QCOMPARE(host.logs.last(), QStringLiteral("InkwellPlugin: No mesh ready."));
    // The local host is destroyed on return, and later tests such as privateHostLogged() read what
    // the plugin writes to m_host.
    plugin->initialize(&m_host); // back to the test's host
}

void TestInkwellPlugin::describesItsJob()
{
    auto* describer = qobject_cast<ICapabilityDescriptor*>(m_object);
    const CapabilityIO io = describer->ioFor("mesh.nest");
    QCOMPARE(io.required, QStringList{"heightmap"});
    // A list of lists: one group holding both outputs, not two groups of one.
    QCOMPARE(io.produces, QList<QStringList>{QStringList({"meshes", "dualHeightMaps"})});
    QVERIFY(!io.reserved);
    // Keys are matched by case; a key that differs only in its capital M gets an empty
    // description.
    const CapabilityIO other = describer->ioFor("Mesh.nest");
    QVERIFY(other.required.isEmpty());
    QVERIFY(other.produces.isEmpty());
    QCOMPARE(qobject_cast<IProvidesOptionsSession*>(m_object)->optionKeys(), QStringList{"mesh.nest"});
    QCOMPARE(qobject_cast<ILooseJobProvider*>(m_object)->jobKeys(), QStringList{"mesh.nest"});
}

void TestInkwellPlugin::sessions()
{
    auto* provider = qobject_cast<IProvidesOptionsSession*>(m_object);
    QObject first, owner, third;
    // An unknown key gives null and leaves nothing behind under the owner.
    QCOMPARE(provider->createOptionsSession("mesh.flatten", &first, &owner, &third, {}), nullptr);
    QVERIFY(owner.children().isEmpty());
    IOptionsSession* session =
        provider->createOptionsSession("mesh.nest", &first, &owner, &third, QJsonObject{{"enabled", true}});
    QVERIFY(session);
    QCOMPARE(dynamic_cast<QObject*>(session)->parent(), &owner);
    // The "enabled" true passed in above doesn't reach the new session, which starts from its
    // defaults.
    QCOMPARE(session->toJson(),
             QJsonObject({{"enabled", false}, {"autoSuggest", true}, {"selectedNests", QJsonArray()}}));
    QCOMPARE(session->priority(), 15);
    // The session's panel reads the plugin's host.
    std::unique_ptr<QWidget> panel(session->createPanel(nullptr));
    // The panel was created without a parent, so the test owns it. Being declared after the owner,
    // it is destroyed before the session it belongs to.
    QVERIFY(panel);
    QVERIFY(first.children().isEmpty());
    QVERIFY(third.children().isEmpty());
}

void TestInkwellPlugin::privateHostLogged()
{
    // Earlier calls have logged to this host; clearing first lets the comparison demand exactly
    // one message, which appears even for a null private host.
    m_host.logs.clear();
    qobject_cast<IPrivateHostAccess*>(m_object)->setPrivateHost(nullptr);
    QCOMPARE(m_host.logs, QStringList{"InkwellPlugin: private host access granted."});
}

// "ok" and "names" are independent: a run can succeed and write nothing, as when nesting is off or
// the chosen nest is refused. Only a wrong key, context or missing height map is an error with a
// text.
void TestInkwellPlugin::job_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("withContext");
    QTest::addColumn<bool>("hostHasMap");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("names"); // empty: nothing written
    QTest::addColumn<bool>("fullName");

    const QJsonObject on{{"enabled", true}};
    // Without an output file, the suffixes the STL output appends to the project name.
    const QStringList nested{"_Base_White", "_Base_Black", "_Nest1_Blue", "_Nest1_Yellow"};
    QTest::newRow("other key") << "Mesh.nest" << on << true << true << false << "Unknown job key: Mesh.nest"
                               << QStringList() << false;
    QTest::newRow("enabled missing") << "mesh.nest" << QJsonObject() << true << true << true << "" << QStringList()
                                     << false;
    // Text isn't taken for a yes: the job counts as switched off, which is success without output.
    QTest::newRow("enabled not a bool") << "mesh.nest" << QJsonObject{{"enabled", "yes"}} << true << true << true
                                        << "" << QStringList() << false;
    QTest::newRow("no context") << "mesh.nest" << on << false << true << false << "No pipeline context"
                                << QStringList() << false;
    QTest::newRow("no height map") << "mesh.nest" << on << true << false << false << "No heightmap available"
                                   << QStringList() << false;
    // With "autoSuggest" left out the plugin picks the nest itself and arrives at the same pieces
    // as the explicit 3 over 1 in the next row.
    QTest::newRow("suggested") << "mesh.nest" << on << true << true << true << "" << nested << false;
    QTest::newRow("chosen") << "mesh.nest"
                            << QJsonObject{{"enabled", true}, {"autoSuggest", false}, {"selectedNests", nests({{3, 1}})}}
                            << true << true << true << "" << nested << false;
    // With six layers the valid indexes are 0 to 5, so 6 is one past the end. The nest is dropped
    // without an error.
    QTest::newRow("upper = N") << "mesh.nest"
                               << QJsonObject{{"enabled", true}, {"autoSuggest", false}, {"selectedNests", nests({{6, 1}})}}
                               << true << true << true << "" << QStringList() << false;
    // The top layer as upper would drop it from the print: refused.
    QTest::newRow("upper is the top layer")
        << "mesh.nest" << QJsonObject{{"enabled", true}, {"autoSuggest", false}, {"selectedNests", nests({{5, 2}})}}
        << true << true << true << "" << QStringList() << false;
    QTest::newRow("lower above upper")
        << "mesh.nest" << QJsonObject{{"enabled", true}, {"autoSuggest", false}, {"selectedNests", nests({{1, 3}})}}
        << true << true << true << "" << QStringList() << false;
    // The pieces take the whole name before the extension: "model.final"
    // and "model.draft" keep their pieces apart.
    QTest::newRow("output file") << "mesh.nest"
                                 << QJsonObject{{"enabled", true}, {"output_file", "/out/model.final.stl"}} << true
                                 << true << true << ""
                                 << QStringList({"/out/model.final_Base_White", "/out/model.final_Base_Black",
                                                 "/out/model.final_Nest1_Blue", "/out/model.final_Nest1_Yellow"})
                                 << true;
}

void TestInkwellPlugin::job()
{
    QFETCH(QString, key);
    QFETCH(QJsonObject, params);
    QFETCH(bool, withContext);
    QFETCH(bool, hostHasMap);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QStringList, names);
    QFETCH(bool, fullName);

    FakeHost& host = m_host;
    // Every row starts from a fresh stack and map, because the "no height map" row resets the map
    // on the shared host.
    host.setStack(kNames, kColors);
    if (!hostHasMap)
        host.map.reset();
    PipelineContext context;
    // A real object of the wrong type, not null, so the job has to check what kind of context it
    // was given.
    QObject notAContext;
    LooseJob job{key, params, withContext ? static_cast<QObject*>(&context) : &notAContext, {}, {}};
    // Starts as true so that the check after the run proves runJob() wrote false itself.
    bool changed = true;
    QString message;
    auto* provider = qobject_cast<ILooseJobProvider*>(m_object);
    QCOMPARE(provider->runJob(job, changed, &message), ok);
    QVERIFY(!changed);
    QCOMPARE(message, error);
    // Without an error text to fill, the answer is the same.
    changed = true;
    // Only rows that write nothing run twice. The emptiness checks below then cover both runs, and
    // a filled context is never nested a second time.
    if (names.isEmpty()) {
        QCOMPARE(provider->runJob(job, changed, nullptr), ok);
        QVERIFY(!changed);
    }

    if (names.isEmpty()) {
        QVERIFY(!context.meshes());
        QVERIFY(!context.dhmBundle());
        return;
    }
    const auto bundle = context.meshes();
    QVERIFY(bundle);
    QCOMPARE(bundleNames(*bundle), names);
    QCOMPARE(bundle->meta.value("full_name").toBool(), fullName);
    for (const auto& mesh : bundle->meshes) {
        const MeshReport report = checkClosedSolid(*mesh);
        QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
    }
    const auto dhms = context.dhmBundle();
    QVERIFY(dhms);
    // These names stay bare suffixes even when an output file is set. Red has a map here although
    // no mesh carries its name, hence five maps against four meshes.
    QCOMPARE(dhms->names, std::vector<QString>({"_Base_White", "_Base_Black", "_Base_Red", "_Nest1_Blue",
                                                "_Nest1_Yellow"}));
    QCOMPARE(dhms->dhms.size(), std::size_t(5));
    QCOMPARE(dhms->gridWidth, 6u);
    QCOMPARE(dhms->gridHeight, 6u);
    QCOMPARE(dhms->layerHeightMm, 0.12f);
    QCOMPARE(dhms->firstLayerHeightMm, 0.24f);
    QCOMPARE(dhms->detailSizeMm, 0.5f);
    // The job must not create the property on a context that never had it; globalMaxLevel() covers
    // contexts that do.
    QVERIFY(!context.property("globalMaxLevel").isValid());
}

void TestInkwellPlugin::heightMapFromTheContext()
{
    // A context of its own carries the height map; the stack still comes
    // from the host.
    FakeHost& host = m_host;
    host.setStack(kNames, kColors);
    PipelineContext context;
    // Handed over before the host's map is reset, so the context is then the only source of a
    // height map.
    context.setHeightmap(host.map);
    host.map.reset();
    bool changed = true;
    QString message;
    LooseJob job{"mesh.nest", QJsonObject{{"enabled", true}}, &context, {}, {}};
    QVERIFY(qobject_cast<ILooseJobProvider*>(m_object)->runJob(job, changed, &message));
    QVERIFY(context.meshes());
    QCOMPARE(context.meshes()->meshes.size(), 4);
}

void TestInkwellPlugin::repeatedFilamentsGetTheirOwnFiles()
{
    FakeHost& host = m_host;
    // Black repeats at 1 and 3 and White at 0 and 5. The suggestion takes the Black pair, so
    // layers 4 to 6 are nested: Blue, White and Green/Blue. The number on the second White counts
    // across base and nest, so it gets "_2" although the first one is in the base.
    host.setStack({"White", "Black", "Red", "Black", "Blue", "White", "Green/Blue"},
                  {"#ffffff", "#000000", "#dd0000", "#000000", "#0000ee", "#ffffff", "#00aa00"});
    PipelineContext context;
    bool changed = false;
    LooseJob job{"mesh.nest", QJsonObject{{"enabled", true}, {"output_file", "/out/relief.stl"}}, &context, {}, {}};
    QVERIFY(qobject_cast<ILooseJobProvider*>(m_object)->runJob(job, changed, nullptr));
    // The second White has a file of its own; a name with a slash stays one
    // file-name part.
    QCOMPARE(bundleNames(*context.meshes()),
             QStringList({"/out/relief_Base_White", "/out/relief_Base_Black", "/out/relief_Nest1_Blue",
                          "/out/relief_Nest1_White_2", "/out/relief_Nest1_Green_Blue"}));
    QCOMPARE(context.dhmBundle()->names,
             std::vector<QString>({"_Base_White", "_Base_Black", "_Base_Red", "_Nest1_Blue", "_Nest1_White_2",
                                   "_Nest1_Green_Blue"}));
}

void TestInkwellPlugin::globalMaxLevel_data()
{
    QTest::addColumn<QVariant>("before");
    QTest::addColumn<bool>("adjusted");
    QTest::addColumn<QVariant>("after");
    // An invalid QVariant stands for a property that isn't there, before and after the job.
    QTest::newRow("missing") << QVariant() << false << QVariant();
    // Zero is left alone just like a missing value.
    QTest::newRow("zero") << QVariant(0) << false << QVariant(0);
    // The separate "globalMaxLevelAdjusted" flag keeps the job from changing the level again.
    QTest::newRow("already adjusted") << QVariant(30) << true << QVariant(30);
    // The tallest piece reaches level 20 (the nest, lowered by 10).
    QTest::newRow("set") << QVariant(30) << false << QVariant(20);
    // The level is replaced, not merely capped: 3 rises to 20 just as 30 falls to 20.
    QTest::newRow("lower than the pieces") << QVariant(3) << false << QVariant(20);
}

void TestInkwellPlugin::globalMaxLevel()
{
    QFETCH(QVariant, before);
    QFETCH(bool, adjusted);
    QFETCH(QVariant, after);
    m_host.setStack(kNames, kColors);
    PipelineContext context;
    if (before.isValid())
        context.setProperty("globalMaxLevel", before);
    if (adjusted)
        context.setProperty("globalMaxLevelAdjusted", true);
    bool changed = false;
    LooseJob job{"mesh.nest", QJsonObject{{"enabled", true}}, &context, {}, {}};
    QVERIFY(qobject_cast<ILooseJobProvider*>(m_object)->runJob(job, changed, nullptr));
    // property() returns an invalid QVariant for a name never set, which is what the "missing" row
    // expects.
    QCOMPARE(context.property("globalMaxLevel"), after);
    QVERIFY(!changed);
}

QTEST_MAIN(TestInkwellPlugin)
#include "tst_inkwell_plugin.moc"
