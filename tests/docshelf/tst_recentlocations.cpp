// Recent folders (order, limit, shared between managers), the background
// thumbnail pre-cache and the cleaning of an export folder.

#include "docshelf/RecentLocationsManager.h"
#include "../support/PostedEvents.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSettings>
#include <QThreadPool>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Encodes a one-colour picture as a PNG in memory and returns it as base64 text, the form
// writeProject stores under "thumbnail".
QByteArray pngBase64(const QSize &size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toBase64();
}

// Writes a small JSON project file. A null thumbnail leaves the key out altogether instead of
// storing an empty string, which gives a valid project without a picture.
void writeProject(const QString &path, const QByteArray &thumbnail)
{
    QJsonObject project{{"version", 3}};
    if (!thumbnail.isNull())
        project.insert("thumbnail", QString::fromLatin1(thumbnail));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(project).toJson());
}

void touch(const QString &path)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

} // namespace

class TestRecentLocations : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every test function. The list outlives a manager, so folders left by one test
    // would otherwise show up in the next and break those that expect an empty list.
    void init() { QSettings("Quellbrook", "Docshelf").clear(); }

    void newestFirstWithoutRepeats();
    void limitAndSharedList();
    void blankFoldersIgnored();

    void preCacheFillsWhatIsMissing();
    void preCacheOnEmptyListFinishesOnce();
    void destroyedWhileCaching();
};

void TestRecentLocations::newestFirstWithoutRepeats()
{
    QTemporaryDir a, b, c;
    RecentLocationsManager manager(nullptr, 8);
    manager.addLocation(a.path());
    manager.addLocation(b.path());
    manager.addLocation(c.path());
    manager.addLocation(a.path() + "/"); // the same folder written differently moves to the front
    // The first three calls give c, b, a; adding a again moves it to the front and leaves three
    // entries, with the path kept free of the trailing slash.
    QCOMPARE(manager.getLocations(), (QList<QString>{a.path(), c.path(), b.path()}));
}

void TestRecentLocations::limitAndSharedList()
{
    QTemporaryDir root;
    RecentLocationsManager window(nullptr, 8);
    // Folders 0 to 11 are added and the last eight stay, so 11 comes first and 4 last. They are
    // never created on disk: a missing folder must still be listed.
    for (int i = 0; i < 12; ++i)
        window.addLocation(root.filePath(QString::number(i)));
    const QList<QString> eight = window.getLocations();
    QCOMPARE(eight.size(), 8);
    QCOMPARE(eight.first(), root.filePath("11"));
    QCOMPARE(eight.last(), root.filePath("4"));

    // A second manager of the process (and of the next start) sees the same
    // folders, cut to its own maximum.
    RecentLocationsManager precacher(nullptr, 5);
    // The first manager is still alive here, so its additions must be visible before it is
    // destroyed. The five expected are 11 down to 7.
    QCOMPARE(precacher.getLocations(), eight.mid(0, 5));
}

void TestRecentLocations::blankFoldersIgnored()
{
    RecentLocationsManager manager(nullptr, 8);
    manager.addLocation(QString());
    manager.addLocation("   ");
    QVERIFY(manager.getLocations().isEmpty());
}

void TestRecentLocations::preCacheFillsWhatIsMissing()
{
    QTemporaryDir first, second, other;
    writeProject(first.filePath("red.tnt"), pngBase64({256, 128}, Qt::red));
    // The upper-case suffix must be found too. The picture is scaled to a height of 128 with its
    // shape kept: 100 x 128 / 400 = 32 wide.
    writeProject(first.filePath("tall.TNT"), pngBase64({100, 400}, Qt::green));
    writeProject(second.filePath("plain.tnt"), QByteArray()); // no picture
    writeProject(second.filePath("known.tnt"), pngBase64({64, 64}, Qt::blue));
    touch(second.filePath("broken.tnt"));                                 // not JSON
    writeProject(other.filePath("elsewhere.tnt"), pngBase64({8, 8}, Qt::red)); // not a recent folder
    QVERIFY(QFile::link(first.filePath("red.tnt"), second.filePath("link.tnt")));

    RecentLocationsManager manager(nullptr, 5);
    manager.addLocation(first.path());
    manager.addLocation(second.path());

    std::map<QString, QImage> cache;
    QMutex mutex;
    // Cache keys are absolute file paths; a key spelt otherwise would not match and the file would
    // be read again.
    const QString known = QFileInfo(second.filePath("known.tnt")).absoluteFilePath();
    cache[known] = QImage(1, 1, QImage::Format_RGB32); // already there: not read again

    // Both spies are attached before the work starts, so no signal can be missed.
    QSignalSpy progress(&manager, &RecentLocationsManager::cachingProgress);
    QSignalSpy finished(&manager, &RecentLocationsManager::cachingFinished);
    manager.preCacheThumbnails(&cache, &mutex);
    QTRY_COMPARE(finished.size(), 1);
    // Only red and tall yield a picture; plain and broken are read but not counted.
    QCOMPARE(finished.at(0).at(0).toInt(), 2);
    // red, tall, plain, broken were read; known was cached; the link is skipped.
    QCOMPARE(progress.size(), 4);
    QCOMPARE(progress.last().at(0).toInt(), 4);
    QCOMPARE(progress.last().at(1).toInt(), 4);

    // The entry put in beforehand plus red and tall: a file without a picture leaves no entry.
    QCOMPARE(cache.size(), size_t(3));
    const QImage red = cache.at(QFileInfo(first.filePath("red.tnt")).absoluteFilePath());
    QCOMPARE(red.size(), QSize(256, 128));
    QCOMPARE(QColor(red.pixel(5, 5)), QColor(Qt::red));
    QCOMPARE(cache.at(QFileInfo(first.filePath("tall.TNT")).absoluteFilePath()).size(), QSize(32, 128));
    // The file itself holds a 64 x 64 picture, so a size of 1 x 1 shows that the entry was not
    // replaced.
    QCOMPARE(cache.at(known).size(), QSize(1, 1));
    QVERIFY(postedEventsDelivered()); // nothing follows the end
    QCOMPARE(finished.size(), 1);

    // The QMap form used by the file dialogs, with a reader of the caller's own.
    QMap<QString, QImage> dialogCache;
    // This reader never opens the file, so plain and broken get a picture as well. With known
    // absent from the new cache that makes five; the link is still left out.
    manager.setThumbnailReader([](const QString &) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    });
    manager.preCacheThumbnails(&dialogCache, &mutex);
    QTRY_COMPARE(finished.size(), 2);
    QCOMPARE(finished.last().at(0).toInt(), 5);
    QCOMPARE(dialogCache.size(), 5);
}

void TestRecentLocations::preCacheOnEmptyListFinishesOnce()
{
    RecentLocationsManager manager(nullptr, 5);
    std::map<QString, QImage> cache;
    QMutex mutex;
    QSignalSpy progress(&manager, &RecentLocationsManager::cachingProgress);
    QSignalSpy finished(&manager, &RecentLocationsManager::cachingFinished);
    // With no folders there is no progress to report, but the end must still be signalled, with a
    // count of 0.
    manager.preCacheThumbnails(&cache, &mutex);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(progress.size(), 0);
}

void TestRecentLocations::destroyedWhileCaching()
{
    QTemporaryDir folder;
    // Fifty files at 20 ms or more a read keep the work going long enough for the manager to be
    // deleted in the middle of it.
    for (int i = 0; i < 50; ++i)
        writeProject(folder.filePath(QStringLiteral("p%1.tnt").arg(i)), pngBase64({16, 16}, Qt::red));
    auto *manager = new RecentLocationsManager(nullptr, 5);
    manager->addLocation(folder.path());
    // Atomic because the reader can run on a pool thread while the test looks at the count.
    std::atomic_int reads{0};
    manager->setThumbnailReader([&reads](const QString &path) {
        ++reads;
        QThread::msleep(20);
        return RecentLocationsManager::readEmbeddedThumbnail(path);
    });
    std::map<QString, QImage> cache;
    QMutex mutex;
    // A plain local counter can still be checked once the manager is gone.
    int finishedSignals = 0;
    connect(manager, &RecentLocationsManager::cachingFinished, this, [&] { ++finishedSignals; });
    manager->preCacheThumbnails(&cache, &mutex);
    // Waits for the first read to begin, so that the deletion meets work in progress.
    QTRY_VERIFY(reads > 0);
    delete manager; // stops the work; no signal reaches a destroyed manager
    // Taken right after the deletion: a read that starts later makes the comparison below fail.
    const int readsAtDelete = reads;
    // Work let go on would read the remaining files before the pool is idle.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QVERIFY(postedEventsDelivered());
    QCOMPARE(int(reads), readsAtDelete);
    // If all 50 had been read before the deletion, the equal counts would prove nothing.
    QVERIFY(readsAtDelete < 50);
    QCOMPARE(finishedSignals, 0);
}

// Runs without a display, yet still has the event loop that the QTRY checks rely on.
QTEST_GUILESS_MAIN(TestRecentLocations)
#include "tst_recentlocations.moc"
