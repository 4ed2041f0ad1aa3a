#include "image/RegionMap.h"

#include <QRandomGenerator>
#include <QtTest>

#include <set>

using namespace RegionMap;

namespace {
// Layer height 1, base 1, min depth 0, span n: height code c prints on
// layer floor(c / 65535 * n + 0.5).
Params unitParams(int layers)
{
    Params p;
    p.layerHeight = 1.0;
    p.baseLayerHeight = 1.0;
    p.minDepth = 0.0;
    p.heightSpan = double(layers);
    return p;
}

// Height code whose layer (under unitParams(layers)) is `layer` (1-based).
uint16_t codeOfLayer(int layer, int layers) { return uint16_t(std::lround(double(layer) / layers * 65535.0)); }

std::vector<uint16_t> fromLayers(const std::vector<int>& layers, int count)
{
    std::vector<uint16_t> h;
    for (int l : layers)
        h.push_back(codeOfLayer(l, count));
    return h;
}

// A plain flood fill labelling to compare against.
std::vector<int> floodLabels(const std::vector<int>& layer, int w, int h)
{
    std::vector<int> labels(layer.size(), -1);
    int next = 0;
    for (int s = 0; s < w * h; ++s) {
        if (labels[s] != -1)
            continue;
        std::vector<int> stack{s};
        labels[s] = next;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            const int nb[4][2] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
            for (auto& n : nb) {
                if (n[0] < 0 || n[0] >= w || n[1] < 0 || n[1] >= h)
                    continue;
                const int j = n[1] * w + n[0];
                if (labels[j] == -1 && layer[j] == layer[i]) {
                    labels[j] = next;
                    stack.push_back(j);
                }
            }
        }
        ++next;
    }
    return labels;
}

qreal filledArea(const QPainterPath& path)
{
    qreal a = 0;
    for (const QPolygonF& poly : path.toSubpathPolygons()) {
        qreal s = 0;
        for (int i = 0; i + 1 < poly.size(); ++i)
            s += poly[i].x() * poly[i + 1].y() - poly[i + 1].x() * poly[i].y();
        a += std::abs(s) / 2;
    }
    return a;
}
} // namespace

class TestRegionMap : public QObject
{
    Q_OBJECT

private slots:
    void layerOfHeightFollowsTheStack()
    {
        const Params p = unitParams(4);
        QCOMPARE(layerOfHeight(0, p), 0); // floor((0 + 0 - 1) / 1) + 1
        QCOMPARE(layerOfHeight(codeOfLayer(3, 4), p), 3);
        Params broken = p;
        broken.layerHeight = 0.0;
        QCOMPARE(layerOfHeight(1234, broken), 1);
    }

    void uniformGridIsOneRegion()
    {
        const Map map = build(std::vector<uint16_t>(12, 30000), 4, 3, unitParams(4));
        QCOMPARE(map.regionCount(), 1);
        QVERIFY(map.neighbours(0).empty());
        QCOMPARE(filledArea(outlineOf(map, std::vector<int32_t>{0})), 12.0);
        QCOMPARE(outlineOf(map, std::vector<int32_t>{0}).boundingRect(), QRectF(0, 0, 4, 3));
        QVERIFY(std::abs(map.regions[0].meanHeight - 30000.0f / 65535.0f) < 1e-6f);
    }

    void cornerTouchingCellsAreSeparate()
    {
        // 2 1
        // 1 2   (storage rows bottom first)
        const Map map = build(fromLayers({1, 2, 2, 1}, 3), 2, 2, unitParams(3));
        QCOMPARE(map.regionCount(), 4);
        QCOMPARE(map.labels, (std::vector<int32_t>{0, 1, 2, 3}));
    }

    void checkerboardInteriorHasFourNeighbours()
    {
        const int w = 5, h = 5;
        std::vector<int> layers;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                layers.push_back((x + y) % 2 ? 2 : 3);
        const Map map = build(fromLayers(layers, 4), w, h, unitParams(4));
        QCOMPARE(map.regionCount(), w * h);
        const int centre = map.labels[2 * w + 2];
        QCOMPARE(map.neighbours(centre).size(), size_t(4));
        QCOMPARE(map.neighbours(map.labels[0]).size(), size_t(2));
        for (int r = 0; r < map.regionCount(); ++r) {
            const auto nb = map.neighbours(r);
            QVERIFY(std::is_sorted(nb.begin(), nb.end()));
            QVERIFY(std::adjacent_find(nb.begin(), nb.end()) == nb.end());
        }
    }

    void regionZeroHoldsTheBottomLeftCell()
    {
        const Map map = build(fromLayers({3, 1, 1, 1, 2, 2}, 4), 3, 2, unitParams(4));
        QCOMPARE(map.labels[0], 0);
        QCOMPARE(map.regions[0].layer, 3);
        // Storage row 0 is the picture's bottom row: its outline is at y = h - 1.
        QCOMPARE(outlineOf(map, std::vector<int32_t>{0}).boundingRect(), QRectF(0, 1, 1, 1));
    }

    void enclosedRegions_data()
    {
        QTest::addColumn<bool>("touchesBorder");
        QTest::newRow("closed ring") << false;
        QTest::newRow("ring open to the border") << true;
    }
    void enclosedRegions()
    {
        QFETCH(bool, touchesBorder);
        // 7 x 7: ring of layer 3 around a 3 x 3 centre of layer 2 with a
        // cell of layer 1 in the middle; the rest layer 1.
        const int w = 7, h = 7;
        std::vector<int> layers(w * h, 1);
        for (int y = 1; y <= 5; ++y)
            for (int x = 1; x <= 5; ++x)
                layers[y * w + x] = (x == 1 || x == 5 || y == 1 || y == 5) ? 3 : 2;
        layers[3 * w + 3] = 1;
        if (touchesBorder)
            layers[3 * w + 0] = 3; // joins the ring to the left border
        const Map map = build(fromLayers(layers, 4), w, h, unitParams(4));
        const int ring = map.labels[1 * w + 1];
        const int inner = map.labels[2 * w + 2];
        const int middle = map.labels[3 * w + 3];
        const int outer = map.labels[0];
        const std::vector<int32_t> enclosed = findEnclosedRegions(map, {ring});
        if (!touchesBorder) {
            QCOMPARE(enclosed, (std::vector<int32_t>{std::min(inner, middle), std::max(inner, middle)}));
        } else {
            // The ring reaches the border but still closes around the centre;
            // nothing of the outside is enclosed.
            QVERIFY(std::find(enclosed.begin(), enclosed.end(), outer) == enclosed.end());
            QVERIFY(std::find(enclosed.begin(), enclosed.end(), inner) != enclosed.end());
        }
    }

    void openRingEnclosesNothing()
    {
        // A U shape of layer 3 open at the top (picture) touches nothing inside.
        const int w = 5, h = 5;
        std::vector<int> layers(w * h, 1);
        for (int y = 1; y <= 3; ++y) {
            layers[y * w + 1] = 3;
            layers[y * w + 3] = 3;
        }
        layers[1 * w + 2] = 3;
        const Map map = build(fromLayers(layers, 4), w, h, unitParams(4));
        const int u = map.labels[1 * w + 1];
        QCOMPARE(map.labels[1 * w + 3], u);
        QVERIFY(findEnclosedRegions(map, {u}).empty());
    }

    void bandGrowthKeepsToTheTolerances()
    {
        // Stripes of layers 1 2 3 4 3, one column each.
        const Map map = build(fromLayers({1, 2, 3, 4, 3}, 5), 5, 1, unitParams(5));
        QCOMPARE(growBand(map, 2, 0, 0), (std::vector<int32_t>{2}));
        QCOMPARE(growBand(map, 2, 1, 0), (std::vector<int32_t>{2, 1}));
        QCOMPARE(growBand(map, 2, 1, 1), (std::vector<int32_t>{2, 1, 3, 4}));
        std::vector<bool> excluded(5, false);
        excluded[3] = true;
        QCOMPARE(growBand(map, 2, 1, 1, excluded), (std::vector<int32_t>{2, 1}));
    }

    void randomGridsMatchAPlainFloodFill()
    {
        QRandomGenerator rng(1234);
        for (int round = 0; round < 200; ++round) {
            const int w = 1 + int(rng.bounded(12)), h = 1 + int(rng.bounded(12));
            const int count = 1 + int(rng.bounded(4));
            std::vector<int> layers(size_t(w * h));
            for (int& l : layers)
                l = 1 + int(rng.bounded(count));
            const Map map = build(fromLayers(layers, count), w, h, unitParams(count));
            const std::vector<int> expected = floodLabels(layers, w, h);
            QCOMPARE(std::vector<int>(map.labels.begin(), map.labels.end()), expected);
            // Adjacency: exactly the pairs of touching cells with different labels.
            std::vector<std::set<int>> adj(size_t(map.regionCount()));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int a = expected[y * w + x];
                    if (x + 1 < w && expected[y * w + x + 1] != a) {
                        adj[a].insert(expected[y * w + x + 1]);
                        adj[expected[y * w + x + 1]].insert(a);
                    }
                    if (y + 1 < h && expected[(y + 1) * w + x] != a) {
                        adj[a].insert(expected[(y + 1) * w + x]);
                        adj[expected[(y + 1) * w + x]].insert(a);
                    }
                }
            qreal area = 0;
            for (int r = 0; r < map.regionCount(); ++r) {
                const auto nb = map.neighbours(r);
                QCOMPARE(std::vector<int>(nb.begin(), nb.end()), std::vector<int>(adj[r].begin(), adj[r].end()));
                area += filledArea(outlineOf(map, std::vector<int32_t>{r}));
            }
            QCOMPARE(area, qreal(w * h));
        }
    }

    void emptyOrShortInputGivesNoMap()
    {
        QCOMPARE(build({}, 0, 0, unitParams(2)).regionCount(), 0);
        QCOMPARE(build(std::vector<uint16_t>(3, 0), 2, 2, unitParams(2)).regionCount(), 0);
    }
};

QTEST_APPLESS_MAIN(TestRegionMap)
#include "tst_regionmap.moc"
