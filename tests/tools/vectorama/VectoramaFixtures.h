#pragma once

// Drawings and pictures for the texturing tool's tests.

#include <vectorama/SVGParser.h>

#include "../../vectorama/SvgTestImages.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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

} // namespace VectoramaFixtures
#endif
