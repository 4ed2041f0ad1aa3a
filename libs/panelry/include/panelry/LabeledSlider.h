#pragma once

#include <QPointer>
#include <QSlider>
#include <QWidget>

class QBoxLayout;
class QLabel;
class QToolBar;

// Slider whose wheel moves by one single step, one page step (Ctrl) or ten
// page steps (Shift) per event, whatever the number of notches.
class CustomSlider : public QSlider
{
public:
    CustomSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A slider over a range of decimal numbers with a name label and a value
// label; lays itself out horizontally or vertically and follows the
// orientation of a tool bar that holds it.
class LabeledSlider : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool autoToolbarOrientation READ autoToolbarOrientation WRITE enableAutoToolbarOrientation
                   DESIGNABLE true SCRIPTABLE true STORED true)

public:
    // More decimals would overflow the slider's integer scale.
    static constexpr int kMaxDecimals = 7;

    explicit LabeledSlider(Qt::Orientation orientation = Qt::Horizontal, QWidget *parent = nullptr);

    void setRange(double minimum, double maximum);
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    void setValue(double value);
    void setSingleStep(double step);
    void setPageStep(double step);
    void setDecimals(int decimals);
    void setName(const QString &text);
    QString name() const;
    bool isNameVisible() const;
    bool isValueLabelVisible() const;
    void setValuePrefix(const QString &text);
    void setValueSuffix(const QString &text);
    QString valuePrefix() const { return m_valuePrefix; }
    QString valueSuffix() const { return m_valueSuffix; }
    QString valueText() const;
    void setOrientation(Qt::Orientation orientation);
    void enableAutoToolbarOrientation(bool on);

    double value() const { return m_value; }
    double minimum() const { return m_minimum; }
    double maximum() const { return m_maximum; }
    double singleStep() const { return m_singleStep; }
    double pageStep() const { return m_pageStep; }
    int decimals() const { return m_decimals; }
    int scale() const { return m_scale; }
    Qt::Orientation orientation() const { return m_orientation; }
    bool autoToolbarOrientation() const { return m_autoToolbarOrientation; }
    CustomSlider *slider() const { return m_slider; }

signals:
    void valueChanged(double value);

protected:
    bool event(QEvent *event) override;

private slots:
    void onSliderValueChanged(int value);
    void onParentToolbarOrientationChanged(Qt::Orientation o);

private:
    void layoutWidgets();
    void writeValueLabel();
    void linkToolbar();
    void adoptToolbarOrientation();
    void applyOrientation(Qt::Orientation orientation);
    int positionFor(double value) const;
    double valueFor(int position) const;
    int sliderUnits(double step) const;
    void updateSliderSteps();
    void moveSliderSilently();

    CustomSlider *m_slider = nullptr;
    QLabel *m_nameLabel = nullptr;
    QLabel *m_valueLabel = nullptr;
    QBoxLayout *m_horizontalLayout = nullptr;
    QBoxLayout *m_verticalLayout = nullptr;
    // The toolbar the slider sits in, held as a widget: it may be met in
    // its destructor, when it is a toolbar no longer.
    QPointer<QWidget> m_linkedToolbar;
    QMetaObject::Connection m_toolbarConnection;
    bool m_autoToolbarOrientation = true;
    Qt::Orientation m_orientation = Qt::Horizontal;
    double m_minimum = 0.0;
    double m_maximum = 1.0;
    double m_value = 0.0;
    double m_singleStep = 0.01;
    double m_pageStep = 0.1;
    int m_decimals = 2;
    int m_scale = 10000;
    QString m_valuePrefix;
    QString m_valueSuffix;
};
