#include "vectorama/SVGParser.h"
#include "vectorama/SVGRenderer.h"

#include "Outlines.h"
#include "PaintedBounds.h"
#include "SVGValues.h"
#include "StopCheckedBuffer.h"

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
#include <optional>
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
    int styleSheets = 0;
    // Elements left out or drawn without something they ask for, by kind.
    enum class LeftOut {
        Text,
        NestedDrawing,
        ForeignContent,
        UseOfGroup,
        LinkedPicture,
        Filter,
        Mask,
        Markers,
        Dashes,
        ClipInObjectUnits,
        ClipOfText,
        PercentLength,
        RelativeLength,
        PaintServer,
        BlendMode,
    };
    QMap<LeftOut, int> leftOut;
    // Drawings that give no size of their own, shown at the bounds of what
    // they draw.
    QList<QSizeF> sizedByContent;
    // Elements that will not be drawn as the drawing asks, per document
    // being read: a paint server they refer to (resolved once the whole
    // document is known), a blend mode, or one of the kinds above. They
    // count once their outlines are built, where they are displayed, and
    // those with an outline only where it reaches into the drawing's view.
    struct LeftOutCandidate {
        const SVGElement *element;
        LeftOut kind;
        QString paintServer; // for a paint server: its id
        bool stroke = false; // for a paint server: the stroke's, not the fill's
        QColor fallback;     // for a paint server: the colour given after it
    };
    QList<LeftOutCandidate> leftOutCandidates;
    // The document's viewport in user units, for lengths in percent; empty
    // while it is not known. Whether its root has a viewBox attribute.
    QSizeF viewport;
    bool viewBoxGiven = false;
    // Elements whose conditions (requiredExtensions, requiredFeatures,
    // systemLanguage) fail.
    QSet<const SVGElement *> failedConditions;
    // Clip paths in units of the bounds of what they clip.
    QSet<const SVGElement *> clipsInObjectUnits;
    // The properties elements with an id set themselves (OwnProperty bits):
    // a use takes those of the element it repeats, and the others from
    // around the use.
    QHash<const SVGElement *, quint32> ownProperties;
    // Where each element's entries are in leftOutCandidates, while uses are
    // resolved.
    QMultiHash<const SVGElement *, qsizetype> leftOutByElement;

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

QStringView attributeOrAlternative(const QXmlStreamAttributes &attributes, QLatin1StringView name,
                                   QLatin1StringView alternative)
{
    const QStringView value = attributes.value(name);
    return value.isEmpty() ? attributes.value(alternative) : value;
}

// The id a paint value refers to ("url(#id)" with or without a fallback
// colour after it) and that colour; an empty id for any other value.
QString paintServerId(QStringView value, QColor *fallback = nullptr)
{
    value = value.trimmed();
    if (!value.startsWith(u"url("))
        return {};
    const QRegularExpressionMatch match = clipReferenceExpression().match(value);
    if (!match.hasMatch())
        return {};
    if (fallback) {
        const QStringView rest = value.sliced(match.capturedEnd(0)).trimmed();
        *fallback = rest == u"none" ? QColor(Qt::transparent) : SVGValues::color(rest);
    }
    return match.captured(1);
}

// Whether the renderer paints the element where it stands: inside the root
// and groups only, never inside definitions or clip paths, displayed, and
// (for what is not a group) visible.
bool isShownInPlace(const SVGElement *element)
{
    if (element->type != SVGElementType::Root && element->type != SVGElementType::Group
        && !PaintedBounds::isVisible(element->style))
        return false;
    for (const SVGElement *at = element; at; at = at->parent) {
        if (at->style.display == u"none")
            return false;
        if (at != element && at->type != SVGElementType::Root && at->type != SVGElementType::Group)
            return false;
    }
    return true;
}

// The bounds of the outlines of `element` and of the elements in it, with
// their strokes, in the coordinates `toTarget` maps them to; pictures
// count whether or not they could be read.
QRectF outlineBounds(const SVGElement *element, const QTransform &toTarget)
{
    QRectF bounds;
    if (!element->path.isEmpty()) {
        const double reach = PaintedBounds::paintsStroke(element->style) ? PaintedBounds::strokeReach(element->style) : 0.0;
        bounds = toTarget.mapRect(element->path.controlPointRect().adjusted(-reach, -reach, reach, reach));
    }
    if (element->type == SVGElementType::Image) {
        const auto *image = static_cast<const SVGImageElement *>(element);
        bounds |= toTarget.mapRect(QRectF(image->x, image->y, image->width, image->height));
    }
    for (const auto &child : std::as_const(element->children))
        bounds |= outlineBounds(child.get(), child->transform * toTarget);
    return bounds;
}

// Whether what `element` outlines reaches into `view`; a line along its
// edge counts.
bool reachesInto(const SVGElement *element, const QRectF &view)
{
    const QRectF bounds = outlineBounds(element, element->absoluteTransform());
    return !bounds.isNull() && bounds.left() <= view.right() && bounds.right() >= view.left() && bounds.top() <= view.bottom()
           && bounds.bottom() >= view.top();
}

// Gives a paint that refers to nothing the colour written after the
// reference, on `element` and on what inherited it.
void applyFallbackPaint(SVGElement *element, bool stroke, const QColor &colour,
                        const QSet<std::pair<const SVGElement *, bool>> &ownPaintServers)
{
    // The paint of a reference to nothing: off, and no colour (see parseStyle).
    const auto unresolved = [stroke](const SVGStyle &style) {
        return stroke ? !style.hasStroke && !style.strokeColor.isValid() : !style.hasFill && !style.fillColor.isValid();
    };
    if (!unresolved(element->style))
        return;
    const bool none = colour.alpha() == 0 && colour == QColor(Qt::transparent);
    (stroke ? element->style.strokeColor : element->style.fillColor) = colour;
    (stroke ? element->style.hasStroke : element->style.hasFill) = !none;
    // What inherited the reference takes the colour too.
    for (const auto &child : std::as_const(element->children)) {
        if (!ownPaintServers.contains({child.get(), stroke}))
            applyFallbackPaint(child.get(), stroke, colour, ownPaintServers);
    }
}

QString elementCount(int count)
{
    return count == 1 ? QStringLiteral("1 element") : QStringLiteral("%1 elements").arg(QLocale().toString(count));
}

Qt::FillRule fillRuleOf(const SVGStyle &style)
{
    return style.fillRule == QLatin1String("evenodd") ? Qt::OddEvenFill : Qt::WindingFill;
}

// Elements of SVG's namespace, or of none (drawings that name none are
// read as SVG, as other programs read them).
bool isSvgNamespace(QStringView uri)
{
    return uri.isEmpty() || uri == u"http://www.w3.org/2000/svg";
}

std::shared_ptr<SVGElement> createElement(QStringView name)
{
    if (name == u"g")
        return std::make_shared<SVGGroup>();
    // A link, and a switch of which one child is drawn, are drawn as groups.
    if (name == u"a" || name == u"switch") {
        auto group = std::make_shared<SVGGroup>();
        group->tagName = name.toString();
        return group;
    }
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
// A stop ends the count where it is (`stopped` tells).
void countElementsInto(const QByteArray &data, int drawingDepth, qint64 limit, QSet<QString> &seenDrawings,
                       qint64 &count, const StopCheck &stop, bool &stopped)
{
    StopCheckedBuffer input(data, &stop);
    QXmlStreamReader xml(&input);
    while (!xml.atEnd() && count <= limit && !stopped && !input.stopped()) {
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
        countElementsInto(bytes, drawingDepth + 1, limit, seenDrawings, count, stop, stopped);
    }
    if (input.stopped())
        stopped = true;
}

} // namespace

qint64 SVGParser::countElements(const QByteArray &data, qint64 limit, const StopCheck &stop)
{
    QSet<QString> seenDrawings;
    qint64 count = 0;
    bool stopped = false;
    countElementsInto(data, 0, limit, seenDrawings, count, stop, stopped);
    return stopped ? -1 : std::min(count, limit + 1);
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
    using LeftOut = ParseContext::LeftOut;
    const std::pair<LeftOut, const char *> leftOutLines[] = {
        {LeftOut::Text, "Text is not drawn: %1 left out"},
        {LeftOut::NestedDrawing, "Nested drawings (svg elements within the drawing) are not drawn: %1 left out"},
        {LeftOut::ForeignContent, "Foreign content (foreignObject) is not drawn: %1 left out"},
        {LeftOut::UseOfGroup, "Use elements that repeat a group, symbol, picture or drawing are not drawn: %1 left out"},
        {LeftOut::LinkedPicture, "Pictures linked by file name or address are not drawn: %1 left out"},
        {LeftOut::Filter, "Filters are not drawn: %1 drawn without their filter"},
        {LeftOut::Mask, "Masks are not drawn: %1 drawn without their mask"},
        {LeftOut::Markers, "Markers are not drawn: %1 drawn without their markers"},
        {LeftOut::Dashes, "Dashed strokes are not drawn: %1 stroked solid"},
        {LeftOut::ClipInObjectUnits, "Clip paths in units of the clipped element's bounds are not drawn: %1 drawn unclipped"},
        {LeftOut::ClipOfText, "Clip paths made of text or of repeated groups are not drawn: %1 drawn unclipped"},
        {LeftOut::PercentLength, "Lengths in percent of a drawing that gives no size are not drawn as written: %1 "
                                 "with such lengths read as plain numbers"},
        {LeftOut::RelativeLength, "Lengths in em, ex or other relative units are not drawn as written: %1 with such "
                                  "lengths read as plain numbers"},
    };
    for (const auto &[kind, line] : leftOutLines) {
        if (const int count = context.leftOut.value(kind); count > 0)
            m_notDrawn += QString::fromLatin1(line).arg(elementCount(count));
    }
    if (context.styleSheets > 0) {
        m_notDrawn += context.styleSheets == 1
                          ? QStringLiteral("Style sheets are not read: what the drawing's style element sets is not drawn")
                          : QStringLiteral("Style sheets are not read: what the drawing's %1 style elements set is not drawn")
                                .arg(QLocale().toString(context.styleSheets));
    }
    for (const QSizeF &size : std::as_const(context.sizedByContent)) {
        m_notDrawn += QStringLiteral("The drawing gives no size of its own (no view box, and no width and height in "
                                     "absolute units): it is shown at the bounds of what it draws, %1 x %2")
                          .arg(QLocale().toString(size.width(), 'g', 6), QLocale().toString(size.height(), 'g', 6));
    }
    return document;
}

std::shared_ptr<SVGDocument> SVGParser::read(const QByteArray &data, ParseContext &context, QString *readError)
{
    // This document's paint references alone: a drawing embedded in it
    // resolves its own in its own read.
    const QList<ParseContext::LeftOutCandidate> outerCandidates = std::exchange(context.leftOutCandidates, {});
    const QSizeF outerViewport = std::exchange(context.viewport, QSizeF());
    const bool outerViewBoxGiven = std::exchange(context.viewBoxGiven, false);
    const QHash<const SVGElement *, quint32> outerOwnProperties = std::exchange(context.ownProperties, {});
    const auto restoreOuter = qScopeGuard([&] {
        context.ownProperties = outerOwnProperties;
        context.leftOutCandidates = outerCandidates;
        context.viewport = outerViewport;
        context.viewBoxGiven = outerViewBoxGiven;
    });
    auto document = std::make_shared<SVGDocument>();
    // Read through a buffer that asks the stop check, so that a stop within
    // one long element (a big picture in an attribute) ends the read there.
    StopCheckedBuffer input(data, context.stop);
    QXmlStreamReader reader(&input);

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
        // A size in absolute units; anything else (a percentage, a relative
        // unit, none, not positive) gives none.
        const auto side = [&attributes](const char *name) {
            const std::optional<SVGValues::Length> length = SVGValues::length(attributes.value(QLatin1StringView(name)));
            return length && length->unit == SVGValues::LengthUnit::User && length->value > 0 ? length->value : 0.0;
        };
        root->width = side("width");
        root->height = side("height");
        const QStringView viewBox = attributes.value(QLatin1StringView("viewBox"));
        context.viewBoxGiven = attributes.hasAttribute(QLatin1StringView("viewBox"));
        if (!viewBox.isEmpty()) {
            const QStringList parts =
                viewBox.toString().split(viewBoxSeparatorExpression(), Qt::SkipEmptyParts);
            if (parts.size() >= 4) {
                root->viewBox = QRectF(toNumber(parts[0]), toNumber(parts[1]), toNumber(parts[2]),
                                       toNumber(parts[3]));
                root->hasViewBox = true;
            }
        }
        root->aspectRatio = SVGAspectRatio::parse(attributes.value(QLatin1StringView("preserveAspectRatio")));
        if (attributes.hasAttribute(QLatin1StringView("id")))
            root->id = attributes.value(QLatin1StringView("id")).toString();
        // Lengths in percent are parts of the view box, or of the width and
        // height; of a drawing that gives neither they cannot be known.
        document->root = root;
        const QSizeF viewBoxSize = root->viewBox.size();
        context.viewport = root->hasViewBox && viewBoxSize.width() > 0 && viewBoxSize.height() > 0
                                   && std::isfinite(viewBoxSize.width()) && std::isfinite(viewBoxSize.height())
                               ? viewBoxSize
                               : document->size();
        // The root's presentation attributes and style are inherited as a
        // group's are; a blend mode has nothing below the drawing to blend with.
        parseStyle(attributes, root.get(), context);
        root->style.mixBlendMode = QStringLiteral("normal");
        context.leftOutCandidates.removeIf([&root](const ParseContext::LeftOutCandidate &candidate) {
            return candidate.kind == ParseContext::LeftOut::BlendMode && candidate.element == root.get();
        });

        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::EndElement && reader.name() == u"svg")
                break;
            if (token == QXmlStreamReader::StartElement)
                parseElement(reader, root.get(), context, 1);
        }
    }
    if (input.stopped())
        context.stopped = true;

    if (document->root && !context.stopped) {
        buildPaths(document->root.get(), context);
        if (!context.stopRequested())
            document->rebuildCache();
        if (!context.stopRequested()) {
            for (qsizetype i = 0; i < context.leftOutCandidates.size(); ++i)
                context.leftOutByElement.insert(context.leftOutCandidates[i].element, i);
            resolveUseElements(document->root.get(), document.get(), context);
            context.leftOutByElement.clear();
        }
        // Clip paths take the outlines of the uses in them too.
        if (!context.stopRequested())
            buildClipOutlines(*document, context);
    }
    if (context.stopRequested())
        return document; // nobody will use it
    if (document->root)
        leaveOutClips(*document, context);
    // Also for a document without root, so that its const queries never
    // have to build anything later.
    document->rebuildCache();
    if (document->root && document->size().isEmpty() && !context.viewBoxGiven) {
        // Nothing says how large it is: the bounds of what it draws do. (A
        // view box that is given but cannot be used is refused instead.)
        SVGRoot *root = document->root.get();
        const QRectF drawn = PaintedBounds::of(root, QTransform(), PaintedBounds::Strokes::Exact);
        if (drawn.width() > 0 && drawn.height() > 0 && std::isfinite(drawn.width()) && std::isfinite(drawn.height())) {
            root->drawnBounds = drawn;
            if (context.drawingDepth == 0)
                context.sizedByContent += drawn.size();
        }
    }
    resolveLeftOut(*document, context);
    fillLazyCaches(*document, context);

    if (reader.hasError() && readError)
        *readError = reader.errorString();
    return document;
}

void SVGParser::leaveOutClips(SVGDocument &document, ParseContext &context)
{
    using LeftOut = ParseContext::LeftOut;
    QHash<const SVGElement *, LeftOut> leftOut;
    for (const SVGElement *clip : std::as_const(context.clipsInObjectUnits))
        leftOut.insert(clip, LeftOut::ClipInObjectUnits);
    context.clipsInObjectUnits.clear();
    const QList<SVGElement *> elements = document.allElements();
    for (const SVGElement *element : elements) {
        if (element->type == SVGElementType::ClipPath && static_cast<const SVGClipPathElement *>(element)->leftOut
            && !leftOut.contains(element))
            leftOut.insert(element, LeftOut::ClipOfText);
    }
    if (leftOut.isEmpty())
        return;
    // The renderer clips by the first clip path of an id.
    QHash<QString, const SVGElement *> firstClipPath;
    for (const SVGElement *element : elements) {
        if (element->type == SVGElementType::ClipPath && !firstClipPath.contains(element->id))
            firstClipPath.insert(element->id, element);
    }
    for (const SVGElement *element : elements) {
        if (element->clipPathId.isEmpty())
            continue;
        const auto kind = leftOut.constFind(firstClipPath.value(element->clipPathId));
        if (kind != leftOut.cend())
            context.leftOutCandidates.append({element, *kind, {}, false, {}});
    }
    // Their outlines are in units of each element's bounds, or they are
    // made of what is not drawn: the elements are drawn unclipped, and it
    // is said, rather than clipped to a speck or to nothing.
    for (auto it = leftOut.cbegin(); it != leftOut.cend(); ++it)
        const_cast<SVGClipPathElement *>(static_cast<const SVGClipPathElement *>(it.key()))->leftOut = true;
}

void SVGParser::resolveLeftOut(SVGDocument &document, ParseContext &context)
{
    using LeftOut = ParseContext::LeftOut;
    const QRectF view = document.viewBox();
    // Paints that refer to something of their own, which a fallback of an
    // element around them does not replace.
    QSet<std::pair<const SVGElement *, bool>> ownPaintServers;
    for (const ParseContext::LeftOutCandidate &candidate : std::as_const(context.leftOutCandidates)) {
        if (candidate.kind == LeftOut::PaintServer)
            ownPaintServers.insert({candidate.element, candidate.stroke});
    }
    for (const ParseContext::LeftOutCandidate &candidate : std::as_const(context.leftOutCandidates)) {
        const SVGElement *element = candidate.element;
        if (candidate.kind == LeftOut::PaintServer) {
            const SVGElement *server = document.getElementById(candidate.paintServer);
            if (!server) {
                // Nothing of that id: the colour given after it, if any, as
                // other programs draw it.
                if (candidate.fallback.isValid())
                    applyFallbackPaint(const_cast<SVGElement *>(element), candidate.stroke, candidate.fallback, ownPaintServers);
                continue;
            }
            if (!isShownInPlace(element) || !reachesInto(element, view))
                continue;
            if (server->tagName == u"linearGradient" || server->tagName == u"radialGradient")
                ++context.gradientPaints;
            else if (server->tagName == u"pattern")
                ++context.patternPaints;
            continue;
        }
        if (!isShownInPlace(element))
            continue;
        // Elements with an outline count where it reaches into the view;
        // those that have none here (text, nested drawings) wherever they are.
        const bool hasOutline = candidate.kind != LeftOut::Text && candidate.kind != LeftOut::NestedDrawing
                                && candidate.kind != LeftOut::ForeignContent && candidate.kind != LeftOut::UseOfGroup;
        if (hasOutline && !reachesInto(element, view))
            continue; // off the drawing: it would not show anyway
        if (candidate.kind == LeftOut::Dashes && element->type != SVGElementType::Root
            && element->type != SVGElementType::Group && !PaintedBounds::paintsStroke(element->style))
            continue;
        if (candidate.kind == LeftOut::BlendMode)
            ++context.blendModes[element->style.mixBlendMode];
        else
            ++context.leftOut[candidate.kind];
    }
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

    // An element of another XML namespace is no SVG element, whatever its
    // name: it is kept (the texturing tool counts it) and draws nothing.
    const bool svg = isSvgNamespace(reader.namespaceUri());
    const QString name = svg ? reader.name().toString() : QString();
    std::shared_ptr<SVGElement> element = createElement(name);
    if (!svg)
        element->tagName = reader.qualifiedName().toString();
    const QXmlStreamAttributes attributes = reader.attributes();
    bool percentLength = false;
    bool relativeLength = false;
    const auto length = [&](const char *attribute, Axis axis) {
        return lengthOf(attributes.value(QLatin1StringView(attribute)), axis, context, &percentLength, &relativeLength)
            .value_or(0.0);
    };
    const auto has = [&](const char *attribute) { return attributes.hasAttribute(QLatin1StringView(attribute)); };

    switch (element->type) {
    case SVGElementType::Path: {
        auto *path = static_cast<SVGPath *>(element.get());
        if (has("d"))
            path->d = attributes.value(QLatin1StringView("d")).toString();
        break;
    }
    case SVGElementType::Rect: {
        auto *rect = static_cast<SVGRect *>(element.get());
        rect->x = length("x", Axis::X);
        rect->y = length("y", Axis::Y);
        rect->width = length("width", Axis::X);
        rect->height = length("height", Axis::Y);
        rect->rx = length("rx", Axis::X);
        rect->ry = length("ry", Axis::Y);
        // One radius given stands for both.
        const bool rx = has("rx") && attributes.value(QLatin1StringView("rx")).trimmed() != u"auto";
        const bool ry = has("ry") && attributes.value(QLatin1StringView("ry")).trimmed() != u"auto";
        if (rx && !ry)
            rect->ry = rect->rx;
        else if (ry && !rx)
            rect->rx = rect->ry;
        break;
    }
    case SVGElementType::Circle: {
        auto *circle = static_cast<SVGCircle *>(element.get());
        circle->cx = length("cx", Axis::X);
        circle->cy = length("cy", Axis::Y);
        circle->r = length("r", Axis::Diagonal);
        break;
    }
    case SVGElementType::Ellipse: {
        auto *ellipse = static_cast<SVGEllipse *>(element.get());
        ellipse->cx = length("cx", Axis::X);
        ellipse->cy = length("cy", Axis::Y);
        ellipse->rx = length("rx", Axis::X);
        ellipse->ry = length("ry", Axis::Y);
        // One radius given stands for both.
        const bool rx = has("rx") && attributes.value(QLatin1StringView("rx")).trimmed() != u"auto";
        const bool ry = has("ry") && attributes.value(QLatin1StringView("ry")).trimmed() != u"auto";
        if (rx && !ry)
            ellipse->ry = ellipse->rx;
        else if (ry && !rx)
            ellipse->rx = ellipse->ry;
        break;
    }
    case SVGElementType::Line: {
        auto *line = static_cast<SVGLine *>(element.get());
        line->x1 = length("x1", Axis::X);
        line->y1 = length("y1", Axis::Y);
        line->x2 = length("x2", Axis::X);
        line->y2 = length("y2", Axis::Y);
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
        use->x = length("x", Axis::X);
        use->y = length("y", Axis::Y);
        use->width = length("width", Axis::X);
        use->height = length("height", Axis::Y);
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
        image->x = length("x", Axis::X);
        image->y = length("y", Axis::Y);
        image->width = length("width", Axis::X);
        image->height = length("height", Axis::Y);
        image->href = imageHref(attributes).toString();
        image->aspectRatio = SVGAspectRatio::parse(attributes.value(QLatin1StringView("preserveAspectRatio")));
        image->image = decodeEmbeddedImage(image->href, context);
        break;
    }
    default:
        break;
    }

    // The style starts from the parent's, so the element is linked first.
    parent->addChild(element);
    parseAttributes(attributes, element.get(), context);

    using LeftOut = ParseContext::LeftOut;
    const auto leftOut = [&](LeftOut kind) { context.leftOutCandidates.append({element.get(), kind, {}, false, {}}); };
    if (percentLength)
        leftOut(LeftOut::PercentLength);
    if (relativeLength)
        leftOut(LeftOut::RelativeLength);
    if (element->type == SVGElementType::Image) {
        const QString &href = static_cast<const SVGImageElement *>(element.get())->href;
        if (!href.isEmpty() && !href.startsWith(QLatin1StringView("data:image/")))
            leftOut(LeftOut::LinkedPicture);
    } else if (element->type == SVGElementType::Other) {
        if (name == u"text")
            leftOut(LeftOut::Text);
        else if (name == u"svg")
            leftOut(LeftOut::NestedDrawing);
        else if (name == u"foreignObject")
            leftOut(LeftOut::ForeignContent);
    } else if (element->type == SVGElementType::ClipPath
               && attributes.value(QLatin1StringView("clipPathUnits")).trimmed() == u"objectBoundingBox") {
        context.clipsInObjectUnits.insert(element.get());
    }
    if (!conditionsHold(attributes)) {
        // Not drawn, and passed over by a switch around it.
        element->style.display = QStringLiteral("none");
        context.failedConditions.insert(element.get());
    }

    bool styleSheet = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement)
            break;
        if (token == QXmlStreamReader::StartElement)
            parseElement(reader, element.get(), context, depth + 1);
        else if (token == QXmlStreamReader::Characters && name == u"style" && !reader.isWhitespace())
            styleSheet = true;
    }
    if (styleSheet)
        ++context.styleSheets;
    if (element->type == SVGElementType::Group && name == u"switch")
        chooseSwitchChild(element.get(), context);
    return element;
}

bool SVGParser::conditionsHold(const QXmlStreamAttributes &attributes)
{
    // No extension is known here (as other programs read it, an empty list
    // asks for none). Of the features, foreign content (Extensibility) is
    // not drawn here; the others are passed as other programs pass them.
    if (!attributes.value(QLatin1StringView("requiredExtensions")).trimmed().isEmpty()
        || attributes.value(QLatin1StringView("requiredFeatures")).contains(QLatin1StringView("#Extensibility")))
        return false;
    if (!attributes.hasAttribute(QLatin1StringView("systemLanguage")))
        return true;
    // One of the languages the user reads, or its primary part ("en" for
    // "en-GB").
    const QStringList spoken = QLocale::system().uiLanguages();
    for (QStringView wanted : attributes.value(QLatin1StringView("systemLanguage")).tokenize(u',')) {
        wanted = wanted.trimmed();
        for (const QString &language : spoken) {
            if (language.compare(wanted, Qt::CaseInsensitive) == 0
                || (language.startsWith(wanted, Qt::CaseInsensitive) && language.size() > wanted.size()
                    && language[wanted.size()] == u'-'))
                return true;
        }
    }
    return false;
}

void SVGParser::chooseSwitchChild(SVGElement *group, ParseContext &context)
{
    // The first child whose conditions hold is drawn, none of the others.
    bool chosen = false;
    for (const auto &child : std::as_const(group->children)) {
        const bool describes = child->tagName == u"title" || child->tagName == u"desc" || child->tagName == u"metadata";
        if (describes)
            continue;
        if (!chosen && !context.failedConditions.contains(child.get()))
            chosen = true;
        else
            child->style.display = QStringLiteral("none");
    }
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

    parseStyle(attributes, element, context);
}

namespace {

// What an element's properties ask for beyond its style.
struct PropertyNotes {
    struct Paint {
        QString server;
        QColor fallback;
    };
    Paint fill, stroke;
    bool filter = false;
    bool mask = false;
    bool markers = false;
    bool dashes = false;
    bool relativeLength = false;
    bool percentLength = false;
};

// A stroke-dasharray that draws dashes: a list of lengths not all 0.
bool drawsDashes(QStringView value)
{
    value = value.trimmed();
    if (value.isEmpty() || value == u"none" || value == u"inherit")
        return false;
    const QString list = value.toString().replace(u',', u' ');
    for (QStringView part : QStringView(list).tokenize(u' ', Qt::SkipEmptyParts)) {
        const std::optional<SVGValues::Length> length = SVGValues::length(part.trimmed());
        if (length && length->value > 0)
            return true;
    }
    return false;
}

// A reference to something drawn with the element ("url(...)").
bool refersToSomething(QStringView value)
{
    return value.trimmed().startsWith(u"url(");
}

// The text of a style attribute without its comments ("/* ... */"); a
// comment that is not closed runs to the end. Quoted strings are kept as
// they are.
QString withoutComments(QStringView text)
{
    if (!text.contains(u"/*"))
        return text.toString();
    QString out;
    out.reserve(text.size());
    QChar quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (!quote.isNull()) {
            out += c;
            if (c == u'\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            quote = c;
            out += c;
        } else if (c == u'/' && i + 1 < text.size() && text[i + 1] == u'*') {
            const qsizetype end = text.indexOf(u"*/", i + 2);
            i = end < 0 ? text.size() : end + 1;
            // A comment separates what is on either side of it.
            out += u' ';
        } else {
            out += c;
        }
    }
    return out;
}

// paint-order: whether the stroke is painted before the fill; nothing for
// a value that is not one. What it does not name follows in the usual
// order (fill, stroke, markers).
std::optional<bool> strokeBeforeFill(QStringView value)
{
    if (value == u"normal")
        return false;
    const QString words = value.toString().simplified();
    QList<QStringView> order;
    for (QStringView word : QStringView(words).tokenize(u' ', Qt::SkipEmptyParts)) {
        if ((word != u"fill" && word != u"stroke" && word != u"markers") || order.contains(word))
            return std::nullopt;
        order.append(word);
    }
    if (order.isEmpty())
        return std::nullopt;
    const qsizetype fill = order.indexOf(u"fill");
    const qsizetype stroke = order.indexOf(u"stroke");
    // Named ones come first; of two not named, fill before stroke.
    return stroke >= 0 && (fill < 0 || stroke < fill);
}

} // namespace

namespace {

// The properties a use takes from the element it repeats when that element
// sets them itself.
enum OwnProperty : quint32 {
    OwnFill = 1u << 0,
    OwnFillOpacity = 1u << 1,
    OwnFillRule = 1u << 2,
    OwnStroke = 1u << 3,
    OwnStrokeWidth = 1u << 4,
    OwnStrokeOpacity = 1u << 5,
    OwnLineCap = 1u << 6,
    OwnLineJoin = 1u << 7,
    OwnMiterLimit = 1u << 8,
    OwnVisibility = 1u << 9,
    OwnColor = 1u << 10,
    OwnPaintOrder = 1u << 11,
    OwnDisplay = 1u << 12,
    OwnClipRule = 1u << 13,
};

} // namespace

void SVGParser::parseStyle(const QXmlStreamAttributes &attributes, SVGElement *element, ParseContext &context)
{
    SVGStyle style = element->parent ? element->parent->style : SVGStyle();
    // Not inherited: a group's opacity applies to the group as a whole.
    style.opacity = 1.0;
    style.mixBlendMode = QStringLiteral("normal");
    PropertyNotes notes;

    // "fill" and "stroke": none turns the paint off, currentColor follows
    // `color`, a paint server turns it off until the document is known, a
    // colour sets it; anything else is not a paint and leaves it as it was
    // (false).
    const auto applyPaint = [](QStringView value, QColor &color, bool &enabled, bool &current, PropertyNotes::Paint &paint) {
        value = value.trimmed();
        paint = {};
        if (value == u"none") {
            enabled = false;
            current = false;
            color = QColor(Qt::transparent);
        } else if (value.compare(u"currentColor", Qt::CaseInsensitive) == 0) {
            enabled = true;
            current = true;
        } else if (value.startsWith(u"url(")) {
            enabled = false;
            current = false;
            color = QColor();
            paint.server = paintServerId(value, &paint.fallback);
        } else if (const QColor parsed = SVGValues::color(value); parsed.isValid()) {
            enabled = true;
            current = false;
            color = parsed;
        } else {
            return false;
        }
        return true;
    };
    quint32 own = 0;
    const auto apply = [&](QStringView name, QStringView value) {
        value = value.trimmed();
        if (value == u"inherit")
            return; // the parent's, as it is
        if (name == u"fill") {
            if (applyPaint(value, style.fillColor, style.hasFill, style.fillIsCurrentColor, notes.fill))
                own |= OwnFill;
        } else if (name == u"stroke") {
            if (applyPaint(value, style.strokeColor, style.hasStroke, style.strokeIsCurrentColor, notes.stroke))
                own |= OwnStroke;
        } else if (name == u"stroke-width") {
            bool percent = false, relative = false;
            const std::optional<double> width = lengthOf(value, Axis::Diagonal, context, &percent, &relative);
            if (width && *width >= 0) {
                style.strokeWidth = *width;
                notes.percentLength |= percent;
                notes.relativeLength |= relative;
                own |= OwnStrokeWidth;
            }
        } else if (name == u"opacity" || name == u"fill-opacity" || name == u"stroke-opacity") {
            if (const std::optional<double> opacity = SVGValues::opacity(value)) {
                (name == u"opacity" ? style.opacity : name == u"fill-opacity" ? style.fillOpacity : style.strokeOpacity) = *opacity;
                own |= name == u"fill-opacity" ? OwnFillOpacity : name == u"stroke-opacity" ? OwnStrokeOpacity : 0u;
            }
        } else if (name == u"fill-rule" || name == u"clip-rule") {
            if (value == u"nonzero" || value == u"evenodd") {
                (name == u"fill-rule" ? style.fillRule : style.clipRule) = value.toString();
                own |= name == u"fill-rule" ? OwnFillRule : OwnClipRule;
            }
        } else if (name == u"stroke-linecap") {
            if (value == u"round" || value == u"square" || value == u"butt") {
                style.lineCap = value == u"round" ? Qt::RoundCap : value == u"square" ? Qt::SquareCap : Qt::FlatCap;
                own |= OwnLineCap;
            }
        } else if (name == u"stroke-linejoin") {
            if (value == u"round" || value == u"bevel" || value == u"miter" || value == u"miter-clip" || value == u"arcs") {
                style.lineJoin = value == u"round" ? Qt::RoundJoin : value == u"bevel" ? Qt::BevelJoin : Qt::MiterJoin;
                own |= OwnLineJoin;
            }
        } else if (name == u"stroke-miterlimit") {
            const std::optional<SVGValues::Length> limit = SVGValues::length(value);
            if (limit && limit->unit == SVGValues::LengthUnit::User && limit->value >= 1) {
                style.miterLimit = limit->value;
                own |= OwnMiterLimit;
            }
        } else if (name == u"display") {
            style.display = value.toString();
            own |= OwnDisplay;
        } else if (name == u"visibility") {
            if (value == u"visible" || value == u"hidden" || value == u"collapse") {
                style.visibility = value.toString();
                own |= OwnVisibility;
            }
        } else if (name == u"color") {
            if (const QColor color = SVGValues::color(value); color.isValid()) {
                style.color = color;
                own |= OwnColor;
            }
        } else if (name == u"paint-order") {
            if (const std::optional<bool> strokeFirst = strokeBeforeFill(value)) {
                style.strokeBeforeFill = *strokeFirst;
                own |= OwnPaintOrder;
            }
        } else if (name == u"mix-blend-mode") {
            style.mixBlendMode = value.toString();
        } else if (name == u"clip-path") {
            const QRegularExpressionMatch match = clipReferenceExpression().match(value);
            element->clipPathId = match.hasMatch() ? match.captured(1) : QString();
        } else if (name == u"filter") {
            notes.filter = refersToSomething(value);
        } else if (name == u"mask") {
            notes.mask = refersToSomething(value);
        } else if (name == u"marker-start" || name == u"marker-mid" || name == u"marker-end" || name == u"marker") {
            notes.markers |= refersToSomething(value);
        } else if (name == u"stroke-dasharray") {
            notes.dashes = drawsDashes(value);
        }
    };

    // The presentation attributes (each sets a property of its own, so
    // their order does not matter), then the style attribute's declarations
    // in order: the style attribute wins, and a later declaration over an
    // earlier one.
    for (const QXmlStreamAttribute &attribute : attributes) {
        if (attribute.prefix().isEmpty() && attribute.name() != u"style")
            apply(attribute.name(), attribute.value());
    }
    QString lowerName;
    const QString declarations = withoutComments(attributes.value(QLatin1StringView("style")));
    for (QStringView part : QStringView(declarations).tokenize(u';', Qt::SkipEmptyParts)) {
        const qsizetype colon = part.indexOf(u':');
        if (colon < 0)
            continue;
        QStringView name = part.first(colon).trimmed();
        QStringView value = part.sliced(colon + 1).trimmed();
        if (value.endsWith(QLatin1StringView("!important"), Qt::CaseInsensitive))
            value = value.chopped(10).trimmed();
        // Property names are read in any case.
        if (std::any_of(name.begin(), name.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; })) {
            lowerName = name.toString().toLower();
            name = lowerName;
        }
        apply(name, value);
    }
    // An empty value asks for nothing other than the usual.
    if (style.mixBlendMode.isEmpty())
        style.mixBlendMode = QStringLiteral("normal");
    if (style.fillIsCurrentColor)
        style.fillColor = style.color;
    if (style.strokeIsCurrentColor)
        style.strokeColor = style.color;
    element->style = style;
    if (own != 0 && attributes.hasAttribute(QLatin1StringView("id")))
        context.ownProperties.insert(element, own);

    // What of it will not be drawn as the drawing asks, for the note a
    // partly drawn drawing gets.
    using LeftOut = ParseContext::LeftOut;
    const auto note = [&](bool asked, LeftOut kind) {
        if (asked)
            context.leftOutCandidates.append({element, kind, {}, false, {}});
    };
    note(style.mixBlendMode != u"normal", LeftOut::BlendMode);
    note(notes.filter, LeftOut::Filter);
    note(notes.mask, LeftOut::Mask);
    note(notes.markers, LeftOut::Markers);
    note(notes.dashes, LeftOut::Dashes);
    note(notes.percentLength, LeftOut::PercentLength);
    note(notes.relativeLength, LeftOut::RelativeLength);
    if (!notes.fill.server.isEmpty())
        context.leftOutCandidates.append({element, LeftOut::PaintServer, notes.fill.server, false, notes.fill.fallback});
    if (!notes.stroke.server.isEmpty())
        context.leftOutCandidates.append({element, LeftOut::PaintServer, notes.stroke.server, true, notes.stroke.fallback});
}

QColor SVGParser::parseColor(QStringView text)
{
    return SVGValues::color(text);
}

double SVGParser::parseLengthValue(QStringView text)
{
    const std::optional<SVGValues::Length> length = SVGValues::length(text);
    return length ? length->value : 0.0;
}

std::optional<double> SVGParser::lengthOf(QStringView text, Axis axis, const ParseContext &context, bool *percent,
                                          bool *relative)
{
    const std::optional<SVGValues::Length> length = SVGValues::length(text);
    if (!length)
        return std::nullopt;
    switch (length->unit) {
    case SVGValues::LengthUnit::User:
        return length->value;
    case SVGValues::LengthUnit::Relative:
        *relative = true;
        return length->value;
    case SVGValues::LengthUnit::Percent:
        break;
    }
    const QSizeF viewport = context.viewport;
    if (viewport.isEmpty()) {
        // A part of a size nobody gives: the number as written, and said.
        *percent = true;
        return length->value;
    }
    const double whole = axis == Axis::X ? viewport.width()
        : axis == Axis::Y                ? viewport.height()
                                         : std::sqrt((viewport.width() * viewport.width() + viewport.height() * viewport.height()) / 2);
    return length->value / 100 * whole;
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
}

void SVGParser::buildClipOutlines(SVGDocument &document, ParseContext &context)
{
    for (SVGElement *element : document.allElements()) {
        if (element->type != SVGElementType::ClipPath)
            continue;
        if (context.stopRequestedSometimes())
            return;
        auto *clip = static_cast<SVGClipPathElement *>(element);
        // Its shapes and uses that are displayed, each filled by its
        // clip-rule; anything else in it clips nothing. (Display is the
        // child's own: none on the clip path or around it, where the
        // children take it from here, changes nothing.)
        QList<QPainterPath> outlines;
        for (const auto &child : std::as_const(clip->children)) {
            if ((child->style.display == u"none" && clip->style.display != u"none") || !PaintedBounds::isVisible(child->style))
                continue;
            if (child->type == SVGElementType::Other && child->tagName == u"text") {
                clip->leftOut = true;
                break;
            }
            if (child->type == SVGElementType::Use && !static_cast<const SVGUseElement *>(child.get())->resolved
                && child->path.isEmpty()) {
                // A use that repeats a group, symbol or text is not drawn here.
                const SVGElement *target = document.getElementById(static_cast<const SVGUseElement *>(child.get())->href);
                if (target && (!target->children.isEmpty() || target->tagName == u"text")) {
                    clip->leftOut = true;
                    break;
                }
            }
            if (!Outlines::isOutlineKind(child->type) || child->path.isEmpty())
                continue;
            QPainterPath outline = child->transform.map(child->path);
            outline.setFillRule(child->style.clipRule == u"evenodd" ? Qt::OddEvenFill : Qt::WindingFill);
            outlines.append(outline);
        }
        clip->clipPath = clip->leftOut ? QPainterPath() : clip->transform.map(Outlines::united(outlines));
    }
}

SVGStyle SVGParser::repeatedStyle(const SVGStyle &around, const SVGElement &target, quint32 own)
{
    SVGStyle style = around;
    const SVGStyle &set = target.style;
    if (own & OwnColor)
        style.color = set.color;
    if (own & OwnFill) {
        style.fillColor = set.fillColor;
        style.hasFill = set.hasFill;
        style.fillIsCurrentColor = set.fillIsCurrentColor;
    }
    if (own & OwnStroke) {
        style.strokeColor = set.strokeColor;
        style.hasStroke = set.hasStroke;
        style.strokeIsCurrentColor = set.strokeIsCurrentColor;
    }
    if (own & OwnFillOpacity)
        style.fillOpacity = set.fillOpacity;
    if (own & OwnFillRule)
        style.fillRule = set.fillRule;
    if (own & OwnClipRule)
        style.clipRule = set.clipRule;
    if (own & OwnStrokeWidth)
        style.strokeWidth = set.strokeWidth;
    if (own & OwnStrokeOpacity)
        style.strokeOpacity = set.strokeOpacity;
    if (own & OwnLineCap)
        style.lineCap = set.lineCap;
    if (own & OwnLineJoin)
        style.lineJoin = set.lineJoin;
    if (own & OwnMiterLimit)
        style.miterLimit = set.miterLimit;
    if (own & OwnVisibility)
        style.visibility = set.visibility;
    if (own & OwnPaintOrder)
        style.strokeBeforeFill = set.strokeBeforeFill;
    if ((own & OwnDisplay) && set.display == u"none")
        style.display = set.display;
    // currentColor stands for the colour of where the copy is.
    if (style.fillIsCurrentColor)
        style.fillColor = style.color;
    if (style.strokeIsCurrentColor)
        style.strokeColor = style.color;
    // The copy is drawn with the element's opacity inside the use's own, and
    // with its blend mode.
    style.opacity = around.opacity * set.opacity;
    if (set.mixBlendMode != u"normal")
        style.mixBlendMode = set.mixBlendMode;
    return style;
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
        if (target->path.isEmpty() && (!target->children.isEmpty() || target->type == SVGElementType::Image)) {
            // Only outlines are copied: a group, symbol, picture or drawing
            // repeated is not drawn.
            context.leftOutCandidates.append({use, ParseContext::LeftOut::UseOfGroup, {}, false, {}});
            return;
        }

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

        // The copy is drawn as a child of the use: what the repeated element
        // sets itself holds, what it does not comes from the use (not from
        // where the element stands).
        const quint32 setInCopy = context.ownProperties.value(target);
        use->style = repeatedStyle(use->style, *target, setInCopy);
        // A use of this use repeats the copy, with what the copy sets.
        if (setInCopy != 0)
            context.ownProperties[use] |= setInCopy;
        use->path.setFillRule(fillRuleOf(use->style));
        // What of the repeated element is not drawn as asked is not drawn
        // in the copy either.
        for (const qsizetype at : context.leftOutByElement.values(target)) {
            ParseContext::LeftOutCandidate candidate = context.leftOutCandidates[at];
            candidate.element = use;
            context.leftOutByElement.insert(use, context.leftOutCandidates.size());
            context.leftOutCandidates.append(candidate);
        }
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
    // Taking a big picture out of its text takes a while too.
    if (context.stopRequested())
        return QImage();

    // Whatever comes of it, a drawing is read once: a second reference
    // neither parses it again nor spends the limits twice.
    if (drawing) {
        const QImage image = renderEmbeddedDrawing(bytes, context);
        context.decodedImages.insert(href, image);
        return image;
    }
    // A big picture takes a while to decode: the stop is asked meanwhile.
    StopCheckedBuffer buffer(bytes, context.stop);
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
    if (buffer.stopped()) {
        context.stopped = true; // nobody will use what was read
        return QImage();
    }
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
