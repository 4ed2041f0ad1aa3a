// Document model and parser: element kinds, styles, inheritance, use, loops.

#include "SvgTestImages.h"
#include "vectorama/SVGParser.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using SvgTestImages::pngDataUri;

// Bitwise CRC-32 in its reflected form, as PNG asks for at the end of a chunk: the register starts
// with every bit set, takes the bytes lowest bit first and is inverted at the end. hugePngDataUri
// needs it because a PNG reader may reject a header whose checksum does not match, and the test
// would then see a broken file instead of a huge one.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (char byte : data) {
        crc ^= quint8(byte);
        // Subtracting the lowest bit from zero gives a mask of all ones when the bit is 1 and of
        // all zeros when it is 0, so the polynomial is mixed in just for a 1 bit, without a
        // branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Wraps a body in an svg root that declares the xlink prefix, which the tests using xlink:href
// need. The parser is local and gone on return, so its errorString cannot be asked here; tests
// that check messages, limits or the state kept between two reads build an SVGParser of their own.
std::shared_ptr<SVGDocument> parse(const QString &body, const QString &rootAttributes = QString())
{
    SVGParser parser;
    // Both texts go into one arg call, which fills the two places in a single pass. With two
    // chained calls, a %2 inside the root attributes would be taken for a place to fill.
    const QString text = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" %1>%2</svg>")
                             .arg(rootAttributes, body);
    return parser.parse(text.toUtf8());
}

// Looks an id up and checks the element's class in one step: the result is null when the id is
// unknown and also when the element is of another class. Many tests use the pointer without
// asking, so a wrong class there ends in a crash instead of a failed comparison.
template <typename T>
T *byId(const std::shared_ptr<SVGDocument> &document, const QString &id)
{
    return dynamic_cast<T *>(document->getElementById(id));
}


// A PNG that claims a huge raster in its header; its pixel data is absent.
QString hugePngDataUri(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray chunk("IHDR");
    // PNG stores its numbers with the highest byte first, so the bytes are appended by shifting;
    // the result does not depend on the byte order of the machine.
    const auto be32 = [](QByteArray &out, quint32 v) {
        out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
    };
    be32(chunk, width);
    be32(chunk, height);
    // The rest of the header: 8 bits a channel, colour type 6 (red, green, blue and alpha), then
    // the usual compression and filter methods and no interlacing. With these a pixel takes 4
    // bytes once decoded.
    chunk.append(char(8)).append(char(6)).append(char(0)).append(char(0)).append(char(0));
    // A chunk's length counts its data alone, without the four letters of its type: the header has
    // 17 bytes here and announces 13. The checksum below covers type and data but not the length,
    // which is why the chunk is built apart from the file and appended afterwards.
    be32(png, quint32(chunk.size() - 4));
    png.append(chunk);
    be32(png, crc32(chunk));
    // A short data chunk, so that the header can be read completely.
    const QByteArray data = QByteArray("IDAT") + QByteArray(16, '\0');
    be32(png, quint32(data.size() - 4));
    png.append(data);
    be32(png, crc32(data));
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Keeps the order of the list it is given, so comparing the result with a QStringList checks order
// as well as content. It asks for effectiveId, which also gives a name to an element without an
// id.
QStringList ids(const QList<SVGElement *> &elements)
{
    QStringList result;
    for (const SVGElement *element : elements)
        result << element->effectiveId();
    return result;
}

// Puts a whole drawing into the href of an image element. Base64 contains no quotes or angle
// brackets, so the drawing needs no escaping and embedding can be repeated inside itself. The size
// is that of the image's box; the drawing inside keeps the size it was written with.
QByteArray embedDrawing(const QByteArray &drawing, int size = 10)
{
    return "<image width=\"" + QByteArray::number(size) + "\" height=\"" + QByteArray::number(size)
           + "\" href=\"data:image/svg+xml;base64," + drawing.toBase64() + "\"/>";
}

// Writes width and height without a view box, so one unit of the body is one unit of the drawing.
// The xlink prefix is not declared here; a body that uses it has to have the declaration added.
QByteArray drawingOf(const QByteArray &body, int size = 10)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + QByteArray::number(size) + "\" height=\""
           + QByteArray::number(size) + "\">" + body + "</svg>";
}

// A drawing whose use elements copy `uses` times one outline of `points`
// points; the copies sit in the definitions, so reading them costs little.
// `tag` makes drawings of equal content differ.
QByteArray drawingOfUses(int points, int uses, const QByteArray &tag)
{
    // The move gives the first point and the loop the others, so the path has exactly `points`
    // elements: with 4001 points and 600 uses, 4001 x 600 = 2,400,600 elements are copied. The
    // coordinates are small remainders that keep the text short.
    QByteArray d = "M0 0";
    for (int i = 1; i < points; ++i)
        d += " L" + QByteArray::number(i % 10) + ' ' + QByteArray::number(i % 7);
    QByteArray body = "<desc>" + tag + "</desc><defs><path id=\"p\" d=\"" + d + "\"/>";
    for (int i = 0; i < uses; ++i)
        body += "<use href=\"#p\"/>";
    // The definitions are not drawn, so the green rectangle is what shows of the drawing. A test
    // can look for its colour to see that the drawing was really rendered.
    body += "</defs><rect width=\"10\" height=\"10\" fill=\"#20a040\"/>";
    return drawingOf(body);
}

// A picture of 200 x 200 clipped by a square from 10 to 190. The first place stands for the clip
// path's id and occurs twice, in the definition and in the reference; the second takes the
// picture's data URI. The virtual loop tests differ mainly in the id they put in.
const QString clippedImage = QStringLiteral(
    "<defs><clipPath id=\"%1\"><path d=\"M10,10 L190,10 L190,190 L10,190 Z\"/></clipPath></defs>"
    "<image id=\"photo\" width=\"200\" height=\"200\" clip-path=\"url(#%1)\" href=\"%2\"/>");

} // namespace

// Qt Test runs the private slots one after another in the order declared here, and a slot ending
// in _data gives the rows for the slot of the same name without that ending. The tests share no
// members: each one builds its own document or parser, so they can be run singly or moved. A test
// that changes a setting of the whole process has to put it back itself.
class TestSvgDocument : public QObject {
    Q_OBJECT

private slots:
    // Model
    void virtualLoopFromClippedImage();
    void virtualLoopUsesImageTransform();
    void virtualLoopsOfPicturesSharingAClipPath();
    void embeddedTextureClipsMakeNoLoops();
    void regularLoopsSuppressVirtualLoops();
    void rebuildDropsStaleVirtualLoops();
    void loopsExcludeDefsAndClipPaths();
    void documentWithoutRoot();
    void duplicateIdsLastWins();
    void absoluteTransformAndHelpers();
    void documentSize_data();
    void documentSize();
    void viewBoxFittedIntoWidthAndHeight_data();
    void viewBoxFittedIntoWidthAndHeight();

    // Parser
    void autoIdsInDocumentOrder();
    void elementKindsAndOutlines();
    void pathClosedOnlyWithZ();
    void emptyPolygonIsLoop();
    void colours_data();
    void colours();
    void lengths_data();
    void lengths();
    void styleAttributeWinsAndInherits();
    void useCopiesTargetOutlineAndStyle();
    void useWithoutTargetOrCycleStaysEmpty();
    void clipPathUnionOfChildren_data();
    void clipPathUnionOfChildren();
    void embeddedImages();
    void otherElementsKeepContent();
    void missingFile();
    void malformedAndTruncatedXml();
    void errorDoesNotLeakIntoNextParse();
    void noSvgElement();
    void deepNestingIsCut();
    void useFanOutIsCapped();
    void oversizedEmbeddedImageIsRefused();
    void repeatedEmbeddedImageIsDecodedOnce();
    void stopIsAskedWithinABigPicture();
    void embeddedDrawingsShareTheDocumentsLimits();
    void repeatedEmbeddedDrawingIsReadOnce();
    void elementCountIncludesEmbeddedDrawings_data();
    void elementCountIncludesEmbeddedDrawings();
    void whatIsNotDrawnIsNamedOnce();
    void embeddedPartsLeftOutAreNamed();
};

// A drawing without a closed shape of its own still gets a loop when a picture in it is clipped:
// the document makes one from the clip path's outline, names it after the clip path and remembers
// the picture it came from.
void TestSvgDocument::virtualLoopFromClippedImage()
{
    const QString image = pngDataUri(QImage(4, 4, QImage::Format_ARGB32));
    // The picture is never filled, so its pixels are arbitrary. What counts is that it can be
    // decoded.
    auto document = parse(clippedImage.arg("outline", image), "width=\"200\" height=\"200\"");
    const QList<SVGElement *> loops = document->loops();
    QCOMPARE(loops.size(), 1);
    SVGElement *loop = loops.first();
    QVERIFY(loop->id.startsWith("vloop_"));
    QCOMPARE(loop->id, QString("vloop_outline"));
    QVERIFY(loop->isVirtualLoop);
    QVERIFY(loop->isClosed);
    QCOMPARE(loop->type, SVGElementType::Path);
    QCOMPARE(loop->style.fillColor, QColor(200, 200, 200));
    QCOMPARE(document->getElementById(loop->id), loop);
    QVERIFY(document->isVirtualLoop(loop->id));
    QCOMPARE(document->virtualLoopSourceImage(loop->id), byId<SVGImageElement>(document, "photo"));
    // The bounds are those of the clip path, 10 to 190 on both sides, and not those of the 200 x
    // 200 picture.
    QCOMPARE(loop->localBounds(), QRectF(10, 10, 180, 180));
    // Owned by the document only: the image's parent does not list it.
    QCOMPARE(loop->parent, document->root.get());
    QVERIFY(!ids(document->allElements()).contains(loop->id));
}

// The clip path applies in the coordinates of the picture that refers to it, so the loop has to
// carry the picture's transform. The rotation by -90 degrees takes a point (x, y) to (y, -x): the
// corner (-110, 70) lands on (70, 110), and the outline covers the view box of 70 x 110 exactly.
void TestSvgDocument::virtualLoopUsesImageTransform()
{
    const QString body = QStringLiteral(
        "<defs><clipPath id=\"c\"><path d=\"M0,0 L-110,0 L-110,70 L0,70 Z\"/></clipPath></defs>"
        "<image width=\"110\" height=\"70\" transform=\"rotate(-90,0,0)\" clip-path=\"url(#c)\" href=\"%1\"/>")
                             .arg(pngDataUri(QImage(2, 2, QImage::Format_RGB32)));
    auto document = parse(body, "viewBox=\"0 0 70 110\"");
    QCOMPARE(document->loops().size(), 1);
    const SVGElement *loop = document->loops().first();
    const QRectF bounds = loop->absoluteTransform().map(loop->path).boundingRect();
    // Compared with a tolerance, since a rotation may leave rounding errors near zero, where a
    // relative comparison is of no use.
    QVERIFY2(qAbs(bounds.left()) < 1e-9 && qAbs(bounds.top()) < 1e-9, qPrintable(QString::number(bounds.left())));
    QVERIFY(qAbs(bounds.width() - 70) < 1e-9 && qAbs(bounds.height() - 110) < 1e-9);
}

// Pictures that share a clip path are loops of their own, each named once:
// the first as saved files know it, the others numbered past every id of
// the drawing. A picture that covers its box is a loop where it shows.
void TestSvgDocument::virtualLoopsOfPicturesSharingAClipPath()
{
    const QString picture = pngDataUri(QImage(2, 2, QImage::Format_RGB32));
    // The empty group already bears the name the second picture would get, so the numbering has to
    // step over it: the pictures become vloop_s, vloop_s_3 and vloop_s_4, and vloop_s_2 still
    // finds the group.
    auto document = parse(QStringLiteral("<defs><clipPath id=\"s\"><circle cx=\"50\" cy=\"50\" r=\"50\"/></clipPath></defs>"
                                         "<g id=\"vloop_s_2\"/>"
                                         "<image id=\"a\" width=\"100\" height=\"100\" clip-path=\"url(#s)\" href=\"%1\"/>"
                                         "<image id=\"b\" transform=\"translate(100 0)\" width=\"100\" height=\"100\" "
                                         "clip-path=\"url(#s)\" href=\"%1\"/>"
                                         "<image id=\"c\" y=\"20\" width=\"100\" height=\"60\" clip-path=\"url(#s)\" "
                                         "preserveAspectRatio=\"xMidYMid slice\" href=\"%1\"/>")
                              .arg(picture));
    QCOMPARE(ids(document->loops()), (QStringList{"vloop_s", "vloop_s_3", "vloop_s_4"}));
    QCOMPARE(document->virtualLoopSourceImage("vloop_s"), byId<SVGImageElement>(document, "a"));
    QCOMPARE(document->virtualLoopSourceImage("vloop_s_3"), byId<SVGImageElement>(document, "b"));
    QCOMPARE(document->virtualLoopSourceImage("vloop_s_4"), byId<SVGImageElement>(document, "c"));
    QCOMPARE(document->getElementById("vloop_s_2")->type, SVGElementType::Group);
    const auto bounds = [&](const char *id) {
        const SVGElement *loop = document->getElementById(id);
        return loop->absoluteTransform().map(loop->path).boundingRect();
    };
    // The first two pictures share the outline, a circle from 0 to 100, and differ by their
    // transforms: the second is moved by 100, and its loop with it.
    QCOMPARE(bounds("vloop_s"), QRectF(0, 0, 100, 100));
    QCOMPARE(bounds("vloop_s_3"), QRectF(100, 0, 100, 100));
    // The third picture is cut to its box, which reaches from y = 20 to y = 80, and the circle is
    // cut with it. The full width of 100 remains because the circle is widest at y = 50, inside
    // the box. Cutting a curve is not exact, hence the tolerances.
    const QRectF cut = bounds("vloop_s_4");
    QVERIFY2(std::abs(cut.top() - 20) < 1e-3 && std::abs(cut.bottom() - 80) < 1e-3 && std::abs(cut.width() - 100) < 0.01,
             qPrintable(QStringLiteral("%1,%2 %3 x %4").arg(cut.left()).arg(cut.top()).arg(cut.width()).arg(cut.height())));
}

// The clip path's id decides here: rebuildDropsStaleVirtualLoops reads the same body with the id
// "outline" and does get a virtual loop, while "clip_loop1" gives none and leaves the document
// without loops.
void TestSvgDocument::embeddedTextureClipsMakeNoLoops()
{
    auto document = parse(clippedImage.arg("clip_loop1", pngDataUri(QImage(2, 2, QImage::Format_RGB32))));
    QVERIFY(document->loops().isEmpty());
    QVERIFY(!document->isVirtualLoop("vloop_clip_loop1"));
}

// Virtual loops stand in where a drawing has no ordinary ones. A single closed rectangle is enough
// to keep the clipped picture from becoming a loop, and its name is then unknown to the document.
void TestSvgDocument::regularLoopsSuppressVirtualLoops()
{
    auto document = parse(QStringLiteral("<rect id=\"box\" width=\"5\" height=\"5\"/>")
                          + clippedImage.arg("outline", pngDataUri(QImage(2, 2, QImage::Format_RGB32))));
    QCOMPARE(ids(document->loops()), QStringList{"box"});
    QVERIFY(!document->isVirtualLoop("vloop_outline"));
}

void TestSvgDocument::rebuildDropsStaleVirtualLoops()
{
    auto document = parse(clippedImage.arg("outline", pngDataUri(QImage(2, 2, QImage::Format_RGB32))));
    QVERIFY(document->isVirtualLoop("vloop_outline"));

    // A shape made by hand has no parser to fill it in, so the outline and the closed flag are set
    // here; width and height alone would not make it a loop.
    auto rect = std::make_shared<SVGRect>();
    rect->id = "added";
    rect->path.addRect(0, 0, 5, 5);
    rect->isClosed = true;
    document->root->addChild(rect);
    // The loops and the lookup by id are worked out by the rebuild. The new rectangle is an
    // ordinary loop, so the rebuild has to drop the virtual loop found on the first pass from the
    // list, the id lookup and the table of source pictures alike.
    document->rebuildCache();

    QCOMPARE(ids(document->loops()), QStringList{"added"});
    // No id may report itself as a virtual loop once it is no longer a loop.
    QVERIFY(!document->isVirtualLoop("vloop_outline"));
    QVERIFY(!document->virtualLoopSourceImage("vloop_outline"));
    QVERIFY(!document->getElementById("vloop_outline"));
}

// Two rules meet here. A shape must be closed, which leaves out the line and the open polyline,
// and it must stand where shapes are drawn, which leaves out those in definitions, clip paths,
// text and symbols. The order of the result is that of the document, however deep a shape lies.
void TestSvgDocument::loopsExcludeDefsAndClipPaths()
{
    auto document = parse(
        "<defs><rect id=\"inDefs\" width=\"5\" height=\"5\"/></defs>"
        "<clipPath id=\"cp\"><circle id=\"inClip\" r=\"3\"/></clipPath>"
        "<g><circle id=\"shown\" r=\"3\"/><line id=\"line\" x2=\"4\"/><polyline id=\"open\" points=\"0 0 1 1\"/></g>"
        "<text><rect id=\"inText\" width=\"2\" height=\"2\"/></text>"
        "<a href=\"#x\"><rect id=\"linked\" width=\"2\" height=\"2\"/></a>"
        "<switch><rect id=\"switched\" width=\"2\" height=\"2\"/></switch>"
        "<symbol id=\"s\"><rect id=\"symbolic\" width=\"2\" height=\"2\"/></symbol>"
        "<g><g><rect id=\"deep\" width=\"2\" height=\"2\"/></g></g>");
    // Only what the renderer draws: the children of the root and of groups
    // (links and switches among them).
    QCOMPARE(ids(document->loops()), (QStringList{"shown", "linked", "switched", "deep"}));
    QVERIFY(document->getElementById("inDefs")->isInsideDefsOrClipPath());
    QVERIFY(document->getElementById("inClip")->isInsideDefsOrClipPath());
    QVERIFY(!document->getElementById("shown")->isInsideDefsOrClipPath());
}

void TestSvgDocument::documentWithoutRoot()
{
    SVGDocument document;
    // Without a root there is nothing to measure, and a fixed size of 100 x 100 is given. A root
    // that says nothing of its size is another case and gives 0 x 0, as the rows of documentSize
    // show.
    QCOMPARE(document.size(), QSizeF(100, 100));
    QVERIFY(document.allElements().isEmpty());
    QVERIFY(document.loops().isEmpty());
    QVERIFY(!document.getElementById("x"));
}

// An id given twice stays in the tree twice, but the lookup finds the element that comes later in
// the document, even when it lies deeper, as the circle does here.
void TestSvgDocument::duplicateIdsLastWins()
{
    auto document = parse("<rect id=\"same\" x=\"1\"/><g><circle id=\"same\" r=\"2\"/></g>");
    QCOMPARE(document->getElementById("same")->type, SVGElementType::Circle);
}

void TestSvgDocument::absoluteTransformAndHelpers()
{
    auto document = parse("<g transform=\"translate(10,0)\"><g transform=\"scale(2)\">"
                          "<rect id=\"r\" transform=\"translate(1,1)\" width=\"1\" height=\"1\"/></g></g>"
                          "<circle r=\"1\"/>");
    // The point (0, 0) goes to (1, 1) by the rectangle's own transform, to (2, 2) by the inner
    // group's scale and to (12, 2) by the outer group's move. In the opposite order it would land
    // elsewhere.
    const SVGElement *rect = document->getElementById("r");
    // Own transform first, then each ancestor's.
    QCOMPARE(rect->absoluteTransform().map(QPointF(0, 0)), QPointF(12, 2));
    // The local bounds leave out the element's own transform too: the move by (1, 1) does not show
    // in them.
    QCOMPARE(rect->localBounds(), QRectF(0, 0, 1, 1));

    // Elements outside a document have no id, and effectiveId makes one up for them. It has to
    // stay the same when asked again and differ between elements, or a list of ids could not tell
    // them apart.
    SVGGroup loose;
    QVERIFY(loose.effectiveId().startsWith("element_"));
    QCOMPARE(loose.effectiveId(), loose.effectiveId());
    SVGGroup other;
    QVERIFY(loose.effectiveId() != other.effectiveId());
    QCOMPARE(loose.tagName, QString("g"));
    QCOMPARE(loose.type, SVGElementType::Group);
}

// The rows go from usable values to unusable ones. Width and height decide when both can be used,
// then the view box, and when neither gives a size the result is 0 x 0. The third column is
// checked on its own, since a view box can be present and still be of no use.
void TestSvgDocument::documentSize_data()
{
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QSizeF>("expected");
    QTest::addColumn<bool>("hasViewBox");

    QTest::newRow("width and height hold, with a view box") << "width=\"10\" height=\"20\" viewBox=\"0 0 70 110\""
                                                            << QSizeF(10, 20) << true;
    // A percentage has nothing to refer to at the root, so this width does not count as a size and
    // the view box gives both sides.
    QTest::newRow("view box alone") << "width=\"100%\" viewBox=\"0 0 70 110\"" << QSizeF(70, 110) << true;
    QTest::newRow("view box with commas") << "viewBox=\"1,2,30,40\"" << QSizeF(30, 40) << true;
    QTest::newRow("short view box ignored") << "width=\"10\" height=\"20\" viewBox=\"0 0 70\"" << QSizeF(10, 20) << false;
    QTest::newRow("width and height with units") << "width=\"10mm\" height=\"20px\"" << QSizeF(37.795276, 20) << false;
    // No size, and nothing drawn whose bounds could give one.
    QTest::newRow("zero height") << "width=\"10\" height=\"0\"" << QSizeF(0, 0) << false;
    QTest::newRow("nothing") << "" << QSizeF(0, 0) << false;
    QTest::newRow("non-finite view box parts read as 0") << "viewBox=\"0 0 inf nan\"" << QSizeF(0, 0) << true;
    // An empty or unreadable view box says nothing of the size: the width
    // and height do when both are usable, and otherwise nothing does.
    QTest::newRow("empty view box, width and height")
        << "width=\"301\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF(301, 203) << true;
    QTest::newRow("unreadable view box, width and height")
        << "width=\"301\" height=\"203\" viewBox=\"nan nan nan nan\"" << QSizeF(301, 203) << true;
    QTest::newRow("negative view box, width and height")
        << "width=\"30\" height=\"20\" viewBox=\"0 0 -5 10\"" << QSizeF(30, 20) << true;
    QTest::newRow("empty view box, zero width") << "width=\"0\" height=\"203\" viewBox=\"0 0 0 0\"" << QSizeF(0, 0) << true;
}

void TestSvgDocument::documentSize()
{
    QFETCH(QString, attributes);
    QFETCH(QSizeF, expected);
    QFETCH(bool, hasViewBox);
    auto document = parse("", attributes);
    QCOMPARE(document->size(), expected);
    // The flag tells that four parts were given, not that they make a usable box: "nan nan nan
    // nan" sets it, three good numbers do not. Code that divides by the view box's sides therefore
    // cannot rely on the flag alone.
    QCOMPARE(document->root->hasViewBox, hasViewBox);
}

// A square view box of 100 meets a drawing of 300 x 100. Fitted whole, the scale is min(3, 1) = 1
// and 300 units show across: 200 too many, which go to both sides (left edge -100), to the right
// (0) or to the left (-200). Cut, the scale is 3 and 100 / 3 units show down; centred, the top
// edge is (100 - 33.3) / 2 = 33.3. Stretched, the box stays as it is.
void TestSvgDocument::viewBoxFittedIntoWidthAndHeight_data()
{
    QTest::addColumn<QString>("aspect");
    QTest::addColumn<QRectF>("shown");

    QTest::newRow("usual: centred") << "" << QRectF(-100, 0, 300, 100);
    QTest::newRow("unreadable: centred") << "xMidYMid cut" << QRectF(-100, 0, 300, 100);
    QTest::newRow("left") << "xMinYMin meet" << QRectF(0, 0, 300, 100);
    // Without the second word the view box is fitted whole, as with "meet".
    QTest::newRow("right") << "xMaxYMax" << QRectF(-200, 0, 300, 100);
    QTest::newRow("cut, centred") << "xMidYMid slice" << QRectF(0, 100 / 3.0, 100, 100 / 3.0);
    // Stray spaces and a leading "defer" must not spoil the reading; a value that is split at
    // single spaces would fail here.
    QTest::newRow("cut, top") << " defer  xMinYMin  slice " << QRectF(0, 0, 100, 100 / 3.0);
    QTest::newRow("stretched") << "none" << QRectF(0, 0, 100, 100);
}

// The view box is fitted into the drawing's width and height as its
// preserveAspectRatio says: what is shown is all of them.
void TestSvgDocument::viewBoxFittedIntoWidthAndHeight()
{
    QFETCH(QString, aspect);
    QFETCH(QRectF, shown);
    auto document =
        parse("", QStringLiteral("width=\"300\" height=\"100\" viewBox=\"0 0 100 100\" preserveAspectRatio=\"%1\"").arg(aspect));
    QCOMPARE(document->size(), QSizeF(300, 100));
    // The document gives the part of the plane that shows, already widened or cut to the shape of
    // the drawing, and not the four numbers of the attribute.
    const QRectF viewBox = document->viewBox();
    QVERIFY2(std::abs(viewBox.left() - shown.left()) < 1e-9 && std::abs(viewBox.top() - shown.top()) < 1e-9
                 && std::abs(viewBox.width() - shown.width()) < 1e-9 && std::abs(viewBox.height() - shown.height()) < 1e-9,
             qPrintable(QStringLiteral("%1,%2 %3 x %4").arg(viewBox.left()).arg(viewBox.top()).arg(viewBox.width()).arg(viewBox.height())));
}

// Elements without an id are numbered in the order they are opened, a group before its children.
// An element with an id uses up no number, so the circle after "named" is auto_2. The root stays
// without an id, and mid(1) leaves it out of the comparison.
void TestSvgDocument::autoIdsInDocumentOrder()
{
    SVGParser parser;
    auto document = parser.parse("<svg><g><rect/><rect id=\"named\"/></g><circle/></svg>");
    QVERIFY(document->root->id.isEmpty());
    QCOMPARE(ids(document->allElements()).mid(1), (QStringList{"auto_0", "auto_1", "named", "auto_2"}));
    // The counter carries on with the next document of the same parser.
    auto second = parser.parse("<svg><g/></svg>");
    QCOMPARE(second->root->children.first()->id, QString("auto_3"));
}

// One element of each drawn kind, checked for its class, its outline and whether it counts as
// closed. The number of path elements tells the outlines apart more sharply than bounds would,
// since a rounded and a plain rectangle have the same bounds.
void TestSvgDocument::elementKindsAndOutlines()
{
    auto document = parse(
        "<rect id=\"r\" x=\"1\" y=\"2\" width=\"3\" height=\"4\"/>"
        "<rect id=\"rr\" width=\"10\" height=\"10\" rx=\"2\" ry=\"3\"/>"
        "<rect id=\"rxOnly\" width=\"10\" height=\"10\" rx=\"2\"/>"
        "<circle id=\"c\" cx=\"5\" cy=\"6\" r=\"2\"/>"
        "<ellipse id=\"e\" cx=\"5\" cy=\"6\" rx=\"3\" ry=\"1\"/>"
        "<line id=\"l\" x1=\"1\" y1=\"2\" x2=\"3\" y2=\"4\"/>"
        "<polyline id=\"pl\" points=\"0,0 5,0 5,5\"/>"
        "<polygon id=\"pg\" points=\"0,0 5,0 5,5\" fill-rule=\"evenodd\"/>"
        "<path id=\"p\" d=\"M0 0 L1 1\"/>"
        "<use id=\"u\" href=\"#r\" width=\"7\" height=\"8\"/>");

    auto *rect = byId<SVGRect>(document, "r");
    QVERIFY(rect);
    QCOMPARE(rect->localBounds(), QRectF(1, 2, 3, 4));
    QVERIFY(rect->isClosed);
    // A plain rectangle is a move and four lines, the last one back to the start. More elements
    // than these five mean that the corners are curves.
    QCOMPARE(rect->path.elementCount(), 5);
    // Rounded corners produce curves; a single radius stands for both.
    QVERIFY(byId<SVGRect>(document, "rr")->path.elementCount() > 5);
    QCOMPARE(byId<SVGRect>(document, "rxOnly")->ry, 2.0);
    QVERIFY(byId<SVGRect>(document, "rxOnly")->path.elementCount() > 5);

    auto *circle = byId<SVGCircle>(document, "c");
    QCOMPARE(circle->localBounds(), QRectF(3, 4, 4, 4));
    QVERIFY(circle->isClosed);
    QCOMPARE(byId<SVGEllipse>(document, "e")->localBounds(), QRectF(2, 5, 6, 2));

    auto *line = byId<SVGLine>(document, "l");
    QCOMPARE(line->localBounds(), QRectF(1, 2, 2, 2));
    QVERIFY(!line->isClosed);

    auto *polyline = byId<SVGPolyline>(document, "pl");
    // The same three points give three path elements as a polyline and four as a polygon, because
    // the polygon has the line back to its start added. That line is also what makes the one
    // closed and the other not.
    QCOMPARE(polyline->points.size(), 3);
    QVERIFY(!polyline->isClosed);
    QCOMPARE(polyline->path.elementCount(), 3);

    auto *polygon = byId<SVGPolygon>(document, "pg");
    QVERIFY(polygon->isClosed);
    QCOMPARE(polygon->path.elementCount(), 4);
    // The fill rule is carried by the outline itself, so whatever fills or tests the path later
    // follows it without looking at the style. Without the attribute the winding rule holds.
    QCOMPARE(polygon->path.fillRule(), Qt::OddEvenFill);
    QCOMPARE(polyline->path.fillRule(), Qt::WindingFill);

    auto *path = byId<SVGPath>(document, "p");
    QCOMPARE(path->d, QString("M0 0 L1 1"));

    auto *use = byId<SVGUseElement>(document, "u");
    QCOMPARE(use->width, 7.0);
    QCOMPARE(use->height, 8.0);
    // The reference is stored without its leading #, ready to be looked up as an id.
    QCOMPARE(use->href, QString("r"));

    // The kinds are pinned as numbers, so one put in before the last shifts it and fails here. New
    // kinds change these values knowingly or not at all.
    QCOMPARE(int(SVGElementType::Root), 0);
    QCOMPARE(int(SVGElementType::Other), 13);
    QCOMPARE(document->root->tagName, QString("svg"));
}

// A path counts as closed by its closing command and not by its shape or fill. The command alone
// is not enough either: "Z" without a point before it leaves nothing to close, and the element is
// no loop.
void TestSvgDocument::pathClosedOnlyWithZ()
{
    auto document = parse("<path id=\"open\" d=\"M0 0 L10 0 L10 10\"/><path id=\"closed\" d=\"M0 0 L10 0 L10 10z\"/>"
                          "<path id=\"empty\" d=\"Z\"/>");
    QVERIFY(!document->getElementById("open")->isClosed);
    QVERIFY(document->getElementById("closed")->isClosed);
    QVERIFY(!document->getElementById("empty")->isClosed);
    QCOMPARE(ids(document->loops()), QStringList{"closed"});
}

// A polygon is closed by its kind, whatever its points say, so a loop can have an empty outline.
// Code that walks through the loops must be ready for a path without elements and for empty
// bounds.
void TestSvgDocument::emptyPolygonIsLoop()
{
    auto document = parse("<polygon id=\"pg\" points=\"\"/>");
    const SVGElement *polygon = document->getElementById("pg");
    QVERIFY(polygon->isClosed);
    QVERIFY(polygon->path.isEmpty());
    QCOMPARE(ids(document->loops()), QStringList{"pg"});
}

// Three outcomes are told apart. "none" and a url switch the paint off; a value written like a
// colour function or a hex colour but wrong in its content gives black; a word that is no colour,
// or an empty value, is passed over and leaves the inherited paint.
void TestSvgDocument::colours_data()
{
    QTest::addColumn<QString>("fill");
    QTest::addColumn<bool>("hasFill");
    QTest::addColumn<QColor>("colour");

    QTest::newRow("short hex") << "#f00" << true << QColor(255, 0, 0);
    QTest::newRow("long hex") << "#00ff00" << true << QColor(0, 255, 0);
    QTest::newRow("keyword") << " blue " << true << QColor(0, 0, 255);
    QTest::newRow("transparent") << "transparent" << true << QColor(Qt::transparent);
    QTest::newRow("rgb integers") << "rgb(1, 2,3)" << true << QColor(1, 2, 3);
    QTest::newRow("rgb percent") << "rgb(100%,0%,50%)" << true << QColor::fromRgbF(1, 0, 0.5f);
    QTest::newRow("rgb percent clamped") << "rgb(200%,0%,0%)" << true << QColor::fromRgbF(1, 0, 0);
    // As CSS reads them: out of range is held in range.
    QTest::newRow("rgb out of range") << "rgb(300,0,-5)" << true << QColor(255, 0, 0);
    QTest::newRow("rgb huge") << "rgb(99999999999999999999,0,0)" << true << QColor(255, 0, 0);
    QTest::newRow("none") << "none" << false << QColor(Qt::transparent);
    // No paint is set for a reference, and the colour is an invalid QColor, unlike the transparent
    // one that "none" leaves behind.
    QTest::newRow("gradient") << "url(#g)" << false << QColor();
    QTest::newRow("rgba") << "rgba(1,2,3,0.5)" << true << QColor::fromRgbF(1 / 255.f, 2 / 255.f, 3 / 255.f, 0.5f);
    // The percentages and the slash are the newer notation: 51 of 255 is 0.2, and 20% after the
    // slash is the alpha.
    QTest::newRow("rgb with spaces and a slash") << "rgb(0 51 255 / 20%)" << true << QColor::fromRgbF(0, 0.2f, 1, 0.2f);
    QTest::newRow("rgb mixing numbers and percentages") << "rgb(50%,10,10)" << true << QColor(Qt::black);
    QTest::newRow("hsl") << "HSL(240, 100%, 50%)" << true << QColor(0, 0, 255);
    // A hue runs around the circle, so -120 degrees is the same as 240, which is blue.
    QTest::newRow("hsla negative hue") << "hsla(-120 100% 50% / 0.5)" << true << QColor::fromRgbF(0, 0, 1, 0.5f);
    QTest::newRow("hsl without percent") << "hsl(120,100,25)" << true << QColor(Qt::black);
    // A short hex colour doubles its digits, the alpha among them: c becomes cc, which is 204.
    QTest::newRow("#rgba") << "#f00c" << true << QColor(255, 0, 0, 204);
    // The alpha stands last in an SVG colour, while QColor reads eight digits with the alpha
    // first. Given to QColor as it stands, this text would come out as an invisible blue instead
    // of a half transparent green.
    QTest::newRow("#rrggbbaa, not Qt's #aarrggbb") << "#00ff0080" << true << QColor(0, 255, 0, 128);
    QTest::newRow("nine hex digits") << "#123456789" << true << QColor(Qt::black);
    QTest::newRow("keyword in capitals") << "ReD" << true << QColor(255, 0, 0);
    QTest::newRow("currentColor without color") << "currentColor" << true << QColor(Qt::black);
    // Not a colour: the declaration is passed over, and the inherited paint
    // (black here) stays, as other programs draw it.
    QTest::newRow("empty") << "" << true << QColor(Qt::black);
    QTest::newRow("unknown word") << "bogus" << true << QColor(Qt::black);
}

// The same text is used as fill and as stroke, so the two must be read alike: a case handled for
// one of them only shows as a difference between the rows' values and the style.
void TestSvgDocument::colours()
{
    QFETCH(QString, fill);
    QFETCH(bool, hasFill);
    QFETCH(QColor, colour);
    // The group's black stroke stands for the inherited paint, as black is the fill's.
    auto document = parse(QStringLiteral("<g stroke=\"black\"><rect id=\"r\" fill=\"%1\" stroke=\"%1\"/></g>").arg(fill));
    const SVGStyle &style = document->getElementById("r")->style;
    QCOMPARE(style.hasFill, hasFill);
    QCOMPARE(style.fillColor, colour);
    QCOMPARE(style.hasStroke, hasFill);
    QCOMPARE(style.strokeColor, colour);
}

// The second column is what the number reader gives, the third what a stroke makes of the same
// text. They part where the text is no length or is negative: the reader gives 0 or the negative
// value, and the stroke keeps its default width of 1.
void TestSvgDocument::lengths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("expected");
    // A stroke width that is not a length, or is negative, is passed over.
    QTest::addColumn<double>("strokeWidth");

    QTest::newRow("plain") << "12.5" << 12.5 << 12.5;
    QTest::newRow("px") << "10px" << 10.0 << 10.0;
    QTest::newRow("percent of no size") << "50%" << 50.0 << 50.0;
    QTest::newRow("cm") << " 2cm" << 75.590551 << 75.590551;
    // Units are matched without regard to case. The scale is 96 units to the inch of 25.4 mm, from
    // which the rows below follow as well: half an inch is 48, 3 points are 3 x 96 / 72 = 4 and 2
    // picas are 2 x 16 = 32.
    QTest::newRow("mm in capitals") << "25.4MM" << 96.0 << 96.0;
    QTest::newRow("in") << "0.5in" << 48.0 << 48.0;
    QTest::newRow("pt") << "3pt" << 4.0 << 4.0;
    QTest::newRow("pc") << "2pc" << 32.0 << 32.0;
    QTest::newRow("exponent") << "1e2" << 100.0 << 100.0;
    // Just the small e starts an exponent. Here the number ends at the 1, and the rest is an
    // unknown unit, which leaves the value as it is.
    QTest::newRow("upper-case E is a unit") << "1E2" << 1.0 << 1.0;
    // An e without digits after it does not belong to the number, or "3em" could not be read at
    // all. The unit em is not converted, so the result is 3.
    QTest::newRow("exponent marker alone") << "3em" << 3.0 << 3.0;
    QTest::newRow("signed") << "-4" << -4.0 << 1.0;
    // The text is refused as a whole; it does not count as 1.2 with something behind it.
    QTest::newRow("two points") << "1.2.3" << 0.0 << 1.0;
    QTest::newRow("letters") << "abc" << 0.0 << 1.0;
    QTest::newRow("empty") << "" << 0.0 << 1.0;
    QTest::newRow("overflow") << "1e999" << 0.0 << 1.0;
}

void TestSvgDocument::lengths()
{
    QFETCH(QString, text);
    QFETCH(double, expected);
    QFETCH(double, strokeWidth);
    // No group stands around the rectangle, so a stroke width that is passed over shows as the
    // default and not as an inherited value.
    auto document = parse(QStringLiteral("<rect id=\"r\" width=\"%1\" stroke-width=\"%1\"/>").arg(text));
    QCOMPARE(byId<SVGRect>(document, "r")->width, expected);
    QCOMPARE(document->getElementById("r")->style.strokeWidth, strokeWidth);
    // The static reader is asked as well, so a change in it shows apart from one in the way
    // attributes are read.
    QCOMPARE(SVGParser::parseLengthValue(text), expected);
}

void TestSvgDocument::styleAttributeWinsAndInherits()
{
    // The "styled" rectangle names its fill three times: the attribute, then two declarations, of
    // which the later wins. The broken declarations in between must be skipped without losing
    // those after them, which is why the opacity stands last.
    auto document = parse(
        "<g id=\"g\" fill=\"red\" opacity=\"0.5\" mix-blend-mode=\"multiply\" stroke-linecap=\"round\">"
        "  <rect id=\"plain\"/>"
        "  <rect id=\"own\" fill=\"blue\"/>"
        "  <rect id=\"styled\" fill=\"blue\" style=\"fill: lime; fill:#123456 ;stroke:red;stroke-width:3px;"
        "     stroke-linecap:square; bogus; a:b:c; opacity: 0.25\"/>"
        "  <rect id=\"pct\" opacity=\"50%\" fill-opacity=\"0.3\" stroke-opacity=\"0.2\" stroke-linejoin=\"bevel\""
        "     stroke-miterlimit=\"7\" fill-rule=\"evenodd\" display=\"none\"/>"
        "</g>");
    const SVGStyle &plain = document->getElementById("plain")->style;
    QCOMPARE(plain.fillColor, QColor(Qt::red));
    // Opacity and blend mode stay with the group, which is drawn as a whole
    // with them: a child carried them over would apply them twice.
    QCOMPARE(document->getElementById("g")->style.opacity, 0.5);
    QCOMPARE(document->getElementById("g")->style.mixBlendMode, QString("multiply"));
    QCOMPARE(plain.opacity, 1.0);
    QCOMPARE(plain.mixBlendMode, QString("normal"));
    // The line cap is inherited, unlike opacity and blend mode: it is a property of the stroke and
    // not of the finished picture.
    QCOMPARE(plain.lineCap, Qt::RoundCap);

    QCOMPARE(document->getElementById("own")->style.fillColor, QColor(Qt::blue));

    const SVGStyle &styled = document->getElementById("styled")->style;
    QCOMPARE(styled.fillColor, QColor("#123456"));
    QVERIFY(styled.hasStroke);
    QCOMPARE(styled.strokeColor, QColor(Qt::red));
    QCOMPARE(styled.strokeWidth, 3.0);
    // A declaration wins over the attribute, for caps as for paint.
    QCOMPARE(styled.lineCap, Qt::SquareCap);
    QCOMPARE(styled.opacity, 0.25);

    const SVGElement *pct = document->getElementById("pct");
    // A percentage is read as a share of one, so 50% is 0.5. The three opacities are kept apart in
    // the style and not multiplied together.
    QCOMPARE(pct->style.opacity, 0.5);
    QCOMPARE(pct->style.fillOpacity, 0.3);
    QCOMPARE(pct->style.strokeOpacity, 0.2);
    QCOMPARE(pct->style.lineJoin, Qt::BevelJoin);
    QCOMPARE(pct->style.miterLimit, 7.0);
    QCOMPARE(pct->style.display, QString("none"));
    QCOMPARE(pct->path.fillRule(), Qt::OddEvenFill);

    // The root keeps the default style.
    const SVGStyle defaults;
    // The defaults are compared with a fresh SVGStyle, so the values that the group sets must not
    // have changed the root's style on the way.
    QCOMPARE(document->root->style.fillColor, defaults.fillColor);
    QVERIFY(!defaults.hasStroke);
    QCOMPARE(defaults.miterLimit, 4.0);
    QCOMPARE(defaults.fillRule, QString("nonzero"));
}

// A use is given a copy of its target's outline and a style made from both elements. The copies
// are made in document order, so what a use of another use receives depends on which of the two
// stands first.
void TestSvgDocument::useCopiesTargetOutlineAndStyle()
{
    auto document = parse(
        "<defs><rect id=\"box\" width=\"10\" height=\"10\" fill=\"green\" stroke=\"red\" stroke-width=\"4\""
        "       fill-rule=\"evenodd\" opacity=\"0.4\" transform=\"scale(3)\"/></defs>"
        "<use id=\"moved\" x=\"5\" y=\"5\" href=\"#box\"/>"
        "<use id=\"legacy\" xlink:href=\"#box\" fill=\"blue\"/>"
        "<use id=\"chain\" href=\"#moved\"/>"
        "<use id=\"early\" href=\"#late\"/><use id=\"late\" href=\"#box\"/>"
        "<g opacity=\"0.5\"><use id=\"faded\" href=\"#box\" opacity=\"0.5\"/></g>");

    // The box of 10 x 10 grows to 30 x 30 by its own scale(3) and is then moved by (5, 5). The
    // other way round, the move would be scaled too and the copy would start at (15, 15).
    auto *moved = byId<SVGUseElement>(document, "moved");
    QVERIFY(moved->resolved);
    QVERIFY(moved->isClosed);
    // The target's own transform applies inside the copy, which x and y move,
    // as other programs draw it.
    QCOMPARE(moved->localBounds(), QRectF(5, 5, 30, 30));
    QCOMPARE(moved->style.fillColor, QColor("green"));
    QCOMPARE(moved->style.strokeColor, QColor(Qt::red));
    QCOMPARE(moved->style.strokeWidth, 4.0);
    // Without an opacity on the use, the target's 0.4 remains. For "faded" the use's own 0.5 is
    // multiplied in, 0.4 x 0.5 = 0.2; with the group's 0.5 as well it would be 0.1.
    QCOMPARE(moved->style.opacity, 0.4);
    QCOMPARE(moved->path.fillRule(), Qt::OddEvenFill);
    // The copy is drawn with the target's opacity within the use's own; the
    // group's applies to the group.
    QCOMPARE(byId<SVGUseElement>(document, "faded")->style.opacity, 0.2);

    // What the target sets itself wins over what the use sets.
    auto *legacy = byId<SVGUseElement>(document, "legacy");
    QCOMPARE(legacy->href, QString("box"));
    QCOMPARE(legacy->style.fillColor, QColor("green"));
    QVERIFY(legacy->style.hasStroke);

    // A use of an earlier, resolved use copies its (moved) outline, and
    // what the copy sets.
    QCOMPARE(byId<SVGUseElement>(document, "chain")->localBounds(), QRectF(5, 5, 30, 30));
    QCOMPARE(byId<SVGUseElement>(document, "chain")->style.fillColor, QColor("green"));
    // A use of a later use copies it before it was resolved: nothing.
    QVERIFY(byId<SVGUseElement>(document, "early")->path.isEmpty());

    // A use that copied a closed outline is a loop of its own. The box itself is missing, as it
    // stands in the definitions, and "early" is missing because it has no outline.
    QCOMPARE(ids(document->loops()), (QStringList{"moved", "legacy", "chain", "late", "faded"}));

    // What the target does not set comes from around the use, not from
    // where the target stands; currentColor is the colour there.
    document = parse("<defs><g fill=\"blue\" color=\"yellow\" stroke=\"black\"><rect id=\"plain\" width=\"4\" height=\"4\"/>"
                     "<rect id=\"current\" width=\"4\" height=\"4\" fill=\"currentColor\"/></g></defs>"
                     "<g stroke-width=\"3\"><use id=\"fromUse\" href=\"#plain\" fill=\"red\"/></g>"
                     "<use id=\"colourOfUse\" href=\"#current\" color=\"#00ff00\"/>");
    // The rectangle sets no fill, so the red of the use holds and not the blue of the group around
    // the target. For the same reason there is no stroke, though that group has one, while the
    // width of 3 comes from the group around the use.
    auto *fromUse = byId<SVGUseElement>(document, "fromUse");
    QCOMPARE(fromUse->style.fillColor, QColor(Qt::red));
    QVERIFY(!fromUse->style.hasStroke);
    QCOMPARE(fromUse->style.strokeWidth, 3.0);
    QCOMPARE(byId<SVGUseElement>(document, "colourOfUse")->style.fillColor, QColor(0, 255, 0));
}

// A use may name nothing, an unknown id, another use that leads back to it, or a group it stands
// in. Reading must end in each case and leave the outline empty, and an empty use is no loop.
void TestSvgDocument::useWithoutTargetOrCycleStaysEmpty()
{
    auto document = parse("<use id=\"missing\" href=\"#nothing\"/>"
                          "<use id=\"a\" href=\"#b\"/><use id=\"b\" href=\"#a\"/>"
                          "<g id=\"self\"><use id=\"inner\" href=\"#self\"/></g>"
                          "<use id=\"blank\"/>");
    auto *missing = byId<SVGUseElement>(document, "missing");
    QVERIFY(!missing->resolved);
    QVERIFY(missing->path.isEmpty());
    QVERIFY(byId<SVGUseElement>(document, "a")->path.isEmpty());
    QVERIFY(byId<SVGUseElement>(document, "b")->path.isEmpty());
    QVERIFY(byId<SVGUseElement>(document, "inner")->path.isEmpty());
    QVERIFY(!byId<SVGUseElement>(document, "blank")->resolved);
    QVERIFY(document->loops().isEmpty());
}

void TestSvgDocument::clipPathUnionOfChildren_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QList<QPointF>>("inside");
    QTest::addColumn<QList<QPointF>>("outside");

    // The second rectangle is moved to 20 to 30, and the gap at 15 stays outside. A group is no
    // shape a clip path takes, so the large rectangle inside it adds nothing, and (50, 50) stays
    // outside.
    QTest::newRow("shapes apart, each under its transform")
        << "<clipPath id=\"cp\"><rect width=\"10\" height=\"10\"/><rect width=\"10\" height=\"10\" transform=\"translate(20,0)\"/>"
           "<g><rect width=\"100\" height=\"100\"/></g></clipPath>"
        << QList<QPointF>{{5, 5}, {25, 5}} << QList<QPointF>{{15, 5}, {50, 50}};
    // The two shapes run in opposite directions. Simply put into one path under the winding rule,
    // they would cancel out between 10 and 20 and leave a hole there; the point (15, 5) finds
    // that.
    QTest::newRow("overlapping shapes: their union")
        << "<clipPath id=\"cp\"><rect width=\"20\" height=\"10\"/><path d=\"M30 0 L10 0 L10 10 L30 10 Z\"/></clipPath>"
        << QList<QPointF>{{5, 5}, {15, 5}, {25, 5}} << QList<QPointF>{{35, 5}};
    // Both squares of the path run the same way, so the hole at (15, 15) comes from the even-odd
    // rule alone. The circle beside it has the other rule, and joining the two must keep the hole.
    QTest::newRow("even-odd clip rule, and a shape of another rule beside it")
        << "<clipPath id=\"cp\"><path clip-rule=\"evenodd\" d=\"M0 0 H30 V30 H0 Z M10 10 H20 V20 H10 Z\"/>"
           "<circle cx=\"45\" cy=\"15\" r=\"5\"/></clipPath>"
        << QList<QPointF>{{5, 5}, {45, 15}} << QList<QPointF>{{15, 15}, {35, 15}};
    // Scaled by 2 and then moved by 100, the square covers 100 to 120 across and 0 to 20 down. The
    // point (5, 5), inside the shape as written, has to be outside.
    QTest::newRow("the clip path's own transform")
        << "<clipPath id=\"cp\" transform=\"translate(100 0) scale(2)\"><rect width=\"10\" height=\"10\"/></clipPath>"
        << QList<QPointF>{{115, 15}} << QList<QPointF>{{5, 5}, {125, 5}};
    // The use moves the circle's centre from (10, 10) to (30, 10), so the place where it was
    // defined stays outside. Shapes that are not displayed or are hidden take no part in the
    // union.
    QTest::newRow("a use and a shape not displayed")
        << "<defs><circle id=\"k\" cx=\"10\" cy=\"10\" r=\"5\"/></defs><clipPath id=\"cp\"><use href=\"#k\" x=\"20\"/>"
           "<rect width=\"10\" height=\"10\" display=\"none\"/><rect y=\"30\" width=\"10\" height=\"10\" "
           "visibility=\"hidden\"/></clipPath>"
        << QList<QPointF>{{30, 10}} << QList<QPointF>{{10, 10}, {5, 5}, {5, 35}};
    // On the clip path itself, or around it, display has no effect: a clip path is not drawn in
    // any case, and a reference to it still has to work.
    QTest::newRow("display none on the clip path and around it")
        << "<defs style=\"display:none\"><clipPath id=\"cp\" display=\"none\"><rect width=\"10\" height=\"10\"/></clipPath></defs>"
        << QList<QPointF>{{5, 5}} << QList<QPointF>{{15, 5}};
}

void TestSvgDocument::clipPathUnionOfChildren()
{
    QFETCH(QString, body);
    QFETCH(QList<QPointF>, inside);
    QFETCH(QList<QPointF>, outside);
    auto document = parse(body);
    auto *clip = byId<SVGClipPathElement>(document, "cp");
    // The joined outline is kept in clipPath. The path that other elements draw stays empty, so
    // the clip path cannot be painted like a shape by mistake.
    QVERIFY(clip->path.isEmpty());
    QVERIFY(!clip->leftOut);
    for (const QPointF &point : inside)
        QVERIFY2(clip->clipPath.contains(point), qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
    for (const QPointF &point : outside)
        QVERIFY2(!clip->clipPath.contains(point), qPrintable(QStringLiteral("%1,%2").arg(point.x()).arg(point.y())));
}

void TestSvgDocument::embeddedImages()
{
    QImage pixel(1, 1, QImage::Format_ARGB32);
    pixel.fill(Qt::red);
    QString uri = pngDataUri(pixel);
    // Invalid Base64 characters are skipped.
    uri.insert(uri.indexOf(',') + 3, "!!\n ");
    // The cases in turn: a reference with text after it, of which just the id is kept; a file
    // name, which is stored but not loaded; an empty href beside a filled xlink:href; valid Base64
    // that is no picture; and a data URI without a comma and so without data. The last two must
    // give a null image.
    auto document = parse(QStringLiteral("<image id=\"data\" x=\"1\" y=\"2\" href=\"%1\" clip-path=\"url(#outline) junk\"/>"
                                         "<image id=\"file\" href=\"picture.png\"/>"
                                         "<image id=\"legacy\" xlink:href=\"%1\" href=\"\"/>"
                                         "<image id=\"broken\" href=\"data:image/png;base64,AAAA\"/>"
                                         "<image id=\"nocomma\" href=\"data:image/png\"/>")
                              .arg(uri));
    auto *data = byId<SVGImageElement>(document, "data");
    QCOMPARE(data->image.size(), QSize(1, 1));
    QCOMPARE(data->image.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(data->clipPathId, QString("outline"));
    QCOMPARE(data->x, 1.0);
    QVERIFY(byId<SVGImageElement>(document, "file")->image.isNull());
    QCOMPARE(byId<SVGImageElement>(document, "file")->href, QString("picture.png"));
    QCOMPARE(byId<SVGImageElement>(document, "legacy")->image.size(), QSize(1, 1));
    QVERIFY(byId<SVGImageElement>(document, "broken")->image.isNull());
    QVERIFY(byId<SVGImageElement>(document, "nocomma")->image.isNull());
    QVERIFY(byId<SVGImageElement>(document, "file")->clipPathId.isEmpty());
}

// Elements without a class of their own become Other and keep their tag name and children. Text
// between tags is no child, so the text element has one child, the tspan. An inner svg is such an
// element too: the root kind is for the outermost one.
void TestSvgDocument::otherElementsKeepContent()
{
    auto document = parse("<text id=\"t\">Hello<tspan id=\"s\"/></text><svg id=\"nested\"><rect id=\"r\"/></svg>"
                          "<defs id=\"d\"/>");
    const SVGElement *text = document->getElementById("t");
    QCOMPARE(text->type, SVGElementType::Other);
    QCOMPARE(text->tagName, QString("text"));
    QCOMPARE(text->children.size(), 1);
    QCOMPARE(document->getElementById("nested")->type, SVGElementType::Other);
    QCOMPARE(document->getElementById("r")->parent, document->getElementById("nested"));
    QCOMPARE(document->getElementById("d")->type, SVGElementType::Defs);
    QCOMPARE(document->getElementById("d")->tagName, QString("defs"));
}

// A file that cannot be opened gives no document at all, and a message with its path. That differs
// from unreadable content, where a document comes back. The same parser must then read a good
// file.
void TestSvgDocument::missingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("absent.svg");
    SVGParser parser;
    QVERIFY(!parser.parseFile(path));
    QCOMPARE(parser.errorString(), QStringLiteral("Cannot open file: ") + path);

    const QString present = dir.filePath("present.svg");
    QFile file(present);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<svg width=\"3\" height=\"4\"><rect/></svg>");
    // Closing writes out what is still buffered; the parser opens the file by its name and would
    // otherwise find it empty.
    file.close();
    auto document = parser.parseFile(present);
    QVERIFY(document && document->root);
    QCOMPARE(document->size(), QSizeF(3, 4));
}

void TestSvgDocument::malformedAndTruncatedXml()
{
    SVGParser parser;
    // The text breaks off inside a tag with two elements still open. An error is reported, yet the
    // document comes back with its root, so callers can show what there is; whether the read was
    // complete is told by errorString.
    auto truncated = parser.parse("<svg><rect id=\"a\" width=\"4\" height=\"4\"/><g><circle id=\"b\" r=\"2\"/><pa");
    QVERIFY(!parser.errorString().isEmpty());
    QVERIFY(truncated->root);
    // What was read before the error is complete: outlines and caches.
    QVERIFY(truncated->getElementById("b"));
    QCOMPARE(ids(truncated->loops()), (QStringList{"a", "b"}));

    auto mismatched = parser.parse("<svg><g><rect id=\"x\"/></path></svg>");
    QVERIFY(!parser.errorString().isEmpty());
    QVERIFY(mismatched->getElementById("x"));

    // Content after the root is ignored.
    auto trailing = parser.parse("<svg><rect id=\"one\"/></svg><svg><rect id=\"two\"/></svg>");
    QVERIFY(trailing->getElementById("one"));
    QVERIFY(!trailing->getElementById("two"));
}

// The parser is used again after a failed read. The message belongs to the last read, and the
// groups left open by the first must not reach into the second.
void TestSvgDocument::errorDoesNotLeakIntoNextParse()
{
    SVGParser parser;
    parser.parse("<svg><g>");
    QVERIFY(!parser.errorString().isEmpty());
    auto document = parser.parse("<svg><rect/></svg>");
    QVERIFY(document->root);
    QVERIFY2(parser.errorString().isEmpty(), qPrintable(parser.errorString()));
}

void TestSvgDocument::noSvgElement()
{
    SVGParser parser;
    // The document is there, but its root is null, so checking the returned pointer is not enough
    // before the root is used. Empty input behaves the same and gives a reason too.
    auto document = parser.parse("<html><body/></html>");
    QVERIFY(document);
    QVERIFY(!document->root);
    // The reason is given: XML that is well formed but holds no drawing.
    QVERIFY2(parser.errorString().contains("no svg element"), qPrintable(parser.errorString()));
    QVERIFY(parser.parse(QByteArray())->root == nullptr);
    QVERIFY(!parser.errorString().isEmpty());
}

void TestSvgDocument::deepNestingIsCut()
{
    // Far deeper than any walk by recursion could follow on an ordinary stack. The parser has to
    // stop taking in levels while it still reads past them, so that the closing tags pair up and
    // the circle after the branch is found.
    const int depth = 100000;
    QByteArray text = "<svg>";
    for (int i = 0; i < depth; ++i)
        text += "<g>";
    text += "<rect width=\"1\" height=\"1\"/>";
    for (int i = 0; i < depth; ++i)
        text += "</g>";
    text += "<circle id=\"after\" r=\"1\"/></svg>";

    SVGParser parser;
    auto document = parser.parse(text);
    QVERIFY(document->root);
    QVERIFY(parser.errorString().contains("nested"));
    // Everything after the deep branch is still read.
    QVERIFY(document->getElementById("after"));
    // Follows the first child down to the last level kept. A loop does this and not recursion, so
    // the test itself would survive a tree that was not cut.
    int levels = 0;
    for (const SVGElement *e = document->root.get(); !e->children.isEmpty(); e = e->children.first().get())
        ++levels;
    QCOMPARE(levels, SVGParser::MaxNestingDepth);
}

void TestSvgDocument::useFanOutIsCapped()
{
    // One outline of 10,000 elements referenced 1,000 times would copy 10 million.
    QString d = "M0 0";
    for (int i = 0; i < 10000; ++i)
        d += QStringLiteral(" L%1 %2").arg(i % 97).arg(i % 89);
    QString body = QStringLiteral("<defs><path id=\"big\" d=\"%1z\"/></defs>").arg(d);
    // Each use has an x of its own, so every copy is a moved outline and not one shared with the
    // others.
    for (int i = 0; i < 1000; ++i)
        body += QStringLiteral("<use x=\"%1\" href=\"#big\"/>").arg(i + 1);
    SVGParser parser;
    auto document = parser.parse(("<svg>" + body + "</svg>").toUtf8());
    QVERIFY(parser.errorString().contains("use"));
    qint64 copied = 0;
    int resolved = 0;
    for (const SVGElement *element : document->allElements()) {
        if (element->type == SVGElementType::Use) {
            // Adds up what the uses really hold. The limit is on the sum over the document, and
            // the two checks below mean that the uses within it are still drawn while the rest
            // stay unresolved.
            copied += element->path.elementCount();
            resolved += static_cast<const SVGUseElement *>(element)->resolved ? 1 : 0;
        }
    }
    QVERIFY(copied <= SVGParser::MaxUseOutlineElements);
    QVERIFY(resolved > 0 && resolved < 1000);
}

void TestSvgDocument::oversizedEmbeddedImageIsRefused()
{
    SVGParser parser;
    // 30,000 x 30,000 pixels of 4 bytes would take 3.6 billion bytes, from a file of less than a
    // hundred. The size has to be refused from the header, before memory is asked for. The
    // rectangle behind it shows that reading goes on.
    auto document = parser.parse(QStringLiteral("<svg><image id=\"huge\" href=\"%1\"/><rect id=\"after\"/></svg>")
                                     .arg(hugePngDataUri(30000, 30000))
                                     .toUtf8());
    QVERIFY(byId<SVGImageElement>(document, "huge")->image.isNull());
    QVERIFY(parser.errorString().contains("Embedded images"));
    QVERIFY(document->getElementById("after"));
}

void TestSvgDocument::repeatedEmbeddedImageIsDecodedOnce()
{
    // Ten copies of one 4096 x 4096 picture (64 MB decoded each) stay within
    // the memory limit, since the picture is decoded once.
    QImage picture(4096, 4096, QImage::Format_RGB32);
    // One colour throughout, so the file stays small although 4096 x 4096 x 4 bytes make 64 MB
    // once decoded. Ten decoded copies would come to 640 MB.
    picture.fill(qRgb(10, 120, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const QString uri = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    QString svg = QStringLiteral("<svg>");
    for (int i = 0; i < 10; ++i)
        svg += QStringLiteral("<image id=\"i%1\" href=\"%2\"/>").arg(i).arg(uri);
    svg += QStringLiteral("</svg>");
    SVGParser parser;
    auto document = parser.parse(svg.toUtf8());
    QVERIFY2(parser.errorString().isEmpty(), qPrintable(parser.errorString()));
    for (int i = 0; i < 10; ++i) {
        const auto *image = byId<SVGImageElement>(document, QStringLiteral("i%1").arg(i));
        QVERIFY(image && !image->image.isNull());
        // Equal cache keys mean that the images share one set of pixels; two decodings of the same
        // data would have different keys.
        QCOMPARE(image->image.cacheKey(), byId<SVGImageElement>(document, "i0")->image.cacheKey());
    }
}

// A picture of several megabytes in one attribute is read, taken out of its
// text and decoded with the stop check asked all along, not only before and
// after it: a read stopped meanwhile ends soon after. Once it answers true
// the read ends stopped, the count with -1.
void TestSvgDocument::stopIsAskedWithinABigPicture()
{
    QImage noise(1024, 1024, QImage::Format_ARGB32);
    // Noise hardly compresses, so the file stays at about 4 MB and its Base64 is a third larger.
    // The fixed seed gives the same picture on each run, and with it much the same number of
    // questions.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y)
        random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), noise.width());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    noise.save(&buffer, "PNG", 100);
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><image href=\"data:image/png;base64,"
                           + png.toBase64() + "\"/></svg>";
    QVERIFY(svg.size() > 4 * 1024 * 1024);

    int asked = 0;
    SVGParser parser;
    // The counter goes up from 0 and is never below it, so this check counts the questions and
    // does not stop the read. It is captured by reference, which is why it is set back to 0 before
    // each further read.
    parser.setStopCheck([&asked] { return ++asked < 0; });
    auto document = parser.parse(svg);
    QVERIFY(!parser.wasStopped());
    const QList<SVGElement *> elements = document->allElements();
    QVERIFY(std::any_of(elements.cbegin(), elements.cend(), [](const SVGElement *e) {
        return e->type == SVGElementType::Image && !static_cast<const SVGImageElement *>(e)->image.isNull();
    }));
    QVERIFY2(asked >= 16, qPrintable(QStringLiteral("asked %1 times").arg(asked)));
    const int whole = asked;
    asked = 0;
    // The svg and the image make two elements; a picture that is no drawing adds none. Counting
    // also goes through the long text, so it has to ask as often as reading does.
    QCOMPARE(SVGParser::countElements(svg, 1000, [&asked] { return ++asked < 0; }), qint64(2));
    QVERIFY2(asked >= 16, qPrintable(QStringLiteral("asked %1 times").arg(asked)));

    // Stopped in the picture's text, and in its decoding: the read ends
    // with hardly a question more.
    for (const int stopAt : {3, whole - 8}) {
        asked = 0;
        SVGParser stopped;
        stopped.setStopCheck([&asked, stopAt] { return ++asked >= stopAt; });
        stopped.parse(svg);
        QVERIFY(stopped.wasStopped());
        QVERIFY2(asked <= stopAt + 3, qPrintable(QStringLiteral("asked %1 times").arg(asked)));
    }
    asked = 0;
    QCOMPARE(SVGParser::countElements(svg, 1000, [&asked] { return ++asked >= 3; }), qint64(-1));
    // The count asks no more once it has been told to stop.
    QCOMPARE(asked, 3);
}

// Two drawings embedded side by side each copy 2.4 million outline elements
// through use: within the limit each, beyond it together.
void TestSvgDocument::embeddedDrawingsShareTheDocumentsLimits()
{
    SVGParser parser;
    // 4001 points x 600 uses make 2,400,600 elements in each drawing and 4,801,200 in both. The
    // two tags make the drawings differ; equal ones would be read once and stay within the limit.
    auto document = parser.parse(drawingOf(embedDrawing(drawingOfUses(4001, 600, "first"))
                                           + embedDrawing(drawingOfUses(4001, 600, "second"))));
    QVERIFY(document && document->root);
    // The message writes the limit in the digits and separators of the locale, so the expected
    // text is formatted in the same way.
    QVERIFY2(parser.errorString().contains(
                 QStringLiteral("more than %1 outline elements").arg(QLocale().toString(SVGParser::MaxUseOutlineElements))),
             qPrintable(parser.errorString()));

    // The next document starts afresh.
    parser.parse(drawingOf(embedDrawing(drawingOfUses(4001, 600, "first"))));
    QVERIFY2(parser.errorString().isEmpty(), qPrintable(parser.errorString()));
}

// One drawing embedded ten times in a drawing itself embedded ten times is
// read once: its 2.4 million copied outline elements count once, and every
// reference shows the same picture.
void TestSvgDocument::repeatedEmbeddedDrawingIsReadOnce()
{
    // If every reference were read for itself, 10 x 10 drawings would copy 240 million elements
    // and go far beyond the limit. An empty errorString is therefore proof enough that they were
    // read once.
    const QByteArray inner = embedDrawing(drawingOfUses(4001, 600, "inner"));
    const QByteArray middle = embedDrawing(drawingOf(inner.repeated(10)));
    QByteArray outer;
    // The first six characters are "<image"; the id is put in behind them. The elements then
    // differ by their ids, while the embedded data stays the same in all ten.
    for (int i = 0; i < 10; ++i)
        outer += middle.left(6) + " id=\"m" + QByteArray::number(i) + "\"" + middle.mid(6);
    SVGParser parser;
    auto document = parser.parse(drawingOf(outer));
    QVERIFY2(parser.errorString().isEmpty(), qPrintable(parser.errorString()));
    const QImage first = byId<SVGImageElement>(document, "m0")->image;
    QVERIFY(!first.isNull());
    // The green of the innermost drawing, seen through two levels of embedding: both levels were
    // rendered and not just read.
    QCOMPARE(first.pixelColor(5, 5), QColor(0x20, 0xa0, 0x40));
    for (int i = 1; i < 10; ++i)
        QCOMPARE(byId<SVGImageElement>(document, QStringLiteral("m%1").arg(i))->image.cacheKey(), first.cacheKey());
}

void TestSvgDocument::elementCountIncludesEmbeddedDrawings_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<qint64>("count");

    const QByteArray three = drawingOf("<rect/><rect/><rect/>"); // four elements with its root
    QTest::newRow("plain") << three << qint64(100) << qint64(4);
    // The outer svg and its image are 2, and the embedded drawing adds its 4.
    QTest::newRow("embedded") << drawingOf(embedDrawing(three)) << qint64(100) << qint64(6);
    // The replacements change the outer drawing alone: the embedded one is Base64 at this point,
    // and its tags cannot be matched.
    QTest::newRow("embedded in xlink:href")
        << QByteArray(drawingOf(embedDrawing(three)))
               .replace("<svg ", "<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\" ")
               .replace("href=", "xlink:href=")
        << qint64(100) << qint64(6);
    // One root, three images and the 4 elements of the drawing, which count once: 8.
    QTest::newRow("embedded three times, read once") << drawingOf(embedDrawing(three).repeated(3)) << qint64(100)
                                                     << qint64(8);
    QTest::newRow("a picture that is no drawing")
        << drawingOf("<image href=\"" + pngDataUri(SvgTestImages::solid(2, 2, Qt::red)).toLatin1() + "\"/>") << qint64(100)
        << qint64(2);
    // Drawings are read two levels deep; deeper ones are not drawn.
    QTest::newRow("nested past the depth")
        << drawingOf(embedDrawing(drawingOf(embedDrawing(drawingOf(embedDrawing(three)))))) << qint64(100)
        << qint64(6);
    // The count breaks off as soon as it is past the limit, so 50,001 means "more than 50,000" and
    // is not the real number. The limit also has to hold inside an embedded drawing.
    QByteArray many;
    for (int i = 0; i < 300000; ++i)
        many += "<rect width=\"1\" height=\"1\"/>";
    QTest::newRow("300,000 inside, counted to just past the limit")
        << drawingOf(embedDrawing(drawingOf(many))) << qint64(50000) << qint64(50001);
}

void TestSvgDocument::elementCountIncludesEmbeddedDrawings()
{
    QFETCH(QByteArray, svg);
    QFETCH(qint64, limit);
    QFETCH(qint64, count);
    QCOMPARE(SVGParser::countElements(svg, limit), count);
}

// What a drawing holds that is not drawn is named once, kind by kind, with
// the number of elements it leaves out: in the drawing and in drawings
// embedded in it, but not where it would not show anyway.
void TestSvgDocument::whatIsNotDrawnIsNamedOnce()
{
    const QByteArray gradients = "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient>"
                                 "<radialGradient id=\"r\"/><pattern id=\"p\" width=\"2\" height=\"2\"/></defs>";
    // The embedded drawing brings definitions with the same ids as the outer one. Its rectangle
    // refers to its own radial gradient and has to be counted with the gradients of the outer
    // drawing.
    const QByteArray inner = drawingOf(gradients + "<rect width=\"10\" height=\"10\" fill=\"url(#r)\"/>");
    SVGParser parser;
    auto document = parser.parse(drawingOf(
        gradients
        + "<rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>"
          "<circle r=\"5\" style=\"fill:#fff;stroke:url(#g) red\"/>"
          "<path d=\"M0 0 h5 v5 z\" fill=\"url(#p)\"/>"
          // Off the drawing: it would not show drawn either.
          "<rect x=\"-500\" width=\"10\" height=\"10\" fill=\"url(#g)\"/>"
          // Kept for the definitions, never drawn where they stand.
          "<defs><rect id=\"kept\" width=\"10\" height=\"10\" fill=\"url(#g)\"/></defs>"
          // A fill referring to something that is no gradient or pattern.
          "<rect width=\"1\" height=\"1\" fill=\"url(#kept)\"/>"
          "<rect width=\"10\" height=\"10\" fill=\"gray\" style=\"mix-blend-mode: overlay\"/>"
          "<g mix-blend-mode=\"multiply\"><rect width=\"10\" height=\"10\"/><rect width=\"10\" height=\"10\"/></g>"
          "<rect width=\"10\" height=\"10\" style=\"mix-blend-mode:normal\"/>"
        + embedDrawing(inner)));
    QVERIFY(document && document->root);
    // What is not drawn is reported apart from the errors: such a drawing was read without a
    // problem, and errorString stays empty.
    QVERIFY2(parser.errorString().isEmpty(), qPrintable(parser.errorString()));
    // The three gradients are the first rectangle, the circle's stroke, although it names red as a
    // fallback, and the rectangle in the embedded drawing. The pattern is the path. A group with a
    // blend mode counts as one element whatever it holds, and "normal" does not count. The modes
    // are listed by name and not in the order they occur.
    QCOMPARE(parser.notDrawn(), (QStringList{
                                    "Gradients are not drawn: 3 elements left unfilled or unstroked",
                                    "Patterns are not drawn: 1 element left unfilled or unstroked",
                                    "Blend modes (multiply, overlay) are not drawn: 2 elements left out",
                                }));

    // The next drawing starts afresh; one drawn as written names nothing.
    parser.parse(drawingOf("<rect width=\"10\" height=\"10\" fill=\"#123456\"/>"));
    QVERIFY(parser.notDrawn().isEmpty());
    QVERIFY(parser.errorString().isEmpty());
}

// An embedded drawing or picture that cannot be drawn is named with the
// reason, in one line for each reason, beside the drawing's other problems.
void TestSvgDocument::embeddedPartsLeftOutAreNamed()
{
    // A red path that needs some 7.8 million points in a 1000 x 1000
    // drawing: more than one outline may take.
    QByteArray d = "M0 0";
    // The pen starts at (0, 0); even curves lead to (1000, 0) and odd ones back, so the path is
    // one unbroken outline. Each curve spans the drawing, and breaking it into lines takes many
    // points.
    for (int i = 0; i < 43'000; ++i)
        d += i % 2 ? " C1000 1000 0 1000 0 0" : " C0 1000 1000 1000 1000 0";
    const QByteArray detailed = drawingOf("<path d=\"" + d + " Z\" fill=\"red\"/>", 1000);
    // Pictures larger than the picture reader takes (here 1 MB).
    QImage picture(1000, 1000, QImage::Format_ARGB32);
    picture.fill(Qt::blue);
    const QByteArray pictureUri = pngDataUri(picture).toLatin1();
    const int savedLimit = QImageReader::allocationLimit();
    // This limit holds for the whole process, in MB. The picture needs 1000 x 1000 x 4 bytes,
    // about 4 MB, and is refused. The guard puts the old value back even when a check below fails
    // and returns early.
    QImageReader::setAllocationLimit(1);
    const auto restoreLimit = qScopeGuard([savedLimit] { QImageReader::setAllocationLimit(savedLimit); });

    SVGParser parser;
    // Four parts that cannot be drawn: a drawing with too many points, the same picture twice, the
    // second time with one more = at the end so that the text differs, and a drawing of 70,000
    // units a side. The white rectangle is the part that can be drawn.
    auto document = parser.parse(drawingOf("<rect width=\"1000\" height=\"1000\" fill=\"white\"/>" + embedDrawing(detailed, 1000)
                                               + "<image id=\"a\" width=\"10\" height=\"10\" href=\"" + pictureUri + "\"/>"
                                               + "<image x=\"10\" width=\"10\" height=\"10\" href=\"" + pictureUri + "=\"/>"
                                               + embedDrawing(drawingOf("<rect width=\"1\" height=\"1\"/>", 70000)),
                                           1000));
    QVERIFY(document && document->root);
    QVERIFY(byId<SVGImageElement>(document, "a")->image.isNull());
    // Four parts are left out for three reasons, and the two pictures share a line that gives
    // their number. The lines are looked for in any order, since the order is not part of what is
    // promised.
    const QStringList lines = parser.errorString().split(u'\n');
    QVERIFY2(lines.size() == 3, qPrintable(parser.errorString()));
    QVERIFY2(lines.contains(QStringLiteral("2 embedded pictures could not be decoded (a 1000 x 1000 picture is larger "
                                           "than the 1 MB a picture may take)")),
             qPrintable(parser.errorString()));
    QVERIFY2(lines.contains(QStringLiteral("An embedded drawing was left out: The drawing has more detail than can be drawn "
                                           "at 1000 x 1000 pixels (one of its outlines needs more than 4 million points)")),
             qPrintable(parser.errorString()));
    QVERIFY2(lines.contains(QStringLiteral("An embedded drawing was left out: its size is not between 1 and 65,535 units a side")),
             qPrintable(parser.errorString()));
}

// Runs under a QCoreApplication: reading drawings and working with images and paths needs no
// window system, so the tests can run without a display.
QTEST_GUILESS_MAIN(TestSvgDocument)
#include "tst_svgdocument.moc"
