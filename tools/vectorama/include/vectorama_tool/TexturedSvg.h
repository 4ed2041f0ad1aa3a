#pragma once

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringView>

class SVGDocument;
class SVGElement;
class SVGImageElement;
struct TextureMapping;
class TextureMappingManager;

// The textured-SVG format: the user's SVG text, unchanged but for what an
// earlier save inserted, plus one clip path per textured loop (in a defs
// block after the root start tag, clipping by the loop's fill rule) and one
// embedded PNG image per texture, in a group after the loop that the loop's
// outline clips, which carries the loop's own opacity and an id that marks it
// as the writer's. A loop made from the drawing's own clipped picture whose
// texture is still that picture, where and as the drawing draws it, gets
// none: the picture is there already. The inserted elements are in the
// drawing's SVG namespace, under the name it has where they go. The writer
// and the reader below agree on every detail.
namespace TexturedSvg {

// Six significant digits, the shorter of fixed and exponent form, a point
// as separator; a value that is not finite is written as `fallback`.
QString formatNumber(double value, double fallback = 0.0);

// The outline of a loop as clip-path data: "M x,y L x,y C x,y x,y x,y ... Z".
QString pathData(const class QPainterPath &path, bool closed);

// A texture that a save could not write, and why, for the user.
struct Unsaved {
    QString loopId;
    QString reason;
};

// What a save did besides writing: textures it could not write, and the ids
// it gave to loops that had none in the file (old id -> id in the file; the
// caller renames the loops so that later saves and the file agree).
struct TexturedText {
    QString text;
    QList<Unsaved> unsaved;
    QHash<QString, QString> givenIds;
};

struct WriteResult {
    bool ok = false;
    QString error; // the message for the user when !ok
    QList<Unsaved> unsaved;
    QHash<QString, QString> givenIds;
    QByteArray written;
};

// Rebuilds `source` (the bytes the document was read from, or as the last
// save wrote them) with the current textures and writes it to `outputPath`
// in one piece: a failed write leaves the old file whole. The file keeps its
// encoding (byte order mark, UTF-16, or what its XML declaration names).
// On success `written` holds the bytes written. Nothing is written when the
// new text would not read as XML where the source did.
WriteResult exportTexturedSVG(const QByteArray &source, const QString &outputPath, const SVGDocument &document,
                              const TextureMappingManager &mappings);

// The same, reading the source from `sourcePath` (which may be the output).
WriteResult exportTexturedSVG(const QString &sourcePath, const QString &outputPath,
                              const SVGDocument &document, const TextureMappingManager &mappings);

// The same on text, for callers that hold it already. `text` must be the text
// the document was read from, or that text as an earlier save left it.
TexturedText texturedText(const QString &text, const SVGDocument &document, const TextureMappingManager &mappings);

// The id of the group that holds a loop's texture in a saved file: it marks
// the group as the writer's own.
QString textureGroupId(const QString &loopId);

// What tells a picture of the file that a save put there from one of the
// user's: the reader and the writer look at the same things, the one in the
// parsed drawing, the other in the text.
struct PictureForm {
    // The picture sits alone in a group that clips it (the form saves
    // write); otherwise the picture is clipped itself (the earliest form).
    bool inGroup = false;
    QString groupId;         // the group's id in the file; empty when it has none
    bool groupMoved = false; // the group has a transform of its own
    QString pictureId;       // the picture's id in the file
    QString clipId;          // what the group's (or the picture's) clip-path names
    QSize pixels;            // the size a PNG data URI's header gives; invalid otherwise
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// Whether the picture has the writer's own form: its marker (the group's id
// for the loop its clip names; unmarked forms of earlier saves only when the
// loop is in the drawing) and its geometry (an embedded PNG centred on its
// origin at its pixel size, a group without a transform). Anything else is
// the user's, however it is named.
bool isSavedTexture(const PictureForm &form, const SVGDocument &document);

// The form of a picture of the parsed drawing.
PictureForm pictureForm(const SVGImageElement *image);

// The pixel size a "data:image/png;base64," URI's PNG header states; an
// invalid size for anything else.
QSize pngDataSize(QStringView href);

// The id an element has in the file; empty for one the parser named.
QString fileIdOf(const SVGElement *element);

// A loop by the id the tool knows it by (its effectiveId(), also for an
// element whose id attribute is empty).
SVGElement *findLoop(const SVGDocument &document, const QString &loopId);

// Whether an id can be named in a clip-path reference "url(#...)" that
// every SVG reader takes alike.
bool idFitsReference(const QString &id);

// A picture the reader took out of the drawing, for the texture library.
struct RecoveredTexture {
    QImage image;
    QString name;
};

struct Recovery {
    int count = 0;
    QList<RecoveredTexture> textures;
    // Saved textures in the file that could not be brought back (their
    // picture did not decode, or their loop is gone).
    int lost = 0;
};

// Reads back the clipped images a save wrote (those in its own form, see
// isSavedTexture): one mapping per image clipped (itself, or by the group
// around it) by "clip_<loop id>", its placement from the image's transform;
// the image element is hidden (in memory) so only the mapping draws it. The
// user's own pictures are left as they are.
Recovery reconstructTextureMappings(SVGDocument &document, TextureMappingManager &mappings);

// Clipped images of a drawing without loops of its own become the textures
// of the loops made from their clip paths, placed where the drawing draws
// them (scaled to cover the loop where a skew makes that impossible), at
// their own opacity.
Recovery extractEmbeddedImages(SVGDocument &document, TextureMappingManager &mappings);

// Whether `mapping` of a virtual loop shows the loop's own picture just as
// extractEmbeddedImages took it: the drawing draws it so already, and a save
// leaves it as it is rather than drawing it a second time.
bool showsItsOwnPicture(const SVGDocument &document, const QString &loopId, const TextureMapping &mapping);

} // namespace TexturedSvg
