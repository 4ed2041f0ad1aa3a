#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>

// The process-wide registry of every tag text in use. Items report their
// additions and removals by signal; the registry counts them, knows which
// tags are shown and which are system tags, and pushes whole-tag removals
// back into every item.
class TagSystem : public QObject
{
    Q_OBJECT

public:
    struct TagInfo
    {
        bool visible = true;
        int count = 1;
        bool systemTag = false;
    };

    // Created on first use (safe against concurrent first calls); lives until
    // the process ends.
    static TagSystem &instance();

    QStringList allTags() const;
    QStringList visibleTags() const;
    bool isVisible(const QString &tag) const;
    bool isSystemTag(const QString &tag) const;
    // Number of counted additions; 0 for a tag that is not registered.
    int count(const QString &tag) const;

public slots:
    void handleTagAdded(const QString &tag, bool visible = true, bool systemTag = false);
    void handleTagRemoved(const QString &tag, bool forceRemove = false);
    void handleTagVisibilityChanged(const QString &tag, bool visible);

signals:
    void tagAdded(const QString &tag, bool visible);
    void tagRemoved(const QString &tag);
    void tagVisibilityChanged(const QString &tag, bool visible);

private:
    TagSystem();

    std::map<QString, TagInfo> tags_;
};
