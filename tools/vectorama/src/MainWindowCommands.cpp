// The window's commands: opening and saving drawings, applying, placing and
// removing textures, and keeping the views in step.
#include "vectorama_tool/MainWindow.h"

#include "vectorama_tool/DrawingRead.h"
#include "vectorama_tool/LoopListPanel.h"
#include "vectorama_tool/PropertyPanel.h"
#include "vectorama_tool/SVGCanvasView.h"
#include "vectorama_tool/SVGFileDialog.h"
#include "vectorama_tool/TexturePanel.h"
#include "vectorama_tool/TexturedSvg.h"
#include "vectorama_tool/ToolPool.h"

#include <docshelf/PlainFile.h>
#include <panelry/ForegroundWait.h>
#include <vectorama/TextureMapping.h>

#include <QFile>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace {
QString setAsideQuestion()
{
    return QObject::tr("You have unsaved changes. Do you want to save them before opening another file?");
}
} // namespace

void MainWindow::openSVG()
{
    if (!maySetDocumentAside(setAsideQuestion()))
        return;
    const QString path = SVGFileDialog::getOpenFileName(this, tr("Open SVG File"), m_lastSVGDirectory);
    if (path.isEmpty())
        return;
    m_lastSVGDirectory = QFileInfo(path).absolutePath();
    loadSVGFile(path);
}

void MainWindow::openRecentPath(const QString &path)
{
    if (!QFileInfo::exists(path)) {
        QMessageBox::warning(this, tr("Error"), tr("File no longer exists:\n") + path);
        QSettings settings;
        QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
        recent.removeAll(path);
        settings.setValue(QStringLiteral("recentFiles"), recent);
        updateRecentFilesMenu();
        return;
    }
    if (!maySetDocumentAside(setAsideQuestion()))
        return;
    m_lastSVGDirectory = QFileInfo(path).absolutePath();
    loadSVGFile(path);
}

bool MainWindow::saveSVG()
{
    if (!document) {
        QMessageBox::information(this, tr("Save"), tr("No SVG loaded."));
        return false;
    }
    if (!m_saveInPlaceAllowed || m_currentFilePath.isEmpty())
        return saveAsSVG();
    if (!mayOverwriteFile())
        return false;
    if (!exportTexturedSVG(m_currentFilePath))
        return false;
    finishSave(m_currentFilePath);
    return true;
}

bool MainWindow::saveAsSVG()
{
    if (!document) {
        QMessageBox::information(this, tr("Save As"), tr("No SVG loaded."));
        return false;
    }
    const QString path = QFileDialog::getSaveFileName(this, tr("Save SVG As"), m_currentFilePath,
                                                      tr("SVG Files (*.svg);;All Files (*)"));
    if (path.isEmpty())
        return false;
    if (!exportTexturedSVG(path))
        return false;
    m_currentFilePath = path;
    m_saveInPlaceAllowed = true;
    addToRecentFiles(path);
    finishSave(path);
    return true;
}

bool MainWindow::mayOverwriteFile()
{
    if (!QFile::exists(m_currentFilePath))
        return true; // moved or deleted: the save writes it anew
    // A file with big textures takes a while to read: on the tool's threads.
    const QString path = m_currentFilePath;
    const QByteArray expected = m_sourceBytes;
    const QFuture<bool> comparing = QtConcurrent::run(ToolPool::instance(), [path, expected] {
        QFile file;
        return PlainFile::open(file, path).ok() && file.size() == expected.size() && file.readAll() == expected;
    });
    panelry::ForegroundWait::wait(comparing, {tr("Saving %1...").arg(path), this, false, false, -1});
    if (comparing.result())
        return true;
    const auto answer = QMessageBox::question(
        this, tr("File Changed"),
        tr("%1 was changed by another program since it was opened here. Saving replaces those changes with "
           "this drawing.")
            .arg(QFileInfo(m_currentFilePath).fileName()),
        QMessageBox::Save | QMessageBox::Cancel, QMessageBox::Cancel);
    return answer == QMessageBox::Save;
}

// Encoding big pictures takes seconds: the write runs on the tool's threads
// while the window goes on drawing itself, busy. Meanwhile the window takes
// no clicks or keys, and the commands that come (a drop, a close from the
// window manager) wait until the file is written.
TexturedSvg::WriteResult MainWindow::writeOnPool(const QString &outputPath)
{
    const std::shared_ptr<const SVGDocument> drawing = document;
    // The save writes the placements as they are now.
    auto placements = std::make_shared<QMap<QString, TextureMapping>>();
    for (auto it = std::as_const(*mappings).allMappings().cbegin(); it != std::as_const(*mappings).allMappings().cend(); ++it)
        placements->insert(placements->cend(), it.key(), it.value());
    const QByteArray source = m_sourceBytes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    saveProgress->show();
    const auto done = qScopeGuard([this] {
        saveProgress->hide();
        QApplication::restoreOverrideCursor();
    });
    const QFuture<TexturedSvg::WriteResult> writing =
        QtConcurrent::run(ToolPool::instance(), [source, outputPath, drawing, placements] {
            TextureMappingManager textures;
            textures.allMappings() = *placements;
            return TexturedSvg::exportTexturedSVG(source, outputPath, *drawing, textures);
        });
    // The bar in the status bar shows the save; no panel over the window.
    panelry::ForegroundWait::wait(writing, {tr("Saving %1...").arg(outputPath), this, false, false, -1});
    return writing.result();
}

bool MainWindow::exportTexturedSVG(const QString &outputPath)
{
    const TexturedSvg::WriteResult result = writeOnPool(outputPath);
    if (!result.ok) {
        emit saveFinished(outputPath, false);
        QMessageBox::warning(this, tr("Error"), result.error);
        return false;
    }
    m_sourceBytes = result.written;
    lastUnsaved = result.unsaved;
    // Loops that had no id in the file carry the id the file gives them now,
    // so that the next save and a reopened file name them alike.
    if (!result.givenIds.isEmpty()) {
        // No drawing reads the loops while they are renamed.
        canvas->holdDrawing();
        const auto release = qScopeGuard([this] { canvas->releaseDrawing(); });
        QStringList selected = canvas->selectedLoopIds();
        for (QString &id : selected)
            id = result.givenIds.value(id, id);
        for (auto it = result.givenIds.cbegin(); it != result.givenIds.cend(); ++it) {
            SVGElement *loop = TexturedSvg::findLoop(*document, it.key());
            const TextureMapping *old = mappings->getMapping(it.key());
            if (!loop || !old)
                continue;
            TextureMapping moved = *old;
            moved.loopId = it.value();
            loop->id = it.value();
            document->rebuildCache();
            const QSignalBlocker quiet(mappings);
            mappings->removeMapping(it.key());
            mappings->setMapping(it.value(), moved);
        }
        // The view stays where it is; the selection follows the new ids.
        canvas->refresh();
        canvas->setSelectedLoopIds(selected);
        loopList->setDocument(document);
        loopList->setSelectedLoopIds(selected);
        properties->setSelectedLoops(selected);
    }
    return true;
}

// After a write: a save that left textures out says which, and the drawing
// stays marked as changed, since the file does not hold all of it.
void MainWindow::finishSave(const QString &path)
{
    const auto finished = qScopeGuard([this, path] { emit saveFinished(path, true); });
    if (lastUnsaved.isEmpty()) {
        setModified(false);
        updateWindowTitle();
        statusBar()->showMessage(tr("Saved to ") + path, 5000);
        return;
    }
    QStringList lines;
    for (const auto &missing : std::as_const(lastUnsaved))
        lines += tr("Loop \"%1\": %2").arg(missing.loopId, missing.reason);
    setModified(true);
    updateWindowTitle();
    statusBar()->showMessage(tr("Saved to %1, but %2 texture(s) were not saved").arg(path).arg(lastUnsaved.size()));
    QMessageBox::warning(this, tr("Textures not saved"),
                         tr("The file was written, but these textures could not be saved in it:\n") + lines.join(u'\n'));
}

// Opening reads and draws the file on the tool's threads; the window goes on
// painting meanwhile and says what it does. Cancel (the panel's button, or
// Escape) and a newer open or drop end the work, and the window keeps the
// drawing it had, untouched: nothing of the file is applied before both
// steps are through.
void MainWindow::loadSVGFile(const QString &path)
{
    using panelry::ForegroundWait;
    using panelry::WaitEnd;
    const QString name = QFileInfo(path).fileName();
    const auto cancelled = [this, &name] {
        statusBar()->showMessage(tr("Opening %1 was cancelled").arg(name), 5000);
    };
    const QFuture<DrawingRead> reading =
        ToolPool::runStoppable([path](const StopCheck &stop) { return DrawingRead::read(path, stop); });
    if (ForegroundWait::wait(reading, {tr("Reading %1...").arg(name), this, true, true}) == WaitEnd::Cancelled
        || reading.resultCount() == 0) {
        cancelled();
        return;
    }
    const DrawingRead read = reading.result();
    if (!read.failure.isEmpty()) {
        QMessageBox::warning(this, tr("Error"), tr("Failed to load SVG file:\n") + read.failure);
        return;
    }
    const std::shared_ptr<const SVGDocument> loaded = read.document;
    const QMap<QString, TextureMapping> recovered = read.mappings;
    const QFuture<QImage> drawingIt = ToolPool::runStoppable([loaded, recovered](const StopCheck &stop) {
        return SVGCanvasView::renderPreview(*loaded, recovered, stop);
    });
    if (ForegroundWait::wait(drawingIt, {tr("Drawing %1...").arg(name), this, true, true}) == WaitEnd::Cancelled
        || drawingIt.resultCount() == 0) {
        cancelled();
        return;
    }

    document = read.document;
    m_sourceBytes = read.bytes;
    m_currentFilePath = path;
    modified = false;
    m_saveInPlaceAllowed = false;
    {
        // The views are set up below, once.
        const QSignalBlocker quiet(mappings);
        mappings->clear();
        for (auto it = read.mappings.cbegin(); it != read.mappings.cend(); ++it)
            mappings->setMapping(it.key(), it.value());
    }
    canvas->setDocument(document, drawingIt.result());
    loopList->setDocument(document);
    properties->clear();
    // The previous drawing's pictures go; this drawing's come below.
    textures->clearEmbeddedTextures();
    addToRecentFiles(path);
    statusBar()->showMessage(tr("Loaded %1 - %2 loops found").arg(name).arg(document->loops().size()));
    const int lost = reconstructTextureMappings(read.reconstructed);
    extractEmbeddedImages(read.extracted);
    modified = false;
    updateWindowTitle();
    QStringList problems;
    if (!read.partly.isEmpty())
        problems += tr("The file was only partly read: %1.").arg(read.partly);
    if (lost > 0)
        problems += tr("%1 texture(s) saved in the file could not be brought back.").arg(lost);
    if (!problems.isEmpty()) {
        // Saving over the file would lose what was not read: Save asks for a name.
        m_saveInPlaceAllowed = false;
        problems += tr("Saving will ask for a file name, so that the file is not overwritten without asking.");
    }
    // What is read but not drawn stays in the file as it is: the user hears
    // of it in the same note, and saves in place as before.
    const QStringList &notDrawn = read.notDrawn;
    if (!notDrawn.isEmpty())
        problems += tr("Not shown here: %1.").arg(notDrawn.join(QStringLiteral("; ")));
    if (!problems.isEmpty())
        QMessageBox::warning(this, tr("Partly loaded"), problems.join(u'\n'));
}

// The textures a save left in the file, read back with the drawing.
int MainWindow::reconstructTextureMappings(const TexturedSvg::Recovery &recovery)
{
    for (const auto &texture : recovery.textures)
        textures->addEmbeddedTexture(texture.image, texture.name);
    if (recovery.count == 0)
        return recovery.lost;
    m_saveInPlaceAllowed = true;
    statusBar()->showMessage(statusBar()->currentMessage()
                                 + tr(" | Reconstructed %1 texture mapping(s)").arg(recovery.count),
                             5000);
    return recovery.lost;
}

// The drawing's own clipped pictures, taken as textures of their loops.
void MainWindow::extractEmbeddedImages(const TexturedSvg::Recovery &recovery)
{
    for (const auto &texture : recovery.textures)
        textures->addEmbeddedTexture(texture.image, texture.name);
    if (recovery.count == 0)
        return;
    statusBar()->showMessage(statusBar()->currentMessage()
                                 + tr(" | Extracted %1 embedded image(s) as texture(s)").arg(recovery.count),
                             5000);
}

void MainWindow::documentChanged()
{
    setModified(true);
    scheduleRebuild(true);
}

// Many mapping changes in one turn of the event loop (a texture applied to
// a hundred loops) rebuild the canvas and the list once.
void MainWindow::scheduleRebuild(bool loopListToo)
{
    listRebuildPending = listRebuildPending || loopListToo;
    if (rebuildPending)
        return;
    rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        rebuildPending = false;
        canvas->refresh();
        if (listRebuildPending) {
            listRebuildPending = false;
            loopList->setDocument(document);
        }
    });
}

void MainWindow::onCanvasSelectionChanged(const QStringList &ids)
{
    loopList->setSelectedLoopIds(ids);
    properties->setSelectedLoops(ids);
}

void MainWindow::onLoopListSelectionChanged(const QStringList &ids)
{
    {
        // The list has its selection already: the canvas's report of the
        // same change would only bring it back.
        const QSignalBlocker quiet(canvas);
        canvas->setSelectedLoopIds(ids);
    }
    properties->setSelectedLoops(ids);
}

void MainWindow::onApplyTexture()
{
    const QString path = textures->currentTexturePath();
    const QImage image = textures->currentTextureImage();
    if (path.isEmpty() || image.isNull()) {
        statusBar()->showMessage(tr("No texture selected"), 3000);
        return;
    }
    const QStringList ids = canvas->selectedLoopIds();
    if (ids.isEmpty()) {
        statusBar()->showMessage(tr("No loops selected"), 3000);
        return;
    }
    mappings->applyTextureToLoops(ids, path, image);
    properties->setSelectedLoops(ids);
    statusBar()->showMessage(tr("Applied texture to %1 loop(s)").arg(ids.size()), 3000);
}

void MainWindow::removeTextures(const QStringList &loopIds)
{
    for (const QString &id : loopIds)
        mappings->removeMapping(id);
}

void MainWindow::onRemoveTexture()
{
    const QStringList ids = canvas->selectedLoopIds();
    removeTextures(ids);
    properties->setSelectedLoops(ids);
    statusBar()->showMessage(tr("Removed texture from %1 loop(s)").arg(ids.size()), 3000);
}

void MainWindow::onTextureTransformChanged(const QString &)
{
    // A drag on the canvas changed a placement: that is an unsaved change.
    setModified(true);
    properties->setSelectedLoops(canvas->selectedLoopIds());
}

void MainWindow::onPropertyChanged(const QString &)
{
    setModified(true);
    scheduleRebuild(false);
}

void MainWindow::onFileDropped(const QString &filePath)
{
    if (filePath.toLower().endsWith(QLatin1String(".svg"))) {
        if (maySetDocumentAside(setAsideQuestion()))
            loadSVGFile(filePath);
        return;
    }
    if (!textures->addTexture(filePath))
        return;
    if (!canvas->selectedLoopIds().isEmpty())
        onApplyTexture();
}

void MainWindow::onTextureDroppedOnLoop(const QString &loopId, const QString &texturePath)
{
    if (!textures->addTexture(texturePath))
        return;
    const QImage image = textures->currentTextureImage();
    if (image.isNull())
        return;
    mappings->applyTextureToLoops({loopId}, texturePath, image);
    properties->setSelectedLoops({loopId});
    statusBar()->showMessage(tr("Applied texture to loop '%1'").arg(loopId), 3000);
}

void MainWindow::scaleToLoops(const QStringList &loopIds, bool cover)
{
    if (!document)
        return;
    for (const QString &id : loopIds) {
        TextureMapping *mapping = mappings->getMapping(id);
        const SVGElement *loop = document->getElementById(id);
        if (!mapping || mapping->image.isNull() || !loop)
            continue;
        const QRectF box = loop->absoluteTransform().map(loop->path).boundingRect();
        const double sx = box.width() / mapping->image.width();
        const double sy = box.height() / mapping->image.height();
        mapping->scaleX = mapping->scaleY = cover ? std::max(sx, sy) : std::min(sx, sy);
        mapping->offsetX = mapping->offsetY = 0;
        mapping->rotation = 0;
        emit mappings->mappingChanged(id);
    }
    properties->setSelectedLoops(loopIds);
}

void MainWindow::onFitToLoop(const QStringList &loopIds)
{
    scaleToLoops(loopIds, false);
}

void MainWindow::onFillLoop(const QStringList &loopIds)
{
    scaleToLoops(loopIds, true);
}

void MainWindow::onResetTransform(const QStringList &loopIds)
{
    for (const QString &id : loopIds) {
        TextureMapping *mapping = mappings->getMapping(id);
        if (!mapping)
            continue;
        mapping->offsetX = mapping->offsetY = 0;
        mapping->scaleX = mapping->scaleY = 1;
        mapping->rotation = 0;
        mapping->opacity = 1.0;
        emit mappings->mappingChanged(id);
    }
    properties->setSelectedLoops(loopIds);
}

void MainWindow::runCommand(std::function<void()> command, bool supersedes)
{
    using panelry::ForegroundWait;
    ForegroundWait::runOrHold(this, std::move(command),
                              supersedes ? ForegroundWait::Command::Supersedes : ForegroundWait::Command::Held);
}
