#include "image/RegionMap.h"

#include "../support/BusyPool.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <atomic>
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

// Spiral wall of layer 2 on layer 1, one cell wide with a one-cell gap: the
// corridor between the turns is one region winding through every row band.
std::vector<int> spiralLayers(int w, int h)
{
    std::vector<int> layers(size_t(w * h), 1);
    int x = 0, y = 0;
    layers[0] = 2;
    const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
    // Segment lengths: w-1, h-1, w-1, then each pair two shorter.
    int lengths[2] = {w - 1, h - 1};
    for (int turn = 0;; ++turn) {
        const int dir = turn % 4;
        int& length = lengths[dir % 2];
        if (turn >= 3 && dir % 2 == 1)
            length -= 2;
        if (turn >= 4 && dir % 2 == 0)
            length -= 2;
        if (length <= 0)
            break;
        for (int k = 0; k < length; ++k) {
            x += dx[dir];
            y += dy[dir];
            layers[size_t(y * w + x)] = 2;
        }
    }
    return layers;
}

// One-cell rows alternating between two layers, each layer's rows joined
// into one snake by a cell at alternate ends: regions that cross every row
// band border once per row and come back.
std::vector<int> rowSnakeLayers(int w, int h)
{
    std::vector<int> layers(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            layers[size_t(y * w + x)] = 1 + (y % 2);
    // Joins: at the row pair (y, y + 2) of one layer, open the row between
    // them at one end; odd pairs at the left end, even ones at the right.
    for (int y = 1; y + 1 < h; ++y) {
        const int x = (y / 2) % 2 == 0 ? w - 1 : 0;
        layers[size_t(y * w + x)] = layers[size_t((y - 1) * w + x)];
    }
    return layers;
}

// One-cell columns alternating between three layers, the columns of layer 3
// joined at the top row: a comb whose teeth meet only in the last band.
std::vector<int> combLayers(int w, int h)
{
    std::vector<int> layers(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            layers[size_t(y * w + x)] = y == h - 1 ? 3 : 1 + (x % 3);
    return layers;
}

std::vector<int> layersOfPicture(const QImage& picture, int layerCount)
{
    const int w = picture.width(), h = picture.height();
    std::vector<int> layers(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            layers[size_t((h - 1 - y) * w + x)] = 1 + qGray(picture.pixel(x, y)) * layerCount / 256;
    return layers;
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

    // Labels, layers and mean heights do not depend on how the rows are cut
    // into bands: every division gives what a plain flood fill gives.
    void rowBandsGiveTheFloodFillLabels_data()
    {
        QTest::addColumn<std::vector<int>>("layers");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("layerCount");
        QTest::newRow("spiral") << spiralLayers(61, 57) << 61 << 57 << 2;
        QTest::newRow("row snake") << rowSnakeLayers(40, 64) << 40 << 64 << 2;
        QTest::newRow("comb") << combLayers(45, 50) << 45 << 50 << 3;
        QTest::newRow("one column") << rowSnakeLayers(1, 90) << 1 << 90 << 2;
        std::vector<int> checker(size_t(37 * 29));
        for (int i = 0; i < 37 * 29; ++i)
            checker[size_t(i)] = 1 + ((i % 37 + i / 37) % 2);
        QTest::newRow("checkerboard") << checker << 37 << 29 << 2;
        QRandomGenerator rng(99);
        std::vector<int> noisy(size_t(300 * 200));
        for (int& l : noisy)
            l = 1 + int(rng.bounded(3));
        QTest::newRow("noisy") << noisy << 300 << 200 << 3;
        const char* pictures[] = {"/usr/share/images/desktop-base/desktop-grub.png",
                                  "/usr/share/desktop-base/softwaves-theme/grub/grub-16x9.png"};
        for (const char* path : pictures) {
            const QImage picture(QString::fromLatin1(path));
            if (picture.isNull())
                continue;
            const QImage small = picture.scaled(480, 270, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            QTest::newRow(path) << layersOfPicture(small, 24) << 480 << 270 << 24;
        }
    }

    void rowBandsGiveTheFloodFillLabels()
    {
        QFETCH(std::vector<int>, layers);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, layerCount);
        const std::vector<uint16_t> heights = fromLayers(layers, layerCount);
        const std::vector<int> expected = floodLabels(layers, width, height);
        const int regions = *std::max_element(expected.begin(), expected.end()) + 1;
        std::vector<double> sum(size_t(regions), 0.0);
        std::vector<int> cells(size_t(regions), 0);
        for (size_t i = 0; i < expected.size(); ++i) {
            sum[size_t(expected[i])] += double(heights[i]) / 65535.0;
            ++cells[size_t(expected[i])];
        }
        const Map reference = build(heights, width, height, unitParams(layerCount), 1);
        for (int strips : {0, 1, 2, 3, 7, height / 2, height}) {
            const Map map = build(heights, width, height, unitParams(layerCount), strips);
            QCOMPARE(std::vector<int>(map.labels.begin(), map.labels.end()), expected);
            QCOMPARE(map.regionCount(), regions);
            for (int r = 0; r < regions; ++r) {
                QCOMPARE(map.regions[size_t(r)].layer, reference.regions[size_t(r)].layer);
                QCOMPARE(map.regions[size_t(r)].meanHeight, float(sum[size_t(r)] / cells[size_t(r)]));
            }
            QCOMPARE(map.adjacencyStart, reference.adjacencyStart);
            QCOMPARE(map.adjacency, reference.adjacency);
        }
    }

    // The picture's regions are built by a background job on a pool thread,
    // in strips on the same pool. With every pool thread in such a job, as
    // two jobs on a two-core machine, each still ends with the whole map.
    void buildsOnEveryThreadOfABusyPool()
    {
        constexpr int W = 64, H = 64, Layers = 5;
        std::vector<int> layer(W * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                layer[size_t(y * W + x)] = 1 + (x / 8 + y / 8) % Layers;
        const std::vector<uint16_t> heights = fromLayers(layer, Layers);
        const Map whole = build(heights, W, H, unitParams(Layers), 1);
        QCOMPARE(whole.regionCount(), 64);
        std::atomic<int> same{0};
        QVERIFY(everyCopyEndsOnABusyPool([&] {
            const Map map = build(heights, W, H, unitParams(Layers), 4);
            if (map.labels == whole.labels && map.regionCount() == whole.regionCount())
                ++same;
        }));
        QCOMPARE(same.load(), 2);
    }

    void emptyOrShortInputGivesNoMap()
    {
        QCOMPARE(build({}, 0, 0, unitParams(2)).regionCount(), 0);
        QCOMPARE(build(std::vector<uint16_t>(3, 0), 2, 2, unitParams(2)).regionCount(), 0);
    }
};

QTEST_APPLESS_MAIN(TestRegionMap)
#include "tst_regionmap.moc"
