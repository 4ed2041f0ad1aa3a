/*
 * Paints project files as tiles and loads their pictures in the background. Painting looks a path
 * up in the shared cache; on a miss it marks the path as pending and starts a pool job. The job
 * stores the picture or records the failure, then posts a repaint to the GUI thread, where the
 * next paint finds the result. Cache, pending set and failed set are process-wide and must be
 * touched only under cacheMutex().
 */
#include "project/filedialog/ThumbnailDelegate.h"

#include <docshelf/PlainFile.h>

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QtConcurrent>

namespace {

constexpr int tileSize = 160;
constexpr int pictureSize = 128;

// Paths being read now, and paths that gave no picture; both under cacheMutex().
QSet<QString> &pendingPaths()
{
    static QSet<QString> pending;
    return pending;
}

QSet<QString> &failedPaths()
{
    static QSet<QString> failed;
    return failed;
}

bool isProjectFile(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("tnt"), Qt::CaseInsensitive) == 0;
}

// Only regular files up to a size: a pipe or device would block, a huge file exhaust memory.
QImage loadImageFile(const QString &path)
{
    QFile file;
    // The size is taken from the opened file, before any decoding.
    if (!PlainFile::open(file, path).ok() || file.size() > ThumbnailDelegate::maxImageBytes)
        return {};
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // size() is the stored size, before the orientation is applied. A 4000 x 3000 picture gets the
    // box 170 x 128 and is decoded at that size; 3000 x 4000 becomes 96 x 128. If the size is
    // unknown, the picture is decoded in full.
    if (size.isValid() && size.height() > 0 && size.width() > 0) {
        // Decoders that can (JPEG) then skip most of the work of a large photograph.
        QSize target = size.scaled(size.width() * pictureSize / size.height(), pictureSize, Qt::KeepAspectRatio);
        if (size.height() > size.width())
            target = size.scaled(pictureSize, pictureSize, Qt::KeepAspectRatio);
        // Only shrinks, never enlarges. A very narrow picture can round to nothing: 10 x 4000
        // gives 0 x 128, which is raised to 1 x 128.
        if (target.width() < size.width())
            reader.setScaledSize(target.expandedTo(QSize(1, 1)));
    }
    return reader.read();
}

} // namespace

ThumbnailDelegate::ThumbnailDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

QMutex *ThumbnailDelegate::cacheMutex()
{
    static QMutex mutex;
    return &mutex;
}

ThumbnailDelegate::ThumbnailCache *ThumbnailDelegate::thumbnailCache()
{
    static ThumbnailCache cache;
    return &cache;
}

QImage ThumbnailDelegate::scaledForTile(const QImage &picture)
{
    if (picture.isNull())
        return {};
    // Tall pictures fit the square box; for the others the height is fixed and the width follows.
    // Smaller pictures are enlarged.
    if (picture.height() > picture.width())
        return picture.scaled(pictureSize, pictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.scaledToHeight(pictureSize, Qt::SmoothTransformation);
}

// Tries the embedded thumbnail first, then the picture file the project names, then a file of the
// same name beside the project. Each step runs only if the one before gave no picture.
QImage ThumbnailDelegate::loadThumbnail(const QString &projectPath)
{
    const PlainFile::Content content = PlainFile::read(projectPath, maxProjectBytes);
    if (!content.ok())
        return {};
    // Malformed JSON gives an empty object, so the result is a null image.
    const QJsonObject project = QJsonDocument::fromJson(content.bytes).object();

    QImage picture;
    const QString thumbnail = project.value(QStringLiteral("thumbnail")).toString();
    if (!thumbnail.isEmpty())
        picture = QImage::fromData(QByteArray::fromBase64(thumbnail.toLatin1()));
    if (picture.isNull() && project.contains(QStringLiteral("image"))) {
        const QString folder = QFileInfo(projectPath).absolutePath();
        QString imagePath = project.value(QStringLiteral("image")).toString();
        if (!imagePath.isEmpty()) {
            // A bare file name is taken relative to the project's folder; a path with a separator
            // is used as it stands.
            if (!imagePath.contains(QLatin1Char('/')) && !imagePath.contains(QLatin1Char('\\')))
                imagePath = QDir(folder).filePath(imagePath);
            picture = loadImageFile(imagePath);
            if (picture.isNull()) {
                // The project and its picture may have moved together.
                QString name = imagePath;
                // fileName() splits at forward slashes, so a path written with backslashes would
                // otherwise count as one name on some platforms. "C:\photos\a.jpg" is then looked
                // for as "a.jpg".
                name.replace(QLatin1Char('\\'), QLatin1Char('/'));
                picture = loadImageFile(QDir(folder).filePath(QFileInfo(name).fileName()));
            }
        }
    }
    return scaledForTile(picture);
}

QSize ThumbnailDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (path.endsWith(QLatin1String(".tnt"), Qt::CaseInsensitive))
        return {tileSize, tileSize};
    return QStyledItemDelegate::sizeHint(option, index);
}

void ThumbnailDelegate::requestThumbnail(const QString &path, const QWidget *view) const
{
    // The dialog may be closed while the job runs. The job itself uses only the path and static
    // functions; the guarded pointers are followed later, on the GUI thread, and are null if the
    // object is gone.
    QPointer<ThumbnailDelegate> self(const_cast<ThumbnailDelegate *>(this));
    QPointer<QWidget> target(const_cast<QWidget *>(view));
    (void)QtConcurrent::run([path, self, target]() {
        // Reading happens outside the lock, so painting does not wait for it.
        const QImage picture = loadThumbnail(path);
        {
            // Leaving the pending set and recording the outcome share one lock; otherwise a paint
            // in between would find the path in no set and start a second read.
            QMutexLocker lock(cacheMutex());
            pendingPaths().remove(path);
            if (picture.isNull())
                failedPaths().insert(path);
            else
                thumbnailCache()->insert(path, picture);
        }
        // With qApp as context the function runs on the GUI thread, where widgets may be used.
        QMetaObject::invokeMethod(
            qApp,
            [self, target, path]() {
                // An item view draws its items on the viewport, so that is the widget to update.
                if (auto *view = qobject_cast<QAbstractItemView *>(target.data()))
                    view->viewport()->update();
                else if (target)
                    target->update();
                if (self)
                    emit self->thumbnailLoaded(path);
            },
            Qt::QueuedConnection);
    });
}

void ThumbnailDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (index.column() != 0 || !isProjectFile(path)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    QImage picture;
    bool startLoad = false;
    {
        // Lookup and marking as pending form one step, so repeated paints during a load start no
        // further job. The picture is copied out (its data is shared), and drawing needs no lock.
        QMutexLocker lock(cacheMutex());
        const auto cached = thumbnailCache()->constFind(path);
        if (cached != thumbnailCache()->constEnd())
            picture = *cached;
        else if (!failedPaths().contains(path) && !pendingPaths().contains(path)) {
            pendingPaths().insert(path);
            startLoad = true;
        }
    }
    if (startLoad)
        requestThumbnail(path, option.widget);

    const QRect rect = option.rect;
    if (!picture.isNull()) {
        // A pre-cacher may store a larger picture; tiles always draw at tile size.
        if (picture.height() > pictureSize || picture.width() > tileSize * 2)
            picture = scaledForTile(picture);
        // Centres the picture: one 96 wide in a 160 wide tile starts 32 from the left.
        const int left = rect.left() + (rect.width() - picture.width()) / 2;
        painter->drawImage(QPoint(left, rect.top() + 4), picture);
    }
    painter->setFont(option.font);
    painter->setPen(option.palette.color(QPalette::Text));
    // bottom() is the last row inside the rectangle: for a 160 high tile at row 0 it is 159, so
    // the name's band starts at row 131.
    painter->drawText(QRect(rect.left(), rect.bottom() - 28, rect.width(), 20), Qt::AlignCenter,
                      QFileInfo(path).fileName());
    painter->restore();
}
