#pragma once

#include "render/IPaintable.h"
#include "render/Mesh.h"

#include <QImage>
#include <QList>
#include <QMutex>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

class ProjectState;

// A candidate of a pick: a point in scene millimetres and whether it lies in
// front of the eye (not read by the model).
struct PickCandidate
{
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    bool inFront = true;
};

struct SurfacePoint
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// The preview mesh model's interface and the data every mesh model shares.
// A QWidget only for its signals, slots and update().
class IMeshModel : public QWidget, public IPaintable
{
    Q_OBJECT

public:
    explicit IMeshModel(std::shared_ptr<ProjectState> state = {}, QWidget* parent = nullptr);
    ~IMeshModel() override;

    virtual void CalculateLuminance() = 0;
    virtual void updateHeightRange() = 0;
    virtual void generateMesh() = 0;
    virtual void requestRebuild() = 0;
    virtual void scaleMesh(float factor) = 0;
    virtual bool fitsTriangleBudget(float heightMm, float widthMm, float detailMm) = 0;
    virtual int estimateTriangles(float heightMm, float widthMm, float detailMm) = 0;
    virtual float minimumDetail(float heightMm, float widthMm) = 0;
    virtual bool WriteMeshToSTL(QString path) = 0;
    virtual bool acceptsPath(QString path) = 0;
    virtual bool WriteQuadSTL(QString path) { Q_UNUSED(path); return false; }
    virtual SurfacePoint findSurfacePoint(const QList<PickCandidate>& candidates) = 0;
    virtual GridPointSet selectRegionAt(SurfacePoint point, int mode) = 0;
    virtual void importColorMatchHeights() = 0;
    virtual uint selectLayer(int layer) { Q_UNUSED(layer); return 0; }
    virtual std::map<quint32, quint16> selectionHeights() { return {}; }
    virtual void clearSelection() { deselectPoints(selection); }
    virtual void deselectPoints(GridPointSet& points) = 0;
    virtual bool hasOptimizedMesh() { return false; }
    virtual LevelRows layerLevels(float layerHeight, float firstLayerHeight) = 0;
    // The same levels in one row-major array of columns x rows points, for
    // callers that want the grid in one piece (the whole-model export).
    virtual std::vector<int> layerLevelsRowMajor(float layerHeight, float firstLayerHeight, std::size_t& columns,
                                                 std::size_t& rows);
    virtual void allocateBuffers(uint rows, uint columns) = 0;
    virtual GridPointSet growRegion(quint32 column, quint32 row, float z,
                                    std::map<GridPoint, bool>& visited) = 0;
    virtual uint applySelection(const GridPointSet& points, int mode);

    quint64 instanceNumber() const { return instanceId; }
    QMutex& modelMutex() { return mutex; }
    std::shared_ptr<ProjectState> projectStateRef() const { return projectState; }
    QSize currentGridSize() const { return gridSize; }
    const GridPointSet& currentSelection() const { return selection; }
    const std::vector<quint16>& heightBuffer() const { return heights; }
    const std::vector<quint16>& maskBuffer() const { return mask; }
    quint32 fieldWidth() const { return width; }
    quint32 fieldHeight() const { return height; }

signals:
    void LuminanceUpdated();
    void MinDetailUpdated(double detail);
    void SizeUpdated(QSize size);
    void HeightWidthUpdated(QSizeF size);
    void SelectionChanged(bool hasSelection);
    void OverlayText(QString field, QString text);
    void MeshHeightsUpdated();

public slots:
    void NewColorMatch(QString key, QImage image);

protected:
    // Sets w of a grid point's vertex; false when the point has no vertex.
    virtual bool markPoint(const GridPoint& point, float w) = 0;
    void repaintView();

public:
    // Vertex data, 4 floats (x, y, z, w) per vertex. Grown on demand, never
    // beyond the vertex budget; see MeshModel::vertexCapacity.
    std::vector<float> vertices;
    std::vector<float> loadedVertices;
    quint32 triangleCount = 0;
    quint32 shellTriangleCount = 0;
    bool shellBuilt = false;
    QList<GeometryPoint> boundsList;
    bool heightsChanged = true;
    bool rangeChanged = true;
    bool optimisedChanged = true;
    QImage colourMatchImage;
    QImage scaledColourMatchImage;
    QSize gridSize;
    std::shared_ptr<ProjectState> projectState;
    GridPointSet selection;
    quint32 pixelCount = 0;
    quint32 width = 0;
    quint32 height = 0;
    float minDepth = 0.0f;
    float topDepth = 0.0f;
    float maxDepth = 0.0f;
    float imageWidthMm = 0.0f;
    float imageHeightMm = 0.0f;
    float depthRange = 0.0f;
    // One value per grid point, row-major with row 0 = the picture's bottom
    // row (the grid's smallest y); ProjectState's depth image is the
    // top-row-first copy.
    std::vector<quint16> heights;
    std::vector<quint16> work;
    std::vector<quint16> mask;
    bool optimisedDisplay = false;
    quint64 instanceId = 0;
    QMutex mutex;
};
