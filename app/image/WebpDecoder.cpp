#include "image/WebpDecoder.h"

#include "image/HugePages.h"
#include "image/ImageReadLimit.h"
#include "image/PngDecoder.h"

#include <docshelf/PlainFile.h>

#include <QFile>
#include <QImageReader>

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>

namespace WebpDecoder {

namespace {

// The extended header's flags for what the platform's reader would read
// beside the pixels, or reads differently: colour profile, EXIF, XMP,
// alpha and animation.
constexpr unsigned char kExtendedFlags = 0x20 | 0x08 | 0x04 | 0x10 | 0x02;

bool isWebp(const char* head, qsizetype size)
{
    return size >= 16 && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0;
}

} // namespace

QImage decode(QByteArrayView data)
{
    const char* bytes = data.data();
    if (!isWebp(bytes, data.size()))
        return QImage();
    // A picture in the extended format with anything beside its pixels is
    // the reader's.
    if (std::memcmp(bytes + 12, "VP8X", 4) == 0
        && (data.size() < 21 || (static_cast<unsigned char>(bytes[20]) & kExtendedFlags) != 0))
        return QImage();
    // The whole container must hold together, every chunk complete and in
    // its place, as the platform's reader demands before it decodes; the
    // picture is then the first frame's data, which that reader decodes.
    const WebPData whole{reinterpret_cast<const uint8_t*>(bytes), std::size_t(data.size())};
    const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demuxer(WebPDemux(&whole), WebPDemuxDelete);
    if (!demuxer || WebPDemuxGetI(demuxer.get(), WEBP_FF_FRAME_COUNT) != 1)
        return QImage();
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demuxer.get(), 1, &frame))
        return QImage();
    const auto* input = frame.fragment.bytes;
    const std::size_t inputSize = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame); // the bytes stay: they are the caller's
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        return QImage();
    if (WebPGetFeatures(input, inputSize, &config.input) != VP8_STATUS_OK || config.input.has_alpha
        || config.input.has_animation || config.input.width <= 0 || config.input.height <= 0)
        return QImage();
    const QSize size(config.input.width, config.input.height);
    const qint64 pictureBytes = ImageReadLimit::decodedBytes(size, QImage::Format_RGB32);
    if (pictureBytes < 0 || !ImageReadLimit::fits(pictureBytes))
        return QImage();

    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        return QImage();
    uchar* pixels = image.bits();
    HugePages::advise(pixels, std::size_t(image.sizeInBytes()));
    // B, G, R, A in memory: a 32-bit pixel as QImage keeps it (alpha 0xff).
    // The in-loop filter runs on a thread of its own beside the decoding.
    config.options.use_threads = 1;
    config.output.colorspace = MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = pixels;
    config.output.u.RGBA.stride = int(image.bytesPerLine());
    config.output.u.RGBA.size = std::size_t(image.sizeInBytes());
    const VP8StatusCode status = WebPDecode(input, inputSize, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return QImage();
    return image;
}

QImage readFile(const QString& path)
{
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return QImage();
    char head[16];
    if (file.peek(head, sizeof(head)) != qint64(sizeof(head)) || !isWebp(head, sizeof(head)))
        return QImage();
    // Read into memory in one piece, never mapped: another program may
    // shorten or rewrite the file meanwhile, and a mapped page past its new
    // end kills the process when it is touched. A compressed file beyond the
    // read limit is the reader's.
    const qint64 length = file.size();
    if (length <= 0 || !ImageReadLimit::fits(length))
        return QImage();
    const QByteArray bytes = file.readAll();
    if (bytes.size() != length)
        return QImage();
    return decode(bytes);
}

bool readWith(QImageReader& reader, QImage* image, const QString& path)
{
    // Only a reader of a named file, which is opened anew: the reader's own
    // device has been read from by now (the header), and is left to it.
    const QString file = path.isEmpty() ? reader.fileName() : path;
    if (!file.isEmpty()) {
        QImage fast = readFile(file);
        if (!fast.isNull()) {
            *image = std::move(fast);
            return true;
        }
    }
    return PngDecoder::readWith(reader, image, path);
}

} // namespace WebpDecoder
