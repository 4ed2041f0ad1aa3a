#include "VectoramaFixtures.h"

#include <vectorama_tool/TexturedSvg.h>
#include <vectorama/SVGParser.h>
#include <vectorama/SVGRenderer.h>
#include <vectorama/TextureMapping.h>

#include <QtTest>

#include <cmath>

#include <unistd.h>

#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QtConcurrent>
#include <QXmlStreamReader>

using VectoramaFixtures::difference;
using VectoramaFixtures::quarters;
using VectoramaFixtures::renderedByRsvg;
using VectoramaFixtures::renderedByTool;
using VectoramaFixtures::texturedPixels;
using VectoramaFixtures::textureAgreement;
using VectoramaFixtures::xmllintComplaint;

// Declared before the drawings' texts, which moc need not read.
class TestTexturedSvg : public QObject {
    Q_OBJECT
private slots:
    void numbersHaveSixSignificantDigits();
    void transformAndSizeOfAnImage();
    void placementsComeBack_data();
    void placementsComeBack();
    void savingTwiceGivesTheSameBytes();
    void saveFromAFullPoolFinishes();
    void sharedPictureIsWrittenAsEachCopyWouldBe();
    void windowsLineEndsAndWideCharactersKeepPositions();
    void fileBytesAreTheTextEncoded();
    void imagesGoAfterTheirElement();
    void oddIdsAreEscapedAndFound();
    void fragmentsAndFailures();
    void latin1SourceStaysLatin1();
    void virtualLoopsAreExtracted_data();
    void virtualLoopsAreExtracted();
    void picturesSharingAClipPathComeBackOnTheirOwnLoops();
    void otherRenderersDrawTheTexture_data();
    void otherRenderersDrawTheTexture();
    void lookalikesInCommentsAndScriptsStay();
    void drawingWithoutIdsKeepsItsTextures();
    void earlierFormIsStillRead();
    void utf16SourceStaysUtf16();
    void unreadableTexturesAreCounted();
    void entityHoldingMarkupKeepsTheFileReadable_data();
    void entityHoldingMarkupKeepsTheFileReadable();
    void usersOwnClippedPictureStays_data();
    void usersOwnClippedPictureStays();
    void otherProgramsDrawWhatTheToolShows_data();
    void otherProgramsDrawWhatTheToolShows();
    void onlyTheWritersOwnFormIsTakenOver_data();
    void onlyTheWritersOwnFormIsTakenOver();
    void insertedElementsAreInTheDrawingsNamespace_data();
    void insertedElementsAreInTheDrawingsNamespace();
};


#ifndef Q_MOC_RUN
namespace {

struct Placement {
    double offsetX = 0, offsetY = 0, scaleX = 1, scaleY = 1, rotation = 0, opacity = 1;
};

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        qWarning() << "cannot write" << file.fileName();
    file.write(bytes);
    return file.fileName();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Saves `svg` with one texture per entry of `placements`, reloads the saved
// file and reads the mappings back.
struct RoundTrip {
    QTemporaryDir dir;
    QString source;
    QString output;
    std::shared_ptr<SVGDocument> document;
    TextureMappingManager mappings;
    TexturedSvg::WriteResult written;
    std::shared_ptr<SVGDocument> reloaded;
    TextureMappingManager restored;
    TexturedSvg::Recovery recovery;

    RoundTrip(const QByteArray &svg, const QMap<QString, Placement> &placements, const QImage &picture = quarters(30, 20))
    {
        source = writeFile(dir, "drawing.svg", svg);
        output = dir.filePath("saved.svg");
        document = SVGParser().parseFile(source);
        for (auto it = placements.cbegin(); it != placements.cend(); ++it) {
            TextureMapping m;
            m.loopId = it.key();
            m.image = picture;
            m.offsetX = it->offsetX;
            m.offsetY = it->offsetY;
            m.scaleX = it->scaleX;
            m.scaleY = it->scaleY;
            m.rotation = it->rotation;
            m.opacity = it->opacity;
            mappings.setMapping(it.key(), m);
        }
        written = TexturedSvg::exportTexturedSVG(source, output, *document, mappings);
        // Every file a save writes reads as XML.
        if (written.ok)
            QVERIFY2(xmllintComplaint(output).isEmpty(), qPrintable(xmllintComplaint(output)));
        reloaded = SVGParser().parseFile(output);
        if (reloaded && reloaded->root)
            recovery = TexturedSvg::reconstructTextureMappings(*reloaded, restored);
    }
    QString text() const { return QString::fromUtf8(readFile(output)); }
};

const QByteArray kSquares = R"svg(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <rect id="box" x="50" y="0" width="100" height="100" fill="#808080"/>
  <path id="tri" d="M 0 0 L 40 0 L 20 30 Z" fill="#404040"></path>
  <circle id="dot"
          cx="180" cy="80" r="10"/>
</svg>
)svg";

} // namespace
#endif


void TestTexturedSvg::numbersHaveSixSignificantDigits()
{
    const QList<QPair<double, QString>> cases{
        {0.1234567, "0.123457"}, {1234567, "1.23457e+06"}, {0.00001, "1e-05"}, {2.50, "2.5"},
        {-150, "-150"}, {0, "0"}};
    for (const auto &[value, text] : cases)
        QCOMPARE(TexturedSvg::formatNumber(value), text);
    QCOMPARE(TexturedSvg::formatNumber(qQNaN()), QStringLiteral("0"));
    QCOMPARE(TexturedSvg::formatNumber(qInf(), 1), QStringLiteral("1"));
    QPainterPath square;
    square.addRect(10, 10, 180, 180);
    QCOMPARE(TexturedSvg::pathData(square, true), QStringLiteral("M10,10 L190,10 L190,190 L10,190 L10,10 Z"));
}

void TestTexturedSvg::transformAndSizeOfAnImage()
{
    // The box is centred at (100, 50).
    RoundTrip trip(kSquares, {{"box", {20, -15, 1.5, 1.5, 45, 0.5}}}, quarters(300, 200));
    QVERIFY2(trip.written.ok, qPrintable(trip.written.error));
    const QString text = trip.text();
    QVERIFY(text.contains(QStringLiteral("transform=\"translate(120,35) rotate(45) scale(1.5,1.5)\"")));
    QVERIFY(text.contains(QStringLiteral("x=\"-150\" y=\"-100\" width=\"300\" height=\"200\"")));
    QVERIFY(text.contains(QStringLiteral("opacity=\"0.5\"/>")));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_box\"><path d=\"M50,0 L150,0 L150,100 L50,100 L50,0 Z\" clip-rule=\"nonzero\"/></clipPath>")));
    // The defs follow the root start tag.
    QVERIFY(text.contains(QStringLiteral("height=\"100\">\n  <defs>\n    <clipPath")));
}

void TestTexturedSvg::placementsComeBack_data()
{
    QTest::addColumn<double>("offsetX");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("wantRotation");
    QTest::addColumn<double>("wantScaleX");
    QTest::addColumn<double>("wantScaleY");
    QTest::newRow("plain") << 3.25 << 0.75 << 1.25 << 30.0 << 30.0 << 0.75 << 1.25;
    QTest::newRow("270 reads as -90") << 0.0 << 1.0 << 1.0 << 270.0 << -90.0 << 1.0 << 1.0;
    // One negative factor is a mirror: it comes back mirrored (the same
    // picture on the loop), never as a half turn.
    QTest::newRow("mirror in x") << 0.0 << -2.0 << 1.0 << 0.0 << 180.0 << 2.0 << -1.0;
    QTest::newRow("both negative") << 0.0 << -1.0 << -1.0 << 0.0 << 180.0 << 1.0 << 1.0;
    QTest::newRow("tiny values") << 0.00001 << 1234567.0 << 0.1234567 << 10.0 << 10.0 << 1234570.0 << 0.123457;
}

void TestTexturedSvg::placementsComeBack()
{
    QFETCH(double, offsetX);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(double, rotation);
    QFETCH(double, wantRotation);
    QFETCH(double, wantScaleX);
    QFETCH(double, wantScaleY);
    RoundTrip trip(kSquares, {{"tri", {offsetX, -4, scaleX, scaleY, rotation, 0.3}}});
    QVERIFY2(trip.written.ok, qPrintable(trip.written.error));
    QCOMPARE(trip.recovery.count, 1);
    const TextureMapping *m = trip.restored.getMapping("tri");
    QVERIFY(m);
    const auto near = [](double a, double b) { return std::abs(a - b) <= 1e-5 * std::max(1.0, std::abs(b)); };
    QVERIFY2(near(m->rotation, wantRotation), qPrintable(QString::number(m->rotation)));
    QVERIFY2(near(m->scaleX, wantScaleX), qPrintable(QString::number(m->scaleX)));
    QVERIFY2(near(m->scaleY, wantScaleY), qPrintable(QString::number(m->scaleY)));
    QVERIFY(near(m->offsetX, offsetX) || std::abs(m->offsetX - offsetX) < 1e-5);
    QVERIFY(near(m->offsetY, -4));
    QVERIFY(near(m->opacity, 0.3));
    QVERIFY(m->texturePath.isEmpty());
    QCOMPARE(m->image, quarters(30, 20).convertToFormat(m->image.format()));
    // The image element is hidden: the mapping draws the picture now.
    for (SVGElement *element : trip.reloaded->allElements()) {
        if (element->type == SVGElementType::Image)
            QCOMPARE(element->style.display, QStringLiteral("none"));
    }
    // Placed pictures equal as a whole: the mapped corners agree.
    const auto corner = [](double sx, double sy, double r) {
        return (QTransform::fromScale(sx, sy) * QTransform().rotate(r)).map(QPointF(15, 10));
    };
    const QPointF a = corner(scaleX, scaleY, rotation);
    const QPointF b = corner(m->scaleX, m->scaleY, m->rotation);
    QVERIFY2(QLineF(a, b).length() < 1e-3 * std::max(1.0, std::abs(scaleX) * 20),
             qPrintable(QString("%1,%2 vs %3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y())));
}

// A save run from a pool whose only thread it holds (a one-core machine)
// finishes: the pictures' encodings have threads of their own.
void TestTexturedSvg::saveFromAFullPoolFinishes()
{
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QTemporaryDir dir;
    const QString source = writeFile(dir, "drawing.svg", kSquares);
    const QString output = dir.filePath("saved.svg");
    const std::shared_ptr<SVGDocument> document = SVGParser().parseFile(source);
    TextureMappingManager mappings;
    int shade = 0;
    for (const char *loop : {"box", "tri", "dot"}) {
        TextureMapping m;
        m.loopId = QString::fromLatin1(loop);
        m.image = quarters(30 + 10 * shade++, 20); // three pictures to encode
        mappings.setMapping(m.loopId, m);
    }
    QFuture<bool> saved = QtConcurrent::run(pool, [source, output, document, &mappings] {
        return TexturedSvg::exportTexturedSVG(source, output, *document, mappings).ok;
    });
    QTRY_VERIFY_WITH_TIMEOUT(saved.isFinished(), 60000);
    pool->setMaxThreadCount(threads);
    QVERIFY(saved.result());
    QVERIFY(readFile(output).contains("vectorama_texture_tri"));
}

void TestTexturedSvg::savingTwiceGivesTheSameBytes()
{
    RoundTrip trip(kSquares, {{"box", {}}, {"tri", {5, 5, 2, 2, 10, 1}}, {"dot", {}}});
    QVERIFY(trip.written.ok);
    const QByteArray first = readFile(trip.output);
    // Save the saved file onto itself, twice.
    auto again = SVGParser().parseFile(trip.output);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, trip.mappings).ok);
    QCOMPARE(readFile(trip.output), first);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, trip.mappings).ok);
    QCOMPARE(readFile(trip.output), first);
    // With no textures left the file is the source again, byte for byte.
    TextureMappingManager none;
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, none).ok);
    QCOMPARE(readFile(trip.output), kSquares);
}

void TestTexturedSvg::sharedPictureIsWrittenAsEachCopyWouldBe()
{
    // One picture on three loops is encoded once; the file is the same as
    // with three separate copies of it.
    RoundTrip shared(kSquares, {{"box", {}}, {"tri", {5, 5, 2, 2, 10, 1}}, {"dot", {}}});
    TextureMappingManager copies;
    for (auto it = shared.mappings.allMappings().cbegin(); it != shared.mappings.allMappings().cend(); ++it) {
        TextureMapping own = it.value();
        own.image = own.image.copy();
        copies.setMapping(it.key(), own);
    }
    const QString other = shared.dir.filePath("copies.svg");
    QVERIFY(TexturedSvg::exportTexturedSVG(shared.source, other, *shared.document, copies).ok);
    QCOMPARE(readFile(other), readFile(shared.output));
    QCOMPARE(shared.recovery.count, 3);
    // Read back, the loops share one picture again.
    const auto images = shared.restored.allMappings();
    QCOMPARE(images.value("box").image.cacheKey(), images.value("dot").image.cacheKey());
}

void TestTexturedSvg::windowsLineEndsAndWideCharactersKeepPositions()
{
    // Line ends of two characters and characters outside the basic plane
    // before the loops: every fragment still lands after its element.
    QByteArray svg = kSquares;
    svg.replace("\n", "\r\n");
    svg.replace("<rect id=\"box\"", "<title>\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E</title>\r\n  <rect id=\"box\"");
    RoundTrip trip(svg, {{"box", {}}, {"tri", {}}, {"dot", {}}});
    QVERIFY(trip.written.ok);
    const QString text = trip.text();
    QVERIFY(text.contains(QStringLiteral("fill=\"#808080\"/>\n  <g id=\"vectorama_texture_box\" clip-path=\"url(#clip_box)\">")));
    QVERIFY(text.contains(QStringLiteral("</path>\n  <g id=\"vectorama_texture_tri\" clip-path=\"url(#clip_tri)\">")));
    QVERIFY(text.contains(QStringLiteral("r=\"10\"/>\n  <g id=\"vectorama_texture_dot\" clip-path=\"url(#clip_dot)\">")));
    QCOMPARE(trip.recovery.count, 3);
    auto again = SVGParser().parseFile(trip.output);
    const QByteArray first = readFile(trip.output);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, trip.mappings).ok);
    QCOMPARE(readFile(trip.output), first);
    TextureMappingManager none;
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, none).ok);
    QCOMPARE(readFile(trip.output), svg);
}

void TestTexturedSvg::fileBytesAreTheTextEncoded()
{
    // The pictures go into the file's bytes directly; the file is still
    // exactly the saved text in the file's encoding, with its byte order mark.
    QTemporaryDir dir;
    for (const bool bom : {false, true}) {
        const QByteArray source = (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + kSquares;
        const QString path = writeFile(dir, bom ? "bom.svg" : "plain.svg", source);
        auto document = SVGParser().parseFile(path);
        TextureMappingManager mappings;
        mappings.applyTextureToLoops({"box", "dot"}, "/t.png", quarters(40, 30));
        mappings.applyTextureToLoops({"tri"}, "/u.png", quarters(7, 9));
        QVERIFY(TexturedSvg::exportTexturedSVG(path, dir.filePath("out.svg"), *document, mappings).ok);
        const QString text = TexturedSvg::texturedText(QString::fromUtf8(kSquares), *document, mappings).text;
        QCOMPARE(readFile(dir.filePath("out.svg")), (bom ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8());
    }
}

void TestTexturedSvg::imagesGoAfterTheirElement()
{
    RoundTrip trip(kSquares, {{"box", {}}, {"tri", {}}, {"dot", {}}});
    const QString text = trip.text();
    // Self-closing: after "/>"; with a closing tag: after it; a start tag
    // broken over lines: after its own end, not inside it.
    QVERIFY(text.contains(QStringLiteral("fill=\"#808080\"/>\n  <g id=\"vectorama_texture_box\" clip-path=\"url(#clip_box)\"><image href=")));
    QVERIFY(text.contains(QStringLiteral("</path>\n  <g id=\"vectorama_texture_tri\" clip-path=\"url(#clip_tri)\"><image href=")));
    QVERIFY(text.contains(QStringLiteral("r=\"10\"/>\n  <g id=\"vectorama_texture_dot\" clip-path=\"url(#clip_dot)\"><image href=")));
    QCOMPARE(trip.recovery.count, 3);

    // A start tag whose name is followed by a line break finds its closing tag.
    RoundTrip broken(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><path
 id="p" d="M0 0 L50 0 L50 50 Z"></path></svg>)svg",
                     {{"p", {}}});
    QVERIFY(broken.text().contains(QStringLiteral("</path>\n  <g id=\"vectorama_texture_p\" clip-path=\"url(#clip_p)\">")));
    QCOMPARE(broken.recovery.count, 1);
}

void TestTexturedSvg::oddIdsAreEscapedAndFound()
{
    // A decoy data-id and a text mention come first; the loop's id holds an
    // ampersand, written as an entity.
    const QByteArray svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <g data-id="a&amp;b"><desc>id="a&amp;b"</desc></g>
  <rect id="a&amp;b" x="10" y="10" width="50" height="50"/>
  <rect id="a)b" x="60" y="10" width="30" height="30"/>
  <rect id="q&quot;t" x="60" y="50" width="30" height="30"/>
</svg>
)svg";
    RoundTrip trip(svg, {{"a&b", {}}, {"a)b", {}}, {"q\"t", {}}});
    QVERIFY(trip.written.ok);
    const QString text = trip.text();
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_a&amp;b\">")));
    QVERIFY(text.contains(QStringLiteral("height=\"50\"/>\n  <g id=\"vectorama_texture_a&amp;b\" clip-path=\"url(#clip_a&amp;b)\">")));
    QVERIFY(!text.contains(QStringLiteral("</desc>\n  <g")));
    QVERIFY(trip.reloaded && trip.reloaded->root);
    QCOMPARE(trip.recovery.count, 1);
    QVERIFY(trip.restored.hasMapping("a&b"));
    // Ids that a clip-path reference cannot name are not written, and the
    // save says so instead of leaving a texture that never comes back.
    QStringList refused;
    for (const auto &missing : trip.written.unsaved)
        refused << missing.loopId;
    refused.sort();
    QCOMPARE(refused, (QStringList{"a)b", "q\"t"}));
    QVERIFY(!text.contains(QStringLiteral("clip_a)b")));
}

void TestTexturedSvg::fragmentsAndFailures()
{
    // A loop without an id in the file gets one, with its clip path and its
    // image; "clip_" clip paths that no saved picture uses are the user's and
    // stay, used or not.
    const QByteArray svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <defs>
  </defs>
  <clipPath id="clip_mine"><rect width="5" height="5"/></clipPath>
  <clipPath id="clip_used"><rect width="50" height="50"/></clipPath>
  <rect x="10" y="10" width="50" height="50"/>
  <circle r="20" clip-path="url(#clip_used)"/>
</svg>
)svg";
    QTemporaryDir dir;
    const QString source = writeFile(dir, "a.svg", svg);
    auto document = SVGParser().parseFile(source);
    const QString generated = document->loops().first()->effectiveId();
    TextureMappingManager mappings;
    mappings.applyTextureToLoops({generated}, "/t.png", quarters(4, 4));
    const auto saved = TexturedSvg::exportTexturedSVG(source, dir.filePath("b.svg"), *document, mappings);
    QVERIFY(saved.ok);
    QVERIFY(saved.unsaved.isEmpty());
    const QString given = saved.givenIds.value(generated);
    QVERIFY(!given.isEmpty());
    const QString text = QString::fromUtf8(readFile(dir.filePath("b.svg")));
    QVERIFY2(text.contains(QStringLiteral("<rect id=\"%1\" x=\"10\"").arg(given)), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_%1\">").arg(given)));
    QVERIFY(text.contains(QStringLiteral("<g id=\"vectorama_texture_%1\" clip-path=\"url(#clip_%1)\"><image").arg(given)));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_mine\"><rect width=\"5\" height=\"5\"/></clipPath>")));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_used\"><rect width=\"50\" height=\"50\"/></clipPath>")));
    // The user's own empty defs stays; the save adds one of its own.
    QCOMPARE(text.count(QStringLiteral("<defs>")), 2);
    auto reloaded = SVGParser().parseFile(dir.filePath("b.svg"));
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, 1);
    QVERIFY(restored.hasMapping(given));

    // No root start tag: no defs; no "</svg>": virtual loop images are not written.
    const QString bare = TexturedSvg::texturedText(QStringLiteral("<rect id=\"x\"/>"), *document, mappings).text;
    QVERIFY(!bare.contains(QStringLiteral("<defs>")));

    // An unreadable source and an unwritable output fail with their messages
    // and leave the old output whole.
    auto result = TexturedSvg::exportTexturedSVG(dir.filePath("missing.svg"), dir.filePath("c.svg"), *document, mappings);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("Cannot read original SVG file."));
    const QString blocked = dir.filePath("locked");
    QVERIFY(QDir(dir.path()).mkdir("locked"));
    const QString old = writeFile(dir, "locked/old.svg", "old contents");
    QFile::setPermissions(blocked, QFile::ReadOwner | QFile::ExeOwner);
    result = TexturedSvg::exportTexturedSVG(source, old, *document, mappings);
    QFile::setPermissions(blocked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() != 0) {
        QVERIFY(!result.ok);
        QCOMPARE(result.error, QStringLiteral("Cannot write file: ") + old);
        QCOMPARE(readFile(old), QByteArray("old contents"));
    }
    // A folder in the way cannot be replaced, also for root.
    result = TexturedSvg::exportTexturedSVG(source, blocked, *document, mappings);
    QVERIFY(!result.ok);
    QCOMPARE(result.error, QStringLiteral("Cannot write file: ") + blocked);
}

void TestTexturedSvg::latin1SourceStaysLatin1()
{
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">\n"
                     "  <title>Caf\xe9 \xe0 la cr\xe8me</title>\n"
                     "  <rect id=\"r\" x=\"0\" y=\"0\" width=\"10\" height=\"10\"/>\n</svg>\n";
    RoundTrip trip(svg, {{"r", {}}});
    QVERIFY2(trip.written.ok, qPrintable(trip.written.error));
    const QByteArray out = readFile(trip.output);
    QVERIFY(out.contains("<title>Caf\xe9 \xe0 la cr\xe8me</title>"));
    QCOMPARE(trip.recovery.count, 1);

    // A source that says UTF-8 but is not is refused, and nothing is written.
    QTemporaryDir dir;
    const QString bad = writeFile(dir, "bad.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><title>\xe9</title></svg>");
    auto document = SVGParser().parseFile(trip.source);
    const auto result = TexturedSvg::exportTexturedSVG(bad, dir.filePath("out.svg"), *document, trip.mappings);
    QVERIFY(!result.ok);
    QVERIFY(!QFile::exists(dir.filePath("out.svg")));
}

void TestTexturedSvg::virtualLoopsAreExtracted_data()
{
    QTest::addColumn<QString>("placement");
    QTest::addColumn<double>("scaleX");
    QTest::addColumn<double>("scaleY");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<QPointF>("offset");
    // The clip's box is 100 x 80 about (50, 40); the picture 40 x 20.
    QTest::newRow("at its pixel size") << QString("x=\"0\" y=\"0\" width=\"40\" height=\"20\"") << 1.0 << 1.0 << 0.0
                                       << QPointF(-30, -30);
    QTest::newRow("stretched") << QString("x=\"10\" y=\"20\" width=\"80\" height=\"60\" preserveAspectRatio=\"none\"")
                               << 2.0 << 3.0 << 0.0 << QPointF(0, 10);
    // Fitted into its box at its own aspect, at the box's right.
    QTest::newRow("kept at its aspect") << QString("x=\"10\" y=\"20\" width=\"120\" height=\"30\" preserveAspectRatio=\"xMaxYMid\"")
                                        << 1.5 << 1.5 << 0.0 << QPointF(50, -5);
    // The clip turns with the picture (it is taken in the picture's own
    // coordinates): its box then lies about (-10, 40).
    QTest::newRow("turned") << QString("width=\"40\" height=\"20\" transform=\"rotate(90 20 10)\"") << 1.0 << 1.0
                            << 90.0 << QPointF(30, -30);
    QTest::newRow("mirrored") << QString("width=\"40\" height=\"20\" transform=\"translate(40 0) scale(-1 1)\"") << 1.0
                              << -1.0 << 180.0 << QPointF(30, -30);
    // A skew is no scale, turn and shift: the picture covers the loop.
    QTest::newRow("skewed") << QString("width=\"40\" height=\"20\" transform=\"skewX(30)\"") << 4.0 << 4.0 << 0.0
                            << QPointF(0, 0);
}

void TestTexturedSvg::virtualLoopsAreExtracted()
{
    // A drawing whose only shapes are clipped pictures: each becomes a
    // texture of the loop its clip path makes, placed where the drawing
    // draws it.
    QFETCH(QString, placement);
    QFETCH(double, scaleX);
    QFETCH(double, scaleY);
    QFETCH(double, rotation);
    QFETCH(QPointF, offset);
    const QString picture = SvgTestImages::pngDataUri(quarters(40, 20));
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <defs><clipPath id="c1"><rect x="0" y="0" width="100" height="80"/></clipPath></defs>
  <g><image clip-path="url(#c1)" href="%1" %2/></g>
  <line x1="0" y1="0" x2="200" y2="200" stroke="black"/>
</svg>
)svg").arg(picture, placement).toUtf8();
    QTemporaryDir dir;
    const QString source = writeFile(dir, "clipped.svg", svg);
    auto document = SVGParser().parseFile(source);
    TextureMappingManager mappings;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*document, mappings).count, 0);
    const auto recovery = TexturedSvg::extractEmbeddedImages(*document, mappings);
    QCOMPARE(recovery.count, 1);
    QCOMPARE(recovery.textures.first().name, QStringLiteral("Embedded image"));
    const TextureMapping *m = mappings.getMapping("vloop_c1");
    QVERIFY(m);
    QCOMPARE(m->texturePath, QStringLiteral("embedded"));
    QCOMPARE(m->scaleX, scaleX);
    QCOMPARE(m->scaleY, scaleY);
    QCOMPARE(m->rotation + 1, rotation + 1);
    QCOMPARE(m->offsetX + 1, offset.x() + 1);
    QCOMPARE(m->offsetY + 1, offset.y() + 1);

    // Saved as it is, the drawing is written as it was: its picture draws
    // itself.
    QVERIFY(TexturedSvg::showsItsOwnPicture(*document, "vloop_c1", *m));
    QVERIFY(TexturedSvg::exportTexturedSVG(source, dir.filePath("same.svg"), *document, mappings).ok);
    QCOMPARE(readFile(dir.filePath("same.svg")), svg);

    // Placed otherwise, its picture goes right after the drawing's picture,
    // in its group and before the line, and comes back on reload.
    mappings.getMapping("vloop_c1")->offsetX += 5;
    QVERIFY(!TexturedSvg::showsItsOwnPicture(*document, "vloop_c1", *m));
    QVERIFY(TexturedSvg::exportTexturedSVG(source, dir.filePath("out.svg"), *document, mappings).ok);
    const QString text = QString::fromUtf8(readFile(dir.filePath("out.svg")));
    const qsizetype group = text.indexOf(QStringLiteral("<g id=\"vectorama_texture_vloop_c1\" clip-path=\"url(#clip_vloop_c1)\">"));
    QVERIFY2(group > 0, qPrintable(text.left(600)));
    QCOMPARE(group, text.indexOf(placement + QStringLiteral("/>")) + placement.size() + 2 + 3);
    QVERIFY(group < text.indexOf(QStringLiteral("</g>\n  <line")));
    auto reloaded = SVGParser().parseFile(dir.filePath("out.svg"));
    TextureMappingManager back;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, back).count, 1);
    const TextureMapping *r = back.getMapping("vloop_c1");
    QVERIFY(r);
    QVERIFY(std::abs(r->scaleX - std::abs(scaleX)) < 1e-4);
}

// Two pictures clipped by one clip path are two loops: placed otherwise and
// saved, each texture comes back on its own loop.
void TestTexturedSvg::picturesSharingAClipPathComeBackOnTheirOwnLoops()
{
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200">
  <defs><clipPath id="s"><circle cx="60" cy="60" r="50"/></clipPath></defs>
  <image transform="translate(20 20)" clip-path="url(#s)" href="%1" width="120" height="120"/>
  <image transform="translate(160 60)" clip-path="url(#s)" href="%2" width="120" height="120"/>
</svg>
)svg").arg(SvgTestImages::pngDataUri(quarters(12, 12)), SvgTestImages::pngDataUri(quarters(24, 24))).toUtf8();
    QTemporaryDir dir;
    const QString source = writeFile(dir, "shared.svg", svg);
    auto document = SVGParser().parseFile(source);
    TextureMappingManager mappings;
    QCOMPARE(TexturedSvg::extractEmbeddedImages(*document, mappings).count, 2);
    QCOMPARE(mappings.allMappings().keys(), (QStringList{"vloop_s", "vloop_s_2"}));
    QCOMPARE(mappings.getMapping("vloop_s")->image.width(), 12);
    QCOMPARE(mappings.getMapping("vloop_s_2")->image.width(), 24);
    mappings.getMapping("vloop_s")->rotation = 30;
    mappings.getMapping("vloop_s_2")->rotation = -30;
    const auto written = TexturedSvg::exportTexturedSVG(source, dir.filePath("out.svg"), *document, mappings);
    QVERIFY2(written.ok && written.unsaved.isEmpty(), qPrintable(written.error));

    auto reloaded = SVGParser().parseFile(dir.filePath("out.svg"));
    TextureMappingManager back;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, back).count, 2);
    QCOMPARE(back.allMappings().keys(), (QStringList{"vloop_s", "vloop_s_2"}));
    QCOMPARE(back.getMapping("vloop_s")->image.width(), 12);
    QVERIFY(std::abs(back.getMapping("vloop_s")->rotation - 30) < 1e-3);
    QCOMPARE(back.getMapping("vloop_s_2")->image.width(), 24);
    QVERIFY(std::abs(back.getMapping("vloop_s_2")->rotation + 30) < 1e-3);
}

void TestTexturedSvg::otherRenderersDrawTheTexture_data()
{
    QTest::addColumn<QString>("drawing");
    QTest::addColumn<QStringList>("loops");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("width");
    // A drawing editor's file: a loop at the top level and one inside a
    // translated group, far from the document's origin.
    QTest::newRow("ender2") << QStringLiteral("/usr/share/PrusaSlicer/profiles/Creality/ender2.svg")
                            << QStringList{"rect205", "path166"} << 30.0 << 0.05 << 1200;
    // Turned, scaled and nested groups, a loop with a transform of its own
    // and a view box.
    QTest::newRow("nested groups") << QString() << QStringList{"turned", "own", "deep"} << -20.0 << 0.4 << 600;
}

void TestTexturedSvg::otherRenderersDrawTheTexture()
{
    QFETCH(QString, drawing);
    QFETCH(QStringList, loops);
    QFETCH(double, rotation);
    QFETCH(double, scale);
    QFETCH(int, width);
    if (QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty())
        QSKIP("rsvg-convert is not installed");
    const QString picturePath = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/chelsea.png");
    const QImage picture(picturePath);
    if (picture.isNull())
        QSKIP("the chelsea photograph is not installed");
    QTemporaryDir dir;
    QString source = drawing;
    if (drawing.isEmpty()) {
        source = writeFile(dir, "nested.svg", R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="300" height="200" viewBox="-50 -20 150 100">
  <rect x="-50" y="-20" width="150" height="100" fill="#e0e0e0"/>
  <g transform="translate(20,10) rotate(25) scale(1.5,0.8)">
    <rect id="turned" x="-10" y="-10" width="30" height="40" fill="#3050a0"/>
    <g transform="matrix(0.9,0.3,-0.2,1.1,-30,5)">
      <ellipse id="deep" cx="-20" cy="20" rx="14" ry="9" fill="#a03030"/>
    </g>
  </g>
  <path id="own" transform="translate(60,40) rotate(-35)" d="M-15,-12 L18,-10 L20,14 L-14,16 Z" fill="#30a050"/>
</svg>
)svg");
    } else if (!QFile::exists(drawing)) {
        QSKIP("the drawing is not installed");
    }
    auto document = SVGParser().parseFile(source);
    QVERIFY(document && document->root);
    TextureMappingManager mappings;
    mappings.applyTextureToLoops(loops, picturePath, picture);
    for (const QString &id : std::as_const(loops)) {
        TextureMapping *m = mappings.getMapping(id);
        QVERIFY2(m, qPrintable(id));
        m->rotation = rotation;
        m->scaleX = m->scaleY = scale;
    }
    const QString saved = dir.filePath("saved.svg");
    const auto result = TexturedSvg::exportTexturedSVG(source, saved, *document, mappings);
    QVERIFY2(result.ok && result.unsaved.isEmpty(), qPrintable(result.error));

    const QImage original = renderedByRsvg(source, width);
    const QImage theirs = renderedByRsvg(saved, width);
    QVERIFY(!theirs.isNull() && theirs.size() == original.size());
    const QImage ours = renderedByTool(*document, &mappings, theirs.size());
    const QImage plain = renderedByTool(*document, nullptr, theirs.size());
    const std::vector<char> mask = texturedPixels(ours, plain);

    // Where the tool paints the texture, the other renderer paints it alike;
    // where the tool paints none, the other renderer's picture is unchanged.
    qint64 inside = 0, insideDifference = 0, changedOutside = 0;
    for (int y = 0; y < theirs.height(); ++y) {
        for (int x = 0; x < theirs.width(); ++x) {
            const bool textured = mask[size_t(y) * theirs.width() + x];
            if (textured) {
                ++inside;
                insideDifference += difference(theirs.pixel(x, y), ours.pixel(x, y));
            } else if (difference(ours.pixel(x, y), plain.pixel(x, y)) == 0
                       && difference(theirs.pixel(x, y), original.pixel(x, y)) > 48) {
                ++changedOutside;
            }
        }
    }
    QVERIFY2(inside > 40, qPrintable(QString::number(inside)));
    const double meanDifference = double(insideDifference) / double(inside);
    QVERIFY2(meanDifference < 24, qPrintable(QStringLiteral("mean difference %1 over %2 pixels").arg(meanDifference).arg(inside)));
    QVERIFY2(changedOutside < inside / 20, qPrintable(QStringLiteral("%1 pixels changed outside the textures").arg(changedOutside)));

    // The saved file comes back with the same placements.
    auto reloaded = SVGParser().parseFile(saved);
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, int(loops.size()));
    for (const QString &id : std::as_const(loops)) {
        const TextureMapping *m = restored.getMapping(id);
        QVERIFY(m);
        QVERIFY2(std::abs(m->rotation - rotation) < 1e-3, qPrintable(QString::number(m->rotation)));
        QVERIFY(std::abs(m->scaleX - scale) < 1e-5 && std::abs(m->scaleY - scale) < 1e-5);
        QVERIFY2(std::abs(m->offsetX) < 1e-3 && std::abs(m->offsetY) < 1e-3,
                 qPrintable(QStringLiteral("%1,%2").arg(m->offsetX).arg(m->offsetY)));
    }
}

void TestTexturedSvg::lookalikesInCommentsAndScriptsStay()
{
    // Text that reads like the tool's fragments inside a comment and a
    // script is the user's, and so are the shapes after it.
    const QByteArray svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <!-- tiles are clipped with <clipPath id="clip_tile"> and drawn with <image clip-path="url(#clip_ -->
  <script><![CDATA[
    function clip(id) { return '<clipPath id="clip_' + id + '">' + '<image clip-path="url(#clip_' + id + ')" />'; }
  ]]></script>
  <rect id="a" x="10" y="10" width="30" height="30" fill="#ff0000"/>
  <circle id="b" cx="70" cy="70" r="20" fill="#00ff00"/>
  <path id="c" d="M50 10 L90 10 L90 40 Z"/>
</svg>
)svg";
    RoundTrip trip(svg, {{"a", {}}, {"c", {1, 2, 0.5, 0.5, 10, 1}}});
    QVERIFY(trip.written.ok);
    QByteArray previous = readFile(trip.output);
    for (int save = 0; save < 2; ++save) {
        auto again = SVGParser().parseFile(trip.output);
        QVERIFY(again && again->root);
        QCOMPARE(again->loops().size(), 3);
        QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, trip.mappings).ok);
        QCOMPARE(readFile(trip.output), previous);
    }
    const QString text = trip.text();
    QVERIFY(text.contains(QStringLiteral("<!-- tiles are clipped with <clipPath id=\"clip_tile\"> and drawn with <image clip-path=\"url(#clip_ -->")));
    QVERIFY(text.contains(QStringLiteral("return '<clipPath id=\"clip_' + id + '\">' + '<image clip-path=\"url(#clip_' + id + ')\" />'; }")));
    QVERIFY(text.contains(QStringLiteral("<circle id=\"b\"")));
    QCOMPARE(trip.recovery.count, 2);
    QCOMPARE(trip.reloaded->loops().size(), 3);
    // Without textures the file is the user's again, byte for byte.
    TextureMappingManager none;
    auto last = SVGParser().parseFile(trip.output);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *last, none).ok);
    QCOMPARE(readFile(trip.output), svg);
}

void TestTexturedSvg::drawingWithoutIdsKeepsItsTextures()
{
    // A diagram tool's export: its boxes have no ids.
    const QString diagram = QStringLiteral("/usr/share/doc/postgresql-common/dependencies.svg");
    if (!QFile::exists(diagram))
        QSKIP("the diagram is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("dependencies.svg");
    QVERIFY(QFile::copy(diagram, path));
    const QByteArray untouched = readFile(path);
    auto document = SVGParser().parseFile(path);
    QVERIFY(document->loops().size() > 20);
    QStringList chosen;
    for (const SVGElement *loop : document->loops()) {
        if (loop->id.startsWith(QLatin1String("auto_")) && loop->path.boundingRect().width() > 20 && chosen.size() < 3)
            chosen << loop->id;
    }
    QCOMPARE(chosen.size(), 3);
    QHash<QString, const SVGElement *> shapes;
    for (const QString &id : std::as_const(chosen))
        shapes.insert(id, document->getElementById(id));
    TextureMappingManager mappings;
    mappings.applyTextureToLoops({chosen[0], chosen[1]}, "/t.png", quarters(16, 8));
    const auto first = TexturedSvg::exportTexturedSVG(path, path, *document, mappings);
    QVERIFY(first.ok);
    QVERIFY(first.unsaved.isEmpty());
    QCOMPARE(first.givenIds.size(), 2);

    // What the window does after a save: the loops take their new ids. A
    // third texture on another loop without an id goes into the same file.
    for (auto it = first.givenIds.cbegin(); it != first.givenIds.cend(); ++it) {
        TextureMapping moved = *mappings.getMapping(it.key());
        mappings.removeMapping(it.key());
        moved.loopId = it.value();
        mappings.setMapping(it.value(), moved);
        document->getElementById(it.key())->id = it.value();
    }
    document->rebuildCache();
    mappings.applyTextureToLoops({chosen[2]}, "/t.png", quarters(16, 8));
    const auto second = TexturedSvg::exportTexturedSVG(path, path, *document, mappings);
    QVERIFY(second.ok);
    QVERIFY(second.unsaved.isEmpty());
    QCOMPARE(second.givenIds.size(), 1);

    auto reloaded = SVGParser().parseFile(path);
    QCOMPARE(reloaded->loops().size(), document->loops().size());
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, 3);
    QStringList wanted = first.givenIds.values() + second.givenIds.values();
    QStringList got = restored.allMappings().keys();
    wanted.sort();
    QCOMPARE(got, wanted);
    // Each texture is on the shape it was put on: the same outline.
    for (const QString &id : std::as_const(chosen)) {
        const QString given = first.givenIds.value(id, second.givenIds.value(id));
        QVERIFY(reloaded->getElementById(given));
        QCOMPARE(reloaded->getElementById(given)->path.boundingRect(), shapes.value(id)->path.boundingRect());
    }
    // Removing the textures gives the diagram back, but for the ids.
    TextureMappingManager none;
    QVERIFY(TexturedSvg::exportTexturedSVG(path, path, *reloaded, none).ok);
    QString text = QString::fromUtf8(readFile(path));
    for (const QString &id : std::as_const(got))
        text.remove(QStringLiteral(" id=\"%1\"").arg(id));
    QCOMPARE(text.toUtf8(), untouched);
}

void TestTexturedSvg::earlierFormIsStillRead()
{
    // The form saves used to have: the picture clipped itself, its
    // placement in document coordinates, next to a loop in a moved group.
    const QString picture = SvgTestImages::pngDataUri(quarters(30, 20));
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <defs>
    <clipPath id="clip_box"><path d="M60,60 L100,60 L100,100 L60,100 L60,60 Z"/></clipPath>
  </defs>
  <g transform="translate(50,50)">
    <rect id="box" x="10" y="10" width="40" height="40"/>
  <image clip-path="url(#clip_box)"
         href="%1"
         transform="translate(83,76) rotate(30) scale(2,2)"
         x="-15" y="-10" width="30" height="20"
         opacity="0.5"/>
  </g>
</svg>
)svg").arg(picture).toUtf8();
    QTemporaryDir dir;
    const QString path = writeFile(dir, "old.svg", svg);
    auto document = SVGParser().parseFile(path);
    TextureMappingManager mappings;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*document, mappings).count, 1);
    const TextureMapping *m = mappings.getMapping("box");
    QVERIFY(m);
    QVERIFY(std::abs(m->offsetX - 3) < 1e-9 && std::abs(m->offsetY + 4) < 1e-9);
    QVERIFY(std::abs(m->rotation - 30) < 1e-9 && std::abs(m->scaleX - 2) < 1e-9);
    // Saved again, the old fragments give way to the new form, once.
    QVERIFY(TexturedSvg::exportTexturedSVG(path, path, *document, mappings).ok);
    const QString text = QString::fromUtf8(readFile(path));
    QCOMPARE(text.count(QStringLiteral("<image")), 1);
    QCOMPARE(text.count(QStringLiteral("<clipPath")), 1);
    QVERIFY(text.contains(QStringLiteral("<g id=\"vectorama_texture_box\" clip-path=\"url(#clip_box)\"><image")));
    QVERIFY(text.contains(QStringLiteral("transform=\"matrix(1,0,0,1,-50,-50) translate(83,76) rotate(30) scale(2,2)\"")));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_box\"><path d=\"M10,10 L50,10 L50,50 L10,50 L10,10 Z\" clip-rule=\"nonzero\"/></clipPath>")));
    auto reloaded = SVGParser().parseFile(path);
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, 1);
    QVERIFY(std::abs(restored.getMapping("box")->offsetX - 3) < 1e-4);
}

void TestTexturedSvg::utf16SourceStaysUtf16()
{
    const QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">\n"
                                       "  <title>Caf\u00e9 \u6f22\u5b57</title>\n"
                                       "  <rect id=\"r\" x=\"0\" y=\"0\" width=\"10\" height=\"10\"/>\n</svg>\n");
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(svg);
    RoundTrip trip(bytes, {{"r", {}}});
    QVERIFY2(trip.written.ok, qPrintable(trip.written.error));
    const QByteArray out = readFile(trip.output);
    QVERIFY(out.startsWith("\xFF\xFE"));
    QStringDecoder decoder(QStringConverter::Utf16LE);
    const QString text = decoder.decode(out);
    QVERIFY(!decoder.hasError());
    QVERIFY(text.contains(QStringLiteral("<title>Caf\u00e9 \u6f22\u5b57</title>")));
    QCOMPARE(trip.recovery.count, 1);
}

void TestTexturedSvg::unreadableTexturesAreCounted()
{
    // A saved texture whose picture claims more pixels than a document may
    // decode, and one whose loop is gone: both are reported lost.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    quarters(4, 4).save(&buffer, "PNG");
    // Width and height in the header become 20000; the header's CRC is
    // recomputed so that readers take the claim.
    const auto setBig = [](QByteArray &data) {
        for (int at : {16, 20}) {
            data[at] = 0; data[at + 1] = 0; data[at + 2] = char(0x4e); data[at + 3] = char(0x20);
        }
        quint32 crc = 0xffffffffu;
        for (int i = 12; i < 29; ++i) {
            crc ^= quint8(data[i]);
            for (int k = 0; k < 8; ++k)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
        crc ^= 0xffffffffu;
        for (int k = 0; k < 4; ++k)
            data[29 + k] = char(crc >> (24 - 8 * k));
    };
    QByteArray big = png;
    setBig(big);
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">
  <defs>
    <clipPath id="clip_a"><path d="M0,0 L10,0 L10,10 Z"/></clipPath>
  </defs>
  <rect id="a" width="10" height="10"/>
  <g clip-path="url(#clip_a)"><image href="data:image/png;base64,%1" transform="translate(5,5) rotate(0) scale(1,1)"
     x="-10000" y="-10000" width="20000" height="20000"/></g>
  <rect id="b" x="20" width="10" height="10"/>
  <g clip-path="url(#clip_b)"><image href="data:image/png;base64,%2" transform="translate(25,5) rotate(0) scale(1,1)"
     x="-2" y="-2" width="4" height="4"/></g>
  <g id="vectorama_texture_gone" clip-path="url(#clip_gone)"><image href="data:image/png;base64,%2" transform="translate(25,5) rotate(0) scale(1,1)"
     x="-2" y="-2" width="4" height="4"/></g>
</svg>
)svg").arg(QString::fromLatin1(big.toBase64()), QString::fromLatin1(png.toBase64())).toUtf8();
    SVGParser parser;
    auto document = parser.parse(svg);
    TextureMappingManager mappings;
    const auto recovery = TexturedSvg::reconstructTextureMappings(*document, mappings);
    QCOMPARE(recovery.count, 1);
    QVERIFY(mappings.hasMapping("b"));
    QCOMPARE(recovery.lost, 2);
}

void TestTexturedSvg::entityHoldingMarkupKeepsTheFileReadable_data()
{
    QTest::addColumn<QString>("prefix"); // of the SVG elements' names
    QTest::newRow("plain") << QString();
    QTest::newRow("svg: prefix") << QStringLiteral("svg:");
}

void TestTexturedSvg::entityHoldingMarkupKeepsTheFileReadable()
{
    QFETCH(QString, prefix);
    // A shape that an entity stands for, between shapes with and without ids.
    // (The platform's XML reader takes no prefixed names in an entity.)
    const QString namespaces = prefix.isEmpty() ? QStringLiteral("xmlns=\"http://www.w3.org/2000/svg\"")
                                                : QStringLiteral("xmlns:svg=\"http://www.w3.org/2000/svg\"");
    const QByteArray svg = QStringLiteral(R"svg(<?xml version="1.0"?>
<!DOCTYPE svg [<!ENTITY box "<rect x='250' y='20' width='100' height='100' fill='#20a040'/>">]>
<%1svg %2 width="400" height="200">
  <%1rect id="e1" x="20" y="20" width="100" height="100" fill="#2040a0"/>
  &box;
  <%1circle cx="190" cy="70" r="50" fill="#a02040"/>
  <%1path id="tail" d="M20,140 L380,140 L380,190 L20,190 Z" fill="#808080"/>
</%1svg>
)svg").arg(prefix, namespaces).toUtf8();
    QTemporaryDir dir;
    const QString source = writeFile(dir, "entity.svg", svg);
    auto document = SVGParser().parseFile(source);
    QVERIFY(document && document->root);
    QCOMPARE(document->loops().size(), 4);
    QStringList all;
    for (const SVGElement *loop : document->loops())
        all << loop->effectiveId();
    const QString fromEntity = document->loops().at(1)->effectiveId();
    TextureMappingManager mappings;
    mappings.applyTextureToLoops(all, "/t.png", quarters(40, 40));
    const QString saved = dir.filePath("saved.svg");
    const auto result = TexturedSvg::exportTexturedSVG(source, saved, *document, mappings);
    QVERIFY2(result.ok, qPrintable(result.error));
    const QString complaint = xmllintComplaint(saved);
    QVERIFY2(complaint.isEmpty(), qPrintable(complaint));
    // The entity's shape cannot carry a texture in the text, and says so.
    QCOMPARE(result.unsaved.size(), 1);
    QCOMPARE(result.unsaved.first().loopId, fromEntity);
    QVERIFY(result.unsaved.first().reason.contains(QStringLiteral("entity")));
    const QString text = QString::fromUtf8(readFile(saved));
    QVERIFY(text.contains(QStringLiteral("\n  &box;\n")));
    QVERIFY(text.contains(QStringLiteral("<%1rect id=\"e1\" x=\"20\"").arg(prefix)));
    // The others come back, the circle under the id it was given.
    auto reloaded = SVGParser().parseFile(saved);
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, 3);
    QVERIFY(restored.hasMapping("e1") && restored.hasMapping("tail"));
    QCOMPARE(reloaded->loops().size(), 4);
    if (!VectoramaFixtures::haveRsvg())
        return;
    mappings.removeMapping(fromEntity);
    const auto agreement = textureAgreement(saved, *document, mappings, 800);
    QVERIFY2(agreement.pixels > 1000 && agreement.mean < 2, qPrintable(agreement.text()));
}

void TestTexturedSvg::usersOwnClippedPictureStays_data()
{
    QTest::addColumn<QString>("groupId"); // attribute text
    QTest::newRow("with an id") << QStringLiteral(" id=\"photo\"");
    QTest::newRow("without an id") << QString();
}

void TestTexturedSvg::usersOwnClippedPictureStays()
{
    QFETCH(QString, groupId);
    // The user's picture, clipped by a clip path whose id starts as the
    // tool's do, beside a loop that gets a texture.
    const QString userPart = QStringLiteral(R"svg(  <defs>
    <clipPath id="clip_frame"><circle cx="50" cy="50" r="40"/></clipPath>
  </defs>
  <g%1 clip-path="url(#clip_frame)"><image href="%2" x="10" y="10" width="80" height="80"/></g>
)svg").arg(groupId, SvgTestImages::pngDataUri(quarters(8, 8)));
    const QByteArray svg = (QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"100\">\n")
                            + userPart
                            + QStringLiteral("  <rect id=\"box\" x=\"110\" y=\"10\" width=\"80\" height=\"80\" fill=\"#808080\"/>\n</svg>\n"))
                               .toUtf8();
    RoundTrip trip(svg, {{"box", {}}});
    QVERIFY2(trip.written.ok && trip.written.unsaved.isEmpty(), qPrintable(trip.written.error));
    QVERIFY2(xmllintComplaint(trip.output).isEmpty(), qPrintable(xmllintComplaint(trip.output)));
    QVERIFY2(trip.text().contains(userPart), qPrintable(trip.text()));
    // Read back: one texture, and the user's picture shows.
    QCOMPARE(trip.recovery.count, 1);
    QCOMPARE(trip.recovery.lost, 0);
    const SVGElement *picture = nullptr;
    for (const SVGElement *e : trip.reloaded->allElements()) {
        if (e->type == SVGElementType::Image && e->parent && static_cast<const SVGGroup *>(e->parent)->clipPathId == "clip_frame")
            picture = e;
    }
    QVERIFY(picture);
    QVERIFY(picture->style.display != QLatin1String("none"));
    // Saved again from the saved file: the same bytes; without textures,
    // the user's file.
    const QByteArray first = readFile(trip.output);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *trip.reloaded, trip.restored).ok);
    QCOMPARE(readFile(trip.output), first);
    TextureMappingManager none;
    auto again = SVGParser().parseFile(trip.output);
    QVERIFY(TexturedSvg::exportTexturedSVG(trip.output, trip.output, *again, none).ok);
    QCOMPARE(readFile(trip.output), svg);
}

void TestTexturedSvg::otherProgramsDrawWhatTheToolShows_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("loop");
    // A ring: the hole of an even-odd loop stays empty.
    QTest::newRow("even-odd ring") << QByteArray(R"svg(<path id="ring" fill-rule="evenodd" fill="#3050a0"
        d="M20,20 L180,20 L180,130 L20,130 Z M70,50 L130,50 L130,100 L70,100 Z"/>)svg")
                                   << "ring";
    // The used shape's own turn is the use's too.
    QTest::newRow("use of a turned shape") << QByteArray(R"svg(<defs><rect id="tile" x="0" y="0" width="70" height="40"
        transform="rotate(30)" fill="#a03030"/></defs>
      <use id="copy" href="#tile" x="90" y="30"/>)svg")
                                           << "copy";
    // A wide stroke and an opacity of the loop's own.
    QTest::newRow("stroke and opacity") << QByteArray(R"svg(<g><rect id="framed" x="30" y="30" width="140"
        height="90" fill="#c0c0c0" stroke="#202020" stroke-width="10" opacity="0.5"/></g>)svg")
                                        << "framed";
    // A group drawn as a whole at its opacity, the texture inside it: the
    // fill does not show through the texture.
    QTest::newRow("group opacity") << QByteArray(R"svg(<g opacity="0.7"><ellipse id="oval" cx="100" cy="75" rx="80"
        ry="60" fill="#00aa55"/></g>)svg")
                                   << "oval";
    QTest::newRow("group opacity and the loop's own") << QByteArray(R"svg(<g opacity="0.7"><ellipse id="oval" cx="100"
        cy="75" rx="80" ry="60" fill="#00aa55" opacity="0.6"/></g>)svg")
                                                     << "oval";
    // The group's own clip cuts the loop and its texture alike.
    QTest::newRow("clipped group") << QByteArray(R"svg(<defs><clipPath id="left"><rect width="110" height="150"/></clipPath></defs>
      <g clip-path="url(#left)"><ellipse id="oval" cx="100" cy="75" rx="80" ry="60" fill="#00aa55"/></g>)svg")
                                   << "oval";
}

void TestTexturedSvg::otherProgramsDrawWhatTheToolShows()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, loop);
    if (!VectoramaFixtures::haveRsvg())
        QSKIP("rsvg-convert is not installed");
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"150\">\n"
                           "  <rect width=\"200\" height=\"150\" fill=\"#f0e0c0\"/>\n  " + body + "\n</svg>\n";
    QTemporaryDir dir;
    const QString source = writeFile(dir, "drawing.svg", svg);
    auto document = SVGParser().parseFile(source);
    QVERIFY(document && document->getElementById(loop));
    TextureMappingManager mappings;
    mappings.applyTextureToLoops({loop}, "/t.png", quarters(60, 60));
    mappings.getMapping(loop)->scaleX = mappings.getMapping(loop)->scaleY = 3;
    const QString saved = dir.filePath("saved.svg");
    const auto result = TexturedSvg::exportTexturedSVG(source, saved, *document, mappings);
    QVERIFY2(result.ok && result.unsaved.isEmpty(), qPrintable(result.error));
    QVERIFY2(xmllintComplaint(saved).isEmpty(), qPrintable(xmllintComplaint(saved)));

    // The tool draws the drawing as other programs do, with its texture and
    // without; pixels of strong difference count (edges are smoothed alike
    // but not the same).
    const QImage original = renderedByRsvg(source, 400);
    const QImage theirs = renderedByRsvg(saved, 400);
    QVERIFY(!original.isNull() && theirs.size() == original.size());
    const QImage plain = renderedByTool(*document, nullptr, original.size());
    const QImage ours = renderedByTool(*document, &mappings, original.size());
    qint64 plainApart = 0, texturedApart = 0;
    for (int y = 0; y < original.height(); ++y) {
        for (int x = 0; x < original.width(); ++x) {
            plainApart += difference(plain.pixel(x, y), original.pixel(x, y)) > 48;
            texturedApart += difference(ours.pixel(x, y), theirs.pixel(x, y)) > 48;
        }
    }
    const qint64 pixels = qint64(original.width()) * original.height();
    QVERIFY2(plainApart < pixels / 200, qPrintable(QStringLiteral("%1 pixels apart untextured").arg(plainApart)));
    QVERIFY2(texturedApart < pixels / 200, qPrintable(QStringLiteral("%1 pixels apart textured").arg(texturedApart)));
    const auto agreement = textureAgreement(saved, *document, mappings, 400);
    qInfo().noquote() << "rsvg-convert and the tool:" << agreement.text();
    QVERIFY2(agreement.pixels > 2000 && agreement.mean < 2, qPrintable(agreement.text()));
}

void TestTexturedSvg::onlyTheWritersOwnFormIsTakenOver_data()
{
    // The picture is 8 x 6 pixels; %1 stands for its PNG data URI. "frame" is
    // a loop of the drawing, "clip_frame" a clip path of the file.
    QTest::addColumn<QString>("picture");
    QTest::addColumn<bool>("taken");
    const QString placed = QStringLiteral(R"x(transform="translate(60,50) rotate(0) scale(2,2)")x");
    QTest::newRow("the writer's marked group") << QStringLiteral(
        R"x(<g id="vectorama_texture_frame" clip-path="url(#clip_frame)"><image href="%1" %2 x="-4" y="-3" width="8" height="6" opacity="1"/></g>)x")
        .arg(QStringLiteral("%1"), placed) << true;
    QTest::newRow("an earlier save's unmarked group") << QStringLiteral(
        R"x(<g clip-path="url(#clip_frame)"><image href="%1" %2 x="-4" y="-3" width="8" height="6"/></g>)x")
        .arg(QStringLiteral("%1"), placed) << true;
    QTest::newRow("the earliest form, clipped itself") << QStringLiteral(
        R"x(<image clip-path="url(#clip_frame)" href="%1" %2 x="-4" y="-3" width="8" height="6" opacity="1"/>)x")
        .arg(QStringLiteral("%1"), placed) << true;
    // The user's own pictures, placed by their own geometry.
    QTest::newRow("user's group") << QStringLiteral(
        R"x(<g clip-path="url(#clip_frame)"><image href="%1" x="20" y="10" width="80" height="80"/></g>)x") << false;
    QTest::newRow("user's group with the marker's id") << QStringLiteral(
        R"x(<g id="vectorama_texture_frame" clip-path="url(#clip_frame)"><image href="%1" x="20" y="10" width="80" height="80"/></g>)x")
        << false;
    QTest::newRow("user's picture clipped itself") << QStringLiteral(
        R"x(<image clip-path="url(#clip_frame)" href="%1" x="20" y="10" width="80" height="80"/>)x") << false;
    QTest::newRow("user's picture at its pixel size, stretched") << QStringLiteral(
        R"x(<image clip-path="url(#clip_frame)" href="%1" x="-4" y="-3" width="8" height="60" preserveAspectRatio="none"/>)x")
        << false;
    QTest::newRow("marked group moved as a whole") << QStringLiteral(
        R"x(<g id="vectorama_texture_frame" clip-path="url(#clip_frame)" transform="translate(5,0)"><image href="%1" %2 x="-4" y="-3" width="8" height="6"/></g>)x")
        .arg(QStringLiteral("%1"), placed) << false;
    QTest::newRow("marked group holding a title too") << QStringLiteral(
        R"x(<g id="vectorama_texture_frame" clip-path="url(#clip_frame)"><title>Holiday</title><image href="%1" %2 x="-4" y="-3" width="8" height="6"/></g>)x")
        .arg(QStringLiteral("%1"), placed) << false;
    QTest::newRow("a picture of another kind") << QStringLiteral(
        R"x(<g id="vectorama_texture_frame" clip-path="url(#clip_frame)"><image href="%1" %2 x="-4" y="-3" width="8" height="6"/></g>)x")
        .arg(QStringLiteral("%1"), placed).replace(QStringLiteral("%1"), QStringLiteral("data:image/jpeg;base64,/9j/4AAQ")) << false;
}

// A picture of the file is the tool's texture only in the form its saves
// write; any other is the user's: shown, and saved as it was written.
void TestTexturedSvg::onlyTheWritersOwnFormIsTakenOver()
{
    QFETCH(QString, picture);
    QFETCH(bool, taken);
    const QString element = picture.contains(QStringLiteral("%1")) ? picture.arg(SvgTestImages::pngDataUri(quarters(8, 6))) : picture;
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <defs>
    <clipPath id="clip_frame"><circle cx="60" cy="50" r="40"/></clipPath>
  </defs>
  <circle id="frame" cx="60" cy="50" r="45" fill="#d0d0f0"/>
  %1
  <rect id="box" x="120" y="10" width="70" height="80" fill="#808080"/>
</svg>
)svg").arg(element).toUtf8();
    QTemporaryDir dir;
    const QString path = writeFile(dir, "drawing.svg", svg);
    auto document = SVGParser().parseFile(path);
    QVERIFY(document && document->root);
    TextureMappingManager mappings;
    const auto recovery = TexturedSvg::reconstructTextureMappings(*document, mappings);
    QCOMPARE(recovery.count, taken ? 1 : 0);
    QCOMPARE(mappings.hasMapping("frame"), taken);
    for (const SVGElement *e : document->allElements()) {
        if (e->type == SVGElementType::Image)
            QCOMPARE(e->style.display == QLatin1String("none"), taken);
    }
    if (taken) {
        const TextureMapping *m = mappings.getMapping("frame");
        QVERIFY(std::abs(m->scaleX - 2) < 1e-9 && std::abs(m->offsetX - 0) < 1e-6);
    }

    // Another loop textured and saved: the user's picture and its clip are
    // in the file as they were written; the tool's form is written anew.
    mappings.applyTextureToLoops({"box"}, "/t.png", quarters(30, 20));
    const QString saved = dir.filePath("saved.svg");
    const auto result = TexturedSvg::exportTexturedSVG(path, saved, *document, mappings);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY2(xmllintComplaint(saved).isEmpty(), qPrintable(xmllintComplaint(saved)));
    const QString text = QString::fromUtf8(readFile(saved));
    QCOMPARE(text.contains(element), !taken);
    QCOMPARE(text.contains(QStringLiteral(R"x(<clipPath id="clip_frame"><circle cx="60" cy="50" r="40"/></clipPath>)x")), !taken);
    QCOMPARE(text.count(QStringLiteral("<image")), 2);
    if (!taken) {
        // Texturing the frame too would name a second element "clip_frame":
        // the save says so and leaves the user's clip alone.
        mappings.applyTextureToLoops({"frame"}, "/t.png", quarters(30, 20));
        const auto again = TexturedSvg::exportTexturedSVG(path, saved, *document, mappings);
        QVERIFY(again.ok);
        QCOMPARE(again.unsaved.size(), 1);
        QCOMPARE(again.unsaved.first().loopId, QStringLiteral("frame"));
        QCOMPARE(QString::fromUtf8(readFile(saved)).count(QStringLiteral("id=\"clip_frame\"")), 1);
    }
    // Read back, the saved file gives the textures it holds and no other.
    auto reloaded = SVGParser().parseFile(saved);
    TextureMappingManager restored;
    TexturedSvg::reconstructTextureMappings(*reloaded, restored);
    const QStringList expected = taken ? QStringList{"box", "frame"} : QStringList{"box"};
    QCOMPARE(restored.allMappings().keys(), expected);
}

void TestTexturedSvg::insertedElementsAreInTheDrawingsNamespace_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::newRow("svg as the default namespace") << QByteArray(R"x(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">
  <rect id="a" x="10" y="10" width="80" height="80" fill="#808080"/>
  <g transform="translate(100,0)"><rect id="b" x="10" y="10" width="80" height="80" fill="#606060"/></g>
</svg>
)x");
    QTest::newRow("svg prefix") << QByteArray(R"x(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" width="200" height="100">
  <svg:rect id="a" x="10" y="10" width="80" height="80" fill="#808080"/>
  <svg:g transform="translate(100,0)"><svg:rect id="b" x="10" y="10" width="80" height="80" fill="#606060"/></svg:g>
</svg:svg>
)x");
    QTest::newRow("svg prefix, another default") << QByteArray(R"x(<svg:svg xmlns:svg="http://www.w3.org/2000/svg" xmlns="http://www.w3.org/1999/xhtml" width="200" height="100">
  <svg:rect id="a" x="10" y="10" width="80" height="80" fill="#808080"/>
  <svg:g transform="translate(100,0)"><svg:rect id="b" x="10" y="10" width="80" height="80" fill="#606060"/></svg:g>
</svg:svg>
)x");
    QTest::newRow("the prefix bound again inside") << QByteArray(R"x(<s:svg xmlns:s="http://www.w3.org/2000/svg" width="200" height="100">
  <s:rect id="a" x="10" y="10" width="80" height="80" fill="#808080"/>
  <v:g xmlns:v="http://www.w3.org/2000/svg" xmlns:s="urn:example:other" transform="translate(100,0)"><v:rect id="b" x="10" y="10" width="80" height="80" fill="#606060"/></v:g>
</s:svg>
)x");
}

// A namespace-aware reader finds the elements a save inserts in the SVG
// namespace, however the drawing names it.
void TestTexturedSvg::insertedElementsAreInTheDrawingsNamespace()
{
    QFETCH(QByteArray, svg);
    QTemporaryDir dir;
    const QString source = writeFile(dir, "drawing.svg", svg);
    auto document = SVGParser().parseFile(source);
    QVERIFY(document && document->getElementById("a") && document->getElementById("b"));
    TextureMappingManager mappings;
    mappings.applyTextureToLoops({"a", "b"}, "/t.png", quarters(40, 40));
    const QString saved = dir.filePath("saved.svg");
    const auto result = TexturedSvg::exportTexturedSVG(source, saved, *document, mappings);
    QVERIFY2(result.ok && result.unsaved.isEmpty(), qPrintable(result.error));
    QVERIFY2(xmllintComplaint(saved).isEmpty(), qPrintable(xmllintComplaint(saved)));

    // Every element the save wrote: the defs holding the clip paths, the
    // clip paths and their outlines, the groups and their pictures.
    const QString svgNamespace = QStringLiteral("http://www.w3.org/2000/svg");
    QXmlStreamReader xml(readFile(saved));
    QStringList namespaces; // of the open elements
    int inserted = 0;
    int inside = 0;         // depth within an inserted element
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            const QString id = xml.attributes().value(QLatin1String("id")).toString();
            const bool own = id.startsWith(QLatin1String("clip_")) || id.startsWith(QLatin1String("vectorama_texture_"));
            if (own && xml.name() == QLatin1String("clipPath")) {
                QCOMPARE(namespaces.last(), svgNamespace); // its defs
                ++inserted;
            }
            if (own || inside > 0) {
                QVERIFY2(xml.namespaceUri() == svgNamespace,
                         qPrintable(xml.qualifiedName().toString() + u' ' + xml.namespaceUri().toString()));
                ++inserted;
                ++inside;
            }
            namespaces.append(xml.namespaceUri().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            namespaces.removeLast();
            if (inside > 0)
                --inside;
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // Two clip paths (each with its defs), their outlines, two groups and their pictures.
    QCOMPARE(inserted, 2 + 2 + 2 + 2 + 2);

    // The tool and other programs read the textures back where they were.
    auto reloaded = SVGParser().parseFile(saved);
    TextureMappingManager restored;
    QCOMPARE(TexturedSvg::reconstructTextureMappings(*reloaded, restored).count, 2);
    if (VectoramaFixtures::haveRsvg()) {
        const auto agreement = textureAgreement(saved, *document, mappings, 400);
        QVERIFY2(agreement.pixels > 1000 && agreement.mean < 2, qPrintable(agreement.text()));
    }
}

QTEST_MAIN(TestTexturedSvg)
#include "tst_texturedsvg.moc"
