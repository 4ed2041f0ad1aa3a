// Construction, wiring and shutdown of the main window: the window is built
// as main builds it (temporary HOME, llvmpipe GL under Xvfb) and checked
// through its members and the effects of its connections.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowForm.h"

#include "../support/PostedEvents.h"
#include "../support/LogCapture.h"
#include "../support/WindowTestEnv.h"

#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "layers/SliderControl.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/ImageEditRender.h"
#include "render/OffscreenRenderer.h"
#include "services/SystemTheme.h"
#include "startup/UserSettings.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMutexLocker>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

// Builds a MainWindow in each test, then reads its members directly and emits its components'
// signals to prove that the connections work. Settings, the theme probe and the version resource
// must be in place before the window is built, because the constructor uses them. A new window has
// no renderer threads yet; startRenderers() turns the event loop until both run, and the tests of
// painting and of stopping or destroying running threads call it first. The environment is reset
// before each test, and process-wide changes are undone after it.
class TestMainWindow : public QObject
{
    Q_OBJECT

    WindowTestEnv env;

    // Call this before building the window. The local QSettings object writes the file when it is
    // destroyed at the end of the function, so the constructor then finds both values.
    void writeUserSettings(int numSliders, int checkpointInterval)
    {
        QSettings file(env.inConfig(QStringLiteral(".usersettings.ini")), QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Geometry"));
        file.setValue(QStringLiteral("NumSliders"), numSliders);
        file.setValue(QStringLiteral("CheckpointInterval"), checkpointInterval);
        file.endGroup();
    }

    // Lets the zero-delay timers run: the renderer threads start there.
    static void startRenderers(MainWindow &window)
    {
        // Both pointers are null until the timers have fired. This wait has to succeed before the
        // next one, which calls isRunning() through them.
        QTRY_VERIFY_WITH_TIMEOUT(window.editRendererThread && window.matchRendererThread, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(window.editRendererThread->isRunning() && window.matchRendererThread->isRunning(),
                                 30000);
    }

private slots:
    void initTestCase() { WindowTestEnv::initResources(); }

    void init() { env.reset(); }

    void cleanup()
    {
        // The probe, the version resource name and the application style sheet outlive the window.
        // Undoing them here rather than in the tests also covers a test that returns early on a
        // failed check.
        setSystemDarkThemeProbe({});
        MainWindow::setVersionResource(QStringLiteral(":/version.txt"));
        qApp->setStyleSheet(QString());
    }

    void logLinesComeInConstructionOrder()
    {
        LogCapture log;
        {
            // The inner scope destroys the window before the log is examined, so lines from its
            // destruction may follow the expected ones.
            MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
            QVERIFY(window.isConstructionDone());
        }
        // The lines the constructor writes itself, in the order of its phases
        // (the components called in between add their own lines).
        const QStringList expected{
            "Creating MainWindow", "Tintara Version ", "ui Setup", "Initialize Combo Boxes",
            "Settings Loaded\nLoading Filaments", "Filament Loaded", "Color Channel Controls Created",
            "Keyboard Shortcuts Created", "Main GL Canvas Created", "Creating Offscreen Renderers",
            "Offscreen Renderers Created", "Widgets Registered for Undo", "Initializing Color Sliders",
            "Color Sliders created and connected", "User Settings Dialog Created", "Light/Dark Mode and Style Set",
            "Create Color Core and Mesh Core", "Color Core Created", "Mesh Core Created", "Arrange Grid Layouts",
            "Create Filament/Help/Color Aware Options", "Installed event filters",
            "Launching Offscreen Renderer Threads", "Loading Settings", "Load Defaults", "Defaults Loaded",
            "MainWindow created"};
        // Index of the next expected line. It moves on only at a match and other lines are
        // skipped: for expected A, B, the log A, x, B passes, while B, A stops at index 1 and the
        // message names B. At the end of the list value() gives an empty string instead of
        // failing.
        qsizetype at = 0;
        for (const QString &line : log.lines())
            if (at < expected.size() && line.startsWith(expected.at(at)))
                ++at;
        QVERIFY2(at == expected.size(), qPrintable(QStringLiteral("missing or out of order: ") + expected.value(at)
                                                   + QStringLiteral("\nlog:\n") + log.lines().join(u'\n')));
        // The version line carries the build's version text and its suffix.
        const QString versionLine = log.lines().filter(QStringLiteral("Tintara Version ")).value(0);
        QVERIFY2(versionLine.contains(QStringLiteral("\"v")), qPrintable(versionLine));
    }

    void themeFollowsSettingAndSystem_data()
    {
        QTest::addColumn<QVariant>("themeSetting");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<int>("expectedTheme");
        QTest::addColumn<QColor>("background");
        const QColor dark(25, 35, 45);
        const QColor light(250, 250, 250);
        // An invalid QVariant stands for a setting that isn't stored. The theme member is then -1
        // and the system probe decides the colour.
        QTest::newRow("absent, dark system") << QVariant() << true << -1 << dark;
        QTest::newRow("absent, light system") << QVariant() << false << -1 << light;
        QTest::newRow("0 on a dark system") << QVariant(0) << true << 0 << light;
        QTest::newRow("1 on a light system") << QVariant(1) << false << 1 << dark;
        // The stored 5 is kept in the theme member as it is, but the colours are the light ones
        // even though the system is dark.
        QTest::newRow("other value is light") << QVariant(5) << true << 5 << light;
    }

    void themeFollowsSettingAndSystem()
    {
        QFETCH(QVariant, themeSetting);
        QFETCH(bool, systemDark);
        QFETCH(int, expectedTheme);
        QFETCH(QColor, background);
        // For the "absent" rows the key must stay out of the file altogether, since storing a 0
        // would select light and bypass the probe.
        if (themeSetting.isValid())
            WindowTestEnv::programSettings().setValue(QStringLiteral("Theme"), themeSetting);
        // The flag is captured by value because the probe stays installed until cleanup(), when
        // this function's locals are already gone.
        setSystemDarkThemeProbe([systemDark] { return systemDark; });

        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QCOMPARE(window.theme, expectedTheme);
        QCOMPARE(window.glCanvas->background, background);
        QCOMPARE(window.colorAnalysisRender->backgroundColor(), background);
        // Every combo box of the window gets the "Windows" widget style
        // (seen once the theme's style sheet no longer wraps it).
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        qApp->setStyleSheet(QString());
        const QList<QComboBox *> boxes = window.findChildren<QComboBox *>();
        // Without this check the loop below would pass on an empty list without testing a single
        // box.
        QVERIFY(!boxes.isEmpty());
        for (QComboBox *box : boxes)
            QCOMPARE(box->style()->name().toLower(), QStringLiteral("windows"));
    }

    void userSliderCountReachesBothPanels()
    {
        writeUserSettings(7, 10);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QCOMPARE(window.colorCoreSliders->sliderCount(), 7);
        QCOMPARE(window.meshCoreSliders->sliderCount(), 7);
        // The mesh panel's sliders use the colour panel's slider font.
        auto *colorTd = window.colorCoreSliders->findChild<QDoubleSpinBox *>(QStringLiteral("SliderTD"));
        QVERIFY(colorTd);
        const QList<QDoubleSpinBox *> meshTds =
            window.meshCoreSliders->findChildren<QDoubleSpinBox *>(QStringLiteral("SliderTD"));
        // The count shows that the font loop covers all seven sliders rather than an empty or
        // partial list.
        QCOMPARE(meshTds.size(), 7);
        for (QDoubleSpinBox *box : meshTds)
            QCOMPARE(box->font(), colorTd->font());
        // The settings file is read after the snapshot trees were made: they
        // keep the built-in checkpoint interval.
        QCOMPARE(window.userTreeManager->checkpointInterval, 50);
        QCOMPARE(window.autosaveTreeManager->checkpointInterval, 50);
        // The 10 from the file does arrive in the user settings, which shows that the 50 in the
        // trees isn't caused by a failed read.
        QCOMPARE(window.userSettings->checkpointInterval, 10);
    }

    void userLimitsBoundTheSizeControls()
    {
        QSettings file(env.inConfig(QStringLiteral(".usersettings.ini")), QSettings::IniFormat);
        file.beginGroup(QStringLiteral("Geometry"));
        file.setValue(QStringLiteral("MaximumWidthMM"), 321.0);
        file.setValue(QStringLiteral("MaximumHeightMM"), 222.0);
        file.setValue(QStringLiteral("MaximumDepthMM"), 17.0);
        file.endGroup();
        // This settings object lives until the end of the test, so its destructor would write too
        // late for the constructor below. sync() puts the values on disk now.
        file.sync();
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QCOMPARE(window.ui->widthInMM->maximum(), 321.0);
        QCOMPARE(window.ui->heightInMM->maximum(), 222.0);
        QCOMPARE(window.ui->maxDepth->maximum(), 17.0);
        QVERIFY(!window.ui->widthInMM->isEnabled());
        // The value 100 lies inside the new limit of 321, so changing the maximum doesn't clamp
        // it.
        QCOMPARE(window.ui->widthInMM->value(), 100.0);
        QCOMPARE(window.ui->heightInMM->minimum(), 5.0);
        QVERIFY(!window.ui->actionExport_STL->isEnabled());
    }

    void controlsReachTheProjectState()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        ProjectState *project = window.projectState.get();
        // Blocked during construction, flowing afterwards.
        QVERIFY(!project->signalsBlocked());

        // The range is set first because a slider clamps its value: with a maximum below 7,
        // setValue(7) would store the maximum instead.
        window.ui->smoothingSlider->setMaximum(20);
        window.ui->smoothingSlider->setValue(7);
        QCOMPARE(project->smoothing, 7);
        // setChecked() has no effect on a button that isn't checkable, so this makes sure the next
        // line can toggle it.
        window.ui->negativePushButton->setCheckable(true);
        // Taking the opposite of the project's state forces a change. Setting a button to the
        // state it already has emits no toggled signal, and the connection would go untested.
        window.ui->negativePushButton->setChecked(!project->negative);
        QCOMPARE(project->negative, window.ui->negativePushButton->isChecked());
        window.ui->extraGapSlider->setRange(0, 10);
        window.ui->extraGapSlider->setValue(3);
        QCOMPARE(project->extra_gap, 3);
        window.ui->actionQuantize->setCheckable(true);
        window.ui->actionQuantize->setChecked(!project->quantizeLayers);
        QCOMPARE(project->quantizeLayers, window.ui->actionQuantize->isChecked());

        // The colour panel's slider values reach the project's slider list.
        const std::vector<QUuid> ids{QUuid::createUuid(), QUuid::createUuid()};
        // The signal is emitted by hand, with one value for each id, so the test needs no real
        // slider movement.
        emit window.colorCoreSliders->ValueUpdate(ids, {0.4f, 0.8f}, {}, {});
        QCOMPARE(project->sliderIds, ids);
        // The mesh panel's values do not.
        emit window.meshCoreSliders->ValueUpdate({QUuid::createUuid()}, {0.2f}, {}, {});
        // The mesh panel sent a newly created id, so if its signal were connected to this list,
        // the comparison would fail.
        QCOMPARE(project->sliderIds, ids);
    }

    void coreMasksReachTheProjectState()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        ProjectState *project = window.projectState.get();
        // Both controls feed the same project state, so each pass has to leave the masks empty.
        // Otherwise the second control could pass on entries left by the first.
        for (ColorCoreControl *core : {window.colorCore, window.meshCore}) {
            emit core->LayerMask(3, Masks::Disabled, true);
            // count() asks whether the key is present, so unmasking has to take layer 3 out of the
            // container, not merely mark it as off.
            QVERIFY(project->disabled_match_layers.count(3));
            emit core->LayerMask(3, Masks::Disabled, false);
            QVERIFY(!project->disabled_match_layers.count(3));
            emit core->FullLayerMask({{2, true}, {5, true}}, Masks::Transparent);
            // A full mask replaces the whole map: after layers 2 and 5 are sent it holds exactly
            // those two, and an empty map clears it.
            QCOMPARE(project->transparent_mask_layers, (std::map<int, bool>{{2, true}, {5, true}}));
            emit core->FullLayerMask({}, Masks::Transparent);
            QVERIFY(project->transparent_mask_layers.empty());
        }
    }

    void coreSelectionsMirrorEachOther()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        const QRect band(0, 40, 80, 60);
        // Runs the same check in both directions, colour to mesh and then mesh to colour. Each
        // pass ends with the receiving side cleared, so the second starts without a selection.
        for (auto [from, to] : {std::pair{window.colorCore, window.meshCore}, std::pair{window.meshCore, window.colorCore}}) {
            // Emitting the signal directly doesn't set a selection on the sender itself. A
            // rectangle found there afterwards could only have come back from the other control.
            emit from->SelectionUpdated(band);
            QCOMPARE(to->selectionRect(), band);
            QVERIFY(from->selectionRect().isNull()); // no echo back
            emit from->Clear(SliderPtr());
            QVERIFY(to->selectionRect().isNull());
        }
        // A project that needs more sliders gets them on both panels.
        const int meshBefore = window.meshCoreSliders->sliderCount();
        // The request is relative to the current count, so the test doesn't depend on the default:
        // with 10 sliders it would ask for 12, and both panels must reach that.
        emit window.projectState->SlidersNeeded(meshBefore + 2);
        QCOMPARE(window.meshCoreSliders->sliderCount(), meshBefore + 2);
        QCOMPARE(window.colorCoreSliders->sliderCount(), meshBefore + 2);
    }

    void renderersStartFromTheEventLoop()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        // Nothing runs before the event loop turns.
        QVERIFY(!window.editRendererThread);
        QVERIFY(!window.matchRendererThread);
        // The spies are attached before the event loop turns, as the objects are added once the
        // renderers start and earlier signals can't be recovered.
        QSignalSpy editAdded(window.editRenderer, &OffscreenRenderer::RenderObjectAdded);
        QSignalSpy matchAdded(window.matchRenderer, &OffscreenRenderer::RenderObjectAdded);
        startRenderers(window);
        QTRY_COMPARE(editAdded.size(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(matchAdded.size(), 2, 30000);
        // The cast gives the member the interface pointer type that the signal carries, so both
        // sides compare as the same type. The index fixes the order: the image edit object comes
        // first in its renderer, the colour match object second in the other.
        QCOMPARE(editAdded.at(0).at(0).value<IRenderObject *>(), static_cast<IRenderObject *>(window.imageEditRender.get()));
        QCOMPARE(matchAdded.at(1).at(0).value<IRenderObject *>(),
                 static_cast<IRenderObject *>(window.baseImage->colorMatchRender()));
        // The render object must belong to the renderer's thread, because that decides where its
        // queued slots and events are handled.
        QCOMPARE(window.imageEditRender->thread(), window.editRendererThread);
    }

    void quittingStopsTheRenderersOnce()
    {
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(window);
        // Both are switched on by hand, so that finding them inactive later proves that the
        // clean-up switched them off.
        window.imageEditRender->setActive(true);
        window.colorMatchRender->setActive(true);
        // aboutToQuit reaches the clean-up one event-loop turn later.
        QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        // Still running right after the signal, since the clean-up is deferred. The wait below
        // turns the event loop that lets it happen.
        QVERIFY(window.editRendererThread->isRunning());
        QTRY_VERIFY_WITH_TIMEOUT(window.editRendererThread->isFinished() && window.matchRendererThread->isFinished(),
                                 30000);
        QVERIFY(!window.imageEditRender->isActive());
        QVERIFY(!window.colorMatchRender->isActive());
        QVERIFY(window.colorAnalysisRender->isActive()); // left alone
        // A second clean-up finds nothing left to do.
        window.ThreadCleanup();
        // The thread objects themselves outlive the clean-up. They are finished but not deleted,
        // so the window's pointers can still be used here.
        QVERIFY(window.editRendererThread->isFinished());
        QVERIFY(window.matchRendererThread->isFinished());
    }

    void destructionWaitsForWorkersAndFreesTheProjectLast()
    {
        auto window = std::make_unique<MainWindow>(QCoreApplication::applicationDirPath(), QString(), nullptr);
        startRenderers(*window);
        QStringList order;
        std::atomic<bool> taskDone{false};
        // Keeps a worker of the global pool busy for 300 ms, so that the window is destroyed while
        // a task is still running. The task writes to a local variable, so it must end before this
        // function returns.
        QThreadPool::globalInstance()->start([&taskDone] {
            QThread::msleep(300);
            taskDone = true;
        });
        // Makes a slot that notes one object's destruction. For "image" it appends "image" once
        // the task is done, but "image early" if the object dies while the task still runs.
        const auto record = [&order, &taskDone](const QString &name) {
            return [&order, &taskDone, name] { order.append(name + (taskDone ? QString() : QStringLiteral(" early"))); };
        };
        // Becomes null when the thread object is deleted, so it can be checked after the window
        // that held the plain pointer is gone.
        QPointer<RendererThread> editThread = window->editRendererThread;
        connect(window->baseImage, &QObject::destroyed, this, record(QStringLiteral("image")));
        connect(window->editRendererThread, &QObject::destroyed, this, record(QStringLiteral("edit thread")));
        connect(window->matchRendererThread, &QObject::destroyed, this, record(QStringLiteral("match thread")));
        connect(window->colorCoreSliders.get(), &QObject::destroyed, this, record(QStringLiteral("sliders")));
        connect(window->colorCore, &QObject::destroyed, this, record(QStringLiteral("core")));
        connect(window->projectState.get(), &QObject::destroyed, this, record(QStringLiteral("project")));
        // The destructor has to wait for the pool task before it frees any of the recorded
        // objects, and all six must be gone when it returns.
        window.reset();
        QVERIFY(taskDone);
        QVERIFY(!editThread);
        QCOMPARE(order.size(), 6);
        QVERIFY2(!order.join(u',').contains(QStringLiteral("early")), qPrintable(order.join(u',')));
        // The project has to outlive the other five recorded objects. Their order among themselves
        // isn't checked.
        QCOMPARE(order.last(), QStringLiteral("project"));
    }

    void destructionBeforeTheRenderersStarted()
    {
        // Built and destroyed without an event-loop turn: the renderers and
        // their render objects never reached a thread.
        auto window = std::make_unique<MainWindow>(QCoreApplication::applicationDirPath(), QString(), nullptr);
        // Taken while the window is alive. They turn null when their objects die, which shows that
        // the objects are freed even though no thread ever took them over.
        QPointer<ImageEditRender> edit = window->imageEditRender.get();
        QPointer<ColorMatchRender> match = window->colorMatchRender.get();
        QPointer<OffscreenRenderer> renderer = window->editRenderer;
        window.reset();
        QVERIFY(!edit);
        QVERIFY(!match);
        QVERIFY(!renderer);
        QVERIFY(timersDueWithin(20)); // the dropped zero-delay timers must not fire
    }

    void shownWindowPaintsTheCanvasInTheThemeBackground()
    {
        // A stored 0 selects the light colours whatever the system theme is, so the expected pixel
        // doesn't depend on the machine.
        WindowTestEnv::programSettings().setValue(QStringLiteral("Theme"), 0);
        MainWindow window(QCoreApplication::applicationDirPath(), QString(), nullptr);
        int frames = 0;
        // Connected before the window is shown, so that the first frame is counted as well.
        connect(window.glCanvas.get(), &GLCanvas::redrawn, this, [&frames] { ++frames; });
        window.resize(1600, 1000);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, 30000));
        startRenderers(window);
        QTRY_VERIFY_WITH_TIMEOUT(frames > 0, 30000);
        // Lets the event loop run for another 200 ms after the first counted frame, before the
        // picture is taken.
        QTest::qWait(200);
        const QImage shot = window.grab().toImage();
        // The picture is saved only when the environment variable names a file; the checks don't
        // depend on it.
        if (const QByteArray path = qgetenv("TINTARA_SCREENSHOT"); !path.isEmpty())
            shot.save(QString::fromLocal8Bit(path));
        // The canvas sits in the central grid and shows the light background.
        QWidget *canvas = window.glCanvas.get();
        QVERIFY(canvas->isVisible());
        QVERIFY(window.centralWidget()->isAncestorOf(canvas));
        // The picture shows the whole window, so a point 3 pixels inside the canvas corner has to
        // be converted to window coordinates.
        const QPoint corner = canvas->mapTo(&window, QPoint(3, 3));
        // rgb() reduces both colours to opaque 8-bit values, so a difference in how the two QColor
        // objects store them doesn't matter.
        QCOMPARE(shot.pixelColor(corner).rgb(), QColor(250, 250, 250).rgb());
    }

    void missingVersionEndsConstructionEarly()
    {
        // Has to be set before the window is built, as the constructor reads the version.
        // cleanup() restores the normal name for the next test.
        MainWindow::setVersionResource(QStringLiteral(":/no-such-version.txt"));
        LogCapture log;
        auto window = std::make_unique<MainWindow>(QCoreApplication::applicationDirPath(), QString(), nullptr);
        QVERIFY(log.lines().contains(QStringLiteral("Couldn't open version file.")));
        // The constructor gives up before it sets up the user interface, which is why the central
        // widget and the renderer below are null.
        QVERIFY(!log.lines().contains(QStringLiteral("ui Setup")));
        QVERIFY(!window->isConstructionDone());
        QVERIFY(!window->centralWidget());
        QVERIFY(!window->editRenderer);
        // The project's signals are blocked during construction and stay so here, because the
        // early end comes before they are released.
        QVERIFY(window->projectState->signalsBlocked());
        QVERIFY(timersDueWithin(20));
        // The clean-up must cope with renderers that were never created, also when it is repeated
        // and when the destructor follows.
        window->ThreadCleanup();
        window->ThreadCleanup();
        window.reset(); // no crash
    }
};

// The tests build widgets, so they need the full QApplication that this macro creates, and with it
// a display.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
