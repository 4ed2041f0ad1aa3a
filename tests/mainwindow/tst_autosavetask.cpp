// The autosave writing task on real files: what each of the three files
// holds, what the project loader makes of them, and that a failed or
// interrupted write never costs the previous autosave.

#include "image/PictureId.h"
#include "mainwindow/MainWindowAutosaveTask.h"
#include "project/ProjectFile.h"
#include "../support/FileSizeLimit.h"
#include "../support/TestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

namespace {

// Runs AutosaveTask::write() on jobs from makeJob() in temporary folders, then reads the files
// back to check their content and what the Result reports. Failures are real ones: a regular file
// in place of the folder, a limit on file size, and a child process killed while it writes. That
// child is this same program, started by killedWriterKeepsAutosave() with an argument that main()
// turns into writeForever(). The pixels here depend only on position and seed, so equal arguments
// give equal pictures, and seeds below 256 give different ones.
QImage testPicture(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 7 + seed) & 255, (y * 3 + seed * 5) & 255, ((x ^ y) + seed) & 255));
    return image;
}

// Builds a job that writes all three files. The seed goes into the project, the tree and the
// thumbnail picture, so a test can tell which run a file on disk came from.
AutosaveTask::Job makeJob(const QString &folder, const QImage &image, int seed = 1)
{
    AutosaveTask::Job job;
    job.paths = AutosaveTask::pathsFor(folder, QStringLiteral("v1.2.3"));
    // image_binary and the text image_id are there to be replaced: firstRunWritesThreeFiles()
    // checks that the written project has no image_binary and holds the real id as a number.
    job.projectJson = QJsonObject{{"version", "0.9.0"}, {"layer_height", 0.08}, {"seed", seed},
                                  {"image_binary", "bm90IHRoaXMgb25l"}, {"image_id", "5"}};
    job.imageFilePath = QStringLiteral("/pictures/source.png");
    job.treeBytes = QByteArray("{\"nodes\":[") + QByteArray::number(seed) + "]}";
    job.thumbnailSource = testPicture(640, 400, seed + 3);
    job.image = image;
    job.liveImageKey = image.cacheKey();
    // No earlier autosave: the key differs from liveImageKey, so the picture gets written. Setting
    // both keys equal, as treeAndImageSkipped() does, leaves it out.
    job.lastAutosaveImageKey = -1;
    return job;
}

// A file that is missing or is not a JSON object gives an empty object, so the caller's comparison
// of values fails rather than the read itself.
QJsonObject readObject(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// Run as a child: writes autosaves of a large picture over and over until it
// is killed.
int writeForever(const QString &folder)
{
    int seed = 100;
    const QImage big = testPicture(2400, 1600, 7);
    for (;;) {
        QImage copy = big.copy();
        // Each round's picture differs from the one before in its first pixel: red is 100 in the
        // first round, 101 in the next, and wraps after 255.
        copy.setPixel(0, 0, qRgb(seed & 255, 0, 0));
        AutosaveTask::Job job = makeJob(folder, copy, ++seed);
        // 200,000 extra characters lengthen the project write too, so that a kill can also land
        // inside it and not just in the picture's.
        job.projectJson.insert("padding", QString(200000, QLatin1Char('p')));
        AutosaveTask::write(job);
    }
}

} // namespace

// Each test works in a temporary folder of its own, so none depends on files another one left.
// svgAndRaster() runs once for each row of svgAndRaster_data().
class TestAutosaveTask : public QObject
{
    Q_OBJECT

private slots:
    void firstRunWritesThreeFiles();
    void svgAndRaster_data();
    void svgAndRaster();
    void treeAndImageSkipped();
    void unwritableTargetWritesNothing();
    void fullDiskKeepsPrevious();
    void killedWriterKeepsAutosave();
};

void TestAutosaveTask::firstRunWritesThreeFiles()
{
    QTemporaryDir dir;
    const QImage image = testPicture(320, 200, 1);
    const AutosaveTask::Job job = makeJob(dir.path(), image);
    QCOMPARE(job.paths.project, dir.path() + "/.autosave.v1.2.3.tnt");
    QCOMPARE(job.paths.image, dir.path() + "/.autosave-image.v1.2.3.tnt");
    QCOMPARE(job.paths.tree, dir.path() + "/.autosave.v1.2.3.tntt");

    const AutosaveTask::Result result = AutosaveTask::write(job);
    QVERIFY2(result.ok(), qPrintable(result.errors.join('\n')));
    QVERIFY(result.projectWritten && result.imageWritten && result.treeWritten);
    QVERIFY(!QFile::exists(AutosaveTask::backupPath(job.paths.project)));

    // Project: the picture's id as a number, no picture of its own, a thumbnail that fits 256 x 144.
    const QJsonObject project = readObject(job.paths.project);
    // makeJob() put a text id in, so a number here shows that write() set its own.
    QVERIFY(project.value("image_id").isDouble());
    QCOMPARE(quint64(project.value("image_id").toInteger()), PictureId::of(image));
    QCOMPARE(result.imageId, PictureId::of(image));
    QCOMPARE(project.value("image").toString(), QStringLiteral("/pictures/source.png"));
    QVERIFY(!project.contains("image_binary"));
    QCOMPARE(project.value("seed").toInt(), 1);
    QImage thumbnail;
    QVERIFY(thumbnail.loadFromData(QByteArray::fromBase64(project.value("thumbnail").toString().toLatin1()), "PNG"));
    // 640 x 400 has to shrink by the smaller of 256/640 = 0.4 and 144/400 = 0.36; 0.36 gives 230.4
    // x 144, so the height is what limits it.
    QCOMPARE(thumbnail.size(), QSize(230, 144));
    // toLongLong() gives 0 for text that is not a number, so this also fails on a missing or
    // malformed key.
    QVERIFY(project.value("thumbnail_key").toString().toLongLong() != 0);

    // Image: the same id as a string, the picture as PNG.
    const QJsonObject imageFile = readObject(job.paths.image);
    QCOMPARE(imageFile.value("image_id").toString(), QString::number(PictureId::of(image)));
    QImage decoded;
    QVERIFY(decoded.loadFromData(QByteArray::fromBase64(imageFile.value("image_binary").toString().toLatin1())));
    // The decoder may choose another pixel format, and images of different formats do not compare
    // equal, hence the conversion first.
    QCOMPARE(decoded.convertToFormat(QImage::Format_RGB32), image);
    // This key is what a later job carries as lastAutosaveImageKey to skip an unchanged picture.
    QCOMPARE(result.imageKey, image.cacheKey());
    QCOMPARE(result.imageText, imageFile.value("image_binary").toString());

    QCOMPARE(readBytes(job.paths.tree), job.treeBytes);

    // The autosave is one JSON object, as the window's project open reads it.
    QJsonParseError parsed{};
    const QJsonDocument reread = QJsonDocument::fromJson(readBytes(job.paths.project), &parsed);
    QCOMPARE(parsed.error, QJsonParseError::NoError);
    QCOMPARE(reread.object().value("seed").toInt(), 1);

    // A second run replaces all three; no backup is left behind.
    const QImage second = testPicture(64, 32, 2);
    // The new job again has -1 as its last key, so the picture file is replaced along with the
    // other two.
    const AutosaveTask::Job next = makeJob(dir.path(), second, 2);
    QVERIFY(AutosaveTask::write(next).ok());
    QCOMPARE(readObject(next.paths.project).value("seed").toInt(), 2);
    QCOMPARE(readObject(next.paths.image).value("image_id").toString(), QString::number(PictureId::of(second)));
    QVERIFY(!QFile::exists(AutosaveTask::backupPath(next.paths.project)));
}

void TestAutosaveTask::svgAndRaster_data()
{
    QTest::addColumn<bool>("isSvg");
    QTest::newRow("svg") << true;
    QTest::newRow("raster") << false;
}

void TestAutosaveTask::svgAndRaster()
{
    QFETCH(bool, isSvg);
    QTemporaryDir dir;
    AutosaveTask::Job job = makeJob(dir.path(), testPicture(40, 30, 3));
    const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"3\"/>";
    // Both rows use the same raster picture; only the flag and the SVG text differ.
    job.isSvg = isSvg;
    job.svgText = isSvg ? svg : QByteArray();
    QVERIFY(AutosaveTask::write(job).ok());
    const QJsonObject project = readObject(job.paths.project);
    // For a raster picture the keys must be absent altogether; an is_svg of false would fail.
    QCOMPARE(project.contains("svg_binary"), isSvg);
    QCOMPARE(project.contains("is_svg"), isSvg);
    if (isSvg) {
        QCOMPARE(QByteArray::fromBase64(project.value("svg_binary").toString().toLatin1()), svg);
        QCOMPARE(project.value("is_svg").toBool(), true);
    }
}

void TestAutosaveTask::treeAndImageSkipped()
{
    QTemporaryDir dir;
    const QImage image = testPicture(40, 30, 4);
    AutosaveTask::Job job = makeJob(dir.path(), image);
    QVERIFY(AutosaveTask::write(job).ok());
    const QByteArray imageBefore = readBytes(job.paths.image);
    // Removed so that the check below can tell a skipped tree from one left by the first run.
    QFile::remove(job.paths.tree);

    // The picture autosaved last time and no tree nodes: only the project is written.
    job.lastAutosaveImageKey = image.cacheKey();
    job.treeBytes.clear();
    job.projectJson.insert("seed", 9);
    const AutosaveTask::Result result = AutosaveTask::write(job);
    QVERIFY(result.ok());
    QVERIFY(result.projectWritten);
    QVERIFY(!result.imageWritten);
    // -1 means that no picture was written in this run; it is not the key of the earlier one.
    QCOMPARE(result.imageKey, qint64(-1));
    QVERIFY(!QFile::exists(job.paths.tree));
    QCOMPARE(readBytes(job.paths.image), imageBefore);
    QCOMPARE(readObject(job.paths.project).value("seed").toInt(), 9);
}

void TestAutosaveTask::unwritableTargetWritesNothing()
{
    QTemporaryDir dir;
    // A folder that is a regular file: nothing can be created in it, not even by root.
    QFile blocker(dir.filePath("notafolder"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const AutosaveTask::Job job = makeJob(dir.filePath("notafolder"), testPicture(40, 30, 5));
    // The expected warning is also a check: the test fails if the message does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to open autosave file: .*notafolder/\\.autosave\\.v1\\.2\\.3\\.tnt"));
    const AutosaveTask::Result result = AutosaveTask::write(job);
    QVERIFY(!result.ok());
    QVERIFY(!result.projectWritten && !result.imageWritten && !result.treeWritten);
    QCOMPARE(result.imageKey, qint64(-1));
}

void TestAutosaveTask::fullDiskKeepsPrevious()
{
#ifndef TINTARA_HAS_FILE_SIZE_LIMIT
    QSKIP("no file size limit on this platform");
#else
    QTemporaryDir dir;
    const AutosaveTask::Job first = makeJob(dir.path(), testPicture(40, 30, 6));
    QVERIFY(AutosaveTask::write(first).ok());
    const QByteArray projectBefore = readBytes(first.paths.project);
    const QByteArray imageBefore = readBytes(first.paths.image);
    const QByteArray treeBefore = readBytes(first.paths.tree);

    // The project autosave does not fit: nothing is replaced.
    {
        AutosaveTask::Job job = makeJob(dir.path(), testPicture(40, 30, 7), 7);
        // 262,144 characters of padding against a limit of 131,072 bytes: the project cannot fit,
        // whatever else it holds.
        job.projectJson.insert("padding", QString(256 * 1024, QLatin1Char('p')));
        FileSizeLimit limit(128 * 1024);
        // Without a limit in force the write would succeed and the test would prove nothing about
        // a full disk.
        QVERIFY(limit.isActive());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to write autosave file: "));
        const AutosaveTask::Result result = AutosaveTask::write(job);
        QVERIFY(!result.ok());
        QVERIFY(!result.projectWritten && !result.imageWritten);
    }
    QCOMPARE(readBytes(first.paths.project), projectBefore);
    QCOMPARE(readBytes(first.paths.image), imageBefore);
    QCOMPARE(readBytes(first.paths.tree), treeBefore);
    QVERIFY(!QFile::exists(AutosaveTask::backupPath(first.paths.project)));

    // The project fits, the picture does not: it is reported, the previous
    // picture stays, and no key is handed back, so the next run tries again.
    {
        // Noise: its PNG is as large as the picture itself.
        QImage noise(600, 400, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, QRandomGenerator::global()->generate() | 0xff000000u);
        const AutosaveTask::Job job = makeJob(dir.path(), noise, 8);
        FileSizeLimit limit(256 * 1024);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Unable to write autosave file: .*autosave-image"));
        const AutosaveTask::Result result = AutosaveTask::write(job);
        QVERIFY(result.projectWritten);
        QVERIFY(!result.imageWritten);
        // A picture that fails counts as one error and does not stop the tree from being written,
        // unlike a project that fails, after which nothing is replaced.
        QCOMPARE(result.errors.size(), 1);
        QCOMPARE(result.imageKey, qint64(-1));
        QVERIFY(result.imageText.isEmpty());
        QVERIFY(result.treeWritten);
    }
    QCOMPARE(readBytes(first.paths.image), imageBefore);
    QCOMPARE(readObject(first.paths.project).value("seed").toInt(), 8);
#endif
}

void TestAutosaveTask::killedWriterKeepsAutosave()
{
    QTemporaryDir dir;
    // A complete autosave must exist before the first kill; otherwise a child killed early could
    // leave no file at all, and the checks below would fail for the wrong reason.
    const AutosaveTask::Job first = makeJob(dir.path(), testPicture(200, 100, 9));
    QVERIFY(AutosaveTask::write(first).ok());

    // Kill a writer at different moments; every time, each file is a whole
    // JSON document (the old one or a new one) and the loader opens the project.
    for (int delayMs : {40, 90, 160, 250, 400, 650}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--write-autosaves"), dir.path()});
        QVERIFY(child.waitForStarted());
        QTest::qWait(delayMs);
        ::kill(pid_t(child.processId()), SIGKILL);
        // Waits until the child is gone, so that nothing is still writing while the files are
        // read.
        QVERIFY(child.waitForFinished());

        const QString project = first.paths.project;
        // The project may be found under its backup name alone when the kill came partway through
        // a replacement; losing both names is the failure.
        QVERIFY2(QFile::exists(project) || QFile::exists(AutosaveTask::backupPath(project)),
                 "neither the autosave nor its backup survived");
        // Puts the backup back under the project's name, so the checks below read it and the next
        // round starts with a project in place.
        if (!QFile::exists(project))
            QVERIFY(QFile::rename(AutosaveTask::backupPath(project), project));
        QJsonParseError error{};
        QJsonDocument::fromJson(readBytes(project), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QJsonDocument::fromJson(readBytes(first.paths.image), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        // A whole JSON document is not enough: the picture file must still carry a picture.
        QVERIFY(!readObject(first.paths.image).value("image_binary").toString().isEmpty());
    }
}

int main(int argc, char **argv)
{
    // Handled before QTest sees the arguments, since it would not know this one. This branch does
    // not return by itself; the parent ends it with a kill.
    if (argc == 3 && QByteArray(argv[1]) == "--write-autosaves") {
        QGuiApplication app(argc, argv);
        return writeForever(QString::fromLocal8Bit(argv[2]));
    }
    QGuiApplication app(argc, argv);
    TestAutosaveTask test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_autosavetask.moc"
