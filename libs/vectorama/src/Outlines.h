#pragma once

#include <QList>
#include <QPainterPath>
#include <QRectF>

#include "vectorama/SVGElement.h"

// Unions and intersections of outlines for clip paths. Qt's own path
// operations replace curves by lines half a unit apart, which shows on a
// drawing of a few units drawn large: these keep the curves' shape.
namespace Outlines {

// Outlines of more elements than this are not taken through Qt's path
// operations: they would take seconds.
constexpr qsizetype MaxFineElements = 20000;

QPainterPath rectangle(const QRectF &rect);

// The kinds of element that have an outline of their own: shapes, paths and
// uses of them.
bool isOutlineKind(SVGElementType type);

// Everything any of `outlines` covers, each under its own fill rule. Outlines
// that all fill by the non-zero rule are joined as they are, each turned to
// run the same way round; others are joined by Qt's path union at a fine
// scale, unless there are too many of them for that to be quick (then they
// are joined as non-zero outlines too).
QPainterPath united(QList<QPainterPath> outlines);

QPainterPath intersected(const QPainterPath &a, const QPainterPath &b);

} // namespace Outlines
