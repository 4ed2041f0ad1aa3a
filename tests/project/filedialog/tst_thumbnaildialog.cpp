/*
 * Tests how project files get their picture in a file dialog, from the bare loader up to a dialog
 * on screen. initTestCase fills one temporary folder with projects, images and FIFOs that later
 * slots read, so it has to run first. The loader is checked row by row, then the delegate is
 * painted by hand onto a canvas, and last come whole dialogs. Pictures arrive after the paint that
 * asks for them, so the paint tests wait for thumbnailLoaded before looking at pixels or at the
 * shared cache.
 */
#include "project/filedialog/ThumbnailDelegate.h"
#include "project/filedialog/ThumbnailFileDialog.h"
#include "../../support/PostedEvents.h"

#include <QBuffer>
#include <QFileSystemModel>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTreeView>
#include <QtTest>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class TestThumbnailDialog : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void loadThumbnail_data();
    void loadThumbnail();
    void sizeHint_data();
    void sizeHint();
    void paintShowsNameThenPicture();
    void failedFileIsNotReadAgain();
    void dialogSetUp();
    void screenshot();

private:
    QString writeProject(const QString &name, const QJsonObject &body);
    QString writeImage(const QString &path, QColor colour, QSize size);
    QTemporaryDir m_dir;
};

// PNG is lossless, so a fill colour comes back exactly and the tests can compare pixels. The same
// bytes serve as file contents and, in base64, as an embedded thumbnail.
static QByteArray pngBytes(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The name is relative to m_dir and may hold a subfolder, which must exist already: opening a file
// for writing creates no folders.
QString TestThumbnailDialog::writeProject(const QString &name, const QJsonObject &body)
{
    const QString path = m_dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QJsonDocument(body).toJson());
    return path;
}

QString TestThumbnailDialog::writeImage(const QString &path, QColor colour, QSize size)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(pngBytes(colour, size));
    return path;
}

void TestThumbnailDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Fixtures: every way a project names or embeds its picture, and the broken ones.
    writeProject("Capital.TNT", {{"thumbnail", QString::fromLatin1(pngBytes(Qt::red, {192, 108}).toBase64())}});
    writeImage(m_dir.filePath("beside.png"), Qt::green, {300, 200});
    writeProject("bare.tnt", {{"image", "beside.png"}});
    writeImage(m_dir.filePath("moved.png"), Qt::blue, {100, 400});
    writeProject("moved.tnt", {{"image", "/no/longer/here/moved.png"}});
    // A backslash is an ordinary character in a Unix file name, so moved.png is found only if the
    // last part of a Windows path is split off specially.
    writeProject("windows.tnt", {{"image", "C:\\Users\\me\\Pictures\\moved.png"}});
    writeProject("neither.tnt", {{"median", 3}});
    QFile notJson(m_dir.filePath("notjson.tnt"));
    QVERIFY(notJson.open(QIODevice::WriteOnly));
    notJson.write("this is not JSON");
    notJson.close();
    // Opening a FIFO for reading normally blocks until a writer appears, and no fixture writes to
    // these. One is named as an image, the other as a project.
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("pipe.png")).constData(), 0600), 0);
    writeProject("fifoimage.tnt", {{"image", "pipe.png"}});
    QCOMPARE(::mkfifo(QFile::encodeName(m_dir.filePath("x.tnt")).constData(), 0600), 0);
    writeProject("badthumb.tnt", {{"thumbnail", "!!!not base64 png!!!"}, {"image", "beside.png"}});
}

void TestThumbnailDialog::loadThumbnail_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("colour");
    // Expected sizes keep the aspect ratio at a height of 128: 192 x 108 gives 192 * 128 / 108 =
    // 227.6, so 228 wide, and 300 x 200 gives 192.
    QTest::newRow("embedded thumbnail, capital extension") << "Capital.TNT" << QSize(228, 128) << QColor(Qt::red);
    QTest::newRow("bare image name beside the project") << "bare.tnt" << QSize(192, 128) << QColor(Qt::green);
    QTest::newRow("folder moved, image beside the project") << "moved.tnt" << QSize(32, 128) << QColor(Qt::blue);
    QTest::newRow("Windows path, image beside the project") << "windows.tnt" << QSize(32, 128) << QColor(Qt::blue);
    QTest::newRow("undecodable thumbnail falls back to image") << "badthumb.tnt" << QSize(192, 128) << QColor(Qt::green);
    // Photographs shipped by Debian, named by absolute path.
    const QString webp = "/usr/share/backgrounds/gnome/adwaita-l.webp"; // 4096 x 4096
    // These rows exist only where the system image is installed. They give no colour, since a
    // photograph has no single one to compare.
    if (QFileInfo::exists(webp)) {
        writeProject("webp.tnt", {{"image", webp}});
        QTest::newRow("real WebP, square") << "webp.tnt" << QSize(128, 128) << QColor();
    }
    const QString jpeg = "/usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/fullscreenpreview.jpg";
    if (QFileInfo::exists(jpeg)) {
        writeProject("jpeg.tnt", {{"image", jpeg}});
        const QSize full = QImageReader(jpeg).size();
        QTest::newRow("real JPEG") << "jpeg.tnt" << QSize(qRound(full.width() * 128.0 / full.height()), 128) << QColor();
    }
    // QSize() is invalid, which marks the rows where the loader must return a null image.
    QTest::newRow("neither key") << "neither.tnt" << QSize() << QColor();
    QTest::newRow("not JSON") << "notjson.tnt" << QSize() << QColor();
    QTest::newRow("FIFO as image") << "fifoimage.tnt" << QSize() << QColor();
    QTest::newRow("FIFO named x.tnt") << "x.tnt" << QSize() << QColor();
    QTest::newRow("missing file") << "absent.tnt" << QSize() << QColor();
}

void TestThumbnailDialog::loadThumbnail()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(QColor, colour);
    // A FIFO must not block the read: it ends however slow the machine.
    // (A detached thread: a read that blocks cannot hold the test up.)
    auto result = std::make_shared<std::promise<QImage>>();
    // The promise is shared because the detached thread may outlive this function: after a failure
    // it still has a valid place for its result. The path is copied into the lambda for the same
    // reason.
    std::future<QImage> reading = result->get_future();
    std::thread([result, path = m_dir.filePath(name)] {
        result->set_value(ThumbnailDelegate::loadThumbnail(path));
    }).detach();
    if (reading.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // Blocked on a FIFO: let it go with ends of file, then fail.
        for (int poke = 0; poke < 100 && reading.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready;
             ++poke) {
            // QDir::System is needed to list FIFOs at all. The search is repeated up to 100 times,
            // 50 ms apart, as a reader may open a FIFO again after one end of file.
            for (const QFileInfo &entry : QDir(m_dir.path()).entryInfoList(QDir::System | QDir::Files)) {
                struct stat status;
                const QByteArray file = QFile::encodeName(entry.filePath());
                if (::stat(file.constData(), &status) == 0 && S_ISFIFO(status.st_mode)) {
                    // With O_NONBLOCK this open succeeds only while a reader has the FIFO open,
                    // and otherwise fails at once instead of blocking the test. Closing the write
                    // end then gives that reader its end of file.
                    const int handle = ::open(file.constData(), O_WRONLY | O_NONBLOCK);
                    if (handle >= 0)
                        ::close(handle);
                }
            }
        }
        QFAIL("the read blocked");
    }
    const QImage picture = reading.get();
    if (!size.isValid()) {
        QVERIFY(picture.isNull());
        return;
    }
    // The width may be one off, as scaling can round 227.6 either way; the height is the fixed
    // side and must match.
    QVERIFY(qAbs(picture.width() - size.width()) <= 1);
    QCOMPARE(picture.height(), size.height());
    if (colour.isValid())
        QCOMPARE(picture.pixelColor(picture.width() / 2, picture.height() / 2).rgb(), colour.rgb());
}

void TestThumbnailDialog::sizeHint_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("tile");
    QTest::newRow("tnt") << "/a/p.tnt" << true;
    QTest::newRow("TNT") << "/a/P.TNT" << true;
    QTest::newRow("tntt sidecar") << "/a/p.tntt" << false;
    QTest::newRow("png") << "/a/p.png" << false;
}

// The model stands in for a QFileSystemModel by filling its FilePathRole. The paths are made up,
// so the decision has to come from the path alone.
void TestThumbnailDialog::sizeHint()
{
    QFETCH(QString, path);
    QFETCH(bool, tile);
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), path, QFileSystemModel::FilePathRole);
    model.setData(model.index(0, 0), QFileInfo(path).fileName(), Qt::DisplayRole);
    ThumbnailDelegate delegate;
    QStyleOptionViewItem option;
    const QSize hint = delegate.sizeHint(option, model.index(0, 0));
    QCOMPARE(hint == QSize(160, 160), tile);
}

// Each call starts from a fresh white canvas of tile size, so a difference between two calls comes
// from what the delegate has learned in between.
static QImage paintTile(ThumbnailDelegate &delegate, const QModelIndex &index)
{
    QImage canvas(160, 160, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 160, 160);
    option.palette.setColor(QPalette::Text, Qt::black);
    delegate.paint(&painter, option, index);
    return canvas;
}

// Paints the same tile on both sides of one load: the first paint has no picture and starts the
// read, and thumbnailLoaded tells when the second can draw it.
void TestThumbnailDialog::paintShowsNameThenPicture()
{
    const QString path = m_dir.filePath("bare.tnt");
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), path, QFileSystemModel::FilePathRole);
    ThumbnailDelegate delegate;
    QSignalSpy loaded(&delegate, &ThumbnailDelegate::thumbnailLoaded);

    const QImage first = paintTile(delegate, model.index(0, 0));
    QCOMPARE(first.pixelColor(80, 60), QColor(Qt::white)); // only the name until the picture arrives
    QVERIFY(loaded.wait(30000));
    QCOMPARE(loaded.at(0).at(0).toString(), path);
    {
        QMutexLocker lock(ThumbnailDelegate::cacheMutex());
        QVERIFY(ThumbnailDelegate::thumbnailCache()->contains(path));
        QCOMPARE(ThumbnailDelegate::thumbnailCache()->value(path).height(), 128); // the tile picture, not the full image
    }
    const QImage second = paintTile(delegate, model.index(0, 0));
    // 192 wide, centred: left edge at (160 - 192) / 2 = -16, top at 4.
    QCOMPARE(second.pixelColor(80, 60), QColor(Qt::green));
    // A picture 128 high from row 4 covers rows 4 to 131, so rows 3 and 132 must still be white.
    QCOMPARE(second.pixelColor(80, 3), QColor(Qt::white));
    QCOMPARE(second.pixelColor(80, 4), QColor(Qt::green));
    QCOMPARE(second.pixelColor(80, 131), QColor(Qt::green));
    QCOMPARE(second.pixelColor(80, 132), QColor(Qt::white));
    // The name is drawn in the band below the picture.
    bool ink = false;
    // Any pixel that is not white will do, because where the glyphs fall depends on the font.
    for (int x = 0; x < 160 && !ink; ++x)
        for (int y = 132; y < 152 && !ink; ++y)
            ink = second.pixelColor(x, y) != QColor(Qt::white);
    QVERIFY(ink);
}

// neither.tnt has no picture to give, yet its failed read still emits thumbnailLoaded once. The
// five later paints must not start another, or each repaint would read the file again.
void TestThumbnailDialog::failedFileIsNotReadAgain()
{
    const QString path = m_dir.filePath("neither.tnt");
    QStandardItemModel model(1, 1);
    model.setData(model.index(0, 0), path, QFileSystemModel::FilePathRole);
    ThumbnailDelegate delegate;
    QSignalSpy loaded(&delegate, &ThumbnailDelegate::thumbnailLoaded);
    paintTile(delegate, model.index(0, 0));
    QVERIFY(loaded.wait(30000));
    for (int i = 0; i < 5; ++i)
        paintTile(delegate, model.index(0, 0));
    // A read started by the paints runs on the global pool and reports back
    // queued: both are over once the pool is idle and the queue delivered.
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(postedEventsDelivered());
    QCOMPARE(loaded.count(), 1);
    QMutexLocker lock(ThumbnailDelegate::cacheMutex());
    QVERIFY(!ThumbnailDelegate::thumbnailCache()->contains(path));
}

// The last constructor argument switches thumbnails on. Without it there is no delegate, and the
// minimum size stays at the QWidget default.
void TestThumbnailDialog::dialogSetUp()
{
    ThumbnailFileDialog plain(nullptr, "Load File", m_dir.path(), "Projects (*.tnt)", false);
    QVERIFY(!plain.delegate());
    QCOMPARE(plain.minimumSize(), QSize(0, 0));
    QCOMPARE(plain.fileMode(), QFileDialog::ExistingFile);
    QCOMPARE(plain.acceptMode(), QFileDialog::AcceptOpen);

    ThumbnailFileDialog dialog(nullptr, "Load File", m_dir.path(), "Projects (*.tnt)", true);
    QVERIFY(dialog.delegate());
    // A native dialog has no Qt item views, so nothing could use the delegate.
    QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog.minimumSize(), QSize(399, 600));
    QCOMPARE(dialog.viewMode(), QFileDialog::Detail);
    int withDelegate = 0;
    for (QTreeView *view : dialog.findChildren<QTreeView *>())
        if (view->itemDelegateForColumn(0) == dialog.delegate())
            ++withDelegate;
    QVERIFY(withDelegate >= 1);

    QWidget parent;
    parent.resize(1500, 1000);
    ThumbnailFileDialog child(&parent, "Load File", m_dir.path(), "Projects (*.tnt)", true);
    // The minimum size depends on the parent: 399 x 600 with none, 499 x 750 for one of 1500 x
    // 1000.
    QCOMPARE(child.minimumSize(), QSize(499, 750));
}

void TestThumbnailDialog::screenshot()
{
    // Projects made from photographs that ship with Debian, beside one fixture.
    QDir folder(m_dir.path());
    QVERIFY(folder.mkpath("photos"));
    folder.cd("photos");
    const QStringList photos{"/usr/share/backgrounds/gnome/adwaita-l.webp",
                             "/usr/share/plasma/look-and-feel/org.debian.desktop/contents/previews/fullscreenpreview.jpg",
                             "/usr/share/desktop-base/emerald-theme/grub/grub-4x3.png"};
    int n = 0;
    for (const QString &photo : photos)
        if (QFileInfo::exists(photo))
            writeProject(QStringLiteral("photos/photo-%1.tnt").arg(++n), {{"image", photo}});
    // The path is absolute because beside.png lies one folder above this project.
    writeProject("photos/bare.tnt", {{"image", m_dir.filePath("beside.png")}});

    ThumbnailFileDialog dialog(nullptr, "Load File", folder.path(), "Projects (*.tnt *.TNT)", true);
    dialog.resize(900, 900);
    // Connected before show(), so that no load started by the first paints goes uncounted.
    QSignalSpy loaded(dialog.delegate(), &ThumbnailDelegate::thumbnailLoaded);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, 30000));
    // One load for each of the n photographs found, plus one for bare.tnt, which is awaited alone
    // when n is 0.
    QTRY_VERIFY_WITH_TIMEOUT(loaded.count() >= n + 1, 30000);
    QTest::qWait(200);
    const QString out = qEnvironmentVariable("TINTARA_SCREENSHOT_DIR");
    if (!out.isEmpty())
        QVERIFY(dialog.grab().save(QDir(out).filePath("thumbnail_dialog.png")));
    // The first tile shows the fixture's picture: pure green pixels.
    const QImage shot = dialog.grab().toImage();
    // Every second pixel is sampled both ways, so 100 hits stand for about 400 green pixels, far
    // fewer than a picture of 192 x 128 holds. A tile that is partly cut off still passes.
    int coloured = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) {
            const QRgb p = shot.pixel(x, y);
            if (p == qRgb(0, 255, 0))
                ++coloured;
        }
    QVERIFY2(coloured > 100, qPrintable(QString::number(coloured)));
}

QTEST_MAIN(TestThumbnailDialog)
#include "tst_thumbnaildialog.moc"
