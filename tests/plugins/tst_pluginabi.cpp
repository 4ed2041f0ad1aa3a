// The binary interface from outside: a plugin built as its own library is
// loaded, indexed, asked for a session and run in a plan; it reaches the
// pipeline context through addin_base's one copy of the meta-objects.
#include "plugins/CapabilityRegistry.h"
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <tessel/HeightMap.h>

#include <QJsonArray>
#include <QPluginLoader>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Takes one separately built plugin from its file on disk to its removal. The first test reads
// only the embedded metadata. The second loads the root object, reaches it through interface
// casts, lets the host index it, and feeds what each stage returns into the next: session, plan,
// run, produced bundle. Unloading comes last, because whatever was made by the library's code has
// to be gone before that code leaves the process.
class TestPluginAbi : public QObject
{
    Q_OBJECT

private slots:
    void metadata()
    {
        // The metadata is read without calling instance(), so no plugin object exists in this
        // test.
        QPluginLoader loader(QStringLiteral(FIXTURE_PLUGIN_PATH));
        const QJsonObject meta = loader.metaData();
        QCOMPARE(meta.value("IID").toString(), QString("com.thetintara.PluginInterface/1.0"));
        // Qt keeps the plugin's own JSON under "MetaData", beside the IID and not mixed with it.
        const QJsonObject data = meta.value("MetaData").toObject();
        QCOMPARE(data.value("minApiVersion").toInt(), 2);
        QCOMPARE(data.value("name").toString(), QString("Fixture Plugin"));
    }

    void loadIndexCollectAndRun()
    {
        ProjectState state;
        state.StopRedrawTimer();
        PluginHost host(&state, nullptr, nullptr);
        // A spy records only what is emitted after it was made, so it has to exist before
        // initialize() and indexPlugin().
        QSignalSpy announced(host.pluginContext()->eventBus(), &AddinBase::EventBus::posted);

        QPluginLoader loader(QStringLiteral(FIXTURE_PLUGIN_PATH));
        QObject* object = loader.instance();
        QVERIFY2(object, qPrintable(loader.errorString()));
        auto* plugin = qobject_cast<PluginInterface*>(object);
        QVERIFY(plugin);
        // The cast asks the object's own meta-object for the interface id, so null means the
        // plugin does not declare that interface.
        QVERIFY(!qobject_cast<IPrivateHostAccess*>(object));
        QCOMPARE(plugin->name(), QString("Fixture Plugin"));
        plugin->initialize(&host); // registers an action although there is no menu
        host.indexPlugin(object);

        // Exactly one event in all, so initialize() must not have posted any.
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced[0][0].toString(), QString("providers/announce"));
        const auto payload = announced[0][1].toMap();
        QVERIFY(payload.value("providerId").toString().startsWith("Fixture Plugin@"));
        QCOMPARE(payload.value("caps").toStringList(), QStringList{"fixture.mark@1"});

        auto* describer = qobject_cast<ICapabilityDescriptor*>(object);
        QVERIFY(describer);
        QCOMPARE(describer->ioFor("fixture.mark").required, QStringList{"heightmap"});
        // A key the plugin does not know gives empty lists and a false flag, not an error.
        QVERIFY(describer->ioFor("unknown").required.isEmpty());
        QVERIFY(describer->ioFor("unknown").produces.isEmpty());
        QVERIFY(!describer->ioFor("unknown").reserved);
        auto* sessionsProvider = qobject_cast<IProvidesOptionsSession*>(object);
        // A refused key must return null and also leave no half-made child behind on the parent it
        // was given.
        QObject scratch;
        QCOMPARE(sessionsProvider->createOptionsSession("other", nullptr, &scratch, nullptr, {}), nullptr);
        QVERIFY(scratch.children().isEmpty());

        {
            // The inner scope ends before unload(): the session is a child of owner, so it is
            // deleted here while the library with its destructor is still loaded.
            auto owner = std::make_unique<QObject>();
            // Only "fixture.*" finds a key; "output.*" has no provider and adds nothing. The
            // meshId "42" comes back after the run as the marker "mesh 42".
            const auto sessions = host.optionSessions({"fixture.*", "output.*"}, nullptr, owner.get(), nullptr,
                                                      QJsonObject{{"meshId", "42"}}, {});
            QCOMPARE(sessions.size(), 1);
            QCOMPARE(sessions[0]->key(), QString("fixture.mark"));
            QCOMPARE(sessions[0]->title(), QString("Fixture Mark"));
            QCOMPARE(sessions[0]->priority(), 3);
            QCOMPARE(dynamic_cast<QObject*>(sessions[0])->parent(), owner.get());

            PipelineContext context;
            // One row of three levels, hence the heightmapWidth of 3 below.
            context.setHeightmap(std::make_shared<HeightMap>(std::vector<std::vector<int>>{{1, 2, 3}}, 0.2f));
            QString error;
            const auto plan = host.planJobsWithOverrides(sessions, nullptr, "Tintara", {}, {}, &error);
            QCOMPARE(plan.size(), 1);
            QVERIFY(host.runLoosePlan(plan, &context, &error));
            QVERIFY(context.has(Artifacts::kMeshes));
            const auto bundle = context.meshes();
            QVERIFY(bundle);
            QCOMPARE(bundle->meta.value("marker").toString(), QString("mesh 42"));
            QCOMPARE(bundle->meta.value("apiSeen").toInt(), 2);
            QCOMPARE(bundle->meta.value("heightmapWidth").toULongLong(), 3ull);
            // An unset property would read as 0, so 7 shows that a value was written to this very
            // context object.
            QCOMPARE(context.property("globalMaxLevel").toInt(), 7);

            // A context of another type is refused by the plugin itself.
            QObject notAContext;
            // Changing the copied list leaves plan as it was.
            QList<LooseJob> foreign = plan;
            foreign[0].context = &notAContext;
            // Goes to the registry directly, since runLoosePlan() takes a pipeline context as an
            // argument and could not be given the foreign object.
            QVERIFY(!host.registry()->runJobs(foreign, &error));
            QCOMPARE(error, QString("Fixture: the job has no pipeline context"));
        }

        // Unloaded (as when a newer plugin of its name replaces it): the
        // host never calls it again.
        QVERIFY(loader.unload());
        QObject owner;
        QVERIFY(host.optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).isEmpty());
        QVERIFY(host.registry()->providersForJob("fixture.mark").isEmpty());
        PipelineContext context;
        QString error;
        // The context is of the right type here, so the only reason left to fail is the missing
        // provider, which the message names by key.
        QVERIFY(!host.runLoosePlan({LooseJob{"fixture.mark", {}, nullptr, {}, {}}}, &context, &error));
        QCOMPARE(error, QString("No provider for job key: fixture.mark"));
    }
};

// The moc output is included after this line because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPluginAbi)
#include "tst_pluginabi.moc"
