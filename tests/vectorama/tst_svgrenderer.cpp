// Renderer pixels (placement, fill, stroke, textures) and the texture-mapping manager.

#include "SvgTestImages.h"
#include "vectorama/SVGImage.h"
#include "vectorama/SVGParser.h"
#include "vectorama/SVGRenderer.h"
#include "vectorama/TextureMapping.h"

#include <QBuffer>
#include <QPainter>
#include <QtTest>

#include <sys/resource.h>

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using SvgTestImages::pngDataUri;
using SvgTestImages::solid;

std::shared_ptr<SVGDocument> parse(const QString &body, const QString &rootAttributes)
{
    SVGParser parser;
    return parser.parse(QStringLiteral("<svg %1>%2</svg>").arg(rootAttributes, body).toUtf8());
}



QColor at(const QImage &image, int x, int y)
{
    return image.pixelColor(x, y);
}

bool near(QColor actual, QColor expected, int tolerance = 3)
{
    return qAbs(actual.red() - expected.red()) <= tolerance && qAbs(actual.green() - expected.green()) <= tolerance
        && qAbs(actual.blue() - expected.blue()) <= tolerance && qAbs(actual.alpha() - expected.alpha()) <= tolerance;
}

#define VERIFY_COLOR(image, x, y, expected)                                                                \
    QVERIFY2(near(at(image, x, y), expected),                                                              \
             qPrintable(QStringLiteral("pixel (%1,%2) is %3 alpha %4, expected %5 alpha %6")               \
                            .arg(x)                                                                        \
                            .arg(y)                                                                        \
                            .arg(at(image, x, y).name())                                                   \
                            .arg(at(image, x, y).alpha())                                                  \
                            .arg(QColor(expected).name())                                                  \
                            .arg(QColor(expected).alpha())))

const QColor transparent(0, 0, 0, 0);

// Numbers in [low, high) from a fixed sequence, for drawings made in a test.
class Sequence {
public:
    explicit Sequence(quint32 seed) : m_state(seed) {}
    double next(double low, double high)
    {
        m_state = m_state * 1664525u + 1013904223u;
        return low + double(m_state >> 8) / double(1 << 24) * (high - low);
    }

private:
    quint32 m_state;
};

// Caps the memory the process may take on, for as long as it lives, to what
// it holds now and `extra` bytes more (left alone under the address
// sanitizer, which maps its shadow memory up front).
class MemoryCap {
public:
    explicit MemoryCap(qint64 extra)
    {
#ifndef UNDER_ADDRESS_SANITIZER
        QFile status(QStringLiteral("/proc/self/status"));
        qint64 data = -1;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmData:"))
                    data = line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
            }
        }
        if (data > 0 && getrlimit(RLIMIT_DATA, &m_saved) == 0) {
            rlimit capped = m_saved;
            capped.rlim_cur = rlim_t(data + extra);
            if (m_saved.rlim_max != RLIM_INFINITY)
                capped.rlim_cur = std::min(capped.rlim_cur, m_saved.rlim_max);
            m_active = setrlimit(RLIMIT_DATA, &capped) == 0;
        }
#else
        Q_UNUSED(extra);
#endif
    }
    ~MemoryCap()
    {
        if (m_active)
            setrlimit(RLIMIT_DATA, &m_saved);
    }
    MemoryCap(const MemoryCap &) = delete;
    MemoryCap &operator=(const MemoryCap &) = delete;

private:
    rlimit m_saved{};
    bool m_active = false;
};

// One 100 x 100 document with a single textured square loop from 20 to 80.
const QString texturedSquare = QStringLiteral("<rect id=\"loop\" x=\"20\" y=\"20\" width=\"60\" height=\"60\" fill=\"red\" %1/>");

} // namespace

class TestSvgRenderer : public QObject {
    Q_OBJECT

private slots:
    void letterboxPlacement();
    void viewBoxOffsetAndTargetRect();
    void fillAndOpacity();
    void stroke();
    void longPolylineStroke();
    void longPathsAsThePainterDrawsThem_data();
    void longPathsAsThePainterDrawsThem();
    void embeddedDrawings();
    void hiddenAndNestedContent();
    void degenerateViewBoxPaintsNothing();
    void documentWithoutRootKeepsBackground();
    void renderingIsRepeatable();
    void refusesHugeImages();
    void hairThinEdgesFillAsThePainterDoes_data();
    void hairThinEdgesFillAsThePainterDoes();
    void farControlPointsTakeLittleMemory();
    void refusesDrawingBeyondItsDetailLimit();
    void farPointsAreCutAtThePicturesEdge_data();
    void farPointsAreCutAtThePicturesEdge();
    void longWorkIsStoppedInside_data();
    void longWorkIsStoppedInside();
    void paintedAreaIsBudgeted();
    void refusalNamesTheLimitMet_data();
    void refusalNamesTheLimitMet();
    void groupsAreDrawnAsAWhole();
    void elementCallbackSeesDeviceOutline();
    void texturePlacement_data();
    void texturePlacement();
    void textureOpacityMultipliesLoopOpacity();
    void textureShowsWithoutFill();
    void textureLiesOverFillAndStroke();
    void nullTextureShowsNothing();
    void mappingChangedInPlaceIsUsed();
    void virtualLoopTexture();
    void imageElements();
    void imageClipMovesWithThePicture();
    void textureOnTransformedLoop();

    void managerSignals();
    void applyTextureResetsPlacement();
};

void TestSvgRenderer::letterboxPlacement()
{
    auto document = parse("<rect width=\"200\" height=\"100\" fill=\"#ff0000\"/>", "viewBox=\"0 0 200 100\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(400, 400), Qt::transparent);
    QCOMPARE(image.size(), QSize(400, 400));
    QCOMPARE(image.format(), QImage::Format_ARGB32_Premultiplied);
    // Scale 2, centred vertically: rows 100 to 300.
    VERIFY_COLOR(image, 200, 98, transparent);
    VERIFY_COLOR(image, 200, 101, QColor(Qt::red));
    VERIFY_COLOR(image, 0, 200, QColor(Qt::red));
    VERIFY_COLOR(image, 399, 298, QColor(Qt::red));
    VERIFY_COLOR(image, 200, 302, transparent);

    // A tall drawing is centred horizontally.
    auto tall = parse("<rect width=\"10\" height=\"20\" fill=\"blue\"/>", "width=\"10\" height=\"20\"");
    const QImage wide = renderer.renderToImage(tall.get(), QSize(40, 20), Qt::white);
    VERIFY_COLOR(wide, 14, 10, QColor(Qt::white));
    VERIFY_COLOR(wide, 16, 10, QColor(Qt::blue));
    VERIFY_COLOR(wide, 24, 10, QColor(Qt::blue));
    VERIFY_COLOR(wide, 26, 10, QColor(Qt::white));
}

void TestSvgRenderer::viewBoxOffsetAndTargetRect()
{
    // The view box origin maps to the target's corner; the caller's transform still applies.
    auto document = parse("<rect x=\"50\" y=\"50\" width=\"10\" height=\"10\" fill=\"lime\"/>", "viewBox=\"50 50 20 20\"");
    QImage image = solid(60, 60, Qt::white);
    QPainter painter(&image);
    painter.translate(10, 0);
    SVGRenderer renderer;
    renderer.render(&painter, document.get(), QRectF(10, 10, 40, 40));
    painter.end();
    VERIFY_COLOR(image, 22, 12, QColor(Qt::green));
    VERIFY_COLOR(image, 38, 28, QColor(Qt::green));
    VERIFY_COLOR(image, 42, 28, QColor(Qt::white));
    VERIFY_COLOR(image, 18, 12, QColor(Qt::white));
}

void TestSvgRenderer::fillAndOpacity()
{
    auto document = parse("<rect width=\"10\" height=\"10\" fill=\"blue\" fill-opacity=\"0.5\"/>"
                          "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"blue\" opacity=\"0.5\"/>"
                          "<g opacity=\"0.5\"><rect x=\"20\" width=\"10\" height=\"10\" fill=\"blue\" opacity=\"0.5\"/></g>"
                          "<rect x=\"30\" width=\"10\" height=\"10\" fill=\"none\" stroke=\"none\"/>"
                          "<path d=\"M40 0 h10 v10 h-10 z M42 2 v6 h6 v-6 z\" fill=\"blue\" fill-rule=\"evenodd\"/>",
                          "width=\"50\" height=\"10\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(50, 10), Qt::transparent);
    VERIFY_COLOR(image, 5, 5, QColor(0, 0, 255, 128));
    VERIFY_COLOR(image, 15, 5, QColor(0, 0, 255, 128));
    // A child's opacity within the group's: both apply.
    VERIFY_COLOR(image, 25, 5, QColor(0, 0, 255, 64));
    VERIFY_COLOR(image, 35, 5, transparent);
    VERIFY_COLOR(image, 41, 5, QColor(Qt::blue));
    VERIFY_COLOR(image, 45, 5, transparent);
}

void TestSvgRenderer::stroke()
{
    auto document = parse("<rect x=\"10\" y=\"10\" width=\"80\" height=\"80\" fill=\"none\" stroke=\"lime\" stroke-width=\"10\"/>"
                          "<line x1=\"0\" y1=\"50\" x2=\"100\" y2=\"50\" stroke=\"blue\" stroke-width=\"0\"/>"
                          "<line x1=\"50\" y1=\"0\" x2=\"50\" y2=\"100\" stroke=\"blue\" stroke-opacity=\"0.5\" stroke-width=\"2\"/>",
                          "width=\"100\" height=\"100\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 10, 30, QColor(Qt::green));
    VERIFY_COLOR(image, 6, 30, QColor(Qt::green));
    VERIFY_COLOR(image, 3, 30, transparent);
    VERIFY_COLOR(image, 30, 30, transparent);
    // Zero width: no stroke. Stroke opacity multiplies the colour's alpha.
    VERIFY_COLOR(image, 30, 50, transparent);
    VERIFY_COLOR(image, 50, 30, QColor(0, 0, 255, 128));
}

// A drawn polyline of many points (a transformed group, translucent stroke,
// round joins and caps) looks as the painter's own stroke of it does, within
// anti-aliasing.
void TestSvgRenderer::longPolylineStroke()
{
    QPolygonF points;
    quint32 seed = 5;
    double x = 500, y = 500;
    const auto step = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) * 160.0 - 80.0;
    };
    QString list;
    for (int i = 0; i < 400; ++i) {
        x = std::clamp(x + step(), 0.0, 1000.0);
        y = std::clamp(y + step(), 0.0, 1000.0);
        points << QPointF(x, y);
        list += QStringLiteral("%1,%2 ").arg(x).arg(y);
    }
    auto document = parse(QStringLiteral("<g transform=\"rotate(15 500 500)\"><polyline points=\"%1\" fill=\"none\" "
                                          "stroke=\"#2040c0\" stroke-opacity=\"0.7\" stroke-width=\"4\" "
                                          "stroke-linejoin=\"round\" stroke-linecap=\"round\"/></g>")
                              .arg(list),
                          "viewBox=\"0 0 1000 1000\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(600, 600), Qt::transparent);

    QImage reference(600, 600, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(0.6, 0.6);
        painter.translate(500, 500);
        painter.rotate(15);
        painter.translate(-500, -500);
        painter.setPen(QPen(QColor(0x20, 0x40, 0xc0, 178), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(points);
    }
    qint64 inked = 0, strong = 0;
    double ink = 0, referenceInk = 0;
    for (int py = 0; py < 600; ++py) {
        for (int px = 0; px < 600; ++px) {
            const QRgb a = image.pixel(px, py), b = reference.pixel(px, py);
            const int d = std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b)),
                                    qAbs(qAlpha(a) - qAlpha(b))});
            QVERIFY2(d <= 128, qPrintable(QStringLiteral("pixel (%1,%2) differs by %3").arg(px).arg(py).arg(d)));
            strong += d > 48;
            inked += qAlpha(a) > 0 || qAlpha(b) > 0;
            ink += qAlpha(a);
            referenceInk += qAlpha(b);
        }
    }
    QVERIFY(inked > 10000);
    QVERIFY2(strong * 100 <= inked, qPrintable(QString::number(strong)));
    QVERIFY2(qAbs(ink - referenceInk) <= 0.02 * referenceInk, qPrintable(QStringLiteral("%1 %2").arg(ink).arg(referenceInk)));
}

void TestSvgRenderer::longPathsAsThePainterDrawsThem_data()
{
    QTest::addColumn<QString>("element"); // %1: the points
    QTest::addColumn<bool>("curves");
    QTest::addColumn<QTransform>("transform");
    QTest::addColumn<QBrush>("fill");    // NoBrush: none
    QTest::addColumn<Qt::FillRule>("rule");
    QTest::addColumn<double>("strokeWidth"); // 0: none
    QTest::newRow("default fill and a stroke")
        << "<polyline points=\"%1\" stroke=\"#203040\" stroke-width=\"3\"/>" << false << QTransform()
        << QBrush(Qt::black) << Qt::WindingFill << 3.0;
    QTest::newRow("translucent fill, even-odd")
        << "<polyline points=\"%1\" fill=\"#c04020\" fill-opacity=\"0.6\" fill-rule=\"evenodd\"/>" << false
        << QTransform() << QBrush(QColor(0xc0, 0x40, 0x20, 153)) << Qt::OddEvenFill << 0.0;
    QTest::newRow("stroke under a skew")
        << "<polyline transform=\"skewX(20)\" points=\"%1\" fill=\"none\" stroke=\"#2040c0\" stroke-width=\"4\"/>"
        << false << QTransform(1, 0, std::tan(qDegreesToRadians(20.0)), 1, 0, 0) << QBrush(Qt::NoBrush)
        << Qt::WindingFill << 4.0;
    // Strokes of at least a pixel: the painter draws thinner ones by another,
    // approximate road.
    QTest::newRow("quadratic curves filled and stroked")
        << "<path d=\"%1\" fill=\"#408020\" stroke=\"#000000\" stroke-width=\"4\"/>" << true << QTransform()
        << QBrush(QColor(0x40, 0x80, 0x20)) << Qt::WindingFill << 4.0;
    QTest::newRow("quadratic curves filled") << "<path d=\"%1\" fill=\"#408020\"/>" << true << QTransform()
                                             << QBrush(QColor(0x40, 0x80, 0x20)) << Qt::WindingFill << 0.0;
    QTest::newRow("quadratic curves stroked")
        << "<path d=\"%1\" fill=\"none\" stroke=\"#000000\" stroke-width=\"4\"/>" << true << QTransform()
        << QBrush(Qt::NoBrush) << Qt::WindingFill << 4.0;
}

// Long paths are drawn by their coverage, not by the painter: the picture
// must be the painter's all the same, curved, skewed, translucent or even-odd.
void TestSvgRenderer::longPathsAsThePainterDrawsThem()
{
    QFETCH(QString, element);
    QFETCH(bool, curves);
    QFETCH(QTransform, transform);
    QFETCH(QBrush, fill);
    QFETCH(Qt::FillRule, rule);
    QFETCH(double, strokeWidth);
    quint32 seed = 7;
    const auto step = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1 << 24) * 300.0 - 150.0;
    };
    double x = 500, y = 500;
    QPainterPath path;
    path.setFillRule(rule);
    path.moveTo(x, y);
    QString text = curves ? QStringLiteral("M500,500") : QStringLiteral("500,500");
    for (int i = 0; i < 300; ++i) {
        const auto next = [&] {
            x = std::clamp(x + step(), 0.0, 1000.0);
            y = std::clamp(y + step(), 0.0, 1000.0);
            return QPointF(x, y);
        };
        if (curves) {
            const QPointF c = next(), e = next();
            path.quadTo(c, e);
            text += QStringLiteral(" Q%1,%2 %3,%4").arg(c.x()).arg(c.y()).arg(e.x()).arg(e.y());
        } else {
            path.lineTo(next());
            text += QStringLiteral(" %1,%2").arg(x).arg(y);
        }
    }
    auto document = parse(element.arg(text), "viewBox=\"0 0 1000 1000\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(500, 500), Qt::white);

    QImage reference(500, 500, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(0.5, 0.5);
        painter.setTransform(transform, true);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(path);
        if (strokeWidth > 0) {
            const QColor colour = element.contains("#2040c0") ? QColor(0x20, 0x40, 0xc0)
                                  : element.contains("#203040") ? QColor(0x20, 0x30, 0x40)
                                                                : QColor(Qt::black);
            painter.setBrush(Qt::NoBrush);
            QPen pen(colour, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
            pen.setMiterLimit(4); // the drawing's default
            painter.setPen(pen);
            painter.drawPath(path);
        }
    }
    qint64 differing = 0, inked = 0;
    double ink = 0, referenceInk = 0;
    int largest = 0;
    for (int py = 0; py < 500; ++py) {
        for (int px = 0; px < 500; ++px) {
            const QRgb a = image.pixel(px, py), b = reference.pixel(px, py);
            const int d = std::max({qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b)), qAbs(qBlue(a) - qBlue(b))});
            largest = std::max(largest, d);
            differing += d > 16;
            inked += b != qRgb(255, 255, 255);
            ink += 765 - qRed(a) - qGreen(a) - qBlue(a);
            referenceInk += 765 - qRed(b) - qGreen(b) - qBlue(b);
        }
    }
    QVERIFY(inked > 20000);
    // Edges land a little differently where curves are flattened; nowhere
    // is a pixel far off, and few differ visibly.
    QVERIFY2(largest <= 96, qPrintable(QStringLiteral("%1; %2 of %3").arg(largest).arg(differing).arg(inked)));
    QVERIFY2(qAbs(ink - referenceInk) <= 0.02 * referenceInk, qPrintable(QStringLiteral("%1 %2").arg(ink).arg(referenceInk)));
    // The painter offsets curves for a stroke with an approximation of its
    // own, which strays along curved strokes' edges by a fraction of a pixel.
    const qint64 share = curves && strokeWidth > 0 ? 10 : 200;
    QVERIFY2(differing * share <= inked, qPrintable(QStringLiteral("%1 of %2").arg(differing).arg(inked)));
}

// A drawing inside a drawing is rendered as a drawing, a long path in it as
// fast as outside; one nested without end is drawn to a bounded depth.
void TestSvgRenderer::embeddedDrawings()
{
    const auto embed = [](const QByteArray &drawing, int size) {
        return QStringLiteral("<image width=\"%1\" height=\"%1\" href=\"data:image/svg+xml;base64,%2\"/>")
            .arg(size)
            .arg(QString::fromLatin1(drawing.toBase64()));
    };
    const QByteArray inner = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">"
                             "<rect x=\"50\" width=\"50\" height=\"100\" fill=\"#c02040\"/></svg>";
    auto document = parse(embed(inner, 100), "width=\"100\" height=\"100\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::white);
    QCOMPARE(at(image, 75, 50), QColor(0xc0, 0x20, 0x40));
    QCOMPARE(at(image, 25, 50), QColor(Qt::white));

    QByteArray nested = inner;
    for (int level = 0; level < 6; ++level)
        nested = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100\" height=\"100\">" + embed(nested, 100).toUtf8()
                 + "</svg>";
    auto deep = parse(embed(nested, 100), "width=\"100\" height=\"100\"");
    QVERIFY(deep && deep->root);
    const QImage deepImage = renderer.renderToImage(deep.get(), QSize(100, 100), Qt::white);
    QCOMPARE(at(deepImage, 75, 50), QColor(Qt::white)); // past the depth drawings are rendered to
}

void TestSvgRenderer::hiddenAndNestedContent()
{
    auto document = parse("<g display=\"none\"><rect width=\"10\" height=\"10\" fill=\"red\" display=\"inline\"/></g>"
                          "<rect x=\"10\" width=\"10\" height=\"10\" fill=\"none\"><rect x=\"10\" width=\"10\" height=\"10\" fill=\"red\"/></rect>"
                          "<text><rect x=\"20\" width=\"10\" height=\"10\" fill=\"red\"/></text>"
                          "<defs><rect x=\"30\" width=\"10\" height=\"10\" fill=\"red\"/></defs>"
                          "<clipPath id=\"c\"><rect x=\"40\" width=\"10\" height=\"10\" fill=\"red\"/></clipPath>",
                          "width=\"50\" height=\"10\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(50, 10), Qt::white);
    for (int x = 5; x < 50; x += 10)
        VERIFY_COLOR(image, x, 5, QColor(Qt::white));
}

void TestSvgRenderer::degenerateViewBoxPaintsNothing()
{
    SVGRenderer renderer;
    for (const QString &viewBox : {QString("0 0 0 10"), QString("0 0 -10 10"), QString("0 0 1e999 10")}) {
        auto document = parse("<rect width=\"10\" height=\"10\" fill=\"red\"/>", "viewBox=\"" + viewBox + "\"");
        const QImage image = renderer.renderToImage(document.get(), QSize(10, 10), Qt::white);
        VERIFY_COLOR(image, 5, 5, QColor(Qt::white));
    }
}

void TestSvgRenderer::documentWithoutRootKeepsBackground()
{
    SVGDocument empty;
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(&empty, QSize(8, 8), QColor(10, 20, 30));
    VERIFY_COLOR(image, 0, 0, QColor(10, 20, 30));
    VERIFY_COLOR(image, 7, 7, QColor(10, 20, 30));
    QVERIFY(renderer.renderToImage(nullptr, QSize(4, 4), Qt::white).pixelColor(1, 1) == QColor(Qt::white));
}

void TestSvgRenderer::renderingIsRepeatable()
{
    const QString body = "<circle cx=\"50\" cy=\"50\" r=\"40\" fill=\"orange\" stroke=\"black\" stroke-width=\"3\"/>"
                         "<path d=\"M10 10 Q50 90 90 10 A30 20 15 1 0 10 10z\" fill=\"teal\" opacity=\"0.7\"/>";
    auto first = parse(body, "width=\"100\" height=\"100\"");
    auto second = parse(body, "width=\"100\" height=\"100\"");
    SVGRenderer renderer;
    const QImage a = renderer.renderToImage(first.get(), QSize(123, 77), Qt::transparent);
    QCOMPARE(renderer.renderToImage(first.get(), QSize(123, 77), Qt::transparent), a);
    QCOMPARE(SVGRenderer().renderToImage(second.get(), QSize(123, 77), Qt::transparent), a);
}

void TestSvgRenderer::refusesHugeImages()
{
    auto document = parse("<rect width=\"1\" height=\"1\"/>", "");
    SVGRenderer renderer;
    QVERIFY(renderer.renderToImage(document.get(), QSize(100000, 100000), Qt::white).isNull());
    QVERIFY(renderer.renderToImage(document.get(), QSize(0, 10), Qt::white).isNull());
}

void TestSvgRenderer::hairThinEdgesFillAsThePainterDoes_data()
{
    QTest::addColumn<QString>("viewBox");
    QTest::addColumn<QPolygonF>("polygon");
    QTest::addColumn<QSize>("size");

    // Edges a hair high (1e-307 pixels): their slope is beyond any number.
    QPolygonF hair{QPointF(0, 0)};
    for (int i = 0; i < 20; ++i)
        hair << QPointF(4, 0) << QPointF(120, 3e-308);
    hair << QPointF(120, 64) << QPointF(0, 64);
    QTest::newRow("hair-thin edges") << "0 0 128 128" << hair << QSize(128, 128);
    QTest::newRow("hair-thin edges, larger") << "0 0 128 128" << hair << QSize(501, 333);

    // Nearly flat edges across the left border: cut there, they must end
    // on the border, not a fraction of a pixel before it.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        Sequence sequence(seed);
        QPolygonF zigzag;
        for (int i = 0; i < 24; ++i) {
            zigzag << QPointF(sequence.next(3, 15), sequence.next(0.001, 0.05));
            zigzag << QPointF(sequence.next(-30, -1), sequence.next(0.001, 0.05));
        }
        zigzag << QPointF(-30, 15) << QPointF(15, 15);
        QTest::addRow("flat edges across the left border, %u", seed) << "0 0 16 16" << zigzag << QSize(16, 16);
    }
}

// Edges so thin or so flat that their slope overflows or loses its last
// digits are drawn as the painter draws them, touching only the picture.
void TestSvgRenderer::hairThinEdgesFillAsThePainterDoes()
{
    QFETCH(QString, viewBox);
    QFETCH(QPolygonF, polygon);
    QFETCH(QSize, size);
    QString d = QStringLiteral("M%1 %2").arg(polygon.first().x(), 0, 'g', 17).arg(polygon.first().y(), 0, 'g', 17);
    for (qsizetype i = 1; i < polygon.size(); ++i)
        d += QStringLiteral(" L%1 %2").arg(polygon[i].x(), 0, 'g', 17).arg(polygon[i].y(), 0, 'g', 17);
    const QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
                                          "viewBox=\"%1\"><path d=\"%2 Z\" fill=\"#c02020\"/></svg>")
                               .arg(viewBox, d)
                               .toUtf8();
    // Opened as the program opens a picture.
    SVGImage image(svg, size);
    QVERIFY2(image.isRendered() && image.size() == size, qPrintable(image.errorString()));

    const QRectF box = SVGImage(svg, QSize(1, 1)).document()->root->viewBox;
    const double scale = std::min(size.width() / box.width(), size.height() / box.height());
    QImage reference(size, QImage::Format_ARGB32_Premultiplied);
    reference.fill(Qt::transparent);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate((size.width() - box.width() * scale) / 2, (size.height() - box.height() * scale) / 2);
        painter.scale(scale, scale);
        painter.translate(-box.topLeft());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xc0, 0x20, 0x20));
        painter.drawPolygon(polygon);
    }
    const QImage drawn = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            largest = std::max(largest, qAbs(qAlpha(drawn.pixel(x, y)) - qAlpha(reference.pixel(x, y))));
    }
    QVERIFY2(largest <= 24, qPrintable(QString::number(largest)));
}

// A path of curves whose control points lie far out of view is flattened by
// what of it crosses the picture: tens of megabytes, not gigabytes.
void TestSvgRenderer::farControlPointsTakeLittleMemory()
{
    Sequence sequence(71);
    QString d = QStringLiteral("M64 64");
    for (int i = 0; i < 20'000; ++i) {
        d += QStringLiteral(" C%1 %2 %3 %4 %5 %6")
                 .arg(qRound(sequence.next(-200'000, 200'000)))
                 .arg(qRound(sequence.next(-200'000, 200'000)))
                 .arg(qRound(sequence.next(-200'000, 200'000)))
                 .arg(qRound(sequence.next(-200'000, 200'000)))
                 .arg(qRound(sequence.next(0, 128)))
                 .arg(qRound(sequence.next(0, 128)));
    }
    const QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" "
                                          "viewBox=\"0 0 128 128\"><path d=\"%1 Z\" fill=\"#2060c0\"/></svg>")
                               .arg(d)
                               .toUtf8();
    SVGImage drawing;
    QVERIFY(drawing.loadSVG(svg));
    {
        const MemoryCap cap(qint64(1) << 30);
        try {
            drawing.renderAt(1024, 1024);
        } catch (const std::bad_alloc &) {
            QFAIL("rendering the drawing ran out of memory");
        }
    }
    QVERIFY2(drawing.isRendered(), qPrintable(drawing.errorString()));
    QCOMPARE(drawing.size(), QSize(1024, 1024));
    // Curves through the picture from end point to end point leave some of it covered.
    qint64 covered = 0;
    for (int y = 0; y < 1024; y += 4) {
        for (int x = 0; x < 1024; x += 4)
            covered += qAlpha(drawing.pixel(x, y)) > 0;
    }
    QVERIFY(covered > 0);
}

// A drawing whose outlines need more points than can be drawn is refused,
// with the reason, rather than drawn in part or allowed to exhaust memory.
void TestSvgRenderer::refusesDrawingBeyondItsDetailLimit()
{
    // Each curve sweeps the whole picture and needs some 180 pieces at
    // 1000 pixels: 40,000 of them are beyond one outline's points.
    QString d = QStringLiteral("M0 0");
    for (int i = 0; i < 40'000; ++i)
        d += i % 2 ? QStringLiteral(" C1000 1000 0 1000 0 0") : QStringLiteral(" C0 1000 1000 1000 1000 0");
    const QByteArray svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">"
                                          "<rect y=\"900\" width=\"100\" height=\"100\" fill=\"red\"/><path d=\"%1 Z\" fill=\"#2060c0\"/>"
                                          "</svg>")
                               .arg(d)
                               .toUtf8();
    SVGParser parser;
    const auto document = parser.parse(svg);
    SVGRenderer renderer;
    QVERIFY(renderer.renderToImage(document.get(), QSize(1000, 1000), Qt::white).isNull());
    QVERIFY2(renderer.errorString().contains(QLatin1String("detail")), qPrintable(renderer.errorString()));
    // Smaller, the same drawing needs fewer pieces and is drawn.
    const QImage small = renderer.renderToImage(document.get(), QSize(100, 100), Qt::white);
    QVERIFY2(!small.isNull(), qPrintable(renderer.errorString()));
    QVERIFY(renderer.errorString().isEmpty());
    QCOMPARE(at(small, 5, 95), QColor(Qt::red));

    SVGImage image(svg, QSize(1000, 1000));
    QVERIFY(!image.isRendered());
    QVERIFY(image.isNull());
    QVERIFY2(image.errorString().contains(QLatin1String("detail")), qPrintable(image.errorString()));
}

namespace {

// A closed outline of `count` points along the left side of [100, 400] x
// [100, 300], and `far` as its rightmost corner: inside a 400 x 400 picture
// it covers that rectangle, within a hair.
QString farCornerPolygon(int count, QPointF far)
{
    QString points = QStringLiteral("100,100 %1,%2").arg(far.x(), 0, 'g', 17).arg(far.y(), 0, 'g', 17);
    for (int i = 0; i <= count; ++i)
        points += QStringLiteral(" 100,%1").arg(300.0 - 200.0 * i / count, 0, 'f', 3);
    return points;
}

// How many pixels differ from `expected` by more than `tolerance` in a channel.
qint64 pixelsApart(const QImage &image, const QImage &expected, int tolerance)
{
    qint64 apart = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            apart += !near(image.pixelColor(x, y), expected.pixelColor(x, y), tolerance);
    }
    return apart;
}

} // namespace

void TestSvgRenderer::farPointsAreCutAtThePicturesEdge_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QRectF>("covered");

    // The corner far to the right: the two long edges run all but level
    // across the picture.
    const QString polygon = QStringLiteral("<polygon fill=\"#204080\" points=\"%1\"/>");
    QTest::newRow("fill, 1e9 to the right") << polygon.arg(farCornerPolygon(2000, QPointF(1e9, 200)))
                                            << QRectF(100, 100, 300, 200);
    QTest::newRow("fill, 1e20 to the right") << polygon.arg(farCornerPolygon(2000, QPointF(1e20, 200)))
                                             << QRectF(100, 100, 300, 200);
    // A spike far up and far down: nothing of it in the picture but its sides.
    // Spikes a hundredth wide far up and far down: of them, nothing shows.
    QString spiked = QStringLiteral("100,100 200,100 200.005,-1e12 200.01,100 300,100 300,300 250.01,300 250.005,1e12 250,300");
    for (int i = 0; i <= 100; ++i)
        spiked += QStringLiteral(" 100,%1").arg(300 - 2 * i);
    QTest::newRow("fill, spikes far out") << polygon.arg(spiked) << QRectF(100, 100, 200, 200);
    // A long stroke out to the right: a band of its width.
    QString stroke = QStringLiteral("<polyline fill=\"none\" stroke=\"#204080\" stroke-width=\"20\" points=\"");
    for (int i = 0; i <= 100; ++i)
        stroke += QStringLiteral("%1,200 ").arg(50 + i);
    QTest::newRow("stroke, 1e9 to the right") << stroke + QStringLiteral("1e9,200\"/>") << QRectF(50, 190, 350, 20);
}

// An outline reaching far beyond the picture is cut at the picture's edge
// and drawn as the same outline within the picture would be, by a road that
// can be stopped inside it: a single far point does not hand the whole
// outline to the painter, whose own fill of a long outline takes minutes.
void TestSvgRenderer::farPointsAreCutAtThePicturesEdge()
{
    QFETCH(QString, body);
    QFETCH(QRectF, covered);
    auto document = parse(body, "width=\"400\" height=\"400\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(400, 400), Qt::white);
    QVERIFY2(!image.isNull(), qPrintable(renderer.errorString()));
    QImage expected(400, 400, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::white);
    {
        QPainter painter(&expected);
        painter.fillRect(covered, QColor(0x20, 0x40, 0x80));
    }
    // Edges within a pixel of the rectangle's may be smoothed differently.
    QVERIFY2(pixelsApart(image, expected, 40) <= 4, qPrintable(QString::number(pixelsApart(image, expected, 40))));

    // Asked again inside the outline, the render stops there.
    int asked = 0;
    renderer.setStopCheck([&asked] { return ++asked > 1; });
    QVERIFY(renderer.renderToImage(document.get(), QSize(400, 400), Qt::white).isNull());
    QVERIFY(renderer.wasStopped());
}

void TestSvgRenderer::longWorkIsStoppedInside_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<bool>("embedded");

    Sequence sequence(5);
    const auto coordinate = [&sequence] { return QString::number(sequence.next(0, 1000), 'f', 1); };
    QString curves = QStringLiteral("M0 0");
    for (int i = 0; i < 3000; ++i)
        curves += QStringLiteral(" C%1 %2 %3 %4 %5 %6").arg(coordinate(), coordinate(), coordinate(), coordinate(), coordinate(), coordinate());
    QString points;
    for (int i = 0; i < 3000; ++i)
        points += coordinate() + u',' + coordinate() + u' ';
    const QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1000\" height=\"1000\">%1</svg>");
    const QString fill = svg.arg(QStringLiteral("<path fill=\"#204080\" d=\"%1 Z\"/>").arg(curves));
    QTest::newRow("fill of a long curved outline") << fill.toUtf8() << false;
    QTest::newRow("stroke of a long polyline")
        << svg.arg(QStringLiteral("<polyline fill=\"none\" stroke=\"#204080\" stroke-width=\"3\" points=\"%1\"/>").arg(points)).toUtf8()
        << false;
    QTest::newRow("stroke of a long curved outline")
        << svg.arg(QStringLiteral("<path fill=\"none\" stroke=\"#204080\" stroke-width=\"3\" d=\"%1\"/>").arg(curves)).toUtf8()
        << false;
    QTest::newRow("embedded drawing of a long outline")
        << svg.arg(QStringLiteral("<image width=\"1000\" height=\"1000\" href=\"data:image/svg+xml;base64,%1\"/>")
                       .arg(QString::fromLatin1(fill.toUtf8().toBase64())))
               .toUtf8()
        << true;
}

// Drawing one long outline is long work: the stop check is asked many times
// within it (not only before it starts), and a stop asked for halfway ends
// the work there with nothing handed out.
void TestSvgRenderer::longWorkIsStoppedInside()
{
    QFETCH(QByteArray, svg);
    QFETCH(bool, embedded);
    // The drawing read (and, embedded, drawn) in full, counting the questions.
    int asked = 0;
    const auto readAndDraw = [&svg, embedded](const StopCheck &stop) {
        SVGImage image;
        if (!image.loadSVG(svg, stop) || embedded)
            return image;
        image.renderAt(QSize(1000, 1000), stop);
        return image;
    };
    const SVGImage whole = readAndDraw([&asked] {
        ++asked;
        return false;
    });
    QVERIFY(whole.hasSVG());
    // Before it starts, the outline alone is asked about a handful of times.
    QVERIFY2(asked >= 25, qPrintable(QString::number(asked)));

    int askedAgain = 0;
    const SVGImage stopped = readAndDraw([&askedAgain, half = asked / 2] { return ++askedAgain > half; });
    QVERIFY(stopped.wasStopped());
    QVERIFY(stopped.isNull());
    QCOMPARE(askedAgain, asked / 2 + 1);
}

// The shapes a render paints take the pixels they cover from one budget:
// a drawing of many shapes each over the whole picture is refused with the
// limit it met, however few points each needs.
void TestSvgRenderer::paintedAreaIsBudgeted()
{
    QString rects;
    for (int i = 0; i < 600; ++i)
        rects += QStringLiteral("<rect width=\"100\" height=\"100\" fill=\"#%1\"/>").arg(0x102030 + i, 6, 16, QLatin1Char('0'));
    auto document = parse(rects, "width=\"100\" height=\"100\"");
    SVGRenderer renderer;
    QVERIFY(renderer.renderToImage(document.get(), QSize(2048, 2048), Qt::white).isNull());
    QCOMPARE(renderer.errorString(),
             QStringLiteral("The drawing has more detail than can be drawn at 2048 x 2048 pixels (its shapes together "
                            "cover more than %1 million pixels)")
                 .arg(QLocale().toString((qint64(1) << 31) / 1'000'000)));
    // A tenth of them is drawn, and the last one shows.
    auto fewer = parse(rects.left(rects.size() / 10), "width=\"100\" height=\"100\"");
    const QImage image = renderer.renderToImage(fewer.get(), QSize(2048, 2048), Qt::white);
    QVERIFY2(!image.isNull(), qPrintable(renderer.errorString()));
    QCOMPARE(at(image, 1000, 1000), QColor(0x102030 + 59));
}

void TestSvgRenderer::refusalNamesTheLimitMet_data()
{
    QTest::addColumn<int>("outlines");
    QTest::addColumn<QString>("reason");
    // Each curve sweeps the whole picture and needs some 146 points at 1000
    // pixels: an outline of 30,000 takes more than one outline may; five of
    // 25,000 take together more than a render may.
    QTest::newRow("one outline") << 1 << "(one of its outlines needs more than 4 million points)";
    QTest::newRow("all outlines together") << 5 << "(its outlines need more than 16 million points)";
}

void TestSvgRenderer::refusalNamesTheLimitMet()
{
    QFETCH(int, outlines);
    QFETCH(QString, reason);
    QString d = QStringLiteral("M0 0");
    for (int i = 0; i < (outlines == 1 ? 30'000 : 25'000); ++i)
        d += i % 2 ? QStringLiteral(" C1000 1000 0 1000 0 0") : QStringLiteral(" C0 1000 1000 1000 1000 0");
    auto document = parse(QStringLiteral("<path d=\"%1 Z\" fill=\"#2060c0\"/>").arg(d).repeated(outlines),
                          "width=\"1000\" height=\"1000\"");
    SVGRenderer renderer;
    QVERIFY(renderer.renderToImage(document.get(), QSize(1000, 1000), Qt::white).isNull());
    QCOMPARE(renderer.errorString(),
             QStringLiteral("The drawing has more detail than can be drawn at 1000 x 1000 pixels ") + reason);
}

// A group with an opacity is drawn as a whole and then laid over what lies
// below at its opacity, and so is a shape with both fill and stroke; a
// group's clip path cuts what it draws; an element with a blend mode that is
// not drawn is left out, not painted as if it had none.
void TestSvgRenderer::groupsAreDrawnAsAWhole()
{
    auto document = parse(
        "<g opacity=\"0.5\"><rect width=\"20\" height=\"10\" fill=\"red\"/><rect x=\"10\" width=\"20\" height=\"10\" fill=\"blue\"/></g>"
        "<rect x=\"45\" y=\"0\" width=\"10\" height=\"10\" fill=\"red\" stroke=\"blue\" stroke-width=\"6\" opacity=\"0.5\"/>"
        "<defs><clipPath id=\"c\"><rect x=\"70\" width=\"10\" height=\"10\"/></clipPath></defs>"
        "<g clip-path=\"url(#c)\"><rect x=\"65\" width=\"20\" height=\"10\" fill=\"lime\"/></g>"
        "<rect x=\"90\" width=\"20\" height=\"10\" fill=\"red\"/>"
        "<rect x=\"90\" width=\"10\" height=\"10\" fill=\"gray\" style=\"mix-blend-mode:overlay\"/>"
        "<g mix-blend-mode=\"multiply\"><rect x=\"100\" width=\"10\" height=\"10\" fill=\"gray\"/></g>",
        "width=\"110\" height=\"10\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(110, 10), Qt::white);
    // Where the group's shapes overlap, the lower does not show through.
    VERIFY_COLOR(image, 5, 5, QColor(255, 127, 127));
    VERIFY_COLOR(image, 15, 5, QColor(127, 127, 255));
    VERIFY_COLOR(image, 25, 5, QColor(127, 127, 255));
    // The inner half of the stroke covers the fill before both fade.
    VERIFY_COLOR(image, 46, 5, QColor(127, 127, 255));
    VERIFY_COLOR(image, 50, 5, QColor(255, 127, 127));
    VERIFY_COLOR(image, 67, 5, QColor(Qt::white));
    VERIFY_COLOR(image, 75, 5, QColor(Qt::green));
    VERIFY_COLOR(image, 83, 5, QColor(Qt::white));
    VERIFY_COLOR(image, 95, 5, QColor(Qt::red));
    VERIFY_COLOR(image, 105, 5, QColor(Qt::red));
}

void TestSvgRenderer::elementCallbackSeesDeviceOutline()
{
    auto document = parse("<rect id=\"r\" x=\"10\" y=\"10\" width=\"10\" height=\"10\"/><rect id=\"empty\"/>"
                          "<g display=\"none\"><rect id=\"hidden\" width=\"1\" height=\"1\"/></g>",
                          "width=\"100\" height=\"100\"");
    SVGRenderer renderer;
    QStringList seen;
    QRectF bounds;
    renderer.setElementCallback([&](SVGElement *element, const QPainterPath &outline) {
        seen << element->id;
        bounds = outline.boundingRect();
    });
    renderer.renderToImage(document.get(), QSize(200, 200), Qt::transparent);
    // Empty outlines and hidden elements are not reported.
    QCOMPARE(seen, QStringList{"r"});
    QCOMPARE(bounds, QRectF(20, 20, 20, 20));
}

void TestSvgRenderer::texturePlacement_data()
{
    QTest::addColumn<double>("offsetX");
    QTest::addColumn<double>("offsetY");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QList<QPoint>>("blue");
    QTest::addColumn<QList<QPoint>>("fill"); // in the loop, out of the texture's reach

    // Texture 20 x 10 centred on (50, 50): x 40..60, y 45..55.
    QTest::newRow("centred") << 0.0 << 0.0 << 0.0 << 1.0 << QList<QPoint>{{41, 46}, {58, 53}}
                             << QList<QPoint>{{38, 50}, {50, 43}, {62, 50}, {50, 57}};
    QTest::newRow("offset right and up") << 20.0 << -15.0 << 0.0 << 1.0 << QList<QPoint>{{61, 31}, {78, 38}}
                                         << QList<QPoint>{{50, 50}, {58, 35}};
    QTest::newRow("rotated about centre") << 0.0 << 0.0 << 90.0 << 1.0 << QList<QPoint>{{50, 41}, {50, 58}}
                                          << QList<QPoint>{{42, 50}, {58, 50}};
    QTest::newRow("scaled about centre") << 0.0 << 0.0 << 0.0 << 1.5 << QList<QPoint>{{36, 43}, {64, 56}}
                                         << QList<QPoint>{{33, 50}, {50, 41}};
}

void TestSvgRenderer::texturePlacement()
{
    QFETCH(double, offsetX);
    QFETCH(double, offsetY);
    QFETCH(double, rotation);
    QFETCH(double, scale);
    QFETCH(QList<QPoint>, blue);
    QFETCH(QList<QPoint>, fill);

    auto document = parse(texturedSquare.arg(QString()), "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    TextureMapping mapping;
    mapping.image = solid(20, 10, Qt::blue);
    mapping.offsetX = offsetX;
    mapping.offsetY = offsetY;
    mapping.rotation = rotation;
    mapping.scaleX = scale;
    mapping.scaleY = scale;
    manager.setMapping("loop", mapping);

    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    for (const QPoint &p : blue)
        VERIFY_COLOR(image, p.x(), p.y(), QColor(Qt::blue));
    // The texture lies over the fill: where it does not reach, the fill
    // shows, as in a saved file.
    for (const QPoint &p : fill)
        VERIFY_COLOR(image, p.x(), p.y(), QColor(Qt::red));
    // Clipped to the loop.
    VERIFY_COLOR(image, 10, 10, transparent);
}

void TestSvgRenderer::textureOpacityMultipliesLoopOpacity()
{
    auto document = parse(texturedSquare.arg("opacity=\"0.5\""), "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    TextureMapping mapping;
    mapping.image = solid(100, 100, Qt::blue);
    mapping.opacity = 0.9;
    manager.setMapping("loop", mapping);
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    // Blue at 0.45 over the red fill at 0.5.
    VERIFY_COLOR(image, 50, 50, QColor(97, 0, 158, 184));
}

void TestSvgRenderer::textureShowsWithoutFill()
{
    // An outline without fill carries its texture as a saved file shows it:
    // inside the outline, over the inner half of the stroke.
    auto document = parse(texturedSquare.arg("fill=\"none\" stroke=\"lime\" stroke-width=\"4\"").replace("fill=\"red\" ", ""),
                          "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    manager.applyTextureToLoops({"loop"}, "blue", solid(100, 100, Qt::blue));
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 50, 50, QColor(Qt::blue));
    VERIFY_COLOR(image, 21, 50, QColor(Qt::blue));  // the stroke's inner half
    VERIFY_COLOR(image, 18, 50, QColor(Qt::green)); // its outer half
    VERIFY_COLOR(image, 10, 10, transparent);
    // Without a texture the inside stays empty.
    SVGRenderer plain;
    VERIFY_COLOR(plain.renderToImage(document.get(), QSize(100, 100), Qt::transparent), 50, 50, transparent);
}

void TestSvgRenderer::textureLiesOverFillAndStroke()
{
    // As a saved file draws it elsewhere: fill, stroke, then the texture
    // clipped to the outline, over the stroke's inner half.
    auto document = parse(texturedSquare.arg("stroke=\"lime\" stroke-width=\"8\""), "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    TextureMapping mapping;
    mapping.image = solid(60, 20, Qt::blue); // x 20..80, y 40..60
    manager.setMapping("loop", mapping);
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 50, 50, QColor(Qt::blue));
    VERIFY_COLOR(image, 22, 50, QColor(Qt::blue));  // the stroke's inner half, under the texture
    VERIFY_COLOR(image, 18, 50, QColor(Qt::green)); // its outer half
    VERIFY_COLOR(image, 50, 22, QColor(Qt::green)); // the stroke where the texture does not reach
    VERIFY_COLOR(image, 50, 30, QColor(Qt::red));   // the fill where it does not reach
}

void TestSvgRenderer::nullTextureShowsNothing()
{
    auto document = parse(texturedSquare.arg(QString()), "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    manager.setMapping("loop", TextureMapping());
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 50, 50, transparent);
    // Without a manager the fill shows again.
    renderer.setTextureMappings(nullptr);
    image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 50, 50, QColor(Qt::red));
}

void TestSvgRenderer::mappingChangedInPlaceIsUsed()
{
    auto document = parse(texturedSquare.arg(QString()), "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    manager.applyTextureToLoops({"loop"}, "label", solid(10, 10, Qt::blue));
    QSignalSpy changed(&manager, &TextureMappingManager::mappingChanged);
    manager.getMapping("loop")->offsetX = 20;
    QCOMPARE(changed.count(), 0);
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 70, 50, QColor(Qt::blue));
    VERIFY_COLOR(image, 50, 50, QColor(Qt::red));
}

void TestSvgRenderer::virtualLoopTexture()
{
    QImage photo = solid(200, 200, Qt::red);
    auto document = parse(QStringLiteral("<defs><clipPath id=\"outline\"><path d=\"M10,10 L190,10 L190,190 L10,190 Z\"/></clipPath></defs>"
                                         "<image width=\"200\" height=\"200\" clip-path=\"url(#outline)\" href=\"%1\"/>")
                              .arg(pngDataUri(photo)),
                          "width=\"200\" height=\"200\"");
    SVGRenderer renderer;
    QImage image = renderer.renderToImage(document.get(), QSize(200, 200), Qt::transparent);
    // The image is painted through its clip.
    VERIFY_COLOR(image, 100, 100, QColor(Qt::red));
    VERIFY_COLOR(image, 5, 5, transparent);

    TextureMappingManager manager;
    TextureMapping mapping;
    mapping.image = solid(400, 400, Qt::blue);
    mapping.opacity = 1;
    manager.setMapping("vloop_outline", mapping);
    renderer.setTextureMappings(&manager);
    image = renderer.renderToImage(document.get(), QSize(200, 200), Qt::transparent);
    // The texture is drawn over the image and clipped to the virtual loop.
    VERIFY_COLOR(image, 100, 100, QColor(Qt::blue));
    VERIFY_COLOR(image, 12, 12, QColor(Qt::blue));
    VERIFY_COLOR(image, 5, 5, transparent);
}

void TestSvgRenderer::imageElements()
{
    auto document = parse(QStringLiteral("<image x=\"2\" y=\"3\" width=\"0\" height=\"0\" href=\"%1\"/>"
                                         "<image x=\"20\" y=\"0\" width=\"10\" height=\"20\" href=\"%2\"/>"
                                         "<defs><clipPath id=\"half\"><rect x=\"40\" width=\"5\" height=\"20\"/></clipPath></defs>"
                                         "<image x=\"40\" width=\"10\" height=\"20\" clip-path=\"url(#half)\" href=\"%2\"/>"
                                         "<image x=\"60\" width=\"10\" height=\"20\" href=\"missing.png\"/>")
                              .arg(pngDataUri(solid(4, 5, Qt::blue)), pngDataUri(solid(2, 2, Qt::red))),
                          "width=\"80\" height=\"20\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(80, 20), Qt::white);
    // Zero size draws the picture at its pixel size from (x, y).
    VERIFY_COLOR(image, 2, 3, QColor(Qt::blue));
    VERIFY_COLOR(image, 5, 7, QColor(Qt::blue));
    VERIFY_COLOR(image, 6, 3, QColor(Qt::white));
    VERIFY_COLOR(image, 2, 8, QColor(Qt::white));
    // Scaled into its rectangle at its own aspect, centred in it.
    VERIFY_COLOR(image, 21, 6, QColor(Qt::red));
    VERIFY_COLOR(image, 28, 14, QColor(Qt::red));
    VERIFY_COLOR(image, 25, 2, QColor(Qt::white));
    VERIFY_COLOR(image, 25, 18, QColor(Qt::white));
    // Clipped.
    VERIFY_COLOR(image, 42, 10, QColor(Qt::red));
    VERIFY_COLOR(image, 47, 10, QColor(Qt::white));
    VERIFY_COLOR(image, 65, 10, QColor(Qt::white));
}

void TestSvgRenderer::imageClipMovesWithThePicture()
{
    // A picture's clip path is in the picture's own coordinates, after its
    // transform, as for any element: here x 10 to 30 of the parent's.
    auto document = parse(QStringLiteral("<defs><clipPath id=\"loop\"><rect width=\"20\" height=\"10\"/></clipPath></defs>"
                                         "<g transform=\"translate(0,0)\"><image width=\"40\" height=\"10\" transform=\"translate(10,0)\""
                                         " clip-path=\"url(#loop)\" href=\"%1\"/></g>")
                              .arg(pngDataUri(solid(4, 1, Qt::red))),
                          "width=\"50\" height=\"10\"");
    SVGRenderer renderer;
    const QImage image = renderer.renderToImage(document.get(), QSize(50, 10), Qt::white);
    VERIFY_COLOR(image, 5, 5, QColor(Qt::white));  // left of the moved picture
    VERIFY_COLOR(image, 15, 5, QColor(Qt::red));   // picture inside the clip
    VERIFY_COLOR(image, 25, 5, QColor(Qt::red));
    VERIFY_COLOR(image, 35, 5, QColor(Qt::white)); // picture outside the clip
    VERIFY_COLOR(image, 45, 5, QColor(Qt::white));
}

void TestSvgRenderer::textureOnTransformedLoop()
{
    // The loop is placed by its group's transform; the texture centres on the
    // loop's bounds in document coordinates and keeps document units.
    auto document = parse("<g transform=\"translate(50,0) scale(0.5)\"><rect id=\"loop\" width=\"100\" height=\"100\" fill=\"red\"/></g>",
                          "width=\"100\" height=\"100\"");
    TextureMappingManager manager;
    TextureMapping mapping;
    mapping.image = solid(10, 10, Qt::blue);
    manager.setMapping("loop", mapping);
    SVGRenderer renderer;
    renderer.setTextureMappings(&manager);
    const QImage image = renderer.renderToImage(document.get(), QSize(100, 100), Qt::transparent);
    VERIFY_COLOR(image, 71, 21, QColor(Qt::blue));
    VERIFY_COLOR(image, 79, 29, QColor(Qt::blue));
    VERIFY_COLOR(image, 68, 25, QColor(Qt::red));
    VERIFY_COLOR(image, 82, 25, QColor(Qt::red));
}

void TestSvgRenderer::managerSignals()
{
    TextureMappingManager manager;
    QSignalSpy changed(&manager, &TextureMappingManager::mappingChanged);
    QSignalSpy removed(&manager, &TextureMappingManager::mappingRemoved);
    QSignalSpy cleared(&manager, &TextureMappingManager::allMappingsCleared);

    TextureMapping mapping;
    mapping.loopId = "other";
    manager.setMapping("a", mapping);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.takeFirst().first().toString(), QString("a"));
    // Stored under the key, with its own loop id unchanged.
    QCOMPARE(manager.getMapping("a")->loopId, QString("other"));
    QVERIFY(manager.hasMapping("a"));

    QVERIFY(!manager.getMapping("b"));
    QVERIFY(!manager.hasMapping("b"));

    manager.removeMapping("b");
    QCOMPARE(removed.count(), 0);
    manager.removeMapping("a");
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed.takeFirst().first().toString(), QString("a"));

    manager.clear();
    QCOMPARE(cleared.count(), 1);
    manager.setMapping("c", mapping);
    manager.clear();
    QCOMPARE(cleared.count(), 2);
    QVERIFY(manager.allMappings().isEmpty());

    const QMetaObject *meta = manager.metaObject();
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 3);
}

void TestSvgRenderer::applyTextureResetsPlacement()
{
    TextureMappingManager manager;
    TextureMapping moved;
    moved.offsetX = 5;
    moved.offsetY = 6;
    moved.scaleX = 2;
    moved.scaleY = 3;
    moved.rotation = 45;
    moved.opacity = 0.2;
    moved.scaleLocked = false;
    manager.setMapping("a", moved);

    QSignalSpy changed(&manager, &TextureMappingManager::mappingChanged);
    const QImage texture = solid(3, 3, Qt::blue);
    manager.applyTextureToLoops({"a", "b"}, "tex.png", texture);
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).first().toString(), QString("a"));
    QCOMPARE(changed.at(1).first().toString(), QString("b"));

    const TextureMapping *a = manager.getMapping("a");
    QCOMPARE(a->loopId, QString("a"));
    QCOMPARE(a->texturePath, QString("tex.png"));
    QCOMPARE(a->image, texture);
    QCOMPARE(a->offsetX, 0.0);
    QCOMPARE(a->offsetY, 0.0);
    QCOMPARE(a->scaleX, 1.0);
    QCOMPARE(a->scaleY, 1.0);
    QCOMPARE(a->rotation, 0.0);
    QCOMPARE(a->opacity, 1.0);
    QVERIFY(a->scaleLocked);
    QVERIFY(manager.hasMapping("b"));
}

QTEST_MAIN(TestSvgRenderer)
#include "tst_svgrenderer.moc"
