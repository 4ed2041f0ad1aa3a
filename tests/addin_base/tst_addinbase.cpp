// addin_base on its own: the pipeline context, the event bus, the option
// panels and the interfaces' default operations.
#include <addin_base/JsonStateSerializable.h>
#include <addin_base/OptionsWidget.h>
#include <addin_base/PipelineContext.h>
#include <addin_base/PluginContext.h>
#include <addin_base/PluginInterfaces.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

namespace {
// A session with fixed answers. It remembers the last panel it made, so that a test can reach the
// widget the capability panel holds; that widget belongs to the parent passed in, not to the
// session.
class Session : public QObject, public IOptionsSession
{
    Q_OBJECT

public:
    Session(const QString& key, bool active, bool optionsPanel = true)
        : sessionKey(key)
        , active(active)
        , optionsPanel(optionsPanel)
    {
    }
    QString key() const override { return sessionKey; }
    QString title() const override { return sessionKey + " title"; }
    QString description() const override { return sessionKey + " description"; }
    QWidget* createPanel(QWidget* parent) override
    {
        // A plain QWidget has no active flag, so for such a session the switch is the only
        // control.
        panel = optionsPanel ? new OptionsWidget(parent) : new QWidget(parent);
        return panel;
    }
    // Implements the interface's setParent and, since it hides QObject's, has to name QObject to
    // avoid calling itself.
    void setParent(QObject* parent) override { QObject::setParent(parent); }
    QObject* state() const override { return nullptr; }
    void setState(QObject*) override {}
    bool isActive() const override { return active; }
    QJsonObject toJson() const override { return {}; }
    QJsonObject describe() const override { return {}; }

    QString sessionKey;
    bool active;
    bool optionsPanel;
    QWidget* panel = nullptr;
};

class State : public QObject, public JsonStateSerializable
{
    Q_OBJECT

public:
    QString jsonBlockName() const override { return "state"; }
    void restoreDefaults() override { data = {}; }
    int jsonVersion() const override { return 3; }
    QJsonObject toJson() const override { return {{"version", jsonVersion()}, {"data", data}}; }
    bool fromJson(const QJsonObject& json, QString* error) override
    {
        // Checked before anything is stored, so a refused object leaves the data as it was. A
        // missing version reads as 0 and is refused too.
        if (json.value("version").toInt() != 3) {
            if (error)
                *error = "wrong version";
            return false;
        }
        data = json.value("data").toObject();
        return true;
    }
    QJsonObject data;
};
} // namespace

class TestAddinBase : public QObject
{
    Q_OBJECT

private slots:
    void contextArtifacts()
    {
        QCOMPARE(QString(Artifacts::kHeightmap), QString("heightmap"));
        QCOMPARE(QString(Artifacts::kMeshes), QString("meshes"));
        QCOMPARE(QString(Artifacts::kDualHeightMaps), QString("dualHeightMaps"));
        QObject parent;
        // Made on the heap because the parent deletes it when the test ends.
        auto* context = new PipelineContext(&parent);
        QCOMPARE(context->parent(), &parent);
        QVERIFY(!context->has("heightmap") && !context->has("meshes") && !context->has("dualHeightMaps"));
        QVERIFY(!context->heightmap());
        QVERIFY(!context->meshes());
        QVERIFY(!context->dhmBundle());

        auto bundle = std::make_shared<MeshBundle>();
        bundle->meta.insert("full_name", false);
        context->setMeshes(bundle);
        QVERIFY(context->has(Artifacts::kMeshes));
        QVERIFY(!context->has(Artifacts::kHeightmap));
        QCOMPARE(context->meshes(), bundle);
        auto dhm = std::make_shared<DHMBundle>();
        QCOMPARE(dhm->detailSizeMm, 0.0f);
        QCOMPARE(dhm->gridWidth, quint64(0));
        context->setDhmBundle(dhm);
        QVERIFY(context->has(Artifacts::kDualHeightMaps));
        // Set, even to nothing, counts as set.
        context->setHeightmap(nullptr);
        QVERIFY(context->has(Artifacts::kHeightmap));
        QVERIFY(!context->heightmap());
        QCOMPARE(qobject_cast<PipelineContext*>(static_cast<QObject*>(context)), context);
    }

    // Four threads write and read the same context, 2000 rounds each, to show that its accessors
    // can be called at the same time.
    void contextFromManyThreads()
    {
        PipelineContext context;
        QList<QThread*> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is copied since the loop goes on changing it; the context is
            // shared by reference.
            threads.append(QThread::create([&context, t] {
                for (int i = 0; i < 2000; ++i) {
                    auto bundle = std::make_shared<MeshBundle>();
                    bundle->meta.insert("t", t);
                    context.setMeshes(bundle);
                    // May be another thread's bundle, but not null, as this thread has already
                    // stored one. Q_ASSERT vanishes in builds without assertions, hence the
                    // Q_UNUSED.
                    const auto seen = context.meshes();
                    Q_ASSERT(seen);
                    Q_UNUSED(seen);
                }
            }));
            threads.last()->start();
        }
        // All threads must end before the context they refer to leaves scope.
        for (QThread* thread : threads) {
            thread->wait();
            delete thread;
        }
        QVERIFY(context.meshes());
        // Whichever thread wrote last wins, so any number from 0 to 3 is right.
        QVERIFY(context.meshes()->meta.value("t").toInt() < 4);
    }

    void eventBus()
    {
        AddinBase::PluginContext context;
        QVERIFY(context.eventBus());
        QSignalSpy posted(context.eventBus(), &AddinBase::EventBus::posted);
        context.eventBus()->message("providers/announce", {{"name", "N"}, {"caps", QStringList{"mesh.nest@1"}}});
        QCOMPARE(posted.size(), 1);
        QCOMPARE(posted[0][0].toString(), QString("providers/announce"));
        const QStringList caps = posted[0][1].toMap().value("caps").toStringList();
        QCOMPARE(caps, QStringList{"mesh.nest@1"});
        // Declared after the context, so it is destroyed first and the parent never deletes an
        // object on the stack.
        AddinBase::JobRegistry registry(&context);
        QCOMPARE(registry.parent(), &context);
    }

    void optionsWidgetFlag()
    {
        OptionsWidget widget;
        QSignalSpy changed(&widget, &OptionsWidget::activeChanged);
        QVERIFY(!widget.isActive());
        widget.setActive(true);
        widget.setActive(true);
        widget.setActive(false);
        // Three calls but two signals: setting true again changes nothing and stays silent.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(changed[0][0].toBool(), true);
        QCOMPARE(changed[1][0].toBool(), false);
    }

    void capabilityPanel()
    {
        // Split and stl start active, nest does not; stl gets a plain panel without a flag of its
        // own. They are declared before the panel and so outlive it.
        Session split("mesh.split.color", true), nest("mesh.nest", false), stl("output.stl", true, false);
        CapabilityPanelWidget panel;
        // The null entry is dropped, so stl moves up from index 3 to index 2, which is where its
        // switch is found below.
        panel.setSessions({&split, &nest, nullptr, &stl});
        QCOMPARE(panel.sessions(), (QList<IOptionsSession*>{&split, &nest, &stl}));
        // Seeded from the sessions, in list order.
        QCOMPARE(panel.activeSessions(), (QList<IOptionsSession*>{&split, &stl}));
        QVERIFY(qobject_cast<OptionsWidget*>(split.panel)->isActive());
        QVERIFY(!qobject_cast<OptionsWidget*>(nest.panel)->isActive());
        // Titles and descriptions are shown.
        QStringList texts;
        for (QLabel* label : panel.findChildren<QLabel*>())
            texts.append(label->text());
        QVERIFY(texts.contains("mesh.nest description"));
        QCOMPARE(panel.activeSwitch(1)->text(), QString("mesh.nest title"));

        // The user switches: by the switch or by the panel's own flag.
        panel.activeSwitch(1)->setChecked(true);
        // The switch drives the flag of the panel it belongs to, and nest returns at its place in
        // the list, not at the end.
        QVERIFY(qobject_cast<OptionsWidget*>(nest.panel)->isActive());
        QCOMPARE(panel.activeSessions(), (QList<IOptionsSession*>{&split, &nest, &stl}));
        qobject_cast<OptionsWidget*>(split.panel)->setActive(false);
        panel.activeSwitch(2)->setChecked(false);
        QCOMPARE(panel.activeSessions(), (QList<IOptionsSession*>{&nest}));
        // Without a flag to clear, the plain panel shows its state by being disabled.
        QVERIFY(!stl.panel->isEnabled());
        // An index past the last session gives null.
        QCOMPARE(panel.activeSwitch(7), nullptr);

        panel.setSessions({});
        QVERIFY(panel.activeSessions().isEmpty());
    }

    void interfaceDefaults()
    {
        Session plain("k", true);
        // Calls go through the interface; Session overrides neither the five queries below nor
        // bindExternalState, so the interface's own bodies answer.
        IOptionsSession* session = &plain;
        QVERIFY(session->runAfterKeys().isEmpty());
        QVERIFY(session->runBeforeKeys().isEmpty());
        QVERIFY(session->exclusiveGroup().isEmpty());
        QVERIFY(session->conflictsWithKeys().isEmpty());
        QCOMPARE(session->priority(), 0);
        QObject external;
        session->bindExternalState(&external);
        QCOMPARE(session->state(), nullptr);

        State state;
        const QJsonObject data{{"a", 1}, {"nested", QJsonObject{{"b", true}}}};
        QString error;
        // fromJson accepts only version 3 and takes the payload from "data", so the default has to
        // wrap a bare payload, and toEmbeddedJson has to strip the wrapping again.
        QVERIFY(state.fromEmbeddedJson(data, &error));
        QCOMPARE(state.toEmbeddedJson(), data);
        // The default refuses an older project, even one with a key named after this block.
        QVERIFY(!state.fromLegacyProject(QJsonObject{{"state", 1}}));
        QVERIFY(!state.fromJson(QJsonObject{{"version", 2}}, &error));
        QCOMPARE(error, QString("wrong version"));

        CapabilityIO io;
        // These objects are made without initializers, so the flags are false only because the
        // types set them.
        QVERIFY(io.required.isEmpty() && io.produces.isEmpty() && !io.reserved);
        SessionQuery query;
        QVERIFY(!query.uniqueByKey && !query.uniqueByGroup && !query.reserved);
        LooseJob job;
        QCOMPARE(job.context, nullptr);
        QVERIFY(QMetaType::fromType<LooseJob>().isValid());
    }

    void interfaceIdentifiers()
    {
        // qobject_cast to an interface compares these strings, so a changed one makes plugins
        // built with the old string fail the cast. The literals pin both name and version.
        QCOMPARE(QString(qobject_interface_iid<PluginInterface*>()), QString("com.thetintara.PluginInterface/1.0"));
        QCOMPARE(QString(qobject_interface_iid<IPrivateHostAccess*>()),
                 QString("com.thetintara.IPrivateHostAccess/1.0"));
        QCOMPARE(QString(qobject_interface_iid<IProvidesOptionsSession*>()),
                 QString("com.thetintara.IProvidesOptionsSession/2.0"));
        QCOMPARE(QString(qobject_interface_iid<ILooseJobProvider*>()),
                 QString("com.thetintara.ILooseJobProvider/2.0"));
        QCOMPARE(QString(qobject_interface_iid<ICapabilityDescriptor*>()),
                 QString("com.thetintara.ICapabilityDescriptor/1.0"));
    }
};

QTEST_MAIN(TestAddinBase)
#include "tst_addinbase.moc"
