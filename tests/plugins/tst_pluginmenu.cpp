// The plugins menu and the slider-conflict guard, with a real menu under
// Xvfb: registration, the conflict text, disabled entries with the warning
// entry, the blocked dialog and the refused queries, plans and runs.
#include "FakeProviders.h"
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"

#include <addin_base/PipelineContext.h>
#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// Empty strings are kept as given, which is how conflictTexts makes filaments without a brand or
// without any name.
FilamentDefPtr filament(const QString& brand, const QString& name)
{
    auto f = std::make_shared<FilamentDef>();
    f->brand = brand;
    f->name = name;
    return f;
}

// The intro ends with a blank line and the closing part begins with one, so the layer lines
// between them are joined by single line breaks with none after the last.
const QString kIntro = QStringLiteral("Plugins cannot run while two or more active sliders sit on the same layer.\n\n");
const QString kFix = QStringLiteral(
    "\n\nTo fix: on the Color Core, move or disable sliders until each of the layers above has only one slider "
    "on it, then try running the plugin again.");
} // namespace

// Each test has its own project, shown window, menu and host. setSliders() decides whether the
// guard blocks: two enabled sliders on one layer above 0 are a conflict. A call that opens the
// blocked dialog does not return until the dialog is closed, so answerDialog() has to be called
// before it.
class TestPluginMenu : public QObject
{
    Q_OBJECT

    std::shared_ptr<ProjectState> state;
    std::unique_ptr<QMainWindow> window;
    // Belongs to the window's menu bar, so it is never deleted here and is valid only as long as
    // the window.
    QMenu* menu = nullptr;
    std::unique_ptr<PluginHost> host;
    // The project is given this set as a raw pointer, so it must be unregistered before the set is
    // replaced or destroyed.
    std::unique_ptr<LayerSliders> sliders;

    // Sliders as (layer, enabled, filament) in slider order.
    void setSliders(const QList<std::tuple<int, bool, FilamentDefPtr>>& list)
    {
        // Takes the old set out first, since the assignment in the next line destroys it.
        state->registerSliderSet("color", nullptr, false);
        sliders = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        for (const auto& [layer, enabled, f] : list) {
            const QPointer<LayerSlider> slider = sliders->createSlider(layer, f, nullptr);
            slider->setEnabledState(enabled);
            if (!f)
                slider->colorSlider->filament = nullptr; // a slider whose record was cleared
        }
        state->registerSliderSet("color", sliders.get(), true);
    }

    // Answers the next modal dialog: returns its title and text via the
    // captured strings and clicks its button.
    void answerDialog(QString* title, QString* text)
    {
        // The timer fires inside the dialog's own event loop, while the caller is still blocked.
        // If no such dialog is open, the strings stay as they were and the caller's comparison
        // fails. Both strings must live until the timer has fired.
        QTimer::singleShot(400, this, [title, text] {
            auto* dialog = qobject_cast<AutoResizeButtonDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            *title = dialog->windowTitle();
            *text = dialog->getTextContent();
            // Pictures are saved only if this variable names a folder; the checks do not depend on
            // it.
            const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
            if (!shots.isEmpty())
                dialog->grab().save(shots + "/plugin_blocked_dialog.png");
            const auto buttons = dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON);
            // Clicking the button ends the modal loop and lets the blocked call return.
            if (!buttons.isEmpty() && buttons.first()->text() == QLatin1String("OK"))
                buttons.first()->click();
        });
    }

private slots:
    void init()
    {
        state = std::make_shared<ProjectState>();
        state->StopRedrawTimer();
        window = std::make_unique<QMainWindow>();
        menu = window->menuBar()->addMenu("Plugins");
        window->resize(1200, 800); // the blocked dialog takes at most a third of it
        window->show();
        host = std::make_unique<PluginHost>(state.get(), menu, window.get());
    }
    void cleanup()
    {
        // The host goes first, as it was given raw pointers to the project, the menu and the
        // window. The slider set is then unregistered before it is destroyed, and the project goes
        // last.
        host.reset();
        state->registerSliderSet("color", nullptr, false);
        sliders.reset();
        window.reset();
        state.reset();
    }

    // The name is the brand, a space and the name. A "Generic" brand is left out in any letter
    // case, but only if there is a name to show instead. Without a filament, brand and name are
    // ignored.
    void displayNames_data()
    {
        QTest::addColumn<bool>("has");
        QTest::addColumn<QString>("brand");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << false << "B" << "N" << "(no filament assigned)";
        QTest::newRow("brand and name") << true << "B" << "N2" << "B N2";
        QTest::newRow("generic brand") << true << "Generic" << "N1" << "N1";
        QTest::newRow("generic any case") << true << "gEnErIc" << "N1" << "N1";
        QTest::newRow("name only") << true << "" << "N" << "N";
        QTest::newRow("brand only") << true << "B" << "" << "B";
        QTest::newRow("generic only") << true << "Generic" << "" << "Generic";
        QTest::newRow("unnamed") << true << "" << "" << "(unnamed filament)";
    }
    void displayNames()
    {
        QFETCH(bool, has);
        QFETCH(QString, brand);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(PluginHost::filamentDisplayName(has, brand, name), shown);
    }

    // Two names are joined by "and" alone; from three on there is also a comma before the "and".
    void quotedLists()
    {
        QCOMPARE(PluginHost::quotedNameList({}), QString());
        QCOMPARE(PluginHost::quotedNameList({"A"}), QString("\"A\""));
        QCOMPARE(PluginHost::quotedNameList({"A", "B"}), QString("\"A\" and \"B\""));
        QCOMPARE(PluginHost::quotedNameList({"A", "B", "C"}), QString("\"A\", \"B\", and \"C\""));
        QCOMPARE(PluginHost::quotedNameList({"A", "B", "C", "D"}), QString("\"A\", \"B\", \"C\", and \"D\""));
    }

    void conflictTexts()
    {
        QVERIFY(host->checkSliderConflicts().isEmpty());
        setSliders({{4, true, filament("Generic", "N1")}, {4, true, filament("B", "N2")}});
        // Layers are counted from 0 in the project and from 1 in the text, so layer 4 reads as
        // "Layer #5".
        QCOMPARE(host->checkSliderConflicts(), kIntro + "  • Layer #5: \"N1\" and \"B N2\"" + kFix);

        // Three on one layer listed once; layers ascending; disabled and
        // layer-0 sliders never count.
        setSliders({{7, true, filament("Generic", "A")},
                    {2, true, nullptr},
                    {7, true, filament("B", "")},
                    {2, true, filament("", "")},
                    {7, true, filament("C", "D")},
                    {3, true, filament("X", "Y")},
                    {3, false, filament("X", "Z")},
                    {0, true, filament("X", "Y")},
                    {0, true, filament("X", "Y")}});
        // Layer 2 becomes #3 and comes first although a slider on 7 was added before it. Within a
        // layer the names keep slider order. A cleared record and a filament with both strings
        // empty get different texts.
        QCOMPARE(host->checkSliderConflicts(),
                 kIntro + "  • Layer #3: \"(no filament assigned)\" and \"(unnamed filament)\"\n"
                          "  • Layer #8: \"A\", \"B\", and \"C D\"" + kFix);

        // One enabled and one disabled slider on layer 3 make no conflict, nor do two enabled ones
        // on layer 0.
        setSliders({{3, true, filament("X", "Y")}, {3, false, filament("X", "Z")}, {0, true, nullptr},
                    {0, true, nullptr}});
        QVERIFY(host->checkSliderConflicts().isEmpty());

        // Pool threads see the copy the GUI thread keeps.
        setSliders({{4, true, filament("Generic", "N1")}, {4, true, filament("B", "N2")}});
        // Refreshed by hand, so that the worker finds the new sliders in the copy.
        host->refreshProjectSnapshot();
        QString fromPool;
        QThread* worker = QThread::create([this, &fromPool] { fromPool = host->checkSliderConflicts(); });
        worker->start();
        // fromPool is a local written by the worker, so it may be read only after the thread has
        // ended.
        worker->wait();
        delete worker;
        QCOMPARE(fromPool, host->checkSliderConflicts());
    }

    void entriesFollowTheGuard()
    {
        // The parent is the test object and not the host, so the host does not own this entry.
        auto* action = new QAction("Nest", this);
        auto* sub = new QMenu("Flatten");
        sub->addAction("Flat fill");
        host->registerAction(action, "Plugins");
        host->registerMenu(sub, "Flattener");
        QVERIFY(action->isEnabled());
        QVERIFY(menu->actions().contains(action));
        QVERIFY(menu->actions().contains(sub->menuAction()));
        // The warning entry does not exist until a conflict is first met.
        QCOMPARE(host->warningEntry(), nullptr);

        setSliders({{4, true, filament("Generic", "N1")}, {4, true, filament("B", "N2")}});
        // Emitted by hand: the guard is checked when the menu is about to open, and this runs the
        // check without showing a popup.
        emit menu->aboutToShow();
        QVERIFY(!action->isEnabled());
        QVERIFY(!sub->menuAction()->isEnabled());
        QAction* warning = host->warningEntry();
        QVERIFY(warning);
        QVERIFY(warning->isEnabled());
        QVERIFY(warning->isVisible());
        QCOMPARE(warning->text(), QString("Plugin actions disabled — click for details"));
        QCOMPARE(warning->toolTip(), host->checkSliderConflicts());
        QCOMPARE(warning->statusTip(), host->checkSliderConflicts());
        QCOMPARE(warning->whatsThis(), host->checkSliderConflicts());
        const QList<QAction*> entries = menu->actions();
        // The separator and the warning are placed ahead of the plugins' entries, which keep their
        // order behind them.
        QVERIFY(entries[0]->isSeparator());
        QCOMPARE(entries[1], warning);
        QCOMPARE(entries[2], action);
        const QString shots = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            menu->popup(window->mapToGlobal(QPoint(10, 30)));
            QTest::qWait(300);
            QGuiApplication::primaryScreen()->grabWindow(0).copy(QRect(window->geometry().topLeft(), QSize(500, 200)))
                .save(shots + "/plugins_menu.png");
            menu->hide();
        }

        // The warning entry opens the blocked dialog; OK closes it.
        QSignalSpy warned(host.get(), &PluginHost::PluginWarning);
        QString title, text;
        // Must come before trigger(), which returns only once the dialog is closed.
        answerDialog(&title, &text);
        warning->trigger();
        QCOMPARE(title, QString("Plugin Execution Blocked"));
        QCOMPARE(text, host->checkSliderConflicts());
        QCOMPARE(warned.size(), 1);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // Resolved: the next opening re-enables everything.
        setSliders({{4, true, filament("Generic", "N1")}, {5, true, filament("B", "N2")}});
        emit menu->aboutToShow();
        QVERIFY(action->isEnabled());
        QVERIFY(sub->menuAction()->isEnabled());
        QVERIFY(!warning->isVisible());
        // The separator at the top is hidden together with the warning.
        QVERIFY(!menu->actions()[0]->isVisible());
        QCOMPARE(host->warningEntry(), warning); // reused, never removed
        // This menu was made without a parent, so the test has to delete it.
        delete sub;
    }

    void refusedWork()
    {
        FakeProvider provider("P", {"output.stl"}, {"output.stl"});
        host->indexPlugin(&provider);
        setSliders({{1, true, filament("B", "N")}, {1, true, filament("B", "M")}});
        const QString message = host->checkSliderConflicts();
        QSignalSpy warned(host.get(), &PluginHost::PluginWarning);

        QString title, text;
        // Each call answers one dialog only, so it is repeated before the second query.
        answerDialog(&title, &text);
        QObject owner;
        QVERIFY(host->optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).isEmpty());
        QCOMPARE(title, QString("Plugin Execution Blocked"));
        QCOMPARE(text, message);
        // Cleared so that the second comparison cannot pass on the first dialog's title.
        title.clear();
        answerDialog(&title, &text);
        QVERIFY(host->optionSessionsFor("*", nullptr, &owner, nullptr, {}, {}).isEmpty());
        QCOMPARE(title, QString("Plugin Execution Blocked"));
        QCOMPARE(warned.size(), 2);

        FakeSession session("output.stl");
        QString error;
        // Plans and runs report through the error string and open no dialog, so no answer is
        // prepared here.
        QVERIFY(host->planJobs({&session}, nullptr, {}, &error).isEmpty());
        QCOMPARE(error, message);
        // Emptied before each call to show that every one of them sets the message itself.
        error.clear();
        QVERIFY(host->planJobsWithOverrides({&session}, nullptr, {}, {}, {}, &error).isEmpty());
        QCOMPARE(error, message);
        PipelineContext context;
        error.clear();
        QVERIFY(!host->runLoosePlan({LooseJob{"output.stl", {}, nullptr, {}, {}}}, &context, &error));
        QCOMPARE(error, message);
        QVERIFY(provider.ran.isEmpty());
        // Two session queries, two plans and one run: five refusals, one signal each.
        QCOMPARE(warned.size(), 5);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);

        // The pool form reports it through its signal.
        QSignalSpy finished(host.get(), &PluginHost::loosePlanFinished);
        host->runLoosePlanAsync({LooseJob{"output.stl", {}, nullptr, {}, {}}}, &context);
        // The result arrives through the event loop. Waiting for it here also keeps context alive
        // until the run has reported.
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(finished[0][1].toBool(), false);
        QCOMPARE(finished[0][2].toString(), message);
    }

    void reRegistration()
    {
        // Owned by the host: replaced and deleted.
        QPointer<QAction> first = new QAction("Run", host.get());
        auto* second = new QAction("Run", host.get());
        host->registerAction(first, "Plugins");
        host->registerAction(second, "Plugins");
        QVERIFY(!menu->actions().contains(first.data()));
        QVERIFY(menu->actions().contains(second));
        // The key is the scope and the entry's text joined by an underscore, so a second "Run" in
        // "Plugins" takes the place of the first.
        QCOMPARE(host->registeredAction("Plugins_Run"), second);
        // The old action is deleted later and not during the call, so the event loop has to run
        // first.
        QTRY_VERIFY(first.isNull());

        // Owned by the plugin: replaced, kept alive.
        QPointer<QAction> pluginOwned = new QAction("Other");
        QAction pluginOwned2("Other");
        host->registerAction(pluginOwned, "Scope");
        host->registerAction(&pluginOwned2, "Scope");
        // A deletion the host asked for would be carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!pluginOwned.isNull());
        QVERIFY(!menu->actions().contains(pluginOwned.data()));
        QVERIFY(menu->actions().contains(&pluginOwned2));
        delete pluginOwned;

        QPointer<QMenu> oldMenu = new QMenu("Tools");
        QMenu newMenu("Tools");
        host->registerMenu(oldMenu, "P");
        host->registerMenu(&newMenu, "P");
        QVERIFY(!menu->actions().contains(oldMenu->menuAction()));
        QVERIFY(menu->actions().contains(newMenu.menuAction()));
        QVERIFY(!oldMenu.isNull()); // not the host's
        delete oldMenu;

        // A plugin's action that goes with its plugin leaves nothing dangling.
        auto* transient = new QAction("Gone", this);
        host->registerAction(transient, "X");
        // Deleted while still registered. The menu check that follows goes through the entries
        // again and must still reach the living ones, such as second.
        delete transient;
        setSliders({{2, true, nullptr}, {2, true, nullptr}});
        emit menu->aboutToShow();
        QVERIFY(!second->isEnabled());
        // Null entries are accepted and do nothing; getting past both calls is the whole check.
        host->registerAction(nullptr, "X");
        host->registerMenu(nullptr, "X");
    }

    void registrationShowsTheMenu()
    {
        // Hidden first, so that only the registration can have made it visible again.
        menu->menuAction()->setVisible(false);
        host->registerAction(new QAction("Show me", host.get()), "Plugins");
        QVERIFY(menu->menuAction()->isVisible());
    }

    void withoutAMenu()
    {
        // A second host on the same project, so the conflict set up below holds for it as well.
        PluginHost bare(state.get(), nullptr, nullptr);
        auto* action = new QAction("Nest", &bare);
        QMenu sub("Flatten");
        bare.registerAction(action, "Plugins");
        bare.registerMenu(&sub, "Flattener");
        // Entries are recorded under their keys even with no menu to put them in.
        QCOMPARE(bare.registeredAction("Plugins_Nest"), action);
        QCOMPARE(bare.registeredMenu("Flattener_Flatten"), &sub);
        setSliders({{2, true, nullptr}, {2, true, nullptr}});
        // There are entries and a conflict, but with no menu no warning entry may be made.
        bare.refreshPluginActions();
        QCOMPARE(bare.warningEntry(), nullptr);
        // No main window: a blocked query warns without a dialog.
        QSignalSpy warned(&bare, &PluginHost::PluginWarning);
        QObject owner;
        QVERIFY(bare.optionSessions({"*"}, nullptr, &owner, nullptr, {}, {}).isEmpty());
        QCOMPARE(warned.size(), 1);
        // An empty message counts as no conflict, so no further warning is sent.
        bare.showExecutionBlocked(QString());
        QCOMPARE(warned.size(), 1);
    }
};

QTEST_MAIN(TestPluginMenu)
#include "tst_pluginmenu.moc"
