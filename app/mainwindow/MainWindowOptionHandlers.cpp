/*
 * Connects the window's menu actions, buttons and canvas signals to handlers that carry a changed
 * option to where it is used. A typical toggle is written to the program settings at once, then
 * copied into the shared ProjectState or the cores, where dirty flags are set before the canvas is
 * asked to repaint. The wiring uses the canvas and the colour sliders unchecked, so both must
 * exist before connectOptionHandlers runs, while optional actions, buttons and tree managers are
 * tested for null. Other handlers keep paired options, the two cores and the size boxes consistent
 * with each other.
 */
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowSessionSupport.h"

#include "mainwindow/MainWindowForm.h"
#include "mainwindow/MainWindowOptionHandlers.h"

#include "filaments/ColorMixer.h"
#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/history/ProjectTreeManager.h"
#include "project/treeview/ProjectTreeDialog.h"
#include "project/undo/UndoCoordinator.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The largest luminance map on which SpotFix stays available.
constexpr int SpotFixLimit = 4096;

} // namespace

// Joined as soon as the options exist: the settings load sets them later in
// the construction, and each must already reach the other.
void MainWindow::connectImageUpdateOptions()
{
    // Each handler dereferences the other action, so the pair is joined only when both exist.
    if (!ignoreImageUpdatesAction || !autoReloadImageUpdatesAction)
        return;
    connect(ignoreImageUpdatesAction, &QAction::toggled, this,
            [this](bool checked) { SetImageUpdatesExclusive(autoReloadImageUpdatesAction, checked); });
    connect(autoReloadImageUpdatesAction, &QAction::toggled, this,
            [this](bool checked) { SetImageUpdatesExclusive(ignoreImageUpdatesAction, checked); });
}

void MainWindow::connectOptionHandlers()
{
    // Snapshot trees and the tree dialog.
    if (projectTreeDialog)
        connect(projectTreeDialog, &ProjectTreeDialog::nodeSelected, this,
                [this](QUuid nodeId) { ShowSnapshotDifferences(nodeId); });
    // Both trees share one handler, so a user snapshot and an autosave are restored along the same
    // path.
    for (ProjectTreeManager *manager : {userTreeManager, autosaveTreeManager}) {
        if (manager)
            // A navigation waits for a command under way and takes the place
            // of one still reading its picture; asked for in an earlier
            // document, it is dropped.
            connect(manager, &ProjectTreeManager::navigatedTo, this, [this](QUuid nodeId, QJsonDocument state) {
                runForDocument(
                    documentGeneration, QStringLiteral("going to snapshot ") + nodeId.toString(),
                    [this, nodeId, state] { LoadNavigatedState(nodeId, state); }, true);
            });
    }
    // The mesh-mode snapshot is connected with the project's luminance
    // method (MainWindowWiring.cpp), so it records the mode being left.

    // Fonts.
    if (boldFontAction)
        connect(boldFontAction, &QAction::toggled, this, [this](bool checked) {
            StoreOption(QStringLiteral("BoldFont"), checked);
            ChangeFontSize(fontAdjustment, false, false);
        });
    if (increaseFontAction)
        connect(increaseFontAction, &QAction::triggered, this, [this] { ChangeFontSize(1.0f, true, false); },
                Qt::QueuedConnection);
    if (decreaseFontAction)
        connect(decreaseFontAction, &QAction::triggered, this, [this] { ChangeFontSize(-1.0f, true, false); },
                Qt::QueuedConnection);
    if (resetFontAction)
        connect(resetFontAction, &QAction::triggered, this, &MainWindow::ResetFontSize);

    // Image-edit preference and border layers; the image-update pair is
    // joined with its menu (connectImageUpdateOptions).
    if (alwaysImageEditAction && neverImageEditAction) {
        // The numbers 1 and 3 are what imageEditWarning holds while the matching action is
        // checked; 0 means that neither is.
        connect(alwaysImageEditAction, &QAction::toggled, this, [this](bool checked) {
            SetImageEditPreference(neverImageEditAction, 1, checked);
        });
        connect(neverImageEditAction, &QAction::toggled, this, [this](bool checked) {
            SetImageEditPreference(alwaysImageEditAction, 3, checked);
        });
    }
    if (displayBorderOnCoreAction)
        connect(displayBorderOnCoreAction, &QAction::toggled, this, [this](bool checked) {
            StoreOption(QStringLiteral("DisplayBorderOnCore"), checked);
            // Either core may be missing; a core that exists gets the new flag before its heights
            // are recomputed.
            for (ColorCoreControl *core : {colorCore, meshCore}) {
                if (!core)
                    continue;
                core->setShowBorderLayers(checked);
                core->UpdateHeights();
            }
        });

    // Palette, autosave and image options.
    if (attachLeftAction)
        connect(attachLeftAction, &QAction::toggled, this, [this](bool checked) {
            StoreOption(QStringLiteral("AttachLeft"), checked);
            // The flags are set even without a model, so the change is still pending when one
            // appears; only the repaint request depends on the model.
            projectState->attachLeft = checked;
            projectState->geometryDirty = true;
            projectState->luminanceDirty = true;
            if (meshModel)
                glCanvas->update();
        });
    if (separatePaletteAction)
        connect(separatePaletteAction, &QAction::toggled, this, [this](bool checked) {
            StoreOption(QStringLiteral("BreakawayPalette"), checked);
            projectState->breakawayPalette = checked;
            projectState->geometryDirty = true;
            if (meshModel)
                glCanvas->update();
        });
    // Unlike toggled, triggered is not emitted by setChecked, so setting this action from code
    // neither stores the option nor touches the timer; such code has to call SwitchAutosave
    // itself.
    if (disableAutosaveAction)
        connect(disableAutosaveAction, &QAction::triggered, this, [this](bool checked) { SwitchAutosave(checked); });
    if (pixelScalingButton)
        connect(pixelScalingButton, &QAbstractButton::toggled, this, [this] { emit NewImage(currentImage); },
                Qt::QueuedConnection);
    if (syncControlsAction)
        connect(syncControlsAction, &QAction::triggered, this, [this] {
            const bool reverse = syncControlsAction->isChecked();
            StoreOption(QStringLiteral("ReverseControls"), reverse);
            applyReverseControls(reverse);
        });

    // Describe report and automatic checks: stored for their readers.
    const std::pair<QAction *, const char *> storedOptions[] = {
        {showBrandInDescribeAction, "ShowBrandInDescribe"},
        {showHexInDescribeAction, "ShowHexInDescribe"},
        {showOwnedInDescribeAction, "ShowOwnedInDescribe"},
        {autoCheckUpdatesAction, "AutoCheckUpdate"},
        {autoUpdateTutorialsAction, "AutoCheckTutorials"},
    };
    for (const auto &[action, key] : storedOptions) {
        if (!action)
            continue;
        // The handler keeps its own copy of the name, because the table is local to this method
        // and gone when the action is toggled.
        const QString name = QString::fromLatin1(key);
        connect(action, &QAction::toggled, this, [this, name](bool checked) { StoreOption(name, checked); });
    }

    // Canvas: tolerance, SpotFix size, the pick that the tolerance repeats.
    connect(glCanvas.get(), &GLCanvas::AdjustTolerance, this,
            [this](bool upper, int inc) { AdjustSelectionTolerance(upper, inc); });
    connect(glCanvas.get(), &GLCanvas::SpotFixModeChanged, this, [this](bool enabled) { GuardSpotFixSize(enabled); });
    connect(glCanvas.get(), &GLCanvas::EyeRay, this,
            [this](QMatrix4x4 modelView, QVector3D_D eye, QVector3D_D ray, SelectionType type) {
                // Hover rays arrive without a pick being made. Storing them would let a tolerance
                // change repeat the selection wherever the mouse last passed instead of at the
                // last real pick.
                if (type == SelectionHover)
                    return;
                lastMeshPick.modelView = modelView;
                lastMeshPick.eye = eye;
                lastMeshPick.ray = ray;
                lastMeshPick.valid = true;
            });
    // Each new preview model reports its printed size to the size labels.
    connect(this, &MainWindow::MeshCreated, this, [this](IMeshModel *model) {
        // The unique connection keeps a model that is announced twice from updating the labels
        // twice per report.
        if (model)
            connect(model, &IMeshModel::HeightWidthUpdated, this, &MainWindow::ShowModelSize, Qt::UniqueConnection);
    });

    // Cores, sliders and the mixer.
    if (syncCoresButton)
        connect(syncCoresButton, &QAbstractButton::toggled, this, [this](bool checked) { SynchronizeCores(checked); },
                Qt::QueuedConnection);
    if (defaultColorsButton)
        connect(defaultColorsButton, &QAbstractButton::clicked, this, [this] { SetDefaultCoreColors(); });
    // A removed slider leaves the remembered values through RemoveSlider.
    connect(colorCoreSliders.get(), &LayerSliders::SliderAdded, this,
            [this](QUuid id, QPointer<LayerSlider> slider) { RememberNewSlider(id, slider); });
    if (blendAssistantButton)
        connect(blendAssistantButton, &QAbstractButton::clicked, this, [this] { ToggleColorMixer(); });

    connectImageAndModelControls();
}

// ---- Options, cores and tools

void MainWindow::SetImageEditPreference(QAction *other, int ownValue, bool checked)
{
    // Example: with 3 stored and "never" checked, checking "always" clears "never" and stores 1.
    // The signal blocker keeps the cleared action's own handler from writing the same setting in
    // between.
    if (checked && other->isChecked()) {
        const QSignalBlocker blocker(other);
        other->setChecked(false);
    }
    QSettings settings = AppIdentity::programSettings();
    const int stored = settings.value(QStringLiteral("imageEditWarning"), 0).toInt();
    // Unchecking clears the stored value only if it belongs to this action: with ownValue 1, a
    // stored 1 becomes 0, but a stored 3 stays.
    int value = stored;
    if (checked)
        value = ownValue;
    else if (stored == ownValue)
        value = 0;
    settings.setValue(QStringLiteral("imageEditWarning"), value);
}

// The timer is created the first time autosave is switched on and is reused afterwards, so its
// timeout is connected only once. Switching on while it already runs restarts the interval from
// zero.
void MainWindow::SwitchAutosave(bool disabled)
{
    StoreOption(QStringLiteral("DisableAutosave"), disabled);
    autosaveDisabled = disabled;
    if (disabled) {
        if (autosaveTimer)
            autosaveTimer->stop();
        return;
    }
    if (!autosaveTimer) {
        autosaveTimer = new QTimer(this);
        connect(autosaveTimer, &QTimer::timeout, this, &MainWindow::UpdateAutoSave, Qt::QueuedConnection);
    }
    autosaveTimer->start(SessionSupport::AutosaveIntervalMs);
}

// Carries changed user settings into the tree managers and the form's boxes. Lowering a spin box's
// maximum clamps its current value at once, so this can change the depths and the print size, not
// just their ranges.
void MainWindow::ApplyUserSettingsLimits()
{
    for (ProjectTreeManager *manager : {userTreeManager, autosaveTreeManager}) {
        if (manager)
            manager->checkpointInterval = userSettings->checkpointInterval;
    }
    const double maximumDepth = userSettings->maximumDepthMM;
    ui->maxDepth->setMaximum(maximumDepth);
    // The minimum depth has to stay at least 0.5 below the largest allowed depth: a maximum of 10
    // lets this box go up to 9.5.
    ui->minDepth->setMaximum(maximumDepth - 0.5);

    // Both sizes are read before the new maximums are set; afterwards the boxes would hold clamped
    // values and the tests below could no longer tell which side was too large.
    const double width = ui->widthInMM->value();
    const double height = ui->heightInMM->value();
    const double maximumWidth = userSettings->maximumWidthMM;
    const double maximumHeight = userSettings->maximumHeightMM;
    // When both sides are too large, the longer one leads. With limits of 250 x 250, a size of 300
    // x 200 or 300 x 280 starts from the width, while 300 x 400 starts from the height. Only one
    // side is announced, so the two size commands do not correct each other.
    const bool widthFirst = width > maximumWidth && (height <= maximumHeight || height <= width);
    const bool heightOver = height > maximumHeight && !widthFirst;
    ui->widthInMM->setMaximum(maximumWidth);
    ui->heightInMM->setMaximum(maximumHeight);
    // The size commands re-apply the clamped value and keep the aspect.
    if (widthFirst)
        emit ui->widthInMM->editingFinished();
    else if (heightOver)
        emit ui->heightInMM->editingFinished();
}

// Runs on each change of the canvas's SpotFix mode. Switching off needs no work; switching on
// either refreshes the canvas's list from the project or is undone when the luminance map is too
// large.
void MainWindow::GuardSpotFixSize(bool enabled)
{
    if (!enabled)
        return;
    const QSize map = meshModel ? meshModel->currentGridSize() : QSize();
    // The limit itself is still allowed: a side of 4096 passes and 4097 does not, and one side
    // over it is enough. Without a model the size is invalid and is not examined.
    if (meshModel && (map.width() > SpotFixLimit || map.height() > SpotFixLimit)) {
        // The mode is left before the warning opens, because the message box blocks here while the
        // canvas can still receive events.
        glCanvas->exitSpotFixMode();
        QMessageBox::warning(this, tr("SpotFix Unavailable"),
                             tr("SpotFix is disabled for very large meshes because the overlay mask becomes too "
                                "large and performance degrades sharply.\n\nCurrent luminance size: %1 x %2\nSpotFix "
                                "limit: %3 x %3")
                                 .arg(map.width())
                                 .arg(map.height())
                                 .arg(SpotFixLimit));
        return;
    }
    glCanvas->refreshSpotFixList(projectState->spotFixes);
}

// Moves the upper or lower selection tolerance by inc layers, keeps it between 0 and the number of
// layers in the model, and repeats the last pick so that the selection follows.
void MainWindow::AdjustSelectionTolerance(bool upper, int inc)
{
    const ProjectState &project = *projectState;
    int layers = 1;
    // Adding 0.5 before the floor rounds to the nearest layer, so float noise cannot lose one.
    // With max_depth 2.0, base 0.2 and layer height 0.1 this gives 18 layers above the base plus
    // the base itself, 19 in all. A zero layer height would divide by zero and leaves the count at
    // 1.
    if (project.layer_height > 0.0f)
        layers = int(std::floor((double(project.max_depth) - double(project.base_layer_height))
                                    / double(project.layer_height)
                                + 0.5))
                 + 1;
    // A max_depth far enough below the base height makes the count negative, and std::clamp
    // requires that its upper bound is not below its lower one.
    layers = std::max(layers, 0);
    // A reference, so the clamped result goes straight into the project field chosen by upper.
    int &tolerance = upper ? projectState->selectionToleranceAbove : projectState->selectionToleranceBelow;
    tolerance = std::clamp(tolerance + inc, 0, layers);
    // The window has no tolerance labels; the status bar tells the new value.
    const QString text = upper ? tr("Upper: %1").arg(tolerance) : tr("Lower: %1").arg(tolerance);
    statusBar()->showMessage(text, 2000);
    // Before the first real pick there is no ray to repeat, and only the stored number changes.
    if (lastMeshPick.valid)
        CalculateMeshIntersection(lastMeshPick.modelView, lastMeshPick.eye, lastMeshPick.ray, SelectionType(0));
}

void MainWindow::ShowModelSize(QSizeF size)
{
    // Five significant digits are shown, so 123.456 appears as 123.46.
    ui->label_4->setText(tr("Width") + QStringLiteral(" (") + QString::number(size.width(), 'g', 5)
                         + QStringLiteral(")"));
    ui->label_5->setText(tr("Height") + QStringLiteral(" (") + QString::number(size.height(), 'g', 5)
                         + QStringLiteral(")"));
}

// Links the two cores or separates them. On linking, an existing selection is handed to the other
// core, and the mesh core's wins when both have one; on separating, both selections are cleared.
void MainWindow::SynchronizeCores(bool checked)
{
    syncCoresButton->setText(checked ? QStringLiteral("🔒") : QStringLiteral("🔓"));
    projectState->coresLinked = checked;
    if (checked) {
        if (meshCore->hasSelection())
            colorCore->selectionToJson(meshCore->selectionRect());
        else if (colorCore->hasSelection())
            meshCore->selectionToJson(colorCore->selectionRect());
        return;
    }
    meshCore->resetSelection(SliderPtr());
    colorCore->resetSelection(SliderPtr());
}

void MainWindow::SetDefaultCoreColors()
{
    // Without a default set there is nothing to do, and no empty step is
    // left on the undo stack.
    const UUIDList ids = filamentLibrary->filamentSet(QStringLiteral("default"));
    if (ids.empty())
        return;
    // The early return above comes before StartMacro, so each opened macro reaches EndMacro. Both
    // panels are loaded inside it, which lets one undo take back the whole change.
    auto *undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Clear Cores"));
    // An id the library does not know keeps its place as an empty entry;
    // the panels leave that slider's filament as it is.
    std::vector<FilamentDefPtr> filaments;
    filaments.reserve(ids.size());
    // One entry is pushed per id, so positions in the list match the order of the set.
    for (const QUuid &id : ids)
        filaments.push_back(filamentLibrary->FilamentById(id));
    colorCoreSliders->LoadFilamentSet(filaments, true);
    meshCoreSliders->LoadFilamentSet(filaments, true);
    meshCore->enableAllLayers();
    colorCore->UpdateHeights();
    meshCore->UpdateHeights();
    undo->EndMacro();
}

// Gives the new slider a value of 0 in each cached mode state on both levels of the cache, so a
// later lookup there finds an entry. A slider destroyed before the signal arrives is a null
// pointer and is skipped.
void MainWindow::RememberNewSlider(QUuid, QPointer<LayerSlider> slider)
{
    if (!slider)
        return;
    for (auto &[side, modes] : modeSliderCache) {
        Q_UNUSED(side);
        for (auto &[key, state] : modes) {
            Q_UNUSED(key);
            state.sliderValues[slider] = 0;
        }
    }
}

void MainWindow::ToggleColorMixer()
{
    if (!colorMixer)
        return;
    if (colorMixer->isVisible()) {
        colorMixer->hide();
        return;
    }
    QWidget *button = blendAssistantButton;
    // This is the button's lower left corner on the screen, so py is its bottom edge and py - bh
    // its top.
    const QPoint p = button->mapToGlobal(QPoint(0, button->height()));
    const int px = p.x();
    const int py = p.y();
    const QRect r = geometry();
    const int bw = button->width();
    const int bh = button->height();
    // The size is settled first, because the layout choice and the position below depend on the
    // measured width and height.
    colorMixer->adjustSize();
    const int sw = colorMixer->width();
    const int sh = colorMixer->height();
    int y = py + bh - sh / 2;
    const int mid = int(r.top() + r.height() * 0.5);
    if (sw <= sh) {
        // Taller than wide: the vertical layout, opened beside the button.
        colorMixer->setHorizontal(false);
        // Changing the layout changes the size, so it is settled again and the height is read
        // afresh. The top never goes above the window's top.
        colorMixer->adjustSize();
        colorMixer->move(px + bw, std::max(r.top(), py - colorMixer->height() / 2));
        colorMixer->show();
        return;
    }
    // In the lower half of the window the mixer ends at the button's top edge: py 800, button
    // height 30 and mixer height 200 give y 570 and a bottom at 770.
    if (py > mid)
        y = py - sh - bh;
    // The right side is taken when the mixer fits there and the left offers no more room;
    // otherwise the left is taken if it fits. The last two branches are reached only when neither
    // side is wide enough, and they centre the mixer on the button's left edge, above or below it.
    const int rightRoom = r.right() - bw - px;
    const int leftRoom = px - r.left();
    QPoint at;
    if (rightRoom >= sw && rightRoom >= leftRoom)
        at = QPoint(px + bw, y);
    else if (leftRoom >= sw)
        at = QPoint(px - sw, y);
    else if (py > mid)
        at = QPoint(px - sw / 2, int(y - sh * 0.5));
    else
        at = QPoint(px - sw / 2, int(y + sh * 0.5));
    colorMixer->setHorizontal(true);
    colorMixer->move(at);
    colorMixer->show();
}

// ---- Settings toggles

void MainWindow::StoreOption(const QString &key, const QVariant &value)
{
    QSettings settings = AppIdentity::programSettings();
    settings.setValue(key, value);
}

void MainWindow::applyReverseControls(bool reverse)
{
    // Without a base image nothing is applied here; the choice is still kept in the settings by
    // the caller that stored it.
    if (!baseImage)
        return;
    baseImage->reverseControls = reverse;
    if (ZoomableLabel *view = baseImage->displayLabel())
        view->reverseControls = reverse;
}

// Clears the stored adjustment and returns the step that cancels it: a stored 2 becomes 0 and the
// result is -2.
float MainWindow::ResetStoredFontAdjustment()
{
    QSettings settings = AppIdentity::programSettings();
    const float stored = settings.value(QStringLiteral("FontAdjustment"), 0.0).toFloat();
    settings.setValue(QStringLiteral("FontAdjustment"), 0.0);
    return -stored;
}

// Signals are not blocked here, so the other action's handler runs too; it is called with false
// and does nothing, which ends the exchange. Both options may be off together.
void MainWindow::SetImageUpdatesExclusive(QAction *other, bool checked)
{
    if (checked && other->isChecked())
        other->setChecked(false);
}

// ---- "Don't show me this again"

void StartupHelpChoices::storeResourcesBox(QSettings &settings, bool dontShowAgain, int showCount, bool showTdInfo)
{
    // On the first showing, ticking the box writes ShowResources alone and leaves ShowTDInfo as
    // stored. Clearing it again writes the dialog's own flag back, which undoes a page turned off
    // by the tick.
    if (dontShowAgain) {
        settings.setValue(QStringLiteral("ShowResources"), false);
        // From the second showing on, the TD page is turned off with it.
        if (showCount >= 2)
            settings.setValue(QStringLiteral("ShowTDInfo"), false);
    } else {
        settings.setValue(QStringLiteral("ShowResources"), true);
        settings.setValue(QStringLiteral("ShowTDInfo"), showTdInfo);
    }
    settings.sync();
}

void StartupHelpChoices::storeTdInfoBox(QSettings &settings, bool dontShowAgain, bool showResources)
{
    // Ticking this box turns both pages off whatever the show count; clearing it restores the
    // resources page only as far as showResources says.
    if (dontShowAgain) {
        settings.setValue(QStringLiteral("ShowTDInfo"), false);
        settings.setValue(QStringLiteral("ShowResources"), false);
    } else {
        settings.setValue(QStringLiteral("ShowTDInfo"), true);
        settings.setValue(QStringLiteral("ShowResources"), showResources);
    }
    settings.sync();
}
