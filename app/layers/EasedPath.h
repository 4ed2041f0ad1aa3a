#pragma once

#include "image/BrightnessCurves.h"

#include <QPoint>

#include <deque>

// Turns a jump of a point into a short eased glide: a new target prepares the
// in-between points from where the point is now, handed out one per frame.
// A new target in mid-glide continues from the point that would have come
// next, so the point never jumps back.
class EasedPath
{
public:
    // The easing function falls from 1 at t = 0 to 0 at t = 1.
    void init(BrightnessCurve ease, double param, int steps);
    void setTarget(QPoint target);
    QPoint next();
    bool isRunning() const { return !m_Queue.empty(); }

    QPoint target() const { return m_Target; }
    std::size_t pending() const { return m_Queue.size(); }

    // ((cos(pi t) + 1) / 2)^(1 / p): the colour core's easing.
    static double cosineEase(double t, double power);

private:
    void rebuild();

    int m_Steps = 1;
    double m_Param = 1.0;
    BrightnessCurve m_Ease = nullptr;
    QPoint m_From;
    QPoint m_Target;
    std::deque<QPoint> m_Queue;
};
