/*
 * Draws tags as coloured chips and keeps three kinds of chip list. TagEditWidget edits one item:
 * typed tags become chips and go to the item, while signals from the item and the tag registry add
 * or drop chips in return. TagSystemWidget sends requests to the registry and changes its chips
 * only when the registry answers. ItemTagDisplay shows the chips it is told to and passes removal
 * clicks to its item. A chip never removes itself; it emits removed() and its container decides
 * what follows.
 */
#include "filaments/TagWidgets.h"

#include "filaments/TagSystem.h"
#include "filaments/TaggableItem.h"
#include "layers/FlowLayout.h"

#include <QCompleter>
#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>

#include <array>

namespace {

struct ChipColours
{
    QColor background;
    QColor text;
};

// paletteIndex() reduces to 0 to 9, so the number of entries here and the divisor there must
// change together.
const std::array<ChipColours, 10>& chipPalette()
{
    static const std::array<ChipColours, 10> palette{{
        {QColor(230, 25, 75), Qt::white},
        {QColor(60, 180, 75), Qt::black},
        {QColor(0, 130, 200), Qt::white},
        {QColor(245, 130, 48), Qt::black},
        {QColor(145, 30, 180), Qt::white},
        {QColor(70, 240, 240), Qt::black},
        {QColor(240, 50, 230), Qt::white},
        {QColor(210, 245, 60), Qt::black},
        {QColor(250, 190, 212), Qt::black},
        {QColor(0, 128, 128), Qt::white},
    }};
    return palette;
}

// Takes a chip out of its layout; it goes when control returns to the loop.
void retireChip(QLayout* layout, TagWidget* chip)
{
    layout->removeWidget(chip);
    chip->hide();
    // The call can come from the chip's own removed() signal, with its button's click still being
    // handled; deleting the chip at once would destroy the sender under that call.
    chip->deleteLater();
}

} // namespace

// ---------------------------------------------------------------- TagWidget

int TagWidget::paletteIndex(const QString& tag)
{
    // The digest depends on the tag's text alone, so a tag keeps its colours from run to run, and
    // background and text colour come from the same entry. Letter case counts, so \"Red\" and
    // \"red\" may differ.
    const QByteArray digest = QCryptographicHash::hash(tag.toUtf8(), QCryptographicHash::Md5);
    // Without the cast a byte above 127 could be negative where char is signed, and so give a
    // negative index. A first byte of 47 gives entry 7.
    return static_cast<unsigned char>(digest.at(0)) % 10;
}

QColor TagWidget::backgroundFor(const QString& tag)
{
    return chipPalette()[paletteIndex(tag)].background;
}

QColor TagWidget::textColorFor(const QString& tag)
{
    return chipPalette()[paletteIndex(tag)].text;
}

TagWidget::TagWidget(const QString& tag, QWidget* parent)
    : QFrame(parent)
    , m_tag(tag)
{
    setFrameStyle(0);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);

    const QString background = backgroundFor(tag).name();
    const QString text = textColorFor(tag).name();

    // Rich text only for the colours; the tag itself is escaped, so a tag from
    // a shared library file cannot make the label load anything.
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::RichText);
    // The three values go into one arg() call, which fills all places in a single pass; with
    // chained calls a tag containing \"%3\" would itself be replaced.
    m_label->setText(QStringLiteral("<a href=\"#\" style=\"color: %1;background-color: %3; "
                                    "text-decoration: none;\">%2</a>")
                         .arg(text, tag.toHtmlEscaped(), background));
    // The anchor serves as a carrier for the colours only; without text interaction it cannot be
    // clicked.
    m_label->setTextInteractionFlags(Qt::NoTextInteraction);
    m_label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);

    m_removeButton = new QPushButton(QStringLiteral("×"), this);
    m_removeButton->setFixedSize(16, 16);
    m_removeButton->setStyleSheet(QStringLiteral("QPushButton {  color: %1;  border: none;  border-radius: 8px;  "
                                                 "padding: 0px;  font-weight: bold;}QPushButton:hover {  "
                                                 "background-color: rgba(255,255,255,0.2);}")
                                      .arg(text));

    layout->addWidget(m_label);
    layout->addWidget(m_removeButton);

    setAttribute(Qt::WA_StyledBackground, true);
    // QLabel derives from QFrame, so this rule styles the chip's label as well; the button is no
    // QFrame and keeps the style set above.
    setStyleSheet(QStringLiteral("QFrame {  background-color: %1;  border-radius: 10px;  padding: 0px;}")
                      .arg(background));
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    setFixedHeight(24);

    connect(m_removeButton, &QPushButton::clicked, this, &TagWidget::removed);
}

namespace {

// The line where tags are typed, completing from the given tags anywhere in
// a name and in any letter case.
QLineEdit* makeTagInput(QWidget* parent, const QString& placeholder, const QStringList& tags,
                        QCompleter*& completer)
{
    auto* input = new QLineEdit(parent);
    input->setPlaceholderText(placeholder);
    // Handed back to the caller, which later swaps the completer's model as the registry changes.
    completer = new QCompleter(tags, parent);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    input->setCompleter(completer);
    return input;
}

} // namespace

// ------------------------------------------------------------ TagEditWidget

TagEditWidget::TagEditWidget(TaggableItem* item, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    TagSystem& registry = TagSystem::instance();
    m_input = makeTagInput(this, tr("Add tags (comma separated) and press Enter..."), registry.visibleTags(),
                           m_completer);

    m_chips = new FlowLayout(nullptr, 2, 5, 3);
    m_chips->setSpacing(4);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    layout->addWidget(m_input);
    layout->addLayout(m_chips);

    connect(m_input, &QLineEdit::returnPressed, this, &TagEditWidget::handleInput);
    connect(&registry, &TagSystem::tagAdded, this, &TagEditWidget::handleSystemTagAdded);
    connect(&registry, &TagSystem::tagRemoved, this, &TagEditWidget::handleSystemTagRemoved);
    connect(&registry, &TagSystem::tagVisibilityChanged, this, &TagEditWidget::handleSystemTagVisibilityChanged);
    // Without an item the chips live in this widget alone, and typed tags are shown but stored
    // nowhere else.
    if (m_item) {
        connect(m_item, &TaggableItem::tagAdded, this, [this](const QString& tag) { handleTagAdded(tag); });
        connect(m_item, &TaggableItem::tagRemoved, this, [this](const QString& tag) { handleTagRemoved(tag); });
        // These tags are already on the item, so only their chips are made.
        for (const QString& tag : m_item->tagList())
            addTagWidget(tag, false);
    }
    updateCompleter();
}

TagWidget* TagEditWidget::chipFor(const QString& tag) const
{
    auto it = m_tagWidgets.find(tag);
    return it == m_tagWidgets.end() ? nullptr : it->second;
}

QStringList TagEditWidget::chipTags() const
{
    QStringList result;
    for (const auto& entry : m_tagWidgets)
        result.append(entry.first);
    return result;
}

// A tag that already has a chip returns at once, and then the item is not told either, even with
// addToItem set.
void TagEditWidget::addTagWidget(const QString& tag, bool addToItem)
{
    if (m_tagWidgets.count(tag))
        return;
    auto* chip = new TagWidget(tag, this);
    m_chips->addManagedWidget(chip);
    m_tagWidgets[tag] = chip;
    connect(chip, &TagWidget::removed, this, [this, tag] {
        auto it = m_tagWidgets.find(tag);
        if (it == m_tagWidgets.end())
            return;
        TagWidget* gone = it->second;
        // The chip leaves the map before the item is told, so when the item's tagRemoved signal
        // comes back, dropChip() finds nothing left to do.
        m_tagWidgets.erase(it);
        retireChip(m_chips, gone);
        if (m_item)
            m_item->removeTag(tag);
    });
    // Comes after the chip is in the map: the item's tagAdded signal leads back to
    // handleTagAdded(), which then sees the chip and makes no second one.
    if (addToItem && m_item)
        m_item->addTag(tag, true);
}

// Removes the chip only; the item keeps its tag. The handler for a click on a chip is what takes
// the tag off the item.
void TagEditWidget::dropChip(const QString& tag)
{
    auto it = m_tagWidgets.find(tag);
    if (it == m_tagWidgets.end())
        return;
    TagWidget* chip = it->second;
    m_tagWidgets.erase(it);
    retireChip(m_chips, chip);
}

void TagEditWidget::handleInput()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    // For \"red, ,blue,,\" the split drops the empty parts and leaves \"red\", \" \" and \"blue\";
    // the blank one falls to the trim below, so two tags are added.
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& raw : parts) {
        const QString part = raw.trimmed();
        if (!part.isEmpty())
            addTagWidget(part, true);
    }
    m_input->clear();
}

void TagEditWidget::handleTagAdded(const QString& tag)
{
    if (m_applying)
        return;
    // isVisible() is false for an unregistered tag, so the registry must have taken in the item's
    // addition before this slot runs, or no chip appears.
    if (TagSystem::instance().isVisible(tag) && !m_tagWidgets.count(tag))
        addTagWidget(tag, false);
}

void TagEditWidget::handleTagRemoved(const QString& tag)
{
    if (m_applying)
        return;
    dropChip(tag);
}

void TagEditWidget::handleSystemTagAdded(const QString&, bool visible)
{
    if (visible)
        updateCompleter();
}

void TagEditWidget::handleSystemTagRemoved(const QString& tag)
{
    // The registry retired the tag and the item silently dropped it: a chip
    // left behind would offer to remove a tag the item no longer has.
    if (m_item && !m_item->hasTagText(tag))
        dropChip(tag);
    updateCompleter();
}

// Hiding a tag drops its chip but leaves the tag on the item, so showing it again can bring the
// chip back.
void TagEditWidget::handleSystemTagVisibilityChanged(const QString& tag, bool visible)
{
    if (visible) {
        if (m_item && m_item->tags().contains(tag))
            addTagWidget(tag, false);
    } else {
        dropChip(tag);
    }
    updateCompleter();
}

void TagEditWidget::updateCompleter()
{
    // QCompleter deletes its previous model when that model is its child, so making each new model
    // a child keeps old ones from piling up.
    m_completer->setModel(new QStringListModel(TagSystem::instance().visibleTags(), m_completer));
}

void TagEditWidget::setTags(const QStringList& tags)
{
    // The registry must still count these changes (or a later removal would
    // retire a tag that other items carry); only this editor ignores them.
    const bool wasApplying = m_applying;
    m_applying = true;
    // dropChip() erases from m_tagWidgets, so the loop runs over a copy.
    const auto chips = m_tagWidgets;
    for (const auto& entry : chips)
        dropChip(entry.first);
    // Duplicates in the list collapse to one chip, but the texts are neither trimmed nor split
    // here as typed input is.
    for (const QString& tag : tags)
        addTagWidget(tag, false);
    if (m_item)
        m_item->replaceTags(tags, true);
    // Restores the earlier value instead of false, so a call nested in another one does not end
    // the outer one's muting.
    m_applying = wasApplying;
}

// Works in two passes because addTagWidget() skips tags that already have a chip: the second pass
// offers every tag to the item regardless.
void TagEditWidget::addTags(const QStringList& tags)
{
    const bool wasApplying = m_applying;
    m_applying = true;
    for (const QString& tag : tags)
        addTagWidget(tag, false);
    if (m_item) {
        for (const QString& tag : tags)
            m_item->addTag(tag, true);
    }
    m_applying = wasApplying;
}

// ---------------------------------------------------------- TagSystemWidget

TagSystemWidget::TagSystemWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    TagSystem& registry = TagSystem::instance();
    m_input = makeTagInput(this, tr("Add system tag..."), registry.allTags(), m_completer);

    m_chips = new FlowLayout(nullptr, -1, -1, -1);
    m_chips->setSpacing(4);
    layout->addWidget(m_input);
    layout->addLayout(m_chips);

    connect(m_input, &QLineEdit::returnPressed, this, &TagSystemWidget::handleTagInput);
    // Requests go out through this widget's own signals, and the registry's answers come back
    // through the connections below. The chips thus follow what the registry did, not what was
    // asked.
    connect(this, &TagSystemWidget::tagAdded, &registry, &TagSystem::handleTagAdded);
    connect(this, &TagSystemWidget::tagRemoved, &registry, &TagSystem::handleTagRemoved);
    connect(&registry, &TagSystem::tagAdded, this, &TagSystemWidget::handleTagAdded);
    connect(&registry, &TagSystem::tagRemoved, this, &TagSystemWidget::handleTagRemoved);
    connect(&registry, &TagSystem::tagVisibilityChanged, this, &TagSystemWidget::handleTagVisibilityChanged);

    // Tags registered before this widget existed raise no signal any more, so their chips are made
    // here.
    for (const QString& tag : registry.allTags())
        handleTagAdded(tag, registry.isVisible(tag));
}

TagWidget* TagSystemWidget::chipFor(const QString& tag) const
{
    auto it = m_tagWidgets.find(tag);
    return it == m_tagWidgets.end() ? nullptr : it->second;
}

void TagSystemWidget::handleTagInput()
{
    const QString text = m_input->text().trimmed();
    if (text.isEmpty())
        return;
    // The whole line becomes one tag, commas included, unlike in TagEditWidget. The two flags ask
    // for a visible system tag.
    emit tagAdded(text, true, true);
    m_input->clear();
}

void TagSystemWidget::handleTagAdded(const QString& tag, bool)
{
    if (m_tagWidgets.count(tag))
        return;
    auto* chip = new TagWidget(tag, this);
    m_chips->addManagedWidget(chip);
    m_tagWidgets[tag] = chip;
    // The forced removal makes the registry erase the tag whatever its count, system tags
    // included. The chip stays until the registry's tagRemoved signal reaches handleTagRemoved().
    connect(chip, &TagWidget::removed, this, [this, tag] { emit tagRemoved(tag, true); });
    refreshCompleter();
}

void TagSystemWidget::handleTagRemoved(const QString& tag)
{
    auto it = m_tagWidgets.find(tag);
    if (it == m_tagWidgets.end())
        return;
    TagWidget* chip = it->second;
    m_tagWidgets.erase(it);
    retireChip(m_chips, chip);
    refreshCompleter();
}

void TagSystemWidget::handleTagVisibilityChanged(const QString&, bool)
{
    // Every registered tag is listed whether shown or hidden.
}

void TagSystemWidget::removeTagWidget()
{
    if (auto* chip = qobject_cast<TagWidget*>(sender()))
        emit tagRemoved(chip->tag(), false);
}

void TagSystemWidget::refreshCompleter()
{
    // Offers hidden tags too, where TagEditWidget completes from the visible ones only.
    m_completer->setModel(new QStringListModel(TagSystem::instance().allTags(), m_completer));
}

// ----------------------------------------------------------- ItemTagDisplay

ItemTagDisplay::ItemTagDisplay(ITaggable* item, QWidget* parent)
    : QWidget(parent)
    , m_item(item)
{
    m_chips = new FlowLayout(this, 0, 5, 3);
}

// Does not look for an existing chip, so adding a tag twice shows it twice. A click only asks the
// item to drop the tag; the chip itself goes when removeTagWidget() is called.
void ItemTagDisplay::addTagWidget(const QString& tag)
{
    auto* chip = new TagWidget(tag, this);
    m_chips->addManagedWidget(chip);
    connect(chip, &TagWidget::removed, this, [this, tag] {
        if (m_item)
            m_item->removeTag(tag);
    });
}

void ItemTagDisplay::removeTagWidget(const QString& tag)
{
    for (int i = 0; i < m_chips->count(); ++i) {
        auto* chip = qobject_cast<TagWidget*>(m_chips->itemAt(i)->widget());
        if (chip && chip->tag() == tag) {
            retireChip(m_chips, chip);
            // Stops at the first match: taking a chip out shifts the positions after it, so the
            // loop could not simply go on.
            return;
        }
    }
}
