// The id a picture is known by across runs: its pixels' hash.
#include "image/PictureId.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonValue>
#include <QProcess>
#include <QtTest>

namespace {

const QString Wood = QStringLiteral("/usr/share/backgrounds/gnome/wood-l.webp");
const QString Adwaita = QStringLiteral("/usr/share/backgrounds/gnome/adwaita-l.webp");

QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    return reader.read();
}

QImage pattern(int width, int height, QImage::Format format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255));
    }
    return image.convertToFormat(format);
}

} // namespace

class TestPictureId : public QObject
{
    Q_OBJECT

private slots:
    // The same photograph read twice, and read by another process, has one
    // id; another photograph has another. Every id is a JSON-safe number.
    void samePhotographSameIdInEveryRun()
    {
        if (!QFileInfo::exists(Wood) || !QFileInfo::exists(Adwaita))
            QSKIP("The photographs of gnome-backgrounds are not installed");
        const QImage once = readPicture(Wood);
        const QImage twice = readPicture(Wood);
        QVERIFY(!once.isNull());
        QVERIFY(once.cacheKey() != twice.cacheKey());
        const quint64 id = PictureId::of(once);
        QCOMPARE(PictureId::of(twice), id);
        QVERIFY(id != 0);
        QVERIFY(id < PictureId::Limit);
        QCOMPARE(quint64(QJsonValue(qint64(id)).toDouble()), id);
        QVERIFY(PictureId::of(readPicture(Adwaita)) != id);

        // Another process reading the same file gets the same number.
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--id-of"), Wood});
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.readAllStandardOutput().trimmed(), QByteArray::number(id));
    }

    // The id follows the pixels, not the storage: the same pixels in another
    // format or after a PNG round trip keep it; one changed pixel, another
    // size or a picture changed in place does not.
    void idFollowsThePixels()
    {
        const QImage argb = pattern(1500, 1300, QImage::Format_ARGB32); // several hashing blocks
        const quint64 id = PictureId::of(argb);
        QCOMPARE(PictureId::of(argb.convertToFormat(QImage::Format_RGB32)), id);
        QCOMPARE(PictureId::of(argb.convertToFormat(QImage::Format_RGB888)), id);
        QCOMPARE(PictureId::of(argb.convertToFormat(QImage::Format_ARGB32_Premultiplied)), id);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(argb.save(&buffer, "PNG"));
        QCOMPARE(PictureId::of(QImage::fromData(png)), id);

        QImage changed = argb.copy();
        QCOMPARE(PictureId::of(changed), id);
        changed.setPixel(1499, 1299, qRgb(1, 2, 3));
        QVERIFY(PictureId::of(changed) != id);
        QVERIFY(PictureId::of(argb.copy(0, 0, 1500, 1299)) != id);
        // The same pixel data read as another shape.
        QVERIFY(PictureId::of(pattern(1300, 1500, QImage::Format_ARGB32)) != id);
        QCOMPARE(PictureId::of(QImage()), quint64(0));
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--id-of")) {
        printf("%llu\n", static_cast<unsigned long long>(PictureId::of(readPicture(arguments.at(2)))));
        return 0;
    }
    TestPictureId test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_pictureid.moc"
