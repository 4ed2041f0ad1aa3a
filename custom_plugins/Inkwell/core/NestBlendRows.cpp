/*
 * Fills the viewer's shared colour buffer with a row of blended colours for the whole model and
 * further rows for the nests, then tells the viewer which row each nest piece uses. The nests are
 * sorted by upper layer, each takes the layers up to the next nest, and their swap levels are
 * lowered by the nest's shift before the private host blends them. The state's last preview result
 * sets the row count, so it has to be current.
 */
#include "NestBlendRows.h"

#include "InkwellState.h"

#include <addin_base/PluginInterfaces.h>
#include <tessel/viewer/BlendedMeshViewerGLWidget.h>

#include <QDebug>
#include <QJsonObject>

#include <algorithm>
#include <cstring>
#include <set>

namespace {

// The host's blend rows are the plain, blended, front-lit and fourth
// lighting mode's rows; its blending type names the current one.
constexpr int kLastHostRow = 3;

bool indexIn(int index, std::size_t size)
{
    return index >= 0 && std::size_t(index) < size;
}

} // namespace

void NestBlendRows::build(PrivateHostInterface* privateHost, PluginHostInterface* host, const InkwellState& state,
                          std::vector<NestingPoint> activeNests, BlendedMeshViewerGLWidget* viewer,
                          const std::shared_ptr<std::vector<float>>& buffer)
{
    if (!privateHost || !viewer || !buffer)
        return;
    const float* hostRows = privateHost->currentColors();
    if (!hostRows)
        return;

    // Comes after the early returns, so a call that cannot build rows leaves the viewer's regions
    // as they were.
    viewer->clearPieceRegions();

    // The clamp keeps the copy below inside the host's four rows.
    const int baseRow = std::clamp(privateHost->blendingType(), 0, kLastHostRow);
    const QList<NestPiece>& pieces = state.lastResult().pieces;
    std::set<int> nestIndices;
    for (const NestPiece& piece : pieces) {
        if (piece.pieceIndex > 0)
            nestIndices.insert(piece.pieceIndex);
    }
    // Several pieces can share one nest: piece indices 0, 1, 1, 2 give two nests and three rows.
    const int numRegions = 1 + int(nestIndices.size());
    buffer->resize(std::size_t(numRegions) * kRowFloats, 0.0f);
    std::memcpy(buffer->data(), hostRows + std::size_t(baseRow) * kRowFloats, sizeof(float) * kRowFloats);

    // A nest's row number and the end of its layer range both come from its place in this order.
    std::stable_sort(activeNests.begin(), activeNests.end(), [](const NestingPoint& a, const NestingPoint& b) {
        return a.upperLayerIndex < b.upperLayerIndex;
    });
    const int n = int(activeNests.size());
    const int nFil = int(state.filamentNames().size());
    std::vector<int> swaps;
    std::vector<QString> uuids;
    if (host) {
        swaps = host->swapLayers();
        for (const QJsonObject& filament : host->filaments())
            uuids.push_back(filament.value(QStringLiteral("uuid")).toString());
    } else {
        swaps = state.swapHeights();
        uuids = state.filamentUuids();
    }
    // A nest is read only where both of its layers have a swap level and a
    // filament; any other nest gets no row and shifts no later nest.
    auto readable = [&](const NestingPoint& nest) {
        return indexIn(nest.upperLayerIndex, swaps.size()) && indexIn(nest.lowerLayerIndex, swaps.size())
               && indexIn(nest.upperLayerIndex, uuids.size()) && indexIn(nest.lowerLayerIndex, uuids.size());
    };

    for (int k = 0; k < n; ++k) {
        const NestingPoint& nest = activeNests[std::size_t(k)];
        if (!readable(nest))
            continue;
        const int u = nest.upperLayerIndex;
        const int l = nest.lowerLayerIndex;
        const int end = std::min(k + 1 < n ? activeNests[std::size_t(k + 1)].upperLayerIndex : nFil, nFil);

        const bool same = uuids[std::size_t(l)] == uuids[std::size_t(u)];
        // With equal filaments the upper layer lands level with the lower one: swap levels 4, 8,
        // 12, 16, 20 with upper 3 and lower 1 shift by 16 - 8 = 8, so layer 4 drops from 20 to 12.
        // With different filaments the shift is 12 - 8 = 4, and the upper layer keeps its
        // thickness above the lower one.
        int shift = (same ? swaps[std::size_t(u)] : (u > 0 ? swaps[std::size_t(u - 1)] : 0)) - swaps[std::size_t(l)];
        // Set down into an earlier nest: that nest's own lowering as well.
        for (int j = 0; j < k; ++j) {
            const NestingPoint& earlier = activeNests[std::size_t(j)];
            if (!readable(earlier))
                continue;
            const int rangeEnd = j + 1 < k ? activeNests[std::size_t(j + 1)].upperLayerIndex : nFil;
            if (earlier.upperLayerIndex <= l && l < rangeEnd) {
                shift += swaps[std::size_t(earlier.upperLayerIndex)] - swaps[std::size_t(earlier.lowerLayerIndex)];
                break;
            }
        }

        std::vector<QString> layerUuids;
        std::vector<int> layerHeights;
        for (int m = u; m < end; ++m) {
            if (indexIn(m, uuids.size()))
                layerUuids.push_back(uuids[std::size_t(m)]);
            const int lowered = indexIn(m, swaps.size()) ? swaps[std::size_t(m)] - shift : 0;
            layerHeights.push_back(std::max(lowered, 0));
        }
        if (layerUuids.empty())
            continue;
        const int row = k + 1;
        // A chosen nest with no pieces in the last result can lie past the buffer's end; the check
        // stops the host writing there.
        if (row >= numRegions) {
            qWarning() << "NestBlend: row" << row << "exceeds numRegions" << numRegions;
            continue;
        }
        privateHost->computeBlendingRow(layerUuids, layerHeights, buffer->data() + std::size_t(row) * kRowFloats);
    }

    viewer->setColorBuffer(buffer, kRowEntries, numRegions);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (pieces[i].pieceIndex > 0)
            viewer->setPieceRegion(int(i), pieces[i].pieceIndex);
    }
}
