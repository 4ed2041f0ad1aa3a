/*
 * Reports value changes through debouncedValueChanged(): while the box has focus each change
 * restarts a timer, without focus it is passed on at once. Losing focus sends a pending value
 * early.
 */
#include "panelry/RelaxedDoubleSpinBox.h"

RelaxedDoubleSpinBox::RelaxedDoubleSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    setKeyboardTracking(false);
    m_debounceTimer.setSingleShot(true);
    m_debounceTimer.setInterval(kDebounceMs);
    connect(&m_debounceTimer, &QTimer::timeout, this, [this] { emit debouncedValueChanged(value()); });
    connect(this, &QDoubleSpinBox::valueChanged, this, &RelaxedDoubleSpinBox::onBaseValueChanged);
}

void RelaxedDoubleSpinBox::onBaseValueChanged(double value)
{
    if (m_hasFocus)
        m_debounceTimer.start();
    else
        emit debouncedValueChanged(value);
}

void RelaxedDoubleSpinBox::setValue(double value)
{
    QDoubleSpinBox::setValue(value);
    if (!m_hasFocus)
        m_debounceTimer.stop();
}

void RelaxedDoubleSpinBox::focusInEvent(QFocusEvent *event)
{
    m_hasFocus = true;
    QDoubleSpinBox::focusInEvent(event);
}

void RelaxedDoubleSpinBox::focusOutEvent(QFocusEvent *event)
{
    // Cleared first, so a value that the base class commits below is sent at once instead of
    // restarting the timer.
    m_hasFocus = false;
    if (m_debounceTimer.isActive()) {
        m_debounceTimer.stop();
        emit debouncedValueChanged(value());
    }
    QDoubleSpinBox::focusOutEvent(event);
}

void RelaxedDoubleSpinBox::fixup(QString &input) const
{
    // Leaves half-typed text alone while the user edits.
    if (m_hasFocus)
        return;
    QDoubleSpinBox::fixup(input);
}
