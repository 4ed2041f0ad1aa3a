/*
 * Draws the project's layers as a vertical stack of LayerBox widgets, with slider handles and
 * colour band markers attached to them. Most change handlers only record the change, set
 * m_HeightsDirty and request a repaint; UpdateHeights then does the real work, fitting the number
 * of boxes to the project, placing them, and replaying mask and slider changes that had to wait
 * for boxes. Box indices count from 0 at the bottom, while the project's mask maps and layer
 * numbers count from 1. Mask state lives in the project, in the boxes and in m_LayerMask, and
 * syncMasksFromProject copies it from the first to the other two.
 */
#include "layers/ColorCoreControl.h"

#include "filaments/FilamentLibrary.h"
#include "layers/ColorRegionControl.h"
#include "layers/LayerSlider.h"
#include "layers/LayerSliders.h"
#include "project/ProjectState.h"
#include "project/undo/UndoTrace.h"

#include <QDebug>
#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <numbers>

// Both maps are shared by all columns and keyed by the column's address. The constructor enters a
// {0, 0} range, and the destructor removes the keys from both.
std::map<ColorCoreControl*, QJsonObject> ColorCoreControl::s_copiedJson;
std::map<ColorCoreControl*, std::vector<int>> ColorCoreControl::s_copiedRange;

namespace {
// floor(q + 0.5) + 1 of a single-precision quotient: the layer count rule.
int layerIndexOf(float depth, float firstLayer, float layerHeight)
{
    // Written as a negated comparison so that NaN is caught along with zero and negative heights;
    // all of them count as one layer.
    if (!(layerHeight > 0.0f))
        return 1;
    // Rounding to the nearest whole layer absorbs float error. Depth 0.56 with a first layer of
    // 0.16 and a height of 0.08 gives a quotient near 5, so floor(5.5) + 1 = 6, even if the
    // division lands slightly under 5.
    const float q = (depth - firstLayer) / layerHeight;
    return int(std::floor(double(q) + 0.5)) + 1;
}
} // namespace

// Falls from 1 at t = 0 to 0 at t = 1 along a half cosine. The base stays within 0 to 1 for any t,
// so pow never sees a negative number. A p above 1 lifts the middle: with 1.1, t = 0.5 gives about
// 0.53 instead of 0.5. p must not be zero.
double ColorCoreControl::highlightEasing(double t, double p)
{
    return std::pow((std::cos(std::numbers::pi * t) + 1.0) / 2.0, 1.0 / p);
}

ColorCoreControl::ColorCoreControl(QString name, ProjectState* state, LayerSliders* sliders, QWidget* parent)
    : QWidget(parent), m_Sliders(sliders), m_State(state), m_Name(std::move(name))
{
    m_HighlightPath.init(&ColorCoreControl::highlightEasing, 1.1, 6);
    m_LayerHeight = state->layer_height;
    m_MinDepth = state->min_depth;
    s_copiedRange[this] = {0, 0};

    setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,0);}"));
    setMinimumWidth(80);
    setMaximumWidth(80);

    m_Title = new QLabel(m_Name, this);
    m_Title->setMaximumWidth(80);
    m_Title->setGeometry(0, 5, 80, 30);

    // The section the project's lighting view shows: back-lit, front-lit or plain.
    int section = 0;
    if (state->lighting_visualizer == 1)
        section = 1;
    else if (state->lighting_visualizer == 0)
        section = 2;
    // Each section is 2000 entries of four floats, hence 8000. This is a pointer into the
    // project's buffer and not a copy, so it holds only while that buffer keeps its storage.
    m_Colors = state->colorBuffer.data() + section * 8000;

    // Provisional layout; the first UpdateHeights replaces it.
    const int hp = (parentWidget() ? parentWidget()->height() : height()) - 30;
    m_MinColorLayer = state->minColorLayer(false);
    const int dl = minDepthIndex();
    // The number of boxes that fall below the visible area. With hp = 600, g = 4 and m = 24 the
    // step is 30 and y starts at 720, so with an equally high first layer boxes 0 to 3 end up at
    // 600 or lower and box 4 is the first one above that.
    const int g = std::min(m_MinColorLayer, dl) - 1;
    const int m = layerIndexOf(state->max_depth, state->base_layer_height, state->layer_height);
    // An empty or inverted range gives no step rather than a division by zero.
    const int step = (m - g) > 0 ? int(std::floor(double(hp) / double(m - g))) : 0;
    const int w = width();
    double y = double(g) * step + hp;
    const float firstRatio = state->layer_height > 0.0f ? state->base_layer_height / state->layer_height : 1.0f;
    for (int i = 0; i < m; ++i) {
        const int h = i == 0 ? int(firstRatio * float(step)) : step;
        LayerBox* box = makeBox(float(h), i, w);
        box->setMinimumHeight(h);
        box->setMaximumHeight(h);
        box->setMinimumWidth(std::max(0, w / 3));
        box->setMaximumWidth(std::abs(w / 3));
        y -= h;
        box->setGeometry(w / 3, int(y), w / 3, h);
    }

    // Color Aware band markers.
    const int top = m;
    // Splits the boxes above the minimum depth into three equal bands. With dl = 6 and top = 24 a
    // third is 6, giving blue 6 to 12, red 12 to 18 and green 18 to 23. An index outside the
    // column yields a null box.
    const float third = float(top - dl) / 3.0f;
    const auto boxAt = [this](int index) -> LayerBox* {
        return index >= 0 && index < m_Layers.size() ? m_Layers[index].data() : nullptr;
    };
    const std::vector<std::pair<QString, std::pair<int, int>>> bands = {
        {QStringLiteral("blue"), {dl, int(float(dl) + third)}},
        {QStringLiteral("red"), {int(float(dl) + third), int(float(dl) + 2.0f * third)}},
        {QStringLiteral("green"), {int(float(dl) + 2.0f * third), int(m_Layers.size()) - 1}},
    };
    for (const auto& [colourName, range] : bands) {
        auto* marker = new ColorRegionControl(10, QColor(colourName), this);
        marker->setLayerBoxes(boxAt(range.first), boxAt(range.second));
        connect(marker, &ColorRegionControl::RegionInverted, state, &ProjectState::SetInvertedColor);
        m_RegionControls.push_back(marker);
        // The key is the #rrggbb form from QColor::name(), so a lookup works however the caller
        // spelled the colour.
        m_RegionByColor[marker->color().name()] = marker;
    }

    m_Overlay = new QLabel(this);
    m_Overlay->setMouseTracking(false);
    // The overlay covers the boxes, so without this attribute it would swallow their clicks and
    // hovers.
    m_Overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_Overlay->setStyleSheet(QStringLiteral("QLabel{background-color:rgba(0,0,0,0);}"));
    m_Overlay->setGeometry(geometry());

    if (m_Sliders) {
        // Sliders that existed before this column are passed through SliderAdded by hand, since
        // their creation happened too early for the column to hear of it.
        for (const auto& [slider, value] : m_Sliders->sliderValueMap()) {
            Q_UNUSED(value);
            if (slider)
                SliderAdded(slider->id, slider);
        }
    }
}

ColorCoreControl::~ColorCoreControl()
{
    // A destroyed column must leave no key behind that a later column could reuse.
    s_copiedJson.erase(this);
    s_copiedRange.erase(this);
}

// Reads the project's current min_depth and not the cached m_MinDepth, so the result is right even
// before the cache is refreshed.
int ColorCoreControl::minDepthIndex() const
{
    return layerIndexOf(m_State->min_depth, m_State->base_layer_height, m_State->layer_height);
}

// Entry 0 of the section is skipped, so box 0 reads floats 4 to 7. Box 1998 reads the last entry,
// and higher indices get white, which is static so that the returned pointer stays valid.
const float* ColorCoreControl::colorEntry(int index) const
{
    static const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (!m_Colors || index + 1 >= 2000)
        return white;
    return m_Colors + 4 * (index + 1);
}

LayerBox* ColorCoreControl::box(int index) const
{
    return index >= 0 && index < m_Layers.size() ? m_Layers[index].data() : nullptr;
}

// Appends to m_Layers, so the index passed in must equal the current size and boxes must be made
// from the bottom up. The previous top box is linked as the lower neighbour, and m_LayerMask grows
// by one entry to stay parallel to m_Layers.
LayerBox* ColorCoreControl::makeBox(float height, int index, int width)
{
    auto* box = new LayerBox(height, index, QColor(Qt::white), this);
    box->m_ColorMatchMode = m_ColorMatchMode;
    box->setToolTip(tr("Color at this Layer") + (m_ColorMatchMode ? tr("\nPress D to Disable Layer for Color Match") : tr("")));
    box->setLayerColor(colorEntry(index));
    Q_UNUSED(width);
    connectBox(box);
    if (!m_Layers.isEmpty()) {
        LayerBox* below = m_Layers.last();
        box->setBelow(below);
        if (below)
            below->setAbove(box);
    }
    m_Layers.append(box);
    m_LayerMask.append(0);
    return box;
}

void ColorCoreControl::connectBox(LayerBox* box)
{
    if (m_State && m_State->filamentLibrary)
        connect(box, &LayerBox::AddFilament, m_State->filamentLibrary, &FilamentLibrary::AddFilament);
    connect(box, &LayerBox::AddSliderAt, this, &ColorCoreControl::NewSliderAt);
    box->setAttribute(Qt::WA_Hover);
    connect(box, &LayerBox::SetDropFootprint, this, &ColorCoreControl::SetDropFootprint);
    connect(box, &LayerBox::ClearDropFootprint, this, &ColorCoreControl::ClearDropFootprint);
}

// The mode is stored as well as pushed to the boxes, so that makeBox gives it to later ones. Masks
// are not reloaded here; they follow the new mode at the next syncMasksFromProject.
void ColorCoreControl::setColorMatchMode(bool on)
{
    m_ColorMatchMode = on;
    for (const auto& box : m_Layers) {
        if (!box)
            continue;
        box->m_ColorMatchMode = on;
        box->setToolTip(tr("Color at this Layer") + (on ? tr("\nPress D to Disable Layer for Color Match") : tr("")));
    }
}

// Brings the boxes in line with the project in a fixed order: compute the pitch, drop surplus
// boxes, lay out and grow, then recolour, replay masks and deferred slider moves, and place
// handles and markers. The later steps need the final set of boxes. Both early returns leave the
// queued work and m_HeightsDirty untouched for a later call.
void ColorCoreControl::UpdateHeights()
{
    UndoClasses::undoTrace(QStringLiteral("CCC::UpdateHeights  layersBefore=%1  MaxTotalLayers=%2  deferred=%3  name=%4")
                               .arg(m_Layers.size())
                               .arg(m_State->layerCount(true))
                               .arg(m_DeferredMoves.size())
                               .arg(m_Name));
    m_MinColorLayer = m_State->minColorLayer(false);
    m_MaxColorLayer = m_State->maxColorLayer();

    const int dl = minDepthIndex();
    const int b = std::min(m_MinColorLayer, dl) - 1;
    const int n = std::max(0, m_State->layerCount(true));
    int v = m_State->layerCount(m_ShowBorderLayers);
    if (m_MaxColorLayer > v)
        v = m_MaxColorLayer - 1;

    // A range without layers has no pitch: the column stays as it is.
    const float span = float(v - b);
    if (!(span > 0.0f))
        return;
    float a = float(height() - 35);
    if (a <= 0.0f)
        a = 720.0f;
    float pitch = a / span;
    // Lowers the pitch in quarter pixels until the range also leaves 35 pixels free. At height 635
    // and span 20, a is 600 and the pitch goes from 30 down to 28.25, where 20 * 28.25 = 565 fits.
    while (span * pitch > a - 35.0f)
        pitch = float(double(pitch) - 0.25);
    // A column too low for the margins drives the pitch negative; nothing has been moved or
    // deleted at this point.
    if (pitch < 0.0f)
        return;
    ++m_RebuildCount;

    // Shrink: boxes above the new count go, their handles land on the top box.
    if (n < m_Layers.size()) {
        // The markers may point at boxes about to be deleted, so they let go first.
        // updateRegionControls hands out boxes again at the end if bands are in use.
        for (ColorRegionControl* marker : m_RegionControls)
            marker->setLayerBoxes(nullptr, nullptr);
        const int before = int(m_Layers.size());
        QList<QPointer<LayerBox>> removed = m_Layers.mid(n);
        m_Layers.erase(m_Layers.begin() + n, m_Layers.end());
        m_LayerMask.erase(m_LayerMask.begin() + std::min<qsizetype>(n, m_LayerMask.size()), m_LayerMask.end());
        for (int i = 0; i < n; ++i)
            if (m_Layers[i])
                m_Layers[i]->setBoxHeight(pitch);
        LayerBox* top = n > 0 ? m_Layers[n - 1].data() : nullptr;
        if (top)
            top->setAbove(nullptr);
        // Walks the removed indices. Going from 30 boxes to 25 covers 25 to 29, and handles filed
        // under these move to box 24.
        for (int k = n; k < before; ++k) {
            const auto entry = m_LayerHandles.find(k);
            if (entry != m_LayerHandles.end()) {
                // Copied because erasing the map entry destroys the set it holds.
                const std::set<QPointer<SliderControl>> moved = entry->second;
                m_LayerHandles.erase(entry);
                for (const QPointer<SliderControl>& h : moved) {
                    if (!h)
                        continue;
                    h->setLayerBox(top);
                    if (m_MaxColorLayer >= before) {
                        // Keeps the handle's change of value from reaching its listeners while the
                        // column is half rebuilt.
                        const QSignalBlocker block(h);
                        h->setValue(n);
                    }
                }
            }
            LayerBox* gone = removed[k - n];
            if (!gone)
                continue;
            if (m_HighlightBox == gone)
                m_HighlightBox = nullptr;
            if (m_State && m_State->filamentLibrary)
                disconnect(gone, &LayerBox::AddFilament, m_State->filamentLibrary, &FilamentLibrary::AddFilament);
            disconnect(gone, &LayerBox::AddSliderAt, this, &ColorCoreControl::NewSliderAt);
            gone->hide();
            // Deletion waits for the event loop, so a box whose own event led here is not
            // destroyed under its handler. Until then it still exists, which is why it is
            // disconnected and hidden first.
            gone->deleteLater();
        }
    }

    // Layout, growing where needed.
    const int hh = height();
    const int ww = width();
    // Lower edge of box 0, placed below the widget so that the first b boxes fall out of sight. At
    // height 635, pitch 28.25 and b = 4 it is about 740.9, which leaves boxes 4 to 23 visible.
    float e = float(double(hh) + (double(b) - 0.25) * double(pitch));
    for (int i = 0; i < n; ++i) {
        const float y = e - pitch;
        // Hides boxes whose lower edge reaches the bottom of the widget or whose top would enter
        // the upper 35 pixels.
        const bool hidden = y >= float(hh) - pitch || pitch + 35.0f > e;
        LayerBox* box = nullptr;
        if (i < m_Layers.size()) {
            box = m_Layers[i];
            if (!box)
                continue;
            // Bit 0 is disabled, bit 1 transparent and bit 2 base thickness, so a transparent base
            // layer is 6. syncMasksFromProject uses the same layout.
            m_LayerMask[i] = int(box->m_Disabled) | (int(box->m_Transparent) << 1) | (int(box->m_BaseThickness) << 2);
            box->setBoxHeight(pitch);
        } else {
            box = makeBox(pitch, i, ww);
            box->setMinimumHeight(int(std::floor(pitch)));
            box->setMaximumHeight(int(std::ceil(pitch)));
            box->setMinimumWidth(ww / 3);
            box->setMaximumWidth(ww / 3);
            // A new child is stacked above its siblings, so it is sent behind the existing handles
            // and markers.
            box->lower();
        }
        box->setGeometry(ww / 3, int(y), ww / 3, int(pitch));
        box->setHidden(hidden);
        e = y;
    }

    if (m_RecolorPending) {
        for (int i = 0; i < m_Layers.size(); ++i)
            if (m_Layers[i])
                m_Layers[i]->setLayerColor(colorEntry(i));
        m_RecolorPending = false;
        update();
    }

    m_Overlay->setGeometry(-5, 0, width() + 10, height());
    m_Overlay->raise();

    replayPendingMasks();

    if (!m_DeferredMoves.empty()) {
        UndoClasses::undoTrace(QStringLiteral("  Processing %1 deferred slider moves, m_Layers.size=%2")
                                   .arg(m_DeferredMoves.size())
                                   .arg(m_Layers.size()));
        std::vector<DeferredSliderMove> moves;
        // The queue is emptied before the replay, so a move that gets deferred again lands in the
        // fresh queue and not in the vector being iterated.
        moves.swap(m_DeferredMoves);
        for (const DeferredSliderMove& move : moves) {
            UndoClasses::undoTrace(QStringLiteral("  deferred SliderMoved uuid=%1 layer=%2")
                                       .arg(move.uuid.toString())
                                       .arg(move.layer));
            SliderMoved(move.uuid, move.layer);
        }
    }

    positionHandles(QUuid());
    updateRegionControls();
    m_HeightsDirty = false;
}

void ColorCoreControl::ActualHeightUpdated(float)
{
    m_HeightsDirty = true;
    update();
}

void ColorCoreControl::FirstLayerHeightUpdated(float, float)
{
    m_HeightsDirty = true;
    update();
}

void ColorCoreControl::LayerHeightUpdated(float mm, float)
{
    UndoClasses::undoTrace(QStringLiteral("CCC::LayerHeightUpdated  lheight=%1  m_Layers.size=%2  name=%3")
                               .arg(double(mm), 0, 'f', 4)
                               .arg(m_Layers.size())
                               .arg(m_Name));
    m_HeightsDirty = true;
    clearCopy();
    resetSelection(SliderPtr());
    if (mm != m_LayerHeight) {
        // Needs the old layer height, so m_LayerHeight is assigned only after this block. The box
        // count is also still the old one, since UpdateHeights has not run yet.
        m_State->rescaleMasksForLayerHeight(m_LayerHeight, mm, int(m_Layers.size()));
        m_LayerMask = QList<int>(m_Layers.size(), 0);
        syncMasksFromProject();
    }
    m_LayerHeight = mm;
    update();
}

void ColorCoreControl::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_Overlay->setGeometry(geometry());
    m_HeightsDirty = true;
}

void ColorCoreControl::onBaseDepthChanged(float delta)
{
    const float lh = m_State->layer_height;
    // Converts the depth change to whole layers: 0.24 at a layer height of 0.08 shifts the sliders
    // by 3. A layer height of zero shifts nothing.
    const int change = lh > 0.0f ? int(std::lround(double(delta) / double(lh))) : 0;
    shiftSliders(true, change, 1, false);
    syncMasksFromProject();
    m_MinDepth = m_State->min_depth;
    update();
}

// Only updates the cached depth; unlike onBaseDepthChanged it moves no sliders and reloads no
// masks.
void ColorCoreControl::setBaseDepth(float depth)
{
    m_MinDepth = depth;
    update();
}

void ColorCoreControl::setChannelMarkers(const QString& channel, bool on)
{
    const QString name = QColor(channel).name();
    for (ColorRegionControl* marker : m_RegionControls) {
        if (marker->color().name() == name && marker->m_Inverted != on) {
            marker->m_Inverted = on;
            marker->update();
        }
    }
}

bool ColorCoreControl::channelMarker(const QString& channel) const
{
    const QString name = QColor(channel).name();
    for (const ColorRegionControl* marker : m_RegionControls) {
        if (marker->color().name() == name)
            return marker->m_Inverted;
    }
    return false;
}

// Makes the project's maps win over what the boxes hold. In colour match mode only the disabled
// map is read, and the transparent and base flags are cleared; otherwise those two are read and a
// box's m_Disabled is left alone. Box 4 looks up key 5, and a key stored as false counts as unset.
void ColorCoreControl::syncMasksFromProject()
{
    while (m_LayerMask.size() < m_Layers.size())
        m_LayerMask.append(0);
    const auto has = [](const std::map<int, bool>& map, int key) {
        const auto it = map.find(key);
        return it != map.end() && it->second;
    };
    for (int i = 0; i < m_Layers.size(); ++i) {
        LayerBox* box = m_Layers[i];
        const int key = i + 1;
        bool disabled = false;
        bool transparent = false;
        bool base = false;
        if (m_ColorMatchMode) {
            disabled = has(m_State->disabled_match_layers, key);
        } else {
            transparent = has(m_State->transparent_mask_layers, key);
            base = has(m_State->baseThickness_mask_layers, key);
        }
        m_LayerMask[i] = int(disabled) | (int(transparent) << 1) | (int(base) << 2);
        if (!box)
            continue;
        if (m_ColorMatchMode) {
            box->m_Disabled = disabled;
            emit box->DisableToggled(disabled);
        }
        // Emitted only on a real change, whereas DisableToggled above goes out on every pass in
        // colour match mode.
        if (box->m_Transparent != transparent) {
            box->m_Transparent = transparent;
            emit box->ChangeTransparency(box->m_Layer, Masks::Transparent);
        }
        if (box->m_BaseThickness != base)
            box->m_BaseThickness = base;
        box->update();
    }
}

void ColorCoreControl::SetSplitIndicators(std::vector<int> layers, int gap)
{
    for (int l : layers) {
        for (const auto& box : m_Layers) {
            if (!box)
                continue;
            box->m_SplitMark = box->m_Layer == l;
            box->m_SplitLowMark = box->m_Layer == l - gap;
            box->m_SplitHighMark = box->m_Layer == l + gap;
            box->update();
        }
    }
    update();
}

void ColorCoreControl::ClearSplit()
{
    // Every mark goes, whatever the column's height.
    for (const auto& box : m_Layers) {
        if (!box)
            continue;
        box->m_SplitMark = false;
        box->m_SplitLowMark = false;
        box->m_SplitHighMark = false;
        box->update();
    }
    update();
}

// Places one marker per band when luminance_method is 4, reading bandThresholds as cumulative
// fractions of the layers from the minimum depth up. Otherwise the markers are just set inactive
// and keep their boxes.
void ColorCoreControl::updateRegionControls()
{
    if (m_State->luminance_method == 4) {
        const int b0 = minDepthIndex();
        const int count = int(m_Layers.size());
        const int nLayers = m_State->topLayerIndex() - b0 + 1;
        const QStringList order = m_State->inverted_color_pop
                                      ? QStringList{tr("red"), tr("green"), tr("blue")}
                                      : QStringList{tr("blue"), tr("red"), tr("green")};
        const std::vector<double>& weights = m_State->bandThresholds;
        double previousF = 0.0;
        for (size_t i = 0; i < m_RegionControls.size(); ++i) {
            ColorRegionControl* marker = m_RegionControls[i];
            marker->setColor(QColor(order.value(int(i))));
            // The marker shows its channel's inversion, wherever the order
            // puts the channel.
            const QString channel = marker->color().name();
            marker->m_Inverted = channel == QColor("red").name()     ? m_State->invert_red
                                 : channel == QColor("green").name() ? m_State->invert_green
                                                                     : m_State->invert_blue;
            marker->update();
            const double w = i < weights.size() ? weights[i] : 1.0;
            // With b0 = 6, 18 layers and thresholds 0.33, 0.66 and 1, f is 6, 12 and 18. The bands
            // then cover boxes 6 to 11, 11 to 17 and 17 to 23, each starting on the box where the
            // one before ends. A missing threshold counts as 1.
            const double f = std::floor(double(nLayers) * w + 0.5);
            const int hi = std::min(int(f + b0), count);
            const int lo = i == 0 ? b0 : int(previousF + b0) - 1;
            LayerBox* lower = count > 0 ? box(std::min(lo, count - 1)) : nullptr;
            marker->setLayerBoxes(lower, box(hi - 1));
            marker->setActive(true);
            marker->update();
            marker->show();
            previousF = f;
        }
    } else {
        for (ColorRegionControl* marker : m_RegionControls) {
            marker->setActive(false);
            marker->update();
        }
    }
    update();
}

// Uses find so that an unknown colour is ignored and does not add a null marker to the map.
void ColorCoreControl::setRegionInverted(QColor color, bool inverted)
{
    const auto it = m_RegionByColor.find(color.name());
    if (it == m_RegionByColor.end())
        return;
    if (it->second->m_Inverted != inverted) {
        it->second->m_Inverted = inverted;
        it->second->update();
    }
}

void ColorCoreControl::setShowSaturation(bool on)
{
    for (const auto& box : m_Layers) {
        if (!box)
            continue;
        box->m_ShowSaturation = on;
        box->update();
    }
    update();
}
