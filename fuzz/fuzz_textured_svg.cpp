// The texturing tool's save and reload: a drawing read with the textures a
// save left in it, every loop given a texture, written, and read back. A
// text that reads as XML must still read as XML with the writer's insertions
// and removals (the writer's own check before a file is replaced is not used
// here, so that misplaced text shows).
#include "FuzzApplication.h"

#include "vectorama/SVGParser.h"
#include "vectorama/TextureMapping.h"
#include "vectorama_tool/TexturedSvg.h"

#include <QGuiApplication>
#include <QXmlStreamReader>

#include <cstdlib>

namespace {

bool readsAsXml(const QString &text)
{
    QXmlStreamReader xml(text);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzApplication::ensure<QGuiApplication>();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SVGParser parser;
    const std::shared_ptr<SVGDocument> document = parser.parse(bytes);
    if (!document || !document->root)
        return 0;
    TextureMappingManager mappings;
    TexturedSvg::reconstructTextureMappings(*document, mappings);
    TexturedSvg::extractEmbeddedImages(*document, mappings);

    QImage texture(3, 2, QImage::Format_ARGB32);
    texture.fill(QColor(200, 40, 10, 180));
    int index = 0;
    for (SVGElement *loop : document->loops()) {
        TextureMapping mapping;
        mapping.image = texture;
        mapping.texturePath = QStringLiteral("t%1.png").arg(index);
        mapping.rotation = 31.0 * index;
        mapping.scaleX = 0.25 + index % 4;
        mapping.offsetY = -index;
        mappings.setMapping(loop->effectiveId(), mapping);
        if (++index == 64)
            break;
    }
    const QString text = QString::fromUtf8(bytes);
    const TexturedSvg::TexturedText saved = TexturedSvg::texturedText(text, *document, mappings);
    if (readsAsXml(text) && !readsAsXml(saved.text))
        std::abort();

    SVGParser again;
    const std::shared_ptr<SVGDocument> reloaded = again.parse(saved.text.toUtf8());
    if (reloaded && reloaded->root) {
        TextureMappingManager restored;
        TexturedSvg::reconstructTextureMappings(*reloaded, restored);
    }
    return 0;
}
