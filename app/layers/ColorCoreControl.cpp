#include "layers/ColorCoreControl.h"

#include <QDebug>

ColorCoreControl::ColorCoreControl(QWidget *parent)
    : QWidget(parent)
{
}

ColorCoreControl::ColorCoreControl(const QString &name, ProjectState *, LayerSliders *, QWidget *parent)
    : ColorCoreControl(parent)
{
    setAccessibleName(name);
}

void ColorCoreControl::setLayerCount(int count)
{
    count = qMax(0, count);
    while (m_LayerMask.size() < count)
        m_LayerMask.append(0);
    while (m_LayerMask.size() > count)
        m_LayerMask.removeLast();
}

bool ColorCoreControl::isMasked(int index, Masks::LayerMaskBits bit) const
{
    return index >= 0 && index < m_LayerMask.size() && (m_LayerMask[index] & (1 << bit));
}

bool ColorCoreControl::setBit(int index, Masks::LayerMaskBits bit, bool on)
{
    // The first layer is never masked.
    if (index <= 0 || m_LayerMask.isEmpty())
        return false;
    index = qMin(index, int(m_LayerMask.size()) - 1);
    if (on)
        m_LayerMask[index] |= (1 << bit);
    else
        m_LayerMask[index] &= ~(1 << bit);
    emit LayerMask(index + 1, bit, on);
    return true;
}

void ColorCoreControl::DisableLayer(int index, bool disabled)
{
    if (!setBit(index, Masks::Disabled, disabled))
        qWarning() << "ColorCoreControl::DisableLayer refused layer index" << index;
}

void ColorCoreControl::ToggleLayerTransparent(int index, bool transparent)
{
    if (!setBit(index, Masks::Transparent, transparent))
        qWarning() << "ColorCoreControl::ToggleLayerTransparent refused layer index" << index;
}

void ColorCoreControl::ToggleBaseLayer(int index, bool baseThickness)
{
    if (!setBit(index, Masks::BaseThickness, baseThickness))
        qWarning() << "ColorCoreControl::ToggleBaseLayer refused layer index" << index;
}

void ColorCoreControl::applyLayerMaskBit(int index, Masks::LayerMaskBits bit, bool masked)
{
    switch (bit) {
    case Masks::Disabled:
        DisableLayer(index, masked);
        break;
    case Masks::Transparent:
        ToggleLayerTransparent(index, masked);
        break;
    case Masks::BaseThickness:
        ToggleBaseLayer(index, masked);
        break;
    }
}

void ColorCoreControl::setMaskedLayers(std::map<int, bool> mask, Masks::LayerMaskBits bit)
{
    for (int i = 0; i < m_LayerMask.size(); ++i) {
        const auto it = mask.find(i + 1);
        const bool on = it != mask.end() && it->second && i > 0;
        if (on)
            m_LayerMask[i] |= (1 << bit);
        else
            m_LayerMask[i] &= ~(1 << bit);
    }
    emit FullLayerMask(mask, bit);
}

void ColorCoreControl::enableAllLayers()
{
    std::map<int, bool> cleared;
    for (int i = 0; i < m_LayerMask.size(); ++i) {
        if (m_LayerMask[i] & (1 << Masks::Disabled)) {
            m_LayerMask[i] &= ~(1 << Masks::Disabled);
            cleared[i + 1] = false;
        }
    }
    emit FullLayerMask(cleared, Masks::Disabled);
}
