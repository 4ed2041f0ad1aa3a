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
#include <deque>
#include <map>
#include <tuple>

namespace FilamentOrder {

// Compares field by field, so a later field counts only when the earlier ones tie: a key in ring 1
// comes before one in ring 2 whatever their within values are. The sorts below depend on this
// being a strict ordering in which equal keys are not less than each other.
bool HueKey::operator<(const HueKey& other) const
{
    return std::tie(group, ring, side, within) < std::tie(other.group, other.ring, other.side, other.within);
}

bool isGreyishColour(const QColor& colour)
{
    // Lightness and saturation run from 0 to 255 and the limits are exclusive: lightness 25 or 230
    // and saturation 30 still count as chromatic.
    const int lightness = colour.lightness();
    return lightness < 25 || lightness > 230 || colour.hslSaturation() < 30;
}

int hueSector(int hue)
{
    // Adding 30 centres each sector on its multiple of 60, and the modulo joins the top of the
    // circle to the bottom. Hue 29 gives 59 / 60 = 0, hue 30 gives sector 60, and hue 350 gives
    // 380 / 60 = 6, which wraps to sector 0. The hue must not be negative, so callers clamp the -1
    // that Qt reports for achromatic colours.
    return (((hue + 30) / 60) % 6) * 60;
}

// One correction is enough because hues and sectors lie in 0 to 359, so a difference never reaches
// a second turn: 300 becomes -60. Exactly 180 and -180 are both left as they are.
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
    // One unit of transmissivity weighs as much as one unit of colour distance. With a reference
    // TD of 4.0, a record at 2.5 whose colour is 3.0 away scores 1.5 + 3.0 = 4.5; lower scores are
    // closer matches.
    return std::abs(referenceTD - record.transmissivity) + deltaE2000(referenceLab, record.lab);
}

HueReference::HueReference(const QColor& reference)
    : m_lab(colorToLab(reference))
    , m_hue(std::max(0, reference.hue()))
{
    // The reference is judged by HSV saturation while isGreyishColour uses HSL saturation for the
    // records, so the two tests are not interchangeable. RGB 230, 205, 205 has an HSV saturation
    // of about 28 and an HSL saturation of about 85: greyish here, chromatic there.
    const int lightness = reference.lightness();
    m_greyish = lightness < 25 || lightness > 230 || reference.saturation() < 30;
}

HueKey HueReference::keyFor(const QColor& colour, const Lab& lab) const
{
    HueKey key;
    const bool greyish = isGreyishColour(colour);
    // Against a greyish reference hue means little, so ring and side stay 0: greyish records lead,
    // chromatic ones follow, and each group is ordered by its distance to the reference.
    if (m_greyish) {
        key.group = greyish ? 0 : 1;
        key.within = deltaE2000(m_lab, lab);
        return key;
    }
    // Against a chromatic reference the greyish records go behind all the chromatic ones, from
    // dark to light.
    if (greyish) {
        key.group = 1;
        key.within = colour.lightness();
        return key;
    }
    const int hue = std::max(0, colour.hslHue());
    // Sectors are compared rather than raw hues, so two hues on either side of a sector border
    // land in different rings even when they are close. For a reference hue of 10, hue 300 gives
    // 300 - 0, wrapped to -60: ring 1 on the negative side, with a within of 70. Hue 60 gives ring
    // 1 on the positive side and therefore comes first.
    const int d = wrapHue(hueSector(hue) - hueSector(m_hue));
    key.ring = std::abs(d) / 60;
    if (key.ring == 0) {
        key.within = deltaE2000(m_lab, lab);
    } else {
        // In ring 3, opposite the reference, d may be 180 or -180, but that ring is a single
        // sector, so its sign is the same for each colour there and side does not split it.
        key.side = d > 0 ? 0 : 1;
        key.within = std::abs(wrapHue(hue - m_hue));
    }
    return key;
}

} // namespace FilamentOrder

namespace {

// The order a descending sort after each of several additions leaves. Each
// such sort is an ascending stable sort turned round, so every run of rows
// equal in the key comes out reversed, and a row added to a run ends at its
// front. entries: the rows as they stand, the added ones among them; added:
// the added rows in the order they came. The first addition is sorted as it
// came; the runs are then followed through the later ones.
template <typename Entry, typename Before>
std::vector<Entry> descendingAfterEachAddition(const std::vector<Entry>& entries,
                                               const std::vector<FilamentRow*>& added, const Before& before)
{
    // Steps count from 1, so 0 can mark the rows that were there before the additions.
    std::map<const FilamentRow*, int> step;
    for (size_t i = 0; i < added.size(); ++i)
        step[added[i]] = int(i) + 1;
    const auto stepOf = [&step](const Entry& entry) {
        auto it = step.find(entry.row);
        return it == step.end() ? 0 : it->second;
    };

    // Runs of equal keys, numbered from the smallest key up.
    std::vector<size_t> order(entries.size());
    // Sorting indices leaves entries untouched, so the runs can refer to rows by position until
    // the result is built.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return before(entries[a], entries[b]); });
    std::vector<int> runOf(entries.size(), 0);
    int runs = 0;
    // Neighbours in sorted order either tie or the earlier one is less, so a new run starts
    // exactly where before holds between them.
    for (size_t k = 0; k < order.size(); ++k) {
        if (k > 0 && before(entries[order[k - 1]], entries[order[k]]))
            ++runs;
        runOf[order[k]] = runs;
    }
    if (!order.empty())
        ++runs;

    // After the first addition's sort: the rows of each run, turned round.
    struct Run
    {
        std::deque<size_t> rows;
        bool reversed = false;  // the run stands as rows read backwards
        int lastStep = 1;       // the sort the state above belongs to
    };
    // Holds each run on its own, since a sort moves whole runs but changes the order inside a run
    // only by turning it round. Following the runs this way replaces one full sort per addition.
    std::vector<Run> state(static_cast<size_t>(runs));
    // Walking the sorted order backwards builds each run already turned round, as the first
    // descending sort leaves it. Rows from step 2 on are held back until their own step.
    for (size_t k = order.size(); k-- > 0;) {
        const size_t index = order[k];
        if (stepOf(entries[index]) <= 1)
            state[size_t(runOf[index])].rows.push_back(index);
    }
    // Each row in added has to be among entries as well: a step without an entry would keep index
    // 0, which belongs to another row.
    std::vector<size_t> indexOfStep(added.size() + 1, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (const int s = stepOf(entries[i]); s > 0)
            indexOfStep[size_t(s)] = i;
    }
    const int last = int(added.size());
    // Take A and B standing, then C and D added, all with equal keys. The first sort leaves C, B,
    // A; D is appended and the run is turned, giving D, A, B, C. Had D a different key, the run C,
    // B, A would only be turned by the second sort, giving A, B, C.
    for (int s = 2; s <= last; ++s) {
        const size_t index = indexOfStep[size_t(s)];
        Run& run = state[size_t(runOf[index])];
        // Every sort in between turned the run round once.
        run.reversed ^= ((s - run.lastStep - 1) & 1) != 0;
        // Appended, then the run turned round: the new row leads.
        if (run.reversed)
            run.rows.push_front(index);
        else
            run.rows.push_back(index);
        // Only the flag flips, so a turn costs nothing however long the run is; the deque lets the
        // next row join at whichever end is currently the back.
        run.reversed = !run.reversed;
        run.lastStep = s;
    }

    std::vector<Entry> result;
    result.reserve(entries.size());
    // Runs are numbered from the smallest key, so they are read from the last to the first for a
    // descending result.
    for (int r = runs; r-- > 0;) {
        Run& run = state[size_t(r)];
        // Accounts for the sorts after the last addition to this run, each of which turned it once
        // more; an even number cancels out.
        run.reversed ^= ((last - run.lastStep) & 1) != 0;
        if (run.reversed)
            for (auto it = run.rows.rbegin(); it != run.rows.rend(); ++it)
                result.push_back(entries[*it]);
        else
            for (size_t index : run.rows)
                result.push_back(entries[index]);
    }
    return result;
}

const QRegularExpression& hexDigits()
{
    // Built on the first call and shared afterwards, so the pattern is not compiled for each
    // keystroke in the filter box.
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]+$"));
    return pattern;
}

} // namespace

FilamentTree::SortKind FilamentTree::sortKindOf(const QString& key) const
{
    // Keys are the translated captions, so callers must pass the text in the language in use. An
    // empty or unknown key yields None, for which sortRowsOf leaves the rows where they are.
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
    // The set holds upper-case names, so the lookup has to use the same case. Testing for an empty
    // set first spares the conversion when nothing is hidden.
    return !hiddenBrands.empty() && hiddenBrands.count(record.brand.toUpper()) > 0;
}

void FilamentTree::refreshCaptionRow(Category category)
{
    bool captioned = false;
    for (FilamentRow* row : rowsOf(category)) {
        // Tests isHidden rather than isVisible, because a row inside a closed or not yet shown
        // parent is not visible although it is meant to be seen. Exactly one unhidden row, the
        // first in layout order, carries the captions.
        const bool first = !captioned && !row->isHidden();
        row->setLabelsVisible(first);
        captioned = captioned || first;
    }
}

void FilamentTree::finishLayoutChange(Category category)
{
    refreshCaptionRow(category);
    // Call this after rows were reordered or re-added: appended rows would otherwise end up behind
    // the spacer. Item 0 is passed over here, as it is when sorting.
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

bool FilamentTree::shownAfterSort(Category category, const FilamentRow* row, const QStringList& words) const
{
    // Favourite and project rows keep the initial true, so brand hiding and the word filter do not
    // reach them through a sort.
    const FilamentDef& record = *row->filament();
    bool shown = true;
    if (category == Category::Owned)
        shown = keepOwnedVisible || !isBrandHidden(record);
    else if (category == Category::Unowned)
        shown = !isBrandHidden(record);
    const bool libraryCategory = category == Category::Owned || category == Category::Unowned;
    if (libraryCategory && shown) {
        // The header is what the user sees closed; hiding a whole category
        // is the container's business.
        shown = isOpenText(category) && std::all_of(words.begin(), words.end(), [row](const QString& word) {
                    return row->matchesFilter(word);
                });
    }
    return shown;
}

void FilamentTree::sortPendingRows()
{
    // Cleared before the work, so additions made from now on can queue a sort of their own.
    pendingSortQueued = false;
    for (Category category : {Category::Owned, Category::Unowned}) {
        std::vector<FilamentRow*> added;
        // Swapping empties the waiting list before the sort runs, so no addition is handed over
        // twice. With an unknown sort key the list is still emptied and the rows keep their
        // places.
        added.swap(unsortedRows[size_t(category)]);
        if (added.empty())
            continue;
        sortRowsOf(category, sortKindOf(sortKey), sortColor, sortTransmissivity, sortAscending, false, added);
    }
}

void FilamentTree::sortRowsOf(Category category, SortKind kind, const QColor& referenceColour, double referenceTD,
                              bool ascending, bool keepVisibility, const std::vector<FilamentRow*>& added)
{
    if (kind == SortKind::None)
        return;
    DynamicFlowGrid* grid = view(category).grid;
    // Holds the layouts through the whole reordering; inside a caller's batch it merely nests, and
    // the outermost one releases them.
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
    // Guards against an empty grid, where count() - 1 is negative and would turn into a huge
    // size_t.
    entries.reserve(size_t(std::max(0, grid->count() - 1)));
    // Taken from the back: the grid keeps its items in one list.
    for (int i = grid->count() - 1; i >= 1; --i) {
        // takeAt hands over ownership of the layout item. For a row only the item is deleted, not
        // the widget, since addWidget later makes a new item; other items are kept and go back
        // into the grid at the end.
        QLayoutItem* item = grid->takeAt(i);
        auto* row = qobject_cast<FilamentRow*>(item->widget());
        if (!row || !row->filament()) {
            others.push_back(item);
            continue;
        }
        delete item;
        row->setLabelsVisible(false);
        // The record pointer is borrowed from the row, which must keep its record until the sort
        // is done.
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
            // Reversed on purpose of the order: an ascending sort lists the highest transmissivity
            // first, 5.0 before 1.2.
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
    if (ascending || added.size() < 2) {
        // Rows equal in the key keep their order, so sorting after each
        // addition ends where one sort after the last addition ends.
        std::stable_sort(entries.begin(), entries.end(), before);
        // Reversing also turns rows with equal keys round, so repeating a descending sort swaps
        // ties each time. That is why several additions cannot be folded into one plain sort here.
        if (!ascending)
            std::reverse(entries.begin(), entries.end());
    } else {
        entries = descendingAfterEachAddition(entries, added, before);
    }

    // A sort reorders; it neither opens a closed category nor undoes the
    // word filter still standing in the filter box.
    const QStringList words = filterWords();
    RowVisibility wanted;
    wanted.reserve(entries.size());
    for (const Entry& entry : entries) {
        grid->addWidget(entry.row);
        if (!keepVisibility)
            wanted.emplace_back(entry.row, shownAfterSort(category, entry.row, words));
    }
    applyRowVisibility(wanted, false);
    for (QLayoutItem* item : others)
        grid->addItem(item);
    finishLayoutChange(category);
}

void FilamentTree::sortAll(SortKind kind, const QColor& referenceColour, double referenceTD, bool ascending)
{
    // Additions are settled before the plain sorts, which pass no list of added rows. Sort,
    // ColorSort and FilamentSort have stored their key by now, so the waiting rows are already
    // ordered by the new one.
    sortPendingRows();
    for (Category category : {Category::Favorites, Category::Project, Category::Owned, Category::Unowned})
        sortRowsOf(category, kind, referenceColour, referenceTD, ascending);
}

void FilamentTree::sortCategory(Category category)
{
    sortPendingRows();
    sortRowsOf(category, sortKindOf(sortKey), sortColor, sortTransmissivity, sortAscending);
}

void FilamentTree::Sort(QString key)
{
    // Choosing the same key again flips the direction, and a new key starts ascending: Brand twice
    // in a row ends descending.
    if (key == sortKey) {
        sortAscending = !sortAscending;
    } else {
        sortKey = key;
        sortAscending = true;
    }
    const SortKind kind = sortKindOf(key);
    // The key and direction are stored even so, but the rows stay put: a filament sort needs a
    // colour and a TD, which arrive through FilamentSort.
    if (kind == SortKind::Filament || kind == SortKind::None)
        return;
    // A colour sort from here measures against white, whose lightness of 255 makes it a greyish
    // reference, so in ascending order greyish records come before chromatic ones.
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
    // Runs before filterText changes, so waiting rows are settled under the old filter and the new
    // one then applies to them like the rest.
    sortPendingRows();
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
        // Lets a colour be typed digit by digit: "#F0" is read as "#F00000" and a lone "#" as
        // black. Extra digits must still be hexadecimal but are cut off. Anything else leaves the
        // rows as they were.
        const QString padded = filter.leftJustified(7, u'0');
        if (!hexDigits().match(padded.mid(1)).hasMatch())
            return;
        const QColor reference = QColor::fromString(padded.left(7));
        // Passes keepVisibility, so the shortcut only reorders. The stored sort key and colour are
        // not touched, and the next regular sort goes back to them.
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
    // Order does not matter here, so the map of library rows is walked directly, which also leaves
    // out the favourite and project rows. Entries whose row is gone hold a null QPointer and are
    // dropped on the way; erase returns the next iterator, hence the loop header without an
    // increment.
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
    sortPendingRows();
    VisibilityBatch batch(*this);
    // "hide" says whether the brand's rows are to be seen.
    if (hide)
        hiddenBrands.erase(brand.toUpper());
    else if (!brand.isEmpty())
        hiddenBrands.insert(brand.toUpper());
    // Must be set before the loop, which reads it to decide whether owned rows of the brand may be
    // hidden.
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
    // No row has moved, so refreshing the captions is enough: the first shown row may have
    // changed.
    refreshCaptionRow(Category::Owned);
    refreshCaptionRow(Category::Unowned);
    update();
}

void FilamentTree::HideFilamentTypeAndBrand(QString type, QString brand, bool hide, bool showOwned)
{
    // An unknown type changes nothing, not even keepOwnedVisible.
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
    // The header text itself is the state being read, so the text must be set through openText and
    // closedText; a differently worded header would count as open.
    return view(category).header->text() != closedText(category);
}

void FilamentTree::showOpenState(Category category, bool open)
{
    sortPendingRows();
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
    // Double clicks arrive here because QWidget's default mouseDoubleClickEvent calls
    // mousePressEvent. Other presses are accepted without effect, so they do not travel on to the
    // parent widget.
    if (event->type() != QEvent::MouseButtonDblClick || event->button() != Qt::LeftButton)
        return;
    for (Category category : {Category::Owned, Category::Unowned}) {
        QLabel* header = view(category).header;
        if (!header->isVisible())
            continue;
        // The event position is relative to the tree, so it is mapped into the header before being
        // tested against the header's own rectangle.
        const QPoint local = header->mapFrom(this, event->position().toPoint());
        if (!header->rect().contains(local))
            continue;
        const bool open = header->text() == openText(category);
        showOpenState(category, !open);
        // Opening shows the category's rows by brand alone, so the text still in the filter box
        // has to be applied again. Closing needs no such step, as it hides them all.
        if (!open)
            UpdateFilter(filterText);
        return;
    }
}

void FilamentTree::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}
