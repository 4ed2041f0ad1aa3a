/*
 * Checks how STL files are told apart, read, placed and written, using small files built byte by
 * byte so that each expected result can be worked out by hand. The helpers build binary triangles
 * or one text facet, tests alter those bytes at known offsets and save them in a temporary folder
 * shared by the whole run, and readStl() then takes them by path. Two tests hand buffers straight
 * to the binary and text readers in order to choose the scale for each. Data functions ending in
 * _data supply the rows for the test of the same name. Vertices are stored as four floats each, so
 * a triangle takes twelve, and that stride lies behind most index sums below.
 */
#include "render/StlIo.h"

#include <QBuffer>
#include <QtTest>
#include <QTemporaryDir>

#include <cstring>
#include <numeric>

namespace {
// Appends the least significant byte first, as binary STL stores numbers, whatever the byte order
// of the host: 3 becomes 03 00 00 00.
void putU32(QByteArray& b, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}
// Takes the bit pattern through memcpy, since reading a float through an integer pointer is
// undefined behaviour, and leaves the byte order to putU32(): 1.0f is 0x3F800000 and is stored as
// 00 00 80 3F.
void putF(QByteArray& b, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, 4);
    putU32(b, bits);
}
// A binary STL of n triangles; the header text is given.
QByteArray binaryStl(const QByteArray& header, int n, quint32 countField)
{
    // Pads a short header with zero bytes and cuts a long one, so the count always starts at byte
    // 80 and the first triangle at byte 84. The offsets patched by the tests rest on this.
    QByteArray b = header.leftJustified(80, '\0', true);
    // The count is given apart from n, so a test can write a file whose count disagrees with the
    // triangles that follow.
    putU32(b, countField);
    for (int t = 0; t < n; ++t) {
        // Each record is 50 bytes: 12 for the normal, 36 for three vertices and 2 at the end.
        // Triangle t therefore starts at 84 + 50 * t and its first vertex 12 bytes later.
        putF(b, 0), putF(b, 0), putF(b, 1);
        // Triangle t is shifted by t along x: for t = 2 the corners are (2, 0, 0), (3, 0, 0) and
        // (2, 1, 0).
        const float v[9] = {float(t), 0, 0, float(t) + 1, 0, 0, float(t), 1, 0};
        for (float f : v)
            putF(b, f);
        b.append(2, '\0');
    }
    return b;
}
// One right triangle in the plane z = 0 with legs of length 1. Tests replace or capitalise parts
// of this text, so its exact spelling matters to them.
const char* kAsciiFacet = "solid part\n"
                          " facet normal 0 0 1\n"
                          "  outer loop\n"
                          "   vertex 0 0 0\n"
                          "   vertex 1 0 0\n"
                          "   vertex 0 1 0\n"
                          "  endloop\n"
                          " endfacet\n"
                          "endsolid part\n";
} // namespace

// STL format detection, hardened readers and the save-file writer.
class TestStlIo : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Gives back the full path, or an empty string if the file cannot be opened. The local QFile
    // closes when the function returns, so the bytes are on disk before a reader opens the path.
    // Writing a name again replaces its content.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return {};
        f.write(bytes);
        return path;
    }

private slots:
    void detection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("format");
        QTest::newRow("binary") << binaryStl("Tintara", 3, 3) << int(StlIo::Binary);
        // The first word suggests text, but the 284 bytes are exactly 84 + 4 * 50, as the count of
        // 4 promises. The word "solid" alone must not decide the format.
        QTest::newRow("binary starting with solid") << binaryStl("solid exported", 4, 4) << int(StlIo::Binary);
        QTest::newRow("ascii") << QByteArray(kAsciiFacet) << int(StlIo::Ascii);
        QTest::newRow("solid without facets") << QByteArray("solid x\n").leftJustified(200, ' ') << int(StlIo::Undecided);
        // Five bytes cannot hold the 84 bytes that come before the first binary triangle, and
        // there is no facet to mark it as text.
        QTest::newRow("short") << QByteArray("solid") << int(StlIo::Undecided);
        QTest::newRow("garbage text") << QByteArray("hello world ").repeated(40) << int(StlIo::Undecided);
    }
    void detection()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, format);
        QCOMPARE(StlIo::detectStlFormat(write("d.stl", bytes)), format);
        // A path that cannot be opened gives the same answer as unclear content, so a caller
        // cannot tell the two apart from the format.
        QCOMPARE(StlIo::detectStlFormat(dir.filePath("missing.stl")), int(StlIo::Undecided));
    }

    void readers_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("triangles");
        QTest::newRow("binary") << binaryStl("Tintara", 3, 3) << true << 3;
        QTest::newRow("binary with solid header") << binaryStl("solid x", 2, 2) << true << 2;
        QByteArray truncated = binaryStl("Tintara", 10, 10);
        // Of 584 bytes 414 remain, which is room for 6 whole triangles and 30 bytes, while the
        // count still says 10. The whole triangles are not handed out: the read fails with none.
        truncated.chop(50 * 3 + 20); // 3.4 triangles missing
        QTest::newRow("truncated binary") << truncated << false << 0;
        QByteArray oneShort = binaryStl("Tintara", 4, 4);
        // 283 bytes instead of 284: a single missing byte is enough to refuse the file.
        oneShort.chop(1);
        QTest::newRow("binary one byte short") << oneShort << false << 0;
        // This row and the next fix the limit for surplus data: 1023 bytes after the last triangle
        // are ignored, 1024 make the file unreadable.
        QTest::newRow("binary with 1023 trailing bytes")
            << binaryStl("Tintara", 4, 4) + QByteArray(1023, '\x7f') << true << 4;
        QTest::newRow("binary with 1024 trailing bytes")
            << binaryStl("Tintara", 4, 4) + QByteArray(1024, '\x7f') << false << 0;
        // 0xFFFFFFF0 triangles of 50 bytes need far more than 32 bits can count, so a size worked
        // out in 32 bits would wrap round. The file holds only two triangles.
        QTest::newRow("count far beyond the data") << binaryStl("Tintara", 2, 0xFFFFFFF0u) << false << 0;
        // The size agrees with the count here, 84 bytes for 0 triangles, yet a model without
        // triangles is refused.
        QTest::newRow("zero triangles") << binaryStl("Tintara", 0, 0) << false << 0;
        QTest::newRow("garbage") << QByteArray("hello world ").repeated(40) << false << 0;
        QTest::newRow("ascii") << QByteArray(kAsciiFacet) << true << 1;
        // Keywords in capitals, as older CAD programs write them.
        QTest::newRow("ascii in capitals") << QByteArray(kAsciiFacet).toUpper() << true << 1;
        // The facet is complete but for its vertices. It counts as a failed read, not as an empty
        // model.
        QTest::newRow("ascii without vertices")
            << QByteArray("solid a\nfacet normal 0 0 1\nouter loop\nendloop\nendfacet\nendsolid a\n") << false << 0;
    }
    void readers()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(int, triangles);
        StlIo::ReadResult r = StlIo::readStl(write("r.stl", bytes), 1.0f);
        QCOMPARE(r.ok, ok);
        QCOMPARE(int(r.triangleCount), triangles);
        // Four floats for each of three vertices. For the failing rows this also demands that no
        // vertices are left in the result.
        QCOMPARE(r.vertices.size(), size_t(triangles) * 12);
        if (!ok)
            return;
        // Placed, a good read carries its triangle list: every vertex once, in file order.
        std::vector<quint32> list(size_t(triangles) * 3);
        std::iota(list.begin(), list.end(), quint32(0));
        // The result is moved into place(), so every check on r has to come before this line.
        const StlIo::PlacedModel placed = StlIo::place(std::move(r));
        QCOMPARE(placed.triangleCount, quint32(triangles));
        QCOMPARE(placed.indices, list);
    }

    void nonFiniteCoordinatesRejected()
    {
        QByteArray b = binaryStl("Tintara", 1, 1);
        const float inf = std::numeric_limits<float>::infinity();
        // Byte 96 lies behind the 84 leading bytes and the 12 byte normal: the x of the first
        // vertex.
        std::memcpy(b.data() + 84 + 12, &inf, 4);
        QVERIFY(!StlIo::readStl(write("inf.stl", b), 1.0f).ok);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        b = binaryStl("solid x", 3, 3);
        // Byte 224 is in the third triangle, 40 bytes into its record. Less the 12 of the normal
        // that is the eighth coordinate, the y of the last vertex, so the check has to reach the
        // end of the data.
        std::memcpy(b.data() + 84 + 2 * 50 + 40, &nan, 4);
        const StlIo::ReadResult r = StlIo::readStl(write("nan.stl", b), 1.0f);
        QVERIFY(!r.ok);
        QVERIFY2(r.error.contains(QLatin1String("invalid coordinates")), qPrintable(r.error));
    }

    // Coordinates near the float limit overflow once scaled: no reader hands
    // out a coordinate that is not finite.
    void scaledCoordinatesStayFinite()
    {
        QByteArray b = binaryStl("Tintara", 1, 1);
        // A float ends near 3.4e38: this value still fits, but doubled to 6e38 it does not.
        const float huge = 3e38f;
        std::memcpy(b.data() + 84 + 12, &huge, 4);
        // At scale 1 the same bytes are a good model, so the refusal below comes from the scaling
        // alone.
        QVERIFY(StlIo::readStl(write("huge.stl", b), 1.0f).ok);
        QBuffer binary(&b);
        QVERIFY(binary.open(QIODevice::ReadOnly));
        const StlIo::ReadResult fromBinary = StlIo::readBinary(binary, 2.0f, true);
        QVERIFY(!fromBinary.ok);
        QVERIFY2(fromBinary.error.contains(QLatin1String("invalid coordinates")), qPrintable(fromBinary.error));

        QByteArray text = QByteArray(kAsciiFacet).replace("vertex 1 0 0", "vertex 3e38 0 0");
        QBuffer ascii(&text);
        QVERIFY(ascii.open(QIODevice::ReadOnly));
        // The two readers differ here: the binary one refuses the model, while the text one
        // succeeds and must still deliver only finite numbers.
        const StlIo::ReadResult fromAscii = StlIo::readAscii(ascii, 2.0f);
        QVERIFY2(fromAscii.ok, qPrintable(fromAscii.error));
        for (float v : fromAscii.vertices)
            QVERIFY(std::isfinite(v));
    }

    // Finite coordinates that lie further apart than a float holds (3e38 and
    // -3e38): the read refuses the model instead of placing it at infinity;
    // coordinates beyond the old starting bounds (all above 1e10) are placed
    // from their own least value.
    void modelsPlacedWithinTheirExtent()
    {
        QByteArray wide = binaryStl("Tintara", 1, 1);
        const float far = 3e38f, nearFar = -3e38f;
        // Bytes 96 and 108 are the x of the first and second vertex. Each is finite, but they lie
        // 6e38 apart, which no float can hold.
        std::memcpy(wide.data() + 84 + 12, &far, 4);
        std::memcpy(wide.data() + 84 + 24, &nearFar, 4);
        const StlIo::ReadResult refused = StlIo::readStl(write("wide.stl", wide), 1.0f);
        QVERIFY(!refused.ok);
        QVERIFY2(refused.error.contains(QLatin1String("spans more than a model can hold")), qPrintable(refused.error));

        QByteArray distant = binaryStl("Tintara", 1, 1);
        for (int v = 0; v < 3; ++v) {
            // Neighbouring floats near 2e10 are 2048 apart, so steps of 4096 are kept exactly and
            // the x extent is 8192. Steps of 1 would be rounded away.
            const float x = 2e10f + float(v) * 4096.0f;
            std::memcpy(distant.data() + 84 + 12 + v * 12, &x, 4);
        }
        StlIo::ReadResult read = StlIo::readStl(write("distant.stl", distant), 1.0f);
        QVERIFY2(read.ok, qPrintable(read.error));
        const StlIo::PlacedModel model = StlIo::place(std::move(read));
        QCOMPARE(model.placement.minX, 2e10f);
        QCOMPARE(model.placement.dx, 8192.0f);
        // Visits the x of each vertex. Once the model is moved to its origin no x may be further
        // out than the extent; a coordinate left near 2e10 would fail here.
        for (std::size_t v = 0; v + 4 <= model.vertices.size(); v += 4)
            QVERIFY(std::fabs(model.vertices[v]) <= model.placement.dx);
    }

    // A text STL with one control byte in a loop line is still text: read as
    // ASCII, every facet where it belongs, never as binary garbage.
    void textWithStrayControlByteReadAsAscii()
    {
        const QString path = qEnvironmentVariable("TINTARA_TEST_DATA") + QStringLiteral("/fixtures/stray-control-byte.stl");
        QFile raw(path);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        // Makes sure the fixture still holds its control byte. Without it the test would pass and
        // prove nothing.
        QVERIFY(raw.readAll().contains('\x01'));
        const StlIo::ReadResult r = StlIo::readStl(path, 1.0f);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(int(r.triangleCount), 7);
        QCOMPARE(r.solidName, QStringLiteral("stray"));
        for (size_t i = 0; i < r.vertices.size(); i += 4) {
            // Only x, y and z are checked, the fourth float of each vertex is not a coordinate.
            // Text bytes taken for binary floats would hardly all fall between 0 and 25.
            for (int c = 0; c < 3; ++c)
                QVERIFY2(r.vertices[i + size_t(c)] >= 0.0f && r.vertices[i + size_t(c)] <= 25.0f,
                         qPrintable(QString::number(double(r.vertices[i + size_t(c)]))));
        }
        // Last facet, last vertex: (20, 5, 5).
        QCOMPARE(r.vertices[6 * 12 + 8], 20.0f);
        // Six triangles of 12 floats, then two vertices of 4, then y: index 81.
        QCOMPARE(r.vertices[6 * 12 + 9], 5.0f);
        QCOMPARE(r.vertices[6 * 12 + 10], 5.0f);
    }

    void asciiFacetVertexCount_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("line");
        QFile four(qEnvironmentVariable("TINTARA_TEST_DATA") + QStringLiteral("/fixtures/four-vertex-facet.stl"));
        // If the fixture cannot be opened the row holds no bytes, and the isEmpty() check in
        // asciiFacetVertexCount() fails it.
        four.open(QIODevice::ReadOnly);
        QTest::newRow("four vertices (fixture)") << four.readAll() << 9;
        QTest::newRow("two vertices")
            << QByteArray("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\nendfacet\n"
                          "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
                          "endsolid a\n")
            << 2;
        QTest::newRow("facet left open with one vertex")
            << QByteArray("solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                          "endloop\nendfacet\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n")
            << 9;
    }
    // A facet with other than three vertices would shift every later
    // triangle: the read fails and names the facet's line.
    void asciiFacetVertexCount()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QVERIFY(!bytes.isEmpty());
        const StlIo::ReadResult r = StlIo::readStl(write("v.stl", bytes), 1.0f);
        QVERIFY(!r.ok);
        QCOMPARE(int(r.triangleCount), 0);
        QVERIFY(r.vertices.empty());
        QVERIFY2(r.error.contains(QStringLiteral("line %1").arg(line)), qPrintable(r.error));
    }

    void neitherBinaryNorAscii()
    {
        // Plain text, zero bytes with a triangle count of 0, and a "solid" line without facets:
        // all three must end in the same message.
        for (const QByteArray& bytes : {QByteArray("hello world ").repeated(40), QByteArray(300, '\0'),
                                        QByteArray("solid x\n").leftJustified(200, ' ')}) {
            const StlIo::ReadResult r = StlIo::readStl(write("n.stl", bytes), 1.0f);
            QVERIFY(!r.ok);
            QVERIFY2(r.error.contains(QLatin1String("not a readable STL file")), qPrintable(r.error));
        }
        const StlIo::ReadResult missing = StlIo::readStl(dir.filePath("absent.stl"), 1.0f);
        QVERIFY(!missing.ok);
        QVERIFY(missing.error.startsWith(QLatin1String("Cannot open")));
    }

    // What a read may take is bounded whatever the file claims: a device or
    // a folder is not opened, a line or a triangle count past its bound stops
    // the read with the reason.
    void boundedReads()
    {
        const QString folder = dir.filePath("folder.stl");
        QVERIFY(QDir().mkpath(folder));
        QString sparse = dir.filePath("many.stl");
        {
            QFile file(sparse);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // One triangle more than the limit, so the refusal is tested right at its edge.
            const quint32 count = StlIo::MaxTriangles + 1;
            QByteArray head(80, ' ');
            for (int shift = 0; shift < 32; shift += 8)
                head.append(char((count >> shift) & 0xff));
            file.write(head);
            // The size matches the count exactly, so the file cannot be refused as truncated and
            // only the limit on triangles is left as a reason.
            QVERIFY(file.resize(84 + qint64(count) * 50)); // holes: no room taken
        }
        // With the word and the blank the line has 16 characters more than the limit; the one
        // below stays 4 under it.
        const QString longLine = write("long.stl", "solid " + QByteArray(StlIo::MaxLineLength + 10, 'a') + "\n");
        const QString fineLine = write("fine.stl", "solid " + QByteArray(StlIo::MaxLineLength - 10, 'a') + "\n" + kAsciiFacet);
        // Pairs of a path and the reason expected in the error. /dev/zero never ends, so reading
        // it to the end would never finish.
        const std::pair<QString, QString> refused[] = {
            {QStringLiteral("/dev/zero"), QStringLiteral("is not a regular file")},
            {folder, QStringLiteral("is not a regular file")},
            {sparse, QStringLiteral("at most %1 are read").arg(StlIo::MaxTriangles)},
            {longLine, QStringLiteral("Line 1 is longer than %1 characters").arg(StlIo::MaxLineLength)},
        };
        for (const auto& [path, reason] : refused) {
            const StlIo::ReadResult r = StlIo::readStl(path, 1.0f);
            QVERIFY2(!r.ok, qPrintable(path));
            QVERIFY2(r.error.contains(reason), qPrintable(r.error));
            QVERIFY(r.vertices.empty());
        }
        // A line just within the bound is read as any other.
        QVERIFY(StlIo::readStl(fineLine, 1.0f).ok);
    }

    void asciiScaleAndPlacement()
    {
        StlIo::ReadResult r = StlIo::readStl(write("a.stl", kAsciiFacet), 2.0f);
        QVERIFY(r.ok);
        QCOMPARE(r.solidName, QStringLiteral("part"));
        // Moves the vertices in place and returns the origin it took away. At scale 2 the corners
        // are (0, 0, 0), (2, 0, 0) and (0, 2, 0): x and y are centred at 1, z starts at its least
        // value 0.
        const StlIo::Placement p = StlIo::placeVertices(r.vertices.data(), 3);
        QCOMPARE(p.ox, 1.0f);
        QCOMPARE(p.oy, 1.0f);
        QCOMPARE(p.oz, 0.0f);
        QVERIFY(p.zDepth);
        const float expected[3][3] = {{-1, -1, 0}, {1, -1, 0}, {-1, 1, 0}};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c)
                QCOMPARE(r.vertices[size_t(v * 4 + c)], expected[v][c]);
        // The fourth float of a vertex stays 1; only the three coordinates are moved.
        QCOMPARE(r.vertices[3], 1.0f);
    }

    void tallModelCentredInZAndLargerSide()
    {
        // x extent 2, y extent 1, z extent 10: z and x are centred, y starts at 0.
        std::vector<float> v{0, 0, 0, 1, 2, 1, 10, 1, 0, 1, 0, 1};
        const StlIo::Placement p = StlIo::placeVertices(v.data(), 3);
        // The reverse of the flat triangle in asciiScaleAndPlacement(): there y was centred and z
        // started at its least value, here the z extent of 10 outweighs the y extent of 1 and the
        // two change roles.
        QVERIFY(!p.zDepth);
        QCOMPARE(p.ox, 1.0f);
        QCOMPARE(p.oy, 0.0f);
        QCOMPARE(p.oz, 5.0f);
    }

    void writerRoundTrip()
    {
        std::vector<float> v{0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
        // Two index lists over the same four vertices, one triangle and two, which the writer has
        // to join into one file of three.
        std::vector<quint32> a{0, 1, 2}, b{0, 2, 3, 0, 3, 1};
        const QString path = dir.filePath("w.stl");
        quint64 lastProgress = 0;
        // The last number reported must be the total over both lists, not the count of the second.
        QVERIFY(StlIo::writeBinaryStl(path, v.data(), 4, {&a, &b}, [&](quint64 n) { lastProgress = n; }));
        QCOMPARE(lastProgress, quint64(3));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes.size(), 84 + 50 * 3);
        QCOMPARE(bytes.left(7), QByteArray("Tintara"));
        // The name takes 7 bytes and zeros fill the other 73 of the 80 byte header.
        QCOMPARE(bytes.mid(7, 73), QByteArray(73, '\0'));
        f.close();
        const StlIo::ReadResult r = StlIo::readStl(path, 1.0f);
        QVERIFY(r.ok);
        QCOMPARE(int(r.triangleCount), 3);
        QCOMPARE(r.vertices[4], 1.0f); // second vertex of the first triangle
        float n[3];
        // Corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) run counterclockwise seen from above, so the
        // normal points up z with length 1.
        StlIo::facetNormal(&v[0], &v[4], &v[8], n);
        QCOMPARE(n[2], 1.0f);
    }

    void writerReportsFailure()
    {
        std::vector<float> v(12, 0.0f);
        std::vector<quint32> ok{0, 1, 2}, outside{0, 1, 7};
        QString error;
        // The folder does not exist, so the file cannot be created. The caller gets false and a
        // text saying why.
        QVERIFY(!StlIo::writeBinaryStl(dir.filePath("no/such/folder/x.stl"), v.data(), 3, {&ok}, {}, &error));
        QVERIFY(!error.isEmpty());
        // An index past the vertices never reads out of bounds.
        const QString path = dir.filePath("bad.stl");
        QVERIFY(!StlIo::writeBinaryStl(path, v.data(), 3, {&outside}));
        // A refused write must not leave a new file behind, not even an unfinished one.
        QVERIFY(!QFile::exists(path));
    }

    void failedWriteKeepsEarlierFile()
    {
        const QString path = write("keep.stl", "previous");
        std::vector<float> v(12, 0.0f);
        // Index 9 with only three vertices makes the write fail; the file already under that name
        // has to keep its content.
        std::vector<quint32> outside{0, 1, 9};
        QVERIFY(!StlIo::writeBinaryStl(path, v.data(), 3, {&outside}));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("previous"));
    }
};

// Runs without a window system, since nothing here needs a widget. The moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestStlIo)
#include "tst_stlio.moc"
