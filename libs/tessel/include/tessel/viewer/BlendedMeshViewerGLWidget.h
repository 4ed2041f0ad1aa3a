#pragma once

#include "tessel/viewer/MeshViewerGLWidget.h"

#include <map>
#include <memory>
#include <vector>

// A mesh viewer that colours each fragment from a table of predicted print
// colours: one row per region, one RGBA entry per printed layer. A fragment
// at height z shows entry L = floor((z - firstLayer) / layer + 0.5) + 1 of
// its piece's region row; pieces without a region use row 0. Unprinted
// surfaces show a grey checkerboard, as in the program's preview. Without a
// table the entries keep their own colours.
class BlendedMeshViewerGLWidget : public MeshViewerGLWidget
{
    Q_OBJECT
public:
    explicit BlendedMeshViewerGLWidget(QWidget* parent = nullptr);
    ~BlendedMeshViewerGLWidget() override;

    // highlightZMm > 0 marks the layer at that height; 0 marks none.
    void setBlendingParams(float layerHeightMm, float firstLayerHeightMm, float minDepthMm, float highlightZMm);
    // rows holds `regions` rows of `columns` RGBA floats; the widget keeps
    // its own copy, so the caller may refill the buffer afterwards.
    void setColorBuffer(const std::shared_ptr<const std::vector<float>>& rows, int columns, int regions);
    void setPieceRegion(int piece, int region);
    void clearPieceRegions();
    int pieceRegion(int piece) const;

protected:
    QString fragmentShaderSource() const override;
    void prepareEntry(QOpenGLShaderProgram& program, int index) override;
    void initializeExtraGL() override;
    void releaseExtraGL() override;

private:
    float m_layerHeightMm = 0.0f;
    float m_firstLayerHeightMm = 0.0f;
    float m_minDepthMm = 0.0f;
    float m_highlightZMm = 0.0f;
    std::vector<float> m_table;
    int m_columns = 0;
    int m_regions = 0;
    bool m_tableDirty = false;
    GLuint m_texture = 0;
    std::map<int, int> m_pieceRegions;
};
