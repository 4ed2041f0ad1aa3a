// The form's image and model controls: colour channels, depth and layer
// boxes, borders, palette, image options, lighting and the image view's
// column button.
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BaseImage.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"

#include <QAction>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedLayout>

#include <algorithm>
#include <cmath>

namespace {

// The smallest print size, and the smallest with a border of width w.
constexpr double MinimumPrintSize = 5.0;

// Leaves room for a border on both sides plus 1 between them. A width of 3 gives 7, while widths
// up to 2 stay at the general minimum of 5.
double borderedMinimum(double borderWidth)
{
    return std::max(MinimumPrintSize, 2.0 * borderWidth + 1.0);
}

// Lighting bits of the canvas.
constexpr int RenderLitBit = 1;
// Each light has its own bit, so they combine freely in one number: lit and UV together are 5.
constexpr int GlowLitBit = 2;
constexpr int UvLightBit = 4;

} // namespace

void MainWindow::connectImageAndModelControls()
{
    // Used as the receiver of the border connections below, which therefore end when this project
    // object is destroyed.
    ProjectState *project = projectState.get();

    // Colour channels: the shift box follows its channel button; a channel
    // change re-runs the image passes or only repaints the preview.
    struct Channel
    {
        // Each row ties one channel's widgets to the project's fields and setters through member
        // pointers, so a single handler body serves all three colours.
        QPushButton *button;
        QSpinBox *shift;
        void (ProjectState::*setIgnore)(bool);
        bool ProjectState::*ignored;
        void (ProjectState::*setShift)(int);
        int ProjectState::*shiftValue;
        const char *toggleLog;
        const char *shiftLog;
    };
    const Channel channels[] = {
        {ui->redChannelButton, ui->redShiftSpinBox, &ProjectState::SetIgnoreRed, &ProjectState::ignore_red,
         &ProjectState::SetRedShift, &ProjectState::red_shift, " UpdateImage emitted in redChannelButton toggle",
         " UpdateImage emitted in redShiftSpinbox change"},
        {ui->greenChannelButton, ui->greenShiftSpinBox, &ProjectState::SetIgnoreGreen, &ProjectState::ignore_green,
         &ProjectState::SetGreenShift, &ProjectState::green_shift, " UpdateImage emitted in greenChannelButton toggle",
         " UpdateImage emitted in greenShiftSpinbox change"},
        {ui->blueChannelButton, ui->blueShiftSpinBox, &ProjectState::SetIgnoreBlue, &ProjectState::ignore_blue,
         &ProjectState::SetBlueShift, &ProjectState::blue_shift, " UpdateImage emitted in blueChannelButton toggle",
         " UpdateImage emitted in blueShiftSpinbox change"},
    };
    // Connected in a loop of its own and first: slots run in connection order, so the shift box is
    // enabled or disabled before the image update starts.
    for (const Channel &channel : channels) {
        QSpinBox *shift = channel.shift;
        connect(channel.button, &QAbstractButton::toggled, this, [shift](bool checked) { shift->setEnabled(checked); });
    }
    for (const Channel &channel : channels) {
        // The row is captured by value because the table is gone once this method returns.
        connect(channel.button, &QAbstractButton::toggled, this, [this, channel](bool checked) {
            // The button says "use" and the project says "ignore", hence the negation: unchecking
            // red sets ignore_red to true. The setter runs only when the value really differs.
            if (projectState.get()->*channel.ignored != !checked)
                (projectState.get()->*channel.setIgnore)(!checked);
            UpdateImageOrPreview(imageEditRender.get(), channel.toggleLog);
        });
    }
    for (const Channel &channel : channels) {
        connect(channel.shift, &QSpinBox::valueChanged, this, [this, channel](int value) {
            if (projectState.get()->*channel.shiftValue != value)
                (projectState.get()->*channel.setShift)(value);
            UpdateImageOrPreview(imageEditRender.get(), channel.shiftLog);
        });
    }

    // Image options; the print-size switch is joined with the image view.
    connect(ui->imageEdit, &QAbstractButton::toggled, this, [this](bool checked) {
        projectState->edit_image = checked;
        // Renderer threads read this copy, never the button.
        imageEditOn = checked;
        if (exportEditedImageAction)
            exportEditedImageAction->setEnabled(checked);
        // Called last, when the project, the renderer copy and the export action already agree on
        // the new state.
        ImageEditToggled(checked);
    });
    connect(ui->relativeEdit, &QAbstractButton::toggled, this, [this](bool checked) {
        projectState->mesh_style_edit = checked;
        // The image update is requested in either case; the preview is marked and repainted from
        // here only while colour matching is not running.
        emit UpdateImage();
        if (!colorMatchRender || !colorMatchRender->isActive()) {
            projectState->luminanceDirty = true;
            glCanvas->update();
        }
    });
    connect(ui->medianFilterSelection, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (projectState->median != index)
            projectState->SetMedianLevel(index);
        if (colorMatchRender && colorMatchRender->isActive())
            emit UpdateImage();
    });
    connect(ui->sRGBBox, &QAbstractButton::toggled, this, [this](bool checked) {
        // Only a real change marks the luminance for renewal, but the display is refreshed and the
        // canvas repainted either way.
        if (projectState->srgb_linearize != checked) {
            projectState->srgb_linearize = checked;
            projectState->luminanceDirty = true;
        }
        RefreshImageDisplay(false);
        glCanvas->update();
    });

    // Lighting bits: flipped, so a repeated toggle restores them.
    if (renderLitButton)
        connect(renderLitButton, &QAbstractButton::toggled, this, [this] {
            // A flip follows the button only if both start in step, so code that sets the bit or
            // the button alone would reverse their meaning.
            glCanvas->lightingFlags ^= RenderLitBit;
            glCanvas->update();
        });
    if (glowLitButton)
        connect(glowLitButton, &QAbstractButton::toggled, this, [this] {
            glCanvas->lightingFlags ^= GlowLitBit;
            glCanvas->update();
        });
    connect(ui->LightTemperature, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        // The entry is recognised by its shown text, so renaming or translating it in the form has
        // to change this comparison as well. The other lighting bits are kept: flags 3 become 7
        // under UV and return to 3.
        if (text == QLatin1String("UV Light"))
            glCanvas->lightingFlags |= UvLightBit;
        else
            glCanvas->lightingFlags &= ~UvLightBit;
    });
    connect(ui->LightTemperature, &QComboBox::currentIndexChanged, this, [this] {
        if (ui->modelTypeComboBox->currentIndex() == 0 || ui->backLitButton->isChecked())
            colorCoreSliders->CalculateColorBlends();
    });

    // Depth and layer heights: both depth boxes land on layer boundaries.
    connect(ui->BaseLayerHeight, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        // The minimum depth may not be less than the base layer. Emitting editingFinished by hand
        // runs SnapMinDepth as if the user had left the box.
        ui->minDepth->setMinimum(double(float(value)));
        emit ui->minDepth->editingFinished();
    });
    connect(ui->LayerHeight, &QDoubleSpinBox::valueChanged, this, [this](double value) {
        ui->BaseLayerHeight->setSingleStep(double(float(value)));
        // The minimum goes first, because SnapMaxDepth measures from the project's min_depth,
        // which SnapMinDepth hands over.
        emit ui->minDepth->editingFinished();
        emit ui->maxDepth->editingFinished();
    });
    connect(ui->minDepth, &QAbstractSpinBox::editingFinished, this, [this] { SnapMinDepth(); });
    connect(ui->maxDepth, &QAbstractSpinBox::editingFinished, this, [this] { SnapMaxDepth(); });
    connect(ui->LayerHeight, &QAbstractSpinBox::editingFinished, this, [this] {
        const double layer = ui->LayerHeight->value();
        // The base layer may not be thinner than a normal layer. If this raises its value, the
        // valueChanged handler above runs within this call, before the steps below are set.
        ui->BaseLayerHeight->setMinimum(layer);
        ui->minDepth->setSingleStep(layer);
        ui->maxDepth->setSingleStep(layer);
        emit ui->minDepth->editingFinished();
        emit ui->maxDepth->editingFinished();
    });
    connect(ui->BaseLayerHeight, &QAbstractSpinBox::editingFinished, this, [this] {
        ui->minDepth->setMinimum(ui->BaseLayerHeight->value());
        emit ui->minDepth->editingFinished();
        emit ui->maxDepth->editingFinished();
    });

    // Borders and the attached palette.
    connect(ui->borderDepth, &QAbstractSpinBox::editingFinished, project,
            [this] { projectState->setBorderDepth(ui->borderDepth->value()); });
    connect(ui->borderWidth, &QAbstractSpinBox::editingFinished, project, [this] { ApplyBorderWidth(); });
    connect(ui->borderlessCheck, &QAbstractButton::toggled, this, [this](bool checked) { ApplyBorderless(checked); });
    if (attachPaletteAction)
        connect(attachPaletteAction, &QAction::toggled, this, [this](bool checked) { AttachPalette(checked); });

    // The image view's column button: which core and panel are active, and
    // which colour table the preview reads.
    if (QPushButton *column = baseImage->activeColumnButton()) {
        // The column display is switched before the colour table, in the order of these two
        // connections.
        connect(column, &QAbstractButton::toggled, this, [this](bool checked) { ShowActiveColumn(checked); });
        connect(column, &QAbstractButton::toggled, this, [this](bool checked) { SelectActiveColorBuffer(checked); });
    }
}

// An active renderer gets a full image update; with a null or inactive one the preview alone is
// marked and repainted.
void MainWindow::UpdateImageOrPreview(IRenderObject *renderObject, const char *logText)
{
    if (renderObject && renderObject->isActive()) {
        qDebug() << logText;
        emit UpdateImage();
        return;
    }
    projectState->luminanceDirty = true;
    glCanvas->update();
}

void MainWindow::SnapMinDepth()
{
    // Snaps to the base layer plus a whole number of layers. With base 0.2 and layer height 0.1,
    // an entry of 0.47 gives k = 3 and becomes 0.5. A layer height of zero skips the step, which
    // would divide by it, and the entry is passed on as it is.
    const float h = float(ui->LayerHeight->value());
    const float f = float(ui->BaseLayerHeight->value());
    const double v = ui->minDepth->value();
    if (h > 0.0f) {
        const int k = int(std::floor((v - double(f)) / double(h) + 0.5));
        const float s = float(k) * h + f;
        if (double(s) != v) {
            // Blocked, so that writing the snapped value does not announce a second change of the
            // box.
            const QSignalBlocker blocker(ui->minDepth);
            ui->minDepth->setValue(double(s));
        }
    }
    // Taken from the box and not from s, since the box applies its own range and rounding.
    projectState->setMinDepth(ui->minDepth->value());
    projectState->StartRedrawTimer();
}

void MainWindow::SnapMaxDepth()
{
    const float h = float(ui->LayerHeight->value());
    const float f = float(ui->BaseLayerHeight->value());
    const double v = ui->maxDepth->value();
    const double m = double(projectState->min_depth);
    if (h > 0.0f) {
        // The box counts from min_depth, so the sum is snapped and m taken off again. With base
        // 0.2, layer height 0.1 and m 0.5, an entry of 1.48 reaches 1.98, snaps to 2.0 and leaves
        // 1.5 in the box.
        const int k = int(std::floor((m + v - double(f)) / double(h) + 0.5));
        const float s = float(k) * h + f - float(m);
        if (double(s) != v) {
            const QSignalBlocker blocker(ui->maxDepth);
            ui->maxDepth->setValue(double(s));
        }
    }
    projectState->setMaxDepth(ui->maxDepth->value());
}

void MainWindow::SetSizeMinimums(double minimum)
{
    // A box whose value lies below the new minimum is raised to it at once, so a wider border can
    // enlarge the print size.
    ui->widthInMM->setMinimum(minimum);
    ui->heightInMM->setMinimum(minimum);
}

void MainWindow::ApplyBorderWidth()
{
    // With no border in the project the sizes may go down to 5; otherwise a box value of 4 asks
    // for at least 9.
    if (projectState->borderless || projectState->border_width == 0.0f)
        SetSizeMinimums(MinimumPrintSize);
    else
        SetSizeMinimums(borderedMinimum(ui->borderWidth->value()));
    projectState->setBorderWidth(ui->borderWidth->value());
}

void MainWindow::ApplyBorderless(bool hasBorder)
{
    // The check box means "has a border", the opposite of the project's flag, so the value is
    // negated.
    projectState->setBorderless(!hasBorder);
    if (hasBorder && projectState->border_width != 0.0f) {
        SetSizeMinimums(borderedMinimum(ui->borderWidth->value()));
        // A border and an attached palette exclude each other. This runs AttachPalette(false),
        // which enables the check box but leaves its state alone, so the two handlers do not chase
        // each other.
        if (attachPaletteAction)
            attachPaletteAction->setChecked(false);
    } else {
        SetSizeMinimums(MinimumPrintSize);
    }
}

void MainWindow::AttachPalette(bool attached)
{
    // Unchecked before it is disabled; this runs ApplyBorderless(false), so the project loses its
    // border and the size minimums drop to 5 before the palette is marked as attached.
    if (attached)
        ui->borderlessCheck->setChecked(false);
    ui->borderlessCheck->setEnabled(!attached);
    projectState->paletteAttached = attached;
    projectState->geometryDirty = true;
    glCanvas->update();
}

void MainWindow::ShowImageAtPrintSize(bool show)
{
    if (!meshModel)
        return;
    if (show) {
        // One connection, to the current model only.
        disconnect(printSizeConnection);
        printSizeConnection =
            connect(meshModel, &IMeshModel::SizeUpdated, baseImage, &BaseImage::UpdateDisplayImageSize);
        // Emitted by hand so that the view takes the current size now, without waiting for the
        // model's next change.
        emit meshModel->SizeUpdated(meshModel->currentGridSize());
        return;
    }
    disconnect(printSizeConnection);
    printSizeConnection = QMetaObject::Connection();
    // Back to the picture's own size in logical pixels, which takes its device pixel ratio into
    // account.
    baseImage->UpdateDisplayImageSize(currentImage.logicalSize());
}

// Shows which core is active. Highlights appear only while colour matching runs and then on one
// core alone; the slider page and compareMesh follow the column in either case.
void MainWindow::ShowActiveColumn(bool colorColumn)
{
    const bool matching = colorMatchRender && colorMatchRender->isActive();
    colorCore->setHighlighted(matching && colorColumn);
    if (sliderStack)
        sliderStack->setCurrentIndex(colorColumn ? 0 : 1);
    meshCore->setHighlighted(matching && !colorColumn);
    projectState->compareMesh = !colorColumn;
}

void MainWindow::SelectActiveColorBuffer(bool colorColumn)
{
    // The colour column uses the project's own table, and so does the other column when no match
    // renderer exists.
    float *buffer = projectState->colorBuffer.data();
    if (!colorColumn && colorMatchRender) {
        // A renderer that has no table yet leaves the project's in place.
        if (float *matchColors = colorMatchRender->colorBuffer())
            buffer = matchColors;
    }
    projectState->SetCurrentColors(buffer);
}
