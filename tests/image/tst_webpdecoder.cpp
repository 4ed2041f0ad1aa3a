#include "image/ImageReadLimit.h"
#include "image/WebpDecoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

#include <webp/encode.h>

#include <cstring>

namespace {

// A smooth opaque picture with some fine detail, as BGRA bytes; with
// `translucent` its alpha falls from 255 to 55 from left to right.
QImage samplePicture(int width, int height, bool translucent)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 255) / width, (y * 255) / height, (x * y + 7 * x) % 256,
                                       translucent ? 255 - (200 * x) / width : 255));
    return image;
}

QByteArray encodeWebp(const QImage& picture, bool lossless)
{
    uint8_t* output = nullptr;
    const size_t size = lossless ? WebPEncodeLosslessBGRA(picture.constBits(), picture.width(), picture.height(),
                                                          int(picture.bytesPerLine()), &output)
                                 : WebPEncodeBGRA(picture.constBits(), picture.width(), picture.height(),
                                                  int(picture.bytesPerLine()), 80.0f, &output);
    QByteArray bytes(reinterpret_cast<const char*>(output), qsizetype(size));
    WebPFree(output);
    return bytes;
}

void putLe(QByteArray& out, quint32 value, int bytes)
{
    for (int b = 0; b < bytes; ++b)
        out.append(char((value >> (8 * b)) & 0xFF));
}

// The simple file's picture chunk in the extended format, with a colour
// profile chunk before it.
QByteArray withProfile(const QByteArray& simple, int width, int height)
{
    const QByteArray pictureChunk = simple.mid(12);
    QByteArray body("WEBP");
    body.append("VP8X");
    putLe(body, 10, 4);
    body.append(char(0x20)).append(3, '\0');
    putLe(body, quint32(width - 1), 3);
    putLe(body, quint32(height - 1), 3);
    const QByteArray profile(128, '\x11');
    body.append("ICCP");
    putLe(body, quint32(profile.size()), 4);
    body.append(profile);
    body.append(pictureChunk);
    QByteArray file("RIFF");
    putLe(file, quint32(body.size()), 4);
    return file + body;
}

// A RIFF chunk: its four-letter name, its size and its data, padded to an
// even length.
QByteArray chunk(const char* name, const QByteArray& data)
{
    QByteArray out(name, 4);
    putLe(out, quint32(data.size()), 4);
    out.append(data);
    if (data.size() % 2)
        out.append('\0');
    return out;
}

QByteArray riff(const QByteArray& chunks)
{
    QByteArray file("RIFF");
    putLe(file, quint32(4 + chunks.size()), 4);
    return file + "WEBP" + chunks;
}

// Damaged forms of a simple (lossy) file that keep its picture chunk whole.
QByteArray damaged(const QByteArray& simple, const QString& kind, int width, int height)
{
    const QByteArray pictureChunk = simple.mid(12);
    if (kind == QLatin1String("animation chunk without its flag")) {
        QByteArray header(4, '\0'); // no flag set at all
        putLe(header, quint32(width - 1), 3);
        putLe(header, quint32(height - 1), 3);
        QByteArray animation;
        putLe(animation, 0xffffffffu, 4); // background colour
        putLe(animation, 0, 2);           // loop count
        return riff(chunk("VP8X", header) + chunk("ANIM", animation) + pictureChunk);
    }
    // A chunk that names 100 bytes of which 10 follow, all inside the
    // container's own size.
    QByteArray partial("XTRA");
    putLe(partial, 100, 4);
    partial.append(10, 'x');
    return riff(pictureChunk + partial);
}

struct ReaderResult
{
    bool ok = false;
    QImage image;
};

ReaderResult readWithPlatform(const QString& path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    ReaderResult result;
    result.ok = reader.read(&result.image);
    return result;
}

// Everything the picture carries that the window or a project keeps.
void compareImages(const QImage& fast, const QImage& expected)
{
    QCOMPARE(fast.size(), expected.size());
    QCOMPARE(fast.format(), expected.format());
    QCOMPARE(fast.colorSpace(), expected.colorSpace());
    QCOMPARE(fast.dotsPerMeterX(), expected.dotsPerMeterX());
    QCOMPARE(fast.dotsPerMeterY(), expected.dotsPerMeterY());
    QCOMPARE(fast.textKeys(), expected.textKeys());
    for (int y = 0; y < fast.height(); ++y)
        QVERIFY2(std::memcmp(fast.constScanLine(y), expected.constScanLine(y), size_t(fast.width()) * 4) == 0,
                 qPrintable(QStringLiteral("row %1 differs").arg(y)));
}

} // namespace

class TestWebpDecoder : public QObject
{
    Q_OBJECT

private slots:
    void photographsAsThePlatformReadsThem_data();
    void photographsAsThePlatformReadsThem();
    void handMadeFiles_data();
    void handMadeFiles();
};

void TestWebpDecoder::photographsAsThePlatformReadsThem_data()
{
    QTest::addColumn<QString>("path");
    for (const char* name : {"wood-l", "adwaita-d", "truchet-d"})
        QTest::newRow(name) << QStringLiteral("/usr/share/backgrounds/gnome/%1.webp").arg(QLatin1String(name));
}

void TestWebpDecoder::photographsAsThePlatformReadsThem()
{
    QFETCH(QString, path);
    if (!QFile::exists(path))
        QFAIL(qPrintable(path + QStringLiteral(" is missing: scripts/install-deps.sh installs gnome-backgrounds")));
    const QImage fast = WebpDecoder::readFile(path);
    QVERIFY2(!fast.isNull(), "a plain photograph is taken");
    const ReaderResult expected = readWithPlatform(path);
    QVERIFY(expected.ok);
    compareImages(fast, expected.image);

    // Through the open's read: the same picture.
    QImageReader reader(path);
    QImage opened;
    QVERIFY(WebpDecoder::readWith(reader, &opened));
    compareImages(opened, expected.image);
}

void TestWebpDecoder::handMadeFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("lossy, opaque") << "lossy" << true;
    QTest::newRow("lossless, opaque") << "lossless" << true;
    QTest::newRow("lossless with alpha") << "alpha" << false;
    QTest::newRow("lossy with alpha") << "lossy alpha" << false;
    QTest::newRow("colour profile") << "profile" << false;
    QTest::newRow("cut short") << "truncated" << false;
    QTest::newRow("a PNG") << "png" << false;
    QTest::newRow("over the read limit") << "limit" << false;
    // Damaged around a whole picture chunk: refused as the reader refuses them.
    QTest::newRow("animation chunk without its flag") << "animation chunk without its flag" << false;
    QTest::newRow("partial chunk inside the container") << "partial chunk inside the container" << false;
}

void TestWebpDecoder::handMadeFiles()
{
    // What the fast path does not take goes to the platform's reader, which
    // then gives its own result or error: the open's read is the same either
    // way.
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    // Over the limit: 1.2 MB at 32 bits a pixel, with a limit of 1 MB.
    const bool limited = kind == QLatin1String("limit");
    const int width = limited ? 600 : 301, height = limited ? 500 : 203;
    const bool translucent = kind.contains(QLatin1String("alpha"));
    const bool damage = kind.contains(QLatin1String("chunk"));
    QImage picture = samplePicture(width, height, translucent);
    if (damage) {
        // A photograph, made small: what a damaged file from outside starts as.
        const QString photograph = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");
        QImageReader reader(photograph);
        QImage large;
        if (!reader.read(&large))
            QFAIL(qPrintable(photograph + QStringLiteral(" cannot be read: scripts/install-deps.sh installs gnome-backgrounds")));
        picture = large.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                      .convertToFormat(QImage::Format_ARGB32);
    }
    QByteArray bytes;
    if (damage) {
        const QByteArray simple = encodeWebp(picture, false);
        QVERIFY(!simple.isEmpty());
        // Whole, the photograph is taken and read alike.
        QVERIFY(!WebpDecoder::decode(simple).isNull());
        bytes = damaged(simple, kind, width, height);
    } else if (kind == QLatin1String("png")) {
        QBuffer buffer(&bytes);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        QVERIFY(picture.save(&buffer, "PNG"));
    } else {
        bytes = encodeWebp(picture, kind == QLatin1String("lossless") || kind == QLatin1String("alpha"));
        QVERIFY(!bytes.isEmpty());
        if (kind == QLatin1String("profile"))
            bytes = withProfile(bytes, width, height);
        if (kind == QLatin1String("truncated"))
            bytes.truncate(bytes.size() / 2);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.webp"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const int megabytes = ImageReadLimit::megabytes();
    if (limited) {
        // Taken within the limit, not beyond it.
        QVERIFY(!WebpDecoder::decode(bytes).isNull());
        ImageReadLimit::setMegabytes(1);
    }
    const QImage fast = WebpDecoder::decode(bytes);
    QCOMPARE(!fast.isNull(), taken);
    QCOMPARE(WebpDecoder::readFile(path).isNull(), fast.isNull());

    const ReaderResult expected = readWithPlatform(path);
    if (damage)
        QVERIFY2(!expected.ok, "the platform's reader refuses the damaged file");
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage opened;
    QCOMPARE(WebpDecoder::readWith(reader, &opened), expected.ok);
    if (expected.ok)
        compareImages(opened, expected.image);
    if (taken)
        compareImages(fast, expected.image);
    ImageReadLimit::setMegabytes(megabytes);
}

QTEST_GUILESS_MAIN(TestWebpDecoder)
#include "tst_webpdecoder.moc"
