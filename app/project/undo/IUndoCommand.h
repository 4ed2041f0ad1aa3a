#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

namespace UndoClasses {

class IUndoCommand;
using UndoPtr = std::shared_ptr<IUndoCommand>;

// One recorded change: old and new value side by side, so that either can be
// put back. Commands are shared between the undo and redo stacks, their
// parents' child lists and the coordinator's queue of early additions.
class IUndoCommand
{
public:
    IUndoCommand() = default;
    IUndoCommand(const QString &description, QObject *target)
        : description(description), target(target) {}
    IUndoCommand(const IUndoCommand &) = delete;
    IUndoCommand &operator=(const IUndoCommand &) = delete;
    virtual ~IUndoCommand() = default;

    virtual void undo() = 0;
    virtual void redo() = 0;

    // Records a command under this one; false when this command takes none.
    virtual bool AddChild(UndoPtr child);
    // Drops the direct children aimed at target; true when any was dropped.
    virtual bool RemoveCommandsFor(QObject *target);
    // Only commands that change something are recorded.
    virtual bool isChanged() = 0;
    // Whether the command may be recorded as a child of the open entry.
    virtual bool canMerge() { return true; }
    // Whether a full undo or redo may pass over a run of such commands.
    virtual bool isMergeable() { return false; }
    // Whether other belongs to the same run as this command.
    virtual bool canMergeWith(const IUndoCommand *other) { Q_UNUSED(other); return false; }

    // A copy of the child list (the commands themselves are shared).
    std::vector<UndoPtr> children() const { return m_children; }

    QString description;
    QObject *target = nullptr;

protected:
    std::vector<UndoPtr> m_children;
};

} // namespace UndoClasses

using UndoPtr = UndoClasses::UndoPtr;
Q_DECLARE_METATYPE(UndoClasses::UndoPtr)
