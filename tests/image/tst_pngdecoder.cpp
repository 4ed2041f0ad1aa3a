#include "image/ImageReadLimit.h"
#include "image/PngDecoder.h"
#include "project/PngEncoder.h"
#include "../support/BusyPool.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QtTest>

#include <libdeflate.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace {

// ---- A small PNG writer for hand-made files ------------------------------

void put32(QByteArray& out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

quint32 get32(const QByteArray& data, qsizetype at)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

QByteArray chunk(const char* type, const QByteArray& payload)
{
    QByteArray out;
    put32(out, quint32(payload.size()));
    QByteArray body(type, 4);
    body.append(payload);
    out.append(body);
    put32(out, libdeflate_crc32(0, body.constData(), size_t(body.size())));
    return out;
}

QByteArray header(quint32 width, quint32 height, int colourType, int bitDepth = 8, int interlace = 0)
{
    QByteArray ihdr;
    put32(ihdr, width);
    put32(ihdr, height);
    ihdr.append(char(bitDepth)).append(char(colourType)).append('\0').append('\0').append(char(interlace));
    return chunk("IHDR", ihdr);
}

QByteArray zlib(const QByteArray& raw)
{
    return qCompress(raw, 6).mid(4); // the zlib stream without Qt's length prefix
}

QByteArray png(const QByteArray& ihdr, const QByteArray& stream, const QByteArray& ancillary = {})
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out.append(ihdr).append(ancillary).append(chunk("IDAT", stream)).append(chunk("IEND", {}));
    return out;
}

int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// Rows of random pixels, each row filtered with filters[y % filters.size()].
QByteArray filteredRows(int width, int height, int channels, const QList<int>& filters, quint32 seed)
{
    QRandomGenerator random(seed);
    const int stride = width * channels;
    QByteArray raw(qsizetype(stride) * height, '\0');
    for (char& c : raw) // smooth runs with noise, so every predictor matters
        c = char(random.bounded(4) == 0 ? random.bounded(256) : (&c == raw.data() ? 0 : *(&c - 1) + 3));
    QByteArray out;
    for (int y = 0; y < height; ++y) {
        const int filter = filters.at(y % filters.size());
        out.append(char(filter));
        for (int i = 0; i < stride; ++i) {
            const int x = uchar(raw[y * stride + i]);
            const int a = i >= channels ? uchar(raw[y * stride + i - channels]) : 0;
            const int b = y > 0 ? uchar(raw[(y - 1) * stride + i]) : 0;
            const int c = (y > 0 && i >= channels) ? uchar(raw[(y - 1) * stride + i - channels]) : 0;
            const int predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth(a, b, c) : 0;
            out.append(char(x - predicted));
        }
    }
    return out;
}

// The filter byte of every row, or nothing for a file this cannot read.
QList<int> rowFilters(const QByteArray& file)
{
    if (file.size() < 33)
        return {};
    const quint32 width = get32(file, 16), height = get32(file, 20);
    const int channels = file[25] == 2 ? 3 : 4;
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= file.size();) {
        const quint32 length = get32(file, at);
        if (file.mid(at + 4, 4) == "IDAT")
            stream.append(file.mid(at + 8, length));
        at += 12 + qsizetype(length);
    }
    const qsizetype stride = 1 + qsizetype(width) * channels;
    QByteArray raw(stride * height, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t produced = 0;
    const auto result = libdeflate_zlib_decompress(d, stream.constData(), size_t(stream.size()), raw.data(),
                                                   size_t(raw.size()), &produced);
    libdeflate_free_decompressor(d);
    if (result != LIBDEFLATE_SUCCESS)
        return {};
    QList<int> filters;
    for (quint32 y = 0; y < height; ++y)
        filters.append(uchar(raw[stride * y]));
    return filters;
}

QImage readerImage(const QByteArray& file, QString* error = nullptr)
{
    QBuffer buffer;
    buffer.setData(file);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (error)
        *error = reader.errorString();
    return image;
}

// Everything the fast path's picture must share with the image reader's.
void expectSame(const QImage& fast, const QImage& reference, const QString& what)
{
    QVERIFY2(!reference.isNull(), qPrintable(what));
    QCOMPARE(fast.format(), reference.format());
    QCOMPARE(fast.size(), reference.size());
    QCOMPARE(fast.dotsPerMeterX(), reference.dotsPerMeterX());
    QCOMPARE(fast.dotsPerMeterY(), reference.dotsPerMeterY());
    QCOMPARE(fast.offset(), reference.offset());
    QVERIFY2(fast.colorSpace() == reference.colorSpace(), qPrintable(what));
    QCOMPARE(fast.textKeys(), reference.textKeys());
    for (const QString& key : reference.textKeys())
        QCOMPARE(fast.text(key), reference.text(key));
    const qsizetype rowBytes = qsizetype(reference.width()) * 4;
    for (int y = 0; y < reference.height(); ++y)
        if (std::memcmp(fast.constScanLine(y), reference.constScanLine(y), size_t(rowBytes)) != 0)
            QFAIL(qPrintable(QStringLiteral("%1: row %2 differs").arg(what).arg(y)));
}

QByteArray savedPng(const QImage& image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", quality);
    return bytes;
}

QImage noisePicture(int width, int height, QImage::Format format, quint32 seed)
{
    QImage image(width, height, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int base = (x * 255) / std::max(1, width - 1);
            row[x] = qRgba(base, (y * 7 + x) & 0xff, int(random.bounded(256)),
                           format == QImage::Format_RGB32 ? 255 : int((x + y * 3) & 0xff));
        }
    }
    return image;
}

// The pixels' checksum, to tell which of two pictures was read.
quint32 pictureChecksum(const QImage& image)
{
    quint32 crc = 0;
    for (int y = 0; y < image.height(); ++y)
        crc = libdeflate_crc32(crc, image.constScanLine(y), size_t(image.width()) * 4);
    return crc;
}

// Child process: opens `path` as the window opens a picture, again and again
// for `milliseconds`, printing "picture W H CHECKSUM" or "error: TEXT" a line
// for each open.
int openLoop(const QString& path, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    do {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QString tooLarge;
        QImage image;
        bool ok = ImageReadLimit::checkHeader(reader, &tooLarge);
        if (ok)
            ok = PngDecoder::readWith(reader, &image);
        if (ok)
            std::printf("picture %d %d %u\n", image.width(), image.height(), pictureChecksum(image));
        else
            std::printf("error: %s\n", qPrintable(tooLarge.isEmpty() ? reader.errorString() : tooLarge));
        std::fflush(stdout);
    } while (clock.elapsed() < milliseconds);
    return 0;
}

// Child process: rewrites `target` until it is killed, taking turns with
// the contents of `sources`: truncated first, then written a megabyte at a
// time, as an editor saving over a picture does.
int rewriteLoop(const QStringList& sources, const QString& target)
{
    std::vector<QByteArray> contents;
    for (const QString& source : sources) {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        contents.push_back(file.readAll());
    }
    for (std::size_t turn = 0;; ++turn) {
        const QByteArray& bytes = contents[turn % contents.size()];
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            return 1;
        for (qsizetype at = 0; at < bytes.size(); at += 1 << 20) {
            file.write(bytes.constData() + at, std::min<qsizetype>(1 << 20, bytes.size() - at));
            QThread::usleep(300);
        }
        file.close();
        if (turn == 0) {
            std::printf("written\n");
            std::fflush(stdout);
        }
        // Whole for a while, so that opens also find it complete.
        QThread::msleep(60);
    }
}

} // namespace

class TestPngDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { ImageReadLimit::setMegabytes(ImageReadLimit::DefaultMegabytes); }
    void cleanup() { ImageReadLimit::setMegabytes(ImageReadLimit::DefaultMegabytes); }

    // Every PNG installed on this system that the fast path takes is read
    // exactly as the image reader reads it.
    void matchesReaderOnInstalledFiles()
    {
        const QStringList roots = {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/share/pixmaps"),
                                   QStringLiteral("/usr/share/backgrounds"),
                                   QStringLiteral("/usr/share/images/desktop-base"), QStringLiteral("/usr/share/doc")};
        int seen = 0;
        int taken = 0;
        std::map<int, int> takenByColourType;
        std::set<std::pair<int, int>> filtersTaken; // colour type, filter
        std::set<QString> chunksTaken;
        for (const QString& root : roots) {
            QDirIterator it(root, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                QFile file(path);
                if (!file.open(QIODevice::ReadOnly))
                    continue;
                const QByteArray bytes = file.readAll();
                ++seen;
                const QImage fast = PngDecoder::decode(bytes);
                if (fast.isNull())
                    continue;
                ++taken;
                expectSame(fast, readerImage(bytes), path);
                if (QTest::currentTestFailed())
                    return;
                const int colourType = bytes[25];
                ++takenByColourType[colourType];
                for (int filter : rowFilters(bytes))
                    filtersTaken.insert({colourType, filter});
                for (const char* name : {"pHYs", "iCCP", "sRGB", "gAMA", "tEXt", "iTXt", "zTXt"})
                    if (bytes.contains(name))
                        chunksTaken.insert(QString::fromLatin1(name));
            }
        }
        if (seen == 0)
            QSKIP("no PNG files installed");
        qInfo() << "taken" << taken << "of" << seen << "PNG files; by colour type" << takenByColourType
                << "with chunks" << QStringList(chunksTaken.begin(), chunksTaken.end());
        QVERIFY(takenByColourType[2] > 0);
        QVERIFY(takenByColourType[6] > 0);
        // The icon themes alone hold every filter for RGBA, and most for RGB.
        for (int filter = 0; filter <= 4; ++filter)
            QVERIFY2(filtersTaken.count({6, filter}), qPrintable(QString::number(filter)));
        QVERIFY(chunksTaken.count(QStringLiteral("pHYs")));
        QVERIFY(chunksTaken.count(QStringLiteral("tEXt")));
    }

    // Every filter on every row position, for both layouts and odd widths,
    // hand-filtered so that each predictor is certainly used.
    void matchesReaderOnEveryFilter_data()
    {
        QTest::addColumn<int>("colourType");
        QTest::addColumn<int>("width");
        QTest::addColumn<QList<int>>("filters");
        const QList<QList<int>> schemes = {{0}, {1}, {2}, {3}, {4}, {4, 3, 2, 1, 0}, {2, 4, 1, 3}};
        for (int colourType : {2, 6})
            for (int width : {1, 2, 7, 64})
                for (const QList<int>& filters : schemes) {
                    QString name = QStringLiteral("type %1, width %2, filters").arg(colourType).arg(width);
                    for (int f : filters)
                        name += QLatin1Char(' ') + QString::number(f);
                    QTest::newRow(qPrintable(name)) << colourType << width << filters;
                }
    }
    void matchesReaderOnEveryFilter()
    {
        QFETCH(int, colourType);
        QFETCH(int, width);
        QFETCH(QList<int>, filters);
        const int height = 9;
        const QByteArray file = png(header(quint32(width), height, colourType),
                                    zlib(filteredRows(width, height, colourType == 2 ? 3 : 4, filters, 7u + quint32(width))));
        const QImage fast = PngDecoder::decode(file);
        QVERIFY(!fast.isNull());
        expectSame(fast, readerImage(file), QStringLiteral("hand-filtered"));
    }

    // What the program's own writer produces, at several compression
    // levels, with resolution, text and colour space.
    void matchesReaderOnSavedPictures_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("quality");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("colourSpace");
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32})
            for (int quality : {0, 25, 50, 90, 100})
                for (QSize size : {QSize(1, 1), QSize(33, 17), QSize(300, 200)})
                    for (int space : {0, int(QColorSpace::SRgb), int(QColorSpace::DisplayP3)})
                        QTest::newRow(qPrintable(QStringLiteral("format %1 quality %2 %3x%4 space %5")
                                                     .arg(int(format))
                                                     .arg(quality)
                                                     .arg(size.width())
                                                     .arg(size.height())
                                                     .arg(space)))
                            << int(format) << quality << size << space;
    }
    void matchesReaderOnSavedPictures()
    {
        QFETCH(int, format);
        QFETCH(int, quality);
        QFETCH(QSize, size);
        QFETCH(int, colourSpace);
        QImage picture = noisePicture(size.width(), size.height(), QImage::Format(format), quint32(quality));
        picture.setDotsPerMeterX(11811);
        picture.setDotsPerMeterY(5905);
        picture.setText(QStringLiteral("Title"), QStringLiteral("Relief test"));
        picture.setText(QStringLiteral("Comment"), QStringLiteral("Grüße, 3D"));
        if (colourSpace != 0)
            picture.setColorSpace(QColorSpace(QColorSpace::NamedColorSpace(colourSpace)));
        const QByteArray file = savedPng(picture, quality);
        const QImage fast = PngDecoder::decode(file);
        QVERIFY(!fast.isNull());
        const QImage reference = readerImage(file);
        expectSame(fast, reference, QStringLiteral("saved"));
        QCOMPARE(fast.dotsPerMeterX(), 11811);
        QCOMPARE(fast.text(QStringLiteral("Comment")), QStringLiteral("Grüße, 3D"));
    }

    // What the project file's own encoder writes for an embedded picture
    // (strips deflated apart and joined with sync flushes).
    void matchesReaderOnProjectEncoderOutput_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("level");
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32})
            for (int level : {1, 6, 9})
                QTest::newRow(qPrintable(QStringLiteral("format %1 level %2").arg(int(format)).arg(level)))
                    << int(format) << level;
    }
    void matchesReaderOnProjectEncoderOutput()
    {
        QFETCH(int, format);
        QFETCH(int, level);
        const QImage picture = noisePicture(1100, 1000, QImage::Format(format), quint32(level));
        const QByteArray file = encodePngFast(picture, level);
        QVERIFY(!file.isEmpty());
        const QImage fast = PngDecoder::decode(file);
        QVERIFY(!fast.isNull());
        expectSame(fast, readerImage(file), QStringLiteral("project encoder"));
        QCOMPARE(fast, picture);
    }

    // Background jobs (an autosave, a project save) encode and decode on
    // threads of the same pool the strips go to. With every pool thread in
    // such a job, as two jobs on a two-core machine, each still ends, with
    // the same picture.
    void encodesAndDecodesOnEveryThreadOfABusyPool()
    {
        // Over 1 MiB of rows: several strips each way.
        const QImage picture = noisePicture(1100, 1000, QImage::Format_ARGB32, 7);
        std::atomic<int> same{0};
        QVERIFY(everyCopyEndsOnABusyPool([&] {
            const QByteArray file = encodePngFast(picture, 1);
            if (PngDecoder::decode(file) == picture)
                ++same;
        }));
        QCOMPARE(same.load(), 2);
    }

    // A desktop photograph scaled and saved as the open benchmark makes its
    // picture, read from a file the way an open reads it.
    void matchesReaderOnScaledPhotograph()
    {
        QImage photo(QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp"));
        if (photo.isNull())
            QSKIP("no desktop photograph installed");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.png"));
        QVERIFY(photo.scaled(1500, 1100, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path));
        const QImage fast = PngDecoder::readFile(path);
        QVERIFY(!fast.isNull());
        QImageReader reader(path);
        expectSame(fast, reader.read(), path);
        QCOMPARE(fast.format(), QImage::Format_RGB32);
    }

    // Files the fast path leaves alone: damaged ones, and kinds it does not
    // decode. Read as an open reads them, they give exactly what the image
    // reader gives: the same picture, or the same failure and message.
    void leavesOtherFilesToReader_data()
    {
        QTest::addColumn<QByteArray>("file");
        const int w = 40, h = 30;
        const QByteArray rows = filteredRows(w, h, 3, {4, 1, 2, 3, 0}, 3);
        const QByteArray good = png(header(w, h, 2), zlib(rows));
        QVERIFY(!PngDecoder::decode(good).isNull());
        const qsizetype idatData = good.indexOf("IDAT") + 4;

        QTest::newRow("truncated in IDAT") << good.left(idatData + 20);
        QByteArray badCrc = good;
        badCrc[idatData + 10] = char(badCrc[idatData + 10] ^ 0x55);
        QTest::newRow("bad CRC in IDAT") << badCrc;
        QByteArray badHeaderCrc = good;
        badHeaderCrc[29] = char(badHeaderCrc[29] ^ 1);
        QTest::newRow("bad CRC in IHDR") << badHeaderCrc;
        QTest::newRow("IHDR claims 100000 x 100000") << png(header(100000, 100000, 2), zlib(rows));
        QTest::newRow("zero width") << png(header(0, h, 2), zlib(rows));
        QTest::newRow("inflates short") << png(header(w, h, 2), zlib(rows.left(rows.size() - (1 + 3 * w))));
        QTest::newRow("inflates one byte short") << png(header(w, h, 2), zlib(rows.left(rows.size() - 1)));
        QTest::newRow("inflates long") << png(header(w, h, 2), zlib(rows + rows.left(1 + 3 * w)));
        QTest::newRow("garbage after IEND") << good + QByteArray("garbage bytes after the end");
        QByteArray badFilter = rows;
        badFilter[(1 + 3 * w) * 5] = char(7);
        QTest::newRow("unknown row filter") << png(header(w, h, 2), zlib(badFilter));
        QByteArray badAdler = zlib(rows);
        badAdler[badAdler.size() - 1] = char(badAdler[badAdler.size() - 1] ^ 1);
        QTest::newRow("bad zlib checksum") << png(header(w, h, 2), badAdler);
        QTest::newRow("no IDAT") << QByteArray("\x89PNG\r\n\x1a\n", 8) + header(w, h, 2) + chunk("IEND", {});
        QTest::newRow("interlaced") << png(header(w, h, 2, 8, 1), zlib(rows));
        QTest::newRow("16 bits") << png(header(w / 2, h, 2, 16), zlib(rows));
        QTest::newRow("transparency key") << png(header(w, h, 2), zlib(rows), chunk("tRNS", QByteArray(6, '\0')));
        QByteArray palette;
        for (int i = 0; i < 16; ++i)
            palette.append(char(i * 16)).append(char(255 - i * 16)).append(char(i * 8));
        QTest::newRow("suggested palette") << png(header(w, h, 2), zlib(rows), chunk("PLTE", palette));
        QTest::newRow("grey") << png(header(w * 3, h, 0), zlib(rows));
        QByteArray exif("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
        QTest::newRow("orientation") << png(header(w, h, 2), zlib(rows), chunk("eXIf", exif));
    }
    void leavesOtherFilesToReader()
    {
        QFETCH(QByteArray, file);
        QVERIFY(PngDecoder::decode(file).isNull());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("picture.png"));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        QImageReader opened(path);
        opened.setAutoTransform(true);
        QImage viaOpen;
        const bool openOk = PngDecoder::readWith(opened, &viaOpen);
        QImageReader plain(path);
        plain.setAutoTransform(true);
        QImage reference;
        const bool plainOk = plain.read(&reference);
        QCOMPARE(openOk, plainOk);
        QCOMPARE(opened.errorString(), plain.errorString());
        // A failed read leaves a picture of undefined content, which an open
        // drops; a successful one is the reader's picture.
        QCOMPARE(viaOpen.size(), reference.size());
        if (plainOk)
            QCOMPARE(viaOpen, reference);

        // A device left where it was, for the reader that follows.
        QBuffer buffer;
        buffer.setData(file);
        buffer.open(QIODevice::ReadOnly);
        QVERIFY(PngDecoder::read(&buffer).isNull());
        QCOMPARE(buffer.pos(), 0);
    }

    // The image size limit holds before anything is allocated, counting what
    // the fast path holds at once; the reader then decides as before.
    void respectsImageSizeLimit()
    {
        // 2000 x 1000 RGBA: 8 MB of picture plus 8 MB of inflated rows.
        const QImage picture = noisePicture(2000, 1000, QImage::Format_ARGB32, 5);
        const QByteArray file = savedPng(picture, 90);
        ImageReadLimit::setMegabytes(20);
        QVERIFY(!PngDecoder::decode(file).isNull());
        ImageReadLimit::setMegabytes(12); // the picture alone fits, not both
        QVERIFY(PngDecoder::decode(file).isNull());
        QCOMPARE(readerImage(file), picture); // and the reader still reads it
        ImageReadLimit::setMegabytes(5);
        QVERIFY(PngDecoder::decode(file).isNull());
        QVERIFY(readerImage(file).isNull());
    }

    // A large picture is worked on by pool threads beside the caller; with
    // every pool thread busy it is still decoded, by the caller alone.
    void decodesWhileThePoolIsBusy()
    {
        const QImage picture = noisePicture(1400, 1000, QImage::Format_RGB32, 11);
        const QByteArray file = encodePngFast(picture, 1);
        QVERIFY(file.size() > (1 << 20)); // large enough to check its data beside the inflate
        QThreadPool* pool = QThreadPool::globalInstance();
        QSemaphore release;
        QAtomicInt started = 0;
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&] {
                started.fetchAndAddOrdered(1);
                release.acquire();
            });
        QTRY_COMPARE(started.loadAcquire(), pool->maxThreadCount());
        const QImage fast = PngDecoder::decode(file);
        release.release(pool->maxThreadCount());
        pool->waitForDone();
        QCOMPARE(fast, picture);
    }

    // Reading from a device: a file is read in one piece, a buffer in place,
    // and a taken picture leaves the device at its end.
    void readsFromDevices()
    {
        const QImage picture = noisePicture(37, 21, QImage::Format_ARGB32, 9);
        const QByteArray file = savedPng(picture, 50);
        QBuffer buffer;
        buffer.setData(QByteArray("prefix") + file);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(6);
        QCOMPARE(PngDecoder::read(&buffer), picture);
        QCOMPARE(buffer.pos(), buffer.size());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.png"));
        QVERIFY(picture.save(path));
        QCOMPARE(PngDecoder::readFile(path), picture);
        QVERIFY(PngDecoder::readFile(dir.filePath(QStringLiteral("missing.png"))).isNull());
        const QString jpeg = dir.filePath(QStringLiteral("p.jpg"));
        QVERIFY(picture.save(jpeg));
        QVERIFY(PngDecoder::readFile(jpeg).isNull());
    }

    // A picture another program truncates and rewrites while it is opened
    // (an editor saving over it) opens as a picture or fails with an error;
    // the process never dies. The opens run in a child process, so a crash
    // fails this test instead of ending the test program.
    void fileRewrittenWhileOpened()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Two large noise pictures, stored without compression: over 20 MB.
        QStringList sources;
        std::set<quint32> checksums;
        for (int i = 0; i < 2; ++i) {
            QImage picture(2700, 2700, QImage::Format_RGB32);
            QRandomGenerator random(quint32(40 + i));
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<quint32*>(picture.scanLine(y));
                random.fillRange(row, picture.width());
                for (int x = 0; x < picture.width(); ++x)
                    row[x] |= 0xff000000u;
            }
            const QString path = dir.filePath(QStringLiteral("source%1.png").arg(i));
            QVERIFY(picture.save(path, "PNG", 100));
            QVERIFY2(QFileInfo(path).size() >= 20 << 20, qPrintable(QString::number(QFileInfo(path).size())));
            sources << path;
            checksums.insert(pictureChecksum(picture));
        }
        QCOMPARE(checksums.size(), std::size_t(2));

        const QString target = dir.filePath(QStringLiteral("watched.png"));
        QProcess rewriter;
        rewriter.start(QCoreApplication::applicationFilePath(),
                       {QStringLiteral("--rewrite-loop"), sources.join(QLatin1Char(',')), target});
        QVERIFY(rewriter.waitForStarted());
        QVERIFY(rewriter.waitForReadyRead(10000)); // the first copy is complete

        QProcess opener;
        opener.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--open-loop"), target, QStringLiteral("1500")});
        QVERIFY(opener.waitForStarted());
        const bool finished = opener.waitForFinished(60000);
        rewriter.kill();
        rewriter.waitForFinished();
        QVERIFY(finished);
        QVERIFY2(opener.exitStatus() == QProcess::NormalExit && opener.exitCode() == 0,
                 qPrintable(QStringLiteral("the opening process died (%1, exit code or signal %2): %3")
                                .arg(opener.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                                : QStringLiteral("exited"))
                                .arg(opener.exitCode())
                                .arg(QString::fromLocal8Bit(opener.readAllStandardError()).left(500))));

        const QStringList lines = QString::fromLocal8Bit(opener.readAllStandardOutput()).split(
            QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!lines.isEmpty());
        int pictures = 0;
        for (const QString& line : lines) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.value(0) == QLatin1String("picture")) {
                QCOMPARE(parts.size(), 4);
                QCOMPARE(parts[1].toInt(), 2700);
                QCOMPARE(parts[2].toInt(), 2700);
                QVERIFY2(checksums.count(parts[3].toUInt()), qPrintable(line));
                ++pictures;
            } else {
                QVERIFY2(line.startsWith(QLatin1String("error: ")) && line.size() > 8, qPrintable(line));
            }
        }
        qInfo("%lld opens, %d pictures; %s", qsizetype(lines.size()), pictures, qPrintable(QStringList(lines).filter("error").join(" / ").left(400)));
    }
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == QLatin1String("--open-loop"))
        return openLoop(args[2], args[3].toInt());
    if (args.size() == 4 && args[1] == QLatin1String("--rewrite-loop"))
        return rewriteLoop(args[2].split(QLatin1Char(',')), args[3]);
    TestPngDecoder test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pngdecoder.moc"
