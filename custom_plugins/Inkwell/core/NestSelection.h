#pragma once

#include "NestingRecords.h"

#include <QColor>
#include <QJsonArray>
#include <QString>

#include <vector>

// Chosen nests as stored in session settings and job parameters:
// [{"upper": u, "lower": l}, ...]. Stored choices may come from an older
// filament stack, so reading keeps only entries that can be built on this
// one (0 <= lower < upper < layer count - 1, both layers of one filament).
namespace NestSelection {

std::vector<NestingPoint> fromJson(const QJsonArray& nests, const std::vector<QString>& names,
                                   const std::vector<QColor>& colors);
QJsonArray toJson(const std::vector<NestingPoint>& points);

} // namespace NestSelection
