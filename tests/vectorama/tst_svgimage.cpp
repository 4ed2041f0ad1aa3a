// SVGImage: sizes, rendering states, copies and rendering on two threads.

#include "SvgTestImages.h"
#include "vectorama/SVGImage.h"
#include "vectorama/TextureMapping.h"

#include <QTemporaryDir>
#include <QtTest>

#include <barrier>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using SvgTestImages::solid;

QByteArray drawing(const QString &rootAttributes, const QString &body = QString())
{
    return QStringLiteral("<svg %1>%2</svg>").arg(rootAttributes, body).toUtf8();
}

const QByteArray wideDrawing = drawing("width=\"200\" height=\"100\"",
                                       "<rect id=\"box\" width=\"200\" height=\"100\" fill=\"red\"/>"
                                       "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"blue\" stroke=\"black\" stroke-width=\"3\"/>");


} // namespace

class TestSvgImage : public QObject {
    Q_OBJECT

private slots:
    void loadSetsLogicalSize_data();
    void loadSetsLogicalSize();
    void sizedConstructorRenders();
    void renderStates();
    void scaledSvg();
    void rerenderIsIdentical();
    void copiesShareDocumentNotTextures();
    void assignmentKeepsOwnRenderer();
    void rasterOnly();
    void unreadableInput();
    void files();
    void hugeDocumentSizeIsRefused();
    void drawingWithoutUsableSizeIsRefused_data();
    void drawingWithoutUsableSizeIsRefused();
    void ensureFormatConverts();
    void copiesRenderOnTwoThreads();
    void freshCopiesRenderAtOnce();
};

void TestSvgImage::loadSetsLogicalSize_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<QSizeF>("svgSize");

    QTest::newRow("half pixel raised to one") << drawing("width=\"0.5\" height=\"0.5\"") << QSize(1, 1) << QSizeF(0.5, 0.5);
    QTest::newRow("truncated") << drawing("viewBox=\"0 0 10.9 20.2\"") << QSize(10, 20) << QSizeF(10.9, 20.2);
    QTest::newRow("default") << drawing("") << QSize(100, 100) << QSizeF(100, 100);
    QTest::newRow("empty view box, width and height")
        << drawing("width=\"301\" height=\"203\" viewBox=\"0 0 0 0\"") << QSize(301, 203) << QSizeF(301, 203);
}

void TestSvgImage::loadSetsLogicalSize()
{
    QFETCH(QByteArray, svg);
    QFETCH(QSize, logical);
    QFETCH(QSizeF, svgSize);
    SVGImage image;
    QVERIFY(image.loadSVG(svg));
    QVERIFY(image.hasSVG());
    QVERIFY(image.hasRawSVG());
    QVERIFY(image.hasContent());
    QCOMPARE(image.rawSVG(), svg);
    QCOMPARE(image.logicalSize(), logical);
    QCOMPARE(image.renderSize(), logical);
    QCOMPARE(image.svgSize(), svgSize);
    QVERIFY(!image.isRendered());
    QVERIFY(image.isNull());
}

void TestSvgImage::sizedConstructorRenders()
{
    SVGImage image(wideDrawing, QSize(400, 400));
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(400, 400));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // Letterboxed: the drawing fills rows 100 to 300.
    QCOMPARE(image.pixelColor(5, 50).alpha(), 0);
    QCOMPARE(image.pixelColor(5, 150), QColor(Qt::red));

    SVGImage unsized(wideDrawing, QSize());
    QVERIFY(!unsized.isRendered());
    QCOMPARE(unsized.logicalSize(), QSize(200, 100));
}

void TestSvgImage::renderStates()
{
    SVGImage image;
    QVERIFY(image.loadSVG(wideDrawing));
    image.renderAt(800, 800);
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(800, 800));

    image.setLogicalSize(QSize(800, 800));
    QVERIFY(image.isRendered());
    image.setLogicalSize(QSize(0, 10)); // ignored
    QCOMPARE(image.renderSize(), QSize(800, 800));
    image.setLogicalSize(QSize(400, 400));
    QVERIFY(!image.isRendered());
    QCOMPARE(image.size(), QSize(800, 800)); // nothing rendered yet
    QVERIFY(image.ensureRendered());
    QCOMPARE(image.size(), QSize(400, 400));
    QVERIFY(!image.ensureRendered());

    image.renderAt(QSize(-1, 5)); // ignored
    QCOMPARE(image.size(), QSize(400, 400));

    // A new load clears the flag and keeps the logical size.
    QVERIFY(image.loadSVG(drawing("width=\"10\" height=\"10\"")));
    QVERIFY(!image.isRendered());
    QCOMPARE(image.logicalSize(), QSize(400, 400));
}

void TestSvgImage::scaledSvg()
{
    SVGImage image(wideDrawing, QSize(50, 50));
    const SVGImage kept = image.scaledSVG(QSize(400, 400), Qt::KeepAspectRatio);
    QCOMPARE(kept.size(), QSize(400, 200));
    QVERIFY(kept.isRendered());
    QCOMPARE(kept.documentShared(), image.documentShared());
    QCOMPARE(kept.rawSVG(), image.rawSVG());
    QCOMPARE(kept.pixelColor(2, 2), QColor(Qt::red));

    const SVGImage ignored = image.scaledSVG(400, 400, Qt::IgnoreAspectRatio);
    QCOMPARE(ignored.size(), QSize(400, 400));
    QCOMPARE(image.scaledSVG(400, 400, Qt::KeepAspectRatioByExpanding).size(), QSize(800, 400));
    // The source is untouched.
    QCOMPARE(image.size(), QSize(50, 50));

    const SVGImage empty = image.scaledSVG(QSize(0, 0), Qt::KeepAspectRatio);
    QVERIFY(empty.isNull());
    QVERIFY(!empty.isRendered());
    QVERIFY(empty.hasSVG());
}

void TestSvgImage::rerenderIsIdentical()
{
    SVGImage image(wideDrawing, QSize(321, 123));
    const QImage first = image;
    image.renderAt(321, 123);
    QCOMPARE(static_cast<const QImage &>(image), first);
}

void TestSvgImage::copiesShareDocumentNotTextures()
{
    TextureMappingManager manager;
    manager.applyTextureToLoops({"box"}, "green", solid(400, 400, Qt::green));

    SVGImage textured(wideDrawing, QSize());
    textured.setTextureMappings(&manager);
    textured.renderAt(200, 100);
    QCOMPARE(textured.pixelColor(2, 2), QColor(Qt::green));

    SVGImage copy(textured);
    QCOMPARE(copy.document(), textured.document());
    QVERIFY(copy.isRendered());
    QCOMPARE(copy.pixelColor(2, 2), QColor(Qt::green)); // raster copied
    copy.renderAt(200, 100);
    QCOMPARE(copy.pixelColor(2, 2), QColor(Qt::red)); // re-rendered without textures
    copy.setTextureMappings(&manager);
    copy.renderAt(200, 100);
    QCOMPARE(copy.pixelColor(2, 2), QColor(Qt::green));
}

void TestSvgImage::assignmentKeepsOwnRenderer()
{
    TextureMappingManager manager;
    manager.applyTextureToLoops({"box"}, "green", solid(400, 400, Qt::green));
    SVGImage target;
    target.setTextureMappings(&manager);

    const SVGImage source(wideDrawing, QSize(200, 100));
    target = source;
    QCOMPARE(target.document(), source.document());
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::red));
    target.renderAt(200, 100);
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::green));

    SVGImage &self = target;
    target = self;
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::green));
}

void TestSvgImage::rasterOnly()
{
    const QImage raster = solid(30, 20, Qt::yellow);
    SVGImage image(raster);
    QVERIFY(!image.hasSVG());
    QVERIFY(!image.hasRawSVG());
    QVERIFY(image.hasContent());
    QVERIFY(!image.isRendered());
    QCOMPARE(image.logicalSize(), QSize(30, 20));
    QCOMPARE(image.svgSize(), QSizeF(0, 0));
    QVERIFY(!image.document());
    QVERIFY(!image.ensureRendered());
    QVERIFY(image.scaledSVG(QSize(60, 40), Qt::KeepAspectRatio).isNull());

    QVERIFY(!SVGImage().hasContent());
    QCOMPARE(SVGImage().logicalSize(), QSize(0, 0));
}

void TestSvgImage::unreadableInput()
{
    SVGImage image(QByteArray("this is not svg"), QSize(40, 30));
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.pixelColor(10, 10).alpha(), 0);
    QVERIFY(!image.hasSVG());
    QVERIFY(image.hasRawSVG());
    QVERIFY(!image.errorString().isEmpty());

    // Well-formed XML without svg: the reason is given, the root-less document stays.
    SVGImage noRoot;
    QVERIFY(!noRoot.loadSVG(QByteArray("<html/>")));
    QVERIFY(noRoot.errorString().contains(QStringLiteral("no svg element")));
    QVERIFY(noRoot.document());
    QCOMPARE(noRoot.logicalSize(), QSize(100, 100));

    // A failed load leaves the raster as it was.
    SVGImage loaded(wideDrawing, QSize(20, 10));
    QVERIFY(!loaded.loadSVG(QByteArray("<svg")));
    QCOMPARE(loaded.size(), QSize(20, 10));
    QVERIFY(!loaded.errorString().isEmpty());
}

void TestSvgImage::files()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.svg");
    SVGImage image;
    QVERIFY(!image.loadSVG(missing));
    QCOMPARE(image.errorString(), QStringLiteral("Cannot open file: ") + missing);
    QVERIFY(!image.hasRawSVG());

    const QString path = dir.filePath("wide.svg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wideDrawing);
    file.close();
    SVGImage fromFile(path, QSize(100, 50));
    QVERIFY(fromFile.hasSVG());
    QCOMPARE(fromFile.rawSVG(), wideDrawing);
    QCOMPARE(fromFile.size(), QSize(100, 50));
}

void TestSvgImage::drawingWithoutUsableSizeIsRefused_data()
{
    QTest::addColumn<QString>("rootAttributes");
    QTest::addColumn<QSizeF>("size"); // empty: refused

    QTest::newRow("empty view box, zero width") << "width=\"0\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF();
    QTest::newRow("unreadable view box, no width") << "height=\"203\" viewBox=\"nan nan nan nan\"" << QSizeF();
    QTest::newRow("negative view box, nothing else") << "viewBox=\"0 0 -5 -5\"" << QSizeF();
    // The width and height say how large it is.
    QTest::newRow("unreadable view box, width and height")
        << "width=\"301\" height=\"203\" viewBox=\"nan nan nan nan\"" << QSizeF(301, 203);
    QTest::newRow("empty view box, width and height") << "width=\"301\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF(301, 203);
}

// A drawing that gives no usable size is refused with the reason instead of
// being fitted into whatever box it is asked for (a picture 99,999 pixels
// tall); one whose width and height are usable opens at that size, drawn.
void TestSvgImage::drawingWithoutUsableSizeIsRefused()
{
    QFETCH(QString, rootAttributes);
    QFETCH(QSizeF, size);
    // A 64-point polygon and a stroked path of 40 curves.
    QString points;
    for (int i = 0; i < 64; ++i)
        points += QStringLiteral("%1,%2 ").arg(150 + 60 * std::cos(i * M_PI / 32)).arg(100 + 60 * std::sin(i * M_PI / 32));
    QString d = QStringLiteral("M10 10");
    for (int i = 0; i < 40; ++i)
        d += QStringLiteral(" C%1 %2 %3 %4 %5 50").arg(i * 7).arg(100 - i).arg(i * 7 + 3).arg(i).arg(i * 7 + 5);
    const QByteArray svg = drawing(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\" ") + rootAttributes,
                                   QStringLiteral("<polygon fill=\"red\" points=\"%1\"/>"
                                                  "<path fill=\"none\" stroke=\"blue\" stroke-width=\"2\" d=\"%2\"/>")
                                       .arg(points, d));
    SVGImage image;
    const bool loaded = image.loadSVG(svg);
    if (size.isEmpty()) {
        QVERIFY(!loaded);
        QVERIFY(!image.hasSVG());
        QVERIFY2(image.errorString().contains(QLatin1String("no usable size")), qPrintable(image.errorString()));
        // Asked to fit a box of a given width and any height, it gives nothing.
        const SVGImage scaled = image.scaledSVG(QSize(1024, 99999), Qt::KeepAspectRatio);
        QVERIFY(scaled.isNull());
        return;
    }
    QVERIFY2(loaded, qPrintable(image.errorString()));
    QCOMPARE(image.svgSize(), size);
    const SVGImage scaled = image.scaledSVG(QSize(602, 99999), Qt::KeepAspectRatio);
    QCOMPARE(scaled.size(), QSize(602, 406));
    QCOMPARE(scaled.pixelColor(300, 200), QColor(Qt::red));
}

void TestSvgImage::hugeDocumentSizeIsRefused()
{
    SVGImage image;
    QVERIFY(image.loadSVG(drawing("width=\"1e300\" height=\"4e9\"", "<rect width=\"10\" height=\"10\"/>")));
    QCOMPARE(image.logicalSize(), QSize(INT_MAX, INT_MAX));
    QVERIFY(!image.ensureRendered());
    QVERIFY(!image.isRendered());
    QVERIFY(image.isNull());
    QCOMPARE(image.errorString(),
             QStringLiteral("Cannot render the drawing at %1 x %2 pixels").arg(INT_MAX).arg(INT_MAX));

    // Just over the render limit: refused with its size, and again on the next ask.
    SVGImage large;
    QVERIFY(large.loadSVG(drawing("width=\"20000\" height=\"15000\"", "<rect width=\"10\" height=\"10\"/>")));
    QVERIFY(qint64(20000) * 15000 > SVGRenderer::MaxImagePixels);
    QVERIFY(!large.ensureRendered());
    QVERIFY(!large.ensureRendered());
    QVERIFY(large.isNull());
    QCOMPARE(large.errorString(), QStringLiteral("Cannot render the drawing at 20000 x 15000 pixels"));
    // renderAt and ensureFormat do not mark a failed render as done.
    large.renderAt(20000, 15000);
    QVERIFY(!large.isRendered());
    large.ensureFormat(QImage::Format_ARGB32);
    QVERIFY(!large.isRendered());
    QVERIFY(large.isNull());
    // A sensible size still works afterwards.
    image.renderAt(10, 10);
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(10, 10));

    // Scaling an astronomically wide drawing clamps instead of overflowing.
    SVGImage wide(drawing("viewBox=\"0 0 1e300 1\""), QSize());
    const SVGImage expanded = wide.scaledSVG(QSize(10, 10), Qt::KeepAspectRatioByExpanding);
    QVERIFY(!expanded.isRendered()); // failed, so a later ensureRendered() tries again
    QVERIFY(expanded.isNull());
    QVERIFY(expanded.errorString().contains("Cannot render"));
    QVERIFY(wide.scaledSVG(QSize(10, 10), Qt::KeepAspectRatio).isNull());
    SVGImage negative(drawing("viewBox=\"0 0 -1e53 100\""), QSize());
    QVERIFY(negative.scaledSVG(QSize(10, 10), Qt::KeepAspectRatio).isNull());
}

void TestSvgImage::ensureFormatConverts()
{
    SVGImage image(wideDrawing, QSize());
    image.setLogicalSize(QSize(20, 10));
    image.ensureFormat(QImage::Format_RGB32);
    QVERIFY(image.isRendered());
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(20, 10));
}

void TestSvgImage::copiesRenderOnTwoThreads()
{
    QByteArray body;
    for (int i = 0; i < 200; ++i) {
        body += QStringLiteral("<path d=\"M%1 %2 a20 10 %3 1 1 30 5 q5 20 -10 15z\" fill=\"#%4\" stroke=\"black\"/>")
                    .arg(i % 37 * 5)
                    .arg(i % 23 * 4)
                    .arg(i * 7)
                    .arg(QString::number(0x102030 * (i % 7 + 1), 16).right(6))
                    .toUtf8();
    }
    const SVGImage source(drawing("viewBox=\"0 0 200 100\"", QString::fromUtf8(body)), QSize());
    SVGImage expected(source);
    expected.renderAt(300, 200);

    SVGImage first(source);
    SVGImage second(source);
    std::thread a([&] {
        for (int i = 0; i < 10; ++i)
            first.renderAt(300, 200);
    });
    std::thread b([&] {
        for (int i = 0; i < 10; ++i)
            second.renderAt(300, 200);
    });
    a.join();
    b.join();
    QCOMPARE(static_cast<const QImage &>(first), static_cast<const QImage &>(expected));
    QCOMPARE(static_cast<const QImage &>(second), static_cast<const QImage &>(expected));
    QCOMPARE(first.document(), source.document());
}

void TestSvgImage::freshCopiesRenderAtOnce()
{
    // Copies of a document that was never painted, painted first on several
    // threads at the very same moment: Qt's lazily built path data must not
    // be built (and freed) by two threads at once.
    QByteArray body = "<svg viewBox=\"0 0 100 100\"><defs><clipPath id=\"c\"><rect width=\"90\" height=\"90\"/></clipPath></defs>";
    for (int i = 0; i < 2000; ++i)
        body += QStringLiteral("<path d=\"M%1 5 l5 0 0 5 -5 0z\" stroke=\"red\"/>").arg(i % 90).toUtf8();
    body += QStringLiteral("<image width=\"100\" height=\"100\" clip-path=\"url(#c)\" href=\"%1\"/></svg>")
                .arg(SvgTestImages::pngDataUri(solid(4, 4, Qt::blue)))
                .toUtf8();

    const int threads = 8;
    for (int round = 0; round < 40; ++round) {
        const SVGImage source(body, QSize());
        std::vector<SVGImage> copies(threads, source);
        std::barrier start(threads);
        std::vector<std::thread> painters;
        for (int t = 0; t < threads; ++t) {
            painters.emplace_back([&, t] {
                start.arrive_and_wait();
                copies[size_t(t)].renderAt(20 + t, 20);
            });
        }
        for (std::thread &painter : painters)
            painter.join();
        for (int t = 0; t < threads; ++t)
            QCOMPARE(copies[size_t(t)].size(), QSize(20 + t, 20));
    }
}

QTEST_MAIN(TestSvgImage)
#include "tst_svgimage.moc"
