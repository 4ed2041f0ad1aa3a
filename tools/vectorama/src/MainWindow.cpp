// The window's construction, menus, settings, recent files, title and close.
#include "vectorama_tool/MainWindow.h"

#include "vectorama_tool/LoopListPanel.h"
#include "vectorama_tool/PropertyPanel.h"
#include "vectorama_tool/SVGCanvasView.h"
#include "vectorama_tool/TexturePanel.h"

#include <panelry/ForegroundWait.h>

#include <vectorama/TextureMapping.h>

#include <QAction>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

namespace {
constexpr int kMaxRecentFiles = 10;
}

// The order matters. The mappings come first because the canvas and panels are handed them, the
// docks come before the menus that offer their toggle actions, and the settings come last because
// restoring the layout needs the docks and the toolbar in place.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    mappings = new TextureMappingManager(this);

    canvas = new SVGCanvasView(this);
    canvas->setTextureManager(mappings);
    setCentralWidget(canvas);

    loopList = new LoopListPanel(this);
    loopList->setTextureManager(mappings);
    loopsDock = new QDockWidget(tr("Loops"), this);
    // The saved window layout finds docks and toolbars by object name. Renaming one makes layouts
    // already stored lose its place.
    loopsDock->setObjectName(QStringLiteral("Loops"));
    loopsDock->setWidget(loopList);
    loopsDock->setMinimumWidth(200);
    addDockWidget(Qt::LeftDockWidgetArea, loopsDock);

    textures = new TexturePanel(this);
    texturesDock = new QDockWidget(tr("Textures"), this);
    texturesDock->setObjectName(QStringLiteral("Textures"));
    texturesDock->setWidget(textures);
    texturesDock->setMinimumWidth(200);
    addDockWidget(Qt::RightDockWidgetArea, texturesDock);

    properties = new PropertyPanel(this);
    properties->setTextureManager(mappings);
    propertiesDock = new QDockWidget(tr("Properties"), this);
    propertiesDock->setObjectName(QStringLiteral("Properties"));
    propertiesDock->setWidget(properties);
    propertiesDock->setMinimumWidth(200);
    addDockWidget(Qt::RightDockWidgetArea, propertiesDock);
    splitDockWidget(texturesDock, propertiesDock, Qt::Vertical);

    connect(canvas, &SVGCanvasView::selectionChanged, this, &MainWindow::onCanvasSelectionChanged);
    connect(canvas, &SVGCanvasView::textureTransformChanged, this, &MainWindow::onTextureTransformChanged);
    // Drops are commands: one that comes while the window reads, draws or
    // saves waits for that to end; a drawing dropped stops a read.
    connect(canvas, &SVGCanvasView::fileDropped, this, [this](const QString &path) {
        runCommand([this, path] { onFileDropped(path); }, path.toLower().endsWith(QLatin1String(".svg")));
    });
    connect(canvas, &SVGCanvasView::textureDroppedOnLoop, this, [this](const QString &loopId, const QString &path) {
        runCommand([this, loopId, path] { onTextureDroppedOnLoop(loopId, path); });
    });
    connect(canvas, &SVGCanvasView::removeTextureRequested, this, [this](const QStringList &ids) {
        removeTextures(ids);
        properties->setSelectedLoops(canvas->selectedLoopIds());
        statusBar()->showMessage(tr("Removed texture from %1 loop(s)").arg(ids.size()), 3000);
    });
    connect(loopList, &LoopListPanel::selectionChanged, this, &MainWindow::onLoopListSelectionChanged);
    connect(textures, &TexturePanel::applyRequested, this, &MainWindow::onApplyTexture);
    connect(textures, &TexturePanel::removeRequested, this, &MainWindow::onRemoveTexture);
    connect(properties, &PropertyPanel::propertyChanged, this, &MainWindow::onPropertyChanged);
    connect(properties, &PropertyPanel::fitToLoopRequested, this, &MainWindow::onFitToLoop);
    connect(properties, &PropertyPanel::fillLoopRequested, this, &MainWindow::onFillLoop);
    connect(properties, &PropertyPanel::resetTransformRequested, this, &MainWindow::onResetTransform);
    // A change the manager reports marks the drawing as modified and schedules a rebuild.
    // loadSVGFile() blocks these signals while it fills the manager, so that opening a file does
    // not count as a change.
    connect(mappings, &TextureMappingManager::mappingChanged, this, &MainWindow::documentChanged);
    connect(mappings, &TextureMappingManager::mappingRemoved, this, &MainWindow::documentChanged);

    buildMenus();
    saveProgress = new QProgressBar(this);
    saveProgress->setRange(0, 0); // busy: the encoder does not say how far it is
    saveProgress->setMaximumWidth(160);
    saveProgress->setAccessibleName(tr("Saving"));
    statusBar()->addPermanentWidget(saveProgress);
    // Stays hidden until writeOnPool() shows it for the length of a write.
    saveProgress->hide();
    buildDrawingIndicator();
    statusBar()->showMessage(tr("Ready - Open an SVG file to begin"));
    updateWindowTitle();
    // The size for a first run; a stored geometry replaces it in loadSettings() below.
    resize(1400, 900);
    // Gives all four corners to the side docks, so the left and right areas take the full height.
    setCorner(Qt::TopLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::TopRightCorner, Qt::RightDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    loadSettings();
}

// A drawing that takes a while shows in the status bar; the window goes on
// answering meanwhile, and the canvas keeps the last picture it has.
void MainWindow::buildDrawingIndicator()
{
    drawingIndicator = new QWidget(this);
    drawingIndicator->setObjectName(QStringLiteral("drawingIndicator"));
    auto *layout = new QHBoxLayout(drawingIndicator);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Drawing..."), drawingIndicator));
    auto *bar = new QProgressBar(drawingIndicator);
    bar->setRange(0, 0);
    bar->setMaximumWidth(100);
    bar->setTextVisible(false);
    layout->addWidget(bar);
    statusBar()->addPermanentWidget(drawingIndicator);
    drawingIndicator->hide();
    drawingIndicatorDelay = new QTimer(this);
    drawingIndicatorDelay->setSingleShot(true);
    // Only work longer than 300 ms shows the indicator. A drawing done after 120 ms stops the
    // timer, and nothing flashes in the status bar.
    drawingIndicatorDelay->setInterval(300);
    // Asks the canvas again at the timeout, so the indicator appears only if a drawing is still
    // going on at that moment.
    connect(drawingIndicatorDelay, &QTimer::timeout, this, [this] { drawingIndicator->setVisible(canvas->isDrawing()); });
    connect(canvas, &SVGCanvasView::drawingChanged, this, [this](bool drawing) {
        if (drawing) {
            drawingIndicatorDelay->start();
        } else {
            drawingIndicatorDelay->stop();
            drawingIndicator->hide();
        }
    });
}

void MainWindow::buildMenus()
{
    QMenu *file = menuBar()->addMenu(tr("&File"));
    // The true marks a command that supersedes the work under way, as opening does here, in the
    // recent files and on the toolbar. Saving leaves it out and is held until that work has ended.
    QAction *open = file->addAction(tr("&Open SVG..."), this, [this] { runCommand([this] { openSVG(); }, true); });
    open->setShortcut(QKeySequence::Open);
    recentMenu = file->addMenu(tr("Recent Files"));
    // Needs recentMenu, which is why the submenu is made just before.
    updateRecentFilesMenu();
    QAction *save = file->addAction(tr("&Save"), this, [this] { runCommand([this] { saveSVG(); }); });
    save->setShortcut(QKeySequence::Save);
    QAction *saveAs = file->addAction(tr("Save &As..."), this, [this] { runCommand([this] { saveAsSVG(); }); });
    saveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    file->addSeparator();
    QAction *exit = file->addAction(tr("E&xit"), this, &QWidget::close);
    exit->setShortcut(QKeySequence::Quit);

    QMenu *view = menuBar()->addMenu(tr("&View"));
    // The zoom actions go straight to the canvas and not through runCommand(): they neither wait
    // for work under way nor end it.
    view->addAction(tr("Zoom &In"), canvas, &SVGCanvasView::zoomIn)->setShortcut(QKeySequence::ZoomIn);
    view->addAction(tr("Zoom &Out"), canvas, &SVGCanvasView::zoomOut)->setShortcut(QKeySequence::ZoomOut);
    view->addAction(tr("Zoom to &Fit"), canvas, &SVGCanvasView::zoomToFit)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    view->addAction(tr("&Actual Size"), canvas, &SVGCanvasView::actualSize)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    view->addSeparator();
    view->addAction(loopsDock->toggleViewAction());
    view->addAction(texturesDock->toggleViewAction());
    view->addAction(propertiesDock->toggleViewAction());

    QToolBar *bar = addToolBar(tr("Main"));
    bar->setObjectName(QStringLiteral("Main"));
    bar->setMovable(false);
    bar->addAction(tr("Open"), this, [this] { runCommand([this] { openSVG(); }, true); });
    bar->addAction(tr("Save"), this, [this] { runCommand([this] { saveSVG(); }); });
    bar->addSeparator();
    bar->addAction(tr("Zoom In"), canvas, &SVGCanvasView::zoomIn);
    bar->addAction(tr("Zoom Out"), canvas, &SVGCanvasView::zoomOut);
    bar->addAction(tr("Fit"), canvas, &SVGCanvasView::zoomToFit);
}

void MainWindow::addToRecentFiles(const QString &path)
{
    QSettings settings;
    QStringList recent = settings.value(QStringLiteral("recentFiles")).toStringList();
    // Removing the path first moves a reopened file to the front instead of listing it twice: with
    // a, b, c stored, opening c gives c, a, b. Paths are compared as text, so two spellings of one
    // file are two entries.
    recent.removeAll(path);
    recent.prepend(path);
    // A full list of 10 has 11 entries after the prepend and loses its oldest here. A longer list
    // found in the settings is cut down as well.
    while (recent.size() > kMaxRecentFiles)
        recent.removeLast();
    settings.setValue(QStringLiteral("recentFiles"), recent);
    updateRecentFilesMenu();
}

void MainWindow::updateRecentFilesMenu()
{
    // Rebuilt from the settings each time, so whoever changes the stored list has to call this
    // afterwards.
    recentMenu->clear();
    const QStringList recent = QSettings().value(QStringLiteral("recentFiles")).toStringList();
    for (const QString &path : recent) {
        // The menu shows only the file name, so the action carries the full path; two files of the
        // same name in different folders still open correctly.
        QAction *action = recentMenu->addAction(QFileInfo(path).fileName(), this, [this, path] {
            runCommand([this, path] { openRecentPath(path); }, true);
        });
        action->setData(path);
        action->setToolTip(path);
    }
    recentMenu->setEnabled(!recent.isEmpty());
    if (!recent.isEmpty()) {
        recentMenu->addSeparator();
        recentMenu->addAction(tr("Clear Recent Files"), this, &MainWindow::clearRecentFiles);
    }
}

void MainWindow::clearRecentFiles()
{
    QSettings().remove(QStringLiteral("recentFiles"));
    updateRecentFilesMenu();
}

void MainWindow::updateWindowTitle()
{
    QString title = QStringLiteral("Vectorama");
    // Without a path the title is the bare name, and the star for changes is left out too. With
    // one it reads, for example, "Vectorama - plan.svg *".
    if (!m_currentFilePath.isEmpty()) {
        title += QStringLiteral(" - ") + QFileInfo(m_currentFilePath).fileName();
        if (modified)
            title += QStringLiteral(" *");
    }
    setWindowTitle(title);
}

void MainWindow::setModified(bool on)
{
    // Returns early when the state is the same, so the title is not refreshed. Code that changes
    // the file path must call updateWindowTitle() itself, as finishSave() does.
    if (modified == on)
        return;
    modified = on;
    updateWindowTitle();
}

void MainWindow::loadSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    // On a first run the keys are missing, and the size and dock layout set by the constructor
    // stand.
    if (settings.contains(QStringLiteral("geometry")))
        restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray());
    // The version number, 0, must match the one given to saveState() in saveSettings(), or Qt
    // refuses the stored layout.
    if (settings.contains(QStringLiteral("windowState")))
        restoreState(settings.value(QStringLiteral("windowState")).toByteArray(), 0);
    m_lastSVGDirectory = settings.value(QStringLiteral("lastSVGDirectory")).toString();
    settings.endGroup();
    // Read after endGroup(), because inside the group the key would be looked up as
    // "MainWindow/TexturePanel/lastDirectory". saveSettings() writes it outside the group in the
    // same way.
    textures->setLastDirectory(settings.value(QStringLiteral("TexturePanel/lastDirectory")).toString());
}

void MainWindow::saveSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("windowState"), saveState(0));
    settings.setValue(QStringLiteral("lastSVGDirectory"), m_lastSVGDirectory);
    settings.endGroup();
    settings.setValue(QStringLiteral("TexturePanel/lastDirectory"), textures->lastDirectory());
}

// True means the caller may replace or close the drawing. Discard leaves the modified flag set, so
// if the open that follows is cancelled, the drawing is still there and still marked as changed.
bool MainWindow::maySetDocumentAside(const QString &question)
{
    if (!modified)
        return true;
    const auto answer = QMessageBox::question(this, tr("Unsaved Changes"), question,
                                              QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return false;
    // A save that had to leave textures out keeps them here: the user has
    // just been told which, and may still remove or move them.
    if (answer == QMessageBox::Save)
        return saveSVG() && !modified;
    return true;
}

// Takes one of three ways: a close repeated by a held command goes straight to closeNow(), a close
// during other work is put off, and any other runs at once as a command.
void MainWindow::closeEvent(QCloseEvent *event)
{
    using panelry::ForegroundWait;
    // A close that waited for the work under way goes on now.
    if (closingAsCommand) {
        closeNow(event);
        return;
    }
    // Closed while the window reads, draws or saves, or while a command is
    // under way (a save's file dialog or question, an open's note): the
    // window closes once that has ended, asking then what it asks.
    if (ForegroundWait::isBusy()) {
        // This event is over when the function returns, so the held command does not keep it and
        // calls close() for a fresh one.
        event->ignore();
        // close() comes back into closeEvent() while this command is running. The flag sends that
        // second event to closeNow(); without it the window would count as busy, and the close
        // would be held again.
        ForegroundWait::runOrHold(this, [this] {
            closingAsCommand = true;
            close();
            closingAsCommand = false;
        });
        return;
    }
    // Nothing under way: the close runs now, as a command, so that what
    // arrives while its question is up waits for it.
    ForegroundWait::runOrHold(this, [this, event] { closeNow(event); });
}

void MainWindow::closeNow(QCloseEvent *event)
{
    // A save that did not happen (Save As cancelled, a failed write) keeps
    // the window open, so the changes are not lost.
    if (!maySetDocumentAside(tr("You have unsaved changes. Do you want to save before closing?"))) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead, so a cancelled close stores nothing. The layout is
    // taken while the window is still open.
    saveSettings();
    QMainWindow::closeEvent(event);
}
