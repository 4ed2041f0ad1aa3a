#include "render/HeightPasses.h"

#include <QtTest>

#include <vector>

using namespace HeightPasses;

// Height passes on small fixtures with hand-computed results.
class TestHeightPasses : public QObject
{
    Q_OBJECT

private slots:
    void heightOfClamps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("half truncates") << 0.5 << 32767;
        QTest::newRow("one") << 1.0 << 65535;
        QTest::newRow("above") << 1.3 << 65535;
        QTest::newRow("negative") << -0.2 << 0;
    }
    void heightOfClamps()
    {
        QFETCH(double, value);
        QFETCH(int, expected);
        QCOMPARE(int(heightOf(value)), expected);
    }

    void adjustmentsDecodeSignMagnitude()
    {
        QCOMPARE(decodeAdjustment(5u), 5);
        QCOMPARE(decodeAdjustment(3u << 16), -3);
        // -3 layers of 1000 units from 0.01 (655): below zero -> removed, height 0.
        std::vector<double> values{0.01, 0.5};
        std::vector<quint16> heights(2), mask(2, 0);
        std::vector<quint32> words{3u << 16, 2u};
        applyAdjustments(values.data(), heights.data(), mask.data(), 2, words.data(), 1000);
        QCOMPARE(int(heights[0]), 0);
        QCOMPARE(int(mask[0]), 1);
        QCOMPARE(int(heights[1]), 32767 + 2000);
        QCOMPARE(int(mask[1]), 0);

        // Offsets beyond 16 bits of height units (13 layers of 2730) keep
        // their direction: down removes the pixel, up clamps at the top.
        values = {0.3, 0.1};
        mask = {0, 0};
        words = {13u << 16, 13u};
        applyAdjustments(values.data(), heights.data(), mask.data(), 2, words.data(), 2730);
        QCOMPARE(int(heights[0]), 0);
        QCOMPARE(int(mask[0]), 1);
        QCOMPARE(int(heights[1]), 6553 + 13 * 2730);
        words = {20u, 0u};
        applyAdjustments(values.data(), heights.data(), mask.data(), 1, words.data(), 2730);
        QCOMPARE(int(heights[0]), 65535);
    }

    void spotFixFlattenModes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expected");
        // Levels 2, 2, 5, 5 with u = 100: a tie takes the lowest level.
        QTest::newRow("most frequent, tie lowest") << 1 << 200;
        QTest::newRow("highest") << 2 << 500;
        QTest::newRow("lowest") << 3 << 200;
    }
    void spotFixFlattenModes()
    {
        QFETCH(int, mode);
        QFETCH(int, expected);
        std::vector<quint16> heights{250, 210, 520, 599, 7777};
        std::vector<quint16> mask(5, 0);
        std::vector<uint32_t> bits{0b01111};
        applySpotFix(heights.data(), mask.data(), 5, bits, mode, 0, 100);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int(heights[size_t(i)]), expected);
        QCOMPARE(int(heights[4]), 7777); // outside the mask
    }

    // A mask that keeps only its words from the first to the last with a
    // set bit changes exactly the pixels a whole-grid mask changes.
    void spotFixMaskWindowMatchesTheWholeMask_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("delta");
        QTest::newRow("delta up") << 0 << 3;
        QTest::newRow("delta down, some removed") << 0 << -4;
        QTest::newRow("flatten, most frequent") << 1 << 0;
        QTest::newRow("clamp to highest, then up") << 2 << 2;
        QTest::newRow("clamp to lowest") << 3 << 0;
    }
    void spotFixMaskWindowMatchesTheWholeMask()
    {
        QFETCH(int, mode);
        QFETCH(int, delta);
        const qint64 count = 200; // 7 words, the last one partly used
        std::vector<quint16> base(static_cast<size_t>(count), 0);
        for (qint64 i = 0; i < count; ++i)
            base[size_t(i)] = quint16((i * 37) % 900);
        std::vector<uint32_t> whole((count + 31) / 32, 0u);
        for (qint64 i : {70, 71, 95, 96, 128, 150, 199})
            whole[size_t(i / 32)] |= 1u << (i % 32);
        const std::vector<uint32_t> window(whole.begin() + 2, whole.end());
        std::vector<quint16> expected = base, actual = base;
        std::vector<quint16> expectedMask(size_t(count), 0), actualMask(size_t(count), 0);
        applySpotFix(expected.data(), expectedMask.data(), count, whole, mode, delta, 100);
        applySpotFix(actual.data(), actualMask.data(), count, window, mode, delta, 100, false, 65535, 2);
        QVERIFY(expected != base);
        QCOMPARE(actual, expected);
        QCOMPARE(actualMask, expectedMask);
        // Bits beyond the pixel count are never read.
        std::vector<quint16> tail = base;
        applySpotFix(tail.data(), actualMask.data(), 150, window, mode, delta, 100, false, 65535, 2);
        QCOMPARE(tail[150], base[150]);
        QCOMPARE(tail[199], base[199]);
    }

    void spotFixDeltaRemovesAndClamps()
    {
        std::vector<quint16> heights{100, 65000, 300};
        std::vector<quint16> mask(3, 0);
        std::vector<uint32_t> bits{0b111};
        applySpotFix(heights.data(), mask.data(), 3, bits, 0, -2, 100);
        QCOMPARE(int(heights[0]), 0);
        QCOMPARE(int(mask[0]), 1);
        QCOMPARE(int(heights[1]), 64800);
        QCOMPARE(int(heights[2]), 100);
        applySpotFix(heights.data(), mask.data(), 3, bits, 0, 10, 100);
        QCOMPARE(int(heights[1]), 65535);
        // Colour-match variant: rounded levels and the top level value as limit.
        std::vector<quint16> cm{149, 151};
        std::vector<quint16> cmMask(2, 0);
        std::vector<uint32_t> both{0b11};
        applySpotFix(cm.data(), cmMask.data(), 2, both, 2, 0, 100, true, 1000);
        QCOMPARE(int(cm[0]), 200); // 151 rounds to level 2
        applySpotFix(cm.data(), cmMask.data(), 2, both, 0, 20, 100, true, 1000);
        QCOMPARE(int(cm[0]), 1000);
    }

    void medianReplacesSpikeAndReportsKeptMaximum()
    {
        // 3 x 3, a spike of 9000 in the middle of 100s.
        std::vector<quint16> in(9, 100), out(9, 0), mask(9, 0);
        in[4] = 9000;
        const int kept = medianPass(in.data(), out.data(), mask.data(), 3, 3, 3000);
        QCOMPARE(int(out[4]), 100); // median of 100,100,9000,100,100
        QCOMPARE(kept, 100);
        // Below the threshold nothing changes and the spike counts as kept.
        const int keptAll = medianPass(in.data(), out.data(), mask.data(), 3, 3, 9000);
        QCOMPARE(int(out[4]), 9000);
        QCOMPARE(keptAll, 9000);
    }

    void medianEvenCountTakesLowerMiddle()
    {
        // Edge pixel (row 0, column 1) of 3 x 2: itself, left, right, below = 4 values.
        std::vector<quint16> in{10, 9000, 30, 40, 50, 60}, out(6), mask(6, 0);
        medianPass(in.data(), out.data(), mask.data(), 3, 2, 100);
        // sorted 10, 30, 50, 9000 -> index 4/2 - 1 = 1 -> 30
        QCOMPARE(int(out[1]), 30);
    }

    void smoothingWeights()
    {
        std::vector<quint16> in{0, 0, 0, 0, 3200, 0, 0, 0, 0}, out(9), mask(9, 0);
        smoothPass(in.data(), out.data(), mask.data(), 3, 3, 32);
        QCOMPARE(int(out[4]), 640); // mean of five values
        smoothPass(in.data(), out.data(), mask.data(), 3, 3, 16);
        QCOMPARE(int(out[4]), (640 * 16 + 16 * 3200) >> 5);
        // A masked neighbour counts as 0 even when its height is not.
        std::vector<quint16> flat(9, 320);
        std::vector<quint16> m(9, 0);
        m[1] = 1;
        smoothPass(flat.data(), out.data(), m.data(), 3, 3, 32);
        QCOMPARE(int(out[4]), 256);
    }

    void stretchAboveEdge()
    {
        std::vector<quint16> h{100, 1000, 2000, 40000};
        stretchAbove(h.data(), 4, 1, 0, 2.0);
        QCOMPARE(int(h[0]), 200);
        QCOMPARE(int(h[3]), 65535);
        std::vector<quint16> g{100, 1000, 2000};
        stretchAbove(g.data(), 3, 1, 1000, 3.0);
        QCOMPARE(int(g[0]), 100);
        QCOMPARE(int(g[1]), 1000);
        QCOMPARE(int(g[2]), 4000);
    }

    void flattenRemovesLinearGradient()
    {
        // A left-to-right ramp: flattening pulls both ends towards the middle.
        const int w = 8, h = 4;
        std::vector<quint16> heights(size_t(w * h));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                heights[size_t(r * w + c)] = quint16(10000 + c * 1000);
        const int spreadBefore = heights[w - 1] - heights[0];
        flattenLighting(heights.data(), w, h);
        const int spreadAfter = std::abs(int(heights[w - 1]) - int(heights[0]));
        QVERIFY2(spreadAfter < spreadBefore, qPrintable(QString::number(spreadAfter)));
        for (quint16 v : heights)
            QVERIFY(v <= 65535);
    }

    void chunksCoverEveryPixelOnce()
    {
        for (qint64 n : {1, 7, 1000, 12345}) {
            std::vector<int> seen(size_t(n), 0);
            forEachChunk(n, [&](int, qint64 b, qint64 e) {
                for (qint64 i = b; i < e; ++i)
                    ++seen[size_t(i)];
            });
            QVERIFY(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; }));
        }
    }
};

QTEST_GUILESS_MAIN(TestHeightPasses)
#include "tst_heightpasses.moc"
