#pragma once

#include <QString>
#include <QStringList>

namespace TD {

// The connected device model.
enum TDSensorType { KX1 = 0, KX0 = 1, KXNova = 2, UserDefined = 3 };

} // namespace TD

// Names of the models, indexed by TD::TDSensorType. Each file that includes
// this header keeps its own copy.
static const QStringList SensorTypeNames = {QStringLiteral("KX1"), QStringLiteral("KX0"),
                                            QStringLiteral("KX-Nova"), QStringLiteral("User Defined")};

inline QString sensorTypeName(int type)
{
    return (type >= 0 && type < SensorTypeNames.size()) ? SensorTypeNames.at(type) : QString();
}
