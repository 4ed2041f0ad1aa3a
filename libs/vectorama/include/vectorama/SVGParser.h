#pragma once

#include "vectorama/SVGDocument.h"
#include "vectorama/StopCheck.h"

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTransform>

#include <memory>
#include <optional>

class QXmlStreamReader;
class QXmlStreamAttributes;

// Reads SVG text into an SVGDocument. Failure is reported by results: a null
// document from parseFile, a document without root when no svg element was
// found, and errorString() for the reason.
class SVGParser {
public:
    // Elements nested deeper than this are skipped with their content, so that
    // hostile input cannot exhaust the stack of the recursive steps.
    static constexpr int MaxNestingDepth = 256;
    // Total number of outline elements that `use` references may copy, and
    // the total bytes of decoded embedded pictures, per document: the
    // drawings embedded in it, at any depth, share them.
    static constexpr qint64 MaxUseOutlineElements = 4'000'000;
    static constexpr qint64 MaxEmbeddedImageBytes = qint64(512) * 1024 * 1024;
    // Drawings embedded in drawings are rendered this many levels deep.
    static constexpr int MaxEmbeddedDrawingDepth = 2;

    SVGParser() = default;

    std::shared_ptr<SVGDocument> parseFile(const QString &path);
    std::shared_ptr<SVGDocument> parse(const QByteArray &data);
    // What the last parse could not read, one line for each kind of
    // problem; empty when it read everything.
    QString errorString() const { return m_errorString; }
    // What the last parse read but the renderer does not draw, one line for
    // each kind (gradients, patterns, blend modes, text, filters, masks,
    // markers, dashes, style sheets, nested drawings, linked pictures and
    // the like), also inside embedded drawings, and how a drawing that
    // gives no size of its own is shown; empty when the drawing is drawn
    // as written.
    QStringList notDrawn() const { return m_notDrawn; }
    // Asked between elements and within every few hundred kilobytes of the
    // text and of embedded pictures; once it answers true the parse ends early,
    // wasStopped() is true and the document must not be used.
    void setStopCheck(StopCheck stop) { m_stop = std::move(stop); }
    bool wasStopped() const { return m_stopped; }

    // The number of elements a parse of `data` reads, the drawings embedded
    // in it included (each distinct one once, as a parse reads them), counted
    // without building anything; once past `limit` counting stops and the
    // result is limit + 1. `stop` is asked as a parse asks it; once it
    // answers true the count ends with -1.
    static qint64 countElements(const QByteArray &data, qint64 limit, const StopCheck &stop = {});

    static QPainterPath parsePath(const QString &d);
    static QList<QPointF> parsePoints(const QString &text);
    static QTransform parseTransform(const QString &text);
    // A length attribute as elements read it, in user units: a number, or
    // a number in px, mm, cm, in, pt or pc (at 96 pixels per inch); for a
    // length relative to something else (%, em, ex, other units) the number
    // as written; 0 when there is none.
    static double parseLengthValue(QStringView text);

private:
    struct ParseContext;

    // The document of `data`, read under `context`; the XML reader's error,
    // if any, goes to `readError`.
    std::shared_ptr<SVGDocument> read(const QByteArray &data, ParseContext &context, QString *readError);
    std::shared_ptr<SVGElement> parseElement(QXmlStreamReader &reader, SVGElement *parent,
                                             ParseContext &context, int depth);
    void parseAttributes(const QXmlStreamAttributes &attributes, SVGElement *element, ParseContext &context);
    // Whether the element's conditions (requiredExtensions, requiredFeatures,
    // systemLanguage) hold.
    static bool conditionsHold(const QXmlStreamAttributes &attributes);
    // Hides every child of a switch but the one it draws.
    static void chooseSwitchChild(SVGElement *group, ParseContext &context);
    // The style of `element` from its attributes and its parent's style;
    // also takes its clip path and notes what of it is not drawn.
    static void parseStyle(const QXmlStreamAttributes &attributes, SVGElement *element, ParseContext &context);
    static QColor parseColor(QStringView text);
    // Which side of the viewport a length in percent is a part of.
    enum class Axis { X, Y, Diagonal };
    // A length in user units; one in percent of the viewport, or relative to
    // what is not known here, sets `percent` or `relative` when it cannot be
    // resolved and gives its number as written. Nothing for text that holds
    // no length.
    static std::optional<double> lengthOf(QStringView text, Axis axis, const ParseContext &context, bool *percent,
                                          bool *relative);
    void buildPaths(SVGElement *element, ParseContext &context);
    void resolveUseElements(SVGElement *element, SVGDocument *document, ParseContext &context);
    // The style of a use's copy of `target`: `around` (the use's), with what
    // the target sets itself (`own`, its set properties) over it.
    static SVGStyle repeatedStyle(const SVGStyle &around, const SVGElement &target, quint32 own);
    // The outline of every clip path, once uses have theirs.
    static void buildClipOutlines(SVGDocument &document, ParseContext &context);
    // Elements clipped by a clip path in units of their bounds, or by one
    // made of text or of a use of a group, are drawn unclipped, and noted.
    static void leaveOutClips(SVGDocument &document, ParseContext &context);
    // Counts what of a read document is not drawn as asked, and gives paint
    // references to nothing the colour written after them.
    static void resolveLeftOut(SVGDocument &document, ParseContext &context);
    static QImage renderEmbeddedDrawing(const QByteArray &bytes, ParseContext &context);
    static QImage decodeEmbeddedImage(const QString &href, ParseContext &context);

    QString m_errorString;
    QStringList m_notDrawn;
    quint32 m_autoIdCounter = 0;
    StopCheck m_stop;
    bool m_stopped = false;
};
