/*
 * Spreads filaments over a plane around a target colour, hue running across and lightness down,
 * and cuts a scrollable window of grid cells out of it. The setters store their value and go
 * through rebuildGrid, which filters the filaments by type, ownership and saturation, gives each
 * remaining one a row and column on the plane, settles the scroll position and then fills and
 * sorts the cells. Scroll position, grid size and scale are shared state that every rebuild reads,
 * and the scroll position is also corrected there. A change that makes the old position
 * meaningless sets recenterPending first, so the next rebuild with hits jumps to the best match.
 */
#include "filaments/FilamentSelectorOverlay.h"

#include "image/ColorScience.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

// Faint tints are left out: their hue says little.
constexpr int kMinSaturation = 20;
constexpr int kMinRows = 3;
constexpr int kMaxRows = 41;
constexpr int kMinColumns = 3;
constexpr int kMaxColumns = 121;
constexpr int kTopMargin = 50;
// L* difference still counted as the target's own row.
constexpr float kSameLightness = 1.0f;

// What binning needs to know of the target. An invalid colour keeps the defaults: L* 50, and the
// whole hue circle across the plane. A target too faint to have a telling hue also keeps the full
// circle but supplies its own L* and saturation.
struct TargetDescription
{
    int hue = 0;
    float lstar = 50.0f;
    bool chromatic = false;
    int saturation = -1; // -1 without a valid target
    float hueWindow = 360.0f;

    explicit TargetDescription(const QColor &target)
    {
        if (!target.isValid())
            return;
        // Qt reports hue -1 for greys, so it is raised to 0 to stay a usable angle.
        hue = std::max(target.hslHue(), 0);
        saturation = target.hslSaturation();
        lstar = float(colorToLab(target).L);
        chromatic = saturation >= kMinSaturation;
        if (chromatic)
            hueWindow = 60.0f;
    }
};

struct HueSample
{
    float lightnessLstar = 0.0f;
    int lightness = 0;
    int saturation = 0;
    int hue = 0;
    FilamentDefPtr filament;
};

// A filament with its place on the plane. Rows and columns count from the target's bin at 0, 0,
// may be negative, and do not yet take scrolling into account.
struct BinHit
{
    int row = 0;
    int col = 0;
    FilamentDefPtr filament;
    int saturation = 0;
};

// Number of bins on the plane and the L* height of one row. A larger scale means fewer, coarser
// bins: scale 2 gives 61 columns, 21 rows and 8 L* per row.
struct PlaneSize
{
    int nx = 121;
    int ny = 41;
    float step = 4.0f;

    explicit PlaneSize(float scale)
    {
        nx = std::max(int(std::lround(121.0 / scale)), 1);
        ny = std::max(int(std::lround(41.0 / scale)), 1);
        step = 4.0f * scale;
    }
};

// {row, column} of a chromatic sample, or nothing when it falls outside the plane.
std::optional<std::pair<int, int>> binSample(int sampleHue, float sampleLstar, const TargetDescription &target,
                                             const PlaneSize &plane)
{
    int hue = ((sampleHue % 360) + 360) % 360;
    float u = float(hue);
    if (target.chromatic) {
        // Signed shortest way round the hue circle. With the target at 10 and a sample at 350, the
        // remainder is 340, which becomes -20.
        int d = ((hue - target.hue) % 360 + 360) % 360;
        if (d > 180)
            d -= 360;
        if (d < -180)
            d += 360;
        if (std::abs(d) > 30)
            return std::nullopt;
        // Shifts -30..30 to 0..60, so the target's hue lies in the middle of the window.
        u = float(d + 30);
    }
    // At scale 1 a chromatic target gives columns of 60/121, about 0.5 degrees. The target's own
    // hue has u = 30, which falls in bin 60 and so becomes column 0.
    const float width = target.hueWindow / float(plane.nx);
    const int column = int(std::floor(u / width)) - plane.nx / 2;

    const float dl = sampleLstar - target.lstar;
    // Lighter samples get negative rows and so appear higher up. At step 4, a sample 6 L* lighter
    // has 5 left after the tolerance, and 5/4 rounds up to row -2.
    int row = 0;
    if (dl > kSameLightness)
        row = -int(std::ceil((dl - kSameLightness) / plane.step));
    else if (dl < -kSameLightness)
        row = int(std::ceil((-dl - kSameLightness) / plane.step));

    if (column < -(plane.nx / 2) || column > plane.nx / 2 || row < -(plane.ny / 2) || row > plane.ny / 2)
        return std::nullopt;
    return std::make_pair(row, column);
}

} // namespace

FilamentSelectorOverlay::FilamentSelectorOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            &FilamentSelectorOverlay::onApplicationStateChanged);
}

FilamentSelectorOverlay::~FilamentSelectorOverlay() = default;

void FilamentSelectorOverlay::setFilaments(const QList<FilamentDefPtr> &filaments)
{
    filamentList = filaments;
    // Starts from empty groups, so types of the previous list do not linger. Keys are upper case
    // because rebuildGrid looks them up that way.
    typeGroups.emplace();
    for (const FilamentDefPtr &filament : filamentList) {
        if (filament)
            (*typeGroups)[filament->type.toUpper()].append(filament);
    }
    rebuildGrid(QColor());
}

void FilamentSelectorOverlay::setTypes(const QStringList &value)
{
    types = value;
    recenterPending = true;
    rebuildGrid(targetColor);
}

void FilamentSelectorOverlay::setTargetColor(const QColor &color)
{
    targetColor = color;
    recenterPending = true;
    rebuildGrid(targetColor);
    update();
}

void FilamentSelectorOverlay::setGridSize(int rowCount, int columnCount)
{
    // Clamped before the rebuild, which sizes the grid from these members.
    rows = std::clamp(rowCount, kMinRows, kMaxRows);
    cols = std::clamp(columnCount, kMinColumns, kMaxColumns);
    rebuildGrid(targetColor);
}

void FilamentSelectorOverlay::setScale(float value)
{
    scale = std::clamp(value, kMinScale, kMaxScale);
    rebuildGrid(targetColor);
}

void FilamentSelectorOverlay::setShowOwned(bool on)
{
    // An unchanged value returns early, which also keeps the user's scroll position from being
    // recentred.
    if (on == showOwned)
        return;
    showOwned = on;
    recenterPending = true;
    rebuildGrid(targetColor);
    update();
}

void FilamentSelectorOverlay::setShowUnowned(bool on)
{
    if (on == showUnowned)
        return;
    showUnowned = on;
    recenterPending = true;
    rebuildGrid(targetColor);
    update();
}

void FilamentSelectorOverlay::scrollBy(int rowStep, int columnStep)
{
    // No limit is applied here; rebuildGrid pulls the position back to the range of the hits.
    scrollRow += rowStep;
    scrollCol += columnStep;
    rebuildGrid(targetColor);
    update();
}

QList<FilamentDefPtr> FilamentSelectorOverlay::filamentsAt(int row, int column) const
{
    // Takes grid positions, not plane bins. Positions outside the grid yield an empty list.
    if (row < 0 || column < 0 || row >= int(grid.size()) || column >= int(grid[size_t(row)].size()))
        return {};
    return grid[size_t(row)][size_t(column)];
}

std::optional<std::pair<int, int>> FilamentSelectorOverlay::binOf(const QColor &filament, double filamentLstar,
                                                                  const QColor &target, float scale)
{
    // The same saturation limit as in rebuildGrid; greys have hue -1 and no bin.
    if (filament.hslHue() < 0 || filament.hslSaturation() < kMinSaturation)
        return std::nullopt;
    return binSample(filament.hslHue(), float(filamentLstar), TargetDescription(target), PlaneSize(scale));
}

void FilamentSelectorOverlay::rebuildGrid(const QColor &target)
{
    // These refer to cells of the old grid, so they must go before it is replaced.
    cells.clear();
    stackCells.clear();
    hoveredCell.reset();
    expandedRow = -1;
    expandedCol = -1;
    const int rowCount = std::max(rows, kMinRows);
    const int columnCount = std::max(cols, kMinColumns);
    grid.assign(size_t(rowCount), std::vector<QList<FilamentDefPtr>>(size_t(columnCount)));
    pitchX = spacing + kSwatchSize;
    pitchY = spacing + kSwatchSize;
    marginLeft = spacing;
    marginTop = kTopMargin;

    // Only the first type counts; a type nobody has shows every filament.
    const QString key = types.isEmpty() ? QString() : types.first().toUpper();
    // Points at a list owned by this object, which avoids copying it for each rebuild.
    const QList<FilamentDefPtr> *source = &filamentList;
    if (typeGroups) {
        const auto it = typeGroups->constFind(key);
        if (it != typeGroups->constEnd())
            source = &it.value();
    }

    const TargetDescription description(target);
    targetSaturation = description.saturation;

    std::vector<HueSample> samples;
    samples.reserve(size_t(source->size()));
    for (const FilamentDefPtr &filament : *source) {
        if (!filament || (filament->owned && !showOwned) || (!filament->owned && !showUnowned))
            continue;
        int hue = 0, saturation = 0, lightness = 0;
        filament->color.getHsl(&hue, &saturation, &lightness);
        if (hue < 0 || saturation < kMinSaturation)
            continue;
        samples.push_back({float(filament->lab.L), lightness, saturation, hue, filament});
    }

    const PlaneSize plane(scale);
    std::vector<BinHit> hits;
    hits.reserve(samples.size());
    // Starting from 0 keeps the target's own bin inside the range, even when all hits lie to one
    // side of it.
    minRow = maxRow = minCol = maxCol = 0;
    for (const HueSample &sample : samples) {
        const auto bin = binSample(sample.hue, sample.lightnessLstar, description, plane);
        if (!bin)
            continue;
        hits.push_back({bin->first, bin->second, sample.filament, sample.saturation});
        minRow = std::min(minRow, bin->first);
        maxRow = std::max(maxRow, bin->first);
        minCol = std::min(minCol, bin->second);
        maxCol = std::max(maxCol, bin->second);
    }

    // Without hits the request stays pending, so a later rebuild that finds some still recentres.
    if (recenterPending && !hits.empty()) {
        const BinHit *anchor = nullptr;
        double best = 0.0;
        for (const BinHit &hit : hits) {
            const double saturationTerm =
                targetSaturation == -1 ? 0.0 : 0.25 * std::abs(hit.saturation - targetSaturation) / 255.0;
            // Rows weigh more than columns: two rows away costs 2.6, two columns 2.0. Saturation
            // adds at most 0.25, less than a single column step.
            const double cost = 1.3 * std::abs(hit.row) + std::abs(hit.col) + saturationTerm;
            if (!anchor || cost < best) {
                anchor = &hit;
                best = cost;
            }
        }
        scrollRow = anchor->row;
        scrollCol = anchor->col;
        recenterPending = false;
    }

    // Keep the grid from running past the hits.
    const int rowLo = minRow + rowCount / 2;
    // Scrolled to rowLo, the topmost hit sits in grid row 0; at rowHi the lowest sits in the last
    // row. For hits from -10 to 10 and 5 rows that is -8 to 8. If the hits need fewer rows than
    // the grid has, rowHi drops below rowLo and rowLo wins.
    const int rowHi = maxRow - rowCount + rowCount / 2 + 1;
    scrollRow = std::max(rowLo, std::min(scrollRow, std::max(rowLo, rowHi)));
    const int colLo = minCol + columnCount / 2;
    const int colHi = maxCol - columnCount + columnCount / 2 + 1;
    scrollCol = std::max(colLo, std::min(scrollCol, std::max(colLo, colHi)));

    moreAbove = moreBelow = moreLeft = moreRight = false;
    // Saturation of every placed filament, for the cell order.
    QHash<const FilamentDef *, int> saturations;
    for (const BinHit &hit : hits) {
        // The bin at the scroll position lands in the middle of the grid.
        const int gridRow = hit.row - scrollRow + rowCount / 2;
        const int gridColumn = hit.col - scrollCol + columnCount / 2;
        if (gridRow < 0)
            moreAbove = true;
        else if (gridRow >= rowCount)
            moreBelow = true;
        else if (gridColumn < 0)
            moreLeft = true;
        else if (gridColumn >= columnCount)
            moreRight = true;
        else {
            grid[size_t(gridRow)][size_t(gridColumn)].append(hit.filament);
            saturations.insert(hit.filament.get(), hit.saturation);
        }
    }

    const double targetLstar = description.lstar;
    const int wantedSaturation = targetSaturation;
    // Order within a cell: owned first, then saturation nearest the target's, or the strongest
    // when there is no target, then nearest lightness. Name and brand settle ties, so the order
    // does not depend on the input list.
    const auto cellOrder = [&](const FilamentDefPtr &a, const FilamentDefPtr &b) {
        if (a->owned != b->owned)
            return a->owned;
        const int sa = saturations.value(a.get());
        const int sb = saturations.value(b.get());
        if (wantedSaturation != -1) {
            const int da = std::abs(sa - wantedSaturation);
            const int db = std::abs(sb - wantedSaturation);
            if (da != db)
                return da < db;
        } else if (sa != sb) {
            return sa > sb;
        }
        const double la = std::abs(a->lab.L - targetLstar);
        const double lb = std::abs(b->lab.L - targetLstar);
        if (la != lb)
            return la < lb;
        const int byName = QString::compare(a->name, b->name, Qt::CaseSensitive);
        if (byName != 0)
            return byName < 0;
        return QString::compare(a->brand, b->brand, Qt::CaseSensitive) < 0;
    };

    for (int r = 0; r < rowCount; ++r) {
        for (int c = 0; c < columnCount; ++c) {
            QList<FilamentDefPtr> &position = grid[size_t(r)][size_t(c)];
            if (position.isEmpty())
                continue;
            // Must precede picking the cell's filament, since the first entry represents the whole
            // stack.
            std::sort(position.begin(), position.end(), cellOrder);
            OverlayCell cell;
            cell.filament = position.first();
            cell.pos = QPointF(c * pitchX + marginLeft, r * pitchY + marginTop);
            cell.rect = QRectF(cell.pos, QSizeF(kSwatchSize, kSwatchSize));
            cell.valid = true;
            cell.row = r;
            cell.col = c;
            cell.count = int(position.size());
            cells.append(cell);
        }
    }
    // Comes last because cells has to be complete by then.
    refindCells();
}
