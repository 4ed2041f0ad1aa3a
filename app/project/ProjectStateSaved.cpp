// Whether the project has changes that are not saved: the current body
// against the body of the last save or load.

#include "project/JsonDelta.h"
#include "project/ProjectState.h"

void ProjectState::markSaved()
{
    savedSnapshot = toJson();
    currentSnapshot = savedSnapshot;
}

bool ProjectState::isModified()
{
    currentSnapshot = toJson();
    // The delta lists keys present on one side only as well, so that a first
    // spot fix or a removed mask counts as a change.
    return !makeJsonDelta(currentSnapshot, savedSnapshot).isEmpty();
}
