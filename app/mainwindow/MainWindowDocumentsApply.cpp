// Bringing a loaded project into the window: the model reads it, the picture
// it carries or names comes back, and every control shows its value without
// a single control change reaching the model or the undo history.
#include "mainwindow/MainWindow.h"
#include "mainwindow/MainWindowText.h"

#include "image/PictureId.h"

#include "filaments/FilamentLibrary.h"
#include "image/BaseImage.h"
#include "layers/ColorCoreControl.h"
#include "layers/LayerSliders.h"
#include <panelry/DynamicMenu.h>
#include "mainwindow/MainWindowDocumentFiles.h"
#include "mainwindow/MainWindowForm.h"
#include "mainwindow/NewDocument.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "startup/UserSettings.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>


namespace {

using MainWindowText::tr;

} // namespace

// Lets restoreProjectPicture skip decoding when the window already shows the project's picture.
// The cheap tests come first in the return, so the id of the shown picture is worked out just when
// they pass.
bool MainWindow::keepsShownPicture(const QJsonObject &project) const
{
    // Without the picture's text the id is trusted only for the file shown:
    // a snapshot written by an earlier version may name one picture with the
    // id of another.
    const quint64 namedId = project.value(QStringLiteral("image_id")).toString().toULongLong();
    // A missing or malformed id parses to 0, which the return below treats as no id at all.
    const QString namedFile = project.value(QStringLiteral("image")).toString();
    const bool namesShownFile = namedFile.isEmpty() || project.contains(QStringLiteral("image_binary"))
                                || QFileInfo(namedFile).absoluteFilePath().compare(
                                       QFileInfo(imageFilePath).absoluteFilePath(), Qt::CaseInsensitive) == 0;
    return namedId != 0 && namesShownFile && !currentImage.isNull() && PictureId::of(currentImage) == namedId;
}

// Tries the sources in order: a 3D model, the picture already shown, an embedded drawing, an
// embedded picture, then a picture file. Needs projectState filled from the same project first. On
// false LoadProjectJson reports a failed load, although the settings are applied by then.
bool MainWindow::restoreProjectPicture(const QJsonObject &project, bool asDefaults)
{
    // Defaults are settings only.
    if (asDefaults)
        return true;
    // What is shown was read beside the document shown: nothing is read or
    // waited for here.
    if (!incoming) {
        qWarning().noquote() << "A document was loaded that was not built beside the one shown.";
        return false;
    }
    const QString stl = projectState ? projectState->stlName : QString();
    const QString image = projectState ? projectState->imageName : QString();
    // A model counts just when no picture is named; with both names present the picture branches
    // below run.
    if (image.isEmpty() && !stl.isEmpty()) {
        if (!incoming->model) {
            // Said why once shown; the project's settings stay applied, and it
            // goes on naming its model: a later save must not lose it.
            stlPath = project.value(QStringLiteral("stl")).toString();
            qWarning().noquote() << "File: " + stlPath + " not opened.";
            return true;
        }
        // The size boxes are locked and show the model's own extent: corners at x -10 and 30 give
        // a width of 40. The blockers keep these values from coming back as edits.
        swapInModel(*incoming);
        if (ui && modelBounds.size() >= 2) {
            ui->widthInMM->setEnabled(false);
            ui->heightInMM->setEnabled(false);
            const QSignalBlocker w(ui->widthInMM), h(ui->heightInMM);
            ui->widthInMM->setValue(modelBounds[1].x - modelBounds[0].x);
            ui->heightInMM->setValue(modelBounds[1].y - modelBounds[0].y);
        }
        return true;
    }
    // The picture the window shows already (a snapshot of this document):
    // kept, not decoded again.
    if (keepsShownPicture(project)) {
        const quint64 namedId = project.value(QStringLiteral("image_id")).toString().toULongLong();
        if (projectState) {
            // The id stands for the picture's cached text; without one there
            // is no text to name yet.
            if (project.contains(QStringLiteral("image_binary")) && incomingImageText().isEmpty()) {
                // Text, id and cache key are set together, so the text is tied to the picture
                // object now shown. Changing one without the others would pair the text with the
                // wrong picture.
                projectState->embeddedImage = project.value(QStringLiteral("image_binary")).toString();
                projectState->imageId = namedId;
                embeddedImageKey = currentImage.cacheKey();
            } else if (projectState->embeddedImage.isEmpty()) {
                projectState->imageId = 0;
            }
        }
        // No file is opened on this path, so the name has to be taken over here; LoadProjectJson
        // later watches whatever imageFilePath holds.
        if (project.contains(QStringLiteral("image")))
            imageFilePath = project.value(QStringLiteral("image")).toString();
        return SetImageSize(true);
    }
    if (project.contains(QStringLiteral("svg_binary"))) {
        const QString text = project.value(QStringLiteral("svg_binary")).toString();
        // The drawing must come from the embedded text, which an empty path shows, and from this
        // very text. A drawing read from a file or for other text is refused.
        if (!incoming->drawing || !incoming->drawing->path.isEmpty() || incoming->drawing->text != text) {
            qWarning().noquote() << "The drawing the document carries was not read.";
            return false;
        }
        // Moved out and then reset, so a drawing emptied by the move is not taken for a usable one
        // later.
        SVGImage picture = std::move(incoming->drawing->drawing);
        incoming->drawing.reset();
        // The id of the drawing as read, before its render at the print's detail.
        const quint64 readId = PictureId::of(picture);
        // The callback refers to locals of this function, readId among them, so it is valid just
        // while this call runs.
        return setUpPicture(picture, true, [&] {
            if (projectState) {
                projectState->imageId = readId;
                if (project.contains(QStringLiteral("image_binary")) && incomingImageText().isEmpty())
                    projectState->embeddedImage = project.value(QStringLiteral("image_binary")).toString();
            }
            if (project.contains(QStringLiteral("image")))
                imageFilePath = project.value(QStringLiteral("image")).toString();
        });
    }
    if (project.contains(QStringLiteral("image_binary"))) {
        const QByteArray pendingText = incomingImageText();
        const bool pending = !pendingText.isEmpty();
        // With the text still pending as bytes, the JSON value is not used and embeddedImage is
        // left as it is.
        const QString text = pending ? QString() : project.value(QStringLiteral("image_binary")).toString();
        // Decoded on the pool beside the document shown; a copy inside found
        // damaged there gives way to the picture file it was made from.
        if (incoming->picture.attempted && incoming->picture.path.isEmpty() && !incoming->picture.image.isNull()) {
            adoptPreloadedPicture(std::move(incoming->picture));
            // Put back to an empty state after the move, so attempted no longer claims a decoded
            // picture.
            incoming->picture = {};
            if (projectState) {
                if (!pending)
                    projectState->embeddedImage = text;
                // Worked out from the picture now shown instead of being read from image_id, so
                // the id agrees with the pixels whatever the project says.
                projectState->imageId = PictureId::of(currentImage);
            }
            // The text stands for this very picture: a save needs no new encoding.
            embeddedImageKey = currentImage.cacheKey();
            if (project.contains(QStringLiteral("image")))
                imageFilePath = project.value(QStringLiteral("image")).toString();
            return SetImageSize(true);
        }
        // There is no usable decoded copy. If a file is named, control goes on to the next branch
        // and opens that; otherwise the load fails.
        if (!project.contains(QStringLiteral("image")))
            return false;
    }
    if (project.contains(QStringLiteral("image"))) {
        QString path = project.value(QStringLiteral("image")).toString();
        // A bare name, or a picture moved along with its project: look beside the project.
        if (!QFileInfo::exists(path) && !projectPath.isEmpty()) {
            // For a project in /work/p, the picture /old/cat.png is looked for as /work/p/cat.png.
            // If that is missing too, the original path goes to OpenImage.
            const QString beside = QFileInfo(projectPath).absolutePath() + QLatin1Char('/') + QFileInfo(path).fileName();
            if (QFileInfo::exists(beside))
                path = beside;
        }
        return OpenImage(path, true);
    }
    qWarning() << "No Image File Found";
    return false;
}

// Runs in a fixed order: project state, core heights, controls, picture, then caches and redraw.
// The project is taken by value because keys may be removed from it. Each return is preceded by
// ProjectLoading(false), matching the true sent at the start.
bool MainWindow::LoadProjectJson(QJsonObject project, bool asDefaults)
{
    emit ProjectLoading(true);
    if (baseImage)
        baseImage->clearSpotFixState();
    // Removed before the project is parsed, so neither the project state nor ApplyProjectToUi sees
    // these keys in model mode.
    if (stlMode) {
        for (const char *key : {"match_slider_values", "match_filament_set", "disabled_match_layers"})
            project.remove(QLatin1String(key));
    }
    // Ends the loading state but takes nothing back: whatever was applied before the failure stays
    // applied.
    auto failed = [this] {
        emit ProjectLoading(false);
        projectLoading = false;
        return false;
    };
    if (!projectState)
        return failed();
    projectState->fromJson(project);
    // Placed after fromJson so that the bytes carried by the incoming document have the last word
    // over the JSON value.
    if (incoming && !incoming->embeddedText.isEmpty() && project.contains(QStringLiteral("image_binary")))
        projectState->embeddedImage = DocumentFiles::latin1Parallel(incoming->embeddedText);
    if (asDefaults)
        projectState->legacy_lab = false;
    // Drops redraw work left by parsing or by the former document. ApplyProjectToUi may raise the
    // flags again if the detail size cannot be shown as stored.
    projectState->geometryDirty = false;
    projectState->luminanceDirty = false;
    projectState->redrawTimer.stop();

    // A project made outside Color Match has no Mesh Core of its own yet:
    // entering Color Match gives it the colour core's sliders.
    if (meshCore)
        meshCore->setSeeding(projectState->luminance_method != 6);
    if (colorCore)
        colorCore->UpdateHeights();
    if (meshCore)
        meshCore->UpdateHeights();
    CheckMinDetail();

    // The entries hold slider values of the document shown before, which must not turn up in this
    // one.
    modeSliderCache.clear();
    const int method = projectState->luminance_method;
    // The inverted order counts from method 4 on. For method 2 the first part is false whatever
    // the project says, so one mode does not get two keys.
    modeKey = ModeKey{method >= 4 && projectState->inverted_color_pop, method, projectState->luminance_factor};
    modeKeyNotFrontLit = !projectState->reverse_litho;

    ApplyProjectToUi(project);

    // Comes after the controls are filled: for a model, its bounds then replace the width and
    // height taken from the project.
    if (!restoreProjectPicture(project, asDefaults))
        return failed();

    if (asDefaults && colorCoreSliders && meshCoreSliders) {
        std::vector<int> values;
        // Zero entries are left out: 0, 12, 0, 30 goes to the mesh core as 12, 30.
        for (int value : colorCoreSliders->sliderValues(false)) {
            if (value != 0)
                values.push_back(value);
        }
        const std::vector<FilamentDefPtr> filaments = colorCoreSliders->activeFilaments(false);
        meshCoreSliders->LoadFilamentSet(filaments, false);
        meshCoreSliders->applyValues(values);
        // The defaults' filaments are the set "Clear Cores" puts back; it is
        // kept in memory, no set file is written.
        if (filamentLibrary)
            filamentLibrary->addProjectFilaments(QStringLiteral("default"), filaments);
    }

    if (colorCoreSliders && ui) {
        // Stores the loaded state under the current mode key, so the cleared cache has an entry
        // for this mode from the start. The weight is kept in slider units: 0.25 becomes 25.
        ModeSliderState entry;
        entry.sliderValues = colorCoreSliders->sliderValueMap();
        const QString text = ui->lumMethod->currentText();
        const bool popOrMatch = text == tr("Color Pop") || text == tr("Color Match");
        entry.mixingValue = float((popOrMatch ? projectState->colorPopWeight : projectState->comboWeight) * 100.0);
        // What BCPowerSlider shows now: the value the cache's readers set it back to.
        entry.powerValue = ui->BCPowerSlider->value();
        modeSliderCache[modeKeyNotFrontLit][modeKey] = entry;
    }

    // Has to follow restoreProjectPicture, which settles imageFilePath.
    WatchImageFile(imageFilePath);
    projectState->SetCurrentColors(projectState->colorBuffer.data());
    if (meshCoreSliders)
        meshCoreSliders->SignalUpdate();
    emit ProjectLoading(false);
    projectLoading = false;
    if (glCanvas)
        glCanvas->update();
    return true;
}

// Fills the controls in phases: block every child widget and hold the undo history, set the
// values, capture the undo baselines, unblock, and then make the calls that need live controls.
// Since blocked widgets emit nothing, handlers whose effect is needed are called by hand. Values
// come from the parsed project state or straight from the JSON.
void MainWindow::ApplyProjectToUi(QJsonObject project)
{
    if (!ui || !projectState)
        return;
    ProjectState &p = *projectState;
    // Most settings are applied just when their key is present, so a partial project leaves the
    // other controls alone. A few below fall back to off or 0 instead.
    auto has = [&project](const char *key) { return project.contains(QLatin1String(key)); };
    auto value = [&project](const char *key) { return project.value(QLatin1String(key)); };

    QList<QWidget *> widgets = findChildren<QWidget *>();
    QList<QWidget *> blocked;
    for (QWidget *widget : widgets) {
        // Widgets that were blocked already are not listed, so the unblocking at the end leaves
        // them blocked.
        if (!widget->signalsBlocked()) {
            widget->blockSignals(true);
            blocked << widget;
        }
    }
    if (filamentSetsMenu)
        filamentSetsMenu->clearSelection();
    UndoClasses::UndoCoordinator *undo = UndoClasses::UndoCoordinator::instance();
    // Held until the matching pushIgnore(false) near the end; a return added in between would
    // leave the history ignoring edits.
    undo->pushIgnore(true);

    if (has("reverse_litho")) {
        ui->modelTypeComboBox->setCurrentIndex(value("reverse_litho").toBool() ? 1 : 0);
        (p.reverse_litho ? ui->lightingButton : ui->backLitButton)->setChecked(true);
        litMode = value("reverse_litho").toBool() ? 2 : 1;
    }
    // Follows reverse_litho on purpose of order: when both keys are present, the button checked
    // here is the later choice.
    if (has("lighting_visualizer")) {
        switch (value("lighting_visualizer").toInt()) {
        case 0: ui->lightingButton->setChecked(true); break;
        case 1: ui->backLitButton->setChecked(true); break;
        case 2: ui->slicerViewButton->setChecked(true); break;
        case 3:
            if (glowLitButton)
                glowLitButton->setChecked(true);
            if (glCanvas)
                glCanvas->lightingFlags |= 2;
            break;
        default: break;
        }
    }
    if (has("width_in_mm"))
        ui->widthInMM->setValue(p.width_in_mm);
    if (has("height_in_mm"))
        ui->heightInMM->setValue(p.height_in_mm);
    if (has("min_depth") && has("max_depth")) {
        ui->minDepth->setValue(p.min_depth);
        // The second box holds the depth above the minimum, not the maximum itself: 0.75 to 3.0
        // shows as 2.25.
        ui->maxDepth->setValue(p.max_depth - p.min_depth);
        for (ColorCoreControl *core : {colorCore, meshCore}) {
            if (core) {
                core->setBaseDepth(p.min_depth);
                core->resetSelection({});
            }
        }
        // Takes the layer height box as it stands; the layer_height branch below sets the steps
        // again once that box has its new value.
        ui->minDepth->setSingleStep(ui->LayerHeight->value());
        ui->maxDepth->setSingleStep(ui->LayerHeight->value());
    }
    if (has("border_width"))
        ui->borderWidth->setValue(p.border_width);
    if (has("border_height"))
        ui->borderDepth->setValue(p.border_height);
    if (has("external_border") && externalBordersButton)
        externalBordersButton->setChecked(p.external_border);
    if (has("flat_image_scaling") && pixelScalingButton)
        pixelScalingButton->setChecked(p.flat_image_scaling);
    // Without the key the button is unchecked, so the former document's choice does not carry
    // over.
    if (flattenFirstSliderButton)
        flattenFirstSliderButton->setChecked(has("flatten_first_slider") && p.flatten_first_slider);
    if (has("light_temperature"))
        ui->LightTemperature->setCurrentIndex(p.light_temperature);
    if (has("light_intensity"))
        ui->LightIntensity->setValue(p.light_intensity);
    if (has("layer_height")) {
        ui->BaseLayerHeight->setSingleStep(p.layer_height);
        ui->LayerHeight->setValue(p.layer_height);
        ui->minDepth->setSingleStep(ui->LayerHeight->value());
        ui->maxDepth->setSingleStep(ui->LayerHeight->value());
    }
    if (has("base_layer_height"))
        ui->BaseLayerHeight->setValue(p.base_layer_height);
    if (has("min_detail")) {
        ui->detailSize->setValue(p.min_detail);
        // The box rounds and clamps, so the stored value may not survive. If CheckMinDetail does
        // not bring the two together, the project takes the box's value and a redraw is started.
        // Example: 0.05 in a box that stops at 0.1 ends as 0.1 in both. Compared as float because
        // the box returns a double.
        if (float(ui->detailSize->value()) != p.min_detail) {
            CheckMinDetail();
            if (float(ui->detailSize->value()) != p.min_detail) {
                p.min_detail = float(ui->detailSize->value());
                p.geometryDirty = true;
                p.luminanceDirty = true;
                p.meshRefresh = false;
                p.redrawTimer.start();
            }
        }
        QueueViewUpdate();
    }
    ui->imageEdit->setChecked(has("edit_image") && value("edit_image").toBool());
    // Called by hand, since the blocked button sends no signal.
    ImageEditToggled(ui->imageEdit->isChecked());

    auto applyMethod = [&] {
        ui->lumMethod->setCurrentIndex(p.luminance_method);
    };
    auto applyWeight = [&] {
        // Methods 5 and 6 keep a weight of their own. With method 5 and colorPopWeight 0.25 the
        // slider goes to 25, whatever comboWeight is. The method must therefore be known before
        // the weight is applied.
        const int m = p.luminance_method;
        const double weight = (m == 5 || m == 6) ? p.colorPopWeight : p.comboWeight;
        ui->lumMixingSlider->setValue(int(weight * 100.0));
        on_lumMixingSlider_sliderMoved(ui->lumMixingSlider->value());
    };
    // When this object is present it decides alone, and the flat luminance keys in the else branch
    // are not looked at.
    if (has("luminance_config") && value("luminance_config").isObject()) {
        const QJsonObject config = value("luminance_config").toObject();
        if (config.contains(QStringLiteral("brightness_compensation"))) {
            ui->brightnessCompensation->setCurrentIndex(p.luminance_factor);
            on_brightnessCompensation_currentIndexChanged(p.luminance_factor);
        }
        if (config.contains(QStringLiteral("luminance_method"))) {
            applyMethod();
            on_lumMethod_currentIndexChanged(p.luminance_method);
        }
        if (config.contains(QStringLiteral("luminance_weight")))
            applyWeight();
    } else {
        if (has("luminance_factor")) {
            ui->brightnessCompensation->setCurrentIndex(p.luminance_factor);
            on_brightnessCompensation_currentIndexChanged(p.luminance_factor);
        }
        if (has("luminance_method")) {
            applyMethod();
            // The lookups here go by the method's shown text, so the combo box has to be set
            // first.
            UpdateColorWeights(ui->lumMethod->currentText());
            on_lumMethod_currentIndexChanged(p.luminance_method);
            const QString text = ui->lumMethod->currentText();
            const bool pop = text == tr("Color Pop"), aware = text == tr("Color Aware"), match = text == tr("Color Match");
            for (QWidget *w : {static_cast<QWidget *>(ui->colorPopWidget), static_cast<QWidget *>(ui->egLabel),
                               static_cast<QWidget *>(ui->extraGapSlider)})
                w->setVisible(pop || aware);
            ui->colorAwareOptLabel->setVisible(aware && !colorAwarePresets.empty());
            ui->colorAwareOptionsBox->setVisible(aware && !colorAwarePresets.empty());
            for (QWidget *w : {static_cast<QWidget *>(ui->redChannelButton), static_cast<QWidget *>(ui->greenChannelButton),
                               static_cast<QWidget *>(ui->blueChannelButton), static_cast<QWidget *>(ui->redShiftSpinBox),
                               static_cast<QWidget *>(ui->greenShiftSpinBox), static_cast<QWidget *>(ui->blueShiftSpinBox)}) {
                // A widget in a toolbar is shown or hidden through its action; setVisible on the
                // widget itself would not hold.
                if (QAction *action = toolBarWidgetActions.value(w))
                    action->setVisible(aware || match);
            }
            const int m = p.luminance_method;
            // Mixing applies to methods 2, 5 and 6; for the others the slider and its two labels
            // are hidden.
            const bool mixing = m == 2 || m == 5 || m == 6;
            ui->lumMixingSlider->setVisible(mixing);
            ui->lumMixingSlider->setEnabled(mixing);
            ui->MaxChannelLabel->setVisible(mixing);
            ui->StandardLabel->setVisible(mixing);
        }
        if (has("luminance_weight"))
            applyWeight();
    }
    if (has("borderless")) {
        // The box is ticked when there is a border, the opposite of the project's flag. A width of
        // 0 counts as no border even if borderless is false.
        const bool bordered = !p.borderless && p.border_width != 0.0f;
        ui->borderlessCheck->setChecked(bordered);
        if (bordered && attachPaletteAction)
            attachPaletteAction->setChecked(false);
    }
    if (has("full_range"))
        ui->fullRangeBox->setChecked(p.full_range);
    if (has("negative"))
        ui->negativePushButton->setChecked(p.negative);
    if (has("smoothing")) {
        ui->smoothingSlider->setValue(p.smoothing);
        ui->smoothingFactor->setText(QString::number(p.smoothing));
    }
    if (has("luminance_offset_max")) {
        const int m = p.luminance_offset_max;
        // A maximum of 10 selects entry 0, 1000 entry 2 and anything else entry 1. For 100 the
        // offset runs from -100 to 100, the factor is 10 and the power slider runs from 10 to 100,
        // so a power of 1.5 shows as 15. The ranges come before the power and offset values below
        // because setValue clamps to them.
        ui->brightAdjustRate->setCurrentIndex(m == 10 ? 0 : m == 1000 ? 2 : 1);
        ui->luminanceOffsetSlider->setRange(-m, m);
        p.powerFactor = m / 10;
        ui->BCPowerSlider->setRange(m / 10, m);
        ui->BCPowerSlider->setValue(int(double(p.powerFactor) * p.luminance_power));
    }
    if (has("luminance_power")) {
        // This slider goes live ahead of the others. The direct call is still needed, because Qt
        // sends no valueChanged when the value stays the same.
        ui->BCPowerSlider->blockSignals(false);
        ui->BCPowerSlider->setValue(int(double(p.powerFactor) * p.luminance_power));
        on_BCPowerSlider_valueChanged(ui->BCPowerSlider->value());
    }
    if (has("luminance_offset")) {
        ui->luminanceOffsetSlider->setValue(p.luminance_offset);
        // As editing shows it, whatever the model type.
        showBrightAdjust(p.luminance_offset);
    }
    if (has("transparency"))
        ui->acceptTransparent->setChecked(p.transparency);
    if (has("depth_mode"))
        ui->depthModeBox->setCurrentIndex(p.depth_mode);
    if (has("srgb_linearize"))
        ui->sRGBBox->setChecked(p.srgb_linearize);
    if (has("median"))
        ui->medianFilterSelection->setCurrentIndex(value("median").toInt());
    if (has("flatten"))
        ui->flattenButton->setChecked(value("flatten").toBool());
    if (has("bw_tolerance")) {
        ui->bwToleranceSlider->setValue(value("bw_tolerance").toInt());
        ui->cpToleranceLabel->setText(QString::number(ui->bwToleranceSlider->value()));
    }
    if (has("inverted_color_pop")) {
        // The blocked button cannot announce a change, so its state is compared by hand and
        // InvertStatusChanged runs just for a real one.
        const bool before = ui->invertPopOrderButton->isChecked();
        ui->invertPopOrderButton->setChecked(value("inverted_color_pop").toBool());
        if (before != ui->invertPopOrderButton->isChecked())
            InvertStatusChanged(false);
        if (colorCoreSliders)
            colorCoreSliders->CalculateColorBlends();
    }
    if (has("extra_gap")) {
        ui->extraGapSlider->setValue(value("extra_gap").toInt());
        SetExtraGap(value("extra_gap").toInt());
    }
    if (has("strict_tolerance"))
        ui->strictToleranceButton->setChecked(value("strict_tolerance").toBool());
    // Read after the method was applied above, so it names the loaded project's method.
    const QString methodText = ui->lumMethod->currentText();
    const bool channelMode = methodText == tr("Color Aware") || methodText == tr("Color Match");
    const std::tuple<const char *, QAbstractButton *, QWidget *> channels[] = {
        {"ignore_red", ui->redChannelButton, ui->redShiftSpinBox},
        {"ignore_green", ui->greenChannelButton, ui->greenShiftSpinBox},
        {"ignore_blue", ui->blueChannelButton, ui->blueShiftSpinBox},
    };
    for (const auto &[key, button, shift] : channels) {
        if (!has(key))
            continue;
        // The project stores what is ignored, the button what is used, hence the negation. A
        // channel's shift box needs both its button on and a method that works with channels.
        button->setChecked(!value(key).toBool());
        if (QAction *action = toolBarWidgetActions.value(shift))
            action->setVisible(button->isChecked() && channelMode);
    }
    const std::pair<const char *, QSpinBox *> shifts[] = {
        {"red_shift", ui->redShiftSpinBox}, {"green_shift", ui->greenShiftSpinBox}, {"blue_shift", ui->blueShiftSpinBox}};
    // A missing shift is set to 0, not left at the former document's value.
    for (const auto &[key, box] : shifts)
        box->setValue(has(key) ? value(key).toInt() : 0);
    if (colorCore) {
        // Older files without the markers: all three off.
        const bool markers = has("invert_red");
        colorCore->setChannelMarkers(QStringLiteral("red"), markers && value("invert_red").toBool());
        colorCore->setChannelMarkers(QStringLiteral("green"), markers && value("invert_green").toBool());
        colorCore->setChannelMarkers(QStringLiteral("blue"), markers && value("invert_blue").toBool());
    }
    if (has("mesh_style_edit"))
        ui->relativeEdit->setChecked(value("mesh_style_edit").toBool());

    // Masks are applied once the controls are live (below).
    std::map<int, bool> disabledMask, transparentMask, baseMask;
    // Copies, so the layers applied at the end are the loaded ones even if a call in between
    // changes the project's maps.
    if (has("disabled_match_layers"))
        disabledMask = p.disabled_match_layers;
    if (has("transparent_mask_layers"))
        transparentMask = p.transparent_mask_layers;
    if (has("baseThickness_mask_layers"))
        baseMask = p.baseThickness_mask_layers;

    projectState->blockSignals(false);
    // The earlier state is remembered and put back below instead of plainly unblocking, so sliders
    // already blocked by the loop above stay so until the common unblocking.
    const bool colorBlocked = colorCoreSliders && colorCoreSliders->blockSignals(true);
    const bool meshBlocked = meshCoreSliders && meshCoreSliders->blockSignals(true);
    if (has("layer_height") || has("max_depth") || has("min_depth") || has("base_layer_height")) {
        if (colorCoreSliders)
            colorCoreSliders->UpdateSliderRange();
        if (meshCoreSliders)
            meshCoreSliders->UpdateSliderRange();
    }
    if (baseImage) {
        if (has("color_match_method") && baseImage->colorMatchMethodBox())
            baseImage->colorMatchMethodBox()->setCurrentIndex(p.color_match_method);
        if (QCheckBox *legacy = baseImage->legacyLabBox()) {
            legacy->setChecked(p.legacy_lab);
            // The check box matters for match methods 2 and 3 and is hidden for the rest.
            legacy->setVisible(p.color_match_method == 2 || p.color_match_method == 3);
        }
    }
    if (colorCoreSliders)
        colorCoreSliders->blockSignals(colorBlocked);
    if (meshCoreSliders)
        meshCoreSliders->blockSignals(meshBlocked);

    // Has to come after the controls are filled and before they go live, so that the baseline is
    // the loaded value and not the former document's.
    for (QWidget *widget : widgets)
        undo->captureBaseline(widget);
    for (QWidget *widget : blocked)
        widget->blockSignals(false);

    if (baseImage) {
        if (has("gs_threshold") && baseImage->thresholdSlider()) {
            qInfo().noquote() << "Setting View Analysis Slider to " + QString::number(p.gs_threshold * 1000.0f);
            // Set after the unblocking, so its change is announced to whatever listens. The slider
            // counts thousandths: 0.25 becomes 250.
            baseImage->thresholdSlider()->setValue(int(p.gs_threshold * 1000.0f));
        }
        if (baseImage->activeColumnButton())
            baseImage->activeColumnButton()->setChecked(true);
    }
    undo->pushIgnore(false);
    // Clears the history once the controls are filled, so undo cannot step back into the document
    // shown before.
    undo->ClearUndoState();

    if (colorCore)
        colorCore->LayerHeightUpdated(p.layer_height, p.base_layer_height);
    if (meshCore)
        meshCore->LayerHeightUpdated(p.layer_height, p.base_layer_height);
    // setValue does not send editingFinished, which Qt keeps for the end of a user's edit, so it
    // is sent by hand for both depth boxes.
    emit ui->minDepth->editingFinished();
    emit ui->maxDepth->editingFinished();

    // The masks come last, after the layer heights and depths have been passed on. An empty map is
    // skipped, so it does not clear masks that are already set.
    if (meshCore && !disabledMask.empty())
        meshCore->setMaskedLayers(disabledMask, Masks::Disabled);
    if (colorCore && !transparentMask.empty())
        colorCore->setMaskedLayers(transparentMask, Masks::Transparent);
    if (colorCore && !baseMask.empty())
        colorCore->setMaskedLayers(baseMask, Masks::BaseThickness);
}
