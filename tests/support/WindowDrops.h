#pragma once
// Drops on a window as the drag manager hands a drop from another program
// to it.

#include <QCoreApplication>
#include <QDropEvent>
#include <QList>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <QWidget>

// Drops `urls` on `window`. What the drop opens is opened once the drop has
// returned.
inline void dropUrls(QWidget *window, const QList<QUrl> &urls)
{
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    QDropEvent drop(QPointF(60, 60), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &drop);
}

// Drops the file at `path` on `window`.
inline void dropFile(QWidget *window, const QString &path)
{
    dropUrls(window, {QUrl::fromLocalFile(path)});
}
