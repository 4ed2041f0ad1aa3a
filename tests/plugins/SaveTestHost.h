/*
 * Puts public fields behind the project getters of the plugin host, so that code asking the host
 * for heights, swaps, names or border values gets what the test stored last. Values are returned
 * as they stand, without checks, and the height map is null until a test sets one.
 */
#pragma once

#include "plugins/PluginHost.h"

#include <tessel/HeightMap.h>

#include <memory>
#include <vector>

// A plugin host whose project values a test sets directly; everything else
// (registry, plans, progress centre) is the real host.
class SaveTestHost : public PluginHost
{
public:
    explicit SaveTestHost(ProjectState* state) : PluginHost(state, nullptr, nullptr) {}

    std::shared_ptr<HeightMap> currentHeightMap() override { return map; }
    float detailSizeMm() override { return detail; }
    float firstLayerHeightMm() override { return firstLayer; }
    float layerHeightMm() override { return layer; }
    std::vector<int> swapLayers() override { return swaps; }
    // The flag has no effect here: duplicate names come back as stored, so a test that needs
    // distinct names must supply them.
    std::vector<QString> filamentNames(bool uniquify) override
    {
        Q_UNUSED(uniquify);
        return names;
    }
    QString projectName() override { return project; }
    QString projectDirectory() override { return directory; }
    bool borderEnabled() override { return border; }
    float borderWidthMm() override { return borderWidth; }
    float borderHeightMm() override { return borderHeight; }

    std::shared_ptr<HeightMap> map;
    float detail = 1.0f;
    float firstLayer = 0.2f;
    float layer = 0.2f;
    std::vector<int> swaps;
    std::vector<QString> names;
    QString project;
    QString directory;
    bool border = false;
    float borderWidth = 1.0f;
    float borderHeight = 1.0f;
};
