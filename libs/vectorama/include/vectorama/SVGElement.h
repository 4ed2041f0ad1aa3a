#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringView>
#include <QTransform>

#include <memory>

// Element kinds; the numbers are part of the library's interface.
enum class SVGElementType : qint32 {
    Root = 0,
    Group = 1,
    Path = 2,
    Rect = 3,
    Circle = 4,
    Ellipse = 5,
    Line = 6,
    Polyline = 7,
    Polygon = 8,
    Defs = 9,
    ClipPath = 10,
    Image = 11,
    Use = 12,
    Other = 13,
};

// Presentation style of one element; every element carries its own copy.
// An element starts from its parent's style, except for `opacity` and
// `mixBlendMode`, which belong to the element alone: a group's opacity
// applies to the group drawn as a whole.
//
// A fill or stroke of `currentColor` is held as the colour it gives here
// (in `fillColor` or `strokeColor`) and marked, so that an element below
// that sets `color` of its own gets its own colour.
struct SVGStyle {
    QColor fillColor = QColor(0, 0, 0, 255);
    bool hasFill = true;
    QColor strokeColor = QColor(Qt::transparent);
    bool hasStroke = false;
    double strokeWidth = 1.0;
    double opacity = 1.0;
    double fillOpacity = 1.0;
    double strokeOpacity = 1.0;
    QString fillRule = QStringLiteral("nonzero");
    // How a shape in a clip path fills it: "nonzero" or "evenodd".
    QString clipRule = QStringLiteral("nonzero");
    Qt::PenCapStyle lineCap = Qt::FlatCap;
    Qt::PenJoinStyle lineJoin = Qt::MiterJoin;
    double miterLimit = 4.0;
    QString display = QStringLiteral("inline");
    // "visible", "hidden" or "collapse": a hidden element is not painted,
    // though what it holds may be visible again.
    QString visibility = QStringLiteral("visible");
    // The colour that `currentColor` stands for.
    QColor color = QColor(0, 0, 0, 255);
    bool fillIsCurrentColor = false;
    bool strokeIsCurrentColor = false;
    // "normal", or the blend mode the drawing asks for; an element with any
    // other is left out, since it is not drawn as asked.
    QString mixBlendMode = QStringLiteral("normal");
    // paint-order: the stroke is painted under the fill.
    bool strokeBeforeFill = false;
};

// How a box (a view box, or a picture's pixels) is fitted into a viewport
// (preserveAspectRatio): stretched to it, or kept at its aspect, either
// whole inside it ("meet") or covering it ("slice"), placed by the
// alignment on each axis.
struct SVGAspectRatio {
    enum class Align { Min, Mid, Max };
    bool stretch = false; // "none"
    Align x = Align::Mid;
    Align y = Align::Mid;
    bool slice = false;

    // The value of a preserveAspectRatio attribute; the usual one
    // (xMidYMid meet) for text that is not one.
    static SVGAspectRatio parse(QStringView text);
    // Maps `box` into `viewport`; the identity when either is empty.
    QTransform fit(const QRectF &box, const QRectF &viewport) const;
};

// Base of all element kinds. Fields are public: the parser fills them, the
// renderer and the texturing tool read them directly.
class SVGElement {
public:
    SVGElement() = default;
    SVGElement(const SVGElement &) = default;
    SVGElement(SVGElement &&) = default;
    SVGElement &operator=(const SVGElement &) = default;
    SVGElement &operator=(SVGElement &&) = default;
    virtual ~SVGElement();

    SVGElementType type = SVGElementType::Other;
    QString id;
    QString tagName;
    SVGStyle style;
    QTransform transform;
    SVGElement *parent = nullptr;
    QList<std::shared_ptr<SVGElement>> children;
    QPainterPath path;
    bool isClosed = false;
    bool isVirtualLoop = false;
    // The id named by its clip-path, empty when there is none.
    QString clipPathId;

    // Maps the element's own coordinates to the root's coordinates.
    QTransform absoluteTransform() const;
    void addChild(std::shared_ptr<SVGElement> child);
    // The id, or a stable "element_<hex>" name for elements without one.
    QString effectiveId() const;
    bool isInsideDefsOrClipPath() const;
    QRectF localBounds() const;

protected:
    SVGElement(SVGElementType elementType, const QString &tag) : type(elementType), tagName(tag) {}
};

class SVGRoot : public SVGElement {
public:
    SVGRoot() : SVGElement(SVGElementType::Root, QStringLiteral("svg")) {}
    // In user units (pixels); 0 when not given in absolute units.
    double width = 0;
    double height = 0;
    QRectF viewBox;
    bool hasViewBox = false;
    // How the view box is fitted into the width and height.
    SVGAspectRatio aspectRatio;
    // For a drawing that gives no size of its own (no usable view box, width
    // or height): the bounds of what it draws, which then stand for its
    // view box; empty otherwise.
    QRectF drawnBounds;
};

// A group, or an element drawn as one: a link ("a") or a "switch", whose
// children other than the one it chose are not displayed.
class SVGGroup : public SVGElement {
public:
    SVGGroup() : SVGElement(SVGElementType::Group, QStringLiteral("g")) {}
};

class SVGPath : public SVGElement {
public:
    SVGPath() : SVGElement(SVGElementType::Path, QStringLiteral("path")) {}
    QString d;
};

class SVGRect : public SVGElement {
public:
    SVGRect() : SVGElement(SVGElementType::Rect, QStringLiteral("rect")) {}
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double rx = 0;
    double ry = 0;
};

class SVGCircle : public SVGElement {
public:
    SVGCircle() : SVGElement(SVGElementType::Circle, QStringLiteral("circle")) {}
    double cx = 0;
    double cy = 0;
    double r = 0;
};

class SVGEllipse : public SVGElement {
public:
    SVGEllipse() : SVGElement(SVGElementType::Ellipse, QStringLiteral("ellipse")) {}
    double cx = 0;
    double cy = 0;
    double rx = 0;
    double ry = 0;
};

class SVGLine : public SVGElement {
public:
    SVGLine() : SVGElement(SVGElementType::Line, QStringLiteral("line")) {}
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
};

class SVGPolyline : public SVGElement {
public:
    SVGPolyline() : SVGElement(SVGElementType::Polyline, QStringLiteral("polyline")) {}
    QList<QPointF> points;
};

class SVGPolygon : public SVGElement {
public:
    SVGPolygon() : SVGElement(SVGElementType::Polygon, QStringLiteral("polygon")) {}
    QList<QPointF> points;
};

class SVGClipPathElement : public SVGElement {
public:
    SVGClipPathElement() : SVGElement(SVGElementType::ClipPath, QStringLiteral("clipPath")) {}
    // Union of the outlines of the displayed shapes and uses among the
    // direct children, each under its own transform, then under the clip
    // path's own: in the coordinates of the element it clips. Empty when
    // none has an outline: such a clip path lets nothing through.
    QPainterPath clipPath;
    // What it holds cannot be drawn here (its outlines are in units of the
    // clipped element's bounds, or it is made of text or of a use of a
    // group): the elements it clips are drawn without it.
    bool leftOut = false;
};

class SVGImageElement : public SVGElement {
public:
    SVGImageElement() : SVGElement(SVGElementType::Image, QStringLiteral("image")) {}
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    QString href;
    QImage image;
    // How the picture is fitted into its box.
    SVGAspectRatio aspectRatio;

    // The box the picture is fitted into: x, y, width and height, a width or
    // height not above 0 being the picture's own in pixels.
    QRectF box() const;
    // Where the picture's pixels go, in the element's coordinates; it
    // reaches beyond box() when the picture is fitted to cover it (and
    // is cut there).
    QRectF pictureRect() const;
};

class SVGUseElement : public SVGElement {
public:
    SVGUseElement() : SVGElement(SVGElementType::Use, QStringLiteral("use")) {}
    QString href;
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool resolved = false;
};
