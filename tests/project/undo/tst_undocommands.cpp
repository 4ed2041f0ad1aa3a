/*
 * Checks the undo commands one at a time by building them on real widgets and calling undo and
 * redo directly. Commands that store two states take the new one before the old. Other checks
 * cover the rules a caller relies on when stacking commands: what counts as a change, which
 * commands may merge, what a macro accepts and drops, and the description text. The last test
 * covers the trace file and its global switch.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "layers/SliderUndoCommands.h"
#include "project/undo/CoordinatorUndoCommands.h"
#include "project/undo/UndoTrace.h"
#include "project/undo/WidgetUndoCommands.h"

using namespace UndoClasses;

class TestUndoCommands : public QObject
{
    Q_OBJECT
private slots:
    void sliderUndoRestoresRangeBeforeValue()
    {
        QSlider slider;
        slider.setRange(0, 40);
        slider.setValue(35);
        // Recorded when the maximum went 26 -> 40 together with the value 20 -> 35.
        SliderUndo cmd(&slider, 35, 20, 0, 0, 40, 26, QStringLiteral("Slider Update"));
        // Arguments come in new, old pairs: value 35 from 20, minimum 0 from 0, maximum 40 from
        // 26.
        QCOMPARE(cmd.description, QStringLiteral("Slider Update Value Changed"));
        QVERIFY(cmd.isChanged());
        cmd.undo();
        QCOMPARE(slider.maximum(), 26);
        QCOMPARE(slider.value(), 20);
        // Redo is where the order matters here: with the maximum still at 26, setting 35 first
        // would clamp to 26, and raising the maximum afterwards would not bring 35 back.
        cmd.redo();
        QCOMPARE(slider.maximum(), 40);
        QCOMPARE(slider.value(), 35);

        // Restoring a value above the other state's maximum must not clamp it.
        SliderUndo grow(&slider, 10, 38, 0, 0, 12, 40, QStringLiteral("s"));
        grow.redo();
        QCOMPARE(slider.value(), 10);
        // The maximum is 12 by now, so 38 comes back only if 40 is restored first.
        grow.undo();
        QCOMPARE(slider.value(), 38);
    }

    void changedAndMergeRules()
    {
        QSlider slider;
        QSpinBox spin;
        SliderUndo same(&slider, 5, 5, QStringLiteral("s"));
        QVERIFY(!same.isChanged());
        SpinUndo spinSame(&spin, 3, 3, QStringLiteral("x"));
        QVERIFY(!spinSame.isChanged());

        SliderUndo a(&slider, 1, 0, QStringLiteral("s"));
        SliderUndo b(&slider, 2, 1, QStringLiteral("s"));
        SpinUndo onSlider(&spin, 2, 1, QStringLiteral("x"));
        onSlider.target = &slider; // same target, different kind
        QVERIFY(a.canMergeWith(&b));
        QVERIFY(!a.canMergeWith(&onSlider));
        // The answer depends on which command is asked: the slider command also checks the kind of
        // the other, so the same pair gives false one way and true the other.
        QVERIFY(onSlider.canMergeWith(&a)); // spin boxes merge by target alone

        QCheckBox box;
        ToggleButtonUndo toggle(&box, true, QStringLiteral("t"));
        QVERIFY(toggle.isChanged());
        QVERIFY(!toggle.isMergeable());
        ReversableButtonUndo press(nullptr, QStringLiteral("p"));
        QVERIFY(!press.canMerge());
    }

    void doubleSpinParsesStoredTextAndFinishesEditing()
    {
        QDoubleSpinBox spin;
        // The suffix makes the box show 1.25 mm while the command stores plain 1.25, so undo has
        // to work from the number alone.
        spin.setSuffix(QStringLiteral(" mm"));
        spin.setDecimals(2);
        spin.setValue(1.0);
        QSignalSpy finished(&spin, &QDoubleSpinBox::editingFinished);
        DoubleSpinUndo cmd(&spin, QStringLiteral("2.50"), QStringLiteral("1.25"), QStringLiteral("LayerHeight"));
        QCOMPARE(cmd.description, QStringLiteral("LayerHeight Value Changed"));
        cmd.undo();
        QCOMPARE(spin.value(), 1.25);
        cmd.redo();
        QCOMPARE(spin.value(), 2.5);
        // Setting a value from code does not emit editingFinished, so both signals come from the
        // command, one per direction.
        QCOMPARE(finished.count(), 2);
        QVERIFY(!DoubleSpinUndo(&spin, QStringLiteral("1"), QStringLiteral("1"), QString()).isChanged());
    }

    void toggleUndoSetsOppositeOfRecordedState()
    {
        QCheckBox box;
        box.setChecked(false); // whatever the button shows now
        ToggleButtonUndo cmd(&box, false, QStringLiteral("t"));
        // The recorded state is the one after the click: false means undo checks the box and redo
        // clears it again.
        cmd.undo();
        QVERIFY(box.isChecked());
        cmd.redo();
        QVERIFY(!box.isChecked());
    }

    void lineEditAndReversableButtonSignalOncePerStep()
    {
        QLineEdit edit;
        QSignalSpy finished(&edit, &QLineEdit::editingFinished);
        LineEditUndo cmd(&edit, QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("Text Changed Value Changed"));
        // QLineEdit::setText does not emit editingFinished; the command has to, or listeners that
        // act on finished edits would miss the replay.
        cmd.undo();
        QCOMPARE(edit.text(), QStringLiteral("A"));
        QCOMPARE(finished.count(), 1);
        cmd.redo();
        QCOMPARE(edit.text(), QStringLiteral("B"));
        QCOMPARE(finished.count(), 2);

        QPushButton button;
        QSignalSpy released(&button, &QPushButton::released);
        ReversableButtonUndo press(&button, button.text());
        press.undo();
        QCOMPARE(released.count(), 1);
        press.redo();
        QCOMPARE(released.count(), 2);
    }

    void removeCommandsForDropsOnlyTheWidgetsChildren()
    {
        QSpinBox a, b;
        MacroUndo macro(QStringLiteral("M"));
        QVERIFY(!macro.RemoveCommandsFor(&a));
        macro.AddChild(std::make_shared<SpinUndo>(&a, 1, 0, QStringLiteral("a")));
        macro.AddChild(std::make_shared<SpinUndo>(&b, 1, 0, QStringLiteral("b")));
        QVERIFY(macro.RemoveCommandsFor(&a));
        QCOMPARE(macro.children().size(), size_t(1));
        QCOMPARE(macro.children().front()->target, &b);
    }

    void macroChildrenAndMerging()
    {
        QSlider a, b;
        auto m1 = std::make_shared<MacroUndo>(QStringLiteral("Move"));
        auto m2 = std::make_shared<MacroUndo>(QStringLiteral("Move"));
        QCOMPARE(m1->description, QStringLiteral("Move Macro"));
        QVERIFY(!m1->isMergeable()); // no children yet
        m1->AddChild(std::make_shared<SliderUndo>(&a, 1, 0, QStringLiteral("a")));
        m1->AddChild(std::make_shared<SliderUndo>(&b, 1, 0, QStringLiteral("b")));
        m2->AddChild(std::make_shared<SliderUndo>(&b, 2, 1, QStringLiteral("b")));
        m2->AddChild(std::make_shared<SliderUndo>(&a, 2, 1, QStringLiteral("a")));
        // The children are matched by target and not by position: m1 holds a then b, m2 holds b
        // then a.
        QVERIFY(m1->canMergeWith(m2.get()));
        m2->AddChild(std::make_shared<ComboSelectUndo>(nullptr, 1, 0, QString()));
        QVERIFY(!m1->canMergeWith(m2.get()));

        m1->close();
        QVERIFY(!m1->AddChild(std::make_shared<SliderUndo>(&a, 3, 2, QStringLiteral("a"))));
        QCOMPARE(m1->children().size(), size_t(2));
    }

    void previousStatesOfMultiLayerChange_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("setLayers");
        QTest::addColumn<int>("layerCount");
        QTest::addColumn<QList<int>>("oldTrue");
        QTest::addColumn<QList<int>>("oldFalse");

        // A mask word holds one bit per mask kind, and the word at index 0 belongs to layer 1.
        const int dis = 1 << Masks::Disabled;
        // Words 0 and 3 are set, so layers 1 and 4 were disabled. Setting 3 and 4 must remember 1
        // and 4 as true and 3 as false; layer 1 is kept although the change does not name it.
        QTest::newRow("existing and new layers") << QList<int>{dis, 0, 0, dis, 0} << QList<int>{3, 4} << 5
                                                 << QList<int>{1, 4} << QList<int>{3};
        QList<int> ten(10, 0);
        // Layer 12 has no word in a snapshot of ten, and its old state counts as not masked.
        QTest::newRow("layer beyond the snapshot") << ten << QList<int>{12} << 12 << QList<int>{} << QList<int>{12};
        QTest::newRow("nothing masked, nothing set") << QList<int>{0, 0} << QList<int>{} << 2 << QList<int>{}
                                                     << QList<int>{};
    }

    void previousStatesOfMultiLayerChange()
    {
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, setLayers);
        QFETCH(int, layerCount);
        QFETCH(QList<int>, oldTrue);
        QFETCH(QList<int>, oldFalse);
        std::map<int, bool> changes;
        for (int l : setLayers)
            changes[l] = true;
        const auto old = MultiLayerMaskUndo::previousStates(before, changes, Masks::Disabled, layerCount);
        std::map<int, bool> expected;
        for (int l : oldTrue)
            expected[l] = true;
        for (int l : oldFalse)
            expected[l] = false;
        QCOMPARE(old, expected);
    }

    void maskCommandsReplayOnTheColumn()
    {
        // Declared first and so destroyed last: the column gets raw pointers to the state and the
        // row.
        auto state = std::make_shared<ProjectState>();
        LayerSliders row(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        ColorCoreControl column(QStringLiteral("Color Core"), state.get(), &row, nullptr);
        QVERIFY(column.layerCount() >= 8);
        column.applyLayerMaskBit(4, Masks::Transparent, true);
        // Commands count layers from 1 and the column's bit calls from 0, so layer 5 here is index
        // 4 above.
        MaskLayerUndo cmd(&column, 5, Masks::Transparent, true);
        QCOMPARE(cmd.description, QStringLiteral("Layer 5 Transparent On Toggled"));
        cmd.undo();
        QVERIFY(!column.isMasked(4, Masks::Transparent));
        cmd.redo();
        QVERIFY(column.isMasked(4, Masks::Transparent));
        QVERIFY(!MaskLayerUndo(&column, 1, Masks::Disabled, true).isChanged());

        // Layers 1 and 4 had the bit; the change set 3 and 4.
        column.setMaskedLayers({{1, true}, {4, true}}, Masks::Disabled);
        std::map<int, bool> changes{{3, true}, {4, true}};
        // Has to run before the new mask is applied, while maskWords still shows the old bits. It
        // yields 1 and 4 true, 3 false.
        auto old = MultiLayerMaskUndo::previousStates(column.maskWords(), changes, Masks::Disabled, column.layerCount());
        column.setMaskedLayers(changes, Masks::Disabled);
        MultiLayerMaskUndo multi(&column, changes, old, Masks::Disabled);
        QCOMPARE(multi.description, QStringLiteral("2 Layers Disable Toggled Multi-Toggled"));
        multi.undo();
        // Index 3 is layer 4, disabled before the change and so still disabled after undo; index 2
        // is layer 3, which the change had added.
        QVERIFY(column.isMasked(3, Masks::Disabled));
        QVERIFY(!column.isMasked(2, Masks::Disabled));
        QVERIFY(!MultiLayerMaskUndo(&column, {}, {}, Masks::Disabled).isChanged());
    }

    void sliderCommandsOfTheLayerEditor()
    {
        LayerSlider slider(nullptr);
        auto a = std::make_shared<FilamentDef>();
        auto b = std::make_shared<FilamentDef>(); // another record
        QVERIFY(!FilamentChangeUndo(&slider, a, a, QStringLiteral("x")).isChanged());
        FilamentChangeUndo change(&slider, b, a, QStringLiteral("Slider Filament Changed"));
        QVERIFY(change.isChanged());
        QCOMPARE(change.description, QStringLiteral("Slider Filament Changed Selected"));
        change.redo();
        QCOMPARE(slider.filament(), b);
        change.undo();
        QCOMPARE(slider.filament(), a);

        QSlider colour;
        colour.setRange(0, 40);
        colour.setValue(35);
        SliderMaxUndo max(&colour, 40, 26, QStringLiteral("Layer Count"));
        QCOMPARE(max.description, QStringLiteral("Layer Count Maximum Changed"));
        // The command stores no slider value: QSlider itself clamps 35 to the new maximum of 26.
        max.undo();
        QCOMPARE(colour.maximum(), 26);
        QCOMPARE(colour.value(), 26);
        QVERIFY(!SliderMaxUndo(&colour, 3, 3, QString()).isChanged());
    }

    void traceWritesOnlyWhenSwitchedOn()
    {
        // A file left by an earlier run would make the silent check fail.
        QFile::remove(undoTraceFilePath());
        undoTrace(QStringLiteral("silent"));
        QVERIFY(!QFile::exists(undoTraceFilePath()));
        undoTraceEnabled = true;
        undoTrace(QStringLiteral("hello"));
        // The switch is global, so it goes off before the checks below, which leave the function
        // when they fail.
        undoTraceEnabled = false;
        QFile f(undoTraceFilePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString line = QString::fromUtf8(f.readAll());
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  hello\\n$")).match(line).hasMatch(),
                 qPrintable(line));
        QVERIFY(undoTraceFilePath().startsWith(QDir::tempPath()));
    }
};

// Supplies main with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class lives in this source file.
QTEST_MAIN(TestUndoCommands)
#include "tst_undocommands.moc"
