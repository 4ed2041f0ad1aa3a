// Path data, point lists and transform lists.

#include "vectorama/SVGParser.h"

#include <QtTest>

using Elements = QList<QPainterPath::Element>;

// Copies the elements out by index so that describe() can use a range-based for; an empty path
// gives an empty list.
static Elements elementsOf(const QPainterPath &path)
{
    Elements elements;
    for (int i = 0; i < path.elementCount(); ++i)
        elements.append(path.elementAt(i));
    return elements;
}

// Turns a path into one line of text, so a row can state the expected result literally and a
// failing comparison prints both paths readably. A path without elements gives an empty string,
// which is what the rows for empty input expect.
static QString describe(const QPainterPath &path)
{
    QStringList parts;
    for (const auto &e : elementsOf(path)) {
        // QPainterPath stores a cubic as three elements: only the first control point is a
        // curve-to, while the second control point and the end point are data elements. One cubic
        // therefore prints as "C d d", with the end point last.
        const char *kind = e.isMoveTo() ? "M" : e.isLineTo() ? "L" : e.isCurveTo() ? "C" : "d";
        // Six significant digits keep thirds comparable as text: 20/3 prints as 6.66667.
        // Differences beyond that precision go unnoticed.
        parts << QStringLiteral("%1%2,%3").arg(QLatin1String(kind)).arg(e.x, 0, 'g', 6).arg(e.y, 0, 'g', 6);
    }
    return parts.join(u' ');
}

// Qt Test runs the private slots as tests. A slot with the suffix _data fills the table for the
// slot of the same name, which then runs once per row, so the two names must stay in step.
class TestSvgSyntax : public QObject {
    Q_OBJECT

private slots:
    void path_data();
    void path();
    void pathArcs();
    void pathArcNegativeRadiusMatchesPositive();
    void pathSmoothAfterLines();
    void pathStopsOnBrokenData_data();
    void pathStopsOnBrokenData();
    void points_data();
    void points();
    void transform_data();
    void transform();
};

// Column names and types here must match the QFETCH calls in path(), which looks them up at run
// time.
void TestSvgSyntax::path_data()
{
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("expected");

    QTest::newRow("closed square") << "M10,10 L190,10 L190,190 L10,190 Z"
                                   << "M10,10 L190,10 L190,190 L10,190 L10,10";
    // Extra pairs after a move are lines and keep its relative mode: 10,10 plus 20,0 gives 30,10,
    // then plus 0,20 gives 30,30.
    QTest::newRow("relative move then implicit lines") << "m 10 10 20 0 0 20"
                                                       << "M10,10 L30,10 L30,30";
    QTest::newRow("absolute move then implicit lines") << "M1 1 2 2" << "M1,1 L2,2";
    // A sign or a second decimal point starts a new number, so no separator is needed: "10-5" is
    // 10 and -5, ".5.5" is 0.5 twice.
    QTest::newRow("touching numbers") << "M10-5L.5.5" << "M10,-5 L0.5,0.5";
    QTest::newRow("h and v") << "M0 0 H10 V10 h-5 v-5" << "M0,0 L10,0 L10,10 L5,10 L5,5";
    QTest::newRow("repeated relative line") << "M0 0 l10 0 0 10" << "M0,0 L10,0 L10,10";
    QTest::newRow("cubic") << "M0 0 C1 2 3 4 5 6" << "M0,0 C1,2 d3,4 d5,6";
    QTest::newRow("relative cubic") << "M10 10 c1 2 3 4 5 6" << "M10,10 C11,12 d13,14 d15,16";
    // Quadratics are stored as cubics whose control points lie two thirds of the way from the end
    // points to the quadratic control point: from 0,0 towards 10,0 gives 6.66667,0. T reflects
    // 10,0 about 10,10 to 10,20, which yields 10,16.6667 and 10,20.
    QTest::newRow("quadratic then smooth quadratic")
        << "M0 0 Q10 0 10 10 T10 20" << "M0,0 C6.66667,0 d10,3.33333 d10,10 C10,16.6667 d10,20 d10,20";
    // The close moves the current point back to 0,0, so l5 5 ends at 5,5 and not at 15,15. The
    // second M is the new subpath that QPainterPath opens when drawing goes on after a close.
    QTest::newRow("line after close starts at subpath start")
        << "M0 0 L10 0 L10 10 Z l5 5" << "M0,0 L10,0 L10,10 L0,0 M0,0 L5,5";
    QTest::newRow("no command letter at start") << "10 10 L 5 5" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("only separators") << " ,\t\r\n" << "";
    QTest::newRow("exponent") << "M1e1 2E-1" << "M10,0.2";
    // An exponent marker without digits is not part of the number: 1e reads as 1.
    QTest::newRow("exponent without digits") << "M0 0 L1e 5" << "M0,0";
    QTest::newRow("number out of range is no number") << "M0 0 L1e999 5 L3 3" << "M0,0 L3,3";
    // A segment lacking numbers is dropped, but parsing resumes at the next command letter;
    // compare the rows of pathStopsOnBrokenData_data(), where a stray character ends the path.
    QTest::newRow("incomplete segment skipped") << "M0 0 L10 L20 20" << "M0,0 L20,20";
}

void TestSvgSyntax::path()
{
    QFETCH(QString, d);
    QFETCH(QString, expected);
    QCOMPARE(describe(SVGParser::parsePath(d)), expected);
}

void TestSvgSyntax::pathArcs()
{
    // A zero radius is a straight line.
    QCOMPARE(describe(SVGParser::parsePath("M0 0 A0 5 0 0 1 10 10")), QString("M0,0 L10,10"));
    // An arc to its own start draws nothing.
    QCOMPARE(describe(SVGParser::parsePath("M5 5 A5 5 0 0 1 5 5")), QString("M5,5"));

    // Half circle: a line to the start, then two cubic parts.
    const QPainterPath half = SVGParser::parsePath("M0 0 A5 5 0 0 1 10 0");
    // Counts cubics, not elements: the two data elements that follow a curve-to are not counted.
    const auto curves = [](const QPainterPath &path) {
        int count = 0;
        for (int i = 0; i < path.elementCount(); ++i)
            count += path.elementAt(i).isCurveTo() ? 1 : 0;
        return count;
    };
    QCOMPARE(curves(half), 2);
    QCOMPARE(half.currentPosition(), QPointF(10, 0));
    // Sweep 1 in a y-down system passes above the chord.
    QVERIFY(qAbs(half.boundingRect().top() + 5) < 0.05);
    // The centre is 5,0 and the radius 5, so the middle of the arc is near 5,-5. The tolerances
    // allow for cubics only approximating a circle.
    QVERIFY(qAbs(half.pointAtPercent(0.5).y() + 5) < 0.1);

    // Sweep 0 goes the other way round.
    const QPainterPath otherSide = SVGParser::parsePath("M0 0 A5 5 0 0 0 10 0");
    QVERIFY(qAbs(otherSide.boundingRect().bottom() - 5) < 0.05);

    // Quarter circle: one cubic part.
    const QPainterPath quarter = SVGParser::parsePath("M0 0 A10 10 0 0 1 10 10");
    QCOMPARE(curves(quarter), 1);
    QCOMPARE(quarter.currentPosition(), QPointF(10, 10));

    // Radii too small are scaled up so that the arc passes through both ends.
    const QPainterPath scaled = SVGParser::parsePath("M0 0 A1 1 0 0 1 10 0");
    QCOMPARE(scaled.currentPosition(), QPointF(10, 0));
    // Half the chord is 5, so radius 1 grows to 5 and the arc becomes a half circle of height 5.
    QVERIFY(qAbs(scaled.boundingRect().height() - 5) < 0.05);

    // Large-arc flag on a circle bigger than the chord takes the long way.
    const QPainterPath small = SVGParser::parsePath("M0 0 A10 10 0 0 1 10 0");
    const QPainterPath large = SVGParser::parsePath("M0 0 A10 10 0 1 1 10 0");
    // With chord and radius both 10 the short arc spans 60 degrees and the long one 300, lengths
    // of about 10.5 and 52.4. The factor 3 leaves ample margin.
    QVERIFY(large.length() > 3 * small.length());

    // Flags are single characters: "1110" gives both flags and the x 10.
    QCOMPARE(SVGParser::parsePath("M0 0 a 5 5 0 1110 10").currentPosition(), QPointF(10, 10));
    // A flag other than 0 or 1 leaves the segment undrawn; the numbers that
    // follow repeat the last complete command (here the line of the move).
    QCOMPARE(describe(SVGParser::parsePath("M0 0 A5 5 0 2 1 10 10")), QString("M0,0 L2,1 L10,10"));
}

void TestSvgSyntax::pathArcNegativeRadiusMatchesPositive()
{
    // Unequal radii and a rotated ellipse make a mix-up of the two radii visible. Both sides come
    // from the parser, so this pins their equality, not the shape itself.
    QCOMPARE(describe(SVGParser::parsePath("M0 0 A-5 -7 30 0 1 10 3")),
             describe(SVGParser::parsePath("M0 0 A5 7 30 0 1 10 3")));
}

void TestSvgSyntax::pathSmoothAfterLines()
{
    // h and v after a cubic: the last control point becomes the current point,
    // so the following s reflects to the current point itself.
    const QPainterPath path = SVGParser::parsePath("M0 0 C0 10 10 10 10 0 h10 v10 s5 5 10 0");
    // Elements: M, C (3), L, L, C (3).
    QCOMPARE(path.elementCount(), 9);
    // The first control point of s equals the current point 20,10. Had 10,10 from the cubic been
    // kept, the reflection would give 30,10.
    QCOMPARE(QPointF(path.elementAt(6)), QPointF(20, 10));
    QCOMPARE(QPointF(path.elementAt(7)), QPointF(25, 15));
    QCOMPARE(QPointF(path.elementAt(8)), QPointF(30, 10));

    // After a cubic, s reflects the second control point.
    const QPainterPath reflected = SVGParser::parsePath("M0 0 C0 10 10 10 10 0 S20 -10 20 0");
    // Reflecting 10,10 about the end point 10,0 gives 10,-10.
    QCOMPARE(QPointF(reflected.elementAt(4)), QPointF(10, -10));
}

// What was drawn before the broken spot is kept, and nothing after it is added.
void TestSvgSyntax::pathStopsOnBrokenData_data()
{
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("expected");

    QTest::newRow("stray letter") << "M0 0 L10 10 L x 20 20" << "M0,0 L10,10";
    QTest::newRow("semicolon") << "M0 0 L10 10;L20 20" << "M0,0 L10,10";
    // Form feed is not among the separators, so 10 never gets its y value.
    QTest::newRow("form feed") << "M0 0 L10\f10" << "M0,0";
    // Z takes no numbers, so unlike after L, further numbers cannot repeat it.
    QTest::newRow("numbers after close") << "M0 0 L10 0 L10 10 Z 5 5" << "M0,0 L10,0 L10,10 L0,0";
    QTest::newRow("move without pair") << "M0 0 L5 5 M 7" << "M0,0 L5,5";
    QTest::newRow("lone sign") << "M0 0 L-" << "M0,0";
    QTest::newRow("lone dot") << "M0 0 L. 5" << "M0,0";
    QTest::newRow("truncated cubic") << "M0 0 C1 2 3" << "M0,0";
    QTest::newRow("unicode garbage") << QString::fromUtf8("M0 0 L1 1 \u00e9\u4e2d") << "M0,0 L1,1";
}

void TestSvgSyntax::pathStopsOnBrokenData()
{
    QFETCH(QString, d);
    QFETCH(QString, expected);
    QCOMPARE(describe(SVGParser::parsePath(d)), expected);
}

void TestSvgSyntax::points_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QPointF>>("expected");

    QTest::newRow("pairs") << "0,0 10,0 10 10" << QList<QPointF>{{0, 0}, {10, 0}, {10, 10}};
    QTest::newRow("touching decimals") << "1.5.5" << QList<QPointF>{{1.5, 0.5}};
    QTest::newRow("touching signs") << "10-5" << QList<QPointF>{{10, -5}};
    QTest::newRow("odd count drops last") << "1 2 3" << QList<QPointF>{{1, 2}};
    QTest::newRow("stops at text") << "1 2 x 3 4" << QList<QPointF>{{1, 2}};
    QTest::newRow("plus sign and exponent") << "+1e2 -2.5E-1" << QList<QPointF>{{100, -0.25}};
    // The pair is already complete when the leftover e ends the reading, so 3,1 is kept.
    QTest::newRow("exponent marker alone is left") << "3 1e" << QList<QPointF>{{3, 1}};
    QTest::newRow("overflow is not a number") << "1e400 2" << QList<QPointF>{};
    QTest::newRow("empty") << "" << QList<QPointF>{};
    // The comma only separates: the numbers are 0, 5 and 1, and the unpaired 1 is dropped.
    QTest::newRow("locale-free decimal point") << "0,5 1" << QList<QPointF>{{0, 5}};
}

void TestSvgSyntax::points()
{
    QFETCH(QString, text);
    QFETCH(QList<QPointF>, expected);
    QCOMPARE(SVGParser::parsePoints(text), expected);
}

void TestSvgSyntax::transform_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QPointF>("input");
    QTest::addColumn<QPointF>("expected");

    QTest::newRow("rotate about origin") << "rotate(-90,0,0)" << QPointF(-110, 0) << QPointF(0, 110);
    QTest::newRow("rotate about point") << "rotate(90 10 0)" << QPointF(20, 0) << QPointF(10, 10);
    // A centre needs both coordinates, so this turns about the origin. A centre of 10,0 would map
    // the point to 10,-9.
    QTest::newRow("rotate lone second number ignored") << "rotate(90 10)" << QPointF(1, 0) << QPointF(0, 1);
    QTest::newRow("translate x only") << "translate(10)" << QPointF(0, 0) << QPointF(10, 0);
    QTest::newRow("scale uniform") << "scale(2)" << QPointF(3, 4) << QPointF(6, 8);
    QTest::newRow("scale two") << "scale(2, 3)" << QPointF(1, 1) << QPointF(2, 3);
    // Without numbers the scale is the identity, not a collapse to zero.
    QTest::newRow("scale empty") << "scale()" << QPointF(3, 4) << QPointF(3, 4);
    QTest::newRow("matrix applies first") << "scale(2) matrix(1,0,0,1,10,0)" << QPointF(0, 0) << QPointF(20, 0);
    // The rightmost entry reaches the point first: 1 * 2 + 10 = 12. The opposite order would give
    // 22.
    QTest::newRow("list order") << "translate(10,0) scale(2)" << QPointF(1, 0) << QPointF(12, 0);
    // The numbers go column by column: x = 1*1 + 3*1 + 5 = 9 and y = 2*1 + 4*1 + 6 = 12.
    QTest::newRow("matrix") << "matrix(1 2 3 4 5 6)" << QPointF(1, 1) << QPointF(9, 12);
    QTest::newRow("matrix too short") << "matrix(1 2 3 4 5)" << QPointF(1, 1) << QPointF(1, 1);
    QTest::newRow("skewX") << "skewX(45)" << QPointF(0, 10) << QPointF(10, 10);
    QTest::newRow("skewY") << "skewY(45)" << QPointF(10, 0) << QPointF(10, 10);
    QTest::newRow("unknown name") << "translateX(5)" << QPointF(1, 1) << QPointF(1, 1);
    QTest::newRow("names are case sensitive") << "Translate(5)" << QPointF(1, 1) << QPointF(1, 1);
    QTest::newRow("empty") << "" << QPointF(1, 1) << QPointF(1, 1);
    QTest::newRow("unclosed") << "translate(5,5" << QPointF(1, 1) << QPointF(1, 1);
    QTest::newRow("text between ignored") << "junk; translate (5 5) ,, scale(2)" << QPointF(1, 1)
                                          << QPointF(7, 7);
    // Reading ends at x, so 4 does not move up to become the y offset.
    QTest::newRow("numbers until first unreadable") << "translate(3 x 4)" << QPointF(0, 0) << QPointF(3, 0);
    QTest::newRow("exponent without digits") << "translate(1e)" << QPointF(0, 0) << QPointF(1, 0);
}

void TestSvgSyntax::transform()
{
    QFETCH(QString, text);
    QFETCH(QPointF, input);
    QFETCH(QPointF, expected);
    const QPointF mapped = SVGParser::parseTransform(text).map(input);
    // An absolute tolerance absorbs the rounding of the trigonometric functions, also where the
    // expected coordinate is 0.
    QVERIFY2(qAbs(mapped.x() - expected.x()) < 1e-9 && qAbs(mapped.y() - expected.y()) < 1e-9,
             qPrintable(QStringLiteral("got %1,%2").arg(mapped.x()).arg(mapped.y())));
}

// QPainterPath and QTransform work without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestSvgSyntax)
#include "tst_svgsyntax.moc"
