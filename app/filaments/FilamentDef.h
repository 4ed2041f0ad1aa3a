#pragma once

#include "filaments/TaggableItem.h"
#include "image/ColorScience.h"

#include <QColor>
#include <QJsonObject>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <array>
#include <map>
#include <memory>
#include <vector>

struct FilamentDef;
using FilamentDefPtr = std::shared_ptr<FilamentDef>;
using UUIDList = std::vector<QUuid>;

// Cyan, magenta, yellow and black (black is always 0 here).
using CmykF = std::array<float, 4>;
using CmykD = std::array<double, 4>;

// c = 1 - r (and so on), each clamped to 0..1 and divided by (1 - k); all 0
// when k is 1. Black is returned as 0.
CmykF rgbToCmy(float red, float green, float blue, float black = 0.0f);
CmykF rgbaToCmy(float red, float green, float blue, float alpha);
CmykF colorToCmy(const QColor &color);
// r = (1 - c)(1 - k) (and so on), clamped to 0..1; alpha is 1.
std::array<float, 4> cmyToRgb(float cyan, float magenta, float yellow, float black);

// CIEDE2000 distance of two colours, weighted by how far their lightness
// differs: dE * (|L_A - L_B| / 200 + 1).
float lightnessWeightedDeltaE(const QColor &first, const QColor &second);

// Name of a secondary effect kind as the start-up table holds it ("None", "ColorShift", "Glow",
// "Fluorescence"); a value outside 0..3 gives the number as text.
QString secondaryTypeName(int secondaryType);
// Secondary type of a CSV field: a number 0..3 or one of the names (any
// letter case); anything else is 0.
int secondaryTypeFromText(const QString &text);
inline bool isValidSecondaryType(int value) { return value >= 0 && value <= 3; }

// What a filament can have, wherever it comes from (a CSV row, a library
// file, a project): a transmission distance from 0 to 100 mm, the range
// every TD editor of the program shows, and a colour. A value outside it
// is refused where it is read, with the row, entry or filament named: an
// editor would otherwise show it clamped and write the clamped value back,
// a change the user never made.
namespace FilamentLimits {
inline constexpr double MinimumTd = 0.0;
inline constexpr double MaximumTd = 100.0;
bool isPossibleTd(double td);
} // namespace FilamentLimits

// One printing filament. Shared, never copied: every holder of the same
// FilamentDefPtr sees an edit at once.
struct FilamentDef : public TaggableItem
{
    Q_OBJECT

public:
    bool owned = false;
    QColor color = QColor(Qt::white);
    QColor secondaryColor = QColor::fromString(u"#000000ff");
    float secondaryStrength = 0.0f;
    int secondaryType = 0;
    // False for a record read with a secondary kind but no "Secondary_Color":
    // while its colour stays the one such a record is read with, it is
    // written without the key again, so it reads back the same.
    bool secondaryColorGiven = true;
    CmykD cmy{0.0, 0.0, 0.0, 0.0};
    CmykD secondaryCmy{1.0, 1.0, 1.0, 0.0};
    Lab lab = rgbToLab(1.0, 1.0, 1.0);
    QString brand = QStringLiteral("Generic");
    QString name = QStringLiteral("White");
    double transmissivity = 5.0;
    QString type = QStringLiteral("PLA");
    // Filled in by the library from its link tables; never written to a file.
    QUrl purchaseLink;
    QUuid uuid;

    FilamentDef();
    FilamentDef(bool owned, const QColor &color, const QString &brand, const QString &name,
                double transmissivity, const QString &type, int secondaryType,
                const QColor &secondaryColor, float secondaryStrength);

    FilamentDefPtr duplicate() const;
    // Takes over another record's values in place; uuid and link stay.
    void assign(const FilamentDefPtr &other);

    // Recompute the cached colour forms after a colour was changed in place.
    void setColor(const QColor &value);
    void setSecondaryColor(const QColor &value);
    void updateColorCaches();

    static FilamentDefPtr fromJson(const QJsonObject &object);
    // What fromJson would read as a default or guess instead of the value
    // written: values of the wrong JSON type, colours that do not parse,
    // secondary kinds outside 0..3, and a secondary kind other than "None"
    // without its "Secondary_Color" (unless `missingSecondaryColorAllowed`:
    // a record this program wrote from such an entry). Empty for a sound
    // object.
    static QStringList jsonProblems(const QJsonObject &object, bool missingSecondaryColorAllowed = false);
    // Why an entry of a list of filaments (a library file, a filament set, a
    // core fragment, a project) cannot be taken as written: it is no object,
    // or jsonProblems names a value (a wrong type, a colour that does not
    // parse, a TD no filament can have). A missing "Secondary_Color" is
    // allowed, as this program writes such entries back without it. Empty
    // for a sound entry.
    static QStringList entryProblems(const QJsonValue &entry);
    // Why a dragged object cannot be dropped as a filament: as entryProblems,
    // and it must name its brand, colour name and colour.
    static QStringList dropProblems(const QJsonObject &object);
    // As fromJson, for records that are only compared and never shown (file
    // copies, baselines): their tags are not reported to the tag registry,
    // so they neither inflate counts nor change a tag's visibility.
    static FilamentDefPtr fromJsonUnregistered(const QJsonObject &object);
    QJsonObject toJson(bool clearOwned) const;

    // Reads one CSV row; columns maps upper-case header names to positions.
    // Fields that do not read as what their column holds are described in
    // problems (when given); the record then holds defaults for them. With
    // `refusals`, a colour or TD that cannot be read is described there
    // instead: a filament without its colour or TD is no filament, and the
    // caller refuses the row.
    static FilamentDefPtr fromCsvRow(const QStringList &fields, const std::map<QString, int> &columns,
                                     QStringList *problems = nullptr, QStringList *refusals = nullptr);
    // One CSV line (ended by "\n"); fields holding the separator, quotes or
    // line breaks are quoted so the row reads back unchanged.
    QString toCsvRow(bool clearOwned) const;
    QString toolTip(bool compact) const;

    // Why this record holds values no filament can have (FilamentLimits):
    // one text per value; empty for a record a filament can be.
    QStringList impossibleValues() const;
    // Gives every such value the one a record read without it gets (TD 4,
    // colour white) and returns what was replaced, as impossibleValues said.
    QStringList replaceImpossibleValues();

    bool sameIdentity(const FilamentDefPtr &other) const;
    bool sameVisibleTags(const FilamentDefPtr &other) const;
    bool sameContent(const FilamentDefPtr &other, double tolerance) const;
    bool sameColorAndTransmissivity(const FilamentDefPtr &other, double tolerance) const;

    // Any tag contains the text (ignoring case), or the text names the
    // secondary effect kind.
    bool hasTag(const QString &text) const;

private:
    struct NoUuid {};
    explicit FilamentDef(NoUuid);
    static FilamentDefPtr readJson(const QJsonObject &object, bool registerTags);
};

Q_DECLARE_METATYPE(FilamentDefPtr)
Q_DECLARE_METATYPE(UUIDList)
