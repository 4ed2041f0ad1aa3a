#include "../support/WhenModal.h"
#include "image/BaseImage.h"

#include "image/ZoomableLabel.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <panelry/WaitDialog.h>

#include "../support/PostedEvents.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

// Fixture: layer height 1 mm, base layer 1 mm, depths 0..4, so height code
// l * 16383 prints on layer l (l = 0..4) and a SpotFix may move 4 layers.
class Fixture
{
public:
    static constexpr int kStep = 16383;

    explicit Fixture(int w, int h)
        : project(std::make_shared<ProjectState>())
        , model(project, 1 << 20)
        , view(project.get(), QStringLiteral(":"))
    {
        project->layer_height = 1.0f;
        project->base_layer_height = 1.0f;
        project->min_depth = 0.0f;
        project->max_depth = 4.0f;
        project->zRange = 4.0f;
        project->codeStep = kStep;
        setLayers(w, h, std::vector<int>(size_t(w * h), 1));
        view.setMeshModel(&model);
    }

    // Layers given top row first, as they read in the picture.
    void setLayers(int w, int h, const std::vector<int>& pictureRows)
    {
        model.width = quint32(w);
        model.height = quint32(h);
        model.heights.assign(size_t(w * h), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                model.heights[size_t((h - 1 - y) * w + x)] = quint16(pictureRows[size_t(y * w + x)] * kStep);
        baseHeights = model.heights;
    }

    // The preview's part: covered cells move by delta layers.
    void applyFixesToHeights()
    {
        model.heights = baseHeights;
        for (const SpotFix& fix : project->spotFixes)
            for (size_t i = 0; i < model.heights.size(); ++i)
                if (fix.enabled && fix.coversPixel(qint64(i)))
                    model.heights[i] = quint16(std::clamp(int(model.heights[i]) + fix.delta * kStep, 0, 65535));
    }

    bool buildMap()
    {
        QSignalSpy ready(&view, &BaseImage::hoverReadyChanged);
        view.invalidateRegionMap();
        return ready.wait(30000) && ready.last().at(0).toBool() ? true : ready.wait(30000);
    }

    // Storage cell of a picture position.
    int cell(int x, int y) const { return int((model.height - 1 - quint32(y)) * model.width + quint32(x)); }
    bool covers(const SpotFix& fix, int x, int y) const
    {
        return fix.coversPixel(cell(x, y));
    }
    int coveredCount(const SpotFix& fix) const
    {
        int n = 0;
        for (uint32_t word : fix.pixels)
            n += std::popcount(word);
        return n;
    }
    // Hover over the picture cell (x, y): the grid's row counts from the bottom.
    void hover(int x, int y) { view.highlightRegionAtPoint(0, x, int(model.height) - 1 - y); }

    std::shared_ptr<ProjectState> project;
    std::vector<quint16> baseHeights;
    MeshModel model;
    BaseImage view;
};

namespace {
// 7 x 7: a ring of layer 3 around a centre of layer 2, the rest layer 1.
std::vector<int> ringPicture()
{
    std::vector<int> layers(49, 1);
    for (int y = 1; y <= 5; ++y)
        for (int x = 1; x <= 5; ++x)
            layers[size_t(y * 7 + x)] = (x == 1 || x == 5 || y == 1 || y == 5) ? 3 : 2;
    return layers;
}

// A stored SpotFix seeded at the picture cell (x, y) of the 7 x 7 grid.
SpotFix fixAt(int x, int y, int delta)
{
    SpotFix fix;
    fix.delta = delta;
    fix.regions.push_back({(x + 0.5) / 7, (6 - y + 0.5) / 7, 0, 0, false});
    return fix;
}

// Runs an action once, as the first "Applying SpotFix" dialog shows: the
// build it is shown for has started and cannot have been installed yet.
// Ends with its scope.
class AtApplyingShown : public QObject
{
public:
    explicit AtApplyingShown(std::function<void()> action)
        : m_action(std::move(action))
    {
        qApp->installEventFilter(this);
    }
    ~AtApplyingShown() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* dialog = event->type() == QEvent::Show ? qobject_cast<WaitDialog*>(watched) : nullptr;
        if (dialog && m_action && dialog->windowTitle() == QLatin1String("Applying SpotFix")) {
            const auto action = std::move(m_action);
            m_action = nullptr;
            action();
        }
        return false;
    }

private:
    std::function<void()> m_action;
};

void closeNextMenu(QStringList* texts, const QString& trigger = {})
{
    whenPopup<QMenu>([texts, trigger](QMenu* menu) {
        for (QAction* a : menu->actions())
            texts->append(a->isSeparator() ? QStringLiteral("-") : a->text());
        for (QAction* a : menu->actions())
            if (!trigger.isEmpty() && a->text() == trigger)
                a->trigger();
        menu->close();
    });
}
} // namespace

class TestBaseImage : public QObject
{
    Q_OBJECT

private slots:
    void controls()
    {
        Fixture f(4, 4);
        QComboBox* box = f.view.colorMatchMethodBox();
        QCOMPARE(box->count(), 5);
        QCOMPARE(box->itemText(3), QStringLiteral("CIELAB 2 CM"));
        QSignalSpy changed(&f.view, &BaseImage::ValueChanged);
        f.view.show();
        for (int i : {2, 3, 0, 1, 4, 3}) {
            box->setCurrentIndex(i);
            QCOMPARE(f.view.legacyLabBox()->isVisible(), i == 2 || i == 3);
            QCOMPARE(f.project->color_match_method, i);
        }
        f.view.legacyLabBox()->setChecked(true);
        QVERIFY(f.project->legacy_lab);
        f.project->luminanceStale = false;
        f.view.thresholdSlider()->setValue(51);
        f.view.thresholdSlider()->setValue(50);
        QCOMPARE(f.project->gs_threshold, 0.05f);
        QVERIFY(f.project->luminanceStale);
        QCOMPARE(f.view.thresholdValueLabel()->text(), QStringLiteral("0.05"));
        QVERIFY(changed.count() >= 7);
        QCOMPARE(f.view.colorMatchRender() != nullptr, true);
        QVERIFY(f.view.displayLabel()->text().contains(QStringLiteral("Drop Image Here To Load")));
    }

    void placeholderIgnoresPicturesUntilAnImageIsShown()
    {
        Fixture f(4, 4);
        QImage red(10, 10, QImage::Format_ARGB32);
        red.fill(Qt::red);
        f.view.EditedImage(red);
        QVERIFY(f.view.displayLabel()->sourcePixmap().isNull());
        QPixmap blue(20, 10);
        blue.fill(Qt::blue);
        f.view.setDisplayPixmap(blue);
        QCOMPARE(f.view.displayLabel()->sourcePixmap().size(), QSize(20, 10));
        f.view.EditedImage(red);
        QCOMPARE(f.view.displayLabel()->sourcePixmap().size(), QSize(10, 10));
        f.view.SwitchImage(true);
        QCOMPARE(f.view.displayLabel()->sourcePixmap().size(), QSize(10, 10));
    }

    void overlayWidgetStaysWhereItIs()
    {
        Fixture f(4, 4);
        f.view.resize(500, 400);
        QLabel tool(QStringLiteral("tool"));
        tool.resize(50, 20);
        f.view.addOverlayWidget(&tool, QPoint(10, 5));
        QCOMPARE(tool.pos(), QPoint(500 - 10 - 50 - 20, 5));
        tool.move(1, 1);
        f.view.addOverlayWidget(&tool, QPoint(30, 30));
        QCOMPARE(tool.pos(), QPoint(1, 1));
        tool.setParent(nullptr);
    }

    void regionMapFoldsInvalidationsAndReportsReadiness()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        QSignalSpy ready(&f.view, &BaseImage::hoverReadyChanged);
        // A second invalidation within the 200 ms delay restarts it. A
        // loaded machine may let the delay pass before the second one: then
        // the pair is tried again.
        for (int attempt = 0;; ++attempt) {
            QVERIFY(attempt < 10);
            ready.clear();
            QElapsedTimer clock;
            clock.start();
            f.view.invalidateRegionMap();
            QTest::qWait(100);
            f.view.invalidateRegionMapFull();
            QVERIFY(!f.view.regionMapReady());
            if (clock.elapsed() < 190) // earlier than the delay can end (a timer may fire 5 % early)
                break;
            QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
            QVERIFY(timersDueWithin(250));
            QThreadPool::globalInstance()->waitForDone();
            QVERIFY(postedEventsDelivered());
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
        // Any second build would have been started, run and reported by now.
        QVERIFY(timersDueWithin(250));
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(postedEventsDelivered());
        int trues = 0;
        for (const auto& args : ready)
            trues += args.at(0).toBool() ? 1 : 0;
        QCOMPARE(trues, 1);
        QCOMPARE(f.view.regionMap().regionCount(), 3);
    }

    void viewDestroyedMidBuild()
    {
        auto f = std::make_unique<Fixture>(8, 8);
        f->setLayers(2000, 2000, std::vector<int>(size_t(2000 * 2000), 2));
        for (size_t i = 0; i < f->model.heights.size(); i += 3)
            f->model.heights[i] = quint16((i / 3) % 5 * Fixture::kStep);
        f->view.invalidateRegionMap();
        QVERIFY(timersDueWithin(230)); // the build has started on the pool
        f.reset();
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(postedEventsDelivered()); // the build's report
        QVERIFY(true); // no crash, no use of the destroyed view
    }

    void olderBuildNeverReplacesANewerMap()
    {
        Fixture f(8, 8);
        f.setLayers(3000, 2000, std::vector<int>(size_t(3000 * 2000), 2));
        for (size_t i = 0; i < f.model.heights.size(); i += 2)
            f.model.heights[i] = quint16((i / 2) % 5 * Fixture::kStep);
        f.view.invalidateRegionMap();
        QVERIFY(timersDueWithin(230)); // the large build runs
        f.setLayers(5, 4, std::vector<int>(20, 1));
        f.view.invalidateRegionMap();
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(postedEventsDelivered()); // both builds have reported
        QCOMPARE(f.view.regionMap().width, 5);
        QCOMPARE(f.view.regionMap().regionCount(), 1);
    }

    void hoverHighlightsTheRegionUnderTheCell()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        QPixmap pm(70, 70);
        pm.fill(Qt::gray);
        f.view.setDisplayPixmap(pm);
        f.view.resize(300, 300);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view, 30000));
        QVERIFY(f.buildMap());
        QSignalSpy hoverMask(&f.view, &BaseImage::SpotFixHoverMaskChanged);
        f.hover(3, 3); // the centre
        QCOMPARE(f.view.hoveredRegions().size(), size_t(1));
        QVERIFY(f.view.displayLabel()->outlineActive());
        QCOMPARE(f.view.displayLabel()->outline().boundingRect(), QRectF(20, 20, 30, 30));
        QVERIFY(hoverMask.wait(30000));
        const auto mask = hoverMask.last().at(0).value<std::vector<bool>>();
        QCOMPARE(std::count(mask.begin(), mask.end(), true), 9L);
        // With a band of one layer above, the ring joins.
        f.view.setRegionTolerance(0, 1);
        QCOMPARE(f.view.hoveredRegions().size(), size_t(2));
        const auto wider = hoverMask.last().at(0).value<std::vector<bool>>();
        QCOMPARE(std::count(wider.begin(), wider.end(), true), 25L);
        f.view.clearLayerHighlight();
        QVERIFY(!f.view.displayLabel()->outlineActive());
        QCOMPARE(hoverMask.last().at(1).toInt(), 0);
    }

    // SpotFix editor cases on the ring picture.
    void spotFixEditor()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        QVERIFY(f.buildMap());
        QSignalSpy selection(&f.view, &BaseImage::SpotFixSelectionChanged);
        QSignalSpy masks(&f.view, &BaseImage::SpotFixMaskChanged);

        // Capture on an uncovered cell creates a selected SpotFix, delta = step.
        f.hover(3, 3);
        f.view.captureSpotFix(1);
        QCOMPARE(f.project->spotFixes.size(), size_t(1));
        SpotFix* centre = &f.project->spotFixes[0];
        QCOMPARE(centre->delta, 1);
        QCOMPARE(centre->regions.size(), size_t(1));
        QCOMPARE(selection.last().at(0).toInt(), centre->id);
        QCOMPARE(f.coveredCount(*centre), 9);
        QCOMPARE(centre->pixelCount, 49);
        const auto selectedMask = masks.last().at(1).value<std::vector<bool>>();
        QCOMPARE(std::count(selectedMask.begin(), selectedMask.end(), true), 9L);

        // Capture with it selected steps the delta up to the limit: the
        // centre prints on layer 2 of 4, so +2 at most.
        for (int i = 0; i < 5; ++i) {
            f.applyFixesToHeights();
            f.view.captureSpotFix(1);
        }
        QCOMPARE(f.project->spotFixes.size(), size_t(1));
        QCOMPARE(f.project->spotFixes[0].delta, 2);
        f.applyFixesToHeights();
        QCOMPARE(f.view.spotFixDeltaLimits(f.project->spotFixes[0]), std::make_pair(-2, 2));
        for (int i = 0; i < 9; ++i) {
            f.view.adjustSpotFixDelta(f.project->spotFixes[0].id, -1);
            f.applyFixesToHeights();
        }
        QCOMPARE(f.project->spotFixes[0].delta, -2);

        // A second SpotFix over the ring with inside-loop: the earlier one
        // keeps the centre.
        f.view.deselectSpotFix();
        f.hover(1, 1);
        f.view.onFreezeSpotFix();
        QCOMPARE(f.project->spotFixes.size(), size_t(2));
        const int ringId = f.project->spotFixes[1].id;
        QCOMPARE(f.project->spotFixes[1].delta, 0);
        QCOMPARE(f.coveredCount(f.project->spotFixes[1]), 16);
        f.view.toggleSpotFixInsideLoop(ringId);
        QVERIFY(f.project->spotFixes[1].regions[0].insideLoop);
        QCOMPARE(f.coveredCount(f.project->spotFixes[1]), 16); // the centre stays with the first
        QVERIFY(f.covers(f.project->spotFixes[0], 3, 3));
        QVERIFY(!f.covers(f.project->spotFixes[1], 3, 3));

        // Deleting the first and undoing brings it back with its id.
        const int centreId = f.project->spotFixes[0].id;
        f.view.selectSpotFix(centreId);
        f.view.onDeleteSpotFix();
        QCOMPARE(f.project->spotFixes.size(), size_t(1));
        QCOMPARE(selection.last().at(0).toInt(), -1);
        f.view.spotFixUndo();
        QCOMPARE(f.project->spotFixes.size(), size_t(2));
        QVERIFY(f.project->findSpotFix(centreId));
        QCOMPARE(f.project->findSpotFix(centreId)->delta, -2);
        f.view.spotFixRedo();
        QVERIFY(!f.project->findSpotFix(centreId));
        // Without the first, the ring's inside loop takes the centre once recomputed.
        f.view.spotFixUndo();
        f.view.spotFixUndo();
        f.view.spotFixRedo();
        QVERIFY(f.project->findSpotFix(ringId));

        // Flatten cycles 0 1 2 3 0.
        for (int expected : {1, 2, 3, 0})
        {
            f.view.toggleSpotFixFlatten(ringId);
            QCOMPARE(f.project->findSpotFix(ringId)->flattenMode, expected);
        }
        f.view.clearSpotFixState();
        QCOMPARE(f.view.undoDepth(), size_t(0));
        QCOMPARE(f.view.selectedSpotFix(), -1);
    }

    // Changes made to the SpotFixes while a build brings them onto the new
    // map are kept: the build's result, made from the SpotFixes as they
    // were, is not installed over them; the map is built again from the
    // list as it is, which then covers what a list made that way covers.
    void spotFixChangesDuringABuildAreKept()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        const int centre = f.project->addSpotFix(fixAt(3, 3, 1));
        const int ring = f.project->addSpotFix(fixAt(1, 1, 2));
        const int outside = f.project->addSpotFix(fixAt(0, 0, -1));
        bool edited = false;
        // The dialog opens as the first build starts (the grid is new).
        const AtApplyingShown edits([&] {
            QVERIFY(!f.view.regionMapReady());
            f.view.adjustSpotFixDelta(ring, 1);
            f.view.toggleSpotFixInsideLoop(ring);
            f.project->removeSpotFix(outside);
            edited = true;
        });
        f.view.invalidateRegionMap();
        QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
        QVERIFY(edited);
        QCOMPARE(f.project->spotFixes.size(), size_t(2));
        QVERIFY(!f.project->findSpotFix(outside));
        QCOMPARE(f.project->findSpotFix(ring)->delta, 3);
        QVERIFY(f.project->findSpotFix(ring)->regions[0].insideLoop);

        Fixture fresh(7, 7);
        fresh.setLayers(7, 7, ringPicture());
        fresh.project->spotFixes = f.project->spotFixes;
        for (SpotFix& fix : fresh.project->spotFixes)
            fix.pixelCount = 0;
        QVERIFY(fresh.buildMap());
        for (int id : {centre, ring}) {
            const SpotFix& got = *f.project->findSpotFix(id);
            const SpotFix& want = *fresh.project->findSpotFix(id);
            QCOMPARE(got.coveredRegions, want.coveredRegions);
            QCOMPARE(f.coveredCount(got), f.coveredCount(want));
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 7; ++x)
                    QCOMPARE(f.covers(got, x, y), fresh.covers(want, x, y));
        }
        // The centre stays with the earlier fix; the ring's loop takes the rest.
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(centre)), 9);
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(ring)), 16);
    }

    // Heights that change while a build runs make its result stale: the map
    // and the SpotFixes installed are those of the new heights.
    void buildForOlderHeightsIsDropped()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        const int id = f.project->addSpotFix(fixAt(3, 3, 1));
        // 9 x 5: a band of layer 2 across rows 1 to 3 between columns 2 and 6.
        std::vector<int> band(45, 1);
        for (int y = 1; y <= 3; ++y)
            for (int x = 2; x <= 6; ++x)
                band[size_t(y * 9 + x)] = 2;
        bool changed = false;
        const AtApplyingShown heightsChange([&] {
            f.setLayers(9, 5, band);
            f.view.invalidateRegionMap();
            changed = true;
        });
        f.view.invalidateRegionMap();
        QTRY_VERIFY_WITH_TIMEOUT(changed && f.view.regionMapReady(), 30000);
        QThreadPool::globalInstance()->waitForDone();
        QVERIFY(postedEventsDelivered()); // the stale build has reported too
        QVERIFY(f.view.regionMapReady());
        QCOMPARE(f.view.regionMap().width, 9);
        QCOMPARE(f.view.regionMap().regionCount(), 2);
        const SpotFix& fix = *f.project->findSpotFix(id);
        QCOMPARE(fix.pixelCount, 45);
        QCOMPARE(f.coveredCount(fix), 15); // the seed (0.5, 0.5) lies in the band
        QVERIFY(f.covers(fix, 2, 1) && f.covers(fix, 6, 3) && !f.covers(fix, 1, 1));
    }

    // New heights stop the build still running for the old ones: a build
    // held in the pool's queue never runs, and the dialog shown for it ends
    // as cancelled rather than with the stale SpotFixes applied.
    void invalidationStopsTheRunningBuild()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        f.project->addSpotFix(fixAt(3, 3, 1));
        // The pool's one thread is held, so the first build waits in its
        // queue until the heights have changed.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->waitForDone();
        const int threads = pool->maxThreadCount();
        QSemaphore held;
        const auto restore = qScopeGuard([&] {
            held.release();
            pool->waitForDone();
            pool->setMaxThreadCount(threads);
        });
        pool->setMaxThreadCount(1);
        pool->start([&held] { held.acquire(); });
        int firstOutcome = -1000;
        const AtApplyingShown heightsChange([&] {
            auto* dialog = f.view.findChild<WaitDialog*>();
            QVERIFY(dialog);
            connect(dialog, &QDialog::finished, this, [&firstOutcome](int code) { firstOutcome = code; },
                    Qt::SingleShotConnection);
            f.view.invalidateRegionMap();
            held.release();
        });
        f.view.invalidateRegionMap();
        QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
        QCOMPARE(firstOutcome, int(WaitDialog::Cancelled));
        QCOMPARE(f.coveredCount(*f.project->spotFixes.begin()), 9);
    }

    // Inside-loop switched while the map is rebuilt for new heights of the
    // same size takes effect once the map is in, and undo and redo bring
    // each coverage back.
    void insideLoopSwitchedDuringARebuildTakesEffect()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        const int id = f.project->addSpotFix(fixAt(1, 1, 1));
        QVERIFY(f.buildMap());
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(id)), 16);

        f.view.invalidateRegionMap(); // the heights changed (the same here)
        f.view.toggleSpotFixInsideLoop(id);
        QTRY_VERIFY_WITH_TIMEOUT(f.view.regionMapReady(), 30000);
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(id)), 25);

        f.view.spotFixUndo();
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(id)), 16);
        QVERIFY(!f.covers(*f.project->findSpotFix(id), 3, 3));
        f.view.spotFixRedo();
        QCOMPARE(f.coveredCount(*f.project->findSpotFix(id)), 25);
        QVERIFY(f.covers(*f.project->findSpotFix(id), 3, 3));
    }

    void spotFixEdgeCases()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        QVERIFY(f.buildMap());

        // Adding a region that an earlier record's band already took changes nothing.
        f.view.setRegionTolerance(0, 1);
        f.hover(3, 3);
        f.view.captureSpotFix(0);
        SpotFix& fix = f.project->spotFixes[0];
        QCOMPARE(f.coveredCount(fix), 25);
        f.hover(1, 1);
        f.view.onAddSpotFixRegion();
        QCOMPARE(f.project->spotFixes[0].regions.size(), size_t(2));
        QCOMPARE(f.coveredCount(f.project->spotFixes[0]), 25);

        // A disabled SpotFix covers nothing, with a full-size clear mask.
        SpotFix disabled;
        disabled.enabled = false;
        disabled.regions.push_back({0.0, 0.0, 0, 0, false});
        const int id = f.project->addSpotFix(disabled);
        f.view.invalidateRegionMap(); // recomputes fixes made for another size
        QVERIFY(f.buildMap());
        const SpotFix* d = f.project->findSpotFix(id);
        QCOMPARE(d->pixelCount, 49);
        QCOMPARE(f.coveredCount(*d), 0);
        QVERIFY(d->coveredRegions.isEmpty());

        // Commands without a hover or a map do nothing.
        Fixture g(4, 4);
        g.view.captureSpotFix(1);
        g.view.onFreezeSpotFix();
        g.view.onAddSpotFixRegion();
        QVERIFY(g.project->spotFixes.empty());
    }

    void deltaLimitsPullAStoredDeltaIn()
    {
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        SpotFix stored;
        stored.delta = 9;
        stored.regions.push_back({3.0 / 7, 3.0 / 7, 0, 0, false});
        const int id = f.project->addSpotFix(stored);
        QVERIFY(f.buildMap());
        // The limits take the heights as carrying the fix; a fix without a
        // mask is not applied yet, so its delta comes down to N = 4.
        QCOMPARE(f.project->findSpotFix(id)->delta, 4);
    }

    // A position read from a project file may be any number: far outside
    // the grid it takes the nearest edge cell, no number takes no cell.
    void storedPositionOutsideTheGrid_data()
    {
        QTest::addColumn<char>("axis");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("covered"); // low, high or none
        const double inf = std::numeric_limits<double>::infinity();
        const double nan = std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("x inside, right") << 'x' << 0.9 << "high";
        QTest::newRow("x inside, left") << 'x' << 0.1 << "low";
        QTest::newRow("x 1e21") << 'x' << 1e21 << "high";
        QTest::newRow("x 1e38") << 'x' << 1e38 << "high";
        QTest::newRow("x +inf") << 'x' << inf << "high";
        QTest::newRow("x -1e38") << 'x' << -1e38 << "low";
        QTest::newRow("x -inf") << 'x' << -inf << "low";
        QTest::newRow("x NaN") << 'x' << nan << "none";
        QTest::newRow("y 1e21") << 'y' << 1e21 << "high";
        QTest::newRow("y +inf") << 'y' << inf << "high";
        QTest::newRow("y -inf") << 'y' << -inf << "low";
        QTest::newRow("y NaN") << 'y' << nan << "none";
    }
    void storedPositionOutsideTheGrid()
    {
        QFETCH(char, axis);
        QFETCH(double, value);
        QFETCH(QString, covered);
        // x: left half layer 1, right half layer 3; y: top half layer 1,
        // bottom half layer 3. Grid rows count from the picture's bottom.
        Fixture f(4, 4);
        std::vector<int> layers(16);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                layers[size_t(y * 4 + x)] = (axis == 'x' ? x >= 2 : y >= 2) ? 3 : 1;
        f.setLayers(4, 4, layers);
        const QPoint low = axis == 'x' ? QPoint(0, 1) : QPoint(1, 3);
        const QPoint high = axis == 'x' ? QPoint(3, 1) : QPoint(1, 0);

        SpotFix stored;
        const QJsonObject region{{"x", axis == 'x' ? value : 0.5}, {"y", axis == 'y' ? value : 0.5}};
        QVERIFY(stored.fromJson(QJsonObject{{"id", 1}, {"delta", 1}, {"regions", QJsonArray{region}}}));
        const double read = axis == 'x' ? stored.regions[0].x : stored.regions[0].y;
        QVERIFY(std::isnan(value) ? std::isnan(read) : read == value);
        const int id = f.project->addSpotFix(stored);
        QVERIFY(f.buildMap());
        const SpotFix* fix = f.project->findSpotFix(id);
        QVERIFY(fix);
        QCOMPARE(f.covers(*fix, low.x(), low.y()), covered == QLatin1String("low"));
        QCOMPARE(f.covers(*fix, high.x(), high.y()), covered == QLatin1String("high"));
        QCOMPARE(f.coveredCount(*fix), covered == QLatin1String("none") ? 0 : 8);
    }

    // A delta at the ends of the int range, as a project file may hold it,
    // is pulled into the relief's limits like any other.
    void extremeStoredDeltaPulledIn_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("int minimum") << std::numeric_limits<int>::min() << -4;
        QTest::newRow("int maximum") << std::numeric_limits<int>::max() << 4;
    }
    void extremeStoredDeltaPulledIn()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        Fixture f(7, 7);
        f.setLayers(7, 7, ringPicture());
        SpotFix fix;
        fix.delta = stored;
        fix.regions.push_back({3.0 / 7, 3.0 / 7, 0, 0, false});
        const int id = f.project->addSpotFix(fix);
        QVERIFY(f.buildMap());
        QCOMPARE(f.project->findSpotFix(id)->delta, expected);
    }

    void layerHighlightColours()
    {
        Fixture f(3, 2);
        f.setLayers(3, 2, {4, 3, 1, 1, 3, 4});
        QPixmap pm(30, 20);
        pm.fill(Qt::white);
        f.view.setDisplayPixmap(pm);
        const QImage small = f.view.layerHighlightImage(4);
        QCOMPARE(small.size(), QSize(3, 2));
        QCOMPARE(small.pixel(0, 0), 0xA0000000u); // top of the range: black
        QCOMPARE(small.pixel(2, 1), 0xA0000000u);
        QCOMPARE(small.pixel(1, 0), 0u);
        // Layer 3 is at 0.75 of the range (black); layer 1 at 0.25 (grey).
        QCOMPARE(f.view.layerHighlightImage(3).pixel(1, 0), 0xA0000000u);
        const QImage grey = f.view.layerHighlightImage(1);
        QCOMPARE(grey.pixel(2, 0), 0xA0A0A0A0u);
        QCOMPARE(grey.pixel(0, 1), 0xA0A0A0A0u);
        QCOMPARE(grey.pixel(0, 0), 0u);
        f.view.highlightLayerPixels(4);
        QCOMPARE(f.view.highlightedLayer(), 4);
        QCOMPARE(f.view.displayLabel()->layerOverlay.size(), QSize(30, 20));
        QVERIFY(f.view.displayLabel()->animationTimer.isActive());
        f.view.clearLayerHighlight();
        QVERIFY(f.view.displayLabel()->layerOverlay.isNull());
        QCOMPARE(f.view.highlightedLayer(), -1);
    }

    // The overlay is filled at the shown picture's size: each shown pixel
    // carries the highlight of its nearest grid cell, premultiplied, for
    // shown sizes that are and are not whole multiples of the grid.
    void layerHighlightOverlayAtTheShownSize_data()
    {
        QTest::addColumn<QSize>("shown");
        QTest::newRow("grid size") << QSize(3, 2);
        QTest::newRow("whole multiple") << QSize(30, 20);
        QTest::newRow("uneven, wider") << QSize(31, 7);
        QTest::newRow("smaller than the grid") << QSize(2, 1);
    }

    void layerHighlightOverlayAtTheShownSize()
    {
        QFETCH(QSize, shown);
        Fixture f(3, 2);
        f.setLayers(3, 2, {4, 3, 1, 1, 3, 4});
        QPixmap pm(shown);
        pm.fill(Qt::white);
        f.view.setDisplayPixmap(pm);
        QCOMPARE(f.view.displayLabel()->pixmap().size(), shown);
        for (int layer : {4, 1}) {
            f.view.highlightLayerPixels(layer);
            const QImage overlay = f.view.displayLabel()->layerOverlay;
            QCOMPARE(overlay.size(), shown);
            QCOMPARE(overlay.format(), QImage::Format_ARGB32_Premultiplied);
            const QImage grid = f.view.layerHighlightImage(layer);
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x) {
                    const int gx = std::min(2, int((x + 0.5) * 3 / shown.width()));
                    const int gy = std::min(1, int((y + 0.5) * 2 / shown.height()));
                    QCOMPARE(overlay.pixel(x, y), qPremultiply(grid.pixel(gx, gy)));
                }
        }
    }

    // A highlight made after the heights changed shows the new heights.
    void layerHighlightFollowsNewHeights()
    {
        Fixture f(3, 2);
        f.setLayers(3, 2, {4, 3, 1, 1, 3, 4});
        QPixmap pm(30, 20);
        pm.fill(Qt::white);
        f.view.setDisplayPixmap(pm);
        f.view.highlightLayerPixels(4);
        QCOMPARE(qAlpha(f.view.displayLabel()->layerOverlay.pixel(5, 5)), 0xA0);
        QCOMPARE(qAlpha(f.view.displayLabel()->layerOverlay.pixel(15, 5)), 0);
        f.view.clearLayerHighlight();
        f.setLayers(3, 2, {1, 4, 1, 1, 1, 1});
        f.view.highlightLayerPixels(4);
        QCOMPARE(qAlpha(f.view.displayLabel()->layerOverlay.pixel(5, 5)), 0);
        QCOMPARE(qAlpha(f.view.displayLabel()->layerOverlay.pixel(15, 5)), 0xA0);
        QCOMPARE(qAlpha(f.view.displayLabel()->layerOverlay.pixel(25, 15)), 0);
    }

    void hoverReadOutAndColourMatchRoundTrip()
    {
        Fixture f(4, 4);
        QPixmap pm(400, 400);
        pm.fill(QColor(200, 100, 50));
        f.view.setDisplayPixmap(pm);
        f.view.resize(500, 500);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view, 30000));
        QVERIFY(f.buildMap());
        const QPoint centre = f.view.displayLabel()->geometry().center();
        QSignalSpy layers(&f.view, &BaseImage::HighlightLayer);
        QTest::mouseMove(&f.view, centre);
        QTRY_VERIFY(layers.count() >= 1);
        const QString tip = f.view.toolTip();
        QVERIFY2(tip.startsWith(QStringLiteral("Color: #c86432\nHue: ")), qPrintable(tip));
        QVERIFY(tip.contains(QStringLiteral("\nShown Size ")));
        QVERIFY(tip.contains(QStringLiteral("\n        Z: ")));
        QCOMPARE(tip.count(QStringLiteral("Z:")), 1);
        const uint8_t bgra[4] = {50, 100, 200, 255};
        QCOMPARE(layers.last().at(0).toInt(), f.view.colorHeight(4, bgra).layer);

        // Color Match: no height line until the answer arrives.
        f.project->luminance_method = 6;
        QSignalSpy pixels(&f.view, &BaseImage::NewPixel);
        QTest::mouseMove(&f.view, centre + QPoint(1, 0));
        QTRY_VERIFY(pixels.count() >= 1);
        QCOMPARE(pixels.last().at(0).value<QImage>().size(), QSize(5, 5));
        QVERIFY(!f.view.toolTip().contains(QStringLiteral("Z:")));
        QImage answer(5, 5, QImage::Format_ARGB32);
        answer.fill(Qt::black);
        answer.setPixel(2, 2, qRgb(0, 3, 0));
        f.view.PixelMatched(0, answer);
        QCOMPARE(f.view.matchedLayer(), 3);
        QCOMPARE(layers.last().at(0).toInt(), 3);
        QVERIFY(f.view.toolTip().endsWith(QStringLiteral("\n        Z: 3")));
        answer.setPixel(2, 2, qRgb(0, 1, 0));
        f.view.PixelMatched(0, answer);
        QVERIFY(f.view.toolTip().endsWith(QStringLiteral("\n        Z: 1"))); // base layer height
        QCOMPARE(f.view.toolTip().count(QStringLiteral("Z:")), 1);
    }

    void dragMimeHoldsTheFilament()
    {
        auto filament = std::make_shared<FilamentDef>(false, QColor(10, 20, 30), QStringLiteral("photo.png"),
                                                      QStringLiteral("#0a141e"), 1.0, QStringLiteral("IMAGE"), 0,
                                                      QColor(Qt::white), 0.0f);
        std::unique_ptr<QMimeData> mime(BaseImage::colorMimeData(filament));
        QVERIFY(mime->hasFormat(QStringLiteral("application/x-color")));
        const QJsonObject json = QJsonDocument::fromJson(mime->data(QStringLiteral("application/x-color"))).object();
        QCOMPARE(json.value(QStringLiteral("Type")).toString(), QStringLiteral("IMAGE"));
        QCOMPARE(json.value(QStringLiteral("Brand")).toString(), QStringLiteral("photo.png"));
        QCOMPARE(json.value(QStringLiteral("Transmissivity")).toDouble(), 1.0);
        QVERIFY(mime->data(QStringLiteral("application/x-color")).contains("\n    "));

        Fixture f(4, 4);
        f.project->imageName = QStringLiteral("photo.png");
        QPixmap pm(100, 100);
        pm.fill(QColor(10, 20, 30));
        f.view.setDisplayPixmap(pm);
        f.view.resize(200, 200);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view, 30000));
        QTest::mousePress(&f.view, Qt::LeftButton, Qt::ControlModifier, f.view.displayLabel()->geometry().center());
        QVERIFY(f.view.dragFilament());
        QCOMPARE(f.view.dragFilament()->color, QColor(10, 20, 30));
        QCOMPARE(f.view.dragFilament()->brand, QStringLiteral("photo.png"));
        QTest::mouseRelease(&f.view, Qt::LeftButton, Qt::ControlModifier, f.view.displayLabel()->geometry().center());
    }

    void contextMenus()
    {
        Fixture f(4, 4);
        QPixmap pm(100, 100);
        pm.fill(QColor(10, 200, 30));
        f.view.setDisplayPixmap(pm);
        f.view.resize(200, 200);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view, 30000));
        const QPoint at = f.view.displayLabel()->geometry().center();
        QStringList texts;
        QSignalSpy found(&f.view, &BaseImage::FindFilamentColor);
        closeNextMenu(&texts, QStringLiteral("Find Closest Filament"));
        QTest::mouseRelease(&f.view, Qt::RightButton, Qt::NoModifier, at);
        QCOMPARE(texts, (QStringList{QStringLiteral("Find Closest Filament"), QStringLiteral("Create Filament"),
                                     QStringLiteral("-"), QStringLiteral("Load New Image")}));
        QCOMPARE(found.count(), 1);
        QCOMPARE(found.last().at(0).value<QColor>(), QColor(10, 200, 30));

        texts.clear();
        f.view.setMeshModel(nullptr);
        closeNextMenu(&texts);
        QTest::mouseRelease(&f.view, Qt::RightButton, Qt::NoModifier, at);
        QCOMPARE(texts, QStringList{QStringLiteral("Load New Image")});
    }

    void screenshots()
    {
        const QString dir = qEnvironmentVariable("TINTARA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("TINTARA_SHOT_DIR not set");
        QDir().mkpath(dir);
        const QString photo = qEnvironmentVariable("TINTARA_SHOT_PHOTO");
        QImage picture(photo);
        if (picture.isNull())
            QSKIP("no photograph");
        picture = picture.scaled(240, 160, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32);
        Fixture f(240, 160);
        f.model.heights.resize(240 * 160);
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 240; ++x) {
                const QColor c = picture.pixelColor(x, y);
                f.model.heights[size_t((159 - y) * 240 + x)] =
                    quint16(std::lround(std::floor(c.lightnessF() * 4.999) * Fixture::kStep));
            }
        f.view.setDisplayPixmap(QPixmap::fromImage(picture));
        f.view.resize(900, 650);
        f.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.view, 30000));
        f.view.fitToArea(QSize(900, 650));
        QVERIFY(f.buildMap());
        f.view.highlightLayerPixels(3);
        QTest::qWait(260);
        f.view.grab().save(dir + QStringLiteral("/view_layer_highlight.png"));
        f.view.clearLayerHighlight();
        f.hover(120, 80);
        f.view.captureSpotFix(1);
        f.view.selectSpotFix(f.project->spotFixes[0].id);
        QTest::qWait(260);
        f.view.grab().save(dir + QStringLiteral("/view_spotfix_outline.png"));
    }
};

QTEST_MAIN(TestBaseImage)
#include "tst_baseimage.moc"
