/*
 * Drives the layer stack widget with synthetic mouse events and checks its columns, geometry,
 * cursor, signals and painted pixels. Each test gets a fresh widget, which show() fills with a
 * stack given as comma-separated names and with a list of nests. Gestures are aimed at rectangles
 * the widget itself reports, and results are read back as short texts such as "0 1 2 | 3 4 5", one
 * group for each column from the base rightwards. A drag lifts layers out of the columns at once,
 * but nestingChanged may come only when a drop alters the nests.
 */
#include "LayerStackWidget.h"

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <map>
#include <memory>

namespace {

// Names outside the table share one purple, so the L0 to L10 stack of columnOrder is a stack of
// one colour with differing names.
QColor colorOf(const QString& name)
{
    static const QHash<QString, QColor> colors{
        {"White", QColor(255, 255, 255)}, {"Black", QColor(0, 0, 0)},     {"Red", QColor(220, 0, 0)},
        {"Blue", QColor(0, 0, 230)},      {"Yellow", QColor(250, 240, 0)}, {"Green", QColor(0, 200, 0)},
    };
    return colors.value(name, QColor(150, 0, 150));
}

// The two lists run in parallel, bottom layer first, in the form setFilamentStack takes them.
struct Stack
{
    std::vector<QString> names;
    std::vector<QColor> colors;
};

// Empty parts are skipped, so an empty text gives a stack of no layers and not one layer with an
// empty name. emptyStack depends on this.
Stack stackOf(const QString& text)
{
    Stack s;
    for (const QString& n : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        s.names.push_back(n);
        s.colors.push_back(colorOf(n));
    }
    return s;
}

// The indices are not checked, so the tests can also make unusable points: point(3, 3) gets -1
// layers between. The 1.5 mm is a mark that shows later whether the widget kept a nest as given or
// made it anew with 0.
NestingPoint point(int upper, int lower, bool active = true)
{
    NestingPoint p;
    p.upperLayerIndex = upper;
    p.lowerLayerIndex = lower;
    p.active = active;
    p.heightSavedMm = 1.5f;
    p.layersBetween = upper - lower - 1;
    return p;
}

// Writes each nest as upper/lower in the order the widget reports them, so comparing the text
// checks the order too.
QString nestsText(const std::vector<NestingPoint>& nests)
{
    QStringList parts;
    for (const NestingPoint& p : nests)
        parts << QStringLiteral("%1/%2").arg(p.upperLayerIndex).arg(p.lowerLayerIndex);
    return parts.join(QLatin1Char(','));
}

// Layers are listed by their index in the whole stack, not by their place in the column. "0 1 2 |
// 3 4 5" is a base of three layers with a nest that starts at layer 3.
QString columnsText(const LayerStackWidget& w)
{
    QStringList cols;
    for (const auto& c : w.stackColumns()) {
        QStringList layers;
        for (const auto& l : c.layers)
            layers << QString::number(l.layerIndex);
        cols << layers.join(QLatin1Char(' '));
    }
    return cols.join(QStringLiteral(" | "));
}

// The colour most pixels of the rectangle (inset by 4) show: the fill, not
// its outline, hatch or label.
QColor dominantColor(const QImage& image, const QRect& rect)
{
    // The alpha byte is forced to opaque so that equal colours are counted together. On a tie the
    // smaller value wins, because the map is walked in ascending order and only a larger count
    // replaces the best. A rectangle with nothing left after the inset gives black, which would
    // wrongly suit a check for Black.
    std::map<QRgb, int> counts;
    const QRect inner = rect.adjusted(4, 4, -4, -4);
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y) | 0xFF000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts) {
        if (n > most) {
            best = rgb;
            most = n;
        }
    }
    return QColor::fromRgb(best);
}

// Compares channel by channel, so a colour passes only if red, green and blue each lie within the
// tolerance. Outline checks pass 40 in place of 12 to allow for blending at the edges.
bool near(const QColor& a, const QColor& b, int tolerance = 12)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

QPoint centerOf(const QRect& r)
{
    return r.center();
}

// A pointer move with no button held, delivered at once (QTest moves the
// real pointer for that, whose events arrive later).
void hover(QWidget* widget, const QPoint& pos)
{
    // sendEvent delivers before it returns and does not take ownership, so the event can live on
    // the stack and the cursor can be checked on the next line.
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(widget->mapToGlobal(pos)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &move);
}

// Pictures are written only when the environment variable names a directory. An ordinary run
// leaves no files behind.
void saveShot(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("INKWELL_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        image.save(QDir(dir).filePath(name));
}

} // namespace

// The widget is the only state the tests share, and init() and cleanup() replace it around every
// test and every data row. No nest, drag or compact setting can leak from one to another.
class TestLayerStack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStack();
    void geometry_data();
    void geometry();
    void ghostColumnReservesWidth();
    void columnOrder();
    void applyNestingSkipsUnusablePoints();
    void clickIsNoDrag();
    void makeNest();
    void moveNest();
    void removeNestWithDependants();
    void dropWithoutTargetRestores();
    void leavingCancels();
    void topLayerNeverStartsANest();
    void hoverCursorAndSignal();
    void renderedColours();
    void resetEmits();

private:
    std::unique_ptr<LayerStackWidget> m_widget;
    void show(const QString& stack, const std::vector<NestingPoint>& nests, QSize size = QSize(700, 400));
};

void TestLayerStack::initTestCase()
{
    // The real pointer stays away from the widgets, so only the test's own
    // events hover them.
    QCursor::setPos(QPoint(1900, 1060));
}

// Qt Test calls this before each test function and each data row, so a test may change the widget
// freely.
void TestLayerStack::init()
{
    m_widget = std::make_unique<LayerStackWidget>();
}

void TestLayerStack::cleanup()
{
    m_widget.reset();
}

// The stack has to be set before the nests, because setFilamentStack drops the nests it finds. A
// failed wait returns only from this helper: the calling test is marked as failed but runs on.
void TestLayerStack::show(const QString& stack, const std::vector<NestingPoint>& nests, QSize size)
{
    const Stack s = stackOf(stack);
    m_widget->setFilamentStack(s.names, s.colors);
    m_widget->applyNesting(nests);
    m_widget->setFixedSize(size);
    m_widget->move(0, 0);
    m_widget->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_widget.get()));
}

// With no layers there is no column to grab, so a whole press, move and release must pass without
// a signal.
void TestLayerStack::emptyStack()
{
    show("", {});
    QVERIFY(m_widget->stackColumns().empty());
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, QPoint(50, 300));
    QTest::mouseMove(m_widget.get(), QPoint(50, 200));
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, QPoint(50, 200));
    QCOMPARE(changed.count(), 0);
    // Nothing painted: the widget shows its background only.
    const QImage image = m_widget->grab().toImage();
    const QColor background = image.pixelColor(5, 5);
    // Every seventh pixel in both directions is enough to catch a header, column or outline while
    // keeping the number of comparisons low.
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7)
            QCOMPARE(image.pixelColor(x, y), background);
    }
}

// Worked through for 700 by 400: the column starts below an 8 pixel margin and a 24 pixel header,
// at 32, and is 400 - 32 - 8 = 360 high, so it ends at 392. Six layers would get 60 each but are
// capped at 48, which puts the top of layer 1 at 392 - 2 * 48 = 296. A second column starts at 8 +
// 160 + 16 = 184.
void TestLayerStack::geometry_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<bool>("withNest");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("colWidth");
    QTest::addColumn<int>("layerH");
    QTest::addColumn<QRect>("column0");
    QTest::addColumn<QRect>("header0");
    QTest::addColumn<QRect>("layer01");
    QTest::addColumn<QRect>("layer10");
    QTest::addColumn<QSize>("hint");

    const QString six = "White,Black,Red,Black,Blue,Yellow";
    QTest::newRow("wide, one column") << six << false << QSize(700, 400) << false << 160 << 48
                                      << QRect(8, 32, 160, 360) << QRect(8, 8, 160, 24) << QRect(8, 296, 160, 48)
                                      << QRect() << QSize(200, 256);
    // The nest's first layer stands level with its anchor (layer 1).
    QTest::newRow("wide, one nest") << six << true << QSize(700, 400) << false << 160 << 48
                                    << QRect(8, 32, 160, 360) << QRect(8, 8, 160, 24) << QRect(8, 296, 160, 48)
                                    << QRect(184, 296, 160, 48) << QSize(272, 150);
    // Here the lower limit counts: 60 pixels for six layers would be 10 each, but 28 is kept. The
    // width is under the cap of 160, so the column takes 170 - 16 = 154.
    QTest::newRow("short and narrow") << six << false << QSize(170, 100) << false << 154 << 28
                                      << QRect(8, 32, 154, 60) << QRect(8, 8, 154, 24) << QRect(8, 36, 154, 28)
                                      << QRect() << QSize(200, 256);
    // Two columns share the width: (160 - 2 * 16) / 2 = 64, and the second starts at 8 + 64 + 16 =
    // 88.
    QTest::newRow("narrow, two columns") << six << true << QSize(160, 400) << false << 64 << 48
                                         << QRect(8, 32, 64, 360) << QRect(8, 8, 64, 24) << QRect(8, 296, 64, 48)
                                         << QRect(88, 296, 64, 48) << QSize(272, 150);
    // Compact mode has margins of 2 and no header, hence the header height of 0. The column is 60
    // - 4 = 56 high, and 56 / 6 rounds down to 9.
    QTest::newRow("compact") << six << false << QSize(100, 60) << true << 30 << 9 << QRect(2, 2, 30, 56)
                             << QRect(2, 2, 30, 0) << QRect(2, 40, 30, 9) << QRect() << QSize(120, 80);
    // The nest splits the stack into two columns of three layers, so a layer gets 56 / 3, rounded
    // down to 18. The gap is 4, which puts the second column at 2 + 30 + 4 = 36.
    QTest::newRow("compact, one nest") << six << true << QSize(100, 60) << true << 30 << 18 << QRect(2, 2, 30, 56)
                                       << QRect(2, 2, 30, 0) << QRect(2, 22, 30, 18) << QRect(36, 22, 30, 18)
                                       << QSize(120, 80);
}

void TestLayerStack::geometry()
{
    QFETCH(QString, stack);
    QFETCH(bool, withNest);
    QFETCH(QSize, size);
    QFETCH(bool, compact);
    QFETCH(int, colWidth);
    QFETCH(int, layerH);
    QFETCH(QRect, column0);
    QFETCH(QRect, header0);
    QFETCH(QRect, layer01);
    QFETCH(QRect, layer10);
    QFETCH(QSize, hint);
    // Compact mode is set before the widget is shown, so the first layout already uses it.
    m_widget->setCompact(compact);
    show(stack, withNest ? std::vector<NestingPoint>{point(3, 1)} : std::vector<NestingPoint>{}, size);
    QCOMPARE(m_widget->columnWidth(), colWidth);
    QCOMPARE(m_widget->layerHeight(), layerH);
    QCOMPARE(m_widget->columnRect(0), column0);
    QCOMPARE(m_widget->headerRect(0), header0);
    QCOMPARE(m_widget->layerRect(0, 1), layer01);
    QCOMPARE(m_widget->layerRect(1, 0), layer10);
    QCOMPARE(m_widget->sizeHint(), hint);
    QCOMPARE(m_widget->minimumSizeHint(), QSize(160, 120));
    // A column that does not exist gives an empty rectangle. The rows without a nest rely on the
    // same rule for layer10.
    QCOMPARE(m_widget->layerRect(7, 0), QRect());
    QCOMPARE(m_widget->dropZoneRect(0), QRect()); // nothing dragged
}

void TestLayerStack::ghostColumnReservesWidth()
{
    show("White,Black,Red,Black,Blue,Yellow", {}, QSize(300, 400));
    QCOMPARE(m_widget->columnWidth(), 160); // one column: (300 - 16) capped at 160
    const QPoint press = centerOf(m_widget->layerRect(0, 3));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 6));
    // From the start of the drag room is kept for one more column, so the width falls from 160 to
    // 134. The release finds no target and the width goes back.
    QCOMPARE(m_widget->columnWidth(), (300 - 2 * 16) / 2);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, press + QPoint(0, 6));
    QCOMPARE(m_widget->columnWidth(), 160);
}

void TestLayerStack::columnOrder()
{
    // A on the base, B on the base, C on layer 4 inside A.
    show("L0,L1,L2,L3,L4,L5,L6,L7,L8,L9,L10", {point(9, 4), point(6, 2), point(3, 1)}, QSize(900, 500));
    std::vector<int> uppers;
    for (const auto& c : m_widget->stackColumns())
        uppers.push_back(c.upperLayerIndex);
    QCOMPARE(uppers, std::vector<int>({-1, 3, 9, 6}));
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 | 3 4 5 | 9 10 | 6 7 8"));
    for (int c = 1; c < 4; ++c)
        QVERIFY(m_widget->headerRect(c).left() > m_widget->headerRect(c - 1).right());
    // C stands on top of its anchor, layer 4 in A's column.
    QCOMPARE(m_widget->layerRect(2, 0).top(), m_widget->layerRect(1, 1).top() - m_widget->layerHeight());
}

void TestLayerStack::applyNestingSkipsUnusablePoints()
{
    // Of the two nests that start at layer 5 the first one given wins, so 5/1 stays and 5/3 goes.
    show("White,Black,Red,Black,Blue,Black,Yellow",
         {point(3, 1, false), point(5, 6), point(3, 3), point(9, 1), point(-1, 0), point(6, 1), point(5, 1),
          point(5, 3)},
         QSize(700, 400));
    // Inactive, lower above upper, lower = upper, past the stack, negative,
    // on the top layer, a second nest on layer 5: all left out.
    QCOMPARE(nestsText(m_widget->activeNests()), QStringLiteral("5/1"));
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 4 | 5 6"));
    // Painting is forced after the bad points were given, so an index past the stack that slipped
    // through would show up here.
    QVERIFY(m_widget->columnBottomY(1) > 0);
    m_widget->repaint();
}

void TestLayerStack::clickIsNoDrag()
{
    show("White,Black,Red,Black,Blue,Yellow", {});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    const QString before = columnsText(*m_widget);
    const QPoint press = centerOf(m_widget->layerRect(0, 3));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    // The distance counts as the sum of both directions. 2 + 2 = 4 is still a click, while the 5
    // pixels in makeNest start a drag.
    QTest::mouseMove(m_widget.get(), press + QPoint(2, 2)); // 4 pixels
    QCOMPARE(columnsText(*m_widget), before);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, press + QPoint(2, 2));
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_widget->activeNests().empty());
    QCOMPARE(columnsText(*m_widget), before);
}

void TestLayerStack::makeNest()
{
    show("White,Black,Red,Black,Blue,Yellow", {});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    const QPoint press = centerOf(m_widget->layerRect(0, 3));
    // Taken before the drag and still right during it: at this size the column width stays at its
    // cap of 160 and the layer height at 48, whether the column holds six layers or three.
    const QPoint target = centerOf(m_widget->layerRect(0, 1));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 5)); // the drag starts
    // The dragged block (3, 4, 5) has left the column.
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2"));
    // The pointer is still over the place it started from, which offers no target, so a drop here
    // would be refused.
    QCOMPARE(m_widget->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseMove(m_widget.get(), target + QPoint(30, 0));
    QCOMPARE(m_widget->cursor().shape(), Qt::ClosedHandCursor);

    // Mid-drag: the target outlined in green, the ghost column beside it.
    const QImage mid = m_widget->grab().toImage();
    saveShot(mid, "layerstack-mid-drag.png");
    const QRect targetRect = m_widget->layerRect(0, 1);
    const int w = m_widget->columnWidth();
    // The place of column 1 worked out by hand, since the ghost is not among the reported columns:
    // (160 + 16) * 1 + 8 = 184, level with the target layer.
    const QRect ghost((w + 16) * 1 + 8, targetRect.top(), w, targetRect.height());
    QVERIFY(near(mid.pixelColor(targetRect.left(), targetRect.center().y()), QColor(80, 220, 80), 40));
    QVERIFY(near(dominantColor(mid, ghost), colorOf("Black")));
    QVERIFY(near(mid.pixelColor(ghost.right() - 1, ghost.center().y()), QColor(80, 220, 80), 40));
    // Hovering over a target is only a preview. Listeners hear of the nest once, on release.
    QCOMPARE(changed.count(), 0);

    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, target + QPoint(30, 0));
    QCOMPARE(changed.count(), 1);
    const auto nests = m_widget->activeNests();
    QCOMPARE(nests.size(), std::size_t(1));
    QCOMPARE(nests[0].upperLayerIndex, 3);
    QCOMPARE(nests[0].lowerLayerIndex, 1);
    QCOMPARE(nests[0].sharedColorName, QStringLiteral("Black"));
    QCOMPARE(nests[0].sharedColor, colorOf("Black"));
    // Layer 2 alone lies between 3 and 1. The saved height stays 0 because the widget does not
    // work it out for a nest made by hand.
    QCOMPARE(nests[0].layersBetween, 1);
    QCOMPARE(nests[0].heightSavedMm, 0.0f);
    QVERIFY(nests[0].active);
    QVERIFY(!nests[0].includeAnchor);
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 | 3 4 5"));
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
}

void TestLayerStack::moveNest()
{
    // 5 on 4 sets Blue on Black, so applyNesting does not ask for equal filaments. The nest also
    // shows that neighbouring layers are accepted.
    show("Black,White,Black,Red,Black,Blue,Yellow", {point(4, 2), point(5, 4)});
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 | 4 | 5 6"));
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    // Grab nest 1 by its header; the nest standing on it (5/4) goes along.
    const QPoint press = centerOf(m_widget->headerRect(1));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(3, 3));
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3"));
    // Layer 0 is Black like layer 4, the first layer of the dragged nest, which makes it a target.
    const QPoint target = centerOf(m_widget->layerRect(0, 0));
    QTest::mouseMove(m_widget.get(), target);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, target);
    QCOMPARE(changed.count(), 1);
    const auto nests = m_widget->activeNests();
    QCOMPARE(nestsText(nests), QStringLiteral("4/0,5/4"));
    // The moved nest is worked out again: 4 - 0 - 1 = 3 layers between, and its old saving of 1.5
    // is dropped because it belonged to the old anchor.
    QCOMPARE(nests[0].layersBetween, 3);
    QCOMPARE(nests[0].heightSavedMm, 0.0f);
    QVERIFY(!nests[0].includeAnchor);
    QCOMPARE(nests[1].heightSavedMm, 1.5f); // kept as it was
}

void TestLayerStack::removeNestWithDependants()
{
    show("Black,White,Black,Red,Black,Blue,Black,Yellow", {point(4, 2), point(6, 4)});
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 | 4 5 | 6 7"));
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    const QPoint press = centerOf(m_widget->headerRect(1));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 8));
    // The zone above the base column, which holds the anchor, takes the
    // four dragged layers.
    const QRect zone = m_widget->dropZoneRect(0);
    // Layers 4 to 7 are in the air, the nest's own two and the two of the nest standing on it, so
    // the zone shows the height they would take up on the base.
    QCOMPARE(zone.height(), 4 * m_widget->layerHeight());
    // QRect::bottom() is the last row inside the rectangle, so one more is the row where layer 3,
    // the top of the base, begins.
    QCOMPARE(zone.bottom() + 1, m_widget->layerRect(0, 3).top());
    // Near the zone's top, so the dragged block hangs above it.
    const QPoint drop(zone.center().x(), zone.top() + 10);
    QTest::mouseMove(m_widget.get(), drop);
    QCOMPARE(m_widget->cursor().shape(), Qt::ClosedHandCursor);
    const QImage mid = m_widget->grab().toImage();
    saveShot(mid, "layerstack-remove-zone.png");
    // The zone is drawn solid green while the pointer is inside.
    QVERIFY(near(mid.pixelColor(zone.left() + 2, zone.bottom() - 10), QColor(80, 220, 80), 40));
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, drop);
    QCOMPARE(changed.count(), 1);
    // Dropping on the zone dissolves both nests, the dragged one and the one that depended on it,
    // and all eight layers return to one column.
    QVERIFY(m_widget->activeNests().empty());
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 4 5 6 7"));
}

void TestLayerStack::dropWithoutTargetRestores()
{
    show("Black,White,Black,Red,Black,Blue,Black,Yellow", {point(4, 2), point(6, 4)});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    const QPoint press = centerOf(m_widget->headerRect(1));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 8));
    // Right of every column and above every target layer.
    const QPoint nowhere(m_widget->width() - 5, 100);
    QTest::mouseMove(m_widget.get(), nowhere);
    QCOMPARE(m_widget->cursor().shape(), Qt::ForbiddenCursor);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, nowhere);
    // A refused drop puts both nests back as they were, and since nothing changed in the end, no
    // signal may be sent.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(nestsText(m_widget->activeNests()), QStringLiteral("4/2,6/4"));
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 | 4 5 | 6 7"));
}

void TestLayerStack::leavingCancels()
{
    show("Black,White,Black,Red,Black,Blue,Black,Yellow", {point(4, 2), point(6, 4)});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    QSignalSpy hovered(m_widget.get(), &LayerStackWidget::columnHovered);
    const QPoint press = centerOf(m_widget->headerRect(1));
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 8));
    QTest::mouseMove(m_widget.get(), centerOf(m_widget->layerRect(0, 0)));
    QVERIFY(m_widget->activeNests().empty()); // lifted while dragged
    // The event is sent directly because the real pointer is not used to leave the widget.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(m_widget.get(), &leave);
    QCOMPARE(nestsText(m_widget->activeNests()), QStringLiteral("4/2,6/4"));
    QCOMPARE(columnsText(*m_widget), QStringLiteral("0 1 2 3 | 4 5 | 6 7"));
    // -1 stands for no column, so a listener can drop its highlight when the pointer has gone.
    QCOMPARE(hovered.last().at(0).toInt(), -1);
    // The release that follows outside is nothing.
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, QPoint(1, 1));
    // Leaving has already ended the drag. If the release were still taken as a drop, the nests
    // could change a second time.
    QCOMPARE(changed.count(), 0);
    QCOMPARE(nestsText(m_widget->activeNests()), QStringLiteral("4/2,6/4"));
}

void TestLayerStack::topLayerNeverStartsANest()
{
    // The top Black has a Black below it at layer 0, so only its place at the top of the stack
    // rules it out. Both the cursor and a full drag onto that layer are tried.
    show("Black,White,Black", {});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    const QPoint press = centerOf(m_widget->layerRect(0, 2));
    hover(m_widget.get(), press);
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
    QTest::mousePress(m_widget.get(), Qt::LeftButton, {}, press);
    const QPoint target = centerOf(m_widget->layerRect(0, 0));
    QTest::mouseMove(m_widget.get(), press + QPoint(0, 10));
    QTest::mouseMove(m_widget.get(), target);
    QTest::mouseRelease(m_widget.get(), Qt::LeftButton, {}, target);
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_widget->activeNests().empty());
}

void TestLayerStack::hoverCursorAndSignal()
{
    show("White,Black,Red,Black,Blue,Yellow", {point(3, 1)});
    QSignalSpy hovered(m_widget.get(), &LayerStackWidget::columnHovered);
    // White (bottom) cannot start a nest; a nest header can be grabbed.
    hover(m_widget.get(), centerOf(m_widget->layerRect(0, 0)));
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
    // Going from no column to column 0 counts as a change and is reported once. Further moves are
    // reported only when the column differs.
    QCOMPARE(hovered.count(), 1);
    QCOMPARE(hovered.last().at(0).toInt(), 0);
    hover(m_widget.get(), centerOf(m_widget->headerRect(1)));
    QCOMPARE(m_widget->cursor().shape(), Qt::OpenHandCursor);
    QCOMPARE(hovered.last().at(0).toInt(), 1);
    hover(m_widget.get(), centerOf(m_widget->headerRect(1)) + QPoint(1, 0));
    QCOMPARE(hovered.count(), 2); // same column: no new signal

    // With the nest gone layer 3 is back in the base column. It can be grabbed because Black also
    // lies below it at layer 1, while Red at layer 2 has no equal below.
    m_widget->applyNesting({});
    hover(m_widget.get(), centerOf(m_widget->layerRect(0, 3)));
    QCOMPARE(m_widget->cursor().shape(), Qt::OpenHandCursor);
    hover(m_widget.get(), centerOf(m_widget->layerRect(0, 2)));
    QCOMPARE(m_widget->cursor().shape(), Qt::ArrowCursor);
}

void TestLayerStack::renderedColours()
{
    show("White,Black,Red,Black,Blue,Yellow", {point(3, 1)});
    const QImage image = m_widget->grab().toImage();
    saveShot(image, "layerstack-one-nest.png");
    // The second index counts within the column, so (1, 1) is layer 4, Blue, and (1, 2) is layer
    // 5, Yellow.
    QVERIFY(near(dominantColor(image, m_widget->layerRect(0, 0)), colorOf("White")));
    QVERIFY(near(dominantColor(image, m_widget->layerRect(0, 2)), colorOf("Red")));
    QVERIFY(near(dominantColor(image, m_widget->layerRect(1, 1)), colorOf("Blue")));
    QVERIFY(near(dominantColor(image, m_widget->layerRect(1, 2)), colorOf("Yellow")));
    // The anchor's band runs from the base's Black layer across to the nest,
    // over the gap between the columns.
    const QRect anchor = m_widget->layerRect(0, 1);
    const QRect gap(anchor.right() + 2, anchor.top(), m_widget->colGap() - 4, anchor.height());
    // dominantColor cuts 4 pixels off every side, so the strip is widened by 4 left and right
    // first. What is measured is then exactly the gap's own width.
    QVERIFY(near(dominantColor(image, gap.adjusted(-4, 0, 4, 0)), colorOf("Black")));
    QVERIFY(near(dominantColor(image, m_widget->layerRect(1, 0)), colorOf("Black")));
    // Above the nest's top nothing is drawn but the background.
    const QRect above = m_widget->layerRect(1, 3);
    const QColor background = image.pixelColor(2, 2);
    QVERIFY(near(dominantColor(image, above), background, 2));

    // Compact: the same colours, smaller.
    m_widget->setCompact(true);
    m_widget->setFixedSize(120, 120);
    // Lets the resize take effect before the picture is taken.
    QCoreApplication::processEvents();
    const QImage small = m_widget->grab().toImage();
    saveShot(small, "layerstack-compact.png");
    // Compact layers are small, so the rectangle is grown by 2 on each side and the inset of 4
    // comes down to 2.
    QVERIFY(near(dominantColor(small, m_widget->layerRect(0, 2).adjusted(-2, -2, 2, 2)), colorOf("Red")));
    QVERIFY(near(dominantColor(small, m_widget->layerRect(1, 2).adjusted(-2, -2, 2, 2)), colorOf("Yellow")));
}

void TestLayerStack::resetEmits()
{
    show("White,Black,Red,Black,Blue,Yellow", {point(3, 1)});
    QSignalSpy changed(m_widget.get(), &LayerStackWidget::nestingChanged);
    // Setting nests from code is silent, while resetToOriginal reports itself. This keeps a
    // listener that answers the signal with applyNesting from being called in a circle.
    m_widget->applyNesting({point(3, 1)});
    QCOMPARE(changed.count(), 0);
    m_widget->resetToOriginal();
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_widget->activeNests().empty());
    const Stack s = stackOf("White,Black,Red,Black,Blue,Yellow");
    m_widget->applyNesting({point(3, 1)});
    // Giving a stack clears the nests even when it is the same stack, and does so without a
    // signal: the count stays at the one from the reset.
    m_widget->setFilamentStack(s.names, s.colors);
    QVERIFY(m_widget->activeNests().empty());
    QCOMPARE(changed.count(), 1);
}

QTEST_MAIN(TestLayerStack)
#include "tst_inkwell_layerstack.moc"
