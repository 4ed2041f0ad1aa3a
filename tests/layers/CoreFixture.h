/*
 * Builds two slider rows and two cores over one shared project and joins them by signals. A slider
 * change travels from a row to its core and, for the colour row, on to the project; the project's
 * height and depth signals come back to both cores. Copy, cut, paste and selection signals pass
 * straight from one core to the other. The order of construction matters: geometry first, then
 * rows with their sliders, then cores, then connections, and last a height refresh and an empty
 * undo history.
 */
#pragma once

#include "SliderFixture.h"

#include "layers/ColorCoreControl.h"
#include "layers/LayerSlider.h"

#include <QHBoxLayout>
#include <QWidget>

#include <vector>

// Both slider rows and both colour cores over one project, wired the way the
// main window wires them, in a window of their own: each core beside its row.
struct CoreFixture
{
    // Members are destroyed in reverse order, so the rows go first, then the window, while
    // meshBuffer and the project outlive the rows that hold pointers into them.
    std::shared_ptr<ProjectState> state = std::make_shared<ProjectState>();
    FilamentLibrary library;
    // Separate storage keeps the mesh row's colours out of the project's colorBuffer, which the
    // colour row uses. The vector must not be resized once the row holds its data pointer.
    std::vector<float> meshBuffer = std::vector<float>(ProjectState::ColorBufferFloats, 0.0f);
    QWidget window;
    std::unique_ptr<LayerSliders> colorRow;
    std::unique_ptr<LayerSliders> meshRow;
    ColorCoreControl* colorCore = nullptr;
    ColorCoreControl* meshCore = nullptr;

    // The project's geometry is set by the caller before the cores are made.
    explicit CoreFixture(const std::function<void(ProjectState&)>& geometry = {}, int coreHeight = 600,
                         int sliders = 4)
    {
        state->filamentLibrary = &library;
        if (geometry)
            geometry(*state);
        window.resize(1200, coreHeight);
        // The window is the parent although unique_ptr owns the row. This works because the row is
        // destroyed before the window, and a child destroyed first leaves its parent's list.
        colorRow = std::make_unique<LayerSliders>(state, state->colorBuffer.data(), QStringLiteral("Color Core"),
                                                  &window);
        meshRow = std::make_unique<LayerSliders>(state, meshBuffer.data(), QStringLiteral("Mesh Core"), &window);
        colorRow->createSliders(sliders, nullptr);
        meshRow->createSliders(sliders, nullptr);
        colorRow->setSliderMaximum(2000);
        meshRow->setSliderMaximum(2000);
        state->registerSliderSet(QStringLiteral("color"), colorRow.get(), true);

        colorCore = new ColorCoreControl(QObject::tr("Color Core"), state.get(), colorRow.get(), &window);
        meshCore = new ColorCoreControl(QObject::tr("Mesh Core"), state.get(), meshRow.get(), &window);
        meshCore->setColorMatchMode(true);
        // Each core is 80 wide with a 5 pixel gap to its row: the first pair covers 0 to 585 and
        // the second 600 to 1185, inside the window's 1200.
        colorCore->setGeometry(0, 0, 80, coreHeight);
        colorRow->setGeometry(85, 0, 500, coreHeight);
        meshCore->setGeometry(600, 0, 80, coreHeight);
        meshRow->setGeometry(685, 0, 500, coreHeight);

        wire(colorRow.get(), colorCore);
        wire(meshRow.get(), meshCore);
        // Additions and removals reach the project from the colour row alone; those of the mesh
        // row go to its own core.
        QObject::connect(colorRow.get(), &LayerSliders::SliderAdded, state.get(), &ProjectState::AddSlider);
        QObject::connect(colorRow.get(), &LayerSliders::SliderRemoved, state.get(), &ProjectState::RemoveSlider);
        QObject::connect(colorRow.get(), &LayerSliders::FilamentChanged, meshRow.get(), &LayerSliders::FilamentUpdated);
        QObject::connect(meshRow.get(), &LayerSliders::FilamentChanged, colorRow.get(), &LayerSliders::FilamentUpdated);
        QObject::connect(colorCore, &ColorCoreControl::AdjustStartLayer, meshCore, &ColorCoreControl::UpdateHeights);
        QObject::connect(meshCore, &ColorCoreControl::AdjustStartLayer, colorCore, &ColorCoreControl::UpdateHeights);
        link(colorCore, meshCore);
        link(meshCore, colorCore);

        colorCore->UpdateHeights();
        meshCore->UpdateHeights();
        // Cleared last, so that a test starts with no undo steps left from this setup or an
        // earlier test.
        UndoClasses::UndoCoordinator::instance()->ClearUndoState();
    }

    ~CoreFixture()
    {
        // The cores go before the rows whose sliders their handles follow.
        delete colorCore;
        // Deleting a core also takes it off the window's child list, so the window does not delete
        // it again later.
        delete meshCore;
    }

    void wire(LayerSliders* row, ColorCoreControl* core)
    {
        QObject::connect(row, &LayerSliders::SliderAdded, core, &ColorCoreControl::SliderAdded);
        // The lambda drops the slider pointer because the core needs just the id. Passing core as
        // the context object ends the connection when the core is destroyed.
        QObject::connect(row, &LayerSliders::SliderRemoved, core,
                         [core](QUuid id, QPointer<LayerSlider>) { core->SliderDeleted(id); });
        QObject::connect(row, &LayerSliders::ColorsChanged, core, &ColorCoreControl::ColorsUpdated);
        ProjectState* s = state.get();
        QObject::connect(s, &ProjectState::HeightUpdated, core, &ColorCoreControl::UpdateHeights);
        QObject::connect(s, &ProjectState::ActualDepthChanged, core, &ColorCoreControl::ActualHeightUpdated);
        QObject::connect(s, &ProjectState::LayerHeightChanged, core, &ColorCoreControl::LayerHeightUpdated);
        QObject::connect(s, &ProjectState::BaseDepthChanged, core, &ColorCoreControl::onBaseDepthChanged);
        QObject::connect(core, &ColorCoreControl::LayerMask, s, &ProjectState::SetMaskedLayer);
        QObject::connect(core, &ColorCoreControl::FullLayerMask, s, &ProjectState::SetMaskLayers);
        UndoClasses::UndoCoordinator::instance()->registerWidget(core);
    }

    // Connects one direction only, so the constructor calls it twice with the cores swapped.
    static void link(ColorCoreControl* from, ColorCoreControl* to)
    {
        QObject::connect(from, &ColorCoreControl::SelectionUpdated, to, &ColorCoreControl::selectionToJson);
        QObject::connect(from, &ColorCoreControl::Copy, to, &ColorCoreControl::copySelection);
        QObject::connect(from, &ColorCoreControl::ClearCopy, to, &ColorCoreControl::clearCopy);
        QObject::connect(from, &ColorCoreControl::Cut, to, &ColorCoreControl::cutSelection);
        QObject::connect(from, &ColorCoreControl::Delete, to, &ColorCoreControl::deleteSelection);
        QObject::connect(from, &ColorCoreControl::Invert, to, &ColorCoreControl::invertSelection);
        QObject::connect(from, &ColorCoreControl::Insert, to, &ColorCoreControl::pasteAt);
        QObject::connect(from, &ColorCoreControl::Clear, to, &ColorCoreControl::resetSelection);
    }

    // at() throws for an index past the end, and a negative index becomes a huge size_t that
    // throws as well.
    LayerSlider* colorSlider(int index) const { return colorRow->sliders.at(size_t(index)); }
    LayerSlider* meshSlider(int index) const { return meshRow->sliders.at(size_t(index)); }
    SliderControl* colorHandle(int index) const { return colorCore->handle(colorSlider(index)->id); }
};

// 0.12 mm layers over a 0.24 mm first layer, the minimum depth on the first
// layer (bottom 0), `layers` printed layers without a border.
inline void plainLayers(ProjectState& s, int layers)
{
    s.layer_height = 0.12f;
    s.base_layer_height = 0.24f;
    s.min_depth = 0.24f;
    s.borderless = true;
    // The first layer is already counted in 0.24, hence layers - 1: five layers give 0.24 + 4 *
    // 0.12 = 0.72 mm.
    s.max_depth = 0.24f + 0.12f * float(layers - 1);
    s.actualDepth = s.max_depth;
}
