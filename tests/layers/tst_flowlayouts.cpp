/*
 * Checks two layouts by handing them widgets with fixed size hints and comparing the rectangles,
 * column counts and heights that come out. No window is shown: setGeometry and heightForWidth are
 * called directly, which keeps the numbers free of window manager and style effects where margins
 * and spacings are given. A test builds a host on the stack, hangs the layout and its blocks on
 * it, lays out, and then often changes a hint, a width or a visibility and measures again. The
 * grid remembers its column count and measured height between calls, so the order of resizing,
 * invalidating and measuring matters in its tests.
 */
#include "layers/DynamicFlowGrid.h"
#include "layers/FlowLayout.h"

#include <QScrollArea>
#include <QtTest>
#include <QWidget>

namespace {
// A widget with a fixed preferred size.
class Block : public QWidget
{
public:
    Block(QSize hint, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_Hint(hint)
    {
    }
    QSize sizeHint() const override { return m_Hint; }
    // Same as sizeHint, so a layout gets one answer whichever of the two it asks for.
    QSize minimumSizeHint() const override { return m_Hint; }
    void setHint(QSize hint)
    {
        m_Hint = hint;
        // Tells the layout system that the hint changed. gridMeasureFollowsHintsAndWidth relies on
        // it, because that test does not call the grid itself after changing a hint.
        updateGeometry();
    }

private:
    QSize m_Hint;
};
} // namespace

class TestFlowLayouts : public QObject
{
    Q_OBJECT
private slots:
    void flowWrapsToTheWidth();
    void flowGivesAnOversizedItemItsOwnLine();
    void flowSkipsHiddenWidgets();
    void flowRestoresTheParentsSizePolicy();
    void flowEmptyMinimumSize();
    void gridCountsColumnsFromTheWidth();
    void gridColumnCountHasHysteresis();
    void gridSmallWidthChangesKeepTheCount();
    void gridPinnedRowsComeFirst();
    void gridIgnoresRowsAtOrAboveTheLimit();
    void gridRedealsWhenAWidgetHides();
    void gridReadsTheScrollAreasViewport();
    void gridHonoursMaxColumns();
    void gridMeasureFollowsHintsAndWidth();
};

void TestFlowLayouts::flowWrapsToTheWidth()
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 0, 4, 4);
    QList<Block*> blocks;
    for (int i = 0; i < 3; ++i) {
        blocks << new Block(QSize(100, 20));
        flow->addManagedWidget(blocks.last());
    }
    // Two blocks need 100 + 4 + 100 = 204 and fit into 250. A third would need 308, so it starts a
    // new line at y = 20 + 4 = 24.
    flow->setGeometry(QRect(0, 0, 250, 100));
    QCOMPARE(blocks[0]->geometry(), QRect(0, 0, 100, 20));
    QCOMPARE(blocks[1]->geometry(), QRect(104, 0, 100, 20));
    QCOMPARE(blocks[2]->geometry(), QRect(0, 24, 100, 20));
    QCOMPARE(flow->heightForWidth(250), 44);
    // At 400 the full 308 fits, which leaves a single line of 20.
    QCOMPARE(flow->heightForWidth(400), 20);
    QVERIFY(flow->hasHeightForWidth());
    QCOMPARE(flow->sizeHint(), QSize(100, 20)); // the largest item's minimum
    QCOMPARE(blocks[2]->parentWidget(), &host);
}

void TestFlowLayouts::flowGivesAnOversizedItemItsOwnLine()
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 2, 4, 6);
    auto* small = new Block(QSize(50, 10));
    auto* wide = new Block(QSize(300, 30));
    auto* after = new Block(QSize(50, 10));
    flow->addManagedWidget(small);
    flow->addManagedWidget(wide);
    flow->addManagedWidget(after);
    // The margins of 2 leave 196 pixels, too few for the 300 wide block. Lines start at 2, then 2
    // + 10 + 6 = 18, then 18 + 30 + 6 = 54.
    flow->setGeometry(QRect(0, 0, 200, 200));
    QCOMPARE(small->geometry(), QRect(2, 2, 50, 10));
    QCOMPARE(wide->geometry(), QRect(2, 18, 300, 30)); // alone, overflowing
    QCOMPARE(after->geometry(), QRect(2, 54, 50, 10));
    QCOMPARE(flow->heightForWidth(200), 66); // 54 + 10 - 0 + bottom margin 2
}

void TestFlowLayouts::flowSkipsHiddenWidgets()
{
    QWidget host;
    auto* flow = new FlowLayout(&host, 0, 4, 4);
    auto* a = new Block(QSize(100, 20));
    auto* b = new Block(QSize(100, 20));
    auto* c = new Block(QSize(100, 20));
    flow->addManagedWidget(a);
    flow->addManagedWidget(b);
    flow->addManagedWidget(c);
    // The host is not shown either, yet the other blocks still take room: what counts is the
    // explicit hide(), not whether a widget is on screen.
    b->hide();
    flow->setGeometry(QRect(0, 0, 250, 100));
    QCOMPARE(c->geometry().topLeft(), QPoint(104, 0));
    // A hidden widget gets no room but keeps its item and its index.
    QCOMPARE(flow->count(), 3);
    QLayoutItem* taken = flow->takeAt(1);
    QVERIFY(taken);
    QCOMPARE(taken->widget(), b);
    // takeAt hands the item over to the caller. Deleting the item leaves the widget alone, which
    // stays a child of the host.
    delete taken;
    QCOMPARE(flow->count(), 2);
    QVERIFY(!flow->takeAt(5));
    QVERIFY(!flow->itemAt(-1));
}

void TestFlowLayouts::flowRestoresTheParentsSizePolicy()
{
    QWidget host;
    host.setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* flow = new FlowLayout(&host, -1, -1, -1);
    // The constructor replaces the host's policy with Preferred and stores the old one in a
    // dynamic property of the host.
    QCOMPARE(host.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(host.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    QVERIFY(host.property(FlowLayout::OriginalPolicyProperty).isValid());
    flow->addManagedWidget(new Block(QSize(10, 10)));
    // The style's spacing: a line of one item still lays out.
    flow->setGeometry(QRect(0, 0, 100, 100));
    // Destroying the layout puts the stored policy back and removes the property, so a later
    // layout on the same host starts from the real policy.
    delete flow;
    QCOMPARE(host.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(host.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    QVERIFY(!host.property(FlowLayout::OriginalPolicyProperty).isValid());
}

void TestFlowLayouts::flowEmptyMinimumSize()
{
    QWidget host;
    FlowLayout* flow = new FlowLayout(&host, 3, 4, 4);
    QCOMPARE(flow->minimumSize(), QSize(5, 5)); // (-1, -1) plus the margins
    QCOMPARE(flow->expandingDirections(), Qt::Orientations());
}

void TestFlowLayouts::gridCountsColumnsFromTheWidth()
{
    QWidget host;
    host.resize(216, 100); // 208 available inside the margins of 4
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), &host);
    grid->addWidget(new Block(QSize(50, 20)));
    grid->heightForWidth(216);
    // The count is (available + spacing) / (widest hint + spacing), cut to a whole number: (208 +
    // 4) / (50 + 4).
    QCOMPARE(grid->columnCount(), 3); // 212 / 54 = 3.93
    for (int i = 0; i < 4; ++i)
        grid->addWidget(new Block(QSize(30 + 20 * i, 10 + i)));
    grid->setGeometry(QRect(0, 0, 216, 300));
    // Items 0..4 widths 50, 30, 50, 70, 90 (hint widths); the widest, 90,
    // fits two columns of 94.
    QCOMPARE(grid->columnCount(), 2);
    // Items are dealt to the columns in turn: 50, 50 and 90 go to column 0, 30 and 70 to column 1,
    // and a column is as wide as its widest item.
    QCOMPARE(grid->columnWidths(), (QList<int>{90, 70}));
    const auto* first = grid->itemAt(0)->widget();
    const auto* third = grid->itemAt(2)->widget();
    QCOMPARE(first->geometry(), QRect(4, 4, 90, 20));
    QCOMPARE(grid->itemAt(1)->widget()->geometry(), QRect(98, 4, 70, 10));
    QCOMPARE(third->geometry(), QRect(4, 26, 90, 11)); // next row below the tallest of row 0
    QCOMPARE(grid->sizeHint().width(), 90 + 70 + 4 + 8);
    // The minimum width stays at one column of 50 and does not grow to the 172 of the size hint.
    QCOMPARE(grid->minimumSize().width(), 50);
}

void TestFlowLayouts::gridColumnCountHasHysteresis()
{
    QWidget host;
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), &host);
    grid->addWidget(new Block(QSize(50, 20)));
    // Available width A gives r = (A + 4) / 54; the host adds margins of 8.
    const auto countAt = [&](int available) {
        // Host and argument get the same width, so the count does not depend on which of the two
        // the grid reads.
        host.resize(available + 8, 100);
        grid->heightForWidth(available + 8);
        return grid->columnCount();
    };
    QCOMPARE(countAt(212), 4);  // r = 4.0
    // The same range of r gives different counts depending on the count before: 4 columns survive
    // 3.31 here, while 3 columns still hold at 3.89 below. This stops the grid from flickering
    // between counts while a window is dragged.
    QCOMPARE(countAt(175), 4);  // r = 3.31: keeps 4
    QCOMPARE(countAt(168), 3);  // r = 3.19: drops to 3
    QCOMPARE(countAt(206), 3);  // r = 3.89: keeps 3
    QCOMPARE(countAt(212), 4);  // r = 4.0: grows to 4
    // Invalidating recounts from scratch.
    host.resize(183, 100);
    // Without this call the kept count of 4 would survive, as it did for the same r = 3.31 above.
    grid->invalidate();
    grid->heightForWidth(183);
    QCOMPARE(grid->columnCount(), 3); // r = 179 / 54 = 3.31 on a fresh count
}

void TestFlowLayouts::gridSmallWidthChangesKeepTheCount()
{
    QWidget host;
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), &host);
    grid->addWidget(new Block(QSize(50, 20)));
    host.resize(220, 100); // A = 212, 4 columns
    grid->heightForWidth(220);
    QCOMPARE(grid->columnCount(), 4);
    // 3 pixels narrower is below the spacing: not even looked at, although
    // a fresh count would give 3 here.
    host.resize(217, 100);
    // A fresh count would be (209 + 4) / 54 = 3.94, cut to 3.
    grid->heightForWidth(217);
    QCOMPARE(grid->columnCount(), 4);
}

void TestFlowLayouts::gridPinnedRowsComeFirst()
{
    QWidget host;
    host.resize(300, 300);
    DynamicFlowGrid::Config config;
    config.maxPinnedRows = 1;
    config.minColumnWidth = 80;
    auto* grid = new DynamicFlowGrid(config, &host);
    auto* cell = new Block(QSize(60, 20));
    auto* header = new Block(QSize(40, 15));
    grid->addWidget(cell);
    grid->addWidgetAt(header, 0, 1);
    QCOMPARE(grid->count(), 2);
    // Pinned rows take the first indices, even though the header was added after the cell.
    QCOMPARE(grid->itemAt(0)->widget(), header);
    QCOMPARE(grid->itemAt(1)->widget(), cell);
    QVERIFY(!grid->itemAt(2));
    grid->setGeometry(QRect(0, 0, 300, 300));
    QCOMPARE(header->geometry(), QRect(4, 4, 292, 15)); // full width
    // The y is 4 + 15 + 2 = 21. The cell asks for 60, but minColumnWidth lifts the column to 80.
    QCOMPARE(cell->geometry(), QRect(4, 21, 80, 20));   // below it, column width 80
    // A second widget for the same row replaces the first item.
    auto* other = new Block(QSize(40, 12));
    grid->addWidgetAt(other, 0, 1);
    // The count stays at 2, so a pinned row holds one item and the former one has left the grid.
    QCOMPARE(grid->count(), 2);
    QCOMPARE(grid->itemAt(0)->widget(), other);
    QLayoutItem* taken = grid->takeAt(0);
    QCOMPARE(taken->widget(), other);
    delete taken;
    QCOMPARE(grid->count(), 1);
}

void TestFlowLayouts::gridIgnoresRowsAtOrAboveTheLimit()
{
    QWidget host;
    auto* grid = new DynamicFlowGrid(&host); // the defaults: no pinned rows
    QCOMPARE(grid->config().maxPinnedRows, 0);
    QCOMPARE(grid->config().minColumnWidth, 50);
    QCOMPARE(grid->config().spareValue, 132);
    // Row 0 is not below the limit of 0, so the grid must leave this stack object alone: not
    // counted and not made a child of the host.
    Block header(QSize(10, 10));
    grid->addWidgetAt(&header, 0, 1);
    QCOMPARE(grid->count(), 0);
    QVERIFY(header.parentWidget() == nullptr);
}

void TestFlowLayouts::gridRedealsWhenAWidgetHides()
{
    QWidget host;
    host.resize(128, 200); // A = 120: two columns of 54 .. 60
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), &host);
    QList<Block*> blocks;
    const int widths[] = {50, 58, 40, 52};
    for (int w : widths) {
        blocks << new Block(QSize(w, 10));
        grid->addWidget(blocks.last());
    }
    grid->setGeometry(QRect(0, 0, 128, 200));
    QCOMPARE(grid->columnCount(), 2);
    // Dealt in turn, 50 and 40 share column 0 while 58 and 52 share column 1. Two columns just
    // fit: (120 + 4) / (58 + 4) = 2.
    QCOMPARE(grid->columnWidths(), (QList<int>{50, 58}));
    blocks[1]->hide(); // 50, 40, 52 remain: column 0 gets 50 and 52
    grid->setGeometry(QRect(0, 0, 128, 201));
    // Column 1 now holds the 40 wide block alone, and minColumnWidth keeps it at 50.
    QCOMPARE(grid->columnWidths(), (QList<int>{52, 50}));
    QCOMPARE(blocks[2]->geometry().x(), 4 + 52 + 4);
    QCOMPARE(blocks[3]->geometry(), QRect(4, 4 + 10 + 2, 52, 10));
}

void TestFlowLayouts::gridReadsTheScrollAreasViewport()
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.resize(120, 100);
    auto* content = new QWidget;
    content->resize(1000, 100); // wider than the viewport: must not count
    area.setWidget(content);
    area.viewport()->resize(120, 100); // as the area's own layout would once shown
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), content);
    grid->addWidget(new Block(QSize(50, 10)));
    // The argument repeats the content's 1000 pixels on purpose: the count must come from the
    // viewport, otherwise the grid would widen its own content.
    grid->heightForWidth(1000);
    // Viewport 120, minus margins 8 = 112: (112 + 4) / 54 = 2.15.
    QCOMPARE(area.viewport()->width(), 120);
    QCOMPARE(grid->columnCount(), 2);
}

void TestFlowLayouts::gridHonoursMaxColumns()
{
    QWidget host;
    host.resize(1000, 100);
    DynamicFlowGrid::Config config;
    config.maxColumns = 3;
    auto* grid = new DynamicFlowGrid(config, &host);
    grid->addWidget(new Block(QSize(50, 10)));
    grid->heightForWidth(1000);
    // Uncapped, (992 + 4) / 54 would give 18 columns.
    QCOMPARE(grid->columnCount(), 3);
}

void TestFlowLayouts::gridMeasureFollowsHintsAndWidth()
{
    // The grid keeps its measured height between layouts; it must follow
    // an item that grows, an item hidden or shown, and a narrower host,
    // none of which goes through the grid's own calls.
    QWidget host;
    host.resize(216, 300); // A = 208: three columns of 50
    auto* grid = new DynamicFlowGrid(DynamicFlowGrid::Config(), &host);
    QList<Block*> blocks;
    for (int i = 0; i < 4; ++i) {
        blocks << new Block(QSize(50, 20));
        grid->addWidget(blocks.last());
    }
    // Margins 4 + 4, rows of 20 with spacing 2, and 10 below.
    QCOMPARE(grid->heightForWidth(216), 4 + 20 + 2 + 20 + 4 + 10);
    QCOMPARE(grid->sizeHint().height(), 60);
    // The second row grows from 20 to 40, so the kept height of 60 must become 80.
    blocks[3]->setHint(QSize(50, 40));
    QCOMPARE(grid->heightForWidth(216), 4 + 20 + 2 + 40 + 4 + 10);
    QCOMPARE(grid->minimumSize().height(), 80);
    blocks[3]->hide();
    QCOMPARE(grid->heightForWidth(216), 4 + 20 + 4 + 10);
    blocks[3]->show();
    QCOMPARE(grid->heightForWidth(216), 80);
    host.resize(66, 300); // A = 58: one column
    QCOMPARE(grid->heightForWidth(66), 4 + 20 + 2 + 20 + 2 + 20 + 2 + 40 + 4 + 10);
    // (58 + 4) / 54 = 1.15, so the four blocks stand below each other and the height adds up to
    // 124.
    QCOMPARE(grid->columnCount(), 1);
}

QTEST_MAIN(TestFlowLayouts)
#include "tst_flowlayouts.moc"
