// The headless export program on a photograph with a clear up and left
// (scikit-image's motorcycle_left.png). Each file it writes is read back,
// its top surface seen from above as a slicer shows the plate (x to the
// right, y away from the viewer), and compared with the picture: the relief
// must show the picture as it is, not turned top to bottom or left to right.
// The 3MF is read with lib3mf, the STL with the test's own reader.

#include "../support/TopView.h"

#include <Model/COM/NMR_DLLInterfaces.h>

using namespace NMR;

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

constexpr float kWidthMm = 74.1f;
constexpr int kCells = 96;

QString photograph()
{
    return qEnvironmentVariable("TINTARA_ORIENTATION_PHOTO", QStringLiteral(TINTARA_ORIENTATION_PHOTO));
}

TopView::Triangles read3mf(const QString& path)
{
    TopView::Triangles out;
    PLib3MFModel* model = nullptr;
    PLib3MFModelReader* reader = nullptr;
    PLib3MFModelResourceIterator* meshes = nullptr;
    auto release = [&] {
        for (PLib3MFBase* o : {static_cast<PLib3MFBase*>(meshes), static_cast<PLib3MFBase*>(reader),
                               static_cast<PLib3MFBase*>(model)})
            if (o)
                lib3mf_release(o);
    };
    if (lib3mf_createmodel(&model) != LIB3MF_OK || lib3mf_model_queryreader(model, "3mf", &reader) != LIB3MF_OK
        || lib3mf_reader_readfromfileutf8(reader, QFile::encodeName(path).constData()) != LIB3MF_OK
        || lib3mf_model_getmeshobjects(model, &meshes) != LIB3MF_OK) {
        out.error = QStringLiteral("lib3mf cannot read %1").arg(path);
        release();
        return out;
    }
    BOOL more = false;
    while (lib3mf_resourceiterator_movenext(meshes, &more) == LIB3MF_OK && more) {
        PLib3MFBase* mesh = nullptr;
        if (lib3mf_resourceiterator_getcurrent(meshes, &mesh) != LIB3MF_OK)
            break;
        DWORD vertexCount = 0, triangleCount = 0;
        lib3mf_meshobject_getvertexcount(mesh, &vertexCount);
        lib3mf_meshobject_gettrianglecount(mesh, &triangleCount);
        std::vector<MODELMESHVERTEX> vertices(vertexCount);
        std::vector<MODELMESHTRIANGLE> triangles(triangleCount);
        if (vertexCount)
            lib3mf_meshobject_getvertices(mesh, vertices.data(), vertexCount, nullptr);
        if (triangleCount)
            lib3mf_meshobject_gettriangleindices(mesh, triangles.data(), triangleCount, nullptr);
        for (const MODELMESHTRIANGLE& t : triangles) {
            std::array<float, 9> corners{};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    corners[size_t(k * 3 + a)] = vertices[t.m_nIndices[k]].m_fPosition[a];
            out.corners.push_back(corners);
        }
        lib3mf_release(mesh);
    }
    release();
    if (out.corners.empty())
        out.error = QStringLiteral("%1 holds no triangle").arg(path);
    return out;
}

// The relief of a mesh whose picture is kWidthMm wide inside an even frame:
// the frame is the extent beyond the picture, half on each side.
TopView::Orientation reliefOrientation(const TopView::Triangles& mesh, const QImage& picture)
{
    float x0, y0, x1, y1;
    TopView::pictureRegion(mesh, kWidthMm, x0, y0, x1, y1);
    const int ny = std::max(8, int(std::lround(kCells * double(y1 - y0) / double(x1 - x0))));
    const TopView::HeightGrid grid = TopView::rasterise(mesh, x0, y0, x1, y1, kCells, ny);
    return TopView::orientation(grid.z, picture, kCells, ny, true);
}

bool runExport(const QStringList& arguments, QString& output)
{
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(TINTARA_EXPORT_PROGRAM), arguments);
    const bool finished = program.waitForFinished(240000);
    output = QString::fromLocal8Bit(program.readAll());
    return finished && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

} // namespace

class TestExportOrientation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QFile::exists(photograph()))
            QFAIL(qPrintable(QStringLiteral("%1 is missing: scripts/install-deps.sh installs python3-skimage")
                                 .arg(photograph())));
        QVERIFY(picture.load(photograph()));
        QVERIFY(dir.isValid());
    }

    // The whole relief as STL and as 3MF, and each band of a split.
    void reliefShowsPictureAsItIs_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QStringList>("written");
        QTest::newRow("STL") << QStringLiteral("m.stl") << QStringList{} << QStringList{QStringLiteral("m.stl")};
        QTest::newRow("3MF") << QStringLiteral("m.3mf") << QStringList{} << QStringList{QStringLiteral("m.3mf")};
        QTest::newRow("split bands")
            << QStringLiteral("b.stl") << QStringList{QStringLiteral("--split"), QStringLiteral("14")}
            << QStringList{QStringLiteral("b_band0.stl"), QStringLiteral("b_band1.stl")};
    }
    void reliefShowsPictureAsItIs()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, extra);
        QFETCH(QStringList, written);
        QString output;
        const QStringList arguments = QStringList{photograph(), dir.filePath(file), QStringLiteral("--width-mm"),
                                                  QString::number(kWidthMm), QStringLiteral("--detail-mm"),
                                                  QStringLiteral("0.2")}
                                      + extra;
        QVERIFY2(runExport(arguments, output), qPrintable(output));
        for (const QString& name : written) {
            const QString path = dir.filePath(name);
            const TopView::Triangles mesh =
                path.endsWith(QLatin1String(".3mf")) ? read3mf(path) : TopView::readBinaryStl(path);
            QVERIFY2(mesh.error.isEmpty(), qPrintable(mesh.error));
            const TopView::Orientation o = reliefOrientation(mesh, picture);
            qInfo().noquote() << name << o.text();
            QVERIFY2(o.upright(), qPrintable(name + QStringLiteral(": ") + o.text()));
        }
    }

private:
    QImage picture;
    QTemporaryDir dir;
};

QTEST_GUILESS_MAIN(TestExportOrientation)
#include "tst_exportorientation.moc"
