/*
 * Undo records for two slider changes, each holding the old and new value so that undo() and
 * redo() just set one of them. The filament record follows its slider through a QPointer, while
 * the maximum record holds a plain pointer and needs the slider alive.
 */
#include "layers/SliderUndoCommands.h"

#include "layers/LayerSlider.h"
#include "project/undo/UndoTrace.h"

#include <QAbstractSlider>

namespace UndoClasses {

FilamentChangeUndo::FilamentChangeUndo(QPointer<LayerSlider> slider, FilamentDefPtr newFilament,
                                       FilamentDefPtr oldFilament, const QString &name)
    : IUndoCommand(name + QStringLiteral(" Selected"), slider.data()),
      newFilament(std::move(newFilament)), oldFilament(std::move(oldFilament)), slider(slider)
{
}

void FilamentChangeUndo::undo()
{
    // A slider deleted since the change turns this into a no-op.
    if (slider)
        slider->setFilament(oldFilament);
}

void FilamentChangeUndo::redo()
{
    if (slider)
        slider->setFilament(newFilament);
}

SliderMaxUndo::SliderMaxUndo(QAbstractSlider *slider, int newMaximum, int oldMaximum, const QString &name)
    : IUndoCommand(name + QStringLiteral(" Maximum Changed"), slider),
      newMaximum(newMaximum), oldMaximum(oldMaximum), slider(slider)
{
}

void SliderMaxUndo::apply(int maximum, const char *what)
{
    // Traced before the change, because setMaximum() also pulls the slider's value down when it
    // exceeds the new maximum.
    undoTrace(QStringLiteral("  SliderMaxUndo::%1  slider=%2  max %3 -> %4  (cur val=%5)")
                  .arg(QLatin1String(what), QString::number(reinterpret_cast<quintptr>(slider), 16))
                  .arg(slider->maximum()).arg(maximum).arg(slider->value()));
    slider->setMaximum(maximum);
}

void SliderMaxUndo::undo()
{
    apply(oldMaximum, "undo");
}

void SliderMaxUndo::redo()
{
    apply(newMaximum, "redo");
}

} // namespace UndoClasses
