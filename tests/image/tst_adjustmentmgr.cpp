/*
 * Checks a map of signed step counts per pixel, held in two forms that must agree: a sparse table
 * of counts by pixel index, and a dense array with one 32-bit word per pixel. The index is row *
 * width + column. applyPoints adds a delta at (column, row) points, flattenSelection moves the
 * selected heights to the most frequent one in steps, and resize resamples the counts. toJson
 * stores the words as a base64 PNG, from which fromJson rebuilds both forms. An entry with count 0
 * is not the same as no entry, and several cases turn on that difference.
 */
#include "image/AdjustmentMgr.h"

#include <QBuffer>
#include <QTest>

namespace {

using Points = std::set<std::pair<int, int>>;

// Gives 0 for a missing entry and for a stored 0 alike, so cases that depend on the difference
// also check counts().size() or hasAdjustment().
qint32 countAt(const AdjustmentMgr& map, quint32 index)
{
    const auto it = map.counts().find(index);
    return it == map.counts().end() ? 0 : it->second;
}

} // namespace

class TestAdjustmentMgr : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void wordCoding_data();
    void wordCoding();
    void imageFormShowsWords();
    void flattenToMostFrequentHeight();
    void flattenRoundsHalvesAwayFromZero();
    void flattenBackToZeroRemovesEntry();
    void plusThenMinusKeepsZeroEntries();
    void countsSaturateInsteadOfWrapping();
    void pointsOutsideMapAreIgnored();
    void resizeNearestNeighbour();
    void resizeToSameSizeKeepsEverything();
    void resizeDropsZeroEntries();
    void resetKeepsSize();
    void jsonRoundTrip();
    void jsonRejectsBrokenValues_data();
    void jsonRejectsBrokenValues();
    void zeroStepIsOne();
};

void TestAdjustmentMgr::construction()
{
    AdjustmentMgr map(QSize(3, 2), 7);
    QCOMPARE(map.size(), QSize(3, 2));
    QCOMPARE(map.step(), quint16(7));
    QCOMPARE(map.words(), std::vector<quint32>(6, 0u));
    QVERIFY(!map.hasAdjustment());
    // Without entries the object is empty; no picture of zeros is written.
    QCOMPARE(map.toJson(), QJsonObject());
}

// A positive count sits in the low 16 bits, and the magnitude of a negative one in the high 16
// bits: 3 is 0x00000003 and -3 is 0x00030000. This is not two's complement, and the range is
// symmetric.
void TestAdjustmentMgr::wordCoding_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<quint32>("word");
    QTest::newRow("zero") << 0 << 0u;
    QTest::newRow("one") << 1 << 1u;
    QTest::newRow("three") << 3 << 3u;
    QTest::newRow("max") << 65535 << 0xFFFFu;
    QTest::newRow("minus one") << -1 << 0x00010000u;
    QTest::newRow("minus three") << -3 << 0x00030000u;
    QTest::newRow("min") << -65535 << 0xFFFF0000u;
    // Without saturation 65536 would spill into the high half as 0x00010000, which is the word for
    // -1.
    QTest::newRow("beyond max saturates") << 65536 << 0xFFFFu;
    QTest::newRow("beyond min saturates") << -70000 << 0xFFFF0000u;
}

void TestAdjustmentMgr::wordCoding()
{
    QFETCH(int, count);
    QFETCH(quint32, word);
    QCOMPARE(AdjustmentMgr::encodeCount(count), word);
    // A saturated input cannot come back, so the expected value is clamped: -70000 returns as
    // -65535.
    QCOMPARE(AdjustmentMgr::decodeWord(word), std::clamp(count, -65535, 65535));
}

void TestAdjustmentMgr::imageFormShowsWords()
{
    AdjustmentMgr map(QSize(2, 1), 1);
    map.applyPoints({{0, 0}}, -3);
    map.applyPoints({{1, 0}}, 3);
    map.applyPoints({{1, 0}}, 0x100); // 259 -> green 1, blue 3
    const QImage image = map.toImage();
    // The format must not be premultiplied: small counts have alpha 0, and premultiplying would
    // wipe out their colour bits.
    QCOMPARE(image.format(), QImage::Format_ARGB32);
    QCOMPARE(image.size(), QSize(2, 1));
    const QRgb negative = image.pixel(0, 0);
    QCOMPARE(negative, QRgb(0x00030000u));
    QCOMPARE(qRed(negative), 3);
    // Alpha is the upper byte of the negative half, so it stays 0 until the magnitude reaches 256.
    QCOMPARE(qAlpha(negative), 0);
    const QRgb positive = image.pixel(1, 0);
    QCOMPARE(qBlue(positive), 3);
    QCOMPARE(qGreen(positive), 1);
    QCOMPARE(qRed(positive), 0);
    QCOMPARE(qAlpha(positive), 0);
}

void TestAdjustmentMgr::flattenToMostFrequentHeight()
{
    // Heights 100, 100, 200, 200, 300: the tie goes to 100.
    AdjustmentMgr map(QSize(5, 1), 100);
    // Pairs are pixel index and height. With target 100 and step 100, height 200 gets (100 - 200)
    // / 100 = -1 and height 300 gets -2. Pixels 0 and 1 need no change and get no entry, which
    // leaves three.
    map.flattenSelection({{0, 100}, {1, 100}, {2, 200}, {3, 200}, {4, 300}});
    QCOMPARE(countAt(map, 0), 0);
    QCOMPARE(countAt(map, 1), 0);
    QCOMPARE(countAt(map, 2), -1);
    QCOMPARE(countAt(map, 3), -1);
    QCOMPARE(countAt(map, 4), -2);
    QCOMPARE(map.counts().size(), std::size_t(3));
    QCOMPARE(map.words()[4], AdjustmentMgr::encodeCount(-2));

    AdjustmentMgr untouched(QSize(2, 1), 100);
    // An empty selection has no most frequent height, so nothing may change.
    untouched.flattenSelection({});
    QVERIFY(!untouched.hasAdjustment());
}

// Both differences are exactly half a step; truncation or rounding half to even would turn each
// into 0.
void TestAdjustmentMgr::flattenRoundsHalvesAwayFromZero()
{
    // Step 1000, target 1000: 1500 gets -0.5 -> -1, 500 gets +0.5 -> +1.
    AdjustmentMgr map(QSize(4, 1), 1000);
    map.flattenSelection({{0, 1000}, {1, 1000}, {2, 1500}, {3, 500}});
    QCOMPARE(countAt(map, 2), -1);
    QCOMPARE(countAt(map, 3), 1);
    QCOMPARE(map.words()[3], 1u);
    QCOMPARE(map.words()[2], 0x00010000u);
}

void TestAdjustmentMgr::flattenBackToZeroRemovesEntry()
{
    AdjustmentMgr map(QSize(3, 1), 10);
    map.applyPoints({{2, 0}}, 2);
    QVERIFY(map.hasAdjustment());
    // The pixel now sits two steps above the others; flattening brings its
    // count back to 0, which removes it.
    map.flattenSelection({{0, 50}, {1, 50}, {2, 70}});
    // The selection asks for (50 - 70) / 10 = -2, which is added to the 2 already there:
    // flattening builds on existing counts and does not replace them.
    QCOMPARE(map.words()[2], 0u);
    QVERIFY(!map.hasAdjustment());
    QCOMPARE(map.toJson(), QJsonObject());
}

// In contrast to flattenSelection, applyPoints keeps an entry whose count has returned to 0. The
// map therefore still reports an adjustment and still writes a picture, although its words are all
// 0.
void TestAdjustmentMgr::plusThenMinusKeepsZeroEntries()
{
    AdjustmentMgr map(QSize(3, 3), 1);
    // The set drops the repeated (1, 1), so that pixel moves one step per call, not two. In a map
    // 3 wide the points are indices 1 * 3 + 1 = 4 and 5.
    const Points points = {{1, 1}, {2, 1}, {1, 1}};
    map.applyPoints(points, 1);
    QCOMPARE(countAt(map, 4), 1);
    QCOMPARE(countAt(map, 5), 1);
    map.applyPoints(points, -1);
    QCOMPARE(map.counts().size(), std::size_t(2));
    QCOMPARE(map.words(), std::vector<quint32>(9, 0u));
    QVERIFY(map.hasAdjustment());
    const QJsonObject json = map.toJson();
    QVERIFY(json.contains("adjustment"));
    QImage image;
    QVERIFY(image.loadFromData(QByteArray::fromBase64(json.value("adjustment").toString().toLatin1()), "PNG"));
    QCOMPARE(image.size(), QSize(3, 3));
    QCOMPARE(image.convertToFormat(QImage::Format_ARGB32).pixel(1, 1), QRgb(0));
}

void TestAdjustmentMgr::countsSaturateInsteadOfWrapping()
{
    AdjustmentMgr map(QSize(2, 1), 1);
    map.applyPoints({{0, 0}}, 65000);
    // 65000 + 1000 = 66000 no longer fits the 16-bit half and is held at 65535.
    map.applyPoints({{0, 0}}, 1000);
    QCOMPARE(countAt(map, 0), 65535);
    QCOMPARE(map.words()[0], 0xFFFFu);
    // The int minimum cannot be negated within int, so it has to be limited before its magnitude
    // is taken.
    map.applyPoints({{1, 0}}, std::numeric_limits<int>::min());
    QCOMPARE(countAt(map, 1), -65535);
    QCOMPARE(AdjustmentMgr::decodeWord(map.words()[1]), -65535);
    // Flattening far away saturates as well.
    AdjustmentMgr flat(QSize(3, 1), 1);
    // Two pixels at height 0 set the target, so pixel 2 needs 0 - 65535 steps of 1, exactly the
    // lower limit.
    flat.flattenSelection({{0, 0}, {1, 0}, {2, 65535}});
    QCOMPARE(countAt(flat, 2), -65535);
}

void TestAdjustmentMgr::pointsOutsideMapAreIgnored()
{
    AdjustmentMgr map(QSize(1, 1), 1);
    map.applyPoints({{1, 0}, {0, 1}, {-1, 0}, {5, 5}}, 1);
    QVERIFY(!map.hasAdjustment());
    // Only index 0 lies in the map. If the heights of pixels 1 and 99 had a say, the three-way tie
    // would go to 10 and pixel 0 would get -20; alone, it is its own target.
    map.flattenSelection({{1, 10}, {99, 20}, {0, 30}});
    QVERIFY(!map.hasAdjustment());
    QCOMPARE(map.words().size(), std::size_t(1));

    // Sized to the grid first, the same edits land.
    map.resize(QSize(6, 6));
    map.applyPoints({{5, 5}}, 1);
    // Column 5 of row 5 in a map 6 wide is index 5 * 6 + 5 = 35.
    QCOMPARE(countAt(map, 35), 1);
}

void TestAdjustmentMgr::resizeNearestNeighbour()
{
    AdjustmentMgr map(QSize(2, 2), 1);
    map.applyPoints({{0, 0}}, 1);
    map.applyPoints({{1, 0}}, 2);
    map.applyPoints({{0, 1}}, -3);
    map.applyPoints({{1, 1}}, 4);
    // Each source pixel becomes a 2 x 2 block, and its count is copied without scaling.
    map.resize(QSize(4, 4));
    QCOMPARE(map.size(), QSize(4, 4));
    const int expected[4][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {-3, -3, 4, 4}, {-3, -3, 4, 4}};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            QCOMPARE(countAt(map, quint32(row * 4 + column)), expected[row][column]);
    QCOMPARE(map.counts().size(), std::size_t(16));

    // Starts from the 4 x 4 result, not from the first map: its top row holds 1, 1, 2, 2.
    map.resize(QSize(3, 1));
    QCOMPARE(map.words().size(), std::size_t(3));
    QCOMPARE(countAt(map, 0), 1);
    QCOMPARE(countAt(map, 1), 1);  // column 1 * 4/3 -> 1
    QCOMPARE(countAt(map, 2), 2);  // column 2 * 4/3 -> 2
}

void TestAdjustmentMgr::resizeToSameSizeKeepsEverything()
{
    AdjustmentMgr map(QSize(2, 2), 1);
    map.applyPoints({{1, 1}}, 1);
    map.applyPoints({{1, 1}}, -1); // count 0 kept
    // The same size must leave the map alone; a resample would lose the zero entry, as the next
    // case shows.
    map.resize(QSize(2, 2));
    QCOMPARE(map.counts().size(), std::size_t(1));
    QVERIFY(map.hasAdjustment());
}

void TestAdjustmentMgr::resizeDropsZeroEntries()
{
    AdjustmentMgr map(QSize(2, 2), 1);
    map.applyPoints({{1, 1}}, 1);
    map.applyPoints({{1, 1}}, -1);
    // A real change of size carries over only counts other than 0, so hasAdjustment() turns from
    // true to false here.
    map.resize(QSize(4, 4));
    QVERIFY(!map.hasAdjustment());
    QCOMPARE(map.words(), std::vector<quint32>(16, 0u));
}

void TestAdjustmentMgr::resetKeepsSize()
{
    AdjustmentMgr map(QSize(3, 2), 5);
    map.applyPoints({{2, 1}}, 4);
    map.reset();
    QCOMPARE(map.size(), QSize(3, 2));
    QCOMPARE(map.words(), std::vector<quint32>(6, 0u));
    QVERIFY(!map.hasAdjustment());
    QCOMPARE(map.step(), quint16(5));
}

void TestAdjustmentMgr::jsonRoundTrip()
{
    AdjustmentMgr map(QSize(5, 3), 9);
    map.applyPoints({{0, 0}, {4, 2}}, -3);
    map.applyPoints({{2, 1}}, 300);
    // Together the counts test the picture's channels: -3 is a pixel with alpha 0, 300 needs both
    // green and blue, and -65535 fills alpha and red. PNG has to keep the colour bits even where
    // alpha is 0.
    map.applyPoints({{3, 1}}, -65535);
    const QJsonObject json = map.toJson();
    QCOMPARE(json.keys(), QStringList{"adjustment"});

    // Starting at 1 x 1 shows that the size comes from the picture. The step is not in the JSON,
    // so the loading side supplies it.
    AdjustmentMgr loaded(QSize(1, 1), 9);
    QVERIFY(loaded.fromJson(json));
    QCOMPARE(loaded.size(), QSize(5, 3));
    QCOMPARE(loaded.words(), map.words());
    // The tables can match only because no entry here is 0; a kept zero looks like an untouched
    // pixel in the picture.
    QCOMPARE(loaded.counts(), map.counts());

    // An empty object clears the map.
    QVERIFY(loaded.fromJson(QJsonObject()));
    QVERIFY(!loaded.hasAdjustment());
    QCOMPARE(loaded.size(), QSize(5, 3));
}

// The rows break at different points: a value that is no string, characters outside the base64
// alphabet, and proper base64 of bytes that are no PNG.
void TestAdjustmentMgr::jsonRejectsBrokenValues_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::newRow("number") << QJsonObject{{"adjustment", 3}};
    QTest::newRow("not base64") << QJsonObject{{"adjustment", "%%%not base64%%%"}};
    QTest::newRow("not png") << QJsonObject{{"adjustment", QString::fromLatin1(QByteArray("hello").toBase64())}};
}

void TestAdjustmentMgr::jsonRejectsBrokenValues()
{
    QFETCH(QJsonObject, json);
    AdjustmentMgr map(QSize(2, 2), 1);
    map.applyPoints({{1, 1}}, 2);
    // A failed load must leave the old size and counts in place, so the input has to be proved
    // good before anything is replaced.
    QVERIFY(!map.fromJson(json));
    QCOMPARE(map.size(), QSize(2, 2));
    QCOMPARE(countAt(map, 3), 2);
}

void TestAdjustmentMgr::zeroStepIsOne()
{
    // Flattening divides by the step, so 0 is turned into 1, both here and in setStep.
    AdjustmentMgr map(QSize(2, 1), 0);
    QCOMPARE(map.step(), quint16(1));
    map.flattenSelection({{0, 10}, {1, 12}}); // tie to 10; 12 -> -2 steps of 1
    QCOMPARE(countAt(map, 1), -2);
    map.setStep(0);
    QCOMPARE(map.step(), quint16(1));
}

// QImage needs no GUI application, so a core application is enough.
QTEST_GUILESS_MAIN(TestAdjustmentMgr)
#include "tst_adjustmentmgr.moc"
