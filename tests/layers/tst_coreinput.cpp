/*
 * Drives two layer-column controls, the Color Core and the Mesh Core, with synthetic keys, mouse
 * events, menus and drops, and checks the slider values, mask words, selections, copies and undo
 * steps that result. Nearly every test builds its own CoreFixture, places sliders with setLayers,
 * makes a selection through selectionToJson, sends one input and compares the outcome. Tests that
 * depend on the real pointer or on exposed widgets show the window first and wait for it. Menus
 * and selection drags go through static runner hooks, which init() resets before each test so that
 * no lambda from an earlier test is called.
 */
#include "CoreFixture.h"
#include "../support/ScreenshotFolder.h"

#include <QAction>
#include <QDrag>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMimeData>
#include <QRubberBand>
#include <QSignalSpy>
#include <QtTest>

#include <set>

namespace {
// Sets the first sliders of the row in order and leaves the rest as they are, so {10, 15} on a
// four-slider row keeps sliders 2 and 3 at their old values. The list must not be longer than the
// row, since the index is not checked.
void setLayers(LayerSliders &row, const std::vector<int> &values)
{
    for (size_t i = 0; i < values.size(); ++i)
        row.sliders[i]->setValue(values[i]);
}

// Collects the row's values without regard to which slider holds which. Tests use it where a drop
// or paste may fill any free slider. A multiset keeps duplicates, so the number of sliders resting
// at 0 is compared as well.
std::multiset<int> values(const LayerSliders &row)
{
    std::multiset<int> result;
    for (const auto &s : row.sliders)
        result.insert(s->value());
    return result;
}

// Puts the real pointer over a box's centre.
void pointAt(LayerBox *box)
{
    QCursor::setPos(box->mapToGlobal(box->rect().center()));
    // The window system may move the pointer with a delay, so this polls until the position has
    // arrived. Keys that act on the box under the cursor would otherwise be sent while the pointer
    // is still elsewhere.
    QTRY_COMPARE(QCursor::pos(), box->mapToGlobal(box->rect().center()));
}

// Sends a key release, not a press, straight to the widget. Qt passes an ignored key event on to
// the parent widgets, so false means that neither the widget nor a parent up to its window took
// the key.
bool sendKey(QWidget *w, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent event(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(w, &event);
    return event.isAccepted();
}

// Copies the entry texts out of the menu, with "-" for a separator, so that the order and grouping
// of a menu can be compared as one plain list.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Builds the JSON of a core fragment: one object per slider with its layer offset and filament id,
// plus the height of the whole fragment. The total is independent of the offsets, so a fragment
// may reach above its last slider.
QJsonObject fragmentOf(const QList<QPair<int, QUuid>> &entries, int total)
{
    QJsonArray sliders;
    for (const auto &[offset, filament] : entries)
        sliders.append(QJsonObject{{"offset", offset}, {"filament", filament.toString()},
                                   {"disabled_layer_offsets", QJsonArray()}});
    return QJsonObject{{"sliders", sliders}, {"total_layers", total}};
}

// The caller owns the returned object. Passing it to dropOn hands that ownership over, because
// dropOn deletes it.
QMimeData *jsonData(const QJsonObject &object, const QString &type = "application/json")
{
    auto *data = new QMimeData;
    data->setData(type, QJsonDocument(object).toJson());
    return data;
}

// Drops data on a box at y (box coordinates); answers whether it was accepted.
bool dropOn(LayerBox *box, QMimeData *data, int y = -1, bool asDropEvent = false)
{
    // A negative y stands for the bottom pixel row of the box, which is in its lower half. That
    // matters in merge mode, where the half decides the first layer.
    const QPointF at(box->width() / 2.0, y < 0 ? box->height() - 1 : y);
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    // Starts from "not accepted", so the answer is true only if the box takes the drop.
    event.setAccepted(false);
    if (asDropEvent) {
        // Boxes take no drops from the window system (the main window hands
        // them on); delivering the event needs the flag.
        box->setAcceptDrops(true);
        // The application delivers a drop only to the box the drag entered.
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        // If the box refuses the enter, it does not become the drag's target and the drop that
        // follows is not delivered to it. The drop event then stays unaccepted, which is the
        // answer a declined payload should give.
        QApplication::sendEvent(box, &enter);
        QApplication::sendEvent(box, &event);
        box->setAcceptDrops(false);
    }
    else
        box->dropSliders(&event);
    // The events hold only a pointer to the data, so it is freed after delivery. The caller must
    // not touch it afterwards.
    delete data;
    return event.isAccepted();
}
} // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the slot of the same name, which then runs once per row, with init() called before each row.
class TestCoreInput : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void keyTablePerCore_data();
    void keyTablePerCore();
    void shiftTOverASelectionSkipsBaseBoxes();
    void clipboardKeysMirrorWhileLinked();
    void pasteKeysInsertOrReplaceAtTheCursor();
    void menuEntriesActAsTheirKeys_data();
    void menuEntriesActAsTheirKeys();
    void rubberBandNeedsTheDragDistance();
    void menusByState_data();
    void menusByState();
    void boxClicksAndItsOwnMenu();
    void fragmentFootprintAndInsertDrop();
    void mergeDropUpperAndLowerHalf_data();
    void mergeDropUpperAndLowerHalf();
    void filamentDrops();
    void declinedPayloads_data();
    void declinedPayloads();
    void partlyReadableFragmentPlacesWhatItCan();
    void selectionDragCarriesTheSelection();
    void handleUnderAPointAndHandleLeave();
    void screenshotOfASelectionAndAFootprint();

private:
    FilamentDefPtr m_Red;
};

void TestCoreInput::initTestCase()
{
    // A fixed style keeps widget sizes and drawing independent of the desktop's own style, which
    // matters for tests that work with handle geometry and pixel colours. The application takes
    // ownership of the style object.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
}

void TestCoreInput::init()
{
    // The hooks are static and outlive a test, while the lambdas that tests store in them capture
    // locals by reference. Resetting them here drops those references before the next test. A null
    // action means that no menu entry was chosen.
    LayerBox::menuRunner = [](QMenu *, QPoint) { return nullptr; };
    ColorCoreControl::selectionDragRunner = [](QDrag *) { return Qt::IgnoreAction; };
}

void TestCoreInput::keyTablePerCore_data()
{
    QTest::addColumn<bool>("mesh");
    QTest::addColumn<int>("key");
    // Modifiers and mask bits travel through the table as plain integers, which need no metatype
    // registration; the test casts them back.
    QTest::addColumn<int>("mods");
    QTest::addColumn<int>("bit"); // -1: nothing changes and the key falls through
    QTest::newRow("D on the Mesh Core") << true << int(Qt::Key_D) << 0 << int(Masks::Disabled);
    QTest::newRow("D on the Color Core") << false << int(Qt::Key_D) << 0 << -1;
    QTest::newRow("Shift+T on the Color Core") << false << int(Qt::Key_T) << int(Qt::ShiftModifier)
                                               << int(Masks::Transparent);
    QTest::newRow("Shift+T on the Mesh Core") << true << int(Qt::Key_T) << int(Qt::ShiftModifier) << -1;
    QTest::newRow("Shift+B on the Color Core") << false << int(Qt::Key_B) << int(Qt::ShiftModifier)
                                               << int(Masks::BaseThickness);
    QTest::newRow("Shift+B on the Mesh Core") << true << int(Qt::Key_B) << int(Qt::ShiftModifier) << -1;
    QTest::newRow("T without Shift") << false << int(Qt::Key_T) << 0 << -1;
    QTest::newRow("Delete without a selection") << false << int(Qt::Key_Delete) << 0 << -1;
    QTest::newRow("Ctrl+C without a selection") << false << int(Qt::Key_C) << int(Qt::ControlModifier) << -1;
}

void TestCoreInput::keyTablePerCore()
{
    QFETCH(bool, mesh);
    QFETCH(int, key);
    QFETCH(int, mods);
    QFETCH(int, bit);
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    ColorCoreControl *core = mesh ? f.meshCore : f.colorCore;
    // The mask keys act on the box under the real pointer when nothing is selected, so the pointer
    // has to be in place before the key is sent.
    pointAt(core->box(5));
    QCOMPARE(core->boxUnderCursor(), core->box(5));
    const bool accepted = sendKey(core, key, Qt::KeyboardModifiers(mods));
    const QList<int> words = core->maskWords();
    for (int i = 0; i < words.size(); ++i) {
        // The column holds a bit number, not a mask, hence the shift. For D on the Mesh Core, word
        // 5 must equal 1 << Masks::Disabled and the other words 0, so an extra bit in box 5 or a
        // change to a neighbour fails too.
        const int expected = (bit >= 0 && i == 5) ? (1 << bit) : 0;
        QCOMPARE(words[i], expected);
    }
    // A key the core has no use for must stay unaccepted, so that it can still reach the parent
    // widgets.
    QCOMPARE(accepted, bit >= 0);
    // Once more toggles back.
    if (bit >= 0) {
        sendKey(core, key, Qt::KeyboardModifiers(mods));
        QCOMPARE(core->maskWords()[5], 0);
    }
}

void TestCoreInput::shiftTOverASelectionSkipsBaseBoxes()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    ColorCoreControl *core = f.colorCore;
    setLayers(*f.colorRow, {10, 15});
    // Box 11 lies inside the coming selection and already has base thickness, so it is the one box
    // that Shift+T has to pass over.
    core->ToggleBaseLayer(11, true);
    // Called for its side effect: it makes the rectangle the core's selection. The JSON it returns
    // is not needed here.
    core->selectionToJson(f.colorHandle(0)->geometry().united(f.colorHandle(1)->geometry()));
    // Sliders at 10 and 15 give the range {9, 14}. The first number is the box below the selection
    // and the second its last box, so boxes 10 to 14 are affected.
    QCOMPARE(core->selectionRange(), (std::vector<int>{9, 14}));
    auto *undo = UndoClasses::UndoCoordinator::instance();
    // Placing the sliders and toggling box 11 may have recorded steps. Clearing them lets the
    // count below measure the key alone.
    undo->ClearUndoState();
    pointAt(core->box(30)); // the cursor's box plays no part with a selection
    sendKey(core, Qt::Key_T, Qt::ShiftModifier);
    for (int i = 0; i < core->boxCount(); ++i) {
        // Of boxes 10 to 14 four become transparent: 10, 12, 13 and 14. Box 30 under the pointer
        // must stay unchanged, as must box 9, the excluded lower end of the range.
        const bool inRange = i >= 10 && i <= 14 && i != 11;
        QCOMPARE(core->isMasked(i, Masks::Transparent), inRange);
    }
    QVERIFY(core->isMasked(11, Masks::BaseThickness));
    // Four boxes changed, yet the key must leave a single undo step.
    QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    // Shift+B now leaves the transparent boxes alone and clears 11.
    sendKey(core, Qt::Key_B, Qt::ShiftModifier);
    QVERIFY(!core->isMasked(11, Masks::BaseThickness));
    QVERIFY(!core->isMasked(12, Masks::BaseThickness));
    QVERIFY(core->isMasked(9, Masks::BaseThickness) == false);
}

void TestCoreInput::clipboardKeysMirrorWhileLinked()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15, 25});
    setLayers(*f.meshRow, {12, 14, 30});
    // The colour rectangle spans the handles at 10 and 15 and leaves out the one at 25. The mesh
    // rectangle covers the column, so all three mesh sliders that were set are taken.
    const auto selectBoth = [&] {
        f.colorCore->selectionToJson(f.colorHandle(0)->geometry().united(f.colorHandle(1)->geometry()));
        f.meshCore->selectionToJson(QRect(0, 0, 80, 600));
    };
    // Not linked: Ctrl+C empties the other core's copy.
    selectBoth();
    // Gives the mesh core a copy of its own first. Without it, the later check could not tell an
    // emptied copy from one that never existed.
    f.meshCore->copySelection();
    QVERIFY(!f.meshCore->copiedJson().isEmpty());
    QVERIFY(sendKey(f.colorCore, Qt::Key_C, Qt::ControlModifier));
    QCOMPARE(f.colorCore->copiedJson(), f.colorCore->selectionJson());
    QVERIFY(f.meshCore->copiedJson() == f.colorCore->selectionJson()); // falls back to the only copy
    QCOMPARE(f.meshCore->copiedRange(), f.colorCore->selectionRange());

    // Linked: the other core copies its own selection.
    f.state->coresLinked = true;
    selectBoth();
    // Taken before the key is sent, so the copy is compared with the selection as it stood at that
    // moment.
    const QJsonObject meshSelection = f.meshCore->selectionJson();
    sendKey(f.colorCore, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(f.meshCore->copiedJson(), meshSelection);

    // Ctrl+R inverts both; Delete clears both; each is one undo step.
    auto *undo = UndoClasses::UndoCoordinator::instance();
    undo->ClearUndoState();
    sendKey(f.colorCore, Qt::Key_R, Qt::ControlModifier);
    // Inverting mirrors the selected sliders within their span: the one at 10 goes to 15 and the
    // one at 15 goes to 10. The slider objects keep their places in the row, so the check goes by
    // index.
    QCOMPARE(f.colorSlider(0)->value(), 15);
    QCOMPARE(f.colorSlider(1)->value(), 10);
    QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    selectBoth();
    sendKey(f.colorCore, Qt::Key_Delete, Qt::NoModifier);
    QCOMPARE(f.colorSlider(0)->value(), 0);
    QCOMPARE(f.colorSlider(1)->value(), 0);
    // The selection's range {9, 14} is five layers high, so the slider at 25 drops to 20.
    QCOMPARE(f.colorSlider(2)->value(), 20); // the layers above close the gap
    QVERIFY(!f.colorCore->hasSelection());
    // The mesh row has four sliders. The three selected ones are cleared along with the colour
    // core's, and the fourth was at 0 from the start.
    QCOMPARE(values(*f.meshRow), (std::multiset<int>{0, 0, 0, 0}));
}

void TestCoreInput::pasteKeysInsertOrReplaceAtTheCursor()
{
    for (const bool replace : {false, true}) {
        CoreFixture f([](ProjectState &s) { plainLayers(s, 60); }, 600, 6);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        auto red = makeFilament(Qt::red, "B", "Red");
        f.library.AddFilament(red);
        for (int i = 0; i < 6; ++i)
            f.colorSlider(i)->setFilament(red);
        // The two sliders left at 0 are free to receive the two pasted ones, so the row still has
        // six sliders afterwards.
        setLayers(*f.colorRow, {10, 15, 22, 30, 0, 0});
        ColorCoreControl *core = f.colorCore;
        core->selectionToJson(f.colorHandle(0)->geometry().united(f.colorHandle(1)->geometry()));
        sendKey(core, Qt::Key_C, Qt::ControlModifier);
        pointAt(core->box(20));
        auto *undo = UndoClasses::UndoCoordinator::instance();
        undo->ClearUndoState();
        // The pointer is over box 20, so the first copied slider lands on 21 and the second keeps
        // its distance of five and lands on 26.
        QVERIFY(sendKey(core, Qt::Key_V, replace ? (Qt::ControlModifier | Qt::ShiftModifier) : Qt::ControlModifier));
        // Replacing clears the slider at 22, which lies in the five layers being overwritten, and
        // leaves 30 alone. Inserting lifts both by the height of the copy: 22 to 27 and 30 to 35.
        if (replace)
            QCOMPARE(values(*f.colorRow), (std::multiset<int>{10, 15, 0, 30, 21, 26}));
        else
            QCOMPARE(values(*f.colorRow), (std::multiset<int>{10, 15, 27, 35, 21, 26}));
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        // Empties the copy before the next pass, which then pastes only what its own Ctrl+C has
        // taken.
        core->clearCopy();
    }
}

void TestCoreInput::menuEntriesActAsTheirKeys_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("linked");
    // Two counts are needed because copying by key and copying by menu differ in the undo steps
    // they record, although their effect on sliders and copies is the same.
    QTest::addColumn<int>("keySteps");
    QTest::addColumn<int>("menuSteps");
    for (const bool linked : {false, true}) {
        const char *how = linked ? ", linked" : ", not linked";
        // Ctrl+C runs in a "Copy Sliders" step; the menu's copy records none.
        QTest::newRow(qPrintable(QStringLiteral("copy") + how))
            << "Copy Selection" << int(Qt::Key_C) << linked << 1 << 0;
        QTest::newRow(qPrintable(QStringLiteral("cut") + how)) << "Cut Selection" << int(Qt::Key_X) << linked << 1 << 1;
        QTest::newRow(qPrintable(QStringLiteral("invert") + how))
            << "Invert Selection" << int(Qt::Key_R) << linked << 1 << 1;
    }
}

// The selection menu's Copy, Cut and Invert do what Ctrl+C, Ctrl+X and
// Ctrl+R do, to both cores when linked; cut and invert are one undo step.
void TestCoreInput::menuEntriesActAsTheirKeys()
{
    QFETCH(QString, entry);
    QFETCH(int, key);
    QFETCH(bool, linked);
    QFETCH(int, keySteps);
    QFETCH(int, menuSteps);
    // What one run leaves behind, held as plain values so that it can be compared after the run's
    // fixture has been destroyed.
    struct Outcome
    {
        std::vector<int> colour; // slider by slider
        std::vector<int> mesh;
        QString colourCopy; // offsets and layers, without the ids each run makes
        QString meshCopy;
        // Decided inside the run, where selection and copy come from the same fixture. Comparing
        // JSON between two runs would fail on ids that are made anew each time.
        bool copiedSelection = false;
        size_t undoSteps = 0;
    };
    const auto sliderValues = [](const LayerSliders &row) {
        std::vector<int> result;
        for (const auto &s : row.sliders)
            result.push_back(s->value());
        return result;
    };
    // Reduces a copy to its offsets and height, for example "1,6 of 5" for offsets 1 and 6 in five
    // layers, which leaves out the ids.
    const auto shape = [](const QJsonObject &copy) {
        QStringList offsets;
        for (const QJsonValue &slider : copy.value("sliders").toArray())
            offsets << QString::number(slider.toObject().value("offset").toInt());
        return offsets.join(u',') + QStringLiteral(" of %1").arg(copy.value("total_layers").toInt());
    };
    // Performs the action in a fresh fixture, by key or by menu, and returns the outcome. Both
    // runs start from the same sliders, selection and link state, so any difference comes from the
    // way the action was triggered.
    const auto run = [&](bool byMenu) {
        Outcome outcome;
        CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
        f.window.show();
        // QVERIFY returns without a value and cannot be used in this lambda. The empty outcome
        // still fails the test, as its undo count of 0 misses the one step expected of the key in
        // each row.
        if (!QTest::qWaitForWindowExposed(&f.window, 30000))
            return outcome;
        f.state->coresLinked = linked;
        setLayers(*f.colorRow, {10, 15, 25});
        setLayers(*f.meshRow, {12, 14, 30});
        // The mesh core holds a copy of its own beforehand.
        f.meshCore->selectionToJson(QRect(0, 0, 80, 600));
        f.meshCore->copySelection();
        f.colorCore->selectionToJson(f.colorHandle(0)->geometry().united(f.colorHandle(1)->geometry()));
        // Read before the action, since a cut removes the selected sliders.
        const QJsonObject selection = f.colorCore->selectionJson();
        auto *undo = UndoClasses::UndoCoordinator::instance();
        undo->ClearUndoState();
        if (byMenu) {
            // Plays the user's choice by picking the entry with the wanted text. If there is none,
            // null acts like a closed menu.
            LayerBox::menuRunner = [&](QMenu *menu, QPoint) -> QAction * {
                for (QAction *action : menu->actions())
                    if (action->text() == entry)
                        return action;
                return nullptr;
            };
            // Box 30 is above the colour selection. The entries act on the selection, not on the
            // box that was clicked.
            QTest::mouseRelease(f.colorCore->box(30), Qt::RightButton, Qt::NoModifier,
                                f.colorCore->box(30)->rect().center());
        } else {
            sendKey(f.colorCore, key, Qt::ControlModifier);
        }
        outcome.colour = sliderValues(*f.colorRow);
        outcome.mesh = sliderValues(*f.meshRow);
        outcome.colourCopy = shape(f.colorCore->copiedJson());
        outcome.copiedSelection = f.colorCore->copiedJson() == selection;
        outcome.meshCopy = shape(f.meshCore->copiedJson());
        outcome.undoSteps = undo->undoStackCopy().size();
        f.colorCore->clearCopy();
        f.meshCore->clearCopy();
        return outcome;
    };
    const Outcome byKey = run(false);
    const Outcome byMenu = run(true);
    QCOMPARE(byMenu.colour, byKey.colour);
    QCOMPARE(byMenu.mesh, byKey.mesh);
    QCOMPARE(byMenu.colourCopy, byKey.colourCopy);
    QCOMPARE(byMenu.meshCopy, byKey.meshCopy);
    QCOMPARE(byKey.undoSteps, size_t(keySteps));
    QCOMPARE(byMenu.undoSteps, size_t(menuSteps));
    QCOMPARE(byMenu.copiedSelection, byKey.copiedSelection);
    // The key did something: the colour core's sliders moved or it copied its
    // selection; a cut or an invert reaches the mesh core only when linked.
    QVERIFY(byKey.colour != std::vector<int>({10, 15, 25, 0}) || byKey.copiedSelection);
    // Copying is left out because it moves no slider in either core, linked or not.
    if (key != Qt::Key_C)
        QCOMPARE(byKey.mesh != std::vector<int>({12, 14, 30, 0}), linked);
}

void TestCoreInput::rubberBandNeedsTheDragDistance()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15});
    ColorCoreControl *core = f.colorCore;
    const int distance = QApplication::startDragDistance();
    // Five pixels above the centre of the upper handle; the end point further down is five pixels
    // below the centre of the lower one. A band between them therefore holds both centres.
    const QPoint start = f.colorHandle(1)->geometry().center() + QPoint(0, -5);
    // Within the distance: a click, no selection, no band left behind.
    QTest::mousePress(core, Qt::LeftButton, Qt::NoModifier, start);
    QVERIFY(core->rubberBand() && core->rubberBand()->isVisible());
    // Half the distance on each axis keeps the sum of both within the limit: with a distance of 10
    // the pointer moves 5 + 5 = 10 pixels.
    QTest::mouseMove(core, start + QPoint(distance / 2, distance / 2));
    QMouseEvent release(QEvent::MouseButtonRelease, start + QPoint(distance / 2, distance / 2),
                        core->mapToGlobal(start), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(core, &release);
    QVERIFY(!core->hasSelection());
    QVERIFY(!core->rubberBand() || !core->rubberBand()->isVisible());

    // Beyond it: the band's rectangle becomes the selection.
    const QPoint end = f.colorHandle(0)->geometry().center() + QPoint(0, 5);
    QTest::mousePress(core, Qt::LeftButton, Qt::NoModifier, start);
    // Built by hand so that the event names the left button as held, which marks the move as part
    // of a drag.
    QMouseEvent move(QEvent::MouseMove, end, core->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(core, &move);
    // The selection follows the band while the button is still down; the release below must keep
    // it.
    QVERIFY(core->hasSelection());
    QMouseEvent done(QEvent::MouseButtonRelease, end, core->mapToGlobal(end), Qt::LeftButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(core, &done);
    QVERIFY(core->hasSelection());
    QCOMPARE(core->selectionRange(), (std::vector<int>{9, 14}));
    QCOMPARE(core->rubberBand(), nullptr);
}

void TestCoreInput::menusByState_data()
{
    QTest::addColumn<bool>("mesh");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<bool>("transparentBox");
    QTest::addColumn<QStringList>("entries");
    // These four appear together when the core has a selection. With only a copy, "Clear
    // Selection" is the one that remains, placed after the paste entries.
    const QStringList selectionEntries{"Copy Selection", "Cut Selection", "Invert Selection", "Clear Selection"};
    QTest::newRow("mesh, selection") << true << true << false << false
                                     << (QStringList{"Disable Layer (d)", "-"} + selectionEntries
                                         + QStringList{"Save Core Fragment"});
    QTest::newRow("color, copy only") << false << false << true << false
                                      << QStringList{"Make Single Layer Transparent (Shift+T)",
                                                     "Make Single Layer Base Thickness (Shift+B)", "-",
                                                     "Paste Selection\n(insert)", "Paste Selection\n(replace)",
                                                     "Clear Selection"};
    QTest::newRow("color, selection and copy, transparent box")
        << false << true << true << true
        << (QStringList{"Remove Transparency (Shift+T)", "-"} + selectionEntries
            + QStringList{"-", "Make Selection Transparent (Shift+T)", "Make Selection Base Thickness (Shift+B)",
                          "Paste Selection\n(insert)", "Paste Selection\n(replace)", "Save Core Fragment"});
}

void TestCoreInput::menusByState()
{
    QFETCH(bool, mesh);
    QFETCH(bool, selection);
    QFETCH(bool, copy);
    QFETCH(bool, transparentBox);
    QFETCH(QStringList, entries);
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15});
    setLayers(*f.meshRow, {10, 15});
    ColorCoreControl *core = mesh ? f.meshCore : f.colorCore;
    ColorCoreControl *other = mesh ? f.colorCore : f.meshCore;
    if (copy) {
        // The copy is made in the other core, then that core's selection is dropped. The tested
        // core finds the copy through the fallback, so a copy can be present without a selection
        // of its own.
        other->selectionToJson(QRect(0, 0, 80, 600));
        other->copySelection();
        other->resetSelection(nullptr);
    }
    if (selection)
        core->selectionToJson(QRect(0, 0, 80, 600));
    if (transparentBox)
        core->ToggleLayerTransparent(30, true);
    pointAt(core->box(30));
    QStringList seen;
    QString title;
    QStringList shortcuts;
    // Records what the menu offers while it is open and returns null, as if the user had closed it
    // without choosing.
    LayerBox::menuRunner = [&](QMenu *menu, QPoint) -> QAction * {
        seen = menuTexts(menu);
        title = menu->title();
        for (QAction *action : menu->actions())
            if (!action->shortcut().isEmpty())
                shortcuts << action->shortcut().toString();
        return nullptr;
    };
    // A right click on a box reaches the core's menu when there is something to act on.
    const QPoint inBox = core->box(30)->rect().center();
    QTest::mouseRelease(core->box(30), Qt::RightButton, Qt::NoModifier, inBox);
    QCOMPARE(title, QString("Selection Operations"));
    QCOMPARE(seen, entries);
    if (selection)
        QVERIFY(shortcuts.contains("Ctrl+R") && shortcuts.contains("Alt+C"));
    if (copy)
        QVERIFY(shortcuts.contains("Ctrl+Shift+V"));
    // A closed menu changes nothing.
    QCOMPARE(core->hasSelection(), selection);
}

void TestCoreInput::boxClicksAndItsOwnMenu()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15});
    ColorCoreControl *core = f.colorCore;
    QSignalSpy select(core, &ColorCoreControl::SelectCore);
    QSignalSpy entered(core, &ColorCoreControl::EnteredLayer);
    core->selectionToJson(QRect(0, 0, 80, 600));
    QTest::mouseClick(core->box(7), Qt::LeftButton);
    QCOMPARE(select.count(), 1);
    QCOMPARE(select.first().first().value<ColorCoreControl *>(), core);
    // The click must also clear the selection for the next step: with a selection present, a right
    // click would open the core's menu instead of the box's own.
    QVERIFY(!core->hasSelection());

    // Without selection or copy: the box's own menu; its entry toggles the box.
    QStringList seen;
    LayerBox::menuRunner = [&](QMenu *menu, QPoint) -> QAction * {
        seen = menuTexts(menu);
        // The first entry is the transparency toggle in both states, so the same runner sets it on
        // the first right click and removes it on the second.
        return menu->actions().first();
    };
    QTest::mouseRelease(core->box(7), Qt::RightButton);
    QCOMPARE(seen, QStringList({"Make Single Layer Transparent (Shift+T)", "Make Single Layer Base Thickness (Shift+B)"}));
    QVERIFY(core->isMasked(7, Masks::Transparent));
    QTest::mouseRelease(core->box(7), Qt::RightButton);
    QCOMPARE(seen, QStringList({"Remove Transparency (Shift+T)"}));
    QVERIFY(!core->isMasked(7, Masks::Transparent));

    // Hovering a box names its layer.
    QEvent hover(QEvent::HoverEnter);
    QApplication::sendEvent(core->box(12), &hover);
    // Earlier clicks may have announced layers too, so only the latest signal counts.
    QCOMPARE(entered.last().first().toInt(), 12);
}

void TestCoreInput::fragmentFootprintAndInsertDrop()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 12); }, 600, 6);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    ColorCoreControl *core = f.colorCore;
    QCOMPARE(core->boxCount(), 12);
    auto red = makeFilament(Qt::red, "B", "Red");
    f.library.AddFilament(red);
    setLayers(*f.colorRow, {4, 10});
    const QJsonObject fragment = fragmentOf({{0, red->uuid}}, 6);

    // Entering box 10 shows the landing band 10-11, leaving another box keeps it.
    QMimeData *data = jsonData(fragment);
    core->box(10)->setAcceptDrops(true);
    core->box(9)->setAcceptDrops(true);
    // Six layers from box 10 would reach box 15, but the column has only 12 boxes, so the
    // footprint is cut to 10 and 11.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(core->box(10), &enter);
    QVERIFY(enter.isAccepted());
    QVERIFY(core->showsDropFootprint());
    QCOMPARE(core->dropFootprint(), (std::vector<int>{10, 11}));
    // Box 9 does not own the footprint, so its request to clear is ignored. This protects the band
    // when the leave of one box arrives after the enter of the next.
    emit core->box(9)->ClearDropFootprint(9);
    QVERIFY(core->showsDropFootprint());
    // The application hands a leave to the box the drag entered.
    QDragLeaveEvent leave;
    QApplication::sendEvent(core->box(9), &leave);
    QVERIFY(!core->showsDropFootprint());
    QApplication::sendEvent(core->box(10), &enter);
    QVERIFY(core->showsDropFootprint());
    delete data;

    // Insert: the sliders from layer 10 up move by 6; the fragment starts at 11.
    QCOMPARE(core->fragmentDropMode(), 1);
    QVERIFY(dropOn(core->box(10), jsonData(fragment)));
    QVERIFY(!core->showsDropFootprint());
    QCOMPARE(f.colorSlider(0)->value(), 4);
    // The slider was at 10 and moves by the fragment's full height of 6 to 16, even though the
    // fragment holds just one slider.
    QCOMPARE(f.colorSlider(1)->value(), 16);
    std::multiset<int> placed = values(*f.colorRow);
    QVERIFY(placed.count(11) == 1);
    // The fragment took one of the free sliders; none was added to the row.
    QCOMPARE(f.colorRow->sliders.size(), size_t(6));
}

void TestCoreInput::mergeDropUpperAndLowerHalf_data()
{
    QTest::addColumn<bool>("upper");
    QTest::addColumn<int>("first");
    QTest::newRow("upper half") << true << 11;
    QTest::newRow("lower half") << false << 10;
}

void TestCoreInput::mergeDropUpperAndLowerHalf()
{
    QFETCH(bool, upper);
    QFETCH(int, first);
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); }, 600, 6);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    ColorCoreControl *core = f.colorCore;
    // Mode 2 merges: the fragment's sliders join the row and those already there keep their
    // layers.
    core->setFragmentDropMode(2);
    auto red = makeFilament(Qt::red, "B", "Red");
    f.library.AddFilament(red);
    setLayers(*f.colorRow, {5, 12});
    QSignalSpy bracket(core, &ColorCoreControl::FragmentDrop);
    auto *undo = UndoClasses::UndoCoordinator::instance();
    undo->ClearUndoState();
    LayerBox *box = core->box(10);
    QVERIFY(dropOn(box, jsonData(fragmentOf({{0, red->uuid}, {3, red->uuid}}, 6)), upper ? 1 : box->height() - 1,
                   true));
    // In the upper half the offsets 0 and 3 land on 11 and 14, in the lower half on 10 and 13. The
    // slider at 12 stays put although the fragment spans it.
    QCOMPARE(values(*f.colorRow), (std::multiset<int>{0, 0, 5, 12, first, first + 3}));
    // The signal brackets the drop: once with true before and once more after, while the undo
    // stack still gains only one step.
    QCOMPARE(bracket.count(), 2);
    QCOMPARE(bracket.first().first().toBool(), true);
    QCOMPARE(undo->undoStackCopy().size(), size_t(1));
}

void TestCoreInput::filamentDrops()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    ColorCoreControl *core = f.colorCore;
    auto red = makeFilament(Qt::red, "B", "Red");
    f.library.AddFilament(red);
    // A uuid on box 4: a slider with that filament at layer 4.
    auto *data = new QMimeData;
    data->setData("text/uuid", red->uuid.toString().toUtf8());
    QVERIFY(dropOn(core->box(4), data));
    bool found = false;
    // Which slider takes the filament is not fixed, so the row is searched for one with both the
    // right layer and the right filament.
    for (const auto &s : f.colorRow->sliders)
        found |= s->value() == 4 && s->filament() == red;
    QVERIFY(found);

    // A filament record under "application/x-color" joins the library.
    auto green = makeFilament(Qt::green, "B", "Green");
    const int before = f.library.allFilaments().size();
    QVERIFY(dropOn(core->box(8), jsonData(green->toJson(false), "application/x-color"), -1, true));
    QCOMPARE(f.library.allFilaments().size(), before + 1);
    QVERIFY(f.library.FilamentById(green->uuid));
    found = false;
    // Only the JSON of green was dropped, so the library holds its own object. The match goes by
    // uuid, not by pointer as it did for red, which had been added itself.
    for (const auto &s : f.colorRow->sliders)
        found |= s->value() == 8 && s->filament() && s->filament()->uuid == green->uuid;
    QVERIFY(found);
}

void TestCoreInput::declinedPayloads_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("bytes");
    QMimeData colour;
    colour.setColorData(QColor(Qt::magenta));
    // Uses the same MIME type as a filament record, so the type alone cannot decide; the content
    // has to be read before anything is accepted.
    QTest::newRow("a Qt colour") << "application/x-color" << colour.data("application/x-color");
    QTest::newRow("garbage json") << "application/json" << QByteArray("{\"sliders\": [1, 2");
    QTest::newRow("unrelated json") << "application/json" << QByteArray("{\"foo\": 1}");
    QTest::newRow("filament without name") << "application/x-color" << QByteArray("{\"Color\": \"#ff0000\"}");
    // Valid JSON with a valid height, but each entry fails in its own way: an offset that is text,
    // a filament that is no uuid, and a bare number instead of an object.
    QTest::newRow("no readable slider") << "application/json"
                                        << QByteArray("{\"sliders\": [{\"offset\": \"x\", \"filament\": \"{00000000-0000-0000-0000-00000000000a}\"},"
                                                      " {\"offset\": 1, \"filament\": \"nope\"}, 5], \"total_layers\": 4}");
    QTest::newRow("not a uuid") << "text/uuid" << QByteArray("red");
    QTest::newRow("plain text") << "text/plain" << QByteArray("hello");
}

void TestCoreInput::declinedPayloads()
{
    QFETCH(QString, type);
    QFETCH(QByteArray, bytes);
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    ColorCoreControl *core = f.colorCore;
    setLayers(*f.colorRow, {5, 12});
    // Refusing must not depend on the drop mode or on the way the drop arrives, so each payload is
    // tried in three modes, both by direct call and as a delivered event.
    for (int mode : {0, 1, 2}) {
        core->setFragmentDropMode(mode);
        const int filaments = f.library.allFilaments().size();
        for (bool asDropEvent : {false, true}) {
            auto *data = new QMimeData;
            data->setData(type, bytes);
            QVERIFY(!dropOn(core->box(10), data, 2, asDropEvent));
        }
        QCOMPARE(values(*f.colorRow), (std::multiset<int>{0, 0, 5, 12}));
        QCOMPARE(f.library.allFilaments().size(), filaments);
        // The count alone would not reveal an entry whose name had become INVALID.
        for (const auto &filament : f.library.allFilaments())
            QVERIFY(filament->name != "INVALID");
    }
}

void TestCoreInput::partlyReadableFragmentPlacesWhatItCan()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); }, 600, 6);
    ColorCoreControl *core = f.colorCore;
    auto red = makeFilament(Qt::red, "B", "Red");
    f.library.AddFilament(red);
    QJsonObject fragment = fragmentOf({{0, red->uuid}, {2, red->uuid}}, 5);
    QJsonArray sliders = fragment.value("sliders").toArray();
    sliders.append(QJsonObject{{"offset", "three"}, {"filament", red->uuid.toString()}});
    sliders.append(QJsonObject{{"offset", 4}});
    // toArray() returned a copy, so the extended array has to be put back into the fragment.
    fragment.insert("sliders", sliders);
    QVERIFY(dropOn(core->box(20), jsonData(fragment)));
    // Offsets 0 and 2 land on 21 and 23. The entry with a text offset and the one without a
    // filament are skipped, and the four remaining sliders stay at 0.
    QCOMPARE(values(*f.colorRow), (std::multiset<int>{0, 0, 0, 0, 21, 23}));
}

void TestCoreInput::selectionDragCarriesTheSelection()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15});
    ColorCoreControl *core = f.colorCore;
    core->selectionToJson(QRect(0, 0, 80, 600));
    QByteArray payload;
    QPoint hotSpot;
    // Takes the drag in place of a real one and reads its data during the call. The variables live
    // outside the lambda, so they can be checked afterwards.
    ColorCoreControl::selectionDragRunner = [&](QDrag *drag) {
        payload = drag->mimeData()->data("application/json");
        hotSpot = drag->hotSpot();
        return Qt::CopyAction;
    };
    // Ctrl+press keeps the selection; Ctrl+move drags it.
    QTest::mousePress(core, Qt::LeftButton, Qt::ControlModifier, QPoint(40, 300));
    QVERIFY(core->hasSelection());
    QMouseEvent move(QEvent::MouseMove, QPoint(60, 310), core->mapToGlobal(QPoint(60, 310)), Qt::NoButton,
                     Qt::LeftButton, Qt::ControlModifier);
    QApplication::sendEvent(core, &move);
    QCOMPARE(QJsonDocument::fromJson(payload).object(), core->selectionJson());
    // The payload is compact JSON; the indented form would contain line breaks.
    QVERIFY(!payload.contains('\n'));
    // The hot spot counts from the picture's top left corner, so this holds the picture by its
    // lower left corner, above and to the right of the pointer.
    QCOMPARE(hotSpot, QPoint(0, core->selectionPixmap().height()));
}

void TestCoreInput::handleUnderAPointAndHandleLeave()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); });
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    setLayers(*f.colorRow, {10, 15});
    ColorCoreControl *core = f.colorCore;
    SliderControl *handle = f.colorHandle(1);
    // A point given in the row's coordinates is found through the screen.
    const QPoint inRow = f.colorRow->mapFromGlobal(handle->mapToGlobal(handle->rect().center()));
    QCOMPARE(core->sliderAt(f.colorRow.get(), inRow).data(), handle);
    QCOMPARE(core->sliderAt(f.colorRow.get(), QPoint(200, 5)).data(), nullptr);
    // Leaving a handle clears the hover mark of its colour slider.
    f.colorSlider(1)->colorSlider->setAttribute(Qt::WA_UnderMouse, true);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(handle, &leave);
    QVERIFY(!f.colorSlider(1)->colorSlider->testAttribute(Qt::WA_UnderMouse));
}

void TestCoreInput::screenshotOfASelectionAndAFootprint()
{
    CoreFixture f([](ProjectState &s) { plainLayers(s, 40); }, 600, 6);
    f.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
    auto red = makeFilament(QColor(200, 40, 40), "B", "Red");
    auto blue = makeFilament(QColor(40, 60, 200), "B", "Blue");
    f.library.AddFilament(red);
    f.library.AddFilament(blue);
    f.colorSlider(0)->setFilament(red);
    f.colorSlider(1)->setFilament(blue);
    f.colorSlider(2)->setFilament(red);
    setLayers(*f.colorRow, {6, 12, 18});
    ColorCoreControl *core = f.colorCore;
    core->selectionToJson(f.colorHandle(1)->geometry().united(f.colorHandle(2)->geometry()));
    QVERIFY(core->hasSelection());
    // The height alone is enough for a footprint; no sliders are needed. Starting at box 26, six
    // layers cover boxes 26 to 31, so box 28 is inside and box 35 outside.
    core->SetDropFootprint(QJsonObject{{"total_layers", 6}}, 26);
    // Runs the event loop for a moment so that pending updates are handled before the window is
    // grabbed.
    QTest::qWait(150);
    const QImage shot = f.window.grab(QRect(0, 0, 350, 600)).toImage();
    QVERIFY(shot.save(screenshotFolder(QStringLiteral("frag")) + "/core_selection_footprint.png"));
    // The footprint band tints the boxes it covers.
    // The footprint band tints the column beside the boxes it covers.
    const QPoint covered(12, core->box(28)->geometry().center().y());
    const QPoint outside(12, core->box(35)->geometry().center().y());
    // Widget positions are logical while the image is in device pixels. At a ratio of 2 the point
    // at x 12 is found at pixel 24.
    const QColor band = shot.pixelColor(covered * shot.devicePixelRatio());
    QVERIFY2(band != shot.pixelColor(outside * shot.devicePixelRatio()), qPrintable(band.name()));
    // A mere difference between the two points could have other causes, so the band must also be
    // clearly green: more than 30 levels above red.
    QVERIFY2(band.green() > band.red() + 30, qPrintable(band.name()));
}

// Supplies main() with the application object that widgets need. The moc output is included after
// it because a class with Q_OBJECT is defined in a source file here, not in a header.
QTEST_MAIN(TestCoreInput)
#include "tst_coreinput.moc"
