/*
 * Replays recorded widget changes on the live widgets, whose own signals then carry the change to
 * whatever listens. Where states are stored, undo and redo differ only in which one they apply;
 * the double spin box and slider commands route both through a shared apply that also traces the
 * step. Setters of spin boxes and line edits do not report a finished edit, so those commands emit
 * that signal themselves. Widget pointers are borrowed, so a widget must still exist when its
 * command is replayed.
 */
#include "project/undo/WidgetUndoCommands.h"

#include "project/undo/UndoTrace.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>

namespace UndoClasses {

namespace {
QString addressOf(const void *p)
{
    return QString::number(reinterpret_cast<quintptr>(p), 16);
}
} // namespace

ComboSelectUndo::ComboSelectUndo(QComboBox *combo, int newIndex, int oldIndex, const QString &description)
    : IUndoCommand(description, combo), newIndex(newIndex), oldIndex(oldIndex), combo(combo)
{
}

void ComboSelectUndo::undo()
{
    // Restores a position, not an item's text, so the combo must hold the same items in the same
    // order as when the change was recorded; -1 clears the selection.
    combo->setCurrentIndex(oldIndex);
}

void ComboSelectUndo::redo()
{
    combo->setCurrentIndex(newIndex);
}

// An object that is not a QDoubleSpinBox leaves spinBox null, and apply then does nothing.
DoubleSpinUndo::DoubleSpinUndo(QObject *spin, const QString &newText, const QString &oldText, const QString &name)
    : IUndoCommand(name + QStringLiteral(" Value Changed"), spin),
      newText(newText), oldText(oldText), spinBox(qobject_cast<QDoubleSpinBox *>(spin))
{
}

void DoubleSpinUndo::apply(const QString &text, const char *what)
{
    if (!spinBox)
        return;
    // Used only in the trace: the shortest text that reads back as the same double, so 0.1 shows
    // as 0.1.
    const QString current = QString::number(spinBox->value(), 'g', QLocale::FloatingPointShortest);
    undoTrace(QStringLiteral("  DoubleSpinUndo::%1  %2  %3 -> %4")
                  .arg(QLatin1String(what), spinBox->objectName(), current, text));
    // The spin box parses the text itself, so its suffix and locale apply.
    spinBox->setValue(spinBox->valueFromText(text));
    // Comes after setValue so that listeners read the restored value, and goes out even if the
    // value was already the same.
    emit spinBox->editingFinished();
}

void DoubleSpinUndo::undo()
{
    apply(oldText, "undo");
}

void DoubleSpinUndo::redo()
{
    apply(newText, "redo");
}

SpinUndo::SpinUndo(QSpinBox *spinBox, int newValue, int oldValue, const QString &description)
    : IUndoCommand(description, spinBox), newValue(newValue), oldValue(oldValue), spinBox(spinBox)
{
}

void SpinUndo::undo()
{
    spinBox->setValue(oldValue);
    emit spinBox->editingFinished();
}

void SpinUndo::redo()
{
    spinBox->setValue(newValue);
    emit spinBox->editingFinished();
}

ToggleButtonUndo::ToggleButtonUndo(QAbstractButton *button, bool checked, const QString &description)
    : IUndoCommand(description, button), checked(checked), button(button)
{
}

void ToggleButtonUndo::undo()
{
    // A button that was switched on has checked true, so undo switches it off. setChecked emits
    // toggled on a change but not clicked.
    button->setChecked(!checked);
}

void ToggleButtonUndo::redo()
{
    button->setChecked(checked);
}

SliderUndo::SliderUndo(QAbstractSlider *slider, int newValue, int oldValue, int newMinimum, int oldMinimum,
                       int newMaximum, int oldMaximum, const QString &name)
    : IUndoCommand(name + QStringLiteral(" Value Changed"), slider),
      newValue(newValue), oldValue(oldValue), newMinimum(newMinimum), oldMinimum(oldMinimum),
      newMaximum(newMaximum), oldMaximum(oldMaximum), slider(slider)
{
}

// Reads the range from the slider at construction, so slider must not be null. With equal limits
// on both sides, only the value decides isChanged.
SliderUndo::SliderUndo(QAbstractSlider *slider, int newValue, int oldValue, const QString &name)
    : SliderUndo(slider, newValue, oldValue, slider->minimum(), slider->minimum(), slider->maximum(),
                 slider->maximum(), name)
{
}

bool SliderUndo::isChanged()
{
    // A new range alone counts: value 5 kept while the maximum goes from 10 to 20 is a change.
    return newValue != oldValue || newMinimum != oldMinimum || newMaximum != oldMaximum;
}

bool SliderUndo::canMergeWith(const IUndoCommand *other)
{
    // The cast yields null for a null other or another kind of command, and both are refused.
    auto *o = dynamic_cast<const SliderUndo *>(other);
    return o && o->slider == slider;
}

void SliderUndo::apply(int minimum, int maximum, int value, const char *what)
{
    undoTrace(QStringLiteral("  SliderUndo::%1   slider=%2  val %3->%4  max %5->%6")
                  .arg(QLatin1String(what), addressOf(slider))
                  .arg(slider->value()).arg(value).arg(slider->maximum()).arg(maximum));
    // Range first, so the restored value is not clamped by the other state's range.
    slider->setMinimum(minimum);
    // Going back from a maximum of 10 to one of 50 with value 40, setting the value before this
    // line would stop it at 10.
    slider->setMaximum(maximum);
    slider->setValue(value);
}

void SliderUndo::undo()
{
    apply(oldMinimum, oldMaximum, oldValue, "undo");
}

void SliderUndo::redo()
{
    apply(newMinimum, newMaximum, newValue, "redo");
}

LineEditUndo::LineEditUndo(QLineEdit *edit, const QString &newText, const QString &oldText, const QString &description)
    : IUndoCommand(description, edit), newText(newText), oldText(oldText), edit(edit)
{
}

void LineEditUndo::undo()
{
    // setText also clears the line edit's built-in undo history.
    edit->setText(oldText);
    emit edit->editingFinished();
}

void LineEditUndo::redo()
{
    edit->setText(newText);
    emit edit->editingFinished();
}

ReversableButtonUndo::ReversableButtonUndo(QAbstractButton *button, const QString &description)
    : IUndoCommand(description, button), button(button)
{
}

void ReversableButtonUndo::undo()
{
    // Emits the signal directly: the button's down and checked states stay as they are, and a
    // disabled button replays too.
    emit button->released();
}

void ReversableButtonUndo::redo()
{
    emit button->released();
}

} // namespace UndoClasses
