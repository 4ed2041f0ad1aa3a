#pragma once

#include "NestingRecords.h"

#include <QList>
#include <QString>

#include <vector>

// The printing guide's texts for nested pieces, as the nesting command and
// the save's nesting step write them beside the pieces.
namespace NestingGuide {

struct Facts
{
    // The pieces printed apart: the base and each nest that has any layer.
    int pieceCount = 0;
    std::vector<NestingPoint> nests;
    // The heights of the model and of its tallest piece; left out when
    // negative (a later step reshapes the pieces).
    float originalHeightMm = -1.0f;
    float tallestPieceMm = -1.0f;
};

// How many pieces the layer meshes make: one per distinct piece index.
int pieceCount(const QList<NestPiece>& pieces);

// "Inkwell Printing Instructions:" with the pieces, their heights and one
// line per nest (the "nesting_info" section).
QString printingInstructions(const Facts& facts);

// The swap instructions of pieces split by colour and printed apart (the
// "swap_instructions" section).
QString swapInstructions();

} // namespace NestingGuide
