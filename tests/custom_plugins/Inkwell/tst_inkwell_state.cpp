// The nesting dialog's model: inputs in, preview builds on the pool with
// their results handed to the viewer entries on the GUI thread, export
// builds on any thread, and release of the heavy data.
#include "InkwellState.h"

#include <QPointer>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

using Grid = std::vector<std::vector<int>>;

// Every cell has the same level. The outer vector holds the rows and the inner ones the columns.
Grid flatGrid(int rows, int cols, int level)
{
    return Grid(std::size_t(rows), std::vector<int>(std::size_t(cols), level));
}

NestingPoint point(int upper, int lower)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    return p;
}

// Height in mm of a level, using the same 0.12 mm layer and 0.24 mm first layer as
// fillFlatExample; change both together or the expected heights no longer fit.
double height(int level)
{
    return NestingEngine::zLevelToPhysical(level, 0.12f, 0.24f);
}

// Keeps the order of the entries and repeats equal names, so comparisons check order and count
// too.
QStringList entryNames(const MeshViewerState& state)
{
    QStringList names;
    for (const MeshViewerState::Entry& e : state.entries())
        names << e.name;
    return names;
}

QStringList pieceNames(const QList<NestPiece>& pieces)
{
    QStringList names;
    for (const NestPiece& p : pieces)
        names << p.name;
    return names;
}

// Starts inside out, so the first vertex sets both corners. lowest() is needed for max, since
// min() of a float is the smallest positive value and would hide negative coordinates. A mesh
// without vertices leaves the box inside out.
struct Box
{
    QVector3D min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::max()};
    QVector3D max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                  std::numeric_limits<float>::lowest()};
};

// Bounds read straight from the vertex array (x, y, z first of each vertex).
Box boxOf(const libTessel::Mesh& mesh)
{
    Box box;
    // Counted in floats, as it steps through the flat array; values after x, y and z in each
    // vertex are skipped.
    const std::size_t stride = std::size_t(mesh.getVertexStride());
    for (std::size_t i = 0; i + 2 < mesh.vertices.size(); i += stride) {
        const QVector3D v(mesh.vertices[i], mesh.vertices[i + 1], mesh.vertices[i + 2]);
        box.min = QVector3D(std::min(box.min.x(), v.x()), std::min(box.min.y(), v.y()), std::min(box.min.z(), v.z()));
        box.max = QVector3D(std::max(box.max.x(), v.x()), std::max(box.max.y(), v.y()), std::max(box.max.z(), v.z()));
    }
    return box;
}

// Absolute tolerance in mm, limit included: 1.2005 passes for 1.2, while 1.202 does not.
bool near(float a, double b, double tolerance = 1e-3)
{
    return std::abs(double(a) - b) <= tolerance;
}

// The flat example: a 10 x 10 grid at level 30 on 0.5 mm cells, a colour
// change every 5 levels, 0.12 mm layers on a 0.24 mm first layer.
void fillFlatExample(InkwellState& state, int rows = 10, int cols = 10)
{
    // One grid serves as both height map and raw heights, so the two inputs always agree in size
    // and level.
    const Grid grid = flatGrid(rows, cols, 30);
    state.setHeightMapData(std::make_shared<HeightMap>(grid, 0.5f));
    state.setRawHeights(grid);
    // One swap level per filament, the last equal to the grid's level 30. Layer 1 thus spans
    // levels 5 to 10 and layer 3 levels 15 to 20.
    state.setSwapHeights({5, 10, 15, 20, 25, 30});
    state.setLayerHeightMm(0.12f);
    state.setFirstLayerHeightMm(0.24f);
    state.setDetailSizeMm(0.5f);
    // Colours, names and ids are parallel lists, bottom layer first. Only Black occurs twice, at 1
    // and 3, which is why detection finds exactly one nest, 3/1.
    state.setFilamentColors({QColor(Qt::white), QColor(Qt::black), QColor(Qt::red), QColor(Qt::black),
                             QColor(Qt::blue), QColor(Qt::yellow)});
    state.setFilamentNames({"White", "Black", "Red", "Black", "Blue", "Yellow"});
    state.setFilamentUuids({"u-white", "u-black", "u-red", "u-black", "u-blue", "u-yellow"});
}

bool waitForFinishedCount(QSignalSpy& spy, int count, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    // The count is tested before each wait, so signals that came earlier are included, and looping
    // is needed because one wait ends at the first signal. The count is cumulative over the life
    // of the spy.
    while (spy.count() < count && timer.elapsed() < timeoutMs)
        spy.wait(200);
    return spy.count() >= count;
}

// Gives the first entry of that name, or null if there is none; a build without nests has two
// called Base_Black. Use the pointer only until the entries next change.
const MeshViewerState::Entry* entryNamed(const InkwellState& state, const QString& name)
{
    for (const MeshViewerState::Entry& e : state.entries())
        if (e.name == name)
            return &e;
    return nullptr;
}

} // namespace

// Each test makes its own state and waits for buildFinished, which needs a running event loop.
// Code that has not yet returned to the loop therefore still sees the old entries, and several
// tests rely on that.
class TestInkwellState : public QObject
{
    Q_OBJECT

private slots:
    // Resets the pool for each test, since one of them limits it to two threads. The same in
    // cleanup() also covers a test that leaves early on a failed check.
    void init() { QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount()); }
    void cleanup() { QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount()); }

    void startsWithTheDocumentedDefaults()
    {
        InkwellState state;
        QCOMPARE(state.detailSizeMm(), 0.3f);
        QCOMPARE(state.layerHeightMm(), 0.12f);
        QCOMPARE(state.firstLayerHeightMm(), 0.3f);
        QVERIFY(state.frontLit());
        QVERIFY(!state.borderEnabled());
        QVERIFY(!state.hasUserSelection());
        QVERIFY(state.lastResult().pieces.isEmpty());
        // The first future is already over, so a wait dialog never hangs on it.
        QVERIFY(state.currentBuildFuture().isFinished());
        // Finished does not mean there is a result: this first future counts as cancelled, so
        // check for that before asking it for a value.
        QVERIFY(state.currentBuildFuture().isCanceled());
        // Its JSON is the viewer base's.
        QCOMPARE(state.jsonBlockName(), MeshViewerState().jsonBlockName());
        QVERIFY(!state.fromLegacyProject(QJsonObject{{"x", 1}}));
    }

    void buildOfTheFlatExampleFillsEntriesBoundsAndFit()
    {
        InkwellState state;
        fillFlatExample(state);
        QSignalSpy started(&state, &InkwellState::buildStarted);
        QSignalSpy finished(&state, &InkwellState::buildFinished);

        // Nest 3/1 puts what lies above the upper Black onto the lower Black. Blue and Yellow
        // become the nest, White and the lower Black the base, and levels 10 to 20 drop out.
        state.rebuildMeshesAsync({point(3, 1)});
        QCOMPARE(started.count(), 1); // at once, on the caller's thread
        QVERIFY(waitForFinishedCount(finished, 1));

        QCOMPARE(entryNames(state), QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
        QCOMPARE(pieceNames(state.lastResult().pieces), entryNames(state));
        // The nest comes down from level 20 to level 10: ten layers of 0.12 mm make 1.2 mm.
        QVERIFY(near(state.lastResult().heightSavedMm, 1.2));
        QCOMPARE(state.meshes().size(), 4);
        for (int i = 0; i < 4; ++i) {
            const MeshViewerState::Entry& e = state.entries()[i];
            QVERIFY(e.visible);
            QVERIFY(!e.wireframe);
            // Compares pointers: the viewer entry, the mesh list and the last result share one
            // mesh rather than holding copies.
            QCOMPARE(e.mesh, state.lastResult().pieces[i].mesh);
            QCOMPARE(state.meshes()[i], e.mesh);
            QCOMPARE(e.color, state.lastResult().pieces[i].color);
            const Box box = boxOf(*e.mesh);
            QCOMPARE(e.min, box.min);
            QCOMPARE(e.max, box.max);
        }
        QCOMPARE(entryNamed(state, "Nest1_Blue")->color, QColor(Qt::blue));

        // The nest sits on the base: its bottom at the top of Base_Black.
        const MeshViewerState::Entry* white = entryNamed(state, "Base_White");
        const MeshViewerState::Entry* black = entryNamed(state, "Base_Black");
        const MeshViewerState::Entry* blue = entryNamed(state, "Nest1_Blue");
        const MeshViewerState::Entry* yellow = entryNamed(state, "Nest1_Yellow");
        QVERIFY(near(white->min.z(), 0.0));
        QVERIFY(near(white->max.z(), height(5)));
        QVERIFY(near(black->max.z(), height(10)));
        QVERIFY(near(blue->min.z(), height(10)));
        // The former top at level 30, lowered by the 1.2 mm saved.
        QVERIFY(near(yellow->max.z(), height(30) - 1.2));
        // Ten samples 0.5 mm apart span nine gaps, so the piece is 4.5 mm wide, not 5.
        QVERIFY(near(white->max.x(), 4.5f) && near(white->min.x(), 0.0));

        QVERIFY(state.hasSceneBounds());
        QVERIFY(near(state.sceneMin().z(), 0.0));
        QVERIFY(near(state.sceneMax().z(), height(30) - 1.2));
        // The protected fit request: the first viewer to draw frames the scene.
        QVERIFY(state.takeViewFitRequest());
        // Taking the request also clears it, so a second viewer does not fit the view again.
        QVERIFY(!state.takeViewFitRequest());

        // Detection and suggestion use the same inputs and store nothing.
        const std::vector<NestingPoint> detected = state.detectNestingPoints();
        QCOMPARE(detected.size(), std::size_t(1));
        QCOMPARE(detected[0].upperLayerIndex, 3);
        QCOMPARE(detected[0].lowerLayerIndex, 1);
        QCOMPARE(state.autoSuggest().size(), std::size_t(1));
        // The points found go to the caller only; the stored list changes just when someone sets
        // it.
        QVERIFY(state.detectedNests().empty());
    }

    void aBuildWithoutPointsShowsTheBasePieces()
    {
        InkwellState state;
        fillFlatExample(state);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({});
        QVERIFY(waitForFinishedCount(finished, 1));
        // Without nests there is one piece per layer, so Base_Black appears twice: piece names are
        // not unique.
        QCOMPARE(entryNames(state), QStringList({"Base_White", "Base_Black", "Base_Red", "Base_Black", "Base_Blue",
                                                 "Base_Yellow"}));
        QCOMPARE(state.lastResult().heightSavedMm, 0.0f);
        // Compared without tolerance, as with nothing nested the tallest piece must be the full
        // original height.
        QCOMPARE(state.lastResult().tallestPieceMm, state.lastResult().originalHeightMm);
        QVERIFY(state.lastResult().pieceDHMs.isEmpty());
    }

    void theResultIsAppliedBeforeBuildFinished()
    {
        InkwellState state;
        fillFlatExample(state);
        QStringList seenAtFinish;
        // Values no finished build can give, so a slot that never ran is told apart from one that
        // saw nothing.
        int piecesAtFinish = -1;
        int meshSignalsAtFinish = -1;
        QSignalSpy meshesChanged(&state, &MeshViewerState::meshesChanged);
        // Connected before the spy below, so on the same signal this slot runs first and has
        // recorded everything by the time the spy's count ends the wait.
        connect(&state, &InkwellState::buildFinished, this, [&] {
            seenAtFinish = entryNames(state);
            piecesAtFinish = int(state.lastResult().pieces.size());
            meshSignalsAtFinish = int(meshesChanged.count());
        });
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({point(3, 1)});
        QVERIFY(state.entries().isEmpty()); // nothing reaches the viewer synchronously
        QVERIFY(waitForFinishedCount(finished, 1));
        QCOMPARE(seenAtFinish, QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
        QCOMPARE(piecesAtFinish, 4);
        // A single signal: the four entries were swapped in together, not one after another.
        QCOMPARE(meshSignalsAtFinish, 1);
        // The future carries the result true and the engine's progress.
        QFuture<bool> future = state.currentBuildFuture();
        QVERIFY(future.isFinished());
        QVERIFY(!future.isCanceled());
        QCOMPARE(future.result(), true);
        QVERIFY(future.progressMaximum() > 0);
        // A finished build reports full progress, so a progress bar tied to this future reaches
        // its end.
        QCOMPARE(future.progressValue(), future.progressMaximum());
    }

    void applyEntriesQueuesAndKeepsEntriesWithoutMesh()
    {
        InkwellState state;
        auto mesh = std::make_shared<libTessel::Mesh>();
        // Three vertices of four floats each, position first: (0, 0, 0), (2, 0, 0) and (0, 3, 1).
        // The largest coordinates give the (2, 3, 1) expected for the scene.
        mesh->vertices = {0, 0, 0, 1, 2, 0, 0, 1, 0, 3, 1, 1};
        mesh->indices = {0, 1, 2};
        MeshViewerState::Entry withMesh;
        withMesh.mesh = mesh;
        withMesh.name = "a";
        MeshViewerState::computeBounds(mesh, withMesh.min, withMesh.max, withMesh.center);
        // Has a name but no mesh. It must stay in the entry list with zero bounds, yet be left out
        // of meshes().
        MeshViewerState::Entry empty;
        empty.name = "b";
        // Same mesh and same name as the first entry, to show that duplicates are kept.
        MeshViewerState::Entry same = withMesh;
        same.name = "a";

        QSignalSpy meshesChanged(&state, &MeshViewerState::meshesChanged);
        state.applyEntries({withMesh, empty, same});
        // Still zero straight after the call, because the change is queued and arrives only when
        // the event loop runs, here during wait().
        QCOMPARE(meshesChanged.count(), 0);
        QVERIFY(meshesChanged.wait(1000));
        QCOMPARE(entryNames(state), QStringList({"a", "b", "a"}));
        QCOMPARE(state.meshes().size(), 2); // only entries with a mesh
        QCOMPARE(state.entries()[1].min, QVector3D());
        QCOMPARE(state.sceneMax(), QVector3D(2, 3, 1));
        QVERIFY(state.takeViewFitRequest());
    }

    // An export uses the current inputs but returns its pieces instead of storing them. The test
    // blocks the GUI thread until the pool thread is done, so the export must not depend on the
    // GUI event loop.
    void buildExportDataLeavesThePreviewAlone()
    {
        InkwellState state;
        fillFlatExample(state);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({});
        QVERIFY(waitForFinishedCount(finished, 1));
        const QStringList previewNames = entryNames(state);
        QCOMPARE(previewNames.size(), 6);
        const QFuture<bool> futureBefore = state.currentBuildFuture();
        const int progressBefore = futureBefore.progressValue();

        // Changed only after the preview was built, so the export differs from it clearly and any
        // leak into the preview would show in its pieces or heights.
        state.setBorderEnabled(true);
        state.setBorderWidth(1.0f);
        state.setBorderDepth(100.0f);
        // Both spies are new and start at zero, while the older finished spy already holds the
        // preview's one signal and must stay at one.
        QSignalSpy started(&state, &InkwellState::buildStarted);
        QSignalSpy meshesChanged(&state, &MeshViewerState::meshesChanged);
        // As the export task runs it: on a pool thread.
        InkwellState::ExportResult result =
            QtConcurrent::run([&state] { return state.buildExportData({point(3, 1)}); }).result();

        QCOMPARE(pieceNames(result.pieces), QStringList({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"}));
        QCOMPARE(result.meshes.size(), result.pieces.size());
        for (qsizetype i = 0; i < result.meshes.size(); ++i) {
            QCOMPARE(result.meshes[i].name, result.pieces[i].name);
            QCOMPARE(result.meshes[i].mesh, result.pieces[i].mesh); // shared, not copied
        }
        QCOMPARE(result.pieceDHMs.size(), 2);
        // The 100 mm ring stands in the base: the nested print is as tall
        // as the whole model.
        QVERIFY(near(result.originalHeightMm, 100.0));
        QVERIFY(near(result.tallestPieceMm, 100.0));
        // Original and tallest piece are both 100 mm, so nothing is saved, although the same nest
        // saves 1.2 mm without the border.
        QVERIFY(near(result.heightSavedMm, 0.0));
        QCOMPARE(result.gridWidth, std::uint64_t(10));
        QCOMPARE(result.gridHeight, std::uint64_t(10));
        // The border reaches outside the 4.5 mm grid.
        const Box base = boxOf(*result.meshes[0].mesh);
        // The grid runs from 0 to 4.5 mm. Passing either limit, half a millimetre outside it, is
        // enough to show the border.
        QVERIFY(base.min.x() < -0.5f || base.max.x() > 5.0f);

        QCOMPARE(entryNames(state), previewNames);
        QCOMPARE(state.lastResult().pieces.size(), 6);
        QCOMPARE(state.lastResult().heightSavedMm, 0.0f);
        QCOMPARE(started.count(), 0);
        QCOMPARE(meshesChanged.count(), 0);
        // Delivers anything the export might have queued, so that a late signal is counted too.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(state.currentBuildFuture().progressValue(), progressBefore);
        QCOMPARE(state.currentBuildFuture().result(), true);

        // Without a height map: the default result.
        state.setHeightMapData(nullptr);
        // No height map is a valid case: the call returns at once with empty lists and a grid size
        // of zero.
        const InkwellState::ExportResult none = state.buildExportData({point(3, 1)});
        QVERIFY(none.meshes.isEmpty() && none.pieces.isEmpty() && none.pieceDHMs.isEmpty());
        QCOMPARE(none.gridWidth, std::uint64_t(0));
    }

    void clearLastResultEmptiesOnlyTheResult()
    {
        InkwellState state;
        fillFlatExample(state);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({point(3, 1)});
        QVERIFY(waitForFinishedCount(finished, 1));
        state.clearLastResult();
        // Called twice on purpose: clearing an already empty result must change nothing.
        state.clearLastResult();
        QVERIFY(state.lastResult().pieces.isEmpty());
        QVERIFY(state.lastResult().pieceDHMs.isEmpty());
        QCOMPARE(state.lastResult().heightSavedMm, 0.0f);
        QCOMPARE(state.lastResult().gridWidth, std::uint64_t(0));
        // The viewer entries hold their own shares of the meshes, so dropping the result does not
        // take the preview away.
        QCOMPARE(state.entries().size(), 4);
    }

    void releaseHeavyDataFreesThePreviewAndKeepsTheChoice()
    {
        InkwellState state;
        fillFlatExample(state);
        state.setSelectedNests({point(3, 1)});
        state.setHasUserSelection(true);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({point(3, 1)});
        QVERIFY(waitForFinishedCount(finished, 1));
        // Weak pointers watch the data without keeping it alive. They expire only if the entries,
        // the last result and the inputs have all let go.
        std::weak_ptr<libTessel::Mesh> previewMesh = state.entries().first().mesh;
        std::weak_ptr<HeightMap> heightMap = state.heightMapData();

        state.releaseHeavyData();
        state.releaseHeavyData(); // repeatable
        QVERIFY(state.entries().isEmpty());
        QVERIFY(state.meshes().isEmpty());
        QVERIFY(state.lastResult().pieces.isEmpty());
        QVERIFY(!state.heightMapData());
        QVERIFY(state.buildNests().empty());
        QVERIFY(previewMesh.expired()); // nothing else holds the preview
        QVERIFY(heightMap.expired());
        // The choice and the light inputs stay.
        QCOMPARE(state.selectedNests().size(), std::size_t(1));
        QVERIFY(state.hasUserSelection());
        QCOMPARE(state.filamentNames().size(), std::size_t(6));
        QCOMPARE(state.swapHeights().size(), std::size_t(6));
        QCOMPARE(state.layerHeightMm(), 0.12f);

        // Nothing to detect, and a build changes nothing but still finishes.
        QVERIFY(state.detectNestingPoints().empty());
        QVERIFY(state.autoSuggest().empty());
        // Attached after the release, so it does not count the signal for emptying the entries,
        // only what the build below might send.
        QSignalSpy meshesChanged(&state, &MeshViewerState::meshesChanged);
        state.rebuildMeshesAsync({point(3, 1)});
        // The spy still holds the first build's signal, so the second one is waited for. Callers
        // get buildFinished even when there was nothing to build.
        QVERIFY(waitForFinishedCount(finished, 2));
        QCOMPARE(meshesChanged.count(), 0);
        QVERIFY(state.entries().isEmpty());

        // Refilled, it builds again.
        fillFlatExample(state);
        // Releasing is not final: once the inputs are set again, the same object builds all six
        // pieces.
        state.rebuildMeshesAsync({});
        QVERIFY(waitForFinishedCount(finished, 3));
        QCOMPARE(state.entries().size(), 6);
    }

    void releaseDuringABuildKeepsThePreviewEmpty()
    {
        InkwellState state;
        // A large grid, so that the build is likely to be still at work when the data is released.
        fillFlatExample(state, 200, 200);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        state.rebuildMeshesAsync({point(3, 1)});
        state.rebuildMeshesAsync({});
        // No event loop has run since the builds were asked for, so neither result is in the
        // viewer yet. Both must be dropped on arrival, or the freed preview would fill up again.
        state.releaseHeavyData();
        // Both builds still report their end, so a caller counting starts against finishes comes
        // out even.
        QVERIFY(waitForFinishedCount(finished, 2));
        QTRY_VERIFY(state.currentBuildFuture().isFinished());
        // Handles results still in the queue before checking that the preview stayed empty.
        QCoreApplication::processEvents();
        QVERIFY(state.entries().isEmpty());
        QVERIFY(state.lastResult().pieces.isEmpty());
    }

    void twoQuickRebuildsEndWithTheSecondsPieces()
    {
        // Two threads would let both builds run at the same time, so only the state's own ordering
        // can keep the first from finishing last.
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        InkwellState state;
        // The first build is slow (a large grid), the second quick (a small
        // one): were they to run side by side, the first would end last.
        fillFlatExample(state, 500, 500);
        QSignalSpy started(&state, &InkwellState::buildStarted);
        QSignalSpy finished(&state, &InkwellState::buildFinished);
        QList<QStringList> seen;
        QList<float> widths;
        // Records after each build what the state shows at that moment, since the final state
        // alone would not reveal a wrong order.
        connect(&state, &InkwellState::buildFinished, this, [&] {
            seen << pieceNames(state.lastResult().pieces);
            widths << state.sceneMax().x();
        });

        std::vector<NestingPoint> points;
        state.rebuildMeshesAsync(points);
        // Replaces the inputs while the first build is pending. That build must keep working on
        // the inputs it was started with, or its width below would be wrong.
        fillFlatExample(state, 10, 10);
        points.push_back(point(3, 1));
        state.rebuildMeshesAsync(points);
        points.clear(); // the caller's vector is not the build's
        // Both starts are announced at once, although the second build has to wait for the first.
        QCOMPARE(started.count(), 2);
        QVERIFY(waitForFinishedCount(finished, 2, 120000));

        const QStringList second({"Base_White", "Base_Black", "Nest1_Blue", "Nest1_Yellow"});
        QCOMPARE(seen.size(), 2);
        // Each build's own result, in the order asked for, with its own inputs.
        QCOMPARE(seen[0].size(), 6);
        // 500 samples 0.5 mm apart span 499 gaps, or 249.5 mm; the second grid has ten samples and
        // gives 4.5 mm.
        QVERIFY(near(widths[0], 249.5));
        QCOMPARE(seen[1], second);
        QVERIFY(near(widths[1], 4.5));
        QCOMPARE(entryNames(state), second);
        QVERIFY(near(state.sceneMax().x(), 4.5));
        QVERIFY(near(state.lastResult().heightSavedMm, 1.2));
        // Holds the points of the latest build, here 3/1, even though the caller's vector was
        // cleared.
        QCOMPARE(state.buildNests().size(), std::size_t(1));
        QVERIFY(state.currentBuildFuture().isFinished());
        QCOMPARE(state.currentBuildFuture().result(), true);
    }

    void destroyingTheStateWaitsForItsBuild()
    {
        // Made on the heap so that the test decides when it is destroyed, with one build under way
        // and another waiting.
        auto* state = new InkwellState;
        fillFlatExample(*state, 300, 300);
        state->rebuildMeshesAsync({point(3, 1)});
        // Copies of the futures, which stay usable after the state is gone and show how each build
        // ended.
        QFuture<bool> running = state->currentBuildFuture();
        state->rebuildMeshesAsync({});
        QFuture<bool> waiting = state->currentBuildFuture();
        delete state;
        // The running build ended before delete returned; the waiting one never ran.
        QVERIFY(running.isFinished());
        QVERIFY(waiting.isFinished() && waiting.isCanceled());
        // Nothing may be left running in the pool. Events are then processed, so a late call into
        // the deleted state would come out in this test rather than a later one.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestInkwellState)
#include "tst_inkwell_state.moc"
