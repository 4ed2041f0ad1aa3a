/*
 * Builds the translated texts that accompany nested pieces: a summary of the pieces, heights and
 * nests, and fixed steps for loading them in a slicer. printingInstructions only formats the facts
 * it is given, so its caller sets the piece count beforehand, which pieceCount can derive from the
 * layer meshes.
 */
#include "NestingGuide.h"

#include <QCoreApplication>

#include <set>

namespace NestingGuide {

namespace {

QString tr(const char* text)
{
    // The context is the plugin's class name, so these free functions share translations with
    // InkwellPlugin's own tr().
    return QCoreApplication::translate("InkwellPlugin", text);
}

QString millimetres(float mm)
{
    // QString::number ignores the locale, so the decimal sign is a point in every language.
    return QString::number(double(mm), 'f', 2);
}

} // namespace

int pieceCount(const QList<NestPiece>& pieces)
{
    // A piece has one mesh per layer, so the meshes share indices: 0, 0, 1, 1, 1 makes two pieces.
    std::set<int> indices;
    for (const NestPiece& piece : pieces)
        indices.insert(piece.pieceIndex);
    return int(indices.size());
}

QString printingInstructions(const Facts& facts)
{
    QString text = tr("Inkwell Printing Instructions:");
    text += tr("\n\tThis model has been split into %1 nested pieces.").arg(facts.pieceCount);
    text += tr("\n\tEach piece is split by color for color-by-object printing.");
    if (facts.originalHeightMm >= 0.0f)
        text += tr("\n\tOriginal height: %1 mm").arg(millimetres(facts.originalHeightMm));
    if (facts.tallestPieceMm >= 0.0f)
        text += tr("\n\tTallest piece: %1 mm").arg(millimetres(facts.tallestPieceMm));
    // The saving needs both heights. It is taken from the unrounded values, so its last digit can
    // differ from the difference of the two printed ones.
    if (facts.originalHeightMm >= 0.0f && facts.tallestPieceMm >= 0.0f)
        text += tr("\n\tHeight saved: %1 mm").arg(millimetres(facts.originalHeightMm - facts.tallestPieceMm));
    for (const NestingPoint& nest : facts.nests) {
        text += tr("\n\tNest at %1 (layer %2 → layer %3)")
                    .arg(nest.sharedColorName)
                    .arg(nest.upperLayerIndex)
                    .arg(nest.lowerLayerIndex);
    }
    text += QLatin1Char('\n');
    return text;
}

QString swapInstructions()
{
    return tr("Swap Instructions:\n\tYou do not set Layer Swaps in the slicer. Instead each color is a separate STL "
              "file.\n\tThe file is named with the piece (Base or Nest) and filament color.\n\tLoad all STLs for one "
              "piece at once — your slicer will ask if it is a Multi-part model. Select yes.\n\tAssign filaments by "
              "color name in the slicer's Object view.\n\tPrint each piece separately, then nest them together.\n");
}

} // namespace NestingGuide
