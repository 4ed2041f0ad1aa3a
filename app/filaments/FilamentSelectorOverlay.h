#pragma once

#include "filaments/FilamentDef.h"
#include "filaments/OverlayCell.h"

#include <QColor>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

// A floating panel showing the library's filaments of one type as swatches
// on a plane of hue (across) and lightness (down), both relative to a target
// colour when one is set. Filaments sharing a grid position are stacked,
// owned first and then by closeness to the target.
class QMimeData;
class QPainter;
class QScreen;

class FilamentSelectorOverlay : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSwatchSize = 28;
    static constexpr float kMinScale = 0.5f;
    static constexpr float kMaxScale = 6.0f;

    explicit FilamentSelectorOverlay(QWidget *parent = nullptr);
    ~FilamentSelectorOverlay() override;

    void setFilaments(const QList<FilamentDefPtr> &filaments);
    void setTypes(const QStringList &types);
    // Centres the overlay on a colour: stored, the view recentred on the
    // filament nearest to it, and the grid rebuilt. An invalid colour clears
    // the target.
    void setTargetColor(const QColor &color);
    void rebuildGrid(const QColor &target);

    // The visible grid's size; clamped to 3..41 rows and 3..121 columns.
    // The window sets it from its own size.
    void setGridSize(int rows, int columns);
    void setScale(float value);
    void setShowOwned(bool on);
    void setShowUnowned(bool on);
    void scrollBy(int rowStep, int columnStep);

    const QList<OverlayCell> &gridCells() const { return cells; }
    // Filaments at a grid position in cell order; empty outside the grid.
    QList<FilamentDefPtr> filamentsAt(int row, int column) const;
    int gridRows() const { return rows; }
    int gridColumns() const { return cols; }
    float binScale() const { return scale; }
    int scrollRowPosition() const { return scrollRow; }
    int scrollColumnPosition() const { return scrollCol; }
    QRect hitExtent() const { return QRect(QPoint(minCol, minRow), QPoint(maxCol, maxRow)); }
    bool hasMoreAbove() const { return moreAbove; }
    bool hasMoreBelow() const { return moreBelow; }
    bool hasMoreLeft() const { return moreLeft; }
    bool hasMoreRight() const { return moreRight; }
    bool isRecenterPending() const { return recenterPending; }
    QColor target() const { return targetColor; }
    bool showsOwned() const { return showOwned; }
    bool showsUnowned() const { return showUnowned; }

    // Where a filament of this colour lands in the bin plane for a target
    // (invalid: none) at a scale: {row, column}, or nothing when it takes no
    // part (achromatic, faint, outside the hue window or the plane).
    static std::optional<std::pair<int, int>> binOf(const QColor &filament, double filamentLstar,
                                                    const QColor &target, float scale);

    // The window: placement over the parent, visibility.
    void setWidthFraction(float fraction);
    float widthFractionValue() const { return widthFraction; }
    void relayout();
    void onApplicationStateChanged(Qt::ApplicationState state);
    bool isAutoHidden() const { return autoHidden; }
    bool eventFilter(QObject *watched, QEvent *event) override;

    // Hit test: the unfolded stack first, then the grid.
    std::optional<OverlayCell> cellAt(const QPointF &point) const;
    const QList<OverlayCell> &stackSwatches() const { return stackCells; }
    std::optional<OverlayCell> hovered() const { return hoveredCell; }
    // What a drag of the filament carries: its uuid as "text/uuid".
    static QMimeData *mimeDataFor(const FilamentDefPtr &filament);
    QPixmap dragPixmap(const FilamentDefPtr &filament) const;

    static std::pair<QColor, QColor> contrastColors(const QColor &color); // background, text
    static QString colorDescription(const QColor &color);
    QString toolTipText(const FilamentDefPtr &filament) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void hideEvent(QHideEvent *event) override;

    // Runs the drag; blocks until the drop. Separate so that tests can
    // check everything up to it.
    virtual void execDrag(const FilamentDefPtr &filament);

private slots:
    void parentVisibilityMaybeChanged();

private:
    QScreen *screenForOverlay() const;
    void showAgain();
    void autoHide();
    void expandStack(int row, int column, const QPointF &point);
    void clearStack();
    void paintSwatch(QPainter &painter, const OverlayCell &cell) const;
    void paintToolTip(QPainter &painter, const OverlayCell &cell) const;
    void paintEdgeHints(QPainter &painter) const;
    // After a rebuild the cells are new: the hovered swatch is found again
    // under the mouse, a pending press is dropped.
    void refindCells();

protected:
    int spacing = 10;
    float scale = 1.0f;
    QList<FilamentDefPtr> filamentList;
    std::optional<QHash<QString, QList<FilamentDefPtr>>> typeGroups;
    QStringList types;
    QList<OverlayCell> cells;
    QList<OverlayCell> stackCells;
    std::vector<std::vector<QList<FilamentDefPtr>>> grid;
    int pitchX = 38;
    int pitchY = 38;
    int marginLeft = 10;
    int marginTop = 50;
    int rows = 9;
    int cols = 15;
    int cornerRadius = 12;
    int scrollRow = 0;
    int scrollCol = 0;
    int minRow = 0;
    int maxRow = 0;
    int minCol = 0;
    int maxCol = 0;
    bool moreAbove = false;
    bool moreBelow = false;
    bool moreLeft = false;
    bool moreRight = false;
    bool showOwned = true;
    bool showUnowned = true;
    float widthFraction = 0.9f;
    QColor targetColor;
    int targetSaturation = -1;
    bool recenterPending = false;
    int expandedRow = -1;
    int expandedCol = -1;

    QRectF stackPanelRect;
    QRectF stackHoverRect;
    // Copies, so that a rebuild never leaves them pointing at freed cells.
    std::optional<OverlayCell> hoveredCell;
    std::optional<OverlayCell> pressedCell;
    QPointF hoverPos;
    QPoint pressPos;
    bool dragging = false;
    bool autoHidden = false;
};
