/*
 * Declares one command per kind of widget change, each holding its widget and, except for push
 * buttons, what it needs to restore the state on either side of the change. The widget also goes
 * to the base class, whose target the spin box commands compare when asked to merge. isChanged
 * tells a real change from one that ended where it began.
 */
#pragma once

#include "project/undo/IUndoCommand.h"

class QAbstractButton;
class QAbstractSlider;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

// Commands for the plain Qt widgets the undo coordinator watches.
namespace UndoClasses {

class ComboSelectUndo : public IUndoCommand
{
public:
    // The new index comes before the old one; both are ints, so the compiler will not notice a
    // swap.
    ComboSelectUndo(QComboBox *combo, int newIndex, int oldIndex, const QString &description);
    void undo() override;
    void redo() override;
    bool isChanged() override { return newIndex != oldIndex; }

    int newIndex;
    int oldIndex;
    QComboBox *combo;
};

class DoubleSpinUndo : public IUndoCommand
{
public:
    // spinBox must be a QDoubleSpinBox; description is name + " Value Changed".
    DoubleSpinUndo(QObject *spinBox, const QString &newText, const QString &oldText, const QString &name);
    void undo() override;
    void redo() override;
    // Compares text, not numbers: "1.0" and "1.00" count as a change.
    bool isChanged() override { return newText != oldText; }
    bool isMergeable() override { return true; }
    // Looks at the target alone, not at the class of other; a null other is refused.
    bool canMergeWith(const IUndoCommand *other) override { return other && other->target == target; }

    QString newText;
    QString oldText;
    QDoubleSpinBox *spinBox;

private:
    void apply(const QString &text, const char *what);
};

class SpinUndo : public IUndoCommand
{
public:
    SpinUndo(QSpinBox *spinBox, int newValue, int oldValue, const QString &description);
    void undo() override;
    void redo() override;
    bool isChanged() override { return newValue != oldValue; }
    bool isMergeable() override { return true; }
    bool canMergeWith(const IUndoCommand *other) override { return other && other->target == target; }

    int newValue;
    int oldValue;
    QSpinBox *spinBox;
};

class ToggleButtonUndo : public IUndoCommand
{
public:
    ToggleButtonUndo(QAbstractButton *button, bool checked, const QString &description);
    void undo() override;
    void redo() override;
    // There is no pair to compare: the earlier state is derived as the opposite of checked.
    bool isChanged() override { return true; }

    bool checked; // the state after the toggle
    QAbstractButton *button;
};

// Keeps the range with the value because lowering a maximum can move the value. If the maximum
// drops from 100 to 50 while the value is 80, the slider goes to 50, and undo needs both 100 and
// 80 to get back.
class SliderUndo : public IUndoCommand
{
public:
    SliderUndo(QAbstractSlider *slider, int newValue, int oldValue, int newMinimum, int oldMinimum,
               int newMaximum, int oldMaximum, const QString &name);
    // Both minima and both maxima are the slider's current range.
    SliderUndo(QAbstractSlider *slider, int newValue, int oldValue, const QString &name);
    void undo() override;
    void redo() override;
    bool isChanged() override;
    bool isMergeable() override { return true; }
    bool canMergeWith(const IUndoCommand *other) override;

    int newValue;
    int oldValue;
    int newMinimum;
    int oldMinimum;
    int newMaximum;
    int oldMaximum;
    QAbstractSlider *slider;

private:
    void apply(int minimum, int maximum, int value, const char *what);
};

class LineEditUndo : public IUndoCommand
{
public:
    LineEditUndo(QLineEdit *edit, const QString &newText, const QString &oldText, const QString &description);
    void undo() override;
    void redo() override;
    // The comparison is exact, so a change of case or of a trailing space counts.
    bool isChanged() override { return newText != oldText; }

    QString newText;
    QString oldText;
    QLineEdit *edit;
};

// A push button whose action is its own inverse: undo and redo press it again.
class ReversableButtonUndo : public IUndoCommand
{
public:
    ReversableButtonUndo(QAbstractButton *button, const QString &description);
    void undo() override;
    void redo() override;
    // No state is stored, so each press counts as a change.
    bool isChanged() override { return true; }
    bool canMerge() override { return false; }

    QAbstractButton *button;
};

} // namespace UndoClasses
