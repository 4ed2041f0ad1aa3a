/*
 * Puts arbitrary input through the SVG parser, renderer and image class and tests properties that
 * must hold whatever the input is, so no expected output is needed. One entry point takes text and
 * tries the small attribute grammars; the other takes raw bytes and goes from parsing through the
 * tree, the element counts and the loops to rendering. Both return at the first broken rule, so
 * later steps can rely on the earlier ones having held. All state is local to a call, so one input
 * cannot affect the next.
 */
#pragma once

// Checks shared by the bounded random-input test and the libFuzzer targets:
// each runs one input through the library and returns an empty text when all
// invariants hold, otherwise what went wrong.

#include "vectorama/SVGImage.h"
#include "vectorama/SVGParser.h"
#include "vectorama/SVGRenderer.h"
#include "vectorama/TextureMapping.h"

#include <QImage>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>

namespace FuzzChecks {

inline bool finitePath(const QPainterPath &path)
{
    // Control points of curves are elements too, so they are tested along with the end points; an
    // empty path passes.
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (!std::isfinite(e.x) || !std::isfinite(e.y))
            return false;
    }
    return true;
}

// Path, point and transform syntax on one text.
inline QString checkSyntax(const QString &text)
{
    // Each cubic takes three path elements, so an arc adds at most 1 + 4 * 3 = 13. The extra
    // character in the bound leaves room for 13 elements even on empty text.
    const QPainterPath path = SVGParser::parsePath(text);
    // The most any character can add is one arc (a line and four cubic parts).
    if (path.elementCount() > 13 * (text.size() + 1))
        return QStringLiteral("path grew to %1 elements from %2 characters").arg(path.elementCount()).arg(text.size());
    if (!finitePath(path))
        return QStringLiteral("path holds a non-finite point");

    // A point needs two numbers, hence half the length: five characters such as "1 2 3" may give
    // at most 5 / 2 + 1 = 3 points.
    const QList<QPointF> points = SVGParser::parsePoints(text);
    if (points.size() > text.size() / 2 + 1)
        return QStringLiteral("%1 points from %2 characters").arg(points.size()).arg(text.size());
    for (const QPointF &p : points) {
        if (!std::isfinite(p.x()) || !std::isfinite(p.y()))
            return QStringLiteral("non-finite point");
    }

    // The result is dropped: this only exercises the transform parser on the same text.
    SVGParser::parseTransform(text);
    return QString();
}

// Depth in levels, counting the element itself: a leaf gives 1, a parent with one leaf gives 2.
inline int treeDepth(const SVGElement *element)
{
    int deepest = 0;
    for (const auto &child : element->children)
        deepest = std::max(deepest, treeDepth(child.get()));
    return deepest + 1;
}

// Walks depth first and passes the first problem up unchanged. The parent of the starting element
// itself is not tested.
inline QString checkTree(const SVGElement *element)
{
    for (const auto &child : element->children) {
        if (!child)
            return QStringLiteral("null child");
        if (child->parent != element)
            return QStringLiteral("child %1 has the wrong parent").arg(child->id);
        const QString problem = checkTree(child.get());
        if (!problem.isEmpty())
            return problem;
    }
    return QString();
}

// Parses, checks the document's invariants and renders it with textures on
// every loop, through the renderer and through SVGImage.
inline QString checkDocument(const QByteArray &data)
{
    SVGParser parser;
    const std::shared_ptr<SVGDocument> document = parser.parse(data);
    if (!document)
        return QStringLiteral("parse returned null");

    if (document->root) {
        const int depth = treeDepth(document->root.get());
        if (depth > SVGParser::MaxNestingDepth + 1)
            return QStringLiteral("tree depth %1 beyond the limit").arg(depth);
        const QString problem = checkTree(document->root.get());
        if (!problem.isEmpty())
            return problem;
    }

    const QList<SVGElement *> elements = document->allElements();
    // A set, so that the membership test for each loop below need not search the list.
    const QSet<SVGElement *> known(elements.begin(), elements.end());
    // The count before opening covers at least what was built, and stops
    // just past its limit.
    const qint64 counted = SVGParser::countElements(data, std::numeric_limits<qint64>::max() - 1);
    if (counted < elements.size())
        return QStringLiteral("%1 elements counted, %2 built").arg(counted).arg(elements.size());
    // With 10 elements, a limit of 3 must give 4 and a limit of 0 must give 1; with 2 elements, a
    // limit of 3 gives the full 2.
    for (const qint64 limit : {qint64(0), qint64(3)}) {
        if (SVGParser::countElements(data, limit) != std::min(counted, limit + 1))
            return QStringLiteral("the count to %1 is not cut at the limit").arg(limit);
    }
    // Stopped at some question, a read and a count end without harm, and
    // say so; a count that was not stopped counts as before.
    {
        // Between 1 and 7, taken from the input's length so that a failing input stops at the same
        // question again: 16 bytes give 16 % 7 + 1 = 3.
        const int stopAt = int(data.size() % 7) + 1;
        int asked = 0;
        SVGParser stopped;
        stopped.setStopCheck([&asked, stopAt] { return ++asked >= stopAt; });
        stopped.parse(data);
        // A short input may finish before the question that answers true is reached, and then
        // nothing is required here.
        if (asked >= stopAt && !stopped.wasStopped())
            return QStringLiteral("a read whose stop check answered true did not say it stopped");
        // The lambdas count through this variable by reference, so it must start again for the
        // second run.
        asked = 0;
        const qint64 stoppedCount =
            SVGParser::countElements(data, std::numeric_limits<qint64>::max() - 1, [&asked, stopAt] { return ++asked >= stopAt; });
        if (stoppedCount != (asked >= stopAt ? -1 : counted))
            return QStringLiteral("a count asked %1 times gave %2").arg(asked).arg(stoppedCount);
    }
    // The limit is held against the sum over all use elements of the document, not against each
    // one.
    qint64 useElements = 0;
    for (SVGElement *element : elements) {
        if (element->type == SVGElementType::Use)
            useElements += element->path.elementCount();
    }
    if (useElements > SVGParser::MaxUseOutlineElements)
        return QStringLiteral("use elements copied %1 outline elements").arg(useElements);

    TextureMappingManager manager;
    QImage texture(5, 3, QImage::Format_ARGB32_Premultiplied);
    texture.fill(Qt::blue);
    int index = 0;
    for (SVGElement *loop : document->loops()) {
        if (!loop->isClosed)
            return QStringLiteral("loop %1 is not closed").arg(loop->effectiveId());
        // Virtual loops need not be among the document's elements, but the document must recognise
        // their id.
        if (!known.contains(loop) && !(loop->isVirtualLoop && document->isVirtualLoop(loop->id)))
            return QStringLiteral("loop %1 is neither an element nor a virtual loop").arg(loop->effectiveId());
        TextureMapping mapping;
        mapping.image = texture;
        // Varies the mapping from loop to loop: index 4 gives rotation 68, horizontal scale 1.5
        // and offset 4.
        mapping.rotation = 17.0 * index;
        mapping.scaleX = 0.5 + index % 3;
        mapping.offsetX = index % 5;
        mapping.opacity = 0.7;
        manager.setMapping(loop->effectiveId(), mapping);
        ++index;
    }

    SVGRenderer renderer;
    // The renderer is given the manager's address, so the manager is declared first and outlives
    // it.
    renderer.setTextureMappings(&manager);
    int outlines = 0;
    renderer.setElementCallback([&outlines](SVGElement *, const QPainterPath &) { ++outlines; });
    const QImage image = renderer.renderToImage(document.get(), QSize(24, 16), Qt::transparent);
    if (image.size() != QSize(24, 16))
        return QStringLiteral("rendered image has the wrong size");

    SVGImage value(data, QSize(12, 9));
    // The size is only compared when there is a drawing, since input without one need not take the
    // requested size.
    if (!value.isRendered() || (value.hasSVG() && value.size() != QSize(12, 9)))
        return QStringLiteral("SVGImage did not render at its size");
    const SVGImage scaled = value.scaledSVG(QSize(10, 10), Qt::KeepAspectRatio);
    if (scaled.width() > 10 || scaled.height() > 10)
        return QStringLiteral("scaledSVG exceeded its box");
    return QString();
}

} // namespace FuzzChecks
