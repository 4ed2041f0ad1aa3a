/*
 * Turns a vertical stretch of the column into a JSON description of its sliders and edits the
 * column from it. selectionToJson() fills the range, the JSON and a pixmap; copying stores the
 * first two in maps keyed by column, so another column can paste them. Cut, delete and invert need
 * a selection built beforehand and find the live handles again through slider_id, while insertion
 * makes new sliders from the stored offsets. These edits run inside undo macros, and
 * shiftSliders() opens or closes the gap by moving handles and layer bits together.
 */
#include "layers/ColorCoreControl.h"

#include "filaments/FilamentLibrary.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoCoordinator.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRubberBand>
#include <QSignalBlocker>

#include <algorithm>

int ColorCoreControl::selectionBase() const
{
    return minDepthIndex();
}

void ColorCoreControl::selectionToJson(QRect rect)
{
    m_SelectionRect = rect;
    std::vector<SliderControl*> selected;
    for (const auto& [id, h] : m_Handles) {
        if (!h)
            continue;
        const QRect g = h->geometry();
        const bool hit = h->isSliderEnabled() && g.top() <= rect.bottom() && g.bottom() >= rect.top();
        // WA_UnderMouse doubles as the selected mark; resetSelection() reads and clears the same
        // attribute.
        h->setAttribute(Qt::WA_UnderMouse, hit);
        h->update();
        if (hit)
            selected.push_back(h);
    }
    if (selected.empty())
        return;
    // The lowest handle must come first: its value is the base that the stored offsets count from,
    // and the last one gives the upper end of the range.
    std::stable_sort(selected.begin(), selected.end(),
                     [](SliderControl* a, SliderControl* b) { return a->value() < b->value(); });

    QRect band = selected.front()->geometry();
    band.setLeft(0);
    band.setRight(width() - 1);
    for (SliderControl* h : selected) {
        band.setTop(std::min(band.top(), h->geometry().top()));
        band.setBottom(std::max(band.bottom(), h->geometry().bottom()));
    }

    const int bMin = selectionBase();
    const int count = int(m_Layers.size());
    const int base = selected.front()->value();
    int lowest = base - 1;
    FilamentLibrary* library = m_State ? m_State->filamentLibrary : nullptr;
    const auto handleAt = [this](int layer) {
        const auto it = m_LayerHandles.find(layer);
        // A key alone does not prove that a layer is occupied, because the pointers stored under
        // it may have become null.
        if (it == m_LayerHandles.end())
            return false;
        for (const auto& h : it->second)
            if (h)
                return true;
        return false;
    };

    QJsonArray sliders;
    for (SliderControl* h : selected) {
        const int v = h->value();
        QJsonObject object;
        object.insert(QStringLiteral("slider_id"), h->sliderId().toString(QUuid::WithBraces));
        const FilamentDefPtr f = h->filament();
        const QUuid fid = f ? f->uuid : QUuid();
        object.insert(QStringLiteral("filament"), fid.toString(QUuid::WithBraces));
        // The full definition travels along only when the library cannot resolve the id, or when
        // there is no library.
        if (f && !(library && library->FilamentById(fid)))
            object.insert(QStringLiteral("filamentDef"), f->toJson(false));
        object.insert(QStringLiteral("offset"), v - base);
        QJsonArray offsets;
        // Walks down from the handle and records disabled boxes as negative offsets, ending after
        // the first index that has a live handle, so that layers further down are left to the next
        // slider. For value 8, a disabled box 6 is stored as -2 and pulls lowest down to 5.
        for (int i = v - 1; i > bMin; --i) {
            const bool occupied = handleAt(i);
            if (i < count && m_Layers[i] && m_Layers[i]->m_Disabled) {
                offsets.append(i - v);
                lowest = std::min(lowest, i - 1);
            }
            if (occupied)
                break;
        }
        object.insert(QStringLiteral("disabled_layer_offsets"), offsets);
        sliders.append(object);
    }

    const int last = selected.back()->value();
    // A single handle at 5 without disabled layers gives 4 on both sides: the stretch has no
    // height and no selection is built from it.
    if (lowest == last - 1)
        return;
    // Handles at 5 and 8 give the range 4 to 7 and a total of 3 layers. The lower end is
    // exclusive, as in paintBand(), and never falls below 1.
    m_SelectionRange = {std::max(1, lowest), last - 1};
    QJsonObject json;
    json.insert(QStringLiteral("sliders"), sliders);
    json.insert(QStringLiteral("total_layers"), m_SelectionRange[1] - m_SelectionRange[0]);
    m_SelectionJson = json;
    m_SelectionPixmap = grab(band);
    update();
}

void ColorCoreControl::updateRubberBandSelection()
{
    if (!m_RubberBand)
        return;
    const QRect g = m_RubberBand->geometry();
    selectionToJson(g);
    if (m_State && m_State->coresLinked)
        emit SelectionUpdated(g);
}

bool ColorCoreControl::hasSelection() const
{
    return m_SelectionRange[0] != m_SelectionRange[1] && !m_SelectionJson.isEmpty();
}

void ColorCoreControl::resetSelection(SliderPtr keep)
{
    // The loop below dereferences the handles without a null check, so it relies on this purge
    // having run first.
    purgeHandles();
    for (const auto& [id, h] : m_Handles) {
        const bool mark = keep && h == keep;
        if (h->testAttribute(Qt::WA_UnderMouse) != mark) {
            h->setAttribute(Qt::WA_UnderMouse, mark);
            h->update();
        }
    }
    m_SelectionRange = {0, 0};
    m_SelectionJson = QJsonObject();
    m_SelectionPixmap = QPixmap();
    m_SelectionRect = QRect();
    update();
    // When this runs as a slot, sender() is set and nothing is emitted, so a Clear that arrived by
    // signal is not sent on again.
    if (!sender())
        emit Clear(SliderPtr());
}

void ColorCoreControl::copySelection()
{
    s_copiedJson[this] = m_SelectionJson;
    s_copiedRange[this] = m_SelectionRange;
}

void ColorCoreControl::clearCopy()
{
    s_copiedJson[this] = QJsonObject();
    s_copiedRange[this] = {0, 0};
}

bool ColorCoreControl::hasCopy()
{
    for (const auto& [core, range] : s_copiedRange) {
        if (range.size() == 2 && range[0] != range[1] && !s_copiedJson[core].isEmpty())
            return true;
    }
    return false;
}

namespace {
bool holdsCopy(const std::vector<int>& range, const QJsonObject& json)
{
    // The size test matters because looking up an unknown column with operator[] creates an empty
    // vector, which must not be indexed.
    return range.size() == 2 && range[0] != range[1] && !json.isEmpty();
}
} // namespace

std::vector<int> ColorCoreControl::copiedRange() const
{
    auto* self = const_cast<ColorCoreControl*>(this);
    if (holdsCopy(s_copiedRange[self], s_copiedJson[self]))
        return s_copiedRange[self];
    // Without a copy of its own, the column takes the first other entry. copiedJson() walks the
    // same map in the same order, so range and JSON come from the same column.
    for (const auto& [core, range] : s_copiedRange)
        if (core != this)
            return range;
    // Leaves two elements in place, since pasteAt() reads range[0] and range[1] unchecked.
    s_copiedRange[self] = {0, 0};
    return s_copiedRange[self];
}

QJsonObject ColorCoreControl::copiedJson() const
{
    auto* self = const_cast<ColorCoreControl*>(this);
    if (holdsCopy(s_copiedRange[self], s_copiedJson[self]))
        return s_copiedJson[self];
    for (const auto& [core, range] : s_copiedRange) {
        Q_UNUSED(range);
        if (core != this)
            return s_copiedJson[core];
    }
    s_copiedJson[self] = QJsonObject();
    return s_copiedJson[self];
}

void ColorCoreControl::pasteAt(QPoint pos, bool replace)
{
    // Only the height of the position counts; x is moved to the middle of the column. If no box
    // lies at that height, nothing is pasted.
    const QPoint probe(width() / 2, pos.y());
    for (int i = 0; i < m_Layers.size(); ++i) {
        if (m_Layers[i] && m_Layers[i]->geometry().contains(probe)) {
            const std::vector<int> range = copiedRange();
            insertSliders(i, range[1] - range[0], copiedJson(), replace);
            return;
        }
    }
}

void ColorCoreControl::insertSliders(int layer, int totalLayers, QJsonObject json, bool replace)
{
    emit FragmentDrop(true);
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Slider ") + (replace ? QStringLiteral("Replace") : QStringLiteral("Insert")));
    const int count = int(m_Layers.size());
    if (replace) {
        // Clears both ends of the target stretch: with layer 10 and 3 layers, the keys 11 to 14,
        // which is where offsets 0 and 3 will land.
        for (int d = layer + 1; d <= layer + 1 + totalLayers && d < count; ++d) {
            const auto it = m_LayerHandles.find(d);
            if (it == m_LayerHandles.end())
                continue;
            // Iterates over a copy, so the loop stays valid if setValue(0) leads to changes in
            // m_LayerHandles.
            const std::set<QPointer<SliderControl>> atLayer = it->second;
            for (const auto& h : atLayer)
                if (h && h->slider())
                    h->slider()->setValue(0);
        }
    } else {
        shiftSliders(true, totalLayers, layer, true);
    }
    for (const QJsonValue& value : json.value(QStringLiteral("sliders")).toArray()) {
        const QJsonObject object = value.toObject();
        const int o = object.value(QStringLiteral("offset")).toInt(0);
        NewSliderAt(layer + o + 1, QUuid::fromString(object.value(QStringLiteral("filament")).toString()));
        for (const QJsonValue& d : object.value(QStringLiteral("disabled_layer_offsets")).toArray()) {
            // Undoes the arithmetic of selectionToJson(), box index = slider value + offset: a new
            // slider at 14 with offset -2 reaches box 12.
            const int g = layer + o + 1 + d.toInt();
            if (g >= 0 && g < int(m_Layers.size()) && m_Layers[g])
                DisableLayer(g, !m_Layers[g]->m_Disabled);
        }
    }
    undo->EndMacro();
    emit FragmentDrop(false);
}

void ColorCoreControl::cutSelection()
{
    if (m_SelectionJson.isEmpty())
        return;
    emit FragmentDrop(true);
    qDebug().noquote() << "Cutting " << QJsonDocument(m_SelectionJson).toJson(QJsonDocument::Compact);
    copySelection();
    const std::vector<int> range = s_copiedRange[this];
    const int lo = range[0];
    const int hi = range[1];
    int b = m_SelectionRange[0];
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Cut Sliders"));
    for (const QJsonValue& value : s_copiedJson[this].value(QStringLiteral("sliders")).toArray()) {
        const QJsonObject object = value.toObject();
        SliderControl* h = handle(QUuid::fromString(object.value(QStringLiteral("slider_id")).toString()));
        if (!h)
            continue;
        for (const QJsonValue& dv : object.value(QStringLiteral("disabled_layer_offsets")).toArray()) {
            const int d = dv.toInt();
            const int i = d + h->value();
            if (i >= 0 && i < int(m_Layers.size()) && m_Layers[i]) {
                // If the lowest disabled box set the lower end of the range, the shift starts
                // higher up. For a handle at 8 with offset -2 the range starts at 5, box 6
                // matches, and b becomes 7.
                if (i - 1 == b)
                    b = b - d;
                DisableLayer(i, !m_Layers[i]->m_Disabled);
            }
        }
        // Comes after the loop above, which still needs the old value to find the boxes. At 0 the
        // handle lies below b and is not picked up by shiftSliders(). The slider itself stays,
        // unlike in deleteSelection().
        h->setValue(0);
    }
    shiftSliders(true, lo - hi, b, true);
    update();
    undo->EndMacro();
    emit FragmentDrop(false);
}

void ColorCoreControl::deleteSelection()
{
    const int lo = m_SelectionRange[0];
    const int hi = m_SelectionRange[1];
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Slider Delete"));
    for (const QJsonValue& value : m_SelectionJson.value(QStringLiteral("sliders")).toArray()) {
        SliderControl* h = handle(QUuid::fromString(value.toObject().value(QStringLiteral("slider_id")).toString()));
        if (!h || !h->slider())
            continue;
        QPointer<LayerSlider> slider = h->slider();
        {
            // Keeps the slider and its colour slider silent while the value drops to 0; the block
            // ends before RemoveSlider(), so signals work again during the removal.
            const QSignalBlocker blockSlider(slider.data());
            const QSignalBlocker blockColour(slider->colorSlider);
            slider->setValue(0);
        }
        if (m_Sliders && slider)
            m_Sliders->RemoveSlider(slider);
    }
    // The change is negative and closes the gap: a range of 4 to 7 moves what lies above down by
    // 3.
    shiftSliders(true, lo - hi, lo, true);
    undo->EndMacro();
    update();
}

void ColorCoreControl::invertSelection()
{
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Invert Selection"));
    const int last = m_SelectionRange[1];
    for (const QJsonValue& value : m_SelectionJson.value(QStringLiteral("sliders")).toArray()) {
        const QJsonObject object = value.toObject();
        SliderControl* h = handle(QUuid::fromString(object.value(QStringLiteral("slider_id")).toString()));
        if (!h)
            continue;
        // Mirrors the values within the range: handles at 5 and 8 have last 7 and offsets 0 and 3,
        // so they become 8 and 5.
        h->setValue(last - object.value(QStringLiteral("offset")).toInt() + 1);
    }
    // The stored offsets describe the old order, so the JSON is rebuilt from the same rectangle
    // once the handles have moved.
    selectionToJson(m_SelectionRect);
    undo->EndMacro();
    update();
}

void ColorCoreControl::shiftSliders(bool above, int change, int layer, bool withMasks)
{
    auto* from = qobject_cast<SliderControl*>(sender());
    const std::vector<SliderControl*> ordered = sortedHandles(false);
    emit FragmentDrop(true);
    std::set<ColorSlider*> group;
    // A handle whose signal triggered this call moves along whatever its value or lock state; the
    // filters below apply to the others.
    if (from && from->slider())
        group.insert(from->slider()->colorSlider);
    if (above) {
        for (SliderControl* h : ordered)
            if (h != from && h->isSliderEnabled() && !h->isLocked() && h->value() >= layer && h->slider())
                group.insert(h->slider()->colorSlider);
    } else {
        for (SliderControl* h : ordered) {
            if (h == from || h->value() == 0 || !h->isSliderEnabled() || h->isLocked())
                continue;
            // Ending the loop here is valid only because the handles are sorted by rising value.
            if (h->value() > layer)
                break;
            if (h->slider())
                group.insert(h->slider()->colorSlider);
        }
    }
    auto* undo = UndoClasses::UndoCoordinator::instance();
    undo->StartMacro(QStringLiteral("Move All Sliders"));
    if (withMasks) {
        // The three properties move separately, each as a complete map through setMaskedLayers(),
        // inside the macro opened above.
        shiftLayerMask(Masks::Disabled, above, layer, change);
        shiftLayerMask(Masks::BaseThickness, above, layer, change);
        shiftLayerMask(Masks::Transparent, above, layer, change);
    }
    if (m_Sliders && !group.empty() && change != 0)
        m_Sliders->MoveSelectedSliders(change, group);
    undo->EndMacro();
    emit FragmentDrop(false);
}

void ColorCoreControl::shiftLayerMask(Masks::LayerMaskBits bit, bool above, int layer, int change)
{
    // Which indices carry the bit: the words, or a map still waiting for
    // boxes, which is then shifted in its own place instead of being
    // overwritten by the column's partial view.
    std::vector<char> has;
    const auto pending = m_PendingMasks.find(bit);
    if (pending != m_PendingMasks.end()) {
        int n = int(m_LayerMask.size());
        // A waiting map may name layers beyond the current words, so the working length grows to
        // its largest key.
        if (!pending->second.empty())
            n = std::max(n, pending->second.rbegin()->first);
        has.assign(size_t(std::max(0, n)), 0);
        for (const auto& [key, on] : pending->second)
            if (on && key >= 1 && key <= n)
                has[size_t(key - 1)] = 1;
    } else {
        has.resize(size_t(m_LayerMask.size()));
        for (int i = 0; i < m_LayerMask.size(); ++i)
            has[size_t(i)] = (m_LayerMask[i] >> bit) & 1;
    }
    const int n = int(has.size());
    const int b = minDepthIndex();
    std::map<int, bool> map;
    // Splits the column at layer: with above set, indices below it keep their bit and the rest
    // move; otherwise the lower part moves. Indices under minDepthIndex() belong to neither part.
    const int keptFrom = above ? b : layer;
    const int keptTo = above ? layer : n;
    for (int i = std::max(0, keptFrom); i < keptTo && i < n; ++i)
        if (has[size_t(i)])
            map[i + 1] = true;
    const int movedFrom = above ? layer : b;
    const int movedTo = above ? n : layer;
    for (int i = std::max(0, movedFrom); i < movedTo && i < n; ++i) {
        if (!has[size_t(i)])
            continue;
        // With 10 layers, layer 4 and a change of 2, a bit at index 5 moves to 7 and is stored
        // under key 8. Moves past the top collect at the last index; those landing below b are
        // dropped.
        const int t = std::min(n - 1, i + change);
        if (t >= b)
            map[t + 1] = true;
    }
    // Layers that lost the bit are listed as false, so receivers of FullLayerMask see them named;
    // in the example above that is key 6.
    for (int j = 0; j < n; ++j)
        if (has[size_t(j)] && !map.count(j + 1))
            map[j + 1] = false;
    // Must come before the call below, which may store the shifted map under the same bit; erasing
    // afterwards would throw that map away.
    if (pending != m_PendingMasks.end())
        m_PendingMasks.erase(pending);
    setMaskedLayers(map, bit);
}
