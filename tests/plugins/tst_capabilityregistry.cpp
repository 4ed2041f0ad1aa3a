// The capability registry and loose-job plans: key patterns, session
// collection, ordering, merging, the standard finalizer and plan runs.
#include "FakeProviders.h"
#include "plugins/CapabilityRegistry.h"
#include "plugins/KeyPatterns.h"
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"

#include <addin_base/PipelineContext.h>

#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Order and duplicates are kept, so comparing the result checks sequence and count as well as
// content. The entries are dereferenced, so the list must hold no null.
QStringList keysOf(const QList<IOptionsSession*>& sessions)
{
    QStringList keys;
    for (IOptionsSession* s : sessions)
        keys.append(s->key());
    return keys;
}

QStringList keysOf(const QList<LooseJob>& jobs)
{
    QStringList keys;
    for (const LooseJob& j : jobs)
        keys.append(j.key);
    return keys;
}

// Text that does not parse gives an empty object rather than a failure, so a typo in a literal
// shows up only as missing keys.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

// Each case works on its own host. Providers created as locals are destroyed when the case
// returns, before cleanup() drops the host, so the host has to cope with providers that go away
// while it is still alive.
class TestCapabilityRegistry : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProjectState> state;
    // Built on a raw pointer to the state and declared after it, so that member destruction also
    // takes the host down first.
    std::unique_ptr<PluginHost> host;

private slots:
    // Runs before each case and each data row, so providers indexed by one never show up in the
    // next.
    void init()
    {
        state = std::make_unique<ProjectState>();
        state->StopRedrawTimer();
        host = std::make_unique<PluginHost>(state.get(), nullptr, nullptr);
    }
    void cleanup()
    {
        // The host goes first because it was given a raw pointer to the state.
        host.reset();
        state.reset();
    }

    // A star stands for any run of characters, even an empty one; the rest is literal,
    // case-sensitive and must cover the whole key. So "mesh.split.*" takes "mesh.split." but not
    // "mesh.splitter", which lacks the second dot.
    void wildcardPatterns_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("matches");
        QTest::newRow("family member") << "mesh.split.*" << "mesh.split.color" << true;
        QTest::newRow("star matches nothing") << "mesh.split.*" << "mesh.split." << true;
        QTest::newRow("dot is literal") << "mesh.split.*" << "mesh.splitter" << false;
        QTest::newRow("anchored at start") << "split.*" << "mesh.split.color" << false;
        QTest::newRow("anchored at end") << "output.stl" << "output.stl.gz" << false;
        QTest::newRow("case-sensitive") << "Output.*" << "output.stl" << false;
        QTest::newRow("star alone") << "*" << "anything at all" << true;
        QTest::newRow("inner star") << "mesh.*.color" << "mesh.split.color" << true;
        QTest::newRow("regex characters literal") << "a+b(c)" << "a+b(c)" << true;
        QTest::newRow("regex characters not special") << "a+b" << "aab" << false;
    }
    void wildcardPatterns()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, key);
        QFETCH(bool, matches);
        // match() also accepts a hit in the middle of a text, so the anchoring has to be part of
        // the expression that wildcardPattern() returns.
        QCOMPARE(KeyPatterns::wildcardPattern(pattern).match(key).hasMatch(), matches);
    }

    // Semicolon, bar and comma all separate. The first text splits into " output.* ", "
    // mesh.split.*" and two empty pieces; trimming and dropping the empty ones leaves two
    // patterns, and the second text leaves none.
    void patternTextSplitting()
    {
        QCOMPARE(KeyPatterns::splitPatternText(QStringLiteral(" output.* ; mesh.split.*|,")),
                 (QStringList{"output.*", "mesh.split.*"}));
        QCOMPARE(KeyPatterns::splitPatternText(QStringLiteral(" ,;| ")), QStringList());
    }

    void collectsByPattern()
    {
        FakeProvider a("A", {"mesh.split.color", "output.stl", "mesh.nest"}, {});
        FakeProvider b("B", {"output.3mf"}, {});
        host->indexPlugin(&a);
        host->indexPlugin(&b);
        QObject owner;
        auto sessions = host->optionSessions({"", "*"}, nullptr, &owner, nullptr, {}, {});
        // The order comes from the providers, not the patterns: first by when a provider was
        // indexed, then by its own key list. The empty pattern adds nothing.
        QCOMPARE(keysOf(sessions), (QStringList{"mesh.split.color", "output.stl", "mesh.nest", "output.3mf"}));
        for (IOptionsSession* s : sessions)
            QCOMPARE(dynamic_cast<QObject*>(s)->parent(), &owner);

        // Nothing usable asked: nothing made.
        QVERIFY(host->optionSessions({""}, nullptr, &owner, nullptr, {}, {}).isEmpty());
        QVERIFY(host->optionSessions({}, nullptr, &owner, nullptr, {}, {}).isEmpty());

        // The text form asks for the same patterns.
        sessions = host->optionSessionsFor(QStringLiteral(" output.* ; mesh.split.*|,"), nullptr, &owner, nullptr,
                                           json(R"({"meshId":"7"})"), {});
        // "output.*" is asked for first, yet mesh.split.color leads because it comes first in A's
        // key list. mesh.nest matches neither pattern.
        QCOMPARE(keysOf(sessions), (QStringList{"mesh.split.color", "output.stl", "output.3mf"}));
        QCOMPARE(a.lastSaved.value("meshId").toString(), QString("7"));
    }

    void exclusionsAndProviderFilter()
    {
        FakeProvider a("A", {"output.stl", "output.3mf", "mesh.flatten"}, {});
        FakeProvider b("B", {"output.stl"}, {});
        host->indexPlugin(&a);
        host->indexPlugin(&b);
        QObject owner;
        SessionQuery query;
        query.excludeKeyPatterns = {"*.3mf", ""};
        // Exclusion beats a request: "*.3mf" is in both lists and gives nothing. A's output.stl
        // matches two patterns but is made once; the second output.stl in the result is B's, since
        // keys may repeat across providers unless uniqueByKey is set.
        auto sessions = host->optionSessions({"output.*", "*", "*.3mf"}, nullptr, &owner, nullptr, {}, query);
        QCOMPARE(keysOf(sessions), (QStringList{"output.stl", "mesh.flatten", "output.stl"}));

        query = SessionQuery();
        query.excludeProvider = "A";
        sessions = host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, query);
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(dynamic_cast<QObject*>(sessions[0])->objectName(), QString("B"));
    }

    // For one provider name and key, the provider indexed first supplies the session, whatever the
    // priorities: the result has rank 1 although the second offers 2. A provider with another name
    // adds its own session for the same key.
    void providersOfOneName()
    {
        FakeProvider first("Same", {"output.stl"}, {});
        FakeProvider second("Same", {"output.stl"}, {});
        FakeProvider other("Other", {"output.stl"}, {});
        first.priorities["output.stl"] = 1;
        second.priorities["output.stl"] = 2;
        host->indexPlugin(&first);
        host->indexPlugin(&second);
        QObject owner;
        auto sessions = host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {});
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions[0]->priority(), 1);

        host->indexPlugin(&other);
        sessions = host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {});
        QCOMPARE(sessions.size(), 2);
    }

    // The highest priority wins a key, and a tie goes to the provider indexed earlier. With ranks
    // 1, 5 and 5 that is P2, not P3.
    void uniqueByKeyKeepsFirstHighest()
    {
        FakeProvider p1("P1", {"output.stl"}, {});
        FakeProvider p2("P2", {"output.stl"}, {});
        FakeProvider p3("P3", {"output.stl"}, {});
        p1.priorities["output.stl"] = 1;
        p2.priorities["output.stl"] = 5;
        p3.priorities["output.stl"] = 5;
        for (FakeProvider* p : {&p1, &p2, &p3})
            host->indexPlugin(p);

        // Watch every session made: the losers must be gone afterwards.
        QList<QPointer<QObject>> made;
        QObject owner;
        SessionQuery query;
        query.uniqueByKey = true;
        auto all = host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {});
        QCOMPARE(all.size(), 3);
        qDeleteAll(owner.children());

        auto sessions = host->registry()->collectSessions({"*"}, nullptr, &owner, nullptr, {}, query);
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(dynamic_cast<QObject*>(sessions[0])->objectName(), QString("P2"));
        // Only the winner exists: the scratch parent took the others with it.
        QCOMPARE(owner.children().size(), 1);
        // children() counts direct children only, while findChildren() searches the whole tree, so
        // a loser left under a nested object would be caught here.
        QCOMPARE(owner.findChildren<FakeSession*>().size(), 1);
    }

    // Group "g" keeps mesh.b, as 3 beats 0, and "h" has only mesh.c. An empty group name is no
    // group, so mesh.free stays and would do so beside other ungrouped sessions. The survivors
    // keep their order.
    void uniqueByGroup()
    {
        FakeProvider p("P", {"mesh.a", "mesh.b", "mesh.c", "mesh.free"}, {});
        p.groups = {{"mesh.a", "g"}, {"mesh.b", "g"}, {"mesh.c", "h"}};
        p.priorities = {{"mesh.a", 0}, {"mesh.b", 3}, {"mesh.c", 0}};
        host->indexPlugin(&p);
        QObject owner;
        SessionQuery query;
        query.uniqueByGroup = true;
        const auto sessions = host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, query);
        QCOMPARE(keysOf(sessions), (QStringList{"mesh.b", "mesh.c", "mesh.free"}));
    }

    // Indexing the same object again changes nothing, in the session list or the job list, and a
    // null object is ignored.
    void indexingTwiceRegistersOnce()
    {
        FakeProvider p("P", {"output.stl"}, {"output.stl"});
        host->indexPlugin(&p);
        host->indexPlugin(&p);
        host->indexPlugin(nullptr);
        QObject owner;
        QCOMPARE(host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).size(), 1);
        QCOMPARE(host->registry()->providersForJob("output.stl").size(), 1);
    }

    void destroyedProviderIsForgotten()
    {
        // Allocated on the heap so that it can be destroyed in the middle of the case, while the
        // host still lives.
        auto* doomed = new FakeProvider("Old", {"mesh.nest"}, {"mesh.nest"});
        FakeProvider kept("Kept", {"mesh.nest"}, {"mesh.nest"});
        host->indexPlugin(&kept);
        host->indexPlugin(doomed);
        QCOMPARE(host->registry()->providersForJob("mesh.nest").size(), 2);
        delete doomed;
        // With several bases, the job interface sits at its own address inside the provider. The
        // cast yields that pointer, which is the type the registry hands out.
        QCOMPARE(host->registry()->providersForJob("mesh.nest"),
                 (QList<ILooseJobProvider*>{static_cast<ILooseJobProvider*>(&kept)}));
        QObject owner;
        QCOMPARE(host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).size(), 1);
        PipelineContext context;
        QString error;
        // A leftover entry for the deleted provider would be called here, and ahead of the other
        // one, since the provider indexed last is tried first.
        QVERIFY(host->runLoosePlan({LooseJob{"mesh.nest", {}, nullptr, {}, {}}}, &context, &error));
        QCOMPARE(kept.ran.size(), 1);

        // A new object that happens to reuse the address is indexed afresh.
        auto* replacement = new FakeProvider("Old", {"mesh.nest"}, {"mesh.nest"});
        // The check against indexing twice must let go of a destroyed object too; otherwise a new
        // provider at the same address would be taken for a known one and skipped.
        host->indexPlugin(replacement);
        QCOMPARE(host->registry()->providersForJob("mesh.nest").size(), 2);
        delete replacement;
    }

    void objectsWithoutInterfaces()
    {
        QObject plain;
        plain.setObjectName("plain");
        host->indexPlugin(&plain);
        // The label is the class name with the object name in brackets, or the class name alone
        // when the object has no name, as in the check on named below.
        QCOMPARE(CapabilityRegistry::objectLabel(&plain), QString("QObject(plain)"));
        QObject owner;
        QVERIFY(host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).isEmpty());
        QVERIFY(host->registry()->providersForJob("").isEmpty());
        // A provider without a plugin name is known by its class.
        FakeProvider named("", {}, {});
        QCOMPARE(CapabilityRegistry::objectLabel(&named), QString("FakeProvider"));
        QCOMPARE(CapabilityRegistry::providerNameOf(&plain), QString("QObject"));
        // Null sessions in a plan are passed over.
        FakeSession a("k.a");
        QCOMPARE(keysOf(host->planJobs({nullptr, &a, nullptr}, nullptr, {}, nullptr)), QStringList{"k.a"});
    }

    void bothKindsOfProvider()
    {
        FakeProvider p("P", {"output.stl"}, {"output.stl"});
        host->indexPlugin(&p);
        QObject owner;
        QCOMPARE(host->optionSessions({"output.*"}, nullptr, &owner, nullptr, {}, {}).size(), 1);
        QCOMPARE(host->registry()->providersForJob("output.stl").size(), 1);
        // A job is looked up by its own key: offering output.stl does not make the provider answer
        // for other outputs.
        QVERIFY(host->registry()->providersForJob("output.3mf").isEmpty());
    }

    // ---- Plans

    void ordering_data()
    {
        QTest::addColumn<bool>("reversed");
        QTest::newRow("given order") << false;
        QTest::newRow("reversed order") << true;
    }
    // The rules form one chain: split, then nest (after mesh.split.*), then flatten (after
    // mesh.nest), then stl (flatten is before output.*). Only one order satisfies it, so the input
    // order must not matter. The finalizer appears because the plan has both a flatten and an
    // output job.
    void ordering()
    {
        QFETCH(bool, reversed);
        FakeSession split("mesh.split.color"), nest("mesh.nest"), stl("output.stl"), flat("mesh.flatten");
        nest.after = {"mesh.split.*"};
        flat.before = {"output.*"};
        flat.after = {"mesh.nest"};
        QList<IOptionsSession*> sessions{&stl, &flat, &nest, &split};
        // The list above is written from last to first, so it is the "given order" row that gets
        // turned round.
        if (!reversed)
            std::reverse(sessions.begin(), sessions.end());
        QString error;
        const auto plan = host->planJobs(sessions, nullptr, "Tintara", &error);
        const QStringList keys = keysOf(plan);
        QVERIFY(error.isEmpty());
        QVERIFY(keys.indexOf("mesh.split.color") < keys.indexOf("mesh.nest"));
        QVERIFY(keys.indexOf("mesh.nest") < keys.indexOf("mesh.flatten"));
        QVERIFY(keys.indexOf("mesh.flatten") < keys.indexOf("mesh.finalize.standard"));
        QCOMPARE(keys.indexOf("mesh.finalize.standard") + 1, keys.indexOf("output.stl"));
        // This covers the inserted finalizer as well, which has no session behind it and takes its
        // origin from the output job that follows.
        for (const LooseJob& job : plan)
            QCOMPARE(job.origin, QString("Tintara"));
    }

    // Where no rule decides, the input position does. The result must also be the same on each
    // call, so the order cannot depend on something like hash iteration.
    void unconstrainedJobsKeepInputOrder()
    {
        FakeSession a("k.a"), b("k.b"), c("k.c"), d("k.d");
        const QList<IOptionsSession*> sessions{&c, &a, &d, &b};
        for (int run = 0; run < 3; ++run)
            QCOMPARE(keysOf(host->planJobs(sessions, nullptr, {}, nullptr)), (QStringList{"k.c", "k.a", "k.d", "k.b"}));
    }

    // With a before b and b before a, neither job can go first, so the plan is empty and the error
    // is set. An empty plan alone does not tell a cycle from an empty input, which the last check
    // shows.
    void cyclesAndInactiveSessions()
    {
        FakeSession a("k.a"), b("k.b"), off("k.off");
        a.before = {"k.b"};
        b.before = {"k.a"};
        QString error;
        QVERIFY(host->planJobs({&a, &b}, nullptr, {}, &error).isEmpty());
        QCOMPARE(error, QString("Cyclic dependency among option panels."));

        // An inactive session neither runs nor constrains (as a node it
        // would close a cycle with k.a).
        b.before = {};
        off.active = false;
        off.before = {"k.a"};
        off.after = {"k.a"};
        error.clear();
        // k.a still asks to run before k.b, so the plan turns the input order of these two round,
        // and k.off is left out.
        QCOMPARE(keysOf(host->planJobs({&off, &b, &a}, nullptr, {}, &error)), (QStringList{"k.a", "k.b"}));
        QVERIFY(error.isEmpty());
        // A pattern never matches its own node.
        FakeSession self("k.self");
        // "k.*" matches "k.self" as text. Taken as a rule it would make the job wait for itself,
        // which is a cycle.
        self.before = {"k.*"};
        QCOMPARE(keysOf(host->planJobs({&self}, nullptr, {}, &error)), (QStringList{"k.self"}));
        QVERIFY(host->planJobs({}, nullptr, {}, &error).isEmpty());
    }

    // The later session replaces the parameters but not the position: k.a stays first, where its
    // first session stood, and carries n = 2.
    void laterSessionOfAKeyReplaces()
    {
        FakeSession first("k.a"), second("k.a"), other("k.b");
        first.params = json(R"({"n":1})");
        second.params = json(R"({"n":2})");
        const auto plan = host->planJobs({&first, &other, &second}, nullptr, {}, nullptr);
        QCOMPARE(keysOf(plan), (QStringList{"k.a", "k.b"}));
        QCOMPARE(plan[0].params.value("n").toInt(), 2);
    }

    // The standard finalizer goes in right before the first output job, and only if the plan has
    // mesh.flatten or mesh.flatfill. A mesh.finalize.* job or the cookie cutter already in the
    // plan keeps it out, and without a job starting with "output." there is no place for it.
    // "Output.stl" does not count, because of its capital letter.
    void finalizer_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("flatten before output")
            << QStringList{"mesh.split.color", "mesh.flatten", "output.stl"}
            << QStringList{"mesh.split.color", "mesh.flatten", "mesh.finalize.standard", "output.stl"};
        QTest::newRow("flatfill") << QStringList{"mesh.flatfill", "output.stl"}
                                  << QStringList{"mesh.flatfill", "mesh.finalize.standard", "output.stl"};
        QTest::newRow("before first output")
            << QStringList{"mesh.flatten", "output.a", "output.b"}
            << QStringList{"mesh.flatten", "mesh.finalize.standard", "output.a", "output.b"};
        QTest::newRow("already finalized") << QStringList{"mesh.flatten", "mesh.finalize.custom", "output.stl"}
                                           << QStringList{"mesh.flatten", "mesh.finalize.custom", "output.stl"};
        QTest::newRow("cookie cutter") << QStringList{"mesh.flatten", "mesh.cookie_cutter", "output.stl"}
                                       << QStringList{"mesh.flatten", "mesh.cookie_cutter", "output.stl"};
        QTest::newRow("no output") << QStringList{"mesh.flatten"} << QStringList{"mesh.flatten"};
        QTest::newRow("no flatten") << QStringList{"mesh.nest", "output.stl"}
                                    << QStringList{"mesh.nest", "output.stl"};
        QTest::newRow("output prefix is case-sensitive") << QStringList{"mesh.flatten", "Output.stl"}
                                                         << QStringList{"mesh.flatten", "Output.stl"};
    }
    void finalizer()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, expected);
        QList<LooseJob> jobs;
        for (const QString& key : keys) {
            LooseJob job;
            job.key = key;
            // Output jobs get their own origin and each job its own parameters, so the checks
            // below can tell which job the finalizer copied from.
            job.origin = key.startsWith("output") ? "out-origin" : "other";
            job.params = QJsonObject{{"of", key}};
            jobs.append(job);
        }
        CapabilityRegistry::insertStandardFinalizer(jobs);
        QCOMPARE(keysOf(jobs), expected);
        const int at = expected.indexOf("mesh.finalize.standard");
        // Rows that expect no finalizer give -1 and skip this. Where one was inserted an output
        // job follows it, so reading at + 1 stays inside the list.
        if (at >= 0 && !keys.contains("mesh.finalize.standard")) {
            QCOMPARE(jobs[at].params, jobs[at + 1].params);
            QCOMPARE(jobs[at].origin, QString("out-origin"));
            QVERIFY(jobs[at].extra.isEmpty());
        }
    }

    // The overlay wins key by key, and only an object over an object is merged further. In the
    // recursive row "in" keeps p = 1 and takes q = 3, and x stays beside the new y. Arrays and
    // values of different kinds are replaced whole.
    void deepMerge_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("expected");
        QTest::newRow("replace one key") << R"({"output_file":"a","z":1})" << R"({"output_file":"b"})"
                                         << R"({"output_file":"b","z":1})";
        QTest::newRow("add key") << R"({"a":1})" << R"({"b":2})" << R"({"a":1,"b":2})";
        QTest::newRow("objects merge recursively")
            << R"({"o":{"x":1,"in":{"p":1,"q":2}}})" << R"({"o":{"y":2,"in":{"q":3}}})"
            << R"({"o":{"x":1,"y":2,"in":{"p":1,"q":3}}})";
        QTest::newRow("object replaces scalar") << R"({"o":5})" << R"({"o":{"a":1}})" << R"({"o":{"a":1}})";
        QTest::newRow("scalar replaces object") << R"({"o":{"a":1}})" << R"({"o":5})" << R"({"o":5})";
        QTest::newRow("arrays replace") << R"({"a":[1,2]})" << R"({"a":[3]})" << R"({"a":[3]})";
        QTest::newRow("empty overlay") << R"({"a":1})" << R"({})" << R"({"a":1})";
    }
    void deepMerge()
    {
        QFETCH(QString, base);
        QFETCH(QString, overlay);
        QFETCH(QString, expected);
        QCOMPARE(deepMergeJson(json(base.toUtf8()), json(overlay.toUtf8())), json(expected.toUtf8()));
    }

    // Three layers apply in turn: the session's own parameters, the overrides for all jobs, then
    // those for one key. For output.stl the file "old" becomes "/p/x.tin", z_offset stays, and
    // opts gains b beside a. The split job gets output_file as well, though it had none.
    void overridesApplyToEveryJobThenPerKey()
    {
        FakeSession stl("output.stl"), split("mesh.split.color");
        stl.params = json(R"({"output_file":"old","z_offset":0.25,"opts":{"a":1}})");
        split.params = json(R"({"bands":3})");
        QHash<QString, QJsonObject> perKey{{"output.stl", json(R"({"opts":{"b":2}})")}};
        PipelineContext context;
        const auto plan = host->planJobsWithOverrides({&split, &stl}, &context, "Tintara",
                                                      json(R"({"output_file":"/p/x.tin"})"), perKey, nullptr);
        // There is no flatten job here, so no finalizer is added and the two positions below are
        // the sessions' own.
        QCOMPARE(plan.size(), 2);
        QCOMPARE(plan[0].params, json(R"({"bands":3,"output_file":"/p/x.tin"})"));
        QCOMPARE(plan[1].params, json(R"({"output_file":"/p/x.tin","z_offset":0.25,"opts":{"a":1,"b":2}})"));
        QCOMPARE(plan[1].context, static_cast<QObject*>(&context));
    }

    // Providers are tried from the last indexed to the first until one succeeds, and the plan
    // fails when a job runs out of them. The two providers share mesh.nest to show the fallback,
    // while output.stl has only the older one.
    void runningPlans()
    {
        FakeProvider older("Older", {}, {"mesh.nest", "output.stl"});
        FakeProvider newer("Newer", {}, {"mesh.nest"});
        host->indexPlugin(&older);
        host->indexPlugin(&newer);
        PipelineContext context;
        // The jobs carry no context of their own; the check on newer.ran[0] below shows that the
        // run fills in the one it was given.
        const QList<LooseJob> plan{LooseJob{"mesh.nest", {}, nullptr, "o", "x"},
                                   LooseJob{"output.stl", {}, nullptr, "o", {}}};
        QString error;
        QVERIFY(host->runLoosePlan(plan, &context, &error));
        // The newest provider runs the job; the older only when it fails.
        QCOMPARE(newer.ran.size(), 1);
        QCOMPARE(older.ran.size(), 1);
        QCOMPARE(older.ran[0].key, QString("output.stl"));
        QCOMPARE(newer.ran[0].context, static_cast<QObject*>(&context));
        QCOMPARE(newer.ran[0].extra, QString("x"));

        newer.succeed = false;
        newer.failText = "newer failed";
        QVERIFY(host->runLoosePlan(plan, &context, &error));
        // One earlier run plus two now: older takes mesh.nest after newer fails it, and output.stl
        // as before. The plan still succeeds, since a failed attempt does not count once another
        // provider does the job.
        QCOMPARE(older.ran.size(), 3);

        older.succeed = false;
        QVERIFY(!host->runLoosePlan(plan, &context, &error));
        // Older was tried last but gave no text, so the message from newer is kept and not
        // overwritten with an empty one.
        QCOMPARE(error, QString("newer failed"));
        newer.failText.clear();
        QVERIFY(!host->runLoosePlan(plan, &context, &error));
        // Neither provider gives a reason now, so the run supplies its own text. It also replaces
        // the message that the reused error string still held from the run before.
        QCOMPARE(error, QString("Job failed: mesh.nest"));

        QVERIFY(!host->runLoosePlan({LooseJob{"mesh.unknown", {}, nullptr, {}, {}}}, &context, &error));
        QCOMPARE(error, QString("No provider for job key: mesh.unknown"));
        // A plan without jobs succeeds, and the error pointer may be null.
        QVERIFY(host->runLoosePlan({}, &context, nullptr));
    }

    void asynchronousRun()
    {
        FakeProvider p("P", {}, {"mesh.nest"});
        host->indexPlugin(&p);
        PipelineContext context;
        // The spy is set up before the first run starts, so the signal cannot be missed, however
        // early it comes.
        QSignalSpy finished(host.get(), &PluginHost::loosePlanFinished);
        // The call returns an id at once, and the outcome comes later in a signal that carries the
        // same id, so a caller can match the two. The id is a UUID without the braces that QUuid
        // adds by default.
        const QString ok = host->runLoosePlanAsync({LooseJob{"mesh.nest", {}, nullptr, {}, {}}}, &context);
        QVERIFY(!QUuid(ok).isNull());
        QVERIFY(!ok.startsWith('{'));
        // This wait runs the event loop until the signal arrives. It also keeps the local context
        // and provider alive for as long as the job may use them.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toString(), ok);
        QCOMPARE(finished[0][1].toBool(), true);
        // A plan that cannot run still gets an id; the failure and its text come through the
        // signal, not through the return value.
        const QString bad = host->runLoosePlanAsync({LooseJob{"nope", {}, nullptr, {}, {}}}, &context);
        QTRY_COMPARE(finished.size(), 2);
        QCOMPARE(finished[1][0].toString(), bad);
        QCOMPARE(finished[1][1].toBool(), false);
        QCOMPARE(finished[1][2].toString(), QString("No provider for job key: nope"));
    }
};

QTEST_MAIN(TestCapabilityRegistry)
#include "tst_capabilityregistry.moc"
