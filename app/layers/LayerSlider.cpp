/*
 * Implements a slider column that sets the layer, colour and TD of one filament, and turns mouse
 * and key input into signals for the row that holds it. The inner ColorSlider owns the input
 * handling and the filament record; the surrounding LayerSlider listens to it, to the spin box and
 * to the button, refreshes the labels and passes changes on to the row. Colour and TD are written
 * into the shared record before anyone is told, so listeners can read the new values from it.
 * While syncingFilament is set, the column updates itself without announcing the filament to the
 * row again. The row and the project may both be absent, and the code then skips the steps that
 * need them.
 */
#include "layers/LayerSlider.h"

#include "filaments/FilamentLibrary.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "startup/DefaultSliderFilament.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QDrag>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// ---------------------------------------------------------------------------
// ColorSlider

ColorSlider::ColorSlider(QWidget* parent)
    : QSlider(Qt::Vertical, parent)
    , styleTemplate(QStringLiteral("QSlider::groove:vertical { background: gray; }"
                                   "QSlider::handle:vertical { height: 8px; width: 16px; background: %1; margin: 0 -7px; }"
                                   "QSlider::add-page:vertical { background: %1; }"
                                   "QSlider::sub-page:vertical { background: %2; }"
                                   "QSlider:focus, QSlider:hover { border: 1px solid #009999; border-radius: 5px; }"
                                   "QSlider { border: 1px solid %3; border-radius: 5px; }"))
    , disabledStyleTemplate(QStringLiteral("QSlider::groove:vertical { background: #333333; }"
                                           "QSlider::handle:vertical { height: 8px; width: 8px; background: %1; margin: 0 -7px; }"
                                           "QSlider::add-page:vertical { background: %1; }"
                                           "QSlider::sub-page:vertical { background: %2; }"
                                           "QSlider { border: 1px solid gray; border-radius: 5px; }"))
    , filament(defaultSliderFilament()->duplicate())
{
    // The slider starts on a duplicate of the default filament, because colorChanged writes into
    // the record the slider holds.
    currentStyle = enabledStyle(QColor(Qt::white));
    applyStyle(currentStyle);
}

QString ColorSlider::enabledStyle(const QColor& colour) const
{
    // The three-argument arg() fills all places in one pass: %1 is the filament colour, %2 the
    // other side of the groove and %3 the border. name() gives #rrggbb, so alpha is dropped.
    return styleTemplate.arg(colour.name(), QStringLiteral("black"), QStringLiteral("lightgray"));
}

void ColorSlider::applyStyle(const QString& style)
{
    if (styleSheet() != style)
        setStyleSheet(style);
}

void ColorSlider::NeighborColorChanged()
{
    // sender() is set only while a signal is being delivered, so a direct call does nothing. The
    // slider repaints in its own colour, not in the neighbour's.
    if (qobject_cast<ColorSlider*>(sender()))
        applyStyle(enabledStyle(color));
}

// The record must hold the new colour before ColorChanged goes out: LayerSlider::ColorWasChanged
// reads the colour from the record and would otherwise style the label with the old one.
void ColorSlider::colorChanged(QColor newColor)
{
    applyStyle(enabledStyle(newColor));
    color = newColor;
    if (filament)
        filament->setColor(newColor);
    update();
    emit ColorChanged();
}

void ColorSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        // The value 4 marks a middle press until the next release. QSlider does not see this
        // press, so the handle stays put.
        pressedButton = 4;
        if (auto* owner = qobject_cast<LayerSlider*>(parentWidget()))
            emit owner->middleMousePressed();
        return;
    }
    QSlider::mousePressEvent(event);
}

void ColorSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // Tests the remembered press, not the button of this event, so press and release stay paired:
    // QSlider gets a release only if it also got the press.
    if (pressedButton == 4) {
        if (auto* owner = qobject_cast<LayerSlider*>(parentWidget()))
            emit owner->middleMouseReleased();
    } else {
        QSlider::mouseReleaseEvent(event);
    }
    pressedButton = 0;
}

void ColorSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Hovering gives the slider the keyboard.
    if (underMouse())
        setFocus(Qt::OtherFocusReason);
    QSlider::mouseMoveEvent(event);
}

// Keeps QSlider from stepping on the press. Otherwise one tap of an arrow key would move the value
// here and once more in keyReleaseEvent.
void ColorSlider::keyPressEvent(QKeyEvent* event)
{
    event->ignore(); // keys act on release
}

// A handled key returns and leaves the event accepted; the others reach ignore() at the end and go
// on to the parent. Left, Right and Space act once per key stroke, while Up and Down also take
// auto-repeat, so holding them keeps moving the slider.
void ColorSlider::keyReleaseEvent(QKeyEvent* event)
{
    const bool repeat = event->isAutoRepeat();
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (repeat)
            break;
        emit SetSelection(event->modifiers());
        emit ShiftSliderFocus(event->key() == Qt::Key_Left);
        return;
    case Qt::Key_Up:
        // The group is told to move before this slider steps by itself. setValue keeps to the
        // slider's range, so at either end the value stays and valueChanged is not emitted.
        emit MoveGroup(1, {});
        setValue(value() + 1);
        return;
    case Qt::Key_Down:
        emit MoveGroup(-1, {});
        setValue(value() - 1);
        return;
    case Qt::Key_Space:
        if (repeat)
            break;
        emit EnableToggled(false);
        // mouseMoveEvent takes the focus whenever the slider counts as under the mouse. Clearing
        // the attribute stops the next small move from taking back the focus that is handed to the
        // parent below.
        setAttribute(Qt::WA_UnderMouse, false);
        emit LastSlider();
        if (parentWidget())
            parentWidget()->setFocus(Qt::OtherFocusReason);
        return;
    default:
        break;
    }
    event->ignore();
}

void ColorSlider::leaveEvent(QEvent* event)
{
    // A leave event carries no modifiers of its own, so they are asked from the application.
    const Qt::KeyboardModifiers modifiers = QGuiApplication::keyboardModifiers();
    // A slider left with Shift held keeps its hover border as a selection mark.
    setAttribute(Qt::WA_UnderMouse, modifiers.testFlag(Qt::ShiftModifier));
    if (parentWidget())
        parentWidget()->setFocus(Qt::OtherFocusReason);
    emit SetSelection(modifiers);
    QSlider::leaveEvent(event);
}

// ---------------------------------------------------------------------------
// LayerSlider

std::function<void(QDrag*)> LayerSlider::dragRunner = [](QDrag* drag) { drag->exec(Qt::CopyAction); };

// Builds the column, sets the starting values and only then connects the signals. A parent that is
// not a LayerSliders leaves sliderRow null, and such a slider works alone, with a height of 0 for
// every layer.
LayerSlider::LayerSlider(std::shared_ptr<ProjectState> projectState, QWidget* parent)
    : MoveableWidget(parent)
    , project(std::move(projectState))
{
    layout = new QVBoxLayout(this);
    tdSpinBox = new QDoubleSpinBox(this);
    colorSlider = new ColorSlider(this);
    heightLabel = new QLabel(this);
    layerButton = new QPushButton(QStringLiteral("0"), this);
    sliderRow = qobject_cast<LayerSliders*>(parent);
    id = QUuid::createUuid();
    tdSpinBox->setObjectName(QStringLiteral("SliderTD"));

    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    moveable = false;
    layout->setAlignment(Qt::AlignCenter);
    layout->addWidget(tdSpinBox);
    layout->addWidget(colorSlider, 0, Qt::AlignHCenter);
    layout->addWidget(layerButton);
    layout->addWidget(heightLabel, 0, Qt::AlignHCenter);

    colorSlider->library = project ? project->filamentLibrary : nullptr;

    tdSpinBox->setDecimals(1);
    tdSpinBox->setSingleStep(0.1);
    tdSpinBox->setValue(5.0);
    QFont font = tdSpinBox->font();
    font.setPointSize(10);
    font.setWeight(QFont::Bold);
    tdSpinBox->setFont(font);
    tdSpinBox->setFixedWidth(45);

    colorSlider->setColor(QColor(Qt::white));
    // The range must be set before any value, since QSlider clamps values to it. Without a project
    // the range is 0 to 0 and the slider cannot move.
    colorSlider->setMaximum(project ? project->layerCount(true) : 0);
    colorSlider->setMinimum(0);
    colorSlider->setValue(0);
    colorSlider->setTickInterval(1);
    // A click in the groove moves by the page step, so here it moves one layer.
    colorSlider->setPageStep(1);
    colorSlider->setTickPosition(QSlider::TicksLeft);
    // Move events must arrive without a pressed button, because hovering is what gives the slider
    // the keyboard.
    colorSlider->setMouseTracking(true);
    colorSlider->setContextMenuPolicy(Qt::CustomContextMenu);
    colorSlider->setMinimumHeight(70);

    layerButton->setFixedWidth(45);
    layerButton->setMaximumHeight(16);
    layerButton->setFont(font);
    layerButton->setCheckable(true);
    layerButton->setChecked(true);
    layerButton->setToolTip(tr("Displays the Layer Number to Swap Away from this color\n"
                               "You may disable this slider by clicking on this button\n"
                               "If the button is Red, it means it shares a layer with another slider.\n"
                               "If it is yellow, at least part of this range is above the mesh.\n"
                               "If it is blue, it is in the border of the print."));

    heightLabel->setText(QStringLiteral("0"));
    heightLabel->setTextFormat(Qt::PlainText);
    heightLabel->setFont(font);
    heightLabel->setMaximumHeight(18);
    heightLabel->setFixedWidth(45);
    heightLabel->setAlignment(Qt::AlignCenter);

    // Connecting after the starting values are set keeps the 5.0 in the spin box from reaching
    // TransmissionUpdate, which would write it into the filament record.
    connect(tdSpinBox, &QDoubleSpinBox::valueChanged, this, &LayerSlider::TransmissionUpdate);
    connect(colorSlider, &QSlider::valueChanged, this, &LayerSlider::SliderChanged);
    // Direct connections run in the order they were made, so on a colour change the row's
    // SignalUpdate comes before ColorWasChanged.
    if (sliderRow)
        connect(colorSlider, &ColorSlider::ColorChanged, sliderRow, &LayerSliders::SignalUpdate);
    connect(colorSlider, &ColorSlider::ColorChanged, this, &LayerSlider::ColorWasChanged);
    connect(colorSlider, &ColorSlider::EnableToggled, this, &LayerSlider::EnableDisable);
    connect(colorSlider, &ColorSlider::FilamentChanged, this, &LayerSlider::FilamentUpdate);
    if (sliderRow) {
        connect(this, &LayerSlider::middleMousePressed, sliderRow, &LayerSliders::middleMousePressed);
        connect(this, &LayerSlider::middleMouseReleased, sliderRow, &LayerSliders::middleMouseReleased);
    }
    connect(this, &LayerSlider::rightMouseReleased, colorSlider, &ColorSlider::rightMouseReleased);
    if (colorSlider->library)
        connect(colorSlider, &ColorSlider::FilamentAdded, colorSlider->library, &FilamentLibrary::AddFilament);
    // The button and the colour slider's EnableToggled share one slot, which tells them apart by
    // sender().
    connect(layerButton, &QPushButton::toggled, this, &LayerSlider::EnableDisable);

    // Each widget registered here has to be unregistered in the destructor.
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->registerWidget(colorSlider);
    undo->registerWidget(tdSpinBox);
    undo->registerWidget(layerButton);
    undo->registerWidget(this);
}

LayerSlider::~LayerSlider()
{
    // Unregistering comes first, while all four pointers are still valid.
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->unregisterWidget(colorSlider);
    undo->unregisterWidget(tdSpinBox);
    undo->unregisterWidget(layerButton);
    undo->unregisterWidget(this);
    // The colour slider goes at once so that none of its signals reaches a
    // half-destroyed slider.
    delete colorSlider;
    // A deleted child leaves its parent's child list, so the base destructor does not delete it a
    // second time.
    colorSlider = nullptr;
}

bool LayerSlider::isLayerEnabled() const
{
    return layerButton->isChecked();
}

int LayerSlider::value() const
{
    return colorSlider->value();
}

FilamentDefPtr LayerSlider::filament() const
{
    return colorSlider->filament;
}

float LayerSlider::heightAt(int layer) const
{
    return sliderRow ? sliderRow->heightAtLayer(layer) : 0.0f;
}

QString LayerSlider::heightText(double height)
{
    // Three significant digits below 10 mm, one more per power of ten above.
    int precision = 3;
    // The added digits keep two decimals and avoid exponents: 9.876 gives "9.88", 12.34 takes one
    // division and precision 4 and stays "12.34", 123.456 takes two and gives "123.46". The 'g'
    // format drops trailing zeros, so 0.2 stays "0.2".
    for (double h = height; h >= 10.0; h /= 10.0)
        ++precision;
    return QString::number(height, 'g', precision);
}

QString LayerSlider::layerText(int value)
{
    // Layers are counted from 0 but shown from 1, so value 4 reads "5". Value 0 stays "0" because
    // it means an inactive slider; "1" is therefore never shown for it.
    return value == 0 ? QStringLiteral("0") : QString::number(value + 1);
}

QColor LayerSlider::labelTextColor(const QColor& fill)
{
    // HSL lightness is the mean of the largest and smallest channel. Pure red has 0.5 and gets
    // black text, #000080 has about 0.25 and gets white; exactly 0.42 gets black.
    return double(fill.lightnessF()) < 0.42 ? QColor(Qt::white) : QColor(Qt::black);
}

void LayerSlider::applyLabelStyle(const QString& style)
{
    if (heightLabel->styleSheet() != style)
        heightLabel->setStyleSheet(style);
}

void LayerSlider::applyButtonStyle(const QString& style)
{
    if (layerButton->styleSheet() != style)
        layerButton->setStyleSheet(style);
}

// The texts are set and the row is sorted before SliderValueChanged goes out, so its listeners run
// after both.
void LayerSlider::SliderChanged(int newValue)
{
    heightLabel->setText(heightText(heightAt(newValue)));
    layerButton->setText(layerText(newValue));
    if (sliderRow)
        sliderRow->sortSliders();
    emit SliderValueChanged(id, newValue);
}

void LayerSlider::ColorWasChanged()
{
    const QColor fill = colorSlider->filament ? colorSlider->filament->color : colorSlider->color;
    applyLabelStyle(QStringLiteral("QLabel{background-color: %1; color : %2; border-radius: 3px; border-width: 1px; "
                                   "border-color: #7f7f7f}")
                        .arg(fill.name(), labelTextColor(fill).name()));
    // During a sync only the label is restyled; announcing the filament again would send the row
    // the change it is just passing around.
    if (!syncingFilament && sliderRow) {
        emit sliderRow->FilamentChanged(colorSlider->filament);
        sliderRow->FilamentUpdated(colorSlider->filament);
    }
}

void LayerSlider::TransmissionUpdate(double newValue)
{
    if (colorSlider->filament)
        colorSlider->filament->transmissivity = newValue;
    if (!sliderRow)
        return;
    // Only the announcement is held back during a sync. The record has been written above, and
    // SignalUpdate below runs either way.
    if (!syncingFilament) {
        emit sliderRow->FilamentChanged(colorSlider->filament);
        sliderRow->FilamentUpdated(colorSlider->filament);
    }
    sliderRow->SignalUpdate();
}

void LayerSlider::FilamentUpdate(FilamentDefPtr newFilament)
{
    // If the number differs, the spin box runs TransmissionUpdate at once, before FilamentChanged
    // is emitted. A null filament leaves the box as it is but is still announced.
    if (newFilament)
        tdSpinBox->setValue(newFilament->transmissivity);
    emit FilamentChanged(id, newFilament);
    if (sliderRow)
        sliderRow->SignalUpdate();
}

// Keeps button and colour slider in step, whichever was used. Space in the colour slider arrives
// with false and unchecks the button; its toggled signal enters here again, and that inner pass
// disables the colour slider and informs the row. The outer pass then repeats the notices, so
// receivers of Enabled must cope with the same state twice. If the button already has the state,
// there is no inner pass.
void LayerSlider::EnableDisable(bool enable)
{
    if (sender() == layerButton)
        colorSlider->setSliderEnabled(enable);
    else
        layerButton->setChecked(enable); // re-enters from the button when it changes
    emit Enabled(id, enable);
    if (sliderRow) {
        sliderRow->sortSliders();
        sliderRow->CheckForCollisions();
        sliderRow->SignalUpdate();
    }
}

void LayerSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton)
        emit middleMousePressed();
    else
        recordPress(event);
}

void LayerSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // A right release is handed to the colour slider's rightMouseReleased slot, which the
    // constructor connected. Other buttons than middle and right go to recordPress, as on a press.
    if (event->button() == Qt::MiddleButton)
        emit middleMouseReleased();
    else if (event->button() == Qt::RightButton)
        emit rightMouseReleased(event);
    else
        recordPress(event);
}

void LayerSlider::mouseMoveEvent(QMouseEvent* event)
{
    // Only the height label is a drag handle; the drag carries the filament.
    if (!heightLabel->testAttribute(Qt::WA_UnderMouse) || !colorSlider->filament)
        return;
    QPixmap swatch(20, 20);
    swatch.fill(colorSlider->filament->color);
    const QPoint moved = event->position().toPoint() - dragStartPosition;
    // Small movements do not start a drag. With a start distance of 10, a move of 6 across and 3
    // down has length 9 and is ignored.
    if (moved.manhattanLength() < QApplication::startDragDistance())
        return;
    auto* drag = new QDrag(this);
    auto* mime = new QMimeData;
    // The payload is only the filament's uuid, in the format that LayerBox reads on a drop, so the
    // receiver has to look up the record itself.
    mime->setData(QStringLiteral("text/uuid"), colorSlider->filament->uuid.toByteArray());
    drag->setMimeData(mime);
    drag->setPixmap(swatch);
    // With QDrag::exec this returns only when the drag has ended. The drag object owns the mime
    // data, and deleteLater frees both once control is back in the event loop.
    dragRunner(drag);
    drag->deleteLater();
}
