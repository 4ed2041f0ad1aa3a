/*
 * Takes what the user drops on the main window: drags in the program's own formats, local files,
 * and web links to pictures. While a drag moves, the box or slider under the pointer is worked out
 * and kept in dropFootprintBox and dropTargetSlider; the drop uses the remembered slider and then
 * resets both. Local files are opened by signal or handed to the plugin installer. A web link
 * starts a download, and its signals lead to one slot that saves and opens the picture or another
 * that reports the failure. Installs and downloads go through runDocumentCommand, so they may run
 * after the drop event has ended.
 */
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowDropTests.h"
#include "mainwindow/MainWindowFilamentDrops.h"
#include "mainwindow/MainWindowForm.h"

#include "layers/ColorCoreControl.h"
#include "layers/LayerBox.h"
#include "layers/LayerSlider.h"
#include "layers/SliderControl.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginSystem.h"

#include <docshelf/FileDownloader.h>

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QMimeData>
#include <QStandardPaths>
#include <QStatusBar>
#include <QUrl>

// Drag and drop onto the window and the pictures downloaded for web drops.

namespace DownloadNames {

// Decoding comes first, so an encoded slash splits the path like a plain one: "a%2Fb%3F.png"
// becomes "a/b?.png", then "b?.png", and ends as "b-.png".
QString safeFileName(const QString &name)
{
    // Addresses carry names percent-encoded ("what%3F.png").
    QString plain = QUrl::fromPercentEncoding(name.toUtf8());
    // lastIndexOf gives -1 for a slash that is absent, so the larger index is the last separator
    // of either kind, and -1 means there is none.
    const qsizetype slash = std::max(plain.lastIndexOf(QLatin1Char('/')), plain.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        plain = plain.mid(slash + 1);
    QString cleaned;
    cleaned.reserve(plain.size());
    for (const QChar c : plain) {
        // Format characters are invisible but can change how a name reads, as the right-to-left
        // override does, so they go together with the control characters.
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            continue;
        if (c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char(':'))
            cleaned.append(QLatin1Char('-'));
        else
            cleaned.append(c);
    }
    // One pass can leave new pairs behind, hence the loop: "...." becomes ".." and then ".".
    while (cleaned.contains(QLatin1String("..")))
        cleaned.replace(QLatin1String(".."), QLatin1String("."));
    // Trimmed before the leading dots are removed, so that a dot behind leading blanks is found
    // too.
    cleaned = cleaned.trimmed();
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    // Long names are cut before the extension.
    constexpr int MaxLength = 200;
    if (cleaned.size() > MaxLength) {
        const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
        // A tail counts as the extension only up to 16 characters including its dot; a longer one
        // is cut like the rest of the name. A name of 250 characters ending in ".jpeg" keeps its
        // first 195 and the 5 of the extension, 200 in all.
        const QString extension = dot > 0 && cleaned.size() - dot <= 16 ? cleaned.mid(dot) : QString();
        cleaned = cleaned.left(MaxLength - extension.size()) + extension;
    }
    // A name such as "..." shrinks to "." and then to nothing, which is where the fallback is
    // needed.
    return cleaned.isEmpty() ? QStringLiteral("download") : cleaned;
}

// Only looks for a free name and does not reserve it. Another program may take the name before the
// caller opens it, so the caller has to open the file in a way that refuses an existing one.
QString freePath(const QString &folder, const QString &name)
{
    const QDir dir(folder);
    if (!QFileInfo::exists(dir.filePath(name)))
        return dir.filePath(name);
    // Only the last dot splits the name, and a dot in first place does not: "a.tar.gz" becomes
    // "a.tar(1).gz", while ".profile" becomes ".profile(1)".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 1;; ++n) {
        const QString candidate = dir.filePath(base + QLatin1Char('(') + QString::number(n) + QLatin1Char(')') + extension);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace DownloadNames

namespace {

// A drag that carries one of these three formats is treated as the window's own, whatever else it
// carries. Only the JSON one also gets a footprint in a layer box.
const QString JsonFormat = QStringLiteral("application/json");
const QString ColorFormat = QStringLiteral("application/x-color");
const QString UuidFormat = QStringLiteral("text/uuid");

// Null gives false, so callers can pass the event's data on without a test of their own.
bool isInternal(const QMimeData *mime)
{
    return mime && (mime->hasFormat(JsonFormat) || mime->hasFormat(ColorFormat) || mime->hasFormat(UuidFormat));
}

bool isProject(const QUrl &url)
{
    const QString lower = DropTargets::localPathOfUrl(url).toLower();
    return lower.endsWith(QLatin1String(".tnt")) || lower.endsWith(QLatin1String(".json"));
}

bool isOpenable(const QUrl &url)
{
    return DropTargets::isImageOrStlFile(url) || isProject(url);
}

} // namespace

// Takes a position in window coordinates and returns the layer box, slider control or color core
// it lies in. Elsewhere it returns the plain widget that was hit, which may be null, so callers
// cast the result and test it.
QWidget *MainWindow::dropWidgetAt(const QPointF &position) const
{
    const QPoint local = position.toPoint();
    const QPoint global = mapToGlobal(local);
    QWidget *hit = QApplication::widgetAt(global);
    // The screen lookup can find nothing, or a widget of another window lying on top; the window's
    // own child at that point is used then.
    if (!hit || hit->window() != this)
        hit = childAt(local);
    // A label inside a slider handle or a layer box counts as that widget.
    for (QWidget *walk = hit; walk && walk != this; walk = walk->parentWidget()) {
        if (qobject_cast<LayerBox *>(walk) || qobject_cast<SliderControl *>(walk)
            || qobject_cast<ColorCoreControl *>(walk))
            return walk;
    }
    return hit;
}

// The slider is only compared and never dereferenced. One that is no longer in either core gives
// null, and dropEvent then goes on to its next choice.
SliderControl *MainWindow::sliderControlOf(LayerSlider *slider) const
{
    if (!slider)
        return nullptr;
    for (ColorCoreControl *core : {colorCore, meshCore}) {
        if (!core)
            continue;
        for (SliderControl *control : core->handlesInOrder()) {
            if (control && control->slider() == slider)
                return control;
        }
    }
    return nullptr;
}

// Can be called at any time: without a remembered box it does nothing, and afterwards none is
// remembered.
void MainWindow::clearDropFootprint()
{
    if (dropFootprintBox)
        dropFootprintBox->ClearDropFootprint(dropFootprintBox->layer());
    dropFootprintBox = nullptr;
}

// Decides whether the window takes part in the drag at all. The program's own formats are tested
// first, so they are accepted whatever URLs or mouse buttons come with them.
void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (isInternal(mime)) {
        event->acceptProposedAction();
        return;
    }
    // The comparison is exact: a drag of files with a second button held down goes to the base
    // class instead.
    if (event->buttons() == Qt::LeftButton && mime && mime->hasUrls()) {
        const QList<QUrl> urls = mime->urls();
        bool accept = false;
        if (urls.size() == 1) {
            accept = isOpenable(urls.first()) || DropTargets::isPluginPackage(urls.first());
        } else {
            // Several files are accepted only when each one is a plugin package, because no more
            // than one document can be opened by a drop.
            accept = std::all_of(urls.cbegin(), urls.cend(),
                                 [](const QUrl &url) { return DropTargets::isPluginPackage(url); });
        }
        if (accept)
            event->acceptProposedAction();
        else
            event->ignore();
        return;
    }
    QMainWindow::dragEnterEvent(event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!isInternal(mime)) {
        QMainWindow::dragMoveEvent(event);
        return;
    }
    QWidget *target = dropWidgetAt(event->position());
    auto *box = qobject_cast<LayerBox *>(target);
    auto *control = qobject_cast<SliderControl *>(target);
    // Reset at each move, so that a slider the pointer has left is not still the target when the
    // drop comes.
    dropTargetSlider = nullptr;
    if (auto *core = qobject_cast<ColorCoreControl *>(target)) {
        // Found from the screen position, so drags from other programs
        // (without a source widget) find their slider as well.
        const QPoint global = mapToGlobal(event->position().toPoint());
        if (auto handle = core->sliderAt(nullptr, core->mapFromGlobal(global)))
            dropTargetSlider = handle->slider();
    }
    if (!box && !control && !dropTargetSlider) {
        clearDropFootprint();
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        QMainWindow::dragMoveEvent(event);
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->acceptProposedAction();
    // Compared before the new box is stored. Moves within one box keep its footprint, while going
    // to another box or to a slider, where box is null, clears the old one.
    if (box != dropFootprintBox)
        clearDropFootprint();
    if (box && mime->hasFormat(JsonFormat)) {
        const QJsonObject data = QJsonDocument::fromJson(mime->data(JsonFormat)).object();
        dropFootprintBox = box;
        box->SetDropFootprint(data, box->layer());
    }
    QMainWindow::dragMoveEvent(event);
}

// A drag can leave the window without a drop, so the remembered target has to be forgotten here as
// well.
void MainWindow::dragLeaveEvent(QDragLeaveEvent *event)
{
    clearDropFootprint();
    dropTargetSlider = nullptr;
    QMainWindow::dragLeaveEvent(event);
}

// URLs are looked at before the program's own formats, the reverse of dragEnterEvent, so a drag
// that carries both is handled as a file or link. The first URL alone decides between the local
// and the web branch.
void MainWindow::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime && mime->hasUrls() && !mime->urls().isEmpty()) {
        const QList<QUrl> urls = mime->urls();
        const QUrl url = urls.first();
        qDebug().noquote() << url.toString() + QStringLiteral(" dropped");
        qDebug().noquote() << QStringLiteral("File system Path: ") + url.toLocalFile();
        if (url.isLocalFile()) {
            if (urls.size() == 1 && isOpenable(url)) {
                emit FileURLDropped(url.toLocalFile());
                event->acceptProposedAction();
                return;
            }
            // Packages go to the installer, whose checks decide what is trusted.
            QStringList packages;
            for (const QUrl &dropped : urls) {
                if (!dropped.isLocalFile())
                    continue;
                // cleanPath can reduce a path to ".", which names a folder and not a package.
                const QString path = QDir::cleanPath(dropped.toLocalFile());
                if (path.isEmpty() || path == QLatin1String("."))
                    continue;
                const QString suffix = QFileInfo(path).suffix().toLower();
                if (suffix == QLatin1String("zip") || suffix == QLatin1String("plugin"))
                    packages << QFileInfo(path).absoluteFilePath();
            }
            // The install is a command of its own (it waits, and may ask):
            // dropped while another command runs, it runs after it.
            if (plugins && plugins->installer) {
                runDocumentCommand([this, packages] {
                    // Tested again because the command may run later, when the installer may be
                    // gone. The list of packages is captured by value for the same reason.
                    if (plugins && plugins->installer)
                        plugins->installer->installPackages(packages);
                });
            }
            event->acceptProposedAction();
            return;
        }

        // Only the path part of the URL is used, so a query does not disturb the extension: the
        // path "/a/cat.png" with the query "size=2" gives "cat.png" and then "PNG".
        const QString name = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const QString extension = dot >= 0 ? name.mid(dot + 1).toUpper() : QString();
        static const QStringList pictures{QStringLiteral("JPG"),  QStringLiteral("JPEG"), QStringLiteral("JFIF"),
                                          QStringLiteral("PNG"),  QStringLiteral("WEBP"), QStringLiteral("SVG")};
        const bool supported = pictures.contains(extension);
        // What the drop says or starts comes in its turn, after the command
        // under way.
        runDocumentCommand([this, url, name, extension, supported] {
            if (!supported) {
                QMessageBox::warning(this, QString(),
                                     tr("Downloading from URLs of type ") + extension
                                         + tr(" is not currently supported."));
                return;
            }
            // One download at a time: a new drop cancels the one still running.
            if (fileDownloader) {
                // The old download is disconnected as it is released, so a late signal from it
                // cannot reach the slots and be taken for the new one.
                FileDownloader *running = fileDownloader;
                fileDownloader = nullptr;
                releaseDownloader(running);
            }
            fileDownloader = new FileDownloader(url, this);
            // Noted when the download starts and handed to runForDocument once the picture is
            // saved, which is how a change of document in between is noticed.
            downloadGeneration = documentGeneration;
            connect(fileDownloader, &FileDownloader::downloaded, this, &MainWindow::ImageDownloaded);
            connect(fileDownloader, &FileDownloader::Failure, this, &MainWindow::DownloadFailure);
            ui->statusbar->showMessage(tr("Downloading ") + name, 2000);
        });
        // The event has to be answered now, since the command above may not have run yet; this is
        // why the extension is tested outside it.
        if (supported)
            event->acceptProposedAction();
        return;
    }

    if (isInternal(mime)) {
        QWidget *target = dropWidgetAt(event->position());
        auto *box = qobject_cast<LayerBox *>(target);
        auto *control = qobject_cast<SliderControl *>(target);
        // The slider is looked up again at the exact drop point. When none is found there, the one
        // remembered from the last move stays the target.
        if (auto *core = qobject_cast<ColorCoreControl *>(target)) {
            const QPoint global = mapToGlobal(event->position().toPoint());
            if (auto handle = core->sliderAt(nullptr, core->mapFromGlobal(global)))
                dropTargetSlider = handle->slider();
        }
        // At most one target takes the drop: first a box, then the slider found through a color
        // core, and last a slider control that was hit directly.
        if (box) {
            box->dropSliders(event);
        } else if (SliderControl *remembered = sliderControlOf(dropTargetSlider)) {
            qDebug() << "Drop onto Slider";
            remembered->acceptDrop(event);
            event->acceptProposedAction();
        } else if (control) {
            qDebug() << "Drop onto SliderControl Directly";
            control->acceptDrop(event);
            event->acceptProposedAction();
        }
        clearDropFootprint();
        dropTargetSlider = nullptr;
    }
    QMainWindow::dropEvent(event);
}

// Ends the window's interest in a download, whether finished, failed or replaced by a newer one.
// Null is allowed and does nothing.
void MainWindow::releaseDownloader(FileDownloader *downloader)
{
    if (!downloader)
        return;
    disconnect(downloader, nullptr, this, nullptr);
    // Never deleted inside the slot its own signal called.
    downloader->deleteLater();
    // Cleared only when it is the current one, so releasing an older downloader leaves a newer one
    // in place.
    if (fileDownloader == downloader)
        fileDownloader = nullptr;
}

// Works on the downloader that sent the signal, and on the current one when there is no such
// sender. Its data and name are read before it is released.
void MainWindow::ImageDownloaded()
{
    auto *downloader = qobject_cast<FileDownloader *>(sender());
    if (!downloader)
        downloader = fileDownloader;
    if (!downloader)
        return;
    const QByteArray data = downloader->downloadedData();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    qDebug().noquote() << "Download folder: " + folder;
    const QString name = DownloadNames::safeFileName(downloader->fileName);
    // The result is not tested here: if the folder cannot be made, opening the file below fails
    // and reports it.
    QDir().mkpath(folder);
    const QString path = DownloadNames::freePath(folder, name);

    // NewOnly: the name is free, and nothing already there is ever replaced.
    QFile file(path);
    QString error;
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        error = file.errorString();
    } else if (file.write(data) != data.size() || !file.flush()) {
        // The error text is taken before close and remove, which can replace it. Removing the file
        // keeps half a picture from staying in the folder.
        error = file.errorString();
        file.close();
        file.remove();
    } else {
        file.close();
    }
    releaseDownloader(downloader);

    if (!error.isEmpty()) {
        qWarning().noquote() << "Unable to open " + path + " for writing";
        ui->statusbar->showMessage(tr("Download Failed: ") + error, 2000);
        return;
    }
    // Shows the name really used, which may be "cat(1).png" when "cat.png" was already there.
    ui->statusbar->showMessage(tr("downloaded ") + QFileInfo(path).fileName() + tr(" successfully"), 2000);
    // Opened once a command under way has ended, and only while the document
    // the link was dropped on is still the one shown: a document opened in
    // the meantime is newer than the drop.
    runForDocument(downloadGeneration, QStringLiteral("opening downloaded ") + path,
                   [this, path] { OpenImage(path, false); });
}

// Reports the reason and lets the downloader go, so the next drop starts afresh. The reason is
// looked up as a translation at run time and shown unchanged when there is none.
void MainWindow::DownloadFailure(QString error)
{
    auto *downloader = qobject_cast<FileDownloader *>(sender());
    if (!downloader)
        downloader = fileDownloader;
    ui->statusbar->showMessage(tr("Download Failed: ") + tr(error.toUtf8().constData()), 2000);
    releaseDownloader(downloader);
}
