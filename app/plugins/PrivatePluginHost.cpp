/*
 * Gives plugins direct access to the project's filaments, print geometry and layer colours. The
 * setters write into ProjectState at once, and layerCount derives the number of layers from those
 * values whenever a blend is requested. The blending methods expand a filament stack and its swaps
 * into one filament per layer, then compute colour rows from that list and the project's lighting.
 * Rows have a fixed capacity of kRowEntries colours, whatever the layer count is.
 */
#include "plugins/PrivatePluginHost.h"

#include "filaments/FilamentDef.h"
#include "image/LayerBlend.h"
#include "project/ProjectState.h"

#include <QDebug>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstring>

PrivatePluginHost::PrivatePluginHost(ProjectState* state)
    : projectState(state)
{
}

PrivatePluginHost::~PrivatePluginHost() = default;

QColor PrivatePluginHost::toColor(const float* rgba)
{
    auto component = [](float value) {
        // Truncated, not rounded: 0.5 gives 127.5 and becomes 127, while 1.2 gives 306 and is
        // clamped to 255.
        const double scaled = std::trunc(double(value) * 255.0);
        return int(std::clamp(scaled, 0.0, 255.0));
    };
    return QColor(component(rgba[0]), component(rgba[1]), component(rgba[2]), component(rgba[3]));
}

// Replaces the whole set. The new vector is completed before it is moved in, so the project never
// holds a half-filled set.
void PrivatePluginHost::setFilamentSet(const std::vector<QJsonObject>& filaments)
{
    if (!projectState)
        return;
    std::vector<FilamentDefPtr> set;
    set.reserve(filaments.size());
    for (const QJsonObject& record : filaments)
        set.push_back(FilamentDef::fromJson(record));
    projectState->colorFilamentSet = std::move(set);
}

// Changes nothing and only logs a pointer to computeBlending.
void PrivatePluginHost::setSliderValues(const std::vector<int>& values)
{
    Q_UNUSED(values);
    qWarning() << "PrivatePluginHost::setSliderValues — use computeBlending() for arbitrary layer values";
}

void PrivatePluginHost::setDepthRange(float range)
{
    if (!projectState)
        return;
    // The lower end stays put and the upper end follows: a minimum of 0.5 with a range of 2 gives
    // a maximum of 2.5. setMinDepth keeps the same rule, max = min + range, so the two can be
    // called in either order.
    projectState->depthRange = range;
    projectState->max_depth = projectState->min_depth + range;
}

void PrivatePluginHost::setMinDepth(float depth)
{
    if (!projectState)
        return;
    // Shifts the whole depth window and leaves its width unchanged.
    projectState->min_depth = depth;
    projectState->max_depth = depth + projectState->depthRange;
}

void PrivatePluginHost::setMinDetail(float detail)
{
    if (projectState)
        projectState->min_detail = detail;
}

void PrivatePluginHost::setLayerHeight(float height)
{
    if (projectState)
        projectState->layer_height = height;
}

void PrivatePluginHost::setBaseLayerHeight(float height)
{
    if (projectState)
        projectState->base_layer_height = height;
}

int PrivatePluginHost::layerCount()
{
    // Written as a negated comparison so that NaN is refused along with zero and negative heights,
    // before the division below.
    if (!projectState || !(projectState->layer_height > 0.0f))
        return 0;
    const ProjectState& p = *projectState;
    // The base layer counts as one and the remaining depth is rounded to whole layers: a maximum
    // of 2.4, a base of 0.16 and a height of 0.08 give 28 + 1 = 29. A maximum well below the base
    // height gives a negative count, so the callers in this class clamp the result at 0.
    return int(std::floor((p.max_depth - p.base_layer_height) / p.layer_height + 0.5) + 1);
}

int PrivatePluginHost::blendingType()
{
    if (!projectState)
        return 0;
    const int selector = projectState->lighting_visualizer;
    // Selector 0 becomes 2, 1 stays 1, 2 becomes 0 and 3 stays 3. computeBlendingRow switches on
    // the mapped number, not on the selector.
    return selector == 3 ? 3 : 2 - selector;
}

std::array<float, 4> PrivatePluginHost::lightColor()
{
    if (!projectState)
        return {1.0f, 1.0f, 1.0f, 1.0f};
    return projectState->lightColor;
}

float PrivatePluginHost::lightIntensityFactor()
{
    if (!projectState)
        return 1.2f;
    return projectState->lightFactor;
}

float* PrivatePluginHost::currentColors()
{
    if (!projectState)
        return nullptr;
    // This is the project's own storage, not a copy: writing through the pointer changes the
    // project, and the pointer must not be kept beyond the life of that buffer.
    return projectState->colorBuffer.data();
}

namespace {
// Rows of `count` colours from a plain, a secondary and a blended row.
void fillRows(BlendingRows& rows, const float* plain, const float* secondary, const float* blended, int count)
{
    // Each source row must hold at least 4 * count floats. Colours are appended, so rows should
    // arrive empty.
    rows.layerCount = count;
    for (int i = 0; i < count; ++i) {
        rows.plainColors.push_back(PrivatePluginHost::toColor(plain + 4 * i));
        rows.secondaryColors.push_back(PrivatePluginHost::toColor(secondary + 4 * i));
        rows.blendedColors.push_back(PrivatePluginHost::toColor(blended + 4 * i));
    }
}

QJsonObject recordOf(const FilamentDefPtr& filament)
{
    // A null filament yields an empty object rather than being skipped, which keeps the list index
    // equal to the layer index.
    return filament ? filament->toJson(false) : QJsonObject();
}
} // namespace

BlendingRows PrivatePluginHost::currentBlendingRows()
{
    BlendingRows rows;
    if (!projectState)
        return rows;
    // The upper limit keeps the reads inside one row, since the next row starts right behind it.
    const int n = std::clamp(layerCount(), 0, kRowEntries);
    const std::vector<FilamentDefPtr>& perLayer = projectState->blendFilaments;
    // The filament list may be shorter than the colour rows if the project has fewer entries than
    // layers.
    for (int i = 0; i < n && i < int(perLayer.size()); ++i)
        rows.filaments.push_back(recordOf(perLayer[i]));
    const float* buffer = projectState->colorBuffer.data();
    // Plain colours first, blended one row on, with secondary colour two on.
    fillRows(rows, buffer, buffer + 2 * kRowFloats, buffer + kRowFloats, n);
    return rows;
}

BlendingRows PrivatePluginHost::computeBlending(const std::vector<QJsonObject>& filaments,
                                                const std::vector<int>& swaps)
{
    BlendingRows rows;
    if (!projectState || filaments.empty())
        return rows;
    std::vector<FilamentDefPtr> stack;
    for (const QJsonObject& record : filaments)
        stack.push_back(FilamentDef::fromJson(record));

    // Not capped here; expandLayerColors is given kRowEntries as its limit, and the colour copy
    // below applies the same cap.
    const int n = std::max(layerCount(), 0);
    std::vector<float> plain(kRowFloats, 0.0f), secondaryValues(kRowFloats, 0.0f);
    std::vector<float> secondary(kRowFloats, 0.0f), blended(kRowFloats, 0.0f);
    LayerList perLayer;
    expandLayerColors(perLayer, stack, swaps, plain.data(), secondaryValues.data(), n, false, kRowEntries);
    const ProjectState& p = *projectState;
    // The secondary row is the front-lit blend, which takes no intensity factor; the blended row
    // also depends on lightFactor.
    blendLayerColorsFrontLit(perLayer, secondary.data(), p.lightColor, p.layer_height, p.base_layer_height);
    blendLayerColors(perLayer, blended.data(), p.lightColor, p.lightFactor, p.layer_height, p.base_layer_height);

    for (int i = 0; i < n && i < int(perLayer.size()); ++i)
        rows.filaments.push_back(recordOf(perLayer[i]));
    fillRows(rows, plain.data(), secondary.data(), blended.data(), std::min(n, kRowEntries));
    return rows;
}

// Writes one row into the caller's buffer, chosen by the project's current blending type. The
// buffer needs room for kRowFloats (8000) floats, because the plain case copies a full row. With
// no project or no filaments it is left untouched.
void PrivatePluginHost::computeBlendingRow(const std::vector<QString>& filamentUuids, const std::vector<int>& swaps,
                                           float* out)
{
    if (!projectState || filamentUuids.empty() || !out)
        return;
    const ProjectState& p = *projectState;
    std::vector<FilamentDefPtr> stack;
    for (const QString& text : filamentUuids) {
        const QUuid uuid(text);
        FilamentDefPtr found;
        for (const FilamentDefPtr& filament : p.colorFilamentSet) {
            // Text that is not a UUID parses to the null UUID; without the isNull test it would
            // match a filament that has no UUID of its own.
            if (filament && !uuid.isNull() && filament->uuid == uuid) {
                found = filament;
                break;
            }
        }
        // An unknown UUID gets a default filament instead of being dropped, so the later filaments
        // keep their places beside their swap values.
        stack.push_back(found ? found : std::make_shared<FilamentDef>());
    }

    const int n = std::max(layerCount(), 0);
    std::vector<float> plain(kRowFloats, 0.0f), secondaryValues(kRowFloats, 0.0f);
    qDebug() << "computeBlendingRow: input filaments:";
    for (std::size_t k = 0; k < stack.size(); ++k)
        qDebug() << "  [" << k << "]" << stack[k]->brand << "-" << stack[k]->name << "swap:"
                 << (k < swaps.size() ? swaps[k] : 0);
    LayerList perLayer;
    expandLayerColors(perLayer, stack, swaps, plain.data(), secondaryValues.data(), n, false, kRowEntries);
    qDebug() << "computeBlendingRow: filByLayer (" << perLayer.size() << "layers):";
    QString previous;
    for (std::size_t layer = 0; layer < perLayer.size(); ++layer) {
        const QString text = perLayer[layer] ? perLayer[layer]->brand + QStringLiteral(" - ") + perLayer[layer]->name
                                             : QStringLiteral("null");
        // Logs only the layers where the filament changes, not each layer.
        if (layer == 0 || text != previous)
            qDebug() << "  layer" << layer << "→" << text;
        previous = text;
    }
    qDebug() << "  filByLayer size:" << perLayer.size();

    switch (blendingType()) {
    case 2:
        blendLayerColorsFrontLit(perLayer, out, p.lightColor, p.layer_height, p.base_layer_height);
        break;
    case 1:
        blendLayerColors(perLayer, out, p.lightColor, p.lightFactor, p.layer_height, p.base_layer_height);
        break;
    // Types 0 and 3 land here and get the unblended colours, including the zeros that pad the row.
    default:
        std::memcpy(out, plain.data(), sizeof(float) * kRowFloats);
        break;
    }
}
