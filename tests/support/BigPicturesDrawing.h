#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QRandomGenerator>
#include <QString>

// A drawing of `count` clipped pictures of side x side pixels of noise, which
// PNG cannot make smaller: long to read, in a few elements. The pictures
// stand side by side, 100 units each.
inline QByteArray bigPicturesDrawing(int count, int side)
{
    QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + QByteArray::number(count * 100)
                     + "\" height=\"100\">\n<defs>";
    for (int i = 0; i < count; ++i)
        svg += QStringLiteral("<clipPath id=\"c%1\"><circle cx=\"%2\" cy=\"50\" r=\"45\"/></clipPath>").arg(i).arg(i * 100 + 50).toUtf8();
    svg += "</defs>\n";
    for (int i = 0; i < count; ++i) {
        QImage noise(side, side, QImage::Format_ARGB32);
        QRandomGenerator random(quint32(i + 1));
        for (int y = 0; y < side; ++y)
            random.fillRange(reinterpret_cast<quint32 *>(noise.scanLine(y)), side);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        noise.save(&buffer, "PNG", 100);
        svg += QStringLiteral("<image clip-path=\"url(#c%1)\" x=\"%2\" y=\"0\" width=\"100\" height=\"100\" href=\"data:image/png;base64,")
                   .arg(i).arg(i * 100).toUtf8()
               + png.toBase64() + "\"/>\n";
    }
    return svg + "</svg>\n";
}
