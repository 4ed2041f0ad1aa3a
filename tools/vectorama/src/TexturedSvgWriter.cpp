#include "vectorama_tool/TexturedSvg.h"

#include <vectorama/SVGDocument.h>
#include <vectorama/SVGParser.h>
#include <vectorama/TextureMapping.h>

#include <QBuffer>
#include <QFile>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QXmlStreamReader>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace TexturedSvg {

QString formatNumber(double value, double fallback)
{
    if (!std::isfinite(value))
        value = fallback;
    return QString::number(value, 'g', 6);
}

QString pathData(const QPainterPath &path, bool closed)
{
    QString data;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QString pair = formatNumber(e.x) + u',' + formatNumber(e.y) + u' ';
        switch (e.type) {
        case QPainterPath::MoveToElement:
            data += u'M' + pair;
            break;
        case QPainterPath::LineToElement:
            data += u'L' + pair;
            break;
        case QPainterPath::CurveToElement:
            data += u'C' + pair;
            break;
        case QPainterPath::CurveToDataElement:
            data += pair;
            break;
        }
    }
    if (closed)
        data += u'Z';
    return data;
}

bool idFitsReference(const QString &id)
{
    if (id.isEmpty())
        return false;
    for (const QChar c : id) {
        if (c.isSpace() || c == u'(' || c == u')' || c == u'"' || c == u'\'' || c == u'\\')
            return false;
    }
    return true;
}

namespace {

QString attributeEscaped(const QString &text)
{
    QString out = text.toHtmlEscaped(); // & < > "
    out.replace(u'\'', QLatin1String("&#39;"));
    return out;
}

const QRegularExpression &clipReference()
{
    // The same reading of clip-path values as the parser's.
    static const QRegularExpression re(QStringLiteral("url\\(#([^)]+)\\)"));
    return re;
}

bool isOwnClipId(QStringView id)
{
    return id.startsWith(QLatin1String("clip_"));
}

bool isDataImage(QStringView href)
{
    return href.startsWith(QLatin1String("data:image/"));
}

// The tool's own elements in a parsed document: a clipped picture of the
// earlier form, a clipping group around one picture, and a "clip_" clip path.
bool isOwnImage(const SVGElement *e)
{
    if (e->type != SVGElementType::Image)
        return false;
    const auto *image = static_cast<const SVGImageElement *>(e);
    return isOwnClipId(image->clipPathId) && isDataImage(image->href);
}

bool isOwnGroup(const SVGElement *e)
{
    if (e->type != SVGElementType::Group || !isOwnClipId(static_cast<const SVGGroup *>(e)->clipPathId)
        || e->children.size() != 1 || e->children.first()->type != SVGElementType::Image)
        return false;
    return isDataImage(static_cast<const SVGImageElement *>(e->children.first().get())->href);
}

bool isOwnClipPath(const SVGElement *e)
{
    return e->type == SVGElementType::ClipPath && isOwnClipId(e->id);
}

// Elements are matched between a document and the text it was read from by
// their place in document order, counting neither the tool's own elements
// (an earlier save added or removed them) nor defs elements (a save adds
// one). Elements of the document without an id in the file are found so.
void countElements(const SVGElement *element, QHash<const SVGElement *, qsizetype> &index, qsizetype &next)
{
    for (const auto &child : element->children) {
        if (isOwnImage(child.get()) || isOwnGroup(child.get()) || isOwnClipPath(child.get()))
            continue;
        if (child->type != SVGElementType::Defs)
            index.insert(child.get(), next++);
        countElements(child.get(), index, next);
    }
}

// One element of the text, as the XML reader met it.
struct Node {
    qsizetype parent = -1;
    qsizetype start = 0;    // its "<"
    qsizetype nameEnd = 0;  // after its tag name
    qsizetype tagEnd = 0;   // after its start tag
    qsizetype end = -1;     // after its end tag; -1 when the text ends first
    QString name;           // local name
    QString id;
    bool hasId = false;
    QString clipRef;
    bool dataHref = false;
    int depth = -1;         // below the root svg element; -1 outside it
    bool otherContent = false; // text, comments and the like besides elements
    QList<qsizetype> children;
};

struct Scan {
    std::vector<Node> nodes;
    qsizetype root = -1;
};

Scan scanText(const QString &text)
{
    Scan scan;
    QXmlStreamReader xml(text);
    QList<qsizetype> open;
    bool rootClosed = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        const qsizetype after = xml.characterOffset();
        if (xml.hasError())
            break;
        if (token == QXmlStreamReader::StartElement) {
            Node node;
            node.parent = open.isEmpty() ? -1 : open.last();
            // Attribute values hold no "<": the start tag's is the last one.
            node.start = text.lastIndexOf(u'<', after - 1);
            node.name = xml.name().toString();
            node.nameEnd = node.start + 1 + xml.qualifiedName().size();
            node.tagEnd = after;
            const QXmlStreamAttributes attributes = xml.attributes();
            node.hasId = attributes.hasAttribute(QLatin1String("id"));
            node.id = attributes.value(QLatin1String("id")).toString();
            const auto match = clipReference().match(attributes.value(QLatin1String("clip-path")));
            if (match.hasMatch())
                node.clipRef = match.captured(1);
            QStringView href = attributes.value(QLatin1String("href"));
            if (href.isEmpty())
                href = attributes.value(QLatin1String("xlink:href"));
            node.dataHref = isDataImage(href);
            if (scan.root < 0 && !rootClosed && node.name == QLatin1String("svg")) {
                node.depth = 0;
            } else if (node.parent >= 0 && scan.nodes[node.parent].depth >= 0 && !rootClosed) {
                const int depth = scan.nodes[node.parent].depth + 1;
                node.depth = depth <= SVGParser::MaxNestingDepth ? depth : -1;
            }
            const qsizetype index = qsizetype(scan.nodes.size());
            if (node.parent >= 0)
                scan.nodes[node.parent].children.append(index);
            if (scan.root < 0 && node.depth == 0)
                scan.root = index;
            scan.nodes.push_back(std::move(node));
            open.append(index);
        } else if (token == QXmlStreamReader::EndElement) {
            if (open.isEmpty())
                break;
            Node &node = scan.nodes[open.takeLast()];
            node.end = after;
            if (node.depth == 0)
                rootClosed = true;
        } else if (!open.isEmpty()) {
            const bool blank = token == QXmlStreamReader::Characters && xml.isWhitespace();
            if (!blank)
                scan.nodes[open.last()].otherContent = true;
        }
    }
    return scan;
}

// The white space right before `at`, back to the previous non-space.
qsizetype spaceBefore(const QString &text, qsizetype at)
{
    qsizetype from = at;
    while (from > 0 && text[from - 1].isSpace())
        --from;
    return from;
}

struct Range {
    qsizetype from;
    qsizetype to;
};

// The tool's earlier elements in the text, each with the white space an
// earlier save put before it.
QList<Range> earlierFragments(const QString &text, const Scan &scan, QSet<QString> &keptClipIds)
{
    const std::vector<Node> &nodes = scan.nodes;
    const auto isOwnImageNode = [&](const Node &n) {
        return n.name == QLatin1String("image") && isOwnClipId(n.clipRef) && n.dataHref;
    };
    const auto isOwnGroupNode = [&](const Node &n) {
        return n.name == QLatin1String("g") && isOwnClipId(n.clipRef) && n.children.size() == 1
            && nodes[n.children.first()].name == QLatin1String("image") && nodes[n.children.first()].dataHref;
    };
    // A "clip_" clip path that the drawing's own elements use stays.
    QSet<QString> usedClipIds;
    for (const Node &n : nodes) {
        if (n.depth >= 0 && !n.clipRef.isEmpty() && !isOwnImageNode(n) && !isOwnGroupNode(n))
            usedClipIds.insert(n.clipRef);
    }
    QList<Range> ranges;
    const auto add = [&](const Node &n, bool allSpace) {
        qsizetype from = n.start;
        if (allSpace)
            from = spaceBefore(text, n.start);
        else if (QStringView(text).first(n.start).endsWith(QLatin1String("\n  ")))
            from = n.start - 3;
        ranges.append({from, n.end});
    };
    std::vector<char> removed(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        if (n.depth < 0 || n.end < 0)
            continue;
        if (isOwnImageNode(n) || isOwnGroupNode(n)) {
            add(n, false);
            removed[i] = 1;
        } else if (n.name == QLatin1String("clipPath") && isOwnClipId(n.id)) {
            if (usedClipIds.contains(n.id)) {
                keptClipIds.insert(n.id);
            } else {
                add(n, true);
                removed[i] = 1;
            }
        }
    }
    // Defs that the removals leave empty go too; the user's own empty ones stay.
    for (size_t i = nodes.size(); i-- > 0;) {
        const Node &n = nodes[i];
        if (n.depth < 0 || n.end < 0 || n.name != QLatin1String("defs") || n.otherContent || n.children.isEmpty())
            continue;
        const bool empty = std::all_of(n.children.cbegin(), n.children.cend(), [&](qsizetype c) { return removed[c] != 0; });
        if (empty) {
            add(n, true);
            removed[i] = 1;
        }
    }
    // Sorted, overlapping ranges merged.
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.from < b.from; });
    QList<Range> merged;
    for (const Range &r : std::as_const(ranges)) {
        if (!merged.isEmpty() && r.from <= merged.last().to)
            merged.last().to = std::max(merged.last().to, r.to);
        else
            merged.append(r);
    }
    return merged;
}

// The elements of the text in the order countElements() gives the document's.
QList<qsizetype> countedNodes(const Scan &scan)
{
    const std::vector<Node> &nodes = scan.nodes;
    std::vector<char> skipped(nodes.size(), 0);
    QList<qsizetype> counted;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        if (n.depth <= 0 || (n.parent >= 0 && skipped[n.parent])) {
            skipped[i] = n.depth != 0;
            continue;
        }
        const bool ownImage = n.name == QLatin1String("image") && isOwnClipId(n.clipRef) && n.dataHref;
        const bool ownGroup = n.name == QLatin1String("g") && isOwnClipId(n.clipRef) && n.children.size() == 1
            && nodes[n.children.first()].name == QLatin1String("image") && nodes[n.children.first()].dataHref;
        const bool ownClip = n.name == QLatin1String("clipPath") && isOwnClipId(n.id);
        if (ownImage || ownGroup || ownClip) {
            skipped[i] = 1;
            continue;
        }
        if (n.name != QLatin1String("defs"))
            counted.append(qsizetype(i));
    }
    return counted;
}

QString transformText(const TextureMapping &mapping, QPointF centre, const QTransform &toParent)
{
    QString text;
    if (!toParent.isIdentity()) {
        text = QStringLiteral("matrix(%1,%2,%3,%4,%5,%6) ")
                   .arg(formatNumber(toParent.m11()), formatNumber(toParent.m12()), formatNumber(toParent.m21()),
                        formatNumber(toParent.m22()), formatNumber(toParent.dx()), formatNumber(toParent.dy()));
    }
    return text
        + QStringLiteral("translate(%1,%2) rotate(%3) scale(%4,%5)")
              .arg(formatNumber(mapping.offsetX + centre.x()), formatNumber(mapping.offsetY + centre.y()),
                   formatNumber(mapping.rotation), formatNumber(mapping.scaleX, 1), formatNumber(mapping.scaleY, 1));
}

// One texture: a group clipped to the loop's outline holding the picture.
// The clip path applies in the group's coordinates, which are those of the
// loop's parent; the picture's placement is stated in document coordinates
// and taken back into the parent's by `toParent`.
QString imageText(const TextureMapping &mapping, const QString &clipId, QPointF centre, const QTransform &toParent,
                  const QString &pictureText)
{
    const double w = mapping.image.width();
    const double h = mapping.image.height();
    return QStringLiteral("\n  <g clip-path=\"url(#%1)\"><image href=\"data:image/png;base64,%2\"\n")
               .arg(attributeEscaped(clipId), pictureText)
           + QStringLiteral("         transform=\"%1\"\n").arg(transformText(mapping, centre, toParent))
           + QStringLiteral("         x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"\n         opacity=\"%5\"/></g>")
                 .arg(formatNumber(-w / 2), formatNumber(-h / 2))
                 .arg(mapping.image.width())
                 .arg(mapping.image.height())
                 .arg(formatNumber(mapping.opacity, 1));
}

QByteArray encodePng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The encoding the XML declaration names, "UTF-8" when it names none.
QByteArray declaredEncoding(const QByteArray &bytes)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*encoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const auto match = declaration.match(QString::fromLatin1(bytes.left(256)));
    return match.hasMatch() ? match.captured(1).toLatin1() : QByteArray("UTF-8");
}

// A fresh id for a loop that has none in the file.
// `taken` holds the ids of the file and those given so far; the new one joins them.
QString freshId(const QString &oldId, qsizetype index, const SVGDocument &document, QSet<QString> &taken)
{
    static const QRegularExpression automatic(QStringLiteral("^auto_(\\d+)$"));
    const auto match = automatic.match(oldId);
    const QString base = QStringLiteral("loop_") + (match.hasMatch() ? match.captured(1) : QString::number(index));
    QString id = base;
    for (int n = 2; taken.contains(id) || document.getElementById(id); ++n)
        id = base + u'_' + QString::number(n);
    taken.insert(id);
    return id;
}

} // namespace

namespace {

// Stands in the text for a picture's Base64 data, which a save then writes
// straight into the file. U+FFFF is no XML character, so it is in no file
// that reads as XML.
constexpr char16_t kPictureMark = 0xFFFF;

TexturedText buildText(const QString &text, const SVGDocument &document, const TextureMappingManager &mappings,
                       QList<QByteArray> *pictures);

} // namespace

TexturedText texturedText(const QString &text, const SVGDocument &document, const TextureMappingManager &mappings)
{
    return buildText(text, document, mappings, nullptr);
}

namespace {

// With `pictures`, each picture's Base64 data goes there, in text order, and
// the text holds kPictureMark in its place.
TexturedText buildText(const QString &text, const SVGDocument &document, const TextureMappingManager &mappings,
                       QList<QByteArray> *pictures)
{
    TexturedText result;
    const Scan scan = scanText(text);
    QSet<QString> keptClipIds;
    const QList<Range> removals = earlierFragments(text, scan, keptClipIds);

    QHash<QString, qsizetype> nodeById;
    QSet<QString> takenIds;
    for (size_t i = 0; i < scan.nodes.size(); ++i) {
        const Node &n = scan.nodes[i];
        if (n.hasId)
            takenIds.insert(n.id);
        if (n.depth > 0 && n.hasId && !nodeById.contains(n.id))
            nodeById.insert(n.id, qsizetype(i));
    }
    QHash<const SVGElement *, qsizetype> documentIndex;
    if (document.root) {
        qsizetype next = 0;
        countElements(document.root.get(), documentIndex, next);
    }
    const QList<qsizetype> counted = countedNodes(scan);

    struct Job {
        QString loopId;
        const TextureMapping *mapping;
        const SVGElement *loop;
        QByteArray png;
    };
    QList<Job> jobs;
    for (auto it = mappings.allMappings().cbegin(); it != mappings.allMappings().cend(); ++it) {
        const SVGElement *loop = document.getElementById(it.key());
        if (it->image.isNull() || !loop)
            continue;
        jobs.append({it.key(), &it.value(), loop, {}});
    }
    // PNG encoding is the slow part of a save with big pictures: each
    // distinct picture is encoded once (a texture applied to many loops
    // shares one), on the thread pool.
    QHash<qint64, qsizetype> firstWithPicture;
    QList<Job *> encodings;
    for (Job &job : jobs) {
        if (!firstWithPicture.contains(job.mapping->image.cacheKey())) {
            firstWithPicture.insert(job.mapping->image.cacheKey(), &job - jobs.data());
            encodings.append(&job);
        }
    }
    QtConcurrent::blockingMap(encodings, [](Job *job) { job->png = encodePng(job->mapping->image); });
    for (Job &job : jobs) {
        if (job.png.isEmpty())
            job.png = jobs[firstWithPicture.value(job.mapping->image.cacheKey())].png;
    }

    struct Insertion {
        qsizetype at;
        QString text;
        QList<QByteArray> pictures; // for the marks in `text`, in order
    };
    QList<Insertion> insertions;
    QString defs;
    QString trailing;
    QList<QByteArray> trailingPictures;
    const auto unsaved = [&](const QString &loopId, const QString &reason) { result.unsaved.append({loopId, reason}); };
    for (const Job &job : std::as_const(jobs)) {
        const SVGElement *loop = job.loop;
        const bool isVirtual = document.isVirtualLoop(job.loopId);
        QString fileId = job.loopId;
        qsizetype node = -1;
        if (!isVirtual) {
            node = nodeById.value(job.loopId, -1);
            if (node < 0) {
                // No element of the file has this id: the parser made it up.
                // The element at the loop's place gets an id of its own.
                const qsizetype index = documentIndex.value(loop, -1);
                const qsizetype candidate = index >= 0 && index < counted.size() ? counted[index] : -1;
                if (candidate < 0 || scan.nodes[candidate].hasId || scan.nodes[candidate].name != loop->tagName
                    || scan.nodes[candidate].end < 0) {
                    unsaved(job.loopId, QObject::tr("its shape was not found in the file"));
                    continue;
                }
                node = candidate;
                fileId = freshId(job.loopId, index, document, takenIds);
                result.givenIds.insert(job.loopId, fileId);
                insertions.append({scan.nodes[node].nameEnd, QStringLiteral(" id=\"%1\"").arg(attributeEscaped(fileId)), {}});
            } else if (scan.nodes[node].end < 0) {
                unsaved(job.loopId, QObject::tr("its shape is not complete in the file"));
                continue;
            }
        }
        if (!idFitsReference(fileId)) {
            unsaved(job.loopId, QObject::tr("its id cannot be named in a clip path reference"));
            continue;
        }
        const QString clipId = QStringLiteral("clip_") + fileId;
        if (keptClipIds.contains(clipId)) {
            unsaved(job.loopId, QObject::tr("the drawing uses the id \"%1\" itself").arg(clipId));
            continue;
        }
        // The clip outline and the picture live in the coordinates of the
        // loop's parent; virtual loops' pictures go into the root.
        const QTransform parentTransform =
            isVirtual || !loop->parent ? QTransform() : loop->parent->absoluteTransform();
        if (!parentTransform.isInvertible()) {
            unsaved(job.loopId, QObject::tr("its shape is flattened to nothing by a transform"));
            continue;
        }
        const QPainterPath documentOutline = loop->absoluteTransform().map(loop->path);
        const QPainterPath clipOutline = isVirtual ? documentOutline : loop->transform.map(loop->path);
        const QPointF centre = documentOutline.boundingRect().center();
        if (isVirtual && (scan.root < 0 || scan.nodes[scan.root].end < 0
                          || scan.nodes[scan.root].end == scan.nodes[scan.root].tagEnd)) {
            unsaved(job.loopId, QObject::tr("the file's drawing has no end"));
            continue;
        }
        const QByteArray base64 = job.png.toBase64();
        const QString image = imageText(*job.mapping, clipId, centre, parentTransform.inverted(),
                                        pictures ? QString(QChar(kPictureMark)) : QString::fromLatin1(base64));
        if (isVirtual) {
            trailing += image;
            if (pictures)
                trailingPictures.append(base64);
        } else {
            insertions.append({scan.nodes[node].end, image, pictures ? QList<QByteArray>{base64} : QList<QByteArray>{}});
        }
        defs += QStringLiteral("    <clipPath id=\"%1\"><path d=\"%2\"/></clipPath>\n")
                    .arg(attributeEscaped(clipId), pathData(clipOutline, loop->isClosed));
    }

    if (!defs.isEmpty() && scan.root >= 0)
        insertions.append({scan.nodes[scan.root].tagEnd, QStringLiteral("\n  <defs>\n") + defs + QStringLiteral("  </defs>"), {}});
    if (!trailing.isEmpty()) {
        // After the root's last element that stays, so that a later save
        // that removes them gives the same text back.
        const Node &root = scan.nodes[scan.root];
        qsizetype at = root.tagEnd;
        for (const qsizetype child : root.children) {
            const Node &c = scan.nodes[child];
            const bool gone = std::any_of(removals.cbegin(), removals.cend(),
                                          [&](const Range &r) { return r.from <= c.start && c.end <= r.to; });
            if (!gone && c.end > at)
                at = c.end;
        }
        insertions.append({at, trailing, trailingPictures});
    }

    // Copy the text forward, leaving out the removals and adding the
    // insertions in the order they were made.
    std::stable_sort(insertions.begin(), insertions.end(), [](const Insertion &a, const Insertion &b) { return a.at < b.at; });
    QString &out = result.text;
    out.reserve(text.size() + std::accumulate(insertions.cbegin(), insertions.cend(), qsizetype(0),
                                              [](qsizetype sum, const Insertion &i) { return sum + i.text.size(); }));
    qsizetype cursor = 0;
    qsizetype nextRemoval = 0;
    const auto copyTo = [&](qsizetype to) {
        while (cursor < to) {
            while (nextRemoval < removals.size() && removals[nextRemoval].to <= cursor)
                ++nextRemoval;
            if (nextRemoval < removals.size() && removals[nextRemoval].from <= cursor) {
                cursor = std::min(to, removals[nextRemoval].to);
                continue;
            }
            const qsizetype stop = nextRemoval < removals.size() ? std::min(to, removals[nextRemoval].from) : to;
            out += QStringView(text).sliced(cursor, stop - cursor);
            cursor = stop;
        }
    };
    for (const Insertion &insertion : std::as_const(insertions)) {
        copyTo(insertion.at);
        out += insertion.text;
        if (pictures)
            *pictures += insertion.pictures;
    }
    copyTo(text.size());
    return result;
}

} // namespace

WriteResult exportTexturedSVG(const QString &sourcePath, const QString &outputPath, const SVGDocument &document,
                              const TextureMappingManager &mappings)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return {false, QObject::tr("Cannot read original SVG file."), {}, {}};
    const QByteArray bytes = source.readAll();
    source.close();

    // A byte order mark, or UTF-16 without one, says more than a declaration.
    const auto detected = QStringConverter::encodingForData(bytes, u'<');
    const bool bom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    QStringDecoder decoder = detected ? QStringDecoder(*detected) : QStringDecoder(declaredEncoding(bytes).constData());
    const QString encodingName = detected ? QString::fromLatin1(QStringConverter::nameForEncoding(*detected))
                                          : QString::fromLatin1(declaredEncoding(bytes));
    if (!decoder.isValid())
        return {false, QObject::tr("The SVG file's encoding \"%1\" is not supported.").arg(encodingName), {}, {}};
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {false, QObject::tr("The SVG file is not valid %1 text.").arg(encodingName), {}, {}};

    // The pictures' Base64 data, by far the largest part of a file with big
    // textures, goes straight into the file's bytes rather than through the
    // text, where it would be held in UTF-16 and converted back.
    const auto makeEncoder = [&](bool withBom) {
        return detected ? QStringEncoder(*detected, withBom ? QStringConverter::Flag::WriteBom : QStringConverter::Flag::Default)
                        : QStringEncoder(declaredEncoding(bytes).constData());
    };
    const QByteArray asciiSample = QByteArrayLiteral("AZaz09+/=");
    const bool asciiAsIs = makeEncoder(false).encode(QString::fromLatin1(asciiSample)) == asciiSample;
    QList<QByteArray> pictures;
    bool marked = asciiAsIs && !text.contains(QChar(kPictureMark));
    TexturedText result = buildText(text, document, mappings, marked ? &pictures : nullptr);
    if (marked && result.text.count(QChar(kPictureMark)) != pictures.size()) {
        marked = false;
        result = buildText(text, document, mappings, nullptr);
    }
    QStringEncoder encoder = makeEncoder(bom);
    QByteArray out;
    if (!marked) {
        out = encoder.encode(result.text);
    } else {
        qsizetype size = result.text.size();
        for (const QByteArray &picture : std::as_const(pictures))
            size += picture.size();
        out.reserve(size + 16);
        qsizetype from = 0;
        for (const QByteArray &picture : std::as_const(pictures)) {
            const qsizetype mark = result.text.indexOf(QChar(kPictureMark), from);
            out += encoder.encode(QStringView(result.text).sliced(from, mark - from));
            out += picture;
            from = mark + 1;
        }
        out += encoder.encode(QStringView(result.text).sliced(from));
    }
    if (encoder.hasError())
        return {false, QObject::tr("The SVG file's encoding \"%1\" cannot hold the saved text.").arg(encodingName), {}, {}};

    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        return {false, QObject::tr("Cannot write file: ") + outputPath, {}, {}};
    return {true, {}, result.unsaved, result.givenIds};
}

} // namespace TexturedSvg
