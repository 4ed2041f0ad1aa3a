#pragma once

#include "render/MeshIndexMap.h"
#include "render/MeshNode.h"
#include "render/MeshNodePool.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <memory>
#include <vector>

// Closed mesh of a height field with equal-level squares merged into
// quadtree nodes, without cracks or T-junctions.
class QuadMesh
{
public:
    // Where two solid areas of a picture with transparent pixels touch at
    // one raised sample, each keeps a vertex of its own there, moved this
    // fraction of a cell towards its own side, so the mesh stays closed when
    // vertices are told apart only by position (as in STL).
    static constexpr double kTouchInset = 1.0 / 64.0;

    QuadMesh(const QImage& levelImage, const quint16* mask, double layerHeight,
             double firstLayerHeight, int topLayer, int baseLayers, double cellSize, double originX,
             double originY, int reservedVertices = 16, bool usePoolForBase = false);

    // Rebuilds from a new level image; false when the build failed (the mesh
    // is then empty).
    bool rebuild(const QImage& levelImage, const quint16* mask, double cellSize, int topLayer,
                 int baseLayers, bool usePoolForBase = false);
    void setOrigin(double x, double y);

    // Joins a border frame to the mesh of a picture without transparent
    // pixels: a ring `width` wide around the grid, from z = 0 to `height`,
    // as one closed solid with the relief. Along the grid's edge the side
    // walls become the frame's inner wall where the relief is lower than the
    // frame and the relief's wall where it is higher, and one flat base
    // spans both. False (and nothing changes) for a picture with transparent
    // pixels, an empty mesh or a size that is not positive. Kept until the
    // next rebuild.
    bool addFrame(double width, double height);

    const std::vector<float>& vertexArray() const { return vertices; }
    const std::vector<quint32>& indexArray() const { return indices; }
    quint64 vertexCount() const { return vertices.size() / 4; }
    quint64 triangleCount() const { return indices.size() / 3; }
    QSize gridSize() const { return grid; }
    bool hasTransparency() const { return hasMask; }
    int levelAt(int row, int column) const
    {
        return levelGrid[size_t(row) * size_t(grid.width()) + size_t(column)];
    }
    bool isValid() const { return valid; }

private:
    void readLevels(const QImage& image);
    bool build(bool usePoolForBase);
    void buildUnchecked(bool usePoolForBase);
    void buildBaseAndWalls(bool usePoolForBase);
    void separateTouchingPieces();
    void buildBottom();
    float zOfLevel(int level) const;

    // Pools first: nodes taken from them must go before the pools do.
    MeshNodePool<MeshNode> nodePool{4000, 100};
    MeshNodePool<BackNode> backNodePool{4000, 100};

    std::vector<quint16> levelGrid;
    std::vector<std::vector<int>> topLevels;
    std::vector<QSize> levelSizes;
    const quint16* mask = nullptr;
    bool hasMask = false;
    QSize grid;
    std::vector<float> vertices;
    std::vector<bool> usedVertices;
    std::vector<std::shared_ptr<MeshNode>> nodes;
    std::shared_ptr<MeshNode> baseNode;
    double layerHeight = 0.1;
    double firstLayerHeight = 0.2;
    double cellSize = 0.1;
    double originX = 0.0;
    double originY = 0.0;
    double levelScale = 0.0;
    int topLayer = 0;
    int baseLayers = 0;
    int reservedVertices = 16;
    MeshIndexMap topIndexMap;
    MeshIndexMap backIndexMap;
    std::vector<quint32> indices;
    size_t topIndexEnd = 0;  // indices of the top surface end here
    size_t topVertexEnd = 0; // vertices of the top surface end here
    bool valid = false;
};
