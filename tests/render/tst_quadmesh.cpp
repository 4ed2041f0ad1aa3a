/*
 * Exercises the quadtree nodes, the pool that recycles them and the optimiser that turns a level
 * image into a triangle mesh. Most mesh tests follow one path: choose a level per sample, encode
 * it with valueOfLevel and levelImage, build a QuadMesh, then hand its vertex and index arrays to
 * the closedness and volume checks. Masked pictures go through checkMaskedMesh, which also counts
 * where two pieces touch. Random inputs come from fixed seeds, so a failing grid comes back the
 * same on the next run. The pool tests depend on background work and therefore poll for its result
 * instead of reading it once.
 */
#include "MeshChecks.h"
#include "render/MeshNodePool.h"
#include "render/QuadMesh.h"

#include <QRandomGenerator>
#include <QtTest>

#include <set>
#include <tuple>

namespace {
// Packs levels into the optimiser's level image: value = red x 256 + blue.
QImage levelImage(const std::vector<int>& values, int w, int h)
{
    // The format keeps colour and alpha separate, so both bytes of the level come back unchanged.
    // Alpha is opaque throughout; transparency reaches the optimiser through the separate mask
    // argument.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) {
            // Values are row by row, w to a row, and must fit 16 bits. For example 32768 is stored
            // as red 128 and blue 0, and 65535 as 255 and 255.
            const int v = values[size_t(r * w + c)];
            img.setPixel(c, r, qRgba(v >> 8, 0, v & 0xFF, 255));
        }
    return img;
}
// With top layer 10 and base 2, a value v maps to level floor(v x 8 / 65535 + 0.5) + 2.
int valueOfLevel(int level)
{
    // Inverse of the mapping above, for levels 2 to 10. Level 6 gives 4 x 65535 / 8 = 32767.5,
    // rounded to 32768; going back, 32768 x 8 / 65535 + 0.5 is just over 4.5, its floor is 4, and
    // adding 2 gives 6 again.
    return int(std::lround((level - 2) * 65535.0 / 8.0));
}
// Closed, two-manifold by index and by position, and outward. Returns the
// number of raised samples where two pieces meet: there each piece has a
// vertex of its own, moved a small inset from the sample towards its side
// (cell: the sample spacing, origin 0).
int checkMaskedMesh(const QuadMesh& q, double cell)
{
    const std::vector<quint32>& idx = q.indexArray();
    const auto& vertices = q.vertexArray();
    const ClosedReport report = checkClosed(vertices, 4, {&idx});
    const int faults = indexEdgeFaults(idx);
    // Only vertices that some triangle uses are measured, since the array may hold others that
    // belong to no surface.
    std::set<quint32> used(idx.begin(), idx.end());
    // A set of sample positions, so the several vertices around one touching point round to the
    // same column and row and count as one contact.
    std::set<std::pair<long, long>> contacts;
    double farthest = 0.0;
    for (quint32 v : used) {
        const double x = vertices[size_t(v) * 4], y = vertices[size_t(v) * 4 + 1], z = vertices[size_t(v) * 4 + 2];
        const long column = std::lround(x / cell), row = std::lround(y / cell);
        // The ideal position is rounded to float first, because the vertices are stored as floats.
        // An unmoved vertex then differs by exactly zero and the comparison below needs no
        // tolerance.
        const double off = std::hypot(x - double(float(column * cell)), y - double(float(row * cell)));
        if (off == 0.0)
            continue;
        farthest = std::max(farthest, off);
        // Floor vertices at z = 0 may be moved as well, but would count a contact that has no
        // raised sample, so they only enter the distance check.
        if (z > 0.0)
            contacts.emplace(column, row);
    }
    // The QVERIFY macros leave their function with a plain return, which does not compile in one
    // returning int; the void lambda gives them a place. A failure ends only the lambda, so a
    // caller with more to do must ask QTest::currentTestFailed().
    [&] {
        QVERIFY2(report.closed(), qPrintable(QStringLiteral("open %1 duplicate %2 degenerate %3")
                                                 .arg(report.openEdges)
                                                 .arg(report.duplicateEdges)
                                                 .arg(report.degenerate)));
        QVERIFY2(faults == 0, qPrintable(QStringLiteral("%1 edges not shared by exactly two triangles").arg(faults)));
        QVERIFY(signedVolume(vertices, 4, {&idx}) > 0.0);
        // The extra one per cent leaves room for the rounding of float coordinates.
        QVERIFY2(farthest <= QuadMesh::kTouchInset * cell * 1.01,
                 qPrintable(QStringLiteral("a vertex moved %1 from its sample").arg(farthest)));
    }();
    return int(contacts.size());
}
} // namespace

// Quadtree nodes, the node pool and the quad-mesh optimiser.
class TestQuadMesh : public QObject
{
    Q_OBJECT

private slots:
    void splitShapes_data()
    {
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<QList<QRect>>("children");
        // An odd side gives its smaller half to the left or top: 3 samples from x = 2 become 1 at
        // x = 2 and 2 at x = 3. The children come in the order top left, top right, bottom left,
        // bottom right, and the checks go by that order.
        QTest::newRow("3x3") << QRect(2, 3, 3, 3)
                             << QList<QRect>{QRect(2, 3, 1, 1), QRect(3, 3, 2, 1), QRect(2, 4, 1, 2), QRect(3, 4, 2, 2)};
        QTest::newRow("4x4") << QRect(0, 0, 4, 4)
                             << QList<QRect>{QRect(0, 0, 2, 2), QRect(2, 0, 2, 2), QRect(0, 2, 2, 2), QRect(2, 2, 2, 2)};
        // A side of one sample cannot be halved, so a strip yields two children instead of four; a
        // single sample or an empty rectangle yields none.
        QTest::newRow("strip 1x4") << QRect(0, 0, 1, 4) << QList<QRect>{QRect(0, 0, 1, 2), QRect(0, 2, 1, 2)};
        QTest::newRow("one sample") << QRect(0, 0, 1, 1) << QList<QRect>{};
        QTest::newRow("empty") << QRect(0, 0, 0, 3) << QList<QRect>{};
    }
    void splitShapes()
    {
        QFETCH(QRect, rect);
        QFETCH(QList<QRect>, children);
        MeshNode node(nullptr, rect.x(), rect.y(), rect.width(), rect.height(), 100, 100, 0, 3);
        node.split(3);
        QCOMPARE(int(node.children.size()), int(children.size()));
        for (int i = 0; i < children.size(); ++i) {
            QCOMPARE(node.children[size_t(i)]->rectangle, children[i]);
            QCOMPARE(node.children[size_t(i)]->parent, &node);
            QCOMPARE(node.children[size_t(i)]->depth, 1);
        }
    }

    void setLevelAtSubdivides()
    {
        MeshNode one(nullptr, 5, 5, 1, 1, 100, 100, 0, -1);
        QVERIFY(one.setLevelAt(5, 5, 7));
        QCOMPARE(one.level, 7);
        // A position outside the node's rectangle is refused: (6, 5) lies just right of this
        // one-sample node.
        QVERIFY(!one.setLevelAt(6, 5, 7));

        MeshNode node(nullptr, 0, 0, 4, 4, 100, 100, 0, -1);
        // The first level set applies to the whole 4x4 node, although only sample (1, 1) was
        // named.
        QVERIFY(node.setLevelAt(1, 1, 3));
        QCOMPARE(node.level, 3);
        QVERIFY(node.setLevelAt(2, 2, 5)); // differs: splits, a child takes it
        QCOMPARE(int(node.children.size()), 4);
        // Child 3 is the bottom right quarter, QRect(2, 2, 2, 2), which holds sample (2, 2).
        QCOMPARE(node.children[3]->level, 5);

        BackNode back(nullptr, 0, 0, 2, 2, 100, 100, 0, -1);
        QVERIFY(back.setLevelAt(0, 0, 9));
        // A BackNode records level 1 here, whatever height was passed in.
        QCOMPARE(back.level, 1);
    }

    void poolRefillsOnceAndRecycles()
    {
        MeshNodePool<MeshNode> pool(0, 100);
        // Refilling runs in the background, so the count is read only once it has settled. This
        // pool starts with no free nodes, and the first request below must still return one.
        QTRY_VERIFY(!pool.isRefilling());
        QCOMPARE(pool.freeCount(), size_t(0));
        auto a = pool.acquireNode(1, 2, 3, 4, 10, 10, 0, 5);
        QVERIFY(a);
        QCOMPARE(a->rectangle, QRect(1, 2, 3, 4));
        QCOMPARE(a->pool, static_cast<IMeshNodePool*>(&pool));
        auto b = pool.acquireNode(0, 0, 1, 1, 10, 10, 0, 1);
        QTRY_VERIFY(!pool.isRefilling());
        QVERIFY(pool.freeCount() <= 100); // one refill, never two
        // Taken while a and b are both held and no refill is running, so the count can change only
        // through the release of a.
        const size_t before = pool.freeCount();
        a->emitted = true;
        // Kept for comparing addresses only; after the reset the node belongs to the pool again
        // and must not be used through this pointer.
        MeshNode* raw = a.get();
        a.reset();
        // The node goes back through a task, so its return may lag behind the reset.
        QTRY_COMPARE(pool.freeCount(), before + 1);
        // The returned node is reset when it is handed out again.
        auto c = pool.acquireNode(7, 7, 2, 2, 10, 10, 1, 2);
        // The same address proves that the node was recycled, and that the one returned last is
        // handed out first, ahead of the other free nodes.
        QCOMPARE(c.get(), raw);
        QVERIFY(!c->emitted);
        QCOMPARE(c->rectangle, QRect(7, 7, 2, 2));
    }

    void nodeOutlivingItsPoolIsFreed()
    {
        // Declared outside the block so that the pool is destroyed first, while the node is still
        // held.
        std::shared_ptr<MeshNode> node;
        {
            MeshNodePool<BackNode> pool(50, 10);
            node = pool.acquireNode(0, 0, 2, 2, 4, 4, 0, 1);
        }
        node.reset(); // the return task finds the pool gone and deletes the node
        // Waits for the return task, so that a crash in it would show up in this test and not in a
        // later one.
        QThreadPool::globalInstance()->waitForDone();
    }

    void uniformSquareGivesSixteenTriangles()
    {
        std::vector<int> values(16, valueOfLevel(6));
        // The arguments after the mask are layer height 0.1, base height 0.2, top layer 10, base
        // layer 2, sample spacing 0.5 and the origin. A null mask means that every pixel is solid.
        QuadMesh q(levelImage(values, 4, 4), nullptr, 0.1, 0.2, 10, 2, 0.5, 0, 0);
        QVERIFY(q.isValid());
        QCOMPARE(int(q.triangleCount()), 16);
        std::vector<quint32> idx = q.indexArray();
        const ClosedReport r = checkClosed(q.vertexArray(), 4, {&idx});
        // Closedness comes before the volume, because the signed volume of an open surface means
        // nothing.
        QVERIFY(r.closed());
        // 1.5 x 1.5 mm at level 6: z = 5 x 0.1 + 0.2 = 0.7.
        QVERIFY(std::fabs(signedVolume(q.vertexArray(), 4, {&idx}) - 1.5 * 1.5 * 0.7) < 1e-4);
    }

    void levelGridsStayClosed_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("kind");
        QTest::newRow("steps 8x8") << 8 << 8 << 0;
        QTest::newRow("random 7x5") << 7 << 5 << 1;
        QTest::newRow("checkerboard 6x6") << 6 << 6 << 2;
        QTest::newRow("spike 9x9") << 9 << 9 << 3;
        QTest::newRow("random 16x3") << 16 << 3 << 1;
    }
    void levelGridsStayClosed()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, kind);
        std::vector<int> values(size_t(w * h));
        QRandomGenerator rng(42);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Kind 0 makes steps two columns wide, levels 2 to 5 on 8 columns; kind 1 draws
                // levels 2 to 5 at random; kind 2 alternates 3 and 8 on every sample; kind 3 stays
                // at 3 but for a single 9 in the middle.
                int level = 3;
                if (kind == 0)
                    level = 2 + c / 2;
                else if (kind == 1)
                    level = 2 + int(rng.bounded(4));
                else if (kind == 2)
                    level = (r + c) % 2 ? 3 : 8;
                else if (r == h / 2 && c == w / 2)
                    level = 9;
                values[size_t(r * w + c)] = valueOfLevel(level);
            }
        QuadMesh q(levelImage(values, w, h), nullptr, 0.1, 0.2, 10, 2, 0.5, 0, 0);
        QVERIFY(q.isValid());
        std::vector<quint32> idx = q.indexArray();
        const ClosedReport r = checkClosed(q.vertexArray(), 4, {&idx});
        QVERIFY2(r.closed(), qPrintable(QStringLiteral("open %1 dup %2 degenerate %3")
                                            .arg(r.openEdges).arg(r.duplicateEdges).arg(r.degenerate)));
        QVERIFY(signedVolume(q.vertexArray(), 4, {&idx}) > 0.0);
        // Never more than the two-per-cell grid with its walls and floor.
        QVERIFY(q.triangleCount() <= quint64(2 * (w - 1) * (h - 1) + 6 * (w - 1) + 6 * (h - 1)));
    }

    void transparentPixelsCloseUnderSolidPart_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        // Above 0, about one pixel in that many is transparent; below 0, that many rows from the
        // top are, so -3 clears rows 0 to 2.
        QTest::addColumn<int>("holeOneIn"); // 0: a transparent corner only
        QTest::addColumn<int>("levels");    // distinct random levels (1: uniform)
        QTest::addColumn<quint32>("seed");
        QTest::newRow("corner") << 6 << 5 << 0 << 1 << 1u;
        QTest::newRow("band of rows") << 16 << 8 << -3 << 1 << 2u;
        QTest::newRow("scattered holes") << 12 << 9 << 4 << 1 << 3u;
        QTest::newRow("holes and steps") << 13 << 11 << 5 << 4 << 4u;
        QTest::newRow("mostly holes") << 9 << 9 << 2 << 3 << 5u;
        QTest::newRow("sparse holes, large") << 40 << 23 << 9 << 6 << 6u;
    }
    void transparentPixelsCloseUnderSolidPart()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, holeOneIn);
        QFETCH(int, levels);
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        std::vector<int> values(size_t(w * h));
        std::vector<quint16> mask(size_t(w * h), 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                const size_t i = size_t(r * w + c);
                // Solid levels start at 3, so they cannot be confused with level 0, which marks a
                // transparent pixel in the check further down.
                values[i] = valueOfLevel(levels == 1 ? 5 : 3 + int(rng.bounded(levels)));
                if (holeOneIn > 0)
                    mask[i] = rng.bounded(holeOneIn) == 0 ? 1 : 0;
                else if (holeOneIn < 0)
                    mask[i] = r < -holeOneIn ? 1 : 0; // the first rows
            }
        if (holeOneIn == 0)
            mask[0] = mask[1] = mask[size_t(w)] = 1;
        // Must follow all the writes to the mask, or a later one could clear this pixel again.
        mask[size_t(w * h / 2 + w / 2)] = 0; // at least one solid pixel
        QuadMesh q(levelImage(values, w, h), mask.data(), 0.1, 0.2, 10, 2, 0.5, 0, 0);
        QVERIFY(q.hasTransparency());
        // With a mask the grid gains a border of one sample on each side, so pixel (r, c) is found
        // at (r + 1, c + 1).
        QCOMPARE(q.gridSize(), QSize(w + 2, h + 2));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                QCOMPARE(q.levelAt(r + 1, c + 1) == 0, mask[size_t(r * w + c)] == 1);
        checkMaskedMesh(q, 0.5);
    }

    // Solid areas touching at one sample only, from text masks ('#' solid).
    void touchingPiecesStayTwoManifold_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("contacts"); // raised samples shared by two pieces, mixed heights
        // A pixel's surface spans the squares between its sample and its
        // neighbours' samples, so pieces meet at a sample when they share a
        // corner pixel.
        QTest::newRow("squares sharing a corner pixel")
            << QStringList{"###..", "###..", "#####", "..###", "..###"} << 1;
        QTest::newRow("squares sharing a corner pixel, mirrored")
            << QStringList{"..###", "..###", "#####", "###..", "###.."} << 1;
        // Pixels (1, 1) and (2, 2) are solid, but the square between them has two transparent
        // corners and so carries no surface: the pieces do not touch.
        QTest::newRow("squares meeting diagonally, apart") << QStringList{"##..", "##..", "..##", "..##"} << 0;
        // 3x3 squares in a checkerboard, neighbours sharing their corner
        // pixels: the transparent pixels form a checkerboard of their own.
        QTest::newRow("checkerboard of holes 9x9")
            << QStringList{"#########", "###.###.#", "#########", "#.###.###", "#########",
                           "###.###.#", "#########", "#.###.###", "#########"}
            << 9;
        QTest::newRow("no contact") << QStringList{"###.#", "###.#", "###..", ".....", "####."} << 0;
    }
    void touchingPiecesStayTwoManifold()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, contacts);
        const int h = int(rows.size()), w = int(rows[0].size());
        std::vector<quint16> mask(size_t(w * h), 0);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                mask[size_t(r * w + c)] = rows[r][c] == QLatin1Char('#') ? 0 : 1;
        // One height merges the squares into large nodes (whose fans may meet
        // elsewhere); mixed heights keep every sample its own node, where the
        // shared samples are the ones counted in the table.
        for (const bool uniform : {true, false}) {
            // In the mixed case a step right changes the sum by 2, a step down by 1 and a diagonal
            // step by 3 or 1, none a multiple of 4. No two neighbouring samples share a level, so
            // none can merge.
            std::vector<int> values(size_t(w * h));
            for (int r = 0; r < h; ++r)
                for (int c = 0; c < w; ++c)
                    values[size_t(r * w + c)] = valueOfLevel(uniform ? 5 : 3 + (r + 2 * c) % 4);
            QuadMesh q(levelImage(values, w, h), mask.data(), 0.1, 0.2, 10, 2, 0.5, 0, 0);
            QVERIFY(q.isValid());
            // The helper's failure does not stop this function, hence the check that follows.
            const int found = checkMaskedMesh(q, 0.5);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(uniform || found == contacts, qPrintable(QStringLiteral("%1 contacts, uniform %2").arg(found).arg(uniform)));
        }
    }

    // The border frame joined to the relief: one solid, closed by position,
    // whether the relief's edge stays below the frame, rises above it or
    // crosses its height between two samples.
    void frameJoinsReliefAsOneSolid_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("frameHeight");
        // Random levels 2 to 9 stand 0.3 to 1.0 high, so a frame of 3.0 clears them all and one of
        // 0.25 lies below them all.
        QTest::newRow("relief below the frame") << 9 << 7 << 0 << 3.0;
        QTest::newRow("relief above the frame") << 8 << 8 << 0 << 0.25;
        QTest::newRow("edge crossing the frame") << 11 << 6 << 1 << 0.55;
        QTest::newRow("edge at the frame's height") << 7 << 9 << 1 << 0.6; // level 6: 0.2 + 4 x 0.1
        QTest::newRow("uniform square") << 4 << 4 << 2 << 0.5;
        QTest::newRow("two samples") << 2 << 2 << 1 << 0.45;
    }
    void frameJoinsReliefAsOneSolid()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, kind);
        QFETCH(double, frameHeight);
        QRandomGenerator rng(7);
        std::vector<int> values(size_t(w * h));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int level = 6;
                if (kind == 0)
                    level = 2 + int(rng.bounded(8));
                else if (kind == 1)
                    level = 3 + (r + 2 * c) % 6; // every edge steps up and down
                values[size_t(r * w + c)] = valueOfLevel(level);
            }
        const double cell = 0.5, width = 1.25, ox = 2.0, oy = -1.0;
        // Two meshes from the same input: addFrame changes the one it is called on, and the plain
        // one supplies the volume of the relief alone.
        QuadMesh plain(levelImage(values, w, h), nullptr, 0.1, 0.2, 10, 2, cell, ox, oy);
        QuadMesh framed(levelImage(values, w, h), nullptr, 0.1, 0.2, 10, 2, cell, ox, oy);
        QVERIFY(framed.addFrame(width, frameHeight));
        const std::vector<quint32>& idx = framed.indexArray();
        const ClosedReport r = checkClosed(framed.vertexArray(), 4, {&idx});
        QVERIFY2(r.closed(), qPrintable(QStringLiteral("open %1 duplicate %2 degenerate %3")
                                            .arg(r.openEdges).arg(r.duplicateEdges).arg(r.degenerate)));
        QCOMPARE(indexEdgeFaults(idx), 0);
        // Relief and ring side by side, no overlap.
        const double sx = (w - 1) * cell, sy = (h - 1) * cell;
        // For the uniform 4x4 case the relief is 1.5 wide and the outer edge 1.5 + 2 x 1.25 = 4,
        // so the ring is (16 - 2.25) x 0.5 = 6.875. Overlap or a gap between ring and relief would
        // shift the sum.
        const double ring = ((sx + 2 * width) * (sy + 2 * width) - sx * sy) * frameHeight;
        const double expected = signedVolume(plain.vertexArray(), 4, {&plain.indexArray()}) + ring;
        const double volume = signedVolume(framed.vertexArray(), 4, {&idx});
        QVERIFY2(std::fabs(volume - expected) < 1e-4 * expected,
                 qPrintable(QStringLiteral("volume %1, expected %2").arg(volume).arg(expected)));
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (quint32 v : idx)
            for (int a = 0; a < 2; ++a) {
                lo[a] = std::min(lo[a], framed.vertexArray()[size_t(v) * 4 + size_t(a)]);
                hi[a] = std::max(hi[a], framed.vertexArray()[size_t(v) * 4 + size_t(a)]);
            }
        // One side in x and the opposite one in y are compared. The left edge is 2.0 - 1.25 = 0.75
        // in each row of the table.
        QCOMPARE(lo[0], float(ox - width));
        QCOMPARE(hi[1], float(oy + sy + width));

        // A picture with transparent pixels keeps its own closed solid.
        std::vector<quint16> mask(size_t(w * h), 0);
        mask[0] = 1;
        QuadMesh masked(levelImage(values, w, h), mask.data(), 0.1, 0.2, 10, 2, cell, ox, oy);
        const quint64 before = masked.triangleCount();
        // A refusal must leave the mesh as it was, so the triangle count is compared as well. A
        // frame of zero width is refused too, even on a picture without a mask.
        QVERIFY(!masked.addFrame(width, frameHeight));
        QCOMPARE(masked.triangleCount(), before);
        QVERIFY(!plain.addFrame(0.0, frameHeight));
    }

    void setOriginMovesVertices()
    {
        std::vector<int> values(16, valueOfLevel(4));
        QuadMesh q(levelImage(values, 4, 4), nullptr, 0.1, 0.2, 10, 2, 1.0, 0, 0);
        // Each vertex takes four floats, so this is the x of vertex 16, one that follows the
        // origin.
        const float x = q.vertexArray()[16 * 4];
        q.setOrigin(10, -5);
        QCOMPARE(q.vertexArray()[16 * 4], x + 10);
        QCOMPARE(q.vertexArray()[0], 0.0f); // reserved vertices stay
    }
};

// No window is opened and QImage works without a GUI application, so the core application is
// enough; it also provides the event processing that the QTRY macros use while they wait.
QTEST_GUILESS_MAIN(TestQuadMesh)
#include "tst_quadmesh.moc"
