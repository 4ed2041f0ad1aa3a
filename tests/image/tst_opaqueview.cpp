// Whether a picture has translucent pixels, and the RGB view of an opaque
// one: the answer is remembered per picture, so it must follow every change
// of the pixels and never be taken for another picture's.
#include "image/OpaqueView.h"

#include <QtConcurrent/QtConcurrentMap>
#include <QtTest>

#include <vector>

namespace {

QImage opaquePicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255, 255));
    }
    return image;
}

} // namespace

class TestOpaqueView : public QObject
{
    Q_OBJECT

private slots:
    void answerByFormatAndPixels_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("opaque");
        QTest::addColumn<bool>("viewedAsRgb");
        const QImage opaque = opaquePicture(64, 48);
        QImage lastPixelTranslucent = opaque.copy();
        lastPixelTranslucent.setPixel(63, 47, qRgba(10, 20, 30, 254));
        QTest::newRow("ARGB, every pixel opaque") << opaque << true << true;
        QTest::newRow("ARGB, the last pixel translucent") << lastPixelTranslucent << false << false;
        QTest::newRow("RGB32, no alpha") << opaque.convertToFormat(QImage::Format_RGB32) << true << false;
        QTest::newRow("premultiplied, not scanned")
            << opaque.convertToFormat(QImage::Format_ARGB32_Premultiplied) << false << false;
    }

    void answerByFormatAndPixels()
    {
        QFETCH(QImage, picture);
        QFETCH(bool, opaque);
        QFETCH(bool, viewedAsRgb);
        QCOMPARE(isOpaque(picture), opaque);
        // Asked again: the same answer.
        QCOMPARE(isOpaque(picture), opaque);
        const QImage view = opaqueRgbView(picture);
        QCOMPARE(view.format(), viewedAsRgb ? QImage::Format_RGB32 : picture.format());
        // The view reads the picture's own bytes, never a copy.
        QCOMPARE(view.constBits(), picture.constBits());
    }

    // The remembered answer is of the pixels as they were asked about: a
    // pixel made translucent afterwards, in the same picture or in one copy
    // of it, changes the answer for that picture alone.
    void answerFollowsChangedPixels()
    {
        QImage picture = opaquePicture(320, 240);
        QVERIFY(isOpaque(picture));
        const QImage sharedCopy = picture;
        QVERIFY(isOpaque(sharedCopy));

        picture.setPixel(319, 239, qRgba(1, 2, 3, 0));
        QVERIFY(!isOpaque(picture));
        QCOMPARE(opaqueRgbView(picture).format(), QImage::Format_ARGB32);
        QVERIFY(isOpaque(sharedCopy));

        picture.setPixel(319, 239, qRgba(1, 2, 3, 255));
        QVERIFY(isOpaque(picture));

        // Written through its bytes, as decoders and filters do.
        QImage written = opaquePicture(32, 32);
        QVERIFY(isOpaque(written));
        reinterpret_cast<QRgb *>(written.scanLine(5))[7] = qRgba(0, 0, 0, 128);
        QVERIFY(!isOpaque(written));

        // Relabelled in place: the bytes are read again for the new label.
        QImage relabelled = written.convertToFormat(QImage::Format_RGB32);
        QVERIFY(isOpaque(relabelled));
        QVERIFY(relabelled.reinterpretAsFormat(QImage::Format_ARGB32));
        QVERIFY(isOpaque(relabelled)); // RGB32 stores every alpha byte as 255
    }

    // More pictures than are remembered, asked about from several threads
    // at once: each gets its own answer.
    void manyPicturesFromManyThreads()
    {
        std::vector<QImage> pictures;
        for (int i = 0; i < 64; ++i) {
            QImage picture = opaquePicture(40 + i, 30);
            if (i % 3 == 0)
                picture.setPixel(i % 40, 29, qRgba(9, 9, 9, 100));
            pictures.push_back(picture);
        }
        for (int round = 0; round < 3; ++round) {
            const QList<bool> answers = QtConcurrent::blockingMapped<QList<bool>>(
                pictures, [](const QImage &picture) { return isOpaque(picture); });
            for (int i = 0; i < 64; ++i)
                QCOMPARE(answers.at(i), i % 3 != 0);
        }
    }
};

QTEST_GUILESS_MAIN(TestOpaqueView)
#include "tst_opaqueview.moc"
