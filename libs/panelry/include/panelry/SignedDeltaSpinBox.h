#pragma once

#include <QDoubleSpinBox>

// Decimal spin box for signed offsets: positive values show an explicit "+",
// which is also accepted when typed.
class SignedDeltaSpinBox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit SignedDeltaSpinBox(QWidget *parent = nullptr);

    double valueFromText(const QString &text) const override;
    QString textFromValue(double value) const override;
};
