// The save pipeline end to end: option sessions from the real host, a plan
// with the project file as "output_file", the split and STL providers run by
// runLoosePlan, and every written file read back as a slicer would.

#include "SaveTestHost.h"
#include "../tessel/MeshChecker.h"
#include "../support/FileSizeLimit.h"

#include "plugins/MeshOperationTool.h"
#include "plugins/OutputSTLPlugin.h"
#include "plugins/OutputSTLSession.h"
#include "plugins/SplitSession.h"
#include "project/ProjectState.h"
#include "startup/AppResources.h"

#include <addin_base/PipelineContext.h>
#include <tessel/MeshBuilder.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace {

// A binary STL read back with its vertices welded by exact coordinates.
struct StlFile
{
    // Stays false until the whole file has been read. Mesh and bounds mean something only when
    // this is true.
    bool ok = false;
    quint32 declaredTriangles = 0;
    // Four floats per vertex: x, y, z and 1. Loops over the vertices therefore step by 4.
    libTessel::Mesh mesh;
    // The bounds start inverted, so the first vertex sets all six of them.
    float minX = 1e30f, maxX = -1e30f, minY = 1e30f, maxY = -1e30f, minZ = 1e30f, maxZ = -1e30f;
};

// Reads the binary layout: 80 bytes of header, a 4-byte triangle count, then 50 bytes per
// triangle. On any mismatch it returns with ok false instead of a partly filled mesh.
StlFile readStl(const QString& path)
{
    StlFile out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = file.readAll();
    // Header and count take 84 bytes; anything shorter has no count to read.
    if (data.size() < 84)
        return out;
    std::memcpy(&out.declaredTriangles, data.constData() + 80, 4);
    // The size must match to the byte: 2 triangles need 84 + 100 = 184. This catches files cut
    // short as well as ones with extra data. The count is widened before multiplying, since 100
    // million triangles * 50 would overflow 32 bits.
    if (qsizetype(84 + qsizetype(out.declaredTriangles) * 50) != data.size())
        return out;
    // The format repeats the corners for each triangle. Joining them by exact value restores
    // shared edges, and corners that differ in the last bit stay apart and show up as a gap in the
    // closed-solid check.
    std::map<std::tuple<float, float, float>, quint32> weld;
    for (quint32 t = 0; t < out.declaredTriangles; ++t) {
        // Triangle 0 starts at byte 84, triangle 1 at 134.
        const char* facet = data.constData() + 84 + qsizetype(t) * 50;
        for (int v = 0; v < 3; ++v) {
            float p[3];
            // The first 12 bytes are the normal and are skipped; the three corners follow at 12,
            // 24 and 36. Copying avoids reading floats from unaligned addresses.
            std::memcpy(p, facet + 12 + v * 12, 12);
            const auto key = std::make_tuple(p[0], p[1], p[2]);
            auto it = weld.find(key);
            if (it == weld.end()) {
                // The size is taken before the insertion, so the first vertex gets index 0.
                it = weld.emplace(key, quint32(weld.size())).first;
                out.mesh.vertices.insert(out.mesh.vertices.end(), {p[0], p[1], p[2], 1.0f});
                // Only new vertices are looked at; a repeated one cannot move the bounds.
                out.minX = std::min(out.minX, p[0]); out.maxX = std::max(out.maxX, p[0]);
                out.minY = std::min(out.minY, p[1]); out.maxY = std::max(out.maxY, p[1]);
                out.minZ = std::min(out.minZ, p[2]); out.maxZ = std::max(out.maxZ, p[2]);
            }
            out.mesh.indices.push_back(it->second);
        }
    }
    out.ok = true;
    return out;
}

// Nested level plateaus: no two cells of different levels meet only at a
// corner, so every band is a stack of plain terraces.
std::shared_ptr<HeightMap> terraceMap()
{
    // 12 x 10 samples at 1 mm span 11 x 9 mm, the measures used by the border tests.
    const std::size_t w = 12, h = 10;
    // Level 1 covers the whole grid, so the lowest band has no holes.
    std::vector<int> levels(w * h, 1);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            // Level 3 fills x 2 to 9 and y 2 to 7. Level 5 is written after it and so replaces its
            // middle, x 4 to 7 and y 4 to 5.
            if (x >= 2 && x < 10 && y >= 2 && y < 8)
                levels[y * w + x] = 3;
            if (x >= 4 && x < 8 && y >= 4 && y < 6)
                levels[y * w + x] = 5;
        }
    }
    return std::make_shared<HeightMap>(w, h, levels, 1.0f);
}

} // namespace

// Most tests set up the host's map, swaps and names, run save() or a single job, and then look at
// the folder. save() goes from sessions to a plan to running it; a LooseJob given straight to
// splitter or writer tests one step alone. Files are read back with readStl() and judged by
// checkClosedSolid(), so the checks rest on the bytes on disk, not on meshes in memory.
class SavePipelineTest : public QObject
{
    Q_OBJECT

    std::shared_ptr<ProjectState> state;
    // Holds a plain pointer to the state, so cleanup() resets it before the state.
    std::unique_ptr<SaveTestHost> host;
    // Both pointers are set again by init() for each test and must not be used once cleanup() has
    // reset the host.
    MeshOperationTool* splitter = nullptr;
    OutputSTLPlugin* writer = nullptr;
    std::unique_ptr<QTemporaryDir> dir;

    // Sessions as the save dialog gets them; the split switched on or off.
    QList<IOptionsSession*> sessions(bool split)
    {
        QList<IOptionsSession*> list = host->optionSessions({QStringLiteral("mesh.split.*"), QStringLiteral("output.*")},
                                                            nullptr, this, nullptr, {}, {});
        // The cast gives null for the state of other sessions, so the STL session passes through
        // unchanged.
        for (IOptionsSession* session : list) {
            if (auto* s = qobject_cast<SplitSessionState*>(session->state()))
                s->setSplit(split);
        }
        return list;
    }

    // Plans and runs a save of the host's height map; returns the plan's error.
    bool save(const QString& outputFile, bool split, QString* error, PipelineContext* givenContext = nullptr,
              int poolThreads = 0, const QJsonObject& moreOverrides = {})
    {
        PipelineContext ownContext;
        // A caller that wants to give its own data, or look at it afterwards, passes a context;
        // otherwise a local one serves for this save.
        PipelineContext* context = givenContext ? givenContext : &ownContext;
        // A height map already in the given context is kept; the host's map only fills the gap.
        if (host->map && !context->has(QStringLiteral("heightmap")))
            context->setHeightmap(host->map);
        QString planError;
        QJsonObject overrides = moreOverrides;
        // Inserted after the extra overrides, so the path given to save() wins over an
        // "output_file" among them.
        overrides.insert(QStringLiteral("output_file"), outputFile);
        const QList<LooseJob> jobs = host->planJobsWithOverrides(
            sessions(split), context, QStringLiteral("tintara"), overrides, {}, &planError);
        // An empty plan means that planning failed; the reason is then in planError and nothing is
        // run.
        if (jobs.isEmpty()) {
            *error = planError;
            return false;
        }
        // The usual case: the plan runs right here in the test's thread.
        if (poolThreads <= 0)
            return host->runLoosePlan(jobs, context, error);
        // As the main window does: the plan in a pool task, the GUI thread
        // keeps processing events.
        const int before = QThreadPool::globalInstance()->maxThreadCount();
        // The pool is shared by the whole process, so its old size is kept and put back below;
        // otherwise later tests would run on the small pool.
        QThreadPool::globalInstance()->setMaxThreadCount(poolThreads);
        // The job list is copied into the task, while context and error are pointers to objects of
        // this call and its caller.
        QFuture<bool> future = QtConcurrent::run([this, jobs, context, error] {
            return host->runLoosePlan(jobs, context, error);
        });
        QElapsedTimer timer;
        timer.start();
        // Waiting with qWait() keeps the event loop turning, so work that needs this thread can go
        // on. The 60 s limit turns a deadlock into a failed test.
        while (!future.isFinished() && timer.elapsed() < 60000)
            QTest::qWait(10);
        // Put back before either return below, so a save that hangs does not leave the pool small.
        QThreadPool::globalInstance()->setMaxThreadCount(before);
        if (!future.isFinished()) {
            *error = QStringLiteral("hung");
            return false;
        }
        return future.result();
    }

    // A failed check leaves only this helper, not the calling test: the failure is recorded and
    // the caller goes on with its next file.
    void checkClosed(const QString& path)
    {
        const StlFile stl = readStl(path);
        QVERIFY2(stl.ok, qPrintable(path));
        // Asked for separately, because a file with a count of 0 has a valid size and no edges
        // that could be open.
        QVERIFY2(stl.declaredTriangles > 0, qPrintable(path));
        const MeshReport report = checkClosedSolid(stl.mesh);
        // The checker's list of problems is joined into the message, so the log names the file and
        // what is wrong with it.
        QVERIFY2(report.ok(), qPrintable(path + QStringLiteral(": ") + report.problems.join(QStringLiteral("; "))));
    }

private slots:
    void initTestCase() { tintaraInitResources(); }

    void init()
    {
        state = std::make_shared<ProjectState>();
        state->StopRedrawTimer();
        host = std::make_unique<SaveTestHost>(state.get());
        splitter = new MeshOperationTool(host.get());
        writer = new OutputSTLPlugin(host.get());
        // Both plugins are initialized before they are entered in the host's index, from which
        // sessions and plans are made.
        splitter->initialize(host.get());
        writer->initialize(host.get());
        host->indexPlugin(splitter);
        host->indexPlugin(writer);
        dir = std::make_unique<QTemporaryDir>();
        host->map = terraceMap();
        // Upper levels of the three bands. The map's levels 1, 3 and 5 fall between them, so each
        // band holds one terrace of its own.
        host->swaps = {2, 4, 6};
        // One name per band, from the bottom up; the names end up in the file names.
        host->names = {QStringLiteral("Acme_Red"), QStringLiteral("Acme_Green"), QStringLiteral("Acme_Blue")};
        host->project = QStringLiteral("proj");
        host->directory = dir->path();
    }

    void cleanup()
    {
        // The host first, since it points to the state; the folder last, when no object of the
        // test uses it any more.
        host.reset();
        state.reset();
        dir.reset();
    }

    // One closed file per swap entry, named after the project and filament,
    // the bands' heights stacking to the swap table.
    void splitSaveWritesOneClosedFilePerBand()
    {
        // The project name has a dot of its own: only ".tnt" may be cut off, leaving "My.Project".
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("My.Project.tnt")), true, &error), qPrintable(error));
        const QStringList files = QDir(dir->path()).entryList({QStringLiteral("*.stl")}, QDir::Files, QDir::Name);
        // Sorted by name, so blue comes first; the bands from the bottom up are red, green, blue,
        // which is why the loop below has its own order.
        QCOMPARE(files, QStringList({QStringLiteral("My.Project_Acme_Blue.stl"), QStringLiteral("My.Project_Acme_Green.stl"),
                                     QStringLiteral("My.Project_Acme_Red.stl")}));
        const float expectedBottom[] = {0.0f, 0.4f, 0.8f};
        // At 0.2 mm per layer, levels 2 and 4 end at 0.4 and 0.8. The last band may go up to level
        // 6, or 1.2, but the map's highest level is 5, so it ends at 1.0.
        const float expectedTop[] = {0.4f, 0.8f, 1.0f};
        const QString order[] = {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")};
        for (int band = 0; band < 3; ++band) {
            const QString path = dir->filePath(QStringLiteral("My.Project_Acme_%1.stl").arg(order[band]));
            checkClosed(path);
            const StlFile stl = readStl(path);
            // Bottom and top are checked per band, so a gap or an overlap between neighbours would
            // show although each file is closed in itself.
            QVERIFY(qAbs(stl.minZ - expectedBottom[band]) < 1e-4f);
            QVERIFY(qAbs(stl.maxZ - expectedTop[band]) < 1e-4f);
        }
        // For a look with outside tools (a slicer's --info).
        const QString keep = qEnvironmentVariable("TINTARA_KEEP_STL_DIR");
        // QFile::copy does not overwrite, so files already in the target folder stay as they are.
        for (const QString& file : files) {
            if (!keep.isEmpty())
                QFile::copy(dir->filePath(file), keep + QLatin1Char('/') + file);
        }
    }

    // Without a split the one file carries the whole model.
    void unsplitSaveWritesOneFile()
    {
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("proj.tnt")), false, &error), qPrintable(error));
        // The exact list also shows that no band files are written beside the single one.
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.stl")}, QDir::Files),
                 QStringList{QStringLiteral("proj.stl")});
        checkClosed(dir->filePath(QStringLiteral("proj.stl")));
        const StlFile stl = readStl(dir->filePath(QStringLiteral("proj.stl")));
        // The highest level, 5, at 0.2 mm per layer.
        QVERIFY(qAbs(stl.maxZ - 1.0f) < 1e-4f);
        // Without a Z offset the model stands on z = 0.
        QVERIFY(qAbs(stl.minZ) < 1e-6f);
    }

    // The save completes on pools of one and two threads, the plan itself
    // running on that pool.
    void saveCompletesOnSmallPools_data()
    {
        QTest::addColumn<int>("threads");
        // The hardest case: the plan itself takes up the only thread, so a step waiting for
        // another task of the same pool would not finish.
        QTest::newRow("1 thread") << 1;
        QTest::newRow("2 threads") << 2;
    }
    void saveCompletesOnSmallPools()
    {
        QFETCH(int, threads);
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("proj.tnt")), true, &error, nullptr, threads), qPrintable(error));
        // All three bands are there, so no band was dropped to get through on few threads.
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.stl")}, QDir::Files).size(), 3);
    }

    // The border ring: a 1 mm wide slice beside the bands it reaches.
    void borderSlicesFollowTheBands()
    {
        host->border = true;
        host->borderHeight = 0.5f; // within band 0 and the lower part of band 1
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("proj.tnt")), true, &error), qPrintable(error));
        const StlFile red = readStl(dir->filePath(QStringLiteral("proj_Acme_Red.stl")));
        const StlFile green = readStl(dir->filePath(QStringLiteral("proj_Acme_Green.stl")));
        const StlFile blue = readStl(dir->filePath(QStringLiteral("proj_Acme_Blue.stl")));
        QVERIFY(red.ok && green.ok && blue.ok);
        // The ring lies outside the grid on both sides: from 0 - 1 = -1 to 11 + 1 = 12.
        QVERIFY(qAbs(red.minX + 1.0f) < 1e-4f && qAbs(red.maxX - 12.0f) < 1e-4f); // 11 mm grid + 1 mm ring
        QVERIFY(qAbs(green.minX + 1.0f) < 1e-4f);                                  // slice 0.4 .. 0.5
        // The blue band starts at 0.8, above the ring's top at 0.5, and so stays within the grid.
        QVERIFY(blue.minX >= 0.0f);                                               // above the border
        // The ring widens a band but must not move its top.
        QVERIFY(qAbs(red.maxZ - 0.4f) < 1e-4f && qAbs(green.maxZ - 0.8f) < 1e-4f);
        // Each bordered band is one closed solid by position: the ring is
        // joined to the band, never a second shell against its outer wall.
        checkClosed(dir->filePath(QStringLiteral("proj_Acme_Red.stl")));
        checkClosed(dir->filePath(QStringLiteral("proj_Acme_Green.stl")));
        checkClosed(dir->filePath(QStringLiteral("proj_Acme_Blue.stl")));
        // The ring's top and the band tops where it reaches them.
        QVERIFY(qAbs(blue.minZ - 0.8f) < 1e-4f);
        // Looks for a vertex that is outside the grid (x below -0.5) and at the ring's top, 0.5.
        // The index i stands on z, so i - 2 is the x of the same vertex.
        bool ringTopInGreen = false;
        for (std::size_t i = 2; i < green.mesh.vertices.size(); i += 4)
            ringTopInGreen = ringTopInGreen || (green.mesh.vertices[i - 2] < -0.5f && qAbs(green.mesh.vertices[i] - 0.5f) < 1e-4f);
        QVERIFY(ringTopInGreen);
    }

    // The writer's own meshing (no split before it) joins the ring too: the
    // whole ring on an unsplit model, the slices on bands cut elsewhere.
    void writerJoinsTheBorder_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::newRow("one band") << false;
        QTest::newRow("three bands") << true;
    }
    void writerJoinsTheBorder()
    {
        QFETCH(bool, cut);
        host->border = true;
        host->borderHeight = 0.5f;
        // A copy, since cuts stay in a map once made and the host's own map is to remain uncut.
        auto map = std::make_shared<HeightMap>(*host->map);
        if (cut) {
            // The last swap entry is the upper end of the top band and not a cut, so the loop
            // stops before it: cuts at 2 and 4 give three bands.
            for (std::size_t i = 0; i + 1 < host->swaps.size(); ++i)
                map->split(host->swaps[i]);
        }
        PipelineContext context;
        // The context holds a map and no meshes, which makes the writer do the meshing.
        context.setHeightmap(map);
        LooseJob job;
        job.key = QStringLiteral("output.stl");
        job.context = &context;
        job.params = {{QStringLiteral("output_file"), dir->filePath(QStringLiteral("w.tnt"))}};
        bool changed = false;
        QString error;
        QVERIFY2(writer->runJob(job, changed, &error), qPrintable(error));
        const QStringList files = QDir(dir->path()).entryList({QStringLiteral("w*.stl")}, QDir::Files);
        QCOMPARE(files.size(), cut ? 3 : 1);
        // Not all bands reach the ring when the map is cut. The lowest x over all files is
        // therefore compared: -1 shows that the ring is in at least one of them.
        float lowest = 1e9f;
        for (const QString& file : files) {
            checkClosed(dir->filePath(file));
            lowest = std::min(lowest, readStl(dir->filePath(file)).minX);
        }
        QVERIFY(qAbs(lowest + 1.0f) < 1e-4f);
    }

    // Swap lists shorter or longer than the filament list.
    void bandsFollowTheSwapList()
    {
        host->swaps.clear(); // one band, named after the first filament
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("a.tnt")), true, &error), qPrintable(error));
        // With no swaps there is nothing to cut, and only the first of the three names is used.
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("a_*.stl")}, QDir::Files),
                 QStringList{QStringLiteral("a_Acme_Red.stl")});
        // Now the other way round: three bands and one name. Bands 1 and 2 get "Layer_" with their
        // index, which counts from 0, so the first band would have been "Layer_0".
        host->names = {QStringLiteral("Only")};
        host->swaps = {2, 4, 6};
        QVERIFY2(save(dir->filePath(QStringLiteral("b.tnt")), true, &error), qPrintable(error));
        QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("b_*.stl")}, QDir::Files, QDir::Name),
                 QStringList({QStringLiteral("b_Layer_1.stl"), QStringLiteral("b_Layer_2.stl"), QStringLiteral("b_Only.stl")}));
    }

    // Filament and project names never lead out of the output folder.
    void namesStayInsideTheFolder()
    {
        // The output folder lies one level down, so that a file written outside it would land in a
        // folder the test can list.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("out")));
        const QString out = dir->filePath(QStringLiteral("out"));
        // Three kinds of trouble: steps to a parent folder, separators of both styles, and control
        // characters.
        host->names = {QStringLiteral("../../evil"), QStringLiteral("a/b\\c"), QStringLiteral("x\ty\x01")};
        QString error;
        QVERIFY2(save(out + QStringLiteral("/p.tnt"), true, &error), qPrintable(error));
        // Lists files only, so the folder "out" itself does not count.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
        const QStringList files = QDir(out).entryList(QDir::Files, QDir::Name);
        // Three files mean that the cleaned names neither collide nor fail to be written.
        QCOMPARE(files.size(), 3);
        for (const QString& file : files) {
            QVERIFY2(file.startsWith(QLatin1String("p_")) && !file.contains(QLatin1String("..")), qPrintable(file));
            checkClosed(QDir(out).filePath(file));
        }
        // A project name with separators, written beside the other files.
        PipelineContext context;
        host->map = terraceMap();
        context.setHeightmap(host->map);
        LooseJob job;
        job.key = QStringLiteral("output.stl");
        job.context = &context;
        // The separator is percent-encoded: for the file system it is plain text, and it would
        // lead out of the folder only if something decoded it.
        job.params = {{QStringLiteral("output_file"), out + QStringLiteral("/..%2F..tnt")}};
        bool changed = false;
        QVERIFY(writer->runJob(job, changed, &error));
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files), QStringList());
        // The three band files from before and the new one.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 4);
    }

    // Every failure fails the job with its text.
    void failuresCarryTheirText()
    {
        LooseJob split;
        split.key = QStringLiteral("mesh.split.color");
        // Starts as true, so the check below proves that the splitter sets it to false itself.
        bool changed = true;
        QString error;
        // No height map anywhere.
        PipelineContext empty;
        // The host's map has to go as well, because the empty context alone does not rule it out
        // as a source.
        host->map.reset();
        split.context = &empty;
        QVERIFY(!splitter->runJob(split, changed, &error));
        QVERIFY(!changed);
        QCOMPARE(error, QStringLiteral("Mesh Split Failed"));
        // A band that cannot be meshed fails the split instead of hanging it.
        host->map = terraceMap();
        // A layer height of zero gives the bands no thickness to mesh.
        host->layer = 0.0f;
        // Emptied before the next run, so that the text from the previous failure cannot pass for
        // a new one.
        error.clear();
        QVERIFY(!splitter->runJob(split, changed, &error));
        QCOMPARE(error, QStringLiteral("Mesh Split Failed"));
        // Back to a usable height for the cases that follow.
        host->layer = 0.2f;
        // The finalizer without bands.
        LooseJob finalize;
        finalize.key = QStringLiteral("mesh.finalize.standard");
        PipelineContext noBands;
        // The bundle is present but holds no bands, which is a failure and not an empty success.
        noBands.setDhmBundle(std::make_shared<DHMBundle>());
        finalize.context = &noBands;
        error.clear();
        QVERIFY(!splitter->runJob(finalize, changed, &error));
        QCOMPARE(error, QStringLiteral("Standard finalizer failed"));
        // Other keys: false, error untouched.
        LooseJob other;
        // Differs from the real key in letter case only: keys are compared exactly, and a job with
        // another key is refused.
        other.key = QStringLiteral("mesh.SPLIT.color");
        // The marker shows that refusing a foreign key leaves the text alone, unlike a failure of
        // the splitter's own jobs.
        error = QStringLiteral("kept");
        QVERIFY(!splitter->runJob(other, changed, &error));
        QCOMPARE(error, QStringLiteral("kept"));
        // The writer with nothing to write.
        LooseJob write;
        write.key = QStringLiteral("output.stl");
        write.context = &empty;
        error.clear();
        changed = false;
        QVERIFY(!writer->runJob(write, changed, &error));
        // The writer reports a change even when it fails, unlike the splitter above.
        QVERIFY(changed);
        QCOMPARE(error, QStringLiteral("STL Export failed"));
        // A missing project file when no output file is given.
        PipelineContext withMap;
        withMap.setHeightmap(host->map);
        write.context = &withMap;
        // Without "output_file" the path is put together from folder and name, here to
        // nothere.tnt, and that file must already exist.
        write.params = {{QStringLiteral("output_folder"), dir->path()}, {QStringLiteral("project_name"), QStringLiteral("nothere")}};
        error.clear();
        QVERIFY(!writer->runJob(write, changed, &error));
        QCOMPARE(error, QStringLiteral("STL Export failed"));
        // ... and with it, the one file.
        QFile project(dir->filePath(QStringLiteral("nothere.tnt")));
        // Left empty: the writer needs the project file to exist but not to have valid content.
        QVERIFY(project.open(QIODevice::WriteOnly));
        project.close();
        // The same job as before, now successful, so the missing file was the sole reason for the
        // failure.
        QVERIFY(writer->runJob(write, changed, &error));
        QVERIFY(QFileInfo::exists(dir->filePath(QStringLiteral("nothere.stl"))));
    }

    // A folder that cannot be written to fails the whole save.
    void unwritableFolderFailsTheSave()
    {
        // A plain file where the folder should be: no user can create files in it.
        QFile blocker(dir->filePath(QStringLiteral("blocked")));
        // Opening it for writing is enough to create the file.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!save(dir->filePath(QStringLiteral("blocked/proj.tnt")), true, &error));
        QCOMPARE(error, QStringLiteral("STL Export failed"));
        error.clear();
        // Once more without the split, where one file is written instead of three; both ways must
        // report the failure.
        QVERIFY(!save(dir->filePath(QStringLiteral("blocked/proj.tnt")), false, &error));
        QCOMPARE(error, QStringLiteral("STL Export failed"));
    }

    // The disk fills while band files are written: after the split has
    // meshed every band, or by the writer meshing straight from the map,
    // each band's file while the next band is meshed. The save fails, the
    // reason reaches the log, and every file left in the folder is complete
    // and closed, with no temporary beside it.
    void fullDiskLeavesCompleteFilesOnly_data()
    {
        QTest::addColumn<bool>("fromMap");
        QTest::newRow("split save") << false;
        QTest::newRow("writer meshing from the map") << true;
    }
    void fullDiskLeavesCompleteFilesOnly()
    {
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
        QFETCH(bool, fromMap);
        const QString project = dir->filePath(QStringLiteral("proj.tnt"));
        // Cut at levels 2 and 4 on a copy. It serves the runs that start from the map; the split
        // save uses the host's uncut one.
        auto map = std::make_shared<HeightMap>(*host->map);
        for (std::size_t i = 0; i + 1 < host->swaps.size(); ++i)
            map->split(host->swaps[i]);
        PipelineContext context;
        context.setHeightmap(map);
        // Runs the same export in one of two ways, so that the steps below are shared by both data
        // rows.
        auto run = [&](QString* error) {
            if (!fromMap)
                return save(project, true, error);
            LooseJob job;
            job.key = QStringLiteral("output.stl");
            job.context = &context;
            job.params = {{QStringLiteral("output_file"), project}};
            bool changed = false;
            return writer->runJob(job, changed, error);
        };
        QString error;
        // A first run without a limit shows that the export works and gives the real file sizes.
        QVERIFY2(run(&error), qPrintable(error));
        QDir folder(dir->path());
        const QStringList bands = folder.entryList({QStringLiteral("*.stl")}, QDir::Files, QDir::Name);
        QCOMPARE(bands.size(), 3);
        qint64 smallest = std::numeric_limits<qint64>::max(), largest = 0;
        for (const QString& name : bands) {
            const qint64 size = QFileInfo(folder.filePath(name)).size();
            smallest = std::min(smallest, size);
            largest = std::max(largest, size);
            // Removed so that a limited run starts with an empty folder and its leftovers can be
            // told from these files.
            QVERIFY(folder.remove(name));
        }
        // Needed for the second limit: if all files had the same size, a limit at the smallest
        // would stop none of them.
        QVERIFY(smallest < largest);
        // With 100 bytes not even one triangle fits, as that takes 84 + 50 = 134, so all bands
        // fail. With the smallest size as the limit, that file still fits and a larger one does
        // not.
        for (const qint64 limit : {qint64(100), smallest}) {
            {
                // The limit covers only this inner block, so it is gone before the folder is
                // examined.
                FileSizeLimit full{rlim_t(limit)};
                QVERIFY(full.isActive());
                // Announced before the run. The test fails if the message does not come, so this
                // also checks that the reason is logged.
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Cannot write .*File too large")));
                error.clear();
                QVERIFY(!run(&error));
            }
            QCOMPARE(error, QStringLiteral("STL Export failed"));
            // Hidden files are listed too, so a temporary whose name starts with a dot would be
            // found.
            const QStringList left = folder.entryList(QDir::Files | QDir::Hidden, QDir::Name);
            int complete = 0;
            for (const QString& name : left) {
                QVERIFY2(name.endsWith(QLatin1String(".stl")), qPrintable(name));
                checkClosed(folder.filePath(name));
                // Cleared for the next limit, which must not find files of this one.
                QVERIFY(folder.remove(name));
                ++complete;
            }
            // Three complete files would mean that the limit stopped nothing and the failure came
            // from elsewhere.
            QVERIFY2(complete < 3, qPrintable(left.join(QLatin1Char(' '))));
        }
#else
        // Reported as skipped, so the result does not look like a pass on such systems.
        QSKIP("no file size limit on this system");
#endif
    }

    // An existing file is replaced only by a complete new one: a mesh that
    // cannot be written leaves the old file as it was.
    void oldFileStaysUntilTheNewOneIsComplete()
    {
        const QString good = dir->filePath(QStringLiteral("proj_A.stl"));
        const QString bad = dir->filePath(QStringLiteral("proj_B.stl"));
        for (const QString& path : {good, bad}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file is closed when the object leaves the loop body, before the writer runs.
            file.write("OLD");
        }
        // The meshes are handed to the writer directly, so neither splitting nor meshing takes
        // part.
        auto bundle = std::make_shared<MeshBundle>();
        auto valid = std::make_shared<libTessel::Mesh>(
            MeshBuilder(host->map->getAllDualHeightMaps().front(), 0, 0, 1, 1, 0.2f, MeshBuilder::Options{})
                .generateMesh());
        // A copy of the mesh itself, not of the pointer; otherwise damaging it would damage the
        // good one as well.
        auto broken = std::make_shared<libTessel::Mesh>(*valid);
        broken->indices.back() = 1u << 30; // refers past the vertices
        bundle->meshes = {valid, broken};
        // The keys are the mesh indexes as text, the values the endings of the file names. With
        // "full_name" false the writer puts the project name in front: "proj" + "_A".
        bundle->meta = {{QStringLiteral("0"), QStringLiteral("_A")}, {QStringLiteral("1"), QStringLiteral("_B")},
                        {QStringLiteral("full_name"), false}};
        PipelineContext context;
        context.setMeshes(bundle);
        LooseJob job;
        job.key = QStringLiteral("output.stl");
        job.context = &context;
        job.params = {{QStringLiteral("output_folder"), dir->path()}, {QStringLiteral("project_name"), QStringLiteral("proj")}};
        bool changed = false;
        QString error;
        // One bad mesh fails the whole job, although the other one is written.
        QVERIFY(!writer->runJob(job, changed, &error));
        QCOMPARE(error, QStringLiteral("STL Export failed"));
        // The three bytes "OLD" are no valid STL, so passing this check proves that the file was
        // replaced.
        checkClosed(good);
        QFile old(bad);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("OLD"));
        // Just the two files from the start: the failed one has left nothing half written.
        QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no temporary left
    }

    // The Z offset of the panel reaches the file 1 µm higher; 0 leaves it.
    void zOffsetRaisesTheModel()
    {
        // The list is kept, because the offset is set on one of its sessions and the plan must be
        // made from that same session; save() would fetch a list for itself.
        QList<IOptionsSession*> list = sessions(false);
        OutputSTLSession* stl = nullptr;
        for (IOptionsSession* s : list)
            stl = stl ? stl : qobject_cast<OutputSTLSession*>(dynamic_cast<QObject*>(s));
        QVERIFY(stl);
        // Zero stays exactly zero; the extra 0.001 mm comes only with an offset that is set.
        QCOMPARE(stl->toJson().value(QStringLiteral("zOffset")).toDouble(), 0.0);
        stl->stlState()->setZOffset(0.25f);
        // 0.25 + 0.001 = 0.251.
        QVERIFY(qAbs(stl->toJson().value(QStringLiteral("zOffset")).toDouble() - 0.251) < 1e-6);
        PipelineContext context;
        context.setHeightmap(host->map);
        QString error;
        const QList<LooseJob> jobs = host->planJobsWithOverrides(
            list, &context, QStringLiteral("tintara"),
            {{QStringLiteral("output_file"), dir->filePath(QStringLiteral("z.tnt"))}}, {}, &error);
        QVERIFY(host->runLoosePlan(jobs, &context, &error));
        const StlFile raised = readStl(dir->filePath(QStringLiteral("z.stl")));
        QVERIFY(raised.ok);
        QVERIFY(qAbs(raised.minZ - 0.251f) < 1e-5f);
        // The whole model moves: the top goes from 1.0 to 1.251 and its height does not change.
        QVERIFY(qAbs(raised.maxZ - 1.251f) < 1e-5f);
    }

    // The finalizer leaves a bundle alone and falls back to the host's sizes.
    void finalizer()
    {
        LooseJob job;
        job.key = QStringLiteral("mesh.finalize.standard");
        PipelineContext context;
        auto bundle = std::make_shared<MeshBundle>();
        // An empty mesh will do, since the finalizer must not look into a bundle that is already
        // there.
        bundle->meshes = {std::make_shared<libTessel::Mesh>()};
        context.setMeshes(bundle);
        job.context = &context;
        bool changed = true;
        QString error;
        QVERIFY(splitter->runJob(job, changed, &error));
        QVERIFY(!changed);
        // Compares the pointers: it is the same bundle, not an equal copy.
        QCOMPARE(context.meshes(), bundle);

        PipelineContext dhmContext;
        auto dhm = std::make_shared<DHMBundle>();
        // One cut at level 2 gives two bands, one for each name below.
        host->map->split(2);
        dhm->dhms = host->map->getAllDualHeightMaps();
        // An empty name is filled from the host's list, a given one is kept. The host has just one
        // name, so it could not supply the second.
        dhm->names = {QString(), QStringLiteral("Given")};
        dhmContext.setDhmBundle(dhm);
        host->names = {QStringLiteral("Host0")};
        job.context = &dhmContext;
        QVERIFY(splitter->runJob(job, changed, &error));
        const std::shared_ptr<MeshBundle> made = dhmContext.meshes();
        QVERIFY(made);
        QCOMPARE(made->meshes.size(), 2);
        QCOMPARE(made->meta.value(QStringLiteral("0")).toString(), QStringLiteral("_Host0"));
        QCOMPARE(made->meta.value(QStringLiteral("1")).toString(), QStringLiteral("_Given"));
        // No output path is known here, so the names are mere endings for the writer to complete.
        QCOMPARE(made->meta.value(QStringLiteral("full_name")).toBool(), false);
        // The width is taken from the lower band and the top from the upper one, as each shows
        // best there.
        float maxZ = 0.0f, maxX = 0.0f;
        for (std::size_t i = 0; i < made->meshes[0]->vertices.size(); i += 4)
            maxX = std::max(maxX, made->meshes[0]->vertices[i]);
        for (std::size_t i = 0; i < made->meshes[1]->vertices.size(); i += 4)
            maxZ = std::max(maxZ, made->meshes[1]->vertices[i + 2]);
        // 12 samples have 11 steps between them.
        QVERIFY(qAbs(maxX - 11.0f) < 1e-4f); // host detail size 1 mm
        // Level 5 at 0.2 mm per layer.
        QVERIFY(qAbs(maxZ - 1.0f) < 1e-4f);  // host layer heights
    }

    // Split meta with and without an output file.
    void splitNames()
    {
        LooseJob job;
        job.key = QStringLiteral("mesh.split.color");
        PipelineContext context;
        context.setHeightmap(host->map);
        job.context = &context;
        bool changed = false;
        QString error;
        QVERIFY(splitter->runJob(job, changed, &error));
        std::shared_ptr<MeshBundle> bundle = context.meshes();
        QCOMPARE(bundle->meta.value(QStringLiteral("full_name")).toBool(), false);
        // Without an output file the entry is an ending that starts with an underscore, as the
        // finalizer makes it.
        QCOMPARE(bundle->meta.value(QStringLiteral("0")).toString(), QStringLiteral("_Acme_Red"));
        job.params = {{QStringLiteral("output_file"), dir->filePath(QStringLiteral("My.Project.tnt"))}};
        // Each run gets a fresh context, so that meshes from the run before cannot be mistaken for
        // new ones.
        PipelineContext second;
        second.setHeightmap(host->map);
        job.context = &second;
        QVERIFY(splitter->runJob(job, changed, &error));
        bundle = second.meshes();
        // With an output file the entries are whole paths without an extension, and this flag
        // tells the writer to put nothing in front.
        QCOMPARE(bundle->meta.value(QStringLiteral("full_name")).toBool(), true);
        QCOMPARE(bundle->meta.value(QStringLiteral("2")).toString(),
                 QDir(dir->path()).absolutePath() + QStringLiteral("/My.Project_Acme_Blue"));
        // The given map keeps no cuts of the split.
        QVERIFY(host->map->splits().empty());
        // "split" false stores the map and fails.
        job.params.insert(QStringLiteral("split"), false);
        PipelineContext third;
        third.setHeightmap(host->map);
        job.context = &third;
        QVERIFY(!splitter->runJob(job, changed, &error));
        // The refused split must not leave meshes behind that a later step could write.
        QVERIFY(!third.has(QStringLiteral("meshes")));
    }

    // The border's sides follow "border_edges".
    void borderEdges_data()
    {
        QTest::addColumn<int>("edges");
        QTest::addColumn<bool>("ring");
        // The value is a set of bits, one per side: 1, 2, 4 and 8. 256 has none of these four set
        // and so chooses no side, just like 0.
        QTest::newRow("none") << 0 << false;
        QTest::newRow("256 is none") << 256 << false;
        // -1 is not passed on: the test then leaves the parameter out, and all sides get the ring.
        QTest::newRow("not given") << -1 << true;
        QTest::newRow("x- side") << 8 << true;
    }
    void borderEdges()
    {
        QFETCH(int, edges);
        QFETCH(bool, ring);
        host->border = true;
        LooseJob job;
        job.key = QStringLiteral("mesh.split.color");
        PipelineContext context;
        context.setHeightmap(host->map);
        job.context = &context;
        if (edges >= 0)
            job.params.insert(QStringLiteral("border_edges"), edges);
        bool changed = false;
        QString error;
        QVERIFY(splitter->runJob(job, changed, &error));
        // The lowest band, because the ring stands on the same ground as the model.
        const libTessel::Mesh& red = *context.meshes()->meshes[0];
        float minX = 1e9f, maxX = -1e9f;
        for (std::size_t i = 0; i < red.vertices.size(); i += 4) {
            minX = std::min(minX, red.vertices[i]);
            maxX = std::max(maxX, red.vertices[i]);
        }
        // With a ring on the x- side the band starts at -1, otherwise at 0, so -0.5 tells the two
        // apart.
        QCOMPARE(minX < -0.5f, ring);
        // The grid ends at 11 and a full ring at 12; a value below 11.5 means that the opposite
        // side stayed bare.
        if (edges == 8)
            QVERIFY(maxX < 11.5f); // only the x- side
    }

    // A ring on some sides only is joined to each band it reaches: every
    // file one closed solid, holding exactly its slice of the chosen sides.
    void partialBorderBandsAreClosed_data()
    {
        QTest::addColumn<int>("edges");
        QTest::addColumn<bool>("split");
        // One side along each axis, two that meet at a corner (3 = 1 + 2), two opposite ones (5 =
        // 1 + 4) and three (14 = 2 + 4 + 8). These differ in how the ring ends and where it turns.
        for (int edges : {1, 8, 3, 5, 14}) {
            QTest::addRow("edges %d, bands", edges) << edges << true;
            QTest::addRow("edges %d, one file", edges) << edges << false;
        }
    }
    void partialBorderBandsAreClosed()
    {
        QFETCH(int, edges);
        QFETCH(bool, split);
        host->borderHeight = 0.5f; // band 0 and the lower part of band 1
        // The empty text stands for the unsplit save, whose file has no band in its name.
        const QStringList files = split ? QStringList{QStringLiteral("Acme_Red"), QStringLiteral("Acme_Green"),
                                                      QStringLiteral("Acme_Blue")}
                                        : QStringList{QString()};
        auto path = [&](const QString& base, const QString& band) {
            return dir->filePath(band.isEmpty() ? base + QStringLiteral(".stl")
                                                : base + QLatin1Char('_') + band + QStringLiteral(".stl"));
        };
        QString error;
        // Saved first without the ring and under another name, as the measure to compare with.
        QVERIFY2(save(dir->filePath(QStringLiteral("plain.tnt")), split, &error), qPrintable(error));
        host->border = true;
        QVERIFY2(save(dir->filePath(QStringLiteral("ring.tnt")), split, &error, nullptr, 0,
                      {{QStringLiteral("border_edges"), edges}}),
                 qPrintable(error));

        // The ring of the terrace map (11 x 9 mm inside, 1 mm wide).
        const bool south = edges & 1, east = edges & 2, north = edges & 4, west = edges & 8;
        // Sides are 11 or 9 mm long and 1 mm wide, and a 1 mm² corner belongs to the ring when
        // either side next to it is chosen. For edges 3: 11 + 9 + 3 corners = 23; for edges 5: 22
        // + 4 corners = 26.
        const double area = (south + north) * 11.0 + (east + west) * 9.0
                            + ((south || west) + (south || east) + (north || west) + (north || east));
        // The ring is 0.5 high: 0.4 of it beside band 0, 0.1 beside band 1 and nothing beside band
        // 2.
        const double sliceHeights[] = {0.4, 0.1, 0.0};
        for (int band = 0; band < files.size(); ++band) {
            const QString ringFile = path(QStringLiteral("ring"), files[band]);
            checkClosed(ringFile);
            const MeshReport ring = checkClosedSolid(readStl(ringFile).mesh);
            // Subtracting the plain model leaves just the volume of the ring, so the terraces need
            // not be calculated.
            const MeshReport plain = checkClosedSolid(readStl(path(QStringLiteral("plain"), files[band])).mesh);
            const double expected = area * (split ? sliceHeights[band] : 0.5);
            // For edges 1 the area is 11 + 2 = 13, so band 0 must gain 13 * 0.4 = 5.2 mm³. A
            // missing corner or a ring in the wrong band would change this.
            QVERIFY2(qAbs(ring.volume - plain.volume - expected) < 1e-3,
                     qPrintable(QStringLiteral("%1: ring volume %2, expected %3")
                                    .arg(files[band])
                                    .arg(ring.volume - plain.volume)
                                    .arg(expected)));
        }
    }

    // With a first layer thicker than the others, the ring still changes
    // colour where the bands do.
    void borderSlicesFollowTheFirstLayer()
    {
        host->border = true;
        // Level 2 is 0.3 + 0.2 = 0.5 and level 4 is 0.3 + 3 * 0.2 = 0.9. If the ring were cut with
        // equal layers instead, its colour would change at 0.4.
        host->firstLayer = 0.3f; // levels 2, 4: 0.5 and 0.9 mm
        host->layer = 0.2f;
        // Between 0.5 and 0.9, so the ring ends inside the second band.
        host->borderHeight = 0.7f;
        QString error;
        QVERIFY2(save(dir->filePath(QStringLiteral("proj.tnt")), true, &error), qPrintable(error));
        const StlFile red = readStl(dir->filePath(QStringLiteral("proj_Acme_Red.stl")));
        const StlFile green = readStl(dir->filePath(QStringLiteral("proj_Acme_Green.stl")));
        const StlFile blue = readStl(dir->filePath(QStringLiteral("proj_Acme_Blue.stl")));
        QVERIFY(red.ok && green.ok && blue.ok);
        // Lowest and highest z of the vertices outside the grid, which belong to the ring alone. A
        // band without a ring keeps the inverted start values.
        auto ringHeights = [](const StlFile& stl) {
            std::pair<float, float> range{1e9f, -1e9f};
            for (std::size_t i = 0; i < stl.mesh.vertices.size(); i += 4) {
                if (stl.mesh.vertices[i] < -0.5f) {
                    range.first = std::min(range.first, stl.mesh.vertices[i + 2]);
                    range.second = std::max(range.second, stl.mesh.vertices[i + 2]);
                }
            }
            return range;
        };
        QVERIFY(qAbs(red.maxZ - 0.5f) < 1e-4f && qAbs(green.minZ - 0.5f) < 1e-4f && qAbs(green.maxZ - 0.9f) < 1e-4f);
        QVERIFY(qAbs(ringHeights(red).first) < 1e-6f && qAbs(ringHeights(red).second - 0.5f) < 1e-4f);
        // The ring continues at 0.5, where the red part stopped, and ends at its own height of
        // 0.7, below the band's top.
        QVERIFY(qAbs(ringHeights(green).first - 0.5f) < 1e-4f && qAbs(ringHeights(green).second - 0.7f) < 1e-4f);
        // The upper value is still -1e9, so no vertex of this band lies in the ring.
        QVERIFY(ringHeights(blue).second < -1e8f); // above the border
        for (const QString& band : {QStringLiteral("Red"), QStringLiteral("Green"), QStringLiteral("Blue")})
            checkClosed(dir->filePath(QStringLiteral("proj_Acme_%1.stl").arg(band)));
    }

    void stateSetters()
    {
        OutputSTLState s;
        QSignalSpy ext(&s, &OutputSTLState::forceExtensionChanged);
        // Blank text falls back to "stl", which is the current value, so no signal is due.
        s.setForceExtension(QStringLiteral("  "));
        QCOMPARE(s.forceExtension(), QStringLiteral("stl"));
        s.setForceExtension(QStringLiteral("STL"));
        // Neither the blank text nor the upper-case spelling changes the stored value, so neither
        // may be announced.
        QCOMPARE(ext.count(), 0);
        // Blanks at both ends are cut off before the value is compared and stored.
        s.setForceExtension(QStringLiteral(" obj "));
        QCOMPARE(s.forceExtension(), QStringLiteral("obj"));
        QCOMPARE(ext.count(), 1);

        s.setProjectName(QStringLiteral("proj"));
        s.setOutputFolder(QStringLiteral("/data/out"));
        // Created after the first folder is set, so it counts just the changes made by the box.
        QSignalSpy folder(&s, &OutputSTLState::outputFolderChanged);
        s.setSaveProjectInFolder(true);
        QCOMPARE(s.outputFolder(), QStringLiteral("/data/out/proj"));
        s.setSaveProjectInFolder(false);
        // Taking the project name off again leaves the separator before it, so the result is not
        // the very same text as at the start.
        QCOMPARE(s.outputFolder(), QStringLiteral("/data/out/"));
        // One signal for switching on and one for switching off.
        QCOMPARE(folder.count(), 2);
        // A folder already named after the project stays; letter case
        // counts, as it does in the file system.
        s.setOutputFolder(QStringLiteral("/data/proj"));
        s.setSaveProjectInFolder(true);
        QCOMPARE(s.outputFolder(), QStringLiteral("/data/proj"));
        s.setSaveProjectInFolder(false);
        s.setOutputFolder(QStringLiteral("/data/PROJ"));
        s.setSaveProjectInFolder(true);
        // "PROJ" is another folder than "proj" here, so the project's own folder is added below
        // it.
        QCOMPARE(s.outputFolder(), QStringLiteral("/data/PROJ/proj"));
    }

    // The own-folder box turned off, after a folder was chosen: only a last
    // folder that is the project's own is left; one whose name merely ends
    // in the project's name is the folder the user chose.
    void ownFolderOffKeepsOtherFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The last folder equals the name and is removed, again leaving the separator.
        QTest::newRow("the project's folder") << "/data/out/P" << "P" << "/data/out/";
        // "SHIP" ends in "P"; comparing only the ending would leave "/data/SHI".
        QTest::newRow("one letter in common") << "/data/SHIP" << "P" << "/data/SHIP";
        QTest::newRow("a longer name") << "/data/out/myproj" << "proj" << "/data/out/myproj";
        // Only the last folder counts, so the same name further up is kept.
        QTest::newRow("the name higher up") << "/data/P/out" << "P" << "/data/P/out";
        // With no parent folder, nothing is left but an empty path.
        QTest::newRow("only the name") << "P" << "P" << "";
    }

    void ownFolderOffKeepsOtherFolders()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        OutputSTLState s;
        s.setSaveProjectInFolder(true); // as the sessions start, before a folder is set
        s.setProjectName(name);
        // Setting a folder while the box is on stores it as given. If the name were added at this
        // point, "/data/SHIP" would not come back unchanged.
        s.setOutputFolder(folder);
        QSignalSpy changed(&s, &OutputSTLState::outputFolderChanged);
        s.setSaveProjectInFolder(false);
        QCOMPARE(s.outputFolder(), expected);
        // A folder that stays the same is not announced.
        QCOMPARE(changed.count(), expected == folder ? 0 : 1);
    }

    void sessionsFromTheHost()
    {
        // Here the host's name carries the extension, and the session must drop it and keep the
        // inner dot.
        host->project = QStringLiteral("My.Project.tnt");
        // The "save_in_folder" value starts the STL session with its own-folder box on.
        const QList<IOptionsSession*> list = host->optionSessions(
            {QStringLiteral("mesh.split.*"), QStringLiteral("output.*")}, nullptr, this, nullptr,
            {{QStringLiteral("save_in_folder"), true}}, {});
        // One session from each of the two plugins, with no duplicates although patterns are used.
        QCOMPARE(list.size(), 2);
        OutputSTLSession* stl = nullptr;
        SplitSession* split = nullptr;
        for (IOptionsSession* s : list) {
            stl = stl ? stl : qobject_cast<OutputSTLSession*>(dynamic_cast<QObject*>(s));
            split = split ? split : qobject_cast<SplitSession*>(dynamic_cast<QObject*>(s));
        }
        QVERIFY(stl && split);
        // Splitting is off until someone asks for it, so the session takes no part in a save by
        // default.
        QVERIFY(!split->isActive());
        QCOMPARE(split->toJson(), QJsonObject({{QStringLiteral("split"), false}, {QStringLiteral("vertical_walls"), true}}));
        QCOMPARE(stl->stlState()->projectName(), QStringLiteral("My.Project"));
        // The folder already includes the project's own folder, built from the name without the
        // extension.
        QCOMPARE(stl->stlState()->outputFolder(), QDir(dir->path()).filePath(QStringLiteral("My.Project")));
        QVERIFY(stl->isActive());
        QCOMPARE(stl->toJson().value(QStringLiteral("file_extension")).toString(), QStringLiteral("stl"));
    }
};

QTEST_MAIN(SavePipelineTest)
#include "tst_savepipeline.moc"
