/*
 * Manages the textures a user can apply, loaded from files or embedded in a drawing, and lets file
 * textures be dragged out as URLs. The textures container and the list widget run in parallel: row
 * i of one belongs to entry i of the other, so both must be changed together. currentIndex points
 * into both, with -1 for none. An empty path marks an embedded texture. New entries go through
 * appendEntry, which also makes them current and announces them.
 */
#include "vectorama_tool/TexturePanel.h"

#include <docshelf/PlainFile.h>

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMessageBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

QStringList DraggableTextureList::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

QMimeData *DraggableTextureList::mimeData(const QList<QListWidgetItem *> &items) const
{
    auto *data = new QMimeData;
    // Only the first item is carried. An embedded texture has no path, so its drag holds no URL
    // and gives a drop target no file.
    if (!items.isEmpty() && items.first()) {
        const QString path = items.first()->data(Qt::UserRole).toString();
        if (!path.isEmpty())
            data->setUrls({QUrl::fromLocalFile(path)});
    }
    return data;
}

TexturePanel::TexturePanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(tr("<b>Textures</b>"), this));

    loadButton = new QPushButton(tr("Load Texture..."), this);
    layout->addWidget(loadButton);

    list = new DraggableTextureList(this);
    list->setIconSize(QSize(64, 64));
    list->setViewMode(QListView::IconMode);
    list->setResizeMode(QListView::Adjust);
    list->setSpacing(4);
    list->setWrapping(true);
    list->setDragEnabled(true);
    list->setDefaultDropAction(Qt::CopyAction);
    layout->addWidget(list, 1);

    previewLabel = new QLabel(tr("No texture selected"), this);
    previewLabel->setFixedHeight(120);
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->setStyleSheet(QStringLiteral("border: 1px solid #ccc; background: #f8f8f8;"));
    layout->addWidget(previewLabel);

    auto *buttons = new QHBoxLayout;
    applyButton = new QPushButton(tr("Apply to Selection"), this);
    removeButton = new QPushButton(tr("Remove"), this);
    applyButton->setEnabled(false);
    removeButton->setEnabled(false);
    buttons->addWidget(applyButton);
    buttons->addWidget(removeButton);
    layout->addLayout(buttons);

    connect(loadButton, &QPushButton::clicked, this, &TexturePanel::onBrowseClicked);
    connect(list, &QListWidget::itemClicked, this, &TexturePanel::onItemClicked);
    connect(applyButton, &QPushButton::clicked, this, &TexturePanel::applyRequested);
    connect(removeButton, &QPushButton::clicked, this, &TexturePanel::removeRequested);
}

// The entry goes into textures before its row goes into the list, and makeCurrent comes after
// both, so the index it gets is valid in each. The path is stored on the item for mimeData to
// read.
void TexturePanel::appendEntry(const TextureEntry &entry, const QString &text, const QString &toolTip)
{
    textures.append(entry);
    auto *item = new QListWidgetItem(QIcon(QPixmap::fromImage(entry.thumbnail)), text);
    item->setToolTip(toolTip);
    if (!entry.path.isEmpty())
        item->setData(Qt::UserRole, entry.path);
    list->addItem(item);
    makeCurrent(textures.size() - 1);
    showPreview(entry.image);
    emit textureSelected(entry.path, entry.image);
}

void TexturePanel::makeCurrent(int index)
{
    // Setting the row from code does not emit itemClicked, so the index and the buttons are
    // brought up to date here.
    list->setCurrentRow(index);
    currentIndex = index;
    applyButton->setEnabled(true);
    removeButton->setEnabled(true);
}

void TexturePanel::showPreview(const QImage &image)
{
    previewLabel->setPixmap(QPixmap::fromImage(
        image.scaled(previewLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool TexturePanel::addTexture(const QString &path)
{
    // A file already loaded is made current again without a second entry or another decode. Paths
    // are compared as text, and embedded entries are skipped.
    for (int i = 0; i < textures.size(); ++i) {
        if (!textures[i].path.isEmpty() && textures[i].path == path) {
            list->setCurrentRow(i);
            currentIndex = i;
            return true;
        }
    }
    // Only a regular file: a FIFO or a device under the name is refused,
    // never waited on.
    QFile file;
    const PlainFile::Opened opened = PlainFile::open(file, path);
    // Reads from the file opened above and not by name, so the picture decoded is the very file
    // that was checked.
    QImageReader reader(&file);
    const QImage image = opened.ok() ? reader.read() : QImage();
    if (image.isNull()) {
        // Said, not swallowed: otherwise the picture chosen before would
        // stay current and be applied in its place.
        QMessageBox::warning(this, tr("Cannot load texture"),
                             tr("The picture \"%1\" cannot be read: %2")
                                 .arg(QFileInfo(path).fileName(), opened.ok() ? reader.errorString() : opened.reason));
        return false;
    }
    const QImage thumbnail = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    appendEntry({path, image, thumbnail}, QFileInfo(path).fileName(), path);
    return true;
}

void TexturePanel::addEmbeddedTexture(const QImage &image, const QString &name)
{
    if (image.isNull())
        return;
    for (int i = 0; i < textures.size(); ++i) {
        // Without a path, an embedded texture is recognised by its label. A file texture with the
        // same label does not count as a match.
        if (textures[i].path.isEmpty() && list->item(i) && list->item(i)->text() == name) {
            list->setCurrentRow(i);
            currentIndex = i;
            return;
        }
    }
    const QImage thumbnail = image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    appendEntry({QString(), image, thumbnail}, name, tr("Embedded texture"));
}

void TexturePanel::clearEmbeddedTextures()
{
    const QString currentPath = currentTexturePath();
    const bool currentWasFile = !currentPath.isEmpty();
    // Backwards, so a removal does not shift the rows still to be visited.
    for (int i = textures.size() - 1; i >= 0; --i) {
        if (textures[i].path.isEmpty()) {
            textures.removeAt(i);
            // takeItem hands the item over to the caller, who has to delete it.
            delete list->takeItem(i);
        }
    }
    // Removals shift the rows, so the current file is found again by path: with an embedded entry
    // at 0 and the file at 1, the file ends up at 0. If an embedded texture was current, -1 stays
    // and the list shows no current row.
    currentIndex = -1;
    if (currentWasFile) {
        for (int i = 0; i < textures.size(); ++i) {
            if (textures[i].path == currentPath)
                currentIndex = i;
        }
    }
    list->setCurrentRow(currentIndex);
}

QString TexturePanel::currentTexturePath() const
{
    // Empty for no current texture and for an embedded one alike; currentTextureImage tells the
    // two apart.
    return currentIndex >= 0 && currentIndex < textures.size() ? textures[currentIndex].path : QString();
}

QImage TexturePanel::currentTextureImage() const
{
    return currentIndex >= 0 && currentIndex < textures.size() ? textures[currentIndex].image : QImage();
}

void TexturePanel::onBrowseClicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(
        this, tr("Load Texture Image"), m_lastDirectory,
        tr("Images (*.png *.jpg *.jpeg *.bmp *.tiff *.tif);;All Files (*)"));
    if (files.isEmpty())
        return;
    // The next dialog starts in this folder. Each file is added in turn, so the last one that
    // loads ends up current.
    m_lastDirectory = QFileInfo(files.first()).absolutePath();
    for (const QString &file : files)
        addTexture(file);
}

void TexturePanel::onItemClicked(QListWidgetItem *item)
{
    const int row = list->row(item);
    // row gives -1 for an item that is not in the list.
    if (row < 0 || row >= textures.size())
        return;
    currentIndex = row;
    applyButton->setEnabled(true);
    removeButton->setEnabled(true);
    showPreview(textures[row].image);
    emit textureSelected(textures[row].path, textures[row].image);
}
