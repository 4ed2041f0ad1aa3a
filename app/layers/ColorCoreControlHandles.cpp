/*
 * Keeps the slider handles in step with the layer boxes and passes on highlights and colours. A
 * handle is recorded in m_Handles by slider id, in m_HandleLayers by its layer and in
 * m_LayerHandles by layer, and a layer box holds it too, so a move or a deletion has to update all
 * of these together. SliderAdded makes the records, SliderMoved shifts them and SliderDeleted
 * removes them, while positionHandles turns slider values into places on the column. A move to a
 * layer that has no box yet is queued in m_DeferredMoves. Value 0 means a parked handle, which
 * NewSliderAt reuses before it asks for a new slider.
 */
#include "layers/ColorCoreControl.h"

#include "filaments/FilamentLibrary.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"
#include "project/undo/UndoTrace.h"

#include <QDebug>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

void ColorCoreControl::purgeHandles()
{
    // An entry turns null by itself when its handle is destroyed, so the sweep drops it; erase
    // hands back the next valid iterator.
    for (auto it = m_Handles.begin(); it != m_Handles.end();) {
        if (!it->second)
            it = m_Handles.erase(it);
        else
            ++it;
    }
}

SliderControl* ColorCoreControl::handle(const QUuid& id) const
{
    const auto it = m_Handles.find(id);
    return it == m_Handles.end() ? nullptr : it->second.data();
}

int ColorCoreControl::registeredLayer(SliderControl* h) const
{
    // The result -1 means that no layer is recorded, which differs from 0, the parked layer.
    const auto it = m_HandleLayers.find(QPointer<SliderControl>(h));
    return it == m_HandleLayers.end() ? -1 : it->second;
}

// Ascending layer with the parked handles (layer 0) last. The paint order also
// puts every disabled handle after the enabled ones.
std::vector<SliderControl*> ColorCoreControl::sortedHandles(bool paintOrder) const
{
    std::vector<SliderControl*> list;
    for (const auto& [id, h] : m_Handles)
        if (h)
            list.push_back(h);
    // Values 0, 5, 2 come out as 2, 5, 0. The sort is stable, so handles with equal values keep
    // the id order of m_Handles.
    std::stable_sort(list.begin(), list.end(), [paintOrder](SliderControl* a, SliderControl* b) {
        if (paintOrder && a->isSliderEnabled() != b->isSliderEnabled())
            return a->isSliderEnabled();
        const int va = a->value();
        const int vb = b->value();
        if ((va == 0) != (vb == 0))
            return vb == 0;
        return va < vb;
    });
    return list;
}

std::vector<SliderControl*> ColorCoreControl::handlesInOrder() const
{
    return sortedHandles(false);
}

void ColorCoreControl::SliderAdded(QUuid uuid, QPointer<LayerSlider> slider)
{
    if (!slider)
        return;
    auto* h = new SliderControl(slider, this);
    h->installEventFilter(this);
    // Adding an id again replaces its handle; the old one is deleted later, from the event loop,
    // because it may still be in use further up the call stack.
    if (const auto old = m_Handles.find(uuid); old != m_Handles.end() && old->second && old->second != h)
        old->second->deleteLater();
    m_Handles[uuid] = h;

    // The layer is limited to the existing boxes: value 12 with 10 boxes gives 9. With no boxes
    // the first step gives -1, which the max below lifts to 0.
    int layer = slider->value();
    if (layer >= m_Layers.size())
        layer = int(m_Layers.size()) - 1;
    layer = std::max(0, layer);
    m_LayerHandles[layer].insert(h);
    m_HandleLayers[h] = layer;

    connect(slider, &LayerSlider::SliderValueChanged, this, &ColorCoreControl::SliderMoved);
    connect(h, &SliderControl::SelectNextSlider, this, &ColorCoreControl::SelectNextSlider);
    connect(h, &SliderControl::MoveAllSliders, this, &ColorCoreControl::MoveAllSliders);
    if (m_State && m_State->filamentLibrary)
        connect(h, &SliderControl::AddFilament, m_State->filamentLibrary, &FilamentLibrary::AddFilament);
    connect(h, &SliderControl::FindColor, this, [this](QColor color, float td) { emit FindColor(color, td); });
    // Queued, so that the removal runs only after the handle's own signal code has returned. The
    // slider can be gone by then, hence the guarded pointer and the test in the lambda.
    connect(
        h, &SliderControl::RemoveSlider, this,
        [this](QPointer<LayerSlider> s) {
            if (m_Sliders && s)
                m_Sliders->RemoveSlider(s);
        },
        Qt::QueuedConnection);
    // The main window applies filament edits; another parent gets no connection.
    if (QWidget* window = parentWidget()) {
        // The parent is known here only as a QWidget, so the slot is looked up by its signature
        // text, and the connection has to use the string form too.
        if (window->metaObject()->indexOfSlot("HandleFilamentEdit(FilamentDefPtr)") >= 0)
            connect(h, SIGNAL(EditFilament(FilamentDefPtr)), window, SLOT(HandleFilamentEdit(FilamentDefPtr)));
    }

    h->setLayerBox(box(layer));
    h->setRightSide(false);
    h->show();
    positionHandles(uuid);
}

// Puts each handle at the height its slider value asks for, centred on the bottom edge of its box.
// Handles close to the focus handle go to the other side of the column so that they do not cover
// it; a null or unknown focus skips that step.
void ColorCoreControl::positionHandles(QUuid focus)
{
    SliderControl* focusHandle = nullptr;
    if (!focus.isNull()) {
        const auto it = m_Handles.find(focus);
        if (it != m_Handles.end() && it->second)
            focusHandle = it->second;
    }
    const bool focusSide = focusHandle ? focusHandle->m_RightSide : false;
    const int f = focusHandle ? focusHandle->value() : -1;
    const int count = int(m_Layers.size());
    const int w = width();

    for (SliderControl* h : sortedHandles(false)) {
        const int v = h->value();
        // With the focus at 8 on the left, handles at 7, 8 and 9 go right while 6 and 10 keep
        // their side. Parked handles are never switched.
        if (h != focusHandle && v > 0 && f >= 0 && std::abs(v - f) <= 1) {
            h->setRightSide(!focusSide);
            // The value can be ahead of the layer record. SliderMoved records the layer before it
            // calls positionHandles again, so the nested call finds this handle registered and
            // does not repeat the move.
            if (!m_LayerHandles[v].count(h))
                SliderMoved(h->sliderId(), v);
        }
        if (count > 0) {
            // A value above the top box is shown at the top box until the column has grown.
            LayerBox* b = m_Layers[std::clamp(v, 0, count - 1)];
            if (b) {
                const QRect g = b->geometry();
                // In a column 300 wide the left side starts at x 5 and the right side at 195.
                const int x = h->m_RightSide ? (2 * w) / 3 - 5 : 5;
                h->setGeometry(x, g.top() + g.height() - h->height() / 2, h->width(), h->height());
            }
        }
        h->update();
    }
    // An update() asked for during a paint would schedule yet another paint, so it is left out
    // while m_Painting is set.
    if (!m_Painting)
        update();
}

// Takes the handle out of its old layer first and then enters it in the new one, so that it is not
// listed under two layers at once.
void ColorCoreControl::SliderMoved(QUuid uuid, int layer)
{
    purgeHandles();
    const auto it = m_Handles.find(uuid);
    if (it == m_Handles.end())
        return;
    QPointer<SliderControl> h = it->second;
    if (!h) {
        m_Handles.erase(it);
        return;
    }
    // A handle without a record gets 0 here, because operator[] inserts that default, and so
    // counts as coming from the parked layer.
    const int old = m_HandleLayers[h];
    const int count = int(m_Layers.size());
    UndoClasses::undoTrace(QStringLiteral("CCC::SliderMoved  uuid=%1  layer=%2  oldLayer=%3  m_Layers.size=%4  name=%5")
                               .arg(uuid.toString())
                               .arg(layer)
                               .arg(old)
                               .arg(count)
                               .arg(m_Name));
    if (old >= 0 && old < count && m_Layers[old])
        m_Layers[old]->removeHandle(h);
    if (const auto at = m_LayerHandles.find(old); at != m_LayerHandles.end()) {
        at->second.erase(h);
        if (at->second.empty())
            m_LayerHandles.erase(at);
    }
    // A handle that leaves the parked layer starts on the left; positionHandles may still switch
    // it later.
    if (old == 0)
        h->setRightSide(false);

    if (layer < count) {
        const int target = std::max(0, layer);
        m_LayerHandles[target].insert(h);
        m_HandleLayers[h] = target;
        h->setLayerBox(m_Layers[target]);
        // The signal goes out only while the column's layer height and base depth match the
        // project's; otherwise the stored colour layer limits belong to another set of boxes.
        if ((m_State->minColorLayer(false) != m_MinColorLayer || m_State->maxColorLayer() != m_MaxColorLayer)
            && m_State->layer_height == m_LayerHeight && m_State->min_depth == m_MinDepth)
            emit AdjustStartLayer();
        positionHandles(uuid);
        h->update();
        update();
    } else {
        UndoClasses::undoTrace(QStringLiteral("  DEFERRED  layer=%1 >= m_Layers.size=%2").arg(layer).arg(count));
        // With 20 boxes a move to layer 20 or above ends here. The handle has already left its old
        // box, while m_HandleLayers still names the old layer.
        m_DeferredMoves.push_back({uuid, layer});
    }
}

void ColorCoreControl::SliderDeleted(QUuid uuid)
{
    const auto it = m_Handles.find(uuid);
    if (it == m_Handles.end())
        return;
    QPointer<SliderControl> h = it->second;
    const auto layerIt = m_HandleLayers.find(h);
    const int layer = layerIt == m_HandleLayers.end() ? -1 : layerIt->second;
    if (layer >= 0 && layer < m_Layers.size() && m_Layers[layer])
        m_Layers[layer]->removeHandle(h);
    // The layer was copied out above because this erase makes layerIt invalid.
    if (layerIt != m_HandleLayers.end())
        m_HandleLayers.erase(layerIt);
    if (const auto at = m_LayerHandles.find(layer); at != m_LayerHandles.end())
        at->second.erase(h);
    if (h) {
        // The handle lives on until the event loop deletes it, so it is cut off from the column
        // and hidden at once.
        disconnect(h, &SliderControl::RemoveSlider, this, nullptr);
        h->removeEventFilter(this);
        h->hide();
        h->deleteLater();
    }
    m_Handles.erase(uuid);
    if (m_SelectionRange[0] != m_SelectionRange[1] && !m_SelectionJson.isEmpty())
        updateRubberBandSelection();
    update();
}

void ColorCoreControl::SliderFilamentChanged(QUuid, FilamentDefPtr) {}

// Puts a filament on a layer, using the first parked handle in id order, or a new slider if none
// is parked. An unknown filament id changes nothing, and either way the work forms one undo macro.
void ColorCoreControl::NewSliderAt(int layer, QUuid filamentId)
{
    FilamentLibrary* library = m_State ? m_State->filamentLibrary : nullptr;
    const FilamentDefPtr filament = library ? library->FilamentById(filamentId) : FilamentDefPtr();
    if (!filament)
        return;
    SliderControl* parked = nullptr;
    for (const auto& [id, h] : m_Handles) {
        if (h && h->value() == 0) {
            parked = h;
            break;
        }
    }
    auto* undo = UndoClasses::UndoCoordinator::instance();
    if (!parked) {
        undo->StartMacro(QStringLiteral("Create New Slider for ") + m_Name);
        if (m_Sliders)
            m_Sliders->createSlider(layer, filament, nullptr);
        undo->EndMacro();
        return;
    }
    undo->StartMacro(QStringLiteral("Add Existing Slider to ") + m_Name);
    if (layer >= m_Layers.size()) {
        qWarning() << "Adding slider at layer:" << layer << "when there are only" << m_Layers.size()
                   << "layers in the list";
        // Only the reuse of a parked handle limits the layer; a new slider gets the layer as it
        // was passed in.
        layer = int(m_Layers.size()) - 1;
    }
    parked->setFilament(filament);
    parked->setValue(layer);
    parked->setRightSide(false);
    if (LayerBox* b = box(layer))
        b->addHandle(parked);
    undo->EndMacro();
    update();
}

// Moves the keyboard focus one handle up or down in layer order. It depends on sender(), so a
// plain call does nothing.
void ColorCoreControl::SelectNextSlider(int direction)
{
    auto* from = qobject_cast<SliderControl*>(sender());
    if (!from)
        return;
    const std::vector<SliderControl*> list = sortedHandles(false);
    for (int i = 0; i < int(list.size()); ++i) {
        // There is no wrap-around. With values 3, 7 and 0, direction 1 goes from 3 to 7, then to
        // the parked handle, and stops there.
        if ((direction == -1 && i == 0) || (direction == 1 && i == int(list.size()) - 1))
            continue;
        if (list[size_t(i)] != from)
            continue;
        const int next = i + direction;
        if (next < 0 || next >= int(list.size()))
            return;
        // The cursor itself has not moved, so Qt would not change the hover state; it is handed
        // over by hand together with the focus.
        from->setAttribute(Qt::WA_UnderMouse, false);
        from->update();
        SliderControl* to = list[size_t(next)];
        to->setFocus(Qt::OtherFocusReason);
        to->setAttribute(Qt::WA_UnderMouse, true);
        to->update();
        return;
    }
}

void ColorCoreControl::MoveAllSliders(bool above, int direction, int layer)
{
    shiftSliders(above, direction, layer, true);
}

void ColorCoreControl::wheelEvent(QWheelEvent* event)
{
    // The focused handle gets the wheel wherever the cursor is over the column.
    for (const auto& [id, h] : m_Handles) {
        if (h && h->hasFocus()) {
            h->handleWheel(event);
            return;
        }
    }
    QWidget::wheelEvent(event);
}

// A box keeps its own handle map by slider id, so a handle could stay listed in several boxes. A
// null keep removes it from all of them.
void ColorCoreControl::removeHandleFromOtherBoxes(QPointer<SliderControl> h, LayerBox* keep)
{
    if (!h)
        return;
    const QUuid id = h->sliderId();
    for (const auto& b : m_Layers) {
        if (b && b != keep && b->m_Handles.count(id))
            b->removeHandle(h);
    }
}

void ColorCoreControl::HighlightLayer(int layer)
{
    // Layer -1 stands for no layer and leaves the present highlight in place.
    if (layer == -1 || m_Layers.isEmpty())
        return;
    layer = std::clamp(layer, 0, int(m_Layers.size()) - 1);
    m_HighlightBox = m_Layers[layer];
    if (m_HighlightBox)
        m_HighlightPath.setTarget(m_HighlightBox->geometry().bottomRight());
    update();
}

void ColorCoreControl::HighlightAtHeight(double mm)
{
    int i = 1;
    double a = m_State->base_layer_height;
    const int count = int(m_Layers.size());
    while (mm > a && i < count) {
        a += m_State->layer_height;
        ++i;
    }
    // Reached only when the column has no boxes, since i starts at 1 and the loop stops at the box
    // count.
    if (i > count) {
        qWarning() << "Height" << mm << "not within the current range";
        return;
    }
    m_HighlightBox = m_Layers[i - 1];
    if (m_HighlightBox)
        m_HighlightPath.setTarget(m_HighlightBox->geometry().topLeft());
    update();
}

void ColorCoreControl::HighlightLayerByMM(float) {}

void ColorCoreControl::setHighlighted(bool on)
{
    m_Highlighted = on;
    update();
}

void ColorCoreControl::setShowHeights(bool on)
{
    // Dead handles have to go first because the loop uses each entry without a null test.
    purgeHandles();
    for (const auto& [id, h] : m_Handles)
        h->m_ShowHeight = on;
    m_OverlayDirty = true;
    update();
}

void ColorCoreControl::setTDMode(bool on)
{
    purgeHandles();
    for (const auto& [id, h] : m_Handles) {
        h->m_ShowTD = on;
        h->update();
    }
}

void ColorCoreControl::ColorsUpdated(int layers, float* colors, int offset, int)
{
    // Only the pointer is kept, so the caller's array must stay alive for as long as the column
    // reads colours from it.
    m_Colors = colors + offset;
    // Box i reads entry i + 1, so the data may count one layer more than there are boxes: 40 boxes
    // are coloured at once for up to 41 layers. More layers than that only set the pending flag.
    if (layers <= m_Layers.size() + 1) {
        for (int i = 0; i < m_Layers.size(); ++i)
            if (m_Layers[i])
                m_Layers[i]->setLayerColor(colorEntry(i));
        update();
    } else {
        m_RecolorPending = true;
    }
}

SliderControl* ColorCoreControl::sliderAt(const QPoint& columnPosition) const
{
    for (const auto& [id, h] : m_Handles)
        if (h && h->isVisible() && h->geometry().contains(columnPosition))
            return h;
    return nullptr;
}
