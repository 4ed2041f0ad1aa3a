#include "project/SpotFix.h"

#include <QJsonArray>

QJsonObject SpotFixRegion::toJson() const
{
    QJsonObject json{
        {QStringLiteral("x"), x},
        {QStringLiteral("y"), y},
        {QStringLiteral("above"), above},
        {QStringLiteral("below"), below},
    };
    if (insideLoop)
        json.insert(QStringLiteral("insideLoop"), true);
    return json;
}

bool SpotFixRegion::fromJson(const QJsonObject& json)
{
    if (!json.contains(QStringLiteral("x")) || !json.contains(QStringLiteral("y")))
        return false;
    x = json.value(QStringLiteral("x")).toDouble(0.0);
    y = json.value(QStringLiteral("y")).toDouble(0.0);
    above = json.value(QStringLiteral("above")).toInt(0);
    below = json.value(QStringLiteral("below")).toInt(0);
    insideLoop = json.value(QStringLiteral("insideLoop")).toBool(false);
    return true;
}

QJsonObject SpotFix::toJson() const
{
    QJsonArray regionArray;
    for (const SpotFixRegion& region : regions)
        regionArray.append(region.toJson());
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("delta"), delta},
        {QStringLiteral("flattenMode"), flattenMode},
        {QStringLiteral("enabled"), enabled},
        {QStringLiteral("regions"), regionArray},
    };
}

bool SpotFix::fromJson(const QJsonObject& json)
{
    *this = SpotFix();
    id = json.value(QStringLiteral("id")).toInt(0);
    delta = json.value(QStringLiteral("delta")).toInt(0);
    enabled = json.value(QStringLiteral("enabled")).toBool(true);

    if (json.contains(QStringLiteral("flattenMode")))
        flattenMode = json.value(QStringLiteral("flattenMode")).toInt(FlattenNone);
    else
        flattenMode = json.value(QStringLiteral("flatten")).toBool(false) ? FlattenMostCommon : FlattenNone;

    if (json.contains(QStringLiteral("regions"))) {
        const QJsonArray regionArray = json.value(QStringLiteral("regions")).toArray();
        for (const QJsonValue& value : regionArray) {
            SpotFixRegion region;
            if (region.fromJson(value.toObject()))
                regions.push_back(region);
        }
    } else {
        // Older files kept a single seed point in the fix itself.
        SpotFixRegion region;
        if (region.fromJson(json)) {
            region.insideLoop = false;
            regions.push_back(region);
        }
    }
    return !regions.empty();
}
