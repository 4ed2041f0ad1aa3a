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
#include <QHash>
#include <QSet>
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

// Every texture the save wrote is in one group of its own, in the namespace
// of the drawing's root element, so that namespace-aware readers see it.
void checkWrittenGroups(const TexturedSvg::TexturedText &saved, const TextureMappingManager &mappings)
{
    QXmlStreamReader xml(saved.text);
    QHash<QString, QStringList> namespacesById;
    QString rootNamespace;
    bool rootSeen = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (!rootSeen && xml.name() == QLatin1String("svg")) {
            rootSeen = true;
            rootNamespace = xml.namespaceUri().toString();
        }
        const QStringView id = xml.attributes().value(QLatin1String("id"));
        if (id.startsWith(QLatin1String("vectorama_texture_")))
            namespacesById[id.toString()].append(xml.namespaceUri().toString());
    }
    if (xml.hasError() || !rootSeen)
        return;
    QSet<QString> unsaved;
    for (const TexturedSvg::Unsaved &u : saved.unsaved)
        unsaved.insert(u.loopId);
    for (auto it = mappings.allMappings().cbegin(); it != mappings.allMappings().cend(); ++it) {
        if (unsaved.contains(it.key()) || it->image.isNull())
            continue;
        const QStringList found = namespacesById.value(TexturedSvg::textureGroupId(saved.givenIds.value(it.key(), it.key())));
        // A loop the writer could not find writes nothing and says so; one
        // it wrote appears once, in the root's namespace.
        if (found.size() > 1 || (found.size() == 1 && found.first() != rootNamespace))
            std::abort();
    }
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
    if (readsAsXml(text))
        checkWrittenGroups(saved, mappings);

    SVGParser again;
    const std::shared_ptr<SVGDocument> reloaded = again.parse(saved.text.toUtf8());
    if (reloaded && reloaded->root) {
        TextureMappingManager restored;
        TexturedSvg::reconstructTextureMappings(*reloaded, restored);
    }
    return 0;
}
