/*
 * Edits the texture placement of the selected loops through spin boxes, two sliders and three
 * buttons. A new selection loads the values of the first loop that has a mapping into the widgets;
 * an edit goes the other way and writes the one changed field into the mapping of each selected
 * loop that has one, then emits propertyChanged for it. The flag updating keeps the two directions
 * apart: it is set while code moves a widget, so the signals this raises are not taken for edits.
 * The buttons change nothing here and only emit requests with the selected ids.
 */
#include "vectorama_tool/PropertyPanel.h"

#include <vectorama/TextureMapping.h>

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The value goes in last, since a spin box clamps it to the range and rounds it to the decimals in
// force at that moment.
QDoubleSpinBox *spinBox(QWidget *parent, double minimum, double maximum, int decimals, double value)
{
    auto *spin = new QDoubleSpinBox(parent);
    spin->setRange(minimum, maximum);
    spin->setDecimals(decimals);
    spin->setValue(value);
    return spin;
}

} // namespace

PropertyPanel::PropertyPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(new QLabel(tr("<b>Properties</b>"), this));

    infoLabel = new QLabel(tr("Select a loop to edit properties"), this);
    infoLabel->setWordWrap(true);
    layout->addWidget(infoLabel);

    transformGroup = new QGroupBox(tr("Texture Transform"), this);
    auto *form = new QFormLayout(transformGroup);
    form->setSpacing(4);

    posXSpin = spinBox(transformGroup, -10000, 10000, 1, 0);
    posXSpin->setSuffix(tr(" px"));
    posYSpin = spinBox(transformGroup, -10000, 10000, 1, 0);
    posYSpin->setSuffix(tr(" px"));
    auto *position = new QHBoxLayout;
    position->addWidget(new QLabel(tr("X:"), transformGroup));
    position->addWidget(posXSpin);
    position->addWidget(new QLabel(tr("Y:"), transformGroup));
    position->addWidget(posYSpin);
    form->addRow(tr("Position:"), position);

    // The lower limit of 0.001 keeps a scale typed here above zero, so an edit can neither flatten
    // nor mirror a texture.
    scaleXSpin = spinBox(transformGroup, 0.001, 100, 4, 1);
    scaleXSpin->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    scaleYSpin = spinBox(transformGroup, 0.001, 100, 4, 1);
    scaleYSpin->setStepType(QAbstractSpinBox::AdaptiveDecimalStepType);
    lockButton = new QPushButton(tr("Lock"), transformGroup);
    lockButton->setCheckable(true);
    lockButton->setChecked(true);
    lockButton->setFixedWidth(40);
    auto *scale = new QHBoxLayout;
    scale->addWidget(scaleXSpin);
    scale->addWidget(lockButton);
    scale->addWidget(scaleYSpin);
    form->addRow(tr("Scale:"), scale);

    // The box accepts -360 to 360 but the slider spans only -180 to 180: at 270 the slider rests
    // at its end, 180, while the box keeps 270.
    rotationSpin = spinBox(transformGroup, -360, 360, 1, 0);
    rotationSpin->setSuffix(QStringLiteral("°"));
    rotationSpin->setWrapping(true);
    rotationSlider = new QSlider(Qt::Horizontal, transformGroup);
    rotationSlider->setRange(-180, 180);
    rotationSlider->setValue(0);
    auto *rotation = new QHBoxLayout;
    rotation->addWidget(rotationSpin);
    rotation->addWidget(rotationSlider);
    form->addRow(tr("Rotation:"), rotation);

    opacitySpin = spinBox(transformGroup, 0, 1, 2, 1);
    opacitySpin->setSingleStep(0.05);
    opacitySlider = new QSlider(Qt::Horizontal, transformGroup);
    // The slider counts in hundredths: position 35 stands for an opacity of 0.35.
    opacitySlider->setRange(0, 100);
    opacitySlider->setValue(100);
    auto *opacity = new QHBoxLayout;
    opacity->addWidget(opacitySpin);
    opacity->addWidget(opacitySlider);
    form->addRow(tr("Opacity:"), opacity);
    layout->addWidget(transformGroup);

    auto *commands = new QVBoxLayout;
    fitButton = new QPushButton(tr("Fit to Loop"), this);
    fitButton->setToolTip(tr("Scale and position texture to fit inside the loop"));
    fillButton = new QPushButton(tr("Fill Loop"), this);
    fillButton->setToolTip(tr("Scale texture to completely cover the loop"));
    resetButton = new QPushButton(tr("Reset Transform"), this);
    resetButton->setToolTip(tr("Reset position, scale, and rotation to defaults"));
    commands->addWidget(fitButton);
    commands->addWidget(fillButton);
    commands->addWidget(resetButton);
    layout->addLayout(commands);
    layout->addStretch();

    transformGroup->setEnabled(false);
    fitButton->setEnabled(false);
    fillButton->setEnabled(false);
    resetButton->setEnabled(false);

    // All six boxes share one slot, which tells them apart by sender(); a box added here needs its
    // own branch there.
    for (QDoubleSpinBox *spin : {posXSpin, posYSpin, scaleXSpin, scaleYSpin, rotationSpin, opacitySpin})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &PropertyPanel::onValueChanged);
    connect(rotationSlider, &QSlider::valueChanged, this, [this](int value) {
        if (updating)
            return;
        // setValue() emits valueChanged at once. With the flag set, onValueChanged() ignores it,
        // and the mappings are written a single time by the applyValues() call below, which reads
        // the value back from the box.
        updating = true;
        rotationSpin->setValue(value);
        updating = false;
        applyValues(Field::Rotation);
    });
    connect(opacitySlider, &QSlider::valueChanged, this, [this](int value) {
        if (updating)
            return;
        updating = true;
        opacitySpin->setValue(value / 100.0);
        updating = false;
        applyValues(Field::Opacity);
    });
    // The setChecked(true) above ran before this connection, so lockAspect is not set from here at
    // the start and its initial value has to agree with the button.
    connect(lockButton, &QPushButton::toggled, this, [this](bool on) {
        lockAspect = on;
        lockButton->setText(on ? tr("Lock") : tr("Free"));
    });
    // The ids are read at the moment of the click, so the request carries the current selection,
    // including selected loops without a mapping.
    connect(fitButton, &QPushButton::clicked, this, [this] { emit fitToLoopRequested(loopIds); });
    connect(fillButton, &QPushButton::clicked, this, [this] { emit fillLoopRequested(loopIds); });
    connect(resetButton, &QPushButton::clicked, this, [this] { emit resetTransformRequested(loopIds); });
}

// Only stores the pointer; the widgets keep what they show until the next setSelectedLoops().
void PropertyPanel::setTextureManager(TextureMappingManager *manager)
{
    textureManager = manager;
}

void PropertyPanel::clear()
{
    setSelectedLoops({});
}

// Cuts towards zero, so a rotation of -12.7 puts the slider at -12. Callers must have updating
// set, or the slider's own handler would write the whole number back into the spin box and the
// fraction would be lost.
void PropertyPanel::setSlidersFrom(double rotation, double opacity)
{
    rotationSlider->setValue(int(std::trunc(rotation)));
    opacitySlider->setValue(int(std::trunc(opacity * 100)));
}

// Shows the first mapping found in the order of the ids, even if the other loops differ; nothing
// is written to the mappings. With no ids, no manager or no mapping the controls are disabled and
// the boxes keep their old numbers.
void PropertyPanel::setSelectedLoops(const QStringList &ids)
{
    loopIds = ids;
    const TextureMapping *first = nullptr;
    if (textureManager) {
        for (const QString &id : ids) {
            if ((first = std::as_const(*textureManager).getMapping(id)))
                break;
        }
    }
    // A mapping is enough to count as textured here; whether it holds an image is not looked at.
    const bool textured = first != nullptr;
    if (ids.isEmpty())
        infoLabel->setText(tr("Select a loop to edit properties"));
    else if (!textured)
        infoLabel->setText(tr("%1 loop(s) selected - no texture applied").arg(ids.size()));
    else
        infoLabel->setText(tr("%1 loop(s) selected").arg(ids.size()));
    transformGroup->setEnabled(textured);
    fitButton->setEnabled(textured);
    fillButton->setEnabled(textured);
    resetButton->setEnabled(textured);
    if (!textured)
        return;
    // Without the flag the first setValue() would count as an edit and give this loop's X to the
    // whole selection. It also leaves the mapping exact where the box rounds: an offset of 12.34
    // shows as 12.3 and stays 12.34 until X is edited.
    updating = true;
    posXSpin->setValue(first->offsetX);
    posYSpin->setValue(first->offsetY);
    scaleXSpin->setValue(first->scaleX);
    scaleYSpin->setValue(first->scaleY);
    rotationSpin->setValue(first->rotation);
    opacitySpin->setValue(first->opacity);
    setSlidersFrom(first->rotation, first->opacity);
    updating = false;
}

void PropertyPanel::onValueChanged()
{
    if (updating || !textureManager)
        return;
    // sender() is only set while a signal is being delivered, so this slot does nothing when
    // called directly.
    const QObject *source = sender();
    if (source == posXSpin)
        applyValues(Field::PositionX);
    else if (source == posYSpin)
        applyValues(Field::PositionY);
    else if (source == scaleXSpin)
        applyValues(Field::ScaleX);
    else if (source == scaleYSpin)
        applyValues(Field::ScaleY);
    else if (source == rotationSpin)
        applyValues(Field::Rotation);
    else if (source == opacitySpin)
        applyValues(Field::Opacity);
}

// Writes just the given field, so loops edited together keep their differences in the others.
void PropertyPanel::applyValues(Field field)
{
    if (!textureManager)
        return;
    // The new Y is worked out before the loop below, which overwrites the old scaleX the
    // proportion depends on. With a first loop of 2 by 1 and X set to 3, Y becomes 1 * (3 / 2) =
    // 1.5.
    bool scaleYFollows = false;
    if (field == Field::ScaleX && lockAspect) {
        // The lock drives Y from X, in the proportion of the first textured loop.
        for (const QString &id : std::as_const(loopIds)) {
            const TextureMapping *first = std::as_const(*textureManager).getMapping(id);
            if (!first)
                continue;
            // An X scale close to zero gives no usable proportion, so Y then stays as it is.
            if (std::abs(first->scaleX) > 1e-6) {
                updating = true;
                scaleYSpin->setValue(first->scaleY * (scaleXSpin->value() / first->scaleX));
                updating = false;
                scaleYFollows = true;
            }
            // Stands outside the test above: the first mapping decides alone, even when its X
            // scale is too small to use.
            break;
        }
    }
    for (const QString &id : std::as_const(loopIds)) {
        TextureMapping *mapping = textureManager->getMapping(id);
        if (!mapping)
            continue;
        switch (field) {
        case Field::PositionX:
            mapping->offsetX = posXSpin->value();
            break;
        case Field::PositionY:
            mapping->offsetY = posYSpin->value();
            break;
        case Field::ScaleX:
            mapping->scaleX = scaleXSpin->value();
            // Y is read back from the box and so has its limits: a first loop of 1 by 50 with X
            // set to 3 asks for 150 and gets 100. The other loops take the same pair, whatever
            // their own proportion was.
            if (scaleYFollows)
                mapping->scaleY = scaleYSpin->value();
            break;
        case Field::ScaleY:
            mapping->scaleY = scaleYSpin->value();
            break;
        case Field::Rotation:
            mapping->rotation = rotationSpin->value();
            break;
        case Field::Opacity:
            mapping->opacity = opacitySpin->value();
            break;
        }
        updating = true;
        setSlidersFrom(rotationSpin->value(), opacitySpin->value());
        updating = false;
        // Sent inside the loop, so a directly connected slot runs while the ids further on still
        // hold their old value.
        emit propertyChanged(id);
    }
}
