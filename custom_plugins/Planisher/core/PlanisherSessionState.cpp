#include "PlanisherSessionState.h"

#include <algorithm>
#include <cmath>
#include <limits>

PlanisherSessionState::PlanisherSessionState()
    : QObject(nullptr)
{
}

PlanisherSessionState::PlanisherSessionState(QObject* parent)
    : QObject(parent)
{
}

void PlanisherSessionState::setFlattening(bool v)
{
    if (m_flattening == v)
        return;
    m_flattening = v;
    emit flatteningChanged(v);
}

void PlanisherSessionState::setVerticalWalls(bool v)
{
    if (m_verticalWalls == v)
        return;
    m_verticalWalls = v;
    emit verticalWallsChanged(v);
}

void PlanisherSessionState::setFaceDown(bool v)
{
    if (m_faceDown == v)
        return;
    m_faceDown = v;
    emit faceDownChanged(v);
}

void PlanisherSessionState::setDoubleSided(bool v)
{
    if (m_doubleSided == v)
        return;
    m_doubleSided = v;
    emit doubleSidedChanged(v);
}

void PlanisherSessionState::setAvail(bool v)
{
    if (m_avail == v)
        return;
    m_avail = v;
    emit availChanged(v);
}

void PlanisherSessionState::setThickness(int layers)
{
    if (m_thickness == layers)
        return;
    m_thickness = layers;
    emit thicknessChanged(layers);
}

void PlanisherSessionState::setLayerHeight(double v)
{
    // Exact comparison on purpose: any edit the user makes is kept. NaN
    // compares unequal and so always counts as a change.
    if (m_layerHeight == v)
        return;
    m_layerHeight = v;
    emit layerHeightChanged(v);
}

void PlanisherSessionState::setCapThickness(int v)
{
    if (m_capThickness == v)
        return;
    m_capThickness = v;
    emit capThicknessChanged(v);
}

void PlanisherSessionState::setBaseLayers(double v)
{
    if (double(m_baseLayers) == v)
        return;
    // Truncated toward zero; values no int can hold (NaN included) are
    // brought into range first rather than converted blindly.
    m_baseLayers = std::isnan(v) ? 0 : int(std::clamp(v, double(std::numeric_limits<int>::min()),
                                                      double(std::numeric_limits<int>::max())));
    emit baseLayersChanged(m_baseLayers);
}
