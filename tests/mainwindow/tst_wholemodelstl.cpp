// The whole-model STL task: the file it writes is one closed, outward solid of
// the model's levels (and border), failures come back as false, and a real
// photograph's model passes the slicer's own check. The save's band files and
// its one-band files hold exactly the relief of their levels and the border
// ring of its sizes.

#include "mainwindow/MainWindowStlTask.h"
#include "plugins/BandMeshing.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"
#include "render/StlIo.h"
#include "../support/FileSizeLimit.h"
#include "../support/WhenModal.h"
#include "../support/PostedEvents.h"
#include "../support/DialogAnswerer.h"
#include "../tessel/MeshChecker.h"

#include <panelry/WaitDialog.h>

#include <tessel/HeightMap.h>

#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QPromise>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <array>
#include <functional>
#include <cmath>
#include <map>
#include <tuple>

namespace {

// What checkSolid finds in one STL file. The default values double as the answer for a file that
// cannot be read: not closed, no volume, no triangles.
struct SolidCheck
{
    bool closed = false;   // every edge used once in each direction
    double volume = 0.0;   // signed: positive when the faces point outward
    quint32 triangles = 0;
};

// Welds the triangle corners by exact position, counts every directed edge and sums signed
// tetrahedra from the origin. The sum is the enclosed volume only when the surface is closed, so
// callers test closed before they rely on volume.
SolidCheck checkSolid(const QString &path)
{
    SolidCheck check;
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    if (!read.ok)
        return check;
    check.triangles = read.triangleCount;
    using Point = std::tuple<float, float, float>;
    // Corners get the same number only when all three coordinates compare equal, with no
    // tolerance. Two corners that differ in the last bit stay apart, and the edges between them
    // then count as open.
    std::map<Point, int> ids;
    auto id = [&](const float *v) {
        const Point p{v[0], v[1], v[2]};
        // The size is taken before the insertion, so new points are numbered 0, 1, 2 and so on; a
        // point met before keeps its first number.
        auto [it, inserted] = ids.emplace(p, int(ids.size()));
        return it->second;
    };
    // Key: start and end point in the triangle's winding order. Value: how many triangles run
    // along the edge in that direction.
    std::map<std::pair<int, int>, int> directed;
    for (quint32 t = 0; t < read.triangleCount; ++t) {
        // Each vertex takes four floats and a triangle twelve; only the first three floats of a
        // vertex are its position.
        const float *a = &read.vertices[std::size_t(t) * 12];
        const float *b = a + 4;
        const float *c = a + 8;
        const int i[3] = {id(a), id(b), id(c)};
        for (int k = 0; k < 3; ++k)
            ++directed[{i[k], i[(k + 1) % 3]}];
        // A sixth of the determinant a · (b × c), the signed volume of the tetrahedron from the
        // origin to this triangle. Parts outside the solid cancel between facing triangles, so the
        // total does not depend on where the model lies. The sum is made in double to keep small
        // terms.
        check.volume += (double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1])
                         - double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0])
                         + double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]))
                        / 6.0;
    }
    // A file without triangles has no bad edge to find, so it has to be ruled out here.
    check.closed = !directed.empty();
    for (const auto &[edge, count] : directed) {
        auto reverse = directed.find({edge.second, edge.first});
        // A count of 2 also fails: two columns that meet along one vertical edge would use it
        // twice in each direction, which is a closed surface by parity but not a manifold one.
        if (count != 1 || reverse == directed.end() || reverse->second != 1) {
            check.closed = false;
            break;
        }
    }
    return check;
}

// The solid the levels stand for: each point owns the area halfway to its
// neighbours, a column from the ground to its level's height.
double expectedReliefVolume(std::size_t width, std::size_t height, const std::vector<int> &levels, float cell,
                            float layer, float base)
{
    double volume = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const int level = levels[y * width + x];
            // Level 0 is bare ground. The height formula below would give it base - layer, for
            // example 0.4 - 0.2 = 0.2, a column that is not there.
            if (level <= 0)
                continue;
            // Points on the rim own half a cell in that direction and corner points a quarter of a
            // cell in all, so the weights of a row add up to width - 1: for 5 points 0.5 + 1 + 1 +
            // 1 + 0.5 = 4.
            const double wx = (x == 0 || x + 1 == width) ? 0.5 : 1.0;
            const double wy = (y == 0 || y + 1 == height) ? 0.5 : 1.0;
            // The first level is base thick and each further one adds layer. A flat 5 by 4 map at
            // level 3 with cell 0.5, base 0.4 and layer 0.2 covers 2.0 × 1.5 and stands 0.8 high,
            // so it gives 2.4.
            volume += wx * wy * cell * cell * (base + (level - 1) * layer);
        }
    }
    return volume;
}

// The volume of the layers above `low` up to `high` (the whole column when
// `high` is negative), each point owning the area halfway to its neighbours.
double expectedBandVolume(std::size_t width, std::size_t height, const std::vector<int> &levels, double cell,
                          int low, int high, const std::function<double(int)> &levelHeight)
{
    double volume = 0.0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            // The column is cut off at the band's upper level. For the band from 3 to 6, a point
            // at level 5 fills two layers, one at level 9 fills three, and one at level 3 or below
            // fills none.
            const int top = high < 0 ? levels[y * width + x] : std::min(levels[y * width + x], high);
            if (top <= low)
                continue;
            const double wx = (x == 0 || x + 1 == width) ? 0.5 : 1.0;
            const double wy = (y == 0 || y + 1 == height) ? 0.5 : 1.0;
            // For the lowest band low is 0, so levelHeight must give 0 there for the column to
            // start at the ground.
            volume += wx * wy * cell * cell * (levelHeight(top) - levelHeight(low));
        }
    }
    return volume;
}

// The triangles of an STL file as a mesh (no vertex shared: the checker
// welds them by position, as a slicer does).
libTessel::Mesh readStlMesh(const QString &path)
{
    const StlIo::ReadResult read = StlIo::readStl(path, 1.0f);
    libTessel::Mesh mesh;
    if (!read.ok)
        return mesh;
    // The reader's vertex array already has the mesh's layout of four floats per vertex, so it is
    // taken as it is. A failed read returns the empty mesh above.
    mesh.vertices = read.vertices;
    mesh.indices.resize(std::size_t(read.triangleCount) * 3);
    // Three fresh vertices per triangle, so the indices simply count up: triangle 2 uses 6, 7 and
    // 8.
    for (std::size_t i = 0; i < mesh.indices.size(); ++i)
        mesh.indices[i] = std::uint32_t(i);
    return mesh;
}

// The settings that makeJob reads, under the project's own keys. min_detail is the cell size in
// millimetres. Floats are widened to the double that JSON holds and come back unchanged, so tests
// may compare them exactly.
QJsonObject projectBody(float layer, float base, float detail, bool borderless, float borderWidth, float borderHeight)
{
    return QJsonObject{{"layer_height", layer},       {"base_layer_height", base},
                       {"min_detail", detail},        {"borderless", borderless},
                       {"border_width", borderWidth}, {"border_height", borderHeight}};
}

// The height map the export builds from a photograph printed `widthMm` wide;
// the project keeps its settings but not the picture. Null when the heights
// cannot be made.
std::shared_ptr<HeightMap> photographHeightMap(const std::shared_ptr<ProjectState>& state, QImage& picture,
                                               float widthMm, float minDetail)
{
    state->StopRedrawTimer();
    // The state only borrows the caller's picture. The pointer is cleared again before this
    // function returns on either path, or the state would outlive the image it points to.
    state->image = &picture;
    state->width_in_mm = widthMm;
    // The height follows the picture's proportions: a 1600 by 900 picture at 120 mm width becomes
    // 67.5 mm high.
    state->height_in_mm = widthMm * float(picture.height()) / float(picture.width());
    state->min_detail = minDetail;
    // Both flags are set because the picture and the print size have changed, so neither the grid
    // nor the brightness may be reused.
    state->geometryDirty = true;
    state->luminanceDirty = true;
    std::vector<int> levels;
    QSize grid;
    {
        // The model lives only in this block; the grid size and the levels are copied out of it
        // before it goes.
        MeshModel model(state, 4'000'000);
        const bool made = model.updateHeightsOnly();
        state->image = nullptr;
        if (!made)
            return nullptr;
        grid = model.gridSize;
        levels = model.levelsFromHeightsRowMajor(state->layer_height, state->base_layer_height);
    }
    return std::make_shared<HeightMap>(std::size_t(grid.width()), std::size_t(grid.height()), levels,
                                       state->min_detail);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each from the slot of
// the same name with _data, if there is one. The class has no fields: each test makes its own maps
// and temporary folder, so none depends on another having run.
class TestWholeModelStl : public QObject
{
    Q_OBJECT

private slots:
    void jobFromProject_data();
    void jobFromProject();
    void closedSolid_data();
    void closedSolid();
    void filesHoldReliefAndRing_data();
    void filesHoldReliefAndRing();
    void failures();
    void taskReportsResult();
    void waitDialog();
    void photographPassesSlicer();
    void photographMeshesFromTheMapAsFromBandCopies_data();
    void photographMeshesFromTheMapAsFromBandCopies();
};

// A border is expected only when the project is not borderless and the width is above zero; either
// one alone switches it off.
void TestWholeModelStl::jobFromProject_data()
{
    QTest::addColumn<bool>("borderless");
    QTest::addColumn<float>("borderWidth");
    QTest::addColumn<bool>("bordered");
    QTest::newRow("border") << false << 3.0f << true;
    QTest::newRow("borderless") << true << 3.0f << false;
    QTest::newRow("zero width") << false << 0.0f << false;
}

void TestWholeModelStl::jobFromProject()
{
    QFETCH(bool, borderless);
    QFETCH(float, borderWidth);
    QFETCH(bool, bordered);
    // The settings are read without touching the height map, so a null one does here. It is write
    // that turns it down, as failures() checks.
    const auto job = WholeModelStl::makeJob(nullptr, "x.stl", projectBody(0.08f, 0.16f, 0.3f, borderless, borderWidth, 2.5f));
    QCOMPARE(job.bordered, bordered);
    QCOMPARE(job.layerHeightMm, 0.08f);
    QCOMPARE(job.baseLayerHeightMm, 0.16f);
    QCOMPARE(job.cellSizeMm, 0.3f);
    QCOMPARE(job.borderHeightMm, 2.5f);
}

// Levels are listed row by row, width × height of them. The flat cases leave only the outline to
// close, the steps add inner walls of different heights.
void TestWholeModelStl::closedSolid_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<std::vector<int>>("levels");
    QTest::addColumn<bool>("bordered");
    QTest::newRow("flat, borderless") << 5 << 4 << std::vector<int>(20, 3) << false;
    QTest::newRow("flat, bordered") << 5 << 4 << std::vector<int>(20, 3) << true;
    QTest::newRow("steps, borderless") << 4 << 3 << std::vector<int>{1, 2, 5, 5, 1, 4, 4, 2, 9, 3, 1, 1} << false;
    QTest::newRow("steps, bordered") << 4 << 3 << std::vector<int>{1, 2, 5, 5, 1, 4, 4, 2, 9, 3, 1, 1} << true;
    // The 6s meet only at corner points. Without a cut between them the two columns would share
    // one vertical edge, which checkSolid counts twice and reports as not closed.
    QTest::newRow("diagonal touch, bordered") << 3 << 3 << std::vector<int>{6, 1, 1, 1, 6, 1, 1, 1, 6} << true;
}

void TestWholeModelStl::closedSolid()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(std::vector<int>, levels);
    QFETCH(bool, bordered);
    QTemporaryDir dir;
    const float cell = 0.5f, layer = 0.2f, base = 0.4f, borderWidth = 1.5f, borderHeight = 1.0f;
    auto map = std::make_shared<HeightMap>(std::size_t(width), std::size_t(height), levels, cell);
    const QString path = dir.filePath("model.stl");
    // projectBody takes borderless, the opposite of bordered. The cell size goes both into the map
    // and into the job, and the expected volume rests on the two being equal.
    auto job = WholeModelStl::makeJob(map, path, projectBody(layer, base, cell, !bordered, borderWidth, borderHeight));
    QString error;
    QVERIFY2(WholeModelStl::write(job, &error), qPrintable(error));

    const SolidCheck solid = checkSolid(path);
    QVERIFY(solid.closed);
    double expected = expectedReliefVolume(std::size_t(width), std::size_t(height), levels, cell, layer, base);
    // The ring is the outer rectangle less the relief's, times the border height. For the 5 by 4
    // map, w = 2.0 and h = 1.5, so it is (5.0 × 4.5 - 3.0) × 1.0 = 19.5, and with the relief's 2.4
    // the flat model comes to 21.9.
    if (bordered) {
        const double w = (width - 1) * cell, h = (height - 1) * cell;
        expected += ((w + 2 * borderWidth) * (h + 2 * borderWidth) - w * h) * borderHeight;
    }
    // Positive: the faces point outward. The narrow cuts between pieces that
    // only touch move a few vertices by 1/64 of a cell.
    QVERIFY2(std::abs(solid.volume - expected) <= 0.01 * expected,
             qPrintable(QStringLiteral("volume %1, expected %2").arg(solid.volume).arg(expected)));
}

void TestWholeModelStl::filesHoldReliefAndRing_data()
{
    QTest::addColumn<std::vector<int>>("cuts");
    QTest::addColumn<bool>("bordered");
    QTest::addColumn<float>("borderHeight");
    // Cuts are level numbers, and n cuts make n + 1 bands. By base + (level - 1) × layer, the cuts
    // 3, 6 and 9 lie at 0.32, 0.56 and 0.80 mm and the top level 12 at 1.04 mm, so the usual
    // border of 0.9 mm ends inside the fourth band.
    for (const bool bordered : {false, true}) {
        const char *name = bordered ? "border" : "borderless";
        QTest::addRow("1 band, %s", name) << std::vector<int>{} << bordered << 0.9f;
        QTest::addRow("2 bands, %s", name) << std::vector<int>{5} << bordered << 0.9f;
        QTest::addRow("4 bands, %s", name) << std::vector<int>{3, 6, 9} << bordered << 0.9f;
    }
    // A border lower than the upper cuts, and one above the relief's top.
    QTest::addRow("4 bands, low border") << std::vector<int>{3, 6, 9} << true << 0.4f;
    // At 2.5 mm the ring rises far above the relief's 1.04 mm. The low border of 0.4 mm ends
    // within the second band, which leaves the two upper bands without any ring.
    QTest::addRow("4 bands, high border") << std::vector<int>{3, 6, 9} << true << 2.5f;
}

void TestWholeModelStl::filesHoldReliefAndRing()
{
    // Every file of a save holds its relief (from its levels) and its part of
    // the border ring (from the ring's sizes), so the band files add up to the
    // one-band files: the whole model of the save and the unsplit output.
    QFETCH(std::vector<int>, cuts);
    QFETCH(bool, bordered);
    QFETCH(float, borderHeight);
    const float cell = 0.1f, layer = 0.08f, base = 0.16f, borderWidth = 1.5f;
    const std::size_t width = 41, height = 31;
    std::vector<int> levels(width * height);
    std::uint32_t seed = 17;
    for (int &level : levels) {
        // The fixed seed gives the same rough relief on every run and platform: unsigned
        // arithmetic wraps at 32 bits by definition.
        seed = seed * 1664525u + 1013904223u;
        // The top four bits give 0 to 15, and the remainder folds 13, 14 and 15 onto 0, 1 and 2.
        // Bare ground thus comes up often enough to leave holes and separate pieces in the relief.
        level = int(seed >> 28) % 13; // 0 (bare ground) to 12
    }
    const auto levelHeight = [&](int level) { return double(BandMeshing::levelHeightMm(level, layer, base)); };
    const double w = double(width - 1) * cell, h = double(height - 1) * cell;
    // Here w = 4.0 and h = 3.0, so the ring covers 7.0 × 6.0 - 12.0 = 30 square millimetres; at a
    // height of 0.9 it adds 27 to the volume.
    const double ringArea = bordered ? (w + 2 * borderWidth) * (h + 2 * borderWidth) - w * h : 0.0;
    const double whole = expectedBandVolume(width, height, levels, cell, 0, -1, levelHeight) + ringArea * borderHeight;
    // Pieces that only touch are kept apart by a narrow cut: vertices there
    // move by 1/64 of a cell, which moves the volume by at most what the
    // checker works out for them (far less than one layer of the ring).
    const auto tolerance = [&](const libTessel::Mesh &mesh, double expected, bool framed) {
        // The outer bounds given to the inset check must match the mesh: they include the border's
        // width only where this mesh really has a piece of the ring.
        const double frame = framed ? double(borderWidth) : 0.0;
        const meshcheck::InsetReport inset = meshcheck::checkInset(mesh, meshcheck::gridBounds(width, 0.0, cell, frame),
                                                                   meshcheck::gridBounds(height, 0.0, cell, frame));
        // A negative tolerance can never be met by an absolute difference, so a problem found by
        // the inset check fails the volume comparison that uses it. Otherwise a small relative
        // share covers rounding, and 1e-9 keeps the bound above zero when nothing is expected.
        return inset.problem.isEmpty() ? 1e-6 * expected + 1e-9 + inset.volumeTolerance : -1.0;
    };

    // The whole model of the save.
    QTemporaryDir dir;
    const QString path = dir.filePath("model.stl");
    const auto job = WholeModelStl::makeJob(std::make_shared<HeightMap>(width, height, levels, cell), path,
                                            projectBody(layer, base, cell, !bordered, borderWidth, borderHeight));
    QString error;
    QVERIFY2(WholeModelStl::write(job, &error), qPrintable(error));
    const libTessel::Mesh modelMesh = readStlMesh(path);
    const MeshReport model = checkClosedSolid(modelMesh);
    QVERIFY2(model.ok(), qPrintable(model.problems.join("; ")));
    QVERIFY2(std::abs(model.volume - whole) <= tolerance(modelMesh, whole, bordered),
             qPrintable(QStringLiteral("whole model: volume %1, expected %2").arg(model.volume, 0, 'f', 6).arg(whole, 0, 'f', 6)));

    // The save's meshes, as the split and the STL output make them.
    BandMeshing::BorderSettings border;
    border.enabled = bordered;
    border.widthMm = borderWidth;
    border.heightMm = borderHeight;
    const MeshBuilder::Options options = MeshBuilder::saveOptions(base);
    const auto unsplit = std::make_shared<HeightMap>(width, height, levels, cell);
    libTessel::Mesh one;
    // Band 0 of an unsplit map is the whole relief, and the ring's slice runs from the ground to
    // its full height.
    QVERIFY(BandMeshing::meshBandWithBorder(unsplit, 0, 0.0f, 0.0f, cell, layer, options, border,
                                            {0.0f, border.heightMm}, one, &error));
    const MeshReport oneReport = checkClosedSolid(one);
    QVERIFY2(oneReport.ok(), qPrintable(oneReport.problems.join("; ")));
    QVERIFY2(std::abs(oneReport.volume - whole) <= tolerance(one, whole, bordered),
             qPrintable(QStringLiteral("one band: volume %1, expected %2").arg(oneReport.volume, 0, 'f', 6).arg(whole, 0, 'f', 6)));

    // A map of its own, because splitAll changes the map it is called on and the unsplit one has
    // to stay in one piece.
    auto split = std::make_shared<HeightMap>(width, height, levels, cell);
    split->splitAll(cuts);
    const std::size_t bands = split->bandCount();
    QCOMPARE(bands, cuts.size() + 1);
    double sum = 0.0, sumTolerance = 0.0;
    for (std::size_t k = 0; k < bands; ++k) {
        const BandMeshing::SliceRange slice = BandMeshing::borderSliceRange(border, layer, base, cuts, k, bands);
        libTessel::Mesh mesh;
        QVERIFY(BandMeshing::meshBandWithBorder(split, int(k), 0.0f, 0.0f, cell, layer, options, border, slice, mesh,
                                                &error));
        // Band k holds the levels above cut k - 1 up to and including cut k. With the cuts 3, 6
        // and 9, band 1 gets low 3 and high 6, and the last band gets -1, which means no upper
        // end.
        const int low = k == 0 ? 0 : cuts[k - 1];
        const int high = k + 1 == bands ? -1 : cuts[k];
        double expected = expectedBandVolume(width, height, levels, cell, low, high, levelHeight);
        // A band above the border's top gets an empty slice. It has no ring to count, and its
        // bounds are then checked without the frame as well.
        if (!slice.isEmpty())
            expected += ringArea * (double(slice.topMm) - double(slice.bottomMm));
        const MeshReport report = checkClosedSolid(mesh);
        QVERIFY2(report.ok(), qPrintable(report.problems.join("; ")));
        QVERIFY2(std::abs(report.volume - expected) <= tolerance(mesh, expected, bordered && !slice.isEmpty()),
                 qPrintable(QStringLiteral("band %1: volume %2, expected %3").arg(k).arg(report.volume, 0, 'f', 6).arg(expected, 0, 'f', 6)));
        sum += report.volume;
        // The errors of the bands can add up, so the sum is allowed the total of their tolerances.
        sumTolerance += tolerance(mesh, expected, bordered && !slice.isEmpty());
    }
    // This also ties the slices together: a gap or an overlap between two bands' parts of the ring
    // would show here, even if each band matched its own slice.
    QVERIFY2(std::abs(sum - whole) <= sumTolerance,
             qPrintable(QStringLiteral("bands: volume %1, expected %2").arg(sum, 0, 'f', 6).arg(whole, 0, 'f', 6)));
}

void TestWholeModelStl::failures()
{
    QTemporaryDir dir;
    auto map = std::make_shared<HeightMap>(std::size_t(3), std::size_t(3), std::vector<int>(9, 2), 0.5f);
    const QJsonObject body = projectBody(0.2f, 0.4f, 0.5f, false, 1.0f, 1.0f);
    QString error;

    // A target under a regular file cannot be created, even by root.
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(!WholeModelStl::write(WholeModelStl::makeJob(map, dir.filePath("file/model.stl"), body), &error));
    QVERIFY(!error.isEmpty());

    // An existing file is kept when the new one cannot be written.
    const QString existing = dir.filePath("kept.stl");
    QFile keep(existing);
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.write("previous");
    keep.close();
    // The folder loses its write permission while the file keeps its own, so what is refused is
    // making or replacing entries in the folder.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Permission bits do not hold root back, so under root the write would succeed and this part
    // is left out.
    const bool rootCanWriteAnyway = QFileInfo(dir.path()).isWritable() && ::geteuid() == 0;
    if (!rootCanWriteAnyway) {
        QVERIFY(!WholeModelStl::write(WholeModelStl::makeJob(map, existing, body), &error));
        QFile reread(existing);
        QVERIFY(reread.open(QIODevice::ReadOnly));
        QCOMPARE(reread.readAll(), QByteArray("previous"));
    }
    // Needed for the writes that follow, and for QTemporaryDir to be able to delete the folder's
    // contents at the end.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // No map, and a borderless model with nothing above the ground.
    QVERIFY(!WholeModelStl::write(WholeModelStl::makeJob(nullptr, dir.filePath("a.stl"), body), &error));
    auto bare = std::make_shared<HeightMap>(std::size_t(3), std::size_t(3), std::vector<int>(9, 0), 0.5f);
    const QJsonObject borderless = projectBody(0.2f, 0.4f, 0.5f, true, 1.0f, 1.0f);
    // Without a border and with every level at 0 there is no solid to write; that is a failure,
    // and no empty file may be left behind.
    QVERIFY(!WholeModelStl::write(WholeModelStl::makeJob(bare, dir.filePath("b.stl"), borderless), &error));
    QVERIFY(!QFile::exists(dir.filePath("b.stl")));

#ifdef TINTARA_HAS_FILE_SIZE_LIMIT
    // The disk fills while the file is written during the meshing: the
    // reason is the system's, the old file stays and no temporary file is
    // left beside it.
    std::vector<int> ridges(200 * 200);
    // Levels from 1 to 9 in which neighbours always differ, since a step of 7 along a row or 13
    // down a column is never a multiple of 9. Column 1 of row 1 gives (7 + 13) % 9 + 1 = 3, the
    // next one 1. So many walls make the file large enough to hit the limit.
    for (std::size_t i = 0; i < ridges.size(); ++i)
        ridges[i] = 1 + int((i % 200 * 7 + i / 200 * 13) % 9);
    auto rough = std::make_shared<HeightMap>(std::size_t(200), std::size_t(200), std::move(ridges), 0.1f);
    const QString full = dir.filePath("full.stl");
    QFile previous(full);
    QVERIFY(previous.open(QIODevice::WriteOnly));
    previous.write("previous");
    previous.close();
    // Hidden files are listed too, so that a temporary file whose name starts with a dot would be
    // noticed.
    const QStringList before = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    {
        // One mebibyte, 1048576 bytes. The block ends the limit before the files are read back and
        // the model is written again.
        FileSizeLimit limit(rlim_t(1 << 20));
        QVERIFY(limit.isActive());
        // The text of the earlier failures is removed, so that the message checked below can only
        // come from this write.
        error.clear();
        QVERIFY(!WholeModelStl::write(WholeModelStl::makeJob(rough, full, body), &error));
    }
    // The system's own text for EFBIG, the error a write gets when it goes past the process's file
    // size limit.
    QVERIFY2(error.contains("File too large"), qPrintable(error));
    QFile reread(full);
    QVERIFY(reread.open(QIODevice::ReadOnly));
    QCOMPARE(reread.readAll(), QByteArray("previous"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), before);
    // Without the limit the same model is written whole.
    QVERIFY2(WholeModelStl::write(WholeModelStl::makeJob(rough, full, body), &error), qPrintable(error));
    QVERIFY(checkSolid(full).closed);
    // Shows that the limit was really in the way: the complete file is larger than the size
    // allowed above.
    QVERIFY(QFileInfo(full).size() > (1 << 20));
#endif
}

void TestWholeModelStl::taskReportsResult()
{
    QTemporaryDir dir;
    auto map = std::make_shared<HeightMap>(std::size_t(3), std::size_t(3), std::vector<int>(9, 2), 0.5f);
    const QJsonObject body = projectBody(0.2f, 0.4f, 0.5f, true, 0.0f, 0.0f);

    auto good = WholeModelStl::makeJob(map, dir.filePath("ok.stl"), body);
    // run takes a QPromise, which QtConcurrent supplies itself, so only the job is passed here.
    // result() waits for the answer.
    QFuture<bool> done = QtConcurrent::run(&WholeModelStl::run, good);
    QVERIFY(done.result());
    QCOMPARE(done.progressValue(), 1);
    QVERIFY(checkSolid(good.fileName).closed);

    auto bad = WholeModelStl::makeJob(map, dir.filePath("missing/folder/x.stl"), body);
    QFuture<bool> failed = QtConcurrent::run(&WholeModelStl::run, bad);
    failed.waitForFinished();
    // A failed write must still deliver one result, false. A future that finished with no result
    // at all would give result() nothing to return.
    QCOMPARE(failed.resultCount(), 1);
    QVERIFY(!failed.result());
}

void TestWholeModelStl::waitDialog()
{
    QTemporaryDir dir;
    const QJsonObject body = projectBody(0.2f, 0.4f, 0.5f, false, 1.0f, 1.0f);

    // No height map: false at once, and no dialog comes up.
    {
        // Watches for wait dialogs as long as this block lasts; the count must still be 0 at its
        // end.
        const DialogAnswerer waits({}, {}, "WaitDialog");
        QVERIFY(!WholeModelStl::runWithWaitDialog(nullptr, WholeModelStl::makeJob(nullptr, dir.filePath("n.stl"), body)));
        // Events still in the queue are delivered first, so that a dialog that was merely posted
        // would be counted.
        QVERIFY(postedEventsDelivered());
        QCOMPARE(waits.shown(), 0);
    }
    QVERIFY(!QFile::exists(dir.filePath("n.stl")));

    // A model: the dialog shows while the file is made, the result is the writer's.
    auto map = std::make_shared<HeightMap>(std::size_t(200), std::size_t(150), std::vector<int>(30000, 4), 0.5f);
    QString title;
    // Has to be set up before the call below, which does not return until the file is done. The
    // title is caught by reference while the dialog is up.
    whenModal<WaitDialog>([&](WaitDialog *dialog) { title = dialog->windowTitle(); });
    QWidget parent;
    QVERIFY(WholeModelStl::runWithWaitDialog(&parent, WholeModelStl::makeJob(map, dir.filePath("m.stl"), body)));
    QVERIFY(checkSolid(dir.filePath("m.stl")).closed);
    // The title stays empty when the save ends before a dialog was seen, so a fast machine must
    // not fail here; if one was seen, it must be the right one.
    QVERIFY(title.isEmpty() || title == QStringLiteral("Writing STL File"));

    QVERIFY(!WholeModelStl::runWithWaitDialog(&parent,
                                              WholeModelStl::makeJob(map, dir.filePath("no/such/dir/m.stl"), body)));
}

void TestWholeModelStl::photographPassesSlicer()
{
    const QString picturePath = QStringLiteral("/usr/share/images/desktop-base/desktop-grub.png");
    QImage picture(picturePath);
    if (picture.isNull())
        QSKIP("the desktop-base photograph is not installed");
    // The slicer is optional. Without it both files still go through checkSolid, and the test is
    // reported as skipped only after that.
    const QString slicer = QStandardPaths::findExecutable(QStringLiteral("prusa-slicer"));

    auto state = std::make_shared<ProjectState>();
    const auto map = photographHeightMap(state, picture, 120.0f, 0.4f);
    QVERIFY(map);

    QTemporaryDir dir;
    for (bool bordered : {true, false}) {
        QJsonObject body = state->toJson();
        // Replaces the project's own value, so the same map is written once with a border and once
        // without.
        body.insert("borderless", !bordered);
        const QString path = dir.filePath(bordered ? "bordered.stl" : "borderless.stl");
        QString error;
        QVERIFY2(WholeModelStl::write(WholeModelStl::makeJob(map, path, body), &error), qPrintable(error));
        const SolidCheck solid = checkSolid(path);
        QVERIFY(solid.closed);
        QVERIFY(solid.volume > 0);
        if (slicer.isEmpty())
            continue;
        QProcess info;
        info.start(slicer, {QStringLiteral("--info"), path});
        QVERIFY(info.waitForFinished(120000));
        const QString report = QString::fromUtf8(info.readAllStandardOutput());
        QVERIFY2(report.contains(QLatin1String("manifold = yes")), qPrintable(report));
        // The report may leave out the open edges altogether when there are none, so a missing
        // entry passes just like a count of 0.
        QVERIFY2(!report.contains(QLatin1String("open_edges")) || report.contains(QLatin1String("open_edges = 0")),
                 qPrintable(report));
        qInfo().noquote() << (bordered ? "bordered:" : "borderless:") << report.simplified();
    }
    if (slicer.isEmpty())
        QSKIP("prusa-slicer is not installed; the files were checked here only");
}

void TestWholeModelStl::photographMeshesFromTheMapAsFromBandCopies_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<bool>("toGround");
    QTest::addColumn<std::vector<int>>("cuts");
    const QString folder = QStringLiteral("/usr/share/backgrounds/gnome/");
    QTest::newRow("wood-l, whole model") << folder + "wood-l.webp" << true << std::vector<int>{};
    QTest::newRow("adwaita-d, three bands") << folder + "adwaita-d.webp" << false << std::vector<int>{5, 12};
    QTest::newRow("truchet-d, two bands filled") << folder + "truchet-d.webp" << true << std::vector<int>{9};
}

void TestWholeModelStl::photographMeshesFromTheMapAsFromBandCopies()
{
    // The export meshes each band straight from the map's levels; on a real
    // photograph that gives the very solid a copy of the band as its own
    // arrays gives: the same volume, bounds and triangles, band by band.
    QFETCH(QString, photo);
    QFETCH(bool, toGround);
    QFETCH(std::vector<int>, cuts);
    QImage picture(photo);
    if (picture.isNull())
        QSKIP("the GNOME backgrounds are not installed");
    auto state = std::make_shared<ProjectState>();
    const auto map = photographHeightMap(state, picture, 80.0f, 0.2f);
    QVERIFY(map);
    // A width of 80 mm in steps of 0.2 mm makes 400 cells and so 401 points; the equal height
    // means that the pictures are square.
    QCOMPARE(QSize(int(map->width()), int(map->height())), QSize(401, 401));
    // The highest cut used is 12, so a level above it is needed for the top band to hold any
    // relief.
    QVERIFY(map->getMaxLevel() > 12);
    map->splitAll(cuts);
    MeshBuilder::Options options = MeshBuilder::saveOptions(state->base_layer_height);
    // When filled to the ground, an upper band's columns reach down to the ground instead of
    // starting at its lower cut.
    options.fillToGround = toGround ? 1 : 0;
    for (std::size_t j = 0; j < map->bandCount(); ++j) {
        // The two builders differ only in where the levels come from, a separate copy of band j or
        // the map itself with the band's number. Every other argument must stay the same for the
        // comparison to mean anything.
        MeshBuilder fromCopy(map->getDualHeightMapForLayer(int(j)), 0.0f, 0.0f, state->min_detail, state->min_detail,
                             state->layer_height, options);
        MeshBuilder fromMap(map, int(j), 0.0f, 0.0f, state->min_detail, state->min_detail, state->layer_height,
                            options);
        fromCopy.setFrame(3.0f, 0.0f, 4.0f);
        fromMap.setFrame(3.0f, 0.0f, 4.0f);
        const libTessel::Mesh expected = fromCopy.generateMesh();
        const libTessel::Mesh mesh = fromMap.generateMesh();
        QVERIFY(!mesh.isEmpty());
        const MeshReport old = checkClosedSolid(expected);
        const MeshReport now = checkClosedSolid(mesh);
        QVERIFY2(now.ok(), qPrintable(now.problems.join(QStringLiteral("; "))));
        QCOMPARE(now.volume, old.volume);
        QCOMPARE(now.components, old.components);
        // Lowest and highest value for x, y and z in turn, at 2a and 2a + 1. They start out
        // reversed, so the first vertex sets both.
        std::array<float, 6> bounds{1e30f, -1e30f, 1e30f, -1e30f, 1e30f, -1e30f};
        std::array<float, 6> oldBounds = bounds;
        auto grow = [](std::array<float, 6>& b, const libTessel::Mesh& m) {
            for (std::size_t v = 0; v < m.getVertexCount(); ++v)
                for (int a = 0; a < 3; ++a) {
                    b[std::size_t(2 * a)] = std::min(b[std::size_t(2 * a)], m.vertices[v * 4 + std::size_t(a)]);
                    b[std::size_t(2 * a + 1)] = std::max(b[std::size_t(2 * a + 1)], m.vertices[v * 4 + std::size_t(a)]);
                }
        };
        grow(bounds, mesh);
        grow(oldBounds, expected);
        QCOMPARE(bounds, oldBounds);
        // Stricter than the checks above: the same triangles in the same order with the very same
        // coordinates. Volume and bounds come first, so a real change of shape is reported as such
        // and not just as differing arrays.
        QCOMPARE(mesh.indices, expected.indices);
        QCOMPARE(mesh.vertices, expected.vertices);
    }
}

// Starts the application object that the dialogs need. The moc file has to be included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestWholeModelStl)
#include "tst_wholemodelstl.moc"
