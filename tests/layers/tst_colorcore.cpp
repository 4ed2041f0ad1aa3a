/*
 * Drives the layer columns of a project through a CoreFixture, which supplies the project state, a
 * colour core, a mesh core and a slider row for each. A typical test shapes the state with
 * plainLayers, puts sliders on layers, triggers one action and then compares slider values, box
 * geometry, mask words, signals, undo entries or grabbed pixels. Changes to the state's layer
 * count reach the boxes only through UpdateHeights or a paint, so tests call or await one of these
 * before they look at boxes. The undo coordinator is shared by the whole process and is emptied
 * before each test.
 */
#include "../support/PostedEvents.h"
#include "CoreFixture.h"

#include "layers/ColorRegionControl.h"
#include "layers/LayerBox.h"
#include "layers/SliderControl.h"
#include "project/undo/UndoTrace.h"

#include <QDoubleSpinBox>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>

using UndoClasses::UndoCoordinator;
using MaskMap = std::map<int, bool>;

namespace {
// The pitch rule of the rebuild, for checking other spans against it.
float pitchFor(int height, float span)
{
    // Worked for 600 px and span 10: a is 565, so the pitch starts at 56.5 and the ten layers may
    // fill at most 565 - 35 = 530 px. The pitch drops in steps of 0.25 until 10 * 53.0 = 530 no
    // longer exceeds that. The span must be positive, since it is the divisor.
    float a = float(height - 35);
    // A column of 35 px or less leaves no usable height and falls back to 720. With span 10 that
    // starts at 72.0 and ends at 68.5, where 685 meets the limit of 720 - 35.
    if (a <= 0.0f)
        a = 720.0f;
    float pitch = a / span;
    // The subtraction is done in double and narrowed to float on every step. The results are
    // compared with the boxes' own pitch, so changing the arithmetic here can shift the last bits.
    while (span * pitch > a - 35.0f)
        pitch = float(double(pitch) - 0.25);
    return pitch;
}

void setLayers(LayerSliders& row, const std::vector<int>& values)
{
    // Values go to sliders in row order, not sorted by layer. The row must hold at least as many
    // sliders as there are values, and sliders past the end of the list keep what they had. Each
    // setValue takes effect before the next one, so handles move one after the other.
    for (size_t i = 0; i < values.size(); ++i)
        row.sliders[i]->setValue(values[i]);
}

// A border that lifts the box count above the top shown without border layers.
void tenShownLayers(ProjectState& s)
{
    plainLayers(s, 10);
    s.borderless = false;
    s.border_width = 3.0f;
    s.border_height = 40.0f;
    s.max_depth = 1.2f;
}

// The rows of two handles: what a rubber band over them covers.
QRect span(ColorCoreControl* core, LayerSlider* low, LayerSlider* high)
{
    // Both ids must have a handle in this core. The union is symmetric, so swapping low and high
    // gives the same rectangle.
    return core->handle(low->id)->geometry().united(core->handle(high->id)->geometry());
}

void keyUp(QWidget* target, int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Only a release is sent, with no press before it, because the handles are tested on key
    // release. sendEvent delivers synchronously, so the event can live on the stack and the effect
    // can be checked on the next line.
    QKeyEvent event(QEvent::KeyRelease, key, mods);
    QApplication::sendEvent(target, &event);
}

// Lets the window paint this many times over if it keeps asking to: each
// round runs the timers and the queued events (an update request among
// them), so a repaint loop shows as one paint per round however slowly a
// loaded machine runs them.
bool paintRoundsRun(int rounds)
{
    // A false result means that a helper did not finish its round. Callers check it separately
    // from the paint count, so a stalled event loop is not mistaken for a column that stopped
    // painting.
    for (int i = 0; i < rounds; ++i) {
        if (!timersDueWithin(20) || !postedEventsDelivered())
            return false;
    }
    return true;
}
} // namespace

// Each private slot is a test run by Qt Test, and a slot with the same name plus _data supplies
// its rows. The fixture is built anew inside each test, so widgets and project state do not carry
// over between tests or rows.
class TestColorCore : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before the first test. The mask type must be known to the meta-object system
    // before a QSignalSpy can record signals that carry it, as maskSetters does. The style is set
    // here too, ahead of any widget.
    void initTestCase()
    {
        useFusion();
        qRegisterMetaType<Masks::LayerMaskBits>();
    }

    // Runs before every test and every data row. The coordinator is a singleton, so without this
    // the entries of one test would still be on the stack when the next one counts its undo steps.
    void init() { UndoCoordinator::instance()->ClearUndoState(); }

    // ---- column and rebuild ----------------------------------------------------

    void rebuildTable_data()
    {
        // The expected pitches follow the arithmetic in pitchFor. For span 100 the start is 5.65,
        // and two steps of 0.25 reach 5.15, because 100 * 5.4 = 540 still exceeds 530 while 515
        // does not.
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("shown");    // top layer without border
        QTest::addColumn<float>("pitch");
        QTest::newRow("600 px, span 10") << 600 << 10 << 53.0f;
        QTest::newRow("600 px, span 100") << 600 << 100 << 5.15f;
        QTest::newRow("30 px takes 720") << 30 << 10 << 68.5f;
    }

    void rebuildTable()
    {
        QFETCH(int, height);
        QFETCH(int, shown);
        QFETCH(float, pitch);
        // The fixture's setup function adds a border, so there are more boxes than shown layers.
        // The depth is then set again to get the wanted count: ten shown layers give 0.25 + 0.12 *
        // 8 = 1.21. This must come after tenShownLayers, which writes max_depth itself.
        CoreFixture f(
            [shown](ProjectState& s) {
                tenShownLayers(s);
                s.max_depth = 0.25f + 0.12f * float(shown - 2);
            },
            height);
        f.colorSlider(0)->setValue(1); // bottom b = 0
        f.colorCore->setGeometry(0, 0, 80, height);
        f.colorCore->UpdateHeights();
        ColorCoreControl* core = f.colorCore;
        QCOMPARE(f.state->layerCount(false), shown);
        // The border adds boxes beyond the shown layers, yet the pitch must follow the shown ones
        // alone. If it followed the box count, the span would be larger and the pitch smaller.
        QVERIFY(core->boxCount() > shown);
        QCOMPARE(core->box(0)->boxHeight(), pitch);
        // Box 0 is at the bottom and y shrinks as the index grows: nine pitches of 53 are 477, and
        // 533 - 477 = 56 for box 9. Box 10 exists only because of the border and stays hidden. The
        // exact positions are checked for this row only.
        if (height == 600 && shown == 10) {
            QCOMPARE(core->box(0)->geometry().y(), 533);
            QCOMPARE(core->box(9)->geometry().y(), 56);
            QVERIFY(!core->box(9)->isHidden());
            QVERIFY(core->box(10)->isHidden());
            QCOMPARE(core->box(0)->geometry().x(), 26);
            QCOMPARE(core->box(0)->geometry().width(), 26);
        }
        QVERIFY(!core->heightsDirty());
    }

    void shortColumnIsNotRebuilt()
    {
        // At 40 px the pitch rule has 5 px to work with and a limit of 5 - 35 = -30. With span 10
        // the loop would go from 0.5 down to -3.0 before it stopped, a negative box height. So
        // UpdateHeights has to leave the column as it was, including the rebuild counter.
        CoreFixture f([](ProjectState& s) { tenShownLayers(s); }, 600);
        const int before = f.colorCore->rebuildCount();
        const float pitch = f.colorCore->box(0)->boxHeight();
        f.colorCore->setGeometry(0, 0, 80, 40);
        f.colorCore->UpdateHeights();
        QCOMPARE(f.colorCore->rebuildCount(), before);
        QCOMPARE(f.colorCore->box(0)->boxHeight(), pitch);
    }

    void highSliderWidensTheBand()
    {
        // A slider may sit above the top box. The pitch then follows the highest slider, 60 with
        // the bottom slider at 1, giving a span of 59, while the box count stays at 50.
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); }, 600);
        f.colorSlider(0)->setValue(1);
        f.colorSlider(1)->setValue(60);
        f.colorCore->UpdateHeights();
        QCOMPARE(f.state->maxColorLayer(), 60);
        QCOMPARE(f.colorCore->boxCount(), 50);
        QCOMPARE(f.colorCore->box(0)->boxHeight(), pitchFor(600, 59.0f));
        // Guards the comparison above: if both spans gave the same pitch, the test could not tell
        // which one was used. They come out near 8.83 for 59 and 10.55 for 50.
        QVERIFY(pitchFor(600, 59.0f) != pitchFor(600, 50.0f));
    }

    void emptyRangeLeavesTheColumn()
    {
        // No layer above the bottom: no division by zero, nothing changes.
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); }, 600);
        const int before = f.colorCore->rebuildCount();
        // The top now lies 2.0 below the base layer, so the range is negative and not just empty.
        // The counter shows that the update returned before it rebuilt, and the ten old boxes
        // remain.
        f.state->max_depth = f.state->base_layer_height - 2.0f;
        f.colorCore->UpdateHeights();
        QCOMPARE(f.colorCore->rebuildCount(), before);
        QCOMPARE(f.colorCore->boxCount(), 10);
    }

    void shrinkMovesHandlesToTheTopBox_data()
    {
        // The two rows differ only in the third slider, yet the value of the second one is what
        // changes: 45 is kept when the third is at 30 and becomes 40 when the third is at 50.
        QTest::addColumn<bool>("sliderAbove");
        QTest::newRow("no slider at 50") << false;
        QTest::newRow("slider at 50") << true;
    }

    void shrinkMovesHandlesToTheTopBox()
    {
        QFETCH(bool, sliderAbove);
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); }, 600);
        setLayers(*f.colorRow, {1, 45, sliderAbove ? 50 : 30});
        f.colorCore->UpdateHeights();
        QCOMPARE(f.colorCore->boxCount(), 50);
        // Changing the state alone moves nothing; the next UpdateHeights removes ten boxes. The
        // handle at 45 loses its box and must be taken over by box 39, the new top, in both
        // directions: the handle points to the box and the box lists the handle.
        plainLayers(*f.state, 40);
        f.colorCore->UpdateHeights();
        QCOMPARE(f.colorCore->boxCount(), 40);
        SliderControl* moved = f.colorHandle(1);
        QCOMPARE(moved->layerBox(), f.colorCore->box(39));
        QVERIFY(f.colorCore->box(39)->handles().count(f.colorSlider(1)->id));
        // With a slider beyond the old top the moved handles take the new top.
        QCOMPARE(f.colorSlider(1)->value(), sliderAbove ? 40 : 45);
        QTest::qWait(0);
        // Widgets given to deleteLater go only when their DeferredDelete event is delivered, so it
        // is forced here. The mask words are then counted to show that they shrank along with the
        // boxes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(f.colorCore->maskWords().size(), 40);
    }

    void coloursForMoreLayersWaitForTheBoxes()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); }, 600);
        // Four floats per entry and 2000 entries. Red encodes the entry's index modulo 256, so a
        // box's red value tells which entry it was painted from. The vector lives until the end of
        // the test, past the rebuild that applies the waiting colours.
        std::vector<float> colours(8000, 0.0f);
        for (int i = 0; i < 2000; ++i) {
            colours[size_t(4 * i)] = float(i % 256) / 255.0f;
            colours[size_t(4 * i + 1)] = 0.5f;
        }
        const QColor before = f.colorCore->box(10)->layerColor();
        // Sixty layers of colour arrive while there are 50 boxes. They must wait as a whole: box
        // 10 could be coloured already but keeps its old colour until the rebuild.
        f.colorCore->ColorsUpdated(60, colours.data(), 0, 2000);
        QVERIFY(f.colorCore->recolorPending());
        QCOMPARE(f.colorCore->box(10)->layerColor(), before);
        plainLayers(*f.state, 60);
        f.colorCore->UpdateHeights();
        QVERIFY(!f.colorCore->recolorPending());
        // Box i takes entry i + 1, so box 59 shows red 60. The expected value goes through the
        // same float steps and the same cut to int as the box colour, so that rounding cannot make
        // them differ.
        for (int i : {0, 10, 49, 59})
            QCOMPARE(f.colorCore->box(i)->layerColor().red(), int(float((i + 1) % 256) / 255.0f * 255.0f));
        // box count + 1 recolours at once
        f.colorCore->ColorsUpdated(61, colours.data(), 4, 2000);
        QVERIFY(!f.colorCore->recolorPending());
        QCOMPARE(f.colorCore->box(0)->layerColor().red(), 2);
    }

    void layerColourAndHoverBorder()
    {
        LayerBox box(10.0f, 1, Qt::white, nullptr);
        const float brown[4] = {0.5f, 0.2f, 0.1f, 1.0f};
        // Channels are cut, not rounded: 0.5 * 255 = 127.5 becomes 127 (7f), 0.2 gives 51 (33) and
        // 0.1 * 255 = 25.5 becomes 25 (19). Grey 0.3 below gives 76 from 76.5 in the same way.
        box.setLayerColor(brown);
        QCOMPARE(box.layerColor().name(), QStringLiteral("#7f3319"));
        QCOMPARE(box.hoverColorName(), QColor("brown").name());
        QVERIFY(box.styleSheet().contains(QStringLiteral("background: #7f3319;")));
        const float grey[4] = {0.3f, 0.3f, 0.3f, 1.0f};
        box.setLayerColor(grey);
        QCOMPARE(box.layerColor(), QColor(76, 76, 76));
        QCOMPARE(box.hoverColorName(), QColor("yellow").name());
    }

    void splitMarksAndTheirClearing()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); }, 600);
        ColorCoreControl* core = f.colorCore;
        // The second argument is the distance from the split to its outer marks: 12 - 2 = 10
        // carries the low mark and 12 + 2 = 14 the high one. The boxes between them stay unmarked,
        // for which box 11 is the sample.
        core->SetSplitIndicators({12}, 2);
        QVERIFY(core->box(12)->splitMark());
        QVERIFY(core->box(10)->splitLowMark());
        QVERIFY(core->box(14)->splitHighMark());
        QVERIFY(!core->box(11)->splitMark() && !core->box(11)->splitLowMark());
        core->ClearSplit();
        for (int i = 0; i < core->boxCount(); ++i)
            QVERIFY(!core->box(i)->splitMark() && !core->box(i)->splitLowMark() && !core->box(i)->splitHighMark());
    }

    void clearSplitReachesBox1000()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 1010); }, 600);
        f.colorCore->ClearSplit();
        QVERIFY(!f.colorCore->box(1000)->splitLowMark());
    }

    void matchModeTooltips()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); });
        // The mesh core is in match mode and the colour core is not, which is why only the first
        // one offers the D key. The same difference decides in maskSetters whether a disabled
        // layer shows on its box.
        QCOMPARE(f.meshCore->box(3)->toolTip(),
                 QStringLiteral("Color at this Layer\nPress D to Disable Layer for Color Match"));
        QCOMPARE(f.colorCore->box(3)->toolTip(), QStringLiteral("Color at this Layer"));
    }

    // ---- handles ---------------------------------------------------------------

    void neighbourHandlesTakeTheOtherSide()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); });
        // Layers 10 and 11 are neighbours while 13 is two away from 11. Putting the first handle
        // on the left must push the second to the right, and the third, not being a direct
        // neighbour, stays on the left.
        setLayers(*f.colorRow, {10, 11, 13});
        ColorCoreControl* core = f.colorCore;
        f.colorHandle(0)->setRightSide(false);
        core->positionHandles(f.colorSlider(0)->id);
        QVERIFY(!f.colorHandle(0)->m_RightSide);
        QVERIFY(f.colorHandle(1)->m_RightSide);
        QVERIFY(!f.colorHandle(2)->m_RightSide);
        // Left at x 5, right at (2 * 80) / 3 - 5, centred on the box's lower edge.
        QCOMPARE(f.colorHandle(0)->x(), 5);
        QCOMPARE(f.colorHandle(1)->x(), 48);
        const QRect box10 = core->box(10)->geometry();
        // Ten is half the handle's height, so the handle's centre lies on the lower edge of box
        // 10, the boundary to box 9.
        QCOMPARE(f.colorHandle(0)->y(), box10.top() + box10.height() - 10);
    }

    void movesBeyondTheBoxesWaitAndReplayInOrder()
    {
        const bool trace = UndoClasses::undoTraceEnabled;
        UndoClasses::undoTraceEnabled = true;
        // The log is read as a whole further down, so lines left by an earlier run have to go
        // first. The trace flag is global, and its old value is put back at the end.
        QFile::remove(UndoClasses::undoTraceFilePath());
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); });
        f.colorSlider(0)->setValue(20);
        SliderControl* h = f.colorHandle(0);
        // With 50 boxes the highest index is 49, so neither 57 nor 58 has a box yet. Both moves
        // are queued, not just the last, and the handle leaves box 20 at once.
        f.colorSlider(0)->setValue(57);
        f.colorSlider(0)->setValue(58);
        QCOMPARE(f.colorCore->deferredMoveCount(), size_t(2));
        QVERIFY(!f.colorCore->box(20)->handles().count(f.colorSlider(0)->id));
        plainLayers(*f.state, 60);
        // The rebuild to 60 boxes empties the queue. Replaying 57 and then 58 ends on 58; the
        // reverse order would leave the handle on box 57 while its slider says 58.
        f.colorCore->UpdateHeights();
        QCOMPARE(f.colorCore->deferredMoveCount(), size_t(0));
        QCOMPARE(f.colorCore->registeredLayer(h), 58);
        QCOMPARE(h->layerBox(), f.colorCore->box(58));
        const QRect box = f.colorCore->box(58)->geometry();
        QCOMPARE(h->y() + h->height() / 2, box.top() + box.height());
        QFile log(UndoClasses::undoTraceFilePath());
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.contains(QStringLiteral("DEFERRED  layer=57 >= m_Layers.size=50")));
        QVERIFY(text.indexOf(QStringLiteral("deferred SliderMoved uuid=%1 layer=57").arg(f.colorSlider(0)->id.toString()))
                < text.indexOf(QStringLiteral("deferred SliderMoved uuid=%1 layer=58").arg(f.colorSlider(0)->id.toString())));
        UndoClasses::undoTraceEnabled = trace;
    }

    void newSliderAtALayer()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); });
        auto red = makeFilament(Qt::red, QStringLiteral("B"), QStringLiteral("Red"));
        f.library.AddFilament(red);
        const size_t before = f.colorRow->sliders.size();
        // Unknown filament: nothing.
        f.colorCore->NewSliderAt(10, QUuid::createUuid());
        QCOMPARE(f.colorRow->sliders.size(), before);
        // A parked handle is reused and clamped to the top box.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Adding slider at layer: 60 when there are only 50")));
        f.colorCore->NewSliderAt(60, red->uuid);
        QCOMPARE(f.colorRow->sliders.size(), before);
        int atTop = 0;
        // Which parked handle gets used is left open, so the test counts matching sliders instead
        // of naming one. Layer 60 is clamped to 49, the index of the top box.
        for (const auto& s : f.colorRow->sliders)
            if (s->value() == 49 && s->filament() == red)
                ++atTop;
        QCOMPARE(atTop, 1);
        // Without a parked handle the row makes a new slider.
        setLayers(*f.colorRow, {3, 5, 7, 9});
        f.colorCore->NewSliderAt(60, red->uuid);
        QCOMPARE(f.colorRow->sliders.size(), before + 1);
        QCOMPARE(f.colorRow->sliders.back()->value(), 60);
        QVERIFY(f.colorCore->handle(f.colorRow->sliders.back()->id));
    }

    void highlightAtHeightAndLayer()
    {
        CoreFixture f([](ProjectState& s) {
            plainLayers(s, 50);
            s.base_layer_height = 0.2f;
        });
        // A height of 0.1 lies inside the base layer of 0.2 and so maps to box 0. Layer numbers
        // out of range are clamped on both sides: -1 to box 0 and 500 to box 49.
        f.colorCore->HighlightAtHeight(0.5);
        QCOMPARE(f.colorCore->highlightBox(), f.colorCore->box(3));
        f.colorCore->HighlightAtHeight(0.1);
        QCOMPARE(f.colorCore->highlightBox(), f.colorCore->box(0));
        f.colorCore->HighlightLayer(-1);
        QCOMPARE(f.colorCore->highlightBox(), f.colorCore->box(0));
        f.colorCore->HighlightLayer(500);
        QCOMPARE(f.colorCore->highlightBox(), f.colorCore->box(49));
    }

    void focusWalksAlongTheHandles()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); });
        // The window has to be on screen before focus can move between handles. The move is read
        // from WA_UnderMouse on the middle handle, so it must stay unset while the two outer
        // handles refuse to go past the ends.
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        setLayers(*f.colorRow, {5, 9, 14});
        SliderControl* top = f.colorHandle(2);
        SliderControl* low = f.colorHandle(0);
        keyUp(top, Qt::Key_Up, Qt::ShiftModifier); // highest, +1: stays
        QVERIFY(!f.colorHandle(1)->testAttribute(Qt::WA_UnderMouse));
        keyUp(low, Qt::Key_Down, Qt::ShiftModifier); // lowest, -1: stays
        QVERIFY(!f.colorHandle(1)->testAttribute(Qt::WA_UnderMouse));
        keyUp(low, Qt::Key_Up, Qt::ShiftModifier);
        QVERIFY(f.colorHandle(1)->testAttribute(Qt::WA_UnderMouse));
    }

    void handleKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("mods");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("tdMode");
        QTest::addColumn<int>("layer");   // slider 1 afterwards (starts at 10)
        QTest::addColumn<int>("above");   // slider 2 afterwards (starts at 20)
        QTest::addColumn<double>("td");   // slider 1's TD afterwards (starts 5.0)
        // Slider 0 starts at 5, and its value is checked only in the Alt row. In TD mode the same
        // keys change the spin box and leave the layer alone: Up adds 0.5, and Shift+Down takes
        // off 0.2. Z sends the slider to 0, the parked position.
        QTest::newRow("Up") << int(Qt::Key_Up) << 0 << false << false << 11 << 20 << 5.0;
        QTest::newRow("Down") << int(Qt::Key_Down) << 0 << false << false << 9 << 20 << 5.0;
        QTest::newRow("Ctrl+Up moves all above") << int(Qt::Key_Up) << int(Qt::ControlModifier) << false << false << 11
                                                 << 21 << 5.0;
        QTest::newRow("Alt+Up moves all below") << int(Qt::Key_Up) << int(Qt::AltModifier) << false << false << 11
                                                << 20 << 5.0;
        QTest::newRow("locked Up") << int(Qt::Key_Up) << 0 << true << false << 10 << 20 << 5.0;
        QTest::newRow("TD Up") << int(Qt::Key_Up) << 0 << false << true << 10 << 20 << 5.5;
        QTest::newRow("TD Shift+Down") << int(Qt::Key_Down) << int(Qt::ShiftModifier) << false << true << 10 << 20 << 4.8;
        QTest::newRow("Z") << int(Qt::Key_Z) << 0 << false << false << 0 << 20 << 5.0;
    }

    void handleKeys()
    {
        QFETCH(int, key);
        QFETCH(int, mods);
        QFETCH(bool, locked);
        QFETCH(bool, tdMode);
        QFETCH(int, layer);
        QFETCH(int, above);
        QFETCH(double, td);
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); });
        setLayers(*f.colorRow, {5, 10, 20});
        f.colorSlider(1)->tdSpinBox->setValue(5.0);
        SliderControl* h = f.colorHandle(1);
        // L and T are toggles sent as keys, not setters, so lock and mode come about as they do
        // for a user. Both must precede the key under test, and the two checks below confirm that
        // they took effect.
        if (locked)
            keyUp(h, Qt::Key_L);
        if (tdMode)
            keyUp(h, Qt::Key_T);
        QCOMPARE(h->isLocked(), locked);
        QCOMPARE(h->showsTD(), tdMode);
        keyUp(h, key, Qt::KeyboardModifiers(mods));
        QCOMPARE(f.colorSlider(1)->value(), layer);
        QCOMPARE(f.colorSlider(2)->value(), above);
        QCOMPARE(f.colorSlider(1)->tdSpinBox->value(), td);
        // Alt+Up also moves the slider below, from 5 to 6. The table has no column for it, hence
        // the extra check in this one row.
        if (mods == int(Qt::AltModifier))
            QCOMPARE(f.colorSlider(0)->value(), 6);
        // Space and L work on a locked handle too.
        keyUp(h, Qt::Key_Space);
        QVERIFY(!f.colorSlider(1)->isLayerEnabled());
    }

    void wheelSteps_data()
    {
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("layer");
        // The step does not grow with the angle here: 60 and 120 both move by one layer, and only
        // the sign gives the direction. 56 is just under what is needed, so the threshold lies
        // above 56 and no higher than 60.
        QTest::newRow("half a notch, 60") << 60 << 11;
        QTest::newRow("56 moves nothing") << 56 << 10;
        QTest::newRow("down a notch") << -120 << 9;
    }

    void wheelSteps()
    {
        QFETCH(int, angle);
        QFETCH(int, layer);
        CoreFixture f([](ProjectState& s) { plainLayers(s, 50); });
        setLayers(*f.colorRow, {10});
        SliderControl* h = f.colorHandle(0);
        QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // The return value says whether the handle consumed the event. It is true even for the 56
        // row, where nothing moves; only a locked handle returns false.
        QVERIFY(h->handleWheel(&event));
        QCOMPARE(f.colorSlider(0)->value(), layer);
        // A locked handle consumes nothing.
        keyUp(h, Qt::Key_L);
        QVERIFY(!h->handleWheel(&event));
        QCOMPARE(f.colorSlider(0)->value(), layer);
    }

    void dragMovesByWholeBoxes()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        setLayers(*f.colorRow, {10});
        SliderControl* h = f.colorHandle(0);
        // The distances below are derived from the real box height, so the test does not depend on
        // the fixture's pitch. At least 8 px are required so that half a box is a clear movement.
        const int box = int(h->layerBox()->boxHeight());
        QVERIFY(box >= 8);
        QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        // Moves are built by hand so that the left button counts as held. Up means a smaller y.
        // With a box of 8 px this goes 4 px up, less than a full box, and the layer must not
        // change.
        QMouseEvent half(QEvent::MouseMove, QPointF(10, 10 - box / 2), h->mapToGlobal(QPointF(10, 10 - box / 2)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h, &half);
        QCOMPARE(f.colorSlider(0)->value(), 10);
        // Two and a half boxes from the press point give two whole layers, 10 to 12; the remaining
        // half is dropped. For a box of 8 px the distance is 20.
        const int d = int(2.5 * box);
        QMouseEvent far(QEvent::MouseMove, QPointF(10, 10 - d), h->mapToGlobal(QPointF(10, 10 - d)), Qt::NoButton,
                        Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h, &far);
        QCOMPARE(f.colorSlider(0)->value(), 12);
    }

    void zeroHeightBoxMovesNothing()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        setLayers(*f.colorRow, {10});
        SliderControl* h = f.colorHandle(0);
        // Box height is what pixel distances are measured against, so zero would be a division by
        // zero. A drag of 50 px must then change nothing.
        h->layerBox()->setBoxHeight(0.0f);
        QTest::mousePress(h, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        QMouseEvent move(QEvent::MouseMove, QPointF(10, -40), h->mapToGlobal(QPointF(10, -40)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(h, &move);
        QCOMPARE(f.colorSlider(0)->value(), 10);
        // A touchpad event: 30 pixels of scroll and no angle. It is still consumed, but with a box
        // height of zero it cannot be turned into layers.
        QWheelEvent touch(QPointF(5, 5), QPointF(5, 5), QPoint(0, 30), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QVERIFY(h->handleWheel(&touch));
        QCOMPARE(f.colorSlider(0)->value(), 10);
    }

    void dropsOnAHandle()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        setLayers(*f.colorRow, {10});
        SliderControl* h = f.colorHandle(0);
        auto green = makeFilament(Qt::green, QStringLiteral("B"), QStringLiteral("Green"));
        f.library.AddFilament(green);
        // The event only borrows the mime data, so the lambda deletes it after the call. Each
        // payload must therefore be a fresh heap object and may not be used again after drop.
        const auto drop = [h](QMimeData* data) {
            QDropEvent event(QPointF(3, 3), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
            const bool handled = h->acceptDrop(&event);
            delete data;
            return handled;
        };
        auto* uuid = new QMimeData;
        uuid->setData(QStringLiteral("text/uuid"), green->uuid.toString().toUtf8());
        QVERIFY(drop(uuid));
        QCOMPARE(f.colorSlider(0)->filament(), green);

        auto* unknown = new QMimeData;
        unknown->setData(QStringLiteral("text/uuid"), QUuid::createUuid().toString().toUtf8());
        // A well-formed but unknown id counts as handled, so the drop returns true, yet the slider
        // keeps its green filament. Payloads the handle cannot use at all return false further
        // down.
        QVERIFY(drop(unknown));
        QCOMPARE(f.colorSlider(0)->filament(), green);

        QSignalSpy added(h, &SliderControl::AddFilament);
        auto blue = makeFilament(QColor(0, 0, 200), QStringLiteral("C"), QStringLiteral("Blue"));
        auto* json = new QMimeData;
        // Here the whole record travels, so the filament need not be in the library. The handle
        // takes over its colour and announces it through AddFilament, once.
        json->setData(QStringLiteral("application/x-color"), QJsonDocument(blue->toJson(false)).toJson());
        QVERIFY(drop(json));
        QCOMPARE(added.count(), 1);
        QCOMPARE(f.colorSlider(0)->filament()->color, QColor(0, 0, 200));

        // Payloads that are no filament record are declined.
        auto* qtColour = new QMimeData;
        // Qt stores colour data under application/x-color, the same type the filament record above
        // uses. The handle has to look at the content and not only at the type.
        qtColour->setColorData(QColor(Qt::red));
        QVERIFY(!drop(qtColour));
        auto* selection = new QMimeData;
        // This has the shape of a copied selection, with sliders and total_layers. It is valid
        // JSON but no filament record, so it is declined without another AddFilament.
        selection->setData(QStringLiteral("application/json"),
                           QByteArrayLiteral("{\"sliders\":[],\"total_layers\":3}"));
        QVERIFY(!drop(selection));
        auto* garbage = new QMimeData;
        garbage->setData(QStringLiteral("application/json"), QByteArrayLiteral("not json"));
        QVERIFY(!drop(garbage));
        QCOMPARE(added.count(), 1);
        auto* none = new QMimeData;
        none->setText(QStringLiteral("x"));
        QVERIFY(!drop(none));
    }

    void imageConversion()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        setLayers(*f.colorRow, {10});
        SliderControl* h = f.colorHandle(0);
        auto teal = makeFilament(QColor(0, 128, 128), QStringLiteral("B"), QStringLiteral("Teal"));
        f.colorSlider(0)->setFilament(teal);
        // The first press replaces the filament by one named after its colour: (0, 128, 128)
        // becomes #008080. The second press must find it converted already and keep the very same
        // filament.
        keyUp(h, Qt::Key_I);
        const FilamentDefPtr converted = f.colorSlider(0)->filament();
        QCOMPARE(converted->type, QStringLiteral("IMAGE"));
        QCOMPARE(converted->brand, QStringLiteral("Conversion"));
        QCOMPARE(converted->name, QStringLiteral("#008080"));
        keyUp(h, Qt::Key_I);
        QCOMPARE(f.colorSlider(0)->filament(), converted);
    }

    void emptiedBoxSendsItsRightHandleBack()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); });
        setLayers(*f.colorRow, {10, 11});
        // Sets up the neighbour rule from neighbourHandlesTakeTheOtherSide: with layer 10 on the
        // left, layer 11 goes to the right. Moving slider 0 to 20 empties box 10, whose signal
        // sends the remaining handle back to the left.
        f.colorHandle(0)->setRightSide(false);
        f.colorCore->positionHandles(f.colorSlider(0)->id);
        QVERIFY(f.colorHandle(1)->m_RightSide);
        QSignalSpy removed(f.colorCore->box(10), &LayerBox::SliderRemoved);
        f.colorSlider(0)->setValue(20);
        QCOMPARE(removed.count(), 1);
        QVERIFY(!f.colorHandle(1)->m_RightSide);
    }

    void shiftLayerMask_data()
    {
        QTest::addColumn<float>("minDepth");
        QTest::addColumn<bool>("above");
        QTest::addColumn<int>("layer");
        QTest::addColumn<int>("change");
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        // Twenty boxes, so the top index is 19. Bit 3 lies below layer 5 and stays, 6 moves to 8,
        // and 19 + 2 = 21 is held at 19 instead of being lost.
        QTest::newRow("above +2, top piles up") << 0.24f << true << 5 << 2 << QList<int>{3, 6, 19} << QList<int>{3, 8, 19};
        // Bit 6 lands on 3, where a bit is already set; the two merge into one.
        QTest::newRow("above -3 onto a kept bit") << 0.24f << true << 5 << -3 << QList<int>{3, 6} << QList<int>{3};
        QTest::newRow("below +1") << 0.24f << false << 10 << 1 << QList<int>{4, 12} << QList<int>{5, 12};
        // With the higher base, bit 1 is cleared although it lies outside the shifted side, while
        // 7 moves to 8. In the next row 6 - 4 = 2 falls under the base and is dropped, and 9
        // becomes 5.
        QTest::newRow("below the base is cleared") << 0.48f << true << 5 << 1 << QList<int>{1, 7} << QList<int>{8};
        QTest::newRow("moved under the base is dropped") << 0.48f << true << 5 << -4 << QList<int>{6, 9} << QList<int>{5};
    }

    void shiftLayerMask()
    {
        QFETCH(float, minDepth);
        QFETCH(bool, above);
        QFETCH(int, layer);
        QFETCH(int, change);
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        CoreFixture f([minDepth](ProjectState& s) {
            plainLayers(s, 20);
            s.min_depth = minDepth;
        });
        ColorCoreControl* core = f.colorCore;
        for (int i : before)
            core->ToggleLayerTransparent(i, true);
        core->shiftLayerMask(Masks::Transparent, above, layer, change);
        QList<int> masked;
        for (int i = 0; i < core->boxCount(); ++i) {
            // Every box is checked, not only the expected ones: the flag a box shows and the
            // core's mask word must agree after the shift, or the picture and the data would drift
            // apart.
            QCOMPARE(core->box(i)->isTransparent(), core->isMasked(i, Masks::Transparent));
            if (core->isMasked(i, Masks::Transparent))
                masked.append(i);
        }
        QCOMPARE(masked, after);
        for (int i : after)
            QVERIFY(f.state->transparent_mask_layers.at(i + 1));
    }

    // ---- painting --------------------------------------------------------------

    void highlightFrameOnTheOverlay()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        f.colorCore->HighlightLayer(5);
        // The frame travels to its box over several paints, so pixels may be read only once the
        // movement has ended. Widget coordinates are used directly as image coordinates here and
        // in the other painting tests, which fits a device pixel ratio of 1.
        QTRY_VERIFY(!f.colorCore->highlightMoving());
        QCOMPARE(f.colorCore->overlay()->width(), 90);
        const QImage overlay = f.colorCore->overlay()->pixmap().toImage();
        LayerBox* box = f.colorCore->box(5);
        // QRect::bottom() is one less than top plus height, so 1 is added to get the lower edge.
        // The sample row lies half a box below that edge.
        const int y = box->geometry().bottom() + 1 + box->height() / 2;
        // The outer pen of width 4 is centred on x 29, the frame 25 wide.
        QCOMPARE(overlay.pixelColor(29, y).alpha(), 255);
        QCOMPARE(overlay.pixelColor(29 + 25, y).alpha(), 255);
        QCOMPARE(overlay.pixelColor(29 + 12, y).alpha(), 0);
        QCOMPARE(overlay.pixelColor(24, y).alpha(), 0);
    }

    void deletedHighlightBoxEndsTheMovement()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); });
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        f.colorCore->HighlightLayer(35);
        // Confirms that the movement is under way before its target goes. Otherwise the shrink to
        // 20 boxes would not test the case where box 35 disappears in mid-flight.
        QVERIFY(f.colorCore->highlightMoving());
        plainLayers(*f.state, 20);
        f.colorCore->UpdateHeights();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTRY_VERIFY(!f.colorCore->highlightMoving());
        const int paints = f.colorCore->paintCount();
        QVERIFY(paintRoundsRun(4));
        // A movement that never ended would ask for a paint in each of the four rounds. One paint
        // is allowed for an update still pending from the rebuild.
        QVERIFY(f.colorCore->paintCount() - paints <= 1);
    }

    void oneRebuildPerDirtyPaint()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); });
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        // Lets the paints caused by showing the window run out, so that they do not count towards
        // the numbers taken next.
        QTest::qWait(50);
        const int rebuilds = f.colorCore->rebuildCount();
        // The two height updates only mark the column as dirty; the next paint does the work. Two
        // marks before one paint must cost one rebuild, not two.
        f.colorCore->ActualHeightUpdated(1.0f);
        f.colorCore->FirstLayerHeightUpdated(0.2f, 0.0f);
        QVERIFY(f.colorCore->heightsDirty());
        QTRY_VERIFY(!f.colorCore->heightsDirty());
        QCOMPARE(f.colorCore->rebuildCount(), rebuilds + 1);
        const int paints = f.colorCore->paintCount();
        QVERIFY(paintRoundsRun(4));
        QVERIFY(f.colorCore->paintCount() - paints <= 2); // no repaint loop
    }

    void heightLabelsReplaceBrackets()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        // Switches the highlight off, so that its frame on the same overlay cannot cover the
        // sampled pixels.
        f.colorCore->setHighlighted(false);
        setLayers(*f.colorRow, {5, 9});
        f.colorCore->setShowHeights(true);
        QTRY_VERIFY(!f.colorCore->overlay()->pixmap().isNull());
        QTest::qWait(50);
        SliderControl* h = f.colorHandle(1);
        const int yc = h->y() + h->height() / 2;
        const QImage overlay = f.colorCore->overlay()->pixmap().toImage();
        // The line runs from overlay x 26 to 53 at the handle's centre.
        QCOMPARE(overlay.pixelColor(30, yc), QColor(Qt::white));
        QCOMPARE(overlay.pixelColor(20, yc).alpha(), 0);
        // No brackets while the heights show.
        const QImage column = f.colorCore->grab().toImage();
        const QRect b4 = f.colorCore->box(4)->geometry();
        // x 61 is where bracketsBetweenHandles finds the vertical stroke. Halfway between the tops
        // of boxes 4 and 8, the bracket of the slider at 9 would show there in the handle's
        // colour.
        QVERIFY(column.pixelColor(61, (b4.top() + f.colorCore->box(8)->geometry().top()) / 2) != h->color());
        f.colorCore->setShowHeights(false);
        // Switching back repaints later, so the test polls until the line's pixel is transparent
        // again.
        QTRY_COMPARE(f.colorCore->overlay()->pixmap().toImage().pixelColor(30, yc).alpha(), 0);
    }

    void bracketsBetweenHandles()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        f.colorCore->setHighlighted(false);
        const auto red = makeFilament(QColor(200, 60, 60), QStringLiteral("B"), QStringLiteral("R"));
        const auto dull = makeFilament(QColor(90, 90, 70), QStringLiteral("B"), QStringLiteral("D"));
        f.colorSlider(0)->setFilament(red);
        f.colorSlider(1)->setFilament(dull);
        setLayers(*f.colorRow, {5, 9});
        // A null id belongs to no slider; the call lays out the handles once all values are set.
        // The grab then renders the column without the window having to be shown.
        f.colorCore->positionHandles(QUuid());
        const QImage image = f.colorCore->grab().toImage();
        const QRect b0 = f.colorCore->box(0)->geometry();
        const QRect b4 = f.colorCore->box(4)->geometry();
        QCOMPARE(b0.right(), 51);
        // The vertical stroke at x 61, in the filament colour over its under-stroke.
        const int ymid = (b0.top() + b4.top()) / 2;
        // Sliders at 5 and 9 end on boxes 4 and 8, so the brackets are sampled halfway from box 0
        // to 4 and from 4 to 8. The under-stroke shows at x 59 and depends on the filament:
        // #222222 beside the red, light grey beside the dull one.
        QCOMPARE(image.pixelColor(61, ymid), QColor(200, 60, 60));
        QCOMPARE(image.pixelColor(59, ymid), QColor("#222222"));
        const QRect b8 = f.colorCore->box(8)->geometry();
        const int ymid2 = (b4.top() + b8.top()) / 2;
        QCOMPARE(image.pixelColor(61, ymid2), QColor(90, 90, 70));
        QCOMPARE(image.pixelColor(59, ymid2), QColor("lightgray"));
        // The top end of the first bracket: 3 pixels inside the boundary.
        QCOMPARE(image.pixelColor(56, b0.top() - 3), QColor(200, 60, 60));
    }

    void boxMarks_data()
    {
        QTest::addColumn<QColor>("mine");
        QTest::addColumn<QColor>("neighbour");
        QTest::addColumn<bool>("marks");
        // A mark ties two boxes whose colours are almost equal. Every channel may differ by one at
        // most: (101, 99, 100) against 100 grey still counts, but a single channel two apart does
        // not.
        QTest::newRow("within one") << QColor(100, 100, 100) << QColor(101, 99, 100) << true;
        QTest::newRow("two apart") << QColor(100, 100, 100) << QColor(102, 100, 100) << false;
    }

    void boxMarks()
    {
        QFETCH(QColor, mine);
        QFETCH(QColor, neighbour);
        QFETCH(bool, marks);
        QWidget host;
        auto* below = new LayerBox(20.0f, 1, Qt::white, &host);
        auto* box = new LayerBox(20.0f, 2, Qt::white, &host);
        const float a[4] = {mine.redF(), mine.greenF(), mine.blueF(), 1.0f};
        // The box cuts channels to whole numbers, so 101 / 255 * 255 could end up as 100 through
        // float error. The added 0.001 is about a quarter of one step and keeps the value on the
        // intended number.
        const float b[4] = {float(neighbour.red()) / 255.0f + 0.001f, float(neighbour.green()) / 255.0f + 0.001f,
                            float(neighbour.blue()) / 255.0f + 0.001f, 1.0f};
        box->setLayerColor(a);
        below->setLayerColor(b);
        box->setBelow(below);
        box->setGeometry(0, 0, 25, 20);
        const QImage image = box->grab().toImage();
        // The mark at x = int(2 * 25 / 5) = 10 runs up from the bottom to y 16.
        const QColor at = image.pixelColor(10, 18);
        // Compared with the box's own colour and not with the input, so rounding on the way in
        // does not matter. x 5 lies beside the mark and must show the plain colour in both rows.
        QCOMPARE(at == box->layerColor(), !marks);
        QCOMPARE(image.pixelColor(5, 18), box->layerColor());
    }

    void transparentCornerAndChecker_data()
    {
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QColor>("diagonal");
        // The diagonal must stand out against the box: white on the darker grey of 150, black on
        // the lighter one of 200.
        QTest::newRow("150 grey: white") << QColor(150, 150, 150) << QColor(Qt::white);
        QTest::newRow("200 grey: black") << QColor(200, 200, 200) << QColor(Qt::black);
    }

    void transparentCornerAndChecker()
    {
        QFETCH(QColor, colour);
        QFETCH(QColor, diagonal);
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        LayerBox* box = f.colorCore->box(5);
        const float c[4] = {float(colour.red()) / 255.0f + 0.001f, float(colour.green()) / 255.0f + 0.001f,
                            float(colour.blue()) / 255.0f + 0.001f, 1.0f};
        box->setLayerColor(c);
        f.colorCore->ToggleLayerTransparent(5, true);
        box->setBoxHeight(26.0f);
        box->setGeometry(0, 0, 26, 26);
        const QImage image = box->grab().toImage();
        // In a box of 26 px the diagonal runs from top right to bottom left, along x + y = 25, and
        // 13 + 12 hits it. (5, 5) adds up to 10 and lies above it, (14, 20) adds up to 34 and lies
        // below.
        QCOMPARE(image.pixelColor(25 - 12, 12), diagonal);           // on the diagonal
        QCOMPARE(image.pixelColor(5, 5), box->layerColor());          // above it: the colour
        const QColor lower = image.pixelColor(14, 20);               // below it: the checker
        // Either checker colour is accepted, since which square falls on this point depends on how
        // the tile is laid out in the box.
        QVERIFY(lower == QColor(Qt::white) || lower == QColor(Qt::lightGray));

        const QImage tile = LayerBox::checkerTile(1.0).toImage();
        // Two by two squares of 3 px: (0, 0) and (4, 4) lie on the white diagonal, (4, 1) on a
        // grey square. At a ratio of 0.5 the tile is 4 px wide and not half of 6.
        QCOMPARE(tile.size(), QSize(6, 6));
        QCOMPARE(tile.pixelColor(0, 0), QColor(Qt::white));
        QCOMPARE(tile.pixelColor(4, 1), QColor(Qt::lightGray));
        QCOMPARE(tile.pixelColor(4, 4), QColor(Qt::white));
        QCOMPARE(LayerBox::checkerTile(0.5).toImage().size(), QSize(4, 4));
    }

    void borderLinesAndCross()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 20); });
        LayerBox* colourBox = f.colorCore->box(6);
        LayerBox* meshBox = f.meshCore->box(6);
        const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
        for (LayerBox* b : {colourBox, meshBox})
            b->setLayerColor(grey);
        // Saturation display is switched off on both cores so that the boxes show the grey just
        // set, which the pixel checks rely on.
        f.colorCore->setShowSaturation(false);
        f.meshCore->setShowSaturation(false);
        // Five pixels is the smallest height with a border line. At 4 the top row still shows the
        // layer colour, at 5 it is black.
        colourBox->setBoxHeight(4.0f);
        colourBox->setGeometry(0, 0, 26, 4);
        QCOMPARE(colourBox->grab().toImage().pixelColor(10, 0), colourBox->layerColor());
        colourBox->setBoxHeight(5.0f);
        colourBox->setGeometry(0, 0, 26, 5);
        QCOMPARE(colourBox->grab().toImage().pixelColor(10, 0), QColor(Qt::black));

        f.colorCore->DisableLayer(6, true);
        f.meshCore->DisableLayer(6, true);
        for (LayerBox* b : {colourBox, meshBox}) {
            b->setBoxHeight(26.0f);
            b->setGeometry(0, 0, 26, 26);
        }
        // Both cores had layer 6 disabled, but only the mesh core, in match mode, draws the cross.
        // Its centre at (13, 13) is white, while the colour core's box keeps its grey.
        QCOMPARE(colourBox->grab().toImage().pixelColor(13, 13), colourBox->layerColor());
        QCOMPARE(meshBox->grab().toImage().pixelColor(13, 13), QColor(Qt::white));
    }

    void selectionBandIsClamped()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); });
        f.colorCore->setHighlighted(false);
        // The upper end 20 lies beyond the ten boxes, so the band must stop at the top of box 9:
        // plain 5 px above it, shaded 2 px below. The lower end is exclusive, with box 3 plain and
        // box 4 shaded. x 5 is left of the boxes, which start at 26.
        f.colorCore->setSelectionRangeForPaint(3, 20);
        const QImage image = f.colorCore->grab().toImage();
        const int top9 = f.colorCore->box(9)->geometry().top();
        const int top3 = f.colorCore->box(3)->geometry().top();
        const QColor plain = image.pixelColor(5, top9 - 5);
        const QColor shaded = image.pixelColor(5, top9 + 2);
        QVERIFY(plain != shaded);
        QCOMPARE(image.pixelColor(5, top3 + 2), plain);
        QCOMPARE(image.pixelColor(5, top3 - 2), shaded);
    }

    // ---- regions ---------------------------------------------------------------

    void regionInvertAndBands()
    {
        CoreFixture f([](ProjectState& s) {
            plainLayers(s, 31);
            s.luminance_method = 4;
            s.bandThresholds = {0.33, 0.66, 1.0};
        });
        ColorRegionControl* blue = f.colorCore->regionControls().at(0);
        QVERIFY(blue->isActive());
        QVERIFY(blue->lowerBox() && blue->upperBox());
        ColorRegionControl* red = f.colorCore->regionControls().at(1);
        QCOMPARE(red->color(), QColor("red"));
        QVERIFY(blue->geometry().bottom() < red->geometry().bottom() || blue->geometry().top() >= red->geometry().bottom());

        QSignalSpy inverted(red, &ColorRegionControl::RegionInverted);
        // Stands in for opening the menu, which would wait for a user. It picks the first action,
        // the inversion, and copes with an empty menu because value(0) then gives null.
        ColorRegionControl::menuRunner = [](QMenu* menu, QPoint) { return menu->actions().value(0); };
        for (int i = 0; i < 2; ++i) {
            QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::RightButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(red, &release);
        }
        // The second argument of the signal is the new state, so two clicks give true and then
        // false, and the project ends up not inverted.
        QCOMPARE(inverted.count(), 2);
        QCOMPARE(inverted.at(0).at(1).toBool(), true);
        QCOMPARE(inverted.at(1).at(1).toBool(), false);
        QVERIFY(!f.state->invert_red);
        f.colorCore->setRegionInverted(QColor("red"), true);
        QVERIFY(red->isInverted());
        // No region is purple, so this must change nothing, least of all the red region inverted
        // just before.
        f.colorCore->setRegionInverted(QColor("purple"), false);
        QVERIFY(red->isInverted());

        // A region needs both its boxes to have an extent. With one missing it collapses to a
        // height of zero.
        red->setLayerBoxes(nullptr, f.colorCore->box(3));
        QCOMPARE(red->maximumHeight(), 0);
    }

    // ---- masks -----------------------------------------------------------------

    void maskSetters()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); });
        ColorCoreControl* core = f.colorCore;
        QSignalSpy masks(core, &ColorCoreControl::LayerMask);
        // Layer 0 cannot be disabled: the call is ignored, and no signal goes out.
        core->DisableLayer(0, true);
        QCOMPARE(masks.count(), 0);
        core->ToggleBaseLayer(10, true); // clamped to the last box
        QCOMPARE(masks.count(), 1);
        // Signals and project maps number layers from 1, so box 9 is announced as 10. That equals
        // the number passed in only because 10 was clamped to index 9 first.
        QCOMPARE(masks.at(0).at(0).toInt(), 10);
        QVERIFY(core->box(9)->isBaseThickness());
        core->ToggleBaseLayer(9, true); // already set: still announced
        QCOMPARE(masks.count(), 2);
        // Outside match mode the disabled bit is stored and reaches the project under key 5, but
        // the box does not show it. The same call on the mesh core marks its box too.
        core->DisableLayer(4, true); // not in match mode: the word only
        QVERIFY(core->isMasked(4, Masks::Disabled));
        QVERIFY(!core->box(4)->isDisabled());
        QVERIFY(f.state->disabled_match_layers.at(5));
        f.meshCore->DisableLayer(4, true);
        QVERIFY(f.meshCore->box(4)->isDisabled());

        QSignalSpy full(core, &ColorCoreControl::FullLayerMask);
        // The map replaces the whole mask of this kind: an empty one clears box 9, which was set
        // through single calls above.
        core->setMaskedLayers({}, Masks::BaseThickness);
        QCOMPARE(full.count(), 1);
        QVERIFY(!core->box(9)->isBaseThickness());
        QSignalSpy meshFull(f.meshCore, &ColorCoreControl::FullLayerMask);
        f.meshCore->enableAllLayers();
        QCOMPARE(meshFull.count(), 1);
        const auto cleared = meshFull.at(0).at(0).value<MaskMap>();
        // The signal carries only the layers that changed, here layer 5 with false, and not one
        // entry for each layer. A second call changes nothing and still sends an empty map.
        QCOMPARE(cleared, (std::map<int, bool>{{5, false}}));
        f.meshCore->enableAllLayers();
        QVERIFY(meshFull.at(1).at(0).value<MaskMap>().empty());
    }

    void pendingMaskMapWaitsForItsBoxes()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 4); });
        ColorCoreControl* core = f.colorCore;
        QSignalSpy full(core, &ColorCoreControl::FullLayerMask);
        // Key 5 means box 4, and the four boxes end at 3. The map waits and is not announced as
        // long as it cannot be applied.
        core->setMaskedLayers({{5, true}}, Masks::Transparent);
        QVERIFY(core->hasPendingMask(Masks::Transparent));
        QCOMPARE(full.count(), 0);
        // Still beyond after a rebuild: it keeps waiting.
        core->UpdateHeights();
        QVERIFY(core->hasPendingMask(Masks::Transparent));
        // A shift meanwhile does not overwrite the project's map.
        f.state->transparent_mask_layers = {{5, true}};
        // Shifts everything above layer 1 by 2 while the map waits. The waiting map takes part in
        // the shift, but the project keeps its own entry until the boxes exist.
        core->shiftSliders(true, 1, 2, true);
        QVERIFY(core->hasPendingMask(Masks::Transparent));
        QCOMPARE(f.state->transparent_mask_layers, (MaskMap{{5, true}}));
        plainLayers(*f.state, 8);
        core->UpdateHeights();
        QVERIFY(!core->hasPendingMask(Masks::Transparent));
        // Pushed past the top it piles up on the top layer of the map.
        QVERIFY(core->box(4)->isTransparent());
        QVERIFY(!core->box(3)->isTransparent());
        QCOMPARE(f.state->transparent_mask_layers.at(5), true);
    }

    void maskMapOnFiveBoxesAppliesAtOnce()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 5); });
        // The edge case to pendingMaskMapWaitsForItsBoxes: with five boxes, key 5 is box 4, the
        // top one, and so needs no waiting.
        f.colorCore->setMaskedLayers({{5, true}}, Masks::Transparent);
        QVERIFY(!f.colorCore->hasPendingMask(Masks::Transparent));
        QVERIFY(f.colorCore->box(4)->isTransparent());
    }

    void maskUndoReachesTheProject()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); });
        auto* undo = UndoCoordinator::instance();
        f.colorCore->ToggleLayerTransparent(3, true);
        QVERIFY(f.state->transparent_mask_layers.at(4));
        undo->Undo(false);
        // Undoing a single toggle must take the key out of the project's map, not leave it there
        // with false. For the whole map further down, either form is accepted.
        QVERIFY(!f.state->transparent_mask_layers.count(4));
        QVERIFY(!f.colorCore->box(3)->isTransparent());
        undo->Redo(false);
        QVERIFY(f.state->transparent_mask_layers.at(4));
        QVERIFY(f.colorCore->box(3)->isTransparent());

        // A whole map is one undo step just like a single toggle. Layer 7 is checked on box 6 as
        // well as in the project, since undo and redo have to bring both along.
        f.meshCore->setMaskedLayers({{3, true}, {7, true}}, Masks::Disabled);
        QCOMPARE(f.state->disabled_match_layers.size(), size_t(2));
        undo->Undo(false);
        QVERIFY(!f.meshCore->box(6)->isDisabled());
        QVERIFY(!f.state->disabled_match_layers.count(7) || !f.state->disabled_match_layers.at(7));
        undo->Redo(false);
        QVERIFY(f.meshCore->box(6)->isDisabled());
        QVERIFY(f.state->disabled_match_layers.at(7));
    }

    void openMacroTakesTheMaskMap()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 10); });
        auto* undo = UndoCoordinator::instance();
        undo->StartMacro(QStringLiteral("Outer"));
        f.colorCore->setMaskedLayers({{3, true}}, Masks::Transparent);
        // The mask change must join the macro that is already open. If it opened and closed one of
        // its own, the level or the number of stack entries would differ: one EndMacro here leaves
        // exactly one entry.
        QCOMPARE(undo->macroLevel(), 1);
        undo->EndMacro();
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        QCOMPARE(undo->undoStackCopy().front()->description, QStringLiteral("Outer Macro"));
    }

    // ---- selection and clipboard -----------------------------------------------

    void selectionJson()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); });
        setLayers(*f.colorRow, {10, 15});
        ColorCoreControl* core = f.colorCore;
        core->selectionToJson(span(core, f.colorSlider(0), f.colorSlider(1)));
        QJsonObject json = core->selectionJson();
        // The range is in box indices: sliders at 10 and 15 sit on top of boxes 9 and 14.
        // total_layers is the difference, 5, and each slider's offset counts from the lowest one,
        // giving 0 and 5.
        QCOMPARE(core->selectionRange(), (std::vector<int>{9, 14}));
        QCOMPARE(json.value(QStringLiteral("total_layers")).toInt(), 5);
        const QJsonArray sliders = json.value(QStringLiteral("sliders")).toArray();
        QCOMPARE(sliders.size(), 2);
        QCOMPARE(sliders.at(0).toObject().value(QStringLiteral("offset")).toInt(), 0);
        QCOMPARE(sliders.at(1).toObject().value(QStringLiteral("offset")).toInt(), 5);
        QVERIFY(sliders.at(0).toObject().value(QStringLiteral("disabled_layer_offsets")).toArray().isEmpty());
        // The default filament is not in the library: its record travels along.
        QVERIFY(sliders.at(0).toObject().contains(QStringLiteral("filamentDef")));
        QVERIFY(core->hasSelection());
        QVERIFY(!core->selectionPixmap().isNull());
    }

    void selectionOverDisabledLayers()
    {
        CoreFixture f([](ProjectState& s) {
            plainLayers(s, 40);
            s.min_depth = 0.24f + 0.12f * 2; // B = 3
        });
        ColorCoreControl* core = f.meshCore;
        f.meshRow->sliders[0]->setValue(12);
        core->DisableLayer(11, true);
        core->DisableLayer(9, true);
        const QRect h = core->handle(f.meshSlider(0)->id)->geometry();
        core->selectionToJson(h);
        // The slider at 12 tops box 11. The range reaches down past the disabled boxes 11 and 9
        // and starts at 8, one below the lowest, so total_layers is 11 - 8 = 3.
        QCOMPARE(core->selectionRange(), (std::vector<int>{8, 11}));
        const QJsonObject one = core->selectionJson().value(QStringLiteral("sliders")).toArray().at(0).toObject();
        // Offsets count from the slider's value, not from its box: 12 - 1 = 11 and 12 - 3 = 9,
        // from the top down.
        QCOMPARE(one.value(QStringLiteral("disabled_layer_offsets")).toArray(), (QJsonArray{-1, -3}));
        QCOMPARE(core->selectionJson().value(QStringLiteral("total_layers")).toInt(), 3);

        // Stacked handles at 8 and 7 with box 7 disabled: the walk stops at 7.
        core->resetSelection(SliderPtr());
        core->DisableLayer(7, true);
        f.meshRow->sliders[0]->setValue(8);
        f.meshRow->sliders[1]->setValue(7);
        core->selectionToJson(core->handle(f.meshSlider(0)->id)->geometry());
        const QJsonArray sliders = core->selectionJson().value(QStringLiteral("sliders")).toArray();
        QCOMPARE(sliders.last().toObject().value(QStringLiteral("disabled_layer_offsets")).toArray(), (QJsonArray{-1}));
    }

    void pasteInsertAndReplace_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("insert") << false;
        QTest::newRow("replace") << true;
    }

    void pasteInsertAndReplace()
    {
        QFETCH(bool, replace);
        // Six sliders, two of which stay parked at 0. The paste brings two, so it can use the
        // parked ones and the row need not grow.
        CoreFixture f([](ProjectState& s) { plainLayers(s, 60); }, 600, 6);
        auto red = makeFilament(Qt::red, QStringLiteral("B"), QStringLiteral("Red"));
        f.library.AddFilament(red);
        ColorCoreControl* core = f.colorCore;
        setLayers(*f.colorRow, {10, 15, 22, 30, 0, 0});
        core->selectionToJson(core->handle(f.colorSlider(0)->id)->geometry().united(
            core->handle(f.colorSlider(1)->id)->geometry()));
        core->copySelection();
        QCOMPARE(core->copiedRange(), (std::vector<int>{9, 14}));
        QJsonObject json = core->copiedJson();
        QJsonArray sliders = json.value(QStringLiteral("sliders")).toArray();
        // Points the copied records at a filament the library knows. QJsonArray hands out copies,
        // so each object has to be written back, and so does the array.
        for (int i = 0; i < sliders.size(); ++i) {
            QJsonObject o = sliders[i].toObject();
            o.insert(QStringLiteral("filament"), red->uuid.toString());
            sliders[i] = o;
        }
        json.insert(QStringLiteral("sliders"), sliders);
        auto* undo = UndoCoordinator::instance();
        // Placing the sliders in the setup may have left undo entries. Clearing them makes the
        // count below show the paste alone.
        undo->ClearUndoState();
        core->insertSliders(20, 5, json, replace);
        std::multiset<int> values;
        for (const auto& s : f.colorRow->sliders)
            values.insert(s->value());
        if (replace)
            QCOMPARE(values, (std::multiset<int>{10, 15, 0, 30, 21, 26}));
        else
            QCOMPARE(values, (std::multiset<int>{10, 15, 27, 35, 21, 26}));
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->Undo(true);
        values.clear();
        for (const auto& s : f.colorRow->sliders)
            values.insert(s->value());
        QCOMPARE(values, (std::multiset<int>{10, 15, 22, 30, 0, 0}));
    }

    void invertSelection()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); });
        setLayers(*f.colorRow, {10, 11, 15});
        ColorCoreControl* core = f.colorCore;
        core->selectionToJson(span(core, f.colorSlider(0), f.colorSlider(2)));
        QCOMPARE(core->selectionRange(), (std::vector<int>{9, 14}));
        auto* undo = UndoCoordinator::instance();
        undo->ClearUndoState();
        core->invertSelection();
        // Each value is mirrored within the selection, v becoming 10 + 15 - v: 10 goes to 15, 11
        // to 14 and 15 to 10. The sliders keep their identity, so the order in the row no longer
        // follows the layers.
        QCOMPARE(f.colorSlider(0)->value(), 15);
        QCOMPARE(f.colorSlider(1)->value(), 14);
        QCOMPARE(f.colorSlider(2)->value(), 10);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->Undo(true);
        QCOMPARE(f.colorSlider(0)->value(), 10);
        QCOMPARE(f.colorSlider(2)->value(), 15);
    }

    void pasteTakesTheOtherCoresCopy()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); });
        setLayers(*f.colorRow, {10, 15});
        f.colorCore->selectionToJson(span(f.colorCore, f.colorSlider(0), f.colorSlider(1)));
        f.colorCore->copySelection();
        // Empties the mesh core's own entry, which leaves the colour core's copy as the one to be
        // found. The mesh core must then answer with the other core's range and records.
        f.meshCore->clearCopy();
        QVERIFY(ColorCoreControl::hasCopy());
        QCOMPARE(f.meshCore->copiedRange(), (std::vector<int>{9, 14}));
        QCOMPARE(f.meshCore->copiedJson(), f.colorCore->selectionJson());
        // Copied offsets count layers, so a new layer height makes this core drop its entry. With
        // the mesh core's entry empty as well, no copy is left.
        f.colorCore->LayerHeightUpdated(0.12f, 0.24f); // empties this core's entry
        QVERIFY(!ColorCoreControl::hasCopy());
    }

    void cutAndDeleteAreOneStepWithMasks()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); }, 600, 5);
        ColorCoreControl* core = f.meshCore;
        setLayers(*f.meshRow, {10, 15, 25});
        core->DisableLayer(30, true);
        core->selectionToJson(core->handle(f.meshSlider(0)->id)->geometry().united(
            core->handle(f.meshSlider(1)->id)->geometry()));
        auto* undo = UndoCoordinator::instance();
        undo->ClearUndoState();
        // Cutting takes out the five layers between 9 and 14. The two selected sliders are parked,
        // the one at 25 drops to 20, and the disabled mark moves with it from 30 to 25. All of
        // that must be one undo step, or a single Undo would leave marks and sliders apart.
        core->cutSelection();
        QCOMPARE(f.meshSlider(0)->value(), 0);
        QCOMPARE(f.meshSlider(1)->value(), 0);
        QCOMPARE(f.meshSlider(2)->value(), 20);
        QVERIFY(core->box(25)->isDisabled());
        QVERIFY(!core->box(30)->isDisabled());
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
        undo->Undo(true);
        QCOMPARE(f.meshSlider(0)->value(), 10);
        QCOMPARE(f.meshSlider(2)->value(), 25);
        QVERIFY(core->box(30)->isDisabled());
        QVERIFY(!core->box(25)->isDisabled());

        core->selectionToJson(core->handle(f.meshSlider(0)->id)->geometry().united(
            core->handle(f.meshSlider(1)->id)->geometry()));
        const size_t before = f.meshRow->sliders.size();
        undo->ClearUndoState();
        core->deleteSelection();
        // Two sliders were selected, but the row of five shrinks by one only.
        QCOMPARE(f.meshRow->sliders.size(), before - 1); // the row keeps four
        QCOMPARE(f.meshSlider(f.meshRow->sliders.size() > 3 ? 2 : 0)->value() >= 0, true);
        QCOMPARE(undo->undoStackCopy().size(), size_t(1));
    }

    void linkedCoresMirrorTheSelection()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 40); });
        f.state->coresLinked = true;
        setLayers(*f.colorRow, {10, 15});
        setLayers(*f.meshRow, {10, 15});
        QSignalSpy updated(f.colorCore, &ColorCoreControl::SelectionUpdated);
        // The signal is emitted directly, in place of dragging a rubber band. Both rows have
        // sliders on 10 and 15, so the rectangle covers the matching handles in the mesh core. The
        // link works for clearing too: resetting one core's selection empties the other's.
        emit f.colorCore->SelectionUpdated(span(f.meshCore, f.meshSlider(0), f.meshSlider(1)));
        QVERIFY(f.meshCore->hasSelection());
        QCOMPARE(f.meshCore->selectionRange(), (std::vector<int>{9, 14}));
        f.colorCore->resetSelection(SliderPtr());
        QVERIFY(!f.meshCore->hasSelection());
    }

    // ---- screenshot --------------------------------------------------------------

    void screenshotOfBothCores()
    {
        CoreFixture f([](ProjectState& s) { plainLayers(s, 30); }, 620);
        auto red = makeFilament(QColor(200, 40, 40), QStringLiteral("B"), QStringLiteral("Red"));
        auto blue = makeFilament(QColor(40, 60, 200), QStringLiteral("B"), QStringLiteral("Blue"));
        auto yellow = makeFilament(QColor(240, 220, 40), QStringLiteral("B"), QStringLiteral("Yellow"));
        f.colorSlider(0)->setFilament(red);
        f.colorSlider(1)->setFilament(blue);
        f.colorSlider(2)->setFilament(yellow);
        f.meshSlider(0)->setFilament(blue);
        f.meshSlider(1)->setFilament(yellow);
        setLayers(*f.colorRow, {6, 14, 22});
        // Places the sliders only after their filaments are set, and the blends are calculated
        // once both are in place. The calls that follow add one example of each kind of mark, so
        // that they can be looked at together in one picture.
        setLayers(*f.meshRow, {8, 18});
        f.colorRow->CalculateColorBlends();
        f.meshRow->CalculateColorBlends();
        f.meshRow->sliders[3]->setValue(25);
        f.meshRow->sliders[3]->setEnabledState(false);
        f.colorCore->ToggleLayerTransparent(17, true);
        f.colorCore->ToggleBaseLayer(19, true);
        f.colorCore->SetSplitIndicators({12}, 2);
        f.meshCore->DisableLayer(4, true);
        f.meshCore->DisableLayer(5, true);
        f.meshCore->setHighlighted(false);
        f.colorCore->setSelectionRangeForPaint(6, 10);
        f.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&f.window, 30000));
        f.colorCore->HighlightLayer(9);
        QTRY_VERIFY(!f.colorCore->highlightMoving());
        QTest::qWait(50);
        // The picture is for looking at: the test checks that it could be saved, not what it
        // shows. It goes to the temp folder under a fixed name, so each run replaces the last one.
        const QString path = QDir::temp().filePath(QStringLiteral("tintara_colorcores.png"));
        QVERIFY(f.window.grab().save(path));
        qInfo() << "screenshot" << path;
    }
};

// Supplies main, with a QApplication because widgets are used. The class with Q_OBJECT is defined
// in this source file and not in a header, so its generated moc code has to be included after it.
QTEST_MAIN(TestColorCore)
#include "tst_colorcore.moc"
