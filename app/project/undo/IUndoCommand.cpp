#include "project/undo/IUndoCommand.h"

#include <algorithm>

namespace UndoClasses {

bool IUndoCommand::AddChild(UndoPtr child)
{
    m_children.push_back(std::move(child));
    return true;
}

bool IUndoCommand::RemoveCommandsFor(QObject *widget)
{
    const auto before = m_children.size();
    m_children.erase(std::remove_if(m_children.begin(), m_children.end(),
                                  [widget](const UndoPtr &c) { return c && c->target == widget; }),
                   m_children.end());
    return m_children.size() != before;
}

} // namespace UndoClasses
