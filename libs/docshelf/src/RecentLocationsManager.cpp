/*
 * Keeps a persistent list of recent folders, newest first, and fills a caller's thumbnail cache
 * for the project files in them on a worker thread. addLocation() and getLocations() work directly
 * on QSettings. preCacheThumbnails() wraps either map type in two callbacks for startCaching(),
 * which lists the files, skips those already cached, runs the reader on the rest and posts signals
 * back. A manager has one run at a time: a new run or the destructor sets the old run's flag and
 * waits. The cache and mutex must outlive the run.
 */
#include "docshelf/RecentLocationsManager.h"

#include "docshelf/PlainFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QPointer>
#include <QSettings>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString LocationsKey = QStringLiteral("RecentLocations/folders");

QSettings locationSettings()
{
    // QSettings cannot be copied; returning the temporary directly builds it in the caller's
    // place.
    return QSettings(QStringLiteral("Quellbrook"), QStringLiteral("Docshelf"));
}

QString normalizedFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return {};
    // Gives one spelling per folder so that duplicates compare equal: /data/a/../b/ becomes
    // /data/b. Links are not resolved.
    return QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

// Project files of the folders, newest first, at most `limit`.
QStringList projectFilesOf(const QList<QString> &folders, int limit)
{
    QFileInfoList files;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        files += dir.entryInfoList(RecentLocationsManager::ProjectPatterns, QDir::Files | QDir::Readable);
    }
    // A stable sort keeps files of equal time in folder order, so the more recently used folder
    // comes first.
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return a.lastModified() > b.lastModified();
    });
    QStringList paths;
    for (const QFileInfo &file : files) {
        if (paths.size() >= limit)
            break;
        // The limit counts accepted paths only, so skipped links and repeated files do not use up
        // places.
        if (!file.isSymLink() && !paths.contains(file.absoluteFilePath()))
            paths << file.absoluteFilePath();
    }
    return paths;
}

} // namespace

const QStringList RecentLocationsManager::ProjectPatterns = {QStringLiteral("*.tnt"), QStringLiteral("*.TNT")};

RecentLocationsManager::RecentLocationsManager(QObject *parent, int maximum)
    : QObject(parent)
    , m_maximum(qMax(1, maximum))
    , m_reader(&RecentLocationsManager::readEmbeddedThumbnail)
{
}

RecentLocationsManager::~RecentLocationsManager()
{
    // The flag is set before the wait, so the worker stops after the file in hand. The wait keeps
    // the object alive while the worker still posts to it.
    if (m_cancelled)
        *m_cancelled = true;
    m_caching.waitForFinished();
}

void RecentLocationsManager::addLocation(const QString &folder)
{
    const QString entry = normalizedFolder(folder);
    if (entry.isEmpty())
        return;
    QSettings settings = locationSettings();
    QStringList folders = settings.value(LocationsKey).toStringList();
    // Removing before prepending moves a known folder to the front instead of listing it twice.
    folders.removeAll(entry);
    folders.prepend(entry);
    // The stored list keeps room for the largest manager of the process.
    while (folders.size() > qMax(m_maximum, 16))
        folders.removeLast();
    settings.setValue(LocationsKey, folders);
}

QList<QString> RecentLocationsManager::getLocations() const
{
    const QStringList folders = locationSettings().value(LocationsKey).toStringList();
    return folders.mid(0, m_maximum);
}

void RecentLocationsManager::setThumbnailReader(ThumbnailReader reader)
{
    // An empty reader restores the embedded one. A run copies the reader at its start, so a change
    // applies from the next run.
    m_reader = reader ? std::move(reader) : ThumbnailReader(&RecentLocationsManager::readEmbeddedThumbnail);
}

// Runs on the worker thread as the default reader. An unreadable file, invalid JSON, a missing
// field or undecodable picture data all end in a null image, which the worker does not store.
QImage RecentLocationsManager::readEmbeddedThumbnail(const QString &projectPath)
{
    const PlainFile::Content content = PlainFile::read(projectPath, MaximumProjectBytes);
    if (!content.ok())
        return {};
    const QJsonObject project = QJsonDocument::fromJson(content.bytes).object();
    const QString thumbnail = project.value(QStringLiteral("thumbnail")).toString();
    if (thumbnail.isEmpty())
        return {};
    const QImage picture = QImage::fromData(QByteArray::fromBase64(thumbnail.toLatin1()));
    if (picture.isNull())
        return {};
    // Both cases give a height of 128: 200x400 becomes 64x128, and 400x200 becomes 256x128, wider
    // than the square.
    return picture.height() >= picture.width() ? picture.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                               : picture.scaledToHeight(128, Qt::SmoothTransformation);
}

// With a null cache, nothing counts as cached and nothing is stored, but the files are still read
// and reported.
void RecentLocationsManager::preCacheThumbnails(std::map<QString, QImage> *cache, QMutex *mutex)
{
    startCaching([cache](const QString &path) { return cache && cache->count(path) > 0; },
                 [cache](const QString &path, const QImage &image) {
                     if (cache)
                         (*cache)[path] = image;
                 },
                 mutex);
}

void RecentLocationsManager::preCacheThumbnails(QMap<QString, QImage> *cache, QMutex *mutex)
{
    startCaching([cache](const QString &path) { return cache && cache->contains(path); },
                 [cache](const QString &path, const QImage &image) {
                     if (cache)
                         cache->insert(path, image);
                 },
                 mutex);
}

// The caller must not hold the mutex: the wait for the previous run would never end if its worker
// were blocked on it. A null mutex means no locking, so the cache must then be left alone until
// the run ends.
void RecentLocationsManager::startCaching(CacheLookup contains, CacheStore store, QMutex *mutex)
{
    if (m_cancelled)
        *m_cancelled = true;
    m_caching.waitForFinished();

    // A new flag for each run, shared with its worker, so cancelling an old run cannot stop the
    // new one.
    auto cancelled = std::make_shared<std::atomic_bool>(false);
    m_cancelled = cancelled;
    const QList<QString> folders = getLocations();
    const ThumbnailReader reader = m_reader;
    QPointer<RecentLocationsManager> self(this);

    // Progress and the end are delivered on this object's thread; queued
    // calls to a destroyed manager are dropped with it.
    auto report = [self](auto function) {
        if (self)
            QMetaObject::invokeMethod(self.data(), function, Qt::QueuedConnection);
    };

    m_caching = QtConcurrent::run([=]() {
        QStringList wanted;
        for (const QString &path : projectFilesOf(folders, MaximumFilesCached)) {
            // Held for one lookup at a time, and not during the slow reader call below, so other
            // users of the cache wait only briefly.
            QMutexLocker lock(mutex);
            if (!contains(path))
                wanted << path;
        }
        const int total = int(wanted.size());
        int loaded = 0;
        int done = 0;
        for (const QString &path : wanted) {
            if (*cancelled)
                break;
            const QImage picture = reader(path);
            ++done;
            if (!picture.isNull()) {
                QMutexLocker lock(mutex);
                store(path, picture);
                ++loaded;
            }
            // Counts files tried, including those that gave no picture; cachingFinished counts
            // stored pictures.
            report([self, done, total]() {
                if (self)
                    emit self->cachingProgress(done, total);
            });
        }
        // Also reached after a cancelled loop, with the count so far.
        report([self, loaded]() {
            if (self)
                emit self->cachingFinished(loaded);
        });
    });
}

