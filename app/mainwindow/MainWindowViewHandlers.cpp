/*
 * Connects the window's buttons, menus, docks and panels to what they set off, and holds the short
 * handlers behind the slider panels and colour cores. One method ties the plugin host to the
 * window and the project, the other does the rest group by group. Optional controls are tested for
 * null while connecting, so they must be created first; one that appears later stays unconnected.
 * Handlers that act on a slider panel choose it when the signal arrives, because the choice
 * depends on what is shown or active then. Changes meant to be undone together are bracketed by a
 * macro of the undo coordinator.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/CategoryPopup.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginInstaller.h"
#include "plugins/PluginRemover.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"

#include <kx1/KX1Manager.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAction>
#include <QDebug>
#include <QDockWidget>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>

// The window's handlers around the two slider panels and their colour cores,
// the snapshot tree, help, status texts, plugin notices, undo and redo, and
// the menu entries that only call a longer command.

void MainWindow::connectPluginHandlers()
{
    if (!plugins)
        return;
    if (plugins->installer)
        connect(plugins->installer, &PluginInstaller::pluginInstallationFailed, this,
                [](const QString &error) { qWarning().noquote() << "Plugin installation failed:" << error; });
    if (plugins->remover)
        connect(plugins->remover, &PluginRemover::pluginRemovalFailed, this,
                [](const QString &error) { qWarning().noquote() << "Plugin removal failed:" << error; });
    if (PluginHost *host = plugins->host.get()) {
        connect(this, &MainWindow::UpdateProjectName, host, &PluginHost::setProjectName);
        // The folder the project itself is in, where the plugins write.
        connect(this, &MainWindow::UpdateProjectDirectory, host, &PluginHost::setProjectDirectory);
        // The host is both the context object and the captured pointer, so the connection ends
        // with the host and the lambda cannot run on a destroyed one.
        connect(this, &MainWindow::MeshFullyLoaded, host,
                [host] { host->ReceiveEvent(QStringLiteral("MeshFullyLoaded")); });
        // The plugin's wish is only stored as a flag in the project state; nothing is recomputed
        // here.
        connect(host, &PluginHost::SuppressSpotFixChanged, this,
                [this](bool suppress) { projectState->suppressSpotFixes = suppress; });
    }
}

// Meant to run once. Most of these connections go to lambdas, which Qt cannot recognise as
// duplicates, so a second call would make one click act twice.
void MainWindow::connectViewHandlers()
{
    // ---- Slider tool bar and dock
    if (resetUnusedSlidersButton)
        connect(resetUnusedSlidersButton, &QAbstractButton::clicked, this, [this] {
            // The panel is asked for at each click, since the answer changes with the highlighted
            // core and the colour match view. The layout is redone after the reset because the
            // sliders may have moved.
            if (LayerSliders *panel = sliderPanelForReset()) {
                panel->ResetSliders();
                panel->relayoutSliders();
            }
        });
    if (clearCoreHistoryButton)
        connect(clearCoreHistoryButton, &QAbstractButton::clicked, this, &MainWindow::clearCoreHistory);
    if (colorSlidersDock)
        connect(colorSlidersDock, &QDockWidget::visibilityChanged, this, &MainWindow::showSliderCompanions);

    // ---- Snapshot tree
    if (projectTreeDialog) {
        // Navigation and deletion only post their work and return to the dialog at once; renaming
        // runs straight away because it opens its own input box.
        connect(projectTreeDialog, &ProjectTreeDialog::nodeNavigateRequested, this, &MainWindow::navigateTreeLater);
        connect(projectTreeDialog, &ProjectTreeDialog::nodeRenameRequested, this, &MainWindow::renameTreeNode);
        connect(projectTreeDialog, &ProjectTreeDialog::nodeDeleteRequested, this,
                [this](QUuid id) { deleteTreeNodeLater(id, false); });
        connect(projectTreeDialog, &ProjectTreeDialog::nodeDeleteBranchRequested, this,
                [this](QUuid id) { deleteTreeNodeLater(id, true); });
        connect(projectTreeDialog, &ProjectTreeDialog::helpRequested, this,
                [this] { ShowHelp(tr("Tintara - Project Tree Guide"), QStringLiteral("help_projecttree.html")); });
        // Either tree's new snapshot shows in the dialog.
        for (ProjectTreeManager *manager : {userTreeManager, autosaveTreeManager})
            if (manager)
                connect(manager, &ProjectTreeManager::snapshotCreated, this, [this] { projectTreeDialog->refresh(); });
        connect(projectTreeDialog, &ProjectTreeDialog::statusMessage, this,
                [this](QString message, int timeoutMs) { statusBar()->showMessage(message, timeoutMs); });
    }

    // ---- Device status
    if (kx1Manager)
        connect(kx1Manager, &KX1Manager::StatusMsg, this, &MainWindow::showDeviceStatus);

    // ---- Help
    if (glCanvas)
        connect(glCanvas.get(), &GLCanvas::SpotFixHelpRequested, this,
                [this] { ShowHelp(tr("Tintara - SpotFix Guide"), QStringLiteral("help_spotfix.html")); });
    if (whatIsTdAction)
        connect(whatIsTdAction, &QAction::triggered, this, [this] { ShowWhatIsTD(false); });
    if (spotFixGuideAction)
        connect(spotFixGuideAction, &QAction::triggered, this,
                [this] { ShowHelp(tr("Tintara - SpotFix Guide"), QStringLiteral("help_spotfix.html")); });
    if (projectTreeGuideAction)
        connect(projectTreeGuideAction, &QAction::triggered, this,
                [this] { ShowHelp(tr("Tintara - Project Tree Guide"), QStringLiteral("help_projecttree.html")); });
    if (checkForUpdateAction)
        connect(checkForUpdateAction, &QAction::triggered, this, &MainWindow::checkForUpdateNow);

    // ---- Undo and redo: a whole macro, or one step. The coordinator is
    // fetched from its registry each time.
    auto *coordinator = UndoClasses::UndoCoordinator::instance();
    // True takes back a whole macro, false a single recorded step; the same holds for redo.
    const auto undo = [](bool full) { UndoClasses::UndoCoordinator::instance()->Undo(full); };
    const auto redo = [](bool full) { UndoClasses::UndoCoordinator::instance()->Redo(full); };
    // The main entries use the coordinator as context object, so these connections end with it.
    // The step entries below use the window instead.
    connect(ui->actionUndo, &QAction::triggered, coordinator, [undo] { undo(true); });
    connect(ui->actionRedo, &QAction::triggered, coordinator, [redo] { redo(true); });
    if (stepUndoAction)
        connect(stepUndoAction, &QAction::triggered, this, [undo] { undo(false); });
    if (stepRedoAction)
        connect(stepRedoAction, &QAction::triggered, this, [redo] { redo(false); });

    // ---- File menu entries
    if (browseProjectsAction)
        connect(browseProjectsAction, &QAction::triggered, this, [this] {
            // Goes through runDocumentCommand, as loading named defaults and deleting a snapshot
            // do, so that the commands which replace or change the document share one entry point.
            runDocumentCommand([this] { ShowLoadFileDialog(tr("Projects (*.tnt)"), false, QString()); });
        });
    if (manageConfigurationAction)
        connect(manageConfigurationAction, &QAction::triggered, this, [this] { ManageConfiguration(false, this); });
    // The named-defaults entries carry their profile's name; the menu is
    // rebuilt whenever the profiles change, so its own signal is used.
    if (namedDefaultsMenu)
        connect(namedDefaultsMenu, &QMenu::triggered, this, [this](QAction *entry) {
            // The name is read from the action's data, not from its visible text. An entry without
            // data gives an empty string and loads nothing.
            const QString name = entry ? entry->data().toString() : QString();
            if (!name.isEmpty())
                runDocumentCommand([this, name] { LoadNamedDefaults(name); });
        });
    // Queued, so the export starts from the event loop after the menu has finished handling the
    // click, not inside the menu's own signal.
    if (exportEditedImageAction)
        connect(exportEditedImageAction, &QAction::triggered, this, &MainWindow::exportEditedImage,
                Qt::QueuedConnection);
    if (exportProjectImageAction)
        connect(exportProjectImageAction, &QAction::triggered, this, &MainWindow::exportProjectImage,
                Qt::QueuedConnection);

    // ---- Colour cores
    ProjectState *project = projectState.get();
    // Both signals lead to the same reset: a selection made against the old heights is not carried
    // over to the new ones.
    connect(project, &ProjectState::HeightUpdated, this, &MainWindow::resetCoreSelections);
    connect(project, &ProjectState::LayerHeightChanged, this, &MainWindow::resetCoreSelections);
    if (tenthsSlider)
        connect(tenthsSlider, &QAbstractSlider::valueChanged, this, &MainWindow::showTenths);
    if (replaceLeftButton)
        connect(replaceLeftButton, &QAbstractButton::clicked, this, [this] { replaceSliders(true); });
    if (replaceRightButton)
        connect(replaceRightButton, &QAbstractButton::clicked, this, [this] { replaceSliders(false); });
    for (ColorCoreControl *core : {colorCore, meshCore}) {
        if (!core)
            continue;
        // The 3D view marks the top of the layer under the cursor and blinks.
        connect(core, &ColorCoreControl::EnteredLayer, this, [this](int layer) {
            // Layer 0 is the base layer, so its top is the base height alone. With a base of 0.16
            // and layers of 0.08, layer 5 gives 5 * 0.08 + 0.16 = 0.56. The canvas is tested here
            // again because the signal can arrive long after connecting.
            if (glCanvas)
                glCanvas->setHighlightHeight(float(layer) * projectState->layer_height
                                             + projectState->base_layer_height);
        });
        connect(core, &ColorCoreControl::LeftLayer, this, [this](int) {
            if (glCanvas)
                glCanvas->setHighlightHeight(0.0f);
        });
    }
    if (baseImage)
        for (ColorCoreControl *core : {colorCore, meshCore}) {
            if (!core)
                continue;
            // A local copy lets the lambdas capture the picture itself rather than the window. As
            // it is also their context object, the connections end with it.
            BaseImage *image = baseImage;
            // The cores count layers from 0 while the picture is given a number one higher, so
            // layer 0 arrives as 1 and layer 4 as 5.
            connect(core, &ColorCoreControl::EnteredLayer, image,
                    [image](int layer) { image->highlightLayerPixels(layer + 1); });
            connect(core, &ColorCoreControl::LeftLayer, image, [image](int) { image->clearLayerHighlight(); });
        }
    if (clearDisabledButton)
        connect(clearDisabledButton, &QAbstractButton::clicked, this, [this, coordinator] {
            // The macro gathers whatever enabling the layers records, so that one Undo takes all
            // of it back.
            coordinator->StartMacro(QStringLiteral("Clear Disable"));
            if (meshCore)
                meshCore->enableAllLayers();
            coordinator->EndMacro();
        });
    if (tdModeButton)
        connect(tdModeButton, &QAbstractButton::toggled, this, [this](bool on) {
            // Both cores follow the one button, which keeps them in the same mode; a core that
            // does not exist is passed over.
            for (ColorCoreControl *core : {colorCore, meshCore})
                if (core)
                    core->setTDMode(on);
        });
    if (showHeightButton)
        connect(showHeightButton, &QAbstractButton::toggled, this, [this](bool on) {
            for (ColorCoreControl *core : {colorCore, meshCore})
                if (core)
                    core->setShowHeights(on);
        });
    // The popup reads the sample back from the library, which listens to this same signal through
    // wireCoresAfterByName. Direct slots run in the order they were connected, so the library's
    // connection has to be made before this one.
    for (ColorCoreControl *core : {colorCore, meshCore})
        if (core)
            connect(core, &ColorCoreControl::SaveCoreSample, this, &MainWindow::showSavedCoreSample);
    if (addSliderButton)
        connect(addSliderButton, &QAbstractButton::clicked, this, [this] {
            if (LayerSliders *panel = sliderPanelForAddRemove())
                panel->AddSlider(nullptr);
        });
    if (removeSliderButton)
        connect(removeSliderButton, &QAbstractButton::clicked, this, [this] {
            // The empty pointer names no particular slider.
            if (LayerSliders *panel = sliderPanelForAddRemove())
                panel->RemoveSlider(QPointer<LayerSlider>());
        });
}

// ---- Slider panels and colour cores

LayerSliders *MainWindow::sliderPanelForAddRemove() const
{
    // A widget also counts as not visible while a parent such as its dock is hidden, so the mesh
    // panel is chosen only when it is really on show. The result can be null, which the callers
    // test.
    if (meshCoreSliders && meshCoreSliders->isVisible())
        return meshCoreSliders.get();
    return colorCoreSliders.get();
}

// Stricter than the choice for adding and removing: the mesh panel being visible is not enough.
// Its core must be highlighted and the colour match view active; otherwise the colour panel is
// reset.
LayerSliders *MainWindow::sliderPanelForReset() const
{
    // A colour match view that was not created counts as inactive.
    const bool matching = colorMatchRender && colorMatchRender->isActive();
    if (meshCore && meshCore->isHighlighted() && matching && meshCoreSliders)
        return meshCoreSliders.get();
    return colorCoreSliders.get();
}

// Copies positions and filaments from one panel to the other. True, from the left button, reads
// the mesh panel and writes the colour panel; false goes the other way. The panel read from is not
// written to.
void MainWindow::replaceSliders(bool intoColorPanel)
{
    LayerSliders *from = intoColorPanel ? meshCoreSliders.get() : colorCoreSliders.get();
    LayerSliders *into = intoColorPanel ? colorCoreSliders.get() : meshCoreSliders.get();
    if (!from || !into)
        return;
    auto *coordinator = UndoClasses::UndoCoordinator::instance();
    // Opened only after both panels are known to exist, so the early return above cannot leave a
    // macro open.
    coordinator->StartMacro(intoColorPanel ? QStringLiteral("Replace Left") : QStringLiteral("Replace Right"));
    // Recorded slider by slider inside the macro, so that Undo puts the
    // replaced positions back.
    into->SetUnsortedSliderValues(from->sliderValues(false), false, true);
    // Each slider records its own filament change into the open macro.
    into->LoadFilamentSet(from->activeFilaments(false), false);
    // Closes the macro over positions and filaments together; a return added between start and end
    // would have to close it as well.
    coordinator->EndMacro();
}

void MainWindow::clearCoreHistory()
{
    coreHistory.clear();
    // The mesh core draws again from scratch at its next paint.
    if (meshCore)
        meshCore->ActualHeightUpdated(0.0f);
}

void MainWindow::showSliderCompanions(bool visible)
{
    // A widget placed on a tool bar is shown and hidden through the action the tool bar made for
    // it; calling setVisible on the widget itself would not work reliably.
    QWidget *const companions[] = {ui->reorderButton, resetUnusedSlidersButton};
    // A widget without an entry in the map yields a null action and is passed over.
    for (QWidget *companion : companions)
        if (QAction *host = toolBarWidgetActions.value(companion))
            host->setVisible(visible);
}

void MainWindow::showSavedCoreSample(const QString &name, const QString &category, const QJsonObject &)
{
    // The library stored the sample first; the popup shows what it holds,
    // so a sample whose file could not be written shows nowhere.
    if (categoryPopup)
        categoryPopup->showStoredFragment(filamentLibrary, category, name);
}

void MainWindow::resetCoreSelections()
{
    // Both cores are reset directly, so this does not depend on one core passing its clearing on
    // to the other. The empty pointer means that no slider is named.
    if (colorCore)
        colorCore->resetSelection(SliderPtr());
    if (meshCore)
        meshCore->resetSelection(SliderPtr());
}

// The slider holds whole tenths because it can only carry integers: 37 is shown as 3.7 and 40 as
// 4.0, with one decimal kept even when it is zero.
void MainWindow::showTenths(int value)
{
    if (tenthsLabel)
        tenthsLabel->setText(QStringLiteral("%1").arg(double(value) / 10.0, 0, 'f', 1));
}
