#pragma once

#include <QImage>
#include <QList>
#include <QListWidget>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

// The texture list: file-backed entries drag out as one local-file URL (the
// canvas takes that as an image drop); embedded ones carry no URL.
class DraggableTextureList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QListWidgetItem *> &items) const override;
};

// The "Textures" dock: the program's texture library. Entries are only ever
// added; a file appears once, an embedded picture once per name.
class TexturePanel : public QWidget {
    Q_OBJECT
public:
    struct TextureEntry {
        QString path; // empty for a picture taken out of the drawing
        QImage image;
        QImage thumbnail;
    };

    explicit TexturePanel(QWidget *parent = nullptr);

    // False, after telling the user, when the picture cannot be read.
    bool addTexture(const QString &path);
    void addEmbeddedTexture(const QImage &image, const QString &name);
    // Drops the pictures taken out of the previous drawing (a new drawing
    // brings its own); file entries stay.
    void clearEmbeddedTextures();
    QString currentTexturePath() const;
    QImage currentTextureImage() const;

    QString lastDirectory() const { return m_lastDirectory; }
    void setLastDirectory(const QString &directory) { m_lastDirectory = directory; }

    const QList<TextureEntry> &entries() const { return textures; }
    DraggableTextureList *listWidget() const { return list; }
    // The mime data a drag of these rows would carry.
    QMimeData *dragData(const QList<QListWidgetItem *> &items) const { return list->mimeData(items); }

public slots:
    void onBrowseClicked();
    void onItemClicked(QListWidgetItem *item);

signals:
    void textureSelected(const QString &path, const QImage &image);
    void applyRequested();
    void removeRequested();

private:
    void appendEntry(const TextureEntry &entry, const QString &text, const QString &toolTip);
    void makeCurrent(int index);
    void showPreview(const QImage &image);

    DraggableTextureList *list = nullptr;
    QPushButton *loadButton = nullptr;
    QPushButton *applyButton = nullptr;
    QPushButton *removeButton = nullptr;
    QLabel *previewLabel = nullptr;
    QList<TextureEntry> textures;
    int currentIndex = -1;
    QString m_lastDirectory;
};
