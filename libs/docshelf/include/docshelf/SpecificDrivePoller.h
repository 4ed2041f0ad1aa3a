#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// A mounted volume as the poller sees it: its label and its root folder.
struct MountedVolume
{
    QString label;
    QString rootPath;
};

// Watches the mounted volumes for one whose label equals a given text and
// reports its root folder when it appears. One report per mounting: the drive
// is reported again only after it has gone away and come back, or after the
// polling has been stopped and started again.
//
// The list of volumes comes from a process-wide source, QStorageInfo's
// mounted volumes by default; tests and tools replace it (for example with
// labelled temporary folders).
class SpecificDrivePoller : public QObject
{
    Q_OBJECT

public:
    using VolumeSource = std::function<QList<MountedVolume>()>;

    SpecificDrivePoller(const QString &label, QObject *parent, int intervalMs);

    QString label() const { return m_label; }
    int interval() const { return m_timer.interval(); }
    bool isPolling() const { return m_timer.isActive(); }

    // Replaces the volume source of every poller; an empty function restores
    // the system's list.
    static void setVolumeSource(VolumeSource source);
    static QList<MountedVolume> mountedVolumes();

public slots:
    // Starts checking, the first time at once.
    void startPolling();
    void stopPolling();

signals:
    void targetDriveMounted(const QString &drivePath);

private:
    void poll();

    QString m_label;
    QTimer m_timer;
    QString m_reportedPath;
};
