/*
 * Joins the project state, the picture, the 3D canvas, the two slider panels and the two colour
 * cores by signals, so that they need not call each other. Controls write into the project state,
 * which announces changed heights and depths to panels and cores, while the cores mirror
 * selections between themselves. The methods work on the window's members as they are at the call,
 * so each has to run after the objects it connects are built. Where one signal has several direct
 * receivers, they run in the order of connection, which makes the order of some lines part of the
 * behaviour.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "filaments/FilamentLibrary.h"
#include "project/ProjectState.h"
#include "render/GLCanvas.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

// The window's connections between its components, in the order the
// constructor makes them. Connections to the window's own handlers and
// commands are made next to those handlers' groups.

void MainWindow::wireToolBarsAndDocks()
{
    ProjectState *project = projectState.get();
    // The clicked signal comes from the user only; setting the button from code does not reach the
    // project state. The toggled signal used below fires in both cases.
    if (externalBordersButton)
        connect(externalBordersButton, &QAbstractButton::clicked, project, &ProjectState::setExternalBorder);
    if (flattenFirstSliderButton)
        connect(flattenFirstSliderButton, &QAbstractButton::toggled, project, &ProjectState::SetFlattenFirstSlider);
}

void MainWindow::wirePaletteAndImageOptions()
{
    // The same button also switches the picture's own scaling in wireCanvasAndImageView, so the
    // project state and the view follow one control.
    if (pixelScalingButton)
        connect(pixelScalingButton, &QAbstractButton::toggled, projectState.get(), &ProjectState::SetFlatImageResize);
}

void MainWindow::wireRendererShutdown()
{
    // Queued: the clean-up runs once the quitting event loop turns again.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::ThreadCleanup, Qt::QueuedConnection);
}

void MainWindow::wireCanvasAndImageView()
{
    // The canvas and the picture are used without a test and must exist by now; only the optional
    // button and action are checked.
    connect(glCanvas.get(), &GLCanvas::PixelSelected, baseImage, &BaseImage::PixelReceived);
    if (pixelScalingButton)
        connect(pixelScalingButton, &QAbstractButton::toggled, baseImage, &BaseImage::SetFlatTransform);
    if (showImageAtPrintSizeAction) {
        // The picture takes over the new setting first, then the window reacts to it.
        connect(showImageAtPrintSizeAction, &QAction::toggled, baseImage, &BaseImage::SetUseImageSize);
        connect(showImageAtPrintSizeAction, &QAction::toggled, this,
                [this](bool checked) { ShowImageAtPrintSize(checked); });
    }
}

void MainWindow::wireProjectStateAndControls()
{
    // The project state and both panels have to be built before this call, as their pointers are
    // read once here and used in the connections.
    ProjectState *project = projectState.get();
    LayerSliders *colorSliders = colorCoreSliders.get();
    LayerSliders *meshSliders = meshCoreSliders.get();

    // Both panels follow the same depth and layer height, which keeps their scales alike.
    connect(project, &ProjectState::ActualDepthChanged, colorSliders, &LayerSliders::ActualDepthUpdated);
    connect(project, &ProjectState::ActualDepthChanged, meshSliders, &LayerSliders::ActualDepthUpdated);
    connect(project, &ProjectState::LayerHeightChanged, colorSliders, &LayerSliders::UpdateLayerHeights);
    connect(project, &ProjectState::LayerHeightChanged, meshSliders, &LayerSliders::UpdateLayerHeights);
    // A double-click on the picture and its "Load New Image" entry.
    connect(baseImage, &BaseImage::OpenImageFile, this, &MainWindow::on_actionImage_triggered);
    connect(ui->actionQuantize, &QAction::toggled, project, &ProjectState::SetQuantizeLayers);
    connect(ui->actionInvert_Zoom, &QAction::toggled, this, &MainWindow::InvertZoom);
    if (flipTrianglesAction)
        connect(flipTrianglesAction, &QAction::toggled, project, &ProjectState::SetCullFace);
    // Only the colour panel reports its sliders and their values to the project state; the mesh
    // panel is left out of these connections.
    connect(colorSliders, &LayerSliders::SliderAdded, project, &ProjectState::AddSlider);
    connect(colorSliders, &LayerSliders::SliderRemoved, project, &ProjectState::RemoveSlider);
    // The opposite direction: the project state asks and the panel checks its number of sliders.
    // The mesh panel gets the same request in wireCoresTogether.
    connect(project, &ProjectState::SlidersNeeded, colorSliders, &LayerSliders::CheckSliderNum);

    // Sent on Enter or when the box loses focus, not at every keystroke, so a half-typed height is
    // not applied. The signal carries no value, so the slot has to obtain the height itself.
    connect(ui->LayerHeight, &QAbstractSpinBox::editingFinished, project, &ProjectState::setLayerHeight);
    connect(ui->BaseLayerHeight, &QAbstractSpinBox::editingFinished, project, &ProjectState::setFirstLayerHeight);
    connect(ui->brightnessCompensation, &QComboBox::currentIndexChanged, project, &ProjectState::SetLuminanceFactor);
    // First the snapshot of the mode being left, then the new mode.
    connect(ui->lumMethod, &QComboBox::currentIndexChanged, this, [this] { SnapshotMeshModeChange(); });
    // Must stay below the snapshot connection. Were it made first, the project state would already
    // hold the new mode when the snapshot is taken.
    connect(ui->lumMethod, &QComboBox::currentIndexChanged, project, &ProjectState::SetLuminanceMethod);
    connect(ui->lumMixingSlider, &QAbstractSlider::valueChanged, project, &ProjectState::SetLumWeights);
    // Dragging sends sliderMoved even when the slider holds back valueChanged until release; keys
    // and changes from code send only valueChanged. While tracking is on, a drag can deliver the
    // same position through both, so the slot must tolerate repeats.
    connect(ui->lumMixingSlider, &QAbstractSlider::sliderMoved, project, &ProjectState::SetLumWeights);
    connect(ui->fullRangeBox, &QAbstractButton::toggled, project, &ProjectState::setFullRange);
    connect(ui->negativePushButton, &QAbstractButton::toggled, project, &ProjectState::SetNegative);
    connect(ui->luminanceOffsetSlider, &QAbstractSlider::valueChanged, project, &ProjectState::SetLuminanceOffset);
    connect(ui->smoothingSlider, &QAbstractSlider::valueChanged, project, &ProjectState::SetSmoothingLevel);
    connect(colorSliders, &LayerSliders::ValueUpdate, project, &ProjectState::SetSliderValues);
    // As with the other boxes here, the slot is handed the row number and not the text, so
    // reordering the entries would change what a choice means. The signal also fires when code
    // changes the row.
    connect(ui->LightTemperature, &QComboBox::currentIndexChanged, project, &ProjectState::UpdateLightColorByIndex);
    connect(ui->LightIntensity, &QAbstractSlider::valueChanged, project, &ProjectState::SetLightIntensity);
    connect(ui->modelTypeComboBox, &QComboBox::currentIndexChanged, project, &ProjectState::setFrontLit);
    connect(ui->acceptTransparent, &QAbstractButton::toggled, project, &ProjectState::setTransparency);
    connect(ui->depthModeBox, &QComboBox::currentIndexChanged, project, &ProjectState::SetDepthMode);
    connect(ui->flattenButton, &QAbstractButton::toggled, project, &ProjectState::setFlattenLighting);
    connect(ui->bwToleranceSlider, &QAbstractSlider::valueChanged, project, &ProjectState::SetTolerance);
    connect(ui->invertPopOrderButton, &QAbstractButton::toggled, project, &ProjectState::SetInvertColorPopOrder);
    connect(ui->strictToleranceButton, &QAbstractButton::toggled, project, &ProjectState::SetStrictTolerance);
    connect(ui->extraGapSlider, &QSpinBox::valueChanged, project, &ProjectState::SetExtraGap);
}

// Called for one core together with the panel it draws. The comparison with colorCore below works
// only if that member is already assigned when the colour core is passed in; otherwise its picture
// highlights and saturation switch are not connected.
void MainWindow::wireColorCoreWhileBuilt(ColorCoreControl *core, LayerSliders *sliders)
{
    ProjectState *project = projectState.get();
    connect(project, &ProjectState::ActualDepthChanged, core, &ColorCoreControl::ActualHeightUpdated);
    connect(project, &ProjectState::LayerHeightChanged, core, &ColorCoreControl::LayerHeightUpdated);
    // These three come from the core's own panel, so a change of colour or a slider added or
    // removed there reaches this core and not the other one.
    connect(sliders, &LayerSliders::ColorsChanged, core, &ColorCoreControl::ColorsUpdated);
    connect(sliders, &LayerSliders::SliderAdded, core, &ColorCoreControl::SliderAdded);
    connect(sliders, &LayerSliders::SliderRemoved, core, &ColorCoreControl::SliderDeleted);
    // FindColor goes to the window's filament match with the library
    // commands. The mesh core's highlights and saturation switch follow in
    // the crosswise group.
    if (core == colorCore) {
        // Made for the colour core only. The mesh core receives the same signals from
        // wireCoresTogether, and connecting it here as well would deliver each of them twice.
        connect(baseImage, &BaseImage::HighlightLayer, core, &ColorCoreControl::HighlightLayer);
        connect(baseImage, &BaseImage::HighlightMM, core, &ColorCoreControl::HighlightAtHeight);
        if (showColorSaturationAction)
            connect(showColorSaturationAction, &QAction::toggled, core, &ColorCoreControl::setShowSaturation);
    }
}

void MainWindow::wireCoresTogether()
{
    // Everything here runs across the two sides, so both cores and both panels must exist before
    // the call.
    ProjectState *project = projectState.get();
    LayerSliders *colorSliders = colorCoreSliders.get();
    LayerSliders *meshSliders = meshCoreSliders.get();

    // Both cores write to the same mask in the project state, so the latest request counts,
    // whichever core it came from.
    connect(meshCore, &ColorCoreControl::LayerMask, project, &ProjectState::SetMaskedLayer);
    connect(colorCore, &ColorCoreControl::LayerMask, project, &ProjectState::SetMaskedLayer);
    connect(meshCore, &ColorCoreControl::FullLayerMask, project, &ProjectState::SetMaskLayers);
    connect(colorCore, &ColorCoreControl::FullLayerMask, project, &ProjectState::SetMaskLayers);
    // The cores are told of new heights before the panels adjust their slider ranges, because
    // direct slots run in this order.
    connect(project, &ProjectState::HeightUpdated, colorCore, &ColorCoreControl::UpdateHeights);
    connect(project, &ProjectState::HeightUpdated, meshCore, &ColorCoreControl::UpdateHeights);
    connect(project, &ProjectState::HeightUpdated, colorSliders, &LayerSliders::UpdateSliderRange);
    connect(project, &ProjectState::HeightUpdated, meshSliders, &LayerSliders::UpdateSliderRange);
    // The selection reset on height changes is one of the window's handlers.
    if (showColorSaturationAction)
        connect(showColorSaturationAction, &QAction::toggled, meshCore, &ColorCoreControl::setShowSaturation);
    connect(project, &ProjectState::BaseDepthChanged, colorCore, &ColorCoreControl::onBaseDepthChanged);
    connect(project, &ProjectState::BaseDepthChanged, meshCore, &ColorCoreControl::onBaseDepthChanged);
    // A filament picked on one panel's slider reaches the other panel.
    connect(colorSliders, &LayerSliders::FilamentChanged, meshSliders, &LayerSliders::FilamentUpdated);
    // With both directions connected, FilamentUpdated must not answer by emitting FilamentChanged
    // without end, or one choice would bounce between the panels.
    connect(meshSliders, &LayerSliders::FilamentChanged, colorSliders, &LayerSliders::FilamentUpdated);
    connect(baseImage, &BaseImage::HighlightLayer, meshCore, &ColorCoreControl::HighlightLayer);
    connect(baseImage, &BaseImage::HighlightMM, meshCore, &ColorCoreControl::HighlightAtHeight);
    // The counterpart of the colour panel's connection in wireProjectStateAndControls.
    connect(project, &ProjectState::SlidersNeeded, meshSliders, &LayerSliders::CheckSliderNum);
}

void MainWindow::wireCoresAfterByName()
{
    // A click on a core makes it the active one.
    connect(colorCore, &ColorCoreControl::SelectCore, this, &MainWindow::SetActiveCore);
    connect(meshCore, &ColorCoreControl::SelectCore, this, &MainWindow::SetActiveCore);
    // Selection and clipboard operations on one core are repeated on the
    // other; the mirror operations emit nothing, so nothing echoes back.
    connect(colorCore, &ColorCoreControl::SelectionUpdated, meshCore, &ColorCoreControl::selectionToJson);
    // Here selectionToJson is the receiving end: it is handed the selection the other core has
    // just announced.
    connect(meshCore, &ColorCoreControl::SelectionUpdated, colorCore, &ColorCoreControl::selectionToJson);
    // Both directions as sender and receiver, so that each loop below makes two connections. For
    // Copy, the first pass lets the mesh core follow the colour core and the second the reverse;
    // the seven operations make fourteen connections. The pointers are copied into the array, so
    // both cores must be built.
    const std::pair<ColorCoreControl *, ColorCoreControl *> pairs[] = {{colorCore, meshCore}, {meshCore, colorCore}};
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Copy, to, &ColorCoreControl::copySelection);
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Invert, to, &ColorCoreControl::invertSelection);
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Cut, to, &ColorCoreControl::cutSelection);
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Delete, to, &ColorCoreControl::deleteSelection);
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Insert, to, &ColorCoreControl::pasteAt);
    // The receiver is the same resetSelection that the window calls on both cores when heights
    // change.
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::Clear, to, &ColorCoreControl::resetSelection);
    for (const auto &[from, to] : pairs)
        connect(from, &ColorCoreControl::ClearCopy, to, &ColorCoreControl::clearCopy);
    // Storing comes first for a saved sample: the window's popup, connected to the same signal in
    // connectViewHandlers, reads the sample back from the library.
    connect(colorCore, &ColorCoreControl::SaveCoreSample, filamentLibrary, &FilamentLibrary::SaveCoreSample);
    connect(meshCore, &ColorCoreControl::SaveCoreSample, filamentLibrary, &FilamentLibrary::SaveCoreSample);
    // The saved-sample popup and the column-view buttons are the window's
    // handlers.
    connect(colorCore, &ColorCoreControl::AdjustStartLayer, meshCore, &ColorCoreControl::UpdateHeights);
    // The receiver is the slot that also takes the project state's new heights. As the cores are
    // joined both ways, UpdateHeights must not emit AdjustStartLayer unconditionally, or the two
    // would keep calling each other.
    connect(meshCore, &ColorCoreControl::AdjustStartLayer, colorCore, &ColorCoreControl::UpdateHeights);
}
