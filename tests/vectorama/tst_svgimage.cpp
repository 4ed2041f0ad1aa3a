// SVGImage: sizes, rendering states, copies and rendering on two threads.

#include "RsvgReference.h"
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

// Puts both strings in with a single two-argument arg() call, so a percent sign inside an
// attribute such as width="100%" or inside the body is never taken for a placeholder. No xmlns is
// added; tests that hand the bytes to rsvg-convert pass it as part of rootAttributes.
QByteArray drawing(const QString &rootAttributes, const QString &body = QString())
{
    return QStringLiteral("<svg %1>%2</svg>").arg(rootAttributes, body).toUtf8();
}

// The 2:1 shape makes letterboxing visible in a square box. The rectangle's id "box" is the name
// the texture tests map to, and the circle stays 10 units clear of the top edge, less its stroke,
// so pixels near the top left corner belong to the rectangle alone.
const QByteArray wideDrawing = drawing("width=\"200\" height=\"100\"",
                                       "<rect id=\"box\" width=\"200\" height=\"100\" fill=\"red\"/>"
                                       "<circle cx=\"100\" cy=\"50\" r=\"40\" fill=\"blue\" stroke=\"black\" stroke-width=\"3\"/>");


} // namespace

// Qt Test runs the private slots as test functions and calls a slot ending in _data first, to fill
// the rows for the slot it is named after. The class has no data members, so a test passes nothing
// on to the next one, and each can be run alone.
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
    void featuresDrawnLikeRsvgOrNamed_data();
    void featuresDrawnLikeRsvgOrNamed();
    void sizesInUnitsOrMissing_data();
    void sizesInUnitsOrMissing();
    void shortPathsWithFarCorners_data();
    void shortPathsWithFarCorners();
    void copiesRenderOnTwoThreads();
    void freshCopiesRenderAtOnce();
};

// The logical size is a whole number of pixels, cut down from the drawing's own size, while
// svgSize keeps the fractions. Both are listed so that a change in the rounding shows up apart
// from a change in how the size is read.
void TestSvgImage::loadSetsLogicalSize_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<QSize>("logical");
    QTest::addColumn<QSizeF>("svgSize");

    // Truncating 0.5 alone would give 0, an empty size that could not be rendered, so each side is
    // raised to at least 1.
    QTest::newRow("half pixel raised to one") << drawing("width=\"0.5\" height=\"0.5\"") << QSize(1, 1) << QSizeF(0.5, 0.5);
    // 10.9 becomes 10, not 11: the fraction is dropped, not rounded.
    QTest::newRow("truncated") << drawing("viewBox=\"0 0 10.9 20.2\"") << QSize(10, 20) << QSizeF(10.9, 20.2);
    QTest::newRow("no size: the bounds of what it draws")
        << drawing("", "<rect x=\"10\" y=\"20\" width=\"30.5\" height=\"40\"/>") << QSize(30, 40) << QSizeF(30.5, 40);
    // A view box of zero width and height counts as not given, so the width and height attributes
    // decide.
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
    // Before anything is painted, renderSize already answers with the size a render would use,
    // which is the logical size.
    QCOMPARE(image.renderSize(), logical);
    QCOMPARE(image.svgSize(), svgSize);
    // Loading only parses. The raster stays null until renderAt, ensureRendered or a constructor
    // with a valid size paints it, so callers must not read pixels straight after loadSVG.
    QVERIFY(!image.isRendered());
    QVERIFY(image.isNull());
}

void TestSvgImage::sizedConstructorRenders()
{
    // The 200 x 100 drawing is scaled by min(400/200, 400/100) = 2 to 400 x 200 and centred, which
    // leaves 100 transparent rows above and below.
    SVGImage image(wideDrawing, QSize(400, 400));
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(400, 400));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // Letterboxed: the drawing fills rows 100 to 300.
    QCOMPARE(image.pixelColor(5, 50).alpha(), 0);
    // Row 150 is 50 rows into the picture, so the pixel maps back to about (2.5, 25) in the
    // drawing: inside the rectangle and left of the circle.
    QCOMPARE(image.pixelColor(5, 150), QColor(Qt::red));

    // A default QSize is invalid (-1 x -1). The constructor then loads without painting and the
    // logical size comes from the document.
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

    // The raster already has this size, so the rendered flag survives. Only a logical size that
    // differs from the raster, like 400 x 400 further down, makes it stale.
    image.setLogicalSize(QSize(800, 800));
    QVERIFY(image.isRendered());
    image.setLogicalSize(QSize(0, 10)); // ignored
    QCOMPARE(image.renderSize(), QSize(800, 800));
    image.setLogicalSize(QSize(400, 400));
    QVERIFY(!image.isRendered());
    QCOMPARE(image.size(), QSize(800, 800)); // nothing rendered yet
    // ensureRendered returns true only when it painted something. The second call finds the raster
    // current and returns false, so false does not mean that the image has no picture; isRendered
    // tells that.
    QVERIFY(image.ensureRendered());
    QCOMPARE(image.size(), QSize(400, 400));
    QVERIFY(!image.ensureRendered());

    image.renderAt(QSize(-1, 5)); // ignored
    QCOMPARE(image.size(), QSize(400, 400));

    // A new load clears the flag and keeps the logical size.
    QVERIFY(image.loadSVG(drawing("width=\"10\" height=\"10\"")));
    // The old 400 x 400 raster no longer shows the loaded document, so the flag must drop even
    // though the size still matches. Otherwise ensureRendered would keep the previous picture.
    QVERIFY(!image.isRendered());
    QCOMPARE(image.logicalSize(), QSize(400, 400));
}

void TestSvgImage::scaledSvg()
{
    SVGImage image(wideDrawing, QSize(50, 50));
    // The result takes the fitted size itself instead of being letterboxed: a factor of 2 gives
    // 400 x 200, and pixel (2, 2) is already inside the red rectangle. The sized constructor would
    // have given 400 x 400 with empty bands.
    const SVGImage kept = image.scaledSVG(QSize(400, 400), Qt::KeepAspectRatio);
    QCOMPARE(kept.size(), QSize(400, 200));
    QVERIFY(kept.isRendered());
    // Both images point to one parsed document, so scaling does not parse the bytes again.
    QCOMPARE(kept.documentShared(), image.documentShared());
    QCOMPARE(kept.rawSVG(), image.rawSVG());
    QCOMPARE(kept.pixelColor(2, 2), QColor(Qt::red));

    const SVGImage ignored = image.scaledSVG(400, 400, Qt::IgnoreAspectRatio);
    QCOMPARE(ignored.size(), QSize(400, 400));
    // Expanding takes the larger factor, max(400/200, 400/100) = 4, so the result covers the box
    // and is 800 x 400.
    QCOMPARE(image.scaledSVG(400, 400, Qt::KeepAspectRatioByExpanding).size(), QSize(800, 400));
    // The source is untouched.
    QCOMPARE(image.size(), QSize(50, 50));

    // An empty target gives a null raster, but the result still carries the document and can be
    // rendered later at a usable size.
    const SVGImage empty = image.scaledSVG(QSize(0, 0), Qt::KeepAspectRatio);
    QVERIFY(empty.isNull());
    QVERIFY(!empty.isRendered());
    QVERIFY(empty.hasSVG());
}

void TestSvgImage::rerenderIsIdentical()
{
    // 321 x 123 gives the uneven factor 1.23, so edges fall between pixels and any state left over
    // from the first render would show in the antialiasing.
    SVGImage image(wideDrawing, QSize(321, 123));
    // This copies only the QImage part. QImage data is implicitly shared and detaches on write, so
    // the copy keeps the first render's pixels while the image is painted again.
    const QImage first = image;
    image.renderAt(321, 123);
    QCOMPARE(static_cast<const QImage &>(image), first);
}

void TestSvgImage::copiesShareDocumentNotTextures()
{
    // The images hold on to the manager through the pointer given to setTextureMappings. It is
    // declared before them, so it is destroyed after them.
    TextureMappingManager manager;
    // The loop name is the id of the rectangle in wideDrawing. With the texture applied the pixel
    // at (2, 2) turns from red to green, which is how the checks below tell whether the mappings
    // were used.
    manager.applyTextureToLoops({"box"}, "green", solid(400, 400, Qt::green));

    SVGImage textured(wideDrawing, QSize());
    textured.setTextureMappings(&manager);
    textured.renderAt(200, 100);
    QCOMPARE(textured.pixelColor(2, 2), QColor(Qt::green));

    // A copy takes the document and the finished raster but not the pointer to the mappings.
    // Textures therefore stay visible until the copy's next render, and code that renders a copy
    // has to call setTextureMappings on it first.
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

    // The source has no mappings and is painted red. Assigning it replaces the target's document
    // and raster, but leaves the target's own mappings in place.
    const SVGImage source(wideDrawing, QSize(200, 100));
    target = source;
    QCOMPARE(target.document(), source.document());
    // Assignment does not paint, so the source's red pixels show until the target renders again
    // and applies its own green texture.
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::red));
    target.renderAt(200, 100);
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::green));

    // Assigning an image to itself must not clear the raster before it is copied; the textured
    // pixel has to survive.
    SVGImage &self = target;
    target = self;
    QCOMPARE(target.pixelColor(2, 2), QColor(Qt::green));
}

void TestSvgImage::rasterOnly()
{
    // An image made from a plain raster has content but nothing to paint it from. isRendered
    // speaks of a drawing painted from a document, so it stays false although there are pixels.
    const QImage raster = solid(30, 20, Qt::yellow);
    SVGImage image(raster);
    QVERIFY(!image.hasSVG());
    QVERIFY(!image.hasRawSVG());
    QVERIFY(image.hasContent());
    QVERIFY(!image.isRendered());
    QCOMPARE(image.logicalSize(), QSize(30, 20));
    QCOMPARE(image.svgSize(), QSizeF(0, 0));
    QVERIFY(!image.document());
    // Without a document there is nothing to render, so this returns false and leaves the raster
    // alone. scaledSVG likewise returns a null image instead of stretching the pixels.
    QVERIFY(!image.ensureRendered());
    QVERIFY(image.scaledSVG(QSize(60, 40), Qt::KeepAspectRatio).isNull());

    QVERIFY(!SVGImage().hasContent());
    QCOMPARE(SVGImage().logicalSize(), QSize(0, 0));
}

void TestSvgImage::unreadableInput()
{
    // Bytes that cannot be parsed still give a transparent raster of the requested size, marked as
    // rendered. isRendered is therefore no proof that a drawing was read; hasSVG and errorString
    // tell that.
    SVGImage image(QByteArray("this is not svg"), QSize(40, 30));
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(40, 30));
    QCOMPARE(image.pixelColor(10, 10).alpha(), 0);
    QVERIFY(!image.hasSVG());
    // The bytes are kept although they did not parse, so hasRawSVG can be true while hasSVG is
    // false.
    QVERIFY(image.hasRawSVG());
    QVERIFY(!image.errorString().isEmpty());

    // Well-formed XML without svg: the reason is given, the root-less document stays.
    SVGImage noRoot;
    QVERIFY(!noRoot.loadSVG(QByteArray("<html/>")));
    QVERIFY(noRoot.errorString().contains(QStringLiteral("no svg element")));
    // A document object exists even without a root element, so a non-null document() does not mean
    // that there is a drawing. The logical size then falls back to 100 x 100.
    QVERIFY(noRoot.document());
    QCOMPARE(noRoot.logicalSize(), QSize(100, 100));

    // A failed load leaves the raster as it was.
    SVGImage loaded(wideDrawing, QSize(20, 10));
    // The unclosed tag fails in the XML parser, and the 20 x 10 raster of the earlier drawing is
    // still there afterwards.
    QVERIFY(!loaded.loadSVG(QByteArray("<svg")));
    QCOMPARE(loaded.size(), QSize(20, 10));
    QVERIFY(!loaded.errorString().isEmpty());
}

void TestSvgImage::files()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.svg");
    SVGImage image;
    // The argument type selects the overload: a QString is a path to open, a QByteArray is the
    // drawing itself. Passing markup as a QString would look for a file of that name.
    QVERIFY(!image.loadSVG(missing));
    QCOMPARE(image.errorString(), QStringLiteral("Cannot open file: ") + missing);
    // When the file cannot be opened no bytes are stored, unlike the case of bytes that arrive but
    // do not parse.
    QVERIFY(!image.hasRawSVG());

    const QString path = dir.filePath("wide.svg");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wideDrawing);
    // QFile buffers its writes, so the file is closed before the constructor below reads it back
    // by path.
    file.close();
    SVGImage fromFile(path, QSize(100, 50));
    QVERIFY(fromFile.hasSVG());
    QCOMPARE(fromFile.rawSVG(), wideDrawing);
    QCOMPARE(fromFile.size(), QSize(100, 50));
}

// A view box that is present but unusable leads to a refusal unless width and height give a size,
// even though the shapes have bounds. Only a drawing without a view box falls back to those
// bounds, and one that also draws nothing has none to offer.
void TestSvgImage::drawingWithoutUsableSizeIsRefused_data()
{
    QTest::addColumn<QString>("rootAttributes");
    QTest::addColumn<QSizeF>("size"); // empty: refused
    QTest::addColumn<bool>("drawsNothing");

    // The empty view box is passed over, and then a width of 0 gives no size either. The usable
    // height of 203 is not enough alone.
    QTest::newRow("empty view box, zero width") << "width=\"0\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF() << false;
    QTest::newRow("unreadable view box, no width") << "height=\"203\" viewBox=\"nan nan nan nan\"" << QSizeF() << false;
    QTest::newRow("negative view box, nothing else") << "viewBox=\"0 0 -5 -5\"" << QSizeF() << false;
    QTest::newRow("view box of letters, nothing else") << "viewBox=\"abc\"" << QSizeF() << false;
    // No size, and nothing drawn whose bounds could give one.
    QTest::newRow("no size, nothing drawn") << "width=\"100%\"" << QSizeF() << true;
    // The width and height say how large it is.
    QTest::newRow("unreadable view box, width and height")
        << "width=\"301\" height=\"203\" viewBox=\"nan nan nan nan\"" << QSizeF(301, 203) << false;
    QTest::newRow("empty view box, width and height") << "width=\"301\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF(301, 203)
                                                      << false;
}

// A drawing that gives no usable size is refused with the reason instead of
// being fitted into whatever box it is asked for (a picture 99,999 pixels
// tall); one whose width and height are usable opens at that size, drawn.
void TestSvgImage::drawingWithoutUsableSizeIsRefused()
{
    QFETCH(QString, rootAttributes);
    QFETCH(QSizeF, size);
    QFETCH(bool, drawsNothing);
    // A 64-point polygon and a stroked path of 40 curves.
    QString points;
    // The angle i * pi / 32 goes once round the circle in 64 steps, giving a near-round polygon
    // centred on (150, 100) with radius 60. Its centre is the point whose colour is checked at the
    // end.
    for (int i = 0; i < 64; ++i)
        points += QStringLiteral("%1,%2 ").arg(150 + 60 * std::cos(i * M_PI / 32)).arg(100 + 60 * std::sin(i * M_PI / 32));
    QString d = QStringLiteral("M10 10");
    for (int i = 0; i < 40; ++i)
        d += QStringLiteral(" C%1 %2 %3 %4 %5 50").arg(i * 7).arg(100 - i).arg(i * 7 + 3).arg(i).arg(i * 7 + 5);
    // The three values go in through one arg() call. The third is either empty or display="none"
    // on the group, which takes both shapes out of the drawing and so leaves no bounds.
    const QByteArray svg = drawing(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\" ") + rootAttributes,
                                   QStringLiteral("<g%3><polygon fill=\"red\" points=\"%1\"/>"
                                                  "<path fill=\"none\" stroke=\"blue\" stroke-width=\"2\" d=\"%2\"/></g>")
                                       .arg(points, d, drawsNothing ? " display=\"none\"" : ""));
    SVGImage image;
    const bool loaded = image.loadSVG(svg);
    // A default QSizeF is -1 x -1, which isEmpty() reports as empty; rows with such a size expect
    // the load to fail.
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
    // 301 x 203 fitted into 602 x 99999 is limited by the width: the factor is 2, so the height is
    // 406 and not the 99,999 of the box. Pixel (300, 200) then maps to (150, 100), the centre of
    // the polygon.
    const SVGImage scaled = image.scaledSVG(QSize(602, 99999), Qt::KeepAspectRatio);
    QCOMPARE(scaled.size(), QSize(602, 406));
    QCOMPARE(scaled.pixelColor(300, 200), QColor(Qt::red));
}

void TestSvgImage::hugeDocumentSizeIsRefused()
{
    SVGImage image;
    QVERIFY(image.loadSVG(drawing("width=\"1e300\" height=\"4e9\"", "<rect width=\"10\" height=\"10\"/>")));
    // Both sides exceed the int range (4e9 against 2,147,483,647) and are clamped to it.
    // Converting such a double to int without a clamp is undefined behaviour.
    QCOMPARE(image.logicalSize(), QSize(INT_MAX, INT_MAX));
    // Loading succeeds because parsing does not depend on the size; the refusal comes only when
    // pixels are asked for. It leaves the flag unset and the raster null, and puts the size into
    // the error string.
    QVERIFY(!image.ensureRendered());
    QVERIFY(!image.isRendered());
    QVERIFY(image.isNull());
    QCOMPARE(image.errorString(),
             QStringLiteral("Cannot render the drawing at %1 x %2 pixels").arg(INT_MAX).arg(INT_MAX));

    // Just over the render limit: refused with its size, and again on the next ask.
    SVGImage large;
    QVERIFY(large.loadSVG(drawing("width=\"20000\" height=\"15000\"", "<rect width=\"10\" height=\"10\"/>")));
    // Guards the premise of this case: 20000 * 15000 is 300 million pixels. Should the limit be
    // raised beyond that, this line fails first and tells that the case needs a larger drawing.
    QVERIFY(qint64(20000) * 15000 > SVGRenderer::MaxImagePixels);
    QVERIFY(!large.ensureRendered());
    // The second call must fail as well. Had the first one marked the image as done, callers would
    // take a null raster for a finished picture.
    QVERIFY(!large.ensureRendered());
    QVERIFY(large.isNull());
    QCOMPARE(large.errorString(), QStringLiteral("Cannot render the drawing at 20000 x 15000 pixels"));
    // renderAt and ensureFormat do not mark a failed render as done.
    large.renderAt(20000, 15000);
    QVERIFY(!large.isRendered());
    // ensureFormat renders when the raster is not current and then converts, so it meets the same
    // limit here and has nothing to convert.
    large.ensureFormat(QImage::Format_ARGB32);
    QVERIFY(!large.isRendered());
    QVERIFY(large.isNull());
    // A sensible size still works afterwards.
    image.renderAt(10, 10);
    QVERIFY(image.isRendered());
    QCOMPARE(image.size(), QSize(10, 10));

    // Scaling an astronomically wide drawing clamps instead of overflowing.
    SVGImage wide(drawing("viewBox=\"0 0 1e300 1\""), QSize());
    // Expanding takes the larger factor, 10 / 1 = 10, so the width would be 1e301. That still fits
    // a double but not an int; it is clamped, and the render is then refused for its size.
    const SVGImage expanded = wide.scaledSVG(QSize(10, 10), Qt::KeepAspectRatioByExpanding);
    QVERIFY(!expanded.isRendered()); // failed, so a later ensureRendered() tries again
    QVERIFY(expanded.isNull());
    QVERIFY(expanded.errorString().contains("Cannot render"));
    // Keeping the aspect takes the factor 10 / 1e300, which leaves a height far below one pixel,
    // so the result is null.
    QVERIFY(wide.scaledSVG(QSize(10, 10), Qt::KeepAspectRatio).isNull());
    // The negative view box gives no usable size, so scaledSVG has no drawing to scale and must
    // not work with the negative width.
    SVGImage negative(drawing("viewBox=\"0 0 -1e53 100\""), QSize());
    QVERIFY(negative.scaledSVG(QSize(10, 10), Qt::KeepAspectRatio).isNull());
}

void TestSvgImage::ensureFormatConverts()
{
    SVGImage image(wideDrawing, QSize());
    // The image is not painted yet, so ensureFormat has to render at this logical size before it
    // converts. A render yields Format_ARGB32_Premultiplied, and the conversion to RGB32 must not
    // reset the rendered flag.
    image.setLogicalSize(QSize(20, 10));
    image.ensureFormat(QImage::Format_RGB32);
    QVERIFY(image.isRendered());
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(20, 10));
}

// Each row holds a body, the root's attributes and the text its note must contain. An empty text
// demands a match with rsvg-convert and no note at all, so a feature that becomes supported moves
// from the second kind of row to the first.
void TestSvgImage::featuresDrawnLikeRsvgOrNamed_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("rootAttributes");
    // What the note names; empty: drawn as rsvg-convert draws it, and
    // nothing said.
    QTest::addColumn<QString>("named");

    const QString sized = QStringLiteral("width=\"100\" height=\"100\"");
    const QString ring = QStringLiteral("<circle cx=\"50\" cy=\"50\" r=\"30\"/>");
    // The fill is left open as %1. arg() returns a new string, so the rows can fill in different
    // colours and append attributes by replacing the closing "/>" without changing this template.
    const QString square = QStringLiteral("<rect x=\"10\" y=\"10\" width=\"80\" height=\"80\" fill=\"%1\"/>");
    // The root's presentation attributes are inherited as a group's are.
    QTest::newRow("fill none and stroke on the root")
        << ring << sized + " fill=\"none\" stroke=\"#2040c0\" stroke-width=\"12\"" << QString();
    QTest::newRow("stroke on the root") << square.arg("yellow") << sized + " stroke=\"#0000ff\" stroke-width=\"10\""
                                        << QString();
    QTest::newRow("style on the root") << ring << sized + " style=\"fill:none;stroke:#c00000;stroke-width:12\""
                                       << QString();
    QTest::newRow("opacity on the root") << square.arg("#204080") << sized + " opacity=\"0.5\"" << QString();
    // The CSS colour forms.
    QTest::newRow("rgba()") << square.arg("rgba(255, 0, 0, 0.5)") << sized << QString();
    QTest::newRow("rgb() with a slash alpha") << square.arg("rgb(0 128 255 / 40%)") << sized << QString();
    QTest::newRow("hsl()") << square.arg("hsl(120, 100%, 25%)") << sized << QString();
    QTest::newRow("hsla()") << square.arg("hsla(240, 100%, 50%, 0.5)") << sized << QString();
    // Each digit is doubled, so this is ff0000 with alpha 88, about 53 percent, as CSS defines the
    // four-digit form.
    QTest::newRow("#rgba") << square.arg("#f008") << sized << QString();
    QTest::newRow("#rrggbbaa") << square.arg("#00a0ff80") << sized << QString();
    // currentColor stands for the element's color property. The square inherits #ff8000 from its
    // group, while the circle sets #008040 in its own style, so both ways of finding the value are
    // covered.
    QTest::newRow("currentColor")
        << "<g color=\"#ff8000\">" + square.arg("currentColor") + "</g>"
               "<circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"6\" style=\"color:#008040\"/>"
        << sized << QString();
    // An invalid value is dropped as if it had not been written, so the square takes the group's
    // fill and not the default black.
    QTest::newRow("unreadable colour keeps the inherited one")
        << "<g fill=\"#c03000\">" + square.arg("bogus") + "</g>" << sized << QString();
    // The reference leads to no element, so the colour written after it is used.
    QTest::newRow("missing paint with a fallback colour")
        << square.arg("url(#nowhere) #30a050") << sized << QString();
    QTest::newRow("stroke properties in a style")
        << "<path d=\"M20 20 L80 50 L20 80\" fill=\"none\" stroke=\"black\" "
           "style=\"stroke-width:14;stroke-linecap:round;stroke-linejoin:round\"/>"
        << sized << QString();
    // Links and conditions are groups to draw.
    QTest::newRow("a") << "<a href=\"https://example.org/\">" + square.arg("#8020c0") + "</a>" << sized << QString();
    // A switch draws only the first child whose conditions hold. The third child is blue and the
    // others are red, so choosing another one changes the colour over a large area.
    QTest::newRow("switch")
        << "<switch>" + QString(square).arg("red").replace("/>", " requiredExtensions=\"http://example.org/none\"/>")
               + QString(square).arg("red").replace("/>", " requiredFeatures=\"http://www.w3.org/TR/SVG11/feature#Extensibility\"/>")
               + QString(square).arg("#2080ff").replace("/>", " requiredExtensions=\"\"/>")
               + "<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"red\"/></switch>"
        << sized << QString();
    // Unlike display="none", hidden visibility can be undone further down. The small blue circle
    // turns itself visible inside the hidden group and is drawn, so a hidden group cannot simply
    // be skipped.
    QTest::newRow("visibility hidden")
        << square.arg("red").replace("/>", " visibility=\"hidden\"/>")
               + "<g visibility=\"hidden\"><circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"red\"/>"
                 "<circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"#2080ff\" visibility=\"visible\"/></g>"
        << sized << QString();
    QTest::newRow("clip-path on a shape")
        << "<defs><clipPath id=\"c\"><circle cx=\"50\" cy=\"50\" r=\"30\"/></clipPath></defs>"
           "<rect width=\"100\" height=\"100\" fill=\"#c02060\" clip-path=\"url(#c)\"/>"
        << sized << QString();
    // Lengths in units and in percent of the drawing's size.
    QTest::newRow("percent lengths")
        << "<rect x=\"25%\" y=\"10%\" width=\"50%\" height=\"80%\" fill=\"#206020\"/>"
           "<circle cx=\"50%\" cy=\"50%\" r=\"10%\" fill=\"yellow\"/>"
        << "viewBox=\"0 0 200 100\"" << QString();
    // CSS units count 96 pixels to the inch: 5mm is about 18.9 units, 10mm about 37.8 and 0.5in is
    // 48.
    QTest::newRow("lengths in mm") << "<rect x=\"5mm\" y=\"5mm\" width=\"10mm\" height=\"0.5in\" fill=\"#802000\"/>"
                                   << sized << QString();
    // Forms drawing programs write every day.
    QTest::newRow("clip path with a transform of its own")
        << "<defs><clipPath id=\"c\" transform=\"translate(50 0)\"><rect width=\"50\" height=\"100\"/></clipPath></defs>"
           "<rect width=\"100\" height=\"100\" fill=\"red\" clip-path=\"url(#c)\"/>"
        << sized << QString();
    // Four upright stripes (red, green, blue, yellow), so that where the
    // picture sits in its box, and which part of it shows, can be seen.
    QImage stripes(64, 32, QImage::Format_ARGB32);
    // Dividing x by 16 gives the index 0 to 3, so each stripe is 16 pixels wide.
    for (int x = 0; x < 64; ++x) {
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
        for (int y = 0; y < 32; ++y)
            stripes.setPixelColor(x, y, colours[x / 16]);
    }
    const QString picture = QStringLiteral("<image x=\"10\" y=\"10\" width=\"80\" height=\"80\"%1 href=\"%2\"/>");
    const QString striped = SvgTestImages::pngDataUri(stripes);
    // The default is to fit and centre: 64 x 32 in an 80 x 80 box becomes 80 x 40 and covers rows
    // 30 to 70, with empty bands above and below.
    QTest::newRow("picture of another aspect than its box") << picture.arg(QString(), striped) << sized << QString();
    // The same 80 x 40 picture moved down to the lower edge of the box, rows 50 to 90.
    QTest::newRow("picture at the bottom of its box") << picture.arg(" preserveAspectRatio=\"xMinYMax meet\"", striped)
                                                      << sized << QString();
    // Slice scales by the larger factor, 80 / 32 = 2.5, to 160 x 80. With 40 units cut from each
    // side and stripes 40 wide, only green and blue remain visible.
    QTest::newRow("picture covering its box") << picture.arg(" preserveAspectRatio=\"xMidYMid slice\"", striped) << sized
                                              << QString();
    // No aspect is kept: the picture fills the whole box and each stripe is 20 units wide.
    QTest::newRow("picture stretched over its box") << picture.arg(" preserveAspectRatio=\"none\"", striped) << sized
                                                    << QString();
    QTest::newRow("embedded drawing of another aspect than its box")
        << picture.arg(QString(), QStringLiteral("data:image/svg+xml;base64,")
                                      + QString::fromLatin1(QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" "
                                                                       "height=\"10\"><rect width=\"20\" height=\"10\" "
                                                                       "fill=\"#2040c0\"/></svg>")
                                                                .toBase64()))
        << sized << QString();
    // A fill on the use is only inherited by the shape, so the shape's own attribute takes
    // precedence.
    QTest::newRow("use: the shape's own fill wins")
        << "<defs><rect id=\"r\" width=\"40\" height=\"40\" fill=\"red\"/></defs>"
           "<use href=\"#r\" x=\"5\" y=\"5\" fill=\"blue\"/>"
        << sized << QString();
    // The referenced shape inherits from the place where it is used, not from the group it is
    // defined in. The blue fill and black stroke around the definition must therefore have no
    // effect on either square.
    QTest::newRow("use: what the shape does not set comes from the use")
        << "<defs><g fill=\"blue\" stroke=\"black\"><rect id=\"n\" width=\"40\" height=\"40\"/></g></defs>"
           "<use href=\"#n\" x=\"5\" y=\"5\" fill=\"red\"/>"
           "<g fill=\"red\" stroke=\"#00c000\" stroke-width=\"6\"><use href=\"#n\" x=\"50\" y=\"50\"/></g>"
        << sized << QString();
    // The circle touches all four edges of the view box and the blue square marks its top left
    // corner, so a shift, a wrong scale or a cut on the wrong side changes the picture.
    const QString wideCircle = QStringLiteral("<rect width=\"100\" height=\"100\" fill=\"#c0c0c0\"/>"
                                              "<circle cx=\"50\" cy=\"50\" r=\"50\" fill=\"red\"/>"
                                              "<rect width=\"10\" height=\"10\" fill=\"blue\"/>");
    // 4 : 1, so that rsvg-convert's picture 100 wide is as high as the drawing says.
    const QString wide = QStringLiteral("width=\"400\" height=\"100\" viewBox=\"0 0 100 100\" preserveAspectRatio=\"%1\"");
    // The view box is drawn at factor 1 and takes up x 0 to 100 of the 400 wide drawing; the rest
    // stays empty.
    QTest::newRow("view box at the left of a wider drawing") << wideCircle << wide.arg("xMinYMin meet") << QString();
    // Slice scales by 4 to 400 x 400, of which only the middle quarter, y 37.5 to 62.5 of the view
    // box, is seen. The blue corner is cut away.
    QTest::newRow("view box cut to a wider drawing") << wideCircle << wide.arg("xMidYMid slice") << QString();
    // Fitted at factor 1 again, but pushed to the right edge, x 300 to 400.
    QTest::newRow("view box at the right of a wider drawing") << wideCircle << wide.arg("xMaxYMax meet") << QString();
    // The clip path lives in the picture's own coordinates, after its transform. The circle at
    // (25, 25) therefore moves with the picture and cuts around (75, 25).
    QTest::newRow("picture with its own transform and clip path")
        << "<defs><clipPath id=\"c\"><circle cx=\"25\" cy=\"25\" r=\"20\"/></clipPath></defs>"
           "<image width=\"50\" height=\"50\" transform=\"translate(50 0)\" clip-path=\"url(#c)\" "
           "preserveAspectRatio=\"none\" href=\""
               + SvgTestImages::pngDataUri(solid(8, 8, Qt::red)) + "\"/>"
        << sized << QString();
    QTest::newRow("clip path made of a use")
        << "<defs><circle id=\"k\" cx=\"50\" cy=\"50\" r=\"30\"/><clipPath id=\"c\"><use href=\"#k\"/></clipPath></defs>"
           "<rect width=\"100\" height=\"100\" fill=\"red\" clip-path=\"url(#c)\"/>"
        << sized << QString();
    // A clip path without shapes lets nothing through, so the expected picture is blank. Treating
    // it as no clip would fill the whole drawing with blue.
    QTest::newRow("empty clip path")
        << "<defs><clipPath id=\"e\"/></defs><rect width=\"100\" height=\"100\" fill=\"blue\" clip-path=\"url(#e)\"/>"
        << sized << QString();
    // The clip is the union of its shapes. The rectangle (x 10 to 60) and the circle (x 30 to 90)
    // overlap, and an even-odd combination would leave a hole there.
    QTest::newRow("clip path of two overlapping shapes")
        << "<defs><clipPath id=\"c\"><rect x=\"10\" width=\"50\" height=\"100\"/><circle cx=\"60\" cy=\"50\" r=\"30\"/>"
           "</clipPath></defs><rect width=\"100\" height=\"100\" fill=\"#208040\" clip-path=\"url(#c)\"/>"
        << sized << QString();
    // The left half is not displayed and adds nothing to the clip, so only x 50 to 100 shows.
    QTest::newRow("clip path with a shape not displayed")
        << "<defs><clipPath id=\"c\"><rect width=\"50\" height=\"100\" display=\"none\"/><rect x=\"50\" width=\"50\" "
           "height=\"100\"/></clipPath></defs><rect width=\"100\" height=\"100\" fill=\"#208040\" clip-path=\"url(#c)\"/>"
        << sized << QString();
    // Half of the 20 unit stroke lies inside the square. With the stroke painted first the fill
    // covers that half and the red measures 50 x 50; in the normal order only 30 x 30 of it would
    // be left.
    const QString strokedSquare = QStringLiteral(
        "<rect x=\"25\" y=\"25\" width=\"50\" height=\"50\" fill=\"red\" stroke=\"blue\" stroke-width=\"20\" %1/>");
    QTest::newRow("paint-order in a style") << strokedSquare.arg("style=\"paint-order:stroke fill markers\"") << sized
                                            << QString();
    QTest::newRow("paint-order attribute") << strokedSquare.arg("paint-order=\"stroke\"") << sized << QString();
    QTest::newRow("comment in a style") << square.arg("black").replace("/>", " style=\"fill: /* brand colour */ red\"/>")
                                        << sized << QString();
    // The radius that is not given follows the one that is, so this is a circle of radius 40.
    QTest::newRow("ellipse with rx only") << "<ellipse cx=\"50\" cy=\"50\" rx=\"40\" fill=\"#208040\"/>" << sized << QString();
    QTest::newRow("ellipse with ry only") << "<ellipse cx=\"50\" cy=\"50\" ry=\"30\" fill=\"#208040\"/>" << sized << QString();
    // The local names are rect and g, but the namespace is not SVG. Matching by local name alone
    // would draw the red shapes, and the group's content has to be skipped along with it.
    QTest::newRow("element of another namespace")
        << square.arg("#208040")
               + "<x:rect xmlns:x=\"http://example.com/not-svg\" width=\"60\" height=\"60\" fill=\"red\"/>"
                 "<x:g xmlns:x=\"http://example.com/not-svg\"><circle cx=\"50\" cy=\"50\" r=\"20\" fill=\"red\"/></x:g>"
        << sized << QString();
    // What is not drawn is named.
    QTest::newRow("nested svg")
        << "<svg x=\"10\" y=\"10\" width=\"80\" height=\"80\" viewBox=\"0 0 10 10\">"
           "<rect width=\"10\" height=\"10\" fill=\"green\"/></svg>"
        << sized << "Nested drawings";
    QTest::newRow("symbol")
        << "<defs><symbol id=\"s\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"green\"/></symbol></defs>"
           "<use href=\"#s\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/>"
        << sized << "Use elements";
    QTest::newRow("style sheet")
        << "<style>.a { fill: #ff8000 }</style><rect class=\"a\" x=\"10\" y=\"10\" width=\"80\" height=\"80\"/>"
        << sized << "Style sheets";
    QTest::newRow("text") << "<text x=\"5\" y=\"70\" font-size=\"60\">Hi</text>" << sized << "Text";
    QTest::newRow("filter")
        << "<defs><filter id=\"f\"><feGaussianBlur stdDeviation=\"8\"/></filter></defs>"
           + square.arg("black").replace("/>", " filter=\"url(#f)\"/>")
        << sized << "Filters";
    QTest::newRow("mask")
        << "<defs><mask id=\"m\"><rect width=\"50\" height=\"100\" fill=\"white\"/></mask></defs>"
           + square.arg("black").replace("/>", " mask=\"url(#m)\"/>")
        << sized << "Masks";
    QTest::newRow("marker")
        << "<defs><marker id=\"k\" markerWidth=\"10\" markerHeight=\"10\" refX=\"5\" refY=\"5\">"
           "<circle cx=\"5\" cy=\"5\" r=\"5\" fill=\"red\"/></marker></defs>"
           "<path d=\"M20 50 L80 50\" stroke=\"black\" stroke-width=\"4\" marker-end=\"url(#k)\"/>"
        << sized << "Markers";
    QTest::newRow("dashes")
        << "<path d=\"M10 50 L90 50\" stroke=\"black\" stroke-width=\"30\" stroke-dasharray=\"10 10\"/>" << sized
        << "Dashed strokes";
    QTest::newRow("linked picture") << "<image href=\"picture.png\" width=\"100\" height=\"100\"/>" << sized
                                    << "Pictures linked";
    QTest::newRow("clip path made of text")
        << "<defs><clipPath id=\"t\"><text x=\"5\" y=\"70\" font-size=\"60\">Hi</text></clipPath></defs>"
           "<rect width=\"100\" height=\"100\" fill=\"#208040\" clip-path=\"url(#t)\"/>"
        << sized << "Clip paths made of text";
    // The expected text begins with the text of the row above, so a single wording of the note can
    // satisfy both rows.
    QTest::newRow("clip path made of a use of a group")
        << "<defs><g id=\"two\"><rect width=\"40\" height=\"40\"/><rect x=\"60\" y=\"60\" width=\"40\" height=\"40\"/></g>"
           "<clipPath id=\"u\"><use href=\"#two\"/></clipPath></defs>"
           "<rect width=\"100\" height=\"100\" fill=\"#208040\" clip-path=\"url(#u)\"/>"
        << sized << "Clip paths made of text or of repeated groups";
}

// Each drawing uses one thing beyond shapes, paths, groups, definitions,
// clip paths and embedded pictures: what the window shows of it is what
// rsvg-convert draws, or its note names what is left out.
void TestSvgImage::featuresDrawnLikeRsvgOrNamed()
{
    QFETCH(QString, body);
    QFETCH(QString, rootAttributes);
    QFETCH(QString, named);
    // The rows that expect a note are skipped as well when the tool is not there, since the
    // reference picture also sets the size of the comparison.
    if (!RsvgReference::available())
        QSKIP("rsvg-convert is not installed");
    const QByteArray svg = drawing(QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\" ") + rootAttributes, body);
    const QImage theirs = RsvgReference::render(svg, 100);
    QVERIFY(!theirs.isNull());
    SVGImage image;
    QVERIFY2(image.loadSVG(svg), qPrintable(image.errorString()));
    const QImage ours = RsvgReference::onWhite(image, theirs.size());
    const double difference = RsvgReference::meanDifference(ours, theirs);
    if (named.isEmpty()) {
        // errorString also carries notes after a load that succeeded, so a non-empty string does
        // not mean failure. For these rows it has to be empty, which keeps the image from
        // reporting a gap where none is.
        QVERIFY2(image.errorString().isEmpty(), qPrintable(image.errorString()));
        QVERIFY2(difference <= 2, qPrintable(QStringLiteral("mean difference %1").arg(difference)));
    } else {
        // For rows with a named feature the difference is only printed to help with a failure. The
        // test does not judge how far the picture is off, only that the user is told.
        QVERIFY2(image.errorString().contains(named),
                 qPrintable(QStringLiteral("mean difference %1, note: \"%2\"").arg(difference).arg(image.errorString())));
    }
}

void TestSvgImage::sizesInUnitsOrMissing_data()
{
    QTest::addColumn<QString>("rootAttributes");
    QTest::addColumn<QSize>("logical");
    // What the note says; empty: nothing.
    QTest::addColumn<QString>("said");

    // 60mm is 60 * 96 / 25.4 = 226.77 and 40mm is 151.18; both are cut to whole pixels, giving 226
    // x 151.
    QTest::newRow("mm") << "width=\"60mm\" height=\"40mm\"" << QSize(226, 151) << QString();
    QTest::newRow("in") << "width=\"2.5in\" height=\"1.5in\"" << QSize(240, 144) << QString();
    QTest::newRow("cm") << "width=\"6.35cm\" height=\"3.81cm\"" << QSize(240, 144) << QString();
    // 180pt is 2.5 inches at 72 points to the inch, hence 240 pixels; 9pc at 16 pixels each is
    // 144.
    QTest::newRow("pt and pc") << "width=\"180pt\" height=\"9pc\"" << QSize(240, 144) << QString();
    // Spaces around the value are allowed and must not make the length unreadable.
    QTest::newRow("px") << "width=\"260px\" height=\" 150px \"" << QSize(260, 150) << QString();
    QTest::newRow("percent with a view box") << "width=\"100%\" height=\"100%\" viewBox=\"0 0 270 160\"" << QSize(270, 160)
                                             << QString();
    // Nothing gives the size: the bounds of what it draws do, and it is said.
    const QString noSize = QStringLiteral("gives no size of its own");
    // A percentage refers to a surrounding area that is not known here, and there is no view box
    // to stand in for it. The 200 x 100 is the extent of the shapes in the test body.
    QTest::newRow("percent") << "width=\"100%\" height=\"100%\"" << QSize(200, 100) << noSize;
    QTest::newRow("no size at all") << "" << QSize(200, 100) << noSize;
    QTest::newRow("negative width") << "width=\"-300\" height=\"200\"" << QSize(200, 100) << noSize;
    // One side alone is not combined with the drawing's bounds: both sides come from the bounds,
    // and the 300 is not used.
    QTest::newRow("width alone") << "width=\"300\"" << QSize(200, 100) << noSize;
    // An em depends on a font size, which the root does not give, so the length counts as no size.
    QTest::newRow("em") << "width=\"20em\" height=\"10em\"" << QSize(200, 100) << noSize;
}

// A drawing sized in absolute units opens at that size, whole; one whose
// size cannot be known from its root opens at the bounds of what it
// draws, and says so: never a cut-out corner. Beside rsvg-convert's
// picture of it, or (of a drawing without a size, which rsvg-convert cuts
// at its origin) of the same drawing with those bounds as its view box.
void TestSvgImage::sizesInUnitsOrMissing()
{
    QFETCH(QString, rootAttributes);
    QFETCH(QSize, logical);
    QFETCH(QString, said);
    // A mark in each far corner of what is drawn (50,40 to 250,140 in the
    // drawings without a size).
    const QString body = !said.isEmpty()
        ? QStringLiteral("<rect x=\"50\" y=\"40\" width=\"200\" height=\"100\" fill=\"#2060a0\"/>"
                         "<rect x=\"50\" y=\"40\" width=\"12\" height=\"12\" fill=\"red\"/>"
                         "<rect x=\"238\" y=\"128\" width=\"12\" height=\"12\" fill=\"red\"/>")
        : QStringLiteral("<rect width=\"%1\" height=\"%2\" fill=\"#2060a0\"/>"
                         "<rect width=\"12\" height=\"12\" fill=\"red\"/>"
                         "<rect x=\"%3\" y=\"%4\" width=\"12\" height=\"12\" fill=\"red\"/>")
              .arg(logical.width())
              .arg(logical.height())
              .arg(logical.width() - 12)
              .arg(logical.height() - 12);
    const QString namespaced = QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\" ");
    const QByteArray svg = drawing(namespaced + rootAttributes, body);
    SVGImage image;
    QVERIFY2(image.loadSVG(svg), qPrintable(image.errorString()));
    QCOMPARE(image.logicalSize(), logical);
    if (said.isEmpty())
        QVERIFY2(image.errorString().isEmpty(), qPrintable(image.errorString()));
    else
        QVERIFY2(image.errorString().contains(said), qPrintable(image.errorString()));
    // For a drawing without a size, pixel (6, 6) shows the point (56, 46) of the drawing, so the
    // check below also proves that the origin was moved to the corner of the bounds.
    const QImage ours = RsvgReference::onWhite(image, logical);
    // Both marks are whole.
    QCOMPARE(ours.pixelColor(6, 6), QColor(Qt::red));
    // Six pixels in from the far corner is the middle of the second 12 x 12 mark. If the size were
    // too small or the origin wrong, the mark would lie outside or be cut.
    QCOMPARE(ours.pixelColor(logical.width() - 6, logical.height() - 6), QColor(Qt::red));
    // The size, note and corner checks stand before this line on purpose of order: they need no
    // reference and still run where the tool is not installed.
    if (!RsvgReference::available())
        QSKIP("rsvg-convert is not installed");
    const QImage theirs = RsvgReference::render(said.isEmpty() ? svg : drawing(namespaced + "viewBox=\"50 40 200 100\"", body),
                                                logical.width());
    // The mean difference compares pixel by pixel, so the sizes have to agree first.
    QCOMPARE(theirs.size(), logical);
    const double difference = RsvgReference::meanDifference(ours, theirs);
    QVERIFY2(difference <= 1, qPrintable(QStringLiteral("mean difference %1").arg(difference)));
}

void TestSvgImage::shortPathsWithFarCorners_data()
{
    QTest::addColumn<QString>("body");
    // Where the shape covers the 100 x 100 drawing.
    QTest::addColumn<QRect>("covered");

    // Both %1 take the same value. With the long side of the triangle far away, its part inside
    // the drawing is the full lower right quarter, x and y from 50 to 100.
    const QString triangle = QStringLiteral("<path fill=\"#204080\" d=\"M50 50 L%1 50 L50 %1 Z\"/>");
    // The distances run up to and past the largest 32-bit float, about 3.4e38. The last value fits
    // only a double, so narrowing it before the cut would give infinity.
    for (const char *far : {"1e6", "1e20", "1e30", "1e38", "1e100"})
        QTest::newRow(far) << triangle.arg(far) << QRect(50, 50, 50, 50);
    // The same with 36 tiny steps more, already cut before.
    QString steps;
    // The steps move by 0.01 and stay within half a unit of (50, 50). They make the outline longer
    // without changing what it covers.
    for (int i = 0; i < 36; ++i)
        steps += QStringLiteral(" L%1 %2").arg(50 + 0.01 * i).arg(50 + 0.01 * (i % 2));
    QTest::newRow("1e20 with many steps") << QStringLiteral("<path fill=\"#204080\" d=\"M50 50%1 L1e20 50 L50 1e20 Z\"/>").arg(steps)
                                          << QRect(50, 50, 50, 50);
    // The corners lie in the negative direction, so the visible part is the upper left quarter and
    // the cut is made at the other two edges.
    QTest::newRow("polygon, far to the left and up")
        << QStringLiteral("<polygon fill=\"#204080\" points=\"50,50 -1e30,50 50,-1e30\"/>") << QRect(0, 0, 50, 50);
    QTest::newRow("curve") << QStringLiteral("<path fill=\"#204080\" d=\"M50 50 C1e30 50 1e30 50 1e30 50 L50 1e30 Z\"/>")
                           << QRect(50, 50, 50, 50);
    // The stroke is 20 wide around y = 50 and starts at x = 50 with a flat end, so it covers rows
    // 40 to 60 up to the right edge.
    QTest::newRow("stroke to a far point")
        << QStringLiteral("<path fill=\"none\" stroke=\"#204080\" stroke-width=\"20\" d=\"M50 50 L1e30 50\"/>")
        << QRect(50, 40, 50, 20);
}

// A short outline whose corners lie far outside the drawing is cut at the
// picture's edge like a long one: the window shows what lies inside.
void TestSvgImage::shortPathsWithFarCorners()
{
    QFETCH(QString, body);
    QFETCH(QRect, covered);
    SVGImage image;
    QVERIFY2(image.loadSVG(drawing("xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\"", body)),
             qPrintable(image.errorString()));
    const QImage ours = RsvgReference::onWhite(image, QSize(100, 100));
    QImage expected(100, 100, QImage::Format_RGB32);
    expected.fill(Qt::white);
    // The painter is a temporary and ends with this statement, so the painting is finished before
    // the image is read. The colour is the #204080 used by the shapes.
    QPainter(&expected).fillRect(covered, QColor(0x20, 0x40, 0x80));
    const double difference = RsvgReference::meanDifference(ours, expected);
    QVERIFY2(difference < 1, qPrintable(QStringLiteral("mean difference %1").arg(difference)));
}

void TestSvgImage::copiesRenderOnTwoThreads()
{
    QByteArray body;
    // The remainders 37 and 23 spread the shapes over the 200 x 100 area, and the arcs are turned
    // by i * 7 degrees. The largest colour, 0x102030 * 7, still has six hex digits, so the fill is
    // a full colour in each path.
    for (int i = 0; i < 200; ++i) {
        body += QStringLiteral("<path d=\"M%1 %2 a20 10 %3 1 1 30 5 q5 20 -10 15z\" fill=\"#%4\" stroke=\"black\"/>")
                    .arg(i % 37 * 5)
                    .arg(i % 23 * 4)
                    .arg(i * 7)
                    .arg(QString::number(0x102030 * (i % 7 + 1), 16).right(6))
                    .toUtf8();
    }
    const SVGImage source(drawing("viewBox=\"0 0 200 100\"", QString::fromUtf8(body)), QSize());
    // The expected picture is painted on this thread before the others start, so the shared
    // document has been through one complete render when they begin.
    SVGImage expected(source);
    expected.renderAt(300, 200);

    // Each thread gets an image of its own, copied beforehand; only the document behind them is
    // shared. One SVGImage is never rendered by two threads here.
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
    // Both threads must have ended before their images are read. The comparisons also stay on this
    // thread because QCOMPARE returns from the function it is used in.
    a.join();
    b.join();
    QCOMPARE(static_cast<const QImage &>(first), static_cast<const QImage &>(expected));
    QCOMPARE(static_cast<const QImage &>(second), static_cast<const QImage &>(expected));
    // The copies still point to the source's document, so the equal pixels come from sharing it
    // and not from private copies.
    QCOMPARE(first.document(), source.document());
}

void TestSvgImage::freshCopiesRenderAtOnce()
{
    // Copies of a document that was never painted, painted first on several
    // threads at the very same moment: Qt's lazily built path data must not
    // be built (and freed) by two threads at once.
    QByteArray body = "<svg viewBox=\"0 0 100 100\"><defs><clipPath id=\"c\"><rect width=\"90\" height=\"90\"/></clipPath></defs>";
    // The many stroked paths make the first paint long enough for the threads to overlap; the clip
    // path and the embedded picture bring those parts of the document into the same first paint.
    for (int i = 0; i < 2000; ++i)
        body += QStringLiteral("<path d=\"M%1 5 l5 0 0 5 -5 0z\" stroke=\"red\"/>").arg(i % 90).toUtf8();
    body += QStringLiteral("<image width=\"100\" height=\"100\" clip-path=\"url(#c)\" href=\"%1\"/></svg>")
                .arg(SvgTestImages::pngDataUri(solid(4, 4, Qt::blue)))
                .toUtf8();

    const int threads = 8;
    for (int round = 0; round < 40; ++round) {
        // A new source is built in each round, because the lazily built data is missing only until
        // the first paint. Reusing a document would test nothing after round one.
        const SVGImage source(body, QSize());
        std::vector<SVGImage> copies(threads, source);
        // Releases the threads only when all eight have arrived. The count must equal the number
        // of threads started, or they would wait forever.
        std::barrier start(threads);
        std::vector<std::thread> painters;
        for (int t = 0; t < threads; ++t) {
            // t is captured by value because the loop changes it while earlier threads are still
            // running. The rest is captured by reference and outlives the threads, which are
            // joined within the round.
            painters.emplace_back([&, t] {
                start.arrive_and_wait();
                copies[size_t(t)].renderAt(20 + t, 20);
            });
        }
        for (std::thread &painter : painters)
            painter.join();
        // The checks come after all joins. A failing QCOMPARE returns at once, and destroying a
        // thread that is still joinable would end the program. The widths 20 to 27 differ, so each
        // result is tied to its own thread.
        for (int t = 0; t < threads; ++t)
            QCOMPARE(copies[size_t(t)].size(), QSize(20 + t, 20));
    }
}

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it, as the next line does; without that the meta-object would be undefined at link time.
QTEST_MAIN(TestSvgImage)
#include "tst_svgimage.moc"
