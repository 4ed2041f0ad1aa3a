#pragma once

#include "vectorama/SVGElement.h"

#include <QList>
#include <QMap>
#include <QSizeF>
#include <QString>

#include <memory>

// A parsed drawing: the element tree, an id index and the drawing's loops
// (closed outlines that can carry textures). When the drawing has no closed
// outline, clipped images give virtual loops made from their clip outlines.
//
// The caches are built on first use; a parsed document has them built, so its
// const queries change nothing and copies may be read from several threads.
class SVGDocument {
public:
    SVGDocument() = default;

    std::shared_ptr<SVGRoot> root;

    QList<SVGElement *> allElements() const;
    // Regular loops in document order, then virtual loops.
    QList<SVGElement *> loops() const;
    SVGElement *getElementById(const QString &id) const;
    bool isVirtualLoop(const QString &id) const;
    SVGImageElement *virtualLoopSourceImage(const QString &id) const;
    // How large the drawing is: its width and height when it has both (in
    // absolute units) and a usable view box, otherwise the size of
    // viewBox(); 0 x 0 for a drawing that has no usable size, 100 x 100
    // without root. viewBox() is shown stretched to this size.
    QSizeF size() const;
    // The part of the drawing's coordinates that is shown: the view box when
    // it has a positive, finite width and height (with a width and height,
    // the whole of them: the view box fitted into them as its
    // preserveAspectRatio says, and what lies beside it); without one, (0, 0)
    // and the width and height when both are positive; without those, the
    // bounds of what the drawing draws (SVGRoot::drawnBounds); otherwise
    // empty.
    QRectF viewBox() const;

    // Call after changing the tree: nothing notices changes by itself.
    void rebuildCache();

private:
    void collectElements(SVGElement *element, QList<SVGElement *> &list) const;
    void detectVirtualLoops() const;
    void buildCache() const;
    void ensureCache() const;

    mutable QMap<QString, SVGElement *> elementsById;
    mutable QList<SVGElement *> elementList;
    mutable QList<SVGElement *> loopList;
    mutable bool cacheValid = false;
    mutable QList<std::shared_ptr<SVGElement>> virtualLoops;
    mutable QMap<QString, SVGImageElement *> virtualLoopSources;
};
