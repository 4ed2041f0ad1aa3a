/*
 * Lets the user browse folders for an SVG file and shows a rendered preview with some figures
 * before it is opened. The path field, drive box, places list and the two arrow buttons all lead
 * to navigateTo, which keeps the widgets and the history in step. A click in the tree sets the
 * selected file and starts a preview job on a pool thread; its result returns to the GUI thread
 * through a future watcher. A generation counter, raised with each new choice, decides whether a
 * result may still be shown.
 */
#include "vectorama_tool/SVGFileDialog.h"

#include "vectorama_tool/DrawingSize.h"
#include "vectorama_tool/ToolPool.h"

#include <vectorama/SVGParser.h>
#include <vectorama/SVGRenderer.h>

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const char *const kNoPreview = QT_TRANSLATE_NOOP("SVGFileDialog", "Select an SVG file\nto preview");

// A folder named "x.svg" fails isFile, and the lowered suffix lets "A.SVG" through.
bool isSvgFile(const QFileInfo &info)
{
    return info.isFile() && info.suffix().toLower() == QLatin1String("svg");
}

QString volumeText(const QStorageInfo &volume)
{
    return volume.displayName().isEmpty() ? volume.rootPath()
                                          : QStringLiteral("%1 (%2)").arg(volume.displayName(), volume.rootPath());
}

// Volumes that are mounted but not ready, such as a drive without a medium, are left out.
QList<QStorageInfo> usableVolumes()
{
    QList<QStorageInfo> volumes;
    for (const QStorageInfo &volume : QStorageInfo::mountedVolumes()) {
        if (volume.isValid() && volume.isReady())
            volumes.append(volume);
    }
    return volumes;
}

} // namespace

SVGFileDialog::SVGFileDialog(QWidget *parent, const QString &title, const QString &startDir)
    : QDialog(parent)
{
    setWindowTitle(title);
    resize(900, 600);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    auto *bar = new QHBoxLayout;
    back = new QToolButton(this);
    back->setText(QStringLiteral("<"));
    back->setToolTip(tr("Back"));
    back->setEnabled(false);
    up = new QToolButton(this);
    up->setText(QStringLiteral("^"));
    up->setToolTip(tr("Up one level"));
    drives = new QComboBox(this);
    drives->setToolTip(tr("Select drive"));
    drives->setMinimumWidth(80);
    pathEdit = new QLineEdit(this);
    bar->addWidget(back);
    bar->addWidget(up);
    bar->addWidget(drives);
    bar->addWidget(pathEdit, 1);
    layout->addLayout(bar);

    auto *splitter = new QSplitter(Qt::Horizontal, this);
    placesWidget = new QListWidget(splitter);
    placesWidget->setMaximumWidth(160);
    placesWidget->setIconSize(QSize(20, 20));
    placesWidget->setSpacing(2);

    model = new QFileSystemModel(this);
    model->setRootPath(QDir::rootPath());
    model->setNameFilters({QStringLiteral("*.svg")});
    // Files that do not match are hidden instead of greyed out. AllDirs in the filter below
    // exempts folders from the name filter, so the tree can still be walked.
    model->setNameFilterDisables(false);
    model->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    view = new QTreeView(splitter);
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->header()->setStretchLastSection(true);
    view->setColumnWidth(0, 300);
    view->hideColumn(2);

    auto *previewPanel = new QWidget(splitter);
    auto *previewLayout = new QVBoxLayout(previewPanel);
    previewLayout->setContentsMargins(4, 4, 4, 4);
    previewLabel = new QLabel(tr(kNoPreview), previewPanel);
    previewLabel->setFixedSize(300, 300);
    previewLabel->setAlignment(Qt::AlignCenter);
    previewLabel->setStyleSheet(QStringLiteral("border: 1px solid #ccc; background: white;"));
    infoLabel = new QLabel(previewPanel);
    infoLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    infoLabel->setWordWrap(true);
    infoLabel->setTextFormat(Qt::RichText);
    previewLayout->addWidget(previewLabel, 0, Qt::AlignHCenter);
    previewLayout->addWidget(infoLabel, 1);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 2);
    splitter->setStretchFactor(2, 1);
    layout->addWidget(splitter, 1);

    auto *buttons = new QHBoxLayout;
    open = new QPushButton(tr("Open"), this);
    open->setDefault(true);
    open->setEnabled(false);
    cancel = new QPushButton(tr("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(open);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    buildPlaces();
    // The root path is kept as item data; navigateTo looks the entry up by it, and onDriveChanged
    // reads it back.
    for (const QStorageInfo &volume : usableVolumes())
        drives->addItem(volumeText(volume), volume.rootPath());

    connect(view, &QTreeView::clicked, this, &SVGFileDialog::onItemClicked);
    connect(view, &QTreeView::doubleClicked, this, &SVGFileDialog::onItemDoubleClicked);
    connect(up, &QToolButton::clicked, this, &SVGFileDialog::onNavigateUp);
    connect(back, &QToolButton::clicked, this, &SVGFileDialog::onNavigateBack);
    connect(pathEdit, &QLineEdit::returnPressed, this, &SVGFileDialog::onPathEdited);
    // activated fires for a choice by the user and not for setCurrentIndex, so navigateTo can
    // adjust the box without being called again from here.
    connect(drives, &QComboBox::activated, this, &SVGFileDialog::onDriveChanged);
    connect(placesWidget, &QListWidget::itemClicked, this, &SVGFileDialog::onPlacesClicked);
    connect(open, &QPushButton::clicked, this, &SVGFileDialog::onAccept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Covers the arrow keys, which move the current row without a click. It has to come after
    // setModel, which gives the view a new selection model.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                if (current.isValid())
                    onItemClicked(current);
            });

    const QString start = startDir.isEmpty()
                              ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                              : startDir;
    // Comes last because navigateTo uses the widgets, the model and the filled drive box.
    navigateTo(start);
}

QString SVGFileDialog::getOpenFileName(QWidget *parent, const QString &title, const QString &startDir)
{
    SVGFileDialog dialog(parent, title, startDir);
    // Cancelling gives a null string, so callers test for an empty result.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFile() : QString();
}

void SVGFileDialog::addPlace(const QString &name, const QString &path, int standardIcon)
{
    // Places the system does not know, or whose folder does not exist, get no entry.
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return;
    auto *item = new QListWidgetItem(style()->standardIcon(QStyle::StandardPixmap(standardIcon)), name, placesWidget);
    item->setData(Qt::UserRole, path);
    item->setToolTip(path);
}

void SVGFileDialog::buildPlaces()
{
    addPlace(tr("Desktop"), QStandardPaths::writableLocation(QStandardPaths::DesktopLocation), QStyle::SP_DesktopIcon);
    addPlace(tr("Documents"), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QStyle::SP_DirIcon);
    addPlace(tr("Downloads"), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation), QStyle::SP_ArrowDown);
    addPlace(tr("Pictures"), QStandardPaths::writableLocation(QStandardPaths::PicturesLocation), QStyle::SP_DirIcon);
    addPlace(tr("Home"), QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QStyle::SP_DirHomeIcon);
    if (QStorageInfo::mountedVolumes().isEmpty())
        return;
    auto *header = new QListWidgetItem(tr("--- Drives ---"), placesWidget);
    // Without the enabled flag the heading cannot be picked, and onPlacesClicked checks the same
    // flag.
    header->setFlags(Qt::NoItemFlags);
    header->setForeground(QColor(128, 128, 128));
    for (const QStorageInfo &volume : usableVolumes()) {
        auto *item = new QListWidgetItem(style()->standardIcon(QStyle::SP_DriveHDIcon), volumeText(volume), placesWidget);
        item->setData(Qt::UserRole, volume.rootPath());
        item->setToolTip(volume.rootPath());
    }
}

// Anything that is not an existing folder is ignored and the dialog stays where it is.
void SVGFileDialog::navigateTo(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isDir())
        return;
    // At the first call there is no folder to leave, and going to the current folder again adds no
    // step to the history.
    if (!m_currentDir.isEmpty() && m_currentDir != path)
        m_history.append(m_currentDir);
    m_currentDir = info.absoluteFilePath();
    pathEdit->setText(m_currentDir);
    view->setRootIndex(model->index(m_currentDir));
    back->setEnabled(!m_history.isEmpty());
    up->setEnabled(!QDir(m_currentDir).isRoot());
    const QString volumeRoot = QStorageInfo(m_currentDir).rootPath();
    // The result is -1 for a volume missing from the box, which then keeps its entry.
    const int entry = drives->findData(volumeRoot);
    if (entry >= 0)
        drives->setCurrentIndex(entry);
}

void SVGFileDialog::onNavigateBack()
{
    if (m_history.isEmpty())
        return;
    const QString previous = m_history.takeLast();
    // With no current folder navigateTo has nothing to push, so going back does not add a step.
    // With history A, B and current folder C, B is taken and shown, and A remains for the next
    // step.
    m_currentDir.clear();
    navigateTo(previous);
    back->setEnabled(!m_history.isEmpty());
}

void SVGFileDialog::onNavigateUp()
{
    QDir dir(m_currentDir);
    // cdUp fails at the root, and then nothing changes.
    if (dir.cdUp())
        navigateTo(dir.absolutePath());
}

void SVGFileDialog::onPathEdited()
{
    // Text that names no folder is left in the field to be corrected.
    const QString text = pathEdit->text();
    if (QFileInfo(text).isDir())
        navigateTo(text);
}

void SVGFileDialog::onDriveChanged(int index)
{
    const QString root = drives->itemData(index).toString();
    if (!root.isEmpty())
        navigateTo(root);
}

void SVGFileDialog::onPlacesClicked(QListWidgetItem *item)
{
    if (!item || !(item->flags() & Qt::ItemIsEnabled))
        return;
    const QString path = item->data(Qt::UserRole).toString();
    if (!path.isEmpty())
        navigateTo(path);
}

void SVGFileDialog::showNoPreview(const QString &text)
{
    previewLabel->setPixmap(QPixmap());
    previewLabel->setText(text);
}

// Reached from mouse clicks and from changes of the current row. A file becomes the selection and
// enables Open; a folder clears both, so Open cannot return a file chosen earlier.
void SVGFileDialog::onItemClicked(const QModelIndex &index)
{
    const QString path = model->filePath(index);
    if (isSvgFile(QFileInfo(path))) {
        m_selectedFile = path;
        open->setEnabled(true);
        updatePreview(path);
        return;
    }
    m_selectedFile.clear();
    open->setEnabled(false);
    ++previewGeneration; // a preview still at work is not shown
    // Cancelling is a request that frees the thread early; the raised generation is what keeps a
    // late result off the label.
    previewJob.cancel();
    showNoPreview(tr(kNoPreview));
    infoLabel->clear();
}

void SVGFileDialog::onItemDoubleClicked(const QModelIndex &index)
{
    const QString path = model->filePath(index);
    const QFileInfo info(path);
    if (info.isDir()) {
        navigateTo(path);
    } else if (isSvgFile(info)) {
        // Set here too, so the answer does not depend on an earlier click, and the dialog closes
        // without waiting for the preview.
        m_selectedFile = path;
        accept();
    }
}

void SVGFileDialog::onAccept()
{
    if (!m_selectedFile.isEmpty())
        accept();
}

QSize SVGFileDialog::previewRenderSize(const QSizeF &size)
{
    const double w = size.width();
    const double h = size.height();
    // Small drawings are enlarged until the longer side reaches 600: 100 x 50 gives a factor of 6
    // and 600 x 300. The factor does not go below 1, so larger drawings are bounded by the clamp
    // on each side instead.
    const double s = std::max(1.0, std::min(600 / std::max(w, 1.0), 600 / std::max(h, 1.0)));
    // NaN and infinity become 1 before the conversion, since casting them to int is undefined. The
    // lower bound of 1 keeps the size from being empty.
    const auto side = [](double v) { return int(std::clamp(std::isfinite(v) ? std::round(v) : 1.0, 1.0, 600.0)); };
    return QSize(side(w * s), side(h * s));
}

namespace {

// What a preview job found; built off the GUI thread.
struct PreviewResult {
    QString failure; // empty when the drawing was rendered
    QImage image;
    QSizeF size;
    qsizetype elements = 0;
    qsizetype loops = 0;
};

// Runs on a pool thread, so it builds a QImage and leaves widgets and QPixmap to the GUI thread.
// The stop check is passed to each long stage so that a superseded job ends early.
PreviewResult renderPreview(const QString &filePath, QSize labelSize, const StopCheck &stop)
{
    PreviewResult result;
    // Asked before parsing, so a drawing that is refused costs no parse.
    const QString tooLarge = DrawingSize::refusal(filePath, stop);
    if (!tooLarge.isEmpty()) {
        result.failure = SVGFileDialog::tr("Too large to preview");
        return result;
    }
    SVGParser parser;
    parser.setStopCheck(stop);
    const auto document = parser.parseFile(filePath);
    // A stop is not a failure to parse, so no message is set. onItemClicked and updatePreview
    // raise the generation before they cancel, so this unfilled result is dropped.
    if (parser.wasStopped())
        return result;
    if (!document || !document->root) {
        result.failure = SVGFileDialog::tr("Failed to parse SVG");
        return result;
    }
    result.size = document->size();
    SVGRenderer renderer;
    renderer.setStopCheck(stop);
    const QImage image = renderer.renderToImage(document.get(), SVGFileDialog::previewRenderSize(result.size), Qt::white);
    // Rendered larger and then smoothly reduced to fit the label: a 100 x 50 drawing goes from 600
    // x 300 down to 300 x 150.
    result.image = image.scaled(labelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    result.elements = document->allElements().size();
    result.loops = document->loops().size();
    return result;
}

} // namespace

// Parsing and rendering run on the tool's threads: a drawing that takes long
// to draw leaves the dialog free to use, and a later click wins over an
// earlier one still at work, which is stopped.
void SVGFileDialog::updatePreview(const QString &filePath)
{
    // The lambda below keeps this number by value; if another choice has raised the counter by the
    // time the job ends, the two differ.
    const quint64 generation = ++previewGeneration;
    showNoPreview(tr("Rendering preview..."));
    infoLabel->clear();
    auto *watcher = new QFutureWatcher<PreviewResult>(this);
    connect(watcher, &QFutureWatcher<PreviewResult>::finished, this, [this, watcher, generation, filePath] {
        watcher->deleteLater();
        // A cancelled job can finish without having stored a result, and result() must not be
        // called then.
        if (generation != previewGeneration || watcher->future().resultCount() == 0)
            return;
        const PreviewResult result = watcher->result();
        if (!result.failure.isEmpty()) {
            showNoPreview(result.failure);
            // The translated text itself marks this case, so it has to stay the same as the one
            // set in renderPreview.
            if (result.failure == tr("Too large to preview"))
                infoLabel->setText(tr("<b>%1</b><br>").arg(QFileInfo(filePath).fileName().toHtmlEscaped())
                                   + tr("More than %1 elements").arg(QLocale().toString(DrawingSize::MaxElements)));
            return;
        }
        previewLabel->setPixmap(QPixmap::fromImage(result.image));
        const QFileInfo info(filePath);
        // The file name is shown as text, whatever markup it may hold.
        infoLabel->setText(tr("<b>%1</b><br>").arg(info.fileName().toHtmlEscaped())
                           + tr("Dimensions: %1 x %2<br>").arg(result.size.width(), 0, 'f', 1).arg(result.size.height(), 0, 'f', 1)
                           + tr("Elements: %1<br>").arg(result.elements)
                           + tr("Loops: %1<br>").arg(result.loops)
                           + tr("File size: %1").arg(QLocale().formattedDataSize(info.size(), 2, QLocale::DataSizeIecFormat)));
        emit previewShown(filePath);
    });
    previewJob.cancel();
    // Read here because the job must not touch the label from its own thread.
    const QSize size = previewLabel->size();
    const QFuture<PreviewResult> job = ToolPool::runStoppable(
        [filePath, size](const StopCheck &stop) { return renderPreview(filePath, size, stop); });
    previewJob = QFuture<void>(job);
    // Set after the connection above, so that a job that ends at once still delivers its finished
    // signal.
    watcher->setFuture(job);
}
