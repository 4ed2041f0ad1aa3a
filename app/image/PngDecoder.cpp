#include "image/PngDecoder.h"

#include "image/ImageReadLimit.h"

#include <docshelf/PlainFile.h>

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <libdeflate.h>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace PngDecoder {

namespace {

constexpr uchar Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// The largest width and height the platform's PNG reader accepts.
constexpr quint32 MaxSide = 1000000;

// Pool threads that help to un-filter the rows of a large picture. More
// help little: the rows follow each other, and a busy machine that pauses the
// thread of one row holds up all rows below it.
constexpr int MaxHelpers = 3;

// Bytes the row un-filtering may read past the end of the inflated data.
constexpr qsizetype Padding = 16;

constexpr quint32 chunkType(const char (&name)[5])
{
    return (quint32(uchar(name[0])) << 24) | (quint32(uchar(name[1])) << 16) | (quint32(uchar(name[2])) << 8)
           | quint32(uchar(name[3]));
}

constexpr quint32 IHDR = chunkType("IHDR");
constexpr quint32 IDAT = chunkType("IDAT");
constexpr quint32 IEND = chunkType("IEND");
constexpr quint32 tRNS = chunkType("tRNS");
constexpr quint32 eXIf = chunkType("eXIf");

quint32 bigEndian32(const uchar* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

void appendBigEndian32(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

bool isLetter(uchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One chunk of the file: where its bytes are (length field to CRC) and what
// it holds.
struct Chunk {
    quint32 type = 0;
    const uchar* start = nullptr; // the length field
    const uchar* data = nullptr;
    quint32 length = 0;
    qsizetype totalSize() const { return qsizetype(length) + 12; }
};

bool crcMatches(const Chunk& chunk)
{
    const uchar* typeBytes = chunk.start + 4;
    return libdeflate_crc32(0, typeBytes, size_t(chunk.length) + 4) == bigEndian32(chunk.data + chunk.length);
}

// What the chunk walk finds in a file the fast path can take.
struct Layout {
    quint32 width = 0;
    quint32 height = 0;
    int channels = 0; // 3 for RGB, 4 for RGBA
    uchar colourType = 0;
    std::vector<Chunk> idat;
    std::vector<Chunk> before; // ancillary chunks before the image data
    std::vector<Chunk> after;  // and after it
};

// Walks the chunks, checking the CRC of all but the image data; false for
// anything the fast path leaves to the image reader.
bool walkChunks(const uchar* data, qsizetype size, Layout* layout)
{
    if (size < 8 || std::memcmp(data, Signature, 8) != 0)
        return false;
    qsizetype pos = 8;
    bool seenHeader = false;
    bool idatDone = false;
    while (true) {
        if (size - pos < 12)
            return false; // truncated
        Chunk chunk;
        chunk.start = data + pos;
        chunk.length = bigEndian32(data + pos);
        if (chunk.length > 0x7fffffffu || size - pos - 12 < qsizetype(chunk.length))
            return false;
        const uchar* typeBytes = data + pos + 4;
        for (int i = 0; i < 4; ++i)
            if (!isLetter(typeBytes[i]))
                return false;
        chunk.type = bigEndian32(typeBytes);
        chunk.data = data + pos + 8;
        pos += chunk.totalSize();
        // The image data is checked by checkImageData, beside the inflate.
        if (chunk.type != IDAT && !crcMatches(chunk))
            return false;

        if (!seenHeader) {
            if (chunk.type != IHDR || chunk.length != 13)
                return false;
            seenHeader = true;
            const uchar* h = chunk.data;
            layout->width = bigEndian32(h);
            layout->height = bigEndian32(h + 4);
            const uchar bitDepth = h[8];
            layout->colourType = h[9];
            if (layout->width == 0 || layout->height == 0 || layout->width > MaxSide || layout->height > MaxSide)
                return false;
            if (bitDepth != 8 || (layout->colourType != 2 && layout->colourType != 6))
                return false;
            if (h[10] != 0 || h[11] != 0 || h[12] != 0) // compression, filter method, interlace
                return false;
            layout->channels = layout->colourType == 2 ? 3 : 4;
            continue;
        }
        if (chunk.type == IDAT) {
            if (idatDone)
                return false; // image data split by other chunks
            layout->idat.push_back(chunk);
            continue;
        }
        if (!layout->idat.empty())
            idatDone = true;
        if (chunk.type == IEND)
            return chunk.length == 0 && pos == size && !layout->idat.empty();
        // Critical chunks other than the three above (a palette, another
        // header), a transparency key and an orientation are the reader's.
        const bool critical = (typeBytes[0] & 0x20) == 0;
        if (critical || chunk.type == tRNS || chunk.type == eXIf)
            return false;
        (idatDone ? layout->after : layout->before).push_back(chunk);
    }
}

void appendChunk(QByteArray& out, quint32 type, const QByteArray& payload)
{
    appendBigEndian32(out, quint32(payload.size()));
    const qsizetype typeAt = out.size();
    appendBigEndian32(out, type);
    out.append(payload);
    appendBigEndian32(out, libdeflate_crc32(0, out.constData() + typeAt, size_t(payload.size()) + 4));
}

// The file's header and ancillary chunks around a one-pixel picture, read by
// the image reader itself: what it makes of the resolution, colour space,
// offset and text is then exactly what it makes of them in the whole file.
QImage readMetadata(const Layout& layout)
{
    QByteArray png(reinterpret_cast<const char*>(Signature), 8);
    QByteArray header(13, '\0');
    header[3] = 1; // width 1
    header[7] = 1; // height 1
    header[8] = 8;
    header[9] = char(layout.colourType);
    appendChunk(png, IHDR, header);
    for (const Chunk& chunk : layout.before)
        png.append(reinterpret_cast<const char*>(chunk.start), chunk.totalSize());

    // One row of one black pixel as a zlib stream with one stored block.
    const int rowBytes = 1 + layout.channels;
    QByteArray stream;
    stream.append(char(0x78));
    stream.append(char(0x01));
    stream.append(char(0x01)); // final stored block
    stream.append(char(rowBytes));
    stream.append(char(0));
    stream.append(char(~rowBytes));
    stream.append(char(0xff));
    stream.append(QByteArray(rowBytes, '\0'));
    appendBigEndian32(stream, (quint32(rowBytes) << 16) | 1u); // Adler-32 of the zero bytes
    appendChunk(png, IDAT, stream);

    for (const Chunk& chunk : layout.after)
        png.append(reinterpret_cast<const char*>(chunk.start), chunk.totalSize());
    appendChunk(png, IEND, QByteArray());

    QBuffer buffer(&png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    QImage image;
    if (!reader.read(&image))
        return QImage();
    return image;
}

// ---- Row un-filtering -------------------------------------------------------
//
// Each pixel is worked on as four 16-bit lanes in the picture's byte order
// (blue, green, red, alpha): the filters treat every byte of a pixel alike,
// so the file's red-green-blue order can be swapped on the way in and every
// row is reconstructed straight into the picture, the previous picture row
// serving as the row above.

inline __m128i widen(int bytes)
{
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
}

// A filtered pixel from the file, in picture byte order. For three channels
// the fourth byte read belongs to the next pixel (or the padding) and only
// reaches the alpha lane, which is then overwritten.
inline __m128i loadFiltered(const uchar* p)
{
    int bytes;
    std::memcpy(&bytes, p, 4);
    return _mm_shufflelo_epi16(widen(bytes), _MM_SHUFFLE(3, 0, 1, 2));
}

inline __m128i loadPicture(const uchar* p)
{
    int bytes;
    std::memcpy(&bytes, p, 4);
    return widen(bytes);
}

inline void store(uchar* p, __m128i lanes, int alpha)
{
    const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)) | alpha;
    std::memcpy(p, &bytes, 4);
}

inline __m128i low8(__m128i lanes)
{
    return _mm_and_si128(lanes, _mm_set1_epi16(0xff));
}

inline __m128i abs16(__m128i v)
{
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no)
{
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

enum Filter { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Pixels [begin, end) of one row. The row above must be complete up to end.
template <int Channels, int FilterType>
void unfilterSpan(const uchar* in, const uchar* above, uchar* out, int begin, int end)
{
    const int alpha = Channels == 3 ? int(0xff000000u) : 0;
    // The reconstructed pixel to the left and the pixel above that one; for
    // three channels their alpha lanes may differ from the register values
    // of the previous span, which only ever reach the alpha lane.
    __m128i left = begin > 0 ? loadPicture(out + qsizetype(begin - 1) * 4) : _mm_setzero_si128();
    __m128i upperLeft = begin > 0 ? loadPicture(above + qsizetype(begin - 1) * 4) : _mm_setzero_si128();
    for (int x = begin; x < end; ++x) {
        const __m128i filtered = loadFiltered(in + qsizetype(x) * Channels);
        __m128i value;
        if constexpr (FilterType == None) {
            value = filtered;
        } else if constexpr (FilterType == Sub) {
            value = low8(_mm_add_epi16(filtered, left));
        } else {
            const __m128i up = loadPicture(above + qsizetype(x) * 4);
            if constexpr (FilterType == Up) {
                value = low8(_mm_add_epi16(filtered, up));
            } else if constexpr (FilterType == Average) {
                value = low8(_mm_add_epi16(filtered, _mm_srli_epi16(_mm_add_epi16(left, up), 1)));
            } else {
                // The predictor nearest to left + up - upperLeft, ties going
                // to left, then up; worked out from where that estimate lies
                // against the smaller and the larger of left and up, which
                // keeps the chain through the previous pixel short.
                const __m128i threshold
                    = _mm_sub_epi16(_mm_add_epi16(upperLeft, _mm_add_epi16(upperLeft, upperLeft)),
                                    _mm_add_epi16(left, up));
                const __m128i low = _mm_min_epi16(left, up);
                const __m128i high = _mm_max_epi16(left, up);
                const __m128i lowOrCorner = select(_mm_cmpgt_epi16(high, threshold), upperLeft, low);
                const __m128i predictor = select(_mm_cmpgt_epi16(threshold, low), lowOrCorner, high);
                value = low8(_mm_add_epi16(filtered, predictor));
                upperLeft = up;
            }
        }
        left = value;
        store(out + qsizetype(x) * 4, value, alpha);
    }
}

template <int Channels>
void unfilterSpan(uchar filter, const uchar* in, const uchar* above, uchar* out, int begin, int end)
{
    switch (filter) {
    case None: unfilterSpan<Channels, None>(in, above, out, begin, end); break;
    case Sub: unfilterSpan<Channels, Sub>(in, above, out, begin, end); break;
    case Up: unfilterSpan<Channels, Up>(in, above, out, begin, end); break;
    case Average: unfilterSpan<Channels, Average>(in, above, out, begin, end); break;
    default: unfilterSpan<Channels, Paeth>(in, above, out, begin, end); break;
    }
}

// Pixels a row is worked on at a time before the row below may follow.
constexpr int SpanPixels = 512;

// Every row reconstructed into the picture. A row needs the row above, but
// only as far as it has got itself: rows are handed out in order to the
// calling thread and pool threads, and each follows the one above span by
// span, like a wavefront. A row waits only on a row handed out before it, so
// the work finishes however few pool threads actually run.
template <int Channels>
bool unfilterRows(const uchar* inflated, int width, int height, QImage& image)
{
    const qsizetype stride = 1 + qsizetype(width) * Channels;
    for (int y = 0; y < height; ++y)
        if (inflated[stride * y] > Paeth)
            return false;
    const std::vector<uchar> zeroRow(size_t(width) * 4, 0);
    uchar* const bits = image.bits();
    const qsizetype bytesPerLine = image.bytesPerLine();

    QThreadPool* pool = QThreadPool::globalInstance();
    const int helpers = qint64(width) * height >= (qint64(1) << 20)
                            ? std::clamp(pool->maxThreadCount() - 1, 0, MaxHelpers)
                            : 0;
    if (helpers == 0) {
        for (int y = 0; y < height; ++y) {
            const uchar* row = inflated + stride * y;
            const uchar* above = y > 0 ? bits + bytesPerLine * (y - 1) : zeroRow.data();
            unfilterSpan<Channels>(row[0], row + 1, above, bits + bytesPerLine * y, 0, width);
        }
        return true;
    }

    std::unique_ptr<std::atomic<int>[]> finished(new std::atomic<int>[size_t(height)]);
    for (int y = 0; y < height; ++y)
        finished[size_t(y)].store(0, std::memory_order_relaxed);
    std::atomic<int> nextRow{0};
    auto work = [&] {
        for (int y = nextRow.fetch_add(1); y < height; y = nextRow.fetch_add(1)) {
            const uchar* row = inflated + stride * y;
            const uchar filter = row[0];
            const bool needsAbove = y > 0 && filter != None && filter != Sub;
            const uchar* above = y > 0 ? bits + bytesPerLine * (y - 1) : zeroRow.data();
            uchar* out = bits + bytesPerLine * y;
            for (int begin = 0; begin < width; begin += SpanPixels) {
                const int end = std::min(width, begin + SpanPixels);
                if (needsAbove) {
                    // The row above is usually a moment ahead: spin on it,
                    // and give the processor away only when its thread seems
                    // to have been paused.
                    int spins = 0;
                    while (finished[size_t(y - 1)].load(std::memory_order_acquire) < end) {
                        if (++spins < 4096)
                            _mm_pause();
                        else
                            QThread::yieldCurrentThread();
                    }
                }
                unfilterSpan<Channels>(filter, row + 1, above, out, begin, end);
                finished[size_t(y)].store(end, std::memory_order_release);
            }
        }
    };
    QList<QFuture<void>> running;
    running.reserve(helpers);
    for (int i = 0; i < helpers; ++i)
        running.append(QtConcurrent::run(pool, work));
    work();
    for (QFuture<void>& future : running)
        future.waitForFinished();
    return true;
}

struct FreeDeleter {
    void operator()(uchar* p) const { std::free(p); }
};

// Memory for a whole file. A large one is aligned to 2 MiB and asks for
// huge pages, so that the read faults its pages in by the few dozen rather
// than one by one, which would cost more than the copy itself.
uchar* allocateForFile(qint64 length)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr size_t HugePage = size_t(2) << 20;
    if (length >= qint64(HugePage)) {
        const size_t rounded = (size_t(length) + HugePage - 1) & ~(HugePage - 1);
        if (void* memory = std::aligned_alloc(HugePage, rounded)) {
            madvise(memory, rounded, MADV_HUGEPAGE);
            return static_cast<uchar*>(memory);
        }
    }
#endif
    return static_cast<uchar*>(std::malloc(size_t(length)));
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

} // namespace

QImage decode(QByteArrayView data)
{
    Layout layout;
    if (!walkChunks(reinterpret_cast<const uchar*>(data.data()), data.size(), &layout))
        return QImage();

    const QImage::Format format = layout.colourType == 2 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
    const QImage metadata = readMetadata(layout);
    if (metadata.isNull() || metadata.format() != format)
        return QImage();

    // Both the picture and the inflated rows are held at once: together they
    // must be within the limit, or the reader (which works row by row) reads.
    const QSize size(int(layout.width), int(layout.height));
    const qint64 rowBytes = 1 + qint64(layout.width) * layout.channels;
    const qint64 inflatedBytes = rowBytes * qint64(layout.height);
    const qint64 pictureBytes = ImageReadLimit::decodedBytes(size, format);
    if (pictureBytes < 0 || !ImageReadLimit::fits(pictureBytes + inflatedBytes))
        return QImage();

    // The compressed stream in one piece.
    QByteArray joined;
    const uchar* compressed = layout.idat.front().data;
    qsizetype compressedSize = layout.idat.front().length;
    if (layout.idat.size() > 1) {
        qsizetype total = 0;
        for (const Chunk& chunk : layout.idat)
            total += chunk.length;
        joined.reserve(total);
        for (const Chunk& chunk : layout.idat)
            joined.append(reinterpret_cast<const char*>(chunk.data), chunk.length);
        compressed = reinterpret_cast<const uchar*>(joined.constData());
        compressedSize = joined.size();
    }
    // Deflate packs at most 1032 bytes into one: less data than that cannot
    // hold the rows, and nothing is allocated for them.
    if (compressedSize < 2 || inflatedBytes / 1032 > compressedSize + 64)
        return QImage();
    // A stream that declares a window smaller than the standard one may only
    // be inflated here when no match can reach further back than it allows.
    const int windowBits = (compressed[0] >> 4) + 8;
    if (windowBits > 15 || (windowBits < 15 && inflatedBytes > (qint64(1) << windowBits)))
        return QImage();

    std::unique_ptr<uchar, FreeDeleter> inflated(static_cast<uchar*>(std::malloc(size_t(inflatedBytes + Padding))));
    std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
    if (!inflated || !decompressor)
        return QImage();
    std::memset(inflated.get() + inflatedBytes, 0, Padding);
    // The image data's checksums are worked out beside the inflate of a
    // large picture.
    const auto checkImageData = [&layout] {
        return std::all_of(layout.idat.begin(), layout.idat.end(), crcMatches);
    };
    QFuture<bool> imageDataIntact = compressedSize >= (qsizetype(1) << 20)
                                        ? QtConcurrent::run(checkImageData)
                                        : QtFuture::makeReadyFuture(checkImageData());
    size_t usedIn = 0;
    size_t producedOut = 0;
    const libdeflate_result result
        = libdeflate_zlib_decompress_ex(decompressor.get(), compressed, size_t(compressedSize), inflated.get(),
                                        size_t(inflatedBytes), &usedIn, &producedOut);
    decompressor.reset();
    joined = QByteArray();
    if (!imageDataIntact.result())
        return QImage();
    if (result != LIBDEFLATE_SUCCESS || producedOut != size_t(inflatedBytes) || usedIn != size_t(compressedSize))
        return QImage();

    QImage image(size, format);
    if (image.isNull())
        return QImage();
    const bool ok = layout.channels == 3
                        ? unfilterRows<3>(inflated.get(), size.width(), size.height(), image)
                        : unfilterRows<4>(inflated.get(), size.width(), size.height(), image);
    if (!ok)
        return QImage();

    image.setDotsPerMeterX(metadata.dotsPerMeterX());
    image.setDotsPerMeterY(metadata.dotsPerMeterY());
    image.setOffset(metadata.offset());
    image.setColorSpace(metadata.colorSpace());
    const QStringList keys = metadata.textKeys();
    for (const QString& key : keys)
        image.setText(key, metadata.text(key));
    return image;
}

QImage readFile(const QString& path)
{
    QFile file;
    if (!PlainFile::open(file, path).ok())
        return QImage();
    return read(&file);
}

QImage read(QIODevice* device)
{
    if (!device || device->isSequential() || !device->isReadable())
        return QImage();
    char head[8];
    if (device->peek(head, 8) != 8 || std::memcmp(head, Signature, 8) != 0)
        return QImage();
    const qint64 start = device->pos();
    // A file is read into memory in one piece, never mapped: another program
    // may shorten or rewrite it meanwhile (an editor saving over the picture),
    // and a mapped page past the new end kills the process when it is
    // touched. A file that changes while it is read comes out short or fails
    // the checksums, and is left to the image reader and its error.
    if (auto* file = qobject_cast<QFile*>(device)) {
        const qint64 length = file->size() - start;
        // Compressed rows are hardly ever larger than the picture: a file
        // beyond the read limit is the reader's, which goes row by row.
        if (length <= 0 || !ImageReadLimit::fits(length))
            return QImage();
        std::unique_ptr<uchar, FreeDeleter> bytes(allocateForFile(length));
        if (!bytes)
            return QImage();
        QImage image;
        if (file->read(reinterpret_cast<char*>(bytes.get()), length) == length)
            image = decode(QByteArrayView(bytes.get(), qsizetype(length)));
        if (image.isNull())
            file->seek(start);
        return image;
    }
    if (auto* buffer = qobject_cast<QBuffer*>(device)) {
        const QByteArray& bytes = buffer->data();
        QImage image = decode(QByteArrayView(bytes).sliced(qsizetype(start)));
        if (!image.isNull())
            buffer->seek(bytes.size());
        return image;
    }
    const QByteArray bytes = device->readAll();
    QImage image = decode(bytes);
    if (image.isNull())
        device->seek(start);
    return image;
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
    return reader.read(image);
}

} // namespace PngDecoder
