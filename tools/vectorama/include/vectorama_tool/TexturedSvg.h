#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

class SVGDocument;
class TextureMappingManager;

// The textured-SVG format: the user's SVG text, unchanged but for what an
// earlier save inserted, plus one clip path per textured loop (in a defs
// block after the root start tag) and one embedded PNG image per texture,
// clipped to its loop. The writer and the reader below agree on every detail.
namespace TexturedSvg {

// Six significant digits, the shorter of fixed and exponent form, a point
// as separator; a value that is not finite is written as `fallback`.
QString formatNumber(double value, double fallback = 0.0);

// The outline of a loop as clip-path data: "M x,y L x,y C x,y x,y x,y ... Z".
QString pathData(const class QPainterPath &path, bool closed);

struct WriteResult {
    bool ok = false;
    QString error; // the message for the user when !ok
};

// Rebuilds the text of `sourcePath` with the current textures and writes
// it to `outputPath` (which may be the source) in one piece: a failed write
// leaves the old file whole. A source in another encoding than UTF-8 is
// written back in the encoding its XML declaration names.
WriteResult exportTexturedSVG(const QString &sourcePath, const QString &outputPath,
                              const SVGDocument &document, const TextureMappingManager &mappings);

// The same on text, for callers that hold it already.
QString texturedText(QString text, const SVGDocument &document, const TextureMappingManager &mappings);

// A picture the reader took out of the drawing, for the texture library.
struct RecoveredTexture {
    QImage image;
    QString name;
};

struct Recovery {
    int count = 0;
    QList<RecoveredTexture> textures;
};

// Reads back the clipped images a save wrote: one mapping per image whose
// clip path is "clip_<loop id>", its placement from the image's transform;
// the image element is hidden (in memory) so only the mapping draws it.
Recovery reconstructTextureMappings(SVGDocument &document, TextureMappingManager &mappings);

// Clipped images of a drawing without loops of its own become the textures
// of the loops made from their clip paths, scaled to cover them.
Recovery extractEmbeddedImages(SVGDocument &document, TextureMappingManager &mappings);

} // namespace TexturedSvg
