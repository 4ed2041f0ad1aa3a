// The private plugin host: direct project writes and blending rows.
#include "../support/PostedEvents.h"
#include "filaments/FilamentDef.h"
#include "plugins/PrivatePluginHost.h"
#include "project/ProjectState.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {
// Sets no uuid, so the test that looks filaments up by uuid relies on the one the object already
// has.
FilamentDefPtr filament(const QString& name, const QColor& color)
{
    auto f = std::make_shared<FilamentDef>();
    f->brand = QStringLiteral("Maker");
    f->name = name;
    f->setColor(color);
    return f;
}

// Compares the first three floats of a pixel, so alpha can differ without failing. The pointer
// must stand at the start of a group of four.
bool sameRgb(const float* rgba, float r, float g, float b)
{
    return qAbs(rgba[0] - r) < 1e-4 && qAbs(rgba[1] - g) < 1e-4 && qAbs(rgba[2] - b) < 1e-4;
}
} // namespace

// The tests set fields of the project state directly and read them back through a host, or write
// through the host and read the fields. The hosts are locals of the tests, so they are gone before
// cleanup() destroys the state they point to.
class TestPrivateHost : public QObject
{
    Q_OBJECT

    std::unique_ptr<ProjectState> state;

private slots:
    void init()
    {
        state = std::make_unique<ProjectState>();
        // With the timer stopped here, a timer found running later in a test must have been
        // started by the code under test.
        state->StopRedrawTimer();
    }
    void cleanup() { state.reset(); }

    void directWritesWithoutSignals()
    {
        PrivatePluginHost host(state.get());
        QCOMPARE(host.privateApiVersion(), 5);
        // Both spies exist before the first write, so a signal from any of the setters below would
        // be counted.
        QSignalSpy redraw(state.get(), &ProjectState::Redraw);
        QSignalSpy filamentsChanged(state.get(), &ProjectState::FilamentSetChanged);
        // The sums below start from these two defaults; if a default changes, the test stops here
        // and not at a puzzling later number.
        QCOMPARE(state->min_depth, 0.36f);
        QCOMPARE(state->max_depth, 3.24f);
        // Moving the lower end keeps the range and shifts the upper end: 0.4 + (3.24 - 0.36) =
        // 3.28.
        host.setMinDepth(0.4f);
        QCOMPARE(state->max_depth, 3.28f);
        // The range is kept in double precision; 3.24 - 0.36 as stored.
        QVERIFY(qAbs(state->depthRange - 2.88) < 1e-6);
        QCOMPARE(state->min_depth, 0.4f);
        // Here the lower end stays and the upper end follows: 0.4 + 2.0 = 2.4.
        host.setDepthRange(2.0f);
        QCOMPARE(state->max_depth, 2.4f);
        QCOMPARE(state->depthRange, 2.0f);
        host.setMinDetail(0.2f);
        host.setLayerHeight(0.08f);
        host.setBaseLayerHeight(0.16f);
        QCOMPARE(state->min_detail, 0.2f);
        QCOMPARE(state->layer_height, 0.08f);
        QCOMPARE(state->base_layer_height, 0.16f);

        const FilamentDefPtr red = filament("Red", Qt::red);
        // The second object has neither colour nor brand and still has to produce an entry, so
        // that positions in the set match those in the list.
        host.setFilamentSet({red->toJson(false), QJsonObject{{"Name", "Bare"}}});
        QCOMPARE(state->colorFilamentSet.size(), size_t(2));
        QCOMPARE(state->colorFilamentSet[0]->name, QString("Red"));
        QCOMPARE(state->colorFilamentSet[0]->color, QColor(Qt::red));
        QCOMPARE(state->colorFilamentSet[1]->color, QColor("#ffffff")); // missing colour reads as white

        // The expected message has to be announced before the call, and the test fails if it does
        // not arrive. The dash and the wording must match exactly.
        QTest::ignoreMessage(QtWarningMsg,
                             "PrivatePluginHost::setSliderValues — use computeBlending() for arbitrary layer values");
        host.setSliderValues({1, 2});

        // Checked after all the setters, so one look covers the whole sequence of writes.
        QVERIFY(!state->redrawTimer.isActive());
        QVERIFY(postedEventsDelivered());
        QCOMPARE(redraw.size(), 0);
        QCOMPARE(filamentsChanged.size(), 0);
    }

    // The two numberings differ: 0 and 2 change places, while 1 and 3 map to themselves. Passing
    // the visualizer straight through would fail the first and third rows.
    void blendingType_data()
    {
        QTest::addColumn<int>("visualizer");
        QTest::addColumn<int>("type");
        QTest::newRow("front lit") << 0 << 2;
        QTest::newRow("back lit") << 1 << 1;
        QTest::newRow("slicer") << 2 << 0;
        QTest::newRow("glow") << 3 << 3;
    }
    void blendingType()
    {
        QFETCH(int, visualizer);
        QFETCH(int, type);
        state->lighting_visualizer = visualizer;
        PrivatePluginHost host(state.get());
        QCOMPARE(host.blendingType(), type);
    }

    void projectValues()
    {
        PrivatePluginHost host(state.get());
        // The lower depth does not enter the layer count: (2.0 - 0.2) / 0.2 gives the 9 layers
        // above the base, while counting from 0.6 would give 7. Adding 0.5 before rounding down
        // absorbs float error such as 8.9999.
        state->min_depth = 0.6f;
        state->max_depth = 2.0f;
        state->layer_height = 0.2f;
        state->base_layer_height = 0.2f;
        QCOMPARE(host.layerCount(), 10); // floor(9 + 0.5) + 1
        state->SetLightIntensity(50);
        QCOMPARE(host.lightIntensityFactor(), 1.5f);
        QCOMPARE(host.lightColor(), state->lightColor);
        // Compares addresses: the host hands out the state's own buffer, so a caller sees later
        // changes to it and must not use it after the state is gone.
        QCOMPARE(host.currentColors(), state->colorBuffer.data());
    }

    void currentRowsConvertAndClamp()
    {
        PrivatePluginHost host(state.get());
        // (0.8 - 0.2) / 0.2 = 3 layers above the base, plus the base itself.
        state->max_depth = 0.8f;
        state->layer_height = 0.2f;
        state->base_layer_height = 0.2f; // n = 4
        // The buffer holds three rows in sequence: plain at float 0, blended at 8000 and secondary
        // at 16000. With four floats to a layer, a row has room for 2000 layers.
        float* buffer = state->colorBuffer.data();
        // One value above the range, one below and one between: 1.2 becomes 255, -0.1 becomes 0,
        // and 0.5 * 255 = 127.5 is cut to 127, not rounded up.
        const float plain[4] = {1.2f, -0.1f, 0.5f, 1.0f};
        std::copy(plain, plain + 4, buffer);
        // 0.999 * 255 = 254.7 ends as 254, which again tells cutting from rounding; alpha is
        // converted the same way, 0.2 * 255 = 51.
        const float blended[4] = {0.0f, 1.0f, 0.999f, 0.2f};
        std::copy(blended, blended + 4, buffer + 8000);
        // Alpha is clamped too: -3.0 becomes 0.
        const float secondary[4] = {0.25f, 0.75f, 2.0f, -3.0f};
        std::copy(secondary, secondary + 4, buffer + 16000);
        // The null entry must come out as an empty object in its own place, so that the indexes of
        // the filaments stay valid.
        state->blendFilaments = {filament("A", Qt::red), nullptr};

        const BlendingRows rows = host.currentBlendingRows();
        QCOMPARE(rows.layerCount, 4);
        QCOMPARE(rows.plainColors.size(), size_t(4));
        QCOMPARE(rows.secondaryColors.size(), size_t(4));
        QCOMPARE(rows.blendedColors.size(), size_t(4));
        QCOMPARE(rows.plainColors[0], QColor(255, 0, 127, 255));
        QCOMPARE(rows.blendedColors[0], QColor(0, 255, 254, 51));
        QCOMPARE(rows.secondaryColors[0], QColor(63, 191, 255, 0));
        // Follows the length of blendFilaments, not the four layers of the colour rows.
        QCOMPARE(rows.filaments.size(), size_t(2));
        QCOMPARE(rows.filaments[0].value("Name").toString(), QString("A"));
        QVERIFY(rows.filaments[1].isEmpty());
    }

    void computeBlendingForAStack()
    {
        PrivatePluginHost host(state.get());
        // (1.2 - 0.2) / 0.2 = 5 layers above the base, so 6 in all.
        state->max_depth = 1.2f;
        state->layer_height = 0.2f;
        state->base_layer_height = 0.2f; // n = 6
        const FilamentDefPtr red = filament("Red", Qt::red), blue = filament("Blue", Qt::blue);
        // A swap value is the last layer of its filament: 2 gives red layers 0 to 2. The last
        // filament runs on to the top, whatever its own value, here 0.
        const BlendingRows rows = host.computeBlending({red->toJson(false), blue->toJson(false)}, {2, 0});
        QCOMPARE(rows.layerCount, 6);
        QCOMPARE(rows.plainColors.size(), size_t(6));
        QCOMPARE(rows.blendedColors.size(), size_t(6));
        QCOMPARE(rows.secondaryColors.size(), size_t(6));
        // One filament per layer here, unlike currentBlendingRows(), which lists the stack's
        // entries.
        QCOMPARE(rows.filaments.size(), size_t(6));
        // Layers 0 to 2 red, then blue.
        QCOMPARE(rows.plainColors[2], QColor(255, 0, 0));
        QCOMPARE(rows.plainColors[3], QColor(0, 0, 255));
        QCOMPARE(rows.filaments[2].value("Name").toString(), QString("Red"));
        QCOMPARE(rows.filaments[3].value("Name").toString(), QString("Blue"));
        // The blend models see the stack: light through red is reddish.
        QVERIFY(rows.blendedColors[0].red() > rows.blendedColors[0].blue());
        QVERIFY(rows.secondaryColors[2].red() > rows.secondaryColors[2].blue());
        QVERIFY(rows.secondaryColors[5].blue() > rows.secondaryColors[5].red());

        // An empty stack gives no layers at all, although the project itself still has 6.
        QCOMPARE(host.computeBlending({}, {}).layerCount, 0);
        QVERIFY(host.computeBlending({}, {}).plainColors.empty());
    }

    void computeBlendingRowByUuid()
    {
        PrivatePluginHost host(state.get());
        state->max_depth = 1.2f;
        state->layer_height = 0.2f;
        state->base_layer_height = 0.2f;
        const FilamentDefPtr red = filament("Red", Qt::red);
        // The uuids are looked up in the project's own set, so red has to be in it before the
        // call.
        state->colorFilamentSet = {red};
        state->lighting_visualizer = 2; // plain colours
        // No colour is negative, so a -1 left in the row shows a float that was not written.
        std::vector<float> out(8000, -1.0f);
        host.computeBlendingRow({red->uuid.toString(), QUuid::createUuid().toString()}, {2, 0}, out.data());
        QVERIFY(sameRgb(&out[0], 1, 0, 0));
        QVERIFY(sameRgb(&out[4 * 2], 1, 0, 0));
        // An unknown uuid stands for a default (white) filament.
        QVERIFY(sameRgb(&out[4 * 3], 1, 1, 1));
        // The model has layers 0 to 5. Layer 6 lies above it and is filled all the same with the
        // last filament's colour.
        QVERIFY(sameRgb(&out[4 * 6], 1, 1, 1));

        // Fewer swaps than filaments: the extra filaments are never reached.
        std::fill(out.begin(), out.end(), -1.0f);
        // The single swap value makes red the last filament that counts, so the text that is no
        // uuid leaves no trace in the row.
        host.computeBlendingRow({red->uuid.toString(), "not a uuid"}, {0}, out.data());
        QVERIFY(sameRgb(&out[0], 1, 0, 0));
        QVERIFY(sameRgb(&out[4 * 6], 1, 0, 0));

        // The back-lit model writes its own prediction.
        state->lighting_visualizer = 1;
        std::fill(out.begin(), out.end(), -1.0f);
        host.computeBlendingRow({red->uuid.toString()}, {0}, out.data());
        QVERIFY(out[0] >= 0.0f);
        QVERIFY(out[0] > out[2]); // light through red stays reddish

        // Nothing to do: nothing written.
        std::fill(out.begin(), out.end(), -1.0f);
        host.computeBlendingRow({}, {}, out.data());
        // A null target is accepted and ends the call early.
        host.computeBlendingRow({red->uuid.toString()}, {0}, nullptr);
        QCOMPARE(out[0], -1.0f);
    }

    void withoutProject()
    {
        PrivatePluginHost host(nullptr);
        QCOMPARE(host.privateApiVersion(), 5);
        const BlendingRows rows = host.currentBlendingRows();
        QCOMPARE(rows.layerCount, 0);
        QVERIFY(rows.filaments.empty() && rows.plainColors.empty() && rows.blendedColors.empty());
        QCOMPARE(host.lightColor(), (std::array<float, 4>{1, 1, 1, 1}));
        QCOMPARE(host.lightIntensityFactor(), 1.2f);
        QCOMPARE(host.layerCount(), 0);
        QCOMPARE(host.blendingType(), 0);
        QCOMPARE(host.currentColors(), nullptr);
        // Setters without a project must simply return; getting past these calls is the check.
        host.setMinDepth(1.0f);
        host.setFilamentSet({QJsonObject{}});
        std::vector<float> out(8000, -1.0f);
        host.computeBlendingRow({QUuid::createUuid().toString()}, {0}, out.data());
        QCOMPARE(out[0], -1.0f);

        // A project that goes away leaves a host that answers the defaults.
        auto* transient = new ProjectState;
        // A plain pointer, so that the project can be deleted while the host lives on. No call
        // tells the host about it.
        PrivatePluginHost late(transient);
        delete transient;
        QCOMPARE(late.layerCount(), 0);
        QCOMPARE(late.currentColors(), nullptr);
    }
};

// The class has Q_OBJECT inside a .cpp file, so the moc output must be included at the end, where
// the class is already complete.
QTEST_MAIN(TestPrivateHost)
#include "tst_privatehost.moc"
