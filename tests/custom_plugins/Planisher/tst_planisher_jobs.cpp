/*
 * Runs flattenMeshDHM and flatFillMesh on small hand-made height maps and checks the meshes,
 * names, log messages and return values they give. makeLayer builds the maps, bundleOf wraps them
 * in a DHMBundle, and a PipelineContext carries that bundle into the job described by jobFor. The
 * resulting MeshBundle is read back from the same context: names through namesOf, extents through
 * rangeOf, closed surfaces through verifyClosed. Expected heights are counted in levels and turned
 * into millimetres by levelMm. The contexts are local to the tests, and runs that are compared get
 * one each, because a job leaves its meshes on the context and a later job sees them.
 */
#include "PlanisherJobs.h"

#include "FakeHost.h"
#include "LogCapture.h"
#include "MeshChecker.h"

#include <addin_base/PipelineContext.h>
#include <addin_base/PluginInterfaces.h>
#include <tessel/Mesh.h>

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonObject>
#include <QPromise>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

// QTest::addColumn and QFETCH pass values through Qt's meta type system, so the vector type has to
// be known there before the data functions use it.
Q_DECLARE_METATYPE(std::vector<QString>)

namespace {

using MeshPtr = std::shared_ptr<libTessel::Mesh>;
// Cells are stored row by row, so cell (x, y) sits at y * kW + x and a map has 30 cells. Width and
// height differ, so swapping them changes the index of a cell.
constexpr int kW = 6;
constexpr int kH = 5;
constexpr float kDetail = 0.5f;

// Asks the callback about each cell. It returns true to cover the cell and sets z, the level the
// column starts at, and h, the number of levels it rises; the column then ends at z + h. On false
// the cell keeps what the DualHeightMap constructor gave it.
DualHeightMap makeLayer(const std::function<bool(int, int, int&, int&)>& cell)
{
    DualHeightMap map{std::size_t(kW), std::size_t(kH)};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            int z = 0, h = 0;
            if (cell(x, y, z, h)) {
                map.zLevels[std::size_t(y * kW + x)] = z;
                map.heightLevels[std::size_t(y * kW + x)] = h;
            }
        }
    }
    // The loop writes the level arrays directly, so the map's count of covered cells has to be
    // brought up to date before a job uses the map.
    map.recountDataCells();
    return map;
}

// Leaves out a border one cell wide: x from 1 to 4 and y from 1 to 3 remain, 12 of the 30 cells.
bool innerCell(int x, int y)
{
    return x > 0 && y > 0 && x < kW - 1 && y < kH - 1;
}

// Three layers: a base of 3 levels, a middle of 2 levels on the inner cells
// and a top of 1 to 3 levels on a few of them, so the top is uneven.
std::vector<DualHeightMap> threeLayers()
{
    return {makeLayer([](int, int, int& z, int& h) {
                z = 0;
                h = 3;
                return true;
            }),
            makeLayer([](int x, int y, int& z, int& h) {
                z = 3;
                h = 2;
                return innerCell(x, y);
            }),
            makeLayer([](int x, int y, int& z, int& h) {
                z = 5;
                // Gives 3 levels at x = 2, 1 at x = 3 and 2 at x = 4, so these columns end at
                // levels 8, 6 and 7. Inner cells at x = 1 end at level 5 and the border at level
                // 3. Several tests count on 8 being the highest top.
                h = 1 + (x % 3);
                return innerCell(x, y) && x >= 2;
            })};
}

// Takes maps and names by value, so a caller can go on using its own vectors afterwards. The names
// may be empty or hold blanks; the jobs have to cope with that. The default heights of 0.08 and
// 0.2 mm are the ones behind most expected values below.
std::shared_ptr<DHMBundle> bundleOf(std::vector<DualHeightMap> maps, std::vector<QString> names, float layer = 0.08f,
                                    float first = 0.2f)
{
    auto bundle = std::make_shared<DHMBundle>();
    bundle->dhms = std::move(maps);
    bundle->names = std::move(names);
    bundle->gridWidth = kW;
    bundle->gridHeight = kH;
    bundle->layerHeightMm = layer;
    bundle->firstLayerHeightMm = first;
    bundle->detailSizeMm = kDetail;
    return bundle;
}

// The context is passed as a plain pointer and has to live until the job returns. The failure
// tests pass null here on purpose.
LooseJob jobFor(PipelineContext* context, const QJsonObject& params, const QString& key)
{
    LooseJob job;
    job.key = key;
    job.params = params;
    job.context = context;
    return job;
}

// Starts inverted, with lo above hi, so the first value replaces both ends. A mesh without
// vertices keeps the infinities; merging such a range into another changes nothing, and near()
// fails when it is compared with a finite height.
struct Range
{
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
};

// Smallest and largest coordinate along one axis, 0 for x and 2 for z as used below.
Range rangeOf(const libTessel::Mesh& mesh, int axis)
{
    Range r;
    // The vertices lie in one flat float array, kVertexStride floats apart. Starting at the axis
    // offset and stepping by the stride visits just that coordinate of each vertex.
    for (std::size_t v = std::size_t(axis); v < mesh.vertices.size(); v += libTessel::Mesh::kVertexStride) {
        r.lo = std::min(r.lo, mesh.vertices[v]);
        r.hi = std::max(r.hi, mesh.vertices[v]);
    }
    return r;
}

// Joins the ranges of all pieces, which gives the extent of the whole printed stack. The pointers
// are dereferenced unchecked, so the list must hold no null mesh.
Range rangeOf(const QList<MeshPtr>& meshes, int axis)
{
    Range all;
    for (const MeshPtr& mesh : meshes) {
        const Range r = rangeOf(*mesh, axis);
        all.lo = std::min(all.lo, r.lo);
        all.hi = std::max(all.hi, r.hi);
    }
    return all;
}

// Millimetres of a level as the mesh builder places it.
float levelMm(int level, float layer, float first)
{
    // The first level is as thick as the first layer and each further one adds a normal layer.
    // With 0.08 and 0.2, level 1 is 0.2 mm and level 8 is 0.2 + 7 * 0.08 = 0.76 mm. Level 0 and
    // below lie on the bed.
    return level <= 0 ? 0.0f : first + float(level - 1) * layer;
}

// Names are kept in meta under the mesh index written as text, "0", "1" and so on. Reading by
// index puts them in mesh order whatever order the hash has; a missing key shows up as an empty
// string and makes the comparison fail.
QStringList namesOf(const MeshBundle& bundle)
{
    QStringList names;
    for (int i = 0; i < bundle.meshes.size(); ++i)
        names << bundle.meta.value(QString::number(i)).toString();
    return names;
}

// A failed QVERIFY returns from this helper only. The test is then marked as failed, but the
// calling test function runs on.
void verifyClosed(const QList<MeshPtr>& meshes)
{
    for (int i = 0; i < meshes.size(); ++i) {
        QVERIFY(meshes[i] && !meshes[i]->isEmpty());
        const MeshReport report = checkClosedSolid(*meshes[i]);
        QVERIFY2(report.ok(), qPrintable(QStringLiteral("mesh %1: ").arg(i) + report.problems.join(QStringLiteral("; "))));
    }
}

// The tolerance of 0.0001 mm absorbs float rounding and is far below the 0.08 mm layer, so being
// off by one level still fails.
bool near(float a, float b)
{
    return std::abs(a - b) < 1e-4f;
}

} // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to get its rows. The class has no fields, so the tests do not depend on the order they run
// in.
class TestPlanisherJobs : public QObject
{
    Q_OBJECT

private slots:
    void bundleNames_data()
    {
        QTest::addColumn<std::vector<QString>>("bundleNames");
        QTest::addColumn<QStringList>("hostFilaments");
        QTest::addColumn<bool>("withOutput");
        QTest::addColumn<bool>("middleEmpty");
        QTest::addColumn<QStringList>("expected");
        const std::vector<QString> abc = {"A", "B", "C"};
        QTest::newRow("output file") << abc << QStringList() << true << false << QStringList{"A", "B", "C"};
        QTest::newRow("no output file") << abc << QStringList() << false << false << QStringList{"A", "B", "C"};
        QTest::newRow("no names, no host") << std::vector<QString>() << QStringList() << false << false
                                           << QStringList{"Layer_0", "Layer_1", "Layer_2"};
        // Repeated filaments come numbered from the host, so no file is written twice.
        QTest::newRow("host names") << std::vector<QString>() << QStringList{"White", "White", "Red"} << true << false
                                    << QStringList{"White", "White_2", "Red"};
        // A blank entry falls back to Layer_ and the index of its map, here 1, while the names
        // around it stay.
        QTest::newRow("blank name") << std::vector<QString>{"A", "", "C"} << QStringList() << false << false
                                    << QStringList{"A", "Layer_1", "C"};
        // Names that differ only in case count as repeated: "x" follows "X" and becomes "x_2",
        // keeping its own spelling.
        QTest::newRow("repeated bundle names") << std::vector<QString>{"X", "x", "Y"} << QStringList() << true << false
                                               << QStringList{"X", "x_2", "Y"};
        // Empty maps leave no mesh and no gap in the numbering.
        QTest::newRow("dense indices") << abc << QStringList() << false << true << QStringList{"A", "C"};
        // The nesting's map names bring their own "_": one stays.
        const std::vector<QString> nested = {"_Base_A", "_Nest1_B", "C"};
        // The names start with the underscore that also joins prefix and name, so plain joining
        // would give "proj.final__Base_A". The expected name has a single one.
        QTest::newRow("nested names, output file") << nested << QStringList() << true << false
                                                   << QStringList{"Base_A", "Nest1_B", "C"};
        QTest::newRow("nested names, no output file") << nested << QStringList() << false << false
                                                      << QStringList{"Base_A", "Nest1_B", "C"};
    }
    void bundleNames()
    {
        QFETCH(std::vector<QString>, bundleNames);
        QFETCH(QStringList, hostFilaments);
        QFETCH(bool, withOutput);
        QFETCH(bool, middleEmpty);
        QFETCH(QStringList, expected);

        std::vector<DualHeightMap> maps = threeLayers();
        if (middleEmpty) {
            // The top layer moves down onto the base; the middle holds nothing.
            maps[1] = DualHeightMap{std::size_t(kW), std::size_t(kH)};
        }
        // The maps are copied into the bundle, so the local vector still tells at the end how many
        // there were.
        PipelineContext context;
        context.setDhmBundle(bundleOf(maps, bundleNames));
        FakeHost host;
        for (const QString& name : hostFilaments)
            host.names.push_back(name);

        // Only the last suffix of "proj.final.stl" is dropped, so the prefix becomes "proj.final"
        // and the inner dot survives.
        const QString folder = QDir::tempPath() + QStringLiteral("/planisher-out");
        QJsonObject params;
        if (withOutput)
            params.insert(QStringLiteral("output_file"), folder + QStringLiteral("/proj.final.stl"));
        // Rows without filaments run with no host at all, which the job has to accept. The last
        // argument, the promise for progress, may be null as well.
        QVERIFY(flattenMeshDHM(hostFilaments.isEmpty() ? nullptr : &host, jobFor(&context, params, "mesh.flatten"),
                               nullptr));

        const std::shared_ptr<MeshBundle> out = context.meshes();
        QVERIFY(out);
        QCOMPARE(out->meta.value(QStringLiteral("full_name")).toBool(), withOutput);
        // With an output file full paths; without, the suffixes the STL
        // output appends to the project's name.
        QStringList names = expected;
        for (QString& name : names)
            name = (withOutput ? folder + QStringLiteral("/proj.final") : QString()) + QStringLiteral("_") + name;
        // With the middle map empty, maps 0 and 2 become meshes 0 and 1 but keep the names "A" and
        // "C": names follow the map index, keys the mesh index.
        QCOMPARE(namesOf(*out), names);
        // One number key per mesh and one further entry. namesOf looks up existing meshes only, so
        // a leftover key for a skipped map would be noticed here.
        QCOMPARE(out->meta.size(), names.size() + 1);
        verifyClosed(out->meshes);
        // The job leaves the dual height maps for later jobs.
        QCOMPARE(context.dhmBundle()->dhms.size(), maps.size());
    }

    // Names reach file paths: each stays one part inside the output folder.
    void bundleNamesStayInFolder()
    {
        PipelineContext context;
        context.setDhmBundle(bundleOf(threeLayers(), {"../up", "a/b", "C"}));
        const QString folder = QDir::tempPath() + QStringLiteral("/planisher-out");
        QJsonObject params{{"output_file", folder + QStringLiteral("/p.stl")}};
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&context, params, "mesh.flatten"), nullptr));
        const QStringList names = namesOf(*context.meshes());
        // Without this count the loop below would pass on an empty list.
        QCOMPARE(names.size(), 3);
        for (const QString& name : names) {
            // A separator left in a name would move the file into another directory, and this path
            // would differ from the output folder.
            QCOMPARE(QFileInfo(name).absolutePath(), folder);
            QVERIFY(QFileInfo(name).fileName().startsWith(QStringLiteral("p_")));
            QVERIFY(!QFileInfo(name).fileName().contains(QStringLiteral("..")));
        }
    }

    // Every covered column ends at one flat level; progress runs over the maps.
    void bundleFlatTopAndProgress()
    {
        PipelineContext context;
        context.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}));
        QPromise<bool> promise;
        QFuture<bool> future = promise.future();
        // The job is called directly in this thread, so the progress can be read from the future
        // as soon as it returns.
        promise.start();
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&context, {}, "mesh.flatten"), &promise));
        QCOMPARE(future.progressMinimum(), 0);
        // One step per height map, so three maps give a range of 0 to 3, and a finished job stands
        // at the maximum.
        QCOMPARE(future.progressMaximum(), 3);
        QCOMPARE(future.progressValue(), 3);
        const QList<MeshPtr> meshes = context.meshes()->meshes;
        QCOMPARE(meshes.size(), 3);
        // Highest top of the fixture: level 5 + 3 at x = 2.
        const float top = levelMm(8, 0.08f, 0.2f);
        QVERIFY(near(rangeOf(meshes, 2).hi, top));
        QVERIFY(near(rangeOf(*meshes[0], 2).lo, 0.0f));
        // The base reaches the flat top along the border, where nothing lies on it.
        QVERIFY(near(rangeOf(*meshes[0], 2).hi, top));
        // Face up and single sided, no cap is added, so there is no fourth name.
        QVERIFY(!context.meshes()->meta.contains(QStringLiteral("3")));

        // A plan-wide flat level above the tops raises it.
        PipelineContext raised;
        raised.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}));
        // The flat level is handed over as a property of the context, not as a job parameter.
        // Level 12 lies above the fixture's own top of 8, so the pieces now end at 0.2 + 11 * 0.08
        // = 1.08 mm instead of 0.76 mm.
        raised.setProperty("globalMaxLevel", 12);
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&raised, {}, "mesh.flatten"), nullptr));
        QVERIFY(near(rangeOf(raised.meshes()->meshes, 2).hi, levelMm(12, 0.08f, 0.2f)));
    }

    // Face down: a cap one first layer thick (in whole layers, at least one)
    // ends the model; the model is turned over onto it.
    void faceDownCap_data()
    {
        QTest::addColumn<float>("first");
        QTest::addColumn<int>("capLevels");
        // 0.2 / 0.08 is 2.5, which becomes 3 levels.
        QTest::newRow("0.2 / 0.08 rounds up to 3") << 0.2f << 3;
        // 0.04 / 0.08 is 0.5, and the cap still gets one whole level.
        QTest::newRow("0.04 / 0.08 gives 1") << 0.04f << 1;
    }
    void faceDownCap()
    {
        QFETCH(float, first);
        QFETCH(int, capLevels);
        const float layer = 0.08f;

        // The face up run supplies the ranges that the turned model is measured against below.
        PipelineContext up;
        up.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}, layer, first));
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&up, {}, "mesh.flatten"), nullptr));
        const QList<MeshPtr> faceUp = up.meshes()->meshes;

        PipelineContext down;
        down.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}, layer, first));
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&down, {{"face_down", true}}, "mesh.flatten"), nullptr));
        const std::shared_ptr<MeshBundle> out = down.meshes();
        // The cap is appended after the three layers, so the layers keep indices 0 to 2 and can be
        // paired with the face up meshes.
        QCOMPARE(namesOf(*out), (QStringList{"_A", "_B", "_C", "_Transparent"}));
        verifyClosed(out->meshes);

        // The cap lies at the bottom, capLevels layers thick; all rests on z = 0.
        const Range capZ = rangeOf(*out->meshes[3], 2);
        QVERIFY(near(capZ.lo, 0.0f));
        // The cap is measured in normal layers, without the first layer height: 3 * 0.08 = 0.24 mm
        // for the first row and 0.08 mm for the second.
        QVERIFY2(near(capZ.hi, float(capLevels) * layer), qPrintable(QString::number(capZ.hi)));
        QVERIFY(near(rangeOf(out->meshes, 2).lo, 0.0f));
        // x is mirrored: the turned layer spans the negated range of the upright one.
        for (int i = 0; i < 3; ++i) {
            // Mirroring swaps the ends as well as the signs: a range from a.lo to a.hi becomes
            // -a.hi to -a.lo.
            const Range a = rangeOf(*faceUp[i], 0);
            const Range b = rangeOf(*out->meshes[i], 0);
            QVERIFY(near(b.lo, -a.hi));
            QVERIFY(near(b.hi, -a.lo));
            // Heights turn over: the former top (plus cap) is now the bed.
            const Range za = rangeOf(*faceUp[i], 2);
            const Range zb = rangeOf(*out->meshes[i], 2);
            // Only the height of each piece is compared, since its position shifts with the cap.
            // Turning over must not stretch or cut a piece.
            QVERIFY(near(zb.hi - zb.lo, za.hi - za.lo));
        }
        // The legacy key does the same.
        PipelineContext legacy;
        legacy.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}, layer, first));
        LogCapture log;
        // The old key also takes its value as text, and "yes" counts as true. Four meshes, the
        // layers and the cap, show that it took effect.
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&legacy, {{"facedown", "yes"}}, "mesh.flatten"), nullptr));
        QCOMPARE(legacy.meshes()->meshes.size(), 4);
        QVERIFY(log.has(QStringLiteral("[Planisher] Using legacy key 'facedown'")));
    }

    // Double sided: one mirrored back per layer after the fronts, none for
    // the cap; below the fronts face up, above them face down.
    void doubleSided_data()
    {
        QTest::addColumn<bool>("faceDown");
        QTest::addColumn<std::vector<QString>>("bundleNames");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("face up") << false << std::vector<QString>{"A", "B", "C"}
                                 << QStringList{"_A", "_B", "_C", "_A (Back)", "_B (Back)", "_C (Back)"};
        QTest::newRow("face down") << true << std::vector<QString>{"A", "B", "C"}
                                   << QStringList{"_A", "_B", "_C", "_Transparent", "_A (Back)", "_B (Back)",
                                                  "_C (Back)"};
        QTest::newRow("unnamed") << false << std::vector<QString>()
                                 << QStringList{"_Layer_0", "_Layer_1", "_Layer_2", "_Layer_0 (Back)",
                                                "_Layer_1 (Back)", "_Layer_2 (Back)"};
    }
    void doubleSided()
    {
        QFETCH(bool, faceDown);
        QFETCH(std::vector<QString>, bundleNames);
        QFETCH(QStringList, expected);
        PipelineContext context;
        context.setDhmBundle(bundleOf(threeLayers(), bundleNames));
        // The switch is given as the text "on" here, while face_down is a real boolean.
        QJsonObject params{{"double_sided", "on"}, {"face_down", faceDown}};
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&context, params, "mesh.flatten"), nullptr));
        const std::shared_ptr<MeshBundle> out = context.meshes();
        QCOMPARE(namesOf(*out), expected);
        verifyClosed(out->meshes);

        // Face down, the cap takes index 3 and moves the backs to 4 to 6; face up they start at 3.
        // Back i is therefore found at fronts + i.
        const int fronts = faceDown ? 4 : 3;
        const QList<MeshPtr> front = out->meshes.mid(0, fronts);
        const float lift = std::max(0.0f, rangeOf(front, 2).hi);
        for (int i = 0; i < 3; ++i) {
            // Face up the back is the front mirrored in z, below the fronts;
            // face down it stands on top of them.
            const Range f = rangeOf(*out->meshes[i], 2);
            const Range b = rangeOf(*out->meshes[fronts + i], 2);
            QVERIFY(near(b.hi - b.lo, f.hi - f.lo));
            if (!faceDown) {
                // Face up the base spans 0 to 0.76 mm, so its back has to span -0.76 to 0 mm.
                QVERIFY(near(b.lo, -f.hi));
                QVERIFY(near(b.hi, -f.lo));
            } else {
                // Only a lower bound is checked: no back may reach below the highest point of the
                // fronts, the cap included.
                QVERIFY(b.lo >= lift - 1e-4f);
            }
        }
    }

    void bundleFailures()
    {
        // One capture covers all cases. The texts searched for differ from each other, so a
        // message from an earlier case cannot satisfy a later check.
        LogCapture log;
        QVERIFY(!flattenMeshDHM(nullptr, jobFor(nullptr, {}, "mesh.flatten"), nullptr));
        QVERIFY(log.has(QStringLiteral("FlattenDHM: no pipeline context")));

        PipelineContext empty;
        QVERIFY(!flattenMeshDHM(nullptr, jobFor(&empty, {}, "mesh.flatten"), nullptr));
        QVERIFY(log.has(QStringLiteral("FlattenDHM: no DHMBundle on context")));
        // A job that fails must not leave a meshes entry behind, or later jobs would take it for a
        // result.
        QVERIFY(!empty.has(QString::fromLatin1(Artifacts::kMeshes)));

        PipelineContext noMaps;
        noMaps.setDhmBundle(bundleOf({}, {}));
        QVERIFY(!flattenMeshDHM(nullptr, jobFor(&noMaps, {}, "mesh.flatten"), nullptr));
        QVERIFY(!noMaps.has(QString::fromLatin1(Artifacts::kMeshes)));

        // A grid without size restacks nothing.
        PipelineContext noGrid;
        auto bundle = bundleOf(threeLayers(), {});
        // The maps stay filled, so only the missing grid width can make the job fail.
        bundle->gridWidth = 0;
        noGrid.setDhmBundle(bundle);
        QVERIFY(!flattenMeshDHM(nullptr, jobFor(&noGrid, {}, "mesh.flatten"), nullptr));
        QVERIFY(log.has(QStringLiteral("FlattenDHM: fillBoxFromDHMs returned empty")));
        QVERIFY(!noGrid.has(QString::fromLatin1(Artifacts::kMeshes)));
    }

    // FlatFill: a flat top at level 10 gets a transparent piece of the cap's
    // thickness on every column.
    void flatFillCap_data()
    {
        QTest::addColumn<QJsonObject>("params");
        QTest::addColumn<int>("capLevels");
        QTest::newRow("0.24 mm") << QJsonObject{{"capHeightMm", 0.24}} << 3;
        // Without capHeightMm the first layer height of 0.2 mm is used, and 2.5 layers round up to
        // 3.
        QTest::newRow("first layer 0.2") << QJsonObject() << 3;
        // Read as a number, "0.08" would give 1 level. The expected 3 shows that text is ignored
        // and the first layer height is used instead.
        QTest::newRow("text is not a number") << QJsonObject{{"capHeightMm", "0.08"}} << 3;
        QTest::newRow("0.08 mm") << QJsonObject{{"capHeightMm", 0.08}} << 1;
    }
    // A fill after a flatten of the same maps would lie inside the
    // restacked pieces: refused with a reason, the meshes left as they were.
    void flatFillAfterFlatten()
    {
        PipelineContext context;
        context.setDhmBundle(bundleOf(threeLayers(), {"A", "B", "C"}));
        QVERIFY(flattenMeshDHM(nullptr, jobFor(&context, {}, "mesh.flatten"), nullptr));
        // Keeps the bundle from the flatten, so that its identity can be compared after the
        // refused fill.
        const std::shared_ptr<MeshBundle> flattened = context.meshes();
        QString reason;
        QVERIFY(!flatFillMesh(jobFor(&context, {{"capHeightMm", 0.24}}, "mesh.flatfill"), &reason));
        QVERIFY2(reason.contains(QStringLiteral("already flattened")), qPrintable(reason));
        QCOMPARE(context.meshes(), flattened);
        // The pointer comparison alone would miss a piece appended to the same bundle in place;
        // the count catches that.
        QCOMPARE(context.meshes()->meshes.size(), 3);
    }

    // Gets its rows from flatFillCap_data above. The single map ends at level 10 on every cell, so
    // the piece starts at 0.92 mm and ends at 1.16 mm with 3 levels or at 1.00 mm with 1.
    void flatFillCap()
    {
        QFETCH(QJsonObject, params);
        QFETCH(int, capLevels);
        PipelineContext context;
        context.setDhmBundle(bundleOf({makeLayer([](int, int, int& z, int& h) {
                                          z = 0;
                                          h = 10;
                                          return true;
                                      })},
                                      {}));
        QVERIFY(flatFillMesh(jobFor(&context, params, "mesh.flatfill")));
        const std::shared_ptr<MeshBundle> out = context.meshes();
        QVERIFY(out);
        QCOMPARE(out->meshes.size(), 1);
        QCOMPARE(out->meta.value("0").toString(), QStringLiteral("_Transparent"));
        // Unlike the flatten job, the fill adds no full_name entry when it starts without meshes.
        QVERIFY(!out->meta.contains(QStringLiteral("full_name")));
        verifyClosed(out->meshes);
        const Range z = rangeOf(*out->meshes[0], 2);
        QVERIFY(near(z.lo, levelMm(10, 0.08f, 0.2f)));
        QVERIFY(near(z.hi, levelMm(10 + capLevels, 0.08f, 0.2f)));
    }

    // No cap: nothing to pour over a flat top. A negative cap counts as none,
    // so the pour still reaches the highest column and the top stays flat.
    void flatFillNoOrNegativeCap()
    {
        const std::vector<DualHeightMap> flat = {makeLayer([](int, int, int& z, int& h) {
            z = 0;
            h = 10;
            return true;
        })};
        // The value -0.16 is two layers below zero and has to behave just like 0.
        for (double cap : {0.0, -0.16}) {
            PipelineContext context;
            context.setDhmBundle(bundleOf(flat, {}));
            QVERIFY(flatFillMesh(jobFor(&context, {{"capHeightMm", cap}}, "mesh.flatfill")));
            // Having nothing to fill is a success: the job returns true but puts no meshes on the
            // context.
            QVERIFY(!context.has(QString::fromLatin1(Artifacts::kMeshes)));
        }
        // Uneven top: levels 4 to 9.
        const std::vector<DualHeightMap> uneven = {makeLayer([](int x, int, int& z, int& h) {
            z = 0;
            h = 4 + x;
            return true;
        })};
        for (double cap : {0.0, -0.16}) {
            PipelineContext context;
            context.setDhmBundle(bundleOf(uneven, {}));
            QVERIFY(flatFillMesh(jobFor(&context, {{"capHeightMm", cap}}, "mesh.flatfill")));
            const std::shared_ptr<MeshBundle> out = context.meshes();
            QVERIFY(out);
            QCOMPARE(out->meshes.size(), 1);
            const Range z = rangeOf(*out->meshes[0], 2);
            // The pour starts on the lowest column at level 4, 0.44 mm, and ends level with the
            // highest at 9, 0.84 mm. Subtracting the negative cap would end it at level 7, 0.68
            // mm.
            QVERIFY2(near(z.hi, levelMm(9, 0.08f, 0.2f)), qPrintable(QString::number(z.hi)));
            QVERIFY(near(z.lo, levelMm(4, 0.08f, 0.2f)));
        }
    }

    // The transparent piece takes the output prefix of the lowest numbered name.
    void flatFillNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base marker") << QStringList{"out/proj_Base_Red"} << QStringLiteral("out/proj_Transparent");
        // The name is cut at the nest marker. Cutting at the last underscore would leave
        // "out/proj_Nest2" as the prefix.
        QTest::newRow("nest marker before last underscore") << QStringList{"out/proj_Nest2_3"}
                                                             << QStringLiteral("out/proj_Transparent");
        QTest::newRow("last underscore") << QStringList{"out/proj_Red"} << QStringLiteral("out/proj_Transparent");
        QTest::newRow("no underscore") << QStringList{"Red"} << QStringLiteral("_Transparent");
        // A marker at the very start has no prefix in front of it, so the last underscore decides
        // and "_Base" is kept.
        QTest::newRow("marker at start") << QStringList{"_Base_Red"} << QStringLiteral("_Base_Transparent");
        QTest::newRow("marker at start, one underscore") << QStringList{"_Red"} << QStringLiteral("_Transparent");
        QTest::newRow("lowest key decides") << QStringList{"b/y_Red", "a/x_Base_Red"}
                                            << QStringLiteral("b/y_Transparent");
        // Key 0 holds a name without a marker and keys 1 to 15 hold names with one. Taking the
        // first marker found, or whichever key the hash yields first, would give
        // "a/x_Transparent".
        QStringList many{QStringLiteral("b/y_Red")};
        for (int i = 1; i < 16; ++i)
            many << QStringLiteral("a/x_Base_%1").arg(i);
        QTest::newRow("lowest of many decides") << many << QStringLiteral("b/y_Transparent");
        QTest::newRow("taken name numbered") << QStringList{"out/p_Base_Red", "out/p_Transparent"}
                                             << QStringLiteral("out/p_Transparent_2");
    }
    void flatFillNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        for (bool reversed : {false, true}) {
            auto meshes = std::make_shared<MeshBundle>();
            // Insert in both orders: the hash's walking order must not matter.
            QList<int> order(existing.size());
            std::iota(order.begin(), order.end(), 0);
            if (reversed)
                std::reverse(order.begin(), order.end());
            // Empty meshes are enough, because only their number matters: it decides the index of
            // the new piece.
            for (int i = 0; i < existing.size(); ++i)
                meshes->meshes.append(std::make_shared<libTessel::Mesh>());
            meshes->meta.insert(QStringLiteral("full_name"), true);
            // This key is not a number, so its value must not take part. If it did, its marker
            // could lead to the prefix "z".
            meshes->meta.insert(QStringLiteral("extra"), QStringLiteral("z_Base_Q"));
            for (int i : order)
                meshes->meta.insert(QString::number(i), existing[i]);
            PipelineContext context;
            context.setMeshes(meshes);
            context.setDhmBundle(bundleOf(threeLayers(), {}));
            // These meshes were set by hand and do not come from flattenMeshDHM, so the fill is
            // not refused as it is in flatFillAfterFlatten.
            QVERIFY(flatFillMesh(jobFor(&context, {{"capHeightMm", 0.16}}, "mesh.flatfill")));
            const std::shared_ptr<MeshBundle> out = context.meshes();
            const int index = int(existing.size());
            QCOMPARE(out->meshes.size(), index + 1);
            QCOMPARE(out->meta.value(QString::number(index)).toString(), expected);
            QCOMPARE(out->meta.value(QStringLiteral("full_name")), QVariant(true));
            // The context was given this very bundle. Its unchanged count shows that the job adds
            // its piece to a new bundle and leaves the one others may hold alone.
            QCOMPARE(meshes->meshes.size(), index);
        }
    }

    void flatFillOffsetsAndGlobalLevel()
    {
        const std::vector<DualHeightMap> flat = {makeLayer([](int, int, int& z, int& h) {
            z = 0;
            h = 10;
            return true;
        })};
        PipelineContext reference;
        reference.setDhmBundle(bundleOf(flat, {}));
        QVERIFY(flatFillMesh(jobFor(&reference, {{"capHeightMm", 0.08}}, "mesh.flatfill")));
        // The x range without any offset, against which the two following runs are compared.
        const Range refX = rangeOf(*reference.meshes()->meshes[0], 0);

        // Legacy keys and numbers in text are not read by this job.
        PipelineContext ignored;
        ignored.setDhmBundle(bundleOf(flat, {}));
        // Neither entry may move the piece: "xOffset" is an old spelling, and "x_offset" carries
        // its number as text.
        QVERIFY(flatFillMesh(jobFor(&ignored, {{"capHeightMm", 0.08}, {"xOffset", 5}, {"x_offset", "1.5"}},
                                    "mesh.flatfill")));
        const Range x = rangeOf(*ignored.meshes()->meshes[0], 0);
        QVERIFY(near(x.lo, refX.lo) && near(x.hi, refX.hi));

        PipelineContext shifted;
        shifted.setDhmBundle(bundleOf(flat, {}));
        QVERIFY(flatFillMesh(jobFor(&shifted, {{"capHeightMm", 0.08}, {"x_offset", 2.0}}, "mesh.flatfill")));
        // The offset is in millimetres and is added to x as it stands.
        QVERIFY(near(rangeOf(*shifted.meshes()->meshes[0], 0).lo, refX.lo + 2.0f));

        // A plan-wide level above every top lifts the transparent top.
        PipelineContext raised;
        raised.setDhmBundle(bundleOf(flat, {}));
        raised.setProperty("globalMaxLevel", 15);
        QVERIFY(flatFillMesh(jobFor(&raised, {{"capHeightMm", 0.24}}, "mesh.flatfill")));
        const Range z = rangeOf(*raised.meshes()->meshes[0], 2);
        // The underside still rests on the real top at level 10. Only the upper side follows the
        // raised level: 15 plus 3 cap levels gives 18, or 1.56 mm.
        QVERIFY(near(z.lo, levelMm(10, 0.08f, 0.2f)));
        QVERIFY(near(z.hi, levelMm(18, 0.08f, 0.2f)));
        verifyClosed(raised.meshes()->meshes);
    }

    void flatFillFailures()
    {
        LogCapture log;
        QVERIFY(!flatFillMesh(jobFor(nullptr, {}, "mesh.flatfill")));
        QVERIFY(log.has(QStringLiteral("FlatFill: no pipeline context")));
        PipelineContext empty;
        QVERIFY(!flatFillMesh(jobFor(&empty, {}, "mesh.flatfill")));
        // The message tells the cases apart: -1 maps stands for no bundle at all, 0 for a bundle
        // that is there but empty, as checked further down.
        QVERIFY(log.has(QStringLiteral("FlatFill: no DHMBundle on context (has= false bundle= null dhms= -1 )")));
        PipelineContext noMaps;
        noMaps.setDhmBundle(bundleOf({}, {}));
        QVERIFY(!flatFillMesh(jobFor(&noMaps, {}, "mesh.flatfill")));
        QVERIFY(log.has(QStringLiteral("(has= true bundle= non-null dhms= 0 )")));
    }
};

// Supplies a main with a QCoreApplication, so the tests run without a display. The moc include
// after it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPlanisherJobs)
#include "tst_planisher_jobs.moc"
