/*
 * Shows positive values with a leading plus and strips it again before the base class parses the
 * text, so 1.5 gains a plus while zero gets none.
 */
#include "panelry/SignedDeltaSpinBox.h"

SignedDeltaSpinBox::SignedDeltaSpinBox(QWidget *parent)
    : QDoubleSpinBox(parent)
{
}

QString SignedDeltaSpinBox::textFromValue(double value) const
{
    QString text = locale().toString(value, 'f', decimals());
    if (value > 0 && !text.startsWith(locale().positiveSign()))
        text.prepend(QLatin1Char('+'));
    return text;
}

double SignedDeltaSpinBox::valueFromText(const QString &text) const
{
    QString cleaned = text.trimmed();
    if (cleaned.startsWith(QLatin1Char('+')))
        cleaned.remove(0, 1);
    return QDoubleSpinBox::valueFromText(cleaned);
}
