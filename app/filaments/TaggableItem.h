#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

// What the rest of the program uses to add, remove and list an item's tags.
class ITaggable
{
public:
    virtual ~ITaggable() = default;
    virtual void addTag(const QString &tag, bool visible) = 0;
    virtual void removeTag(const QString &tag) = 0;
    // Every tag of the item.
    virtual QStringList tags() const = 0;
    // The item's tags that the tag registry reports visible.
    virtual QStringList tagList() const = 0;
};

// A QObject carrying a set of tags of the process-wide TagSystem. Additions
// and removals are reported to the registry through the item's signals.
class TaggableItem : public QObject, public ITaggable
{
    Q_OBJECT

public:
    Q_INVOKABLE explicit TaggableItem(QObject *parent = nullptr);
    ~TaggableItem() override;

    void addTag(const QString &tag, bool visible) override;
    void removeTag(const QString &tag) override;
    QStringList tags() const override;
    QStringList tagList() const override;

    // The tags that belong in the item's stored record: every tag except
    // those the item took on as hidden search aliases (added with
    // visible = false). Unlike tagList() this does not depend on the
    // registry, so tags whose registration was blocked or that the user
    // hid from view are still kept.
    QStringList storedTags() const;
    bool hasTagText(const QString &tag) const { return tagSet_.contains(tag); }

    void replaceTags(const QStringList &tags, bool visible);

signals:
    void tagAdded(const QString &tag, bool, bool);
    void tagRemoved(const QString &tag, bool);

public slots:
    void handleSystemTagRemoved(const QString &tag);

protected:
    // Copies the tag state of another item without emitting tag signals.
    void copyTagState(const TaggableItem &other);

private:
    QSet<QString> tagSet_;
    // Tags added with visible = false (library search aliases such as "Grey").
    QSet<QString> hiddenTags_;
};
