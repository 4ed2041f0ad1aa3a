/*
 * Keeps an item's tags in two sets: tagSet_ holds every tag, and hiddenTags_ the subset added as
 * hidden. Real changes emit tagAdded or tagRemoved, which the constructor wires to the registry. A
 * removal in the registry comes back through handleSystemTagRemoved(). The listing methods filter
 * tagSet_ by registry visibility or by the hidden mark, then sort, because a QSet has no stable
 * order.
 */
#include "filaments/TaggableItem.h"

#include "filaments/TagSystem.h"

#include <algorithm>

TaggableItem::TaggableItem(QObject *parent) : QObject(parent)
{
    TagSystem &registry = TagSystem::instance();
    connect(&registry, &TagSystem::tagRemoved, this, &TaggableItem::handleSystemTagRemoved);
    connect(this, &TaggableItem::tagAdded, &registry, &TagSystem::handleTagAdded);
    connect(this, &TaggableItem::tagRemoved, &registry, &TagSystem::handleTagRemoved);
}

TaggableItem::~TaggableItem() = default;

void TaggableItem::addTag(const QString &tag, bool visible)
{
    if (tagSet_.contains(tag)) {
        // The user giving a tag the item already carries as a hidden search
        // alias ("Grey" on a "Space Gray") makes it one of the item's own
        // tags, to be saved with it.
        if (visible)
            hiddenTags_.remove(tag);
        // Adding a carried tag with visible = false leaves its mark as it was, and no repeat add
        // sends a signal.
        return;
    }
    tagSet_.insert(tag);
    if (!visible)
        hiddenTags_.insert(tag);
    emit tagAdded(tag, visible, false);
}

void TaggableItem::removeTag(const QString &tag)
{
    if (!tagSet_.remove(tag))
        return;
    hiddenTags_.remove(tag);
    emit tagRemoved(tag, false);
}

static QStringList sortedList(QStringList list)
{
    // A stable order keeps saved files and their comparisons reproducible.
    std::sort(list.begin(), list.end());
    return list;
}

QStringList TaggableItem::tags() const
{
    return sortedList(QStringList(tagSet_.cbegin(), tagSet_.cend()));
}

QStringList TaggableItem::tagList() const
{
    const TagSystem &registry = TagSystem::instance();
    QStringList result;
    for (const QString &tag : tagSet_) {
        if (registry.isVisible(tag))
            result.append(tag);
    }
    return sortedList(result);
}

QStringList TaggableItem::storedTags() const
{
    QStringList result;
    for (const QString &tag : tagSet_) {
        if (!hiddenTags_.contains(tag))
            result.append(tag);
    }
    return sortedList(result);
}

void TaggableItem::replaceTags(const QStringList &tags, bool visible)
{
    // Iterates over a copy because removeTag() changes tagSet_. A tag in both the old and new list
    // is removed and added again, so its hidden mark follows the new visible value.
    const QSet<QString> current = tagSet_;
    for (const QString &tag : current)
        removeTag(tag);
    for (const QString &tag : tags)
        addTag(tag, visible);
}

void TaggableItem::handleSystemTagRemoved(const QString &tag)
{
    // Emits nothing, since the registry itself announced this removal.
    tagSet_.remove(tag);
    hiddenTags_.remove(tag);
}

void TaggableItem::copyTagState(const TaggableItem &other)
{
    tagSet_ = other.tagSet_;
    hiddenTags_ = other.hiddenTags_;
}
