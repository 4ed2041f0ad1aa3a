// The headless export program. Exports a real 4096 x 4096 photograph
// (Debian's GNOME backgrounds, brought by scripts/install-deps.sh) at the
// project's defaults, then reads the STL the way a slicer does: vertices
// welded by their exact coordinates as written. Also the band cuts it refuses.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "../support/FileSizeLimit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

namespace {

struct WeldedStl
{
    std::vector<std::array<quint32, 3>> triangles; // welded vertex ids
    std::vector<float> vertexZ;                    // z of each welded vertex
    std::vector<std::array<float, 3>> positions;   // each welded vertex as written
    QString error;
};

// Reads a binary STL and gives every distinct (x, y, z), compared bit for
// bit as written, one id.
WeldedStl readWelded(const QString& path)
{
    WeldedStl out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot open %1").arg(path);
        return out;
    }
    const QByteArray data = file.readAll();
    if (data.size() < 84) {
        out.error = QStringLiteral("shorter than an STL header");
        return out;
    }
    quint32 count = 0;
    std::memcpy(&count, data.constData() + 80, 4);
    if (qint64(data.size()) != 84 + 50 * qint64(count)) {
        out.error = QStringLiteral("%1 bytes for %2 triangles").arg(data.size()).arg(count);
        return out;
    }
    struct Corner
    {
        std::array<quint32, 3> bits;
        quint32 slot;
    };
    std::vector<Corner> corners(size_t(count) * 3);
    for (size_t t = 0; t < count; ++t)
        for (size_t k = 0; k < 3; ++k) {
            Corner& c = corners[t * 3 + k];
            std::memcpy(c.bits.data(), data.constData() + 84 + 50 * t + 12 + 12 * k, 12);
            c.slot = quint32(t * 3 + k);
        }
    std::sort(corners.begin(), corners.end(), [](const Corner& a, const Corner& b) { return a.bits < b.bits; });
    std::vector<quint32> idOfSlot(corners.size());
    for (size_t i = 0; i < corners.size(); ++i) {
        if (i == 0 || corners[i].bits != corners[i - 1].bits) {
            std::array<float, 3> p;
            std::memcpy(p.data(), corners[i].bits.data(), 12);
            out.vertexZ.push_back(p[2]);
            out.positions.push_back(p);
        }
        idOfSlot[corners[i].slot] = quint32(out.vertexZ.size() - 1);
    }
    out.triangles.resize(count);
    for (size_t t = 0; t < count; ++t)
        out.triangles[t] = {idOfSlot[t * 3], idOfSlot[t * 3 + 1], idOfSlot[t * 3 + 2]};
    return out;
}

struct Closure
{
    qint64 degenerate = 0; // triangles with two corners at one position
    qint64 repeated = 0;   // directed edges used more than once
    qint64 unmatched = 0;  // directed edges without exactly one opposite partner
};

// Closed by position: every edge joins exactly two triangles that run it in
// opposite directions.
Closure checkClosure(const WeldedStl& stl)
{
    Closure c;
    std::vector<quint64> edges;
    edges.reserve(stl.triangles.size() * 3);
    for (const auto& t : stl.triangles) {
        if (t[0] == t[1] || t[1] == t[2] || t[2] == t[0]) {
            ++c.degenerate;
            continue;
        }
        for (int k = 0; k < 3; ++k)
            edges.push_back(quint64(t[size_t(k)]) << 32 | t[size_t((k + 1) % 3)]);
    }
    std::sort(edges.begin(), edges.end());
    for (size_t i = 0; i < edges.size(); ++i) {
        if (i > 0 && edges[i] == edges[i - 1]) {
            ++c.repeated;
            continue;
        }
        const quint64 reverse = (edges[i] << 32) | (edges[i] >> 32);
        const auto range = std::equal_range(edges.begin(), edges.end(), reverse);
        if (range.second - range.first != 1)
            ++c.unmatched;
    }
    return c;
}

// The volume the triangles enclose (divergence theorem over the faces).
double enclosedVolume(const WeldedStl& stl)
{
    double six = 0.0;
    for (const auto& t : stl.triangles) {
        const auto& a = stl.positions[t[0]];
        const auto& b = stl.positions[t[1]];
        const auto& c = stl.positions[t[2]];
        six += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
               - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
               + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return six / 6.0;
}

QString closureProblem(const WeldedStl& stl)
{
    const Closure closure = checkClosure(stl);
    if (closure.degenerate == 0 && closure.repeated == 0 && closure.unmatched == 0)
        return {};
    return QStringLiteral("not closed by position: %1 triangles, %2 degenerate, %3 edges used twice "
                          "in one direction, %4 edges without one opposite partner")
        .arg(stl.triangles.size())
        .arg(closure.degenerate)
        .arg(closure.repeated)
        .arg(closure.unmatched);
}

} // namespace

class TestRealPhotoExport : public QObject
{
    Q_OBJECT

private slots:
    void photographGivesClosedRelief();
    void pixelArtGivesFewTriangles_data();
    void pixelArtGivesFewTriangles();
    void splitLevels_data();
    void splitLevels();
    void fullDiskLeavesNoPartialFile_data();
    void fullDiskLeavesNoPartialFile();
};

void TestRealPhotoExport::photographGivesClosedRelief()
{
    const QString picture = qEnvironmentVariable("TINTARA_REAL_PHOTO", QStringLiteral(TINTARA_REAL_PHOTO));
    if (!QFile::exists(picture))
        QFAIL(qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs gnome-backgrounds").arg(picture)));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stlPath = dir.filePath(QStringLiteral("photo.stl"));

    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.start(QStringLiteral(TINTARA_EXPORT_PROGRAM), {picture, stlPath});
    QVERIFY2(program.waitForFinished(300000), "the export did not finish within 5 minutes");
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(output + errors));
    qInfo().noquote() << output;

    // At the defaults a 4096 x 4096 picture makes a 2401 x 2401 point grid.
    QVERIFY2(output.contains(QLatin1String("2401 x 2401 points")), qPrintable(output));
    const QRegularExpressionMatch level = QRegularExpression(QStringLiteral("max level (\\d+)")).match(output);
    QVERIFY2(level.hasMatch(), qPrintable(output));
    QVERIFY2(level.captured(1).toInt() > 10, qPrintable(QStringLiteral("a slab, not a relief: ") + level.captured(0)));

    const WeldedStl stl = readWelded(stlPath);
    QVERIFY2(stl.error.isEmpty(), qPrintable(stl.error));
    QVERIFY(!stl.triangles.empty());
    // The relief shows as many distinct heights in the file itself.
    const std::set<float> heights(stl.vertexZ.begin(), stl.vertexZ.end());
    QVERIFY2(heights.size() > 10, qPrintable(QStringLiteral("%1 distinct heights").arg(heights.size())));

    const QString problem = closureProblem(stl);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // The solid of the mesh made one wall piece per pair of levels, which
    // had 1,899,042 triangles; joined walls and tops may only leave vertices
    // out (1,458,888 triangles on six threads, more stripes adding a few).
    if (!qEnvironmentVariableIsSet("TINTARA_REAL_PHOTO")) {
        const double volume = enclosedVolume(stl);
        qInfo("%zu triangles, %.6f mm3", stl.triangles.size(), volume);
        const double expected = 117916.952541;
        QVERIFY2(std::abs(volume - expected) <= 1e-6 * expected,
                 qPrintable(QStringLiteral("volume %1 mm³, %2 expected")
                                .arg(volume, 0, 'f', 3)
                                .arg(expected, 0, 'f', 3)));
        QVERIFY2(stl.triangles.size() <= 1899042, qPrintable(QStringLiteral("%1 triangles").arg(stl.triangles.size())));
    }
}

void TestRealPhotoExport::pixelArtGivesFewTriangles_data()
{
    // A 1024 x 1024 piece of each picture at its own resolution (icons and
    // the dithered ground around them), exported 60 mm wide at the default
    // detail: 601 x 601 points, the picture's pixels as dense as at the
    // defaults. Its levels change from nearly every cell to the next, and a
    // closed mesh needs a vertex wherever its surface is not locally flat or
    // a straight edge: at every lattice point and level where the 2 x 2 x 2
    // cells of layers around it are not the same along any axis, one vertex
    // per face-connected group of them. Counted from this piece's levels
    // that is 877,135 (dark) and 1,156,848 (light) vertices, and a closed
    // surface of one piece has twice as many triangles less four (more with
    // handles): at least 4.87 and 6.43 triangles a cell, however the faces
    // are joined, far from a photograph's 0.25. The mesh keeps within 0.1 %
    // of that; one wall piece per pair of levels gave 5.23 and 6.80, joined
    // walls 4.89 and 6.44 with rectangular tops.
    // Volumes are those of the mesh of one wall piece per pair of levels:
    // the same solid.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("split");
    QTest::addColumn<double>("trianglesPerCell"); // at most
    QTest::addColumn<QList<double>>("volumes");   // mm³ per band
    QTest::newRow("dark") << "pixels-d.webp" << QString() << 4.9 << QList<double>{11199.495840};
    QTest::newRow("light") << "pixels-l.webp" << QString() << 6.46 << QList<double>{7725.590014};
    QTest::newRow("dark, split bands") << "pixels-d.webp" << "6,12" << 5.2
                                       << QList<double>{3626.143947, 2934.619108, 4638.714880};
}

void TestRealPhotoExport::pixelArtGivesFewTriangles()
{
    QFETCH(QString, picture);
    QFETCH(QString, split);
    QFETCH(double, trianglesPerCell);
    QFETCH(QList<double>, volumes);
    const QString path = QStringLiteral("/usr/share/backgrounds/gnome/") + picture;
    if (!QFile::exists(path))
        QFAIL(qPrintable(
            QStringLiteral("%1 is missing: scripts/install-deps.sh installs gnome-backgrounds").arg(path)));
    const QImage whole(path);
    QCOMPARE(whole.size(), QSize(4096, 4096));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString piece = dir.filePath(QStringLiteral("piece.png"));
    QVERIFY(whole.copy(1536, 1536, 1024, 1024).save(piece));

    QStringList arguments{piece, dir.filePath(QStringLiteral("piece.stl")), QStringLiteral("--width-mm"),
                          QStringLiteral("60")};
    if (!split.isEmpty())
        arguments << QStringLiteral("--split") << split;
    QProcess program;
    program.start(QStringLiteral(TINTARA_EXPORT_PROGRAM), arguments);
    QVERIFY2(program.waitForFinished(300000), "the export did not finish within 5 minutes");
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, qPrintable(output + errors));
    QVERIFY2(output.contains(QLatin1String("601 x 601 points")), qPrintable(output));

    const QStringList written = QDir(dir.path()).entryList({QStringLiteral("*.stl")}, QDir::Files, QDir::Name);
    QCOMPARE(written.size(), volumes.size());
    std::size_t triangles = 0;
    for (int j = 0; j < written.size(); ++j) {
        const WeldedStl stl = readWelded(dir.filePath(written[j]));
        QVERIFY2(stl.error.isEmpty(), qPrintable(stl.error));
        const QString problem = closureProblem(stl);
        QVERIFY2(problem.isEmpty(), qPrintable(written[j] + QStringLiteral(": ") + problem));
        const double volume = enclosedVolume(stl);
        qInfo("%s: %zu triangles, %.6f mm3", qPrintable(written[j]), stl.triangles.size(), volume);
        // Pieces that touch only along an edge are moved apart by a sliver
        // where they meet, and how the faces next to such a vertex run
        // moves the volume by a few millionths.
        QVERIFY2(std::abs(volume - volumes[j]) <= 5e-5 * volumes[j],
                 qPrintable(QStringLiteral("%1: volume %2 mm³, %3 expected")
                                .arg(written[j])
                                .arg(volume, 0, 'f', 6)
                                .arg(volumes[j], 0, 'f', 6)));
        triangles += stl.triangles.size();
    }
    const double perCell = double(triangles) / (600.0 * 600.0);
    QVERIFY2(perCell <= trianglesPerCell,
             qPrintable(QStringLiteral("%1 triangles a cell, at most %2 expected").arg(perCell).arg(trianglesPerCell)));
}

void TestRealPhotoExport::splitLevels_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("bands");
    QTest::newRow("one cut") << "5" << true << 2;
    QTest::newRow("two cuts, given out of order") << "12,5" << true << 3;
    QTest::newRow("given twice") << "10,10" << false << 0;
    QTest::newRow("zero") << "0" << false << 0;
    QTest::newRow("negative") << "-3" << false << 0;
    QTest::newRow("above the top") << "999" << false << 0;
    QTest::newRow("at the top") << "26" << false << 0;
    QTest::newRow("not a number") << "5,x" << false << 0;
}

// A cut that would leave a band with nothing in it is refused with a message
// and a failing exit; no file is written then.
void TestRealPhotoExport::splitLevels()
{
    QFETCH(QString, levels);
    QFETCH(bool, accepted);
    QFETCH(int, bands);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Black to white: levels 2 (0.36 mm) to 26 (3.24 mm) at the defaults.
    QImage ramp(240, 60, QImage::Format_RGB32);
    for (int x = 0; x < ramp.width(); ++x)
        for (int y = 0; y < ramp.height(); ++y)
            ramp.setPixel(x, y, qRgb(x * 255 / 239, x * 255 / 239, x * 255 / 239));
    const QString picture = dir.filePath(QStringLiteral("ramp.png"));
    QVERIFY(ramp.save(picture));

    QProcess program;
    program.start(QStringLiteral(TINTARA_EXPORT_PROGRAM),
                  {picture, dir.filePath(QStringLiteral("ramp.stl")), QStringLiteral("--width-mm"),
                   QStringLiteral("24"), QStringLiteral("--detail-mm"), QStringLiteral("0.2"),
                   QStringLiteral("--split"), levels});
    QVERIFY(program.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    const QStringList written = QDir(dir.path()).entryList({QStringLiteral("*.stl")}, QDir::Files, QDir::Name);
    if (!accepted) {
        QVERIFY2(program.exitCode() != 0, qPrintable(output));
        QVERIFY2(errors.contains(QLatin1String("--split")), qPrintable(errors));
        QVERIFY2(written.isEmpty(), qPrintable(written.join(QLatin1Char(' '))));
        return;
    }
    QVERIFY2(program.exitCode() == 0, qPrintable(output + errors));
    QCOMPARE(written.size(), bands);
    for (const QString& name : written) {
        const WeldedStl stl = readWelded(dir.filePath(name));
        QVERIFY2(stl.error.isEmpty(), qPrintable(stl.error));
        QVERIFY2(!stl.triangles.empty(), qPrintable(name));
    }
}

void TestRealPhotoExport::fullDiskLeavesNoPartialFile_data()
{
    QTest::addColumn<QString>("levels");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("one band") << QString() << qint64(60000);
    QTest::newRow("bands written while others mesh") << QStringLiteral("4,8,12,16") << qint64(60000);
    QTest::newRow("every band too large") << QStringLiteral("5,12") << qint64(2000);
}

void TestRealPhotoExport::fullDiskLeavesNoPartialFile()
{
#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    // The disk fills while the files are written (the program inherits the
    // limit): the export fails naming the stage, and every file it leaves is
    // a complete one, with no temporary file beside it.
    QFETCH(QString, levels);
    QFETCH(qint64, limit);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QImage ramp(240, 60, QImage::Format_RGB32);
    for (int x = 0; x < ramp.width(); ++x)
        for (int y = 0; y < ramp.height(); ++y)
            ramp.setPixel(x, y, qRgb(x * 255 / 239, (x * 7 + y * 13) % 256, (y * 255) / 59));
    const QString picture = dir.filePath(QStringLiteral("ramp.png"));
    QVERIFY(ramp.save(picture));
    QStringList arguments{picture, dir.filePath(QStringLiteral("ramp.stl")), QStringLiteral("--width-mm"),
                          QStringLiteral("48"), QStringLiteral("--detail-mm"), QStringLiteral("0.2")};
    if (!levels.isEmpty())
        arguments << QStringLiteral("--split") << levels;

    QProcess program;
    {
        FileSizeLimit full{rlim_t(limit)};
        QVERIFY(full.isActive());
        program.start(QStringLiteral(TINTARA_EXPORT_PROGRAM), arguments);
        QVERIFY(program.waitForFinished(120000));
    }
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 1, qPrintable(output + errors));
    QVERIFY2(errors.contains(QLatin1String("write STL")), qPrintable(errors));
    QVERIFY2(errors.contains(QLatin1String("File too large")), qPrintable(errors));
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    int complete = 0;
    for (const QString& name : left) {
        if (name == QLatin1String("ramp.png"))
            continue;
        QVERIFY2(name.endsWith(QLatin1String(".stl")), qPrintable(name));
        const WeldedStl stl = readWelded(dir.filePath(name));
        QVERIFY2(stl.error.isEmpty(), qPrintable(name + QLatin1String(": ") + stl.error));
        ++complete;
    }
    const int bands = levels.isEmpty() ? 1 : int(levels.count(QLatin1Char(',')) + 2);
    QVERIFY2(complete < bands, qPrintable(left.join(QLatin1Char(' '))));
#else
    QSKIP("no file size limit on this system");
#endif
}

QTEST_GUILESS_MAIN(TestRealPhotoExport)
#include "tst_realphotoexport.moc"
