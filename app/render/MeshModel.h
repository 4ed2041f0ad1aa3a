#pragma once

#include "render/IMeshModel.h"
#include "render/StlIo.h"

#include <QFuture>
#include <QOpenGLBuffer>
#include <QOpenGLVertexArrayObject>

#include <array>
#include <memory>

class QuadMesh;

// The preview mesh model on the CPU side: heights, grid, shell, border,
// palette, picking and STL. Drawing belongs to the OpenGL subclass.
class MeshModel : public IMeshModel
{
    Q_OBJECT

public:
    static constexpr quint32 kReservedVertices = 28;
    static constexpr quint32 kDefaultBudgetCap = 150994943u;

    // The process-wide triangle limit: MaxTriangles once the user settings
    // were read, 18000000 before.
    static quint32 processTriangleLimit();
    static void setProcessTriangleLimit(quint32 limit);

    MeshModel(std::shared_ptr<ProjectState> state, int pointBudget);
    MeshModel(std::shared_ptr<ProjectState> state, QString stlPath, float scale, int pointBudget);
    // A model (STL) read and placed already, on the pool.
    MeshModel(std::shared_ptr<ProjectState> state, StlIo::PlacedModel model, int pointBudget);
    MeshModel();
    ~MeshModel() override;

    void CalculateLuminance() override;
    void updateHeightRange() override;
    void generateMesh() override;
    void requestRebuild() override;
    void scaleMesh(float factor) override;
    bool fitsTriangleBudget(float heightMm, float widthMm, float detailMm) override;
    int estimateTriangles(float heightMm, float widthMm, float detailMm) override;
    float minimumDetail(float heightMm, float widthMm) override;
    bool WriteMeshToSTL(QString path) override;
    bool acceptsPath(QString path) override { Q_UNUSED(path); return true; }
    bool WriteQuadSTL(QString path) override;
    SurfacePoint findSurfacePoint(const QList<PickCandidate>& candidates) override;
    GridPointSet selectRegionAt(SurfacePoint point, int mode) override;
    void importColorMatchHeights() override;
    uint selectLayer(int layer) override;
    std::map<quint32, quint16> selectionHeights() override;
    void deselectPoints(GridPointSet& points) override;
    bool hasOptimizedMesh() override { return optimisedMesh != nullptr; }
    LevelRows layerLevels(float layerHeight, float firstLayerHeight) override;
    std::vector<int> layerLevelsRowMajor(float layerHeight, float firstLayerHeight, std::size_t& columns,
                                         std::size_t& rows) override;
    void allocateBuffers(uint rows, uint columns) override;
    GridPointSet growRegion(quint32 column, quint32 row, float z,
                            std::map<GridPoint, bool>& visited) override;

    // IPaintable
    void paint(QOpenGLShaderProgram*, QOpenGLFunctions*, QOpenGLExtraFunctions*) override {}
    void ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions) override;
    QList<GeometryPoint> bounds() override { return boundsList; }

    // Heights to millimetres through the project's height table (or its
    // colour-match height map) into the grid's vertices; returns the largest
    // height. The CPU half of the drawing side's height pass.
    float applyHeightsToGrid();
    // Runs what a repaint runs, without OpenGL: grid, heights, vertex heights.
    // Returns false when there is no picture or no grid.
    bool updateWithoutDrawing();
    // The export road: the grid's size and its heights exactly as the
    // preview computes them, without the preview's vertices and triangles
    // (any the model held are released). Returns false when there is no
    // picture or no grid fits.
    bool updateHeightsOnly();
    // The layer level of every grid point straight from the heights, as
    // the grid's vertices would give it; rows bottom row of the picture
    // first, like the grid (row r at y = r x step).
    LevelRows levelsFromHeights(float layerHeight, float firstLayerHeight) const;
    // The same levels in one row-major array (width x height).
    std::vector<int> levelsFromHeightsRowMajor(float layerHeight, float firstLayerHeight) const;
    // The largest surface height in millimetres, from the heights.
    float largestHeightMm() const;

    // The heights as the luminance makes them, before the SpotFixes and the
    // passes after them, told by one number together with what shapes them
    // into the relief and its regions. An open that brings a project's
    // SpotFixes onto its relief beside the document shown keeps the number of
    // the relief it computed them on (keepPlainRelief); the view's first
    // heights of that project are checked against it (expectedPlainRelief),
    // and should they differ, the SpotFixes are computed again on them.
    quint64 plainReliefKey() const;
    bool keepPlainRelief = false;
    quint64 plainRelief = 0;
    quint64 expectedPlainRelief = 0;

    bool isIdle();
    // The picture scaled to the grid, with what it was made from.
    struct ScaledSource
    {
        QImage image;
        qint64 pictureKey = 0;
        QSize size;
        bool flat = false;
    };
    ScaledSource scaledSourceCache() const;
    // The grid a relief of that size and detail is made on (columns, rows),
    // before any raise of the detail for the triangle budget.
    static QSize gridFor(float widthMm, float heightMm, float detailMm, bool borderless, float borderWidthMm,
                         bool externalBorder);
    // `picture` scaled to a grid of `size` as the model reads it; safe on
    // any thread.
    static QImage scaledToGrid(const QImage& picture, QSize size, bool flat);
    // Takes over another model's scaled picture: a model made again for the
    // same picture, grid and scaling mode (a snapshot of the document shown)
    // then need not scale the full picture again. It is used only while all
    // three still match.
    void adoptScaledSource(ScaledSource source);
    // The heights packed for the optimiser (high byte in red, low byte in
    // blue), bottom row of the picture first like the heights.
    QImage levelImage() const;
    void placePalette();
    bool borderDrawn() const;
    bool paletteDrawn() const;

    quint32 vertexBudget = 0;
    // Vertices allocated in `vertices` (what a GPU buffer may take from it).
    quint32 vertexCapacity() const { return quint32(vertices.size() / 4); }
    // Vertices in use: reserved, grid and shell (or the loaded STL's).
    quint32 usedVertexCount() const;
    bool isStlModel() const { return !loadedVertices.empty(); }
    // Why the STL file of the constructor could not be read; empty after a good read.
    QString stlReadError;

    // The background write WriteQuadSTL started last: its result is the
    // outcome of the file write (WriteQuadSTL itself answers at once). Whoever
    // starts a write waits on it and reports a false result as a failure.
    QFuture<bool> lastQuadWrite;

    float maxMeshHeight = 10.0f;
    std::shared_ptr<QuadMesh> optimisedMesh;
    MeshGrid grid;
    Mesh shell;
    std::vector<quint32> borderIndices;
    float paletteOffsetX = 0.0f;
    std::vector<quint32> paletteIndices;

    // GPU objects, created and filled by the drawing side.
    QOpenGLVertexArrayObject vertexArrayObject;
    QOpenGLBuffer vertexBuffer{QOpenGLBuffer::VertexBuffer};
    std::array<QOpenGLBuffer, 4> indexBuffers{QOpenGLBuffer(QOpenGLBuffer::IndexBuffer),
                                              QOpenGLBuffer(QOpenGLBuffer::IndexBuffer),
                                              QOpenGLBuffer(QOpenGLBuffer::IndexBuffer),
                                              QOpenGLBuffer(QOpenGLBuffer::IndexBuffer)};

protected:
    bool markPoint(const GridPoint& point, float w) override;

private:
    // Grid points across (I) and down (J) for the print size, raising the
    // detail when the triangle budget asks for it; false when the detail is unusable.
    bool planGrid(int& I, int& J);
    // The grid's size and height buffers without vertices or triangles.
    bool sizeHeightField();
    // Millimetres of every height code as a grid vertex takes it: the
    // height table, or in colour match the layer-code map (0 where missing).
    std::vector<float> heightCodeMillimetres() const;
    // The level of every height code and of a masked point; false without heights.
    bool levelsOfCodes(float layerHeight, float firstLayerHeight, std::vector<int>& ofCode, int& masked) const;
    void fillFixedIndices();
    void releaseGpuObjects();
    bool ensureVertexCapacity(quint64 count);
    void addShell(int rows, int columns, float step);
    void writeBorderFrame(int rows, int columns, float step);
    void publishHeights();
    void finishHeights();
    void applySpotFixes(bool colourMatch);
    void readStlFile(const QString& path, float scale);
    void adoptStl(StlIo::PlacedModel model);
    // Brings the project's adjustment map to the grid's size.
    void fitAdjustmentsToGrid();
    void rebuildOptimisedFromLevels();
    // Layer numbers of the model's top and of its minimum depth, for the optimiser.
    void quadLayers(int& topLayer, int& baseLayers) const;
    // The mask in the row order of the level image; empty when it does not fit it.
    std::vector<quint16> levelMask(const QImage& levels) const;
    int unitsPerLayer() const;
    bool gridPosition(float x, float y, quint32& column, quint32& row) const;
    float gridHeight(quint32 column, quint32 row) const;
    float* vertexAt(quint32 index) { return vertices.data() + size_t(index) * 4; }
    // The picture at grid size, kept while the picture, the grid and the
    // scaling mode stay the same: a slider change does not scale again.
    const QImage& scaledSource();
    QImage scaledSourceImage;
    qint64 scaledSourceKey = 0;
    QSize scaledSourceSize;
    bool scaledSourceFlat = false;
};
