// Decoding the open benchmark's picture alone: an 8192 x 8192 RGB PNG made
// from a desktop photograph by the image writer (40 MB, every row
// Paeth-filtered), read from the page cache by the fast path and by the image
// reader; and a 4096 x 4096 RGBA picture of the same photograph.
#include "image/ImageReadLimit.h"
#include "image/PngDecoder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

namespace {

// Decodes the same generated PNG through PngDecoder::readFile and through QImageReader, so that
// their times can be set side by side. photographPng() scales an installed desktop picture and
// keeps the PNG in the temporary directory, where later cases and later runs find it; an empty
// path means that no candidate could be read and saved, and the case is skipped. decode() gets the
// path before its timed loop and checks each decoded picture, so a failed read ends the case with
// an error.
QString photographPng(QSize size, bool alpha)
{
    const QString target = QDir::temp().filePath(QStringLiteral("tintara-bench-photo-%1x%2%3.png")
                                                     .arg(size.width())
                                                     .arg(size.height())
                                                     .arg(alpha ? QStringLiteral("-rgba") : QString()));
    // An existing file is used as it is. After a change to how the picture is made, the old one
    // has to be deleted or the target name changed.
    if (QFile::exists(target))
        return target;
    for (const QString& candidate : {QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"),
                                     QStringLiteral("/usr/share/images/desktop-base/desktop-grub.png")}) {
        QImage photo(candidate);
        if (photo.isNull())
            continue;
        photo = photo.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (alpha) {
            // The loop below writes QRgb values straight into the scan lines, which needs a 32-bit
            // format.
            photo = photo.convertToFormat(QImage::Format_ARGB32);
            // Alpha follows x ^ y, so x = 5, y = 3 gives 6. It runs through all values from 0 to
            // 255 instead of being one constant the decoder would find easy.
            for (int y = 0; y < photo.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(photo.scanLine(y));
                for (int x = 0; x < photo.width(); ++x)
                    row[x] = (row[x] & 0xffffff) | (quint32((x ^ y) & 0xff) << 24);
            }
        }
        if (photo.save(target))
            return target;
    }
    return QString();
}

void decode(benchmark::State& state, QSize size, bool alpha, bool fast)
{
    // Raised before any picture is read: 8192 x 8192 at four bytes per pixel is already 256 MiB.
    ImageReadLimit::setMegabytes(2000);
    const QString path = photographPng(size, alpha);
    if (path.isEmpty()) {
        state.SkipWithError("no desktop photograph to scale");
        return;
    }
    for (auto _ : state) {
        QImage image;
        if (fast) {
            image = PngDecoder::readFile(path);
        } else {
            QImageReader reader(path);
            image = reader.read();
        }
        if (image.isNull() || image.size() != size) {
            state.SkipWithError("the picture was not decoded");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    // The size in megapixels, 67.1 or 16.8, is constant per case.
    state.counters["MP"] = double(size.width()) * size.height() / 1e6;
}

void BM_PngDecodeFast8192Rgb(benchmark::State& state) { decode(state, QSize(8192, 8192), false, true); }
void BM_PngDecodeReader8192Rgb(benchmark::State& state) { decode(state, QSize(8192, 8192), false, false); }
void BM_PngDecodeFast4096Rgba(benchmark::State& state) { decode(state, QSize(4096, 4096), true, true); }
void BM_PngDecodeReader4096Rgba(benchmark::State& state) { decode(state, QSize(4096, 4096), true, false); }

BENCHMARK(BM_PngDecodeFast8192Rgb)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngDecodeReader8192Rgb)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PngDecodeFast4096Rgba)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PngDecodeReader4096Rgba)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
