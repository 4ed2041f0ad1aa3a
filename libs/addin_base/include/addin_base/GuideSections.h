#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QLatin1Char>
#include <QString>

// The sections of a printing guide (the text saved beside a project as
// "<project>_describe.txt"), by the keys the program's report takes:
// "thickness_info", "swap_instructions", and any key of a step's own.
namespace GuideSections {

// Adds `more` to `guide`. A key already there keeps both texts in the order
// given, one per line (a value that is not text counts as empty); a new key
// is copied as it is.
inline void merge(QJsonObject& guide, const QJsonObject& more)
{
    for (auto it = more.constBegin(); it != more.constEnd(); ++it) {
        if (guide.contains(it.key()))
            guide.insert(it.key(), guide.value(it.key()).toString() + QLatin1Char('\n') + it.value().toString());
        else
            guide.insert(it.key(), it.value());
    }
}

} // namespace GuideSections
