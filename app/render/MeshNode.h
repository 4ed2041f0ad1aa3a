#pragma once

#include "render/MeshIndexMap.h"

#include <QRect>
#include <QtGlobal>

#include <memory>
#include <vector>

class MeshNode;
class IMeshNodePool;

// Node of the optimiser's quadtree (a rectangle of samples at one layer).
class IMeshNode
{
public:
    virtual ~IMeshNode() = default;
    virtual bool setLevelAt(int row, int column, int level) = 0;
    virtual void refine(MeshIndexMap& indexMap, std::vector<float>& vertices, double cellSize,
                        double originX, double originY) = 0;
    virtual void emitTriangles(const MeshIndexMap& indexMap, std::vector<quint32>& indices,
                               const std::vector<float>& vertices, double cellSize, double originX,
                               double originY, bool base) = 0;
    virtual void splitAt(int row, int column, int level) = 0;
    virtual void split(int level) = 0;
    virtual void clearChildren() = 0;
};

struct NodePoint
{
    int row = 0;
    int column = 0;
};

class MeshNode : public IMeshNode
{
public:
    MeshNode() = default;
    MeshNode(IMeshNodePool* pool, int x, int y, int width, int height, int maxX, int maxY,
             int depth, int level);

    bool setLevelAt(int row, int column, int level) override;
    void refine(MeshIndexMap& indexMap, std::vector<float>& vertices, double cellSize,
                double originX, double originY) override;
    void emitTriangles(const MeshIndexMap& indexMap, std::vector<quint32>& indices,
                       const std::vector<float>& vertices, double cellSize, double originX,
                       double originY, bool base) override;
    void splitAt(int row, int column, int level) override;
    void split(int level) override;
    void clearChildren() override { children.clear(); }

    // Resets a recycled node (the pool does this in acquireNode).
    void reset(IMeshNodePool* pool, int x, int y, int width, int height, int maxX, int maxY,
               int depth, int level);

    // Centre, then top-left, top-right, bottom-left, bottom-right.
    struct Corners
    {
        NodePoint centre, topLeft, topRight, bottomLeft, bottomRight;
    };
    Corners corners() const;
    bool isOneSample() const { return rectangle.width() <= 1 && rectangle.height() <= 1; }
    bool hasCentreVertex() const { return rectangle.width() > 1 && rectangle.height() > 1; }
    // Gives the node's centre and corners a vertex at height z where none exists.
    void addVertices(MeshIndexMap& indexMap, std::vector<float>& vertices, double cellSize,
                     double originX, double originY, float z);
    // Every point of the node's edges, walked top, right, bottom, left.
    std::vector<NodePoint> edgeWalk() const;

    QRect rectangle = QRect(0, 0, 1, 1);
    int maxX = 1;
    int maxY = 1;
    int level = -1;
    int depth = -1;
    double tolerance = 0.05;
    std::vector<std::shared_ptr<MeshNode>> children;
    std::vector<std::shared_ptr<MeshNode>> cornerNodes = std::vector<std::shared_ptr<MeshNode>>(4);
    bool emitted = false;
    bool splitAtPoint = false;
    MeshNode* parent = nullptr;
    IMeshNodePool* pool = nullptr;

protected:
    virtual std::shared_ptr<MeshNode> makeChild(int x, int y, int width, int height, int level);
    bool contains(int row, int column) const
    {
        return column >= rectangle.x() && column < rectangle.x() + rectangle.width()
               && row >= rectangle.y() && row < rectangle.y() + rectangle.height();
    }
    bool offerToChildren(int row, int column, int level);
    // The level a node of this kind stores for a sampled level.
    virtual int storedLevel(int level) const { return level; }
};

// Node of the base and bottom surfaces: only material (1) or none (0).
class BackNode : public MeshNode
{
public:
    using MeshNode::MeshNode;

protected:
    int storedLevel(int level) const override { return level > 0 ? 1 : 0; }
    std::shared_ptr<MeshNode> makeChild(int x, int y, int width, int height, int level) override;
};
