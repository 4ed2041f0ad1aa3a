// The device's error log as fetched: written where a fetch leaves it and
// handed to the device manager, which reads it on its own thread and
// reports its lines (the dialog is left out).
#include "FuzzApplication.h"

#include <kx1/KX1Manager.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

namespace {

// Built once and shared by all inputs, so the manager's state carries over from one input to the
// next.
struct Device {
    QTemporaryDir folder;
    QMainWindow window;
    KX1Manager *manager = nullptr;

    Device()
    {
        QSettings settings(QStringLiteral("Quellbrook"), QStringLiteral("Tintara-ColorMatch"));
        settings.setValue(QStringLiteral("ConfigurationDirectory"), folder.filePath(QStringLiteral("config")));
        QMenu *menu = window.menuBar()->addMenu(QStringLiteral("Device"));
        manager = new KX1Manager(menu, &window, QStringLiteral("TN"));
        manager->initializeMenu();
        manager->setSuppressErrorDialog(true);
        if (!manager->setCachePath(QDir(folder.filePath(QStringLiteral("cache"))))
            || !manager->setConfigPath(QDir(folder.filePath(QStringLiteral("config"))))
            || !manager->setLogPath(QDir(folder.filePath(QStringLiteral("logs")))))
            std::abort();
        // QFile does not create missing directories, so this one must exist before the first input
        // is written.
        QDir().mkpath(folder.filePath(QStringLiteral("logs/Logs")));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzApplication::ensure();
    static Device *device = new Device;
    const QString path = device->folder.filePath(QStringLiteral("logs/Logs/errors.txt"));
    {
        // The inner scope closes the file, flushing its buffer, before the manager is given the
        // path.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            std::abort();
    }
    QEventLoop loop;
    bool reported = false;
    // Connected before the file is handed over, so no report is missed. With the loop as context
    // the lambda runs on this thread: a signal from the reading thread waits until the loop runs,
    // and the flag needs no lock.
    const auto connection = QObject::connect(device->manager, &KX1Manager::ErrorLogReceived, &loop,
                                             [&](const QStringList &lines) {
                                                 reported = true;
                                                 for (const QString &line : lines) {
                                                     // A line of 4097 characters passes; one of 4098
                                                     // aborts.
                                                     if (line.size() > 4097)
                                                         std::abort(); // each line is cut for reading
                                                 }
                                                 loop.quit();
                                             });
    device->manager->KX1FileReceived(path);
    // Bounds the wait to 20 seconds, after which the flag is still false and the run aborts.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // A quit before exec has no effect, so a report delivered during the call above must skip the
    // loop.
    if (!reported)
        loop.exec();
    // The lambda refers to locals of this call, while the manager outlives it.
    QObject::disconnect(connection);
    if (!reported)
        std::abort(); // the read never reported
    return 0;
}
