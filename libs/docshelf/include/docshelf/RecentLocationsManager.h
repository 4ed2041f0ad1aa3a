#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>

class QMutex;

// The folders the user's projects were recently opened from or saved to,
// newest first, at most `maximum` of them. The list is kept in the settings,
// so every manager of the process (and the next start) sees the same folders.
//
// It can also fill a thumbnail cache for the projects in those folders in the
// background (preCacheThumbnails), so file dialogs show pictures at once.
class RecentLocationsManager : public QObject
{
    Q_OBJECT

public:
    // Reads one project file's picture; a null image when it has none.
    using ThumbnailReader = std::function<QImage(const QString &projectPath)>;

    RecentLocationsManager(QObject *parent, int maximum);
    ~RecentLocationsManager() override;

    int maximum() const { return m_maximum; }

    // Remembers a folder as the newest; an existing entry moves to the front.
    void addLocation(const QString &folder);
    // The remembered folders, newest first, at most maximum().
    QList<QString> getLocations() const;

    // Fills `cache` (project file path -> picture) for the project files of
    // the remembered folders that it lacks, on the thread pool, holding
    // `mutex` for each change. Returns at once; cachingProgress() follows
    // during the work and exactly one cachingFinished() at the end, both on
    // this object's thread. The cache and the mutex must outlive the work
    // (destroying the manager stops it and waits for the file being read).
    void preCacheThumbnails(std::map<QString, QImage> *cache, QMutex *mutex);
    void preCacheThumbnails(QMap<QString, QImage> *cache, QMutex *mutex);

    // How project pictures are read; the default takes the project's
    // embedded "thumbnail" (Base64 PNG or JPEG) and scales it to 128 pixels.
    void setThumbnailReader(ThumbnailReader reader);
    static QImage readEmbeddedThumbnail(const QString &projectPath);

    // The project file endings looked for, and how many files at most.
    static const QStringList ProjectPatterns;
    static constexpr int MaximumFilesCached = 200;
    static constexpr qint64 MaximumProjectBytes = qint64(256) << 20;

signals:
    void cachingProgress(int loaded, int total);
    void cachingFinished(int count);

private:
    using CacheLookup = std::function<bool(const QString &)>;
    using CacheStore = std::function<void(const QString &, const QImage &)>;
    void startCaching(CacheLookup contains, CacheStore store, QMutex *mutex);

    int m_maximum = 8;
    ThumbnailReader m_reader;
    std::shared_ptr<std::atomic_bool> m_cancelled;
    QFuture<void> m_caching;
};

