#include "mainwindow/MainWindow.h"

#include "mainwindow/MainWindowForm.h"

#include "image/BaseImage.h"
#include "image/BrightnessCurves.h"
#include "layers/ColorCoreControl.h"
#include "layers/CurveIcon.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/WidgetUndoCommands.h"
#include "render/ColorMatchRender.h"
#include "render/GLCanvas.h"
#include "render/IMeshModel.h"
#include "render/ImageEditRender.h"
#include "startup/AppIdentity.h"

#include <panelry/AutoResizeButtonDialog.h>

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QCursor>
#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedLayout>
#include <QTimer>

#include <cmath>

using UndoClasses::UndoCoordinator;

namespace {

// The mixing column's labels for a slider position.
void setMixingLabels(QLabel *maxChannel, QLabel *standard, int position)
{
    const double x = position * 0.01;
    maxChannel->setText(position == 100 ? QStringLiteral("0.00") : QStringLiteral("%1").arg(1.0 - x, 0, 'f', 2));
    standard->setText(QStringLiteral("%1").arg(x, 0, 'f', 2));
}

} // namespace

void MainWindow::connectLuminanceCommands()
{
    connect(ui->lumMethod, &QComboBox::currentTextChanged, this, &MainWindow::LuminanceMethodUpdated);
    connect(ui->brightAdjustRate, &QComboBox::currentIndexChanged, this, &MainWindow::UpdateLuminanceOffsetRate);
    LoadColorAwareOptions();
    // The controls start in the state of the method the combo shows.
    LuminanceMethodUpdated(ui->lumMethod->currentText());
}

bool MainWindow::isLuminanceMethod(const QString &translatedName) const
{
    return ui->lumMethod->currentText() == translatedName;
}

void MainWindow::registerSlider(QObject *widget)
{
    UndoCoordinator *undo = UndoCoordinator::instance();
    undo->registerWidget(widget);
    undo->captureBaseline(widget);
}

// ---- Luminance methods and colour modes

void MainWindow::on_lumMethod_currentIndexChanged(int index)
{
    if (!colorCore)
        return;
    const bool mixing = index == 2 || index == 5 || index == 6;
    ui->lumMixingSlider->setVisible(mixing);
    ui->MaxChannelLabel->setVisible(mixing);
    ui->StandardLabel->setVisible(mixing);
    ui->lumMixingSlider->setEnabled(mixing);

    if (meshModel)
        SetModeSliders();

    if (mixing) {
        UndoCoordinator *undo = UndoCoordinator::instance();
        undo->pushSuppress(true);
        const int old = ui->lumMixingSlider->value();
        const double weight = index == 2 ? double(projectState->comboWeight) : projectState->colorPopWeight;
        {
            const QSignalBlocker block(ui->lumMixingSlider);
            // Rounded: the stored weight is the slider's value times 0.01 in
            // single precision, which truncation would lower by one on every
            // visit (40 -> 0.39999998 -> 39).
            ui->lumMixingSlider->setValue(int(std::lround(weight * 100.0)));
            projectState->SetLumWeights(ui->lumMixingSlider->value());
        }
        on_lumMixingSlider_sliderMoved(ui->lumMixingSlider->value());
        undo->AddToUndo(std::make_shared<UndoClasses::SliderUndo>(ui->lumMixingSlider, ui->lumMixingSlider->value(),
                                                                  old, QStringLiteral("Combo Slider Change")));
        registerSlider(ui->lumMixingSlider);
        undo->pushSuppress(false);
    }
    if (index != 4 && index != 5)
        projectState->setLuminanceWeightList({1.0});

    ui->negativePushButton->setText(index == 4 || index == 5 ? tr("Split Image") : tr("Negative"));

    const bool colorMatch = isLuminanceMethod(tr("Color Match"));
    if (colorMatch)
        ColorMatchEditWarning();
    for (QWidget *control : std::initializer_list<QWidget *>{ui->fullRangeBox, ui->negativePushButton, ui->sRGBBox,
                                                             ui->flattenButton, ui->smoothingSlider,
                                                             ui->remeshButton})
        control->setEnabled(!colorMatch);

    bool matchActive = false;
    bool activeColumn = false;
    if (meshCore) {
        if (colorMatchRender)
            colorMatchRender->setActive(colorMatch);
        matchActive = colorMatchRender && colorMatchRender->isActive();
        // A project load that is still counted while the user picks a method
        // from the combo's popup is over.
        if (matchActive && colorMatchRender->isLoading()) {
            const int count = ui->lumMethod->count();
            int rowHeight = 25;
            if (QAbstractItemView *view = ui->lumMethod->view())
                rowHeight = view->sizeHintForRow(0);
            rowHeight = qMax(rowHeight, 20);
            const QRect area = ui->lumMethod->rect().adjusted(-40, -count * rowHeight, 40, count * rowHeight);
            if (area.contains(ui->lumMethod->mapFromGlobal(QCursor::pos())))
                QMetaObject::invokeMethod(colorMatchRender.get(), "ProjectLoading", Qt::QueuedConnection,
                                          Q_ARG(bool, false));
        }
        if (coreStack)
            coreStack->setCurrentIndex(matchActive ? 1 : 0);
        for (QWidget *button : std::initializer_list<QWidget *>{baseImage ? baseImage->activeColumnButton() : nullptr,
                                                                replaceLeftButton, replaceRightButton,
                                                                syncCoresButton, clearDisabledButton})
            if (button)
                button->setVisible(matchActive);
        projectState->kindActive[QStringLiteral("match")] = matchActive;
        // Once: the Mesh Core then keeps its own sliders.
        if (meshCore->isSeeding() && matchActive && !colorMatchRender->isLoading()) {
            meshCoreSliders->applyValues(colorCoreSliders->sliderValues(true));
            meshCoreSliders->LoadFilamentSet(colorCoreSliders->activeFilaments(false), false);
            meshCore->setSeeding(false);
        }
        activeColumn = baseImage && baseImage->activeColumnButton() && baseImage->activeColumnButton()->isChecked();
        meshCore->setHighlighted(matchActive && !activeColumn);
        if (baseImage && baseImage->activeColumnButton())
            baseImage->activeColumnButton()->setEnabled(!meshCore->isHidden());
    }
    colorCore->setHighlighted((matchActive && activeColumn) || !matchActive);
    colorCore->updateRegionControls();
    if (baseImage && baseImage->activeColumnButton())
        baseImage->activeColumnButton()->setChecked(true);

    projectState->SetCurrentColors(projectState->colorBuffer.data());

    if (ui->lightingButton->isChecked())
        litMode = 2;
    else if (ui->backLitButton->isChecked())
        litMode = 1;
    else if (glowLitButton && glowLitButton->isChecked())
        litMode = 3;
    else
        litMode = 0;

    ui->BCIcon->setHidden(!ui->imageEdit->isChecked() && colorMatch);

    if (meshModel && currentImage.hasContent())
        RefreshImageDisplay(false);
    const bool analysis = baseImage && baseImage->analysisButton() && baseImage->analysisButton()->isChecked();
    if ((imageEditRender && imageEditRender->isActive()) || matchActive || analysis)
        emit NewImage(currentImage);
}

void MainWindow::LuminanceMethodUpdated(QString method)
{
    const bool colorPop = method == tr("Color Pop");
    const bool colorAware = method == tr("Color Aware");
    if (colorCore) {
        if (colorPop)
            colorCore->SetSplitIndicators({SplitLayer() + 1}, projectState->extra_gap);
        else
            colorCore->ClearSplit();
    }
    ui->colorPopWidget->setVisible(colorPop || colorAware);
    ui->egLabel->setVisible(colorPop || colorAware);
    ui->extraGapSlider->setVisible(colorPop || colorAware);
    ui->colorAwareOptLabel->setVisible(!colorAwarePresets.empty() && colorAware);
    ui->colorAwareOptionsBox->setVisible(!colorAwarePresets.empty() && colorAware);

    const bool channels = isLuminanceMethod(tr("Color Aware")) || isLuminanceMethod(tr("Color Match"));
    for (QWidget *control : std::initializer_list<QWidget *>{ui->redChannelButton, ui->greenChannelButton,
                                                             ui->blueChannelButton, ui->redShiftSpinBox,
                                                             ui->greenShiftSpinBox, ui->blueShiftSpinBox}) {
        if (QAction *action = toolBarWidgetActions.value(control))
            action->setVisible(channels);
        else
            control->setVisible(channels);
    }
    ui->redShiftSpinBox->setEnabled(ui->redChannelButton->isChecked());
    ui->greenShiftSpinBox->setEnabled(ui->greenChannelButton->isChecked());
    ui->blueShiftSpinBox->setEnabled(ui->blueChannelButton->isChecked());
    UpdateColorWeights(method);
}

void MainWindow::on_lumMixingSlider_sliderMoved(int position)
{
    setMixingLabels(ui->MaxChannelLabel, ui->StandardLabel, position);
    if (colorCore) {
        if (isLuminanceMethod(tr("Color Pop")))
            colorCore->SetSplitIndicators({SplitLayer() + 1}, projectState->extra_gap);
        else
            colorCore->ClearSplit();
    }
}

int MainWindow::SplitLayer()
{
    const float minDepth = projectState->min_depth;
    const float actualDepth = projectState->actualDepth;
    const float base = projectState->base_layer_height;
    const float layer = projectState->layer_height;
    const double w = projectState->colorPopWeight;
    const float span = actualDepth - minDepth;
    const double height = double(span) * (1.0 - projectState->CalculateBrightnessComp(w)) + double(minDepth)
                          - double(base);
    return int(std::trunc(std::floor(height / double(layer) + 0.5)));
}

bool MainWindow::SetModeSliders()
{
    // 1. What the sliders show now belongs to the mode left.
    const bool previousSide = modeKeyNotFrontLit;
    const ModeKey previousKey = modeKey;
    ModeSliderState current;
    current.sliderValues = colorCoreSliders->sliderValueMap();
    current.mixingValue = float(ui->lumMixingSlider->value());
    current.powerValue = double(ui->BCPowerSlider->value());
    modeSliderCache[previousSide][previousKey] = current;

    // 2. The mode now chosen.
    const bool split = projectState->luminance_method > 3 && projectState->inverted_color_pop;
    const ModeKey newKey{split, ui->lumMethod->currentIndex(), ui->brightnessCompensation->currentIndex()};
    const bool side = !projectState->reverse_litho;
    modeKeyNotFrontLit = side;

    UndoCoordinator *undo = UndoCoordinator::instance();
    undo->pushSuppress(true);
    const auto apply = [this](const ModeSliderState &state) {
        colorCoreSliders->applySliderValueMap(state.sliderValues);
        ui->BCPowerSlider->setValue(int(state.powerValue));
        ui->lumMixingSlider->setValue(int(state.mixingValue));
    };

    bool changed = false;
    auto &table = modeSliderCache[side];
    if (const auto found = table.find(newKey); found != table.end()) {
        apply(found->second);
        changed = true;
    } else if (side != previousSide && !table.empty()) {
        // Crossing to the other side: the positions just stored seed the mode.
        const ModeSliderState seed = current;
        table[newKey] = seed;
        apply(seed);
        changed = true;
    } else if (std::get<0>(newKey) != std::get<0>(previousKey) && std::get<1>(newKey) == std::get<1>(previousKey)
               && std::get<2>(newKey) == std::get<2>(previousKey) && isLuminanceMethod(tr("Color Pop"))) {
        // The grey and colour parts of the column change places.
        const int a = SplitLayer() + (projectState->inverted_color_pop ? 1 : 0);
        const std::vector<QPointer<LayerSlider>> lower = colorCoreSliders->slidersUpTo(a);
        const std::vector<QPointer<LayerSlider>> upper = colorCoreSliders->enabledSlidersAbove(a);
        std::map<QPointer<LayerSlider>, int> values = colorCoreSliders->sliderValueMap();
        if (!lower.empty() && !upper.empty()) {
            const float minDepth = projectState->min_depth;
            const float base = projectState->base_layer_height;
            const float layer = projectState->layer_height;
            const int bottom = int(std::trunc(std::floor(double((minDepth - base) / layer) + 0.5) + 1.0));
            const auto valueOf = [&values](const QPointer<LayerSlider> &slider) {
                if (!slider || !slider->isActive())
                    return 0;
                const auto it = values.find(slider);
                return it == values.end() ? 0 : it->second;
            };
            const int lastLower = valueOf(lower.back());
            const int lastUpper = valueOf(upper.back());
            const double s = upper.size() > 1 ? double(lastLower - bottom) / double(upper.size() - 1) : 0.0;
            const double t = lower.size() > 1 ? double(lastUpper - a - 1) / double(lower.size() - 1) : 0.0;
            for (size_t i = 0; i < upper.size(); ++i)
                values[upper[i]] = int(std::trunc(double(bottom) + double(i) * s));
            for (size_t i = 0; i < lower.size(); ++i)
                values[lower[i]] = int(std::trunc(double(a + 1) + double(i) * t));
        }
        colorCoreSliders->applySliderValueMap(values);
        ModeSliderState stored;
        stored.sliderValues = values;
        stored.mixingValue = float(ui->lumMixingSlider->value());
        stored.powerValue = double(ui->BCPowerSlider->value());
        table[newKey] = stored;
        changed = true;
    }
    undo->pushSuppress(false);
    modeKey = newKey;
    return changed;
}

bool MainWindow::ColorMatchEditWarning()
{
    if (ui->imageEdit->isChecked() || projectLoading || projectState->luminance_method != 6)
        return false;
    if (!isVisible()) {
        QTimer::singleShot(1000, this, [this] { ColorMatchEditWarning(); });
        return false;
    }
    const int stored = AppIdentity::programSettings().value(QStringLiteral("imageEditWarning"), -1).toInt();
    int answer = 0;
    if (stored == 3)
        return false;
    if (stored == 1) {
        answer = 1;
    } else {
        AutoResizeButtonDialog dialog(this, AutoResizeButtonDialog::HEIGHT_MATCH, ui->label->font());
        dialog.setButtonPosition(AutoResizeButtonDialog::PUSHBUTTON, AutoResizeButtonDialog::LEFT,
                                 AutoResizeButtonDialog::VERTICAL);
        dialog.setTextPosition(AutoResizeButtonDialog::CENTER);
        dialog.setTextContent(
            tr("Due to how Color Match works, Brightness Compensation and Brightness Adjust\nwill not work unless "
               "Edit Image is set.\n\nWould you like to set Edit Image for this image or all the time when "
               "entering Color Match?"));
        const std::pair<QString, int> choices[] = {{tr("Always Set to Edit"), 1},
                                                   {tr("Edit this Image"), 2},
                                                   {tr("Never Change Edit Status"), 3},
                                                   {tr("Do Not Edit this Image"), 0}};
        for (const auto &[text, result] : choices) {
            QPushButton *button = dialog.createButton(text);
            connect(button, &QPushButton::clicked, &dialog, [&dialog, result = result] { dialog.done(result); });
        }
        answer = dialog.exec();
        if (answer == 3) {
            if (neverImageEditAction)
                neverImageEditAction->setChecked(true);
            return false;
        }
        if (answer == 1 && alwaysImageEditAction)
            alwaysImageEditAction->setChecked(true);
    }
    if (projectLoading)
        return false;
    const bool edit = answer == 1 || answer == 2;
    const bool changed = ui->imageEdit->isChecked() != edit;
    ui->imageEdit->setChecked(edit);
    return changed;
}

void MainWindow::ImageEditToggled(bool value)
{
    imageEditOn = value;
    if (imageEditRender)
        imageEditRender->setActive(value);
    if (value) {
        if (!imageEditLinked && imageEditRender && colorMatchRender) {
            connect(imageEditRender.get(), &ImageEditRender::ImageEdited, colorMatchRender.get(),
                    qOverload<QImage>(&ColorMatchRender::ImageUpdated), Qt::QueuedConnection);
            imageEditLinked = true;
        }
        emit NewImage(currentImage);
    } else {
        if (imageEditLinked && imageEditRender && colorMatchRender) {
            disconnect(imageEditRender.get(), &ImageEditRender::ImageEdited, colorMatchRender.get(),
                       qOverload<QImage>(&ColorMatchRender::ImageUpdated));
            imageEditLinked = false;
        }
        projectState->SetLuminanceCompensation(ui->brightnessCompensation->currentText());
        const bool analysis = baseImage && baseImage->analysisButton() && baseImage->analysisButton()->isChecked();
        if ((colorMatchRender && colorMatchRender->isActive()) || analysis)
            emit NewImage(currentImage);
        if (currentImage.hasContent())
            projectState->setImage(&currentImage);
        RefreshImageDisplay(ui->imageFormat->currentIndex() == 1);
        ui->BCIcon->setHidden(isLuminanceMethod(tr("Color Match")));
        if (baseImage)
            baseImage->update();
        glCanvas->update();
    }
}

// ---- Colour Aware presets, brightness compensation and power

void MainWindow::LoadColorAwareOptions()
{
    QFile file(QStringLiteral(":color_aware_options.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "Unable to read Color Aware Options";
        return;
    }
    const QJsonArray presets =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("Color Aware Options")).toArray();
    for (const QJsonValue &entry : presets) {
        const QJsonObject preset = entry.toObject();
        const QString name = preset.value(QStringLiteral("Name")).toString();
        const QString curve = preset.value(QStringLiteral("Brightness Compensation")).toString();
        qDebug().noquote() << "Finding Index for BC of " + curve;
        int curveIndex = -1;
        for (int i = 0; i < ui->brightnessCompensation->count(); ++i) {
            if (ui->brightnessCompensation->itemText(i) == curve) {
                curveIndex = i;
                break;
            }
        }
        const bool inverted = preset.value(QStringLiteral("Inverted")).toBool(false);
        const double power = preset.value(QStringLiteral("Power")).toDouble(0.0);
        std::vector<std::pair<QWidget *, int>> pairs;
        pairs.emplace_back(ui->brightnessCompensation, curveIndex);
        pairs.emplace_back(ui->invertPopOrderButton, inverted ? 1 : 0);
        pairs.emplace_back(ui->BCPowerSlider, int(power));
        const QJsonArray ignored = preset.value(QStringLiteral("Ignore Channels")).toArray();
        QWidget *const channelButtons[] = {ui->redChannelButton, ui->greenChannelButton, ui->blueChannelButton};
        for (int i = 0; i < 3 && i < ignored.size(); ++i)
            pairs.emplace_back(channelButtons[i], ignored.at(i).toBool() ? 0 : 1);
        colorAwarePresets[name] = pairs;
        ui->colorAwareOptionsBox->addItem(name);
    }
    if (!colorAwarePresets.empty()) {
        ui->colorAwareOptionsBox->setCurrentIndex(0);
        connect(ui->colorAwareOptionsBox, &QComboBox::currentTextChanged, this, &MainWindow::UpdateColorAwareOptions,
                Qt::UniqueConnection);
        ui->colorAwareOptionsBox->setToolTip(
            tr("These are common presets for use with Color Aware\nIt is important to note that \"Red\" captures\n"
               "Yellow/Orange/Brown as well."));
    }
}

void MainWindow::UpdateColorAwareOptions(QString option)
{
    const auto found = colorAwarePresets.find(option);
    if (found == colorAwarePresets.end()) {
        qWarning().noquote() << "Unable to find " + option + " Color Aware Option set";
        return;
    }
    UndoCoordinator *undo = UndoCoordinator::instance();
    undo->pushSuppress(true);
    for (const auto &[control, value] : found->second) {
        if (auto *combo = qobject_cast<QComboBox *>(control)) {
            if (combo->currentIndex() == value)
                continue;
            auto command = std::make_shared<UndoClasses::ComboSelectUndo>(
                combo, value, combo->currentIndex(), QStringLiteral("Changing Brightness Compensation Selected"));
            combo->setCurrentIndex(value);
            undo->AddToUndo(command);
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            const bool checked = value != 0;
            if (button->isChecked() == checked)
                continue;
            auto command = std::make_shared<UndoClasses::ToggleButtonUndo>(
                button, checked, QStringLiteral("Changing Invert State Toggled"));
            button->setChecked(checked);
            undo->AddToUndo(command);
        } else if (auto *slider = qobject_cast<QSlider *>(control)) {
            const int target = projectState->powerFactor * value;
            if (slider->value() == target)
                continue;
            auto command = std::make_shared<UndoClasses::SliderUndo>(slider, target, slider->value(),
                                                                     QStringLiteral("Changing Power Slider"));
            slider->setValue(target);
            undo->AddToUndo(command);
        } else if (auto *spin = qobject_cast<QSpinBox *>(control)) {
            if (spin->value() == value)
                continue;
            auto command = std::make_shared<UndoClasses::SpinUndo>(
                spin, value, spin->value(), QStringLiteral("Changing Shift Value Value Changed"));
            spin->setValue(value);
            undo->AddToUndo(command);
        }
    }
    undo->pushSuppress(false);
}

void MainWindow::UpdateColorWeights(QString method)
{
    if (method == tr("Color Aware")) {
        const bool inverted = projectState->inverted_color_pop;
        std::vector<QColor> colours{QColor(QStringLiteral("black"))};
        if (inverted)
            colours.insert(colours.end(), {QColor(QStringLiteral("red")), QColor(QStringLiteral("green")),
                                           QColor(QStringLiteral("blue"))});
        else
            colours.insert(colours.end(), {QColor(QStringLiteral("blue")), QColor(QStringLiteral("red")),
                                           QColor(QStringLiteral("green"))});
        const double low = 1.0 - projectState->CalculateBrightnessComp(0.334);
        const double high = 1.0 - projectState->CalculateBrightnessComp(0.668);
        curveIcon->setBands(colours, {0.0, low, high, 1.0});
        curveIcon->m_Dirty = true;
        projectState->setLuminanceWeightList({low, high, 1.0});
        if (colorCore)
            colorCore->updateRegionControls();
    } else {
        curveIcon->setBands({}, {1.0});
        curveIcon->m_Dirty = true;
    }
    if (curveIcon->m_Dirty)
        curveIcon->render();
    ui->BCIcon->setPixmap(*curveIcon);
}

void MainWindow::on_brightnessCompensation_currentIndexChanged(int index)
{
    const QString name = ui->brightnessCompensation->itemText(index);
    const bool curveChosen = name != tr("Standard");
    ui->BCPowerSlider->setEnabled(curveChosen);
    ui->BCPowerLabel->setEnabled(curveChosen);
    ui->label_21->setEnabled(curveChosen);

    projectState->SetLuminanceCompensation(name);
    curveIcon->m_Curve = BrightnessCurveTable::instance().find(name);
    curveIcon->m_Dirty = true;

    if (isLuminanceMethod(tr("Color Aware"))) {
        UpdateColorWeights(tr("Color Aware"));
    } else {
        if (curveIcon->m_Dirty)
            curveIcon->render();
        ui->BCIcon->setPixmap(*curveIcon);
    }

    if (currentImage.hasContent() && meshModel) {
        SetModeSliders();
        if (ui->imageFormat->currentIndex() == 1)
            RefreshImageDisplay(false);
        glCanvas->update();
    }
    emit ui->lumMixingSlider->valueChanged(ui->lumMixingSlider->value());
    if (imageEditRender && imageEditRender->isActive()) {
        emit UpdateImage();
        return;
    }
    if (glCanvas) {
        RefreshImageDisplay(ui->imageFormat->currentIndex() == 1);
        projectState->luminanceDirty = true;
        glCanvas->update();
    }
}

void MainWindow::on_BCPowerSlider_valueChanged(int value)
{
    const int n = qMax(1, projectState->powerFactor);
    projectState->SetPower(value);
    QString label = QString::number(value / n) + QLatin1Char('.');
    if (n == 100 && value % n < 10)
        label += QLatin1Char('0');
    label += QString::number(value % n);
    ui->BCPowerLabel->setText(label);

    curveIcon->m_Power = double(value) / double(n);
    curveIcon->m_Dirty = true;
    if (isLuminanceMethod(tr("Color Aware"))) {
        UpdateColorWeights(tr("Color Aware"));
    } else {
        curveIcon->render();
        ui->BCIcon->setPixmap(*curveIcon);
    }
    if (ui->imageEdit->isChecked())
        emit UpdateImage();
    if (meshModel && !(imageEditRender && imageEditRender->isActive()) && ui->imageFormat->currentIndex() == 1) {
        meshModel->CalculateLuminance();
        RefreshImageDisplay(true);
    }
}

void MainWindow::UpdateLuminanceOffsetRate(int index)
{
    const int steps = int(std::trunc(std::pow(10.0, index) * 10.0));
    if (steps == ui->luminanceOffsetSlider->maximum())
        return;
    const int offset = ui->luminanceOffsetSlider->value();
    const int oldMax = qMax(1, projectState->luminance_offset_max);
    const int power = projectState->power;

    UndoCoordinator *undo = UndoCoordinator::instance();
    undo->pushSuppress(true);
    projectState->SetPowerFactor(steps);
    const int n = projectState->powerFactor;

    int newOffset = 0;
    int newPower = 0;
    if (steps < oldMax) {
        const int r = oldMax / steps;
        newOffset = offset / r;
        newPower = power / r;
    } else {
        const int r = steps / oldMax;
        newOffset = offset * r;
        newPower = power * r;
    }

    QSlider *offsetSlider = ui->luminanceOffsetSlider;
    undo->AddToUndo(std::make_shared<UndoClasses::SliderUndo>(
        offsetSlider, newOffset, offset, -steps, offsetSlider->minimum(), steps, offsetSlider->maximum(),
        QStringLiteral("Slider Adjustment Changed")));
    projectState->luminance_offset_max = steps;
    offsetSlider->setMaximum(steps);
    offsetSlider->setMinimum(-steps);
    offsetSlider->setValue(newOffset);
    registerSlider(offsetSlider);

    QSlider *powerSlider = ui->BCPowerSlider;
    undo->AddToUndo(std::make_shared<UndoClasses::SliderUndo>(powerSlider, newPower, powerSlider->value(), n,
                                                              powerSlider->minimum(), steps, powerSlider->maximum(),
                                                              QStringLiteral("Slider Adjustment Changed")));
    {
        const QSignalBlocker block(powerSlider);
        powerSlider->setMinimum(n);
        powerSlider->setMaximum(steps);
    }
    powerSlider->setValue(newPower);
    registerSlider(powerSlider);

    projectState->SetPower(powerSlider->value());
    undo->pushSuppress(false);
}
