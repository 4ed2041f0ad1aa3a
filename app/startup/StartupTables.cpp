/*
 * Holds constant tables as function-local statics, which C++ builds on first use and guards
 * against simultaneous first calls. fillProcessTables touches three of them early and also fills
 * two tables owned by the image code, so later readers find them complete.
 */
#include "startup/StartupTables.h"

#include "filaments/FilamentDef.h"
#include "image/BrightnessCurves.h"
#include "image/ColorScience.h"

#include <QtGlobal>

namespace StartupTables {

const QList<PaletteEntry> &categoryPalette()
{
    static const QList<PaletteEntry> palette = {
        {QColor(230, 25, 75), QColor(255, 255, 255)},
        {QColor(60, 180, 75), QColor(0, 0, 0)},
        {QColor(0, 130, 200), QColor(255, 255, 255)},
        {QColor(245, 130, 48), QColor(0, 0, 0)},
        {QColor(145, 30, 180), QColor(255, 255, 255)},
        {QColor(70, 240, 240), QColor(0, 0, 0)},
        {QColor(240, 50, 230), QColor(255, 255, 255)},
        {QColor(210, 245, 60), QColor(0, 0, 0)},
        {QColor(250, 190, 212), QColor(0, 0, 0)},
        {QColor(0, 128, 128), QColor(255, 255, 255)},
    };
    return palette;
}

const PaletteEntry &paletteEntry(int index)
{
    const auto &palette = categoryPalette();
    const int size = int(palette.size());
    // The remainder keeps the sign of the index in C++: with ten entries, 23 gives 3, while -1
    // gives -1 and is then moved to 9.
    int wrapped = index % size;
    if (wrapped < 0)
        wrapped += size;
    return palette.at(wrapped);
}

const QStringList &secondaryTypeNames()
{
    // Marked for translation in the TaggableItem context; the table keeps the
    // texts as written, callers translate when they show them.
    static const QStringList names = {
        QT_TRANSLATE_NOOP("TaggableItem", "None"),
        QT_TRANSLATE_NOOP("TaggableItem", "ColorShift"),
        QT_TRANSLATE_NOOP("TaggableItem", "Glow"),
        QT_TRANSLATE_NOOP("TaggableItem", "Fluorescence"),
    };
    return names;
}

const QRegularExpression &translationFilePattern()
{
    // "Tintara_de_Main.qm" yields "de" and "Main".
    static const QRegularExpression pattern(QStringLiteral("Tintara_([a-z]{2})_([a-zA-Z0-9]+)\\.qm"));
    return pattern;
}

const std::shared_ptr<FilamentDef> &defaultFilament()
{
    // All callers share this one object, and it is not const. Code that wants to alter a filament
    // has to work on its own copy, or the default changes for everyone.
    static const FilamentDefPtr filament = std::make_shared<FilamentDef>(
        false, QColor(Qt::white), QStringLiteral("Default"), QStringLiteral("White"), 5.0,
        QStringLiteral("PLA"), 0, QColor(Qt::black), 0.0f);
    return filament;
}

void fillProcessTables()
{
    fillSrgbLinearTable();
    fillBrightnessCurveTable();
    // Called only to build the statics; the returned references are not needed.
    categoryPalette();
    secondaryTypeNames();
    translationFilePattern();
}

} // namespace StartupTables
