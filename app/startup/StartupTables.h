#pragma once

#include <QColor>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <memory>

struct FilamentDef;

// Process-wide constant tables that code all over the program reads. They are
// built once and never change afterwards.

// A category colour: background and text colour, both fully opaque.
struct PaletteEntry
{
    QColor background;
    QColor text;
};

namespace StartupTables {

// File name of crash reports before the time stamp; main turns it into the
// full base path inside the log folder.
inline constexpr const char *CrashReportBaseName = "crashlog.txt";

// Settings keys of the plugin install and removal queues, and the prefix of
// the plugin trust store keys.
inline constexpr const char *PluginsToInstallKey = "PluginsToInstall";
inline constexpr const char *PluginsToRemoveKey = "PluginsToRemove";
inline constexpr const char *PluginTrustPrefix = "PluginTrust/";

// The ten category colours, in order.
const QList<PaletteEntry> &categoryPalette();
// Entry for any index: the index is taken modulo the palette size (negative
// indices wrap as well).
const PaletteEntry &paletteEntry(int index);

// Names of a filament's secondary type 0..3, as written (no translation is
// installed when the table is built).
const QStringList &secondaryTypeNames();

// A translation file name: two-letter language code (group 1) and variant
// (group 2).
const QRegularExpression &translationFilePattern();

// White "Default" PLA, TD 5.0: what a new layer slider starts from.
const std::shared_ptr<FilamentDef> &defaultFilament();

// Fills the tables that other areas own (sRGB linearisation, brightness
// curves) so that every thread reads them complete. Safe to call more than
// once.
void fillProcessTables();

} // namespace StartupTables
