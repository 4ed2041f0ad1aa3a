/*
 * Turns chosen nests into JSON pairs of layer indices and back. Reading drops entries the present
 * filament stack cannot hold and fills the remaining fields from the names and colours, so only
 * the two indices survive storage: a point written while inactive is read back as active.
 */
#include "NestSelection.h"

#include "NestingEngine.h"

#include <QJsonObject>

namespace NestSelection {

std::vector<NestingPoint> fromJson(const QJsonArray& nests, const std::vector<QString>& names,
                                   const std::vector<QColor>& colors)
{
    std::vector<NestingPoint> points;
    const int layerCount = int(names.size());
    for (const QJsonValue& value : nests) {
        const QJsonObject entry = value.toObject();
        NestingPoint p;
        // A missing or non-numeric index becomes -1 and is dropped by the check below, which must
        // run before the names are indexed.
        p.upperLayerIndex = entry.value(QStringLiteral("upper")).toInt(-1);
        p.lowerLayerIndex = entry.value(QStringLiteral("lower")).toInt(-1);
        if (!NestingEngine::isBuildable(p, layerCount))
            continue;
        const std::size_t upper = std::size_t(p.upperLayerIndex);
        // A nest stands on a lower layer of its own filament only.
        if (names[upper] != names[std::size_t(p.lowerLayerIndex)])
            continue;
        p.sharedColorName = names[upper];
        p.sharedColor = upper < colors.size() ? colors[upper] : QColor(Qt::black);
        p.heightSavedMm = 0.0f;
        // Upper 5 and lower 2 have 2 layers between them.
        p.layersBetween = p.upperLayerIndex - p.lowerLayerIndex - 1;
        p.active = true;
        p.includeAnchor = false;
        points.push_back(p);
    }
    return points;
}

QJsonArray toJson(const std::vector<NestingPoint>& points)
{
    QJsonArray nests;
    for (const NestingPoint& p : points) {
        QJsonObject entry;
        entry.insert(QStringLiteral("upper"), p.upperLayerIndex);
        entry.insert(QStringLiteral("lower"), p.lowerLayerIndex);
        nests.append(entry);
    }
    return nests;
}

} // namespace NestSelection
