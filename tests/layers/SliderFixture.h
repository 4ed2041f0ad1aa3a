/*
 * Supplies a single slider row bound to a project, along with helpers that make filaments and fix
 * the widget style. The library is attached to the project before the row is built, and the undo
 * history is emptied once the sliders exist.
 */
#pragma once

#include "../support/WhenModal.h"
#include "filaments/FilamentDef.h"
#include "filaments/FilamentLibrary.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

#include <functional>
#include <memory>

// A project, a filament library and a row of sliders on the project's own
// colour buffer, shown in a window of its own.
struct SliderFixture
{
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();
    FilamentLibrary library;
    std::unique_ptr<LayerSliders> row;

    explicit SliderFixture(int sliders = 4)
    {
        state->filamentLibrary = &library;
        // The row has no parent widget, so it is a top-level window owned by unique_ptr alone.
        row = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"));
        row->createSliders(sliders, nullptr);
        UndoClasses::UndoCoordinator::instance()->ClearUndoState();
    }

    LayerSlider* at(int index) const { return row->sliders.at(size_t(index)); }
};

inline FilamentDefPtr makeFilament(const QColor& colour, const QString& brand, const QString& name,
                                   const QString& type = QStringLiteral("PLA"), bool owned = true, double td = 3.0)
{
    return std::make_shared<FilamentDef>(owned, colour, brand, name, td, type, 0, QColor(Qt::black), 0.0f);
}

inline void useFusion()
{
    // Fixing one style keeps widget metrics and drawing from depending on the desktop's own style.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
}
