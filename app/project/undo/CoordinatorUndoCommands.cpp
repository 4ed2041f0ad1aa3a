#include "project/undo/CoordinatorUndoCommands.h"

#include "layers/ColorCoreControl.h"

#include <set>

namespace UndoClasses {

MacroUndo::MacroUndo(const QString &name)
    : IUndoCommand(name + QStringLiteral(" Macro"), nullptr)
{
}

bool MacroUndo::AddChild(UndoPtr child)
{
    if (!open)
        return false;
    return IUndoCommand::AddChild(std::move(child));
}

bool MacroUndo::isMergeable()
{
    if (m_children.empty())
        return false;
    for (const auto &c : m_children)
        if (!c->isMergeable())
            return false;
    return true;
}

bool MacroUndo::canMergeWith(const IUndoCommand *other)
{
    auto *o = dynamic_cast<const MacroUndo *>(other);
    if (!o || m_children.empty() || o->m_children.empty())
        return false;
    std::set<QObject *> mine, theirs;
    for (const auto &c : m_children)
        mine.insert(c->target);
    for (const auto &c : o->m_children)
        theirs.insert(c->target);
    if (mine != theirs)
        return false;
    return isMergeable() && const_cast<MacroUndo *>(o)->isMergeable();
}

namespace {
QString maskDescription(int layer, Masks::LayerMaskBits bit, bool on)
{
    return QStringLiteral("Layer ") + QString::number(layer)
           + (bit == Masks::Disabled ? QStringLiteral(" Disable") : QStringLiteral(" Transparent"))
           + (on ? QStringLiteral(" On") : QStringLiteral(" Off")) + QStringLiteral(" Toggled");
}
} // namespace

MaskLayerUndo::MaskLayerUndo(ColorCoreControl *column, int layer, Masks::LayerMaskBits bit, bool on)
    : IUndoCommand(maskDescription(layer, bit, on), column), layerIndex(layer - 1), column(column), bit(bit), on(on)
{
}

void MaskLayerUndo::undo()
{
    column->applyLayerMaskBit(layerIndex, bit, !on);
}

void MaskLayerUndo::redo()
{
    column->applyLayerMaskBit(layerIndex, bit, on);
}

MultiLayerMaskUndo::MultiLayerMaskUndo(ColorCoreControl *column, std::map<int, bool> newStates,
                                       std::map<int, bool> oldStates, Masks::LayerMaskBits bit)
    : IUndoCommand(QString::number(newStates.size()) + QStringLiteral(" Layers Disable Toggled")
                       + QStringLiteral(" Multi-Toggled"),
                   column),
      newStates(std::move(newStates)), oldStates(std::move(oldStates)), column(column), bit(bit)
{
}

void MultiLayerMaskUndo::undo()
{
    column->setMaskedLayers(oldStates, bit);
}

void MultiLayerMaskUndo::redo()
{
    column->setMaskedLayers(newStates, bit);
}

bool MultiLayerMaskUndo::canMergeWith(const IUndoCommand *other)
{
    auto *o = dynamic_cast<const MultiLayerMaskUndo *>(other);
    return o && o->column == column && o->oldStates.size() == oldStates.size();
}

std::map<int, bool> MultiLayerMaskUndo::previousStates(const QList<int> &before, const std::map<int, bool> &changes,
                                                       Masks::LayerMaskBits bit, int currentLayerCount)
{
    std::map<int, bool> old;
    auto setsLayer = [&changes](int n) {
        const auto it = changes.find(n);
        return it != changes.end() && it->second;
    };
    const int known = int(before.size());
    for (int n = 1; n <= known; ++n) {
        if (before[n - 1] & (1 << bit))
            old[n] = true;
        else if (setsLayer(n))
            old[n] = false;
    }
    for (int n = known + 1; n <= currentLayerCount; ++n)
        if (setsLayer(n))
            old[n] = false;
    return old;
}

} // namespace UndoClasses
