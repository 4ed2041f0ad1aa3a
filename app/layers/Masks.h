#pragma once

#include <QObject>

// Per-layer flag bits of the colour core. The value is the bit position in a
// layer's mask word; maps and signals about masks carry one-based layer numbers.
namespace Masks {
Q_NAMESPACE

enum LayerMaskBits {
    Disabled = 0,      // left out of colour matching
    Transparent = 1,   // printed without height
    BaseThickness = 2, // held at the base thickness
};
Q_ENUM_NS(LayerMaskBits)

} // namespace Masks
