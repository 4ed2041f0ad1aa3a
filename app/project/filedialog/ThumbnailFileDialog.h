#pragma once

#include <QFileDialog>

class ThumbnailDelegate;

// The "Load File" dialog: picks one existing file; with thumbnails on, it is
// Qt's own dialog and shows project files as picture tiles.
class ThumbnailFileDialog : public QFileDialog
{
    Q_OBJECT
public:
    ThumbnailFileDialog(QWidget *parent, const QString &caption, const QString &directory,
                        const QString &filter, bool showThumbnails);

    ThumbnailDelegate *delegate() const { return m_delegate; }

private:
    ThumbnailDelegate *m_delegate = nullptr;
};
