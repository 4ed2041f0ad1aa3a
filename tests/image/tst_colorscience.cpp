/*
 * Checks the conversion from RGB to Lab and the CIEDE2000 colour difference against known numbers.
 * The tests follow the path of a colour: first the table of linear values, then rgbToLab, which
 * reads that table by index, then colorToLab on top of it, and last deltaE2000 on finished Lab
 * values. Slots ending in _data supply the rows that Qt Test feeds, one at a time, to the slot of
 * the same name. The table is the one piece of shared state, and linearTable fills it itself
 * before it reads it.
 */
#include "image/ColorScience.h"

#include <QColor>
#include <QTest>

#include <cmath>
#include <limits>

class TestColorScience : public QObject
{
    Q_OBJECT

private slots:
    void linearTable_data();
    void linearTable();
    void labOfKnownColours_data();
    void labOfKnownColours();
    void greyReadsTruncatedEntry();
    void outOfRangeChannelsStayInTable_data();
    void outOfRangeChannelsStayInTable();
    void colorToLabUsesSinglePrecision();
    void deltaE2000ReferencePairs_data();
    void deltaE2000ReferencePairs();
    void deltaE2000OfColourWithItselfIsZero();
};

void TestColorScience::linearTable_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<double>("expected");
    QTest::newRow("0") << 0 << 0.0;
    // Entries 10 and 11 lie on either side of the switch between the two branches: 10 / 255 =
    // 0.0392 is divided by 12.92, 11 / 255 = 0.0431 goes through the power. Moving the threshold
    // past either one breaks a row.
    QTest::newRow("10 linear branch") << 10 << (10.0 / 255.0) / 12.92;
    QTest::newRow("11 power branch") << 11 << std::pow((11.0 / 255.0 + 0.055) / 1.055, 2.4);
    QTest::newRow("127") << 127 << std::pow((127.0 / 255.0 + 0.055) / 1.055, 2.4);
    QTest::newRow("255") << 255 << 1.0;
}

void TestColorScience::linearTable()
{
    QFETCH(int, index);
    QFETCH(double, expected);
    // This runs again for every row, so filling a table that is already full must leave the same
    // values.
    fillSrgbLinearTable();
    // The bound is absolute because QCOMPARE on doubles is relative, and for entry 0 that would
    // allow no error at all.
    QVERIFY(std::fabs(srgbLinearTable()[index] - expected) < 1e-12);
    // The rows look at five entries; this covers the rest by comparing the whole filled table with
    // a newly computed one.
    QCOMPARE(srgbLinearTable(), computeSrgbLinearTable());
}

void TestColorScience::labOfKnownColours_data()
{
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("g");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("L");
    QTest::addColumn<double>("A");
    QTest::addColumn<double>("B");
    // The tolerance is set per row. Black comes to 15.999996 - 16 = -0.000004, not 0, and its
    // bound of 1e-12 is tight enough to notice if the constant 0.137931 is replaced by a more
    // exact one.
    QTest::addColumn<double>("tolerance");
    // Black takes the linear branch of f for all three: 116 * 0.137931 - 16.
    QTest::newRow("black") << 0.0 << 0.0 << 0.0 << 116.0 * 0.137931 - 16.0 << 0.0 << 0.0 << 1e-12;
    // The four-digit matrix rows do not sum exactly to the white point; the
    // primaries sit within a few hundredths of the usual published values.
    QTest::newRow("white") << 1.0 << 1.0 << 1.0 << 100.0 << 0.0 << 0.0 << 0.02;
    QTest::newRow("red") << 1.0 << 0.0 << 0.0 << 53.24 << 80.09 << 67.20 << 0.05;
    QTest::newRow("green") << 0.0 << 1.0 << 0.0 << 87.73 << -86.18 << 83.18 << 0.05;
    QTest::newRow("blue") << 0.0 << 0.0 << 1.0 << 32.30 << 79.19 << -107.86 << 0.05;
}

void TestColorScience::labOfKnownColours()
{
    QFETCH(double, r);
    QFETCH(double, g);
    QFETCH(double, b);
    QFETCH(double, L);
    QFETCH(double, A);
    // The Lab axes are fetched as A and B in capitals because b already holds the blue channel.
    QFETCH(double, B);
    QFETCH(double, tolerance);
    const Lab lab = rgbToLab(r, g, b);
    QVERIFY2(std::fabs(lab.L - L) < tolerance, qPrintable(QString::number(lab.L, 'f', 6)));
    QVERIFY2(std::fabs(lab.a - A) < tolerance, qPrintable(QString::number(lab.a, 'f', 6)));
    QVERIFY2(std::fabs(lab.b - B) < tolerance, qPrintable(QString::number(lab.b, 'f', 6)));
}

void TestColorScience::greyReadsTruncatedEntry()
{
    // 0.5 * 255 = 127.5 reads entry 127, not 128.
    const Lab half = rgbToLab(0.5, 0.5, 0.5);
    // These two inputs are meant to hit whole indices. Neighbouring entries differ by about 0.4 in
    // L here, far more than QCOMPARE lets through, so reading the wrong entry is noticed.
    const Lab entry127 = rgbToLab(127.0 / 255.0, 127.0 / 255.0, 127.0 / 255.0);
    const Lab entry128 = rgbToLab(128.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0);
    QCOMPARE(half.L, entry127.L);
    // Without this check the equality above would also hold if both entries gave the same
    // lightness.
    QVERIFY(half.L < entry128.L);
}

void TestColorScience::outOfRangeChannelsStayInTable_data()
{
    QTest::addColumn<double>("channel");
    QTest::addColumn<double>("sameAs");
    QTest::newRow("negative") << -0.5 << 0.0;
    QTest::newRow("above one") << 7.0 << 1.0;
    // A double this large has no int value, and converting it is undefined in C++, so the channel
    // has to be limited before it becomes an index.
    QTest::newRow("huge") << 1e300 << 1.0;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << 0.0;
    // Every ordered comparison with NaN is false, so a limit built from comparisons can let it
    // through; the expected result is that of channel 0.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void TestColorScience::outOfRangeChannelsStayInTable()
{
    QFETCH(double, channel);
    QFETCH(double, sameAs);
    // Only the red argument takes the odd value. Green and blue stay fixed and unequal, so both
    // calls can differ only through the entry read for red.
    const Lab lab = rgbToLab(channel, 0.25, 0.75);
    const Lab expected = rgbToLab(sameAs, 0.25, 0.75);
    QCOMPARE(lab.L, expected.L);
    QCOMPARE(lab.a, expected.a);
    QCOMPARE(lab.b, expected.b);
}

void TestColorScience::colorToLabUsesSinglePrecision()
{
    // 0.2 * 255 = 51 and 0.6 * 255 = 153 fall right on table indices, where a channel that came
    // out slightly smaller would be truncated to the entry below.
    const QColor colour = QColor::fromRgbF(0.2f, 0.6f, 0.9f);
    const Lab viaColour = colorToLab(colour);
    // The channels are read back from the QColor and not taken from the literals above, because
    // QColor rounds what it stores; this way both sides start from the same rounded values.
    const Lab direct = rgbToLab(double(colour.redF()), double(colour.greenF()), double(colour.blueF()));
    QCOMPARE(viaColour.L, direct.L);
    QCOMPARE(viaColour.a, direct.a);
    QCOMPARE(viaColour.b, direct.b);
    const Lab white = colorToLab(QColor(Qt::white));
    QVERIFY(std::fabs(white.L - 100.0) < 0.02);
}

void TestColorScience::deltaE2000ReferencePairs_data()
{
    // Several pairs differ only in the fourth decimal on purpose. In pairs 10 and 11, b2 goes from
    // 0.0010 to 0.0011, the hue difference passes 180 degrees and the result jumps from 7.1792 to
    // 7.2195. Pairs 7 and 8 hold a pure grey, which has no hue, in either position.
    QTest::addColumn<double>("L1");
    QTest::addColumn<double>("a1");
    QTest::addColumn<double>("b1");
    QTest::addColumn<double>("L2");
    QTest::addColumn<double>("a2");
    QTest::addColumn<double>("b2");
    QTest::addColumn<double>("expected");
    // The test pairs published with the formula (Sharma, Wu and Dalal, 2005).
    const double pairs[][7] = {
        {50.0000, 2.6772, -79.7751, 50.0000, 0.0000, -82.7485, 2.0425},
        {50.0000, 3.1571, -77.2803, 50.0000, 0.0000, -82.7485, 2.8615},
        {50.0000, 2.8361, -74.0200, 50.0000, 0.0000, -82.7485, 3.4412},
        {50.0000, -1.3802, -84.2814, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, -1.1848, -84.8006, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, -0.9009, -85.5211, 50.0000, 0.0000, -82.7485, 1.0000},
        {50.0000, 0.0000, 0.0000, 50.0000, -1.0000, 2.0000, 2.3669},
        {50.0000, -1.0000, 2.0000, 50.0000, 0.0000, 0.0000, 2.3669},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0009, 7.1792},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0010, 7.1792},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0011, 7.2195},
        {50.0000, 2.4900, -0.0010, 50.0000, -2.4900, 0.0012, 7.2195},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0009, -2.4900, 4.8045},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0010, -2.4900, 4.8045},
        {50.0000, -0.0010, 2.4900, 50.0000, 0.0011, -2.4900, 4.7461},
        {50.0000, 2.5000, 0.0000, 50.0000, 0.0000, -2.5000, 4.3065},
        {50.0000, 2.5000, 0.0000, 73.0000, 25.0000, -18.0000, 27.1492},
        {50.0000, 2.5000, 0.0000, 61.0000, -5.0000, 29.0000, 22.8977},
        {50.0000, 2.5000, 0.0000, 56.0000, -27.0000, -3.0000, 31.9030},
        {50.0000, 2.5000, 0.0000, 58.0000, 24.0000, 15.0000, 19.4535},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.1736, 0.5854, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.2972, 0.0000, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 1.8634, 0.5757, 1.0000},
        {50.0000, 2.5000, 0.0000, 50.0000, 3.2592, 0.3350, 1.0000},
        {60.2574, -34.0099, 36.2677, 60.4626, -34.1751, 39.4387, 1.2644},
        {63.0109, -31.0961, -5.8663, 62.8187, -29.7946, -4.0864, 1.2630},
        {61.2901, 3.7196, -5.3901, 61.4292, 2.2480, -4.9620, 1.8731},
        {35.0831, -44.1164, 3.7933, 35.0232, -40.0716, 1.5901, 1.8645},
        {22.7233, 20.0904, -46.6940, 23.0331, 14.9730, -42.5619, 2.0373},
        {36.4612, 47.8580, 18.3852, 36.2715, 50.5065, 21.2231, 1.4146},
        {90.8027, -2.0831, 1.4410, 91.1528, -1.6435, 0.0447, 1.4441},
        {90.9257, -0.5406, -0.9208, 88.6381, -0.8985, -0.7239, 1.5381},
        {6.7747, -0.2908, -2.4247, 5.8714, -0.0985, -2.2286, 0.6377},
        {2.0776, 0.0795, -1.1350, 0.9033, -0.0636, -0.5514, 0.9082},
    };
    // Counting starts at 1, so the number in a failure message is the position of the pair in the
    // table.
    int number = 1;
    for (const auto& p : pairs) {
        QTest::addRow("pair %d", number++) << p[0] << p[1] << p[2] << p[3] << p[4] << p[5] << p[6];
    }
}

void TestColorScience::deltaE2000ReferencePairs()
{
    QFETCH(double, L1);
    QFETCH(double, a1);
    QFETCH(double, b1);
    QFETCH(double, L2);
    QFETCH(double, a2);
    QFETCH(double, b2);
    QFETCH(double, expected);
    const Lab first{L1, a1, b1};
    const Lab second{L2, a2, b2};
    const double forward = deltaE2000(first, second);
    // The free function and the member are both exercised, with the arguments swapped, so one row
    // covers both forms and the symmetry of the formula.
    const double backward = second.deltaE2000(first);
    // The expected values have four decimals, so half a unit of the last one, 0.00005, is the
    // closest agreement they can prove.
    QVERIFY2(std::fabs(forward - expected) < 0.00005, qPrintable(QString::number(forward, 'f', 6)));
    QVERIFY2(std::fabs(backward - expected) < 0.00005, qPrintable(QString::number(backward, 'f', 6)));
    QVERIFY(std::fabs(forward - backward) < 1e-12);
}

void TestColorScience::deltaE2000OfColourWithItselfIsZero()
{
    // Two of the colours are greys, where chroma is zero and the hue angle has no meaning. Since
    // QCOMPARE is relative, only an exact 0 passes against 0.0.
    for (const Lab& lab : {Lab{0, 0, 0}, Lab{50, 2.5, 0}, Lab{90.9, -0.54, -0.92}, Lab{100, 0, 0}})
        QCOMPARE(deltaE2000(lab, lab), 0.0);
}

// QColor works without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestColorScience)
#include "tst_colorscience.moc"
