#include "filaments/TagSystem.h"

TagSystem::TagSystem() : QObject(nullptr) {}

TagSystem &TagSystem::instance()
{
    // Deliberately never destroyed: items and widgets may still disconnect
    // from it while static objects are torn down at exit.
    static TagSystem *registry = new TagSystem();
    return *registry;
}

QStringList TagSystem::allTags() const
{
    QStringList result;
    result.reserve(int(tags_.size()));
    for (const auto &entry : tags_)
        result.append(entry.first);
    return result;
}

QStringList TagSystem::visibleTags() const
{
    QStringList result;
    for (const auto &entry : tags_) {
        if (entry.second.visible)
            result.append(entry.first);
    }
    return result;
}

bool TagSystem::isVisible(const QString &tag) const
{
    auto it = tags_.find(tag);
    return it != tags_.end() && it->second.visible;
}

bool TagSystem::isSystemTag(const QString &tag) const
{
    auto it = tags_.find(tag);
    return it != tags_.end() && it->second.systemTag;
}

int TagSystem::count(const QString &tag) const
{
    auto it = tags_.find(tag);
    return it == tags_.end() ? 0 : it->second.count;
}

void TagSystem::handleTagAdded(const QString &tag, bool visible, bool systemTag)
{
    auto it = tags_.find(tag);
    if (it == tags_.end()) {
        tags_.emplace(tag, TagInfo{visible, 1, systemTag});
        emit tagAdded(tag, visible);
        return;
    }
    TagInfo &info = it->second;
    // Additions by items neither count towards nor re-flag a system tag.
    if (info.systemTag)
        return;
    ++info.count;
    if (info.visible != visible) {
        info.visible = visible;
        emit tagVisibilityChanged(tag, visible);
    }
}

void TagSystem::handleTagRemoved(const QString &tag, bool forceRemove)
{
    auto it = tags_.find(tag);
    if (it == tags_.end())
        return;
    if (!forceRemove) {
        // One item dropping its copy of a system tag must not strip that tag
        // from every other item; only a forced removal retires a system tag.
        if (it->second.systemTag)
            return;
        if (--it->second.count > 0)
            return;
    }
    tags_.erase(it);
    emit tagRemoved(tag);
}

void TagSystem::handleTagVisibilityChanged(const QString &tag, bool visible)
{
    auto it = tags_.find(tag);
    if (it == tags_.end() || it->second.systemTag || it->second.visible == visible)
        return;
    it->second.visible = visible;
    emit tagVisibilityChanged(tag, visible);
}
