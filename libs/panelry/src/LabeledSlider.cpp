/*
 * Pairs an integer slider with a name label and a value label so that it can edit a double. The
 * exact value lives in m_value, and the slider holds only a position from 0 to m_scale, mapped
 * linearly onto the range. Values set from code are clamped and stored, then move the slider with
 * its signals blocked; user moves arrive through the slider's signal and are converted back.
 * Either path rewrites the label and emits valueChanged only on a real change. The widget also
 * finds the nearest toolbar above it and can follow that toolbar's orientation by rebuilding its
 * layout.
 */
#include "panelry/LabeledSlider.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QToolBar>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace {
// Caps the whole-number scale in setDecimals so that the cast from double stays within int.
constexpr double kMaxScale = 1e9;
}

CustomSlider::CustomSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
}

void CustomSlider::wheelEvent(QWheelEvent *event)
{
    // Qt reports 120 units of angle delta for one notch of an ordinary wheel.
    const int notches = event->angleDelta().y() / 120;
    int step = singleStep();
    if (event->modifiers() & Qt::ControlModifier)
        step = pageStep();
    else if (event->modifiers() & Qt::ShiftModifier)
        step = pageStep() * 10;
    if (notches > 0)
        setValue(value() + step);
    else if (notches < 0)
        setValue(value() - step);
    // Accepted even when the slider did not move, so a scroll area around it does not scroll
    // instead, for example at the end of the range.
    event->accept();
}

LabeledSlider::LabeledSlider(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent)
    , m_orientation(orientation)
{
    m_slider = new CustomSlider(orientation, this);
    m_nameLabel = new QLabel(this);
    m_valueLabel = new QLabel(this);
    m_nameLabel->hide();

    setAttribute(Qt::WA_TranslucentBackground);
    m_nameLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_valueLabel->setAttribute(Qt::WA_TranslucentBackground);
    m_nameLabel->setAlignment(Qt::AlignCenter);
    m_valueLabel->setAlignment(Qt::AlignCenter);

    m_slider->setRange(0, m_scale);
    layoutWidgets();

    setFocusPolicy(Qt::StrongFocus);
    // Focus given to this widget goes on to the slider, which handles the arrow keys.
    setFocusProxy(m_slider);
    m_nameLabel->setFocusPolicy(Qt::NoFocus);
    m_valueLabel->setFocusPolicy(Qt::NoFocus);
    // Connected only after the first slider range is set, so that set-up step does not come back
    // as a user move.
    connect(m_slider, &QSlider::valueChanged, this, &LabeledSlider::onSliderValueChanged);
    setToolTip(QStringLiteral(
        "Hold Ctrl+Arrow or MouseWheel to increment by 10x Single Step and hold Shift to increment by 100x "));
    setRange(0.0, 1.0);
    setValue(0.0);
    // Must precede the adoption below, which reads the toolbar found here.
    linkToolbar();
    adoptToolbarOrientation();
}

// Maps a value to a slider position: in the range 0 to 1 with a scale of 10000, 0.25 becomes 2500.
// The cast drops the fraction, so a position can stand for slightly less than the value it came
// from.
int LabeledSlider::positionFor(double value) const
{
    const double width = m_maximum - m_minimum;
    // An empty range has one position.
    if (!(width > 0.0))
        return 0;
    return int((value - m_minimum) / width * m_scale);
}

// Inverse of positionFor. An empty or inverted range, or a scale that is not positive, gives the
// minimum and avoids a division by zero.
double LabeledSlider::valueFor(int position) const
{
    const double width = m_maximum - m_minimum;
    if (!(width > 0.0) || m_scale <= 0)
        return m_minimum;
    return double(position) / m_scale * width + m_minimum;
}

// Converts a step in value units to slider units: 0.01 in a range of 0 to 1 at scale 10000 is 100
// units. The result is at least 1, so that a tiny step still moves the slider.
int LabeledSlider::sliderUnits(double step) const
{
    const double width = m_maximum - m_minimum;
    if (!(width > 0.0))
        return 1;
    const double units = step / width * m_scale;
    // Written as a negation so that NaN also ends here.
    if (!(units >= 2.0))
        return 1;
    // Limited before the cast, because converting a double beyond int's range is undefined.
    return int(qMin(units, double(std::numeric_limits<int>::max())));
}

void LabeledSlider::updateSliderSteps()
{
    m_slider->setSingleStep(sliderUnits(m_singleStep));
    m_slider->setPageStep(sliderUnits(m_pageStep));
}

// Moves the slider to match m_value without triggering onSliderValueChanged. Otherwise the rounded
// position would be converted back and overwrite the exact value.
void LabeledSlider::moveSliderSilently()
{
    const bool wasBlocked = m_slider->blockSignals(true);
    m_slider->setValue(positionFor(m_value));
    m_slider->blockSignals(wasBlocked);
}

void LabeledSlider::setRange(double minimum, double maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    {
        // Shrinking or growing the slider's range may change its position, which must not be taken
        // for user input.
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(0, m_scale);
    }
    // Slider steps are fractions of the range width, so they go stale whenever the bounds change.
    updateSliderSteps();
    // Re-apply the value: clamps it into the new range and moves the slider
    // even when the value itself stays.
    const double current = m_value;
    // qBound needs its lower bound not to exceed the upper one; with an inverted range, qMax makes
    // both the minimum. Reducing 0 to 1 down to 0 to 0.5 turns a value of 0.8 into 0.5 and emits
    // the signal.
    const double clamped = qBound(m_minimum, current, qMax(m_minimum, m_maximum));
    m_value = clamped;
    moveSliderSilently();
    writeValueLabel();
    if (!qFuzzyCompare(clamped, current))
        emit valueChanged(m_value);
}

void LabeledSlider::setMinimum(double minimum)
{
    setRange(minimum, m_maximum);
}

void LabeledSlider::setMaximum(double maximum)
{
    setRange(m_minimum, maximum);
}

void LabeledSlider::setValue(double value)
{
    const double clamped = qBound(m_minimum, value, qMax(m_minimum, m_maximum));
    // The comparison is relative, so near-equal values count as unchanged. This also ends loops
    // between two widgets that set each other.
    if (qFuzzyCompare(clamped, m_value))
        return;
    m_value = clamped;
    moveSliderSilently();
    writeValueLabel();
    emit valueChanged(m_value);
}

// Handles moves made on the slider itself. The position is already right, so only the value and
// label follow.
void LabeledSlider::onSliderValueChanged(int position)
{
    const double value = valueFor(position);
    if (qFuzzyCompare(value, m_value))
        return;
    m_value = value;
    writeValueLabel();
    emit valueChanged(m_value);
}

void LabeledSlider::setSingleStep(double step)
{
    m_singleStep = step;
    m_slider->setSingleStep(sliderUnits(step));
}

void LabeledSlider::setPageStep(double step)
{
    m_pageStep = step;
    m_slider->setPageStep(sliderUnits(step));
}

void LabeledSlider::setDecimals(int decimals)
{
    m_decimals = qBound(0, decimals, kMaxDecimals);
    if (m_decimals >= 1) {
        // Two digits finer than the label shows: 2 decimals give 10000 positions.
        m_scale = int(std::pow(10.0, m_decimals + 2));
    } else {
        // Without decimals there is one position per whole unit, but at least 100: a width of 500
        // gives 500, a width of 1 gives 100.
        const double width = qBound(0.0, m_maximum - m_minimum, kMaxScale);
        m_scale = qMax(int(width), 100);
    }
    // The slider must not clamp its old position into the new scale and
    // report that as a user move: it is repositioned from the value below.
    {
        const QSignalBlocker blocker(m_slider);
        m_slider->setMaximum(m_scale);
    }
    updateSliderSteps();
    moveSliderSilently();
    writeValueLabel();
}

void LabeledSlider::setName(const QString &text)
{
    m_nameLabel->setText(text);
    m_nameLabel->setVisible(!text.isEmpty());
}

QString LabeledSlider::name() const
{
    return m_nameLabel->text();
}

bool LabeledSlider::isNameVisible() const
{
    // Asks whether the label would show once this widget does, so the answer holds before the
    // window is opened.
    return m_nameLabel->isVisibleTo(this);
}

bool LabeledSlider::isValueLabelVisible() const
{
    return m_valueLabel->isVisibleTo(this);
}

void LabeledSlider::setValuePrefix(const QString &text)
{
    m_valuePrefix = text;
    writeValueLabel();
}

void LabeledSlider::setValueSuffix(const QString &text)
{
    m_valueSuffix = text;
    writeValueLabel();
}

QString LabeledSlider::valueText() const
{
    return m_valueLabel->text();
}

void LabeledSlider::writeValueLabel()
{
    // llround rounds halves away from zero, so 2.5 is shown as 3.
    const QString number = m_decimals >= 1 ? QString::number(m_value, 'f', m_decimals)
                                           : QString::number(std::llround(m_value));
    m_valueLabel->setText(m_valuePrefix + number + m_valueSuffix);
}

void LabeledSlider::layoutWidgets()
{
    if (QLayout *old = layout()) {
        // Deleting a layout item leaves its widget alive, so the labels and slider are reused. The
        // old layout has to go first because a widget accepts only one.
        while (QLayoutItem *item = old->takeAt(0))
            delete item;
        delete old;
    }
    m_horizontalLayout = nullptr;
    m_verticalLayout = nullptr;
    if (m_orientation == Qt::Horizontal) {
        m_horizontalLayout = new QHBoxLayout(this);
        m_horizontalLayout->setContentsMargins(0, 0, 0, 0);
        m_horizontalLayout->addWidget(m_nameLabel);
        m_horizontalLayout->addWidget(m_slider, 1);
        m_horizontalLayout->addWidget(m_valueLabel);
    } else {
        m_verticalLayout = new QVBoxLayout(this);
        m_verticalLayout->setContentsMargins(0, 0, 0, 0);
        m_verticalLayout->addWidget(m_valueLabel);
        m_verticalLayout->addWidget(m_slider, 1);
        m_verticalLayout->addWidget(m_nameLabel);
    }
    writeValueLabel();
}

void LabeledSlider::applyOrientation(Qt::Orientation orientation)
{
    // Set before layoutWidgets, which picks the box direction from it.
    m_orientation = orientation;
    m_slider->setOrientation(orientation);
    layoutWidgets();
}

void LabeledSlider::setOrientation(Qt::Orientation orientation)
{
    if (orientation != m_orientation)
        applyOrientation(orientation);
}

void LabeledSlider::enableAutoToolbarOrientation(bool on)
{
    if (on == m_autoToolbarOrientation)
        return;
    m_autoToolbarOrientation = on;
    // Switching on catches up with the toolbar at once; switching off keeps the present
    // orientation.
    if (on)
        adoptToolbarOrientation();
}

void LabeledSlider::adoptToolbarOrientation()
{
    // A toolbar being destroyed is no toolbar any more: the cast says so.
    auto *toolbar = qobject_cast<QToolBar *>(m_linkedToolbar.data());
    if (m_autoToolbarOrientation && toolbar && toolbar->orientation() != m_orientation)
        applyOrientation(toolbar->orientation());
}

void LabeledSlider::onParentToolbarOrientationChanged(Qt::Orientation o)
{
    if (m_autoToolbarOrientation && o != m_orientation)
        applyOrientation(o);
}

// Drops the previous link, then connects to the nearest toolbar among the ancestors, so at most
// one connection exists however often this runs.
void LabeledSlider::linkToolbar()
{
    // Let go by its connection: the toolbar may be in its destructor (a
    // parent change while it deletes its children).
    QObject::disconnect(m_toolbarConnection);
    m_linkedToolbar = nullptr;
    for (QWidget *ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *toolbar = qobject_cast<QToolBar *>(ancestor)) {
            m_linkedToolbar = toolbar;
            m_toolbarConnection = connect(toolbar, &QToolBar::orientationChanged, this,
                                          &LabeledSlider::onParentToolbarOrientationChanged);
            break;
        }
    }
}

bool LabeledSlider::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::Polish:
        // Show is included because moving an ancestor to another parent sends no ParentChange to
        // this widget.
        linkToolbar();
        adoptToolbarOrientation();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
