#pragma once

#include "layers/Masks.h"
#include "render/ImageRenderer.h"

#include <deque>
#include <map>
#include <vector>

// Decides for every pixel of the picture which printed layer's predicted
// colour matches it best (ImageColorMatch.frag, five distance methods and an
// optional median filter) and writes that layer into the output picture:
// red and blue carry layer x step (high and low byte), green the absolute
// layer number. The picture is fitted to the output size.
class ColorMatchRender : public ImageRenderer
{
    Q_OBJECT
public:
    static constexpr int TableEntries = 2000; // predicted colours per row
    static constexpr int TableRows = 3;       // plain, blend, blend with secondary
    static constexpr int MaskEntries = 8000;  // mask words kept; the first 2000 reach the shader

    // The uniform values the shader receives, read from the project.
    struct Settings
    {
        int colorSpace = 1;
        int maxLayers = 1;
        int maxSlider = 1;
        int firstMeshLayer = 1;
        int medianLevel = 0;
        int grayscaleTolerance = 8;
        int matchMethod = 0;
        bool legacyLab = false;
        bool reverse = false;
        float gsThresh = 0.05f;
        float cmThresh = 0.0f;
    };

    ColorMatchRender(QImage image, QString vertexShaderPath, QString fragmentShaderPath, ProjectState* state,
                     QObject* parent = nullptr);
    ~ColorMatchRender() override;

    static Settings settingsOf(const ProjectState& state, float colorMatchThreshold);

    // A copy of the first `layers` entries (at most 2000) of each row, laid
    // out as the buffer (row r at entry r x layersPerBlendType). Made on the
    // sending thread, it travels to the by-value ColorsUpdated.
    static std::vector<float> copyColors(int layers, const float* colors, int layersPerBlendType = TableEntries);

    void paint(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
               QOpenGLExtraFunctions* extraFunctions) override;
    void init(QOpenGLShaderProgram* program, QOpenGLFunctions* functions,
              QOpenGLExtraFunctions* extraFunctions) override;
    void ClearBuffers(QOpenGLFunctions* functions, QOpenGLExtraFunctions* extraFunctions) override;
    void deliverImage(QImage image) override;
    // The method and median level in force, as defines that let the program
    // be built for them alone.
    QByteArray shaderDefines() override;

    float* colorBuffer();
    // Uses another object's buffer (not owned); frees its own first.
    void setColorBuffer(float* buffer);

    std::vector<quint32> layerMask();
    bool isLoading();
    // Drops every pending load without rendering (a new picture replaces
    // whatever the loads were waiting for).
    void clearPendingLoads();
    float colorMatchThreshold();
    bool hasDepthMapTexture();

public slots:
    // The renderer thread reads `colors` here: call it directly, or send a
    // copy through the by-value form when the buffer lives on another thread.
    void ColorsUpdated(int layers, float* colors, int offset, int layersPerBlendType = TableEntries);
    void ColorsUpdated(int layers, std::vector<float> colors, int offset, int layersPerBlendType = TableEntries);
    void LayerMaskUpdate(int layer, Masks::LayerMaskBits bit, bool masked);
    void ReplaceLayerMask(std::map<int, bool> mask, Masks::LayerMaskBits bit);
    void ProjectLoading(bool value);
    void SetColorMatchThreshold(int value);
    void ColorMatchParamsUpdated();
    void SetDepthMap(QImage dmap);
    void ClearDepthMap();

signals:
    void ColorMatched(qulonglong key, QImage image);

private:
    void updateColors(int layers, const float* colors, qsizetype available, int layersPerBlendType);
    void uploadMask();
    void renderIfActive();

    QOpenGLTexture* colorsTexture = nullptr;
    QOpenGLTexture* layerMaskTexture = nullptr;
    QOpenGLTexture* depthMapTexture = nullptr;
    std::deque<bool> loadStack;
    bool ownsColorBuffer = true;
    bool hasDepthMap = false;
    float* colors = nullptr;
    std::vector<quint32> mask;
    float threshold = 0.0f;
};
