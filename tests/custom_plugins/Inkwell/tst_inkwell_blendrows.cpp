// The blended viewer's nest rows, computed by the program's own private
// host: which filaments and heights each nest row is blended for, where the
// rows land in the shared buffer, and which pieces get which row.
#include "FakeHost.h"
#include "InkwellState.h"
#include "NestBlendRows.h"

#include "filaments/FilamentDef.h"
#include "plugins/PrivatePluginHost.h"
#include "project/ProjectState.h"

#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cstring>

namespace {

using Grid = std::vector<std::vector<int>>;

// The real private host, with every row it is asked for written down.
class RecordingHost : public PrivatePluginHost
{
public:
    using PrivatePluginHost::PrivatePluginHost;

    // One request for a blended row: what went in and where the result was to be written. The
    // tests check all three.
    struct Call
    {
        std::vector<QString> uuids;
        std::vector<int> heights;
        // Points into the shared buffer, not at a copy, so it can be read only while that buffer
        // lives and is not reallocated. It tells which row was asked for: row r starts at r *
        // kRowFloats.
        const float* out = nullptr;
    };
    // In the order of the requests; nestRows() compares entry i with expected row i, so the order
    // is checked along with the contents.
    std::vector<Call> calls;

    // Notes the request, then lets the real host compute it, so the buffer ends up with genuine
    // colours. A call qualified with PrivatePluginHost:: goes past this override and leaves no
    // record.
    void computeBlendingRow(const std::vector<QString>& filamentUuids, const std::vector<int>& swaps,
                            float* out) override
    {
        calls.push_back({filamentUuids, swaps, out});
        // The qualified name is needed: an unqualified call would come straight back to this
        // override and recurse without end.
        PrivatePluginHost::computeBlendingRow(filamentUuids, swaps, out);
    }
};

QColor colorOf(const QString& name)
{
    static const QHash<QString, QColor> colors{
        {"White", QColor(250, 250, 250)}, {"Black", QColor(10, 10, 10)},   {"Red", QColor(220, 20, 30)},
        {"Blue", QColor(20, 40, 230)},    {"Yellow", QColor(240, 230, 20)}, {"Green", QColor(20, 200, 40)},
    };
    // A name outside the table gets purple, a colour none of the listed filaments has.
    return colors.value(name, QColor(128, 0, 128));
}

// A uuid text per short key, the same key giving the same filament.
QString uuidOf(const QString& key)
{
    // A version 5 uuid is a hash of namespace and text, so equal keys give equal uuids in each
    // run, with nothing to store. Project parses this text back into a QUuid, while the expected
    // rows compare it as text.
    return QUuid::createUuidV5(QUuid(), key).toString(QUuid::WithoutBraces);
}

// A project whose filament set holds one record per distinct key, colours
// from the names; 0.12 mm layers on a 0.24 mm first layer, 40 levels.
struct Project
{
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();

    // `names` and `keys` run in parallel, one entry per layer from the bottom, so `names` must be
    // at least as long as `keys`.
    Project(const QStringList& names, const QStringList& keys, int lightingMode)
    {
        state->StopRedrawTimer();
        state->layer_height = 0.12f;
        state->base_layer_height = 0.24f;
        state->min_depth = 0.24f;
        // The first layer counts as level 1, so level 40 lies 39 layers above it: 0.24 + 0.12 * 39
        // = 4.92 mm.
        state->max_depth = 0.24f + 0.12f * 39.0f;
        state->depthRange = state->max_depth - state->min_depth;
        state->lighting_visualizer = lightingMode;
        QSet<QString> seen;
        for (int i = 0; i < keys.size(); ++i) {
            // A filament used on two layers gets one record, as first met: the keys w, k, r, k, b,
            // y give five records, and the second k adds none.
            if (seen.contains(keys[i]))
                continue;
            seen.insert(keys[i]);
            auto f = std::make_shared<FilamentDef>();
            f->brand = QStringLiteral("Brand");
            f->name = names[i];
            f->color = colorOf(names[i]);
            f->uuid = QUuid(uuidOf(keys[i]));
            state->colorFilamentSet.push_back(f);
        }
        // Every host row a value of its own, so the base row's source shows.
        for (std::size_t i = 0; i < state->colorBuffer.size(); ++i)
            state->colorBuffer[i] = float(i / NestBlendRows::kRowFloats) + 0.25f;
    }
};

NestingPoint point(int upper, int lower)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    return p;
}

// Each pair is read as x = upper layer, y = lower layer, so {3, 1} sets layer 3 on layer 1, both
// counted from 0.
std::vector<NestingPoint> points(const QList<QPoint>& pairs)
{
    std::vector<NestingPoint> out;
    for (const QPoint& p : pairs)
        out.push_back(point(p.x(), p.y()));
    return out;
}

// A flat grid at the top level, a colour change every 5 levels, built as the
// dialog builds its preview.
void buildPreview(InkwellState& state, const QStringList& names, const QStringList& keys,
                  const std::vector<NestingPoint>& nests)
{
    const int layers = int(names.size());
    // Each cell reaches the last colour change (six layers: level 30), so no filament is missing
    // from any column.
    const Grid grid(10, std::vector<int>(10, 5 * layers));
    state.setHeightMapData(std::make_shared<HeightMap>(grid, 0.5f));
    state.setRawHeights(grid);
    std::vector<int> swaps;
    std::vector<QString> filamentNames, uuids;
    std::vector<QColor> colors;
    for (int i = 0; i < layers; ++i) {
        // A layer's swap level is the level it ends at: layer 0 ends at 5, layer 3 at 20. The
        // shifts expected in nestRows_data() are differences of these values.
        swaps.push_back(5 * (i + 1));
        filamentNames.push_back(names[i]);
        colors.push_back(colorOf(names[i]));
        uuids.push_back(uuidOf(keys[i]));
    }
    state.setSwapHeights(swaps);
    state.setFilamentNames(filamentNames);
    state.setFilamentColors(colors);
    state.setFilamentUuids(uuids);
    state.setLayerHeightMm(0.12f);
    state.setFirstLayerHeightMm(0.24f);
    state.setDetailSizeMm(0.5f);
    // The spy has to listen before the build starts, or a signal sent early would be missed and
    // the wait below would run to its limit.
    QSignalSpy finished(&state, &InkwellState::buildFinished);
    state.rebuildMeshesAsync(nests);
    QVERIFY(finished.wait(60000));
}

std::vector<QString> uuidsOf(const QStringList& keys)
{
    std::vector<QString> out;
    for (const QString& k : keys)
        out.push_back(uuidOf(k));
    return out;
}

// What row a piece should be shown with, read from its name.
int regionFromName(const QString& name)
{
    // Anchored at the start, with the underscore closing the number: "Nest1_Yellow" gives 1 and
    // "Nest12_Red" would give 12. A name that does not match belongs to the base, row 0.
    static const QRegularExpression nest(QStringLiteral("^Nest(\\d+)_"));
    const QRegularExpressionMatch m = nest.match(name);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

// One request the host should receive, listed in the order the requests are made.
struct ExpectedRow
{
    // Counted from 1 for the lowest nest; row 0 is the base's and is copied, never requested
    // through computeBlendingRow().
    int row;
    QStringList keys;
    // The layers' swap levels less the nest's shift, matching `keys` entry by entry.
    QList<int> heights;
};

} // namespace

// QFETCH and addColumn carry values through QVariant, which has to know these types. The macro
// must stand at global scope, after the complete type, hence its place outside the anonymous
// namespace.
Q_DECLARE_METATYPE(ExpectedRow)
Q_DECLARE_METATYPE(QList<ExpectedRow>)

class TestInkwellBlendRows : public QObject
{
    Q_OBJECT

private slots:
    // Each case separates the nests the preview was built with from those passed to the builder,
    // and the lists as built from the lists at call time, so the two can be made to disagree.
    void nestRows_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("keys"); // filament identity per layer
        QTest::addColumn<QList<QPoint>>("built");  // (upper, lower) of the preview build
        // The order carries no meaning: the chained case lists {5, 3} before {2, 0}, yet expects
        // the lower nest in row 1 and the upper one in row 2.
        QTest::addColumn<QList<QPoint>>("active"); // the dialog's active nests
        QTest::addColumn<QList<int>>("swapsAfter"); // host swap levels at call time; empty: as built
        QTest::addColumn<QStringList>("keysAfter"); // host filaments at call time; empty: as built
        // Rows the buffer must end up with: one for the base and one for each nest in `built`,
        // whatever `active` holds.
        QTest::addColumn<int>("regions");
        QTest::addColumn<QList<ExpectedRow>>("rows");

        const QStringList six{"White", "Black", "Red", "Black", "Blue", "Yellow"};
        const QStringList sameBlack{"w", "k", "r", "k", "b", "y"};
        // The same colour names as with `sameBlack`, but layers 1 and 3 are now different
        // filaments. Only the uuid tells them apart, and it decides which shift applies.
        const QStringList twoBlacks{"w", "k1", "r", "k2", "b", "y"};
        // Swap levels 5, 10, ... 30.
        QTest::newRow("same filament: shift S[u] - S[l]")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}} << QList<int>{} << QStringList{}
            << 2 << QList<ExpectedRow>{{1, {"k", "b", "y"}, {20 - 10, 25 - 10, 30 - 10}}};
        // Here the nest's lowest layer cannot merge with the one it stands on, so it keeps its
        // full thickness: the shift is S[2] - S[1] = 15 - 10 = 5, and Black ends at level 15. With
        // one shared filament the shift is S[3] - S[1] = 10, and Black ends at 10.
        QTest::newRow("two filaments of one name: shift S[u-1] - S[l]")
            << six << twoBlacks << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}} << QList<int>{} << QStringList{}
            << 2 << QList<ExpectedRow>{{1, {"k2", "b", "y"}, {20 - 5, 25 - 5, 30 - 5}}};
        // The second nest stands in the first: its shift adds the first's.
        // Swap levels 5, 10, ... 40.
        QTest::newRow("chained nests")
            << QStringList{"White", "Black", "White", "Red", "Blue", "Red", "Green", "Yellow"}
            << QStringList{"w", "k", "w", "r", "b", "r", "g", "y"} << QList<QPoint>{{2, 0}, {5, 3}}
            << QList<QPoint>{{5, 3}, {2, 0}} << QList<int>{} << QStringList{} << 3
            << QList<ExpectedRow>{{1, {"w", "r", "b"}, {15 - 10, 20 - 10, 25 - 10}},
                                  {2, {"r", "g", "y"}, {30 - 20, 35 - 20, 40 - 20}}};
        // The buffer still gets its base row, but the host is asked for nothing.
        QTest::newRow("no nests") << six << sameBlack << QList<QPoint>{} << QList<QPoint>{} << QList<int>{}
                                  << QStringList{} << 1 << QList<ExpectedRow>{};
        // Layer 4's level was lowered to 8 after the build; less the shift of 10 that would be -2,
        // and 0 is expected. Its neighbours keep their plain differences, 10 and 20.
        QTest::newRow("heights floored at 0")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}} << QList<int>{5, 10, 15, 20, 8, 30}
            << QStringList{} << 2 << QList<ExpectedRow>{{1, {"k", "b", "y"}, {20 - 10, 0, 30 - 10}}};
        // Three swap levels have indices 0 to 2, so upper layer 3 cannot be read. The nest is
        // skipped, but its row still exists and stays zero, because the preview was built with it.
        QTest::newRow("upper beyond the swap levels")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}} << QList<int>{5, 10, 15}
            << QStringList{} << 2 << QList<ExpectedRow>{};
        QTest::newRow("upper beyond the filament list")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}} << QList<int>{}
            << QStringList{"w", "k"} << 2 << QList<ExpectedRow>{};
        // Both indices have to be checked before any list is read with them, the negative one
        // included.
        QTest::newRow("indices far outside, negative lower")
            << six << sameBlack << QList<QPoint>{} << QList<QPoint>{{1000000, -5}} << QList<int>{} << QStringList{}
            << 1 << QList<ExpectedRow>{};
        // A nest beyond the lists gets no row; it still ends the range of
        // the nest below it.
        QTest::newRow("an unreadable nest above a good one")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}, {4, 9}} << QList<int>{}
            << QStringList{} << 2 << QList<ExpectedRow>{{1, {"k"}, {20 - 10}}};
        // The preview built one nest; the second active nest has no region.
        QTest::newRow("more nests than regions")
            << six << sameBlack << QList<QPoint>{{3, 1}} << QList<QPoint>{{3, 1}, {4, 2}} << QList<int>{}
            << QStringList{} << 2 << QList<ExpectedRow>{{1, {"k"}, {20 - 10}}};
    }

    // Runs each case twice on one preview, first with the lists taken from the plugin host, then
    // from the state, and expects the same rows both times.
    void nestRows()
    {
        QFETCH(QStringList, names);
        QFETCH(QStringList, keys);
        QFETCH(QList<QPoint>, built);
        QFETCH(QList<QPoint>, active);
        QFETCH(QList<int>, swapsAfter);
        QFETCH(QStringList, keysAfter);
        QFETCH(int, regions);
        QFETCH(QList<ExpectedRow>, rows);

        Project project(names, keys, 2); // slicer view: the host's row 0
        InkwellState state;
        buildPreview(state, names, keys, points(built));
        // Copied out before the loop, because its first pass empties the state's lists and the
        // second fills them again from these copies.
        const std::vector<int> swapsNow = swapsAfter.isEmpty() ? state.swapHeights()
                                                               : std::vector<int>(swapsAfter.begin(), swapsAfter.end());
        const std::vector<QString> uuidsNow = keysAfter.isEmpty() ? state.filamentUuids() : uuidsOf(keysAfter);

        // The host's lists as the command hands them over, and, without a
        // host, the state's copies of them: the same rows either way.
        FakeHost pluginHost;
        pluginHost.swaps = swapsNow;
        // All records carry the same colour, so only the uuid can tell one filament from another.
        for (const QString& uuid : uuidsNow)
            pluginHost.records.push_back(QJsonObject{{"uuid", uuid}, {"Color", "Red"}});
        for (const bool viaHost : {true, false}) {
            const QByteArray mode = viaHost ? "through the host" : "from the state";
            if (!viaHost) {
                state.setSwapHeights(swapsNow);
                state.setFilamentUuids(uuidsNow);
            } else {
                // The state's copies disagree; the host's lists count.
                state.setSwapHeights({});
                state.setFilamentUuids({});
            }
            if (QTest::currentDataTag() == QByteArray("more nests than regions"))
                QTest::ignoreMessage(QtWarningMsg, "NestBlend: row 2 exceeds numRegions 2");

            // A new host, viewer and buffer for each pass, so no request, region or row is carried
            // over from the pass before.
            RecordingHost host(project.state.get());
            BlendedMeshViewerGLWidget viewer;
            viewer.setPieceRegion(40, 3); // cleared by the builder
            auto buffer = std::make_shared<std::vector<float>>();
            NestBlendRows::build(&host, viaHost ? &pluginHost : nullptr, state, points(active), &viewer, buffer);

            QVERIFY2(int(buffer->size()) == regions * NestBlendRows::kRowFloats, mode);
            const float* hostRow0 = project.state->colorBuffer.data();
            // Lighting mode 2 takes the host's row 0, which must arrive unchanged as the base row.
            QVERIFY2(std::equal(hostRow0, hostRow0 + NestBlendRows::kRowFloats, buffer->data()), mode);

            QVERIFY2(int(host.calls.size()) == int(rows.size()), mode);
            for (int i = 0; i < rows.size(); ++i) {
                const RecordingHost::Call& call = host.calls[std::size_t(i)];
                const ExpectedRow& want = rows[i];
                // The host must have written straight into the final buffer. This also shows that
                // the buffer had its full size before the first request: growing it later could
                // move it and leave `out` pointing elsewhere.
                QVERIFY2(call.out == buffer->data() + std::size_t(want.row) * NestBlendRows::kRowFloats, mode);
                QCOMPARE(call.uuids, uuidsOf(want.keys));
                QCOMPARE(call.heights, std::vector<int>(want.heights.begin(), want.heights.end()));
                // The row holds the host's colours for that stack.
                std::vector<float> expected(NestBlendRows::kRowFloats, 0.0f);
                // Qualified to go past the recorder: another entry in `calls` could move the
                // vector's storage and leave the reference `call` dangling.
                host.PrivatePluginHost::computeBlendingRow(call.uuids, call.heights, expected.data());
                QVERIFY(std::equal(expected.begin(), expected.end(), call.out));
                // Without this, two rows that were both left at zero would pass the comparison
                // above.
                QVERIFY(std::any_of(expected.begin(), expected.end(), [](float v) { return v != 0.0f; }));
            }
            // Rows the host was not asked for stay as grown: zero.
            for (int r = 1; r < regions; ++r) {
                const bool written =
                    std::any_of(rows.begin(), rows.end(), [r](const ExpectedRow& e) { return e.row == r; });
                if (!written) {
                    const float* row = buffer->data() + std::size_t(r) * NestBlendRows::kRowFloats;
                    QVERIFY(std::all_of(row, row + NestBlendRows::kRowFloats, [](float v) { return v == 0.0f; }));
                }
            }

            // Piece 40 had region 3 before the build and is set again by no piece of this preview,
            // so 0 shows that old regions are cleared and not merely overwritten.
            QCOMPARE(viewer.pieceRegion(40), 0);
            const QList<NestPiece>& pieces = state.lastResult().pieces;
            QVERIFY(!pieces.isEmpty());
            // The viewer knows pieces by their place in the build result, so index i must mean the
            // same piece in both lists.
            for (int i = 0; i < pieces.size(); ++i)
                QCOMPARE(viewer.pieceRegion(i), regionFromName(pieces[i].name));
        }
    }

    void baseRowFollowsTheLightingMode_data()
    {
        QTest::addColumn<int>("lightingMode");
        // The host row expected as the base; the numbering differs from that of the modes, for
        // example mode 0 uses row 2 and mode 2 uses row 0.
        QTest::addColumn<int>("hostRow");
        QTest::newRow("front lit") << 0 << 2;
        QTest::newRow("back lit") << 1 << 1;
        QTest::newRow("slicer") << 2 << 0;
        QTest::newRow("glow") << 3 << 3;
    }

    void baseRowFollowsTheLightingMode()
    {
        QFETCH(int, lightingMode);
        QFETCH(int, hostRow);
        const QStringList six{"White", "Black", "Red", "Black", "Blue", "Yellow"};
        const QStringList keys{"w", "k", "r", "k", "b", "y"};
        Project project(six, keys, lightingMode);
        RecordingHost host(project.state.get());
        InkwellState state;
        buildPreview(state, six, keys, {point(3, 1)});
        BlendedMeshViewerGLWidget viewer;
        auto buffer = std::make_shared<std::vector<float>>();
        NestBlendRows::build(&host, nullptr, state, {point(3, 1)}, &viewer, buffer);
        QCOMPARE(buffer->size(), std::size_t(2 * NestBlendRows::kRowFloats));
        // The first and last values of the row are checked, so a copy that starts in the wrong
        // host row or runs into the next one shows. For mode 0 both must be 2.25.
        QCOMPARE((*buffer)[0], float(hostRow) + 0.25f);
        QCOMPARE((*buffer)[NestBlendRows::kRowFloats - 1], float(hostRow) + 0.25f);
        // The lighting mode affects the base row alone; the nest is still requested once.
        QCOMPARE(host.calls.size(), std::size_t(1));
    }

    // Fills the viewer and the buffer with marks and expects them untouched after two calls that
    // have nothing to compute from: no host, then a host without a project.
    void withoutHostOrProjectNothingChanges()
    {
        const QStringList six{"White", "Black", "Red", "Black", "Blue", "Yellow"};
        const QStringList keys{"w", "k", "r", "k", "b", "y"};
        InkwellState state;
        buildPreview(state, six, keys, {point(3, 1)});
        BlendedMeshViewerGLWidget viewer;
        viewer.setPieceRegion(2, 7);
        // Three floats are no whole row, so resizing would show as surely as writing.
        auto buffer = std::make_shared<std::vector<float>>(3, 9.0f);

        NestBlendRows::build(nullptr, nullptr, state, {point(3, 1)}, &viewer, buffer);
        PrivatePluginHost noProject(nullptr);
        NestBlendRows::build(&noProject, nullptr, state, {point(3, 1)}, &viewer, buffer);

        QCOMPARE(*buffer, std::vector<float>(3, 9.0f));
        QCOMPARE(viewer.pieceRegion(2), 7);
    }

    // Builds twice into the same buffer. The second call can no longer read the nest, so its row
    // has to keep the colours of the first call while the base row follows the host.
    void laterCallsKeepSkippedRowsAndRewriteRowZero()
    {
        const QStringList six{"White", "Black", "Red", "Black", "Blue", "Yellow"};
        const QStringList keys{"w", "k", "r", "k", "b", "y"};
        Project project(six, keys, 2);
        RecordingHost host(project.state.get());
        InkwellState state;
        buildPreview(state, six, keys, {point(3, 1)});
        BlendedMeshViewerGLWidget viewer;
        auto buffer = std::make_shared<std::vector<float>>();
        NestBlendRows::build(&host, nullptr, state, {point(3, 1)}, &viewer, buffer);
        // A copy, since the next build works on the same buffer.
        const std::vector<float> nestRow(buffer->begin() + NestBlendRows::kRowFloats, buffer->end());

        // The host's current row changes; the nest can no longer be read.
        std::fill(project.state->colorBuffer.begin(), project.state->colorBuffer.end(), 0.5f);
        // Two levels have indices 0 and 1, so the nest's upper layer 3 now lies outside the list.
        state.setSwapHeights({5, 10});
        NestBlendRows::build(&host, nullptr, state, {point(3, 1)}, &viewer, buffer);
        // Still the one request of the first build; the second made none.
        QCOMPARE(host.calls.size(), std::size_t(1));
        QCOMPARE((*buffer)[0], 0.5f);
        QVERIFY(std::equal(nestRow.begin(), nestRow.end(), buffer->begin() + NestBlendRows::kRowFloats));
    }

    // The whole chain on screen: the nest piece shows its nest's row (the
    // host's plain colours of Black, Blue, Yellow), the base the host's
    // current row (all red here).
    void theViewerShowsTheNestInItsRow()
    {
        const QStringList six{"White", "Black", "Red", "Black", "Blue", "Yellow"};
        const QStringList keys{"w", "k", "r", "k", "b", "y"};
        Project project(six, keys, 2);
        // Four floats make one RGBA colour. The loop ends after the first host row, the one that
        // lighting mode 2 uses for the base.
        for (std::size_t i = 0; i < std::size_t(NestBlendRows::kRowFloats); i += 4) {
            float* c = project.state->colorBuffer.data() + i;
            c[0] = 1.0f, c[1] = 0.0f, c[2] = 0.0f, c[3] = 1.0f;
        }
        PrivatePluginHost host(project.state.get());
        InkwellState state;
        buildPreview(state, six, keys, {point(3, 1)});
        // Pieces come from the bottom up, so the last entry is the topmost nest piece, the one
        // seen from above; the name check below guards that assumption.
        const MeshViewerState::Entry& top = state.entries().last();
        QCOMPARE(top.name, QStringLiteral("Nest1_Yellow"));

        BlendedMeshViewerGLWidget viewer;
        viewer.resize(400, 300);
        viewer.setState(&state);
        viewer.setBlendingParams(0.12f, 0.24f, 0.0f, 0.0f);
        auto buffer = std::make_shared<std::vector<float>>();
        NestBlendRows::build(&host, nullptr, state, {point(3, 1)}, &viewer, buffer);
        viewer.show();
        // The matrices and the grabbed picture are used only once the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&viewer, 30000));

        const QMatrix4x4 toClip = viewer.projectionMatrix() * viewer.viewMatrix() * viewer.entryModelMatrix(
                                      int(state.entries().size()) - 1);
        // The middle of the piece's upper face, taken through model, view and projection to clip
        // space.
        const QVector4D clip = toClip * QVector4D(top.center.x(), top.center.y(), top.max.z(), 1.0f);
        // Dividing by w gives -1 to 1 across the view, which is then scaled to pixels: 0 falls on
        // x = 200 of 400. The y axis is turned round because image rows count downwards.
        const QPoint centre(int((clip.x() / clip.w() + 1.0f) * 0.5f * float(viewer.width())),
                            int((1.0f - clip.y() / clip.w()) * 0.5f * float(viewer.height())));
        const QImage image = viewer.grabFramebuffer();
        // Optional: the picture is kept only when the variable names a folder, and whether saving
        // works has no bearing on the result.
        if (qEnvironmentVariableIsSet("INKWELL_SHOTS"))
            image.save(qEnvironmentVariable("INKWELL_SHOTS") + QStringLiteral("/blended_nest.png"));
        const QColor seen = image.pixelColor(centre);
        // Yellow: red and green alike, well above blue; not the base's red.
        QVERIFY2(seen.green() > 80 && seen.green() > 2 * seen.blue() && seen.red() > 80
                     && std::abs(seen.red() - seen.green()) < 80,
                 qPrintable(seen.name()));

        // Without regions the same pixel takes the base row: red.
        viewer.clearPieceRegions();
        viewer.update();
        const QColor base = viewer.grabFramebuffer().pixelColor(centre);
        // The same pixel and the same geometry as before, so the change from yellow to red can
        // come only from the row the piece is shown with.
        QVERIFY2(base.red() > 80 && base.red() > 2 * base.green() && base.red() > 2 * base.blue(),
                 qPrintable(base.name()));
    }
};

QTEST_MAIN(TestInkwellBlendRows)
#include "tst_inkwell_blendrows.moc"
