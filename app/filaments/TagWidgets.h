#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <map>

class FlowLayout;
class ITaggable;
class QCompleter;
class QLabel;
class QLineEdit;
class QPushButton;
class TaggableItem;

// One tag as a coloured chip with a remove button. The colours follow from
// the tag text alone, so a tag looks the same wherever it is shown. The chip
// never removes itself; its owner does on removed().
class TagWidget : public QFrame
{
    Q_OBJECT
public:
    TagWidget(const QString& tag, QWidget* parent);

    QString tag() const { return m_tag; }
    QLabel* label() const { return m_label; }
    QPushButton* removeButton() const { return m_removeButton; }

    // Background and text colour of a tag's chip.
    static QColor backgroundFor(const QString& tag);
    static QColor textColorFor(const QString& tag);
    static int paletteIndex(const QString& tag);

signals:
    void removed();

private:
    const QString m_tag;
    QLabel* m_label = nullptr;
    QPushButton* m_removeButton = nullptr;
};

// Editor of one item's tags: comma-separated input with completion over the
// visible tags, and a flowing set of chips for the item's visible tags.
class TagEditWidget : public QWidget
{
    Q_OBJECT
public:
    TagEditWidget(TaggableItem* item, QWidget* parent);

    QLineEdit* input() const { return m_input; }
    QCompleter* completer() const { return m_completer; }
    // The chip for exactly this text, or null.
    TagWidget* chipFor(const QString& tag) const;
    QStringList chipTags() const;

public slots:
    void setTags(const QStringList& tags);
    void addTags(const QStringList& tags);

private slots:
    void handleInput();
    void handleTagAdded(const QString& tag);
    void handleTagRemoved(const QString& tag);
    void handleSystemTagAdded(const QString& tag, bool visible);
    void handleSystemTagRemoved(const QString& tag);
    void handleSystemTagVisibilityChanged(const QString& tag, bool visible);

private:
    void addTagWidget(const QString& tag, bool addToItem);
    void dropChip(const QString& tag);
    void updateCompleter();

    TaggableItem* m_item = nullptr;
    QLineEdit* m_input = nullptr;
    QCompleter* m_completer = nullptr;
    FlowLayout* m_chips = nullptr;
    std::map<QString, TagWidget*> m_tagWidgets;
    // Set while setTags/addTags change the item: the registry still counts
    // those changes, but this editor already shows them.
    bool m_applying = false;
};

// Panel over the whole tag registry: every registered tag as a chip and an
// input that registers new system tags.
class TagSystemWidget : public QWidget
{
    Q_OBJECT
public:
    explicit TagSystemWidget(QWidget* parent = nullptr);

    QLineEdit* input() const { return m_input; }
    TagWidget* chipFor(const QString& tag) const;

signals:
    void tagAdded(const QString& tag, bool visible, bool systemTag);
    void tagRemoved(const QString& tag, bool forceRemove);

private slots:
    void handleTagInput();
    void handleTagAdded(const QString& tag, bool visible);
    void handleTagRemoved(const QString& tag);
    void handleTagVisibilityChanged(const QString& tag, bool visible);
    void removeTagWidget();

private:
    void refreshCompleter();

    QLineEdit* m_input = nullptr;
    FlowLayout* m_chips = nullptr;
    QCompleter* m_completer = nullptr;
    std::map<QString, TagWidget*> m_tagWidgets;
};

// Chips for one item's tags, without an input.
class ItemTagDisplay : public QWidget
{
    Q_OBJECT
public:
    ItemTagDisplay(ITaggable* item, QWidget* parent = nullptr);

    FlowLayout* chipLayout() const { return m_chips; }

private slots:
    void addTagWidget(const QString& tag);
    void removeTagWidget(const QString& tag);

private:
    ITaggable* m_item = nullptr;
    FlowLayout* m_chips = nullptr;
};
