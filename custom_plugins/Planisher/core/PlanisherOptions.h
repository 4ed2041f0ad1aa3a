#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// Options of a flatten job as read from its parameters. Values of the wrong
// JSON type never fail: they fall back to the defaults below.
struct FlattenOpts
{
    QString outputFile;         // the project's output file; its folder and base name name the meshes
    bool verticalWalls = false; // vertical side walls (mesh form only)
    bool faceDown = false;      // printed face down on a transparent cap
    bool doubleSided = false;   // mirrored back copies of the layers
    double xOffset = 0.0;       // mm, handed to the mesh builder
    double yOffset = 0.0;       // mm
};

// The option keys of the flatten job, current and legacy spellings.
namespace PlanisherKeys {
extern const QString outputFile;      // "output_file"
extern const QString verticalWalls;   // "vertical_walls"
extern const QString verticalWallsLegacy; // "verticalWalls"
extern const QString faceDown;        // "face_down"
extern const QString faceDownLegacy;  // "facedown"
extern const QString doubleSided;     // "double_sided"
extern const QString doubleSidedLegacy; // "doubleSided"
extern const QString xOffset;         // "x_offset"
extern const QString xOffsetLegacy;   // "xOffset"
extern const QString yOffset;         // "y_offset"
extern const QString yOffsetLegacy;   // "yOffset"
} // namespace PlanisherKeys

// The value under `key` unless it is absent or null; otherwise the value
// under `legacyKey` on the same terms; otherwise an undefined value.
QJsonValue pick(const QJsonObject& params, const QString& key, const QString& legacyKey);

// Booleans, numbers (0 is false) and the words 1/true/yes/on and
// 0/false/no/off in any case with blanks around; anything else: fallback.
bool toBoolCoerce(const QJsonValue& value, bool fallback);

// Numbers, booleans (1/0), the words true/yes/on and false/no/off, and the
// first number found in a text written with a decimal comma or grouping
// spaces ("1,5 mm", "1 000", "x=12.5mm"); anything else: fallback.
double toDoubleCoerce(const QJsonValue& value, double fallback);

// Reads the flatten options; warns once when the legacy "facedown" key is
// used without the current one.
FlattenOpts parseFlattenOpts(const QJsonObject& params);

// The job's "meshId": none when the key is absent or null (the caller then
// takes the host's current mesh), else the decimal number it holds, 0 when
// it holds none.
std::optional<quint64> parseMeshId(const QJsonObject& params);
