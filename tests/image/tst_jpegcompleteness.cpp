// Whether a JPEG holds its whole picture, judged against the JPEG library
// itself: cut anywhere in its data, a photograph of Debian's packages is
// never whole by our reading, and the library, decoding it, reports the data
// ending early. Cut in its last two bytes (the end mark alone missing) it is
// not whole either, though the library finds every row.
#include "../support/TestFiles.h"
#include "image/JpegCompleteness.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString SkimageData = QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/");

// What the JPEG library says of `data`: read at all, and whether it warned
// that the data ended early (within the coded data of a scan, or within the
// tables between two scans, where it meets the end it makes up).
struct LibraryVerdict
{
    bool read = false;
    bool endedEarly = false;
};

QStringList *capturedWarnings = nullptr;

void captureWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    if (type == QtWarningMsg && capturedWarnings)
        capturedWarnings->append(text);
}

LibraryVerdict decode(const QByteArray &data)
{
    QStringList warnings;
    capturedWarnings = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler(captureWarnings);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    const QImage image = reader.read();
    qInstallMessageHandler(previous);
    capturedWarnings = nullptr;
    LibraryVerdict verdict;
    verdict.read = !image.isNull();
    for (const QString &warning : warnings)
        verdict.endedEarly = verdict.endedEarly || warning.contains(QLatin1String("premature end"), Qt::CaseInsensitive)
                             || warning.contains(QLatin1String("Corrupt JPEG data"));
    return verdict;
}

// The photograph re-encoded by Qt, progressively: several scans, so an
// end-of-image marker ends more than one run of coded data.
QByteArray progressive(const QString &path)
{
    QImage image(path);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(80);
    return writer.write(image) ? bytes : QByteArray();
}

} // namespace

class TestJpegCompleteness : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *name : {"hubble_deep_field.jpg", "retina.jpg", "rocket.jpg", "camera.png"}) {
            if (!QFileInfo::exists(SkimageData + QLatin1String(name)))
                QFAIL("the photographs are missing: scripts/install-deps.sh installs python3-skimage");
        }
    }

    void agreesWithTheJpegLibrary_data()
    {
        QTest::addColumn<QByteArray>("data");
        for (const char *name : {"hubble_deep_field.jpg", "retina.jpg", "rocket.jpg"})
            QTest::newRow(name) << readBytes(SkimageData + QLatin1String(name));
        QTest::newRow("rocket, progressive") << progressive(SkimageData + QStringLiteral("rocket.jpg"));
    }

    void agreesWithTheJpegLibrary()
    {
        QFETCH(QByteArray, data);
        QVERIFY(data.size() > 10000);
        QVERIFY(JpegCompleteness::isWhole(data));
        const LibraryVerdict whole = decode(data);
        QVERIFY(whole.read && !whole.endedEarly);

        // Cut near the start, all through the coded data, and in the last bytes.
        QList<qsizetype> cuts{2, 3, 20, 200, 1000, data.size() - 3};
        for (int i = 1; i < 40; ++i)
            cuts << data.size() * i / 40;
        for (qsizetype cut : {data.size() - 2, data.size() - 1})
            QVERIFY(!JpegCompleteness::isWhole(data.left(cut)));
        int judged = 0;
        for (qsizetype cut : cuts) {
            const QByteArray part = data.left(cut);
            QVERIFY2(!JpegCompleteness::isWhole(part), qPrintable(QString::number(cut)));
            const LibraryVerdict verdict = decode(part);
            if (!verdict.read)
                continue;
            ++judged;
            QVERIFY2(verdict.endedEarly, qPrintable(QStringLiteral("cut at %1 read whole").arg(cut)));
        }
        QVERIFY(judged > 30);

        // Whatever follows the end-of-image marker is no part of the picture.
        const QByteArray trailed = data + QByteArray(100, '\0') + "trailing text";
        QVERIFY(JpegCompleteness::isWhole(trailed));
        QVERIFY(!decode(trailed).endedEarly);
    }

    // Data that is no JPEG is not judged; damaged structure is never read
    // past its end.
    void otherData_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("whole");
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("PNG") << readBytes(SkimageData + QStringLiteral("camera.png")).left(5000) << true;
        QTest::newRow("start of image only") << QByteArray("\xFF\xD8", 2) << false;
        QTest::newRow("segment longer than the data") << QByteArray("\xFF\xD8\xFF\xE0\xFF\xFF\x00\x01", 8) << false;
        QTest::newRow("segment length below 2") << QByteArray("\xFF\xD8\xFF\xE0\x00\x01\xFF\xD9", 8) << false;
        QTest::newRow("fill bytes before the end") << QByteArray("\xFF\xD8\xFF\xFF\xFF\xD9", 6) << true;
        QTest::newRow("scan ending in a lone 0xFF") << QByteArray("\xFF\xD8\xFF\xDA\x00\x02\x12\x34\xFF", 9) << false;
        QTest::newRow("scan with stuffing and restarts")
            << QByteArray("\xFF\xD8\xFF\xDA\x00\x02\x12\xFF\x00\x34\xFF\xD3\x56\xFF\xFF\xD9", 16) << true;
    }

    void otherData()
    {
        QFETCH(QByteArray, data);
        QFETCH(bool, whole);
        QCOMPARE(JpegCompleteness::isWhole(data), whole);
    }

    // The file form: a cut photograph gives the reason shown to the user.
    void fileShortfall()
    {
        QTemporaryDir dir;
        const QByteArray data = readBytes(SkimageData + QStringLiteral("hubble_deep_field.jpg"));
        const QString whole = dir.filePath(QStringLiteral("whole.jpg"));
        const QString cut = dir.filePath(QStringLiteral("cut.jpg"));
        for (const auto &[path, bytes] : {std::pair{whole, data}, std::pair{cut, data.left(50 * 1024)}}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QVERIFY(JpegCompleteness::shortfall(whole).isEmpty());
        QVERIFY(JpegCompleteness::shortfall(dir.filePath(QStringLiteral("missing.jpg"))).isEmpty());
        QVERIFY(JpegCompleteness::shortfall(cut).contains(QLatin1String("ends before the picture does")));
    }
};

QTEST_MAIN(TestJpegCompleteness)
#include "tst_jpegcompleteness.moc"
