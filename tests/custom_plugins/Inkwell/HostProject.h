#pragma once

// A small project in the real program's hands, for tests of the Inkwell
// plugin in the program's host: filaments, colour sliders, a mesh model and
// the plugin host over them.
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

inline float heightOfLevel(int level)
{
    return 0.24f + 0.12f * float(level - 1);
}

// A project of 40 x 30 pixels on 8 x 6 mm at 0.5 mm detail, 0.12 mm layers
// on a 0.24 mm first layer, colour changes every 5 levels. The top rows
// reach level 30, the others `lowLevel`.
struct Project
{
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();
    QImage picture{40, 30, QImage::Format_ARGB32};
    std::unique_ptr<LayerSliders> sliders;
    std::unique_ptr<MeshModel> model;
    std::unique_ptr<PluginHost> host;

    // With a photograph, the heights come from its luminance as the
    // program computes them; otherwise the top rows reach level 30 and the
    // others `lowLevel`.
    Project(const QList<QPair<QString, QColor>>& stack, int lowLevel, const QImage& photograph = {})
    {
        state->StopRedrawTimer();
        picture.fill(QColor(120, 120, 120));
        if (!photograph.isNull())
            picture = photograph;
        state->image = &picture;
        state->width_in_mm = photograph.isNull() ? 8 : 48;
        state->height_in_mm = photograph.isNull() ? 6 : 48.0f * float(picture.height()) / float(picture.width());
        state->min_detail = 0.5f;
        state->layer_height = 0.12f;
        state->base_layer_height = 0.24f;
        state->min_depth = 0.24f;
        state->max_depth = heightOfLevel(5 * int(stack.size()));
        state->borderless = true;
        state->reverse_litho = false;
        state->geometryDirty = true;
        for (const auto& [name, color] : stack)
            state->colorFilamentSet.push_back(filament(name, color));
        sliders = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        std::vector<int> changes;
        for (int i = 0; i < stack.size(); ++i) {
            sliders->createSlider(5 * (i + 1), state->colorFilamentSet[std::size_t(i)], nullptr);
            changes.push_back(5 * (i + 1));
        }
        sliders->UpdateSliderRange();
        sliders->applyValues(changes);
        state->registerSliderSet(QStringLiteral("color"), sliders.get(), true);
        model = std::make_unique<MeshModel>(state, 100000);
        if (!photograph.isNull()) {
            state->luminanceDirty = true;
            if (!model->updateWithoutDrawing())
                qWarning() << "the picture's heights were not computed";
        } else {
            model->generateMesh();
        }
        for (int r = 0; r < model->grid.gridRows && photograph.isNull(); ++r)
            for (int c = 0; c < model->grid.gridColumns; ++c)
                model->grid.setHeight(r, c, heightOfLevel(r < 4 ? 30 : lowLevel));
        host = std::make_unique<PluginHost>(state.get(), nullptr, nullptr);
        host->meshCreated(model.get());
    }
    ~Project()
    {
        host->meshDestroyed();
        state->registerSliderSet(QStringLiteral("color"), nullptr, false);
        state->image = nullptr;
    }
};
