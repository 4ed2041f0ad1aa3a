/*
 * Turns the widgets of the designer form into the window's working arrangement: tool bars, the
 * geometry and slider docks, the button column between the cores and the central grid. Form
 * widgets are moved, not copied, with takeWidget pulling them out of their old layout and the ui
 * pointers being replaced or nulled where a widget is exchanged or deleted. buildToolBars has to
 * come first, since it sets the toolBarFont that the later bars use and tidies the geometry dock's
 * grid. arrangeGridLayouts comes last, because it places what createColorSlidersDock and
 * buildMiddleColumn have made.
 */
#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BaseImage.h"
#include "render/IMeshModel.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include "render/GLCanvas.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDebug>
#include <QDockWidget>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpacerItem>
#include <QStackedLayout>
#include <QStyle>
#include <QToolBar>
#include <QVBoxLayout>

// The tool bars, the docks' arrangement, the column between the cores and
// the central grid.

namespace {

// Takes a widget out of whatever layout under `layout` holds it.
bool takeWidget(QLayout *layout, QWidget *widget)
{
    // Covers the recursion below, where item->layout() is null for widgets and spacers. The widget
    // itself must not be null: such items also return a null widget(), so the first of them would
    // be taken instead.
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == widget) {
            // Deletes only the layout's item. The widget lives on with its parent and can be
            // placed again; the loop stops here, so the shifted indices do no harm.
            delete layout->takeAt(i);
            return true;
        }
        if (takeWidget(item->layout(), widget))
            return true;
    }
    return false;
}

QToolBar *makeToolBar(QMainWindow *window, const QString &title, const QString &objectName,
                      Qt::ToolBarArea area = Qt::TopToolBarArea)
{
    auto *toolBar = new QToolBar(title, window);
    // QMainWindow saves and restores tool bar positions by object name, so renaming a bar makes a
    // saved state lose track of it.
    toolBar->setObjectName(objectName);
    window->addToolBar(area, toolBar);
    return toolBar;
}

QPushButton *makeCheckButton(const QString &text, bool checked, QWidget *parent = nullptr)
{
    auto *button = new QPushButton(text, parent);
    button->setCheckable(true);
    button->setChecked(checked);
    return button;
}

// True when the layout holds no widget at any depth.
bool holdsNoWidget(QLayout *layout)
{
    // Spacers and nested layouts of spacers do not count, so a layout whose widgets have all been
    // moved away is reported as empty. The layout must not be null; callers check that first.
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget())
            return false;
        if (item->layout() && !holdsNoWidget(item->layout()))
            return false;
    }
    return true;
}

} // namespace

void MainWindow::buildToolBars()
{
    // Set up before any bar is filled, as the same member font also serves arrangeGeometryDock,
    // buildImageToolsToolBar and buildColorMixerToolBar.
    toolBarFont = QApplication::font();
    qDebug() << "Application Default Font: " << toolBarFont;
    toolBarFont.setPointSize(10);
    toolBarFont.setWeight(QFont::Bold);

    // "UV Light" joins the light types without item data.
    ui->LightTemperature->insertItem(3, tr("UV Light"));

    // Lighting.
    lightingToolBar = makeToolBar(this, QStringLiteral("Lighting ToolBar"), QStringLiteral("Lighting ToolBar"));
    // The order of these calls is the order on the bar, here and for the other bars.
    addToolBarWidget(lightingToolBar, ui->lightingButton, toolBarFont);
    addToolBarWidget(lightingToolBar, ui->backLitButton, toolBarFont);
    addToolBarWidget(lightingToolBar, ui->slicerViewButton, toolBarFont);
    glowLitButton = makeCheckButton(tr("Glow Lit"), false);
    addToolBarWidget(lightingToolBar, glowLitButton, toolBarFont);
    lightingToolBar->addSeparator();
    renderLitButton = makeCheckButton(tr("Render Lit"), false);
    addToolBarWidget(lightingToolBar, renderLitButton, toolBarFont);
    lightingToolBar->addSeparator();
    // New labels stand in for the form's; the old ones go once nothing
    // refers to them any more.
    auto *ledLabel = new QLabel(tr("LED Color"));
    // The new label takes over the form label's object name, so lookups and style rules by name
    // still find one after the old label is gone.
    ledLabel->setObjectName(QStringLiteral("LEDTypeLabel"));
    takeWidget(ui->lightingLayout_3, ui->LEDTypeLabel);
    ui->LEDTypeLabel->hide();
    ui->LEDTypeLabel->deleteLater();
    // Later code reaches the label through the ui pointer, so it has to point at the new one
    // before the old one is destroyed in the event loop.
    ui->LEDTypeLabel = ledLabel;
    addToolBarWidget(lightingToolBar, ledLabel, toolBarFont);
    addToolBarWidget(lightingToolBar, ui->LightTemperature, toolBarFont);
    auto *intensityLabel = new QLabel(tr("Light Intensity"));
    intensityLabel->setObjectName(QStringLiteral("LightIntensityLabel"));
    takeWidget(ui->lightingLayout_3, ui->LightIntensityLabel);
    ui->LightIntensityLabel->hide();
    ui->LightIntensityLabel->deleteLater();
    ui->LightIntensityLabel = intensityLabel;
    addToolBarWidget(lightingToolBar, intensityLabel, toolBarFont);
    ui->LightIntensity->setMaximumWidth(130);
    lightingToolBar->addWidget(ui->LightIntensity);
    ui->IntensityValue->setAttribute(Qt::WA_TranslucentBackground);
    ui->IntensityValue->setFont(toolBarFont);
    lightingToolBar->addWidget(ui->IntensityValue);

    // Blending and mesh modes.
    modeToolBar = makeToolBar(this, QStringLiteral("Mode Controls"), QStringLiteral("Mode Controls"));
    auto *blendingLabel = new QLabel(tr("Blending Type"));
    blendingLabel->setObjectName(QStringLiteral("label_23"));
    takeWidget(ui->lightingLayout_3, ui->label_23);
    ui->label_23->hide();
    ui->label_23->deleteLater();
    ui->label_23 = blendingLabel;
    addToolBarWidget(modeToolBar, blendingLabel, toolBarFont);
    ui->modelTypeComboBox->setMaximumWidth(150);
    addToolBarWidget(modeToolBar, ui->modelTypeComboBox, toolBarFont);
    modeToolBar->addSeparator();
    ui->label_13->setText(tr("Mesh Mode"));
    addToolBarWidget(modeToolBar, ui->label_13, toolBarFont);
    addToolBarWidget(modeToolBar, ui->lumMethod, toolBarFont);
    addToolBarWidget(modeToolBar, new QLabel(tr("Depth Mode")), toolBarFont);
    addToolBarWidget(modeToolBar, ui->depthModeBox, toolBarFont);

    // Mesh details.
    meshDetailsToolBar = makeToolBar(this, QStringLiteral("Mesh Details"), QStringLiteral("Mesh Details ToolBar"));
    // Deleting a widget also removes it from its layout. The pointer is nulled so that a later use
    // can be tested instead of reaching freed memory.
    delete ui->minLayerChange;
    ui->minLayerChange = nullptr;
    delete ui->label_15;
    ui->label_15 = nullptr;
    ui->label_9->setText(tr("Base Thickness"));
    ui->label_10->setText(tr("Blend Depth"));
    // Only the word goes through the catalogue; the size is appended, which gives "Width (600.0)".
    // The translation entry thus stays free of numbers.
    ui->label_4->setText(tr("Width") + QStringLiteral(" (600.0)"));
    ui->label_5->setText(tr("Height") + QStringLiteral(" (600.0)"));
    // Each label stands directly before its field. Moving one entry without the other would put a
    // caption beside the wrong value.
    for (QWidget *widget : std::initializer_list<QWidget *>{
             ui->label_6, ui->detailSize, ui->LayerLabel, ui->LayerHeight, ui->LayerLabel_6, ui->BaseLayerHeight,
             ui->label_9, ui->minDepth, ui->label_10, ui->maxDepth, ui->label_4, ui->widthInMM, ui->label_5,
             ui->heightInMM})
        addToolBarWidget(meshDetailsToolBar, widget, toolBarFont);

    // Borders.
    borderToolBar = makeToolBar(this, QStringLiteral("Border Settings"), QStringLiteral("Border Settings ToolBar"));
    addToolBarWidget(borderToolBar, ui->borderlessCheck, toolBarFont);
    externalBordersButton = makeCheckButton(tr("External Borders"), true);
    externalBordersButton->setFont(toolBarFont);
    externalBordersButton->setToolTip(
        tr("Requires Borders to be On\nExternal Borders are added to the outside of the source Tintara model.\n"
           "Height and Width labels will be updated to reflect the new sizes\n(2*Border Width will be added to "
           "each)"));
    // Also given a cell of the filament dock's grid; the tool bar takes it
    // over right after.
    ui->gridLayout_6->addWidget(externalBordersButton, 2, 6);
    addToolBarWidget(borderToolBar, externalBordersButton, toolBarFont);
    // Follows the two switches, so the bar reads from whether there is a border to how wide and
    // deep it is.
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->label_7, ui->borderWidth, ui->label_8, ui->borderDepth})
        addToolBarWidget(borderToolBar, widget, toolBarFont);

    // Modifiers.
    modifiersToolBar = makeToolBar(this, QStringLiteral("Modifiers"), QStringLiteral("Modifiers ToolBar"));
    qDebug() << "FullRangeBox Font: " << ui->fullRangeBox->font();
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->fullRangeBox, ui->acceptTransparent,
                                                           ui->negativePushButton, ui->imageEdit, ui->relativeEdit,
                                                           ui->sRGBBox})
        addToolBarWidget(modifiersToolBar, widget, toolBarFont);
    // The font is logged before and after the move, which shows whether being put on the bar
    // changed it.
    qDebug() << "Flatten Button Font before Adding to Toolbar: " << ui->flattenButton->font();
    qDebug() << "Font to apply to FlattenButton: " << toolBarFont;
    addToolBarWidget(modifiersToolBar, ui->flattenButton, toolBarFont);
    qDebug() << "Flatten Button Font after Adding to Toolbar: " << ui->flattenButton->font();
    pixelScalingButton = makeCheckButton(tr("Pixel Scaling"), false);
    pixelScalingButton->setToolTip(
        tr("For Pixel Images, the Smooth image scaling used by default can lead to artifacts, especially in Color "
           "Match\nTurning on this option will use a non-smoothing image resize function.\nThis will be visible in "
           "the Image pane on the right as well."));
    addToolBarWidget(modifiersToolBar, pixelScalingButton, toolBarFont);
    flattenFirstSliderButton = makeCheckButton(tr("Flatten First Slider"), false);
    flattenFirstSliderButton->setToolTip(
        tr("The lowest Non-Zero slider acts as a clipping plane.  No layers may be lower than this slider except "
           "for zero height transparent layers when true."));
    addToolBarWidget(modifiersToolBar, flattenFirstSliderButton, toolBarFont);
    ui->flattenButton->setToolTip(
        tr("Attempts to remove light imbalances\nin the image.  Large flat black background and\n the sRGB button "
           "will cause banding in the\n resulting image.  Use with care."));
    ui->imageEdit->setToolTip(
        QStringLiteral("Apply Brightness Compensation and Brightness Adjust to the Image instead of the Mesh."));
    ui->relativeEdit->setToolTip(
        QStringLiteral("Apply Brightness Compensation in a relative instead of absolute way.\nUnchecked is closer to "
                       "the way that the mesh is edited when Edit Image is not selected."));

    // View.
    viewToolBar = makeToolBar(this, QStringLiteral("View Controls"), QStringLiteral("View Control ToolBar"));
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->remeshButton, ui->wireframeCheckBox, ui->resetView})
        addToolBarWidget(viewToolBar, widget, toolBarFont);

    // Slider commands, at the bottom.
    sliderToolBar = new QToolBar(QStringLiteral("Slider Controls"));
    sliderToolBar->setObjectName(QStringLiteral("Slider Control ToolBar"));
    sliderToolBar->setMinimumHeight(30);
    addToolBar(Qt::BottomToolBarArea, sliderToolBar);
    ui->reverseSliders->setText(tr("Invert Core"));
    addToolBarWidget(sliderToolBar, ui->describeButton, toolBarFont);
    addToolBarWidget(sliderToolBar, ui->reorderButton, toolBarFont);
    addToolBarWidget(sliderToolBar, ui->reverseSliders, toolBarFont);
    resetUnusedSlidersButton = new QPushButton(tr("&Reset Unused Sliders"));
    // Copies the font the Invert Core button has after its move to the bar, not toolBarFont, so
    // the buttons match whatever font that one ended up with.
    resetUnusedSlidersButton->setFont(ui->reverseSliders->font());
    resetUnusedSlidersButton->setContentsMargins(3, 3, 3, 3);
    addToolBarWidget(sliderToolBar, resetUnusedSlidersButton, ui->reverseSliders->font());
    resetUnusedSlidersButton->setVisible(true);
    qDebug() << "Extra Control Setup";
    clearCoreHistoryButton = new QPushButton(tr("Clear Core &History"));
    clearCoreHistoryButton->setFont(ui->reverseSliders->font());
    clearCoreHistoryButton->setContentsMargins(3, 3, 3, 3);
    addToolBarWidget(sliderToolBar, clearCoreHistoryButton, ui->reverseSliders->font());
    clearCoreHistoryButton->setVisible(true);

    // Called last because its clean-up drops nested layouts that hold no widget: those emptied by
    // the moves above only count as empty now. It also reads toolBarFont.
    arrangeGeometryDock();
}

// Rebuilds the geometry dock's grid in two columns: unwanted widgets are deleted, the kept ones
// get new cells, and then the form's remains are cleared. The clean-up must come after the
// placing, since a nested layout may only turn empty once its widgets have been moved.
void MainWindow::arrangeGeometryDock()
{
    QGridLayout *grid = ui->gridLayout_4;
    // The loop works on copies of the pointers, so the ui members have to be nulled separately
    // afterwards.
    for (QWidget *gone : std::initializer_list<QWidget *>{ui->legacyLumBox, ui->actualMaxDepthLabel, ui->label_14}) {
        takeWidget(grid, gone);
        delete gone;
    }
    ui->legacyLumBox = nullptr;
    ui->actualMaxDepthLabel = nullptr;
    ui->label_14 = nullptr;
    takeWidget(grid, ui->extraGapLabel);
    delete ui->extraGapLabel;
    ui->extraGapLabel = nullptr;

    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(4);

    // Takes the widget from any depth of the grid and gives it a new cell. AlignCenter keeps it at
    // its preferred size instead of stretching it over the cell. A span of 2, as for
    // colorPopWidget, covers both columns.
    auto place = [grid](QWidget *widget, int row, int column, int columnSpan = 1) {
        takeWidget(grid, widget);
        grid->addWidget(widget, row, column, 1, columnSpan, Qt::AlignCenter);
    };
    // Puts several widgets side by side in one cell, such as a slider and its value label. The box
    // has no parent until addLayout passes it to the grid.
    auto placeRow = [grid](std::initializer_list<QWidget *> widgets, int row, int column) {
        auto *box = new QHBoxLayout();
        for (QWidget *widget : widgets) {
            takeWidget(grid, widget);
            box->addWidget(widget);
        }
        grid->addLayout(box, row, column, 1, 1, Qt::AlignCenter);
    };

    ui->BCPowerSlider->setFixedWidth(80);
    ui->luminanceOffsetSlider->setFixedWidth(100);
    ui->smoothingSlider->setFixedWidth(100);

    // Down to row 7 a caption sits in an even row and its control in the odd row below: label_11
    // at row 0, column 0 belongs to brightnessCompensation at row 1, column 0. Row 8 spans both
    // columns and row 9 holds a caption and slider together.
    place(ui->label_11, 0, 0);
    place(ui->brightnessCompensation, 1, 0);
    place(ui->label_21, 0, 1);
    placeRow({ui->BCPowerSlider, ui->BCPowerLabel}, 1, 1);
    place(ui->label_19, 2, 0);
    place(ui->brightAdjustRate, 3, 0);
    place(ui->label_18, 2, 1);
    placeRow({ui->luminanceOffsetSlider, ui->brightAdjustLabel}, 3, 1);
    place(ui->label_12, 4, 0);
    place(ui->imageFormat, 5, 0);
    QFont fitFont = toolBarFont;
    fitFont.setPointSize(10);
    // label_20 and medianFilterSelection are sized to their text in fitFont
    // by the window's fitWidgetToText command, which comes with the
    // window's commands.
    place(ui->label_20, 4, 1);
    place(ui->medianFilterSelection, 5, 1);
    place(ui->label_16, 6, 0);
    placeRow({ui->smoothingSlider, ui->smoothingFactor}, 7, 0);
    place(ui->colorAwareOptLabel, 6, 1);
    place(ui->colorAwareOptionsBox, 7, 1);
    place(ui->colorPopWidget, 8, 0, 2);
    placeRow({ui->egLabel, ui->extraGapSlider}, 9, 0);

    // What the form left behind: spacers, emptied nested layouts, and every
    // cell from column 2 on (widgets still in there stay alive; later
    // phases place them).
    for (int i = grid->count() - 1; i >= 0; --i) {
        QLayoutItem *item = grid->itemAt(i);
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        // The position is looked up by the same index, so it has to be read before the item is
        // taken out.
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
        const bool spacer = item->spacerItem() != nullptr;
        const bool emptyLayout = item->layout() && holdsNoWidget(item->layout());
        // A spacer at column 0 goes, and so does a widget's cell at column 3. The rows made by
        // placeRow stay: they lie in columns 0 and 1 and hold widgets.
        if (spacer || emptyLayout || column >= 2)
            delete grid->takeAt(i);
    }
    // Nested layouts the form made and that are gone now.
    ui->BCLayout = nullptr;
    ui->verticalLayout_3 = nullptr;
    ui->horizontalLayout_4 = nullptr;
    ui->horizontalLayout_7 = nullptr;
    ui->horizontalLayout_8 = nullptr;
    ui->horizontalLayout_9 = nullptr;
    ui->horizontalLayout_10 = nullptr;
    ui->horizontalLayout = nullptr;

    // setFeatures replaces the whole set, so closing, moving and floating must be listed again
    // beside the vertical title bar.
    ui->geometryDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                  | QDockWidget::DockWidgetFloatable | QDockWidget::DockWidgetVerticalTitleBar);
    ui->geometryDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
}

// Makes only the empty dock; arrangeGridLayouts fills it later and relies on it being there.
void MainWindow::createColorSlidersDock()
{
    colorSlidersDock = new QDockWidget(tr("Color Sliders"), this);
    // The dock is identified by this name when QMainWindow saves and restores its state.
    colorSlidersDock->setObjectName(QStringLiteral("SliderDock"));
    auto *content = new QWidget(colorSlidersDock);
    // A layout constructed with a widget installs itself on it. arrangeGridLayouts casts this
    // layout back to a QGridLayout, so another type here would give it a null pointer.
    new QGridLayout(content);
    colorSlidersDock->setWidget(content);
    colorSlidersDock->setAllowedAreas(Qt::TopDockWidgetArea | Qt::BottomDockWidgetArea);
    colorSlidersDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable
                                  | QDockWidget::DockWidgetFloatable);
    addDockWidget(Qt::BottomDockWidgetArea, colorSlidersDock);
}

void MainWindow::buildImageToolsToolBar()
{
    imageToolsToolBar = makeToolBar(this, QStringLiteral("Image Tools"), QStringLiteral("Image Tools"));
    addToolBarWidget(imageToolsToolBar, new QLabel(tr("Color Shift")), toolBarFont);
    for (QWidget *widget : std::initializer_list<QWidget *>{ui->redChannelButton, ui->redShiftSpinBox,
                                                           ui->greenChannelButton, ui->greenShiftSpinBox,
                                                           ui->blueChannelButton, ui->blueShiftSpinBox})
        addToolBarWidget(imageToolsToolBar, widget, toolBarFont);
    // These two sit on the Modifiers bar, not on this one; only their font is set again here.
    ui->imageEdit->setFont(toolBarFont);
    ui->relativeEdit->setFont(toolBarFont);
}

// Has to run after arrangeGeometryDock, whose clean-up deletes every spacer in the geometry grid
// and so would also remove the expanding one added here at row 15.
void MainWindow::buildColorMixerToolBar()
{
    // The curve picture rides on the image view's top right corner.
    ui->BCIcon->setFixedSize(70, 70);
    ui->BCIcon->setAttribute(Qt::WA_AlwaysStackOnTop);
    ui->BCIcon->setAttribute(Qt::WA_TranslucentBackground);
    ui->BCIcon->setToolTip(
        tr("Brightness Compensation Curve.\nWhen in Edit Image mode, will be over the image.\nWhen Edit Image if off "
           "it will be over the Prediction.\nThis represents what it is modifying directly."));
    // The icon leaves the grid because the image view positions it as an overlay. If its cell has
    // already been dropped, takeWidget just returns false.
    takeWidget(ui->gridLayout_4, ui->BCIcon);
    if (baseImage)
        baseImage->addOverlayWidget(ui->BCIcon, QPoint(40, 10));

    // The geometry dock's last row keeps its cells at the top.
    ui->gridLayout_4->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 15, 0, 1, 3);
    // Both the dock and its contents get the low minimum, so the user can make the dock narrow.
    ui->geometryDock->setMinimumWidth(80);
    ui->geometryDockContents->setMinimumWidth(80);

    // No member keeps this bar; the window owns it, and it can be found again by its object name.
    auto *mixerToolBar = makeToolBar(this, QStringLiteral("Color Mixer"), QStringLiteral("Color Mixer"));
    blendAssistantButton = new QPushButton(tr("Blend Assistant"), this);
    blendAssistantButton->setToolTip(
        tr("Tool to help with Color Blending\nSet the Source and Target colors using the EyeDropper or dragging a "
           "Filament or Image color onto it.\nOn MacOS you must use the Eyedropper tool in the Color Dialog\nThen "
           "the values past the Target will be colors that would create the target\nwhen blended with the "
           "source."));
    addToolBarWidget(mixerToolBar, blendAssistantButton, toolBarFont);
}

// Builds the column without placing it: the layout has no parent until arrangeGridLayouts adds it
// to the central grid. Widgets hidden here stay hidden when the window is shown, as Qt shows only
// children that were not hidden explicitly.
void MainWindow::buildMiddleColumn()
{
    middleColumn = new QVBoxLayout();
    // The spacer's minimum width keeps the column 30 pixels wide even while most of its buttons
    // are hidden.
    middleColumn->addItem(new QSpacerItem(30, 20, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    auto *tenthsBox = new QVBoxLayout();
    tenthsSlider = new QSlider(Qt::Vertical);
    // The slider counts whole steps from 0 to 300. Setting 0 on a fresh slider changes nothing and
    // emits no valueChanged, so the label gets its "0.0" separately.
    tenthsSlider->setRange(0, 300);
    tenthsSlider->setSingleStep(1);
    tenthsSlider->setValue(0);
    tenthsSlider->hide();
    tenthsBox->addWidget(tenthsSlider, 0, Qt::AlignHCenter | Qt::AlignBottom);
    tenthsLabel = new QLabel(QStringLiteral("0.0"));
    tenthsLabel->setMaximumWidth(45);
    tenthsLabel->hide();
    tenthsBox->addWidget(tenthsLabel, 0, Qt::AlignCenter);
    middleColumn->addLayout(tenthsBox);

    replaceLeftButton = new QPushButton(style()->standardIcon(QStyle::SP_MediaSkipBackward), QString());
    replaceLeftButton->setToolTip(tr("Replace Left:\nReplace all of the sliders on the Color Core with the sliders "
                                     "on the\nMesh Core.  Image colors will be transferred."));
    // Hidden at the start, like its counterpart for the other direction; the code that offers the
    // copy has to show both.
    replaceLeftButton->hide();
    replaceLeftButton->setMaximumWidth(30);
    middleColumn->addWidget(replaceLeftButton, 4);

    replaceRightButton = new QPushButton(style()->standardIcon(QStyle::SP_MediaSkipForward), QString());
    replaceRightButton->setToolTip(tr("Replace Right:\nReplace all of the sliders on the Mesh Core with the sliders "
                                      "on the\nColor Core.  Image colors will be transferred."));
    replaceRightButton->setMaximumWidth(30);
    replaceRightButton->hide();
    middleColumn->addWidget(replaceRightButton, 4);

    syncCoresButton = new QPushButton(QStringLiteral("🔓"));
    // The button keeps its on or off state itself, starting unchecked with the open lock. Nothing
    // here changes the glyph when it is toggled.
    syncCoresButton->setCheckable(true);
    syncCoresButton->setMaximumWidth(30);
    syncCoresButton->hide();
    syncCoresButton->setToolTip(tr("Synchronize Cut/Copy/Paste/Delete operations between both Mesh and Color Cores"));
    middleColumn->addWidget(syncCoresButton, 4);

    defaultColorsButton = new QPushButton(QStringLiteral(" ↺ "));
    defaultColorsButton->setFixedWidth(25);
    defaultColorsButton->setToolTip(tr("Set one or both (depending on Image Mode) Cores to your default colors"));
    middleColumn->addWidget(defaultColorsButton, 4);

    clearDisabledButton = new QPushButton(QStringLiteral("🚫"), this);
    clearDisabledButton->setFixedWidth(25);
    clearDisabledButton->hide();
    clearDisabledButton->setToolTip(tr("Clear all disabled layers on the Mesh Core"));
    middleColumn->addWidget(clearDisabledButton, 4);

    // The ampersand makes T the button's keyboard mnemonic as well as its first letter.
    tdModeButton = new QPushButton(QStringLiteral("&TD"));
    tdModeButton->setCheckable(true);
    tdModeButton->setChecked(false);
    tdModeButton->setFixedWidth(25);
    tdModeButton->setToolTip(tr("Put all sliders on all visible cores into TD mode"));
    middleColumn->addWidget(tdModeButton, 0, Qt::AlignHCenter);

    showHeightButton = new QPushButton(QStringLiteral("📏"));
    // A picture character offers no letter for a mnemonic, so the shortcut is set explicitly. It
    // comes after the text, because setting a button's text resets its shortcut.
    showHeightButton->setShortcut(QKeySequence(QStringLiteral("Alt+M")));
    showHeightButton->setCheckable(true);
    showHeightButton->setChecked(false);
    showHeightButton->setFixedWidth(20);
    showHeightButton->setToolTip(tr("Show mm height of slider on the opposite side of the core"));
    middleColumn->addWidget(showHeightButton, 0, Qt::AlignHCenter);

    // The button belongs to the image view and is only placed here, so the view must exist before
    // this method runs for the button to join the column.
    if (baseImage && baseImage->activeColumnButton())
        middleColumn->addWidget(baseImage->activeColumnButton(), 4);
}

// Fills the central grid from left to right: canvas, color core, button column, stacked pages,
// image view. Absent parts are skipped and leave their column empty, but the color sliders dock
// must exist, since it is used without a check.
void MainWindow::arrangeGridLayouts()
{
    QGridLayout *grid = ui->gridLayout;
    // The image view took the form placeholder's cell; it moves to the last
    // column.
    if (baseImage)
        takeWidget(grid, baseImage);

    if (glCanvas) {
        QWidget *canvas = glCanvas.get();
        canvas->setMinimumSize(250, 250);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(2);
        canvas->setSizePolicy(policy);
        grid->addWidget(canvas, 0, 0);
    }
    if (colorCore) {
        // Fixed horizontally, so a core keeps its preferred width while the window grows and only
        // gains height.
        colorCore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        grid->addWidget(colorCore, 0, 1);
    }
    // Spans two rows and is aligned to the bottom. addLayout makes the grid the owner of the
    // column.
    if (middleColumn)
        grid->addLayout(middleColumn, 0, 2, 2, 1, Qt::AlignHCenter | Qt::AlignBottom);

    // Page 0: the luminance mixing labels; page 1: the mesh core.
    auto *labelsPage = new QWidget();
    auto *labelsBox = new QVBoxLayout(labelsPage);
    // These labels come from the geometry dock's grid. If its clean-up already dropped their
    // cells, the calls return false and the widgets are placed all the same.
    takeWidget(ui->gridLayout_4, ui->StandardLabel);
    takeWidget(ui->gridLayout_4, ui->lumMixingSlider);
    takeWidget(ui->gridLayout_4, ui->MaxChannelLabel);
    ui->StandardLabel->setFixedHeight(25);
    ui->MaxChannelLabel->setFixedHeight(25);
    labelsBox->addWidget(ui->StandardLabel);
    labelsBox->addWidget(ui->lumMixingSlider);
    labelsBox->addWidget(ui->MaxChannelLabel);
    coreStack = new QStackedLayout();
    // A stacked layout shows the first page it is given, so the labels are on view until another
    // page is chosen. Adding the mesh core first would change both the start page and the page
    // numbers.
    coreStack->addWidget(labelsPage);
    if (meshCore) {
        meshCore->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        coreStack->addWidget(meshCore);
    }
    grid->addLayout(coreStack, 0, 3);

    if (baseImage) {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        policy.setHorizontalStretch(2);
        baseImage->setSizePolicy(policy);
        baseImage->setMinimumWidth(250);
        grid->addWidget(baseImage, 0, 4, Qt::AlignHCenter);
    }
    // One entry per column. The two outer columns share the spare width evenly, so 180 extra
    // pixels give 90 each, while the cores and buttons between them get none.
    const int stretches[] = {90, 0, 0, 0, 90};
    for (int column = 0; column < 5; ++column)
        grid->setColumnStretch(column, stretches[column]);
    // Hidden only now that it has its place in the middle column; the code that needs it has to
    // show it.
    if (baseImage && baseImage->activeColumnButton())
        baseImage->activeColumnButton()->hide();

    // The slider dock: labels, the two slider panels and the count buttons.
    auto *sliderGrid = qobject_cast<QGridLayout *>(colorSlidersDock->widget()->layout());
    colorSlidersDock->widget()->setMinimumHeight(150);
    auto *labelColumn = new QVBoxLayout();
    ui->label->setText(tr("Transmission\nDistance"));
    labelColumn->addWidget(ui->label, 0, Qt::AlignHCenter | Qt::AlignBottom);
    labelColumn->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // An empty widget with stretch 1 soaks up spare height, pushing the first caption to the top
    // and the other two to the bottom.
    labelColumn->addWidget(new QWidget(), 1);
    ui->label_2->setFixedHeight(20);
    ui->label_2->setMinimumWidth(50);
    ui->label_2->setMaximumWidth(70);
    labelColumn->addWidget(ui->label_2, 0, Qt::AlignCenter);
    labelColumn->addWidget(ui->label_3, 0, Qt::AlignCenter);
    // Spans three rows in column 0, beside the slider stack, which covers the same rows in columns
    // 1 to 3.
    sliderGrid->addLayout(labelColumn, 0, 0, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);

    // Both slider panels share one place and only one is seen at a time. The color core's panel is
    // added first and is therefore the one shown at the start.
    sliderStack = new QStackedLayout();
    if (colorCoreSliders)
        sliderStack->addWidget(colorCoreSliders.get());
    if (meshCoreSliders) {
        sliderStack->addWidget(meshCoreSliders.get());
        meshCoreSliders->hide();
    }
    sliderGrid->addLayout(sliderStack, 0, 1, 3, 3, Qt::AlignLeft | Qt::AlignTop);
}
