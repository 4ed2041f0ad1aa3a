/*
 * Runs flattenMesh against a fake host and checks its return value, the autosave switch on the
 * host and the mesh bundle left in the pipeline context. Each test builds its own host and
 * context, makes a job from JSON parameters and passes both in. Refused jobs must leave the
 * context without meshes; accepted ones must leave closed solids with distinct file names. The
 * last test runs the job on a reduced global thread pool, which it has to restore before its
 * checks can return early.
 */
#include "PlanisherJobs.h"

#include "FakeHost.h"
#include "MeshChecker.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/Mesh.h>

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonObject>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <limits>

namespace {

// The Inkwell test host, with a mesh id and an autosave switch that record
// what the job does with them.
class MeshHost : public FakeHost
{
public:
    MeshHost()
    {
        names = {"White", "White", "Red"};
        swaps = {5, 10, 15};
        levels.assign(6, std::vector<int>(8, 0));
        // Cell (0, 0) alone has level 0; the others run from 1 to 15, the last entry of swaps. For
        // example x = 7, y = 0 gives 1 + 14 % 15 = 15, while x = 7, y = 1 wraps to 1 + 15 % 15 =
        // 1.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                levels[std::size_t(y)][std::size_t(x)] = (x == 0 && y == 0) ? 0 : 1 + (x * 2 + y) % 15;
        map = std::make_shared<HeightMap>(levels, detail);
        layer = 0.08f;
        firstLayer = 0.2f;
    }

    quint64 currentMeshId() override { return meshId; }
    bool autosaveDisabled() override { return autosaveOff; }
    // Records each call, even one that changes nothing, so a test can compare the exact sequence
    // and not just the final value.
    void setAutosaveDisabled(bool off) override
    {
        autosaveOff = off;
        autosaveCalls << off;
    }

    quint64 meshId = 7;
    bool autosaveOff = false;
    QList<bool> autosaveCalls;
};

// The job refers to the caller's context by address, so the context must outlive the job's use.
LooseJob jobFor(PipelineContext* context, const QJsonObject& params)
{
    LooseJob job;
    job.key = QStringLiteral("mesh.flatten");
    job.params = params;
    job.context = context;
    return job;
}

float lowestZ(const QList<std::shared_ptr<libTessel::Mesh>>& meshes)
{
    // Starting at infinity makes an empty list fail the face-down check instead of passing as 0.
    // Index 2 is the z of the first vertex, and adding the stride reaches the z of the next.
    float low = std::numeric_limits<float>::infinity();
    for (const auto& mesh : meshes)
        for (std::size_t v = 2; v < mesh->vertices.size(); v += libTessel::Mesh::kVertexStride)
            low = std::min(low, mesh->vertices[v]);
    return low;
}

} // namespace

class TestPlanisherMeshJob : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY(m_dir.isValid()); }

    // Refusals leave the context alone and autosave as it was.
    void refusals_data()
    {
        QTest::addColumn<bool>("giveId");
        QTest::addColumn<quint64>("id");
        QTest::addColumn<bool>("withOutput");
        QTest::addColumn<bool>("withMap");
        QTest::addColumn<bool>("autosaveOffBefore");
        // The host's mesh id is 7, so 8 is refused. In the rows where giveId is false the 0 is a
        // filler, as std::nullopt is passed instead.
        QTest::newRow("another mesh") << true << quint64(8) << true << true << false;
        QTest::newRow("another mesh, autosave off") << true << quint64(8) << true << true << true;
        QTest::newRow("no output file") << false << quint64(0) << false << true << false;
        QTest::newRow("no height map") << false << quint64(0) << true << false << false;
    }
    void refusals()
    {
        QFETCH(bool, giveId);
        QFETCH(quint64, id);
        QFETCH(bool, withOutput);
        QFETCH(bool, withMap);
        QFETCH(bool, autosaveOffBefore);
        MeshHost host;
        host.autosaveOff = autosaveOffBefore;
        if (!withMap)
            host.map.reset();
        PipelineContext context;
        QJsonObject params;
        if (withOutput)
            params.insert(QStringLiteral("output_file"), m_dir.filePath(QStringLiteral("out/p.stl")));
        QVERIFY(!flattenMesh(&host, nullptr, giveId ? std::optional<quint64>(id) : std::nullopt,
                             jobFor(&context, params), nullptr));
        QCOMPARE(host.autosaveOff, autosaveOffBefore);
        // The job undoes just what it did: with autosave already off it makes no call at all,
        // otherwise it switches it off and back on, even when it refuses the work.
        if (autosaveOffBefore)
            QVERIFY(host.autosaveCalls.isEmpty());
        else
            QCOMPARE(host.autosaveCalls, (QList<bool>{true, false}));
        QVERIFY(!context.has(QString::fromLatin1(Artifacts::kMeshes)));
        // A null host is refused as well, whatever the row's parameters.
        QVERIFY(!flattenMesh(nullptr, nullptr, std::nullopt, jobFor(&context, params), nullptr));
    }

    // Without an id the job works on the current mesh; it returns once the
    // context holds the meshes, each closed and in a file of its own.
    void exportsIntoContext_data()
    {
        QTest::addColumn<bool>("faceDown");
        QTest::addColumn<bool>("doubleSided");
        QTest::newRow("plain") << false << false;
        QTest::newRow("face down") << true << false;
        QTest::newRow("double sided") << false << true;
    }
    void exportsIntoContext()
    {
        QFETCH(bool, faceDown);
        QFETCH(bool, doubleSided);
        MeshHost host;
        PipelineContext context;
        const QString folder = m_dir.filePath(QStringLiteral("new/folder"));
        // The expected prefix below is proj.final_, so the leading space is trimmed and just the
        // last suffix is cut. The test does not create the folder; the job has to.
        QJsonObject params{{"output_file", folder + QStringLiteral("/ proj.final.stl")},
                           {"face_down", faceDown},
                           {"double_sided", doubleSided}};
        // The job gets this promise for its progress. Success is read from the return value, so
        // the future is not asked for a result.
        QPromise<bool> promise;
        QFuture<bool> future = promise.future();
        promise.start();
        QVERIFY(flattenMesh(&host, nullptr, std::nullopt, jobFor(&context, params), &promise));
        QCOMPARE(host.autosaveCalls, (QList<bool>{true, false}));
        QVERIFY(QFileInfo(folder).isDir());

        const std::shared_ptr<MeshBundle> out = context.meshes();
        QVERIFY(out);
        QVERIFY(context.heightmap());
        QCOMPARE(out->meta.value(QStringLiteral("full_name")), QVariant(true));
        QStringList names;
        // Names are stored under the mesh's index as text, "0", "1" and so on. A missing entry
        // yields an empty name, which the prefix check rejects.
        for (int i = 0; i < out->meshes.size(); ++i)
            names << out->meta.value(QString::number(i)).toString();
        const QString prefix = QDir(folder).absolutePath() + QStringLiteral("/proj.final_");
        for (const QString& name : names)
            QVERIFY2(name.startsWith(prefix), qPrintable(name));
        // Repeated filaments give two files, not one written twice.
        QVERIFY(names.contains(prefix + QStringLiteral("White")));
        QVERIFY(names.contains(prefix + QStringLiteral("White_2")));
        QVERIFY(names.contains(prefix + QStringLiteral("Red")));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        // The host lists three filaments, so a double-sided job gives three back names.
        QCOMPARE(names.filter(QStringLiteral(" (Back)")).size(), doubleSided ? 3 : 0);
        // Equal values would also hold at 0 of 0, so the next check asks for at least one step per
        // mesh.
        QCOMPARE(future.progressMaximum(), future.progressValue());
        QVERIFY(future.progressValue() >= out->meshes.size());
        for (const auto& mesh : out->meshes) {
            const MeshReport report = checkClosedSolid(*mesh);
            QVERIFY2(report.ok(), qPrintable(report.problems.join(QStringLiteral("; "))));
        }
        if (faceDown)
            QVERIFY(std::abs(lowestZ(out->meshes)) < 1e-4f);
    }

    // The job waits for the viewer state's build on the global pool: from a
    // pool thread of a pool of one or two threads it must still finish.
    void finishesOnSmallPool_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("1 thread") << 1;
        QTest::newRow("2 threads") << 2;
    }
    void finishesOnSmallPool()
    {
        QFETCH(int, threads);
        QThreadPool* pool = QThreadPool::globalInstance();
        const int oldMax = pool->maxThreadCount();
        pool->setMaxThreadCount(threads);
        MeshHost host;
        PipelineContext context;
        const QJsonObject params{{"output_file", m_dir.filePath(QStringLiteral("pool/p.stl"))}};
        const LooseJob job = jobFor(&context, params);
        // The lambda holds the host by reference and, through the job, the context's address, so
        // both locals are in use until the job ends. The id 7 equals the host's and is accepted.
        QFuture<bool> future =
            QtConcurrent::run(pool, [&host, job] { return flattenMesh(&host, nullptr, quint64(7), job, nullptr); });
        // The test's thread does not turn its events while it waits.
        const bool finished = [&] {
            // 600 polls of 50 ms allow about 30 seconds. QFuture::waitForFinished() takes no
            // timeout, so a deadlocked job would hang the test instead of failing it.
            for (int i = 0; i < 600 && !future.isFinished(); ++i)
                QThread::msleep(50);
            return future.isFinished();
        }();
        // Restored before the checks, because a failing QVERIFY returns at once and would leave
        // the process-wide pool at the small size for later rows.
        pool->setMaxThreadCount(oldMax);
        QVERIFY(finished);
        QVERIFY(future.result());
        QVERIFY(context.meshes() && !context.meshes()->meshes.isEmpty());
    }

private:
    // One directory serves all rows and is removed with the test object; the tests keep apart by
    // using the subfolders out, new/folder and pool.
    QTemporaryDir m_dir;
};

QTEST_MAIN(TestPlanisherMeshJob)
#include "tst_planisher_meshjob.moc"
