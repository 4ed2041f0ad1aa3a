#include "VectoramaFixtures.h"

#include <vectorama_tool/TexturedSvg.h>
#include <vectorama/SVGParser.h>
#include <vectorama/TextureMapping.h>

#include <QtTest>

#include <cmath>

#include <unistd.h>

using VectoramaFixtures::quarters;

// Declared before the drawings' texts, which moc need not read.
class TestTexturedSvg : public QObject {
    Q_OBJECT
private slots:
    void numbersHaveSixSignificantDigits();
    void transformAndSizeOfAnImage();
    void placementsComeBack_data();
    void placementsComeBack();
    void savingTwiceGivesTheSameBytes();
    void imagesGoAfterTheirElement();
    void oddIdsAreEscapedAndFound();
    void fragmentsAndFailures();
    void latin1SourceStaysLatin1();
    void virtualLoopsAreExtracted();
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
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_box\"><path d=\"M50,0 L150,0 L150,100 L50,100 L50,0 Z\"/></clipPath>")));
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

void TestTexturedSvg::imagesGoAfterTheirElement()
{
    RoundTrip trip(kSquares, {{"box", {}}, {"tri", {}}, {"dot", {}}});
    const QString text = trip.text();
    // Self-closing: after "/>"; with a closing tag: after it; a start tag
    // broken over lines: after its own end, not inside it.
    QVERIFY(text.contains(QStringLiteral("fill=\"#808080\"/>\n  <g clip-path=\"url(#clip_box)\"><image href=")));
    QVERIFY(text.contains(QStringLiteral("</path>\n  <g clip-path=\"url(#clip_tri)\"><image href=")));
    QVERIFY(text.contains(QStringLiteral("r=\"10\"/>\n  <g clip-path=\"url(#clip_dot)\"><image href=")));
    QCOMPARE(trip.recovery.count, 3);

    // A start tag whose name is followed by a line break finds its closing tag.
    RoundTrip broken(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><path
 id="p" d="M0 0 L50 0 L50 50 Z"></path></svg>)svg",
                     {{"p", {}}});
    QVERIFY(broken.text().contains(QStringLiteral("</path>\n  <g clip-path=\"url(#clip_p)\">")));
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
    QVERIFY(text.contains(QStringLiteral("height=\"50\"/>\n  <g clip-path=\"url(#clip_a&amp;b)\">")));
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
    // image; a "clip_" clip path nothing uses goes as if it were a saved
    // fragment, one that the drawing uses stays.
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
    QVERIFY(text.contains(QStringLiteral("<g clip-path=\"url(#clip_%1)\"><image").arg(given)));
    QVERIFY(!text.contains(QStringLiteral("clip_mine")));
    QVERIFY(text.contains(QStringLiteral("<clipPath id=\"clip_used\"><rect width=\"50\" height=\"50\"/></clipPath>")));
    QCOMPARE(text.count(QStringLiteral("<defs>")), 1);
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

void TestTexturedSvg::virtualLoopsAreExtracted()
{
    // A drawing whose only shapes are clipped pictures: each becomes a
    // texture of the loop its clip path makes, covering the loop's box.
    const QString picture = SvgTestImages::pngDataUri(quarters(40, 20));
    const QByteArray svg = QStringLiteral(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <defs><clipPath id="c1"><rect x="0" y="0" width="100" height="80"/></clipPath></defs>
  <image clip-path="url(#c1)" href="%1" x="0" y="0" width="40" height="20"/>
</svg>
)svg").arg(picture).toUtf8();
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
    QCOMPARE(m->scaleX, 4.0); // max(80 / 20, 100 / 40)
    QCOMPARE(m->scaleY, 4.0);

    // Saved, its picture goes before "</svg>" and comes back on reload.
    QVERIFY(TexturedSvg::exportTexturedSVG(source, dir.filePath("out.svg"), *document, mappings).ok);
    const QString text = QString::fromUtf8(readFile(dir.filePath("out.svg")));
    QVERIFY(text.contains(QStringLiteral("url(#clip_vloop_c1)")));
    QVERIFY(text.indexOf(QStringLiteral("clip_vloop_c1)")) < text.lastIndexOf(QStringLiteral("</svg>")));
}

QTEST_MAIN(TestTexturedSvg)
#include "tst_texturedsvg.moc"
