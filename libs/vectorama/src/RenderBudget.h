#pragma once

#include "vectorama/StopCheck.h"

#include <QRectF>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

class QPainter;

// What one render may still spend, and whether its caller still wants it.
//
// Every outline, stroke and picture a render paints takes one shape and the
// device pixels it covers (its bounds within what the painter can paint);
// fills flattened by CoverageFill also take their points. A drawing that
// needs more than the render holds is refused with the limit it met rather
// than allowed to take minutes or exhaust the memory: whatever the road a
// shape takes (our own fill, the long stroke, the painter), it is counted.
//
// The stop check is asked between shapes and inside long pieces of work
// (flattening, bands of rows), so that a render nobody wants any more ends
// within a fraction of a second.
struct RenderBudget {
    // The most flattened points one fill may make, and one whole picture: a
    // few hundred megabytes of points and edges at most.
    static constexpr qint64 MaxFillPoints = qint64(1) << 22;
    static constexpr qint64 MaxRenderPoints = qint64(1) << 24;
    // Outlines, strokes and pictures painted, and the device pixels they
    // cover (about 128 pictures of 4096 x 4096): beyond these a render takes
    // minutes, whatever the size of each shape.
    static constexpr qint64 MaxRenderShapes = qint64(1) << 20;
    static constexpr qint64 MaxRenderArea = qint64(1) << 31;

    enum class Limit {
        None,
        FillPoints,   // one outline needs more points than a fill may take
        RenderPoints, // the outlines together need more points than a render may take
        Shapes,
        Area,
    };

    qint64 points = MaxRenderPoints;
    qint64 shapes = MaxRenderShapes;
    qint64 area = MaxRenderArea;
    Limit exceeded = Limit::None;
    StopCheck stop;
    bool stopped = false;

    bool ended() const { return stopped || exceeded != Limit::None; }

    // True once the caller no longer wants the render; asks the check once
    // per call until it answers true.
    bool shouldStop()
    {
        if (!stopped && stop && stop())
            stopped = true;
        return stopped;
    }

    // Takes one shape covering `deviceBounds` (already cut to what can be
    // painted); false, with the limit recorded, when the render has no room
    // left for it.
    bool takeShape(const QRectF &deviceBounds)
    {
        if (ended())
            return false;
        if (--shapes < 0) {
            exceeded = Limit::Shapes;
            return false;
        }
        const double pixels = deviceBounds.isValid() ? deviceBounds.width() * deviceBounds.height() : 0.0;
        const qint64 taken = std::isfinite(pixels) ? qint64(std::min(pixels, 9e18)) : area + 1;
        if (taken > area) {
            exceeded = Limit::Area;
            return false;
        }
        area -= taken;
        return true;
    }

    // Why a render that met its limit at `width` x `height` pixels left the
    // drawing out; empty when it met none.
    QString reason(int width, int height) const;
};

// The device rectangle `painter` can paint in: its device, cut to its clip.
// The bounds a shape takes from the budget are cut to it.
QRectF paintableRect(const QPainter *painter);
