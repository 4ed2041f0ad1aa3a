#pragma once

#include "filaments/FilamentDef.h"
#include "filaments/FilamentUpdateDialog.h"

#include <kx1/KX1Manager.h>

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

// Turns the measuring device's unprompted lines into filaments. A scan result
// opens a modal scan dialog in which the user names the filament and adds it
// to the library; while that dialog runs, further scans re-enter here (the
// lines arrive by a queued connection) and update the open dialog instead of
// opening another one. A filament dialog opened elsewhere in the host window
// takes the scan for one line and is never owned or deleted here. Glow
// readings go to the first filament dialog of the host window.
class ScanIntake : public QObject
{
    Q_OBJECT
public:
    using FilamentSink = std::function<void(FilamentDefPtr)>;

    // `host` is the window whose filament dialogs are searched and which
    // parents the scan dialog; `addFilament` receives every saved filament.
    ScanIntake(QWidget *host, FilamentSink addFilament, QObject *parent = nullptr);

    // The device link the lines come from; read at every line, may be null.
    void setDeviceManager(KX1Manager *manager) { m_device = manager; }

    // One line as the device sent it (a trailing line end is fine).
    void handleLine(const QString &data);

    FilamentUpdateDialog *scanDialog() const { return m_scanDialog; }
    bool isScanDialogRunning() const { return m_running; }

    // The text of a new scan dialog's label for a device of that name.
    static QString scanTitle(const QString &sensorName);

signals:
    // The user asked what TD means in the scan dialog.
    void whatIsTdRequested();

private:
    void handleGlow(const QStringList &fields);
    void openScanDialog(const QColor &colour, double td);
    FilamentUpdateDialog *firstFilamentDialog() const;
    bool deviceIsKX1() const;
    QString deviceName() const;

    QPointer<QWidget> m_host;
    FilamentSink m_addFilament;
    QPointer<KX1Manager> m_device;
    QPointer<FilamentUpdateDialog> m_scanDialog;
    bool m_running = false;
};
