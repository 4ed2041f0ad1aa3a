/*
 * Drives the undo coordinator through real widgets and signals, and checks what lands on its undo
 * and redo stacks. The coordinator holds a record of a watched widget's last state and turns an
 * edit into a command from that record to the new state. Macros, the ignore window and suppression
 * decide whether an edit becomes an entry, a child or nothing, while AddToUndo puts in commands
 * built by the caller. The tests share one coordinator, so init resets its stacks and levels and
 * cleanup removes the widgets. Stack copies have the newest entry at the front.
 */
#include <QtTest>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/CoordinatorUndoCommands.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"

using namespace UndoClasses;

namespace {
// A user edit of a spin box: the value changes, then editing finishes.
void editSpin(QSpinBox &spin, int value)
{
    spin.setValue(value);
    // setValue does not emit editingFinished, so the end of the edit is signalled by hand.
    emit spin.editingFinished();
}
} // namespace

class TestUndoCoordinator : public QObject
{
    Q_OBJECT

    UndoCoordinator *undo = nullptr;
    // This list owns the widgets: cleanup unregisters and deletes them, so a test that deletes one
    // itself must keep it out.
    std::vector<QObject *> registered;

    template<typename W>
    W *make()
    {
        auto *w = new W;
        registered.push_back(w);
        // QVERIFY cannot be used here: on failure it does a plain return, which does not compile
        // in a function that returns a pointer.
        if (!undo->registerWidget(w))
            qFatal("registerWidget refused a supported widget");
        return w;
    }

private slots:
    void initTestCase()
    {
        undo = UndoCoordinator::instance(nullptr);
        QCOMPARE(UndoCoordinator::instance(), undo);
        undo->setTimeout(150); // the macro and ignore windows, shortened for the test
    }

    void init()
    {
        undo->ClearUndoState();
        // A test that failed halfway may have left levels raised. Macros are closed before
        // suppression is lowered, because inside an open macro a lowering may only cancel a raise
        // made there.
        while (undo->macroLevel() > 0)
            undo->EndMacro();
        while (undo->suppressLevel() > 0)
            undo->pushSuppress(false);
    }

    void cleanup()
    {
        for (QObject *w : registered) {
            // Also runs after a failed test. Unregistering takes the widget's commands off the
            // stacks while it still exists, so they hold nothing that points to it once it is
            // deleted.
            undo->unregisterWidget(w);
            delete w;
        }
        registered.clear();
    }

    void sliderMoveRecordsAndReplays()
    {
        auto *slider = make<QSlider>();
        // QSlider starts with a maximum of 99, so this is a real change to 100.
        slider->setRange(0, 100); // recorded as a maximum change
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral(" Maximum Changed"));
        undo->ClearUndoState();
        slider->setValue(10);
        slider->setValue(20);
        QCOMPARE(undo->undoStackCopy().size(), size_t(2));
        undo->Undo(false);
        QCOMPARE(slider->value(), 10);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1)); // the replay recorded nothing
        undo->Redo(false);
        QCOMPARE(slider->value(), 20);
        // A full undo passes over the run and restores the value before it.
        undo->Undo(true);
        QCOMPARE(slider->value(), 0);
        // The full step moves both entries over; the run is not fused into one.
        QCOMPARE(undo->redoStackCopy().size(), size_t(2));
        undo->Redo(true);
        QCOMPARE(slider->value(), 20);
    }

    void fullAndSingleStepsOverSpinEdits()
    {
        auto *spin = make<QSpinBox>();
        spin->setValue(1);
        // Makes 1 the recorded state, so the first edit below runs from 1 to 2 and not from 0.
        undo->syncWidget(spin);
        editSpin(*spin, 2);
        editSpin(*spin, 3);
        editSpin(*spin, 4);
        undo->Undo(true);
        QCOMPARE(spin->value(), 1);
        QCOMPARE(undo->redoStackCopy().size(), size_t(3));
        undo->Redo(true);
        QCOMPARE(spin->value(), 4);
        undo->Undo(false);
        QCOMPARE(spin->value(), 3);
        undo->Undo(false);
        QCOMPARE(spin->value(), 2);
        undo->Undo(false);
        QCOMPARE(spin->value(), 1);
    }

    void widgetUndoTextGroupsChangesIntoAMacro()
    {
        auto *spin = make<QSpinBox>();
        spin->setObjectName(QStringLiteral("LayerHeight"));
        // With a text set, the first edit opens a macro of that name and later edits join it while
        // it is open. The object name LayerHeight plays no part in the description.
        undo->setWidgetUndoText(spin, QStringLiteral("Layer Height Changed"));
        editSpin(*spin, 1);
        editSpin(*spin, 2);
        editSpin(*spin, 3);
        // The copy shares the commands, so stack.front() is still the live macro when it is asked
        // for AddChild below.
        auto stack = undo->undoStackCopy();
        QCOMPARE(stack.size(), size_t(1));
        QCOMPARE(stack.front()->description, QStringLiteral("Layer Height Changed Macro"));
        QCOMPARE(stack.front()->children().size(), size_t(3));
        QVERIFY(undo->macroLevel() > 0);
        // Closed one level per timeout after the last change.
        QTRY_COMPARE_WITH_TIMEOUT(undo->macroLevel(), 0, 30000);
        QVERIFY(!stack.front()->AddChild(std::make_shared<SpinUndo>(spin, 5, 4, QString())));
        // The three children go back newest first, 3 to 2 to 1 to 0, as one step.
        undo->Undo(true);
        QCOMPARE(spin->value(), 0);
    }

    void macroPolicyOpensAnIgnoreWindow()
    {
        auto *depth = make<QSpinBox>();
        auto *other = make<QSpinBox>();
        // An edit of depth is recorded and then raises the ignore level for the length of the
        // timeout.
        undo->setWidgetMacroPolicy(depth, QStringLiteral("Base Thickness Changed"));
        editSpin(*depth, 5);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        editSpin(*other, 7); // inside the window: not recorded, but remembered
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->pushIgnore(false);
        editSpin(*other, 8);
        QCOMPARE(undo->undoStackCopy().size(), size_t(2));
        // The entry runs from 7 to 8: the ignored edit still updated the record. Had it not, undo
        // would jump back to 0.
        undo->Undo(false);
        QCOMPARE(other->value(), 7);

        // The window also ends by itself.
        editSpin(*depth, 6);
        QCOMPARE(undo->ignoreLevel(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(undo->ignoreLevel(), 0, 30000);
    }

    void addToUndoJoinsTheNewestEntryUnlessClosedMacro()
    {
        auto *spin = make<QSpinBox>();
        auto *slider = make<QSlider>();
        editSpin(*spin, 3);
        QSignalSpy updated(undo, &UndoCoordinator::updateUndo);
        QSignalSpy added(undo, &UndoCoordinator::addUndo);
        // True means the command joined the newest entry as a child, which is announced as an
        // update and not as an addition.
        QVERIFY(undo->AddToUndo(std::make_shared<SliderUndo>(slider, 4, 0, QStringLiteral("Slider Update"))));
        QCOMPARE(updated.count(), 1);
        QCOMPARE(undo->undoStackCopy().front()->children().size(), size_t(1));

        undo->StartMacro(QStringLiteral("Group"));
        undo->EndMacro();
        // After a closed group the command cannot join, so false here means it became an entry of
        // its own, not that it was refused.
        QVERIFY(!undo->AddToUndo(std::make_shared<SliderUndo>(slider, 5, 4, QStringLiteral("Slider Update"))));
        QCOMPARE(added.count(), 1);
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Slider Update Value Changed"));
    }

    void firstAdditionBecomesChildOfNextCommandOnce()
    {
        auto *slider = make<QSlider>();
        auto *spin = make<QSpinBox>();
        auto early = std::make_shared<SliderUndo>(slider, 9, 0, QStringLiteral("Slider Update"));
        // With nothing on the stack to join, the command becomes an entry and also waits in
        // pendingAdds for the next captured edit.
        QVERIFY(!undo->AddToUndo(early)); // top-level, may be a child
        QCOMPARE(undo->undoStackCopy().front(), UndoPtr(early));
        QCOMPARE(undo->pendingAdds(), size_t(1));
        editSpin(*spin, 1);
        QCOMPARE(undo->undoStackCopy().front()->children().size(), size_t(1));
        QCOMPARE(undo->pendingAdds(), size_t(0));
        // The waiting command was used up by the first edit, so this one gets no child.
        editSpin(*spin, 2);
        QCOMPARE(undo->undoStackCopy().front()->children().size(), size_t(0));
    }

    void recordingAfterUndoKeepsRedo()
    {
        auto *spin = make<QSpinBox>();
        auto *other = make<QSpinBox>();
        editSpin(*spin, 1);
        undo->Undo(true);
        editSpin(*other, 5);
        // A new entry leaves the redo stack alone, unlike QUndoStack, which drops what could be
        // redone on a push.
        QCOMPARE(undo->redoStackCopy().size(), size_t(1));
        undo->Redo(true);
        QCOMPARE(spin->value(), 1);
    }

    void registrationKinds()
    {
        QLabel label;
        QVERIFY(!undo->registerWidget(&label));
        auto *combo = make<QComboBox>();
        QVERIFY(!undo->registerWidget(combo));
        // Filling an empty combo box selects its first item, so the record is synced to A before B
        // is chosen.
        combo->addItems({QStringLiteral("A"), QStringLiteral("B")});
        undo->syncWidget(combo);
        combo->setCurrentIndex(1);
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("B Selected"));
        auto *check = make<QCheckBox>();
        check->setText(QStringLiteral("Invert"));
        check->setChecked(true);
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Invert Toggled"));
        auto *edit = make<QLineEdit>();
        edit->setText(QStringLiteral("name"));
        emit edit->editingFinished();
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Text Changed Value Changed"));
        QVERIFY(!undo->syncWidget(check)); // buttons keep no record
        QVERIFY(undo->captureBaseline(check));
        QVERIFY(!undo->captureBaseline(&label));

        // A programmatic change made the baseline: the next edit starts there.
        auto *spin = make<QSpinBox>();
        spin->setValue(7);
        QVERIFY(undo->captureBaseline(spin));
        editSpin(*spin, 9);
        // Stacks hold base pointers, so the cast checks the kind and gives access to oldValue. The
        // copy is a temporary, but the coordinator's own stack keeps the command alive.
        auto *recorded = dynamic_cast<SpinUndo *>(undo->undoStackCopy().front().get());
        QVERIFY(recorded);
        QCOMPARE(recorded->oldValue, 7);
    }

    void unregisterPurgesStacksChildrenAndAdditions()
    {
        auto *spin = make<QSpinBox>();
        auto *slider = make<QSlider>();
        // The slider ends up in several places, as an entry, a waiting addition and then a child,
        // so the purge has something to find in each.
        QVERIFY(!undo->AddToUndo(std::make_shared<SliderUndo>(slider, 1, 0, QStringLiteral("s"))));
        editSpin(*spin, 1); // takes the early slider command as child
        undo->AddToUndo(std::make_shared<SliderUndo>(slider, 2, 1, QStringLiteral("s")));
        editSpin(*spin, 2);
        undo->Undo(false);
        QVERIFY(undo->unregisterWidget(slider));
        QVERIFY(!undo->unregisterWidget(slider));
        for (const auto &stack : {undo->undoStackCopy(), undo->redoStackCopy()})
            for (const auto &c : stack) {
                QVERIFY(c->target != slider);
                for (const auto &child : c->children())
                    QVERIFY(child->target != slider);
            }
        QCOMPARE(undo->pendingAdds(), size_t(0));
    }

    void undoSkipsCommandsOfUnregisteredWidgets()
    {
        auto *a = make<QSpinBox>();
        // Kept out of make() because the test deletes b itself; cleanup would delete it twice.
        auto *b = new QSpinBox;
        undo->registerWidget(b);
        editSpin(*a, 4);
        editSpin(*b, 9);
        // Taken off the stacks by unregistering; the next undo reaches a.
        undo->unregisterWidget(b);
        delete b;
        undo->Undo(true);
        QCOMPARE(a->value(), 0);
    }

    void macroUndoAndRedoReplayChildrenInOrder()
    {
        auto *slider = make<QSlider>();
        slider->setRange(0, 50);
        auto *spin = make<QSpinBox>();
        undo->ClearUndoState();
        // Programmatic moves, recorded by the caller as in the slider row.
        const auto move = [&](int to) {
            const int from = slider->value();
            {
                // Blocking the signals keeps the coordinator from capturing the move. Syncing then
                // brings its record up to date, so a later edit does not start from the old value,
                // and AddToUndo records the step by hand.
                const QSignalBlocker blocker(slider);
                slider->setValue(to);
            }
            undo->syncWidget(slider);
            undo->AddToUndo(std::make_shared<SliderUndo>(slider, to, from, QStringLiteral("Slider Update")));
        };
        undo->StartMacro(QStringLiteral("Move All Sliders"));
        move(5);
        undo->StartMacro(QStringLiteral("Inner")); // nests, no entry of its own
        move(9);
        editSpin(*spin, 3); // a captured change joins the open macro too
        // Levels are counted: the inner end lowers 2 to 1 and the macro stays open until the outer
        // end.
        undo->EndMacro();
        QCOMPARE(undo->macroLevel(), 1);
        undo->EndMacro();
        QCOMPARE(undo->macroLevel(), 0);

        const auto stack = undo->undoStackCopy();
        QCOMPARE(stack.size(), size_t(1));
        QCOMPARE(stack.front()->description, QStringLiteral("Move All Sliders Macro"));
        // Two slider moves and one spin edit, in one flat list; the inner macro adds no level to
        // it.
        QCOMPARE(stack.front()->children().size(), size_t(3));

        // Children undone newest first: 9 -> 5, then 5 -> 0.
        undo->Undo(true);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(spin->value(), 0);
        QVERIFY(undo->undoStackCopy().empty());
        QVERIFY(!undo->isBusy());
        // Redone in the order recorded: 0 -> 5, then 5 -> 9.
        undo->Redo(true);
        QCOMPARE(slider->value(), 9);
        QCOMPARE(spin->value(), 3);
        // The replay recorded nothing of its own.
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        QCOMPARE(undo->undoStackCopy().front()->children().size(), size_t(3));

        // A macro left open closes one level per timeout.
        undo->StartMacro(QStringLiteral("Left Open"));
        undo->StartMacro(QStringLiteral("Left Open"));
        QCOMPARE(undo->macroLevel(), 2);
        // The level after each timeout, taken at the timeout itself: the
        // middle level lasts one short window, which polling may miss.
        QList<int> levelAfterTimeout;
        for (QTimer *timer : undo->findChildren<QTimer *>())
            connect(timer, &QTimer::timeout, this, [&] { levelAfterTimeout << undo->macroLevel(); });
        QTRY_COMPARE_WITH_TIMEOUT(undo->macroLevel(), 0, 30000);
        QCOMPARE(levelAfterTimeout, QList<int>({1, 0}));
        QVERIFY(!undo->undoStackCopy().front()->AddChild(std::make_shared<SpinUndo>(spin, 1, 0, QString())));
    }

    void macroBelowACommandOfAGoneWidgetIsReplayed()
    {
        auto *slider = make<QSlider>();
        auto *spin = make<QSpinBox>();
        editSpin(*spin, 2);
        undo->StartMacro(QStringLiteral("Group"));
        {
            // Without the blocker the move would be captured as well and the macro would hold it
            // twice.
            const QSignalBlocker blocker(slider);
            slider->setValue(7);
        }
        undo->AddToUndo(std::make_shared<SliderUndo>(slider, 7, 0, QStringLiteral("Slider Update")));
        undo->EndMacro();
        // A command for a widget the coordinator never watched lands on top.
        QSpinBox stranger;
        // The group is closed, so the command becomes an entry on top: spin edit, macro, stranger.
        QVERIFY(!undo->AddToUndo(std::make_shared<SpinUndo>(&stranger, 1, 0, QStringLiteral("x"))));
        QCOMPARE(undo->undoStackCopy().size(), size_t(3));

        // The stranger's command is dropped; the macro is the step undone.
        undo->Undo(false);
        QCOMPARE(slider->value(), 0);
        QCOMPARE(spin->value(), 2);
        // The dropped command does not go to the redo stack; the one entry there is the macro.
        QCOMPARE(undo->redoStackCopy().size(), size_t(1));
        undo->Undo(false);
        QCOMPARE(spin->value(), 0);
    }

    void deletedWidgetIsForgotten()
    {
        auto *keep = make<QSpinBox>();
        auto *gone = new QSpinBox;
        QVERIFY(undo->registerWidget(gone));
        editSpin(*keep, 1);
        // Leaves gone as a child in the undo stack, while its own edit below moves to the redo
        // stack, so deletion has to clean up both.
        undo->AddToUndo(std::make_shared<SpinUndo>(gone, 4, 0, QStringLiteral("child")));
        editSpin(*gone, 5);
        undo->Undo(false);
        delete gone; // never unregistered by its owner

        QVERIFY(!undo->isRegistered(gone));
        for (const auto &stack : {undo->undoStackCopy(), undo->redoStackCopy()})
            for (const auto &c : stack) {
                QVERIFY(c->target != gone);
                for (const auto &child : c->children())
                    QVERIFY(child->target != gone);
            }
        QVERIFY(undo->redoStackCopy().empty());
        undo->Undo(false); // replays only what is left
        QCOMPARE(keep->value(), 0);
        QVERIFY(undo->undoStackCopy().empty());
    }

    void suppressionRaisedBeforeAMacroEndsInside()
    {
        auto *spin = make<QSpinBox>();
        undo->pushSuppress(true);
        undo->StartMacro(QStringLiteral("Paste"));
        undo->pushSuppress(true); // no effect inside the macro ...
        undo->pushSuppress(false); // ... and neither has its lower
        QCOMPARE(undo->suppressLevel(), 1);
        undo->pushSuppress(false); // pairs with the raise before the macro
        QCOMPARE(undo->suppressLevel(), 0);
        undo->EndMacro();

        // A raise inside a macro paired with a lower after it leaves nothing behind.
        undo->pushSuppress(true);
        undo->pushSuppress(false);
        undo->StartMacro(QStringLiteral("Paste"));
        undo->pushSuppress(true);
        undo->EndMacro();
        // The raise inside the macro had no effect, so this lowering has nothing to take back and
        // the level stays at 0.
        undo->pushSuppress(false);
        QCOMPARE(undo->suppressLevel(), 0);
        undo->pushSuppress(true);
        QCOMPARE(undo->suppressLevel(), 1);
        undo->pushSuppress(false);

        undo->ClearUndoState();
        editSpin(*spin, 6);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    }

    void layerMasksOfAColumn()
    {
        auto state = std::make_shared<ProjectState>();
        LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        auto *column = new ColorCoreControl(QStringLiteral("Color Core"), state.get(), &row, nullptr);
        QVERIFY(column->layerCount() >= 10);
        registered.push_back(column);
        // make() builds widgets without arguments, so this column is listed and registered by
        // hand.
        QVERIFY(undo->registerWidget(column));
        // Index 4 is layer 5: the column's calls count from 0, descriptions, signals and maps from
        // 1.
        column->DisableLayer(4, true);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Layer 5 Disable On Toggled"));
        emit column->LayerMask(1, Masks::Disabled, true); // the first layer is never recorded
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));

        column->setMaskedLayers({{5, true}, {7, true}}, Masks::Disabled);
        undo->Undo(false);
        // Layer 5 was disabled by the earlier step, so undoing the second change clears layer 7
        // and leaves 5 set.
        QVERIFY(column->isMasked(4, Masks::Disabled));
        QVERIFY(!column->isMasked(6, Masks::Disabled));
        undo->Undo(false);
        QVERIFY(!column->isMasked(4, Masks::Disabled));
        undo->Redo(false);
        undo->Redo(false);
        QVERIFY(column->isMasked(6, Masks::Disabled));
    }

    void filamentChangesOfALayerSlider()
    {
        auto *slider = new LayerSlider(nullptr);
        auto first = std::make_shared<FilamentDef>();
        // Sets the filament directly, past setFilament, so the coordinator's record has to be
        // synced before the change under test.
        slider->colorSlider->filament = first;
        registered.push_back(slider);
        // A layer slider registers itself with the coordinator when it is built.
        QVERIFY(undo->isRegistered(slider));
        QVERIFY(!undo->registerWidget(slider));
        QVERIFY(undo->syncWidget(slider)); // the record now holds the first filament
        auto second = std::make_shared<FilamentDef>();
        slider->setFilament(second);
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Filament Changed Selected"));
        undo->Undo(true);
        QCOMPARE(slider->filament(), first);
        undo->Redo(true);
        QCOMPARE(slider->filament(), second);
    }

    void undoToWalksToTheGivenEntry()
    {
        auto *spin = make<QSpinBox>();
        auto *other = make<QSpinBox>();
        editSpin(*spin, 1);
        const UndoPtr target = undo->undoStackCopy().front();
        editSpin(*other, 1);
        editSpin(*spin, 2);
        // The given entry is included: all three edits are undone, and both boxes are at 0.
        undo->undoTo(target, true);
        QCOMPARE(spin->value(), 0);
        QCOMPARE(other->value(), 0);
        // The target is the oldest edit and so the first to be redone; the two later ones stay on
        // the redo stack.
        undo->redoTo(target, true);
        QCOMPARE(spin->value(), 1);
        QCOMPARE(other->value(), 0);
    }

    void clearEmitsRemovalNewestFirst()
    {
        auto *spin = make<QSpinBox>();
        editSpin(*spin, 1);
        editSpin(*spin, 2);
        // Taken before clearing, so the removed commands can still be compared by pointer.
        const auto stack = undo->undoStackCopy();
        QSignalSpy removed(undo, &UndoCoordinator::removeUndo);
        undo->ClearUndoState();
        QCOMPARE(removed.count(), 2);
        QCOMPARE(removed.at(0).at(0).value<UndoPtr>(), stack.front());
        QVERIFY(undo->undoStackCopy().empty());
        QVERIFY(undo->redoStackCopy().empty());
    }

    void suppressBlocksCaptureButNotExplicitAdds()
    {
        auto *spin = make<QSpinBox>();
        undo->pushSuppress(true);
        editSpin(*spin, 3);
        QVERIFY(undo->undoStackCopy().empty());
        // False as the stack is empty and there is no entry to join; the command is recorded all
        // the same.
        QVERIFY(!undo->AddToUndo(std::make_shared<SpinUndo>(spin, 3, 0, QStringLiteral("x"))));
        undo->pushSuppress(false);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->Undo(false);
        QCOMPARE(spin->value(), 0);
        undo->Redo(false);
        QCOMPARE(spin->value(), 3);
        undo->ClearUndoState();
        editSpin(*spin, 4); // the record followed the widget while suppressed
        auto *recorded = dynamic_cast<SpinUndo *>(undo->undoStackCopy().front().get());
        QVERIFY(recorded);
        QCOMPARE(recorded->oldValue, 3);
    }
};

QTEST_MAIN(TestUndoCoordinator)
#include "tst_undocoordinator.moc"
