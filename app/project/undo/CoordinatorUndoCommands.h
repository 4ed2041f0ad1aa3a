#pragma once

#include "layers/Masks.h"
#include "project/undo/IUndoCommand.h"

#include <QList>

#include <map>

class ColorCoreControl;

namespace UndoClasses {

// Groups other commands into one history entry. Open until the coordinator
// closes it; a closed macro never takes children again.
class MacroUndo : public IUndoCommand
{
public:
    explicit MacroUndo(const QString &name);
    void undo() override {}
    void redo() override {}
    bool AddChild(UndoPtr child) override;
    bool isChanged() override { return true; }
    bool canMerge() override { return false; }
    bool isMergeable() override;
    bool canMergeWith(const IUndoCommand *other) override;

    void close() { open = false; }
    bool isOpen() const { return open; }

    bool open = true;
};

// One layer's mask bit switched on a colour core column.
class MaskLayerUndo : public IUndoCommand
{
public:
    // layer is the column's one-based layer number.
    MaskLayerUndo(ColorCoreControl *column, int layer, Masks::LayerMaskBits bit, bool on);
    void undo() override;
    void redo() override;
    bool isChanged() override { return layerIndex > 0; }

    int layerIndex;
    ColorCoreControl *column;
    Masks::LayerMaskBits bit;
    bool on;
};

// One property replaced on many layers of a colour core column.
class MultiLayerMaskUndo : public IUndoCommand
{
public:
    MultiLayerMaskUndo(ColorCoreControl *column, std::map<int, bool> newStates, std::map<int, bool> oldStates,
                       Masks::LayerMaskBits bit);
    void undo() override;
    void redo() override;
    bool isChanged() override { return !newStates.empty(); }
    bool isMergeable() override { return true; }
    bool canMergeWith(const IUndoCommand *other) override;

    // The states before a change: every layer that had the bit (true) and
    // every layer the change newly sets (false), so that applying them as the
    // complete state restores the bit exactly.
    static std::map<int, bool> previousStates(const QList<int> &maskWordsBefore, const std::map<int, bool> &changes,
                                              Masks::LayerMaskBits bit, int currentLayerCount);

    std::map<int, bool> newStates;
    std::map<int, bool> oldStates;
    ColorCoreControl *column;
    Masks::LayerMaskBits bit;
};

} // namespace UndoClasses
