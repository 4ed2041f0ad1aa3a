/*
 * Sets up a dialog for opening one file and, with thumbnails on, lets a custom delegate paint the
 * first column of its file lists.
 */
#include "project/filedialog/ThumbnailFileDialog.h"

#include "project/filedialog/ThumbnailDelegate.h"

#include <QFileSystemModel>
#include <QTreeView>

ThumbnailFileDialog::ThumbnailFileDialog(QWidget *parent, const QString &caption, const QString &directory,
                                         const QString &filter, bool showThumbnails)
    : QFileDialog(parent, caption, directory, filter)
{
    setOption(QFileDialog::DontUseNativeDialog, showThumbnails);
    setFileMode(QFileDialog::ExistingFile);
    setAcceptMode(QFileDialog::AcceptOpen);
    setViewMode(QFileDialog::Detail);
    if (!showThumbnails)
        return;
    m_delegate = new ThumbnailDelegate(this);
    const QList<QTreeView *> views = findChildren<QTreeView *>();
    // Tree views on other models keep their delegate.
    for (QTreeView *view : views)
        if (qobject_cast<QFileSystemModel *>(view->model()))
            view->setItemDelegateForColumn(0, m_delegate);
    const QSize reference = parent ? parent->size() : QSize(1200, 800);
    // A parent of 1200 by 800, also the fallback, gives 399 by 600, since int() cuts 399.6.
    setMinimumSize(int(0.333 * reference.width()), int(0.75 * reference.height()));
}
