#pragma once

#include <QColor>
#include <QString>

#include <vector>

class PluginHostInterface;

// The host's filament stack, bottom first: the plain names (repeats not
// numbered) and, from each filament record, its "Color" (a colour name; an
// unreadable one gives an invalid colour) and its "uuid".
struct HostFilaments
{
    std::vector<QString> names;
    std::vector<QColor> colors;
    std::vector<QString> uuids;

    static HostFilaments read(PluginHostInterface* host);
};
