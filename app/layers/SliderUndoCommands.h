#pragma once

#include "filaments/FilamentDef.h"
#include "project/undo/IUndoCommand.h"

#include <QPointer>

class LayerSlider;
class QAbstractSlider;

namespace UndoClasses {

// A layer slider got another filament.
class FilamentChangeUndo : public IUndoCommand
{
public:
    FilamentChangeUndo(QPointer<LayerSlider> slider, FilamentDefPtr newFilament, FilamentDefPtr oldFilament,
                       const QString &name);
    void undo() override;
    void redo() override;
    // Records are compared by identity: equal contents still count as a change.
    bool isChanged() override { return newFilament != oldFilament; }

    FilamentDefPtr newFilament;
    FilamentDefPtr oldFilament;
    QPointer<LayerSlider> slider;
};

// A colour slider's maximum changed.
class SliderMaxUndo : public IUndoCommand
{
public:
    SliderMaxUndo(QAbstractSlider *slider, int newMaximum, int oldMaximum, const QString &name);
    void undo() override;
    void redo() override;
    bool isChanged() override { return newMaximum != oldMaximum; }

    int newMaximum;
    int oldMaximum;
    QAbstractSlider *slider;

private:
    void apply(int maximum, const char *what);
};

} // namespace UndoClasses
