#pragma once

#include <QLayout>
#include <QList>
#include <QMap>

// A grid whose column count follows the width of the surrounding viewport;
// every column is as wide as its widest item. A few full-width rows can be
// pinned above the grid. The column count is sticky: it is recounted only when
// the width moves by at least the horizontal spacing, and it drops only once
// the fractional count falls 0.75 below it, so a scroll bar coming and going
// does not make the grid flip between two counts.
class DynamicFlowGrid : public QLayout
{
    Q_OBJECT
public:
    struct Config
    {
        int maxPinnedRows = 0;      // addWidgetAt accepts rows below this only
        bool spareFlag = false;     // kept with the configuration, not read
        int minColumnWidth = 50;    // also the layout's minimum width
        int maxColumns = -1;        // 0 or less: no limit
        int horizontalSpacing = 4;  // also the width change that recounts columns
        int verticalSpacing = 2;
        int spareValue = 132;       // kept with the configuration, not read
    };

    explicit DynamicFlowGrid(QWidget* parent = nullptr);
    DynamicFlowGrid(Config config, QWidget* parent);
    ~DynamicFlowGrid() override;

    void addWidget(QWidget* widget);
    void insertWidget(int index, QWidget* widget);
    // Pins a full-width row above the grid; the last argument is not used.
    void addWidgetAt(QWidget* widget, int row, int span);

    const Config& config() const { return m_Config; }
    int columnCount() const { return m_Columns; }
    QList<int> columnWidths() const { return m_ColumnWidths; }

    bool eventFilter(QObject* object, QEvent* event) override;
    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    void invalidate() override;

private:
    int doLayout(const QRect& rect, bool testOnly) const;
    // The height doLayout answers without placing, kept until the grid is
    // invalidated or the available width changes.
    int measuredHeight() const;
    void updateColumns() const;
    int availableWidth() const;
    void adopt(QWidget* widget);
    bool ownsGridWidget(QObject* object) const;

    Config m_Config;
    QList<QLayoutItem*> m_Items;
    QMap<int, QLayoutItem*> m_Pinned;
    // The column state is recomputed lazily inside the const layout queries.
    mutable int m_Columns = 1;
    mutable int m_LastWidth = 0;
    mutable QList<int> m_ColumnWidths;
    mutable bool m_ColumnsValid = false;
    mutable bool m_HeightValid = false;
    mutable int m_Height = 0;
    mutable int m_HeightAvailable = 0;
};
