#pragma once

#include <QImage>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStyledItemDelegate>

// Draws project files (".tnt") in a file dialog as 160 x 160 tiles with the
// picture the project was made from and the file name below it.
//
// Pictures come from one process-wide cache (file path -> picture scaled to
// the tile), shared under its mutex with the recent-locations pre-cacher. A
// tile whose picture is not cached yet shows only its name while the project
// file is read and decoded on the thread pool; the view is repainted when the
// picture arrives. A file that gave no picture is remembered and not read again.
class ThumbnailDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using ThumbnailCache = QMap<QString, QImage>;

    explicit ThumbnailDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    static QMutex *cacheMutex();
    static ThumbnailCache *thumbnailCache();

    // The picture of a project file, scaled for its tile; a null image when the
    // file has none or cannot be read. Reads only regular files of bounded size.
    // Blocking: call it off the GUI thread.
    static QImage loadThumbnail(const QString &projectPath);
    // A picture scaled to 128 pixels high, or to fit 128 x 128 when it is taller than wide.
    static QImage scaledForTile(const QImage &picture);

    static constexpr qint64 maxProjectBytes = qint64(1) << 30; // 1 GiB
    static constexpr qint64 maxImageBytes = qint64(512) << 20; // 512 MiB

signals:
    // A picture (or the lack of one) for this project file is known now.
    void thumbnailLoaded(const QString &projectPath);

private:
    void requestThumbnail(const QString &path, const QWidget *view) const;
};
