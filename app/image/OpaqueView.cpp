#include "image/OpaqueView.h"

#include <QColorSpace>

bool isOpaque(const QImage &picture)
{
    if (!picture.hasAlphaChannel())
        return true;
    if (picture.format() != QImage::Format_ARGB32)
        return false;
    // A row-wise scan that stops at the first translucent pixel.
    const int width = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(picture.constScanLine(y));
        for (int x = 0; x < width; ++x)
            if (qAlpha(row[x]) != 255)
                return false;
    }
    return true;
}

QImage opaqueRgbView(const QImage &picture)
{
    if (picture.format() != QImage::Format_ARGB32 || !isOpaque(picture))
        return picture;
    QImage view(picture.constBits(), picture.width(), picture.height(), picture.bytesPerLine(),
                QImage::Format_RGB32);
    view.setColorSpace(picture.colorSpace());
    view.setDotsPerMeterX(picture.dotsPerMeterX());
    view.setDotsPerMeterY(picture.dotsPerMeterY());
    return view;
}
