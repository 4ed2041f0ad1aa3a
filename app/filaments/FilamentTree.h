#pragma once

#include "filaments/FilamentDef.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

class DynamicFlowGrid;
class FilamentRow;
class QLabel;

// How the tree orders rows. The keys are computed once per record and sort,
// so a comparison never converts colours or measures colour distances.
namespace FilamentOrder {

// Where a colour sits in the hue order around a reference colour; smaller
// keys come first.
struct HueKey
{
    int group = 0;        // greyish against a chromatic reference: 1
    int ring = 0;         // hue sectors away from the reference's sector
    int side = 0;         // 0 on the positive side of the reference, else 1
    double within = 0.0;  // distance, lightness or hue gap inside the ring

    bool operator<(const HueKey& other) const;
};

// The reference of a hue-order sort: its Lab, greyishness and hue are
// worked out once.
class HueReference
{
public:
    explicit HueReference(const QColor& reference);
    HueKey keyFor(const QColor& colour, const Lab& lab) const;
    bool isGreyish() const { return m_greyish; }

private:
    Lab m_lab;
    int m_hue = 0;
    bool m_greyish = false;
};

// A record's colour is greyish when it is very dark, very light or dull
// (HSL lightness and HSL saturation).
bool isGreyishColour(const QColor& colour);
// The 60-degree hue sector a hue falls into, centred on 0, 60 ... 300.
int hueSector(int hue);
// A hue difference brought into -180 .. 180.
int wrapHue(int difference);
// abs(reference TD - TD) + CIEDE2000 distance to the reference colour.
double filamentScore(const Lab& referenceLab, double referenceTD, const FilamentDef& record);

} // namespace FilamentOrder

// The filament library as framed rows in four stacked categories:
// favourites, the open project's filaments, owned and unowned. Only the owned
// and unowned rows are the library's rows proper (one per record); the
// favourite and project rows are extra rows for the same records. Row edits
// are relayed as signals that the window connects to the library.
//
// Rows are only ever deleted later: the tree's slots run inside the
// emitting row's own signal.
class FilamentTree : public QWidget
{
    Q_OBJECT
public:
    enum class Category { Favorites = 0, Project = 1, Owned = 2, Unowned = 3 };

    FilamentTree(QStringList types, std::map<QString, bool> brandVisibility, QWidget* parent = nullptr);
    ~FilamentTree() override;

    void destroyRow(FilamentDefPtr filament, bool emitDeleted);
    void clearRows();
    void setTypes(QStringList types);
    // Sorts one category by the stored key, direction and references.
    void sortCategory(Category category);

    // Read access for the window and the tests.
    QStringList filamentTypes() const { return types; }
    QString currentSortKey() const { return sortKey; }
    bool isSortAscending() const { return sortAscending; }
    QColor currentSortColor() const { return sortColor; }
    float currentSortTransmissivity() const { return sortTransmissivity; }
    QString currentFilter() const { return filterText; }
    bool isOwnedOpen() const { return ownedVisible; }
    bool isUnownedOpen() const { return unownedVisible; }
    bool keepsOwnedVisible() const { return keepOwnedVisible; }
    const std::set<QString>& hiddenBrandSet() const { return hiddenBrands; }
    QWidget* categoryContainer(Category category) const;
    QLabel* categoryHeader(Category category) const;
    DynamicFlowGrid* categoryGrid(Category category) const;
    // The rows of a category in layout order.
    QList<FilamentRow*> rowsOf(Category category) const;
    // The library row of a record (by record identity), or null.
    FilamentRow* libraryRow(const FilamentDefPtr& filament) const;
    int libraryRowCount() const { return int(rows.size()); }

signals:
    void FilamentTypeChanged(FilamentDefPtr filament);
    void FilamentModified(FilamentDefPtr filament);
    void FilamentDeleted(FilamentDefPtr filament);
    void FilamentAdded(FilamentDefPtr filament, bool select);
    void LaunchTDDialog();

public slots:
    void AddFilament(FilamentDefPtr filament, bool sort = true);
    void ChangedOwnership();
    void Sort(QString key);
    void ColorSort(QColor color);
    void FilamentSort(QColor color, float td);
    void RemoveFilament(FilamentDefPtr filament);
    void ChangeFilamentType(FilamentDefPtr filament);
    void FilamentUpdate(FilamentDefPtr filament);
    void UpdateFilamentRow(FilamentDefPtr filament);
    void UpdateFilter(QString filter);
    void HideFilamentBrand(QString brand, bool hide, bool showOwned);
    void HideFilamentTypeAndBrand(QString type, QString brand, bool hide, bool showOwned);
    void HandleEditRequest(FilamentDefPtr filament);
    void setFontParams(float adjustment, bool bold);
    void setProjectFilaments(QSet<QUuid> uuids, QSet<QUuid> disabledUuids = {},
                             QMap<QUuid, FilamentDefPtr> filamentDefs = {});
    void setCategoryVisibility(bool showFavorites, bool showProject, bool showOwned, bool showUnowned);
    void refreshFavorites();
    void refreshHighlights();
    void onFavoriteToggled(FilamentDefPtr filament);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class SortKind { None, Brand, ColorName, Color, Filament, TransmissionDistance };

    struct CategoryView
    {
        QWidget* container = nullptr;
        DynamicFlowGrid* grid = nullptr;
        QLabel* header = nullptr;
    };

    CategoryView& view(Category category) { return categories[size_t(category)]; }
    const CategoryView& view(Category category) const { return categories[size_t(category)]; }
    static Category categoryOf(const FilamentDef& record);
    SortKind sortKindOf(const QString& key) const;

    FilamentRow* createCategoryRow(const FilamentDefPtr& filament);
    void connectRow(FilamentRow* row);
    void syncRows(const FilamentDefPtr& record, FilamentRow* except);
    void discardRow(FilamentRow* row);
    void discardCategoryRows(std::vector<FilamentRow*>& list, Category category);

    bool isBrandHidden(const FilamentDef& record) const;
    bool isFavorite(const FilamentDef& record) const;
    void refreshCaptionRow(Category category);
    void finishLayoutChange(Category category);
    // keepVisibility: only the order changes (the filter's colour shortcut).
    // added: rows appended since the category was last sorted, in the order
    // they came, to be ordered as one sort after each addition would have
    // ordered them.
    void sortRowsOf(Category category, SortKind kind, const QColor& referenceColour, double referenceTD,
                    bool ascending, bool keepVisibility = false, const std::vector<FilamentRow*>& added = {});
    // Rows added with a sort wait for one sort of their category, done when
    // control returns to the event loop or before anything reads or changes
    // the rows, whichever comes first.
    void sortPendingRows();
    void settleSorts() const { const_cast<FilamentTree*>(this)->sortPendingRows(); }
    // Adds a row for the record; a duplicate's row goes beside `sendingRow`,
    // the row it was duplicated from.
    void addRow(FilamentDefPtr filament, bool sort, FilamentRow* sendingRow);
    // The words of the filter box that every shown row matches (none for a
    // colour shortcut).
    QStringList filterWords() const
    {
        return filterText.startsWith(u'#') ? QStringList() : filterText.split(u' ');
    }
    // Whether a sort leaves the row of a library category shown.
    bool shownAfterSort(Category category, const FilamentRow* row, const QStringList& words) const;
    void sortAll(SortKind kind, const QColor& referenceColour, double referenceTD, bool ascending);
    void showOpenState(Category category, bool open);
    bool isOpenText(Category category) const;
    QString openText(Category category) const;
    QString closedText(Category category) const;
    void updateProjectHeader();

    // Showing a row in a shown tree makes the window lay out the row's
    // category and the tree at once, which for many rows costs a layout per
    // row. After a few such changes the layouts are held until the changes
    // are done, so the window lays the tree out once.
    void setRowVisible(FilamentRow* row, bool visible);
    // Gives many rows their visibility at once. Only rows whose state
    // changes are touched; when more than a few change, the layouts are
    // held before the first one, so no row makes the window lay out.
    using RowVisibility = std::vector<std::pair<FilamentRow*, bool>>;
    void applyRowVisibility(const RowVisibility& wanted, bool blockRowSignals);
    void holdLayouts();
    void releaseLayouts();
    void deferLayoutRelease();
    // Keeps the layouts held by setRowVisible until the outermost batch ends
    // (or, after AddFilament, until control returns to the event loop).
    class VisibilityBatch
    {
    public:
        explicit VisibilityBatch(FilamentTree& tree);
        ~VisibilityBatch();
        VisibilityBatch(const VisibilityBatch&) = delete;
        VisibilityBatch& operator=(const VisibilityBatch&) = delete;

    private:
        FilamentTree& m_tree;
    };
    // Drops the repaint that Qt queues for every widget it shows when the
    // widget is out of sight (see FilamentTree.cpp).
    void watchRepaints(FilamentRow* row);
    QObject* repaintFilter = nullptr;

    struct
    {
        int depth = 0;
        int changes = 0;
        bool restoreQueued = false;
        bool layoutsHeld = false;
    } bulk;

    QStringList types;
    QString sortKey;
    QColor sortColor = QColor(QStringLiteral("white"));
    float sortTransmissivity = 1.0f;
    bool sortAscending = true;
    QString filterText;
    bool ownedVisible = true;
    bool unownedVisible = true;
    bool favoritesVisible = true;
    bool projectVisible = true;
    bool keepOwnedVisible = true;
    std::set<QString> hiddenBrands;
    QSet<QUuid> projectUuids;
    QSet<QUuid> disabledUuids;
    std::map<FilamentDefPtr, QPointer<FilamentRow>> rows;
    std::vector<FilamentRow*> favoriteRows;
    std::vector<FilamentRow*> projectRows;
    float fontAdjustment = 0.0f;
    bool fontBold = true;

    std::array<CategoryView, 4> categories;
    std::array<std::vector<FilamentRow*>, 4> unsortedRows;
    bool pendingSortQueued = false;
};
