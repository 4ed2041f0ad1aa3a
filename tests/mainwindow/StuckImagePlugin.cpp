// Compiled with QT_STATICPLUGIN (see CMakeLists.txt): a static image plugin.
#include "StuckImagePlugin.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QIODevice>
#include <QMutex>
#include <QSize>
#include <QVariant>
#include <QWaitCondition>

#include <atomic>

namespace {

// Registers an image format whose read blocks at a gate, so a test can hold a picture load for up
// to 20 s. The plugin accepts a device by its first bytes or the format name and makes a handler,
// whose read() waits on gateOpened until release() sets gateOpen. gateMutex guards gateOpen; stuck
// is atomic because isStuck() reads it without the lock.
QMutex gateMutex;
QWaitCondition gateOpened;
bool gateOpen = false;
std::atomic<bool> stuck = false;

constexpr QSize PictureSize(64, 48);

class StuckImageHandler : public QImageIOHandler
{
public:
    bool canRead() const override { return device() && device()->peek(StuckImage::magic().size()) == StuckImage::magic(); }

    bool read(QImage *image) override
    {
        if (!canRead())
            return false;
        device()->read(StuckImage::magic().size());
        {
            QMutexLocker lock(&gateMutex);
            stuck = true;
            QDeadlineTimer deadline(20000);
            // wait() gives up gateMutex while it sleeps, which lets release() in. The loop checks
            // gateOpen again, so an early wake-up does not end the read, and a gate already open
            // skips the wait.
            while (!gateOpen && !deadline.hasExpired())
                gateOpened.wait(&gateMutex, deadline);
            stuck = false;
        }
        // A timeout ends here too: the read still succeeds, with a picture of one colour.
        QImage picture(PictureSize, QImage::Format_RGB32);
        picture.fill(qRgb(200, 40, 160));
        *image = picture;
        return true;
    }

    // The size is answered without passing the gate.
    bool supportsOption(ImageOption option) const override { return option == Size; }
    QVariant option(ImageOption option) const override
    {
        return option == Size ? QVariant(PictureSize) : QVariant();
    }
};

} // namespace

class StuckImagePlugin : public QImageIOPlugin
{
    Q_OBJECT
    // The interface's id spelled out: the tests' moc reads none of Qt's
    // headers (QImageIOHandlerFactoryInterface_iid).
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QImageIOHandlerFactoryInterface" FILE "data/stuckimage.json")

public:
    Capabilities capabilities(QIODevice *device, const QByteArray &format) const override
    {
        if (format == "stuck")
            return CanRead;
        // With no format given the content decides, and that takes an open device to peek into;
        // peek() leaves the bytes for read().
        if (!format.isEmpty() || !device || !device->isOpen())
            return {};
        return device->peek(StuckImage::magic().size()) == StuckImage::magic() ? CanRead : Capabilities();
    }
    QImageIOHandler *create(QIODevice *device, const QByteArray &format) const override
    {
        auto *handler = new StuckImageHandler;
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("stuck") : format);
        return handler;
    }
};

namespace StuckImage {

QByteArray magic()
{
    return QByteArrayLiteral("STUCK-PICTURE\n");
}

bool isStuck()
{
    return stuck;
}

void release()
{
    QMutexLocker lock(&gateMutex);
    gateOpen = true;
    gateOpened.wakeAll();
}

void holdReads()
{
    QMutexLocker lock(&gateMutex);
    gateOpen = false;
}

} // namespace StuckImage

#include "StuckImagePlugin.moc"
