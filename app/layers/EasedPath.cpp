/*
 * Prepares a glide as a queue of points that next() empties one at a time. setTarget() rebuilds
 * the queue from the point due next, and once it is empty next() keeps answering the target.
 */
#include "layers/EasedPath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double EasedPath::cosineEase(double t, double power)
{
    return std::pow((std::cos(std::numbers::pi * t) + 1.0) / 2.0, 1.0 / power);
}

void EasedPath::init(BrightnessCurve ease, double param, int steps)
{
    m_Ease = ease;
    m_Param = param;
    m_Steps = std::max(1, steps);
    m_From = QPoint(0, 0);
    m_Target = QPoint(0, 0);
    m_Queue.clear();
}

void EasedPath::setTarget(QPoint target)
{
    // Read before the queue is cleared, or a glide under way would lose its place.
    m_From = m_Queue.empty() ? m_Target : m_Queue.front();
    m_Queue.clear();
    m_Target = target;
    rebuild();
}

QPoint EasedPath::next()
{
    if (m_Queue.empty())
        return m_Target;
    const QPoint point = m_Queue.front();
    m_Queue.pop_front();
    return point;
}

void EasedPath::rebuild()
{
    // The starting point is queued too. Without an easing function, or with one step, just the
    // start and the target are queued.
    m_Queue.push_back(m_From);
    const double delta = 1.0 / m_Steps;
    // t is accumulated by repeated addition, as the step count promises: with
    // 6 steps the last t is 0.9999999999999999 and still gives a point.
    for (double t = delta; m_Ease && m_Steps > 1 && t < 1.0; t += delta) {
        // d is the weight of the old point: at d = 0.5, going from 0 to 100 gives 50.
        const double d = m_Ease(t, m_Param);
        const auto part = [](double v) { return int(std::lround(v)); };
        m_Queue.emplace_back(part(m_From.x() * d) + part(m_Target.x() * (1.0 - d)),
                             part(m_From.y() * d) + part(m_Target.y() * (1.0 - d)));
    }
    m_Queue.push_back(m_Target);
}
