#pragma once

// Drawings beside rsvg-convert: its picture of a file, the window's own (an
// SVGImage loaded and rendered at the same size), and how far apart they are.

#include "vectorama/SVGImage.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace RsvgReference {

inline bool available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("rsvg-convert")).isEmpty();
}

// rsvg-convert's picture of the file at `path`, `width` pixels wide (its
// height as the drawing's aspect gives), on white; null when it fails.
inline QImage renderFile(const QString &path, int width)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("rsvg.png"));
    QProcess rsvg;
    rsvg.start(QStringLiteral("rsvg-convert"), {"-w", QString::number(width), "-b", "white", "-o", png, path});
    if (!rsvg.waitForFinished(120000) || rsvg.exitStatus() != QProcess::NormalExit || rsvg.exitCode() != 0)
        return QImage();
    return QImage(png).convertToFormat(QImage::Format_RGB32);
}

// The same for SVG text.
inline QImage render(const QByteArray &svg, int width)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("drawing.svg"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(svg) != svg.size())
        return QImage();
    file.close();
    return renderFile(path, width);
}

// What the window shows of a loaded drawing at `size`, on white.
inline QImage onWhite(SVGImage &image, const QSize &size)
{
    image.renderAt(size);
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    return out;
}

// The mean difference over all pixels of the channel that differs most,
// in 255ths; 255 when the pictures differ in size.
inline double meanDifference(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sums[3] = {0, 0, 0};
    for (int row = 0; row < x.height(); ++row) {
        const auto *p = reinterpret_cast<const QRgb *>(x.constScanLine(row));
        const auto *q = reinterpret_cast<const QRgb *>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            sums[0] += std::abs(qRed(p[col]) - qRed(q[col]));
            sums[1] += std::abs(qGreen(p[col]) - qGreen(q[col]));
            sums[2] += std::abs(qBlue(p[col]) - qBlue(q[col]));
        }
    }
    return *std::max_element(sums, sums + 3) / (double(x.width()) * x.height());
}

} // namespace RsvgReference
