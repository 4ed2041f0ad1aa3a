#include "MeshChecker.h"
#include "../support/FileSizeLimit.h"

#include "tessel/Tessel.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <cstring>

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

} // namespace

class TestTesselStl : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void largeMeshSpansChunks();
    void replacesExistingFile();
    void fullDiskKeepsTheOldFile();
    void reportsFailures_data();
    void reportsFailures();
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

QTEST_GUILESS_MAIN(TestTesselStl)
#include "tst_tessel_stl.moc"
