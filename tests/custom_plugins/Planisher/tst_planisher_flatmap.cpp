/*
 * Checks how stacks of height maps, where each cell has a bottom level z and a thickness h and a
 * negative z means no piece, are filled up to one flat level. Small maps built from lambdas go
 * through the resin pour, the fill box and the stitching, and the results are compared with cells
 * worked out by hand. Random stacks are also compared with referenceStitch and referenceFillBox,
 * literal forms of the same rules. The member forms start from a HeightMap split into bands
 * instead, and the last tests cover the dump files and the border frames.
 */
#include "FlatHeightMap.h"
#include "PlanisherLevels.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>

namespace {

using CellFn = std::function<bool(int x, int y, int& z, int& h)>;

// A width x height map whose cells `cell` fills (false: no piece).
DualHeightMap makeLayer(int width, int height, const CellFn& cell)
{
    // Cells the lambda turns down keep the value the map was built with, which hasData reads as no
    // piece. The lambda may set z and h and still return false, as the nest in nestedSurface does;
    // both are then dropped.
    DualHeightMap map{std::size_t(width), std::size_t(height)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int z = 0, h = 0;
            if (cell(x, y, z, h)) {
                map.zLevels[std::size_t(y * width + x)] = z;
                map.heightLevels[std::size_t(y * width + x)] = h;
            }
        }
    }
    // The levels were written straight into the vectors, so the count of filled cells has to be
    // brought up to date separately; tests compare it.
    map.recountDataCells();
    return map;
}

// Distance from the centre of a 5 x 5 grid in rings (0 centre, 2 corners).
int ring(int x, int y)
{
    return std::max(std::abs(x - 2), std::abs(y - 2));
}

bool inner(int x, int y)
{
    return ring(x, y) <= 1;
}

int zAt(const DualHeightMap& m, int x, int y)
{
    // Cells lie row by row. A negative result means no piece, and the indexes are not checked
    // against the map's size.
    return m.zLevels[std::size_t(y) * m.width + std::size_t(x)];
}
int hAt(const DualHeightMap& m, int x, int y)
{
    return m.heightLevels[std::size_t(y) * m.width + std::size_t(x)];
}

DualHeightMap flat5(int h)
{
    return makeLayer(5, 5, [h](int, int, int& z, int& t) {
        z = 0;
        t = h;
        return true;
    });
}

// Base with a border of 10 and a 3 x 3 inner part of 3; the nest on the
// inner part from 3 to 8.
std::vector<DualHeightMap> nestedSurface()
{
    return {makeLayer(5, 5,
                      [](int x, int y, int& z, int& h) {
                          z = 0;
                          h = inner(x, y) ? 3 : 10;
                          return true;
                      }),
            makeLayer(5, 5, [](int x, int y, int& z, int& h) {
                z = 3;
                h = 5;
                return inner(x, y);
            })};
}

// The stitching rules as written, for comparison.
void referenceStitch(std::vector<DualHeightMap>& layers, std::size_t w, std::size_t h, int top)
{
    // Works in place on thicknesses alone, with the bottoms left as they are, and expects the
    // layers from bottom to top. For each layer and each 2 x 2 block it looks for the next layer
    // that has a piece in the block, then treats the four corners one at a time. A corner belongs
    // to up to four blocks, so a later block sees what an earlier one did; the order of the loops
    // is part of the result.
    const std::size_t count = layers.size();
    auto has = [&](std::size_t n, std::size_t i) { return layers[n].zLevels[i] >= 0; };
    auto bottomAbove = [&](std::size_t q, std::size_t i) {
        for (std::size_t m = q + 1; m < count; ++m)
            if (has(m, i))
                return layers[m].zLevels[i];
        return top;
    };
    for (std::size_t n = 0; n + 1 < count; ++n) {
        for (std::size_t y = 0; y + 1 < h; ++y) {
            for (std::size_t x = 0; x + 1 < w; ++x) {
                // The corners go round the block, so k + 1 and k + 3 modulo 4 are the two
                // neighbours along its edges and k + 2 is the diagonal one. For k = 0 the
                // neighbours are c[1] and c[3].
                const std::size_t c[4] = {y * w + x, y * w + x + 1, (y + 1) * w + x + 1, (y + 1) * w + x};
                std::size_t q = n + 1;
                while (q < count && !(has(q, c[0]) || has(q, c[1]) || has(q, c[2]) || has(q, c[3])))
                    ++q;
                if (q == count)
                    continue;
                for (int k = 0; k < 4; ++k) {
                    const std::size_t i = c[k];
                    if (!has(n, i))
                        continue;
                    const std::size_t e1 = c[(k + 1) % 4], e2 = c[(k + 3) % 4];
                    int& hn = layers[n].heightLevels[i];
                    const int zn = layers[n].zLevels[i];
                    if (!has(q, i)) {
                        // q leaves this corner open, so the piece fills up to whatever lies above
                        // q. max keeps a thickness that already reaches further.
                        hn = std::max(hn, bottomAbove(q, i) - zn);
                    } else if (has(q, e1) && has(q, e2)) {
                        // q covers the corner and both neighbours, so this piece should end where
                        // q begins, which closes a gap or takes back an overlap. A piece already
                        // reaching the bottom above q is left alone, which keeps a rim raised by
                        // an earlier block. The second test prevents a negative thickness.
                        if (zn + hn < bottomAbove(q, i) && layers[q].zLevels[i] - zn >= 0)
                            hn = layers[q].zLevels[i] - zn;
                    } else if (has(n, e1) && has(n, e2)) {
                        // The corner is on q's rim, and the piece runs through q up to the top. In
                        // the nested surface with top 10, cell (1, 1) of the base becomes 10 thick
                        // here in block (0, 0), and the all-inner block (1, 1) then leaves it so,
                        // since 10 is not below 10.
                        hn = std::max(hn, top - zn);
                    }
                }
            }
        }
    }
}

// The static fill box as written, for comparison.
std::vector<DualHeightMap> referenceFillBox(const std::vector<DualHeightMap>& layers, std::size_t w, std::size_t h,
                                            int cap, int global)
{
    // Restacks every column from the flat level downwards, stitches, then adds the cap. It works
    // on a copy, so the caller's layers stay as they were.
    const std::size_t cells = w * h;
    std::vector<bool> covered(cells, false);
    int maxTop = 0;
    for (const DualHeightMap& layer : layers)
        for (std::size_t i = 0; i < cells; ++i)
            if (layer.zLevels[i] >= 0) {
                covered[i] = true;
                maxTop = std::max(maxTop, layer.zLevels[i] + layer.heightLevels[i]);
            }
    const int level = std::max(maxTop, global);
    std::vector<int> budget(cells);
    for (std::size_t i = 0; i < cells; ++i)
        budget[i] = covered[i] ? level : 0;
    std::vector<DualHeightMap> out = layers;
    // Top layer first, because a piece's place depends on the thicknesses above it.
    for (std::size_t n = out.size(); n-- > 0;) {
        for (std::size_t i = 0; i < cells; ++i) {
            if (out[n].zLevels[i] < 0)
                continue;
            if (n > 0) {
                // Upper pieces keep their thickness and hang from the budget. With a level of 20
                // and a piece 5 thick in layer 1, z becomes 15 and 15 is left for layer 0.
                out[n].zLevels[i] = budget[i] - out[n].heightLevels[i];
                budget[i] -= out[n].heightLevels[i];
            } else {
                // Layer 0 stands on the ground and takes all that is left. A column without a
                // piece in layer 0 gets none added here.
                out[n].zLevels[i] = 0;
                out[n].heightLevels[i] = budget[i];
            }
        }
    }
    // After the restack, because stitching reads the new bottoms; before the cap, which would
    // otherwise count as a layer above.
    referenceStitch(out, w, h, level);
    if (cap > 0) {
        DualHeightMap c{w, h};
        for (std::size_t i = 0; i < cells; ++i)
            if (covered[i]) {
                c.zLevels[i] = level;
                c.heightLevels[i] = cap;
                ++c.dataCellCount;
            }
        out.push_back(c);
    }
    return out;
}

HeightMap levelsMap(const std::vector<std::vector<int>>& levels, const std::vector<int>& cuts = {})
{
    // The outer vector holds the rows, so levels[y][x] is the top of cell (x, y). Cut levels split
    // the pieces into bands: a cut at 2 parts a cell of 4 into 0 to 2 and 2 to 4. Without cuts
    // there is one band.
    HeightMap map(levels, 0.5f);
    map.splitAll(cuts);
    return map;
}

} // namespace

class TestFlatHeightMap : public QObject
{
    Q_OBJECT

private slots:
    void maxLevelOverride_data()
    {
        // The map's own top is 4. Zero and negative values mean no override, while a positive one
        // replaces the top even when it is lower.
        QTest::addColumn<int>("override");
        QTest::addColumn<int>("expected");
        QTest::newRow("none") << 0 << 4;
        QTest::newRow("negative") << -3 << 4;
        QTest::newRow("above") << 7 << 7;
        QTest::newRow("below") << 2 << 2;
    }
    void maxLevelOverride()
    {
        QFETCH(int, override);
        FlatHeightMap map(levelsMap({{1, 4}, {2, 3}}));
        map.setMaxLevelOverride(override);
        QTEST(map.getMaxLevel(), "expected");
        // The copy is a HeightMap whose virtual maximum is the flat top.
        const HeightMap& base = map;
        // Read through the base class, so that code knowing just a HeightMap gets the overridden
        // level too.
        QTEST(base.getMaxLevel(), "expected");
    }

    void resinPourExamples()
    {
        // The pour fills each column from its highest top up to the flat level plus the cap. The
        // pyramid is 20 high at the centre, 15 in ring 1 and 10 outside; with a cap of 2 the pour
        // ends at 22, so a corner gets 22 - 10 = 12 and (1, 2) gets 7.
        struct Case
        {
            const char* name;
            std::vector<DualHeightMap> layers;
            int cap;
            std::vector<std::array<int, 4>> cells; // x, y, z, h
        };
        const std::vector<Case> cases = {
            {"flat top", {flat5(10)}, 3, {{0, 0, 10, 3}, {2, 2, 10, 3}, {4, 1, 10, 3}}},
            {"pyramid",
             {makeLayer(5, 5,
                        [](int x, int y, int& z, int& h) {
                            z = 0;
                            h = std::max(5, 20 - 5 * ring(x, y));
                            return true;
                        })},
             2,
             {{2, 2, 20, 2}, {0, 0, 10, 12}, {4, 4, 10, 12}, {1, 2, 15, 7}}},
            {"nested", nestedSurface(), 2, {{0, 0, 10, 2}, {2, 2, 8, 4}, {1, 1, 8, 4}}},
        };
        for (const Case& c : cases) {
            const DualHeightMap pour = FlatHeightMap::resinPourFromDHMs(c.layers, 5, 5, c.cap, 0);
            QVERIFY2(pour.width == 5 && pour.height == 5, c.name);
            QVERIFY2(pour.dataCellCount == 25, c.name);
            for (const auto& [x, y, z, h] : c.cells) {
                QVERIFY2(zAt(pour, x, y) == z, c.name);
                QVERIFY2(hAt(pour, x, y) == h, c.name);
            }
        }
    }

    void resinPourLeavesUncoveredAndFullColumnsOut()
    {
        // A 3 x 1 layer: a hole in the middle, a tall column on the right.
        std::vector<DualHeightMap> layers = {makeLayer(3, 1, [](int x, int, int& z, int& h) {
            z = 0;
            h = x == 2 ? 9 : 4;
            return x != 1;
        })};
        // The flat level is the tall column's 9 and there is no cap, so the left column gets 9 - 4
        // = 5 and the right one would get nothing, which is stored as no piece.
        const DualHeightMap pour = FlatHeightMap::resinPourFromDHMs(layers, 3, 1, 0, 0);
        QCOMPARE(pour.dataCellCount, std::int64_t(1));
        QCOMPARE(zAt(pour, 0, 0), 4);
        QCOMPARE(hAt(pour, 0, 0), 5);
        QVERIFY(!pour.hasData(1, 0));
        QVERIFY(!pour.hasData(2, 0));

        // A flat level above every top lifts the whole pour.
        const DualHeightMap high = FlatHeightMap::resinPourFromDHMs(layers, 3, 1, 2, 15);
        QCOMPARE(zAt(high, 0, 0) + hAt(high, 0, 0), 17);
        QCOMPARE(zAt(high, 2, 0) + hAt(high, 2, 0), 17);

        const DualHeightMap none = FlatHeightMap::resinPourFromDHMs({}, 4, 2, 3, 0);
        QCOMPARE(none.width, std::size_t(4));
        QCOMPARE(none.height, std::size_t(2));
        QCOMPARE(none.dataCellCount, std::int64_t(0));
    }

    void fillBoxFlatWithCap()
    {
        const std::vector<DualHeightMap> out = FlatHeightMap::fillBoxFromDHMs({flat5(10)}, 5, 5, 3, 0);
        QCOMPARE(out.size(), std::size_t(2));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                QCOMPARE(zAt(out[0], x, y), 0);
                QCOMPARE(hAt(out[0], x, y), 10);
                QCOMPARE(zAt(out[1], x, y), 10);
                QCOMPARE(hAt(out[1], x, y), 3);
            }
        }
        QCOMPARE(out[1].dataCellCount, std::int64_t(25));
    }

    void fillBoxRestacksPyramid()
    {
        const std::vector<DualHeightMap> in = {
            makeLayer(5, 5,
                      [](int, int, int& z, int& h) {
                          z = 0;
                          h = 5;
                          return true;
                      }),
            makeLayer(5, 5, [](int x, int y, int& z, int& h) {
                z = 5;
                h = std::max(5, 15 - 5 * ring(x, y));
                return true;
            })};
        const std::vector<DualHeightMap> out = FlatHeightMap::fillBoxFromDHMs(in, 5, 5, 0, 0);
        QCOMPARE(out.size(), std::size_t(2));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Every upper piece is pushed up until it ends at 20 and the base grows to meet
                // it. At a corner the upper piece of 5 moves from 5 to 15, so the base goes from 5
                // to 15 as well; at the centre nothing moves.
                QCOMPARE(zAt(out[1], x, y) + hAt(out[1], x, y), 20);
                QCOMPARE(zAt(out[0], x, y), 0);
                QCOMPARE(hAt(out[0], x, y), zAt(out[1], x, y));
            }
        }
        QCOMPARE(zAt(out[1], 2, 2), 5);
        QCOMPARE(hAt(out[1], 2, 2), 15);
        QCOMPARE(zAt(out[1], 0, 0), 15);
        QCOMPARE(hAt(out[1], 0, 0), 5);
        QCOMPARE(hAt(out[0], 2, 2), 5);
        QCOMPARE(hAt(out[0], 0, 0), 15);
        // The input is left as it was.
        QCOMPARE(zAt(in[1], 0, 0), 5);
        QCOMPARE(hAt(in[0], 0, 0), 5);
    }

    void fillBoxNestedSurface()
    {
        const std::vector<DualHeightMap> in = nestedSurface();
        const std::vector<DualHeightMap> out = FlatHeightMap::fillBoxFromDHMs(in, 5, 5, 0, 0);
        QCOMPARE(out.size(), std::size_t(2));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                QCOMPARE(zAt(out[0], x, y), 0);
                if (inner(x, y))
                    QCOMPARE(zAt(out[1], x, y) + hAt(out[1], x, y), 10);
            }
        }
        QCOMPARE(hAt(out[0], 0, 0), 10);
        // The nest moves from 3..8 to 5..10, so at the centre the base grows from 3 to 5. A cell
        // on the nest's rim such as (1, 1) would not show this, because stitching raises the base
        // there to the full 10.
        QCOMPARE(hAt(out[0], 2, 2), 5);
    }

    // A base of two colours and a nest printed apart on the inner cells:
    // stitching raises the base's lower colour into the rim of its upper
    // colour as ever, but never into the nest, which must seat in the base.
    void fillBoxKeepsPiecesPrintedApartApart()
    {
        const std::vector<DualHeightMap> in{
            makeLayer(5, 5, [](int, int, int& z, int& h) {
                z = 0;
                h = 3;
                return true;
            }),
            makeLayer(5, 5, [](int x, int, int& z, int& h) {
                z = 3;
                h = 2;
                return x >= 1;
            }),
            makeLayer(5, 5, [](int x, int y, int& z, int& h) {
                z = 5;
                h = 2;
                return inner(x, y);
            })};
        // Counts the cells where the lower piece reaches past the upper one's bottom. Merely
        // touching is not an overlap, and a cell missing either piece is not counted.
        const auto overlaps = [](const std::vector<DualHeightMap>& out, int lower, int upper) {
            int cells = 0;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 5; ++x)
                    if (zAt(out[std::size_t(lower)], x, y) >= 0 && zAt(out[std::size_t(upper)], x, y) >= 0
                        && zAt(out[std::size_t(lower)], x, y) + hAt(out[std::size_t(lower)], x, y)
                               > zAt(out[std::size_t(upper)], x, y))
                        ++cells;
            return cells;
        };
        // Printed together, the colours meet at their rims.
        const std::vector<DualHeightMap> together = FlatHeightMap::fillBoxFromDHMs(in, 5, 5, 0, 0);
        // Makes sure the layers do overlap without groups; otherwise the zeros below would prove
        // nothing.
        QVERIFY(overlaps(together, 1, 2) > 0);
        // The last argument gives one group number per layer: the two base colours share group 0
        // and the nest is group 1. Pieces of group 0 may still reach into each other, but not into
        // the nest.
        const std::vector<DualHeightMap> apart = FlatHeightMap::fillBoxFromDHMs(in, 5, 5, 0, 0, {0, 0, 1});
        QCOMPARE(apart.size(), std::size_t(3));
        QCOMPARE(overlaps(apart, 0, 2), 0);
        QCOMPARE(overlaps(apart, 1, 2), 0);
        // Away from the nest the stitching is unchanged, the nest is not
        // touched, and the top stays flat.
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                for (std::size_t n : {std::size_t(0), std::size_t(1)}) {
                    if (zAt(apart[2], x, y) >= 0)
                        continue;
                    QCOMPARE(zAt(apart[n], x, y), zAt(together[n], x, y));
                    QCOMPARE(hAt(apart[n], x, y), hAt(together[n], x, y));
                }
                QCOMPARE(zAt(apart[2], x, y), zAt(together[2], x, y));
                QCOMPARE(hAt(apart[2], x, y), hAt(together[2], x, y));
                int top = 0;
                for (const DualHeightMap& layer : apart)
                    if (zAt(layer, x, y) >= 0)
                        top = std::max(top, zAt(layer, x, y) + hAt(layer, x, y));
                QCOMPARE(top, 7);
            }
        }
        // One group is all printed together: the same as none.
        const std::vector<DualHeightMap> one = FlatHeightMap::fillBoxFromDHMs(in, 5, 5, 0, 0, {0, 0, 0});
        for (std::size_t n = 0; n < one.size(); ++n)
            QCOMPARE(one[n].heightLevels, together[n].heightLevels);
    }

    void fillBoxGlobalMaxLevelAboveTops()
    {
        // 14 is above the surface's own 10 and becomes the flat level. The nest of 5 then sits at
        // 9 to 14 and the base below it grows from 3 to 9.
        const std::vector<DualHeightMap> out = FlatHeightMap::fillBoxFromDHMs(nestedSurface(), 5, 5, 2, 14);
        QCOMPARE(out.size(), std::size_t(3));
        QCOMPARE(hAt(out[0], 0, 0), 14);
        QCOMPARE(zAt(out[1], 2, 2) + hAt(out[1], 2, 2), 14);
        QCOMPARE(hAt(out[0], 2, 2), 9);
        QCOMPARE(zAt(out[2], 3, 1), 14);
        QCOMPARE(hAt(out[2], 3, 1), 2);
        QCOMPARE(out[2].dataCellCount, std::int64_t(25));
    }

    void fillBoxDegenerateInput()
    {
        QVERIFY(FlatHeightMap::fillBoxFromDHMs({}, 5, 5, 3, 0).empty());
        QVERIFY(FlatHeightMap::fillBoxFromDHMs({flat5(4)}, 0, 5, 3, 0).empty());
        QVERIFY(FlatHeightMap::fillBoxFromDHMs({flat5(4)}, 5, 0, 3, 0).empty());
        // No cap map for capLevels 0 or below; a column with no piece gets no cap.
        const DualHeightMap holed = makeLayer(2, 2, [](int x, int y, int& z, int& h) {
            z = 0;
            h = 2;
            return x + y > 0;
        });
        QCOMPARE(FlatHeightMap::fillBoxFromDHMs({holed}, 2, 2, 0, 0).size(), std::size_t(1));
        QCOMPARE(FlatHeightMap::fillBoxFromDHMs({holed}, 2, 2, -2, 0).size(), std::size_t(1));
        const std::vector<DualHeightMap> capped = FlatHeightMap::fillBoxFromDHMs({holed}, 2, 2, 1, 0);
        QCOMPARE(capped.back().dataCellCount, std::int64_t(3));
        QVERIFY(!capped.back().hasData(0, 0));
    }

    // Each case: two layers on a 2 x 2 grid as (z, h) per cell, -1 for no
    // piece; the lower layer's thicknesses after stitching to level 5.
    void stitchRules_data()
    {
        QTest::addColumn<QList<int>>("lower"); // z0 h0 z1 h1 z2 h2 z3 h3 in cell order
        QTest::addColumn<QList<int>>("upper");
        // In the first row the upper piece at (0, 0) lacks both neighbours, so the lower one runs
        // through its rim to 5; at the other corners nothing lies above and it also grows to 5. In
        // the negative gap row closing would give 1 - 3 = -2, so the thickness of 1 stays.
        QTest::addColumn<QList<int>>("expectedHeights");
        // Upper missing at a corner: the lower piece reaches to the top.
        QTest::newRow("upper missing") << QList<int>{0, 2, 0, 2, 0, 2, 0, 2} << QList<int>{2, 3, -1, 0, -1, 0, -1, 0}
                                       << QList<int>{5, 5, 5, 5};
        // Upper everywhere above a gap: the gap closes up to the upper bottom.
        QTest::newRow("gap closes") << QList<int>{0, 2, 0, 2, 0, 2, 0, 2} << QList<int>{4, 1, 4, 1, 4, 1, 4, 1}
                                    << QList<int>{4, 4, 4, 4};
        // Upper below the lower bottom: closing would be negative, nothing changes.
        QTest::newRow("negative gap") << QList<int>{3, 1, 3, 1, 3, 1, 3, 1} << QList<int>{1, 1, 1, 1, 1, 1, 1, 1}
                                      << QList<int>{1, 1, 1, 1};
        // Already touching: nothing to close.
        QTest::newRow("touching") << QList<int>{0, 2, 0, 2, 0, 2, 0, 2} << QList<int>{2, 3, 2, 3, 2, 3, 2, 3}
                                  << QList<int>{2, 2, 2, 2};
        // Nothing above in this block: unchanged.
        QTest::newRow("no upper") << QList<int>{0, 2, 0, 3, 0, 1, 0, 2} << QList<int>{-1, 0, -1, 0, -1, 0, -1, 0}
                                  << QList<int>{2, 3, 1, 2};
    }
    void stitchRules()
    {
        QFETCH(QList<int>, lower);
        QFETCH(QList<int>, upper);
        QFETCH(QList<int>, expectedHeights);
        // Cells in corner order: (0,0), (1,0), (1,1), (0,1).
        const int cx[4] = {0, 1, 1, 0};
        const int cy[4] = {0, 0, 1, 1};
        // Turns the flat list into a map. Corner 2 is cell (1, 1) at index 3 and corner 3 is cell
        // (0, 1) at index 2, so the pairs cannot be copied across in list order.
        auto layerOf = [&](const QList<int>& v) {
            DualHeightMap map(2, 2);
            for (int k = 0; k < 4; ++k) {
                const std::size_t i = std::size_t(cy[k] * 2 + cx[k]);
                map.zLevels[i] = v[2 * k];
                map.heightLevels[i] = v[2 * k + 1];
            }
            map.recountDataCells();
            return map;
        };
        std::vector<DualHeightMap> layers = {layerOf(lower), layerOf(upper)};
        const DualHeightMap upperBefore = layers[1];
        FlatHeightMap::stitchLayers(layers, 2, 2, 5);
        for (int k = 0; k < 4; ++k)
            QCOMPARE(hAt(layers[0], cx[k], cy[k]), expectedHeights[k]);
        QCOMPARE(layers[1].heightLevels, upperBefore.heightLevels);
        QCOMPARE(layers[1].zLevels, upperBefore.zLevels);
    }

    // Random layers (gaps, overlaps, missing pieces) against the rules
    // applied literally: layer by layer, block by block, corner by corner.
    void stitchMatchesRulesOnRandomLayers()
    {
        // A fixed seed, and % instead of a standard distribution, whose results can differ between
        // libraries, so a failing round can be repeated anywhere.
        std::mt19937 rng(4711);
        for (int round = 0; round < 40; ++round) {
            const int w = 2 + int(rng() % 7), h = 2 + int(rng() % 6);
            const int count = 2 + int(rng() % 6);
            std::vector<DualHeightMap> layers;
            for (int n = 0; n < count; ++n) {
                const unsigned density = 30 + rng() % 60;
                layers.push_back(makeLayer(w, h, [&](int, int, int& z, int& t) {
                    z = int(rng() % 12);
                    t = int(rng() % 6);
                    return rng() % 100 < density;
                }));
            }
            // Every other round: columns stacked without gaps up to the top.
            if (round % 2 == 1) {
                for (std::size_t i = 0; i < std::size_t(w * h); ++i) {
                    int bottom = 0;
                    int last = -1;
                    for (int n = 0; n < count; ++n) {
                        DualHeightMap& layer = layers[std::size_t(n)];
                        if (layer.zLevels[i] < 0)
                            continue;
                        layer.zLevels[i] = bottom;
                        bottom += layer.heightLevels[i];
                        last = n;
                    }
                    // Stretches or shortens the last piece so that the column ends at 14. Pieces
                    // of 3, 4 and 2 reach 9, so the last becomes 2 + 14 - 9 = 7 and runs from 7 to
                    // 14. An empty column leaves last at -1 and is skipped.
                    if (last >= 0)
                        layers[std::size_t(last)].heightLevels[i] += 14 - bottom;
                }
            }
            std::vector<DualHeightMap> expected = layers;
            referenceStitch(expected, std::size_t(w), std::size_t(h), 14);
            FlatHeightMap::stitchLayers(layers, std::size_t(w), std::size_t(h), 14);
            for (int n = 0; n < count; ++n) {
                QCOMPARE(layers[std::size_t(n)].heightLevels, expected[std::size_t(n)].heightLevels);
                QCOMPARE(layers[std::size_t(n)].zLevels, expected[std::size_t(n)].zLevels);
            }
        }
    }

    // Random layers, overlapping ones among them, through the fill box
    // against the restack and stitching applied literally.
    void fillBoxMatchesRulesOnRandomLayers()
    {
        std::mt19937 rng(815);
        for (int round = 0; round < 60; ++round) {
            const int w = 2 + int(rng() % 7), h = 2 + int(rng() % 6);
            const int count = 1 + int(rng() % 6);
            // Every third round draws z freely, so layers can cross each other. In the others
            // layer n starts at 4n or 4n + 1, so the bottoms rise from layer to layer.
            const bool overlapping = round % 3 == 0;
            std::vector<DualHeightMap> layers;
            int base = 0;
            for (int n = 0; n < count; ++n) {
                const unsigned density = 20 + rng() % 80;
                layers.push_back(makeLayer(w, h, [&](int, int, int& z, int& t) {
                    z = overlapping ? int(rng() % 10) : base + int(rng() % 2);
                    t = int(rng() % 5);
                    return n == 0 || rng() % 100 < density;
                }));
                base += 4;
            }
            const int cap = int(rng() % 3);
            // 30 is above every top these layers can reach, at most 25, so in those rounds the
            // global level wins over the layers' own.
            const int global = rng() % 4 == 0 ? 30 : 0;
            const std::vector<DualHeightMap> expected =
                referenceFillBox(layers, std::size_t(w), std::size_t(h), cap, global);
            const std::vector<DualHeightMap> out =
                FlatHeightMap::fillBoxFromDHMs(layers, std::size_t(w), std::size_t(h), cap, global);
            QCOMPARE(out.size(), expected.size());
            for (std::size_t n = 0; n < out.size(); ++n) {
                QCOMPARE(out[n].zLevels, expected[n].zLevels);
                QCOMPARE(out[n].heightLevels, expected[n].heightLevels);
                QCOMPARE(out[n].dataCellCount, expected[n].dataCellCount);
            }
        }
    }

    void stitchNoOps()
    {
        // One layer, or a map one cell wide or high, is left alone.
        std::vector<DualHeightMap> single = {makeLayer(3, 3, [](int x, int, int& z, int& h) {
            z = 0;
            h = x + 1;
            return true;
        })};
        const std::vector<DualHeightMap> before = single;
        FlatHeightMap::stitchLayers(single, 3, 3, 50);
        QCOMPARE(single[0].heightLevels, before[0].heightLevels);

        // Neither shape has a 2 x 2 block. There is a gap between the lower top at 1 and the upper
        // piece at 4, and open cells beside it, so stitching would have something to change if it
        // ran.
        for (const auto& [w, h] : {std::pair{1, 4}, std::pair{4, 1}}) {
            std::vector<DualHeightMap> narrow = {
                makeLayer(w, h,
                          [](int, int, int& z, int& t) {
                              z = 0;
                              t = 1;
                              return true;
                          }),
                makeLayer(w, h, [](int x, int y, int& z, int& t) {
                    z = 4;
                    t = 1;
                    return x + y == 0;
                })};
            const std::vector<DualHeightMap> copy = narrow;
            FlatHeightMap::stitchLayers(narrow, std::size_t(w), std::size_t(h), 50);
            QCOMPARE(narrow[0].heightLevels, copy[0].heightLevels);
        }
    }

    // One band: every piece grows from the floor to the flat top (or shrinks
    // to an override below it); the cap covers columns of more than one level.
    void memberFillBox_data()
    {
        QTest::addColumn<int>("override");
        QTest::addColumn<int>("top");
        QTest::newRow("own top") << 0 << 4;
        QTest::newRow("override above") << 7 << 7;
        QTest::newRow("override below") << 3 << 3;
    }
    void memberFillBox()
    {
        QFETCH(int, override);
        QFETCH(int, top);
        FlatHeightMap map(levelsMap({{1, 4, 0}, {2, 3, 2}}));
        map.setMaxLevelOverride(override);
        const std::vector<DualHeightMap> plain = map.fillBox(2, false);
        QCOMPARE(plain.size(), std::size_t(1));
        const std::vector<DualHeightMap> capped = map.fillBox(2, true);
        QCOMPARE(capped.size(), std::size_t(2));
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                const bool ground = map.getTopLevel(x, y) == 0;
                QCOMPARE(plain[0].hasData(std::size_t(x), std::size_t(y)), !ground);
                if (!ground) {
                    QCOMPARE(zAt(plain[0], x, y), 0);
                    QCOMPARE(hAt(plain[0], x, y), top);
                }
                // The cell of 1 level at (0, 0) is filled to the top but gets no cap. With the
                // ground cell left out as well, 4 of the 6 cells are capped.
                const bool capHere = map.cellCount(x, y) > 1;
                QCOMPARE(capped[1].hasData(std::size_t(x), std::size_t(y)), capHere);
                if (capHere) {
                    QCOMPARE(zAt(capped[1], x, y), top);
                    QCOMPARE(hAt(capped[1], x, y), 2);
                }
            }
        }
        QCOMPARE(capped[1].dataCellCount, std::int64_t(4));
    }

    // Two bands: upper pieces move up by the column's distance to the top
    // (never past it) and keep their thickness; bottom pieces grow.
    void memberFillBoxTwoBands()
    {
        // The cut at 2 gives the right column's cells an upper piece, 2 to 4 at (1, 0) and 2 to 3
        // at (1, 1). The first already ends at the top of 4; the second moves up by 1 to 3..4 and
        // stays 1 thick.
        FlatHeightMap map(levelsMap({{1, 4}, {2, 3}}, {2}));
        const std::vector<DualHeightMap> out = map.fillBox(1, false);
        QCOMPARE(out.size(), std::size_t(2));
        QCOMPARE(zAt(out[1], 1, 0), 2);
        QCOMPARE(hAt(out[1], 1, 0), 2);
        QCOMPARE(zAt(out[1], 1, 1), 3);
        QCOMPARE(hAt(out[1], 1, 1), 1);
        QVERIFY(!out[1].hasData(0, 0));
        // Bottom pieces reach the top wherever the upper band has gaps.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                QCOMPARE(zAt(out[0], x, y), 0);
        QCOMPARE(hAt(out[0], 0, 0), 4);
        QCOMPARE(hAt(out[0], 0, 1), 4);

        // The pour still starts at the columns' own tops, 1 and 4, so fillBox has left the map as
        // it was. It ends at 4 + 2 = 6 and comes after the two bands in the list.
        const std::vector<DualHeightMap> pour = map.resinPour(2);
        QCOMPARE(pour.size(), std::size_t(3));
        QCOMPARE(zAt(pour[2], 0, 0), 1);
        QCOMPARE(hAt(pour[2], 0, 0), 5);
        QCOMPARE(zAt(pour[2], 1, 0), 4);
        QCOMPARE(hAt(pour[2], 1, 0), 2);
    }

    // The dump is written only on request, into the temporary folder, and
    // lists every piece before and after stitching.
    void dumpOnlyOnRequest()
    {
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        // On Unix the temporary folder is taken from TMPDIR, so pointing it at an empty folder
        // shows which files the calls write. The old value is put back below.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        qunsetenv(FlatHeightMap::dumpSwitch());
        FlatHeightMap map(levelsMap({{1, 4}, {2, 3}}, {2}));
        map.fillBox(1, true);
        QVERIFY(QDir(tmp.path()).entryList(QDir::Files).isEmpty());

        qputenv(FlatHeightMap::dumpSwitch(), "1");
        map.fillBox(1, true);
        // The environment is put back before the files are checked, so a failing check there
        // cannot leave the switch on for a later test.
        qunsetenv(FlatHeightMap::dumpSwitch());
        if (oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);

        QFile pre(tmp.filePath(QStringLiteral("fillbox_pre_stitch.csv")));
        QFile post(tmp.filePath(QStringLiteral("fillbox_post_stitch.csv")));
        QVERIFY(pre.open(QIODevice::ReadOnly | QIODevice::Text));
        QVERIFY(post.open(QIODevice::ReadOnly | QIODevice::Text));
        // Splitting after the final line feed gives one empty entry more: a header, six pieces and
        // that entry make 8. The cap asked for is not among them.
        const QList<QByteArray> preLines = pre.readAll().split('\n');
        const QList<QByteArray> postLines = post.readAll().split('\n');
        QCOMPARE(preLines.value(0), QByteArray("x,y,layer,z,h,top"));
        QCOMPARE(postLines.value(0), QByteArray("x,y,layer,z,h,top"));
        // Four bottom pieces and two upper ones, then the final line feed.
        QCOMPARE(preLines.size(), 8);
        QVERIFY(preLines.contains("1,1,1,3,1,4"));
        // Before stitching the bottom piece under the right column has not grown yet.
        QVERIFY(preLines.contains("1,0,0,0,2,2"));
        // The neighbour (0, 0) has no upper piece, so (1, 0) is on the upper piece's rim and
        // stitching runs the bottom piece up to the flat top, from 2 to 4.
        QVERIFY(postLines.contains("1,0,0,0,4,4"));
    }

    // A flattened set's frames: the first layer with a thick piece (not one
    // of zero-thickness pieces only) stands from the ground to the flat top,
    // the cap from there to its own top; a pour's frame starts at the
    // border's height. Without a border there is none.
    void borderFrames()
    {
        const auto layer = [](int z, int h) {
            return makeLayer(3, 3, [z, h](int, int, int& cz, int& ch) {
                cz = z;
                ch = h;
                return true;
            });
        };
        const std::vector<DualHeightMap> maps = {layer(0, 0), layer(0, 4), layer(4, 2), layer(6, 2)};
        std::vector<DhmStats> stats;
        for (const DualHeightMap& map : maps)
            stats.push_back(dhmStats(map));
        // The cap's bottom, level 6, is at 0.2 + 5 * 0.1 = 0.7 mm and its top, level 8, at 0.9 mm,
        // the two heights expected below.
        const double first = 0.2, step = 0.1; // level n at 0.2 + (n - 1) * 0.1 mm

        PlanisherLevels::Border border;
        border.draw = true;
        border.widthMm = 2.0f;
        border.heightMm = 0.4f;
        const auto frames = border.flattenedFrames(stats, 3, first, step);
        QCOMPARE(frames.size(), maps.size());
        // A frame whose end is not above its start stands for no frame; each map keeps its entry,
        // so the indexes match.
        QVERIFY(!(frames[0].second > frames[0].first));
        QCOMPARE(frames[1].first, 0.0f);
        QCOMPARE(frames[1].second, 0.7f);
        QVERIFY(!(frames[2].second > frames[2].first));
        QCOMPARE(frames[3].first, 0.7f);
        QCOMPARE(frames[3].second, 0.9f);
        const auto pour = border.pourFrame(stats.back().high, first, step);
        QCOMPARE(pour.first, 0.4f);
        QCOMPARE(pour.second, 0.9f);

        border.draw = false;
        for (const auto& frame : border.flattenedFrames(stats, 3, first, step))
            QVERIFY(!(frame.second > frame.first));
        const auto none = border.pourFrame(stats.back().high, first, step);
        QVERIFY(!(none.second > none.first));
    }
};

QTEST_GUILESS_MAIN(TestFlatHeightMap)
#include "tst_planisher_flatmap.moc"
