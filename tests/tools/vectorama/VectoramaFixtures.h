#pragma once

// Drawings and pictures for the texturing tool's tests.

#include <vectorama/SVGParser.h>
#include <vectorama/SVGRenderer.h>
#include <vectorama/TextureMapping.h>

#include "../../vectorama/SvgTestImages.h"

#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

// moc need not read the drawings' text.
#ifndef Q_MOC_RUN
namespace VectoramaFixtures {

inline std::shared_ptr<SVGDocument> parse(const QByteArray &svg)
{
    SVGParser parser;
    auto document = parser.parse(svg);
    if (!document || !document->root)
        qWarning() << "fixture did not parse:" << parser.errorString();
    return document;
}

// Three nested squares: "outer" 160 units wide, "middle" 60, "inner" 20.
inline std::shared_ptr<SVGDocument> nestedSquares()
{
    return parse(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">
  <rect id="outer" x="20" y="20" width="160" height="160" fill="#ff0000"/>
  <rect id="middle" x="70" y="70" width="60" height="60" fill="#00ff00"/>
  <rect id="inner" x="90" y="90" width="20" height="20" fill="#0000ff"/>
  <circle id="apart" cx="190" cy="190" r="5" fill="#888888"/>
</svg>)svg");
}

// A 1000 x 1000 drawing that takes a while to draw at the canvas's size:
// `shapes` large translucent curved loops ("shape0" ...).
inline QByteArray longToDrawDrawing(int shapes)
{
    QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>\n";
    for (int i = 0; i < shapes; ++i) {
        const int x = (i * 137) % 600, y = (i * 251) % 600;
        svg += QStringLiteral("<path id='shape%1' d='M%2,%3 C%4,%5 %6,%7 %8,%9 C%10,%11 %12,%13 %2,%3 Z' "
                              "fill='#%14' fill-opacity='0.5'/>\n")
                   .arg(i).arg(x).arg(y).arg(x + 400).arg(y - 100).arg(x + 500).arg(y + 300).arg(x + 300).arg(y + 400)
                   .arg(x - 100).arg(y + 500).arg(x - 50).arg(y + 100).arg((i * 7919 + 0x305070) % 0xffffff, 6, 16, QLatin1Char('0'))
                   .toUtf8();
    }
    return svg + "</svg>\n";
}

// A picture whose four quarters have different colours, so that a turn or
// mirror shows.
inline QImage quarters(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2;
            const bool bottom = y >= height / 2;
            image.setPixel(x, y, !right && !bottom ? qRgb(255, 0, 0)
                                 : right && !bottom ? qRgb(0, 200, 0)
                                 : !right ? qRgb(0, 0, 255)
                                          : qRgb(250, 200, 0));
        }
    }
    return image;
}

inline QString writePicture(const QTemporaryDir &dir, const QString &name, const QImage &image)
{
    const QString path = dir.filePath(name);
    const QByteArray format = QFileInfo(name).suffix().toUpper().toLatin1();
    if (!image.save(path, format == "TIF" ? "TIFF" : format.constData()))
        qWarning() << "could not write" << path;
    return path;
}

inline bool haveRsvg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty();
}

// rsvg-convert's picture of a file, on white.
inline QImage renderedByRsvg(const QString &svg, int width)
{
    const QString out = svg + QStringLiteral(".png");
    QProcess rsvg;
    rsvg.start(QStringLiteral("rsvg-convert"), {"-w", QString::number(width), "-b", "white", "-o", out, svg});
    if (!rsvg.waitForFinished(120000) || rsvg.exitCode() != 0)
        qWarning() << "rsvg-convert failed:" << rsvg.readAllStandardError();
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

inline QImage renderedByTool(const SVGDocument &document, TextureMappingManager *mappings, QSize size)
{
    SVGRenderer renderer;
    renderer.setTextureMappings(mappings);
    renderer.setDocument(const_cast<SVGDocument *>(&document));
    return renderer.renderToImage(&document, size, Qt::white).convertToFormat(QImage::Format_RGB32);
}

inline int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Pixels where the tool paints a texture: its render with textures differs
// from its render without, also in every neighbour two pixels away (so that
// edges, which renderers smooth differently, do not count).
inline std::vector<char> texturedPixels(const QImage &textured, const QImage &plain)
{
    const int w = textured.width(), h = textured.height();
    std::vector<char> raw(size_t(w) * h, 0), mask(size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            raw[size_t(y) * w + x] = difference(textured.pixel(x, y), plain.pixel(x, y)) > 24;
    for (int y = 2; y < h - 2; ++y)
        for (int x = 2; x < w - 2; ++x) {
            bool all = true;
            for (int dy = -2; dy <= 2 && all; ++dy)
                for (int dx = -2; dx <= 2 && all; ++dx)
                    all = raw[size_t(y + dy) * w + x + dx];
            mask[size_t(y) * w + x] = all;
        }
    return mask;
}

// xmllint's complaint about a file; empty when it is well-formed.
inline QString xmllintComplaint(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty())
        return {};
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"), {"--noout", "--huge", path});
    if (!xmllint.waitForFinished(120000))
        return QStringLiteral("xmllint did not finish");
    const QString complaint = QString::fromLocal8Bit(xmllint.readAllStandardError()).trimmed();
    return xmllint.exitCode() == 0 ? QString() : complaint + QStringLiteral(" (exit %1)").arg(xmllint.exitCode());
}

// How far rsvg-convert's picture of a saved file is from the tool's own of
// the drawing and its textures, where the tool paints textures: the mean
// difference of the worst channel, over `pixels` pixels.
struct Agreement {
    double mean = 255;
    qint64 pixels = 0;
    QString text() const { return QStringLiteral("mean difference %1 over %2 pixels").arg(mean).arg(pixels); }
};

inline Agreement textureAgreement(const QString &saved, const SVGDocument &document, TextureMappingManager &mappings,
                                  int width)
{
    Agreement agreement;
    const QImage theirs = renderedByRsvg(saved, width);
    if (theirs.isNull())
        return agreement;
    const QImage ours = renderedByTool(document, &mappings, theirs.size());
    const QImage plain = renderedByTool(document, nullptr, theirs.size());
    const std::vector<char> mask = texturedPixels(ours, plain);
    qint64 sums[3] = {0, 0, 0};
    for (int y = 0; y < theirs.height(); ++y) {
        for (int x = 0; x < theirs.width(); ++x) {
            if (!mask[size_t(y) * theirs.width() + x])
                continue;
            const QRgb a = theirs.pixel(x, y), b = ours.pixel(x, y);
            sums[0] += std::abs(qRed(a) - qRed(b));
            sums[1] += std::abs(qGreen(a) - qGreen(b));
            sums[2] += std::abs(qBlue(a) - qBlue(b));
            ++agreement.pixels;
        }
    }
    if (agreement.pixels > 0)
        agreement.mean = double(*std::max_element(sums, sums + 3)) / double(agreement.pixels);
    return agreement;
}

} // namespace VectoramaFixtures
#endif
