#pragma once

#include "image/BrightnessCurves.h"

#include <QColor>
#include <QPixmap>
#include <QRect>

#include <vector>

class QWidget;

// A picture of a brightness-compensation curve: the curve as a red line over
// a horizontal gradient of what the curve makes of each input brightness
// (grey levels, or in bands the channel colours running from black through
// the colour to white). The owner changes curve, power and dirty flag
// directly and calls render() when the flag is set.
class CurveIcon : public QPixmap
{
public:
    CurveIcon(BrightnessCurve curve, double power, QWidget* sizeSource);
    ~CurveIcon() override = default;

    void setBands(const std::vector<QColor>& colors, const std::vector<double>& bounds);
    void render();

    BrightnessCurve m_Curve = nullptr;
    bool m_Dirty = true;
    double m_Power = 1.0;
    std::vector<QColor> m_BandColors;
    std::vector<double> m_BandBounds{1.0};
    QRect m_Rect;

private:
    QColor sampleColor(double v, double f, std::size_t& band) const;
};
