/*
 * Checks PlanisherState from its plain setters up to background builds, with a fresh state in each
 * test so that no test depends on another. The setter tests compare recorded signals or stored
 * values. The layout tests put hand-made boxes into the state and look at the entries and the
 * export copies, with no build involved. The build tests start from a twelve-layer setup, request
 * a rebuild and spin the event loop until the expected buildFinished count is reached. Where the
 * moment of a change matters, the thread pool is held, so the change surely lands before the build
 * task runs.
 */
#include "MeshChecker.h"
#include "PlanisherFixtures.h"
#include "PlanisherState.h"
#include "ViewerFixtures.h"

#include <QIcon>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <functional>

using StateAction = std::function<void(PlanisherState&)>;
// addColumn and QFETCH carry their values through the meta-type system, so the std::function type
// has to be declared to it. The macro specialises a Qt template and must therefore stand at global
// scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(StateAction)

namespace {

// Records the names of the state's own change signals in the order they come.
void recordSignals(PlanisherState& state, QStringList& log)
{
    // The slot takes no arguments, so one lambda fits signals of different signatures, as Qt drops
    // arguments a slot does not take. The name is captured by value and the list by reference, so
    // the list has to outlive the last signal that is to be recorded.
    auto add = [&](auto signal, const char* name) {
        QObject::connect(&state, signal, &state, [&log, name] { log << QString::fromLatin1(name); });
    };
    add(&PlanisherState::detailSizeMmChanged, "detailSizeMm");
    add(&PlanisherState::layerHeightMmChanged, "layerHeightMm");
    add(&PlanisherState::totalHeightMmChanged, "totalHeightMm");
    add(&PlanisherState::numLayersChanged, "numLayers");
    add(&PlanisherState::firstLayersChanged, "firstLayers");
    add(&PlanisherState::swapHeightsChanged, "swapHeights");
    add(&PlanisherState::filamentNamesChanged, "filamentNames");
    add(&PlanisherState::filamentColorsChanged, "filamentColors");
    add(&PlanisherState::heightMapDataChanged, "heightMapData");
    add(&PlanisherState::verticalWallsChanged, "verticalWalls");
    add(&PlanisherState::flattenMeshChanged, "flattenMesh");
    add(&PlanisherState::flatFillChanged, "flatFill");
    add(&PlanisherState::autoRebuildChanged, "autoRebuild");
    add(&PlanisherState::doubleSidedChanged, "doubleSided");
    add(&PlanisherState::faceDownEnabledChanged, "faceDownEnabled");
    add(&PlanisherState::wireframeIconChanged, "wireframeIcon");
    add(&PlanisherState::flatFillLevelMmChanged, "flatFillLevelMm");
}

// Four closed boxes stacked without gaps: they span z 0 to 1, 1 to 2, 2 to 3 and 3 to 4, and the
// upper two get smaller. The distinct heights let a test tell from z alone which layer an entry
// came from.
QList<std::shared_ptr<libTessel::Mesh>> fourBoxes()
{
    return {makeBox(0, 0, 0, 10, 10, 1), makeBox(0, 0, 1, 10, 10, 2), makeBox(2, 2, 2, 8, 8, 3),
            makeBox(4, 4, 3, 6, 6, 4)};
}

// A state with four layer boxes and three filament names, as after a build.
void fillLayers(PlanisherState& state)
{
    state.setFilamentNames({QStringLiteral("Black"), QStringLiteral("Blue"), QStringLiteral("Red")});
    state.setFilamentColors({QColor(Qt::black), QColor(Qt::blue), QColor(Qt::red)});
    // Three names and colours for four meshes on purpose: the fourth layer has to fall back to a
    // generated name and a default colour, which the tests below expect as "Mesh 4" and
    // QColor(200, 200, 220).
    state.setMeshes(fourBoxes(), {QStringLiteral("Black"), QStringLiteral("Blue"), QStringLiteral("Red")},
                    state.filamentColors(), true);
}

QStringList entryNames(const PlanisherState& state)
{
    QStringList names;
    // Keeps the order of the entries, so comparing the result checks the layout order as well as
    // the names.
    for (const auto& e : state.entries())
        names << e.name;
    return names;
}

} // namespace

class TestPlanisherState : public QObject
{
    Q_OBJECT

private slots:
    void newStateHasTheDocumentedDefaults()
    {
        PlanisherState state;
        QCOMPARE(state.detailSizeMm(), 0.2f);
        QCOMPARE(state.layerHeightMm(), 0.2f);
        QCOMPARE(state.numLayers(), 0);
        QVERIFY(state.verticalWalls());
        QVERIFY(!state.flattenMesh());
        QVERIFY(!state.flatFill());
        QCOMPARE(state.zAxisSign(), 1);
        QVERIFY(!state.translucentPass());
        QCOMPARE(state.totalHeightMm(), 0.0);
        QCOMPARE(state.flatFillLevelMm(), 0.0);
        QCOMPARE(state.effectiveTopMm(), 0.0);
        QVERIFY(!state.heightMapData());
        QVERIFY(state.entries().isEmpty());
        // Before a first build the future already counts as finished, so a caller can wait on it
        // without asking whether a build was ever started.
        QVERIFY(state.currentBuildFuture().isFinished());
        QVERIFY(!state.fromLegacyProject(QJsonObject{{QStringLiteral("layerHeight"), 0.1}}));

        // The vector properties go through the meta-object system by name.
        QCOMPARE(QMetaType::fromName("std::vector<int>"), QMetaType::fromType<std::vector<int>>());
        QCOMPARE(QMetaType::fromName("std::vector<QString>"), QMetaType::fromType<std::vector<QString>>());
        QCOMPARE(QMetaType::fromName("std::vector<QColor>"), QMetaType::fromType<std::vector<QColor>>());
        // setProperty returns true only for a declared property whose value could be converted, so
        // this proves the property type and the registered vector type agree.
        QVERIFY(state.setProperty("swapHeights", QVariant::fromValue(std::vector<int>{2, 5})));
        QCOMPARE(state.swapHeights(), (std::vector<int>{2, 5}));
    }

    // Each row holds two actions and the signals expected from the second. The first brings the
    // state to its starting point unrecorded, so a row can test a change from values other than
    // the defaults. The expected list is ordered: a right set of signals in the wrong order fails.
    void settersSignalOnlyRealChanges_data()
    {
        QTest::addColumn<StateAction>("prepare");
        QTest::addColumn<StateAction>("act");
        QTest::addColumn<QStringList>("expected");
        const StateAction nothing = [](PlanisherState&) {};

        // As a float, 0.2000001f really differs from 0.2f, by about 1e-7, so an exact comparison
        // would signal here. The setter has to treat a difference this small as no change.
        QTest::newRow("layer height within a millionth") << nothing
            << StateAction([](PlanisherState& s) { s.setLayerHeightMm(0.2000001f); }) << QStringList{};
        // The total depends on the layer height only once there are layers, so this row needs its
        // 10 layers to see the second signal. The total comes after the value it is derived from.
        QTest::newRow("layer height 0.3 with 10 layers")
            << StateAction([](PlanisherState& s) { s.setNumLayers(10); })
            << StateAction([](PlanisherState& s) { s.setLayerHeightMm(0.3f); })
            << QStringList{QStringLiteral("layerHeightMm"), QStringLiteral("totalHeightMm")};
        QTest::newRow("layer height without layers leaves the total") << nothing
            << StateAction([](PlanisherState& s) { s.setLayerHeightMm(0.3f); })
            << QStringList{QStringLiteral("layerHeightMm")};
        QTest::newRow("detail size within a millionth") << nothing
            << StateAction([](PlanisherState& s) { s.setDetailSizeMm(0.2000001f); }) << QStringList{};
        QTest::newRow("detail size") << nothing
            << StateAction([](PlanisherState& s) { s.setDetailSizeMm(0.1f); })
            << QStringList{QStringLiteral("detailSizeMm")};
        // The count is clamped before it is compared: -5 becomes 0, which equals the current 0, so
        // nothing is signalled. In the next row the same -5 takes 4 layers to 0, which is a real
        // change and moves the total too.
        QTest::newRow("negative layer count on 0 layers") << nothing
            << StateAction([](PlanisherState& s) { s.setNumLayers(-5); }) << QStringList{};
        QTest::newRow("negative layer count on 4 layers")
            << StateAction([](PlanisherState& s) { s.setNumLayers(4); })
            << StateAction([](PlanisherState& s) { s.setNumLayers(-5); })
            << QStringList{QStringLiteral("numLayers"), QStringLiteral("totalHeightMm")};
        QTest::newRow("flat-fill level -1 is 0") << nothing
            << StateAction([](PlanisherState& s) { s.setFlatFillLevelMm(-1.0); }) << QStringList{};
        // NaN is unequal to everything, itself included, so a setter that stored or compared it
        // directly would see a change on every call. It has to become 0 first, which is the
        // default level and therefore silent.
        QTest::newRow("flat-fill level NaN is 0") << nothing
            << StateAction([](PlanisherState& s) { s.setFlatFillLevelMm(std::nan("")); }) << QStringList{};
        QTest::newRow("flat-fill level") << nothing
            << StateAction([](PlanisherState& s) { s.setFlatFillLevelMm(1.5); })
            << QStringList{QStringLiteral("flatFillLevelMm")};
        QTest::newRow("same swap heights")
            << StateAction([](PlanisherState& s) { s.setSwapHeights({2, 4}); })
            << StateAction([](PlanisherState& s) { s.setSwapHeights({2, 4}); }) << QStringList{};
        QTest::newRow("longer swap heights")
            << StateAction([](PlanisherState& s) { s.setSwapHeights({2, 4}); })
            << StateAction([](PlanisherState& s) { s.setSwapHeights({2, 4, 6}); })
            << QStringList{QStringLiteral("swapHeights")};
        QTest::newRow("same names")
            << StateAction([](PlanisherState& s) { s.setFilamentNames({QStringLiteral("A")}); })
            << StateAction([](PlanisherState& s) { s.setFilamentNames({QStringLiteral("A")}); }) << QStringList{};
        QTest::newRow("other colour")
            << StateAction([](PlanisherState& s) { s.setFilamentColors({QColor(Qt::red)}); })
            << StateAction([](PlanisherState& s) { s.setFilamentColors({QColor(Qt::green)}); })
            << QStringList{QStringLiteral("filamentColors")};
        QTest::newRow("silent setters") << nothing << StateAction([](PlanisherState& s) {
            s.setMaxLevelOverride(7);
            s.setFirstLayerHeightMm(0.3f);
        }) << QStringList{};
        // The state keeps its own copy, so the same source passed twice gives two different stored
        // objects and two signals. A caller cannot rely on the source pointer to suppress a
        // repeated change.
        QTest::newRow("same source map twice makes two copies") << nothing
            << StateAction([](PlanisherState& s) {
                   auto map = rampHeightMap();
                   s.setHeightMapData(map);
                   s.setHeightMapData(map);
               })
            << QStringList{QStringLiteral("heightMapData"), QStringLiteral("heightMapData")};
        // Here the pointer passed in is the stored copy itself. That has to be recognised and left
        // alone, without copying it again.
        QTest::newRow("own map again is no change")
            << StateAction([](PlanisherState& s) { s.setHeightMapData(rampHeightMap()); })
            << StateAction([](PlanisherState& s) { s.setHeightMapData(s.heightMapData()); }) << QStringList{};
        // In flatten mode double sided brings face down with it, and face down is signalled first,
        // so a listener to doubleSidedChanged already finds both options in place. The next row
        // shows that outside flatten mode the face-down signal does not come.
        QTest::newRow("double sided turns face down on first")
            << StateAction([](PlanisherState& s) { s.setFlattenMesh(true); })
            << StateAction([](PlanisherState& s) { s.setDoubleSided(true); })
            << QStringList{QStringLiteral("faceDownEnabled"), QStringLiteral("doubleSided")};
        QTest::newRow("double sided outside flatten mode") << nothing
            << StateAction([](PlanisherState& s) { s.setDoubleSided(true); })
            << QStringList{QStringLiteral("doubleSided")};
        // QIcon has no equality operator, but copies of an icon share their data. Handing the
        // stored icon back therefore has to count as the same icon, although it arrives as a
        // separate QIcon object.
        QTest::newRow("same icon") << StateAction([](PlanisherState& s) {
            QPixmap pixmap(8, 8);
            pixmap.fill(Qt::red);
            s.setWireframeIcon(QIcon(pixmap));
        }) << StateAction([](PlanisherState& s) { s.setWireframeIcon(s.wireframeIcon()); }) << QStringList{};
    }

    void settersSignalOnlyRealChanges()
    {
        QFETCH(StateAction, prepare);
        QFETCH(StateAction, act);
        QFETCH(QStringList, expected);
        PlanisherState state;
        // Several of the setters ask for a rebuild. Turning that off first keeps timers and builds
        // out of a test that is only about signals.
        state.setAutoRebuild(false);
        prepare(state);
        QStringList log;
        // Recording starts after prepare has run, so only the signals of act reach the list.
        recordSignals(state, log);
        act(state);
        QCOMPARE(log, expected);
    }

    void storedValuesFollowTheRules()
    {
        PlanisherState state;
        state.setFlatFillLevelMm(-1.0);
        QCOMPARE(state.flatFillLevelMm(), 0.0);
        state.setNumLayers(-5);
        QCOMPARE(state.numLayers(), 0);

        // Flatten mode has to be on first, because both options answer false outside it. Face down
        // is not set here: it is true because double sided turned it on. Face down is also what
        // makes the z axis sign -1.
        state.setFlattenMesh(true);
        state.setDoubleSided(true);
        QVERIFY(state.faceDownEnabled());
        QVERIFY(state.doubleSided());
        QCOMPARE(state.zAxisSign(), -1);
        QVERIFY(state.translucentPass());
        // Outside flatten mode the requests are kept but answer false.
        state.setFlattenMesh(false);
        QVERIFY(!state.faceDownEnabled());
        QVERIFY(!state.doubleSided());
        QCOMPARE(state.zAxisSign(), 1);
        QVERIFY(!state.translucentPass());
        // Flat fill alone is enough for the translucent pass: flatten mode is off at this point,
        // and the line above still read false.
        state.setFlatFill(true);
        QVERIFY(state.translucentPass());

        // The stored map is a flat copy that takes the override above 0.
        auto source = rampHeightMap();
        // The ramp map reaches level 12. The override of 20 may show up only in the stored copy,
        // so the source has to read 12 afterwards.
        state.setMaxLevelOverride(20);
        state.setHeightMapData(source);
        QVERIFY(state.heightMapData());
        QVERIFY(state.heightMapData().get() != source.get());
        QCOMPARE(state.heightMapData()->getMaxLevel(), 20);
        QCOMPARE(source->getMaxLevel(), 12);
        state.setHeightMapData(nullptr);
        QVERIFY(!state.heightMapData());
    }

    // Turning double sided on puts a mirrored copy of each layer in front of the layers, in
    // reverse order. Mirroring negates z, so layer 4 at 3 to 4 lands at -4 to -3 and comes first.
    // The back and front entries together then run from the lowest z to the highest. Turning it
    // off takes the copies away again.
    void doubleSidedAddsMirroredBackEntriesInFront()
    {
        PlanisherState state;
        // With rebuilds off the hand-made boxes stay in place; a scheduled build would work on the
        // state instead.
        state.setAutoRebuild(false);
        state.setFlattenMesh(true);
        fillLayers(state);
        QSignalSpy meshes(&state, &MeshViewerState::meshesChanged);
        state.setDoubleSided(true);
        QVERIFY(meshes.count() > 0);

        QCOMPARE(entryNames(state),
                 (QStringList{QStringLiteral("Layer 4 (Back)"), QStringLiteral("Red (Back)"),
                              QStringLiteral("Blue (Back)"), QStringLiteral("Black (Back)"), QStringLiteral("Black"),
                              QStringLiteral("Blue"), QStringLiteral("Red"), QStringLiteral("Mesh 4")}));
        const auto& e = state.entries();
        QCOMPARE(e[1].color, QColor(Qt::red));
        // The fourth layer has no filament colour, so its back entry shows the default one. Entry
        // 1 above is the back of layer 3 and keeps that layer's red.
        QCOMPARE(e[0].color, QColor(200, 200, 220, 255));
        // Back entry k mirrors layer 3 - k: z negated, still a closed solid
        // facing outward.
        for (int k = 0; k < 4; ++k) {
            const auto& layer = *state.meshes()[3 - k];
            const auto& back = *e[k].mesh;
            QCOMPARE(back.vertices.size(), layer.vertices.size());
            // Vertices are stored as four floats each, with x, y and z in the first three, hence
            // the step of 4.
            for (std::size_t v = 0; v < back.vertices.size(); v += 4) {
                QCOMPARE(back.vertices[v], layer.vertices[v]);
                QCOMPARE(back.vertices[v + 2], -layer.vertices[v + 2]);
            }
            // Negating one axis turns every triangle inside out, so the mirror also has to reverse
            // the triangle winding. A positive volume shows that it did; matching coordinates
            // alone would not.
            const MeshReport report = checkClosedSolid(back);
            QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
            QVERIFY(report.volume > 0.0);
            // The ends swap under negation: for k = 0 the layer spans 3 to 4, so the back entry's
            // highest z is -3 and its lowest is -4. The stored bounds must be those of the
            // mirrored mesh, not a copy of the layer's.
            QCOMPARE(e[k].max.z(), -lowestZ(layer));
            QCOMPARE(e[k].min.z(), -highestZ(layer));
        }

        // Off removes exactly the " (Back)" entries, a layer named that way too.
        state.setDoubleSided(false);
        QCOMPARE(entryNames(state), (QStringList{QStringLiteral("Black"), QStringLiteral("Blue"),
                                                 QStringLiteral("Red"), QStringLiteral("Mesh 4")}));
        state.setMeshes(fourBoxes(), {QStringLiteral("Black"), QStringLiteral("Old (Back)")}, {}, true);
        state.setDoubleSided(true);
        state.setDoubleSided(false);
        QCOMPARE(entryNames(state),
                 (QStringList{QStringLiteral("Black"), QStringLiteral("Mesh 3"), QStringLiteral("Mesh 4")}));
    }

    // Walks one state through the modes and watches whether the cap has an entry, where it stands
    // and whether it is visible. The steps build on each other, so their order matters. The entry
    // counts are 4 layers, plus 1 for the cap, plus 4 back entries while double sided is on.
    void capEntryFollowsTheMode()
    {
        PlanisherState state;
        state.setAutoRebuild(false);
        state.setFlattenMesh(true);
        fillLayers(state);
        state.setFaceDownCapMesh(makeBox(0, 0, 4, 10, 10, 4.5f), QString());
        // Flatten mode without face down or double sided: no cap entry.
        QCOMPARE(state.entries().size(), 4);

        // The cap mesh was handed over while no option showed it. It must have been kept, since
        // switching face down on brings the entry without a new mesh.
        state.setFaceDownEnabled(true);
        QCOMPARE(state.entries().size(), 5);
        // Taken by value, so the checks below do not depend on the entry list staying as it is.
        const auto cap = state.entries().last();
        QVERIFY(cap.isCap);
        QVERIFY(cap.visible);
        QCOMPARE(cap.name, QStringLiteral("Transparent"));
        QCOMPARE(cap.color, QColor(200, 200, 200, 128));
        QCOMPARE(cap.min, QVector3D(0, 0, 4));
        QCOMPARE(cap.max, QVector3D(10, 10, 4.5f));

        // Double sided keeps the cap last, behind the back entries.
        state.setDoubleSided(true);
        QCOMPARE(state.entries().size(), 9);
        QVERIFY(state.entries().last().isCap);
        state.setDoubleSided(false);
        // Double sided is off again but face down is still on, so the cap stays and only the four
        // back entries go.
        QCOMPARE(state.entries().size(), 5);
        QVERIFY(state.entries().last().isCap);

        // Face down off keeps the entry, hidden; it is still exported, unturned.
        state.setFaceDownEnabled(false);
        QCOMPARE(state.entries().size(), 5);
        QVERIFY(state.entries().last().isCap);
        QVERIFY(!state.entries().last().visible);
        // The export goes by the entries and not by their visibility, so the hidden cap is the
        // fifth mesh. It keeps its z range of 4 to 4.5 because nothing is turned over without face
        // down.
        const auto exported = state.buildExportMeshes();
        QCOMPARE(exported.size(), 5);
        QCOMPARE(lowestZ(*exported.last()), 4.0f);
        QCOMPARE(highestZ(*exported.last()), 4.5f);

        // Leaving flatten mode drops the cap until the next build brings one.
        state.setFaceDownEnabled(true);
        QSignalSpy meshes(&state, &MeshViewerState::meshesChanged);
        state.setFlattenMesh(false);
        QCOMPARE(state.entries().size(), 4);
        QVERIFY(meshes.count() > 0);
        for (const auto& e : state.entries())
            QVERIFY(!e.isCap);

        // Flat-fill mode shows a cap whatever the flatten options; a null
        // mesh removes it.
        state.setFaceDownCapMesh(makeBox(0, 0, 4, 10, 10, 5), QStringLiteral("Resin"));
        QCOMPARE(state.entries().last().name, QStringLiteral("Resin"));
        state.setFaceDownCapMesh(nullptr, QString());
        QCOMPARE(state.entries().size(), 4);
    }

    // Face down turns the whole stack over for export: x is negated and z becomes the highest z of
    // the stack minus z. Flipping two axes is a rotation, so the winding stays right and the
    // indices can be kept. With the cap's top at 4.5, that point goes to 0 and the bottom of layer
    // 1 goes to 4.5.
    void exportMeshesAreTurnedOverWhenFaceDown()
    {
        PlanisherState state;
        state.setAutoRebuild(false);
        state.setFlattenMesh(true);
        fillLayers(state);

        // Not face down: plain copies.
        auto plain = state.buildExportMeshes();
        QCOMPARE(plain.size(), 4);
        for (int i = 0; i < 4; ++i) {
            // Equal content in a different object: whoever changes an export mesh must not change
            // the one on display.
            QVERIFY(plain[i].get() != state.meshes()[i].get());
            QCOMPARE(plain[i]->vertices, state.meshes()[i]->vertices);
            QCOMPARE(plain[i]->indices, state.meshes()[i]->indices);
        }

        state.setFaceDownCapMesh(makeBox(0, 0, 4, 10, 10, 4.5f), QString());
        state.setFaceDownEnabled(true);
        const auto turned = state.buildExportMeshes();
        QCOMPARE(turned.size(), 5);
        // The highest point (the cap's top at 4.5) now lies on the bed.
        float lowest = 1e9f;
        // The one offset of 4.5 applies to all five meshes. If each were lifted by its own top,
        // they would all end up on the bed and lose their places in the stack.
        for (int i = 0; i < 5; ++i) {
            const auto& source = *state.entries()[i].mesh;
            const auto& out = *turned[i];
            QCOMPARE(out.indices, source.indices);
            for (std::size_t v = 0; v < out.vertices.size(); v += 4) {
                QCOMPARE(out.vertices[v], -source.vertices[v]);
                QCOMPARE(out.vertices[v + 1], source.vertices[v + 1]);
                QCOMPARE(out.vertices[v + 2], 4.5f - source.vertices[v + 2]);
                lowest = std::min(lowest, out.vertices[v + 2]);
            }
            const MeshReport report = checkClosedSolid(out);
            QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
        }
        QCOMPARE(lowest, 0.0f);
        // The entries themselves are not changed.
        QCOMPARE(highestZ(*state.entries().last().mesh), 4.5f);
        // A state without entries gives an empty list, with no highest point needed.
        QVERIFY(PlanisherState().buildExportMeshes().isEmpty());
    }

    void refreshLayoutRebuildsEntriesWithoutMirrors()
    {
        PlanisherState state;
        state.setAutoRebuild(false);
        state.setFlattenMesh(true);
        fillLayers(state);
        state.setFaceDownCapMesh(makeBox(0, 0, 4, 10, 10, 4.5f), QString());
        state.setDoubleSided(true);
        // With the four back entries in front and Black at 4, index 5 is the front entry of Blue.
        state.setWireframe(5, true);
        // Rebuilds the entries from the layer meshes and the cap, so the nine entries become five
        // although double sided was never switched off. View flags set on the old entries are
        // lost, the wireframe one among them.
        state.refreshLayoutFromCurrentMeshes();
        QCOMPARE(entryNames(state), (QStringList{QStringLiteral("Black"), QStringLiteral("Blue"),
                                                 QStringLiteral("Red"), QStringLiteral("Mesh 4"),
                                                 QStringLiteral("Transparent")}));
        for (const auto& e : state.entries())
            QVERIFY(!e.wireframe);
    }

    // Runs a whole build in flatten mode with face down on. The twelve layers end at 3.0, and four
    // layer meshes plus a cap are expected. The meshes are checked for being closed, for their
    // heights and for their volume.
    void flattenBuildMakesClosedLayersUnderAFlatCap()
    {
        PlanisherState state;
        setUpTwelveLayers(state, true);
        state.setFaceDownEnabled(true);
        QSignalSpy started(&state, &PlanisherState::buildStarted);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        QSignalSpy range(&state, &PlanisherState::buildProgressRange);
        QSignalSpy top(&state, &PlanisherState::effectiveTopMmChanged);
        state.scheduleRebuild(false);
        // One build with a height map gives two buildFinished signals for a single buildStarted.
        // The spies are not cleared, so the counts in these tests add up: 2 after the first build,
        // 4 after the second.
        QVERIFY(waitForSignals(finished, 2));
        QCOMPARE(started.count(), 1);
        QVERIFY(!range.isEmpty());
        // The second argument is the end of the progress range: four layers and the cap make 5
        // steps, the same 5 as the mesh builders below.
        QCOMPARE(range.last().at(1).toInt(), 5);
        // The map's top is the layers' top: no new effective top.
        QCOMPARE(top.count(), 0);

        QCOMPARE(state.meshes().size(), 4);
        QCOMPARE(state.meshBuilders().size(), std::size_t(5));
        QCOMPARE(entryNames(state), (QStringList{QStringLiteral("Black"), QStringLiteral("Blue"),
                                                 QStringLiteral("Red"), QStringLiteral("White"),
                                                 QStringLiteral("Transparent")}));
        float layersTop = 0.0f;
        for (const auto& mesh : state.meshes()) {
            QVERIFY(mesh && !mesh->isEmpty());
            const MeshReport report = checkClosedSolid(*mesh);
            QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
            layersTop = std::max(layersTop, highestZ(*mesh));
        }
        QCOMPARE(layersTop, 3.0f);
        // The cap lies on the flat top, one first layer thick.
        const auto cap = state.entries().last().mesh;
        QVERIFY(cap);
        // The cap starts exactly where the layers end, at 3.0, and its thickness of 0.25 takes it
        // to 3.25.
        QCOMPARE(lowestZ(*cap), 3.0f);
        QCOMPARE(highestZ(*cap), 3.25f);
        QVERIFY(checkClosedSolid(*cap).ok());
        // Every column reaches from the bed to the flat top: the layers fill
        // at least the whole block below it (stitching may overlap pieces).
        double volume = 0.0;
        for (const auto& mesh : state.meshes())
            volume += checkClosedSolid(*mesh).volume;
        // The block is 4.5 by 4.5 by 3.0, or 60.75, less 0.01 for rounding. Only a lower bound is
        // checked, because overlapping pieces are counted twice and may push the sum above the
        // block's volume.
        QVERIFY2(volume > 4.5 * 4.5 * 3.0 - 0.01, qPrintable(QString::number(volume)));
        QCOMPARE(lowestZ(*state.meshes().first()), 0.0f);
    }

    // Follows the pour through four builds on one state: a full build, two that make only the cap,
    // and a cap-only request that a geometry change turns into a full build. The flag of
    // scheduleRebuild selects the cap-only kind.
    void flatFillBuildPoursUpToTheLevelAndCapOnlyReusesLayers()
    {
        PlanisherState state;
        setUpTwelveLayers(state, false);
        state.setFlatFillLevelMm(3.5);
        QSignalSpy started(&state, &PlanisherState::buildStarted);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        state.scheduleRebuild(false);
        QVERIFY(waitForSignals(finished, 2));
        QCOMPARE(state.meshes().size(), 4);
        // Keeping this list also keeps the first meshes alive, so a later mesh cannot get the
        // address of a freed one. That makes the pointer comparisons below reliable proof of reuse
        // or replacement.
        const auto layers = state.meshes();
        auto cap = state.entries().last();
        QVERIFY(cap.isCap);
        QCOMPARE(cap.name, QStringLiteral("Transparent"));
        QCOMPARE(highestZ(*cap.mesh), 3.5f);
        QVERIFY(checkClosedSolid(*cap.mesh).ok());

        // A new level asks for the cap alone: the layer meshes stay the same
        // objects, the pour follows the level.
        state.setFlatFillLevelMm(4.0);
        state.scheduleRebuild(true);
        QVERIFY(waitForSignals(finished, 4));
        QCOMPARE(started.count(), 2);
        QVERIFY(state.meshes() == layers);
        QCOMPARE(highestZ(*state.entries().last().mesh), 4.0f);
        QCOMPARE(state.meshBuilders().size(), std::size_t(5));

        // The same pour as a full build at that level makes.
        {
            PlanisherState fresh;
            setUpTwelveLayers(fresh, false);
            fresh.setFlatFillLevelMm(4.0);
            QSignalSpy freshFinished(&fresh, &PlanisherState::buildFinished);
            // Starts the build directly, without the delay that scheduleRebuild puts before it.
            fresh.rebuildMeshesAsync();
            QVERIFY(waitForSignals(freshFinished, 2));
            const auto& full = *fresh.entries().last().mesh;
            const auto& capOnly = *state.entries().last().mesh;
            // Vertices and indices must match exactly, so the cap-only path has to feed the pour
            // the same layer data in the same order as a full build.
            QCOMPARE(capOnly.vertices, full.vertices);
            QCOMPARE(capOnly.indices, full.indices);
        }

        // Below one first layer above the top the pour stays one layer thick.
        state.setFlatFillLevelMm(1.0);
        state.scheduleRebuild(true);
        QVERIFY(waitForSignals(finished, 6));
        // The level of 1.0 lies below the layers' top at 3.0. The pour then ends at 3.0 plus one
        // first layer of 0.25, which is 3.25.
        QCOMPARE(highestZ(*state.entries().last().mesh), 3.25f);

        // A geometry change after a cap-only request makes it a full build.
        state.setFlatFillLevelMm(3.5);
        state.scheduleRebuild(true);
        // The setter schedules a full build itself while the cap-only request is still waiting.
        // The two merge into one build, and the wider request has to win; otherwise the layers
        // would keep the old detail size.
        state.setDetailSizeMm(0.4f);
        QVERIFY(waitForSignals(finished, 8));
        QCOMPARE(started.count(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(state.meshes()[i] != layers[i]);
    }

    // A cap-only build reuses the layer meshes, and a new state has none. The request has to widen
    // to a full build instead of pouring over nothing.
    void capOnlyWithoutLayerMeshesBuildsEverything()
    {
        PlanisherState state;
        setUpTwelveLayers(state, false);
        state.setFlatFillLevelMm(3.5);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        state.scheduleRebuild(true);
        QVERIFY(waitForSignals(finished, 2));
        QCOMPARE(state.meshes().size(), 4);
        for (const auto& mesh : state.meshes())
            QVERIFY(mesh && !mesh->isEmpty());
    }

    void effectiveTopFollowsTheMap()
    {
        PlanisherState state;
        setUpTwelveLayers(state, false);
        // Ten layers of 0.25 would end at 2.5, while the map's level 12 lies at 3.0. The effective
        // top has to follow the map, and because it now differs from the layers' top it is
        // announced, once and with its new value.
        state.setNumLayers(10); // the map still reaches level 12
        QSignalSpy top(&state, &PlanisherState::effectiveTopMmChanged);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        state.rebuildMeshesAsync();
        QVERIFY(waitForSignals(finished, 2));
        QCOMPARE(top.count(), 1);
        QCOMPARE(top.first().first().toDouble(), 3.0);
        QCOMPARE(state.effectiveTopMm(), 3.0);
    }

    // A schedule starts a delay, and further requests within it join the one already waiting.
    // After each expected build the test runs on for another 500 ms, so a surplus build would
    // still show up in the start count.
    void schedulesWithinTheDelayMakeOneBuild()
    {
        PlanisherState state;
        setUpTwelveLayers(state, false);
        QSignalSpy started(&state, &PlanisherState::buildStarted);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        // The second request comes before the delay can run out: no events
        // are handled in between.
        state.scheduleRebuild(false);
        state.scheduleRebuild(false);
        QVERIFY(waitForSignals(finished, 2));
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 1);

        // A burst of setter changes is one build too.
        state.setDetailSizeMm(0.3f);
        // Three swap heights split the model into three ranges, so the merged build must end with
        // three meshes. That also shows it used the values set during the burst.
        state.setSwapHeights({4, 8, 12});
        state.setVerticalWalls(false);
        state.setOffsetXMm(2.0f);
        QVERIFY(waitForSignals(finished, 4));
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 2);
        QCOMPARE(state.meshes().size(), 3);

        // Without auto rebuild nothing is scheduled.
        state.setAutoRebuild(false);
        // With auto rebuild off, an explicit schedule is ignored just like a setter's own request.
        // Only a direct call to rebuildMeshesAsync still starts a build, which the following tests
        // rely on.
        state.scheduleRebuild(false);
        state.setDetailSizeMm(0.5f);
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 2);
    }

    // Requests during a build are folded into one build after it: the
    // meshes end as the latest settings make them, never as the settings
    // the running build started with.
    void requestDuringABuildRunsAfterIt()
    {
        PlanisherState state;
        setUpTwelveLayers(state, false);
        state.setAutoRebuild(false);
        state.setFlatFillLevelMm(3.5);
        QSignalSpy started(&state, &PlanisherState::buildStarted);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        {
            // Holds the thread pool until the end of this block, so the first build is surely
            // still under way when the later requests arrive.
            PoolBlocker blocker;
            state.rebuildMeshesAsync();
            // Pending means that a further build is owed. A build that is merely running does not
            // count.
            QVERIFY(!state.rebuildPending());
            state.setFlatFillLevelMm(4.0);
            state.rebuildMeshesAsync();
            state.rebuildMeshesAsync();
            // The two extra calls started nothing yet; they left a single mark that one more build
            // is needed. Starting at once would let two builds run side by side and finish in any
            // order.
            QCOMPARE(started.count(), 1);
            QVERIFY(state.rebuildPending());
        }
        // Four signals are two builds: the one that was running and one for both requests
        // together.
        QVERIFY(waitForSignals(finished, 4));
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 2);
        QVERIFY(!state.rebuildPending());
        QCOMPARE(highestZ(*state.entries().last().mesh), 4.0f);
    }

    // What the export waits for: the meshes of the settings at the call,
    // a change still waiting for the timer built at once, a change during a
    // build built after it; finished only once they are applied.
    void settledAfterThePendingRebuild_data()
    {
        QTest::addColumn<bool>("duringABuild");
        QTest::newRow("change waiting for the timer") << false;
        QTest::newRow("change during a build") << true;
    }
    // settled() is asked for while a change is outstanding, once with only the timer waiting and
    // once with a build already running. In both cases the future may finish only when the entries
    // show the new level of 4.0.
    void settledAfterThePendingRebuild()
    {
        QFETCH(bool, duringABuild);
        PlanisherState state;
        setUpTwelveLayers(state, false);
        state.setFlatFillLevelMm(3.5);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        state.rebuildMeshesAsync();
        QVERIFY(waitForSignals(finished, 2));
        // With nothing running or waiting the future comes back already finished, so a caller does
        // not have to wait for a build that will never start.
        QVERIFY(state.settled().isFinished());
        QFuture<void> settled;
        {
            PoolBlocker blocker;
            if (duringABuild)
                state.rebuildMeshesAsync();
            state.setFlatFillLevelMm(4.0);
            state.scheduleRebuild(true);
            QVERIFY(state.rebuildPending());
            // Has to be read while the pool is still held; otherwise the build could be over
            // before the check that the future is unfinished.
            settled = state.settled();
            QVERIFY(!settled.isFinished());
        }
        // The wait has to keep handling events, because the timer and the build's signals reach
        // the state through the event loop. Blocking on the future here could wait forever.
        QTRY_VERIFY_WITH_TIMEOUT(settled.isFinished(), 30000);
        // A cancelled future also reports itself as finished, so the check above would pass for a
        // promise that was dropped without being fulfilled.
        QVERIFY(!settled.isCanceled());
        QVERIFY(!state.rebuildPending());
        QCOMPARE(highestZ(*state.entries().last().mesh), 4.0f);
    }

    // With no map to build from, the build still starts and finishes, so a listener that waits for
    // the end is not left hanging. It gives one buildFinished instead of the two of a full build,
    // and it leaves the meshes as they were.
    void buildWithoutHeightMapFinishesAndChangesNothing()
    {
        PlanisherState state;
        state.setAutoRebuild(false);
        fillLayers(state);
        const auto before = state.meshes();
        QSignalSpy started(&state, &PlanisherState::buildStarted);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        state.rebuildMeshesAsync();
        QVERIFY(waitForSignals(finished, 1));
        // The build has ended: whatever it queued for the state, and a
        // rebuild it may have scheduled, has run.
        QVERIFY(timersDueWithin(500));
        QCOMPARE(started.count(), 1);
        QCOMPARE(finished.count(), 1);
        QVERIFY(state.currentBuildFuture().isFinished());
        QVERIFY(state.meshes() == before);
        QCOMPARE(state.entries().size(), 4);
    }

    void buildUsesTheValuesOfItsStart()
    {
        // The pool is held, so the build task runs only after the changes
        // below; it must still build what was asked when it started.
        PlanisherState state;
        setUpTwelveLayers(state, false);
        // Otherwise the setters below would schedule a second build with the new values, and the
        // checks could see that one's result.
        state.setAutoRebuild(false);
        state.setFlatFillLevelMm(3.5);
        QSignalSpy finished(&state, &PlanisherState::buildFinished);
        {
            PoolBlocker blocker;
            state.rebuildMeshesAsync();
            // These changes would alter the result if the task read the state while running: a
            // pour up to 5.0, for example, instead of 3.5. The build has to take its inputs when
            // it is started.
            state.setFlatFillLevelMm(5.0);
            state.setNumLayers(4);
            state.setFirstLayerHeightMm(1.0f);
            state.setVerticalWalls(false);
            // Going into flatten mode and out again ends in the mode the build started in, but
            // passes through the code that drops the cap entry. The finished build still has to
            // bring its own cap.
            state.setFlattenMesh(true);
            state.setFlattenMesh(false);
            state.setLayerHeightMm(0.5f);
        }
        QVERIFY(waitForSignals(finished, 2));
        QCOMPARE(state.meshes().size(), 4);
        QCOMPARE(highestZ(*state.entries().last().mesh), 3.5f);
        double layersTop = 0.0;
        for (const auto& mesh : state.meshes())
            layersTop = std::max(layersTop, double(highestZ(*mesh)));
        QCOMPARE(layersTop, 3.0);
    }

    // Three separate cases: emptying the state during a full build, emptying it during a cap-only
    // build, and deleting it while its build waits for the pool. The build must own or share what
    // it works on, since the state may let go of it at any time.
    void stateMayBeClearedOrDeletedWhileItsBuildRuns()
    {
        // The export empties the state (meshes, builders, map) after its
        // dialog; a build still under way must neither crash nor see it.
        {
            PlanisherState state;
            setUpTwelveLayers(state, true);
            state.setAutoRebuild(false);
            QSignalSpy finished(&state, &PlanisherState::buildFinished);
            {
                PoolBlocker blocker;
                state.rebuildMeshesAsync();
                state.clearMeshes();
                state.meshBuilders().clear();
                // Drops the state's reference to the map. The waiting task needs one of its own,
                // as it has not read the map yet.
                state.setHeightMapData(nullptr);
            }
            QVERIFY(waitForSignals(finished, 2));
            QCOMPARE(state.meshes().size(), 4);
        }
        {
            // A cap-only build keeps the layer meshes it started with, even
            // when the list is emptied before the task gets to them.
            PlanisherState state;
            setUpTwelveLayers(state, false);
            state.setFlatFillLevelMm(3.5);
            QSignalSpy finished(&state, &PlanisherState::buildFinished);
            state.rebuildMeshesAsync();
            QVERIFY(waitForSignals(finished, 2));
            const auto layers = state.meshes();
            {
                PoolBlocker blocker;
                state.setFlatFillLevelMm(4.0);
                state.scheduleRebuild(true);
                // Starts the scheduled request at once and keeps its cap-only kind; the check
                // below that the layer meshes are the same objects would fail after a full build.
                state.rebuildMeshesAsync();
                state.setAutoRebuild(false);
                state.clearMeshes();
                state.meshBuilders().clear();
            }
            QVERIFY(waitForSignals(finished, 4));
            // The list was emptied before the task ran, so the build itself has to put the old
            // layer meshes back along with the new cap.
            QVERIFY(state.meshes() == layers);
            QCOMPARE(highestZ(*state.entries().last().mesh), 4.0f);
        }
        {
            // Declared before the state and alive until the end of the block, so the pool is still
            // held when the state is deleted.
            PoolBlocker blocker;
            auto* state = new PlanisherState;
            setUpTwelveLayers(*state, true);
            state->rebuildMeshesAsync();
            // Copied out because the state's own future is gone after the delete. The destructor
            // must leave the build finished; a task that was still to run later would work for a
            // deleted object.
            const QFuture<void> build = state->currentBuildFuture();
            delete state;
            QVERIFY(build.isFinished());
        }
        // Nothing queued for the deleted state arrives.
        QVERIFY(timersDueWithin(500));
    }
};

// Supplies the main function and the application object that QPixmap and the timers need. The moc
// output is included after it because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_MAIN(TestPlanisherState)
#include "tst_planisher_state.moc"
