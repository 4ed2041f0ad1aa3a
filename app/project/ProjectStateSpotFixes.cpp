// The project's list of spot fixes: ids, changes and their announcements.

#include "project/ProjectState.h"

#include <algorithm>

// Any id already set in fix is overwritten, so callers must use the returned one.
int ProjectState::addSpotFix(SpotFix fix)
{
    fix.id = takeSpotFixId(spotFixes, nextSpotFixId);
    spotFixes.push_back(std::move(fix));
    emit SpotFixesChanged();
    return spotFixes.back().id;
}

// The pointer leads into the vector's storage: adding or removing a fix can invalidate it, so use
// it at once and don't keep it. Null when no fix has the id.
SpotFix* ProjectState::findSpotFix(int id)
{
    const auto found = std::find_if(spotFixes.begin(), spotFixes.end(), [id](const SpotFix& fix) { return fix.id == id; });
    return found == spotFixes.end() ? nullptr : &*found;
}

void ProjectState::removeSpotFix(int id)
{
    const auto found = std::find_if(spotFixes.begin(), spotFixes.end(), [id](const SpotFix& fix) { return fix.id == id; });
    if (found == spotFixes.end())
        return;
    spotFixes.erase(found);
    emit SpotFixesChanged();
}

void ProjectState::addSpotFixRegion(int id, const SpotFixRegion& region)
{
    // An unknown id changes nothing and emits nothing.
    if (SpotFix* fix = findSpotFix(id)) {
        fix->regions.push_back(region);
        emit SpotFixesChanged();
    }
}

void ProjectState::setSpotFixDelta(int id, int delta)
{
    SpotFix* fix = findSpotFix(id);
    // Setting the value the fix already has returns before the signal, so listeners hear only of
    // real changes.
    if (!fix || fix->delta == delta)
        return;
    fix->delta = delta;
    emit SpotFixesChanged();
}

void ProjectState::setSpotFixFlattenMode(int id, int mode)
{
    SpotFix* fix = findSpotFix(id);
    if (!fix || fix->flattenMode == mode)
        return;
    fix->flattenMode = mode;
    emit SpotFixesChanged();
}
