#pragma once

// A small project in the real program's hands, for tests of the plugins in
// the program's host: filaments, colour sliders, a mesh model and the plugin
// host over them.
#include "filaments/FilamentDef.h"
#include "layers/LayerSliders.h"
#include "plugins/PluginHost.h"
#include "project/ProjectState.h"
#include "render/MeshModel.h"

#include <QColor>
#include <QDebug>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <vector>

inline FilamentDefPtr filament(const QString& name, const QColor& color)
{
    auto f = std::make_shared<FilamentDef>();
    f->brand = QStringLiteral("Brand");
    f->name = name;
    f->color = color;
    return f;
}

// A project of 40 x 30 pixels on 8 x 6 mm at 0.5 mm detail with one colour
// change every `step` levels. The top rows reach `topLevel`, the others
// `lowLevel`. Without a stack the host has no preview model at all.
struct PluginHostProject
{
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();
    QImage picture{40, 30, QImage::Format_ARGB32};
    std::unique_ptr<LayerSliders> sliders;
    std::unique_ptr<MeshModel> model;
    std::unique_ptr<PluginHost> host;
    float layer, first;

    // `maxDepthLevel` 0 takes the model's depth from `topLevel`.
    PluginHostProject(const QList<QPair<QString, QColor>>& stack, int step, int topLevel, int lowLevel,
                      float layerMm = 0.12f, float firstMm = 0.24f, float minDepthMm = 0.24f,
                      const QList<int>& sliderLevels = {}, const QImage& photograph = {}, int maxDepthLevel = 0)
        : layer(layerMm)
        , first(firstMm)
    {
        state->StopRedrawTimer();
        picture.fill(QColor(120, 120, 120));
        if (!photograph.isNull())
            picture = photograph;
        state->image = &picture;
        state->width_in_mm = photograph.isNull() ? 8 : 48;
        state->height_in_mm = photograph.isNull() ? 6 : 48.0f * float(picture.height()) / float(picture.width());
        state->min_detail = 0.5f;
        state->layer_height = layerMm;
        state->base_layer_height = firstMm;
        state->min_depth = minDepthMm;
        state->max_depth = heightOfLevel(maxDepthLevel > 0 ? maxDepthLevel : topLevel);
        state->borderless = true;
        state->reverse_litho = false;
        state->geometryDirty = true;
        for (const auto& [name, color] : stack)
            state->colorFilamentSet.push_back(filament(name, color));
        if (!stack.isEmpty()) {
            sliders = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
            std::vector<int> changes;
            for (int i = 0; i < stack.size(); ++i) {
                const int level = sliderLevels.isEmpty() ? step * (i + 1) : sliderLevels.value(i);
                sliders->createSlider(level, state->colorFilamentSet[std::size_t(i)], nullptr);
                changes.push_back(level);
            }
            sliders->UpdateSliderRange();
            sliders->applyValues(changes);
            state->registerSliderSet(QStringLiteral("color"), sliders.get(), true);
            model = std::make_unique<MeshModel>(state, 100000);
            if (!photograph.isNull()) {
                // The heights come from the picture's luminance, as the
                // program computes them.
                state->luminanceDirty = true;
                if (!model->updateWithoutDrawing())
                    qWarning() << "the picture's heights were not computed";
            } else {
                model->generateMesh();
            }
            for (int r = 0; r < model->grid.gridRows && photograph.isNull(); ++r)
                for (int c = 0; c < model->grid.gridColumns; ++c)
                    model->grid.setHeight(r, c, heightOfLevel(r < 4 ? topLevel : lowLevel));
        }
        host = std::make_unique<PluginHost>(state.get(), nullptr, nullptr);
        if (model)
            host->meshCreated(model.get());
    }
    ~PluginHostProject()
    {
        if (model)
            host->meshDestroyed();
        if (sliders)
            state->registerSliderSet(QStringLiteral("color"), nullptr, false);
        state->image = nullptr;
    }
    float heightOfLevel(int level) const { return first + layer * float(level - 1); }
};
