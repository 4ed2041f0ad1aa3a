#include "vectorama_tool/TexturedSvg.h"

#include <vectorama/SVGDocument.h>
#include <vectorama/SVGParser.h>
#include <vectorama/TextureMapping.h>

#include <QBuffer>
#include <QFile>
#include <QPainterPath>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>
#include <QThreadPool>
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

QString textureGroupId(const QString &loopId)
{
    return QStringLiteral("vectorama_texture_") + loopId;
}

namespace {

// Written values keep six significant digits: equal within that.
bool writtenAs(double value, double exact)
{
    return std::abs(value - exact) <= 5e-6 * std::max(1.0, std::abs(exact));
}

} // namespace

bool isSavedTexture(const PictureForm &form, const SVGDocument &document)
{
    if (!form.clipId.startsWith(QLatin1String("clip_")))
        return false;
    const QString loopId = form.clipId.mid(5);
    if (form.inGroup) {
        if (form.groupMoved)
            return false;
        // A marked group is the writer's also when its loop has gone since;
        // the unmarked group of earlier saves only when it clips to a loop.
        if (!form.groupId.isEmpty() && form.groupId != textureGroupId(loopId))
            return false;
        if (form.groupId.isEmpty() && !findLoop(document, loopId))
            return false;
    } else if (!form.pictureId.isEmpty() || !findLoop(document, loopId)) {
        return false;
    }
    // The writer centres the picture on its origin at its pixel size.
    if (form.pixels.isEmpty())
        return false;
    const double w = form.pixels.width();
    const double h = form.pixels.height();
    return writtenAs(form.x, -w / 2) && writtenAs(form.y, -h / 2) && writtenAs(form.width, w)
        && writtenAs(form.height, h);
}

PictureForm pictureForm(const SVGImageElement *image)
{
    PictureForm form;
    const SVGElement *parent = image->parent;
    if (parent && parent->type == SVGElementType::Group && parent->children.size() == 1
        && image->clipPathId.isEmpty()) {
        form.inGroup = true;
        form.groupId = fileIdOf(parent);
        form.groupMoved = !parent->transform.isIdentity();
        form.clipId = static_cast<const SVGGroup *>(parent)->clipPathId;
    } else {
        form.clipId = image->clipPathId;
    }
    form.pictureId = fileIdOf(image);
    form.pixels = pngDataSize(image->href);
    form.x = image->x;
    form.y = image->y;
    form.width = image->width;
    form.height = image->height;
    return form;
}

QSize pngDataSize(QStringView href)
{
    static constexpr QLatin1StringView prefix("data:image/png;base64,");
    // 32 Base64 characters are the first 24 bytes: the signature, and the
    // header chunk's length, type, width and height.
    constexpr qsizetype headChars = 32;
    if (!href.startsWith(prefix) || href.size() < prefix.size() + headChars)
        return {};
    QByteArray head;
    head.reserve(headChars);
    for (const QChar c : href.sliced(prefix.size(), headChars)) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != u'+' && c != u'/')
            return {};
        head.append(char(c.unicode()));
    }
    const QByteArray bytes = QByteArray::fromBase64(head);
    if (bytes.size() < 24 || !bytes.startsWith("\x89PNG\r\n\x1a\n") || bytes.mid(12, 4) != "IHDR")
        return {};
    const auto be32 = [&bytes](int at) {
        return (quint32(quint8(bytes[at])) << 24) | (quint32(quint8(bytes[at + 1])) << 16)
            | (quint32(quint8(bytes[at + 2])) << 8) | quint32(quint8(bytes[at + 3]));
    };
    const quint32 width = be32(16);
    const quint32 height = be32(20);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return {};
    return QSize(int(width), int(height));
}

QString fileIdOf(const SVGElement *element)
{
    return element->id.startsWith(QLatin1String("auto_")) ? QString() : element->id;
}

SVGElement *findLoop(const SVGDocument &document, const QString &loopId)
{
    if (SVGElement *element = document.getElementById(loopId))
        return element;
    // An element whose id attribute is empty is known by its generated name.
    if (!loopId.startsWith(QLatin1String("element_")))
        return nullptr;
    for (SVGElement *loop : document.loops()) {
        if (loop->id.isEmpty() && loop->effectiveId() == loopId)
            return loop;
    }
    return nullptr;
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

// The tool's own elements in a parsed document: a clipped picture of the
// earlier form, a clipping group around one picture, and a "clip_" clip path.
bool isOwnImage(const SVGElement *e, const SVGDocument &document)
{
    if (e->type != SVGElementType::Image)
        return false;
    const PictureForm form = pictureForm(static_cast<const SVGImageElement *>(e));
    return !form.inGroup && isSavedTexture(form, document);
}

bool isOwnGroup(const SVGElement *e, const SVGDocument &document)
{
    if (e->type != SVGElementType::Group || e->children.size() != 1
        || e->children.first()->type != SVGElementType::Image)
        return false;
    const PictureForm form = pictureForm(static_cast<const SVGImageElement *>(e->children.first().get()));
    return form.inGroup && isSavedTexture(form, document);
}

bool isOwnClipPath(const SVGElement *e)
{
    return e->type == SVGElementType::ClipPath && isOwnClipId(e->id);
}

// Elements are matched between a document and the text it was read from by
// their place in document order, counting neither the tool's own elements
// (an earlier save added or removed them) nor defs elements (a save adds
// one). Elements of the document without an id in the file are found so.
void countElements(const SVGElement *element, const SVGDocument &document, QHash<const SVGElement *, qsizetype> &index,
                   qsizetype &next)
{
    for (const auto &child : element->children) {
        if (isOwnImage(child.get(), document) || isOwnGroup(child.get(), document) || isOwnClipPath(child.get()))
            continue;
        if (child->type != SVGElementType::Defs)
            index.insert(child.get(), next++);
        countElements(child.get(), document, index, next);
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
    // What tells the writer's pictures and groups from the user's.
    QSize pixels;        // an image's PNG data size
    double x = 0, y = 0, width = 0, height = 0;
    bool moved = false;  // a transform of its own
    // The namespaces in force inside the element: the default one, and a
    // prefix bound to SVG's (empty when none is).
    QString defaultNamespace;
    QString svgPrefix;
    QString namespaceUri; // the element's own
    int depth = -1;         // below the root svg element; -1 outside it
    bool otherContent = false; // text, comments and the like besides elements
    // Whether the positions above are those of the element in the text. An
    // element that an entity reference brings in has none of its own there.
    bool placed = true;
    QList<qsizetype> children;

    QString fileId() const { return hasId ? id : QString(); }
};

struct Scan {
    std::vector<Node> nodes;
    qsizetype root = -1;
};

QString svgNamespace()
{
    return QStringLiteral("http://www.w3.org/2000/svg");
}

// How the elements a save inserts are named inside an element of the text,
// so that they are in the drawing's namespace there: without a prefix where
// SVG's is the default, with the prefix bound to it, or declaring it.
struct Names {
    QString prefix;      // "svg:" or empty
    QString declaration; // an xmlns attribute for the outermost inserted element
    QString operator()(const char *local) const { return prefix + QLatin1String(local); }
};

Names namesInside(const Scan &scan, qsizetype node)
{
    if (node < 0 || scan.root < 0)
        return {};
    const Node &n = scan.nodes[size_t(node)];
    if (n.defaultNamespace == svgNamespace())
        return {};
    if (!n.svgPrefix.isEmpty())
        return {n.svgPrefix + u':', {}};
    // A drawing in no namespace at all gets its elements alike.
    if (scan.nodes[size_t(scan.root)].namespaceUri != svgNamespace())
        return {};
    return {{}, QStringLiteral(" xmlns=\"%1\"").arg(svgNamespace())};
}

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
            // The reader counts the text of the file, not what an entity
            // reference stands for: an element from an entity ends "where"
            // the reference does, and its start tag is not found there.
            node.start = text.lastIndexOf(u'<', after - 1);
            node.name = xml.name().toString();
            const QStringView qualified = xml.qualifiedName();
            node.nameEnd = node.start + 1 + qualified.size();
            node.tagEnd = after;
            node.placed = (node.parent < 0 || scan.nodes[node.parent].placed) && node.start >= 0
                && text[after - 1] == u'>' && node.nameEnd < after
                && QStringView(text).sliced(node.start + 1).startsWith(qualified)
                && (text[node.nameEnd].isSpace() || text[node.nameEnd] == u'/' || text[node.nameEnd] == u'>');
            {
                const Node *parent = node.parent >= 0 ? &scan.nodes[node.parent] : nullptr;
                node.defaultNamespace = parent ? parent->defaultNamespace : QString();
                node.svgPrefix = parent ? parent->svgPrefix : QString();
                const QXmlStreamNamespaceDeclarations declarations = xml.namespaceDeclarations();
                for (const QXmlStreamNamespaceDeclaration &d : declarations) {
                    if (d.prefix().isEmpty())
                        node.defaultNamespace = d.namespaceUri().toString();
                    else if (d.prefix() == node.svgPrefix && d.namespaceUri() != svgNamespace())
                        node.svgPrefix.clear();
                }
                for (const QXmlStreamNamespaceDeclaration &d : declarations) {
                    if (!d.prefix().isEmpty() && d.namespaceUri() == svgNamespace() && node.svgPrefix.isEmpty())
                        node.svgPrefix = d.prefix().toString();
                }
                node.namespaceUri = xml.namespaceUri().toString();
            }
            const QXmlStreamAttributes attributes = xml.attributes();
            node.hasId = attributes.hasAttribute(QLatin1String("id"));
            node.id = attributes.value(QLatin1String("id")).toString();
            const auto match = clipReference().match(attributes.value(QLatin1String("clip-path")));
            if (match.hasMatch())
                node.clipRef = match.captured(1);
            // Read as the parser reads them, so that both sides agree.
            if (node.name == QLatin1String("image")) {
                QStringView href = attributes.value(QLatin1String("href"));
                if (href.isEmpty())
                    href = attributes.value(QLatin1String("xlink:href"));
                node.pixels = pngDataSize(href);
                node.x = SVGParser::parseLengthValue(attributes.value(QLatin1String("x")));
                node.y = SVGParser::parseLengthValue(attributes.value(QLatin1String("y")));
                node.width = SVGParser::parseLengthValue(attributes.value(QLatin1String("width")));
                node.height = SVGParser::parseLengthValue(attributes.value(QLatin1String("height")));
            } else if (node.name == QLatin1String("g")) {
                node.moved = !SVGParser::parseTransform(attributes.value(QLatin1String("transform")).toString()).isIdentity();
            }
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
            if (node.placed) {
                // "/>" of an empty-element tag, or "</name ...>".
                bool ok = text[after - 1] == u'>';
                if (ok && after == node.tagEnd) {
                    ok = after >= 2 && text[after - 2] == u'/';
                } else if (ok) {
                    const qsizetype lt = text.lastIndexOf(u'<', after - 1);
                    ok = lt >= node.tagEnd && QStringView(text).sliced(lt).startsWith(u"</")
                        && QStringView(text).sliced(lt + 2).startsWith(xml.qualifiedName());
                }
                node.placed = ok;
            }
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

// The elements of the text that an earlier save wrote around a picture: the
// clipping group, or the earliest form's clipped picture (1 each). A group
// is taken only when it holds the picture and nothing else, not even text
// or a comment, so that nothing of the user's goes with it.
std::vector<char> ownPictureNodes(const Scan &scan, const SVGDocument &document)
{
    const std::vector<Node> &nodes = scan.nodes;
    std::vector<char> own(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node &n = nodes[i];
        if (!n.placed || !isOwnClipId(n.clipRef))
            continue;
        const Node *picture = nullptr;
        PictureForm form;
        if (n.name == QLatin1String("image")) {
            picture = &n;
            form.clipId = n.clipRef;
        } else if (n.name == QLatin1String("g") && n.children.size() == 1 && !n.otherContent) {
            picture = &nodes[n.children.first()];
            if (picture->name != QLatin1String("image") || !picture->clipRef.isEmpty())
                continue;
            form.inGroup = true;
            form.groupId = n.fileId();
            form.groupMoved = n.moved;
            form.clipId = n.clipRef;
        } else {
            continue;
        }
        if (!picture->children.isEmpty() || picture->otherContent)
            continue;
        form.pictureId = picture->fileId();
        form.pixels = picture->pixels;
        form.x = picture->x;
        form.y = picture->y;
        form.width = picture->width;
        form.height = picture->height;
        own[i] = isSavedTexture(form, document);
    }
    return own;
}

// The tool's earlier elements in the text, each with the white space an
// earlier save put before it.
// `gone` marks each element that goes, or lies inside one that goes.
QList<Range> earlierFragments(const QString &text, const Scan &scan, const std::vector<char> &ownPictures,
                              std::vector<char> &gone)
{
    const std::vector<Node> &nodes = scan.nodes;
    const auto isOwnPicture = [&](const Node &n) { return ownPictures[&n - nodes.data()] != 0; };
    // A "clip_" clip path is the writer's when its pictures use it; one that
    // the drawing's own elements use too stays.
    QSet<QString> usedClipIds;
    QSet<QString> ownClipIds;
    for (const Node &n : nodes) {
        if (n.depth >= 0 && !n.clipRef.isEmpty())
            (isOwnPicture(n) ? ownClipIds : usedClipIds).insert(n.clipRef);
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
        if (isOwnPicture(n)) {
            add(n, false);
            removed[i] = 1;
        } else if (n.placed && n.name == QLatin1String("clipPath") && ownClipIds.contains(n.id)
                   && !usedClipIds.contains(n.id)) {
            add(n, true);
            removed[i] = 1;
        }
    }
    // Defs that the removals leave empty go too; the user's own empty ones stay.
    for (size_t i = nodes.size(); i-- > 0;) {
        const Node &n = nodes[i];
        if (n.depth < 0 || n.end < 0 || !n.placed || n.name != QLatin1String("defs") || n.otherContent
            || n.children.isEmpty())
            continue;
        const bool empty = std::all_of(n.children.cbegin(), n.children.cend(), [&](qsizetype c) { return removed[c] != 0; });
        if (empty) {
            add(n, true);
            removed[i] = 1;
        }
    }
    gone.assign(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i)
        gone[i] = removed[i] || (nodes[i].parent >= 0 && gone[size_t(nodes[i].parent)]);
    return ranges;
}

// Sorted, overlapping ranges merged.
QList<Range> merged(QList<Range> ranges)
{
    std::sort(ranges.begin(), ranges.end(), [](const Range &a, const Range &b) { return a.from < b.from; });
    QList<Range> out;
    for (const Range &r : std::as_const(ranges)) {
        if (!out.isEmpty() && r.from <= out.last().to)
            out.last().to = std::max(out.last().to, r.to);
        else
            out.append(r);
    }
    return out;
}

// The id attribute of a start tag with the white space before it; from is
// -1 when the tag has none or does not read as attributes.
Range idAttribute(const QString &text, const Node &n)
{
    qsizetype i = n.nameEnd;
    while (i < n.tagEnd) {
        const qsizetype before = i;
        while (i < n.tagEnd && text[i].isSpace())
            ++i;
        const qsizetype nameStart = i;
        while (i < n.tagEnd && !text[i].isSpace() && text[i] != u'=' && text[i] != u'>' && text[i] != u'/')
            ++i;
        const QStringView name = QStringView(text).sliced(nameStart, i - nameStart);
        while (i < n.tagEnd && text[i].isSpace())
            ++i;
        if (name.isEmpty() || i >= n.tagEnd || text[i] != u'=')
            return {-1, -1};
        ++i;
        while (i < n.tagEnd && text[i].isSpace())
            ++i;
        if (i >= n.tagEnd || (text[i] != u'"' && text[i] != u'\''))
            return {-1, -1};
        const qsizetype close = text.indexOf(text[i], i + 1);
        if (close < 0 || close >= n.tagEnd)
            return {-1, -1};
        i = close + 1;
        if (name == u"id")
            return {before, i};
    }
    return {-1, -1};
}

// The elements of the text in the order countElements() gives the document's.
QList<qsizetype> countedNodes(const Scan &scan, const std::vector<char> &ownPictures)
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
        const bool ownClip = n.name == QLatin1String("clipPath") && isOwnClipId(n.id);
        if (ownPictures[i] || ownClip) {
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
// and taken back into the parent's by `toParent`. The group carries the
// loop's own opacity, which the tool applies to the texture too.
QString imageText(const TextureMapping &mapping, const QString &loopId, const QString &clipId, double loopOpacity,
                  QPointF centre, const QTransform &toParent, const QString &pictureText, const Names &names)
{
    const double w = mapping.image.width();
    const double h = mapping.image.height();
    const QString opacity =
        loopOpacity < 1 ? QStringLiteral(" opacity=\"%1\"").arg(formatNumber(loopOpacity, 1)) : QString();
    return QStringLiteral("\n  <%1 id=\"%2\" clip-path=\"url(#%3)\"%4%5><%6 href=\"data:image/png;base64,")
               .arg(names("g"), attributeEscaped(textureGroupId(loopId)), attributeEscaped(clipId), opacity,
                    names.declaration, names("image"))
           + pictureText + QStringLiteral("\"\n")
           + QStringLiteral("         transform=\"%1\"\n").arg(transformText(mapping, centre, toParent))
           + QStringLiteral("         x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\"\n         opacity=\"%5\"/></%6>")
                 .arg(formatNumber(-w / 2), formatNumber(-h / 2))
                 .arg(mapping.image.width())
                 .arg(mapping.image.height())
                 .arg(formatNumber(mapping.opacity, 1), names("g"));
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
    const std::vector<char> ownPictures = ownPictureNodes(scan, document);
    std::vector<char> gone;
    QList<Range> removals = earlierFragments(text, scan, ownPictures, gone);

    QHash<QString, qsizetype> nodeById;
    QSet<QString> takenIds;
    QSet<QString> userIds; // the ids of the elements that stay
    for (size_t i = 0; i < scan.nodes.size(); ++i) {
        const Node &n = scan.nodes[i];
        if (n.hasId)
            takenIds.insert(n.id);
        if (n.hasId && !gone[i])
            userIds.insert(n.id);
        if (n.depth > 0 && n.hasId && !nodeById.contains(n.id))
            nodeById.insert(n.id, qsizetype(i));
    }
    QHash<const SVGElement *, qsizetype> documentIndex;
    if (document.root) {
        qsizetype next = 0;
        countElements(document.root.get(), document, documentIndex, next);
    }
    const QList<qsizetype> counted = countedNodes(scan, ownPictures);

    struct Job {
        QString loopId;
        const TextureMapping *mapping;
        const SVGElement *loop;
        QByteArray png;
    };
    QList<Job> jobs;
    for (auto it = mappings.allMappings().cbegin(); it != mappings.allMappings().cend(); ++it) {
        const SVGElement *loop = findLoop(document, it.key());
        if (it->image.isNull() || !loop)
            continue;
        // A picture of the drawing shown as it stands is in the file already.
        if (showsItsOwnPicture(document, it.key(), *it))
            continue;
        jobs.append({it.key(), &it.value(), loop, {}});
    }
    // PNG encoding is the slow part of a save with big pictures: each
    // distinct picture is encoded once (a texture applied to many loops
    // shares one), on threads of the save's own. Neither the global pool,
    // whose threads the window's painting waits for, nor the pool the save
    // may run on itself (whose every thread may be waiting like this one).
    QHash<qint64, qsizetype> firstWithPicture;
    QList<Job *> encodings;
    for (Job &job : jobs) {
        if (!firstWithPicture.contains(job.mapping->image.cacheKey())) {
            firstWithPicture.insert(job.mapping->image.cacheKey(), &job - jobs.data());
            encodings.append(&job);
        }
    }
    if (!encodings.isEmpty()) {
        QThreadPool encoders;
        encoders.setMaxThreadCount(int(std::clamp<qsizetype>(encodings.size(), 1, QThread::idealThreadCount())));
        QtConcurrent::blockingMap(&encoders, encodings, [](Job *job) { job->png = encodePng(job->mapping->image); });
    }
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
    // The defs go right inside the root element.
    const Names defsNames = namesInside(scan, scan.root);
    QString defs;
    const auto unsaved = [&](const QString &loopId, const QString &reason) { result.unsaved.append({loopId, reason}); };
    for (const Job &job : std::as_const(jobs)) {
        const SVGElement *loop = job.loop;
        const bool isVirtual = document.isVirtualLoop(job.loopId);
        QString fileId = job.loopId;
        qsizetype node = -1;
        if (isVirtual) {
            // A loop made from the drawing's own clipped picture: its texture
            // goes right after that picture, so that it is drawn where the
            // picture is, under what the drawing puts over it.
            const SVGImageElement *source = document.virtualLoopSourceImage(job.loopId);
            const QString sourceId = source ? fileIdOf(source) : QString();
            if (source && !sourceId.isEmpty()) {
                node = nodeById.value(sourceId, -1);
            } else if (source) {
                const qsizetype index = documentIndex.value(source, -1);
                node = index >= 0 && index < counted.size() ? counted[index] : -1;
            }
            const Node *c = node >= 0 ? &scan.nodes[size_t(node)] : nullptr;
            if (!c || c->name != source->tagName || c->fileId() != sourceId || c->end < 0) {
                unsaved(job.loopId, QObject::tr("its picture was not found in the file"));
                continue;
            }
            if (!c->placed) {
                unsaved(job.loopId, QObject::tr("its picture comes from an entity of the file's document type"));
                continue;
            }
        } else {
            node = loop->id.isEmpty() ? -1 : nodeById.value(job.loopId, -1);
            if (node < 0) {
                // No element of the file has this id: the parser made it up,
                // or the file's id is empty. The element at the loop's place
                // gets an id of its own.
                const qsizetype index = documentIndex.value(loop, -1);
                const qsizetype candidate = index >= 0 && index < counted.size() ? counted[index] : -1;
                const Node *c = candidate >= 0 ? &scan.nodes[candidate] : nullptr;
                if (!c || (c->hasId && !c->id.isEmpty()) || c->name != loop->tagName || c->end < 0) {
                    unsaved(job.loopId, QObject::tr("its shape was not found in the file"));
                    continue;
                }
                if (!c->placed) {
                    unsaved(job.loopId, QObject::tr("its shape comes from an entity of the file's document type"));
                    continue;
                }
                const Range emptyId = c->hasId ? idAttribute(text, *c) : Range{-1, -1};
                if (c->hasId && emptyId.from < 0) {
                    unsaved(job.loopId, QObject::tr("its shape was not found in the file"));
                    continue;
                }
                node = candidate;
                fileId = freshId(job.loopId, index, document, takenIds);
                result.givenIds.insert(job.loopId, fileId);
                if (emptyId.from >= 0)
                    removals.append(emptyId);
                insertions.append({scan.nodes[node].nameEnd, QStringLiteral(" id=\"%1\"").arg(attributeEscaped(fileId)), {}});
            } else if (!scan.nodes[node].placed) {
                unsaved(job.loopId, QObject::tr("its shape comes from an entity of the file's document type"));
                continue;
            } else if (scan.nodes[node].end < 0) {
                unsaved(job.loopId, QObject::tr("its shape is not complete in the file"));
                continue;
            }
        }
        if (!idFitsReference(fileId)) {
            unsaved(job.loopId, QObject::tr("its id cannot be named in a clip path reference"));
            continue;
        }
        // An id the drawing keeps for an element of its own is never given
        // a second time: its references would find the first of the two.
        const QString clipId = QStringLiteral("clip_") + fileId;
        if (userIds.contains(clipId)) {
            unsaved(job.loopId, QObject::tr("the drawing uses the id \"%1\" itself").arg(clipId));
            continue;
        }
        if (userIds.contains(textureGroupId(fileId))) {
            unsaved(job.loopId, QObject::tr("the drawing uses the id \"%1\" itself").arg(textureGroupId(fileId)));
            continue;
        }
        // The clip outline and the picture live in the coordinates of the
        // loop's parent (for a virtual loop, its picture's parent).
        const QTransform parentTransform = !loop->parent ? QTransform() : loop->parent->absoluteTransform();
        if (!parentTransform.isInvertible()) {
            unsaved(job.loopId, QObject::tr("its shape is flattened to nothing by a transform"));
            continue;
        }
        const QPainterPath documentOutline = loop->absoluteTransform().map(loop->path);
        const QPainterPath clipOutline = loop->transform.map(loop->path);
        const QPointF centre = documentOutline.boundingRect().center();
        // The loop's own opacity (a parent's reaches the texture's group,
        // which sits beside the loop, anyway).
        const bool ownOpacity = !isVirtual && loop->style.opacity < 1;
        const QByteArray base64 = job.png.toBase64();
        const QString image = imageText(*job.mapping, fileId, clipId, ownOpacity ? loop->style.opacity : 1.0, centre,
                                        parentTransform.inverted(),
                                        pictures ? QString(QChar(kPictureMark)) : QString::fromLatin1(base64),
                                        namesInside(scan, scan.nodes[size_t(node)].parent));
        insertions.append({scan.nodes[node].end, image, pictures ? QList<QByteArray>{base64} : QList<QByteArray>{}});
        // Clipped as the tool fills: by the loop's fill rule.
        const QString clipRule = loop->path.fillRule() == Qt::OddEvenFill ? QStringLiteral("evenodd")
                                                                          : QStringLiteral("nonzero");
        defs += QStringLiteral("    <%1 id=\"%2\"><%3 d=\"%4\" clip-rule=\"%5\"/></%1>\n")
                    .arg(defsNames("clipPath"), attributeEscaped(clipId), defsNames("path"),
                         pathData(clipOutline, loop->isClosed), clipRule);
    }

    if (!defs.isEmpty() && scan.root >= 0)
        insertions.append({scan.nodes[scan.root].tagEnd,
                           QStringLiteral("\n  <%1%2>\n").arg(defsNames("defs"), defsNames.declaration) + defs
                               + QStringLiteral("  </%1>").arg(defsNames("defs")),
                           {}});
    removals = merged(removals);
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

namespace {

// Whether the text reads as XML to its end; U+FFFF marks stand for Base64.
bool readsAsXml(QString text)
{
    text.replace(QChar(kPictureMark), u'A');
    QXmlStreamReader xml(text);
    while (!xml.atEnd())
        xml.readNext();
    return !xml.hasError();
}

} // namespace

WriteResult exportTexturedSVG(const QString &sourcePath, const QString &outputPath, const SVGDocument &document,
                              const TextureMappingManager &mappings)
{
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly))
        return {false, QObject::tr("Cannot read original SVG file."), {}, {}, {}};
    const QByteArray bytes = source.readAll();
    source.close();
    return exportTexturedSVG(bytes, outputPath, document, mappings);
}

WriteResult exportTexturedSVG(const QByteArray &bytes, const QString &outputPath, const SVGDocument &document,
                              const TextureMappingManager &mappings)
{
    // A byte order mark, or UTF-16 without one, says more than a declaration.
    const auto detected = QStringConverter::encodingForData(bytes, u'<');
    const bool bom = bytes.startsWith("\xEF\xBB\xBF") || bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF");
    QStringDecoder decoder = detected ? QStringDecoder(*detected) : QStringDecoder(declaredEncoding(bytes).constData());
    const QString encodingName = detected ? QString::fromLatin1(QStringConverter::nameForEncoding(*detected))
                                          : QString::fromLatin1(declaredEncoding(bytes));
    if (!decoder.isValid())
        return {false, QObject::tr("The SVG file's encoding \"%1\" is not supported.").arg(encodingName), {}, {}, {}};
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {false, QObject::tr("The SVG file is not valid %1 text.").arg(encodingName), {}, {}, {}};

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
        return {false, QObject::tr("The SVG file's encoding \"%1\" cannot hold the saved text.").arg(encodingName), {}, {}, {}};
    // The last guard: a file that read as XML is never written so that it
    // does not (a damaged file is kept as damaged as it was).
    if (!readsAsXml(result.text) && readsAsXml(text)) {
        return {false,
                QObject::tr("The textures could not be placed in this drawing's text safely; the file was not written."),
                {}, {}, {}};
    }

    QSaveFile file(outputPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
        return {false, QObject::tr("Cannot write file: ") + outputPath, {}, {}, {}};
    return {true, {}, result.unsaved, result.givenIds, out};
}

} // namespace TexturedSvg
