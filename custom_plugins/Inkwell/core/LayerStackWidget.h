#pragma once

#include "NestingRecords.h"

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <vector>

// The model's filament layers as a stack of coloured blocks, edited by
// dragging. Column 0 ("Base") holds the layers that stay in the base; every
// nest adds a column ("Nest %1") with the block of layers it lifts out, drawn
// standing on its anchor, the lower layer of the same filament. Dragging a
// base layer onto a lower layer of its filament makes a nest; dragging a nest
// column onto another such layer moves it; dropping it on the zone above the
// column holding its anchor removes it with the nests standing on it. Every
// completed change emits nestingChanged().
//
// Compact mode is a small read-only thumbnail: no headers, labels, hatching
// or hover highlight.
class LayerStackWidget : public QWidget
{
    Q_OBJECT

public:
    struct LayerInfo
    {
        int layerIndex = 0;
        QString name;
        QColor color;
    };

    struct StackColumn
    {
        int upperLayerIndex = -1;
        int lowerLayerIndex = -1;
        std::vector<LayerInfo> layers; // bottom first
    };

    struct HitResult
    {
        int column = -1;
        int layer = -1; // position within the column's layers
        bool header = false;
    };

    explicit LayerStackWidget(QWidget* parent = nullptr);

    // Sets the stack and empties the nesting (set the stack first).
    void setFilamentStack(const std::vector<QString>& names, const std::vector<QColor>& colors);
    // Shows the active points among these. Points that do not fit the stack
    // (0 <= lower < upper < layer count - 1) and a second point on an upper
    // layer already taken are left out.
    void applyNesting(const std::vector<NestingPoint>& points);
    std::vector<NestingPoint> activeNests() const;
    void resetToOriginal();

    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    void setHighlightedColumn(int column);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The displayed columns, base first, and their geometry in pixels.
    const std::vector<StackColumn>& stackColumns() const { return m_columns; }
    int pad() const;
    int colGap() const;
    int hdrH() const;
    int columnWidth() const;
    int columnXOffset(int col) const;
    QRect columnRect(int col) const;
    QRect headerRect(int col) const;
    int maxLayerCount() const;
    int layerHeight() const;
    int columnBottomY(int col) const;
    QRect layerRect(int col, int j) const;
    QRect dropZoneRect(int col) const;

signals:
    void nestingChanged();
    void columnHovered(int colIndex);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    HitResult hitTest(const QPoint& point) const;
    bool canNestFrom(int layer) const;
    std::vector<int> validDropTargets(int layer) const;
    int computeInsertionColumn() const;
    int columnOfLayer(int layerIndex, int* position = nullptr) const;
    const LayerInfo* findLayer(int layerIndex, int* column = nullptr, int* position = nullptr) const;
    void rebuildColumns();
    void cancelDrag();
    void resetDrag();
    void startDrag();
    int chooseTarget(const QPoint& pos) const;
    void updateHoverCursor(const HitResult& hit);

    void paintAnchorBands(class QPainter& p, std::vector<int>& bandAnchors) const;
    void paintColumn(class QPainter& p, int t, const std::vector<int>& bandAnchors) const;
    void paintDragOverlay(class QPainter& p) const;

    std::vector<QString> m_filamentNames;
    std::vector<QColor> m_filamentColors;
    std::vector<StackColumn> m_columns;
    std::vector<NestingPoint> m_nests;
    bool m_dragging = false;
    int m_dragLayer = -1;
    int m_dragColumn = -1;
    QPoint m_lastMousePos;
    QPoint m_pressPos;
    std::vector<int> m_validTargets;
    std::vector<LayerInfo> m_dragLayers;
    std::vector<NestingPoint> m_liftedNests;
    bool m_nestsLifted = false;
    int m_sourceColumn = -1;
    int m_dropTargetLayer = -1;
    int m_insertionColumn = -1;
    int m_hoveredColumn = -1;
    int m_highlightedColumn = -1;
    bool m_compact = false;
};
