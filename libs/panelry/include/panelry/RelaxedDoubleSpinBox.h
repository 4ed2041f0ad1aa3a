#pragma once

#include <QDoubleSpinBox>
#include <QTimer>

// Decimal spin box that leaves the user's typing alone while it has the focus
// and reports changes through one debounced signal: a burst of arrow or wheel
// steps yields a single report 350 ms after the last step.
class RelaxedDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    static constexpr int kDebounceMs = 350;

    explicit RelaxedDoubleSpinBox(QWidget *parent = nullptr);

    // Sets the value; reported at once when the box has no focus.
    void setValue(double value);
    // Leaves text alone while the box has the focus.
    void fixup(QString &input) const override;

signals:
    void debouncedValueChanged(double value);

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void onBaseValueChanged(double value);

    QTimer m_debounceTimer;
    bool m_hasFocus = false;
};
