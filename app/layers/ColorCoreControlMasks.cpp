/*
 * Keeps one word of property bits per layer in m_LayerMask and carries changes over to the
 * matching LayerBox. Single-layer changes run through setMaskBit(), which updates the box, then
 * the word, then emits LayerMask; setMaskedLayers() sets one property for the whole column and
 * emits a single FullLayerMask. Index arguments count from 0, while map keys and the layer number
 * in LayerMask count from 1. A map that reaches past the existing boxes waits in m_PendingMasks
 * and needs a replayPendingMasks() call once boxes have been added.
 */
#include "layers/ColorCoreControl.h"

#include "project/undo/UndoCoordinator.h"

#include <QDebug>

bool ColorCoreControl::isMasked(int index, Masks::LayerMaskBits bit) const
{
    // The argument bit is a position, not a ready mask: position 2 tests the value 4. An index
    // outside m_LayerMask counts as not masked.
    return index >= 0 && index < m_LayerMask.size() && (m_LayerMask[index] & (1 << bit));
}

// The common path of the three single-layer setters: refuses the first layer,
// clamps to the top box and checks the box still exists. Emits LayerMask also
// when nothing changed.
bool ColorCoreControl::setMaskBit(const char* label, int index, Masks::LayerMaskBits bit, bool on)
{
    if (index == 0)
        return false;
    // With 5 boxes, an index of 9 becomes 4. With no boxes it becomes -1, which the range check
    // below turns away.
    if (index >= m_Layers.size())
        index = int(m_Layers.size()) - 1;
    if (index < 0 || index >= m_Layers.size() || index >= m_LayerMask.size()) {
        qWarning().noquote() << QString::fromLatin1(label) + QStringLiteral(": layer") << index
                             << "out of range (m_Layers=" << m_Layers.size() << ", m_LayerMask=" << m_LayerMask.size()
                             << ") — skipping";
        return false;
    }
    LayerBox* b = m_Layers[index];
    if (!b) {
        qWarning().noquote() << QString::fromLatin1(label) + QStringLiteral(": m_Layers[") << index
                             << "] is null — skipping";
        return false;
    }
    switch (bit) {
    case Masks::Disabled:
        // Only a box in colour match mode takes the disabled state; for other boxes the bit is
        // still recorded and LayerMask still emitted.
        if (b->m_ColorMatchMode) {
            b->m_Disabled = on;
            emit b->DisableToggled(on);
            b->update();
        }
        break;
    case Masks::Transparent:
        if (b->m_Transparent != on) {
            b->m_Transparent = on;
            emit b->ChangeTransparency(index, Masks::Transparent);
            b->update();
        }
        break;
    case Masks::BaseThickness:
        if (b->m_BaseThickness != on) {
            b->m_BaseThickness = on;
            b->update();
        }
        break;
    }
    m_LayerMask[index] = int(Masks::setMaskBit(quint32(m_LayerMask[index]), bit, on));
    emit LayerMask(index + 1, bit, on);
    return true;
}

void ColorCoreControl::DisableLayer(int index, bool disabled)
{
    setMaskBit("DisableLayer", index, Masks::Disabled, disabled);
}

void ColorCoreControl::ToggleLayerTransparent(int index, bool transparent)
{
    setMaskBit("ToggleLayerTransparent", index, Masks::Transparent, transparent);
}

void ColorCoreControl::ToggleBaseLayer(int index, bool baseThickness)
{
    setMaskBit("ToggleBaseLayer", index, Masks::BaseThickness, baseThickness);
}

void ColorCoreControl::applyLayerMaskBit(int index, Masks::LayerMaskBits bit, bool masked)
{
    if (index == 0)
        return;
    if (index >= m_Layers.size())
        index = int(m_Layers.size()) - 1;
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
    const int count = int(m_Layers.size());
    // rbegin() holds the largest key, so one comparison decides for the whole map: with 10 boxes,
    // a map ending at key 12 is held back entirely, not applied in part.
    if (!mask.empty() && mask.rbegin()->first > count) {
        // Waits for the boxes; a later map of the same property replaces it.
        m_PendingMasks[bit] = std::move(mask);
        return;
    }
    auto* undo = UndoClasses::UndoCoordinator::instance();
    // Opens a macro only when none is running, so a call made from shiftSliders() joins the macro
    // of that operation.
    const bool ownMacro = undo->macroLevel() == 0;
    if (ownMacro)
        undo->StartMacro(QStringLiteral("Set Masked Layers"));
    for (int i = 0; i < count && i < m_LayerMask.size(); ++i) {
        // A layer missing from the map is switched off, so the map must list each layer that is to
        // keep the bit: {3: true} sets index 2 and clears the others.
        const auto it = mask.find(i + 1);
        const bool on = it != mask.end() && it->second;
        m_LayerMask[i] = int(Masks::setMaskBit(quint32(m_LayerMask[i]), bit, on));
        LayerBox* b = m_Layers[i];
        if (!b)
            continue;
        switch (bit) {
        case Masks::Disabled:
            if (b->m_ColorMatchMode) {
                b->m_Disabled = on;
                emit b->DisableToggled(on);
            }
            break;
        case Masks::Transparent:
            if (b->m_Transparent != on) {
                b->m_Transparent = on;
                emit b->ChangeTransparency(i, Masks::Transparent);
            }
            break;
        case Masks::BaseThickness:
            if (b->m_BaseThickness != on)
                b->m_BaseThickness = on;
            break;
        }
        b->update();
    }
    emit FullLayerMask(mask, bit);
    if (ownMacro)
        undo->EndMacro();
}

void ColorCoreControl::replayPendingMasks()
{
    // A map still beyond the boxes goes back to waiting: none is dropped.
    std::map<Masks::LayerMaskBits, std::map<int, bool>> pending;
    // Swapping first empties m_PendingMasks, so setMaskedLayers() can put a map back without
    // disturbing this loop.
    pending.swap(m_PendingMasks);
    for (auto& [bit, map] : pending)
        setMaskedLayers(std::move(map), bit);
}

void ColorCoreControl::enableAllLayers()
{
    std::map<int, bool> cleared;
    for (int i = 0; i < m_Layers.size(); ++i) {
        if (i < m_LayerMask.size())
            m_LayerMask[i] = int(Masks::setMaskBit(quint32(m_LayerMask[i]), Masks::Disabled, false));
        LayerBox* b = m_Layers[i];
        if (!b)
            continue;
        // Has to be read before m_Disabled is reset below: the emitted map names just the boxes
        // that were disabled.
        if (b->m_Disabled)
            cleared[i + 1] = false;
        if (b->m_ColorMatchMode) {
            b->m_Disabled = false;
            emit b->DisableToggled(false);
        }
        b->update();
    }
    emit FullLayerMask(cleared, Masks::Disabled);
}
