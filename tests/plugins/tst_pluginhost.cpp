// The plugin host: project values, layer count, filament names, events and
// quiet waits, the preview model's height map, state registration, icons,
// and the pool-thread rules (reads from the host's copy, writes carried to
// the GUI thread).
#include "../support/PostedEvents.h"
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"
#include "startup/AppResources.h"

#include <addin_base/JsonStateSerializable.h>
#include <addin_base/PluginContext.h>
#include <tessel/HeightMap.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QTimer>
#include <QtConcurrent>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// Each call makes a separate record, so two filaments may share brand and name and still be
// different objects, as the numbering test needs.
FilamentDefPtr filament(const QString& brand, const QString& name)
{
    auto f = std::make_shared<FilamentDef>();
    f->brand = brand;
    f->name = name;
    return f;
}

// A minimal project block: it counts calls to restoreDefaults() and carries one integer, so
// stateRegistration can tell whether registration reset the object and whether saving reads its
// current value.
class CountingState : public QObject, public JsonStateSerializable
{
    Q_OBJECT

public:
    QString jsonBlockName() const override { return QStringLiteral("counting"); }
    void restoreDefaults() override { ++defaults; }
    int jsonVersion() const override { return 1; }
    QJsonObject toJson() const override { return {{"version", 1}, {"data", QJsonObject{{"v", value}}}}; }
    // Reads the same data.v path that toJson() writes. If the block or the number is missing,
    // value becomes 0 and the result is still true.
    bool fromJson(const QJsonObject& json, QString*) override
    {
        value = json.value("data").toObject().value("v").toInt();
        return true;
    }
    int defaults = 0;
    int value = 0;
};

// Runs f on a thread of its own (a pool future waited on may run its task on
// the waiting thread, which would be the GUI thread here).
template <typename F>
auto onOtherThread(F f)
{
    // A void call has no result to store, so it needs a branch of its own.
    if constexpr (std::is_void_v<decltype(f())>) {
        std::unique_ptr<QThread> thread(QThread::create(f));
        thread->start();
        thread->wait();
    } else {
        // The result type must be default-constructible. It is written on the other thread and
        // read only after wait() has returned, so the two accesses cannot overlap. The calling
        // thread is blocked meanwhile: f must not wait for the GUI event loop, and whatever it
        // queues there is delivered only after this function returns.
        decltype(f()) result{};
        std::unique_ptr<QThread> thread(QThread::create([&] { result = f(); }));
        thread->start();
        thread->wait();
        return result;
    }
}

// QIcon has no comparison, so icons are rendered at one fixed size and compared by pixels.
QImage iconImage(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage();
}
} // namespace

// Every test works on a new ProjectState and a new host built without menu or window. The test
// body runs on the GUI thread; onOtherThread, a QThread or QtConcurrent supplies the other side.
// Most tests write project fields directly and then ask the host, which shows whether an answer
// comes from the live project or from the host's copy.
class TestPluginHost : public QObject
{
    Q_OBJECT

    std::shared_ptr<ProjectState> state;
    // Built from the raw pointer of state, so state has to outlive it.
    std::unique_ptr<PluginHost> host;

private slots:
    void initTestCase()
    {
        tintaraInitResources();
    }
    // Runs before each test function and also before each data row of layerCount, so no row sees
    // the values of the one before.
    void init()
    {
        state = std::make_shared<ProjectState>();
        state->StopRedrawTimer();
        host = std::make_unique<PluginHost>(state.get(), nullptr, nullptr);
    }
    void cleanup()
    {
        // The host goes first because it was given state.get() and shares no ownership of the
        // project.
        host.reset();
        state.reset();
    }

    void plainAnswers()
    {
        QCOMPARE(host->apiVersion(), 2);
        QCOMPARE(host->defaultColor(), QColor("#000000"));
        QCOMPARE(host->mainWindow(), nullptr);
        QVERIFY(host->pluginContext());
        QCOMPARE(host->pluginContext()->parent(), host.get());
        QVERIFY(host->jobRegistry());
        QVERIFY(host->progressCenter());
        // These numbers are exact in binary, so float fields can be compared with double results
        // without rounding trouble.
        state->width_in_mm = 123.5f;
        state->height_in_mm = 80.25f;
        state->borderless = true;
        state->border_width = 2.5f;
        state->border_height = 1.5f;
        state->reverse_litho = true;
        QCOMPARE(host->widthMm(), 123.5);
        QCOMPARE(host->heightMm(), 80.25);
        // borderEnabled() is the inverse of the borderless field set to true above.
        QVERIFY(!host->borderEnabled());
        QCOMPARE(host->borderWidthMm(), 2.5f);
        QCOMPARE(host->borderHeightMm(), 1.5f);
        QVERIFY(host->reverseLitho());
        QVERIFY(!host->hasEnabledSpotFixes());
        SpotFix fix;
        fix.enabled = false;
        // The list stores a copy, so setting fix.enabled later changes only the second entry. A
        // disabled entry alone does not count; one enabled entry among others is enough.
        state->spotFixes.push_back(fix);
        QVERIFY(!host->hasEnabledSpotFixes());
        fix.enabled = true;
        state->spotFixes.push_back(fix);
        QVERIFY(host->hasEnabledSpotFixes());
        QVERIFY(host->projectImage().isNull());
        QImage picture(4, 3, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // The project holds a plain pointer to this local image, so it is set back to null before
        // the image goes out of scope.
        state->image = &picture;
        const QImage copy = host->projectImage();
        QCOMPARE(copy, picture);
        QVERIFY(copy.constBits() != picture.constBits()); // a deep copy
        state->image = nullptr;

        host->setProjectName("proj");
        host->setProjectDirectory("/tmp/x");
        QCOMPARE(host->projectName(), QString("proj"));
        QCOMPARE(host->projectDirectory(), QString("/tmp/x"));
    }

    // The count is the range above the minimum depth divided by the layer height: (2.0 - 0.6) /
    // 0.2 = 7 and (1.0 - 0.2) / 0.2 = 4. The floats nearest to 0.6 and 0.2 really give about
    // 6.9999998, so cutting off the fraction of the exact quotient would lose a layer.
    void layerCount_data()
    {
        QTest::addColumn<float>("minDepth");
        QTest::addColumn<float>("maxDepth");
        QTest::addColumn<float>("layer");
        QTest::addColumn<float>("first");
        QTest::addColumn<int>("count");
        QTest::newRow("0.6 to 2.0") << 0.6f << 2.0f << 0.2f << 0.2f << 7;
        QTest::newRow("0.2 to 1.0") << 0.2f << 1.0f << 0.2f << 0.2f << 4;
        QTest::newRow("empty range") << 1.0f << 1.0f << 0.1f << 0.2f << 0;
        // A layer height of zero or less must give 0. Plain division would give infinity here and
        // -14 in the next row.
        QTest::newRow("no layer height") << 0.6f << 2.0f << 0.0f << 0.2f << 0;
        QTest::newRow("negative layer height") << 0.6f << 2.0f << -0.1f << 0.2f << 0;
    }
    void layerCount()
    {
        QFETCH(float, minDepth);
        QFETCH(float, maxDepth);
        QFETCH(float, layer);
        QFETCH(float, first);
        QFETCH(int, count);
        // The fields are set without any signal or refresh, so the answers below depend on the GUI
        // thread reading the live project.
        state->min_depth = minDepth;
        state->max_depth = maxDepth;
        state->layer_height = layer;
        state->base_layer_height = first;
        QCOMPARE(host->layerCount(), count);
        QCOMPARE(host->layerHeightMm(), layer);
        QCOMPARE(host->firstLayerHeightMm(), first);
        QCOMPARE(host->minDepthMm(), minDepth);
    }

    void filamentNamesAndRecords()
    {
        state->colorFilamentSet = {filament("B", "N"), filament("B", "N"), filament("Other", "X"), filament("B", "N")};
        // With true, repeats are numbered from 2 within their own name: the second "B_N" becomes
        // "B_N_2", the fourth entry "B_N_3", and "Other_X" in between does not disturb the count.
        QCOMPARE(host->filamentNames(true), (std::vector<QString>{"B_N", "B_N_2", "Other_X", "B_N_3"}));
        QCOMPARE(host->filamentNames(false), (std::vector<QString>{"B_N", "B_N", "Other_X", "B_N"}));
        const auto records = host->filaments();
        QCOMPARE(records.size(), size_t(4));
        QCOMPARE(records[2].value("Brand").toString(), QString("Other"));
        QCOMPARE(records[2], state->colorFilamentSet[2]->toJson(false));

        state->reverse_litho = true;
        // Numbers are given in the stored order and the list is reversed afterwards, so the last
        // record keeps "B_N_3" and now leads. Reversing first would put a plain "B_N" in front.
        QCOMPARE(host->filamentNames(true), (std::vector<QString>{"B_N_3", "Other_X", "B_N_2", "B_N"}));
        QCOMPARE(host->filaments().front().value("Brand").toString(), QString("B"));
        // Of four records, index 2 moves to 3 - 2 = 1 when reversed.
        QCOMPARE(host->filaments()[1].value("Brand").toString(), QString("Other"));
    }

    void swapLayersFollowColorSliders()
    {
        // Sliders at 3, 5, 0 and 9: the one at 5 is disabled and the one at layer 0 marks no swap,
        // which leaves 3 and 9.
        LayerSliders color(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        color.createSlider(3, nullptr, nullptr);
        color.createSlider(5, nullptr, nullptr)->setEnabledState(false);
        color.createSlider(0, nullptr, nullptr);
        color.createSlider(9, nullptr, nullptr);
        state->registerSliderSet("color", &color, true);
        QCOMPARE(host->swapLayers(), (std::vector<int>{3, 9}));
        // The slider set is a local while the project lives until cleanup(), so it is taken out
        // before it is destroyed.
        state->registerSliderSet("color", nullptr, false);
    }

    void eventFlags()
    {
        QVERIFY(!host->eventReceived("MeshUpdated"));
        host->ReceiveEvent("MeshUpdated");
        host->ReceiveEvent("LuminanceUpdated");
        host->ReceiveEvent("Custom");
        QVERIFY(host->eventReceived("MeshUpdated"));
        MeshModel model;
        // A new model clears the two update flags but leaves an event name of the plugin's own,
        // "Custom", as it was.
        host->meshCreated(&model);
        QVERIFY(!host->eventReceived("MeshUpdated"));
        QVERIFY(!host->eventReceived("LuminanceUpdated"));
        QVERIFY(host->eventReceived("Custom"));
        host->ReceiveEvent("MeshUpdated");
        QVERIFY(host->eventReceived("MeshUpdated"));
        host->clearEvent("MeshUpdated");
        QVERIFY(!host->eventReceived("MeshUpdated"));
        host->ReceiveEvent("MeshFullyLoaded");
        // Losing the model must drop the loaded flag, or a later query would report a model that
        // is gone.
        host->meshDestroyed();
        QVERIFY(!host->eventReceived("MeshFullyLoaded"));

        // Pool threads read and clear the flags too.
        host->ReceiveEvent("MeshUpdated");
        QVERIFY(onOtherThread([this] { return host->eventReceived("MeshUpdated"); }));
    }

    void waitForQuietReturnsAfterQuietTime()
    {
        // Timed from the event itself: on a loaded machine the pause below
        // may take far longer than asked, and the quiet time counts from the
        // event, not from the call.
        QElapsedTimer clock;
        clock.start();
        host->ReceiveEvent("x");
        QTest::qWait(100);
        // The event lies about 100 ms back, so some 400 ms of the 500 remain to wait. Only a lower
        // bound is checked, with 5 ms for timer rounding, since a busy machine can add any delay.
        onOtherThread([this] { host->waitForQuiet(500); });
        QVERIFY2(clock.elapsed() >= 495, qPrintable(QString::number(clock.elapsed())));
    }

    void waitForQuietWaitsWhileEventsCome()
    {
        host->ReceiveEvent("x");
        QElapsedTimer clock;
        clock.start();
        // Uses a thread directly because onOtherThread would block the GUI thread, which has to go
        // on sending events during the wait.
        std::unique_ptr<QThread> waiting(QThread::create([this] { host->waitForQuiet(300); }));
        waiting->start();
        // Activity every 100 ms for 900 ms keeps the host busy.
        QElapsedTimer sinceEvent;
        sinceEvent.start();
        bool keptBusy = true;
        while (clock.elapsed() < 900) {
            QTest::qWait(100);
            // Only while every pause stayed shorter than the quiet time
            // asked for (a loaded machine may stretch one).
            keptBusy = keptBusy && sinceEvent.elapsed() < 280;
            host->ReceiveEvent("MeshUpdated");
            sinceEvent.start();
            if (keptBusy)
                QVERIFY(!waiting->isFinished());
        }
        // The thread must be finished before its unique_ptr deletes it, as destroying a running
        // QThread aborts the program.
        waiting->wait();
        // The last event comes at about 900 ms and the quiet time adds 300, so about 1200 is
        // expected; 1150 leaves 50 ms of slack.
        QVERIFY2(clock.elapsed() >= 1150, qPrintable(QString::number(clock.elapsed())));
    }

    void heightMapOfTheModel()
    {
        // Without a model the host answers with null, an empty list, id 0 and not ready, so
        // callers have to check before using a map.
        QVERIFY(!host->currentHeightMap());
        QVERIFY(host->currentLayerLevels().empty());
        QCOMPARE(host->currentMeshId(), quint64(0));
        QVERIFY(!host->isMeshReady());

        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(QColor(120, 120, 120));
        state->image = &picture;
        // At a detail of 0.5 mm, 8 by 6 mm gives 16 by 12 cells and so 17 by 13 grid points, the
        // bounds of the loops below.
        state->width_in_mm = 8;
        state->height_in_mm = 6;
        state->min_detail = 0.5f;
        state->layer_height = 0.1f;
        state->base_layer_height = 0.2f;
        state->borderless = true;
        state->geometryDirty = true;
        MeshModel model(state, 100000);
        model.generateMesh();
        // Replaces the generated heights with a slope from 0 to 0.05 * (12 + 16) = 1.4 mm. That
        // rises well above the first layer of 0.2 mm, so the map has more than one level.
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 17; ++c)
                model.grid.setHeight(r, c, 0.05f * float(r + c));
        host->meshCreated(&model);
        // The same layer heights as in the project, because the host takes them from there when it
        // computes the levels.
        const LevelRows expected = model.layerLevels(0.1f, 0.2f);
        QVERIFY(!expected.empty());
        QCOMPARE(host->currentLayerLevels(), expected);
        const std::shared_ptr<HeightMap> map = host->currentHeightMap();
        QVERIFY(map);
        QCOMPARE(map->height(), expected.size());
        QCOMPARE(map->width(), expected.front().size());
        QCOMPARE(map->cellSizeMm(), 0.5f);
        int differences = 0;
        // The map stores its levels flat, row after row, so cell (r, c) is at r * width + c.
        // Differences are summed up and compared once instead of making a check for each cell.
        for (size_t r = 0; r < expected.size(); ++r)
            for (size_t c = 0; c < expected[r].size(); ++c)
                differences += map->levels()[r * map->width() + c] != expected[r][c];
        QCOMPARE(differences, 0);
        QVERIFY(map->getMaxLevel() > 1);
        QCOMPARE(host->currentMeshId(), model.instanceNumber());

        // From a pool thread, as the save runs it.
        auto fromPool = onOtherThread([this] { return host->currentHeightMap(); });
        QVERIFY(fromPool);
        QCOMPARE(fromPool->levels(), map->levels());

        // The map fetched earlier is held by its shared pointer and does not depend on the model;
        // only new queries come back empty.
        host->meshDestroyed();
        QVERIFY(!host->currentHeightMap());
        QCOMPARE(host->currentMeshId(), quint64(0));
        state->image = nullptr;
    }

    // A stress test: three pool readers query the host without pause while the GUI thread swaps,
    // changes and removes the model. A map must come whole or not at all, which the number of
    // points shows.
    void poolReadsWhileModelsComeAndGo()
    {
        QImage picture(40, 30, QImage::Format_ARGB32);
        picture.fill(QColor(90, 140, 200));
        state->image = &picture;
        state->width_in_mm = 8;
        state->height_in_mm = 6;
        state->min_detail = 0.5f;
        state->borderless = true;
        state->geometryDirty = true;
        MeshModel first(state, 100000), second(state, 100000);
        first.updateWithoutDrawing();
        // Set again so that the second model does not depend on the flag having survived the first
        // one's update.
        state->geometryDirty = true;
        second.updateWithoutDrawing();
        // Both models are built from the same picture, size and detail, so one number of points is
        // right for either of them and for both layer heights used below.
        const size_t points = first.layerLevels(0.12f, 0.24f).size() * first.layerLevels(0.12f, 0.24f)[0].size();

        std::atomic<bool> stop{false};
        std::atomic<int> wrongSizes{0}, maps{0};
        QList<QFuture<void>> readers;
        for (int t = 0; t < 3; ++t) {
            // The task refers to locals of this test, so each reader has to end before the
            // function returns.
            readers.append(QtConcurrent::run([&] {
                while (!stop) {
                    if (auto map = host->currentHeightMap()) {
                        ++maps;
                        if (map->width() * map->height() != points)
                            ++wrongSizes;
                    }
                    // The answers are ignored on purpose; these calls are here to run at the same
                    // time as the writes on the GUI thread.
                    host->isMeshReady();
                    host->currentMeshId();
                    host->layerCount();
                    host->filamentNames(true);
                    host->checkSliderConflicts();
                    host->eventReceived("MeshUpdated");
                }
            }));
        }
        QElapsedTimer clock;
        clock.start();
        int round = 0;
        while (clock.elapsed() < 400) {
            // Even rounds announce the first model with 0.1 mm layers, odd rounds the second with
            // 0.12 mm.
            host->meshCreated(round % 2 ? &second : &first);
            state->layer_height = round % 2 ? 0.12f : 0.1f;
            emit state->Redraw(true);
            host->ReceiveEvent("MeshUpdated");
            QCoreApplication::processEvents();
            // Rounds 0, 3, 6 and so on take the model away again, so readers also meet the state
            // without one.
            if (round % 3 == 0)
                host->meshDestroyed();
            ++round;
        }
        // The order matters: stop the readers, wait for them, and only then let go of the models
        // and the picture.
        stop = true;
        for (QFuture<void>& reader : readers)
            reader.waitForFinished();
        host->meshDestroyed();
        state->image = nullptr;
        // Without at least one map read, the zero count of wrong sizes would prove nothing.
        QVERIFY(maps > 0);
        QCOMPARE(wrongSizes.load(), 0);
    }

    void detailWriteHasNoRedraw()
    {
        QSignalSpy redraw(state.get(), &ProjectState::Redraw);
        host->setDetailSizeMm(0.25);
        QCOMPARE(host->detailSizeMm(), 0.25f);
        QCOMPARE(state->min_detail, 0.25f);
        QVERIFY(!state->redrawTimer.isActive());
        // Queued calls are delivered first, so a redraw that was merely posted would be counted
        // too; the timer check above covers a delayed one.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(redraw.size(), 0);
    }

    void poolThreadsReadTheCopyAndWriteThroughTheGuiThread()
    {
        state->layer_height = 0.2f;
        host->refreshProjectSnapshot();
        // A change the host has not yet copied is not seen from the pool; the
        // GUI thread reads the live value.
        state->layer_height = 0.3f;
        // The pool still gets 0.2 from the copy. After the GUI thread has read the value itself,
        // the pool gets 0.3 with no signal or refresh call in between, so that read is expected to
        // bring the copy up to date.
        QCOMPARE(onOtherThread([this] { return host->layerHeightMm(); }), 0.2f);
        QCOMPARE(host->layerHeightMm(), 0.3f);
        QCOMPARE(onOtherThread([this] { return host->layerHeightMm(); }), 0.3f);
        // A project change signal refreshes the copy.
        state->layer_height = 0.16f;
        // No event loop runs before the next read, so the host has to refresh its copy during the
        // emit itself.
        emit state->LayerHeightChanged(0.16f, 0.2f);
        QCOMPARE(onOtherThread([this] { return host->layerHeightMm(); }), 0.16f);

        // Writes from the pool reach the project on the GUI thread.
        QSignalSpy suppressed(host.get(), &PluginHost::SuppressSpotFixChanged);
        onOtherThread([this] {
            host->setDetailSizeMm(0.7);
            host->setExternalBorder(false);
            host->setSuppressSpotFix(true);
        });
        // The GUI thread has not yet handled any queued call, yet the pool already reads back its
        // own write: the copy changes at once and the project follows later.
        QCOMPARE(onOtherThread([this] { return host->detailSizeMm(); }), 0.7f);
        // QTRY runs the event loop, which lets the queued writes reach the project; a plain
        // QCOMPARE would look too early.
        QTRY_COMPARE(state->min_detail, 0.7f);
        QTRY_VERIFY(!state->external_border);
        QTRY_VERIFY(state->suppressSpotFixes);
        QCOMPARE(suppressed.size(), 1);
        QCOMPARE(suppressed[0][0].toBool(), true);
    }

    void signalsToTheMainWindow()
    {
        QSignalSpy autosave(host.get(), &PluginHost::SetDisableAutosave);
        QSignalSpy save(host.get(), &PluginHost::SaveProject);
        QSignalSpy image(host.get(), &PluginHost::SetImageWithSize);
        host->setAutosaveDisabled(true);
        QVERIFY(host->autosaveDisabled());
        QCOMPARE(autosave.size(), 1);
        host->saveProject("/tmp/p.tin", QJsonObject{{"a", 1}});
        QCOMPARE(save.size(), 1);
        QCOMPARE(save[0][1].toBool(), false);
        QCOMPARE(save[0][2].toBool(), true);
        // Slot 16 reached through the interface is the signal.
        PluginHostInterface* asInterface = host.get();
        asInterface->SetImageWithSize(QSizeF(10, 20), QImage(2, 2, QImage::Format_RGB32));
        QCOMPARE(image.size(), 1);
        QCOMPARE(image[0][0].toSizeF(), QSizeF(10, 20));
        // Starts from false so that the true read afterwards must come from the call.
        state->external_border = false;
        host->setExternalBorder(true);
        QVERIFY(state->external_border);
        QVERIFY(state->meshStale);
    }

    void stateRegistration()
    {
        QObject plain;
        QVERIFY(!host->registerProjectJsonState(nullptr));
        // A QObject that does not implement JsonStateSerializable is refused, as is null, and
        // removing an object that was never registered reports false.
        QVERIFY(!host->registerProjectJsonState(&plain));
        QVERIFY(!host->unregisterProjectJsonState(&plain));
        {
            // Made on the heap because the test deletes it by hand while it is still registered.
            auto* counting = new CountingState;
            QVERIFY(host->registerProjectJsonState(counting));
            QCOMPARE(counting->defaults, 1); // no block, no legacy import
            QCOMPARE(state->toJson().value("counting").toObject().value("data").toObject().value("v").toInt(), 0);
            // The project asks the registered object each time it saves, so the new value appears
            // without registering again.
            counting->value = 4;
            QCOMPARE(state->toJson().value("counting").toObject().value("data").toObject().value("v").toInt(), 4);
            QVERIFY(host->unregisterProjectJsonState(counting));
            QVERIFY(!state->toJson().contains("counting"));
            QVERIFY(host->registerProjectJsonState(counting));
            delete counting; // removed by itself
            QVERIFY(!state->toJson().contains("counting"));
        }
        // A host without a project refuses the registration and gives neutral answers, 0 layers
        // and no conflict text.
        PluginHost orphan(nullptr, nullptr, nullptr);
        CountingState counting;
        QVERIFY(!orphan.registerProjectJsonState(&counting));
        QCOMPARE(orphan.layerCount(), 0);
        QVERIFY(orphan.checkSliderConflicts().isEmpty());
    }

    void themedIcons()
    {
        QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
        settings.setValue("Theme", false);
        const QImage trash = iconImage(QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
        const QImage probe = iconImage(QIcon(":/qss_icons/light/probe.svg"));
        // Two icons that both failed to load would compare equal, so the reference picture is
        // checked first.
        QVERIFY(!probe.isNull());
        QCOMPARE(iconImage(host->themedIcon("probe.svg")), probe);
        // A name that carries a folder is looked up from the resource root and not inside the
        // theme's icon folder.
        QCOMPARE(iconImage(host->themedIcon("Assets/tintara_logo_stone_circle.png")),
                 iconImage(QIcon(":/Assets/tintara_logo_stone_circle.png")));
        // Has to be set up before the call. The test also fails if the announced message never
        // comes, so this checks the warning as well.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open.*missing.svg"));
        QCOMPARE(iconImage(host->themedIcon("missing.svg")), trash);
        // The probe icon is not in the dark folder: the host must fall back to the trash icon and
        // not borrow the light one.
        settings.setValue("Theme", true);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to open.*qss_icons/dark/probe.svg"));
        QCOMPARE(iconImage(host->themedIcon("probe.svg")), trash);
        // The settings outlive the process, so the key is removed to keep this test's choice from
        // reaching later runs.
        settings.remove("Theme");
    }
};

QTEST_MAIN(TestPluginHost)
#include "tst_pluginhost.moc"
