/*
 * Turns an image into PNG bytes by compressing horizontal strips in parallel. A layout chosen from
 * the pixel format decides how rows are converted, packed and filtered; each strip then becomes a
 * raw deflate fragment with its own checksum. Once all workers are done, the fragments are joined
 * in row order between one zlib header and one combined checksum, and wrapped in PNG chunks. If
 * any strip fails, the result is empty. The same layout choice also predicts the format a reader
 * will return, so the two stay in step.
 */
#include "project/PngEncoder.h"

#include <addin_base/PoolThreadLoan.h>

#include <QtConcurrent/QtConcurrentMap>

#include <numeric>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

// The layout a PNG row is made from, and the QImage format it is taken from.
struct PngLayout
{
    QImage::Format source = QImage::Format_RGB888; // rows are converted to this
    quint8 colourType = 2;                          // 0 grey, 2 RGB, 6 RGBA
    quint8 bitDepth = 8;
    int bytesPerPixel = 3;                          // in the PNG row
};

PngLayout layoutFor(const QImage& image)
{
    const QImage::Format format = image.format();
    if (format == QImage::Format_Grayscale8)
        return {QImage::Format_Grayscale8, 0, 8, 1};
    if (format == QImage::Format_Grayscale16)
        return {QImage::Format_Grayscale16, 0, 16, 2};
    const QPixelFormat pixel = image.pixelFormat();
    // The channel size is tested as well as the total, because formats with 10-bit channels can
    // still fit in 32 bits per pixel.
    const bool wide = pixel.bitsPerPixel() > 32 || pixel.redSize() > 8 || pixel.typeInterpretation() == QPixelFormat::FloatingPoint;
    const bool alpha = image.hasAlphaChannel();
    if (wide)
        return alpha ? PngLayout{QImage::Format_RGBA64, 6, 16, 8} : PngLayout{QImage::Format_RGBX64, 2, 16, 6};
    return alpha ? PngLayout{QImage::Format_RGBA8888, 6, 8, 4} : PngLayout{QImage::Format_RGB888, 2, 8, 3};
}

// Copies converted pixels into a PNG row (16-bit samples are big-endian; the
// padding channel of RGBX64 is dropped).
void packRow(const PngLayout& layout, const uchar* converted, uchar* out, int width)
{
    // Only the pixel bytes are copied; QImage may pad its scan lines, and that padding must not
    // reach the PNG row.
    if (layout.bitDepth == 8) {
        std::memcpy(out, converted, size_t(width) * size_t(layout.bytesPerPixel));
        return;
    }
    const auto* samples = reinterpret_cast<const quint16*>(converted);
    const int perPixelIn = layout.source == QImage::Format_Grayscale16 ? 1 : 4;
    const int perPixelOut = layout.bytesPerPixel / 2;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < perPixelOut; ++c) {
            // The sample is read as a number in host order, so the shifts give the high byte first
            // on any machine: 0x1234 is written as 0x12, 0x34.
            const quint16 value = samples[x * perPixelIn + c];
            *out++ = uchar(value >> 8);
            *out++ = uchar(value & 0xff);
        }
    }
}

// One fixed filter keeps the encoder fast (no per-row trial of every filter);
// "Up" compresses photographs about as well as Paeth and decodes faster.
void filterRow(const uchar* row, const uchar* previous, uchar* out, size_t rowBytes)
{
    *out++ = 2; // Up
    // For the top row PNG takes the row above as zeros, so the bytes go out unchanged.
    if (!previous) {
        std::memcpy(out, row, rowBytes);
        return;
    }
    // Differences wrap modulo 256: 3 - 5 is stored as 254, and the reader's 254 + 5 wraps back to
    // 3.
    for (size_t i = 0; i < rowBytes; ++i)
        out[i] = uchar(row[i] - previous[i]);
}

// The input and result of one encoding task. Its checksum and length describe the filtered bytes
// before compression, which is what joining the strips needs.
struct Strip
{
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    QByteArray compressed;
    uLong adler = 1;
    uLong rawLength = 0;
    bool ok = false;
};

// The length counts the data alone, while the CRC covers type and data. Together they add 12 bytes
// to each chunk.
void appendChunk(QByteArray& png, const char* type, const QByteArray& data)
{
    uchar length[4];
    qToBigEndian<quint32>(quint32(data.size()), length);
    png.append(reinterpret_cast<const char*>(length), 4);
    png.append(type, 4);
    png.append(data);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size()));
    uchar crcBytes[4];
    qToBigEndian<quint32>(quint32(crc), crcBytes);
    png.append(reinterpret_cast<const char*>(crcBytes), 4);
}

// zlib stream header for the level (the level bits are informative only).
std::array<char, 2> zlibHeader(int level)
{
    const int levelBits = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
    const int cmf = 0x78;
    int flg = levelBits << 6;
    // Header bytes read as a big-endian number must be divisible by 31. At level 1, 0x7800 is
    // 30720 with remainder 30, so 1 is added, giving 0x7801; at level 6 the result is 0x789C.
    flg += 31 - ((cmf * 256 + flg) % 31);
    return {char(cmf), char(flg)};
}

} // namespace

QImage::Format pngDecodedFormat(const QImage& image)
{
    const PngLayout layout = layoutFor(image);
    if (layout.colourType == 0)
        return layout.bitDepth == 16 ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8;
    if (layout.bitDepth == 16)
        return layout.colourType == 6 ? QImage::Format_RGBA64 : QImage::Format_RGBX64;
    // Opaque 8-bit images take three bytes per pixel in the PNG row but four once decoded.
    return layout.colourType == 6 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
}

QByteArray encodePngFast(const QImage& input, int level, int maxParallel)
{
    if (input.isNull() || input.width() <= 0 || input.height() <= 0)
        return {};
    // Level 0 or a negative level becomes 1, and anything above 9 becomes 9.
    level = std::clamp(level, 1, 9);
    const PngLayout layout = layoutFor(input);

    // Palette and sub-byte formats cannot be viewed strip by strip without
    // their colour table; convert them in one go (they are small in practice).
    QImage image = input;
    if (image.depth() < 8 || image.format() == QImage::Format_Indexed8)
        image = image.convertToFormat(layout.source);

    const int width = image.width();
    const int height = image.height();
    const size_t rowBytes = size_t(width) * size_t(layout.bytesPerPixel);
    // Aims at about 1 MiB of filtered data per strip. An RGB image 4000 pixels wide has 12000-byte
    // rows, so 1048576 / 12001 gives 87 rows. A row longer than that still gets a strip of its
    // own.
    const int rowsPerStrip = int(std::clamp<size_t>((size_t(1) << 20) / (rowBytes + 1), 1, size_t(height)));

    std::vector<Strip> strips;
    for (int y = 0; y < height; y += rowsPerStrip)
        strips.push_back(Strip{y, std::min(rowsPerStrip, height - y), false, {}, 1, 0, false});
    strips.back().last = true;

    // Runs on several threads at once without a lock: it only reads the shared image and writes to
    // nothing shared but its own strip. Every early return leaves ok false.
    const auto encodeStrip = [&](Strip& strip) {
        // The row above the strip is converted too: the filter looks at it.
        const int from = std::max(0, strip.firstRow - 1);
        const int rows = strip.firstRow + strip.rowCount - from;
        // Wraps the image's memory without copying it, so the image must outlive the workers; the
        // blocking map calls below ensure that.
        const QImage view(image.constScanLine(from), width, rows, image.bytesPerLine(), image.format());
        const QImage converted = view.format() == layout.source ? view : view.convertToFormat(layout.source);
        if (converted.isNull())
            return;

        std::vector<uchar> packed(rowBytes * size_t(rows));
        for (int r = 0; r < rows; ++r)
            packRow(layout, converted.constScanLine(r), packed.data() + rowBytes * size_t(r), width);

        const size_t filteredLength = (rowBytes + 1) * size_t(strip.rowCount);
        std::vector<uchar> filtered(filteredLength);
        for (int r = 0; r < strip.rowCount; ++r) {
            const int y = strip.firstRow + r;
            const uchar* row = packed.data() + rowBytes * size_t(y - from);
            // Null only for the image's top row. A later strip finds its predecessor at the start
            // of packed: with firstRow 87, from is 86 and row 87 lies one row in.
            const uchar* previous = y > 0 ? row - rowBytes : nullptr;
            filterRow(row, previous, filtered.data() + (rowBytes + 1) * size_t(r), rowBytes);
        }

        z_stream stream{};
        // Negative window bits give raw deflate, without the zlib header and trailer that may
        // appear only once in the joined stream.
        if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
            return;
        strip.compressed.resize(qsizetype(deflateBound(&stream, uLong(filteredLength)) + 16));
        stream.next_in = filtered.data();
        stream.avail_in = uInt(filteredLength);
        stream.next_out = reinterpret_cast<Bytef*>(strip.compressed.data());
        stream.avail_out = uInt(strip.compressed.size());
        // A sync flush ends the strip on a byte boundary without ending the
        // stream, so the strips can simply be joined.
        const int result = deflate(&stream, strip.last ? Z_FINISH : Z_SYNC_FLUSH);
        // A sync flush never reports the end of the stream, so for inner strips success means Z_OK
        // with all input consumed.
        const bool complete = strip.last ? result == Z_STREAM_END : (result == Z_OK && stream.avail_in == 0);
        strip.compressed.resize(qsizetype(stream.total_out));
        // Released before the check so that a failed strip frees its zlib state too.
        deflateEnd(&stream);
        if (!complete)
            return;
        strip.adler = adler32(adler32(0L, nullptr, 0), filtered.data(), uInt(filteredLength));
        strip.rawLength = uLong(filteredLength);
        strip.ok = true;
    };
    {
        const PoolThreadLoan loan;
        if (maxParallel <= 0 || size_t(maxParallel) >= strips.size()) {
            QtConcurrent::blockingMap(strips, encodeStrip);
        } else {
            // Every lane encodes every maxParallel-th strip in turn.
            std::vector<int> lanes(static_cast<size_t>(maxParallel));
            std::iota(lanes.begin(), lanes.end(), 0);
            QtConcurrent::blockingMap(lanes, [&](int lane) {
                // With 3 lanes and 7 strips, lane 0 takes strips 0, 3 and 6, lane 1 takes 1 and 4,
                // and lane 2 takes 2 and 5.
                for (size_t i = size_t(lane); i < strips.size(); i += size_t(maxParallel))
                    encodeStrip(strips[i]);
            });
        }
    }

    QByteArray stream;
    const std::array<char, 2> header = zlibHeader(level);
    stream.append(header.data(), 2);
    uLong adler = adler32(0L, nullptr, 0);
    qsizetype total = 2;
    for (const Strip& strip : strips) {
        if (!strip.ok)
            return {};
        total += strip.compressed.size();
    }
    stream.reserve(total + 4);
    // Vector order is row order, whichever strip finished first. Combining the checksums needs the
    // uncompressed length of the strip being added.
    for (const Strip& strip : strips) {
        stream.append(strip.compressed);
        adler = adler32_combine(adler, strip.adler, z_off_t(strip.rawLength));
    }
    uchar adlerBytes[4];
    qToBigEndian<quint32>(quint32(adler), adlerBytes);
    stream.append(reinterpret_cast<const char*>(adlerBytes), 4);

    QByteArray png;
    png.reserve(stream.size() + 64 + (stream.size() >> 20) * 12);
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    png.append(signature, 8);

    // The zero fill already supplies the last three bytes, which are not set below.
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(width), ihdr.data());
    qToBigEndian<quint32>(quint32(height), ihdr.data() + 4);
    ihdr[8] = char(layout.bitDepth);
    ihdr[9] = char(layout.colourType);
    // compression 0, filter method 0, no interlace
    appendChunk(png, "IHDR", ihdr);

    // Data chunks of at most 8 MiB keep readers' buffers modest.
    constexpr qsizetype chunkSize = qsizetype(8) << 20;
    // Chunk borders need not match strip borders, since a reader joins the IDAT data before
    // inflating it.
    for (qsizetype offset = 0; offset < stream.size(); offset += chunkSize)
        appendChunk(png, "IDAT", stream.mid(offset, std::min(chunkSize, stream.size() - offset)));
    appendChunk(png, "IEND", QByteArray());
    return png;
}
