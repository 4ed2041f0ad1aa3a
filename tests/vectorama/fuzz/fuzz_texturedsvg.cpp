// libFuzzer target of the textured-SVG writer: every loop of any drawing gets
// a texture, and a text that reads as XML must still read as XML with the
// writer's insertions and removals (the writer's own check before a file is
// replaced is not used here, so that misplaced text shows).

#include <vectorama_tool/TexturedSvg.h>
#include <vectorama/SVGParser.h>
#include <vectorama/TextureMapping.h>

#include <QImage>
#include <QXmlStreamReader>

#include <cstdint>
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
    if (size > 20000)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    SVGParser parser;
    const auto document = parser.parse(bytes);
    if (!document || !document->root)
        return 0;
    static const QImage picture = [] {
        QImage image(2, 2, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }();
    TextureMappingManager mappings;
    QStringList ids;
    for (const SVGElement *loop : document->loops())
        ids << loop->effectiveId();
    mappings.applyTextureToLoops(ids, QStringLiteral("fuzz"), picture);
    const QString text = QString::fromUtf8(bytes);
    const TexturedSvg::TexturedText result = TexturedSvg::texturedText(text, *document, mappings);
    if (readsAsXml(text) && !readsAsXml(result.text))
        std::abort();
    return 0;
}
