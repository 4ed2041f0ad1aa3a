/*
 * Takes a snapshot of the host's filaments: colours and uuids are filled record by record, and a
 * null host gives three empty lists.
 */
#include "HostFilaments.h"

#include <addin_base/PluginInterfaces.h>

HostFilaments HostFilaments::read(PluginHostInterface* host)
{
    HostFilaments stack;
    if (!host)
        return stack;
    stack.names = host->filamentNames(false);
    for (const QJsonObject& record : host->filaments()) {
        stack.colors.push_back(QColor(record.value(QStringLiteral("Color")).toString()));
        stack.uuids.push_back(record.value(QStringLiteral("uuid")).toString());
    }
    return stack;
}
