/*
 * Words the refusal for the limit a render met, and finds the device area that a painter's shapes
 * are counted against. The figures come from the budget's constants, so the message follows them
 * when they change.
 */
#include "RenderBudget.h"

#include <QLocale>
#include <QPaintDevice>
#include <QPainter>

QString RenderBudget::reason(int width, int height) const
{
    const QString prefix = QStringLiteral("The drawing has more detail than can be drawn at %1 x %2 pixels").arg(width).arg(height);
    switch (exceeded) {
    case Limit::None:
        return {};
    case Limit::FillPoints:
        return prefix + QStringLiteral(" (one of its outlines needs more than %1 million points)").arg(MaxFillPoints / 1'000'000);
    case Limit::RenderPoints:
        return prefix + QStringLiteral(" (its outlines need more than %1 million points)").arg(MaxRenderPoints / 1'000'000);
    case Limit::Shapes:
        return prefix + QStringLiteral(" (it paints more than %1 outlines, strokes and pictures)").arg(QLocale().toString(MaxRenderShapes));
    case Limit::Area:
        return prefix + QStringLiteral(" (its shapes together cover more than %1 million pixels)").arg(QLocale().toString(MaxRenderArea / 1'000'000));
    }
    return {};
}

QRectF paintableRect(const QPainter *painter)
{
    QRectF rect(0, 0, painter->device()->width(), painter->device()->height());
    if (painter->hasClipping())
        rect &= painter->deviceTransform().mapRect(painter->clipBoundingRect()).adjusted(-1, -1, 1, 1);
    return rect;
}
