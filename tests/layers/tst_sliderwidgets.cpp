/*
 * Drives the slider row's widgets through their public members, signals and synthetic input
 * events, and checks the resulting texts, style sheets, filament records and undo history. Tests
 * that need a row build their own SliderFixture and fetch a LayerSlider from it, whose colour
 * slider, spin box, layer button and height label have to stay in step. Filament records are
 * shared by handle, so an edit made through one widget is checked on the record and on other
 * holders too. The undo coordinator is one instance shared by the tests and is emptied before
 * each. Menus and dialogs are answered by handlers that must be registered before the call that
 * opens them.
 */
#include "../support/WhenModal.h"
#include "SliderFixture.h"

#include "filaments/FilamentUpdateDialog.h"
#include "startup/DefaultSliderFilament.h"
#include "../support/DialogAnswerer.h"
#include "../support/PostedEvents.h"

#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using UndoClasses::IUndoCommand;
using UndoClasses::UndoCoordinator;

namespace {
// These literals are compared as whole strings with the button's style sheet, so even the uneven
// spacing around the colons has to match what setHeightWarning() writes.
const QString Collision = QStringLiteral("QPushButton { background: red; color : white; font-weight : bold;}");
const QString PlainYellow = QStringLiteral("QPushButton { background: yellow; color : black; font-weight : bold;}");
const QString PlainBlue = QStringLiteral("QPushButton { background: blue; color : black; font-weight : bold;}");
// Builds the red style with a coloured border: redWith("blue") gives "border: 2px solid blue" and
// otherwise the same text as Collision.
QString redWith(const char* border)
{
    return QStringLiteral("QPushButton { background: red; border: 2px solid %1; color : white; font-weight : bold;}")
        .arg(QLatin1String(border));
}

// Lists only the top-level commands. A command filed as a child of another does not appear here,
// so a test that must find those has to walk children() itself.
QStringList descriptions()
{
    QStringList list;
    for (const UndoPtr& command : UndoCoordinator::instance()->undoStackCopy())
        list << command->description;
    return list;
}

// Sends just the release, because the sliders act on release and not on press. sendEvent()
// delivers synchronously and does not take ownership, so the event can live on the stack and its
// effects can be checked on the next line.
void sendKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
{
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), repeat);
    QApplication::sendEvent(target, &release);
}
} // namespace

// Qt Test runs each private slot as a test, feeding it the rows of the slot with the same name
// plus "_data" where there is one.
class TestSliderWidgets : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { useFusion(); }
    // Runs before each test and before each data row. The coordinator outlives the fixtures, so
    // without this the exact comparisons of descriptions() would also see commands left by earlier
    // tests.
    void init() { UndoCoordinator::instance()->ClearUndoState(); }

    void defaultFilamentRecord();
    void newSliderShowsItsStart();
    void heightAndLayerTexts_data();
    void heightAndLayerTexts();
    void labelTextColourFollowsLightness_data();
    void labelTextColourFollowsLightness();
    void defaultFilamentBlendsIntoTheRow();
    void heightWarningStyles_data();
    void heightWarningStyles();
    void blockedSettersRecordOneCommand();
    void liveSettersRecordNoneOfTheirOwn();
    void colourSliderKeys();
    void spaceDisablesAndMakesCurrent();
    void tdEditReachesEveryHolder();
    void colourSliderTakesFilamentAndColour();
    void filamentMenuByOwnerAndType();
    void onlyTheHeightLabelStartsADrag();
    void setFilamentFromTheMenu();
    void pickColorSmallChangeStays();
    void pickColorCancelledPutsTheColourBack();
    void pickColorMakeNewKeepsTheOldRecord();
    void pickColorReplaceKeepsTheNewColour();
    void pickColorNewFilamentAddForm();
    void resetToLayerIsSilent();
};

void TestSliderWidgets::defaultFilamentRecord()
{
    const FilamentDefPtr standard = defaultSliderFilament();
    QCOMPARE(standard, defaultSliderFilament()); // never replaced
    QVERIFY(!standard->owned);
    QCOMPARE(standard->color, QColor(Qt::white));
    // Compared through rgb(), which leaves alpha and the colour's internal format out; QColor's
    // own comparison would count both.
    QCOMPARE(standard->secondaryColor.rgb(), QColor(Qt::black).rgb());
    QCOMPARE(standard->brand, QStringLiteral("Default"));
    QCOMPARE(standard->name, QStringLiteral("White"));
    QCOMPARE(standard->type, QStringLiteral("PLA"));
    QCOMPARE(standard->transmissivity, 5.0);
    QVERIFY(isDefaultLookFilament(standard));
    // White colour and brand "Default" are not enough for the default look: with the name "Black"
    // the record no longer counts.
    QVERIFY(!isDefaultLookFilament(makeFilament(Qt::white, "Default", "Black")));
}

// A fresh slider stands at value 0 and is enabled. The tests below rely on these starting values,
// such as the 5.0 in the spin box of a slider they leave alone.
void TestSliderWidgets::newSliderShowsItsStart()
{
    SliderFixture f(4);
    LayerSlider* s = f.at(0);
    QCOMPARE(s->tdSpinBox->text(), QStringLiteral("5.0"));
    QCOMPARE(s->tdSpinBox->objectName(), QStringLiteral("SliderTD"));
    QCOMPARE(s->tdSpinBox->width(), 45);
    QCOMPARE(s->layerButton->text(), QStringLiteral("0"));
    QVERIFY(s->layerButton->isChecked());
    QCOMPARE(s->heightLabel->text(), QStringLiteral("0"));
    QCOMPARE(s->colorSlider->color, QColor(Qt::white));
    QCOMPARE(s->colorSlider->minimum(), 0);
    QCOMPARE(s->colorSlider->maximum(), f.state->layerCount(true));
    QVERIFY(s->colorSlider->filament);
    // The slider starts with a record of its own that merely looks like the default one. If it
    // held the shared default record, editing one new slider would change the default for the
    // others.
    QVERIFY(s->colorSlider->filament->uuid != defaultSliderFilament()->uuid);
    QCOMPARE(s->colorSlider->filament->brand, QStringLiteral("Default"));
    QCOMPARE(s->sliderRow, f.row.get());
    QCOMPARE(s->colorSlider->objectName(), QStringLiteral("LayerSlider #0"));
    QCOMPARE(f.at(3)->colorSlider->objectName(), QStringLiteral("LayerSlider #3"));
    // Every part is registered with the coordinator.
    auto* undo = UndoCoordinator::instance();
    QVERIFY(undo->isRegistered(s) && undo->isRegistered(s->colorSlider) && undo->isRegistered(s->tdSpinBox)
            && undo->isRegistered(s->layerButton));
}

// The texts carry at most two decimals and drop trailing zeros, so 12.5 is not padded to "12.50"
// and 0.0 becomes "0".
void TestSliderWidgets::heightAndLayerTexts_data()
{
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("text");
    QTest::newRow("below 10") << 9.87 << "9.87";
    QTest::newRow("from 10") << 12.5 << "12.5";
    QTest::newRow("small") << 0.36 << "0.36";
    QTest::newRow("from 100") << 100.25 << "100.25";
    // A height stored as float widens to roughly 3.3599987 as a double. It has to be rounded to
    // "3.36", not cut off to "3.35".
    QTest::newRow("float table") << double(3.3599987f) << "3.36";
    QTest::newRow("zero") << 0.0 << "0";
}

void TestSliderWidgets::heightAndLayerTexts()
{
    QFETCH(double, height);
    QFETCH(QString, text);
    QCOMPARE(LayerSlider::heightText(height), text);
    // Layer values count from 0 but are shown from 1, so value 4 reads "5". Value 0 is the
    // exception and stays "0" instead of becoming "1".
    QCOMPARE(LayerSlider::layerText(0), QStringLiteral("0"));
    QCOMPARE(LayerSlider::layerText(4), QStringLiteral("5"));
}

// The two rows bracket the switch point: at lightness 0.41 the text is still white, at 0.43 it is
// already black.
void TestSliderWidgets::labelTextColourFollowsLightness_data()
{
    QTest::addColumn<double>("lightness");
    QTest::addColumn<QString>("textColour");
    QTest::newRow("0.41") << 0.41 << "#ffffff";
    QTest::newRow("0.43") << 0.43 << "#000000";
}

void TestSliderWidgets::labelTextColourFollowsLightness()
{
    QFETCH(double, lightness);
    QFETCH(QString, textColour);
    SliderFixture f(4);
    // Only the lightness varies between rows; hue 0.6 and saturation 0.5 stay fixed, so the colour
    // is a muted blue despite the variable's name.
    const QColor grey = QColor::fromHslF(0.6f, 0.5f, float(lightness));
    f.at(1)->setFilament(makeFilament(grey, "Brand", "Grey"));
    const QString style = f.at(1)->heightLabel->styleSheet();
    QVERIFY2(style.contains(QStringLiteral("color : ") + textColour), qPrintable(style));
    QVERIFY(style.contains(QStringLiteral("background-color: ") + grey.name()));
    QVERIFY(style.contains(QStringLiteral("border-width: 1px")));
    // A colour edit restyles through the slider's own colour handler.
    f.at(1)->colorSlider->colorChanged(QColor(Qt::black));
    QVERIFY(f.at(1)->heightLabel->styleSheet().contains(QStringLiteral("color : #ffffff")));
}

void TestSliderWidgets::defaultFilamentBlendsIntoTheRow()
{
    SliderFixture f(4);
    LayerSlider* s = f.at(0);
    // Red goes in first so that the label visibly carries a filament's style. The default record
    // then has to replace that style and not merely leave the starting one in place.
    s->setFilament(makeFilament(Qt::red, "Brand", "Red"));
    s->setFilament(defaultSliderFilament());
    const QString style = s->heightLabel->styleSheet();
    // The label takes the row's background colour instead of the filament's white. Its text is
    // white and its border 0 pixels wide, where an ordinary filament gets 1 pixel.
    const QString rowColour = f.row->palette().color(s->backgroundRole()).name();
    QVERIFY2(style.contains(QStringLiteral("background-color: ") + rowColour), qPrintable(style));
    QVERIFY(style.contains(QStringLiteral("color : #ffffff")));
    QVERIFY(style.contains(QStringLiteral("border-width: 0px")));
}

// Each row is one transition: the style on the button, the new warning state, and the style
// expected afterwards. State 1 stands for yellow and 2 for blue. On a plain button the state
// colours the background; on a red one it only adds a border, so the red stays visible.
void TestSliderWidgets::heightWarningStyles_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("after");
    QTest::newRow("plain, 0") << QString() << 0 << QString();
    QTest::newRow("plain, 1") << QString() << 1 << PlainYellow;
    QTest::newRow("plain, 2") << QString() << 2 << PlainBlue;
    QTest::newRow("red, 0") << Collision << 0 << Collision;
    QTest::newRow("red, 1") << Collision << 1 << redWith("yellow");
    QTest::newRow("red, 2") << Collision << 2 << redWith("blue");
    // State 0 clears a plain yellow or blue style completely, but leaves red styles as they are,
    // including one that already has a border.
    QTest::newRow("yellow, 0") << PlainYellow << 0 << QString();
    QTest::newRow("blue, 0") << PlainBlue << 0 << QString();
    // Going straight from yellow to blue does not give plain blue: a button that already carries
    // the other warning turns red with a blue border.
    QTest::newRow("yellow, 2") << PlainYellow << 2 << redWith("blue");
    QTest::newRow("red yellow, 0") << redWith("yellow") << 0 << redWith("yellow");
}

void TestSliderWidgets::heightWarningStyles()
{
    QFETCH(QString, before);
    QFETCH(int, state);
    QFETCH(QString, after);
    SliderFixture f(4);
    // The button's style sheet is itself the input: setHeightWarning() decides from the text it
    // finds there, so the earlier state is set up by writing the style directly.
    f.at(0)->layerButton->setStyleSheet(before);
    f.at(0)->setHeightWarning(state);
    QCOMPARE(f.at(0)->layerButton->styleSheet(), after);
}

// With the signals of the slider and its colour slider blocked, the coordinator cannot capture a
// change from them, so the setters have to record a command themselves. Each part checks that
// there is exactly one. The braces end the blockers' scope before the history is inspected.
void TestSliderWidgets::blockedSettersRecordOneCommand()
{
    SliderFixture f(4);
    auto* undo = UndoCoordinator::instance();
    LayerSlider* s = f.at(2);

    const FilamentDefPtr red = makeFilament(Qt::red, "Brand", "Red", "PLA", true, 2.5);
    {
        const QSignalBlocker a(s);
        const QSignalBlocker b(s->colorSlider);
        s->setFilament(red);
    }
    QCOMPARE(descriptions(), QStringList{QStringLiteral("Slider Filament Changed Selected")});
    QCOMPARE(s->filament(), red);
    // The filament's transmissivity, 2.5 here, is carried into the spin box even though the
    // slider's signals were blocked.
    QCOMPARE(s->tdSpinBox->value(), 2.5);

    // A disabled slider is switched on again. The layer button is not
    // blocked, so the coordinator captures the switch beside the command.
    s->setEnabledState(false);
    QVERIFY(!s->colorSlider->isEnabled());
    // Drops whatever switching the slider off recorded, so the search below sees only what
    // setFilament() caused.
    undo->ClearUndoState();
    const FilamentDefPtr green = makeFilament(Qt::green, "Brand", "Green");
    {
        const QSignalBlocker a(s);
        const QSignalBlocker b(s->colorSlider);
        s->setFilament(green);
    }
    QVERIFY(s->isLayerEnabled());
    QVERIFY(s->colorSlider->isEnabled());
    // One command, wherever the coordinator files it (top level or child).
    std::set<IUndoCommand*> filamentCommands;
    for (const UndoPtr& command : undo->undoStackCopy()) {
        if (command->description == QLatin1String("Slider Filament Changed Selected"))
            filamentCommands.insert(command.get());
        for (const UndoPtr& child : command->children())
            if (child->description == QLatin1String("Slider Filament Changed Selected"))
                filamentCommands.insert(child.get());
    }
    QCOMPARE(filamentCommands.size(), size_t(1));
    undo->Undo(false);
    QCOMPARE(s->filament(), red);
    // The following parts need an enabled slider, whatever state the undo left it in; the history
    // is then emptied so this switch does not count.
    s->setEnabledState(true);
    undo->ClearUndoState();

    undo->ClearUndoState();
    {
        const QSignalBlocker a(s);
        const QSignalBlocker b(s->colorSlider);
        s->setValue(9);
    }
    QCOMPARE(descriptions(), QStringList{QStringLiteral("Color Slider Moved Value Changed")});
    QCOMPARE(s->layerButton->text(), QStringLiteral("10"));
    {
        const QSignalBlocker a(s);
        const QSignalBlocker b(s->colorSlider);
        s->setValue(0);
    }
    // Moving from 9 to 0 takes the button from "10" to "0", not to "1", as layerText() has it.
    QCOMPARE(s->layerButton->text(), QStringLiteral("0"));

    // The filament command undoes to the old record.
    undo->ClearUndoState();
    const FilamentDefPtr blue = makeFilament(Qt::blue, "Brand", "Blue");
    {
        const QSignalBlocker a(s);
        const QSignalBlocker b(s->colorSlider);
        s->setFilament(blue);
    }
    undo->Undo(false);
    QCOMPARE(s->filament(), red);
    undo->Redo(false);
    QCOMPARE(s->filament(), blue);
}

// The counterpart to the blocked case: with signals live, the coordinator records the change from
// the signal. A command from the setter as well would put the same change into the history twice,
// so that one user action would take two undo steps.
void TestSliderWidgets::liveSettersRecordNoneOfTheirOwn()
{
    SliderFixture f(4);
    LayerSlider* s = f.at(1);
    s->setFilament(makeFilament(Qt::green, "Brand", "Green"));
    // The coordinator captures the change from the slider's signal instead.
    QCOMPARE(descriptions(), QStringList{QStringLiteral("Filament Changed Selected")});
    UndoCoordinator::instance()->ClearUndoState();
    s->setValue(7);
    const QStringList recorded = descriptions();
    QVERIFY(!recorded.contains(QStringLiteral("Color Slider Moved Value Changed")));
    QCOMPARE(recorded.size(), 1); // the captured move of the colour slider
    QCOMPARE(s->layerButton->text(), QStringLiteral("8")); // written by SliderChanged
    // The label shows the height the row computes for layer value 7, while the button beside it
    // shows the same value counted from 1.
    QCOMPARE(s->heightLabel->text(), LayerSlider::heightText(f.row->heightAtLayer(7)));
    s->setFilament(nullptr); // nothing happens
    QCOMPARE(s->filament()->name, QStringLiteral("Green"));
}

// Left and Right move the focus, Up and Down move the value and announce the step for a group, and
// Space toggles. The spies check the signals and their arguments.
void TestSliderWidgets::colourSliderKeys()
{
    SliderFixture f(4);
    ColorSlider* c = f.at(0)->colorSlider;
    QSignalSpy selection(c, &ColorSlider::SetSelection);
    QSignalSpy focus(c, &ColorSlider::ShiftSliderFocus);
    QSignalSpy group(c, &ColorSlider::MoveGroup);
    QSignalSpy toggled(c, &ColorSlider::EnableToggled);

    sendKey(c, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(selection.count(), 1);
    QCOMPARE(selection.at(0).at(0).value<Qt::KeyboardModifiers>(), Qt::KeyboardModifiers(Qt::ShiftModifier));
    // True stands for Left and false for Right. takeFirst() empties the spy each time, so the
    // count of 0 after the auto-repeated key shows that it emitted nothing.
    QCOMPARE(focus.takeFirst().at(0).toBool(), true);
    sendKey(c, Qt::Key_Right);
    QCOMPARE(focus.takeFirst().at(0).toBool(), false);
    sendKey(c, Qt::Key_Left, Qt::NoModifier, true); // auto-repeated: ignored
    QCOMPARE(focus.count(), 0);

    // Starting at the maximum separates the two effects of Up: the slider itself cannot go higher,
    // yet MoveGroup is still sent with +1 so that others can move.
    c->setValue(c->maximum());
    sendKey(c, Qt::Key_Up);
    QCOMPARE(group.count(), 1);
    QCOMPARE(group.at(0).at(0).toInt(), 1);
    QVERIFY(group.at(0).at(1).value<std::set<ColorSlider*>>().empty());
    QCOMPARE(c->value(), c->maximum()); // stays at the top
    // Unlike Left, Down also works while auto-repeating: the group gets -1 and the value drops by
    // one from the maximum.
    sendKey(c, Qt::Key_Down, Qt::NoModifier, true); // repeats count
    QCOMPARE(group.at(1).at(0).toInt(), -1);
    QCOMPARE(c->value(), c->maximum() - 1);

    // Neither an unrelated key nor a repeated Space may do anything. Holding Space would otherwise
    // flip the slider on and off; the group count stays at the 2 from Up and Down.
    sendKey(c, Qt::Key_A);
    sendKey(c, Qt::Key_Space, Qt::NoModifier, true);
    QCOMPARE(toggled.count(), 0);
    QCOMPARE(group.count(), 2);

    // A new key event starts out accepted, so a handler has to ignore it explicitly for this check
    // to hold.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(c, &press);
    QVERIFY(!press.isAccepted()); // keys act on release
}

void TestSliderWidgets::spaceDisablesAndMakesCurrent()
{
    SliderFixture f(4);
    f.row->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.row.get(), 30000));
    LayerSlider* s = f.at(2);
    s->setValue(5);
    QSignalSpy enabled(s, &LayerSlider::Enabled);
    QSignalSpy colours(f.row.get(), &LayerSliders::ColorsChanged);
    // Set by hand because no real pointer is involved. The slider has to clear the flag when it is
    // disabled, otherwise it would keep looking hovered.
    s->colorSlider->setAttribute(Qt::WA_UnderMouse, true);
    sendKey(s->colorSlider, Qt::Key_Space);
    QVERIFY(!s->layerButton->isChecked());
    QVERIFY(!s->colorSlider->isEnabled());
    QVERIFY(!s->colorSlider->enabled);
    QVERIFY(!s->colorSlider->testAttribute(Qt::WA_UnderMouse));
    QVERIFY(s->colorSlider->styleSheet().contains(QStringLiteral("#777777")));
    QVERIFY(!enabled.isEmpty());
    // The signal carries the slider's id first and the new state second. Only the last emission is
    // checked, so earlier ones are allowed.
    QCOMPARE(enabled.last().at(1).toBool(), false);
    QCOMPARE(enabled.last().at(0).toUuid(), s->id);
    QCOMPARE(f.row->currentSlider.data(), s);
    // The slider was set to 5, but a disabled one counts as 0 for the row.
    QCOMPARE(s->effectiveValue(), 0);
    // No active slider is left: sorted order is list order.
    QCOMPARE(f.row->sortedSliders, f.row->sliders);
    // The colours of a stack of the first slider's filament are announced.
    QVERIFY(!colours.isEmpty());

    // Space on the row switches it back on and returns the focus to it.
    sendKey(f.row.get(), Qt::Key_Space);
    QVERIFY(s->isLayerEnabled());
    QVERIFY(s->colorSlider->isEnabled());
    QVERIFY(!f.row->currentSlider);
    QVERIFY(s->colorSlider->styleSheet().contains(QStringLiteral("#009999")));
}

void TestSliderWidgets::tdEditReachesEveryHolder()
{
    SliderFixture f(4);
    // Sliders 0 and 2 hold the same record while 1 keeps its own. An edit on slider 0 must
    // therefore show on 2 and leave 1 at 5.0.
    const FilamentDefPtr shared = makeFilament(Qt::darkCyan, "Brand", "Teal", "PLA", true, 4.0);
    f.at(0)->setFilament(shared);
    f.at(2)->setFilament(shared);
    QSignalSpy changed(f.row.get(), &LayerSliders::FilamentChanged);
    f.at(0)->tdSpinBox->setValue(1.7);
    QCOMPARE(shared->transmissivity, 1.7);
    QCOMPARE(f.at(2)->tdSpinBox->value(), 1.7);
    QCOMPARE(f.at(1)->tdSpinBox->value(), 5.0);
    // Two spin boxes changed, but the row reports just one change: updating the second holder must
    // not be taken for another edit.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).value<FilamentDefPtr>(), shared);

    // While the row pushes a filament in, the slider does not report back.
    f.at(2)->syncingFilament = true;
    f.at(2)->tdSpinBox->setValue(2.2);
    QCOMPARE(shared->transmissivity, 2.2);
    QCOMPARE(changed.count(), 1);
    f.at(2)->syncingFilament = false;

    // A colour edit on one slider recolours every holder of the record.
    f.at(0)->colorSlider->colorChanged(QColor(Qt::magenta));
    QCOMPARE(shared->color, QColor(Qt::magenta));
    QCOMPARE(f.at(2)->colorSlider->color, QColor(Qt::magenta));
    // The cached CMY values follow: magenta is (0, 1, 0).
    QCOMPARE(shared->cmy[0], 0.0);
    QCOMPARE(shared->cmy[1], 1.0);
    QCOMPARE(shared->cmy[2], 0.0);
}

// Uses a bare ColorSlider with no row around it, so only its own handling of filament and colour
// is tested.
void TestSliderWidgets::colourSliderTakesFilamentAndColour()
{
    ColorSlider slider;
    QSignalSpy colour(&slider, &ColorSlider::ColorChanged);
    QSignalSpy filament(&slider, &ColorSlider::FilamentChanged);
    const FilamentDefPtr odd = makeFilament(QColor(10, 20, 30), "<b>Bold</b>", "A & B", "PETG");
    slider.setFilament(odd);
    QCOMPARE(colour.count(), 0); // the colour is applied silently
    QCOMPARE(filament.count(), 1);
    QCOMPARE(slider.color, QColor(10, 20, 30));
    // The style holds the colour in hexadecimal: 10, 20 and 30 become 0a, 14 and 1e.
    QVERIFY(slider.styleSheet().contains(QStringLiteral("#0a141e")));
    // Brand and name are shown as typed, never as markup.
    QVERIFY(slider.toolTip().contains(QStringLiteral("&lt;b&gt;Bold&lt;/b&gt;")));
    slider.setFilament(makeFilament(Qt::red, "Brand", "Red", "PLA"));
    QCOMPARE(slider.toolTip(), QStringLiteral("Brand Red\n  PLA"));
    // Null means a return to the shared default record here, whereas LayerSlider::setFilament()
    // ignores null and keeps its filament.
    slider.setFilament(nullptr);
    QCOMPARE(slider.filament, defaultSliderFilament());

    slider.setFilament(odd);
    // The alpha of 10 is discarded and the colour stored opaque. setColor() also writes through to
    // the held record, so odd turns red, and unlike setFilament() it announces the colour.
    slider.setColor(QColor(255, 0, 0, 10));
    QCOMPARE(slider.color.alpha(), 255);
    QCOMPARE(odd->color.red(), 255);
    QCOMPARE(colour.count(), 1);
    slider.setSliderEnabled(false);
    QVERIFY(!slider.isEnabled());
    QVERIFY(slider.styleSheet().contains(QStringLiteral("#333333")));
    slider.setSliderEnabled(true);
    // Disabling only covers the filament's style with a grey one; currentStyle keeps the original,
    // which enabling puts back.
    QCOMPARE(slider.styleSheet(), slider.currentStyle);
}

// The menu nests ownership, then type, then filament. The returned map leads from the plain "Brand
// Name" text to the record, which is how a chosen entry finds its filament.
void TestSliderWidgets::filamentMenuByOwnerAndType()
{
    SliderFixture f(4);
    const FilamentDefPtr a = makeFilament(Qt::red, "Acme", "Red", "PLA", true);
    const FilamentDefPtr b = makeFilament(Qt::blue, "Acme & Co", "Blue", "PLA", true);
    const FilamentDefPtr c = makeFilament(Qt::green, "Other", "Green", "PETG", false);
    for (const auto& filament : {a, b, c})
        QVERIFY(f.library.AddFilament(filament));
    QMenu menu;
    const auto entries = f.at(0)->colorSlider->buildFilamentMenu(&menu);
    const QList<QAction*> top = menu.actions();
    QCOMPARE(top.size(), 2);
    QCOMPARE(top[0]->text(), QStringLiteral("Owned"));
    QCOMPARE(top[1]->text(), QStringLiteral("Unowned"));
    const QList<QAction*> ownedTypes = top[0]->menu()->actions();
    QCOMPARE(ownedTypes.size(), 1);
    QCOMPARE(ownedTypes[0]->text(), QStringLiteral("PLA"));
    const QList<QAction*> pla = ownedTypes[0]->menu()->actions();
    QCOMPARE(pla.size(), 2);
    QStringList texts{pla[0]->data().toString(), pla[1]->data().toString()};
    // Sorted because the order within a type is not part of the check; "&" sorts before "R", which
    // puts the Acme & Co entry first.
    texts.sort();
    QCOMPARE(texts, (QStringList{"Acme & Co Blue", "Acme Red"}));
    QVERIFY(!pla[0]->icon().isNull());
    const QList<QAction*> unownedTypes = top[1]->menu()->actions();
    QCOMPARE(unownedTypes.size(), 1);
    QCOMPARE(unownedTypes[0]->text(), QStringLiteral("PETG"));
    QCOMPARE(unownedTypes[0]->menu()->actions().size(), 1);
    QCOMPARE(entries.size(), size_t(3));
    QCOMPARE(entries.at(QStringLiteral("Acme & Co Blue")), b);
    QCOMPARE(entries.at(QStringLiteral("Other Green")), c);
    // The "&" is shown, not taken as a mnemonic.
    for (QAction* action : pla) {
        // QMenu turns a single "&" into a shortcut underline, so the visible text doubles it. The
        // action's data keeps the undoubled text, which is also the key of the map.
        if (action->data().toString() == QLatin1String("Acme & Co Blue"))
            QCOMPARE(action->text(), QStringLiteral("Acme && Co Blue"));
    }
}

void TestSliderWidgets::onlyTheHeightLabelStartsADrag()
{
    SliderFixture f(4);
    f.row->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.row.get(), 30000));
    LayerSlider* s = f.at(1);
    const FilamentDefPtr red = makeFilament(Qt::red, "Brand", "Red");
    s->setFilament(red);
    QStringList formats;
    QByteArray payload;
    int drags = 0;
    const auto previous = LayerSlider::dragRunner;
    // Replaces the step that runs the drag, since a real one would wait for the mouse. The runner
    // is static and this lambda refers to local variables, so the previous one has to be put back
    // before they go out of scope.
    LayerSlider::dragRunner = [&](QDrag* drag) {
        ++drags;
        formats = drag->mimeData()->formats();
        payload = drag->mimeData()->data(QStringLiteral("text/uuid"));
        QCOMPARE(drag->pixmap().size(), QSize(20, 20));
        QCOMPARE(drag->pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));
    };
    const QPoint far(30, 30);
    QMouseEvent move(QEvent::MouseMove, far, s->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // Sent events move no real pointer, so the flag that tells whether the mouse is over the label
    // is set by hand.
    s->heightLabel->setAttribute(Qt::WA_UnderMouse, false);
    QApplication::sendEvent(s, &move);
    QCOMPARE(drags, 0); // elsewhere on the slider: no drag
    s->heightLabel->setAttribute(Qt::WA_UnderMouse, true);
    // From the start position (0, 0) this point is only 2 pixels away, counted as 1 + 1. The later
    // move to (30, 30) is 60 away and starts the drag.
    QMouseEvent near(QEvent::MouseMove, QPointF(1, 1), s->mapToGlobal(QPointF(1, 1)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(s, &near);
    QCOMPARE(drags, 0); // not yet the start distance from (0, 0)
    QMouseEvent move2(QEvent::MouseMove, far, s->mapToGlobal(far), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(s, &move2);
    LayerSlider::dragRunner = previous;
    QCOMPARE(drags, 1);
    QCOMPARE(formats, QStringList{QStringLiteral("text/uuid")});
    QCOMPARE(payload, red->uuid.toByteArray());
    // The payload is the filament's uuid as text, braces included; a drop target that parses it
    // has to expect them.
    QVERIFY(payload.startsWith('{') && payload.endsWith('}'));
    // A left press is not recorded: a layer slider is not moveable.
    QVERIFY(!s->moveable);
    QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(s->dragStartPosition, QPoint(0, 0));
    QVERIFY(!s->dragging);
}

namespace {
// Walks the open popup menus along the entry texts and chooses the last one
// with the keyboard, as a user would.
void chooseFromMenu(QStringList path)
{
    // A menu taken once is not taken again: the next step waits for the
    // submenu.
    whenPopup<QMenu>([path](QMenu* popup) {
        QAction* wanted = nullptr;
        for (QAction* action : popup->actions()) {
            QString text = action->text();
            // Undoes the doubling of "&" in the visible text, so "Acme && Co Plum" matches the
            // path entry "Acme & Co Plum".
            if (text.replace(QStringLiteral("&&"), QStringLiteral("&")) == path.first())
                wanted = action;
        }
        // Closing the menu when an entry is missing lets the caller continue, so the test fails at
        // its comparison and does not hang on an open popup.
        if (!wanted) {
            popup->close();
            return;
        }
        popup->setActiveAction(wanted);
        if (path.size() > 1) {
            // The handler for the submenu must be registered before the Right key opens it.
            chooseFromMenu(path.mid(1));
            QTest::keyClick(popup, Qt::Key_Right);
        } else {
            QTest::keyClick(popup, Qt::Key_Return);
        }
    });
}
} // namespace

void TestSliderWidgets::setFilamentFromTheMenu()
{
    SliderFixture f(4);
    f.row->show();
    f.row->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.row.get(), 30000));
    const FilamentDefPtr plum = makeFilament(QColor(120, 40, 110), "Acme & Co", "Plum", "PLA", false);
    QVERIFY(f.library.AddFilament(plum));
    // A second filament of the same type makes the submenu offer a choice, so taking just any
    // entry would not pass.
    QVERIFY(f.library.AddFilament(makeFilament(Qt::red, "Acme", "Red", "PLA", false)));
    LayerSlider* s = f.at(1);
    const FilamentDefPtr before = s->filament();
    UndoCoordinator::instance()->ClearUndoState();
    // Registered before the right-button release below, which opens the menu. The checks right
    // after that release rely on the menu having been answered by then.
    chooseFromMenu({QStringLiteral("Set Filament"), QStringLiteral("Unowned"), QStringLiteral("PLA"),
                    QStringLiteral("Acme & Co Plum")});
    QTest::mouseRelease(s, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(s->filament(), plum);
    QCOMPARE(s->colorSlider->color, QColor(120, 40, 110));
    QVERIFY(s->heightLabel->styleSheet().contains(QColor(120, 40, 110).name()));
    // The choice is one step of the history.
    UndoCoordinator::instance()->Undo(false);
    QCOMPARE(s->filament(), before);
}

void TestSliderWidgets::pickColorSmallChangeStays()
{
    // A pair of colours at most 0.25 apart.
    QColor from;
    QColor near;
    float smallest = 100.0f;
    // Tries 6 x 6 x 6 base colours in steps of 51, each against neighbours one unit away in a
    // single channel. The break leaves only the innermost loop; the isValid() conditions end the
    // others. The cap at 254 turns a channel of 255 into 254, so the neighbour differs there as
    // well.
    for (int r = 0; r <= 255 && !near.isValid(); r += 51)
        for (int g = 0; g <= 255 && !near.isValid(); g += 51)
            for (int b = 0; b <= 255 && !near.isValid(); b += 51)
                for (const QColor& candidate : {QColor(r, g, qMin(b + 1, 254)), QColor(r, qMin(g + 1, 254), b),
                                                QColor(qMin(r + 1, 254), g, b)}) {
                    const float d = lightnessWeightedDeltaE(QColor(r, g, b), candidate);
                    smallest = qMin(smallest, d);
                    // A difference of 0 is rejected, since the test needs a real change that is
                    // still small enough to be applied without asking.
                    if (d > 0.0f && d <= 0.25f) {
                        from = QColor(r, g, b);
                        near = candidate;
                        break;
                    }
                }
    if (!near.isValid())
        qWarning() << "smallest difference" << smallest;
    QVERIFY(near.isValid());
    SliderFixture f(4);
    const FilamentDefPtr record = makeFilament(from, "Brand", "Grey");
    f.at(0)->setFilament(record);
    // A filament dialog must not follow; one that did is counted at its
    // show and turned down.
    DialogAnswerer filamentDialog(QString(), QStringLiteral("(none)"), "FilamentUpdateDialog");
    QColor previewed;
    whenModal<QColorDialog>([&](QColorDialog* dialog) {
        dialog->setCurrentColor(near);
        // Read while the colour dialog is still open, which shows that the slider previews the
        // colour before it is accepted.
        previewed = f.at(0)->colorSlider->color;
        dialog->accept();
    });
    f.at(0)->colorSlider->pickColor(false);
    QCOMPARE(previewed, near); // shown while the dialog was open
    QVERIFY(postedEventsDelivered());
    QCOMPARE(filamentDialog.shown(), 0);
    QCOMPARE(record->color, near);
    // The small change edits the existing record in place; no new filament is made.
    QCOMPARE(f.at(0)->filament(), record);
}

void TestSliderWidgets::pickColorCancelledPutsTheColourBack()
{
    SliderFixture f(4);
    const FilamentDefPtr record = makeFilament(QColor(200, 40, 40), "Brand", "Red");
    f.at(0)->setFilament(record);
    // Cancelled at the colour dialog.
    whenModal<QColorDialog>([](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        dialog->reject();
    });
    f.at(0)->colorSlider->pickColor(false);
    QCOMPARE(record->color, QColor(200, 40, 40));
    QCOMPARE(f.at(0)->colorSlider->color, QColor(200, 40, 40));
    // Cancelled at the filament dialog.
    QString title;
    whenModal<QColorDialog>([&](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        // Registered before accept(), because accepting a change as large as red to blue brings up
        // the filament dialog next.
        whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
            title = d->windowTitle();
            d->thirdButton()->click();
        });
        dialog->accept();
    });
    f.at(0)->colorSlider->pickColor(false);
    // The title is filled in only by the inner handler, so this also proves that the second dialog
    // appeared and the colour was not simply kept.
    QCOMPARE(title, QStringLiteral("Update Filament"));
    QCOMPARE(record->color, QColor(200, 40, 40));
    QCOMPARE(f.at(0)->filament(), record);
}

void TestSliderWidgets::pickColorMakeNewKeepsTheOldRecord()
{
    SliderFixture f(4);
    const FilamentDefPtr record = makeFilament(QColor(200, 40, 40), "Brand", "Red");
    f.at(0)->setFilament(record);
    QSignalSpy added(f.at(0)->colorSlider, &ColorSlider::FilamentAdded);
    whenModal<QColorDialog>([&](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        // The second button makes a new filament. The record was already previewing blue by then,
        // so it has to get its red back while the new one keeps the blue.
        whenModal<FilamentUpdateDialog>([](FilamentUpdateDialog* d) { d->secondButton()->click(); });
        dialog->accept();
    });
    f.at(0)->colorSlider->pickColor(false);
    const FilamentDefPtr made = f.at(0)->filament();
    QVERIFY(made != record);
    QCOMPARE(made->color, QColor(0, 0, 255));
    QVERIFY(made->uuid != record->uuid);
    QCOMPARE(record->color, QColor(200, 40, 40)); // the old filament keeps its colour
    // The signal must come exactly once and carry the very record the slider now holds; the same
    // record is then found in the library by its id.
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.at(0).at(0).value<FilamentDefPtr>(), made);
    QCOMPARE(f.library.FilamentById(made->uuid), made); // reached the library
}

void TestSliderWidgets::pickColorReplaceKeepsTheNewColour()
{
    SliderFixture f(4);
    const FilamentDefPtr record = makeFilament(QColor(200, 40, 40), "Brand", "Red");
    f.at(0)->setFilament(record);
    f.at(3)->setFilament(record);
    whenModal<QColorDialog>([&](QColorDialog* dialog) {
        dialog->setCurrentColor(QColor(0, 0, 255));
        // The first button keeps the record and its new colour. No new filament appears, and
        // slider 3, which holds the same record, has to follow.
        whenModal<FilamentUpdateDialog>([](FilamentUpdateDialog* d) { d->firstButton()->click(); });
        dialog->accept();
    });
    f.at(0)->colorSlider->pickColor(false);
    QCOMPARE(f.at(0)->filament(), record);
    QCOMPARE(record->color, QColor(0, 0, 255));
    QCOMPARE(f.at(3)->colorSlider->color, QColor(0, 0, 255)); // every holder recoloured
}

void TestSliderWidgets::pickColorNewFilamentAddForm()
{
    SliderFixture f(4);
    const FilamentDefPtr record = makeFilament(QColor(200, 40, 40), "Brand", "Red");
    f.at(0)->setFilament(record);
    QString title;
    QString message;
    // Even an unchanged colour asks with the add form.
    whenModal<QColorDialog>([&](QColorDialog* dialog) {
        // The colour is left untouched on purpose: with pickColor(true) a difference of 0 must
        // still lead to the filament dialog, where pickColor(false) would accept a small change
        // without asking.
        whenModal<FilamentUpdateDialog>([&](FilamentUpdateDialog* d) {
            title = d->windowTitle();
            message = d->messageLabel()->text();
            d->secondButton()->click(); // "Save and Close"
        });
        dialog->accept();
    });
    f.at(0)->colorSlider->pickColor(true);
    QCOMPARE(title, QStringLiteral("Add Filament"));
    QCOMPARE(message, QStringLiteral("Add New Filament"));
    // The result is a separate record with the old colour, so only the identity tells the two
    // filaments apart.
    QVERIFY(f.at(0)->filament() != record);
    QCOMPARE(f.at(0)->filament()->color, QColor(200, 40, 40));
    QCOMPARE(f.library.FilamentById(f.at(0)->filament()->uuid), f.at(0)->filament());
}

void TestSliderWidgets::resetToLayerIsSilent()
{
    SliderFixture f(4);
    LayerSlider* s = f.at(1);
    s->setEnabledState(false);
    // The spies are created and the history emptied after the slider is switched off, so only what
    // resetToLayer() itself does can be counted.
    QSignalSpy values(s->colorSlider, &QSlider::valueChanged);
    QSignalSpy enabled(s, &LayerSlider::Enabled);
    UndoCoordinator::instance()->ClearUndoState();
    s->resetToLayer(6);
    QCOMPARE(values.count(), 0);
    QCOMPARE(enabled.count(), 0);
    // The reset also switches the slider back on, and even that sends no Enabled signal. Since
    // nothing is announced, the method has to update button and label itself.
    QVERIFY(s->isLayerEnabled());
    QVERIFY(s->colorSlider->isEnabled());
    QCOMPARE(s->value(), 6);
    QCOMPARE(s->layerButton->text(), QStringLiteral("7"));
    // Two fixed decimals are expected here, where heightText() would drop trailing zeros: 12.5
    // would read "12.50" in this form.
    QCOMPARE(s->heightLabel->text(), QString::number(double(f.row->heightAtLayer(6)), 'f', 2));
    QVERIFY(descriptions().isEmpty());
}

// Provides main() with an application object, which the widgets need. The class is declared in a
// source file, so its moc output has to be included at the end for the signals and slots to link.
QTEST_MAIN(TestSliderWidgets)
#include "tst_sliderwidgets.moc"
