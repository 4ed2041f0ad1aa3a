#include "image/OpaqueView.h"

#include <QColorSpace>
#include <QMutex>
#include <QMutexLocker>

#include <deque>
#include <tuple>

namespace {

bool scanForTranslucency(const QImage &picture)
{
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

// The answers for the last pictures scanned, by the key of their data: a key
// changes with every change of the pixels, so a remembered answer is never
// stale. A photograph is asked about by every preview made of it; the scan
// of 24 megapixels costs tens of milliseconds each time.
struct OpacityAnswers
{
    QMutex mutex;
    std::deque<std::tuple<qint64, QImage::Format, bool>> entries;
};

OpacityAnswers &opacityAnswers()
{
    static OpacityAnswers store;
    return store;
}

constexpr std::size_t OpacityAnswersKept = 16;

} // namespace

bool isOpaque(const QImage &picture)
{
    if (!picture.hasAlphaChannel())
        return true;
    if (picture.format() != QImage::Format_ARGB32)
        return false;
    const qint64 key = picture.cacheKey();
    const QImage::Format format = picture.format();
    OpacityAnswers &store = opacityAnswers();
    {
        const QMutexLocker lock(&store.mutex);
        for (const auto &[storedKey, storedFormat, opaque] : store.entries) {
            if (storedKey == key && storedFormat == format)
                return opaque;
        }
    }
    const bool opaque = scanForTranslucency(picture);
    const QMutexLocker lock(&store.mutex);
    store.entries.emplace_front(key, format, opaque);
    if (store.entries.size() > OpacityAnswersKept)
        store.entries.pop_back();
    return opaque;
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
