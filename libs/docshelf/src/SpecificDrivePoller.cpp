/*
 * Watches for a mounted volume with a given label and signals its root path once per appearance. A
 * timer, running from construction, calls poll(), which compares the volumes with m_label and
 * remembers the reported path. The volume list comes from a process-wide replaceable source
 * guarded by sourceMutex, or from QStorageInfo when none is set.
 */
#include "docshelf/SpecificDrivePoller.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStorageInfo>

namespace {

QMutex sourceMutex;
SpecificDrivePoller::VolumeSource &customSource()
{
    static SpecificDrivePoller::VolumeSource source;
    return source;
}

QList<MountedVolume> systemVolumes()
{
    QList<MountedVolume> volumes;
    const QList<QStorageInfo> mounted = QStorageInfo::mountedVolumes();
    for (const QStorageInfo &info : mounted) {
        if (info.isValid() && info.isReady())
            volumes.append({info.name(), info.rootPath()});
    }
    return volumes;
}

} // namespace

SpecificDrivePoller::SpecificDrivePoller(const QString &label, QObject *parent, int intervalMs)
    : QObject(parent)
    , m_label(label)
{
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SpecificDrivePoller::poll);
    m_timer.start();
}

void SpecificDrivePoller::setVolumeSource(VolumeSource source)
{
    QMutexLocker lock(&sourceMutex);
    customSource() = std::move(source);
}

QList<MountedVolume> SpecificDrivePoller::mountedVolumes()
{
    VolumeSource source;
    {
        QMutexLocker lock(&sourceMutex);
        // Copied under the lock but called after it is released, so a source may itself call
        // setVolumeSource() without a deadlock.
        source = customSource();
    }
    return source ? source() : systemVolumes();
}

void SpecificDrivePoller::startPolling()
{
    // Forgetting the path makes a volume that is already mounted be reported again.
    m_reportedPath.clear();
    m_timer.start();
    poll();
}

void SpecificDrivePoller::stopPolling()
{
    m_timer.stop();
}

void SpecificDrivePoller::poll()
{
    QString found;
    const QList<MountedVolume> volumes = mountedVolumes();
    for (const MountedVolume &volume : volumes) {
        // An empty label matches nothing; among equal labels the first volume wins.
        if (!m_label.isEmpty() && volume.label == m_label) {
            found = volume.rootPath;
            break;
        }
    }
    if (found.isEmpty()) {
        // Once the volume is gone, its return counts as new even at the same path.
        m_reportedPath.clear();
        return;
    }
    if (found == m_reportedPath)
        return;
    // Stored before the signal, so a slot that leads back into poll() does not trigger a second
    // report.
    m_reportedPath = found;
    emit targetDriveMounted(found);
}
