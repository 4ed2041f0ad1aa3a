#pragma once

#include <QColor>
#include <QString>

#include <memory>

namespace libTessel {
class Mesh;
}

// A place where a filament recurs higher up the layer stack: the part of the
// model above the upper layer can be printed apart and set down onto the
// lower layer (the anchor), which carries the same filament.
struct NestingPoint
{
    int upperLayerIndex = -1;
    int lowerLayerIndex = -1;
    QString sharedColorName;
    QColor sharedColor;
    float heightSavedMm = 0.0f;
    int layersBetween = 0;
    // Inactive points are ignored when pieces are built and shown.
    bool active = true;
    // The anchor layer itself is cut away under the nest as well.
    bool includeAnchor = false;
};

// One printable layer mesh of a nested model.
struct NestPiece
{
    // "Base_<filament>" or "Nest<k>_<filament>", with the plain filament name.
    QString name;
    std::shared_ptr<libTessel::Mesh> mesh;
    QColor color;
    // 0 for the base, k for nest k.
    int pieceIndex = 0;
    // Base: the filament layer; nest: the layer counted from the nest's
    // upper layer (1 = the nest's first layer).
    int layerIndex = 0;
    // The same as `name` with repeated filaments numbered ("Base_Black_2"),
    // so that every piece of one result has a name of its own to store it
    // under (file names, bundle entries).
    QString bundleName;
};
