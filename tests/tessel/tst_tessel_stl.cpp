#include "MeshChecker.h"
#include "../support/FileSizeLimit.h"

#include "tessel/Tessel.h"

#include "StlStream.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <thread>

namespace {

struct StlTriangle
{
    float normal[3];
    float v[3][3];
};

// Reads a binary STL back; false when the size does not match its count.
bool readStl(const QString& path, std::vector<StlTriangle>& triangles, QByteArray* header = nullptr)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    if (data.size() < 84)
        return false;
    if (header)
        *header = data.left(80);
    std::uint32_t count;
    std::memcpy(&count, data.constData() + 80, 4);
    if (qsizetype(84 + 50 * qsizetype(count)) != data.size())
        return false;
    triangles.resize(count);
    for (std::uint32_t t = 0; t < count; ++t) {
        const char* at = data.constData() + 84 + 50 * qsizetype(t);
        std::memcpy(triangles[t].normal, at, 12);
        std::memcpy(triangles[t].v, at + 12, 36);
    }
    return true;
}

libTessel::Mesh sampleMesh()
{
    std::vector<std::vector<int>> rows = {{1, 2, 3, 3}, {0, 2, 5, 1}, {4, 4, 4, 1}};
    const DualHeightMap band = HeightMap(rows, 0.1f).getAllDualHeightMaps()[0];
    libTessel::Mesh mesh =
        MeshBuilder(band, 0, 0, 0.1f, 0.1f, 0.08f, MeshBuilder::Options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, 0.2f})
            .generateMesh();
    mesh.append(libTessel::BorderMeshUtil::generateRect(0.3f, 0.2f, 1.0f, 0.5f, 0, 0));
    return mesh;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A band of side x side cells where, every few cells, a column of levels
// [0, 3) stands next to one of [3, 6): they touch along one edge, joined
// around both of its ends by full columns, so each side of that edge gets a
// middle vertex of its own (in every stripe of rows).
DualHeightMap stackedBand(std::size_t side)
{
    DualHeightMap band(side, side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            const std::size_t i = y * side + x;
            band.zLevels[i] = y % 3 == 1 && x % 4 == 2 ? 3 : 0;
            band.heightLevels[i] = y % 3 != 1 ? 6 : x % 4 == 1 || x % 4 == 2 ? 3 : 0;
        }
    band.recountDataCells();
    return band;
}

// Levels of a side x side map: "noise" changes nearly every cell, "terraces"
// is a photograph-like ramp with flat areas, "one level" a single flat top.
std::shared_ptr<HeightMap> levelMap(const QString& kind, std::size_t side)
{
    std::vector<int> levels(side * side);
    for (std::size_t y = 0; y < side; ++y)
        for (std::size_t x = 0; x < side; ++x) {
            int level = 3;
            if (kind == QLatin1String("noise"))
                level = int((x * 7919 + y * 104729 + x * y * 31) % 9);
            else if (kind == QLatin1String("terraces"))
                level = 1 + int((x + 2 * y) / 37 + ((x / 5 + y / 3) % 4 == 0 ? 1 : 0));
            levels[y * side + x] = level;
        }
    return std::make_shared<HeightMap>(side, side, std::move(levels), 0.1f);
}

} // namespace

class TestTesselStl : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void largeMeshSpansChunks();
    void replacesExistingFile();
    void linkUnderTheNameIsReplaced();
    void fullDiskKeepsTheOldFile();
    void reportsFailures_data();
    void reportsFailures();
    void streamedFileEqualsWrittenMesh_data();
    void streamedFileEqualsWrittenMesh();
    void streamedFailureLeavesNoFile_data();
    void streamedFailureLeavesNoFile();
    void stripesHandedOverOutOfOrderLandInOrder();
    void cancelReleasesAWaitingStripe();
    void streamSyncsWhileStripesAreWritten();
    void failedBackgroundSyncFailsTheSave();
    void syncStopWaitsForTheSyncUnderWay();
    void syncErrors_data();
    void syncErrors();
};

void TestTesselStl::roundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    const libTessel::Mesh mesh = sampleMesh();
    QVERIFY(!mesh.isEmpty());
    QString error;
    QVERIFY2(tryWriteBinarySTL(path, mesh.vertices, mesh.indices, &error), qPrintable(error));

    std::vector<StlTriangle> triangles;
    QByteArray header;
    QVERIFY(readStl(path, triangles, &header));
    QVERIFY(!header.startsWith("solid")); // readers take such files for ASCII
    QCOMPARE(triangles.size(), mesh.getTriangleCount());
    for (std::size_t t = 0; t < triangles.size(); ++t) {
        const StlTriangle& tri = triangles[t];
        for (int c = 0; c < 3; ++c)
            for (int a = 0; a < 3; ++a)
                QCOMPARE(tri.v[c][a], mesh.vertices[std::size_t(mesh.indices[3 * t + std::size_t(c)]) * 4 + std::size_t(a)]);
        const meshcheck::Vec n{tri.normal[0], tri.normal[1], tri.normal[2]};
        QVERIFY(std::abs(meshcheck::norm(n) - 1.0) < 1e-6);
        const meshcheck::Vec p0{tri.v[0][0], tri.v[0][1], tri.v[0][2]};
        const meshcheck::Vec p1{tri.v[1][0], tri.v[1][1], tri.v[1][2]};
        const meshcheck::Vec p2{tri.v[2][0], tri.v[2][1], tri.v[2][2]};
        const meshcheck::Vec face = meshcheck::cross(meshcheck::sub(p1, p0), meshcheck::sub(p2, p0));
        QVERIFY(meshcheck::dot(face, n) > 0.999 * meshcheck::norm(face)); // follows the winding
    }
}

void TestTesselStl::largeMeshSpansChunks()
{
    // More triangles than one encoding chunk, so the chunks' order matters.
    std::vector<std::vector<int>> rows(300, std::vector<int>(300));
    for (std::size_t y = 0; y < 300; ++y)
        for (std::size_t x = 0; x < 300; ++x)
            rows[y][x] = int((x * 7 + y * 13) % 5);
    const libTessel::Mesh mesh = MeshBuilder(HeightMap(rows, 0.1f).getAllDualHeightMaps()[0], 0, 0, 0.1f, 0.1f,
                                             0.08f, MeshBuilder::Options{})
                                     .generateMesh();
    QVERIFY(mesh.getTriangleCount() > 70000);
    QTemporaryDir dir;
    const QString path = dir.filePath("large.stl");
    writeBinarySTL(path, mesh);
    std::vector<StlTriangle> triangles;
    QVERIFY(readStl(path, triangles));
    QCOMPARE(triangles.size(), mesh.getTriangleCount());
    for (std::size_t t : {std::size_t(0), std::size_t(65535), std::size_t(65536), triangles.size() - 1})
        for (int c = 0; c < 3; ++c)
            QCOMPARE(triangles[t].v[c][2], mesh.vertices[std::size_t(mesh.indices[3 * t + std::size_t(c)]) * 4 + 2]);
}

void TestTesselStl::replacesExistingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(5000, 'x'));
    }
    const libTessel::Mesh mesh = sampleMesh();
    writeBinarySTL(path, mesh.vertices, mesh.indices);
    QCOMPARE(QFileInfo(path).size(), qint64(84 + 50 * mesh.getTriangleCount()));

    // An empty mesh is a valid file of no triangles.
    QVERIFY(tryWriteBinarySTL(path, {}, {}));
    QCOMPARE(QFileInfo(path).size(), qint64(84));
}

// The name holds a link to the user's file elsewhere: the STL replaces the
// link, written whole or while the mesh is made; the user's file stays.
void TestTesselStl::linkUnderTheNameIsReplaced()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString users = elsewhere.filePath("thesis.odt");
    const QByteArray usersBytes = QByteArray("the user's own work\n").repeated(100);
    {
        QFile file(users);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(usersBytes);
    }
    const libTessel::Mesh mesh = sampleMesh();
    const QString whole = dir.filePath("Cat_Back_100x67.stl");
    QVERIFY(QFile::link(users, whole));
    QString error;
    QVERIFY2(tryWriteBinarySTL(whole, mesh.vertices, mesh.indices, &error), qPrintable(error));
    QVERIFY(!QFileInfo(whole).isSymLink());
    QCOMPARE(QFileInfo(whole).size(), qint64(84 + 50 * mesh.getTriangleCount()));
    QCOMPARE(fileBytes(users), usersBytes);

    const QString streamed = dir.filePath("Cat_Red.stl");
    QVERIFY(QFile::link(users, streamed));
    MeshBuilder builder(levelMap(QStringLiteral("terraces"), 64), 0, 0.0f, 0.0f, 0.1f, 0.1f, 0.08f,
                        MeshBuilder::Options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, 0.2f});
    std::size_t triangles = 0;
    QVERIFY2(builder.generateBinarySTL(streamed, &error, nullptr, &triangles), qPrintable(error));
    QVERIFY(!QFileInfo(streamed).isSymLink());
    QCOMPARE(QFileInfo(streamed).size(), qint64(84 + 50 * triangles));
    QCOMPARE(fileBytes(users), usersBytes);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             (QStringList{"Cat_Back_100x67.stl", "Cat_Red.stl"}));
}

void TestTesselStl::fullDiskKeepsTheOldFile()
{
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    // A file small enough to sit in the write buffer until the end: the disk
    // fills on the very last flush, which must fail the write, not commit a
    // cut-off file over the good one.
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    const libTessel::Mesh mesh = sampleMesh();
    QVERIFY(tryWriteBinarySTL(path, mesh.vertices, mesh.indices));
    const qint64 goodSize = QFileInfo(path).size();
    QVERIFY(goodSize < 16384);
    QString error;
    {
        FileSizeLimit limit(rlim_t(goodSize - 1));
        QVERIFY(limit.isActive());
        QVERIFY(!tryWriteBinarySTL(path, mesh.vertices, mesh.indices, &error));
    }
    QVERIFY(!error.isEmpty());
    QVERIFY2(!error.contains("Unknown error"), qPrintable(error));
    QCOMPARE(QFileInfo(path).size(), goodSize);
#else
    QSKIP("no file size limit on this system");
#endif
}

void TestTesselStl::reportsFailures_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("missing folder") << 0;
    QTest::newRow("path is a folder") << 1;
    QTest::newRow("index out of range") << 2;
    QTest::newRow("partial vertex") << 3;
    QTest::newRow("partial triangle") << 4;
}

void TestTesselStl::reportsFailures()
{
    QFETCH(int, kind);
    QTemporaryDir dir;
    libTessel::Mesh mesh = sampleMesh();
    QString path = dir.filePath("model.stl");
    // A good file already there must survive a failed write.
    QVERIFY(tryWriteBinarySTL(path, mesh.vertices, mesh.indices));
    const qint64 goodSize = QFileInfo(path).size();
    switch (kind) {
    case 0: path = dir.filePath("no/such/folder/model.stl"); break;
    case 1: path = dir.path(); break;
    case 2: mesh.indices.back() = std::uint32_t(mesh.getVertexCount()); break;
    case 3: mesh.vertices.pop_back(); break;
    case 4: mesh.indices.pop_back(); break;
    }
    QString error;
    QVERIFY(!tryWriteBinarySTL(path, mesh.vertices, mesh.indices, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(QFileInfo(dir.filePath("model.stl")).size(), goodSize);
    if (kind >= 2) {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("STL not written"));
        writeBinarySTL(path, mesh.vertices, mesh.indices);
        QCOMPARE(QFileInfo(dir.filePath("model.stl")).size(), goodSize);
    }
}

void TestTesselStl::streamedFileEqualsWrittenMesh_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("side");
    QTest::addColumn<bool>("framed");
    QTest::addColumn<bool>("parallel");
    // 300 points a side is meshed in stripes on every worker; 12 in one.
    QTest::newRow("split edges, stripes, frame") << "stacked" << 300 << true << true;
    QTest::newRow("split edges, one thread") << "stacked" << 300 << false << false;
    QTest::newRow("noise, stripes, frame") << "noise" << 300 << true << true;
    QTest::newRow("noise, stripes, no frame") << "noise" << 300 << false << true;
    QTest::newRow("terraces, stripes, frame") << "terraces" << 300 << true << true;
    QTest::newRow("terraces, one thread") << "terraces" << 300 << true << false;
    QTest::newRow("one level, small") << "one level" << 12 << false << true;
}

void TestTesselStl::streamedFileEqualsWrittenMesh()
{
    // The file written while the mesh is made holds the same bytes as the
    // whole mesh written afterwards: same triangles in the same order, the
    // middle vertices of split edges at the same positions, the same count.
    QFETCH(QString, kind);
    QFETCH(int, side);
    QFETCH(bool, framed);
    QFETCH(bool, parallel);
    MeshBuilder::Options options{1, 1, 0, 1, 1, 0.001f, 4, 0, 0, 0.2f};
    options.multiThreaded = parallel ? 1 : 0;
    std::unique_ptr<MeshBuilder> made;
    if (kind == QLatin1String("stacked"))
        made = std::make_unique<MeshBuilder>(stackedBand(std::size_t(side)), 0.0f, 0.0f, 0.1f, 0.1f, 0.08f, options);
    else
        made = std::make_unique<MeshBuilder>(levelMap(kind, std::size_t(side)), 0, 0.0f, 0.0f, 0.1f, 0.1f, 0.08f,
                                             options);
    MeshBuilder& builder = *made;
    if (framed)
        builder.setFrame(2.0f, 0.0f, 0.5f);
    libTessel::Mesh mesh;
    QVERIFY(builder.generate(mesh));
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.stl");
    const QString streamed = dir.filePath("streamed.stl");
    QVERIFY(tryWriteBinarySTL(whole, mesh.vertices, mesh.indices));
    QString error;
    std::size_t triangles = 0;
    QVERIFY2(builder.generateBinarySTL(streamed, &error, nullptr, &triangles), qPrintable(error));
    QCOMPARE(triangles, mesh.getTriangleCount());
    const QByteArray expected = fileBytes(whole);
    const QByteArray written = fileBytes(streamed);
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestTesselStl::streamedFailureLeavesNoFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("disk full while meshing") << 0;
    QTest::newRow("disk full at the header") << 1;
    QTest::newRow("too many triangles") << 2;
    QTest::newRow("nothing to mesh") << 3;
    QTest::newRow("missing folder") << 4;
}

void TestTesselStl::streamedFailureLeavesNoFile()
{
    // A failure in either stage names it, keeps the file that was there and
    // leaves no temporary file beside it.
    QFETCH(int, kind);
    QTemporaryDir dir;
    QString path = dir.filePath("model.stl");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous");
    }
    MeshBuilder::Options options{1, 1, 1, 1, 1, 0.001f, 4, 0, 0, 0.2f};
    if (kind == 2)
        options.maxTriangles = 1000;
    std::shared_ptr<HeightMap> map = kind == 3 ? std::make_shared<HeightMap>(std::size_t(30), std::size_t(30),
                                                                             std::vector<int>(900, 0), 0.1f)
                                               : levelMap("noise", 300);
    MeshBuilder builder(map, 0, 0.0f, 0.0f, 0.1f, 0.1f, 0.08f, options);
    if (kind == 4)
        path = dir.filePath("no/such/folder/model.stl");
    QString error;
    MeshBuilder::Stage stage = kind < 2 || kind == 4 ? MeshBuilder::Stage::Mesh : MeshBuilder::Stage::Write;
    bool made = false;
    if (kind < 2) {
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
        FileSizeLimit limit(rlim_t(kind == 0 ? 2000000 : 50));
        QVERIFY(limit.isActive());
        made = builder.generateBinarySTL(path, &error, &stage);
#else
        QSKIP("no file size limit on this system");
#endif
    } else {
        made = builder.generateBinarySTL(path, &error, &stage);
    }
    QVERIFY(!made);
    QVERIFY(!error.isEmpty());
    const bool writing = kind < 2 || kind == 4;
    QCOMPARE(stage, writing ? MeshBuilder::Stage::Write : MeshBuilder::Stage::Mesh);
    if (kind < 2)
        QVERIFY2(error.contains("File too large"), qPrintable(error));
    if (kind == 2)
        QVERIFY2(error.contains("limit"), qPrintable(error));
    QCOMPARE(fileBytes(dir.filePath("model.stl")), QByteArray("previous"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"model.stl"});
}

namespace {

// The mesh's triangles cut into stripes as the mesher hands them over: each
// stripe's indices, with its own vertex array (all of the mesh's vertices).
libTessel::detail::StripeTriangles stripeOf(const libTessel::Mesh& mesh, std::size_t firstTriangle,
                                            std::size_t triangles)
{
    libTessel::detail::StripeTriangles stripe;
    stripe.indices = mesh.indices.data() + 3 * firstTriangle;
    stripe.indexCount = 3 * triangles;
    stripe.vertices = mesh.vertices.data();
    stripe.firstVertex = 0;
    return stripe;
}

} // namespace

void TestTesselStl::stripesHandedOverOutOfOrderLandInOrder()
{
    // Workers hand their stripes over in any order; each waits only until
    // the stripes before it have told their sizes, and the file holds the
    // stripes in their own order, byte for byte as the whole mesh written
    // at once. Stripe 3 is empty, and stripe 1 spans several chunks.
    const libTessel::Mesh mesh = MeshBuilder(levelMap("noise", 120), 0, 0.0f, 0.0f, 0.1f, 0.1f, 0.08f,
                                             MeshBuilder::Options{})
                                     .generateMesh();
    const std::size_t total = mesh.getTriangleCount();
    QVERIFY(total > 30000);
    const std::size_t cuts[] = {0, 1000, 1000 + 20000, total - 50, total - 50, total};
    constexpr std::size_t stripes = std::size(cuts) - 1;
    QTemporaryDir dir;
    const QString whole = dir.filePath("whole.stl");
    const QString streamed = dir.filePath("streamed.stl");
    QVERIFY(tryWriteBinarySTL(whole, mesh.vertices, mesh.indices));
    {
        libTessel::detail::StlStreamWriter writer(streamed);
        QString error;
        QVERIFY2(writer.open(&error), qPrintable(error));
        writer.begin(stripes);
        // The last stripes first, each on a thread of its own; stripe 0 last
        // of all, on this thread.
        std::vector<std::future<bool>> taken;
        for (std::size_t s = stripes - 1; s > 0; --s)
            taken.push_back(std::async(std::launch::async, [&, s] {
                return writer.take(s, stripeOf(mesh, cuts[s], cuts[s + 1] - cuts[s]));
            }));
        QVERIFY(writer.take(0, stripeOf(mesh, cuts[0], cuts[1] - cuts[0])));
        for (std::future<bool>& stripe : taken)
            QVERIFY(stripe.get());
        QCOMPARE(writer.triangles(), std::uint64_t(total));
        QVERIFY2(writer.finish(true, &error), qPrintable(error));
    }
    const QByteArray expected = fileBytes(whole);
    QCOMPARE(fileBytes(streamed).size(), expected.size());
    QVERIFY(fileBytes(streamed) == expected);
}

void TestTesselStl::cancelReleasesAWaitingStripe()
{
    // A stripe waits for the sizes of the stripes before it; when one of
    // them will never come (its meshing failed), cancelling lets the waiting
    // worker go, and the file is not saved.
    const libTessel::Mesh mesh = sampleMesh();
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    libTessel::detail::StlStreamWriter writer(path);
    QString error;
    QVERIFY2(writer.open(&error), qPrintable(error));
    writer.begin(2);
    std::future<bool> waiting = std::async(std::launch::async, [&] {
        return writer.take(1, stripeOf(mesh, 0, mesh.getTriangleCount()));
    });
    // Stripe 1 has no place in the file before stripe 0 has told its size.
    QCOMPARE(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    writer.cancel();
    QCOMPARE(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    QVERIFY(!waiting.get());
    QVERIFY(!writer.finish(true, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

void TestTesselStl::streamSyncsWhileStripesAreWritten()
{
    // The stripes written so far are synced while later ones are still to
    // come, not only by the save at the end.
    const libTessel::Mesh mesh = sampleMesh();
    const std::size_t total = mesh.getTriangleCount();
    QTemporaryDir dir;
    const QString streamed = dir.filePath("streamed.stl");
    const QString whole = dir.filePath("whole.stl");
    QVERIFY(tryWriteBinarySTL(whole, mesh.vertices, mesh.indices));
    std::atomic<int> syncs{0};
    libTessel::detail::StlStreamWriter writer(streamed, [&](int handle) {
        ++syncs;
        return libTessel::detail::BackgroundFileSync::systemSync(handle);
    });
    QString error;
    QVERIFY2(writer.open(&error), qPrintable(error));
    writer.begin(2);
    QVERIFY(writer.take(0, stripeOf(mesh, 0, total / 2)));
    QTRY_VERIFY_WITH_TIMEOUT(syncs.load() >= 1, 20000);
    QVERIFY(writer.take(1, stripeOf(mesh, total / 2, total - total / 2)));
    QVERIFY2(writer.finish(true, &error), qPrintable(error));
    QVERIFY(fileBytes(streamed) == fileBytes(whole));
}

void TestTesselStl::failedBackgroundSyncFailsTheSave()
{
    // A sync that fails reports the error once; the save's own sync of the
    // same file need not see it again. So the save fails on it, and the
    // file that was there stays.
    const libTessel::Mesh mesh = sampleMesh();
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the model before");
    }
    std::atomic<int> syncs{0};
    libTessel::detail::StlStreamWriter writer(path, [&](int) {
        ++syncs;
        return EIO;
    });
    QString error;
    QVERIFY2(writer.open(&error), qPrintable(error));
    writer.begin(1);
    QVERIFY(writer.take(0, stripeOf(mesh, 0, mesh.getTriangleCount())));
    QTRY_VERIFY_WITH_TIMEOUT(syncs.load() >= 1, 20000);
    QVERIFY(!writer.finish(true, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot save ")), qPrintable(error));
    QVERIFY2(error.endsWith(QString::fromLocal8Bit(std::strerror(EIO))), qPrintable(error));
    QCOMPARE(fileBytes(path), QByteArray("the model before"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestTesselStl::syncStopWaitsForTheSyncUnderWay()
{
    // The file is saved or dropped (closed) right after the stop: no sync
    // may still be running on it then.
    std::atomic<bool> entered{false}, release{false}, returned{false};
    libTessel::detail::BackgroundFileSync sync(0, [&](int) {
        entered = true;
        while (!release)
            std::this_thread::yield();
        returned = true;
        return 0;
    });
    sync.written();
    QTRY_VERIFY_WITH_TIMEOUT(entered.load(), 30000);
    std::atomic<bool> stopCalled{false}, returnedAtStop{false};
    std::future<bool> stopped = std::async(std::launch::async, [&] {
        stopCalled = true;
        const bool saved = sync.stop(nullptr);
        returnedAtStop = returned.load();
        return saved;
    });
    QTRY_VERIFY_WITH_TIMEOUT(stopCalled.load(), 30000);
    QCOMPARE(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release = true;
    QVERIFY(stopped.get());
    // The sync held above had returned before the stop did.
    QVERIFY(returnedAtStop.load());
}

void TestTesselStl::syncErrors_data()
{
    QTest::addColumn<QList<int>>("results"); // what the sync returns, call by call
    QTest::addColumn<bool>("saved");
    QTest::addColumn<int>("calls");
    QTest::newRow("synced") << QList<int>{0} << true << 1;
    QTest::newRow("interrupted, then synced") << QList<int>{EINTR, EINTR, 0} << true << 3;
    QTest::newRow("disk error") << QList<int>{EIO} << false << 1;
    QTest::newRow("disk full") << QList<int>{ENOSPC} << false << 1;
    // Files that cannot be synced early are synced by the save, if at all.
    QTest::newRow("not a disk file") << QList<int>{EINVAL} << true << 1;
    QTest::newRow("no sync call") << QList<int>{ENOSYS} << true << 1;
}

void TestTesselStl::syncErrors()
{
    QFETCH(QList<int>, results);
    QFETCH(bool, saved);
    QFETCH(int, calls);
    std::atomic<int> made{0};
    libTessel::detail::BackgroundFileSync sync(0, [&](int) {
        const int n = made++;
        return results.value(n, 0);
    });
    sync.written();
    QTRY_COMPARE_WITH_TIMEOUT(made.load(), calls, 30000);
    // A failed or impossible sync ends the syncing: more writes start none.
    sync.written();
    if (results.last() != 0) {
        QTRY_VERIFY_WITH_TIMEOUT(sync.syncingEnded(), 30000);
        QCOMPARE(made.load(), calls);
    }
    QString reason;
    QCOMPARE(sync.stop(&reason), saved);
    if (!saved)
        QCOMPARE(reason, QString::fromLocal8Bit(std::strerror(results.last())));
    QVERIFY(sync.syncingEnded()); // no sync can start after the stop
    const int atStop = made.load();
    sync.written();
    QCOMPARE(made.load(), atStop);
}

QTEST_GUILESS_MAIN(TestTesselStl)
#include "tst_tessel_stl.moc"
