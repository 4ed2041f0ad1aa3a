/*
 * Connects the window to its 3D canvas, its image view and two off-screen renderers, and rebuilds
 * the preview whenever a picture or a size changes. A picture enters through SetImagePart, which
 * stores its size and pixels in the project, has CreateMeshModel replace the model, and emits
 * NewImage for the render objects. Those objects work on other threads, so their results come back
 * through queued connections to the window, the model and the image view. Control handlers mostly
 * set dirty flags on projectState and ask glCanvas to repaint, rather than rebuilding anything
 * themselves. RefreshImageDisplay fills the flat image view from a chain of cached reductions that
 * are keyed to the current picture. Picking takes a ray from the canvas, intersects it with the
 * layer planes and turns the hit into a highlight or a selection.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/AdjustmentMgr.h"
#include "image/BaseImage.h"
#include "image/OpaqueView.h"
#include "image/ZoomableLabel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "plugins/PluginSystem.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "render/AfterNextFrame.h"
#include "render/ColorAnalysisRender.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"
#include "render/MeshModelGL33.h"
#include "render/OffscreenRenderer.h"
#include "startup/AppIdentity.h"
#include "startup/UserSettings.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QButtonGroup>
#include <QColorSpace>
#include <QComboBox>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLabel>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

// The preview group: the preview model and its wiring, the render objects of
// both off-screen renderers, the 3D and image views, and the geometry,
// lighting and view controls.

namespace {

// Either limit alone turns SpotFix off, so a mesh of 5000 x 100 points is refused for its side
// although it has only 500,000 points. The area limit is 4096 * 4096 = 16,777,216 points.
constexpr int SpotFixSideLimit = 4096;
constexpr qint64 SpotFixAreaLimit = qint64(SpotFixSideLimit) * SpotFixSideLimit;

// The model's heights as a grey picture, one pixel per grid point.
QImage heightMapImage(const IMeshModel &model)
{
    // The heights must cover the whole grid before any row is read. Widening w to size_t keeps the
    // product from wrapping at 32 bits. A model without matching heights gives a null image, which
    // the caller has to test for.
    const quint32 w = model.width;
    const quint32 h = model.height;
    if (w == 0 || h == 0 || model.heights.size() < size_t(w) * h)
        return {};
    QImage image(int(w), int(h), QImage::Format_Grayscale8);
    for (quint32 r = 0; r < h; ++r) {
        // Each row is fetched with scanLine because QImage pads rows to four bytes: a picture 5
        // pixels wide has rows of 8 bytes, so one running pointer would drift.
        uchar *line = image.scanLine(int(r));
        // The heights run bottom row first; the picture shows the top first.
        const quint16 *row = model.heights.data() + size_t(h - 1 - r) * w;
        // The high byte of the 16-bit height becomes the grey value: 65535 gives 255, 256 gives 1,
        // and everything below 256 gives 0.
        for (quint32 c = 0; c < w; ++c)
            line[c] = uchar(row[c] >> 8);
    }
    return image;
}

// "1.50" for 50: the light-intensity factor as its label shows it.
QString intensityText(int value)
{
    return QStringLiteral("%1").arg(double(1.0f + float(value) / 100.0f), 3, 'f', 2);
}

} // namespace

// ---------------------------------------------------------------- wiring

void MainWindow::connectPreviewCommands()
{
    // The renderers report their render objects from their own threads.
    for (OffscreenRenderer *renderer : {editRenderer, matchRenderer}) {
        if (!renderer)
            continue;
        // Queued, so that the slot runs on the window's thread, where it may touch widgets and
        // make further connections.
        connect(renderer, &OffscreenRenderer::RenderObjectAdded, this, &MainWindow::RenderObjectAdded,
                Qt::QueuedConnection);
        // The signal carries the surface and its format but not its owner, so the lambda captures
        // the renderer that must be stopped meanwhile. It is queued because an offscreen surface
        // has to be created on the GUI thread.
        connect(renderer->displayFilter(), &DisplayEventFilter::SurfaceInvalidated, this,
                [this, renderer](QOffscreenSurface *surface, QSurfaceFormat format) {
                    surfaceInvalidated(renderer, surface, format);
                },
                Qt::QueuedConnection);
    }
    connect(qApp, &QGuiApplication::screenAdded, this, [](QScreen *screen) {
        qWarning().noquote() << "DISPLAY: Screen added:" << (screen ? screen->name() : QString());
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [](QScreen *screen) {
        qWarning().noquote() << "DISPLAY: Screen removed:" << (screen ? screen->name() : QString());
    });

    if (reloadShadersShortcut)
        connect(reloadShadersShortcut, &QShortcut::activated, this, &MainWindow::ReloadShaders);
    connect(glCanvas.get(), &GLCanvas::EyeRay, this, &MainWindow::CalculateMeshIntersection, Qt::QueuedConnection);
    connect(glCanvas.get(), &GLCanvas::FlattenSelection, this, &MainWindow::FlattenSelection, Qt::QueuedConnection);
    // buttonToggled fires for the button that goes off as well as for the one that goes on. The
    // slot takes only the button and sorts the two cases out itself.
    if (lightingButtonGroup)
        connect(lightingButtonGroup, &QButtonGroup::buttonToggled, this, &MainWindow::on_lightingButton_toggled);
    // The sliders and the canvas share one pair of handlers. These decide by the cursor position,
    // not by the sender, which view is meant.
    connect(colorCoreSliders.get(), &LayerSliders::middleMousePressed, this, &MainWindow::MiddleMousePressed);
    connect(colorCoreSliders.get(), &LayerSliders::middleMouseReleased, this, &MainWindow::MiddleMouseReleased);
    connect(glCanvas.get(), &GLCanvas::middleMousePressed, this, &MainWindow::MiddleMousePressed);
    connect(glCanvas.get(), &GLCanvas::middleMouseReleased, this, &MainWindow::MiddleMouseReleased);

    ProjectState *project = projectState.get();
    connect(project, &ProjectState::ActualDepthChanged, this, &MainWindow::SetActualDepth);
    connect(project, &ProjectState::NegativeToggled, this, &MainWindow::negative_toggled);
    connect(project, &ProjectState::Redraw, this, &MainWindow::update_canvas, Qt::QueuedConnection);
    // The relief is drawn in the predicted colours: every new prediction (a
    // filament dropped, a slider moved, another light) repaints it.
    for (LayerSliders *sliders : {colorCoreSliders.get(), meshCoreSliders.get()})
        connect(sliders, &LayerSliders::ColorsChanged, this, &MainWindow::update_canvas);
    connect(project, &ProjectState::HeightUpdated, this, &MainWindow::HeightChanged);
    connect(ui->bwToleranceSlider, &QAbstractSlider::valueChanged, this, &MainWindow::ToleranceSliderChanged);
    connect(ui->invertPopOrderButton, &QAbstractButton::toggled, this, &MainWindow::InvertStatusChanged);
    connect(ui->extraGapSlider, &QSpinBox::valueChanged, this, &MainWindow::SetExtraGap);

    // The canvas and the image view live as long as the window: their
    // SpotFix signals are joined once, not per preview model.
    GLCanvas *canvas = glCanvas.get();
    // Requests run from the canvas to baseImage in this block; the resulting masks and the
    // selection come back through the connections that start at SpotFixMaskChanged.
    connect(canvas, &GLCanvas::RegionToleranceChanged, baseImage, &BaseImage::setRegionTolerance);
    connect(canvas, &GLCanvas::CaptureSpotFix, baseImage, &BaseImage::captureSpotFix);
    connect(canvas, &GLCanvas::DeselectSpotFix, baseImage, &BaseImage::deselectSpotFix);
    connect(canvas, &GLCanvas::SelectSpotFix, baseImage, &BaseImage::selectSpotFix);
    connect(canvas, &GLCanvas::FreezeSpotFix, baseImage, &BaseImage::onFreezeSpotFix);
    connect(canvas, &GLCanvas::AddSpotFixRegion, baseImage, &BaseImage::onAddSpotFixRegion);
    connect(canvas, &GLCanvas::DeleteSpotFix, baseImage, &BaseImage::onDeleteSpotFix);
    connect(canvas, &GLCanvas::SpotFixUndo, baseImage, &BaseImage::spotFixUndo);
    connect(canvas, &GLCanvas::SpotFixRedo, baseImage, &BaseImage::spotFixRedo);
    connect(canvas, &GLCanvas::AdjustSpotFixDelta, baseImage, &BaseImage::adjustSpotFixDelta);
    connect(canvas, &GLCanvas::SetSpotFixFlattenMode, baseImage,
            [this](int id, FlattenMode mode) { baseImage->setSpotFixFlattenMode(id, int(mode)); });
    connect(canvas, &GLCanvas::ToggleSpotFixFlatten, baseImage, &BaseImage::toggleSpotFixFlatten);
    connect(canvas, &GLCanvas::ToggleSpotFixInsideLoop, baseImage, &BaseImage::toggleSpotFixInsideLoop);
    connect(baseImage, &BaseImage::SpotFixMaskChanged, canvas, &GLCanvas::setSpotFixMasks);
    connect(baseImage, &BaseImage::SpotFixHoverMaskChanged, canvas, &GLCanvas::setSpotFixHoverMask);
    connect(baseImage, &BaseImage::SpotFixSelectionChanged, canvas, &GLCanvas::setSelectedSpotFix);
    connect(baseImage, &BaseImage::hoverReadyChanged, canvas, [canvas](bool ready) { canvas->setHoverReady(ready); });

    // The plugin host hears of each preview model and may replace the picture.
    if (plugins && plugins->host) {
        PluginHost *host = plugins->host.get();
        connect(this, &MainWindow::MeshCreated, host, &PluginHost::meshCreated);
        connect(this, &MainWindow::MeshDestroyed, host, &PluginHost::meshDestroyed);
        // A picture a plugin hands back replaces the one shown between
        // document commands, and only in the document it was made from.
        connect(
            host, &PluginHost::SetImageWithSize, this,
            [this](QSizeF size, QImage image) {
                runForDocument(documentGeneration, QStringLiteral("a plugin's picture"),
                               [this, size, image] { SetImagePart(size, image); });
            },
            Qt::QueuedConnection);
    }

    // Renderer threads read this copy of the edit button, never the button.
    imageEditOn.store(ui->imageEdit->isChecked());

    // The view starts in the lighting of the checked button.
    glCanvas->setLightingMode(checkedLightingMode());
    // The label is filled here because valueChanged does not fire for the value the slider already
    // has.
    ui->IntensityValue->setText(intensityText(ui->LightIntensity->value()));
}

// Gives the canvas mode for the checked button: 2 for lightingButton, 1 for backLitButton, 3 for
// glowLitButton and 0 when none of them is checked. on_lightingButton_toggled assigns the same
// numbers, so the two must change together. glowLitButton may be null.
int MainWindow::checkedLightingMode() const
{
    if (ui->lightingButton->isChecked())
        return 2;
    if (ui->backLitButton->isChecked())
        return 1;
    if (glowLitButton && glowLitButton->isChecked())
        return 3;
    return 0;
}

// ---------------------------------------------------------------- preview model

void MainWindow::CreateMeshModel()
{
    ProjectState *project = projectState.get();
    project->geometryDirty = true;
    project->luminanceDirty = true;
    project->heightsDirty = false;

    // The picture scaled to the grid outlives the model it was made for.
    MeshModel::ScaledSource scaled;
    // The cast yields null when there is no model or when it is of another type, and scaled then
    // stays empty. The cache has to be fetched here, before the old model is deleted below.
    if (auto *previous = dynamic_cast<MeshModel *>(meshModel))
        scaled = previous->scaledSourceCache();
    // A snapshot's picture comes scaled from the pool, where it was read.
    if (!preparedGridScaled.isNull() && preparedGridKey == currentImage.cacheKey())
        scaled = {preparedGridScaled, preparedGridKey, preparedGridSize, preparedGridFlat};
    // The prepared picture is offered once. It is dropped whether or not its key matched, so it
    // cannot linger until a later picture.
    preparedGridScaled = QImage();
    preparedGridKey = 0;
    // The canvas and the image view give up their pointers before the model is deleted.
    // MeshDestroyed goes out only after meshModel is null, so its listeners cannot reach the dead
    // object through the window.
    if (meshModel) {
        glCanvas->removePaintable(meshModel);
        baseImage->setMeshModel(nullptr);
        ui->label_5->setText(tr("Height"));
        ui->label_4->setText(tr("Width"));
        // Deleting the model ends every connection it has.
        delete meshModel;
        meshModel = nullptr;
        emit MeshDestroyed();
    }

    CheckMinDetail();

    // The point budget is worked out anew for each model, so a changed triangle setting takes
    // effect with the next picture.
    auto *model = new MeshModelGL33(projectState, previewPointBudget());
    model->adoptScaledSource(std::move(scaled));
    meshModel = model;

    connect(colorMatchRender.get(), &ColorMatchRender::ColorMatched, model,
            [model](qulonglong key, QImage image) { model->NewColorMatch(QString::number(key), image); },
            Qt::QueuedConnection);
    connect(model, &IMeshModel::LuminanceUpdated, this, &MainWindow::HandleLuminanceUpdate, Qt::QueuedConnection);
    connect(model, &IMeshModel::LuminanceUpdated, baseImage, &BaseImage::invalidateRegionMap, Qt::QueuedConnection);
    connect(model, &IMeshModel::MeshHeightsUpdated, baseImage, &BaseImage::invalidateRegionMap,
            Qt::QueuedConnection);

    // The project and the canvas outlive the model, so their connections do not end with it.
    // Without the disconnect, one change after the third picture would run the handler three
    // times. The call drops every connection from this signal to the window, including one made
    // elsewhere.
    disconnect(project, &ProjectState::SpotFixesChanged, this, nullptr);
    connect(project, &ProjectState::SpotFixesChanged, this, [this] {
        ProjectState *state = projectState.get();
        state->luminanceDirty = true;
        state->meshRefresh = true;
        state->StartRedrawTimer();
        glCanvas->refreshSpotFixList(state->spotFixes);
    });
    disconnect(glCanvas.get(), &GLCanvas::SpotFixModeChanged, this, nullptr);
    connect(glCanvas.get(), &GLCanvas::SpotFixModeChanged, this, [this](bool enabled) {
        if (!enabled)
            return;
        // The sides are widened to 64 bits so that their product cannot overflow. Without a model
        // both are 0, which passes the limits, and the list is then simply refreshed.
        const qint64 w = meshModel ? qint64(meshModel->width) : 0;
        const qint64 h = meshModel ? qint64(meshModel->height) : 0;
        if (w > SpotFixSideLimit || h > SpotFixSideLimit || w * h > SpotFixAreaLimit) {
            glCanvas->refreshSpotFixList({});
            glCanvas->updateSpotFixButtonStyle(false);
            QMessageBox::warning(this, tr("SpotFix Unavailable"),
                                 tr("SpotFix is disabled for very large meshes because the overlay mask becomes "
                                    "too large and performance degrades sharply.\n\nCurrent luminance size: %1 x "
                                    "%2\nSpotFix limit: %3 x %3")
                                     .arg(w)
                                     .arg(h)
                                     .arg(SpotFixSideLimit),
                                 QMessageBox::Ok);
            // The message says the mode is off: leave it.
            if (glCanvas->isSpotFixMode())
                glCanvas->exitSpotFixMode();
        } else {
            glCanvas->refreshSpotFixList(projectState->spotFixes);
        }
    });

    // Queued: the model raises its detail while it builds the grid, inside a
    // paint and under its lock. The notice is modal; shown from there, its
    // event loop would paint the model again and wait on that same lock.
    connect(model, &IMeshModel::MinDetailUpdated, ui->detailSize, &QDoubleSpinBox::setValue,
            Qt::QueuedConnection);
    connect(
        model, &IMeshModel::MinDetailUpdated, this, [this](double detail) { AlertMinDetailIncrease(float(detail)); },
        Qt::QueuedConnection);
    connect(model, &IMeshModel::SizeUpdated, colorMatchRender.get(), &ImageRenderer::OutputSizeUpdate,
            Qt::QueuedConnection);
    connect(model, &IMeshModel::SizeUpdated, baseImage, &BaseImage::UpdateDisplayImageSize);
    connect(model, &IMeshModel::SelectionChanged, this, &MainWindow::SelectionUpdated);
    connect(model, &IMeshModel::OverlayText, glCanvas.get(), &GLCanvas::setOverlayText);
    // Five significant digits are shown, so a width of 123.456 reads "Width (123.46)".
    // CreateMeshModel puts the plain captions back when the model goes.
    connect(model, &IMeshModel::HeightWidthUpdated, this, [this](QSizeF size) {
        ui->label_4->setText(tr("Width") + QStringLiteral(" (") + QString::number(size.width(), 'g', 5)
                             + QStringLiteral(")"));
        ui->label_5->setText(tr("Height") + QStringLiteral(" (") + QString::number(size.height(), 'g', 5)
                             + QStringLiteral(")"));
    });
    // Queued: by the time it is delivered another picture may have replaced
    // this model; the plugins hear only of the model that is current.
    const QPointer<IMeshModel> created(model);
    connect(
        model, &IMeshModel::MeshHeightsUpdated, this,
        [this, created] {
            // The QPointer turns null when its model is deleted, so a newer model that happens to
            // get the same address is not mistaken for the old one.
            if (created && created.data() == meshModel)
                emit MeshCreated(created.data());
        },
        Qt::QueuedConnection);
    if (plugins && plugins->host) {
        PluginHost *host = plugins->host.get();
        connect(model, &IMeshModel::MeshHeightsUpdated, host,
                [host] { host->ReceiveEvent(QStringLiteral("MeshUpdated")); });
        connect(model, &IMeshModel::LuminanceUpdated, host,
                [host] { host->ReceiveEvent(QStringLiteral("LuminanceUpdated")); });
    }

    // The grid is built only after the connections above exist, so signals sent during the build
    // find their receivers. The bounds read further down depend on it.
    model->generateMesh();

    // The mixing controls belong to the entries at positions 2, 5 and 6 of lumMethod. Reordering
    // the combo box entries means changing these numbers too.
    const int method = ui->lumMethod->currentIndex();
    const bool mixing = method == 2 || method == 5 || method == 6;
    ui->lumMixingSlider->setVisible(mixing);
    ui->MaxChannelLabel->setVisible(mixing);
    ui->StandardLabel->setVisible(mixing);
    ui->lumMixingSlider->setEnabled(mixing);
    ui->LayerHeight->setEnabled(true);
    ui->BaseLayerHeight->setEnabled(true);

    // The window keeps its own copy of the corners, emptied first so that those of the previous
    // model do not pile up.
    modelBounds.clear();
    for (const GeometryPoint &corner : model->bounds())
        modelBounds.push_back(QVector3D_D{corner.x, corner.y, corner.z});

    ui->IntensityValue->setText(intensityText(ui->LightIntensity->value()));
    if (ui->modelTypeComboBox->currentIndex() == 0 || ui->backLitButton->isChecked())
        colorCoreSliders->CalculateColorBlends();

    for (QWidget *widget : {static_cast<QWidget *>(ui->widthInMM), static_cast<QWidget *>(ui->heightInMM)})
        widget->setEnabled(true);
    for (QAction *action : {ui->actionExport_STL, ui->actionClose, ui->actionSave, ui->actionSave_Project_As,
                            ui->actionReloadImage})
        action->setEnabled(true);

    // The views receive the model last, when it is built and wired, so no paint can meet it half
    // prepared.
    baseImage->setMeshModel(model);
    glCanvas->addPaintable(model);
}

// Tests the size and detail shown in the boxes against the triangle budget and raises the detail
// when they do not fit. The numbers come from the widgets, not from the project, so callers set
// both size boxes first. The budget rule belongs to the model, so nothing is checked without one.
void MainWindow::CheckMinDetail()
{
    if (!meshModel)
        return;
    const float height = float(ui->heightInMM->value());
    const float width = float(ui->widthInMM->value());
    const float detail = float(ui->detailSize->value());
    if (meshModel->fitsTriangleBudget(height, width, detail))
        return;
    const float minimum = meshModel->minimumDetail(height, width);
    {
        // Signals are blocked so that this correction does not pass for an entry by the user. The
        // box rounds to its own decimals, which is why its value is read back for the project
        // below instead of using minimum.
        const QSignalBlocker block(ui->detailSize);
        ui->detailSize->setValue(minimum);
    }
    // The project takes the detail the notice announces; otherwise the
    // preview, built at the old detail, would find the same size too large
    // and raise it again with a second notice.
    projectState->SetMinDetail(ui->detailSize->value());
    AlertMinDetailIncrease(minimum);
}

// Runs a modal box and returns only when it is closed. Events are handled meanwhile, so a caller
// must have its state consistent beforehand. The detail is shown with three significant digits:
// 0.12345 appears as 0.123.
void MainWindow::AlertMinDetailIncrease(float detail)
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setText(tr("The combination of size and detail exceeds the maximum number of triangles allowed."));
    box.setInformativeText(QStringLiteral("Increasing Min Detail to ") + QString::number(double(detail), 'g', 3)
                           + QStringLiteral("mm to Compensate"));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

// Asks for new results without a new picture. UpdateImage makes the edit object render again, and
// the match object too unless editing is on. It is sent only while colour matching is active,
// whereas the canvas repaints in either case.
void MainWindow::QueueViewUpdate()
{
    if (colorMatchRender && colorMatchRender->isActive())
        emit UpdateImage();
    glCanvas->update();
}

// Also called by SetImagePart for each new picture. Without a model the angles and the flat view
// are still reset; only the fitting of the 3D view is left out.
void MainWindow::on_resetView_released()
{
    if (meshModel)
        glCanvas->fitViewToModel(meshModel);
    glCanvas->yaw = 0.0;
    glCanvas->pitch = 0.0;
    glCanvas->update();
    baseImage->displayLabel()->fitToView(true);
}

// ---------------------------------------------------------------- render objects

void MainWindow::RenderObjectAdded(IRenderObject *robj)
{
    // Finds out which object was reported by comparing addresses and runs the matching wiring
    // method; an unknown object is ignored. The connections made there are not unique, so
    // reporting the same object twice would deliver each of its signals twice.
    if (!robj)
        return;
    if (imageEditRender && robj == static_cast<IRenderObject *>(imageEditRender.get()))
        connectImageEditRender();
    else if (colorAnalysisRender && robj == static_cast<IRenderObject *>(colorAnalysisRender.get()))
        connectColorAnalysisRender();
    else if (colorMatchRender && robj == static_cast<IRenderObject *>(colorMatchRender.get()))
        connectColorMatchRender();
    else if (robj == static_cast<IRenderObject *>(baseImage->colorMatchRender()))
        connectImageViewMatchRender();
}

// Joins the edit object to the window: new pictures and control changes go in, and the edited
// picture goes to the project and to the image view.
void MainWindow::connectImageEditRender()
{
    ImageEditRender *edit = imageEditRender.get();
    OffscreenRenderer *renderer = editRenderer;
    // The connections below name the renderer as context object and are queued, so this lambda
    // runs on the renderer's thread and not on the thread of the slider or button.
    const auto render = [renderer, edit] { renderer->renderObject(edit); };
    connect(this, &MainWindow::NewImage, edit, qOverload<SVGImage>(&ImageRenderer::ImageUpdated),
            Qt::QueuedConnection);
    connect(this, &MainWindow::RebuildRenderObjectShaders, edit, &ImageRenderer::RebuildShaders,
            Qt::QueuedConnection);
    connect(this, &MainWindow::UpdateImage, renderer, render, Qt::QueuedConnection);
    connect(
        edit, &ImageEditRender::ImageEdited, this,
        [this](QImage image) {
            // The project holds a bare pointer to its picture, so the pixels are copied into a
            // member that stays in place after the slot returns. From here on the project reads
            // editedImage instead of workingImage.
            editedImage = image.copy();
            projectState->image = &editedImage;
            // While colour matching is active the model takes its picture from ColorMatched
            // through NewColorMatch, so the edited picture does not mark the luminance dirty here.
            if (!colorMatchRender->isActive()) {
                projectState->luminanceDirty = true;
                glCanvas->update();
            }
        },
        Qt::QueuedConnection);
    connect(edit, &ImageEditRender::ImageEdited, baseImage, &BaseImage::EditedImage, Qt::QueuedConnection);
    connect(ui->luminanceOffsetSlider, &QAbstractSlider::valueChanged, renderer, [render](int) { render(); },
            Qt::QueuedConnection);
    connect(ui->fullRangeBox, &QAbstractButton::toggled, renderer, [render](bool) { render(); },
            Qt::QueuedConnection);
}

void MainWindow::connectColorAnalysisRender()
{
    ColorAnalysisRender *analysis = colorAnalysisRender.get();
    OffscreenRenderer *renderer = editRenderer;
    // The analysis of a new or edited picture waits for the 3D view's frame
    // of it; only the latest picture asked for is analysed.
    if (!analysisAfterFrame)
        analysisAfterFrame = new AfterNextFrame(glCanvas.get(), this);
    // The request may run well after this method has returned, so it holds a guarded pointer that
    // becomes null if the analysis object is gone by then.
    const QPointer<ColorAnalysisRender> target = analysis;
    // The generic parameter lets one lambda serve both NewImage, which carries an SVGImage, and
    // ImageEdited, which carries a QImage. Once the frame is done, the call is queued to the
    // thread of the analysis object.
    const auto analyseAfterFrame = [this, target](auto image) {
        analysisAfterFrame->request([target, image] {
            if (target)
                QMetaObject::invokeMethod(target, [target, image] { target->ImageUpdated(image); },
                                          Qt::QueuedConnection);
        });
    };
    // NewImage is emitted by the window itself and needs no queue. ImageEdited comes from the
    // renderer's side and is queued, so that analysisAfterFrame is used from the window's thread
    // only.
    connect(this, &MainWindow::NewImage, this, [analyseAfterFrame](SVGImage image) { analyseAfterFrame(image); });
    connect(imageEditRender.get(), &ImageEditRender::ImageEdited, this,
            [analyseAfterFrame](QImage image) { analyseAfterFrame(image); }, Qt::QueuedConnection);
    connect(analysis, &ColorAnalysisRender::ColorAnalysisComplete, baseImage, &BaseImage::AnalysisImage,
            Qt::QueuedConnection);
    connect(baseImage, &BaseImage::ReloadShader, renderer, [renderer, analysis] { renderer->resetShaders(analysis); },
            Qt::QueuedConnection);
    connect(baseImage, &BaseImage::ValueChanged, renderer, [renderer, analysis] { renderer->renderObject(analysis); },
            Qt::QueuedConnection);
}

void MainWindow::connectColorMatchRender()
{
    ColorMatchRender *match = colorMatchRender.get();
    ImageEditRender *edit = imageEditRender.get();
    OffscreenRenderer *renderer = matchRenderer;
    connect(this, &MainWindow::RebuildRenderObjectShaders, match, &ImageRenderer::RebuildShaders,
            Qt::QueuedConnection);
    // The original picture goes to matching only while the edit object is inactive. The test runs
    // when the signal is delivered, not when it is sent, so SetImagePart sets the active states
    // before it emits NewImage.
    connect(
        this, &MainWindow::NewImage, match,
        [match, edit](SVGImage image) {
            if (!edit || !edit->isActive())
                match->ImageUpdated(image);
        },
        Qt::QueuedConnection);
    // Runs on the renderer thread: the edit state comes from the flag the GUI
    // thread keeps, never from the button.
    connect(
        this, &MainWindow::UpdateImage, renderer,
        [this, renderer, match] {
            if (!imageEditOn.load())
                renderer->renderObject(match);
        },
        Qt::QueuedConnection);
    // The colour table lives on the GUI thread: copy it here, hand the copy over.
    connect(meshCoreSliders.get(), &LayerSliders::ColorsChanged, this,
            [match](int layers, float *colors, int offset, int layersPerBlendType) {
                std::vector<float> copy = ColorMatchRender::copyColors(layers, colors, layersPerBlendType);
                QMetaObject::invokeMethod(
                    match,
                    [match, layers, copy = std::move(copy), offset, layersPerBlendType] {
                        match->ColorsUpdated(layers, copy, offset, layersPerBlendType);
                    },
                    Qt::QueuedConnection);
            });
    connect(this, &MainWindow::ProjectLoading, match, &ColorMatchRender::ProjectLoading, Qt::QueuedConnection);
    connect(baseImage, &BaseImage::ReloadShader, renderer, [renderer, match] { renderer->resetShaders(match); },
            Qt::QueuedConnection);
    connect(baseImage, &BaseImage::ValueChanged, renderer, [renderer, match] { renderer->renderObject(match); },
            Qt::QueuedConnection);
    connect(meshCore, &ColorCoreControl::LayerMask, match, &ColorMatchRender::LayerMaskUpdate, Qt::QueuedConnection);
    // A FragmentDrop from either core runs the same slot as the start of a project load.
    connect(meshCore, &ColorCoreControl::FragmentDrop, match, &ColorMatchRender::ProjectLoading,
            Qt::QueuedConnection);
    connect(meshCore, &ColorCoreControl::FullLayerMask, match, &ColorMatchRender::ReplaceLayerMask,
            Qt::QueuedConnection);
    connect(colorCore, &ColorCoreControl::FragmentDrop, match, &ColorMatchRender::ProjectLoading,
            Qt::QueuedConnection);
    connect(this, &MainWindow::NewDepthMap, match, &ColorMatchRender::SetDepthMap, Qt::QueuedConnection);
    connect(this, &MainWindow::ClearDepthMap, match, &ColorMatchRender::ClearDepthMap, Qt::QueuedConnection);
    if (tenthsSlider)
        connect(tenthsSlider, &QAbstractSlider::valueChanged, match, &ColorMatchRender::SetColorMatchThreshold,
                Qt::QueuedConnection);
}

// Wires the small match object that belongs to the image view. baseImage sends a picture with
// NewPixel, the object matches it against the same colour table and layer masks as the large one,
// and the answer returns to PixelMatched.
void MainWindow::connectImageViewMatchRender()
{
    ColorMatchRender *pixel = baseImage->colorMatchRender();
    OffscreenRenderer *renderer = matchRenderer;
    // The output is fixed at 5 x 5 pixels, unlike that of the large match object, which follows
    // the model's SizeUpdated. The call is queued so that the size is set on the object's own
    // thread.
    QMetaObject::invokeMethod(pixel, [pixel] { pixel->OutputSizeUpdate(QSize(5, 5)); }, Qt::QueuedConnection);
    connect(meshCoreSliders.get(), &LayerSliders::ColorsChanged, this,
            [pixel](int layers, float *colors, int offset, int layersPerBlendType) {
                std::vector<float> copy = ColorMatchRender::copyColors(layers, colors, layersPerBlendType);
                QMetaObject::invokeMethod(
                    pixel,
                    [pixel, layers, copy = std::move(copy), offset, layersPerBlendType] {
                        pixel->ColorsUpdated(layers, copy, offset, layersPerBlendType);
                    },
                    Qt::QueuedConnection);
            });
    connect(baseImage, &BaseImage::NewPixel, pixel, qOverload<QImage>(&ImageRenderer::ImageUpdated),
            Qt::QueuedConnection);
    connect(pixel, &ColorMatchRender::ColorMatched, baseImage, &BaseImage::PixelMatched, Qt::QueuedConnection);
    connect(baseImage, &BaseImage::ReloadShader, renderer, [renderer, pixel] { renderer->resetShaders(pixel); },
            Qt::QueuedConnection);
    connect(meshCore, &ColorCoreControl::LayerMask, pixel, &ColorMatchRender::LayerMaskUpdate, Qt::QueuedConnection);
    connect(meshCore, &ColorCoreControl::FullLayerMask, pixel, &ColorMatchRender::ReplaceLayerMask,
            Qt::QueuedConnection);
}

// ---------------------------------------------------------------- surfaces

void MainWindow::surfaceInvalidated(OffscreenRenderer *renderer, QOffscreenSurface *surface, QSurfaceFormat format)
{
    // No pass starts on the surface while it is re-made.
    renderer->setSurfaceInvalid(true);
    // The format delivered with the signal is used for the new surface. A null surface is left
    // alone by the call and counts as unusable below, so the renderer stays stopped.
    RecreateSurface(surface, format);
    // A renderer without a usable surface stays stopped: it tries again at
    // the next display change instead of drawing into nothing.
    const bool usable = surface && surface->isValid();
    renderer->setSurfaceInvalid(!usable);
}

void MainWindow::RecreateSurface(QOffscreenSurface *surface, QSurfaceFormat format)
{
    qDebug() << "Surface Invalidation received.  Recreating surface: " << surface;
    if (!surface)
        return;
    // The order matters: a format set on an offscreen surface takes effect only at the next
    // create, so the old platform surface has to go first.
    surface->destroy();
    surface->setFormat(format);
    surface->create();
    qDebug() << "Created surface: " << surface;
    if (!surface->isValid())
        qWarning() << "Failed to recreate offscreen surface — the renderer stays stopped until the next display "
                      "change";
}

// Marks the luminance dirty and repaints for the canvas side, then has the edit and match objects
// rebuild their shaders through queued calls on their own threads.
void MainWindow::ReloadShaders()
{
    projectState->luminanceDirty = true;
    glCanvas->update();
    emit RebuildRenderObjectShaders();
}

void MainWindow::update_canvas()
{
    glCanvas->update();
}

// Runs after canvas redraws until a new picture counts as loaded. SetImagePart makes the
// connection and the last line here removes it, so later redraws cost nothing.
void MainWindow::MeshLoaded()
{
    // With colour matching active the first two redraws are only counted: the count goes from 0 to
    // 1, then to 2, and the third redraw passes. Without matching the first redraw is enough.
    if (colorMatchRender && colorMatchRender->isActive() && meshRedrawCount < 2) {
        ++meshRedrawCount;
        return;
    }
    // The count returns to 0 together with the pending flag, so the next picture waits for its own
    // two redraws.
    if (meshLoadPending) {
        UpdateAutoSave();
        meshLoadPending = false;
        meshRedrawCount = 0;
    }
    emit MeshFullyLoaded();
    disconnect(glCanvas.get(), &GLCanvas::redrawn, this, &MainWindow::MeshLoaded);
}

// ---------------------------------------------------------------- views

void MainWindow::MiddleMousePressed()
{
    // The cursor position decides which view reacts. Over the image view, holding the button shows
    // the height picture in place of the colours.
    if (baseImage->rect().contains(baseImage->mapFromGlobal(QCursor::pos()))) {
        RefreshImageDisplay(true);
        return;
    }
    int mode;
    // Shift compares the two lit views: from lightingButton (mode 2) it shows mode 1, and from
    // backLitButton (mode 1) it shows mode 2. The glow view keeps 3, and the slicer view falls
    // back on the lit mode used last.
    if (QGuiApplication::keyboardModifiers() & Qt::ShiftModifier) {
        if (ui->lightingButton->isChecked())
            mode = 1;
        else if (ui->backLitButton->isChecked())
            mode = 2;
        else if (glowLitButton && glowLitButton->isChecked())
            mode = 3;
        else
            mode = litMode;
    } else {
        // Without Shift the press swaps sliced and lit: the slicer view shows the last lit mode,
        // and any other view shows mode 0.
        mode = ui->slicerViewButton->isChecked() ? litMode : 0;
    }
    glCanvas->setLightingMode(mode);
    glCanvas->update();
}

void MainWindow::MiddleMouseReleased()
{
    if (baseImage->rect().contains(baseImage->mapFromGlobal(QCursor::pos()))) {
        RefreshImageDisplay(false);
        return;
    }
    // The press changed only the canvas and left the buttons alone, so the checked button still
    // tells which mode to return to.
    glCanvas->setLightingMode(checkedLightingMode());
    glCanvas->update();
}

// Shrinks a size to the largest print the settings allow and keeps its proportions. A size that
// fits, or a window without settings, gets the values back unchanged.
QSizeF MainWindow::fittedToLargestPrint(double widthMm, double heightMm) const
{
    if (!userSettings)
        return {widthMm, heightMm};
    const double maxWidth = userSettings->maximumWidthMM;
    const double maxHeight = userSettings->maximumHeightMM;
    if (widthMm <= maxWidth && heightMm <= maxHeight)
        return {widthMm, heightMm};
    // The side that exceeds its limit more sets the factor for both. With limits of 200 x 200, a
    // size of 400 x 300 gives max(2, 1.5) = 2 and becomes 200 x 150.
    const double factor = std::max(widthMm / maxWidth, heightMm / maxHeight);
    return {widthMm / factor, heightMm / factor};
}

// Predicts the value a spin box would hold after setValue without touching the box. A null box
// leaves the value as it is.
double MainWindow::heldByBox(const QDoubleSpinBox *box, double value)
{
    if (!box)
        return value;
    // Rounding goes through text with the box's own number of decimals: 12.3456 in a box with two
    // decimals becomes 12.35.
    const double rounded = QString::number(value, 'f', box->decimals()).toDouble();
    // std::clamp requires that the lower bound does not exceed the upper one. The inner max
    // guarantees this, and a box with a reversed range yields its minimum.
    return std::clamp(rounded, box->minimum(), std::max(box->minimum(), box->maximum()));
}

// The size is fitted first and rounded afterwards. Each side is rounded on its own, so the
// proportions may differ slightly from those of the picture.
QSizeF MainWindow::boxSizeFor(double widthMm, double heightMm) const
{
    const QSizeF fitted = fittedToLargestPrint(widthMm, heightMm);
    return {heldByBox(ui->widthInMM, fitted.width()), heldByBox(ui->heightInMM, fitted.height())};
}

int MainWindow::previewPointBudget() const
{
    // The budget is four per triangle: 6,000,000 triangles, the value used without settings, give
    // 24,000,000. A negative setting is raised to 0 first, because converted to unsigned it would
    // become an enormous budget.
    const quint64 triangleStorage = 4ull * quint64(std::max(userSettings ? userSettings->maxTriangles : 6000000, 0));
    // The canvas may support less than the setting asks for, and the smaller of the two figures
    // wins.
    const quint64 budget = glCanvas ? std::min<quint64>(glCanvas->storageLimit(), triangleStorage) : triangleStorage;
    // The result has to fit an int. A setting of 1,000,000,000 triangles would give 4,000,000,000
    // and is capped at 2,147,483,647.
    return int(std::min<quint64>(budget, quint64(std::numeric_limits<int>::max())));
}

QSize MainWindow::displayReductionLimit() const
{
    // The view never shows more than the screen holds.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // QScreen::size counts device-independent pixels, so the doubling leaves enough real pixels
    // for a screen scaled to 200%. A 1920 x 1080 screen gives a limit of 3840 x 2160.
    return screen ? screen->size() * 2 : QSize(4096, 4096);
}

// Returns the picture itself, sharing its pixels, when it is within the limit. Otherwise the
// longer excess decides: 4000 x 1000 with a limit of 3840 x 2160 becomes 3840 x 960. It reads no
// member, so all it needs comes in through its arguments.
QImage MainWindow::reducedForDisplay(const QImage &picture, QSize limit)
{
    QImage reduced = picture;
    if (reduced.width() > limit.width() || reduced.height() > limit.height()) {
        // An opaque ARGB picture is read in place as RGB: the smooth
        // scaling then needs no premultiplied copy of the full picture.
        const QImage source = opaqueRgbView(picture);
        reduced = source.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Only the format label goes back to that of the input; no pixel is converted. This is
        // possible because both formats use the same number of bits per pixel.
        if (source.format() != picture.format())
            reduced.reinterpretAsFormat(picture.format());
        reduced.setDotsPerMeterX(picture.dotsPerMeterX());
        reduced.setDotsPerMeterY(picture.dotsPerMeterY());
    }
    return reduced;
}

void MainWindow::adoptDisplayReduction(const QImage &reduced, qint64 pictureKey)
{
    // The key is that of the full picture the reduction was made from, not that of the reduction.
    // displayReducedPicture compares it with the key of currentImage, so a wrong key would force a
    // new reduction at the next call.
    displayReduced = reduced;
    displayReducedKey = pictureKey;
    // Everything derived from the previous picture is stale.
    displayConverted = QImage();
    displayLevel = QImage();
    displayScaled = QPixmap();
}

// First stage of the display cache, which runs from the reduced picture through the converted one
// and a middle level to the scaled pixmap. A null picture gives a null result, which
// displayColourPixmap checks for.
QImage MainWindow::displayReducedPicture()
{
    const QImage &picture = currentImage;
    // One reduction per picture, so that nothing later touches the full
    // picture again.
    if (displayReduced.isNull() || displayReducedKey != picture.cacheKey())
        adoptDisplayReduction(reducedForDisplay(picture, displayReductionLimit()), picture.cacheKey());
    return displayReduced;
}

QImage MainWindow::convertedForDisplay(const QImage &reduced, bool linearize)
{
    QImage converted = reduced;
    // setColorSpace only labels the pixels and changes none. The label is needed because Qt cannot
    // convert a picture whose colour space is unknown, so an untagged one is taken as sRGB.
    if (!converted.colorSpace().isValid())
        converted.setColorSpace(QColorSpace::SRgb);
    const QColorSpace target(linearize ? QColorSpace::SRgbLinear : QColorSpace::SRgb);
    if (converted.colorSpace() != target)
        converted.convertToColorSpace(target);
    return converted;
}

QImage MainWindow::displaySource(bool linearize)
{
    // This call comes first because it may replace displayReduced and its key, and the test below
    // compares against that key.
    const QImage reduced = displayReducedPicture();
    if (displayConverted.isNull() || displayConvertedKey != displayReducedKey
        || displayConvertedLinear != linearize) {
        // A new conversion makes the level and the pixmap stale, so both are emptied below.
        // displayColourPixmap relies on this, since it compares only the box size.
        displayConverted = convertedForDisplay(reduced, linearize);
        displayConvertedKey = displayReducedKey;
        displayConvertedLinear = linearize;
        displayLevel = QImage();
        displayScaled = QPixmap();
    }
    return displayConverted;
}

QPixmap MainWindow::displayColourPixmap(QSize box)
{
    // Called before the cached pixmap is looked at, because it empties displayScaled when the
    // picture or the linearize setting has changed.
    const QImage colour = displaySource(projectState->srgb_linearize);
    if (colour.isNull() || box.isEmpty())
        return {};
    if (!displayScaled.isNull() && displayScaledBox == box)
        return displayScaled;
    // Resizing the window asks for many nearby sizes: each is scaled from a
    // level of about twice the size, made again only when the box outgrows
    // it or shrinks far below it.
    const QSize fit = colour.size().scaled(box, Qt::KeepAspectRatio);
    // A level is kept while the fitted size is between a quarter of it and all of it. A 3000 x
    // 2000 picture in a 600 x 600 box fits as 600 x 400 and gets a level of 1200 x 800. A 900 x
    // 900 box then needs 900 x 600 and reuses it, while a 200 x 200 box fits as 200 x 133, where 4
    // * 200 = 800 is below 1200, and the level is made again.
    const bool levelFits = !displayLevel.isNull() && fit.width() <= displayLevel.width()
                           && fit.height() <= displayLevel.height() && fit.width() * 4 >= displayLevel.width()
                           && fit.height() * 4 >= displayLevel.height();
    if (!levelFits) {
        const QSize twice = fit * 2;
        // When twice the fitted size would reach the picture in either direction, the picture
        // itself serves as the level, so nothing is enlarged at this stage.
        displayLevel = twice.width() < colour.width() && twice.height() < colour.height()
                           ? colour.scaled(twice, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                           : colour;
    }
    displayScaled = QPixmap::fromImage(displayLevel.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    displayScaledBox = box;
    return displayScaled;
}

// Shows either the colours or the model's heights in the flat view. The argument can force the
// heights; with false the choice in imageFormat decides, so false does not guarantee colours.
void MainWindow::RefreshImageDisplay(bool showLuminance)
{
    ui->geometryDock->setEnabled(true);
    const QRect grid = ui->gridLayout->geometry();
    // An SVG may be loaded but not yet rendered, in which case the image is still null. It
    // therefore counts as a picture here and is rendered just below, once it is known that the
    // view can show something.
    const bool pictureLoaded = !currentImage.isNull() || currentImage.hasSVG();
    if (!pictureLoaded || grid.width() == 0 || grid.height() == 0 || !meshModel)
        return;
    if (currentImage.hasSVG() && !currentImage.isRendered())
        currentImage.ensureRendered();
    const bool luminance = showLuminance || ui->imageFormat->currentText() == QLatin1String("Luminance");
    // A pixel count of 0 is taken as a model whose luminance has not been calculated, so this is
    // done at once rather than waiting for a paint.
    if (meshModel->pixelCount == 0)
        meshModel->CalculateLuminance();

    // The same size rule as in heightMapImage, so the height picture made below is not null for
    // lack of data.
    const bool hasLevels = meshModel->width > 0 && meshModel->height > 0
                           && meshModel->heights.size() >= size_t(meshModel->width) * meshModel->height;
    // With editing on, the colour picture is left alone here, because the edited one reaches
    // baseImage directly from the edit object through ImageEdited.
    if (hasLevels && (luminance || !ui->imageEdit->isChecked())) {
        // Until the view was fitted to its area, the grid's height bounds it.
        const int viewHeight = baseImage->displaySize().height();
        // Both sides of the box are at least 1: a grid one pixel wide would give 1 / 2 = 0, and an
        // empty box gives no pixmap.
        const int displayHeight = std::max(1, viewHeight > 0 ? viewHeight : grid.height());
        const QSize box(std::max(1, grid.width() / 2), displayHeight);
        if (!luminance) {
            baseImage->setDisplayPixmap(displayColourPixmap(box));
        } else {
            const QPixmap scaled = QPixmap::fromImage(
                heightMapImage(*meshModel).scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            if (!scaled.isNull())
                baseImage->LuminancePixmap(scaled);
        }
    }
    baseImage->showLuminance = luminance;
    baseImage->SwitchImage(false);
    baseImage->update();
    glCanvas->update();
}

// The colour display does not use the luminance, so only the luminance display is drawn again.
void MainWindow::HandleLuminanceUpdate()
{
    if (ui->imageFormat->currentText() == QLatin1String("Luminance"))
        RefreshImageDisplay(true);
}

// Handles the canvas's pointer ray. SelectionNone clears everything, SelectionHover only
// highlights the layer and region under the pointer, and any other type changes the selection in
// the model.
void MainWindow::CalculateMeshIntersection(QMatrix4x4 modelview, QVector3D_D eye, QVector3D_D ray,
                                           SelectionType selectType)
{
    if (!meshModel)
        return;
    if (selectType == SelectionNone) {
        pickModelview.setToIdentity();
        pickEye = QVector3D_D{};
        pickRay = QVector3D_D{};
        meshModel->clearSelection();
        baseImage->clearLayerHighlight();
        glCanvas->update();
        return;
    }
    // The ray is stored before the surface is searched, so the members describe the last request
    // even when it hits nothing.
    pickModelview = modelview;
    pickEye = eye;
    pickRay = ray;

    SurfacePoint hit;
    if (!pickSurface(modelview, eye, ray, hit))
        return;
    const ProjectState *project = projectState.get();
    // A hit of exactly 0, 0, 0 stands for no hit. Hovering then removes the highlight, whereas a
    // click beside the model leaves the selection as it was.
    if (hit.x == 0.0 && hit.y == 0.0 && hit.z == 0.0) {
        if (selectType == SelectionHover)
            baseImage->clearLayerHighlight();
        return;
    }
    if (selectType == SelectionHover) {
        // Layers count from 1, and the base layer is number 1. With a base of 0.2, layers of 0.1
        // and z = 0.4 the quotient is 2, the added 0.5 rounds to the nearest layer, and the result
        // is 2 + 1 = 3.
        const int layerNumber =
            int(std::floor((hit.z - project->base_layer_height) / project->layer_height + 0.5)) + 1;
        colorCore->HighlightLayer(layerNumber);
        if (meshCore)
            meshCore->HighlightLayer(layerNumber);
        // Dividing by the detail turns millimetres into a grid position: x = 10.06 at a detail of
        // 0.2 is 50.3 and selects column 50.
        const double detail = project->min_detail;
        baseImage->highlightRegionAtPoint(layerNumber, int(std::lround(hit.x / detail)),
                                          int(std::lround(hit.y / detail)));
    } else {
        meshModel->selectRegionAt(hit, int(selectType));
    }
}

// Intersects the ray with every layer plane and lets the model choose the surface point. False
// means that no ray could be formed; true means only that the search ran, so the caller must still
// look at hit.
bool MainWindow::pickSurface(const QMatrix4x4 &modelview, QVector3D_D eye, QVector3D_D ray, SurfacePoint &hit)
{
    if (!meshModel)
        return false;
    bool invertible = false;
    const QMatrix4x4 inverse = modelview.inverted(&invertible);
    if (!invertible)
        return false;
    // Eye as a point, ray as a direction, both into model space.
    const float *m = inverse.constData(); // column-major
    // Only the eye takes the translation in m[12] to m[14]. The ray is a direction, and adding the
    // translation would bend it.
    const double ex = m[0] * eye.x + m[4] * eye.y + m[8] * eye.z + m[12];
    const double ey = m[1] * eye.x + m[5] * eye.y + m[9] * eye.z + m[13];
    const double ez = m[2] * eye.x + m[6] * eye.y + m[10] * eye.z + m[14];
    double rx = m[0] * ray.x + m[4] * ray.y + m[8] * ray.z;
    double ry = m[1] * ray.x + m[5] * ray.y + m[9] * ray.z;
    double rz = m[2] * ray.x + m[6] * ray.y + m[10] * ray.z;
    const double length = std::sqrt(rx * rx + ry * ry + rz * rz);
    // Written as a negation so that a NaN length is refused as well as a zero one, before the
    // division below.
    if (!(length > 0.0))
        return false;
    rx /= length;
    ry /= length;
    rz /= length;
    // A ray parallel to the layers never crosses a plane, and its reciprocal would be infinite or
    // enormous.
    if (std::abs(rz) <= 1e-12)
        return false;

    const QList<GeometryPoint> box = meshModel->bounds();
    if (box.size() < 2)
        return false;
    // The first two bounds are taken as opposite corners. Sorting each axis makes their order
    // irrelevant.
    const double minX = std::min(box[0].x, box[1].x), maxX = std::max(box[0].x, box[1].x);
    const double minY = std::min(box[0].y, box[1].y), maxY = std::max(box[0].y, box[1].y);

    const ProjectState *project = projectState.get();
    const double layer = project->layer_height;
    const float reciprocal = 1.0f / float(rz);
    QList<PickCandidate> candidates;
    // Without a positive layer height there are no planes to step through, and the plane count
    // would divide by zero. The model is then asked with an empty list.
    if (layer > 0.0) {
        const double top = project->max_depth;
        const double bottom = double(project->min_depth) - layer;
        // The planes run from the top down to one layer below the minimum depth, both ends
        // included. A maximum of 2, a minimum of 0.5 and layers of 0.25 give a bottom of 0.25 and
        // 1.75 / 0.25 + 1 = 8 planes. The tiny addition keeps a quotient just under a whole number
        // from losing the last plane.
        const int planes = int(std::floor((top - bottom) / layer + 1e-9)) + 1;
        candidates.reserve(planes);
        for (int i = 0; i < planes; ++i) {
            const double z = top - i * layer;
            // The ray has length 1, so t is the distance from the eye to the plane. A negative t
            // lies behind the eye; such a point is still listed, with its flag false, and is left
            // for the model to judge.
            const double t = (z - ez) * double(reciprocal);
            const double x = ex + t * rx;
            const double y = ey + t * ry;
            if (x >= minX && x <= maxX && y >= minY && y <= maxY)
                candidates.append(PickCandidate{float(x), float(y), float(z), t > 0.0});
        }
    }
    // The candidates are ordered from the highest plane to the lowest, since the loop starts at
    // the top.
    hit = meshModel->findSurfacePoint(candidates);
    return true;
}

void MainWindow::FlattenSelection()
{
    if (!meshModel || meshModel->currentSelection().empty())
        return;
    // The heights are copied before the adjustments are changed, so the change works from the
    // selection as it was at the start.
    const std::map<quint32, quint16> heights = meshModel->selectionHeights();
    if (projectState->adjustments)
        projectState->adjustments->flattenSelection(heights);
    projectState->adjustmentsPending = true;
    glCanvas->update();
}

// Asks for a file and writes the picture to it. Returns the path that was written, or an empty
// string after a cancel or a failure; a failure has then already been shown to the user.
QString MainWindow::ExportImage(QString title, QImage image)
{
    QSettings settings = AppIdentity::programSettings();
    const QString folder =
        settings
            .value(QStringLiteral("ImagePath"),
                   QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Tintara/Projects"))
            .toString();
    QFileDialog dialog(this, title, folder, tr("Images(*.png * .jpg * .jpeg * .webp);;"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!imageFilePath.isEmpty())
        dialog.selectFile(imageFilePath);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    const QString path = dialog.selectedFiles().constFirst();
    qDebug() << "Saving " << path;
    // The format follows the suffix the user typed, in lower case, so "photo.PNG" is written as
    // png.
    QImageWriter writer(path, QFileInfo(path).suffix().toLower().toLatin1());
    // The null test comes first, so an empty picture never reaches the writer. The writer would
    // have no error text for it, which is why the reason is chosen separately.
    if (image.isNull() || !writer.write(image)) {
        const QString reason = image.isNull() ? tr("There is no picture to export.") : writer.errorString();
        qWarning().noquote() << "MainWindow::ExportImage: could not write" << path << ":" << reason;
        QMessageBox::warning(this, tr("Export Failed"),
                             tr("The picture could not be written to %1.\n%2").arg(QDir::toNativeSeparators(path),
                                                                                   reason));
        return {};
    }
    // The folder is remembered only after a successful write, so a path that failed is not offered
    // next time.
    settings.setValue(QStringLiteral("ImagePath"), QFileInfo(path).absolutePath());
    return path;
}

// ---------------------------------------------------------------- geometry

void MainWindow::on_heightInMM_editingFinished()
{
    ProjectState *project = projectState.get();
    const double height = ui->heightInMM->value();
    // editingFinished also fires when the box merely loses focus. The project stores floats, so
    // the box value is narrowed before comparing; otherwise 100.1 would always look changed.
    if (float(height) == project->height_in_mm)
        return;
    const float detail = project->min_detail;
    // Works out the size the grid will really have. A height of 100.1 at a detail of 0.25 is 400
    // whole cells, or 100 mm; with an aspect of 1.5 the width is 150 / 0.25 = 600 cells. These
    // figures only decide below whether anything changed; the project is given the values of the
    // boxes.
    const float snapped = float(std::floor(height / detail) * detail);
    const float cells = std::floor(snapped * imageAspect / detail);

    {
        // The width follows the height without sending its own signal, so its undo entry is added
        // by hand, with the text from before and after.
        const QSignalBlocker block(ui->widthInMM);
        const QString before = ui->widthInMM->text();
        ui->widthInMM->setValue(double(imageAspect) * height);
        UndoClasses::UndoCoordinator::instance()->AddToUndo(std::make_shared<UndoClasses::DoubleSpinUndo>(
            ui->widthInMM, ui->widthInMM->text(), before, QStringLiteral("Width Changed")));
    }
    // Both boxes hold the new size by now, which the check needs because it reads them and not the
    // project.
    CheckMinDetail();
    const bool pictureLoaded = project->image && !project->image->isNull();
    // The width box is enabled by CreateMeshModel, so this holds back the change until a model has
    // been made. The picture pointer may be null before then.
    if (ui->widthInMM->isEnabled() && pictureLoaded) {
        if (project->width_in_mm != cells * detail || project->height_in_mm != snapped) {
            project->setHeightMM(ui->heightInMM->value());
            project->setWidthMM(ui->widthInMM->value());
            QueueViewUpdate();
        }
    }
}

void MainWindow::on_widthInMM_editingFinished()
{
    // Mirror of on_heightInMM_editingFinished with the width leading: the height follows through
    // the inverse aspect and gets its own undo entry.
    ProjectState *project = projectState.get();
    const double width = ui->widthInMM->value();
    if (float(width) == project->width_in_mm)
        return;
    const float detail = project->min_detail;
    const float snapped = float(std::floor(width / detail) * detail);
    const float cells = std::floor(snapped * (1.0f / imageAspect) / detail);

    {
        const QSignalBlocker block(ui->heightInMM);
        const QString before = ui->heightInMM->text();
        ui->heightInMM->setValue((1.0 / double(imageAspect)) * width);
        UndoClasses::UndoCoordinator::instance()->AddToUndo(std::make_shared<UndoClasses::DoubleSpinUndo>(
            ui->heightInMM, ui->heightInMM->text(), before, QStringLiteral("Height Changed")));
    }
    CheckMinDetail();
    const bool pictureLoaded = project->image && !project->image->isNull();
    if (ui->widthInMM->isEnabled() && pictureLoaded) {
        if (project->width_in_mm != snapped || project->height_in_mm != cells * detail) {
            project->setHeightMM(ui->heightInMM->value());
            project->setWidthMM(ui->widthInMM->value());
            QueueViewUpdate();
        }
    }
}

void MainWindow::on_detailSize_editingFinished()
{
    ProjectState *project = projectState.get();
    if (float(ui->detailSize->value()) == project->min_detail)
        return;
    // May raise the box to the smallest detail that fits and hand that value to the project. The
    // comparison is then repeated, so the block below is for a detail that was accepted as typed.
    CheckMinDetail();
    if (float(ui->detailSize->value()) != project->min_detail) {
        project->min_detail = float(ui->detailSize->value());
        project->geometryDirty = true;
        project->luminanceDirty = true;
        project->heightsDirty = false;
        project->StartRedrawTimer();
    }
    QueueViewUpdate();
}

// Writes the depth reached against the maximum, for example "1.20/2.40mm".
void MainWindow::SetActualDepth(float depth)
{
    glCanvas->setOverlayText(tr("Mesh Height"), QString::number(double(depth), 'f', 2) + QStringLiteral("/")
                                                    + QString::number(double(projectState->max_depth), 'f', 2)
                                                    + QStringLiteral("mm"));
}

// Replaces the whole preview with a new picture of the given size in millimetres. The order
// matters: the project must hold the new size and picture before CreateMeshModel builds from them,
// and the render objects must be switched before NewImage is emitted.
void MainWindow::SetImagePart(QSizeF size, QImage image)
{
    ProjectState *project = projectState.get();
    double width = size.width();
    double height = size.height();
    const int wholeHeight = int(height);
    // The canvas ratio is taken from whole millimetres, and imageAspect from the exact sides:
    // 150.7 x 100.2 gives 150 / 100 = 1.5 here and about 1.504 below. A zero height gives 1 in
    // both instead of dividing by zero.
    glCanvas->modelAspectRatio = wholeHeight != 0 ? float(int(width)) / float(wholeHeight) : 1.0f;
    imageAspect = height != 0.0 ? float(width / height) : 1.0f;
    const QSizeF fitted = fittedToLargestPrint(width, height);
    project->height_in_mm = float(fitted.height());
    project->width_in_mm = float(fitted.width());

    // A deep copy in a member, because the project keeps only a pointer to it and the argument is
    // gone when this method returns.
    workingImage = image.copy();
    baseImage->setDisplayPixmap(QPixmap::fromImage(workingImage));
    if (!projectLoading && colorMatchRender)
        colorMatchRender->clearPendingLoads();

    project->image = &workingImage;
    project->geometryDirty = true;
    project->luminanceDirty = true;
    project->StartRedrawTimer();

    CreateMeshModel();

    colorAnalysisRender->setActive(true);
    imageEditRender->setActive(project->edit_image && currentImage.cacheKey() == workingImage.cacheKey());
    if (project->luminance_method == 6)
        colorMatchRender->setActive(true);

    emit NewImage(SVGImage(workingImage));
    if (!colorMatchRender->isActive())
        RefreshImageDisplay(false);

    baseImage->update();
    // Comes after CreateMeshModel because it fits the view to the new model.
    on_resetView_released();
    meshLoadPending = true;
    // A second picture may arrive before MeshLoaded has removed its connection. The unique flag
    // keeps one connection then, so a redraw is not counted twice.
    connect(glCanvas.get(), &GLCanvas::redrawn, this, &MainWindow::MeshLoaded,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    update();
}

// The split marks apply to the Color Pop method only; under any other method they are cleared. The
// comparison uses the translated name, so it has to match the text shown in the combo box.
void MainWindow::SetExtraGap(int value)
{
    if (!colorCore)
        return;
    if (ui->lumMethod->currentText() != tr("Color Pop")) {
        colorCore->ClearSplit();
        return;
    }
    colorCore->SetSplitIndicators({SplitLayer() + 1}, value);
}

void MainWindow::HeightChanged()
{
}

void MainWindow::UpdateGradient()
{
}

// ---------------------------------------------------------------- lighting and view

void MainWindow::on_lightingButton_toggled(QAbstractButton *button)
{
    // The group reports the released button too. Ignoring it leaves one run for each switch, made
    // by the button that is now on.
    if (!button || !button->isChecked())
        return;
    int mode = 0;
    // litMode remembers the last lit view for the middle mouse button. The slicer view sets mode 0
    // and leaves litMode alone, so a press there can bring the lit view back.
    if (button == ui->lightingButton) {
        litMode = 2;
        mode = 2;
    } else if (button == ui->backLitButton) {
        litMode = 1;
        mode = 1;
    } else if (button == glowLitButton) {
        litMode = 3;
        mode = 3;
    }
    glCanvas->setLightingMode(mode);
    // The project numbers the views differently: canvas mode 2 becomes 0, mode 1 stays 1, mode 0
    // becomes 2 and mode 3 stays 3. It has to be set before the blends are calculated for the new
    // light.
    projectState->SetLightingVisualizer(mode == 3 ? 3 : 2 - mode);
    colorCoreSliders->CalculateColorBlends();
    meshCoreSliders->CalculateColorBlends();
    glCanvas->update();
}

void MainWindow::on_modelTypeComboBox_currentIndexChanged(int index)
{
    ProjectState *project = projectState.get();
    project->luminanceDirty = true;
    project->heightsDirty = false;
    project->reverse_litho = index != 0;
    project->StartRedrawTimer();

    const bool applied = SetModeSliders();
    // The filaments are reversed only when the combo box itself sent the change and SetModeSliders
    // did not apply an arrangement of its own. A direct call from other code therefore keeps their
    // order.
    if (!applied && sender() == ui->modelTypeComboBox) {
        colorCoreSliders->reverseFilaments();
        meshCoreSliders->reverseFilaments();
    }
    colorCoreSliders->relayoutSliders();

    auto *undo = UndoClasses::UndoCoordinator::instance();
    // The button changes below follow from the model type and must not become undo steps of their
    // own. Both calls are needed, or later changes by the user would go unrecorded.
    undo->pushIgnore(true);
    if (index == 1) {
        ui->lightingButton->setChecked(true);
        ui->negativePushButton->setChecked(true);
    } else {
        ui->backLitButton->setChecked(true);
        ui->negativePushButton->setChecked(false);
    }
    undo->pushIgnore(false);
}

void MainWindow::on_LightIntensity_valueChanged(int value)
{
    ui->IntensityValue->setText(intensityText(value));
    // The same condition as in CreateMeshModel. The two have to agree, so that a new model starts
    // with the blends this slider would produce.
    if (ui->modelTypeComboBox->currentIndex() == 0 || ui->backLitButton->isChecked())
        colorCoreSliders->CalculateColorBlends();
    glCanvas->update();
}

// sliderMoved fires only while the handle is dragged. Passing valueChanged on lets the keyboard,
// the wheel and setValue have the same effect.
void MainWindow::on_lumMixingSlider_valueChanged(int value)
{
    on_lumMixingSlider_sliderMoved(value);
}

// Shows the offset as a fraction of its maximum with the sign turned round: 25 of 100 reads -0.25.
// A maximum below 1 is raised to 1 so that the division is defined.
void MainWindow::showBrightAdjust(int value)
{
    const int maximum = std::max(projectState->luminance_offset_max, 1);
    ui->brightAdjustLabel->setText(QString::number(double(-float(value) / float(maximum))));
}

void MainWindow::on_luminanceOffsetSlider_valueChanged(int value)
{
    showBrightAdjust(value);
    glCanvas->update();
}

void MainWindow::on_smoothingSlider_valueChanged(int value)
{
    ui->smoothingFactor->setText(QString::number(value));
    glCanvas->smoothingLevel = value;
    glCanvas->update();
}

void MainWindow::on_wireframeCheckBox_toggled(bool)
{
    glCanvas->wireframe = ui->wireframeCheckBox->isChecked();
    glCanvas->update();
}

void MainWindow::on_fullRangeBox_toggled(bool)
{
    // An active edit object gets the picture again, so it is worked through with the new range
    // setting. NewImage also asks for a fresh analysis.
    if (imageEditRender && imageEditRender->isActive())
        emit NewImage(currentImage);
    const bool pictureLoaded = !currentImage.isNull() || currentImage.hasSVG();
    // False is enough here, since RefreshImageDisplay reads imageFormat itself and shows the
    // heights.
    if (ui->imageFormat->currentText() == QLatin1String("Luminance") && pictureLoaded)
        RefreshImageDisplay(false);
    glCanvas->update();
}

void MainWindow::on_imageFormat_currentIndexChanged(int)
{
    if (!currentImage.isNull() || currentImage.hasSVG())
        RefreshImageDisplay(false);
}

void MainWindow::on_remeshButton_released()
{
    if (meshModel)
        meshModel->requestRebuild();
    glCanvas->update();
}

// The project has changed already, so the button only follows it, with its signals blocked to keep
// the change from going round again. It flips rather than taking a value, so it relies on both
// having agreed before.
void MainWindow::negative_toggled()
{
    const QSignalBlocker block(ui->negativePushButton);
    ui->negativePushButton->toggle();
}

void MainWindow::ToleranceSliderChanged(int value)
{
    ui->cpToleranceLabel->setText(QString::number(value));
}

void MainWindow::InvertStatusChanged(bool)
{
    SetModeSliders();
    UpdateColorWeights(ui->lumMethod->currentText());
}

// The canvas, the image view and its label each keep their own flag, so all three are set together
// or the wheel would zoom in opposite directions in different views.
void MainWindow::InvertZoom(bool value)
{
    glCanvas->invertZoom = value;
    baseImage->invertZoom = value;
    baseImage->displayLabel()->invertZoom = value;
}

void MainWindow::on_colorPickCheck_toggled(bool checked)
{
    // With tracking on, the window gets mouse moves even when no button is held.
    setMouseTracking(checked);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(checked ? Qt::CrossCursor : Qt::ArrowCursor);
}

void MainWindow::on_addColor_released()
{
}

void MainWindow::on_modelTypeCombo_currentIndexChanged(int index)
{
    ui->negativePushButton->toggle();
    glCanvas->setModelType(index);
}

void MainWindow::on_negativePushButton_stateChanged(int)
{
    glCanvas->update();
}

// ---------------------------------------------------------------- undo registration

void MainWindow::registerUndoWidgets()
{
    // findChildren sees only widgets that already exist, so this has to run after the controls
    // were created; later ones need registering separately.
    auto *undo = UndoClasses::UndoCoordinator::instance();
    for (QAbstractButton *button : findChildren<QAbstractButton *>())
        if (button->isCheckable())
            undo->registerWidget(button);
    for (QSlider *slider : findChildren<QSlider *>()) {
        QWidget *parent = slider->parentWidget();
        QWidget *grandparent = parent ? parent->parentWidget() : nullptr;
        // A slider is left out when its grandparent is a scroll area. One that sits deeper, such
        // as in a panel placed inside the area, has the viewport as grandparent and is registered.
        if (!qobject_cast<QScrollArea *>(grandparent))
            undo->registerWidget(slider);
    }
    for (QSpinBox *box : findChildren<QSpinBox *>())
        undo->registerWidget(box);
    for (QDoubleSpinBox *box : findChildren<QDoubleSpinBox *>())
        undo->registerWidget(box);
    for (QComboBox *box : findChildren<QComboBox *>())
        undo->registerWidget(box);
    undo->registerWidget(ui->reverseSliders);
    undo->setWidgetUndoText(ui->LayerHeight, QStringLiteral("Layer Height Changed"));
    undo->setWidgetUndoText(ui->BaseLayerHeight, QStringLiteral("First Layer Height Changed"));
    undo->setWidgetMacroPolicy(ui->LayerHeight, QStringLiteral("IgnoreMacro"));
    undo->setWidgetMacroPolicy(ui->BaseLayerHeight, QStringLiteral("IgnoreMacro"));
}
