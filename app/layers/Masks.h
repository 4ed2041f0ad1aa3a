#pragma once

#include <QObject>

// Per-layer flag bits of the colour core. The value is the bit position in a
// layer's mask word; maps and signals about masks carry one-based layer numbers.
namespace Masks {
Q_NAMESPACE

enum LayerMaskBits : int {
    Disabled = 0,      // left out of colour matching
    Transparent = 1,   // printed without height
    BaseThickness = 2, // held at the base thickness
};
Q_ENUM_NS(LayerMaskBits)

// `value` with bit number `bit` set to `on`, the other bits unchanged; a bit
// number outside the word changes nothing.
constexpr quint32 setMaskBit(quint32 value, int bit, bool on)
{
    if (bit < 0 || bit > 31)
        return value;
    const quint32 flag = quint32(1) << bit;
    return on ? (value | flag) : (value & ~flag);
}

} // namespace Masks
