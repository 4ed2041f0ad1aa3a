/*
 * Exercises a row of layer sliders that decides which filament is printed up to which layer,
 * together with its undo records, colour buffer, keyboard, mouse and drop handling. Most tests
 * follow the same order: fill the geometry fields of the project state, call UpdateSliderRange so
 * the height table and the slider maximums follow, set values, then clear the undo stack so that
 * the setup is not counted. A value change runs through sorting, labels, collision styles and
 * colour blending before the row announces it, and the tests look at the end of that chain through
 * signal spies and the shared buffer. The undo coordinator is one object for the whole process, so
 * it is emptied before each test function. Tests of focus and hovering need a window that is
 * really active and therefore wait for it.
 */
#include "SliderFixture.h"

#include "layers/SliderUndoCommands.h"
#include "startup/DefaultSliderFilament.h"
#include "../support/ScreenshotFolder.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QCursor>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QDir>
#include <QDrag>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cmath>

using UndoClasses::UndoCoordinator;

namespace {
// Compared with the button's whole style sheet, so spaces and punctuation must match what the row
// writes, character for character.
const QString Collision = QStringLiteral("QPushButton { background: red; color : white; font-weight : bold;}");

// The geometry of the 27-entry example: 0.12 mm layers on a 0.24 mm first
// layer up to 3.24 mm, without a border.
void useTable27(ProjectState& state)
{
    // Sets fields only. The table and the slider maximums follow when UpdateSliderRange is called
    // afterwards. Index 1 stands at 0.24 and index 26 at 0.24 + 25 x 0.12, about 3.24; with index
    // 0 that makes 27 entries.
    state.layer_height = 0.12f;
    state.base_layer_height = 0.24f;
    state.max_depth = 3.24f;
    state.borderless = true;
}

// Values go by list order, the order of creation, not by the sorted order. The list may be shorter
// than the row, and the remaining sliders then keep their values, but it must not be longer
// because the index is not checked. The sliders are moved one after another, so the row reacts to
// the states in between too.
void setValues(LayerSliders& row, const std::vector<int>& values)
{
    for (size_t i = 0; i < values.size(); ++i)
        row.sliders[i]->setValue(values[i]);
}

// Reads in list order, so the result lines up with what setValues was given even after the row has
// sorted itself.
std::vector<int> listValues(const LayerSliders& row)
{
    std::vector<int> values;
    for (const auto& slider : row.sliders)
        values.push_back(slider->value());
    return values;
}

// Call this before ResetSliders: the dialog is modal and holds up that call, so the answer has to
// be waiting. The text is captured by value because the callback runs after this function has
// returned. If no button carries the text, the dialog is rejected, so that the test does not hang.
void clickReset(const QString& answer)
{
    whenModal<AutoResizeButtonDialog>([answer](AutoResizeButtonDialog* dialog) {
        for (QAbstractButton* button : dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON)) {
            if (button->text() == answer) {
                button->click();
                return;
            }
        }
        dialog->reject();
    });
}

QColor entryColour(const float* section, int index)
{
    // An entry is four floats, red, green, blue and alpha, so entry 26 starts at float 104. To
    // read another lighting section the caller adds its offset to the pointer first.
    const float* e = section + 4 * index;
    return QColor::fromRgbF(e[0], e[1], e[2], e[3]);
}

// Plays a drag onto the row by sending the enter and the drop event straight to it, without a real
// drag loop. The position is in row coordinates, so the row itself has to find the slider below
// it. A failing QVERIFY in here leaves only this helper; the calling test goes on.
void dropUuid(LayerSliders& row, const QByteArray& uuid, QPoint at, bool* accepted = nullptr)
{
    QMimeData mime;
    mime.setData(QStringLiteral("text/uuid"), uuid);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&row, &drop);
    if (accepted)
        *accepted = drop.isAccepted();
}
} // namespace

class TestSliderRow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { useFusion(); }
    // Runs before each test function and each data row. The coordinator outlives the fixtures, and
    // commands left on it would still refer to sliders of an earlier row.
    void init() { UndoCoordinator::instance()->ClearUndoState(); }

    void constructionAndCreation();
    void sortedOrderPutsActiveFirst();
    void relayoutLeavesARowInOrderAlone();
    void removalKeepsFourSliders();
    void refusedRemovalLeavesCaptureWorking();
    void collisionsAndHeightWarnings();
    void resetAnswers();
    void loadFilamentSetWithDefaultHeights();
    void loadFilamentSetOntoSortedSliders();
    void reverseFilamentsKeepsValues();
    void layerHeightTable();
    void layerHeightChangeRemapsInOneUndoStep();
    void sameLayerHeightsDoNothing();
    void undoingAMaximumChangeClampsAndRelabels();
    void setSliderMaximumKeepsTopSlidersAtTheTop();
    void unsortedValues();
    void queries();
    void colorsChangedNamesTheSection_data();
    void colorsChangedNamesTheSection();
    void plainSectionHoldsTheFilamentColours();
    void collectLayerColors_data();
    void collectLayerColors();
    void unplacedSlidersShowTheFirstFilament();
    void tallStacksStayInsideTheBuffer();
    void sectionCopyFromAnotherThread();
    void selectionAndGroupMoves();
    void oneUndoStepPerRunOfChanges_data();
    void oneUndoStepPerRunOfChanges();
    void focusWalksToEnabledSliders();
    void spaceOnTheRowUnderTheCursor();
    void hoverGivesTheKeyboardAndLeavingClearsTheMark();
    void filamentDrops();
    void dragFromOneSliderOntoAnother();
    void screenshotOfEightSliders();
};

void TestSliderRow::constructionAndCreation()
{
    auto state = std::make_shared<ProjectState>();
    LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
    QCOMPARE(row.minimumWidth(), 500);
    QCOMPARE(row.minimumHeight(), 80);
    QVERIFY(row.acceptDrops());
    QCOMPARE(row.focusPolicy(), Qt::StrongFocus);
    QCOMPARE(row.lastBaseHeight, 0.16);
    QCOMPARE(row.lastLayerHeight, double(state->layer_height));
    QVERIFY(row.sliders.empty()); // the creator makes the sliders

    QSignalSpy added(&row, &LayerSliders::SliderAdded);
    QSignalSpy counted(&row, &LayerSliders::NumberOfSlidersChanged);
    const FilamentDefPtr red = makeFilament(Qt::red, "Brand", "Red");
    // An empty row without a font still applies value and filament.
    const QPointer<LayerSlider> first = row.createSlider(4, red, nullptr);
    // With no slider to copy from and no font given, creation must still apply the value and the
    // filament.
    QCOMPARE(first->value(), 4);
    QCOMPARE(first->filament(), red);
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).toUuid(), first->id);
    QCOMPARE(counted.takeFirst().at(0).toInt(), 1);
    // An unusual maximum, so that the check on the new sliders below can tell a copied value from
    // a default.
    first->colorSlider->setMaximum(17);
    row.createSliders(3, nullptr);
    QCOMPARE(row.sliders.size(), size_t(4));
    QCOMPARE(row.sliders[3]->colorSlider->maximum(), 17); // from the first slider
    QCOMPARE(row.sliders[3]->colorSlider->objectName(), QStringLiteral("LayerSlider #3"));
    QCOMPARE(row.slidersById.size(), size_t(4));
    QCOMPARE(row.layoutSliders.size(), size_t(4));
    QVERIFY(UndoCoordinator::instance()->isRegistered(row.sliders[2]->colorSlider));
    // The fitted font fits "12.34" into 35 x 16 and is shared by the first slider.
    const QFont fitted = row.sliders[3]->tdSpinBox->font();
    const QRectF bounds = QFontMetricsF(fitted).boundingRect(QStringLiteral("12.34"));
    QVERIFY(bounds.width() <= 35 && bounds.height() <= 16);
    QCOMPARE(row.sliders[0]->tdSpinBox->font(), fitted);
    // A given font is used as it is.
    QFont given(QStringLiteral("Sans"), 7);
    row.createSlider(0, nullptr, &given);
    QCOMPARE(row.sliders.back()->layerButton->font().pointSize(), 7);
    // Five sliders exist by now. CheckSliderNum tops the row up to the number asked for and does
    // not remove any, which is why asking for 3 leaves 7.
    row.CheckSliderNum(7);
    QCOMPARE(row.sliderCount(), 7);
    row.CheckSliderNum(3);
    QCOMPARE(row.sliderCount(), 7);
    // Middle-button presses are relayed by the row.
    QSignalSpy middle(&row, &LayerSliders::middleMousePressed);
    QTest::mousePress(row.sliders[1]->colorSlider, Qt::MiddleButton);
    QCOMPARE(middle.count(), 1);
    QTest::mouseRelease(row.sliders[1]->colorSlider, Qt::MiddleButton);
}

void TestSliderRow::sortedOrderPutsActiveFirst()
{
    SliderFixture f(5);
    setValues(*f.row, {7, 0, 3, 7, 5});
    f.at(4)->setEnabledState(false);
    // Active sliders, enabled and above 0, come first by value: 3, 7, 7. The two on 7 keep their
    // list order. The slider on 0 and the disabled one follow, also in list order, so the disabled
    // 5 does not land between 3 and 7.
    const std::vector<QPointer<LayerSlider>> expected{f.at(2), f.at(0), f.at(3), f.at(1), f.at(4)};
    QCOMPARE(f.row->sortedSliders, expected);
    // sortedSliders is already right after the value changes; the widgets on screen move when
    // relayoutSliders is called.
    f.row->relayoutSliders();
    QCOMPARE(f.row->layoutSliders, expected);
    QCOMPARE(f.row->layout->indexOf(f.at(2)), 0);
    QCOMPARE(f.row->layout->indexOf(f.at(4)), 4);
}

// Laying out a row already in sorted order (as every project load and
// snapshot navigation asks) keeps its layout items: taking the sliders out
// and in again would lay out and repaint the whole window. A changed order
// is still laid out.
void TestSliderRow::relayoutLeavesARowInOrderAlone()
{
    SliderFixture f(5);
    setValues(*f.row, {7, 0, 3, 7, 5});
    f.row->relayoutSliders();
    // Collects the layout's item pointers in order. Comparing them shows whether the row was left
    // alone, which the order of the widgets alone would not reveal.
    const auto items = [&f] {
        std::vector<QLayoutItem *> list;
        for (int i = 0; i < f.row->layout->count(); ++i)
            list.push_back(f.row->layout->itemAt(i));
        return list;
    };
    const std::vector<QLayoutItem *> before = items();
    f.row->relayoutSliders();
    QVERIFY(items() == before);

    setValues(*f.row, {7, 0, 9, 7, 5});
    // Slider 2 went from 3 to 9, so the active order is now 5, 7, 7, 9, with the slider on 0 last.
    const std::vector<QPointer<LayerSlider>> expected{f.at(4), f.at(0), f.at(3), f.at(2), f.at(1)};
    f.row->relayoutSliders();
    QCOMPARE(f.row->layoutSliders, expected);
    for (int i = 0; i < 5; ++i)
        QCOMPARE(f.row->layout->itemAt(i)->widget(), expected[std::size_t(i)].data());
}

void TestSliderRow::removalKeepsFourSliders()
{
    SliderFixture f(5);
    setValues(*f.row, {3, 0, 7, 0, 0});
    QSignalSpy removed(f.row.get(), &LayerSliders::SliderRemoved);
    // Sorted, the row reads 3, 7, 0, 0, 0. RemoveSlider without an argument takes the fifth sorted
    // position, here an idle slider. The QPointer lets the test see when the object is really
    // gone.
    const QPointer<LayerSlider> fifth = f.row->sortedSliders[4];
    // Put into the selection by hand, to show that removal also takes the slider out of that set;
    // otherwise a later group move would reach a deleted widget.
    f.row->selectedSliders.insert(fifth->colorSlider);
    f.row->RemoveSlider();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.at(0).at(0).toUuid(), fifth->id);
    QCOMPARE(f.row->sliderCount(), 4);
    QVERIFY(f.row->selectedSliders.empty());
    QCOMPARE(f.row->sortedSliders.size(), size_t(4));
    QCOMPARE(f.row->slidersById.count(fifth->id), size_t(0));
    // Deletion waits for the event loop, so the id could still be read above and the pointer turns
    // null only while this line spins the loop.
    QTRY_VERIFY(!fifth); // deleted later
    QCOMPARE(UndoCoordinator::instance()->ignoreLevel(), 0);

    // Sorted position 4 active: nothing to remove.
    f.row->AddSlider();
    // With five active sliders the fifth sorted one is in use, and the call without an argument
    // leaves it in place.
    setValues(*f.row, {1, 2, 3, 4, 5});
    f.row->RemoveSlider();
    QCOMPARE(f.row->sliderCount(), 5);
    // A slider of another row is not removed.
    SliderFixture other(5);
    f.row->RemoveSlider(other.at(4));
    QCOMPARE(f.row->sliderCount(), 5);
    QCOMPARE(other.row->sliderCount(), 5);
    // A named slider goes even when active.
    f.row->RemoveSlider(f.at(0));
    QCOMPARE(f.row->sliderCount(), 4);
}

void TestSliderRow::refusedRemovalLeavesCaptureWorking()
{
    SliderFixture f(4);
    auto* undo = UndoCoordinator::instance();
    // Has to be registered before the call that prints the warning.
    QTest::ignoreMessage(QtWarningMsg, "You must have at least 4 sliders");
    f.row->RemoveSlider();
    QCOMPARE(f.row->sliderCount(), 4);
    // The refusal leaves the function early. If it left the ignore level raised, later moves would
    // go unrecorded and could not be undone, which the next lines check with a real move.
    QCOMPARE(undo->ignoreLevel(), 0);
    undo->ClearUndoState();
    f.at(1)->colorSlider->setValue(6); // as a user's move
    QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    undo->Undo(false);
    QCOMPARE(f.at(1)->value(), 0);
}

void TestSliderRow::collisionsAndHeightWarnings()
{
    SliderFixture f(6);
    f.state->layer_height = 0.12f;
    f.state->base_layer_height = 0.24f;
    f.state->max_depth = 3.24f;
    f.state->borderless = false;
    f.state->border_width = 3.0f;
    f.state->border_height = 2.0f;
    // 1.0 + 2 x 0.12 gives a threshold of 1.24. Value 5 shows 0.84 and stays plain, value 10 shows
    // 1.44, between the threshold and the border height of 2.0, and value 20 shows 2.64, above the
    // border.
    f.row->UpdateSliderRange();
    // Heights: value v shows 0.24 + 0.12 v; the threshold is 2 x 0.12 + 1.0.
    f.row->ActualDepthUpdated(1.0);
    setValues(*f.row, {5, 5, 5, 0, 10, 20});
    f.at(2)->setEnabledState(false); // a disabled slider on 5 does not count
    f.row->CheckForCollisions();
    QCOMPARE(f.at(0)->layerButton->styleSheet(), Collision);
    QCOMPARE(f.at(1)->layerButton->styleSheet(), Collision);
    QCOMPARE(f.at(2)->layerButton->styleSheet(), QString());
    QCOMPARE(f.at(3)->layerButton->styleSheet(), QString()); // zeros are never red
    QVERIFY(f.at(4)->layerButton->styleSheet().contains(QStringLiteral("background: blue"))); // 1.44: in the border
    QVERIFY(f.at(5)->layerButton->styleSheet().contains(QStringLiteral("background: yellow"))); // 2.64: above

    // Colliding in the border: red with a blue border; moving on clears it.
    f.at(0)->setValue(10);
    QVERIFY(f.at(0)->layerButton->styleSheet().contains(QStringLiteral("background: red; border: 2px solid blue")));
    QVERIFY(f.at(4)->layerButton->styleSheet().contains(QStringLiteral("border: 2px solid blue")));
    QCOMPARE(f.at(1)->layerButton->styleSheet(), QString());
    f.at(0)->setValue(3);
    QVERIFY(f.at(4)->layerButton->styleSheet().contains(QStringLiteral("background: blue")));
    QCOMPARE(f.at(0)->layerButton->styleSheet(), QString());

    // Without a border the same height is above the mesh.
    f.state->borderless = true;
    f.row->CheckForCollisions();
    QVERIFY(f.at(4)->layerButton->styleSheet().contains(QStringLiteral("yellow")));
}

void TestSliderRow::resetAnswers()
{
    auto* undo = UndoCoordinator::instance();
    {
        // Zero height sliders that all hold the default filament: nothing.
        SliderFixture f(4);
        // Three sliders stand at 0, but they already hold the default filament, so a reset would
        // change nothing and must not leave an empty step on the undo stack.
        setValues(*f.row, {0, 4, 0, 0});
        undo->ClearUndoState();
        clickReset(QStringLiteral("Zero Height"));
        f.row->ResetSliders();
        QVERIFY(undo->undoStackCopy().empty());
    }
    SliderFixture f(5);
    const FilamentDefPtr user = makeFilament(Qt::darkGreen, "Brand", "Green");
    const FilamentDefPtr other = makeFilament(Qt::darkBlue, "Brand", "Blue");
    const FilamentDefPtr active = makeFilament(Qt::darkRed, "Brand", "Red");
    // One slider per case: 0 is active, 1 is disabled at a height with a user filament, 2 is at 0
    // with a user filament, and 3 is disabled at 0 with the default filament. The checks below go
    // through these four for both answers.
    f.at(0)->setFilament(active);
    f.at(0)->setValue(3);
    f.at(1)->setFilament(user);
    f.at(1)->setValue(12);
    f.at(1)->setEnabledState(false);
    f.at(2)->setFilament(other); // value 0
    f.at(3)->setEnabledState(false); // default filament, value 0
    undo->ClearUndoState();

    QString title;
    whenModal<AutoResizeButtonDialog>([&title](AutoResizeButtonDialog* dialog) {
        title = dialog->windowTitle();
        // The buttons are taken by position here, and the third one is Cancel. The window title is
        // read before the click, while the dialog is still there.
        dialog->buttons(AutoResizeButtonDialog::PUSHBUTTON).at(2)->click(); // Cancel
    });
    f.row->ResetSliders();
    QCOMPARE(title, QStringLiteral("Which Sliders Should be Reset?"));
    QCOMPARE(f.at(2)->filament(), other);

    clickReset(QStringLiteral("Zero Height"));
    f.row->ResetSliders();
    QCOMPARE(f.at(2)->filament(), defaultSliderFilament()); // value 0, user filament
    QCOMPARE(f.at(1)->filament(), user);                    // disabled at 12: skipped
    QVERIFY(!f.at(3)->isLayerEnabled());                    // default filament: skipped
    QCOMPARE(f.at(0)->filament(), active);                  // active: never

    // The wider answer also takes disabled sliders at whatever height: slider 1 drops from 12 to
    // 0, gets the default filament and is switched on again, and slider 3 is switched on.
    clickReset(QStringLiteral("Zero and Disabled"));
    f.row->ResetSliders();
    QCOMPARE(f.at(1)->value(), 0);
    QCOMPARE(f.at(1)->filament(), defaultSliderFilament());
    QVERIFY(f.at(1)->isLayerEnabled());
    QVERIFY(f.at(3)->isLayerEnabled());
    QCOMPARE(f.at(0)->filament(), active);
    QCOMPARE(f.at(0)->value(), 3);
    // A suppress level left above 0 would outlast this reset and affect the recording of later
    // changes.
    QCOMPARE(undo->suppressLevel(), 0);

    // Every reset can be undone.
    QStringList texts;
    // A reset may be filed as a group, so the descriptions of the children are collected as well
    // as those on the stack.
    for (const UndoPtr& command : undo->undoStackCopy()) {
        texts << command->description;
        for (const UndoPtr& child : command->children())
            texts << child->description;
    }
    QVERIFY(texts.contains(QStringLiteral("Slider Reset Value Changed")));
    QVERIFY(texts.contains(QStringLiteral("Slider Filament Reset Selected")));
    // The limit of 20 ends the loop even if an undo step fails to shrink the stack.
    for (int i = 0; i < 20 && !undo->undoStackCopy().empty(); ++i)
        undo->Undo(false);
    QCOMPARE(f.at(1)->value(), 12);
    QCOMPARE(f.at(1)->filament(), user);
    QCOMPARE(f.at(2)->filament(), other);
}

void TestSliderRow::loadFilamentSetWithDefaultHeights()
{
    // reverse_litho turns round which filament goes to which slider; the values stay the same in
    // both passes.
    for (const bool reversed : {false, true}) {
        SliderFixture f(5);
        // Steps of 0.125 and 0.25 are exact in binary, so no rounding blurs the expected values.
        // Index 1 of the table is 0.25 and index 5 is 0.25 + 4 x 0.125 = 0.75, which is min_depth.
        f.state->layer_height = 0.125f;
        f.state->base_layer_height = 0.25f;
        f.state->min_depth = 0.75f;
        f.state->reverse_litho = reversed;
        f.row->changeSliderMax(50, false);
        // Slider 3 lies beyond the three filaments, so its 9 must fall back to 0. Slider 1,
        // disabled below, is needed for the set and must be switched on again.
        f.at(3)->setValue(9);
        const FilamentDefPtr a = makeFilament(Qt::red, "B", "A");
        const FilamentDefPtr b = makeFilament(Qt::green, "B", "B");
        const FilamentDefPtr c = makeFilament(Qt::blue, "B", "C");
        f.at(1)->setEnabledState(false);
        QSignalSpy update(f.row.get(), &LayerSliders::ValueUpdate);
        f.row->LoadFilamentSet({a, b, c}, true);
        // The set is spread from 5 to the maximum of 50. The middle would be 27.5 and is stored as
        // 27.
        QCOMPARE(listValues(*f.row), (std::vector<int>{5, 27, 50, 0, 0}));
        QVERIFY(f.at(1)->isLayerEnabled());
        QCOMPARE(f.at(0)->filament(), reversed ? c : a);
        QCOMPARE(f.at(1)->filament(), b);
        QCOMPARE(f.at(2)->filament(), reversed ? a : c);
        QCOMPARE(f.at(1)->heightLabel->text(), QString::number(double(f.row->heightAtLayer(27)), 'f', 2));
        QCOMPARE(f.at(3)->heightLabel->text(), QStringLiteral("0.00"));
        QVERIFY(!update.isEmpty()); // the re-enabled slider announces too
        // The last announcement carries the ids of the three sliders that are active once loading
        // is done.
        QCOMPARE(update.last().at(0).value<std::vector<QUuid>>().size(), size_t(3));
        QCOMPARE(f.row->layoutSliders.front().data(), f.at(0));
    }
}

void TestSliderRow::loadFilamentSetOntoSortedSliders()
{
    SliderFixture f(4);
    setValues(*f.row, {9, 2, 0, 5});
    const FilamentDefPtr a = makeFilament(Qt::red, "B", "A");
    const FilamentDefPtr b = makeFilament(Qt::green, "B", "B");
    const FilamentDefPtr kept = f.at(2)->filament();
    UndoCoordinator::instance()->ClearUndoState();
    // Without default heights the filaments go onto the sorted sliders, 2 and then 5, and these
    // keep their values. The slider on 9 is past the end of the set and drops to 0, while the one
    // on 0 also keeps its filament.
    f.row->LoadFilamentSet({a, b}, false);
    QCOMPARE(f.at(1)->filament(), a); // sorted: 2, 5, 9, 0
    QCOMPARE(f.at(3)->filament(), b);
    QCOMPARE(listValues(*f.row), (std::vector<int>{0, 2, 0, 5})); // beyond the set: value 0
    QCOMPARE(f.at(2)->filament(), kept);
    // Blocked setters recorded their own commands.
    QVERIFY(!UndoCoordinator::instance()->undoStackCopy().empty());
}

void TestSliderRow::reverseFilamentsKeepsValues()
{
    SliderFixture f(5);
    const FilamentDefPtr red = makeFilament(Qt::red, "B", "Red");
    const FilamentDefPtr green = makeFilament(Qt::green, "B", "Green");
    const FilamentDefPtr blue = makeFilament(Qt::blue, "B", "Blue");
    const FilamentDefPtr idle = makeFilament(Qt::gray, "B", "Idle");
    f.at(0)->setFilament(green);
    f.at(1)->setFilament(blue);
    f.at(2)->setFilament(idle);
    f.at(3)->setFilament(red);
    setValues(*f.row, {9, 20, 0, 5, 0});
    // Sorted by value the active sliders are 5 red, 9 green and 20 blue. The filaments are
    // mirrored across them, so the middle one keeps green. Sliders at 0 take no part and keep
    // their filament.
    f.row->reverseFilaments();
    QCOMPARE(listValues(*f.row), (std::vector<int>{9, 20, 0, 5, 0}));
    QCOMPARE(f.at(3)->filament(), blue);
    QCOMPARE(f.at(0)->filament(), green);
    QCOMPARE(f.at(1)->filament(), red);
    QCOMPARE(f.at(2)->filament(), idle);
}

void TestSliderRow::layerHeightTable()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    // Index 0 is a real entry, so the highest slider value is the table size minus one, 26.
    QCOMPARE(f.row->layerHeights.size(), size_t(27));
    QCOMPARE(f.row->layerHeights[1], 0.24f);
    QCOMPARE(f.row->layerHeights[2], 0.24f + 0.12f);
    QVERIFY(double(f.row->layerHeights.back()) < 3.24);
    for (const auto& slider : f.row->sliders)
        QCOMPARE(slider->colorSlider->maximum(), 26);
    // heightAtLayer is one step above the table: for value 5 the table holds 0.72 and the call
    // gives 0.84, the top of that layer. Value 0 means not placed and gives 0.
    QCOMPARE(f.row->heightAtLayer(0), 0.0f);
    QCOMPARE(f.row->heightAtLayer(1), 0.36f);
    QVERIFY(std::abs(f.row->heightAtLayer(5) - 0.84f) < 1e-6f);
    QCOMPARE(f.row->heightAtLayer(26), 3.3599987f);
    // Values past the end of the table get the height of the last entry instead of reading beyond
    // it.
    QCOMPARE(f.row->heightAtLayer(40), 3.3599987f);
    // A layer height below 0.008 mm keeps the table.
    f.state->layer_height = 0.005f;
    f.row->rebuildLayerHeights();
    // The table is neither emptied nor grown: such a thin layer would lead to a huge table, so the
    // last good one stays.
    QCOMPARE(f.row->layerHeights.size(), size_t(27));
    // The border lifts the top.
    f.state->layer_height = 0.12f;
    f.state->borderless = false;
    f.state->border_width = 2.0f;
    f.state->border_height = 4.0f;
    f.row->rebuildLayerHeights();
    // The border of 4.0 is higher than max_depth, so the table runs up to less than one layer
    // below 4.0.
    QVERIFY(double(f.row->layerHeights.back()) < 4.0 && double(f.row->layerHeights.back()) >= 4.0 - 0.12);
    // Every slider text follows the table.
    f.state->borderless = true;
    f.row->UpdateSliderRange();
    f.at(0)->setValue(5);
    QCOMPARE(f.at(0)->heightLabel->text(), QStringLiteral("0.84"));
    // The button counts layers from 1, so value 5 reads 6.
    QCOMPARE(f.at(0)->layerButton->text(), QStringLiteral("6"));
}

void TestSliderRow::layerHeightChangeRemapsInOneUndoStep()
{
    SliderFixture f(4);
    auto* undo = UndoCoordinator::instance();
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    // Gives the row the heights that the next call is compared with; a new row starts from others,
    // such as a base of 0.16. The stack is cleared afterwards, so this first step is not counted.
    f.row->UpdateLayerHeights(0.12f, 0.24f);
    f.row->SetUnsortedSliderValues({0, 1, 5, 0}, true, false);
    undo->ClearUndoState();

    f.state->layer_height = 0.08f;
    f.state->base_layer_height = 0.16f;
    QSignalSpy update(f.row.get(), &LayerSliders::ValueUpdate);
    // Values follow the height they stood for. Old index 5 is 0.24 + 4 x 0.12 = 0.72, and in the
    // new table that is 0.16 + 7 x 0.08, index 8. Old index 1, 0.24, becomes index 2. Sliders on 0
    // stay there.
    f.row->UpdateLayerHeights(0.08f, 0.16f);
    QCOMPARE(listValues(*f.row), (std::vector<int>{0, 2, 8, 0}));
    const int newMax = int(f.row->layerHeights.size()) - 1;
    // Index 39 stands at 0.16 + 38 x 0.08 = 3.20, and one more step would pass max_depth at 3.24.
    QCOMPARE(newMax, 39);
    for (const auto& slider : f.row->sliders)
        QCOMPARE(slider->colorSlider->maximum(), newMax);
    // One announcement for the whole change, although two sliders moved and four maximums changed.
    QCOMPARE(update.count(), 1);
    QCOMPARE(undo->macroLevel(), 0);
    QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Update Layer Heights 0.12 -> 0.08 Macro"));
    QCOMPARE(f.at(2)->heightLabel->text(), QString::number(double(f.row->heightAtLayer(8)), 'f', 2));

    // A single step brings back values and maximums together. If the maximum came back without the
    // values, or the other way round, sliders could be clamped to wrong layers.
    undo->Undo(false);
    QCOMPARE(listValues(*f.row), (std::vector<int>{0, 1, 5, 0}));
    for (const auto& slider : f.row->sliders)
        QCOMPARE(slider->colorSlider->maximum(), 26);
    undo->Redo(false);
    QCOMPARE(listValues(*f.row), (std::vector<int>{0, 2, 8, 0}));

    // The records followed the re-mapping: a later move starts from 8.
    undo->ClearUndoState();
    // Moves the inner slider as a user would. If the remembered old value were still 5, undoing
    // this move would jump past the re-mapped position.
    f.at(2)->colorSlider->setValue(9);
    undo->Undo(false);
    QCOMPARE(f.at(2)->value(), 8);
}

void TestSliderRow::sameLayerHeightsDoNothing()
{
    SliderFixture f(4);
    // The first call may change something, as a fresh row remembers other heights. The second
    // passes the same pair and must stay silent.
    f.row->UpdateLayerHeights(0.12f, 0.24f);
    UndoCoordinator::instance()->ClearUndoState();
    QSignalSpy update(f.row.get(), &LayerSliders::ValueUpdate);
    QSignalSpy colours(f.row.get(), &LayerSliders::ColorsChanged);
    f.row->UpdateLayerHeights(0.12f, 0.24f);
    QCOMPARE(update.count(), 0);
    QCOMPARE(colours.count(), 0);
    QVERIFY(UndoCoordinator::instance()->undoStackCopy().empty());
}

void TestSliderRow::undoingAMaximumChangeClampsAndRelabels()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    ColorSlider* c = f.at(1)->colorSlider;
    c->setMaximum(40);
    c->setValue(35);
    // The new maximum comes first, then the old one. The command is used directly and not filed,
    // so undo() here goes from 40 to 26.
    UndoClasses::SliderMaxUndo command(c, 40, 26, QStringLiteral("Layer Count"));
    QCOMPARE(command.description, QStringLiteral("Layer Count Maximum Changed"));
    command.undo();
    QCOMPARE(c->maximum(), 26);
    // The value of 35 does not fit below 26 and is clamped. Button and height text must follow the
    // clamped value, so they read 27 and the height of layer 26.
    QCOMPARE(c->value(), 26);
    QCOMPARE(f.at(1)->layerButton->text(), QStringLiteral("27"));
    QCOMPARE(f.at(1)->heightLabel->text(), LayerSlider::heightText(f.row->heightAtLayer(26)));
    command.redo();
    QCOMPARE(c->maximum(), 40);
    QVERIFY(!UndoClasses::SliderMaxUndo(c, 5, 5, QString()).isChanged());
    const FilamentDefPtr same = makeFilament(Qt::red, "B", "R");
    QVERIFY(!UndoClasses::FilamentChangeUndo(f.at(0), same, same, QStringLiteral("x")).isChanged());
    // A duplicate counts as a different filament, even though it was copied from the same one.
    QVERIFY(UndoClasses::FilamentChangeUndo(f.at(0), same, same->duplicate(), QStringLiteral("x")).isChanged());

    // changeSliderMax with undo files "Layer Count Maximum Changed" commands.
    UndoCoordinator::instance()->ClearUndoState();
    // The second argument asks for undo records. They may sit inside a group, hence the look at
    // the children below.
    f.row->changeSliderMax(30, true);
    QStringList texts;
    for (const UndoPtr& cmd : UndoCoordinator::instance()->undoStackCopy()) {
        texts << cmd->description;
        for (const UndoPtr& child : cmd->children())
            texts << child->description;
    }
    QVERIFY(texts.contains(QStringLiteral("Layer Count Maximum Changed")));
}

void TestSliderRow::setSliderMaximumKeepsTopSlidersAtTheTop()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    setValues(*f.row, {26, 10, 20, 0});
    // A slider standing at the old maximum is tied to the top and moves with it, 26 to 40. The
    // others stay where they are.
    f.row->setSliderMaximum(40);
    QCOMPARE(listValues(*f.row), (std::vector<int>{40, 10, 20, 0}));
    f.row->setSliderMaximum(15);
    // Going down to 15, slider 0 follows the top again, 20 is clamped to 15, and 10 still fits.
    QCOMPARE(listValues(*f.row), (std::vector<int>{15, 10, 15, 0}));
    QCOMPARE(f.at(0)->layerButton->text(), QStringLiteral("16"));
    QCOMPARE(UndoCoordinator::instance()->macroLevel(), 0);
}

void TestSliderRow::unsortedValues()
{
    SliderFixture f(4);
    QSignalSpy added(f.row.get(), &LayerSliders::SliderAdded);
    // Values go by list position. The fifth has no slider yet, so one is created for it and
    // announced once.
    f.row->SetUnsortedSliderValues({3, 6, 9, 12, 15}, true, true);
    QCOMPARE(f.row->sliderCount(), 5);
    QCOMPARE(listValues(*f.row), (std::vector<int>{3, 6, 9, 12, 15}));
    QCOMPARE(f.at(4)->layerButton->text(), QStringLiteral("16"));
    QCOMPARE(added.count(), 1);
    f.row->SetUnsortedSliderValues({3, 6}, true, true);
    // A shorter list is filled up with zeros: sliders without a value are reset, not left alone.
    QCOMPARE(listValues(*f.row), (std::vector<int>{3, 6, 0, 0, 0}));
    QCOMPARE(f.row->sortedSliders.front().data(), f.at(0));
    // Left-over values of 0 create nothing.
    f.row->SetUnsortedSliderValues({1, 2, 3, 4, 5, 0, -1}, true, false);
    QCOMPARE(f.row->sliderCount(), 5);
    // Without includeDisabled a disabled slider keeps its value.
    f.at(1)->setEnabledState(false);
    QSignalSpy moved(f.at(0), &LayerSlider::SliderValueChanged);
    // Slider 1 was on 2 when it was disabled and ignores the 8. Slider 0 goes from 1 to 7 and
    // reports the change once.
    f.row->applyValues({7, 8});
    QCOMPARE(f.at(0)->value(), 7);
    QCOMPARE(f.at(1)->value(), 2);
    QCOMPARE(moved.count(), 1);
    QCOMPARE(moved.at(0).at(1).toInt(), 7);
}

void TestSliderRow::queries()
{
    SliderFixture f(5);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    const FilamentDefPtr a = makeFilament(Qt::red, "B", "A");
    const FilamentDefPtr b = makeFilament(Qt::green, "B", "B");
    f.at(0)->setFilament(b);
    f.at(1)->setFilament(a);
    setValues(*f.row, {5, 2, 0, 9, 4});
    f.at(3)->setEnabledState(false);
    // These lists come in sorted order. With inactive sliders included, the disabled one is
    // reported as 0 instead of its own 9.
    QCOMPARE(f.row->sliderValues(false), (std::vector<int>{2, 4, 5}));
    QCOMPARE(f.row->sliderValues(true), (std::vector<int>{2, 4, 5, 0, 0}));
    QCOMPARE(f.row->activeFilaments(false).front(), a);
    QCOMPARE(f.row->maxActiveValue(), 5);
    // The "all" variants keep list order and give the raw values, so the disabled 9 shows up here.
    QCOMPARE(f.row->allSliderValues(true), (std::vector<int>{5, 2, 0, 9, 4}));
    QCOMPARE(f.row->allSliderValues(false), (std::vector<int>{5, 2, 4}));
    // These heights come straight from the table, one step below what heightAtLayer gives for the
    // same value.
    QCOMPARE(f.row->sliderHeights(false).front(), f.row->layerHeights[2]);
    QCOMPARE(f.row->allSliderHeights(true)[3], f.row->layerHeights[9]);
    QCOMPARE(f.row->sliderIds(false).front(), f.at(1)->id);
    QCOMPARE(f.row->enabledSlidersAbove(3).size(), size_t(2));
    // The limit itself counts: 2 and 4 are within it. The slider on 0 and the disabled one are
    // left out.
    QCOMPARE(f.row->slidersUpTo(4).size(), size_t(2));
    QCOMPARE(f.row->sliderValueMap().at(f.at(3)), 0);
    // Sorted: 2, 4, 5, then the 0 and the disabled 9.
    QCOMPARE(std::get<1>(f.row->sliderFilamentStates()[4]), false);
    QCOMPARE(std::get<2>(f.row->sliderFilamentStates()[4]), false);
    // The last tuple member follows the enabled switch alone: it is true for the slider on 0 and
    // false for the disabled one.
    QCOMPARE(std::get<2>(f.row->sliderFilamentStates()[3]), true);
    QCOMPARE(std::get<0>(f.row->sliderFilamentStates()[0]), a);
    f.state->reverse_litho = true;
    QCOMPARE(f.row->activeFilaments(false).back(), a); // highest first
    QCOMPARE(f.row->activeFilaments(false).front(), b);
    f.state->reverse_litho = false;

    // firstValueAboveBase: heights[2] 0.36 below, heights[5] 0.72 above 0.5.
    SliderFixture g(4);
    useTable27(*g.state);
    g.row->UpdateSliderRange();
    setValues(*g.row, {2, 5, 0, 0});
    g.state->min_depth = 0.5f;
    QCOMPARE(g.row->firstValueAboveBase(false), 2);
    QCOMPARE(g.row->firstValueAboveBase(true), 5);
    g.state->min_depth = 3.0f;
    QCOMPARE(g.row->firstValueAboveBase(true), 0); // the last sorted slider
}

void TestSliderRow::colorsChangedNamesTheSection_data()
{
    QTest::addColumn<int>("visualizer");
    QTest::addColumn<int>("offset");
    // A section is 2000 entries of four floats, 8000 floats in all, so the offsets are multiples
    // of 8000: plain first, then back lit, front lit and glow.
    QTest::newRow("front lit") << 0 << 16000;
    QTest::newRow("back lit") << 1 << 8000;
    QTest::newRow("plain") << 2 << 0;
    QTest::newRow("glow") << 3 << 24000;
}

void TestSliderRow::colorsChangedNamesTheSection()
{
    QFETCH(int, visualizer);
    QFETCH(int, offset);
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    setValues(*f.row, {4, 9, 0, 0});
    f.state->lighting_visualizer = visualizer;
    // Cleared after the setup, which has already announced colours, so that the flag found below
    // comes from SignalUpdate.
    f.state->coloursChanged = false;
    QSignalSpy colours(f.row.get(), &LayerSliders::ColorsChanged);
    QSignalSpy gradient(f.row.get(), &LayerSliders::GradientChanged);
    f.row->SignalUpdate();
    QCOMPARE(colours.count(), 1);
    QCOMPARE(colours.at(0).at(0).toInt(), 27);
    // The signal passes the start of the whole buffer and the offset separately, while
    // shownSection holds their sum.
    QCOMPARE(colours.at(0).at(1).value<float*>(), f.state->colorBuffer.data());
    QCOMPARE(colours.at(0).at(2).toInt(), offset);
    QCOMPARE(colours.at(0).at(3).toInt(), 2000);
    QCOMPARE(gradient.count(), 1);
    QCOMPARE(f.row->shownSection, f.state->colorBuffer.data() + offset);
    QVERIFY(f.state->coloursChanged);
    QCOMPARE(f.state->blendFilaments.size(), size_t(28 + 100)); // indices 0..27 and 100 more
}

void TestSliderRow::plainSectionHoldsTheFilamentColours()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    const FilamentDefPtr red = makeFilament(QColor(200, 10, 10), "B", "Red");
    const FilamentDefPtr blue = makeFilament(QColor(10, 10, 200), "B", "Blue");
    f.at(2)->setFilament(blue);
    f.at(0)->setFilament(red);
    setValues(*f.row, {5, 0, 12, 0});
    const float* plain = f.state->colorBuffer.data();
    for (int layer = 0; layer <= 26; ++layer) {
        // A slider's layer belongs to its own filament, so layer 5 is still red and layer 6 is
        // blue. Above the highest slider, on 12, its filament carries on to the top of the table.
        const QColor expected = layer <= 5 ? red->color : blue->color;
        QCOMPARE(entryColour(plain, layer).rgb(), expected.rgb());
        QCOMPARE(plain[4 * layer + 3], 1.0f);
    }
    // A TD or colour change recomputes at once.
    f.at(2)->colorSlider->colorChanged(QColor(0, 250, 0));
    QCOMPARE(entryColour(plain, 9).rgb(), QColor(0, 250, 0).rgb());
    // The front-lit section was written too (entry 0 from the light).
    QVERIFY(f.state->colorBuffer[16000 + 4 * 10 + 3] != 0.0f || f.state->colorBuffer[16000 + 4 * 10] != 0.0f);
}

// Which slider's filament each layer of the 27-entry table is printed in,
// given as runs "<slider><last layer>", e.g. "B3 C26": layers 0-3 slider B
// (index 1), layers 4-26 slider C.
void TestSliderRow::collectLayerColors_data()
{
    QTest::addColumn<QList<int>>("values");
    QTest::addColumn<QString>("disabled"); // sliders switched off, by letter
    QTest::addColumn<QString>("layers");
    // With nothing placed, the first enabled slider fills the whole stack, as in the rows that
    // expect B26 and C26. Only if all four are disabled does the first slider of the row step in
    // again.
    QTest::newRow("all at 0") << QList<int>{0, 0, 0, 0} << "" << "A26";
    QTest::newRow("one placed") << QList<int>{0, 7, 0, 0} << "" << "B26";
    QTest::newRow("two placed") << QList<int>{5, 0, 12, 0} << "" << "A5 C26";
    QTest::newRow("placed after a 0 slider") << QList<int>{0, 9, 0, 4} << "" << "D4 B26";
    QTest::newRow("disabled one passed over") << QList<int>{5, 3, 12, 0} << "A" << "B3 C26";
    QTest::newRow("first disabled, none placed") << QList<int>{0, 0, 0, 0} << "A" << "B26";
    QTest::newRow("placed ones all disabled") << QList<int>{4, 8, 0, 0} << "AB" << "C26";
    QTest::newRow("every slider disabled") << QList<int>{3, 0, 0, 0} << "ABCD" << "A26";
}

void TestSliderRow::collectLayerColors()
{
    QFETCH(QList<int>, values);
    QFETCH(QString, disabled);
    QFETCH(QString, layers);
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    const QColor colours[] = {QColor(200, 10, 10), QColor(10, 200, 10), QColor(10, 10, 200), QColor(200, 200, 10)};
    std::vector<FilamentDefPtr> filaments;
    for (int i = 0; i < 4; ++i) {
        filaments.push_back(makeFilament(colours[i], "B", QString(QChar('A' + i))));
        f.at(i)->setFilament(filaments.back());
    }
    // Set without sorting: the sorted order still has the sliders in list
    // order, zeros among the placed ones.
    for (int i = 0; i < 4; ++i)
        f.row->SilentSliderUpdate(f.at(i), values[i], false);
    // Letters stand for list positions, so 'B' - 'A' is slider 1. Unchecking the layer button
    // switches the slider off.
    for (QChar letter : disabled)
        f.at(letter.unicode() - 'A')->layerButton->setChecked(false);
    // The steps above have filled the buffer already. Zeroing it makes sure that the colours
    // checked below come from the one direct call.
    std::fill(f.state->colorBuffer.begin(), f.state->colorBuffer.end(), 0.0f);

    f.row->collectLayerColors();

    std::vector<int> expected;
    // A run covers the layers after the previous one up to its own last: "A5 C26" gives slider 0
    // for layers 0 to 5 and slider 2 for 6 to 26, 27 entries in all.
    for (const QString& run : layers.split(' ')) {
        const int slider = run.at(0).unicode() - 'A';
        const int last = run.mid(1).toInt();
        while (int(expected.size()) <= last)
            expected.push_back(slider);
    }
    QCOMPARE(int(expected.size()), 27);
    // Checked before the loop, which indexes the list without a check of its own.
    QVERIFY(f.state->blendFilaments.size() >= 27);
    const float* plain = f.state->colorBuffer.data();
    for (int layer = 0; layer < 27; ++layer) {
        const int slider = expected[size_t(layer)];
        QVERIFY2(f.state->blendFilaments[size_t(layer)]
                     && f.state->blendFilaments[size_t(layer)]->color == colours[slider],
                 qPrintable(QStringLiteral("layer %1").arg(layer)));
        QCOMPARE(entryColour(plain, layer).rgb(), colours[slider].rgb());
    }
}

// A row whose sliders all stand at 0 (a first start) predicts and announces
// a stack of the first slider's filament, the default white one, in every
// lighting section: the relief and the cores show it instead of black.
void TestSliderRow::unplacedSlidersShowTheFirstFilament()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    QCOMPARE(f.row->maxActiveValue(), 0);
    QCOMPARE(f.at(0)->filament()->color, defaultSliderFilament()->color);
    // The setup has computed colours before, so they are wiped to show that CalculateColorBlends
    // writes them again with no slider placed.
    std::fill(f.state->colorBuffer.begin(), f.state->colorBuffer.end(), 0.0f);
    QSignalSpy colours(f.row.get(), &LayerSliders::ColorsChanged);
    f.row->CalculateColorBlends();
    QCOMPARE(colours.count(), 1);
    QCOMPARE(colours.at(0).at(0).toInt(), 27);
    const float* buffer = f.state->colorBuffer.data();
    const QColor white = defaultSliderFilament()->color;
    QCOMPARE(entryColour(buffer, 26).rgb(), white.rgb());
    // Every section holds what the first slider placed at the top predicts:
    // a stack of the default filament.
    SliderFixture placed(4);
    useTable27(*placed.state);
    placed.row->UpdateSliderRange();
    // The same filament placed on the top layer is the reference. Unplaced and placed rows must
    // agree float by float in the four sections.
    placed.at(0)->setValue(26);
    for (int offset : {0, f.state->backLitRowOffset, f.state->frontLitRowOffset, f.state->glowRowOffset}) {
        for (int layer = 0; layer < 27; ++layer) {
            const float* unplaced = buffer + offset + 4 * layer;
            const float* expected = placed.state->colorBuffer.data() + offset + 4 * layer;
            for (int channel = 0; channel < 4; ++channel)
                QCOMPARE(unplaced[channel], expected[channel]);
        }
    }
    // Lit from the front a light filament's top is light, and light shines
    // through it from behind (glow shows glowing filaments only).
    QVERIFY(entryColour(buffer + f.state->frontLitRowOffset, 26).lightnessF() > 0.5);
    QVERIFY(entryColour(buffer + f.state->backLitRowOffset, 26).lightnessF() > 0.2);
    QVERIFY(f.row->sliderValues(false).empty()); // nothing was placed

    // With the row's signals blocked nothing is computed or announced.
    setValues(*f.row, {3, 0, 0, 0});
    // A marker colour, written after setValues because that call recomputes the buffer. Were
    // anything computed while signals are blocked, the 0.5 would be overwritten.
    std::fill(f.state->colorBuffer.begin(), f.state->colorBuffer.end(), 0.5f);
    QSignalSpy update(f.row.get(), &LayerSliders::ValueUpdate);
    f.row->blockSignals(true);
    f.row->SignalUpdate();
    f.row->blockSignals(false);
    QCOMPARE(update.count(), 0);
    QCOMPARE(f.state->colorBuffer[4], 0.5f);
}

void TestSliderRow::tallStacksStayInsideTheBuffer()
{
    // 0.008 mm layers up to 20 mm: 2500 layers, more than a section holds.
    auto state = std::make_shared<ProjectState>();
    state->layer_height = 0.008f;
    state->base_layer_height = 0.008f;
    state->max_depth = 20.0f;
    state->borderless = true;
    constexpr int Guard = 256;
    // The row gets a buffer of its own here, with 256 extra floats at the end set to -7. A write
    // past the last section would change one of them.
    std::vector<float> buffer(ProjectState::ColorBufferFloats + Guard, -7.0f);
    LayerSliders row(state, buffer.data(), QStringLiteral("Mesh Core"));
    row.createSliders(4, nullptr);
    row.UpdateSliderRange();
    QVERIFY(row.layerHeights.size() > 2400);
    QSignalSpy colours(&row, &LayerSliders::ColorsChanged);
    row.sliders[0]->setFilament(makeFilament(Qt::red, "B", "R"));
    row.sliders[1]->setFilament(makeFilament(Qt::blue, "B", "Bl"));
    row.sliders[0]->setValue(1000);
    // The top slider stands at the last table index, well past the 2000 entries of a section, so
    // the colours have to be cut off at the section's end.
    row.sliders[1]->setValue(int(row.layerHeights.size()) - 1);
    QVERIFY(colours.count() > 0);
    // The section length given to listeners stays at 2000, although the table has more than 2400
    // entries.
    QCOMPARE(colours.last().at(3).toInt(), 2000);
    for (int i = ProjectState::ColorBufferFloats; i < ProjectState::ColorBufferFloats + Guard; ++i)
        QCOMPARE(buffer[size_t(i)], -7.0f);
    // The plain section is full up to its end, then the back-lit one starts.
    QCOMPARE(entryColour(buffer.data(), 1999).rgb(), QColor(Qt::blue).rgb());
}

void TestSliderRow::sectionCopyFromAnotherThread()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    f.at(0)->setFilament(makeFilament(QColor(12, 34, 56), "B", "C"));
    f.at(0)->setValue(10);
    std::vector<float> copy(LayerSliders::SectionFloats, -1.0f);
    bool copied = false;
    const float* colours = f.state->colorBuffer.data();
    // The pointer to the row's buffer picks which buffer is copied. The flag and the copy are
    // written by the worker and read here only after wait() has returned.
    QThread* worker = QThread::create([&] { copied = LayerSliders::copySection(colours, 0, copy.data()); });
    worker->start();
    // The GUI thread keeps writing meanwhile.
    for (int i = 0; i < 20; ++i)
        f.at(1)->setValue(i % 5 + 11);
    QVERIFY(worker->wait(5000));
    delete worker;
    QVERIFY(copied);
    QCOMPARE(entryColour(copy.data(), 3).rgb(), QColor(12, 34, 56).rgb());
    float outside[LayerSliders::SectionFloats];
    // Refused because the source is not a buffer that a row writes to; the second refusal is about
    // an offset beyond the end.
    QVERIFY(!LayerSliders::copySection(copy.data(), 0, outside)); // no row writes there
    QVERIFY(!LayerSliders::copySection(colours, 36000, outside));  // past the buffer
}

void TestSliderRow::selectionAndGroupMoves()
{
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    auto* undo = UndoCoordinator::instance();
    setValues(*f.row, {3, 4, 26, 10});
    for (int i = 0; i < 3; ++i)
        emit f.at(i)->colorSlider->SetSelection(Qt::ShiftModifier);
    // The signal is emitted by hand in place of a Shift gesture, and the sender joins the
    // selection. The WA_UnderMouse attribute serves as the visible mark of a selected slider.
    QCOMPARE(f.row->selectedSliders.size(), size_t(3));
    QVERIFY(f.at(1)->colorSlider->testAttribute(Qt::WA_UnderMouse));
    undo->ClearUndoState();

    // Up on one of three: the two others move in one macro, then itself.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(f.at(0)->colorSlider, &up);
    // The sliders on 3 and 4 go up by one. The third already stands at the maximum of 26 and
    // stays, and slider 3, on 10, is not selected.
    QCOMPARE(listValues(*f.row), (std::vector<int>{4, 5, 26, 10}));
    int macros = 0;
    for (const UndoPtr& command : undo->undoStackCopy())
        macros += command->description == QLatin1String("Move Slider Group of 3 Macro");
    QCOMPARE(macros, 1);
    QCOMPARE(undo->macroLevel(), 0);

    // Control keeps the selection; a plain Left release clears it.
    emit f.at(3)->colorSlider->SetSelection(Qt::ControlModifier);
    // Control neither clears the set nor adds the sender, slider 3.
    QCOMPARE(f.row->selectedSliders.size(), size_t(3));
    QKeyEvent left(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(f.at(1)->colorSlider, &left);
    QVERIFY(f.row->selectedSliders.empty());
    QVERIFY(!f.at(0)->colorSlider->testAttribute(Qt::WA_UnderMouse));

    // The colour core moves a given set directly.
    f.row->MoveSelectedSliders(-2, {f.at(0)->colorSlider, f.at(3)->colorSlider});
    QCOMPARE(listValues(*f.row), (std::vector<int>{2, 5, 26, 8}));

    // Escape on the row empties the selection.
    emit f.at(2)->colorSlider->SetSelection(Qt::ShiftModifier);
    QKeyEvent escape(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(f.row.get(), &escape);
    QVERIFY(f.row->selectedSliders.empty());
    QVERIFY(!f.at(2)->colorSlider->testAttribute(Qt::WA_UnderMouse));
}

// A run of changes to one slider is one step for a full Undo and Redo,
// whether it came from the keyboard, a drag of the handle or its TD box; a
// lone slider's key steps record no group macro between them.
void TestSliderRow::oneUndoStepPerRunOfChanges_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("six Up keys") << QStringLiteral("keys");
    QTest::newRow("mouse drag") << QStringLiteral("drag");
    QTest::newRow("TD spin box edits") << QStringLiteral("spin");
}

void TestSliderRow::oneUndoStepPerRunOfChanges()
{
    QFETCH(QString, road);
    SliderFixture f(4);
    useTable27(*f.state);
    f.row->UpdateSliderRange();
    setValues(*f.row, {15, 20, 24, 26});
    auto* undo = UndoCoordinator::instance();
    undo->ClearUndoState();
    ColorSlider* slider = f.at(0)->colorSlider;
    QDoubleSpinBox* td = f.at(0)->tdSpinBox;

    // What the control shows: the slider's layer, or the TD box's value.
    const auto shown = [&]() -> double { return road == QLatin1String("spin") ? td->value() : slider->value(); };
    const double before = shown();
    double after = 0.0;
    if (road == QLatin1String("keys")) {
        // Six releases take the slider from 15 to 21. On the way it passes 20, where slider 1
        // stands, and that must not split the run.
        for (int i = 0; i < 6; ++i) {
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
            QApplication::sendEvent(slider, &up);
        }
        after = 21;
    } else if (road == QLatin1String("drag")) {
        // The handle held down and moved through three positions.
        slider->setSliderDown(true);
        for (int position : {16, 18, 19})
            slider->setSliderPosition(position);
        slider->setSliderDown(false);
        after = 19;
    } else {
        for (double value : {4.2, 3.7, 2.9}) {
            td->setValue(value);
            // setValue does not emit editingFinished, so the end of an edit is signalled by hand
            // after each value.
            emit td->editingFinished();
        }
        after = 2.9;
    }
    QCOMPARE(shown(), after);
    for (const UndoPtr& command : undo->undoStackCopy())
        QVERIFY2(!command->description.contains(QLatin1String("Macro")), qPrintable(command->description));
    // Commands are still filed one per step, six for the keys and three for the other roads.
    // Joining them is the work of Undo(true) and Redo(true), not of the recording.
    QCOMPARE(undo->undoStackCopy().size(), size_t(3 + (road == QLatin1String("keys") ? 3 : 0)));

    // With true the whole run goes back at once and empties the stack, whereas Undo(false) in
    // other tests takes a single step.
    undo->Undo(true);
    QCOMPARE(shown(), before);
    QVERIFY(undo->undoStackCopy().empty());
    undo->Redo(true);
    QCOMPARE(shown(), after);
    // Undone once more after the redo, to show that redoing put the run back in a form that can be
    // undone as a whole again.
    undo->Undo(true);
    QCOMPARE(shown(), before);
}

void TestSliderRow::focusWalksToEnabledSliders()
{
    SliderFixture f(5);
    f.row->show();
    f.row->activateWindow();
    // focusWidget() gives nothing useful until the window is active, so the test waits for that
    // before it moves the focus.
    QVERIFY(QTest::qWaitForWindowActive(f.row.get(), 30000));
    f.at(1)->setEnabledState(false);
    f.at(4)->setEnabledState(false);
    // Emits the signal that a slider sends for its neighbour and returns the widget that has the
    // focus afterwards. true walks to the left.
    const auto shift = [&](int from, bool left) {
        emit f.at(from)->colorSlider->ShiftSliderFocus(left);
        return QApplication::focusWidget();
    };
    QCOMPARE(shift(0, false), f.at(2)->colorSlider); // skips the disabled 1
    QCOMPARE(shift(2, true), f.at(0)->colorSlider);
    QCOMPARE(shift(0, true), f.at(0)->colorSlider);  // leftmost stays
    QCOMPARE(shift(3, false), f.at(3)->colorSlider); // only disabled to the right
    // From the row's keys, starting at the current slider.
    QTest::ignoreMessage(QtWarningMsg, "A Non-existent slider send a Slider Focus signal");
    // No slider is current yet, so the call just prints the warning registered above.
    f.row->ChangeSliderFocus(false);
    f.row->currentSlider = f.at(2);
    f.row->ChangeSliderFocus(false);
    QCOMPARE(QApplication::focusWidget(), f.at(3)->colorSlider);
    // The current slider is used up by the move; the next one has to be set anew.
    QVERIFY(!f.row->currentSlider);
}

void TestSliderRow::spaceOnTheRowUnderTheCursor()
{
    SliderFixture f(4);
    f.row->resize(600, 300);
    f.row->show();
    f.row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.row.get(), 30000));
    f.at(2)->setEnabledState(false);
    // Two sliders are disabled, so the test can tell that the one under the cursor is switched on
    // and not simply the first disabled one.
    f.at(1)->setEnabledState(false);
    QCursor::setPos(f.at(2)->mapToGlobal(f.at(2)->rect().center()));
    // The cursor may arrive a little later, and the row looks up the slider from its position, so
    // the key has to wait until it is there.
    QTRY_COMPARE(f.row->mapFromGlobal(QCursor::pos()), f.at(2)->geometry().center());
    QKeyEvent space(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(f.row.get(), &space);
    QVERIFY(space.isAccepted());
    QVERIFY(f.at(2)->isLayerEnabled());
    QVERIFY(!f.at(1)->isLayerEnabled());
    QTRY_COMPARE(QApplication::focusWidget(), f.at(2)->colorSlider);
    // Over an enabled slider the key goes on to the parent.
    QKeyEvent again(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(f.row.get(), &again);
    QVERIFY(!again.isAccepted());
}

void TestSliderRow::hoverGivesTheKeyboardAndLeavingClearsTheMark()
{
    SliderFixture f(4);
    f.row->resize(600, 300);
    f.row->show();
    f.row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.row.get(), 30000));
    ColorSlider* first = f.at(1)->colorSlider;
    ColorSlider* second = f.at(2)->colorSlider;
    QSignalSpy left(first, &ColorSlider::SetSelection);
    QCursor::setPos(first->mapToGlobal(first->rect().center()));
    QTRY_COMPARE(QApplication::focusWidget(), first); // hovering hands it the keyboard
    // A small step inside the first slider before the jump to the second, so that the pointer has
    // moved within it before it leaves.
    QCursor::setPos(first->mapToGlobal(first->rect().center() + QPoint(0, 10)));
    QCursor::setPos(second->mapToGlobal(second->rect().center()));
    QTRY_COMPARE(QApplication::focusWidget(), second);
    QTRY_VERIFY(!left.isEmpty()); // leaving reports the modifiers of the moment
    QCOMPARE(left.last().at(0).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::NoModifier));
    // The attribute doubles as the selection mark, so it must be off after leaving without Shift,
    // or the slider would look selected.
    QVERIFY(!first->testAttribute(Qt::WA_UnderMouse)); // no Shift: no selection mark
    QVERIFY(f.row->selectedSliders.empty());
    // Up on the hovered slider moves it.
    QTest::keyRelease(second, Qt::Key_Up);
    // The key release reaches the slider that hovering gave the focus to, and takes it from 0 to
    // 1.
    QCOMPARE(f.at(2)->value(), 1);
}

void TestSliderRow::filamentDrops()
{
    SliderFixture f(4);
    f.row->resize(600, 300);
    f.row->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.row.get(), 30000));
    const FilamentDefPtr dropped = makeFilament(Qt::darkMagenta, "B", "Plum");
    // A drop carries only the uuid. The row finds the filament through the library, so it must be
    // in there first.
    QVERIFY(f.library.AddFilament(dropped));
    QSignalSpy first(f.at(0), &LayerSlider::FilamentDropped);
    QSignalSpy second(f.at(1), &LayerSlider::FilamentDropped);
    const FilamentDefPtr before = f.at(2)->filament();

    // An unknown uuid changes nothing but is still accepted.
    bool accepted = false;
    dropUuid(*f.row, QUuid::createUuid().toByteArray(), f.at(2)->geometry().center(), &accepted);
    QVERIFY(accepted);
    QCOMPARE(f.at(2)->filament(), before);

    // The shared edge of two neighbours (no spacing) reaches both.
    const QPoint edge(f.at(1)->geometry().left(), f.at(1)->geometry().center().y());
    // Slider 0 starts at its left edge and ends one pixel before this x, so the point is the first
    // pixel of slider 1. Both still react, because the boundary counts for either side.
    QCOMPARE(f.at(0)->geometry().left() + f.at(0)->geometry().width(), edge.x());
    dropUuid(*f.row, dropped->uuid.toByteArray(), edge);
    QCOMPARE(f.at(0)->filament(), dropped);
    QCOMPARE(f.at(1)->filament(), dropped);
    QCOMPARE(f.at(2)->filament(), before);
    QCOMPARE(first.count(), 1);
    QCOMPARE(second.count(), 1);
    QCOMPARE(first.at(0).at(0).value<FilamentDefPtr>(), dropped);

    // Other drags are not accepted.
    QMimeData text;
    text.setText(QStringLiteral("hello"));
    QDragEnterEvent enter(edge, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Reset first, so that an accepted event could only be the work of the row.
    enter.setAccepted(false);
    QApplication::sendEvent(f.row.get(), &enter);
    QVERIFY(!enter.isAccepted());
}

void TestSliderRow::dragFromOneSliderOntoAnother()
{
    SliderFixture f(4);
    f.row->resize(600, 300);
    f.row->show();
    f.row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.row.get(), 30000));
    const FilamentDefPtr source = makeFilament(Qt::darkYellow, "B", "Ochre");
    QVERIFY(f.library.AddFilament(source));
    f.at(0)->setFilament(source);
    QByteArray payload;
    const auto previous = LayerSlider::dragRunner;
    // Takes the place of the real drag, which would block in its own event loop, and keeps the
    // uuid that the drag carries.
    LayerSlider::dragRunner = [&payload](QDrag* drag) { payload = drag->mimeData()->data("text/uuid"); };
    // Set by hand because no real cursor is over the label. The move event below carries the held
    // left button in the same way.
    f.at(0)->heightLabel->setAttribute(Qt::WA_UnderMouse, true);
    const QPoint far(40, 40);
    QMouseEvent move(QEvent::MouseMove, far, f.at(0)->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f.at(0), &move);
    // The runner is static and shared with other sliders, so it is put back before the checks,
    // which may leave the test early.
    LayerSlider::dragRunner = previous;
    QVERIFY(!payload.isEmpty());
    // The bytes caught from the drag are dropped unchanged, so both ends must agree on the format
    // of the uuid.
    dropUuid(*f.row, payload, f.at(3)->geometry().center());
    QCOMPARE(f.at(3)->filament(), source);
    QTRY_COMPARE(QApplication::focusWidget(), f.at(3)->colorSlider);
}

void TestSliderRow::screenshotOfEightSliders()
{
    SliderFixture f(8);
    f.state->layer_height = 0.12f;
    f.state->base_layer_height = 0.24f;
    f.state->max_depth = 3.24f;
    f.state->borderless = false;
    f.state->border_width = 3.0f;
    f.state->border_height = 2.0f;
    f.row->UpdateSliderRange();
    f.row->ActualDepthUpdated(1.0);
    const QList<FilamentDefPtr> filaments{
        makeFilament(QColor(20, 20, 20), "Acme", "Black"),      makeFilament(QColor(230, 230, 230), "Acme", "White"),
        makeFilament(QColor(200, 30, 30), "Acme", "Red"),       makeFilament(QColor(30, 160, 60), "Acme", "Green"),
        makeFilament(QColor(40, 80, 200), "Acme", "Blue"),      makeFilament(QColor(240, 200, 40), "Acme", "Yellow"),
        makeFilament(QColor(150, 60, 170), "Acme", "Purple")};
    // Seven filaments for eight sliders; the last one, on 0, keeps what the fixture gave it.
    for (int i = 0; i < filaments.size(); ++i)
        f.at(i)->setFilament(filaments[i]);
    f.at(1)->tdSpinBox->setValue(1.2);
    // 2 and 4: below the mesh top; 5 and 5 collide; 10 in the border; 20 above.
    setValues(*f.row, {2, 4, 5, 5, 10, 20, 7, 0});
    // The slider on 7 is switched off, so relayoutSliders moves it behind the active ones, next to
    // the slider on 0.
    f.at(6)->setEnabledState(false);
    f.row->relayoutSliders();
    f.row->resize(8 * 62, 340);
    f.row->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.row.get(), 30000));
    QTest::qWait(100);
    QVERIFY(f.at(2)->layerButton->styleSheet().contains("red"));
    QVERIFY(f.at(4)->layerButton->styleSheet().contains("blue"));
    QVERIFY(f.at(5)->layerButton->styleSheet().contains("yellow"));
    QVERIFY(!f.at(6)->colorSlider->isEnabled());
    const QString folder = screenshotFolder(QStringLiteral("sliders"));
    const QImage shot = f.row->grab().toImage();
    QVERIFY(shot.save(folder + QStringLiteral("/slider_row.png")));
    // The red collision button shows on the screen, not only in the style.
    const QRect button = f.at(2)->layerButton->geometry().translated(f.at(2)->pos());
    const QPoint probe(button.left() + 5, button.center().y());
    // The picture is in device pixels, so the point is scaled by its ratio. It lies near the left
    // edge, away from the text in the middle of the button.
    const QColor fill = shot.pixelColor(probe * shot.devicePixelRatio());
    QVERIFY2(fill.red() > 180 && fill.red() - fill.green() > 80, qPrintable(fill.name()));
}

QTEST_MAIN(TestSliderRow)
#include "tst_sliderrow.moc"
