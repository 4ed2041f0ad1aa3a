// The filament tree's sorting, text filter, brand hiding and the opening and
// closing of the owned and unowned categories.
#include "filaments/FilamentTree.h"

#include "filaments/FilamentRow.h"
#include "layers/DynamicFlowGrid.h"

#include <QLabel>
#include <QMouseEvent>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

namespace FilamentOrder {

bool HueKey::operator<(const HueKey& other) const
{
    return std::tie(group, ring, side, within) < std::tie(other.group, other.ring, other.side, other.within);
}

bool isGreyishColour(const QColor& colour)
{
    const int lightness = colour.lightness();
    return lightness < 25 || lightness > 230 || colour.hslSaturation() < 30;
}

int hueSector(int hue)
{
    return (((hue + 30) / 60) % 6) * 60;
}

int wrapHue(int difference)
{
    if (difference > 180)
        difference -= 360;
    else if (difference < -180)
        difference += 360;
    return difference;
}

double filamentScore(const Lab& referenceLab, double referenceTD, const FilamentDef& record)
{
    return std::abs(referenceTD - record.transmissivity) + deltaE2000(referenceLab, record.lab);
}

HueReference::HueReference(const QColor& reference)
    : m_lab(colorToLab(reference))
    , m_hue(std::max(0, reference.hue()))
{
    const int lightness = reference.lightness();
    m_greyish = lightness < 25 || lightness > 230 || reference.saturation() < 30;
}

HueKey HueReference::keyFor(const QColor& colour, const Lab& lab) const
{
    HueKey key;
    const bool greyish = isGreyishColour(colour);
    if (m_greyish) {
        key.group = greyish ? 0 : 1;
        key.within = deltaE2000(m_lab, lab);
        return key;
    }
    if (greyish) {
        key.group = 1;
        key.within = colour.lightness();
        return key;
    }
    const int hue = std::max(0, colour.hslHue());
    const int d = wrapHue(hueSector(hue) - hueSector(m_hue));
    key.ring = std::abs(d) / 60;
    if (key.ring == 0) {
        key.within = deltaE2000(m_lab, lab);
    } else {
        key.side = d > 0 ? 0 : 1;
        key.within = std::abs(wrapHue(hue - m_hue));
    }
    return key;
}

} // namespace FilamentOrder

namespace {

const QRegularExpression& hexDigits()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]+$"));
    return pattern;
}

} // namespace

FilamentTree::SortKind FilamentTree::sortKindOf(const QString& key) const
{
    if (key == tr("Brand"))
        return SortKind::Brand;
    if (key == tr("Color Name"))
        return SortKind::ColorName;
    if (key == tr("Color"))
        return SortKind::Color;
    if (key == tr("Filament"))
        return SortKind::Filament;
    if (key == tr("Transmission Distance"))
        return SortKind::TransmissionDistance;
    return SortKind::None;
}

bool FilamentTree::isBrandHidden(const FilamentDef& record) const
{
    return !hiddenBrands.empty() && hiddenBrands.count(record.brand.toUpper()) > 0;
}

void FilamentTree::refreshCaptionRow(Category category)
{
    bool captioned = false;
    for (FilamentRow* row : rowsOf(category)) {
        const bool first = !captioned && !row->isHidden();
        row->setLabelsVisible(first);
        captioned = captioned || first;
    }
}

void FilamentTree::finishLayoutChange(Category category)
{
    refreshCaptionRow(category);
    DynamicFlowGrid* grid = view(category).grid;
    // A spacer kept in the grid stays behind the rows.
    for (int i = 1; i < grid->count(); ++i) {
        if (grid->itemAt(i)->spacerItem()) {
            if (i != grid->count() - 1)
                grid->addItem(grid->takeAt(i));
            break;
        }
    }
    update();
}

void FilamentTree::sortRowsOf(Category category, SortKind kind, const QColor& referenceColour, double referenceTD,
                              bool ascending, bool keepVisibility)
{
    if (kind == SortKind::None)
        return;
    DynamicFlowGrid* grid = view(category).grid;
    VisibilityBatch batch(*this);

    struct Entry
    {
        FilamentRow* row;
        const FilamentDef* record;
        FilamentOrder::HueKey hue;
        double score = 0.0;
    };
    std::vector<Entry> entries;
    std::vector<QLayoutItem*> others;
    entries.reserve(size_t(std::max(0, grid->count() - 1)));
    // Taken from the back: the grid keeps its items in one list.
    for (int i = grid->count() - 1; i >= 1; --i) {
        QLayoutItem* item = grid->takeAt(i);
        auto* row = qobject_cast<FilamentRow*>(item->widget());
        if (!row || !row->filament()) {
            others.push_back(item);
            continue;
        }
        delete item;
        row->setLabelsVisible(false);
        entries.push_back({row, row->filament().get(), {}, 0.0});
    }
    std::reverse(entries.begin(), entries.end());
    std::reverse(others.begin(), others.end());

    // Colour references and each record's distance are worked out once.
    if (kind == SortKind::Color) {
        const FilamentOrder::HueReference reference(referenceColour);
        for (Entry& entry : entries)
            entry.hue = reference.keyFor(entry.record->color, entry.record->lab);
    } else if (kind == SortKind::Filament) {
        const Lab lab = colorToLab(referenceColour);
        for (Entry& entry : entries)
            entry.score = FilamentOrder::filamentScore(lab, referenceTD, *entry.record);
    }

    auto before = [kind](const Entry& a, const Entry& b) {
        switch (kind) {
        case SortKind::Brand:
            return a.record->brand < b.record->brand;
        case SortKind::ColorName:
            return a.record->name < b.record->name;
        case SortKind::TransmissionDistance:
            return a.record->transmissivity > b.record->transmissivity;
        case SortKind::Filament:
            return a.score < b.score;
        case SortKind::Color:
            return a.hue < b.hue;
        case SortKind::None:
            break;
        }
        return false;
    };
    std::stable_sort(entries.begin(), entries.end(), before);
    if (!ascending)
        std::reverse(entries.begin(), entries.end());

    // A sort reorders; it neither opens a closed category nor undoes the
    // word filter still standing in the filter box.
    const bool libraryCategory = category == Category::Owned || category == Category::Unowned;
    // The header is what the user sees closed; hiding a whole category is
    // the container's business.
    const bool open = libraryCategory && isOpenText(category);
    const QStringList words = filterText.startsWith(u'#') ? QStringList() : filterText.split(u' ');
    RowVisibility wanted;
    wanted.reserve(entries.size());
    for (const Entry& entry : entries) {
        grid->addWidget(entry.row);
        if (keepVisibility)
            continue;
        bool shown = true;
        if (category == Category::Owned)
            shown = keepOwnedVisible || !isBrandHidden(*entry.record);
        else if (category == Category::Unowned)
            shown = !isBrandHidden(*entry.record);
        if (libraryCategory && shown) {
            shown = open && std::all_of(words.begin(), words.end(), [&entry](const QString& word) {
                        return entry.row->matchesFilter(word);
                    });
        }
        wanted.emplace_back(entry.row, shown);
    }
    applyRowVisibility(wanted, false);
    for (QLayoutItem* item : others)
        grid->addItem(item);
    finishLayoutChange(category);
}

void FilamentTree::sortAll(SortKind kind, const QColor& referenceColour, double referenceTD, bool ascending)
{
    for (Category category : {Category::Favorites, Category::Project, Category::Owned, Category::Unowned})
        sortRowsOf(category, kind, referenceColour, referenceTD, ascending);
}

void FilamentTree::sortCategory(Category category)
{
    sortRowsOf(category, sortKindOf(sortKey), sortColor, sortTransmissivity, sortAscending);
}

void FilamentTree::Sort(QString key)
{
    if (key == sortKey) {
        sortAscending = !sortAscending;
    } else {
        sortKey = key;
        sortAscending = true;
    }
    const SortKind kind = sortKindOf(key);
    if (kind == SortKind::Filament || kind == SortKind::None)
        return;
    sortAll(kind, QColor(Qt::white), sortTransmissivity, sortAscending);
}

void FilamentTree::ColorSort(QColor color)
{
    sortKey = tr("Color");
    sortColor = color;
    sortAll(SortKind::Color, color, sortTransmissivity, true);
}

void FilamentTree::FilamentSort(QColor color, float td)
{
    sortKey = tr("Filament");
    sortColor = color;
    sortTransmissivity = td;
    sortAll(SortKind::Filament, color, td, true);
}

void FilamentTree::UpdateFilter(QString filter)
{
    VisibilityBatch batch(*this);
    filterText = filter;

    if (filter.isEmpty()) {
        RowVisibility wanted;
        for (Category category : {Category::Owned, Category::Unowned}) {
            for (FilamentRow* row : rowsOf(category))
                wanted.emplace_back(row, !isBrandHidden(*row->filament()));
        }
        applyRowVisibility(wanted, true);
        finishLayoutChange(Category::Owned);
        finishLayoutChange(Category::Unowned);
        return;
    }

    if (filter.startsWith(u'#')) {
        const QString padded = filter.leftJustified(7, u'0');
        if (!hexDigits().match(padded.mid(1)).hasMatch())
            return;
        const QColor reference = QColor::fromString(padded.left(7));
        sortRowsOf(Category::Owned, SortKind::Color, reference, sortTransmissivity, true, true);
        sortRowsOf(Category::Unowned, SortKind::Color, reference, sortTransmissivity, true, true);
        return;
    }

    // A row must pass every word; an empty word passes every row. Each
    // row's outcome is settled on its record first, and only rows whose
    // visibility changes are touched.
    const QStringList parts = filter.split(u' ');
    RowVisibility wanted;
    wanted.reserve(rows.size());
    for (auto it = rows.begin(); it != rows.end();) {
        FilamentRow* row = it->second;
        if (!row) {
            it = rows.erase(it);
            continue;
        }
        ++it;
        row->setLabelsVisible(false);
        const bool passes = std::all_of(parts.begin(), parts.end(),
                                        [row](const QString& part) { return row->matchesFilter(part); });
        bool shown = false;
        if (passes) {
            const FilamentDef& record = *row->filament();
            const bool owned = categoryOf(record) == Category::Owned;
            const bool open = owned ? ownedVisible : unownedVisible;
            const bool brandHidden = isBrandHidden(record) && !(owned && keepOwnedVisible);
            shown = open && !brandHidden;
        }
        wanted.emplace_back(row, shown);
    }
    applyRowVisibility(wanted, false);
    finishLayoutChange(Category::Owned);
    finishLayoutChange(Category::Unowned);
}

void FilamentTree::HideFilamentBrand(QString brand, bool hide, bool showOwned)
{
    VisibilityBatch batch(*this);
    // "hide" says whether the brand's rows are to be seen.
    if (hide)
        hiddenBrands.erase(brand.toUpper());
    else if (!brand.isEmpty())
        hiddenBrands.insert(brand.toUpper());
    keepOwnedVisible = showOwned;
    RowVisibility wanted;
    for (Category category : {Category::Owned, Category::Unowned}) {
        for (FilamentRow* row : rowsOf(category)) {
            if (row->filament()->brand.compare(brand, Qt::CaseInsensitive) != 0)
                continue;
            if (hide)
                wanted.emplace_back(row, true);
            else if (!(category == Category::Owned && keepOwnedVisible))
                wanted.emplace_back(row, false);
        }
    }
    applyRowVisibility(wanted, false);
    refreshCaptionRow(Category::Owned);
    refreshCaptionRow(Category::Unowned);
    update();
}

void FilamentTree::HideFilamentTypeAndBrand(QString type, QString brand, bool hide, bool showOwned)
{
    if (!types.contains(type))
        return;
    keepOwnedVisible = showOwned;
    HideFilamentBrand(brand, hide, showOwned);
}

QString FilamentTree::openText(Category category) const
{
    return category == Category::Owned ? tr("- Owned") : tr("- Unowned");
}

QString FilamentTree::closedText(Category category) const
{
    return category == Category::Owned ? tr("+ Owned") : tr("+ Unowned");
}

bool FilamentTree::isOpenText(Category category) const
{
    return view(category).header->text() != closedText(category);
}

void FilamentTree::showOpenState(Category category, bool open)
{
    VisibilityBatch batch(*this);
    QLabel* header = view(category).header;
    if (open) {
        header->setText(openText(category));
        header->setStyleSheet(QString());
    } else {
        header->setText(closedText(category));
        header->setStyleSheet(QStringLiteral("QLabel {font: bold}"));
    }
    (category == Category::Owned ? ownedVisible : unownedVisible) = open;
    RowVisibility wanted;
    for (FilamentRow* row : rowsOf(category))
        wanted.emplace_back(row, !isBrandHidden(*row->filament()) && open);
    applyRowVisibility(wanted, true);
    finishLayoutChange(category);
}

void FilamentTree::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->type() != QEvent::MouseButtonDblClick || event->button() != Qt::LeftButton)
        return;
    for (Category category : {Category::Owned, Category::Unowned}) {
        QLabel* header = view(category).header;
        if (!header->isVisible())
            continue;
        const QPoint local = header->mapFrom(this, event->position().toPoint());
        if (!header->rect().contains(local))
            continue;
        const bool open = header->text() == openText(category);
        showOpenState(category, !open);
        if (!open)
            UpdateFilter(filterText);
        return;
    }
}

void FilamentTree::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
