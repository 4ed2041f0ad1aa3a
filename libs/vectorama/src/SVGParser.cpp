#include "vectorama/SVGParser.h"
#include "vectorama/SVGRenderer.h"

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <utility>

// Limits met while reading one document; they turn hostile input into a
// best-effort document instead of exhausting the stack or memory. Drawings
// embedded in the document are read with the same context, so the limits
// hold for the document as a whole, whatever is nested in it.
struct SVGParser::ParseContext {
    qint64 useOutlineElements = 0;
    qint64 embeddedImageBytes = 0;
    // How many drawings enclose the one being read.
    int drawingDepth = 0;
    bool nestingTooDeep = false;
    bool useBudgetExceeded = false;
    bool imageBudgetExceeded = false;
    // Pictures and drawings already decoded, by their data URI: one embedded
    // several times is decoded (and a drawing parsed and rendered) once.
    QHash<QString, QImage> decodedImages;
    // The caller's stop check, and whether it answered true.
    const StopCheck *stop = nullptr;
    bool stopped = false;

    // What the document (and what is embedded in it) holds that is not
    // drawn, and embedded pictures and drawings that could not be.
    int gradientPaints = 0;
    int patternPaints = 0;
    QMap<QString, int> blendModes; // mode, elements
    QMap<QString, int> embeddedDrawingsLeftOut; // why, how many
    QMap<QString, int> embeddedDrawingsReadInPart;
    QSet<QString> tooDeepDrawings;
    int picturesNotDecoded = 0;
    QString pictureError;
    // Elements that will not be drawn as the drawing asks, per document
    // being read: a paint server they refer to (resolved once the whole
    // document is known), or a blend mode. They count once their outlines
    // are built, and only where they reach into the drawing's view.
    struct LeftOutCandidate {
        const SVGElement *element;
        QString paintServer; // empty for a blend mode
    };
    QList<LeftOutCandidate> leftOutCandidates;

    bool stopRequested()
    {
        if (!stopped && stop && *stop && (*stop)())
            stopped = true;
        return stopped;
    }

    // Asked for every element by the passes over a read document; asks the
    // check itself every so many elements.
    qint64 visited = 0;
    bool stopRequestedSometimes()
    {
        return ++visited % 1024 == 0 ? stopRequested() : stopped;
    }
};

namespace {

const QRegularExpression &colorRgbExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("rgb\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\)"));
    return expression;
}

const QRegularExpression &colorPercentExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("rgb\\(\\s*([\\d.]+)%\\s*,\\s*([\\d.]+)%\\s*,\\s*([\\d.]+)%\\s*\\)"));
    return expression;
}

const QRegularExpression &clipReferenceExpression()
{
    static const QRegularExpression expression(QStringLiteral("url\\(#([^)]+)\\)"));
    return expression;
}

const QRegularExpression &viewBoxSeparatorExpression()
{
    static const QRegularExpression expression(QStringLiteral("[\\s,]+"));
    return expression;
}

// A floating-point number; text that does not convert, and values beyond the
// double range, give 0.
double toNumber(QStringView text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return (ok && std::isfinite(value)) ? value : 0.0;
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

QStringView attributeOrAlternative(const QXmlStreamAttributes &attributes, QLatin1StringView name,
                                   QLatin1StringView alternative)
{
    const QStringView value = attributes.value(name);
    return value.isEmpty() ? attributes.value(alternative) : value;
}

// "fill" and "stroke": none turns the paint off; anything else is a colour,
// and an unreadable colour (a gradient reference, say) turns it off too.
void applyPaint(QColor &color, bool &enabled, QStringView value, QColor (*parseColor)(QStringView))
{
    value = value.trimmed();
    if (value == u"none") {
        enabled = false;
        color = QColor(Qt::transparent);
    } else {
        color = parseColor(value);
        enabled = color.isValid();
    }
}

// The id a paint value refers to ("url(#id)" with or without a fallback
// colour after it); empty for any other value.
QString paintServerId(QStringView value)
{
    value = value.trimmed();
    if (!value.startsWith(u"url("))
        return {};
    const QRegularExpressionMatch match = clipReferenceExpression().match(value);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Whether the renderer paints the element where it stands: inside the root
// and groups only, never inside definitions or clip paths.
bool isPaintedInPlace(const SVGElement *element)
{
    for (const SVGElement *up = element->parent; up; up = up->parent) {
        if (up->type != SVGElementType::Root && up->type != SVGElementType::Group)
            return false;
    }
    return true;
}

// The bounds of the outlines of `element` and of the elements in it, in
// the coordinates `toTarget` maps them to, strokes ignored.
QRectF outlineBounds(const SVGElement *element, const QTransform &toTarget)
{
    QRectF bounds;
    if (!element->path.isEmpty())
        bounds = toTarget.mapRect(element->path.controlPointRect());
    if (element->type == SVGElementType::Image) {
        const auto *image = static_cast<const SVGImageElement *>(element);
        bounds |= toTarget.mapRect(QRectF(image->x, image->y, image->width, image->height));
    }
    for (const auto &child : std::as_const(element->children))
        bounds |= outlineBounds(child.get(), child->transform * toTarget);
    return bounds;
}

QString elementCount(int count)
{
    return count == 1 ? QStringLiteral("1 element") : QStringLiteral("%1 elements").arg(QLocale().toString(count));
}

Qt::FillRule fillRuleOf(const SVGStyle &style)
{
    return style.fillRule == QLatin1String("evenodd") ? Qt::OddEvenFill : Qt::WindingFill;
}

std::shared_ptr<SVGElement> createElement(QStringView name)
{
    if (name == u"g")
        return std::make_shared<SVGGroup>();
    if (name == u"path")
        return std::make_shared<SVGPath>();
    if (name == u"rect")
        return std::make_shared<SVGRect>();
    if (name == u"circle")
        return std::make_shared<SVGCircle>();
    if (name == u"ellipse")
        return std::make_shared<SVGEllipse>();
    if (name == u"line")
        return std::make_shared<SVGLine>();
    if (name == u"polyline")
        return std::make_shared<SVGPolyline>();
    if (name == u"polygon")
        return std::make_shared<SVGPolygon>();
    if (name == u"clipPath")
        return std::make_shared<SVGClipPathElement>();
    if (name == u"use")
        return std::make_shared<SVGUseElement>();
    if (name == u"image")
        return std::make_shared<SVGImageElement>();
    auto element = std::make_shared<SVGElement>();
    if (name == u"defs") {
        element->type = SVGElementType::Defs;
        element->tagName = QStringLiteral("defs");
    } else {
        element->type = SVGElementType::Other;
        element->tagName = name.toString();
    }
    return element;
}

// Qt fills some caches of paths and transforms on first use, without locks:
// the first painting of a path allocates its vector form, and two threads
// painting copies of one fresh document at once free it twice. A parsed
// document may be painted from several threads, so these caches are filled
// here, while the document still belongs to one thread.
template <typename Context>
void fillLazyCaches(const SVGDocument &document, Context &context)
{
    QImage canvas(1, 1, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    const auto prepare = [&painter](const QPainterPath &path) {
        path.boundingRect();
        path.controlPointRect();
        if (!path.isEmpty())
            painter.drawPath(path);
    };
    QList<SVGElement *> elements = document.allElements();
    elements += document.loops(); // virtual loops are not in the tree
    for (const SVGElement *element : std::as_const(elements)) {
        if (context.stopRequestedSometimes())
            return;
        element->transform.type();
        prepare(element->path);
        if (element->type == SVGElementType::ClipPath)
            prepare(static_cast<const SVGClipPathElement *>(element)->clipPath);
    }
}

// The href of an image element, as the parser reads it.
QStringView imageHref(const QXmlStreamAttributes &attributes)
{
    return attributeOrAlternative(attributes, QLatin1StringView("href"), QLatin1StringView("xlink:href"));
}

// The bytes a "data:image/..." URI carries; false for any other reference.
bool embeddedPictureBytes(const QString &href, QByteArray *bytes)
{
    if (!href.startsWith(QLatin1StringView("data:image/")))
        return false;
    const qsizetype comma = href.indexOf(u',');
    if (comma <= 0)
        return false;
    *bytes = QByteArray::fromBase64(QStringView(href).sliced(comma + 1).toLatin1());
    return true;
}

bool isEmbeddedDrawing(const QString &href)
{
    return href.startsWith(QLatin1StringView("data:image/svg+xml"));
}

// Counts the start elements of `data` and of the drawings embedded in it
// that a parse reads, each distinct one once, up to just past `limit`.
void countElementsInto(const QByteArray &data, int drawingDepth, qint64 limit, QSet<QString> &seenDrawings,
                       qint64 &count)
{
    QXmlStreamReader xml(data);
    while (!xml.atEnd() && count <= limit) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        ++count;
        if (drawingDepth >= SVGParser::MaxEmbeddedDrawingDepth || xml.name() != u"image")
            continue;
        const QString href = imageHref(xml.attributes()).toString();
        QByteArray bytes;
        if (!isEmbeddedDrawing(href) || seenDrawings.contains(href) || !embeddedPictureBytes(href, &bytes))
            continue;
        seenDrawings.insert(href);
        countElementsInto(bytes, drawingDepth + 1, limit, seenDrawings, count);
    }
}

} // namespace

qint64 SVGParser::countElements(const QByteArray &data, qint64 limit)
{
    QSet<QString> seenDrawings;
    qint64 count = 0;
    countElementsInto(data, 0, limit, seenDrawings, count);
    return std::min(count, limit + 1);
}

std::shared_ptr<SVGDocument> SVGParser::parseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_errorString = QStringLiteral("Cannot open file: ") + path;
        return nullptr;
    }
    return parse(file.readAll());
}

std::shared_ptr<SVGDocument> SVGParser::parse(const QByteArray &data)
{
    // Each parse reports only its own problems.
    m_errorString.clear();
    m_notDrawn.clear();
    m_stopped = false;
    ParseContext context;
    context.stop = &m_stop;
    QString readError;
    const std::shared_ptr<SVGDocument> document = read(data, context, &readError);
    if (context.stopped) {
        m_stopped = true;
        m_errorString = QString::fromLatin1(StoppedMessage);
        return document;
    }

    QStringList problems;
    if (!readError.isEmpty())
        problems += readError;
    else if (!document->root)
        problems += QStringLiteral("The file holds no SVG drawing (no svg element was found)");
    if (context.nestingTooDeep)
        problems += QStringLiteral("Elements nested deeper than %1 levels were skipped").arg(MaxNestingDepth);
    if (context.useBudgetExceeded) {
        problems += QStringLiteral("Use elements copy more than %1 outline elements; the remaining "
                                   "use elements were left empty")
                        .arg(QLocale().toString(MaxUseOutlineElements));
    }
    if (context.imageBudgetExceeded) {
        problems += QStringLiteral("Embedded images need more than %1 MB; the remaining images were "
                                   "not loaded")
                        .arg(QLocale().toString(MaxEmbeddedImageBytes / (1024 * 1024)));
    }
    if (context.picturesNotDecoded > 0) {
        problems += QStringLiteral("%1 embedded picture%2 could not be decoded (%3)")
                        .arg(context.picturesNotDecoded)
                        .arg(context.picturesNotDecoded == 1 ? "" : "s")
                        .arg(context.pictureError);
    }
    for (auto it = context.embeddedDrawingsLeftOut.cbegin(); it != context.embeddedDrawingsLeftOut.cend(); ++it) {
        problems += it.value() == 1 ? QStringLiteral("An embedded drawing was left out: %1").arg(it.key())
                                    : QStringLiteral("%1 embedded drawings were left out: %2").arg(it.value()).arg(it.key());
    }
    for (auto it = context.embeddedDrawingsReadInPart.cbegin(); it != context.embeddedDrawingsReadInPart.cend(); ++it) {
        problems += it.value() == 1 ? QStringLiteral("An embedded drawing was only partly read: %1").arg(it.key())
                                    : QStringLiteral("%1 embedded drawings were only partly read: %2").arg(it.value()).arg(it.key());
    }
    m_errorString = problems.join(u'\n');

    if (context.gradientPaints > 0)
        m_notDrawn += QStringLiteral("Gradients are not drawn: %1 left unfilled or unstroked").arg(elementCount(context.gradientPaints));
    if (context.patternPaints > 0)
        m_notDrawn += QStringLiteral("Patterns are not drawn: %1 left unfilled or unstroked").arg(elementCount(context.patternPaints));
    if (!context.blendModes.isEmpty()) {
        int elements = 0;
        for (const int count : std::as_const(context.blendModes))
            elements += count;
        m_notDrawn += QStringLiteral("Blend modes (%1) are not drawn: %2 left out")
                          .arg(context.blendModes.keys().join(QStringLiteral(", ")), elementCount(elements));
    }
    return document;
}

std::shared_ptr<SVGDocument> SVGParser::read(const QByteArray &data, ParseContext &context, QString *readError)
{
    // This document's paint references alone: a drawing embedded in it
    // resolves its own in its own read.
    const QList<ParseContext::LeftOutCandidate> outerCandidates = std::exchange(context.leftOutCandidates, {});
    const auto restoreOuter = qScopeGuard([&] { context.leftOutCandidates = outerCandidates; });
    auto document = std::make_shared<SVGDocument>();
    QXmlStreamReader reader(data);

    bool foundRoot = false;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == u"svg") {
            foundRoot = true;
            break;
        }
    }

    if (foundRoot) {
        auto root = std::make_shared<SVGRoot>();
        const QXmlStreamAttributes attributes = reader.attributes();
        root->width = parseLengthValue(attributes.value(QLatin1StringView("width")));
        root->height = parseLengthValue(attributes.value(QLatin1StringView("height")));
        const QStringView viewBox = attributes.value(QLatin1StringView("viewBox"));
        if (!viewBox.isEmpty()) {
            const QStringList parts =
                viewBox.toString().split(viewBoxSeparatorExpression(), Qt::SkipEmptyParts);
            if (parts.size() >= 4) {
                root->viewBox = QRectF(toNumber(parts[0]), toNumber(parts[1]), toNumber(parts[2]),
                                       toNumber(parts[3]));
                root->hasViewBox = true;
            }
        }
        if (attributes.hasAttribute(QLatin1StringView("id")))
            root->id = attributes.value(QLatin1StringView("id")).toString();

        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement && reader.name() == u"svg")
                break;
            if (token == QXmlStreamReader::StartElement)
                parseElement(reader, root.get(), context, 1);
        }
        document->root = root;
    }

    if (document->root && !context.stopped) {
        buildPaths(document->root.get(), context);
        if (!context.stopRequested())
            document->rebuildCache();
        if (!context.stopRequested())
            resolveUseElements(document->root.get(), document.get(), context);
    }
    if (context.stopRequested())
        return document; // nobody will use it
    // Also for a document without root, so that its const queries never
    // have to build anything later.
    document->rebuildCache();
    const QRectF view = document->viewBox();
    for (const ParseContext::LeftOutCandidate &candidate : std::as_const(context.leftOutCandidates)) {
        if (!outlineBounds(candidate.element, candidate.element->absoluteTransform()).intersects(view))
            continue; // off the drawing: it would not show anyway
        if (candidate.paintServer.isEmpty()) {
            ++context.blendModes[candidate.element->style.mixBlendMode];
            continue;
        }
        const SVGElement *server = document->getElementById(candidate.paintServer);
        const QString tag = server ? server->tagName : QString();
        if (tag == u"linearGradient" || tag == u"radialGradient")
            ++context.gradientPaints;
        else if (tag == u"pattern")
            ++context.patternPaints;
    }
    fillLazyCaches(*document, context);

    if (reader.hasError() && readError)
        *readError = reader.errorString();
    return document;
}

std::shared_ptr<SVGElement> SVGParser::parseElement(QXmlStreamReader &reader, SVGElement *parent,
                                                    ParseContext &context, int depth)
{
    if (context.stopRequested()) {
        reader.raiseError(QString::fromLatin1(StoppedMessage));
        return nullptr;
    }
    if (depth > MaxNestingDepth) {
        // Skipping is iterative inside the reader; nothing of this subtree is kept.
        context.nestingTooDeep = true;
        reader.skipCurrentElement();
        return nullptr;
    }

    const QStringView name = reader.name();
    std::shared_ptr<SVGElement> element = createElement(name);
    const QXmlStreamAttributes attributes = reader.attributes();
    const auto length = [&](const char *attribute) {
        return parseLengthValue(attributes.value(QLatin1StringView(attribute)));
    };

    switch (element->type) {
    case SVGElementType::Path: {
        auto *path = static_cast<SVGPath *>(element.get());
        if (attributes.hasAttribute(QLatin1StringView("d")))
            path->d = attributes.value(QLatin1StringView("d")).toString();
        break;
    }
    case SVGElementType::Rect: {
        auto *rect = static_cast<SVGRect *>(element.get());
        rect->x = length("x");
        rect->y = length("y");
        rect->width = length("width");
        rect->height = length("height");
        rect->rx = length("rx");
        rect->ry = length("ry");
        break;
    }
    case SVGElementType::Circle: {
        auto *circle = static_cast<SVGCircle *>(element.get());
        circle->cx = length("cx");
        circle->cy = length("cy");
        circle->r = length("r");
        break;
    }
    case SVGElementType::Ellipse: {
        auto *ellipse = static_cast<SVGEllipse *>(element.get());
        ellipse->cx = length("cx");
        ellipse->cy = length("cy");
        ellipse->rx = length("rx");
        ellipse->ry = length("ry");
        break;
    }
    case SVGElementType::Line: {
        auto *line = static_cast<SVGLine *>(element.get());
        line->x1 = length("x1");
        line->y1 = length("y1");
        line->x2 = length("x2");
        line->y2 = length("y2");
        break;
    }
    case SVGElementType::Polyline:
        static_cast<SVGPolyline *>(element.get())->points =
            parsePoints(attributes.value(QLatin1StringView("points")).toString());
        break;
    case SVGElementType::Polygon:
        static_cast<SVGPolygon *>(element.get())->points =
            parsePoints(attributes.value(QLatin1StringView("points")).toString());
        break;
    case SVGElementType::Use: {
        auto *use = static_cast<SVGUseElement *>(element.get());
        use->x = length("x");
        use->y = length("y");
        use->width = length("width");
        use->height = length("height");
        QString href = attributeOrAlternative(attributes, QLatin1StringView("href"),
                                              QLatin1StringView("xlink:href"))
                           .toString();
        if (href.startsWith(u'#'))
            href.remove(0, 1);
        use->href = href;
        break;
    }
    case SVGElementType::Image: {
        auto *image = static_cast<SVGImageElement *>(element.get());
        image->x = length("x");
        image->y = length("y");
        image->width = length("width");
        image->height = length("height");
        image->href = imageHref(attributes).toString();
        image->image = decodeEmbeddedImage(image->href, context);
        const QRegularExpressionMatch match = clipReferenceExpression().match(
            attributes.value(QLatin1StringView("clip-path")));
        if (match.hasMatch())
            image->clipPathId = match.captured(1);
        break;
    }
    case SVGElementType::Group: {
        const QRegularExpressionMatch match = clipReferenceExpression().match(
            attributes.value(QLatin1StringView("clip-path")));
        if (match.hasMatch())
            static_cast<SVGGroup *>(element.get())->clipPathId = match.captured(1);
        break;
    }
    default:
        break;
    }

    // The style starts from the parent's, so the element is linked first.
    parent->addChild(element);
    parseAttributes(attributes, element.get(), context);

    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::StartElement)
            parseElement(reader, element.get(), context, depth + 1);
    }
    return element;
}

void SVGParser::parseAttributes(const QXmlStreamAttributes &attributes, SVGElement *element, ParseContext &context)
{
    if (attributes.hasAttribute(QLatin1StringView("id")))
        element->id = attributes.value(QLatin1StringView("id")).toString();
    else
        element->id = QStringLiteral("auto_%1").arg(m_autoIdCounter++);

    if (attributes.hasAttribute(QLatin1StringView("transform")))
        element->transform =
            parseTransform(attributes.value(QLatin1StringView("transform")).toString());

    element->style = parseStyle(attributes, element->parent ? element->parent->style : SVGStyle());

    // What of it will not be drawn as the drawing asks, for the note a
    // partly drawn drawing gets.
    if (!isPaintedInPlace(element))
        return;
    if (element->style.mixBlendMode != u"normal")
        context.leftOutCandidates.append({element, QString()});
    QString fill = paintServerId(attributes.value(QLatin1StringView("fill")));
    QString stroke = paintServerId(attributes.value(QLatin1StringView("stroke")));
    for (QStringView part : attributes.value(QLatin1StringView("style")).tokenize(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon < 0 || part.indexOf(u':', colon + 1) >= 0)
            continue;
        const QStringView name = part.first(colon).trimmed();
        if (name == u"fill")
            fill = paintServerId(part.sliced(colon + 1));
        else if (name == u"stroke")
            stroke = paintServerId(part.sliced(colon + 1));
    }
    if (!fill.isEmpty())
        context.leftOutCandidates.append({element, fill});
    if (!stroke.isEmpty() && stroke != fill)
        context.leftOutCandidates.append({element, stroke});
}

SVGStyle SVGParser::parseStyle(const QXmlStreamAttributes &attributes, const SVGStyle &base)
{
    SVGStyle style = base;
    // Not inherited: a group's opacity applies to the group as a whole.
    style.opacity = 1.0;
    style.mixBlendMode = QStringLiteral("normal");
    const auto has = [&](const char *name) { return attributes.hasAttribute(QLatin1StringView(name)); };
    const auto value = [&](const char *name) { return attributes.value(QLatin1StringView(name)); };

    if (has("fill"))
        applyPaint(style.fillColor, style.hasFill, value("fill"), &SVGParser::parseColor);
    if (has("stroke"))
        applyPaint(style.strokeColor, style.hasStroke, value("stroke"), &SVGParser::parseColor);
    if (has("stroke-width"))
        style.strokeWidth = parseLengthValue(value("stroke-width"));
    if (has("opacity"))
        style.opacity = std::clamp(toNumber(value("opacity")), 0.0, 1.0);
    if (has("fill-opacity"))
        style.fillOpacity = toNumber(value("fill-opacity"));
    if (has("stroke-opacity"))
        style.strokeOpacity = toNumber(value("stroke-opacity"));
    if (has("fill-rule"))
        style.fillRule = value("fill-rule").toString();
    if (has("stroke-linecap")) {
        const QStringView cap = value("stroke-linecap");
        style.lineCap = cap == u"round" ? Qt::RoundCap : cap == u"square" ? Qt::SquareCap : Qt::FlatCap;
    }
    if (has("stroke-linejoin")) {
        const QStringView join = value("stroke-linejoin");
        style.lineJoin =
            join == u"round" ? Qt::RoundJoin : join == u"bevel" ? Qt::BevelJoin : Qt::MiterJoin;
    }
    if (has("stroke-miterlimit"))
        style.miterLimit = toNumber(value("stroke-miterlimit"));
    if (has("display"))
        style.display = value("display").toString();
    if (has("mix-blend-mode"))
        style.mixBlendMode = value("mix-blend-mode").trimmed().toString();

    const QStringView declarations = value("style");
    if (declarations.isEmpty())
        return style;
    for (QStringView part : declarations.tokenize(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        // Exactly two pieces: one colon.
        if (colon < 0 || part.indexOf(u':', colon + 1) >= 0)
            continue;
        const QStringView name = part.first(colon).trimmed();
        const QStringView text = part.sliced(colon + 1).trimmed();
        if (name == u"fill")
            applyPaint(style.fillColor, style.hasFill, text, &SVGParser::parseColor);
        else if (name == u"stroke")
            applyPaint(style.strokeColor, style.hasStroke, text, &SVGParser::parseColor);
        else if (name == u"stroke-width")
            style.strokeWidth = parseLengthValue(text);
        else if (name == u"opacity")
            style.opacity = std::clamp(toNumber(text), 0.0, 1.0);
        else if (name == u"fill-opacity")
            style.fillOpacity = toNumber(text);
        else if (name == u"stroke-opacity")
            style.strokeOpacity = toNumber(text);
        else if (name == u"fill-rule")
            style.fillRule = text.toString();
        else if (name == u"display")
            style.display = text.toString();
        else if (name == u"mix-blend-mode")
            style.mixBlendMode = text.toString();
    }
    // An empty value asks for nothing other than the usual.
    if (style.mixBlendMode.isEmpty())
        style.mixBlendMode = QStringLiteral("normal");
    return style;
}

QColor SVGParser::parseColor(QStringView text)
{
    text = text.trimmed();
    if (text.isEmpty() || text == u"none" || text.startsWith(u"url("))
        return QColor();

    const QColor named = QColor::fromString(text);
    if (named.isValid())
        return named;

    QRegularExpressionMatch match = colorRgbExpression().match(text);
    if (match.hasMatch()) {
        int channels[3];
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            channels[i] = match.capturedView(i + 1).toInt(&ok);
            if (!ok || channels[i] < 0 || channels[i] > 255)
                return QColor();
        }
        return QColor(channels[0], channels[1], channels[2]);
    }

    match = colorPercentExpression().match(text);
    if (match.hasMatch()) {
        // Out-of-range percentages are clamped rather than producing an
        // extended-range colour.
        const auto channel = [&](int i) {
            return std::clamp(toNumber(match.capturedView(i)) / 100.0, 0.0, 1.0);
        };
        return QColor::fromRgbF(float(channel(1)), float(channel(2)), float(channel(3)));
    }
    return QColor();
}

double SVGParser::parseLengthValue(QStringView text)
{
    // ^([+-]?[\d.]+(?:e[+-]?\d+)?), matched by hand; units after the number are ignored.
    text = text.trimmed();
    if (text.isEmpty())
        return 0;
    qsizetype pos = 0;
    if (text[pos] == u'+' || text[pos] == u'-')
        ++pos;
    const qsizetype mantissaStart = pos;
    while (pos < text.size() && (isAsciiDigit(text[pos]) || text[pos] == u'.'))
        ++pos;
    if (pos == mantissaStart)
        return 0;
    if (pos < text.size() && text[pos] == u'e') {
        qsizetype exponent = pos + 1;
        if (exponent < text.size() && (text[exponent] == u'+' || text[exponent] == u'-'))
            ++exponent;
        if (exponent < text.size() && isAsciiDigit(text[exponent])) {
            while (exponent < text.size() && isAsciiDigit(text[exponent]))
                ++exponent;
            pos = exponent;
        }
    }
    return toNumber(text.first(pos));
}

void SVGParser::buildPaths(SVGElement *element, ParseContext &context)
{
    if (context.stopRequestedSometimes())
        return;
    switch (element->type) {
    case SVGElementType::Path: {
        auto *path = static_cast<SVGPath *>(element);
        path->path = parsePath(path->d);
        path->isClosed = !path->path.isEmpty()
            && (path->d.contains(u'z') || path->d.contains(u'Z'));
        break;
    }
    case SVGElementType::Rect: {
        auto *rect = static_cast<SVGRect *>(element);
        QPainterPath outline;
        const QRectF bounds(rect->x, rect->y, rect->width, rect->height);
        if (rect->rx > 0 || rect->ry > 0)
            outline.addRoundedRect(bounds, rect->rx, rect->ry, Qt::AbsoluteSize);
        else
            outline.addRect(bounds);
        rect->path = outline;
        rect->isClosed = true;
        break;
    }
    case SVGElementType::Circle: {
        auto *circle = static_cast<SVGCircle *>(element);
        QPainterPath outline;
        outline.addEllipse(QPointF(circle->cx, circle->cy), circle->r, circle->r);
        circle->path = outline;
        circle->isClosed = true;
        break;
    }
    case SVGElementType::Ellipse: {
        auto *ellipse = static_cast<SVGEllipse *>(element);
        QPainterPath outline;
        outline.addEllipse(QPointF(ellipse->cx, ellipse->cy), ellipse->rx, ellipse->ry);
        ellipse->path = outline;
        ellipse->isClosed = true;
        break;
    }
    case SVGElementType::Line: {
        auto *line = static_cast<SVGLine *>(element);
        QPainterPath outline;
        outline.moveTo(line->x1, line->y1);
        outline.lineTo(line->x2, line->y2);
        line->path = outline;
        line->isClosed = false;
        break;
    }
    case SVGElementType::Polyline:
    case SVGElementType::Polygon: {
        const bool polygon = element->type == SVGElementType::Polygon;
        const QList<QPointF> &points = polygon ? static_cast<SVGPolygon *>(element)->points
                                               : static_cast<SVGPolyline *>(element)->points;
        QPainterPath outline;
        if (!points.isEmpty()) {
            outline.moveTo(points.first());
            for (qsizetype i = 1; i < points.size(); ++i)
                outline.lineTo(points[i]);
            if (polygon)
                outline.closeSubpath();
        }
        element->path = outline;
        element->isClosed = polygon;
        break;
    }
    default:
        break;
    }

    element->path.setFillRule(fillRuleOf(element->style));

    for (const auto &child : std::as_const(element->children))
        buildPaths(child.get(), context);

    if (element->type == SVGElementType::ClipPath) {
        QPainterPath combined;
        for (const auto &child : std::as_const(element->children)) {
            if (!child->path.isEmpty())
                combined.addPath(child->transform.map(child->path));
        }
        static_cast<SVGClipPathElement *>(element)->clipPath = combined;
    }
}

void SVGParser::resolveUseElements(SVGElement *element, SVGDocument *document, ParseContext &context)
{
    if (context.stopRequestedSometimes())
        return;
    if (element->type == SVGElementType::Use) {
        auto *use = static_cast<SVGUseElement *>(element);
        if (use->resolved || use->href.isEmpty())
            return;
        const SVGElement *target = document->getElementById(use->href);
        if (!target)
            return;

        // Every use may copy a large outline; cap the total so that a small
        // file cannot multiply one outline into unbounded memory and work.
        const qint64 elements = target->path.elementCount();
        if (context.useOutlineElements + elements > MaxUseOutlineElements) {
            context.useBudgetExceeded = true;
            return;
        }
        context.useOutlineElements += elements;

        // The used shape keeps its own transform inside the use.
        use->path = target->transform.map(target->path);
        use->isClosed = target->isClosed;
        if (use->x != 0 || use->y != 0)
            use->path.translate(use->x, use->y);

        const SVGStyle baseline = use->parent ? use->parent->style : SVGStyle();
        const SVGStyle &source = target->style;
        if (use->style.fillColor == baseline.fillColor && use->style.hasFill == baseline.hasFill) {
            use->style.fillColor = source.fillColor;
            use->style.hasFill = source.hasFill;
            use->style.fillOpacity = source.fillOpacity;
            use->style.fillRule = source.fillRule;
        }
        if (use->style.strokeColor == baseline.strokeColor
            && use->style.hasStroke == baseline.hasStroke) {
            use->style.strokeColor = source.strokeColor;
            use->style.hasStroke = source.hasStroke;
            use->style.strokeWidth = source.strokeWidth;
            use->style.strokeOpacity = source.strokeOpacity;
            use->style.lineCap = source.lineCap;
            use->style.lineJoin = source.lineJoin;
            use->style.miterLimit = source.miterLimit;
        }
        // The copy is drawn with the target's opacity inside the use's own.
        use->style.opacity *= source.opacity;

        use->path.setFillRule(fillRuleOf(source));
        use->resolved = true;
    }

    for (const auto &child : std::as_const(element->children))
        resolveUseElements(child.get(), document, context);
}

// A drawing inside the drawing is parsed and rendered here, at its own size,
// like the drawing around it (the platform's SVG reader takes minutes over
// a long path). It is read with the document's context: what it holds counts
// against the document's limits.
QImage SVGParser::renderEmbeddedDrawing(const QByteArray &bytes, ParseContext &context)
{
    ++context.drawingDepth;
    SVGParser nested;
    QString readError;
    const std::shared_ptr<SVGDocument> document = nested.read(bytes, context, &readError);
    --context.drawingDepth;
    if (context.stopped)
        return QImage();
    if (!document || !document->root) {
        ++context.embeddedDrawingsLeftOut[readError.isEmpty() ? QStringLiteral("it holds no SVG drawing")
                                                              : QStringLiteral("it cannot be read (%1)").arg(readError)];
        return QImage();
    }
    // Drawn with what was read, and said so.
    if (!readError.isEmpty())
        ++context.embeddedDrawingsReadInPart[readError];
    const QSizeF natural = document->size();
    if (!(natural.width() >= 1) || !(natural.height() >= 1) || !(natural.width() < 65536)
        || !(natural.height() < 65536)) {
        ++context.embeddedDrawingsLeftOut[QStringLiteral("its size is not between 1 and 65,535 units a side")];
        return QImage();
    }
    const QSize size = natural.toSize();
    const qint64 bytesNeeded = qint64(size.width()) * size.height() * 4;
    if (context.embeddedImageBytes + bytesNeeded > MaxEmbeddedImageBytes) {
        context.imageBudgetExceeded = true;
        return QImage();
    }
    SVGRenderer renderer;
    if (context.stop)
        renderer.setStopCheck(*context.stop);
    QImage image = renderer.renderToImage(document.get(), size, Qt::transparent);
    if (renderer.wasStopped())
        context.stopped = true;
    else if (image.isNull())
        ++context.embeddedDrawingsLeftOut[renderer.errorString().isEmpty()
                                              ? QStringLiteral("it cannot be drawn at %1 x %2 pixels").arg(size.width()).arg(size.height())
                                              : renderer.errorString()];
    context.embeddedImageBytes += image.sizeInBytes();
    return image;
}

QImage SVGParser::decodeEmbeddedImage(const QString &href, ParseContext &context)
{
    const auto decoded = context.decodedImages.constFind(href);
    if (decoded != context.decodedImages.cend())
        return *decoded;
    // Past the depth drawings are rendered to, nothing is drawn; the same
    // drawing nearer the top is still drawn there.
    const bool drawing = isEmbeddedDrawing(href);
    if (drawing && context.drawingDepth >= MaxEmbeddedDrawingDepth) {
        // Counted once, though the same drawing nearer the top is drawn there.
        if (!context.tooDeepDrawings.contains(href)) {
            context.tooDeepDrawings.insert(href);
            ++context.embeddedDrawingsLeftOut[QStringLiteral("drawings are drawn only %1 levels deep").arg(MaxEmbeddedDrawingDepth)];
        }
        return QImage();
    }
    QByteArray bytes;
    if (!embeddedPictureBytes(href, &bytes))
        return QImage();

    // Whatever comes of it, a drawing is read once: a second reference
    // neither parses it again nor spends the limits twice.
    if (drawing) {
        const QImage image = renderEmbeddedDrawing(bytes, context);
        context.decodedImages.insert(href, image);
        return image;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);

    // Check the decoded size before decoding: a tiny compressed picture can
    // claim a huge raster.
    const QSize size = reader.size();
    if (size.isValid()) {
        const int depth = std::max(32, int(QImage::toPixelFormat(reader.imageFormat()).bitsPerPixel()));
        const qint64 bytesNeeded = qint64(size.width()) * size.height() * (depth / 8);
        if (context.embeddedImageBytes + bytesNeeded > MaxEmbeddedImageBytes) {
            context.imageBudgetExceeded = true;
            return QImage();
        }
    }
    if (context.embeddedImageBytes >= MaxEmbeddedImageBytes) {
        context.imageBudgetExceeded = true;
        return QImage();
    }

    QImage image = reader.read();
    if (image.isNull()) {
        ++context.picturesNotDecoded;
        if (context.pictureError.isEmpty()) {
            const qint64 limitBytes = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
            context.pictureError =
                size.isValid() && limitBytes > 0 && qint64(size.width()) * size.height() * 4 > limitBytes
                    ? QStringLiteral("a %1 x %2 picture is larger than the %3 MB a picture may take")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(QImageReader::allocationLimit())
                    : reader.errorString();
        }
    }
    context.embeddedImageBytes += image.sizeInBytes();
    context.decodedImages.insert(href, image);
    return image;
}
